// Tile descriptors: parsing, validation and the text forms.
#include "common/TileDesc.hpp"

#include "common/Exceptions.hpp"
#include "common/Protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace
{

// The signed integer keys of a tile descriptor, sorted by name for binary search.
enum class TileKey : std::uint8_t
{
    // The enumerators double as slots of the `values` arrays in both parse functions, so they must
    // stay contiguous from 0.
    Height,
    Id,
    ImgSize,
    Mode,
    NViewId,
    TileHeight,
    TilePosX,
    TilePosY,
    TileWidth,
    Ver,
    Width,
    // Not a key: it sizes the key table and the `values` arrays and is what lookupKey returns for
    // an unknown name, so it has to stay last.
    Count
};

struct KeyEntry
{
    // Views a string literal in the tables below, so it stays valid for the whole run of the
    // program.
    std::string_view name;
    TileKey key;
};

// Must stay in ascending byte order of the names, since lookupKey does a binary search. An entry
// out of place could be missed, and its tokens would then be dropped like unknown names without
// any error.
constexpr std::array<KeyEntry, static_cast<std::size_t>(TileKey::Count)> TileKeys{{
    {"height", TileKey::Height},
    {"id", TileKey::Id},
    {"imgsize", TileKey::ImgSize},
    {"mode", TileKey::Mode},
    {"nviewid", TileKey::NViewId},
    {"tileheight", TileKey::TileHeight},
    {"tileposx", TileKey::TilePosX},
    {"tileposy", TileKey::TilePosY},
    {"tilewidth", TileKey::TileWidth},
    {"ver", TileKey::Ver},
    {"width", TileKey::Width},
}};

/// The key for `name`, or TileKey::Count when it is not one of `keys`.
template <std::size_t N>
TileKey lookupKey(const std::array<KeyEntry, N>& keys, std::string_view name)
{
    // Finds the first entry not less than `name`, which is a match only if the names are equal.
    // For "vex" the search lands on "width", the comparison below fails and Count is returned.
    const auto it =
        std::lower_bound(keys.begin(), keys.end(), name,
                         [](const KeyEntry& entry, std::string_view n) { return entry.name < n; });
    return (it != keys.end() && it->name == name) ? it->key : TileKey::Count;
}

// The integer keys of a combined descriptor (its lists are read as text).
constexpr std::array<KeyEntry, 6> CombinedKeys{{
    {"height", TileKey::Height},
    {"mode", TileKey::Mode},
    {"nviewid", TileKey::NViewId},
    {"tileheight", TileKey::TileHeight},
    {"tilewidth", TileKey::TileWidth},
    {"width", TileKey::Width},
}};

// A scoped enum does not convert to an integer by itself; constexpr lets the result also serve as
// an array size.
constexpr std::size_t index(TileKey key)
{
    return static_cast<std::size_t>(key);
}

// Takes plain values instead of a TileDesc so that the constructor can pass its members. Zero is
// accepted for the view id, mode, positions and image size, but not for the four extents, which is
// how a missing width or height gets refused after parsing.
bool isValidTile(CanonicalViewId viewId, const std::string& part, int mode, int width, int height,
                 int x, int y, int tileWidth, int tileHeight, int imgSize)
{
    return viewId >= 0 && TileDesc::isValidPart(part) && mode >= 0 && width > 0 && height > 0 &&
           x >= 0 && y >= 0 && tileWidth > 0 && tileHeight > 0 && imgSize >= 0;
}

/// A signed list entry read by Util::parseInt32 (leading blanks, a sign and trailing text
/// accepted).
bool parseSigned(std::string_view text, int& value)
{
    // `pos` is not looked at after the call, which is why text behind the number does not make the
    // entry fail.
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(text, pos);
    if (!result.ok())
        return false;
    // Written only on success. The parse functions rely on this: they ignore the result for single
    // values, and a malformed one leaves the default or an earlier token's value in place.
    value = result.value;
    return true;
}

/// A wire id entry. Wire ids are unsigned 32-bit and written that way, so they are read that way
/// too: a value above INT32_MAX must survive a round trip.
bool parseWireId(std::string_view text, TileWireId& value)
{
    // The same contract as parseSigned: `value` keeps what it held when the text is not a number
    // in range.
    std::size_t pos = 0;
    const Util::ParseResult<std::uint32_t> result = Util::parseUInt32(text, pos);
    if (!result.ok())
        return false;
    value = result.value;
    return true;
}

/// `x + extent`, saturated to the int range (positions and extents are validated non-negative).
int saturatedEnd(int x, int extent)
{
    // The sum is formed in 64 bits because it can exceed int, where overflow is undefined. With x
    // = 2147483000 and extent = 3840 it is 2147486840, which the next line cuts to 2147483647.
    const std::int64_t end = static_cast<std::int64_t>(x) + extent;
    return static_cast<int>(std::min<std::int64_t>(end, std::numeric_limits<int>::max()));
}

/// Calls `read(name, value)` for each token holding a "=", split at the first one; tokens
/// without one (the command word among them) are skipped.
template <typename Read> void forEachNamedValue(const StringVector& tokens, Read read)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        // The name and value handed to `read` are views into `tokens`, so a callback that wants to
        // keep them has to copy the text, as the assign calls in the parse functions do.
        const std::string_view token = tokens.view(i);
        const std::size_t equals = token.find('=');
        // Splitting at the first "=" leaves later ones in the value: "a=b=c" gives the name "a"
        // and the value "b=c".
        if (equals != std::string_view::npos)
            read(token.substr(0, equals), token.substr(equals + 1));
    }
}

