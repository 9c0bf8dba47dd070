// The AI assistant of one browser view: its chat requests, their conversations with the AI
// service (chat-completions rounds and their tool loop) and the kit replies they wait for.
//
// A request ("aichat:") is checked into a `PendingChatRequest`; a presentation that names a
// design template first asks the kit for the template's design list and waits for it at most
// 15 seconds (`tryConsumeDesignTemplateDesigns`, `checkDesignFetchTimeout`). Launching makes
// the conversation (`AIToolLoopState`) and posts its first round. Every round goes through the
// process-wide `AIHttpTransport` that the desktop shell registers at start-up; the transport
// runs the POST on a thread of its own and its reply is queued back on the broker's poll, where
// the tool loop reads it: tool calls run one after another, then the next round goes out,
// until the model answers with text, 12 tool rounds are used up or an error ends the request.
// Each "aichat:" ends with exactly one "aichatresult:" (unless it was cancelled or superseded
// silently).
//
// The tools read and change the open document through kit commands sent on behalf of the view.
// Reads of the structure, transforms (but navigation alone), cell formulas and deck outlines
// wait for the user's approval ("aichatapproval:", "aichatoutline:", answered by
// "aichatapprove:"); a transform the model writes passes `AIUtil::checkTransformSafety` before
// it is offered or sent, and cells, ranges and filters are checked before they are spliced into
// a command. A call that waits for the kit is finished by the view's offer of the kit's reply.
//
// Images: generate_image sends its picture to the page. The image commands of an approved
// transform become loading placeholders; after the kit's reply the images are generated one at
// a time, staged in the document's insert-file folder and put in place by transforms of their
// own, and the transform's result waits for the last insertion's reply. Decks: an approved
// outline is built slide by slide, one forced write_slide round per slide, each slide checked,
// compiled into a transform (with its images) and applied before the next is asked for.
//
// Replies are tied to their requests: the session counts launches and cancels, every loop state
// keeps the count of its launch and every completion the count it was posted with, so a late
// reply of a cancelled or replaced conversation is dropped. The kit's replies to tool commands
// are tied the same way: the session keeps, in sending order, the replies its kit still owes
// and whose conversation sent each, so a reply owed to an ended conversation is dropped and one
// of another's command is left alone. A kit reply is awaited `AIKitReplyTimeout`, an approval
// `AIApprovalTimeout`, both on the broker's clock. Completions hold the view (the host's
// lifetime) and the broker's poll weakly and lock the view on the poll thread only, so no
// session is ever destroyed on a transport thread. The view, the kit, the poll, the clock and
// the insert-file folder are reached through the `AIChatHost` the assistant owns.
//
// Threads: owned by its client session and used on that session's broker poll thread only
// (checked at every entry from outside, through the host). The transport hook is written once
// before the server starts and read afterwards; the transport's completion touches only the weak
// references and the poll's callback queue.
#pragma once

#include "common/AIHttpTransport.hpp"
#include "common/Log.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/DeckSpec.hpp"
#include "wsd/KitReplyLedger.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Message;

// ---- Requests, conversations and helpers ------------------------------------------------------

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

/// The design facts of a design list's "commandValues" object (null gives an empty one).
[[nodiscard]] DesignInfo parseDesignInfo(const Poco::JSON::Object::Ptr& values);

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

/// An image-generation request ready to send, or the reason it cannot be (`errorMessage`).
struct ImageGenRequest
{
    std::string url;
    std::string apiKey;
    std::string body;
    std::string errorMessage;
    std::string errorCode;
    std::string errorArg;
};

/// The image service's answer: the base64 image as sent, or the failure (`errorMessage`).
struct ImageGenResult
{
    std::string imageData;
    std::string errorMessage;
    std::string errorCode;
    std::string errorArg;
};

/// Images generated for one transform at most; later image commands keep their placeholders.
inline constexpr std::size_t MaxTransformImages = 20;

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

/// The endpoint `endpointPath` under `providerUrl`: false (and `out` unchanged) for an empty
/// URL, one that does not parse, a scheme other than http and https, or no host. The provider
/// path loses its trailing "/" characters and one trailing "/v1"; user information, port, query
/// and fragment stay.
[[nodiscard]] bool buildProviderUri(const std::string& providerUrl, const std::string& endpointPath,
                                    Poco::URI& out);
/// `path` without trailing "/" and without one trailing "/v1" (either case) and the "/" before.
[[nodiscard]] std::string normalizeProviderBasePath(const std::string& path);

/// A failing HTTP status of the AI service as the page's error code, text and argument.
[[nodiscard]] ApiError mapApiError(int status, const std::string& detail, const std::string& body);

