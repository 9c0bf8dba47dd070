// Reading a field of the form that an integrator's page posts into an editor frame (an
// "application/x-www-form-urlencoded" POST to the server's editor page), as the server would
// read it: the fields of the address's query first, then those of the body.
//
// Threads: any (no state).
#pragma once

#include <string>

namespace EditorFrameForm
{

/// The value of the first field of the form posted to `url` with `body` whose name is `name`
/// (ASCII letters compared without regard to case); "" when there is none, and "" after one WRN
/// line when the form cannot be read (a malformed body, more than 100 fields, a value over
/// 256 KiB). The value is never logged: it may be an access token.
[[nodiscard]] std::string field(const std::string& url, const std::string& body,
                                const std::string& name);

} // namespace EditorFrameForm
