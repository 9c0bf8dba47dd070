// The first handler of every client connection: reads the app handshake and hands the
// connection to request vetting.
//
// The desktop shell opens one emulated connection per document tab to the client listening
// socket; `PlainSocketFactory` gives each accepted connection a fresh `ClientRequestDispatcher`
// on the web-server poll. The connection's first message is the app handshake
// "<url> <appDocId> <original url>" (the last field, or the last two, may be missing; the
// original URL may hold blanks). The dispatcher takes exactly that one message, builds the
// request details, makes the connection's WebSocket handler, tells the page
// "progress: { "id":"find" }" and passes everything to a new `RequestVettingStation`, which moves
// the socket to its document broker's poll. Messages the page sent right behind the handshake
// stay in the socket's input for the session there: they are never read as a second handshake.
//
// A handshake that cannot be served gets "error: cmd=internal kind=load" and the connection
// closes as going away (1001).
//
// The dispatcher itself sends nothing (a `SimpleSocketHandler`): its WebSocket handler does.
//
// Threads: made on the accept poll's thread; used on the web-server poll's thread from then on.
// The connection counter is the only state shared between connections (atomic).
#pragma once

#include "net/ServerSocket.hpp"
#include "net/Socket.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class RequestDetails;
class RequestVettingStation;
class WebSocketHandler;

/// Makes the socket and dispatcher of an accepted client connection. Accept poll thread.
class PlainSocketFactory final : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int physicalFd, Socket::Type type) override;
};

/// The app handshake split into its fields.
struct AppHandshake
{
    /// The document URL: the text before the first blank, or the whole message without one.
    std::string url;
    /// Whether there was a blank after the URL, and the appDocId text after it.
    bool hasAppDocId = false;
    std::string appDocIdText;
    /// The appDocId, when its text is a decimal number that fits 32 bits (leading blanks and
    /// tabs and one '+' allowed, anything after the digits ignored); empty otherwise.
    std::optional<std::uint32_t> appDocId;
    /// Everything after the second blank; "" without one.
    std::string originalUrl;

    [[nodiscard]] static AppHandshake parse(std::string_view message);

    /// The number of an appDocId text as `parse` reads it.
    [[nodiscard]] static std::optional<std::uint32_t> parseAppDocId(std::string_view text);
};

class ClientRequestDispatcher final : public SimpleSocketHandler
{
public:
    ClientRequestDispatcher();
    ~ClientRequestDispatcher() override;

    /// Takes the next connection id ("001", "002" ...) and remembers the socket.
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;

    /// The first message is the app handshake; it alone is taken from the input. Afterwards
    /// nothing is read: the rest waits for the session.
    void handleIncomingMessage(SocketDisposition& disposition) override;

    /// Shuts the socket down.
    void onDisconnect() override;

    const std::string& getId() const { return _id; }

private:
    /// Makes the WebSocket handler and has a new vetting station handle the connection;
    /// refuses it (1001) when that fails.
    void handleClientWsUpgrade(const RequestDetails& requestDetails, SocketDisposition& disposition,
                               const std::shared_ptr<StreamSocket>& socket, std::uint32_t appDocId,
                               const std::string& originalUrl);

    std::weak_ptr<StreamSocket> _socket;
    std::string _id;
    std::shared_ptr<RequestVettingStation> _rvs;
    bool _handshakeDone = false;
};
