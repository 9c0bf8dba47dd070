// The GTK back end on a display of its own. The rows that hold on every back end run on both,
// the headless one and GTK's (a typed suite); the rest are GTK's own: the GLib main loop under
// the queue and the nested loops, timers on the real clock, widgets of the windows, painting,
// the clipboard through GTK, dialogs (the file choosers too) answered as a user would, drops of
// files and the monitors of the display.
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"

#include "common/Util.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

using namespace ui;
using uitest::Recorder;

namespace
{

// Runs the platform interface on real back ends. A fixture opens a platform and a Recorder on it;
// the recorder creates windows, logs their messages and lets a test hook a handler for a message
// id. A test acts through the platform, then turns the loop until the effect has arrived.
// EveryBackEndTest runs the same bodies on the headless and the GTK back end, while
// GtkPlatformTest also looks at the widgets. Dialogs and menus block their caller in a loop of
// their own, so the simulated user's answer is queued before the call that opens them.
constexpr std::uint32_t Ping = WM_APP + 1;
// Numbers from WM_APP up are left to programs by Win32, so neither id meets a message of the
// system.
constexpr std::uint32_t Pong = WM_APP + 2;

// A failed open is reported here with its reason, but the null pointer is still returned; the
// fixture's SetUp has to stop the test on it.
std::unique_ptr<GtkPlatform> openGtk()
{
    std::string error;
    std::unique_ptr<GtkPlatform> platform = GtkPlatform::open(error);
    EXPECT_TRUE(platform) << error;
    return platform;
}

// Only declared, so adding a back end to the type list without a specialisation does not compile.
template <typename Back> struct BackEnd;
template <> struct BackEnd<HeadlessPlatform>
{
    static std::unique_ptr<Platform> make() { return std::make_unique<HeadlessPlatform>(); }
};
template <> struct BackEnd<GtkPlatform>
{
    static std::unique_ptr<Platform> make() { return openGtk(); }
};

// The fixture is a template, so the test bodies reach its members through this->. They hold the
// platform as the plain interface and can use nothing that only one back end has.
template <typename Back> class EveryBackEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _platform = BackEnd<Back>::make();
        ASSERT_TRUE(_platform);
        _recorder = std::make_unique<Recorder>(*_platform);
    }
    void TearDown() override
    {
        // The recorder was built on a reference to the platform, so it must go first. Both resets
        // also work on null, which matters because TearDown runs even when SetUp failed.
        _recorder.reset();
        _platform.reset();
    }

    // Counts over all windows of the recorder: a log entry is a pair of window and message id, and
    // only the id is compared.
    std::size_t count(std::uint32_t id) const
    {
        return static_cast<std::size_t>(std::count_if(_recorder->log.begin(), _recorder->log.end(),
                                                      [id](const auto& entry)
                                                      { return entry.second == id; }));
    }

    std::unique_ptr<Platform> _platform;
    std::unique_ptr<Recorder> _recorder;
};

using BackEnds = ::testing::Types<HeadlessPlatform, GtkPlatform>;
struct BackEndNames
{
    // gtest asks the generator by this name.
    template <typename T> static std::string GetName(int) // NOLINT(readability-identifier-naming)
    {
        return std::is_same_v<T, GtkPlatform> ? "Gtk" : "Headless";
    }
};
TYPED_TEST_SUITE(EveryBackEndTest, BackEnds, BackEndNames);

TYPED_TEST(EveryBackEndTest, PostsAndDispatchesFromOtherThreadsKeepTheirOrderAndRunOnTheUiThread)
{
    Platform& platform = *this->_platform;
    const WindowHandle window = this->_recorder->create();
    // Only handlers and dispatched functions touch this, and both run on the UI thread, so it
    // needs no lock although two other threads cause the entries.
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> arrived;
    this->_recorder->on(Ping,
                        [&](Message& message)
                        {
                            EXPECT_TRUE(platform.isUiThread());
                            arrived.emplace_back(message.wParam, message.lParam);
                            return 0;
                        });
    constexpr int perProducer = 100;
    auto produce = [&](std::uintptr_t producer)
    {
        for (int i = 0; i < perProducer; ++i)
        {
            // Each pass queues a message numbered 2 * i and a function numbered 2 * i + 1. A
            // producer's entries thus count from 0 to 199 without a gap only if posts and
            // dispatches share one order.
            ASSERT_TRUE(platform.post(window, Ping, producer, 2 * i));
            ASSERT_TRUE(platform.dispatch(
                [&arrived, producer, i, &platform]
                {
                    EXPECT_TRUE(platform.isUiThread());
                    arrived.emplace_back(producer, 2 * i + 1);
                }));
        }
    };
    std::thread first(produce, 1);
    std::thread second(produce, 2);
    first.join();
    second.join();
    // The producers have finished, so everything is queued before the loop starts: two producers,
    // 100 passes and two entries a pass make 400.
    platform.runLoop([&] { return arrived.size() == 4 * perProducer; });
    // Holds the next number expected from each producer. How the two producers mix is left open;
    // only the order within each one is checked.
    std::map<std::uintptr_t, std::intptr_t> next{{1, 0}, {2, 0}};
    for (const auto& [producer, sequence] : arrived)
        EXPECT_EQ(next[producer]++, sequence) << "producer " << producer;
}

TYPED_TEST(EveryBackEndTest, ASendFromAThreadWaitsForTheUiThreadOrGivesUpAtItsTimeOut)
{
    Platform& platform = *this->_platform;
    const WindowHandle window = this->_recorder->create();
    this->_recorder->on(Ping,
                        [](Message& message) { return static_cast<LResult>(message.wParam * 2); });
    // Starts with a value, so the empty result checked below must have been written by the send
    // that gave up.
    std::optional<LResult> answer = 1;
    // Nobody pumps: the send gives up, its message stays queued and is taken later.
    std::thread(
        [&]
        { answer = platform.sendTimeout(window, Ping, 1, 0, {}, std::chrono::milliseconds(1)); })
        .join();
    EXPECT_EQ(std::nullopt, answer);
    EXPECT_EQ(0U, this->count(Ping));
    platform.runLoop([&] { return this->count(Ping) == 1; });

    // A send without a time-out is answered by the UI thread's loop, a nested one too.
    std::atomic<bool> returned{false};
    // answer is written before returned is set, and the wake makes a waiting loop test its
    // condition again. Without it the loop could sleep on after the send has come back.
    std::thread sender(
        [&]
        {
            answer = platform.send(window, Ping, 21);
            returned = true;
            platform.wake();
        });
    this->_recorder->on(Pong,
                        [&](Message&)
                        {
                            // The handler does not return until the other thread's send has, so
                            // that send can be answered by this inner loop. Its handler doubles 21
                            // to 42.
                            platform.runLoop([&] { return returned.load(); });
                            return 0;
                        });
    ASSERT_TRUE(platform.post(window, Pong));
    platform.runLoop([&] { return this->count(Pong) == 1 && returned.load(); });
    // The join comes before the read of answer, which the other thread wrote.
    sender.join();
    EXPECT_EQ(42, answer);
}

TYPED_TEST(EveryBackEndTest, ANestedLoopKeepsDispatchingAndTheOuterOneGoesOnAfterIt)
{
    Platform& platform = *this->_platform;
    const WindowHandle window = this->_recorder->create();
    std::vector<int> order;
    this->_recorder->on(Ping,
                        [&](Message& message)
                        {
                            order.push_back(static_cast<int>(message.wParam));
                            // The queue holds 1 and 4 when message 1 is handled, and its handler
                            // adds 2 and 3 behind them. The inner loop runs 4 and 2, finds three
                            // entries and returns; 10 is added, and the outer loop then delivers
                            // 3.
                            if (message.wParam == 1)
                            {
                                platform.post(window, Ping, 2);
                                platform.post(window, Ping, 3);
                                platform.runLoop([&] { return order.size() == 3; });
                                order.push_back(10);
                            }
                            return 0;
                        });
    ASSERT_TRUE(platform.post(window, Ping, 1));
    ASSERT_TRUE(platform.post(window, Ping, 4));
    platform.runLoop([&] { return order.size() == 5; });
    // The inner loop returns as soon as its condition holds, the rest waiting for the outer.
    EXPECT_EQ((std::vector<int>{1, 4, 2, 10, 3}), order);

    // What was queued before the inner loop began is run by it too.
    order.clear();
    this->_recorder->on(Pong,
                        [&](Message&)
                        {
                            // Message 5 was queued behind this one before the handler ran. The
                            // inner loop has to deliver it, or its condition would never hold;
                            // hence 5 stands before 20.
                            platform.runLoop([&] { return !order.empty(); });
                            order.push_back(20);
                            return 0;
                        });
    ASSERT_TRUE(platform.post(window, Pong));
    ASSERT_TRUE(platform.post(window, Ping, 5));
    platform.runLoop([&] { return order.size() == 2; });
    EXPECT_EQ((std::vector<int>{5, 20}), order);
}

