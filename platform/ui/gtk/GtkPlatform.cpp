// The GTK back end: opening the display, the UI thread's queue as a GLib source, the nested
// loops, the other threads' waits and the timers.
#include "platform/ui/gtk/GtkPlatform.hpp"

#include "common/Log.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"

#include <atomic>
#include <deque>
#include <utility>

namespace ui
{

namespace
{

/// A send from another thread, answered under the queue's lock.
struct PendingSend
{
    Message message;
    std::optional<LResult> result;
    bool done = false;
};

} // namespace

struct GtkPlatform::Queue
{
    std::deque<QueuedItem> posts;
    std::deque<std::shared_ptr<PendingSend>> sends;
    bool closed = false;
    /// Bumped by `wake`, so a waiter sees a wake-up that came while it checked.
    std::uint64_t wakeups = 0;
};

/// The queue's GLib source: ready while something is queued (or a wake-up waits), from any
/// thread; it may run inside the loops its own items start (a modal dialog, a nested loop).
struct GtkPlatform::QueueSource
{
    GSource source;
    GtkPlatform* platform;
    std::atomic<bool> ready;
    /// Set while `pumpPending` lets GTK run, so that what the pass's items post waits.
    std::atomic<bool> held;
};

gboolean GtkPlatform::sourcePrepare(GSource* source, gint* timeout)
{
    *timeout = -1;
    return sourceCheck(source);
}

gboolean GtkPlatform::sourceCheck(GSource* source)
{
    const auto* own = reinterpret_cast<const QueueSource*>(source);
    return own->ready.load() && !own->held.load() ? TRUE : FALSE;
}

gboolean GtkPlatform::sourceDispatch(GSource* source, GSourceFunc, gpointer)
{
    auto* own = reinterpret_cast<QueueSource*>(source);
    own->ready.store(false);
    GtkPlatform& platform = *own->platform;
    std::size_t posts = 0;
    {
        MutexLock lock(platform._queueMutex);
        posts = platform._queue->posts.size();
    }
    platform.runQueue(posts);
    platform.checkLoops();
    return G_SOURCE_CONTINUE;
}

std::unique_ptr<GtkPlatform> GtkPlatform::open(std::string& error)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
    {
        error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it on a desktop, "
                "or under xvfb-run)";
        return nullptr;
    }
    if (gtk_init_check(nullptr, nullptr) == FALSE)
    {
        error = std::string("GTK cannot open the display [") +
                (display != nullptr && *display != '\0' ? display : wayland) + ']';
        return nullptr;
    }
    return std::unique_ptr<GtkPlatform>(new GtkPlatform());
}

GtkPlatform::GtkPlatform()
    : _webView(std::make_shared<GtkWebView>(*this)), _queue(std::make_unique<Queue>()),
      _clipboard(makeClipboard(*this))
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (primary == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    _scale = primary != nullptr ? std::max(1, gdk_monitor_get_scale_factor(primary)) : 1;

    static GSourceFuncs funcs = {&sourcePrepare, &sourceCheck, &sourceDispatch,
                                 nullptr,        nullptr,      nullptr};
    GSource* source = g_source_new(&funcs, sizeof(QueueSource));
    _source = reinterpret_cast<QueueSource*>(source);
    _source->platform = this;
    new (&_source->ready) std::atomic<bool>(false);
    new (&_source->held) std::atomic<bool>(false);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_name(source, "platform queue");
    g_source_attach(source, nullptr);
    attachWebView(_webView);
}

GtkPlatform::~GtkPlatform()
{
    beginShutdown();
    std::deque<QueuedItem> posts;
    {
        MutexLock lock(_queueMutex);
        _queue->closed = true;
        posts.swap(_queue->posts);
        // Each waiting sender gets its failure.
        for (const auto& send : _queue->sends)
        {
            send->message.payload.reset();
            send->done = true;
        }
        _queue->sends.clear();
    }
    _queueChanged.notifyAll();
    for (const auto& loop : _loops)
        g_main_loop_quit(loop.first);
    for (const auto& [key, id] : _timers)
        g_source_remove(id);
    _timers.clear();
    destroyAllWidgets();
    g_source_destroy(&_source->source);
    g_source_unref(&_source->source);
    // What was queued is freed here, with its payloads, outside every lock.
    posts.clear();
}