/// Only the first line is a descriptor: a reply's image bytes follow it and are never copied.
std::string_view firstLine(std::string_view message)
{
    // Without a line break find returns npos, and substr with that length yields the whole
    // message.
    return message.substr(0, message.find('\n'));
}

/// Appends `value` in decimal, as a stream in the classic locale writes it.
template <typename T> void appendNumber(std::string& out, T value)
{
    // digits10 is one less than the most digits a value can have, so 2 more makes room for that
    // digit and a sign. For a 32-bit int this is 9 + 2 = 11, exactly the length of "-2147483648",
    // so to_chars cannot run out of space.
    char digits[std::numeric_limits<T>::digits10 + 2];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, end.ptr);
}

/// Appends `name` and `value`: " name=value".
template <typename T> void appendToken(std::string& out, std::string_view name, T value)
{
    // `name` brings its own leading blank and "=", so callers pass " width=" and nothing is added
    // between name and number.
    out += name;
    appendNumber(out, value);
}

// Writes one comma-separated entry per tile, in the order of `tiles`; versions 3 and 4 give "
// ver=3,4". The lists of a combined descriptor are matched by position, so each must be written
// from the same vector.
template <typename Get>
void appendList(std::string& out, std::string_view name, const std::vector<TileDesc>& tiles,
                Get get)
{
    out += name;
    bool first = true;
    for (const TileDesc& tile : tiles)
    {
        if (!first)
            out += ',';
        first = false;
        appendNumber(out, get(tile));
    }
}

/// Room for a descriptor's fixed tokens and typical values, so that serialising allocates once.
constexpr std::size_t TileTextReserve = 160;

