// The server side of one browser view; see ClientSession.hpp.

#include "wsd/ClientSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Mutex.hpp"
#include "common/Protocol.hpp"
#include "wsd/DocumentBroker.hpp"

#include <map>

namespace
{

/// Every registered session by id. Entries are weak: a session leaves in its destructor.
struct SessionTable
{
    Mutex mutex;
    std::map<std::string, std::weak_ptr<ClientSession>> sessions GUARDED_BY(mutex);
};

SessionTable& sessionTable()
{
    static SessionTable* table = new SessionTable();
    return *table;
}

} // namespace

const char* ClientSession::name(SessionState state)
{
    switch (state)
    {
    case SessionState::DETACHED:
        return "DETACHED";
    case SessionState::LOADING:
        return "LOADING";
    case SessionState::LIVE:
        return "LIVE";
    case SessionState::WAIT_DISCONNECT:
        return "WAIT_DISCONNECT";
    }
    return "UNKNOWN";
}

ClientSession::ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                             const std::string& id,
                             const std::shared_ptr<DocumentBroker>& docBroker,
                             const Poco::URI& uriPublic, bool readonly,
                             const RequestDetails& requestDetails)
    : Session(ws, "ToClient-" + id, id, readonly), _docBroker(docBroker), _uriPublic(uriPublic),
      _requestDetails(requestDetails), _auth(Authorization::create(uriPublic)),
      _stateTime(std::chrono::steady_clock::now())
{
    LOG_INF(getName() << ": ClientSession ctor [" << getId() << "], "
                      << (readonly ? "readonly" : "writable"));
}

ClientSession::~ClientSession()
{
    LOG_INF(getName() << ": ~ClientSession dtor [" << getId() << "]");
    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(getId());
    // Another session of the same id may have registered since; its entry stays.
    if (it != table.sessions.end() && it->second.expired())
        table.sessions.erase(it);
}

void ClientSession::registerSession()
{
    const auto self = std::static_pointer_cast<ClientSession>(shared_from_this());
    if (_protocol)
        _protocol->setMessageHandler(self);

    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    table.sessions[getId()] = self;
}

std::shared_ptr<ClientSession> ClientSession::find(const std::string& id)
{
    SessionTable& table = sessionTable();
    MutexLock lock(table.mutex);
    const auto it = table.sessions.find(id);
    return it != table.sessions.end() ? it->second.lock() : nullptr;
}

void ClientSession::setState(SessionState state)
{
    LOG_TRC(getName() << ": transition from [" << name(_state) << "] to [" << name(state) << ']');
    _state = state;
    _stateTime = std::chrono::steady_clock::now();
}

void ClientSession::invalidateAuthorizationToken()
{
    LOG_DBG("Session [" << getId() << "] expiring its authorization token");
    _auth.expireToken();
}

bool ClientSession::handleKitToClientMessage(const std::shared_ptr<Message>& payload)
{
    const std::vector<char>& data = payload->data();
    const int length = static_cast<int>(data.size());
    return payload->isBinary() ? sendBinaryFrame(data.data(), length)
                               : sendTextFrame(data.data(), length);
}

void ClientSession::checkAIDesignFetchTimeout(std::chrono::steady_clock::time_point /*now*/) {}

bool ClientSession::disconnectFromKit()
{
    const std::shared_ptr<DocumentBroker> docBroker = getDocumentBroker();
    if (!docBroker || (_state != SessionState::LOADING && _state != SessionState::LIVE))
        return true;

    setState(SessionState::WAIT_DISCONNECT);
    LOG_TRC("Sending 'disconnect' command to session " << getId());
    const auto self = std::static_pointer_cast<ClientSession>(shared_from_this());
    docBroker->forwardToChild(self, "disconnect");
    return false;
}

void ClientSession::enqueueSendMessage(const std::shared_ptr<Message>& message)
{
    handleKitToClientMessage(message);
}

std::string ClientSession::processSVGContent(const std::string& svg)
{
    return svg;
}

bool ClientSession::sendTileNow(const TileDesc& /*desc*/, const Tile& /*tile*/)
{
    LOG_TRC(getName() << ": Keeping tile in the cache for now");
    return false;
}

bool ClientSession::sendTextFrame(const char* buffer, int length)
{
    return Session::sendTextFrame(buffer, length);
}

void ClientSession::_handleInput(const char* buffer, int length)
{
    LOG_TRC(getName() << ": Recv: "
                      << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(
                             std::string_view(buffer, static_cast<std::size_t>(length)))));
}
