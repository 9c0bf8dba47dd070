// The AI assistant of one browser view: its chat requests, their conversations with the AI
// service (chat-completions rounds and their tool loop) and the kit replies they wait for.
//
// A request ("aichat:") is checked into a `PendingChatRequest`; a presentation that names a
// design template first asks the kit for the template's design list and waits for it at most
// 15 seconds (`tryConsumeDesignTemplateDesigns`, `checkDesignFetchTimeout`), as an approved
// outline that names one does. Launching makes the conversation and posts its first round.
// Every round goes through the process-wide `AIHttpTransport` that the desktop shell registers
// at start-up; the transport runs the POST on a thread of its own and its reply is queued back
// on the broker's poll. Each "aichat:" ends with exactly one "aichatresult:" (unless it was
// cancelled or superseded silently).
//
// The assistant is made of units with their own state, which it holds and wires together:
// - `AIToolLoop`: the running conversation (`AIToolLoopState`), its rounds, its replies to the
//   page and the kit replies its tool calls wait for;
// - `AIToolCalls`: the tools the model calls and the user's approvals of what they propose;
// - `TransformImages`: the images of the transform sent last;
// - `DeckExpansion`: the deck built slide by slide from an approved outline;
// - `AIServiceClient`: the AI service's door, which masks the keys in every reply;
// - `KitReplyLedger`: the replies the kit still owes to tool commands, of every conversation.
// The session itself checks the page's requests and waits for design lists; its other entry
// points hand over to those units.
//
// Replies are tied to their requests: launches and cancels are counted, every conversation
// keeps the count of its launch and every completion the count it was posted with, so a late
// reply of a cancelled or replaced conversation is dropped; the kit's replies are tied through
// the ledger, so a reply owed to an ended conversation is dropped and one of another's command
// is left alone. A kit reply is awaited `AIKitReplyTimeout`, an approval `AIApprovalTimeout`,
// both on the broker's clock. Completions hold the view (the host's lifetime) and the broker's
// poll weakly and lock the view on the poll thread only, so no session is ever destroyed on a
// transport thread. The view, the kit, the poll, the clock and the insert-file folder are
// reached through the `AIChatHost` the assistant owns.
//
// Threads: owned by its client session and used on that session's broker poll thread only
// (checked at every entry from outside, through the host). The transport hook is written once
// before the server starts and read afterwards; the transport's completion touches only the weak
// references and the poll's callback queue.
#pragma once

