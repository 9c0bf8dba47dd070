// The AI chat session's document tools with a kit played by the test: the kit commands each tool
// sends, the kit replies that finish its call, approvals, the allow-list and argument checks,
// splicing, large documents, retries, stale replies and the bounded waits.

#include "wsd/AIChatSession.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/wsd/AIChatTestSupport.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{

using wsdtest::Call;
using wsdtest::callsReply;
using wsdtest::chatRequest;
using wsdtest::contentReply;
using wsdtest::failure;
using wsdtest::noSlidesBuilt;
using wsdtest::transformArgs;

// Builds the kit command expected for a transform. The JSON is compared byte for byte once
// encoded, so callers must spell it as the session writes it back: without spaces and with keys in
// alphabetical order. A model's {"search":..,"replace":..} is therefore expected here as
// {"replace":..,"search":..}.
std::string transformCommand(const std::string& json)
{
    return "transformdocumentstructure url=interactive transform=" + Uri::encode(json, "");
}

// An outline that passes validation, with an opening and a closing slide. Tests put it unquoted
// into the arguments of propose_outline, so the tool gets a JSON object there and not a string.
const std::string ValidOutline =
    "{\"title\":\"Q3\",\"slides\":[{\"part\":\"opening\",\"intent\":\"title\",\"title\":"
    "\"Q3 review\",\"gist\":\"The quarter\"},{\"part\":\"closing\",\"intent\":\"closing\","
    "\"title\":\"Thanks\",\"gist\":\"Questions\"}]}";

// Gives these tests their own suite name. The helpers come from the shared fixture, and the tests
// rely on pageGot() and kitGot() handing out what has arrived since the last call, so a message
// left unread in one round would show up in the next one's comparison.
class AIChatToolsTest : public wsdtest::AIChatToolsFixture
{
};