/// The tone sentence for `tone` (with its leading blank), or empty.
[[nodiscard]] std::string toneInstruction(const std::string& tone,
                                          const std::string& customToneDescription);

/// The view setting "aiRequestTimeout" in seconds: 300 when empty, numberless or beyond 32 bits;
/// at least 10.
[[nodiscard]] int parseRequestTimeout(const std::string& text);

/// Sets "temperature" and "reasoning_effort" of `body` as the loop's flags allow.
void addSamplingParameters(Poco::JSON::Object::Ptr body, const AIToolLoopState& loop);

/// On a 400 that names "temperature" or "reasoning_effort" the first time: changes that flag
/// and gives true (send the round again). False otherwise.
[[nodiscard]] bool adjustForRejectedParameter(AIToolLoopState& loop, int status,
                                              const std::string& body);

/// The builders of the tool list.
[[nodiscard]] Poco::JSON::Object::Ptr makeProperty(const std::string& name, const std::string& type,
                                                   const std::string& description);
[[nodiscard]] Poco::JSON::Object::Ptr
makeObjectSchema(const std::vector<Poco::JSON::Object::Ptr>& properties,
                 const std::vector<std::string>& required);
[[nodiscard]] Poco::JSON::Object::Ptr makeFunctionTool(const std::string& name,
                                                       const std::string& description,
                                                       const Poco::JSON::Object::Ptr& parameters);

class AIChatSession;

/// The tools offered for `documentKind` (compared exactly); propose_outline states `maxSlides`.
[[nodiscard]] Poco::JSON::Array::Ptr buildTools(std::int32_t maxSlides,
                                                const std::string& documentKind);
/// The same with the session's deck budget (30 when it runs no conversation).
[[nodiscard]] Poco::JSON::Array::Ptr buildTools(const AIChatSession& chat,
                                                const std::string& documentKind);

/// The process-wide prompt texts.
namespace AIPrompts
{
extern const std::string Base;
extern const std::string Emoji;
extern const std::string DefaultArtDirection;
/// The reminder sent after a reply that holds only reasoning.
extern const std::string Nudge;
/// What the write_slide tool's description tells of a slide object.
extern const std::string SlideFormat;
} // namespace AIPrompts

/// The system prompt of a request.
[[nodiscard]] std::string buildSystemPrompt(const PendingChatRequest& request);

class AIChatSession
{
public:
    /// The assistant of the view behind `host`, which outlives it. Nothing pending.
    explicit AIChatSession(std::unique_ptr<AIChatHost> host);
    ~AIChatSession();

    AIChatSession(const AIChatSession&) = delete;
    AIChatSession& operator=(const AIChatSession&) = delete;

    /// The page's "aichat:", "aichatcancel:" and "aichatapprove:" commands, given their first
    /// line. Always true (handled).
    bool handleAction(const std::string& firstLine);
    bool handleCancel(const std::string& firstLine);
    bool handleApprove(const std::string& firstLine);

    /// The kit's answer to the design-list command of a waiting request or deck build: true when
    /// it was that (it launches the request), false for any other message.
    bool tryConsumeDesignTemplateDesigns(const std::shared_ptr<Message>& message);
    /// The kit's answers that a tool call waits for ("commandvalues:" of evaluate_formula and
    /// list_calc_functions, "extractedlinktargets:", "extracteddocumentstructure:",
    /// "transformeddocumentstructure:") and the kit's errors of the tool commands: true when
    /// consumed. A reply is taken only when the running conversation awaits it; one that a
    /// cancelled or ended conversation's command still owes is dropped (consumed) with a debug
    /// line; any other is left to the session's ordinary handling.
    bool tryConsumeFormulaCommandValues(const std::shared_ptr<Message>& message);
    bool tryConsumeExtractedLinkTargets(const std::shared_ptr<Message>& message);
    bool tryConsumeExtractedDocumentStructure(const std::shared_ptr<Message>& message);
    bool tryConsumeTransformedDocumentStructure(const std::shared_ptr<Message>& message);
    bool tryConsumeKitError(const std::string& command, const std::string& kind);

    /// Called on every pass of the broker's poll. Ends the conversation when its kit reply (a
    /// tool command's or an image insertion's: "documentTimeout") or the user's approval
    /// ("approvalTimeout") is not in by its deadline;
    /// gives up waiting for a design list once `now` reaches its deadline: the waiting request
    /// goes on without design facts.
    void checkDesignFetchTimeout(std::chrono::steady_clock::time_point now);

