// The kit session: the kit-side half of one client view.
//
// For every browser view of a document the server asks the document's kit for one
// `ChildSession`. Every command of that view reaches it as a message (the server's
// "child-<id> <command>" frame without its prefix, through `Session::handleMessage`), and every
// engine event of its view leaves through it as "client-<id> <message>". It is owned by its
// `Document`'s session map and holds a plain back-reference to the Document, which the Document
// clears when it goes.
//
// The session keeps its life (the load, the unload), the gates of its commands, its view state
// and its sending; everything else is one of its features below. The command dispatcher
// (`_handleInput`), its inline commands and the life cycle live in ChildSession.cpp; the one
// table of command words with their handlers and gates in ChildSessionCommands.cpp; the load
// and the status in ChildSessionHandlers.cpp, the view's commands in ChildSessionView.cpp,
// dialog events in ChildSessionDialog.cpp, and the translation of engine callbacks into
// messages, with the replay of what an inactive view missed, in ChildSessionCallbacks.cpp.
//
// Threads: everything runs on the kit thread (the engine thread that polls the kit, which made
// the session), one message or callback at a time; the doors (messages, commands, engine
// callbacks, sending, disconnecting) check the owner first. `_isActive`, `_disconnected` and
// `_isCloseFrame` are atomic (Session). The session's one piece of cross-thread state, the
// proxied calls of its scripts, is its `SessionScripts`'.
//
// The classes it owns, one per feature with its own state, each made from the session as its
// `SessionContext`:
//  - `SessionScripts` (kit/SessionScripts.hpp): "executescript", "proxyreturn", the script
//    ticket and the proxied calls that wait for the browser;
//  - `FileInsertion` (kit/FileInsertion.hpp): the jail's documents and staging folders, staged
//    files, "insertfile", "videoposter", "insertfilelist", "filepickerresult" and
//    "contentcontrolevent";
//  - `SlideOperations` (kit/SlideOperations.hpp): slide import, slide links, slide export and
//    the presentation's info, sections and content hashes;
//  - `Thumbnails` (kit/Thumbnails.hpp): "getthumbnail" and the thumbnail files of a save as,
//    with the sizes the load asked for;
//  - `SlideRenderer` (kit/SlideRenderer.hpp): "getslide", the layers of a slide encoded on the
//    slide compression pool, with the watermark block of the last layer size;
//  - `WindowRenderer` (kit/WindowRenderer.hpp): "paintwindow", "resizewindow", "windowcommand",
//    "rendershapeselection" and "rendersearchresult", with the hashes of the window images sent;
//  - `SessionClipboard` (kit/SessionClipboard.hpp): "gettextselection", "getclipboard",
//    "setclipboard", "clipboardhascontents" and "paste", with the copy in flight whose clipboard
//    change the client is to hear of;
//  - `SaveAndExport` (kit/SaveAndExport.hpp): "kemo", "save", "saveas", "exportas" and
//    "asksignaturestatus", with the targets of the exports in flight;
//  - `SessionInput` (kit/SessionInput.hpp): keys, text, the pointer, gestures, the text cursor,
//    the text and graphic selections and the object commands, with no state of its own;
//  - `DocumentExtraction` (kit/DocumentExtraction.hpp): "extractlinktargets",
//    "extractdocumentstructure" and "transformdocumentstructure", with no state of its own;
//  - `CommandValues` (kit/CommandValues.hpp): "commandvalues", with the vector rendering it
//    switches on (the parts whose primitives the view gets) and the primitives' deltas;
//  - `StateRecorder` (kit/StateRecorder.hpp): the callbacks kept while the user is inactive.
#pragma once

#include "common/ProcUtil.hpp"
#include "common/Session.hpp"
#include "common/StringVector.hpp"
#include "common/TraceEvent.hpp"
#include "common/Util.hpp"
#include "kit/CommandValues.hpp"
#include "kit/DocumentExtraction.hpp"
#include "kit/DocumentStatus.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/KitCallbackTypes.hpp"
#include "kit/SaveAndExport.hpp"
#include "kit/SessionClipboard.hpp"
#include "kit/SessionCommandRow.hpp"
#include "kit/SessionContext.hpp"
#include "kit/SessionInput.hpp"
#include "kit/SessionScripts.hpp"
#include "kit/SlideOperations.hpp"
#include "kit/SlideRenderer.hpp"
#include "kit/StateRecorder.hpp"
#include "kit/Thumbnails.hpp"
#include "kit/TilePrioritizer.hpp"
#include "kit/WindowRenderer.hpp"

