// The affine purpose environment (affine_kemo_kemo.so): every object in it is called on one
// thread, the environment's inner thread, whichever thread makes the call. A thread that calls
// into the environment hands the work to the inner thread and serves the inner thread's calls
// out while it waits; a call out with no caller waiting gets an outer thread of its own.
//
// Control passes between the threads through two conditions: the side that sets one has
// written the message (done or call) and the callee before, and waits on the other; so one of
// them runs at a time. The bridge's state is a `Core` apart from the Enterable: when the
// environment's last reference goes on the inner thread or on an outer thread, that thread
// cannot join the inner thread, so a one-shot reaper thread waits for the call under way to
// end, stops and joins the inner thread, and frees the core.

#include "kemopp/source/helper/purpenv/Purpenv.hpp"
#include "platform/kemo/kvs/Thread.hpp"
#include "platform/kemo/kvt/UString.hpp"

#include <atomic>
#include <memory>

namespace
{

enum Message : std::int32_t
{
    Done = 0,
    Call = 1
};

kvs_ThreadIdentifier self()
{
    return kvs_getThreadIdentifier(nullptr);
}

class Core;

class InnerThread : public kvs::Thread
{
public:
    explicit InnerThread(Core* core) : _core(core) {}
    ~InnerThread() override = default;

protected:
    void run() override;

private:
    Core* _core;
};

class OuterThread : public kvs::Thread
{
public:
    explicit OuterThread(Core* core) : _core(core) {}
    ~OuterThread() override = default;

protected:
    void run() override;

private:
    Core* _core;
};

class Core
{
public:
    Core()
        : _innerMutex(kvs_createMutex()), _innerCondition(kvs_createCondition()),
          _outerMutex(kvs_createMutex()), _outerCondition(kvs_createCondition())
    {
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core()
    {
        kvs_destroyCondition(_outerCondition);
        kvs_destroyMutex(_outerMutex);
        kvs_destroyCondition(_innerCondition);
        kvs_destroyMutex(_innerMutex);
    }

    void enter()
    {
        kvs_acquireMutex(_innerMutex);
        if (_enterCount.load() == 0)
            _innerThreadId.store(self());
        _enterCount.fetch_add(1);
    }

    void leave()
    {
        if (_enterCount.fetch_sub(1) == 1)
            _innerThreadId.store(0);
        kvs_releaseMutex(_innerMutex);
    }

    void callInto(kemo_EnvCallee* callee, va_list* arguments)
    {
        // One call into the environment at a time; the thread serving a call out may call in
        // again (the mutex is recursive).
        kvs_acquireMutex(_outerMutex);
        if (_innerThreadId.load() == 0)
        {
            _innerThread = std::make_unique<InnerThread>(this);
            _innerThread->create();
        }
        const bool recorded = _outerThreadId.load() == 0;
        if (recorded)
            _outerThreadId.store(self());
        post(callee, arguments);
        outerDispatch();
        if (recorded)
            _outerThreadId.store(0);
        kvs_releaseMutex(_outerMutex); // the last use of the core: a reaper may free it now
    }

    void callOut(kemo_EnvCallee* callee, va_list* arguments)
    {
        kvs_acquireMutex(_innerMutex);
        if (_outerThreadId.load() == 0)
        {
            // No caller waits in call into: an outer thread serves this call.
            kvs_acquireMutex(_outerMutex);
            if (_outerThreadId.load() == 0)
            {
                if (_outerThread)
                    _outerThread->join();
                _outerThread = std::make_unique<OuterThread>(this);
                _outerThread->create();
            }
            kvs_releaseMutex(_outerMutex);
        }
        post(callee, arguments);
        kvs_setCondition(_outerCondition);
        innerDispatch(false);
        kvs_releaseMutex(_innerMutex);
    }

    bool isValid(kvt_uString** reason)
    {
        const char16_t* text = u"OK";
        if (_enterCount.load() <= 0)
            text = u"not entered";
        else if (_innerThreadId.load() != self())
            text = u"wrong thread";
        kvt_uString_release(*reason);
        *reason = kvt::UString(text).detach();
        return text[0] == u'O';
    }

    /// Whether the calling thread is the inner thread or an outer one.
    bool onOwnThread() const
    {
        const kvs_ThreadIdentifier me = self();
        return me == _innerThreadId.load() || me == _outerThreadId.load() ||
               (_innerThread && me == _innerThread->getIdentifier()) ||
               (_outerThread && me == _outerThread->getIdentifier());
    }

    /// Stops and joins the threads once no call is under way; the core may go then.
    void shutdown()
    {
        kvs_acquireMutex(_outerMutex); // no call into the environment, no outer thread at work
        if (_innerThread)
        {
            _quit.store(true);
            _message.store(Done);
            kvs_setCondition(_innerCondition);
            _innerThread->join();
        }
        if (_outerThread)
            _outerThread->join();
        kvs_releaseMutex(_outerMutex);
        _innerThread.reset();
        _outerThread.reset();
    }

    /// The inner side: runs what the message asks until it says done.
    void innerDispatch(bool topLevel)
    {
        while (!(topLevel && _quit.load()))
        {
            kvs_waitCondition(_innerCondition, nullptr);
            kvs_resetCondition(_innerCondition);
            if (_message.load() == Done)
                return;
            _callee(_arguments);
            _message.store(Done);
            kvs_setCondition(_outerCondition);
        }
    }

    void serveOneCallOut()
    {
        kvs_acquireMutex(_outerMutex);
        _outerThreadId.store(self());
        kvs_waitCondition(_outerCondition, nullptr);
        kvs_resetCondition(_outerCondition);
        if (_message.load() == Call)
        {
            _callee(_arguments);
            _message.store(Done);
        }
        // Cleared before the inner thread goes on, so that a call out right after this one
        // starts an outer thread of its own instead of waiting for this one.
        _outerThreadId.store(0);
        kvs_setCondition(_innerCondition);
        kvs_releaseMutex(_outerMutex);
    }

private:
    void post(kemo_EnvCallee* callee, va_list* arguments)
    {
        _callee = callee;
        _arguments = arguments;
        _message.store(Call);
    }

    /// The side of a caller in call into: hands control to the inner thread and serves its
    /// calls out until it says done.
    void outerDispatch()
    {
        while (true)
        {
            kvs_setCondition(_innerCondition);
            kvs_waitCondition(_outerCondition, nullptr);
            kvs_resetCondition(_outerCondition);
            if (_message.load() == Done)
                return;
            _callee(_arguments);
            _message.store(Done);
        }
    }

    std::atomic<std::int32_t> _message{Done};
    kemo_EnvCallee* _callee = nullptr;
    va_list* _arguments = nullptr;
    kvs_Mutex* _innerMutex;
    std::atomic<kvs_ThreadIdentifier> _innerThreadId{0};
    std::unique_ptr<InnerThread> _innerThread;
    kvs_Condition* _innerCondition;
    std::atomic<std::int32_t> _enterCount{0};
    kvs_Mutex* _outerMutex;
    std::atomic<kvs_ThreadIdentifier> _outerThreadId{0};
    kvs_Condition* _outerCondition;
    std::unique_ptr<OuterThread> _outerThread;
    std::atomic<bool> _quit{false};
};

void InnerThread::run()
{
    kvs_setThreadName("KEMO AffineBridge InnerThread");
    _core->enter();
    _core->innerDispatch(true);
    _core->leave();
}

void OuterThread::run()
{
    kvs_setThreadName("KEMO AffineBridge OuterThread");
    _core->serveOneCallOut();
}

class AffineBridge : public kemopp::Enterable
{
public:
    AffineBridge() : _core(new Core) {}
    ~AffineBridge() override
    {
        Core* core = _core;
        if (!core->onOwnThread())
        {
            core->shutdown();
            delete core;
            return;
        }
        kvs_Thread* reaper = kvs_createSuspendedThread(
            [](void* data)
            {
                auto* dying = static_cast<Core*>(data);
                dying->shutdown();
                delete dying;
            },
            core);
        kvs_resumeThread(reaper);
        kvs_destroyThread(reaper); // it goes on detached
    }

    // Each operation keeps the core in a local: the bridge itself may go during the call.
    void enter() override { _core->enter(); }
    void leave() override { _core->leave(); }
    void callInto(kemo_EnvCallee* callee, va_list* arguments) override
    {
        Core* core = _core;
        core->callInto(callee, arguments);
    }
    void callOut(kemo_EnvCallee* callee, va_list* arguments) override
    {
        Core* core = _core;
        core->callOut(callee, arguments);
    }
    bool isValid(kvt_uString** reason) override { return _core->isValid(reason); }

private:
    Core* _core;
};

} // namespace

KEMOPP_PURPOSE_ENVIRONMENT(new AffineBridge, nullptr)
