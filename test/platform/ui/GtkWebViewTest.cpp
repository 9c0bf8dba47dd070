// The WebKitGTK browser control with real pages: web messages both ways (hostile strings too),
// scripts and their JSON, document scripts, the "zira" scheme's requests and answers, the view's
// place in its window's overlay, and the page's events.
#include "common/JsonUtil.hpp"
#include "platform/ui/MediaRangeStream.hpp"
#include "test/platform/http/FakeHttpServer.hpp"

#include "test/platform/ui/GtkWebViewTestSupport.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{

using gtkwebtest::ScriptResult;
using namespace std::string_literals;

// Adds a real pointer click to the shared web view fixture. The tests below drive one view,
// reached through web() and _view: they fill _pages or _answer, load an address, then turn the
// main loop with waitFor until the engine's answers have come. What the view did is read back from
// _messages, _requests and _completed. The engine works in other processes, so nearly every check
// follows a wait, and handlers are registered before the load or script whose events they must
// catch.
class GtkWebViewTest : public gtkwebtest::WebViewTest
{
protected:
    /// Clicks the middle of the element `id` of the view's page as a user does, through the
    /// widget's own button events.
    void clickOn(const std::string& id)
    {
        // The page works out the point and hands it back as a JSON array, in coordinates relative
        // to the view. An element at left 10, top 20, 100 wide and 30 high gives "[60,35]". The id
        // is pasted into a quoted script string, so it must hold no quote or backslash.
        const ScriptResult at =
            run(Util::utf8ToUtf16("(() => { const r = document.getElementById('" + id +
                                  "').getBoundingClientRect();"
                                  " return [r.left + r.width / 2, r.top + r.height / 2]; })()"));
        double x = 0;
        double y = 0;
        // A missing element makes the script throw, which leaves the JSON empty, so the two
        // numbers are not read and the check fails here. The assertion only leaves this helper:
        // the calling test runs on without its click.
        ASSERT_EQ(std::sscanf(at.json.c_str(), "[%lf,%lf]", &x, &y), 2) << at.json;
        GtkWidget* widget = GTK_WIDGET(web().webKitViewOf(_view));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        // The page sees a click only when a press and a release follow each other at the same
        // point, so both are sent with the same coordinates.
        for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
        {
            GdkEvent* event = gdk_event_new(type);
            // gdk_event_free drops a reference on the event's window. Without the extra reference
            // taken here, each event would take one away from the widget's own window.
            event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
            event->button.time = GDK_CURRENT_TIME;
            // An event made by hand has no device; the seat's pointer is named so that it looks
            // like one that came from the mouse.
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_widget_event(widget, event);
            gdk_event_free(event);
        }
    }
};

std::u16string jsonOf(const std::u16string& text)
{
    // The escaping works on UTF-8 and leaves the outer quotes to the caller, so the text goes to
    // UTF-8, gets its quotes, and comes back as UTF-16. For example a"b becomes "a\"b", and an
    // empty text becomes a pair of quotes.
    return Util::utf8ToUtf16('"' + JsonUtil::escapeJSONString(Util::utf16ToUtf8(text)) + '"');
}

TEST_F(GtkWebViewTest, AScriptEndingAfterItsBackEndIsGoneCompletesNothing)
{
    ASSERT_TRUE(load("<p>page</p>"));
    // Its caller is gone with the back end, as a program's shell is at its end.
    const auto completed = std::make_shared<int>(0);
    // The counter is shared with the callback rather than captured by reference, so the callback
    // owns what it touches however late it is run or dropped.
    ASSERT_TRUE(web().executeScript(_view, u"1 + 1",
                                    [completed](int, const std::u16string&) { ++*completed; }));
    // No turn of the loop lies between the script's start and this line, so its answer is still on
    // the way when the platform goes.
    _platform.reset();
    // Something that must not happen cannot be waited for, so the loop is turned for a full
    // second. Turns do not block; when nothing was ready the thread sleeps 10 ms, which still
    // gives a late answer many chances to arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, *completed);
}

TEST_F(GtkWebViewTest, PostedMessagesReachThePageAndComeBackEqual)
{
    // Registered before the load, since an event that fired earlier would not be told again.
    bool domContentLoaded = false;
    web().onDOMContentLoaded(_view, [&] { domContentLoaded = true; });
    ASSERT_TRUE(load("<script>window.chrome.webview.addEventListener('message',"
                     " (event) => window.chrome.webview.postMessage(event.data));</script>"));
    EXPECT_TRUE(waitFor([&] { return domContentLoaded; }));

    // Each text would break out of, or be cut short by, some careless way of putting it into a
    // script: a closing script tag, quotes and backslashes, line separators, a NUL, a template
    // placeholder, and nothing at all. The s suffix on the text with the NUL matters: built from a
    // plain pointer, the string would end at that NUL.
    const std::vector<std::u16string> texts = {
        u"</script><script>window.hacked = 1</script>",
        u"quotes ' \" ` and \\ backslashes \\\" ",
        u"line\u2028separator\u2029paragraph\nnew line\r\n",
        u"nul \u0000 inside, and non-ASCII: \u00e9\u4e2d\U0001F600"s,
        u"${window.hacked = 2}'); window.hacked = 3; ('",
        u"",
    };
    for (const std::u16string& text : texts)
        EXPECT_TRUE(web().postWebMessageAsJson(_view, jsonOf(text)));
    // A message that is not a string has no text, only JSON, and the JSON must come back character
    // for character. The tag inside it checks the same escape for a nested value.
    const std::u16string object = u"{\"a\":[1,\"</script>\"],\"b\":null}";
    EXPECT_TRUE(web().postWebMessageAsJson(_view, object));
    // Six texts and one object make seven echoes. They are compared by index, so this also checks
    // that messages keep their order both ways.
    ASSERT_TRUE(waitForMessages(texts.size() + 1));
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const ui::WebMessage& message = _messages[_view][i];
        EXPECT_EQ(message.text, texts[i]) << i;
        EXPECT_EQ(message.source, u"zira://app/page.html");
        EXPECT_EQ(message.frame, ui::FrameId::None);
    }
    EXPECT_EQ(_messages[_view].back().text, std::nullopt);
    EXPECT_EQ(_messages[_view].back().json, object);
    // Three of the texts assign window.hacked if any part of them is run as script. Still
    // undefined, none of them was.
    EXPECT_EQ(run("typeof window.hacked").json, "\"undefined\"");

    // Web messages switched off: neither way.
    ASSERT_TRUE(web().setSetting(_view, ui::ViewSetting::WebMessageEnabled, false));
    // Sent while messages are off. Had it reached the page, its listener would have echoed it and
    // the count at the end would be one too high.
    web().postWebMessageAsJson(_view, u"1");
    run("window.chrome.webview.postMessage('dropped')");
    ASSERT_TRUE(web().setSetting(_view, ui::ViewSetting::WebMessageEnabled, true));
    // This message serves as a fence: it is posted after the two that must be dropped, so once it
    // has arrived they are not merely late.
    run("window.chrome.webview.postMessage('last')");
    ASSERT_TRUE(waitForMessages(texts.size() + 2));
    EXPECT_EQ(_messages[_view].back().text, u"last");
    // Seven echoes and 'last' make exactly eight. One more would mean that '1' or 'dropped' got
    // through.
    EXPECT_EQ(_messages[_view].size(), texts.size() + 2);
}

TEST_F(GtkWebViewTest, ScriptsAnswerTheirResultAsJsonAndAnExceptionFails)
{
    ASSERT_TRUE(load("<title>t</title><p id=p>text</p>"));
    // Pairs of a script and the exact JSON expected. The statement "if (true) 5; else 6;" yields 5
    // only when the script is run as a program with a completion value; wrapped as an expression
    // it would not parse. Undefined has no JSON form of its own and is told as null.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 + 1", "2"},
        {"'a\"b\\u00e9'", "\"a\\\"b\u00e9\""},
        {"({a: [1, true, null]})", "{\"a\":[1,true,null]}"},
        {"undefined", "null"},
        {"document.getElementById('p').textContent", "\"text\""},
        {"if (true) 5; else 6;", "5"},
        // A value without JSON: the script ran.
        {"Promise.resolve(1)", "{}"},
        {"document.body", "{}"},
    };
    for (const auto& [script, json] : cases)
    {
        const ScriptResult result = run(script);
        EXPECT_EQ(result.error, 0) << script;
        EXPECT_EQ(result.json, json) << script;
    }
    // A failed script reports EINVAL with empty JSON, which cannot be mistaken for a result, since
    // even undefined gives "null".
    const ScriptResult thrown = run("throw new Error('no')");
    EXPECT_EQ(thrown.error, EINVAL);
    EXPECT_EQ(thrown.json, "");
    // A script that does not parse fails the same way as one that throws, so callers have one
    // error to handle.
    EXPECT_EQ(run("syntax error (").error, EINVAL);
}

TEST_F(GtkWebViewTest, DocumentScriptsRunFirstInEveryDocumentAndFrame)
{
    std::u16string id;
    // The script adds one instead of setting a flag, so the value tells how often it ran: 1 is
    // right, 2 would mean twice in one document, and a page script that ran before it would see
    // undefined.
    ASSERT_TRUE(
        web().addScriptToExecuteOnDocumentCreated(_view, u"window.early = (window.early || 0) + 1;",
                                                  [&](int error, const std::u16string& made)
                                                  {
                                                      EXPECT_EQ(error, 0);
                                                      id = made;
                                                  }));
    // The script counts as added only once its id has come, so the load must wait for it;
    // otherwise the first document could start without it.
    ASSERT_TRUE(waitFor([&] { return !id.empty(); }));
    _pages["zira://app/frame.html"] = "<script>window.seen = window.early;</script>";
    ASSERT_TRUE(load("<script>window.seen = window.early;</script>"
                     "<iframe id=f src='zira://app/frame.html'></iframe>"));
    EXPECT_TRUE(waitFor(
        [&] { return run("document.getElementById('f').contentWindow.seen").json == "1"; }));
    EXPECT_EQ(run("window.seen").json, "1");
}

