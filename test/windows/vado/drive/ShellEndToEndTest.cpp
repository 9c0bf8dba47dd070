// The desktop program end to end on the GTK display: the shell as the program runs it, with its
// real server, kit and stand-in engine, its own editor page in a WebKitGTK view, driven from a
// second thread as a user would drive it (key events of the display, the window's close) and
// checked through what the page shows.

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Uri.hpp"
#include "common/JsonUtil.hpp"
#include "common/Util.hpp"
#include "platform/ui/DialogTypes.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"
#include "test/WaitFor.hpp"
#include "test/windows/vado/drive/DrivenShellTest.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/Startup.hpp"
#include "windows/vado/WindowLayout.hpp"
#include "tools/drive/ShellDriver.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using Page = ShellDriver::Page;

/// The processes below `root` whose command name is `name`.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& name)
{
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string stem = entry.path().filename();
        if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        const pid_t pid = std::stoi(stem);
        names[pid] = line.substr(open + 1, close - open - 1);
        // After the name: the state, then the parent's id.
        parents[pid] = std::atoi(line.c_str() + close + 4);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, command] : names)
    {
        if (command != name)
            continue;
        for (pid_t up = parents[pid]; up > 1; up = parents[up])
            if (up == root)
            {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

class ShellEndToEndTest : public vadotest::DrivenShellTest
{
};

using vadotest::fileText;
using vadotest::fileUri;
using vadotest::shownPage;

/// A folder whose files cannot be written, also by root: a read-only bind mount of itself where
/// the process may mount, else (for a user other than root) its permission bits. Unmounted at
/// its end. `why` says what failed when it could not be made.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::string path) : _path(std::move(path)) {}
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    ~ReadOnlyFolder()
    {
        if (_mounted)
            ::umount2(_path.c_str(), MNT_DETACH);
        else if (_chmodded)
            ::chmod(_path.c_str(), 0755);
    }

    bool make(std::string& why)
    {
        if (::geteuid() != 0)
        {
            _chmodded = true;
            return ::chmod(_path.c_str(), 0555) == 0 || (why = std::strerror(errno), false);
        }
        // In a mount namespace of this process's own where it may make one, so that a run
        // that ends early leaves no mount behind; the mount is not shared with the host's.
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            std::cerr << "the test's mounts are not private: " << std::strerror(errno) << '\n';
        if (::mount(_path.c_str(), _path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        {
            why = std::string("bind mount: ") + std::strerror(errno);
            return false;
        }
        _mounted = true;
        if (::mount(nullptr, _path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0)
        {
            why = std::string("read-only remount: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    std::string _path;
    bool _mounted = false;
    bool _chmodded = false;
};

/// The last tile the page drew, as the frame it came in and the canvas pixels where it lies.
struct DrawnTile
{
    std::string frame;
    std::string canvasPixels; // R, G, B, A rows of width x height
    int width = 0;
    int height = 0;
};

std::optional<DrawnTile> lastDrawnTile(ShellDriver& driver, const Page& page)
{
    const std::optional<std::string> json = driver.evaluate(
        page, "(() => {"
              "  const tile = ziraPage.lastTile;"
              "  const at = /tileposx=(\\d+) tileposy=(\\d+)/.exec(tile.header);"
              "  const view = ziraPage.view();"
              "  const x = at[1] / 15 - view.left, y = at[2] / 15 - view.top;"
              "  const canvas = document.querySelector('canvas');"
              "  const width = Math.min(256, canvas.width - x), height = Math.min(256, "
              "canvas.height - y);"
              "  const data = canvas.getContext('2d').getImageData(x, y, width, height).data;"
              "  let bytes = '';"
              "  for (let i = 0; i < data.length; i += 8192)"
              "    bytes += String.fromCharCode.apply(null, data.subarray(i, i + 8192));"
              "  return {frame: tile.base64, pixels: btoa(bytes), width: width, height: height};"
              "})()");
    Poco::JSON::Object::Ptr object;
    if (!json || !JsonUtil::parseJSON(*json, object))
        return std::nullopt;
    DrawnTile tile;
    tile.frame = Util::base64Decode(object->getValue<std::string>("frame"));
    tile.canvasPixels = Util::base64Decode(object->getValue<std::string>("pixels"));
    tile.width = object->getValue<int>("width");
    tile.height = object->getValue<int>("height");
    return tile;
}

TEST_F(ShellEndToEndTest, TypingPaintsTheTileSentCtrlSSavesAndClosingTheWindowEndsWith0)
{
    const std::string path = document("typed.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            const std::string painted = driver.evaluate(*page, "ziraPage.painted").value_or("0");

            // Keys of the display, through GTK and the browser engine into the page.
            ASSERT_TRUE(driver.typeText(*page, "Zq"));
            ASSERT_TRUE(driver.waitUntil(*page,
                                         "ziraPage.modified && ziraPage.painted > " + painted +
                                             " && ziraPage.pendingTiles() === 0",
                                         30s))
                << driver.evaluate(*page, "JSON.stringify(ziraPage)").value_or("?");

            // What the canvas shows where the last tile went is that tile, decoded as the
            // server sent it.
            const std::optional<DrawnTile> drawn = lastDrawnTile(driver, *page);
            ASSERT_TRUE(drawn);
            wsdtest::FramePage decoder;
            ASSERT_TRUE(decoder.feed(drawn->frame)) << decoder.lastError();
            const TileDesc desc =
                TileDesc::parseString(drawn->frame.substr(0, drawn->frame.find('\n')));
            const ReferenceTileDecoder* tile = decoder.find(desc);
            ASSERT_TRUE(tile && tile->hasImage());
            ASSERT_GT(drawn->width, 0);
            ASSERT_GT(drawn->height, 0);
            ASSERT_EQ(drawn->canvasPixels.size(),
                      static_cast<std::size_t>(drawn->width) * drawn->height * 4);
            for (int row = 0; row < drawn->height; ++row)
            {
                const auto* sent =
                    tile->pixels().data() + static_cast<std::size_t>(row) * tile->width() * 4;
                const std::string shown =
                    drawn->canvasPixels.substr(static_cast<std::size_t>(row) * drawn->width * 4,
                                               static_cast<std::size_t>(drawn->width) * 4);
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(sent), shown.size()), shown)
                    << "row " << row << " of " << desc.debugName();
            }

            ASSERT_TRUE(driver.pressKey(*page, GDK_KEY_s, GDK_CONTROL_MASK));
            ASSERT_TRUE(driver.waitUntil(*page, "ziraPage.saves >= 1 && !ziraPage.saving", 30s));
            // Typed at the caret, which a loaded document has at its end.
            EXPECT_NE(std::string::npos, fileText(path).find("HelloZq")) << fileText(path);

            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, recordedExit().load()) << "the program asked to end with 0";
    EXPECT_NE(std::string::npos, fileText(path).find("HelloZq")) << fileText(path);
    // Nothing of the run is left beside the document or in the data folder's jails.
    EXPECT_EQ("<missing>", fileText(path + FileUtil::UploadingSuffix));
    std::vector<std::string> jails;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(_folder.path("data/jails"), ec))
        jails.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{}, jails);
    // The document types are registered with the desktop in the user's data folder; the
    // registry script, which nothing here imports, is not written there.
    EXPECT_NE(std::string::npos, fileText(_folder.path("home-data/applications/tarveldesk.desktop"))
                                     .find("MimeType=application/vnd.oasis.opendocument.text;"));
    EXPECT_EQ("<missing>", fileText(_folder.path("home-data/Tarveldesk/register-shellext.reg")));
}

TEST_F(ShellEndToEndTest, AFileThatCannotBeWrittenOpensReadOnlyAndItsTabAndWindowClose)
{
    std::filesystem::create_directory(_folder.path("medium"));
    const std::string path = document("medium/fixed.txt", "Hello\n");
    ReadOnlyFolder medium(_folder.path("medium"));
    std::string why;
    if (!medium.make(why))
        GTEST_SKIP() << "no read-only folder can be made here: " << why;
    if (::access(path.c_str(), W_OK) == 0)
        GTEST_SKIP() << "the read-only folder's file can still be written";

    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // Said once, in the page's bar.
            const std::string notices = "document.querySelectorAll('#bar .notice:not([hidden])')";
            ASSERT_TRUE(
                driver.waitUntil(*page, "ziraPage.readOnly && " + notices + ".length === 1", 30s))
                << driver.evaluate(*page, "JSON.stringify(ziraPage)").value_or("?");

            EXPECT_EQ("\"Opened read-only: its file cannot be written\"",
                      driver.evaluate(*page, notices + "[0].textContent").value_or("?"));

            // Keys and Ctrl+S: nothing is sent that the server would refuse, one error a key.
            ASSERT_TRUE(driver.evaluate(*page, "ziraPage.marks = [], true"));
            ASSERT_TRUE(driver.typeText(*page, "Zq"));
            ASSERT_TRUE(driver.pressKey(*page, GDK_KEY_s, GDK_CONTROL_MASK));
            ASSERT_TRUE(driver.waitUntil(
                *page, "ziraPage.marks.filter((m) => m[0] === 'keydown').length === 3", 30s));
            EXPECT_EQ("false", driver.evaluate(*page, "ziraPage.saving").value_or("?"));
            EXPECT_EQ("[]", driver.evaluate(*page, "ziraPage.errors").value_or("?"));
            EXPECT_EQ("1", driver.evaluate(*page, notices + ".length").value_or("?"));

            // The tab's close, as its button asks for it: the window keeps a Start page.
            ASSERT_TRUE(driver.onUi(
                [&]
                {
                    driver.platform().post(page->window, WM_CLOSE_TAB,
                                           static_cast<std::uintptr_t>(page->tab), 0);
                }));
            bool closed = false;
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    driver.onUi(
                        [&] { closed = driver.shell().windows().findTab(page->tab) == nullptr; });
                    return closed;
                },
                60s))
                << "the tab did not close";
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, recordedExit().load()) << "the program asked to end with 0";
    EXPECT_EQ("Hello\n", fileText(path));
}

