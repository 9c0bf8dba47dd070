// The kit document: the kit-side owner of everything that belongs to one open document.
//
// A `Document` holds the engine handles (the process-wide kit, and once loaded the engine
// document), one `ChildSession` per client view, the document's intake queue (`KitQueue`) and
// tile-delta generator, the password state, the per-view bookkeeping of tile rendering and
// editor tracking, and the connection back to the server. Everything the kit says to the server
// leaves through `sendFrame`. It is made by the kit's connection handler on the first "session"
// message, always with shared ownership.
//
// Where the operations live: structure, sessions and sending in Document.cpp; the engine
// callbacks, passwords, memory trims, the load start and the drain of messages and callbacks in
// KitCallbacks.cpp; loading in DocumentLoad.cpp; the views in DocumentViews.cpp; tile requests in
// DocumentTiles.cpp, over the tile renderer. Its sessions reach it only through `DocumentServices`,
// which it implements.
//
// The classes it owns, each holding one part of its state:
//  - `KitQueue` (kit/KitQueue.hpp): the messages and engine callbacks waiting for the kit thread;
//  - `DeltaGenerator` (kit/Delta.hpp): the last tile of each position, for tile deltas;
//  - `CanonicalViewIds` (kit/CanonicalViewIds.hpp): the canonical view ids and their redirects;
//  - `DocumentPassword` (kit/DocumentPassword.hpp): the passwords to open and to modify it;
//  - `EditorTracking` (kit/EditorTracking.hpp): which view is the editor, and each view's edits;
//  - `FilePicks` (kit/FilePicks.hpp): the engine's open file picks, by view;
//  - `WaitingSlideExports` (kit/WaitingSlideExports.hpp): its sessions' slide exports, in order;
//  - `MemoryTrim` (kit/MemoryTrim.hpp): when the engine's memory was last trimmed;
//  - `PrivateFolders` (kit/PrivateFolders.hpp): the kit's private folders, gone with it;
//  - `CallbackDescriptor` (below): the data the engine gets with each view's callback;
//  - `ChildSession` (kit/ChildSession.hpp): one per client view.
//
// Threads: the kit thread only (the engine thread that runs the kit poll), which made it. Engine
// callbacks that arrive on other threads are moved to it (`KitSocketPoll::pushToMainThread`)
// before they touch the Document, so its members take no lock of their own; the delta generator
// has its own mutex. Every owner-only operation checks the owner first. Safe from any thread:
// the engine's entries `GlobalCallback` and `ViewCallback`, `isLiveCallbackData`,
// `makeRenderParams`, `isStopped` (`_stop` is atomic), the getters of what is fixed at
// construction (kit, keys, ids, URL) and `flush_kit_config`.
#pragma once

#include "common/ClockForTest.hpp"
#include "kit/CanonicalViewIds.hpp"
#include "kit/ChildSession.hpp"
#include "kit/DocumentPassword.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/EditorTracking.hpp"
#include "kit/FilePicks.hpp"
#include "kit/KitQueue.hpp"
#include "kit/MemoryTrim.hpp"
#include "kit/PrivateFolders.hpp"
#include "kit/TilePrioritizer.hpp"
#include "kit/WaitingSlideExports.hpp"
#include "net/WebSocketHandler.hpp"
#include "platform/engine/TVKit.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DeltaGenerator;
class SlideOperations;
class TileCombined;

/// Asks the process-wide engine kit to write out its configuration (server shutdown). Nothing
/// when the kit was never made. Any thread.
// NOLINTNEXTLINE(readability-identifier-naming)
void flush_kit_config();

/// Replaces the non-empty values of `keys` in the JSON object `text` by a single blank and writes
/// the object back compactly. A text that is not a JSON object is left as it is (DBG line).
void replaceKeysWithPlaceholder(std::string& text, const std::vector<std::string>& keys);

/// "Dark" when the session's darkTheme load option is exactly "true", else "Light".
std::string getThemeText(const ChildSession& session);
/// The same for its darkBackground load option.
std::string getBackgroundThemeText(const ChildSession& session);

