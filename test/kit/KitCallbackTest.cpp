// The engine's callbacks in the kit document: how each entry point routes them, how callbacks
// from the engine's own threads are queued, elided, drained and turned into frames, the
// document-password exchange during a load, the memory trims and the canonical view ids.
// Through the emulated sockets against a fake server peer, on the stand-in engine.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/Delta.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

// ---------------------------------------------------------------------------------------------
// An engine kit that asks for a document password while it loads, as an engine does: the
// request comes as a nested global callback on the loading thread, and the answer must arrive
// (setDocumentPassword) before the load returns. Everything else goes to a stand-in kit.

struct PasswordKit : TVKit
{
    std::shared_ptr<TVKit> inner;
    // Null until registerCallback runs. documentLoad calls it without a check, so a callback has
    // to be registered before the first load.
    TVKitCallback callback = nullptr;
    void* callbackData = nullptr;
    // The request that every round of documentLoad sends. Set it to the "to modify" type to make
    // the load ask for that password instead.
    int requestType = TVKIT_CALLBACK_DOCUMENT_PASSWORD;
    std::string password; ///< The right one.
    // With 2, a load answered first with "wrong" and then with no password fails after the second
    // round. A right answer ends the rounds early.
    int asks = 2;         ///< Requests per load before a wrong password fails it.
    // One entry per setDocumentPassword call, in call order. A null password is kept as nullopt,
    // so "no password" stays distinct from an empty one. Loads append and never clear it, so a
    // test that wants only later answers clears it itself.
    std::vector<std::optional<std::string>> given;
    // Set when a load runs out of rounds and cleared when the next load starts. While it is set,
    // getError reports the password failure.
    bool failed = false;
};

// The downcast holds only for a kit created as a PasswordKit, so the table below must not be given
// to another kind of kit.
PasswordKit* passwordKitOf(TVKit* kit)
{
    return static_cast<PasswordKit*>(kit);
}
TVKit* innerOf(TVKit* kit)
{
    return passwordKitOf(kit)->inner.get();
}

const TVKitClass& passwordKitClass()
{
    // Built once on first use and kept until the program ends, so the pClass pointers to it stay
    // valid. The entries capture nothing and find their state through the kit argument, so several
    // password kits can share the table.
    static const TVKitClass table = []
    {
        // The braces make every entry that is not assigned below null instead of indeterminate. A
        // function newly needed through this kit has to be added here.
        TVKitClass t{};
        t.destroy = [](TVKit* kit) { delete passwordKitOf(kit); };
        t.getError = [](TVKit* kit) -> char*
        {
            if (passwordKitOf(kit)->failed)
                return strdup("Wrong or missing password");
            return innerOf(kit)->pClass->getError(innerOf(kit));
        };
        t.documentLoad = [](TVKit* kit, const char* url, const char* options) -> TVKitDocument*
        {
            PasswordKit* self = passwordKitOf(kit);
            self->failed = false;
            bool opened = false;
            for (int i = 0; i < self->asks && !opened; ++i)
            {
                // A synchronous call: the document has to call setDocumentPassword before it
                // returns, because the next line reads the answer at once.
                self->callback(self->requestType, url, self->callbackData);
                // An answer of nullopt is unequal to any string, so a missing password cannot
                // match, even if the expected one were empty.
                opened = !self->given.empty() && self->given.back() == self->password;
            }
            if (!opened)
            {
                self->failed = true;
                return nullptr;
            }
            return innerOf(kit)->pClass->documentLoad(innerOf(kit), url, options);
        };
        t.registerCallback = [](TVKit* kit, TVKitCallback callback, void* data)
        {
            passwordKitOf(kit)->callback = callback;
            passwordKitOf(kit)->callbackData = data;
            innerOf(kit)->pClass->registerCallback(innerOf(kit), callback, data);
        };
        t.setOptionalFeatures = [](TVKit* kit, std::uint64_t features)
        { innerOf(kit)->pClass->setOptionalFeatures(innerOf(kit), features); };
        // Only records the answer. Whether it is right is decided by the loop in documentLoad, so
        // calls made outside a load are recorded too.
        t.setDocumentPassword = [](TVKit* kit, const char* /*url*/, const char* password)
        {
            passwordKitOf(kit)->given.push_back(password ? std::optional<std::string>(password)
                                                         : std::nullopt);
        };
        t.setOption = [](TVKit* kit, const char* option, const char* value)
        { innerOf(kit)->pClass->setOption(innerOf(kit), option, value); };
        t.trimMemory = [](TVKit* kit, int target)
        { innerOf(kit)->pClass->trimMemory(innerOf(kit), target); };
        t.hasLegacyScriptUse = [](TVKit* kit)
        { return innerOf(kit)->pClass->hasLegacyScriptUse(innerOf(kit)); };
        t.releaseScriptCallOwner = [](TVKit* kit, const void* owner)
        { innerOf(kit)->pClass->releaseScriptCallOwner(innerOf(kit), owner); };
        t.cancelScriptCall = [](TVKit* kit, const char* id)
        { innerOf(kit)->pClass->cancelScriptCall(innerOf(kit), id); };
        return t;
    }();
    return table;
}