/// A file in `folder` whose text holds `text`; empty for none.
std::string fileHolding(const std::string& folder, const std::string& text)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (!entry.path().filename().string().starts_with('.') &&
            fileText(entry.path()).find(text) != std::string::npos)
            return entry.path();
    return {};
}

/// The names the recovery dialog offered; filled as it shows, on the UI thread.
std::vector<std::string>& offeredForRecovery()
{
    static std::vector<std::string> offered;
    return offered;
}

/// Answers the recovery dialog as a user taking every document would ("Recover Selected"),
/// once its own loop runs, keeping the names its list shows.
gboolean recoverSelected(gpointer data)
{
    GtkWidget* dialog = GTK_WIDGET(data);
    if (!gtk_widget_get_visible(dialog))
        return G_SOURCE_REMOVE;
    GList* children =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
    for (GList* child = children; child != nullptr; child = child->next)
    {
        if (!GTK_IS_TREE_VIEW(child->data))
            continue;
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(child->data));
        GtkTreeIter row;
        for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more != FALSE;
             more = gtk_tree_model_iter_next(model, &row))
        {
            gchar* name = nullptr;
            gtk_tree_model_get(model, &row, 1, &name, -1);
            offeredForRecovery().emplace_back(name != nullptr ? name : "");
            g_free(name);
        }
    }
    g_list_free(children);
    gtk_dialog_response(GTK_DIALOG(dialog), ui::IDOK);
    return G_SOURCE_REMOVE;
}

