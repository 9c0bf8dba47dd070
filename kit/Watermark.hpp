// The watermark of one kit session: a text drawn faintly and diagonally over every tile and slide
// layer that the session's user sees.
//
// The text is rendered once per requested size through the engine, turned by 45° about the image
// centre, outlined with a grey halo, dimmed by the opacity and kept as a premultiplied pixmap.
// `blend` composes a pixmap into painted pixels.
//
// Threads: `getPixmap` renders through the engine, outside the cache's lock, on the thread that
// made the watermark (the kit thread; checked); its cache is guarded by a mutex, so a slide-layer
// job on a pool worker may read a cached size too. `blend` touches only the caller's buffer. A
// pixmap pointer stays valid as long as the Watermark lives.
#pragma once

#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/// The engine calls a watermark needs of its document. The kit passes its engine document
/// through a small adapter; tests pass a fake.
class WatermarkDocument
{
public:
    virtual ~WatermarkDocument() = default;

    /// Renders `text` in `font` to fit width × height pixels (0: the engine's own size).
    /// Returns 4-byte pixels, premultiplied, alpha in the fourth byte, and sets width and height
    /// to the size actually rendered; an empty vector when rendering failed.
    virtual std::vector<unsigned char> renderFont(const std::string& font, const std::string& text,
                                                  int& width, int& height, int orientation) = 0;

    /// The engine's document type: 0 text, 1 spreadsheet, 2 presentation, 3 drawing.
    virtual int getDocumentType() = 0;
};

class Watermark
{
public:
    /// The engine's document type of a spreadsheet, whose transparent pixels are watermarked too.
    static constexpr int SpreadsheetType = 1;

    /// `text` is the session's watermark text, in which each "\n" (backslash, 'n') starts a new
    /// line; `opacity` (above 0) dims the finished pixmap. An empty document logs an error and
    /// gives a watermark without pixmaps.
    Watermark(const std::shared_ptr<WatermarkDocument>& document, const std::string& text,
              double opacity);

    Watermark(const Watermark&) = delete;
    Watermark& operator=(const Watermark&) = delete;

    /// The width × height pixmap (4 bytes a pixel, premultiplied, rows top to bottom), rendered
    /// on first use and cached. Null when there is no document, the size is not positive, the
    /// engine rendered nothing or rendered another size than asked (the next call retries).
    const std::vector<unsigned char>* getPixmap(int width, int height);

    /// Blends the width × height `pixmap` into `buffer` (bufferWidth × bufferHeight pixels of 4
    /// bytes) with its top-left corner at (offsetX, offsetY), clipped to the buffer. A pixel is
    /// blended when it is opaque, always with `fontBlending` or in a spreadsheet, and, with
    /// `onTransparent`, when it is fully transparent (it then gets an eighth of the alpha).
    /// Negative offsets, a null buffer or a pixmap smaller than stated blend nothing.
    void blend(const std::vector<unsigned char>& pixmap, int width, int height, int offsetX,
               int offsetY, unsigned char* buffer, int bufferWidth, int bufferHeight,
               bool fontBlending, bool onTransparent) const;

    /// The blend of `blend` without a Watermark: `drawAll` blends every pixel under the pixmap
    /// (what `fontBlending` or a spreadsheet does). Safe from any thread.
    static void blendPixmap(const std::vector<unsigned char>& pixmap, int width, int height,
                            int offsetX, int offsetY, unsigned char* buffer, int bufferWidth,
                            int bufferHeight, bool drawAll, bool onTransparent);

    /// The engine's type of the watermark's document, asked once at construction (0 without a
    /// document).
    int getDocumentType() const { return _documentType; }
    const std::string& getText() const { return _text; }
    const std::string& getFont() const { return _font; }
    double getAlphaLevel() const { return _alphaLevel; }

private:
    std::shared_ptr<WatermarkDocument> _document;
    std::string _text;
    std::string _font;
    double _alphaLevel;
    /// The document type, asked once: it never changes for a loaded document, and asking once
    /// keeps engine calls off the pool workers that blend slide layers.
    int _documentType = 0;

    /// Renders only on this thread: the engine's document is the kit thread's.
    ProcUtil::ThreadOwner _owner;
    Mutex _mutex;
    /// Key: width in the high 32 bits, height in the low ones (no two sizes share a key).
    /// Entries are never removed, so pointers to them stay valid.
    std::unordered_map<std::uint64_t, std::vector<unsigned char>> _pixmaps GUARDED_BY(_mutex);
};
