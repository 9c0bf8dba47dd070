// The assistant's units on their own: the AI service's door on a fake host (its failure without
// a transport, its masking of keys and its replies on the document's poll), and the ending of a
// conversation, which forgets its images with it.

#include "wsd/AIServiceClient.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Util.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/AIChatTestSupport.hpp"
#include "test/wsd/FakeAIChatHost.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using wsdtest::imageReply;
using wsdtest::transformArgs;

/// The service door of a fake host whose poll runs on a thread of its own.
class AIServiceClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setAIHttpTransport(_transport.make());
        _state->poll = std::make_shared<SocketPoll>("aiservice_test");
        ASSERT_TRUE(_state->poll->startThread());
        ASSERT_TRUE(wsdtest::runOnPoll(*_state->poll, [this]
                                       { _state->pollThread = std::this_thread::get_id(); }));
        _state->providers.apiKey = "sk-chat-1";
        _state->providers.imageApiKey = "sk-image-2";
    }

    void TearDown() override
    {
        if (_state->poll)
            _state->poll->joinThread();
        setAIHttpTransport(nullptr);
    }

    /// Posts with `authorization` and records the completion's status, reply and thread.
    void post(const std::string& authorization)
    {
        _service.postViaTransport("https://ai.example/v1/chat/completions", authorization, "{}",
                                  [this](int status, std::string reply)
                                  {
                                      _status = status;
                                      _reply = std::move(reply);
                                      _onPoll = _state->pollThread == std::this_thread::get_id();
                                      _done = true;
                                  });
    }

    std::shared_ptr<wsdtest::FakeHostState> _state = std::make_shared<wsdtest::FakeHostState>();
    wsdtest::FakeAIChatHost _host{_state};
    AIServiceClient _service{_host};
    wsdtest::RecordingTransport _transport;
    std::atomic<bool> _done{false};
    int _status = 0;
    std::string _reply;
    bool _onPoll = false;
};

TEST_F(AIServiceClientTest, WithoutATransportThePostFailsAtOnce)
{
    setAIHttpTransport(nullptr);
    post("Bearer sk-chat-1");
    ASSERT_TRUE(_done);
    EXPECT_EQ(-1, _status);
    EXPECT_EQ("", _reply);
}

TEST_F(AIServiceClientTest, TheReplyComesOnThePollWithEveryKeyMasked)
{
    post("Bearer sk-sent-3");
    EXPECT_FALSE(_done);
    // The key sent and both configured keys, plainly and with a JSON escape in the key.
    _transport.complete(0, 200,
                        "{\"error\":{\"message\":\"sk-sent-3 refused; try sk-chat-1\","
                        "\"hint\":\"sk\\u002dimage-2\"}}");
    ASSERT_TRUE(testsupport::waitFor([this] { return _done.load(); }));
    EXPECT_TRUE(_onPoll);
    EXPECT_EQ(200, _status);
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(_reply);
    ASSERT_NE(nullptr, reply) << _reply;
    const Poco::JSON::Object::Ptr error = reply->getObject("error");
    ASSERT_NE(nullptr, error);
    const std::string hidden(Anonymizer::HiddenValue);
    EXPECT_EQ(hidden + " refused; try " + hidden, error->getValue<std::string>("message"));
    EXPECT_EQ(hidden, error->getValue<std::string>("hint"));
}

TEST_F(AIServiceClientTest, AReplyAfterThePollIsGoneReachesNothing)
{
    post("Bearer sk-chat-1");
    _state->poll->joinThread();
    _state->poll.reset();
    _transport.complete(0, 200, "{}");
    EXPECT_FALSE(_done);
}

/// A conversation whose transform asks for images, on the fake host.
class AIConversationEndTest : public wsdtest::AIChatFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(writeLoadingPlaceholder());
        ASSERT_NO_FATAL_FAILURE(AIChatFixture::SetUp());
        configureImages("sk-img", "https://img.example/v1", "img-model", "512x768");
    }
};

TEST_F(AIConversationEndTest, ACancelledConversationsUnansweredInsertionLeavesTheNextOneAlone)
{
    start("a", "presentation",
          {{"t", "transform_document_structure",
            transformArgs("{\"Transforms\":{\"SlideCommands\":[{\"GenerateImage.1\":\"p0\"},"
                          "{\"GenerateImage.2\":\"p1\"}]}}")}});
    pageGot();
    approve("{\"action\":\"approve\"}");
    ASSERT_EQ(1u, kitGot(1).size());
    ASSERT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    // The first image is inserted and its insertion is left unanswered.
    _transport.complete(1, 200, imageReply(Util::base64Encode(wsdtest::tinyPng())));
    ASSERT_EQ(1u, kitGot(1).size());
    _transport.post(2);
    onBroker([this] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {}")); });
    pageGot();

    // The next conversation waits for no kit reply: no deadline of the old one ends it.
    send(wsdtest::chatRequest("b"));
    _transport.post(3);
    advanceClock(AIKitReplyTimeout);
    EXPECT_TRUE(pageGot().empty());
    onBroker(
        [this]
        {
            ASSERT_NE(nullptr, chat().toolLoop());
            EXPECT_EQ("b", chat().toolLoop()->requestId);
        });
    // The old insertion's late reply is dropped, and the old image's reply writes nothing.
    EXPECT_TRUE(offer("transformeddocumentstructure: {\"success\":true}"));
    _transport.complete(2, 200, imageReply(Util::base64Encode(wsdtest::tinyPng())));
    EXPECT_TRUE(kitGot().empty());
    EXPECT_EQ(4u, _transport.count());
    finish(3);
}

} // namespace
