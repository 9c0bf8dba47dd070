// The deck a conversation builds from its approved outline; see DeckExpansion.hpp.

#include "wsd/DeckExpansion.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIChatTypes.hpp"
#include "wsd/AIServiceClient.hpp"
#include "wsd/AIToolHost.hpp"
#include "wsd/AIUtil.hpp"
#include "wsd/DeckSpec.hpp"
#include "wsd/TransformImages.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

using AIChatText::textOf;
using AIChatText::valueText;

// Builds a deck as a chain of asynchronous rounds, with its progress held in one state object that
// exists only while a deck is under way. expandNextSlide posts the request for the current slide;
// the reply is unpacked and validated, compiled into a transform and handed to the loop, and the
// transform's result comes back through onExpansionSlideApplied. Success, retry and skip all lead
// back to expandNextSlide, which closes the deck once the slides run out. Each step first checks
// that both the deck and the loop's state still exist, because either may have ended between two
// rounds.
DeckExpansion::DeckExpansion(AIChatHost& host, AIServiceClient& service, AIToolHost& loop,
                             TransformImages& images)
    : _host(host), _service(service), _loop(loop), _images(images)
{
}

void DeckExpansion::startDeckExpansion(const Poco::JSON::Object::Ptr& outline)
{
    if (!_loop.state() || !outline)
        return;
    // The state is filled aside and moved into place last, so running() reports a deck only once
    // it is complete.
    auto deck = std::make_unique<DeckExpansionState>();
    deck->title = textOf(outline, "title");
    deck->slides = outline->getArray("slides");
    deck->outlineText = JsonUtil::stringifyObject(outline);
    // Read once, before anything is written: the later slide counts are worked out from this
    // starting point and the number of slides built.
    std::tie(deck->firstSlide, deck->slidesBefore) = _loop.viewSlide();
    _deck = std::move(deck);
    expandNextSlide();
}

void DeckExpansion::expandNextSlide()
{
    if (!_deck || !_loop.state())
        return;
    DeckExpansionState& deck = *_deck;
    // An outline without a slides array ends here too; with nothing built, the closing step then
    // reports a failure.
    if (!deck.slides || deck.current >= deck.slides->size())
    {
        finishDeckExpansion();
        return;
    }
    const std::string i = std::to_string(deck.current + 1);
    const std::string n = std::to_string(deck.slides->size());
    _loop.sendProgress("propose_outline", "Building slide " + i + " of " + n + "...",
                       "buildingSlide", {i, n});
    const Poco::JSON::Object::Ptr slide =
        deck.slides->getObject(static_cast<unsigned>(deck.current));
    const AIToolLoopState& loop = *_loop.state();

    // Each request stands alone, with one system and one user message and none of the slides
    // already written. The whole outline therefore goes into the prompt, so that the model can see
    // what the other slides cover.
    std::string system =
        "You write one slide of a presentation deck whose outline the user has approved. Reply by "
        "calling write_slide exactly once, never with plain text. The approved outline, in order, "
        "is: " +
        deck.outlineText + ".";
    system += loop.designTemplate.empty()
                  ? " There is no design template, so the deck uses the default look."
                  : " The design template '" + loop.designTemplate +
                        "' styles the slides, so write the content only and leave the look to it.";
    system += toneInstruction(loop.tone, loop.customToneDescription);
    system +=
        " Write content that fits this slide's place in the deck and does not repeat other "
        "slides. Do not prefix items with \"- \". Put spoken detail in each slide's notes and "
        "keep the slide text short and scannable.";

    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    Poco::JSON::Object::Ptr systemMessage = new Poco::JSON::Object();
    systemMessage->set("role", "system");
    systemMessage->set("content", system);
    messages->add(systemMessage);
    Poco::JSON::Object::Ptr userMessage = new Poco::JSON::Object();
    userMessage->set("role", "user");
    // The last failure is passed on only in the retry; a first attempt gets an empty string and so
    // no rejection text.
    userMessage->set("content",
                     DeckSpec::buildSlidePrompt(slide, deck.current + 1, deck.slides->size(),
                                                deck.retried ? deck.lastFailure : std::string()));
    messages->add(userMessage);

    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array();
    tools->add(makeFunctionTool(
        "write_slide",
        "Write one slide of the deck. Pass a \"slide\" object.\n\n" + AIPrompts::SlideFormat +
            DeckSpec::limitsText(loop.deckBudgets),
        makeObjectSchema({makeProperty("slide", "object", "The slide description.")}, {"slide"})));
    // Naming the function in tool_choice makes the model call write_slide instead of answering in
    // prose; the response handler reads nothing but a tool call.
    Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
    function->set("name", "write_slide");
    Poco::JSON::Object::Ptr choice = new Poco::JSON::Object();
    choice->set("type", "function");
    choice->set("function", function);

    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    body->set("model", loop.model);
    body->set("messages", messages);
    body->set("tools", tools);
    addSamplingParameters(body, loop);
    body->set("tool_choice", choice);

    // The reply arrives later, when the session may be gone or another conversation running. The
    // callback locks this token before it touches the object, and the launch number lets the
    // handler recognise a reply that belongs to an earlier conversation.
    const std::weak_ptr<const void> weakSession = _host.lifetime();
    const std::uint64_t launch = loop.launch;
    _service.postChatCompletion(
        loop, JsonUtil::stringifyObject(body),
        [this, weakSession, launch](int status, std::string reply, std::string)
        {
            if (const std::shared_ptr<const void> alive = weakSession.lock())
                onExpansionSlideResponse(launch, status, reply);
        });
}

