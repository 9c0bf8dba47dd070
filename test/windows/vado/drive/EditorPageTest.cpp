// The editor page of the desktop program as a user meets it on the GTK display: selection with
// the mouse and the keys, the clipboard shared with other programs, undo, Save As through its
// dialog and a long document, each driven with the display's key and pointer events and checked
// in the saved file, on the clipboard or in the window's picture.

#include "platform/ui/gtk/GtkPlatform.hpp"
#include "test/WaitFor.hpp"
#include "test/windows/vado/drive/DrivenShellTest.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/Startup.hpp"

#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using Page = ShellDriver::Page;
using vadotest::fileText;
using vadotest::shownPage;

// Each test writes a document, runs the shell on it and hands runShell a lambda that acts as the
// user on a second thread. The lambda waits for shownPage, sends keys and clicks, reads the result
// back from the file, the clipboard or a picture, and closes the window, since runShell returns
// only once the shell has ended. A failed ASSERT leaves just the lambda or helper it stands in;
// the fixture then sees the recorded failure and reports it to the driver.
class EditorPageTest : public vadotest::DrivenShellTest
{
};

/// A point of the page's view, in its pixels.
struct Point
{
    double x = 0;
    double y = 0;
};

/// Where the caret stands in the view (the middle of its height), once it has stood still for
/// a while: the keys that moved it have all been answered.
std::optional<Point> settledCaret(ShellDriver& driver, const Page& page)
{
    // The page keeps the caret relative to the sheet element, so the sheet's own position is added
    // to get view coordinates, the ones that clicks and drags take. With the sheet at top -300 and
    // a caret at y 400 of height 20, the result is 110.
    const std::string where = "(() => { const c = ziraPage.caret; if (!c) return null;"
                              " const box = document.getElementById('sheet')"
                              ".getBoundingClientRect();"
                              " return [box.left + c.x, box.top + c.y + c.height / 2]; })()";
    std::string last;
    // Counts repeats, not readings: four equal readings give 0, 1, 2, 3, so a caret counts as
    // settled after about 300 ms without change. A single differing reading starts the count
    // again.
    int same = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::string now = driver.evaluate(page, "JSON.stringify(" + where + ")").value_or("");
        same = now == last && now != "null" && !now.empty() ? same + 1 : 0;
        last = now;
        if (same >= 3)
        {
            Point point;
            // The pattern begins with a quote because the evaluated string arrives in JSON
            // quoting: "[12.5,40]" with its quotes gives x 12.5 and y 40. Text of another form
            // gives no point.
            if (std::sscanf(now.c_str(), "\"[%lf,%lf]\"", &point.x, &point.y) == 2)
                return point;
            return std::nullopt;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Sends the key `times` times and stops at the first one that could not be sent. True means that
// the keys were sent, not that the page has acted on them; settledCaret or a wait on the page's
// state tells that.
bool press(ShellDriver& driver, const Page& page, unsigned keyval, unsigned modifiers = 0,
           int times = 1)
{
    for (int i = 0; i < times; ++i)
        if (!driver.pressKey(page, keyval, modifiers))
            return false;
    return true;
}

/// Saves with Ctrl+S and waits for the save's end; the file's text.
std::string saved(ShellDriver& driver, const Page& page, const std::string& path)
{
    // The counter is read before the key goes out. Read afterwards, it could already include this
    // save, and the wait below would run into its timeout. With "2" read here, the wait asks for a
    // count above 2 and no save under way.
    const std::string before = driver.evaluate(page, "ziraPage.saves").value_or("0");
    EXPECT_TRUE(driver.pressKey(page, GDK_KEY_s, GDK_CONTROL_MASK));
    EXPECT_TRUE(driver.waitUntil(page, "ziraPage.saves > " + before + " && !ziraPage.saving", 30s))
        << driver.evaluate(page, "JSON.stringify(ziraPage.errors)").value_or("?");
    // Reached even when the wait failed, as the checks above are EXPECTs. The caller then compares
    // whatever the file holds, or "<missing>" when it cannot be read.
    return fileText(path);
}

/// What a command prints, or none when it failed.
std::optional<std::string> output(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    // Reads until the command closes its end, so that longer output neither gets cut at the
    // buffer's size nor leaves the command blocked on a full pipe when pclose waits for it.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), got);
    // pclose gives the command's wait status, which is 0 only for a normal exit with code 0. A
    // command that printed something and then failed gives none, while a successful one that
    // printed nothing gives an empty string.
    return ::pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

bool haveXclip()
{
    return std::system("command -v xclip >/dev/null 2>&1") == 0;
}

/// Where the page's view lies in its window's picture.
ui::Rect viewInWindow(ShellDriver& driver, const Page& page)
{
    ui::Rect rect;
    // GTK widgets belong to the UI thread, and this runs on the user's thread. The lambda fills
    // `rect` by reference, so the return below relies on onUi coming back only after the lambda
    // has run.
    driver.onUi(
        [&]
        {
            WebKitWebView* view = driver.platform().gtkWebView().webKitViewOf(page.view);
            if (!view)
                return;
            auto* widget = reinterpret_cast<GtkWidget*>(view);
            int x = 0;
            int y = 0;
            // Maps the view's corner (0, 0) into the toplevel's coordinates. A view 40 pixels
            // below the window's top and 600 high gets top 40 and bottom 640; right and bottom are
            // exclusive, as darkPixels reads them.
            gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
            rect = {x, y, x + gtk_widget_get_allocated_width(widget),
                    y + gtk_widget_get_allocated_height(widget)};
        });
    return rect;
}

/// The dark pixels (text) in `area` of a PNG picture; -1 when it cannot be read.
int darkPixels(const std::string& picture, const ui::Rect& area)
{
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
    {
        // On failure cairo returns a surface in an error state, not null, so it is released here
        // as well.
        cairo_surface_destroy(image);
        return -1;
    }
    // Rows may be padded, so a row's start is found by the stride and not by width times four.
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* pixels = cairo_image_surface_get_data(image);
    int dark = 0;
    // The area is clipped to the picture on all sides, so a strip that reaches over an edge counts
    // just the part inside.
    for (int y = std::max(0, area.top);
         y < area.bottom && y < cairo_image_surface_get_height(image); ++y)
        for (int x = std::max(0, area.left);
             x < area.right && x < cairo_image_surface_get_width(image); ++x)
        {
            const unsigned char* pixel = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
            // Dark means that the three colour bytes average below 100: 90, 90, 90 sums to 270 and
            // counts, 100, 100, 100 sums to 300 and does not. The fourth byte is left out.
            if (pixel[0] + pixel[1] + pixel[2] < 3 * 100)
                ++dark;
        }
    cairo_surface_destroy(image);
    return dark;
}

/// The window's picture shows text in the line of the caret.
void expectTextAtTheCaret(ShellDriver& driver, const Page& page, const std::string& picture)
{
    // Taken before the picture, so that the keys sent earlier have had their effect by the time
    // the window is captured.
    const std::optional<Point> caret = settledCaret(driver, page);
    ASSERT_TRUE(caret);
    // Two frames, so that what the page drew is on screen.
    driver.evaluate(page, "window.framesShown = false; requestAnimationFrame(() => "
                          "requestAnimationFrame(() => { window.framesShown = true; }))");
    // The flag is set to false before the frames are requested; otherwise the true left by an
    // earlier picture in the same test would end this wait at once.
    ASSERT_TRUE(driver.waitUntil(page, "window.framesShown", 10s));
    ASSERT_TRUE(driver.screenshot(page, picture));
    // The caret is known relative to the view, but the picture shows the whole window, so the
    // view's offset has to be added.
    const ui::Rect view = viewInWindow(driver, page);
    const int x = view.left + static_cast<int>(caret->x);
    const int y = view.top + static_cast<int>(caret->y);
    // Left and right of the caret, the caret's own line aside.
    const int dark = darkPixels(picture, {std::max(view.left, x - 200), y - 6, x - 3, y + 6}) +
                     darkPixels(picture, {x + 3, y - 6, std::min(view.right, x + 200), y + 6});
    // For a caret at x 300 in a wide view the strips cover 100 to 296 and 303 to 499, twelve rows
    // high, which keeps the caret's own stroke from passing as text. An unreadable picture gives
    // -1 for each strip, -2 in all, and fails here too.
    EXPECT_GT(dark, 20) << "no text beside the caret at " << x << "," << y << " in " << picture;
}

/// Clicks the page's menu entry of `command` once the menu shows; false when it did not show
/// or did not close.
bool clickMenu(ShellDriver& driver, const Page& page, const std::string& command)
{
    const std::string shown = "getComputedStyle(document.getElementById('menu')).display";
    if (!driver.waitUntil(page, shown + " !== 'none'", 10s))
        return false;
    // Measured only once the menu shows, because an element that is not displayed has an empty
    // rectangle. `command` goes unquoted into the selector, so it has to be a plain word such as
    // copy.
    const std::string at =
        driver
            .evaluate(page, "JSON.stringify((() => { const r = document.querySelector('#menu "
                            "button[data-command=" +
                                command +
                                "]').getBoundingClientRect(); return [r.left + r.width / 2, "
                                "r.top + r.height / 2]; })())")
            .value_or("");
    Point point;
    // The order matters: without two parsed numbers nothing is clicked, and the wait for the menu
    // to close starts only after the click.
    return std::sscanf(at.c_str(), "\"[%lf,%lf]\"", &point.x, &point.y) == 2 &&
           driver.click(page, point.x, point.y) &&
           driver.waitUntil(page, shown + " === 'none'", 10s);
}

TEST_F(EditorPageTest, AWordSelectedByDoubleClickAndByDragIsCopiedAndPastedTwice)
{
    const std::string path = document("words.txt", "alpha beta gamma\n");
    const int code =
        runShell(path,
                 [&](ShellDriver& driver)
                 {
                     const std::optional<Page> page = shownPage(driver, path);
                     ASSERT_TRUE(page);
                     // Inside "beta", double-clicked: the word is selected, copied and pasted twice
                     // at the end.
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_Home, GDK_CONTROL_MASK));
                     // "alpha " takes six steps, so eight put the caret between "be" and "ta",
                     // well inside the word to be double-clicked.
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_Right, 0, 8));
                     const std::optional<Point> inBeta = settledCaret(driver, *page);
                     ASSERT_TRUE(inBeta);
                     ASSERT_TRUE(driver.click(*page, inBeta->x, inBeta->y, 2));
                     ASSERT_TRUE(driver.waitUntil(
                         *page, "ziraPage.selection && ziraPage.selection.length === 1", 30s));
                     expectTextAtTheCaret(driver, *page, _folder.path("selected.png"));
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_c, GDK_CONTROL_MASK));
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_End, GDK_CONTROL_MASK));
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_v, GDK_CONTROL_MASK, 2));
                     // Both pastes land before the final line break, so Ctrl+End is expected to
                     // stop at the end of "gamma" and not on an empty line after it.
                     EXPECT_EQ("alpha beta gammabetabeta\n", saved(driver, *page, path));

                     // "alpha" dragged over from its start to its end, copied and pasted at the
                     // end.
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_Home, GDK_CONTROL_MASK));
                     const std::optional<Point> start = settledCaret(driver, *page);
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_Right, 0, 5));
                     const std::optional<Point> end = settledCaret(driver, *page);
                     ASSERT_TRUE(start && end);
                     // The press lies one pixel right of the caret's place before "alpha", and the
                     // release at its place after the fifth letter, so the drag covers the word
                     // without the space that follows.
                     ASSERT_TRUE(driver.drag(*page, start->x + 1, start->y, end->x, end->y));
                     ASSERT_TRUE(driver.waitUntil(
                         *page, "ziraPage.selection && ziraPage.selection.length === 1", 30s));
                     // Copied and pasted through the page's own menu.
                     ASSERT_TRUE(driver.click(*page, end->x - 5, end->y, 1, 0, 3));
                     // The click before this one lies five pixels left of the selection's end, so
                     // it falls on the selected word.
                     ASSERT_TRUE(clickMenu(driver, *page, "copy"));
                     ASSERT_TRUE(press(driver, *page, GDK_KEY_End, GDK_CONTROL_MASK));
                     // Ctrl+End has moved the caret away from "alpha", so its place is measured
                     // again to open the menu where the paste belongs.
                     const std::optional<Point> atEnd = settledCaret(driver, *page);
                     ASSERT_TRUE(atEnd);
                     ASSERT_TRUE(driver.click(*page, atEnd->x, atEnd->y, 1, 0, 3));
                     ASSERT_TRUE(clickMenu(driver, *page, "paste"));
                     // The document carries on from the first half: "alpha" follows the two words
                     // pasted there.
                     EXPECT_EQ("alpha beta gammabetabetaalpha\n", saved(driver, *page, path));
                     expectTextAtTheCaret(driver, *page, _folder.path("pasted.png"));
                     ASSERT_TRUE(driver.closeWindow(*page));
                 });
    EXPECT_EQ(0, code);
}

