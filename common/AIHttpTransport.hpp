// The AI assistant's HTTP transport hook: the shape of a POST that the assistant hands to the
// process-wide transport, its limits, and the hook itself. The desktop shell registers a
// transport at start-up (the shell's is windows/vado/AITransport.hpp); the assistant only calls it.
//
// Threads: the hook is written once before the server starts (and cleared after it stopped)
// and read afterwards from any thread; the transport's call may come from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

/// The transport's completion: the HTTP status and the reply body (whatever the status), or
/// 0 (timed out), -1 (no exchange took place) or `AIHttpReplyTooLarge`, each with an empty body.
using AIHttpCompletion = std::function<void(int status, std::string body)>;

/// Sends an HTTP POST of `body` to `url` with `authorization` as the "Authorization" header
/// (none when empty) and a JSON content type, bounding each phase by `timeoutSecs`. Returns at
/// once and calls `onDone` exactly once, later, on a thread of its own.
using AIHttpTransport =
    std::function<void(const std::string& url, const std::string& authorization, std::string body,
                       int timeoutSecs, AIHttpCompletion onDone)>;

/// A reply body above `AIHttpMaxReplyBytes` is not read: the status is `AIHttpReplyTooLarge`.
inline constexpr std::size_t AIHttpMaxReplyBytes = 32 * 1024 * 1024;
inline constexpr int AIHttpReplyTooLarge = -2;

/// Replaces the process-wide transport (moved in). Before the server thread starts.
void setAIHttpTransport(AIHttpTransport transport);
/// The process-wide transport; empty until one is set.
const AIHttpTransport& getAIHttpTransport();
