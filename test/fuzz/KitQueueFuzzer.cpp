// Drives one kit queue with arbitrary server messages, engine callbacks and tile requests, and
// takes them out again. The queue must never crash, throw anything but its documented errors,
// or hold more than it was given.
//
// Input: records of one operation byte, one length byte and that many bytes of text. The
// operation's low bits pick what to do; message operations prefix the text with a command that
// reaches the merge and tile paths, so the fuzzer spends its time there.

#include "kit/KitQueue.hpp"

#include "common/Exceptions.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

const char* const Prefixes[] = {
    "",
    "child-1 textinput id=0 text=",
    "child-1 textinput id=",
    "child-2 textinput id=0 text=",
    "child-1 removetextcontext id=0 before=",
    "child-1 removetextcontext ",
    "child-1 key ",
    "tile nviewid=0 part=0 width=256 height=256 tilewidth=3840 tileheight=3840 ",
    "tile ",
    "tilecombine nviewid=0 part=0 width=256 height=256 tilewidth=3840 tileheight=3840 ",
    "tilecombine ",
    "callback ",
};
constexpr std::size_t PrefixCount = sizeof(Prefixes) / sizeof(Prefixes[0]);

const char* const CallbackPrefixes[] = {"", "EMPTY, ", "0, 0, ", ".kemo:", "{ \"viewId\": "};
constexpr std::size_t CallbackPrefixCount = sizeof(CallbackPrefixes) / sizeof(CallbackPrefixes[0]);

[[noreturn]] void fail()
{
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kittest::FakePrioritizer prio;
    prio.priorityOf = [](const TileDesc& tile)
    {
        return static_cast<TilePrioritizer::Priority>(
            (tile.getTilePosX() ^ tile.getTilePosY() ^ tile.getId()) % 7 - 1);
    };
    prio.views.clear();
    prio.redirects = {{1, 0}};
    KitQueue queue(prio);

    // Upper bounds of what the queue may hold: every put adds at most one message or callback,
    // and a tile request at most one tile per byte of its text.
    std::size_t maxMessages = 0;
    std::size_t maxCallbacks = 0;
    std::size_t maxTiles = 0;

    std::size_t pos = 0;
    while (pos + 2 <= size)
    {
        const std::uint8_t op = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        const std::string_view text(reinterpret_cast<const char*>(data) + pos + 2, length);
        pos += 2 + length;

        switch (op % 8)
        {
        case 0:
        case 1:
        {
            const std::string message = Prefixes[(op >> 3) % PrefixCount] + std::string(text);
            const std::size_t tilesBefore = queue.getTileQueueSize();
            const std::size_t messagesBefore = queue.size();
            try
            {
                queue.put(message);
            }
            catch (const BadArgumentException&)
            {
                // Only a tile request that does not parse may be refused this way, and it
                // leaves the tile queues as they were.
                if (!message.starts_with("tile") || queue.getTileQueueSize() != tilesBefore)
                    fail();
            }
            catch (const std::runtime_error&)
            {
                if (!message.empty())
                    fail();
            }
            if (queue.size() > messagesBefore + 1)
                fail();
            maxMessages += 1;
            maxTiles += message.size();
            break;
        }
        case 2:
        {
            const std::size_t before = queue.size();
            const KitQueue::Payload payload = queue.pop();
            if (before > 0 ? (payload.empty() || queue.size() != before - 1) : !payload.empty())
                fail();
            if (maxMessages > 0)
                --maxMessages;
            break;
        }
        case 3:
        case 4:
        {
            const int type = static_cast<int>(op >> 3) - 2; // -2 .. 29, the elided types and some
            const int view = static_cast<int>(length % 4) - 1;
            const std::string payload =
                CallbackPrefixes[length % CallbackPrefixCount] + std::string(text);
            queue.putCallback(view, static_cast<TVKitCallbackType>(type), payload);
            ++maxCallbacks;
            break;
        }
        case 5:
        {
            KitQueue::Callback callback;
            const std::size_t before = queue.callbackSize();
            if (queue.getCallback(callback) != (before > 0))
                fail();
            if (maxCallbacks > 0)
                --maxCallbacks;
            break;
        }
        case 6:
        {
            if (queue.isTileQueueEmpty())
                break;
            prio.views.clear();
            for (char c : text.substr(0, 4))
                prio.views.emplace_back(static_cast<unsigned char>(c) % 3, 0.0f);

            const std::size_t before = queue.getTileQueueSize();
            TilePrioritizer::Priority priority = 0;
            const TileCombined combined = queue.popTileQueue(priority);
            const std::size_t taken = combined.getTiles().size();
            // One row of at most 16 tiles and two of at most 17, every tile taken from the queue.
            if (taken == 0 || taken > 50 || queue.getTileQueueSize() != before - taken)
                fail();
            for (const TileDesc& tile : combined.getTiles())
            {
                if (tile.getPart() != combined.getPart() || tile.getMode() != combined.getMode() ||
                    tile.getTileWidth() != combined.getTileWidth() ||
                    tile.getCanonicalViewId() != combined.getCanonicalViewId())
                    fail();
            }
            break;
        }
        case 7:
        {
            if (op & 0x80)
            {
                std::ostringstream os;
                queue.dumpState(os);
            }
            else
            {
                const std::size_t before = queue.getTileQueueSize();
                queue.reassignTileQueue((op >> 3) % 3, length % 3);
                if (queue.getTileQueueSize() > before)
                    fail();
            }
            break;
        }
        }

        if (queue.size() > maxMessages + 1 || queue.callbackSize() > maxCallbacks + 1 ||
            queue.getTileQueueSize() > maxTiles)
            fail();
    }
    return 0;
}
