// The stand-in engine's selection as data, the views' clipboards with the shell's clipboard
// behind them, pasting, inserting readable files and pictures, the file-open requests of
// ".kemo:InsertGraphic" and content-control events (see Document.hpp).
//
// A picture of a selected line is painted by the painter (Paint::paintArea) and encoded with
// Cairo's own PNG writer. Everything the clipboard hands out is copied out of the document
// under its mutex; the shell's callbacks are called without it.

#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Guarded.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace tvengine
{

namespace
{

constexpr std::string_view PlainText = "text/plain;charset=utf-8";
constexpr std::string_view Html = "text/html";
constexpr std::string_view Png = "image/png";
constexpr std::string_view UriList = "text/uri-list";
constexpr std::string_view ReadableUriList = "text/x-vado-readable-uri-list";

/// U+FFFC, the object replacement character: an object line begins with it.
constexpr std::string_view ObjectMark = "\xEF\xBF\xBC";

/// What a paste takes, best first.
constexpr std::string_view PasteOrder[] = {PlainText, "text/plain", Html, Png, "image/gif"};

/// The painted picture of a selected line: one pixel per 15 twips (96 per inch), at most this
/// many on a side.
constexpr int TwipsPerPixel = 15;
constexpr int MaxPictureSide = 4096;

// Parameters are accepted but not looked at: "text/plain;charset=utf-8" passes, "text/plainer"
// does not. The comparison is case-sensitive.
bool isPlainText(std::string_view mimeType)
{
    return mimeType == "text/plain" || mimeType.starts_with("text/plain;");
}

/// Text as a document takes it: CR LF and CR become LF, tabs blanks, other control characters
/// go. Nothing for text that is not UTF-8.
std::optional<std::string> insertableText(std::string_view data)
{
    // Checked for the whole text first, so the loop can go byte by byte: the bytes of a multi-byte
    // character are all 0x80 or above and pass unchanged.
    if (invalidUtf8At(data) != std::string_view::npos)
        return std::nullopt;
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        const char c = data[i];
        if (c == '\r')
        {
            // The line feed is written for the CR, and an LF right behind it is skipped: "a\r\nb"
            // becomes "a\nb", while "a\r\rb" keeps two line ends.
            text += '\n';
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        }
        else if (c == '\t')
            text += ' ';
        else if (c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F))
            text += c;
    }
    return text;
}

// Every line becomes a paragraph of its own, an empty one included. The escaping keeps a "<" or
// "&" of the document from being read as markup where the data is pasted.
std::string htmlOf(const std::vector<std::string>& lines)
{
    std::string html = "<!DOCTYPE html><html><body>";
    for (const std::string& line : lines)
        html += "<p>" + markupEscaped(line, /*apostrophe=*/false) + "</p>";
    return html + "</body></html>";
}