void DeckExpansion::onExpansionSlideResponse(std::uint64_t launch, int status,
                                             const std::string& body)
{
    // Cancelled, ended or replaced meanwhile.
    if (!_loop.state() || _loop.state()->launch != launch || !_deck)
        return;
    if (status == 0)
        return failCurrentExpansionSlide("the model request timed out");
    if (status == -1)
        return failCurrentExpansionSlide("a network error reaching the model");
    if (status == AIHttpReplyTooLarge)
        return failCurrentExpansionSlide("the model's reply was too large");
    // After an adjustment the same slide is asked for again without counting as a failure: neither
    // the slide index nor the retry flag changes, so the slide keeps its one retry.
    if (adjustForRejectedParameter(*_loop.state(), status, body))
        return expandNextSlide();
    // The reason goes into the retry's prompt, so it is the status's own text, never the
    // provider's body.
    if (status != 200)
        return failCurrentExpansionSlide(mapApiError(status, std::string(), std::string()).message);
    // The path followed is choices[0].message.tool_calls[0].function. A missing or mistyped level
    // gives a null pointer that is carried down, so a single check at the end covers them all.
    // Further choices and calls are ignored.
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (!reply)
        return failCurrentExpansionSlide("the model returned no usable response");
    const Poco::JSON::Array::Ptr choices = reply->getArray("choices");
    const Poco::JSON::Object::Ptr choice =
        choices && choices->size() > 0 ? choices->getObject(0) : nullptr;
    const Poco::JSON::Object::Ptr message = choice ? choice->getObject("message") : nullptr;
    const Poco::JSON::Array::Ptr calls = message ? message->getArray("tool_calls") : nullptr;
    const Poco::JSON::Object::Ptr call = calls && calls->size() > 0 ? calls->getObject(0) : nullptr;
    const Poco::JSON::Object::Ptr function = call ? call->getObject("function") : nullptr;
    if (!function || function->size() == 0)
        return failCurrentExpansionSlide("the model did not call write_slide");

    // Missing or unreadable arguments become an empty object, so they end in the same failure as a
    // call without a slide.
    Poco::JSON::Object::Ptr args;
    if (!function->has("arguments") ||
        !AIUtil::parseLenientArgs(valueText(function->get("arguments")), args) || !args)
        args = new Poco::JSON::Object();
    // Three shapes are accepted: the slide as an object, as a string holding JSON, or with its
    // fields directly in the arguments. The last is recognised by an "intent" or "blocks" member.
    Poco::JSON::Object::Ptr slide = args->getObject("slide");
    if (!slide && args->has("slide") && args->get("slide").isString())
        slide = JsonUtil::parseObject(args->get("slide").extract<std::string>());
    if (!slide && (args->has("intent") || args->has("blocks")))
        slide = args;
    if (!slide)
        return failCurrentExpansionSlide("the model's write_slide call carried no slide object");

    // The approved outline decides what the slide is.
    DeckExpansionState& deck = *_deck;
    // This happens before validation, so the blocks are checked against the approved intent, and
    // whatever the model wrote in these three fields is dropped.
    if (const Poco::JSON::Object::Ptr outlined =
            deck.slides->getObject(static_cast<unsigned>(deck.current)))
        for (const char* key : {"part", "intent", "title"})
            slide->set(key, textOf(outlined, key));
    // The validator's message becomes the failure reason, so the retry's prompt tells the model
    // which rule the slide broke.
    if (const std::optional<std::string> invalid = DeckSpec::validateSlide(
            slide, static_cast<std::int32_t>(deck.current), _loop.state()->deckBudgets))
        return failCurrentExpansionSlide(*invalid);
    applyExpansionSlide(slide);
}

