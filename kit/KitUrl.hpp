// Splitting a URL or an authority into scheme, host, port and path.
//
// Threads: stateless; safe from any thread. Nothing is logged and nothing throws.
#pragma once

#include <string>

/// Splits `url` (a URL, or just an authority such as "host:port"):
///  - scheme: when the text is longer than 2 characters and holds "://", everything up to and
///    including the first "://" (else empty); the rest continues;
///  - path: from the first "/" of the rest to its end (else empty); what precedes it continues;
///  - that rest must be non-empty and hold no "@" (user information is refused);
///  - "[host]" or "[host]:port" for a bracketed (IPv6) host; otherwise "host", "host:port" for
///    exactly one ":", and the whole rest as the host for two or more ":".
/// Returns true when a non-empty host was found. The outputs are cleared first.
[[nodiscard]] bool splitUrlParts(const std::string& url, std::string& scheme, std::string& host,
                                 std::string& port, std::string& path);
