// The server's half of the key benchmarks: one tab on a running server, speaking as the
// editor page speaks (the key messages, the tile requests for what an invalidation meets, the
// acknowledgements), timing a key until the first tile it changed has come.

#pragma once

#include "common/Protocol.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace BenchSupport
{

/// The page's tiles: 256 pixels, 3840 twips a side.
inline constexpr int ServerTabTileTwips = 3840;

/// The server's half: one tab on the server, speaking as the editor page speaks.
class ServerTab
{
public:
    using Clock = std::chrono::steady_clock;

    /// Loads `url` and takes its first tile; false when the document did not come.
    bool open(const std::string& url)
    {
        _tab.handshake(url, 4242);
        const std::optional<std::string> status = _tab.waitForMessage("status:");
        if (!status)
            return false;
        const std::size_t width = status->find("\"width\"");
        if (width != std::string::npos)
            _widthTwips = std::stoi(status->substr(status->find(':', width) + 1));
        _tab.clearReceived();
        _tab.send("clientvisiblearea x=0 y=0 width=11520 height=7680");
        return requestTiles(0, 0, 1, 1) && firstTile() && rest();
    }

    /// One key until the first tile it changed came: the time it took, and until when the
    /// invalidation was read and the tiles asked for; none on failure. The other tiles it
    /// changed are read afterwards, untimed.
    struct Round
    {
        Clock::duration took;
        Clock::duration untilAsked;
    };
    std::optional<Round> keyToFirstTile()
    {
        const Clock::time_point start = Clock::now();
        if (!_tab.send("key type=input char=97 key=0") || !_tab.send("key type=up char=97 key=0"))
            return std::nullopt;
        for (;;)
        {
            const std::optional<std::string> packet = _tab.readPacket();
            if (!packet)
                return std::nullopt;
            if (!packet->starts_with("invalidatetiles:"))
                continue;
            if (!requestInvalidated(*packet))
                return std::nullopt;
            if (_wanted.empty())
                continue;
            break;
        }
        const Clock::duration untilAsked = Clock::now() - start;
        if (!firstTile())
            return std::nullopt;
        const Clock::duration took = Clock::now() - start;
        if (!rest())
            return std::nullopt;
        return Round{took, untilAsked};
    }

private:
    /// The value of `name=` in the first line of `message` (a tile's PNG follows it), empty when
    /// it has none.
    static std::string headerToken(const std::string& message, std::string_view name)
    {
        std::string value;
        const std::string_view header = std::string_view(message).substr(0, message.find('\n'));
        return ZIRAProtocol::getTokenStringFromMessage(header, name, value) ? value : std::string();
    }

    static int headerNumber(const std::string& message, std::string_view name)
    {
        const std::string text = headerToken(message, name);
        return text.empty() ? 0 : std::stoi(text);
    }

    /// Asks, as the page does, for every tile of the document's width the invalidation meets.
    bool requestInvalidated(const std::string& invalidation)
    {
        if (invalidation.find("EMPTY") != std::string::npos)
            return requestTiles(0, 0, _widthTwips, ServerTabTileTwips);
        return requestTiles(headerNumber(invalidation, "x"), headerNumber(invalidation, "y"),
                            headerNumber(invalidation, "width"),
                            headerNumber(invalidation, "height"));
    }

    bool requestTiles(int x, int y, int width, int height)
    {
        const int right = std::min(x + width, _widthTwips);
        constexpr int side = ServerTabTileTwips;
        for (int ty = y / side * side; ty < y + height && ty < 7680; ty += side)
            for (int tx = x / side * side; tx < right; tx += side)
            {
                const int id = _nextId++;
                _wanted.insert(id);
                if (!_tab.send("tile nviewid=0 part=0 width=256 height=256 tileposx=" +
                               std::to_string(tx) + " tileposy=" + std::to_string(ty) +
                               " tilewidth=3840 tileheight=3840 id=" + std::to_string(id)))
                    return false;
            }
        return true;
    }

    /// Reads until one of the tiles asked for came (a PNG), acknowledging it.
    bool firstTile()
    {
        for (;;)
        {
            const std::optional<std::string> packet = _tab.readPacket();
            if (!packet)
                return false;
            if (!packet->starts_with("tile:"))
                continue;
            const std::string id = headerToken(*packet, "id");
            if (id.empty() || _wanted.erase(std::stoi(id)) == 0)
                continue;
            const std::size_t header = packet->find('\n');
            if (header == std::string::npos || header + 1 >= packet->size() ||
                static_cast<unsigned char>((*packet)[header + 1]) != 0x89)
                return false;
            _tab.send("tileprocessed wids=" + headerToken(*packet, "wid"));
            return true;
        }
    }

    bool rest()
    {
        while (!_wanted.empty())
            if (!firstTile())
                return false;
        return true;
    }

    wsdtest::ClientConnection _tab;
    int _widthTwips = 3 * ServerTabTileTwips;
    int _nextId = 1;
    std::set<int> _wanted;
};

} // namespace BenchSupport
