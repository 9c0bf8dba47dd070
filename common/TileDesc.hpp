// Tile descriptors: one tile of a rendered view (`TileDesc`) and a row or block of tiles that
// share everything but position, version, image size and wire ids (`TileCombined`).
//
// Both have a text form of blank-separated name=value tokens that travels in the client and the
// kit protocol ("tile", "tile:", "tilecombine", "tilecombine:"). Every invalid descriptor is
// reported by throwing BadArgumentException; nothing of a descriptor that fails is kept.
//
// Plain value types without locking: use an instance from one thread at a time.
#pragma once

#include "common/StringVector.hpp"
#include "common/Util.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The id under which tiles are rendered, cached and shared; views that render alike share one.
using CanonicalViewId = std::int32_t;

/// The wire id of one rendered version of a tile; 0 for none.
using TileWireId = std::uint32_t;

/// One tile: view, part, mode, area in document units (twips), pixel size, version and wire ids.
class TileDesc
{
public:
    /// Stores and validates the values. Throws BadArgumentException("Invalid tile descriptor.")
    /// unless the view id, mode, both positions and the image size are at least 0, the pixel and
    /// tile sizes greater than 0 and the part decimal digits or a braced GUID. Version and id are
    /// not checked. Both wire ids start at 0.
    TileDesc(CanonicalViewId canonicalViewId, std::string part, int mode, int width, int height,
             int tilePosX, int tilePosY, int tileWidth, int tileHeight, int ver, int imgSize,
             int id);

    /// Reads the "name=value" tokens of a tile message (the command word and other tokens
    /// without "=" are ignored; unknown names and malformed values too; a later token for a key
    /// overrides an earlier one), then validates as the constructor does.
    [[nodiscard]] static TileDesc parse(const StringVector& tokens);

    /// parse() of the blank-separated tokens of the first line of `message`.
    [[nodiscard]] static TileDesc parseString(std::string_view message);

    /// prefix + " nviewid=… part=… width=… height=… tileposx=… tileposy=… tilewidth=…
    /// tileheight=…" + [" oldwid=…"] + [" wid=…"] + " ver=…" + [" id=…"] + [" imgsize=…"] +
    /// [" mode=…"] + suffix; the optional tokens only when they carry a value.
    std::string serialize(std::string_view prefix = std::string_view(),
                          std::string_view suffix = std::string_view()) const;

    /// Tile identity: version, image size and the wire ids do not take part.
    bool operator==(const TileDesc& other) const;

    /// "(" view id "," part "," mode "," x "," y ")", for log lines.
    std::string debugName() const;

    CanonicalViewId getCanonicalViewId() const { return _canonicalViewId; }
    void setCanonicalViewId(CanonicalViewId id) { _canonicalViewId = id; }
    const std::string& getPart() const { return _part; }
    int getMode() const { return _mode; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    int getTilePosX() const { return _tilePosX; }
    int getTilePosY() const { return _tilePosY; }
    int getTileWidth() const { return _tileWidth; }
    int getTileHeight() const { return _tileHeight; }
    int getVersion() const { return _ver; }
    void setVersion(int ver) { _ver = ver; }
    int getImgSize() const { return _imgSize; }
    void setImgSize(int imgSize) { _imgSize = imgSize; }
    int getId() const { return _id; }
    TileWireId getOldWireId() const { return _oldWireId; }
    void setOldWireId(TileWireId id) { _oldWireId = id; }
    TileWireId getWireId() const { return _wireId; }
    void setWireId(TileWireId id) { _wireId = id; }

    /// A part is valid when it is non-empty decimal digits or a 38-character braced GUID.
    static bool isValidPart(std::string_view part) { return Util::isDigitsOrGuid(part); }

private:
    CanonicalViewId _canonicalViewId;
    std::string _part;
    int _mode;
    int _width;
    int _height;
    int _tilePosX;
    int _tilePosY;
    int _tileWidth;
    int _tileHeight;
    int _ver;
    int _imgSize;
    int _id;
    TileWireId _oldWireId = 0;
    TileWireId _wireId = 0;
};

/// Tiles of one view, part, mode and size that travel as one request ("tilecombine") and one
/// reply ("tilecombine:").
class TileCombined
{
public:
    /// Flag bits.
    enum Flag : std::uint8_t
    {
        HasWireId = 1,    ///< Some tile has a non-zero wire id.
        HasOldWireId = 2, ///< Some tile has a non-zero old wire id.
        Combined = 4,     ///< Answered with one "tilecombine:" reply, not one "tile:" per tile.
        HasImgSize = 8    ///< Some tile has a non-zero image size.
    };