/// A password-asking kit over a new stand-in kit; `raw` receives the object for inspection.
std::shared_ptr<TVKit> makePasswordKit(PasswordKit*& raw)
{
    // Ownership passes to the returned pointer. `raw` only observes, so it may be used only while
    // the returned pointer or a copy of it, such as the harness's, is alive.
    auto* kit = new PasswordKit();
    // Calls on the kit go through this table, so it is set before the object is handed on.
    kit->pClass = &passwordKitClass();
    kit->inner = engine().makeKit();
    raw = kit;
    return ovkit::wrapKit(kit);
}

class KitCallbackTest : public KitSessionFixture
{
protected:
    // Session "1" gets view 0 and session "2" view 1, so a callback for view 1 shows up in a
    // "client-2" frame. The frames of the two loads are discarded, which lets the tests compare
    // the complete list that follows.
    void loadTwoSessions()
    {
        kit().loadSession("1", _file.url());
        kit().loadSession("2", _file.url());
        kit().takeFrames();
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The global and view callbacks

TEST_F(KitCallbackTest, CallbacksFromTheEngineThreadAreQueuedElidedAndDrainedIntoFrames)
{
    loadTwoSessions();

    // From the engine's worker thread: handed to the kit thread, queued, the older state of
    // the same key dropped, then delivered to every view.
    ASSERT_EQ(1, engine().fireCallback(_kit.get(), TVKIT_TEST_ON_WORKER, KIT_CALLBACK_STATE_CHANGED,
                                       ".kemo:Bold=true"));
    ASSERT_EQ(1, engine().fireCallback(_kit.get(), TVKIT_TEST_ON_WORKER, KIT_CALLBACK_STATE_CHANGED,
                                       ".kemo:Bold=false"));
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_WORKER,
                                           KIT_CALLBACK_TEXT_SELECTION, "only view 1"));
    // Once the worker has run its callbacks, all three are on their way to the kit thread, and the
    // frames then depend only on pumping.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));

    // Waiting leaves the frame in the list, which is why it still appears in the comparison below.
    ASSERT_TRUE(kit().waitForFrame("client-2 textselection: only view 1"));
    kit().pump();
    const std::vector<std::string> frames = kit().takeFrames();
    // Three callbacks give three frames: the surviving Bold=false once per session, and the
    // selection for session 2 alone. A Bold=true frame or a selection for client-1 would fail the
    // exact comparison.
    EXPECT_EQ((std::vector<std::string>{"client-1 statechanged: .kemo:Bold=false",
                                        "client-2 statechanged: .kemo:Bold=false",
                                        "client-2 textselection: only view 1"}),
              frames);
}

