// The server side of one browser view; see ClientSession.hpp.

#include "wsd/ClientSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "wsd/AIChatSession.hpp"
#include "wsd/BrokerAIChatHost.hpp"
#include "wsd/SessionBroker.hpp"
#include "wsd/ServerServices.hpp"

namespace
{

/// Every registered session by id. Entries are weak: a session leaves in its destructor.
struct SessionTable
{
    // Guards each lookup, insertion and removal in the map. The session destructor takes it too,
    // so code that holds it must not release what could be the last reference to a session.
    Mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<ClientSession>> sessions GUARDED_BY(mutex);
};

SessionTable& sessionTable()
{
    // Never destroyed: sessions may still leave it while the process exits.
    static SessionTable* const instance = new SessionTable();
    return *instance;
}

} // namespace

// ---- ClientSession --------------------------------------------------------------------------

const char* ClientSession::name(SessionState state)
{
    // There is no default case, so a compiler can point out an enumerator added without a name
    // here. The line after the switch is reached only by a value outside the enumeration.
    switch (state)
    {
    case SessionState::DETACHED:
        return "SessionState::DETACHED";
    case SessionState::LOADING:
        return "SessionState::LOADING";
    case SessionState::LIVE:
        return "SessionState::LIVE";
    case SessionState::WAIT_DISCONNECT:
        return "SessionState::WAIT_DISCONNECT";
    }
    return "SessionState::UNKNOWN";
}

// Members initialise in the order the header declares them, not in the order of this list. That
// order matters for `_keys`, which is built from `_serverUrl` and so has to stay declared after
// it. Both broker fields are weak references to the broker passed in, and a null `docBroker`
// leaves both empty.
ClientSession::ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                             const std::string& id, const std::shared_ptr<SessionBroker>& docBroker,
                             const Poco::URI& uriPublic, bool readonly,
                             const RequestDetails& requestDetails,
                             const AdditionalFilePocoUris& additionalFileUris)
    : Session(ws, "ToClient-" + id, id, readonly), _uriPublic(uriPublic),
      _additionalFileUris(additionalFileUris),
      _serverUrl(requestDetails.getHost(), requestDetails.getProxyPrefix()),
      _auth(Authorization::create(uriPublic)),
      _docBroker(docBroker ? docBroker->getSharedBroker() : nullptr), _broker(docBroker),
      _lastStateTime(std::chrono::steady_clock::now()), _requestDetails(requestDetails)
{
    // The increment yields the new total, so the logged number includes this session. The
    // destructor makes the matching decrement.
    const int count = ++ServerServices::get().numConnections();
    LOG_INF("ClientSession ctor [" << getName() << "] for URI: ["
                                   << Anonymizer::anonymizeUrl(_uriPublic.toString())
                                   << "], current number of connections: " << count);
    // Built in the body, when all other members exist. The host is given a plain reference because
    // no std::shared_ptr owns the session yet, and `self()` would throw here.
    _aiChatSession = std::make_unique<AIChatSession>(std::make_unique<BrokerAIChatHost>(*this));
}

ClientSession::~ClientSession()
{
    const int count = --ServerServices::get().numConnections();
    LOG_INF("~ClientSession dtor [" << getName() << "], current number of connections: " << count);

    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    // By now no std::shared_ptr owns this session, so its own weak entry has expired. If a second
    // session registered under the same id and still lives, the entry points to that one, is not
    // expired and is kept.
    const auto it = table.sessions.find(getId());
    // Another session of the same id may have registered since; its entry stays.
    if (it != table.sessions.end() && it->second.expired())
        table.sessions.erase(it);
}

void ClientSession::registerSession()
{
    // Taken before the lock for two reasons: a session without a shared owner throws here, before
    // the handler or the table has changed, and this reference is released only after the mutex,
    // which the destructor would need.
    const std::shared_ptr<ClientSession> session = self();

    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    if (_protocol)
        _protocol->setMessageHandler(session);
    table.sessions[getId()] = session;
}

