// The scripts of a kit session (see kit/SessionScripts.hpp).

#include "kit/SessionScripts.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Session.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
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

/// The scripts that may be called back, by ticket, with the way to their kit thread; each
/// reference shares its session's ownership.
struct ScriptTicket
{
    std::weak_ptr<SessionScripts> scripts;
    SessionScripts::PushToKitThread push = nullptr;
};

struct ScriptTickets
{
    Mutex mutex;
    std::unordered_map<std::uintptr_t, ScriptTicket> sessions GUARDED_BY(mutex);
    std::uintptr_t next GUARDED_BY(mutex) = 1;
};

ScriptTickets& tickets()
{
    // Never destroyed: an engine thread may still call back while the process exits.
    static ScriptTickets* const instance = new ScriptTickets();
    return *instance;
}

std::uintptr_t ticketOf(const void* data)
{
    return reinterpret_cast<std::uintptr_t>(data);
}

/// The scripts of a ticket, while their session lives. Kit thread: the session's last reference
/// may go here.
std::shared_ptr<SessionScripts> scriptsOf(const void* data)
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(ticketOf(data));
    return it == table.sessions.end() ? nullptr : it->second.scripts.lock();
}

/// The push to the kit thread of a ticket's scripts; null once they are forgotten.
SessionScripts::PushToKitThread pushOf(const void* data)
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(ticketOf(data));
    return it == table.sessions.end() ? nullptr : it->second.push;
}

/// Sends a script's message from the session of the ticket (kit thread).
void runScriptMessage(int type, const char* payload, void* data)
{
    const std::shared_ptr<SessionScripts> scripts = scriptsOf(data);
    if (!scripts)
    {
        LOG_WRN("Script " << (type == ScriptProxyMessage ? "proxy call" : "console message")
                          << " for a session that is gone; dropped");
        return;
    }
    scripts->deliverScriptMessage(type == ScriptProxyMessage, payload != nullptr ? payload : "");
}

/// Hands a script's message to the kit thread; on the kit thread it is sent at once.
void postScriptMessage(void* data, TVKitCallbackType type, const std::string& message)
{
    const SessionScripts::PushToKitThread push = pushOf(data);
    if (push == nullptr || !push(&runScriptMessage, type, message.c_str(), data))
        runScriptMessage(type, message.c_str(), data);
}

/// The lengths of "proxyreturn " and "executescript ".
constexpr std::size_t ProxyReturnWord = 12;
constexpr std::size_t ExecuteScriptWord = 14;

std::uintptr_t newScriptTicket()
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    return table.next++;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tickets and the engine's callbacks

SessionScripts::SessionScripts(SessionContext& session, PushToKitThread push)
    : _session(session), _push(push), _scriptTicket(newScriptTicket())
{
}

SessionScripts::~SessionScripts()
{
    forgetScriptTicket();
}

void* SessionScripts::scriptTicketData()
{
    {
        // Shares the session's ownership: the scripts live exactly as long as their session.
        const std::shared_ptr<MessageHandlerInterface> owner =
            _session.getClient().weak_from_this().lock();
        ScriptTickets& table = tickets();
        MutexLock lock(table.mutex);
        table.sessions[_scriptTicket] =
            ScriptTicket{owner ? std::shared_ptr<SessionScripts>(owner, this) : nullptr, _push};
    }
    return reinterpret_cast<void*>(_scriptTicket);
}

void SessionScripts::forgetScriptTicket()
{
    ScriptTickets& table = tickets();
    MutexLock lock(table.mutex);
    table.sessions.erase(_scriptTicket);
}

void SessionScripts::scriptConsoleCallback(void* data, const char* first, std::size_t firstLength,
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
        postScriptMessage(data, ScriptConsoleMessage, message);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Script console message lost: " << ex.what());
    }
}

void SessionScripts::scriptProxyCallback(void* data, const char* message, std::size_t length)
{
    try
    {
        postScriptMessage(data, ScriptProxyMessage,
                          message != nullptr ? std::string(message, length) : std::string());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Script proxy call lost: " << ex.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Pending proxy calls

void SessionScripts::deliverScriptMessage(bool proxyCall, const std::string& message)
{
    _owner.check();
    Session& client = _session.getClient();
    if (!proxyCall)
    {
        client.sendTextFrame(message);
        return;
    }
    // Only a call with an id can be answered.
    Poco::JSON::Object::Ptr object;
    if (JsonUtil::parseJSON(message, object) && object->has("callId"))
    {
        try
        {
            // A number becomes its decimal text.
            addPendingProxyCallId(object->get("callId").toString());
        }
        catch (const Poco::Exception& ex)
        {
            LOG_WRN("Script proxy call with a call id that is no text: " << ex.displayText());
        }
    }
    client.sendTextFrame("proxycall: " + message);
}

void SessionScripts::cancelPendingScriptCalls()
{
    _owner.check();
    // Late callbacks of the session's scripts find nothing from now on.
    forgetScriptTicket();
    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager)
        return;

    {
        const std::shared_ptr<TVKit> kit = docManager->getOVKit();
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
        DocumentServices* const current = _session.getDocManager();
        const std::shared_ptr<TVKit> kit = current ? current->getOVKit() : nullptr;
        ovkit::cancelScriptCall(kit.get(), id);
    }
}

void SessionScripts::addPendingProxyCallId(const std::string& id)
{
    MutexLock lock(_pendingProxyCallIdsMutex);
    _pendingProxyCallIds.insert(id);
}

std::size_t SessionScripts::getPendingProxyCallCount()
{
    MutexLock lock(_pendingProxyCallIdsMutex);
    return _pendingProxyCallIds.size();
}

std::set<std::string> SessionScripts::getPendingProxyCallIdsForTest()
{
    MutexLock lock(_pendingProxyCallIdsMutex);
    return _pendingProxyCallIds;
}

// ---------------------------------------------------------------------------------------------
// The commands

bool SessionScripts::executeScript(const char* buffer, int length, const StringVector& tokens)
{
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    Session& client = _session.getClient();
    const auto syntaxError = [&client]
    {
        client.sendTextFrameAndLogError("error: cmd=executescript kind=syntax");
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

    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager)
        return false;
    const std::shared_ptr<TVKitDocument> doc = docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    void* const ticket = scriptTicketData();
    ovkit::ScriptResult result;
    {
        const std::shared_ptr<TVKit> kit = docManager->getOVKit();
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
    client.sendTextFrame(reply);
    return true;
}

bool SessionScripts::proxyReturn(const char* buffer, int length)
{
    Session& client = _session.getClient();
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    const std::size_t idEnd = message.size() <= ProxyReturnWord
                                  ? std::string_view::npos
                                  : message.find(' ', ProxyReturnWord);
    if (idEnd == std::string_view::npos)
    {
        client.sendTextFrameAndLogError("error: cmd=proxyreturn kind=syntax");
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
        LOG_WRN(client.getName() << ": Ignoring proxyreturn for call [" << callId
                                 << "] not pending in this session");
        return true;
    }
    if (DocumentServices* const docManager = _session.getDocManager())
    {
        const std::shared_ptr<TVKit> kit = docManager->getOVKit();
        ovkit::returnProxyCall(kit.get(), callId, result);
    }
    return true;
}