gboolean recoveryDialogShown(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
    GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
    const gchar* title = GTK_IS_WINDOW(shown) ? gtk_window_get_title(GTK_WINDOW(shown)) : nullptr;
    if (GTK_IS_DIALOG(shown) && !GTK_IS_MESSAGE_DIALOG(shown) && title != nullptr &&
        std::strstr(title, "Document Recovery") != nullptr)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &recoverSelected, g_object_ref(shown),
                        &g_object_unref);
    return TRUE;
}

TEST_F(ShellEndToEndTest, AnEditKilledWithTheProgramIsOfferedAgainAndTakingItOpensTheEdit)
{
    const std::string path = document("crashed.txt", "Hello\n");
    const std::string backup = _folder.path("data/user/backup");
    const std::string list = _folder.path("data/user/registrymodifications.xcu");
    /// Runs `user` on a program of its own, which `user` kills as a crash ends a program
    /// (nothing of it cleans up) once it got where it should; false when it never got there.
    /// The program is a fork of this process, which has run no shell before (each case runs
    /// in a process of its own).
    const auto crashingRun = [&](const std::vector<std::string>& arguments,
                                 const std::function<bool(ShellDriver&)>& user)
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            runShellOn(arguments,
                       [&](ShellDriver& driver)
                       {
                           if (user(driver))
                               ::kill(::getpid(), SIGKILL);
                           else
                               // The program ends so, without its crash.
                               ADD_FAILURE() << "the run did not get where it was to crash";
                       });
            ::_exit(1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    };

    // Typed, then killed once the engine's emergency copy is in the recovery list.
    ASSERT_TRUE(
        crashingRun({path},
                    [&](ShellDriver& driver)
                    {
                        const std::optional<Page> page = shownPage(driver, path);
                        return page && driver.typeText(*page, "Zq") &&
                               driver.waitUntil(*page, "ziraPage.modified", 30s) &&
                               testsupport::waitFor(
                                   [&]
                                   {
                                       const std::string copy = fileHolding(backup, "HelloZq");
                                       return !copy.empty() &&
                                              fileText(list).find(Poco::Path(copy).getFileName()) !=
                                                  std::string::npos;
                                   },
                                   60s);
                    }))
        << "the emergency copy never came";
    ASSERT_EQ("Hello\n", fileText(path)) << "the edit was not saved";

    // The next start reopens it unasked, and is killed while it is open: the reopening did
    // not finish.
    ASSERT_TRUE(crashingRun({},
                            [&](ShellDriver& driver)
                            {
                                return shownPage(driver, path) &&
                                       std::filesystem::exists(
                                           _folder.path("data/.recovery-reopening"));
                            }))
        << "the recovered document was not reopened at the next start";

    // So the start after asks: the dialog offers the document, and taking it opens it with
    // the edit, which a save puts into the file; the copy then goes.
    // The widget class holds the signal: it is made here, before the display is opened.
    gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
    const guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
    ASSERT_NE(0U, show);
    const gulong hook = g_signal_add_emission_hook(show, 0, &recoveryDialogShown, nullptr, nullptr);
    const int code = runShellOn(
        {},
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page) << "the recovered document was not opened";
            ASSERT_TRUE(driver.pressKey(*page, GDK_KEY_s, GDK_CONTROL_MASK));
            ASSERT_TRUE(driver.waitUntil(*page, "ziraPage.saves >= 1 && !ziraPage.saving", 30s));
            EXPECT_NE(std::string::npos, fileText(path).find("HelloZq")) << fileText(path);
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    g_signal_remove_emission_hook(show, hook);
    g_type_class_unref(widgetClass);
    EXPECT_EQ(0, code);
    EXPECT_EQ(std::vector<std::string>{"crashed.txt"}, offeredForRecovery());
    EXPECT_NE(std::string::npos, fileText(path).find("HelloZq")) << fileText(path);
    EXPECT_EQ("", fileHolding(backup, "HelloZq")) << "the emergency copy is released";
}