TEST_F(KitCallbackTest, KitWideNoticesGoOutWithoutASessionPrefix)
{
    kit().openSession("1", docKey());

    Document::GlobalCallback(KIT_CALLBACK_PROFILE_FRAME, "abc", doc().get());
    Document::GlobalCallback(KIT_CALLBACK_USER_SETTINGS_PERSISTED, "{\"ignored\":1}", doc().get());
    // The trace payload follows a newline after the header, while the payload of the settings
    // notice is left out of its frame.
    EXPECT_EQ((std::vector<std::string>{"traceevent: \nabc", "userconfigchanged:"}),
              kit().takeFrames());
    // Both notices were sent during the call itself, without a pass over the queue.
    EXPECT_EQ(0u, doc()->getQueue().callbackSize());
}

TEST_F(KitCallbackTest, DialogsGoStraightToTheOnlySessionAndAreQueuedForSeveral)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();

    Document::GlobalCallback(KIT_CALLBACK_JSDIALOG, "{}", doc().get());
    // The empty queue and the frame that is there without any pumping show together that the
    // dialog took the direct path.
    EXPECT_EQ(0u, doc()->getQueue().callbackSize());
    EXPECT_EQ(std::vector<std::string>{"client-1 jsdialog: {}"}, kit().takeFrames());

    kit().loadSession("2", _file.url());
    kit().takeFrames();
    Document::GlobalCallback(KIT_CALLBACK_JSDIALOG, "{}", doc().get());
    ASSERT_EQ(1u, doc()->getQueue().callbackSize());
    KitQueue::Callback queued;
    ASSERT_TRUE(doc()->getQueue().getCallback(queued));
    // View -1 addresses every view; a drain would deliver the entry to both sessions.
    EXPECT_EQ(-1, queued._view);
    EXPECT_EQ("{}", queued._payload);
}

TEST_F(KitCallbackTest, ANullPayloadIsQueuedAsNil)
{
    kit().openSession("1", docKey());
    // A null pointer cannot be turned into a string, so the entry carries a readable placeholder
    // instead.
    Document::GlobalCallback(KIT_CALLBACK_TEXT_SELECTION, nullptr, doc().get());
    KitQueue::Callback queued;
    ASSERT_TRUE(doc()->getQueue().getCallback(queued));
    EXPECT_EQ("(nil)", queued._payload);
}

TEST_F(KitCallbackTest, AMalformedPayloadDoesNotStopThePass)
{
    loadTwoSessions();
    Log::CaptureForTest capture("error");

    KitQueue& queue = doc()->getQueue();
    // Entries for view -1 reach both sessions and those for view 0 only session 1. Three entries
    // are malformed and two are good, with a good one between and after the failures.
    queue.putCallback(-1, KIT_CALLBACK_KEMO_COMMAND_RESULT, "not JSON");
    queue.putCallback(-1, KIT_CALLBACK_INVALIDATE_TILES, "a, b, c, d, 0");
    queue.putCallback(0, KIT_CALLBACK_ERROR, "{broken");
    queue.putCallback(-1, KIT_CALLBACK_TEXT_SELECTION, "fine");
    queue.putCallback(0, KIT_CALLBACK_CURSOR_VISIBLE, "true");
    doc()->drainQueue();

    // The two malformed broadcasts fail once for each of the two sessions and the one for view 0
    // fails once: 2 + 2 + 1 = 5.
    EXPECT_EQ(5u, capture.count("Exception while handling callback"));
    // The failures are caught around the single callback and do not reach the handler of the whole
    // pass, so the entries behind them are still delivered.
    EXPECT_EQ(0u, capture.count("drainQueue: Exception"));
    EXPECT_EQ(
        (std::vector<std::string>{"client-1 textselection: fine", "client-2 textselection: fine",
                                  "client-1 cursorvisible: true"}),
        kit().takeFrames());
}