#include "common/Log.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatTypes.hpp"
#include "wsd/AIServiceClient.hpp"
#include "wsd/AIToolCalls.hpp"
#include "wsd/AIToolLoop.hpp"
#include "wsd/DeckExpansion.hpp"
#include "wsd/KitReplyLedger.hpp"
#include "wsd/TransformImages.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdint>
#include <memory>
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
                    const std::vector<std::string>& displayArgs = {})
    {
        _loop.sendResult(content, requestId, displayContent, displayCode, displayArgs);
    }
    void sendError(const std::string& code, const std::string& message,
                   const std::string& requestId, const std::string& arg = std::string())
    {
        _loop.sendError(code, message, requestId, arg);
    }
    /// "aichatprogress:" of the running conversation; nothing without one.
    void sendProgress(const std::string& toolName, const std::string& status,
                      const std::string& statusKey, const std::vector<std::string>& args = {})
    {
        _loop.sendProgress(toolName, status, statusKey, args);
    }

    /// Starts the conversation of `request` with `design` and posts its first round.
    void launchChatRequest(const PendingChatRequest& request, const DesignInfo& design);
    /// The conversation's steps; see `AIToolLoop` and `AIToolCalls`.
    void applyDeckBudgets(const DesignInfo& design) { _loop.applyDeckBudgets(design); }
    void applyDesignInfo(const DesignInfo& design) { applyDeckBudgets(design); }
    void callLLMAPI() { _loop.callLLMAPI(); }
    void handleLLMResponse(const std::string& body) { _loop.handleLLMResponse(body); }
    void processNextPendingToolCall() { _loop.processNextPendingToolCall(); }
    bool executeToolCall(const std::string& id, const std::string& name,
                         const std::string& arguments)
    {
        return _tools.executeToolCall(id, name, arguments);
    }
    void appendToolResult(const std::string& id, const std::string& result)
    {
        _loop.appendToolResult(id, result);
    }
    void completeToolCall(const std::string& id, const std::string& result)
    {
        appendToolResult(id, result);
    }
    void sendApprovalRequest(const std::string& toolName, const std::string& transformJson)
    {
        _tools.sendApprovalRequest(toolName, transformJson);
    }
    void proposeTransform(const std::string& id, const std::string& toolName,
                          const Poco::JSON::Object::Ptr& transform, const std::string& summary)
    {
        _tools.proposeTransform(id, toolName, transform, summary);
    }
    void spliceSlideCommands(const Poco::JSON::Object::Ptr& transform)
    {
        _loop.spliceSlideCommands(transform);
    }
    void processTransformImageGenerations(std::int32_t slideCount, std::int32_t currentSlide)
    {
        _loop.processTransformImageGenerations(slideCount, currentSlide);
    }
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> viewSlide() const
    {
        return _loop.viewSlide();
    }
    bool offerReadChoices(const std::string& structure)
    {
        return _loop.offerReadChoices(structure);
    }
    bool handleTruncatedStructure(const std::string& structure)
    {
        return offerReadChoices(structure);
    }
    static void collectSectionTargets(const Poco::JSON::Object::Ptr& object,
                                      Poco::JSON::Array::Ptr choices)
    {
        AIToolLoop::collectSectionTargets(object, std::move(choices));
    }

    /// The images; see `AIServiceClient` and `TransformImages`.
    [[nodiscard]] ImageGenRequest createImageGenRequest(const std::string& prompt) const
    {
        return _service.createImageGenRequest(prompt);
    }
    [[nodiscard]] static ImageGenResult parseImageGenResponse(int status, const std::string& body,
                                                              const std::string& apiKey = {})
    {
        return AIServiceClient::parseImageGenResponse(status, body, apiKey);
    }
    bool handleImageGeneration(const std::string& prompt, const std::string& requestId)
    {
        return _loop.handleImageGeneration(prompt, requestId);
    }
    [[nodiscard]] static std::string
    appendFailedImagesNote(const std::string& text, const std::vector<std::string>& failedPrompts)
    {
        return TransformImages::appendFailedImagesNote(text, failedPrompts);
    }

    /// The running conversation, or null; the deck budget's slide count (30 without one).
    const AIToolLoopState* toolLoop() const { return _loop.state(); }
    std::int32_t deckMaxSlides() const { return _loop.deckMaxSlides(); }
    /// Whether a request waits for its design list.
    bool hasPendingChatRequest() const { return _pendingChatRequest != nullptr; }

private:
    /// The owner check: the session's broker's running poll thread (none without a broker).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

    /// Asks the kit for the design list of template `name` and parks the approved `outline`
    /// until it is in (or its wait ends).
    void awaitOutlineDesigns(const std::string& name, const Poco::JSON::Object::Ptr& outline);

    std::unique_ptr<AIChatHost> _host;
    /// The replies the kit still owes to tool commands, of every conversation.
    KitReplyLedger _owedReplies;
    AIServiceClient _service;
    // Each made with references to the others; none uses another while being made.
    AIToolLoop _loop;
    TransformImages _images;
    DeckExpansion _deck;
    AIToolCalls _tools;
    std::unique_ptr<PendingChatRequest> _pendingChatRequest;
    std::unique_ptr<PendingDeckBuild> _pendingDeckBuild;
    std::chrono::steady_clock::time_point _designFetchDeadline{};
};
