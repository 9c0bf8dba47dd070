// The editor frame's message filter on arbitrary text, with its guarantee checked: an engine
// command that the filter refuses stays refused when one byte of it is "%"-escaped or
// JSON-"\u"-escaped, or when its letters are upper-cased. The decoding helpers and the first
// gate run on the same text.
//
// Input: one byte that picks the byte to escape, then the text after "kemo ". The guarantee is
// checked for plain texts (no "%", "\" or NUL byte, which would already be escapes of their own).

#include "common/EditorFrameMessages.hpp"
#include "windows/vado/EditorFrame.hpp"

#include "test/fuzz/FuzzSupport.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string hex2(unsigned char c)
{
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", c);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Any text: no crash, whatever the gate.
    (void)EditorFrameMessages::isAllowed(input);
    (void)EditorFrame::isAllowedFromEditorPage(input);
    (void)EditorFrameMessages::countKeys(input, "url");
    (void)EditorFrameMessages::kemoCommandName(input);
    (void)EditorFrameMessages::percentDecodeAscii(input);
    (void)EditorFrameMessages::unescapeJsonAscii(input);

    const std::string text = "kemo " + input;
    if (input.find_first_of(std::string("%\\\0", 3)) != std::string::npos ||
        EditorFrameMessages::isAllowed(text))
        return 0;

    // Upper-cased after the first word.
    std::string upper = text;
    for (std::size_t i = 5; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    check(!EditorFrameMessages::isAllowed(upper));

    // One byte escaped, neither a blank nor a line feed (they would move the words).
    if (input.empty())
        return 0;
    const std::size_t at = 5 + data[0] % input.size();
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80 || c == ' ' || c == '\n')
        return 0;
    check(
        !EditorFrameMessages::isAllowed(text.substr(0, at) + '%' + hex2(c) + text.substr(at + 1)));
    check(!EditorFrameMessages::isAllowed(text.substr(0, at) + "\\u00" + hex2(c) +
                                          text.substr(at + 1)));
    return 0;
}
