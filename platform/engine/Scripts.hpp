// The stand-in engine's scripts: a small line language of its own, run by the engine kit.
//
// A script is a text of statements, one a line (empty lines are skipped):
//
//   console <text>             the console callback gets ("log", <text>)
//   proxy <name> <arguments>   a call on the client's side: the proxy callback gets
//                              {"callId":<n>,"name":"<name>","arguments":"<arguments>"} with a
//                              new call id; the script goes on without waiting for the answer
//   legacy                     the script used the legacy command interface
//   return <text>              ends the script with <text> as its result (JSON text)
//   error <text>               ends the script with <text> as its error
//
// Any other statement ends the script with an error that names it. The callbacks of one script
// are made from the engine's worker thread, in statement order, after `run` returns or while it
// runs, and only while their owner (the proxy callback's data) is not released. A proxy call
// waits for its answer (`returnProxyCall`), which the engine reports through the console
// callback of its script as ("log", "returned <id> <result>"); a cancelled call, or one whose
// owner was released, is forgotten.
//
// Threads: any thread; state under one mutex, no lock held while a callback runs.
#pragma once

#include "common/Mutex.hpp"
#include "platform/engine/TVKit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tvengine
{

class Worker;

class ScriptHost
{
public:
    /// The callbacks and data of one script.
    struct Callbacks
    {
        TVKitScriptConsoleCallback console = nullptr;
        void* consoleData = nullptr;
        TVKitScriptProxyCallback proxy = nullptr;
        void* proxyData = nullptr;
    };

    /// What a script gave; empty optionals are absent.
    struct Result
    {
        bool hasOk = false;
        std::string ok;
        bool hasErr = false;
        std::string err;
        bool legacyKemoApi = false;
    };

    /// Jobs go to `worker`, which must outlive the host's last job.
    explicit ScriptHost(Worker& worker);

    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    Result run(std::string_view script, const Callbacks& callbacks);

    /// Hands the answer of a waiting call to its script; nothing for an unknown call.
    void returnProxyCall(const std::string& callId, std::string_view result);
    /// Forgets a waiting call.
    void cancelCall(const std::string& callId);
    /// Forgets every call of `owner` and makes no more callbacks for it.
    void releaseOwner(const void* owner);

    /// Test control: makes a callback of the last script run on the calling thread, as an
    /// engine whose call was already under way would, whatever became of its owner: its
    /// console callback with (`first`, `second`), or (`proxy`) its proxy callback with `first`.
    /// False when no script ran yet.
    bool fireForTest(bool proxy, const std::string& first, const std::string& second);

private:
    struct Call
    {
        Callbacks callbacks;
    };

    struct State
    {
        Mutex mutex;
        std::map<std::string, Call> calls GUARDED_BY(mutex);
        std::set<const void*> owners GUARDED_BY(mutex);
        std::uint64_t nextCallId GUARDED_BY(mutex) = 1;
        bool haveLast GUARDED_BY(mutex) = false;
        Callbacks last GUARDED_BY(mutex);
    };

    /// Calls the console callback from the worker while `owner` is not released.
    void postConsole(const Callbacks& callbacks, std::string first, std::string second);

    std::shared_ptr<State> _state;
    Worker& _worker;
};

} // namespace tvengine
