// The AI chat session's tools through the server and the real kit: the broker talks to a kit
// peer that the test relays, frame by frame, to a kit of its own over the stand-in engine, so
// the engine's call log shows what each tool did to the document.

#include "wsd/AIChatSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"

#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/AIChatTestSupport.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

using wsdtest::Call;
using wsdtest::callsReply;
using wsdtest::transformArgs;

/// A server, a broker on one of its real kits, and one view whose document is loaded.
class AIChatOnKitTest : public wsdtest::WsdServerFixture
{
protected:
    // Brings the fixture to the state the tests start from, in a fixed order: transport and clock
    // are in place before the broker's thread runs, the kit is there before the view opens, and
    // the load is sent only once the session has its provider. The ASSERTs in here end only this
    // helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop when the setup fails.
    void open(const std::string& name, const std::string& content)
    {
        _file = std::make_unique<kittest::TempDocument>(name, content);
        setAIHttpTransport(_transport.make());
        _broker = wsdtest::makeDocumentBroker(_file->url(), 7);
        // The broker reads the fixture's clock instead of the real one, so a test can let an
        // approval time out without waiting. The lambda holds `this`, so the broker must be gone
        // before the fixture is.
        _broker->setClockForTest([this] { return _clock.load(); });
        ASSERT_TRUE(_broker->startThread());
        ASSERT_TRUE(wsdtest::waitForKit(*_broker));
        _view = wsdtest::openView(*_broker, "9", false,
                                  [&](ClientSession& session)
                                  {
                                      std::string part;
                                      session.applyBrowserLoadOption("url", _file->url(), part);
                                  });
        ASSERT_EQ("", _view.error);
        // The session and the kit messages are touched on the broker's poll thread, as in the rest
        // of the fixture, and not from the test's own thread.
        onBroker(
            [&]
            {
                _view.session->setAIProviderForTest("sk", "model-x", "https://ai.example/v1", "");
                _broker->getKitMessages().forwardToChild(_view.session, "load url=" + _file->url());
            });
        // Loading goes through the relay and the kit, so its end is seen only in what the view was
        // sent. `rfind(x, 0) == 0` is a prefix test, used the same way throughout these tests.
        ASSERT_TRUE(testsupport::waitFor(
            [&]
            {
                for (const std::string& message : _view.sent())
                    if (message.rfind("loaded:", 0) == 0)
                        return true;
                return false;
            }));
        onBroker([&] { _broker->setLoaded(); });
    }

    // The thread is joined before the broker is released, and the transport is taken away only
    // when no broker is left to post through it. The null check covers a test whose open() stopped
    // before a broker was made.
    void TearDown() override
    {
        _view = {};
        if (_broker)
            _broker->joinThread();
        _broker.reset();
        setAIHttpTransport(nullptr);
        WsdServerFixture::TearDown();
    }

    // Callers capture locals by reference and look at the effects right after this returns, so
    // they count on `fn` having run by then. An empty `fn` serves as a way to let the poll take a
    // turn.
    void onBroker(const std::function<void()>& fn)
    {
        ASSERT_TRUE(wsdtest::runOnPoll(*_broker->getPoll(), fn));
    }

    /// The conversation's last message in POST `index`, once it is made.
    Poco::JSON::Object::Ptr lastMessageOf(std::size_t index)
    {
        const Poco::JSON::Object::Ptr body = _transport.body(index);
        if (!body)
            return nullptr;
        const Poco::JSON::Array::Ptr messages = body->getArray("messages");
        // The conversation must not be empty, since the index is its size less one.
        return messages->getObject(static_cast<unsigned>(messages->size() - 1));
    }

    /// The content of the tool message of POST `index`'s conversation for call `id`.
    std::string toolResult(std::size_t index, const std::string& id)
    {
        // Looks at the last message alone, so after a round with several tool calls it gives the
        // result of the last call only.
        const Poco::JSON::Object::Ptr tool = lastMessageOf(index);
        if (!tool || tool->getValue<std::string>("role") != "tool")
            return "(no tool message)";
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and so
        // don't compile in a function that returns a string.
        EXPECT_EQ(id, tool->getValue<std::string>("tool_call_id"));
        return tool->getValue<std::string>("content");
    }