    /// "aichatresult:" success and failure replies.
    void sendResult(const std::string& content, const std::string& requestId,
                    const std::string& displayContent = std::string(),
                    const std::string& displayCode = std::string(),
                    const std::vector<std::string>& displayArgs = {});
    void sendError(const std::string& code, const std::string& message,
                   const std::string& requestId, const std::string& arg = std::string());
    /// "aichatprogress:" of the running conversation; nothing without one.
    void sendProgress(const std::string& toolName, const std::string& status,
                      const std::string& statusKey, const std::vector<std::string>& args = {});

    /// Starts the conversation of `request` with `design` and posts its first round.
    void launchChatRequest(const PendingChatRequest& request, const DesignInfo& design);
    /// Sets the running conversation's deck budgets and art direction from `design`.
    void applyDeckBudgets(const DesignInfo& design);
    /// Posts one round of the running conversation; nothing without one.
    void callLLMAPI();
    /// Reads the body of a 200 reply of the running conversation.
    void handleLLMResponse(const std::string& body);
    /// Runs the next queued tool call, or posts the next round when none is queued.
    void processNextPendingToolCall();
    /// Runs one tool call of the model; false when no conversation runs. The call ends with its
    /// tool result, or waits for the kit (`awaitingKitReply`) or for the user's approval
    /// (`awaitingApproval`).
    bool executeToolCall(const std::string& id, const std::string& name,
                         const std::string& arguments);
    /// Appends the tool result of call `id` and lets the loop go on; nothing without a
    /// conversation.
    void appendToolResult(const std::string& id, const std::string& result);
    /// "aichatapproval:" for the waiting call, with its summary; nothing without a conversation.
    void sendApprovalRequest(const std::string& toolName, const std::string& transformJson);
    /// Splices the slide commands of `transform`, stores it as the pending change of call `id`
    /// and asks the user's approval.
    void proposeTransform(const std::string& id, const std::string& toolName,
                          const Poco::JSON::Object::Ptr& transform, const std::string& summary);
    /// Puts the request's design template first in "Transforms"."SlideCommands" and drops the
    /// commands only the server may write; in place.
    void spliceSlideCommands(const Poco::JSON::Object::Ptr& transform);
    /// Sends the pending transform to the kit and awaits its reply; its commands start on
    /// slide `currentSlide` of a presentation of `slideCount` slides.
    void processTransformImageGenerations(std::int32_t slideCount, std::int32_t currentSlide);
    /// The view's slide and the presentation's slide count, as the kit last reported them
    /// (slide 0 of 1 before it did).
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> viewSlide() const;
    /// The image service's request for `prompt` from the view's image settings.
    [[nodiscard]] ImageGenRequest createImageGenRequest(const std::string& prompt) const;
    /// The image service's reply (status 0: timed out, -1: no exchange); `apiKey`, the key the
    /// request carried, is hidden in what is logged and in the error text.
    [[nodiscard]] static ImageGenResult parseImageGenResponse(int status, const std::string& body,
                                                              const std::string& apiKey = {});
    /// The generate_image tool: one image for the page, sent in an "aichatresult:" later (not
    /// when the request is cancelled or replaced meanwhile). Always true.
    bool handleImageGeneration(const std::string& prompt, const std::string& requestId);
    /// `text` with the note on the images of `failedPrompts`; unchanged when there are none.
    [[nodiscard]] static std::string
    appendFailedImagesNote(const std::string& text, const std::vector<std::string>& failedPrompts);

    /// A truncated body of an extracted structure: offers the user the sections of a text
    /// document or asks for a range of a sheet, and ends the request (true). False otherwise.
    bool offerReadChoices(const std::string& structure);
    /// Appends {"label", "value"} for each heading or section target of `object`, recursively,
    /// members in name order.
    static void collectSectionTargets(const Poco::JSON::Object::Ptr& object,
                                      Poco::JSON::Array::Ptr choices);

    /// The running conversation, or null; the deck budget's slide count (30 without one).
    const AIToolLoopState* toolLoop() const { return _toolLoop.get(); }
    std::int32_t deckMaxSlides() const;
    /// Whether a request waits for its design list.
    bool hasPendingChatRequest() const { return _pendingChatRequest != nullptr; }

private:
    using Completion = std::function<void(int status, std::string body, std::string detail)>;

    /// The owner check: the session's broker's running poll thread (none without a broker).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

