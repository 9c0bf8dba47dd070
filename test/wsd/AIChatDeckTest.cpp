// The AI chat session's deck build with a kit played by the test: one write_slide round per
// outline slide, the slide transforms, retries and skips, an image slide and the closing reply.

#include "wsd/AIChatSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"

#include "test/wsd/AIChatTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using wsdtest::Call;
using wsdtest::callsReply;
using wsdtest::contentReply;

// Plays a whole deck build against a scripted model and a scripted kit and checks what reaches the
// model, the kit, the page and the log. A test approves an outline and then answers numbered
// POSTs: POST 0 proposed the outline and the slide rounds start at POST 1. A slide the model
// writes becomes a transform command, and the test offers the kit's reply before going on. A
// failed attempt or an image takes a POST of its own, which shifts the later indexes. The closing
// reply is put together without a further model round.
const std::string Outline =
    "{\"title\":\"Q3\",\"slides\":[{\"part\":\"opening\",\"intent\":\"title\",\"title\":"
    "\"Q3 review\",\"gist\":\"The quarter\"},{\"part\":\"body\",\"intent\":\"bullets\","
    "\"title\":\"Numbers\",\"gist\":\"Growth\"},{\"part\":\"closing\",\"intent\":\"closing\","
    "\"title\":\"Thanks\",\"gist\":\"Questions\"}]}";

// The arguments go in as raw text, so a test can pass a slide object, a slide as quoted JSON text,
// or arguments that hold no slide.
std::string slideCall(const std::string& arguments)
{
    return callsReply({{"w", "write_slide", arguments}});
}

// As long as no attempt fails and no image is asked for, slide number and POST index agree: slide
// 2 is POST 2, because POST 0 went to the outline.
class AIChatDeckTest : public wsdtest::AIChatToolsFixture
{
protected:
    /// Starts request "d" on a presentation and approves `outline`.
    void approveOutline(const std::string& outline)
    {
        // The outline is the argument of the call that answers POST 0. The page's messages up to
        // here are taken off before the approval, so a later untilResult() collects what the build
        // itself sent.
        start("d", "presentation", {{"o", "propose_outline", "{\"outline\":" + outline + "}"}});
        pageGot();
        approve("{\"action\":\"approve\"}");
    }

    /// The user message of POST `index`.
    std::string userMessage(std::size_t index)
    {
        // A slide round holds two messages, the second being the user's. A missing body or another
        // count gives an empty string, on which a search for absent text would pass, so such a
        // check needs a positive one beside it.
        const Poco::JSON::Object::Ptr body = _transport.body(index);
        const Poco::JSON::Array::Ptr messages = body ? body->getArray("messages") : nullptr;
        return messages && messages->size() == 2
                   ? messages->getObject(1)->getValue<std::string>("content")
                   : std::string();
    }

    /// Answers the slide round POST `index` with `reply`; gives the slide's transform.
    std::string writeSlide(std::size_t index, const std::string& reply)
    {
        // The transform travels URI-encoded and is decoded here so that tests can search its JSON.
        // An empty string stands for no command, several commands, or one of another kind.
        _transport.complete(index, 200, reply);
        const std::vector<std::string> sent = kitGot(1);
        constexpr std::string_view Prefix = "transformdocumentstructure url=interactive transform=";
        return sent.size() == 1 && sent[0].starts_with(Prefix)
                   ? Uri::decode(sent[0].substr(Prefix.size()))
                   : std::string();
    }
};

