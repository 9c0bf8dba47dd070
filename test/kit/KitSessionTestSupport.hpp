// Test support for the kit document and its sessions: the tools of KitTestTools.hpp (the
// stand-in engine, documents, a kit driven by the test's thread against a fake server peer)
// with the checks of a test, and the fixture of a test with a kit of its own.
#pragma once

#include "KitTestTools.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "kit/ChildSession.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kittest
{

/// The connection of a test: a kit poll that outlives its connection fails the test.
class KitHarness : public KitConnection
{
public:
    using KitConnection::KitConnection;
    ~KitHarness() { EXPECT_TRUE(close()) << "the kit poll outlived its connection"; }
};

/// Drives the kit and feeds its tile replies to `page` until `count` tiles arrived; the tiles
/// as they arrived, by position.
inline std::map<std::pair<int, int>, ReferencePage::Tile>
receiveTiles(KitHarness& kit, ReferencePage& page, std::size_t count)
{
    std::map<std::pair<int, int>, ReferencePage::Tile> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        kit.pump(1);
        for (const std::string& frame : kit.takeFrames())
        {
            if (frame.rfind("tilecombine:", 0) != 0 && frame.rfind("tile:", 0) != 0)
                continue;
            EXPECT_TRUE(page.feedMessage(frame.data(), frame.size())) << page.lastError();
            for (const ReferencePage::Tile& tile : page.lastTiles())
                received[{tile.key.x, tile.key.y}] = tile;
        }
    }
    EXPECT_EQ(count, received.size()) << "tiles missing";
    return received;
}

/// One row of a command table: a command as the client sends it on a document, the result, the
/// replies and the engine calls it makes (checked by `expectRepliesAndCalls`).
struct CommandCase
{
    const char* name;
    /// The document the command runs on; "readonly " before it loads it read-only.
    const char* document;
    std::string command;
    bool result;
    /// The frames the session sends, each given by its beginning.
    std::vector<std::string> replies;
    /// The engine calls, from the first on; none at all when empty.
    std::vector<std::string> calls;
};

/// The frames of a command begin with its `replies`, one each, and the engine's `calls` begin
/// with the `expected` ones (none at all when `expected` is empty).
inline void expectRepliesAndCalls(const std::vector<std::string>& frames,
                                  const std::vector<std::string>& replies,
                                  const std::vector<std::string>& calls,
                                  const std::vector<std::string>& expected)
{
    ASSERT_EQ(replies.size(), frames.size()) << ::testing::PrintToString(frames);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(0u, frames[i].rfind(replies[i], 0)) << frames[i];

    if (expected.empty())
        EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
    else
    {
        ASSERT_GE(calls.size(), expected.size()) << ::testing::PrintToString(calls);
        EXPECT_EQ(expected,
                  std::vector<std::string>(
                      calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(expected.size())))
            << ::testing::PrintToString(calls);
    }
}

/// A test with a kit of its own, connected to a fake server peer, and a document file to load.
class KitSessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _kit = engine().makeKit();
        _harness = std::make_unique<KitHarness>(_kit);
    }

    void TearDown() override { _harness.reset(); }

    KitHarness& kit() { return *_harness; }
    std::string docKey() const { return Uri::encode(_file.url()); }
    std::shared_ptr<Document> doc() { return kit().document(); }
    std::shared_ptr<ChildSession> session(const std::string& id) { return doc()->findSession(id); }
    TVKitDocument* engineDocument() { return doc()->getOVKitDocument().get(); }

    std::shared_ptr<TVKit> _kit;
    TempDocument _file;
    std::unique_ptr<KitHarness> _harness;
};

} // namespace kittest
