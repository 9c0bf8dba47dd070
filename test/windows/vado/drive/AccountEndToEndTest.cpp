// Account windows end to end on the GTK display: the desktop program as it runs, an integrator
// site and a document server of the test's own on loopback HTTP, the account window opened as
// "openremote" opens it, and what WebKitGTK really does with the integrator's page: its editor
// form, its frames' new windows and its links.

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/windows/vado/drive/DrivenShellTest.hpp"
#include "windows/vado/Startup.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/RemoteDocuments.hpp"
#include "windows/vado/SettingsWindow.hpp"
#include "tools/drive/ShellDriver.hpp"

#include <Poco/URI.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using namespace std::chrono_literals;
using Page = ShellDriver::Page;
using httptest::FakeHttpServer;

/// Where the integrator serves the document that its editor form opens, and its access token.
constexpr const char* FilePath = "/wopi/files/doc1";
constexpr const char* AccessToken = "token-1";

FakeHttpServer::Reply html(const std::string& body)
{
    return FakeHttpServer::reply(200, body, {{"Content-Type", "text/html; charset=utf-8"}});
}

class AccountEndToEndTest : public vadotest::DrivenShellTest
{
protected:
    /// The integrator's editor form, as an integrator's page writes it (posted into its frame):
    /// the server's editor page with the address of the integrator's document.
    std::string editorPath() const
    {
        return "/browser/0a1b/zira.html?WOPISrc=" + Uri::encode(_integrator.url(FilePath));
    }

    /// The integrator's answer to the editor page on the server's origin, as a site that lets
    /// that origin read and write its files answers.
    FakeHttpServer::Reply fromIntegrator(int status, std::string body,
                                         const std::string& contentType) const
    {
        return FakeHttpServer::reply(
            status, std::move(body),
            {{"Content-Type", contentType},
             {"Access-Control-Allow-Origin", _server.url("")},
             {"Access-Control-Allow-Methods", "GET, POST"},
             {"Access-Control-Allow-Headers", "X-WOPI-Override, Content-Type"}});
    }