TEST_F(GtkWebViewTest, SchemeRequestsCarryMethodHeadersAndBodyAndGetTheAnswerWhole)
{
    // Ten digits, a NUL and "tail" make 15 bytes. The NUL lies inside the range asked for below,
    // so a body handled as a C string would come back short.
    const std::string media = std::string("0123456789") + std::string(1, '\0') + "tail";
    const std::string file = _dataFolder + "/media.bin";
    std::ofstream(file, std::ios::binary) << media;
    // 4194304 bytes, large enough that the body cannot come in one small read. The file is 4096
    // bytes longer, so a stream that ignores its length limit would deliver too much.
    constexpr std::uint64_t BigRange = 4U << 20;
    const std::string big = _dataFolder + "/big.bin";
    std::string bigBytes(BigRange + 4096, '\0');
    // The first term repeats every 256 bytes; the second adds one for each block of 4096, so
    // neighbouring blocks differ. Byte 0 is 0 and byte 4096 is 1. A block that is lost, repeated
    // or swapped therefore changes the checksum.
    for (std::size_t i = 0; i < bigBytes.size(); ++i)
        bigBytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    std::ofstream(big, std::ios::binary) << bigBytes;
    // A checksum that depends on order, wrapping at 32 bits. It covers bytes 1 to BigRange
    // inclusive, the same range the stream below serves, and the page computes the same sum with
    // Math.imul and an unsigned shift. The cast keeps bytes above 127 from being added as negative
    // numbers.
    std::uint32_t bigSum = 0;
    for (std::size_t i = 1; i <= BigRange; ++i)
        bigSum = bigSum * 31 + static_cast<unsigned char>(bigBytes[i]);
    _answer = [&](ui::WebResourceRequest& request)
    {
        const std::string uri = Util::utf16ToUtf8(request.uri);
        if (uri == "zira://app/echo")
        {
            // The three outcomes stay apart in the echoed text: "-" for a request without a body,
            // "?" for a body that could not be read, and otherwise the body itself.
            std::string body = request.content ? request.content->readToEnd().value_or("?") : "-";
            // A status and a reason that no standard defines show that both are passed on as given
            // and not replaced by known ones.
            request.response = web().createResponse(
                _environment, std::make_shared<ui::MemoryStream>(body), 299, u"Made Up",
                u"Content-Type: text/plain\r\nX-Answer: yes\r\nAccess-Control-Allow-Origin: *\r\n");
            return true;
        }
        if (uri == "zira://app/media")
        {
            int error = 0;
            std::shared_ptr<ui::FileStream> stream = ui::FileStream::open(file, error);
            // The stream starts at offset 3 and runs for 9 bytes, thus offsets 3 to 11: the digits
            // 3 to 9, the NUL and the letter t. The page lists them as 51 to 57, 0 and 116.
            request.response = web().createResponse(
                _environment, std::make_shared<ui::MediaRangeStream>(stream, 3, 9), 206,
                u"Partial Content",
                u"Content-Type: application/octet-stream\r\nContent-Range: bytes 3-11/15\r\n"
                u"Content-Length: 9\r\n");
            return true;
        }
        if (uri == "zira://app/big")
        {
            // A range of a large file, read through the stream in the engine's pieces.
            int error = 0;
            std::shared_ptr<ui::FileStream> stream = ui::FileStream::open(big, error);
            request.response = web().createResponse(
                _environment, std::make_shared<ui::MediaRangeStream>(stream, 1, BigRange), 206,
                u"Partial Content", u"Content-Type: application/octet-stream\r\n");
            return true;
        }
        if (uri == "zira://app/empty")
        {
            // A response may have no stream at all. The page must then get the status and headers
            // with a body of length 0, not a failed request.
            request.response =
                web().createResponse(_environment, nullptr, 416, u"Range Not Satisfiable",
                                     u"Content-Range: bytes */15\r\n");
            return true;
        }
        return false;
    };
    ASSERT_TRUE(load("<p>requests</p>"));
    // Only the document itself has been asked for so far; the fetches below add their own
    // requests.
    ASSERT_EQ(_requests.size(), 1U);
    EXPECT_EQ(_requests[0].method, u"GET");
    EXPECT_EQ(_requests[0].context, ui::ResourceContext::Document);

    // Five independent fetches. Each chain ends in exactly one message, on success or failure, so
    // waiting for five messages ends even when one of them goes wrong, and the message then shows
    // which.
    run("const done = (text) => window.chrome.webview.postMessage(text);"
        "fetch('zira://app/echo', {method: 'POST', headers: {'X-Asked': 'a b'},"
        "                          body: 'form=1&x=%00'})"
        "  .then(async (r) => done([r.status, r.statusText, r.headers.get('X-Answer'),"
        "                           await r.text()].join('|')))"
        "  .catch((e) => done('failed ' + e));"
        "fetch('zira://app/media').then(async (r) => {"
        "  const bytes = new Uint8Array(await r.arrayBuffer());"
        "  done(r.status + '|' + r.headers.get('Content-Range') + '|' + "
        "Array.from(bytes).join(','));"
        "}).catch((e) => done('failed ' + e));"
        "fetch('zira://app/empty').then(async (r) => done(r.status + '|' +"
        "  r.headers.get('Content-Range') + '|' + (await r.text()).length))"
        "  .catch((e) => done('failed ' + e));"
        "fetch('zira://app/big').then(async (r) => {"
        "  const bytes = new Uint8Array(await r.arrayBuffer());"
        "  let sum = 0;"
        "  for (const b of bytes) sum = (Math.imul(sum, 31) + b) >>> 0;"
        "  done('big ' + bytes.length + ' ' + sum);"
        "}).catch((e) => done('failed ' + e));"
        "fetch('zira://app/none').then((r) => done('none answered ' + r.status))"
        "  .catch((e) => done('none failed'));");
    ASSERT_TRUE(waitForMessages(5));
    // The fetches may finish in any order, so their answers are compared as a set. Two equal
    // answers would collapse into one and fail the comparison.
    std::set<std::u16string> answers;
    for (const ui::WebMessage& message : _messages[_view])
        answers.insert(message.text.value_or(u"?"));
    EXPECT_EQ(
        answers,
        (std::set<std::u16string>{
            u"299|Made Up|yes|form=1&x=%00", u"206|bytes 3-11/15|51,52,53,54,55,56,57,0,116",
            u"416|bytes */15|0", u"none failed",
            Util::utf8ToUtf16("big " + std::to_string(BigRange) + ' ' + std::to_string(bigSum))}));
    // Found by its address, since its place among the recorded requests is not part of what is
    // checked.
    const auto echo =
        std::find_if(_requests.begin(), _requests.end(),
                     [](const auto& request) { return request.uri == u"zira://app/echo"; });
    ASSERT_NE(echo, _requests.end());
    EXPECT_EQ(echo->method, u"POST");
    // Sent as X-Asked and looked up in lower case: header names are matched without regard to
    // case.
    EXPECT_EQ(echo->headers.get(u"x-asked"), u"a b");
    EXPECT_EQ(echo->context, ui::ResourceContext::Other);
}

TEST_F(GtkWebViewTest, EveryEnvironmentSharesOneSandboxedContextWithItsDataInTheUserDataFolder)
{
    WebKitWebContext* context = web().context();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(context));
    // The engine's own base folder must be the UDF folder under the test's data folder, or pages
    // would keep their storage somewhere else.
    EXPECT_EQ(webkit_website_data_manager_get_base_data_directory(
                  webkit_web_context_get_website_data_manager(context)),
              _dataFolder + "/UDF");
    ui::EnvironmentId second = ui::EnvironmentId::None;
    // The return value only says that the creation was accepted; the id comes later through the
    // callback, hence the wait. The options are taken from the first environment, so the two
    // differ in nothing but their id.
    ASSERT_EQ(web().createEnvironment(*web().environmentOptions(_environment),
                                      [&](int, ui::EnvironmentId made) { second = made; }),
              0);
    ASSERT_TRUE(waitFor([&] { return second != ui::EnvironmentId::None; }));
    EXPECT_NE(second, _environment);
    EXPECT_EQ(web().context(), context);
    // makeView is given only a window, so the environment is switched before the call.
    _environment = second;
    const ui::ViewId other = makeView(_window);
    ASSERT_NE(other, ui::ViewId::None);
    // Compared by pointer: the new view must use the very same context, not one that is set up
    // alike.
    EXPECT_EQ(webkit_web_view_get_context(web().webKitViewOf(other)), context);
    EXPECT_TRUE(load("<title>second</title>", "zira://app/second.html", other));
}