TEST_F(EditorPageTest, TextOfAnotherProgramPastesAndCopiedTextReachesItAsPlainTextAndHtml)
{
    // Checked before the document is written and the shell started, so a skipped run leaves
    // nothing to end.
    if (!haveXclip())
        GTEST_SKIP() << "xclip, the other program of this test, is not installed";
    const std::string path = document("shared.txt", "Kept\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // xclip keeps serving the clipboard from the background until another owner
            // takes it.
            ASSERT_EQ(0, std::system("printf %s ' from afar' | xclip -selection clipboard -i"));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_End, GDK_CONTROL_MASK));
            // Pastes with Shift+Insert where the first test uses Ctrl+V and the menu. The printf
            // above adds no line break, so the text joins "Kept" on the same line.
            ASSERT_TRUE(press(driver, *page, GDK_KEY_Insert, GDK_SHIFT_MASK));
            EXPECT_EQ("Kept from afar\n", saved(driver, *page, path));

            ASSERT_TRUE(press(driver, *page, GDK_KEY_a, GDK_CONTROL_MASK));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_c, GDK_CONTROL_MASK));
            std::optional<std::string> plain;
            // Polled because the copy takes effect some time after the key. Until the program owns
            // the clipboard, xclip still serves " from afar", which differs from the text waited
            // for, so the wait cannot end on the old content.
            EXPECT_TRUE(testsupport::waitFor(
                [&]
                {
                    plain = output("xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null");
                    return plain == "Kept from afar";
                },
                30s))
                << plain.value_or("<none>");
            // Read once without polling, since the plain text has just shown that the clipboard
            // has its new owner. The text is searched for and not compared whole, as markup may
            // surround it.
            const std::optional<std::string> html =
                output("xclip -selection clipboard -o -t text/html 2>/dev/null");
            ASSERT_TRUE(html);
            EXPECT_NE(std::string::npos, html->find("Kept from afar")) << *html;
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