// Runs one conversation per row: the model's reply calls the tool, the kit gets its command, the
// kit's reply is offered to the chat, and the next model request must carry that reply under the
// call's id. No row needs an approval.
TEST_F(AIChatToolsTest, EachToolSendsItsCommandAndItsReplyIsTheToolResult)
{
    struct Case
    {
        std::string docType;
        Call call;
        std::string progress; ///< the status key, when the tool reports one
        std::string command;
        std::string reply;
    };
    // The first '=' after "formula" separates name and value, the second belongs to the formula
    // itself. Parentheses are escaped while '=' and ':' stay: "=SUM(A1:A3)" becomes
    // "=SUM%28A1:A3%29". The kit's reply must repeat this whole name to be taken as the answer.
    const std::string formulaName = ".kemo:EvaluateFormula?cell=B4&formula==SUM%28A1:A3%29";
    // A transform that only jumps between slides changes nothing in the document, so it goes to
    // the kit at once. Compare the ReplaceText transform of the next test, which has to wait for
    // an approval.
    const std::string navigation =
        "{\"Transforms\":{\"SlideCommands\":[{\"JumpToSlide\":2},{\"JumpToSlideByName\":"
        "\"Intro\"}]}}";
    // The link target tool takes no arguments, so its unparsable argument string must not turn the
    // call into an error. The function list shows that a command name is matched together with its
    // query part, "?english=true" included.
    const std::vector<Case> cases = {
        {"spreadsheet",
         {"f1", "evaluate_formula", "{\"cell\":\"B4\",\"formula\":\"=SUM(A1:A3)\"}"},
         "evaluatingFormula",
         "commandvalues command=" + formulaName,
         "commandvalues: {\"commandName\":\"" + formulaName + "\",\"value\":\"6\"}"},
        {"spreadsheet",
         {"f2", "list_calc_functions", "{}"},
         "loadingFunctionCatalog",
         "commandvalues command=.kemo:CalcFunctionList?english=true",
         "commandvalues: {\"commandName\":\".kemo:CalcFunctionList?english=true\",\"Math\":[]}"},
        {"text",
         {"f3", "extract_link_targets", "not even json"},
         "extractingLinkTargets",
         "extractlinktargets url=interactive",
         "extractedlinktargets: {\"Headings\":{\"1.Intro|outline\":\"Intro\"}}"},
        {"presentation",
         {"f4", "transform_document_structure", transformArgs(navigation)},
         "",
         transformCommand(navigation),
         "transformeddocumentstructure: {\"success\":true,\"warnings\":[]}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call.name);
        // Taken before start(), this is the index of the conversation's first model request. The
        // tool results travel with the request after it, hence round + 1 below.
        const std::size_t round = _transport.count();
        start("t", c.docType, {c.call});
        EXPECT_EQ(std::vector<std::string>{c.command}, kitGot(1));
        const std::vector<std::string> page = pageGot();
        if (c.progress.empty())
            EXPECT_TRUE(page.empty());
        else
        {
            ASSERT_EQ(1u, page.size());
            EXPECT_NE(std::string::npos, page[0].find("\"statusKey\":\"" + c.progress + '"'))
                << page[0];
        }

        // Another view's values, and the reply of another command of the same word, go their
        // ordinary way.
        EXPECT_FALSE(offer("commandvalues: {\"commandName\":\".kemo:CharFontName\"}"));
        // The first offer is claimed by the waiting call. The same text offered again is refused,
        // because by then no call waits for it and it has to take the ordinary way to the page.
        EXPECT_TRUE(offer(c.reply));
        EXPECT_FALSE(offer(c.reply));
        // Cuts at the first space and keeps it, so the expected result has a blank after the
        // equals sign, as in "f3= {...}". The tool result is the kit's text after the colon,
        // passed on unchanged.
        const std::string payload = c.reply.substr(c.reply.find(' '));
        EXPECT_EQ(std::vector<std::string>{c.call.id + '=' + payload}, toolResults(round + 1));
        // Answers the request that carried the results, which ends the conversation. Without this
        // the next row would start while a tool loop is still running.
        finish(round + 1);
    }
}

// Crosses each tool that needs consent with each way the user can react. A plain "approve" leads
// to the kit or to the deck build. A decline goes back to the model as a tool result, while a
// cancel or a time-out ends the conversation without another model request.
TEST_F(AIChatToolsTest, OnlyAnApprovalAppliesAProposedChange)
{
    struct Tool
    {
        std::string docType;
        Call call;
        // Compared as a prefix of the page message, so a row may stop early, as the outline's does
        // after "slides":[.
        std::string approvalPrefix;
        std::vector<std::string> applied; ///< what the kit gets once approved
        // Empty when the call finishes without the kit: setting formulas reports its own result
        // once the commands are sent, and an approved outline goes on to the slide rounds.
        std::string reply;                ///< the kit's reply that finishes the call, if any
        std::string approvedResult;       ///< the tool result once approved, if any
        std::string declined;             ///< the tool result of a decline
    };
    const std::string transform =
        "{\"Transforms\":{\"ReplaceText\":{\"search\":\"old\",\"replace\":\"new\"}}}";
    // The formula row mixes a batch with a single pair. Of the batch, A1 is kept, while A2 without
    // a formula and the bare 7 are skipped; B2 from the single arguments comes last. That gives
    // two SetCellFormula commands and one GoToCell to B2, the last cell written. In the inspection
    // row the summary shows the target up to its bar, "Sales Plan", while the command carries the
    // full target with blank and bar escaped.
    const std::vector<Tool> tools = {
        {"text",
         {"x1", "extract_document_structure",
          "{\"filter\":\"text\",\"target\":\"Sales Plan|outline\"}"},
         "aichatapproval: {\"requestId\":\"a\",\"summary\":\"Read the \\\"Sales Plan\\\" section "
         "of your document to answer your request.\",\"toolName\":\"extract_document_structure\","
         "\"transformJson\":\"\"}",
         {"extractdocumentstructure url=interactive filter=text,target:Sales%20Plan%7Coutline"},
         "extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{\"markdown\":\"# Sales\"}}}",
         " {\"DocStructure\":{\"BodyText\":{\"markdown\":\"# Sales\"}}}",
         "{\"error\":\"User declined document inspection. Answer their request directly without "
         "inspecting the document. If the request is to create new content, just generate it.\"}"},
        {"spreadsheet",
         {"x2", "set_cell_formula",
          "{\"formulas\":\"[{\\\"cell\\\":\\\"A1\\\",\\\"formula\\\":\\\"=\\\\\\\"a\\\\\\\"\\\"},"
          "{\\\"cell\\\":\\\"A2\\\"},7]\",\"cell\":\"B2\",\"formula\":\"=A1*2\"}"},
         "aichatapproval: {\"requestId\":\"a\",\"summary\":\"- A1: `=\\\"a\\\"`\\n- B2: "
         "`=A1*2`\\n\",\"toolName\":\"set_cell_formula\",\"transformJson\":\"\"}",
         {"kemo .kemo:SetCellFormula {\"Cell\":{\"type\":\"string\",\"value\":\"A1\"},"
          "\"Formula\":{\"type\":\"string\",\"value\":\"=\\\"a\\\"\"}}",
          "kemo .kemo:SetCellFormula {\"Cell\":{\"type\":\"string\",\"value\":\"B2\"},"
          "\"Formula\":{\"type\":\"string\",\"value\":\"=A1*2\"}}",
          "kemo .kemo:GoToCell {\"ToPoint\":{\"type\":\"string\",\"value\":\"B2\"}}"},
         "",
         "{\"cells\":[{\"cell\":\"A1\",\"formula\":\"=\\\"a\\\"\"},{\"cell\":\"B2\",\"formula\":"
         "\"=A1*2\"}],\"success\":true}",
         "{\"error\":\"User rejected the formula insertion. Show them the formula in a code block "
         "so they can copy it manually, and ask if they would like a different formula.\"}"},
        {"text",
         {"x3", "transform_document_structure", transformArgs(transform)},
         "aichatapproval: {\"requestId\":\"a\",\"toolName\":\"transform_document_structure\","
         "\"transformJson\":\"{\\\"Transforms\\\":{\\\"ReplaceText\\\":{\\\"replace\\\":"
         "\\\"new\\\",\\\"search\\\":\\\"old\\\"}}}\"}",
         {transformCommand(
             "{\"Transforms\":{\"ReplaceText\":{\"replace\":\"new\",\"search\":\"old\"}}}")},
         "transformeddocumentstructure: {\"success\":true}",
         " {\"success\":true}",
         "{\"error\":\"User rejected the document modification. Explain what you wanted to do and "
         "ask if they would like a different approach.\"}"},
        {"presentation",
         {"x4", "propose_outline", "{\"outline\":" + ValidOutline + "}"},
         "aichatoutline: {\"requestId\":\"a\",\"slides\":[",
         {},
         "",
         "",
         "{\"error\":\"User rejected the proposed outline. Ask what they would like changed and "
         "propose a new outline.\"}"},
    };
    // CapitalApprove sends "Approve": the action is compared with its case, and anything but
    // "approve" counts as a decline. ForeignRequest approves under another request's id, which
    // must leave the pending approval as it was.
    enum class Decision
    {
        Approve,
        CapitalApprove,
        Decline,
        Cancel,
        TimeOut,
        ForeignRequest
    };
    for (const Tool& tool : tools)
        for (const Decision decision :
             {Decision::Approve, Decision::CapitalApprove, Decision::Decline, Decision::Cancel,
              Decision::TimeOut, Decision::ForeignRequest})
        {
            SCOPED_TRACE(tool.call.name);
            SCOPED_TRACE(static_cast<int>(decision));
            // A new capture for each pass, so that a warning logged in an earlier pass cannot
            // satisfy the checks of this one.
            Log::CaptureForTest capture(Log::Level::Warning);
            const std::size_t round = _transport.count();
            start("a", tool.docType, {tool.call});
            const std::vector<std::string> asked = pageGot();
            ASSERT_EQ(1u, asked.size());
            EXPECT_EQ(0u, asked[0].find(tool.approvalPrefix)) << asked[0];
            // Checked before any decision is made: while the question is open the kit must not
            // have received anything.
            EXPECT_TRUE(kitGot().empty());

            switch (decision)
            {
            case Decision::Approve:
                approve("{\"action\":\"approve\",\"requestId\":\"a\"}");
                break;
            case Decision::CapitalApprove:
                // The message has no requestId, and still reaches the pending approval. An id is
                // compared when it is given, as the foreign request below shows.
                approve("{\"action\":\"Approve\"}");
                break;
            case Decision::Decline:
                approve("{\"action\":\"decline\"}");
                break;
            case Decision::Cancel:
                onBroker([&] { chat().handleCancel("aichatcancel: {\"requestId\":\"a\"}"); });
                break;
            case Decision::TimeOut:
                // Pins the limit from both sides: one second before it the page hears nothing, and
                // on the exact second the failure arrives.
                advanceClock(AIApprovalTimeout - std::chrono::seconds(1));
                EXPECT_TRUE(pageGot().empty());
                advanceClock(std::chrono::seconds(1));
                EXPECT_EQ(
                    std::vector<std::string>{failure(
                        "approvalTimeout", "The proposed change was not approved in time", "a")},
                    pageGot());
                break;
            case Decision::ForeignRequest:
                approve("{\"action\":\"approve\",\"requestId\":\"earlier\"}");
                EXPECT_TRUE(capture.contains("AIChatApprove: no pending approval"));
                // The foreign approval was refused without using up the question, so the loop
                // still waits. The cancel that follows ends the round, as otherwise the next pass
                // would begin with an approval pending.
                onBroker([&] { EXPECT_TRUE(chat().toolLoop()->awaitingApproval); });
                onBroker([&] { chat().handleCancel("aichatcancel: {}"); });
                break;
            }

            if (decision != Decision::Approve)
            {
                // Nothing reaches the kit, neither now nor from a late approval.
                approve("{\"action\":\"approve\"}");
                EXPECT_TRUE(kitGot().empty());
                // Here the model is told of the refusal and the loop goes on, so the results
                // request has to be answered with finish().
                if (decision == Decision::CapitalApprove || decision == Decision::Decline)
                {
                    EXPECT_EQ(std::vector<std::string>{tool.call.id + '=' + tool.declined},
                              toolResults(round + 1));
                    finish(round + 1);
                }
                else
                {
                    EXPECT_TRUE(capture.contains("AIChatApprove: no pending approval"));
                    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
                    // Only the opening request was made: after a cancel or a time-out the model is
                    // not asked again, and there is nothing to finish.
                    EXPECT_EQ(round + 1, _transport.count());
                }
                // Discards what the page got for this decision, because the next pass expects
                // exactly one message after its start.
                pageGot();
                continue;
            }

            EXPECT_EQ(tool.applied, kitGot(tool.applied.size()));
            if (tool.call.name == "propose_outline")
            {
                // Every slide fails: the build ends as one that built none.
                EXPECT_EQ(std::vector<std::string>{noSlidesBuilt("a")}, answerDeckRounds());
                continue;
            }
            // The formula tool has no kit reply to wait for, and its result must arrive without
            // one.
            if (!tool.reply.empty())
            {
                EXPECT_TRUE(offer(tool.reply));
            }
            EXPECT_EQ(std::vector<std::string>{tool.call.id + '=' + tool.approvedResult},
                      toolResults(round + 1));
            // A second approval finds nothing pending.
            approve("{\"action\":\"approve\"}");
            EXPECT_TRUE(kitGot().empty());
            finish(round + 1);
            pageGot();
        }
}

// All inspections are calls of a single model turn. They are worked through in order, so a call is
// approved and answered by the kit before the next one asks.
TEST_F(AIChatToolsTest, InspectionCommandsAndSummariesFollowTheArguments)
{
    struct Case
    {
        std::string arguments;
        std::string command;
        std::string summary; ///< empty: no "summary" key
    };
    // A range given with the "slides" filter is left out of the command, and the summary appears
    // with the text filter alone. With both a range and a target, the command carries both, range
    // first, while the summary names the target, "Plan".
    const std::vector<Case> cases = {
        {"{}", "extractdocumentstructure url=interactive", ""},
        {"{\"filter\":\"slides\",\"range\":\"A1\"}",
         "extractdocumentstructure url=interactive filter=slides", ""},
        {"{\"filter\":\"text\"}", "extractdocumentstructure url=interactive filter=text",
         "Read the full text of your document to answer your request."},
        {"{\"filter\":\"text\",\"range\":\"Sheet_2!A1:D100\"}",
         "extractdocumentstructure url=interactive filter=text,range:Sheet_2!A1:D100",
         "Read the \\\"Sheet_2!A1:D100\\\" range of your document to answer your request."},
        {"{\"filter\":\"text\",\"range\":\"B2\",\"target\":\"Plan\"}",
         "extractdocumentstructure url=interactive filter=text,range:B2,target:Plan",
         "Read the \\\"Plan\\\" section of your document to answer your request."},
    };
    std::vector<Call> calls;
    for (std::size_t i = 0; i < cases.size(); ++i)
        calls.push_back(
            {"i" + std::to_string(i), "extract_document_structure", cases[i].arguments});
    start("s", "spreadsheet", calls);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        // After the first, the previous call's "Working..." comes first.
        const std::vector<std::string> got = pageGot();
        ASSERT_FALSE(got.empty());
        const std::vector<std::string> asked{got.back()};
        // With a summary the message must begin with this text. Without one the search string
        // holds an empty summary, which must not be found at all; the next check then makes sure
        // that the key itself is missing rather than empty.
        EXPECT_EQ(c.summary.empty() ? std::string::npos : 0u,
                  asked[0].find("aichatapproval: {\"requestId\":\"s\",\"summary\":\"" + c.summary +
                                "\","))
            << asked[0];
        EXPECT_EQ(c.summary.empty(), asked[0].find("\"summary\"") == std::string::npos);
        approve("{\"action\":\"approve\"}");
        EXPECT_EQ(std::vector<std::string>{c.command}, kitGot(1));
        // Finishes this call and so brings up the approval of the next one, which the following
        // pass reads from the page.
        EXPECT_TRUE(offer("extracteddocumentstructure: {}"));
    }
    // One request returns the results of the whole turn, and it is sent after the last call has
    // finished.
    EXPECT_EQ(cases.size(), toolResults(1).size());
}

