// The delta generator: rows kept and compared in run-length form, moved rows found by their
// hashes, delta commands, keyframes and the cache.

#include "kit/Delta.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Png.hpp"
#include "common/ScratchStock.hpp"

#include "kit/DeltaRows.hpp"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>

namespace
{

constexpr int CompressionLevel = -3;
constexpr int MaxSide = DeltaGenerator::MaxDeltaSide;
/// The keyframe layout of the largest tile: every row with all its pixels stored.
constexpr std::size_t MaxPackedBytes = MaxSide * (34 + 4 * std::size_t(MaxSide));
/// The commands of the largest delta: in each row at most 65 'd' runs (a run holds three pixels
/// or more and an unchanged pixel ends it, only the last run may be shorter), whose pixels do
/// not overlap; and the 't'.
constexpr std::size_t MaxRowCommandBytes = 4 * 65 + 4 * std::size_t(MaxSide);
constexpr std::size_t MaxCommandBytes = MaxSide * MaxRowCommandBytes + 1;

inline std::uint32_t loadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

/// A pixel, kept in the painting's byte order, as it goes on the wire: R, G, B, A.
inline std::uint32_t wirePixel(std::uint32_t pixel, TVKitTileMode mode)
{
    if (mode != TVKIT_TILEMODE_BGRA)
        return pixel;
    unsigned char bytes[4];
    std::memcpy(bytes, &pixel, 4);
    std::swap(bytes[0], bytes[2]);
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

inline void storePixel(unsigned char* out, std::uint32_t pixel)
{
    std::memcpy(out, &pixel, 4);
}

std::string hexDump(const unsigned char* data, std::size_t size)
{
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    for (std::size_t i = 0; i < size; ++i)
    {
        if (i % 32 == 0)
            os << '\n' << std::setw(4) << i << ": ";
        os << std::setw(2) << static_cast<unsigned>(data[i]) << ' ';
    }
    return os.str();
}

/// What one encoding at a time uses: one zstd context at the generator's level and the buffers
/// that a keyframe or delta is built and compressed in, kept for the next encoding.
class EncodingScratch
{
public:
    /// The thread's context, made on first use; null when zstd cannot make one.
    ZSTD_CCtx* context()
    {
        if (!_context)
        {
            _context.reset(ZSTD_createCCtx());
            if (_context && ZSTD_isError(ZSTD_CCtx_setParameter(
                                _context.get(), ZSTD_c_compressionLevel, CompressionLevel)))
                _context.reset();
        }
        return _context.get();
    }

    /// Room for the packed rows of any tile; null when it cannot be allocated.
    unsigned char* packed()
    {
        if (!_packed)
            _packed.reset(new (std::nothrow) unsigned char[MaxPackedBytes]);
        return _packed.get();
    }

    /// Room for `size` compressed bytes; null when it cannot be allocated.
    char* compressed(std::size_t size)
    {
        if (size > _compressedSize)
        {
            _compressed.reset(new (std::nothrow) char[size]);
            _compressedSize = _compressed ? size : 0;
        }
        return _compressed.get();
    }

    /// Room for the pixels of one row.
    unsigned char* row() { return _row.data(); }

    /// Room for the uncompressed commands of any delta; null when it cannot be allocated.
    std::uint8_t* commands()
    {
        if (!_commands)
            _commands.reset(new (std::nothrow) std::uint8_t[MaxCommandBytes]);
        return _commands.get();
    }

private:
    struct FreeContext
    {
        void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
    };
    std::unique_ptr<ZSTD_CCtx, FreeContext> _context;
    std::unique_ptr<unsigned char[]> _packed;
    std::unique_ptr<std::uint8_t[]> _commands;
    std::unique_ptr<char[]> _compressed;
    std::size_t _compressedSize = 0;
    std::array<unsigned char, 4 * MaxSide> _row;
};

/// The scratch of the encodings running now, lent to each for one tile (see
/// DeltaGenerator::releaseScratch).
ScratchStock<EncodingScratch>& scratchStock()
{
    // Never destroyed: a kit's thread may still render, or let its last document go, while the
    // process exits.
    static ScratchStock<EncodingScratch>* const instance = new ScratchStock<EncodingScratch>();
    return *instance;
}

/// The hash of a row in run-length form: its stored pixels' and its mask's.
std::uint64_t packedHash(const unsigned char* packed)
{
    const int count = packed[0] | packed[1] << 8;
    std::uint64_t hash = DeltaRows::hashRow(packed + 34, count);
    for (int word = 0; word < 4; ++word)
    {
        std::uint64_t mask;
        std::memcpy(&mask, packed + 2 + 8 * word, 8);
        hash = (hash ^ mask) * 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(word);
    }
    return hash;
}

/// The stored pixels of a packed row, from the painting's byte order to the wire's.
void storedToWire(unsigned char* packed, TVKitTileMode mode)
{
    if (mode != TVKIT_TILEMODE_BGRA)
        return;
    const int count = packed[0] | packed[1] << 8;
    unsigned char* const stored = packed + 34;
    for (int i = 0; i < count; ++i)
        storePixel(stored + 4 * i, wirePixel(loadPixel(stored + 4 * i), mode));
}

/// The previous tile's rows by hash, so that a changed row is looked for among them without
/// comparing it with each. Rows of one hash are chained in ascending order.
class RowTable
{
public:
    void build(DeltaGenerator::DeltaData& prev)
    {
        _heads.fill(-1);
        // Backwards, so that each chain comes out in ascending order.
        for (int y = prev.getHeight() - 1; y >= 0; --y)
        {
            const std::uint64_t hash = prev.rowHash(y);
            const std::size_t slot = find(hash);
            _keys[slot] = hash;
            _next[y] = _heads[slot];
            _heads[slot] = static_cast<std::int16_t>(y);
        }
    }

    /// The first previous row in circular order from `start` (start, start + 1, ..., the last
    /// row, 0, ..., start - 1) that is `packed` (a row in run-length form); -1 when there is
    /// none.
    int find(std::uint64_t hash, int start, const unsigned char* packed,
             const DeltaGenerator::DeltaData& prev) const
    {
        const std::int16_t head = _heads[find(hash)];
        for (int s = head; s >= 0; s = _next[s])
            if (s >= start && prev.rowEquals(s, packed))
                return s;
        for (int s = head; s >= 0 && s < start; s = _next[s])
            if (prev.rowEquals(s, packed))
                return s;
        return -1;
    }

private:
    static constexpr std::size_t Slots = 4 * MaxSide; // at most a quarter full

    /// The slot of `hash`, or the empty slot where it would go.
    std::size_t find(std::uint64_t hash) const
    {
        // The row hash is a plain sum: the multiplication spreads near sums apart.
        std::size_t slot = static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 54);
        while (_heads[slot] >= 0 && _keys[slot] != hash)
            slot = (slot + 1) % Slots;
        return slot;
    }

    std::array<std::uint64_t, Slots> _keys;
    std::array<std::int16_t, Slots> _heads;
    std::array<std::int16_t, MaxSide> _next;
};

/// The first pixel at or after x whose bit is `set` in `bits` (width when there is none).
template <bool Set> int nextPixel(const DeltaRows::Bits& bits, int x, int width)
{
    for (int word = x >> 6; x < width; x = 64 * ++word)
    {
        const std::uint64_t candidates =
            (Set ? bits[word] : ~bits[word]) & (~std::uint64_t(0) << (x & 63));
        if (candidates)
            return std::min(width, 64 * word + std::countr_zero(candidates));
    }
    return width;
}

/// Writes at `out` the 'd' commands that turn the previous version of row y into `to` (both
/// `width` pixels), given the pixels where they differ; returns the end of what it wrote.
std::uint8_t* diffRow(const DeltaRows::Bits& differ, const unsigned char* to, int width, int y,
                      std::uint8_t* out, TVKitTileMode mode)
{
    for (int x = nextPixel<true>(differ, 0, width); x < width;
         x = nextPixel<true>(differ, x, width))
    {
        // A run keeps its first three pixels even when some are equal (a 'd' costs 3 bytes
        // itself), then ends at the first equal pixel, at 254 pixels or at the row's end.
        const int n =
            x + 3 >= width ? width - x : std::min(254, nextPixel<false>(differ, x + 3, width) - x);
        out[0] = 'd';
        out[1] = static_cast<std::uint8_t>(y);
        out[2] = static_cast<std::uint8_t>(x);
        out[3] = static_cast<std::uint8_t>(n);
        out += 4;
        for (int i = 0; i < n; ++i, out += 4)
            storePixel(out, wirePixel(loadPixel(to + 4 * (x + i)), mode));
        LOG_TRC("row " << y << " different " << n << "pixels");
        x += n;
    }
    return out;
}

} // namespace

