// What the tool loop's helpers ask of the loop: the running conversation, its replies and
// progress, and the steps that hand a tool call back to the loop or on to the kit.
//
// `AIToolLoop` owns the conversation and implements this. `AIToolCalls`, `DeckExpansion` and
// `TransformImages` are each given it when the assistant is built, so that none of them sees the
// loop (or the others through it).
//
// Threads: the document's poll thread, like the assistant.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AIToolLoopState;

class AIToolHost
{
public:
    /// The running conversation, or null.
    virtual AIToolLoopState* state() = 0;

    /// Ends the running conversation (its state, images and deck) without a reply.
    virtual void end() = 0;
    /// Ends the conversation with an error reply; nothing without one.
    virtual void fail(const std::string& code, const std::string& message,
                      const std::string& arg = std::string()) = 0;
    /// "aichatresult:" success and failure replies.
    virtual void sendResult(const std::string& content, const std::string& requestId,
                            const std::string& displayContent = std::string(),
                            const std::string& displayCode = std::string(),
                            const std::vector<std::string>& displayArgs = {}) = 0;
    virtual void sendError(const std::string& code, const std::string& message,
                           const std::string& requestId,
                           const std::string& arg = std::string()) = 0;
    /// "aichatprogress:" of the running conversation; nothing without one.
    virtual void sendProgress(const std::string& toolName, const std::string& status,
                              const std::string& statusKey,
                              const std::vector<std::string>& args = {}) = 0;

    /// Appends the tool result of call `id` and lets the loop go on (or, while a deck is built,
    /// hands it to the deck); nothing without a conversation.
    virtual void appendToolResult(const std::string& id, const std::string& result) = 0;
    /// Sends `command` for the waiting call `id` of `toolName`, whose reply begins with
    /// `replyWord` (for "commandvalues:" with "commandName" `commandName`), and awaits it.
    virtual void sendToolCommand(const std::string& id, const std::string& toolName,
                                 const std::string& command, const std::string& replyWord,
                                 const std::string& commandName = {}) = 0;
    /// Marks call `id` of `toolName` as waiting for the user's approval.
    virtual void awaitApproval(const std::string& id, const std::string& toolName) = 0;

    /// Puts the request's design template first in "Transforms"."SlideCommands" and drops the
    /// commands only the server may write; in place.
    virtual void spliceSlideCommands(const Poco::JSON::Object::Ptr& transform) = 0;
    /// Sends the pending transform to the kit and awaits its reply; its commands start on
    /// slide `currentSlide` of a presentation of `slideCount` slides.
    virtual void processTransformImageGenerations(std::int32_t slideCount,
                                                  std::int32_t currentSlide) = 0;
    /// The view's slide and the presentation's slide count, as the kit last reported them
    /// (slide 0 of 1 before it did).
    [[nodiscard]] virtual std::pair<std::int32_t, std::int32_t> viewSlide() const = 0;

    /// The generate_image tool: one image for the page, sent in an "aichatresult:" later (not
    /// when the request is cancelled or replaced meanwhile). Always true.
    virtual bool handleImageGeneration(const std::string& prompt, const std::string& requestId) = 0;

protected:
    AIToolHost() = default;
    ~AIToolHost() = default;
    AIToolHost(const AIToolHost&) = default;
    AIToolHost& operator=(const AIToolHost&) = default;
};