void GtkPlatform::markReady()
{
    _source->ready.store(true);
    g_main_context_wakeup(g_source_get_context(&_source->source));
}

// -- queues --

bool GtkPlatform::doPost(std::thread::id thread, Message message)
{
    if (thread != uiThread())
    {
        LOG_ERR("post: window " << message.window << " is not of the UI thread");
        return false;
    }
    return enqueue(QueuedItem{std::move(message), {}});
}

bool GtkPlatform::doDispatch(std::function<void()> fn)
{
    return enqueue(QueuedItem{Message{}, std::move(fn)});
}

bool GtkPlatform::enqueue(QueuedItem item)
{
    {
        MutexLock lock(_queueMutex);
        if (_queue->closed)
            return false;
        _queue->posts.push_back(std::move(item));
    }
    markReady();
    return true;
}

std::optional<LResult> GtkPlatform::doSend(std::thread::id thread, Message message,
                                           std::optional<std::chrono::milliseconds> timeout)
{
    // Windows are the UI thread's; the caller is another thread (its own sends run at once),
    // which owns no windows and so has no sends of its own to answer while it waits.
    if (thread != uiThread())
        return std::nullopt;
    const auto deadline =
        std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    auto pending = std::make_shared<PendingSend>();
    pending->message = std::move(message);
    {
        MutexLock lock(_queueMutex);
        if (_queue->closed)
            return std::nullopt;
        _queue->sends.push_back(pending);
    }
    _queueChanged.notifyAll();
    markReady();
    UniqueMutexLock lock(_queueMutex);
    while (!pending->done)
    {
        if (!timeout)
            _queueChanged.wait(lock);
        else if (!_queueChanged.waitUntil(lock, deadline) &&
                 std::chrono::steady_clock::now() >= deadline)
            // Given up: the message stays queued and the UI thread may still take it.
            return pending->done ? pending->result : std::nullopt;
    }
    return pending->result;
}

std::size_t GtkPlatform::runSends()
{
    std::deque<std::shared_ptr<PendingSend>> sends;
    {
        MutexLock lock(_queueMutex);
        sends.swap(_queue->sends);
    }
    for (const auto& send : sends)
    {
        const std::optional<LResult> result = deliver(send->message);
        send->message.payload.reset();
        {
            MutexLock lock(_queueMutex);
            send->result = result;
            send->done = true;
        }
    }
    if (!sends.empty())
        _queueChanged.notifyAll();
    return sends.size();
}

bool GtkPlatform::runOnePost()
{
    QueuedItem item;
    {
        MutexLock lock(_queueMutex);
        if (_queue->posts.empty())
            return false;
        item = std::move(_queue->posts.front());
        _queue->posts.pop_front();
        // What is still queued stays ready: a loop the item runs (a dialog's, a nested one)
        // takes it.
        if (!_queue->posts.empty())
            _source->ready.store(true);
    }
    runQueued(item);
    return true;
}

std::size_t GtkPlatform::runQueue(std::size_t posts)
{
    std::size_t ran = runSends();
    // Only what was queued when the pass began: a handler that posts again makes the source
    // ready for the next pass, so GTK's own events go between.
    for (std::size_t i = 0; i < posts; ++i)
    {
        ran += runSends();
        if (!runOnePost())
            break;
        ++ran;
        // A loop whose condition now holds returns before the next item.
        if (checkLoops())
            break;
    }
    return ran;
}

bool GtkPlatform::checkLoops()
{
    bool closed = false;
    {
        MutexLock lock(_queueMutex);
        closed = _queue->closed;
    }
    bool quit = false;
    for (const auto& [loop, done] : _loops)
    {
        quit = closed || (*done)();
        if (quit)
            g_main_loop_quit(loop);
    }
    return quit;
}

void GtkPlatform::doRunLoop(const std::function<bool()>& done)
{
    if (!isUiThread())
    {
        // Another thread has nothing to pump: it waits for its condition.
        UniqueMutexLock lock(_queueMutex);
        while (!_queue->closed)
        {
            const std::uint64_t seen = _queue->wakeups;
            lock.unlock();
            if (done())
                return;
            lock.lock();
            while (_queue->wakeups == seen && !_queue->closed)
                _queueChanged.wait(lock);
        }
        return;
    }
    {
        MutexLock lock(_queueMutex);
        if (_queue->closed)
            return;
    }
    if (done())
        return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    _loops.emplace_back(loop, &done);
    g_main_loop_run(loop);
    _loops.pop_back();
    g_main_loop_unref(loop);
}