std::shared_ptr<ClientSession> ClientSession::find(const std::string& id)
{
    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(id);
    // An entry can outlast its session for a moment, between the drop of the last reference and
    // the destructor's removal. `lock()` gives null in that gap, the same answer as for an unknown
    // id.
    return it != table.sessions.end() ? it->second.lock() : nullptr;
}

bool ClientSession::addCallback(std::function<void(const std::shared_ptr<ClientSession>&)> fn)
{
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker)
        return false;

    // A strong reference in the queued task would keep the session alive, and counted as a
    // connection, until the poll ran it. The task takes a strong one only while `fn` runs, so the
    // session cannot vanish halfway through.
    const std::weak_ptr<ClientSession> weakSession = self();
    return docBroker->addCallback(
        [weakSession, fn = std::move(fn)]
        {
            if (const std::shared_ptr<ClientSession> session = weakSession.lock())
                fn(session);
            else
                LOG_TRC("Session gone before its callback ran");
        });
}

void ClientSession::setState(SessionState state)
{
    LOG_TRC(getName() << ": transition from " << name(_state) << " to " << name(state));

    if (_state == SessionState::WAIT_DISCONNECT)
    {
        if (state != SessionState::WAIT_DISCONNECT)
            LOG_WRN(getName() << ": Unusual race - attempts to transition from "
                              << name(SessionState::WAIT_DISCONNECT) << " to " << name(state));
        // Returns before the time is stamped, so `getStateTime` keeps telling when the wait to
        // disconnect began, however often it is requested again.
        return;
    }

    _state = state;
    // Stamped even when the state is the same as before: a repeated LIVE restarts the time, unlike
    // a repeated WAIT_DISCONNECT.
    _lastStateTime = std::chrono::steady_clock::now();
}

void ClientSession::invalidateAuthorizationToken()
{
    LOG_DBG("Session [" << getId() << "] expiring its authorization token");
    _auth.expireToken();
}

void ClientSession::startTokenRefresh(std::chrono::seconds timeout)
{
    // The counter goes up only after this line, hence the + 1: with no attempts so far, the log
    // says #1 and the counter then becomes 1.
    LOG_DBG("Session [" << getId() << "] starting token refresh wait (attempt #"
                        << _tokenRefreshAttempts + 1 << ')');
    ++_tokenRefreshAttempts;
    _auth.startTokenRefresh(timeout);
}

void ClientSession::setLockFailed(const std::string& reason)
{
    _isLockFailed = true;
    // `setReadOnly` sends its own "perm: readonly", so the page learns that it may not edit before
    // it is told the reason.
    setReadOnly(true);
    sendTextFrame("lockfailed:" + reason);
}

void ClientSession::checkAIDesignFetchTimeout(std::chrono::steady_clock::time_point now)
{
    if (_aiChatSession)
        _aiChatSession->checkDesignFetchTimeout(now);
}

void ClientSession::rotateClipboardKey(bool notifyClient)
{
    if (_state == SessionState::WAIT_DISCONNECT)
        return;

    _keys.rotateClipboardKey();
    // Read after the rotation, so this is the new key. Without `notifyClient` the page is not told
    // of it here, and the caller has to see that it learns the key.
    const std::string key = _keys.getClipboardKey();
    // The key opens the view's clipboard: it is not written to the log.
    LOG_TRC("Clipboard key on [" << getId() << "] rotated");
    if (notifyClient)
        sendTextFrame("clipboardkey: " + key);
}

bool ClientSession::disconnectFromKit()
{
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    // A second call finds WAIT_DISCONNECT and returns true, so "disconnect" goes to the kit at
    // most once, and a caller that asks again is told to remove the session without waiting.
    if (!docBroker || (_state != SessionState::LOADING && _state != SessionState::LIVE))
        return true;

    setState(SessionState::WAIT_DISCONNECT);
    LOG_TRC("Sending 'disconnect' command to session " << getId());
    forwardToChild("disconnect", docBroker);
    return false;
}