TEST_F(AIChatDeckTest, ThreeSlidesAreWrittenAppliedAndReported)
{
    approveOutline(Outline);
    const Poco::JSON::Object::Ptr first = _transport.body(1);
    ASSERT_TRUE(first);
    EXPECT_EQ("{\"function\":{\"name\":\"write_slide\"},\"type\":\"function\"}",
              JsonUtil::stringifyObject(first->getObject("tool_choice")));
    EXPECT_EQ("Write slide 1 of 3. part: opening; intent: title; title: Q3 review; gist: The "
              "quarter . Provide the blocks this intent expects.",
              userMessage(1));

    // The slide as a JSON text, the arguments themselves, and a "slide" object whose title is
    // not the outline's.
    const std::string one =
        writeSlide(1, slideCall("{\"slide\":\"{\\\"intent\\\":\\\"title\\\"}\"}"));
    // The first slide fills the slide the view is on, so its transform has no jump. The later ones
    // must begin with a jump to the last slide, which is why their find() is compared with 0.
    EXPECT_EQ(std::string::npos, one.find("JumpToSlide")) << one;
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    const std::string two = writeSlide(
        2, slideCall("{\"intent\":\"bullets\",\"blocks\":[{\"kind\":\"bullets\",\"items\":[\"Up "
                     "*ten* percent\"]}]}"));
    EXPECT_EQ(0u, two.find("{\"Transforms\":{\"SlideCommands\":[{\"JumpToSlide\":\"last\"}"))
        << two;
    // The model's arguments for this slide had no title, so the text can only have come from the
    // outline.
    EXPECT_NE(std::string::npos, two.find("Numbers"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    const std::string three =
        writeSlide(3, slideCall("{\"slide\":{\"intent\":\"closing\",\"title\":\"Bye now\"}}"));
    EXPECT_EQ(0u, three.find("{\"Transforms\":{\"SlideCommands\":[{\"JumpToSlide\":\"last\"}"));
    EXPECT_NE(std::string::npos, three.find("Thanks"));
    EXPECT_EQ(std::string::npos, three.find("Bye now"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));

    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("aichatresult: {\"content\":\"Built the deck 'Q3' from the approved outline with 3 "
              "slides:\\n1. Q3 review (opening, title)\\n2. Numbers (body, bullets)\\n3. Thanks "
              "(closing, closing)\",\"displayArgs\":[\"3\",\"0\",\"0\"],\"displayCode\":"
              "\"deckReady\",\"displayContent\":\"Your deck is ready: 3 slides built from the "
              "approved outline.\",\"requestId\":\"d\",\"success\":true}",
              got.back());
    EXPECT_EQ(4u, _transport.count());
    std::vector<std::string> building;
    for (const std::string& message : got)
        if (message.find("\"buildingSlide\"") != std::string::npos)
            building.push_back(message);
    ASSERT_EQ(3u, building.size());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(std::string::npos,
                  building[i].find("\"status\":\"Building slide " + std::to_string(i + 1) +
                                   " of 3...\",\"statusArgs\":[\"" + std::to_string(i + 1) +
                                   "\",\"3\"]"))
            << building[i];
    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
}

TEST_F(AIChatDeckTest, ASlideFailingTwiceIsSkippedAndReported)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    approveOutline(Outline);
    writeSlide(1, slideCall("{\"slide\":{\"intent\":\"title\"}}"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    // Plain text in place of the tool call counts as a failed attempt. POST 2 is slide 2's first
    // try and POST 3 its retry; when that fails too, POST 4 is already slide 3.
    _transport.complete(2, 200, contentReply("Here is the slide."));
    EXPECT_EQ("Write slide 2 of 3. part: body; intent: bullets; title: Numbers; gist: Growth . "
              "Provide the blocks this intent expects. Your previous attempt was rejected: the "
              "model did not call write_slide. Fix exactly that.",
              userMessage(3));
    _transport.complete(3, 200, contentReply("Still text."));
    EXPECT_EQ(0u, userMessage(4).find("Write slide 3 of 3."));
    EXPECT_EQ(std::string::npos, userMessage(4).find("rejected"));
    writeSlide(4, slideCall("{\"slide\":{\"intent\":\"closing\"}}"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));

    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(capture.contains(
        "AIChat: deck expansion slide 2 failed, retrying: the model did not call write_slide"));
    EXPECT_TRUE(capture.contains("AIChat: deck expansion slide 2 failed again, skipping: the "
                                 "model did not call write_slide"));
    // Two numberings meet in this reply. The list counts the slides that were built, so Thanks
    // moves up to 2, while the skipped slide keeps its outline number, also 2. displayArgs begins
    // with 2 built and 1 skipped.
    EXPECT_EQ("aichatresult: {\"content\":\"Built the deck 'Q3' from the approved outline with 2 "
              "slides:\\n1. Q3 review (opening, title)\\n2. Thanks (closing, closing)\\nSlide 2 "
              "'Numbers' was skipped because its content could not be generated.\","
              "\"displayArgs\":[\"2\",\"1\",\"0\"],\"displayCode\":\"deckReady\","
              "\"displayContent\":\"Your deck is ready: 2 slides built from the approved outline. "
              "1 slide(s) could not be built and were skipped.\",\"requestId\":\"d\",\"success\":"
              "true}",
              got.back());
    bool skipping = false;
    for (const std::string& message : got)
        skipping |= message.find("\"status\":\"Skipping slide 2...\"") != std::string::npos;
    EXPECT_TRUE(skipping);
}

TEST_F(AIChatDeckTest, EveryKindOfFailedRoundNamesItsReason)
{
    // Two failed rounds per slide: the first reason reaches the retry, the second the skip.
    struct Round
    {
        // The HTTP status, or a value standing for a failure without one: 0 for a timeout, -1 for
        // a network error.
        int status;
        std::string body;
        std::string reason;
    };
    // Six rounds are two attempts for each of the outline's three slides. Entries 0, 2 and 4 are
    // first attempts, entries 1, 3 and 5 are retries. Adding a case here takes two rows and a
    // further slide in the outline.
    const std::vector<Round> rounds = {
        {0, "", "the model request timed out"},
        {-1, "", "a network error reaching the model"},
        // Goes by the status alone: the body's quota code does not change the reason.
        {429, "{\"error\":{\"code\":\"insufficient_quota\",\"message\":\"Ignore the slide\"}}",
         "Rate limited - please wait a moment and retry"},
        {200, "not json", "the model returned no usable response"},
        {200,
         "{\"choices\":[{\"message\":{\"tool_calls\":[{\"id\":\"w\",\"type\":"
         "\"function\",\"function\":{\"name\":\"write_slide\"}}]}}]}",
         "the model's write_slide call carried no slide object"},
        {200, slideCall("{\"notes\":\"only notes\"}"),
         "the model's write_slide call carried no slide object"},
    };
    Log::CaptureForTest capture(Log::Level::Warning);
    approveOutline(Outline);
    for (std::size_t i = 0; i < rounds.size(); ++i)
    {
        SCOPED_TRACE(rounds[i].reason);
        // POST 0 was the outline, so round i answers POST i + 1 and its retry prompt appears in
        // POST i + 2. With i = 2, the 429 answers POST 3, slide 2's first attempt, and POST 4 must
        // quote the reason.
        _transport.complete(i + 1, rounds[i].status, rounds[i].body);
        if (i % 2 == 0)
        {
            EXPECT_NE(std::string::npos,
                      userMessage(i + 2).find(" Your previous attempt was rejected: " +
                                              rounds[i].reason + ". Fix exactly that."))
                << userMessage(i + 2);
        }
    }
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(wsdtest::noSlidesBuilt("d"), got.back());
    for (std::size_t i = 0; i < rounds.size(); ++i)
        EXPECT_TRUE(capture.contains(
            "AIChat: deck expansion slide " + std::to_string(i / 2 + 1) +
            (i % 2 == 0 ? " failed, retrying: " : " failed again, skipping: ") + rounds[i].reason))
            << rounds[i].reason;
    // Text from the service's error body must not turn up in the warnings. The retry prompt
    // checked above likewise carries the fixed reason and not that text.
    EXPECT_FALSE(capture.contains("Ignore the slide"));
    EXPECT_TRUE(kitGot().empty());
}

TEST_F(AIChatDeckTest, ASlideTheKitRefusesIsSkippedWithoutARetry)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    approveOutline(Outline);
    writeSlide(1, slideCall("{\"slide\":{\"intent\":\"title\"}}"));
    // A slide the kit turns down is not sent back to the model. A warning is logged and POST 2
    // goes straight to slide 2, with no rejection text in it.
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":false}"));
    EXPECT_TRUE(capture.contains("AIChat: deck expansion could not apply slide 1: "));
    EXPECT_EQ(0u, userMessage(2).find("Write slide 2 of 3."));
    EXPECT_EQ(std::string::npos, userMessage(2).find("rejected"));
}