TEST_F(GtkWebViewTest, AViewLiesInItsWindowsOverlayAndMovesToAnotherWithoutAReload)
{
    ASSERT_TRUE(load("<p>placed</p>"));
    GtkWidget* widget = GTK_WIDGET(web().webKitViewOf(_view));
    EXPECT_EQ(gtk_widget_get_parent(widget), _platform->overlayOf(_window));
    EXPECT_TRUE(gtk_widget_get_visible(widget));
    // Laid out at its bounds exactly, whatever size the page would take (a web view's
    // natural height is the whole overlay's).
    _platform->setWindowPos(_window, {0, 0, 640, 480}, ui::SWP_SHOWWINDOW);
    // Bounds are given in device pixels and GTK lays out in logical ones. At scale 2 the first
    // rectangle below, 300 by 36 at (10, 20), must be allocated 150 by 18 at (5, 10).
    const int scale = gtk_widget_get_scale_factor(widget);
    const auto placed = [&](const ui::Rect& bounds)
    {
        GtkAllocation at{};
        gtk_widget_get_allocation(widget, &at);
        // The position is replaced by that of the widget's corner within its toplevel, because
        // that is what the bounds are measured against. The size still comes from the allocation.
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &at.x,
                                         &at.y);
        return at.x == bounds.left / scale && at.y == bounds.top / scale &&
               at.width == bounds.width() / scale && at.height == bounds.height() / scale;
    };
    // The first two rectangles have the same size at different places, so a move without a resize
    // is covered; the third changes both.
    for (const ui::Rect& bounds :
         {ui::Rect{10, 20, 310, 56}, ui::Rect{40, 20, 340, 56}, ui::Rect{0, 60, 640, 480}})
    {
        web().setBounds(_view, bounds);
        EXPECT_TRUE(waitFor([&] { return placed(bounds); }))
            << bounds.left << ',' << bounds.top << ' ' << bounds.width() << 'x' << bounds.height();
    }
    web().setVisible(_view, false);
    EXPECT_FALSE(gtk_widget_get_visible(widget));
    web().setVisible(_view, true);
    EXPECT_TRUE(gtk_widget_get_visible(widget));

    // A value set on the running page, which a reload would lose. It is read again after every
    // change of parent.
    run("window.mark = 'kept'");
    const ui::WindowHandle other = _recorder->create();
    _platform->showWindow(other, ui::ShowCommand::Show);
    // The view must move before its first window is destroyed; the widget would otherwise be taken
    // along out of the overlay it lies in.
    ASSERT_TRUE(web().setParentWindow(_view, other));
    EXPECT_EQ(gtk_widget_get_parent(widget), _platform->overlayOf(other));
    // The first window goes; the view, in the other, keeps its page.
    _platform->destroyWindow(_window);
    EXPECT_EQ(run("window.mark").json, "\"kept\"");
    // A parent that goes leaves the view without one, its page alive.
    _platform->destroyWindow(other);
    // The overlay is gone, but the widget itself is not: it still answers a script on the next
    // line.
    EXPECT_EQ(gtk_widget_get_parent(widget), nullptr);
    EXPECT_EQ(run("window.mark").json, "\"kept\"");
    // One completed navigation, the first load, shows that the moves started none of their own.
    EXPECT_EQ(_completed[_view].size(), 1U);
}

/// A window of another program for the drags: a box that offers `uris` as "text/uri-list",
/// dragged with the first button.
class DragSource
{
public:
    // The signal handlers get this object as a bare pointer, so it must stay where it is until its
    // window is destroyed. That is why copying is deleted and why the destructor takes the window
    // away.
    explicit DragSource(std::string uris) : _uris(std::move(uris))
    {
        _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* box = gtk_event_box_new();
        gtk_widget_set_size_request(box, 100, 100);
        gtk_container_add(GTK_CONTAINER(_window), box);
        // A wish that the window manager may not grant. middle() therefore asks for the real
        // position instead of relying on these numbers.
        gtk_window_move(GTK_WINDOW(_window), 800, 600);
        static const GtkTargetEntry UriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        // A drag starts from the first button only and offers only a copy, which is the action the
        // test later waits for.
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, UriList, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                        guint, DragSource* self)
                                    {
                                        // The data is asked for at the drop, not at the start of
                                        // the drag, so the text has to live in the object. A
                                        // format of 8 means plain bytes, counted by the length
                                        // given.
                                        gtk_selection_data_set(
                                            data, gtk_selection_data_get_target(data), 8,
                                            reinterpret_cast<const guchar*>(self->_uris.data()),
                                            static_cast<gint>(self->_uris.size()));
                                    }),
                         this);
        g_signal_connect(box, "drag-begin",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* begun, DragSource* self)
                                    {
                                        self->began = true;
                                        // Borrowed, without a reference, so it may be used only
                                        // while the drag is under way. The test reads it before it
                                        // releases the button.
                                        self->context = begun;
                                    }),
                         this);
        g_signal_connect(
            box, "drag-end",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, DragSource* self) { self->ended = true; }),
            this);
        gtk_widget_show_all(_window);
    }
    ~DragSource() { gtk_widget_destroy(_window); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    bool mapped() const { return gtk_widget_get_mapped(_window) != FALSE; }
    /// The screen point of the box's middle.
    std::pair<int, int> middle() const
    {
        // The origin is in screen coordinates and exists only once the window is realized, so
        // callers wait for mapped() first. 50 is half of the box's requested 100 pixels.
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(_window), &x, &y);
        return {x + 50, y + 50};
    }

    // These are set from GTK's signals, so they change only while the main loop turns.
    bool began = false;
    bool ended = false;
    /// The drag, once begun.
    GdkDragContext* context = nullptr;

private:
    std::string _uris;
    GtkWidget* _window = nullptr;
};

/// Moves the display's pointer, or presses or releases its first button, as the user would
/// (at the end: X's names would clash with ours). Whether the display can.
bool canFakePointer();
// Both return once the X server has handled the request. The events it causes still have to be
// read by the main loop.
void fakePointer(int x, int y);
void fakeButton(bool down);

TEST_F(GtkWebViewTest, FilesDraggedFromAnotherProgramOntoAnyViewReachTheWindowNotTheEngine)
{
    ASSERT_TRUE(canFakePointer());
    // The space in the name has to be written as %20 in the address and come back as a space in
    // the dropped path, which shows that the address is decoded and not just stripped of its
    // scheme.
    const std::string picture = _dataFolder + "/dropped picture.png";
    std::ofstream(picture) << "not really a picture";
    const std::string uri =
        "file://" + picture.substr(0, picture.rfind('/')) + "/dropped%20picture.png";

    // The window's strip and its page, as a document window lays them.
    const ui::ViewId strip = makeView(_window);
    ASSERT_NE(strip, ui::ViewId::None);
    // The strip covers the top 60 pixels and the page the rest, so each drop point below lies over
    // exactly one view.
    web().setBounds(strip, {0, 0, 640, 60});
    web().setVisible(strip, true);
    web().setBounds(_view, {0, 60, 640, 480});
    ASSERT_TRUE(load("<p>strip</p>", "zira://app/strip.html", strip));
    ASSERT_TRUE(load("<p>page</p>"));
    _platform->dragAcceptFiles(_window, true);
    std::vector<ui::DroppedFiles> drops;
    _recorder->on(ui::WM_DROPFILES,
                  [&](ui::Message& message)
                  {
                      // The payload is copied, because the message belongs to the sender and is
                      // looked at long after the handler has returned.
                      drops.push_back(*message.payload.get<ui::DroppedFiles>());
                      return 0;
                  });
    GtkWidget* toplevel = GTK_WIDGET(_platform->toplevelOf(_window));
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(toplevel) != FALSE; }));
    int originX = 0;
    int originY = 0;
    // Pointer moves use screen coordinates while drops are told relative to the window, so the
    // window's origin is added going out and must be gone from the point that comes back.
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);

    // (300, 30) lies in the strip and (200, 250) in the page. Every view needs its own drag, since
    // each could take the drop for itself.
    for (const auto& [view, point] :
         {std::pair{strip, std::pair{300, 30}}, std::pair{_view, std::pair{200, 250}}})
    {
        // Each address in a text/uri-list ends with a carriage return and a line feed. A new
        // source for every drag starts with all its flags clear.
        DragSource source(uri + "\r\n");
        ASSERT_TRUE(waitFor([&] { return source.mapped(); }));
        const auto [fromX, fromY] = source.middle();
        fakePointer(fromX, fromY);
        fakeButton(true);
        // GTK takes a pressed button for a drag only after the pointer has moved past a small
        // threshold. Each step goes 10 pixels further, with up to a second for the drag to begin,
        // and the loop stops at the first step that does it.
        for (int step = 1; step <= 4 && !source.began; ++step)
        {
            fakePointer(fromX - 10 * step, fromY - 10 * step);
            waitFor([&] { return source.began; }, std::chrono::seconds(1));
        }
        ASSERT_TRUE(source.began);
        // Over the view, a few moves as a hand makes them, then the drop.
        const std::size_t before = drops.size();
        // The last of the three moves adds 2 to both coordinates, so the drop over the strip is
        // expected at (302, 32) and not at (300, 30).
        for (int step = 0; step < 3; ++step)
            fakePointer(originX + point.first + step, originY + point.second + step);
        // The window has taken the drag (its answer reached the source) before the drop.
        ASSERT_TRUE(waitFor(
            [&]
            { return gdk_drag_context_get_selected_action(source.context) == GDK_ACTION_COPY; }));
        // Released any earlier, before a target has accepted, the drag would end as a refused one
        // and no drop would come.
        fakeButton(false);
        ASSERT_TRUE(waitFor([&] { return source.ended && drops.size() > before; }))
            << "view " << static_cast<int>(view);
        EXPECT_EQ(drops.back().paths, std::vector<std::u16string>{Util::utf8ToUtf16(picture)});
        // A drop told without a point becomes (-1, -1) here and fails the comparison instead of
        // passing unnoticed.
        EXPECT_EQ(drops.back().point.value_or(ui::Point{-1, -1}),
                  (ui::Point{point.first + 2, point.second + 2}));
    }
    // Neither page was replaced by the file.
    EXPECT_EQ(run("location.href + ' ' + document.body.textContent", strip).json,
              "\"zira://app/strip.html strip\"");
    EXPECT_EQ(run("location.href + ' ' + document.body.textContent").json,
              "\"zira://app/page.html page\"");
    EXPECT_EQ(_completed[strip].size(), 1U);
    EXPECT_EQ(_completed[_view].size(), 1U);
}

