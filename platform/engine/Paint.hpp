// The stand-in engine's painter: what a document shows, drawn with Cairo and Pango.
//
// `Paint::paintArea` draws a rectangle of one part of a document, given in twips, into a canvas
// of 4-byte premultiplied pixels at the canvas's size, in the tile mode asked for (RGBA or
// BGRA). It is a pure function of (content, part, area, canvas size, mode): the same call paints
// the same pixels, and tiles painted one by one line up with the same tiles painted as one
// larger area (rectangles are snapped to pixels with exact integer arithmetic; text is laid out
// in twips, independent of the zoom).
//
// What a document looks like:
// - text: its paragraphs flow over A4 pages stacked downwards with a gap; the page is opaque
//   white, its shadow semi-transparent, everything beside and between the pages transparent;
// - spreadsheet: every part is a sheet, a grid of cells over a transparent background, with the
//   cells' texts;
// - presentation: every part is a slide at the origin with its name as title and its lines as
//   bullets;
// - drawing: every part is a landscape A4 page with its name and lines.
// Marks (regions changed through the engine's test control) are opaque filled rectangles with a
// label, drawn over the part.
//
// Threads: any thread; calls share no state but Pango's per-thread font map.
#pragma once

#include "common/TileMode.hpp"
#include "platform/engine/Content.hpp"
#include "platform/engine/TVKit.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvengine
{

/// A changed region of a part: an opaque rectangle (twips) in `colour` (0xRRGGBB) with a label.
struct PaintMark
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint32_t colour = 0;
    std::string text;

    bool operator==(const PaintMark&) const = default;
};

namespace Paint
{

// Geometry, in twips.
constexpr int TextPageWidth = 11906; // A4
constexpr int TextPageHeight = 16838;
constexpr int TextPageGap = 284;
constexpr int TextPageMargin = 1134;
constexpr int PageShadow = 90;
constexpr int CellWidth = 1280;
constexpr int CellHeight = 256;
constexpr int SlideWidth = 14400; // 16:9, 10 inches wide
constexpr int SlideHeight = 8100;
constexpr int DrawingPageWidth = 16838; // A4 landscape
constexpr int DrawingPageHeight = 11906;

/// The top of page `page` (0-based) of a text document: pages stack downwards with a gap.
constexpr std::int64_t textPageTop(int page)
{
    return std::int64_t(page) * (TextPageHeight + TextPageGap);
}

/// The number of pages a text part fills as `paintArea` lays it out (at least 1).
int textPageCount(const Part& part);

/// A rectangle in twips.
struct TwipRect
{
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t right() const { return x + width; }
    std::int64_t bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    /// The smallest rectangle holding both; an empty one adds nothing.
    TwipRect united(const TwipRect& other) const;
    /// "x, y, width, height", as callbacks carry rectangles.
    std::string text() const;

    bool operator==(const TwipRect&) const = default;
};

/// A place in a text: the paragraph and the byte offset in its UTF-8 text.
struct TextPosition
{
    int paragraph = 0;
    int offset = 0;

    auto operator<=>(const TextPosition&) const = default;
};

/// The width of the caret rectangle.
constexpr int CaretWidth = 20;

/// A text part laid out exactly as `paintArea` lays it out (the painter draws from it): its
/// paragraphs flow over the pages, each line placed in twips. It answers where a paragraph, a
/// caret or a selection is, and which place of the text a point hits.
///
/// Threads: one object on one thread (it holds Pango layouts); make one per call.
class TextLayout
{
public:
    /// Lays the part out; the paragraphs of `reuse` (a layout made on this thread) whose text is
    /// the same are not shaped again, only placed. Those the same at the start and at the end of
    /// both texts are found by position and placed from `reuse`'s lines, at a small cost per
    /// paragraph; the pieces of those between are looked up by text. The result is the same as
    /// the part laid out fresh.
    explicit TextLayout(const Part& part, const TextLayout* reuse = nullptr);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    int pageCount() const;
    /// The area the part paints: its pages with their shadows.
    TwipRect bounds() const;
    std::size_t paragraphCount() const;
    /// The paragraph's box: from the top of its first line to the bottom of its last, as wide
    /// as the text column. Empty for a paragraph that does not exist.
    TwipRect paragraphRect(std::size_t paragraph) const;
    /// The caret before the byte `position.offset` of its paragraph, both clamped to the text
    /// (an offset inside a character moves to the character's start).
    TwipRect caretRect(TextPosition position) const;
    /// The place nearest to the point: the line at its height (the line above in the gaps,
    /// the first above the text, the last below it), the character boundary nearest to it.
    TextPosition hitTest(std::int64_t x, std::int64_t y) const;
    /// The boxes of the lines' stretches between two places (in either order), one per line;
    /// none when they are equal.
    std::vector<TwipRect> selectionRects(TextPosition from, TextPosition to) const;
    /// The position clamped into the text, on a character boundary.
    TextPosition clamp(TextPosition position) const;

