// A compile check of the lock annotations, not part of any build: the thread-safety analysis
// must reject a guarded field read without its mutex. Built twice by ExpectCompileFailure.cmake,
// with TV_TAKE_THE_LOCK (must compile) and without (must fail on the unguarded read).

#include "common/Mutex.hpp"

class Counter
{
public:
    void add() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        ++_count;
    }

    int get() const EXCLUDES(_mutex)
    {
#if defined(TV_TAKE_THE_LOCK)
        MutexLock lock(_mutex);
#endif
        return _count;
    }

private:
    mutable Mutex _mutex;
    int _count GUARDED_BY(_mutex) = 0;
};

int main()
{
    Counter counter;
    counter.add();
    return counter.get() == 1 ? 0 : 1;
}