    // Starts a request whose id comes from the number of POSTs made so far: "k0" in a new test,
    // "k2" after a request that took two rounds. Two requests with no POST between them would
    // share an id.
    void chat(const std::string& docType)
    {
        onBroker(
            [&]
            {
                _view.session->getAIChatSession().handleAction(wsdtest::chatRequest(
                    "k" + std::to_string(_transport.count()), "\"docType\":\"" + docType + "\","));
            });
    }

    /// Runs `id` calling `name` with `arguments` as the first round of a new request; the
    /// index of the round that follows it.
    std::size_t call(const std::string& docType, const std::string& id, const std::string& name,
                     const std::string& arguments)
    {
        chat(docType);
        // The request's own POST must be recorded by the time chat() returns, because its index is
        // taken from the count. In a new test chat() makes POST 0, the reply to it carries the
        // tool call, and 1 is returned. For a tool that needs approval, that next POST isn't there
        // until the user has decided.
        const std::size_t first = _transport.count() - 1;
        _transport.complete(first, 200, callsReply({{id, name, arguments}}));
        return first + 1;
    }

    /// The AI tool commands the broker forwarded to the kit, as its trace lines show them.
    static std::vector<std::string> forwarded(const Log::CaptureForTest& log)
    {
        // The log must capture at Trace level, or the list is empty whatever was sent. The 9 in
        // the mark is the id open() gives its view. Commands outside the word list, such as the
        // load and the saves of these tests, are left out, and none of the words is a prefix of
        // another, so a command is listed once.
        std::vector<std::string> commands;
        for (const std::string& line : log.messages())
        {
            constexpr std::string_view Mark = "Forwarding payload to child [9]: ";
            const std::size_t at = line.find(Mark);
            if (at == std::string::npos)
                continue;
            const std::string command = line.substr(at + Mark.size());
            for (const char* word : {"commandvalues ", "extractlinktargets ",
                                     "extractdocumentstructure ", "transformdocumentstructure ",
                                     "kemo .kemo:SetCellFormula", "kemo .kemo:GoToCell"})
                if (command.rfind(word, 0) == 0)
                    commands.push_back(command);
        }
        return commands;
    }

    /// The document's file as it is on disk.
    std::string fileBytes() const
    {
        std::ifstream in(_file->path(), std::ios::binary);
        // The braces make a default iterator, which is the end of the stream. A file that can't be
        // opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    /// Waits for the page's approval request of `toolName`.
    bool approvalAsked(const std::string& toolName)
    {
        // Searches everything the view was sent since it opened, so an earlier request for the
        // same tool in the same test satisfies it too.
        return testsupport::waitFor(
            [&]
            {
                for (const std::string& message : _view.sent())
                    if (message.rfind("aichatapproval: ", 0) == 0 &&
                        message.find("\"toolName\":\"" + toolName + '"') != std::string::npos)
                        return true;
                return false;
            });
    }

    // The default names no request, so it answers whatever approval is pending. A test that wants
    // to answer for some other request passes its own JSON with a requestId.
    void approve(const std::string& json = "{\"action\":\"approve\"}")
    {
        onBroker([&]
                 { _view.session->getAIChatSession().handleApprove("aichatapprove: " + json); });
    }

    /// The value of `formula` evaluated in the sheet.
    std::string evaluate(const std::string& formula)
    {
        // Built as an object and then serialised, so that quotes in the formula are escaped. The
        // evaluation is a whole chat request of its own: it adds two POSTs, and a commandvalues
        // line to any log being captured.
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("cell", "Z1");
        args->set("formula", formula);
        const std::size_t next =
            call("spreadsheet", "e", "evaluate_formula", JsonUtil::stringifyObject(args));
        const Poco::JSON::Object::Ptr value = JsonUtil::parseObject(toolResult(next, "e"));
        // Ends the request with a plain answer, so that the caller can start another one.
        finish(next);
        return value && value->has("value") ? value->get("value").toString() : "(no value)";
    }

    /// Has the kit save the document, and waits until it did.
    void save(const Log::CaptureForTest& log)
    {
        // Saves even when nothing was modified, which lets a test compare the bytes of an
        // untouched document. The wait looks for the success line anywhere in `log`, so a capture
        // that already holds an earlier save would end it at once.
        onBroker(
            [&]
            {
                _broker->getKitMessages().forwardToChild(
                    _view.session, "save dontTerminateEdit=1 dontSaveIfUnmodified=0");
            });
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return log.contains("{\"commandName\":\".kemo:Save\",\"success\":true"); }));
    }

    // Answers POST `index` with text and no tool call, which leaves the session nothing more to
    // run for that request.
    void finish(std::size_t index) { _transport.complete(index, 200, wsdtest::contentReply("ok")); }

    // Atomic because the test's thread moves it forward while the broker's thread reads it.
    std::atomic<std::chrono::steady_clock::time_point> _clock{std::chrono::steady_clock::now()};
    wsdtest::RecordingTransport _transport;
    std::unique_ptr<kittest::TempDocument> _file;
    std::shared_ptr<DocumentBroker> _broker;
    wsdtest::View _view;
};