TYPED_TEST(EveryBackEndTest, APostToAWindowThatWentIsFreedUndeliveredAndItsTimersStop)
{
    Platform& platform = *this->_platform;
    std::atomic<int> freed{0};
    const WindowHandle window = this->_recorder->create();
    // The payload counts its own release. One is queued when the window goes and the other is
    // refused by the post after it; both must be freed, which makes 2.
    ASSERT_TRUE(platform.post(window, Ping, 0, 0, uitest::trackedPayload(freed)));
    ASSERT_TRUE(platform.setTimer(window, 7, std::chrono::milliseconds(1)));
    ASSERT_TRUE(platform.destroyWindow(window));
    EXPECT_FALSE(platform.post(window, Ping, 0, 0, uitest::trackedPayload(freed)));
    // The timer went with its window, so there is nothing left to kill.
    EXPECT_FALSE(platform.killTimer(window, 7));
    // A message to a second window goes through the same queue. Once it has arrived, the earlier
    // post has been passed over, so a Ping count of 0 means dropped and not merely late.
    const WindowHandle other = this->_recorder->create();
    ASSERT_TRUE(platform.post(other, Pong));
    platform.runLoop([&] { return this->count(Pong) == 1; });
    EXPECT_EQ(2, freed.load());
    EXPECT_EQ(0U, this->count(Ping));
}

TYPED_TEST(EveryBackEndTest, ATimerTicksUntilItsHandlerKillsIt)
{
    Platform& platform = *this->_platform;
    const WindowHandle window = this->_recorder->create();
    int ticks = 0;
    this->_recorder->on(WM_TIMER,
                        [&](Message& message)
                        {
                            EXPECT_EQ(5U, message.wParam);
                            // The timer is killed from inside its own tick, so the back end must
                            // cope with a timer that ends while its handler runs.
                            if (++ticks == 3)
                            {
                                EXPECT_TRUE(platform.killTimer(window, 5));
                            }
                            return 0;
                        });
    const std::uint64_t start = platform.tickCount();
    ASSERT_TRUE(platform.setTimer(window, 5, std::chrono::milliseconds(5)));
    platform.runLoop([&] { return ticks == 3; });
    // Three periods of 5 ms cannot pass in less than 15 ms. There is no upper bound, since a busy
    // machine may be late.
    EXPECT_GE(platform.tickCount() - start, 15U) << "three periods of the real clock";
    // A timer that is already gone answers false, and a period of zero is refused when the timer
    // is set.
    EXPECT_FALSE(platform.killTimer(window, 5));
    EXPECT_FALSE(platform.setTimer(window, 6, std::chrono::milliseconds(0)));
}

TYPED_TEST(EveryBackEndTest, GeometryMovesSendSizeAndMaximisingTakesTheWorkArea)
{
    Platform& platform = *this->_platform;
    const WindowHandle window = this->_recorder->create();
    std::intptr_t sizeParam = 0;
    this->_recorder->on(WM_SIZE,
                        [&](Message& message)
                        {
                            sizeParam = message.lParam;
                            return 0;
                        });
    // The rectangle holds edges, not a size: 310 - 10 is 300 wide and 220 - 20 is 200 high. The
    // client area has the same size, so no frame is counted in.
    ASSERT_TRUE(platform.setWindowPos(window, Rect{10, 20, 310, 220}, SWP_NOZORDER));
    EXPECT_EQ((Rect{10, 20, 310, 220}), platform.windowRect(window));
    EXPECT_EQ((Rect{0, 0, 300, 200}), platform.clientRect(window));
    // WM_SIZE packs the height into the upper 16 bits and the width into the lower ones.
    EXPECT_EQ((200 << 16) | 300, sizeParam);
    // The client point is moved by the window's corner: 10 + 5 is 15 and 20 + 7 is 27.
    EXPECT_EQ((Point{15, 27}), platform.clientToScreen(window, Point{5, 7}));

    const std::optional<MonitorInfo> monitor =
        platform.monitorInfo(platform.monitorFromWindow(window, MonitorDefault::Nearest));
    ASSERT_TRUE(monitor);
    // showWindow answers whether the window was visible before, so the first call gives false and
    // the later ones true. Comparing with a bool also fails on an empty answer.
    EXPECT_EQ(false, platform.showWindow(window, ShowCommand::ShowMaximized));
    EXPECT_TRUE(platform.isVisible(window));
    EXPECT_TRUE(platform.isZoomed(window));
    EXPECT_EQ(monitor->workArea, platform.windowRect(window));
    EXPECT_EQ(window, platform.foregroundWindow());
    // Restoring must bring back the rectangle set before the window was maximised, so the back end
    // has to remember it.
    EXPECT_EQ(true, platform.showWindow(window, ShowCommand::Restore));
    EXPECT_EQ((Rect{10, 20, 310, 220}), platform.windowRect(window));
    // The point lies one pixel inside the corner at 10,20. Once the window is hidden, the same
    // point finds no window and gives 0.
    EXPECT_EQ(window, platform.windowFromPoint(Point{11, 21}));
    EXPECT_EQ(true, platform.showWindow(window, ShowCommand::Hide));
    EXPECT_FALSE(platform.isVisible(window));
    EXPECT_EQ(0U, platform.windowFromPoint(Point{11, 21}));
}

TYPED_TEST(EveryBackEndTest, TheClipboardRendersADelayedFormatThroughItsOwner)
{
    Platform& platform = *this->_platform;
    const WindowHandle owner = this->_recorder->create();
    const ClipboardFormat html = platform.registerClipboardFormat(u"HTML Format");
    // Names that differ only in case are one format, and the first spelling is the one kept.
    EXPECT_EQ(html, platform.registerClipboardFormat(u"html format"));
    EXPECT_EQ(u"HTML Format", platform.clipboardFormatName(html));
    // "hi" in UTF-16, low byte first, with its terminating zero unit.
    const Bytes text{'h', 0, 'i', 0, 0, 0};
    this->_recorder->on(WM_RENDERFORMAT,
                        [&](Message& message)
                        {
                            EXPECT_EQ(CF_UNICODETEXT, message.wParam);
                            // The handler supplies the data while the reader has the clipboard
                            // open, so it does not open or close it itself.
                            platform.setClipboardData(CF_UNICODETEXT, text);
                            return 0;
                        });
    ASSERT_TRUE(platform.openClipboard(owner));
    std::thread([&] { EXPECT_FALSE(platform.openClipboard(0)) << "another thread has it open"; })
        .join();
    ASSERT_TRUE(platform.emptyClipboard());
    // No value is a promise: the format is listed at once, but its bytes are asked of the owner by
    // WM_RENDERFORMAT at the first read.
    ASSERT_TRUE(platform.setClipboardData(CF_UNICODETEXT, std::nullopt));
    ASSERT_TRUE(platform.closeClipboard());
    EXPECT_EQ(owner, platform.clipboardOwner());
    EXPECT_EQ((std::vector<ClipboardFormat>{CF_UNICODETEXT}), platform.clipboardFormats());

    // Opened for no window, as a reader who owns nothing. The first read makes the owner render,
    // and the second is served from what was stored, so the count stays at 1.
    ASSERT_TRUE(platform.openClipboard(0));
    EXPECT_EQ(text, platform.clipboardData(CF_UNICODETEXT));
    EXPECT_EQ(1U, this->count(WM_RENDERFORMAT));
    EXPECT_EQ(text, platform.clipboardData(CF_UNICODETEXT)) << "rendered once";
    EXPECT_EQ(1U, this->count(WM_RENDERFORMAT));
    // Emptying it again tells the owner.
    ASSERT_TRUE(platform.emptyClipboard());
    EXPECT_EQ(1U, this->count(WM_DESTROYCLIPBOARD));
    ASSERT_TRUE(platform.closeClipboard());
    // The clipboard is closed already, so a second close is refused.
    EXPECT_FALSE(platform.closeClipboard());
}

