// The stand-in engine's painter (see Paint.hpp).
//
// Rectangles (pages, shadows, grid lines, marks) are snapped to device pixels with integer
// arithmetic, so that the same twip edge lands on the same pixel however the area is cut into
// tiles. Text is laid out by Pango in twips on a context without hinting and without rounded
// glyph positions, so line breaks and glyph positions do not depend on the zoom, and drawn
// through the Cairo matrix that maps the area onto the canvas.

#include "platform/engine/Paint.hpp"

#include "common/Mutex.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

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

/// At most the first `limit` bytes of `text`, cut on a character boundary: what a cell or a
/// page can show of it, so that a huge text is not shaped whole for a few lines.
std::string shownText(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return std::string(text.substr(0, limit));
}

/// More than a slide or page, or a cell, can show.
constexpr std::size_t MaxPageText = 16384;
constexpr std::size_t MaxCellText = 1024;

/// Pango, HarfBuzz and the font code under them are entered by one thread at a time. Each
/// thread lays its text out with its own font map, as Pango asks, but these libraries share
/// font data between threads through atomics and glib's own locks, which a race detector
/// cannot see; behind one lock the order is plain. The engine is driven from one thread, so the
/// lock costs nothing there. Re-entered freely on the thread that holds it.
class TextLock
{
public:
    // The analysis cannot follow a lock taken only at the outermost level.
    TextLock() NO_THREAD_SAFETY_ANALYSIS
    {
        if (depth()++ == 0)
            mutex().lock();
    }
    ~TextLock() NO_THREAD_SAFETY_ANALYSIS
    {
        if (--depth() == 0)
            mutex().unlock();
    }
    TextLock(const TextLock&) = delete;
    TextLock& operator=(const TextLock&) = delete;

private:
    static Mutex& mutex()
    {
        static Mutex instance;
        return instance;
    }
    static int& depth()
    {
        thread_local int held = 0;
        return held;
    }
};

/// The geometry of a slide or drawing page and its type sizes.
struct PageStyle
{
    int width;
    int height;
    int titleSize;
    int textSize;
};

PageStyle pageStyleOf(DocumentType type)
{
    if (type == DocumentType::Drawing)
        return {Paint::DrawingPageWidth, Paint::DrawingPageHeight, DrawingTitleSize,
                DrawingTextSize};
    return {Paint::SlideWidth, Paint::SlideHeight, SlideTitleSize, SlideTextSize};
}

/// Lays a slide or page out: `place` gets each layout with its top-left corner in twips, the
/// title first (line -1) when the part has a name, then every line that starts on the page, then
/// the paragraphs of a slide's text objects (line -2).
template <typename Place>
void flowPage(PangoContext* context, const Part& part, const PageStyle& style, Place place)
{
    const int textWidth = style.width - 2 * PageInset;
    double y = PageInset;
    if (!part.name.empty())
    {
        const FontPtr font = makeFont(style.titleSize, true);
        LayoutPtr layout =
            makeLayout(context, shownText(part.name, MaxPageText), font.get(), textWidth);
        int width = 0;
        int height = 0;
        pango_layout_get_size(layout.get(), &width, &height);
        place(-1, layout.get(), double(PageInset), y);
        y += double(height) / PANGO_SCALE + style.textSize / 2.0;
    }
    const FontPtr font = makeFont(style.textSize, false);
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i)
    {
        LayoutPtr layout = makeLayout(
            context, "\u2022 " + shownText(part.paragraphs[i], MaxPageText), font.get(), textWidth);
        int width = 0;
        int height = 0;
        pango_layout_get_size(layout.get(), &width, &height);
        place(static_cast<int>(i), layout.get(), double(PageInset), y);
        y += double(height) / PANGO_SCALE + style.textSize / 4.0;
        if (y > style.height)
            return;
    }
    // A slide's text objects follow its lines (line -2: no line of its own).
    for (const auto& object : part.objects)
        for (const std::string& paragraph : object.second)
        {
            LayoutPtr layout =
                makeLayout(context, shownText(paragraph, MaxPageText), font.get(), textWidth);
            int width = 0;
            int height = 0;
            pango_layout_get_size(layout.get(), &width, &height);
            place(-2, layout.get(), double(PageInset), y);
            y += double(height) / PANGO_SCALE + style.textSize / 4.0;
            if (y > style.height)
                return;
        }
}

} // namespace