TEST_F(AIChatOnKitTest, FormulasAndFunctionsComeFromTheKit)
{
    // Each line becomes a row of column A, so A1:A3 holds 1, 2 and 3 and the sum is 6.
    ASSERT_NO_FATAL_FAILURE(open("sales.ods", "1\n2\n3\n"));
    Log::CaptureForTest log(Log::Level::Trace);
    std::size_t next = call("spreadsheet", "f", "evaluate_formula",
                            "{\"cell\":\"B1\",\"formula\":\"=SUM(A1:A3)\"}");
    const Poco::JSON::Object::Ptr value = JsonUtil::parseObject(toolResult(next, "f"));
    ASSERT_TRUE(value);
    EXPECT_EQ("6", value->get("value").toString());
    // The first `=` after "formula" separates key from value and the second belongs to the
    // formula. The parentheses are percent-encoded, the colon is not.
    EXPECT_EQ(
        std::vector<std::string>{"commandvalues "
                                 "command=.kemo:EvaluateFormula?cell=B1&formula==SUM%28A1:A3%29"},
        forwarded(log));
    finish(next);

    next = call("spreadsheet", "l", "list_calc_functions", "{}");
    EXPECT_NE(std::string::npos, toolResult(next, "l").find("\"SUM\""));
    finish(next);
}

TEST_F(AIChatOnKitTest, LinkTargetsComeFromTheKit)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "# Intro\nText\n# Plan\n"));
    const std::size_t next = call("text", "c1", "extract_link_targets", "{}");
    const std::string targets = toolResult(next, "c1");
    EXPECT_NE(std::string::npos, targets.find("Intro|outline")) << targets;
    EXPECT_NE(std::string::npos, targets.find("Plan|outline")) << targets;
}

TEST_F(AIChatOnKitTest, HostileCallsBecomeToolErrorsAndReachNoKit)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "# Intro\nText\n"));
    // Taken before any call, to show at the end that the file was not rewritten.
    const std::string before = fileBytes();
    const std::vector<wsdtest::HostileCall> cases = wsdtest::hostileCalls();
    std::vector<Call> calls;
    for (const wsdtest::HostileCall& c : cases)
        calls.push_back(c.call);
    Log::CaptureForTest log(Log::Level::Trace);
    chat("text");
    // All the calls come in a single reply, so one bad call must not keep the others from getting
    // their own error. This is the test's first request, hence the fixed POST numbers 0 and 1.
    _transport.complete(0, 200, callsReply(calls));

    const Poco::JSON::Array::Ptr messages = _transport.body(1)->getArray("messages");
    // Two messages that opened the conversation, one with the tool calls, then one result for each
    // call. The results therefore start at index 3 and follow the order of the calls.
    ASSERT_EQ(2u + 1u + cases.size(), messages->size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const std::string content =
            messages->getObject(static_cast<unsigned>(3 + i))->getValue<std::string>("content");
        EXPECT_EQ(0u, content.find("{\"error\":")) << content;
        EXPECT_NE(std::string::npos, content.find(cases[i].inError)) << content;
    }
    EXPECT_TRUE(forwarded(log).empty());
    EXPECT_EQ(before, fileBytes());
}

