// Annotated locks: the one mutex type of the program, with clang's thread-safety attributes.
//
// Every mutex of the program is a `Mutex`; the fields it guards say so with `GUARDED_BY`, the
// helpers that expect it held with `REQUIRES`, the entries that take it with `EXCLUDES`, and a
// fixed order between two mutexes with `ACQUIRED_AFTER` / `ACQUIRED_BEFORE`. A clang build with
// `-Wthread-safety` then checks every access at compile time; under other compilers the macros
// are empty and the types are plain wrappers of the standard ones, at no cost.
//
// Locking goes through the scoped types below (`MutexLock`, or `UniqueMutexLock` where the lock
// is released on the way or waited with), never through the standard lock templates, which the
// analysis cannot see. A wait releases and retakes the lock inside the call; write it as a loop
// over the condition (`while (!ready) cv.wait(lock);`), so that the condition is read where the
// analysis knows the lock is held.
//
// Threads: a `Mutex` and a `ConditionVariable` are used from any thread; a lock object belongs
// to the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define TV_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define TV_THREAD_ANNOTATION_(x)
#endif

/// A type that is a lock (here: `Mutex`).
#define CAPABILITY(x) TV_THREAD_ANNOTATION_(capability(x))
/// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY TV_THREAD_ANNOTATION_(scoped_lockable)
/// A field read or written only with the mutex held.
#define GUARDED_BY(x) TV_THREAD_ANNOTATION_(guarded_by(x))
/// A pointer field whose target is read or written only with the mutex held.
#define PT_GUARDED_BY(x) TV_THREAD_ANNOTATION_(pt_guarded_by(x))
/// Mutexes that must be taken after / before this one, where both are held at once.
#define ACQUIRED_AFTER(...) TV_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) TV_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
/// A function called with the mutex held.
#define REQUIRES(...) TV_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
/// A function that takes the mutex itself, so it must not be held by the caller.
#define EXCLUDES(...) TV_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
/// A function that takes / releases / may take the mutex and returns with it so.
#define ACQUIRE(...) TV_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TV_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TV_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
/// A function that returns a reference to the given mutex.
#define RETURN_CAPABILITY(x) TV_THREAD_ANNOTATION_(lock_returned(x))
/// A function whose body the analysis skips (say why at the use).
#define NO_THREAD_SAFETY_ANALYSIS TV_THREAD_ANNOTATION_(no_thread_safety_analysis)

/// One pause of the processor in a loop that spins a few microseconds before it sleeps (waking a
/// sleeping thread costs tens): it lets a sibling hardware thread run meanwhile.
inline void spinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/// A plain, non-recursive mutex.
class CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { _mutex.lock(); }
    /// Takes it, trying again for a few microseconds before sleeping when it is taken: for a
    /// mutex its holders keep about a microsecond, where waking a sleeper costs tens.
    void lockSpinningFirst() ACQUIRE();
    void unlock() RELEASE() { _mutex.unlock(); }
    // The name the standard library's lock types call.
    // NOLINTNEXTLINE(readability-identifier-naming)
    bool try_lock() TRY_ACQUIRE(true) { return _mutex.try_lock(); }

private:
    friend class UniqueMutexLock;
    std::mutex _mutex;
};

inline void Mutex::lockSpinningFirst() NO_THREAD_SAFETY_ANALYSIS
{
    // On one processor the holder cannot let go while this spins.
    static const bool worthIt = std::thread::hardware_concurrency() > 1;
    for (int i = 0; worthIt && i < 256; ++i)
    {
        if (_mutex.try_lock())
            return;
        spinPause();
    }
    _mutex.lock();
}

/// Asks a scoped lock to take its mutex with `Mutex::lockSpinningFirst`.
struct SpinFirstTag
{
};
inline constexpr SpinFirstTag SpinFirst{};

/// Holds a `Mutex` for its scope.
class SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : _mutex(mutex) { _mutex.lock(); }
    /// Takes over a mutex the caller holds already (after a successful `try_lock`).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : _mutex(mutex) {}
    MutexLock(Mutex& mutex, SpinFirstTag) ACQUIRE(mutex) : _mutex(mutex)
    {
        _mutex.lockSpinningFirst();
    }
    ~MutexLock() RELEASE() { _mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& _mutex;
};

/// Holds a `Mutex` for its scope, and may let go of it and take it again on the way (also as
/// the lock of a `ConditionVariable`, or of a std::condition_variable_any: it is BasicLockable).
class SCOPED_CAPABILITY UniqueMutexLock
{
public:
    explicit UniqueMutexLock(Mutex& mutex) ACQUIRE(mutex) : _lock(mutex._mutex) {}
    UniqueMutexLock(Mutex& mutex, SpinFirstTag) ACQUIRE(mutex)
        : _lock(mutex._mutex, std::defer_lock)
    {
        mutex.lockSpinningFirst();
        _lock = std::unique_lock<std::mutex>(mutex._mutex, std::adopt_lock);
    }
    ~UniqueMutexLock() RELEASE() {}
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

    void lock() ACQUIRE() { _lock.lock(); }
    void unlock() RELEASE() { _lock.unlock(); }

private:
    friend class ConditionVariable;
    std::unique_lock<std::mutex> _lock;
};

/// A condition variable waited on with a `UniqueMutexLock`. Each wait releases the lock while
/// it sleeps and holds it again when it returns; spurious wake-ups happen, so wait in a loop.
class ConditionVariable
{
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void wait(UniqueMutexLock& lock) { _cv.wait(lock._lock); }

    /// False once `deadline` has passed.
    template <typename Clock, typename Duration>
    bool waitUntil(UniqueMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        return _cv.wait_until(lock._lock, deadline) == std::cv_status::no_timeout;
    }

    /// False when `timeout` passed without a notification.
    template <typename Rep, typename Period>
    bool waitFor(UniqueMutexLock& lock, const std::chrono::duration<Rep, Period>& timeout)
    {
        return _cv.wait_for(lock._lock, timeout) == std::cv_status::no_timeout;
    }

    void notifyOne() noexcept { _cv.notify_one(); }
    void notifyAll() noexcept { _cv.notify_all(); }

private:
    std::condition_variable _cv;
};
