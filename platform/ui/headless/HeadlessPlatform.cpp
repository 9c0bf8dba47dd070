// The headless back end: window records, the per-thread queues, timers and the clock.
#include "platform/ui/headless/HeadlessPlatform.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <deque>
#include <utility>
#include <vector>

namespace ui
{

namespace
{
std::uint64_t steadyMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
} // namespace

// One send under way, shared by the sender in doSend and the target's queue. A sender that times
// out drops its share while the queue keeps the other, so the message can still be run and
// answered later.
struct HeadlessPlatform::PendingSend
{
    Message message;
    /// Whose queue waits for the answer; `done` and `result` are written under its mutex.
    std::shared_ptr<ThreadQueue> sender;
    bool done = false;
    std::optional<LResult> result;
};

// One thread's inbox. Its mutex also guards the answers to the sends that this thread has made, so
// a sender can wait on one condition variable for its answer and for incoming sends alike.
struct HeadlessPlatform::ThreadQueue
{
    Mutex mutex;
    ConditionVariable wakeUp;
    std::deque<QueuedItem> posts GUARDED_BY(mutex);
    std::deque<std::shared_ptr<PendingSend>> sends GUARDED_BY(mutex);
    /// Bumped by each `wake`, so a waiter that read it before checking its condition cannot
    /// miss one.
    std::uint64_t wakeups GUARDED_BY(mutex) = 0;
    bool closed GUARDED_BY(mutex) = false;
};

HeadlessPlatform::HeadlessPlatform() : _webView(std::make_shared<HeadlessWebView>(*this))
{
    attachWebView(_webView);
}

HeadlessPlatform::~HeadlessPlatform()
{
    beginShutdown();
    std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
    {
        // With `_closed` set and the map emptied under one lock, queueFor can hand out no further
        // queue; threads that already hold one are stopped by its own `closed` flag.
        MutexLock lock(_queuesMutex);
        _closed = true;
        queues.swap(_queues);
    }
    // Nothing queued is dropped in silence: each waiting sender gets its failure, and the posts
    // are freed (with their payloads) here, outside every lock.
    for (auto& [thread, queue] : queues)
    {
        std::deque<QueuedItem> posts;
        std::deque<std::shared_ptr<PendingSend>> sends;
        {
            MutexLock lock(queue->mutex);
            queue->closed = true;
            posts.swap(queue->posts);
            sends.swap(queue->sends);
        }
        if (!posts.empty() || !sends.empty())
            LOG_DBG("Headless platform ends with " << posts.size() << " posts and " << sends.size()
                                                   << " sends not run");
        for (const auto& send : sends)
            complete(*send, std::nullopt);
    }
}

void HeadlessPlatform::setManualClockForTest(std::uint64_t start)
{
    // The time is stored before the switch, so a reader that sees the manual clock on also sees
    // its start time.
    _manualNow.store(start);
    _manualClock.store(true);
}

// Moves the manual time and wakes the waiting threads: a loop sleeping under the manual clock has
// no timeout (`untilNextTimer`) and would not notice timers now due.
void HeadlessPlatform::advanceClockForTest(std::chrono::milliseconds step)
{
    _manualNow.fetch_add(static_cast<std::uint64_t>(step.count()));
    doWake();
}

std::uint64_t HeadlessPlatform::doTickCount() const
{
    return _manualClock.load() ? _manualNow.load() : steadyMilliseconds();
}

std::size_t HeadlessPlatform::queuedForTest(std::thread::id thread) const
{
    std::shared_ptr<ThreadQueue> queue;
    {
        MutexLock lock(_queuesMutex);
        const auto it = _queues.find(thread);
        if (it == _queues.end())
            return 0;
        queue = it->second;
    }
    MutexLock lock(queue->mutex);
    return queue->posts.size() + queue->sends.size();
}

// Makes a thread's queue on first use, so messages can be posted before that thread first pumps.
// Null once the platform is closed; enqueue then returns false and doSend nullopt.
std::shared_ptr<HeadlessPlatform::ThreadQueue> HeadlessPlatform::queueFor(std::thread::id thread)
{
    MutexLock lock(_queuesMutex);
    auto& queue = _queues[thread];
    if (!queue && !_closed)
        queue = std::make_shared<ThreadQueue>();
    return queue;
}

// -- windows --

void HeadlessPlatform::doCreateWindow(WindowHandle, const WindowCreation&)
{
    // The creating thread will pump this window's messages: its queue exists from now on.
    ownQueue();
}

std::optional<LResult> HeadlessPlatform::doFrameHitTest(WindowHandle window, Point point) const
{
    // The caption buttons share their bounds in equal thirds: minimise, maximise, close.
    const std::optional<Rect> buttons = _desktop.captionButtonBounds(window);
    const std::optional<Rect> rect = windowModel().rect(window);
    if (!buttons || !rect || buttons->width() <= 0)
        return std::nullopt;
    const Point at{point.x - rect->left, point.y - rect->top};
    if (at.x < buttons->left || at.x >= buttons->right || at.y < buttons->top ||
        at.y >= buttons->bottom)
        return std::nullopt;
    static constexpr LResult Buttons[] = {HTMINBUTTON, HTMAXBUTTON, HTCLOSE};
    // With bounds from 100 to 238, x = 150 gives 50 * 3 / 138 = 1, the maximise button. The right
    // edge is exclusive, so x = 237 gives 411 / 138 = 2, and the index stays within the array.
    return Buttons[(at.x - buttons->left) * 3 / buttons->width()];
}

bool HeadlessPlatform::pressHotKeyForTest(std::uint32_t modifiers, VirtualKey key)
{
    const std::optional<std::pair<WindowHandle, int>> hotKey =
        windowModel().hotKey(modifiers, [key](VirtualKey held) { return held == key; });
    return hotKey && post(hotKey->first, WM_HOTKEY, static_cast<std::uintptr_t>(hotKey->second));
}

void HeadlessPlatform::doWindowGone(WindowHandle window)
{
    _desktop.windowGone(window);
    _dragDrop.windowGone(window);
    MutexLock lock(_timersMutex);
    for (auto it = _timers.begin(); it != _timers.end();)
        it = it->first.first == window ? _timers.erase(it) : std::next(it);
    // Its queued messages stay where they are: each finds no window when it is taken, and is
    // freed then, undelivered.
}

std::size_t HeadlessPlatform::broadcastForTest(std::uint32_t id, std::uintptr_t wParam,
                                               std::intptr_t lParam,
                                               const std::function<Payload()>& payload)
{
    std::size_t posted = 0;
    for (const WindowHandle window : topLevelWindows())
    {
        if (post(window, id, wParam, lParam, payload ? payload() : Payload()))
            ++posted;
    }
    return posted;
}

// -- queues --

bool HeadlessPlatform::doPost(std::thread::id thread, Message message)
{
    return enqueue(thread, QueuedItem{std::move(message), {}});
}

bool HeadlessPlatform::doDispatch(std::function<void()> fn)
{
    return enqueue(uiThread(), QueuedItem{Message{}, std::move(fn)});
}

bool HeadlessPlatform::enqueue(std::thread::id thread, QueuedItem item)
{
    const std::shared_ptr<ThreadQueue> queue = queueFor(thread);
    if (!queue)
        return false;
    bool wasEmpty = false;
    {
        MutexLock lock(queue->mutex);
        if (queue->closed)
            return false;
        wasEmpty = queue->posts.empty();
        queue->posts.push_back(std::move(item));
    }
    // Only the change from empty to non-empty needs a signal: doRunLoop looks at `posts` under the
    // lock before it sleeps, so it does not go to sleep with posts waiting.
    if (wasEmpty)
        queue->wakeUp.notifyAll();
    return true;
}

// Frees the payload before the sender can go on, and outside the lock, so that a payload's
// destructor runs without the sender's mutex held. `done` and `result` change together under that
// mutex, which doSend holds while it tests them.
void HeadlessPlatform::complete(PendingSend& send, std::optional<LResult> result)
{
    send.message.payload.reset();
    {
        MutexLock lock(send.sender->mutex);
        send.result = result;
        send.done = true;
    }
    send.sender->wakeUp.notifyAll();
}

// Queues the message at its target and waits for `complete`. A send to the calling thread itself
// works as well: the first runSends below takes it from the thread's own queue and answers it.
// nullopt stands for a closed queue, a timeout or a delivery without result.
std::optional<LResult> HeadlessPlatform::doSend(std::thread::id thread, Message message,
                                                std::optional<std::chrono::milliseconds> timeout)
{
    const auto deadline =
        std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    const std::shared_ptr<ThreadQueue> target = queueFor(thread);
    const std::shared_ptr<ThreadQueue> own = ownQueue();
    if (!target || !own)
        return std::nullopt;
    auto pending = std::make_shared<PendingSend>();
    pending->message = std::move(message);
    pending->sender = own;
    bool wasEmpty = false;
    {
        MutexLock lock(target->mutex);
        if (target->closed)
            return std::nullopt;
        wasEmpty = target->sends.empty();
        target->sends.push_back(pending);
    }
    if (wasEmpty)
        target->wakeUp.notifyAll();
    // While waiting, answer the sends made to this thread's windows (the target may be one of
    // the senders), so that two threads sending to each other go on.
    for (;;)
    {
        runSends(*own);
        UniqueMutexLock lock(own->mutex);
        // The answer is written under this queue's lock (`complete`).
        if (pending->done)
            return pending->result;
        // A send that came after runSends gave its signal before this thread began to wait;
        // sleeping now would miss it, and two threads sending to each other could hang.
        if (!own->sends.empty())
            continue;
        if (!timeout)
            own->wakeUp.wait(lock);
        else if (!own->wakeUp.waitUntil(lock, deadline) &&
                 std::chrono::steady_clock::now() >= deadline)
            // Given up: the message stays queued and its owner may still take it.
            return pending->done ? pending->result : std::nullopt;
    }
}

// Takes the whole batch in one swap and runs it unlocked. Sends that arrive meanwhile form the
// next batch, which a handler that pumps may run before the rest of this one. The result counts
// the batch taken.
std::size_t HeadlessPlatform::runSends(ThreadQueue& queue)
{
    std::deque<std::shared_ptr<PendingSend>> sends;
    {
        MutexLock lock(queue.mutex);
        sends.swap(queue.sends);
    }
    for (auto& send : sends)
    {
        const std::optional<LResult> result = deliver(send->message);
        complete(*send, result);
        send.reset();
    }
    return sends.size();
}

bool HeadlessPlatform::runOnePost(ThreadQueue& queue)
{
    QueuedItem item;
    {
        MutexLock lock(queue.mutex);
        if (queue.posts.empty())
            return false;
        item = std::move(queue.posts.front());
        queue.posts.pop_front();
    }
    runQueued(item);
    return true;
}

// Sends come first, then one post, then timers, which thus fire when nothing is queued. `done` is
// asked again after each round, so a post that ends the loop leaves those behind it in the queue.
void HeadlessPlatform::doRunLoop(const std::function<bool()>& done)
{
    const std::shared_ptr<ThreadQueue> queue = ownQueue();
    if (!queue)
        return;
    for (;;)
    {
        std::uint64_t seen = 0;
        {
            MutexLock lock(queue->mutex);
            // If this reads 4 and doWake makes it 5 while done() runs, the test before the wait
            // sees 5 and goes round again.
            seen = queue->wakeups;
            if (queue->closed)
                return;
        }
        if (done())
            return;
        if (runSends(*queue) > 0 || runOnePost(*queue) || fireDueTimers() > 0)
            continue;
        const std::optional<std::uint64_t> timeout = untilNextTimer();
        UniqueMutexLock lock(queue->mutex);
        if (queue->wakeups != seen || !queue->posts.empty() || !queue->sends.empty() ||
            queue->closed)
            continue;
        if (timeout)
            queue->wakeUp.waitFor(lock, std::chrono::milliseconds(*timeout));
        else
            queue->wakeUp.wait(lock);
    }
}

std::size_t HeadlessPlatform::doPumpPending()
{
    const std::shared_ptr<ThreadQueue> queue = ownQueue();
    if (!queue)
        return 0;
    std::size_t posts = 0;
    {
        MutexLock lock(queue->mutex);
        // With 3 posts queued and a handler that adds a fourth, 3 run and the fourth stays for the
        // next pass.
        posts = queue->posts.size();
    }
    std::size_t ran = runSends(*queue);
    // Only what was queued when the pass began: a handler that posts again does not keep the
    // pass going.
    for (std::size_t i = 0; i < posts; ++i)
    {
        ran += runSends(*queue);
        if (!runOnePost(*queue))
            break;
        ++ran;
    }
    return ran + fireDueTimers();
}

// Waits for `done` while answering sends but leaving posts and timers alone, so that work is not
// run in the middle of the caller's. With no queue to wait on, `done` is asked once and its answer
// is final.
bool HeadlessPlatform::doWaitPumpingSends(const std::function<bool()>& done,
                                          std::chrono::milliseconds timeout)
{
    const std::shared_ptr<ThreadQueue> queue = ownQueue();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        std::uint64_t seen = 0;
        if (queue)
        {
            MutexLock lock(queue->mutex);
            seen = queue->wakeups;
        }
        if (done())
            return true;
        if (!queue)
            return false;
        if (runSends(*queue) > 0)
            continue;
        UniqueMutexLock lock(queue->mutex);
        if (queue->wakeups != seen || !queue->sends.empty())
            continue;
        if (queue->closed || (!queue->wakeUp.waitUntil(lock, deadline) &&
                              std::chrono::steady_clock::now() >= deadline))
        {
            lock.unlock();
            // Asked one last time without the lock, since `done` is the caller's code and the
            // condition may have come true as time ran out.
            return done();
        }
    }
}