TEST_F(AIChatOnKitTest, NothingButAnApprovalChangesTheDocument)
{
    // As the engine saves it, so that a save of the unchanged sheet writes the same bytes.
    ASSERT_NO_FATAL_FAILURE(open("sales.ods", "@sheet Sheet1\n1\n2\n3\n"));
    const std::string before = fileBytes();
    // One read and two changes: the read is held to the same rule, and must not reach the kit
    // unapproved either.
    const std::vector<Call> proposals = {
        {"x", "extract_document_structure", "{\"filter\":\"text\",\"range\":\"A1:A3\"}"},
        {"f", "set_cell_formula", "{\"cell\":\"B1\",\"formula\":\"=SUM(A1:A3)\"}"},
        {"t", "transform_document_structure",
         transformArgs("{\"KemoCommand\":{\"name\":\".kemo:Bold\"}}")},
    };
    // "Approve" with a capital is not the word that approves, so it has to end like a refusal.
    // "foreign" is an approval that names another request.
    const std::vector<std::string> decisions = {"Approve", "decline", "cancel", "timeout",
                                                "foreign"};
    for (const Call& proposal : proposals)
        for (const std::string& decision : decisions)
        {
            SCOPED_TRACE(proposal.name + ' ' + decision);
            Log::CaptureForTest log(Log::Level::Trace);
            const std::size_t next =
                call("spreadsheet", proposal.id, proposal.name, proposal.arguments);
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    for (const std::string& message : _view.sent())
                        if (message.rfind("aichatapproval: ", 0) == 0 &&
                            message.find(proposal.name) != std::string::npos)
                            return true;
                    return false;
                }));
            const auto approve = [&](const std::string& json) {
                onBroker(
                    [&]
                    { _view.session->getAIChatSession().handleApprove("aichatapprove: " + json); });
            };
            if (decision == "Approve" || decision == "decline")
                approve("{\"action\":\"" + decision + "\"}");
            else if (decision == "cancel")
                onBroker([&]
                         { _view.session->getAIChatSession().handleCancel("aichatcancel: {}"); });
            else if (decision == "timeout")
            {
                // Moves the clock by exactly the timeout, so the deadline itself must count as
                // expired. The two empty runs give the broker's poll turns in which to notice it.
                // The clock is not set back, so later passes start from the new time.
                _clock = _clock.load() + AIApprovalTimeout;
                onBroker([] {});
                onBroker([] {});
            }
            else
            {
                // The approval for another request must leave this one pending and unapproved. The
                // cancel then clears it, so that the next pass starts without an open request.
                approve("{\"action\":\"approve\",\"requestId\":\"someone else\"}");
                onBroker([&]
                         { _view.session->getAIChatSession().handleCancel("aichatcancel: {}"); });
            }
            // A proper approval that comes after the decision finds nothing pending, and must not
            // bring the proposal back.
            approve("{\"action\":\"approve\"}");
            // Only a refusal is reported to the model, in a further POST with an error as the
            // tool's result. The cancelled and timed-out requests end without that round, so there
            // is no POST `next` to read or finish; call() takes its index from the count and stays
            // right either way.
            if (decision == "Approve" || decision == "decline")
            {
                EXPECT_EQ(0u, toolResult(next, proposal.id).find("{\"error\":\"User "));
                finish(next);
            }
            // One more turn of the poll, so that a command set off by the late approval would be
            // in the log before it is checked.
            onBroker([] {});
            EXPECT_TRUE(forwarded(log).empty());
        }

    // The sheet is as it was, in the engine and on disk.
    Log::CaptureForTest log(Log::Level::Trace);
    // An empty B1 counts as 0 here. Had any of the set_cell_formula proposals gone through, B1
    // would be the sum of the rows and the answer 6.
    const std::size_t next =
        call("spreadsheet", "v", "evaluate_formula", "{\"cell\":\"C1\",\"formula\":\"=B1+0\"}");
    const Poco::JSON::Object::Ptr value = JsonUtil::parseObject(toolResult(next, "v"));
    ASSERT_TRUE(value);
    EXPECT_EQ("0", value->get("value").toString());
    finish(next);
    save(log);
    EXPECT_EQ(before, fileBytes());
}

