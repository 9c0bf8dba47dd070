// The kit document's tile rendering until the tile renderer provides `Document::renderTiles`:
// a queued tile request is logged and dropped. Delete this file when the renderer's unit
// defines the operation (two definitions would not link).
//
// Threads: the kit thread.

#include "kit/Document.hpp"

#include "common/Log.hpp"
#include "common/TileDesc.hpp"

void Document::renderTiles(TileCombined& tileCombined)
{
    LOG_WRN("Tile rendering is not available yet; dropping "
            << tileCombined.serialize(std::string_view(), std::string_view()));
}
