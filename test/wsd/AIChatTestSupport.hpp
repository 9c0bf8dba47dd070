// The AI chat session's test fixtures (header only): the assistant on a fake host with its
// clock in the test's hands (or, for the end-to-end cases, a view on a real broker on a fake
// kit), and a recording transport whose POSTs the test completes from its own thread, as the
// transport's thread would; the reply texts the tests script.
#pragma once

#include "wsd/AIChatSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Message.hpp"
#include "common/Png.hpp"
#include "common/Uri.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/FakeAIChatHost.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <string>
#include <vector>

namespace wsdtest
{

/// One POST handed to the recording transport.
struct Posted
{
    std::string url;
    std::string authorization;
    std::string body;
    int timeoutSecs = 0;
    AIHttpCompletion onDone;
};

/// A transport that keeps every POST; the test completes each, from its own thread.
class RecordingTransport
{
public:
    AIHttpTransport make()
    {
        return [this](const std::string& url, const std::string& authorization, std::string body,
                      int timeoutSecs, AIHttpCompletion onDone)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _posts.push_back({url, authorization, std::move(body), timeoutSecs, std::move(onDone)});
        };
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _posts.size();
    }

    /// Waits for POST `index` and gives a copy of it (without its completion).
    Posted post(std::size_t index)
    {
        EXPECT_TRUE(testsupport::waitFor([&] { return count() > index; })) << "no POST " << index;
        std::lock_guard<std::mutex> lock(_mutex);
        if (index >= _posts.size())
            return {};
        Posted copy = _posts[index];
        copy.onDone = nullptr;
        return copy;
    }

    /// The body of POST `index` as JSON.
    Poco::JSON::Object::Ptr body(std::size_t index)
    {
        return JsonUtil::parseObject(post(index).body);
    }

    /// Whether POST `index` is in and not yet completed.
    bool waiting(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return index < _posts.size() && _posts[index].onDone;
    }

    void complete(std::size_t index, int status, const std::string& body)
    {
        post(index);
        AIHttpCompletion onDone;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            onDone = std::move(_posts[index].onDone);
        }
        ASSERT_TRUE(onDone) << "POST " << index << " completed twice";
        onDone(status, body);
    }

private:
    std::mutex _mutex;
    std::vector<Posted> _posts;
};

/// The bytes of a small grey PNG: what an image service sends, base64-encoded.
inline std::string tinyPng()
{
    const std::vector<unsigned char> pixels(2 * 2 * 4, 0x80);
    std::vector<char> png;
    EXPECT_TRUE(
        Png::encodeSubBufferToPNG(pixels.data(), 0, 0, 2, 2, 2, 2, png, TVKIT_TILEMODE_RGBA));
    return std::string(png.begin(), png.end());
}

/// An image service's reply carrying `data` as the picture.
inline std::string imageReply(const std::string& data)
{
    return "{\"data\":[{\"b64_json\":\"" + data + "\"}]}";
}

inline std::string contentReply(const std::string& content)
{
    return "{\"choices\":[{\"finish_reason\":\"stop\",\"message\":{\"role\":\"assistant\","
           "\"content\":\"" +
           content + "\"}}]}";
}

inline std::string toolReply(const std::string& content = "")
{
    return "{\"choices\":[{\"finish_reason\":\"tool_calls\",\"message\":{\"role\":\"assistant\","
           "\"content\":\"" +
           content +
           "\",\"tool_calls\":[{\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":"
           "\"write_slide\",\"arguments\":{}}},{\"id\":\"c2\",\"type\":\"function\"}]}}]}";
}

inline std::string reasoningReply(const std::string& reasoning)
{
    return "{\"choices\":[{\"finish_reason\":\"stop\",\"message\":{\"role\":\"assistant\","
           "\"content\":null,\"reasoning\":\"" +
           reasoning + "\"}}]}";
}

inline std::string chatRequest(const std::string& id, const std::string& extra = "",
                               const std::string& content = "Hello")
{
    return "aichat: {\"requestId\":\"" + id + "\"," + extra +
           "\"messages\":[{\"role\":\"user\",\"content\":\"" + content + "\"}]}";
}

inline std::string failure(const std::string& code, const std::string& text, const std::string& id,
                           const std::string& arg = "")
{
    return "aichatresult: {\"error\":\"" + text + "\"," +
           (arg.empty() ? "" : "\"errorArg\":\"" + arg + "\",") + "\"errorCode\":\"" + code +
           "\",\"requestId\":\"" + id + "\",\"success\":false}";
}