TEST_F(AIChatOnKitTest, NavigationGoesToTheKitWithoutApproval)
{
    ASSERT_NO_FATAL_FAILURE(open("deck.odp", "@slide One\nA\n@slide Two\nB\n"));
    Log::CaptureForTest log(Log::Level::Trace);
    // The transform holds nothing but a jump, which moves the view and changes no content. That is
    // why its result can be read straight after call(), with no approval between.
    const std::string jump = "{\"Transforms\":{\"SlideCommands\":[{\"JumpToSlide\":1}]}}";
    const std::size_t next =
        call("presentation", "j", "transform_document_structure", transformArgs(jump));
    EXPECT_EQ(" {\"success\":true,\"warnings\":[]}", toolResult(next, "j"));
    EXPECT_EQ(std::vector<std::string>{"transformdocumentstructure url=interactive transform=" +
                                       Uri::encode(jump, "")},
              forwarded(log));
    for (const std::string& message : _view.sent())
        EXPECT_NE(0u, message.rfind("aichatapproval:", 0)) << message;
}

TEST_F(AIChatOnKitTest, ApprovedFormulasAreSetAndTheCursorFollows)
{
    ASSERT_NO_FATAL_FAILURE(open("sales.ods", "@sheet Sheet1\n1\n2\n3\n"));
    const std::string before = fileBytes();
    Log::CaptureForTest log(Log::Level::Trace);
    // `formulas` is a string that itself holds a JSON array, hence the doubly escaped quotes.
    const std::size_t next =
        call("spreadsheet", "s", "set_cell_formula",
             "{\"formulas\":\"[{\\\"cell\\\":\\\"B1\\\",\\\"formula\\\":\\\"=SUM(A1:A3)\\\"},"
             "{\\\"cell\\\":\\\"B2\\\",\\\"formula\\\":\\\"=B1*2\\\"}]\"}");
    ASSERT_TRUE(approvalAsked("set_cell_formula"));
    approve();
    EXPECT_EQ("{\"cells\":[{\"cell\":\"B1\",\"formula\":\"=SUM(A1:A3)\"},{\"cell\":\"B2\","
              "\"formula\":\"=B1*2\"}],\"success\":true}",
              toolResult(next, "s"));
    finish(next);
    // One command per cell in the order given, then a single jump to the last cell set. This is
    // checked before evaluate(), which would add a command of its own to the log.
    EXPECT_EQ((std::vector<std::string>{
                  "kemo .kemo:SetCellFormula {\"Cell\":{\"type\":\"string\",\"value\":\"B1\"},"
                  "\"Formula\":{\"type\":\"string\",\"value\":\"=SUM(A1:A3)\"}}",
                  "kemo .kemo:SetCellFormula {\"Cell\":{\"type\":\"string\",\"value\":\"B2\"},"
                  "\"Formula\":{\"type\":\"string\",\"value\":\"=B1*2\"}}",
                  "kemo .kemo:GoToCell {\"ToPoint\":{\"type\":\"string\",\"value\":\"B2\"}}"}),
              forwarded(log));
    // B1 is 1+2+3 = 6 and B2 doubles it, so 12 shows that both formulas were set and calculated.
    EXPECT_EQ("12", evaluate("=B2"));
    save(log);
    EXPECT_NE(before, fileBytes());
}

TEST_F(AIChatOnKitTest, AnApprovedReadGetsTheChosenSection)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "# Intro\nHello world\n# Sales Plan\nSell more\n"));
    Log::CaptureForTest log(Log::Level::Trace);
    const std::size_t next = call("text", "r", "extract_document_structure",
                                  "{\"filter\":\"text\",\"target\":\"2.Sales Plan|outline\"}");
    ASSERT_TRUE(approvalAsked("extract_document_structure"));
    // Until the user agrees, not even the reading command may go to the kit.
    EXPECT_TRUE(forwarded(log).empty());
    approve();
    const std::string read = toolResult(next, "r");
    // The target names the second heading, so the text under it must be there and the text under
    // the first must not.
    EXPECT_NE(std::string::npos, read.find("Sell more")) << read;
    EXPECT_EQ(std::string::npos, read.find("Hello world")) << read;
    // Within the target the space becomes %20 and the bar %7C, while the dot after the number
    // stays as it is.
    EXPECT_EQ(std::vector<std::string>{"extractdocumentstructure url=interactive "
                                       "filter=text,target:2.Sales%20Plan%7Coutline"},
              forwarded(log));
}

