// The kit's incoming path without an engine: arbitrary server messages, framed as the stream
// socket stores them, go through the WebSocket handler into KitWebSocketHandler::handleMessage.
// The server is outside input for the kit: whatever arrives must be refused or queued, never
// crash or throw out of the handler.
//
// Input: messages separated by 0xff bytes, each after a first byte that picks one of the kit's
// command words (so the handlers behind them are reached). A first byte with its low bit set
// leaves the last message's record cut short, as a partly arrived record is.

#include "kit/KitWebSocket.hpp"

#include "net/FakeSocket.h"
#include "net/Socket.hpp"

#include "test/fuzz/FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace
{

constexpr std::string_view Words[] = {
    "",
    "tile ",
    "tilecombine ",
    "session 1 ",
    "session 1 file%3A%2F%2F%2Fa.odt ",
    "child-1 ",
    "child-1 load ",
    "getslide ",
    "setconfig ",
    "setloglevel ",
    "exit",
    "remotedocevent",
    "resizewindow ",
    "paintwindow ",
    "child-",
};

/// One record as the stream socket stores it: 8-byte little-endian length, then the bytes; at
/// most `keep` bytes of it.
std::string record(std::string_view payload, std::size_t keep)
{
    std::string out(8, '\0');
    const std::uint64_t n = payload.size();
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(payload);
    out.resize(std::min(out.size(), keep));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int fds[2];
    if (fakeSocketPipe2(fds) != 0)
        std::abort();

    {
        auto handler =
            std::make_shared<KitWebSocketHandler>("kit_fuzz", nullptr, "jail", nullptr, 0);
        auto socket =
            StreamSocket::createStreamSocket(std::string(), fds[0], Socket::Type::Unix, false,
                                             StreamSocket::HostType::LocalHost, handler);

        const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
        std::string records;
        std::size_t start = 0;
        while (start <= input.size())
        {
            std::size_t end = input.find('\xff', start);
            if (end == std::string_view::npos)
                end = input.size();
            const std::string_view piece = input.substr(start, end - start);
            std::string message(
                Words[(piece.empty() ? data[0] : static_cast<std::uint8_t>(piece[0])) %
                      std::size(Words)]);
            message.append(piece.substr(piece.empty() ? 0 : 1));
            const bool last = end == input.size();
            records +=
                record(message, last && (data[0] & 1) ? 8 + message.size() / 2 : std::string::npos);
            start = end + 1;
        }

        socket->getInBuffer().append(records.data(), records.size());
        SocketDisposition disposition(socket);
        handler->handleIncomingMessage(disposition);
        socket->closeFD();
    }
    fakeSocketClose(fds[1]);
    return 0;
}
