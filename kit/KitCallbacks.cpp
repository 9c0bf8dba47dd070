// The kit document's engine callbacks, password exchange, memory trims and load start, and the
// intake pass that drains its queued callbacks, messages and tiles on the kit thread.

#include "kit/Document.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/SigUtil.hpp"
#include "common/StringVector.hpp"
#include "common/TileDesc.hpp"
#include "kit/Delta.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/ZstdFrame.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>

namespace
{

/// The text of an engine payload: a null payload reads "(nil)".
std::string payloadText(const char* payload)
{
    // Building a std::string from a null pointer is undefined, so null gets a text of its own. An
    // empty payload stays empty and can be told apart from it.
    return payload ? std::string(payload) : "(nil)";
}

/// "<view> <type name> <payload>" for log lines, with password payloads by length only.
std::string callbackForLog(int view, int type, const std::string& payload)
{
    return std::to_string(view) + ' ' + kitCallbackTypeName(type) + ' ' +
           callbackPayloadForLog(type, payload);
}

/// A message's first line, abbreviated, with passwords and other secrets hidden.
std::string messageForLog(const char* data, std::size_t size)
{
    // Shortened first, so only the part that will be logged is searched for secrets.
    return Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(std::string_view(data, size)));
}

/// The view id last warned about for having no session (one warning per run of requests).
std::atomic<int> lastWarnedViewId{-1};

/// Raises a counter for the length of a scope.
class ScopedCount
{
public:
    // Holds a reference, so the counter must outlive this object. Counting in the destructor
    // lowers it on early returns and exceptions too, and nested scopes add up where a flag would
    // be cleared too soon.
    explicit ScopedCount(int& counter) : _counter(counter) { ++_counter; }
    ~ScopedCount() { --_counter; }
    ScopedCount(const ScopedCount&) = delete;
    ScopedCount& operator=(const ScopedCount&) = delete;

private:
    int& _counter;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Engine callbacks

void Document::GlobalCallback(int type, const char* payload, void* data)
{
    // Called by the engine: nothing may leave this function.
    try
    {
        if (SigUtil::getTerminationFlag())
            return;
        // Checked before the push too: a pushed callback carries its data's generation, and
        // is dropped on the kit thread when that is gone, whatever now lives at the address.
        if (!isLiveCallbackData(data))
        {
            LOG_WRN("Document::GlobalCallback " << kitCallbackTypeName(type)
                                                << " for a document that is gone; dropped");
            return;
        }
        // A true result means the callback was queued and will enter this same function again on
        // the kit thread. There the push returns false and the call goes on to the document.
        if (KitSocketPoll::pushToMainThread(&Document::GlobalCallback,
                                            static_cast<TVKitCallbackType>(type), payload, data))
            return;
        static_cast<Document*>(data)->globalCallback(type, payloadText(payload));
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Document::GlobalCallback " << kitCallbackTypeName(type)
                                            << " failed: " << ex.what());
    }
    catch (...)
    {
        LOG_ERR("Document::GlobalCallback " << kitCallbackTypeName(type)
                                            << " failed: unknown exception");
    }
}

void Document::ViewCallback(int type, const char* payload, void* data)
{
    try
    {
        if (SigUtil::getTerminationFlag())
            return;
        // Must come before the cast and any read through `data`: the engine may still hold the
        // address of a descriptor whose view has been removed.
        if (!isLiveCallbackData(data))
        {
            LOG_WRN("Document::ViewCallback " << kitCallbackTypeName(type)
                                              << " for a view that is gone; dropped");
            return;
        }
        if (KitSocketPoll::pushToMainThread(&Document::ViewCallback,
                                            static_cast<TVKitCallbackType>(type), payload, data))
            return;
        // Unlike the global callback, whose data is the document itself, a view's data is a
        // descriptor that names the document and the view id.
        const auto* descriptor = static_cast<const CallbackDescriptor*>(data);
        // Without a document there is nobody to deliver to. Only a lost render state is reported;
        // other types are dropped without a log line.
        if (!descriptor->_doc)
        {
            if (type == KIT_CALLBACK_VIEW_RENDER_STATE)
                LOG_ERR("Failed to downcast DocumentManagerInterface to Document");
            return;
        }
        descriptor->_doc->viewCallback(descriptor->_viewId, type, payloadText(payload));
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Document::ViewCallback " << kitCallbackTypeName(type) << " failed: " << ex.what());
    }
    catch (...)
    {
        LOG_ERR("Document::ViewCallback " << kitCallbackTypeName(type)
                                          << " failed: unknown exception");
    }
}