void ClientSession::onDisconnect()
{
    // The count still includes this session, since only the destructor lowers it.
    LOG_INF(getName() << ": Disconnected, current global number of connections (inclusive): "
                      << ServerServices::get().numConnections().load());

    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker)
    {
        LOG_ERR(getName() << ": Check failed. Expected (docBroker && \"Null DocumentBroker "
                             "instance\").");
        return;
    }
    docBroker->assertCorrectThread();
    // Copied now because the close handshake below still logs it, after the session has left the
    // broker.
    const std::string docKey = docBroker->getDocKeyForLog();

    // Outlives its removal from the broker (a session no longer owned throws here).
    const std::shared_ptr<ClientSession> keepAlive = self();
    LOG_DBG(getName() << ": on docKey [" << docKey << "] terminated. Cleaning up");
    // Removal and close handshake have separate try blocks, so that a removal that throws is
    // logged and the connection is still shut down.
    try
    {
        docBroker->removeSession(keepAlive);
    }
    catch (const UnauthorizedRequestException& ex)
    {
        LOG_ERR(getName() << ": Error in client request handler: " << ex.what());
        const std::string error = "error: cmd=internal kind=unauthorized";
        LOG_TRC(getName() << ": Sending to Client [" << error << ']');
        // Has to come before `setCloseFrame` below, because nothing is queued after the close
        // frame. If the page itself began the close, this message is dropped.
        sendTextFrame(error);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(getName() << ": Error in client request handler: " << ex.what());
    }

    try
    {
        if (isCloseFrame())
        {
            LOG_TRC(getName() << ": Normal close handshake.");
            shutdown(false, std::string_view());
        }
        else
        {
            if (SigUtil::getShutdownRequestFlag())
                LOG_TRC(getName() << ": Server recycling.");
            else
                LOG_TRC(getName() << ": Abnormal close handshake.");
            setCloseFrame();
            shutdown(true, std::string_view());
        }
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(getName() << ": Exception while closing socket for docKey [" << docKey
                          << "]: " << ex.what());
    }
}