namespace Paint
{

TwipRect TwipRect::united(const TwipRect& other) const
{
    if (other.empty())
        return *this;
    if (empty())
        return other;
    const std::int64_t left = std::min(x, other.x);
    const std::int64_t top = std::min(y, other.y);
    return {left, top, std::max(right(), other.right()) - left,
            std::max(bottom(), other.bottom()) - top};
}

std::string TwipRect::text() const
{
    return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
           std::to_string(height);
}

namespace
{
/// A paragraph longer than this is shaped in pieces, each cut after the first blank from
/// `MinPiece` bytes on (else at `MaxPiece`, on a character boundary): the text shaping
/// libraries take time and memory that grow faster than the text within one layout, and a
/// piece that an edit does not touch keeps its text, so it is not shaped again. A piece ends
/// its line there, as a soft line break would; shorter paragraphs are laid out whole.
constexpr std::size_t MinPiece = 4096;
constexpr std::size_t MaxPiece = 8192;

std::atomic<std::uint64_t> shapedBytes{0};

/// The open documents (KeptLayoutsShare).
std::atomic<std::size_t> layoutShares{0};

/// Where the pieces of `text` begin (the first at 0).
std::vector<std::size_t> pieceStarts(std::string_view text)
{
    std::vector<std::size_t> starts{0};
    if (text.size() <= MaxPiece)
        return starts;
    std::size_t at = 0;
    while (text.size() - at > MaxPiece)
    {
        const std::size_t blank = text.substr(at + MinPiece, MaxPiece - MinPiece).find(' ');
        std::size_t next =
            blank != std::string_view::npos ? at + MinPiece + blank + 1 : at + MaxPiece;
        while (next > at + 1 && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            --next;
        starts.push_back(next);
        at = next;
    }
    return starts;
}
} // namespace

std::uint64_t shapedBytesForTest()
{
    return shapedBytes.load(std::memory_order_relaxed);
}

struct TextLayout::Impl
{
    /// One line of laid-out text, at its place in twips.
    struct Line
    {
        std::size_t paragraph;
        /// Its number within its paragraph.
        int number;
        /// Owned by its piece's layout, whose text begins at byte `offset` of the paragraph.
        PangoLayoutLine* line;
        std::size_t offset;
        double x;
        double baseline;
        double top;
        double bottom;
        /// What placing it again takes: its height, and its baseline below its top.
        double height;
        double ascent;
    };

    /// A stretch of a paragraph shaped as one layout.
    struct Piece
    {
        LayoutPtr layout;
        std::size_t offset;
        /// The number (within the paragraph) of its first line.
        int firstLine;
    };

    struct Paragraph
    {
        std::size_t size = 0;
        /// The index of its first piece in `pieces`.
        std::size_t firstPiece = 0;
    };

    ContextPtr context;
    /// The part's paragraphs as laid out: a later layout of an edited part finds what it can
    /// take from this one by comparing them.
    decltype(Part::paragraphs) texts;
    /// One per paragraph, each with one line at least; a part without paragraphs has one
    /// empty paragraph here, so that a caret has a place.
    std::vector<Paragraph> paragraphs;
    /// The paragraphs' pieces in order, each paragraph's at least one: one array, not one per
    /// paragraph, since a layout made after an edit copies them all.
    std::vector<Piece> pieces;
    std::vector<Line> lines;
    /// Per paragraph, the index of its first line in `lines`.
    std::vector<std::size_t> firstLine;
    int pages = 1;

    /// The paragraphs laid out for `texts`: a part without any has one empty paragraph.
    static std::size_t laidCount(const decltype(Part::paragraphs)& texts)
    {
        return texts.empty() ? 1 : texts.size();
    }
    const std::string& textOf(std::size_t paragraph) const
    {
        static const std::string none;
        return texts.empty() ? none : texts[paragraph];
    }
    /// Copies of a part share their unchanged paragraphs' texts: those compare by address.
    static bool sameText(const std::string& a, const std::string& b) { return &a == &b || a == b; }
    /// Whether this is the layout of `part`'s paragraphs.
    bool isOf(const Part& part) const
    {
        // The texts of a document's copies share their list (equal at once) or all but a few
        // paragraphs; another document may begin as this one does (a letter, a template), and
        // its last paragraph tells them apart without reading the rest.
        const std::size_t count = texts.size();
        if (count != part.paragraphs.size() ||
            (count > 0 && !texts.same(count - 1, part.paragraphs, count - 1)))
            return false;
        return texts == part.paragraphs;
    }

