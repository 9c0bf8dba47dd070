// Request vetting: turns one client connection that has passed the app handshake into a client
// session of its document.
//
// The client request dispatcher (wsd/ClientRequestDispatcher.hpp) makes one station per
// connection and calls `handleRequest` once, on the web-server poll's thread. The station checks
// that storage serves the document (`StorageBase::validate`), finds or creates the document's
// broker (`findOrCreateDocBroker`), tells the page "progress: { "id":"connect" }" and queues the
// move of the connection's socket to the broker's poll. There the hand-over installs the
// connection's WebSocket handler on the socket, has the broker make and add the session, and
// tells the page that its load was accepted. Nothing waits: no timer, no retry.
//
// Refusals: one protocol error text to the page, then the connection closes with a WebSocket
// status (only logged on emulated sockets): 1011 when the broker is refused or unloading, 1008
// when the session cannot be started; a URI that no storage serves raises BadRequestException
// for the dispatcher to answer (1001).
//
// Threads: the station's members belong to the web-server poll's thread; the hand-over runs on
// the broker's poll thread and touches only its own copies, the broker and the new session.
#pragma once

#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestDetails.hpp"

#include <Poco/URI.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

class SocketDisposition;
class StreamSocket;
class TerminatingPoll;
class WebSocketHandler;

/// The broker of `docKey` from the server's table, or a new one (of `type`, for `uri`,
/// `uriPublic`, `configId` and `appDocId`) entered there; `id` is the session it is for, only
/// logged. Refuses with "error: cmd=load kind=recycling" once a shutdown was requested and with
/// "error: cmd=load kind=docunloading" when the broker found is going away: the broker is then
/// null and the text says why (empty on success). Removes dead brokers first. Holds
/// `DocBrokersLock` throughout, so two connections for one new key get one broker. Any thread
/// but a broker's own (the web-server poll's).
std::pair<std::shared_ptr<DocumentBroker>, std::string>
findOrCreateDocBroker(DocumentBroker::ChildType type, const std::string& uri,
                      const std::string& docKey, const std::string& configId, const std::string& id,
                      const Poco::URI& uriPublic, unsigned appDocId);

class RequestVettingStation : public std::enable_shared_from_this<RequestVettingStation>
{
public:
    /// A station whose socket belongs to `poll` (the web-server poll) for the request of
    /// `requestDetails`.
    RequestVettingStation(std::shared_ptr<TerminatingPoll> poll,
                          const RequestDetails& requestDetails);

    RequestVettingStation(const RequestVettingStation&) = delete;
    RequestVettingStation& operator=(const RequestVettingStation&) = delete;

    /// Vets the connection `id` (which becomes the session's id) and hands it on; all it sends
    /// goes through `ws`. Throws BadRequestException for a URI that no storage serves and what
    /// `RequestDetails::sanitizeURI` throws; other refusals are answered here. `disposition`
    /// is not touched: the socket moves by the transfer queued on `poll`. Poll thread, once.
    void handleRequest(const std::string& id, const RequestDetails& requestDetails,
                       const std::shared_ptr<WebSocketHandler>& ws,
                       const std::shared_ptr<StreamSocket>& socket, unsigned appDocId,
                       const std::string& originalDocumentUrl, SocketDisposition& disposition);

private:
    /// The document's broker, after "progress: connect" to the page; null after the refusal.
    std::shared_ptr<DocumentBroker> createDocBroker(const std::string& docKey,
                                                    const std::string& configId,
                                                    const std::string& url,
                                                    const Poco::URI& uriPublic);

    /// Refuses a broker that unloads, or queues the socket's move to the broker's poll with
    /// the hand-over.
    void createClientSession(const std::shared_ptr<DocumentBroker>& docBroker,
                             const std::string& docKey, const std::string& url,
                             const Poco::URI& uriPublic);

    /// The socket's descriptor for the station's log lines; -1 once the socket has gone.
    int logFD() const;

    RequestDetails _requestDetails;
    std::string _id;
    const std::shared_ptr<TerminatingPoll> _poll;
    std::shared_ptr<WebSocketHandler> _ws;
    std::weak_ptr<StreamSocket> _socket;
    const std::chrono::steady_clock::time_point _created;
    unsigned _appDocId = 0;
    std::string _originalDocumentUrl;
};