// Signals every queue, as the condition a thread waits for may be anything its `done` looks at.
// The list is copied first so that no queue's mutex is taken under `_queuesMutex`.
void HeadlessPlatform::doWake()
{
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    {
        MutexLock lock(_queuesMutex);
        for (const auto& [thread, queue] : _queues)
            queues.push_back(queue);
    }
    for (const auto& queue : queues)
    {
        {
            MutexLock lock(queue->mutex);
            ++queue->wakeups;
        }
        queue->wakeUp.notifyAll();
    }
}

// -- timers --

void HeadlessPlatform::doSetTimer(WindowHandle window, std::uintptr_t id,
                                  std::chrono::milliseconds period)
{
    const std::uint64_t now = doTickCount();
    MutexLock lock(_timersMutex);
    // Setting an existing timer replaces its thread, period and due time, and the new generation
    // makes fireDueTimers skip a firing already picked for the old one.
    Timer& timer = _timers[TimerKey(window, id)];
    timer.thread = std::this_thread::get_id();
    timer.period = static_cast<std::uint64_t>(period.count());
    timer.due = now + timer.period;
    timer.generation = ++_timerGeneration;
}

bool HeadlessPlatform::doKillTimer(WindowHandle window, std::uintptr_t id)
{
    MutexLock lock(_timersMutex);
    return _timers.erase(TimerKey(window, id)) > 0;
}