TEST_F(GtkWebViewTest, ThePagesEventsReachTheirHandlers)
{
    int titles = 0;
    int closes = 0;
    std::vector<ui::ProcessFailedKind> failures;
    web().onDocumentTitleChanged(_view, [&] { ++titles; });
    web().onWindowCloseRequested(_view, [&] { ++closes; });
    web().onProcessFailed(_view, [&](ui::ProcessFailedKind kind) { failures.push_back(kind); });
    std::shared_ptr<ui::Deferral> deferral;
    std::shared_ptr<ui::NewWindowRequest> asked;
    // A new window's view, as the shell makes it: in a window of its own, and so a process.
    const ui::ViewId popup = makeView(_recorder->create());
    ASSERT_NE(popup, ui::ViewId::None);
    web().onNewWindowRequested(_view,
                               [&](const std::shared_ptr<ui::NewWindowRequest>& request)
                               {
                                   asked = request;
                                   // Taking the deferral inside the handler is what keeps the
                                   // request open after the handler returns; otherwise the
                                   // decision would be over before a view could be named.
                                   deferral = request->getDeferral();
                               });

    ASSERT_TRUE(load("<title>First</title>"));
    EXPECT_TRUE(waitFor([&] { return web().documentTitle(_view) == u"First"; }));
    EXPECT_EQ(web().source(_view), u"zira://app/page.html");
    EXPECT_EQ(_completed[_view].back().httpStatusCode, 200);
    run("document.title = 'Second'");
    EXPECT_TRUE(waitFor([&] { return web().documentTitle(_view) == u"Second"; }));
    // At least two, as the engine may report further changes, such as a title being cleared
    // between documents.
    EXPECT_GE(titles, 2);

    // A new window opens nowhere until the deferral gives it a view.
    _pages["zira://app/popup.html"] = "<title>Popup</title>";
    run("window.open('zira://app/popup.html')");
    ASSERT_TRUE(waitFor([&] { return asked != nullptr; }));
    EXPECT_EQ(asked->uri, u"zira://app/popup.html");
    EXPECT_EQ(asked->originalSourceFrameSource, u"zira://app/page.html");
    // The view must be set before the deferral completes, because completing it is what reads the
    // decision and lets the window open.
    asked->newWindow = popup;
    deferral->complete();
    EXPECT_TRUE(waitFor([&] { return web().documentTitle(popup) == u"Popup"; }));

    // A failed navigation completes as a failure.
    ASSERT_TRUE(open("zira://app/missing.html"));
    EXPECT_FALSE(_completed[_view].back().isSuccess);

    // Ends the process on purpose, which must be told through the handler and leave the view
    // itself usable.
    webkit_web_view_terminate_web_process(web().webKitViewOf(_view));
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    EXPECT_EQ(failures[0], ui::ProcessFailedKind::RenderProcessExited);
    // The view loads again after it.
    EXPECT_TRUE(load("<title>Back</title>"));

    // A navigation a handler cancels never shows its page.
    web().onNavigationStarting(_view, [&](ui::NavigationStart& start)
                               { start.cancel = start.uri == u"zira://app/blocked.html"; });
    _pages["zira://app/blocked.html"] = "<title>Blocked</title>";
    web().navigate(_view, u"zira://app/blocked.html");
    // The latest completion before this was the successful load of "Back", so an unsuccessful one
    // at the end can only be the new, cancelled navigation.
    EXPECT_TRUE(waitFor([&] { return !_completed[_view].back().isSuccess; }));
    EXPECT_EQ(run("document.title").json, "\"Back\"");

    // The page asks to close (the engine lets a page of one history entry do so); the handler
    // closes its view at once.
    web().onWindowCloseRequested(popup,
                                 [&]
                                 {
                                     ++closes;
                                     web().closeView(popup);
                                 });
    run("window.close()", popup);
    // The counter is shared with the handler of the first view, so exactly 1 also shows that the
    // popup's wish to close was not told to its opener.
    EXPECT_TRUE(waitFor([&] { return closes == 1; }));
    EXPECT_FALSE(web().isView(popup));
    // The popup's end added nothing to the first view's record: its last entry is still the
    // cancelled navigation.
    EXPECT_EQ(_completed[_view].back().webErrorStatus, ui::WebErrorCancelled);
}

TEST_F(GtkWebViewTest, AcceleratorKeysReachTheHostFirstAndAHandledOneNeverReachesThePage)
{
    // Each key's kind and code are recorded, so that both the order and any surplus event show up
    // at the end.
    std::vector<std::pair<ui::KeyEventKind, ui::VirtualKey>> keys;
    web().onAcceleratorKeyPressed(_view,
                                  [&](ui::AcceleratorKey& key)
                                  {
                                      keys.emplace_back(key.kind, key.virtualKey);
                                      // Only Escape is kept from the page. The key V is told to
                                      // the host too but left unhandled, so it must go on to the
                                      // page.
                                      key.handled = key.virtualKey == ui::VirtualKey::Escape;
                                  });
    ASSERT_TRUE(load("<script>window.keys = [];"
                     "addEventListener('keydown', (e) => window.keys.push(e.key));</script>"));
    web().moveFocus(_view, ui::FocusReason::Programmatic);
    GtkWidget* widget = GTK_WIDGET(web().webKitViewOf(_view));
    // Raised before every event, so the six events are stamped 1001 to 1006 and no two look like
    // the same one.
    guint32 time = 1000;
    const auto press = [&](guint keyval, GdkEventType type)
    {
        GdkEvent* event = gdk_event_new(type);
        // The event takes over one reference to the window and gives it up when freed, as with the
        // clicks.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->key.keyval = keyval;
        event->key.send_event = TRUE;
        event->key.time = ++time;
        gdk_event_set_device(
            event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    };
    for (const guint keyval : {GDK_KEY_Escape, GDK_KEY_a, GDK_KEY_V})
    {
        press(keyval, GDK_KEY_PRESS);
        press(keyval, GDK_KEY_RELEASE);
    }
    // The page gets a and V in this order. Escape is missing because the host handled it, while a
    // reaches the page without ever being told to the host.
    EXPECT_TRUE(waitFor([&] { return run("window.keys.join(',')").json == "\"a,V\""; }));
    EXPECT_EQ(keys, (std::vector<std::pair<ui::KeyEventKind, ui::VirtualKey>>{
                        {ui::KeyEventKind::KeyDown, ui::VirtualKey::Escape},
                        {ui::KeyEventKind::KeyUp, ui::VirtualKey::Escape},
                        {ui::KeyEventKind::KeyDown, ui::VirtualKey::V},
                        {ui::KeyEventKind::KeyUp, ui::VirtualKey::V},
                    }));
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, ALoginIsAnsweredByItsHandlerAtOnceOrLater)
{
    httptest::FakeHttpServer server;
    // The server's replies to one path are given in the order they were scripted, so the first
    // visit gets this challenge and the second gets the page.
    const auto challenge = httptest::FakeHttpServer::reply(
        401, "no", {{"WWW-Authenticate", "Basic realm=\"Tarvel\""}, {"Content-Type", "text/html"}});
    const auto page =
        httptest::FakeHttpServer::reply(200, "<title>in</title>", {{"Content-Type", "text/html"}});
    std::shared_ptr<ui::BasicAuthenticationRequest> asked;
    std::shared_ptr<ui::Deferral> deferral;
    bool cancel = false;
    web().onBasicAuthenticationRequested(
        _view,
        [&](const std::shared_ptr<ui::BasicAuthenticationRequest>& request)
        {
            asked = request;
            // Captured by reference, so that setting the variable later changes what the same
            // handler does. The deferral is taken only when the login is not cancelled, as a
            // cancelled one has nothing to wait for.
            request->cancel = cancel;
            if (!cancel)
                deferral = request->getDeferral();
        });

    // Credentials given later, through the deferral.
    server.script("/deferred", challenge);
    server.script("/deferred", page);
    web().navigate(_view, Util::utf8ToUtf16(server.url("/deferred")));
    ASSERT_TRUE(waitFor([&] { return deferral != nullptr; }));
    EXPECT_EQ(asked->challenge, u"Basic realm=\"Tarvel\"");
    EXPECT_EQ(asked->uri, Util::utf8ToUtf16(server.url("/deferred")));
    asked->userName = u"user";
    // The colon is part of the password. Basic authentication splits user and password at the
    // first colon, so a later one has to survive.
    asked->password = u"pa:ss";
    deferral->complete();
    EXPECT_TRUE(waitFor([&] { return web().documentTitle(_view) == u"in"; }));
    std::vector<httptest::FakeHttpServer::Request> served = server.requests();
    // One request without credentials, then one with them. A third would mean that the answer was
    // tried more than once.
    ASSERT_EQ(served.size(), 2U);
    EXPECT_EQ(served[0].headers.count("Authorization"), 0U);
    // "user:pa:ss", base64.
    EXPECT_EQ(served[1].headers["Authorization"], "Basic dXNlcjpwYTpzcw==");

    // A cancelled login is not tried with credentials (on a server of its own, which has none
    // kept for the session).
    cancel = true;
    // Cleared so that the check after the next navigation proves a new call of the handler and not
    // the first one's leftover.
    asked = nullptr;
    httptest::FakeHttpServer other;
    other.script("/cancelled", challenge);
    ASSERT_TRUE(open(other.url("/cancelled")));
    ASSERT_NE(asked, nullptr);
    EXPECT_FALSE(_completed[_view].back().isSuccess);
    EXPECT_EQ(_completed[_view].back().webErrorStatus, ui::WebErrorAuthenticationRequired);
    served = other.requests();
    // A single request: the cancelled login did not go back to the server at all, neither with
    // credentials nor without.
    ASSERT_EQ(served.size(), 1U);
    EXPECT_EQ(served[0].headers.count("Authorization"), 0U);
}

TEST_F(GtkWebViewTest, PermissionsAndDownloadsGoThroughTheirHandlers)
{
    ui::PermissionState state = ui::PermissionState::Deny;
    std::vector<ui::PermissionKind> kinds;
    web().onPermissionRequested(_view,
                                [&](ui::PermissionRequest& request)
                                {
                                    kinds.push_back(request.kind);
                                    request.state = state;
                                });
    ASSERT_TRUE(load("<p>permissions</p>"));
    // The answer comes from a promise, after the script itself has returned, so the page posts it
    // as a message instead of giving it as the result.
    const std::u16string ask = u"Notification.requestPermission().then("
                               u"(answer) => window.chrome.webview.postMessage(answer))";
    run(ask);
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(_messages[_view][0].text, u"denied");
    EXPECT_EQ(kinds, std::vector<ui::PermissionKind>{ui::PermissionKind::Notifications});

    std::vector<std::u16string> started;
    std::vector<ui::DownloadState> states;
    web().onDownloadStarting(_view,
                             [&](ui::DownloadStart& start)
                             {
                                 started.push_back(start.uri);
                                 start.cancel = true;
                                 // Registered while the download is being started, so that the end
                                 // brought on by the cancel cannot come before anyone listens.
                                 web().onDownloadStateChanged(start.download,
                                                              [&](ui::DownloadState downloadState)
                                                              { states.push_back(downloadState); });
                             });
    httptest::FakeHttpServer server;
    // The attachment header makes the engine treat the address as a download and not as a page to
    // show.
    server.script("/file.bin", httptest::FakeHttpServer::reply(
                                   200, "bytes",
                                   {{"Content-Type", "application/octet-stream"},
                                    {"Content-Disposition", "attachment; filename=file.bin"}}));
    // Started without waiting for a completed page, since what is expected here is a download. The
    // wait is for its state instead.
    web().navigate(_view, Util::utf8ToUtf16(server.url("/file.bin")));
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }, std::chrono::seconds(5)))
        << started.size();
    // One start and one final state: a cancelled download ends as interrupted, and nothing is told
    // twice.
    EXPECT_EQ(started, std::vector<std::u16string>{Util::utf8ToUtf16(server.url("/file.bin"))});
    EXPECT_EQ(states, std::vector<ui::DownloadState>{ui::DownloadState::Interrupted});
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, APagesFullScreenElementIsTold)
{
    int changes = 0;
    web().onContainsFullScreenElementChanged(_view, [&] { ++changes; });
    ASSERT_TRUE(load("<div id=d>full</div>"));
    run("document.getElementById('d').requestFullscreen()");
    ASSERT_TRUE(waitFor([&] { return web().containsFullScreenElement(_view); }));
    // The page's own view of the matter is polled separately, because the host may be told of the
    // change before the page's property holds the element.
    EXPECT_TRUE(waitFor([&] { return run("document.fullscreenElement?.id").json == "\"d\""; }));
    run("document.exitFullscreen()");
    EXPECT_TRUE(waitFor([&] { return !web().containsFullScreenElement(_view); }));
    // One change on entering and one on leaving. The handler is told only that something changed;
    // the state itself is asked for with containsFullScreenElement.
    EXPECT_EQ(changes, 2);
}

