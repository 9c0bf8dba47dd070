// The AI assistant's HTTP transport: each POST runs on a detached thread of its own, named
// "aihttp", over the shell's HTTP client, and its completion is called there once with the
// status and body as they came: -1 (no response), 0 (timed out), `AIHttpReplyTooLarge` (a
// reply over `AIHttpMaxReplyBytes`) or the service's status, error statuses included. The
// transport adds no retry and no interpretation of its own.
//
// Threads: `registerAIHttpTransport` at start-up, before the server starts, and
// `unregisterAIHttpTransport` at shutdown; the transport's call and `waitForAIHttpIdle` from any
// thread.
#pragma once

#include "common/AIHttpTransport.hpp"

#include <chrono>
#include <string>

/// One request, made by the transport's call and owned by its thread, which destroys it.
struct AIHttpJob
{
    std::string url;
    /// The Authorization value; empty means no such header.
    std::string authorization;
    std::string body;
    int timeoutSecs = 0;
    /// Never empty.
    AIHttpCompletion onDone;
};

/// The thread body: sends the job's POST, calls its completion, destroys the job.
void runAIHttpJob(AIHttpJob* job);

/// The transport: each call starts one detached "aihttp" thread on `runAIHttpJob`. When no
/// thread can be made, std::system_error reaches the caller and the completion is never called.
[[nodiscard]] AIHttpTransport makeAIHttpTransport();

/// Hands `makeAIHttpTransport()` to the AI assistant's hook; before the server starts.
void registerAIHttpTransport();

/// The program's shutdown, after the server stopped: empties the assistant's hook, so no POST
/// starts any more, and waits at most `timeout` for those in flight to end (each after its
/// completion returned); false when some were still running.
bool unregisterAIHttpTransport(std::chrono::milliseconds timeout);

/// Waits until no POST of the transport is in flight; false when `timeout` passed first.
bool waitForAIHttpIdle(std::chrono::milliseconds timeout);