/// The Start page once its view is ready; none when it did not come within `timeout`.
std::optional<Page> startPage(ShellDriver& driver, std::chrono::milliseconds timeout)
{
    std::optional<Page> found;
    testsupport::waitFor(
        [&]
        {
            driver.onUi(
                [&]
                {
                    for (const auto& [id, tab] : driver.shell().windows().tabs())
                        if (tab.mode == TabMode::StartPage && tab.webView != ui::ViewId::None &&
                            tab.viewReady)
                            found = Page{id, tab.webView, tab.window.load()};
                });
            return found.has_value();
        },
        timeout);
    return found;
}

/// The names of the open tabs, and whether a Start page is among them.
std::pair<std::set<std::string>, bool> openTabs(ShellDriver& driver)
{
    std::pair<std::set<std::string>, bool> open{{}, false};
    driver.onUi(
        [&]
        {
            for (const auto& [id, tab] : driver.shell().windows().tabs())
            {
                if (tab.mode == TabMode::StartPage)
                    open.second = true;
                else
                    open.first.insert(tab.name);
            }
        });
    return open;
}

TEST_F(ShellEndToEndTest, NewTextDocumentTwiceGivesTwoNumberedTabsAndTheProgramRunsOn)
{
    // The new documents go to a documents folder of the test's own.
    const std::string documents = _folder.path("documents");
    std::filesystem::create_directories(documents);
    const char* saved = std::getenv("VADO_TEST_DOCUMENTS_DIR");
    const std::optional<std::string> before =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("VADO_TEST_DOCUMENTS_DIR", documents.c_str(), 1);
    const std::string first = documents + "/TextDocument.odt";
    const std::string second = documents + "/TextDocument (1).odt";
    const int code = runShellOn(
        {},
        [&](ShellDriver& driver)
        {
            const std::optional<Page> start = startPage(driver, 60s);
            ASSERT_TRUE(start) << "no Start page";
            ASSERT_TRUE(
                driver.waitUntil(*start, "document.querySelectorAll('button').length > 1", 30s));
            // "New text document" on the Start page; again on the Start page that the strip's
            // new-tab button opens beside the first document.
            const auto newTextDocument = [&](const Page& on)
            {
                // Once the script has answered: the click makes the Start page give way.
                return driver
                           .evaluate(on, "setTimeout(() => [...document.querySelectorAll("
                                         "'button')].find((b) => b.textContent === "
                                         "'New text document').click(), 0), true")
                           .value_or("?") == "true";
            };
            ASSERT_TRUE(newTextDocument(*start));
            const std::optional<Page> page = shownPage(driver, first);
            ASSERT_TRUE(page);
            ASSERT_TRUE(testsupport::waitFor([&] { return !openTabs(driver).second; }))
                << "the Start page made way";
            ASSERT_TRUE(driver.onUi([&] { driver.shell().windows().showStartTab(page->window); }));
            const std::optional<Page> again = startPage(driver, 60s);
            ASSERT_TRUE(again);
            ASSERT_TRUE(
                driver.waitUntil(*again, "document.querySelectorAll('button').length > 1", 30s));
            ASSERT_TRUE(newTextDocument(*again));
            ASSERT_TRUE(shownPage(driver, second));
            ASSERT_TRUE(testsupport::waitFor([&] { return !openTabs(driver).second; }))
                << "the Start page made way";
            EXPECT_EQ((std::set<std::string>{"TextDocument.odt", "TextDocument (1).odt"}),
                      openTabs(driver).first);
            // Still running: the page answers.
            EXPECT_EQ("true", driver.evaluate(*page, "ziraPage.loaded").value_or("?"));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    if (before)
        ::setenv("VADO_TEST_DOCUMENTS_DIR", before->c_str(), 1);
    else
        ::unsetenv("VADO_TEST_DOCUMENTS_DIR");
    EXPECT_EQ(0, code);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(ShellEndToEndTest, RecentFilesAndTheNameBarShowDecodedNamesAndLocalTimes)
{
    // A recent document with a name that its address percent-encodes, added at 10:00 UTC on
    // 1 May 2024 (100-ns ticks since 1970).
    const std::string path = document("R\u00e9sum\u00e9 1.txt", "Hello\n");
    std::filesystem::create_directories(_folder.path("data"));
    std::ofstream(_folder.path("data/recentFiles.txt")) << fileUri(path) << "\n"
                                                        << 1714557600000LL * 10000 << "\n";
    const std::string folder = path.substr(0, path.rfind('/'));
    const int code = runShellOn(
        {},
        [&](ShellDriver& driver)
        {
            const std::optional<Page> start = startPage(driver, 60s);
            ASSERT_TRUE(start) << "no Start page";
            ASSERT_TRUE(driver.waitUntil(
                *start, "document.querySelectorAll('#recent li div').length >= 2", 30s));
            EXPECT_EQ("[\"R\u00e9sum\u00e9 1.txt\",\"" + folder + "  \",true]",
                      driver
                          .evaluate(*start,
                                    "(() => { const item = document.querySelector('#recent "
                                    "li').children;"
                                    "  const where = item[1].textContent;"
                                    "  const local = new Date(1714557600000).toLocaleString();"
                                    "  return [item[0].textContent, "
                                    "where.substring(0, where.length - local.length), "
                                    "where.endsWith(local)]; })()")
                          .value_or("?"));
            // Opened from the list, its page's name bar shows the name as well.
            // After the answer: the click makes the Start page give way.
            ASSERT_TRUE(driver.evaluate(
                *start, "setTimeout(() => document.querySelector('#recent li').click(), 0), 1"));
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            EXPECT_EQ("\"R\u00e9sum\u00e9 1.txt\"",
                      driver.evaluate(*page, "document.querySelector('#bar .name').textContent")
                          .value_or("?"));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

TEST_F(ShellEndToEndTest, TheTabStripViewLiesAtItsBandShownAndDrawnInTheWindowsPicture)
{
    const std::string path = document("strip.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            ui::ViewId strip = ui::ViewId::None;
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    driver.onUi(
                        [&]
                        {
                            const WindowState* state =
                                driver.shell().windows().findWindow(page->window);
                            strip = state && state->stripReady && state->stripShown
                                        ? state->stripView
                                        : ui::ViewId::None;
                        });
                    return strip != ui::ViewId::None;
                },
                60s))
                << "the window's strip never showed";
            const Page stripPage{page->tab, strip, page->window};
            ASSERT_TRUE(
                driver.waitUntil(stripPage, "document.querySelectorAll('.tab').length > 0", 30s))
                << driver.evaluate(stripPage, "document.body.innerHTML").value_or("?");

            // Where the shell asks for the band, the view's widget lies, shown and drawn.
            ui::Rect band;
            GtkAllocation allocation{};
            bool shown = false;
            ASSERT_TRUE(driver.onUi(
                [&]
                {
                    ui::GtkPlatform& platform = driver.platform();
                    const WindowState* state = driver.shell().windows().findWindow(page->window);
                    WebKitWebView* view = platform.gtkWebView().webKitViewOf(strip);
                    if (!state || !view)
                        return;
                    band = stripRect(platform, *state);
                    auto* widget = reinterpret_cast<GtkWidget*>(view);
                    gtk_widget_get_allocation(widget, &allocation);
                    // Where it lies in the window (whose client area the toplevel is).
                    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0,
                                                     &allocation.x, &allocation.y);
                    shown = gtk_widget_get_mapped(widget) != FALSE &&
                            gtk_widget_get_child_visible(widget) != FALSE;
                }));
            ASSERT_GT(band.width(), 0);
            ASSERT_GT(band.height(), 0);
            // Flush with the top: the window manager's frame lies outside the window.
            EXPECT_EQ(0, band.top);
            EXPECT_TRUE(shown);
            EXPECT_EQ(band.left, allocation.x);
            EXPECT_EQ(band.top, allocation.y);
            EXPECT_EQ(band.width(), allocation.width);
            EXPECT_EQ(band.height(), allocation.height);

            // The window's picture shows the strip's tab: the band is not of one colour.
            driver.evaluate(stripPage, "window.framesShown = false; requestAnimationFrame(() => "
                                       "requestAnimationFrame(() => { window.framesShown = true; "
                                       "}))");
            ASSERT_TRUE(driver.waitUntil(stripPage, "window.framesShown", 10s));
            const std::string picture = _folder.path("window.png");
            ASSERT_TRUE(driver.screenshot(*page, picture));
            cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
            ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(image));
            const int stride = cairo_image_surface_get_stride(image);
            const unsigned char* pixels = cairo_image_surface_get_data(image);
            std::set<std::uint32_t> colours;
            for (int y = band.top; y < band.bottom && y < cairo_image_surface_get_height(image);
                 ++y)
                for (int x = band.left; x < band.right && x < cairo_image_surface_get_width(image);
                     ++x)
                {
                    std::uint32_t pixel = 0;
                    std::memcpy(&pixel, pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4,
                                4);
                    colours.insert(pixel);
                }
            cairo_surface_destroy(image);
            EXPECT_GT(colours.size(), 2U) << "the band of the picture is blank";
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

/// The tab strip's page of the window that shows `page`, once the strip is ready.
std::optional<Page> stripOf(ShellDriver& driver, const Page& page)
{
    ui::ViewId strip = ui::ViewId::None;
    const bool ready = testsupport::waitFor(
        [&]
        {
            driver.onUi(
                [&]
                {
                    const WindowState* state = driver.shell().windows().findWindow(page.window);
                    strip = state && state->stripReady ? state->stripView : ui::ViewId::None;
                });
            return strip != ui::ViewId::None;
        },
        60s);
    return ready ? std::optional<Page>(Page{page.tab, strip, page.window}) : std::nullopt;
}

TEST_F(ShellEndToEndTest, OnADarkDesktopTheStripAndThePageComeUpDark)
{
    // The desktop's dark choice as GTK takes it from its environment.
    const char* saved = std::getenv("GTK_THEME");
    const std::optional<std::string> before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("GTK_THEME", "Adwaita:dark", 1);
    const std::string path = document("dark.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            const std::optional<Page> strip = stripOf(driver, *page);
            ASSERT_TRUE(strip) << "the window's strip never came";
            const Page stripPage = *strip;
            for (const Page& shown : {*page, stripPage})
                EXPECT_EQ("true", driver.evaluate(shown, "document.documentElement.classList."
                                                         "contains('dark')"))
                    << driver.evaluate(shown, "location.href").value_or("?");
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    if (before)
        ::setenv("GTK_THEME", before->c_str(), 1);
    else
        ::unsetenv("GTK_THEME");
    EXPECT_EQ(0, code);
}

/// A window of another program, made on the UI thread, whose box offers a file as
/// "text/uri-list" to a drag with the first button.
struct FileDragSource
{
    explicit FileDragSource(std::string uri) : uris(std::move(uri) + "\r\n")
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* box = gtk_event_box_new();
        gtk_widget_set_size_request(box, 100, 100);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_move(GTK_WINDOW(window), 1800, 950);
        static const GtkTargetEntry UriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, UriList, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                        guint, FileDragSource* self)
                                    {
                                        gtk_selection_data_set(
                                            data, gtk_selection_data_get_target(data), 8,
                                            reinterpret_cast<const guchar*>(self->uris.data()),
                                            static_cast<gint>(self->uris.size()));
                                    }),
                         this);
        g_signal_connect(box, "drag-begin",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* begun, FileDragSource* self)
                                    { self->context = begun; }),
                         this);
        g_signal_connect(box, "drag-end",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, FileDragSource* self)
                                    { self->ended = true; }),
                         this);
        gtk_widget_show_all(window);
    }
    ~FileDragSource() { gtk_widget_destroy(window); }
    FileDragSource(const FileDragSource&) = delete;
    FileDragSource& operator=(const FileDragSource&) = delete;

    std::string uris;
    GtkWidget* window = nullptr;
    /// The drag, once begun, and whether it ended (its data given).
    GdkDragContext* context = nullptr;
    bool ended = false;
};

