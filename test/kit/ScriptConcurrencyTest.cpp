// Scripts through a kit session: "executescript" runs a script in the stand-in engine, whose
// console output and proxied calls come back from the engine's worker thread as "consolemsg "
// and "proxycall: " messages; "proxyreturn" hands an answer back once. Run under TSan: the
// callbacks cross from the worker to the kit thread, also after their session is gone.

#include "KitSessionTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

class ScriptConcurrencyTest : public KitSessionFixture
{
protected:
    /// Runs `message` in session `id` as the dispatcher would: its result and what was sent.
    bool run(const std::string& id, const std::string& message)
    {
        kit().takeFrames();
        return session(id)->handleCommand(message.data(), static_cast<int>(message.size()));
    }

    /// What the session sent once the engine's worker made its callbacks and the kit thread
    /// delivered them.
    std::vector<std::string> settled(const std::string& id = "1")
    {
        EXPECT_TRUE(engine().waitForWorker(_kit.get()));
        kit().pump();
        return kit().framesStartingWith("client-" + id + ' ');
    }

    /// The engine calls that release owners and cancel calls, in order.
    std::vector<std::string> scriptCalls()
    {
        std::vector<std::string> found;
        for (const std::string& call : engine().callLog(_kit.get()))
            if (call.rfind("kit.releaseScriptCallOwner(", 0) == 0 ||
                call.rfind("kit.cancelScriptCall(", 0) == 0)
                found.push_back(call);
        return found;
    }

    /// The engine calls whose entry begins with `prefix`.
    std::vector<std::string> calls(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& call : engine().callLog(_kit.get()))
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
};

struct ResultRow
{
    const char* name;
    std::string message;
    /// The one frame sent.
    std::string reply;
    /// The engine's call, or empty for none.
    std::string call;
};

class ScriptResultTest : public ScriptConcurrencyTest,
                         public ::testing::WithParamInterface<ResultRow>
{
};

} // namespace

TEST_P(ScriptResultTest, RepliesWithTheScriptsResult)
{
    const ResultRow& row = GetParam();
    kit().loadSession("1", _file.url());
    engine().clearCallLog(_kit.get());

    EXPECT_EQ(!row.call.empty(), run("1", row.message));
    EXPECT_EQ(std::vector<std::string>{"client-1 " + row.reply}, settled());
    const std::vector<std::string> made = calls("kit.executeScript(");
    if (row.call.empty())
        EXPECT_TRUE(made.empty());
    else
        EXPECT_EQ(
            std::vector<std::string>{"kit.executeScript(" + row.call + ", fn, data, fn, data)"},
            made);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptResultTest,
    ::testing::Values(
        ResultRow{"Ok", "executescript 7 3 arg\nreturn {\"v\":[1,2]}",
                  R"(executescriptresult: {"id":"7","ok":{"v":[1,2]}})",
                  R"("return {"v":[1,2]}", "arg", 3)"},
        ResultRow{"ErrAsAnObject", "executescript 7 3 arg\nerror {\"code\":3}",
                  R"(executescriptresult: {"id":"7","err":{"code":3}})",
                  R"("error {"code":3}", "arg", 3)"},
        ResultRow{"ErrAsText", "executescript 7 3 arg\nerror a \"b\" \\ c",
                  R"(executescriptresult: {"id":"7","err":"a \"b\" \\ c"})",
                  R"("error a "b" \ c", "arg", 3)"},
        ResultRow{"EmptyErr", "executescript 7 3 arg\nerror",
                  R"(executescriptresult: {"id":"7","err":""})", R"("error", "arg", 3)"},
        ResultRow{"Neither", "executescript 7 3 arg\n", R"(executescriptresult: {"id":"7"})",
                  R"("", "arg", 3)"},
        // The whole script, line feeds and all, and the rest of the first line as the argument.
        ResultRow{"LegacyOverLines", "executescript a\"b -4x an argument\nlegacy\n\nreturn 5",
                  R"(executescriptresult: {"id":"a\"b","ok":5,"legacyKemoApi":true})",
                  R"("legacy\n\nreturn 5", "an argument", -4)"},
        ResultRow{"NotANumberIsOne", "executescript 7 many arg\nreturn 1",
                  R"(executescriptresult: {"id":"7","ok":1})", R"("return 1", "arg", 1)"},
        ResultRow{"OutOfRangeIsOne", "executescript 7 99999999999 arg\nreturn 1",
                  R"(executescriptresult: {"id":"7","ok":1})", R"("return 1", "arg", 1)"},
        ResultRow{"UnknownStatement", "executescript 7 1 arg\nfly away",
                  R"(executescriptresult: {"id":"7","err":"Unknown statement on line 1: fly"})",
                  R"("fly away", "arg", 1)"},
        ResultRow{"ThreeTokens", "executescript 7 3\nreturn 1",
                  "error: cmd=executescript kind=syntax", ""},
        ResultRow{"NoLineFeed", "executescript 7 3 arg", "error: cmd=executescript kind=syntax",
                  ""}),
    testsupport::ByName());