/// The text of an HTML fragment: tags go (a block's end, "<br>" and "<li>" end a line), the
/// content of "script", "style" and "head" goes, white space runs become one blank, and the
/// common character references are resolved.
std::string htmlText(std::string_view html)
{
    static const char* const LineTags[] = {"p",  "div", "br", "li", "tr",  "h1",        "h2",
                                           "h3", "h4",  "h5", "h6", "pre", "blockquote"};
    static const char* const HiddenTags[] = {"script", "style", "head"};
    static const std::pair<const char*, const char*> Entities[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};

    std::string text;
    std::string hidden; // the tag whose content is skipped
    // White space is not written when it is met but remembered here, and written only when a
    // character follows. So "a \n b" gives "a b", and blanks at the start or end of a line vanish.
    bool blank = false;
    for (std::size_t i = 0; i < html.size();)
    {
        const char c = html[i];
        if (c == '<')
        {
            // A "<" without a ">" takes the rest of the input as its tag, which ends the loop.
            const std::size_t end = html.find('>', i);
            const std::string_view tag =
                html.substr(i + 1, (end == std::string_view::npos ? html.size() : end) - i - 1);
            i = end == std::string_view::npos ? html.size() : end + 1;
            const bool closing = !tag.empty() && tag.front() == '/';
            // The name ends at the first character that is neither letter nor digit, in lower
            // case: "br/" gives "br" and "H1 class=x" gives "h1". A comment or doctype gives an
            // empty name, matches no list and is dropped.
            std::string name;
            for (const char t : tag.substr(closing ? 1 : 0))
            {
                if (!std::isalnum(static_cast<unsigned char>(t)))
                    break;
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(t)));
            }
            if (!hidden.empty())
            {
                // Within hidden content only the end tag of the very element that opened it
                // counts; other tags are passed over without effect.
                if (closing && name == hidden)
                    hidden.clear();
                continue;
            }
            if (!closing && std::any_of(std::begin(HiddenTags), std::end(HiddenTags),
                                        [&](const char* h) { return name == h; }))
            {
                hidden = name;
                continue;
            }
            // A line ends only behind text, so "<div><p>One</p></div><p>Two</p>" gives "One\nTwo":
            // the end of the "div" finds the line already ended and adds nothing. Opening tags end
            // no line, except "li", which starts an item on a new one.
            if (std::any_of(std::begin(LineTags), std::end(LineTags),
                            [&](const char* l) { return name == l; }) &&
                (closing || name == "br" || name == "li") && !text.empty() && text.back() != '\n')
            {
                text += '\n';
                // A blank still pending belongs to the line just ended and must not open the next.
                blank = false;
            }
            continue;
        }
        ++i;
        if (!hidden.empty())
            continue;
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        {
            // Nothing is pending at the start of the text or of a line, which drops indentation
            // between tags.
            blank = !text.empty() && text.back() != '\n';
            continue;
        }
        if (blank)
            text += ' ';
        blank = false;
        if (c != '&')
        {
            text += c;
            continue;
        }
        // `i` already stands behind the "&". The name may have at most 8 characters, so that an
        // ampersand in ordinary text is not joined with a semicolon far behind it.
        const std::size_t semicolon = html.find(';', i);
        std::string resolved;
        if (semicolon != std::string_view::npos && semicolon - i <= 8)
        {
            const std::string_view name = html.substr(i, semicolon - i);
            if (name.size() > 1 && name.front() == '#')
            {
                // For "&#x41;" the name is "#x41", the digits are "41" and the base is 16, which
                // gives code 65, the letter A; "&#65;" gives the same in base 10. `stop` must
                // reach the end of the digits, so "&#6z;" is not resolved.
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string digits(name.substr(hex ? 2 : 1));
                char* stop = nullptr;
                const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
                // No NUL in text, and nothing beyond Unicode cut short to a character.
                if (!digits.empty() && stop != nullptr && *stop == '\0' && code != 0 &&
                    code <= 0x10FFFF)
                    resolved = utf8Of(static_cast<char32_t>(code));
            }
            for (const auto& [entity, value] : Entities)
                if (name == entity)
                    resolved = value;
        }
        // An unknown reference is kept as it was written: only the "&" is added and `i` stays, so
        // the following characters are read as ordinary text. A resolved one is skipped up to and
        // including its semicolon. Its value does not pass the white space test above, so the
        // blank of "&nbsp;" is kept even next to others.
        if (resolved.empty())
            text += '&';
        else
        {
            text += resolved;
            i = semicolon + 1;
        }
    }
    // The end tag of the last block leaves a line end that would otherwise become an empty
    // paragraph.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