    /// The integrator's document `name` with `contents`: its file information and its
    /// contents, which a POST also writes (the fake answers every method alike).
    void integratorFile(const std::string& name, const std::string& contents)
    {
        const std::string query = std::string("?access_token=") + AccessToken;
        _integrator.replace(FilePath + query, fromIntegrator(200,
                                                             R"({"BaseFileName":")" +
                                                                 JsonUtil::escapeJSONString(name) +
                                                                 R"(","UserCanWrite":true})",
                                                             "application/json"));
        _integrator.replace(std::string(FilePath) + "/contents" + query,
                            fromIntegrator(200, contents, "application/octet-stream"));
    }

    /// The requests of the integrator for its document's file information ("") or contents
    /// ("/contents") with `method`.
    std::vector<FakeHttpServer::Request> fileRequests(const std::string& method,
                                                      const std::string& suffix)
    {
        std::vector<FakeHttpServer::Request> found;
        for (const FakeHttpServer::Request& request : _integrator.requests())
            if (request.method == method &&
                request.path == FilePath + suffix + "?access_token=" + AccessToken)
                found.push_back(request);
        return found;
    }

    /// Runs the program's own start (no document) with `user` driving it; its exit code.
    int runProgram(const std::function<void(ShellDriver&)>& user)
    {
        std::string error;
        const int code = ShellDriver::runDriven(
            {},
            [&](ShellDriver& driver)
            {
                user(driver);
                return !testing::Test::HasFailure();
            },
            error);
        EXPECT_NE(-1, code) << error;
        return code;
    }

    /// The integrator's page: its editor frame, the form that opens a document in it, and
    /// `more` after them.
    void integratorPage(const std::string& more = std::string())
    {
        integratorFile("report.txt", "remote bytes");
        _integrator.script("/", html(R"(<!DOCTYPE html><html><head><title>Integrator</title>
</head><body style="margin:0"><iframe name="editor" id="editor" style="width:400px;height:200px"></iframe>
<form id="open" method="post" target="editor" action=")" +
                                     _server.url(editorPath()) + R"(">
<input type="hidden" name="access_token" value=")" +
                                     AccessToken + R"(">
<input type="hidden" name="access_token_ttl" value="0"></form>)" +
                                     more + "</body></html>"));
    }

    /// The document server: its own editor page (which says where it ran) and its capabilities.
    void documentServer(bool clientDocumentLoading)
    {
        _server.script(editorPath(),
                       html("<!DOCTYPE html><html><head><title>Server editor</title></head><body>"
                            "<script>fetch('/ran?at=' + location.hash.substring(1));</script>"
                            "</body></html>"));
        _server.script("/ran?at=vado-server", FakeHttpServer::reply(200, "ran"));
        _server.script("/hosting/capabilities",
                       FakeHttpServer::reply(200,
                                             std::string(R"({"hasClientDocumentLoadingSupport":)") +
                                                 (clientDocumentLoading ? "true" : "false") + "}",
                                             {{"Content-Type", "application/json"}}));
    }

    /// The requests of `server` to `path` (with its query) with `method`.
    static std::size_t requestsTo(FakeHttpServer& server, const std::string& method,
                                  const std::string& path)
    {
        std::size_t count = 0;
        for (const FakeHttpServer::Request& request : server.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    /// Opens the integrator's account window as "openremote" does, and gives its page once the
    /// integrator's page shows in it.
    std::optional<Page> openAccount(ShellDriver& driver)
    {
        const std::string address = _integrator.url("/");
        driver.onUi([&] { RemoteDocuments::openAccountWindow(driver.shell().windows(), address); });
        std::optional<Page> page;
        testsupport::waitFor(
            [&]
            {
                driver.onUi(
                    [&]
                    {
                        for (const auto& [id, tab] : driver.shell().windows().tabs())
                            if (tab.mode == TabMode::Account && tab.webView != ui::ViewId::None)
                                page = Page{id, tab.webView, tab.window.load()};
                    });
                return page.has_value();
            },
            60s);
        if (!page)
        {
            ADD_FAILURE() << "the account window did not open";
            return std::nullopt;
        }
        if (!driver.waitUntil(*page,
                              "document.title === 'Integrator' && "
                              "document.readyState === 'complete'",
                              60s))
        {
            ADD_FAILURE() << "the integrator's page did not show: "
                          << driver.evaluate(*page, "location.href").value_or("?");
            return std::nullopt;
        }
        return page;
    }

    /// Opens the account window and posts the integrator's form: the page, once the editor
    /// frame shows the shell's editor page.
    std::optional<Page> openDocumentInFrame(ShellDriver& driver)
    {
        std::optional<Page> page = openAccount(driver);
        if (!page || !driver.evaluate(*page, "document.getElementById('open').submit(), true"))
            return std::nullopt;
        if (!untilInEditorFrame(driver, page->tab, shellsPageIn()))
        {
            ADD_FAILURE() << "the editor frame did not get the shell's page: "
                          << inEditorFrame(driver, page->tab, "document.documentElement.outerHTML")
                                 .value_or("no editor frame");
            return std::nullopt;
        }
        return page;
    }

    /// Holds in the editor frame once the shell's editor page is there, on the server's origin,
    /// its script running.
    std::string shellsPageIn() const
    {
        return "window.ziraPage && location.origin === '" + _server.url("") + "'";
    }

    /// Closes every window of the program (its Start window too), which ends it.
    static void closeAll(ShellDriver& driver)
    {
        std::set<ui::WindowHandle> windows;
        driver.onUi(
            [&]
            {
                for (const auto& [id, tab] : driver.shell().windows().tabs())
                    windows.insert(tab.window.load());
            });
        for (const ui::WindowHandle window : windows)
            EXPECT_TRUE(driver.closeWindow(Page{0, ui::ViewId::None, window}));
    }

    /// Runs `script` in the account tab's editor frame; its result as JSON, none when the tab
    /// has no editor frame or the script did not answer.
    static std::optional<std::string> inEditorFrame(ShellDriver& driver, int tabId,
                                                    const std::string& script)
    {
        struct Answer
        {
            std::mutex mutex;
            std::optional<std::string> result;
            bool done = false;
        };
        const auto answer = std::make_shared<Answer>();
        bool started = false;
        driver.onUi(
            [&]
            {
                const DocumentTab* tab = driver.shell().windows().findTab(tabId);
                const std::shared_ptr<ui::WebView> web = driver.platform().webView();
                if (!tab || !web || tab->editorFrame == ui::FrameId::None)
                    return;
                started =
                    web->executeScript(tab->editorFrame, Util::utf8ToUtf16(script),
                                       [answer](int error, const std::u16string& result)
                                       {
                                           const std::lock_guard<std::mutex> lock(answer->mutex);
                                           if (error == 0)
                                               answer->result = Util::utf16ToUtf8(result);
                                           answer->done = true;
                                       });
            });
        if (!started || !testsupport::waitFor(
                            [&]
                            {
                                const std::lock_guard<std::mutex> lock(answer->mutex);
                                return answer->done;
                            },
                            30s))
            return std::nullopt;
        const std::lock_guard<std::mutex> lock(answer->mutex);
        return answer->result;
    }

    /// Waits until `condition` holds in the editor frame.
    static bool untilInEditorFrame(ShellDriver& driver, int tabId, const std::string& condition)
    {
        return testsupport::waitFor(
            [&] { return inEditorFrame(driver, tabId, "!!(" + condition + ")") == "true"; }, 60s);
    }

    /// Records every message box the program shows, as "[caption] text", until the guard it
    /// gives goes.
    std::shared_ptr<void> recordBoxes(ShellDriver& driver)
    {
        const guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
        gulong hook = 0;
        driver.onUi(
            [&]
            {
                hook = g_signal_add_emission_hook(
                    show, 0,
                    [](GSignalInvocationHint*, guint, const GValue* values,
                       gpointer data) -> gboolean
                    {
                        GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
                        if (!GTK_IS_MESSAGE_DIALOG(shown))
                            return TRUE;
                        gchar* text = nullptr;
                        g_object_get(shown, "text", &text, nullptr);
                        const gchar* caption = gtk_window_get_title(GTK_WINDOW(shown));
                        auto* into = static_cast<Boxes*>(data);
                        const std::lock_guard<std::mutex> lock(into->mutex);
                        into->shown.push_back(std::string("[") + (caption ? caption : "") + "] " +
                                              (text ? text : ""));
                        g_free(text);
                        return TRUE;
                    },
                    &_boxes, nullptr);
            });
        return {nullptr, [&driver, show, hook](void*)
                { driver.onUi([&] { g_signal_remove_emission_hook(show, hook); }); }};
    }

    std::vector<std::string> boxes()
    {
        const std::lock_guard<std::mutex> lock(_boxes.mutex);
        return _boxes.shown;
    }

    /// Makes the system's browser, for http addresses, a recorder that writes each address it
    /// is given as a line of the file it returns. In the user's data folder of the test, which
    /// GLib reads once a process: one such case a process, as the test run has it.
    std::string recordSystemBrowser()
    {
        const std::string applications = _folder.path("home-data/applications");
        std::filesystem::create_directories(applications);
        const std::string opened = _folder.path("browser-opened.txt");
        const std::string recorder = _folder.path("browser.sh");
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
        ::chmod(recorder.c_str(), 0755);
        std::ofstream(applications + "/tv-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder
            << " %u\nMimeType=x-scheme-handler/http;\n";
        std::ofstream(applications + "/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=tv-test-browser.desktop\n";
        return opened;
    }

    /// Makes what the shell delivers to the editor page in the frame of the tab `tabId` a
    /// record too, `heard`, once the page has opened its document: its socket as the shell's
    /// scripts call it.
    static bool recordWhatTheFrameHears(ShellDriver& driver, int tabId)
    {
        return untilInEditorFrame(driver, tabId, "window.ziraPage && ziraPage.loaded") &&
               inEditorFrame(driver, tabId,
                             "window.heard = [], ((socket) => { const own = socket.onmessage; "
                             "socket.onmessage = function (event) { heard.push(event.data); "
                             "return own.call(this, event); }; })(window.TheFakeWebSocket), "
                             "true") == "true";
    }

    /// Asks for the Options window from the editor frame of the tab `tabId`, as the editor page
    /// does: its page once it shows what is stored.
    static std::optional<Page> openSettings(ShellDriver& driver, int tabId,
                                            std::u16string* title = nullptr)
    {
        if (inEditorFrame(driver, tabId,
                          "window.chrome.webview.postMessage('MSG OPENSETTINGS'), true") != "true")
        {
            ADD_FAILURE() << "the editor frame did not ask for the Options window";
            return std::nullopt;
        }
        return optionsPage(driver, tabId, title);
    }

    /// The view settings as stored; null when there are none.
    static Poco::JSON::Object::Ptr storedViewSettings(ShellDriver& driver)
    {
        std::string content;
        driver.onUi(
            [&]
            {
                content =
                    Desktop::fetchSettingsFile("settings/userconfig/viewsetting/viewsetting.json")
                        .content;
            });
        const Poco::JSON::Object::Ptr settings = JsonUtil::parseObject(content);
        if (settings.isNull())
            ADD_FAILURE() << "the view settings are not stored as an object: " << content;
        return settings;
    }

    /// The Options window of the tab `tabId` once its page shows what is stored, with the
    /// window's title in `title` (when given).
    static std::optional<Page> optionsPage(ShellDriver& driver, int tabId, std::u16string* title)
    {
        std::optional<Page> options;
        testsupport::waitFor(
            [&]
            {
                driver.onUi(
                    [&]
                    {
                        const DocumentTab* tab = driver.shell().windows().findTab(tabId);
                        const std::shared_ptr<SettingsWindowState> state =
                            tab ? driver.platform().userDataAs<SettingsWindowState>(
                                      tab->settingsWindow)
                                : nullptr;
                        if (!state || state->view == ui::ViewId::None)
                            return;
                        options = Page{tabId, state->view, tab->settingsWindow};
                        if (title)
                            *title = driver.platform().windowText(tab->settingsWindow);
                    });
                return options.has_value();
            },
            30s);
        if (!options)
        {
            ADD_FAILURE() << "the Options window did not open";
            return std::nullopt;
        }
        if (!driver.waitUntil(*options, "window.settingsPage && settingsPage.ready", 30s))
        {
            ADD_FAILURE()
                << "the settings page did not show: "
                << driver.evaluate(*options, "location.href + ' ' + document.title").value_or("?");
            return std::nullopt;
        }
        return options;
    }

    /// Waits until the tab `tabId` has no Options window.
    static bool untilOptionsClosed(ShellDriver& driver, int tabId)
    {
        return testsupport::waitFor(
            [&]
            {
                bool closed = false;
                driver.onUi(
                    [&]
                    {
                        const DocumentTab* tab = driver.shell().windows().findTab(tabId);
                        closed = tab && tab->settingsWindow == 0;
                    });
                return closed;
            },
            30s);
    }

    /// Clicks the element `selector` of `page`, brought into view, in its middle (or in its
    /// first row, for a list), the view showing the page at `zoom`.
    static bool clickOn(ShellDriver& driver, const Page& page, const std::string& selector,
                        bool firstRow = false, double zoom = 1.0)
    {
        const std::optional<std::string> at = driver.evaluate(
            page, "(() => { const e = document.querySelector('" + selector +
                      "'); if (!e) return ''; e.scrollIntoView({block: 'nearest'}); "
                      "const r = e.getBoundingClientRect(); return (r.left + r.width / 2) + ' ' "
                      "+ (r.top + " +
                      (firstRow ? std::string("8") : std::string("r.height / 2")) + "); })()");
        double x = 0;
        double y = 0;
        if (!at || std::sscanf(at->c_str(), "\"%lf %lf\"", &x, &y) != 2)
        {
            ADD_FAILURE() << "no " << selector << " to click: " << at.value_or("no answer");
            return false;
        }
        return driver.click(page, x * zoom, y * zoom);
    }

    /// Waits until the element with the id `id` of `page` has the keyboard focus: the engine
    /// takes a click after the keys that follow it at once.
    static bool untilFocused(ShellDriver& driver, const Page& page, const std::string& id)
    {
        return driver.waitUntil(page, "document.activeElement.id === '" + id + "'", 10s);
    }

    /// Clicks the field with the id `id` of `page` and types `text` into it, all it held first
    /// selected when `replacing`; true once the field holds `text`.
    static bool typeInto(ShellDriver& driver, const Page& page, const std::string& id,
                         const std::string& text, bool replacing = false)
    {
        if (!clickOn(driver, page, "#" + id) || !untilFocused(driver, page, id) ||
            (replacing && !driver.pressKey(page, GDK_KEY_a, GDK_CONTROL_MASK)) ||
            !driver.typeText(page, text))
            return false;
        return driver.waitUntil(page,
                                "document.getElementById('" + id + "').value === \"" +
                                    JsonUtil::escapeJSONString(text) + "\"",
                                10s);
    }

    FakeHttpServer _integrator;
    FakeHttpServer _server;
    /// Another site, which the integrator's page links to or frames.
    FakeHttpServer _elsewhere;

private:
    struct Boxes
    {
        std::mutex mutex;
        std::vector<std::string> shown;
    };
    Boxes _boxes;
};

TEST_F(AccountEndToEndTest, TheIntegratorsFormOpensTheShellsPageInTheFrameAndItsLocalCopy)
{
    integratorPage();
    documentServer(true);
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openAccount(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(driver.evaluate(*page, "document.getElementById('open').submit(), true"));

            // The form was kept and reached the server; its page is emptied, the shell's put in.
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab, shellsPageIn()))
                << inEditorFrame(driver, page->tab, "document.documentElement.outerHTML")
                       .value_or("no editor frame");
            EXPECT_EQ(1U, requestsTo(_server, "POST", editorPath()));
            std::string kept;
            driver.onUi([&] { kept = driver.shell().windows().findTab(page->tab)->editorForm; });
            EXPECT_EQ("access_token=token-1&access_token_ttl=0", kept);

            // The page fetches the document from the integrator and hands over its bytes: the
            // shell writes its local copy.
            std::string copy;
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    driver.onUi([&]
                                { copy = driver.shell().windows().findTab(page->tab)->tempFile; });
                    return !copy.empty();
                },
                30s));
            EXPECT_EQ("remote bytes", vadotest::fileText(copy));
            EXPECT_NE(std::string::npos, copy.find("vado-remote-")) << copy;
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, TheFramesPageOpensTheIntegratorsDocumentAndSavesItBackThere)
{
    integratorPage();
    documentServer(true);
    integratorFile("notes.txt", "Hello from the integrator");
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openDocumentInFrame(driver);
            ASSERT_TRUE(page);

            // The page's own script fetched the document and the shell serves its copy: the
            // page shows it, every tile it asked for drawn.
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab,
                                           "ziraPage.loaded && ziraPage.painted > 0 && "
                                           "ziraPage.pendingTiles() === 0"))
                << inEditorFrame(driver, page->tab, "JSON.stringify(window.ziraPage)")
                       .value_or("?");
            EXPECT_EQ("[\"open\",\"notes.txt\",[]]",
                      inEditorFrame(driver, page->tab,
                                    "[ziraPage.remote.state, document.title, ziraPage.errors]"));
            std::string copy;
            driver.onUi([&] { copy = driver.shell().windows().findTab(page->tab)->tempFile; });
            EXPECT_EQ("Hello from the integrator", vadotest::fileText(copy));
            EXPECT_EQ(1U, fileRequests("GET", "").size());
            EXPECT_EQ(1U, fileRequests("GET", "/contents").size());

            // The user clicks into the document, types and saves with Ctrl+S: the saved copy
            // goes to the integrator's contents write.
            const std::optional<std::string> frameAt = driver.evaluate(
                *page, "(() => { const f = document.getElementById('editor'); const r = "
                       "f.getBoundingClientRect(); return (r.left + f.clientLeft) + ' ' + (r.top "
                       "+ f.clientTop); })()");
            const std::optional<std::string> sheetAt = inEditorFrame(
                driver, page->tab,
                "(() => { const r = document.getElementById('sheet').getBoundingClientRect(); "
                "return r.left + ' ' + r.top; })()");
            double frameX = 0;
            double frameY = 0;
            double sheetX = 0;
            double sheetY = 0;
            ASSERT_TRUE(frameAt && sheetAt &&
                        std::sscanf(frameAt->c_str(), "\"%lf %lf\"", &frameX, &frameY) == 2 &&
                        std::sscanf(sheetAt->c_str(), "\"%lf %lf\"", &sheetX, &sheetY) == 2)
                << frameAt.value_or("?") << ' ' << sheetAt.value_or("?");
            ASSERT_TRUE(
                driver.click(*page, frameX + std::max(sheetX, 0.0) + 20, frameY + sheetY + 12));
            ASSERT_TRUE(
                untilInEditorFrame(driver, page->tab, "document.activeElement.id === 'scroller'"));
            ASSERT_TRUE(driver.typeText(*page, "Z"));
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab, "ziraPage.modified"));
            ASSERT_TRUE(driver.pressKey(*page, GDK_KEY_s, GDK_CONTROL_MASK));
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return !fileRequests("POST", "/contents").empty(); }, 60s))
                << inEditorFrame(driver, page->tab, "JSON.stringify(window.ziraPage)")
                       .value_or("?");
            const FakeHttpServer::Request written = fileRequests("POST", "/contents").back();
            EXPECT_EQ("PUT", written.headers.at("X-WOPI-Override"));
            EXPECT_EQ(vadotest::fileText(copy), written.body);
            EXPECT_NE(std::string::npos, written.body.find('Z')) << written.body;
            EXPECT_NE(std::string::npos, written.body.find("from the integrator")) << written.body;
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab,
                                           "ziraPage.saves === 1 && !ziraPage.saving && "
                                           "ziraPage.remote.uploads === 1"));
            EXPECT_EQ("[]", inEditorFrame(driver, page->tab, "ziraPage.errors"));
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, TheFramesPageSaysInASentenceWhenTheIntegratorGivesNoDocument)
{
    struct Case
    {
        std::string name;
        FakeHttpServer::Reply information;
        std::string sentence;
    };
    integratorPage();
    documentServer(true);
    const std::vector<Case> cases = {
        {"refused", fromIntegrator(401, "no", "text/plain"),
         "The document could not be fetched (its site answered 401)."},
        {"nameless", fromIntegrator(200, R"({"Size":3})", "application/json"),
         "The document could not be fetched: its site gave no name for it."},
        {"not for the server's origin",
         FakeHttpServer::reply(200, R"({"BaseFileName":"a.txt"})",
                               {{"Content-Type", "application/json"}}),
         "The document could not be fetched: its site could not be reached."},
    };
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            for (const Case& c : cases)
            {
                _integrator.replace(std::string(FilePath) + "?access_token=" + AccessToken,
                                    c.information);
                const std::optional<Page> page = openDocumentInFrame(driver);
                ASSERT_TRUE(page) << c.name;
                ASSERT_TRUE(
                    untilInEditorFrame(driver, page->tab, "ziraPage.remote.state === 'failed'"))
                    << c.name;
                // Shown in the page, without the token; no local copy was made.
                EXPECT_EQ('"' + c.sentence + '"',
                          inEditorFrame(driver, page->tab,
                                        "document.getElementById('remote').textContent"))
                    << c.name;
                std::string copy = "?";
                driver.onUi([&] { copy = driver.shell().windows().findTab(page->tab)->tempFile; });
                EXPECT_EQ("", copy) << c.name;
                // Closed before the next case opens its own.
                ASSERT_TRUE(driver.closeWindow(*page)) << c.name;
                ASSERT_TRUE(testsupport::waitFor(
                    [&]
                    {
                        bool open = false;
                        driver.onUi([&] { open = driver.shell().windows().findTab(page->tab); });
                        return !open;
                    },
                    30s))
                    << c.name;
            }
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, AServerThatRefusesClientLoadingGetsTheFormForItsOwnEditor)
{
    integratorPage();
    documentServer(false);
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openAccount(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(driver.evaluate(*page, "document.getElementById('open').submit(), true"));

            // The form goes again to the server, whose own editor then runs in the frame.
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return requestsTo(_server, "GET", "/ran?at=vado-server") == 1; }, 60s))
                << requestsTo(_server, "POST", editorPath()) << " posts of the form";
            EXPECT_EQ(2U, requestsTo(_server, "POST", editorPath()));
            bool refused = false;
            driver.onUi(
                [&]
                {
                    refused = driver.shell().windows().findTab(page->tab)->refusingServers.contains(
                        _server.url(""));
                });
            EXPECT_TRUE(refused);
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, AFrameOfAnotherSiteAskingForAWindowGetsWindowNotOpened)
{
    // A frame of another origin at the page's top left: a click anywhere in it asks for an
    // empty window.
    _elsewhere.script("/ready", FakeHttpServer::reply(200, "ready"));
    _elsewhere.script("/framed", html("<!DOCTYPE html><html><body style=\"margin:0\" "
                                      "onload=\"fetch('/ready')\">"
                                      "<button style=\"width:300px;height:200px\" "
                                      "onclick=\"window.open('')\">open</button></body></html>"));
    integratorPage("<iframe id=\"foreign\" style=\"position:absolute;left:0;top:0;"
                   "width:300px;height:200px;border:0\" src=\"" +
                   _elsewhere.url("/framed") + "\"></iframe>");
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openAccount(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return requestsTo(_elsewhere, "GET", "/ready") == 1; }, 30s));
            const std::shared_ptr<void> recording = recordBoxes(driver);
            ASSERT_TRUE(driver.click(*page, 150, 100));
            // The box shows, and the driver closes it, as nobody is at the display.
            ASSERT_TRUE(testsupport::waitFor([&] { return !boxes().empty(); }, 30s));
            const std::vector<std::string> shown = boxes();
            ASSERT_EQ(1U, shown.size());
            EXPECT_EQ("[Window not opened] Content from another site, shown on " +
                          _integrator.url("") + ", asked to open a window.",
                      shown.front());
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, AClickedLinkToAnotherSiteOpensInTheSystemBrowserNotTheWindow)
{
    const std::string opened = recordSystemBrowser();
    const std::string away = _elsewhere.url("/away");
    integratorPage("<a id=\"away\" style=\"position:absolute;left:0;top:0;width:300px;"
                   "height:200px;display:block;background:#ccc\" href=\"" +
                   away + "\">away</a>");
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openAccount(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(driver.click(*page, 150, 100));
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return vadotest::fileText(opened) == away + "\n"; }, 30s))
                << vadotest::fileText(opened);
            // The window stays on the integrator's page; the other site got no request.
            EXPECT_EQ("\"Integrator\"", driver.evaluate(*page, "document.title"));
            EXPECT_EQ(0U, requestsTo(_elsewhere, "GET", "/away"));
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, OpenSettingsFromTheEditorFrameOpensOptionsWhichGetsTheAIModels)
{
    integratorPage();
    documentServer(true);
    FakeHttpServer provider;
    provider.script("/v1/models",
                    FakeHttpServer::reply(200, R"({"data":[{"id":"model-a"},{"id":"model-b"}]})",
                                          {{"Content-Type", "application/json"}}));
    // Every line the program logs, at its most detailed, to show that the key the user types
    // is in none.
    const vadotest::ProgramLog log("trace");
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openDocumentInFrame(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(recordWhatTheFrameHears(driver, page->tab));
            std::u16string title;
            const std::optional<Page> options = openSettings(driver, page->tab, &title);
            ASSERT_TRUE(options);
            EXPECT_EQ(u"Options", title);
            // The settings page of the installation, not a load error.
            std::string settingsPage;
            driver.onUi([&] { settingsPage = SettingsWindow::settingsPageUri(); });
            EXPECT_TRUE(std::filesystem::exists(Poco::URI(settingsPage).getPath())) << settingsPage;
            EXPECT_EQ('"' + settingsPage + '"',
                      driver.evaluate(*options, "location.href.split('?')[0]"));

            // The user picks another service, gives its address and a key, and fetches the
            // models: the call reaches the provider on loopback, and its list the page.
            ASSERT_TRUE(clickOn(driver, *options, "input[name=provider][value=custom]"));
            ASSERT_TRUE(typeInto(driver, *options, "baseUrl", provider.url("")));
            ASSERT_TRUE(typeInto(driver, *options, "apiKey", "key-1"));
            ASSERT_TRUE(clickOn(driver, *options, "#fetchModels"));
            ASSERT_TRUE(driver.waitUntil(*options, "settingsPage.models.length > 0", 30s))
                << driver.evaluate(*options, "settingsPage.status").value_or("?");
            EXPECT_EQ("\"model-a model-b\"",
                      driver.evaluate(*options, "settingsPage.models.join(' ')"));
            ASSERT_EQ(1U, requestsTo(provider, "GET", "/v1/models"));
            EXPECT_EQ("Bearer key-1", provider.requests().back().headers["Authorization"]);

            // The second model from the list, a zoom of 150 %, and Save.
            ASSERT_TRUE(clickOn(driver, *options, "#models", true));
            ASSERT_TRUE(untilFocused(driver, *options, "models"));
            ASSERT_TRUE(driver.pressKey(*options, GDK_KEY_Down));
            ASSERT_TRUE(driver.waitUntil(
                *options, "document.getElementById('model').value === 'model-b'", 10s));
            ASSERT_TRUE(typeInto(driver, *options, "zoom", "150", true));
            ASSERT_TRUE(clickOn(driver, *options, "#save"));
            ASSERT_TRUE(untilOptionsClosed(driver, page->tab));

            // The settings are stored, and the editor page is told, without the key.
            int zoom = 0;
            driver.onUi([&] { zoom = Desktop::getUIZoomPercent(); });
            EXPECT_EQ(150, zoom);
            const Poco::JSON::Object::Ptr settings = storedViewSettings(driver);
            ASSERT_FALSE(settings.isNull());
            EXPECT_EQ(provider.url(""), settings->optValue<std::string>("aiProviderURL", ""));
            EXPECT_EQ("model-b", settings->optValue<std::string>("aiProviderModel", ""));
            EXPECT_EQ("key-1", settings->optValue<std::string>("aiProviderAPIKey", ""));
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab,
                                           "heard.includes('settingssaved: aiconfigured')"))
                << inEditorFrame(driver, page->tab, "heard").value_or("?");
            EXPECT_EQ("true", inEditorFrame(driver, page->tab,
                                            "heard.some((m) => m.startsWith('viewsetting: ') && "
                                            "m.includes('\"aiProviderAPIKeyStored\":true') && "
                                            "m.includes('model-b') && !m.includes('key-1'))"))
                << inEditorFrame(driver, page->tab, "heard").value_or("?");
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
    // The model-list call went through the log as its length only.
    EXPECT_TRUE(log.lines().contains("FETCHAIMODELS ("));
    EXPECT_FALSE(log.lines().contains("key-1"));
    // The page's scripts ran without an error of their own.
    EXPECT_FALSE(log.lines().contains("settings page: ")) << log.lines().messagesAt("ERR").size();
}

