// The delta generator: row run-length form, delta commands, keyframes and the cache.

#include "kit/Delta.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Png.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>

namespace
{

constexpr int CompressionLevel = -3;

inline std::uint32_t loadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

/// Writes one pixel (kept in the painting's byte order) as R, G, B, A.
inline void writeWirePixel(std::uint32_t pixel, unsigned char* out, TVKitTileMode mode)
{
    std::memcpy(out, &pixel, 4);
    if (mode == TVKIT_TILEMODE_BGRA)
        std::swap(out[0], out[2]);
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

// ---- DeltaBitmapRow ----------------------------------------------------------------------

DeltaGenerator::DeltaBitmapRow::DeltaBitmapRow(const unsigned char* pixels, int width)
{
    LOG_ASSERT_PRECONDITION(width >= 0 && width <= MaxDeltaSide);
    width = std::clamp(width, 0, MaxDeltaSide);

    // Branch-free: a pixel is always written to the next free slot, which only advances for a
    // pixel unlike its left neighbour. Text tiles make the branch unpredictable.
    std::uint32_t stored[MaxDeltaSide];
    std::uint32_t last = 0;
    std::size_t count = 0;
    for (int word = 0; word * 64 < width; ++word)
    {
        // The word stays in a register: or-ing into memory per pixel chains every iteration
        // through a store and a load.
        std::uint64_t mask = 0;
        const int end = std::min(width, word * 64 + 64);
        for (int x = word * 64; x < end; ++x)
        {
            const std::uint32_t p = loadPixel(pixels + 4 * x);
            const std::uint64_t same = p == last;
            mask |= same << (x & 63);
            stored[count] = p;
            count += 1 - same;
            last = p;
        }
        _mask[word] = mask;
    }
    _count = count;
    _width = static_cast<std::uint16_t>(width);
    // One spare slot lets expand() read ahead without a branch.
    _pixels.reset(new std::uint32_t[_count + 1]);
    std::memcpy(_pixels.get(), stored, _count * 4);
    _pixels[_count] = 0;
}

std::size_t DeltaGenerator::DeltaBitmapRow::packForNetwork(unsigned char* out,
                                                           TVKitTileMode mode) const
{
    out[0] = static_cast<unsigned char>(_count & 0xff);
    out[1] = static_cast<unsigned char>((_count >> 8) & 0xff);
    for (int j = 0; j < 32; ++j)
        out[2 + j] = static_cast<unsigned char>(_mask[j / 8] >> (8 * (j % 8)));
    unsigned char* p = out + 34;
    for (std::size_t i = 0; i < _count; ++i, p += 4)
        writeWirePixel(_pixels[i], p, mode);

    const std::size_t size = packedSize();
    if (Log::isEnabled(Log::Level::Trace))
        LOG_TRC("packed row of size " << size << " bytes " << hexDump(out, size));
    return size;
}

void DeltaGenerator::DeltaBitmapRow::expand(std::uint32_t* out, int width) const
{
    const int known = std::min(width, static_cast<int>(_width));
    std::fill(out + known, out + std::max(width, known), 0);
    if (!_pixels)
    {
        std::fill(out, out + known, 0);
        return;
    }

    const std::uint32_t* stored = _pixels.get();
    std::uint32_t last = 0;
    std::size_t next = 0;
    for (int word = 0; word * 64 < known; ++word)
    {
        const std::uint64_t mask = _mask[word];
        const int end = std::min(known, word * 64 + 64);
        for (int x = word * 64; x < end; ++x)
        {
            // Always read the next stored pixel (a spare slot ends the array) and select with
            // a mask: a branch here mispredicts on every edge of text.
            const std::size_t same = (mask >> (x & 63)) & 1;
            const std::uint32_t keep = 0u - static_cast<std::uint32_t>(same);
            last = (last & keep) | (stored[next] & ~keep);
            next += 1 - same;
            out[x] = last;
        }
    }
}

void DeltaGenerator::DeltaBitmapRow::diffRowTo(const DeltaBitmapRow& other, int width, int curY,
                                               std::vector<std::uint8_t>& output,
                                               TVKitTileMode mode) const
{
    width = std::clamp(width, 0, MaxDeltaSide);
    std::uint32_t oldPixels[MaxDeltaSide];
    std::uint32_t newPixels[MaxDeltaSide];
    expand(oldPixels, width);
    other.expand(newPixels, width);

    int x = 0;
    while (x < width)
    {
        // Most of a changed row is unchanged: skip it four pixels at a time.
        while (x + 4 <= width && std::memcmp(oldPixels + x, newPixels + x, 16) == 0)
            x += 4;
        if (x == width)
            break;
        if (oldPixels[x] == newPixels[x])
        {
            ++x;
            continue;
        }

        // A run keeps its first three pixels even when some are equal (a 'd' costs 3 bytes
        // itself), then ends at the first equal pixel, at 254 pixels or at the row's end.
        int n = 0;
        while (x + n < width)
        {
            if (n >= 3 && oldPixels[x + n] == newPixels[x + n])
                break;
            if (n >= 254)
                break;
            ++n;
        }

        const std::size_t at = output.size();
        output.resize(at + 4 + 4 * static_cast<std::size_t>(n));
        std::uint8_t* out = output.data() + at;
        out[0] = 'd';
        out[1] = static_cast<std::uint8_t>(curY);
        out[2] = static_cast<std::uint8_t>(x);
        out[3] = static_cast<std::uint8_t>(n);
        for (int i = 0; i < n; ++i)
            writeWirePixel(newPixels[x + i], out + 4 + 4 * i, mode);
        LOG_TRC("row " << curY << " different " << n << "pixels");
        x += n;
    }
}

// ---- DeltaData ---------------------------------------------------------------------------

DeltaGenerator::DeltaData::DeltaData(TileWireId wid, const unsigned char* pixmap,
                                     std::size_t startX, std::size_t startY, int width, int height,
                                     const TileLocation& loc, int bufferWidth, int /*bufferHeight*/)
    : _loc(loc), _wid(wid), _width(width), _height(height)
{
    LOG_TRC("Converting pixel data to delta data of size " << (width * height * 4) << " width "
                                                           << width << " height " << height);
    _rows.reserve(height);
    for (int y = 0; y < height; ++y)
    {
        const std::size_t index = startX + static_cast<std::size_t>(bufferWidth) * (startY + y);
        _rows.emplace_back(pixmap + 4 * index, width);
    }
}

void DeltaGenerator::DeltaData::replaceAndFree(DeltaData&& other)
{
    _wid = other._wid;
    _width = other._width;
    _height = other._height;
    _rows = std::move(other._rows);
}

// ---- DeltaGenerator ----------------------------------------------------------------------

bool DeltaGenerator::withinDeltaLimits(int width, int height)
{
    return width % 2 == 0 && width >= 1 && width <= MaxDeltaSide && height >= 1 &&
           height <= MaxDeltaSide;
}

bool DeltaGenerator::createDelta(unsigned char* pixmap, std::size_t startX, std::size_t startY,
                                 int width, int height, int bufferWidth, int bufferHeight,
                                 const TileLocation& loc, std::vector<char>& output, TileWireId wid,
                                 bool forceKeyframe, TVKitTileMode mode,
                                 std::shared_ptr<DeltaData>& rleData)
{
    rleData.reset();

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

    auto cur = std::make_shared<DeltaData>(wid, pixmap, startX, startY, width, height, loc,
                                           bufferWidth, bufferHeight);

    std::shared_ptr<DeltaData> prev;
    {
        MutexLock lock(_mutex);
        auto it = _cache.find(loc);
        if (it == _cache.end())
        {
            _cache.emplace(loc, cur);
            rleData = std::move(cur);
            return false;
        }
        prev = it->second;
    }

    // This job is the only one encoding this location, so prev is ours until we return.
    bool result = false;
    if (!forceKeyframe)
    {
        if (_failDeltaForTest.load(std::memory_order_relaxed))
            result = makeDeltaInto(*prev, *cur, output, mode, /*capacity*/ 1);
        else
            result = makeDelta(*prev, *cur, output, mode);
    }

    prev->replaceAndFree(std::move(*cur));
    rleData = std::move(prev);
    return result;
}

bool DeltaGenerator::makeDelta(const DeltaData& prev, const DeltaData& cur,
                               std::vector<char>& output, TVKitTileMode mode)
{
    return makeDeltaInto(prev, cur, output, mode, 0);
}

bool DeltaGenerator::makeDeltaInto(const DeltaData& prev, const DeltaData& cur,
                                   std::vector<char>& output, TVKitTileMode mode,
                                   std::size_t capacity)
{
    if (prev.getWidth() != cur.getWidth() || prev.getHeight() != cur.getHeight())
    {
        LOG_ERR("mis-sized delta: " << prev.getWidth() << 'x' << prev.getHeight() << " vs "
                                    << cur.getWidth() << 'x' << cur.getHeight());
        return false;
    }

    LOG_TRC("building delta of a " << cur.getWidth() << 'x' << cur.getHeight()
                                   << " bitmap between old wid " << prev.getWid() << " and "
                                   << cur.getWid());

    const int height = cur.getHeight();
    const int width = cur.getWidth();
    const auto& prevRows = prev.getRows();
    const auto& curRows = cur.getRows();

    std::vector<std::uint8_t> commands;
    commands.reserve(4096);

    // The last 'c' command: its position in commands (count byte at +1), source, destination.
    bool haveCopy = false;
    std::size_t copyAt = 0;
    int copySource = 0;
    int copyDest = 0;
    int copyCount = 0;
    int shift = 0;

    for (int y = 0; y < height; ++y)
    {
        if (prevRows[y] == curRows[y])
            continue;

        // A moved row is looked for from the offset of the last match, so a scroll costs one
        // comparison per row.
        int found = -1;
        int s = (((shift + y) % height) + height) % height;
        for (int j = 0; j < height; ++j)
        {
            if (prevRows[s] == curRows[y])
            {
                found = s;
                break;
            }
            if (++s == height)
                s = 0;
        }

        if (found >= 0)
        {
            if (haveCopy && found == copySource + copyCount && y == copyDest + copyCount &&
                copySource + copyCount + 1 < height)
            {
                ++copyCount;
                commands[copyAt + 1] = static_cast<std::uint8_t>(copyCount);
            }
            else
            {
                haveCopy = true;
                copyAt = commands.size();
                copySource = found;
                copyDest = y;
                copyCount = 1;
                commands.push_back('c');
                commands.push_back(1);
                commands.push_back(static_cast<std::uint8_t>(found));
                commands.push_back(static_cast<std::uint8_t>(y));
            }
            shift = found - y;
        }
        else
            prevRows[y].diffRowTo(curRows[y], width, y, commands, mode);
    }

    LOG_TRC("Created delta of size " << commands.size());
    if (commands.empty())
    {
        LOG_TRC("Identical / un-changed tile");
        output.push_back('D');
        return true;
    }

    commands.push_back('t');

    const std::size_t bound = ZSTD_compressBound(commands.size());
    std::vector<char> compressed(bound);
    const std::size_t size = ZSTD_compress(compressed.data(), capacity ? capacity : bound,
                                           commands.data(), commands.size(), CompressionLevel);
    if (ZSTD_isError(size))
    {
        LOG_ERR("Failed to compress delta of size " << commands.size() << " with "
                                                    << ZSTD_getErrorName(size));
        return false;
    }

    LOG_TRC("Compressed delta of size " << commands.size() << " to size " << size);
    output.reserve(output.size() + 1 + size);
    output.push_back('D');
    output.insert(output.end(), compressed.data(), compressed.data() + size);
    return true;
}

bool DeltaGenerator::makeKeyframe(const DeltaData& data, std::vector<char>& output,
                                  TVKitTileMode mode)
{
    const int width = data.getWidth();
    const int height = data.getHeight();
    const std::size_t bound = ZSTD_COMPRESSBOUND(static_cast<std::size_t>(height) *
                                                 (static_cast<std::size_t>(width) * 4 + 34));

    std::unique_ptr<char[]> compressed(new (std::nothrow) char[bound]);
    if (!compressed)
    {
        LOG_ERR("Failed to allocate buffer of size " << bound << " to compress into");
        return false;
    }

    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!cctx)
    {
        LOG_ERR("failed to compress image: no compression context");
        return false;
    }

    std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, CompressionLevel);
    if (!ZSTD_isError(rc) && _failKeyframeForTest.load(std::memory_order_relaxed))
        rc = ZSTD_CCtx_setPledgedSrcSize(cctx.get(), 1); // the frame then ends with srcSize_wrong
    if (ZSTD_isError(rc))
    {
        LOG_ERR("failed to compress image: " << rc << " is: " << ZSTD_getErrorName(rc));
        return false;
    }

