// The allow-lists for the bridge messages of the shell's editor page when it runs in an editor
// frame of an account window: a page on a server's origin, inside a site the shell does not
// control. They keep such a page from opening or naming local files, opening other documents or
// windows, running scripts or macros, updating links, signing, and pasting formats other than
// the listed ones. Command names and file addresses are compared in their plain form (after
// "%" escapes, JSON "\u" escapes and capitals are undone), so escaping gets no way around them.
//
// Threads: pure functions over their arguments; any thread. Each refusal logs one WRN line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace EditorFrameMessages
{

/// Whether the text after "MSG " may reach the bridge. Logs why when it may not.
[[nodiscard]] bool isAllowed(std::string_view text);

/// Whether a bridge call of this name may reach the bridge: only the ten that the editor page
/// needs. Logs the name when it may not.
[[nodiscard]] bool isAllowedCall(const std::string& name);

/// The name of an engine command ".kemo:Name" up to the first "?", "#" or "." after the
/// prefix; empty when `command` does not begin with ".kemo:". A view into `command`.
[[nodiscard]] std::string_view kemoCommandName(std::string_view command);

/// `text` with every "%XY" (two hex digits, either case) of value up to 0x7F decoded; any other
/// "%" is copied as it stands.
[[nodiscard]] std::string percentDecodeAscii(std::string_view text);

/// `text` with every JSON escape "\uXXXX" of value up to 0x7F decoded; everything else stays.
[[nodiscard]] std::string unescapeJsonAscii(std::string_view text);

/// How often `key` stands in `text` as a JSON object key ("key" followed, past white space, by
/// ":") or as a URL query key (after "?" or "&", followed by "=" or ":"). An occurrence at the
/// very start of the text, or one that reaches its very end, never counts.
[[nodiscard]] std::size_t countKeys(std::string_view text, std::string_view key);

/// One way of scanning blocks of 64 bytes at `at` for the punctuation an engine command's text
/// hinges on: bit i of `bits[k]` is set when byte 64 k + i is such a byte.
using MarkScan = void (*)(const char* at, std::size_t blocks, std::uint64_t* bits);

/// Every scan this processor can run, by name, the portable byte-by-byte one first. For tests,
/// which check that the vector ones find the same bytes.
[[nodiscard]] std::vector<std::pair<std::string, MarkScan>> markScansForTest();

} // namespace EditorFrameMessages