    /// The list constructor: the six lists are comma-separated decimal numbers; versions, image
    /// sizes and both wire-id lists may be empty. Throws BadArgumentException with one of the
    /// "Invalid tilecombine descriptor…" / "Invalid '<key>' in tilecombine descriptor." texts, or
    /// "Invalid tile descriptor." for a tile that does not validate.
    TileCombined(CanonicalViewId canonicalViewId, const std::string& part, int mode, int width,
                 int height, const std::string& tilePositionsX, const std::string& tilePositionsY,
                 int tileWidth, int tileHeight, const std::string& vers,
                 const std::string& imgSizes, const std::string& oldWireIds,
                 const std::string& wireIds);

    /// One tile, answered with a single "tile:" reply (the combined bit is clear).
    explicit TileCombined(const TileDesc& tile);

    /// Reads the "name=value" tokens of a tilecombine message and calls the list constructor.
    [[nodiscard]] static TileCombined parse(const StringVector& tokens);

    /// parse() of the blank-separated tokens of the first line of `message`.
    [[nodiscard]] static TileCombined parseString(std::string_view message);

    /// The tiles (which share the first tile's view, part, mode and sizes) as one combined
    /// request; image sizes and ids are not carried. Throws BadArgumentException for an empty list.
    [[nodiscard]] static TileCombined fromTiles(const std::vector<TileDesc>& tiles);

    /// prefix + " nviewid=… part=… width=… height=… tileposx=<list> tileposy=<list>" +
    /// [" imgsize=<list>"] + " tilewidth=… tileheight=… ver=<list>" + [" oldwid=<list>"] +
    /// [" wid=<list>"] + [" mode=…"] + suffix.
    std::string serialize(std::string_view prefix = std::string_view(),
                          std::string_view suffix = std::string_view()) const;

    const std::vector<TileDesc>& getTiles() const { return _tiles; }
    std::vector<TileDesc>& getTiles() { return _tiles; }

    CanonicalViewId getCanonicalViewId() const { return _canonicalViewId; }
    /// Sets the view id of the request and of every tile.
    void setCanonicalViewId(CanonicalViewId id);
    const std::string& getPart() const { return _part; }
    int getMode() const { return _mode; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    int getTileWidth() const { return _tileWidth; }
    int getTileHeight() const { return _tileHeight; }

    /// The union of the tiles' areas; starts as (INT_MAX, INT_MAX, INT_MIN, INT_MIN).
    const Util::Rectangle& getBounds() const { return _bounds; }

    std::uint8_t getFlags() const { return _flags; }
    bool isCombined() const { return _flags & Combined; }
    bool hasWireId() const { return _flags & HasWireId; }
    bool hasOldWireId() const { return _flags & HasOldWireId; }
    bool hasImgSize() const { return _flags & HasImgSize; }
    /// For code that assigns wire ids or fills old wire ids after construction.
    void setHasWireId(bool set = true) { setFlag(HasWireId, set); }
    void setHasOldWireId(bool set = true) { setFlag(HasOldWireId, set); }

private:
    /// One tile's own values, as read from the lists.
    struct TileValues
    {
        int x;
        int y;
        int ver;
        int imgSize;
        TileWireId oldWireId;
        TileWireId wireId;
    };

    TileCombined(CanonicalViewId canonicalViewId, const std::string& part, int mode, int width,
                 int height, int tileWidth, int tileHeight);
    void validateShared() const;
    void addTile(const TileValues& values);
    void setFlag(Flag flag, bool set) { _flags = set ? (_flags | flag) : (_flags & ~flag); }

    std::vector<TileDesc> _tiles;
    Util::Rectangle _bounds;
    CanonicalViewId _canonicalViewId;
    std::string _part;
    int _mode;
    int _width;
    int _height;
    int _tileWidth;
    int _tileHeight;
    std::uint8_t _flags;
};
