// The conversation of a view's assistant with the AI service: the running request's rounds
// and their tool loop. Launching makes the conversation's state (`AIToolLoopState`) and posts
// its first round; the reply of each round (queued back on the document's poll) is read here:
// tool calls run one after another (through `AIToolCalls`), then the next round goes out, until
// the model answers with text, `MaxToolRounds` tool rounds are used up or an error ends the
// request. A call that waits for the kit is finished by the kit's reply, which the view offers
// here; one of a transform with images goes to `TransformImages`, and while a deck is built
// (`DeckExpansion`) the slides' tool results go to the deck instead of the model.
//
// Replies are tied to their requests: the loop counts launches and cancels, every state keeps
// the count of its launch and every completion the count it was posted with, so that a late
// reply of a cancelled or replaced conversation is dropped; the kit's replies are tied through
// the kit-reply ledger. Ending the conversation (`end`) forgets its state, its images and its
// deck together: a method that may end it touches none of them afterwards.
//
// The loop's helpers reach it through `AIToolHost` (wsd/AIToolHost.hpp), which it implements.
//
// Threads: the document's poll thread, like the assistant that holds it.
#pragma once

#include "wsd/AIChatTypes.hpp"
#include "wsd/AIToolHost.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AIChatHost;
class AIServiceClient;
class AIToolCalls;
class DeckExpansion;
class KitReplyLedger;
class Message;
class TransformImages;
struct ImageGenResult;

class AIToolLoop final : public AIToolHost
{
public:
    /// The conversations of the view behind `host`; all the references outlive it (the images,
    /// the deck and the tools may still be unmade: they are not used here before the first
    /// launch).
    AIToolLoop(AIChatHost& host, AIServiceClient& service, KitReplyLedger& owedReplies,
               TransformImages& images, DeckExpansion& deck, AIToolCalls& tools);

    AIToolLoop(const AIToolLoop&) = delete;
    AIToolLoop& operator=(const AIToolLoop&) = delete;

    /// The running conversation, or null.
    AIToolLoopState* state() override { return _state.get(); }
    const AIToolLoopState* state() const { return _state.get(); }
    /// The deck budget's slide count (30 without a conversation).
    std::int32_t deckMaxSlides() const;

    /// Launches and cancels so far: a reply posted at another count is no longer wanted.
    std::uint64_t requestCount() const { return _requestCount; }
    /// A newer request is pending: what was asked for an older one is no longer sent.
    void countRequest() { ++_requestCount; }
    /// Ends the running conversation without a reply, and counts the cancel.
    void cancel();
    // AIToolHost: what the helpers ask of the loop.
    void end() override;
    void fail(const std::string& code, const std::string& message,
              const std::string& arg = std::string()) override;
    void sendResult(const std::string& content, const std::string& requestId,
                    const std::string& displayContent = std::string(),
                    const std::string& displayCode = std::string(),
                    const std::vector<std::string>& displayArgs = {}) override;
    void sendError(const std::string& code, const std::string& message,
                   const std::string& requestId, const std::string& arg = std::string()) override;
    void sendProgress(const std::string& toolName, const std::string& status,
                      const std::string& statusKey,
                      const std::vector<std::string>& args = {}) override;
    void appendToolResult(const std::string& id, const std::string& result) override;
    void sendToolCommand(const std::string& id, const std::string& toolName,
                         const std::string& command, const std::string& replyWord,
                         const std::string& commandName = {}) override;
    void awaitApproval(const std::string& id, const std::string& toolName) override;
    void spliceSlideCommands(const Poco::JSON::Object::Ptr& transform) override;
    void processTransformImageGenerations(std::int32_t slideCount,
                                          std::int32_t currentSlide) override;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> viewSlide() const override;
    bool handleImageGeneration(const std::string& prompt, const std::string& requestId) override;

    /// Starts the conversation of `request` with `design` and posts its first round; a running
    /// one ends.
    void launchRequest(const PendingChatRequest& request, const DesignInfo& design);
    /// Sets the running conversation's deck budgets and art direction from `design`.
    void applyDeckBudgets(const DesignInfo& design);
    /// Posts one round of the running conversation; nothing without one.
    void callLLMAPI();
    /// Reads the body of a 200 reply of the running conversation.
    void handleLLMResponse(const std::string& body);
    /// Runs the next queued tool call, or posts the next round when none is queued.
    void processNextPendingToolCall();

    /// The kit's replies that a tool call waits for, and its errors of the tool commands; see
    /// `AIChatSession`.
    bool tryConsumeFormulaCommandValues(const std::shared_ptr<Message>& message);
    bool tryConsumeExtractedLinkTargets(const std::shared_ptr<Message>& message);
    bool tryConsumeExtractedDocumentStructure(const std::shared_ptr<Message>& message);
    bool tryConsumeTransformedDocumentStructure(const std::shared_ptr<Message>& message);
    bool tryConsumeKitError(const std::string& command, const std::string& kind);
    /// Ends the conversation when its kit reply (a tool command's or an image insertion's:
    /// "documentTimeout") or the user's approval ("approvalTimeout") is not in by `now`.
    void checkTimeouts(std::chrono::steady_clock::time_point now);

    /// A truncated body of an extracted structure: offers the user the sections of a text
    /// document or asks for a range of a sheet, and ends the request (true). False otherwise.
    bool offerReadChoices(const std::string& structure);
    /// Appends {"label", "value"} for each heading or section target of `object`, recursively,
    /// members in name order.
    static void collectSectionTargets(const Poco::JSON::Object::Ptr& object,
                                      Poco::JSON::Array::Ptr choices);

private:
    /// The chat round's reply for the conversation launched as `launch`.
    void onChatRoundDone(std::uint64_t launch, int status, const std::string& body,
                         const std::string& detail);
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
    /// The reply of a generate_image request for the page.
    void sendImageResult(bool success, const ImageGenResult& result, const std::string& requestId);

    AIChatHost& _host;
    AIServiceClient& _service;
    KitReplyLedger& _owedReplies;
    TransformImages& _images;
    DeckExpansion& _deck;
    AIToolCalls& _tools;

    std::unique_ptr<AIToolLoopState> _state;
    /// Launches and cancels so far; see the file comment.
    std::uint64_t _requestCount = 0;
};
