// The headless back end of the platform: deterministic, in-process, no display.
//
// Windows are the platform's records (WindowModel.hpp) and nothing more; each thread that owns
// windows, pumps or sends has a queue of its own (posts and dispatched functions in FIFO, sends
// taken before posts), woken through a condition variable on its empty-to-non-empty transitions.
// Timers run on the back end's clock: the steady clock in milliseconds, or a manual clock a
// test sets and advances, so that no test waits for real time. A WM_TIMER is made when its
// thread pumps and the timer is due, at most one per timer and pass however late it is.
// Modal questions go to the `TestUser`, after the modal loop has run what was queued. A
// credential prompt's packed answer is the back end's own layout in an allocation with room to
// spare, and the test user learns whether each was zeroed over all of it when let go.
//
// Threads: as `Platform`; the test controls (`…ForTest`, `testUser`) from any thread.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/headless/HeadlessClipboard.hpp"
#include "platform/ui/headless/HeadlessDesktop.hpp"
#include "platform/ui/headless/HeadlessTestUser.hpp"
#include "platform/ui/headless/HeadlessWebView.hpp"
#include "platform/ui/Platform.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace ui
{

class HeadlessPlatform final : public Platform
{
public:
    HeadlessPlatform();
    ~HeadlessPlatform() override;

    /// Replaces the steady clock with a manual one that reads `start` until advanced.
    void setManualClockForTest(std::uint64_t start);
    /// Moves the manual clock on and wakes every loop, so that due timers fire at its next pass.
    void advanceClockForTest(std::chrono::milliseconds step);

    TestUser& testUser() { return _testUser; }
    HeadlessDesktop& desktop() { return _desktop; }
    HeadlessClipboard& clipboard() { return _clipboard; }
    HeadlessDragDrop& dragDrop() { return _dragDrop; }
    /// The browser control, also reached as `webView()`.
    HeadlessWebView& headlessWebView() { return *_webView; }

    /// The user presses a key combination: WM_HOTKEY is posted to the window that registered
    /// it; false when none did.
    bool pressHotKeyForTest(std::uint32_t modifiers, VirtualKey key);

    /// Posts the message to every top-level window, as the system does when a setting or the
    /// displays change (WM_SETTINGCHANGE, WM_DISPLAYCHANGE); `payload` makes each one's
    /// payload. The number of windows posted to.
    std::size_t broadcastForTest(std::uint32_t id, std::uintptr_t wParam = 0,
                                 std::intptr_t lParam = 0,
                                 const std::function<Payload()>& payload = {});

    /// The messages and functions queued for `thread` and not yet run.
    std::size_t queuedForTest(std::thread::id thread) const EXCLUDES(_queuesMutex);

protected:
    void doCreateWindow(WindowHandle window, const WindowCreation& creation) override;
    void doWindowGone(WindowHandle window) override EXCLUDES(_timersMutex);
    // The platform's records are the whole of a window here.
    void doSetWindowText(WindowHandle, const std::u16string&) override {}
    void doSetStyle(WindowHandle, std::uint32_t) override {}
    void doSetExStyle(WindowHandle, std::uint32_t) override {}
    void doSetWindowPos(WindowHandle, const Rect&, std::uint32_t) override {}
    void doShowWindow(WindowHandle, ShowCommand, bool) override {}
    std::optional<Point> doCursorPos() const override { return _desktop.cursorPos(); }
    void doSetForegroundWindow(WindowHandle) override {}
    void doSetFocusWindow(WindowHandle) override {}

    bool doPost(std::thread::id thread, Message message) override;
    std::optional<LResult> doSend(std::thread::id thread, Message message,
                                  std::optional<std::chrono::milliseconds> timeout) override;
    bool doDispatch(std::function<void()> fn) override;
    void doRunLoop(const std::function<bool()>& done) override;
    std::size_t doPumpPending() override;
    bool doWaitPumpingSends(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout) override;
    void doWake() override;

    void doSetTimer(WindowHandle window, std::uintptr_t id,
                    std::chrono::milliseconds period) override EXCLUDES(_timersMutex);
    bool doKillTimer(WindowHandle window, std::uintptr_t id) override EXCLUDES(_timersMutex);
    std::uint64_t doTickCount() const override;

    MessageBoxResult doMessageBox(WindowHandle owner, const std::u16string& text,
                                  const std::u16string& caption,
                                  const MessageBoxStyle& style) override;
    int doTaskDialog(const TaskDialog& dialog) override;
    std::uintptr_t doTrackPopupMenu(WindowHandle owner, const PopupMenu& menu,
                                    Point point) override;
    FileDialogResult doShowSaveDialog(const SaveFileDialog& dialog) override;
    FileDialogResult doShowOpenDialog(const OpenFileDialog& dialog) override;
    CheckListResult doCheckListDialog(const CheckListDialog& dialog) override;
    CredentialPromptResult doPromptForCredentials(const CredentialPrompt& prompt) override;
    bool doUnpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                             std::span<char16_t> password, std::string& error) override;

    std::vector<MonitorInfo> doMonitors() const override { return _desktop.monitors(); }
    int doSystemMetric(SystemMetric metric, int dpi) const override
    {
        return _desktop.systemMetric(metric, dpi);
    }
    std::uint32_t doSystemColor(SystemColor color) const override
    {
        return HeadlessDesktop::systemColor(color);
    }
    std::optional<Font> doMessageFont(int dpi) const override { return _desktop.messageFont(dpi); }
    Size doMeasureText(const std::u16string& text, const Font& font, int dpi) const override
    {
        return HeadlessDesktop::measureText(text, font, dpi);
    }
    Size doMeasureWrappedText(const std::u16string& text, const Font& font, int dpi,
                              int width) const override
    {
        return HeadlessDesktop::measureWrappedText(text, font, dpi, width);
    }

    bool doSetDwmAttribute(WindowHandle window, DwmAttribute attribute,
                           std::uint32_t value) override
    {
        return _desktop.setDwmAttribute(window, attribute, value);
    }
    void doExtendFrameIntoClientArea(WindowHandle window, const Margins& margins) override
    {
        _desktop.setExtendedFrame(window, margins);
    }
    std::optional<Rect> doCaptionButtonBounds(WindowHandle window) const override
    {
        return _desktop.captionButtonBounds(window);
    }
    std::optional<LResult> doFrameHitTest(WindowHandle window, Point point) const override;
    void doFillRect(WindowHandle window, const Rect& rect, std::uint32_t color) override
    {
        _desktop.fillRect(window, rect, color);
    }
    std::optional<Bitmap> doCreateBitmap(Size size) override { return _desktop.createBitmap(size); }
    void doDrawText(Bitmap&, const std::u16string& text, const Font& font, const Rect& rect,
                    std::uint32_t color, std::uint32_t format) override
    {
        _desktop.recordText(DrawnText{text, font, rect, color, format});
    }
    void doPaintBitmap(WindowHandle window, const Bitmap& bitmap, Point at) override
    {
        _desktop.paintBitmap(window, bitmap, at);
    }
    void doSetLayeredAlpha(WindowHandle window, std::uint8_t alpha) override
    {
        _desktop.setLayeredAlpha(window, alpha);
    }
    bool doIsKeyDown(VirtualKey key) const override { return _desktop.isKeyDown(key); }

    std::optional<RegistryValue> doReadRegistry(RegistryRoot root, const std::u16string& key,
                                                const std::u16string& name) const override
    {
        return _desktop.readRegistry(root, key, name);
    }
    std::optional<std::u16string> doKnownFolder(KnownFolder folder) const override
    {
        return _desktop.knownFolder(folder);
    }
    std::u16string doUserDisplayName() const override { return _desktop.userDisplayName(); }
    std::u16string doUserName() const override { return _desktop.userName(); }
    bool doIsElevated() const override { return _desktop.isElevated(); }

    LaunchResult doLaunchProcess(const LaunchRequest& request) override
    {
        return _desktop.launch(request);
    }
    bool doShellOpen(WindowHandle owner, const std::u16string& target) override
    {
        return _desktop.shellOpen(ShellOpenCall{ShellOpenCall::Kind::Open, owner, target});
    }
    bool doRevealInFolder(const std::u16string& path) override
    {
        return _desktop.shellOpen(ShellOpenCall{ShellOpenCall::Kind::Reveal, 0, path});
    }
    std::u16string doContentTypeOfExtension(const std::u16string& extension) const override
    {
        return _desktop.contentTypeOfExtension(extension);
    }

    ClipboardFormat doRegisterClipboardFormat(const std::u16string& name) override
    {
        return _clipboard.registerFormat(name);
    }
    std::u16string doClipboardFormatName(ClipboardFormat format) const override
    {
        return _clipboard.formatName(format);
    }
    bool doOpenClipboard(WindowHandle owner) override { return _clipboard.open(owner); }
    bool doCloseClipboard() override { return _clipboard.close(); }
    bool doEmptyClipboard() override { return _clipboard.empty(); }
    bool doSetClipboardData(ClipboardFormat format, std::optional<Bytes> data) override
    {
        return _clipboard.setData(format, std::move(data));
    }
    std::optional<Bytes> doClipboardData(ClipboardFormat format) override
    {
        return _clipboard.data(format);
    }
    std::vector<ClipboardFormat> doClipboardFormats() const override
    {
        return _clipboard.formats();
    }
    WindowHandle doClipboardOwner() const override { return _clipboard.owner(); }

    void doRegisterDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target) override
    {
        _dragDrop.registerTarget(window, std::move(target));
    }
    bool doRevokeDropTarget(WindowHandle window) override { return _dragDrop.revokeTarget(window); }
    void doDragAcceptFiles(WindowHandle window, bool accept) override
    {
        _dragDrop.acceptFiles(window, accept);
    }
    void doWindowDestroying(WindowHandle window) override { _clipboard.windowDestroying(window); }

    // ---- implementation details ----
