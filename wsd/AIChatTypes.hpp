// The assistant's plain records: a chat request after its checks, a presentation's design
// facts, the running conversation of one request (`AIToolLoopState`) and the limits of its
// rounds, tool calls and waits. The classes that work on them are `AIChatSession` (the
// requests), `AIToolLoop` (the conversation), `TransformImages` and `DeckExpansion`.
//
// Threads: no rule of their own; each belongs to the assistant that holds it.
#pragma once

#include "wsd/DeckSpec.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// What a presentation's design list tells: its master roles and known layouts, its art
/// direction (one line of about 300 bytes at most) and the budgets it gives (each present only
/// when positive). Empty: no design facts.
struct DesignInfo
{
    std::vector<std::string> masterRoles;
    std::vector<std::string> layouts;
    std::string artDirection;
    std::optional<std::int32_t> maxSlides;
    std::optional<std::int32_t> maxItemsPerBullets;
    std::optional<std::int32_t> maxItemLength;
    std::optional<std::int32_t> maxTitleLength;
};

/// One "aichat:" request after its checks.
struct PendingChatRequest
{
    std::string requestId;
    std::string documentKind; ///< "text", "spreadsheet", "presentation", "drawing" or empty
    std::string tone;
    std::string customToneDescription;
    std::string designTemplate;
    bool emoji = false;
    bool hasSelectedText = false;
    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    std::string model;
    std::string url; ///< the chat-completions endpoint
    std::string apiKey;
    std::string designCommand; ///< the design-list command while it is awaited
};

/// An approved outline that waits for its design list.
struct PendingDeckBuild
{
    Poco::JSON::Object::Ptr outline;
    std::string designCommand;
};

/// A failed AI service call as the page sees it.
struct ApiError
{
    std::string code;
    std::string message;
    std::string arg;
};

/// One tool call of the model, queued.
struct PendingToolCall
{
    std::string id;
    std::string name;
    std::string arguments;
};

/// The running conversation of one request. The images of its transforms and the deck it
/// builds keep their state in `TransformImages` and `DeckExpansion`, which end with it.
struct AIToolLoopState
{
    std::string requestId;
    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    std::string model;
    std::string url;
    std::string apiKey;
    std::string documentKind;
    std::string designTemplate;
    std::string tone;
    std::string customToneDescription;
    DeckSpec::DeckBudgets deckBudgets;
    std::string artDirection;
    std::int32_t roundsLeft = 12;
    std::int32_t validationRetriesLeft = 3;
    std::int32_t nudgesLeft = 1;
    bool temperatureRejected = false;
    bool reasoningEffortNone = false;
    bool awaitingKitReply = false;
    bool awaitingApproval = false;
    std::string pendingToolCallId;
    std::string pendingToolName;
    std::string pendingPayload;
    std::string pendingSummary;
    std::string pendingKitCommand;
    std::vector<PendingToolCall> pendingToolCalls;
    /// While `awaitingKitReply` (or an image insertion is unanswered): the first word of the
    /// awaited reply, the kit command whose reply or error it is, and for "commandvalues:" the
    /// awaited "commandName".
    std::string awaitedReply;
    std::string awaitedCommand;
    std::string awaitedCommandName;
    /// When the awaited kit reply or the user's approval is given up (on the broker's clock).
    std::chrono::steady_clock::time_point kitReplyDeadline{};
    std::chrono::steady_clock::time_point approvalDeadline{};
    /// The session's request count when this conversation was launched: replies posted for
    /// another count are not this conversation's.
    std::uint64_t launch = 0;
};

/// A page command ("aichat:", "aichatapprove:") whose payload is larger is refused unread.
inline constexpr std::size_t MaxChatPayloadBytes = 5 * 1024 * 1024;
/// Tool rounds of one conversation; the reply of the round after the last may not call tools.
inline constexpr std::int32_t MaxToolRounds = 12;
/// Tool calls of one reply that are run; each further call is answered with an error.
inline constexpr std::size_t MaxToolCallsPerReply = 32;
/// How long a design list is awaited.
inline constexpr std::chrono::seconds DesignFetchTimeout{15};
/// How long a tool call waits for its kit reply, and a proposed change for the user's approval.
inline constexpr std::chrono::seconds AIKitReplyTimeout{60};
inline constexpr std::chrono::minutes AIApprovalTimeout{30};
/// A reply that an ended conversation's kit command still owes is expected this long at most;
/// after that one of the same word is no longer taken for it.
inline constexpr std::chrono::minutes AIStaleReplyLifetime{5};
