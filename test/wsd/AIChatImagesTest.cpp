// The AI chat session's images with a kit played by the test: the image service's request and
// reply, the generate_image tool's result for the page, and the images of an approved transform
// (placeholders, one request at a time, staged files, insertion transforms and the held result).

#include "wsd/AIChatSession.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Png.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"

#include "test/wsd/AIChatTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{

using wsdtest::Call;
using wsdtest::failure;
using wsdtest::imageReply;
using wsdtest::transformArgs;

// Follows images from the model's call to the document: the POST to the image service, the staged
// file, the insertion command and the result that closes the tool call. approveTransform() runs
// the chat round and the approval; the tests then answer the image POSTs through the scripted
// transport and the kit's part through offer(). In a first request the chat round is POST 0, three
// images are POSTs 1 to 3, and the result goes out in POST 4. Two tables check the request built
// from the settings and the reading of the service's replies.
std::string pngBase64()
{
    return Util::base64Encode(wsdtest::tinyPng());
}

// Strips the prefix and decodes the rest, so that tests can compare plain JSON. A command of
// another kind comes back unchanged and shows in full when a comparison fails.
std::string decodedCommand(const std::string& command)
{
    constexpr std::string_view Prefix = "transformdocumentstructure url=interactive transform=";
    if (!command.starts_with(Prefix))
        return command;
    return Uri::decode(command.substr(Prefix.size()));
}

// Runs with image settings in place and keeps its own copy of the insert-file folder's path, which
// does not change when a test alters the one in _state.
class AIChatImagesTest : public wsdtest::AIChatToolsFixture
{
protected:
    void SetUp() override
    {
        // Both steps need the macro, because a fatal failure inside a called function ends just
        // that function. _state is read after the fixture's own set-up has run.
        ASSERT_NO_FATAL_FAILURE(writeLoadingPlaceholder());
        ASSERT_NO_FATAL_FAILURE(AIChatFixture::SetUp());
        _insertFolder = _state->insertFolder;
        configureImages("sk-img", "https://img.example/v1", "img-model", "512x768");
    }

