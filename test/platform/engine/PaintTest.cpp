// The stand-in engine's painter on its own: what each document type looks like, that it is a
// pure function of its inputs, that tiles line up with the same area painted at once, the two
// byte orders, marks, and the refusals.

#include "platform/engine/Paint.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using tvengine::Content;
using tvengine::DocumentType;
using tvengine::PaintMark;
namespace Paint = tvengine::Paint;

namespace
{

constexpr int Twips = 3840;
constexpr int Pixels = 256;

Content textDocument(int paragraphs)
{
    Content content;
    content.type = DocumentType::Text;
    content.parts.resize(1);
    for (int i = 0; i < paragraphs; ++i)
        content.parts[0].paragraphs.push_back(
            "Paragraph " + std::to_string(i) +
            ": the quick brown fox jumps over the lazy dog, and then it does it once more.");
    return content;
}

Content spreadsheet()
{
    Content content;
    content.type = DocumentType::Spreadsheet;
    content.parts.resize(2);
    for (int row = 0; row < 40; ++row)
    {
        std::vector<std::string>& cells = content.parts[1].rows.emplace_back();
        for (int column = 0; column < (row % 3 == 2 ? 3 : 6); ++column)
            cells.push_back(column == 1 && row % 4 == 1
                                ? std::string()
                                : "R" + std::to_string(row) + "C" + std::to_string(column));
    }
    return content;
}

Content pages(DocumentType type)
{
    Content content;
    content.type = type;
    content.parts.resize(2);
    content.parts[1].name = "Second page";
    content.parts[1].paragraphs = {"First point", "Second point", "A third point that is long"};
    return content;
}

/// A canvas of w × h tiles painted in one call; pixels of 4 bytes.
std::vector<unsigned char> paint(const Content& content, int part, int x, int y, int tilesAcross,
                                 int tilesDown, TVKitTileMode mode = TVKIT_TILEMODE_BGRA,
                                 const std::vector<PaintMark>& marks = {})
{
    const int width = tilesAcross * Pixels;
    const int height = tilesDown * Pixels;
    std::vector<unsigned char> canvas(std::size_t(width) * height * 4, 0xAB);
    EXPECT_TRUE(Paint::paintArea(content, part, marks, canvas.data(), canvas.size(), width, height,
                                 x, y, tilesAcross * Twips, tilesDown * Twips, mode));
    return canvas;
}

/// The tile (column, row) cut out of a canvas `tilesAcross` tiles wide.
std::vector<unsigned char> cut(const std::vector<unsigned char>& canvas, int tilesAcross,
                               int column, int row)
{
    std::vector<unsigned char> tile;
    const std::size_t rowBytes = std::size_t(tilesAcross) * Pixels * 4;
    for (int y = 0; y < Pixels; ++y)
    {
        const auto start = canvas.begin() + (std::size_t(row) * Pixels + y) * rowBytes +
                           std::size_t(column) * Pixels * 4;
        tile.insert(tile.end(), start, start + Pixels * 4);
    }
    return tile;
}

struct AlphaCounts
{
    std::size_t transparent = 0;
    std::size_t partial = 0;
    std::size_t opaque = 0;
    std::size_t dark = 0;    // opaque and darker than the page
    std::size_t invalid = 0; // a colour byte above alpha: not premultiplied
};

AlphaCounts countAlpha(const std::vector<unsigned char>& canvas)
{
    AlphaCounts counts;
    for (std::size_t i = 0; i < canvas.size(); i += 4)
    {
        const unsigned char a = canvas[i + 3];
        if (canvas[i] > a || canvas[i + 1] > a || canvas[i + 2] > a)
            ++counts.invalid;
        if (a == 0)
            ++counts.transparent;
        else if (a == 255)
        {
            ++counts.opaque;
            if (canvas[i] < 128 && canvas[i + 1] < 128 && canvas[i + 2] < 128)
                ++counts.dark;
        }
        else
            ++counts.partial;
    }
    return counts;
}

struct TypeCase
{
    const char* name;
    Content content;
    int part;
    int x; // twips, the 3 × 2 area's origin
    int y;
};

class PaintTypeTest : public ::testing::TestWithParam<TypeCase>
{
};
} // namespace

