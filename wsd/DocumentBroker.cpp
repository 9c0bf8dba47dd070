// The document broker: its state, creation and destruction, and the small operations; see
// DocumentBroker.hpp. The poll thread is in DocumentBrokerPoll.cpp, the sessions in
// BrokerSessions.cpp and the kit's messages in DocumentBrokerKit.cpp.

#include "wsd/DocumentBroker.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/TileDesc.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"
#include "wsd/TileCache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace
{
/// The source of document ids, unique in the process.
std::atomic<std::uint32_t> NextDocId{1};

// The cast cuts off fractions of a millisecond: 1999.9 ms gives 1999. The result is negative when
// `earlier` lies after `now`.
std::chrono::milliseconds millisecondsSince(DocumentBroker::Clock::time_point earlier,
                                            DocumentBroker::Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - earlier);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Empty unless someone assigns it; `create` then makes a plain `DocumentBroker`. Once set, it
// decides what each later `create` call returns, so it has to be in place before the brokers it is
// meant for are created.
DocumentBroker::Factory DocumentBroker::FactoryHook;

// ---- Activities ---------------------------------------------------------------------------

bool DocumentBroker::startActivity(DocumentState::Activity activity)
{
    // `None` stands for "nothing is running", so accepting it as an activity would report success
    // for something that the next `startActivity` could not see.
    if (activity == DocumentState::Activity::None)
    {
        LOG_DBG("Error: Cannot start 'None' activity.");
        return false;
    }
    const DocumentState::Activity current = _docState.activity();
    // One activity at a time: a second one is refused, not queued, and the running one stays as it
    // was. A caller that gets false must not call `endActivity`, since that would end the other
    // caller's activity.
    if (current != DocumentState::Activity::None)
    {
        LOG_DBG("Error: Cannot start new activity [" << DocumentState::toString(activity)
                                                     << "] while executing ["
                                                     << DocumentState::toString(current) << ']');
        return false;
    }
    LOG_DBG("Starting [" << DocumentState::toString(activity) << "] activity");
    _docState.setActivity(activity);
    return true;
}

// Resets to `None` without checking who started the activity or whether there was one. It pairs
// with a `startActivity` that returned true; until it is called, each further start is refused.
void DocumentBroker::endActivity()
{
    LOG_DBG("Ending [" << DocumentState::toString(_docState.activity()) << "] activity");
    _docState.setActivity(DocumentState::Activity::None);
}

// ---- Names ----------------------------------------------------------------------------------

const char* BrokerContext::toString(CanSave value)
{
    // With no default label, a compiler can warn when a new enumerator lacks a case here. The
    // return after the switch covers a value outside the enumeration.
    switch (value)
    {
    case CanSave::Yes:
        return "CanSave::Yes";
    case CanSave::NoKit:
        return "CanSave::NoKit";
    case CanSave::NotLoaded:
        return "CanSave::NotLoaded";
    case CanSave::NoWriteSession:
        return "CanSave::NoWriteSession";
    }
    return "CanSave::Unknown";
}

const char* BrokerContext::toString(CanUpload value)
{
    return value == CanUpload::Yes ? "CanUpload::Yes" : "CanUpload::NoStorage";
}

const char* DocumentBroker::toString(NeedToUpload value)
{
    return value == NeedToUpload::Yes ? "NeedToUpload::Yes" : "NeedToUpload::No";
}

// A free function, so that code which has just the enumeration can name its values; the member
// overload below hands over to it.
const char* toString(NeedToSave value)
{
    switch (value)
    {
    case NeedToSave::No:
        return "NeedToSave::No";
    case NeedToSave::Maybe:
        return "NeedToSave::Maybe";
    case NeedToSave::Yes_Modified:
        return "NeedToSave::Yes_Modified";
    case NeedToSave::Yes_LastSaveFailed:
        return "NeedToSave::Yes_LastSaveFailed";
    }
    return "NeedToSave::Unknown";
}

const char* DocumentBroker::toString(NeedToSave value)
{
    // The leading `::` is needed. Inside the class the bare name finds the member overloads first,
    // and this function would call itself without end.
    return ::toString(value);
}

// ---- What the client sessions see ------------------------------------------------------------

std::shared_ptr<DocumentBroker> DocumentBroker::getSharedBroker()
{
    // Needs a broker that a `shared_ptr` already owns: during construction there is no owner yet
    // and `shared_from_this` throws `std::bad_weak_ptr`. `create` gives plain brokers such an
    // owner through `make_shared`.
    return shared_from_this();
}

std::size_t DocumentBroker::removeSession(const std::shared_ptr<ClientSession>& session)
{
    return _sessions.removeSession(session);
}

void DocumentBroker::finalRemoveSession(const std::shared_ptr<ClientSession>& session)
{
    _sessions.finalRemoveSession(session);
}

void DocumentBroker::broadcastMessageToOthers(const std::string& message,
                                              const std::shared_ptr<ClientSession>& except) const
{
    _sessions.broadcastMessageToOthers(message, except);
}

const ViewPosition& DocumentBroker::getLastViewPosition() const
{
    return _sessions.getLastViewPosition();
}

bool DocumentBroker::forwardToChild(const std::shared_ptr<ClientSession>& session,
                                    const std::string& message, bool binary)
{
    return _kitMessages.forwardToChild(session, message, binary);
}

std::size_t DocumentBroker::broadcastMessage(const std::string& text) const
{
    return _kitMessages.broadcastMessage(text);
}

void DocumentBroker::handleGetSlideRequest(const StringVector& tokens,
                                           const std::shared_ptr<ClientSession>& session)
{
    _kitMessages.handleGetSlideRequest(tokens, session);
}

void DocumentBroker::recordFirstTileSent()
{
    _kitMessages.recordFirstTileSent();
}

void DocumentBroker::invalidateTiles(const std::string& message, int viewId)
{
    _tiles.invalidateTiles(message, viewId);
}

void DocumentBroker::handleTileRequest(const StringVector& tokens, bool fromClient,
                                       const std::shared_ptr<ClientSession>& session)
{
    _tiles.handleTileRequest(tokens, fromClient, session);
}

void DocumentBroker::handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                               const std::shared_ptr<ClientSession>& session)
{
    _tiles.handleTileCombinedRequest(tileCombined, fromClient, session);
}

