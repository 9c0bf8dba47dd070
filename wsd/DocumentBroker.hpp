// The document broker: the server's one object per open document (one document key). It owns
// the document's client sessions, its connection to the document kit, its poll and the thread
// of that poll, and keeps the state machine that loads, saves, uploads and unloads the document.
//
// Life: a broker is always held by std::shared_ptr and made by `create` (through the desktop
// shell's `FactoryHook` when one is installed). It starts with no kit, no sessions and its poll
// thread not started. The first client socket transferred to its poll starts the thread, which
// runs `pollThread`: it obtains a kit (`getNewChild_Blocks`, for at most 25 s), polls the
// document's sockets with the broker's timed checks until the broker is stopped, its poll is
// asked to stop or the process terminates, and then winds the document down. Once the thread
// has ended and the kit is closed the broker is no longer alive, and the server's table lets it
// go.
//
// Messages: a view's messages reach the kit through the kit messages' `forwardToChild`
// ("child-<session id> " framing); the kit's messages arrive at `handleInput`, which routes
// "client-<session id>" and "client-all" ones to the sessions (the kit messages'
// `forwardToClient`) and hands the document-wide ones to the tiles, the kit messages and the
// broker, by the route table of BrokerKitRoutes.hpp. What goes to every view leaves through the
// sessions and the kit messages.
//
// Threads: all state belongs to the poll thread; operations that touch it check that thread
// (`assertCorrectThread`, logged, never fatal). Safe from any thread: the identity getters
// (document key, document id, appDocId, URIs, creation time), the document state (its fields
// are atomics), `isAlive`, `isWindingDown`, `getPid`, `getChildProcess`, `getJailRoot`, `stop`,
// `isStopped`, `getCloseReason`, `stopIfNeverLoaded`, `setDetached`, `isDetached`,
// `addCallback`, the media (`getMedia`) and the recording of the load timings
// (`getKitMessages().getLoadTimings()`); `startThread` and `joinThread` from any thread but the
// poll's own. Other threads reach the rest only through `addCallback`.
//
// Destruction: the destructor stops and joins the poll thread before it touches anything, so a
// broker may be released on any thread but its own poll thread, also while that thread runs.
// Nothing the poll thread runs holds the broker strongly beyond a transient use: the broker
// table keeps its reference until the broker is no longer alive, and tasks of `addCallback`
// hold the broker weakly. A subclass whose overrides use its own members joins the thread first
// in its own destructor, before they go.
//
// What the broker owns, each in a header of its own (the broker keeps their names as aliases).
// Its features are made from the broker's `BrokerContext` (BrokerContext.hpp), which the broker
// implements, and from the sibling features they work with; none of them includes this header:
// - `DocumentState` (DocumentState.hpp): the status, the storage activity in progress, the load
//   and close requests, how the kit connection ended, the follow-me slideshow;
// - `BrokerSessions` (BrokerSessions.hpp): the views by session id, their admission and their
//   removal step by step, the messages to every view and the view remembered for the next view;
// - `BrokerKitMessages` (BrokerKitMessages.hpp): the messages between the views and the kit,
//   the slide layers, the kit's remote-protocol channel, the broadcasts, the downloads the kit
//   registered and the load timings;
// - `BrokerSaveUpload` (BrokerSaveUpload.hpp): the saves asked of the kit, the uploads to the
//   storage and their outcome, the conflict copy and the rename, with what they keep: the
//   `SaveManager` and `StorageManager` (SaveManager.hpp, StorageManager.hpp, over the pacing of
//   RequestTiming.hpp), the records of its requests (BrokerRequests.hpp: the upload in flight,
//   the saves the kit has not answered, the conflict copy, a save waiting its turn), the storage
//   attributes and the upload flags;
// - `BrokerStorageLock` (BrokerStorageLock.hpp): the lock on the stored file, its refresh state
//   and the lock update in flight;
// - `BrokerTiles` (BrokerTiles.hpp): the tile cache, the tile requests and the kit's renderings;
// - `BrokerMedia` (BrokerMedia.hpp): the embedded media the kit reported and the files staged
//   for insertion;
// - `DocumentBrokerPoll` (DocumentBrokerPoll.hpp): its poll, whose thread is the broker's.
// Its client sessions and their features reach it through `SessionBroker` (SessionBroker.hpp):
// that context together with what a view asks of the broker, which the broker implements.
#pragma once

