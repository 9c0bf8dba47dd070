// Named sync points: places in a racy path where a test can hold a thread, or act at exactly
// that moment, so that a race is reproduced instead of hoped for.
//
// A sync point is a named static object at the place (`point.reach()`); unused, reaching it
// costs one atomic pointer load. A test installs an action with `SyncPoint::Scope`, which runs
// on the thread that reaches the point, every time it is reached, until the scope ends.
//
// Threads: `reach` from any thread; a scope is made and destroyed by one test thread while the
// threads that may reach the point are known to be elsewhere or the action tolerates it (the
// scope waits for an action that is running to return before it ends).
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

class SyncPoint
{
public:
    using Action = std::function<void()>;

    explicit SyncPoint(const char* name) noexcept : _name(name) {}
    SyncPoint(const SyncPoint&) = delete;
    SyncPoint& operator=(const SyncPoint&) = delete;

    /// Runs the installed action, if any.
    void reach()
    {
        if (_action.load(std::memory_order_acquire) != nullptr)
            run();
    }

    const char* name() const { return _name; }

    /// Installs `action` at `point` for the scope's life (one scope per point at a time).
    class Scope
    {
    public:
        Scope(SyncPoint& point, Action action) : _point(point), _action(std::move(action))
        {
            _point._action.store(&_action, std::memory_order_release);
        }
        ~Scope()
        {
            // Sequentially consistent with `run`: either the action is seen gone, or the
            // runner is seen and waited for, so the action's storage never goes under it.
            _point._action.store(nullptr);
            while (_point._running.load() != 0)
                std::this_thread::yield();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SyncPoint& _point;
        Action _action;
    };

private:
    void run()
    {
        _running.fetch_add(1);
        if (const Action* action = _action.load())
            (*action)();
        _running.fetch_sub(1);
    }

    const char* const _name;
    std::atomic<const Action*> _action{nullptr};
    std::atomic<int> _running{0};
};