void DocumentBroker::sendRequestedTiles(const std::shared_ptr<ClientSession>& session)
{
    _tiles.sendRequestedTiles(session);
}

std::uint32_t DocumentBroker::getRenderedTileCount() const
{
    return _tiles.getRenderedTileCount();
}

bool DocumentBroker::manualSave(const std::shared_ptr<ClientSession>& session,
                                bool dontTerminateEdit, bool dontSaveIfUnmodified,
                                const std::string& extendedData)
{
    return _saveUpload.manualSave(session, dontTerminateEdit, dontSaveIfUnmodified, extendedData);
}

void DocumentBroker::uploadToStorage(const std::shared_ptr<ClientSession>& session, bool force)
{
    _saveUpload.uploadToStorage(session, force);
}

void DocumentBroker::saveAndForceUploadToStorage(const std::shared_ptr<ClientSession>& session)
{
    _saveUpload.saveAndForceUploadToStorage(session);
}

std::string DocumentBroker::handleRenameFileCommand(std::string sessionId, std::string newName)
{
    // Both strings arrive by value and are moved on, so a caller that passes temporaries pays for
    // no copy.
    return _saveUpload.handleRenameFileCommand(std::move(sessionId), std::move(newName));
}

bool DocumentBroker::isNextUploadAutosave() const
{
    // Answers for the attributes of the next upload, not for one that may be under way.
    return _saveUpload.getNextStorageAttributes().isAutosave();
}

void DocumentBroker::lockIfEditing(const std::shared_ptr<ClientSession>& session)
{
    _storageLock.lockIfEditing(session);
}

bool DocumentBroker::attemptLock(ClientSession& session, std::string& error)
{
    return _storageLock.attemptLock(session, error);
}

void DocumentBroker::addEmbeddedMedia(const std::string& id, const std::string& description)
{
    _media.addEmbeddedMedia(id, description);
}

std::string DocumentBroker::makeInsertFilePath() const
{
    return _media.makeInsertFilePath();
}

bool DocumentBroker::moveToInsertFile(const std::string& sourcePath, const std::string& name) const
{
    return _media.moveToInsertFile(sourcePath, name);
}

// ---- What the features see ------------------------------------------------------------------

std::weak_ptr<const void> DocumentBroker::lifetime() const
{
    // A weak reference that tells its holder whether the broker still exists without keeping it
    // alive. It expires as soon as the last owner lets go, thus before the destructor's body
    // begins to run.
    return weak_from_this();
}

std::shared_ptr<SessionBroker> DocumentBroker::getSessionBroker()
{
    return shared_from_this();
}

bool DocumentBroker::loadForView(const std::shared_ptr<ClientSession>& session)
{
    // Uses the session's own public address, not the broker's `_uriPublic`, while the jail id is
    // the broker's and so the same for each view of the document.
    return download(session, _jailId, session->getPublicUri());
}

void DocumentBroker::checkOwnerThread(const Log::SourceLocationGetter& callerLocation) const
{
    assertCorrectThread(callerLocation);
}

// ---- Creation and destruction ---------------------------------------------------------------

