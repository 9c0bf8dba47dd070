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
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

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

/// What the layouts alive keep (layoutMemoryForTest).
std::atomic<std::uint64_t> placesBytes{0};
std::atomic<std::uint64_t> glyphBytes{0};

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

/// About what the text libraries hold for a shaped layout: its text, the breaks between its
/// characters, its lines and the glyphs of their runs (the object itself and its attributes
/// taken as 512 bytes).
std::size_t glyphBytesOf(PangoLayout* layout)
{
    const char* text = pango_layout_get_text(layout);
    std::size_t bytes =
        512 + std::strlen(text) + (std::size_t(g_utf8_strlen(text, -1)) + 1) * sizeof(PangoLogAttr);
    for (GSList* each = pango_layout_get_lines_readonly(layout); each != nullptr; each = each->next)
    {
        const auto* line = static_cast<const PangoLayoutLine*>(each->data);
        bytes += sizeof(GSList) + sizeof(PangoLayoutLine);
        for (GSList* run = line->runs; run != nullptr; run = run->next)
            bytes +=
                sizeof(GSList) + sizeof(PangoGlyphItem) + sizeof(PangoItem) +
                sizeof(PangoGlyphString) +
                std::size_t(static_cast<const PangoGlyphItem*>(run->data)->glyphs->num_glyphs) *
                    (sizeof(PangoGlyphInfo) + sizeof(gint));
    }
    return bytes;
}

/// Text whose glyphs stay kept for each open document: more than a screen around its caret
/// shows (a row of 256-pixel tiles across a page at 100% shows about 1.3 KB), and at least
/// `MinKeptGlyphText` in all.
constexpr std::size_t KeptGlyphTextPerDocument = 8 * 1024;
constexpr std::size_t MinKeptGlyphText = 32 * 1024;

struct Shape;

/// The glyphs of the pieces drawn or asked about last, latest first: a piece's shape keeps only
/// where its lines break and stand (Shape), since glyphs take tens of bytes a character and a
/// paint or a caret needs those of a few pieces; those let go are shaped again when drawn.
/// Bounded by the bytes of their texts for all the layouts of the process; touched only under
/// the TextLock.
class GlyphCache
{
    struct Entry
    {
        const Shape* shape;
        LayoutPtr layout;
        std::size_t textBytes;
        std::size_t bytes;
    };

public:
    using Handle = std::list<Entry>::iterator;

    static GlyphCache& instance()
    {
        // Never destroyed: the shapes that layouts kept for threads forget theirs at exit.
        static GlyphCache& cache = *new GlyphCache;
        return cache;
    }

    /// The glyphs kept of `shape`, now the latest used; null when none are.
    PangoLayout* find(const Shape& shape);
    /// Keeps `layout` as `shape`'s glyphs (`textBytes` of text), and lets the least recently
    /// used go beyond the limit; returns `layout`.
    PangoLayout* keep(const Shape& shape, LayoutPtr layout, std::size_t textBytes);
    /// Lets `shape`'s glyphs go.
    void forget(const Shape& shape);

private:
    void erase(Handle entry);

    std::list<Entry> _entries;
    std::size_t _textBytes = 0;
};

/// A piece's hold on its shape. Counted without atomics: layouts are made and let go only under
/// the TextLock, and a layout made after an edit takes a hold on every piece it keeps again (an
/// atomic count, a locked instruction each, cost more than the rest of placing them).
class ShapeRef
{
public:
    ShapeRef() = default;
    explicit ShapeRef(Shape* shape) : _shape(shape) {}
    ShapeRef(const ShapeRef& other) noexcept;
    ShapeRef(ShapeRef&& other) noexcept : _shape(std::exchange(other._shape, nullptr)) {}
    ShapeRef& operator=(ShapeRef other) noexcept
    {
        std::swap(_shape, other._shape);
        return *this;
    }
    ~ShapeRef();

    const Shape& operator*() const { return *_shape; }
    const Shape* operator->() const { return _shape; }

private:
    Shape* _shape = nullptr;
};

/// A stretch of a paragraph as shaped, one layout of the text libraries: where its lines break
/// and what placing them takes, in Pango units. Shared by the layouts whose texts hold the
/// stretch; its glyphs are in the GlyphCache while it is among the pieces drawn last.
struct Shape
{
    struct Line
    {
        /// Where its text lies in the piece's (bytes).
        std::int32_t start;
        std::int32_t length;
        /// Its left edge from the text column's, its height, and its baseline below its top.
        std::int32_t x;
        std::int32_t height;
        std::int32_t ascent;
    };

