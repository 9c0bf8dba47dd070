// The live-view limit on the real server: the views of the least recently shown tabs beyond it
// go once their documents are loaded, saved and 5 s old, their documents staying loaded in
// their brokers, and come back when the tab is shown, without the document being loaded again.
// The limit is 2 here (VADO_LIVE_VIEWS, read once per test program); the shell's clock is the
// headless platform's manual one.

#include "windows/vado/ViewDiscard.hpp"

#include "common/Log.hpp"
#include "kit/Kit.hpp"
#include "net/FakeSocket.h"
#include "test/windows/vado/LiveTabsFixture.hpp"
#include "windows/vado/TabClosing.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

class ViewDiscardTest : public vadotest::LiveTabsTest
{
protected:
    static void SetUpTestSuite() { ::setenv("VADO_LIVE_VIEWS", "2", 1); }

    /// Tabs of those names, opened in that order (the last one shown).
    std::vector<DocumentTab*> openAll(const std::vector<std::string>& names)
    {
        std::vector<DocumentTab*> tabs;
        for (const std::string& name : names)
            tabs.push_back(&openLive(name));
        return tabs;
    }

    /// Moves the clock on and runs the timers that came due.
    void advance(std::chrono::milliseconds step)
    {
        _platform.advanceClockForTest(step);
        settle();
    }

    /// Shows those tabs one after the other.
    void show(const std::vector<DocumentTab*>& tabs)
    {
        for (const DocumentTab* tab : tabs)
            _windows.activateTab(_window, tab->id);
    }

    std::size_t quietSaves(int tabId) { return scriptsWith(tabId, u"_saveQuietlyForNativeHost"); }

    /// How often the engine was asked to load a document so far.
    static std::size_t documentLoads()
    {
        return kittest::engine().countCalls(getPublishedKit(), "kit.documentLoad(");
    }
};

TEST_F(ViewDiscardTest, TheTwoLeastRecentlyShownOfFourSavedTabsLoseTheirViews)
{
    const std::vector<DocumentTab*> tabs = openAll({"a.odt", "b.odt", "c.odt", "d.odt"});
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    for (const DocumentTab* tab : tabs)
        brokers.push_back(brokerOf(*tab));

    // A second after the last activation every view is younger than 5 s: the discard comes
    // back when the first of them is old enough.
    advance(1000ms);
    EXPECT_EQ(_platform.tickCount() + 4000, _state->discardDue);
    for (const DocumentTab* tab : tabs)
        EXPECT_FALSE(tab->viewDiscarded);

    const ui::ViewId viewOfA = tabs[0]->webView;
    const int socketOfA = tabs[0]->fakeSocket;
    Log::CaptureForTest log(Log::Level::Debug);
    advance(4000ms);
    // The kit keeps each of the two documents loaded once its last view has gone.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return log.count("so the document stays loaded with no session") == 2; }));
    for (std::size_t i = 0; i < tabs.size(); ++i)
    {
        SCOPED_TRACE(tabs[i]->name);
        const bool discarded = i < 2;
        const DocumentTab& tab = *tabs[i];
        EXPECT_EQ(discarded, tab.viewDiscarded);
        EXPECT_EQ(discarded, tab.webView == ui::ViewId::None);
        EXPECT_EQ(!discarded, tab.viewReady);
        EXPECT_EQ(!discarded, tab.app2jsThread.joinable());
        EXPECT_EQ(discarded, tab.fakeSocket == -1);
        // The document stays loaded without a client.
        EXPECT_EQ(brokers[i], brokerOf(tab));
        EXPECT_TRUE(brokers[i]->getDocState().isLoaded());
        EXPECT_EQ(discarded, brokers[i]->isDetached());
    }
    EXPECT_FALSE(_platform.headlessWebView().isView(viewOfA));
    EXPECT_EQ(1U, log.count("Discarding the view of appDocId " + std::to_string(tabs[0]->appDocId) +
                            ", client fd " + std::to_string(socketOfA)));
    EXPECT_EQ(0U, _state->discardDue) << "nothing left to wait for";

    // Closing a discarded tab closes the document it left loaded; nothing asks its page.
    requestCloseTab(_windows, _window, tabs[0]->id);
    EXPECT_TRUE(testsupport::waitFor([&] { return brokers[0]->isStopped(); }));
    EXPECT_TRUE(brokers[1]->getDocState().isLoaded());
}