std::shared_ptr<DocumentBroker>
DocumentBroker::create(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                       const std::string& docKey, const std::string& configId, unsigned appDocId)
{
    // The hook gets the same arguments as the constructor and its result is returned unchecked, so
    // whatever it returns, null included, reaches the caller.
    if (FactoryHook)
        return FactoryHook(type, uri, uriPublic, docKey, configId, appDocId);
    return std::make_shared<DocumentBroker>(type, uri, uriPublic, docKey, configId, appDocId);
}

void DocumentBroker::setNextDocIdForTest(std::uint32_t next)
{
    // The next broker constructed takes exactly this number and later ones count on from it.
    // Setting it back to a number already used makes ids repeat, and with them the poll names
    // built from the ids.
    NextDocId = next;
}

void DocumentBroker::setTileCacheForTest(std::unique_ptr<TileCache> cache)
{
    _tiles.setTileCache(std::move(cache));
}

// Each construction takes one number from `NextDocId`; the atomic `fetch_add` keeps two brokers
// created at once on different threads from getting the same one. `_docKeyForLog` is derived here
// once, and the log lines print it in place of `_docKey`. The save-on-exit setting is also read
// just here, so a later configuration change does not reach an existing broker.
DocumentBroker::DocumentBroker(ChildType /*type*/, const std::string& uri,
                               const Poco::URI& uriPublic, const std::string& docKey,
                               const std::string& configId, unsigned appDocId)
    : _uriOrig(uri), _uriPublic(uriPublic), _docKey(docKey),
      _docKeyForLog(Anonymizer::hideAccessTokens(docKey)),
      _docId(Util::encodeId(NextDocId.fetch_add(1), 3, '0')),
      _jailId(DesktopPaths::kitJailId(appDocId)), _configId(configId), _createTime(Clock::now()),
      _appDocId(appDocId),
      _alwaysSaveOnExit(ConfigUtil::getConfigValue<bool>("per_document.always_save_on_exit", false))
{
    // The needs that point back in the features' construction order.
    _storageLock.setSiblings(_saveUpload);
    // The features refer to each other, so whichever is constructed first cannot receive the later
    // ones in its constructor. These calls supply them, and must come before any work that uses
    // the features.
    _sessions.setSiblings(_kitMessages, _saveUpload);
    _kitMessages.setSiblings(_saveUpload);
    // The poll gets a plain reference to the broker and a callback that captures `this`, neither
    // of which keeps the broker alive. That is why the destructor has to join the thread before it
    // touches or frees anything else.
    _poll = std::make_shared<DocumentBrokerPoll>("docbroker_" + _docId, *this, _saveUpload,
                                                 [this] { pollThread(); });
    LOG_INF("DocumentBroker [" << Anonymizer::anonymizeUrl(_uriPublic.toString())
                               << "] created with docKey [" << _docKeyForLog
                               << "], always_save_on_exit: " << boolText(_alwaysSaveOnExit));
}

DocumentBroker::~DocumentBroker()
{
    // Joining our own thread would leave a live poll with a freed broker.
    LOG_ASSERT(!_poll->isAlive() || _poll->getThreadOwner() != ProcUtil::getThreadId());

    // Nothing else is touched before the thread has ended: it may still be running.
    _poll->joinThread();
    LOG_INF("~DocumentBroker [" << _docKeyForLog << "] destroyed with "
                                << _sessions.getSessionCount() << " sessions left");

    // The thread has been joined, so the sessions can be walked from here. The loop just reports:
    // one live session without a close frame gives a single summary warning and ends it, otherwise
    // each session that is still referenced elsewhere gets its own warning.
    for (const auto& [id, session] : _sessions.getAll())
    {
        if (session->getState() == ClientSession::SessionState::LIVE && !session->isCloseFrame())
        {
            LOG_WRN("Destroying DocumentBroker [" << _docKeyForLog << "] while having "
                                                  << _sessions.getSessionCount()
                                                  << " unremoved sessions, at least one is still "
                                                     "live");
            break;
        }
        // The session container holds one reference itself, so a count of 2 means one other
        // holder, for whom the session outlives this broker.
        if (session.use_count() > 1)
            LOG_WRN("Destroying DocumentBroker [" << _docKeyForLog << "] while having session ["
                                                  << id << "] with " << session.use_count()
                                                  << " references");
    }

    _sessions.clear();
    // Nothing uploads from the copy any more.
    removeUploadedCopy(std::nullopt);
    // Declared outside the locked block on purpose of lifetime: the reference is moved out under
    // `_childMutex` but released at the end of the destructor, when the lock is free and the
    // broker's members still exist.
    std::shared_ptr<ChildProcess> child;
    {
        MutexLock lock(_childMutex);
        child = std::move(_childProcess);
    }
}

// ---- Small operations -----------------------------------------------------------------------