TEST_F(EditorPageTest, CtrlZUndoesTheLastWordCtrlYBringsItBackAndCtrlWClosesTheTab)
{
    const std::string path = document("undo.txt", "Hello\n");
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // Typed without moving the caret first: a new view's caret stands at the text's end,
            // so " world" follows "Hello".
            ASSERT_TRUE(driver.typeText(*page, " world"));
            EXPECT_EQ("Hello world\n", saved(driver, *page, path));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_z, GDK_CONTROL_MASK));
            // One undo takes back "world" but not the space typed before it, which is why a blank
            // stays before the line break.
            EXPECT_EQ("Hello \n", saved(driver, *page, path));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_y, GDK_CONTROL_MASK));
            EXPECT_EQ("Hello world\n", saved(driver, *page, path));
            // Ctrl+Y has left nothing to redo, so this first Ctrl+Shift+Z must change nothing. The
            // next two keys give "Hello " and then "Hello world" again. If Ctrl+Shift+Z acted as a
            // plain undo, the final text would differ.
            ASSERT_TRUE(press(driver, *page, GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_z, GDK_CONTROL_MASK));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
            EXPECT_EQ("Hello world\n", saved(driver, *page, path)) << "Ctrl+Shift+Z redoes";
            // Ctrl+W closes the tab; a Start page takes the window's place.
            ASSERT_TRUE(press(driver, *page, GDK_KEY_w, GDK_CONTROL_MASK));
            bool gone = false;
            EXPECT_TRUE(testsupport::waitFor(
                [&]
                {
                    // The window list is looked up on the UI thread, and only the result is
                    // carried out to the polling thread.
                    driver.onUi([&]
                                { gone = driver.shell().windows().findTab(page->tab) == nullptr; });
                    return gone;
                },
                30s));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