TEST_F(ViewDiscardTest, ADocumentNotLoadedYetIsLookedAtAgainInASecond)
{
    DocumentTab& waiting = *_windows.findTab(
        [&]
        {
            _windows.openDocumentTab("waiting.odt", "file:///tmp/waiting.odt", TabMode::Document,
                                     _window);
            return _state->activeTab;
        }());
    waiting.webView = makeView(_window);
    send(waiting, u"MSG HULLO");
    ASSERT_TRUE(waiting.app2jsThread.joinable());
    openAll({"e.odt", "f.odt"});

    advance(6000ms);
    EXPECT_FALSE(waiting.viewDiscarded);
    EXPECT_EQ(_platform.tickCount() + 1000, _state->discardDue);
}

TEST_F(ViewDiscardTest, OnlyALocalDocumentOnItsOwnMayLoseItsView)
{
    // A tab beyond the limit and old enough gets as far as the look at its broker (there is none
    // here, so it is looked at again in a second) only when nothing else keeps its view.
    struct Case
    {
        const char* what;
        std::function<void(DocumentTab&)> make;
        bool lookedAt;
    };
    const Case cases[] = {
        {"a local document", [](DocumentTab&) {}, true},
        {"a new local document", [](DocumentTab& tab) { tab.mode = TabMode::NewDocument; }, true},
        {"the welcome page", [](DocumentTab& tab) { tab.mode = TabMode::Welcome; }, false},
        {"a popup", [](DocumentTab& tab) { tab.isPopup = true; }, false},
        {"a page that said good-bye", [](DocumentTab& tab) { tab.closeRequested = true; }, false},
        {"an unconnected page", [](DocumentTab& tab) { tab.endServerConnection(); }, false},
        {"a secondary view", [](DocumentTab& tab) { tab.primaryTab = 999; }, false},
        {"a tab with secondary views", [](DocumentTab& tab) { tab.secondaryViews = {999}; }, false},
        {"a remote document", [](DocumentTab& tab) { tab.uri = "https://example.org/x.odt"; },
         false},
        {"a bare scheme", [](DocumentTab& tab) { tab.uri = "file"; }, false},
        {"a page's own window open", [](DocumentTab& tab) { tab.popupWindow = 0x5151; }, false},
        {"a presenting window", [this](DocumentTab&) { _state->presenting = true; }, false},
    };
    for (const char* name : {"r1.odt", "r2.odt"})
    {
        DocumentTab& recent =
            _windows.addTab(*_state, name, "file:///tmp/r.odt", TabMode::Document);
        recent.lastActivated = 100 + static_cast<std::uint64_t>(recent.id);
        _state->activeTab = recent.id;
    }
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        DocumentTab& tab =
            _windows.addTab(*_state, "old.odt", "file:///tmp/old.odt", TabMode::Document);
        const int id = tab.id;
        tab.window = _window;
        tab.lastActivated = 1;
        tab.openedAt = _platform.tickCount() - 5000;
        tab.fakeSocket = fakeSocketSocket();
        shelltest::giveStandInReader(tab);
        test.make(tab);

        discardViews(_windows, _window);
        EXPECT_EQ(test.lookedAt ? _platform.tickCount() + 1000 : 0, _state->discardDue);
        EXPECT_FALSE(tab.viewDiscarded);
        tab.endServerConnection();
        _state->presenting = false;
        std::erase(_state->tabs, id);
        _windows.eraseTab(id);
    }
}

