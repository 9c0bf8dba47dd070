// Document tabs on the real server of the process, in one tabbed window with the real document
// window procedure: each tab's stand-in page says HULLO through the bridge and loads the tab's
// own file, so the tab has its reader thread, its broker and its loaded document as in the shell.
// The test plays the pages: it answers the scripts the shell runs in them and posts what a page
// would post.
#pragma once

#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/windows/vado/ShellOnServerFixture.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/wsd/WsdTestTools.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vadotest
{

class LiveTabsTest : public ShellOnServerTest
{
protected:
    LiveTabsTest() : _window(_state ? _state->hwnd : 0) {}

    void SetUp() override
    {
        ASSERT_NE(nullptr, _state);
        ShellOnServerTest::SetUp();
    }

    void releasePages() override { _pages.clear(); }

    /// A document tab of the window for a new file `name`, shown, with its page loaded on the
    /// server (the test fails when it does not load).
    DocumentTab& openLive(const std::string& name)
    {
        _files.push_back(std::make_unique<kittest::TempDocument>(name));
        _windows.openDocumentTab(name, _files.back()->url(), TabMode::Document, _window);
        DocumentTab& tab = *_windows.findTab(_state->activeTab);
        connectPage(tab, "loaded:");
        return tab;
    }

    /// Gives the tab a new view whose page connects and loads the tab's document, and waits
    /// until the page got a server message that begins with `until`; then the view is ready.
    void connectPage(DocumentTab& tab, const std::string& until)
    {
        tab.webView = makeView(tab.window.load());
        auto page =
            std::make_unique<shelltest::FakeEditorPage>(_platform.headlessWebView(), tab.webView);
        page->answerScripts(u"_saveAndClose", u"true");
        FakeEditorPage& made = *(_pages[tab.id] = std::move(page));
        send(tab, u"MSG HULLO");
        tab.forwardToServer("ziraclient 0.1");
        tab.forwardToServer(("load url=" + tab.uri).c_str());
        std::vector<shelltest::Delivery> got;
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                _platform.pumpPending();
                for (shelltest::Delivery& delivery : made.takeDeliveries())
                    got.push_back(std::move(delivery));
                return std::ranges::any_of(got, [&](const shelltest::Delivery& delivery)
                                           { return delivery.bytes.starts_with(until); });
            }))
            << "tab " << tab.id << " got no \"" << until << '"';
        showViewWhenLoaded(_windows, tab.id);
    }

    using FakeEditorPage = shelltest::FakeEditorPage;

    /// The stand-in page of the tab's current view.
    FakeEditorPage& page(int tabId) { return *_pages.at(tabId); }

    /// Hands `message` to the bridge as the tab's page would, then runs what it posted.
    void send(DocumentTab& tab, std::u16string_view message)
    {
        processMessage(_windows, tab, message);
        _platform.pumpPending();
    }

    /// Runs the UI queue, the pages answering their scripts, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return testsupport::waitFor(
            [&]
            {
                _platform.pumpPending();
                for (auto& [id, page] : _pages)
                    page->takeDeliveries();
                _platform.pumpPending();
                return done();
            });
    }

    /// Runs the UI queue and the pages' scripts a few times over, for what must not happen.
    void settle()
    {
        for (int round = 0; round < 4; ++round)
        {
            _platform.pumpPending();
            for (auto& [id, page] : _pages)
                page->takeDeliveries();
        }
    }

    /// How many scripts run in the tab's page so far contain `needle`.
    std::size_t scriptsWith(int tabId, std::u16string_view needle)
    {
        page(tabId).takeDeliveries();
        return static_cast<std::size_t>(
            std::ranges::count_if(page(tabId).otherScripts(), [&](const std::u16string& script)
                                  { return script.find(needle) != std::u16string::npos; }));
    }

    /// The broker of the tab's document, or null.
    static std::shared_ptr<DocumentBroker> brokerOf(const DocumentTab& tab)
    {
        return findDocBrokerByAppDocId(static_cast<unsigned>(tab.appDocId));
    }

    ui::WindowHandle _window = 0;
    std::vector<std::unique_ptr<kittest::TempDocument>> _files;
    std::map<int, std::unique_ptr<FakeEditorPage>> _pages;
};

} // namespace vadotest
