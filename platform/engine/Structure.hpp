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

/// {"Headings": {"<heading>": "<n>.<heading>|outline", ...}} for a text document (a repeated
/// heading's label gets " (2)", " (3)" ...); {"Sheets"|"Slides"|"Pages": {"<name>": target}}
/// for the others. Compact JSON.
std::string linkTargets(const Content& content);

} // namespace tvengine