std::size_t TileLocation::hash() const
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : part)
    {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    const auto ext = [](int v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); };
    const std::uint64_t result = (ext(left) << 20) ^ ext(top) ^ (ext(size) << 7) ^
                                 (ext(canonicalViewId) << 24) ^ (ext(mode) << 28) ^ (h << 15);
    return static_cast<std::size_t>(result);
}

// ---- DeltaData ---------------------------------------------------------------------------

void DeltaGenerator::DeltaData::reset(TileWireId wid, int width, int height)
{
    _wid = wid;
    _width = width;
    _height = height;
    _rows.reset();
    _rowBytes = 0;
    _hashed.fill(false);
}

bool DeltaGenerator::DeltaData::rowEquals(int y, const unsigned char* packed) const
{
    const unsigned char* const mine = row(y);
    // The count bytes first: rows of another count differ, and the memcmp is of a known size.
    return mine && mine[0] == packed[0] && mine[1] == packed[1] &&
           std::memcmp(mine + 2, packed + 2, rowSize(packed) - 2) == 0;
}

namespace
{

/// Room for `length` bytes of rows and the bytes that a comparison reads past them (zeroed, as
/// they are never written).
std::unique_ptr<unsigned char[]> rowAllocation(std::size_t length)
{
    std::unique_ptr<unsigned char[]> rows(new unsigned char[length + DeltaRows::ReadAhead]);
    std::memset(rows.get() + length, 0, DeltaRows::ReadAhead);
    return rows;
}

} // namespace