#include "common/ClockForTest.hpp"
#include "common/Mutex.hpp"
#include "common/SigUtil.hpp"
#include "common/TraceEvent.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerKitMessages.hpp"
#include "wsd/BrokerMedia.hpp"
#include "wsd/BrokerRequests.hpp"
#include "wsd/BrokerSaveUpload.hpp"
#include "wsd/BrokerSessions.hpp"
#include "wsd/BrokerStorageLock.hpp"
#include "wsd/BrokerTiles.hpp"
#include "wsd/DocumentBrokerPoll.hpp"
#include "wsd/DocumentState.hpp"
#include "wsd/RequestTiming.hpp"
#include "wsd/SessionBroker.hpp"
#include "wsd/Storage.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

class ChildProcess;
class ClientSession;
class Message;
class ProtocolHandlerInterface;
class RequestDetails;
class StringVector;
class TileCache;
class TileCombined;
class TileDesc;

/// Reapplies the user's engine configuration to every open document once the page uploaded a
/// file of it: queues `DocumentBroker::installUserPresets` on each broker of the table when
/// `Desktop::uploadSettings` of `payload` reports engine configuration. Returns once every task
/// is queued. Any thread (the desktop shell's UI thread).
void uploadAndApplySettings(const std::string& payload);

class DocumentBroker : public std::enable_shared_from_this<DocumentBroker>, public SessionBroker
{
public:
    using Clock = std::chrono::steady_clock;

    /// The kind of the broker's kit child; every broker of this system is Interactive.
    enum class ChildType : std::uint8_t
    {
        Interactive = 0,
        Batch = 1
    };

    // The broker's helpers, each in a header of its own.
    using DocumentState = ::DocumentState;
    using RequestTiming = ::RequestTiming;
    using RequestManager = ::RequestTiming;
    using SaveManager = ::SaveManager;
    using StorageManager = ::StorageManager;
    using UploadRequest = ::UploadRequest;
    using NeedToUpload = BrokerSaveUpload::NeedToUpload;

    /// "CanSave::Yes" ..., "CanUpload::Yes" ..., "NeedToUpload::No" ...
    using BrokerContext::toString;
    static const char* toString(NeedToUpload value);
    static const char* toString(NeedToSave value);

    using Factory = std::function<std::shared_ptr<DocumentBroker>(
        ChildType type, const std::string& uri, const Poco::URI& uriPublic,
        const std::string& docKey, const std::string& configId, unsigned appDocId)>;

    /// Makes the brokers of the process when set (the desktop shell installs one at start,
    /// before the server runs); empty otherwise.
    static Factory FactoryHook;

    /// A new broker: `FactoryHook`'s when it is set, else a plain `DocumentBroker`.
    static std::shared_ptr<DocumentBroker> create(ChildType type, const std::string& uri,
                                                  const Poco::URI& uriPublic,
                                                  const std::string& docKey,
                                                  const std::string& configId, unsigned appDocId);

    /// Makes the broker and its poll "docbroker_<docId>" (thread not started). `docId` is the
    /// next value of a process-wide counter from 1, in hexadecimal with at least 3 digits.
    /// Settings come from the server's configuration, their defaults without one.
    DocumentBroker(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                   const std::string& docKey, const std::string& configId, unsigned appDocId);

    /// Stops and joins the poll thread first (never on that thread), then lets the sessions and
    /// the kit go.
    virtual ~DocumentBroker();

    DocumentBroker(const DocumentBroker&) = delete;
    DocumentBroker& operator=(const DocumentBroker&) = delete;

    // ---- The hooks of subclasses, in this order -----------------------------------------------