    /// The files of the insert-file folder, by name.
    std::vector<std::string> stagedFiles()
    {
        std::vector<std::string> names;
        // With an error code, a missing folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(_insertFolder, ec))
            names.push_back(entry.path().filename().string());
        // The placeholder first, then the images by their job index.
        const auto key = [](const std::string& name)
        { return std::make_pair(name.starts_with("ai_"), name.substr(name.rfind('_') + 1)); };
        // The placeholder has no underscore, so rfind() gives npos, npos + 1 is 0 and its whole
        // name is the second part of its key; the false in the first part puts it in front. A name
        // ending in "_2.png" sorts by "2.png". This compares text, so the order follows the job
        // index for indexes 0 to 9.
        std::sort(names.begin(), names.end(),
                  [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        return names;
    }

    /// Approves a transform with `commands` as its slide commands; gives the kit's command.
    std::string approveTransform(const std::string& commands)
    {
        // The id "t" given to the call is the prefix that the tests expect in the tool result. The
        // page's messages are taken off before the approval, so what a test reads next was caused
        // by it.
        start("a", "presentation",
              {{"t", "transform_document_structure",
                transformArgs("{\"Transforms\":{\"SlideCommands\":[" + commands + "]}}")}});
        pageGot();
        approve("{\"action\":\"approve\"}");
        const std::vector<std::string> sent = kitGot(1);
        return sent.empty() ? std::string() : decodedCommand(sent[0]);
    }

    /// The tool result of the round POST `index`.
    std::string resultOf(std::size_t index)
    {
        const std::vector<std::string> results = toolResults(index);
        return results.empty() ? std::string() : results.back();
    }

    static std::string readFile(const std::string& path)
    {
        // Binary mode keeps the bytes as they are on disk, for the comparison with the decoded
        // PNG. A file that cannot be opened reads as empty.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string _insertFolder;
};

// Covers both forms of the command, an object with prompt and alt text and a bare prompt. The jump
// leaves the first image on slide 0 and puts the other two on slide 2.
const std::string ThreeImages =
    "{\"GenerateImage.1\":{\"prompt\":\"p0\",\"alt\":\"a0\"}},{\"JumpToSlide\":2},"
    "{\"GenerateImage.2\":\"p1\"},{\"GenerateImage.3\":\"p2\"}";

TEST_F(AIChatImagesTest, ThreeImagesAreGeneratedOneByOneAndTheResultWaitsForTheLastInsertion)
{
    const std::string placeholder = "file:///tmp/user/docs/insertfile/ai-loading-placeholder.png";
    // The GenerateImage commands become InsertImage commands under the same numbers, and the jump
    // keeps its place between them. The alt text is absent here and comes with the final
    // insertion.
    EXPECT_EQ("{\"Transforms\":{\"SlideCommands\":[{\"InsertImage.1\":\"" + placeholder +
                  "\"},{\"JumpToSlide\":2},{\"InsertImage.2\":\"" + placeholder +
                  "\"},{\"InsertImage.3\":\"" + placeholder + "\"}]}}",
              approveTransform(ThreeImages));
    EXPECT_EQ(std::vector<std::string>{"ai-loading-placeholder.png"}, stagedFiles());
    pageGot();
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));

    const std::string png = pngBase64();
    std::vector<std::string> insertions;
    for (std::size_t job = 0; job < 3; ++job)
    {
        // The single progress message per turn shows that images are asked for one at a time. The
        // kit's replies to the insertions are held back until after this loop, so it also shows
        // that the next image does not wait for them.
        const wsdtest::Posted post = _transport.post(1 + job);
        EXPECT_EQ("https://img.example/v1/images/generations", post.url);
        EXPECT_EQ("Bearer sk-img", post.authorization);
        EXPECT_EQ("{\"model\":\"img-model\",\"n\":1,\"prompt\":\"p" + std::to_string(job) +
                      "\",\"size\":\"512x768\"}",
                  post.body);
        const std::string i = std::to_string(job + 1);
        EXPECT_EQ(std::vector<std::string>{"aichatprogress: {\"requestId\":\"a\",\"status\":"
                                           "\"Generating image " +
                                           i + " of 3...\",\"statusArgs\":[\"" + i +
                                           "\",\"3\"],\"statusKey\":\"generatingImage\","
                                           "\"toolName\":\"transform_document_structure\"}"},
                  pageGot());
        _transport.complete(1 + job, 200, imageReply(png));
        const std::vector<std::string> sent = kitGot(1);
        ASSERT_EQ(1u, sent.size());
        insertions.push_back(decodedCommand(sent[0]));
    }
    const std::vector<std::string> files = stagedFiles();
    ASSERT_EQ(4u, files.size());
    for (std::size_t job = 0; job < 3; ++job)
    {
        EXPECT_TRUE(files[job + 1].starts_with("ai_") &&
                    files[job + 1].ends_with('_' + std::to_string(job) + ".png"))
            << files[job + 1];
        EXPECT_EQ(Util::base64Decode(png), readFile(_insertFolder + '/' + files[job + 1]));
    }
    // Each insertion names its slide and object, with the alt text when there is one.
    const auto urlOf = [&](const std::string& command)
    {
        const std::size_t at = command.find("file://");
        return command.substr(at, command.find('"', at) - at);
    };
    // With alt text the value is an object holding alt and url; without it, the value is the bare
    // URL. In "InsertImageAt.2.3" the slide is 2 and the 3 comes from GenerateImage.3.
    EXPECT_EQ("{\"Transforms\":{\"SlideCommands\":[{\"InsertImageAt.0.1\":{\"alt\":\"a0\","
              "\"url\":\"" +
                  urlOf(insertions[0]) + "\"}}]}}",
              insertions[0]);
    EXPECT_EQ("{\"Transforms\":{\"SlideCommands\":[{\"InsertImageAt.2.2\":\"" +
                  urlOf(insertions[1]) + "\"}]}}",
              insertions[1]);
    EXPECT_TRUE(
        insertions[2].find("\"InsertImageAt.2.3\":\"file:///tmp/user/docs/insertfile/ai_") !=
        std::string::npos);

    // The result is recorded at the third insertion reply, not before; a failed insertion only
    // logs.
    Log::CaptureForTest capture(Log::Level::Warning);
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":false}"));
    // Two of the three insertions are answered. The four POSTs are the chat round and three
    // images, so the result has not gone out yet.
    EXPECT_EQ(4u, _transport.count());
    EXPECT_TRUE(capture.contains("Image insertion transform failed:  {\"success\":false}"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    // The result repeats the kit's reply to the first transform; the insertion that failed in
    // between does not change it.
    EXPECT_EQ("t= {\"success\":true}", resultOf(4));
    // Nothing more is awaited.
    EXPECT_FALSE(offer("transformeddocumentstructure: {\"success\":true}"));
}

TEST_F(AIChatImagesTest, AnUnansweredInsertionEndsTheRequestAtTheKitReplyDeadline)
{
    approveTransform(ThreeImages);
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    for (std::size_t job = 0; job < 3; ++job)
        _transport.complete(1 + job, 200, imageReply(pngBase64()));
    ASSERT_EQ(3u, kitGot(3).size());
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    pageGot();

    // Two insertions are still unanswered.
    advanceClock(AIKitReplyTimeout - std::chrono::seconds(1));
    // One second short of the timeout nothing is reported, and the next second reaches it exactly,
    // so the limit itself already counts as expired.
    EXPECT_TRUE(pageGot().empty());
    advanceClock(std::chrono::seconds(1));
    EXPECT_EQ(std::vector<std::string>{failure("documentTimeout",
                                               "The document did not answer in time", "a")},
              pageGot());
    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
    // Their late replies are dropped.
    EXPECT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    EXPECT_TRUE(pageGot().empty());
    // The failure went to the page alone: a fifth POST would mean that the model had been given a
    // result as well.
    EXPECT_EQ(4u, _transport.count());
}

TEST_F(AIChatImagesTest, AFailedSecondImageKeepsItsPlaceholderAndIsNamedInTheNote)
{
    // One way for the second image to fail: the service's answer to it and the warning that must
    // be logged. The first and third images succeed in every case.
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        std::string warning;
        /// Writing the staged file fails (the service's reply is good).
        bool failWrite = false;
    };
    const std::string png = pngBase64();
    // The failures lie at different steps: the service's answer, the decoding of its data, the
    // check for a PNG and the write to disk. Bad data arrives with status 200, so a good status
    // alone does not get a file staged.
    const std::vector<Case> cases = {
        {"service error", 500, "{\"error\":{\"message\":\"quota\"}}", "TransformImageGen: quota"},
        {"bad base64", 200, imageReply("@@@"), "is no PNG data"},
        {"not a PNG", 200, imageReply(Util::base64Encode(std::string("GIF89a...."))),
         "is no PNG data"},
        {"too large", AIHttpReplyTooLarge, "", "TransformImageGen: The AI service's reply"},
        {"timeout", 0, "", "TransformImageGen: Request timeout"},
        {"staging fails", 200, imageReply(png), "TransformImageGen: failed to stage image", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Log::CaptureForTest capture(Log::Level::Warning);
        // Leaves the folder to this case, so that the count of three below is the placeholder and
        // the two images that worked.
        std::filesystem::remove_all(_insertFolder);
        // The number of POSTs so far is the index of this case's chat round. It is 0 in the first
        // case, which makes the images POSTs 1 to 3 and the result POST 4.
        const std::size_t round = _transport.count();
        approveTransform(ThreeImages);
        ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
        _transport.complete(round + 1, 200, imageReply(png));
        // The next image is asked for once the one before was staged (or not).
        _transport.post(round + 2);
        {
            // The write fault has to hit the second image alone. It starts when the first image is
            // already staged, and asking for POST round + 3 inside the block keeps it in force
            // until the second write has been tried. The block's end lifts it before the third
            // image arrives.
            std::optional<FileUtil::FailForTest> fault;
            if (test.failWrite)
                fault.emplace(FileUtil::FaultOp::Write, _insertFolder + '/', EIO);
            _transport.complete(round + 2, test.status, test.body);
            _transport.post(round + 3);
        }
        _transport.complete(round + 3, 200, imageReply(png));
        ASSERT_EQ(2u, kitGot(2).size());
        const std::vector<std::string> files = stagedFiles();
        ASSERT_EQ(3u, files.size());
        EXPECT_TRUE(files[1].ends_with("_0.png") && files[2].ends_with("_2.png"));
        EXPECT_TRUE(capture.contains(test.warning));
        // One insertion fails at the kit: it still answers its transform.
        ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
        // An error message from the kit settles its insertion just as a reply does; otherwise the
        // result would go on waiting.
        ASSERT_TRUE(kitError("transformdocumentstructure", "failure"));
        EXPECT_TRUE(capture.contains("Image insertion transform failed: error:"));
        // The note counts images that were not generated or staged. The insertion the kit refused
        // is not among them, so the count stays at 1 and names p1.
        EXPECT_EQ("t= {\"success\":true}\n\nNote: 1 image(s) failed to generate and still show a "
                  "loading placeholder. Failed prompts: \"p1\"",
                  resultOf(round + 4));
        finish(round + 4);
    }
}

TEST_F(AIChatImagesTest, ImagesGoToTheSlidesTheirPlaceholdersLandOn)
{
    // The kit last reported slide 2 of 4 selected, and the engine applies the transform there.
    onBroker([this] { setViewPart(2, 4); });
    pageGot();
    approveTransform("{\"GenerateImage.1\":\"here\"},{\"JumpToSlide\":\"last\"},"
                     "{\"GenerateImage.2\":\"last\"}");
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    std::vector<std::string> insertions;
    for (std::size_t job = 0; job < 2; ++job)
    {
        _transport.complete(1 + job, 200, imageReply(pngBase64()));
        const std::vector<std::string> sent = kitGot(1);
        ASSERT_EQ(1u, sent.size());
        insertions.push_back(decodedCommand(sent[0]));
    }
    // Slides count from 0: the view is on slide 2, and the last of 4 slides is 4 - 1 = 3. The
    // second number is the image's own and runs on across slides.
    EXPECT_NE(std::string::npos, insertions[0].find("\"InsertImageAt.2.1\"")) << insertions[0];
    EXPECT_NE(std::string::npos, insertions[1].find("\"InsertImageAt.3.2\"")) << insertions[1];
}

TEST_F(AIChatImagesTest, ImagesThatAllFailEndTheTransformAtOnce)
{
    // The insert-file folder cannot be made: every image fails to stage, no insertion is sent.
    onBroker(
        [this]
        {
            _state->insertFolder.clear();
            _state->fileServerRoot = "/nonexistent";
        });
    approveTransform(ThreeImages);
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    for (std::size_t job = 0; job < 3; ++job)
        _transport.complete(1 + job, 200, imageReply(pngBase64()));
    // The service sent good images, but none could be staged. With no insertion sent there is no
    // kit reply to wait for, so the result follows the third failure directly and lists the
    // prompts in command order.
    EXPECT_EQ("t= {\"success\":true}\n\nNote: 3 image(s) failed to generate and still show a "
              "loading placeholder. Failed prompts: \"p0\", \"p1\", \"p2\"",
              resultOf(4));
    EXPECT_TRUE(kitGot().empty());
}

TEST_F(AIChatImagesTest, TwentyOfTwentyFiveImagesAreTriedAndUnbuildableRequestsFailAtOnce)
{
    // Without a model no image request can be built, so the images fail without a POST. That is
    // why the result is read from POST 1, right after the chat round.
    configureImages("sk-img", "", "", "");
    std::string commands;
    for (int n = 1; n <= 25; ++n)
        commands += std::string(n > 1 ? "," : "") + "{\"GenerateImage." + std::to_string(n) +
                    "\":\"q" + std::to_string(n) + "\"}";
    Log::CaptureForTest capture(Log::Level::Warning);
    const std::string sent = approveTransform(commands);
    std::size_t placeholders = 0;
    for (std::size_t at = sent.find("InsertImage."); at != std::string::npos;
         at = sent.find("InsertImage.", at + 1))
        ++placeholders;
    // The cap of 20 holds for generation and not for placeholders, so 25 commands are still
    // rewritten. The note ends at q20: images beyond the cap are neither tried nor listed.
    EXPECT_EQ(25u, placeholders);
    EXPECT_TRUE(capture.contains("TransformImageGen: capping image generations from 25 to 20"));
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    const std::string result = resultOf(1);
    EXPECT_NE(std::string::npos, result.find("Note: 20 image(s) failed"));
    EXPECT_NE(std::string::npos, result.find("\"q20\"")) << result;
    EXPECT_EQ(std::string::npos, result.find("\"q21\""));
    EXPECT_TRUE(capture.contains("TransformImageGen: Image model not configured"));
}

TEST_F(AIChatImagesTest, ACancelMidLoopWritesNothingMore)
{
    approveTransform(ThreeImages);
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    _transport.complete(1, 200, imageReply(pngBase64()));
    ASSERT_EQ(1u, kitGot(1).size());
    _transport.post(2);
    pageGot();
    onBroker([this] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {}")); });
    _transport.complete(2, 200, imageReply(pngBase64()));
    // The placeholder and the first image. The second reply held good data, so a third file would
    // show that the loop had carried on after the cancel.
    EXPECT_EQ(2u, stagedFiles().size());
    EXPECT_TRUE(kitGot().empty());
    EXPECT_EQ(3u, _transport.count());
    // The insertion's late reply is dropped as owed to an ended conversation.
    EXPECT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    EXPECT_TRUE(pageGot().empty());
}

TEST_F(AIChatImagesTest, TheImageRequestFollowsTheSettings)
{
    struct Case
    {
        // The settings the request is built from. The chat ones can stand in for image ones that
        // are empty.
        std::string imageKey, imageUrl, model, size, chatKey, chatUrl;
        std::string url, authorization, sentSize, error;
    };
    const std::string ok = "https://img.example/v1/images/generations";
    const std::vector<Case> cases = {
        {"k", "https://img.example", "m", "1792x1024", "", "", ok, "Bearer k", "1792x1024", ""},
        {"k", "https://img.example/V1//", "m", "512x512", "", "", ok, "Bearer k", "512x512", ""},
        {"", "", "m", "", "chat", "https://img.example/v1/", ok, "Bearer chat", "1024x1024", ""},
        {"", "https://img.example:8443/", "m", "", "chat", "https://img.example/", "", "", "",
         "imageSettingsNotConfigured"},
        {"", "https://other.example/", "m", "", "chat", "https://img.example/", "", "", "",
         "imageSettingsNotConfigured"},
        {"", "", "m", "", "", "", "", "", "", "imageSettingsNotConfigured"},
        {"k", "ftp://img.example/", "m", "", "", "", "", "", "", "imageProviderUrlInvalid"},
        {"", "https:///v1", "m", "", "chat", "https://img.example/", "", "", "",
         "imageProviderUrlInvalid"},
        {"k", "http://img.example/", "m", "", "", "", "", "", "", "imageProviderUrlInsecure"},
        {"k", "http://127.0.0.1:9/", "m", "", "", "", "http://127.0.0.1:9/v1/images/generations",
         "Bearer k", "1024x1024", ""},
        {"k", "http://10.0.0.7:9/", "m", "", "", "", "http://10.0.0.7:9/v1/images/generations",
         "Bearer k", "1024x1024", ""},
        {"k", "https://img.example", "", "", "", "", "", "", "", "imageModelNotConfigured"},
    };
    std::vector<Case> sizes;
    // None of these is two plain positive numbers joined by a lower-case x; one has a leading
    // zero, one a number too large for 32 bits. They do not fail the request, which goes out with
    // the default 1024x1024.
    for (const char* size : {"512X512", "512x", "x512", "0x512", "0512x512", "512x-3",
                             "99999999999x1", "+5x5", "5 x5"})
        sizes.push_back(
            {"k", "https://img.example", "m", size, "", "", ok, "Bearer k", "1024x1024", ""});
    std::vector<Case> all = cases;
    all.insert(all.end(), sizes.begin(), sizes.end());
    for (const Case& test : all)
    {
        SCOPED_TRACE(test.imageUrl + " " + test.size + " " + test.chatUrl);
        ImageGenRequest request;
        onBroker(
            [&]
            {
                setImageProviders(test.imageKey, test.imageUrl, test.model, test.size);
                setProviders(test.chatKey, "model-x", test.chatUrl, "");
                request = chat().createImageGenRequest("a \"cat\"");
            });
        EXPECT_EQ(test.error, request.errorCode);
        // Code and message come together or not at all. The remaining fields are checked just for
        // requests without an error.
        EXPECT_EQ(test.error.empty(), request.errorMessage.empty());
        if (!test.error.empty())
            continue;
        EXPECT_EQ(test.url, request.url);
        EXPECT_EQ(test.authorization, "Bearer " + request.apiKey);
        EXPECT_EQ("{\"model\":\"m\",\"n\":1,\"prompt\":\"a \\\"cat\\\"\",\"size\":\"" +
                      test.sentSize + "\"}",
                  request.body);
    }
}

TEST_F(AIChatImagesTest, TheImageServicesRepliesAreRead)
{
    struct Case
    {
        int status;
        std::string body, data, error, code, arg;
    };
    // A 200 needs a usable entry in "data", and its image is handed on still encoded. Other HTTP
    // codes give the service's message or, when there is none to read, "HTTP" and the number. An
    // argument comes with imageGenFailed alone and repeats the error text.
    const std::vector<Case> cases = {
        {200, imageReply("QUJD"), "QUJD", "", "", ""},
        {200, "not json", "", "Failed to parse response", "aiBadResponse", ""},
        {200, "{\"data\":[]}", "", "No image generated", "noImageGenerated", ""},
        {200, "{\"data\":[1]}", "", "No image generated", "noImageGenerated", ""},
        {200, "{\"data\":[{}]}", "", "No image data in response", "noImageGenerated", ""},
        {0, "", "", "Request timeout", "requestTimeout", ""},
        {-1, "", "", "Network error - please check your connection", "networkError", ""},
        {400, "{\"error\":{\"message\":\"bad prompt\"}}", "", "bad prompt", "imageGenFailed",
         "bad prompt"},
        {500, "oops", "", "HTTP 500", "imageGenFailed", "HTTP 500"},
        // The key the service quotes is hidden, in the error and in the log.
        {401, "{\"error\":{\"message\":\"Incorrect API key provided: kq-img-77\"}}", "",
         "Incorrect API key provided: <hidden>", "imageGenFailed",
         "Incorrect API key provided: <hidden>"},
        {AIHttpReplyTooLarge, "", "", "The AI service's reply is too large", "responseTooLarge",
         ""},
        // Across the cut of the logged body: no part of the key shows either.
        {500, std::string(1995, 'x') + "kq-img-77", "", "HTTP 500", "imageGenFailed", "HTTP 500"},
    };
    Log::CaptureForTest capture(Log::Level::Warning);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.body);
        const ImageGenResult result =
            AIChatSession::parseImageGenResponse(test.status, test.body, "kq-img-77");
        EXPECT_EQ(test.data, result.imageData);
        EXPECT_EQ(test.error, result.errorMessage);
        EXPECT_EQ(test.code, result.errorCode);
        EXPECT_EQ(test.arg, result.errorArg);
    }
    EXPECT_TRUE(capture.contains("AIImageGeneration: HTTP 401: "));
    // The search is for the key's first characters, so a key cut short at the end of a logged body
    // would be found too.
    EXPECT_FALSE(capture.contains("kq-im"));
}

