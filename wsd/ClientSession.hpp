// The server side of one browser view of a document: its identity, its state in the document's
// life, its credential, the view state that the page reports, the tiles it asked for and holds,
// the keys and public URLs it hands its page, and its AI assistant.
//
// A session is made by its document broker (`BrokerSessions::createNewClientSession`) and is
// always held by std::shared_ptr: the broker's session map and the connection's protocol handler
// hold it (`registerSession`). It keeps its broker weakly; `getDocumentBroker` is null once the
// broker is gone. The session's sources reach the broker through what a session asks of it,
// `getBroker` (wsd/SessionBroker.hpp). Every session counts itself in the server's `numConnections`
// (wsd/ServerServices.hpp) while it exists.
//
// States: DETACHED when made, LOADING once its broker has added it, LIVE once its document is
// loaded for it, WAIT_DISCONNECT while the kit is asked to drop its view (`disconnectFromKit`).
// WAIT_DISCONNECT is final: no later request leaves it.
//
// Every message to the page enters the session's outgoing queue (`enqueueSendMessage`, which
// `sendTextFrame` and `sendBinaryFrame` use); the connection's handler asks for write readiness
// while the queue holds messages and drains it when the socket is writable
// (`writeQueuedMessages`). Kit messages for the view arrive through `handleKitToClientMessage`,
// whose route table is in ClientSessionKitMessages.cpp (its rows in ClientSessionKitRoutes.hpp): it
// keeps the session's and the broker's picture of the document up to date, answers conversion
// requests, rewrites save results, media and copied HTML, and queues the rest for the page. The
// restore of a remembered view is in ClientSessionSettings.cpp. Messages from the page enter
// through `_handleInput`, the client protocol's dispatcher (ClientSessionHandlers.cpp): it
// answers the page, keeps the view state the page reports, or forwards the message to the kit
// through `forwardToChild`.
//
// Threads: made on its broker's poll thread and used there only, like the broker's other state.
// Safe from any thread: the session table (`registerSession`, `find`, the destructor's removal),
// the clipboard keys (`ClientKeys`'), `addCallback`.
//
// The classes it owns, one per feature with its own state, each made from the session as its
// `ClientSessionContext` (wsd/ClientSessionContext.hpp):
//  - `ClientTiles` (wsd/ClientTiles.hpp): the requested tiles and the tiles on the fly, the wire
//    ids the page holds (`ClientWireIds`), `shouldSendTileNow`, `sendTileNow` and the tiles an
//    invalidation asks for;
//  - `ClientConversions` (wsd/ClientConversions.hpp): the convert-to, save-as and thumbnail
//    request a view serves instead of a page, answered on its socket, and `abortConversion`;
//  - `ClientKeys` (wsd/ClientKeys.hpp): the clipboard keys, the media key and the view's public
//    URLs;
//  - `ClientViewSettings` (wsd/ClientViewSettings.hpp): the browser's and the user's view
//    settings and the page's "updateviewsettings", with the AI providers and the signing
//    certificate they give the session.
#pragma once

#include "common/Authorization.hpp"
#include "common/Session.hpp"
#include "common/TileDesc.hpp"
#include "wsd/ClientConversions.hpp"
#include "wsd/ClientKeys.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/ClientTiles.hpp"
#include "wsd/ClientViewSettings.hpp"
#include "wsd/ClientViewState.hpp"
#include "wsd/Rectangle.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/SenderQueue.hpp"
#include "wsd/ServerURL.hpp"
#include "wsd/Storage.hpp"
#include "wsd/TileCache.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AIChatSession;
class DocumentBroker;
class Message;
class SessionBroker;
class StreamSocket;
class StringVector;
namespace kitroute
{
struct KitMessage;
}

/// Every first word that a client session routes, sorted; for the tests that give each one a
/// decision (the editor frame's filter). Any thread.
std::vector<std::string_view> clientSessionCommandWords();