TEST_F(GtkWebViewTest, AViewClosedAfterItsPageWentFullScreenLeavesTheEngineRunning)
{
    // Two ways to close: after the page has left full screen properly, and while it is still in
    // it. Both must leave the engine able to serve the next view.
    for (const bool exitFirst : {true, false})
    {
        ASSERT_TRUE(load("<div id=d>full</div>"));
        run("document.getElementById('d').requestFullscreen()");
        ASSERT_TRUE(waitFor([&] { return web().containsFullScreenElement(_view); }));
        if (exitFirst)
        {
            run("document.exitFullscreen()");
            ASSERT_TRUE(waitFor([&] { return !web().containsFullScreenElement(_view); }));
        }
        EXPECT_TRUE(web().closeView(_view));
        _views.clear();
        _view = makeView(_window);
        ASSERT_NE(_view, ui::ViewId::None);
        // The replacement starts from nothing, so it gets its place and is shown again before it
        // loads.
        web().setBounds(_view, {0, 0, 640, 480});
        web().setVisible(_view, true);
        // The engine's answers to the closed page come in these turns of the loop.
        ASSERT_TRUE(load("<p>one</p>"));
        // A second load at another origin keeps the engine busy for longer and gives late answers
        // more chances to do harm. Reading the text proves that the page really is there.
        ASSERT_TRUE(load("<p>two</p>", "zira://other/page.html"));
        EXPECT_EQ(run("document.body.textContent").json, "\"two\"");
    }
}

TEST_F(GtkWebViewTest, AViewClosedAfterFullScreenLeavesTheViewsOfItsProcessRunning)
{
    // Made in the same window, so it shares the web process of the view that goes full screen and
    // is closed.
    const ui::ViewId sibling = makeView(_window);
    ASSERT_NE(sibling, ui::ViewId::None);
    int failures = 0;
    web().onProcessFailed(sibling, [&](ui::ProcessFailedKind) { ++failures; });
    ASSERT_TRUE(load("<p>sibling</p><script>window.mark = 7;</script>", "zira://app/sibling.html",
                     sibling));
    ASSERT_TRUE(load("<div id=d>full</div>"));
    run("document.getElementById('d').requestFullscreen()");
    ASSERT_TRUE(waitFor([&] { return web().containsFullScreenElement(_view); }));
    EXPECT_TRUE(web().closeView(_view));
    _view = makeView(_window);
    ASSERT_NE(_view, ui::ViewId::None);
    // The engine's answers to the closed page come in these turns of the loop.
    ASSERT_TRUE(load("<p>one</p>"));
    ASSERT_TRUE(load("<p>two</p>", "zira://other/page.html"));
    EXPECT_EQ(run("document.body.textContent").json, "\"two\"");
    // The page that shares the closed one's process kept its process and its state.
    EXPECT_EQ(run("window.mark", sibling).json, "7");
    EXPECT_EQ(failures, 0);
    // Nor does the engine fall when the process's last views go.
    EXPECT_TRUE(web().closeView(sibling));
    EXPECT_TRUE(web().closeView(_view));
    _views.clear();
    _view = makeView(_window);
    ASSERT_NE(_view, ui::ViewId::None);
    ASSERT_TRUE(load("<p>one</p>"));
    ASSERT_TRUE(load("<p>two</p>", "zira://other/page.html"));
    EXPECT_EQ(run("document.body.textContent").json, "\"two\"");
}

