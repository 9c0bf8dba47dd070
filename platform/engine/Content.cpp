// The stand-in engine's plain document format (see Content.hpp).

#include "platform/engine/Content.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

namespace tvengine
{

namespace
{

// One row of the extension table. The extension is held without its dot and in lower case, the
// form extensionOf() returns, so typeOfPath() can compare the two directly.
struct ExtensionType
{
    const char* extension;
    DocumentType type;
};

constexpr ExtensionType Extensions[] = {
    {"tvt", DocumentType::Text},          {"odt", DocumentType::Text},
    {"ott", DocumentType::Text},          {"docx", DocumentType::Text},
    {"doc", DocumentType::Text},          {"rtf", DocumentType::Text},
    {"txt", DocumentType::Text},          {"tvs", DocumentType::Spreadsheet},
    {"ods", DocumentType::Spreadsheet},   {"ots", DocumentType::Spreadsheet},
    {"xlsx", DocumentType::Spreadsheet},  {"xls", DocumentType::Spreadsheet},
    {"csv", DocumentType::Spreadsheet},   {"tvp", DocumentType::Presentation},
    {"odp", DocumentType::Presentation},  {"otp", DocumentType::Presentation},
    {"pptx", DocumentType::Presentation}, {"ppt", DocumentType::Presentation},
    {"tvd", DocumentType::Drawing},       {"odg", DocumentType::Drawing},
    {"otg", DocumentType::Drawing},
};

// The text after the last '/', so "dir/b.txt" gives "b.txt". A path without a slash comes back
// whole, and one that ends in a slash gives an empty name.
std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The part directive of a type ("sheet", "slide", "page"); null for text documents.
const char* partDirective(DocumentType type)
{
    // The null for other types matters to both callers: parseContent() then recognises no part
    // directive, and formatContent() writes no heading line for the part.
    switch (type)
    {
    case DocumentType::Spreadsheet:
        return "sheet";
    case DocumentType::Presentation:
        return "slide";
    case DocumentType::Drawing:
        return "page";
    default:
        return nullptr;
    }
}

// Empty cells are kept, so "a,,b," gives four cells: "a", "", "b" and "". An empty line gives one
// empty cell, never an empty vector.
std::vector<std::string> splitCells(std::string_view line, char separator)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = line.find(separator, start);
        // With no separator left, npos is passed on as the count and substr() takes the rest of
        // the line as the last cell.
        cells.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return cells;
}

/// One cell ("B2": capital letters, then digits not starting with 0) at the start of `text`:
/// its length, 0 when there is none.
std::size_t cellAt(std::string_view text)
{
    // This measures a prefix, so the caller must check what follows: "AB12:C3" gives 4 and "A1B"
    // gives 2. "A01" gives 0 because its digits start with 0. Column and row have no upper limit
    // here.
    std::size_t i = 0;
    while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z')
        ++i;
    const std::size_t letters = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (letters == 0 || i == letters || text[letters] == '0')
        return 0;
    return i;
}

/// A cell or a range of two cells joined by ':'.
bool isCellRange(std::string_view text)
{
    const std::size_t first = cellAt(text);
    // Covers the two cases without a second cell: no cell at the start is a failure, while a cell
    // that fills the whole text, such as "A1", is a valid range by itself.
    if (first == 0 || first == text.size())
        return first != 0;
    const std::size_t second = cellAt(text.substr(first + 1));
    // The second cell must reach the end of the text. For "A1:C4", first is 2, text[2] is ':' and
    // second is 2, which equals 5 - 2 - 1. The corners are not compared, so "C4:A1" passes too.
    return text[first] == ':' && second != 0 && second == text.size() - first - 1;
}

/// An alt text as the "@image" line holds it: '%' and the control characters (which would end
/// or bend the line) as "%XX", the rest as it is; `percentDecoded` undoes it.
std::string escapedAlt(std::string_view alt)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(alt.size());
    for (const char c : alt)
    {
        const auto byte = static_cast<unsigned char>(c);
        // '%' has to be escaped along with the control characters, or an alt text that already
        // holds "%41" would be read back as "A". "50%" followed by a line feed becomes "50%25%0A".
        if (byte == '%' || byte < 0x20 || byte == 0x7F)
            out.append(1, '%').append(1, Hex[byte >> 4]).append(1, Hex[byte & 0xF]);
        else
            out += c;
    }
    return out;
}

} // namespace

