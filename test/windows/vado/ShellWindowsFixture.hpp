// A headless desktop with the shell's document-window class, a hidden owner window that records
// what it is asked (unless the test makes the real one), fresh shell values and a data folder of
// its own.
#pragma once

#include "common/DesktopPaths.hpp"
#include "common/RecoveredDocuments.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vadotest
{

class ShellWindowsTest : public testing::Test
{
protected:
    /// `procedure`, when given, is the document windows' procedure; else one that records the
    /// timers and the application messages and passes everything on. Without `recordingOwner`
    /// the test makes the hidden owner window itself.
    explicit ShellWindowsTest(ui::WindowProcedure procedure = {}, bool recordingOwner = true)
    {
        ShellValues::resetForTest();
        DesktopPaths::setAppDataDirForTest(_data.path("Tarveldesk"));
        RecoveredDocuments::Registry::clearForTest();
        resetAppDocIdsForTest();
        _previousClock = setAppDocIdClockForTest(
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1000)); });
        _platform.setManualClockForTest(5000);
        _platform.registerClass(ui::WindowClass{
            DocumentWindowClass,
            [this, procedure = std::move(procedure)](ui::Message& message) -> ui::LResult
            {
                if (message.id == ui::WM_CREATE && _vetoCreate)
                    return -1;
                if (message.id == ui::WM_TIMER)
                    _timers.push_back(message.wParam);
                if (message.id >= ui::WM_APP)
                    _appMessages.emplace_back(message.id, message.wParam);
                return procedure ? procedure(message) : _platform.defaultProcedure(message);
            }});
        ShellValues::get().recentFiles.load(_data.path("recentFiles.txt"), 10);
        installWindowHooks(_windows);
        _windows.setViewRequest([this](int tabId) { _viewsRequested.push_back(tabId); });
        if (!recordingOwner)
            return;
        _platform.registerClass(ui::WindowClass{u"VADOHiddenOwnerWindow",
                                                [this](ui::Message& message)
                                                {
                                                    _ownerMessages.push_back(message.id);
                                                    return _platform.defaultProcedure(message);
                                                }});
        ui::WindowCreation owner;
        owner.className = u"VADOHiddenOwnerWindow";
        ShellValues::get().hiddenOwnerWindow = _platform.createWindow(owner);
        _ownerMessages.clear();
    }

    ~ShellWindowsTest() override
    {
        setAppDocIdClockForTest(std::move(_previousClock));
        resetAppDocIdsForTest();
        RecoveredDocuments::Registry::clearForTest();
        DesktopPaths::setAppDataDirForTest(std::string());
        ShellValues::resetForTest();
    }

    /// A file of the data folder and its URI.
    std::string fileUri(const std::string& name)
    {
        std::ofstream(_data.path(name)) << "x";
        return "file://" + _data.path(name);
    }

    /// A tabbed window holding documents of those names, the last one shown.
    WindowState& windowWith(const std::vector<std::string>& names)
    {
        WindowState* state = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, state);
        for (const std::string& name : names)
            _windows.openDocumentTab(name, fileUri(name), TabMode::Document, state->hwnd);
        return *state;
    }

    /// A browser view in `parent`, made through the UI queue.
    ui::ViewId makeView(ui::WindowHandle parent)
    {
        ui::HeadlessWebView& web = _platform.headlessWebView();
        if (_environment == ui::EnvironmentId::None)
        {
            EXPECT_EQ(0, web.createEnvironment({}, [this](int, ui::EnvironmentId environment)
                                               { _environment = environment; }));
            _platform.pumpPending();
        }
        ui::ViewId made = ui::ViewId::None;
        EXPECT_EQ(0, web.createView(_environment, parent,
                                    [&made](int, ui::ViewId view) { made = view; }));
        _platform.pumpPending();
        EXPECT_NE(ui::ViewId::None, made);
        return made;
    }

    /// Fails the test when a deferral taken of the headless view's events (a new window, a
    /// login) was never completed: that page waits for its answer for ever.
    void expectNoDeferralLeftOpen()
    {
        EXPECT_EQ(0U, _platform.headlessWebView().openDeferralsForTest())
            << "a page's event was deferred and never answered";
    }

    /// Runs what the hidden owner window was posted and returns the ids, forgetting them.
    std::vector<std::uint32_t> takeOwnerMessages()
    {
        _platform.pumpPending();
        std::vector<std::uint32_t> taken;
        taken.swap(_ownerMessages);
        return taken;
    }

    testsupport::TempFolder _data{"tvshellwindows"};
    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    std::vector<std::uint32_t> _ownerMessages;
    std::vector<int> _viewsRequested;
    /// Document windows refuse to be created while set.
    bool _vetoCreate = false;
    /// The ids of the WM_TIMER messages document windows got.
    std::vector<std::uintptr_t> _timers;
    /// The program's own messages (id, wParam) that document windows got.
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> _appMessages;
    ClockForTest<std::chrono::system_clock>::Function _previousClock;
    ui::EnvironmentId _environment = ui::EnvironmentId::None;
};

} // namespace vadotest
