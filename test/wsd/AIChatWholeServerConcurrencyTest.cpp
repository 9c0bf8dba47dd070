// The AI assistant through the whole server: a tab played by the test opens a real file, sets
// its AI provider in its view settings, and chats. The server's rounds go over the real HTTP
// transport to a stand-in AI service on loopback, the changes through a real kit on the
// stand-in engine into the file, which the test reads back as the engine reads it. Every thread
// runs as in the program, also under ThreadSanitizer; the API key never shows in a log line.

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "windows/vado/AITransport.hpp"
#include "platform/engine/Content.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/wsd/AIChatTestSupport.hpp"
#include "test/wsd/FakeAIService.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using wsdtest::callsReply;
using wsdtest::FakeAIService;

const std::string ChatPath = "/v1/chat/completions";
const std::string ImagePath = "/v1/images/generations";
const std::string SaveResult = "kemocommandresult: {\"commandName\":\".kemo:Save\"";

/// The document as the engine reads it; an empty text document when it cannot be read.
tvengine::Content contentOf(const std::string& path)
{
    try
    {
        return tvengine::readContent(path);
    }
    catch (const tvengine::ContentError& error)
    {
        ADD_FAILURE() << error.what();
        return {};
    }
}

class AIChatWholeServerTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        // The loading placeholder the image loop stages, where the server looks for it.
        const std::string png = wsdtest::tinyPng();
        _web.write("browser/dist/images/ai-loading-placeholder.png", png);
        ZIRAWSD::FileServerRoot = _web.path();
        registerAIHttpTransport();
        _key = "sk-e2e-" + Util::getRandomHexString(16);
        _log.emplace(Log::Level::Trace);
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
    }

    void TearDown() override
    {
        if (HasFailure() && _tab)
            for (const std::string& message : _tab->received())
                std::cerr << "tab got: " << message.substr(0, 300) << '\n';
        _tab.reset();
        WsdServerFixture::TearDown();
        EXPECT_TRUE(waitForAIHttpIdle(std::chrono::seconds(30)));
        setAIHttpTransport(nullptr);
        ZIRAWSD::FileServerRoot.clear();
        DocumentData::deallocate(AppDocId);
        // The key travelled to the service only.
        for (const std::string& line : _log->lines())
            EXPECT_EQ(std::string::npos, line.find(_key)) << line;
        _log.reset();
    }

    /// Opens `name` holding `content` in a tab of a local document whose view settings name
    /// the stand-in service, for chat and images (the image key falls back to the chat key).
    void open(const std::string& name, const std::string& content)
    {
        _file = std::make_unique<kittest::TempDocument>(name, content);
        DocumentData::allocate(AppDocId);
        _tab = std::make_unique<wsdtest::FakeClient>();
        ASSERT_TRUE(_tab->connected());
        _tab->handshake(_file->url(), AppDocId);
        ASSERT_TRUE(_tab->waitForMessage("status:"));

        Poco::JSON::Object::Ptr settings = new Poco::JSON::Object();
        settings->set("aiProviderAPIKey", _key);
        settings->set("aiProviderURL", _service.url("/v1"));
        settings->set("aiProviderModel", "model-x");
        settings->set("aiImageProviderURL", _service.url("/v1"));
        settings->set("aiImageModel", "img-model");
        _tab->send("updateviewsettings " + JsonUtil::stringifyObject(settings));
        const std::optional<std::string> echoed = _tab->waitForMessage("viewsetting: ");
        ASSERT_TRUE(echoed);
        EXPECT_NE(std::string::npos, echoed->find("\"aiConfigured\":true")) << *echoed;
    }

    /// The first message that begins with `prefix`, once it came; empty when none did.
    std::string awaited(const std::string& prefix)
    {
        return _tab->waitForMessage(prefix).value_or(std::string());
    }

    /// Saves and waits for the kit's answer.
    void save()
    {
        _tab->send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
        const std::string result = awaited(SaveResult);
        EXPECT_NE(std::string::npos, result.find("\"success\":true")) << result;
    }

    /// Every request reached the service with the key; the number of them on `path`.
    std::size_t requestsTo(const std::string& path)
    {
        std::size_t count = 0;
        for (const FakeAIService::Request& request : _service.requests())
        {
            const auto authorization = request.headers.find("Authorization");
            EXPECT_TRUE(authorization != request.headers.end() &&
                        authorization->second == "Bearer " + _key)
                << request.path;
            count += request.path == path;
        }
        return count;
    }

    /// Asks for the text document's change and answers its approval with `action`; the result.
    std::string changeText(const std::string& action)
    {
        _service.script(
            ChatPath,
            FakeAIService::reply(
                200, callsReply({{"t", "transform_document_structure",
                                  wsdtest::transformArgs("{\"Transforms\":{\"ReplaceText\":{"
                                                         "\"search\":\"old\",\"replace\":"
                                                         "\"new\"}}}")}})));
        _service.script(ChatPath, FakeAIService::content("Done."));
        _tab->send(wsdtest::chatRequest("r1", "\"docType\":\"text\",", "Say new for old"));
        const std::string approval = awaited("aichatapproval: ");
        EXPECT_NE(std::string::npos, approval.find("\"toolName\":\"transform_document_structure\""))
            << approval;
        _tab->send("aichatapprove: {\"action\":\"" + action + "\"}");
        return awaited("aichatresult: ");
    }

    static constexpr unsigned AppDocId = 0x7e1;

    testsupport::TempFolder _web;
    FakeAIService _service;
    std::string _key;
    std::optional<Log::CaptureForTest> _log;
    std::unique_ptr<kittest::TempDocument> _file;
    std::unique_ptr<wsdtest::FakeClient> _tab;
};