    /// Called by the server's cleanup just before it drops the broker. Does nothing here.
    virtual void aboutToBeRemoved() {}

    /// The kit has loaded the document. The first time, the save time-out becomes four times
    /// the load duration, at least 5 s. Poll thread.
    void setLoaded() override;

    /// The document is (or is no longer) in an interactive phase of its load.
    void setInteractive(bool value) override;

    /// The broker's state for diagnosis, closed by "\n End DocumentBroker [<docId>] Dump\n";
    /// secrets never appear in it. It reads what the poll thread changes: poll thread (or a
    /// broker whose thread does not run); other threads use `getStateDump`.
    virtual void dumpState(std::ostream& os);

    /// A client command of `session` before the session handles it; true when consumed. The
    /// base consumes nothing. Poll thread.
    bool interceptClientCommand(const std::shared_ptr<ClientSession>& session,
                                const StringVector& tokens) override;
    bool interceptClientMessage(const std::shared_ptr<ClientSession>& session,
                                const StringVector& tokens)
    {
        return interceptClientCommand(session, tokens);
    }

    /// One message from the kit: true when it was handled, false when its form or first word
    /// was refused (logged). Poll thread.
    virtual bool handleInput(const std::shared_ptr<Message>& message);

    /// Whether a save may be sent to the kit. The base always allows it.
    bool isSaveAllowed() override { return true; }
    bool mayStartSave() { return isSaveAllowed(); }

    /// The location to load the document from, given its URI. The base keeps it.
    virtual std::string mapUriToLoad(const std::string& uri) const { return uri; }

    /// The file name the views show for the stored file's name. The base keeps it.
    virtual std::string mapFileName(const std::string& fileName) const { return fileName; }

    /// Never a conversion in this system.
    virtual bool isConversion() const { return false; }

    /// The storage of the document, made by its first load: `StorageBase::create`'s. Throws
    /// what that throws.
    virtual std::unique_ptr<StorageBase>
    createStorage(const Poco::URI& uri, const std::string& jailRoot, const std::string& jailPath);

    // ---- Identity, state and the thread -------------------------------------------------------

    const std::string& getDocKey() const override { return _docKey; }
    /// The key for log lines, with any access token it holds hidden.
    const std::string& getDocKeyForLog() const override { return _docKeyForLog; }
    const std::string& getDocId() const override { return _docId; }
    unsigned getAppDocId() const override { return _appDocId; }
    const Poco::URI& getPublicUri() const override { return _uriPublic; }
    const std::string& getOriginalUri() const { return _uriOrig; }
    const std::string& getConfigId() const override { return _configId; }
    Clock::time_point getCreateTime() const { return _createTime; }

    DocumentState& getDocState() override { return _docState; }
    const DocumentState& getDocState() const override { return _docState; }

    /// The broker's poll; callbacks queued on it run on the broker's thread.
    std::shared_ptr<SocketPoll> getPoll() const override { return _poll; }

    /// Starts the poll thread; false when it runs or ran already.
    bool startThread() { return _poll->startThread(); }

    /// Stops the poll and waits for its thread.
    void joinThread() { _poll->joinThread(); }

    /// The body of the poll thread: obtains a kit, runs the poll loop with its timed checks
    /// until the broker stops, then winds the document down. Poll thread.
    void pollThread();

    /// True while the broker is not marked to stop; after that while its poll runs; after that
    /// while it has a kit whose process id is above 1.
    bool isAlive() const;

    /// The document is going away: marked to destroy, stopping, asked to close or unload, or
    /// the server is shutting down.
    bool isWindingDown() const override;

    /// Keeps the first close reason (a different later one is logged and ignored), marks the
    /// broker to stop and wakes its poll.
    void stop(const std::string& reason) override;

    bool isStopped() const override { return _stop.load(); }
    std::string getCloseReason() const;

    /// Stops the broker with "neverloaded" when it is not stopped, its poll is not running, the
    /// document is not loaded, and more than "per_document.limit_load_secs" seconds (read once
    /// per process) passed from its creation to `now`.
    void stopIfNeverLoaded(Clock::time_point now);

