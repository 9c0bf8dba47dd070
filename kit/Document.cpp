// The kit document's structure, its sessions and the one path out to the server.

#include "kit/Document.hpp"

#include "common/Anonymizer.hpp"
#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Uri.hpp"
#include "kit/Delta.hpp"
#include "kit/Kit.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>

#include <algorithm>

namespace
{

/// The file name of the document, from its percent-encoded key.
std::string obfuscatedFileIdOf(const std::string& docKey)
{
    try
    {
        // Decoding comes first so that an encoded %2F is a plain slash again by the time the file
        // name is cut out of the path. The constructor calls this from its initialiser list, so a
        // key that fails to decode must not end construction: the handler falls back to the raw
        // key.
        return Util::getFileNameFromUrl(Uri::decode(docKey));
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("Document key does not decode, using it as it is: " << ex.what());
        return Util::getFileNameFromUrl(docKey);
    }
}

} // namespace

// Does nothing while no kit is published. A failing option call is logged and goes no further, so
// callers get no sign of it.
void flush_kit_config()
{
    if (TVKit* kit = getPublishedKit())
    {
        try
        {
            ovkit::setOption(kit, "flushconfig", "");
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Flushing the engine configuration failed: " << ex.what());
        }
    }
}

void Document::registerCallbackData(const void* data)
{
    CallbackLiveness::add(data);
}

void Document::unregisterCallbackData(const void* data)
{
    CallbackLiveness::remove(data);
}

bool Document::isLiveCallbackData(const void* data)
{
    // Generation 0 means the address is not registered. The answer is about the address alone: an
    // object created later at the same place and registered there counts as live too.
    return CallbackLiveness::generationOf(data) != 0;
}

Document::CallbackDescriptor::CallbackDescriptor(Document* doc, int viewId)
    : _doc(doc), _viewId(viewId)
{
    // What is registered is this object's own address, so a callback holding the pointer can be
    // checked with `isLiveCallbackData` before it is dereferenced. The destructor takes the
    // address out again.
    registerCallbackData(this);
}

Document::CallbackDescriptor::~CallbackDescriptor()
{
    unregisterCallbackData(this);
}

// The initialisers read the parameters, not the members, so their results do not depend on the
// order in which the class declares its fields. The queue is the exception: it receives a
// reference to a Document that is still being built.
Document::Document(const std::shared_ptr<TVKit>& ovKit, const std::string& jailId,
                   const std::string& docKey, const std::string& docId, const std::string& url,
                   const std::shared_ptr<WebSocketHandler>& websocketHandler,
                   unsigned mobileAppDocId)
    : _ovKit(ovKit), _jailId(jailId), _docKey(docKey), _docId(docId), _url(url),
      _obfuscatedFileId(obfuscatedFileIdOf(docKey)), _privateFolders(jailId),
      _queue(std::make_unique<KitQueue>(*this)), _websocketHandler(websocketHandler),
      _deltaGen(std::make_unique<DeltaGenerator>()), _memoryTrim(std::chrono::steady_clock::now()),
      _mobileAppDocId(mobileAppDocId)
{
    // Registered in the body, once the members are initialised. If an initialiser throws, the
    // destructor does not run, and no stale address is left behind.
    registerCallbackData(this);
    LOG_INF("Document ctor for [" << _docKey << "] url [" << Anonymizer::anonymizeUrl(_url)
                                  << "] on child [" << _jailId << "] and id [" << _docId << "].");
}

Document::~Document()
{
    LOG_INF("~Document dtor for [" << _docKey << "] url [" << Anonymizer::anonymizeUrl(_url)
                                   << "] on child [" << _jailId << "] and id [" << _docId
                                   << "]. There are " << _sessions.size() << " views.");

    // From here on no queued engine callback reaches this Document.
    unregisterCallbackData(this);
    // Raised before the sessions are taken down, so code that reads the flag during the loop below
    // already sees the document stopping.
    _stop.exchange(true);

    for (const auto& entry : _sessions)
    {
        const std::shared_ptr<ChildSession>& session = entry.second;
        // Nothing may leave a destructor: the engine wrapper throws when it cannot reach the
        // engine.
        try
        {
            session->disconnect();
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Exception while unloading session [" << entry.first << "]: " << ex.what());
        }
        // A separate try block, so that a failed disconnect does not skip the cancelling of this
        // session's script calls.
        try
        {
            session->scripts().cancelPendingScriptCalls();
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Exception while cancelling the script calls of session ["
                    << entry.first << "]: " << ex.what());
        }
        // Sessions are shared pointers and may outlive this Document, which they were given by
        // reference. This stands outside both try blocks, so it runs whichever of the two steps
        // failed.
        session->resetDocManager();
    }

    DocumentData::deallocate(_mobileAppDocId);
}