/// The reply that ends a deck build in which no slide was built.
inline std::string noSlidesBuilt(const std::string& id)
{
    return failure("outlineNoSlides",
                   "Could not build any slides from the outline. Please try again.", id);
}

struct Call
{
    std::string id;
    std::string name;
    std::string arguments; ///< JSON text
};

/// A round's reply that calls `calls`, in order.
inline std::string callsReply(const std::vector<Call>& calls)
{
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const Call& call : calls)
    {
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", call.name);
        function->set("arguments", call.arguments);
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        entry->set("id", call.id);
        entry->set("type", "function");
        entry->set("function", function);
        list->add(entry);
    }
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object();
    message->set("role", "assistant");
    message->set("tool_calls", list);
    Poco::JSON::Object::Ptr choice = new Poco::JSON::Object();
    choice->set("finish_reason", "tool_calls");
    choice->set("message", message);
    Poco::JSON::Array::Ptr choices = new Poco::JSON::Array();
    choices->add(choice);
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("choices", choices);
    return JsonUtil::stringifyObject(reply);
}

/// {"transform": text}, the arguments of a transform call.
inline std::string transformArgs(const std::string& transform)
{
    Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
    args->set("transform", transform);
    return JsonUtil::stringifyObject(args);
}

/// A tool call that must become a tool error and reach no kit, and a text its error names.
struct HostileCall
{
    Call call;
    std::string inError;
};

/// Hostile cells, ranges and filters; a saving command and a macro at each of the three places
/// of an engine command; a model-written image insertion; foreign "Transforms" members.
inline std::vector<HostileCall> hostileCalls()
{
    const auto slide = [](const std::string& command)
    { return transformArgs("{\"Transforms\":{\"SlideCommands\":[" + command + "]}}"); };
    const auto edit = [&](const std::string& name)
    {
        return slide("{\"EditTextObject.1\":[{\"SelectText\":[]},{\"KemoCommand\":\"" + name +
                     "\"}]}");
    };
    const auto top = [](const std::string& name)
    { return transformArgs("{\"KemoCommand\":{\"name\":\"" + name + "\"}}"); };
    const std::string macro = "macro:///Standard.Module1.Main()";
    const std::string saveAs = ".kemo:SaveAs?URL=file:///tmp/x.odt";
    return {
        {{"h1", "evaluate_formula", "{\"cell\":\"A1&formula=1\",\"formula\":\"=1\"}"}, "cell"},
        {{"h2", "evaluate_formula", "{\"cell\":\"A1 B2\",\"formula\":\"=1\"}"}, "cell"},
        {{"h3", "evaluate_formula", "{\"cell\":\"A1:A3\",\"formula\":\"=1\"}"}, "cell"},
        {{"h4", "evaluate_formula", "{\"cell\":\"My Sheet!A1\",\"formula\":\"=1\"}"}, "cell"},
        {{"h5", "extract_document_structure", "{\"filter\":\"text,target:x\"}"}, "filter"},
        {{"h6", "extract_document_structure", "{\"filter\":\"text x=1\"}"}, "filter"},
        {{"h7", "extract_document_structure", "{\"filter\":\"text\",\"range\":\"A1 filter=x\"}"},
         "range"},
        {{"h8", "extract_document_structure", "{\"filter\":\"text\",\"range\":\"A1:B2,C3\"}"},
         "range"},
        {{"h9", "transform_document_structure", top(saveAs)}, ".kemo:SaveAs"},
        {{"h10", "transform_document_structure", top(macro)}, "macro:"},
        {{"h11", "transform_document_structure", slide("{\"KemoCommand\":\"" + saveAs + "\"}")},
         ".kemo:SaveAs"},
        {{"h12", "transform_document_structure", slide("{\"KemoCommand\":\"" + macro + "\"}")},
         "macro:"},
        {{"h13", "transform_document_structure", edit(saveAs)}, ".kemo:SaveAs"},
        {{"h14", "transform_document_structure", edit(macro)}, "macro:"},
        {{"h15", "transform_document_structure",
          slide("{\"InsertImage.1\":\"file:///etc/passwd\"}")},
         "InsertImage.1"},
        {{"h16", "transform_document_structure",
          transformArgs("{\"Transforms\":{\"SaveDocument\":{\"url\":\"file:///tmp/x\"}}}")},
         "SaveDocument"},
        {{"h17", "transform_document_structure",
          "{\"Transforms\":{\"ContentControls.ByTag.x\":{\"content\":\"v\"},\"Export\":{}}}"},
         "Export"},
        // A command wherever it stands, and arguments in either form.
        {{"h18", "transform_document_structure",
          transformArgs("{\"Transforms\":{\"ContentControls.ByTag.x\":{\"KemoCommand\":"
                        "\".kemo:SaveAs\"}}}")},
         ".kemo:SaveAs"},
        {{"h19", "transform_document_structure", top(".kemo:Bold?URL=file:///etc/passwd")},
         "a file or a URL"},
        {{"h20", "transform_document_structure",
          transformArgs(
              "{\"KemoCommand\":\".kemo:Bold {\\\"URL\\\":\\\"file:///etc/passwd\\\"}\"}")},
         "a file or a URL"},
        {{"h21", "transform_document_structure",
          slide("{\"ApplyTemplate\":\"file:///etc/passwd\"}")},
         "a file or a URL"},
    };
}