    std::span<const Piece> piecesOf(std::size_t paragraph) const
    {
        const std::size_t first = paragraphs[paragraph].firstPiece;
        const std::size_t next = paragraph + 1 < paragraphs.size()
                                     ? paragraphs[paragraph + 1].firstPiece
                                     : pieces.size();
        return {pieces.data() + first, next - first};
    }
    /// The piece of `paragraph` that holds byte `offset` (the last one for its end).
    const Piece& pieceAt(std::size_t paragraph, std::size_t offset) const
    {
        const std::span<const Piece> own = piecesOf(paragraph);
        const auto after = std::upper_bound(own.begin(), own.end(), offset,
                                            [](std::size_t value, const Piece& piece)
                                            { return value < piece.offset; });
        return *(after - 1);
    }
    /// The byte at `offset` of `paragraph` (below its size).
    unsigned char byteAt(std::size_t paragraph, std::size_t offset) const
    {
        const Piece& piece = pieceAt(paragraph, offset);
        return static_cast<unsigned char>(
            pango_layout_get_text(piece.layout.get())[offset - piece.offset]);
    }
    const Line& lineAt(std::size_t paragraph, int number) const
    {
        return lines[firstLine[paragraph] + static_cast<std::size_t>(number)];
    }
    std::size_t lineCount(std::size_t paragraph) const
    {
        const std::size_t next =
            paragraph + 1 < firstLine.size() ? firstLine[paragraph + 1] : lines.size();
        return next - firstLine[paragraph];
    }
    /// The x of the boundary before byte `offset` (of its paragraph) within its line, in twips.
    double xOf(const Line& line, int offset) const
    {
        int x = 0;
        pango_layout_line_index_to_x(line.line, offset - static_cast<int>(line.offset), FALSE, &x);
        return line.x + double(x) / PANGO_SCALE;
    }
    /// Where a line's text begins and ends in its paragraph.
    static int lineStart(const Line& line)
    {
        return static_cast<int>(line.offset) + line.line->start_index;
    }
    static int lineEnd(const Line& line) { return lineStart(line) + line.line->length; }
};

TextLayout::TextLayout(const Part& part, const TextLayout* reuse) : _impl(std::make_unique<Impl>())
{
    const TextLock lock;
    Impl& m = *_impl;
    m.texts = part.paragraphs;
    const Impl* old = reuse != nullptr ? reuse->_impl.get() : nullptr;
    const std::size_t count = Impl::laidCount(m.texts);
    // The paragraphs the same as the other layout's at the start and at the end are placed
    // from its lines; only those between them are looked up by text, piece by piece (a piece
    // of a long paragraph that an edit did not touch keeps its shape).
    std::size_t head = 0;
    std::size_t tail = 0;
    /// A shaped piece of the other layout: its paragraph and its number there.
    struct Known
    {
        std::size_t paragraph;
        std::size_t piece;
    };
    std::unordered_map<std::string_view, Known> shaped;
    if (old != nullptr)
    {
        m.context.reset(static_cast<PangoContext*>(g_object_ref(old->context.get())));
        const std::size_t oldCount = old->paragraphs.size();
        const std::size_t common = std::min(count, oldCount);
        while (head < common && Impl::sameText(m.textOf(head), old->textOf(head)))
            ++head;
        while (tail < common - head &&
               Impl::sameText(m.textOf(count - 1 - tail), old->textOf(oldCount - 1 - tail)))
            ++tail;
        for (std::size_t q = head; q < oldCount - tail; ++q)
        {
            const std::span<const Impl::Piece> pieces = old->piecesOf(q);
            for (std::size_t k = 0; k < pieces.size(); ++k)
                shaped.emplace(pango_layout_get_text(pieces[k].layout.get()), Known{q, k});
        }
        m.lines.reserve(old->lines.size());
        m.pieces.reserve(old->pieces.size());
    }
    else
        m.context = makeTextContext();
    m.paragraphs.reserve(count);
    m.firstLine.reserve(count);

    FontPtr font;
    const int textWidth = TextPageWidth - 2 * TextPageMargin;
    const double textBottom = TextPageHeight - TextPageMargin;
    int page = 0;
    double y = TextPageMargin; // within the page
    // Puts the next line below the last, on the next page when it does not fit on this one
    // (unless it is the page's first line).
    const auto place = [&](std::size_t paragraph, int number, PangoLayoutLine* line,
                           std::size_t offset, double x, double height, double ascent)
    {
        if (y + height > textBottom && y > TextPageMargin)
        {
            ++page;
            y = TextPageMargin;
        }
        const double pageTop = double(textPageTop(page));
        m.lines.push_back({paragraph, number, line, offset, x, pageTop + y + ascent, pageTop + y,
                           pageTop + y + height, height, ascent});
        y += height;
    };
    // Places the lines `first` to `last` (excluded) of the other layout again, numbered on.
    const auto placeAgain = [&](std::size_t paragraph, int& number, std::size_t first,
                                std::size_t last, std::size_t offset)
    {
        for (std::size_t i = first; i < last; ++i)
        {
            const Impl::Line& line = old->lines[i];
            place(paragraph, number++, line.line, offset, line.x, line.height, line.ascent);
        }
    };
    const auto shared = [](const LayoutPtr& layout)
    { return LayoutPtr(static_cast<PangoLayout*>(g_object_ref(layout.get()))); };

    for (std::size_t p = 0; p < count; ++p)
    {
        m.firstLine.push_back(m.lines.size());
        int number = 0;
        if (old != nullptr && (p < head || p >= count - tail))
        {
            const std::size_t q = p < head ? p : p + old->paragraphs.size() - count;
            m.paragraphs.push_back({old->paragraphs[q].size, m.pieces.size()});
            for (const Impl::Piece& piece : old->piecesOf(q))
                m.pieces.push_back({shared(piece.layout), piece.offset, piece.firstLine});
            const std::size_t first = old->firstLine[q];
            for (std::size_t i = first; i < first + old->lineCount(q); ++i)
            {
                const Impl::Line& line = old->lines[i];
                place(p, number++, line.line, line.offset, line.x, line.height, line.ascent);
            }
            y += ParagraphSpacing;
            continue;
        }

        const std::string_view text = m.textOf(p);
        m.paragraphs.push_back({text.size(), m.pieces.size()});
        const std::vector<std::size_t> starts = pieceStarts(text);
        for (std::size_t i = 0; i < starts.size(); ++i)
        {
            const std::size_t offset = starts[i];
            const std::string_view pieceText =
                text.substr(offset, (i + 1 < starts.size() ? starts[i + 1] : text.size()) - offset);
            const int firstNumber = number;
            const auto known = shaped.find(pieceText);
            if (known != shaped.end())
            {
                const std::size_t q = known->second.paragraph;
                const std::span<const Impl::Piece> pieces = old->piecesOf(q);
                const std::size_t k = known->second.piece;
                const std::size_t first = old->firstLine[q] + std::size_t(pieces[k].firstLine);
                const std::size_t last =
                    k + 1 < pieces.size() ? old->firstLine[q] + std::size_t(pieces[k + 1].firstLine)
                                          : old->firstLine[q] + old->lineCount(q);
                placeAgain(p, number, first, last, offset);
                m.pieces.push_back({shared(pieces[k].layout), offset, firstNumber});
                continue;
            }
            if (!font)
                font = makeFont(TextSize, false);
            LayoutPtr layout =
                makeLayout(m.context.get(), std::string(pieceText), font.get(), textWidth);
            shapedBytes.fetch_add(pieceText.size(), std::memory_order_relaxed);
            PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
            do
            {
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                place(p, number++, pango_layout_iter_get_line_readonly(iter), offset,
                      TextPageMargin + double(logical.x) / PANGO_SCALE,
                      double(logical.height) / PANGO_SCALE,
                      double(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE);
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
            m.pieces.push_back({std::move(layout), offset, firstNumber});
        }
        y += ParagraphSpacing;
    }
    m.pages = page + 1;
}

TextLayout::~TextLayout()
{
    const TextLock lock;
    _impl.reset();
}

int TextLayout::pageCount() const
{
    return _impl->pages;
}

TwipRect TextLayout::bounds() const
{
    return {0, 0, TextPageWidth + PageShadow,
            textPageTop(_impl->pages - 1) + TextPageHeight + PageShadow};
}

std::size_t TextLayout::paragraphCount() const
{
    return _impl->paragraphs.size();
}

TwipRect TextLayout::paragraphRect(std::size_t paragraph) const
{
    const Impl& m = *_impl;
    if (paragraph >= m.paragraphs.size())
        return {};
    const Impl::Line& first = m.lineAt(paragraph, 0);
    const Impl::Line& last = m.lineAt(paragraph, static_cast<int>(m.lineCount(paragraph)) - 1);
    const auto top = std::int64_t(std::floor(first.top));
    return {TextPageMargin, top, TextPageWidth - 2 * TextPageMargin,
            std::int64_t(std::ceil(last.bottom)) - top};
}

TextPosition TextLayout::clamp(TextPosition position) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    position.paragraph =
        std::clamp(position.paragraph, 0, static_cast<int>(m.paragraphs.size()) - 1);
    const auto paragraph = static_cast<std::size_t>(position.paragraph);
    const std::size_t size = m.paragraphs[paragraph].size;
    position.offset = std::clamp(position.offset, 0, static_cast<int>(size));
    while (position.offset > 0 && std::size_t(position.offset) < size &&
           (m.byteAt(paragraph, std::size_t(position.offset)) & 0xC0) == 0x80)
        --position.offset;
    return position;
}

TwipRect TextLayout::caretRect(TextPosition position) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    position = clamp(position);
    const auto paragraph = static_cast<std::size_t>(position.paragraph);
    const Impl::Piece& piece = m.pieceAt(paragraph, std::size_t(position.offset));
    int number = 0;
    int x = 0;
    pango_layout_index_to_line_x(
        piece.layout.get(), position.offset - static_cast<int>(piece.offset), FALSE, &number, &x);
    number = std::clamp(piece.firstLine + number, 0, static_cast<int>(m.lineCount(paragraph)) - 1);
    const Impl::Line& line = m.lineAt(paragraph, number);
    const auto top = std::int64_t(std::floor(line.top));
    return {std::int64_t(std::floor(line.x + double(x) / PANGO_SCALE)), top, CaretWidth,
            std::int64_t(std::ceil(line.bottom)) - top};
}

TextPosition TextLayout::hitTest(std::int64_t x, std::int64_t y) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    // The last line whose top is not below the point: lines stand in order of their tops.
    const auto above =
        std::upper_bound(m.lines.begin(), m.lines.end(), double(y),
                         [](double value, const Impl::Line& line) { return value < line.top; });
    const Impl::Line* hit = above == m.lines.begin() ? &m.lines.front() : &*(above - 1);
    int index = 0;
    int trailing = 0;
    pango_layout_line_x_to_index(hit->line, int((double(x) - hit->x) * PANGO_SCALE), &index,
                                 &trailing);
    const Impl::Piece& piece = m.pieceAt(hit->paragraph, hit->offset);
    const std::string_view text = pango_layout_get_text(piece.layout.get());
    // `trailing` counts characters after the index: the boundary after them.
    const char* at = text.data() + std::min<std::size_t>(std::size_t(index), text.size());
    for (; trailing > 0 && at < text.data() + text.size(); --trailing)
        at = g_utf8_next_char(at);
    return clamp({static_cast<int>(hit->paragraph),
                  static_cast<int>(piece.offset) + static_cast<int>(at - text.data())});
}

std::vector<TwipRect> TextLayout::selectionRects(TextPosition from, TextPosition to) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    from = clamp(from);
    to = clamp(to);
    if (to < from)
        std::swap(from, to);
    std::vector<TwipRect> rects;
    if (from == to)
        return rects;
    for (int p = from.paragraph; p <= to.paragraph; ++p)
    {
        const auto paragraph = static_cast<std::size_t>(p);
        const int end = static_cast<int>(m.paragraphs[paragraph].size);
        const int first = p == from.paragraph ? from.offset : 0;
        const int last = p == to.paragraph ? to.offset : end;
        for (std::size_t n = 0; n < m.lineCount(paragraph); ++n)
        {
            const Impl::Line& line = m.lineAt(paragraph, static_cast<int>(n));
            const int lineStart = Impl::lineStart(line);
            const int lineEnd = Impl::lineEnd(line);
            const int a = std::max(first, lineStart);
            const int b = std::min(last, lineEnd);
            if (a > b || (a == b && !(a == lineEnd && p < to.paragraph)))
                continue;
            const double x0 = m.xOf(line, a);
            // A paragraph end inside the selection shows as a caret-wide stretch.
            const double x1 = a == b ? x0 + CaretWidth : m.xOf(line, b);
            const auto top = std::int64_t(std::floor(line.top));
            const auto left = std::int64_t(std::floor(std::min(x0, x1)));
            rects.push_back({left, top, std::int64_t(std::ceil(std::max(x0, x1))) - left,
                             std::int64_t(std::ceil(line.bottom)) - top});
        }
    }
    return rects;
}