void Document::globalCallback(int type, const std::string& payload)
{
    _owner.check();
    // Handled ahead of the general trace line, so that only the size of the payload is logged and
    // not its content.
    if (type == KIT_CALLBACK_PROFILE_FRAME)
    {
        LOG_TRC("Document::GlobalCallback KIT_CALLBACK_PROFILE_FRAME: " << payload.size()
                                                                        << " bytes.");
        sendFrame("traceevent: \n" + payload, WSOpCode::Text);
        return;
    }

    LOG_TRC("Document::GlobalCallback " << kitCallbackTypeName(type) << " ["
                                        << callbackPayloadForLog(type, payload) << "].");

    // Cases that return are dealt with inside the engine's call. Whatever breaks out of the switch
    // is queued and reaches the sessions in drainCallbacks.
    switch (type)
    {
    case KIT_CALLBACK_USER_SETTINGS_PERSISTED:
        sendFrame("userconfigchanged:", WSOpCode::Text);
        return;
    case KIT_CALLBACK_DOCUMENT_PASSWORD:
    case KIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY:
        // Answered inside the callback, while the engine is asking, and not left for a later
        // intake pass.
        setDocumentPassword(type);
        return;
    case KIT_CALLBACK_STATUS_INDICATOR_START:
    case KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE:
    case KIT_CALLBACK_STATUS_INDICATOR_FINISH:
    {
        // A copy: a session's reply may change the map.
        const auto sessions = _sessions;
        for (const auto& entry : sessions)
        {
            // Caught for each session, so one that fails does not keep the progress from the rest.
            try
            {
                entry.second->ovKitCallback(type, payload);
            }
            catch (const std::exception& ex)
            {
                LOG_ERR("Exception while handling callback " << callbackForLog(-1, type, payload)
                                                             << " for session [" << entry.first
                                                             << "]: " << ex.what());
            }
        }
        return;
    }
    case KIT_CALLBACK_HYPERLINK_CLICKED:
    case KIT_CALLBACK_JSDIALOG:
        // With exactly one session the receiver is certain and is served at once. With none or
        // several, the callback goes into the queue like the others.
        if (_sessions.size() == 1)
        {
            // A reference of its own keeps the session alive even if its reply takes it out of the
            // map.
            const std::shared_ptr<ChildSession> session = _sessions.begin()->second;
            session->ovKitCallback(type, payload);
            // The user's answer arrives as an input message, and drainMessages handles none while
            // input is disabled. A dialog raised by a load would then wait for an answer that
            // never gets through.
            if (_duringLoad > 0 && !processInputEnabled())
            {
                LOG_DBG("Enable processing input due to event of " << type << " during load");
                if (const auto& handler = session->getProtocol())
                    handler->enableProcessInput(true);
            }
            return;
        }
        break;
    default:
        break;
    }

    // View -1 addresses every session; see deliverCallback.
    _queue->putCallback(-1, static_cast<TVKitCallbackType>(type), payload);
}