/// The start of both text forms, prefix + " nviewid=… part=… width=… height=…", in a string
/// with room for `more` bytes beyond the usual rest.
std::string startText(std::string_view prefix, std::size_t more, CanonicalViewId viewId,
                      const std::string& part, int width, int height)
{
    std::string out;
    // `more` covers what only the caller knows, such as the suffix and the lists. A low estimate
    // costs a further allocation but does not change the text.
    out.reserve(prefix.size() + part.size() + more + TileTextReserve);
    out += prefix;
    appendToken(out, " nviewid=", viewId);
    out += " part=";
    out += part;
    appendToken(out, " width=", width);
    appendToken(out, " height=", height);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TileDesc

TileDesc::TileDesc(CanonicalViewId canonicalViewId, std::string part, int mode, int width,
                   int height, int tilePosX, int tilePosY, int tileWidth, int tileHeight, int ver,
                   int imgSize, int id)
    : _canonicalViewId(canonicalViewId), _part(std::move(part)), _mode(mode), _width(width),
      _height(height), _tilePosX(tilePosX), _tilePosY(tilePosY), _tileWidth(tileWidth),
      _tileHeight(tileHeight), _ver(ver), _imgSize(imgSize), _id(id)
{
    // Checks the members, not the parameters, because `part` has been moved from by now. Throwing
    // here means that no TileDesc with refused values comes out of this constructor.
    if (!isValidTile(_canonicalViewId, _part, _mode, _width, _height, _tilePosX, _tilePosY,
                     _tileWidth, _tileHeight, _imgSize))
        throw BadArgumentException("Invalid tile descriptor.");
}

// Collects the values over defaults first and validates once at the end, so the order of the
// tokens does not matter.
TileDesc TileDesc::parse(const StringVector& tokens)
{
    // Everything not named in the message stays 0. That is a valid view, mode or position but not
    // a valid size, so a message must name width, height, tilewidth and tileheight, while one
    // without tileposx means x = 0.
    std::array<int, index(TileKey::Count)> values{};
    // For the id and the version 0 is a real value, so -1 stands for "not given"; serialize leaves
    // out a negative id.
    values[index(TileKey::Id)] = -1;
    values[index(TileKey::Ver)] = -1;
    std::string part = "0";
    TileWireId oldWireId = 0;
    TileWireId wireId = 0;

    forEachNamedValue(tokens,
                      [&](std::string_view name, std::string_view value)
                      {
                          // The wire ids are matched before the table lookup because they are
                          // unsigned: read through parseSigned into an int slot, an id such as
                          // 4000000000 would not fit.
                          if (name == "oldwid")
                              parseWireId(value, oldWireId);
                          else if (name == "wid")
                              parseWireId(value, wireId);
                          else if (name == "part")
                              part.assign(value); // validation refuses an empty one
                          else
                          {
                              // Any other name, a misspelt one included, ends up as Count and is
                              // skipped.
                              const TileKey key = lookupKey(TileKeys, name);
                              if (key != TileKey::Count)
                                  parseSigned(value, values[index(key)]);
                          }
                      });

    // The constructor validates and may throw, so the wire ids are applied only to a tile that was
    // accepted.
    TileDesc tile(values[index(TileKey::NViewId)], std::move(part), values[index(TileKey::Mode)],
                  values[index(TileKey::Width)], values[index(TileKey::Height)],
                  values[index(TileKey::TilePosX)], values[index(TileKey::TilePosY)],
                  values[index(TileKey::TileWidth)], values[index(TileKey::TileHeight)],
                  values[index(TileKey::Ver)], values[index(TileKey::ImgSize)],
                  values[index(TileKey::Id)]);
    // The constructor has no parameters for the wire ids and starts them at 0, so they are set
    // separately.
    tile.setOldWireId(oldWireId);
    tile.setWireId(wireId);
    return tile;
}

TileDesc TileDesc::parseString(std::string_view message)
{
    // Cutting before tokenizing keeps binary data after the line break from being split into
    // tokens that might look like name=value pairs.
    const std::string_view line = firstLine(message);
    return parse(StringVector::tokenizeBuffer(line.data(), line.size()));
}

std::string TileDesc::serialize(std::string_view prefix, std::string_view suffix) const
{
    std::string out = startText(prefix, suffix.size(), _canonicalViewId, _part, _width, _height);
    appendToken(out, " tileposx=", _tilePosX);
    appendToken(out, " tileposy=", _tilePosY);
    appendToken(out, " tilewidth=", _tileWidth);
    appendToken(out, " tileheight=", _tileHeight);
    // A token is left out when its value equals the default parse() would supply, so the text
    // reads back to the same tile. This ties the conditions here to the defaults there.
    if (_oldWireId != 0)
        appendToken(out, " oldwid=", _oldWireId);
    if (_wireId != 0)
        appendToken(out, " wid=", _wireId);
    // Written without a condition, so a tile with no version has " ver=-1" in its text.
    appendToken(out, " ver=", _ver);
    // Tests for >= 0, not for non-zero, since 0 is a usable id and only negative ones mean none.
    if (_id >= 0)
        appendToken(out, " id=", _id);
    if (_imgSize > 0)
        appendToken(out, " imgsize=", _imgSize);
    if (_mode != 0)
        appendToken(out, " mode=", _mode);
    out += suffix;
    return out;
}

bool TileDesc::operator==(const TileDesc& other) const
{
    // The id does take part: a tile with id 3 differs from an otherwise equal one with id -1. Code
    // that compares a requested tile with a rendered one has to keep the ids alike.
    return _part == other._part && _width == other._width && _height == other._height &&
           _tilePosX == other._tilePosX && _tilePosY == other._tilePosY &&
           _tileWidth == other._tileWidth && _tileHeight == other._tileHeight && _id == other._id &&
           _canonicalViewId == other._canonicalViewId && _mode == other._mode;
}

std::string TileDesc::debugName() const
{
    std::ostringstream os;
    // Tile and pixel sizes are not shown, so two tiles at different zoom levels can print the same
    // name, for example "(0,1,0,3840,7680)".
    os << '(' << _canonicalViewId << ',' << _part << ',' << _mode << ',' << _tilePosX << ','
       << _tilePosY << ')';
    return os.str();
}

// ---------------------------------------------------------------------------------------------
// TileCombined

TileCombined::TileCombined(CanonicalViewId canonicalViewId, const std::string& part, int mode,
                           int width, int height, int tileWidth, int tileHeight)
    : _bounds{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
              std::numeric_limits<int>::min(), std::numeric_limits<int>::min()},
      _canonicalViewId(canonicalViewId), _part(part), _mode(mode), _width(width), _height(height),
      _tileWidth(tileWidth), _tileHeight(tileHeight), _flags(Combined)
{
}

// Tests the values all tiles have in common, once and before any tile exists, so that the error
// names them. The view id is left to the check each TileDesc makes when it is built.
void TileCombined::validateShared() const
{
    if (_tileHeight < 1 || _tileWidth < 1 || _height < 1 || _width < 1 || _mode < 0 ||
        !TileDesc::isValidPart(_part))
    {
        std::ostringstream os;
        os << "Invalid tilecombine descriptor. Elements: " << _part << ' ' << _mode << ' ' << _width
           << ' ' << _height << ' ' << _tileWidth << ' ' << _tileHeight;
        throw BadArgumentException(os.str());
    }
}

void TileCombined::addTile(const TileValues& values)
{
    // The flags are only ever added here: one tile with a non-zero value is enough to have the
    // whole list serialized.
    if (values.imgSize != 0)
        _flags |= HasImgSize;
    if (values.oldWireId != 0)
        _flags |= HasOldWireId;
    if (values.wireId != 0)
        _flags |= HasWireId;

    // The tile is built from the shared members plus its own values and validates itself, so a
    // negative position throws here. The id is -1 because a combined descriptor has none. The
    // reference holds until `_tiles` grows again, so it must not outlive this call.
    TileDesc& tile =
        _tiles.emplace_back(_canonicalViewId, _part, _mode, _width, _height, values.x, values.y,
                            _tileWidth, _tileHeight, values.ver, values.imgSize, -1);
    tile.setOldWireId(values.oldWireId);
    tile.setWireId(values.wireId);

    // Runs after the tile was accepted, so the positions are known to be non-negative. The
    // inverted start values make the first tile set all four edges; tiles of width 3840 at x = 0
    // and x = 3840 give left 0 and right 7680.
    _bounds.left = std::min(_bounds.left, values.x);
    _bounds.top = std::min(_bounds.top, values.y);
    _bounds.right = std::max(_bounds.right, saturatedEnd(values.x, _tileWidth));
    _bounds.bottom = std::max(_bounds.bottom, saturatedEnd(values.y, _tileHeight));
}

TileCombined::TileCombined(CanonicalViewId canonicalViewId, const std::string& part, int mode,
                           int width, int height, const std::string& tilePositionsX,
                           const std::string& tilePositionsY, int tileWidth, int tileHeight,
                           const std::string& vers, const std::string& imgSizes,
                           const std::string& oldWireIds, const std::string& wireIds)
    : TileCombined(canonicalViewId, part, mode, width, height, tileWidth, tileHeight)
{
    // Comes before the lists are split, so bad shared values are refused even when the lists are
    // empty.
    validateShared();

    const StringVector positionXs = StringVector::tokenize(tilePositionsX, ',');
    const StringVector positionYs = StringVector::tokenize(tilePositionsY, ',');
    const StringVector versions = StringVector::tokenize(vers, ',');
    const StringVector sizes = StringVector::tokenize(imgSizes, ',');
    const StringVector oldWids = StringVector::tokenize(oldWireIds, ',');
    const StringVector wids = StringVector::tokenize(wireIds, ',');

    // The x positions set the number of tiles. The y positions must match it exactly; each other
    // list must match it or be empty, which means the default for every tile. Two positions with
    // one version are refused, because entry i of each list belongs to tile i.
    const std::size_t count = positionXs.size();
    const auto emptyOrCount = [count](const StringVector& list)
    { return list.empty() || list.size() == count; };
    if (positionYs.size() != count || !emptyOrCount(versions) || !emptyOrCount(sizes) ||
        !emptyOrCount(oldWids) || !emptyOrCount(wids))
        throw BadArgumentException(
            "Invalid tilecombine descriptor. Unequal number of tiles in parameters.");

    _tiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // In member order: x, y, version, image size, old wire id, wire id. Where an optional list
        // is empty the value here stays, so the version becomes -1, as in TileDesc::parse.
        TileValues values{0, 0, -1, 0, 0, 0};
        if (!parseSigned(positionXs.view(i), values.x))
            throw BadArgumentException("Invalid 'tileposx' in tilecombine descriptor.");
        if (!parseSigned(positionYs.view(i), values.y))
            throw BadArgumentException("Invalid 'tileposy' in tilecombine descriptor.");
        // The empty test has to come first, as an empty list has no entry i to read. Unlike in
        // TileDesc::parse, a malformed entry is an error here.
        if (!sizes.empty() && !parseSigned(sizes.view(i), values.imgSize))
            throw BadArgumentException("Invalid 'imgsize' in tilecombine descriptor.");
        if (!versions.empty() && !parseSigned(versions.view(i), values.ver))
            throw BadArgumentException("Invalid 'ver' in tilecombine descriptor.");
        if (!oldWids.empty() && !parseWireId(oldWids.view(i), values.oldWireId))
            throw BadArgumentException("Invalid tilecombine descriptor. oldWireIdToken: " +
                                       oldWids[i]);
        if (!wids.empty() && !parseWireId(wids.view(i), values.wireId))
            throw BadArgumentException("Invalid tilecombine descriptor. wireIdToken: " + wids[i]);
        addTile(values);
    }
}