void ClientSession::dumpState(std::ostream& os)
{
    Session::dumpState(os);

    const ViewState& view = _viewState;
    // The first two values differ once the close has begun: a session in state LIVE then prints
    // isLive 0 and isViewLoaded 1.
    os << "\t\tisLive: " << isLive() << "\n\t\tisViewLoaded: " << (_state == SessionState::LIVE)
       << "\n\t\tisDocumentOwner: " << _isDocumentOwner << "\n\t\tstate: " << name(_state);
    _auth.dumpState(os, "\n  ");
    os << "\n\t\tkeyEvents: " << _keyEvents << "\n\t\tclientSelectedPart: " << view.part
       << "\n\t\tvisibleAreaPart: " << view.visibleAreaPart
       << "\n\t\ttile size Pixel: " << view.tileWidthPixel << 'x' << view.tileHeightPixel
       << "\n\t\ttile size Twips: " << view.tileWidthTwips << 'x' << view.tileHeightTwips
       << "\n\t\tclientZoomPercent: " << view.zoomPercent << "\n\t\tclientEditMode: "
       << (view.editMode ? (*view.editMode ? "editing" : "viewing") : "unknown")
       << "\n\t\trestoredLastViewPosition: " << _restoredLastViewPosition
       << "\n\t\tclientCursor: " << view.cursor.left << ',' << view.cursor.top
       << "\n\t\tclientSelection: " << view.selectionStart.left << ',' << view.selectionStart.top
       << " to " << view.selectionEnd.left << ',' << view.selectionEnd.top
       << "\n\t\tkit ViewId: " << _kitViewId
       << "\n\t\tour URL (un-trusted): " << _serverUrl.getSubURLForEndpoint(std::string())
       << "\n\t\tisTextDocument: " << _isTextDocument
       << "\n\t\tisVectorRendering: " << _isVectorRendering
       << "\n\t\tclipboardKeys[0]: <redacted>\n\t\tclipboardKeys[1]: <redacted>"
       << "\n\t\tclip sockets: " << _clipboardRequests.size() << "\n\t\tproxy access:: "
       << "\n\t\tlinkToken set: 0\n\t\tmediaKey set: " << !_keys.getMediaKey().empty()
       << "\n\t\tisRemoteDocumentConnection: 0";

    // Evaluated once, so that the flag and the duration printed after it cannot disagree.
    const bool parked = isParked();
    os << "\n\t\tparked: " << static_cast<int>(parked) << "\n\t\tparkedFor: "
       << (parked ? std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - _parkedSince)
                        .count()
                  : 0)
       << " s\n\t\tresyncOnNextLoad: 0"
       << "\n\t\tnextStatusReattached: " << _nextStatusReattached
       << "\n\t\tclientSelectedMode: " << view.selectedMode
       << "\n\t\tvisibleAreaMode: " << view.visibleAreaMode
       << "\n\t\trequestedTiles: " << _tiles.getRequestedTiles().size() << "\n\t\tbeingRendered: ";
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    // Without a broker the count prints as the largest std::size_t, which sets it apart from 0,
    // printed when the broker has no tile cache or nothing is being rendered for this view.
    if (!docBroker)
        os << static_cast<std::size_t>(-1);
    else if (TileCache* cache = docBroker->getTileCache())
        os << cache->countTilesBeingRenderedFor(self(), docBroker->now());
    else
        os << 0;

    if (_protocol)
    {
        std::uint64_t sent = 0;
        std::uint64_t recv = 0;
        getIOStats(sent, recv);
        // The totals are whole kilobytes rounded down, so 2047 bytes print as 1. The figure per
        // keystroke keeps its fraction: 2048 bytes at a counter of 4 give 0.5. The counter starts
        // at 1 and so is never zero before the first key.
        os << "\n\t\tsent: " << sent / 1024 << " Kbytes"
           << "\n\t\trecv: " << recv / 1024 << " Kbytes"
           << "\n\t\tsent/keystroke: "
           << static_cast<double>(sent) / 1024.0 / static_cast<double>(_keyEvents) << " Kbytes";
    }

    // A visible area without width or height, as before the page has reported one, gives no basis
    // for a limit, so a fixed 200 is printed. A width of 0 is enough, whatever the height.
    const bool noArea = view.visibleArea.width() <= 0 || view.visibleArea.height() <= 0;
    os << "\n\t\tonFlyUpperLimit: " << (noArea ? 200 : _tiles.getTilesOnFlyUpperLimit())
       << "\n\t\tonFlyCount: " << _tiles.getTilesOnFly().size();
    // `front` and `back` are undefined on an empty container, so the age range is printed only
    // when a tile is on the fly. With a single tile both ends show the same one.
    if (!_tiles.getTilesOnFly().empty())
    {
        // Ages are measured on the broker's clock while there is a broker, and on the steady clock
        // otherwise.
        const auto current = docBroker ? docBroker->now() : std::chrono::steady_clock::now();
        const auto ageMs = [&current](std::chrono::steady_clock::time_point time)
        { return std::chrono::duration_cast<std::chrono::milliseconds>(current - time).count(); };
        os << " between wid: " << _tiles.getTilesOnFly().front().first << " as of "
           << ageMs(_tiles.getTilesOnFly().front().second)
           << "ms ms  and wid: " << _tiles.getTilesOnFly().back().first << " as of "
           << ageMs(_tiles.getTilesOnFly().back().second) << "ms ms ";
    }
    os << '\n';
    _senderQueue.dumpState(os);
}