    /// The broker's state dump, written on its poll thread while the caller waits at most
    /// `timeout`; a line saying so when the thread did not answer in time. Any thread but the
    /// poll's own (where it writes the dump at once).
    std::string getStateDump(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    /// Queues `fn` on the broker's poll. The task holds the broker weakly: when the broker is
    /// being destroyed by the time it runs, `fn` does not run. `fn` must not hold the broker
    /// strongly. False (and `fn` is dropped) when the poll is not running. Any thread.
    bool addCallback(SocketPoll::CallbackFn fn) override;

    /// Queues the move of a client `socket` from `fromPoll` (the caller's poll) to the broker's
    /// poll, whose thread starts if it has not; `callback` runs on the broker's thread once the
    /// socket is there. Caller's poll thread.
    void adoptSocket(SocketPoll& fromPoll, const std::shared_ptr<Socket>& socket,
                     SocketPoll::MoveFunction callback);

    /// Reports a call from another thread than the running poll thread (unless the thread
    /// checks are off).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

    /// Records the kit this broker took over and binds the kit to it, so that the kit's
    /// messages come here. Poll thread, after the kit's socket has moved to this poll.
    void setChildProcess(const std::shared_ptr<ChildProcess>& child) EXCLUDES(_childMutex);

    /// The kit, or null before it was taken over.
    std::shared_ptr<ChildProcess> getChildProcess() const override EXCLUDES(_childMutex);

    /// The kit's process id, 0 without a kit.
    int getPid() const;

    /// Always empty: documents of this system have no jail directory.
    std::string getJailRoot() const override { return std::string(); }
    const std::string& getJailId() const override { return _jailId; }
    const std::string& getJailedUri() const override { return _uriJailed; }
    /// The jailed URI as log lines show it.
    const std::string& getJailedUriAnonym() const override { return _uriJailedAnonym; }

    /// The document stays loaded without a view (its tab's view was discarded). Any thread.
    bool isDetached() const override { return _detached.load(); }
    void setDetached(bool detached) override { _detached = detached; }
    /// Sets the flag and returns what it was, in one step. Any thread.
    bool exchangeDetached(bool detached) { return _detached.exchange(detached); }

    /// The kit connection has ended, as expected or not: recorded in the document state,
    /// unless the broker is closing already the document is closed with "docdisconnected", and
    /// the views still loading are told (they stay). Poll thread.
    void disconnectedFromKit(bool unexpected);

    /// Marks the close as requested with `reason` (replacing an earlier one) and wakes the
    /// poll, whose next pass saves what must be saved and unloads the document. When the stored
    /// file changed behind the document's back, edits that may not be saved go to a conflict
    /// copy beside the document first (a new name; the stored file is left as it is), the views
    /// are told its name, and the broker stops. Poll thread.
    void closeDocument(const std::string& reason) override;

    /// Whether the document has changes to save: a failed last save, the kit's modified flag
    /// (not for view-only file types), or editing after the last save request.
    NeedToSave needToSaveToDisk() const override;

    /// See BrokerSaveUpload::hasSaveAtKit. Poll thread.
    bool hasSaveAtKit() const { return _saveUpload.hasSaveAtKit(); }

    /// The bytes the views sent and received. Poll thread.
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv) const;

    /// The unsaved-changes guess: modifying activity after the last save request; else, for a
    /// view-only file extension, a failed save; else the kit's modified flag.
    bool isPossiblyModified() const override;

    CanSave canSaveToDisk() const override;
    CanUpload canUploadToStorage() const;

    /// Removes the copy of the saved document that the kit left for the upload
    /// (StorageBase::getUploadingFilePath) once the upload has taken it: with `saved`, only when
    /// the copy is still that of the save modified then (a newer save's copy stays for its own
    /// upload); without, whatever it holds, as the document closes. Poll thread, or the
    /// destructor once that thread has ended.
    void removeUploadedCopy(std::optional<std::chrono::system_clock::time_point> saved) override;