    explicit Shape(std::vector<Line> made) : lines(std::move(made)) { placesBytes += bytes(); }
    ~Shape()
    {
        GlyphCache::instance().forget(*this);
        placesBytes -= bytes();
    }
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    std::size_t bytes() const { return sizeof(Shape) + lines.capacity() * sizeof(Line); }

    /// The lines of `layout`, as it is laid out.
    static ShapeRef of(PangoLayout* layout)
    {
        std::vector<Line> lines;
        lines.reserve(std::size_t(pango_layout_get_line_count(layout)));
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do
        {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            lines.push_back({line->start_index, line->length, logical.x, logical.height,
                             pango_layout_iter_get_baseline(iter) - logical.y});
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        return ShapeRef(new Shape(std::move(lines)));
    }

    std::vector<Line> lines;
    /// Its entry in the GlyphCache.
    mutable std::optional<GlyphCache::Handle> glyphs;
    /// The pieces that hold it (ShapeRef).
    std::size_t holders = 1;
};

inline ShapeRef::ShapeRef(const ShapeRef& other) noexcept : _shape(other._shape)
{
    if (_shape != nullptr)
        ++_shape->holders;
}

inline ShapeRef::~ShapeRef()
{
    if (_shape != nullptr && --_shape->holders == 0)
        delete _shape;
}

PangoLayout* GlyphCache::find(const Shape& shape)
{
    if (!shape.glyphs)
        return nullptr;
    _entries.splice(_entries.begin(), _entries, *shape.glyphs);
    return _entries.front().layout.get();
}

PangoLayout* GlyphCache::keep(const Shape& shape, LayoutPtr layout, std::size_t textBytes)
{
    forget(shape);
    const std::size_t bytes = glyphBytesOf(layout.get());
    _entries.push_front({&shape, std::move(layout), textBytes, bytes});
    shape.glyphs = _entries.begin();
    _textBytes += textBytes;
    glyphBytes += bytes;
    const std::size_t limit = std::max(
        MinKeptGlyphText, KeptGlyphTextPerDocument * layoutShares.load(std::memory_order_relaxed));
    while (_textBytes > limit && _entries.size() > 1)
        erase(std::prev(_entries.end()));
    return _entries.front().layout.get();
}

void GlyphCache::forget(const Shape& shape)
{
    if (shape.glyphs)
        erase(*shape.glyphs);
}

void GlyphCache::erase(Handle entry)
{
    entry->shape->glyphs.reset();
    _textBytes -= entry->textBytes;
    glyphBytes -= entry->bytes;
    _entries.erase(entry);
}

constexpr int TextWidth = TextPageWidth - 2 * TextPageMargin;
} // namespace

std::uint64_t shapedBytesForTest()
{
    return shapedBytes.load(std::memory_order_relaxed);
}

LayoutMemory layoutMemoryForTest()
{
    return {placesBytes.load(), glyphBytes.load()};
}

struct TextLayout::Impl
{
    /// A stretch of a paragraph shaped as one layout of the text libraries.
    struct Piece
    {
        ShapeRef shape;
        std::size_t offset;
        /// The number (within the paragraph) of its first line.
        std::uint32_t firstLine;
    };

    struct Paragraph
    {
        std::size_t size = 0;
        /// The index of its first piece in `pieces`.
        std::size_t firstPiece = 0;
    };

    /// A line found in the layout, at its place in twips.
    struct Line
    {
        std::size_t paragraph;
        /// Its piece in `pieces`, and its number there.
        std::size_t piece;
        std::uint32_t number;
        /// Its index of all the text's lines.
        std::size_t index;
        const Shape::Line* shape;
        /// Its top in Pango units.
        std::int64_t topUnits;