TileCombined::TileCombined(const TileDesc& tile)
    : TileCombined(tile.getCanonicalViewId(), tile.getPart(), tile.getMode(), tile.getWidth(),
                   tile.getHeight(), tile.getTileWidth(), tile.getTileHeight())
{
    // The constructor delegated to has set Combined; clearing all bits makes isCombined() false,
    // and the lines below add back those the tile calls for.
    _flags = 0;
    // Copies the tile as it is, so its id and image size survive, which they would not through
    // fromTiles.
    _tiles.push_back(tile);
    if (tile.getWireId() != 0)
        _flags |= HasWireId;
    if (tile.getOldWireId() != 0)
        _flags |= HasOldWireId;
    if (tile.getImgSize() != 0)
        _flags |= HasImgSize;
    // Assigned directly, since a single tile's area is the whole union.
    _bounds.left = tile.getTilePosX();
    _bounds.top = tile.getTilePosY();
    _bounds.right = saturatedEnd(tile.getTilePosX(), tile.getTileWidth());
    _bounds.bottom = saturatedEnd(tile.getTilePosY(), tile.getTileHeight());
}

TileCombined TileCombined::parse(const StringVector& tokens)
{
    // Only the slots named in CombinedKeys get filled. Versions and image sizes arrive as list
    // text, so no -1 defaults are needed here.
    std::array<int, index(TileKey::Count)> values{};
    std::string part = "0";
    std::string positionXs;
    std::string positionYs;
    std::string imgSizes;
    std::string versions;
    std::string oldWireIds;
    std::string wireIds;

    // The texts read whole (the lists are split by the list constructor).
    const std::array<std::pair<std::string_view, std::string*>, 7> texts{{
        {"part", &part},
        {"tileposx", &positionXs},
        {"tileposy", &positionYs},
        {"imgsize", &imgSizes},
        {"ver", &versions},
        {"oldwid", &oldWireIds},
        {"wid", &wireIds},
    }};
    // Text keys are tried first, then the integer ones, so each token is used at most once.
    forEachNamedValue(tokens,
                      [&](std::string_view name, std::string_view value)
                      {
                          for (const auto& [textName, text] : texts)
                          {
                              if (name == textName)
                              {
                                  // Replaces the text, so a repeated key overrides the earlier
                                  // list instead of extending it.
                                  text->assign(value);
                                  // Leaves the lambda for this token only; forEachNamedValue goes
                                  // on with the next one.
                                  return;
                              }
                          }
                          // A name found in TileKeys but not in CombinedKeys, such as "id", is
                          // ignored here.
                          const TileKey key = lookupKey(CombinedKeys, name);
                          if (key != TileKey::Count)
                              parseSigned(value, values[index(key)]);
                      });

    return TileCombined(values[index(TileKey::NViewId)], part, values[index(TileKey::Mode)],
                        values[index(TileKey::Width)], values[index(TileKey::Height)], positionXs,
                        positionYs, values[index(TileKey::TileWidth)],
                        values[index(TileKey::TileHeight)], versions, imgSizes, oldWireIds,
                        wireIds);
}

