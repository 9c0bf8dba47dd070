// A kit session's scripts: "executescript" runs a script of the client in the engine, whose
// console output and proxied calls come back as "consolemsg " and "proxycall: " messages, and
// "proxyreturn" hands the client's answer of a proxied call back to the engine.
//
// The engine calls the two script callbacks from any thread, also late: while a script runs, or
// from its own threads after it returned, even after the session ended. So the engine never
// gets the session's address: the callbacks' data is the session's ticket, a number that names
// the session in a process-wide table of weak references and is never reused. What a callback
// sends is moved to the kit thread (`KitSocketPoll::pushToMainThread`), where the ticket is
// looked up; a callback for a session that went finds nothing and is dropped.
//
// Threads: the callbacks and the ticket table from any thread; everything else on the kit
// thread. `_pendingProxyCallIds` is changed under its mutex, and the engine is called without
// it held, so that the engine may call back from inside a call.

#include "kit/ChildSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"
#include "kit/Document.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <unordered_map>

namespace
{

/// The messages of the two callbacks, as they wait for the kit thread (numbers beyond the
/// engine's callback types; they only name the message in log lines).
constexpr auto ScriptConsoleMessage = static_cast<TVKitCallbackType>(1000);
constexpr auto ScriptProxyMessage = static_cast<TVKitCallbackType>(1001);

/// The sessions that scripts may call back, by ticket.
struct ScriptTickets
{
    Mutex mutex;
    std::unordered_map<std::uintptr_t, std::weak_ptr<ChildSession>> sessions GUARDED_BY(mutex);
    std::uintptr_t next GUARDED_BY(mutex) = 1;
};

ScriptTickets& tickets()
{
    // Never destroyed: an engine thread may still call back while the process exits.
    static ScriptTickets* const table = new ScriptTickets();
    return *table;
}

std::uintptr_t ticketOf(const void* data)
{
    return reinterpret_cast<std::uintptr_t>(data);
}

/// The session of a ticket, while it lives. Kit thread: the last reference may go here.
std::shared_ptr<ChildSession> sessionOf(const void* data)
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(ticketOf(data));
    return it == table.sessions.end() ? nullptr : it->second.lock();
}

/// Sends a script's message from the session of the ticket (kit thread).
void runScriptMessage(int type, const char* payload, void* data)
{
    const std::shared_ptr<ChildSession> session = sessionOf(data);
    if (!session)
    {
        LOG_WRN("Script " << (type == ScriptProxyMessage ? "proxy call" : "console message")
                          << " for a session that is gone; dropped");
        return;
    }
    const std::string message = payload != nullptr ? payload : "";
    if (type == ScriptProxyMessage)
    {
        // Only a call with an id can be answered.
        Poco::JSON::Object::Ptr object;
        if (JsonUtil::parseJSON(message, object) && object->has("callId"))
        {
            try
            {
                // A number becomes its decimal text.
                session->addPendingProxyCallId(object->get("callId").toString());
            }
            catch (const Poco::Exception& ex)
            {
                LOG_WRN("Script proxy call with a call id that is no text: " << ex.displayText());
            }
        }
        session->sendTextFrame("proxycall: " + message);
    }
    else
        session->sendTextFrame(message);
}

/// Hands a script's message to the kit thread; on the kit thread it is sent at once.
void deliverScriptMessage(void* data, TVKitCallbackType type, const std::string& message)
{
    if (!KitSocketPoll::pushToMainThread(&runScriptMessage, type, message.c_str(), data))
        runScriptMessage(type, message.c_str(), data);
}

/// The lengths of "proxyreturn " and "executescript ".
constexpr std::size_t ProxyReturnWord = 12;
constexpr std::size_t ExecuteScriptWord = 14;

} // namespace

// ---------------------------------------------------------------------------------------------
// Tickets and the engine's callbacks

std::uintptr_t ChildSession::newScriptTicket()
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    return table.next++;
}

void* ChildSession::scriptTicketData()
{
    {
        ScriptTickets& table = tickets();
        MutexLock lock(table.mutex);
        table.sessions[_scriptTicket] =
            std::static_pointer_cast<ChildSession>(weak_from_this().lock());
    }
    return reinterpret_cast<void*>(_scriptTicket);
}

void ChildSession::forgetScriptTicket()
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    table.sessions.erase(_scriptTicket);
}

void ChildSession::scriptConsoleCallback(void* data, const char* first, std::size_t firstLength,
                                         const char* second, std::size_t secondLength)
{
    // Nothing may cross back into the engine.
    try
    {
        std::string message = "consolemsg ";
        if (first != nullptr)
            message.append(first, firstLength);
        message += '\n';
        if (second != nullptr)
            message.append(second, secondLength);
        deliverScriptMessage(data, ScriptConsoleMessage, message);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Script console message lost: " << ex.what());
    }
}

