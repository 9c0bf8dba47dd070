// The shell's document windows beside the real server of the process: the windows' own
// procedure and one document window, a server started for each test and stopped once every tab
// has let its document go.
#pragma once

#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "test/wsd/WsdTestTools.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vadotest
{

class ShellOnServerTest : public ShellWindowsTest
{
protected:
    ShellOnServerTest() : ShellWindowsTest([this](ui::Message& message) { return _proc(message); })
    {
        setServerStop([] {});
        _state = _windows.createDocumentWindow();
    }

    void SetUp() override
    {
        const std::optional<std::string> error = _runner.start();
        ASSERT_FALSE(error) << *error;
    }

    void TearDown() override
    {
        for (const auto& [id, tab] : _windows.tabs())
        {
            DocumentTab& open = *_windows.findTab(id);
            open.disconnectFromServer();
            closeDetachedDocument(static_cast<unsigned>(open.appDocId));
        }
        releasePages();
        EXPECT_TRUE(_runner.stop());
        setServerStop({});
    }

    /// Lets the test's pages go once their tabs have disconnected, before the server stops.
    virtual void releasePages() {}

    /// Pumps until `page` got a text message that begins with `prefix`, adding what it got to
    /// `got`.
    bool waitForText(shelltest::FakeEditorPage& page, std::vector<shelltest::Delivery>& got,
                     const std::string& prefix)
    {
        return testsupport::waitFor(
            [&]
            {
                _platform.pumpPending();
                for (shelltest::Delivery& delivery : page.takeDeliveries())
                    got.push_back(std::move(delivery));
                return std::ranges::any_of(got, [&](const shelltest::Delivery& delivery)
                                           { return delivery.bytes.starts_with(prefix); });
            });
    }

    DocumentWindowProc _proc{_windows};
    wsdtest::ServerRunner _runner;
    WindowState* _state = nullptr;
};

} // namespace vadotest