TEST_F(AIChatOnKitTest, AnApprovedTransformIsAppliedOnce)
{
    ASSERT_NO_FATAL_FAILURE(open("plan.odt", "Hello old world\n"));
    Log::CaptureForTest log(Log::Level::Trace);
    const std::size_t next = call("text", "t", "transform_document_structure",
                                  transformArgs("{\"Transforms\":{\"ReplaceText\":{\"search\":"
                                                "\"old\",\"replace\":\"new\"}}}"));
    ASSERT_TRUE(approvalAsked("transform_document_structure"));
    EXPECT_TRUE(forwarded(log).empty());
    approve();
    const std::string result = toolResult(next, "t");
    EXPECT_EQ(" {\"success\":true,\"warnings\":[]}", result);
    // Counted on both sides: the broker forwarded one command, and the kit logged one application
    // of it.
    EXPECT_EQ(1u, forwarded(log).size());
    EXPECT_EQ(1u, log.count("Transformation JSON application was requested."));
    finish(next);
    save(log);
    EXPECT_NE(std::string::npos, fileBytes().find("Hello new world")) << fileBytes();
}

TEST_F(AIChatOnKitTest, LargeDocumentsAreNarrowedBeforeTheyAreRead)
{
    // Three sections of 4000 lines make about 489,000 characters. The headings run backwards, Part
    // 3, Part 2, Part 1, so that the order of the choices can be told from the order in the
    // document.
    std::string text;
    for (int section = 1; section <= 3; ++section)
    {
        text += "# Part " + std::to_string(4 - section) + "\n";
        for (int line = 0; line < 4000; ++line)
            text += "Some words of a long section, line " + std::to_string(line) + ".\n";
    }
    const auto read = [&](const std::string& docType)
    {
        const std::size_t next =
            call(docType, "r", "extract_document_structure", "{\"filter\":\"text\"}");
        EXPECT_TRUE(approvalAsked("extract_document_structure"));
        approve();
        return next;
    };
    // Waits for the request's closing message to the page, and keeps the latest one if there are
    // several.
    const auto result = [&]
    {
        std::string found;
        testsupport::waitFor(
            [&]
            {
                for (const std::string& message : _view.sent())
                    if (message.rfind("aichatresult: ", 0) == 0)
                        found = message;
                return !found.empty();
            });
        return found;
    };

    ASSERT_NO_FATAL_FAILURE(open("long.odt", text));
    read("text");
    const std::string picked = result();
    EXPECT_NE(std::string::npos, picked.find("\"displayCode\":\"pickSection\"")) << picked;
    std::string choices;
    for (const std::string& message : _view.sent())
        if (message.rfind("aichatchoices: ", 0) == 0)
            choices = message;
    const std::size_t first = choices.find("\"label\":\"Part 1\"");
    const std::size_t last = choices.find("\"label\":\"Part 3\"");
    // Part 1 is the last section of the document, yet it has to be offered before Part 3.
    EXPECT_NE(std::string::npos, first) << choices;
    EXPECT_LT(first, last) << choices;
}

TEST_F(AIChatOnKitTest, ALargeSheetAsksForARange)
{
    // The tab splits each line into two columns, which gives a sheet of 20000 rows.
    std::string rows;
    for (int row = 0; row < 20000; ++row)
        rows += "value " + std::to_string(row) + "\tmore text in the second column\n";
    ASSERT_NO_FATAL_FAILURE(open("big.ods", rows));
    const std::size_t next =
        call("spreadsheet", "r", "extract_document_structure", "{\"filter\":\"text\"}");
    ASSERT_TRUE(approvalAsked("extract_document_structure"));
    approve();
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            for (const std::string& message : _view.sent())
                if (message.find("\"displayCode\":\"narrowSheet\"") != std::string::npos)
                    return true;
            return false;
        }));
    // `next` is the index the following POST would have, so a count equal to it means that none
    // was made: the page is asked for a smaller range and the model gets nothing of the sheet.
    EXPECT_EQ(next, _transport.count());
}