    unsigned char scratch[34 + 4 * MaxDeltaSide];
    ZSTD_outBuffer out{compressed.get(), bound, 0};
    const auto& rows = data.getRows();
    for (int y = 0; y < height; ++y)
    {
        const std::size_t packed = rows[y].packForNetwork(scratch, mode);
        ZSTD_inBuffer in{scratch, packed, 0};
        const bool last = y == height - 1;
        const ZSTD_EndDirective directive = last ? ZSTD_e_end : ZSTD_e_continue;
        for (;;)
        {
            rc = ZSTD_compressStream2(cctx.get(), &out, &in, directive);
            if (!ZSTD_isError(rc) && out.pos == out.size && (last ? rc != 0 : in.pos < in.size))
                rc = static_cast<std::size_t>(-ZSTD_error_dstSize_tooSmall);
            if (ZSTD_isError(rc))
            {
                LOG_ERR("failed to compress image: " << rc << " is: " << ZSTD_getErrorName(rc));
                return false;
            }
            if (last ? rc == 0 : in.pos == in.size)
                break;
        }
    }

    LOG_TRC("Compressed image of size " << (width * height * 4) << " to size " << out.pos);
    output.reserve(output.size() + 1 + out.pos);
    output.push_back('Z');
    output.insert(output.end(), compressed.get(), compressed.get() + out.pos);
    return true;
}