private:
    struct ThreadQueue;
    struct PendingSend;
    struct Timer
    {
        std::thread::id thread;
        std::uint64_t period = 0;
        std::uint64_t due = 0;
        /// Bumped by each set, so that a pass skips a timer replaced under it.
        std::uint64_t generation = 0;
    };
    using TimerKey = std::pair<WindowHandle, std::uintptr_t>;

    /// The queue of `thread`, made on first use (null once shutting down and not made).
    std::shared_ptr<ThreadQueue> queueFor(std::thread::id thread) EXCLUDES(_queuesMutex);
    std::shared_ptr<ThreadQueue> ownQueue() { return queueFor(std::this_thread::get_id()); }
    /// Queues a post or function for `thread` and wakes it; false when its queue is closed.
    bool enqueue(std::thread::id thread, QueuedItem item) EXCLUDES(_queuesMutex);
    /// Runs every send queued for the caller now; how many.
    std::size_t runSends(ThreadQueue& queue);
    /// Runs the oldest post or function; false when there was none.
    bool runOnePost(ThreadQueue& queue);
    /// Delivers WM_TIMER for each of the caller's timers that is due; how many.
    std::size_t fireDueTimers() EXCLUDES(_timersMutex);
    /// Milliseconds until the caller's next timer is due (nullopt: none, or a manual clock).
    std::optional<std::uint64_t> untilNextTimer() const EXCLUDES(_timersMutex);
    static void complete(PendingSend& send, std::optional<LResult> result);

    TestUser _testUser;
    HeadlessDesktop _desktop;
    HeadlessClipboard _clipboard{*this};
    HeadlessDragDrop _dragDrop{*this};
    const std::shared_ptr<HeadlessWebView> _webView;

    std::atomic<bool> _manualClock{false};
    std::atomic<std::uint64_t> _manualNow{0};

    mutable Mutex _queuesMutex;
    std::map<std::thread::id, std::shared_ptr<ThreadQueue>> _queues GUARDED_BY(_queuesMutex);
    bool _closed GUARDED_BY(_queuesMutex) = false;

    mutable Mutex _timersMutex ACQUIRED_AFTER(_queuesMutex);
    std::map<TimerKey, Timer> _timers GUARDED_BY(_timersMutex);
    std::uint64_t _timerGeneration GUARDED_BY(_timersMutex) = 0;
};

} // namespace ui