TEST_F(AIChatWholeServerTest, AnApprovedChangeReachesTheSavedFile)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "Hello old world\n"));
    const std::string result = changeText("approve");
    EXPECT_NE(std::string::npos, result.find("\"content\":\"Done.\"")) << result;
    EXPECT_NE(std::string::npos, result.find("\"success\":true")) << result;
    EXPECT_EQ(2u, requestsTo(ChatPath));
    // The second round carried the kit's answer to the model.
    const std::vector<FakeAIService::Request> requests = _service.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[1].body.find("\\\"success\\\":true")) << requests[1].body;

    save();
    const tvengine::Content saved = contentOf(_file->path());
    ASSERT_FALSE(saved.parts.empty());
    EXPECT_EQ(std::vector<std::string>{"Hello new world"}, saved.parts[0].paragraphs);
}

TEST_F(AIChatWholeServerTest, ADeclinedChangeLeavesTheFileAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "Hello old world\n"));
    const tvengine::Content before = contentOf(_file->path());
    const std::string result = changeText("decline");
    EXPECT_NE(std::string::npos, result.find("\"content\":\"Done.\"")) << result;
    EXPECT_EQ(2u, requestsTo(ChatPath));
    const std::vector<FakeAIService::Request> requests = _service.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[1].body.find("User rejected the document modification"))
        << requests[1].body;

    save();
    EXPECT_EQ(before.parts, contentOf(_file->path()).parts);
}

TEST_F(AIChatWholeServerTest, TheKeyTheModelQuotesBackIsMaskedBeforeItIsLoggedOrSent)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "Hello old world\n"));
    // Once as it stands, once spelt with an escape of the JSON text.
    const std::string escaped =
        "\\u00" + Util::encodeId(static_cast<unsigned char>(_key[0]), 2, '0') + _key.substr(1);
    _service.script(
        ChatPath, FakeAIService::reply(
                      200, callsReply({{"t", "transform_document_structure",
                                        wsdtest::transformArgs("{\"Transforms\":{\"ReplaceText\":{"
                                                               "\"search\":\"old\",\"replace\":\"" +
                                                               _key + "\"}}}")}})));
    _service.script(ChatPath, FakeAIService::content("Your key is " + _key + ", or " + escaped));
    _tab->send(wsdtest::chatRequest("r1", "\"docType\":\"text\",", "What is my key?"));
    const std::string approval = awaited("aichatapproval: ");
    EXPECT_EQ(std::string::npos, approval.find(_key)) << approval;
    EXPECT_NE(std::string::npos, approval.find("<hidden>")) << approval;
    _tab->send("aichatapprove: {\"action\":\"approve\"}");
    const std::string result = awaited("aichatresult: ");
    EXPECT_NE(std::string::npos, result.find("Your key is <hidden>, or <hidden>")) << result;

    save();
    const tvengine::Content saved = contentOf(_file->path());
    ASSERT_FALSE(saved.parts.empty());
    EXPECT_EQ(std::vector<std::string>{"Hello <hidden> world"}, saved.parts[0].paragraphs);
    for (const std::string& message : _tab->received())
        EXPECT_EQ(std::string::npos, message.find(_key)) << message;
}