#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DocumentServices;
class TileDesc;
class Watermark;

class ChildSession final : public Session, public SessionContext
{
public:
    /// Callbacks kept while the user is inactive, replayed on "useractive".
    using StateRecorder = ::StateRecorder;

    ChildSession(const std::shared_ptr<ProtocolHandlerInterface>& protocolHandler,
                 const std::string& id, const std::string& jailId, const std::string& jailRoot,
                 DocumentServices& docManager);
    ~ChildSession() override;

    ChildSession(const ChildSession&) = delete;
    ChildSession& operator=(const ChildSession&) = delete;

    // ---- Session ----

    void dumpState(std::ostream& os) override;

    /// "client-<id> " + the bytes, through the Document; false without a Document.
    bool sendBinaryFrame(const char* buffer, int length) override;
    bool sendTextFrame(const char* buffer, int length) override;
    using Session::sendBinaryFrame;
    using Session::sendTextFrame;

    /// Unloads the session's view once: the Document's `onUnload`, then "unloaded: viewid=<v>
    /// views=<n>". Nothing for a view that was never made, or without a Document.
    void disconnect() override;

    /// The dispatcher with its result: true when the command was handled (or needs nothing),
    /// false after an error reply or a failed handler. `_handleInput` calls it.
    bool handleCommand(const char* buffer, int length);

    // ---- the session's features ----

    SessionScripts& scripts() { return _scripts; }
    FileInsertion& insertion() { return _insertion; }
    SlideOperations& slides() { return _slides; }
    Thumbnails& thumbnails() { return _thumbnails; }
    SlideRenderer& slideRenderer() { return _slideRenderer; }
    WindowRenderer& windowRenderer() { return _windowRenderer; }
    SessionClipboard& clipboard() { return _clipboard; }
    SaveAndExport& saving() { return _saving; }
    SessionInput& input() { return _input; }
    DocumentExtraction& extraction() { return _extraction; }
    CommandValues& commandValues() { return _commandValues; }
    const Thumbnails& thumbnails() const { return _thumbnails; }

    // ---- engine callbacks ----

    /// Turns one engine callback for this view into the message the client gets (or records it
    /// while the user is inactive; a full recorded sequence is sent at once, in order). Throws
    /// for a payload that does not parse where the type needs JSON or numbers; the caller
    /// contains that.
    void ovKitCallback(int type, const std::string& payload);

    // ---- used by the Document ----

    DocumentServices* getDocManager() const override { return _docManager; }
    /// The Document is going away.
    void resetDocManager() { _docManager = nullptr; }

    int getViewId() const override { return _viewId; }
    Session& getClient() override { return *this; }
    void setViewId(int viewId) { _viewId = viewId; }
    const std::string& getPartId() const { return _partId; }
    const std::string& getDocType() const { return _docType; }
    void setDocType(std::string docType) { _docType = std::move(docType); }
    bool isDocLoaded() const override { return _isDocLoaded; }
    bool isDocPasswordToModifyEntered() const { return _isDocPasswordToModifyEntered; }
    void setDocPasswordToModifyEntered(bool entered) { _isDocPasswordToModifyEntered = entered; }
    bool isRemoteLink() const { return _isRemoteLink; }
    const std::string& getViewRenderedState() const { return _viewRenderedState; }
    void setViewRenderedState(std::string state) { _viewRenderedState = std::move(state); }
    int getCanonicalViewId() const { return _canonicalViewId; }
    void setCanonicalViewId(int id) { _canonicalViewId = id; }
    const std::shared_ptr<Watermark>& getWatermark() const override { return _watermark; }
    void setWatermark(std::shared_ptr<Watermark> watermark) { _watermark = std::move(watermark); }
    int getInputSequence() const { return _inputSequence; }
    const Util::Rectangle& getCursor() const { return _cursor; }
    const Util::Rectangle& getClientVisibleArea() const { return _clientVisibleArea; }
    const StateRecorder& getStateRecorder() const { return _stateRecorder; }
    const std::string& getJailId() const { return _jailId; }
    bool isDumpingTiles() const { return _isDumpingTiles; }

    /// The tile's priority for this view (0 preview .. 5 at the cursor).
    TilePrioritizer::Priority getTilePriority(const TileDesc& tile) const;

    /// "<watermark text>|<view rendered state>": views with equal texts render alike.
    std::string getViewPropertiesText() const;

