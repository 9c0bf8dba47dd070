// Drives one tile cache with arbitrary "invalidatetiles:" texts, tile stores (blobs whose first
// byte is a keyframe's, a delta's or anything), size limits, renderings and clears. After every
// step the part-and-mode index must list exactly the cached tiles with the accounted size, and an
// invalidation must mark exactly what a scan of every tile marks.
//
// Input: records of one operation byte, one length byte and that many bytes.

#include "wsd/TileCache.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Plays the records of one input against a fresh cache, with two views and a running wire id as
// the state that lasts between records. Tiles come from a space of 192 keys, small enough that
// records often meet the same tile and that an invalidation can look up every key before and
// after. The expected result is worked out first, from lookups and the parsed message, because the
// call under test changes what those lookups would give.
constexpr int Twips = 3840;
constexpr int Grid = 4;
const char* const Parts[] = {"0", "1", "2"};
constexpr int PartCount = 3;
constexpr int Modes = 2;
constexpr int Views = 2;

// Most of these stop where a value is due, so that the record's text supplies it and whatever
// follows.
const char* const Prefixes[] = {
    "",
    "EMPTY",
    "EMPTY, ",
    "EMPTY, 1, ",
    "EMPTY, 2, 1 wid=",
    "part=",
    "part=0 x=",
    "part=1 mode=1 x=",
    "part=0 mode=0 x=0 y=0 width=",
    "part=2 mode=1 x=3840 y=3840 width=3840 height=",
};
constexpr std::size_t PrefixCount = sizeof(Prefixes) / sizeof(Prefixes[0]);

/// A view that accepts everything.
class Subscriber : public TileSubscriber
{
public:
    bool sendTileNow(const TileDesc&, const Tile& tile) override { return tile != nullptr; }
    bool sendTextFrame(const char*, int length) override { return length > 0; }
    const std::string& getId() const override { return _id; }
    const std::string& getUserId() const override { return _id; }
    const std::string& getName() const override { return _id; }

private:
    // Every subscriber has this same id, so the two views differ as objects and not by id.
    std::string _id = "1";
};

