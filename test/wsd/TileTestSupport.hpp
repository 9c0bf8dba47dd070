// Tiles for wsd tests: real kit payloads for one tile location, and a page that applies the
// tile frames a view is sent ("tile:" keyframes, "delta:" frames) as the browser page does, with
// the kit's reference decoder, which refuses a delta before its keyframe.
#pragma once

#include "common/TileDesc.hpp"
#include "kit/Delta.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace wsdtest
{

constexpr int TileSide = 64;
constexpr int TileTwips = 3840;

using Pixels = std::vector<unsigned char>;

/// An opaque painting: white, with a coloured block whose place and colour follow `seed`.
inline Pixels painting(unsigned seed)
{
    Pixels p(static_cast<std::size_t>(TileSide) * TileSide * 4, 0xff);
    for (int y = 0; y < TileSide; ++y)
        for (int x = 0; x < TileSide; ++x)
            if (x / 8 == static_cast<int>(seed % 8) || y / 8 == static_cast<int>(seed / 8 % 8))
            {
                unsigned char* px = &p[4 * (static_cast<std::size_t>(y) * TileSide + x)];
                px[0] = static_cast<unsigned char>(seed * 37);
                px[1] = static_cast<unsigned char>(x * 4);
                px[2] = static_cast<unsigned char>(y * 4);
            }
    return p;
}

/// The page's pixels of a painting.
inline Pixels expectedPixels(const Pixels& p)
{
    return ReferenceTileDecoder::expectedPixels(p.data(), 0, 0, TileSide, TileSide, TileSide, 0);
}

/// The kit's encoder for one tile location: each blob opens with its type byte.
class TileKit
{
public:
    std::vector<char> encode(Pixels p, TileWireId wid, bool forceKeyframe = false)
    {
        std::vector<char> out;
        EXPECT_GT(_gen.compressOrDelta(p.data(), 0, 0, TileSide, TileSide, TileSide, TileSide, _loc,
                                       out, wid, forceKeyframe, TVKIT_TILEMODE_RGBA),
                  0u);
        return out;
    }

private:
    DeltaGenerator _gen;
    TileLocation _loc{0, 0, TileTwips, "0", 0, 0};
};

/// Applies what `TileData::appendChangesSince` gave as the page does: the stored blobs lost
/// their type bytes, so the zstd frames are split, the first one being the keyframe when the
/// page read from the start.
inline bool applyChanges(ReferenceTileDecoder& page, const char* bytes, std::size_t size,
                         bool fromKeyframe, int width = TileSide, int height = TileSide)
{
    std::size_t pos = 0;
    bool keyframe = fromKeyframe;
    while (pos < size)
    {
        const std::size_t frame = ZSTD_findFrameCompressedSize(bytes + pos, size - pos);
        if (ZSTD_isError(frame))
            return false;
        std::vector<char> payload{keyframe ? 'Z' : 'D'};
        payload.insert(payload.end(), bytes + pos, bytes + pos + frame);
        if (!page.apply(payload, width, height))
            return false;
        keyframe = false;
        pos += frame;
    }
    return true;
}

inline bool applyChanges(ReferenceTileDecoder& page, const std::vector<char>& bytes,
                         bool fromKeyframe)
{
    return applyChanges(page, bytes.data(), bytes.size(), fromKeyframe);
}

/// The browser page's tiles: one decoder per location, fed with whole "tile:" and "delta:"
/// frames.
class FramePage
{
public:
    using Key = std::tuple<int, std::string, int, int, int, int, int>;

    static Key keyOf(const TileDesc& desc)
    {
        return {desc.getCanonicalViewId(), desc.getPart(),     desc.getMode(),
                desc.getTilePosX(),        desc.getTilePosY(), desc.getTileWidth(),
                desc.getTileHeight()};
    }

    /// False, with `lastError()`, when the frame is malformed or refused by the decoder.
    [[nodiscard]] bool feed(const std::string& frame)
    {
        const std::size_t end = frame.find('\n');
        if (end == std::string::npos)
            return fail("no header line");
        const bool keyframe = frame.rfind("tile:", 0) == 0;
        if (!keyframe && frame.rfind("delta:", 0) != 0)
            return fail("not a tile frame");
        const TileDesc desc = TileDesc::parseString(frame.substr(0, end));
        ReferenceTileDecoder& decoder = _tiles[keyOf(desc)];
        const char* payload = frame.data() + end + 1;
        const std::size_t size = frame.size() - end - 1;
        bool applied = false;
        if (size == 0) // the unchanged tile; a keyframe without data is an error
            applied = !keyframe &&
                      decoder.apply(std::vector<char>{'D'}, desc.getWidth(), desc.getHeight());
        else if (static_cast<unsigned char>(payload[0]) == 0x89)
            applied = keyframe && decoder.apply(payload, size, desc.getWidth(), desc.getHeight());
        else
            applied =
                applyChanges(decoder, payload, size, keyframe, desc.getWidth(), desc.getHeight());
        if (!applied)
            return fail(
                desc.debugName() + ": " +
                (decoder.lastError().empty() ? "a keyframe without data" : decoder.lastError()));
        return true;
    }

    const ReferenceTileDecoder* find(const TileDesc& desc) const
    {
        const auto it = _tiles.find(keyOf(desc));
        return it == _tiles.end() ? nullptr : &it->second;
    }

    const std::string& lastError() const { return _error; }

private:
    bool fail(std::string error)
    {
        _error = std::move(error);
        return false;
    }

    std::map<Key, ReferenceTileDecoder> _tiles;
    std::string _error;
};

} // namespace wsdtest