    /// Hands the POST to the transport; `onDone` runs on the broker's poll (dropped when the
    /// broker or its poll is gone), or at once with -1 when no transport is registered.
    void postViaTransport(const std::string& url, const std::string& authorization,
                          std::string body, AIHttpCompletion onDone);
    void postChatCompletion(std::string body, Completion onDone);
    /// The chat round's reply for the conversation launched as `launch`.
    void onChatRoundDone(std::uint64_t launch, int status, const std::string& body,
                         const std::string& detail);
    /// Ends the conversation with an error reply.
    void failLoop(const std::string& code, const std::string& message,
                  const std::string& arg = std::string());
    /// Starts building the deck of an approved outline.
    void startDeckExpansion(const Poco::JSON::Object::Ptr& outline);
    /// Asks the model for the current slide of the deck, or finishes the deck.
    void expandNextSlide();
    /// The model's reply for the current slide, of the conversation launched as `launch`.
    void onExpansionSlideResponse(std::uint64_t launch, int status, const std::string& body);
    /// Compiles a written slide and sends its transform.
    void applyExpansionSlide(const Poco::JSON::Object::Ptr& slide);
    /// Retries the current slide once, then skips it.
    void failCurrentExpansionSlide(const std::string& reason);
    /// The tool result of the current slide's transform.
    void onExpansionSlideApplied(const std::string& result);
    /// The deck's closing reply; ends the request.
    void finishDeckExpansion();

    /// Copies the loading placeholder into the insert-file folder; a warning when it cannot.
    void stagePlaceholder();
    /// Starts the next image of the transform, or records the transform's result when none is
    /// left and every insertion is answered.
    void generateNextTransformImage();
    /// The image service's reply for job `index` of the conversation launched as `launch`, to
    /// a request that carried `apiKey`.
    void onTransformImageDone(std::uint64_t launch, std::size_t index, int status,
                              const std::string& body, const std::string& apiKey);
    /// Stages the PNG `bytes` of job `index` and sends its insertion; false when staging failed.
    bool stageTransformImage(std::size_t index, const std::string& bytes);
    /// The kit's answer to an insertion transform (`failure` set for a kit error).
    void onInsertionReply(const std::string& payload, bool failure);
    /// The transform's held result with the note on failed images.
    [[nodiscard]] std::string composeTransformResult(const std::string& text) const;
    /// The reply of a generate_image request for the page.
    void sendImageResult(bool success, const ImageGenResult& result, const std::string& requestId);
    /// With a design template named in the approval of a presentation's outline: asks the kit
    /// for its design list and parks the outline (true). False when no fetch is needed.
    bool requestOutlineDesigns(const Poco::JSON::Object::Ptr& approval,
                               const Poco::JSON::Object::Ptr& outline);

    // The tools.
    void runEvaluateFormula(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runExtractDocumentStructure(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runTransform(const std::string& id, const std::string& name,
                      const Poco::JSON::Object::Ptr& args);
    void runSetCellFormula(const std::string& id, const Poco::JSON::Object::Ptr& args);
    void runProposeOutline(const std::string& id, const std::string& arguments);
    /// Applies the approved formulas and answers the call.
    void applyFormulas();

    /// Sends `command` for the waiting call `id` of `toolName`, whose reply begins with
    /// `replyWord` (for "commandvalues:" with "commandName" `commandName`), and awaits it.
    void sendToolCommand(const std::string& id, const std::string& toolName,
                         const std::string& command, const std::string& replyWord,
                         const std::string& commandName = {});
    /// Marks call `id` of `toolName` as waiting for the user's approval.
    void awaitApproval(const std::string& id, const std::string& toolName);
    void sendToKit(const std::string& command);
    /// Settles a reply (or kit error) of `replyWord` against what the kit owes: Take when the
    /// running conversation awaits it, Stale when an ended one's command owes it (dropped),
    /// Other when it is none of ours.
    enum class ReplyFate
    {
        Take,
        Stale,
        Other
    };
    ReplyFate settleReply(const std::string& replyWord, const std::string& commandName);
    /// Takes the awaited reply's JSON as the waiting call's result.
    bool consumeToolReply(const std::shared_ptr<Message>& message, const std::string& replyWord,
                          bool offerChoices);

    std::unique_ptr<AIChatHost> _host;
    std::unique_ptr<AIToolLoopState> _toolLoop;
    std::unique_ptr<DeckExpansionState> _deckExpansion;
    std::unique_ptr<PendingChatRequest> _pendingChatRequest;
    std::unique_ptr<PendingDeckBuild> _pendingDeckBuild;
    std::chrono::steady_clock::time_point _designFetchDeadline{};
    /// Launches and cancels so far; see the file comment.
    std::uint64_t _requestCount = 0;
    /// The replies the kit still owes to tool commands.
    KitReplyLedger _owedReplies;
};
