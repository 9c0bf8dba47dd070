// The reference tile encoder: run-length rows compared whole; see ReferenceEncoder.hpp.

#include "test/kit/ReferenceEncoder.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace
{

std::uint32_t loadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

/// Appends one pixel, kept in the painting's byte order, as R, G, B, A.
void appendWirePixel(std::vector<unsigned char>& out, std::uint32_t pixel, TVKitTileMode mode)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &pixel, 4);
    if (mode == TVKIT_TILEMODE_BGRA)
        std::swap(bytes[0], bytes[2]);
    out.insert(out.end(), bytes, bytes + 4);
}

/// One row in run-length form: bit x of the mask set when pixel x equals pixel x - 1 (pixel -1
/// being 0), the other pixels stored in order.
struct Row
{
    std::array<std::uint64_t, 4> mask{};
    std::vector<std::uint32_t> stored;

    Row(const unsigned char* pixels, int width)
    {
        std::uint32_t last = 0;
        for (int x = 0; x < width; ++x)
        {
            const std::uint32_t p = loadPixel(pixels + 4 * x);
            if (p == last)
                mask[x / 64] |= std::uint64_t(1) << (x % 64);
            else
                stored.push_back(p);
            last = p;
        }
    }

    bool operator==(const Row& other) const = default;

    std::vector<std::uint32_t> expand(int width) const
    {
        std::vector<std::uint32_t> pixels(width);
        std::uint32_t last = 0;
        std::size_t next = 0;
        for (int x = 0; x < width; ++x)
        {
            if (!(mask[x / 64] >> (x % 64) & 1))
                last = stored[next++];
            pixels[x] = last;
        }
        return pixels;
    }
};

std::vector<Row> rowsOf(const unsigned char* pixels, std::size_t stride, int width, int height)
{
    std::vector<Row> rows;
    for (int y = 0; y < height; ++y)
        rows.emplace_back(pixels + 4 * stride * y, width);
    return rows;
}

/// The 'd' runs that turn row `from` into row `to`.
void diffRow(const Row& from, const Row& to, int width, int y, std::vector<unsigned char>& out,
             TVKitTileMode mode)
{
    const std::vector<std::uint32_t> old = from.expand(width);
    const std::vector<std::uint32_t> now = to.expand(width);
    int x = 0;
    while (x < width)
    {
        if (old[x] == now[x])
        {
            ++x;
            continue;
        }
        // A run holds its first three pixels whatever they are, then ends at the first
        // unchanged pixel, at 254 pixels or at the row's end.
        int n = 0;
        while (x + n < width && !(n >= 3 && old[x + n] == now[x + n]) && n < 254)
            ++n;
        out.push_back('d');
        out.push_back(static_cast<unsigned char>(y));
        out.push_back(static_cast<unsigned char>(x));
        out.push_back(static_cast<unsigned char>(n));
        for (int i = 0; i < n; ++i)
            appendWirePixel(out, now[x + i], mode);
        x += n;
    }
}

} // namespace

namespace ReferenceTileEncoder
{

std::vector<unsigned char> keyframeRows(const unsigned char* pixels, int width, int height,
                                        std::size_t stride, TVKitTileMode mode)
{
    std::vector<unsigned char> out;
    for (const Row& row : rowsOf(pixels, stride, width, height))
    {
        out.push_back(static_cast<unsigned char>(row.stored.size() & 0xff));
        out.push_back(static_cast<unsigned char>(row.stored.size() >> 8));
        for (int j = 0; j < 32; ++j)
            out.push_back(static_cast<unsigned char>(row.mask[j / 8] >> (8 * (j % 8))));
        for (const std::uint32_t p : row.stored)
            appendWirePixel(out, p, mode);
    }
    return out;
}

std::vector<unsigned char> deltaCommands(const unsigned char* prev, std::size_t prevStride,
                                         const unsigned char* cur, std::size_t curStride, int width,
                                         int height, TVKitTileMode mode)
{
    const std::vector<Row> before = rowsOf(prev, prevStride, width, height);
    const std::vector<Row> after = rowsOf(cur, curStride, width, height);

    std::vector<unsigned char> out;
    bool haveCopy = false;
    std::size_t copyAt = 0;
    int copySource = 0;
    int copyDest = 0;
    int copyCount = 0;
    int shift = 0;
    for (int y = 0; y < height; ++y)
    {
        if (before[y] == after[y])
            continue;

        int found = -1;
        for (int j = 0; j < height && found < 0; ++j)
        {
            const int s = (((shift + y + j) % height) + height) % height;
            if (before[s] == after[y])
                found = s;
        }

        if (found < 0)
        {
            diffRow(before[y], after[y], width, y, out, mode);
            continue;
        }
        // A copy run grows while source and destination both advance by one, but never takes
        // in the previous tile's last row.
        if (haveCopy && found == copySource + copyCount && y == copyDest + copyCount &&
            copySource + copyCount + 1 < height)
        {
            ++copyCount;
            out[copyAt + 1] = static_cast<unsigned char>(copyCount);
        }
        else
        {
            haveCopy = true;
            copyAt = out.size();
            copySource = found;
            copyDest = y;
            copyCount = 1;
            out.push_back('c');
            out.push_back(1);
            out.push_back(static_cast<unsigned char>(found));
            out.push_back(static_cast<unsigned char>(y));
        }
        shift = found - y;
    }
    if (!out.empty())
        out.push_back('t');
    return out;
}

} // namespace ReferenceTileEncoder