        double x() const { return TextPageMargin + double(shape->x) / PANGO_SCALE; }
        double top() const { return double(topUnits) / PANGO_SCALE; }
        double bottom() const { return double(topUnits + shape->height) / PANGO_SCALE; }
        double baseline() const { return double(topUnits + shape->ascent) / PANGO_SCALE; }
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
    /// Per line, its top and its height in Pango units: all that a layout holds of a line of
    /// its own (the rest is its piece's shape), since a layout made after an edit places every
    /// line again, from these arrays rather than from every piece's shape.
    std::vector<std::int64_t> tops;
    std::vector<std::int32_t> heights;
    /// Per paragraph, the index of its first line in `tops`.
    std::vector<std::size_t> firstLine;
    int pages = 1;
    /// What it holds itself, in `placesBytes`.
    std::size_t ownBytes = 0;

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

    /// The index in `pieces` after the last piece of `paragraph`.
    std::size_t piecesEnd(std::size_t paragraph) const
    {
        return paragraph + 1 < paragraphs.size() ? paragraphs[paragraph + 1].firstPiece
                                                 : pieces.size();
    }
    /// The pieces of `paragraph`.
    std::span<const Piece> piecesOf(std::size_t paragraph) const
    {
        const std::size_t first = paragraphs[paragraph].firstPiece;
        return {pieces.data() + first, piecesEnd(paragraph) - first};
    }
    /// The text of piece `piece` (an index in `pieces`) of `paragraph`.
    std::string_view pieceText(std::size_t paragraph, std::size_t piece) const
    {
        const std::size_t offset = pieces[piece].offset;
        const std::size_t end = piece + 1 < piecesEnd(paragraph) ? pieces[piece + 1].offset
                                                                 : paragraphs[paragraph].size;
        return std::string_view(textOf(paragraph)).substr(offset, end - offset);
    }
    /// The piece of `paragraph` that holds byte `offset` (the last one for its end).
    std::size_t pieceAt(std::size_t paragraph, std::size_t offset) const
    {
        const std::span<const Piece> own = piecesOf(paragraph);
        const auto after = std::upper_bound(own.begin(), own.end(), offset,
                                            [](std::size_t value, const Piece& piece)
                                            { return value < piece.offset; });
        return paragraphs[paragraph].firstPiece + std::size_t(after - own.begin()) - 1;
    }
    std::size_t lineCount(std::size_t paragraph) const
    {
        const std::size_t next =
            paragraph + 1 < firstLine.size() ? firstLine[paragraph + 1] : tops.size();
        return next - firstLine[paragraph];
    }
    /// Line `number` of `paragraph`.
    Line lineAt(std::size_t paragraph, std::size_t number) const
    {
        const std::span<const Piece> own = piecesOf(paragraph);
        const auto after = std::upper_bound(own.begin(), own.end(), number,
                                            [](std::size_t value, const Piece& piece)
                                            { return value < piece.firstLine; });
        const std::size_t piece =
            paragraphs[paragraph].firstPiece + std::size_t(after - own.begin()) - 1;
        const auto inPiece = static_cast<std::uint32_t>(number - pieces[piece].firstLine);
        const std::size_t index = firstLine[paragraph] + number;
        const Shape::Line* shape = &pieces[piece].shape->lines[inPiece];
        return {paragraph, piece, inPiece, index, shape, tops[index]};
    }
    /// The line at `index` of all the text's lines.
    Line line(std::size_t index) const
    {
        const auto after = std::upper_bound(firstLine.begin(), firstLine.end(), index);
        const auto paragraph = std::size_t(after - firstLine.begin()) - 1;
        return lineAt(paragraph, index - firstLine[paragraph]);
    }
    /// The line after `line`, which is not the last, found from it: a walk down consecutive
    /// lines searches for none of them.
    Line next(const Line& line) const
    {
        std::size_t paragraph = line.paragraph;
        std::size_t piece = line.piece;
        std::uint32_t number = line.number + 1;
        // A shaped piece has one line at least (an empty one too), a paragraph one piece.
        if (number == pieces[piece].shape->lines.size())
        {
            number = 0;
            if (++piece == piecesEnd(paragraph))
                ++paragraph;
        }
        const std::size_t index = line.index + 1;
        return {paragraph, piece, number, index, &pieces[piece].shape->lines[number], tops[index]};
    }