// The calls come from the shared list and run in one turn. An error must not stop the turn: as
// many results as calls are expected, in the same order, each with its own id and with the
// expected words in its text.
TEST_F(AIChatToolsTest, HostileArgumentsAndTransformsBecomeToolErrorsAndReachNoKit)
{
    const std::vector<wsdtest::HostileCall> cases = wsdtest::hostileCalls();
    std::vector<Call> calls;
    for (const wsdtest::HostileCall& c : cases)
        calls.push_back(c.call);
    start("h", "text", calls);

    const std::vector<std::string> results = toolResults(1);
    ASSERT_EQ(cases.size(), results.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].call.arguments);
        const std::string prefix = cases[i].call.id + "={\"error\":\"";
        EXPECT_EQ(0u, results[i].find(prefix)) << results[i];
        EXPECT_NE(std::string::npos, results[i].find(cases[i].inError)) << results[i];
    }
    EXPECT_TRUE(kitGot().empty());
    // Only the thinking progress: nothing asked for approval.
    for (const std::string& message : pageGot())
        EXPECT_EQ(0u, message.find("aichatprogress:")) << message;
}

// Calls that fail before the kit or the user is involved. The exact wording matters because the
// model reads it to correct its next call.
TEST_F(AIChatToolsTest, ToolErrorsOfTheModelsOwnMaking)
{
    // Some rows differ from a valid call in one detail: e4 passes a single object where an array
    // is needed, and e5 names a cell without a formula. The name in e8 contains a quote, which
    // must come back escaped or the result would no longer be valid JSON.
    const std::vector<std::pair<Call, std::string>> cases = {
        {{"e1", "evaluate_formula", "{\"cell\":\"A1\"}"},
         "{\"error\":\"Missing cell or formula parameter\"}"},
        {{"e2", "transform_document_structure", "{\"summary\":\"x\"}"},
         "{\"error\":\"No transform parameter provided\"}"},
        {{"e3", "transform_document_structure", transformArgs("{\"Transforms\":")},
         "{\"error\":\"Invalid JSON in transform parameter. All slides must be in a single "
         "SlideCommands array within one Transforms object. Use InsertMasterSlide to add slides "
         "within the same array.\"}"},
        {{"e4", "set_cell_formula", "{\"formulas\":\"{\\\"cell\\\":\\\"A1\\\"}\"}"},
         "{\"error\":\"Invalid JSON in formulas parameter. Must be an array of {cell, formula} "
         "objects.\"}"},
        {{"e5", "set_cell_formula", "{\"cell\":\"A1\"}"},
         "{\"error\":\"No valid cell/formula pairs provided. Use 'cell'+'formula' for one cell or "
         "'formulas' array for batch.\"}"},
        {{"e6", "propose_outline", "{\"title\":\"x\"}"},
         "{\"error\":\"No outline parameter provided\"}"},
        {{"e7", "write_slide", "{}"}, "{\"error\":\"Unknown tool: write_slide\"}"},
        {{"e8", "x\"y", "{}"}, "{\"error\":\"Unknown tool: x\\\"y\"}"},
    };
    std::vector<Call> calls;
    std::vector<std::string> expected;
    for (const auto& [call, result] : cases)
    {
        calls.push_back(call);
        expected.push_back(call.id + '=' + result);
    }
    Log::CaptureForTest capture(Log::Level::Warning);
    start("m", "spreadsheet", calls);
    EXPECT_EQ(expected, toolResults(1));
    EXPECT_TRUE(capture.contains("AIToolLoop: model called unknown tool 'write_slide' [m]"));
    EXPECT_TRUE(kitGot().empty());
}

