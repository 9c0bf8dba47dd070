// The assistant's plain records: a chat request after its checks, a presentation's design
// facts, the running conversation of one request (`AIToolLoopState`) with the images of its
// transform and the deck it builds, and the limits of its rounds, tool calls and waits, which
// `AIChatSession` works on.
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

/// The state of a deck being built slide by slide from its approved outline.
struct DeckExpansionState
{
    std::string title;
    Poco::JSON::Array::Ptr slides;
    std::string outlineText;                     ///< the outline as compact JSON
    std::size_t current = 0;                     ///< the slide being built, from 0
    std::int32_t built = 0;                      ///< slides applied
    std::int32_t firstSlide = 0;                 ///< the view's slide, which the first fills
    std::int32_t slidesBefore = 1;               ///< the presentation's slides at the start
    bool retried = false;                        ///< the current slide failed once already
    std::string lastFailure;                     ///< why, told to the model in the retry
    std::vector<std::size_t> skippedSlides;      ///< 1-based, in order
    std::vector<std::string> failedImagePrompts; ///< of the whole deck
};

/// One image a transform asks for: the slide and object of its placeholder, its prompt and alt
/// text, and the URL of its staged file once written.
struct TransformImageJob
{
    std::int32_t slideIndex = 0;
    std::int32_t objectIndex = 0;
    std::string prompt;
    std::string url;
    std::string alt;
};

/// Images generated for one transform at most; later image commands keep their placeholders.
inline constexpr std::size_t MaxTransformImages = 20;

/// The running conversation of one request.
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
    /// The images of the transform sent last: the jobs, the next to generate, whether they are
    /// being worked through, the insertion transforms the kit has not answered, the kit's reply
    /// to the transform (held until the images are done) and the prompts that failed.
    std::vector<TransformImageJob> imageJobs;
    std::size_t nextImageIndex = 0;
    bool imagesInProgress = false;
    std::int32_t pendingInsertions = 0;
    std::string transformResult;
    std::vector<std::string> failedImagePrompts;
    /// While `awaitingKitReply`: the first word of the awaited reply, the kit command whose
    /// reply or error it is, and for "commandvalues:" the awaited "commandName".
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