    /// The shaped layout of piece `piece` (an index in `pieces`) of `paragraph`: its kept
    /// glyphs, or the piece shaped again as it was (the same text on the same context gives
    /// the same glyphs). Valid until the next call, which may let it go.
    PangoLayout* glyphsOf(std::size_t paragraph, std::size_t piece) const
    {
        const Shape& shape = *pieces[piece].shape;
        GlyphCache& cache = GlyphCache::instance();
        if (PangoLayout* kept = cache.find(shape))
            return kept;
        const std::string_view text = pieceText(paragraph, piece);
        const FontPtr font = makeFont(TextSize, false);
        return cache.keep(shape,
                          makeLayout(context.get(), std::string(text), font.get(), TextWidth),
                          text.size());
    }
    /// The line's shaped line, valid as `glyphsOf`'s layout.
    PangoLayoutLine* glyphsOf(const Line& line) const
    {
        return pango_layout_get_line_readonly(glyphsOf(line.paragraph, line.piece),
                                              static_cast<int>(line.number));
    }
    /// The x of the boundary before byte `offset` (of its paragraph) within its line, in twips.
    double xOf(const Line& line, int offset) const
    {
        int x = 0;
        pango_layout_line_index_to_x(
            glyphsOf(line), offset - static_cast<int>(pieces[line.piece].offset), FALSE, &x);
        return line.x() + double(x) / PANGO_SCALE;
    }
    /// Where a line's text begins and ends in its paragraph.
    int lineStart(const Line& line) const
    {
        return static_cast<int>(pieces[line.piece].offset) + line.shape->start;
    }
    int lineEnd(const Line& line) const { return lineStart(line) + line.shape->length; }