void DocumentBroker::removeUploadedCopy(std::optional<std::chrono::system_clock::time_point> saved)
{
    // Without a document file the suffix alone would name a file of the working folder.
    if (!_storage || _storage->getJailedFilePath().empty())
        return;
    // The path is computed from the storage, so this finds a copy left by any earlier upload of
    // this document, not just the latest.
    const std::string copy = _storage->getUploadingFilePath();
    const FileUtil::Stat stat(copy);
    // With `saved` given, the copy goes only if its modification time is exactly that one; a copy
    // written again since then has another time and stays for its own upload. With `nullopt`, as
    // in the destructor, the time does not matter.
    if (!stat.isFile() || (saved && stat.modifiedTime() != *saved))
        return;
    LOG_DBG("Removing the copy [" << Anonymizer::anonymizeUrl(copy) << "] the upload has taken");
    FileUtil::removeFile(copy);
}

bool DocumentBroker::isAlive() const
{
    // A broker that was not told to stop counts as alive even if its thread has not started yet.
    // After `stop` it stays alive until both the thread has ended and no child process with a pid
    // above 1 is left; a missing child reports pid 0.
    if (!_stop.load())
        return true;
    if (_poll->isAlive())
        return true;
    return getPid() > 1;
}

bool DocumentBroker::isWindingDown() const
{
    // True as soon as one of the five signs is present, so it can be true well before `_stop` is
    // set: `closeDocument` marks the close request first and may leave the stopping to a later
    // poll pass.
    return _docState.isMarkedToDestroy() || _stop.load() || _docState.isCloseRequested() ||
           SigUtil::getShutdownRequestFlag() || _docState.isUnloadRequested();
}

void DocumentBroker::stop(const std::string& reason)
{
    {
        MutexLock lock(_closeReasonMutex);
        // The first reason wins. If "docdisconnected" is stored and "neverloaded" arrives, the
        // former stays and the latter is merely logged. Repeating the stored reason is no
        // conflict, which is how `closeDocument` can store a reason and then call `stop` with it.
        if (_closeReason.empty() || _closeReason == reason)
        {
            LOG_DBG("Stopping DocumentBroker for docKey [" << _docKeyForLog
                                                           << "] with reason: " << reason);
            _closeReason = reason;
        }
        else
            LOG_DBG("Stopping DocumentBroker for docKey ["
                    << _docKeyForLog << "] with existing close reason: " << _closeReason
                    << " (ignoring requested reason: " << reason << ')');
    }

    // Set after the reason, outside the lock: a thread that sees the flag then finds a reason
    // already stored. The flag is set even when the requested reason was ignored.
    _stop = true;
    // Wakes a waiting poll so that it notices the flag now and not at its next timeout.
    if (_poll->isAlive())
        _poll->wakeup();
}

std::string DocumentBroker::getCloseReason() const
{
    // Returns a copy made under the lock, because `stop` may store a reason from another thread at
    // the same time.
    MutexLock lock(_closeReasonMutex);
    return _closeReason;
}

void DocumentBroker::stopIfNeverLoaded(Clock::time_point now)
{
    // Applies to a broker whose thread is not running and which has neither loaded nor been
    // stopped. With a live thread the decision is left to that thread.
    if (_stop.load() || _poll->isAlive() || _docState.isLoaded())
        return;

    // Being static, the limit is read once per process, at the first call that gets this far, and
    // is then shared by all brokers.
    static const std::chrono::seconds limit =
        ConfigUtil::getConfigValue<std::chrono::seconds>("per_document.limit_load_secs", 100, 0);
    // The limit itself is still allowed: with 100 s, a broker aged exactly 100 s stays and one
    // aged 101 s is stopped. The age counts from construction.
    if (now - _createTime > limit)
        stop("neverloaded");
}

bool DocumentBroker::addCallback(SocketPoll::CallbackFn fn)
{
    // No strong reference: the queue must never keep the broker alive, nor release it last on
    // the broker's own thread. A broker being destroyed waits in its destructor for this thread,
    // so while it has not expired its members stay valid for the whole task.
    return _poll->addCallback(
        [weak = weak_from_this(), fn = std::move(fn)]
        {
            // A task that runs after the last owner has let go is dropped silently, so `fn` must
            // not be the sole place where something essential gets done.
            if (!weak.expired())
                fn();
        });
}

void DocumentBroker::adoptSocket(SocketPoll& fromPoll, const std::shared_ptr<Socket>& socket,
                                 SocketPoll::MoveFunction callback)
{
    // The transfer is queued on the poll that has the socket now, so it is that poll which gives
    // the socket up, and `_poll` takes it over.
    fromPoll.queueTransfer(socket, _poll, std::move(callback), nullptr);
}

void DocumentBroker::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    // Checked just while the poll thread is alive. Before it starts and after it ends there is no
    // owner to compare with, so another thread may then call the functions guarded by this, as
    // `getStateDump` does.
    if (_poll->isAlive())
        ProcUtil::checkOwner(_poll->getThreadOwner(), callerLocation);
}

