// A WebKitGTK view in a shown window of the GTK back end, for tests that run pages in the real
// engine: one environment with the "zira" scheme (its data in a folder of the test's own), one
// view filling the window, the "zira://" pages the test serves, the messages the page posts, and
// waits that run the GLib main loop until a condition holds.
#pragma once

#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"

#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gtkwebtest
{

using namespace std::chrono_literals;

/// One script's end: its error and its JSON.
struct ScriptResult
{
    int error = -1;
    std::string json;
};

class WebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        _platform = ui::GtkPlatform::open(error);
        ASSERT_TRUE(_platform) << error;
        if (const std::optional<std::string> problem = ui::webSandboxProblem())
            GTEST_SKIP() << "the web process sandbox cannot start here: " << *problem;
        _recorder = std::make_unique<uitest::Recorder>(*_platform);
        _window = _recorder->create();
        ASSERT_NE(_window, 0U);
        _platform->setWindowPos(_window, {0, 0, 640, 480}, 0);
        _platform->showWindow(_window, ui::ShowCommand::Show);
        char pattern[] = "/tmp/tv-webview-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dataFolder = pattern;

        ui::EnvironmentOptions options;
        options.userDataFolder = Util::utf8ToUtf16(_dataFolder + "/UDF");
        options.additionalBrowserArguments = u"--allow-file-access-from-files --no-such-switch=1";
        options.customSchemeRegistrations = {{u"zira", true, true, {u"*"}}};
        ASSERT_EQ(web().createEnvironment(options, [this](int, ui::EnvironmentId made)
                                          { _environment = made; }),
                  0);
        ASSERT_TRUE(waitFor([this] { return _environment != ui::EnvironmentId::None; }));
        _view = makeView(_window);
        ASSERT_NE(_view, ui::ViewId::None);
        web().setBounds(_view, {0, 0, 640, 480});
        web().setVisible(_view, true);
    }

    void TearDown() override
    {
        if (_platform)
        {
            for (ui::ViewId made : _views)
                web().closeView(made);
            _platform.reset();
        }
        if (!_dataFolder.empty())
            std::filesystem::remove_all(_dataFolder);
    }

    ui::GtkWebView& web() { return _platform->gtkWebView(); }

    /// A view under `parent` whose "zira://" requests are served from `pages` and whose messages
    /// and navigations are recorded.
    ui::ViewId makeView(ui::WindowHandle parent)
    {
        ui::ViewId made = ui::ViewId::None;
        if (web().createView(_environment, parent, [&made](int, ui::ViewId v) { made = v; }) != 0 ||
            !waitFor([&made] { return made != ui::ViewId::None; }))
            return ui::ViewId::None;
        _views.push_back(made);
        EXPECT_EQ(web().addResourceFilter(made, {u"zira://*"}), 0);
        web().onWebResourceRequested(made, [this, made](ui::WebResourceRequest& request)
                                     { serve(made, request); });
        web().onWebMessageReceived(made, [this, made](const ui::WebMessage& message)
                                   { _messages[made].push_back(message); });
        web().onNavigationCompleted(made, [this, made](const ui::NavigationResult& result)
                                    { _completed[made].push_back(result); });
        return made;
    }

    /// Runs the main loop until `done` holds; false when `timeout` passed first.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Wakes the loop now and then, so the deadline is looked at while nothing happens.
        const guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return TRUE; }, nullptr);
        bool held = done();
        while (!held && std::chrono::steady_clock::now() < deadline)
        {
            g_main_context_iteration(nullptr, TRUE);
            held = done();
        }
        g_source_remove(tick);
        return held;
    }

    /// Serves `html` at `uri` and loads it in `target`, until its navigation completes.
    bool load(const std::string& html, const std::string& uri = "zira://app/page.html",
              ui::ViewId target = ui::ViewId::None)
    {
        if (target == ui::ViewId::None)
            target = _view;
        _pages[uri] = html;
        const std::size_t before = _completed[target].size();
        web().navigate(target, Util::utf8ToUtf16(uri));
        return waitFor([&] { return _completed[target].size() > before; }) &&
               _completed[target].back().isSuccess;
    }

    /// Navigates to `uri` (any scheme) until its navigation completes.
    bool open(const std::string& uri)
    {
        const std::size_t before = _completed[_view].size();
        web().navigate(_view, Util::utf8ToUtf16(uri));
        return waitFor([&] { return _completed[_view].size() > before; });
    }

    ScriptResult run(const std::u16string& script, ui::ViewId target = ui::ViewId::None)
    {
        ScriptResult result;
        bool done = false;
        const bool started =
            web().executeScript(target == ui::ViewId::None ? _view : target, script,
                                [&](int error, const std::u16string& json)
                                {
                                    result = {error, Util::utf16ToUtf8(json)};
                                    done = true;
                                });
        EXPECT_TRUE(started && waitFor([&] { return done; }));
        return result;
    }
    ScriptResult run(const std::string& script, ui::ViewId target = ui::ViewId::None)
    {
        return run(Util::utf8ToUtf16(script), target);
    }

    /// For the cases that make views of their own: the fixture's own view goes, and two pages
    /// of frames are served, each frame posting one message when it loads: "one.html" with a
    /// frame of its own origin and one of another, "two.html" with one more of the other.
    void serveFramePages()
    {
        web().closeView(_view);
        _views.clear();
        _pages["zira://app/frame.html"] = "<script>window.chrome.webview.postMessage('f')</script>";
        _pages["zira://other/frame.html"] = _pages["zira://app/frame.html"];
        _pages["zira://app/one.html"] = "<iframe src='zira://app/frame.html'></iframe>"
                                        "<iframe src='zira://other/frame.html'></iframe>";
        _pages["zira://app/two.html"] = "<iframe src='zira://other/frame.html'></iframe>";
    }
    /// A view of the fixture's window whose frames' messages are counted in `counts`.
    ui::ViewId makeFrameCountingView(std::map<ui::ViewId, int>& counts)
    {
        const ui::ViewId view = makeView(_window);
        web().onFrameCreated(view,
                             [&, view](ui::FrameId frame) {
                                 web().onFrameWebMessageReceived(
                                     frame, [&, view](const ui::WebMessage&) { ++counts[view]; });
                             });
        return view;
    }

    /// Waits for the `count`th message of the view (1 for the first).
    bool waitForMessages(std::size_t count, ui::ViewId target = ui::ViewId::None)
    {
        if (target == ui::ViewId::None)
            target = _view;
        return waitFor([&] { return _messages[target].size() >= count; });
    }

    std::unique_ptr<ui::GtkPlatform> _platform;
    std::unique_ptr<uitest::Recorder> _recorder;
    ui::WindowHandle _window = 0;
    std::string _dataFolder;
    ui::EnvironmentId _environment = ui::EnvironmentId::None;
    ui::ViewId _view = ui::ViewId::None;
    std::vector<ui::ViewId> _views;
    /// The "zira://" pages served, by address (without fragment).
    std::map<std::string, std::string> _pages;
    /// Every "zira://" request the views made.
    std::vector<ui::WebResourceRequest> _requests;
    /// Answers a request itself instead of `pages` when set and it gives true.
    std::function<bool(ui::WebResourceRequest&)> _answer;
    std::map<ui::ViewId, std::vector<ui::WebMessage>> _messages;
    std::map<ui::ViewId, std::vector<ui::NavigationResult>> _completed;

private:
    void serve(ui::ViewId made, ui::WebResourceRequest& request)
    {
        _requests.push_back(request);
        if (_answer && _answer(request))
            return;
        std::string uri = Util::utf16ToUtf8(request.uri);
        uri = uri.substr(0, uri.find('#'));
        const auto it = _pages.find(uri);
        if (it == _pages.end())
            return;
        request.response = web().createResponse(
            web().environmentOf(made), std::make_shared<ui::MemoryStream>(it->second), 200, u"OK",
            u"Content-Type: text/html; charset=utf-8\r\n");
    }
};

} // namespace gtkwebtest