    /// Calls `draw` with each line whose box reaches below `top` and begins above `bottom`
    /// (twips), in order: the lines stand in order down the pages.
    template <typename Draw> void forLines(double top, double bottom, Draw draw) const
    {
        const std::size_t first = *std::ranges::partition_point(
            std::views::iota(std::size_t(0), tops.size()),
            [&](std::size_t i) { return double(tops[i] + heights[i]) / PANGO_SCALE <= top; });
        Line at{};
        for (std::size_t i = first; i < tops.size() && double(tops[i]) / PANGO_SCALE < bottom; ++i)
        {
            at = i == first ? line(i) : next(at);
            draw(at);
        }
    }
};

TextLayout::TextLayout(const Part& part, const TextLayout* reuse) : _impl(std::make_unique<Impl>())
{
    const TextLock lock;
    Impl& m = *_impl;
    m.texts = part.paragraphs;
    const Impl* old = reuse != nullptr ? reuse->_impl.get() : nullptr;
    const std::size_t count = Impl::laidCount(m.texts);
    // The paragraphs the same as the other layout's at the start and at the end are placed
    // from its shapes; only those between them are looked up by text, piece by piece (a piece
    // of a long paragraph that an edit did not touch keeps its shape).
    std::size_t head = 0;
    std::size_t tail = 0;
    /// The shaped pieces of the other layout, by text: their index in its `pieces`.
    std::unordered_map<std::string_view, std::size_t> shaped;
    if (old != nullptr)
    {
        m.context.reset(static_cast<PangoContext*>(g_object_ref(old->context.get())));
        const std::size_t oldCount = old->paragraphs.size();
        // A part without paragraphs has one empty paragraph laid out: found by its text.
        if (!m.texts.empty() && !old->texts.empty())
            std::tie(head, tail) = m.texts.commonEnds(old->texts);
        for (std::size_t q = head; q < oldCount - tail; ++q)
            for (std::size_t k = old->paragraphs[q].firstPiece; k < old->piecesEnd(q); ++k)
                shaped.emplace(old->pieceText(q, k), k);
        m.tops.reserve(old->tops.size());
        m.heights.reserve(old->heights.size());
        m.pieces.reserve(old->pieces.size());
    }
    else
        m.context = makeTextContext();
    m.paragraphs.reserve(count);
    m.firstLine.reserve(count);

    FontPtr font;
    // In Pango units: the sums of the lines' heights are exact, as they were in twips held in
    // doubles, so the lines stand where they did.
    const std::int64_t margin = std::int64_t(TextPageMargin) * PANGO_SCALE;
    const std::int64_t textBottom = std::int64_t(TextPageHeight - TextPageMargin) * PANGO_SCALE;
    int page = 0;
    std::int64_t y = margin; // within the page
    // Puts the next piece's lines below the last, each on the next page when it does not fit
    // on this one (unless it is the page's first line).
    const auto place = [&](std::int32_t height)
    {
        if (y + height > textBottom && y > margin)
        {
            ++page;
            y = margin;
        }
        m.tops.push_back(textPageTop(page) * PANGO_SCALE + y);
        m.heights.push_back(height);
        y += height;
    };

    for (std::size_t p = 0; p < count; ++p)
    {
        m.firstLine.push_back(m.tops.size());
        if (old != nullptr && (p < head || p >= count - tail))
        {
            const std::size_t q = p < head ? p : p + old->paragraphs.size() - count;
            m.paragraphs.push_back({old->paragraphs[q].size, m.pieces.size()});
            const std::span<const Impl::Piece> kept = old->piecesOf(q);
            m.pieces.insert(m.pieces.end(), kept.begin(), kept.end());
            const std::size_t first = old->firstLine[q];
            for (std::size_t i = first; i < first + old->lineCount(q); ++i)
                place(old->heights[i]);
            y += std::int64_t(ParagraphSpacing) * PANGO_SCALE;
            continue;
        }

        const std::string_view text = m.textOf(p);
        m.paragraphs.push_back({text.size(), m.pieces.size()});
        const std::vector<std::size_t> starts = pieceStarts(text);
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < starts.size(); ++i)
        {
            const std::size_t offset = starts[i];
            const std::string_view pieceText =
                text.substr(offset, (i + 1 < starts.size() ? starts[i + 1] : text.size()) - offset);
            ShapeRef shape;
            const auto known = shaped.find(pieceText);
            if (known != shaped.end())
                shape = old->pieces[known->second].shape;
            else
            {
                if (!font)
                    font = makeFont(TextSize, false);
                LayoutPtr layout =
                    makeLayout(m.context.get(), std::string(pieceText), font.get(), TextWidth);
                shapedBytes.fetch_add(pieceText.size(), std::memory_order_relaxed);
                shape = Shape::of(layout.get());
                // Drawn or asked about soon, most often: the caret is in the text just typed.
                GlyphCache::instance().keep(*shape, std::move(layout), pieceText.size());
            }
            for (const Shape::Line& line : shape->lines)
                place(line.height);
            const auto lines = static_cast<std::uint32_t>(shape->lines.size());
            m.pieces.push_back({std::move(shape), offset, number});
            number += lines;
        }
        y += std::int64_t(ParagraphSpacing) * PANGO_SCALE;
    }
    m.pages = page + 1;
    // Kept as long as the layout is: no room to spare (an edit that adds a line would leave
    // the arrays twice as large as they need to be).
    m.tops.shrink_to_fit();
    m.heights.shrink_to_fit();
    m.pieces.shrink_to_fit();
    m.ownBytes =
        sizeof(Impl) + m.texts.size() * sizeof(void*) +
        m.paragraphs.capacity() * sizeof(Impl::Paragraph) +
        m.pieces.capacity() * sizeof(Impl::Piece) + m.tops.capacity() * sizeof(std::int64_t) +
        m.heights.capacity() * sizeof(std::int32_t) + m.firstLine.capacity() * sizeof(std::size_t);
    placesBytes += m.ownBytes;
}

TextLayout::~TextLayout()
{
    const TextLock lock;
    placesBytes -= _impl->ownBytes;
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
    const Impl::Line first = m.lineAt(paragraph, 0);
    const Impl::Line last = m.lineAt(paragraph, m.lineCount(paragraph) - 1);
    const auto top = std::int64_t(std::floor(first.top()));
    return {TextPageMargin, top, TextPageWidth - 2 * TextPageMargin,
            std::int64_t(std::ceil(last.bottom())) - top};
}

TextPosition TextLayout::clamp(TextPosition position) const
{
    const Impl& m = *_impl;
    position.paragraph =
        std::clamp(position.paragraph, 0, static_cast<int>(m.paragraphs.size()) - 1);
    const auto paragraph = static_cast<std::size_t>(position.paragraph);
    const std::string& text = m.textOf(paragraph);
    position.offset = std::clamp(position.offset, 0, static_cast<int>(text.size()));
    while (position.offset > 0 && std::size_t(position.offset) < text.size() &&
           (static_cast<unsigned char>(text[std::size_t(position.offset)]) & 0xC0) == 0x80)
        --position.offset;
    return position;
}