std::size_t DeltaGenerator::compressOrDelta(unsigned char* pixmap, std::size_t startX,
                                            std::size_t startY, int width, int height,
                                            int bufferWidth, int bufferHeight,
                                            const TileLocation& loc, std::vector<char>& output,
                                            TileWireId wid, bool forceKeyframe, TVKitTileMode mode)
{
    const std::size_t original = output.size();

    if (!pixmap || width < 0 || height < 0 || bufferWidth < 0 || bufferHeight < 0 ||
        startX + static_cast<std::size_t>(width) > static_cast<std::size_t>(bufferWidth) ||
        startY + static_cast<std::size_t>(height) > static_cast<std::size_t>(bufferHeight))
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

    std::shared_ptr<DeltaData> rleData;
    if (createDelta(pixmap, startX, startY, width, height, bufferWidth, bufferHeight, loc, output,
                    wid, forceKeyframe, mode, rleData))
        return output.size();

    if (!rleData || !makeKeyframe(*rleData, output, mode))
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

std::vector<TileWireId> DeltaGenerator::getCachedWidsForTest()
{
    MutexLock lock(_mutex);
    std::vector<TileWireId> wids;
    wids.reserve(_cache.size());
    for (const auto& entry : _cache)
        wids.push_back(entry.second->getWid());
    return wids;
}