void Document::viewCallback(int viewId, int type, const std::string& payload)
{
    _owner.check();
    LOG_TRC("Document::ViewCallback [" << viewId << "] [" << kitCallbackTypeName(type) << "] ["
                                       << callbackPayloadForLog(type, payload) << "].");

    // Applied at once and not queued, because the view's canonical id depends on it and tiles are
    // matched to sessions by that id.
    if (type == KIT_CALLBACK_VIEW_RENDER_STATE)
    {
        const std::shared_ptr<ChildSession> session = findSessionByViewId(viewId);
        if (!session)
        {
            LOG_ERR("Cannot find session for viewId: " << viewId);
            return;
        }
        // An empty state leaves the old one, and with it the canonical id, in place.
        if (!payload.empty())
        {
            session->setViewRenderedState(payload);
            invalidateCanonicalId(session->getId());
        }
        return;
    }

    if (type == KIT_CALLBACK_DOCUMENT_PASSWORD_RESET)
    {
        Poco::JSON::Object::Ptr object;
        // A payload that does not parse leaves the stored password as it was.
        if (JsonUtil::parseJSON(payload, object))
        {
            const std::string password = JsonUtil::getJSONValue<std::string>(object, "password");
            const bool isToModify = JsonUtil::getJSONValue<bool>(object, "isToModify");
            _password.reset(password, isToModify);
        }
        return;
    }

    // Queued without its view, because deliverVectorDelta picks the receivers by the part id in
    // the payload and not by the view that raised it.
    if (type == KIT_CALLBACK_VECTOR_PRIMITIVES_DELTA)
        _queue->putCallback(-1, static_cast<TVKitCallbackType>(type), payload);
    else
        _queue->putCallback(viewId, static_cast<TVKitCallbackType>(type), payload);

    LOG_TRC("Document::ViewCallback end.");
}

// ---------------------------------------------------------------------------------------------
// Passwords

void Document::setDocumentPassword(int type)
{
    _owner.check();
    // The last argument tells whether the engine document exists already, so a request made during
    // the first load differs from one made later.
    _password.answer(_ovKit.get(), _jailedUrl, type, static_cast<bool>(_ovKitDocument));
}

void Document::setDocPasswordToModify(const std::string& password)
{
    _owner.check();
    _password.setToModify(password);
}

// ---------------------------------------------------------------------------------------------
// Memory trims

void Document::trimIfInactive()
{
    _owner.check();
    // One active session is enough to stop the trim. With no sessions at all the loop finds none
    // and the trim goes ahead.
    for (const auto& entry : _sessions)
    {
        if (entry.second->isActive())
        {
            LOG_TRC("have active session, don't trim");
            return;
        }
    }

    LOG_DBG("Sessions are all inactive - trim memory");
    MemoryTrim::trimAll(_ovKit.get());
    _deltaGen->dropAll();
    // Sent last, so it reports a trim that has already happened.
    sendFrame("memorytrimmed:", WSOpCode::Text);
}

void Document::trimAfterInactivity()
{
    _owner.check();
    // One clock reading serves the due check, the idle times and the trim, so they all refer to
    // the same moment.
    const auto now = std::chrono::steady_clock::now();
    if (!_memoryTrim.cachesDue(now))
        return;

    LOG_TRC("Should we trim our caches ?");

    // The session used most recently decides: with idle times of 5 ms and 60000 ms the value
    // tested is 5. Without sessions there is nobody to disturb, and a due trim runs at once.
    if (!_sessions.empty())
    {
        auto minIdle = std::numeric_limits<std::int64_t>::max();
        for (const auto& entry : _sessions)
        {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  now - entry.second->getLastActivityTime())
                                  .count();
            minIdle = std::min<std::int64_t>(minIdle, idle);
        }
        // Leaves without calling trimCaches, so no trim is recorded for this moment.
        if (!MemoryTrim::idleEnough(minIdle))
            return;
    }

    _memoryTrim.trimCaches(_ovKit.get(), now);
}

// ---------------------------------------------------------------------------------------------
// Canonical view ids and the load start

void Document::invalidateCanonicalId(const std::string& sessionId)
{
    _owner.check();
    const std::shared_ptr<ChildSession> session = findSession(sessionId);
    if (!session)
    {
        LOG_ERR("Session [" << sessionId << "] not found");
        return;
    }

    const CanonicalViewId newId = getCanonicalId(session->getViewPropertiesText());
    const CanonicalViewId oldId = session->getCanonicalViewId();
    // Nothing that tiles depend on has changed, so no queue is touched and no message is sent.
    if (newId == oldId)
        return;

    // Set before the search below; otherwise this session would itself count as a user of the old
    // id and the id would never be redirected.
    session->setCanonicalViewId(newId);

    // Say sessions A and B share id 5 and A moves to 7: B still uses 5, so its tiles stay queued
    // under it. When B moves to 7 as well, nobody uses 5, and its redirect and queued tiles go to
    // 7.
    const bool oldStillUsed = std::any_of(_sessions.begin(), _sessions.end(),
                                          [oldId](const auto& entry)
                                          { return entry.second->getCanonicalViewId() == oldId; });
    if (!oldStillUsed)
    {
        _canonicalIds.redirect(oldId, newId);
        _queue->reassignTileQueue(oldId, newId);
    }

    _canonicalIds.inUse(newId);
    sendCanonicalIdChange(*session);
}

