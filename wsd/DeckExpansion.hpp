// The deck a conversation builds from its approved outline, slide by slide: one forced
// write_slide round per slide, whose slide is checked against the outline and the deck's
// budgets, compiled into a transform (with its images) and applied before the next is asked
// for. A slide that fails is asked for once more with the reason, then skipped; the deck's
// closing reply lists what was built, what was skipped and the images that failed, and ends the
// request.
//
// Threads: the document's poll thread, like the assistant that holds it.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AIChatHost;
class AIServiceClient;
class AIToolHost;
class TransformImages;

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

class DeckExpansion
{
public:
    /// The decks of the conversations of `loop`; all the references outlive it.
    DeckExpansion(AIChatHost& host, AIServiceClient& service, AIToolHost& loop,
                  TransformImages& images);

    DeckExpansion(const DeckExpansion&) = delete;
    DeckExpansion& operator=(const DeckExpansion&) = delete;

    /// Whether a deck is being built.
    bool running() const { return _deck != nullptr; }
    /// Forgets the deck: its conversation ended.
    void clear() { _deck.reset(); }

    /// Starts building the deck of an approved `outline` for the running conversation.
    void startDeckExpansion(const Poco::JSON::Object::Ptr& outline);
    /// The tool result of the current slide's transform.
    void onExpansionSlideApplied(const std::string& result);

private:
    /// Asks the model for the current slide, or finishes the deck.
    void expandNextSlide();
    /// The model's reply for the current slide, of the conversation launched as `launch`.
    void onExpansionSlideResponse(std::uint64_t launch, int status, const std::string& body);
    /// Compiles a written slide and sends its transform.
    void applyExpansionSlide(const Poco::JSON::Object::Ptr& slide);
    /// Retries the current slide once, then skips it.
    void failCurrentExpansionSlide(const std::string& reason);
    /// The deck's closing reply; ends the request.
    void finishDeckExpansion();

    AIChatHost& _host;
    AIServiceClient& _service;
    AIToolHost& _loop;
    TransformImages& _images;
    std::unique_ptr<DeckExpansionState> _deck;
};