    // ---- Tiles (BrokerTiles.hpp) ---------------------------------------------------------------
    //
    // The document's tiles own the tile cache; the views' requests, the kit's tile responses and
    // the invalidations reach them. Poll thread.

    BrokerTiles& getTiles() { return _tiles; }
    TileCache* getTileCache() const override { return _tiles.getTileCache(); }

    // ---- Sessions (BrokerSessions.hpp) ---------------------------------------------------------
    //
    // The document's views own the session table; the server, the views and the save reach
    // it. Poll thread.

    BrokerSessions& getSessions() { return _sessions; }
    const BrokerSessions& getSessions() const { return _sessions; }

    // ---- Messages to and from the kit (BrokerKitMessages.hpp) ----------------------------------

    BrokerKitMessages& getKitMessages() { return _kitMessages; }
    const BrokerKitMessages& getKitMessages() const { return _kitMessages; }
    /// What the views' messages do for the save and the remote-protocol relay; see
    /// `BrokerKitMessages`.
    void broadcastSaveResult(bool success, const std::string& result, const std::string& errorMsg)
    {
        _kitMessages.broadcastSaveOutcome(success, result, errorMsg);
    }
    void broadcastLastModTime(const std::shared_ptr<ClientSession>& session)
    {
        _kitMessages.sendLastModifiedTime(session);
    }
    void forwardKrpToClient(const char* data, std::size_t length)
    {
        _kitMessages.forwardKrpToSession(data, length);
    }

    /// Copies the user's engine configuration into the document's engine profile: sends
    /// "addconfig reset" on behalf of the first view. False without a view, when the user
    /// configuration folder cannot be made, or when the kit did not take it. Poll thread.
    bool installUserPresets() override;

    // ---- Document state ------------------------------------------------------------------------

    /// The kit's modified flag ("statechanged: .kemo:ModifiedStatus=<value>"). Poll thread.
    void setModified(bool value) override;
    bool isModified() const override { return _isModified.load(); }
    /// The state commands whose first "statechanged:" was seen.
    bool hasSeenStateCommand(const std::string& name) const;
    void markStateCommandSeen(const std::string& name);
    /// A view changed the security label (or removed it). Poll thread.
    void onSecurityLabelChanged(const std::shared_ptr<ClientSession>& session,
                                bool removed) override;
    /// A view's editing input arrived now; `sessionId` becomes the last editing view.
    void updateLastModifyingActivityTime(const std::string& sessionId);
    /// The load took this long (set when the document became loaded).
    std::chrono::milliseconds getLoadDuration() const { return _loadDuration; }

    // ---- Loading ------------------------------------------------------------------------------

    /// Tells the views of a document whose stored file changed behind its back: the conflict
    /// (as a storage error) when it may hold unsaved changes, else "close: documentconflict";
    /// sets `documentChangedInStorage` and cancels forced uploads. A document no view was told
    /// of stops with "conflict" unless detached. Poll thread.
    void handleDocumentConflict(std::string message) override;
    StorageBase* getStorage() const override { return _storage.get(); }

    // ---- Storage locks and tokens (BrokerStorageLock.hpp) -------------------------------------

    BrokerStorageLock& getStorageLock() { return _storageLock; }
    LockContext& getLockContext() { return _storageLock.getLockContext(); }
    const LockContext& getLockContext() const { return _storageLock.getLockContext(); }
    /// The page sent a new token for `session`: a failed upload is retried. Poll thread.
    void onTokenRefreshed(const std::shared_ptr<ClientSession>& session) override;

    // ---- Saving, uploading and renaming (BrokerSaveUpload.hpp) --------------------------------
    //
    // The broker's save and upload own these; the views' saves, uploads and renames reach it,
    // and the kit's replies pass through the broker. Poll thread.

    BrokerSaveUpload& getSaveUpload() { return _saveUpload; }
    const BrokerSaveUpload& getSaveUpload() const { return _saveUpload; }

    void handleSaveResponse(const std::shared_ptr<ClientSession>& session,
                            const Poco::JSON::Object::Ptr& json) override
    {
        _saveUpload.handleSaveResponse(session, json);
    }