/// How many web processes run under this one (the engine's process is named so, in 15
/// letters, inside its sandbox's processes).
int webProcessesUnderUs()
{
    // The whole table is read first and the ancestry walked afterwards, because a child may be
    // listed before its parent.
    std::map<int, std::pair<int, std::string>> processes; // pid: parent, name
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        // Only folders named entirely by digits are processes; /proc holds much else.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The process may have ended since the folder was listed. The line is then empty, no
        // parentheses are found and the entry is passed over.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('(');
        // The name stands in parentheses and may hold some itself, so the last closing one is
        // searched for. In "812 (WebKitWebProces) S 790" the state S and the parent 790 follow it.
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        // Ended processes that wait for their parent have state Z and do not count as running.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state != 'Z')
            processes[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    int count = 0;
    for (const auto& [pid, process] : processes)
    {
        int at = process.first;
        // Climbs from parent to parent until it meets this process, the top of the tree or a
        // process that is not in the table. The sandbox puts processes of its own between us and
        // the engine's, so the direct parent alone would not do. The check with contains also
        // keeps the lookup after it from adding entries during the loop.
        while (at > 1 && at != ::getpid() && processes.contains(at))
            at = processes[at].first;
        if (at == ::getpid() && process.second == "WebKitWebProces")
            ++count;
    }
    return count;
}

TEST_F(GtkWebViewTest, AWindowsViewsRunInTheProcessStartedWithTheEnvironment)
{
    // The first view took the process started with the environment, and the window's next
    // view shares it; another window's view has one of its own.
    ASSERT_TRUE(load("<p>first</p>"));
    const ui::ViewId sibling = makeView(_window);
    ASSERT_TRUE(load("<p>sibling</p>", "zira://app/sibling.html", sibling));
    // Waited for, since processes start and end in their own time. A failure prints the count as
    // it is then.
    EXPECT_TRUE(waitFor([] { return webProcessesUnderUs() == 1; })) << webProcessesUnderUs();
    const ui::ViewId apart = makeView(_recorder->create());
    ASSERT_TRUE(load("<p>apart</p>", "zira://app/apart.html", apart));
    EXPECT_TRUE(waitFor([] { return webProcessesUnderUs() == 2; })) << webProcessesUnderUs();
}

TEST_F(GtkWebViewTest, TheViewsOfOneWindowShareAWebProcessAndAreEachToldItsEnd)
{
    const ui::ViewId sibling = makeView(_window);
    const ui::WindowHandle other = _recorder->create();
    ASSERT_NE(other, 0U);
    const ui::ViewId apart = makeView(other);
    ASSERT_NE(sibling, ui::ViewId::None);
    ASSERT_NE(apart, ui::ViewId::None);
    std::map<ui::ViewId, std::vector<ui::ProcessFailedKind>> failures;
    for (const ui::ViewId view : {_view, sibling, apart})
    {
        // The view's id is copied into the handler because the loop variable is gone by the time a
        // process ends.
        web().onProcessFailed(view, [&failures, view](ui::ProcessFailedKind kind)
                              { failures[view].push_back(kind); });
        ASSERT_TRUE(
            load("<p>page</p><script>window.mark = 7;</script>", "zira://app/page.html", view));
    }
    // Ended through the sibling, yet both views of the window must be told, each exactly once.
    webkit_web_view_terminate_web_process(web().webKitViewOf(sibling));
    ASSERT_TRUE(
        waitFor([&] { return failures[_view].size() == 1 && failures[sibling].size() == 1; }));
    EXPECT_EQ(failures[_view][0], ui::ProcessFailedKind::RenderProcessExited);
    EXPECT_EQ(failures[sibling][0], ui::ProcessFailedKind::RenderProcessExited);
    // The view of another window has a process of its own.
    EXPECT_EQ(run("window.mark", apart).json, "7");
    EXPECT_TRUE(failures[apart].empty());
    // Each view of the ended process loads again.
    for (const ui::ViewId view : {_view, sibling})
    {
        // The new process starts while the script is already being tried, so the mark is polled
        // until the reloaded page has set it again.
        web().reload(view);
        EXPECT_TRUE(waitFor([&] { return run("window.mark", view).json == "7"; }));
    }
}

TEST_F(GtkWebViewTest, ViewsMadeBesideAPageOfTheirWindowLoadEveryTimeTheirProcessIsShared)
{
    serveFramePages();
    std::map<ui::ViewId, int> frameMessages;
    // Each view made here adds the messages of its frames to the shared map under its own id. A
    // count of 2 says that one.html and its frames have loaded.
    const auto make = [&] { return makeFrameCountingView(frameMessages); };
    // Each round's first page loads, then two more views come beside it and load at once
    // (the earlier rounds' processes going meanwhile): every page loads, every time.
    for (int round = 0; round < 30; ++round)
    {
        // The first view has to finish loading alone, so that its process is settled when the two
        // others join it.
        std::vector<ui::ViewId> views{make()};
        ASSERT_NE(views[0], ui::ViewId::None);
        web().navigate(views[0], u"zira://app/one.html");
        ASSERT_TRUE(waitFor([&] { return frameMessages[views[0]] == 2; })) << "round " << round;
        for (int i = 0; i < 2; ++i)
        {
            views.push_back(make());
            ASSERT_NE(views.back(), ui::ViewId::None);
        }
        // Starts at 1, because the first view has its page already and must keep its count of 2
        // while the others load.
        for (std::size_t i = 1; i < views.size(); ++i)
            web().navigate(views[i], u"zira://app/one.html");
        ASSERT_TRUE(waitFor(
            [&]
            {
                return std::all_of(views.begin(), views.end(),
                                   [&](ui::ViewId view) { return frameMessages[view] == 2; });
            }))
            << "round " << round;
        // Closed without waiting for the processes to end, so the next round begins while they are
        // still going. That overlap is part of what is tried here, as are the many rounds: a
        // failure that depends on timing need not show in the first.
        for (ui::ViewId view : views)
            EXPECT_TRUE(web().closeView(view));
        _views.clear();
    }
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, FramesHaveTheirOwnMessagesScriptsAndEnds)
{
    std::vector<ui::FrameId> frames;
    std::map<ui::FrameId, std::vector<ui::WebMessage>> frameMessages;
    std::map<ui::FrameId, int> loaded;
    std::vector<ui::FrameId> destroyed;
    // Handlers for a frame are registered as soon as its creation is told, before its script says
    // 'hello', so the first message is not lost. The frame's id is copied into each of them, as
    // the parameter does not outlive this call.
    web().onFrameCreated(
        _view,
        [&](ui::FrameId frame)
        {
            frames.push_back(frame);
            web().onFrameWebMessageReceived(frame, [&, frame](const ui::WebMessage& message)
                                            { frameMessages[frame].push_back(message); });
            web().onFrameNavigationCompleted(frame, [&, frame](const ui::NavigationResult&)
                                             { ++loaded[frame]; });
            web().onFrameDestroyed(frame, [&, frame] { destroyed.push_back(frame); });
        });
    // Every frame speaks once when it loads and then returns whatever it is sent with "echo " in
    // front, so a frame's own words and its answers can be told apart.
    const std::string frame =
        "<script>window.chrome.webview.addEventListener('message',"
        " (event) => window.chrome.webview.postMessage('echo ' + event.data));"
        "window.chrome.webview.postMessage('hello');</script>";
    _pages["zira://app/frame.html"] = frame;
    _pages["zira://other/frame.html"] = frame;
    ASSERT_TRUE(load("<iframe id=same src='zira://app/frame.html'></iframe>"
                     "<iframe id=other src='zira://other/frame.html'></iframe>"));
    // A map entry appears with a frame's first message, so two entries mean that both frames have
    // been created and have spoken.
    ASSERT_TRUE(waitFor([&] { return frames.size() == 2 && frameMessages.size() == 2; }));
    // The two frames may be made in either order: each is known by the address it speaks from.
    std::map<std::string, ui::FrameId> byAddress;
    // The address comes with the message, as told by the host side, and not from the text that the
    // page chose.
    for (const auto& [id, messages] : frameMessages)
        byAddress[Util::utf16ToUtf8(messages.front().source)] = id;
    ASSERT_EQ(byAddress.size(), 2U);
    const ui::FrameId same = byAddress["zira://app/frame.html"];
    const ui::FrameId other = byAddress["zira://other/frame.html"];
    ASSERT_TRUE(same != ui::FrameId::None && other != ui::FrameId::None && same != other);
    const std::map<ui::FrameId, std::string> addresses = {{same, "zira://app/frame.html"},
                                                          {other, "zira://other/frame.html"}};
    for (const auto& [id, address] : addresses)
    {
        EXPECT_EQ(web().viewOf(id), _view);
        EXPECT_TRUE(web().frameHasEvents(id));
        ASSERT_EQ(frameMessages[id].size(), 1U);
        EXPECT_EQ(frameMessages[id][0].text, u"hello");
        EXPECT_EQ(frameMessages[id][0].source, Util::utf8ToUtf16(address));
        EXPECT_EQ(frameMessages[id][0].frame, id);
        // The count is exactly one: each frame tells the completion of its own navigation, not
        // that of its neighbour or of the page.
        EXPECT_TRUE(waitFor([&, frameId = id] { return loaded[frameId] == 1; }));

        // Scripts and messages reach that frame alone, across origins too.
        ScriptResult result;
        bool done = false;
        // The callback writes to variables of this loop turn, so the wait for done must come
        // before the turn ends. The address returned shows which frame ran the script.
        ASSERT_TRUE(web().executeScript(id, u"location.href",
                                        [&](int error, const std::u16string& json)
                                        {
                                            result = {error, Util::utf16ToUtf8(json)};
                                            done = true;
                                        }));
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(result.json, '"' + address + '"');
        // The same troublesome characters as for the page, sent raw within the JSON, must come
        // through the way to a frame as well.
        EXPECT_TRUE(web().postWebMessageAsJson(id, u"\"x</script>\u2028\""));
        ASSERT_TRUE(waitFor([&, frameId = id] { return frameMessages[frameId].size() == 2; }));
        EXPECT_EQ(frameMessages[id][1].text, u"echo x</script>\u2028");
    }
    // A frame's messages go to that frame's handler alone; none of them shows up among the page's.
    EXPECT_TRUE(_messages[_view].empty());

    // No page script reaches the host but through its own frame.
    EXPECT_EQ(
        run("[typeof window.__tvFramePost, typeof window.webkit?.messageHandlers?.tvWebView]").json,
        "[\"undefined\",\"undefined\"]");
    run("window.chrome.webview.postMessage('top')");
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(_messages[_view][0].source, u"zira://app/page.html");
    EXPECT_EQ(_messages[_view][0].frame, ui::FrameId::None);

    // A frame keeps its id across its documents.
    _pages["zira://app/next.html"] = frame;
    run("document.getElementById('same').src = 'zira://app/next.html'");
    // The third message: the first 'hello', the echo, and the 'hello' of the new document. Still
    // two frames in the list, so the new document was not told as a new frame.
    ASSERT_TRUE(waitFor([&] { return frameMessages[same].size() == 3; }));
    EXPECT_EQ(frameMessages[same][2].source, u"zira://app/next.html");
    EXPECT_EQ(frames.size(), 2U);

    // A frame that goes is destroyed.
    run("document.getElementById('other').remove()");
    EXPECT_TRUE(waitFor([&] { return destroyed.size() == 1; }));
    // Only the removed frame is told as gone. The other one has changed its document by now, and
    // that did not count as an end.
    EXPECT_EQ(destroyed, std::vector<ui::FrameId>{other});
    EXPECT_FALSE(web().isFrame(other));
}

TEST_F(GtkWebViewTest, ThreeViewsAndTheirFramesOpenNavigateAndCloseManyTimes)
{
    // ThreadSanitizer's own runtime faults now and then in this case: a thread of the browser
    // engine's (its IPC receive queue) that ends calls pthread_once from its thread-local
    // destructors after the runtime has let go of the thread's state. The case is about the
    // engine's own crash, which the other builds see.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime faults in an ending engine thread";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime faults in an ending engine thread";
#endif
#endif
    // The same pages as in the test before. Here all views start together and then go on to a
    // second page, where the test before lets one view load first.
    serveFramePages();
    std::map<ui::ViewId, int> frameMessages;
    for (int round = 0; round < 50; ++round)
    {
        std::vector<ui::ViewId> views;
        for (int i = 0; i < 3; ++i)
        {
            const ui::ViewId view = makeFrameCountingView(frameMessages);
            ASSERT_NE(view, ui::ViewId::None);
            web().setBounds(view, {0, 160 * i, 640, 160});
            web().setVisible(view, true);
            views.push_back(view);
        }
        // All three load at once, as a window's account views do.
        for (const auto& [uri, messages] :
             {std::pair{u"zira://app/one.html", 2}, std::pair{u"zira://app/two.html", 3}})
        {
            for (ui::ViewId view : views)
                web().navigate(view, uri);
            ASSERT_TRUE(waitFor(
                [&, messages = messages]
                {
                    return std::all_of(views.begin(), views.end(),
                                       [&](ui::ViewId view)
                                       { return frameMessages[view] == messages; });
                }))
                << "round " << round;
        }
        // All views of a round go at once, with their frames still in place, and the next round
        // starts without a pause.
        for (ui::ViewId view : views)
            EXPECT_TRUE(web().closeView(view));
        _views.clear();
    }
}

} // namespace

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace
{

// Defined down here because Xlib makes macros of common words, None among them. After these
// headers an expression such as ui::ViewId::None no longer compiles, so tests that need it belong
// further up.
bool canFakePointer()
{
    int major = 0;
    int minor = 0;
    int event = 0;
    int error = 0;
    // The display's kind is asked first: on anything but X11 the call after it would be given a
    // display that is not an X one. The versions and codes it fills in are not needed.
    return GDK_IS_X11_DISPLAY(gdk_display_get_default()) &&
           XTestQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &event, &error,
                               &major, &minor) != False;
}