class Document final : public TilePrioritizer,
                       public DocumentServices,
                       public std::enable_shared_from_this<Document>
{
public:
    /// The engine's view of the document's modified state (only these two values are used).
    enum class ModifiedState : std::uint8_t
    {
        Modified = 0,
        UnModified = 2
    };

    /// The data handed to the engine with a view's callback. It counts as live callback data
    /// (`isLiveCallbackData`) from construction to destruction.
    struct CallbackDescriptor
    {
        CallbackDescriptor(Document* doc, int viewId);
        ~CallbackDescriptor();
        CallbackDescriptor(const CallbackDescriptor&) = delete;
        CallbackDescriptor& operator=(const CallbackDescriptor&) = delete;

        Document* const _doc;
        const int _viewId;
    };

    Document(const std::shared_ptr<TVKit>& ovKit, const std::string& jailId,
             const std::string& docKey, const std::string& docId, const std::string& url,
             const std::shared_ptr<WebSocketHandler>& websocketHandler, unsigned mobileAppDocId);
    ~Document() override;

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // ---- sessions and sending (Document.cpp) ----

    /// Makes the kit session of a client view; true also when it exists already.
    bool createSession(const std::string& sessionId);

    /// Hands one message to the connection handler; false without one.
    bool postMessage(std::string_view message, WSOpCode code) const;
    /// `postMessage` with a Poco exception logged and turned into false.
    bool sendFrame(std::string_view message, WSOpCode code = WSOpCode::Text) const override;
    bool sendFrame(const char* buffer, int length, WSOpCode code = WSOpCode::Text) const
    {
        return sendFrame(
            std::string_view(buffer, length > 0 ? static_cast<std::size_t>(length) : 0), code);
    }
    /// "client-all <message>" as text.
    bool sendToAllClients(const std::string& message) override;
    /// Whether the kit takes in input now.
    bool processInputEnabled() const;

    // ---- engine callbacks, passwords and trims (KitCallbacks.cpp) ----

    // NOLINTBEGIN(readability-identifier-naming)
    static void GlobalCallback(int type, const char* payload, void* data);
    static void ViewCallback(int type, const char* payload, void* data);
    // NOLINTEND(readability-identifier-naming)

    /// Answers the engine's request for a password (type 20 to open, 21 to modify).
    void setDocumentPassword(int type);
    void setDocPasswordToModify(const std::string& password) override;
    /// Trims the engine's memory at once when no session is active.
    void trimIfInactive() override;
    /// Trims the engine's memory when the users have been idle long enough.
    void trimAfterInactivity();
    /// Recomputes a session's canonical view id from its view-properties text.
    void invalidateCanonicalId(const std::string& sessionId);
    /// Loads the document for a session, or joins it; false on failure.
    bool onLoad(const std::string& sessionId, const std::string& uri) override;

    // ---- message intake and callback drain (KitCallbacks.cpp) ----

    /// One pass: callbacks, waiting slide exports, messages, urgent tiles, legacy-script check.
    /// Catches every exception itself.
    void drainQueue();
    /// Routes "child-<id> <message>" to its session; "disconnect" ends the session.
    bool forwardToChild(std::string_view prefix, const std::vector<char>& payload);
    void drainCallbacks();
    void deliverVectorDelta(const std::string& payload);
    /// Always false: modified-status notifications are passed on.
    bool trackDocModifiedState(const std::string& stateChange) override;
    int getEngineViewsCount() const override;

    // ---- TilePrioritizer ----

    Priority getTilePriority(const TileDesc& tile) override;
    std::vector<ViewIdInactivity> getViewIdsByActivity() override;
    CanonicalViewId resolveCanonicalViewId(CanonicalViewId viewId) override;

    // ---- loading (DocumentLoad.cpp) ----

    /// Binds a session to the engine document (first load, or a new view); empty on failure,
    /// after the session got its error message.
    std::shared_ptr<TVKitDocument> load(const std::shared_ptr<ChildSession>& session);
    /// The render parameters of a view: the user private info's JSON object (or an empty one)
    /// with the view's settings added as {"type", "value"} members, as compact JSON.
    static std::string makeRenderParams(const std::string& userName, const std::string& spellOnline,
                                        const std::string& formattingMarks,
                                        const std::string& theme, const std::string& background,
                                        const std::string& focusRingColor,
                                        const std::string& userPrivateInfo);

    // ---- views (DocumentViews.cpp) ----

    /// The engine document; throws std::runtime_error when it is not loaded.
    std::shared_ptr<TVKitDocument> getOVKitDocument() const override;
    void onUnload(const ChildSession& session) override;
    bool destroyKeptView();
    void cancelFilePicks(int viewId);
    void completeFilePick(unsigned pickId, int viewId, const std::string& path) override;
    /// Records an open file pick of `viewId`; the completion runs exactly once.
    unsigned addFilePick(TVKitFilePickerCompletion completion, void* data, int viewId);
    /// Sends every session the "viewinfo:" list of every engine view.
    void notifyViewInfo() override;
    /// The colour of each author of tracked changes, by name (the engine's list).
    std::map<std::string, int> getViewColors();
    void notifyViewPart(int viewId, const std::string& part) override;
    void setViewParked(int viewId, bool parked) override;
    void sendCanonicalIdChange(ChildSession& session);
    CanonicalViewId getCanonicalId(const std::string& viewProperties);
    void updateEditorView(int viewId, int recentEditCount) override;
    void addWaitingSlideExport(const std::weak_ptr<SlideOperations>& slides,
                               const std::string& path) override;
    void processWaitingSlideExports();
    void runWaitingSlideExports() { processWaitingSlideExports(); }
    /// While held, an export added waits for the next run of the waiting exports.
    void holdSlideExportsForTest(bool hold) { _waitingSlideExports.holdForTest(hold); }
    /// A command result (`message`, its JSON text) on its way to a session. For a successful
    /// ".kemo:Save", copies the saved document file to its path + FileUtil::UploadingSuffix,
    /// replacing an older copy, so that the copy exists when the server reads the reply. The
    /// result to send: `message` itself, or, when the copy failed (ERR logged), the result
    /// with "success" false, for the server must not upload an older file as saved.
    std::string handleSaveMessage(const std::string& message) override;
    /// The local path of the document file the engine loaded (`jailedUrl`); empty when it is no
    /// file of this machine.
    std::string documentPath() const;
    /// Renders one tile request and sends the reply.
    void renderTiles(TileCombined& tileCombined);

    // ---- state for the sessions and for tests ----

    const std::shared_ptr<TVKit>& getOVKit() const override { return _ovKit; }
    const std::string& getDocKey() const { return _docKey; }
    const std::string& getDocId() const { return _docId; }
    const std::string& getUrl() const { return _url; }
    const std::string& getJailId() const { return _jailId; }
    const std::string& getObfuscatedFileId() const { return _obfuscatedFileId; }
    bool hasOVKitDocument() const override { return static_cast<bool>(_ovKitDocument); }
    KitQueue& getQueue()
    {
        _owner.check();
        return *_queue;
    }
    DeltaGenerator& getDeltaGenerator() { return *_deltaGen; }
    const std::shared_ptr<WebSocketHandler>& getWebSocketHandler() const
    {
        _owner.check();
        return _websocketHandler;
    }
    const std::map<std::string, std::shared_ptr<ChildSession>>& getSessions() const
    {
        _owner.check();
        return _sessions;
    }
    std::shared_ptr<ChildSession> findSession(const std::string& sessionId) const;
    bool hasPasswordToModify() const override { return _password.hasToModify(); }
    /// The document asked for a password when it was loaded ...
    bool isDocPasswordProtected() const override { return _password.isProtected(); }
    /// ... and one was given: this one, to open it or (`isDocPasswordToModify`) to modify it.
    bool haveDocPassword() const override { return _password.have(); }
    const std::string& getDocPassword() const override { return _password.password(); }
    bool isDocPasswordToModify() const override { return _password.type() == 1; }
    int getDuringLoad() const { return _duringLoad; }
    bool isStopped() const { return _stop.load(); }
    ModifiedState getModifiedState() const { return _modified; }
    bool hasLegacyScriptNotice() const { return _legacyScriptNotice; }
    int getEditorId() const override { return _editorTracking.editorId(); }
    int getKeptViewId() const { return _keptViewId; }
    unsigned getMobileAppDocId() const { return _mobileAppDocId; }
    const std::map<int, UserInfo>& getSessionUserInfo() const override { return _sessionUserInfo; }
    const std::map<CanonicalViewId, CanonicalViewId>& getCanonicalIdRedirects() const
    {
        return _canonicalIds.redirects();
    }

    using PasswordStateForTest = DocumentPassword::StateForTest;
    PasswordStateForTest getPasswordStateForTest() const { return _password.stateForTest(); }
    void setLoadPasswordForTest(const std::string& password)
    {
        _password.setLoadPasswordForTest(password);
    }
    void setLastMemTrimTimeForTest(std::chrono::steady_clock::time_point time)
    {
        _memoryTrim.setLastForTest(time);
    }
    std::chrono::steady_clock::time_point getLastMemTrimTimeForTest() const
    {
        return _memoryTrim.lastForTest();
    }
    void setEditorIdForTest(int editorId) { _editorTracking.setEditorIdForTest(editorId); }
    void setOVKitDocumentForTest(std::shared_ptr<TVKitDocument> doc)
    {
        _ovKitDocument = std::move(doc);
    }
    void setJailedUrlForTest(std::string url) { _jailedUrl = std::move(url); }
    /// The clock of editor tracking; an empty function restores the steady clock.
    void setClockForTest(ClockForTest<std::chrono::steady_clock>::Function clock)
    {
        _editorTracking.setClockForTest(std::move(clock));
    }

    /// The data handed to the engine with the callback of `viewId`; null when it has none.
    const void* callbackDataForTest(int viewId) const
    {
        const auto it = _viewIdToCallbackDescr.find(viewId);
        return it != _viewIdToCallbackDescr.end() ? it->second.get() : nullptr;
    }

    /// Whether `data` is a live Document or callback descriptor now (CallbackLiveness): a
    /// callback queued for the kit thread may outlive what it points to. Any thread.
    static bool isLiveCallbackData(const void* data);

private:
    /// The session whose engine view is `viewId`, null when none.
    std::shared_ptr<ChildSession> findSessionByViewId(int viewId) const;
    /// Reached from the engine's entries once they run on the kit thread.
    void globalCallback(int type, const std::string& payload);
    void viewCallback(int viewId, int type, const std::string& payload);
    void drainMessages();
    void drainTiles();
    void checkLegacyScriptUse();
    /// Runs one callback for the sessions it is addressed to.
    void deliverCallback(const KitQueue::Callback& callback);
    /// Registers or forgets a pointer handed to the engine as callback data.
    static void registerCallbackData(const void* data);
    static void unregisterCallbackData(const void* data);

    ProcUtil::ThreadOwner _owner;
    std::shared_ptr<TVKit> _ovKit;
    const std::string _jailId;
    const std::string _docKey;
    const std::string _docId;
    const std::string _url;
    std::string _obfuscatedFileId;
    std::string _jailedUrl;

    /// Before the engine document that reads them, so removed after it.
    PrivateFolders _privateFolders;
    std::shared_ptr<TVKitDocument> _ovKitDocument;
    std::unique_ptr<KitQueue> _queue;
    std::shared_ptr<WebSocketHandler> _websocketHandler;
    ModifiedState _modified = ModifiedState::UnModified;
    DocumentPassword _password;
    int _keptViewId = -1;
    FilePicks _filePicks;
    std::atomic<bool> _stop{false};
    std::unique_ptr<DeltaGenerator> _deltaGen;
    EditorTracking _editorTracking;
    std::map<int, std::unique_ptr<CallbackDescriptor>> _viewIdToCallbackDescr;
    std::map<std::string, std::shared_ptr<ChildSession>> _sessions;
    CanonicalViewIds _canonicalIds;
    bool _legacyScriptNotice = false;
    MemoryTrim _memoryTrim;
    std::map<int, UserInfo> _sessionUserInfo;
    const unsigned _mobileAppDocId;
    int _duringLoad = 0;
    bool _slideContentHashesStale = false;
    WaitingSlideExports _waitingSlideExports;
};