/// The pixel size of a PNG or GIF picture; nothing for other data.
std::optional<std::pair<unsigned, unsigned>> pictureSize(std::string_view data)
{
    // The step over an unsigned byte matters where `char` is signed: 0x80 would otherwise extend
    // to a huge number and spoil the shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(std::uint8_t(data[i])); };
    // A PNG begins with its 8-byte signature and the IHDR chunk, whose width and height are
    // big-endian at bytes 16 and 20: 00 00 02 80 is 640. The length is tested first, so all bytes
    // read exist.
    if (data.size() >= 24 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n" &&
        data.substr(12, 4) == "IHDR")
        return std::make_pair((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19),
                              (byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23));
    // A GIF has its size right behind the 6-byte signature, two bytes each and little-endian: 40
    // 01 is 320.
    if (data.size() >= 10 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a"))
        return std::make_pair(byte(6) | (byte(7) << 8), byte(8) | (byte(9) << 8));
    return std::nullopt;
}

/// The object line of a picture; empty for data that is no picture.
std::string pictureLine(std::string_view data, const std::string& fileName)
{
    const auto size = pictureSize(data);
    if (!size)
        return {};
    std::string line = std::string(ObjectMark) + "image " + std::to_string(size->first) + 'x' +
                       std::to_string(size->second);
    if (!fileName.empty())
        line += ' ' + fileName;
    return line;
}

/// The text of a document as it goes into another: its paragraphs and rows (cells separated by
/// blanks), part after part, one per line.
std::string textOf(const Content& content)
{
    std::vector<std::string> lines;
    for (const Part& part : content.parts)
    {
        lines.insert(lines.end(), part.paragraphs.begin(), part.paragraphs.end());
        for (const std::vector<std::string>& row : part.rows)
        {
            std::string line;
            // The blank goes in only once the line has text: the cells "a" and "b" give "a b".
            for (const std::string& cell : row)
                line += (line.empty() ? "" : " ") + cell;
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Cairo calls this for each piece of the PNG it writes; `closure` is the string that collects
// them. The pieces are binary, hence the explicit length.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/// The PNG of the box of a part as painted; empty when it cannot be painted.
std::string paintedPng(DocumentType type, const Part& part, const std::vector<PaintMark>& marks,
                       const Paint::TwipRect& box)
{
    // An empty box has no picture; without this test the clamp below would still make one of a
    // single pixel.
    if (box.empty())
        return {};
    const auto pixels = [](std::int64_t twips)
    {
        // Rounded up so that a part of a pixel still gets one: 100 twips give (100 + 14) / 15 = 7
        // pixels. From 61440 twips on, the side stays at 4096 and the box is scaled down to fit
        // it.
        return static_cast<int>(std::clamp<std::int64_t>(
            (twips + TwipsPerPixel - 1) / TwipsPerPixel, 1, MaxPictureSide));
    };
    const int width = pixels(box.width);
    const int height = pixels(box.height);
    // Four bytes per pixel and no padding between rows, which matches the stride of width * 4
    // given to Cairo below. The first factor is widened so that the product is not computed in
    // `int`.
    std::vector<unsigned char> canvas(static_cast<std::size_t>(width) * height * 4);
    // The painter takes a whole content, so the part is wrapped in one of its own and is part 0
    // there, whatever its place in the document.
    Content shown;
    shown.type = type;
    shown.parts.push_back(part);
    // Cairo's ARGB32 is premultiplied BGRA in memory on this little-endian machine.
    if (!Paint::paintArea(shown, 0, marks, canvas.data(), canvas.size(), width, height,
                          static_cast<int>(box.x), static_cast<int>(box.y),
                          static_cast<int>(box.width), static_cast<int>(box.height),
                          TVKIT_TILEMODE_BGRA))
        return {};
    // The surface does not own the pixels: `canvas` has to stay alive and unmoved until the
    // surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        canvas.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    std::string png;
    // A write that failed midway may have left a piece of the file in the string.
    if (cairo_surface_write_to_png_stream(surface, appendToString, &png) != CAIRO_STATUS_SUCCESS)
        png.clear();
    cairo_surface_destroy(surface);
    return png;
}

/// The lines of a "text/uri-list" naming files whose type the engine reads, in the same form.
std::string readableUris(std::string_view list)
{
    std::string readable;
    std::size_t start = 0;
    while (start < list.size())
    {
        // Either character ends a line, so a CR LF pair yields an additional empty line, which is
        // skipped. Lines beginning with "#" are comments in this format.
        std::size_t end = list.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string line(list.substr(start, end - start));
        start = end + 1;
        DocumentType type = DocumentType::Text;
        if (line.empty() || line.front() == '#')
            continue;
        // The path serves only to test the type; what goes out is the line as it came.
        const std::string path = pathOfFileUrl(line);
        if (!path.empty() && typeOfPath(path, type))
            readable += line + "\r\n";
    }
    return readable;
}

/// The MIME types the shell's clipboard offers (its list freed).
std::vector<std::string> listedTypes(const TVKitClipboardCallbacks& shell)
{
    std::vector<std::string> types;
    if (shell.listClipboardMimeTypes == nullptr)
        return types;
    char** list = shell.listClipboardMimeTypes();
    if (list == nullptr)
        return types;
    // The list ends with a null pointer. Each string is freed once it is copied, the array itself
    // after the loop, since the loop still reads it.
    for (char** type = list; *type != nullptr; ++type)
    {
        types.emplace_back(*type);
        std::free(*type);
    }
    std::free(list);
    return types;
}

/// The shell's clipboard data of `mimeType` (its buffer freed); nothing when it has none.
std::optional<std::string> readShell(const TVKitClipboardCallbacks& shell,
                                     const std::string& mimeType)
{
    if (shell.readClipboardData == nullptr)
        return std::nullopt;
    char* data = nullptr;
    std::size_t size = 0;
    const bool ok = shell.readClipboardData(mimeType.c_str(), &data, &size);
    // An empty string and nothing differ: the shell may have the type with no bytes in it. The
    // size is ignored when there is no buffer.
    std::optional<std::string> content;
    if (ok)
        content.emplace(data != nullptr ? data : "", data != nullptr ? size : 0);
    // Freed also when the shell reported failure, as it may have set the buffer by then; freeing
    // null does nothing.
    std::free(data);
    return content;
}

/// The file's bytes, at most what the engine reads; nothing when it cannot be read.
std::optional<std::string> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    std::vector<char> chunk(64 * 1024);
    // The last read usually fails because the file ends within the chunk, yet it has delivered
    // bytes; `gcount` keeps the loop going for that remainder.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        // A file beyond the limit is refused as a whole, not cut, and reading stops at the first
        // chunk that crosses it.
        if (bytes.size() > MaxContentBytes)
            return std::nullopt;
    }
    return bytes;
}

// ---- the C table's entries ----

EngineDocument* documentOf(TVKitDocument* doc)
{
    return EngineDocument::fromHandle(doc);
}

char* docGetTextSelectionSimple(TVKitDocument* doc, const char* mimeType)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getTextSelectionSimple(" + logText(mimeType) + ")");
                              const std::string mime = mimeType != nullptr ? mimeType : "";
                              // A text: the picture of a selection does not go this way.
                              const std::string data =
                                  mime == Png ? std::string() : d->selectionData(mime);
                              // Null tells the caller that there is no data; an empty text is not
                              // handed out as a string.
                              return data.empty() ? nullptr : mallocCopy(data);
                          });
}