TEST_F(AIChatToolsTest, TransformsAreRepairedParsedAndSplicedBeforeTheirApproval)
{
    // The kit answers the design list, so the request runs with its design template.
    send(chatRequest("d", "\"docType\":\"presentation\",\"designTemplate\":\"Harbour Blue\","));
    const std::string design = ".kemo:GetDesignTemplateDesigns?name=Harbour%20Blue";
    EXPECT_EQ(std::vector<std::string>{"commandvalues command=" + design}, kitGot(1));
    // The chat request is held until this reply, so the first model request exists only after it.
    // An empty set of designs is enough to let it go on.
    EXPECT_TRUE(offer("commandvalues: {\"commandName\":\"" + design + "\",\"commandValues\":{}}"));

    // The entry the session itself puts at the head of the slide commands, with the design the
    // user chose for the request.
    const std::string apply = "{\"ApplyTemplate\":\"Harbour Blue\"}";
    // Pairs of what the model sends and what is proposed. The model's own ApplyTemplate keys are
    // removed, also with a suffix such as ".2". An entry left empty by that disappears, while one
    // with another key keeps it: {"ApplyTemplate":"x","SetNotes":"n"} becomes {"SetNotes":"n"}. An
    // empty list still gets the design entry.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[{\"SetText.0\":\"Hi\"}]", "[" + apply + ",{\"SetText.0\":\"Hi\"}]"},
        {"[{\"ApplyTemplate\":\"Mine\"},{\"JumpToSlide\":1}]",
         "[" + apply + ",{\"JumpToSlide\":1}]"},
        {"[{\"ApplyTemplate.2\":\"x\"}]", "[" + apply + "]"},
        {"[{\"ApplyTemplate\":\"x\",\"SetNotes\":\"n\"}]", "[" + apply + ",{\"SetNotes\":\"n\"}]"},
        {"[]", "[" + apply + "]"},
        // A raw line feed inside a string is repaired; one between members is white space.
        {"[{\"SetText.1\":\"a\nb\"},\n{\"SetNotes\":\"t\tx\"}]",
         "[" + apply + ",{\"SetText.1\":\"a\\nb\"},{\"SetNotes\":\"t\\tx\"}]"},
    };
    std::vector<Call> calls;
    for (std::size_t i = 0; i < cases.size(); ++i)
        calls.push_back(
            {"p" + std::to_string(i), "transform_document_structure",
             transformArgs("{\"Transforms\":{\"SlideCommands\":" + cases[i].first + "}}")});
    // This call has no "transform" argument and no slide commands. It comes last because it is the
    // one that gets approved, after the loop below has declined the others.
    calls.push_back({"k", "transform_document_structure",
                     "{\"Transforms\":{\"ReplaceText\":{\"search\":\"a\",\"replace\":\"b\"}},"
                     "\"KemoCommand\":{\"name\":\".kemo:Bold\"}}"});
    Log::CaptureForTest capture(Log::Level::Warning);
    _transport.complete(0, 200, callsReply(calls));
    for (const auto& [given, spliced] : cases)
    {
        SCOPED_TRACE(given);
        const std::vector<std::string> asked = pageGot();
        ASSERT_EQ(1u, asked.size());
        // Skips the 16 characters of "aichatapproval: ". The transformJson inside is a string that
        // itself holds JSON, so it is read through the parser here to compare it without a second
        // level of escapes.
        const Poco::JSON::Object::Ptr approval = JsonUtil::parseObject(asked[0].substr(16));
        ASSERT_TRUE(approval) << asked[0];
        EXPECT_EQ("{\"Transforms\":{\"SlideCommands\":" + spliced + "}}",
                  approval->getValue<std::string>("transformJson"));
        // A decline finishes the call without the kit and lets the next proposal through, so each
        // pass finds exactly one message.
        approve("{\"action\":\"decline\"}");
    }
    EXPECT_TRUE(capture.contains(
        "AIToolLoop: dropping model-emitted server-only command 'ApplyTemplate' [d]"));
    EXPECT_TRUE(capture.contains(
        "AIToolLoop: dropping model-emitted server-only command 'ApplyTemplate.2' [d]"));

    // The arguments themselves are the payload, and a payload without slide commands stays.
    const std::vector<std::string> asked = pageGot();
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::string::npos,
              asked[0].find("\"transformJson\":\"{\\\"KemoCommand\\\":{\\\"name\\\":\\\".kemo:"
                            "Bold\\\"},\\\"Transforms\\\":{\\\"ReplaceText\\\":{\\\"replace\\\":"
                            "\\\"b\\\",\\\"search\\\":\\\"a\\\"}}}\""))
        << asked[0];
    approve("{\"action\":\"approve\"}");
    // What reaches the kit is the same text the user approved, with KemoCommand before Transforms
    // although the model sent them the other way round.
    EXPECT_EQ(std::vector<std::string>{transformCommand(
                  "{\"KemoCommand\":{\"name\":\".kemo:Bold\"},\"Transforms\":{\"ReplaceText\":"
                  "{\"replace\":\"b\",\"search\":\"a\"}}}")},
              kitGot(1));
}