TwipRect TextLayout::caretRect(TextPosition position) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    position = clamp(position);
    const auto paragraph = static_cast<std::size_t>(position.paragraph);
    const std::size_t piece = m.pieceAt(paragraph, std::size_t(position.offset));
    const Impl::Piece& own = m.pieces[piece];
    int number = 0;
    int x = 0;
    pango_layout_index_to_line_x(m.glyphsOf(paragraph, piece),
                                 position.offset - static_cast<int>(own.offset), FALSE, &number,
                                 &x);
    number = std::clamp(static_cast<int>(own.firstLine) + number, 0,
                        static_cast<int>(m.lineCount(paragraph)) - 1);
    const Impl::Line line = m.lineAt(paragraph, std::size_t(number));
    const auto top = std::int64_t(std::floor(line.top()));
    return {std::int64_t(std::floor(line.x() + double(x) / PANGO_SCALE)), top, CaretWidth,
            std::int64_t(std::ceil(line.bottom())) - top};
}

TextPosition TextLayout::hitTest(std::int64_t x, std::int64_t y) const
{
    const TextLock lock;
    const Impl& m = *_impl;
    // The last line whose top is not below the point: lines stand in order of their tops.
    const auto above = std::upper_bound(m.tops.begin(), m.tops.end(), double(y),
                                        [](double value, std::int64_t top)
                                        { return value < double(top) / PANGO_SCALE; });
    const Impl::Line hit =
        m.line(above == m.tops.begin() ? 0 : std::size_t(above - m.tops.begin()) - 1);
    int index = 0;
    int trailing = 0;
    pango_layout_line_x_to_index(m.glyphsOf(hit), int((double(x) - hit.x()) * PANGO_SCALE), &index,
                                 &trailing);
    const std::string_view text = pango_layout_get_text(m.glyphsOf(hit.paragraph, hit.piece));
    // `trailing` counts characters after the index: the boundary after them.
    const char* at = text.data() + std::min<std::size_t>(std::size_t(index), text.size());
    for (; trailing > 0 && at < text.data() + text.size(); --trailing)
        at = g_utf8_next_char(at);
    return clamp({static_cast<int>(hit.paragraph), static_cast<int>(m.pieces[hit.piece].offset) +
                                                       static_cast<int>(at - text.data())});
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
        Impl::Line line{};
        for (std::size_t n = 0; n < m.lineCount(paragraph); ++n)
        {
            line = n == 0 ? m.lineAt(paragraph, 0) : m.next(line);
            const int lineStart = m.lineStart(line);
            const int lineEnd = m.lineEnd(line);
            const int a = std::max(first, lineStart);
            const int b = std::min(last, lineEnd);
            if (a > b || (a == b && !(a == lineEnd && p < to.paragraph)))
                continue;
            const double x0 = m.xOf(line, a);
            // A paragraph end inside the selection shows as a caret-wide stretch.
            const double x1 = a == b ? x0 + CaretWidth : m.xOf(line, b);
            const auto top = std::int64_t(std::floor(line.top()));
            const auto left = std::int64_t(std::floor(std::min(x0, x1)));
            rects.push_back({left, top, std::int64_t(std::ceil(std::max(x0, x1))) - left,
                             std::int64_t(std::ceil(line.bottom())) - top});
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

    /// Whether the area meets a line of text whose box (twips) starts at x, widened for the
    /// glyphs that reach beyond it.
    bool meetsLine(double x, double top, double bottom) const
    {
        return meets(std::int64_t(x), std::int64_t(std::floor(top)), Paint::TextPageWidth,
                     std::int64_t(std::ceil(bottom - top)) + 1, InkSlack);
    }

    /// Draws one line of a layout at baseline (x, baseline) twips.
    void drawLine(PangoLayoutLine* line, double x, double baseline, const Colour& colour)
    {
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
    // From the first line whose box (as `meetsLine` widens it) reaches the area to the last that
    // begins above its end, not every line of the text; the glyphs only of those it meets.
    const TextLayout::Impl& m = layout.impl();
    m.forLines(double(painter.areaY() - InkSlack - 2), double(painter.areaBottom() + InkSlack + 1),
               [&](const TextLayout::Impl::Line& line)
               {
                   if (painter.meetsLine(line.x(), line.top(), line.bottom()))
                       painter.drawLine(m.glyphsOf(line), line.x(), line.baseline(), Black);
               });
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