    /// Starts `activity`; false while another runs, or for None.
    bool startActivity(DocumentState::Activity activity) override;
    /// Ends the activity in progress (DBG "Ending [<activity>] activity").
    void endActivity() override;

    SaveManager& getSaveManager() { return _saveUpload.getSaveManager(); }
    const SaveManager& getSaveManager() const { return _saveUpload.getSaveManager(); }
    StorageManager& getStorageManager() { return _saveUpload.getStorageManager(); }
    const StorageManager& getStorageManager() const { return _saveUpload.getStorageManager(); }
    const StorageBase::Attributes& getNextStorageAttributes() const
    {
        return _saveUpload.getNextStorageAttributes();
    }
    bool uploadSaveAsToStorage(const std::shared_ptr<ClientSession>& session,
                               const std::string& url, const std::string& filename,
                               bool isExport) override
    {
        return _saveUpload.uploadSaveAsToStorage(session, url, filename, isExport);
    }
    bool isDocumentChangedInStorage() const override
    {
        return _saveUpload.isDocumentChangedInStorage();
    }

    // What the save and upload reach of the broker.
    /// The stored file's name, as the storage gave it.
    const std::string& getFilename() const override { return _filename; }
    /// "per_document.always_save_on_exit": the document is uploaded as it unloads.
    bool isAlwaysSaveOnExit() const override { return _alwaysSaveOnExit; }
    /// The stored file's time differs from the one last recorded, and is no earlier one.
    bool isStoredFileChanged() override;

    // ---- Embedded media and inserted files (BrokerMedia.hpp) ----------------------------------

    BrokerMedia& getMedia() { return _media; }
    const BrokerMedia& getMedia() const { return _media; }

    // ---- What the views report ----------------------------------------------------------------

    /// The last input of any view, and of an editable one that changes the document, stamped
    /// with the broker's clock; the id of the last editable LIVE view with input. Poll thread.
    Clock::time_point getLastActivityTime() const { return _lastActivityTime; }
    void updateLastActivityTime() override { _lastActivityTime = now(); }
    Clock::time_point getLastModifyActivityTime() const override { return _lastModifyActivityTime; }
    void updateLastModifyActivityTime() override { _lastModifyActivityTime = now(); }
    const std::string& getLastEditingSessionId() const override { return _lastEditingSessionId; }
    void setLastEditingSessionId(const std::string& id) { _lastEditingSessionId = id; }
    void noteEditingSession(const std::string& id) override
    {
        if (_lastEditingSessionId != id)
            _lastEditingSessionId = id;
    }

    // ---- The text cursor ------------------------------------------------------------------------

    /// The text cursor of the last view that reported one: x, y, width, height. Poll thread.
    void setCursorPosition(int x, int y, int width, int height) override
    {
        _cursorPosition = {x, y, width, height};
    }
    const std::array<int, 4>& getCursorPosition() const { return _cursorPosition; }

    // ---- Test seams ---------------------------------------------------------------------------

    /// Gives a broker not started (or its thread, from it) a tile cache owned by the calling
    /// thread, as the document's load does.
    void setTileCacheForTest(std::unique_ptr<TileCache> cache);
    /// The kit jail whose documents folder holds media and inserted files.
    void setJailIdForTest(const std::string& jailId) { _jailId = jailId; }

    /// The clock of the broker's timers; set it before the thread starts.
    void setClockForTest(ClockForTest<Clock>::Function clock) { _clock.set(std::move(clock)); }
    /// The next document id the process hands out.
    static void setNextDocIdForTest(std::uint32_t next);
    /// Reached on the broker's thread once its wait for a kit has read the clock, before the
    /// first try: a test moves the clock past the wait only from then on.
    static SyncPoint& kitWaitStartedSyncPointForTest();
    /// Reached on the broker's thread as its end meets its views, before they are shut down: a
    /// test queues a message for a view at that moment.
    static SyncPoint& viewsShutDownSyncPointForTest();