int docGetSelectionTypeAndText(TVKitDocument* doc, const char* mimeType, char** text)
{
    return guarded<int>(0,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getSelectionTypeAndText(" + logText(mimeType) + ")");
                            const std::string mime = mimeType != nullptr ? mimeType : "";
                            // A caller interested only in the kind may pass no place for the text.
                            // The kind is found by a second look at the selection, after the text
                            // was taken.
                            if (text != nullptr)
                            {
                                const std::string data =
                                    mime == Png ? std::string() : d->selectionData(mime);
                                *text = data.empty() ? nullptr : mallocCopy(data);
                            }
                            return d->selectionKind();
                        });
}

bool docGetClipboard(TVKitDocument* doc, const char* const* mimeTypes, bool flag,
                     TVKitClipboardItems* items)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.getClipboard(" + logList(mimeTypes) + ", " +
                                    logBool(flag) + ")");
                             // The log entry comes first, so a call without a place for the result
                             // is logged as well before it fails.
                             return items != nullptr && d->getClipboard(mimeTypes, items);
                         });
}

bool docSetClipboard(TVKitDocument* doc, std::size_t count, const char* const* mimeTypes,
                     const std::size_t* sizes, const char* const* contents)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.setClipboard(" + std::to_string(count) + ")");
                             return d->setClipboard(count, mimeTypes, sizes, contents);
                         });
}

bool docPaste(TVKitDocument* doc, const char* mimeType, const char* data, std::size_t size)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.paste(" + logText(mimeType) + ", " +
                                    std::to_string(size) + ")");
                             // Null data is accepted with a size of 0, where it is simply an empty
                             // view; with another size it would be read.
                             if (mimeType == nullptr || (data == nullptr && size != 0))
                                 return false;
                             return d->paste(mimeType, std::string_view(data, size));
                         });
}

int docInsertReadableFiles(TVKitDocument* doc, const char* const* fileUrls, std::size_t count)
{
    return guarded<int>(0,
                        [=]
                        {
                            EngineDocument* d = documentOf(doc);
                            std::vector<std::string> urls;
                            // Null entries are left out here, while the log below shows the count
                            // as the caller gave it.
                            for (std::size_t i = 0; fileUrls != nullptr && i < count; ++i)
                                if (fileUrls[i] != nullptr)
                                    urls.emplace_back(fileUrls[i]);
                            std::string logged;
                            for (const std::string& url : urls)
                                logged += (logged.empty() ? "" : ", ") + logText(url.c_str());
                            d->log("document.insertReadableFiles([" + logged + "], " +
                                   std::to_string(count) + ")");
                            return d->insertReadableFiles(urls);
                        });
}

void docSendContentControlEvent(TVKitDocument* doc, const char* arguments)
{
    guardedVoid(
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.sendContentControlEvent(" + logText(arguments) + ")");
            if (arguments != nullptr)
                d->contentControlEvent(arguments);
        });
}

} // namespace

// The C table gets plain functions, each of which finds its document from the handle and forwards
// the call to the method.
void EngineDocument::addClipboardOperations(TVKitDocumentClass& table)
{
    table.getTextSelectionSimple = docGetTextSelectionSimple;
    table.getSelectionTypeAndText = docGetSelectionTypeAndText;
    table.getClipboard = docGetClipboard;
    table.setClipboard = docSetClipboard;
    table.paste = docPaste;
    table.insertReadableFiles = docInsertReadableFiles;
    table.sendContentControlEvent = docSendContentControlEvent;
}

// ---------------------------------------------------------------------------------------------
// The selection