void fakePointer(int x, int y)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // A screen number of -1 means the screen the pointer is on, and CurrentTime means without
    // delay.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    // Waits until the server has handled the move, so a button pressed next is pressed at the new
    // place.
    XSync(display, False);
}

void fakeButton(bool down)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Always the first button, the one the drag source listens to.
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
}

} // namespace

namespace
{

/// The paths one server was asked for.
std::vector<std::string> pathsOf(httptest::FakeHttpServer& server)
{
    std::vector<std::string> paths;
    // Method and path are joined by a space, as in "POST /posted", in the order the requests came,
    // so that a check can tell a form from a plain load of the same path.
    for (const httptest::FakeHttpServer::Request& request : server.requests())
        paths.push_back(request.method + ' ' + request.path);
    return paths;
}

// Compares whole entries: "POST /zira.html" is not found by way of "POST /zira.html?opaque".
bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(GtkWebViewTest, NavigationsAreDecidedOnTheirOwnAddressBeforeAnyRequestLeaves)
{
    httptest::FakeHttpServer site;
    httptest::FakeHttpServer other;
    // The page frames one origin of the other server; its guard keeps it off both.
    const auto framed = [&](const std::string& path) { return other.url(path, "localhost"); };
    const auto html = [](const std::string& body) {
        return httptest::FakeHttpServer::reply(200, body, {{"Content-Type", "text/html"}});
    };
    // The page holds one case of each kind: a frame, a form that posts into a named frame, a link
    // to an origin it does not frame and a link to one that it does.
    site.script("/page", html("<iframe id=f src='" + framed("/framed") +
                              "'></iframe><iframe name=named></iframe>"
                              "<form id=p method=post target=named action='" +
                              framed("/posted") +
                              "'><input name=a value=1></form>"
                              "<p><a id=l href='" +
                              other.url("/clicked") +
                              "'>away</a></p>"
                              "<p><a id=t href='" +
                              framed("/top") + "'>framed</a></p>"));
    site.script("/script",
                html("<script>location.href = '" + other.url("/scripted") + "';</script>"));
    site.script("/redirect", httptest::FakeHttpServer::redirect(302, other.url("/redirected")));
    other.script("/framed", html("<p>framed</p>"));
    other.script("/posted", html("<p>posted</p>"));
    other.script("/top", html("<p>top</p>"));

    std::vector<ui::NavigationStart> starts;
    // With the slash at its end, the prefix cannot match a longer port that begins with the same
    // digits: an origin on port 80 would otherwise let port 8080 pass.
    const std::u16string siteOrigin = Util::utf8ToUtf16(site.url("/"));
    web().onNavigationStarting(_view,
                               [&](ui::NavigationStart& start)
                               {
                                   start.cancel = !start.uri.starts_with(siteOrigin);
                                   // Copied after the decision, so that each record also holds
                                   // what the guard answered.
                                   starts.push_back(start);
                               });
    // Takes the number of completed navigations known beforehand, so that an older cancelled one
    // at the end of the list is not taken for the new one.
    const auto cancelledAfter = [&](std::size_t completed)
    {
        return waitFor(
            [&]
            {
                return _completed[_view].size() > completed &&
                       _completed[_view].back().webErrorStatus == ui::WebErrorCancelled;
            });
    };

    ASSERT_TRUE(open(site.url("/page")));
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].uri, Util::utf8ToUtf16(site.url("/page")));
    EXPECT_FALSE(starts[0].isUserInitiated);
    // A frame's navigations are the frame's own: the page's guard never sees them.
    ASSERT_TRUE(waitFor([&] { return contains(pathsOf(other), "GET /framed"); }));
    run("document.getElementById('p').submit()");
    ASSERT_TRUE(waitFor([&] { return contains(pathsOf(other), "POST /posted"); }));
    // Still the page's own start alone: neither the frame's load nor the form posted into a frame
    // was put to the guard.
    EXPECT_EQ(starts.size(), 1U);

    // A clicked link: its own address, with the user's gesture; cancelled, nothing is sent.
    std::size_t completed = _completed[_view].size();
    // Clicked with real button events, because a click made by script would not carry the user's
    // gesture that is checked below.
    clickOn("l");
    ASSERT_TRUE(cancelledAfter(completed));
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[1].uri, Util::utf8ToUtf16(other.url("/clicked")));
    EXPECT_TRUE(starts[1].isUserInitiated);
    // To the framed origin the page's request may leave as a frame's would, but what it
    // answers is decided by the page's guard before it shows.
    clickOn("t");
    ASSERT_TRUE(waitFor([&] { return starts.size() == 3; }));
    completed = _completed[_view].size();
    EXPECT_EQ(starts[2].uri, Util::utf8ToUtf16(framed("/top")));
    EXPECT_TRUE(starts[2].isUserInitiated);
    // The start was told and refused, so the view still names the page it was on.
    EXPECT_EQ(web().source(_view), Util::utf8ToUtf16(site.url("/page")));

    // The page's own script, and a redirect.
    completed = _completed[_view].size();
    web().navigate(_view, Util::utf8ToUtf16(site.url("/script")));
    // Two more starts: the allowed load of /script itself, at index 3, and then the address its
    // script goes to, at index 4.
    ASSERT_TRUE(waitFor([&] { return starts.size() == 5; }));
    EXPECT_EQ(starts[4].uri, Util::utf8ToUtf16(other.url("/scripted")));
    EXPECT_FALSE(starts[4].isUserInitiated);
    EXPECT_FALSE(starts[4].isRedirected);
    // The allowed page may complete first, so the cancelled navigation is looked for beyond that
    // one more completion.
    ASSERT_TRUE(cancelledAfter(completed + 1));
    completed = _completed[_view].size();
    web().navigate(_view, Util::utf8ToUtf16(site.url("/redirect")));
    // Index 5 is the address on the site and index 6 the target of its redirect. The guard is
    // asked about both, since the first being allowed says nothing about the second.
    ASSERT_TRUE(waitFor([&] { return starts.size() == 7; }));
    // No extra completion is allowed for here, unlike with the script: the redirect shows no page
    // of its own, so the whole navigation ends once, as cancelled.
    ASSERT_TRUE(cancelledAfter(completed));
    EXPECT_EQ(starts[6].uri, Util::utf8ToUtf16(other.url("/redirected")));
    EXPECT_TRUE(starts[6].isRedirected);
    EXPECT_EQ(web().source(_view), Util::utf8ToUtf16(site.url("/script")));

    // A last load on the site: by then a request that had left would have arrived.
    const std::size_t before = pathsOf(other).size();
    ASSERT_TRUE(open(site.url("/page")));
    ASSERT_TRUE(waitFor([&] { return pathsOf(other).size() > before; }));
    const std::vector<std::string> asked = pathsOf(other);
    // "/top" is left out on purpose: to an origin the page frames, a request may leave before the
    // guard decides.
    for (const char* never : {"GET /clicked", "GET /scripted", "GET /redirected"})
        EXPECT_FALSE(contains(asked, never)) << never;
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, ANewWindowNamesTheFrameThatAskedForIt)
{
    std::vector<std::shared_ptr<ui::NewWindowRequest>> asked;
    web().onNewWindowRequested(_view, [&](const std::shared_ptr<ui::NewWindowRequest>& request)
                               { asked.push_back(request); });
    int frames = 0;
    web().onFrameCreated(_view, [&](ui::FrameId) { ++frames; });
    // The link and the button fill their frames, so a click on the middle of the iframe element
    // hits them. The helper finds elements only in the top page and could not look them up inside
    // a frame of another origin.
    const std::string filling = "style='display:block;width:100%;height:100%;margin:0'";
    _pages["zira://other/link.html"] = "<body style='margin:0'><a target=_blank " + filling +
                                       " href='zira://other/popup.html'>open</a></body>";
    _pages["zira://other/open.html"] =
        "<body style='margin:0'><button " + filling +
        " onclick=\"window.open('popup.html?by=script')\">open</button></body>";
    _pages["zira://app/popup.html"] = "<p>popup</p>";
    ASSERT_TRUE(load("<body style='margin:0'>"
                     "<iframe id=link src='zira://other/link.html'></iframe>"
                     "<iframe id=open src='zira://other/open.html'></iframe></body>"));
    ASSERT_TRUE(waitFor([&] { return frames == 2; }));
    // A frame first holds an empty document that the page may read. A contentDocument of null
    // means that the foreign page has taken its place, and only then is there something to click.
    EXPECT_TRUE(waitFor(
        [&]
        {
            return run("[...document.querySelectorAll('iframe')].every("
                       "(f) => f.contentDocument === null)")
                       .json == "true";
        }));

    // A frame of another origin: its link, and its script on the user's click.
    clickOn("link");
    ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0]->uri, u"zira://other/popup.html");
    EXPECT_EQ(asked[0]->originalSourceFrameSource, u"zira://other/link.html");
    clickOn("open");
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    // The script gave only 'popup.html?by=script'; the address is made whole from the frame that
    // asked and not from the page around it.
    EXPECT_EQ(asked[1]->uri, u"zira://other/popup.html?by=script");
    EXPECT_EQ(asked[1]->originalSourceFrameSource, u"zira://other/open.html");
    // The page's own.
    run("window.open('zira://app/popup.html')");
    ASSERT_TRUE(waitFor([&] { return asked.size() == 3; }));
    EXPECT_EQ(asked[2]->originalSourceFrameSource, u"zira://app/page.html");
}

} // namespace