    /// The broker's clock: the steady clock, or the test's.
    Clock::time_point now() const override { return _clock.now(); }

protected:
    /// See BrokerSaveUpload::recordOwnSave. Poll thread.
    void recordOwnSave() { _saveUpload.recordOwnSave(); }

    /// The longest wait of the pass that starts at `current`: the idle wait (a short one while
    /// winding down), cut to the next timer that is due; none after a pass that ended an
    /// activity. Poll thread.
    std::int64_t passTimeoutMicroS(Clock::time_point current) const;

    /// One pass's checks after the poll: the AI deadlines of every view, then the steps of the
    /// current activity. Poll thread.
    void checkActivities(Clock::time_point now);

    /// The document should go (no view left, close or unload requested, shutdown): stops when
    /// nothing is left to save or upload, else starts the save or the upload and returns (a
    /// later pass asks again), or waits (a save in flight, too soon after the last one, the
    /// modified flag still clearing); stops with an ERR line where the edits cannot be saved.
    /// Poll thread.
    void autoSaveAndStop(const std::string& reason);
    /// The views are closed with `reason` and removed, the kit is told to exit and its
    /// connection shut down, and the broker stops. Poll thread.
    void terminateChild(const std::string& reason);
    /// True (after the ERR line) when saves or uploads failed too often; the broker is then
    /// stopped with "storefailed" (once the kit answered a save it may be writing).
    bool stopIfStoreFailed();

private:
    // ---- What only the features see (BrokerContext) ------------------------------------------

    std::weak_ptr<const void> lifetime() const override;
    std::shared_ptr<SessionBroker> getSessionBroker() override;
    const std::string& getUserConfigId() const override { return _userConfigId; }
    bool isPollLoopEnded() const override { return _pollLoopEnded; }
    bool loadForView(const std::shared_ptr<ClientSession>& session) override;
    void checkOwnerThread(const Log::SourceLocationGetter& callerLocation) const override;

    // ---- What only the client sessions see (SessionBroker) -----------------------------------