void DeltaGenerator::DeltaData::setRows(const unsigned char* packed, std::size_t length)
{
    std::array<std::uint32_t, MaxDeltaSide + 1> at;
    at[0] = 0;
    bool same = _rows && length == _rowBytes;
    for (int y = 0; y < _height; ++y)
    {
        const unsigned char* const now = packed + at[y];
        if (!rowEquals(y, now))
        {
            _hashed[y] = false;
            same = false;
        }
        at[y + 1] = static_cast<std::uint32_t>(at[y] + rowSize(now));
    }
    if (same)
        return;
    if (!_rows || length != _rowBytes)
    {
        _rows = rowAllocation(length);
        _rowBytes = length;
    }
    std::memcpy(_rows.get(), packed, length);
    _rowAt = at;
}

void DeltaGenerator::DeltaData::replaceRows(const std::uint8_t* changed, int count,
                                            const unsigned char* packed,
                                            const std::uint64_t* hashes)
{
    if (count == 0 || (!_rows && count != _height))
        return;

    // Where the rows go: each changed row takes its new size.
    std::array<std::uint32_t, MaxDeltaSide + 1> at;
    at[0] = 0;
    bool inPlace = _rows != nullptr;
    const unsigned char* from = packed;
    for (int y = 0, i = 0; y < _height; ++y)
    {
        std::size_t size = 0;
        if (i < count && changed[i] == y)
        {
            size = rowSize(from);
            from += size;
            ++i;
        }
        else
            size = _rowAt[y + 1] - _rowAt[y];
        at[y + 1] = static_cast<std::uint32_t>(at[y] + size);
        inPlace = inPlace && at[y + 1] == _rowAt[y + 1];
    }

    from = packed;
    if (inPlace)
    {
        for (int i = 0; i < count; ++i)
        {
            const std::size_t size = rowSize(from);
            std::memcpy(_rows.get() + at[changed[i]], from, size);
            from += size;
        }
    }
    else
    {
        // Each run of changed rows and each run of the others is one copy.
        std::unique_ptr<unsigned char[]> rows = rowAllocation(at[_height]);
        for (int y = 0, i = 0; y < _height;)
        {
            int end = y;
            if (i < count && changed[i] == y)
            {
                const unsigned char* const start = from;
                for (; i < count && changed[i] == end; ++i, ++end)
                    from += rowSize(from);
                std::memcpy(rows.get() + at[y], start, static_cast<std::size_t>(from - start));
            }
            else
            {
                end = i < count ? changed[i] : _height;
                std::memcpy(rows.get() + at[y], _rows.get() + _rowAt[y], _rowAt[end] - _rowAt[y]);
            }
            y = end;
        }
        _rows = std::move(rows);
        _rowBytes = at[_height];
    }
    _rowAt = at;
    for (int i = 0; i < count; ++i)
    {
        _hashes[changed[i]] = hashes[changed[i]];
        _hashed[changed[i]] = true;
    }
}