EngineDocument::Selection EngineDocument::currentSelection() const
{
    Selection selection;
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    if (view == _views.end() || view->second.part < 0 ||
        view->second.part >= static_cast<int>(_content.parts.size()))
        return selection;
    const int index = view->second.part;
    const Part& part = _content.parts[static_cast<std::size_t>(index)];
    const Cursor& cursor = view->second.cursor;
    switch (static_cast<DocumentType>(_type))
    {
    case DocumentType::Text:
    {
        // The cursor may point beyond the text, so both ends are brought into it before `substr`
        // is used. Offset 9 in a paragraph of 5 bytes becomes 5; a part without paragraphs gives
        // 0:0 for both ends, which counts as no selection.
        const auto clamp = [&](Paint::TextPosition p)
        {
            if (part.paragraphs.empty())
                return Paint::TextPosition{};
            p.paragraph = std::clamp(p.paragraph, 0, static_cast<int>(part.paragraphs.size()) - 1);
            p.offset = std::clamp(
                p.offset, 0,
                static_cast<int>(part.paragraphs[static_cast<std::size_t>(p.paragraph)].size()));
            return p;
        };
        const Paint::TextPosition from = clamp(std::min(cursor.caret, cursor.anchor));
        const Paint::TextPosition to = clamp(std::max(cursor.caret, cursor.anchor));
        if (from == to)
            return selection;
        // The first paragraph is taken from the start offset, the last up to the end offset, those
        // between in full. From 0:2 to 1:1 over "abcd" and "xyz" gives "cd" and "x". Within one
        // paragraph both limits apply.
        for (int p = from.paragraph; p <= to.paragraph; ++p)
        {
            const std::string& text = part.paragraphs[static_cast<std::size_t>(p)];
            const std::size_t begin = p == from.paragraph ? std::size_t(from.offset) : 0;
            const std::size_t end = p == to.paragraph ? std::size_t(to.offset) : text.size();
            selection.lines.push_back(text.substr(begin, end - begin));
        }
        return selection;
    }
    case DocumentType::Spreadsheet:
    {
        // In a sheet the caret's two fields are the row and the column of the cell. Rows are
        // stored only as far as they are used, so both indexes are tested before the cell is read.
        const auto row = static_cast<std::size_t>(std::max(0, cursor.caret.paragraph));
        const auto column = static_cast<std::size_t>(std::max(0, cursor.caret.offset));
        if (row < part.rows.size() && column < part.rows[row].size() &&
            !part.rows[row][column].empty())
            selection.lines.push_back(part.rows[row][column]);
        return selection;
    }
    case DocumentType::Presentation:
    case DocumentType::Drawing:
        break;
    }
    const std::uint64_t line = cursor.object & 0xFFFFFFFFu;
    if (cursor.object == 0 ||
        (cursor.object >> 32) !=
            static_cast<std::uint64_t>(_partIds[static_cast<std::size_t>(index)]) + 1 ||
        line < 1 || line > part.paragraphs.size())
        return selection;
    selection.lines.push_back(part.paragraphs[line - 1]);
    selection.object = true;
    // Part and marks are copied so that the line can be painted later without the lock.
    selection.part = part;
    const auto marks = _marks.find(index);
    if (marks != _marks.end())
        selection.marks = marks->second;
    selection.line = static_cast<std::size_t>(line - 1);
    return selection;
}

// Empty stands both for no selection and for a type that the selection does not offer;
// `copySelection` relies on this to find the types it can put on the clipboard. A PNG exists only
// for a selected object line.
std::string EngineDocument::selectionData(const std::string& mimeType) const
{
    Selection selection = currentSelection();
    if (selection.lines.empty())
        return {};
    if (isPlainText(mimeType))
    {
        std::string text;
        for (std::size_t i = 0; i < selection.lines.size(); ++i)
            text += (i == 0 ? "" : "\n") + selection.lines[i];
        return text;
    }
    if (mimeType == Html)
        return htmlOf(selection.lines);
    if (mimeType == Png && selection.object)
    {
        const auto type = static_cast<DocumentType>(_type);
        // The box from the painter's layout, made outside the lock.
        const std::vector<Paint::TwipRect> lines = Paint::pageLineRects(type, selection.part);
        // The layout may have fewer rectangles than the part has lines; a line without one has no
        // picture.
        return selection.line < lines.size()
                   ? paintedPng(type, selection.part, selection.marks, lines[selection.line])
                   : std::string();
    }
    return {};
}

// 0 is no selection, 1 a plain one, 2 a mixed one: a text range or cell with an object line in it.
// An object line selected on a slide or drawing is 1, since it is then the whole selection.
int EngineDocument::selectionKind() const
{
    const Selection selection = currentSelection();
    if (selection.lines.empty())
        return 0;
    const bool holdsObject =
        std::any_of(selection.lines.begin(), selection.lines.end(),
                    [](const std::string& line) { return line.starts_with(ObjectMark); });
    return holdsObject && !selection.object ? 2 : 1;
}

// ---------------------------------------------------------------------------------------------
// Clipboards

const TVKitClipboardCallbacks* EngineDocument::systemClipboard() const
{
    const TVKitClipboardCallbacks* shell = _engine->clipboardCallbacks();
    if (shell == nullptr || shell->isClipboardOwner == nullptr || shell->isClipboardOwner())
        return nullptr;
    return shell;
}

void EngineDocument::offerToShell(const std::vector<ClipboardEntry>& items)
{
    const TVKitClipboardCallbacks* shell = _engine->clipboardCallbacks();
    if (shell == nullptr || shell->setClipboardMimeTypes == nullptr)
        return;
    // Kept first: the shell may ask for the data as soon as it has announced the types.
    _engine->setOfferedClipboard(items);
    // The pointers refer to the strings in `items`, which outlive the call; the list ends with
    // null, as the shell gets no count.
    std::vector<const char*> types;
    for (const ClipboardEntry& item : items)
        types.push_back(item.mimeType.c_str());
    types.push_back(nullptr);
    shell->setClipboardMimeTypes(types.data());
}