void ChildSession::scriptProxyCallback(void* data, const char* message, std::size_t length)
{
    try
    {
        deliverScriptMessage(data, ScriptProxyMessage,
                             message != nullptr ? std::string(message, length) : std::string());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Script proxy call lost: " << ex.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Pending proxy calls

void ChildSession::cancelPendingScriptCalls()
{
    _owner.check();
    // Late callbacks of the session's scripts find nothing from now on.
    forgetScriptTicket();
    if (!_docManager)
        return;

    {
        const std::shared_ptr<TVKit> kit = _docManager->getOVKit();
        ovkit::releaseScriptCallOwner(kit.get(), reinterpret_cast<const void*>(_scriptTicket));
    }

    std::set<std::string> ids;
    {
        MutexLock lock(_pendingProxyCallIdsMutex);
        ids.swap(_pendingProxyCallIds);
    }

    // The engine is called without the lock: a cancelled call may come back into the session.
    for (const std::string& id : ids)
    {
        const std::shared_ptr<TVKit> kit = _docManager ? _docManager->getOVKit() : nullptr;
        ovkit::cancelScriptCall(kit.get(), id);
    }
}

void ChildSession::addPendingProxyCallId(const std::string& id)
{
    MutexLock lock(_pendingProxyCallIdsMutex);
    _pendingProxyCallIds.insert(id);
}

std::set<std::string> ChildSession::getPendingProxyCallIdsForTest()
{
    MutexLock lock(_pendingProxyCallIdsMutex);
    return _pendingProxyCallIds;
}

// ---------------------------------------------------------------------------------------------
// The commands

bool ChildSession::executeScript(const char* buffer, int length, const StringVector& tokens)
{
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    const auto syntaxError = [this]
    {
        sendTextFrameAndLogError("error: cmd=executescript kind=syntax");
        return false;
    };
    if (tokens.size() < 4 || message.size() <= ExecuteScriptWord)
        return syntaxError();

    // "<call id> <number> <argument>\n<script>": the script is every byte after the first
    // line feed, further line feeds included.
    const std::string_view rest = message.substr(ExecuteScriptWord);
    const std::size_t idEnd = rest.find(' ');
    if (idEnd == std::string_view::npos || idEnd + 1 == rest.size())
        return syntaxError();
    const std::string_view callId = rest.substr(0, idEnd);
    const std::string_view afterId = rest.substr(idEnd + 1);
    const std::size_t numberEnd = afterId.find(' ');
    if (numberEnd == std::string_view::npos)
        return syntaxError();
    const std::string_view afterNumber = afterId.substr(numberEnd + 1);
    const std::size_t lineEnd = afterNumber.find('\n');
    if (lineEnd == std::string_view::npos)
        return syntaxError();
    const std::string_view argument = afterNumber.substr(0, lineEnd);
    const std::string_view script = afterNumber.substr(lineEnd + 1);
    int number = 1;
    if (!Util::parseInt(afterId.substr(0, numberEnd), number))
        number = 1;

    if (!_docManager)
        return false;
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    void* const ticket = scriptTicketData();
    ovkit::ScriptResult result;
    {
        const std::shared_ptr<TVKit> kit = _docManager->getOVKit();
        result = ovkit::executeScript(kit.get(), script, argument, number, &scriptConsoleCallback,
                                      ticket, &scriptProxyCallback, ticket);
    }

    std::string reply =
        "executescriptresult: {\"id\":\"" + JsonUtil::escapeJSONString(callId) + '"';
    if (result.err)
    {
        reply += ",\"err\":";
        if (!result.err->empty() && result.err->front() == '{')
            reply += *result.err;
        else
            reply += '"' + JsonUtil::escapeJSONString(*result.err) + '"';
    }
    else if (result.ok)
        // The engine's JSON as it is; an empty one would leave the reply without a value.
        reply += ",\"ok\":" + (result.ok->empty() ? std::string("null") : *result.ok);
    if (result.legacyKemoApi)
        reply += ",\"legacyKemoApi\":true";
    reply += '}';
    sendTextFrame(reply);
    return true;
}

bool ChildSession::proxyReturn(const char* buffer, int length)
{
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    const std::size_t idEnd = message.size() <= ProxyReturnWord
                                  ? std::string_view::npos
                                  : message.find(' ', ProxyReturnWord);
    if (idEnd == std::string_view::npos)
    {
        sendTextFrameAndLogError("error: cmd=proxyreturn kind=syntax");
        return false;
    }
    const std::string callId(message.substr(ProxyReturnWord, idEnd - ProxyReturnWord));
    const std::string_view result = message.substr(idEnd + 1);

    bool pending = false;
    {
        MutexLock lock(_pendingProxyCallIdsMutex);
        pending = _pendingProxyCallIds.erase(callId) != 0;
    }
    if (!pending)
    {
        LOG_WRN(getName() << ": Ignoring proxyreturn for call [" << callId
                          << "] not pending in this session");
        return true;
    }
    if (_docManager)
    {
        const std::shared_ptr<TVKit> kit = _docManager->getOVKit();
        ovkit::returnProxyCall(kit.get(), callId, result);
    }
    return true;
}
