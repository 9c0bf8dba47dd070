// The stand-in engine's document structure (see Structure.hpp).

#include "platform/engine/Structure.hpp"

#include "platform/engine/Formula.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

namespace tvengine
{

namespace
{

// Turns a document held as values into compact JSON texts: link targets, body text as markdown,
// and the live model's structure. headingsOf and contentControlsOf parse paragraph text afresh on
// each call, and the section, link and control code builds on them, so no parse result is kept.
// bodyText picks a section, range, sheet or slide by its filter, appends markdown to one string,
// then cuts it to the limit. Replies are built from key-ordered objects, so the order of the set
// calls is the order of the keys in the output. Text documents are read from the first part, which
// must exist.
Poco::JSON::Object::Ptr orderedObject()
{
    return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

std::string compact(const Poco::JSON::Object::Ptr& object)
{
    // An indent of 0 makes Poco write the whole object without line breaks.
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

/// `label`, or with " (2)", " (3)" ... when `object` has it already.
std::string uniqueLabel(const Poco::JSON::Object::Ptr& object, const std::string& label)
{
    std::string unique = label;
    // The count starts at 2 on each call and every candidate is tested, so with "Intro" and "Intro
    // (2)" present the third one becomes "Intro (3)". Without this a repeated label would
    // overwrite the earlier entry.
    for (int n = 2; object->has(unique); ++n)
        unique = label + " (" + std::to_string(n) + ')';
    return unique;
}

Poco::JSON::Object::Ptr linkTargetObject(const Content& content)
{
    Poco::JSON::Object::Ptr group = orderedObject();
    Poco::JSON::Object::Ptr targets = orderedObject();
    if (content.type == DocumentType::Text)
    {
        for (const Heading& heading : headingsOf(content.parts.front()))
            group->set(uniqueLabel(group, heading.text), heading.target());
        targets->set("Headings", group);
        return targets;
    }
    // These words must stay the same as the kinds that bodyText passes to partOfTarget, or the
    // targets handed out here would no longer be found.
    const char* kind = content.type == DocumentType::Spreadsheet    ? "table"
                       : content.type == DocumentType::Presentation ? "slide"
                                                                    : "page";
    // Only the label is made unique. The target carries the part's name unchanged, because
    // partOfTarget looks the part up by that name.
    for (const Part& part : content.parts)
        group->set(uniqueLabel(group, part.name), part.name + '|' + kind);
    targets->set(content.type == DocumentType::Spreadsheet    ? "Sheets"
                 : content.type == DocumentType::Presentation ? "Slides"
                                                              : "Pages",
                 group);
    return targets;
}

Poco::JSON::Object::Ptr errorObject(const std::string& message)
{
    Poco::JSON::Object::Ptr error = orderedObject();
    error->set("error", message);
    return error;
}

/// A markdown table cell: "|" escaped.
std::string cellText(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        // A bare "|" would end the cell and shift the rest of the row by a column.
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

/// The grid of the cells [left, right] x [top, bottom] of a sheet, with column letters and row
/// numbers.
void appendGrid(std::string& out, const Part& sheet, int left, int top, int right, int bottom)
{
    // The header's first cell stays blank because that column holds the row numbers. All four
    // bounds are zero-based and inclusive.
    out += "|   |";
    for (int c = left; c <= right; ++c)
        out += ' ' + columnName(c) + " |";
    // The separator needs one mark for the row number column and one for each sheet column, or the
    // lines would not read as a markdown table.
    out += "\n|---|";
    for (int c = left; c <= right; ++c)
        out += "---|";
    out += '\n';
    for (int r = top; r <= bottom; ++r)
    {
        out += "| " + std::to_string(r + 1) + " |";
        // A requested range may reach below the stored rows. Such rows have no cells to point to
        // and are still written, numbered and empty.
        const std::vector<std::string>* cells = r < static_cast<int>(sheet.rows.size())
                                                    ? &sheet.rows[static_cast<std::size_t>(r)]
                                                    : nullptr;
        for (int c = left; c <= right; ++c)
        {
            // Rows may differ in length, so the column is checked against this row's own size and
            // a missing cell is written as blank.
            const bool has = cells != nullptr && c < static_cast<int>(cells->size());
            out += ' ' + (has ? cellText((*cells)[static_cast<std::size_t>(c)]) : std::string()) +
                   " |";
        }
        out += '\n';
        // Far more than can be shown: the cut happens later anyway.
        if (out.size() > 2 * MaxBodyTextBytes)
            return;
    }
}

void appendSheet(std::string& out, const Part& sheet)
{
    out += "## " + sheet.name + "\n\n";
    // The grid is as wide as the widest row; shorter rows are filled up with blanks by appendGrid.
    std::size_t columns = 0;
    for (const auto& row : sheet.rows)
        columns = std::max(columns, row.size());
    // Rows that are all without cells count as empty too, since the last column would otherwise be
    // -1.
    if (sheet.rows.empty() || columns == 0)
    {
        out += "(empty)\n\n";
        return;
    }
    // The bounds are inclusive, hence the minus one: 3 rows with a widest row of 4 cells give
    // columns 0 to 3 and rows 0 to 2.
    appendGrid(out, sheet, 0, 0, static_cast<int>(columns) - 1,
               static_cast<int>(sheet.rows.size()) - 1);
    out += '\n';
}

template <typename Lines> void appendLines(std::string& out, const Lines& lines)
{
    for (const std::string& line : lines)
        out += line + '\n';
}

/// The numbers of a slide's objects, those with text and those with a picture, in order.
std::vector<int> objectNumbers(const Part& slide)
{
    std::vector<int> numbers;
    for (const auto& object : slide.objects)
        numbers.push_back(object.first);
    for (const auto& image : slide.images)
        numbers.push_back(image.first);
    // std::unique drops only neighbouring duplicates, so the sort must come first. Text objects 1
    // and 3 with pictures 2 and 3 give 1, 3, 2, 3, then 1, 2, 3.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

void appendSlide(std::string& out, const Part& slide, std::size_t index, const char* word)
{
    out += "## " + std::string(word) + ' ' + std::to_string(index + 1) + ": " + slide.name + "\n\n";
    if (!slide.layout.empty())
        out += "Layout: " + slide.layout + '\n';
    appendLines(out, slide.paragraphs);
    for (const int number : objectNumbers(slide))
    {
        // An object that has both text and a picture appears once, with its text lines first and
        // the picture after them.
        out += "\nObject " + std::to_string(number) + ":\n";
        if (const auto text = slide.objects.find(number); text != slide.objects.end())
            appendLines(out, text->second);
        if (const auto image = slide.images.find(number); image != slide.images.end())
            out += "![" + image->second.alt + "](" + image->second.url + ")\n";
    }
    if (!slide.notes.empty())
    {
        out += "\nNotes:\n";
        appendLines(out, slide.notes);
    }
    out += '\n';
}

/// The index of the part whose target (by name) is `target` ("<name>|<kind>"); -1 for none.
int partOfTarget(const Content& content, const std::string& target, const char* kind)
{
    const std::string suffix = std::string("|") + kind;
    // The kind must fit as well as the name: with kind "table", "Sales|table" looks up "Sales",
    // while "Sales|slide" gives -1.
    if (!target.ends_with(suffix))
        return -1;
    return sheetIndex(content, target.substr(0, target.size() - suffix.size()), -1);
}

template <typename Lines> Poco::JSON::Array::Ptr textArray(const Lines& lines)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const std::string& line : lines)
        array->add(line);
    return array;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    // The line break goes between lines and not after the last, unlike appendLines: "a" and "b"
    // give "a\nb", and no lines give an empty text.
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? "\n" : "") + lines[i];
    return text;
}

Poco::JSON::Array::Ptr slidesArray(const Content& content)
{
    Poco::JSON::Array::Ptr slides = new Poco::JSON::Array();
    for (std::size_t i = 0; i < content.parts.size(); ++i)
    {
        const Part& part = content.parts[i];
        Poco::JSON::Object::Ptr slide = orderedObject();
        // This index counts from 0, while the heading that appendSlide writes for the same slide
        // counts from 1.
        slide->set("index", static_cast<int>(i));
        slide->set("name", part.name);
        slide->set("layout", part.layout);
        slide->set("part", part.outlinePart);
        slide->set("intent", part.intent);
        Poco::JSON::Array::Ptr objects = new Poco::JSON::Array();
        for (const int number : objectNumbers(part))
        {
            Poco::JSON::Object::Ptr object = orderedObject();
            object->set("index", number);
            const auto text = part.objects.find(number);
            // The "text" key is present for every object; one that has just a picture gets an
            // empty text.
            object->set("text", text != part.objects.end() ? joined(text->second) : std::string());
            // Only an object with a picture says so.
            if (const auto image = part.images.find(number); image != part.images.end())
            {
                Poco::JSON::Object::Ptr picture = orderedObject();
                picture->set("url", image->second.url);
                picture->set("alt", image->second.alt);
                object->set("image", picture);
            }
            objects->add(object);
        }
        slide->set("objects", objects);
        slide->set("lines", textArray(part.paragraphs));
        slide->set("notes", joined(part.notes));
        slides->add(slide);
    }
    return slides;
}

Poco::JSON::Array::Ptr controlsArray(const Part& body)
{
    Poco::JSON::Array::Ptr controls = new Poco::JSON::Array();
    // The index runs on across paragraphs, so it is the control's position in the list from
    // contentControlsOf.
    int index = 0;
    for (const ContentControl& control : contentControlsOf(body))
    {
        Poco::JSON::Object::Ptr entry = orderedObject();
        entry->set("index", index++);
        entry->set("tag", control.tag);
        entry->set("alias", control.alias);
        entry->set("content", control.content);
        controls->add(entry);
    }
    return controls;
}

} // namespace

std::string ContentControl::markup(const std::string& newContent) const
{
    // Nothing is escaped here. contentControlsOf reads the same fields back only when the tag and
    // alias hold no "|" and no field holds "}}".
    return "{{" + tag + '|' + alias + '|' + newContent + "}}";
}

std::vector<ContentControl> contentControlsOf(const Part& body)
{
    std::vector<ContentControl> controls;
    for (std::size_t p = 0; p < body.paragraphs.size(); ++p)
    {
        const std::string& text = body.paragraphs[p];
        // The loop header does not advance by itself: each path through the body must move `at`
        // forward or break, or the same "{{" would be found for ever.
        for (std::size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at))
        {
            const std::size_t close = text.find("}}", at + 2);
            // With no "}}" after this opening, no later opening in the paragraph can have one
            // either, so the search of this paragraph ends.
            if (close == std::string::npos)
                break;
            // This is a view into the paragraph, not a copy; the fields are copied out of it
            // below.
            const std::string_view inner(text.data() + at + 2, close - at - 2);
            const std::size_t bar = inner.find('|');
            // When there is no first bar, the second search is skipped, because npos + 1 would
            // wrap to 0 and search from the start.
            const std::size_t second =
                bar == std::string_view::npos ? bar : inner.find('|', bar + 1);
            if (second == std::string_view::npos)
            {
                // Fewer than two bars is ordinary text. Stepping over just the "{{" lets the
                // search go on: in "{{x}} {{t|n|c}}" the second group is still found.
                at += 2;
                continue;
            }
            ContentControl control;
            control.paragraph = p;
            control.at = at;
            // The length covers both pairs of braces: "{{t|n|hi}}" at 0 has its "}}" at 8, which
            // gives 10.
            control.length = close + 2 - at;
            control.tag = inner.substr(0, bar);
            control.alias = inner.substr(bar + 1, second - bar - 1);
            // Only the first two bars separate fields, so "t|n|a|b" has the content "a|b".
            control.content = inner.substr(second + 1);
            controls.push_back(std::move(control));
            at = close + 2;
        }
    }
    return controls;
}

std::string readableText(const std::string& paragraph)
{
    // The paragraph is wrapped in a part of its own so that the parser for whole bodies can be
    // used; the offsets it gives then apply directly to `paragraph`.
    Part one;
    one.paragraphs.push_back(paragraph);
    std::string text;
    std::size_t from = 0;
    for (const ContentControl& control : contentControlsOf(one))
    {
        // Controls come in ascending order without overlap, so the plain text before each one runs
        // from the end of the last. "Hi {{t|n|Bob}}!" becomes "Hi ", then "Bob", then "!".
        text.append(paragraph, from, control.at - from).append(control.content);
        from = control.at + control.length;
    }
    return text.append(paragraph, from, std::string::npos);
}

bool sectionOf(const Part& body, const std::string& target, std::size_t& first, std::size_t& end)
{
    static const std::string outline = "|outline";
    // On a false return `first` and `end` are left as the caller set them.
    if (!target.ends_with(outline))
        return false;
    const std::string name = target.substr(0, target.size() - outline.size());
    const std::vector<Heading> headings = headingsOf(body);
    for (std::size_t h = 0; h < headings.size(); ++h)
    {
        const Heading& heading = headings[h];
        // Both "2.Costs" and "Costs" name the second heading. The first match wins, so a bare text
        // shared by several headings gives the earliest; the number tells them apart.
        if (name != std::to_string(heading.number) + '.' + heading.text && name != heading.text)
            continue;
        first = heading.paragraph;
        // The section runs to the end of the body unless a heading of the same or a higher rank
        // follows. With levels 1, 2, 2, 1 at paragraphs 0, 3, 5 and 9, the first section is [0, 9)
        // and the second [3, 5).
        end = body.paragraphs.size();
        for (std::size_t next = h + 1; next < headings.size(); ++next)
            if (headings[next].level <= heading.level)
            {
                end = headings[next].paragraph;
                break;
            }
        return true;
    }
    return false;
}

std::string bodyText(const Content& content, const std::string& filter)
{
    std::string range;
    std::string target;
    // Whatever stands before the first comma is skipped without a check; options begin after it.
    std::size_t start = filter.find(',');
    while (start != std::string::npos)
    {
        // The filter is split at commas before the target is decoded, so a comma inside a target
        // has to arrive percent-encoded. Unknown options are ignored, and the last of a repeated
        // option counts.
        const std::size_t end = filter.find(',', start + 1);
        const std::string option = filter.substr(
            start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (option.starts_with("range:"))
            range = option.substr(6);
        else if (option.starts_with("target:"))
            target = percentDecoded(option.substr(7));
        start = end;
    }

    std::string markdown;
    const std::vector<Part>& parts = content.parts;
    switch (content.type)
    {
    case DocumentType::Text:
    {
        std::size_t first = 0;
        std::size_t end = parts.front().paragraphs.size();
        // sectionOf narrows `first` and `end` to the section; without a target they keep spanning
        // the whole body.
        if (!target.empty() && !sectionOf(parts.front(), target, first, end))
            return compact(errorObject("No section matches the target: " + target));
        // Collecting stops once the text is past twice the limit. That is enough for the cut below
        // to notice the excess, without building all of a huge document.
        for (std::size_t p = first; p < end && markdown.size() <= 2 * MaxBodyTextBytes; ++p)
            markdown += readableText(parts.front().paragraphs[p]) + '\n';
        break;
    }
    case DocumentType::Spreadsheet:
    {
        // A range takes precedence: when one is given, the target is not looked at.
        if (!range.empty())
        {
            const std::size_t colon = range.find(':');
            CellAddress from;
            CellAddress to;
            // The sheet is named by the first corner alone, as in "Sums!B2:D4"; a sheet name on
            // the second corner is refused.
            if (!parseCellAddress(range.substr(0, colon), from) ||
                (colon != std::string::npos &&
                 (!parseCellAddress(range.substr(colon + 1), to) || !to.sheet.empty())))
                return compact(errorObject("Not a range: " + range));
            // A single address such as "B2" is a range of one cell.
            if (colon == std::string::npos)
                to = from;
            const int sheet = sheetIndex(content, from.sheet, 0);
            if (sheet < 0)
                return compact(errorObject("No such sheet: " + from.sheet));
            const Part& part = parts[static_cast<std::size_t>(sheet)];
            markdown += "## " + part.name + "\n\n";
            // The corners may come in any order: "C3:A1" gives the same grid as "A1:C3".
            appendGrid(markdown, part, std::min(from.column, to.column), std::min(from.row, to.row),
                       std::max(from.column, to.column), std::max(from.row, to.row));
            break;
        }
        // -1 stands for all sheets, which is why a target that finds nothing must be answered with
        // an error first.
        const int only = target.empty() ? -1 : partOfTarget(content, target, "table");
        if (!target.empty() && only < 0)
            return compact(errorObject("No sheet matches the target: " + target));
        for (std::size_t i = 0; i < parts.size() && markdown.size() <= 2 * MaxBodyTextBytes; ++i)
            if (only < 0 || static_cast<int>(i) == only)
                appendSheet(markdown, parts[i]);
        break;
    }
    default:
    {
        // Every kind that is neither text nor spreadsheet comes here; those other than
        // presentations use the word "page".
        const bool slides = content.type == DocumentType::Presentation;
        const int only =
            target.empty() ? -1 : partOfTarget(content, target, slides ? "slide" : "page");
        if (!target.empty() && only < 0)
            return compact(errorObject("No part matches the target: " + target));
        for (std::size_t i = 0; i < parts.size() && markdown.size() <= 2 * MaxBodyTextBytes; ++i)
            if (only < 0 || static_cast<int>(i) == only)
                appendSlide(markdown, parts[i], i, slides ? "Slide" : "Page");
        break;
    }
    }

    const bool truncated = markdown.size() > MaxBodyTextBytes;
    if (truncated)
    {
        // At a line's end when one is in the last half, else at a character's start.
        std::size_t cut = markdown.rfind('\n', MaxBodyTextBytes - 1);
        // A line end before the middle (32768 bytes) would throw away too much text, so the cut is
        // then made at the limit itself.
        if (cut == std::string::npos || cut < MaxBodyTextBytes / 2)
        {
            // UTF-8 continuation bytes have the top bits 10. Stepping back over them reaches the
            // character's first byte, so it is dropped whole: a three-byte character starting at
            // 65534 moves the cut from 65536 to 65534.
            cut = MaxBodyTextBytes;
            while (cut > 0 && (static_cast<unsigned char>(markdown[cut]) & 0xC0) == 0x80)
                --cut;
        }
        else
            ++cut;
        // The line break that was found is kept, and the result is at most MaxBodyTextBytes long,
        // since the search for it began one byte below the limit.
        markdown.resize(cut);
    }
    Poco::JSON::Object::Ptr body = orderedObject();
    body->set("markdown", markdown);
    body->set("truncated", truncated);
    // The targets let the reader of a cut text ask for one section, sheet, slide or page next.
    if (truncated)
        body->set("link_targets", linkTargetObject(content));
    Poco::JSON::Object::Ptr structure = orderedObject();
    structure->set("BodyText", body);
    Poco::JSON::Object::Ptr reply = orderedObject();
    reply->set("DocStructure", structure);
    return compact(reply);
}

std::string documentStructure(const Content& content, const std::string& filter)
{
    Poco::JSON::Object::Ptr structure = orderedObject();
    // This is read before the filter is examined, so a document of any kind needs at least one
    // part.
    const Part& first = content.parts.front();
    // A known filter on the wrong kind of document, such as "slides" on a text, falls through to
    // the error at the end.
    if (filter == "slides" && content.type == DocumentType::Presentation)
    {
        structure->set("template", content.designTemplate);
        structure->set("slides", slidesArray(content));
    }
    else if (filter == "contentcontrol" && content.type == DocumentType::Text)
        structure->set("ContentControls", controlsArray(first));
    else if (filter.empty())
    {
        switch (content.type)
        {
        case DocumentType::Text:
            // The paragraphs go out raw, with the markup of their controls, whereas bodyText shows
            // them through readableText.
            structure->set("paragraphs", textArray(first.paragraphs));
            structure->set("ContentControls", controlsArray(first));
            break;
        case DocumentType::Presentation:
            structure->set("template", content.designTemplate);
            structure->set("slides", slidesArray(content));
            break;
        default:
        {
            const bool sheets = content.type == DocumentType::Spreadsheet;
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
            for (const Part& part : content.parts)
            {
                Poco::JSON::Object::Ptr entry = orderedObject();
                entry->set("name", part.name);
                if (sheets)
                {
                    Poco::JSON::Array::Ptr rows = new Poco::JSON::Array();
                    // Each row keeps its own length here; nothing is padded as in the markdown
                    // grid.
                    for (const auto& row : part.rows)
                        rows->add(textArray(row));
                    entry->set("rows", rows);
                }
                else
                    entry->set("lines", textArray(part.paragraphs));
                list->add(entry);
            }
            structure->set(sheets ? "sheets" : "pages", list);
            break;
        }
        }
    }
    else
        return compact(
            errorObject("The document has no structure for the filter '" + filter + "'"));
    Poco::JSON::Object::Ptr reply = orderedObject();
    reply->set("DocStructure", structure);
    return compact(reply);
}

std::string Heading::target() const
{
    // sectionOf compares against this same "<n>.<text>" form, so the two must change together.
    return std::to_string(number) + '.' + text + "|outline";
}

std::vector<Heading> headingsOf(const Part& body)
{
    std::vector<Heading> headings;
    for (std::size_t i = 0; i < body.paragraphs.size(); ++i)
    {
        const std::string& paragraph = body.paragraphs[i];
        // A "#" as the very first character is enough: no blank is needed after it, and a "#"
        // after leading blanks does not count.
        if (paragraph.empty() || paragraph.front() != '#')
            continue;
        // For "## Costs" the hashes end at 2 and the text starts at 3, giving level 2 and "Costs".
        // A paragraph of nothing but "#" gives npos in both searches; its level is then its length
        // and its text is empty.
        const std::size_t hashes = paragraph.find_first_not_of('#');
        const std::size_t text = paragraph.find_first_not_of(' ', hashes);
        Heading heading;
        heading.number = static_cast<int>(headings.size()) + 1;
        heading.level = static_cast<int>(hashes == std::string::npos ? paragraph.size() : hashes);
        heading.text = text == std::string::npos ? std::string() : paragraph.substr(text);
        heading.paragraph = i;
        headings.push_back(std::move(heading));
    }
    return headings;
}

std::string linkTargets(const Content& content)
{
    return compact(linkTargetObject(content));
}

} // namespace tvengine