bool Document::createSession(const std::string& sessionId)
{
    _owner.check();
    if (_sessions.find(sessionId) != _sessions.end())
    {
        LOG_ERR("Session [" << sessionId << "] on url [" << Anonymizer::anonymizeUrl(_url)
                            << "] already exists.");
        // A duplicate id counts as success: the existing session stays untouched. False is
        // returned only when creation threw.
        return true;
    }

    try
    {
        LOG_INF("Creating " << (_sessions.empty() ? "first" : "new")
                            << " session for url: " << Anonymizer::anonymizeUrl(_url)
                            << " for sessionId: " << sessionId << " on jailId: " << _jailId);

        auto session = std::make_shared<ChildSession>(_websocketHandler, sessionId, _jailId,
                                                      std::string(), *this);
        _sessions.emplace(sessionId, session);

        // Comes after the insertion so that the count includes the new session: the first one sets
        // it to 1.
        _deltaGen->setSessionCount(_sessions.size());

        const int viewId = session->getViewId();
        _editorTracking.addView(viewId, std::chrono::steady_clock::now());

        LOG_INF("New session [" << sessionId << "] created. Have " << _sessions.size()
                                << " sessions now");
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Exception while creating session [" << sessionId << "] on url ["
                                                     << Anonymizer::anonymizeUrl(_url) << "] - '"
                                                     << ex.what() << "'.");
        return false;
    }
}

std::shared_ptr<ChildSession> Document::findSession(const std::string& sessionId) const
{
    _owner.check();
    const auto it = _sessions.find(sessionId);
    return it != _sessions.end() ? it->second : nullptr;
}

// The map is keyed by session id, so a view id needs a walk over the sessions. The first match is
// returned, or null if there is none.
std::shared_ptr<ChildSession> Document::findSessionByViewId(int viewId) const
{
    for (const auto& entry : _sessions)
        if (entry.second->getViewId() == viewId)
            return entry.second;
    return nullptr;
}

// Sends the message as one complete WebSocket frame: the opcode is combined with the FIN bit, so a
// text frame (0x1) starts with 0x81. A missing handler is tested first, since the socket is
// fetched through it, and gives the same false as a failed send. Only an abbreviated, redacted
// form of the message is logged.
bool Document::postMessage(std::string_view message, WSOpCode code) const
{
    _owner.check();
    // The handler reports a socket that is gone (or closed) as a result of 0 or less.
    if (!_websocketHandler ||
        _websocketHandler->sendFrame(
            _websocketHandler->getSocket(), message.data(), message.size(),
            static_cast<unsigned char>(code) | WebSocketHandler::WSFrameFin, true) <= 0)
    {
        LOG_ERR("Child Doc: Bad socket while sending: "
                << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message)));
        return false;
    }

    LOG_TRC("postMessage sent: " << Anonymizer::redactSecrets(
                ZIRAProtocol::abbreviateMessage(message)));
    return true;
}

// Wraps `postMessage` so that a Poco exception becomes a logged false, the same result as a bad
// socket. Exceptions of other types still reach the caller.
bool Document::sendFrame(std::string_view message, WSOpCode code) const
{
    try
    {
        return postMessage(message, code);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Document::sendFrame: Exception: "
                << exc.displayText()
                << (exc.nested() ? "( " + exc.nested()->displayText() + ')' : std::string()));
    }
    return false;
}

bool Document::sendToAllClients(const std::string& message)
{
    _owner.check();
    // The message goes out once, with the prefix in front, rather than once per session: "x" is
    // sent as "client-all x". The result tells only whether that one frame was sent.
    return sendFrame("client-all " + message, WSOpCode::Text);
}

bool Document::processInputEnabled() const
{
    _owner.check();
    // Without a handler there is nothing to hold input back, so it counts as enabled.
    if (!_websocketHandler || _websocketHandler->processInputEnabled())
        return true;
    LOG_TRC("Document - not processing input");
    return false;
}
