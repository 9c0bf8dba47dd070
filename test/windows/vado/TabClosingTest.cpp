// Closing tabs and windows whose pages are loaded on the real server: asking each page, a close
// that waits for a running save, the Start page that replaces the last tab, secondary views
// first, the order in which a tab lets its parts go, and a page that cannot be asked.

#include "windows/vado/TabClosing.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "test/windows/vado/LiveTabsFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/SecondaryViews.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using vadotest::LiveTabsTest;

class TabClosingTest : public LiveTabsTest
{
protected:
    /// How often the close script was run in the tab's page.
    std::size_t closeScripts(int tabId) { return scriptsWith(tabId, u"_saveAndClose"); }
};

TEST_F(TabClosingTest, AWindowAsksEachPageInTurnAndACancelKeepsTheRestOpen)
{
    std::vector<int> ids;
    for (const char* name : {"a.odt", "b.odt", "c.odt"})
    {
        DocumentTab& tab = openLive(name);
        tab.modified = true;
        ids.push_back(tab.id);
    }
    _platform.post(_window, ui::WM_CLOSE);
    ASSERT_TRUE(pumpUntil([&] { return closeScripts(ids[0]) == 1; }));
    EXPECT_TRUE(_state->closing);
    EXPECT_EQ(3U, _state->tabs.size()) << "the page decides";

    // The first page saves and says good-bye; the second one is asked next.
    send(*_windows.findTab(ids[0]), u"MSG CLOSE_WINDOW");
    ASSERT_TRUE(pumpUntil([&] { return closeScripts(ids[1]) == 1; }));
    EXPECT_EQ(nullptr, _windows.findTab(ids[0]));

    // The user keeps the second document: the close of the window ends there.
    send(*_windows.findTab(ids[1]), u"MSG CLOSE_CANCELLED");
    settle();
    EXPECT_FALSE(_state->closing);
    EXPECT_EQ((std::vector<int>{ids[1], ids[2]}), _state->tabs);
    EXPECT_EQ(0U, closeScripts(ids[2]));
    EXPECT_TRUE(_platform.isWindow(_window));
}

TEST_F(TabClosingTest, ACloseDuringASaveWaitsForItsEnd)
{
    // The end of the save lets the close go on: the page is asked again and says good-bye, also
    // when the save failed (a file that cannot be written must not hold its tab and window).
    for (const bool saved : {true, false})
    {
        SCOPED_TRACE(saved);
        DocumentTab& tab = openLive(saved ? "saved.odt" : "failed.odt");
        openLive(saved ? "other1.odt" : "other2.odt");
        const int id = tab.id;
        send(tab, u"MSG SAVESTARTED");
        Log::CaptureForTest log(Log::Level::Debug);
        _state->closing = true;
        requestCloseTab(_windows, _window, id);
        EXPECT_EQ(1U, log.count("Tab " + std::to_string(id) + " closes once its save completes"));
        EXPECT_TRUE(tab.closeAfterSave);
        settle();
        EXPECT_EQ(0U, closeScripts(id)) << "not asked while its save runs";

        send(tab, saved ? u"MSG SAVECOMPLETED" : u"MSG SAVEFAILED");
        EXPECT_FALSE(tab.closeAfterSave);
        EXPECT_EQ(saved ? 0U : 1U,
                  log.count("Tab " + std::to_string(id) +
                            " closes although the save its close waited for failed"));
        ASSERT_TRUE(pumpUntil([&] { return closeScripts(id) == 1; }));
        send(*_windows.findTab(id), u"MSG CLOSE_WINDOW");
        EXPECT_EQ(nullptr, _windows.findTab(id));
    }
}

TEST_F(TabClosingTest, ACloseWhoseSaveNeverEndsClosesTheTabWhenItsWaitRunsOut)
{
    DocumentTab& tab = openLive("stuck.odt");
    openLive("other.odt");
    const int id = tab.id;
    send(tab, u"MSG SAVESTARTED");
    _state->closing = true;
    requestCloseTab(_windows, _window, id);
    ASSERT_TRUE(tab.closeAfterSave);
    settle();

    // The wait's timer, as the platform fires it after SaveWaitForClose.
    Log::CaptureForTest log(Log::Level::Warning);
    _platform.post(_window, ui::WM_TIMER, SaveWaitTimerBase + static_cast<std::uintptr_t>(id));
    ASSERT_TRUE(pumpUntil([&] { return _windows.findTab(id) == nullptr; }));
    EXPECT_EQ(1U, log.count("Tab " + std::to_string(id) +
                            " closes: the save its close waited for did not end"));
    EXPECT_EQ(0U, closeScripts(id)) << "a page that did not answer for its save is not asked";
    // The window's close goes on with its next tab.
    EXPECT_TRUE(_state->closing);
}