// A structurally invalid transform is returned to the model as an error three times, and the
// fourth is shown to the user all the same. An invalid outline gets an error the fourth time too,
// since a deck cannot be built from it.
TEST_F(AIChatToolsTest, ThreeRetriesThenAnInvalidTransformIsProposedButAnOutlineNever)
{
    const std::string empty = transformArgs("{\"Transforms\":{\"SlideCommands\":[{}]}}");
    const std::string message =
        "{\"error\":\"SlideCommands[0] is empty; each entry needs exactly one command.\"}";
    Log::CaptureForTest capture(Log::Level::Warning);
    // Four identical calls in one turn use up the retries without further model requests: a, b and
    // c are answered with the error, and d becomes the single approval seen on the page.
    start("v", "presentation",
          {{"a", "transform_document_structure", empty},
           {"b", "transform_document_structure", empty},
           {"c", "transform_document_structure", empty},
           {"d", "transform_document_structure", empty}});
    const std::vector<std::string> asked = pageGot();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(0u, asked[0].find("aichatapproval: {\"requestId\":\"v\",\"toolName\":"
                                "\"transform_document_structure\",\"transformJson\":\"{"))
        << asked[0];
    EXPECT_TRUE(capture.contains("AIToolLoop: transform still structurally invalid after retries "
                                 "[v]: SlideCommands[0] is empty"));
    approve("{\"action\":\"decline\"}");
    const std::vector<std::string> results = toolResults(1);
    ASSERT_EQ(4u, results.size());
    EXPECT_EQ("a=" + message, results[0]);
    EXPECT_EQ("c=" + message, results[2]);
    // The last call ends with the user's refusal and not with the structural error, which shows
    // that it really was proposed.
    EXPECT_EQ(0u, results[3].find("d={\"error\":\"User rejected the document modification."));
    finish(1);

    const std::string outline = "{\"outline\":{\"title\":\"x\",\"slides\":[]}}";
    start("o", "presentation",
          {{"a", "propose_outline", outline},
           {"b", "propose_outline", outline},
           {"c", "propose_outline", outline},
           {"d", "propose_outline", outline}});
    // Requests 0 and 1 belonged to the transforms and request 2 opened this conversation, so its
    // results are in request 3. They arrive without any approval being given.
    const std::vector<std::string> outlineResults = toolResults(3);
    ASSERT_EQ(4u, outlineResults.size());
    // The ids are one letter long, so the error text starts at position 1.
    for (const std::string& result : outlineResults)
        EXPECT_EQ(1u, result.find("={\"error\":\"An outline needs at least one slide.\"}"))
            << result;
    EXPECT_TRUE(
        capture.contains("AIToolLoop: outline still invalid after retries [o]: An outline needs"));
}