TEST_F(KitCallbackTest, ACallbackForAViewWithoutASessionIsDroppedWithAnError)
{
    loadTwoSessions();
    Log::CaptureForTest capture("error");
    // Only views 0 and 1 exist, so view 5 has no session at all. The entry for view 1 below covers
    // the other case: the session is there but already closing.
    doc()->getQueue().putCallback(5, KIT_CALLBACK_TEXT_SELECTION, "x");
    session("2")->setCloseFrameForTest(true);
    doc()->getQueue().putCallback(1, KIT_CALLBACK_TEXT_SELECTION, "y");
    doc()->drainQueue();

    EXPECT_TRUE(
        capture.contains("Document::ViewCallback. Session [5] is no longer active to process "
                         "[KIT_CALLBACK_TEXT_SELECTION] [x] message to Master Session."));
    EXPECT_TRUE(capture.contains("Session-thread of session [2] for view [1] is not running. "
                                 "Dropping [KIT_CALLBACK_TEXT_SELECTION] payload [y]"));
    // Session 1 is still running, yet it gets nothing: a dropped callback is not passed on to
    // another session.
    EXPECT_TRUE(kit().takeFrames().empty());
}

TEST_F(KitCallbackTest, ViewRenderStateChangesTheCanonicalIdAndRedirectsAnAbandonedOne)
{
    loadTwoSessions();
    const CanonicalViewId shared = session("1")->getCanonicalViewId();
    // The shared id is the precondition of the rest: one view has to leave it while the other
    // still uses it.
    ASSERT_EQ(shared, session("2")->getCanonicalViewId());

    // An empty render state changes nothing and sends nothing.
    engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_VIEW_RENDER_STATE, "");
    EXPECT_EQ(shared, session("2")->getCanonicalViewId());
    EXPECT_TRUE(kit().takeFrames().empty());
    EXPECT_EQ(0u, doc()->getQueue().callbackSize());

    // The callback runs on the test's own thread, so the new id and the frame can be checked
    // without pumping.
    engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_VIEW_RENDER_STATE, "S;Dark");
    const CanonicalViewId moved = session("2")->getCanonicalViewId();
    EXPECT_NE(shared, moved);
    EXPECT_EQ(std::vector<std::string>{"client-2 canonicalidchange: viewid=1 canonicalid=" +
                                       std::to_string(moved) + " viewrenderedstate=S;Dark"},
              kit().takeFrames());
    EXPECT_EQ(0u, doc()->getCanonicalIdRedirects().count(shared)) << "view 0 still uses the old id";

    // Now the old id is abandoned: its tiles go to the id that replaced it.
    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_VIEW_RENDER_STATE, "S;Dark");
    // Session 1 now has the same render state as session 2 and joins its id, instead of getting a
    // third one.
    EXPECT_EQ(moved, session("1")->getCanonicalViewId());
    // The redirect appears only now that no view uses the old id. Work still labelled with that id
    // can be resolved to the new one.
    EXPECT_EQ(moved, doc()->getCanonicalIdRedirects().at(shared));
    EXPECT_EQ(moved, doc()->resolveCanonicalViewId(shared));
}

