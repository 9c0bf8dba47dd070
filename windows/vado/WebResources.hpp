// The answers a document view gives its page's "zira://" requests and its requests to the media
// host (`DesktopServer::mediaEndpointHost`): the media a document embeds (video, audio, subtitle
// tracks), which the server registered with the document's broker, streamed from the local
// files, whole or one byte range at a time.
//
// Accepted paths (exact, case-sensitive; the host is not examined): "/media" and "/zira/media"
// (the broker's "url" field, served as "application/octet-stream"), "/mediavtt" and
// "/zira/mediavtt" (its "str" field, "text/vtt"). The query names the document (`WOPISrc`) and
// the media object (`Tag`); "+" reads as a blank, the last of repeated names counts.
//
// Threads: UI thread. The broker table is read under the server's lock, held for the lookup
// alone; the answer's stream is read by the back end later, on any one thread.
#pragma once

#include "platform/ui/WebView.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The most a range answer carries; a media element asking for more gets it in pieces.
constexpr std::uint64_t MaxMediaRangeBytes = 4 * 1024 * 1024;

/// The bytes [first, end) of a file.
struct MediaByteRange
{
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool operator==(const MediaByteRange&) const = default;
};

/// The range a "Range" header value asks of a file of `size` bytes, or nullopt when it is
/// refused: one "bytes=" range ("A-B", "A-" or the suffix "-N") of unsigned decimal numbers
/// (digits only, none beyond 2^64 - 1); several ranges, a first byte at or past the end, a last
/// byte before the first, and an empty suffix or file are refused. A suffix larger than the file
/// is the whole file; a last byte past the end is cut at the end.
[[nodiscard]] std::optional<MediaByteRange> parseByteRange(std::string_view value,
                                                           std::uint64_t size);

/// `WOPISrc` as it is looked up: a file address with two slashes before its drive
/// ("file://C:/x") gets the third ("file:///C:/x"); any other text is kept.
std::string normalizedMediaWopiSrc(const std::string& wopiSrc);

/// The local path of a broker's media path: a drive path behind a slash ("/C:/x") loses the
/// slash; any other path is kept.
std::string mediaFilePath(const std::string& path);

/// Answers `request` with `status` and `reason` and no body: the headers
/// "Access-Control-Allow-Origin: *" and "Content-Length: 0", then `extraHeaderLines` (whole
/// lines, each ending in CR LF, or nothing). 0, or ENOENT when no answer could be made for
/// `environment` (logged ERR, the request unanswered).
[[nodiscard]] int respondWithoutBody(ui::WebView& web, ui::EnvironmentId environment,
                                     ui::WebResourceRequest& request, int status,
                                     const std::u16string& reason,
                                     const std::u16string& extraHeaderLines);

/// Answers a resource request of a document view: 200 with the whole media file, 206 with one
/// range of it (at most `MaxMediaRangeBytes`; each range opens the file anew), 404 for media that
/// the broker does not know or that cannot be opened, 416 for a refused range. 0 when answered;
/// EINVAL (no answer, logged) for a path not served or a missing `WOPISrc` or `Tag`; ENOENT
/// (likewise) when no broker has the document, or when no answer could be made.
[[nodiscard]] int webResourceRequestedHandler(ui::WebView& web, ui::EnvironmentId environment,
                                              ui::ViewId view, ui::WebResourceRequest& request);