bool Document::onLoad(const std::string& sessionId, const std::string& uri)
{
    _owner.check();
    // The session being loaded is in the map already, so it is subtracted to count the others. The
    // signed cast makes an empty map read -1 and not a huge unsigned number.
    LOG_INF("Loading url [" << uri << "] for session [" << sessionId << "] which has "
                            << (static_cast<long>(_sessions.size()) - 1) << " sessions.");

    // Raised until this function returns, however it does so. While it is above zero drainTiles
    // renders nothing, and globalCallback may re-enable input for a dialog.
    const ScopedCount loading(_duringLoad);

    const std::shared_ptr<ChildSession> session = findSession(sessionId);
    if (!session)
    {
        LOG_ERR("Cannot find session [" << sessionId << "] to load view for.");
        return false;
    }

    try
    {
        if (!load(session))
            return false;

        // Sessions present when the script use was found were told by checkLegacyScriptUse. This
        // tells those that load later, from the flag it left behind.
        if (_legacyScriptNotice &&
            !ConfigUtil::getConfigValue<bool>("hide_legacy_script_warning", false))
            session->sendTextFrame("legacykemoapinotice:");
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Exception while loading url [" << uri << "] for session [" << sessionId
                                                << "]: " << exc.what());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The intake pass

void Document::drainQueue()
{
    _owner.check();
    try
    {
        // Callbacks are drained even while input is disabled; messages, slide exports and tiles
        // have to wait for it.
        if (_queue->callbackSize() > 0)
            drainCallbacks();

        if (processInputEnabled())
            processWaitingSlideExports();

        if (!_queue->isEmpty())
            LOG_TRC("drainQueue with " << _queue->size() << " items: "
                                       << (processInputEnabled() ? "processing" : "blocked"));

        // Messages go before tiles, so that tiles are rendered after the input that may change
        // them. A message can also disable input, which drainTiles checks again for itself.
        drainMessages();
        drainTiles();
        checkLegacyScriptUse();
    }
    catch (const std::exception& exc)
    {
        // An exception ends this pass only: it does not reach the caller, and what is still queued
        // stays for the next pass.
        std::cerr << "drainQueue: Exception: " << exc.what() << std::endl;
        LOG_FTL("drainQueue: Exception: " << exc.what());
    }
    catch (...)
    {
        std::cerr << "drainQueue: Unknown exception" << std::endl;
        LOG_FTL("drainQueue: Unknown exception");
    }
}

void Document::drainMessages()
{
    // Both conditions are tested again each round, because handling a message can disable input or
    // add to the queue.
    while (processInputEnabled() && !_queue->isEmpty())
    {
        if (_stop || SigUtil::getTerminationFlag())
        {
            LOG_INF("_stop or TerminationFlag is set, breaking Document::drainQueue of loop");
            // Only the tiles are discarded; messages not yet popped stay in the queue.
            _queue->clearTileQueue();
            return;
        }

        // Taken off the queue before it is handled, so a message that throws is not tried again in
        // the next pass.
        const KitQueue::Payload input = _queue->pop();
        LOG_TRC("Kit handling queue message: " << messageForLog(input.data(), input.size()));

        const StringVector tokens = StringVector::tokenizeBuffer(input.data(), input.size(), ' ');
        const std::string_view word = tokens.view(0);
        // Tiles and callbacks have queues and drain steps of their own, so such words are skipped
        // here without an error. Other unknown words are logged.
        if (tokens.empty())
            LOG_ERR("Unexpected request: [" << messageForLog(input.data(), input.size()) << "].");
        else if (word == "tile" || word == "tilecombine" || word == "callback")
            continue;
        else if (word == "eof")
        {
            LOG_INF("Received EOF. Finishing.");
            // Ends the message step with any later messages still queued; drainQueue goes on to
            // the tiles.
            return;
        }
        else if (word.starts_with("child-"))
            forwardToChild(word, input);
        else if (word == "remotedocevent")
        {
            const std::string_view text(input.data(), input.size());
            LOG_INF("Remote document event: " << text.substr(0, text.find('\n')));
        }
        else
            LOG_ERR("Unexpected request: [" << messageForLog(input.data(), input.size()) << "].");
    }
}

void Document::drainTiles()
{
    // Tiles wait while a load is under way, and without sessions there would be nobody to receive
    // them.
    if (_sessions.empty() || !processInputEnabled() || _duringLoad > 0 ||
        _queue->isTileQueueEmpty())
        return;

    // Starts at the threshold so that the first round runs; after that, each pop replaces it with
    // the priority of what was popped. If the pops report 5, 4 and 2, all three are rendered and
    // the loop then stops, leaving the rest to a later pass so that new input gets its turn.
    TilePrioritizer::Priority priority = 4;
    while (!_queue->isTileQueueEmpty() && priority >= 4)
    {
        TileCombined tileCombined = _queue->popTileQueue(priority);
        LOG_TRC("Tile priority is "
                << static_cast<int>(priority) << " for "
                << tileCombined.serialize(std::string_view(), std::string_view()));
        renderTiles(tileCombined);
    }
}

void Document::checkLegacyScriptUse()
{
    if (!ovkit::hasLegacyScriptUse(_ovKit.get()))
        return;

    // Remembered before the setting is read, so onLoad knows of the script use in either case and
    // checks the setting itself.
    _legacyScriptNotice = true;
    if (ConfigUtil::getConfigValue<bool>("hide_legacy_script_warning", false))
        return;

    // A copy, so the loop does not depend on the map staying unchanged while frames are sent.
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
        entry.second->sendTextFrame("legacykemoapinotice:");
}

bool Document::forwardToChild(std::string_view prefix, const std::vector<char>& payload)
{
    _owner.check();
    // For "child-0a1 key x" the prefix is 9 characters long, the space is skipped and the body
    // "key x" starts at 10. The minimum keeps the start inside the payload if the prefix is the
    // longer one.
    std::size_t bodyStart = std::min(prefix.size(), payload.size());
    while (bodyStart < payload.size() && payload[bodyStart] == ' ')
        ++bodyStart;
    const char* const body = payload.data() + bodyStart;
    const std::size_t bodySize = payload.size() - bodyStart;

    // Split at the first dash only, so an id may contain dashes itself: "child-a-b" gives the
    // session id "a-b".
    const std::size_t dash = prefix.find('-');
    if (prefix.empty() || dash == std::string_view::npos || prefix.substr(0, dash) != "child")
    {
        LOG_ERR("Failed to parse prefix of forward-to-child message: " << prefix);
        return false;
    }
    const std::string sessionId(prefix.substr(dash + 1));

    const auto it = _sessions.find(sessionId);
    if (it == _sessions.end())
    {
        LOG_ERR("Child session [" << sessionId << "] not found to forward message: "
                                  << messageForLog(body, bodySize));
        return false;
    }

    // Keeps the session alive after it is erased from the map below, where it is still used.
    const std::shared_ptr<ChildSession> session = it->second;
    // The body must match exactly; "disconnect" followed by anything else goes to the session as
    // an ordinary message.
    if (std::string_view(body, bodySize) == "disconnect")
    {
        const int viewId = session->getViewId();
        _editorTracking.removeView(viewId);

        LOG_INF("Removing ChildSession [" << sessionId << "].");
        // Sent while the session is still registered, ahead of the "unloaded:" that follows when
        // its last reference goes.
        session->sendTextFrame("disconnected:");
        // `it` is invalid from here on; the code below works with `session` and the view id read
        // earlier.
        _sessions.erase(it);
        session->scripts().cancelPendingScriptCalls();

        // Counted after the removal, so the delta generator is given the number of sessions that
        // remain.
        const std::size_t left = _sessions.size();
        LOG_DBG("Have " << left << (left == 1 ? " child" : " children")
                        << " after removing ChildSession [" << sessionId << "].");

        _deltaGen->setSessionCount(left);

        // The user's entry is kept and marked as gone, not removed.
        _sessionUserInfo[viewId]._connected = false;
        // The last reference goes here: the session unloads its view ("unloaded:").
        return true;
    }

    // The session gets a copy of the body alone, without the prefix or the spaces after it.
    session->handleMessage(std::vector<char>(body, body + bodySize));
    return true;
}

void Document::deliverCallback(const KitQueue::Callback& callback)
{
    const int view = callback._view;
    const int type = callback._type;
    bool delivered = false;

    // A copy: a session's reply may change the map.
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
    {
        const std::shared_ptr<ChildSession>& session = entry.second;
        // View -1 passes every session; any other id passes only the session that shows that view.
        if (view != -1 && session->getViewId() != view)
            continue;

        if (!session->isCloseFrame())
        {
            // One session's bad payload must not keep the others from their callback.
            try
            {
                session->ovKitCallback(type, callback._payload);
            }
            catch (const std::exception& ex)
            {
                LOG_ERR("Exception while handling callback "
                        << callbackForLog(view, type, callback._payload) << " for session ["
                        << entry.first << "]: " << ex.what());
            }
            // Also set when the session threw: that has been logged already, and the message at
            // the end is for callbacks that found no running session.
            delivered = true;
        }
        else
        {
            LOG_ERR("Session-thread of session ["
                    << entry.first << "] for view [" << view << "] is not running. Dropping ["
                    << kitCallbackTypeName(type) << "] payload ["
                    << callbackPayloadForLog(type, callback._payload) << ']');
        }

        // A callback for one view has a single receiver, so the search ends at the first match,
        // even if that session is closing.
        if (view != -1)
            break;
    }

    // Reached for a view whose session is gone or closing. A callback for all views is not
    // reported when there are no sessions.
    if (view != -1 && !delivered)
    {
        LOG_ERR("Document::ViewCallback. Session ["
                << view << "] is no longer active to process [" << kitCallbackTypeName(type)
                << "] [" << callbackPayloadForLog(type, callback._payload)
                << "] message to Master Session.");
    }
}

void Document::drainCallbacks()
{
    _owner.check();
    LOG_TRC("drainCallbacks with " << _queue->callbackSize() << " items");

    KitQueue::Callback callback;
    // Reads until the queue is empty, so callbacks queued by the handlers below are still
    // delivered in this pass.
    while (_queue->getCallback(callback))
    {
        if (_stop || SigUtil::getTerminationFlag())
        {
            LOG_INF("_stop or TerminationFlag is set, breaking Document::drainCallbacks");
            // The callback just taken is dropped and the others stay queued. Breaking and not
            // returning lets the output already buffered be written below.
            break;
        }

        LOG_TRC("Kit handling callback "
                << callbackForLog(callback._view, callback._type, callback._payload));

        // Caught for each callback, so a failing one does not hold back those behind it.
        try
        {
            if (callback._type == KIT_CALLBACK_VECTOR_PRIMITIVES_DELTA)
                deliverVectorDelta(callback._payload);
            else
                deliverCallback(callback);
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Exception while handling callback "
                    << callbackForLog(callback._view, callback._type, callback._payload) << ": "
                    << ex.what());
        }
    }

    // Writes what the deliveries above have buffered now, before the pass turns to messages and
    // rendering, which can take long. The handler may have no socket, and then there is nothing to
    // write to.
    if (_websocketHandler)
    {
        if (const std::shared_ptr<StreamSocket> socket = _websocketHandler->getSocket())
        {
            if (!socket->getOutBuffer().empty())
                socket->writeOutgoingData();
        }
    }
}

void Document::deliverVectorDelta(const std::string& payload)
{
    _owner.check();
    const std::size_t newline = payload.find('\n');
    if (payload.empty() || newline == std::string::npos)
    {
        LOG_WRN("Vector primitives delta without a part id, dropped");
        return;
    }

    // The payload is the part id, a line feed and then the data: "p7\nabc" gives the part "p7" and
    // the data "abc". Only the first line feed separates, so the data may contain more.
    const std::string partId = payload.substr(0, newline);
    const std::string data = payload.substr(newline + 1);

    // Stays empty until a session wants the delta. The data is compressed at most once however
    // many sessions take it, and not at all when none does.
    std::optional<std::vector<char>> frame;
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
    {
        const std::shared_ptr<ChildSession>& session = entry.second;
        // A session takes the delta only if it is connected and active, renders vectors and has
        // this part among its own.
        if (session->isCloseFrame() || session->isDisconnected() || !session->isActive() ||
            !session->commandValues().isVectorRendering() ||
            session->commandValues().getVectorParts().count(partId) == 0)
            continue;
        if (!frame)
            frame = zstdFrame(std::string(), data.data(), data.size());
        // Both forms are passed on: the compressed frame and the plain data it was made from.
        session->commandValues().sendVectorDelta(*frame, data);
    }
}

// ---------------------------------------------------------------------------------------------
// Tile priorities and the modified state

TilePrioritizer::Priority Document::getTilePriority(const TileDesc& tile)
{
    _owner.check();
    // -1 stands for no matching session. Sessions that share a canonical id share the tile too, so
    // the highest priority wins: 2 and 5 give 5.
    Priority result = -1;
    for (const auto& entry : _sessions)
    {
        if (entry.second->getCanonicalViewId() == tile.getCanonicalViewId())
            result = std::max(result, entry.second->getTilePriority(tile));
    }

    // The exchange stores this id and returns the one before it, and runs only when nothing
    // matched. Requests for 8, 8 and 9 therefore warn twice, for the first 8 and for the 9.
    if (result == -1 &&
        lastWarnedViewId.exchange(tile.getCanonicalViewId()) != tile.getCanonicalViewId())
        LOG_WRN("No sessions match this viewId " << tile.getCanonicalViewId());
    return result;
}

std::vector<TilePrioritizer::ViewIdInactivity> Document::getViewIdsByActivity()
{
    _owner.check();
    const auto now = std::chrono::steady_clock::now();
    std::vector<ViewIdInactivity> views;
    for (const auto& entry : _sessions)
    {
        // Integer division drops the fraction of a millisecond: 1999999 ns counts as 1 ms.
        const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            now - entry.second->getLastActivityTime())
                            .count() /
                        1000000;
        const float idle = static_cast<float>(ms);
        const CanonicalViewId id = entry.second->getCanonicalViewId();
        // Sessions with the same canonical id become one entry, which keeps the shortest idle
        // time: 300 ms and 20 ms give 20. The view is as active as its most active session.
        const auto found = std::find_if(views.begin(), views.end(),
                                        [id](const ViewIdInactivity& v) { return v.first == id; });
        if (found != views.end())
            found->second = std::min(found->second, idle);
        else
            views.emplace_back(id, idle);
    }
    // Shortest idle time first, so the view used most recently leads the list.
    std::sort(views.begin(), views.end(),
              [](const ViewIdInactivity& a, const ViewIdInactivity& b)
              { return a.second < b.second; });
    return views;
}

bool Document::trackDocModifiedState(const std::string& stateChange)
{
    _owner.check();
    const StringVector parts = StringVector::tokenize(stateChange, '=');
    // Only the exact text "true" after the '=' means modified. "x=true" does; "x=false", "x=" and
    // a text without '=' all count as unmodified.
    const bool modified = parts.size() >= 2 && parts.tokenEquals(1, "true");
    const ModifiedState state = modified ? ModifiedState::Modified : ModifiedState::UnModified;

    auto text = [](ModifiedState s) {
        return s == ModifiedState::Modified ? "ModifiedState::Modified"
                                            : "ModifiedState::UnModified";
    };
    if (state != _modified)
    {
        LOG_TRC("Transition modified state from " << text(_modified) << " to " << text(state));
        _modified = state;
    }
    else
        LOG_TRC("Modified state remains " << text(state) << " after " << stateChange);
    // The result is false whether or not the state changed, so callers cannot learn of a
    // transition from it.
    return false;
}

int Document::getEngineViewsCount() const
{
    _owner.check();
    // Before the engine document exists there is nothing to ask, and the count is zero.
    if (!_ovKitDocument)
        return 0;
    return ovkit::getViewsCount(_ovKitDocument.get());
}
