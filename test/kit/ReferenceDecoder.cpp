// Reference decoding of PNG, keyframe and delta tile payloads, and of whole tile messages.

#include "test/kit/ReferenceDecoder.hpp"

#include "common/JsonUtil.hpp"

#include <Poco/JSON/Object.h>

#include <png.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

namespace
{

// Bounds what one zstd frame may expand to, so a corrupt frame cannot exhaust the test's memory.
// 16 MiB is exactly 2048 x 2048 pixels of four bytes.
constexpr std::size_t MaxDecompressed = 16 * 1024 * 1024;

// Accepts only text that is a number from end to end: "12x", " 12", "+12", the empty string and a
// number too large for T are refused. On false, `value` may still have been written ("12x" stores
// 12), so callers must look at the result first.
template <typename T> bool parseInt(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Keeps empty parts: "1,,0" gives "1", "" and "0", and an empty text gives one empty part. The
// number lists rely on this to refuse a missing item, while the header reader drops the empty
// words itself.
std::vector<std::string> split(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(delimiter, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// The read position in a PNG held in memory; `pos` never passes `size`, which keeps the
// subtraction in readPng() from wrapping.
struct PngSource
{
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

// libpng's read callback: it must deliver exactly `length` bytes or not return. png_error() leaves
// through pngError()'s longjmp, so the copy below is not reached when data is short.
void readPng(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->pos)
        png_error(png, "PNG data ends early");
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

/// What the PNG reader keeps across libpng's longjmp: reached only through a pointer that is
/// set before setjmp and never changed after it.
struct PngState
{
    std::vector<unsigned char> pixels;
    // Pointers into `pixels`, one for each row; resizing `pixels` after they are set would leave
    // them dangling.
    std::vector<png_bytep> rows;
    std::string error;
};

// Never returns: control goes on at the setjmp in readPngPixels(). The text is copied into the
// state first, since the message may lie in a stack frame that the jump discards.
void pngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; a warning does not make the decoding
// fail.
void pngWarning(png_structp, png_const_charp) {}

} // namespace

// ---- ReferenceTileDecoder ----------------------------------------------------------------

bool ReferenceTileDecoder::fail(std::string error)
{
    _error = std::move(error);
    return false;
}

// Forgets the image as well as the error. With a width of 0 no delta can match afterwards, since
// apply() takes sizes from 1 up; the next payload has to be a PNG or a keyframe.
void ReferenceTileDecoder::reset()
{
    _width = 0;
    _height = 0;
    _pixels.clear();
    _lastFormat = Format::None;
    _lastDeltaEmpty = false;
    _error.clear();
}

// Chooses the decoder by the first bytes of the payload. Each decoder builds its result in a local
// buffer and stores it only at the end, so a refused payload leaves the previous pixels, size and
// format in place and only sets the error.
bool ReferenceTileDecoder::apply(const char* data, std::size_t size, int width, int height)
{
    _error.clear();
    if (width < 1 || height < 1)
        return fail("bad tile size " + std::to_string(width) + 'x' + std::to_string(height));
    if (!data || size == 0)
        return fail("empty payload");

    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length test keeps memcmp inside the payload. A shorter piece of a PNG falls through to
    // the last line and is reported as type 137, the value of its first byte 0x89.
    if (size >= 8 && std::memcmp(bytes, pngSignature, 8) == 0)
    {
        std::vector<unsigned char> pixels;
        if (!decodePng(bytes, size, width, height, pixels, _error))
            return false;
        _pixels = std::move(pixels);
        _width = width;
        _height = height;
        _lastFormat = Format::Png;
        return true;
    }
    // The type byte is not part of the zstd frame, so it is stripped here. For a delta, that can
    // leave a size of 0, which has a meaning of its own.
    if (bytes[0] == 'Z')
        return applyKeyframe(bytes + 1, size - 1, width, height);
    if (bytes[0] == 'D')
        return applyDelta(bytes + 1, size - 1, width, height);

    return fail("unknown payload type " + std::to_string(static_cast<int>(bytes[0])));
}

// Each row of the decompressed data is a two-byte pixel count, low byte first, a 32-byte mask and
// then the stored pixels. A set mask bit repeats the pixel to the left, a clear bit takes the next
// stored one. In a row 4 wide with mask byte 0x0a and stored pixels A and B, bits 1 and 3 are set,
// so the row becomes A A B B and takes 34 + 8 bytes.
bool ReferenceTileDecoder::applyKeyframe(const unsigned char* data, std::size_t size, int width,
                                         int height)
{
    // The mask has 256 bits, one for each column, and delta commands name rows and columns in
    // single bytes, hence the limit of 256.
    if (width % 2 != 0 || width > 256 || height > 256)
        return fail("keyframe of a tile outside the delta limits");

    std::vector<unsigned char> raw;
    if (!decompressFrame(data, size, raw, _error))
        return false;

    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    std::size_t pos = 0;
    for (int y = 0; y < height; ++y)
    {
        // `pos` is at most raw.size() here, so the subtraction cannot wrap; the test covers the
        // count and the mask before either is read.
        if (raw.size() - pos < 34)
            return fail("keyframe ends in row " + std::to_string(y));
        // Two bytes are needed because a full row stores 256 pixels, one more than a byte can
        // hold: the bytes 0x00 0x01 give 256.
        const std::size_t count = raw[pos] | (static_cast<std::size_t>(raw[pos + 1]) << 8);
        const unsigned char* mask = &raw[pos + 2];
        pos += 34;

        // The count repeats what the mask already says, so both are compared before pixels are
        // read. Bits beyond the width have to be zero: in a row 200 wide, bits 200 to 255 may not
        // be set.
        std::size_t clear = 0;
        for (int x = 0; x < 256; ++x)
        {
            const bool set = (mask[x / 8] >> (x % 8)) & 1;
            if (x >= width && set)
                return fail("keyframe row " + std::to_string(y) +
                            " has mask bits beyond the width");
            if (x < width && !set)
                ++clear;
        }
        if (clear != count)
            return fail("keyframe row " + std::to_string(y) + " stores " + std::to_string(count) +
                        " pixels but its mask has " + std::to_string(clear));
        if (raw.size() - pos < 4 * count)
            return fail("keyframe row " + std::to_string(y) + " lacks pixels");

        // Starts anew in every row, so a row whose first bit is set begins with transparent black
        // and not with the end of the row above.
        unsigned char last[4] = {0, 0, 0, 0};
        unsigned char* out = &pixels[static_cast<std::size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x, out += 4)
        {
            if (!((mask[x / 8] >> (x % 8)) & 1))
            {
                std::memcpy(last, &raw[pos], 4);
                pos += 4;
            }
            std::memcpy(out, last, 4);
        }
    }
    // Bytes left over mean that encoder and decoder disagree about the layout, even when every row
    // could be read.
    if (pos != raw.size())
        return fail("keyframe has " + std::to_string(raw.size() - pos) +
                    " bytes after its last row");

    _pixels = std::move(pixels);
    _width = width;
    _height = height;
    _lastFormat = Format::Keyframe;
    return true;
}

// Applies a list of commands to a copy of the previous image: 'c' copies whole rows, 'd' replaces
// a run of pixels within one row, 't' ends the list. Rows that no command names keep their old
// content.
bool ReferenceTileDecoder::applyDelta(const unsigned char* data, std::size_t size, int width,
                                      int height)
{
    if (!hasImage())
        return fail("delta without a previous tile");
    // A delta carries no size of its own, and its rows are only meaningful against an image of the
    // same dimensions.
    if (width != _width || height != _height)
        return fail("delta for a tile of another size");

    // A bare 'D' says that nothing changed, without any zstd frame. It is told apart from a
    // compressed list that holds only 't', which also changes nothing but leaves _lastDeltaEmpty
    // false.
    if (size == 0)
    {
        _lastFormat = Format::Delta;
        _lastDeltaEmpty = true;
        return true;
    }

    std::vector<unsigned char> commands;
    if (!decompressFrame(data, size, commands, _error))
        return false;

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // The new version is a separate copy because _pixels must stay as it was: 'c' commands read
    // from it, and an error halfway through must not leave a half-changed image.
    std::vector<unsigned char> pixels = _pixels;
    // These three keep the commands in order from top to bottom and left to right, without
    // overlaps. `lastRow` is the last row written, and `lastEnd`, the column after the last run,
    // counts only while `lastWasDiff` is true.
    int lastRow = -1;
    bool lastWasDiff = false;
    int lastEnd = 0;
    std::size_t pos = 0;
    bool terminated = false;
    while (pos < commands.size())
    {
        const unsigned char command = commands[pos++];
        if (command == 't')
        {
            terminated = true;
            break;
        }
        if (command == 'c')
        {
            if (commands.size() - pos < 3)
                return fail("truncated 'c' command");
            // Held as int, so that sums such as source + count are not cut to a byte.
            const int count = commands[pos];
            const int source = commands[pos + 1];
            const int dest = commands[pos + 2];
            pos += 3;
            if (count < 1 || source + count > height || dest + count > height)
                return fail("'c' command out of range");
            // The target has to lie wholly below everything written so far. After a copy of 3 rows
            // to row 10, `lastRow` is 12 and the next copy can start at row 13 at the earliest.
            if (dest <= lastRow)
                return fail("'c' command out of row order");
            // Copies read the previous version, never rows already rewritten by this delta.
            std::memcpy(&pixels[dest * stride], &_pixels[source * stride], count * stride);
            lastRow = dest + count - 1;
            lastWasDiff = false;
        }
        else if (command == 'd')
        {
            if (commands.size() - pos < 3)
                return fail("truncated 'd' command");
            const int row = commands[pos];
            const int x = commands[pos + 1];
            const int n = commands[pos + 2];
            pos += 3;
            // A run holds at most 255 pixels, so a changed row of 256 pixels takes two commands.
            if (n < 1 || row >= height || x + n > width)
                return fail("'d' command out of range");
            // The same row may be named again only after another 'd', and only from where that one
            // ended: a run at x 4 of 3 pixels sets `lastEnd` to 7, so the next may start at 7 but
            // not at 6. A row just written by 'c' cannot be patched.
            if (row < lastRow || (row == lastRow && (!lastWasDiff || x < lastEnd)))
                return fail("'d' command out of order");
            if (commands.size() - pos < 4 * static_cast<std::size_t>(n))
                return fail("'d' command lacks pixels");
            std::memcpy(&pixels[row * stride + 4 * x], &commands[pos], 4 * n);
            pos += 4 * n;
            lastRow = row;
            lastWasDiff = true;
            lastEnd = x + n;
        }
        else
            return fail("unknown delta command " + std::to_string(command));
    }
    // Running out of commands is an error even if all of them were valid; the 't' shows that the
    // list is whole.
    if (!terminated)
        return fail("delta without 't'");
    if (pos != commands.size())
        return fail("bytes after 't'");

    _pixels = std::move(pixels);
    _lastFormat = Format::Delta;
    _lastDeltaEmpty = false;
    return true;
}

// Cuts a tile out of a larger rendered buffer to compare decoded pixels with. Start and width
// count pixels, not bytes: with a buffer 8 wide, a tile at x 2, y 1 begins at byte 4 * (1 * 8 + 2)
// = 40. Nothing is checked here, so the caller must pass an area that lies inside the buffer.
std::vector<unsigned char> ReferenceTileDecoder::expectedPixels(const unsigned char* buffer,
                                                                std::size_t startX,
                                                                std::size_t startY, int width,
                                                                int height, int bufferWidth,
                                                                int mode)
{
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
    {
        const unsigned char* src = buffer + 4 * ((startY + y) * bufferWidth + startX);
        unsigned char* dst = &out[static_cast<std::size_t>(y) * width * 4];
        std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
        // Mode 1 exchanges the first and third colour bytes and leaves the second and the alpha
        // alone.
        if (mode == 1)
            for (int x = 0; x < width; ++x)
                std::swap(dst[4 * x], dst[4 * x + 2]);
    }
    return out;
}

// Decompresses exactly one zstd frame, for keyframes, deltas and slide layers alike. The output
// grows in steps of 64 KiB, so the frame need not state its size. On failure `out` may hold the
// part decoded so far.
bool ReferenceTileDecoder::decompressFrame(const unsigned char* data, std::size_t size,
                                           std::vector<unsigned char>& out, std::string& error)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx)
    {
        error = "no decompression context";
        return false;
    }

    out.clear();
    ZSTD_inBuffer in{data, size, 0};
    for (;;)
    {
        const std::size_t at = out.size();
        // Tested before growing: a frame that ends exactly at the limit has already left the loop,
        // and one that still wants more is refused.
        if (at >= MaxDecompressed)
        {
            error = "zstd frame too large";
            return false;
        }
        out.resize(at + 65536);
        ZSTD_outBuffer buffer{out.data() + at, 65536, 0};
        const std::size_t rc = ZSTD_decompressStream(dctx.get(), &buffer, &in);
        // Cuts off the unused end of the step, so that the next one appends directly after the
        // decoded bytes.
        out.resize(at + buffer.pos);
        if (ZSTD_isError(rc))
        {
            error = std::string("zstd: ") + ZSTD_getErrorName(rc);
            return false;
        }
        if (rc == 0)
            break; // the frame is complete
        // Used-up input alone proves nothing, since a full output buffer may mean that more is
        // waiting inside the decoder. Only when there is also room left has the frame really ended
        // early; empty input ends up here too.
        if (in.pos == in.size && buffer.pos < buffer.size)
        {
            error = "truncated zstd frame";
            return false;
        }
    }
    // A second frame or stray bytes after the first are refused, so a wrong payload length does
    // not go unnoticed.
    if (in.pos != in.size)
    {
        error = "bytes after the zstd frame";
        return false;
    }
    return true;
}

namespace
{

// The steps under libpng's error handling. Only plain data lives in this frame, so libpng's
// longjmp back to its setjmp skips no destructor; the error text waits in `state`.
[[gnu::noinline]] bool readPngPixels(const unsigned char* data, std::size_t size, int width,
                                     int height, PngState* state)
{
    PngSource source{data, size, 0};

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, pngError, pngWarning);
    if (!png)
    {
        state->error = "no PNG read structure";
        return false;
    }
    // `png` and `info` get their values before setjmp; a local changed between setjmp and longjmp
    // would have no defined value in the error branch that frees them.
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        state->error = "no PNG info structure";
        return false;
    }

    // Any libpng error from here on comes back to this branch, which frees the structures; the
    // caller finds the reason in `state`.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    png_set_read_fn(png, &source, readPng);
    png_read_info(png, info);

    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // No conversions are requested from libpng, so only this format yields the four bytes per
    // pixel that the row pointers below are spaced for. pngError() does not return, hence no
    // return after it.
    if (bitDepth != 8 || colorType != PNG_COLOR_TYPE_RGBA || interlace != PNG_INTERLACE_NONE)
        pngError(png, "not an 8-bit RGBA image without interlace");
    // Comes before the buffers are sized, so a wrong header cannot dictate how much memory is
    // taken.
    if (w != static_cast<png_uint_32>(width) || h != static_cast<png_uint_32>(height))
        pngError(png, "image size differs from the tile size");

    state->pixels.resize(static_cast<std::size_t>(w) * h * 4);
    state->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        state->rows[y] = &state->pixels[static_cast<std::size_t>(y) * w * 4];
    png_read_image(png, state->rows.data());
    // Reads on to the end chunk, so a file cut off after its image data still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

// Keeps the state on the heap and the vectors out of the function that calls setjmp, and touches
// `out` only on success.
bool ReferenceTileDecoder::decodePng(const unsigned char* data, std::size_t size, int width,
                                     int height, std::vector<unsigned char>& out,
                                     std::string& error)
{
    auto state = std::make_unique<PngState>();
    if (!readPngPixels(data, size, width, height, state.get()))
    {
        error = "PNG: " + state->error;
        return false;
    }

    // PNG stores colours not multiplied by alpha, while keyframe and delta pixels are kept as they
    // come. Converting here lets a later delta build on a PNG image.
    premultiply(state->pixels);
    out = std::move(state->pixels);
    return true;
}

// Multiplies each colour by its alpha and rounds to the nearest value: at alpha 128, 200 becomes
// 100 and 201 becomes 101. Alpha 0 clears the colours, and alpha 255 would change nothing and is
// skipped.
void ReferenceTileDecoder::premultiply(std::vector<unsigned char>& pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        const unsigned a = pixels[i + 3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<unsigned char>((pixels[i + c] * a + 127) / 255);
    }
}

// ---- ReferenceSlideLayer ------------------------------------------------------------------

bool ReferenceSlideLayer::parse(const char* data, std::size_t size, std::string& error)
{
    const std::string_view message(data, size);
    constexpr std::string_view Bitmap = "zstdslidelayer: ";
    constexpr std::string_view Plain = "slidelayer: ";
    bitmap = message.substr(0, Bitmap.size()) == Bitmap;
    if (!bitmap && message.substr(0, Plain.size()) != Plain)
    {
        error = "not a slide layer";
        return false;
    }
    const std::size_t start = bitmap ? Bitmap.size() : Plain.size();
    // The first line feed separates text from binary data; without a bitmap the whole rest of the
    // message is the description.
    const std::size_t end = bitmap ? message.find('\n', start) : message.size();
    if (end == std::string_view::npos)
    {
        error = "no line feed after the description";
        return false;
    }
    description = std::string(message.substr(start, end - start));
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(description);
    if (!object)
    {
        error = "the description is not a JSON object";
        return false;
    }
    if (!bitmap)
        return true;
    try
    {
        width = object->getValue<int>("width");
        height = object->getValue<int>("height");
    }
    catch (const std::exception&)
    {
        error = "a bitmap layer without width and height";
        return false;
    }
    const auto* frame = reinterpret_cast<const unsigned char*>(data) + end + 1;
    if (!ReferenceTileDecoder::decompressFrame(frame, size - end - 1, pixels, error))
        return false;
    // The signs are tested first, because a negative value cast to size_t would turn into a huge
    // one.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    {
        error = "pixels of another size than the description gives";
        return false;
    }
    ReferenceTileDecoder::premultiply(pixels);
    return true;
}

// ---- ReferencePage -----------------------------------------------------------------------

bool ReferencePage::fail(std::string error)
{
    _error = std::move(error);
    return false;
}

// The pointer refers to the page's own decoder and is null for a tile that has not been decoded
// yet.
const ReferenceTileDecoder* ReferencePage::find(const Key& key) const
{
    const auto it = _tiles.find(key);
    return it == _tiles.end() ? nullptr : &it->second;
}

// Takes a message apart in the order header line, values, lists, sizes, and only then decodes, so
// a bad header changes no tile. If a tile in the middle fails, those before it stay applied and
// listed in _lastTiles.
bool ReferencePage::feedMessage(const char* data, std::size_t size)
{
    _error.clear();
    _lastTiles.clear();

    // Only the first line feed counts; the payload is binary and may contain more of them.
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    if (!newline)
        return fail("no header line");
    const std::string header(data, newline);
    const char* payload = newline + 1;
    const std::size_t payloadSize = size - (payload - data);

    std::vector<std::string> words;
    for (const std::string& word : split(header, ' '))
        if (!word.empty())
            words.push_back(word);
    if (words.empty() || (words[0] != "tile:" && words[0] != "tilecombine:"))
        return fail("not a tile message: " + header);
    const bool combined = words[0] == "tilecombine:";

    std::map<std::string, std::string> values;
    for (std::size_t i = 1; i < words.size(); ++i)
    {
        const std::size_t eq = words[i].find('=');
        if (eq == std::string::npos)
            return fail("bad header word " + words[i]);
        values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }

    // An absent optional value passes and leaves the default in place, but one that is present and
    // malformed always fails.
    const auto single = [&](const char* name, int& value, bool required)
    {
        const auto it = values.find(name);
        if (it == values.end())
            return !required;
        return parseInt(it->second, value);
    };
    const auto list = [&](const char* name, std::vector<long long>& out)
    {
        const auto it = values.find(name);
        if (it == values.end())
            return false;
        for (const std::string& item : split(it->second, ','))
        {
            long long v = 0;
            if (!parseInt(item, v))
                return false;
            out.push_back(v);
        }
        return true;
    };

    Key base;
    int width = 0;
    int height = 0;
    if (!single("nviewid", base.viewId, false) || !single("mode", base.mode, false) ||
        !single("width", width, true) || !single("height", height, true) ||
        !single("tilewidth", base.tileWidth, true) || !single("tileheight", base.tileHeight, true))
        return fail("bad or missing header values: " + header);
    base.part = values.count("part") ? values["part"] : std::string();

    std::vector<long long> xs;
    std::vector<long long> ys;
    std::vector<long long> sizes;
    std::vector<long long> wids;
    if (!list("tileposx", xs) || !list("tileposy", ys))
        return fail("bad or missing tile positions: " + header);
    // The text form leaves out an image size or wire id of 0.
    if (values.count("imgsize") ? !list("imgsize", sizes) : (sizes.assign(xs.size(), 0), false))
        return fail("bad imgsize list: " + header);
    if (values.count("wid") ? !list("wid", wids) : (wids.assign(xs.size(), 0), false))
        return fail("bad wid list: " + header);
    // The lists are parallel, entry i of each describing tile i, and a plain "tile:" carries
    // exactly one.
    if (ys.size() != xs.size() || sizes.size() != xs.size() || wids.size() != xs.size() ||
        (!combined && xs.size() != 1))
        return fail("tile lists of different lengths: " + header);

    std::size_t total = 0;
    for (const long long s : sizes)
    {
        if (s < 0)
            return fail("negative imgsize");
        total += s;
    }
    // The images lie one after another without gaps: sizes 100 and 50 need a payload of 150 bytes,
    // with the second image at offset 100.
    if (total != payloadSize)
        return fail("imgsize total " + std::to_string(total) + " differs from the payload size " +
                    std::to_string(payloadSize));

    std::size_t offset = 0;
    for (std::size_t i = 0; i < xs.size(); ++i)
    {
        Tile tile;
        tile.key = base;
        tile.key.x = static_cast<int>(xs[i]);
        tile.key.y = static_cast<int>(ys[i]);
        tile.width = width;
        tile.height = height;
        tile.wid = static_cast<std::uint32_t>(wids[i]);
        tile.imgSize = sizes[i];

        // Finds the decoder that holds this tile's previous image, which a delta needs, or creates
        // an empty one.
        const auto [it, added] = _tiles.try_emplace(tile.key);
        ReferenceTileDecoder& decoder = it->second;
        // A size of 0 is refused here as an empty payload; an unchanged tile still sends its one
        // type byte.
        if (!decoder.apply(payload + offset, sizes[i], width, height))
        {
            std::ostringstream os;
            os << "tile " << i << " at " << xs[i] << ',' << ys[i] << ": " << decoder.lastError();
            // A decoder made for this failed tile is removed, so find() does not offer a tile
            // without an image; an older one stays with its last good image.
            if (added)
                _tiles.erase(it);
            return fail(os.str());
        }
        tile.format = decoder.lastFormat();
        offset += sizes[i];
        _lastTiles.push_back(tile);
    }
    return true;
}
