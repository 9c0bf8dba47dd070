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
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatTypes.hpp"
#include "wsd/AIServiceClient.hpp"
#include "wsd/KitReplyLedger.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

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
class AIChatSession;

/// The tools offered for `documentKind` with the session's deck budget (30 when it runs no
/// conversation).
[[nodiscard]] Poco::JSON::Array::Ptr buildTools(const AIChatSession& chat,
                                                const std::string& documentKind);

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
    /// The image service's request and the reading of its reply; see `AIServiceClient`.
    [[nodiscard]] ImageGenRequest createImageGenRequest(const std::string& prompt) const
    {
        return _service.createImageGenRequest(prompt);
    }
    [[nodiscard]] static ImageGenResult parseImageGenResponse(int status, const std::string& body,
                                                              const std::string& apiKey = {})
    {
        return AIServiceClient::parseImageGenResponse(status, body, apiKey);
    }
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
    /// The owner check: the session's broker's running poll thread (none without a broker).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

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
    AIServiceClient _service;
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