std::uint64_t DeltaGenerator::DeltaData::rowHash(int y)
{
    if (!_hashed[y])
    {
        _hashes[y] = row(y) ? packedHash(row(y)) : 0;
        _hashed[y] = true;
    }
    return _hashes[y];
}

std::size_t DeltaGenerator::DeltaData::rowBytesForTest() const
{
    return _rows ? _rowBytes + DeltaRows::ReadAhead : 0;
}

// ---- DeltaGenerator ----------------------------------------------------------------------

std::size_t DeltaGenerator::releaseScratch()
{
    return scratchStock().release();
}

bool DeltaGenerator::withinDeltaLimits(int width, int height)
{
    return width % 2 == 0 && width >= 1 && width <= MaxDeltaSide && height >= 1 &&
           height <= MaxDeltaSide;
}

bool DeltaGenerator::createDelta(const unsigned char* pixmap, std::size_t startX,
                                 std::size_t startY, int width, int height, int bufferWidth,
                                 const TileLocation& loc, std::vector<char>& output, TileWireId wid,
                                 bool forceKeyframe, TVKitTileMode mode,
                                 std::shared_ptr<DeltaData>& entry)
{
    entry.reset();

    if (width % 2 != 0)
    {
        LOG_TRC("Bad width to create deltas " << width);
        return false;
    }
    if (width < 1 || width > MaxDeltaSide || height < 1 || height > MaxDeltaSide)
    {
        LOG_TRC("Bad size << " << width << " x " << height << " to create deltas ");
        return false;
    }

    std::shared_ptr<DeltaData> prev;
    bool fresh = false;
    {
        MutexLock lock(_mutex);
        auto it = _cache.find(loc);
        if (it == _cache.end())
        {
            it = _cache.emplace(loc, std::make_shared<DeltaData>(loc)).first;
            fresh = true;
        }
        prev = it->second;
    }

    // This job is the only one encoding this location, so prev is ours until we return.
    entry = prev;
    if (fresh)
    {
        // First version of this location: a keyframe, which takes the rows.
        prev->reset(wid, width, height);
        return false;
    }

    if (prev->getWidth() != width || prev->getHeight() != height)
    {
        if (!forceKeyframe)
            LOG_ERR("mis-sized delta: " << prev->getWidth() << 'x' << prev->getHeight() << " vs "
                                        << width << 'x' << height);
        prev->reset(wid, width, height);
        return false;
    }

    if (!forceKeyframe)
        return makeDelta(*prev, pixmap, startX, startY, bufferWidth, wid, output, mode);

    // A keyframe of a known location: the keyframe takes the rows that changed.
    prev->setWid(wid);
    return false;
}