TEST_F(AIChatToolsTest, ApprovedOutlinesAreValidatedAgainAndFetchTheirDesigns)
{
    const Call call{"o", "propose_outline", "{\"outline\":" + ValidOutline + "}"};
    start("e", "presentation", {call});
    pageGot();
    // The approval may carry an outline edited by the user, which replaces the proposed one. This
    // one has lost its slides, so it must be refused although the model's own outline was valid.
    approve("{\"action\":\"approve\",\"outline\":{\"title\":\"x\"}}");
    EXPECT_EQ(std::vector<std::string>{failure(
                  "outlineInvalid",
                  "The edited outline is not valid: Outline must have a \\\"slides\\\" array.", "e",
                  "Outline must have a \\\"slides\\\" array.")},
              untilResult());
    // The conversation ends with the failure shown to the user. The model is not asked to repair
    // an outline it did not write.
    EXPECT_EQ(1u, _transport.count());

    // A design named with the approval is fetched first; the deadline goes on without it.
    start("g", "presentation", {call});
    pageGot();
    approve("{\"action\":\"approve\",\"designTemplate\":\"Ocean Bold\"}");
    EXPECT_EQ(
        std::vector<std::string>{
            "commandvalues command=.kemo:GetDesignTemplateDesigns?name=Ocean%20Bold"},
        kitGot(1));
    // Nothing is shown and no slide is built while the design fetch is open. The kit stays silent
    // here, so it is the deadline that starts the build.
    EXPECT_TRUE(pageGot().empty());
    advanceClock(DesignFetchTimeout);
    EXPECT_EQ(std::vector<std::string>{noSlidesBuilt("g")}, answerDeckRounds());

    // A name with a slash fetches nothing.
    start("h", "presentation", {call});
    pageGot();
    approve("{\"action\":\"approve\",\"designTemplate\":\"../x\"}");
    // No command is sent, and the build starts without the clock being moved: there is no fetch to
    // wait for.
    EXPECT_TRUE(kitGot().empty());
    EXPECT_EQ(std::vector<std::string>{noSlidesBuilt("h")}, answerDeckRounds());
}

