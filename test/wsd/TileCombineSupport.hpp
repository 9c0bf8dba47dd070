// Tile-combine messages for wsd tests and benchmarks, without a test framework: a block of
// tiles as the page asks for it, and the kit's "tilecombine:" response that carries their
// images.
#pragma once

#include "common/TileDesc.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace wsdtest
{

/// The `columns` × `rows` tiles whose top left one is `first`, row by row: `first` moved by
/// whole tiles, its wire ids left at 0.
inline std::vector<TileDesc> tileBlock(const TileDesc& first, int columns, int rows)
{
    std::vector<TileDesc> tiles;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            tiles.emplace_back(
                first.getCanonicalViewId(), first.getPart(), first.getMode(), first.getWidth(),
                first.getHeight(), first.getTilePosX() + x * first.getTileWidth(),
                first.getTilePosY() + y * first.getTileHeight(), first.getTileWidth(),
                first.getTileHeight(), first.getVersion(), first.getImgSize(), first.getId());
    return tiles;
}

/// The kit's "tilecombine:" response for `tiles` (of the first one's view, part and sizes) with
/// `blobs`, the wids counting from 100; `claimed` replaces the real image sizes when given.
inline std::string combinedResponse(const std::vector<TileDesc>& tiles,
                                    const std::vector<std::vector<char>>& blobs,
                                    const std::vector<int>& claimed = {})
{
    std::string xs, ys, sizes, vers, wids;
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        const std::string sep = i ? "," : "";
        xs += sep + std::to_string(tiles[i].getTilePosX());
        ys += sep + std::to_string(tiles[i].getTilePosY());
        sizes +=
            sep + std::to_string(claimed.empty() ? static_cast<int>(blobs[i].size()) : claimed[i]);
        vers += sep + std::to_string(tiles[i].getVersion());
        wids += sep + std::to_string(100 + i);
    }
    const TileDesc& first = tiles.at(0);
    std::string text = "tilecombine: nviewid=" + std::to_string(first.getCanonicalViewId()) +
                       " part=" + first.getPart() + " width=" + std::to_string(first.getWidth()) +
                       " height=" + std::to_string(first.getHeight()) + " tileposx=" + xs +
                       " tileposy=" + ys + " imgsize=" + sizes +
                       " tilewidth=" + std::to_string(first.getTileWidth()) +
                       " tileheight=" + std::to_string(first.getTileHeight()) + " ver=" + vers +
                       " wid=" + wids + '\n';
    for (const std::vector<char>& blob : blobs)
        text.append(blob.begin(), blob.end());
    return text;
}

} // namespace wsdtest