// The data is read in full before a cut removes it. False means that nothing was selected or the
// view is gone.
bool EngineDocument::copySelection(bool cut)
{
    std::vector<ClipboardEntry> items;
    // The order is kept in the clipboard and in the list of types the views are told. Types
    // without data are left out, so text outside a selected object line gives no PNG entry.
    for (const std::string_view type : {PlainText, Html, Png})
    {
        std::string data = selectionData(std::string(type));
        if (!data.empty())
            items.push_back({std::string(type), std::move(data)});
    }
    if (items.empty())
        return false;

    int viewId = -1;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end())
            return false;
        view->second.clipboard = items;
        viewId = view->first;
    }
    // From here on the lock is free: the shell may call back for the data, and the views are told
    // by callback.
    offerToShell(items);
    std::string types;
    for (const ClipboardEntry& item : items)
        types += (types.empty() ? "" : ",") + item.mimeType;
    emit({viewId}, TVKIT_CALLBACK_CLIPBOARD_CHANGED, types);

    // In a sheet the selection is the cell at the caret and not a range, so the cut asks for an
    // erase; elsewhere an empty text takes the place of the range.
    if (cut)
        editAtCaret("Cut", {},
                    _type == static_cast<int>(DocumentType::Spreadsheet) ? Erase::Forward
                                                                         : Erase::None);
    return true;
}

bool EngineDocument::getClipboard(const char* const* mimeTypes, TVKitClipboardItems* items)
{
    *items = TVKitClipboardItems{0, nullptr, nullptr, nullptr};
    // No list and an empty list both ask for everything there is. A list of types gets one entry
    // per type in the order asked, with empty content for those not present, so the caller can
    // match them by position.
    const bool all = mimeTypes == nullptr || *mimeTypes == nullptr;
    std::vector<ClipboardEntry> out;

    if (const TVKitClipboardCallbacks* shell = systemClipboard())
    {
        const std::vector<std::string> offered = listedTypes(*shell);
        const auto isOffered = [&](const std::string& type)
        { return std::find(offered.begin(), offered.end(), type) != offered.end(); };
        const auto content = [&](const std::string& type) -> std::string
        {
            // A type the shell offers is passed on as it is. The readable list is derived from the
            // shell's URI list only when the shell does not offer that type itself.
            if (isOffered(type))
                return readShell(*shell, type).value_or(std::string());
            if (type == ReadableUriList && isOffered(std::string(UriList)))
                return readableUris(readShell(*shell, std::string(UriList)).value_or(""));
            return {};
        };
        if (all)
            for (const std::string& type : offered)
                out.push_back({type, content(type)});
        else
            for (const char* const* type = mimeTypes; *type != nullptr; ++type)
                out.push_back({*type, content(*type)});
    }
    else
    {
        // The view's entries are copied under the lock and searched without it.
        std::vector<ClipboardEntry> own;
        {
            MutexLock lock(_mutex);
            const auto view = _views.find(_currentView);
            if (view != _views.end())
                own = view->second.clipboard;
        }
        if (all)
            out = std::move(own);
        else
            for (const char* const* type = mimeTypes; *type != nullptr; ++type)
            {
                const std::string wanted = *type;
                // "text/plain" also finds the entry with the charset, the form in which
                // `copySelection` stores text. The result carries the name that was asked for.
                const auto it =
                    std::find_if(own.begin(), own.end(),
                                 [&](const ClipboardEntry& item) {
                                     return item.mimeType == wanted ||
                                            (wanted == "text/plain" && item.mimeType == PlainText);
                                 });
                out.push_back({wanted, it != own.end() ? it->content : std::string()});
            }
    }

    // Empty entries alone count as no content; so does an empty list, for which `all_of` is true.
    // The result then stays the empty one set at the start.
    if (std::all_of(out.begin(), out.end(),
                    [](const ClipboardEntry& item) { return item.content.empty(); }))
        return false;

    return fillClipboardItems(out, items);
}

bool EngineDocument::setClipboard(std::size_t count, const char* const* mimeTypes,
                                  const std::size_t* sizes, const char* const* contents)
{
    // With a count of 0 the arrays may be null: the call then empties the view's clipboard.
    if (count != 0 && (mimeTypes == nullptr || sizes == nullptr || contents == nullptr))
        return false;
    std::vector<ClipboardEntry> items;
    for (std::size_t i = 0; i < count; ++i)
    {
        // One bad entry refuses the whole call, and the view's clipboard is replaced only after
        // the loop, so a refused call leaves the old data in place.
        if (mimeTypes[i] == nullptr || (contents[i] == nullptr && sizes[i] != 0))
            return false;
        items.push_back({mimeTypes[i], std::string(contents[i] != nullptr ? contents[i] : "",
                                                   contents[i] != nullptr ? sizes[i] : 0)});
    }
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end())
            return false;
        view->second.clipboard = items;
    }
    // An emptied clipboard is not announced, so the shell keeps what it was offered before.
    if (!items.empty())
        offerToShell(items);
    return true;
}