TEST_F(ScriptConcurrencyTest, ConsoleAndProxyMessagesArriveInOrderAndAnAnswerReachesTheEngineOnce)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    ASSERT_TRUE(run("1", "executescript 1 0 x\nconsole hello\nproxy fetch a b\nconsole bye\n"
                         "return true"));
    EXPECT_EQ((std::vector<std::string>{
                  R"(client-1 executescriptresult: {"id":"1","ok":true})",
                  "client-1 consolemsg log\nhello",
                  R"(client-1 proxycall: {"callId":1,"name":"fetch","arguments":"a b"})",
                  "client-1 consolemsg log\nbye"}),
              settled());
    EXPECT_EQ(std::set<std::string>{"1"}, session("1")->scripts().getPendingProxyCallIdsForTest());

    // Only the session that made the call answers it, once.
    engine().clearCallLog(_kit.get());
    Log::CaptureForTest log(Log::Level::Warning);
    EXPECT_TRUE(run("2", "proxyreturn 1 {\"r\":2}"));
    EXPECT_TRUE(run("1", "proxyreturn 1 {\"r\":2}\nand more"));
    EXPECT_TRUE(run("1", "proxyreturn 1 again"));
    EXPECT_TRUE(run("1", "proxyreturn 99 "));
    EXPECT_EQ(std::vector<std::string>{"kit.returnProxyCall(\"1\", \"{\"r\":2}\\nand more\")"},
              calls("kit.returnProxyCall("));
    EXPECT_EQ(std::vector<std::string>{"client-1 consolemsg log\nreturned 1 {\"r\":2}\nand more"},
              settled());
    EXPECT_TRUE(settled("2").empty());
    EXPECT_EQ(1u, log.count("ToMaster-2: Ignoring proxyreturn for call [1] not pending"));
    EXPECT_EQ(1u, log.count("ToMaster-1: Ignoring proxyreturn for call [1] not pending"));
    EXPECT_EQ(1u, log.count("ToMaster-1: Ignoring proxyreturn for call [99] not pending"));

    EXPECT_FALSE(run("1", "proxyreturn 5"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=proxyreturn kind=syntax"}, settled());
}

TEST_F(ScriptConcurrencyTest, AProxyCallWithoutAnIdIsForwardedButCannotBeAnswered)
{
    kit().loadSession("1", _file.url());
    ASSERT_TRUE(run("1", "executescript 1 0 x\nreturn 0"));
    settled();

    kit().takeFrames();
    ASSERT_EQ(1, engine().fireScriptCallback(_kit.get(), TVKIT_TEST_ON_WORKER, true,
                                             R"({"name":"beep"})"));
    ASSERT_EQ(1, engine().fireScriptCallback(_kit.get(), TVKIT_TEST_ON_WORKER, true, "not json"));
    EXPECT_EQ((std::vector<std::string>{R"(client-1 proxycall: {"name":"beep"})",
                                        "client-1 proxycall: not json"}),
              settled());
    EXPECT_TRUE(session("1")->scripts().getPendingProxyCallIdsForTest().empty());
}

TEST_F(ScriptConcurrencyTest, AReadOnlyViewRunsNoScript)
{
    kit().loadSession("1", _file.url(), "readonly=1");
    engine().clearCallLog(_kit.get());
    EXPECT_FALSE(run("1", "executescript 1 0 x\nreturn 0"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=executescript kind=notallowed"},
              settled());
    EXPECT_TRUE(calls("kit.executeScript(").empty());
}

TEST_F(ScriptConcurrencyTest, ASessionThatEndsCancelsItsCallsAndLateCallbacksFindNothing)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    ASSERT_TRUE(run("1", "executescript 1 0 x\nproxy one\nproxy two\nreturn 0"));
    settled();
    ASSERT_EQ((std::set<std::string>{"1", "2"}),
              session("1")->scripts().getPendingProxyCallIdsForTest());

    engine().clearCallLog(_kit.get());
    kit().send("child-1 disconnect");
    ASSERT_TRUE(kit().waitForFrame("client-1 disconnected:"));
    ASSERT_TRUE(waitFor([&] { return !session("1"); }));
    // Once as the session is removed, and again (nothing left to cancel) as it goes.
    EXPECT_EQ((std::vector<std::string>{
                  "kit.releaseScriptCallOwner(owner)", "kit.cancelScriptCall(\"1\")",
                  "kit.cancelScriptCall(\"2\")", "kit.releaseScriptCallOwner(owner)"}),
              scriptCalls())
        << "in this order";

    // The engine was already calling back: from its worker and on the kit thread.
    kit().takeFrames();
    Log::CaptureForTest log(Log::Level::Warning);
    ASSERT_EQ(1,
              engine().fireScriptCallback(_kit.get(), TVKIT_TEST_ON_WORKER, false, "log", "late"));
    ASSERT_EQ(
        1, engine().fireScriptCallback(_kit.get(), TVKIT_TEST_ON_WORKER, true, R"({"callId":1})"));
    ASSERT_EQ(1,
              engine().fireScriptCallback(_kit.get(), TVKIT_TEST_ON_CALLER, false, "log", "later"));
    EXPECT_TRUE(settled().empty());
    EXPECT_EQ(3u, log.count("for a session that is gone; dropped"));

    // The other session runs its own scripts as before.
    ASSERT_TRUE(run("2", "executescript 2 0 x\nconsole still here\nreturn 0"));
    EXPECT_EQ((std::vector<std::string>{R"(client-2 executescriptresult: {"id":"2","ok":0})",
                                        "client-2 consolemsg log\nstill here"}),
              settled("2"));
}