// -- GTK's own --

class GtkPlatformTest : public ::testing::Test
{
protected:
    // Keeps the concrete GtkPlatform, because these tests need its access to overlays, toplevels
    // and painted pixels. If opening fails, gtest skips the test body.
    void SetUp() override
    {
        _platform = openGtk();
        ASSERT_TRUE(_platform);
        _recorder = std::make_unique<Recorder>(*_platform);
    }
    void TearDown() override
    {
        _recorder.reset();
        _platform.reset();
    }

    /// Runs the UI thread's loop until `done`, GTK's events included.
    void runUntil(const std::function<bool()>& done)
    {
        // If the wait gives up, the assertion records the failure but leaves only this helper; the
        // lines of the test behind the call still run.
        ASSERT_TRUE(testsupport::waitFor(
            [&]
            {
                _platform->flushForTest();
                return done();
            }));
    }

    /// Runs `act` on the first visible top-level window that `wanted` takes, once it shows (a
    /// dialog's own loop runs it), as a user would.
    void onceShown(std::function<bool(GtkWindow*)> wanted, std::function<void(GtkWindow*)> act)
    {
        struct Wait
        {
            std::function<bool(GtkWindow*)> wanted;
            std::function<void(GtkWindow*)> act;
        };
        // GLib takes a plain function pointer, so the lambda captures nothing and the plus sign
        // converts it. Its state travels in the data pointer.
        static constexpr auto look = +[](gpointer data) -> gboolean
        {
            auto* wait = static_cast<Wait*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWindow* shown = nullptr;
            for (GList* at = windows; at != nullptr; at = at->next)
            {
                if (gtk_widget_get_visible(GTK_WIDGET(at->data)) &&
                    wait->wanted(GTK_WINDOW(at->data)))
                    shown = GTK_WINDOW(at->data);
            }
            // Only the list is the caller's to free; the windows in it belong to GTK.
            g_list_free(windows);
            if (shown == nullptr)
                return G_SOURCE_CONTINUE;
            wait->act(shown);
            return G_SOURCE_REMOVE;
        };
        // The source owns the Wait. It looks every 5 ms, and when look returns G_SOURCE_REMOVE
        // GLib drops the source and calls the last function, which deletes the Wait. The two
        // functions are moved in because this method returns long before they are called.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 5, look, new Wait{std::move(wanted), std::move(act)},
                           [](gpointer data) { delete static_cast<Wait*>(data); });
    }

    /// Runs `act` from the loop once `ready` holds (a dialog's own loop runs it too).
    static void once(std::function<bool()> ready, std::function<void()> act)
    {
        struct Wait
        {
            std::function<bool()> ready;
            std::function<void()> act;
        };
        static constexpr auto look = +[](gpointer data) -> gboolean
        {
            auto* wait = static_cast<Wait*>(data);
            if (!wait->ready())
                return G_SOURCE_CONTINUE;
            wait->act();
            return G_SOURCE_REMOVE;
        };
        // Owned by its source in the same way as in onceShown. Whatever the two functions refer to
        // must live until the source has fired.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 5, look, new Wait{std::move(ready), std::move(act)},
                           [](gpointer data) { delete static_cast<Wait*>(data); });
    }

    /// Answers the file chooser that shows as a user would: `choose` sets its files, and once
    /// `chosen` holds (the chooser loads its folder in its own time) it gets `response`. Its
    /// title is kept in `_dialogs`.
    void answerChooser(std::function<void(GtkFileChooser*)> choose,
                       std::function<bool(GtkFileChooser*)> chosen, int response)
    {
        // Works in two steps: when the chooser shows, its title is kept and choose is run; then a
        // second source polls chosen and sends the response. Between the polls the chooser's own
        // loop goes on, which it needs to load a folder. The functions are copied into the lambda,
        // but what they capture by reference must outlast the dialog.
        onceShown([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
                  [this, choose, chosen, response](GtkWindow* window)
                  {
                      const gchar* title = gtk_window_get_title(window);
                      _dialogs.emplace_back(title != nullptr ? title : "");
                      GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
                      choose(chooser);
                      once([chooser, chosen] { return chosen(chooser); }, [window, response]
                           { gtk_dialog_response(GTK_DIALOG(window), response); });
                  });
    }

    /// Answers the first GTK dialog that shows with `response`.
    void answerDialog(int response)
    {
        // To be called before the dialog is opened, since the opening call does not return until
        // it is answered. Any visible GTK dialog matches, so only one should be up at a time.
        onceShown([](GtkWindow* window) { return GTK_IS_DIALOG(window); },
                  [this, response](GtkWindow* window)
                  {
                      _dialogs.push_back(gtk_window_get_title(window));
                      gtk_dialog_response(GTK_DIALOG(window), response);
                  });
    }

    std::unique_ptr<GtkPlatform> _platform;
    std::unique_ptr<Recorder> _recorder;
    // The titles of the dialogs in the order they were answered, so that a test can tell that each
    // answer went to the dialog it was meant for.
    std::vector<std::string> _dialogs;
};

TEST_F(GtkPlatformTest, AWindowIsAGtkWindowWithAnOverlayAndAChildLiesInItsParentsOverlay)
{
    // The accented letter shows that the title is converted from UTF-16 to the UTF-8 that GTK
    // uses.
    const WindowHandle window = _recorder->create(0, 0, u"Title \u00e9");
    ASSERT_NE(window, 0U);
    GtkWidget* overlay = _platform->overlayOf(window);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(GTK_IS_OVERLAY(overlay));
    GtkWindow* toplevel = _platform->toplevelOf(window);
    ASSERT_NE(toplevel, nullptr);
    EXPECT_EQ(gtk_widget_get_toplevel(overlay), GTK_WIDGET(toplevel));
    EXPECT_STREQ("Title \u00e9", gtk_window_get_title(toplevel));
    EXPECT_EQ(_platform->webView().get(), &_platform->gtkWebView());

    const WindowHandle child = _recorder->create(window);
    GtkWidget* childOverlay = _platform->overlayOf(child);
    ASSERT_NE(childOverlay, nullptr);
    // A child window has no toplevel of its own. Its overlay sits inside its parent's, and asking
    // for its toplevel gives the parent's.
    EXPECT_EQ(overlay, gtk_widget_get_parent(childOverlay));
    EXPECT_EQ(toplevel, _platform->toplevelOf(child));
    EXPECT_EQ(child, _platform->windowOfWidget(childOverlay));
    ASSERT_TRUE(_platform->setWindowPos(child, Rect{30, 40, 130, 90}, SWP_NOZORDER));
    // A child's position is kept as the margins of its widget, so the left edge 30 and the top
    // edge 40 can be read back from GTK.
    EXPECT_EQ(30, gtk_widget_get_margin_start(childOverlay));
    EXPECT_EQ(40, gtk_widget_get_margin_top(childOverlay));

    ASSERT_TRUE(_platform->setWindowPos(window, Rect{50, 60, 450, 360}, SWP_SHOWWINDOW));
    // The window is mapped by events that arrive later, so its size is asked for only after that.
    // It must be 450 - 50 by 360 - 60.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel)) != FALSE; });
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(toplevel, &width, &height);
    EXPECT_EQ(400, width);
    EXPECT_EQ(300, height);

    // A card that never takes the focus is a popup the window manager leaves alone, at its size.
    WindowCreation card;
    card.className = u"Recorder";
    card.style = WS_POPUP;
    card.exStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    card.rect = Rect{300, 200, 420, 280};
    const WindowHandle popup = _platform->createWindow(card);
    ASSERT_TRUE(_platform->showWindow(popup, ShowCommand::ShowNoActivate).has_value());
    GtkWidget* popupWindow = GTK_WIDGET(_platform->toplevelOf(popup));
    runUntil([&] { return gtk_widget_get_mapped(popupWindow) != FALSE; });
    EXPECT_EQ(GTK_WINDOW_POPUP, gtk_window_get_window_type(GTK_WINDOW(popupWindow)));
    // Read from the GDK window, so this is the size it really has: 420 - 300 is 120 and 280 - 200
    // is 80.
    EXPECT_EQ(120, gdk_window_get_width(gtk_widget_get_window(popupWindow)));
    EXPECT_EQ(80, gdk_window_get_height(gtk_widget_get_window(popupWindow)));
    EXPECT_NE(popup, _platform->foregroundWindow());

    // A handle without a window gives null. So does the child's after its parent is destroyed,
    // which shows that children go with their parent.
    EXPECT_EQ(nullptr, _platform->overlayOf(window + 100));
    EXPECT_TRUE(_platform->destroyWindow(window));
    EXPECT_EQ(nullptr, _platform->overlayOf(window));
    EXPECT_EQ(nullptr, _platform->overlayOf(child));
}

