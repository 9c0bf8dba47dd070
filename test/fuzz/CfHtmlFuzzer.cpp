// CF_HTML both ways, on arbitrary bytes, with their guarantees checked:
//  - the writer's header is 105 bytes of offsets that hold: StartHTML is the header's end,
//    EndHTML the text's, and the two markers stand just before StartFragment and at
//    EndFragment; taking the markers out gives the input back;
//  - the reader reads back exactly the writer's fragment (for input without a NUL, which ends
//    a block's text);
//  - the reader on any block gives a NUL-free piece of it, never more.
//
// Input: an HTML text, and the same bytes as a CF_HTML block. Seeds: a page with a body, a body
// hidden in a comment and a script, and a block whose offsets run past its end.

#include "windows/vado/ShellClipboard.hpp"

#include "test/fuzz/FuzzSeeds.hpp"
#include "test/fuzz/FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr std::string_view StartMarker = "<!--StartFragment-->";
constexpr std::string_view EndMarker = "<!--EndFragment-->";

/// The number after `key` in the header (ten digits and more).
std::size_t offsetAfter(const std::string& header, std::string_view key)
{
    const std::size_t at = header.find(key);
    check(at != std::string::npos);
    return std::stoul(header.substr(at + key.size(), 10));
}

std::vector<std::string> seeds()
{
    return {"<html><head><title>t</title></head><body><p class=\"a>b\">x</p></body></html>",
            "<!-- <body> --><script>'<body>'</script><BODY>y</BODY>",
            "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000151\r\n"
            "StartFragment:0000000125\r\nEndFragment:0000009999\r\n<b>x</b>"};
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
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The writer.
    const std::string wrapped = wrapAsCfHtml(input);
    check(wrapped.size() == 105 + input.size() + StartMarker.size() + EndMarker.size());
    const std::string header = wrapped.substr(0, 105);
    check(offsetAfter(header, "StartHTML:") == 105);
    check(offsetAfter(header, "EndHTML:") == wrapped.size());
    const std::size_t start = offsetAfter(header, "StartFragment:");
    const std::size_t end = offsetAfter(header, "EndFragment:");
    check(start >= 105 + StartMarker.size() && start <= end && end <= wrapped.size());
    check(wrapped.compare(start - StartMarker.size(), StartMarker.size(), StartMarker) == 0);
    check(wrapped.compare(end, EndMarker.size(), EndMarker) == 0);
    const std::string unmarked = wrapped.substr(105, start - StartMarker.size() - 105) +
                                 wrapped.substr(start, end - start) +
                                 wrapped.substr(end + EndMarker.size());
    check(unmarked == input);

    // Read back.
    if (input.find('\0') == std::string::npos)
        check(cfHtmlFragment(wrapped) == wrapped.substr(start, end - start));

    // The reader on the bytes as they came.
    const std::string fragment = cfHtmlFragment(input);
    check(fragment.size() <= input.size());
    check(fragment.find('\0') == std::string::npos);
    check(fragment.empty() || input.find(fragment) != std::string::npos);
    return 0;
}
