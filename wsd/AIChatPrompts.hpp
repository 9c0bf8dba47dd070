// The assistant's fixed texts and pure helpers: the system prompt, the tool list, the provider
// endpoint, the error mapping, the sampling parameters of a round and the design facts of a
// design list.
//
// Threads: any; the prompt texts are constants.
#pragma once

#include "wsd/AIChatTypes.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>
#include <vector>

/// The design facts of a design list's "commandValues" object (null gives an empty one).
[[nodiscard]] DesignInfo parseDesignInfo(const Poco::JSON::Object::Ptr& values);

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

/// The tools offered for `documentKind` (compared exactly); propose_outline states `maxSlides`.
[[nodiscard]] Poco::JSON::Array::Ptr buildTools(std::int32_t maxSlides,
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