TEST_F(GtkPlatformTest, AWindowAtTheSystemsPlaceLiesWithinTheWorkArea)
{
    const std::vector<MonitorInfo> monitors = _platform->monitors();
    ASSERT_FALSE(monitors.empty());
    const Rect work = monitors.front().workArea;
    // The shell's first window: nine tenths of the work area, and larger ones.
    for (const double part : {0.9, 0.95, 1.2})
    {
        WindowCreation creation;
        creation.className = u"Recorder";
        creation.style = WS_OVERLAPPEDWINDOW;
        // UseDefault for the left and top edges leaves the place to the platform. At 1.2 more is
        // asked for than the work area holds, so the window has to be made smaller to keep within
        // the four bounds below.
        creation.rect = Rect{UseDefault, UseDefault, static_cast<int>(work.width() * part),
                             static_cast<int>(work.height() * part)};
        const WindowHandle window = _platform->createWindow(creation);
        ASSERT_NE(window, 0U);
        const std::optional<Rect> rect = _platform->windowRect(window);
        ASSERT_TRUE(rect);
        EXPECT_GE(rect->left, work.left) << part;
        EXPECT_GE(rect->top, work.top) << part;
        EXPECT_LE(rect->right, work.right) << part;
        EXPECT_LE(rect->bottom, work.bottom) << part;
        // Room is left on both sides for the window manager's title bar above it.
        EXPECT_LE(std::abs((rect->top - work.top) - (work.bottom - rect->bottom)), 1) << part;
        EXPECT_TRUE(_platform->destroyWindow(window));
    }
}

TEST_F(GtkPlatformTest, TheCloseBoxAsksTheProcedureAndTheNestedLoopIsAGMainLoop)
{
    const WindowHandle window = _recorder->create();
    // Set by the Pong handler to GLib's dispatch depth, which is 0 outside any dispatch, so it
    // serves both as the result and as the condition of the two loops.
    int depth = 0;
    _recorder->on(Ping,
                  [&](Message&)
                  {
                      // Pong is posted from inside the Ping handler and can only be delivered by
                      // the loop started on the next line. The outer dispatch counts 1 and the
                      // inner one 2, hence the check for at least 2.
                      _platform->post(window, Pong);
                      _platform->runLoop([&] { return depth != 0; });
                      return 0;
                  });
    _recorder->on(Pong,
                  [&](Message&)
                  {
                      depth = g_main_depth();
                      return 0;
                  });
    ASSERT_TRUE(_platform->post(window, Ping));
    _platform->runLoop([&] { return depth != 0; });
    EXPECT_GE(depth, 2) << "the inner loop dispatches inside the outer one's dispatch";

    // The window manager's close: WM_CLOSE, whose default destroys the window.
    ASSERT_TRUE(_platform->showWindow(window, ShowCommand::Show).has_value());
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(_platform->toplevelOf(window))); });
    // Asks for the close as the title bar's button would. It takes effect from the loop, so the
    // test waits until the window is gone, then checks that WM_CLOSE reached it exactly once.
    gtk_window_close(_platform->toplevelOf(window));
    runUntil([&] { return !_platform->isWindow(window); });
    EXPECT_EQ(1, std::count(_recorder->log.begin(), _recorder->log.end(),
                            std::make_pair(window, static_cast<std::uint32_t>(WM_CLOSE))));
}

TEST_F(GtkPlatformTest, TheUsersSizeKeysAndThemeReachTheWindow)
{
    const WindowHandle window = _recorder->create();
    ASSERT_TRUE(_platform->setWindowPos(window, Rect{10, 10, 210, 110}, SWP_SHOWWINDOW));
    GtkWindow* toplevel = _platform->toplevelOf(window);
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel)) != FALSE; });
    std::intptr_t sizeParam = 0;
    int sizes = 0;
    // Hooked after the window is on screen, so the sizes sent while it was being shown are not
    // counted.
    _recorder->on(WM_SIZE,
                  [&](Message& message)
                  {
                      sizeParam = message.lParam;
                      ++sizes;
                      return 0;
                  });
    // Two sizes asked in a row: the first one's late configure event is no size of the user's.
    ASSERT_TRUE(_platform->setWindowPos(window, Rect{10, 10, 410, 310}, SWP_NOZORDER));
    // The two calls make the window 400 by 300 and then 500 by 350. Each sends one WM_SIZE; if the
    // event for the first came back as a user's change, there would be a third and the client area
    // would fall back.
    ASSERT_TRUE(_platform->setWindowPos(window, Rect{10, 10, 510, 360}, SWP_NOZORDER));
    runUntil([&]
             { return gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(toplevel))) == 500; });
    // Lets events that are still waiting be handled before the count is taken, so a late one would
    // show.
    _platform->flushForTest();
    EXPECT_EQ(2, sizes);
    EXPECT_EQ((Rect{0, 0, 500, 350}), _platform->clientRect(window));
    sizeParam = 0;

    // As the window manager sizes it, smaller than the program made it.
    gtk_window_resize(toplevel, 320, 240);
    runUntil([&] { return sizeParam != 0; });
    // Height 240 in the upper half and width 320 in the lower, as for a size set by the program.
    EXPECT_EQ((240 << 16) | 320, sizeParam);
    EXPECT_EQ(320, _platform->clientRect(window)->width());

    // A registered key is the program's before the window sees it.
    ASSERT_TRUE(_platform->registerHotKey(window, 4, MOD_CONTROL | MOD_NOREPEAT, VirtualKey::I));
    // The same key with the same modifier is taken, even for another id and without MOD_NOREPEAT.
    EXPECT_FALSE(_platform->registerHotKey(window, 5, MOD_CONTROL, VirtualKey::I));
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event has to be given one of
    // its own.
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(toplevel))));
    key->key.keyval = GDK_KEY_I;
    // Sent first with Shift added, which must not match, then with Control alone, which must.
    // Exactly one WM_HOTKEY is expected from the two events.
    key->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
    gtk_main_do_event(key);
    key->key.state = GDK_CONTROL_MASK;
    gtk_main_do_event(key);
    gdk_event_free(key);
    runUntil(
        [&]
        {
            return std::count(_recorder->log.begin(), _recorder->log.end(),
                              std::make_pair(window, static_cast<std::uint32_t>(WM_HOTKEY))) == 1;
        });
    EXPECT_TRUE(_platform->unregisterHotKey(window, 4));

    // The colours are the theme's; the dark title bar is GTK's dark theme preference, and GTK
    // has no other frame attribute.
    const std::uint32_t light = _platform->systemColor(SystemColor::Window);
    EXPECT_NE(light, _platform->systemColor(SystemColor::WindowText));
    ASSERT_TRUE(_platform->setDwmAttribute(window, DwmAttribute::UseImmersiveDarkMode, 1));
    EXPECT_NE(light, _platform->systemColor(SystemColor::Window));
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
    // The caption colour has no counterpart in GTK, so the call answers false and does not pretend
    // to have worked.
    EXPECT_FALSE(_platform->setDwmAttribute(window, DwmAttribute::CaptionColor, 0));
}

