// The AI assistant's HTTP transport on Linux: each POST runs on a detached thread named
// "aihttp" over Poco's HTTP client sessions, and its completion is called there once.
//
// - Every phase (connect, send, each read) is bounded by the time-out, and the whole exchange
//   stops at twice that: a time-out gives status 0, any other failure -1, a reply body above
//   the limit `AIHttpReplyTooLarge`; the body is empty in all three.
// - TLS verifies the peer's certificate chain against the system's CAs (or the given CA file)
//   and the host name; an invalid certificate is refused, never asked about.
// - 307 and 308 are followed at most 3 times; the Authorization header goes only to the origin
//   (scheme, host and port) it was given for, and an https exchange never continues over http.
// - An API key never crosses plain http to a host that is not loopback: such a POST is refused
//   (-1) before anything is sent. Nothing here logs the authorization value; URLs are logged
//   through `Anonymizer::anonymizeUrl`.
//
// Threads: `makeTransport` and `registerAIHttpTransport` at start-up, `unregisterAIHttpTransport`
// at shutdown; the transport's call and `waitForIdle` from any thread.
#pragma once

#include "common/AIHttpTransport.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

namespace aihttp
{

struct Options
{
    /// A PEM file (or folder) of CAs trusted besides, or instead of, the system's.
    std::string caLocation;
    bool loadDefaultCAs = true;
    std::size_t maxReplyBytes = AIHttpMaxReplyBytes;
};

/// The transport: each call starts one detached "aihttp" thread that runs `post` and calls the
/// completion with its result.
[[nodiscard]] AIHttpTransport makeTransport(const Options& options = Options());

/// One POST on the calling thread: the status and the body as the transport reports them.
[[nodiscard]] std::pair<int, std::string> post(const Options& options, const std::string& url,
                                               const std::string& authorization,
                                               const std::string& body, int timeoutSecs);

/// Waits until no POST of any transport is in flight; false when `timeout` passed first.
bool waitForIdle(std::chrono::milliseconds timeout);

} // namespace aihttp

/// Hands `aihttp::makeTransport()` to the AI assistant's hook; before the server starts.
void registerAIHttpTransport();

/// The program's shutdown, after the server stopped: empties the assistant's hook, so no POST
/// starts any more, and waits at most `timeout` for those in flight to end (each after its
/// completion returned); false when some were still running.
bool unregisterAIHttpTransport(std::chrono::milliseconds timeout);
