// The engine's HTTP functions for linguistic components, over the one HTTP client
// (platform/http): a request with its headers and two limits, its reply, percent-encoding and
// JSON reading into a Boost property tree.
//
// Threads: every function from any thread, on the calling thread; nothing is shared.
#pragma once

#include "platform/kemo/kvt/UString.hpp"

#include <boost/property_tree/ptree.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace linguistic::http
{

struct Request
{
    kvt::UString url;
    std::string body;
    /// Empty for a GET.
    std::string contentType;
    /// Further header lines, "Name: value".
    std::vector<std::string> headers;
    /// Names of the headers that carry credentials: they go only to the request's origin, and
    /// over plain http only inside the local network (the HTTP client's rules).
    std::vector<std::string> credentialHeaders;
    /// False: any certificate, for any host name, is accepted.
    bool verifyPeer = true;
    /// The time-out of each phase in seconds (the whole exchange ends at twice it), and the
    /// most redirects followed.
    std::pair<int, int> limits{10, 3};
};

struct Response
{
    /// A reply with a 2xx status came.
    bool ok = false;
    /// The HTTP status; 0 when no HTTP answer came (no connection, a time-out, a reply cut off
    /// or unreadable).
    int status = 0;
    std::string body;
    std::string error;
};

KVBOV_API Response get(const Request& request);
KVBOV_API Response post(const Request& request);

/// The text as UTF-8 with every byte but the unreserved ones (letters, digits, "-._~") as %XX.
KVBOV_API std::string percentEncode(const kvt::UString& text);

/// The JSON document, strings as UTF-8; none when it does not parse (or nests deeper than
/// 256 levels, which the parser's recursion must not meet).
KVBOV_API std::optional<boost::property_tree::ptree> parseJson(std::string_view body);

} // namespace linguistic::http

// NOLINTEND(readability-identifier-naming)