TEST_F(GtkPlatformTest, PaintingFillsAndCopiesIntoTheWindowAndTextIsDrawnIntoBitmaps)
{
    const WindowHandle window = _recorder->create();
    ASSERT_TRUE(_platform->setWindowPos(window, Rect{0, 0, 40, 30}, SWP_NOZORDER));
    ASSERT_TRUE(_platform->fillRect(window, Rect{0, 0, 40, 30}, 0x0000FF));
    std::optional<Bitmap> bitmap = _platform->createBitmap(Size{10, 10});
    ASSERT_TRUE(bitmap);
    bitmap->fill(Rect{0, 0, 10, 10}, 0x00FF00);
    // The bitmap of 10 by 10 at 20,10 covers x from 20 to 29 and y from 10 to 19. The point 25,15
    // therefore shows its colour, while 0,0 and 35,25 keep the fill.
    ASSERT_TRUE(_platform->paintBitmap(window, *bitmap, Point{20, 10}));
    const std::optional<Bitmap> painted = _platform->paintedForTest(window);
    ASSERT_TRUE(painted);
    EXPECT_EQ(0x0000FFU, painted->colorAt(0, 0));
    EXPECT_EQ(0x00FF00U, painted->colorAt(25, 15));
    EXPECT_EQ(0x0000FFU, painted->colorAt(35, 25));
    // A bitmap without any width cannot be made, and the answer is empty.
    EXPECT_FALSE(_platform->createBitmap(Size{0, 5}));

    // As in a Win32 font, a negative height is the height of the characters themselves.
    const Font font{u"Sans", -16, 400};
    std::optional<Bitmap> card = _platform->createBitmap(Size{200, 40});
    ASSERT_TRUE(card);
    ASSERT_TRUE(_platform->drawText(*card, u"Hello", font, Rect{0, 0, 200, 40}, 0x000000FF,
                                    DT_SINGLELINE | DT_VCENTER));
    // Counts the pixels whose fourth byte, the alpha, is not zero. The bound is low because the
    // exact shapes depend on the fonts installed.
    int inked = 0;
    for (int y = 0; y < card->height; ++y)
        for (int x = 0; x < card->width; ++x)
            inked += card->at(x, y)[3] != 0 ? 1 : 0;
    EXPECT_GT(inked, 20) << "the text's pixels are drawn";
    // The bitmap starts transparent and the short text begins at the left, so the upper right
    // corner must be untouched.
    EXPECT_EQ(0, card->at(199, 0)[3]) << "beyond the text it stays transparent";
}

TEST_F(GtkPlatformTest, TextIsMeasuredByPangoAndWrapsAtSpacesOnly)
{
    const Font font{u"Sans", -14, 400};
    const Size one = _platform->measureText(u"word", font, 96);
    // Sizes are compared with each other and not with fixed numbers, because they depend on the
    // fonts of the machine.
    const Size two = _platform->measureText(u"word word", font, 96);
    EXPECT_GT(one.width, 0);
    EXPECT_GT(two.width, one.width);
    EXPECT_GE(one.height, 14);
    EXPECT_EQ(Size{}, _platform->measureWrappedText(u"", font, 96, 100));
    // The width has room for one word and two pixels more, so the text breaks at both spaces.
    // Three lines must be exactly three times as high as one.
    const Size wrapped = _platform->measureWrappedText(u"word word word", font, 96, one.width + 2);
    EXPECT_EQ(3 * _platform->measureWrappedText(u"word", font, 96, one.width + 2).height,
              wrapped.height);
    // A word wider than the width keeps a line of its own and overflows it.
    const Size long_ = _platform->measureWrappedText(u"abcdefghijklmnop", font, 96, 10);
    EXPECT_GT(long_.width, 10);
    EXPECT_EQ(one.height, long_.height);
    const std::optional<Font> message = _platform->messageFont(96);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->face.empty());
    EXPECT_LT(message->height, 0);
    // Heights are negative, so they are negated to compare their sizes: at 192 DPI, twice 96, the
    // font must be larger.
    EXPECT_GT(-_platform->messageFont(192)->height, -message->height) << "scaled by DPI";
}

TEST_F(GtkPlatformTest, TheDisplaysMonitorIsThePrimaryOneAtItsScale)
{
    const std::vector<MonitorInfo> monitors = _platform->monitors();
    ASSERT_EQ(1U, monitors.size()) << "the test display has one screen";
    EXPECT_TRUE(monitors.front().primary);
    // The size and the scale are those of the display that the tests are started on, so a
    // different one needs other numbers here.
    EXPECT_EQ((Rect{0, 0, 1920, 1080}), monitors.front().area);
    EXPECT_EQ(96, monitors.front().dpi);
    // The point 5000,5000 lies outside the only monitor. Nearest still gives that monitor, and
    // None gives 0.
    EXPECT_EQ(monitors.front().handle,
              _platform->monitorFromPoint(Point{5000, 5000}, MonitorDefault::Nearest));
    EXPECT_EQ(0U, _platform->monitorFromPoint(Point{5000, 5000}, MonitorDefault::None));
    EXPECT_EQ(96, _platform->systemDpi());
    EXPECT_EQ(1920, _platform->systemMetric(SystemMetric::CxScreen, 96));
}

TEST_F(GtkPlatformTest, TheClipboardCrossesGtkBothWays)
{
    const WindowHandle owner = _recorder->create();
    const ClipboardFormat html = _platform->registerClipboardFormat(u"HTML Format");
    int renders = 0;
    const std::string page = "<b>bold</b>";
    _recorder->on(WM_RENDERFORMAT,
                  [&](Message& message)
                  {
                      ++renders;
                      if (message.wParam == CF_UNICODETEXT)
                          _platform->setClipboardData(CF_UNICODETEXT, Bytes{'o', 0, 'k', 0, 0, 0});
                      return 0;
                  });
    // CF_HTML as the shell writes it: the other program gets plain HTML.
    const std::string header = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000116\r\n"
                               "StartFragment:0000000105\r\nEndFragment:0000000116\r\n";
    // The offsets in the header count from its first byte, so they hold only if it is 105 bytes
    // long. The page has 11 bytes, which puts its end at 116. Changing the header or the page
    // means changing these numbers.
    ASSERT_EQ(105U, header.size());
    Bytes cfHtml(header.begin(), header.end());
    cfHtml.insert(cfHtml.end(), page.begin(), page.end());
    ASSERT_TRUE(_platform->openClipboard(owner));
    ASSERT_TRUE(_platform->emptyClipboard());
    // The text is only promised, while the HTML is stored at once. One copy thus tries both ways
    // of giving data to GTK.
    ASSERT_TRUE(_platform->setClipboardData(CF_UNICODETEXT, std::nullopt));
    ASSERT_TRUE(_platform->setClipboardData(html, cfHtml));
    ASSERT_TRUE(_platform->closeClipboard());

    GtkClipboard* selection = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Waits in a loop of GTK's until the text arrives. The owner's WM_RENDERFORMAT handler is
    // called meanwhile, so its count must be 1 afterwards and not before.
    gchar* text = gtk_clipboard_wait_for_text(selection);
    EXPECT_STREQ("ok", text);
    g_free(text);
    EXPECT_EQ(1, renders) << "rendered when pasted";
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(selection, gdk_atom_intern("text/html", FALSE));
    ASSERT_NE(data, nullptr);
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // What GTK hands out must be the page alone, without the CF_HTML header. The data need not end
    // with a zero, so the length is passed.
    EXPECT_EQ(page, std::string(reinterpret_cast<const char*>(bytes), length));
    gtk_selection_data_free(data);

    // Another program copies: the owner hears it and reads that program's text.
    gtk_clipboard_set_text(selection, "from elsewhere \u00e9", -1);
    // Losing the clipboard to another program sends the owner WM_DESTROYCLIPBOARD. The
    // emptyClipboard above sent it none, as it owned nothing then, so the count is 1.
    EXPECT_EQ(1U,
              std::count(_recorder->log.begin(), _recorder->log.end(),
                         std::make_pair(owner, static_cast<std::uint32_t>(WM_DESTROYCLIPBOARD))));
    EXPECT_EQ(0U, _platform->clipboardOwner());
    const std::vector<ClipboardFormat> formats = _platform->clipboardFormats();
    EXPECT_NE(formats.end(), std::find(formats.begin(), formats.end(), CF_UNICODETEXT));
    ASSERT_TRUE(_platform->openClipboard(owner));
    const std::optional<Bytes> pasted = _platform->clipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(pasted);
    const std::u16string expected = u"from elsewhere \u00e9";
    // The text has 16 units, and a terminating zero is added: 17 units of 2 bytes make 34. The
    // comparison below leaves the zero out.
    ASSERT_EQ((expected.size() + 1) * 2, pasted->size());
    EXPECT_EQ(0, std::memcmp(expected.data(), pasted->data(), expected.size() * 2));
    EXPECT_TRUE(_platform->closeClipboard());
}