// Over the function-size limit on purpose: the encoder's one pass over the rows, the wire format's
// steps in their order.
//
// Granted at 164 lines.
// NOLINTNEXTLINE(readability-function-size)
bool DeltaGenerator::makeDelta(DeltaData& prev, const unsigned char* pixmap, std::size_t startX,
                               std::size_t startY, int bufferWidth, TileWireId wid,
                               std::vector<char>& output, TVKitTileMode mode)
{
    LOG_TRC("building delta of a " << prev.getWidth() << 'x' << prev.getHeight()
                                   << " bitmap between old wid " << prev.getWid() << " and "
                                   << wid);

    const int height = prev.getHeight();
    const int width = prev.getWidth();
    const auto source = [&](int y)
    { return pixmap + 4 * (startX + static_cast<std::size_t>(bufferWidth) * (startY + y)); };

    const ScratchStock<EncodingScratch>::Lease lease = scratchStock().take();
    EncodingScratch& scratch = *lease;
    std::uint8_t* const commands = scratch.commands();
    unsigned char* const packed = scratch.packed();
    if (!commands || !packed)
    {
        LOG_ERR("Failed to allocate buffers of size " << MaxCommandBytes << " and "
                                                      << MaxPackedBytes << " to build a delta in");
        return false;
    }
    std::uint8_t* end = commands;
    unsigned char* const before = scratch.row();

    // The changed rows, packed one after the other and taken into the cache once the commands
    // are made (they are made against the old rows), with their hashes.
    std::array<std::uint8_t, MaxSide> changed;
    std::array<std::uint64_t, MaxSide> hashes;
    std::size_t packedLength = 0;
    DeltaRows::Bits differ;
    int changedCount = 0;
    RowTable table;
    bool haveTable = false;

    // The last 'c' command: where its count byte is, its source and destination.
    std::uint8_t* copyCountAt = nullptr;
    int copySource = 0;
    int copyDest = 0;
    int copyCount = 0;
    int shift = 0;

    const std::size_t stride = 4 * static_cast<std::size_t>(bufferWidth);
    bool afterChanged = false;
    for (int y = 0; y < height; ++y)
    {
        // The rows equal to their cached form go by in one pass that packs none of them; a row
        // that differs, and each after it until one is equal again, is packed (as it is taken
        // into the cache) and compared in that form. An unknown row equals no row.
        if (prev.row(y) && !afterChanged)
        {
            y += DeltaRows::equalRows(prev.row(y), source(y), stride, width, height - y);
            if (y == height)
                break;
        }
        const unsigned char* const row = source(y);
        unsigned char* const now = packed + packedLength;
        const unsigned char* const old = prev.row(y);
        // While rows are found moved, the next is most likely moved too: it is packed and looked
        // for, and diffed only when it is not found. Any other row is diffed as it is packed,
        // which tells whether it changed at all.
        const bool diffed = old && !(copyCountAt && y == copyDest + copyCount);
        if (diffed)
            afterChanged = DeltaRows::packAndDiff(old, row, width, now, differ) != 0;
        else
        {
            DeltaRows::packForNetwork(row, width, now, TVKIT_TILEMODE_RGBA);
            afterChanged = !prev.rowEquals(y, now);
        }
        if (!afterChanged)
            continue;

        const std::uint64_t hash = packedHash(now);
        changed[changedCount++] = static_cast<std::uint8_t>(y);
        hashes[y] = hash;
        packedLength += DeltaData::rowSize(now);
        if (!haveTable)
        {
            table.build(prev);
            haveTable = true;
        }

        // A moved row is looked for from the offset of the last match, so a scroll costs one
        // comparison per row.
        // shift lies in (-height, height): one correction brings the start into the tile.
        int start = shift + y;
        if (start < 0)
            start += height;
        else if (start >= height)
            start -= height;
        const int found = table.find(hash, start, now, prev);
        if (found >= 0)
        {
            if (copyCountAt && found == copySource + copyCount && y == copyDest + copyCount &&
                copySource + copyCount + 1 < height)
            {
                *copyCountAt = static_cast<std::uint8_t>(++copyCount);
            }
            else
            {
                copySource = found;
                copyDest = y;
                copyCount = 1;
                end[0] = 'c';
                end[1] = 1;
                end[2] = static_cast<std::uint8_t>(found);
                end[3] = static_cast<std::uint8_t>(y);
                copyCountAt = end + 1;
                end += 4;
            }
            shift = found - y;
        }
        else
        {
            // Diffed pixel by pixel against the cached form (an unknown row against a
            // transparent one), unless that was done as it was packed.
            if (old && !diffed)
                DeltaRows::diffPacked(old, row, width, differ);
            else if (!old)
            {
                std::memset(before, 0, 4 * static_cast<std::size_t>(width));
                DeltaRows::diffBits(before, row, width, differ);
            }
            end = diffRow(differ, row, width, y, end, mode);
        }
    }

    prev.replaceRows(changed.data(), changedCount, packed, hashes.data());
    prev.setWid(wid);

    const std::size_t length = static_cast<std::size_t>(end - commands);
    LOG_TRC("Created delta of size " << length);
    if (length == 0)
    {
        LOG_TRC("Identical / un-changed tile");
        output.push_back('D');
        return true;
    }

    *end++ = 't';
    const std::size_t commandBytes = length + 1;

    const std::size_t bound = ZSTD_compressBound(commandBytes);
    char* const compressed = scratch.compressed(bound);
    ZSTD_CCtx* const context = scratch.context();
    if (!compressed || !context)
    {
        LOG_ERR("Failed to compress delta of size "
                << commandBytes << " with "
                << (compressed ? "no compression context" : "no buffer to compress into"));
        return false;
    }
    const std::size_t capacity = _failDeltaForTest.load(std::memory_order_relaxed) ? 1 : bound;
    const std::size_t size = ZSTD_compress2(context, compressed, capacity, commands, commandBytes);
    if (ZSTD_isError(size))
    {
        LOG_ERR("Failed to compress delta of size " << commandBytes << " with "
                                                    << ZSTD_getErrorName(size));
        return false;
    }

    LOG_TRC("Compressed delta of size " << commandBytes << " to size " << size);
    output.reserve(output.size() + 1 + size);
    output.push_back('D');
    output.insert(output.end(), compressed, compressed + size);
    return true;
}

