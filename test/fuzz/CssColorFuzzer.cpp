// The hover card's CSS colour reader on arbitrary text, with its guarantees checked:
//  - nothing escapes it, and it reads nothing outside the text;
//  - a text is either a colour (the same whatever the fallback, with no bits above blue) or
//    unreadable (the fallback itself, whichever is given);
//  - blanks and tabs around the text change nothing;
//  - a colour read comes back the same through its own "#rrggbb" and "rgb(r, g, b)" forms.
//
// Input: the colour text. Seeds: each accepted form and a few near misses.

#include "windows/vado/HoverCard.hpp"

#include "test/fuzz/FuzzSeeds.hpp"
#include "test/fuzz/FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

/// Fallbacks that no text gives: they have bits above blue.
constexpr std::uint32_t FirstFallback = 0xFF000000;
constexpr std::uint32_t SecondFallback = 0xA5000001;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> seeds()
{
    return {"#abc",
            "#abcd",
            "#102030",
            "#102030ff",
            " \t#FFF\t",
            "rgb(1, 2, 3)",
            "rgba(255,0,128,0.5)",
            "rgb(0 , , 10,,20)",
            "rgb(300, 0, 0)",
            "#12345",
            "red",
            "rgb(1, 2)",
            "rgb("};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::buildAndDropLogLines();
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's bytes, so that reading past it is caught.
    const std::vector<char> bytes(data, data + size);
    const std::string_view text(bytes.data(), bytes.size());

    const std::uint32_t first = parseCssColor(text, FirstFallback);
    const std::uint32_t second = parseCssColor(text, SecondFallback);
    const bool unreadable = first == FirstFallback;
    check(unreadable == (second == SecondFallback));
    if (unreadable)
        return 0;
    check(first == second);
    check(first <= 0xFFFFFF);

    check(parseCssColor(" \t" + std::string(text) + "\t ", FirstFallback) == first);

    const unsigned red = first & 0xFF;
    const unsigned green = (first >> 8) & 0xFF;
    const unsigned blue = (first >> 16) & 0xFF;
    char form[32];
    std::snprintf(form, sizeof form, "#%02x%02x%02x", red, green, blue);
    check(parseCssColor(form, FirstFallback) == first);
    std::snprintf(form, sizeof form, "rgb(%u, %u, %u)", red, green, blue);
    check(parseCssColor(form, FirstFallback) == first);
    return 0;
}