TEST_F(AIChatWholeServerTest, AnApprovedOutlineBecomesTheSavedDeckWithItsImage)
{
    ASSERT_NO_FATAL_FAILURE(open("deck.odp", "@slide Old\nx\n"));
    const std::string outline =
        "{\"title\":\"Q3\",\"slides\":[{\"part\":\"opening\",\"intent\":\"title\",\"title\":"
        "\"Q3 review\",\"gist\":\"g\"},{\"part\":\"body\",\"intent\":\"image\",\"title\":"
        "\"The hills\",\"gist\":\"g\"},{\"part\":\"body\",\"intent\":\"bullets\",\"title\":"
        "\"Next steps\",\"gist\":\"g\"}]}";
    _service.script(ChatPath,
                    FakeAIService::reply(200, callsReply({{"o", "propose_outline",
                                                           "{\"outline\":" + outline + "}"}})));
    for (const std::string& slide :
         {std::string("{\"slide\":{\"intent\":\"title\",\"notes\":\"Welcome everyone\"}}"),
          std::string("{\"slide\":{\"intent\":\"image\",\"image\":{\"brief\":\"green hills\","
                      "\"alt\":\"Green hills\"}}}"),
          std::string("{\"slide\":{\"intent\":\"bullets\",\"blocks\":[{\"kind\":\"bullets\","
                      "\"items\":[\"Hire\",\"Ship\"]}]}}")})
        _service.script(ChatPath,
                        FakeAIService::reply(200, callsReply({{"w", "write_slide", slide}})));
    _service.script(
        ImagePath,
        FakeAIService::reply(200, wsdtest::imageReply(Util::base64Encode(wsdtest::tinyPng()))));

    _tab->send(wsdtest::chatRequest("d", "\"docType\":\"presentation\",", "A deck on Q3"));
    ASSERT_NE("", awaited("aichatoutline: "));
    _tab->send("aichatapprove: {\"action\":\"approve\"}");
    const std::string result = awaited("aichatresult: ");
    EXPECT_NE(std::string::npos, result.find("\"displayCode\":\"deckReady\"")) << result;
    EXPECT_NE(std::string::npos, result.find("\"displayArgs\":[\"3\",\"0\",\"0\"]")) << result;
    EXPECT_EQ(4u, requestsTo(ChatPath));
    EXPECT_EQ(1u, requestsTo(ImagePath));

    save();
    const tvengine::Content saved = contentOf(_file->path());
    ASSERT_EQ(3u, saved.parts.size());
    const std::vector<std::string> titles = {"Q3 review", "The hills", "Next steps"};
    for (std::size_t i = 0; i < titles.size(); ++i)
    {
        const auto title = saved.parts[i].objects.find(0);
        ASSERT_NE(saved.parts[i].objects.end(), title) << "slide " << i;
        EXPECT_EQ(std::vector<std::string>{titles[i]}, title->second);
    }
    EXPECT_EQ(std::vector<std::string>{"Welcome everyone"}, saved.parts[0].notes);
    const std::string bullets = formatContent(saved);
    EXPECT_NE(std::string::npos, bullets.find("Hire")) << bullets;
    EXPECT_NE(std::string::npos, bullets.find("Ship")) << bullets;

    // The image slide shows the generated picture, staged in the insert-file folder.
    const std::shared_ptr<DocumentBroker> broker = findDocBrokerByAppDocId(AppDocId);
    ASSERT_TRUE(broker);
    const std::string folder = DesktopPaths::getJailDocsDir(broker->getJailId()) + "insertfile/";
    const std::string prefix = "file:///tmp/user/docs/insertfile/";
    std::vector<std::string> images;
    for (const auto& [number, image] : saved.parts[1].images)
        images.push_back(image.url);
    ASSERT_EQ(1u, images.size()) << bullets;
    ASSERT_EQ(0u, images[0].find(prefix)) << images[0];
    const std::string name = images[0].substr(prefix.size());
    EXPECT_TRUE(name.starts_with("ai_")) << name;
    std::string staged;
    EXPECT_GE(FileUtil::readFile(folder + name, staged), 0) << folder + name;
    EXPECT_EQ(wsdtest::tinyPng(), staged);
}

} // namespace
