// What a document of the stand-in engine holds, and the plain file format it is read from.
//
// Every document is a list of parts: a text document has one part of paragraphs, a spreadsheet
// one part per sheet (rows of cells), a presentation one per slide and a drawing one per page
// (each with its lines of text). That is all a painter needs: part names, paragraphs, cells.
//
// The file format is plain UTF-8 text, one line per paragraph, row or line of text; the file's
// extension says which kind of document it is:
//
//   text          .tvt (also .odt .ott .docx .doc .rtf .txt)
//   spreadsheet   .tvs (also .ods .ots .xlsx .xls .csv)   cells separated by tabs (',' in .csv)
//   presentation  .tvp (also .odp .otp .pptx .ppt)
//   drawing       .tvd (also .odg .otg)
//
// A line that starts with '@' is a directive:
//
//   @password <text>           the document opens only with this password (before any content)
//   @modify-password <text>    without this password the document opens read-only (likewise)
//   @signed-by <name>          the document carries a signature of <name> (any number of them)
//   @sheet <name>              starts a sheet (spreadsheets)
//   @slide <name>              starts a slide (presentations)
//   @section <name>            the next slide starts a section of that name (presentations)
//   @page <name>               starts a page (drawings)
//   @template <name>           the design template of a presentation
//   @external-links <state>    "disabled" or "enabled": whether links to other files stay
//                              without update (the engine has nothing to say without it)
//   @print-range <range>       a print range of the current sheet ("A1:C4", "B2"; spreadsheets)
//   @layout <name>             the current slide's automatic layout ("AUTOLAYOUT_TITLE")
//   @part <text>               the current slide's part in the deck's outline
//   @intent <text>             the current slide's intent in the deck's outline
//   @object <n>                the next lines are the current slide's text object n (0 to 63)
//   @image <n> <url> [<alt>]   the picture of the current slide's object n: its URL (no blank)
//                              and alt text (any text; '%' and control characters as "%XX")
//   @notes                     the next lines are the current slide's speaker notes
//   @format <range> <command>  a formatting command recorded on a range of the current part
//   @@...                      a content line that begins with one '@'
//
// A slide's lines before any "@object" or "@notes" are its plain lines. A format's range is
// "<paragraph>:<offset>-<paragraph>:<offset>" in the part's text, "<n>/" before it in text
// object n ("<n>/*" the whole object), "*" the whole part. In a text document's paragraph
// "{{<tag>|<alias>|<content>}}" is a content control (tag and alias without "|" or "}}").
//
// Content before the first part directive goes into a first part with a default name ("Sheet1",
// "Slide 1", "Page 1"). Anything else that begins with '@', NUL bytes and text that is not UTF-8
// make the file unreadable: the load fails with a text that says why and where.
//
// Threads: plain values and pure functions; safe from any thread.
#pragma once

