// The system clipboard of the desktop shell; see ShellClipboard.hpp.

#include "windows/vado/ShellClipboard.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <thread>
#include <utility>

namespace
{

// This string is compared whole, its windows_formatname parameter included: the bare type without
// that parameter gets no format.
constexpr std::string_view EmbedSourceMimeType =
    "application/x-quenby-embed-source-xml;windows_formatname=\"Zeph Embed Source (XML)\"";
// Matched as a prefix, so a descriptor type with further parameters after the semicolon still
// finds its format. The way back, from format to type, yields the fixed string below.
constexpr std::string_view ObjectDescriptorPrefix = "application/x-quenby-objectdescriptor-xml;";
constexpr std::string_view ObjectDescriptorMimeType =
    "application/x-quenby-objectdescriptor-xml;windows_formatname=\"Zeph Object Descriptor "
    "(XML)\"";
constexpr std::string_view SvgMimeType = "image/svg+xml;windows_formatname=\"image/svg+xml\"";

/// The MIME type of each registered format name; names compare exactly.
constexpr std::array<std::pair<std::u16string_view, std::string_view>, 11> MimeTypesOfNames{{
    {u"text/markdown", "text/markdown"},
    {u"text/rtf", "text/rtf"},
    {u"image/png", "image/png"},
    {u"image/svg+xml", "image/svg+xml"},
    {u"Markdown", "text/markdown"},
    {u"Zeph Embed Source (XML)", EmbedSourceMimeType},
    {u"Zeph Object Descriptor (XML)", ObjectDescriptorMimeType},
    {u"PNG", "image/png"},
    {u"Rich Text Format", "text/rtf"},
    {HtmlFormatName, HtmlMimeType},
    {u"FileNameW", UriListMimeType},
}};

// With the delay below, a clipboard that stays taken costs the calling thread about 10 × 5 ms = 50
// ms before the attempt is given up.
constexpr std::size_t OpenAttempts = 10;
constexpr std::chrono::milliseconds OpenRetryDelay{5};
/// What the system reports of a clipboard that another has open; the platform's open says
/// no more than that it failed.
constexpr std::uint32_t ErrorAccessDenied = 5;

// -- CF_HTML --

constexpr std::string_view StartMarker = "<!--StartFragment-->";
constexpr std::string_view EndMarker = "<!--EndFragment-->";
// The exact byte count of the header that wrapAsCfHtml prints: lines of 13, 22, 20, 26 and 24
// bytes, CR LF included. The offsets are computed from it before the header exists, so any change
// to the format string must change this number too.
constexpr std::size_t CfHtmlHeaderLength = 105;

// Digits and the hyphen belong to a name, so that "<body-x>" is read as the name "body-x" and not
// taken for "body".
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Folds ASCII letters alone and ignores the locale; the bytes of multi-byte UTF-8 characters pass
// unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

/// Just past the ">" that closes the tag whose text goes on at `from`, skipping quoted text;
/// npos when there is none.
std::size_t afterTagEnd(std::string_view html, std::size_t from)
{
    // Holds the quote character that is open, or 0 outside quotes. In <a title="x>y"> the first
    // ">" is passed over because the double quote is still open, and a single quote inside double
    // quotes closes nothing.
    char quote = 0;
    for (std::size_t i = from; i < html.size(); ++i)
    {
        const char c = html[i];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i + 1;
    }
    return std::string_view::npos;
}

/// Where the fragment of `html` lies: its `body` element, or all of it.
std::pair<std::size_t, std::size_t> fragmentBounds(std::string_view html)
{
    // Markup inside these elements is plain text. A script that contains the string "<body>" must
    // not move the start of the fragment.
    static constexpr std::string_view RawTextElements[] = {"script", "style", "textarea", "title"};
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
    std::size_t i = html.find('<');
    // Each round handles the "<" at i and sets next to where the search resumes. An unterminated
    // comment, declaration or tag ends the scan, and what has been found up to then decides the
    // result.
    while (i != std::string_view::npos && i < html.size())
    {
        std::size_t next = std::string_view::npos;
        // Comments are tested before the other "<!" forms because they may contain ">": in "<!-- a
        // > <body> -->" the scan has to go on after "-->", not after the first ">".
        if (html.compare(i, 4, "<!--") == 0)
        {
            const std::size_t close = html.find("-->", i + 4);
            if (close == std::string_view::npos)
                break;
            next = close + 3;
        }
        else if (i + 1 < html.size() && (html[i + 1] == '?' || html[i + 1] == '!'))
        {
            const std::size_t close = html.find('>', i + 2);
            if (close == std::string_view::npos)
                break;
            next = close + 1;
        }
        else
        {
            // A closing tag has its name one character later, after the slash.
            const bool closing = i + 1 < html.size() && html[i + 1] == '/';
            const std::size_t nameStart = i + (closing ? 2 : 1);
            std::size_t nameEnd = nameStart;
            while (nameEnd < html.size() && isNameChar(html[nameEnd]))
                ++nameEnd;
            const std::string_view name = html.substr(nameStart, nameEnd - nameStart);
            // A "<" with no name after it, as in "a < b", is ordinary text: step over that one
            // character and search on.
            if (name.empty())
                next = i + 1;
            else if (closing && equalsIgnoringCase(name, "body"))
            {
                // A closing tag counts only after an opening one; otherwise the scan stops with no
                // start and the whole text is the fragment. An unterminated "</body" gives npos,
                // which the minimum turns into the end of the text.
                if (start)
                    end = std::min(afterTagEnd(html, nameEnd), html.size());
                break;
            }
            else
            {
                next = afterTagEnd(html, nameEnd);
                if (next == std::string_view::npos)
                    break;
                // The start is the "<" of the tag, so the body tags lie inside the fragment and
                // their attributes are kept. For "<html><body>x</body></html>" the result is {6,
                // 20}, which covers "<body>x</body>".
                if (!closing && equalsIgnoringCase(name, "body"))
                    start = i;
                else if (!closing)
                {
                    for (const std::string_view raw : RawTextElements)
                    {
                        if (!equalsIgnoringCase(name, raw))
                            continue;
                        // Its content is never examined: on to the end of its closing tag.
                        std::size_t close = html.find("</", next);
                        // Other closing tags in the raw text are passed over: in a script, "</b>"
                        // inside a string does not end the element, and the search goes on until
                        // the name matches, letter case ignored.
                        while (close != std::string_view::npos)
                        {
                            const std::size_t closeName = close + 2;
                            std::size_t closeEnd = closeName;
                            while (closeEnd < html.size() && isNameChar(html[closeEnd]))
                                ++closeEnd;
                            if (equalsIgnoringCase(html.substr(closeName, closeEnd - closeName),
                                                   raw))
                            {
                                next = afterTagEnd(html, closeEnd);
                                break;
                            }
                            close = html.find("</", close + 2);
                        }
                        // The element is never closed, so everything after it is its text; npos
                        // makes the check below end the scan.
                        if (close == std::string_view::npos)
                            next = std::string_view::npos;
                        break;
                    }
                    if (next == std::string_view::npos)
                        break;
                }
            }
        }
        i = html.find('<', next);
    }
    // Without a body tag the input is taken as a bare fragment. With an opening tag but no closing
    // one, the fragment runs to the end of the text.
    if (!start)
        return {0, html.size()};
    return {*start, end.value_or(html.size())};
}

/// The offset that follows the first "<CR or LF><key><digits><CR or LF>" of `text`, when it
/// fits 32 bits.
std::optional<std::uint32_t> headerOffset(std::string_view text, std::string_view key)
{
    // A candidate that is not at the start of a line, or has no digits closed by a line break, is
    // skipped and the search goes on from the next character. A key at offset 0 does not count
    // either, as no line break precedes it.
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        if (at == 0 || (text[at - 1] != '\r' && text[at - 1] != '\n'))
            continue;
        std::size_t i = at + key.size();
        std::uint64_t value = 0;
        bool fits = true;
        const std::size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            if (value > UINT32_MAX)
            {
                fits = false;
                // Pinned at 4294967296, the value stays above the limit whatever digits follow:
                // the next step gives at most 42949672969, far below what 64 bits hold. The digits
                // are still consumed so that the line ending can be checked.
                value = UINT32_MAX + std::uint64_t{1}; // stays above, never overflows
            }
            ++i;
        }
        if (i == digits || i >= text.size() || (text[i] != '\r' && text[i] != '\n'))
            continue;
        // A well-formed line with too large a number ends the search, unlike a malformed one,
        // after which later occurrences are tried.
        if (!fits)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

// -- the byte forms of clipboard data --

std::u16string wideTextOf(const ui::Bytes& bytes)
{
    // An odd last byte is dropped by the division. The text ends at the first NUL, since a
    // clipboard block may be larger than the text it holds; a block without a NUL is taken whole.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    return text;
}

/// UTF-16 text with its terminating NUL, as CF_UNICODETEXT holds it.
ui::Bytes wideBytesOf(std::u16string_view text)
{
    // The block is zero-filled, and the copy leaves the last two bytes alone: they are the
    // terminator. "ab" gives 6 bytes.
    ui::Bytes block((text.size() + 1) * 2, 0);
    std::memcpy(block.data(), text.data(), text.size() * 2);
    return block;
}

// Adds no terminating NUL, unlike wideBytesOf: the block is exactly as long as the text.
ui::Bytes bytesOf(std::string_view text)
{
    return ui::Bytes(text.begin(), text.end());
}

/// A malloc'd copy of `text` with a NUL after it; null when out of memory.
char* mallocCopy(std::string_view text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
    {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// -- the C table --

void cSetClipboardMimeTypes(const char* const* mimeTypes)
{
    // The functions of the C table that can meet an exception catch it here and log it, because it
    // must not unwind into the engine's C call.
    try
    {
        ShellClipboard::get().setClipboardMimeTypes(mimeTypes);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The engine's copy could not be announced: " << exception.what());
    }
}

bool cIsClipboardOwner()
{
    return ShellClipboard::get().isClipboardOwner();
}

char** cListClipboardMimeTypes()
{
    try
    {
        const std::vector<std::string> types = ShellClipboard::get().listClipboardMimeTypes();
        if (types.empty())
            return nullptr;
        // One slot more than there are types, zeroed by calloc, so the list ends with a null
        // pointer. The array and its strings are separate allocations that pass to the caller;
        // nothing here releases them.
        auto** list = static_cast<char**>(std::calloc(types.size() + 1, sizeof(char*)));
        if (list == nullptr)
            return nullptr;
        std::size_t filled = 0;
        for (const std::string& type : types)
        {
            // A string that cannot be allocated is left out and the next one takes its slot. A gap
            // would read as the end of the list.
            if (char* copy = mallocCopy(type))
                list[filled++] = copy;
        }
        return list;
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The clipboard's formats could not be listed: " << exception.what());
        return nullptr;
    }
}

bool cReadClipboardData(const char* mimeType, char** data, std::size_t* size)
{
    // The outputs are cleared before anything can fail, so after a false return with valid
    // pointers the caller finds null and 0.
    if (mimeType == nullptr || data == nullptr || size == nullptr)
        return false;
    *data = nullptr;
    *size = 0;
    try
    {
        const std::optional<std::string> content =
            ShellClipboard::get().readClipboardData(mimeType);
        if (!content)
            return false;
        *data = mallocCopy(*content);
        // The size is set last and does not count the extra NUL. Empty content is a success: a
        // non-null pointer with size 0.
        if (*data == nullptr)
            return false;
        *size = content->size();
        return true;
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The clipboard could not be read: " << exception.what());
        return false;
    }
}

/// Handed to the engine by address: it stays for the life of the process.
constexpr TVKitClipboardCallbacks CallbackTable{cSetClipboardMimeTypes, cIsClipboardOwner,
                                                cListClipboardMimeTypes, cReadClipboardData};

} // namespace

// Gives the formats in order of preference: readClipboardData takes the first that holds data,
// while setClipboardMimeTypes announces them all. An empty result means the type is not supported.
// The URI list is among those, so reading it goes through readUriList instead.
std::vector<ui::ClipboardFormat> clipboardFormatsOfMimeType(ui::Platform& platform,
                                                            std::string_view mimeType)
{
    const auto registered = [&](std::u16string_view name)
    { return platform.registerClipboardFormat(std::u16string(name)); };
    if (mimeType == PlainTextMimeType)
        return {ui::CF_UNICODETEXT};
    if (mimeType == "text/rtf")
        return {registered(u"Rich Text Format")};
    if (mimeType == HtmlMimeType)
        return {registered(HtmlFormatName)};
    if (mimeType == "text/markdown")
        return {registered(u"text/markdown"), registered(u"Markdown")};
    if (mimeType == "image/png")
        return {registered(u"image/png"), registered(u"PNG")};
    if (mimeType == EmbedSourceMimeType)
        return {registered(u"Zeph Embed Source (XML)")};
    if (mimeType.starts_with(ObjectDescriptorPrefix))
        return {registered(u"Zeph Object Descriptor (XML)")};
    if (mimeType == SvgMimeType)
        return {registered(u"image/svg+xml")};
    return {};
}

std::string mimeTypeOfClipboardFormat(const ui::Platform& platform, ui::ClipboardFormat format)
{
    // The predefined formats are known by number and have no registered name, so they are tested
    // before the name is looked up.
    if (format == ui::CF_HDROP)
        return UriListMimeType;
    if (format == ui::CF_UNICODETEXT)
        return PlainTextMimeType;
    const std::u16string name = platform.clipboardFormatName(format);
    for (const auto& [known, mimeType] : MimeTypesOfNames)
    {
        if (name == known)
            return std::string(mimeType);
    }
    return {};
}

// Puts the two markers around the fragment and a header of byte offsets in front. The offsets
// count from the start of the header, and those of the fragment exclude the markers. For
// "<b>x</b>" (8 bytes, markers of 20 and 18) the header says StartHTML 105, EndHTML 151,
// StartFragment 125 and EndFragment 133.
std::string wrapAsCfHtml(std::string_view html)
{
    const auto [start, end] = fragmentBounds(html);
    std::string marked;
    marked.reserve(html.size() + StartMarker.size() + EndMarker.size());
    marked.append(html.substr(0, start));
    marked.append(StartMarker);
    marked.append(html.substr(start, end - start));
    marked.append(EndMarker);
    marked.append(html.substr(end));

    const std::size_t h = CfHtmlHeaderLength;
    const std::size_t m = StartMarker.size();
    std::array<char, CfHtmlHeaderLength + 1> header{};
    // Each number is padded to ten digits, which keeps the header's length the same whatever the
    // offsets are. The array has one byte more for the NUL that snprintf writes.
    std::snprintf(header.data(), header.size(),
                  "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
                  "EndFragment:%010zu\r\n",
                  h, h + marked.size(), h + start + m, h + end + m);
    return std::string(header.data()) + marked;
}

// The reverse of wrapAsCfHtml: it trusts the two fragment offsets and does not look for the
// markers. With the offsets 125 and 133 it returns the 8 bytes between them. Missing offsets, an
// empty or reversed range, or an end past the text give an empty string.
std::string cfHtmlFragment(std::string_view block)
{
    const std::string_view text = block.substr(0, block.find('\0'));
    const std::optional<std::uint32_t> start = headerOffset(text, "StartFragment:");
    const std::optional<std::uint32_t> end = headerOffset(text, "EndFragment:");
    if (!start || !end || *start >= *end || *end > text.size())
        return {};
    // The block has no NUL before its end: nothing to cut.
    return std::string(text.substr(*start, *end - *start));
}

// NOLINTNEXTLINE(readability-identifier-naming)
bool try_open_clipboard(ui::Platform& platform, ui::WindowHandle owner)
{
    // On true the caller holds the clipboard and must call closeClipboard on every path, or other
    // programs stay locked out. The waiting blocks the calling thread.
    for (std::size_t attempt = 0; attempt < OpenAttempts; ++attempt)
    {
        if (platform.openClipboard(owner))
            return true;
        // Another program has it open: the clipboard serialises programs, not threads.
        std::this_thread::sleep_for(OpenRetryDelay);
    }
    LOG_ERR("OpenClipboard() failed repeatedly, last error: "
            << Util::getWin32ErrorName(ErrorAccessDenied));
    return false;
}

bool putTextOnClipboard(ui::Platform& platform, const std::u16string& text)
{
    // The clipboard is opened for the hidden window because emptying it makes that window the
    // owner. Without such a window nothing is tried.
    const ui::WindowHandle owner = ShellValues::get().hiddenOwnerWindow;
    if (owner == 0 || !try_open_clipboard(platform, owner))
        return false;
    bool put = false;
    // Data is set only after a successful emptying, which drops the former contents in all
    // formats; otherwise the new text would stand beside another copy's formats.
    if (platform.emptyClipboard())
        put = platform.setClipboardData(ui::CF_UNICODETEXT, wideBytesOf(text));
    else
        LOG_ERR("EmptyClipboard() failed");
    platform.closeClipboard();
    return put;
}

std::vector<std::u16string> droppedFilePaths(const ui::Bytes& dropFiles)
{
    return ui::decodeFileList(dropFiles);
}

ShellClipboard& ShellClipboard::get()
{
    // Never destroyed: the engine thread may call in while the process ends.
    static ShellClipboard* const instance = new ShellClipboard();
    return *instance;
}

// The kit is stored before the table is installed, so that once the engine can announce a copy,
// renderClipboardFormat already finds the kit to ask for its data.
void ShellClipboard::registerClipboardCallbacks(TVKit* kit)
{
    get()._kit.store(kit);
    try
    {
        ovkit::setClipboardCallbacks(kit, &CallbackTable);
    }
    catch (const ovkit::EngineError& error)
    {
        LOG_ERR("The clipboard callbacks could not be installed: " << error.what());
    }
}

// Announces the engine's copy without its data: each format is set with no value, and renderFormat
// fetches the content when someone asks for it. Types without a format are passed over. The
// clipboard is emptied even when nothing can be announced.
void ShellClipboard::setClipboardMimeTypes(const char* const* mimeTypes)
{
    ui::Platform* const platform = _platform.load();
    const ui::WindowHandle owner = ShellValues::get().hiddenOwnerWindow;
    if (platform == nullptr || owner == 0 || !try_open_clipboard(*platform, owner))
        return;
    // The hidden owner window becomes the owner; when it was already, its WM_DESTROYCLIPBOARD
    // clears the flag first.
    if (!platform->emptyClipboard())
    {
        LOG_ERR("EmptyClipboard() failed");
        platform->closeClipboard();
        return;
    }
    bool announced = false;
    for (const char* const* type = mimeTypes; type != nullptr && *type != nullptr; ++type)
    {
        // The call stands to the left of "||" so that it runs for every format; with the operands
        // swapped, the first success would stop the later formats from being announced.
        for (const ui::ClipboardFormat format : clipboardFormatsOfMimeType(*platform, *type))
            announced = platform->setClipboardData(format, std::nullopt) || announced;
    }
    // Set after the emptying, which clears the flag, and while the clipboard is still open: after
    // closing, another program could empty it first, and a late store would then claim a clipboard
    // already lost.
    if (announced)
        _engineOwnsClipboard.store(true);
    platform->closeClipboard();
}

std::vector<std::string> ShellClipboard::listClipboardMimeTypes()
{
    std::vector<std::string> types;
    ui::Platform* const platform = _platform.load();
    if (platform == nullptr || !try_open_clipboard(*platform, 0))
        return types;
    // Several formats may stand for one type: "PNG" and "image/png" both give "image/png", which
    // is listed once, at the place of the first.
    std::set<std::string> seen;
    for (const ui::ClipboardFormat format : platform->clipboardFormats())
    {
        std::string type = mimeTypeOfClipboardFormat(*platform, format);
        if (!type.empty() && seen.insert(type).second)
            types.push_back(std::move(type));
    }
    platform->closeClipboard();
    return types;
}

std::optional<std::string> ShellClipboard::readUriList(ui::Platform& platform)
{
    if (!try_open_clipboard(platform, 0))
        return std::nullopt;
    std::vector<std::u16string> paths;
    if (const std::optional<ui::Bytes> drop = platform.clipboardData(ui::CF_HDROP))
        paths = droppedFilePaths(*drop);
    // FileNameW is the fallback and holds a single path; it is read only when the file list is
    // absent or empty.
    if (paths.empty())
    {
        const ui::ClipboardFormat fileName = platform.registerClipboardFormat(u"FileNameW");
        if (const std::optional<ui::Bytes> data = platform.clipboardData(fileName))
        {
            std::u16string path = wideTextOf(*data);
            if (!path.empty())
                paths.push_back(std::move(path));
        }
    }
    // Closed before the URIs are built: the paths are copies by now, and other programs need not
    // wait for the conversion.
    platform.closeClipboard();
    if (paths.empty())
        return std::nullopt;

    // Each URI ends with CR LF, the last one too. A path that cannot be converted is logged and
    // left out; the others still go through.
    std::string list;
    for (const std::u16string& path : paths)
    {
        try
        {
            list += Poco::URI(Poco::Path(Util::utf16ToUtf8(path))).toString() + "\r\n";
        }
        catch (const Poco::Exception& exception)
        {
            LOG_WRN("A copied file has no file URI: " << exception.displayText());
        }
    }
    return list;
}

std::optional<std::string> ShellClipboard::readClipboardData(const std::string& mimeType)
{
    ui::Platform* const platform = _platform.load();
    if (platform == nullptr)
        return std::nullopt;
    if (mimeType == UriListMimeType)
        return readUriList(*platform);

    // The formats are worked out before opening, so an unsupported type does not take the
    // clipboard at all.
    const std::vector<ui::ClipboardFormat> formats =
        clipboardFormatsOfMimeType(*platform, mimeType);
    if (formats.empty() || !try_open_clipboard(*platform, 0))
        return std::nullopt;
    const ui::ClipboardFormat html = platform->registerClipboardFormat(HtmlFormatName);
    std::optional<std::string> answer;
    for (const ui::ClipboardFormat format : formats)
    {
        const std::optional<ui::Bytes> data = platform->clipboardData(format);
        if (!data)
            continue;
        if (format == ui::CF_UNICODETEXT)
            answer = Util::utf16ToUtf8(wideTextOf(*data));
        else if (format == html)
            answer = cfHtmlFragment(
                std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        else
            answer = std::string(data->begin(), data->end());
        // The first format with data settles the answer, even when that answer is empty, as for an
        // HTML block with unusable offsets; later formats are not tried.
        break;
    }
    platform->closeClipboard();
    return answer;
}

// Asks the engine for one type and shapes the bytes as the format needs. It does not open the
// clipboard: renderAllClipboardFormats calls it with the clipboard already open, and on Windows an
// owner answering a render request must not open it either.
std::optional<ui::Bytes> ShellClipboard::renderClipboardFormat(ui::ClipboardFormat format,
                                                               const std::string& mimeType)
{
    TVKit* const kit = _kit.load();
    ui::Platform* const platform = _platform.load();
    if (kit == nullptr || platform == nullptr)
        return std::nullopt;
    std::vector<ovkit::ClipboardItem> items;
    try
    {
        items = ovkit::getClipboardContent(kit, {mimeType});
    }
    catch (const ovkit::EngineError& error)
    {
        LOG_ERR("The engine's clipboard could not be read: " << error.what());
        return std::nullopt;
    }
    // Empty content counts as nothing to render, so no block of zero bytes, or of a bare header,
    // is produced.
    if (items.empty() || items.front().content.empty())
        return std::nullopt;
    const std::string& content = items.front().content;

    // Text becomes UTF-16 with a NUL, HTML gets its offset header, and anything else, such as PNG
    // or RTF, goes out byte for byte.
    if (format == ui::CF_UNICODETEXT && mimeType == PlainTextMimeType)
        return wideBytesOf(Util::utf8ToUtf16(content));
    if (mimeType == HtmlMimeType && format == platform->registerClipboardFormat(HtmlFormatName))
        return bytesOf(wrapAsCfHtml(content));
    return bytesOf(content);
}

// Turns the format back into the type the engine knows. A format that maps to no type is not
// rendered.
std::optional<ui::Bytes> ShellClipboard::renderFormat(ui::ClipboardFormat format)
{
    ui::Platform* const platform = _platform.load();
    if (platform == nullptr)
        return std::nullopt;
    const std::string mimeType = mimeTypeOfClipboardFormat(*platform, format);
    if (mimeType.empty())
        return std::nullopt;
    return renderClipboardFormat(format, mimeType);
}

void ShellClipboard::renderAllClipboardFormats()
{
    // The exchange lets one caller through, be it the owner window or renderAllAtExit, whichever
    // comes first. The flag is set before the checks below, so a pass that finds nothing to do
    // counts as well.
    if (_allFormatsRendered.exchange(true))
        return;
    ui::Platform* const platform = _platform.load();
    const ui::WindowHandle owner = ShellValues::get().hiddenOwnerWindow;
    // Once emptied since the engine's announcement (the page's text put there by this very
    // window, say), the formats hold data of their own, which the engine's would replace.
    if (platform == nullptr || owner == 0 || platform->clipboardOwner() != owner ||
        !_engineOwnsClipboard.load() || !try_open_clipboard(*platform, owner))
        return;
    // Every format first: setting data must not change what is walked.
    for (const ui::ClipboardFormat format : platform->clipboardFormats())
    {
        // A format the engine gives no content for is skipped, and the rest are still rendered.
        if (std::optional<ui::Bytes> block = renderFormat(format))
            platform->setClipboardData(format, std::move(block));
    }
    platform->closeClipboard();
}

// The callbacks hold this object's address; that stays valid because get() hands out an instance
// that is not destroyed.
OwnerWindowClipboard ShellClipboard::ownerWindowClipboard()
{
    return OwnerWindowClipboard{[this](ui::ClipboardFormat format) { return renderFormat(format); },
                                [this] { renderAllClipboardFormats(); },
                                [this] { clipboardDestroyed(); }};
}

void ShellClipboard::renderAllAtExit() noexcept
{
    // An exception leaving a noexcept function would terminate the process, so both handlers are
    // needed: the second takes what does not derive from std::exception.
    try
    {
        get().renderAllClipboardFormats();
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The clipboard could not be rendered at exit: " << exception.what());
    }
    catch (...)
    {
        LOG_ERR("The clipboard could not be rendered at exit");
    }
}

// Clears the kit and both flags, so that a further renderAllClipboardFormats can run; the platform
// stays as it was set.
void ShellClipboard::resetForTest()
{
    _kit.store(nullptr);
    _engineOwnsClipboard.store(false);
    _allFormatsRendered.store(false);
}
