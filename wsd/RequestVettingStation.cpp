// Request vetting and the broker lookup; see RequestVettingStation.hpp.

#include "wsd/RequestVettingStation.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "common/Uri.hpp"
#include "net/Socket.hpp"
#include "net/SocketPoll.hpp"
#include "net/WebSocketHandler.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Storage.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <exception>
#include <string_view>

// Every line of the station starts with its socket's descriptor.
#define LOG_RVS(LEVEL_MACRO, X) LEVEL_MACRO('#' << logFD() << ": " << X)

namespace
{

using StatusCodes = WebSocketHandler::StatusCodes;

constexpr char ConnectMessage[] = "progress: { \"id\":\"connect\" }";
// Shared by the lookup and by the second check in createClientSession, so a client gets the same
// answer whichever of them finds the broker unloading.
constexpr char DocUnloadingError[] = "error: cmd=load kind=docunloading";
// Sent from the hand-over once the session has been added to the broker, hence after
// ConnectMessage, which createDocBroker sends before the socket moves.
constexpr char LoadAccepted[] =
    "commandresult: { \"command\": \"load\", \"success\": true, \"result\": \"\", "
    "\"errorMsg\": \"\"}";

/// Which flag refuses a new session during a shutdown.
const char* shutdownFlagName()
{
    // Called after the shutdown request flag was seen set, so it needs no answer for "neither";
    // the termination flag takes precedence in the log line.
    return SigUtil::getTerminationFlag() ? "TerminationFlag" : "ShudownRequestedFlag";
}

/// Sends `message` and closes the connection with `statusCode`; nothing without a handler.
void rejectConnection(const std::shared_ptr<WebSocketHandler>& ws, std::string_view message,
                      StatusCodes statusCode)
{
    if (!ws)
        return;
    // The text goes out before the close, because a web socket carries no further messages after
    // its close frame. The same text serves as the close reason, which the protocol limits to 123
    // bytes, so error texts passed here must stay short.
    ws->sendTextMessage(message, false);
    ws->shutdownWithStatus(statusCode, message);
}

/// The broker's document is going away: past Live, stopped, or asked to close; or the server
/// is shutting down.
bool isUnloading(const DocumentBroker& docBroker)
{
    // One true condition is enough. The answer can change from one moment to the next, so it is
    // asked under the table lock in findOrCreateDocBroker and again in createClientSession, where
    // that lock is no longer held.
    return docBroker.getDocState().isMarkedToDestroy() || docBroker.isStopped() ||
           docBroker.getDocState().isCloseRequested() || SigUtil::getShutdownRequestFlag();
}

} // namespace

// ---- The broker lookup ----------------------------------------------------------------------