std::size_t GtkPlatform::doPumpPending()
{
    if (!isUiThread())
        return 0;
    std::size_t posts = 0;
    {
        MutexLock lock(_queueMutex);
        posts = _queue->posts.size();
    }
    std::size_t ran = runQueue(posts);
    // Then what GTK has pending (events, redraws) and the timers due, without waiting; what the
    // pass's items posted waits for the next pass.
    const std::uint64_t firedBefore = _timersFired;
    _source->held.store(true);
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE) != FALSE; ++i)
    {
    }
    _source->held.store(false);
    if (_source->ready.load())
        g_main_context_wakeup(nullptr);
    return ran + static_cast<std::size_t>(_timersFired - firedBefore);
}

bool GtkPlatform::doWaitPumpingSends(const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        std::uint64_t seen = 0;
        {
            MutexLock lock(_queueMutex);
            seen = _queue->wakeups;
        }
        if (done())
            return true;
        if (isUiThread() && runSends() > 0)
            continue;
        UniqueMutexLock lock(_queueMutex);
        if (_queue->wakeups != seen || (isUiThread() && !_queue->sends.empty()))
            continue;
        if (_queue->closed || (!_queueChanged.waitUntil(lock, deadline) &&
                               std::chrono::steady_clock::now() >= deadline))
        {
            lock.unlock();
            return done();
        }
    }
}

void GtkPlatform::doWake()
{
    {
        MutexLock lock(_queueMutex);
        ++_queue->wakeups;
    }
    _queueChanged.notifyAll();
    markReady();
}

bool GtkPlatform::runOnUiThread(const std::function<void()>& fn)
{
    if (isUiThread())
    {
        fn();
        return true;
    }
    struct Call
    {
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    const bool queued = doDispatch(
        [this, call, &fn]
        {
            fn();
            {
                MutexLock lock(_queueMutex);
                call->done = true;
            }
            _queueChanged.notifyAll();
        });
    if (!queued)
        return false;
    UniqueMutexLock lock(_queueMutex);
    while (!call->done && !_queue->closed)
        _queueChanged.wait(lock);
    return call->done;
}

// -- timers --

namespace
{

struct TimerData
{
    GtkPlatform* platform;
    WindowHandle window;
    std::uintptr_t id;
};

} // namespace

gboolean GtkPlatform::timerFired(gpointer data)
{
    // The handler may kill the timer, which frees `data`: read it first.
    const auto timer = *static_cast<TimerData*>(data);
    ++timer.platform->_timersFired;
    Message message{timer.window, WM_TIMER, timer.id};
    timer.platform->deliver(message);
    timer.platform->checkLoops();
    return G_SOURCE_CONTINUE;
}

void GtkPlatform::doSetTimer(WindowHandle window, std::uintptr_t id,
                             std::chrono::milliseconds period)
{
    if (!isUiThread())
    {
        LOG_ERR("setTimer: window " << window << " is not of the UI thread");
        return;
    }
    doKillTimer(window, id);
    auto* data = new TimerData{this, window, id};
    const guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), &GtkPlatform::timerFired, data,
        [](gpointer pointer) { delete static_cast<TimerData*>(pointer); });
    _timers[{window, id}] = source;
}

bool GtkPlatform::doKillTimer(WindowHandle window, std::uintptr_t id)
{
    if (!isUiThread())
        return false;
    const auto it = _timers.find({window, id});
    if (it == _timers.end())
        return false;
    g_source_remove(it->second);
    _timers.erase(it);
    return true;
}

void GtkPlatform::killTimersOf(WindowHandle window)
{
    for (auto it = _timers.begin(); it != _timers.end();)
    {
        if (it->first.first == window)
        {
            g_source_remove(it->second);
            it = _timers.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

std::uint64_t GtkPlatform::doTickCount() const
{
    return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
}

void GtkPlatform::flushForTest()
{
    doPumpPending();
}

} // namespace ui
