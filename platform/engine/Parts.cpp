// The stand-in engine's parts as the kit sees them: how they are named and selected, what each
// one is and the geometry the painter gives them (Paint.hpp).
//
// The geometry is the painter's: a text document's pages are laid out exactly as `paintArea`
// lays them out, so the page rectangles and sizes reported here are where painted tiles show
// the pages.

#include "platform/engine/Document.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace tvengine
{

// The text is 38 characters and its terminator, which fits the buffer: an unsigned of 32 bits
// needs at most 8 of the 12 padded hex digits. Id 26 ends in 00000000001A.
std::string EngineDocument::slideIdentifier(int id)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{5D1DE000-7E57-4000-8000-%012X}", static_cast<unsigned>(id));
    return text;
}

// Reads the parts without locking, so the caller must hold `_mutex`, as `setPartByText` does.
// Takes a slide identifier in braces or a decimal index, and gives -1 for null, empty, malformed
// or out of range text.
int EngineDocument::partIndexOf(const char* part) const
{
    if (part == nullptr || *part == '\0')
        return -1;
    const int count = static_cast<int>(_content.parts.size());
    if (*part == '{')
    {
        if (static_cast<DocumentType>(_type) != DocumentType::Presentation)
            return -1;
        // `_partIds` runs parallel to the parts, entry i belonging to part i. The comparison is
        // exact, so hex digits in lower case do not match.
        for (int i = 0; i < count; ++i)
            if (slideIdentifier(_partIds[static_cast<std::size_t>(i)]) == part)
                return i;
        return -1;
    }
    int index = 0;
    for (const char* p = part; *p != '\0'; ++p)
    {
        // The bound is checked before the next digit is added, so `index` never exceeds 1000009
        // and cannot overflow. Signs and spaces are refused, leading zeros accepted: "007" is 7.
        // The cast is needed because `isdigit` is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(*p)) || index > 100000)
            return -1;
        index = index * 10 + (*p - '0');
    }
    return index < count ? index : -1;
}

int EngineDocument::getParts() const
{
    MutexLock lock(_mutex);
    return static_cast<int>(_content.parts.size());
}

// Gives text that `partIndexOf` turns back into the same index, or an empty string when there is
// no such part. A slide is identified by its entry in `_partIds`, not by its position.
std::string EngineDocument::getPartIdentifier(int part) const
{
    MutexLock lock(_mutex);
    if (part < 0 || part >= static_cast<int>(_content.parts.size()))
        return {};
    if (static_cast<DocumentType>(_type) == DocumentType::Presentation)
        return slideIdentifier(_partIds[static_cast<std::size_t>(part)]);
    return std::to_string(part);
}

// Moves only the current view. An unknown part, a missing view or the part already shown changes
// nothing and sends no event.
void EngineDocument::setPartByText(const char* part)
{
    int viewId = -1;
    int index = -1;
    {
        MutexLock lock(_mutex);
        index = partIndexOf(part);
        const auto view = _views.find(_currentView);
        if (index < 0 || view == _views.end() || view->second.part == index)
            return;
        view->second.part = index;
        // The old position belonged to the part just left, so the cursor is set anew along with
        // the part.
        view->second.cursor = cursorAtEnd(index);
        viewId = view->first;
    }
    // Sent after the lock is released, so whatever the event sets off does not run under it; the
    // view's id was copied out because `view` may not be used by then.
    emit({viewId}, TVKIT_CALLBACK_SET_PART, std::to_string(index));
}

std::string EngineDocument::getPartInfo(int part) const
{
    // Keeps the members in the order they are set below; a plain Poco object would sort them by
    // name.
    Poco::JSON::Object::Ptr info = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    {
        MutexLock lock(_mutex);
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return "{}";
        const auto view = _views.find(_currentView);
        // Selection is that of the current view, so the same part can be reported differently once
        // another view is current.
        const bool selected = view != _views.end() && view->second.part == part;
        switch (static_cast<DocumentType>(_type))
        {
        case DocumentType::Text:
            info->set("mode", 0);
            info->set("partHasComments", false);
            break;
        case DocumentType::Spreadsheet:
            info->set("index", part);
            info->set("name", _content.parts[static_cast<std::size_t>(part)].name);
            info->set("hidden", false);
            info->set("selected", selected);
            break;
        case DocumentType::Presentation:
        case DocumentType::Drawing:
            info->set("index", part);
            info->set("name", _content.parts[static_cast<std::size_t>(part)].name);
            if (static_cast<DocumentType>(_type) == DocumentType::Presentation)
                info->set("id", slideIdentifier(_partIds[static_cast<std::size_t>(part)]));
            info->set("visible", true);
            info->set("selected", selected);
            // What the current view edits: its slides or their notes pages.
            info->set("mode", view != _views.end() ? view->second.editMode : 0);
            break;
        }
    }
    // Needs no lock, as `info` holds its own copies of the values. Indent 0 writes it without line
    // breaks.
    std::ostringstream os;
    info->stringify(os, 0);
    return os.str();
}