TileCombined TileCombined::parseString(std::string_view message)
{
    const std::string_view line = firstLine(message);
    return parse(StringVector::tokenizeBuffer(line.data(), line.size()));
}

TileCombined TileCombined::fromTiles(const std::vector<TileDesc>& tiles)
{
    // Needed before front(), which is undefined on an empty vector.
    if (tiles.empty())
        throw BadArgumentException("Invalid tilecombine descriptor. No tiles.");

    const TileDesc& first = tiles.front();
    // The shared values are taken from the first tile alone. The others are rebuilt with them and
    // not compared, so the caller must pass tiles that agree in view, part, mode and sizes.
    TileCombined combined(first.getCanonicalViewId(), first.getPart(), first.getMode(),
                          first.getWidth(), first.getHeight(), first.getTileWidth(),
                          first.getTileHeight());
    combined.validateShared();
    combined._tiles.reserve(tiles.size());
    for (const TileDesc& tile : tiles)
    {
        // Image sizes and ids are not carried over.
        combined.addTile(TileValues{tile.getTilePosX(), tile.getTilePosY(), tile.getVersion(), 0,
                                    tile.getOldWireId(), tile.getWireId()});
    }
    return combined;
}

void TileCombined::setCanonicalViewId(CanonicalViewId id)
{
    // The view id is held twice: serialize writes this one, while readers of getTiles() see the
    // copy in each tile. Both have to change together.
    _canonicalViewId = id;
    for (TileDesc& tile : _tiles)
        tile.setCanonicalViewId(id);
}