void DeckExpansion::applyExpansionSlide(const Poco::JSON::Object::Ptr& slide)
{
    if (!_deck || !_loop.state())
        return;
    AIToolLoopState& loop = *_loop.state();
    if (!_host.hasDocument())
        return failCurrentExpansionSlide("the document is not available");
    // The number of slides applied counts here, not the position in the outline. If outline slide
    // 1 was skipped, slide 2 is compiled with 0 built and fills the view's slide.
    const std::int32_t built = _deck->built;
    DeckSpec::SlideStyle style;
    style.hasDesignTemplate = !loop.designTemplate.empty();
    style.artDirection = loop.artDirection;
    const Poco::JSON::Object::Ptr transform =
        JsonUtil::parseObject(DeckSpec::buildSlideTransform(slide, built, style));
    if (!transform)
        return failCurrentExpansionSlide("the slide could not be compiled");
    _loop.spliceSlideCommands(transform);
    // The text is taken after spliceSlideCommands, so whatever that call changes in the transform
    // is included.
    loop.pendingPayload = JsonUtil::stringifyObject(transform);
    loop.pendingToolName = "transform_document_structure";
    // The first slide is written onto the view's slide (deliberately: that is where the engine
    // applies it, so its images are counted from there, not from slide 0); every later one
    // begins with a jump to the last slide, so where the view stands then does not matter.
    const DeckExpansionState& deck = *_deck;
    // The first argument is the number of slides before this transform. The first built slide
    // reuses an existing one and adds nothing: with 3 slides at the start, 0 or 1 built gives 3,
    // and 2 built gives 4.
    _loop.processTransformImageGenerations(deck.slidesBefore + (built > 0 ? built - 1 : 0),
                                           built == 0 ? deck.firstSlide : 0);
}

void DeckExpansion::failCurrentExpansionSlide(const std::string& reason)
{
    if (!_deck || !_loop.state())
        return;
    DeckExpansionState& deck = *_deck;
    const std::size_t i = deck.current + 1;
    // The index stays put here, so expandNextSlide asks for the same slide again. Transport
    // errors, invalid slides and compile failures share this single retry.
    if (!deck.retried)
    {
        deck.retried = true;
        deck.lastFailure = reason;
        LOG_WRN("AIChat: deck expansion slide " << i << " failed, retrying: " << reason);
        expandNextSlide();
        return;
    }
    LOG_WRN("AIChat: deck expansion slide " << i << " failed again, skipping: " << reason);
    deck.skippedSlides.push_back(i);
    _loop.sendProgress("propose_outline", "Skipping slide " + std::to_string(i) + "...",
                       "skippingSlide", {std::to_string(i)});
    // The next slide starts with a clean retry state; otherwise it would be skipped at its first
    // failure and its prompt would quote this one's reason.
    ++deck.current;
    deck.retried = false;
    deck.lastFailure.clear();
    expandNextSlide();
}

