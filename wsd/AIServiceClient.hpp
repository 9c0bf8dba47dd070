// The AI service as one view's assistant reaches it: its POSTs through the process-wide
// `AIHttpTransport`, with the keys it was given masked in every reply before anything logs,
// shows or sends it on and the reply queued back on the document's poll; the image service's
// request built from the view's settings and its reply read.
//
// Threads: the document's poll thread, like the assistant. A completion passed to
// `postViaTransport` runs on that poll (queued there from the transport's thread) or at once with
// -1 when no transport is registered; it is dropped when the poll is gone.
#pragma once

#include "common/AIHttpTransport.hpp"

#include <cstddef>
#include <functional>
#include <string>

class AIChatHost;
struct AIToolLoopState;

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

class AIServiceClient
{
public:
    using Completion = std::function<void(int status, std::string body, std::string detail)>;

    /// The chat-completions endpoint's path below the provider's URL.
    static const std::string ChatCompletionsPath;

    /// The service of the view behind `host`, which outlives it.
    explicit AIServiceClient(AIChatHost& host) : _host(host) {}

    /// Hands the POST to the transport; `onDone` runs on the document's poll (dropped when the
    /// poll is gone), or at once with -1 when no transport is registered. The key `authorization`
    /// carries and the view's configured keys are masked in the reply.
    void postViaTransport(const std::string& url, const std::string& authorization,
                          std::string body, AIHttpCompletion onDone);
    /// One round of the conversation `loop` to its endpoint, with its key.
    void postChatCompletion(const AIToolLoopState& loop, std::string body, Completion onDone);

    /// The image service's request for `prompt` from the view's image settings.
    [[nodiscard]] ImageGenRequest createImageGenRequest(const std::string& prompt) const;
    /// The image service's reply (status 0: timed out, -1: no exchange); `apiKey`, the key the
    /// request carried, is hidden in what is logged and in the error text.
    [[nodiscard]] static ImageGenResult parseImageGenResponse(int status, const std::string& body,
                                                              const std::string& apiKey = {});

    /// At most `bytes` of a provider's text as a log line may show it: redacted, and without the
    /// API key, which a provider may echo in an error message.
    [[nodiscard]] static std::string scrub(const std::string& text, const std::string& apiKey,
                                           std::size_t bytes = std::string::npos);

private:
    AIChatHost& _host;
};