TEST_F(AccountEndToEndTest, TheSettingsPageShowsWhatIsStoredAndSaysWhenTheKeyIsMissing)
{
    integratorPage();
    documentServer(true);
    // What an earlier Save stored: the zoom, and view settings with a key of the page's own.
    const std::string viewSettings = _folder.path("data/settings/userconfig/viewsetting");
    std::filesystem::create_directories(viewSettings);
    std::ofstream(_folder.path("data/preferences.json")) << R"({"uiZoomPercent":150})";
    std::ofstream(viewSettings + "/viewsetting.json")
        << R"({"aiProviderURL":"https://ai.example.invalid/","aiProviderModel":"model-b",)"
           R"("aiProviderAPIKey":"key-1","darkTheme":true})";
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openDocumentInFrame(driver);
            ASSERT_TRUE(page);
            ASSERT_TRUE(recordWhatTheFrameHears(driver, page->tab));

            // The page shows what is stored, the key only as stored; Escape closes it unsaved.
            const std::optional<Page> options = openSettings(driver, page->tab);
            ASSERT_TRUE(options);
            EXPECT_EQ(R"(["custom","https://ai.example.invalid/","model-b","",false,"150"])",
                      driver.evaluate(*options, R"([
                          document.querySelector('input[name=provider]:checked').value,
                          document.getElementById('baseUrl').value,
                          document.getElementById('model').value,
                          document.getElementById('apiKey').value,
                          document.getElementById('keyNote').hidden,
                          document.getElementById('zoom').value])"));
            // The view shows the page at the stored zoom.
            ASSERT_TRUE(clickOn(driver, *options, "#zoom", false, 1.5));
            ASSERT_TRUE(untilFocused(driver, *options, "zoom"));
            ASSERT_TRUE(driver.pressKey(*options, GDK_KEY_Escape));
            ASSERT_TRUE(untilOptionsClosed(driver, page->tab));

            // Opened again, the user forgets the key and saves: the editor page is told that
            // the key is missing, and the page's other settings stay.
            const std::optional<Page> again = openSettings(driver, page->tab);
            ASSERT_TRUE(again);
            ASSERT_TRUE(clickOn(driver, *again, "#forgetKey", false, 1.5));
            ASSERT_TRUE(driver.waitUntil(*again, "document.getElementById('keyNote').hidden", 10s));
            ASSERT_TRUE(clickOn(driver, *again, "#save", false, 1.5));
            ASSERT_TRUE(untilOptionsClosed(driver, page->tab));
            ASSERT_TRUE(untilInEditorFrame(driver, page->tab,
                                           "heard.includes('settingssaved: aikeymissing')"))
                << inEditorFrame(driver, page->tab, "heard").value_or("?");
            EXPECT_EQ(R"(["settingssaved: aikeymissing"])",
                      inEditorFrame(driver, page->tab,
                                    "heard.filter((m) => m.startsWith('settingssaved:'))"));
            const Poco::JSON::Object::Ptr settings = storedViewSettings(driver);
            ASSERT_FALSE(settings.isNull());
            EXPECT_EQ("", settings->optValue<std::string>("aiProviderAPIKey", "?"));
            EXPECT_EQ("model-b", settings->optValue<std::string>("aiProviderModel", ""));
            EXPECT_TRUE(settings->optValue<bool>("darkTheme", false));
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

TEST_F(AccountEndToEndTest, AScriptSendingTheWindowToAnotherSiteIsStoppedBeforeItsRequest)
{
    // At its load the page sends itself elsewhere, which nobody clicked for; a link of its own
    // site comes after.
    integratorPage("<a style=\"position:absolute;left:0;top:0;width:300px;height:200px;"
                   "display:block\" href=\"/next\">next</a><script>"
                   "addEventListener('load', () => { location.href = '" +
                   _elsewhere.url("/scripted") + "'; });</script>");
    _integrator.script("/next", html("<!DOCTYPE html><title>Next</title>"));
    const int code = runProgram(
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = openAccount(driver);
            ASSERT_TRUE(page);
            // The click's navigation is decided after the script's.
            ASSERT_TRUE(driver.click(*page, 150, 100));
            ASSERT_TRUE(driver.waitUntil(*page, "document.title === 'Next'", 30s))
                << driver.evaluate(*page, "location.href").value_or("?");
            EXPECT_EQ(0U, _elsewhere.requests().size());
            closeAll(driver);
        });
    EXPECT_EQ(0, code);
}

} // namespace