TEST_F(AIChatImagesTest, GenerateImageAnswersThePageUnlessCancelled)
{
    start("g", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    EXPECT_EQ("{\"model\":\"img-model\",\"n\":1,\"prompt\":\"a fox\",\"size\":\"512x768\"}",
              _transport.post(1).body);
    // The image goes straight to the page, without another model round. The next request therefore
    // starts at POST 2 and has its image at POST 3.
    _transport.complete(1, 200, imageReply("QUJD"));
    EXPECT_EQ(std::vector<std::string>{"aichatresult: {\"imageData\":\"QUJD\",\"requestId\":\"g\","
                                       "\"success\":true}"},
              untilResult());
    EXPECT_EQ(nullptr, chat().toolLoop());

    start("h", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    _transport.complete(3, 400, "{\"error\":{\"message\":\"no\"}}");
    EXPECT_EQ(std::vector<std::string>{failure("imageGenFailed", "no", "h", "no")}, untilResult());

    start("c", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    _transport.post(5);
    onBroker([this] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {}")); });
    _transport.complete(5, 200, imageReply("QUJD"));
    // A message that must not come cannot be waited for. The two empty runs give the broker a
    // chance to work through the dropped reply before the page is read.
    onBroker([] {});
    onBroker([] {});
    EXPECT_TRUE(pageGot().empty());

    // A failure without an argument carries no "errorArg".
    start("t", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    _transport.complete(7, 0, "");
    EXPECT_EQ(std::vector<std::string>{failure("requestTimeout", "Request timeout", "t")},
              untilResult());

    // A request that cannot be built is answered at once.
    configureImages("sk-img", "https://img.example", "", "");
    start("m", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    EXPECT_EQ(std::vector<std::string>{failure("imageModelNotConfigured",
                                               "Image model not configured", "m")},
              untilResult());
    // Requests g, h, c and t took two POSTs each, and m took one because its image request could
    // not be built: 4 * 2 + 1 = 9. The next chat round is POST 9 and its image POST 10.
    EXPECT_EQ(9u, _transport.count());

    // A newer request still waiting for its designs drops the reply as well.
    configureImages("sk-img", "https://img.example", "img-model", "");
    start("n", "text", {{"i", "generate_image", "{\"prompt\":\"a fox\"}"}});
    _transport.post(10);
    send(wsdtest::chatRequest("p", "\"docType\":\"presentation\",\"designTemplate\":\"Harbour "
                                   "Blue\","));
    _transport.complete(10, 200, imageReply("QUJD"));
    onBroker([] {});
    onBroker([] {});
    EXPECT_TRUE(pageGot().empty());
}

TEST_F(AIChatImagesTest, GenerateImageWithoutAPromptEndsTheRequestAndAsksNoService)
{
    for (const char* arguments : {"{}", "{\"prompt\":\"\"}", "not json"})
    {
        SCOPED_TRACE(arguments);
        const std::size_t posts = _transport.count();
        start("e", "text", {{"i", "generate_image", arguments}});
        EXPECT_EQ(std::vector<std::string>{failure(
                      "imageNoPrompt", "Image generation failed: no prompt from model", "e")},
                  untilResult());
        // The one new POST is the chat round that asked for the tool. A missing prompt, an empty
        // one and arguments that are not JSON end alike, with the failure sent to the page and no
        // loop left.
        EXPECT_EQ(posts + 1, _transport.count());
        onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
    }
}

} // namespace