/// Every Save dialog that shows is answered with `name` in `folder`.
struct SaveDialogAnswer
{
    std::string folder;
    std::string name;
    // Counts the dialogs accepted. It is raised on the UI thread and read by the test once the
    // hook is gone.
    int answered = 0;
};

// Runs once from the main loop for each Save dialog that saveDialogShown queued. A dialog hidden
// again in the meantime is left unanswered and not counted.
gboolean answerSaveDialog(gpointer data)
{
    auto* dialog = static_cast<GtkWidget*>(data);
    auto* answer = static_cast<SaveDialogAnswer*>(g_object_get_data(G_OBJECT(dialog), "answer"));
    if (answer && gtk_widget_get_visible(dialog))
    {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_current_folder(chooser, answer->folder.c_str());
        gtk_file_chooser_set_current_name(chooser, answer->name.c_str());
        ++answer->answered;
        // The response comes last because its handlers run within this call and may read the
        // chosen file, so folder, name and count have to be set by then.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    return G_SOURCE_REMOVE;
}

// An emission hook is called for the "show" of every widget, so everything but a file chooser
// dialog in save mode is passed over. The first value is the widget that emits the signal.
gboolean saveDialogShown(GSignalInvocationHint*, guint, const GValue* values, gpointer data)
{
    GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_FILE_CHOOSER_DIALOG(shown) &&
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(shown)) == GTK_FILE_CHOOSER_ACTION_SAVE)
    {
        g_object_set_data(shown, "answer", data);
        // The answer waits for an idle turn, since the dialog is still in the middle of being
        // shown here. The extra reference keeps the dialog's memory valid until then, and the
        // destroy notifier gives it back once the source is removed.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &answerSaveDialog, g_object_ref(shown),
                        &g_object_unref);
    }
    // TRUE keeps the hook installed. FALSE would remove it after the first widget shown, which
    // need not be the dialog.
    return TRUE;
}