/// The assistant's fixture on either host: the helpers, written once over what the host
/// gives (`onBroker`, `chat`, the page's and the kit's messages, the view's settings).
template <typename Base> class AIChatFixtureOn : public Base
{
protected:
    /// Runs `fn` on the assistant's poll thread and returns once it has run.
    virtual void onBroker(const std::function<void()>& fn) = 0;
    virtual AIChatSession& chat() = 0;
    /// Every message the page got so far.
    virtual std::vector<std::string> pageAll() = 0;
    /// Every command the kit got for the view so far, without the view's framing.
    virtual std::vector<std::string> kitAll() = 0;
    /// The view's chat settings (poll thread).
    virtual void setProviders(const std::string& key, const std::string& model,
                              const std::string& url, const std::string& timeout) = 0;
    /// The view's image settings (poll thread).
    virtual void setImageProviders(const std::string& key, const std::string& url,
                                   const std::string& model, const std::string& size) = 0;
    /// The part the view shows and the document's parts, as the kit's status reports them
    /// (poll thread).
    virtual void setViewPart(std::int64_t selectedPart, std::int64_t partsCount) = 0;

    void configure(const std::string& key, const std::string& model, const std::string& url,
                   const std::string& timeout = "")
    {
        onBroker([&] { setProviders(key, model, url, timeout); });
    }

    void configureImages(const std::string& key, const std::string& url, const std::string& model,
                         const std::string& size)
    {
        onBroker([&] { setImageProviders(key, url, model, size); });
    }

    void send(const std::string& line)
    {
        onBroker([&] { EXPECT_TRUE(chat().handleAction(line)); });
    }

    /// The AI messages the page got since the last call.
    std::vector<std::string> pageGot()
    {
        std::vector<std::string> fresh;
        const std::vector<std::string> all = pageAll();
        for (std::size_t i = _seen; i < all.size(); ++i)
            if (all[i].rfind("aichat", 0) == 0)
                fresh.push_back(all[i]);
        _seen = all.size();
        return fresh;
    }

    /// Waits until the page got an "aichatresult:" and gives every AI message since the last
    /// call.
    std::vector<std::string> untilResult()
    {
        std::vector<std::string> got;
        testsupport::waitFor(
            [&]
            {
                for (std::string& message : pageGot())
                    got.push_back(std::move(message));
                return !got.empty() && got.back().rfind("aichatresult:", 0) == 0;
            });
        return got;
    }

    /// Answers each write_slide round of a deck build with `status` and `body` until the
    /// request's result; gives the AI messages the page got meanwhile but the progress.
    std::vector<std::string> answerDeckRounds(int status = -1, const std::string& body = "")
    {
        std::vector<std::string> got;
        testsupport::waitFor(
            [&]
            {
                for (std::size_t i = 0; i < _transport.count(); ++i)
                    if (_transport.waiting(i) &&
                        _transport.post(i).body.find("\"write_slide\"") != std::string::npos)
                        _transport.complete(i, status, body);
                for (std::string& message : pageGot())
                    if (message.rfind("aichatprogress:", 0) != 0)
                        got.push_back(std::move(message));
                return !got.empty() && got.back().rfind("aichatresult:", 0) == 0;
            });
        return got;
    }

    /// The tool commands the kit got for the view since the last call: once `expected` of
    /// them are in, or, with none expected, once the poll's thread has written out what it
    /// queued.
    std::vector<std::string> kitGot(std::size_t expected = 0)
    {
        std::vector<std::string> fresh;
        const auto collect = [&]
        {
            const std::vector<std::string> all = kitAll();
            for (; _kitSeen < all.size(); ++_kitSeen)
            {
                const std::string_view command(all[_kitSeen]);
                for (const std::string_view word :
                     {"commandvalues ", "extractlinktargets ", "extractdocumentstructure ",
                      "transformdocumentstructure ", "kemo "})
                    if (command.starts_with(word))
                        fresh.emplace_back(command);
            }
            return fresh.size() >= expected;
        };
        if (expected > 0)
            testsupport::waitFor(collect);
        else
        {
            onBroker([] {});
            onBroker([] {});
            collect();
        }
        return fresh;
    }

    /// Offers a kit reply to the chat session as the view does: true when it was consumed.
    bool offer(const std::string& text)
    {
        bool consumed = false;
        onBroker(
            [&]
            {
                const auto message = std::make_shared<Message>(text, Message::Dir::Out);
                if (message->firstTokenMatches("commandvalues:"))
                    consumed = chat().tryConsumeDesignTemplateDesigns(message) ||
                               chat().tryConsumeFormulaCommandValues(message);
                else if (message->firstTokenMatches("extractedlinktargets:"))
                    consumed = chat().tryConsumeExtractedLinkTargets(message);
                else if (message->firstTokenMatches("extracteddocumentstructure:"))
                    consumed = chat().tryConsumeExtractedDocumentStructure(message);
                else if (message->firstTokenMatches("transformeddocumentstructure:"))
                    consumed = chat().tryConsumeTransformedDocumentStructure(message);
            });
        return consumed;
    }

    bool kitError(const std::string& command, const std::string& kind)
    {
        bool consumed = false;
        onBroker([&] { consumed = chat().tryConsumeKitError(command, kind); });
        return consumed;
    }

    void approve(const std::string& json)
    {
        onBroker([&] { EXPECT_TRUE(chat().handleApprove("aichatapprove: " + json)); });
    }

    /// Starts request `id` on a `docType` document whose first round calls `calls`.
    void start(const std::string& id, const std::string& docType, const std::vector<Call>& calls)
    {
        send(chatRequest(id, "\"docType\":\"" + docType + "\","));
        _transport.complete(_transport.count() - 1, 200, callsReply(calls));
    }

    /// The tool messages of POST `index`'s conversation, as "<call id>=<content>".
    std::vector<std::string> toolResults(std::size_t index)
    {
        std::vector<std::string> results;
        const Poco::JSON::Object::Ptr body = _transport.body(index);
        if (!body)
            return results;
        const Poco::JSON::Array::Ptr messages = body->getArray("messages");
        for (std::size_t i = 0; i < messages->size(); ++i)
        {
            const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
            if (message->getValue<std::string>("role") == "tool")
                results.push_back(message->getValue<std::string>("tool_call_id") + '=' +
                                  message->getValue<std::string>("content"));
        }
        return results;
    }

    /// Answers the round POST `index` with a plain text, which ends the request.
    void finish(std::size_t index)
    {
        _transport.complete(index, 200, contentReply("ok"));
        untilResult();
    }

    void advanceClock(std::chrono::steady_clock::duration by)
    {
        _clock = _clock.load() + by;
        onBroker([] {});
        onBroker([] {});
    }

    std::atomic<std::chrono::steady_clock::time_point> _clock{std::chrono::steady_clock::now()};
    RecordingTransport _transport;
    std::size_t _seen = 0;
    std::size_t _kitSeen = 0;
};