    /// "view: <id>, session <id>, ro|rw, user: '<name>', loaded|loading, type: <t>, lang: <l>".
    std::string getViewSummary() const;

    /// Appends now to the edit times, drops those older than 15 s and tells the Document.
    void recordEditTime();
    /// Drops edit times older than 15 s and returns how many remain.
    int getRecentEditCount();

    /// Raises the input sequence to a trailing "sequence=<n>" token's value when larger.
    void updateInputSequence(const StringVector& tokens);
    /// " inputSequence=<n>" when the input sequence is positive, else empty.
    std::string getInputSequenceSuffix() const override;
    /// The JSON payload with "inputSequence":<n> added when the input sequence is positive.
    std::string addInputSequence(const std::string& json) const;

    /// Stores the JSON payload's "rectangle" ("x, y, width, height") as the cursor when it is
    /// not empty (a right beside the left and a bottom below the top).
    void parseShapeRectangle(const std::string& payload);
    /// The same for a payload that is the rectangle ("EMPTY" changes nothing).
    void setGraphicSelectionArea(const std::string& payload);
    /// The same two readers under their other names.
    void updateCursorFromJson(const std::string& payload) { parseShapeRectangle(payload); }
    void updateCursorFromText(const std::string& payload) { setGraphicSelectionArea(payload); }

    /// Sends "progress: { "id":"<id>"[, <extra>][, "forceid": "<forcedId>"] }" for a phase of
    /// a long operation; `extra` goes in as it is (the caller escapes it).
    bool sendProgress(const std::string& phase, const std::string& extra,
                      const std::string& forcedId) override;

    /// Test seams.
    void setActiveForTest(bool active) { _isActive = active; }
    void setCloseFrameForTest(bool closing) { _isCloseFrame = closing; }
    void setReadOnlyForTest(bool readonly) { _isReadOnly = readonly; }
    void setDocLoadedForTest(bool loaded) { _isDocLoaded = loaded; }
    void setLastActivityTimeForTest(std::chrono::steady_clock::time_point time)
    {
        _lastActivityTime = time;
    }
    void setClientVisibleAreaForTest(const Util::Rectangle& area) { _clientVisibleArea = area; }
    void setCursorForTest(const Util::Rectangle& cursor) { _cursor = cursor; }
    void setPartIdForTest(std::string partId) { _partId = std::move(partId); }
    StateRecorder& stateRecorderForTest() { return _stateRecorder; }

    // ---- the command table (ChildSessionCommands.cpp) and its gates ----

    using CommandHandler = SessionCommandHandler;
    using CommandResult = SessionCommandResult;
    using CommandRow = SessionCommandRow;

    /// Every command word, once.
    static const std::vector<CommandRow>& commandTable();
    /// The row of `word`; null for a word the kit does not know.
    static const CommandRow* findCommand(std::string_view word);

    /// For a read-only session and a word whose row refuses such sessions: sends the row's
    /// refusal and answers true. False (and nothing sent) otherwise.
    bool refuseIfReadOnly(std::string_view word) override;

    // ---- the load and the document status (ChildSessionHandlers.cpp) ----

    /// Sends "partstatus:<part status>" (the current page was resized).
    bool getPartStatus();

    /// Fills the Session load fields from the "load" tokens (from token 1 on); the part the
    /// client asked for goes into `part`. Throws for a "watermarkOpacity" that is not a number
    /// and for a percent-encoding that does not decode.
    void parseLoadCommand(const StringVector& tokens, std::string& part);