void DocumentBroker::setChildProcess(const std::shared_ptr<ChildProcess>& child)
{
    // Bound before it is published: a thread that finds the child through `getChildProcess`
    // then also finds its broker.
    if (child)
        child->bindBroker(
            weak_from_this(),
            [this](const char* data, std::size_t length)
            { _kitMessages.forwardKrpToSession(data, length); },
            *_poll);
    // The lock covers the assignment alone; binding above runs without it. A null `child` skips
    // the binding and simply clears the pointer, after which `getPid` gives 0 and `canSaveToDisk`
    // answers `NoKit`.
    MutexLock lock(_childMutex);
    _childProcess = child;
}

std::shared_ptr<ChildProcess> DocumentBroker::getChildProcess() const
{
    MutexLock lock(_childMutex);
    return _childProcess;
}

int DocumentBroker::getPid() const
{
    // Takes its own reference first, so the child cannot vanish between the test and the call even
    // if another thread replaces it meanwhile.
    const std::shared_ptr<ChildProcess> child = getChildProcess();
    return child ? child->getPid() : 0;
}

void DocumentBroker::disconnectedFromKit(bool unexpected)
{
    assertCorrectThread();
    // Recorded before anything else: from here on `canSaveToDisk` answers `NoKit`, also for the
    // code that `closeDocument` runs below.
    _docState.setKitDisconnected(unexpected ? DocumentState::KitDisconnected::Unexpected
                                            : DocumentState::KitDisconnected::Normal);
    _saveUpload.clearSaveAtKit();

    const std::string reason = getCloseReason();
    // An empty reason means nobody asked for a close, so the loss of the kit becomes the reason. A
    // second call finds "docdisconnected" stored and does not request the close again; a close
    // already under way keeps its own reason.
    if (reason.empty())
    {
        LOG_INF("DocBroker [" << _docKeyForLog << "] Disconnected from Kit. Flagging to close");
        closeDocument("docdisconnected");
    }
    else
        LOG_INF("DocBroker [" << _docKeyForLog
                              << "] Disconnected from Kit while closing with reason [" << reason
                              << ']');

    _sessions.failLoadingSessions(false);
}

void DocumentBroker::closeDocument(const std::string& reason)
{
    assertCorrectThread();
    // Raised before the reason is stored and before any branch, so `isWindingDown` is true
    // whichever way this function ends.
    _docState.setCloseRequested();
    {
        MutexLock lock(_closeReasonMutex);
        // Replaces an earlier reason, unlike `stop`, which keeps the first one.
        _closeReason = reason;
    }

    if (_saveUpload.isDocumentChangedInStorage())
    {
        // The other program's file stays as it is; edits that may not be saved are not thrown
        // away with the document but kept in a copy of their own.
        if (_saveUpload.hasConflictCopy() || _saveUpload.saveConflictCopy(reason))
            return;
        LOG_DBG("Closing DocumentBroker for docKey ["
                << _docKeyForLog << "] and discarding changes with reason: " << reason);
        stop(reason);
        return;
    }

    // The poll thread's next pass unloads the document.
    LOG_DBG("Closing DocumentBroker for docKey [" << _docKeyForLog << "] with reason: " << reason);
    // Without a running thread no pass would come to unload the document, so the broker is stopped
    // directly. The reason matches the one stored above, and `stop` accepts it.
    if (_poll->isAlive())
        _poll->wakeup();
    else
        stop(reason);
}

NeedToSave DocumentBroker::needToSaveToDisk() const
{
    // The order of the tests is the order of urgency: a failed save outranks everything, also for
    // a view-only extension, and a known modification outranks a mere suspicion.
    if (getSaveManager().getFailureCount() > 0)
        return NeedToSave::Yes_LastSaveFailed;
    if (isModified() && !_isViewFileExtension)
        return NeedToSave::Yes_Modified;
    // Input arrived after the last save request, so that save may lack it although nothing has
    // reported a modification. With a request at 10 s and an edit at 12 s the answer is `Maybe`; a
    // new request at 15 s makes it `No`.
    if (getSaveManager().getLastRequestTime() < _lastModifyActivityTime)
        return NeedToSave::Maybe;
    return NeedToSave::No;
}

void DocumentBroker::getIOStats(std::uint64_t& sent, std::uint64_t& recv) const
{
    assertCorrectThread();
    // The results are zeroed first, so whatever the caller passed in is lost and a broker without
    // sessions reports 0. The sums cover the sessions held now; traffic of sessions already
    // removed is not in them.
    sent = 0;
    recv = 0;
    for (const auto& [id, session] : _sessions.getAll())
    {
        std::uint64_t sessionSent = 0;
        std::uint64_t sessionRecv = 0;
        session->getIOStats(sessionSent, sessionRecv);
        sent += sessionSent;
        recv += sessionRecv;
    }
}