TEST_F(TabClosingTest, TheLastDocumentMakesWayForAStartPageWhoseCloseEndsTheWindow)
{
    DocumentTab& tab = openLive("only.odt");
    const int id = tab.id;
    const std::shared_ptr<DocumentBroker> broker = brokerOf(tab);
    ASSERT_TRUE(broker);
    _platform.post(_window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(id));
    ASSERT_TRUE(pumpUntil([&] { return closeScripts(id) == 1; }));
    send(tab, u"MSG BYE");

    EXPECT_EQ(nullptr, _windows.findTab(id));
    ASSERT_EQ(1U, _state->tabs.size());
    const DocumentTab* start = _windows.findTab(_state->tabs[0]);
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(TabMode::StartPage, start->mode);
    EXPECT_EQ(start->id, _state->activeTab);
    // Its document goes with its only view.
    EXPECT_TRUE(testsupport::waitFor([&] { return broker->isStopped(); }));

    // A Start page is never asked.
    _platform.post(_window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(start->id));
    _platform.pumpPending();
    EXPECT_FALSE(_platform.isWindow(_window));
    EXPECT_TRUE(_windows.tabs().empty());
}

TEST_F(TabClosingTest, APageThatDoesNotAnswerTrueIsClosedWithTheWarning)
{
    struct Case
    {
        const char* name;
        const char16_t* answer;
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {"false.odt", u"false", 0, "0"},
        {"text.odt", u"\"true\"", 0, "0"},
        {"failed.odt", nullptr, EIO, "EIO"},
    };
    ui::HeadlessWebView& web = _platform.headlessWebView();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        DocumentTab& tab = openLive(test.name);
        const int id = tab.id;
        const ui::ViewId view = tab.webView;
        openLive(std::string("keep-") + test.name);
        tab.modified = true;
        page(id).takeDeliveries();
        _pages.erase(id);

        Log::CaptureForTest log(Log::Level::Warning);
        requestCloseTab(_windows, _window, id);
        ASSERT_EQ(1U, web.pendingScriptsForTest(view));
        EXPECT_NE(std::u16string::npos, web.scriptsForTest(view).back().find(u"_saveAndClose"));
        if (test.answer)
            web.completeScriptForTest(view, ui::FrameId::None, test.answer);
        else
            web.failScriptForTest(view, ui::FrameId::None, test.error);
        ASSERT_TRUE(pumpUntil([&] { return _windows.findTab(id) == nullptr; }));
        EXPECT_EQ(1U, log.count("No VADO page in tab " + std::to_string(id) +
                                ", closing it: " + test.reason));
        EXPECT_FALSE(web.isView(view));
    }
}

TEST_F(TabClosingTest, OnlyADocumentsOrAnEditorFramesLoadedPageIsAsked)
{
    // Every tab has a running reader and a ready view; what it is decides. An account page's
    // editor frame is asked in the frame.
    struct Case
    {
        const char* what;
        TabMode mode;
        std::function<void(DocumentTab&)> make;
        bool asked;
    };
    const Case cases[] = {
        {"a document", TabMode::Document, [](DocumentTab&) {}, true},
        {"a view not ready", TabMode::Document, [](DocumentTab& tab) { tab.viewReady = false; },
         false},
        {"a page that said good-bye", TabMode::Document,
         [](DocumentTab& tab) { tab.closeRequested = true; }, false},
        {"a popup", TabMode::Document, [](DocumentTab& tab) { tab.isPopup = true; }, false},
        {"a secondary view", TabMode::Document, [](DocumentTab& tab) { tab.primaryTab = 999; },
         false},
        {"the welcome page", TabMode::Welcome, [](DocumentTab&) {}, false},
        {"a Start page", TabMode::StartPage, [](DocumentTab&) {}, false},
        {"an account page", TabMode::Account, [](DocumentTab&) {}, false},
        {"an account's editor frame", TabMode::Account,
         [this](DocumentTab& tab)
         { tab.editorFrame = _platform.headlessWebView().createFrameForTest(tab.webView); },
         true},
    };
    ui::HeadlessWebView& web = _platform.headlessWebView();
    _windows.addTab(*_state, "keeper.odt", "file:///tmp/keeper.odt", TabMode::Document);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        DocumentTab& tab = _windows.addTab(*_state, "x.odt", "file:///tmp/x.odt", test.mode);
        const int id = tab.id;
        tab.window = _window;
        tab.webView = makeView(_window);
        tab.viewReady = true;
        tab.fakeSocket = fakeSocketSocket();
        shelltest::giveStandInReader(tab);
        test.make(tab);
        const ui::FrameId frame = tab.editorFrame;

        requestCloseTab(_windows, _window, id);
        EXPECT_EQ(test.asked, _windows.findTab(id) != nullptr);
        if (!test.asked)
            continue;
        const std::vector<std::u16string> scripts = web.scriptsForTest(tab.webView, frame);
        ASSERT_EQ(1U, scripts.size());
        EXPECT_NE(std::u16string::npos, scripts[0].find(u"_saveAndClose"));
        ASSERT_TRUE(web.completeScriptForTest(tab.webView, frame, u"true"));
        settle();
        EXPECT_NE(nullptr, _windows.findTab(id)) << "the page answers for itself";
    }
}

