// A kit session's scripts: "executescript" runs a script of the client in the engine, whose
// console output and proxied calls come back as "consolemsg " and "proxycall: " messages, and
// "proxyreturn" hands the client's answer of a proxied call back to the engine.
//
// The engine calls the two script callbacks from any thread, also late: while a script runs, or
// from its own threads after it returned, even after the session ended. So the engine never
// gets an address: the callbacks' data is the scripts' ticket, a number that names them in a
// process-wide table of weak references and is never reused. What a callback sends is moved to
// the kit thread (`KitSocketPoll::pushToMainThread`), where the ticket is looked up; a callback
// for a session that went finds nothing and is dropped. The scripts see only that push, handed
// to them by their session, not the poll or the document.
//
// Threads: the session's one piece of cross-thread state lives here. The callbacks, the ticket
// table and `addPendingProxyCallId` are safe from any thread (`_pendingProxyCallIds` is changed
// under its mutex, and the engine is called without it held, so that the engine may call back
// from inside a call); everything else runs on the kit thread.
#pragma once

#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/StringVector.hpp"
#include "kit/KitCallbackTypes.hpp"
#include "platform/engine/TVKit.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class SessionContext;

class SessionScripts
{
public:
    /// Moves `callback(type, payload copy, data)` to the kit thread; false when it cannot (then
    /// the caller runs it at once). Any thread.
    using PushToKitThread = bool (*)(TVKitCallback callback, TVKitCallbackType type,
                                     const char* payload, void* data);

    /// Scripts of `session`'s view; the session owns them and outlives them. Their engine
    /// callbacks reach the kit thread through `push`.
    SessionScripts(SessionContext& session, PushToKitThread push);
    /// Forgets the ticket: late callbacks find nothing from now on.
    ~SessionScripts();

    SessionScripts(const SessionScripts&) = delete;
    SessionScripts& operator=(const SessionScripts&) = delete;

    /// "executescript <call id> <number> <argument>\n<script>": runs the script in the engine
    /// for this view and sends "executescriptresult: {"id": ...}"; false after
    /// "error: cmd=executescript kind=syntax".
    bool executeScript(const char* buffer, int length, const StringVector& tokens);
    /// "proxyreturn <call id> <result>": hands the result of a call that this session's script
    /// made to the engine, once; an id that is not pending is ignored (WRN). False only after
    /// "error: cmd=proxyreturn kind=syntax".
    bool proxyReturn(const char* buffer, int length) EXCLUDES(_pendingProxyCallIdsMutex);

    /// Lets the engine forget the session's proxied script calls and cancels every call that
    /// still waits for the browser's "proxyreturn".
    void cancelPendingScriptCalls() EXCLUDES(_pendingProxyCallIdsMutex);

    /// Records the ids of script calls that wait for the browser (under the mutex). Any thread.
    void addPendingProxyCallId(const std::string& id) EXCLUDES(_pendingProxyCallIdsMutex);
    /// How many proxied calls wait for the browser. Any thread.
    std::size_t getPendingProxyCallCount() EXCLUDES(_pendingProxyCallIdsMutex);
    std::set<std::string> getPendingProxyCallIdsForTest() EXCLUDES(_pendingProxyCallIdsMutex);

    /// One message of a script, on the kit thread: a proxied call (its id recorded when it has
    /// one) goes out as "proxycall: <message>", a console message as it is.
    void deliverScriptMessage(bool proxyCall, const std::string& message)
        EXCLUDES(_pendingProxyCallIdsMutex);

    /// The engine's script callbacks; `data` is the scripts' ticket. Any thread.
    static void scriptConsoleCallback(void* data, const char* first, std::size_t firstLength,
                                      const char* second, std::size_t secondLength);
    static void scriptProxyCallback(void* data, const char* message, std::size_t length);

private:
    /// Registers the scripts under their ticket (weakly, through the session's ownership) and
    /// returns what the engine gets as the callbacks' data.
    void* scriptTicketData();
    void forgetScriptTicket();

    SessionContext& _session;
    const PushToKitThread _push;
    ProcUtil::ThreadOwner _owner;
    Mutex _pendingProxyCallIdsMutex;
    std::set<std::string> _pendingProxyCallIds GUARDED_BY(_pendingProxyCallIdsMutex);
    /// A number that names these scripts and is never reused.
    const std::uintptr_t _scriptTicket;
};