KeptLayoutsShare::KeptLayoutsShare()
{
    layoutShares.fetch_add(1, std::memory_order_relaxed);
}

KeptLayoutsShare::~KeptLayoutsShare()
{
    layoutShares.fetch_sub(1, std::memory_order_relaxed);
}

namespace
{
/// A layout depends on its part's paragraphs only, which it keeps: they find it again.
struct KeptLayout
{
    /// The paragraphs' origin (Paragraphs::origin): whose text it is.
    std::uint64_t origin;
    std::shared_ptr<const TextLayout> layout;
};

/// The layouts kept by every thread.
std::atomic<std::size_t> keptLayoutCount{0};

/// One thread's latest layouts, counted in `keptLayoutCount`; touched only under the TextLock.
struct KeptLayouts
{
    KeptLayouts() = default;
    KeptLayouts(const KeptLayouts&) = delete;
    KeptLayouts& operator=(const KeptLayouts&) = delete;
    ~KeptLayouts() { keptLayoutCount -= entries.size(); }

    void push(KeptLayout layout)
    {
        entries.push_back(std::move(layout));
        ++keptLayoutCount;
    }
    void popFront()
    {
        entries.pop_front();
        --keptLayoutCount;
    }
    void erase(std::deque<KeptLayout>::iterator at)
    {
        entries.erase(at);
        --keptLayoutCount;
    }