/// WRN "Invalid syntax for '<first word>' message: [<first line>]", with the client's text
/// redacted and escaped; nothing is sent. Any thread.
void logSyntaxErrorDetails(const StringVector& tokens, const std::string& firstLine);

/// Reads "x, y, width, height" (the kit's selection rectangles) into `target` as {x, y,
/// x + width, y + height}: four comma-separated signed 32-bit integers (blanks before each,
/// text after a number and further fields allowed). False, with `target` unchanged, otherwise.
bool parseSelectionRectangle(std::string_view text, Rectangle& target);

/// Writes " <key>=<value>" with the value percent-encoded.
void appendEncodedToken(std::ostream& os, const std::string& key, const std::string& value);

/// "video/ogg" for a URL whose path ends in ".ogg", "video/webm" for ".webm", else "video/mp4"
/// (the extension compared in lower case).
std::string mediaMimeTypeFromUrl(const std::string& url);

class ClientSession final : public Session, public TileSubscriber, public ClientSessionContext
{
public:
    enum class SessionState : std::uint8_t
    {
        DETACHED = 0,
        LOADING = 1,
        LIVE = 2,
        WAIT_DISCONNECT = 3
    };

    /// "SessionState::DETACHED", "SessionState::LOADING", ...
    static const char* name(SessionState state);

    /// The host under which the desktop shell serves the page's media requests
    /// (`ClientKeys`').
    static constexpr const char* MediaEndpointHost = ClientKeys::MediaEndpointHost;

    /// What the view shows, as the page last reported it.
    using ViewState = ClientViewState;

    /// A tile sent to the page and not yet acknowledged: its wire id and when it went.
    using TileInFlight = ClientTiles::TileInFlight;