std::pair<std::shared_ptr<DocumentBroker>, std::string>
findOrCreateDocBroker(DocumentBroker::ChildType type, const std::string& uri,
                      const std::string& docKey, const std::string& configId, const std::string& id,
                      const Poco::URI& uriPublic, unsigned appDocId)
{
    // The key is built from the document's path and may contain a token, so log lines use this
    // form. The table is searched and filled with the raw `docKey`.
    const std::string keyForLog = Anonymizer::hideAccessTokens(docKey);
    LOG_INF("Find or create DocBroker for docKey ["
            << keyForLog << "] for session [" << id << "] on url ["
            << Anonymizer::anonymizeUrl(uriPublic.toString()) << "] with configid " << configId);

    // Held until the function returns, so that lookup, creation and insertion form one step. If it
    // were released in between, two clients opening the same document could both miss it in the
    // table and each create a broker.
    MutexLock lock(DocBrokersLock);
    // Runs under the lock and ahead of the find, so the lookup works on the table as the cleanup
    // leaves it and no iterator is held across it.
    ZIRAWSD::cleanupDocBrokers();

    // Tested before the lookup, so that an open document takes no new session during a shutdown
    // either. Callers get either a broker with an empty text or a null broker with the error text
    // for the client.
    if (SigUtil::getShutdownRequestFlag())
    {
        LOG_WRN(shutdownFlagName()
                << " set. Not loading new session [" << id << "] for docKey [" << keyForLog << ']');
        return {nullptr, "error: cmd=load kind=recycling"};
    }

    std::shared_ptr<DocumentBroker> docBroker;
    const auto it = DocBrokers.find(docKey);
    if (it != DocBrokers.end())
    {
        LOG_DBG("Found DocumentBroker with docKey [" << keyForLog << ']');
        docBroker = it->second;
        // An unloading broker still occupies its key. The request is refused instead of creating a
        // second broker for the same document, and emplace would not replace the existing entry
        // anyway.
        if (isUnloading(*docBroker))
        {
            LOG_WRN("DocBroker [" << keyForLog
                                  << "] is unloading. Rejecting client request to load session ["
                                  << id << ']');
            return {nullptr, DocUnloadingError};
        }
    }
    else
        LOG_DBG("No DocumentBroker with docKey [" << keyForLog
                                                  << "] found. Creating new Child and Document");

    // The flag may have been set since the first test; this is the last look at it before a broker
    // is created.
    if (SigUtil::getShutdownRequestFlag())
    {
        LOG_ERR(shutdownFlagName()
                << " set. Not loading new session [" << id << "] for docKey [" << keyForLog << ']');
        return {nullptr, "error: cmd=load kind=recycling"};
    }

    if (!docBroker)
    {
        // The + 1 counts the broker about to be created: with a limit of 10 the warning first
        // appears when 10 are already in the table. It is a log line only, and creation goes on.
        if (DocBrokers.size() + 1 > static_cast<std::size_t>(ZIRAWSD::MaxDocuments))
            LOG_WRN("Maximum number of open documents of "
                    << ZIRAWSD::MaxDocuments << " reached while loading new session [" << id
                    << "] for docKey [" << keyForLog << ']');

        LOG_DBG("New DocumentBroker for docKey [" << keyForLog << ']');
        docBroker = DocumentBroker::create(type, uri, uriPublic, docKey, configId, appDocId);
        docBroker->getKitMessages().getLoadTimings().record("docBrokerCreated");
        // The find above missed and the lock is still held, so the key is free. Other threads that
        // take the lock see the broker only after it is fully set up here.
        DocBrokers.emplace(docKey, docBroker);
        LOG_TRC("Have " << DocBrokers.size() << " DocBrokers after inserting [" << keyForLog
                        << ']');
    }

    return {docBroker, std::string()};
}

// ---- The station ----------------------------------------------------------------------------

RequestVettingStation::RequestVettingStation(std::shared_ptr<TerminatingPoll> poll,
                                             const RequestDetails& requestDetails)
    : _requestDetails(requestDetails), _poll(std::move(poll)),
      _created(std::chrono::steady_clock::now())
{
}

int RequestVettingStation::logFD() const
{
    // The station doesn't own the socket. Once `_socket` has been reset or the connection is gone,
    // lines written with LOG_RVS start with "#-1".
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    return socket ? socket->getFD() : -1;
}

