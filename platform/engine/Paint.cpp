// The stand-in engine's painter (see Paint.hpp).
//
// Rectangles (pages, shadows, grid lines, marks) are snapped to device pixels with integer
// arithmetic, so that the same twip edge lands on the same pixel however the area is cut into
// tiles. Text is laid out by Pango in twips on a context without hinting and without rounded
// glyph positions, so line breaks and glyph positions do not depend on the zoom, and drawn
// through the Cairo matrix that maps the area onto the canvas.

#include "platform/engine/Paint.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tvengine
{

namespace
{

constexpr const char* FontFamily = "DejaVu Sans";
constexpr int ParagraphSpacing = 120;
constexpr int TextSize = 240;     // 12 pt
constexpr int CellTextSize = 200; // 10 pt
constexpr int CellPadding = 60;
constexpr int SlideTitleSize = 720;   // 36 pt
constexpr int SlideTextSize = 480;    // 24 pt
constexpr int DrawingTitleSize = 560; // 28 pt
constexpr int DrawingTextSize = 320;  // 16 pt
constexpr int PageInset = 720;
constexpr int MarkTextSize = 200;
/// Room for glyphs that reach beyond their line's box.
constexpr int InkSlack = 240;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

struct Colour
{
    double r;
    double g;
    double b;
    double a;
};

constexpr Colour White{1, 1, 1, 1};
constexpr Colour Black{0, 0, 0, 1};
constexpr Colour ShadowInner{0, 0, 0, 0.30};
constexpr Colour ShadowOuter{0, 0, 0, 0.12};
constexpr Colour GridLine{0.78, 0.78, 0.78, 1};
constexpr Colour TitleColour{0.10, 0.20, 0.45, 1};

Colour fromRgb(std::uint32_t rgb)
{
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

/// Black or white, whichever reads better on `rgb`.
Colour labelColourOn(std::uint32_t rgb)
{
    const int luma =
        (299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF)) / 1000;
    return luma > 140 ? Black : White;
}

struct GObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

struct FontDeleter
{
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using FontPtr = std::unique_ptr<PangoFontDescription, FontDeleter>;

FontPtr makeFont(int sizeTwips, bool bold)
{
    FontPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), FontFamily);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(), double(sizeTwips) * PANGO_SCALE);
    return font;
}

/// A Pango context that lays text out in twips, the same at every zoom.
ContextPtr makeTextContext()
{
    ContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    return context;
}