    /// A view "ToClient-<id>" on the connection of `ws` (may be null) for the document of
    /// `docBroker`, whose public URI gives the session's credential. State DETACHED, fresh
    /// clipboard and media keys; counts itself in the server's `numConnections`.
    ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws, const std::string& id,
                  const std::shared_ptr<SessionBroker>& docBroker, const Poco::URI& uriPublic,
                  bool readonly, const RequestDetails& requestDetails,
                  const AdditionalFilePocoUris& additionalFileUris = AdditionalFilePocoUris());

    /// Leaves the session table and the connection count.
    ~ClientSession() override;

    /// Becomes the message handler of its protocol handler and enters the session table, under
    /// the table's mutex. The session must be held by a std::shared_ptr (else
    /// std::bad_weak_ptr, and nothing is entered). Called once, by the broker.
    void registerSession();

    /// The registered session of `id`, or null. Any thread.
    static std::shared_ptr<ClientSession> find(const std::string& id);

    /// Queues `fn` on the broker's poll for this session. The task holds the session weakly:
    /// when the session is gone by the time it runs, `fn` does not run. False (and `fn` is
    /// dropped) when the broker is gone or its poll does not run. Any thread.
    bool addCallback(std::function<void(const std::shared_ptr<ClientSession>&)> fn);

    SessionState getState() const { return _state; }
    /// Moves to `state` and stamps the time, unless the session waits to disconnect: then any
    /// other state is refused with a warning and WAIT_DISCONNECT again changes nothing.
    void setState(SessionState state);
    std::chrono::steady_clock::time_point getStateTime() const { return _lastStateTime; }

    /// The connection's close began (the page's close frame, or the connection went away).
    void setCloseFrame() { _isCloseFrame = true; }

    /// LIVE and no close frame received.
    bool isLive() const { return _state == SessionState::LIVE && !isCloseFrame(); }

    /// Live and parked since a time. No operation of this system parks a view, so the time
    /// stays unset and no view counts as parked.
    bool isParked() const
    {
        return isLive() && _parkedSince != std::chrono::steady_clock::time_point();
    }

    /// The broker, or null once it is gone.
    std::shared_ptr<DocumentBroker> getDocumentBroker() const { return _docBroker.lock(); }
    /// What the session asks of its broker (wsd/SessionBroker.hpp), or null once it is gone.
    std::shared_ptr<SessionBroker> getBroker() const override { return _broker.lock(); }

    const Poco::URI& getPublicUri() const { return _uriPublic; }
    const AdditionalFilePocoUris& getAdditionalFileUris() const { return _additionalFileUris; }
    const RequestDetails& getRequestDetails() const { return _requestDetails; }
    const ServerURL& getServerURL() const { return _serverUrl; }

    /// The document URL as the page first gave it (the app handshake's last field); the load
    /// passes it to the kit.
    void setOriginalDocumentURL(const std::string& url) { _originalDocumentURL = url; }

    bool isDocumentOwner() const { return _isDocumentOwner; }
    void setDocumentOwner(bool owner) { _isDocumentOwner = owner; }

    Authorization& getAuthorization() { return _auth; }
    const Authorization& getAuthorization() const { return _auth; }
    /// Marks the credential expired (DBG "Session [<id>] expiring its authorization token").
    void invalidateAuthorizationToken();
    /// Counts one more refresh attempt and starts waiting `timeout` for the page's new token.
    void startTokenRefresh(std::chrono::seconds timeout);
    /// The refresh attempts since the session's last successful upload.
    int getTokenRefreshAttempts() const { return _tokenRefreshAttempts; }
    void resetTokenRefreshAttempts() { _tokenRefreshAttempts = 0; }

    /// The permissions and the user the document's storage grants.
    void setWritable(bool writable) { _isWritable = writable; }
    void setAllowChangeComments(bool allow) { _isAllowChangeComments = allow; }
    void setAllowManageRedlines(bool allow) { _isAllowManageRedlines = allow; }
    void setUserId(const std::string& id) { _userId = id; }
    void setUserName(const std::string& name) { _userName = name; }
    /// The storage refused the lock: marked, read-only, and the page gets "lockfailed:<reason>".
    void setLockFailed(const std::string& reason);

    void setUserPersistenceMode(UserPersistenceMode mode) { _userPersistenceMode = mode; }
    /// Whether the user's presets were applied to this view's document; false (nothing in this
    /// build sets it).
    bool isUserPresetsApplied() const { return _userPresetsApplied; }

    /// The view's settings: the browser's, the user's and the page's updates.
    ClientViewSettings& getSettings() { return _settings; }
    /// The browser settings of the load request (`ClientViewSettings`'), for the broker.
    const Poco::JSON::Object::Ptr& getBrowserSettings() const
    {
        return _settings.getBrowserSettings();
    }

    /// The load option "recoveredfrom" of the next load.
    void setRecoveredFrom(const std::string& uri) { _recoveredFrom = uri; }

    ViewState& viewState() { return _viewState; }
    const ViewState& viewState() const { return _viewState; }

    /// The view's tiles: requested, on the fly, and the wire ids the page holds.
    ClientTiles& getTiles() { return _tiles; }
    const ClientTiles& getTiles() const { return _tiles; }
    /// The tiles the page asked for that wait to be sent, and the wire id last sent per tile
    /// (`ClientTiles`'), for the broker's tile delivery.
    std::deque<TileDesc>& getRequestedTiles() { return _tiles.getRequestedTiles(); }
    ClientWireIds& getClientWireIds() { return _tiles.getClientWireIds(); }

    /// The view id the kit gave this view (-1 before it did) and its canonical view id.
    int getKitViewId() const override { return _kitViewId; }
    void setKitViewId(int id) { _kitViewId = id; }
    int getCanonicalViewId() const override { return _canonicalViewId; }
    void setCanonicalViewId(int id) { _canonicalViewId = id; }

    /// The last "formfieldbutton:" message passed to the page.
    const std::string& getLastFormFieldButton() const { return _lastFormFieldButton; }
    void setLastFormFieldButton(const std::string& message) { _lastFormFieldButton = message; }

    /// When the load request was taken; the page's time origin in microseconds; the key
    /// events counted (from 1).
    std::chrono::steady_clock::time_point getLoadRequestTime() const override
    {
        return _loadRequestTime;
    }
    void setLoadRequestTime(std::chrono::steady_clock::time_point time) { _loadRequestTime = time; }
    std::uint64_t getPerformanceCounterEpoch() const { return _performanceCounterEpoch; }
    void setPerformanceCounterEpoch(std::uint64_t epoch) { _performanceCounterEpoch = epoch; }
    std::uint64_t nextKeyEvent() { return _keyEvents++; }

    bool isLockFailed() const { return _isLockFailed; }
    bool isTextDocument() const override { return _isTextDocument; }
    void setTextDocument(bool text) { _isTextDocument = text; }
    bool isVectorRendering() const override { return _isVectorRendering; }
    void setVectorRendering(bool vector) { _isVectorRendering = vector; }
    bool isRestoredLastViewPosition() const { return _restoredLastViewPosition; }
    void setRestoredLastViewPosition(bool restored) { _restoredLastViewPosition = restored; }
    bool isNextStatusReattached() const { return _nextStatusReattached; }
    void setNextStatusReattached(bool reattached) { _nextStatusReattached = reattached; }

    /// The view's AI assistant; never null.
    AIChatSession& getAIChatSession() { return *_aiChatSession; }

    /// Passes the time to the AI assistant's wait for a design list. Poll thread, every turn.
    void checkAIDesignFetchTimeout(std::chrono::steady_clock::time_point now);

    /// The view's clipboard keys, media key and public URLs.
    ClientKeys& getKeys() { return _keys; }
    const ClientKeys& getKeys() const { return _keys; }

    /// A new clipboard key (the current one becomes the previous one), sent to the page as
    /// "clipboardkey: <key>" when `notifyClient`. Nothing while waiting to disconnect.
    void rotateClipboardKey(bool notifyClient);

    /// The URLs of this view's clipboard and of one of its media (`ClientKeys`').
    std::string buildClipboardURL(bool encode) const { return _keys.getClipboardURI(encode); }
    std::string buildMediaURL(const std::string& subPath, const std::string& tag) const
    {
        return _keys.createMediaURI(subPath, tag);
    }

    /// Sends `text` to the kit as this view's message, as a binary frame when it begins with
    /// "paste" or "krp"; true when it was sent. Poll thread.
    bool forwardToChild(const std::string& text, const std::shared_ptr<SessionBroker>& docBroker);

    // ---- Requests of the page (ClientSessionRequests.cpp) ---------------------------------

    /// The page's load (`tokens` of "load" or "loadwithpassword"; the raw message is not used):
    /// takes the browser's view options, reads the user's view settings and sends the kit the
    /// load command of `buildLoadCommand`. "error: cmd=load kind=syntax" (false) without a
    /// "url", "kind=uriinvalid" when the document's URI does not serialise.
    bool loadDocument(const char* buffer, int length, const StringVector& tokens,
                      const std::shared_ptr<SessionBroker>& docBroker);

    /// "load url=<public URI> ..." for the kit: the view's options and the server's own
    /// identity, rights and policy tokens, texts percent-encoded.
    std::string buildLoadCommand(const std::shared_ptr<SessionBroker>& docBroker,
                                 const std::string& part) const;

    /// "tile": the broker answers from its cache or has the kit render the tile, as a
    /// keyframe. A request it cannot take is answered "error: cmd=tile kind=invalid
    /// errordetail=<why>" (that send's result); true otherwise.
    bool sendTile(const char* buffer, int length, const StringVector& tokens,
                  const std::shared_ptr<SessionBroker>& docBroker);
    /// "tilecombine": the tiles, stamped with the canonical view id, go to the broker as
    /// keyframes. Repeated positions or a malformed request: "error: cmd=tile kind=invalid",
    /// nothing reaches the broker.
    bool sendCombinedTiles(const char* buffer, int length, const StringVector& tokens,
                           const std::shared_ptr<SessionBroker>& docBroker);

    /// "commandvalues command=<name>": the tile cache's answer for the view's language, else
    /// the kit's. ".kemo:VectorPrimitives..." and ".kemo:DrawFromTiles" switch vector rendering.
    bool getCommandValues(const char* buffer, int length, const StringVector& tokens,
                          const std::shared_ptr<SessionBroker>& docBroker);

    /// "versionhistory list|clear|opencopy name=<version>" on the version store of the
    /// document's file: "versionhistory: {...}" or an "error: cmd=versionhistory" reply. Only an
    /// editable view clears; only a version the store lists is exported. True.
    bool handleVersionHistory(const StringVector& tokens,
                              const std::shared_ptr<SessionBroker>& docBroker);

    /// Whether the first line `message` may reach the kit: every line but a "downloadas" whose
    /// id is no download purpose, a print that is not PDF, a name with folders, or a name
    /// without the format's extension (each refusal logged at WRN).
    bool filterMessage(const std::string& message) const;

    /// The password the page gave for the document.
    void setDocPassword(const std::string& password);

    /// Whether a message of these tokens changes the document: typing, pasting, inserting,
    /// moving glue points, and every "kemo" command but those that only change the view or
    /// copy.
    static bool isEditingCommand(const StringVector& tokens);

    // ---- Messages of the kit (ClientSessionKitMessages.cpp) ----------------------------------

    /// One kit message for this view: acted on, rewritten or queued for the page. False when it
    /// was dropped (no broker, an aborted conversion, a password prompt, a filtered download, a
    /// bad part, an empty message). Poll thread.
    bool handleKitToClientMessage(const std::shared_ptr<Message>& payload);

    /// The open-document stage of a kit message that the session's own stage passed on: the
    /// row's answer, or none when the message is to be queued for the page unchanged.
    std::optional<bool> handleOpenDocKitToClientMessage(const kitroute::KitMessage& message);

    /// Queues `payload` for the page, or drops it (TRC) once the page began closing. True.
    bool forwardToClient(const std::shared_ptr<Message>& payload);

    /// The view's conversion request: convert-to, save-as and thumbnail requests.
    ClientConversions& getConversions() { return _conversions; }
    /// A clipboard request waits for the kit's "clipboardcontent:".
    void addClipboardRequest(const std::shared_ptr<StreamSocket>& socket)
    {
        _clipboardRequests.push_back(socket);
    }
    std::size_t getClipboardRequestCount() const { return _clipboardRequests.size(); }

    /// Stamps the HTML of a "textselectioncontent:" message with this view's clipboard origin,
    /// in place; its first line stays the kit's.
    void postProcessCopyPayload(const std::shared_ptr<Message>& payload);
    /// The stream form: true when `out` holds the rewritten payload.
    bool postProcessCopyPayload(std::istream& in, std::ostream& out);

    /// The kit's presentation info with its media turned into this view's media URLs. True.
    bool handlePresentationInfo(const std::shared_ptr<Message>& payload,
                                const std::shared_ptr<SessionBroker>& docBroker);
    /// Registers a medium of the kit's file `url` with the broker; its media URL, or empty when
    /// the file is not one of the document's own folder (refused, logged).
    std::string registerEmbeddedMedia(const std::shared_ptr<SessionBroker>& docBroker,
                                      const std::string& id, const std::string& url,
                                      const std::string& mimeType);

    // ---- The remembered view (ClientSessionSettings.cpp) ------------------------------------

    /// "viewposition:" of the view the broker remembers, when it remembers one.
    void sendLastViewPosition(const std::shared_ptr<SessionBroker>& docBroker);
    /// Puts the remembered cell, selection or cursor back through the kit.
    void restoreLastViewSelection(const std::shared_ptr<SessionBroker>& docBroker);

    /// "<text> lang=<the session's language>".
    std::string languageKey(const std::string& text) const;
    /// The name under which the command values of `command` are cached: its `languageKey`.
    std::string getCommandValuesKey(const std::string& command) const
    {
        return languageKey(command);
    }

    /// When the broker exists and the session is LOADING or LIVE: WAIT_DISCONNECT, "disconnect"
    /// to the kit for this view, and false. Otherwise true (nothing sent: remove it at once).
    bool disconnectFromKit();

    /// The connection went away: the session leaves its broker (an unauthorized removal tells
    /// the page "error: cmd=internal kind=unauthorized") and ends the close handshake, normal
    /// when the page began it, else going away. Broker's poll thread.
    void onDisconnect() override;

    /// The session's lines of the server's state dump, after the base's: never a credential or
    /// a clipboard key ("<redacted>"). Broker's poll thread.
    void dumpState(std::ostream& os) override;

    /// An exported SVG file's text with its images of the kit's files ("src=\"file:///tmp/...")
    /// registered as media and pointing at their media URLs. Unchanged without a broker or
    /// with a source that has no closing quote.
    std::string processSVGContent(const std::string& svg);

    // ---- Messages to the page (ClientSessionOutgoing.cpp) ----------------------------------

    /// The only way into the outgoing queue. Dropped (logged) after the close frame, once the
    /// broker is gone, when empty, or when the queue refuses it. A "tile:" or "delta:" frame
    /// goes on the fly; the frames it replaced leave it. Throws BadArgumentException for a tile
    /// frame whose first line is no tile descriptor (nothing is queued). Poll thread.
    void enqueueSendMessage(const std::shared_ptr<Message>& message);

    /// Queue `buffer` as one message (its first word decides text or binary). False, with
    /// nothing queued, after the close frame or for an empty buffer; true otherwise, also when
    /// the queue then drops it.
    bool sendTextFrame(const char* buffer, int length) override;
    bool sendBinaryFrame(const char* buffer, int length) override;
    using Session::sendBinaryFrame;
    using Session::sendTextFrame;

    /// Whether a message waits in the queue. Any thread.
    bool hasQueuedMessages() const override;
    /// Writes queued messages to the connection until `capacity` bytes went or the queue is
    /// empty; a failed send loses that message only. The connection's thread.
    void writeQueuedMessages(std::size_t capacity) override;

    /// Writes out what is queued, so that the last messages of a view let go (such as the
    /// load's refusal) reach its connection, then breaks the ties with it.
    void dispose() override;

    const SenderQueue<std::shared_ptr<Message>>& getSenderQueue() const { return _senderQueue; }

    // TileSubscriber
    /// The view's tile for `desc`, sent as `ClientTiles::sendTileNow` decides. Poll thread.
    bool sendTileNow(const TileDesc& desc, const Tile& tile) override
    {
        return _tiles.sendTileNow(desc, tile);
    }
    const std::string& getId() const override { return Session::getId(); }
    const std::string& getUserId() const override { return Session::getUserId(); }
    const std::string& getName() const override { return Session::getName(); }

    /// The most tiles one request of the page may ask for (`ClientTiles`').
    static constexpr std::size_t MaxTilesPerMessage = ClientTiles::MaxTilesPerMessage;

    /// The largest "textinput" or "key" message of the page: far more than anyone types at
    /// once, and little enough that the engine's one thread takes it at once while every other
    /// document waits. A larger text is a paste or an insertion, which have their own paths
    /// (and the server's message limit).
    static constexpr std::size_t MaxTypedMessageBytes = 64 * 1024;

    /// How a tile stands to the view and the time-out of the tiles on the fly
    /// (`ClientTiles`'), for the broker's tile delivery.
    std::uint8_t getTileVisibility(const TileDesc& desc) const
    {
        return _tiles.getTileVisibility(desc);
    }
    void removeOutdatedTilesOnFly(std::chrono::steady_clock::time_point now)
    {
        _tiles.removeOutdatedTilesOnFly(now);
    }

    // ---- Permissions and file mode -----------------------------------------------------------

    /// Sets the flag and tells the page: "perm: readonly" or "perm: edit".
    void setReadOnly(bool readonly) override;
    /// "filemode:{...}" with the four flags ("readOnlyFile" only when set).
    void sendFileMode(bool readOnly, bool editComment, bool manageRedlines, bool readOnlyFile);
    /// Whether a "downloadas" id names a download purpose: "slideshow", "export" or "print".
    bool filterDownloadAs(const std::string& id) const;

    /// A message of the page over the server's message size limit went unread: the page gets
    /// "error: cmd=<its first word> kind=toolarge" ("unknown" for a word that is none). Poll
    /// thread.
    void handleTooLargeMessage(std::string_view firstWord, std::uint64_t size) override;