void RequestVettingStation::handleRequest(const std::string& id,
                                          const RequestDetails& requestDetails,
                                          const std::shared_ptr<WebSocketHandler>& ws,
                                          const std::shared_ptr<StreamSocket>& socket,
                                          unsigned appDocId, const std::string& originalDocumentUrl,
                                          SocketDisposition& /*disposition*/)
{
    // The members are filled before anything else because the later steps read them: LOG_RVS needs
    // `_socket`, createDocBroker needs `_id`, `_ws` and `_appDocId`, and the hand-over copies most
    // of them.
    _id = id;
    _requestDetails = requestDetails;
    _ws = ws;
    _socket = socket;
    _appDocId = appDocId;
    _originalDocumentUrl = originalDocumentUrl;

    const std::string url = _requestDetails.getField(RequestDetails::Field::DocumentUri);
    const Poco::URI uriPublic = RequestDetails::sanitizeURI(url);
    const std::string docKey = RequestDetails::getDocKey(uriPublic);
    const std::string publicText = uriPublic.toString();
    const std::string keyForLog = Anonymizer::hideAccessTokens(docKey);
    // In the key every '/' is written "%2F", so it has to be decoded before the file name can be
    // split off.
    const std::string fileId =
        Anonymizer::hideAccessTokens(Util::getFileNameFromUrl(Uri::decode(docKey)));
    // Used for the log line only; the hand-over works out the permission again from its copy of
    // the URI.
    const bool isReadOnly = Uri::hasReadonlyPermission(publicText);

    LOG_RVS(LOG_INF, "URL [" << Anonymizer::anonymizeUrl(url)
                             << "] for WS Request. Sanitized uriPublic: ["
                             << Anonymizer::anonymizeUrl(publicText) << "], docKey: [" << keyForLog
                             << "], session: [" << _id << "], fileId: [" << fileId << "] "
                             << (isReadOnly ? "(readonly)" : "(writable)"));

    // Every type but FileSystem ends in an exception. It is thrown before createDocBroker, so a
    // refused address leaves no entry in the broker table. The exception text carries the
    // anonymized address too, since it may end up in a log.
    switch (StorageBase::validate(uriPublic, false))
    {
    case StorageBase::StorageType::FileSystem:
        break;
    default:
        LOG_RVS(LOG_ERR, "Unsupported URI [" << Anonymizer::anonymizeUrl(publicText)
                                             << "] or no storage configured");
        throw BadRequestException("No Storage configured or invalid URI [" +
                                  Anonymizer::anonymizeUrl(publicText) + ']');
    }

    LOG_RVS(LOG_INF, "URI [" << Anonymizer::anonymizeUrl(publicText) << "] on docKey [" << keyForLog
                             << "] is for a FileSystem document");
    LOG_RVS(LOG_TRC, "Dissociating client socket from ClientRequestDispatcher and creating "
                     "DocBroker for ["
                         << keyForLog << ']');

    // The config id is empty on this path. A null broker means that createDocBroker has already
    // told the client why and closed the connection, so nothing is left to do.
    if (const std::shared_ptr<DocumentBroker> docBroker =
            createDocBroker(docKey, std::string(), url, uriPublic))
        createClientSession(docBroker, docKey, url, uriPublic);
}

std::shared_ptr<DocumentBroker> RequestVettingStation::createDocBroker(const std::string& docKey,
                                                                       const std::string& configId,
                                                                       const std::string& url,
                                                                       const Poco::URI& uriPublic)
{
    const std::string keyForLog = Anonymizer::hideAccessTokens(docKey);
    auto [docBroker, error] = findOrCreateDocBroker(DocumentBroker::ChildType::Interactive, url,
                                                    docKey, configId, _id, uriPublic, _appDocId);
    if (!docBroker)
    {
        // Logged before `_socket` is reset, while the line can still show the descriptor.
        LOG_RVS(LOG_ERR, "Failed to create DocBroker [" << keyForLog << "]: " << error);
        rejectConnection(_ws, error, StatusCodes::UNEXPECTED_CONDITION);
        _socket.reset();
        return nullptr;
    }

    // The time is when this station was constructed, but it can be recorded only now, because the
    // load timings belong to the broker.
    docBroker->getKitMessages().getLoadTimings().recordAt("wopiPostReceived", _created);
    LOG_RVS(LOG_TRC, "Sending to Client [" << ConnectMessage << ']');
    _ws->sendTextMessage(ConnectMessage, false);
    LOG_RVS(LOG_DBG, "DocBroker [" << keyForLog << "] acquired for ["
                                   << Anonymizer::anonymizeUrl(url) << ']');
    return docBroker;
}