namespace
{

/// A view whose web process has no frame bridge (a folder without it).
class GtkWebViewWithoutBridgeTest : public gtkwebtest::WebViewTest
{
protected:
    void SetUp() override
    {
        // An array and not a literal, since mkdtemp writes the name it has made into it.
        char pattern[] = "/tmp/tv-no-bridge-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _noBridge = pattern;
        // Must be set before the base fixture starts the engine, which would otherwise have its
        // usual folder by then. The folder is empty, so there is no bridge in it to load.
        g_setenv("TV_WEB_EXTENSIONS_DIR", _noBridge.c_str(), TRUE);
        gtkwebtest::WebViewTest::SetUp();
    }
    void TearDown() override
    {
        // Undone in reverse: the engine goes first, then the variable, so that tests after this
        // one run with the bridge again, and last the folder.
        gtkwebtest::WebViewTest::TearDown();
        g_unsetenv("TV_WEB_EXTENSIONS_DIR");
        std::filesystem::remove_all(_noBridge);
    }
    // Kept as a member, because TearDown has to remove the folder that SetUp made.
    std::string _noBridge;
};

TEST_F(GtkWebViewWithoutBridgeTest, MessagesWhoseFrameAndOriginCannotBeToldAreRefused)
{
    bool loaded = false;
    web().onDOMContentLoaded(_view, [&] { loaded = true; });
    int frames = 0;
    web().onFrameCreated(_view, [&](ui::FrameId) { ++frames; });
    _pages["zira://other/frame.html"] =
        "<script>window.chrome.webview.postMessage('from a frame');</script>";
    // Three attempts: the page's ordinary post, a direct call of the inner handler with a source
    // that the page only claims, and a post from a frame of another origin. Without the bridge
    // nothing vouches for who is speaking, so even the page's honest message is refused.
    ASSERT_TRUE(load("<script>window.chrome.webview.postMessage('from the page');"
                     " window.webkit.messageHandlers.tvWebView.postMessage({kind: 'message',"
                     " source: 'zira://app/page.html', json: '\"claimed\"', isString: true,"
                     " text: 'claimed'});</script>"
                     "<iframe src='zira://other/frame.html'></iframe>"));
    EXPECT_TRUE(waitFor([&] { return loaded; }));
    // A round trip through the page after them: none of the messages came.
    EXPECT_EQ(run("document.querySelector('iframe') !== null").json, "true");
    EXPECT_TRUE(_messages[_view].empty());
    // Frames are not told either, so a host cannot be handed an id for something it could not tell
    // apart.
    EXPECT_EQ(frames, 0);
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, AFormReachesTheFiltersWithItsPostersOwnOriginAndIsStillSent)
{
    httptest::FakeHttpServer site;
    httptest::FakeHttpServer other;
    const auto html = [](const std::string& body) {
        return httptest::FakeHttpServer::reply(200, body, {{"Content-Type", "text/html"}});
    };
    const std::string editor = other.url("/zira.html");
    // A field named "action" does not hide where the form goes.
    site.script(
        "/page",
        html("<iframe name=editor></iframe><form id=f method=post target=editor action='" + editor +
             "'><input name=access_token value='t k&amp;'>"
             "<input name=action value=hidden></form>"
             "<iframe sandbox='allow-forms allow-scripts' srcdoc=\"<form method=post action='" +
             editor +
             "?opaque'><input name=a value=1></form>"
             "<script>document.forms[0].submit()</script>\"></iframe>"));
    other.script("/zira.html", html("<p>editor</p>"));
    other.script("/zira.html?opaque", html("<p>editor</p>"));
    // Both addresses match the pattern. The filter is limited to documents, which is what a form
    // posted into a frame asks for.
    ASSERT_EQ(web().addResourceFilter(_view, {u"*/zira.html*", ui::ResourceContext::Document}), 0);
    ASSERT_TRUE(open(site.url("/page")));
    // This form sends itself, so it is waited for first. The other one is then submitted from the
    // page.
    ASSERT_TRUE(waitFor([&] { return contains(pathsOf(other), "POST /zira.html?opaque"); }));
    run("document.getElementById('f').submit()");
    ASSERT_TRUE(waitFor([&] { return contains(pathsOf(other), "POST /zira.html"); }));

    // Keyed by address, so the two posts are looked up without regard to their order. The page's
    // own request, if recorded, does not begin with the editor's address and is left out.
    std::map<std::string, ui::WebResourceRequest> told;
    for (const ui::WebResourceRequest& request : _requests)
        if (request.uri.starts_with(Util::utf8ToUtf16(editor)))
            told[Util::utf16ToUtf8(request.uri)] = request;
    ASSERT_EQ(told.size(), 2U);
    const ui::WebResourceRequest& posted = told[editor];
    EXPECT_EQ(posted.method, u"POST");
    EXPECT_EQ(posted.context, ui::ResourceContext::Document);
    // The space becomes a plus sign and the ampersand %26, and the field named "action" is sent
    // like any other.
    EXPECT_EQ(posted.content->readToEnd(), "access_token=t+k%26&action=hidden");
    // An origin has no path, so it is compared with the site's address without a slash at its end.
    // A sandboxed document has an opaque origin instead, which is written as "null".
    EXPECT_EQ(posted.senderOrigin, Util::utf8ToUtf16(site.url("")));
    EXPECT_EQ(told[editor + "?opaque"].senderOrigin, u"null");
    // The network got the form as the page sent it.
    for (const httptest::FakeHttpServer::Request& request : other.requests())
    {
        if (request.path == "/zira.html")
        {
            EXPECT_EQ(request.body, "access_token=t+k%26&action=hidden");
        }
    }
}

} // namespace

namespace
{

TEST_F(GtkWebViewTest, AFilteredWebRequestIsAnsweredByTheHostUnderItsOwnAddress)
{
    httptest::FakeHttpServer site;
    httptest::FakeHttpServer other;
    // An address on a real server that has no reply scripted for it. It stands in the request, but
    // the server itself must never be asked.
    const std::string bundled = other.url("/ziralocal/bundled/");
    site.script("/page", httptest::FakeHttpServer::reply(
                             200, "<script src='" + bundled + "app.js?v=1'></script>",
                             {{"Content-Type", "text/html"}}));
    ASSERT_EQ(web().addResourceFilter(_view, {u"*/ziralocal/bundled/*"}), 0);
    _answer = [&](ui::WebResourceRequest& request)
    {
        // Compared whole, query included, so the handler answers this one script and leaves
        // everything else.
        if (request.uri != Util::utf8ToUtf16(bundled + "app.js?v=1"))
            return false;
        request.response = web().createResponse(
            _environment,
            std::make_shared<ui::MemoryStream>("window.fromShell = document.currentScript.src;"),
            200, u"OK", u"Content-Type: text/javascript\r\n");
        return true;
    };
    ASSERT_TRUE(open(site.url("/page")));
    EXPECT_TRUE(waitFor([&] { return run("typeof window.fromShell").json == "\"string\""; }));
    // One the handlers leave fails as a network error would: it cannot go back to the network.
    run(Util::utf8ToUtf16("fetch('" + bundled +
                          "missing.txt').then(() => { window.got = 'yes'; },"
                          " () => { window.got = 'no'; })"));
    EXPECT_TRUE(waitFor([&] { return run("window.got").json == "\"no\""; }));
    // A refused cross-origin answer would also give 'no' on the page. The server's empty log is
    // what shows that neither request went out.
    EXPECT_TRUE(pathsOf(other).empty());
    std::vector<std::u16string> told;
    for (const ui::WebResourceRequest& request : _requests)
        told.push_back(request.uri);
    // The failed address was still put to the handlers before it failed, so a host does learn of
    // what it leaves unanswered.
    EXPECT_TRUE(std::find(told.begin(), told.end(), Util::utf8ToUtf16(bundled + "missing.txt")) !=
                told.end());
}

} // namespace