protected:
    /// One message of the page: see ClientSessionHandlers.cpp. Throws what the readers and
    /// parsers of a handler throw (the session base logs it). Poll thread.
    void _handleInput(const char* buffer, int length) override;

private:
    /// The kit's messages change the few fields that nothing else does.
    friend struct kitroute::KitMessage;

    std::shared_ptr<ClientSession> self()
    {
        return std::static_pointer_cast<ClientSession>(shared_from_this());
    }

    // ClientSessionContext
    const ClientViewState& getViewState() const override { return _viewState; }
    bool isClosing() const override { return isCloseFrame(); }
    void sendToPage(const std::shared_ptr<Message>& message) override
    {
        enqueueSendMessage(message);
    }
    bool forwardToKit(const std::string& text) override;
    std::shared_ptr<ClientSession> getSession() override { return self(); }
    Session& getClient() override { return *this; }
    void setAIProvider(const std::string& apiKey, const std::string& model,
                       const std::string& url) override
    {
        _aiProviderAPIKey = apiKey;
        _aiProviderModel = model;
        _aiProviderURL = url;
    }
    void setAIImageProvider(const std::string& apiKey, const std::string& url,
                            const std::string& model, const std::string& size) override
    {
        _aiImageProviderAPIKey = apiKey;
        _aiImageProviderURL = url;
        _aiImageModel = model;
        _aiImageSize = size;
    }
    void setAIRequestTimeout(const std::string& timeout) override { _aiRequestTimeout = timeout; }
    void setZoteroAPIKey(const std::string& key) override { _zoteroAPIKey = key; }
    void setSignature(const std::string& cert, const std::string& key,
                      const std::string& ca) override
    {
        _signatureCert = cert;
        _signatureKey = key;
        _signatureCa = ca;
    }
    void setUserPrivateInfo(const std::string& info) override { _userPrivateInfo = info; }

    const Poco::URI _uriPublic;
    const AdditionalFilePocoUris _additionalFileUris;
    const ServerURL _serverUrl;
    Authorization _auth;
    std::string _lastFormFieldButton;
    std::weak_ptr<DocumentBroker> _docBroker;
    /// The same broker, as the session's sources reach it.
    std::weak_ptr<SessionBroker> _broker;
    std::chrono::steady_clock::time_point _lastStateTime;
    SenderQueue<std::shared_ptr<Message>> _senderQueue;
    ViewState _viewState;
    std::chrono::steady_clock::time_point _loadRequestTime{};
    std::chrono::steady_clock::time_point _parkedSince{};
    std::uint64_t _keyEvents = 1;
    std::uint64_t _performanceCounterEpoch = 0;
    const RequestDetails _requestDetails;
    int _kitViewId = -1;
    int _tokenRefreshAttempts = 0;
    int _canonicalViewId = 0;
    SessionState _state = SessionState::DETACHED;
    bool _restoredLastViewPosition = false;
    bool _isLockFailed = false;
    bool _isTextDocument = false;
    bool _isVectorRendering = false;
    bool _nextStatusReattached = false;
    bool _isDocumentOwner = false;
    bool _userPresetsApplied = false;
    std::vector<std::weak_ptr<StreamSocket>> _clipboardRequests;
    ClientTiles _tiles{*this};
    ClientConversions _conversions{*this};
    ClientKeys _keys{*this, _serverUrl};
    ClientViewSettings _settings{*this};
    /// Declared last: it goes first, while the session it refers to is whole.
    std::unique_ptr<AIChatSession> _aiChatSession;
};