TEST_F(GtkPlatformTest, DialogsRunTheirOwnLoopsAndAnswerWithTheButtonPressed)
{
    const WindowHandle owner = _recorder->create();
    int posts = 0;
    _recorder->on(Ping,
                  [&](Message&)
                  {
                      ++posts;
                      return 0;
                  });
    // Queued before the box opens and not followed by any loop of the test, so only the loop of
    // the box can deliver it.
    ASSERT_TRUE(_platform->post(owner, Ping));
    // For a message box the response is the button's position, counted from 0: of Yes, No and
    // Cancel, 1 is No.
    answerDialog(1);
    MessageBoxStyle style;
    style.buttons = MessageBoxButtons::YesNoCancel;
    EXPECT_EQ(MessageBoxResult::No, _platform->messageBox(owner, u"Go on?", u"Question", style));
    EXPECT_EQ(1, posts) << "posts are dispatched while the box is open";
    // The response GTK gives when a dialog is closed without a button. The message box turns it
    // into Cancel, the task dialog into IDCANCEL.
    answerDialog(GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(MessageBoxResult::Cancel, _platform->messageBox(owner, u"Closed", u"Box", style));

    TaskDialog task;
    task.owner = owner;
    task.windowTitle = u"Task";
    task.mainInstruction = u"<b>Not markup</b>";
    task.buttons = {{100, u"First"}, {101, u"Second"}};
    // For a task dialog the response is the id that the caller gave the button, not its position.
    answerDialog(101);
    EXPECT_EQ(101, _platform->taskDialog(task));
    answerDialog(GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(IDCANCEL, _platform->taskDialog(task));

    // Asked for on another thread, it is shown by the UI thread while the caller waits.
    std::optional<MessageBoxResult> fromThread;
    std::atomic<bool> answered{false};
    std::thread asker(
        [&]
        {
            fromThread = _platform->messageBox(0, u"Elsewhere", u"Thread", {});
            answered = true;
            // The loop below waits for a flag set on this thread, so it has to be woken to look at
            // it again.
            _platform->wake();
        });
    // Queued on the UI thread before its loop starts, since the box will be shown and answered
    // there. Position 0 is the only button, Ok.
    answerDialog(0);
    _platform->runLoop([&] { return answered.load(); });
    asker.join();
    EXPECT_EQ(MessageBoxResult::Ok, fromThread);
    EXPECT_EQ((std::vector<std::string>{"Question", "Box", "Task", "Task", "Thread"}), _dialogs);

    CheckListDialog checkList;
    checkList.title = u"Check";
    checkList.items = {{{u"a", u"1"}, true}, {{u"b", u"2"}, false}};
    checkList.buttons = {{200, u"Apply"}};
    int asked = 0;
    // Called at each press with the state of the boxes in the order of the items. Its answer
    // decides whether the dialog closes.
    checkList.onButton = [&](int button, const std::vector<bool>& checked)
    {
        EXPECT_EQ(200, button);
        EXPECT_EQ((std::vector<bool>{true, false}), checked);
        // The first press keeps the dialog open; the second ends it.
        return ++asked == 2;
    };
    // Pressed twice: the second time once the first press has been answered.
    onceShown([](GtkWindow* window) { return GTK_IS_DIALOG(window); },
              [this](GtkWindow* window)
              {
                  // The first press is answered with false, so the dialog is still visible when
                  // answerDialog looks for one and presses the button again.
                  gtk_dialog_response(GTK_DIALOG(window), 200);
                  answerDialog(200);
              });
    const CheckListResult result = _platform->checkListDialog(checkList);
    EXPECT_EQ(200, result.button);
    EXPECT_EQ(2, asked);
}

TEST_F(GtkPlatformTest, TheSystemsButtonIsAGtkButtonWhoseClickIsACommandToItsParent)
{
    const WindowHandle bar = _recorder->create();
    WindowCreation button;
    // A class of the system's, so no procedure of the test stands behind this window. Its clicks
    // are seen only as messages to the parent, which the recorder made.
    button.className = u"BUTTON";
    button.text = u"Close";
    button.style = WS_CHILD | WS_VISIBLE;
    button.parent = bar;
    button.controlId = 42;
    const WindowHandle pressed = _platform->createWindow(button);
    ASSERT_NE(0U, pressed);
    GList* children = gtk_container_get_children(GTK_CONTAINER(_platform->overlayOf(pressed)));
    ASSERT_NE(children, nullptr);
    ASSERT_TRUE(GTK_IS_BUTTON(children->data));
    GtkButton* widget = GTK_BUTTON(children->data);
    // Frees the list alone. The button still belongs to its container, so widget stays valid for
    // the checks below.
    g_list_free(children);
    EXPECT_STREQ("Close", gtk_button_get_label(widget));
    // The label must change on the same widget: the test keeps its pointer from before the call.
    ASSERT_TRUE(_platform->setWindowText(pressed, u"Shut"));
    EXPECT_STREQ("Shut", gtk_button_get_label(widget));
    std::uintptr_t command = 0;
    _recorder->on(WM_COMMAND,
                  [&](Message& message)
                  {
                      command = message.wParam;
                      return 0;
                  });
    gtk_button_clicked(widget);
    _platform->runLoop([&] { return command != 0; });
    // The lower 16 bits of WM_COMMAND's wParam hold the control's id and the upper ones the kind
    // of notice, which is 0 for a click. The whole value is thus 42.
    EXPECT_EQ(42U, command);
}

TEST_F(GtkPlatformTest, APopupMenuAnswersTheItemChosenAndNothingWhenDismissed)
{
    const WindowHandle owner = _recorder->create();
    ASSERT_TRUE(_platform->showWindow(owner, ShowCommand::Show).has_value());
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(_platform->toplevelOf(owner))); });
    PopupMenu menu;
    menu.items = {
        {11, u"One"}, {0, u"", false, false, true}, {12, u"Two", false, true}, {13, u"Off", true}};
    // The user picks the item at `index` (-1: clicks elsewhere) once the menu shows.
    auto choose = [this](int index)
    {
        // Queued before the menu opens, because trackPopupMenu returns only once the menu is
        // closed. The menu's own loop runs this.
        _platform->dispatch(
            [index]
            {
                GList* windows = gtk_window_list_toplevels();
                for (GList* at = windows; at != nullptr; at = at->next)
                {
                    // GTK puts a menu into a toplevel window of its own, so the menu is looked for
                    // as the child of each toplevel. One that is not mapped is not on screen and
                    // is passed over.
                    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
                    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child))
                        continue;
                    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
                    if (index < 0)
                        gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
                    else
                        gtk_menu_shell_activate_item(
                            GTK_MENU_SHELL(child),
                            GTK_WIDGET(g_list_nth_data(items, static_cast<guint>(index))), TRUE);
                    g_list_free(items);
                }
                g_list_free(windows);
            });
    };
    // Positions count from 0 and include the entry without a text, so 2 is the entry whose id is
    // 12.
    choose(2);
    EXPECT_EQ(12U, _platform->trackPopupMenu(owner, menu, Point{120, 130}));
    choose(-1);
    // 0 stands for no choice, so an entry that can be chosen needs another id.
    EXPECT_EQ(0U, _platform->trackPopupMenu(owner, menu, Point{120, 130}));
}

