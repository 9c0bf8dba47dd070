// The first handler of every client connection; see ClientRequestDispatcher.hpp.

#include "wsd/ClientRequestDispatcher.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "net/NetUtil.hpp"
#include "net/WebSocketHandler.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/RequestVettingStation.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>

namespace
{

/// Gives every connection of the process its id, from 1.
std::atomic<std::uint64_t> ConnectionCounter{1};

constexpr char FindMessage[] = "progress: { \"id\":\"find\" }";
// Serves as the text message and as the reason of the close frame; a close reason may hold at most
// 123 bytes, so this text has to stay short.
constexpr char InternalLoadError[] = "error: cmd=internal kind=load";

/// The page is told that its request failed, then the connection closes as going away.
void refuse(const std::shared_ptr<WebSocketHandler>& ws,
            const std::shared_ptr<StreamSocket>& socket)
{
    // The text has to go before the shutdown, because no message may follow a close frame.
    ws->sendTextMessage(InternalLoadError, false);
    ws->shutdownWithStatus(WebSocketHandler::StatusCodes::ENDPOINT_GOING_AWAY, InternalLoadError);
    socket->ignoreInput();
}

} // namespace

// ---- PlainSocketFactory ---------------------------------------------------------------------

std::shared_ptr<Socket> PlainSocketFactory::create(int physicalFd, Socket::Type type)
{
    // Each connection gets a dispatcher of its own, since the handler keeps per-connection state:
    // the id, the socket and whether the handshake was taken.
    return StreamSocket::createStreamSocket(
        std::string(), physicalFd, type, false, StreamSocket::HostType::LocalHost,
        std::make_shared<ClientRequestDispatcher>(), StreamSocket::ReadType::NormalRead,
        std::chrono::steady_clock::now());
}

// ---- AppHandshake ---------------------------------------------------------------------------

std::optional<std::uint32_t> AppHandshake::parseAppDocId(std::string_view text)
{
    // Reads the number by hand in three steps: blanks and tabs, one optional plus sign, then
    // digits up to the first other character. "+12abc" gives 12; "-1", "++1" and "" have no digit
    // at the expected place and give nothing.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;

    // Wider than the result so that the range check can see the excess. The value is at most
    // 4294967295 before each step, so ten times it plus a digit fits easily, however long the
    // text. "4294967295" is accepted, "4294967296" is not.
    std::uint64_t value = 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // A tab's id never exceeds 32 bits; a larger number is no id rather than its low bits.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    // Tells a missing number from the number 0, which is a valid result.
    if (i == first)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

AppHandshake AppHandshake::parse(std::string_view message)
{
    AppHandshake handshake;
    const std::size_t firstBlank = message.find(' ');
    if (firstBlank == std::string_view::npos)
    {
        // Without a blank the whole message is the URL, and hasAppDocId stays false, which the
        // caller logs differently from an unreadable id.
        handshake.url = std::string(message);
        return handshake;
    }

    handshake.url = std::string(message.substr(0, firstBlank));
    handshake.hasAppDocId = true;
    const std::string_view rest = message.substr(firstBlank + 1);
    const std::size_t secondBlank = rest.find(' ');
    // Without a second blank the length is npos, which takes all the rest as the id text.
    handshake.appDocIdText = std::string(rest.substr(0, secondBlank));
    if (secondBlank != std::string_view::npos)
        handshake.originalUrl = std::string(rest.substr(secondBlank + 1));
    handshake.appDocId = parseAppDocId(handshake.appDocIdText);
    return handshake;
}

// ---- ClientRequestDispatcher ----------------------------------------------------------------

ClientRequestDispatcher::ClientRequestDispatcher() = default;

ClientRequestDispatcher::~ClientRequestDispatcher() = default;

void ClientRequestDispatcher::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    // fetch_add returns the value before the increment, so two connections never share a number,
    // even when they arrive on different threads.
    _id = Util::encodeId(ConnectionCounter.fetch_add(1), 3, '0');
    // Held weakly: the socket was created with this handler, and a strong reference back could
    // keep both alive for good. Every later use therefore has to lock it and cope with null.
    _socket = socket;
    _fd = socket->getFD();
    LOG_TRC_S("Connected #" << _fd << " (connection " << _id << ") to ClientRequestDispatcher "
                            << static_cast<const void*>(this));
}