bool DeltaGenerator::makeKeyframe(DeltaData& data, const unsigned char* pixmap, std::size_t startX,
                                  std::size_t startY, int bufferWidth, std::vector<char>& output,
                                  TVKitTileMode mode)
{
    const int width = data.getWidth();
    const int height = data.getHeight();
    const std::size_t bound = ZSTD_COMPRESSBOUND(static_cast<std::size_t>(height) *
                                                 (static_cast<std::size_t>(width) * 4 + 34));

    const ScratchStock<EncodingScratch>::Lease lease = scratchStock().take();
    EncodingScratch& scratch = *lease;
    unsigned char* const packed = scratch.packed();
    char* const compressed = scratch.compressed(bound);
    if (!packed || !compressed)
    {
        LOG_ERR("Failed to allocate buffer of size " << bound << " to compress into");
        return false;
    }
    ZSTD_CCtx* const context = scratch.context();
    if (!context)
    {
        LOG_ERR("failed to compress image: no compression context");
        return false;
    }

    // One pass over the tile packs each row in the painting's order; the cache takes the rows
    // as they are, then they are turned into the wire's order in place.
    std::size_t length = 0;
    for (int y = 0; y < height; ++y)
    {
        const unsigned char* const row =
            pixmap + 4 * (startX + static_cast<std::size_t>(bufferWidth) * (startY + y));
        length += DeltaRows::packForNetwork(row, width, packed + length, TVKIT_TILEMODE_RGBA);
    }
    data.setRows(packed, length);
    const bool trace = Log::isEnabled(Log::Level::Trace);
    if (mode == TVKIT_TILEMODE_BGRA || trace)
    {
        for (std::size_t at = 0; at < length; at += DeltaData::rowSize(packed + at))
        {
            storedToWire(packed + at, mode);
            if (trace)
                LOG_TRC("packed row of size "
                        << DeltaData::rowSize(packed + at) << " bytes "
                        << hexDump(packed + at, DeltaData::rowSize(packed + at)));
        }
    }

    const std::size_t capacity = _failKeyframeForTest.load(std::memory_order_relaxed) ? 1 : bound;
    const std::size_t size = ZSTD_compress2(context, compressed, capacity, packed, length);
    if (ZSTD_isError(size))
    {
        LOG_ERR("failed to compress image: " << size << " is: " << ZSTD_getErrorName(size));
        return false;
    }

    LOG_TRC("Compressed image of size " << (width * height * 4) << " to size " << size);
    output.reserve(output.size() + 1 + size);
    output.push_back('Z');
    output.insert(output.end(), compressed, compressed + size);
    return true;
}