    std::deque<KeptLayout> entries;
};

KeptLayouts& keptLayouts()
{
    thread_local KeptLayouts kept;
    return kept;
}
} // namespace

std::shared_ptr<const TextLayout> layoutOf(const Part& part)
{
    const TextLock lock;
    // Two for each open document: what an edit changes from and to.
    constexpr std::size_t PerText = 2;
    const std::size_t limit =
        PerText * std::max<std::size_t>(1, layoutShares.load(std::memory_order_relaxed));
    // The last used at the back.
    KeptLayouts& kept = keptLayouts();
    for (auto it = kept.entries.begin(); it != kept.entries.end(); ++it)
        if (it->layout->impl().isOf(part))
        {
            std::rotate(it, it + 1, kept.entries.end());
            return kept.entries.back().layout;
        }
    // A new layout reuses the latest of the same text (an edit's before, most often), else the
    // latest of any: another document's shares little, and all of it would be shaped again.
    const std::uint64_t origin = part.paragraphs.origin();
    const TextLayout* reuse = nullptr;
    for (auto it = kept.entries.rbegin(); it != kept.entries.rend() && reuse == nullptr; ++it)
        if (it->origin == origin)
            reuse = it->layout.get();
    if (reuse == nullptr && !kept.entries.empty())
        reuse = kept.entries.back().layout.get();
    auto layout = std::make_shared<const TextLayout>(part, reuse);
    kept.push({origin, layout});
    // Each text keeps its latest two, and the others' edits do not push them out: when one
    // document's keys come in a burst, the layouts of those waiting stay for their next key.
    // Beyond the limit (texts no longer edited) the least recently used go.
    std::size_t same = 0;
    for (auto it = kept.entries.rbegin(); it != kept.entries.rend(); ++it)
        if (it->origin == origin && ++same > PerText)
        {
            kept.erase(std::next(it).base());
            break;
        }
    while (kept.entries.size() > limit)
        kept.popFront();
    return layout;
}

