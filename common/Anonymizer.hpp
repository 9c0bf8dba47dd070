// Keeps credentials out of log lines and state dumps.
//
// Document URLs may carry access tokens; anything that writes one passes it through
// `Anonymizer::anonymizeUrl`, which hides the token values. Protocol and message text that may
// hold a password or private data (a "load" message, a JSON reply) goes through
// `Anonymizer::redactSecrets` before it is logged. File names and other texts are not
// anonymized: `anonymizeIfEnabled` and `mapIfEnabled` are the entry points log sites use for
// them, and they change nothing.
//
// Threads: stateless; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Anonymizer
{

/// What replaces a hidden value.
inline constexpr std::string_view HiddenValue = "<hidden>";

/// The text with the values of the query parameters "access_token", "access_header" and "token"
/// replaced by "<hidden>". A parameter counts when it starts the text or follows "?", "&",
/// "%3F" or "%26" and is followed by "=" (value up to "&", a blank or the end), or in
/// percent-encoded form when it follows "%3F" or "%26" and is followed by "%3D" (value up to
/// "&", "/", a blank or "%26").
/// Empty values stay empty; a name that ends a longer name is left alone.
std::string hideAccessTokens(const std::string& text);

/// The URL as a log line may show it: the user information of its authority ("user:password@")
/// replaced by "<hidden>", then hideAccessTokens over the whole text, so tokens in the path (an
/// address in a path segment, a local path holding a query) are hidden too. File names are
/// kept, since names are not anonymized in this system.
std::string anonymizeUrl(const std::string& url);

/// Returns `text` unchanged: names are not anonymized in this system.
inline const std::string& anonymizeIfEnabled(const std::string& text)
{
    return text;
}

/// Does nothing: names are not anonymized in this system.
inline void mapIfEnabled(const std::string& /*text*/, const std::string& /*replacement*/) {}

/// The text with the value of every secret replaced by "<hidden>". A secret is named by an
/// identifier (letters, digits and "_"; not the head or tail of a longer one, a percent-encoded
/// byte before it separating as the byte would) that is "password", "passwordtomodify",
/// "access_token", "access_header", "token", "authorprivateinfo", "serverprivateinfo" or
/// "signatureconfig" (compared without regard to case), or that ends in "Key" (capital K:
/// "signatureKey", "aiProviderAPIKey") or in "_key" ("api_key"). Wherever such a name stands,
/// its value is hidden in each of these forms:
///  - a token "name=value" (also "name:type=value", as command arguments are written);
///  - a percent-encoded parameter "name%3Dvalue";
///  - a JSON member "name": value.
/// Where a value ends, one rule: at the first blank or line break, or the first byte that
/// closes what holds the name ("&" and "#" of a query the name follows "?" or "&" in, also
/// "%26" and "/" when encoded; the quote of a string the name begins; "," "}" "]" after a JSON
/// member), that stands outside the strings and brackets the value itself opens; an unclosed
/// one runs to the end of the text. A value that is one quoted string keeps its quotes. A
/// document password followed on its line by its end marker ("PASSWORDEND",
/// "PASSWORDTOMODIFYEND") is hidden up to the marker, which stays. Empty values stay empty.
/// The payload of a "viewsetting:" or "updateviewsettings" message (at the start of the text or
/// after a blank, followed by a blank) is hidden whole, up to the end of its line.
/// Stable: redacting the result again changes nothing. Text without any of these is returned
/// unchanged. Meant for message text on its way to a log line; never throws.
std::string redactSecrets(std::string_view text);

/// The text made to stay on one log line: a line feed becomes the two characters \n, a carriage
/// return \r, and every other control byte (below 0x20, and 0x7F) \x and two lower-case hex
/// digits.
/// Other bytes, UTF-8 sequences included, are kept. Apply it after `redactSecrets`.
std::string escapeForLog(std::string_view text);

} // namespace Anonymizer