void RequestVettingStation::createClientSession(const std::shared_ptr<DocumentBroker>& docBroker,
                                                const std::string& docKey, const std::string& url,
                                                const Poco::URI& uriPublic)
{
    const std::string keyForLog = Anonymizer::hideAccessTokens(docKey);
    // The table lock was released when findOrCreateDocBroker returned, so the broker may have
    // begun to unload since it was found.
    if (isUnloading(*docBroker))
    {
        LOG_RVS(LOG_INF, "Cannot create client session to DocBroker ["
                             << keyForLog << "] while it's unloading unrecoverably");
        rejectConnection(_ws, DocUnloadingError, StatusCodes::UNEXPECTED_CONDITION);
        _socket.reset();
        return;
    }

    // Takes a strong reference for the transfer and drops the station's own. A null socket means
    // the connection has already gone; there is nobody to answer, so the method returns quietly.
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    _socket.reset();
    if (!socket)
        return;

    // Reads the descriptor from the local `socket`, because `_socket` was just reset and LOG_RVS
    // would print -1.
    LOG_TRC("#" << socket->getFD() << ": Transfering DocBroker [" << keyForLog
                << "] from vetting station to own thread [" << docBroker->getPoll()->name() << ']');

    // The hand-over holds the broker weakly: it waits in the broker's own poll, which the
    // broker owns.
    auto handOver = [ws = _ws, id = _id, requestDetails = _requestDetails,
                     weakBroker = std::weak_ptr<DocumentBroker>(docBroker), keyForLog, url,
                     uriPublic, originalDocumentUrl = _originalDocumentUrl,
                     station = shared_from_this()](const std::shared_ptr<Socket>& moved)
    {
        // The broker may have gone while the hand-over was waiting. In that case, or if the socket
        // is not a StreamSocket, nothing is set up.
        const std::shared_ptr<DocumentBroker> broker = weakBroker.lock();
        const auto streamSocket = std::dynamic_pointer_cast<StreamSocket>(moved);
        if (!broker || !streamSocket)
            return;

        const int fd = streamSocket->getFD();
        // Declared outside the try block so that the handler below can dispose of it; it is still
        // null there when the failure came before the session was created.
        std::shared_ptr<ClientSession> session;
        try
        {
            LOG_DBG("Transfering docBroker [" << broker->getDocKeyForLog() << ']');
            streamSocket->setHandler(ws);

            const bool isReadOnly = Uri::hasReadonlyPermission(uriPublic.toString());
            session = broker->getSessions().createNewClientSession(ws, id, uriPublic, isReadOnly,
                                                                   requestDetails);
            if (!session)
            {
                LOG_ERR('#' << fd << " Failed to create Client Session [" << id << "] on docKey ["
                            << keyForLog << ']');
                return;
            }

            // An empty text means that no original address was given, and the session then keeps
            // its own default.
            if (!originalDocumentUrl.empty())
                session->setOriginalDocumentURL(originalDocumentUrl);
            LOG_DBG('#' << fd << " handler is " << session->getName());
            LOG_DBG('#' << fd << " ClientSession [" << session->getName() << "] for [" << keyForLog
                        << "] acquired for [" << Anonymizer::anonymizeUrl(url) << ']');

            // The session is added first, so a client that reads LoadAccepted is already known to
            // the broker.
            broker->getSessions().addSession(session);
            session->sendTextFrame(LoadAccepted);
        }
        catch (const std::exception& ex)
        {
            // The exception stops here instead of passing into the poll that runs the hand-over.
            // The client gets a load error and a close with POLICY_VIOLATION, whereas the refusals
            // for unloading use UNEXPECTED_CONDITION.
            LOG_ERR("Error while starting session on "
                    << keyForLog << " for socket #" << fd
                    << ". Terminating connection. Error: " << ex.what());
            rejectConnection(ws, "error: cmd=storage kind=loadfailed",
                             StatusCodes::POLICY_VIOLATION);
            // Not added: without its handler's reference, which would keep it for good.
            if (session)
                session->dispose();
        }
    };

    // The socket leaves the station's poll for the broker's. The hand-over may run after this
    // method has returned and on another thread, so it works on captured copies and must not refer
    // to the locals or parameters here.
    docBroker->adoptSocket(*_poll, socket, std::move(handOver));
}