/// The tile of key number `n` (every key of the fuzzer's small space).
TileDesc tileOf(unsigned n, int ver = 0, int id = -1)
{
    // Reads the number as mixed digits: x, y, part, mode, view. For 100 that gives x 0, y 1 (3840
    // twips), part "0", mode 0 and view 1. Callers may pass any byte, since numbers from 192 up
    // wrap around: 200 names the same tile as 8.
    const int x = static_cast<int>(n % Grid);
    const int y = static_cast<int>(n / Grid % Grid);
    const int part = static_cast<int>(n / (Grid * Grid) % PartCount);
    const int mode = static_cast<int>(n / (Grid * Grid * PartCount) % Modes);
    const int view = static_cast<int>(n / (Grid * Grid * PartCount * Modes) % Views);
    return TileDesc(view, Parts[part], mode, 256, 256, x * Twips, y * Twips, Twips, Twips, ver, 0,
                    id);
}
constexpr unsigned KeyCount = Grid * Grid * PartCount * Modes * Views;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// What a scan of every tile marks for a parsed invalidation.
bool hits(const TileDesc& tile, const std::string& part, int mode, const Util::Rectangle& r)
{
    // Part "-1" stands for every part, but the mode must still match. The view is not compared, so
    // the tiles of both views are marked.
    if ((part != "-1" && part != tile.getPart()) || mode != tile.getMode())
        return false;
    const std::int64_t left = tile.getTilePosX();
    const std::int64_t top = tile.getTilePosY();
    // Touching edges count as a hit: a rectangle that ends at x 3840 marks the tile at 0 and the
    // one that starts at 3840. The 64-bit sums can't overflow.
    return std::max<std::int64_t>(left, r.left) <=
               std::min<std::int64_t>(left + tile.getTileWidth(), r.right) &&
           std::max<std::int64_t>(top, r.top) <=
               std::min<std::int64_t>(top + tile.getTileHeight(), r.bottom);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TileCache cache("file:///fuzz.odt", std::chrono::system_clock::time_point(), false);
    std::vector<std::shared_ptr<TileSubscriber>> views{std::make_shared<Subscriber>(),
                                                       std::make_shared<Subscriber>()};
    const auto now = std::chrono::steady_clock::now();
    TileWireId wid = 1;

    std::size_t pos = 0;
    while (pos + 2 <= size)
    {
        const std::uint8_t op = data[pos];
        // The loop condition keeps this subtraction from wrapping. A last record that claims more
        // bytes than are left gets what there is, and a lone last byte is ignored.
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        const auto* bytes = reinterpret_cast<const char*>(data + pos + 2);
        pos += 2 + length;
        const unsigned first = length > 0 ? static_cast<unsigned char>(bytes[0]) : 0;

        switch (op % 6)
        {
        case 0: // invalidation
        {
            // The quotient picks the prefix independently of the operation: 30 is operation 0 with
            // prefix 5, "part=".
            const std::string message = std::string("invalidatetiles: ") +
                                        Prefixes[(op / 6) % PrefixCount] +
                                        std::string(bytes, length);
            std::string part;
            int mode = 0;
            TileWireId parsedWid = 0;
            const Util::Rectangle rect =
                TileCache::parseInvalidateMsg(message, part, mode, parsedWid);
            check(rect.left <= rect.right && rect.top <= rect.bottom);

            // Each cached tile with the validity it must have afterwards. A tile that was already
            // invalid stays so, whether or not it is hit.
            std::vector<std::pair<Tile, bool>> before;
            for (unsigned n = 0; n < KeyCount; ++n)
                if (Tile tile = cache.lookupTile(tileOf(n)))
                    before.emplace_back(tile,
                                        tile->isValid() && !hits(tileOf(n), part, mode, rect));
            // The result tells whether anything was cached, not whether the rectangle hit a tile.
            check(cache.invalidateTilesFromMessage(message, first % Views) == !before.empty());
            for (const auto& [tile, valid] : before)
                check(tile->isValid() == valid);
            break;
        }
        case 1: // store a blob
        case 2:
        {
            // The first byte picks the key, the second the kind of blob.
            std::vector<char> blob(bytes + std::min<std::size_t>(length, 1), bytes + length);
            if (!blob.empty())
            {
                static const char Kinds[] = {'Z', static_cast<char>(0x89), 'D'};
                // Bytes below 192 are folded onto the three kinds, for example 100 to 0x89, so
                // that most blobs are a keyframe or a delta. The rest stay as they are and match
                // none of the three.
                if (static_cast<unsigned char>(blob[0]) < 192)
                    blob[0] = Kinds[static_cast<unsigned char>(blob[0]) % 3];
            }
            TileDesc tile = tileOf(first);
            // Operation 2 takes rising ids, while operation 1 derives the id from the key byte, so
            // a repeated store can bring an equal id or one that jumps back or ahead.
            tile.setWireId(op % 6 == 2 ? wid++ : first * 0x100000u);
            // Must be read before the store, which can itself add the tile.
            const bool cached = cache.lookupTile(tile) != nullptr;
            const Tile stored = cache.saveDataToCache(tile, blob.data(), blob.size());
            const bool keyframe =
                !blob.empty() && (blob[0] == 'Z' || static_cast<unsigned char>(blob[0]) == 0x89);
            // A keyframe must be stored. Anything else, an empty blob included, gives a tile
            // exactly when the key was cached before and still is: a delta for an unknown key must
            // give null.
            check((stored != nullptr) == (keyframe || (cached && cache.lookupTile(tile))));
            if (stored)
            {
                check(stored->isValid());
                std::vector<char> changes;
                // Changes since id 0 must be all that the tile holds.
                check(stored->appendChangesSince(changes, 0) == true);
                check(changes.size() == stored->size());
            }
            break;
        }
        case 3: // the byte limit
            // Limits run from 0 to 16320 bytes in steps of 64.
            cache.setMaxCacheSize(static_cast<std::uint64_t>(first) * 64);
            break;
        case 4: // renderings
        {
            // One byte sets version, view and action: 28 gives version 0, the second view and a
            // subscription. An odd key byte gives id 0, an even one -1.
            const TileDesc tile = tileOf(first, op / 6 % 4, first % 2 ? 0 : -1);
            const auto& view = views[op / 24 % views.size()];
            if (op / 6 % 3 == 0)
                cache.forgetGoneTile(tile);
            else if (op / 6 % 3 == 1)
                cache.subscribeToTileRendering(tile, view, now);
            else
            {
                // Unlike in the stores above, the first byte stays in the blob, so it picks both
                // the key and the kind.
                const std::vector<char> blob(bytes, bytes + length);
                TileDesc answer = tile;
                answer.setWireId(wid++);
                cache.saveTileAndNotify(answer, blob.data(), blob.size());
            }
            break;
        }
        default:
            // The other six remainders change nothing.
            if (first % 8 == 0)
                cache.clear();
            else if (first % 8 == 1)
                views.back() = std::make_shared<Subscriber>(); // the old view goes away
            break;
        }

        check(cache.checkIndexForTest());
    }
    return 0;
}