TEST_F(GtkPlatformTest, TheCredentialPromptGivesWhatWasTypedAndNothingWhenCancelled)
{
    // The user types into the prompt's two entries and presses `response`.
    auto type = [this](const char* name, const char* password, int response)
    {
        // Queued before the prompt opens and run by the prompt's loop. The two texts are captured
        // as pointers, which is enough for the literals passed here.
        _platform->dispatch(
            [=]
            {
                GList* windows = gtk_window_list_toplevels();
                for (GList* at = windows; at != nullptr; at = at->next)
                {
                    if (!GTK_IS_DIALOG(at->data) || !gtk_widget_get_visible(GTK_WIDGET(at->data)))
                        continue;
                    GList* children = gtk_container_get_children(
                        GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(at->data))));
                    // Collected in the order of the content area: the name comes first, the
                    // password second. The prompt's layout has to keep that order, with both
                    // entries directly in the area.
                    std::vector<GtkEntry*> entries;
                    for (GList* child = children; child != nullptr; child = child->next)
                    {
                        if (GTK_IS_ENTRY(child->data))
                            entries.push_back(GTK_ENTRY(child->data));
                    }
                    g_list_free(children);
                    ASSERT_EQ(2U, entries.size());
                    EXPECT_FALSE(gtk_entry_get_visibility(entries[1])) << "the password is hidden";
                    gtk_entry_set_text(entries[0], name);
                    gtk_entry_set_text(entries[1], password);
                    // Comes after both texts are set, since the response ends the prompt and it
                    // reads its entries then.
                    gtk_dialog_response(GTK_DIALOG(at->data), response);
                }
                g_list_free(windows);
            });
    };
    CredentialPrompt prompt{_recorder->create(), u"Sign in to <b>proxy</b>", u"Login"};
    // The name is given in UTF-8 and must come back as UTF-16. The quote and the semicolon in the
    // password show that packing the answer does not cut or change such characters.
    type("user \xc3\xa9", "p\"w;d", GTK_RESPONSE_OK);
    CredentialPromptResult answered = _platform->promptForCredentials(prompt);
    ASSERT_EQ(CredentialPromptResult::Outcome::Answered, answered.outcome);
    ASSERT_TRUE(answered.answer);
    std::array<char16_t, 32> name{};
    std::array<char16_t, 32> password{};
    std::string error;
    ASSERT_TRUE(_platform->unpackCredentials(*answered.answer, name, password, error)) << error;
    EXPECT_EQ(u"user \u00e9", std::u16string(name.data()));
    EXPECT_EQ(u"p\"w;d", std::u16string(password.data()));
    // The password has 5 units and needs a sixth for its terminating zero, so 4 are too few. The
    // call must fail with the name of the error, not give a shortened password.
    std::array<char16_t, 4> small{};
    EXPECT_FALSE(_platform->unpackCredentials(*answered.answer, name, small, error));
    EXPECT_EQ("ENOBUFS", error);

    type("someone", "secret", GTK_RESPONSE_CANCEL);
    const CredentialPromptResult cancelled = _platform->promptForCredentials(prompt);
    EXPECT_EQ(CredentialPromptResult::Outcome::Cancelled, cancelled.outcome);
    // A cancelled prompt carries no answer at all, not an empty one, so callers must look at the
    // outcome before they unpack.
    EXPECT_FALSE(cancelled.answer);
}

/// The chooser's folder, as a path ("" for none yet).
std::string folderOf(GtkFileChooser* chooser)
{
    // GTK returns a new string, or null while no folder is set. It is copied and then freed.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string path = folder != nullptr ? folder : "";
    g_free(folder);
    return path;
}

std::vector<std::string> filesOf(GtkFileChooser* chooser)
{
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* at = names; at != nullptr; at = at->next)
    {
        paths.emplace_back(static_cast<const char*>(at->data));
        // Both the names and the list that holds them belong to the caller, so each name is freed
        // here and the list after the loop.
        g_free(at->data);
    }
    g_slist_free(names);
    // Sorted so that comparisons do not depend on the order in which the chooser lists the files.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// GtkFileChooserNative is a GtkFileChooserDialog here (X11, no portal): answered from its own