TEST_F(ViewDiscardTest, AModifiedTabIsAskedToSaveQuietlyOncePerActivation)
{
    const std::vector<DocumentTab*> tabs = openAll({"a.odt", "b.odt", "c.odt", "d.odt"});
    DocumentTab& a = *tabs[0];
    a.modified = true;
    _platform.advanceClockForTest(6000ms);

    // The modified tab keeps its view and is asked to save; the saved one beside it goes.
    Log::CaptureForTest log(Log::Level::Trace);
    discardViews(_windows, _window);
    EXPECT_EQ(1U, log.count("Tab " + std::to_string(a.id) + " saves before its WebView2 goes"));
    EXPECT_EQ(1U, quietSaves(a.id));
    EXPECT_FALSE(a.viewDiscarded);
    EXPECT_TRUE(tabs[1]->viewDiscarded);
    discardViews(_windows, _window);
    EXPECT_EQ(1U, quietSaves(a.id)) << "the save is under way";

    // Shown again, it is asked again; a save that cannot even run is not asked once more.
    show({&a, tabs[2], tabs[3]});
    page(a.id).takeDeliveries();
    discardViews(_windows, _window);
    ASSERT_TRUE(_platform.headlessWebView().failScriptForTest(a.webView, ui::FrameId::None, EIO));
    settle();
    EXPECT_EQ(2U, quietSaves(a.id));
    EXPECT_FALSE(a.discardSaveRequested);
    discardViews(_windows, _window);
    EXPECT_EQ(2U, quietSaves(a.id));
    EXPECT_FALSE(a.viewDiscarded);

    // Shown again and saved: the end of the save and its unmodified state let the view go.
    show({&a, tabs[2], tabs[3]});
    discardViews(_windows, _window);
    EXPECT_EQ(3U, quietSaves(a.id));
    send(a, u"MSG SAVECOMPLETED");
    EXPECT_EQ(_platform.tickCount() + 1000, _state->discardDue);
    send(a, u"MSG COMMANDSTATECHANGED {\"commandName\":\".kemo:ModifiedStatus\",\"state\":"
            u"\"false\"}");
    EXPECT_FALSE(a.modified);
    advance(1000ms);
    EXPECT_TRUE(a.viewDiscarded);
    EXPECT_EQ(3U, log.count("saves before its WebView2 goes"));
}

TEST_F(ViewDiscardTest, AShownTabGetsANewViewAndConnectionButTheKitLoadsNothingAgain)
{
    const std::vector<DocumentTab*> tabs = openAll({"a.odt", "b.odt", "c.odt"});
    DocumentTab& a = *tabs[0];
    const std::shared_ptr<DocumentBroker> broker = brokerOf(a);
    _platform.advanceClockForTest(6000ms);
    discardViews(_windows, _window);
    ASSERT_TRUE(a.viewDiscarded);
    const std::size_t loads = documentLoads();
    ASSERT_GE(loads, 3U);

    _viewsRequested.clear();
    Log::CaptureForTest log(Log::Level::Information);
    _windows.activateTab(_window, a.id);
    advance(249ms);
    EXPECT_TRUE(a.viewDiscarded) << "250 ms after it is shown";
    advance(1ms);
    EXPECT_FALSE(a.viewDiscarded);
    EXPECT_EQ(1U, log.count("Restoring the view of appDocId " + std::to_string(a.appDocId)));
    EXPECT_NE(-1, a.fakeSocket);
    EXPECT_EQ(_platform.tickCount(), a.openedAt);
    EXPECT_EQ(std::vector<int>{a.id}, _viewsRequested);

    // The new page connects; the server finds the document still loaded.
    connectPage(a, "status:");
    EXPECT_TRUE(a.app2jsThread.joinable());
    EXPECT_EQ(broker, brokerOf(a));
    EXPECT_FALSE(broker->isDetached());
    EXPECT_EQ(loads, documentLoads());
}

} // namespace