TEST_F(KitCallbackTest, VectorDeltasAreCompressedOnceForTheViewsThatRenderThatPart)
{
    loadTwoSessions();
    // Each session renders a different part, so the part id in the payload alone decides who
    // receives the delta.
    session("1")->commandValues().setVectorRenderingForTest({"12"});
    session("2")->commandValues().setVectorRenderingForTest({"3"});
    Log::CaptureForTest capture("warning");

    // The first line of the payload is the part id and the rest is the content. The second entry
    // has no such line and is dropped with a warning.
    doc()->getQueue().putCallback(-1, KIT_CALLBACK_VECTOR_PRIMITIVES_DELTA, "12\nprimitives");
    doc()->getQueue().putCallback(-1, KIT_CALLBACK_VECTOR_PRIMITIVES_DELTA, "no part id");
    doc()->drainQueue();

    const std::vector<std::string> frames = kit().takeFrames();
    ASSERT_EQ(1u, frames.size()) << "only the view that renders part 12";
    const std::string header = "client-1 zstdvectorprimitivesdelta:\n";
    // The prefix has to match before the decoder skips header.size() bytes; otherwise the pointer
    // and the length below would be meaningless.
    ASSERT_EQ(0u, frames[0].rfind(header, 0));
    std::vector<unsigned char> json;
    std::string error;
    ASSERT_TRUE(ReferenceTileDecoder::decompressFrame(
        reinterpret_cast<const unsigned char*>(frames[0].data()) + header.size(),
        frames[0].size() - header.size(), json, error))
        << error;
    // The decompressed content lacks the "12" line: the part id serves to choose the views and is
    // not sent on in the content.
    EXPECT_EQ("primitives", std::string(json.begin(), json.end()));
    EXPECT_TRUE(capture.contains("Vector primitives delta without a part id, dropped"));
}

// ---------------------------------------------------------------------------------------------
// Document passwords

namespace
{

// `given` is the exact sequence of answers the kit must have recorded, so a case checks the number
// of requests as well as the reply.
struct PasswordCase
{
    const char* name;
    int requestType;
    const char* sessionPassword; ///< null: the load gives none.
    const char* reply;           ///< The frame that ends the load.
    std::vector<std::optional<std::string>> given;
};

class PasswordLoadTest : public KitCallbackTest, public ::testing::WithParamInterface<PasswordCase>
{
};

} // namespace

TEST_P(PasswordLoadTest, TheEngineGetsThePasswordDuringTheLoad)
{
    const PasswordCase& c = GetParam();
    PasswordKit* raw = nullptr;
    // This local harness hides the fixture's kit() for the rest of the test. The kit of the
    // fixture plays no part here.
    KitHarness kit(makePasswordKit(raw));
    // Set before the load is sent, because documentLoad reads the password and the request type
    // while it runs.
    raw->password = "right";
    raw->requestType = c.requestType;

    kit.openSession("1", docKey());
    // A null session password leaves the token out altogether, which is not the same as sending an
    // empty "password=".
    kit.send("child-1 load url=" + _file.url() + " jail=" + _file.url() +
             (c.sessionPassword ? std::string(" password=") + c.sessionPassword : std::string()));
    EXPECT_TRUE(kit.waitForFrame(c.reply));
    EXPECT_EQ(c.given, raw->given);
}

// The number of answers follows from the two rounds of documentLoad: "Right" matches in round one
// and records a single answer, while the other cases fail both rounds and record two. The request
// type decides between "to-view" and "to-modify" in the reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordLoadTest,
    ::testing::Values(PasswordCase{"Right",
                                   TVKIT_CALLBACK_DOCUMENT_PASSWORD,
                                   "right",
                                   "client-1 loaded: viewid=0 views=1 isfirst=true",
                                   {"right"}},
                      PasswordCase{"MissingToView",
                                   TVKIT_CALLBACK_DOCUMENT_PASSWORD,
                                   nullptr,
                                   "client-1 error: cmd=load kind=passwordrequired:to-view",
                                   {std::nullopt, std::nullopt}},
                      PasswordCase{"MissingToModify",
                                   TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY,
                                   nullptr,
                                   "client-1 error: cmd=load kind=passwordrequired:to-modify",
                                   {std::nullopt, std::nullopt}},
                      // The second request of the same load gets none: the first answer was wrong.
                      PasswordCase{"Wrong",
                                   TVKIT_CALLBACK_DOCUMENT_PASSWORD,
                                   "wrong",
                                   "client-1 error: cmd=load kind=wrongpassword",
                                   {"wrong", std::nullopt}}),
    testsupport::ByName());