/// A layout of `text` wrapped at `width` twips (0: no wrapping).
LayoutPtr makeLayout(PangoContext* context, const std::string& text,
                     const PangoFontDescription* font, int width)
{
    LayoutPtr layout(pango_layout_new(context));
    pango_layout_set_font_description(layout.get(), font);
    if (width > 0)
    {
        pango_layout_set_width(layout.get(), width * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
    return layout;
}

/// Flows a text part's paragraphs over its pages: `place` gets every line with its x, baseline,
/// top and bottom in twips. The paragraphs' layouts go into `layouts`: a line is drawn only while
/// its layout lives. Returns the number of pages.
template <typename Place>
int flowText(PangoContext* context, const Part& part, std::vector<LayoutPtr>& layouts, Place place)
{
    const FontPtr font = makeFont(TextSize, false);
    const int textWidth = Paint::TextPageWidth - 2 * Paint::TextPageMargin;
    const double textBottom = Paint::TextPageHeight - Paint::TextPageMargin;

    int page = 0;
    double y = Paint::TextPageMargin; // within the page
    for (const std::string& paragraph : part.paragraphs)
    {
        LayoutPtr layout = makeLayout(context, paragraph, font.get(), textWidth);
        PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
        do
        {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const double height = double(logical.height) / PANGO_SCALE;
            const double ascent =
                double(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
            if (y + height > textBottom && y > Paint::TextPageMargin)
            {
                ++page;
                y = Paint::TextPageMargin;
            }
            const double pageTop = double(Paint::textPageTop(page));
            place(pango_layout_iter_get_line_readonly(iter),
                  Paint::TextPageMargin + double(logical.x) / PANGO_SCALE, pageTop + y + ascent,
                  pageTop + y, pageTop + y + height);
            y += height;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        y += ParagraphSpacing;
        layouts.push_back(std::move(layout));
    }
    return page + 1;
}

/// One line of laid-out text, at its place in twips.
struct PlacedLine
{
    PangoLayoutLine* line; // a reference of its own
    double x;
    double baseline;
    double top;
    double bottom;
};

class Painter
{
public:
    Painter(cairo_t* cr, int canvasWidth, int canvasHeight, int areaX, int areaY, int areaWidth,
            int areaHeight)
        : _cr(cr), _canvasWidth(canvasWidth), _canvasHeight(canvasHeight), _areaX(areaX),
          _areaY(areaY), _areaWidth(areaWidth), _areaHeight(areaHeight), _context(makeTextContext())
    {
    }

    ~Painter()
    {
        for (PlacedLine& placed : _lines)
            pango_layout_line_unref(placed.line);
    }

    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    /// Whether the twip rectangle meets the area (widened by `slack` on every side).
    bool meets(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
               std::int64_t slack = 0) const
    {
        return x - slack < std::int64_t(_areaX) + _areaWidth && x + width + slack > _areaX &&
               y - slack < std::int64_t(_areaY) + _areaHeight && y + height + slack > _areaY;
    }

    /// Fills the twip rectangle snapped to whole pixels.
    void fillRect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                  const Colour& colour)
    {
        const std::int64_t x0 = std::clamp<std::int64_t>(deviceX(x), 0, _canvasWidth);
        const std::int64_t x1 = std::clamp<std::int64_t>(deviceX(x + width), 0, _canvasWidth);
        const std::int64_t y0 = std::clamp<std::int64_t>(deviceY(y), 0, _canvasHeight);
        const std::int64_t y1 = std::clamp<std::int64_t>(deviceY(y + height), 0, _canvasHeight);
        if (x1 <= x0 || y1 <= y0)
            return;
        cairo_rectangle(_cr, double(x0), double(y0), double(x1 - x0), double(y1 - y0));
        setSource(colour);
        cairo_fill(_cr);
    }

    /// A line one pixel wide at twip x (vertical) or twip y (horizontal), over the whole area.
    void verticalLine(std::int64_t x, const Colour& colour)
    {
        const std::int64_t px = deviceX(x);
        if (px < 0 || px >= _canvasWidth)
            return;
        cairo_rectangle(_cr, double(px), 0, 1, _canvasHeight);
        setSource(colour);
        cairo_fill(_cr);
    }

    void horizontalLine(std::int64_t y, const Colour& colour)
    {
        const std::int64_t py = deviceY(y);
        if (py < 0 || py >= _canvasHeight)
            return;
        cairo_rectangle(_cr, 0, double(py), _canvasWidth, 1);
        setSource(colour);
        cairo_fill(_cr);
    }

    /// A page with its shadow.
    void page(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
    {
        if (!meets(x, y, width + Paint::PageShadow, height + Paint::PageShadow))
            return;
        const std::int64_t half = Paint::PageShadow / 2;
        fillRect(x, y, width, height, White);
        fillRect(x + width, y + Paint::PageShadow, half, height, ShadowInner);
        fillRect(x + width + half, y + Paint::PageShadow, Paint::PageShadow - half, height,
                 ShadowOuter);
        fillRect(x + Paint::PageShadow, y + height, width - Paint::PageShadow + half, half,
                 ShadowInner);
        fillRect(x + Paint::PageShadow, y + height + half, width, Paint::PageShadow - half,
                 ShadowOuter);
    }

    /// A layout of `text` wrapped at `width` twips (0: no wrapping).
    LayoutPtr layout(const std::string& text, const PangoFontDescription* font, int width)
    {
        return makeLayout(_context.get(), text, font, width);
    }

    PangoContext* context() const { return _context.get(); }

    /// Draws a whole layout with its top-left corner at (x, y) twips, clipped to the twip
    /// rectangle `clip` when given.
    void drawLayout(PangoLayout* layout, double x, double y, const Colour& colour,
                    const PangoRectangle* clip = nullptr)
    {
        int width = 0;
        int height = 0;
        pango_layout_get_size(layout, &width, &height);
        if (!meets(std::int64_t(std::floor(x)), std::int64_t(std::floor(y)),
                   width / PANGO_SCALE + 1, height / PANGO_SCALE + 1, InkSlack))
            return;
        cairo_save(_cr);
        setTwipMatrix();
        if (clip != nullptr)
        {
            cairo_rectangle(_cr, clip->x, clip->y, clip->width, clip->height);
            cairo_clip(_cr);
        }
        setSource(colour);
        cairo_move_to(_cr, x, y);
        pango_cairo_show_layout(_cr, layout);
        cairo_restore(_cr);
    }

    /// Keeps a line of a layout to draw later, at baseline (x, baseline) twips.
    void placeLine(PangoLayoutLine* line, double x, double baseline, double top, double bottom)
    {
        _lines.push_back({pango_layout_line_ref(line), x, baseline, top, bottom});
    }

    void drawPlacedLines(const Colour& colour)
    {
        for (const PlacedLine& placed : _lines)
        {
            if (!meets(std::int64_t(placed.x), std::int64_t(std::floor(placed.top)),
                       Paint::TextPageWidth,
                       std::int64_t(std::ceil(placed.bottom - placed.top)) + 1, InkSlack))
                continue;
            cairo_save(_cr);
            setTwipMatrix();
            setSource(colour);
            cairo_move_to(_cr, placed.x, placed.baseline);
            pango_cairo_show_layout_line(_cr, placed.line);
            cairo_restore(_cr);
        }
    }

    std::int64_t areaX() const { return _areaX; }
    std::int64_t areaY() const { return _areaY; }
    std::int64_t areaRight() const { return std::int64_t(_areaX) + _areaWidth; }
    std::int64_t areaBottom() const { return std::int64_t(_areaY) + _areaHeight; }

private:
    std::int64_t deviceX(std::int64_t x) const
    {
        return floorDiv((x - _areaX) * _canvasWidth, _areaWidth);
    }
    std::int64_t deviceY(std::int64_t y) const
    {
        return floorDiv((y - _areaY) * _canvasHeight, _areaHeight);
    }

    void setTwipMatrix()
    {
        cairo_identity_matrix(_cr);
        cairo_scale(_cr, double(_canvasWidth) / _areaWidth, double(_canvasHeight) / _areaHeight);
        cairo_translate(_cr, -double(_areaX), -double(_areaY));
    }

    void setSource(const Colour& colour)
    {
        cairo_set_source_rgba(_cr, colour.r, colour.g, colour.b, colour.a);
    }

    cairo_t* const _cr;
    const int _canvasWidth;
    const int _canvasHeight;
    const int _areaX;
    const int _areaY;
    const int _areaWidth;
    const int _areaHeight;
    ContextPtr _context;
    std::vector<PlacedLine> _lines;
};

/// Text documents: the paragraphs flow over pages stacked downwards.
void paintText(Painter& painter, const Part& part)
{
    std::vector<LayoutPtr> layouts;
    const int pages =
        flowText(painter.context(), part, layouts,
                 [&](PangoLayoutLine* line, double x, double baseline, double top, double bottom)
                 { painter.placeLine(line, x, baseline, top, bottom); });
    for (int i = 0; i < pages; ++i)
        painter.page(0, Paint::textPageTop(i), Paint::TextPageWidth, Paint::TextPageHeight);
    painter.drawPlacedLines(Black);
}

/// Spreadsheets: grid lines and the cells' texts over a transparent background.
void paintSheet(Painter& painter, const Part& part)
{
    for (std::int64_t column = floorDiv(painter.areaX(), Paint::CellWidth);
         column * Paint::CellWidth <= painter.areaRight(); ++column)
        painter.verticalLine(column * Paint::CellWidth, GridLine);
    for (std::int64_t row = floorDiv(painter.areaY(), Paint::CellHeight);
         row * Paint::CellHeight <= painter.areaBottom(); ++row)
        painter.horizontalLine(row * Paint::CellHeight, GridLine);

    const FontPtr font = makeFont(CellTextSize, false);
    // Only the rows and columns the area meets.
    const std::int64_t firstRow =
        std::max<std::int64_t>(0, floorDiv(painter.areaY() - InkSlack, Paint::CellHeight));
    const std::int64_t lastRow = floorDiv(painter.areaBottom() + InkSlack, Paint::CellHeight);
    const std::int64_t firstColumn =
        std::max<std::int64_t>(0, floorDiv(painter.areaX() - InkSlack, Paint::CellWidth));
    const std::int64_t lastColumn = floorDiv(painter.areaRight() + InkSlack, Paint::CellWidth);
    for (std::int64_t row = firstRow; row <= lastRow && row < std::int64_t(part.rows.size()); ++row)
    {
        const std::vector<std::string>& cells = part.rows[std::size_t(row)];
        for (std::int64_t column = firstColumn;
             column <= lastColumn && column < std::int64_t(cells.size()); ++column)
        {
            const std::string& text = cells[std::size_t(column)];
            if (text.empty())
                continue;
            const std::int64_t x = column * Paint::CellWidth;
            const std::int64_t y = row * Paint::CellHeight;
            LayoutPtr layout = painter.layout(text, font.get(), 0);
            int width = 0;
            int height = 0;
            pango_layout_get_size(layout.get(), &width, &height);
            const PangoRectangle clip{int(x) + 1, int(y) + 1, Paint::CellWidth - 1,
                                      Paint::CellHeight - 1};
            painter.drawLayout(layout.get(), double(x + CellPadding),
                               double(y) + (Paint::CellHeight - double(height) / PANGO_SCALE) / 2,
                               Black, &clip);
        }
    }
}

/// Slides and drawing pages: one page at the origin with its title and lines.
void paintPage(Painter& painter, const Part& part, int pageWidth, int pageHeight, int titleSize,
               int textSize)
{
    painter.page(0, 0, pageWidth, pageHeight);
    const PangoRectangle clip{0, 0, pageWidth, pageHeight};
    const int textWidth = pageWidth - 2 * PageInset;

    double y = PageInset;
    if (!part.name.empty())
    {
        const FontPtr font = makeFont(titleSize, true);
        LayoutPtr layout = painter.layout(part.name, font.get(), textWidth);
        painter.drawLayout(layout.get(), PageInset, y, TitleColour, &clip);
        int width = 0;
        int height = 0;
        pango_layout_get_size(layout.get(), &width, &height);
        y += double(height) / PANGO_SCALE + textSize / 2.0;
    }
    const FontPtr font = makeFont(textSize, false);
    for (const std::string& line : part.paragraphs)
    {
        LayoutPtr layout = painter.layout("\u2022 " + line, font.get(), textWidth);
        painter.drawLayout(layout.get(), PageInset, y, Black, &clip);
        int width = 0;
        int height = 0;
        pango_layout_get_size(layout.get(), &width, &height);
        y += double(height) / PANGO_SCALE + textSize / 4.0;
        if (y > pageHeight)
            break;
    }
}

void paintMarks(Painter& painter, const std::vector<PaintMark>& marks)
{
    const FontPtr font = makeFont(MarkTextSize, true);
    for (const PaintMark& mark : marks)
    {
        if (mark.width <= 0 || mark.height <= 0 ||
            !painter.meets(mark.x, mark.y, mark.width, mark.height))
            continue;
        painter.fillRect(mark.x, mark.y, mark.width, mark.height, fromRgb(mark.colour));
        if (mark.text.empty())
            continue;
        LayoutPtr layout = painter.layout(mark.text, font.get(), 0);
        const PangoRectangle clip{mark.x, mark.y, mark.width, mark.height};
        painter.drawLayout(layout.get(), double(mark.x) + CellPadding, double(mark.y) + CellPadding,
                           labelColourOn(mark.colour), &clip);
    }
}

/// Cairo paints native-endian ARGB: B, G, R, A in memory on this host.
void swapRedAndBlue(unsigned char* canvas, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i)
        std::swap(canvas[4 * i], canvas[4 * i + 2]);
}

} // namespace

namespace Paint
{

int textPageCount(const Part& part)
{
    const ContextPtr context = makeTextContext();
    std::vector<LayoutPtr> layouts;
    return flowText(context.get(), part, layouts,
                    [](PangoLayoutLine*, double, double, double, double) {});
}

bool paintArea(const Content& content, int part, const std::vector<PaintMark>& marks,
               unsigned char* canvas, std::size_t canvasSize, int canvasWidth, int canvasHeight,
               int areaX, int areaY, int areaWidth, int areaHeight, TVKitTileMode mode)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the canvas byte order assumes a little-endian host");

    if (canvas == nullptr || canvasWidth <= 0 || canvasHeight <= 0 || canvasWidth > MaxCanvasSide ||
        canvasHeight > MaxCanvasSide || areaWidth <= 0 || areaHeight <= 0)
        return false;
    if (mode != TVKIT_TILEMODE_RGBA && mode != TVKIT_TILEMODE_BGRA)
        return false;
    const std::size_t pixels = std::size_t(canvasWidth) * std::size_t(canvasHeight);
    if (canvasSize < pixels * 4)
        return false;

    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, canvasWidth);
    if (stride != canvasWidth * 4)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        canvas, CAIRO_FORMAT_ARGB32, canvasWidth, canvasHeight, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);

    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);

    if (part >= 0 && static_cast<std::size_t>(part) < content.parts.size())
    {
        const Part& shown = content.parts[static_cast<std::size_t>(part)];
        Painter painter(cr, canvasWidth, canvasHeight, areaX, areaY, areaWidth, areaHeight);
        switch (content.type)
        {
        case DocumentType::Spreadsheet:
            paintSheet(painter, shown);
            break;
        case DocumentType::Presentation:
            paintPage(painter, shown, SlideWidth, SlideHeight, SlideTitleSize, SlideTextSize);
            break;
        case DocumentType::Drawing:
            paintPage(painter, shown, DrawingPageWidth, DrawingPageHeight, DrawingTitleSize,
                      DrawingTextSize);
            break;
        case DocumentType::Text:
            paintText(painter, shown);
            break;
        }
        paintMarks(painter, marks);
    }

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);

    if (mode == TVKIT_TILEMODE_RGBA)
        swapRedAndBlue(canvas, pixels);
    return true;
}

} // namespace Paint

} // namespace tvengine