void dropKeptLayouts()
{
    const TextLock lock;
    KeptLayouts& kept = keptLayouts();
    keptLayoutCount -= kept.entries.size();
    kept.entries.clear();
}

std::size_t keptLayoutCountForTest()
{
    return keptLayoutCount.load();
}

std::vector<TwipRect> pageLineRects(DocumentType type, const Part& part)
{
    const TextLock lock;
    std::vector<TwipRect> rects;
    if (type != DocumentType::Presentation && type != DocumentType::Drawing)
        return rects;
    const PageStyle style = pageStyleOf(type);
    const ContextPtr context = makeTextContext();
    flowPage(context.get(), part, style,
             [&](int line, PangoLayout* layout, double x, double y)
             {
                 if (line < 0)
                     return;
                 int width = 0;
                 int height = 0;
                 pango_layout_get_size(layout, &width, &height);
                 const auto top = std::int64_t(std::floor(y));
                 rects.push_back({std::int64_t(x), top, style.width - 2 * PageInset,
                                  std::int64_t(std::ceil(y + double(height) / PANGO_SCALE)) - top});
             });
    return rects;
}

std::vector<TwipRect> paragraphRects(DocumentType type, const Part& part)
{
    std::vector<TwipRect> rects;
    switch (type)
    {
    case DocumentType::Text:
    {
        const std::shared_ptr<const TextLayout> layout = layoutOf(part);
        for (std::size_t p = 0; p < layout->paragraphCount(); ++p)
            rects.push_back(layout->paragraphRect(p));
        break;
    }
    case DocumentType::Spreadsheet:
    {
        std::size_t columns = 1;
        for (const std::vector<std::string>& row : part.rows)
            columns = std::max(columns, row.size());
        for (std::size_t row = 0; row < part.rows.size(); ++row)
            rects.push_back(
                {0, std::int64_t(row) * CellHeight, std::int64_t(columns) * CellWidth, CellHeight});
        break;
    }
    case DocumentType::Presentation:
    case DocumentType::Drawing:
        rects = pageLineRects(type, part);
        break;
    }
    return rects;
}

TwipRect partBounds(DocumentType type, const Part& part)
{
    switch (type)
    {
    case DocumentType::Text:
        return layoutOf(part)->bounds();
    case DocumentType::Spreadsheet:
    {
        std::size_t columns = 1;
        for (const std::vector<std::string>& row : part.rows)
            columns = std::max(columns, row.size());
        return {0, 0, std::int64_t(columns) * CellWidth,
                std::int64_t(std::max<std::size_t>(part.rows.size(), 1)) * CellHeight};
    }
    case DocumentType::Presentation:
    case DocumentType::Drawing:
    {
        const PageStyle style = pageStyleOf(type);
        return {0, 0, style.width + PageShadow, style.height + PageShadow};
    }
    }
    return {};
}

} // namespace Paint

namespace
{

using Paint::TextLayout;

class Painter
{
public:
    Painter(cairo_t* cr, int canvasWidth, int canvasHeight, int areaX, int areaY, int areaWidth,
            int areaHeight)
        : _cr(cr), _canvasWidth(canvasWidth), _canvasHeight(canvasHeight), _areaX(areaX),
          _areaY(areaY), _areaWidth(areaWidth), _areaHeight(areaHeight), _context(makeTextContext())
    {
    }

    ~Painter() = default;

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