TEST_P(PaintTypeTest, TilesPaintedOneByOneEqualTheAreaPaintedAtOnce)
{
    const TypeCase& c = GetParam();
    const std::vector<unsigned char> whole = paint(c.content, c.part, c.x, c.y, 3, 2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(paint(c.content, c.part, c.x + column * Twips, c.y + row * Twips, 1, 1),
                      cut(whole, 3, column, row))
                << "tile " << column << ',' << row;
}

TEST_P(PaintTypeTest, IsAPureFunctionWithValidPremultipliedPixels)
{
    const TypeCase& c = GetParam();
    const std::vector<unsigned char> first = paint(c.content, c.part, c.x, c.y, 3, 2);
    EXPECT_EQ(first, paint(c.content, c.part, c.x, c.y, 3, 2));
    EXPECT_EQ(countAlpha(first).invalid, 0u);
}

TEST_P(PaintTypeTest, RgbaIsBgraWithRedAndBlueSwapped)
{
    const TypeCase& c = GetParam();
    const std::vector<unsigned char> bgra =
        paint(c.content, c.part, c.x, c.y, 2, 1, TVKIT_TILEMODE_BGRA);
    std::vector<unsigned char> rgba = paint(c.content, c.part, c.x, c.y, 2, 1, TVKIT_TILEMODE_RGBA);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        std::swap(rgba[i], rgba[i + 2]);
    EXPECT_EQ(rgba, bgra);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PaintTypeTest,
    ::testing::Values(TypeCase{"Text", textDocument(40), 0, 0, 0},
                      // Across the end of the first page and the gap to the second.
                      TypeCase{"TextPageBreak", textDocument(60), 0, 7680, 15360},
                      TypeCase{"Spreadsheet", spreadsheet(), 1, 0, 0},
                      TypeCase{"SpreadsheetFarAway", spreadsheet(), 1, 1280 * 1000, 256 * 5000},
                      TypeCase{"Slide", pages(DocumentType::Presentation), 1, 0, 0},
                      TypeCase{"SlideEdge", pages(DocumentType::Presentation), 1, 11520, 3840},
                      TypeCase{"Drawing", pages(DocumentType::Drawing), 1, 0, 0}),
    testsupport::ByName());

TEST(Paint, ATextPageIsOpaqueWithTextAndEndsInAShadowAndTransparency)
{
    // The first page's right edge: page, shadow and the transparent space beside it.
    const std::vector<unsigned char> edge = paint(textDocument(40), 0, 3 * Twips, 0, 1, 1);
    const AlphaCounts counts = countAlpha(edge);
    EXPECT_GT(counts.opaque, 0u);
    EXPECT_GT(counts.partial, 0u) << "the shadow";
    EXPECT_GT(counts.transparent, 0u) << "beside the page";

    // The text area of the first page has text; an empty document's has none.
    EXPECT_GT(countAlpha(paint(textDocument(40), 0, 0, 0, 2, 1)).dark, 500u);
    const AlphaCounts empty = countAlpha(paint(textDocument(0), 0, 0, 0, 2, 1));
    EXPECT_EQ(empty.dark, 0u);
    EXPECT_EQ(empty.transparent, 0u) << "the page covers the whole area";
}

// A tile draws the part of a line that its top edge cuts, near the line's top and near its
// bottom, as the area painted at once around it does.
TEST(Paint, ATileWhoseTopCutsALineDrawsItsPart)
{
    const Content content = textDocument(40);
    const Paint::TwipRect line = Paint::layoutOf(content.parts[0])->caretRect({5, 0});
    for (const std::int64_t edge : {line.y + 60, line.bottom() - 60})
    {
        SCOPED_TRACE(edge);
        const int top = static_cast<int>(edge);
        const std::vector<unsigned char> whole = paint(content, 0, 0, top - Twips, 1, 2);
        EXPECT_EQ(paint(content, 0, 0, top - Twips, 1, 1), cut(whole, 1, 0, 0));
        EXPECT_EQ(paint(content, 0, 0, top, 1, 1), cut(whole, 1, 0, 1));
    }
}

TEST(Paint, LongTextFlowsOntoTheNextPage)
{
    // The top of the second page, below its margin.
    const int secondPageText = Paint::TextPageHeight + Paint::TextPageGap + Paint::TextPageMargin;
    EXPECT_EQ(countAlpha(paint(textDocument(10), 0, 0, secondPageText, 2, 1)).dark, 0u);
    EXPECT_GT(countAlpha(paint(textDocument(60), 0, 0, secondPageText, 2, 1)).dark, 500u);
}

TEST(Paint, TheTextPageCountIsThePagesPainted)
{
    EXPECT_EQ(1, Paint::textPageCount(textDocument(0).parts[0]));
    EXPECT_EQ(1, Paint::textPageCount(textDocument(10).parts[0]));
    const Content longText = textDocument(150);
    const int pages = Paint::textPageCount(longText.parts[0]);
    ASSERT_GE(pages, 3);
    // The last counted page is painted, with text; where one more page would start, nothing is.
    const int lastTop = int(Paint::textPageTop(pages - 1));
    EXPECT_EQ(countAlpha(paint(longText, 0, 0, lastTop, 2, 1)).transparent, 0u);
    EXPECT_GT(countAlpha(paint(longText, 0, 0, lastTop + Paint::TextPageMargin, 2, 1)).dark, 0u);
    const AlphaCounts after =
        countAlpha(paint(longText, 0, 0, int(Paint::textPageTop(pages)), 2, 1));
    EXPECT_EQ(after.opaque + after.partial, 0u);
}

TEST(Paint, ASheetIsAGridWithTextOverATransparentBackground)
{
    const AlphaCounts counts = countAlpha(paint(spreadsheet(), 1, 0, 0, 2, 2));
    EXPECT_GT(counts.transparent, counts.opaque) << "cells have no background";
    EXPECT_GT(counts.opaque, 2u * 512) << "grid lines";
    EXPECT_GT(counts.partial, 0u) << "antialiased text on the transparent background";

    // An empty sheet shows only the grid.
    EXPECT_EQ(countAlpha(paint(spreadsheet(), 0, 0, 0, 1, 1)).dark, 0u);
}

TEST(Paint, ASlideIsAPageAtTheOriginWithItsText)
{
    EXPECT_GT(countAlpha(paint(pages(DocumentType::Presentation), 1, 0, 0, 2, 1)).dark, 300u);
    // Beyond the slide: nothing.
    const AlphaCounts outside =
        countAlpha(paint(pages(DocumentType::Presentation), 1, 0, Paint::SlideHeight + 1000, 1, 1));
    EXPECT_EQ(outside.transparent, std::size_t(Pixels) * Pixels);
}

TEST(Paint, AMarkChangesOnlyTheTileItLiesIn)
{
    const Content content = textDocument(40);
    const std::vector<unsigned char> before = paint(content, 0, 0, 0, 3, 2);
    const std::vector<PaintMark> marks{{Twips + 500, 500, 2000, 1500, 0x2060C0, "changed"}};
    const std::vector<unsigned char> after =
        paint(content, 0, 0, 0, 3, 2, TVKIT_TILEMODE_BGRA, marks);

    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
        {
            if (column == 1 && row == 0)
                EXPECT_NE(cut(before, 3, column, row), cut(after, 3, column, row));
            else
                EXPECT_EQ(cut(before, 3, column, row), cut(after, 3, column, row))
                    << "tile " << column << ',' << row;
        }
    // Inside the mark: its colour (B, G, R, A).
    const std::vector<unsigned char> tile = cut(after, 3, 1, 0);
    const std::size_t inside = (std::size_t(90) * Pixels + 120) * 4;
    EXPECT_EQ(tile[inside + 0], 0xC0);
    EXPECT_EQ(tile[inside + 1], 0x60);
    EXPECT_EQ(tile[inside + 2], 0x20);
    EXPECT_EQ(tile[inside + 3], 0xFF);
}

TEST(Paint, APartThatDoesNotExistIsTransparentAndBadTextIsNoCrash)
{
    std::vector<unsigned char> canvas = paint(pages(DocumentType::Presentation), 7, 0, 0, 1, 1);
    EXPECT_EQ(countAlpha(canvas).transparent, std::size_t(Pixels) * Pixels);
    EXPECT_EQ(paint(pages(DocumentType::Presentation), -1, 0, 0, 1, 1), canvas);

    Content bad = textDocument(0);
    bad.parts[0].paragraphs.push_back(std::string("broken \xC3\x28 utf-8 \xFF\xFE text"));
    const std::vector<PaintMark> marks{
        {100, 100, 3000, 600, 0xFFFF00, std::string("\xE2\x28\xA1")}};
    EXPECT_GT(countAlpha(paint(bad, 0, 0, 0, 1, 1, TVKIT_TILEMODE_BGRA, marks)).dark, 0u);
}

TEST(Paint, RefusesWhatItCannotPaintAndLeavesTheCanvasAlone)
{
    const Content content = textDocument(5);
    const std::vector<PaintMark> marks;
    std::vector<unsigned char> canvas(std::size_t(Pixels) * Pixels * 4, 0x5A);
    const std::vector<unsigned char> untouched = canvas;
    const auto refuses = [&](unsigned char* pixels, std::size_t size, int width, int height,
                             int areaWidth, int areaHeight, int mode)
    {
        return !Paint::paintArea(content, 0, marks, pixels, size, width, height, 0, 0, areaWidth,
                                 areaHeight, static_cast<TVKitTileMode>(mode));
    };
    EXPECT_TRUE(refuses(nullptr, canvas.size(), Pixels, Pixels, Twips, Twips, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size() - 1, Pixels, Pixels, Twips, Twips, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size(), 0, Pixels, Twips, Twips, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size(), Pixels, -1, Twips, Twips, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size(), Pixels, Pixels, 0, Twips, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size(), Pixels, Pixels, Twips, -5, 1));
    EXPECT_TRUE(refuses(canvas.data(), canvas.size(), Pixels, Pixels, Twips, Twips, 2));
    EXPECT_TRUE(
        refuses(canvas.data(), std::size_t(-1), Paint::MaxCanvasSide + 1, 1, Twips, Twips, 1));
    EXPECT_EQ(canvas, untouched);
}

namespace
{

/// `bytes` of words, or of one letter only.
std::string longParagraph(std::size_t bytes, bool words)
{
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text += words ? "lorem ipsum dolor " : "a";
    text.resize(bytes);
    return text;
}

TEST(Paint, ALongParagraphIsShapedInPiecesAndAnEditShapesOnlyWhatItChanged)
{
    constexpr int Long = 1 << 18;
    for (const bool words : {true, false})
    {
        SCOPED_TRACE(words ? "words" : "one long word");
        tvengine::Part part;
        part.paragraphs = {"Title", longParagraph(Long, words), "End"};
        const std::uint64_t before = Paint::shapedBytesForTest();
        const Paint::TextLayout first(part);
        EXPECT_EQ(5u + Long + 3u, Paint::shapedBytesForTest() - before);

        // One character typed in the middle: the piece it lands in, and with one long word the
        // pieces after it, whose cuts move; never the text before it.
        tvengine::Part typed = part;
        const std::string& text = part.paragraphs[1];
        typed.paragraphs.set(1, text.substr(0, Long / 2) + 'x' + text.substr(Long / 2));
        const std::uint64_t again = Paint::shapedBytesForTest();
        const Paint::TextLayout second(typed, &first);
        const std::uint64_t shaped = Paint::shapedBytesForTest() - again;
        EXPECT_GT(shaped, 0u);
        EXPECT_LE(shaped, words ? 3u * 8192u : Long / 2 + 8192u);

        // The pieces read as one paragraph: a caret and a hit at each place agree, also where
        // a piece ends, and the lines go down the pages in order.
        const Paint::TwipRect paragraph = second.paragraphRect(1);
        Paint::TwipRect previous{};
        for (const int offset : {0, 4095, 4096, 8191, 8192, 8193, Long / 2, Long - 1, Long})
        {
            SCOPED_TRACE(offset);
            const Paint::TwipRect caret = second.caretRect({1, offset});
            EXPECT_GE(caret.y, paragraph.y);
            EXPECT_LE(caret.bottom(), paragraph.bottom());
            EXPECT_GE(caret.y, previous.y);
            previous = caret;
            const Paint::TextPosition hit = second.hitTest(caret.x, caret.y + caret.height / 2);
            EXPECT_EQ(1, hit.paragraph);
            EXPECT_EQ(second.caretRect(hit), caret);
        }
        EXPECT_EQ((Paint::TextPosition{1, Long + 1}), second.clamp({1, 1 << 30}));
        EXPECT_EQ(1u, second.selectionRects({1, 10}, {1, 20}).size());
        EXPECT_GT(second.selectionRects({1, 0}, {2, 0}).size(), 100u);
    }
}

/// A text of several pages: paragraphs of one to several lines, and at `LongAt` one long
/// paragraph that is shaped in pieces.
constexpr std::size_t LongAt = 30;
constexpr std::size_t LongBytes = 20000;

std::vector<std::string> pagesOfText()
{
    std::vector<std::string> paragraphs;
    for (std::size_t p = 0; p < 70; ++p)
    {
        std::string text = "Paragraph " + std::to_string(p);
        for (std::size_t w = 0; w < 4 + (p * 7) % 31; ++w)
            text += w % 3 == 0 ? " jumps" : " over the lazy dog";
        paragraphs.push_back(p == LongAt ? longParagraph(LongBytes, true) : text);
    }
    return paragraphs;
}

tvengine::Part partOf(const std::vector<std::string>& paragraphs)
{
    tvengine::Part part;
    for (const std::string& paragraph : paragraphs)
        part.paragraphs.push_back(paragraph);
    return part;
}

/// `texts` made from `part` as an edit makes them: the paragraphs the same at the start and
/// at the end stay the ones `part` holds, and share their texts with it.
tvengine::Part editedFrom(const tvengine::Part& part, const std::vector<std::string>& texts)
{
    tvengine::Part edited = part;
    auto& paragraphs = edited.paragraphs;
    const std::size_t common = std::min(paragraphs.size(), texts.size());
    std::size_t head = 0;
    while (head < common && paragraphs[head] == texts[head])
        ++head;
    std::size_t tail = 0;
    while (tail < common - head &&
           paragraphs[paragraphs.size() - 1 - tail] == texts[texts.size() - 1 - tail])
        ++tail;
    paragraphs.erase(paragraphs.begin() + std::ptrdiff_t(head),
                     paragraphs.end() - std::ptrdiff_t(tail));
    paragraphs.insert(paragraphs.begin() + std::ptrdiff_t(head),
                      texts.begin() + std::ptrdiff_t(head), texts.end() - std::ptrdiff_t(tail));
    return edited;
}

/// Whether two layouts place every line alike: the same pages, paragraph boxes, carets and
/// the boxes of every line (a selection of the whole text has one per line).
void expectSameLayout(const Paint::TextLayout& expected, const Paint::TextLayout& actual,
                      const std::vector<std::string>& paragraphs)
{
    ASSERT_EQ(expected.paragraphCount(), actual.paragraphCount());
    EXPECT_EQ(expected.pageCount(), actual.pageCount());
    EXPECT_EQ(expected.bounds(), actual.bounds());
    for (std::size_t p = 0; p < expected.paragraphCount(); ++p)
    {
        SCOPED_TRACE("paragraph " + std::to_string(p));
        EXPECT_EQ(expected.paragraphRect(p), actual.paragraphRect(p));
        const int size = p < paragraphs.size() ? static_cast<int>(paragraphs[p].size()) : 0;
        for (const int offset : {0, size / 3, size - 1, size})
        {
            const Paint::TextPosition position{static_cast<int>(p), offset};
            EXPECT_EQ(expected.caretRect(position), actual.caretRect(position)) << offset;
        }
    }
    const Paint::TextPosition end{static_cast<int>(expected.paragraphCount()) - 1, 1 << 30};
    EXPECT_EQ(expected.selectionRects({0, 0}, end), actual.selectionRects({0, 0}, end));
}

struct EditCase
{
    std::string name;
    std::vector<std::string> paragraphs;
    /// The most bytes that laying the edited text out from the layout before may shape.
    std::size_t shapedAtMost;
    /// Whether the edit moves a paragraph it did not touch onto another page.
    bool movesAcrossAPage = false;

    friend void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }
};

EditCase edited(std::string name, void (*edit)(std::vector<std::string>&),
                std::size_t (*shapedAtMost)(const std::vector<std::string>&),
                bool movesAcrossAPage = false)
{
    std::vector<std::string> paragraphs = pagesOfText();
    edit(paragraphs);
    const std::size_t shaped = shapedAtMost(paragraphs);
    return {std::move(name), std::move(paragraphs), shaped, movesAcrossAPage};
}

using Texts = std::vector<std::string>;

class PaintEditTest : public ::testing::TestWithParam<EditCase>
{
};

// The layout of an edited text made from the layout before the edit (the two texts sharing
// what the edit did not change), and the layout of the text before made back from it (a text
// of its own), are the same as layouts made fresh, line for line, while shaping only what the
// edit changed.
TEST_P(PaintEditTest, TheLayoutFromTheOneBeforeEqualsAFreshLayout)
{
    const EditCase& c = GetParam();
    const Texts original = pagesOfText();
    const tvengine::Part before = partOf(original);
    const tvengine::Part after = editedFrom(before, c.paragraphs);
    ASSERT_EQ(after.paragraphs, c.paragraphs);
    const Paint::TextLayout freshBefore(before);
    const Paint::TextLayout freshAfter(partOf(c.paragraphs));

    const std::uint64_t shaped = Paint::shapedBytesForTest();
    const Paint::TextLayout reused(after, &freshBefore);
    EXPECT_LE(Paint::shapedBytesForTest() - shaped, c.shapedAtMost);
    {
        SCOPED_TRACE("edited");
        expectSameLayout(freshAfter, reused, c.paragraphs);
    }
    {
        SCOPED_TRACE("edited back");
        const Paint::TextLayout back(partOf(original), &reused);
        expectSameLayout(freshBefore, back, original);
    }

    // The paragraphs the edit left at the end: whether one of them went onto another page.
    bool moved = false;
    const auto pageOf = [](const Paint::TwipRect& rect)
    { return rect.y / (Paint::TextPageHeight + Paint::TextPageGap); };
    for (std::size_t a = original.size(), b = c.paragraphs.size();
         a > 0 && b > 0 && original[a - 1] == c.paragraphs[b - 1]; --a, --b)
        moved = moved ||
                pageOf(freshBefore.paragraphRect(a - 1)) != pageOf(freshAfter.paragraphRect(b - 1));
    EXPECT_EQ(c.movesAcrossAPage, moved);
}

std::size_t sizeOf(const Texts& paragraphs, std::size_t p)
{
    return paragraphs[p].size();
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PaintEditTest,
    ::testing::Values(edited(
                          "Nothing", [](Texts&) {}, [](const Texts&) -> std::size_t { return 0; }),
                      edited(
                          "TypedInTheFirst", [](Texts& p) { p[0].insert(3, "x"); },
                          [](const Texts& p) { return sizeOf(p, 0); }),
                      edited(
                          "TypedInTheMiddle", [](Texts& p) { p[20].insert(5, "x"); },
                          [](const Texts& p) { return sizeOf(p, 20); }),
                      edited(
                          "TypedInTheLast", [](Texts& p) { p.back() += "x"; },
                          [](const Texts& p) { return sizeOf(p, p.size() - 1); }),
                      edited(
                          "AddedAtTheStart", [](Texts& p) { p.insert(p.begin(), "New first"); },
                          [](const Texts& p) { return sizeOf(p, 0); }, true),
                      edited(
                          "AddedInTheMiddle", [](Texts& p) { p.insert(p.begin() + 20, "New"); },
                          [](const Texts& p) { return sizeOf(p, 20); }, true),
                      edited(
                          "AddedAtTheEnd", [](Texts& p) { p.push_back("New last"); },
                          [](const Texts& p) { return sizeOf(p, p.size() - 1); }),
                      edited(
                          "RemovedAtTheStart", [](Texts& p) { p.erase(p.begin()); },
                          [](const Texts&) -> std::size_t { return 0; }, true),
                      edited(
                          "RemovedInTheMiddle", [](Texts& p) { p.erase(p.begin() + 20); },
                          [](const Texts&) -> std::size_t { return 0; }, true),
                      edited(
                          "RemovedAtTheEnd", [](Texts& p) { p.pop_back(); },
                          [](const Texts&) -> std::size_t { return 0; }),
                      // Enter typed, and undone: one paragraph becomes two, two become one.
                      edited(
                          "Split",
                          [](Texts& p)
                          {
                              p.insert(p.begin() + 11, p[10].substr(8));
                              p[10].resize(8);
                          },
                          [](const Texts& p) { return sizeOf(p, 10) + sizeOf(p, 11); }, true),
                      edited(
                          "Joined",
                          [](Texts& p)
                          {
                              p[10] += p[11];
                              p.erase(p.begin() + 11);
                          },
                          [](const Texts& p) { return sizeOf(p, 10); }, true),
                      // A paragraph the same as its neighbour: the text before and after the pair
                      // is kept, and the one between may be shaped again.
                      edited(
                          "Doubled", [](Texts& p) { p.insert(p.begin() + 20, p[20]); },
                          [](const Texts& p) { return sizeOf(p, 20); }, true),
                      edited(
                          "LinesAddedBeforeAPageBreak",
                          [](Texts& p)
                          {
                              for (int i = 0; i < 8; ++i)
                                  p[1] += " and some more words that make more lines";
                          },
                          [](const Texts& p) { return sizeOf(p, 1); }, true),
                      edited(
                          "TypedInALongParagraph",
                          [](Texts& p) { p[LongAt].insert(LongBytes / 2, "x"); },
                          [](const Texts&) -> std::size_t { return 3 * 8192; }),
                      edited(
                          "AllRemoved", [](Texts& p) { p.clear(); },
                          [](const Texts&) -> std::size_t { return 0; })),
    testsupport::ByName());

// One thread edits several documents in turn, as the kit's engine thread does: the layout an
// edit changes from is still kept, and the new one shapes only the paragraph typed into, not
// the whole text again as it did when another document's layouts had pushed it out.
TEST(Paint, DocumentsEditedInTurnOnOneThreadShapeOnlyWhatTheirEditsChanged)
{
    const Paint::KeptLayoutsShare first;
    const Paint::KeptLayoutsShare second;
    const Paint::KeptLayoutsShare third;
    std::vector<tvengine::Part> documents(3);
    for (std::size_t d = 0; d < documents.size(); ++d)
        for (int p = 0; p < 20; ++p)
            documents[d].paragraphs.push_back("Document " + std::to_string(d) + ", paragraph " +
                                              std::to_string(p));
    for (const tvengine::Part& part : documents)
        Paint::layoutOf(part);

    for (int key = 0; key < 3; ++key)
        for (std::size_t d = 0; d < documents.size(); ++d)
        {
            SCOPED_TRACE("key " + std::to_string(key) + " in document " + std::to_string(d));
            tvengine::Part typed = documents[d];
            typed.paragraphs.edit(5) += " k" + std::to_string(key);
            const std::uint64_t before = Paint::shapedBytesForTest();
            Paint::layoutOf(documents[d]);
            EXPECT_EQ(before, Paint::shapedBytesForTest());
            Paint::layoutOf(typed);
            EXPECT_EQ(typed.paragraphs[5].size(), Paint::shapedBytesForTest() - before);
            documents[d] = typed;
        }
}

// One document's keys may come in a burst while another's wait (one engine thread serves every
// document): the burst keeps pushing new layouts, and the waiting document's must stay, or its
// next key shapes its whole text again, which makes the next burst longer.
TEST(Paint, ABurstOfOneDocumentsKeysLeavesTheOthersLayouts)
{
    const Paint::KeptLayoutsShare first;
    const Paint::KeptLayoutsShare second;
    tvengine::Part waiting;
    tvengine::Part busy;
    for (int p = 0; p < 20; ++p)
    {
        waiting.paragraphs.push_back("Waiting document, paragraph " + std::to_string(p));
        busy.paragraphs.push_back("Busy document, paragraph " + std::to_string(p));
    }
    Paint::layoutOf(waiting);
    for (int key = 0; key < 10; ++key)
    {
        tvengine::Part typed = busy;
        typed.paragraphs.edit(3) += " k" + std::to_string(key);
        Paint::layoutOf(busy);
        Paint::layoutOf(typed);
        busy = typed;
    }
    EXPECT_LE(Paint::keptLayoutCountForTest(), 4u) << "two for each document";

    tvengine::Part typed = waiting;
    typed.paragraphs.edit(7) += " typed";
    const std::uint64_t before = Paint::shapedBytesForTest();
    Paint::layoutOf(waiting);
    EXPECT_EQ(before, Paint::shapedBytesForTest()) << "its layout was kept";
    Paint::layoutOf(typed);
    EXPECT_EQ(typed.paragraphs[7].size(), Paint::shapedBytesForTest() - before)
        << "the edit reuses its own layout, not the busy document's";
    Paint::dropKeptLayouts();
}

// A text longer than the glyphs kept for painting: its tiles painted from the layout made from
// the one before an edit (its unchanged pieces taken over with their glyphs), and painted again
// once the whole text was (those glyphs let go and shaped again when drawn), are the pixels of
// the edited text laid out and painted fresh.
TEST(Paint, TilesOfTakenOverAndShapedAgainPiecesArePaintedAsFresh)
{
    Texts original = pagesOfText();
    const Texts more = pagesOfText();
    original.insert(original.end(), more.begin(), more.end());
    Texts typed = original;
    typed[20].insert(5, "x");
    typed[LongAt].insert(LongBytes / 2, "x");
    Content before;
    before.type = DocumentType::Text;
    before.parts = {partOf(original)};
    Content after = before;
    after.parts[0] = editedFrom(before.parts[0], typed);
    Content fresh = before;
    fresh.parts[0] = partOf(typed);

    // The first page, the page typed on, the long paragraph's pages, the last page.
    const Paint::TextLayout layout(fresh.parts[0]);
    std::vector<std::pair<int, int>> tiles;
    for (const std::size_t p : {std::size_t(0), std::size_t(20), LongAt, typed.size() - 1})
    {
        const Paint::TwipRect box = layout.paragraphRect(p);
        tiles.emplace_back(0, int(box.y));
        tiles.emplace_back(Twips, int(box.bottom()) - Twips);
    }
    const auto paintTiles = [&](const Content& content)
    {
        std::vector<std::vector<unsigned char>> painted;
        for (const auto& [x, y] : tiles)
            painted.push_back(paint(content, 0, x, y, 1, 1));
        return painted;
    };

    Paint::dropKeptLayouts();
    const std::vector<std::vector<unsigned char>> expected = paintTiles(fresh);
    Paint::dropKeptLayouts();
    paintTiles(before);
    EXPECT_TRUE(paintTiles(after) == expected) << "from the layout before the edit";
    const Paint::TwipRect all = layout.bounds();
    std::vector<unsigned char> canvas(64 * 4096 * 4);
    ASSERT_TRUE(Paint::paintArea(after, 0, {}, canvas.data(), canvas.size(), 64, 4096, 0, 0,
                                 int(all.width), int(all.height), TVKIT_TILEMODE_BGRA));
    EXPECT_TRUE(paintTiles(after) == expected) << "shaped again";
    Paint::dropKeptLayouts();
}

// What the two layouts kept of a long text hold while it is typed into and painted: the places
// of its lines, a few bytes a character, and the glyphs of the pieces drawn or asked about last,
// bounded whatever the text's length (the glyphs of every piece took about 50 bytes a character).
TEST(Paint, TheLayoutsKeptOfALongEditedTextHoldAFewBytesACharacter)
{
    const Paint::KeptLayoutsShare share;
    Paint::dropKeptLayouts();
    Content content = textDocument(2400);
    tvengine::Part& part = content.parts[0];
    const std::size_t count = part.paragraphs.size();
    for (std::size_t key = 0; key < 200; ++key)
    {
        const std::size_t p = key * 37 % count;
        part.paragraphs.edit(p).insert(key % 40, "k");
        const std::shared_ptr<const Paint::TextLayout> layout = Paint::layoutOf(part);
        layout->caretRect({int(p), int(key % 40) + 1});
        paint(content, 0, 0, int(layout->paragraphRect(p).y), 3, 1);
    }
    std::size_t characters = 0;
    for (const std::string& text : part.paragraphs)
        characters += text.size();
    ASSERT_GT(characters, 200'000u);
    const Paint::LayoutMemory memory = Paint::layoutMemoryForTest();
    EXPECT_GT(memory.places, characters / 2) << "it counts them";
    EXPECT_LE(memory.places, 6 * characters);
    EXPECT_GT(memory.glyphs, 0u);
    EXPECT_LE(memory.glyphs, 2u << 20);
    Paint::dropKeptLayouts();
    EXPECT_EQ(0u, Paint::layoutMemoryForTest().places + Paint::layoutMemoryForTest().glyphs)
        << "nothing kept once the layouts are gone";
}

} // namespace