// Follows a read that the kit marks as truncated. A text document with usable sections offers them
// as choices, a spreadsheet asks for a narrower range, and both end the conversation so that the
// user can answer. In the remaining cases the model gets the shortened content as an ordinary tool
// result.
TEST_F(AIChatToolsTest, TruncatedDocumentsOfferSectionsOrARangeOrGoToTheModel)
{
    // Of these targets Alpha, Zeta and the nested Beta become choices. Table1 is a table and
    // Gamma's value has no bar, so both are left out. The targets arrive with Zeta first, and the
    // choices come out as Alpha, Beta, Zeta.
    const std::string truncatedText =
        "extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{\"truncated\":true,"
        "\"link_targets\":{\"Zeta\":\"Zeta|outline\",\"Alpha\":\"Alpha|outline\",\"Table1\":"
        "\"Table1|table\",\"Nested\":{\"Beta\":\"|region\",\"Gamma\":\"region\"}}}}}";
    const Call read{"r", "extract_document_structure", "{\"filter\":\"text\"}"};

    start("t", "text", {read});
    pageGot();
    approve("{\"action\":\"approve\"}");
    kitGot(1);
    EXPECT_TRUE(offer(truncatedText));
    // The page messages are compared as raw JSON, so the line breaks are written as a backslash
    // and an n. The same list appears in displayArgs and in displayContent.
    const std::string list = "- Alpha\\n- Beta\\n- Zeta\\n";
    // The order matters: the choices come before the result that ends the request. The content
    // tells the model which target strings to use when the user's pick arrives, while
    // displayContent is the text for the user.
    EXPECT_EQ(
        (std::vector<std::string>{
            "aichatprogress: {\"requestId\":\"t\",\"status\":\"Working...\",\"statusKey\":"
            "\"working\",\"toolName\":\"extract_document_structure\"}",
            "aichatchoices: {\"choices\":[{\"label\":\"Alpha\",\"value\":\"Alpha|outline\"},"
            "{\"label\":\"Beta\",\"value\":\"|region\"},{\"label\":\"Zeta\",\"value\":"
            "\"Zeta|outline\"}],\"context\":\"writer-section\",\"requestId\":\"t\"}",
            "aichatresult: {\"content\":\"The document is too large to read in full. The user is "
            "picking which section to scope the read by. Available section target strings: "
            "Alpha|outline, |region, Zeta|outline. When the user picks one, call "
            "extract_document_structure with that exact target string as the target argument. "
            "Then answer the user's earlier request using only the content of the chosen "
            "section.\",\"displayArgs\":[\"" +
                list +
                "\"],\"displayCode\":\"pickSection\",\"displayContent\":\"This document is too "
                "large to read in full. Pick a section to focus on:\\n\\n" +
                list + "\",\"requestId\":\"t\",\"success\":true}"}),
        untilResult());
    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
    // The truncated text is not sent to the model: the opening request remains the only one.
    EXPECT_EQ(1u, _transport.count());

    start("s", "spreadsheet", {read});
    pageGot();
    approve("{\"action\":\"approve\"}");
    EXPECT_TRUE(offer("extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{"
                      "\"truncated\":true}}}"));
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    // Skips the 14 characters of "aichatresult: ".
    const Poco::JSON::Object::Ptr narrow = JsonUtil::parseObject(got.back().substr(14));
    ASSERT_TRUE(narrow);
    EXPECT_EQ("narrowSheet", narrow->getValue<std::string>("displayCode"));
    EXPECT_FALSE(narrow->has("displayArgs"));
    const std::string content = narrow->getValue<std::string>("content");
    // The next check covers only the opening words. The length guards the rest of the text against
    // an unnoticed change without repeating it here; a deliberate rewording has to update this
    // number.
    EXPECT_EQ(509u, content.size());
    EXPECT_EQ(0u, content.find("The sheet is too large to read in full. The user is choosing how "
                               "to narrow the read."));
    EXPECT_EQ(0u, narrow->getValue<std::string>("displayContent")
                      .find("This sheet is too large to read in full. To narrow it down, you "
                            "can:\n\n- Select a range of cells"));

    // A presentation, and a text without headings, give the model what was read.
    const std::vector<std::pair<std::string, std::string>> plain = {
        {"presentation", "extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{"
                         "\"truncated\":true,\"link_targets\":{\"A\":\"A|outline\"}}}}"},
        {"text", "extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{\"truncated\":"
                 "true,\"link_targets\":{\"T\":\"T|table\"}}}}"},
        {"text", "extracteddocumentstructure: {\"DocStructure\":{\"BodyText\":{\"truncated\":"
                 "false,\"link_targets\":{\"A\":\"A|outline\"}}}}"},
    };
    // Here the loop goes on: the kit's payload reaches the model unchanged, truncated or not, and
    // the conversation ends in the usual way through finish().
    for (const auto& [docType, reply] : plain)
    {
        SCOPED_TRACE(reply);
        const std::size_t round = _transport.count();
        start("p", docType, {read});
        approve("{\"action\":\"approve\"}");
        EXPECT_TRUE(offer(reply));
        EXPECT_EQ(std::vector<std::string>{"r=" + reply.substr(reply.find(' '))},
                  toolResults(round + 1));
        finish(round + 1);
        pageGot();
    }
}

TEST_F(AIChatToolsTest, RepliesOwedToEndedConversationsAreDropped)
{
    // A cancelled call's reply is dropped, even after a new call of the same command.
    const Call values{"v", "evaluate_formula", "{\"cell\":\"A1\",\"formula\":\"=1+1\"}"};
    // The name must match the command as it was sent, where the plus sign is escaped: "=1+1" gives
    // "formula==1%2B1".
    const std::string reply =
        "commandvalues: {\"commandName\":\".kemo:EvaluateFormula?cell=A1&formula==1%2B1\","
        "\"value\":\"2\"}";
    start("c1", "spreadsheet", {values});
    onBroker([&] { chat().handleCancel("aichatcancel: {}"); });
    start("c2", "spreadsheet", {values});
    EXPECT_EQ(2u, kitGot(2).size());
    Log::CaptureForTest capture(Log::Level::Debug);
    // Both conversations sent the same command, so the text cannot tell their replies apart; the
    // order does. The first reply is owed to the cancelled c1. It is claimed, so it does not reach
    // the page, but it starts no model request: the count stays at two, one for each conversation.
    EXPECT_TRUE(offer(reply));
    EXPECT_TRUE(capture.contains("AIToolLoop: dropping a stale commandvalues: reply"));
    EXPECT_EQ(2u, _transport.count());
    // The second reply, with the same text, is the one c2 waits for. Cutting at 14 drops
    // "commandvalues:" and keeps the blank after it.
    EXPECT_TRUE(offer(reply));
    EXPECT_EQ(std::vector<std::string>{"v=" + reply.substr(14)}, toolResults(2));
    finish(2);

    // A kit error answers only the call of its own command; a late one after a time-out is
    // dropped, and so is its reply.
    const Call links{"l", "extract_link_targets", "{}"};
    start("e", "text", {links});
    // An error for another command is refused even while a call is waiting, so that whoever sent
    // that command still gets it.
    EXPECT_FALSE(kitError("extractdocumentstructure", "syntax"));
    EXPECT_FALSE(kitError("saveas", "syntax"));
    EXPECT_TRUE(kitError("extractlinktargets", "syntax"));
    EXPECT_EQ(std::vector<std::string>{"l={\"error\":\"extractlinktargets failed: syntax\"}"},
              toolResults(4));
    finish(4);

    // Two calls in one turn, of which the first runs into the deadline. The time-out ends the
    // whole conversation, so the second one is not sent and the kit owes a single reply.
    start("w", "text", {links, links});
    pageGot();
    advanceClock(AIKitReplyTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(pageGot().empty());
    advanceClock(std::chrono::seconds(1));
    EXPECT_EQ(std::vector<std::string>{failure("documentTimeout",
                                               "The document did not answer in time", "w")},
              pageGot());
    // The late reply is still claimed, which settles the debt. The same word a second time belongs
    // to someone else and is refused.
    EXPECT_TRUE(offer("extractedlinktargets: {}"));
    EXPECT_FALSE(offer("extractedlinktargets: {}"));
    // Requests 0 to 4 came from the earlier conversations and number 5 opened this one. The late
    // reply has not added a seventh.
    EXPECT_EQ(6u, _transport.count());
    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });

    // Long overdue, an ended call's reply is no longer expected: the same word is someone
    // else's.
    start("x", "text", {links});
    onBroker([&] { chat().handleCancel("aichatcancel: {}"); });
    // One second past the lifetime the debt is forgotten. If it were kept, a reply that never came
    // would later swallow another caller's message.
    advanceClock(AIStaleReplyLifetime + std::chrono::seconds(1));
    EXPECT_FALSE(offer("extractedlinktargets: {}"));
}