    /// Painter details (Paint.cpp).
    struct Impl;
    const Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

/// The bytes of text that text layouts have shaped in this process (tests: a layout shapes a
/// long paragraph in pieces, and only the pieces an edit changed again).
std::uint64_t shapedBytesForTest();

/// What the text layouts alive in the process keep, in bytes.
struct LayoutMemory
{
    /// Where their paragraphs, pieces and lines break and stand: grows with their texts.
    std::uint64_t places = 0;
    /// About what the text libraries hold for the glyphs of the pieces drawn or asked about
    /// last: bounded whatever the texts' length (the others are shaped again when drawn).
    std::uint64_t glyphs = 0;
};
LayoutMemory layoutMemoryForTest();

/// The layout of a text part, as `paintArea` paints it. Each thread keeps its latest layouts
/// for the next call (Pango's objects stay with the thread that made them): the same text
/// again costs nothing, and a changed one shapes again only the paragraphs that changed.
std::shared_ptr<const TextLayout> layoutOf(const Part& part);
/// Lets go of the layouts the calling thread keeps: once no document is left, no later call
/// reuses them.
void dropKeptLayouts();
/// The layouts every thread keeps.
std::size_t keptLayoutCountForTest();

/// Held by every open document: each thread keeps the two layouts last used (what an edit
/// changes from and to) for as many documents as hold one, so that documents edited in turn
/// on one thread do not push each other's layouts out and shape all their text again.
class KeptLayoutsShare
{
public:
    KeptLayoutsShare();
    ~KeptLayoutsShare();
    KeptLayoutsShare(const KeptLayoutsShare&) = delete;
    KeptLayoutsShare& operator=(const KeptLayoutsShare&) = delete;
};

/// Where each line of a slide or drawing page stands, as `paintArea` draws it (its bullet
/// included); `type` is Presentation or Drawing (others give none).
std::vector<TwipRect> pageLineRects(DocumentType type, const Part& part);

/// The box of a sheet's cell.
constexpr TwipRect cellRect(std::int64_t row, std::int64_t column)
{
    return {column * CellWidth, row * CellHeight, CellWidth, CellHeight};
}

/// One box per paragraph (text), line (slides and pages) or row (sheets, as wide as the widest
/// row) as painted: what an edit of it repaints.
std::vector<TwipRect> paragraphRects(DocumentType type, const Part& part);

/// The area the whole part paints, its page shadows included.
TwipRect partBounds(DocumentType type, const Part& part);

/// Largest canvas side the painter draws (Cairo's own limit).
constexpr int MaxCanvasSide = 32767;

/// Paints the area (areaX, areaY, areaWidth, areaHeight) in twips of part `part` of `content`,
/// with the part's `marks` over it, into `canvas`: canvasWidth × canvasHeight pixels of 4 bytes,
/// rows without padding, `canvasSize` bytes. Every pixel is written (a part that does not exist
/// paints transparent). False, and the canvas untouched, when the canvas is null, too small for its
/// size, a side is not positive or above MaxCanvasSide, the area is empty, or the mode is neither
/// RGBA nor BGRA.
bool paintArea(const Content& content, int part, const std::vector<PaintMark>& marks,
               unsigned char* canvas, std::size_t canvasSize, int canvasWidth, int canvasHeight,
               int areaX, int areaY, int areaWidth, int areaHeight, TVKitTileMode mode);

/// What a painting of a part holds, as separate layers: the pages, sheet grid or slide (with
/// their shadows), the text over them, and the marks over both. Or'ed together.
enum Layer : unsigned
{
    BackgroundLayer = 1,
    TextLayer = 2,
    MarksLayer = 4,
    AllLayers = BackgroundLayer | TextLayer | MarksLayer
};

/// `paintArea` with only `layers` drawn, over a transparent canvas; `paintArea` is all of them.
bool paintAreaLayers(const Content& content, int part, const std::vector<PaintMark>& marks,
                     unsigned layers, unsigned char* canvas, std::size_t canvasSize,
                     int canvasWidth, int canvasHeight, int areaX, int areaY, int areaWidth,
                     int areaHeight, TVKitTileMode mode);

/// One of the engine's own windows (a dialog) as it shows: a framed panel of width × height
/// pixels at scale 1 with a title bar, the text typed into it in a field, and two buttons.
struct Panel
{
    std::string title;
    std::string text;
    int width = 0;
    int height = 0;
};

/// Paints the panel at `scale` into `canvas` (canvasWidth × canvasHeight pixels of 4 bytes,
/// `canvasSize` bytes): the canvas shows the scaled panel from its pixel (x, y) on, transparent
/// beyond the panel. A scale that is not a positive finite number is 1. False, and the canvas
/// untouched, for a canvas refused as `paintArea` refuses it or a panel without area.
bool paintPanel(const Panel& panel, double scale, int x, int y, unsigned char* canvas,
                std::size_t canvasSize, int canvasWidth, int canvasHeight, TVKitTileMode mode);

/// `text` (lines split at "\n", each centred) drawn in black on transparency, premultiplied,
/// 4 bytes a pixel with the alpha last, as large as fits width × height. With a width or height
/// of 0 or less the text is drawn 16 pixels high and both are set to its size. Empty when the
/// text has no extent or the size is above MaxCanvasSide.
std::vector<unsigned char> renderText(const std::string& text, int& width, int& height);

} // namespace Paint

} // namespace tvengine