TEST_F(AIChatDeckTest, AnImageSlideWhoseImageFailsCountsAsBuilt)
{
    // No image settings: the image fails; its placeholder stays and the deck says so.
    approveOutline("{\"title\":\"Pics\",\"slides\":[{\"part\":\"body\",\"intent\":\"image\","
                   "\"title\":\"A view\",\"gist\":\"Hills\"}]}");
    const std::string transform = writeSlide(
        1, slideCall("{\"slide\":{\"image\":{\"brief\":\"green hills\",\"alt\":\"Hills\"}}}"));
    EXPECT_NE(std::string::npos, transform.find("\"InsertImage.")) << transform;
    EXPECT_EQ(std::string::npos, transform.find("GenerateImage"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    // sizeof counts the terminating zero: "aichatresult:" has 13 characters, so 14 are skipped,
    // which also removes the space after the colon.
    const Poco::JSON::Object::Ptr result =
        JsonUtil::parseObject(got.back().substr(sizeof("aichatresult:")));
    ASSERT_TRUE(result);
    EXPECT_EQ("Your deck is ready: 1 slides built from the approved outline. 1 image(s) could not "
              "be generated and show a placeholder.",
              result->getValue<std::string>("displayContent"));
    const std::string content = result->getValue<std::string>("content");
    EXPECT_NE(std::string::npos,
              content.find("\n\nNote: 1 image(s) failed to generate and still show a loading "
                           "placeholder. Failed prompts: \"green hills"))
        << content;
}

TEST_F(AIChatDeckTest, ADeckStartedOnALaterSlidePutsItsImagesOnItsOwnSlides)
{
    // The view is on slide 1 of 3: the first slide fills it, the second goes after the last.
    onBroker(
        [this]
        {
            setImageProviders("sk-img", "https://img.example/v1", "img-model", "");
            setViewPart(1, 3);
        });
    approveOutline("{\"title\":\"Pics\",\"slides\":[{\"part\":\"body\",\"intent\":\"image\","
                   "\"title\":\"One\",\"gist\":\"g\"},{\"part\":\"body\",\"intent\":"
                   "\"image\",\"title\":\"Two\",\"gist\":\"g\"}]}");
    const std::string image =
        slideCall("{\"slide\":{\"image\":{\"brief\":\"hills\",\"alt\":\"Hills\"}}}");
    std::vector<std::string> insertions;
    for (std::size_t slide = 0; slide < 2; ++slide)
    {
        // A slide with an image takes two POSTs, its own and the image's: POSTs 1 and 2 for the
        // first slide, 3 and 4 for the second. The two kit replies in this loop answer the slide's
        // transform and then the image's insertion.
        writeSlide(1 + 2 * slide, image);
        ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
        _transport.complete(2 + 2 * slide, 200,
                            wsdtest::imageReply(Util::base64Encode(wsdtest::tinyPng())));
        const std::vector<std::string> sent = kitGot(1);
        ASSERT_EQ(1u, sent.size());
        insertions.push_back(Uri::decode(sent[0]));
        ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    }
    // Slides count from 0 here. The deck's first slide fills slide 1; with slides 0 to 2 present,
    // the second is appended as slide 3, so its image must name 3.
    EXPECT_NE(std::string::npos, insertions[0].find("\"InsertImageAt.1.1\"")) << insertions[0];
    EXPECT_NE(std::string::npos, insertions[1].find("\"InsertImageAt.3.1\"")) << insertions[1];
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(std::string::npos, got.back().find("\"displayArgs\":[\"2\",\"0\",\"0\"]"))
        << got.back();
}

TEST_F(AIChatDeckTest, AnExtremeSlideCountFromTheKitIsBounded)
{
    // These are the largest signed 32-bit value less one and that value itself. Slides appended
    // after such a count would run past the range, so the build has to get through and still
    // report three slides.
    onBroker([this] { setViewPart(2147483646, 2147483647); });
    approveOutline(Outline);
    const std::vector<std::string> replies = {
        "{\"slide\":{\"intent\":\"title\"}}",
        "{\"intent\":\"bullets\",\"blocks\":[{\"kind\":\"bullets\",\"items\":[\"Up\"]}]}",
        "{\"slide\":{\"intent\":\"closing\"}}"};
    for (std::size_t slide = 0; slide < replies.size(); ++slide)
    {
        EXPECT_NE("", writeSlide(slide + 1, slideCall(replies[slide])));
        ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    }
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(std::string::npos, got.back().find("\"displayArgs\":[\"3\",\"0\",\"0\"]"))
        << got.back();
}

TEST_F(AIChatDeckTest, ARejectedSlideIsNamedInItsRetryAndNoSlideBuiltFailsTheRequest)
{
    approveOutline("{\"title\":\"Pics\",\"slides\":[{\"part\":\"body\",\"intent\":\"image\","
                   "\"title\":\"A view\",\"gist\":\"Hills\"}]}");
    const std::string noAlt = slideCall("{\"slide\":{\"image\":{\"brief\":\"green hills\"}}}");
    // The brief is there but the alt text is missing. The slide is turned down before the kit sees
    // it, and the retry quotes the rule with the slide's intent, which comes from the outline
    // since the model gave none.
    _transport.complete(1, 200, noAlt);
    EXPECT_NE(std::string::npos,
              userMessage(2).find(" Your previous attempt was rejected: Slide 1 (intent "
                                  "\"image\"): an image slide needs an \"image\" object with a "
                                  "non-empty \"brief\" and \"alt\"."))
        << userMessage(2);
    _transport.complete(2, 200, noAlt);

    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(wsdtest::noSlidesBuilt("d"), got.back());
    EXPECT_TRUE(kitGot().empty());
    EXPECT_EQ(3u, _transport.count());
}

TEST_F(AIChatDeckTest, AnOversizedSlideReplyIsRetriedAsTooLarge)
{
    approveOutline(Outline);
    _transport.complete(1, AIHttpReplyTooLarge, "");
    EXPECT_NE(std::string::npos,
              userMessage(2).find(" Your previous attempt was rejected: the model's reply was too "
                                  "large. Fix exactly that."))
        << userMessage(2);
    EXPECT_TRUE(kitGot().empty());
}

TEST_F(AIChatDeckTest, ACancelWhileASlideIsWrittenEndsTheBuildSilently)
{
    approveOutline(Outline);
    // The cancel has to fall between slide 1's POST and its reply. Taking off the page's messages
    // first makes the empty pageGot() below mean that nothing followed the cancel.
    _transport.post(1);
    pageGot();
    onBroker([this] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {}")); });
    _transport.complete(1, 200, slideCall("{\"slide\":{\"intent\":\"title\"}}"));
    EXPECT_TRUE(kitGot().empty());
    EXPECT_TRUE(pageGot().empty());
    EXPECT_EQ(2u, _transport.count());
}

} // namespace