void DeckExpansion::onExpansionSlideApplied(const std::string& result)
{
    if (!_deck || !_loop.state())
        return;
    DeckExpansionState& deck = *_deck;
    // Collected before the outcome is known, so failed images are reported even for a slide that
    // could not be applied.
    const std::vector<std::string> failed = _images.takeFailedPrompts();
    deck.failedImagePrompts.insert(deck.failedImagePrompts.end(), failed.begin(), failed.end());
    // The kit's own reply decides, read before any note on failed images follows it.
    Poco::JSON::Object::Ptr reply;
    const std::string& kitReply = _images.hasJobs() ? _images.transformResult() : result;
    // Only a JSON object whose "success" is the boolean true counts. Plain text, a missing member
    // or the string "true" means the slide was not applied.
    const bool applied = JsonUtil::parseJSON(kitReply, reply) && reply && reply->has("success") &&
                         reply->get("success").isBoolean() && reply->getValue<bool>("success");
    if (applied)
        ++deck.built;
    else
    {
        // A slide whose transform fails is skipped at once; the retry covers only the steps before
        // the transform is sent.
        deck.skippedSlides.push_back(deck.current + 1);
        LOG_WRN("AIChat: deck expansion could not apply slide " << deck.current + 1 << ": "
                                                                << result);
    }
    // Each slide that is left behind was either counted as built or listed as skipped, so the two
    // together equal this index.
    ++deck.current;
    deck.retried = false;
    deck.lastFailure.clear();
    expandNextSlide();
}

void DeckExpansion::finishDeckExpansion()
{
    if (!_deck || !_loop.state())
        return;
    // Moving the state out makes running() false before any closing message is sent, while the
    // local copy still supplies the summary.
    const std::unique_ptr<DeckExpansionState> deck = std::move(_deck);
    const std::string requestId = _loop.state()->requestId;
    if (deck->built == 0)
    {
        _loop.fail("outlineNoSlides",
                   "Could not build any slides from the outline. Please try again.");
        return;
    }
    std::string content = "Built the deck '" + deck->title + "' from the approved outline with " +
                          std::to_string(deck->built) + " slides:";
    std::string skipped;
    std::size_t listed = 0;
    const std::size_t count = deck->slides ? deck->slides->size() : 0;
    for (std::size_t index = 0; index < count; ++index)
    {
        const Poco::JSON::Object::Ptr slide = deck->slides->getObject(static_cast<unsigned>(index));
        const std::string title = textOf(slide, "title");
        // The skipped numbers start at 1, the loop index at 0. Built slides are numbered among
        // themselves: with slide 2 of 3 skipped, slides 1 and 3 are listed as 1 and 2.
        if (std::find(deck->skippedSlides.begin(), deck->skippedSlides.end(), index + 1) !=
            deck->skippedSlides.end())
            skipped += "\nSlide " + std::to_string(index + 1) + " '" + title +
                       "' was skipped because its content could not be generated.";
        else
            content += "\n" + std::to_string(++listed) + ". " + title + " (" +
                       textOf(slide, "part") + ", " + textOf(slide, "intent") + ")";
    }
    content = TransformImages::appendFailedImagesNote(content + skipped, deck->failedImagePrompts);

    const std::string built = std::to_string(deck->built);
    // The detailed text lists every slide, whereas this display text gives only counts. The values
    // sent with "deckReady" repeat those counts in the order built, skipped, failed images.
    std::string display =
        "Your deck is ready: " + built + " slides built from the approved outline.";
    if (!deck->skippedSlides.empty())
        display += " " + std::to_string(deck->skippedSlides.size()) +
                   " slide(s) could not be built and were skipped.";
    if (!deck->failedImagePrompts.empty())
        display += " " + std::to_string(deck->failedImagePrompts.size()) +
                   " image(s) could not be generated and show a placeholder.";
    _loop.sendResult(content, requestId, display, "deckReady",
                     {built, std::to_string(deck->skippedSlides.size()),
                      std::to_string(deck->failedImagePrompts.size())});
    _loop.end();
}