    std::shared_ptr<DocumentBroker> getSharedBroker() override;
    std::size_t removeSession(const std::shared_ptr<ClientSession>& session) override;
    void finalRemoveSession(const std::shared_ptr<ClientSession>& session) override;
    void broadcastMessageToOthers(const std::string& message,
                                  const std::shared_ptr<ClientSession>& except) const override;
    const ViewPosition& getLastViewPosition() const override;
    bool forwardToChild(const std::shared_ptr<ClientSession>& session, const std::string& message,
                        bool binary) override;
    std::size_t broadcastMessage(const std::string& text) const override;
    void handleGetSlideRequest(const StringVector& tokens,
                               const std::shared_ptr<ClientSession>& session) override;
    void recordFirstTileSent() override;
    void invalidateTiles(const std::string& message, int viewId) override;
    void handleTileRequest(const StringVector& tokens, bool fromClient,
                           const std::shared_ptr<ClientSession>& session) override;
    void handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                   const std::shared_ptr<ClientSession>& session) override;
    void sendRequestedTiles(const std::shared_ptr<ClientSession>& session) override;
    std::uint32_t getRenderedTileCount() const override;
    bool manualSave(const std::shared_ptr<ClientSession>& session, bool dontTerminateEdit,
                    bool dontSaveIfUnmodified, const std::string& extendedData) override;
    void uploadToStorage(const std::shared_ptr<ClientSession>& session, bool force) override;
    void saveAndForceUploadToStorage(const std::shared_ptr<ClientSession>& session) override;
    std::string handleRenameFileCommand(std::string sessionId, std::string newName) override;
    bool isNextUploadAutosave() const override;
    void lockIfEditing(const std::shared_ptr<ClientSession>& session) override;
    bool attemptLock(ClientSession& session, std::string& error) override;
    void addEmbeddedMedia(const std::string& id, const std::string& description) override;
    std::string makeInsertFilePath() const override;
    bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const override;

    /// Obtains a kit for at most 25 s (50 ms between tries); false, with the broker stopped,
    /// when none came or the broker or the process stops meanwhile.
    bool obtainKit();
    /// The wind-down after the poll loop.
    void windDown();

    /// Prepares the document for the view of `session` (may be null): the first one creates
    /// the storage, points the kit at the file and makes the tile cache; every view gets its
    /// permissions, the file's name and time, and a later one checks the stored file for a
    /// change behind the document's back. False when the document cannot be loaded; storage
    /// failures throw, and a disk too full for the kit's documents folder throws
    /// StorageSpaceLowException.
    bool download(const std::shared_ptr<ClientSession>& session, const std::string& jailId,
                  const Poco::URI& uriPublic);
    /// Fetches the file from storage and records where the kit finds it; throws on failure.
    bool doDownloadDocument(const Authorization& auth, const std::string& templateSource,
                            const std::string& filename, std::chrono::milliseconds& duration);

    /// Document-wide kit messages, by the document stage of BrokerKitRoutes.hpp.
    bool handleDocumentMessage(const std::shared_ptr<Message>& message);

    const std::string _uriOrig;
    const Poco::URI _uriPublic;
    std::array<int, 4> _cursorPosition{0, 0, 0, 0};
    const std::string _docKey;
    /// The key as log lines show it: a token that a local path carried stays hidden.
    const std::string _docKeyForLog;
    const std::string _docId;
    std::string _uriJailed;
    std::string _uriJailedAnonym;
    /// The jail of the kit of the shell's tab `appDocId` (DesktopPaths::kitJailId).
    std::string _jailId;
    std::string _filename;
    /// Guards the close reason, which a stop from another thread may set.
    mutable Mutex _closeReasonMutex;
    std::string _closeReason GUARDED_BY(_closeReasonMutex);
    const std::string _configId;
    std::string _userConfigId;
    /// The kit is written on the poll thread and read from the server's threads too.
    mutable Mutex _childMutex;
    std::shared_ptr<ChildProcess> _childProcess GUARDED_BY(_childMutex);
    std::shared_ptr<DocumentBrokerPoll> _poll;
    std::unique_ptr<StorageBase> _storage;
    Clock::time_point _lastModifyActivityTime{};
    Clock::time_point _lastActivityTime{};
    /// When the document's activity was last reported outside the broker: nothing here reports
    /// it, so it stays at the epoch.
    Clock::time_point _lastNotifiedActivityTime{};
    std::string _lastEditingSessionId;
    const Clock::time_point _createTime;
    std::chrono::milliseconds _loadDuration{0};
    const unsigned _appDocId;
    std::atomic<bool> _detached{false};
    DocumentState _docState;
    std::atomic<bool> _isModified{false};
    std::atomic<bool> _stop{false};
    std::set<std::string> _seenStateCommands;
    /// The poll loop has ended: views leaving now start no save.
    bool _pollLoopEnded = false;
    /// When the unloading step held back last (a save too soon after the previous
    /// one, the wait for the modified flag to clear) is due, so that the poll wakes for it.
    Clock::time_point _windDownStepDue{};
    /// The last pass ended an activity on its own time: what follows it is due in the next
    /// pass, which does not wait.
    bool _activityEndedByPass = false;
    bool _isViewFileExtension = false;
    const bool _alwaysSaveOnExit;
    ClockForTest<Clock> _clock;
    /// The features, each made from the broker's context and the siblings it uses, in an order
    /// where a feature comes after the siblings it is given. Three needs point the other way
    /// and are set by the constructor once all are made (`setSiblings`): the storage lock reads
    /// the save's storage attributes, the sessions reach the kit messages and the save, and the
    /// kit messages reach the save.
    BrokerMedia _media{*this};
    BrokerTiles _tiles{*this};
    BrokerStorageLock _storageLock{*this, _docKey};
    BrokerSessions _sessions{*this, _storageLock};
    BrokerKitMessages _kitMessages{*this, _sessions};
    BrokerSaveUpload _saveUpload{*this, _sessions, _kitMessages, _storageLock};
};