std::size_t DeltaGenerator::compressOrDelta(unsigned char* pixmap, std::size_t startX,
                                            std::size_t startY, int width, int height,
                                            int bufferWidth, int bufferHeight,
                                            const TileLocation& loc, std::vector<char>& output,
                                            TileWireId wid, bool forceKeyframe, TVKitTileMode mode)
{
    const std::size_t original = output.size();

    // Subtracted, not added: an offset near the top of size_t must not wrap into the buffer.
    if (!pixmap || width < 0 || height < 0 || bufferWidth < width || bufferHeight < height ||
        startX > static_cast<std::size_t>(bufferWidth - width) ||
        startY > static_cast<std::size_t>(bufferHeight - height))
    {
        LOG_ERR("Tile of " << width << 'x' << height << " at (" << startX << ", " << startY
                           << ") does not fit its buffer of " << bufferWidth << 'x'
                           << bufferHeight);
        return 0;
    }

    if (!withinDeltaLimits(width, height))
    {
        // Neither a delta nor a keyframe can describe this tile: send a PNG, which the page and
        // the tile cache take as a keyframe. Any cached version is now stale for the client.
        LOG_TRC("Tile of " << width << 'x' << height
                           << " is outside the delta limits, encoding it as PNG");
        forget(loc);
        if (!Png::encodeSubBufferToPNG(pixmap, startX, startY, width, height, bufferWidth,
                                       bufferHeight, output, mode))
        {
            LOG_ERR("Failed to encode tile into PNG.");
            output.resize(original);
            return 0;
        }
        return output.size();
    }

    std::shared_ptr<DeltaData> entry;
    if (createDelta(pixmap, startX, startY, width, height, bufferWidth, loc, output, wid,
                    forceKeyframe, mode, entry))
        return output.size();

    if (!entry || !makeKeyframe(*entry, pixmap, startX, startY, bufferWidth, output, mode))
    {
        // The client never gets these pixels: a delta against them would be garbage.
        forget(loc);
        output.resize(original);
        return 0;
    }
    return output.size();
}

void DeltaGenerator::forget(const TileLocation& loc)
{
    MutexLock lock(_mutex);
    _cache.erase(loc);
}

void DeltaGenerator::rebalance(bool dropAll)
{
    if (!dropAll && _cache.size() <= _maxEntries)
        return;

    std::vector<std::pair<TileWireId, TileLocation>> entries;
    entries.reserve(_cache.size());
    for (const auto& [loc, data] : _cache)
        entries.emplace_back(data->getWid(), loc);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    const std::size_t keep = dropAll ? 0 : _maxEntries * 3 / 4;
    const std::size_t drop = entries.size() > keep ? entries.size() - keep : 0;
    for (std::size_t i = 0; i < drop; ++i)
        _cache.erase(entries[i].second);
}

void DeltaGenerator::trim()
{
    MutexLock lock(_mutex);
    rebalance(false);
}

void DeltaGenerator::setMaxEntries(std::size_t maxEntries)
{
    MutexLock lock(_mutex);
    _maxEntries = maxEntries;
}

std::size_t DeltaGenerator::getMaxEntries() const
{
    MutexLock lock(_mutex);
    return _maxEntries;
}

void DeltaGenerator::setSessionCount(std::size_t sessions)
{
    MutexLock lock(_mutex);
    _maxEntries = EntriesPerSession * std::max<std::size_t>(1, sessions);
    rebalance(false);
}

void DeltaGenerator::dropAll()
{
    MutexLock lock(_mutex);
    rebalance(true);
}

std::size_t DeltaGenerator::getEntryCount()
{
    MutexLock lock(_mutex);
    return _cache.size();
}

std::size_t DeltaGenerator::getCachedRowBytesForTest()
{
    MutexLock lock(_mutex);
    std::size_t bytes = 0;
    for (const auto& entry : _cache)
        bytes += entry.second->rowBytesForTest();
    return bytes;
}

std::vector<TileWireId> DeltaGenerator::getCachedWidsForTest()
{
    MutexLock lock(_mutex);
    std::vector<TileWireId> wids;
    wids.reserve(_cache.size());
    for (const auto& entry : _cache)
        wids.push_back(entry.second->getWid());
    return wids;
}