    /// Where a template's new document is saved after the load: the jailed file path, put
    /// under the jail root (as a "file://" URL) unless it is there already.
    static std::string templateSaveUrl(const std::string& jailRoot,
                                       const std::string& jailedFilePath);

protected:
    void _handleInput(const char* buffer, int length) override;

private:
    // The handlers of the command table, each documented at its definition: the load, the
    // status and the child id (ChildSessionHandlers.cpp); the view's commands
    // (ChildSessionView.cpp), each of which answers a malformed command with its error reply and
    // false before any engine call, and otherwise selects the view and calls the engine; dialog
    // events (ChildSessionDialog.cpp); and the inline commands (ChildSession.cpp).
    bool loadDocument(const StringVector& tokens);
    bool getStatus();
    bool sendChildId();
    bool setClientPart(const StringVector& tokens);
    bool selectClientPart(const StringVector& tokens);
    bool moveSelectedClientParts(const StringVector& tokens);
    bool setPage(const StringVector& tokens);
    bool clientZoom(const StringVector& tokens);
    bool clientVisibleArea(const StringVector& tokens);
    bool outlineState(const StringVector& tokens);
    bool reportMousePointer(const StringVector& tokens);
    bool setAccessibilityState(const StringVector& tokens);
    bool firstTileSent(const StringVector& tokens);
    bool getA11yFocusedParagraph(const StringVector& tokens);
    bool getA11yCaretPosition(const StringVector& tokens);
    bool setA11yCaretInCell(const StringVector& tokens);
    bool completeFunction(const StringVector& tokens);
    bool formFieldEvent(const char* buffer, int length, const StringVector& tokens);
    bool editWithPassword(const StringVector& tokens);
    bool dialogEvent(const StringVector& tokens);
    bool handleLoad(const char* buffer, int length, const StringVector& tokens);
    bool handleNothing(const char* buffer, int length, const StringVector& tokens);
    bool handleAddConfig(const char* buffer, int length, const StringVector& tokens);
    bool handleUserPersistence(const char* buffer, int length, const StringVector& tokens);
    bool handleDownloadAs(const char* buffer, int length, const StringVector& tokens);
    bool handleUserActive(const char* buffer, int length, const StringVector& tokens);
    bool handleUserInactive(const char* buffer, int length, const StringVector& tokens);
    bool handleViewParked(const char* buffer, int length, const StringVector& tokens);
    bool handleTraceEventRecording(const char* buffer, int length, const StringVector& tokens);
    bool handleKvbLogOverride(const char* buffer, int length, const StringVector& tokens);
    bool handleAllowLinkUpdate(const char* buffer, int length, const StringVector& tokens);
    bool handleSetViewReadOnly(const char* buffer, int length, const StringVector& tokens);
    bool handleToggleTileDumping(const char* buffer, int length, const StringVector& tokens);

    // The shapes of the table's entries (ChildSessionCommands.cpp): a handler of the session
    // that takes only the tokens, or nothing; a handler of one of its features (`Feature`, the
    // member that holds it) in any shape, or with the tokens and one bound argument.
    template <bool (ChildSession::*Handler)(const StringVector&)>
    bool withTokens(const char* buffer, int length, const StringVector& tokens);
    template <bool (ChildSession::*Handler)()>
    bool withNothing(const char* buffer, int length, const StringVector& tokens);
    template <auto Feature, auto Handler, auto... Bound>
    bool withFeature(const char* buffer, int length, const StringVector& tokens);

    // The steps of the load (ChildSessionHandlers.cpp).
    static LoadTimings& loadTimings();
    bool completeLoad(const std::string& part, bool isFirst);
    void unloadFailedView();
    void applySignatureConfig(const std::string& value);
    bool sendStatus(DocumentStatus::StatusForm form, std::string_view prefix,
                    std::string_view emptyError);

    // Callbacks for a session that takes them now, and the replay of what an inactive view
    // missed (ChildSessionCallbacks.cpp).
    void processCallback(int type, const std::string& payload);
    void replayMissedState(std::chrono::steady_clock::time_point lastActivity);
    void replayCallback(int type, const std::string& payload, bool recorded = false);
    void sendRecordedSequence();

    const std::string _jailId;
    const std::string _jailRoot;
    DocumentServices* _docManager;
    std::shared_ptr<Watermark> _watermark;
    std::deque<std::chrono::steady_clock::time_point> _editTimes;
    int _viewId = -1;
    std::string _partId;
    Util::Rectangle _cursor{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    bool _isDocLoaded = false;
    bool _isDocPasswordToModifyEntered = false;
    bool _isRestrictedUser = false;
    bool _isRemoteLink = false;
    int _inputSequence = 0;
    std::string _docType;
    StateRecorder _stateRecorder;
    std::string _viewRenderedState;
    int _canonicalViewId = -1;
    bool _isDumpingTiles = false;
    Util::Rectangle _clientVisibleArea;
    ProcUtil::ThreadOwner _owner;
    SessionScripts _scripts;
    FileInsertion _insertion;
    SlideOperations _slides;
    Thumbnails _thumbnails;
    SlideRenderer _slideRenderer;
    WindowRenderer _windowRenderer;
    SessionClipboard _clipboard;
    SaveAndExport _saving;
    SessionInput _input;
    DocumentExtraction _extraction;
    CommandValues _commandValues;
};
