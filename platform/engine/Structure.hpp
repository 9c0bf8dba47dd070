// The structure of a document as the stand-in engine describes it: the link targets (headings,
// sheets, slides, pages), the body text as markdown, and the parts the live model holds.
//
// A heading of a text document is a paragraph that begins with "#" (its level the number of
// them); its target is "<n>.<heading>|outline", n counting the headings from 1. A sheet's target
// is "<name>|table", a slide's "<name>|slide", a page's "<name>|page".
//
// Threads: pure functions over values; safe from any thread.
#pragma once

#include "platform/engine/Content.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tvengine
{

/// A body text longer than this is cut (at a line's end when one is near) and marked truncated.
inline constexpr std::size_t MaxBodyTextBytes = 64 * 1024;

struct Heading
{
    /// 1 for the first heading of the document.
    int number = 0;
    /// The number of "#" it begins with.
    int level = 0;
    /// Its text, without the "#"s and the blanks after them.
    std::string text;
    /// Its paragraph's index.
    std::size_t paragraph = 0;

    /// "<n>.<text>|outline".
    std::string target() const;
};

/// The headings of a text document's body, in order.
std::vector<Heading> headingsOf(const Part& body);

/// A content control of a text paragraph ("{{<tag>|<alias>|<content>}}").
struct ContentControl
{
    std::size_t paragraph = 0;
    /// Where its markup begins in the paragraph, and its length.
    std::size_t at = 0;
    std::size_t length = 0;
    std::string tag;
    std::string alias;
    std::string content;

    /// Its markup with `content` in place of its own.
    std::string markup(const std::string& newContent) const;
};

/// The content controls of a text document's body, in order.
std::vector<ContentControl> contentControlsOf(const Part& body);

/// A paragraph as read: its content controls shown as their content.
std::string readableText(const std::string& paragraph);

/// The paragraphs [first, end) of the section that `target` names: "<n>.<heading>|outline" (or
/// the heading's text before "|outline"), from the heading to the next one of its level or
/// above. False when no heading matches.
bool sectionOf(const Part& body, const std::string& target, std::size_t& first, std::size_t& end);

/// The body text of a document for a filter "text[,range:<range>][,target:<target>]" (the
/// target percent-encoded): {"DocStructure": {"BodyText": {"markdown", "truncated"}}} and, when
/// the markdown was cut at `MaxBodyTextBytes`, "link_targets" (as `linkTargets`). A sheet comes
/// as a markdown grid (a range as the grid of its cells: "A1:C3", "Sums!B2:D4", "B2"); slides and
/// pages as sections of their lines, text objects (a picture as "![alt](url)") and notes; a
/// target gives its section (a heading), sheet, slide or page. {"error": why} for a range or target
/// that names nothing.
std::string bodyText(const Content& content, const std::string& filter);

/// The live model's structure for ".kemo:ExtractDocumentStructure?filter=": "slides" the
/// presentation's slides ({"DocStructure": {"template", "slides": [{"index", "name", "layout",
/// "part", "intent", "objects": [{"index", "text", "image": {"url", "alt"} when the object has
/// a picture}...], "notes"}...]}}), "contentcontrol" a text document's content controls
/// ({"DocStructure": {"ContentControls": [{"index", "tag", "alias", "content"}...]}}), empty
/// everything of the kind: a text's "paragraphs" with its "ContentControls", the slides, "sheets"
/// [{"name", "rows"}] or "pages" [{"name", "lines"}].
/// {"error": why} for a filter the document does not have.
std::string documentStructure(const Content& content, const std::string& filter);

/// {"Headings": {"<heading>": "<n>.<heading>|outline", ...}} for a text document (a repeated
/// heading's label gets " (2)", " (3)" ...); {"Sheets"|"Slides"|"Pages": {"<name>": target}}
/// for the others. Compact JSON.
std::string linkTargets(const Content& content);

} // namespace tvengine