std::size_t HeadlessPlatform::fireDueTimers()
{
    const std::thread::id self = std::this_thread::get_id();
    const std::uint64_t now = doTickCount();
    std::vector<std::pair<TimerKey, std::uint64_t>> due;
    {
        MutexLock lock(_timersMutex);
        for (const auto& [key, timer] : _timers)
        {
            if (timer.thread == self && timer.due <= now)
                due.emplace_back(key, timer.generation);
        }
    }
    std::size_t fired = 0;
    for (const auto& [key, generation] : due)
    {
        {
            // A handler of an earlier timer may have killed or set this one again.
            MutexLock lock(_timersMutex);
            const auto it = _timers.find(key);
            if (it == _timers.end() || it->second.generation != generation)
                continue;
            // Counted from now, not from the old due time, so late ticks are merged: a period of
            // 100 due at 100 and checked at 350 fires once and is next due at 450.
            it->second.due = now + it->second.period;
        }
        Message timer{key.first, WM_TIMER, key.second};
        deliver(timer);
        ++fired;
    }
    return fired;
}

std::optional<std::uint64_t> HeadlessPlatform::untilNextTimer() const
{
    // Real waiting does not move the manual clock, so the loop sleeps without a timeout until
    // something wakes it, such as advanceClockForTest.
    if (_manualClock.load())
        return std::nullopt;
    const std::thread::id self = std::this_thread::get_id();
    const std::uint64_t now = doTickCount();
    std::optional<std::uint64_t> next;
    MutexLock lock(_timersMutex);
    for (const auto& [key, timer] : _timers)
    {
        if (timer.thread != self)
            continue;
        // The times are unsigned, so an overdue timer is set to 0 rather than left to wrap; one
        // due at 1200 when it is 1000 waits 200.
        const std::uint64_t wait = timer.due > now ? timer.due - now : 0;
        if (!next || wait < *next)
            next = wait;
    }
    return next;
}

} // namespace ui
