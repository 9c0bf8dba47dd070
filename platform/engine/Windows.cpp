// The stand-in engine's windows, rendered selections, slide rendering and vector primitives
// (see Document.hpp): dialogs painted and resized, closed or pasted into; the selected object
// as an SVG image; a search result painted; a slide rendered layer by layer; and what an edit
// changed of a part told to the views that draw it from vector primitives.
//
// Everything is painted by the painter (Paint.hpp) from copies taken under the mutex, as tiles
// are painted, so that no lock is held while painting.

#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Guarded.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tvengine
{

namespace
{

/// Pixels an inch of a rendered search result, against 1440 twips an inch.
constexpr int TwipsPerPixel = 15;

/// The largest side of a window the engine paints or resizes to.
constexpr int MaxWindowSide = 4096;

// With an indent of 0 Poco writes the object on one line, and line feeds inside its strings are
// escaped. In the vector delta the raw line feed after the part number is therefore the only one.
std::string compact(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

/// Whole pixels that cover `twips`, 1 at least.
int pixelsOf(std::int64_t twips)
{
    // Adding 14 before the division rounds up: 15 twips give 1 pixel, 16 give (16 + 14) / 15 = 2.
    // An extent of 0 would give 0 and is raised to 1, so a buffer sized from the result is never
    // empty.
    return static_cast<int>(std::max<std::int64_t>(1, (twips + TwipsPerPixel - 1) / TwipsPerPixel));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Windows

void EngineDocument::paintWindow(std::uint64_t windowId, unsigned char* buffer, int x, int y,
                                 int width, int height, double scale) const
{
    Paint::Panel panel;
    int tileMode = TVKIT_TILEMODE_BGRA;
    {
        MutexLock lock(_mutex);
        // The caller names no view, so the views are searched in turn and the first one that holds
        // the dialog supplies its title, size and typed text. Everything needed is copied here,
        // because the painter runs after the lock is gone.
        for (const auto& view : _views)
        {
            const auto dialog = view.second.dialogs.find(windowId);
            if (dialog == view.second.dialogs.end())
                continue;
            panel.title = dialog->second.title;
            panel.width = dialog->second.width;
            panel.height = dialog->second.height;
            // Typed text is kept apart from the dialog, under the same window id. A dialog nobody
            // has typed into has no entry here and is painted without it.
            const auto typed = view.second.dialogTexts.find(windowId);
            if (typed != view.second.dialogTexts.end())
                panel.text = typed->second;
            break;
        }
        tileMode = _tileMode;
    }
    // Returning here leaves the buffer untouched. The test must come before the size is worked
    // out: a negative side converted to std::size_t would become a huge byte count.
    if (panel.width <= 0 || width <= 0 || height <= 0)
        return;
    // Four bytes a pixel, widened before multiplying so that the product is not computed in int. A
    // 256 by 256 area gives 262144 bytes.
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    Paint::paintPanel(panel, scale, x, y, buffer, size, width, height,
                      static_cast<TVKitTileMode>(tileMode));
}

// Stores the new size under the lock, then tells the view that owns the dialog to repaint it. A
// side outside 1 to MaxWindowSide is ignored: the dialog keeps its size and no message goes out.
void EngineDocument::resizeWindow(std::uint64_t windowId, int width, int height)
{
    if (width < 1 || height < 1 || width > MaxWindowSide || height > MaxWindowSide)
        return;
    // The id of the owning view, carried out of the locked block so that the message is emitted
    // once the mutex is released. It stays -1 when no view has the dialog, and then nothing is
    // sent.
    int viewId = -1;
    {
        MutexLock lock(_mutex);
        for (auto& view : _views)
        {
            const auto dialog = view.second.dialogs.find(windowId);
            if (dialog == view.second.dialogs.end())
                continue;
            dialog->second.width = width;
            dialog->second.height = height;
            viewId = view.first;
            break;
        }
    }
    if (viewId < 0)
        return;
    // The rectangle is in the window's own coordinates and covers all of it: a resize to 300 by
    // 200 sends "0, 0, 300, 200". Preserving the key order keeps the members as they are set here;
    // Poco would otherwise write them sorted by name.
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    message->set("id", windowId);
    message->set("action", "invalidate");
    message->set("rectangle", "0, 0, " + std::to_string(width) + ", " + std::to_string(height));
    emit({viewId}, TVKIT_CALLBACK_WINDOW, compact(message));
}

// Action 0 closes the dialog and action 1 enters `data` as typed text, provided there is text and
// the dialog exists. Other actions do nothing.
void EngineDocument::postWindow(std::uint64_t windowId, int action, const char* data)
{
    if (action == 0)
        closeDialog(windowId);
    else if (action == 1 && data != nullptr && hasDialog(windowId))
        textInputEvent(windowId, 2, data);
}

// ---------------------------------------------------------------------------------------------
// Rendered selections

std::string EngineDocument::renderShapeSelection() const
{
    // An empty result means there is nothing to draw: another document type, no current view, a
    // part index out of range, or a selected object that matches no line of the page.
    const auto type = static_cast<DocumentType>(_type);
    if (type != DocumentType::Presentation && type != DocumentType::Drawing)
        return {};
    // The part is copied whole along with the selected object's id, so the layout and the markup
    // below work on one consistent state even if an edit follows at once.
    Part shown;
    std::uint64_t object = 0;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end())
            return {};
        const int part = view->second.part;
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return {};
        shown = _content.parts[static_cast<std::size_t>(part)];
        object = view->second.cursor.object;
    }
    const std::uint64_t line = object & 0xFFFFFFFFu;
    const std::vector<Paint::TwipRect> lines = Paint::pageLineRects(type, shown);
    if (object == 0 || line < 1 || line > lines.size() || line > shown.paragraphs.size())
        return {};

    const Paint::TwipRect& box = lines[line - 1];
    std::ostringstream svg;
    // The size is in pixels but the viewBox is in twips, so the shapes can use document
    // coordinates unconverted: a box 1500 twips wide is shown 100 pixels wide. The paragraph is
    // escaped because a "<" or "&" in it would break the XML.
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << pixelsOf(box.width)
        << "px\" height=\"" << pixelsOf(box.height) << "px\" viewBox=\"" << box.x << ' ' << box.y
        << ' ' << box.width << ' ' << box.height << "\">"
        << "<rect x=\"" << box.x << "\" y=\"" << box.y << "\" width=\"" << box.width
        << "\" height=\"" << box.height << "\" fill=\"none\" stroke=\"#1c5aa0\"/>"
        << "<text x=\"" << box.x << "\" y=\"" << box.bottom() << "\">"
        << markupEscaped(shown.paragraphs[line - 1]) << "</text></svg>\n";
    return svg.str();
}

// Finds the first place that contains `text` and paints just that paragraph or cell. Parts are
// searched in order, and within a part the paragraphs come before the cells. The result holds 4
// bytes a pixel; it is empty, with both sizes 0, when nothing matches or the painting fails.
std::vector<unsigned char> EngineDocument::renderSearchResult(const std::string& text, int& width,
                                                              int& height) const
{
    // Cleared first so that each early return below reports a size of 0 along with its empty
    // result.
    width = height = 0;
    if (text.empty())
        return {};
    // Laid out from a copy, as painting is: no lock is held while the painter works.
    Content content;
    std::map<int, std::vector<PaintMark>> allMarks;
    int tileMode = TVKIT_TILEMODE_BGRA;
    {
        MutexLock lock(_mutex);
        content = _content;
        allMarks = _marks;
        tileMode = _tileMode;
    }

    // Holds nothing but the part with the match, so that part is number 0 for the painter whatever
    // its index in the document. Its marks must still be looked up by the original index: a match
    // in part 3 is painted as part 0 with the marks of part 3.
    Content found;
    found.type = content.type;
    std::vector<PaintMark> marks;
    Paint::TwipRect box;
    // A box that is no longer empty is the sign that a match was found; it ends this loop and the
    // loop over the rows.
    for (std::size_t index = 0; index < content.parts.size() && box.empty(); ++index)
    {
        const Part& part = content.parts[index];
        // One rectangle for each laid out paragraph, by the same index. The loop below is bounded
        // by both lists, so a paragraph without a rectangle is not looked at.
        const std::vector<Paint::TwipRect> boxes = Paint::paragraphRects(content.type, part);
        for (std::size_t p = 0; p < part.paragraphs.size() && p < boxes.size(); ++p)
            if (part.paragraphs[p].find(text) != std::string::npos)
            {
                box = boxes[p];
                break;
            }
        // Cells are searched when no paragraph gave a box. The inner break leaves just the current
        // row; the test of the box in this loop's condition is what stops the remaining rows.
        for (std::size_t row = 0; row < part.rows.size() && box.empty(); ++row)
            for (std::size_t column = 0; column < part.rows[row].size(); ++column)
                if (part.rows[row][column].find(text) != std::string::npos)
                {
                    box = Paint::cellRect(std::int64_t(row), std::int64_t(column));
                    break;
                }
        if (!box.empty())
        {
            found.parts.push_back(part);
            const auto it = allMarks.find(static_cast<int>(index));
            if (it != allMarks.end())
                marks = it->second;
        }
    }
    // The limit is compared in twips and in 64 bits, before anything is narrowed to int. A box
    // exactly at the limit still comes to MaxCanvasSide pixels, since pixelsOf adds less than one
    // pixel.
    if (box.empty() || box.width > Paint::MaxCanvasSide * std::int64_t(TwipsPerPixel) ||
        box.height > Paint::MaxCanvasSide * std::int64_t(TwipsPerPixel))
        return {};

    const int w = pixelsOf(box.width);
    const int h = pixelsOf(box.height);
    std::vector<unsigned char> pixels(std::size_t(w) * std::size_t(h) * 4);
    // The painted area is the pixel size times 15, not the box itself, which keeps the scale at
    // exactly 15 twips a pixel. A box 100 twips wide becomes 7 pixels covering 105 twips; passing
    // 100 would stretch the text slightly.
    if (!Paint::paintArea(found, 0, marks, pixels.data(), pixels.size(), w, h,
                          static_cast<int>(box.x), static_cast<int>(box.y), w * TwipsPerPixel,
                          h * TwipsPerPixel, static_cast<TVKitTileMode>(tileMode)))
        return {};
    // The caller's sizes are set after painting has succeeded, so they always belong to the pixels
    // returned.
    width = w;
    height = h;
    return pixels;
}

// ---------------------------------------------------------------------------------------------
// Slide rendering

bool EngineDocument::beginSlideRendering(const std::string& hash, int part, int& width, int& height,
                                         bool renderBackground, bool renderMasterPage)
{
    // Prepares the layers that renderSlideLayer then hands out one by one until endSlideRendering.
    // `width` and `height` are the size asked for on entry and the fitted size on success; when
    // false is returned they are unchanged.
    const auto type = static_cast<DocumentType>(_type);
    if ((type != DocumentType::Presentation && type != DocumentType::Drawing) || width < 1 ||
        height < 1)
        return false;

    // The page keeps its shape: the largest size of its aspect that fits the one asked for.
    const double pageWidth =
        type == DocumentType::Drawing ? Paint::DrawingPageWidth : Paint::SlideWidth;
    const double pageHeight =
        type == DocumentType::Drawing ? Paint::DrawingPageHeight : Paint::SlideHeight;
    // The smaller ratio decides, so neither side exceeds the request. A page twice as wide as it
    // is high, asked for at 400 by 300, is limited by its width and becomes 400 by 200.
    const double scale = std::min(width / pageWidth, height / pageHeight);
    // A very flat or narrow request can round a side down to 0, which the clamp raises to 1. The
    // upper bound keeps the canvas within what the painter is given elsewhere.
    const int fitWidth =
        std::clamp(static_cast<int>(std::lround(pageWidth * scale)), 1, Paint::MaxCanvasSide);
    const int fitHeight =
        std::clamp(static_cast<int>(std::lround(pageHeight * scale)), 1, Paint::MaxCanvasSide);

    MutexLock lock(_mutex);
    if (part < 0 || part >= static_cast<int>(_content.parts.size()))
        return false;
    // Filled in as a local and moved into place at the end. A refused call has returned by now and
    // leaves an earlier rendering as it was; an accepted one replaces it.
    SlideRendering rendering;
    rendering.part = part;
    rendering.width = fitWidth;
    rendering.height = fitHeight;
    rendering.hash = hash;
    // The order of these pushes is the order in which the layers are handed out. Text and marks
    // are always included, so a rendering has between 2 layers (both flags false) and 4 (both
    // true).
    if (renderBackground)
        rendering.layers.push_back(SlideLayer::Background);
    if (renderMasterPage)
        rendering.layers.push_back(SlideLayer::SlideNumber);
    rendering.layers.push_back(SlideLayer::Text);
    rendering.layers.push_back(SlideLayer::Marks);
    // Swapping takes the prepared descriptions and leaves an empty set behind, so they serve this
    // rendering and not the next. A refused call does not get here and so does not use them up.
    rendering.descriptions.swap(_nextSlideLayerDescriptions);
    _slideRendering = std::move(rendering);
    // The buffer passed to renderSlideLayer must be made for this fitted size, at 4 bytes a pixel,
    // not for the size first asked for.
    width = fitWidth;
    height = fitHeight;
    return true;
}

// Hands out the next layer of the current rendering: takes its step and copies the content under
// the lock, then paints and describes it without the lock. Each call moves on by one layer, even
// if painting it fails.
void EngineDocument::renderSlideLayer(unsigned char* buffer, TVKitSlideLayer& layer)
{
    // The answer when there is no rendering or its layers are used up: done, no bitmap, no
    // description. A caller looping until `done` therefore stops.
    layer.done = true;
    layer.isBitmap = false;
    layer.description = nullptr;

    Content shown;
    std::vector<PaintMark> marks;
    int tileMode = TVKIT_TILEMODE_BGRA;
    SlideLayer kind = SlideLayer::Text;
    int index = 0;
    int part = 0;
    int width = 0;
    int height = 0;
    std::string hash;
    std::string description;
    {
        MutexLock lock(_mutex);
        if (!_slideRendering || _slideRendering->next >= _slideRendering->layers.size())
            return;
        SlideRendering& rendering = *_slideRendering;
        // The index is read before `next` moves on. `done` is already true with the last layer
        // itself: of 4 layers, the call that returns index 3 sets it, and no extra call is needed.
        index = static_cast<int>(rendering.next);
        kind = rendering.layers[rendering.next++];
        layer.done = rendering.next == rendering.layers.size();
        part = rendering.part;
        width = rendering.width;
        height = rendering.height;
        hash = rendering.hash;
        // Replacements go by the layer's position in this rendering, not by its kind. Without a
        // background, for example, index 0 is the slide number.
        const auto replaced = rendering.descriptions.find(index);
        if (replaced != rendering.descriptions.end())
            description = replaced->second;
        // The part was checked when the rendering began, but an edit may have shortened the
        // document since. The copy then stays without parts instead of reading past the end.
        if (rendering.part < static_cast<int>(_content.parts.size()))
        {
            shown.type = _content.type;
            shown.parts.push_back(_content.parts[static_cast<std::size_t>(rendering.part)]);
            const auto it = _marks.find(rendering.part);
            if (it != _marks.end())
                marks = it->second;
        }
        tileMode = _tileMode;
    }

    // Indexed by the value of SlideLayer, as `Painted` is below; a change to the order of that
    // enumeration must be made in both tables.
    static constexpr const char* Groups[] = {"Background", "MasterPage", "DrawPage", "Marks"};
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    json->set("group", Groups[static_cast<int>(kind)]);
    json->set("index", index);
    json->set("slideHash", hash);
    Poco::JSON::Object::Ptr content = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    // The slide number is not painted: it is described as a placeholder with its text, counted
    // from 1, so part 0 gives "1". The buffer is left alone and `isBitmap` stays false.
    if (kind == SlideLayer::SlideNumber)
    {
        json->set("type", "placeholder");
        content->set("type", "SlideNumber");
        content->set("text", std::to_string(part + 1));
    }
    else
    {
        // The 0 stands in the slide number's place to keep the others aligned; it is never used,
        // because that kind takes the branch above.
        static constexpr unsigned Painted[] = {Paint::BackgroundLayer, 0, Paint::TextLayer,
                                               Paint::MarksLayer};
        // True when there was a buffer and the painter filled it. The area runs from 0, 0 over the
        // whole page, so the page is scaled to the fitted size.
        layer.isBitmap =
            buffer != nullptr &&
            Paint::paintAreaLayers(
                shown, 0, marks, Painted[static_cast<int>(kind)], buffer,
                std::size_t(width) * std::size_t(height) * 4, width, height, 0, 0,
                shown.type == DocumentType::Drawing ? Paint::DrawingPageWidth : Paint::SlideWidth,
                shown.type == DocumentType::Drawing ? Paint::DrawingPageHeight : Paint::SlideHeight,
                static_cast<TVKitTileMode>(tileMode));
        json->set("type", "bitmap");
        // Both markers go out literally in the description; nothing in this function fills them
        // in.
        content->set("type", "%IMAGETYPE%");
        content->set("checksum", "%IMAGECHECKSUM%");
    }
    json->set("content", content);
    // An empty replacement counts as none, and the description built above is used.
    if (description.empty())
        description = compact(json);
    layer.description = mallocCopy(description);
}

// Drops whatever layers are left. A later renderSlideLayer reports `done` at once, and calling
// this with no rendering under way does nothing.
void EngineDocument::endSlideRendering()
{
    MutexLock lock(_mutex);
    _slideRendering.reset();
}

// Kept until a beginSlideRendering succeeds and takes it. Setting the same index again before that
// replaces the earlier text.
void EngineDocument::setNextSlideLayerDescriptionForTest(int index, std::string description)
{
    MutexLock lock(_mutex);
    _nextSlideLayerDescriptions[index] = std::move(description);
}

// ---------------------------------------------------------------------------------------------
// Vector primitives

std::vector<std::string> EngineDocument::primitiveTexts(const Part& part)
{
    // A text's position in this list is its index in the delta, so the order is fixed: paragraphs,
    // then the texts of the objects, then the cells row by row. With 2 paragraphs, 1 object text
    // and a row of 3 cells, the cells are 3 to 5.
    std::vector<std::string> texts = part.paragraphs.texts();
    for (const auto& object : part.objects)
        texts.insert(texts.end(), object.second.begin(), object.second.end());
    for (const std::vector<std::string>& row : part.rows)
        texts.insert(texts.end(), row.begin(), row.end());
    return texts;
}

// Compares the texts of a part before and after an edit and sends the differences to one view that
// renders it. With no such view it returns before any texts are gathered.
void EngineDocument::reportVectorDelta(int part, const Part& before, const Part& after)
{
    int viewId = -1;
    {
        MutexLock lock(_mutex);
        const auto views = _vectorViews.find(part);
        if (views == _vectorViews.end())
            return;
        // An id listed for the part may belong to a view that is gone or has no callback; it is
        // passed over so that the message reaches a view that can receive it.
        for (const int id : views->second)
        {
            const auto view = _views.find(id);
            if (view != _views.end() && view->second.callback != nullptr)
            {
                viewId = id;
                break;
            }
        }
    }
    if (viewId < 0)
        return;

    const std::vector<std::string> was = primitiveTexts(before);
    const std::vector<std::string> is = primitiveTexts(after);
    Poco::JSON::Array::Ptr changed = new Poco::JSON::Array();
    // Compared by position, not by content: from {a, b, c} to {a, c} the delta holds index 1 with
    // "c" and a count of 2. Removed texts show in the count alone, and a text inserted at the
    // front makes those after it count as changed wherever neighbours differ.
    for (std::size_t i = 0; i < is.size(); ++i)
    {
        if (i < was.size() && was[i] == is[i])
            continue;
        Poco::JSON::Object::Ptr primitive = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        primitive->set("index", static_cast<int>(i));
        primitive->set("type", "text");
        primitive->set("text", is[i]);
        changed->add(primitive);
    }
    // Sent even when `changed` is empty. The part number goes both in the object and on a line of
    // its own before it, so a receiver can read it without parsing the JSON.
    Poco::JSON::Object::Ptr delta = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    delta->set("partid", part);
    delta->set("count", static_cast<int>(is.size()));
    delta->set("changed", changed);
    // One view is told; the kit hands the delta to every view that renders the part.
    emit({viewId}, TVKIT_CALLBACK_VECTOR_PRIMITIVES_DELTA,
         std::to_string(part) + '\n' + compact(delta));
}

// ---------------------------------------------------------------------------------------------
// The operation table

namespace
{

/// Logs the operation with its argument text, then runs `body` on the document; nothing leaves
/// it, and what it gives back is `fallback` when it throws.
template <typename Result, typename Body>
Result operation(TVKitDocument* doc, const std::string& call, Result fallback, Body body)
{
    return guarded<Result>(fallback,
                           [&]
                           {
                               // The handle is resolved inside the guard, so an exception from
                               // that step ends in the fallback too. Logging comes before the
                               // body, which leaves a call in the log even if it then fails.
                               EngineDocument* d = EngineDocument::fromHandle(doc);
                               d->log("document." + call);
                               return body(*d);
                           });
}

// A stream writes the short form, "1.5" or "2", where std::to_string would give "1.500000".
std::string scaleText(double value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

size_t docRenderShapeSelection(TVKitDocument* doc, char** image)
{
    // Cleared before the guarded call, so the caller finds null there if the operation throws or
    // has nothing to draw.
    if (image != nullptr)
        *image = nullptr;
    return operation<size_t>(doc, "renderShapeSelection()", 0,
                             [&](EngineDocument& d) -> size_t
                             {
                                 const std::string svg = d.renderShapeSelection();
                                 if (svg.empty() || image == nullptr)
                                     return 0;
                                 *image = mallocCopy(svg);
                                 // The length does not count a terminator. If the copy could not
                                 // be made, the size is 0 to match the null pointer.
                                 return *image != nullptr ? svg.size() : 0;
                             });
}

unsigned char* docRenderSearchResult(TVKitDocument* doc, const char* searchResult, int* width,
                                     int* height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    // The text may hold line feeds, which the call log's lines cannot: its length only.
    const std::string text = searchResult != nullptr ? searchResult : "";
    return operation<unsigned char*>(
        doc, "renderSearchResult(" + std::to_string(text.size()) + " bytes)", nullptr,
        [&](EngineDocument& d) -> unsigned char*
        {
            int w = 0;
            int h = 0;
            const std::vector<unsigned char> pixels = d.renderSearchResult(text, w, h);
            // Without both sizes the caller could not interpret the pixels, so none are handed
            // out.
            if (pixels.empty() || width == nullptr || height == nullptr)
                return nullptr;
            // The vector's memory ends with this function, so the pixels go into a malloc block
            // that passes to the caller, who releases it with free. The sizes are written after
            // the copy exists; until then they stay 0.
            auto* copy = static_cast<unsigned char*>(std::malloc(pixels.size()));
            if (copy == nullptr)
                return nullptr;
            std::memcpy(copy, pixels.data(), pixels.size());
            *width = w;
            *height = h;
            return copy;
        });
}

void docPaintWindow(TVKitDocument* doc, std::uint64_t windowId, unsigned char* buffer, int x, int y,
                    int width, int height, double dpiScale, int viewId)
{
    // The result is a bool merely because the template needs a value to fall back on; it is
    // dropped here and in the other void operations. `viewId` is logged but not used to find the
    // window.
    operation<bool>(doc,
                    "paintWindow(" + std::to_string(windowId) + ", " + std::to_string(x) + ", " +
                        std::to_string(y) + ", " + std::to_string(width) + ", " +
                        std::to_string(height) + ", " + scaleText(dpiScale) + ", " +
                        std::to_string(viewId) + ")",
                    false,
                    [&](EngineDocument& d)
                    {
                        d.paintWindow(windowId, buffer, x, y, width, height, dpiScale);
                        return true;
                    });
}

void docPostWindow(TVKitDocument* doc, std::uint64_t windowId, int action, const char* data)
{
    operation<bool>(doc,
                    "postWindow(" + std::to_string(windowId) + ", " + std::to_string(action) +
                        ", " + logText(data) + ")",
                    false,
                    [&](EngineDocument& d)
                    {
                        d.postWindow(windowId, action, data);
                        return true;
                    });
}

void docResizeWindow(TVKitDocument* doc, std::uint64_t windowId, int width, int height)
{
    operation<bool>(doc,
                    "resizeWindow(" + std::to_string(windowId) + ", " + std::to_string(width) +
                        ", " + std::to_string(height) + ")",
                    false,
                    [&](EngineDocument& d)
                    {
                        d.resizeWindow(windowId, width, height);
                        return true;
                    });
}

bool docBeginSlideRendering(TVKitDocument* doc, const char* slideHash, int part, int* width,
                            int* height, bool renderBackground, bool renderMasterPage)
{
    // The log line is built first and so shows the size asked for, not the fitted one written back
    // through the pointers.
    return operation<bool>(
        doc,
        "beginSlideRendering(" + logText(slideHash) + ", " + std::to_string(part) + ", " +
            (width != nullptr ? std::to_string(*width) : "null") + ", " +
            (height != nullptr ? std::to_string(*height) : "null") + ", " +
            logBool(renderBackground) + ", " + logBool(renderMasterPage) + ")",
        false,
        [&](EngineDocument& d)
        {
            if (width == nullptr || height == nullptr)
                return false;
            // A null hash becomes an empty string, because a std::string must not be built from a
            // null pointer.
            return d.beginSlideRendering(slideHash != nullptr ? slideHash : "", part, *width,
                                         *height, renderBackground, renderMasterPage);
        });
}

void docRenderSlideLayer(TVKitDocument* doc, unsigned char* buffer, double devicePixelRatio,
                         TVKitSlideLayer* layer)
{
    if (layer == nullptr)
        return;
    *layer = TVKitSlideLayer{true, false, nullptr};
    // The layer was preset to done with no bitmap, so a caller's loop also ends if the operation
    // throws. The pixel ratio is logged and has no effect on the rendering.
    operation<bool>(doc, "renderSlideLayer(" + scaleText(devicePixelRatio) + ")", false,
                    [&](EngineDocument& d)
                    {
                        d.renderSlideLayer(buffer, *layer);
                        return true;
                    });
}

void docEndSlideRendering(TVKitDocument* doc)
{
    operation<bool>(doc, "endSlideRendering()", false,
                    [](EngineDocument& d)
                    {
                        d.endSlideRendering();
                        return true;
                    });
}

} // namespace

// Sets just the entries listed here and leaves the rest of the table as it is. The functions are
// local to this source, so the table is how callers elsewhere reach them.
void EngineDocument::addWindowOperations(TVKitDocumentClass& table)
{
    table.renderShapeSelection = docRenderShapeSelection;
    table.renderSearchResult = docRenderSearchResult;
    table.paintWindow = docPaintWindow;
    table.postWindow = docPostWindow;
    table.resizeWindow = docResizeWindow;
    table.beginSlideRendering = docBeginSlideRendering;
    table.renderSlideLayer = docRenderSlideLayer;
    table.endSlideRendering = docEndSlideRendering;
}

} // namespace tvengine