TEST_F(EditorPageTest, SaveAsThroughItsDialogWritesTheNewFileAndTheTabTakesItsName)
{
    const std::string path = document("first.txt", "Draft\n");
    // Declared outside the lambda because the hook and the dialog hold its address; it outlives
    // the whole run of the shell.
    SaveDialogAnswer answer{_folder.path(""), "renamed.txt"};
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            gulong hook = 0;
            const guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
            // Installed before Ctrl+Shift+S is pressed, or the dialog could show unseen and wait
            // for an answer. It is added on the UI thread, where the signal is emitted as well.
            ASSERT_TRUE(driver.onUi(
                [&] {
                    hook = g_signal_add_emission_hook(show, 0, &saveDialogShown, &answer, nullptr);
                }));
            ASSERT_TRUE(driver.typeText(*page, " copy"));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_s, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
            const std::string renamed = _folder.path("renamed.txt");
            // Compares the whole content, so neither a missing file, read as "<missing>", nor a
            // partly written one ends the wait.
            EXPECT_TRUE(
                testsupport::waitFor([&] { return fileText(renamed) == "Draft copy\n"; }, 30s))
                << fileText(renamed);
            std::string name;
            EXPECT_TRUE(testsupport::waitFor(
                [&]
                {
                    driver.onUi(
                        [&]
                        {
                            // The tab is found by the same id as before the save: Save As is
                            // expected to rename this tab, not to open another. The name is copied
                            // out while still on the UI thread.
                            const DocumentTab* tab = driver.shell().windows().findTab(page->tab);
                            name = tab ? tab->name : std::string();
                        });
                    return name == "renamed.txt";
                },
                30s))
                << name;
            // The page goes on with the new document.
            EXPECT_TRUE(driver.waitUntil(
                *page, "ziraPage.loaded && document.title === 'renamed.txt'", 30s));
            // Removed on the UI thread before the count is read, so that no later dialog can be
            // queued for an answer through it.
            driver.onUi([&] { g_signal_remove_emission_hook(show, hook); });
            EXPECT_EQ(1, answer.answered);
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

TEST_F(EditorPageTest, AHundredThousandLineDocumentShowsItsFirstPageAndItsLastLineAfterCtrlEnd)
{
    std::string text;
    // Makes lines of 7 to 12 bytes, 1,088,895 bytes in all, so the end lies far beyond the first
    // view.
    for (int line = 1; line <= 100000; ++line)
        text += "Line " + std::to_string(line) + "\n";
    const std::string path = document("long.txt", text);
    const int code = runShell(
        path,
        [&](ShellDriver& driver)
        {
            const std::optional<Page> page = shownPage(driver, path);
            ASSERT_TRUE(page);
            // A new view's caret stands at the text's end: Ctrl+Home brings it to the first
            // page.
            ASSERT_TRUE(press(driver, *page, GDK_KEY_Home, GDK_CONTROL_MASK));
            expectTextAtTheCaret(driver, *page, _folder.path("first.png"));
            ASSERT_TRUE(press(driver, *page, GDK_KEY_End, GDK_CONTROL_MASK));
            // A caret at rest need not be in view yet, so this asks for three things: the caret's
            // top lies within the visible range, the view starts below half the sheet's height,
            // and no tile is pending. On a sheet 2,000,000 pixels high the view has to start below
            // 1,000,000, which the first page cannot meet.
            ASSERT_TRUE(driver.waitUntil(
                *page,
                "(() => { const v = ziraPage.view(); const s = document.getElementById('sheet');"
                " return ziraPage.caret && ziraPage.caret.y >= v.top &&"
                " ziraPage.caret.y < v.top + v.height && v.top > s.offsetHeight / 2; })() &&"
                " ziraPage.pendingTiles() === 0",
                60s))
                << driver.evaluate(*page, "JSON.stringify([ziraPage.view(), ziraPage.caret])")
                       .value_or("?");
            expectTextAtTheCaret(driver, *page, _folder.path("last.png"));
            ASSERT_TRUE(driver.closeWindow(*page));
        });
    EXPECT_EQ(0, code);
}

} // namespace
