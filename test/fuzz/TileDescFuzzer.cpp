// Fuzzes the tile descriptor parsers and their text forms.
#include "common/Exceptions.hpp"
#include "common/TileDesc.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Feeds the same bytes to the single-tile parser and then to the combined one; accepted input is
// serialized, parsed again and serialized once more, and any difference between the two texts
// aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try
    {
        const TileDesc tile = TileDesc::parseString(input);
        // What is written must read back as the same tile.
        const std::string text = tile.serialize("tile");
        // Abort rather than throw: the handler below cannot swallow a mismatch.
        if (TileDesc::parseString(text).serialize("tile") != text)
            std::abort();
        (void)tile.debugName();
        (void)TileCombined(tile).serialize("tilecombine:", "\n");
    }
    catch (const BadArgumentException&)
    {
    }

    // A try of its own, so input refused above with BadArgumentException still reaches the
    // combined parser.
    try
    {
        const TileCombined combined = TileCombined::parseString(input);
        const std::string text = combined.serialize("tilecombine");
        if (TileCombined::parseString(text).serialize("tilecombine") != text)
            std::abort();
        // An empty tile list skips the rebuild, so fromTiles gets at least one tile.
        if (!combined.getTiles().empty())
            (void)TileCombined::fromTiles(combined.getTiles()).serialize();
    }
    catch (const BadArgumentException&)
    {
    }
    return 0;
}
