// The headless back end of the platform: deterministic, in-process, no display.
//
// Windows are records (text, styles, rectangle, visibility); each thread that owns windows,
// pumps or sends has a queue of its own (posts and dispatched functions in FIFO, sends taken
// before posts), woken through a condition variable on its empty-to-non-empty transitions.
// Timers run on the back end's clock: the steady clock in milliseconds, or a manual clock a
// test sets and advances, so that no test waits for real time. A WM_TIMER is made when its
// thread pumps and the timer is due, at most one per timer and pass however late it is.
// Modal questions go to the `TestUser`, after the modal loop has run what was queued.
//
// Threads: as `Platform`; the test controls (`…ForTest`, `testUser`) from any thread.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/HeadlessTestUser.hpp"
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

    /// The messages and functions queued for `thread` and not yet run.
    std::size_t queuedForTest(std::thread::id thread) const EXCLUDES(_queuesMutex);

protected:
    void doCreateWindow(WindowHandle window, const WindowCreation& creation) override
        EXCLUDES(_stateMutex);
    void doWindowGone(WindowHandle window) override EXCLUDES(_stateMutex);
    std::u16string doWindowText(WindowHandle window) const override EXCLUDES(_stateMutex);
    void doSetWindowText(WindowHandle window, const std::u16string& text) override
        EXCLUDES(_stateMutex);
    std::uint32_t doStyle(WindowHandle window) const override EXCLUDES(_stateMutex);
    std::uint32_t doExStyle(WindowHandle window) const override EXCLUDES(_stateMutex);
    void doSetStyle(WindowHandle window, std::uint32_t style) override EXCLUDES(_stateMutex);
    void doSetExStyle(WindowHandle window, std::uint32_t exStyle) override EXCLUDES(_stateMutex);
    std::optional<Rect> doWindowRect(WindowHandle window) const override EXCLUDES(_stateMutex);
    std::optional<Rect> doClientRect(WindowHandle window) const override EXCLUDES(_stateMutex);
    std::pair<bool, bool> doSetWindowPos(WindowHandle window, const Rect& rect,
                                         std::uint32_t flags) override EXCLUDES(_stateMutex);
    bool doShowWindow(WindowHandle window, ShowCommand command) override EXCLUDES(_stateMutex);
    bool doIsVisible(WindowHandle window) const override EXCLUDES(_stateMutex);
    bool doIsZoomed(WindowHandle window) const override EXCLUDES(_stateMutex);
    bool doIsIconic(WindowHandle window) const override EXCLUDES(_stateMutex);
    WindowHandle doForegroundWindow() const override EXCLUDES(_stateMutex);
    bool doSetForegroundWindow(WindowHandle window) override EXCLUDES(_stateMutex);
    WindowHandle doFocusWindow() const override EXCLUDES(_stateMutex);
    void doSetFocusWindow(WindowHandle window) override EXCLUDES(_stateMutex);

    bool doPost(std::thread::id thread, Message message) override;
    std::optional<LResult> doSend(std::thread::id thread, Message message) override;
    bool doDispatch(std::function<void()> fn) override;
    void doRunLoop(const std::function<bool()>& done) override;
    std::size_t doPumpPending() override;
    bool doWaitPumpingSends(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout) override;
    void doWake() override;

    void doSetTimer(WindowHandle window, std::uintptr_t id,
                    std::chrono::milliseconds period) override EXCLUDES(_stateMutex);
    bool doKillTimer(WindowHandle window, std::uintptr_t id) override EXCLUDES(_stateMutex);
    std::uint64_t doTickCount() const override;

    MessageBoxResult doMessageBox(WindowHandle owner, const std::u16string& text,
                                  const std::u16string& caption,
                                  const MessageBoxStyle& style) override;

    // ---- implementation details ----
private:
    struct ThreadQueue;
    struct PendingSend;
    struct WindowState
    {
        std::u16string text;
        std::uint32_t style = 0;
        std::uint32_t exStyle = 0;
        Rect rect;
        bool visible = false;
        bool zoomed = false;
        bool iconic = false;
    };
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
    /// Runs every send queued for the caller now; how many.
    std::size_t runSends(ThreadQueue& queue);
    /// Runs the oldest post or function; false when there was none.
    bool runOnePost(ThreadQueue& queue);
    /// Delivers WM_TIMER for each of the caller's timers that is due; how many.
    std::size_t fireDueTimers() EXCLUDES(_stateMutex);
    /// Milliseconds until the caller's next timer is due (nullopt: none, or a manual clock).
    std::optional<std::uint64_t> untilNextTimer() const EXCLUDES(_stateMutex);
    static void complete(PendingSend& send, std::optional<LResult> result);

    TestUser _testUser;

    std::atomic<bool> _manualClock{false};
    std::atomic<std::uint64_t> _manualNow{0};

    mutable Mutex _queuesMutex;
    std::map<std::thread::id, std::shared_ptr<ThreadQueue>> _queues GUARDED_BY(_queuesMutex);
    bool _closed GUARDED_BY(_queuesMutex) = false;

    mutable Mutex _stateMutex ACQUIRED_AFTER(_queuesMutex);
    std::map<WindowHandle, WindowState> _windows GUARDED_BY(_stateMutex);
    std::map<TimerKey, Timer> _timers GUARDED_BY(_stateMutex);
    std::uint64_t _timerGeneration GUARDED_BY(_stateMutex) = 0;
    WindowHandle _foreground GUARDED_BY(_stateMutex) = 0;
    WindowHandle _focus GUARDED_BY(_stateMutex) = 0;
};

} // namespace ui