// loop as a user would, with the files set in it.
TEST_F(GtkPlatformTest, TheSaveAndOpenDialogsGiveTheFilesChosenInTheChooserOrNoneWhenCancelled)
{
    testsupport::TempFolder folder;
    // Another file beside the one chosen.
    const std::string first = folder.path("a.txt");
    const std::string second = folder.path("b \u00e9.txt");
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // before a chooser reads the folder.
    std::ofstream(first) << "a";
    std::ofstream(second) << "b";
    const WindowHandle owner = _recorder->create();

    // Save: the folder and the name it was given, the extension added to a name without one.
    SaveFileDialog save;
    save.owner = owner;
    save.defaultName = u"report";
    save.defaultFolder = Util::utf8ToUtf16(folder.path(""));
    save.filters = {{u"Text", u"*.txt"}, {u"All", u"*"}};
    save.defaultExtension = u"txt";
    std::string named;
    // Changes nothing in the chooser: it only reads the name already filled in, then waits until
    // the given folder is loaded before it accepts. folder.path("") ends with a slash and the
    // chooser's folder does not, so one is added.
    answerChooser(
        [&](GtkFileChooser* chooser)
        {
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            named = name != nullptr ? name : "";
            g_free(name);
        },
        [&](GtkFileChooser* chooser) { return folderOf(chooser) + '/' == folder.path(""); },
        GTK_RESPONSE_ACCEPT);
    // The chooser accepts "report", and the dialog adds the default extension, so the path ends in
    // report.txt.
    EXPECT_EQ((std::vector<std::u16string>{Util::utf8ToUtf16(folder.path("report.txt"))}),
              _platform->showSaveDialog(save).paths);
    EXPECT_EQ("report", named);
    // For a cancelled dialog nothing has to load, so the condition holds at once.
    answerChooser([](GtkFileChooser*) {}, [](GtkFileChooser*) { return true; },
                  GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(_platform->showSaveDialog(save).paths.empty());

    // Open, under its title, once the chooser shows the file's folder.
    OpenFileDialog open;
    open.owner = owner;
    open.title = u"Pick";
    open.filters = {{u"Text", u"*.txt"}};
    open.addToRecent = false;
    answerChooser([&](GtkFileChooser* chooser)
                  { gtk_file_chooser_set_current_folder(chooser, folder.path("").c_str()); },
                  [&](GtkFileChooser* chooser)
                  {
                      // Until the folder is the right one, selecting would have no lasting effect.
                      // After that the file is selected again at each look, until the chooser
                      // itself reports it as its only choice.
                      if (folderOf(chooser) + '/' != folder.path(""))
                          return false;
                      gtk_file_chooser_select_filename(chooser, second.c_str());
                      return filesOf(chooser) == std::vector<std::string>{second};
                  },
                  GTK_RESPONSE_ACCEPT);
    EXPECT_EQ((std::vector<std::u16string>{Util::utf8ToUtf16(second)}),
              _platform->showOpenDialog(open).paths);
    answerChooser([](GtkFileChooser*) {}, [](GtkFileChooser*) { return true; },
                  GTK_RESPONSE_DELETE_EVENT);
    EXPECT_TRUE(_platform->showOpenDialog(open).paths.empty());
    // The last dialog answered was this one, so its title shows that the caller's title is used.
    EXPECT_EQ("Pick", _dialogs.back());
}

/// A drop target that records its calls.
class RecordingTarget final : public DropTarget
{
public:
    // Records the point as it was given, so the test can tell screen points from client points,
    // and accepts only data that holds a file list.
    DropEffect dragEnter(const DragData& data, Point point) override
    {
        calls.push_back("enter " + std::to_string(point.x) + ',' + std::to_string(point.y));
        return data.has(CF_HDROP) ? DropEffect::Copy : DropEffect::None;
    }
    DropEffect dragOver(Point) override { return DropEffect::Copy; }
    void dragLeave() override { calls.emplace_back("leave"); }
    DropEffect drop(const DragData& data, Point point) override
    {
        calls.push_back("drop " + std::to_string(point.x) + ',' + std::to_string(point.y));
        // The file list is taken out during the call, in the form the shell uses for CF_HDROP, and
        // decoded back to paths.
        dropped = decodeFileList(*data.get(CF_HDROP));
        return DropEffect::Copy;
    }
    std::vector<std::string> calls;
    std::vector<std::u16string> dropped;
};

// No pointer can be driven through a drag on Xvfb here, so the window's drag handlers get what
// GTK gives them in one: a drag context of the display (made by GDK for these targets) and the
// dropped "text/uri-list" as real selection data, converted through an X selection of our own.
TEST_F(GtkPlatformTest, DroppedUrisReachTheDropTargetOrArriveAsDroppedFiles)
{
    // What a file manager drops: file URIs, escaped, one line each; other schemes are no files.
    static constexpr char Uris[] =
        "file:///tmp/a%20b.odt\r\nfile:///tmp/%C3%A9t%C3%A9.txt\r\nhttps://example.com/x\r\n";
    // A selection with a name of its own, so the test does not disturb the real clipboard.
    GtkClipboard* selection = gtk_clipboard_get(gdk_atom_intern_static_string("TV_DROP_TEST"));
    static const GtkTargetEntry UriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        selection, UriList, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer)
        {
            // One less than the array's size leaves out its terminating zero. The text is static,
            // so this function can read it without capturing anything.
            gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                   reinterpret_cast<const guchar*>(Uris), sizeof Uris - 1);
        },
        nullptr, nullptr));
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(selection, gdk_atom_intern_static_string("text/uri-list"));
    ASSERT_NE(nullptr, data);
    // The escapes are undone: %20 is a blank and %C3%A9 the two UTF-8 bytes of one accented
    // letter. The https line yields no entry.
    const std::vector<std::u16string> files{u"/tmp/a b.odt", u"/tmp/\u00e9t\u00e9.txt"};

    const WindowHandle window = _recorder->create();
    ASSERT_TRUE(_platform->setWindowPos(window, Rect{100, 50, 500, 350}, SWP_SHOWWINDOW));
    GtkWidget* toplevel = GTK_WIDGET(_platform->toplevelOf(window));
    runUntil([&] { return gtk_widget_get_mapped(toplevel) != FALSE; });
    GList* targets =
        g_list_append(nullptr, GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list")));
    GdkDragContext* context = gdk_drag_begin(gtk_widget_get_window(toplevel), targets);
    g_list_free(targets);
    ASSERT_NE(nullptr, context);
    // Sends the signal GTK sends while the pointer moves over the window. A handler that returns
    // true says that the window would take the drop here.
    const auto dragOver = [&](int x, int y)
    {
        gboolean handled = FALSE;
        g_signal_emit_by_name(toplevel, "drag-motion", context, x, y, 0U, &handled);
        EXPECT_TRUE(handled);
    };
    const auto dropHere = [&](int x, int y)
    { g_signal_emit_by_name(toplevel, "drag-data-received", context, x, y, data, 0U, 0U); };

    // A drop target: entered at the screen point, then given the files.
    auto target = std::make_shared<RecordingTarget>();
    ASSERT_TRUE(_platform->registerDropTarget(window, target));
    // The window's corner is at 100,50 and the signal's points are relative to it, so 10,20
    // reaches the target as 110,70, and the drop at 30,40 as 130,90.
    dragOver(10, 20);
    dropHere(30, 40);
    EXPECT_EQ((std::vector<std::string>{"enter 110,70", "drop 130,90"}), target->calls);
    EXPECT_EQ(files, target->dropped);

    // Without one, a window that accepts files gets WM_DROPFILES at the client point.
    ASSERT_TRUE(_platform->revokeDropTarget(window));
    _platform->dragAcceptFiles(window, true);
    std::vector<DroppedFiles> drops;
    _recorder->on(WM_DROPFILES,
                  [&](Message& message)
                  {
                      // Copied, because the payload belongs to the message and is looked at after
                      // the handler has returned.
                      drops.push_back(*message.payload.get<DroppedFiles>());
                      return 0;
                  });
    dragOver(5, 6);
    dropHere(7, 8);
    runUntil([&] { return !drops.empty(); });
    EXPECT_EQ(files, drops[0].paths);
    // Here the point stays relative to the window, unlike the one a drop target gets. The fallback
    // of -1,-1 makes a missing point fail the check.
    EXPECT_EQ((Point{7, 8}), drops[0].point.value_or(Point{-1, -1}));

    gtk_selection_data_free(data);
    g_object_unref(context);
    gtk_clipboard_clear(selection);
}

TEST_F(GtkPlatformTest, TheDesktopsColourSchemeIsTheSystemsLightThemeValue)
{
    // No settings portal runs on the test's display: GTK's preference, as a settings daemon
    // sets it, decides.
    static constexpr char16_t Personalize[] =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_NE(nullptr, settings);
    // The settings object is shared by the whole process, so the value found here has to be back
    // at the end for the other tests. The loop ends with FALSE, so only TRUE needs to be restored.
    gboolean before = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &before, nullptr);
    // The two values are opposites: preferring dark gives 0 for the light theme, and not
    // preferring it gives 1.
    for (const auto& [preferDark, light] : {std::pair<gboolean, std::uint32_t>{TRUE, 0},
                                            std::pair<gboolean, std::uint32_t>{FALSE, 1}})
    {
        g_object_set(settings, "gtk-application-prefer-dark-theme", preferDark, nullptr);
        EXPECT_EQ(std::optional<std::uint32_t>(light),
                  _platform->readRegistryDword(RegistryRoot::CurrentUser, Personalize,
                                               u"AppsUseLightTheme"));
    }
    // (A change restyles every widget: not made when it is not needed.)
    if (before != FALSE)
        g_object_set(settings, "gtk-application-prefer-dark-theme", before, nullptr);
    // Nothing else of the theme's key is there.
    EXPECT_FALSE(
        _platform->readRegistry(RegistryRoot::CurrentUser, Personalize, u"SystemUsesLightTheme"));
    // The value is offered under the current user only; the same key and name under the machine's
    // root give nothing.
    EXPECT_FALSE(
        _platform->readRegistry(RegistryRoot::LocalMachine, Personalize, u"AppsUseLightTheme"));
}

TEST_F(GtkPlatformTest, TheHostGivesFoldersTheUserContentTypesAndPrograms)
{
    EXPECT_TRUE(_platform->knownFolder(KnownFolder::LocalAppData).has_value());
    EXPECT_TRUE(_platform->knownFolder(KnownFolder::Documents).has_value());
    // This folder has no counterpart on the host, so the answer is empty and callers have to
    // expect that.
    EXPECT_FALSE(_platform->knownFolder(KnownFolder::System).has_value());
    EXPECT_FALSE(_platform->userName().empty());
    EXPECT_FALSE(_platform->readRegistry(RegistryRoot::CurrentUser, u"Software", u"x"));
    // The extension is looked up with its dot. Without one the answer is an empty text, not a
    // guess.
    EXPECT_EQ(u"image/png", _platform->contentTypeOfExtension(u".png"));
    EXPECT_EQ(u"", _platform->contentTypeOfExtension(u"png"));

    LaunchRequest request;
    // The quoted part must reach sh as one argument. It writes to both streams and ends with 3, so
    // the one call shows that both are captured into one text in order and that the exit code is
    // passed on.
    request.commandLine = u"sh -c 'echo out; echo err >&2; exit 3'";
    request.captureOutput = true;
    request.wait = std::chrono::seconds(20);
    const LaunchResult done = _platform->launchProcess(request);
    EXPECT_TRUE(done.started);
    EXPECT_EQ(3, done.exitCode);
    EXPECT_EQ("out\nerr\n", done.output);

    request.commandLine = u"sleep 30";
    // The program sleeps for 30 seconds, so it is certain to be running after 50 ms. The launch
    // then has to end it and say so, and it gives no exit code.
    request.wait = std::chrono::milliseconds(50);
    request.endIfStillRunning = true;
    const LaunchResult ended = _platform->launchProcess(request);
    EXPECT_TRUE(ended.started);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(std::nullopt, ended.exitCode);

    // A program that cannot be found is told by started being false, with the name of the errno
    // value as the error.
    request.commandLine = u"/no/such/program";
    const LaunchResult missing = _platform->launchProcess(request);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ("ENOENT", missing.error);
}

} // namespace