/// The display's pointer moved, or its first button pressed or released, as the user would,
/// from the driving thread (at the end: X's names would clash with ours).
void fakePointer(int x, int y);
void fakeButton(bool down);

TEST_F(ShellEndToEndTest, FilesDraggedOntoThePageAreInsertedOrOpenedAndBothPagesStay)
{
    const std::string path = document("first.txt", "First\n");
    const std::string picture = document("picture.png", "not decoded by the shell");
    const std::string dropped = document("dropped.txt", "Dropped\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            const std::optional<Page> strip = stripOf(driver, *page);
            ASSERT_TRUE(strip) << "the window's strip never came";
            const Page stripPage = *strip;
            ASSERT_TRUE(
                driver.waitUntil(stripPage, "document.querySelectorAll('.tab').length === 1", 30s));
            // What the shell posts to the page of an inserted file.
            driver.evaluate(*page, "window.inserted = [];"
                                   "window.chrome.webview.addEventListener('message', (event) => {"
                                   "  const data = typeof event.data === 'string' ? "
                                   "    (() => { try { return JSON.parse(event.data); } "
                                   "             catch (e) { return {}; } })() : event.data;"
                                   "  if (data && data.command === 'insertdroppedfile')"
                                   "    window.inserted.push(data.name + ' ' + data.mimetype); })");
            // The middle of the page, on the screen.
            ui::Point target;
            ASSERT_TRUE(driver.onUi(
                [&]
                {
                    ui::GtkPlatform& platform = driver.platform();
                    const WindowState* state = driver.shell().windows().findWindow(page->window);
                    const ui::Rect content = state ? contentRect(platform, *state) : ui::Rect{};
                    target = platform
                                 .clientToScreen(page->window,
                                                 ui::Point{(content.left + content.right) / 2,
                                                           (content.top + content.bottom) / 2})
                                 .value_or(ui::Point{});
                }));
            // A file dragged there from a window of another program, with the first button.
            const auto dragOntoPage = [&](const std::string& file)
            {
                std::unique_ptr<FileDragSource> source;
                // Its widgets are the UI thread's, whichever way the steps end.
                const std::shared_ptr<void> dropSource(nullptr, [&](void*)
                                                       { driver.onUi([&] { source.reset(); }); });
                driver.onUi([&] { source = std::make_unique<FileDragSource>(fileUri(file)); });
                const auto sourceState = [&](const std::function<bool(FileDragSource&)>& holds)
                {
                    return testsupport::waitFor(
                        [&]
                        {
                            bool held = false;
                            driver.onUi([&] { held = source && holds(*source); });
                            return held;
                        },
                        20s);
                };
                if (!sourceState([](FileDragSource& s)
                                 { return gtk_widget_get_mapped(s.window) != FALSE; }))
                    return false;
                int x = 0;
                int y = 0;
                driver.onUi(
                    [&] { gdk_window_get_origin(gtk_widget_get_window(source->window), &x, &y); });
                fakePointer(x + 50, y + 50);
                fakeButton(true);
                for (int step = 1; step <= 4; ++step)
                    fakePointer(x + 50 - 10 * step, y + 50 - 10 * step);
                if (!sourceState([](FileDragSource& s) { return s.context != nullptr; }))
                    return false;
                for (int step = 0; step < 3; ++step)
                    fakePointer(target.x + step, target.y + step);
                const bool taken = sourceState(
                    [](FileDragSource& s)
                    { return gdk_drag_context_get_selected_action(s.context) == GDK_ACTION_COPY; });
                fakeButton(false);
                return taken && sourceState([](FileDragSource& s) { return s.ended; });
            };

            // A picture goes into the page; no tab opens.
            ASSERT_TRUE(dragOntoPage(picture));
            EXPECT_TRUE(driver.waitUntil(*page, "window.inserted.length === 1", 30s));
            EXPECT_EQ("\"picture.png image/png\"", driver.evaluate(*page, "window.inserted[0]"));
            // Another file opens in a tab of its own.
            ASSERT_TRUE(dragOntoPage(dropped));
            const std::optional<Page> opened = shownPage(driver, dropped);
            ASSERT_TRUE(opened);
            EXPECT_TRUE(
                driver.waitUntil(stripPage, "document.querySelectorAll('.tab').length === 2", 30s));
            // The first page still shows its document; the strip its tabs.
            EXPECT_EQ("true", driver.evaluate(*page, "location.href.startsWith('file:') && "
                                                     "!location.href.includes('dropped') && "
                                                     "window.inserted.length === 1"));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

TEST_F(ShellEndToEndTest, AMissingFileShowsTheServersErrorInThePage)
{
    const std::string path = _folder.path("missing.txt");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = driver.waitForDocumentPage(fileUri(path), 60s);
            ASSERT_TRUE(page);
            ASSERT_TRUE(
                driver.waitUntil(*page, "window.ziraPage && ziraPage.errors.length > 0", 60s));
            const std::optional<std::string> error = driver.evaluate(*page, "ziraPage.errors[0]");
            ASSERT_TRUE(error);
            EXPECT_NE(std::string::npos, error->find("error: cmd=")) << *error;
            // Shown to the user as a sentence, without the protocol's words.
            const std::optional<std::string> shown = driver.evaluate(
                *page, "getComputedStyle(document.getElementById('errors')).display !== 'none' "
                       "&& document.getElementById('errors').textContent");
            ASSERT_TRUE(shown);
            EXPECT_NE(std::string::npos, shown->find("could not be opened")) << *shown;
            EXPECT_EQ(std::string::npos, shown->find("cmd=")) << *shown;
            EXPECT_EQ(std::string::npos, shown->find("kind=")) << *shown;
            EXPECT_FALSE(driver.evaluate(*page, "ziraPage.loaded").value_or("?") == "true");
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

TEST_F(ShellEndToEndTest, AKilledWebProcessReloadsThePageAndTheDocumentComesBack)
{
    const std::string path = document("reloaded.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            ASSERT_TRUE(driver.evaluate(*page, "window.beforeTheCrash = true"));
            const std::vector<pid_t> webProcesses = descendantsNamed(::getpid(), "WebKitWebProces");
            ASSERT_FALSE(webProcesses.empty()) << "no web process of ours was found";
            for (const pid_t pid : webProcesses)
                ::kill(pid, SIGKILL);

            // A new page, in the same tab, shows the document that stayed loaded.
            ASSERT_TRUE(driver.waitUntil(*page,
                                         "!window.beforeTheCrash && window.ziraPage && "
                                         "ziraPage.loaded && ziraPage.painted > 0",
                                         60s));
            const std::optional<Page> again = driver.waitForDocumentPage(fileUri(path), 10s);
            ASSERT_TRUE(again);
            EXPECT_EQ(page->tab, again->tab);
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

/// Registers a media file of ten bytes ("0123456789") under `tag` with the broker of the tab's
/// document, as the server registers the media a document embeds; that broker, or none. On the
/// UI thread.
std::shared_ptr<DocumentBroker> addTenByteMedia(ShellDriver& driver, int tabId,
                                                const std::string& tag)
{
    const DocumentTab* tab = driver.shell().windows().findTab(tabId);
    const std::shared_ptr<DocumentBroker> broker =
        tab ? findDocBrokerByAppDocId(static_cast<unsigned>(tab->appDocId)) : nullptr;
    if (!broker)
        return nullptr;
    const std::string docs = DesktopPaths::getJailDocsDir(broker->getJailId());
    std::filesystem::create_directories(docs + "media");
    std::ofstream(docs + "media/" + tag + ".mp4", std::ios::binary) << "0123456789";
    broker->getMedia().addEmbeddedMedia(tag, R"({"id":")" + tag + R"(","url":"file://)" + docs +
                                                 "media/" + tag + R"(.mp4"})");
    return broker;
}

TEST_F(ShellEndToEndTest, ARangeFetchFromThePageGetsThePartOfTheMediaFile)
{
    const std::string path = document("media.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // A media file of the document's own folder, registered with its broker as the
            // server registers the media a document embeds.
            bool registered = false;
            ASSERT_TRUE(driver.onUi(
                [&]
                {
                    const std::shared_ptr<DocumentBroker> broker =
                        addTenByteMedia(driver, page->tab, "clip");
                    if (!broker)
                        return;
                    registered = true;
                }));
            ASSERT_TRUE(registered);

            const std::string address =
                "zira://media/zira/media?WOPISrc=" + Uri::encode(fileUri(path)) + "&Tag=clip";
            // The page sees the status and the bytes (a file page is another origin, to which
            // the range's own header is not shown).
            ASSERT_TRUE(driver.evaluate(
                *page, "window.fetched = null; fetch('" + address +
                           "', {headers: {Range: 'bytes=2-5'}}).then(async (reply) => "
                           "{ window.fetched = {status: reply.status, body: await reply.text()}; "
                           "}, (e) => { window.fetched = {error: String(e)}; }); true"));
            ASSERT_TRUE(driver.waitUntil(*page, "window.fetched", 30s));
            EXPECT_EQ("206", driver.evaluate(*page, "window.fetched.status").value_or("?"))
                << driver.evaluate(*page, "window.fetched.error").value_or("?");
            EXPECT_EQ(R"("2345")", driver.evaluate(*page, "window.fetched.body").value_or("?"));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

// WebKitGTK's media player plays nothing from a custom scheme (it makes no pipeline for one,
// whatever GStreamer's plugins), so the page reads the media as the player would: in byte
// ranges.
TEST_F(ShellEndToEndTest, TheMediaAddressTheSessionWritesServesTheFileInByteRanges)
{
    const std::string path = document("sound.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // A media file of the document's own folder, registered with its broker as the server
            // registers the media a document embeds; its address as the view's session writes
            // it for the page.
            struct Address
            {
                std::mutex mutex;
                std::string media;
            };
            const auto address = std::make_shared<Address>();
            bool registered = false;
            ASSERT_TRUE(driver.onUi(
                [&]
                {
                    const std::shared_ptr<DocumentBroker> broker =
                        addTenByteMedia(driver, page->tab, "sound");
                    if (!broker)
                        return;
                    registered = broker->addCallback(
                        [broker, address]
                        {
                            const std::shared_ptr<ClientSession> session =
                                broker->getSessions().getWriteableSession();
                            const std::lock_guard<std::mutex> lock(address->mutex);
                            if (session)
                                address->media =
                                    session->getKeys().createMediaURI("media", "sound");
                        });
                }));
            ASSERT_TRUE(registered);
            std::string media;
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    const std::lock_guard<std::mutex> lock(address->mutex);
                    media = address->media;
                    return !media.empty();
                },
                30s));
            ASSERT_TRUE(media.starts_with("zira://")) << media;

            // The page reads it from the start, from the middle to the end and whole.
            const auto fetched = [&](const std::string& range)
            {
                const std::string headers =
                    range.empty() ? "{}" : "{headers: {Range: '" + range + "'}}";
                driver.evaluate(*page, "window.fetched = null; fetch(\"" +
                                           JsonUtil::escapeJSONString(media) + "\", " + headers +
                                           ").then(async (reply) => { window.fetched = "
                                           "reply.status + ' ' + await reply.text(); }, (e) => "
                                           "{ window.fetched = String(e); }); true");
                return driver.waitUntil(*page, "window.fetched !== null", 30s)
                           ? driver.evaluate(*page, "window.fetched").value_or("?")
                           : std::string("no answer");
            };
            EXPECT_EQ(R"("206 0123")", fetched("bytes=0-3"));
            EXPECT_EQ(R"("206 789")", fetched("bytes=7-"));
            EXPECT_EQ(R"("200 0123456789")", fetched(""));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

} // namespace

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{

/// The driving thread's own connection to the display.
Display* drivingDisplay()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

void fakePointer(int x, int y)
{
    XTestFakeMotionEvent(drivingDisplay(), -1, x, y, CurrentTime);
    XSync(drivingDisplay(), False);
}

void fakeButton(bool down)
{
    XTestFakeButtonEvent(drivingDisplay(), 1, down ? True : False, CurrentTime);
    XSync(drivingDisplay(), False);
}

} // namespace
