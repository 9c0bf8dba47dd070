// The AI assistant of one browser view: its chat requests, their conversations with the AI
// service and the tool calls that edit the document.
//
// For now the assistant is not available: every command is answered with an "aichatresult:"
// failure and nothing is ever pending, so the timed check does nothing.
//
// Threads: owned by its client session and used on that session's broker poll thread only.
#pragma once

#include <chrono>
#include <string>

class ClientSession;

class AIChatSession
{
public:
    /// The assistant of `session`, which owns it and outlives it. Nothing pending.
    explicit AIChatSession(ClientSession& session);

    AIChatSession(const AIChatSession&) = delete;
    AIChatSession& operator=(const AIChatSession&) = delete;

    /// Gives up waiting for a presentation's design list once its deadline has passed; nothing
    /// while no request waits.
    void checkDesignFetchTimeout(std::chrono::steady_clock::time_point now);

    /// The page's "aichat:", "aichatcancel:" and "aichatapprove:" commands, given their first
    /// line. Each is answered with an "aichatresult:" failure; always true (handled).
    bool handleAction(const std::string& firstLine);
    bool handleCancel(const std::string& firstLine);
    bool handleApprove(const std::string& firstLine);

private:
    /// "aichatresult: " and the failure object {"error", "requestId", "success": false}.
    void sendError(const std::string& message, const std::string& requestId);

    ClientSession& _session;
    /// The deadline of a request that waits for its design list; none waits yet.
    std::chrono::steady_clock::time_point _designFetchDeadline{};
    bool _designFetchPending = false;
};