void DocumentBroker::setLoaded()
{
    // A repeated call changes nothing, so the load duration and the saving timeout keep the values
    // of the first load.
    if (_docState.isLoaded())
        return;
    _docState.setLive();
    // Measured from the broker's construction, so everything between creation and this call counts
    // as load time.
    _loadDuration = millisecondsSince(_createTime, now());
    // Four times the load time, rounded to the nearest second by the added 500. A load of 2000 ms
    // gives 8500 / 1000 = 8 s, one of 1200 ms gives 5300 / 1000 = 5 s.
    std::int64_t timeout = (4 * _loadDuration.count() + 500) / 1000;
    // Anything below 6 becomes 5, so 5 s is the smallest timeout: a 300 ms load computes 1 and
    // gets 5, while 6 and more stay as computed.
    if (timeout < 6)
        timeout = 5;
    getSaveManager().setSavingTimeout(std::chrono::seconds(timeout));
    LOG_INF("Document [" << _docKeyForLog << "] loaded in " << _loadDuration.count()
                         << "ms, saving-timeout set to " << timeout << 's');
    LOG_DBG("Document [" << _docKeyForLog << "] uses 0 bytes of memory (not measured)");
}

void DocumentBroker::setInteractive(bool value)
{
    if (_docState.isInteractive() == value)
        return;
    _docState.setInteractive(value);
    LOG_TRC("Document has interactive dialogs before load");
}

void DocumentBroker::setModified(bool value)
{
    LOG_DBG("Modified state set to " << value << " for Doc [" << _docKeyForLog << ']');
    // Stores what was reported and nothing more. `needToSaveToDisk` and `isPossiblyModified` weigh
    // it together with the file extension and the save times.
    _isModified = value;
}

bool DocumentBroker::hasSeenStateCommand(const std::string& name) const
{
    return _seenStateCommands.count(name) != 0;
}

void DocumentBroker::markStateCommandSeen(const std::string& name)
{
    // Inserting a name twice has no effect, so a repeated command needs no check by the caller.
    // Names are not removed here; the dump prints their number as `initialStateSet`.
    _seenStateCommands.insert(name);
}

void DocumentBroker::onSecurityLabelChanged(const std::shared_ptr<ClientSession>& /*session*/,
                                            bool /*removed*/)
{
    assertCorrectThread();
}

void DocumentBroker::updateLastModifyingActivityTime(const std::string& sessionId)
{
    // `needToSaveToDisk` and `isPossiblyModified` compare this time with the last save request.
    // Each call therefore makes the document count as possibly unsaved until a newer save is
    // requested.
    _lastModifyActivityTime = now();
    _lastEditingSessionId = sessionId;
}

bool DocumentBroker::interceptClientCommand(const std::shared_ptr<ClientSession>& /*session*/,
                                            const StringVector& /*tokens*/)
{
    return false;
}

bool DocumentBroker::isPossiblyModified() const
{
    // Tested before the extension, so recent modifying activity counts for a view-only extension
    // too.
    if (getSaveManager().getLastRequestTime() < _lastModifyActivityTime)
        return true;
    // For a view-only extension the reported modified flag is ignored, as in `needToSaveToDisk`;
    // just a failed save makes the document count as modified.
    if (_isViewFileExtension)
        return getSaveManager().getFailureCount() != 0;
    return _isModified;
}

DocumentBroker::CanSave DocumentBroker::canSaveToDisk() const
{
    // The answers go from the most basic obstacle to the most specific, and the first one found is
    // returned: without a kit, neither the load state nor the sessions matter. `getPid` gives 0
    // without a child, hence `<= 0`.
    if (_docState.kitDisconnected() != DocumentState::KitDisconnected::No || getPid() <= 0)
        return CanSave::NoKit;
    if (!_docState.isLoaded())
        return CanSave::NotLoaded;
    // A save needs a session to act for, and one that may write: a document open in read-only
    // sessions alone gives `NoWriteSession`.
    if (_sessions.getAll().empty() || !_sessions.getWriteableSession())
        return CanSave::NoWriteSession;
    return CanSave::Yes;
}

DocumentBroker::CanUpload DocumentBroker::canUploadToStorage() const
{
    // Tests just that a storage object exists. Whether there is anything to upload is a separate
    // question, answered by `needToUploadToStorage`.
    return _storage ? CanUpload::Yes : CanUpload::NoStorage;
}