#include "platform/engine/Paragraphs.hpp"

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvengine
{

/// The engine's document types, numbered as the kit interface numbers them.
enum class DocumentType : int
{
    Text = 0,
    Spreadsheet = 1,
    Presentation = 2,
    Drawing = 3
};

/// The picture an object of a slide shows: where it is and the text that describes it.
struct SlideImage
{
    std::string url;
    /// Empty when the picture has none.
    std::string alt;

    bool operator==(const SlideImage&) const = default;
};

/// One part: the text document's body, a sheet, a slide or a page.
struct Part
{
    /// "Sheet1", "Slide 1" ...; empty for the body of a text document.
    std::string name;
    /// Text documents, slides and pages: paragraphs or lines of text, in order.
    Paragraphs paragraphs;
    /// Spreadsheets: rows of cells, in order (rows may differ in length).
    std::vector<std::vector<std::string>> rows;
    /// Presentations: the name of the section that begins at this slide; empty when the slide
    /// goes on the section before it (or none).
    std::string section;
    /// Presentations: the slide's automatic layout by name; empty for none.
    std::string layout;
    /// Presentations: the slide's numbered text objects (0 the title), each its paragraphs.
    std::map<int, std::vector<std::string>> objects;
    /// Presentations: the pictures of the slide's objects, by object number (an object may
    /// have a picture, text, or both).
    std::map<int, SlideImage> images;
    /// Presentations: the speaker notes, one entry a paragraph.
    std::vector<std::string> notes;
    /// Presentations: the slide's part and intent in the deck's outline.
    std::string outlinePart;
    std::string intent;
    /// Formatting commands recorded on ranges of the part, in order: "<range> <command>".
    std::vector<std::string> formatting;
    /// Spreadsheets: the sheet's print ranges as written ("A1:C4"), in order.
    std::vector<std::string> printRanges;

    bool operator==(const Part&) const = default;
};

struct Content
{
    DocumentType type = DocumentType::Text;
    /// Never empty.
    std::vector<Part> parts;
    /// The password to open the document; empty when it has none.
    std::string password;
    /// The password to modify it; empty when it has none.
    std::string modifyPassword;
    /// The subjects whose signatures the document carries, in file order; empty when unsigned.
    std::vector<std::string> signedBy;
    /// Presentations: the design template; empty for none.
    std::string designTemplate;
    /// "disabled" or "enabled" as the file says ("@external-links"); empty when it does not.
    std::string externalLinks;
};

/// The text objects a slide may have: 0 to MaxTextObjects - 1.
inline constexpr int MaxTextObjects = 64;

/// Why a file could not be read; the text is the engine's error text.
class ContentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The extension of a path's file name in lower case, without the dot; empty when it has none.
std::string extensionOf(const std::string& path);

/// The document type of a file name by its extension (letter case ignored); false when the
/// extension is not one the engine reads.
bool typeOfPath(const std::string& path, DocumentType& type);

/// The offset of the first byte of `text` that is not part of well-formed UTF-8, or npos.
std::size_t invalidUtf8At(std::string_view text);

/// `text` with every "%" and two hexadecimal digits made the byte they stand for.
std::string percentDecoded(std::string_view text);

/// `text` with '&', '<', '>' and '"' written as entities, and '\'' as "&apos;" too with
/// `apostrophe` (XML text of any kind; HTML text keeps its apostrophes).
std::string markupEscaped(std::string_view text, bool apostrophe = true);

/// Whether `text` holds no control characters (below U+0020, and U+007F).
bool isPrintable(std::string_view text);

/// Whether `name` is one plain file name: not empty, "." or "..", without "/" or control
/// characters.
bool isPlainFileName(std::string_view name);

/// The UTF-8 form of a Unicode scalar value; empty for a surrogate or a code beyond U+10FFFF.
std::string utf8Of(char32_t code);

/// The largest file the engine reads.
inline constexpr std::size_t MaxContentBytes = 32 * 1024 * 1024;

/// Reads the document at `path`. Throws ContentError for a file that does not exist ("File not
/// found: <path>"), cannot be opened, is too large, has an unknown extension or is not in the
/// plain format.
Content readContent(const std::string& path);

/// Parses the text of a file of type `type`; `name` names the file in error texts and `csv`
/// separates cells with ',' instead of tabs. Throws ContentError.
Content parseContent(const std::string& text, DocumentType type, const std::string& name,
                     bool csv = false);

/// The text of `content` in the plain format, as `parseContent` reads it back (cells separated by
/// ',' instead of tabs with `csv`): the passwords, signatures and template first, every part
/// after its directive (text documents have none) with its attributes, plain lines, text
/// objects, images, notes and formats, a line that begins with '@' escaped as "@@", every line
/// ended by a line feed.
std::string formatContent(const Content& content, bool csv = false);

/// The name a new part of `type` gets when it is the `index`-th (0-based).
std::string defaultPartName(DocumentType type, std::size_t index);

} // namespace tvengine
