// Text helpers that the shell's windows share: numbered placeholders in translated texts, the
// ASCII form of host names, the origin of an address, and the test for addresses that the system
// browser may open.
//
// Threads: any thread; no state beyond the host-name converter, made once.
#pragma once

#include <Poco/URI.h>

#include <string>
#include <vector>

/// `text` with each "%n" (n a digit 1 to 9 no greater than the number of `args`) replaced by
/// argument n, in one pass: "%10" is argument 1 then "0", "%%1" is "%" then argument 1, and an
/// argument's own placeholders stay as they are. Every other character is copied, a "%" without
/// such a digit included.
[[nodiscard]] std::u16string fillPlaceholders(const std::u16string& text,
                                              const std::vector<std::u16string>& args);

/// The ASCII form of a host name (UTF-8): an all-ASCII host unchanged, any other through the
/// IDNA processing of UTS #46 (its labels in Punycode). A host that processing refuses comes back
/// unchanged after one WRN line naming the reason.
[[nodiscard]] std::string asciiHostOf(const std::string& host);

/// The origin of `uri`: its scheme, "://", its host in ASCII form (`asciiHostOf`, lower case, an
/// IPv6 host in brackets), ":" and its port, always written (the scheme's default when the
/// address names none).
[[nodiscard]] std::string originOf(const Poco::URI& uri);

/// Whether the address's scheme (before its first ":", any letter case) is "http", "https" or
/// "mailto". False for an empty text and one without ":".
[[nodiscard]] bool isWebAddress(const std::string& address);