std::string TileCombined::serialize(std::string_view prefix, std::string_view suffix) const
{
    // Each tile adds a few numbers of up to 11 characters to the lists.
    std::string out = startText(prefix, suffix.size() + _tiles.size() * 32, _canonicalViewId, _part,
                                _width, _height);
    appendList(out, " tileposx=", _tiles, [](const TileDesc& t) { return t.getTilePosX(); });
    appendList(out, " tileposy=", _tiles, [](const TileDesc& t) { return t.getTilePosY(); });
    // The flag decides for the whole list. Once it is written, every tile gets an entry, zeros
    // included, because the list constructor refuses a list of another length.
    if (hasImgSize())
        appendList(out, " imgsize=", _tiles, [](const TileDesc& t) { return t.getImgSize(); });
    appendToken(out, " tilewidth=", _tileWidth);
    appendToken(out, " tileheight=", _tileHeight);
    appendList(out, " ver=", _tiles, [](const TileDesc& t) { return t.getVersion(); });
    if (hasOldWireId())
        appendList(out, " oldwid=", _tiles, [](const TileDesc& t) { return t.getOldWireId(); });
    // Wire ids of 0 and 7 give " wid=0,7". Code that sets ids through getTiles() must also call
    // setHasWireId, or they will be missing from the text.
    if (hasWireId())
        appendList(out, " wid=", _tiles, [](const TileDesc& t) { return t.getWireId(); });
    if (_mode != 0)
        appendToken(out, " mode=", _mode);
    out += suffix;
    return out;
}
