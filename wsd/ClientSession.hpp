// The server side of one browser view of a document: its identity, its state in the document's
// life, its credential, the view state that its document broker remembers, and the paths by
// which the broker and the kit reach the view's page.
//
// A session is made by its document broker (`DocumentBroker::createNewClientSession`) and is
// always held by std::shared_ptr: the broker's session map and the connection's protocol handler
// hold it. It keeps its broker weakly; `getDocumentBroker` is null once the broker is gone.
//
// States: DETACHED when made, LOADING once its broker has added it, LIVE once its document is
// loaded for it, WAIT_DISCONNECT while the kit is asked to drop its view (`disconnectFromKit`).
//
// Messages to the page go out at once through the protocol handler (`sendTextFrame`,
// `sendBinaryFrame`). Kit messages for the view arrive through `handleKitToClientMessage`, which
// passes them to the page as they are.
//
// Threads: made on its broker's poll thread and used there only, like the broker's other state.
// The session table (`registerSession`, `find`) is safe from any thread.
#pragma once

#include "common/Authorization.hpp"
#include "common/Session.hpp"
#include "wsd/Rectangle.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/TileCache.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DocumentBroker;
class Message;

class ClientSession final : public Session, public TileSubscriber
{
public:
    enum class SessionState : std::uint8_t
    {
        DETACHED = 0,
        LOADING = 1,
        LIVE = 2,
        WAIT_DISCONNECT = 3
    };

    /// "DETACHED", "LOADING", "LIVE", "WAIT_DISCONNECT".
    static const char* name(SessionState state);

    /// What the view shows, as the page last told it; the broker remembers it for the next view
    /// of a detached document.
    struct ViewState
    {
        std::string part;
        int zoomPercent = 0;
        std::optional<bool> editMode;
        Rectangle visibleArea{0, 0, 0, 0};
        Rectangle cursor;
        Rectangle selectionStart;
        Rectangle selectionEnd;
        std::string cellAddress;
    };

    /// A view "ToClient-<id>" on the connection of `ws` (may be null) for the document of
    /// `docBroker`, whose public URI gives the session's credential. State DETACHED.
    ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws, const std::string& id,
                  const std::shared_ptr<DocumentBroker>& docBroker, const Poco::URI& uriPublic,
                  bool readonly, const RequestDetails& requestDetails);

    /// Leaves the session table.
    ~ClientSession() override;

    /// Becomes the message handler of its protocol handler and enters the session table.
    void registerSession();

    /// The registered session of `id`, or null. Any thread.
    static std::shared_ptr<ClientSession> find(const std::string& id);

    SessionState getState() const { return _state; }
    /// Moves to `state` and stamps the time of the change.
    void setState(SessionState state);
    std::chrono::steady_clock::time_point getStateTime() const { return _stateTime; }

    /// The connection's close began (the page's close frame, or the connection went away).
    void setCloseFrame() { _isCloseFrame = true; }

    /// LIVE and no close frame received.
    bool isLive() const { return _state == SessionState::LIVE && !isCloseFrame(); }

    /// The broker, or null once it is gone.
    std::shared_ptr<DocumentBroker> getDocumentBroker() const { return _docBroker.lock(); }

    const Poco::URI& getPublicUri() const { return _uriPublic; }
    const RequestDetails& getRequestDetails() const { return _requestDetails; }

    bool isDocumentOwner() const { return _isDocumentOwner; }
    void setDocumentOwner(bool owner) { _isDocumentOwner = owner; }

    Authorization& getAuthorization() { return _auth; }
    const Authorization& getAuthorization() const { return _auth; }
    /// Marks the credential expired (DBG "Session [<id>] expiring its authorization token").
    void invalidateAuthorizationToken();

    void setUserPersistenceMode(UserPersistenceMode mode) { _userPersistenceMode = mode; }
    /// Whether the user's presets were applied to this view's document; nothing sets it yet.
    bool isUserPresetsApplied() const { return _userPresetsApplied; }

    /// The browser settings of the load request (null when none came).
    const Poco::JSON::Object::Ptr& getBrowserSettings() const { return _browserSettings; }
    void setBrowserSettings(Poco::JSON::Object::Ptr settings)
    {
        _browserSettings = std::move(settings);
    }

    ViewState& viewState() { return _viewState; }
    const ViewState& viewState() const { return _viewState; }

    /// The load option "recoveredfrom" of the next load.
    void setRecoveredFrom(const std::string& uri) { _recoveredFrom = uri; }

    /// One kit message for this view: passed to the page unchanged (binary ones as binary).
    /// True when it was sent.
    bool handleKitToClientMessage(const std::shared_ptr<Message>& payload);

    /// Lets the view's AI chat give up a design fetch that took too long; no chat runs yet.
    void checkAIDesignFetchTimeout(std::chrono::steady_clock::time_point now);

    /// When the broker exists and the session is LOADING or LIVE: WAIT_DISCONNECT, "disconnect"
    /// to the kit for this view, and false. Otherwise true (nothing sent: remove it at once).
    bool disconnectFromKit();

    /// Sends one message to the page at once.
    void enqueueSendMessage(const std::shared_ptr<Message>& message);

    /// An SVG file's text with its local images turned into media references; none are made
    /// yet, so the text comes back unchanged.
    std::string processSVGContent(const std::string& svg);

    // TileSubscriber
    /// No tile is sent yet: false (the cache keeps it).
    bool sendTileNow(const TileDesc& desc, const Tile& tile) override;
    bool sendTextFrame(const char* buffer, int length) override;
    using Session::sendTextFrame;
    const std::string& getId() const override { return Session::getId(); }
    const std::string& getUserId() const override { return Session::getUserId(); }
    const std::string& getName() const override { return Session::getName(); }

protected:
    /// Logs the first line at TRC; the client protocol is not handled yet.
    void _handleInput(const char* buffer, int length) override;

private:
    std::weak_ptr<DocumentBroker> _docBroker;
    const Poco::URI _uriPublic;
    const RequestDetails _requestDetails;
    Authorization _auth;
    Poco::JSON::Object::Ptr _browserSettings;
    ViewState _viewState;
    std::chrono::steady_clock::time_point _stateTime;
    SessionState _state = SessionState::DETACHED;
    bool _isDocumentOwner = false;
    bool _userPresetsApplied = false;
};
