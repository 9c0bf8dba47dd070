// The client sessions of a document: admitting a view, loading the document for the first one,
// removing views step by step, and messages to every view; see BrokerSessions.hpp.

#include "wsd/BrokerSessions.hpp"

#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerKitMessages.hpp"
#include "wsd/BrokerSaveUpload.hpp"
#include "wsd/BrokerStorageLock.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/Uri.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"
#include "wsd/RequestDetails.hpp"

#include <Poco/Path.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{

/// The request's document key for a log line ("" when its address does not give one).
std::string docKeyForLog(const RequestDetails& requestDetails)
{
    // The first trace in createNewClientSession calls this before its own try block, so an
    // exception from getDocKey() has to end here. Otherwise a bad address would break the
    // admission of a view merely for a log line.
    try
    {
        return Anonymizer::hideAccessTokens(requestDetails.getDocKey());
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

const char* readOnlyWord(const ClientSession& session)
{
    return session.isReadOnly() ? "readonly" : "non-readonly";
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

/// The ready message a view gets before its session exists.
constexpr char ReadyMessage[] = "progress: { \"id\":\"ready\" }";

// Used both as a message and as the reason for closing the connection, and also for the loading
// views that failLoadingSessions turns away.
constexpr char DocUnloadingError[] = "error: cmd=load kind=docunloading";

} // namespace

// ---- Admitting a view -----------------------------------------------------------------------

std::shared_ptr<ClientSession>
BrokerSessions::createNewClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                                       const std::string& id, const Poco::URI& uriPublic,
                                       bool isReadOnly, const RequestDetails& requestDetails)
{
    // Returns null both on refusal and on failure, after telling the client over ws if there is
    // one. A returned session is registered but not yet in _sessions; addSession puts it there
    // once the document has loaded.
    _broker.assertCorrectThread();
    LOG_TRC("Creating new client session " << (isReadOnly ? "readonly" : "non-readonly")
                                           << " session [" << id << "] to docKey ["
                                           << docKeyForLog(requestDetails) << ']');

    // A shutdown or an unload request does not refuse the view: it may still be recovered.
    if (_broker.getDocState().isMarkedToDestroy() || _broker.isStopped() ||
        _broker.getDocState().isCloseRequested())
    {
        LOG_WRN("DocBroker [" << _broker.getDocKeyForLog()
                              << "] is unloading. Rejecting client request to load session [" << id
                              << ']');
        // Without a connection there is nobody to tell, and the null result is the only sign of
        // the refusal.
        if (ws)
        {
            // The text goes out before the shutdown, which ends the connection; the same text is
            // then given as the reason for closing.
            ws->sendTextMessage(DocUnloadingError);
            ws->shutdown(true, DocUnloadingError);
        }
        return nullptr;
    }

    try
    {
        if (ws)
        {
            LOG_TRC("Sending to Client [" << ReadyMessage << ']');
            // Sent directly over the connection, as there is no session yet that could send it.
            ws->sendTextMessage(ReadyMessage);
        }

        // If the constructor or registerSession throws, the handler below tells the client and
        // null is returned, so the caller does not get a session that is only half set up.
        auto session = std::make_shared<ClientSession>(ws, id, _broker.getSessionBroker(),
                                                       uriPublic, isReadOnly, requestDetails);
        session->registerSession();

        // The request is withdrawn only after the session was made and registered. If that failed,
        // the document would still unload as requested. A document that is marked to destroy,
        // stopped or asked to close does not get this far.
        if (_broker.getDocState().isUnloadRequested())
        {
            LOG_DBG("Unload was requested after uploading, but new clients have joined. "
                    "Recovering");
            _broker.getDocState().setUnloadRequested(false);
        }
        return session;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Exception while preparing session [" << id << "]: " << ex.what());
        if (ws)
        {
            const std::string error = "error: cmd=internal kind=load";
            ws->sendTextMessage(error);
            ws->shutdown(true, error);
        }
    }
    return nullptr;
}

// Loads the document for the view, tells the kit about it and only then enters it in _sessions. A
// failure in those first steps is thrown on to the caller and leaves the map without the view. The
// returned count includes the new view.
std::size_t BrokerSessions::addSession(const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();
    const std::string id = session->getId();
    LOG_TRC("Adding " << readOnlyWord(*session) << " session [" << id << "] to docKey ["
                      << _broker.getDocKeyForLog() << ']');

    try
    {
        // This copy of the pointer keeps the process object alive until the frame has been sent,
        // whatever happens to the broker's own pointer during the load.
        const std::shared_ptr<ChildProcess> child = _broker.getChildProcess();
        if (!child)
            throw std::runtime_error("No kit to load the document [" + _broker.getDocKeyForLog() +
                                     "] in.");

        // The kit of this document's tab works in the jail of the tab's id, as does the broker.
        if (!_broker.loadForView(session))
        {
            // The text ends up in the log and in the exception, so the address is anonymized
            // before it becomes part of it. The general handler below catches the exception, logs
            // it again with the document key and throws it on.
            const std::string message =
                "Failed to load document with URI [" +
                Anonymizer::anonymizeUrl(session->getPublicUri().toString()) + "].";
            LOG_ERR(message);
            throw std::runtime_error(message);
        }

        // The kit makes the view's own session.
        child->sendFrame("session " + id + ' ' + _broker.getDocKey() + ' ' + _broker.getDocId());
    }
    catch (const StorageSpaceLowException& ex)
    {
        LOG_ERR("Out of storage while loading document with URI ["
                << Anonymizer::anonymizeUrl(session->getPublicUri().toString()) << ']');
        // The view that could not join hears it too, before its connection is refused.
        const std::string alert =
            ZIRAProtocol::buildErrorMessage("internal", "diskfull", ex.what());
        alertAllUsers(alert);
        // The joining view is not in _sessions yet, so the alert to all users does not reach it
        // and it needs a frame of its own.
        session->sendTextFrame(alert);
        throw;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to add session to ["
                << _broker.getDocKeyForLog() << "] with URI ["
                << Anonymizer::anonymizeUrl(session->getPublicUri().toString())
                << "]: " << ex.what());
        // The failed view was not added, so an empty map means that no other view uses the
        // document. With other views present the document stays as it is for them.
        if (_sessions.empty())
        {
            LOG_INF("Doc [" << _broker.getDocKeyForLog()
                            << "] has no more sessions. Marking to destroy.");
            _broker.getDocState().setStatus(DocumentState::Status::Destroying);
        }
        throw;
    }

    // The id must be new: emplace leaves an existing entry of the same id in place and does not
    // store this session.
    _sessions.emplace(id, session);
    // While LOADING, the view does not count as another editable view in
    // haveAnotherEditableSession, and failLoadingSessions may still turn it away.
    session->setState(ClientSession::SessionState::LOADING);
    // With a view present again the document is no longer detached, so removeSession goes back to
    // unloading it after its last view.
    _broker.setDetached(false);
    const std::size_t count = _sessions.size();
    LOG_TRC("Added " << readOnlyWord(*session) << " session [" << id << "] to docKey ["
                     << _broker.getDocKeyForLog() << "] with appDocId [" << _broker.getAppDocId()
                     << "] to have " << count << " sessions.");

    // True for the very first view and also for one that joins after all earlier views have left,
    // for example when it returns to a detached document that stayed loaded.
    if (count == 1)
        _broker.installUserPresets();

    // The mode is set first because the message to the kit is built from what the session reports.
    session->setUserPersistenceMode(Session::UserPersistenceMode::True);
    _kitMessages->forwardToChild(session, std::string("userpersistence ") +
                                              Session::toString(session->getUserPersistenceMode()));

    // Both ids are sent encoded and are left out when empty, whereas the userpresetsapplied frame
    // is sent in either case, with true or false.
    if (!_broker.getConfigId().empty())
        session->sendTextFrame("presetconfigid: " + Uri::encode(_broker.getConfigId()));
    if (!_broker.getUserConfigId().empty())
        session->sendTextFrame("userpresetconfigid: " + Uri::encode(_broker.getUserConfigId()));
    session->sendTextFrame(std::string("userpresetsapplied: ") +
                           boolText(session->isUserPresetsApplied()));

    // The new view is already in the map, so it gets this message together with the others.
    sendDocumentSettingsLive();
    return count;
}

// ---- Removing a view ------------------------------------------------------------------------

std::size_t BrokerSessions::removeSession(const std::shared_ptr<ClientSession>& session)
{
    // Decides whether the view can go now or must first stay for a save, and then what becomes of
    // the document. The actual removal runs through disconnectSessionInternal and
    // finalRemoveSession, and either may come later. The view can therefore still be in the map,
    // and in the returned count, when this method ends.
    _broker.assertCorrectThread();
    const std::string id = session->getId();

    try
    {
        // A view that leaves while its token is being refreshed has its token invalidated, and the
        // views are told that the save failed, so that none of them waits for an outcome.
        if (session->getAuthorization().getType() == Authorization::Type::TokenRefresh)
        {
            LOG_WRN("Session [" << id << "] removed while waiting for token refresh");
            session->invalidateAuthorizationToken();
            _kitMessages->broadcastSaveOutcome(false, "Session closed during token refresh", "");
        }

        // These values are taken before anything is disconnected, because the steps below can
        // change the map and the session's state. With an editable live view a and a read-only
        // view b, lastEditable is true when a leaves and false when b leaves.
        const std::size_t active = countActiveSessions();
        const bool lastEditable = session->isEditable() && !haveAnotherEditableSession(id);
        const bool detached = _broker.isDetached();
        if (detached)
            rememberViewPosition(session);

        LOG_INF("Removing session ["
                << id << "] on docKey [" << _broker.getDocKeyForLog() << "] with appDocId ["
                << _broker.getAppDocId() << "]. Have " << _sessions.size() << " sessions ("
                << active << " active). IsLive: " << boolText(session->isLive())
                << ", IsReadOnly: " << boolText(session->isReadOnly())
                << ", IsAllowChangeComments: " << boolText(session->isAllowChangeComments())
                << ", IsAllowManageRedlines: " << boolText(session->isAllowManageRedlines())
                << ", IsEditable: " << boolText(session->isEditable())
                << ", Unloading: " << boolText(_broker.getDocState().isUnloadRequested())
                << ", MarkToDestroy: " << boolText(_broker.getDocState().isMarkedToDestroy())
                << ", LastEditableSession: " << boolText(lastEditable)
                << ", DontSaveIfUnmodified: true, IsPossiblyModified: "
                << boolText(_broker.isPossiblyModified()));

        // Once the poll loop has ended nothing would wait for a save's reply.
        if (!lastEditable || _broker.isPollLoopEnded())
            disconnectSessionInternal(session);
        else if (!_saveUpload->getSaveManager().isSaving() && !_saveUpload->hasSaveAtKit())
        {
            // The last editable view saves first, also of a detached document; it stays until
            // that save's outcome, and with the kit for as long as the changes are not saved.
            if (!_saveUpload->autoSave(_broker.isAlwaysSaveOnExit() || _broker.isPossiblyModified(),
                                       true, true) &&
                !isNeededForSaving(session))
                disconnectSessionInternal(session);
        }

        // The count dates from before the disconnect, so it includes this view if it was live. It
        // says nothing about views that are loading or waiting for the kit, which is why the map
        // itself is checked before the document is marked to destroy.
        if (active <= 1)
        {
            if (detached)
                LOG_DBG("Removing last session of a detached document. It stays loaded.");
            else if (_saveUpload->getSaveManager().isSaving() ||
                     _saveUpload->getStorageManager().isUploading() ||
                     _saveUpload->hasSaveAtKit() ||
                     (lastEditable && !_broker.isPollLoopEnded() && isNeededForSaving(session)))
            {
                // The document has to outlive its last view until the data is stored. A mere
                // request also lets createNewClientSession take in a new view and withdraw it,
                // while a document marked to destroy refuses new views.
                _broker.getDocState().setUnloadRequested();
                LOG_DBG("Removing last session and will unload after saving and uploading. "
                        "Setting UnloadRequested flag.");
            }
            else if (_sessions.empty())
            {
                // A view that still waits for the kit's answer keeps its entry, and then this
                // branch is not taken.
                _broker.getDocState().setStatus(DocumentState::Status::Destroying);
                LOG_DBG("No more sessions after removing last. Setting MarkToDestroy flag.");
            }
        }
        else
            LOG_ASSERT(!_broker.getDocState().isMarkedToDestroy());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while removing session [" << id << "]: " << ex.what());
    }
    return _sessions.size();
}

// Takes the view from the kit, and from the map as soon as disconnectFromKit allows it. Otherwise
// the view keeps its entry, and a later call that finds it in WAIT_DISCONNECT removes it. The
// caller must pass a pointer held outside _sessions: entries are erased on the way, and a
// reference into the map would dangle.
void BrokerSessions::disconnectSessionInternal(const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();
    const std::string id = session->getId();
    try
    {
        // Here the unload request becomes final: once the document is marked to destroy, a new
        // view is refused and can no longer withdraw the request.
        if (_broker.getDocState().isUnloadRequested())
        {
            LOG_TRC("Unload requested while disconnecting session ["
                    << id << "], having " << _sessions.size() << " sessions, marking to destroy");
            _broker.getDocState().setStatus(DocumentState::Status::Destroying);
            LOG_ASSERT_DBG(countActiveSessions() <= 1);
        }

        LOG_TRC("Disconnect session internal "
                << id << ", LastEditableSession: "
                << boolText(session->isEditable() && !haveAnotherEditableSession(id))
                << " destroy? " << boolText(_broker.getDocState().isMarkedToDestroy())
                << " locked? "
                << boolText(_storageLock.getLockContext().lockState == StorageBase::LockState::LOCK)
                << ", have " << _sessions.size() << " sessions (inclusive)");

        // This view has been through the disconnect before, so the kit is not asked a second time
        // and its answer is not awaited any longer.
        if (session->getState() == ClientSession::SessionState::WAIT_DISCONNECT)
        {
            LOG_TRC("Removing session [" << id << "] while waiting for disconnected handshake");
            finalRemoveSession(session);
            return;
        }

        LOG_DBG("Disconnecting session [" << id << "] from Kit");
        const bool removeNow = session->disconnectFromKit();

        // Settled: live, or waiting for the kit's answer.
        std::size_t unsettled = 0;
        // Counted after disconnectFromKit, so that the leaving view appears in its new state. With
        // three views, one settled and two loading, unsettled is 2 and 2 + 1 equals the size. If
        // the document has not loaded by then, the two loading views are refused and removed.
        for (const auto& [otherId, other] : _sessions)
            if (!other->isLive() &&
                other->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
                ++unsettled;
        if (_sessions.size() == unsettled + 1 && !_broker.getDocState().isLoaded())
            failLoadingSessions(true);

        // The size is read again because failLoadingSessions may just have erased entries. At most
        // one entry left means that no second view is waiting for the load.
        if (!_broker.getDocState().isLoaded() && _sessions.size() <= 1)
        {
            LOG_INF("Session [" << session->getName() << "] disconnected but DocKey ["
                                << _broker.getDocKeyForLog()
                                << "] isn't loaded yet. Marking it to destroy");
            _broker.getDocState().setStatus(DocumentState::Status::Destroying);
        }

        if (removeNow)
            finalRemoveSession(session);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while disconnecting session [" << id << "]: " << ex.what());
    }
}

void BrokerSessions::finalRemoveSession(const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();
    const std::string id = session->getId();
    try
    {
        // Read before dispose(), for the log line that follows the removal; the id was copied for
        // the same reason.
        const bool readonly = session->isReadOnly();
        session->dispose();
        _sessions.erase(id);
        // Sent after the erase, so it goes to the remaining views only.
        sendDocumentSettingsLive();

        LOG_TRC("Removed " << (readonly ? "" : "non-") << "readonly session [" << id
                           << "] from docKey [" << _broker.getDocKeyForLog() << "] to have "
                           << _sessions.size() << " session(s): " <<
                [this]
                {
                    std::ostringstream os;
                    for (const auto& entry : _sessions)
                        os << entry.first << ' ';
                    return os.str();
                }());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while removing session [" << id << "]: " << ex.what());
    }
}

// Tells every view that is still loading that the document is unloading. With remove set, such
// views are also disposed of and erased; without it they are only told and keep their entries.
void BrokerSessions::failLoadingSessions(bool remove)
{
    LOG_TRC("Failing any loading sessions with" << (remove ? "" : "out") << " removal");
    // From the last view to the first; an erased entry leaves the walk where it was.
    for (auto it = _sessions.end(); it != _sessions.begin();)
    {
        // The step back comes first because the walk starts at end(), which must not be
        // dereferenced.
        --it;
        const std::shared_ptr<ClientSession> session = it->second;
        const ClientSession::SessionState state = session->getState();
        // Live views are not loading any more, waiting ones are already on their way out, and
        // those with a close frame can't be told anything.
        if (state == ClientSession::SessionState::LIVE ||
            state == ClientSession::SessionState::WAIT_DISCONNECT || session->isCloseFrame())
            continue;

        LOG_INF("Rejecting loading session [" << session->getId() << "] with "
                                              << DocUnloadingError);
        session->sendTextFrame(DocUnloadingError);
        if (!remove)
            continue;
        // Without its handler, which would otherwise keep the session (and it the handler).
        session->dispose();
        // erase returns the entry after the erased one, which has been dealt with already, and the
        // next step back leads to the one before. With loading views a, b and c, erasing c gives
        // end(), from where the walk goes on to b and then a.
        it = _sessions.erase(it);
    }
}

void BrokerSessions::shutdownClients(const std::string& reason)
{
    _broker.assertCorrectThread();
    LOG_INF("Terminating " << _sessions.size() << " clients of doc [" << _broker.getDocKeyForLog()
                           << "] with reason: " << reason);

    // A copy: every step may change the map.
    const std::map<std::string, std::shared_ptr<ClientSession>> sessions = _sessions;
    for (const auto& [id, session] : sessions)
    {
        // Each view has its own try block, so that a failure with one does not keep the others
        // from being shut down.
        try
        {
            if (session->getState() == ClientSession::SessionState::WAIT_DISCONNECT)
                finalRemoveSession(session);
            else
            {
                // The connection is closed with the reason first, since removeSession may dispose
                // of the session. The last editable view can stay in the map after this, until its
                // save has an outcome.
                session->shutdown(true, reason);
                removeSession(session);
            }
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Error while shutting down client [" << session->getName()
                                                         << "]: " << ex.what());
        }
    }
}

// ---- Counting and choosing views ------------------------------------------------------------

std::size_t BrokerSessions::countActiveSessions() const
{
    _broker.assertCorrectThread();
    std::size_t count = 0;
    // Goes by isLive() and not by the size of the map, so the result can be 0 while views are
    // still loading.
    for (const auto& [id, session] : _sessions)
        if (session->isLive())
            ++count;
    return count;
}

// Only views in state LIVE count. An editable view that is still loading does not relieve the
// leaving one from saving first.
bool BrokerSessions::haveAnotherEditableSession(const std::string& id) const
{
    _broker.assertCorrectThread();
    for (const auto& [otherId, session] : _sessions)
        if (otherId != id && session->getState() == ClientSession::SessionState::LIVE &&
            session->isEditable())
            return true;
    return false;
}

// Prefers an owner who can edit, then any live editable view with an unexpired authorization. The
// result is null only if there are no views at all.
std::shared_ptr<ClientSession> BrokerSessions::getWriteableSession() const
{
    _broker.assertCorrectThread();
    std::shared_ptr<ClientSession> chosen;
    for (const auto& [id, session] : _sessions)
    {
        if (!session->isLive() || !session->isEditable() || session->getAuthorization().isExpired())
            continue;
        // Each match replaces the one before, and an owner ends the search. With editable views a,
        // b and c, the result is b if b is the owner, and c if none of them is.
        chosen = session;
        if (session->isDocumentOwner())
            break;
    }
    // The fallback is simply the first view by id. It may be read-only, not live or expired, so a
    // caller can't rely on being able to write through it.
    if (!chosen && !_sessions.empty())
        chosen = _sessions.begin()->second;
    return chosen;
}

std::shared_ptr<ClientSession> BrokerSessions::getSession(const std::string& id) const
{
    const auto it = _sessions.find(id);
    // An unknown id gives null, so callers have to check the result.
    return it != _sessions.end() ? it->second : nullptr;
}

// Merges what the leaving view has reported into the position kept for the detached document.
// Anything the view did not report keeps its earlier value: a view with part "2" and zoom 0
// changes the part and leaves the zoom.
void BrokerSessions::rememberViewPosition(const std::shared_ptr<ClientSession>& session)
{
    const ClientSession::ViewState& view = session->viewState();
    ViewPosition& last = _lastViewPosition;
    if (!view.part.empty())
        last.part = view.part;
    if (view.zoomPercent > 0)
        last.zoom = view.zoomPercent;
    // The test is whether the view has reported a mode at all, so a reported false is taken over
    // too.
    if (view.editMode)
        last.editMode = *view.editMode;
    // An area without width or height is treated as not reported.
    if (view.visibleArea.right > view.visibleArea.left &&
        view.visibleArea.bottom > view.visibleArea.top)
        last.visibleArea = view.visibleArea;
    // Only the height is tested, so a cursor of zero width still counts. The selection is taken
    // along with the cursor, even when it is empty, so that an old selection is not paired with a
    // new cursor.
    if (view.cursor.bottom > view.cursor.top)
    {
        last.cursor = view.cursor;
        last.selectionStart = view.selectionStart;
        last.selectionEnd = view.selectionEnd;
    }
    if (!view.cellAddress.empty())
        last.cell = view.cellAddress;

    LOG_DBG("Doc [" << _broker.getDocKeyForLog() << "] remembers view position: part " << last.part
                    << ", zoom " << last.zoom << ", edit mode " << boolText(last.editMode)
                    << ", area " << last.visibleArea.left << ',' << last.visibleArea.top << ' '
                    << last.visibleArea.width() << 'x' << last.visibleArea.height() << ", cursor "
                    << last.cursor.left << ',' << last.cursor.top << ", selection "
                    << last.selectionStart.left << ',' << last.selectionStart.top << " to "
                    << last.selectionEnd.left << ',' << last.selectionEnd.top << ", cell ["
                    << last.cell << ']');
}

// ---- Messages to every view -----------------------------------------------------------------

void BrokerSessions::sendDocumentSettingsLive()
{
    for (const auto& [id, session] : _sessions)
        if (!session->isCloseFrame())
            session->sendTextFrame("documentsettingslive: true");
}

void BrokerSessions::alertAllUsers(const std::string& message)
{
    _broker.assertCorrectThread();
    // One message object is shared by the queues of all views instead of being built for each.
    const auto shared = std::make_shared<Message>(message, Message::Dir::Out);
    LOG_DBG("Alerting all users of [" << _broker.getDocKeyForLog() << "]: " << message);
    // Loading views are alerted as well; only those waiting for the kit's last answer are left
    // out.
    for (const auto& [id, session] : _sessions)
        if (session->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
            session->enqueueSendMessage(shared);
}

void BrokerSessions::alertAllUsers(const std::string& command, const std::string& kind,
                                   const std::string& detail)
{
    alertAllUsers(ZIRAProtocol::buildErrorMessage(command, kind, detail));
}

// ---- Closed views and broadcasts -------------------------------------------------------------

void BrokerSessions::disconnectClosedSessions()
{
    // Closed views are collected first, because disconnecting one may erase entries and would
    // upset a walk over the map. The vector also keeps the sessions alive meanwhile.
    std::vector<std::shared_ptr<ClientSession>> closed;
    for (const auto& [id, session] : _sessions)
        if (session->isCloseFrame() &&
            session->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
            closed.push_back(session);
    for (const std::shared_ptr<ClientSession>& session : closed)
    {
        // Asked for each view in its turn, after the earlier ones were disconnected. If a and b
        // are both closed, editable and still LIVE with unsaved changes, a may go because b is
        // there; once a no longer counts, b is the last one and is kept. A kept view is looked at
        // again at the next call.
        if (isNeededForSaving(session))
        {
            LOG_DBG("Keeping closed session [" << session->getId() << "] of docKey ["
                                               << _broker.getDocKeyForLog()
                                               << "] with the kit: its changes are not saved");
            continue;
        }
        disconnectSessionInternal(session);
    }
}

// True only if the view is the last live way to save changes that can and may be saved now. If any
// condition fails, for example because the view is read-only or nothing needs saving, keeping it
// would not help.
bool BrokerSessions::isNeededForSaving(const std::shared_ptr<ClientSession>& session)
{
    return !_broker.isPollLoopEnded() && session->isEditable() &&
           !haveAnotherEditableSession(session->getId()) &&
           _broker.needToSaveToDisk() != NeedToSave::No &&
           _broker.canSaveToDisk() == BrokerContext::CanSave::Yes && _broker.isSaveAllowed();
}

void BrokerSessions::broadcastMessageToOthers(const std::string& message,
                                              const std::shared_ptr<ClientSession>& except) const
{
    _broker.assertCorrectThread();
    // A view's own text may be broadcast (a follow-me step).
    LOG_DBG("Broadcasting message [" << Anonymizer::escapeForLog(message) << "] to all "
                                     << _sessions.size() << " sessions, except for "
                                     << (except ? except->getId() : std::string("<none>")));
    // Views are compared by pointer, so a null except leaves nobody out. The state is not checked,
    // so loading views get the message too.
    for (const auto& [id, session] : _sessions)
        if (session != except)
            session->sendTextFrame(message);
}

void BrokerSessions::blockUI(const std::string& message)
{
    _kitMessages->broadcastMessage("blockui: " + message);
}