TEST_F(AIChatOnKitTest, ALargeDeckIsGivenToTheModelAsItIs)
{
    // 400 slides of ten lines, 59 characters each with the line break, come to some 236,000
    // characters of text.
    std::string slides;
    for (int slide = 1; slide <= 400; ++slide)
    {
        slides += "@slide S" + std::to_string(slide) + "\n";
        for (int line = 0; line < 10; ++line)
            slides += "A line of slide text long enough to fill the deck quickly.\n";
    }
    ASSERT_NO_FATAL_FAILURE(open("big.odp", slides));
    const std::size_t next =
        call("presentation", "r", "extract_document_structure", "{\"filter\":\"text\"}");
    ASSERT_TRUE(approvalAsked("extract_document_structure"));
    approve();
    // Unlike the long text and the large sheet, the deck does go back to the model as a tool
    // result, marked as cut short.
    const std::string read = toolResult(next, "r");
    EXPECT_NE(std::string::npos, read.find("\"truncated\":true")) << read.substr(0, 200);
}

TEST_F(AIChatOnKitTest, AnApprovedOutlineBecomesTheSavedDeck)
{
    ASSERT_NO_FATAL_FAILURE(open("deck.odp", "@slide Old\nx\n"));
    // Gives each slide an intent and a title. The titles "Numbers" and "Thanks" appear only here
    // and not in the slides written later, so finding them in the saved file shows that the two
    // were merged.
    const std::string outline =
        "{\"title\":\"Q3\",\"slides\":[{\"part\":\"opening\",\"intent\":\"title\",\"title\":"
        "\"Q3 review\",\"gist\":\"g\"},{\"part\":\"body\",\"intent\":\"bullets\",\"title\":"
        "\"Numbers\",\"gist\":\"g\"},{\"part\":\"closing\",\"intent\":\"closing\",\"title\":"
        "\"Thanks\",\"gist\":\"g\"}]}";
    std::size_t next =
        call("presentation", "o", "propose_outline", "{\"outline\":" + outline + "}");
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            for (const std::string& message : _view.sent())
                if (message.rfind("aichatoutline: ", 0) == 0)
                    return true;
            return false;
        }));
    approve();
    const std::vector<std::string> slides = {
        "{\"slide\":{\"intent\":\"title\",\"notes\":\"Welcome everyone\"}}",
        "{\"slide\":{\"intent\":\"bullets\",\"blocks\":[{\"kind\":\"bullets\",\"items\":"
        "[\"Revenue up\",\"Costs down\"]}]}}",
        "{\"slide\":{\"intent\":\"closing\"}}"};
    // After the approval each slide is asked for in a round of its own, in the order of the
    // outline, so `next` moves on by one for each reply. The reply's intent matches that of the
    // outline's slide.
    for (const std::string& slide : slides)
        _transport.complete(next++, 200, callsReply({{"w", "write_slide", slide}}));
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            for (const std::string& message : _view.sent())
                if (message.rfind("aichatresult: ", 0) == 0)
                    return true;
            return false;
        }));
    std::string result;
    for (const std::string& message : _view.sent())
        if (message.rfind("aichatresult: ", 0) == 0)
            result = message;
    // The first argument is the number of slides in the outline.
    EXPECT_NE(std::string::npos, result.find("\"displayArgs\":[\"3\",\"0\",\"0\"]")) << result;

    // Captured only now, so that save() can't be satisfied by a line from the building of the
    // deck.
    Log::CaptureForTest log(Log::Level::Trace);
    save(log);
    const std::string saved = fileBytes();
    for (const char* text :
         {"Q3 review", "Numbers", "Revenue up", "Costs down", "Thanks", "Welcome everyone"})
        EXPECT_NE(std::string::npos, saved.find(text)) << text << " in\n" << saved;
    // The first slide is the document's own, filled; the others follow it.
    std::size_t count = 0;
    // Counts the slide marks in the saved text. Had the three slides been added after the old one,
    // there would be four.
    for (std::size_t at = saved.find("@slide "); at != std::string::npos;
         at = saved.find("@slide ", at + 1))
        ++count;
    EXPECT_EQ(3u, count) << saved;
}

} // namespace