std::string EngineDocument::getPartRectangles() const
{
    Part body;
    {
        MutexLock lock(_mutex);
        // Only text documents have page rectangles; the others get an empty string. The pages are
        // those of the first part.
        if (static_cast<DocumentType>(_type) != DocumentType::Text || _content.parts.empty())
            return {};
        body = _content.parts.front();
    }
    // Laid out outside the lock: edits from other threads wait only for the copy.
    const int pages = Paint::textPageCount(body);
    std::string rectangles;
    for (int page = 0; page < pages; ++page)
    {
        // The separator goes before each page but the first, so the list does not end in one: "0,
        // top, width, height;0, top, width, height".
        if (page > 0)
            rectangles += ';';
        rectangles += "0, " + std::to_string(Paint::textPageTop(page)) + ", " +
                      std::to_string(Paint::TextPageWidth) + ", " +
                      std::to_string(Paint::TextPageHeight);
    }
    return rectangles;
}

// Measures the part the current view shows, or part 0 without a view. If that part does not exist,
// `shown` stays an empty part and is measured as such.
void EngineDocument::getDocumentSize(std::int64_t& width, std::int64_t& height) const
{
    Part shown;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        const int part = view != _views.end() ? view->second.part : 0;
        if (part >= 0 && part < static_cast<int>(_content.parts.size()))
            shown = _content.parts[static_cast<std::size_t>(part)];
    }
    switch (static_cast<DocumentType>(_type))
    {
    case DocumentType::Text:
    {
        const int pages = Paint::textPageCount(shown);
        width = Paint::TextPageWidth;
        // The last page's top plus one page, which takes in any space `textPageTop` leaves between
        // pages.
        height = Paint::textPageTop(pages - 1) + Paint::TextPageHeight;
        return;
    }
    case DocumentType::Spreadsheet:
    {
        // Starting at one column, and at least one row below, gives an empty sheet the size of one
        // cell. Rows of 2, 5 and 3 cells make 5 columns by 3 rows.
        std::size_t columns = 1;
        for (const std::vector<std::string>& row : shown.rows)
            columns = std::max(columns, row.size());
        width = static_cast<std::int64_t>(columns) * Paint::CellWidth;
        height = static_cast<std::int64_t>(std::max<std::size_t>(shown.rows.size(), 1)) *
                 Paint::CellHeight;
        return;
    }
    case DocumentType::Presentation:
        width = Paint::SlideWidth;
        height = Paint::SlideHeight;
        return;
    case DocumentType::Drawing:
        width = Paint::DrawingPageWidth;
        height = Paint::DrawingPageHeight;
        return;
    }
}

// Gives the last used column and row, counted from 0: rows of 2, 5 and 3 cells give column 4 and
// row 2. An empty sheet and a single cell both give 0 and 0.
void EngineDocument::getDataArea(int part, std::int64_t& column, std::int64_t& row) const
{
    // Set before the checks, so that each early return leaves both results defined.
    column = 0;
    row = 0;
    MutexLock lock(_mutex);
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet || part < 0 ||
        part >= static_cast<int>(_content.parts.size()))
        return;
    // A reference, not a copy, so the lock must be held until the sizes are read.
    const Part& sheet = _content.parts[static_cast<std::size_t>(part)];
    std::size_t columns = 0;
    for (const std::vector<std::string>& cells : sheet.rows)
        columns = std::max(columns, cells.size());
    column = columns > 0 ? static_cast<std::int64_t>(columns) - 1 : 0;
    row = sheet.rows.empty() ? 0 : static_cast<std::int64_t>(sheet.rows.size()) - 1;
}

} // namespace tvengine
