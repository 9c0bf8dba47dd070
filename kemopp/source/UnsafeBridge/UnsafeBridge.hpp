// The unsafe purpose environment's Enterable: any thread may call into the environment, one at
// a time, and runs the call itself. The thread inside holds the mutex from its first enter to
// its last leave, also while it calls out; it may enter again at any time (the mutex is
// recursive). The logging environment is one of these too.
//
// Threads: enter, leave, call into and call out on the calling thread; is valid from any
// thread (the count and thread id are read atomically, written only under the mutex).
#pragma once

#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvs/thread.h"
#include "platform/kemo/kvt/UString.hpp"

#include <atomic>

class UnsafeBridge : public kemopp::Enterable
{
public:
    UnsafeBridge() : _mutex(kvs_createMutex()) {}
    ~UnsafeBridge() override { kvs_destroyMutex(_mutex); }

    void enter() override
    {
        kvs_acquireMutex(_mutex);
        if (_enterCount.load(std::memory_order_relaxed) == 0)
            _threadId.store(kvs_getThreadIdentifier(nullptr), std::memory_order_relaxed);
        _enterCount.fetch_add(1, std::memory_order_relaxed);
    }
    void leave() override
    {
        if (_enterCount.fetch_sub(1, std::memory_order_relaxed) == 1)
            _threadId.store(0, std::memory_order_relaxed);
        kvs_releaseMutex(_mutex);
    }
    void callInto(kemo_EnvCallee* callee, va_list* arguments) override
    {
        enterEntry(this);
        callee(arguments);
        leaveEntry(this);
    }
    void callOut(kemo_EnvCallee* callee, va_list* arguments) override
    {
        // The mutex stays held: other threads wait while this one is outside.
        _enterCount.fetch_sub(1, std::memory_order_relaxed);
        callee(arguments);
        _enterCount.fetch_add(1, std::memory_order_relaxed);
        // A call into the environment meanwhile may have left it completely.
        if (_threadId.load(std::memory_order_relaxed) == 0)
            _threadId.store(kvs_getThreadIdentifier(nullptr), std::memory_order_relaxed);
    }
    bool isValid(kvt_uString** reason) override
    {
        const char16_t* text = u"OK";
        if (_enterCount.load(std::memory_order_relaxed) <= 0)
            text = u"not entered";
        else if (_threadId.load(std::memory_order_relaxed) != kvs_getThreadIdentifier(nullptr))
            text = u"wrong thread";
        kvt_uString_release(*reason);
        *reason = kvt::UString(text).detach();
        return text[0] == u'O';
    }

private:
    kvs_Mutex* _mutex;
    std::atomic<std::int32_t> _enterCount{0};
    std::atomic<kvs_ThreadIdentifier> _threadId{0};
};