namespace
{
/// Milliseconds from the load timing `from` to `to`; 0 while either is missing.
std::int64_t millisecondsBetween(const LoadTimings& timings, const char* from, const char* to)
{
    // -1 marks an entry not found, so that a real time stamp of 0 is still accepted.
    std::int64_t start = -1;
    std::int64_t end = -1;
    for (const auto& [name, nanoseconds] : timings.entries())
    {
        if (name == from)
            start = nanoseconds;
        else if (name == to)
            end = nanoseconds;
    }
    // An end before its start also gives 0 instead of a negative duration. Fractions are cut off:
    // from 5000000 ns to 12900000 ns is 7 ms.
    return start >= 0 && end >= start ? (end - start) / 1000000 : 0;
}

const char* orNone(const std::string& text)
{
    // The pointer may lead into `text`, so it is valid no longer than that string. Used within one
    // output expression, as in `dumpState`, even a temporary string lives long enough.
    return text.empty() ? "<none>" : text.c_str();
}

/// A remembered rectangle as left, top, width and height, or "empty" when none was remembered.
std::string areaText(const Rectangle& area)
{
    if (area.isEmpty())
        return "empty";
    // For example, a rectangle at left 10, top 20 with width 300 and height 40 reads "10,20
    // 300x40".
    return std::to_string(area.left) + ',' + std::to_string(area.top) + ' ' +
           std::to_string(area.width()) + 'x' + std::to_string(area.height());
}

/// A remembered position (the rectangle's top left corner), or "empty".
std::string pointText(const Rectangle& point)
{
    if (point.isEmpty())
        return "empty";
    return std::to_string(point.left) + ',' + std::to_string(point.top);
}
} // namespace