void ClientRequestDispatcher::handleIncomingMessage(SocketDisposition& disposition)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR("Invalid socket while handling incoming client request");
        return;
    }

    // What follows the handshake belongs to the session on the broker's poll.
    if (_handshakeDone)
        return;

    // Without a complete record the flag stays unset, so the next call tries again.
    const std::optional<std::string> message = socket->takeFirstInputRecord();
    if (!message)
        return;
    // Set before the message is looked at, so a handshake that turns out to be bad is not followed
    // by an attempt to read the next message as another one.
    _handshakeDone = true;

    const AppHandshake handshake = AppHandshake::parse(*message);
    if (!handshake.hasAppDocId)
        LOG_INF_S("App handshake with no appDocId, URL [" << Anonymizer::anonymizeUrl(*message)
                                                          << ']');
    else
    {
        // An unreadable id does not end the connection: it is logged, and the request goes on with
        // the id 0, just as when the id is missing.
        if (!handshake.appDocId)
            LOG_ERR_S("Bad document ID \"" << handshake.appDocIdText << "\" in \""
                                           << Anonymizer::anonymizeUrl(*message) << '"');
        LOG_INF_S("App handshake for appDocId ["
                  << handshake.appDocId.value_or(0) << "] with URL ["
                  << Anonymizer::anonymizeUrl(handshake.url) << "] and original URL ["
                  << Anonymizer::anonymizeUrl(handshake.originalUrl) << ']');
    }

    // Optional so that the object can be built inside the try block, where a bad URL throws, and
    // still be used after it.
    std::optional<RequestDetails> requestDetails;
    try
    {
        requestDetails.emplace(handshake.url);
    }
    catch (const std::exception& ex)
    {
        // The page hears of it like of any other request that cannot be served.
        LOG_ERR_S("Invalid URL in the app handshake [" << Anonymizer::anonymizeUrl(handshake.url)
                                                       << "]: " << ex.what());
        // There are no request details to build the WebSocket handler from at this point, so it is
        // made from the raw handshake message.
        refuse(std::make_shared<WebSocketHandler>(socket, *message), socket);
        return;
    }

    handleClientWsUpgrade(*requestDetails, disposition, socket, handshake.appDocId.value_or(0),
                          handshake.originalUrl);
}

void ClientRequestDispatcher::handleClientWsUpgrade(const RequestDetails& requestDetails,
                                                    SocketDisposition& disposition,
                                                    const std::shared_ptr<StreamSocket>& socket,
                                                    std::uint32_t appDocId,
                                                    const std::string& originalUrl)
{
    const std::string url = requestDetails.getField(RequestDetails::Field::DocumentUri);
    LOG_TRC_S("Client WS request: " << Anonymizer::anonymizeUrl(requestDetails.getURI())
                                    << ", url: " << Anonymizer::anonymizeUrl(url) << ", socket #"
                                    << socket->getFD());

    // Made before the try block because the catch below needs it to tell the page about the
    // failure.
    const auto ws = std::make_shared<WebSocketHandler>(socket, requestDetails);
    ws->setMaxIncomingMessageSize(ZIRAWSD::MaxClientMessageBytes);
    try
    {
        if (static_cast<unsigned>(ZIRAWSD::NumConnections.load()) >=
            static_cast<unsigned>(ZIRAWSD::MaxConnections))
            LOG_INF_S("Limit on maximum number of connections of " << ZIRAWSD::MaxConnections
                                                                   << " reached.");

        LOG_TRC_S("Creating RVS for key: " << requestDetails.getVettingKeyForLog());
        std::shared_ptr<TerminatingPoll> webSrvPoll = ZIRAWSD::getWebSrvPoll();
        // Thrown rather than returned, so that a missing poll ends in the same refusal as any
        // other failure in this block.
        if (!webSrvPoll)
            throw std::runtime_error("The server is not serving client connections");
        _rvs = std::make_shared<RequestVettingStation>(std::move(webSrvPoll), requestDetails);

        LOG_TRC_S("Sending to Client [" << FindMessage << ']');
        // Sent before the station takes over, because handleRequest may hand the socket to another
        // poll, and this thread should not write to it after that.
        ws->sendTextMessage(FindMessage, false);

        // The station is kept in a member, so it outlives this call and stays with the
        // connection's dispatcher.
        _rvs->handleRequest(_id, requestDetails, ws, socket, appDocId, originalUrl, disposition);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR_S("Error while handling Client WS Request: " << ex.what());
        refuse(ws, socket);
    }
}

void ClientRequestDispatcher::onDisconnect()
{
    LOG_TRC_S("ClientRequestDispatcher " << _id << " disconnected");
    // The socket may already be gone by now, in which case there is nothing left to shut down.
    if (const std::shared_ptr<StreamSocket> socket = _socket.lock())
    {
        socket->asyncShutdown();
        socket->syncShutdown();
    }
}
