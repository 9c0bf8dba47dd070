// A reference decoder of the kit's tile payloads, playing the browser page's part in tests.
//
// `ReferenceTileDecoder` holds the current pixels of ONE tile location and applies each payload
// that the kit sends for it: a PNG image, a keyframe ('Z' + zstd frame of packed rows) or a delta
// ('D', alone or + zstd frame of 'c'/'d'/'t' commands against the current pixels). Decoding the
// stream of tiles for a location must reproduce the painted pixels exactly.
//
// `ReferencePage` takes whole binary "tile:" and "tilecombine:" messages, splits them by their
// headers and keeps one ReferenceTileDecoder per tile location.
//
// The decoder is strict: anything the kit's encoder never writes (a bad size, trailing bytes, a
// command out of range, a keyframe row whose count disagrees with its mask, a delta before any
// keyframe) is an error, and a failed payload leaves the pixels as they were.
//
// Pixels are kept as R, G, B, A with premultiplied alpha, whatever the painting's tile mode; a
// PNG (straight alpha on the wire) is premultiplied back with rounding, which restores valid
// premultiplied input exactly. Not thread-safe; tests use it from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class ReferenceTileDecoder
{
public:
    enum class Format
    {
        None,
        Png,
        Keyframe,
        Delta
    };

    /// Applies one tile payload (the bytes after the message header) for a tile of
    /// width × height pixels. False with `lastError()` set when it is malformed; the current
    /// pixels then stay as they were.
    [[nodiscard]] bool apply(const char* data, std::size_t size, int width, int height);
    [[nodiscard]] bool apply(const std::vector<char>& payload, int width, int height)
    {
        return apply(payload.data(), payload.size(), width, height);
    }

    bool hasImage() const { return _width > 0; }
    int width() const { return _width; }
    int height() const { return _height; }
    /// width × height × 4 bytes, R, G, B, A, premultiplied, rows top to bottom.
    const std::vector<unsigned char>& pixels() const { return _pixels; }

    /// The format of the last payload applied successfully.
    Format lastFormat() const { return _lastFormat; }
    /// For the last delta: true when it was the bare 'D' (unchanged tile).
    bool lastDeltaWasEmpty() const { return _lastDeltaEmpty; }
    const std::string& lastError() const { return _error; }

    /// Forgets the current pixels (the page dropped its tile).
    void reset();

    /// The expected page pixels of a painted tile: the width × height rectangle at
    /// (startX, startY) of a bufferWidth-wide painting (4 bytes a pixel, tile mode 0 RGBA or
    /// 1 BGRA), as R, G, B, A.
    static std::vector<unsigned char> expectedPixels(const unsigned char* buffer,
                                                     std::size_t startX, std::size_t startY,
                                                     int width, int height, int bufferWidth,
                                                     int mode);

    /// Decompresses one whole zstd frame (nothing may follow it). False with `error` set.
    static bool decompressFrame(const unsigned char* data, std::size_t size,
                                std::vector<unsigned char>& out, std::string& error);

    /// Decodes an 8-bit RGBA PNG of width × height into premultiplied R, G, B, A.
    static bool decodePng(const unsigned char* data, std::size_t size, int width, int height,
                          std::vector<unsigned char>& out, std::string& error);

    /// Straight-alpha R, G, B, A back to premultiplied, rounding: exact for valid premultiplied
    /// pixels that an encoder un-premultiplied with rounding.
    static void premultiply(std::vector<unsigned char>& pixels);

private:
    bool fail(std::string error);
    bool applyKeyframe(const unsigned char* data, std::size_t size, int width, int height);
    bool applyDelta(const unsigned char* data, std::size_t size, int width, int height);

    int _width = 0;
    int _height = 0;
    std::vector<unsigned char> _pixels;
    Format _lastFormat = Format::None;
    bool _lastDeltaEmpty = false;
    std::string _error;
};

class ReferencePage
{
public:
    /// A tile location as the page keys its tiles.
    struct Key
    {
        int viewId = 0;
        std::string part;
        int mode = 0;
        int x = 0;
        int y = 0;
        int tileWidth = 0;
        int tileHeight = 0;

        auto tie() const { return std::tie(viewId, part, mode, x, y, tileWidth, tileHeight); }
        bool operator<(const Key& other) const { return tie() < other.tie(); }
    };

    /// One tile of the last message: its location, pixel size, wire id and payload size.
    struct Tile
    {
        Key key;
        int width = 0;
        int height = 0;
        std::uint32_t wid = 0;
        std::size_t imgSize = 0;
        ReferenceTileDecoder::Format format = ReferenceTileDecoder::Format::None;
    };

    /// Takes one binary "tile:" or "tilecombine:" message (header line, "\n", payloads). False
    /// with `lastError()` set when the header or a payload is malformed; tiles before the bad one
    /// stay applied.
    [[nodiscard]] bool feedMessage(const char* data, std::size_t size);
    [[nodiscard]] bool feedMessage(const std::vector<char>& message)
    {
        return feedMessage(message.data(), message.size());
    }

    /// The decoder of a location, or null when no tile of it arrived.
    const ReferenceTileDecoder* find(const Key& key) const;

    /// The tiles of the last message fed, in message order.
    const std::vector<Tile>& lastTiles() const { return _lastTiles; }
    const std::string& lastError() const { return _error; }
    std::size_t locationCount() const { return _tiles.size(); }

private:
    bool fail(std::string error);

    std::map<Key, ReferenceTileDecoder> _tiles;
    std::vector<Tile> _lastTiles;
    std::string _error;
};

/// One slide layer message as the page reads it (without the "client-<id> " prefix):
/// "zstdslidelayer: <description>\n<zstd frame of the pixels>" or "slidelayer: <description>".
/// Strict: a description that is not a JSON object, a bitmap whose description lacks "width"
/// and "height", or pixels of another size than they give are errors.
struct ReferenceSlideLayer
{
    bool bitmap = false;
    /// The JSON text as sent.
    std::string description;
    int width = 0;
    int height = 0;
    /// Bitmaps: R, G, B, A premultiplied, as the tile decoder keeps pixels.
    std::vector<unsigned char> pixels;

    [[nodiscard]] bool parse(const char* data, std::size_t size, std::string& error);
};