TEST_F(KitCallbackTest, LaterSessionsOfAProtectedDocumentNeedTheSamePassword)
{
    PasswordKit* raw = nullptr;
    KitHarness kit(makePasswordKit(raw));
    raw->password = "right";
    // The first session loads with the right password, and the document keeps it as the measure
    // for the sessions that follow.
    kit.loadSession("1", _file.url(), "password=right");

    kit.openSession("2", docKey());
    kit.send("child-2 load url=" + _file.url() + " jail=" + _file.url());
    EXPECT_TRUE(kit.waitForFrame("client-2 error: cmd=load kind=passwordrequired:to-view"));
    kit.openSession("3", docKey());
    kit.send("child-3 load url=" + _file.url() + " jail=" + _file.url() + " password=wrong");
    EXPECT_TRUE(kit.waitForFrame("client-3 error: cmd=load kind=wrongpassword"));
    // Only session 1 has a view. As the two refused sessions used up no view number, session 4
    // gets viewid=1 below.
    EXPECT_EQ(1, ovkit::getViewsCount(kit.document()->getOVKitDocument().get()))
        << "no view was made";

    kit.openSession("4", docKey());
    kit.send("child-4 load url=" + _file.url() + " jail=" + _file.url() + " password=right");
    EXPECT_TRUE(kit.waitForFrame("client-4 loaded: viewid=1 views=2 isfirst=false"));
}

TEST_F(KitCallbackTest, APasswordToModifyIsGivenOnce)
{
    PasswordKit* raw = nullptr;
    KitHarness kit(makePasswordKit(raw));
    raw->password = "right";
    kit.loadSession("1", _file.url(), "password=right");
    // Drops the answer recorded by the load, so the comparison below sees only the three direct
    // calls.
    raw->given.clear();

    const std::shared_ptr<Document> document = kit.document();
    document->setDocPasswordToModify("modify");
    // The password to modify is used up by the first request, so the second gets null. The
    // password to view is kept separately and is still there for the third request, even though
    // the load already used it.
    document->setDocumentPassword(TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY);
    document->setDocumentPassword(TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY);
    document->setDocumentPassword(TVKIT_CALLBACK_DOCUMENT_PASSWORD);
    EXPECT_EQ((std::vector<std::optional<std::string>>{"modify", std::nullopt, "right"}),
              raw->given);
}

TEST_F(KitCallbackTest, APasswordResetReplacesThePasswordState)
{
    kit().loadSession("1", _file.url());

    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_DOCUMENT_PASSWORD_RESET,
                              R"({"password":"new","isToModify":false})");
    // A snapshot, so it has to be fetched again after each reset.
    Document::PasswordStateForTest state = doc()->getPasswordStateForTest();
    EXPECT_TRUE(state.isDocPasswordProtected);
    EXPECT_TRUE(state.haveDocPassword);
    EXPECT_EQ("new", state.docPassword);
    // 0 stands for a password to view and 1 for one to modify, following isToModify in the
    // payload.
    EXPECT_EQ(0, state.docPasswordType);

    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_DOCUMENT_PASSWORD_RESET,
                              R"({"password":"","isToModify":true})");
    state = doc()->getPasswordStateForTest();
    // An empty password removes the protection, but the type still follows the payload and becomes
    // 1.
    EXPECT_FALSE(state.isDocPasswordProtected);
    EXPECT_FALSE(state.haveDocPassword);
    EXPECT_EQ("", state.docPassword);
    EXPECT_EQ(1, state.docPasswordType);

    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_DOCUMENT_PASSWORD_RESET, "not JSON");
    // A payload that cannot be parsed leaves the earlier state alone, so the type is still 1 from
    // the reset before.
    EXPECT_EQ(1, doc()->getPasswordStateForTest().docPasswordType);
    // Resets are handled inside the callback and never wait in the queue.
    EXPECT_EQ(0u, doc()->getQueue().callbackSize());
}