TEST_F(TabClosingTest, SecondaryViewsCloseBeforeTheirPrimaryWithoutBeingAsked)
{
    DocumentTab& primary = openLive("primary.odt");
    const int primaryId = primary.id;
    openSecondaryView(_windows, primary);
    ASSERT_EQ(1U, primary.secondaryViews.size());
    DocumentTab& view = *_windows.findTab(primary.secondaryViews[0]);
    const int viewId = view.id;
    const ui::WindowHandle viewWindow = view.window.load();
    connectPage(view, "status:");
    const std::shared_ptr<DocumentBroker> broker = brokerOf(primary);
    ASSERT_TRUE(broker);

    requestCloseTab(_windows, _window, primaryId);
    ASSERT_TRUE(pumpUntil([&] { return closeScripts(primaryId) == 1; }));
    send(primary, u"MSG CLOSE_WINDOW");
    EXPECT_EQ(nullptr, _windows.findTab(primaryId));
    EXPECT_EQ(nullptr, _windows.findTab(viewId));
    EXPECT_EQ(0U, closeScripts(viewId)) << "a secondary view is never asked";
    EXPECT_FALSE(_platform.isWindow(viewWindow)) << "its window goes with its only tab";
    EXPECT_TRUE(testsupport::waitFor([&] { return broker->isStopped(); }));
}

TEST_F(TabClosingTest, ATabLetsItsPartsGoInOrder)
{
    // What the tab still holds when its connection ends, seen by a stand-in reader: the UI
    // thread waits for that reader meanwhile.
    struct Seen
    {
        bool secondaryGone = false;
        bool presentationLeft = false;
        bool viewKept = false;
        bool recordKept = false;
        bool tempFileKept = false;
    };
    const auto giveProbe = [this](DocumentTab& tab, Seen& seen, int secondaryId)
    {
        shelltest::giveStandInReader(
            tab,
            [this, id = tab.id, secondaryId, &seen]
            {
                // The reader's own thread, while the UI thread waits for it: the registry's
                // map is read directly, as its doors are the UI thread's.
                const auto& tabs = _windows.tabs();
                const auto found = tabs.find(id);
                const DocumentTab* closing = found == tabs.end() ? nullptr : &found->second;
                seen.recordKept = closing != nullptr;
                seen.viewKept = closing && closing->webView != ui::ViewId::None;
                seen.secondaryGone = !tabs.contains(secondaryId);
                seen.presentationLeft = closing && closing->popupWindow == 0 && !_state->presenting;
                seen.tempFileKept = closing && !closing->tempFile.empty() &&
                                    std::filesystem::exists(closing->tempFile);
            });
    };

    DocumentTab& primary = openLive("ordered.odt");
    openSecondaryView(_windows, primary);
    const int viewId = primary.secondaryViews.at(0);
    // A document tab that cannot be asked, presenting with a window of its own.
    primary.disconnectFromServer();
    primary.closeRequested = true;
    primary.fakeSocket = fakeSocketSocket();
    Seen document;
    giveProbe(primary, document, viewId);
    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    primary.popupWindow = _platform.createWindow(creation);
    _state->presenting = true;
    requestCloseTab(_windows, _window, primary.id);
    EXPECT_TRUE(document.secondaryGone);
    EXPECT_EQ(nullptr, _windows.findTab(viewId));
    EXPECT_TRUE(document.presentationLeft);
    EXPECT_TRUE(document.viewKept);
    EXPECT_TRUE(document.recordKept);

    // An account tab's temporary copy goes after its connection, before its view.
    DocumentTab& account = _windows.addTab(*_state, "", "", TabMode::Account);
    account.window = _window;
    account.tempFile = _data.path("copy.odt");
    std::ofstream(account.tempFile) << "x";
    account.webView = makeView(_window);
    account.fakeSocket = fakeSocketSocket();
    Seen remote;
    giveProbe(account, remote, 0);
    requestCloseTab(_windows, _window, account.id);
    EXPECT_TRUE(remote.tempFileKept && remote.viewKept && remote.recordKept);
    EXPECT_FALSE(std::filesystem::exists(_data.path("copy.odt")));
}

} // namespace