// Looks only at the current view's own clipboard; the shell's is not asked.
bool EngineDocument::clipboardHasContents() const
{
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    return view != _views.end() && !view->second.clipboard.empty();
}

// ---------------------------------------------------------------------------------------------
// Pasting and inserting

bool EngineDocument::insertObjectLine(const std::string& line)
{
    std::string text = line;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end() || view->second.part < 0 ||
            view->second.part >= static_cast<int>(_content.parts.size()))
            return false;
        const Part& part = _content.parts[static_cast<std::size_t>(view->second.part)];
        const Cursor& cursor = view->second.cursor;
        // A sheet's cell takes the line as its text; elsewhere it stands on a paragraph of its
        // own, next to what surrounds the caret.
        if (_type != static_cast<int>(DocumentType::Spreadsheet) && !part.paragraphs.empty())
        {
            // The line replaces a selection, so its surroundings are what stands before the start
            // and behind the end of the range, whichever end the caret is on.
            const Paint::TextPosition from = std::min(cursor.caret, cursor.anchor);
            const Paint::TextPosition to = std::max(cursor.caret, cursor.anchor);
            const auto paragraph = [&](int p) -> const std::string&
            {
                // The cursor's paragraph may lie outside the part, so the nearest existing one is
                // used.
                return part.paragraphs[static_cast<std::size_t>(
                    std::clamp(p, 0, static_cast<int>(part.paragraphs.size()) - 1))];
            };
            const bool atStart = from.offset <= 0;
            const bool atEnd = to.offset >= static_cast<int>(paragraph(to.paragraph).size());
            // In an empty paragraph, or with whole paragraphs selected, the line fills the place
            // and needs no breaks. With the caret at offset 2 of "abcd" it gets both and stands
            // between "ab" and "cd"; at offset 0 it gets only the one behind it.
            if (!(atStart && atEnd))
            {
                if (!atStart)
                    text.insert(0, "\n");
                if (!atEnd)
                    text += '\n';
            }
        }
    }
    // Called after the block has released the lock.
    return editAtCaret("Insert image", text, Erase::None);
}

bool EngineDocument::paste(const std::string& mimeType, std::string_view data)
{
    if (isPlainText(mimeType) || mimeType == Html)
    {
        // HTML is reduced to text first and then cleaned like plain text, so control characters
        // written as references are also removed. True needs text left over and an edit that was
        // accepted.
        const std::string reduced = mimeType == Html ? htmlText(data) : std::string(data);
        const std::optional<std::string> text = insertableText(reduced);
        return text && !text->empty() && editAtCaret("Paste", *text, Erase::None);
    }
    if (mimeType.starts_with("image/"))
    {
        // Pasted data has no file name. An image type whose data is neither PNG nor GIF gives an
        // empty line and is refused, whatever its type claims.
        const std::string line = pictureLine(data, {});
        return !line.empty() && insertObjectLine(line);
    }
    return false;
}

bool EngineDocument::pasteClipboard()
{
    if (const TVKitClipboardCallbacks* shell = systemClipboard())
    {
        const std::vector<std::string> offered = listedTypes(*shell);
        // The first type of the list that the shell offers decides. When it cannot be read or
        // pasted, the paste fails; the next type is not tried.
        for (const std::string_view type : PasteOrder)
            if (std::find(offered.begin(), offered.end(), type) != offered.end())
            {
                const std::optional<std::string> data = readShell(*shell, std::string(type));
                return data && paste(std::string(type), *data);
            }
        return false;
    }

    std::vector<ClipboardEntry> own;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view != _views.end())
            own = view->second.clipboard;
    }
    // The outer loop runs over the preferences, so the best type wins wherever it stands in the
    // clipboard: with HTML stored before plain text, the plain text is pasted.
    for (const std::string_view type : PasteOrder)
        for (const ClipboardEntry& item : own)
            if (item.mimeType == type)
                return paste(item.mimeType, item.content);
    return false;
}

// Files that cannot be used are passed over and the others still go in; the result counts those
// inserted.
int EngineDocument::insertReadableFiles(const std::vector<std::string>& fileUrls)
{
    int inserted = 0;
    for (const std::string& url : fileUrls)
    {
        const std::string path = pathOfFileUrl(url);
        if (path.empty())
            continue;
        std::optional<std::string> text;
        try
        {
            // The file is read and reduced to text before the document is touched, so a failing
            // read leaves nothing half inserted.
            text = insertableText(textOf(readContent(path)));
        }
        catch (const ContentError&)
        {
            continue;
        }
        if (!text || text->empty())
            continue;
        // The line break goes in front of every file but the first one inserted, so a skipped file
        // leaves no empty line. The count grows only when the edit was accepted.
        if (editAtCaret("Insert file", (inserted > 0 ? "\n" : "") + *text, Erase::None))
            ++inserted;
    }
    return inserted;
}