/// The poll of a fake host: every pass runs the assistant's deadlines, as the broker's does.
class FakeHostPoll final : public SocketPoll
{
public:
    explicit FakeHostPoll(std::function<void()> pass)
        : SocketPoll("aichat_host"), _pass(std::move(pass))
    {
    }
    ~FakeHostPoll() override { joinThread(); }

    FakeHostPoll(const FakeHostPoll&) = delete;
    FakeHostPoll& operator=(const FakeHostPoll&) = delete;

    void wakeupHook() override { _pass(); }

private:
    const std::function<void()> _pass;
};

/// The assistant on a fake host: its own poll thread, its page and kit recorded.
class AIChatFixture : public AIChatFixtureOn<testing::Test>
{
protected:
    void SetUp() override
    {
        setAIHttpTransport(_transport.make());
        _state->now = [this] { return _clock.load(); };
        _state->poll = std::make_shared<FakeHostPoll>(
            [this]
            {
                if (_chat)
                    _chat->checkDesignFetchTimeout(_clock.load());
            });
        ASSERT_TRUE(_state->poll->startThread());
        onBroker(
            [this]
            {
                _state->pollThread = std::this_thread::get_id();
                _chat = std::make_unique<AIChatSession>(std::make_unique<FakeAIChatHost>(_state));
            });
        ASSERT_NE(nullptr, _chat);
        configure("sk-test", "model-x", "https://ai.example/v1/");
    }

