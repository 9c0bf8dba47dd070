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

#include "platform/engine/Content.hpp"
#include "platform/engine/TVKit.h"

#include <cstddef>
#include <cstdint>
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

} // namespace Paint

} // namespace tvengine