TEST_F(KitCallbackTest, PasswordPayloadsAreLoggedByTheirLengthOnly)
{
    kit().loadSession("1", _file.url());
    // Capturing from the trace level up includes the most detailed messages, where payloads are
    // most likely to be written out.
    Log::CaptureForTest capture("trace");

    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_CALLER,
                              KIT_CALLBACK_DOCUMENT_PASSWORD_RESET,
                              R"({"password":"S3cr3tReset","isToModify":false})");
    // Fired from the worker so that the queued route is covered too, after the reset above took
    // the direct one.
    engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER,
                              KIT_CALLBACK_DOCUMENT_PASSWORD, "S3cr3tRequest");
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    // The queued request has to be handled before the lines are read, or its log messages would be
    // missing from the check.
    kit().pump();

    // The length is that of the whole JSON text, not of the password: 45 characters including
    // braces and quotes, 11 of them the password.
    EXPECT_TRUE(capture.contains("[KIT_CALLBACK_DOCUMENT_PASSWORD_RESET] [45 bytes]."));
    for (const std::string& line : capture.lines())
    {
        EXPECT_EQ(std::string::npos, line.find("S3cr3tReset")) << line;
        EXPECT_EQ(std::string::npos, line.find("S3cr3tRequest")) << line;
    }
}

// ---------------------------------------------------------------------------------------------
// Memory trims

TEST_F(KitCallbackTest, ThePeriodicTrimWaitsForThirtySecondsAndForIdleUsers)
{
    kit().openSession("1", docKey());
    // All the times below are set relative to this one moment, so they differ from each other by
    // exact amounts.
    const auto now = std::chrono::steady_clock::now();
    engine().clearCallLog(_kit.get());

    // 29 seconds since the last trim is below the limit of 30, so the call returns without a trim.
    doc()->setLastMemTrimTimeForTest(now - std::chrono::seconds(29));
    doc()->trimAfterInactivity();
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "kit.trimMemory"));

    const auto lastTrim = now - std::chrono::seconds(31);
    doc()->setLastMemTrimTimeForTest(lastTrim);
    // Now the 30 seconds are over, but the user was active 9998 ms ago, just under the 10 seconds
    // of idleness that a trim needs.
    session("1")->setLastActivityTimeForTest(now - std::chrono::milliseconds(9998));
    doc()->trimAfterInactivity();
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "kit.trimMemory"));
    // A trim put off for an active user does not restart the 30 seconds, so the next call can trim
    // as soon as the user is idle.
    EXPECT_EQ(lastTrim, doc()->getLastMemTrimTimeForTest());

    session("1")->setLastActivityTimeForTest(now - std::chrono::milliseconds(10000));
    doc()->trimAfterInactivity();
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "kit.trimMemory(1024)"));
    // Only a trim that was carried out moves the time forward, which starts the next wait.
    EXPECT_LT(lastTrim, doc()->getLastMemTrimTimeForTest());
}

TEST_F(KitCallbackTest, TheFullTrimWaitsUntilEverySessionIsInactive)
{
    loadTwoSessions();
    engine().clearCallLog(_kit.get());

    // Session 2 is still active, and one active session is enough to hold back the full trim and
    // its notice.
    session("1")->setActiveForTest(false);
    doc()->trimIfInactive();
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "kit.trimMemory"));
    EXPECT_TRUE(kit().takeFrames().empty());

    // Here the message itself leads to the trim; the test does not call trimIfInactive again.
    kit().send("child-2 userinactive");
    ASSERT_TRUE(kit().waitForFrame("memorytrimmed:"));
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "kit.trimMemory(4096)"));
    // The full trim also empties the stored delta entries, so none are left to build later deltas
    // on.
    EXPECT_EQ(0u, doc()->getDeltaGenerator().getEntryCount());
}