// Encodes one code point as one to four UTF-8 bytes. Surrogates and values above 0x10FFFF have no
// UTF-8 form and give an empty string, which a caller can tell from code 0, since that gives a
// string of one zero byte.
std::string utf8Of(char32_t code)
{
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return {};
    std::string out;
    if (code < 0x80)
        out += static_cast<char>(code);
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        // Three bytes carry 4, 6 and 6 bits. For 0x20AC they are 0xE0 | 2, 0x80 | 0x02 and 0x80 |
        // 0x2C, that is E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Decodes "%XX" with hex digits of either case. A '%' without two hex digits after it is copied as
// it stands, so malformed input never fails: "100%" stays "100%" and "%4g" stays "%4g".
std::string percentDecoded(std::string_view text)
{
    const auto hex = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // The length test comes first so that the two look-ahead reads stay inside the view. In
        // "%41", i + 2 is 2, below the size of 3, and the escape is still taken at the very end of
        // the text.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0)
        {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Replaces the characters that have a meaning in markup. It makes one pass over the input and
// never looks at its own output, so the '&' of an added entity is not escaped again; calling it
// twice on a text does escape twice. The apostrophe is replaced only on request.
std::string markupEscaped(std::string_view text, bool apostrophe)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += apostrophe ? "&apos;" : "'";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// True when the text has no byte below 0x20 and no 0x7F. Bytes from 0x80 up pass, so UTF-8 names
// are accepted, and so does an empty text; isPlainFileName() therefore tests for emptiness itself.
bool isPrintable(std::string_view text)
{
    // The cast is needed where char is signed: bytes from 0x80 up would be negative there and
    // count as below 0x20.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Accepts a single path component: not empty, no '/', neither of the directory entries "." and
// "..", and no control characters.
bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           isPrintable(name);
}

// Returns the offset where the first malformed sequence starts, not the offset of the bad byte
// inside it. Offset 0 is a real result, so npos is what says the text is valid; compare with npos
// rather than testing for zero.
std::size_t invalidUtf8At(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // The smallest code point that needs this many bytes. It rejects overlong forms: C0 80
        // decodes to 0, which is below the minimum of 0x80 for two bytes.
        unsigned minimum = 0;
        unsigned code = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
        {
            length = 2;
            minimum = 0x80;
            code = c & 0x1F;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            length = 3;
            minimum = 0x800;
            code = c & 0x0F;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            length = 4;
            minimum = 0x10000;
            code = c & 0x07;
        }
        else
            return i;
        // A sequence cut off by the end of the text is an error, and this test also keeps the loop
        // below from reading past the end.
        if (i + length > text.size())
            return i;
        for (std::size_t k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (next & 0x3F);
        }
        // The bit patterns alone still admit overlong forms, surrogates and values beyond Unicode.
        // ED A0 80, for one, is well formed by its bits but decodes to 0xD800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += length;
    }
    return std::string_view::npos;
}

// The lower-case text after the last dot of the file name, so "Report.DOCX" gives "docx" and
// "a.tar.gz" gives "gz". The directory is removed first, so a dot in a directory name does not
// count.
std::string extensionOf(const std::string& path)
{
    const std::string name = baseName(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" has none. A name that ends
    // in a dot also gives an empty result, through the substr() below.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = name.substr(dot + 1);
    // The lambda takes unsigned char because tolower() is undefined for negative values other than
    // EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Turns a zero-based index into a name counted from one: index 1 gives "Sheet2", "Slide 2" or
// "Page 2". The sheet name has no blank. Types without part directives get an empty name.
std::string defaultPartName(DocumentType type, std::size_t index)
{
    const std::string number = std::to_string(index + 1);
    switch (type)
    {
    case DocumentType::Spreadsheet:
        return "Sheet" + number;
    case DocumentType::Presentation:
        return "Slide " + number;
    case DocumentType::Drawing:
        return "Page " + number;
    default:
        return {};
    }
}

// Looks the extension up in the table. When it returns false, `type` is left untouched, so a
// caller must not read it then.
bool typeOfPath(const std::string& path, DocumentType& type)
{
    const std::string extension = extensionOf(path);
    for (const ExtensionType& entry : Extensions)
    {
        if (extension == entry.extension)
        {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// Over the function-size limit on purpose: one branch per kind of content line the stand-in engine
// reads.
//
// Granted at 197 lines.
// NOLINTNEXTLINE(readability-function-size)
Content parseContent(const std::string& text, DocumentType type, const std::string& name, bool csv)
{
    // A zero byte is valid UTF-8, so the check below would let it through; it needs a test of its
    // own. Both checks cover the whole text before any line is parsed.
    if (text.find('\0') != std::string::npos)
        throw ContentError("Cannot read '" + name +
                           "': it is a binary file, not a document of the plain format");
    if (const std::size_t bad = invalidUtf8At(text); bad != std::string_view::npos)
        throw ContentError("Cannot read '" + name + "': the text is not UTF-8 (byte " +
                           std::to_string(bad) + ')');

    Content content;
    content.type = type;
    const char* const directive = partDirective(type);
    const char separator = csv ? ',' : '\t';
    // Set by content lines and by directives that create or fill a part. The password directives
    // are refused once it is true; @signed-by, @template, @external-links and @section leave it
    // alone.
    bool contentSeen = false;
    // The section the next slide starts.
    std::string section;

    const auto currentPart = [&]() -> Part&
    {
        // Content may come before any part directive, and text documents have no such directive at
        // all, so the first part is made on demand under its default name.
        if (content.parts.empty())
        {
            content.parts.emplace_back();
            content.parts.back().name = defaultPartName(type, 0);
        }
        return content.parts.back();
    };
    // Where the current slide's content lines go: its plain lines, a text object, its notes.
    std::vector<std::string>* sink = nullptr;
    // Returns the field to assign, so the caller can write through it. The words "layout" and
    // "part" are tested and anything else means intent; the caller must pass no word beyond these
    // three. An empty value throws before a part is created, and a repeated directive replaces the
    // earlier value.
    const auto slideAttribute = [&](std::string_view word, std::string_view argument,
                                    const std::string& where) -> std::string&
    {
        if (argument.empty())
            throw ContentError("Cannot read " + where + ": @" + std::string(word) +
                               " needs a value");
        contentSeen = true;
        Part& part = currentPart();
        return word == "layout" ? part.layout : word == "part" ? part.outlinePart : part.intent;
    };

    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // `start` may equal the size: after a final line feed one more round runs, finds an empty last
    // line and leaves through the break. "a\n" is thus one line, and "a\n\n" is two.
    while (!text.empty() && start <= text.size())
    {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        // A final line feed ends the last line; it does not start another one.
        if (last && line.empty() && lineNumber > 1)
            break;
        // Accepts files with CR LF line ends. Just one '\r' is removed, and it happens before the
        // directive test so that no directive argument ends in it.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const std::string where = "'" + name + "' line " + std::to_string(lineNumber);
        if (!line.empty() && line.front() == '@')
        {
            if (line.size() > 1 && line[1] == '@')
                line.remove_prefix(1); // an escaped '@': content
            else
            {
                // The argument is everything after the first blank, further blanks included.
                // "@object 3" has its blank at 7, which gives the word "object" and the argument
                // "3". A lone '@' gives an empty word and ends as an unknown directive.
                const std::size_t blank = line.find(' ');
                const std::string_view word = line.substr(
                    1, blank == std::string_view::npos ? std::string_view::npos : blank - 1);
                const std::string_view argument =
                    blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
                if (word == "password" || word == "modify-password")
                {
                    if (contentSeen)
                        throw ContentError("Cannot read " + where + ": @" + std::string(word) +
                                           " must come before the content");
                    if (argument.empty())
                        throw ContentError("Cannot read " + where + ": @" + std::string(word) +
                                           " needs a password");
                    (word == "password" ? content.password : content.modifyPassword) = argument;
                }
                else if (word == "signed-by")
                {
                    if (argument.empty())
                        throw ContentError("Cannot read " + where + ": @signed-by needs a name");
                    content.signedBy.emplace_back(argument);
                }
                else if (directive != nullptr && word == directive)
                {
                    contentSeen = true;
                    Part part;
                    // The size is read before the new part is added, so it is the new part's
                    // zero-based index: an unnamed second slide becomes "Slide 2".
                    part.name = argument.empty() ? defaultPartName(type, content.parts.size())
                                                 : std::string(argument);
                    part.section = std::move(section);
                    content.parts.push_back(std::move(part));
                    // A moved-from string has an unspecified value. Clearing it makes sure that a
                    // section name belongs to one slide and is not repeated on the next.
                    section.clear();
                    // The sink points into the previous part, and adding to `parts` may have moved
                    // that part. Without this reset, lines of the new slide would go to the old
                    // slide or through a dangling pointer.
                    sink = nullptr;
                }
                else if (word == "external-links")
                {
                    if (argument != "disabled" && argument != "enabled")
                        throw ContentError("Cannot read " + where +
                                           ": @external-links needs disabled or enabled");
                    content.externalLinks = argument;
                }
                else if (type == DocumentType::Spreadsheet && word == "print-range")
                {
                    if (!isCellRange(argument))
                        throw ContentError("Cannot read " + where +
                                           ": @print-range needs a range such as A1:C4");
                    contentSeen = true;
                    currentPart().printRanges.emplace_back(argument);
                }
                else if (type == DocumentType::Presentation && word == "template")
                {
                    if (argument.empty())
                        throw ContentError("Cannot read " + where + ": @template needs a name");
                    content.designTemplate = argument;
                }
                else if (type == DocumentType::Presentation &&
                         (word == "layout" || word == "part" || word == "intent"))
                    slideAttribute(word, argument, where) = argument;
                else if (type == DocumentType::Presentation && word == "object")
                {
                    int number = -1;
                    const auto [stop, error] =
                        std::from_chars(argument.data(), argument.data() + argument.size(), number);
                    // from_chars() stops at the first character that is not part of the number
                    // without reporting an error, so "3x" is caught by comparing the stop
                    // position. It also accepts a minus sign, hence the lower bound.
                    if (error != std::errc() || stop != argument.data() + argument.size() ||
                        number < 0 || number >= MaxTextObjects)
                        throw ContentError("Cannot read " + where +
                                           ": @object needs a number from 0 to " +
                                           std::to_string(MaxTextObjects - 1));
                    contentSeen = true;
                    // Indexing creates the entry, so an object without lines still exists. Content
                    // lines go there until the next @object, @notes or @slide; naming the same
                    // number again adds to its lines.
                    sink = &currentPart().objects[number];
                }
                else if (type == DocumentType::Presentation && word == "image")
                {
                    // "<n> <url>" or "<n> <url> <alt>": the alt text may hold blanks.
                    const std::size_t urlAt = argument.find(' ');
                    // For "2 pic.png A red car", urlAt is 1, digits is "2" and rest is "pic.png A
                    // red car"; altAt is then 7, which leaves "A red car" as the alt text. A
                    // doubled blank after the number makes the URL empty and is refused.
                    const std::string_view digits = argument.substr(0, urlAt);
                    const std::string_view rest = urlAt == std::string_view::npos
                                                      ? std::string_view()
                                                      : argument.substr(urlAt + 1);
                    const std::size_t altAt = rest.find(' ');
                    int number = -1;
                    const auto [stop, error] =
                        std::from_chars(digits.data(), digits.data() + digits.size(), number);
                    if (error != std::errc() || stop != digits.data() + digits.size() ||
                        number < 0 || number >= MaxTextObjects || rest.substr(0, altAt).empty())
                        throw ContentError("Cannot read " + where +
                                           ": @image needs an object number from 0 to " +
                                           std::to_string(MaxTextObjects - 1) + " and a URL");
                    contentSeen = true;
                    // A second @image with the same number replaces the URL and the alt text. The
                    // sink is not changed, so content lines after an @image still go where they
                    // went before it.
                    SlideImage& image = currentPart().images[number];
                    image.url = rest.substr(0, altAt);
                    image.alt = altAt == std::string_view::npos
                                    ? std::string()
                                    : percentDecoded(rest.substr(altAt + 1));
                }
                else if (type == DocumentType::Presentation && word == "notes" && argument.empty())
                {
                    contentSeen = true;
                    sink = &currentPart().notes;
                }
                else if (word == "format")
                {
                    // The argument is stored whole and is not interpreted here; the test just
                    // makes sure that a blank separates two pieces.
                    if (argument.find(' ') == std::string_view::npos)
                        throw ContentError("Cannot read " + where +
                                           ": @format needs a range and a command");
                    contentSeen = true;
                    currentPart().formatting.emplace_back(argument);
                }
                else if (type == DocumentType::Presentation && word == "section")
                {
                    if (argument.empty())
                        throw ContentError("Cannot read " + where + ": @section needs a name");
                    // Held back until the next @slide takes it, because a section starts with a
                    // slide that does not exist yet.
                    section = argument;
                }
                else
                    throw ContentError("Cannot read " + where + ": unknown directive @" +
                                       std::string(word));
                continue;
            }
        }

        contentSeen = true;
        Part& part = currentPart();
        // The sink is set by @object and @notes alone, which need a presentation, so text, drawing
        // and spreadsheet lines always take the branches below.
        if (sink != nullptr)
            sink->emplace_back(line);
        else if (type == DocumentType::Spreadsheet)
            part.rows.push_back(splitCells(line, separator));
        else
            part.paragraphs.emplace_back(line);
    }

    // An empty file is an empty document: one empty part.
    Part& part = currentPart();
    // Gives a document with no content one empty paragraph to work on. Spreadsheets may stay
    // without rows, and a lone slide that has objects, images or notes is not empty.
    if (type != DocumentType::Spreadsheet && part.paragraphs.empty() && part.objects.empty() &&
        part.images.empty() && part.notes.empty() && content.parts.size() == 1)
        part.paragraphs.emplace_back();
    return content;
}

// The counterpart of parseContent(): it writes the directives in an order the parser accepts.
// `csv` changes the cell separator only; directives are written either way.
std::string formatContent(const Content& content, bool csv)
{
    std::string text;
    const auto line = [&text](std::string_view value)
    {
        // Doubles a leading '@' so that the parser takes the line as content and strips one again:
        // "@home" is written as "@@home". Content must go through this helper, while directives
        // must not.
        if (!value.empty() && value.front() == '@')
            text += '@';
        text.append(value).append(1, '\n');
    };
    // The passwords come first because the parser refuses them after content.
    if (!content.password.empty())
        text.append("@password ").append(content.password).append(1, '\n');
    if (!content.modifyPassword.empty())
        text.append("@modify-password ").append(content.modifyPassword).append(1, '\n');
    for (const std::string& signer : content.signedBy)
        text.append("@signed-by ").append(signer).append(1, '\n');
    const auto directiveLine = [&text](const char* word, const std::string& value)
    {
        // An empty value means that nothing was set. The line is left out, since the parser
        // rejects these directives without an argument.
        if (!value.empty())
            text.append(1, '@').append(word).append(1, ' ').append(value).append(1, '\n');
    };
    directiveLine("template", content.designTemplate);
    directiveLine("external-links", content.externalLinks);

    const char* const directive = partDirective(content.type);
    const char separator = csv ? ',' : '\t';
    for (const Part& part : content.parts)
    {
        // The section goes before the slide's own directive, because the parser gives a section to
        // the next slide it meets.
        if (!part.section.empty())
            text.append("@section ").append(part.section).append(1, '\n');
        if (directive != nullptr)
            text.append(1, '@').append(directive).append(1, ' ').append(part.name).append(1, '\n');
        directiveLine("layout", part.layout);
        directiveLine("part", part.outlinePart);
        directiveLine("intent", part.intent);
        for (const std::string& range : part.printRanges)
            directiveLine("print-range", range);
        if (content.type == DocumentType::Spreadsheet)
        {
            for (const std::vector<std::string>& row : part.rows)
            {
                std::string joined;
                for (std::size_t i = 0; i < row.size(); ++i)
                {
                    if (i > 0)
                        joined += separator;
                    joined += row[i];
                }
                line(joined);
            }
        }
        else
            for (const std::string& paragraph : part.paragraphs)
                line(paragraph);
        // Objects must follow the plain paragraphs: after an @object line the parser sends content
        // to that object, and no directive leads back to the slide's plain lines.
        for (const auto& [number, paragraphs] : part.objects)
        {
            text.append("@object ").append(std::to_string(number)).append(1, '\n');
            for (const std::string& paragraph : paragraphs)
                line(paragraph);
        }
        for (const auto& [number, image] : part.images)
        {
            // The alt text comes last on the line because it may hold blanks. It is escaped so
            // that a line feed in it cannot end the directive early.
            text.append("@image ").append(std::to_string(number)).append(1, ' ').append(image.url);
            if (!image.alt.empty())
                text.append(1, ' ').append(escapedAlt(image.alt));
            text.append(1, '\n');
        }
        // Notes follow the objects for the same reason: content after @notes goes to the notes
        // until the next slide. The @format lines after them are directives and do not end up in
        // the notes.
        if (!part.notes.empty())
            text.append("@notes\n");
        for (const std::string& paragraph : part.notes)
            line(paragraph);
        for (const std::string& format : part.formatting)
            directiveLine("format", format);
    }
    return text;
}

// Loads a document from disk. The type comes from the file name alone and is settled before the
// disk is touched, so an unknown extension is reported even when the file does not exist. Failures
// are thrown as ContentError.
Content readContent(const std::string& path)
{
    const std::string name = baseName(path);
    DocumentType type;
    if (!typeOfPath(path, type))
    {
        const std::string extension = extensionOf(path);
        throw ContentError("Cannot read '" + name + "': " +
                           (extension.empty() ? std::string("the file name has no extension")
                                              : "unknown document type '." + extension + '\''));
    }

    // errno is kept at once: building the exception allocates, which may change it.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        const int error = errno;
        if (error == ENOENT)
            throw ContentError("File not found: " + path);
        throw ContentError("Cannot open '" + name + "': " + std::strerror(error));
    }
    // Directories and devices are refused before the open. Opening a named pipe, for example,
    // could block until something writes to it.
    if (!S_ISREG(st.st_mode))
        throw ContentError("Cannot open '" + name + "': not a file");
    // The size is checked before the content is loaded into memory. A file of exactly the limit is
    // still accepted.
    if (static_cast<std::size_t>(st.st_size) > MaxContentBytes)
        throw ContentError("Cannot read '" + name + "': the file is larger than " +
                           std::to_string(MaxContentBytes / (1024 * 1024)) + " MiB");

    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        const int error = errno;
        throw ContentError("Cannot open '" + name + "': " + std::strerror(error));
    }
    std::ostringstream text;
    // For an empty file this sets the failbit of `text`, because no characters were inserted. That
    // does no harm: str() still returns an empty string, which parses as an empty document.
    text << in.rdbuf();
    if (in.bad())
        throw ContentError("Cannot read '" + name + "': read error");
    // extensionOf() returns lower case, so "DATA.CSV" is split at commas too. Other spreadsheet
    // extensions use tabs.
    return parseContent(text.str(), type, name, extensionOf(path) == "csv");
}

} // namespace tvengine