void DocumentBroker::dumpState(std::ostream& os)
{
    // The dump reads state that the poll thread changes without a lock, so it has to run on that
    // thread while the thread is alive; `getStateDump` arranges this for other callers.
    assertCorrectThread();
    std::uint64_t sent = 0;
    std::uint64_t recv = 0;
    getIOStats(sent, recv);
    // Taken once, so that most ages printed below refer to the same moment and can be compared
    // with each other.
    const Clock::time_point current = now();
    // Read once for the whole dump: the child may be replaced meanwhile, and the pid lines should
    // agree with each other.
    const int pid = getPid();

    os << "\nDocumentBroker [" << _docId << "] Dump: [" << _docKeyForLog << "], pid: " << pid
       << (_docState.isMarkedToDestroy() ? " *** Marked to destroy ***" : " has live sessions");
    if (_docState.isLoaded())
        os << "\n  loaded in: " << _loadDuration.count() << "ms";
    else
        os << "\n  still loading... "
           << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - _createTime).count()
           << 's';

    const ViewPosition& last = _sessions.getLastViewPosition();
    const std::size_t parked =
        std::count_if(_sessions.getAll().begin(), _sessions.getAll().end(),
                      [](const auto& entry) { return entry.second->isParked(); });
    // Addresses and file names go through `Anonymizer` or come from members prepared that way,
    // such as `_docKeyForLog`; a new line that prints one has to do the same.
    os << "\n  now: " << Util::getTimeWithMilliseconds(std::chrono::system_clock::now())
       << "\n  detached: " << boolText(isDetached()) << "\n  parked sessions: " << parked
       << "\n  last view position: part " << last.part << ", zoom " << last.zoom << ", edit mode "
       << boolText(last.editMode) << ", area " << areaText(last.visibleArea) << ", cursor "
       << pointText(last.cursor) << ", selection " << pointText(last.selectionStart) << " to "
       << pointText(last.selectionEnd) << ", cell [" << last.cell << ']' << "\n  child PID: " << pid
       << "\n  sent: " << sent << " bytes"
       << "\n  recv: " << recv << " bytes"
       << "\n  jail id: " << _jailId << "\n  filename: " << Anonymizer::anonymizeUrl(_filename)
       << "\n  public uri: " << Anonymizer::anonymizeUrl(_uriPublic.toString())
       << "\n  jailed uri: " << _uriJailedAnonym << "\n  doc key: " << _docKeyForLog
       << "\n  doc id: " << _docId << "\n  num sessions: " << _sessions.getSessionCount()
       << "\n  createTime: " << Util::formatTimeForLog(Clock::now(), _createTime)
       << "\n  stop: " << boolText(_stop.load()) << "\n  closeReason: " << getCloseReason()
       << "\n  modified?: " << boolText(isModified())
       << "\n  possibly-modified: " << boolText(isPossiblyModified())
       << "\n  canSave: " << toString(canSaveToDisk())
       << "\n  canUpload: " << toString(canUploadToStorage())
       << "\n  isStorageOutdated: " << boolText(_saveUpload.isStorageOutdated())
       << "\n  needToUpload: " << toString(_saveUpload.needToUploadToStorage());
    _saveUpload.dumpUploadState(os, current);

    // The two comparisons below are the one that `needToSaveToDisk` makes, once for activity of
    // any kind and once for modifying activity. If just the first is true, someone was active
    // after the last save request without changing the document.
    const Clock::time_point lastRequest = getSaveManager().getLastRequestTime();
    os << "\n  lastActivityTime: " << Util::formatTimeForLog(current, _lastActivityTime)
       << "\n  haveActivityAfterSaveRequest: " << boolText(lastRequest < _lastActivityTime)
       << "\n  lastModifyActivityTime: " << Util::formatTimeForLog(current, _lastModifyActivityTime)
       << "\n  haveModifyActivityAfterSaveRequest: "
       << boolText(lastRequest < _lastModifyActivityTime)
       << "\n  loadDuration (ms): " << _loadDuration.count() << "\n  wopiDownloadDuration (ms): "
       << millisecondsBetween(_kitMessages.getLoadTimings(), "wopiDownloadStart", "wopiDownloadEnd")
       << "\n  alwaysSaveOnExit: " << boolText(_alwaysSaveOnExit)
       << "\n  backgroundAutoSave: false\n  backgroundManualSave: false"
       << "\n  anySaveEverFailed: " << boolText(_saveUpload.hasAnySaveEverFailed())
       << "\n  isViewFileExtension: "
       << boolText(_isViewFileExtension)
       // No memory figure is measured in this system.
       << "\n  Total PSS: 0 KB";
    if (pid > 0)
        os << "\n  Doc PSS: 0 KB";
    os << "\n  upload in flight: " << boolText(getStorageManager().isUploading())
       << "\n  lock update in flight: " << boolText(_storageLock.isLockUpdateInFlight())
       << "\n  configId: " << _configId << "\n  userConfigId: " << _userConfigId
       << "\n  orig uri: " << Anonymizer::anonymizeUrl(_uriOrig)
       << "\n  lastEditingSessionId: " << orNone(_lastEditingSessionId)
       << "\n  renameSessionId: " << orNone(_saveUpload.getRenameSessionId())
       << "\n  isViewSettingsUpdated: false\n  migrateMsgReceived: false"
       << "\n  firstTileSent: " << boolText(_kitMessages.isFirstTileSent())
       << "\n  loadStampsSent: " << boolText(_kitMessages.isLoadTimingsSent())
       << "\n  tileVersion: " << _tiles.getTileVersion()
       << "\n  renderedTileCount: " << _tiles.getRenderedTileCount()
       << "\n  lastNotifiedActivityTime: "
       << Util::formatTimeForLog(current, _lastNotifiedActivityTime)
       << "\n  registeredDownloadLinks: " << _kitMessages.getRegisteredDownloadLinks().size()
       << "\n  embeddedMedia: " << _media.getEmbeddedMediaCount()
       << "\n  initialStateSet: " << _seenStateCommands.size()
       << "\n  idle time: " << millisecondsSince(_lastActivityTime, current).count() << "ms"
       << "\n  cursor X: " << _cursorPosition[0] << ", Y: " << _cursorPosition[1]
       << ", W: " << _cursorPosition[2] << ", H: " << _cursorPosition[3];

    os << "\n  DocumentState:\n    doc state: " << DocumentState::toString(_docState.status())
       << "\n    doc activity: " << DocumentState::toString(_docState.activity())
       << "\n    doc loaded: " << boolText(_docState.isLoaded())
       << "\n    interactive: " << boolText(_docState.isInteractive())
       << "\n    close requested: " << boolText(_docState.isCloseRequested())
       << "\n    unload requested: " << boolText(_docState.isUnloadRequested())
       << "\n    disconnected from kit: " << DocumentState::toString(_docState.kitDisconnected())
       << "\n    follow-me presenter view: " << _docState.followMePresenterView();
    // The new name has a meaning only while a rename is running, so it is left out otherwise.
    if (_docState.activity() == DocumentState::Activity::Rename)
        os << "\n  (new name: " << Anonymizer::anonymizeUrl(_saveUpload.getRenameFilename()) << ')';

    _saveUpload.dumpManagers(os, current);

    os << "\n  Storage:";
    if (_storage)
        _storage->dumpState(os, "\n    ");
    else
        os << " none";
    // Both begin their own line.
    getLockContext().dumpState(os);
    // There may be no tile cache, in which case the dump simply has no section for it.
    if (TileCache* const cache = getTileCache())
        cache->dumpState(os);
    os << '\n';
    _poll->dumpState(os);
    os << "\n End DocumentBroker [" << _docId << "] Dump\n";
}

std::string DocumentBroker::getStateDump(std::chrono::milliseconds timeout)
{
    // The poll thread changes what the dump reads: it writes the dump itself, when it runs.
    std::ostringstream os;
    // With the thread ended or not yet started, nothing else changes the state, so the caller's
    // thread writes the dump, and `assertCorrectThread` lets it pass.
    if (!_poll->isAlive())
        dumpState(os);
    else if (!_poll->runAndWait([this, &os] { dumpState(os); }, timeout))
        return "\nDocumentBroker [" + _docId + "] Dump: [" + _docKeyForLog +
               "] not written: its thread did not answer\n";
    return os.str();
}