    void TearDown() override
    {
        // The view goes first, so that no completion queued meanwhile reaches the assistant.
        onBroker(
            [this]
            {
                _state->lifetime.reset();
                _chat.reset();
            });
        _state->poll->joinThread();
        setAIHttpTransport(nullptr);
    }

    void onBroker(const std::function<void()>& fn) override
    {
        ASSERT_TRUE(runOnPoll(*_state->poll, fn));
    }

    AIChatSession& chat() override { return *_chat; }
    /// Once what the poll queued before has run, as the view's page reads.
    std::vector<std::string> pageAll() override
    {
        onBroker([] {});
        return _state->page();
    }
    std::vector<std::string> kitAll() override { return _state->kit(); }

    void setProviders(const std::string& key, const std::string& model, const std::string& url,
                      const std::string& timeout) override
    {
        _state->providers.apiKey = key;
        _state->providers.model = model;
        _state->providers.url = url;
        _state->providers.requestTimeout = timeout;
    }

    void setImageProviders(const std::string& key, const std::string& url, const std::string& model,
                           const std::string& size) override
    {
        _state->providers.imageApiKey = key;
        _state->providers.imageUrl = url;
        _state->providers.imageModel = model;
        _state->providers.imageSize = size;
    }

    void setViewPart(std::int64_t selectedPart, std::int64_t partsCount) override
    {
        _state->viewPart = {std::to_string(selectedPart), static_cast<std::int32_t>(partsCount)};
    }

    /// Puts the loading placeholder where the page's files are served from, as the transforms'
    /// images stage it (before `SetUp`).
    void writeLoadingPlaceholder()
    {
        std::vector<char> png;
        const std::vector<unsigned char> pixels(4, 0xff);
        ASSERT_TRUE(
            Png::encodeSubBufferToPNG(pixels.data(), 0, 0, 1, 1, 1, 1, png, TVKIT_TILEMODE_RGBA));
        _state->web.write("browser/dist/images/ai-loading-placeholder.png",
                          std::string(png.begin(), png.end()));
    }

    std::shared_ptr<FakeHostState> _state = std::make_shared<FakeHostState>();
    /// Made, used and destroyed on the poll thread.
    std::unique_ptr<AIChatSession> _chat;
};

using AIChatToolsFixture = AIChatFixture;

/// The assistant of a view on a real broker on a fake kit, the kit's messages reaching it
/// through the view: the end-to-end cases.
class AIChatServerFixture : public AIChatFixtureOn<WsdServerFixture>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        setAIHttpTransport(_transport.make());
        auto broker = makeDocumentBroker(_file.url(), 7);
        broker->setClockForTest([this] { return _clock.load(); });
        ASSERT_TRUE(_run.start(broker));
        _view = openView(*_run.broker, "9");
        ASSERT_EQ("", _view.error);
        configure("sk-test", "model-x", "https://ai.example/v1/");
    }

    void TearDown() override
    {
        _view = {};
        _run.stop();
        setAIHttpTransport(nullptr);
        WsdServerFixture::TearDown();
    }

    void onBroker(const std::function<void()>& fn) override
    {
        ASSERT_TRUE(runOnPoll(*_run.broker->getPoll(), fn));
    }

    AIChatSession& chat() override { return _view.session->getAIChatSession(); }
    std::vector<std::string> pageAll() override { return _view.sent(); }

    std::vector<std::string> kitAll() override
    {
        std::vector<std::string> commands;
        constexpr std::string_view Frame = "child-9 ";
        for (const std::string& message : _run.kit->received())
            if (message.starts_with(Frame))
                commands.push_back(message.substr(Frame.size()));
        return commands;
    }

    void setProviders(const std::string& key, const std::string& model, const std::string& url,
                      const std::string& timeout) override
    {
        _view.session->setAIProviderForTest(key, model, url, timeout);
    }

    void setImageProviders(const std::string& key, const std::string& url, const std::string& model,
                           const std::string& size) override
    {
        _view.session->setAIImageProviderForTest(key, url, model, size);
    }

    void setViewPart(std::int64_t selectedPart, std::int64_t partsCount) override
    {
        _view.session->handleKitToClientMessage(std::make_shared<Message>(
            "status: {\"type\":\"presentation\",\"partscount\":" + std::to_string(partsCount) +
                ",\"selectedpart\":" + std::to_string(selectedPart) + "}",
            Message::Dir::Out));
    }

    kittest::TempDocument _file;
    BrokerOnFakeKit _run;
    View _view;
};

} // namespace wsdtest
