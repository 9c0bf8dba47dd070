// Fuzzes the deck text measures: any bytes are measured without reading past them, and the
// emphasis spans are sorted, non-empty, non-overlapping, styled and within their text.
#include "wsd/DeckSpec.hpp"

#include "common/Util.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
bool isValidUtf8(const std::string& text)
{
    return Util::utf16ToUtf8(Util::utf8ToUtf16(text)) == text;
}

/// Checks a span against the plain text of its paragraph (`wellFormed`: the paragraph as
/// written was well-formed UTF-8); `previousEnd` carries the end of the paragraph's last span.
void checkSpan(std::int64_t start, std::int64_t end, bool bold, bool italic,
               std::int64_t& previousEnd, const std::string& plain, bool wellFormed)
{
    if (start >= end || start < previousEnd || !(bold || italic))
        std::abort();
    // A unit never takes less than a byte; for well-formed text the measure is exact.
    if (static_cast<std::uint64_t>(end) > plain.size())
        std::abort();
    if (wellFormed && static_cast<std::uint64_t>(end) > DeckSpec::utf16Length(plain))
        std::abort();
    previousEnd = end;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string input(bytes, size);
    if (DeckSpec::utf16Length(bytes, size) > size)
        std::abort();

    const DeckSpec::StyledText styled = DeckSpec::parseEmphasis(input);
    std::int64_t previousEnd = 0;
    for (const DeckSpec::StyleSpan& span : styled.spans)
        checkSpan(span.start, span.end, span.bold, span.italic, previousEnd, styled.text,
                  isValidUtf8(input));

    // The input's lines as paragraphs: the joined result splits back into their plain texts.
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    for (std::size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1)
        paragraphs.push_back(input.substr(start, end - start));
    paragraphs.push_back(input.substr(start));

    const DeckSpec::StyledParagraphs joined = DeckSpec::parseParagraphs(paragraphs);
    std::vector<std::string> plains;
    start = 0;
    for (std::size_t end; (end = joined.text.find('\n', start)) != std::string::npos;
         start = end + 1)
        plains.push_back(joined.text.substr(start, end - start));
    plains.push_back(joined.text.substr(start));
    if (plains.size() != paragraphs.size())
        std::abort();

    std::int32_t paragraph = -1;
    for (const DeckSpec::ParagraphSpan& span : joined.spans)
    {
        if (span.paragraph < paragraph ||
            span.paragraph >= static_cast<std::int32_t>(plains.size()))
            std::abort();
        if (span.paragraph != paragraph)
            previousEnd = 0;
        paragraph = span.paragraph;
        checkSpan(span.start, span.end, span.bold, span.italic, previousEnd,
                  plains[static_cast<std::size_t>(span.paragraph)],
                  isValidUtf8(paragraphs[static_cast<std::size_t>(span.paragraph)]));
    }
    return 0;
}