/// The assistant of a view on a real broker: the broker's own passes and the view's handling of
/// the kit's messages.
using AIChatToolsServerTest = wsdtest::AIChatServerFixture;

// The tool call's deadline must fall even when the broker is busy with a save. The save begins one
// second before the deadline and is still running when the failure reaches the page.
TEST_F(AIChatToolsServerTest, DeadlinesFallAlsoWhileTheDocumentSaves)
{
    using Activity = DocumentBroker::DocumentState::Activity;
    // Puts the document and the view into the loaded and live states first, then requests the
    // save. The check on manualSave makes sure that a save was really started.
    const auto saveNow = [&]
    {
        // The kit never answers the save: the document stays in its save activity.
        onBroker(
            [&]
            {
                _run.broker->setLoaded();
                _view.session->setState(ClientSession::SessionState::LIVE);
                EXPECT_TRUE(
                    _run.broker->getSaveUpload().manualSave(_view.session, false, false, ""));
            });
    };
    // Reads the state on the broker's side. The local is captured by reference, so onBroker has to
    // finish the lambda before it returns.
    const auto activity = [&]
    {
        Activity now = Activity::None;
        onBroker([&] { now = _run.broker->getDocState().activity(); });
        return now;
    };

    start("w", "text", {{"l", "extract_link_targets", "{}"}});
    pageGot();
    advanceClock(AIKitReplyTimeout - std::chrono::seconds(1));
    saveNow();
    ASSERT_EQ(Activity::Save, activity());
    advanceClock(std::chrono::seconds(1));
    // Still saving after the clock has moved, so the failure below came during the save and not
    // after it.
    EXPECT_EQ(Activity::Save, activity());
    EXPECT_EQ(std::vector<std::string>{failure("documentTimeout",
                                               "The document did not answer in time", "w")},
              pageGot());
}

// Here the messages take the whole way from the kit through the view to the tool loop, instead of
// being offered to the chat directly. One conversation covers a reply, a kit error and a reply
// that comes after a cancel.
TEST_F(AIChatToolsServerTest, TheViewHandsTheKitsRepliesToTheToolLoop)
{
    start("k", "text", {{"l", "extract_link_targets", "{}"}});
    EXPECT_EQ(std::vector<std::string>{"extractlinktargets url=interactive"}, kitGot(1));
    // The "client-9 " in front addresses the view and is not part of the tool result.
    _run.kit->send("client-9 extractedlinktargets: {\"Headings\":{}}");
    EXPECT_EQ(std::vector<std::string>{"l= {\"Headings\":{}}"}, toolResults(1));

    // The same command's error comes as "error:"; after a cancel, its reply reaches no page.
    _transport.complete(1, 200, callsReply({{"m", "extract_link_targets", "{}"}}));
    EXPECT_EQ(1u, kitGot(1).size());
    // The view takes the command and the kind out of the error line. They become the text
    // "extractlinktargets failed: failure", in the same form as an error given to the chat
    // directly.
    _run.kit->send("client-9 error: cmd=extractlinktargets kind=failure");
    // The results of a conversation add up: this request repeats the first call's result before
    // the second one's.
    EXPECT_EQ((std::vector<std::string>{"l= {\"Headings\":{}}",
                                        "m={\"error\":\"extractlinktargets failed: failure\"}"}),
              toolResults(2));
    _transport.complete(2, 200, callsReply({{"n", "extract_link_targets", "{}"}}));
    EXPECT_EQ(1u, kitGot(1).size());
    onBroker([&] { chat().handleCancel("aichatcancel: {}"); });
    // Clears what the page received up to the cancel.
    pageGot();
    _run.kit->send("client-9 extractedlinktargets: {\"late\":1}");
    // A marker sent after the late reply. Once it shows up at the view, the reply before it has
    // been handled too, so its absence below is proven without waiting for a fixed time.
    _run.kit->send("client-9 hello: marker");
    ASSERT_TRUE(testsupport::waitFor([&] { return _view.hasSent("hello: marker"); }));
    for (const std::string& message : _view.sent())
        EXPECT_EQ(std::string::npos, message.find("late")) << message;
}

} // namespace