std::string EngineDocument::graphicLine(const std::string& fileUrl)
{
    const std::string path = pathOfFileUrl(fileUrl);
    if (path.empty())
        return {};
    const std::optional<std::string> bytes = readFileBytes(path);
    if (!bytes)
        return {};
    // The name is what follows the last slash. Without a slash `rfind` gives npos, which plus 1
    // wraps to 0 and takes the whole path.
    return pictureLine(*bytes, path.substr(path.rfind('/') + 1));
}

// With a URL the picture is inserted at once, and true means it is in the document. Without one
// the shell is asked for a file, and true means only that the request was made; the picture
// follows through `pickCompleted`, if a file is picked.
bool EngineDocument::insertGraphic(const std::string& fileUrl)
{
    if (!fileUrl.empty())
    {
        const std::string line = graphicLine(fileUrl);
        return !line.empty() && insertObjectLine(line);
    }

    const TVKitFilePickerCallbacks* picker = _engine->filePickerCallbacks();
    if (picker == nullptr || picker->requestFilePick == nullptr)
        return false;
    static const TVKitFilePickerFilter Filters[] = {{"Images", "*.png;*.gif"}};
    // The request holds a weak reference, so an open file dialog does not keep a closed document
    // alive. The view is noted now, because another one may be current when the answer comes.
    auto request = std::make_unique<PickRequest>();
    request->document = weak_from_this();
    request->viewId = getView();
    // A result of 0 means the request was not taken. The pointer then still owns the data and
    // frees it on return.
    if (picker->requestFilePick("Insert Image", Filters, std::size(Filters), &pickCompleted,
                                request.get()) == 0)
        return false;
    request.release(); // the completion owns it now
    return true;
}

void EngineDocument::pickCompleted(void* data, const char* fileUrl)
{
    guardedVoid(
        [=]
        {
            // Ownership is taken back before anything else, so the request is freed on each way
            // out, also when the document is gone or no file was picked.
            const std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
            const std::shared_ptr<EngineDocument> document =
                request ? request->document.lock() : nullptr;
            if (!document || fileUrl == nullptr || *fileUrl == '\0')
                return;
            // The file is read on the worker; the view gets it on the main loop, between the
            // kit's calls.
            std::weak_ptr<EngineDocument> weak = document;
            document->engine().worker().post(
                [weak, viewId = request->viewId, url = std::string(fileUrl)]
                {
                    // The document may be closed while the job waits, so it is looked up again
                    // here and once more on the main loop. The jobs carry copies and a weak
                    // reference, nothing that depends on the request.
                    const std::shared_ptr<EngineDocument> alive = weak.lock();
                    if (!alive)
                        return;
                    const std::string line = graphicLine(url);
                    if (line.empty())
                        return;
                    alive->engine().postToMainLoop(
                        [weak, viewId, line]
                        {
                            // When the view was closed in the meantime, `inView` does nothing and
                            // the picture is dropped.
                            if (const std::shared_ptr<EngineDocument> target = weak.lock())
                                target->inView(viewId,
                                               [&] { return target->insertObjectLine(line); });
                        });
                });
        });
}

// Makes `viewId` the current view while `change` runs, since the editing methods work on the
// current one. True says that the view existed; the result of `change` is not passed on.
template <typename Change> bool EngineDocument::inView(int viewId, Change change)
{
    int previous = -1;
    {
        MutexLock lock(_mutex);
        if (_views.count(viewId) == 0)
            return false;
        previous = _currentView;
        _currentView = viewId;
    }
    // Called without the lock, because methods such as `insertObjectLine` take it themselves.
    change();
    MutexLock lock(_mutex);
    // The change may have closed the earlier view; the current one then stays where it is instead
    // of naming a view that no longer exists.
    if (_views.count(previous) != 0)
        _currentView = previous;
    return true;
}

// Events that are not a JSON object, or have a type not handled below, are ignored without a
// report.
void EngineDocument::contentControlEvent(const std::string& event)
{
    Poco::JSON::Object::Ptr object;
    try
    {
        const Poco::Dynamic::Var value = Poco::JSON::Parser().parse(event);
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            object = value.extract<Poco::JSON::Object::Ptr>();
    }
    catch (const Poco::Exception&)
    {
    }
    if (!object)
        return;
    // A missing member and one that is not a string both read as empty, so the tests below need no
    // other check.
    const auto member = [&](const std::string& name)
    {
        const Poco::Dynamic::Var value = object->get(name);
        return value.isString() ? value.extract<std::string>() : std::string();
    };
    const std::string type = member("type");
    if (type == "date" || type == "drop-down")
    {
        // The chosen value is cleaned like pasted text and goes in at the caret, replacing a
        // selection. For a picture, "changed" is the URL of the file; it must not be empty, as
        // `insertGraphic` would then open the file dialog.
        const std::optional<std::string> text = insertableText(member("selected"));
        if (text && !text->empty())
            editAtCaret("Content control", *text, Erase::None);
    }
    else if (type == "picture" && !member("changed").empty())
        insertGraphic(member("changed"));
}

} // namespace tvengine