    /// Draws one line of a layout at baseline (x, baseline) twips, when the area meets it.
    void drawLine(PangoLayoutLine* line, double x, double baseline, double top, double bottom,
                  const Colour& colour)
    {
        if (!meets(std::int64_t(x), std::int64_t(std::floor(top)), Paint::TextPageWidth,
                   std::int64_t(std::ceil(bottom - top)) + 1, InkSlack))
            return;
        cairo_save(_cr);
        setTwipMatrix();
        setSource(colour);
        cairo_move_to(_cr, x, baseline);
        pango_cairo_show_layout_line(_cr, line);
        cairo_restore(_cr);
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
};

/// Text documents: the paragraphs flow over pages stacked downwards.
void paintText(Painter& painter, const Part& part, unsigned layers)
{
    const std::shared_ptr<const TextLayout> kept = Paint::layoutOf(part);
    const TextLayout& layout = *kept;
    if (layers & Paint::BackgroundLayer)
        for (int i = 0; i < layout.pageCount(); ++i)
            painter.page(0, Paint::textPageTop(i), Paint::TextPageWidth, Paint::TextPageHeight);
    if (!(layers & Paint::TextLayer))
        return;
    // The lines stand in order down the pages: from the first whose box (as `drawLine` widens
    // it) reaches the area to the last that begins above its end, not every line of the text.
    const std::vector<TextLayout::Impl::Line>& lines = layout.impl().lines;
    const double areaTop = double(painter.areaY() - InkSlack - 2);
    const double areaBottom = double(painter.areaBottom() + InkSlack + 1);
    auto line = std::partition_point(lines.begin(), lines.end(),
                                     [&](const TextLayout::Impl::Line& each)
                                     { return each.bottom <= areaTop; });
    for (; line != lines.end() && line->top < areaBottom; ++line)
        painter.drawLine(line->line, line->x, line->baseline, line->top, line->bottom, Black);
}

/// Spreadsheets: grid lines and the cells' texts over a transparent background.
void paintSheet(Painter& painter, const Part& part, unsigned layers)
{
    if (layers & Paint::BackgroundLayer)
    {
        for (std::int64_t column = floorDiv(painter.areaX(), Paint::CellWidth);
             column * Paint::CellWidth <= painter.areaRight(); ++column)
            painter.verticalLine(column * Paint::CellWidth, GridLine);
        for (std::int64_t row = floorDiv(painter.areaY(), Paint::CellHeight);
             row * Paint::CellHeight <= painter.areaBottom(); ++row)
            painter.horizontalLine(row * Paint::CellHeight, GridLine);
    }
    if (!(layers & Paint::TextLayer))
        return;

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
            LayoutPtr layout = painter.layout(shownText(text, MaxCellText), font.get(), 0);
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
void paintPage(Painter& painter, const Part& part, const PageStyle& style, unsigned layers)
{
    if (layers & Paint::BackgroundLayer)
        painter.page(0, 0, style.width, style.height);
    if (!(layers & Paint::TextLayer))
        return;
    const PangoRectangle clip{0, 0, style.width, style.height};
    flowPage(painter.context(), part, style,
             [&](int line, PangoLayout* layout, double x, double y)
             { painter.drawLayout(layout, x, y, line == -1 ? TitleColour : Black, &clip); });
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

/// Runs `draw` on a Cairo context over the canvas, cleared to transparent first, and leaves
/// the pixels in `mode`'s byte order. False, and the canvas untouched, when the canvas is
/// refused (see Paint::paintArea).
template <typename Draw>
bool onCanvas(unsigned char* canvas, std::size_t canvasSize, int canvasWidth, int canvasHeight,
              TVKitTileMode mode, Draw draw)
{
    const TextLock lock;
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the canvas byte order assumes a little-endian host");

    if (canvas == nullptr || canvasWidth <= 0 || canvasHeight <= 0 ||
        canvasWidth > Paint::MaxCanvasSide || canvasHeight > Paint::MaxCanvasSide)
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

    draw(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);

    if (mode == TVKIT_TILEMODE_RGBA)
        swapRedAndBlue(canvas, pixels);
    return true;
}

// A dialog's look, in pixels at scale 1.
constexpr double PanelTitleHeight = 26;
constexpr double PanelFontSize = 13;
constexpr double PanelButtonWidth = 72;
constexpr double PanelButtonHeight = 24;
constexpr Colour PanelFace{0.94, 0.94, 0.94, 1};
constexpr Colour PanelFrame{0.45, 0.45, 0.45, 1};
constexpr Colour PanelTitleBar{0.16, 0.32, 0.62, 1};

void fillBox(cairo_t* cr, double x, double y, double width, double height, const Colour& colour)
{
    cairo_rectangle(cr, x, y, width, height);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_fill(cr);
}

void frameBox(cairo_t* cr, double x, double y, double width, double height, const Colour& colour)
{
    cairo_rectangle(cr, x + 0.5, y + 0.5, width - 1, height - 1);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_stroke(cr);
}

/// One line of text with its top-left corner at (x, y), cut at `width`.
void panelText(cairo_t* cr, PangoContext* context, const std::string& text, bool bold, double x,
               double y, double width, const Colour& colour)
{
    const FontPtr font = makeFont(int(PanelFontSize), bold);
    LayoutPtr layout = makeLayout(context, text, font.get(), 0);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, PanelTitleHeight);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

/// The framed panel: its face, a title bar with the title, the typed text in a field and the
/// buttons at the bottom right.
void drawPanel(cairo_t* cr, const Paint::Panel& panel)
{
    const ContextPtr context = makeTextContext();
    const double width = panel.width;
    const double height = panel.height;
    fillBox(cr, 0, 0, width, height, PanelFace);
    fillBox(cr, 0, 0, width, std::min(height, PanelTitleHeight), PanelTitleBar);
    panelText(cr, context.get(), panel.title, true, 8, 5, width - 16, White);

    const double field = PanelTitleHeight + 12;
    fillBox(cr, 8, field, std::max(0.0, width - 16), PanelButtonHeight, White);
    frameBox(cr, 8, field, std::max(0.0, width - 16), PanelButtonHeight, PanelFrame);
    panelText(cr, context.get(), panel.text, false, 12, field + 4, width - 24, Black);

    double right = width - 8;
    for (const char* label : {"Cancel", "OK"})
    {
        const double left = right - PanelButtonWidth;
        const double top = height - 8 - PanelButtonHeight;
        frameBox(cr, left, top, PanelButtonWidth, PanelButtonHeight, PanelFrame);
        panelText(cr, context.get(), label, false, left + 16, top + 4, PanelButtonWidth - 20,
                  Black);
        right = left - 8;
    }
    frameBox(cr, 0, 0, width, height, PanelFrame);
}

} // namespace

namespace Paint
{

int textPageCount(const Part& part)
{
    return layoutOf(part)->pageCount();
}

bool paintArea(const Content& content, int part, const std::vector<PaintMark>& marks,
               unsigned char* canvas, std::size_t canvasSize, int canvasWidth, int canvasHeight,
               int areaX, int areaY, int areaWidth, int areaHeight, TVKitTileMode mode)
{
    return paintAreaLayers(content, part, marks, AllLayers, canvas, canvasSize, canvasWidth,
                           canvasHeight, areaX, areaY, areaWidth, areaHeight, mode);
}

bool paintAreaLayers(const Content& content, int part, const std::vector<PaintMark>& marks,
                     unsigned layers, unsigned char* canvas, std::size_t canvasSize,
                     int canvasWidth, int canvasHeight, int areaX, int areaY, int areaWidth,
                     int areaHeight, TVKitTileMode mode)
{
    if (areaWidth <= 0 || areaHeight <= 0)
        return false;
    return onCanvas(canvas, canvasSize, canvasWidth, canvasHeight, mode,
                    [&](cairo_t* cr)
                    {
                        if (part < 0 || static_cast<std::size_t>(part) >= content.parts.size())
                            return;
                        const Part& shown = content.parts[static_cast<std::size_t>(part)];
                        Painter painter(cr, canvasWidth, canvasHeight, areaX, areaY, areaWidth,
                                        areaHeight);
                        switch (content.type)
                        {
                        case DocumentType::Spreadsheet:
                            paintSheet(painter, shown, layers);
                            break;
                        case DocumentType::Presentation:
                        case DocumentType::Drawing:
                            paintPage(painter, shown, pageStyleOf(content.type), layers);
                            break;
                        case DocumentType::Text:
                            paintText(painter, shown, layers);
                            break;
                        }
                        if (layers & MarksLayer)
                            paintMarks(painter, marks);
                    });
}

bool paintPanel(const Panel& panel, double scale, int x, int y, unsigned char* canvas,
                std::size_t canvasSize, int canvasWidth, int canvasHeight, TVKitTileMode mode)
{
    if (panel.width <= 0 || panel.height <= 0)
        return false;
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1;
    return onCanvas(canvas, canvasSize, canvasWidth, canvasHeight, mode,
                    [&](cairo_t* cr)
                    {
                        cairo_translate(cr, -double(x), -double(y));
                        cairo_scale(cr, scale, scale);
                        drawPanel(cr, panel);
                    });
}

std::vector<unsigned char> renderText(const std::string& text, int& width, int& height)
{
    const TextLock lock;
    const ContextPtr context = makeTextContext();
    // Laid out once at a reference size; the size drawn is scaled from it.
    constexpr int ReferenceSize = 100;
    const FontPtr reference = makeFont(ReferenceSize, false);
    LayoutPtr layout = makeLayout(context.get(), text, reference.get(), 0);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    PangoRectangle ink{};
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    if (logical.width <= 0 || logical.height <= 0)
        return {};

    double scale = 0.16; // 16-pixel text when the caller leaves the size to the engine
    if (width <= 0 || height <= 0)
    {
        width = std::max(1, static_cast<int>(logical.width * scale + 0.5));
        height = std::max(1, static_cast<int>(logical.height * scale + 0.5));
    }
    else
        scale = std::min(double(width) / logical.width, double(height) / logical.height);
    if (width > MaxCanvasSide || height > MaxCanvasSide)
        return {};

    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4, 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return {};
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    // Centred, black: the caller colours and turns it.
    cairo_translate(cr, (width - logical.width * scale) / 2, (height - logical.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    pango_cairo_update_layout(cr, layout.get());
    pango_cairo_show_layout(cr, layout.get());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return pixels;
}

} // namespace Paint

} // namespace tvengine
