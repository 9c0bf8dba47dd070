// A view's assistant host for tests (header only): a poll thread of its own in place of the
// broker's, the page's frames and the kit's commands recorded, the clock and the AI settings in
// the test's hands, and an insert-file folder of its own.
#pragma once

#include "wsd/AIChatHost.hpp"

#include "common/Util.hpp"
#include "net/SocketPoll.hpp"

#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wsdtest
{

/// What a fake host records and what the test sets: shared between the test and the host the
/// assistant owns, so that it outlives the assistant.
struct FakeHostState
{
    /// Set before the assistant is made, as `now`.
    std::shared_ptr<SocketPoll> poll;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::thread::id pollThread;
    std::atomic<bool> hasDocument{true};
    /// Expires when the test drops it: the view's end.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
    testsupport::TempFolder web{"aichatweb"};
    testsupport::TempFolder documents{"aichatdocs"};
    /// The insert-file folder below `documents`; "" for a document without one.
    std::string insertFolder = documents.path("insertfile");
    std::string fileServerRoot = web.path();
    AIChatHost::Providers providers;
    AIChatHost::ViewPart viewPart;

    std::vector<std::string> page()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pageFrames;
    }
    std::vector<std::string> kit()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return kitCommands;
    }

    std::mutex mutex;
    std::vector<std::string> pageFrames;
    std::vector<std::string> kitCommands;
};

class FakeAIChatHost final : public AIChatHost
{
public:
    explicit FakeAIChatHost(std::shared_ptr<FakeHostState> state) : _state(std::move(state)) {}

    void sendToPage(const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->pageFrames.push_back(message);
    }

    void sendToKit(const std::string& command) override
    {
        EXPECT_TRUE(_state->hasDocument) << "sent to no kit: " << command;
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->kitCommands.push_back(command);
    }

    bool hasDocument() const override { return _state->hasDocument; }

    std::shared_ptr<SocketPoll> poll() const override
    {
        return _state->hasDocument ? _state->poll : nullptr;
    }

    std::chrono::steady_clock::time_point now() const override { return _state->now(); }

    void assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const override
    {
        EXPECT_EQ(_state->pollThread, std::this_thread::get_id())
            << "called off the poll thread from " << callerLocation.functionSignature;
    }

    std::string makeInsertFilePath() const override
    {
        if (_state->insertFolder.empty())
            throw std::runtime_error("no insert-file folder");
        std::filesystem::create_directories(_state->insertFolder);
        return _state->insertFolder + '/' + Util::getRandomHexString(16);
    }

    bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const override
    {
        std::error_code ec;
        std::filesystem::rename(sourcePath, _state->insertFolder + '/' + name, ec);
        return !ec;
    }

    std::string fileServerRoot() const override { return _state->fileServerRoot; }
    Providers providers() const override { return _state->providers; }
    ViewPart viewPart() const override { return _state->viewPart; }
    std::weak_ptr<const void> lifetime() const override { return _state->lifetime; }

private:
    std::shared_ptr<FakeHostState> _state;
};

} // namespace wsdtest
