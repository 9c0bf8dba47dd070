// The document broker: its state and timers on their own, then a broker of a real file on the
// server: waiting for a kit, admitting views, a view's messages to the kit, the kit's messages
// to the views and to the broker, slide layers, the remote-protocol relay, removing views and
// the user's presets.
//
// Most tests play the kit themselves (`wsdtest::FakeKit`), so that every frame the broker sends
// it can be compared; one loads the document in the real kit on the stand-in engine.

#include "wsd/DocumentBroker.hpp"
#include "wsd/BrokerKitRoutes.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/SettingsStorage.hpp"
#include "common/StringVector.hpp"
#include "common/TraceEvent.hpp"
#include "common/TraceFile.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"
#include "wsd/TileCache.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using SessionState = ClientSession::SessionState;
using Status = DocumentBroker::DocumentState::Status;
using testsupport::waitFor;
using wsdtest::FakeKit;
using wsdtest::makeDocumentBroker;
using wsdtest::openView;
using wsdtest::runOnPoll;
using wsdtest::spareKitCount;
using wsdtest::View;

// ---- State and timers, without a server ------------------------------------------------------

TEST(BrokerIdTest, IdsAreLowerCaseHexWithAtLeastThreeDigits)
{
    // The number is written in hexadecimal and padded with zeros to three digits, but it is not
    // cut to three: 10 becomes "00a" and 16 becomes "010", while 4096, which needs four digits,
    // becomes "1000".
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "001"}, {2, "002"}, {10, "00a"}, {16, "010"}, {4096, "1000"}};
    for (const auto& [next, id] : cases)
    {
        // The broker takes its id when it is constructed, so the counter has to be set before
        // makeBroker. The counter is static and keeps its value between rows, which is why each
        // row sets it anew.
        DocumentBroker::setNextDocIdForTest(next);
        const auto broker = wsdtest::makeBroker("ids");
        EXPECT_EQ(id, broker->getDocId());
        EXPECT_EQ(std::string("docbroker_") + id, broker->getPoll()->name());
    }
}

// An interval of zero means that this kind of timed save is off, so it must not win as the shorter
// one. The check interval is the smaller of the intervals that are on, and zero when both are off.
TEST(SaveManagerTest, CheckIntervalIsTheShorterOfTheTimedSaves)
{
    struct Case
    {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds autosave;
        std::chrono::milliseconds check;
    };
    // The columns are idle, autosave and expected check interval. With 30000 and 10000 the result
    // is 10000; with 0 and 300000 it is 300000, where a plain minimum would give 0 and switch the
    // checks off although autosave is on.
    const Case cases[] = {{30000ms, 300000ms, 30000ms},
                          {30000ms, 10000ms, 10000ms},
                          {0ms, 300000ms, 300000ms},
                          {0ms, 0ms, 0ms},
                          {30000ms, 0ms, 30000ms}};
    for (const Case& c : cases)
    {
        const DocumentBroker::SaveManager manager(c.idle, c.autosave, 500ms);
        EXPECT_EQ(c.check, manager.getCheckInterval())
            << c.idle.count() << " idle, " << c.autosave.count() << " autosave";
    }
}

// The start time is passed in and every later call gets its own time, so the test walks through
// minutes of the clock without sleeping and the limits can be checked to the millisecond.
TEST(SaveManagerTest, AutosaveChecksOnTheClockAndArePostponed)
{
    const Clock::time_point t0 = Clock::now();
    DocumentBroker::SaveManager manager(30000ms, 300000ms, 500ms, t0);
    // The check interval here is 30000 ms, the shorter of the two intervals, counted from t0. One
    // millisecond less is too early, and the full 30 s is already enough.
    EXPECT_FALSE(manager.needAutoSaveCheck(t0 + 29999ms));
    EXPECT_TRUE(manager.needAutoSaveCheck(t0 + 30s));

    // The next timed save (at 300 s) moves to 30 s after now, no earlier.
    manager.postponeAutosave(t0 + 290s, 30s);
    // Postponing is stored by moving the last check, not the interval. At 290 s a delay of 30 s
    // asks for the save at 320 s; less the autosave interval of 300 s, this puts the last check at
    // 20 s.
    EXPECT_EQ(t0 + 20s, manager.getLastAutosaveCheckTime());
    manager.postponeAutosave(t0 + 100s, 30s);
    // At 100 s the same delay would ask for 130 s, which is earlier than the 320 s already
    // reached. The call leaves the time alone, since postponing may push a save back but not bring
    // it forward.
    EXPECT_EQ(t0 + 20s, manager.getLastAutosaveCheckTime());

    // A failed save counts, a good one clears the count; a new version is counted.
    manager.setLastRequestTime(t0 + 1s);
    // A save counts as running while its request is newer than the last answer. Setting the
    // request time is therefore enough to start one here, and recording a result ends it, whether
    // it succeeded or not.
    EXPECT_TRUE(manager.isSaving());
    manager.setLastSaveResult(false, false, t0 + 3s);
    EXPECT_FALSE(manager.isSaving());
    EXPECT_EQ(1u, manager.getFailureCount());
    // The duration is the time from the request at 1 s to its answer at 3 s, hence 2000 ms.
    // RequestTiming uses such a duration to space the requests that follow.
    EXPECT_EQ(2000ms, manager.getLastRequestDuration());
    manager.setLastSaveResult(true, true, t0 + 4s);
    EXPECT_EQ(0u, manager.getFailureCount());
    // The second argument of setLastSaveResult tells whether there is a new version. It was false
    // for the failed save and true for the good one, so the count stands at 1 after two results.
    EXPECT_EQ(1, manager.getVersion());
}

// The wait is the larger of the minimum interval and the last duration, less the time since the
// last response, and not below zero. A server that needed two seconds for one request is thus left
// two seconds of rest before the next.
TEST(RequestTimingTest, NextRequestWaitsForTheSlowerOfIntervalAndLastDuration)
{
    const Clock::time_point t0 = Clock::now();
    struct Case
    {
        // Printed with a mismatch, so that a failing row can be told from the others, which share
        // the same two assertions.
        const char* name;
        std::chrono::milliseconds duration;
        std::chrono::milliseconds sinceResponse;
        bool hurry;
        std::chrono::milliseconds wait;
    };
    // The last request took `duration` and was answered `sinceResponse` ago.
    const Case cases[] = {
        {"SlowSaveWaitsItsDuration", 2000ms, 0ms, false, 2000ms},
        {"WhileWindingDownATenth", 2000ms, 0ms, true, 200ms},
        {"FromTheLaterResponse", 2000ms, 1500ms, false, 500ms},
        {"FastSaveWaitsTheMinimum", 100ms, 0ms, false, 500ms},
        {"LongAgoNoWait", 100ms, 700ms, false, 0ms},
    };
    // With a minimum of 500 ms, a 2000 ms request answered 1500 ms ago leaves 500 ms. A 100 ms
    // request answered 700 ms ago would leave minus 200, which becomes 0. In a hurry the 2000 ms
    // shrink to 200, below the minimum, so the minimum does not hold up a document that is winding
    // down.
    for (const Case& c : cases)
    {
        DocumentBroker::RequestTiming timing(500ms, t0);
        timing.setLastRequestTime(t0);
        timing.setLastRequestDuration(c.duration);
        // The request is placed at t0 and its response one duration later, because the two results
        // count from different points: the wait runs from the response, the age of the request
        // from the request itself. For the third row that is 500 ms to wait at an age of 3500 ms.
        timing.setLastResponseTime(t0 + c.duration);
        const Clock::time_point now = t0 + c.duration + c.sinceResponse;
        EXPECT_EQ(c.wait, timing.timeUntilNextRequest(now, c.hurry)) << c.name;
        EXPECT_EQ(c.duration + c.sinceResponse, timing.timeSinceLastRequest(now)) << c.name;
    }
}

// The variable is read while the broker is being made, and the intervals are kept from then on. It
// is therefore set for the one construction and removed before the assertions, so that an
// assertion that fails cannot leave it behind for the tests that follow.
TEST(BrokerSettingsTest, NoAutosaveSwitchesTimedSavesOff)
{
    ASSERT_EQ(0, ::setenv("ZIRA_NO_AUTOSAVE", "", 1));
    const auto broker = wsdtest::makeBroker("noautosave");
    ::unsetenv("ZIRA_NO_AUTOSAVE");
    EXPECT_EQ(0ms, broker->getSaveManager().getAutosaveInterval());
    EXPECT_EQ(0ms, broker->getSaveManager().getIdleSaveInterval());
    EXPECT_EQ(0ms, broker->getSaveManager().getCheckInterval());

    // A second broker, made after the variable is gone, gets the defaults. This shows that the
    // switch belongs to the broker that read it and not to the process. Its check interval of
    // 30000 ms is the shorter of its timed saves.
    const auto defaults = wsdtest::makeBroker("defaults");
    EXPECT_EQ(30000ms, defaults->getSaveManager().getCheckInterval());
    EXPECT_EQ(500ms, defaults->getSaveManager().getMinTimeBetweenRequests());
    EXPECT_EQ(5000ms, defaults->getStorageManager().getMinTimeBetweenRequests());
}

TEST(BrokerSettingsTest, IntervalBelowItsMinimumIsRaisedWithAWarning)
{
    // The configuration is reference counted and held by this pointer for the whole test, while
    // ConfigUtil is handed the raw pointer. ConfigUtil is set back to null before the holder goes
    // out of scope, so later tests do not read this override.
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration());
    config->setString("per_document.min_time_between_saves_ms", "-5");
    ConfigUtil::initialize(config.get());
    // The capture has to start before the broker is made, since the limits are checked, and the
    // warning is logged, during construction.
    Log::CaptureForTest log(Log::Level::Warning);
    const auto broker = wsdtest::makeBroker("minimum");
    ConfigUtil::initialize(nullptr);

    // The value -5 lies below the minimum of 0 and is replaced by that minimum, not by the default
    // of 500 ms. The warning appears once and names the key, the value given and the limit.
    EXPECT_EQ(0ms, broker->getSaveManager().getMinTimeBetweenRequests());
    EXPECT_EQ(1u, log.count("Config value for per_document.min_time_between_saves_ms [-5] is below "
                            "the required minimum [0] and will be overridden by the minimum"));
}

// A broker whose thread has not run counts as alive until it is stopped. After that it is its kit
// that decides: as long as the child process is open the broker stays alive, so that it is not
// dropped while a kit still serves it.
TEST(BrokerLifeTest, AliveUntilStoppedThenWhileItsKitIsOpen)
{
    nettest::Pipe pipe;
    const auto socket = StreamSocket::createStreamSocket(
        std::string(), pipe.a(), Socket::Type::Unix, false, StreamSocket::HostType::LocalHost,
        std::make_shared<nettest::RecordingHandler>());
    // No process is started: 100 is merely a process id above 1, and the pipe's socket stands for
    // the connection to the kit.
    const auto child = std::make_shared<ChildProcess>(100, "jail", "", socket);

    const auto broker = wsdtest::makeBroker("alive");
    EXPECT_TRUE(broker->isAlive());
    broker->setChildProcess(child);
    // Handing the broker its child links the two both ways, so the child can find the broker its
    // messages are meant for.
    EXPECT_EQ(broker, child->getDocumentBroker());
    broker->stop("closed");
    // Its thread never ran; the kit's process id is above 1.
    EXPECT_TRUE(broker->isAlive());
    child->markClosed();
    EXPECT_FALSE(broker->isAlive());
    EXPECT_EQ("", broker->getJailRoot());
}

// ---- Waiting for a kit, on the broker's clock ------------------------------------------------

class KitWaitTest : public wsdtest::WsdServerFixture
{
protected:
    void TearDown() override
    {
        // The time-out is static and outlives the fixture, so it is set back after each test;
        // otherwise the 10 ms or 100 ms used here would also shorten the wait for kits in later
        // tests.
        ZIRAWSD::setNewChildTimeoutForTest(0ms);
        WsdServerFixture::TearDown();
    }
};

TEST_F(KitWaitTest, GivesUpOnceMoreThan25SecondsHavePassed)
{
    // No kit has this configuration: every try ends without one, and each starts one kit.
    ZIRAWSD::setNewChildTimeoutForTest(10ms);
    // The last argument names a configuration for which the server has no kit. Each try then runs
    // into the time-out, and the test can count the tries by the spare kits they start.
    const auto broker = makeDocumentBroker("file:///tmp/kitwait.odt", 5, "other");

    // The start, then the check after each try: 24.9 s still leads to one more try.
    const Clock::time_point t0 = Clock::now();
    // The three readings are the start of the wait and the check after each of two tries. At 24.9
    // s the limit of 25 s is not passed, so a second try follows; at 25.1 s it is, and the broker
    // gives up. Shared ownership keeps the list valid for as long as the broker keeps the clock.
    auto readings = std::make_shared<std::vector<Clock::duration>>(
        std::vector<Clock::duration>{0s, 24900ms, 25100ms});
    auto next = std::make_shared<std::size_t>(0);
    broker->setClockForTest(
        [t0, readings, next]
        {
            // Further readings repeat the last one, so time stands still at 25.1 s and the index
            // cannot run past the list, however often the broker looks at its clock while it
            // finishes.
            const std::size_t i = std::min(*next, readings->size() - 1);
            ++*next;
            return t0 + (*readings)[i];
        });

    Log::CaptureForTest log(Log::Level::Information);
    // The clock has to be in place before the thread starts, because the first reading, 0 s, must
    // be the one that marks the beginning of the wait.
    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(waitFor([&] { return !broker->getPoll()->isAlive(); }));
    EXPECT_EQ("Failed to get new child.", broker->getCloseReason());
    EXPECT_EQ(1u, log.count("Failed to get new child."));
    EXPECT_FALSE(broker->getChildProcess());
    EXPECT_FALSE(broker->isAlive());
    // A kit started for a try reports after that try has ended, so the count may lag behind the
    // broker's thread and is waited for. One kit per try makes two.
    EXPECT_TRUE(waitFor([] { return spareKitCount() == 2; })) << "two tries";
    EXPECT_EQ(2u, spareKitCount());
}

TEST_F(KitWaitTest, StopDuringTheWaitEndsItAfterTheCurrentTry)
{
    // The try is long enough for the stop to arrive while the broker is still waiting, yet short
    // enough that the end of the current try is not noticed as a delay.
    ZIRAWSD::setNewChildTimeoutForTest(100ms);
    const auto broker = makeDocumentBroker("file:///tmp/kitstop.odt", 6, "other");
    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(waitFor([] { return spareKitCount() >= 1; })) << "the first try";

    broker->stop("closed");
    // Five seconds is far less than the 25 s after which the broker would give up by itself, so
    // passing here means that the stop ended the wait.
    ASSERT_TRUE(waitFor([&] { return !broker->getPoll()->isAlive(); }, 5s));
    // The first reason stays.
    EXPECT_EQ("closed", broker->getCloseReason());
    EXPECT_FALSE(broker->isAlive());
}

// ---- The poll loop's timers, on the broker's clock --------------------------------------------

using BrokerLoopTest = wsdtest::WsdServerFixture;

TEST_F(BrokerLoopTest, SaveWithoutAnAnswerWithinItsTimeoutEndsAsFailed)
{
    kittest::TempDocument file;
    const auto broker = makeDocumentBroker(file.url(), 9);
    const Clock::time_point t0 = Clock::now();
    // The test's thread moves the offset while the broker's thread reads it through the clock,
    // hence the atomic. It is shared so that the clock keeps it alive.
    auto offset = std::make_shared<std::atomic<Clock::rep>>(0);
    // The broker's time is t0 plus the offset and does not run on its own. A slow machine
    // therefore cannot bring a save to its time-out before the test moves the clock there.
    broker->setClockForTest([t0, offset] { return t0 + Clock::duration(offset->load()); });
    wsdtest::BrokerOnFakeKit run;
    ASSERT_TRUE(run.start(broker));

    // A save sent at t0 with a 10 s time-out; each check runs in the pass after a task.
    const auto passAt = [&](Clock::duration at)
    {
        // The new time must be stored before the tasks are queued, so that the pass which follows
        // the first task already sees it.
        offset->store(at.count());
        // One task is not enough: runOnPoll returns when the task has run, but the timers are
        // checked after it, in the same pass. When the second empty task has run, the check that
        // follows the first one is over.
        EXPECT_TRUE(runOnPoll(*broker->getPoll(), [] {}));
        EXPECT_TRUE(runOnPoll(*broker->getPoll(), [] {}));
    };
    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              // The save is made up by hand, without a request to the kit, so no
                              // answer can arrive. Activity, request time and time-out are set in
                              // one task, which keeps the poll loop from seeing a save that is
                              // only half described.
                              broker->getDocState().setActivity(
                                  DocumentBroker::DocumentState::Activity::Save);
                              broker->getSaveManager().setLastRequestTime(t0);
                              broker->getSaveManager().setSavingTimeout(10s);
                          }));
    // The save record belongs to the broker's thread: read there.
    const auto failures = [&]
    {
        std::uint64_t count = 0;
        EXPECT_TRUE(runOnPoll(*broker->getPoll(),
                              [&] { count = broker->getSaveManager().getFailureCount(); }));
        return count;
    };
    // A tenth of a second before the limit the save is still running and nothing is counted.
    passAt(9900ms);
    EXPECT_EQ(DocumentBroker::DocumentState::Activity::Save, broker->getDocState().activity());
    EXPECT_EQ(0u, failures());

    // Reaching the time-out exactly is enough. The save ends like one the kit reported as failed:
    // the activity returns to None, so another may start, and the failure is counted.
    passAt(10s);
    EXPECT_EQ(DocumentBroker::DocumentState::Activity::None, broker->getDocState().activity());
    EXPECT_EQ(1u, failures());
}

// ---- A broker of a real file, with a kit played by the test ----------------------------------

class FakeKitBrokerTest : public wsdtest::BrokerOnFakeKitTest
{
protected:
    // The 3 is the number this broker is known by outside;
    // ClosingADetachedTabClosesItsDocumentOnceOnItsThread uses it to find the broker. Other
    // brokers made beside this one need a number of their own.
    FakeKitBrokerTest() : BrokerOnFakeKitTest(3) {}

    /// A view that is live, as the kit's load result would make it.
    View liveView(const std::string& id, bool readonly = false)
    {
        // The view is opened through the broker like any other and only its state is forced, on
        // the broker's thread. Since a helper that returns a value cannot use ASSERT, a view that
        // failed is reported and returned with a null session, which the guard allows for.
        View view = openView(*_run.broker, id, readonly);
        EXPECT_EQ("", view.error);
        if (view.session)
            onBroker([&] { view.session->setState(SessionState::LIVE); });
        return view;
    }

    /// What `kit` received from its `count`-th frame on: at most `max` frames (the broker's
    /// wind-down may follow them).
    static std::vector<std::string> framesFrom(FakeKit& kit, std::size_t count,
                                               std::size_t max = static_cast<std::size_t>(-1))
    {
        // The reference is to the kit's own list, so callers first wait for the last frame they
        // expect and then take the copy made below.
        const std::vector<std::string>& all = kit.received();
        if (count >= all.size())
            return {};
        // The start lies below the size here, so the subtraction cannot wrap. With 10 frames, a
        // start of 8 and a limit of 15, the two that exist are returned.
        return std::vector<std::string>(all.begin() + count,
                                        all.begin() + count + std::min(max, all.size() - count));
    }
    std::vector<std::string> kitFramesFrom(std::size_t count,
                                           std::size_t max = static_cast<std::size_t>(-1))
    {
        return framesFrom(*_run.kit, count, max);
    }

    std::string sessionLine(const std::string& id) const
    {
        // The line with which the broker announces a view to the kit: the view's id, the
        // document's key and the broker's id, in that order.
        return "session " + id + ' ' + _run.broker->getDocKey() + ' ' + _run.broker->getDocId();
    }
};

// Covers the whole path of two views: what the kit is told when they join, what the load message
// gains on its way, what each page receives, and how the kit's messages are spread by their
// "client-" prefix.
TEST_F(FakeKitBrokerTest, TwoViewsOpenTheDocumentAndEachGetsItsOwnMessages)
{
    const View one = openView(*_run.broker, "1");
    const View two = openView(*_run.broker, "2");
    ASSERT_EQ("", one.error);
    ASSERT_EQ("", two.error);
    EXPECT_EQ(2u, _run.broker->getSessions().getSessionCount());

    // The load gains the jailed file and its logging form.
    onBroker(
        [&]
        {
            EXPECT_TRUE(_run.broker->getKitMessages().forwardToChild(one.session,
                                                                     "load url=" + _file.url()));
        });
    const std::string jailed = _run.broker->getJailedUri();
    EXPECT_EQ("file://" + _file.path(), jailed);
    // The order is part of the check. A view is announced before it is configured, and "addconfig
    // reset" comes with the first view but not with the second, because both share one kit. The
    // load ends with a space, which the comparison needs: the view's remaining options would
    // follow it, and there are none.
    const std::vector<std::string> expected = {
        sessionLine("1"),
        "child-1 addconfig reset",
        "child-1 userpersistence true",
        sessionLine("2"),
        "child-2 userpersistence true",
        "child-1 load url=" + _file.url() + " jail=" + jailed +
            " xjail=" + Anonymizer::anonymizeUrl(jailed) + ' '};
    ASSERT_TRUE(_run.kit->waitFor(expected.back()));
    EXPECT_EQ(expected, _run.kit->received());

    // Each view learns its permission, the file's name and its time (the first one again
    // when the second arrives).
    const std::string lastModTime =
        "lastmodtime: " + _run.broker->getStorageManager().getLastModifiedServerTimeString();
    // The messages come in this order from opening a view, before any answer from the kit.
    const std::vector<std::string> loading = {
        "progress: { \"id\":\"ready\" }",
        "perm: edit",
        "wopi: {\"BaseFileName\":\"test.odt\",\"UserCanWrite\":true}",
        lastModTime,
        "userpresetsapplied: false",
        "documentsettingslive: true"};
    // The second view's arrival reaches the first page as well, so its list is the same six
    // messages with the file time and the settings notice once more at the end.
    std::vector<std::string> firstPage = loading;
    firstPage.push_back(lastModTime);
    firstPage.push_back("documentsettingslive: true");
    EXPECT_EQ(firstPage, one.sent());
    EXPECT_EQ(loading, two.sent());
    // The fake kit does not answer the load, so the view stays in this state. Tests that need a
    // live view have to set it themselves, as liveView does.
    EXPECT_EQ(ClientSession::SessionState::LOADING, one.session->getState());

    // From the kit: to one view, to all, and to all but the one that waits to disconnect.
    _run.kit->send("client-1 hello: one");
    _run.kit->send("client-all hello: all");
    // The kit's messages are handled in the order sent. Once the second view has the message for
    // all, the earlier one for view 1 has been dealt with too, so its absence from the second page
    // is a real result and not a matter of timing.
    ASSERT_TRUE(waitFor([&] { return two.hasSent("hello: all"); }));
    onBroker([&] { two.session->setState(SessionState::WAIT_DISCONNECT); });
    _run.kit->send("client-all hello: again");
    ASSERT_TRUE(waitFor([&] { return one.hasSent("hello: again"); }));

    EXPECT_TRUE(one.hasSent("hello: one"));
    EXPECT_FALSE(two.hasSent("hello: one"));
    EXPECT_TRUE(one.hasSent("hello: all"));
    EXPECT_FALSE(two.hasSent("hello: again"));
    EXPECT_EQ(0, one.handler->emptySends());
}

// A full disk is treated apart from other failures to join: every view gets an alert, the joining
// one included, and it is not kept, while the view that was there before stays.
TEST_F(FakeKitBrokerTest, ViewJoiningADiskTooFullForTheDocumentsFolderAlertsEveryViewAndFails)
{
    const View one = liveView("1");
    ASSERT_TRUE(one.session);
    // Every folder of the kit's jail fails as on a full disk.
    const std::string docs = DesktopPaths::getJailDocsDir(_run.broker->getJailId());
    ASSERT_TRUE(docs.ends_with("/docs/"));
    // The path ends in "/docs/", and dropping its last five characters leaves the jail's folder
    // with its slash. The failure is switched on only after the first view has joined, which
    // needed these folders, and it ends with this object's scope.
    const FileUtil::FailForTest full(FileUtil::FaultOp::MakeDirectory,
                                     docs.substr(0, docs.size() - 5), ENOSPC);

    Log::CaptureForTest log(Log::Level::Error);
    const View two = openView(*_run.broker, "2");
    const std::string detail =
        "No space left for the documents folder of [" + _run.broker->getDocKeyForLog() + ']';
    EXPECT_EQ(detail, two.error);
    const std::string alert = ZIRAProtocol::buildErrorMessage("internal", "diskfull", detail);
    // The detail is percent-encoded in the message, since fields are separated by spaces: a plain
    // "No space" would end the field after "No".
    EXPECT_TRUE(alert.starts_with("error: cmd=internal kind=diskfull errordetail=No%20space"));
    EXPECT_TRUE(one.hasSent(alert));
    EXPECT_TRUE(two.hasSent(alert));
    EXPECT_EQ(1u, _run.broker->getSessions().getSessionCount());
    // The log has the storage error and not the general one for a session that could not be added,
    // so the failure is reported in one place.
    EXPECT_TRUE(log.contains("Out of storage while loading document with URI ["));
    EXPECT_FALSE(log.contains("Failed to add session to ["));
}

// Each row sends one message through forwardToChild in one phase of the document's life. A result
// of true does not mean that the kit got anything: messages that are dropped on purpose also
// return true, and false is for those that are refused.
TEST_F(FakeKitBrokerTest, MessagesToTheKitAreDroppedFramedOrCompleted)
{
    const View plain = liveView("1");
    const View accessible = liveView("2");
    onBroker(
        [&]
        {
            Poco::JSON::Object::Ptr settings = new Poco::JSON::Object();
            settings->set("accessibilityState", true);
            settings->set("lockAccessibilityOn", true);
            accessible.session->getSettings().setBrowserSettings(settings);
        });
    const std::size_t before = _run.kit->received().size();
    const std::string url = "url=" + _file.url();

    // The rows are worked through in order and the phase only moves forward, so rows of the same
    // phase must stand together, from NotLoaded through Loaded to Closing.
    struct Row
    {
        std::string when;
        const View* view;
        std::string message;
        bool result;
        std::string frame; // "" when nothing reaches the kit
    };
    // Commands are matched as whole words. Before the load a bare "useractive" is dropped, but
    // "useractive now" goes through; while closing, "key", "mouse" and "textinput" are dropped,
    // but "keyboard" is not taken for "key". A "load" without a url gains no jail fields.
    std::vector<Row> rows = {
        {"NotLoaded", &plain, "useractive", true, ""},
        {"NotLoaded", &plain, "userinactive", true, ""},
        {"NotLoaded", &plain, "useractive now", true, "child-1 useractive now"},
        {"NotLoaded", &plain, "krp 0123", false, ""},
        {"NotLoaded", &plain, "load", true, "child-1 load"},
        {"NotLoaded", &plain, "load " + url + " lang=de", true, ""},
        {"NotLoaded", &plain, "load " + url + " accessibilityState=false", true, ""},
        {"NotLoaded", &accessible, "load " + url, true, ""},
        {"NotLoaded", &accessible, "load " + url + " accessibilityState=false lang=de", true, ""},
        {"Loaded", &plain, "useractive", true, "child-1 useractive"},
        {"Loaded", &plain, "key type=input char=97", true, "child-1 key type=input char=97"},
        {"Closing", &plain, "key type=input char=97", true, ""},
        {"Closing", &plain, "mouse type=move x=1", true, ""},
        {"Closing", &plain, "textinput id=0 text=a", true, ""},
        {"Closing", &plain, "keyboard", true, "child-1 keyboard"},
    };
    const std::string jail = " jail=" + _run.broker->getJailedUri() +
                             " xjail=" + Anonymizer::anonymizeUrl(_run.broker->getJailedUri());
    // These frames contain the jailed path, which is known only at run time, so they are filled in
    // by row number; a row added further up shifts them. For the view with accessibility switched
    // on, its setting replaces "false" from the page and is added where the page sent none, and it
    // stands before the language.
    rows[5].frame = "child-1 load " + url + jail + " lang=de";
    rows[6].frame = "child-1 load " + url + jail + " accessibilityState=false";
    rows[7].frame = "child-2 load " + url + jail + " accessibilityState=true";
    rows[8].frame = "child-2 load " + url + jail + " accessibilityState=true lang=de";

    std::vector<bool> results;
    // Starts as true, the opposite of what is expected, so a task that did not run cannot pass for
    // a refusal.
    bool unknownResult = true;
    onBroker(
        [&]
        {
            // A session the broker never added.
            const auto stranger = _run.broker->getSessions().createNewClientSession(
                nullptr, "9", _run.broker->getPublicUri(), false,
                RequestDetails(_run.broker->getPublicUri().toString()));
            unknownResult = _run.broker->getKitMessages().forwardToChild(stranger, "status");

            std::string phase = "NotLoaded";
            // All rows run in one task on the broker's thread. After the close request the poll
            // loop would begin to wind the document down, and between separate tasks it could do
            // so before the remaining rows had been sent.
            for (const Row& row : rows)
            {
                if (row.when != phase)
                {
                    phase = row.when;
                    if (phase == "Loaded")
                        _run.broker->setLoaded();
                    else
                        _run.broker->getDocState().setCloseRequested();
                }
                results.push_back(
                    _run.broker->getKitMessages().forwardToChild(row.view->session, row.message));
            }
        });

    std::vector<std::string> frames;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ(rows[i].result, results[i]) << rows[i].when << ": " << rows[i].message;
        if (!rows[i].frame.empty())
            frames.push_back(rows[i].frame);
    }
    EXPECT_FALSE(unknownResult);
    // Frames arrive in order, so when the last expected one is there the earlier ones are too. The
    // comparison stops at that number because the broker's wind-down may add frames of its own.
    ASSERT_TRUE(_run.kit->waitFor(frames.back()));
    EXPECT_EQ(frames, kitFramesFrom(before, frames.size()));
    // The lock notice goes to the page of the view whose settings ask for it, and not to the kit.
    EXPECT_TRUE(accessible.hasSent("lockaccessibilityon"));
    EXPECT_FALSE(plain.hasSent("lockaccessibilityon"));
}

// Messages are put straight into handleInput on the broker's thread, so the result, the page's
// messages and the log can be compared for each of them. False marks a message that is malformed
// or unknown; one whose target is gone, such as a view that left, still returns true.
TEST_F(FakeKitBrokerTest, KitMessagesAreRoutedCheckedOrRefused)
{
    const View view = liveView("1");
    // The kit's documents folder, where its exports and their images are.
    const std::string docs = DesktopPaths::getJailDocsDir(_run.broker->getJailId());
    ASSERT_FALSE(docs.empty());
    const std::string inside = docs + "in jail.svg";
    std::ofstream(inside) << "<svg/>";
    // Beside the folder, reached through "..": never touched.
    const std::string outside = docs + "../outside.svg";
    std::ofstream(outside) << "<svg/>";
    // An hour back, so that a rewrite is visible in the modification time even on a file system
    // with coarse time stamps.
    const auto old = std::filesystem::file_time_type::clock::now() - 1h;
    // What a name cut at a NUL would reach.
    const std::string plain = docs + "plain";
    std::ofstream(plain) << "<svg/>";
    std::filesystem::last_write_time(inside, old);
    std::filesystem::last_write_time(outside, old);
    std::filesystem::last_write_time(plain, old);

    char* traceBytes = nullptr;
    std::size_t traceSize = 0;
    // The trace goes to memory. The stream updates the pointer and the size when it is flushed or
    // closed, so both may be read only after fclose, and the buffer is then freed with free.
    std::FILE* const trace = ::open_memstream(&traceBytes, &traceSize);
    std::FILE* const previousTrace = TraceFile::setTraceEventFile(trace);

    struct Row
    {
        std::string name;
        std::string message;
        bool result;
        std::string page; // what the view's page gets, "" for nothing
    };
    const std::string Tile = "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                             "tilewidth=3840 tileheight=3840 ver=1";
    // The download names are written as they arrive, percent-encoded. "..%2Foutside.svg" decodes
    // to a path that leaves the folder, and "plain%00.svg" to one with a NUL in it, which a C
    // string would cut down to the existing file "plain". Both are accepted as messages, but
    // neither file may be touched.
    const std::vector<Row> rows = {
        {"ErrorToAll", "errortoall: cmd=save kind=failed", true, ""},
        {"ErrorToAllTwoTokens", "errortoall: cmd=save", false, ""},
        {"ErrorToAllEmptyCmd", "errortoall: cmd= kind=failed", false, ""},
        {"ErrorToAllNoCmd", "errortoall: save kind=failed", false, ""},
        {"DownloadThreeTokens", "registerdownload: downloadid=d0 url=a.svg", false, ""},
        {"DownloadEmptyId", "registerdownload: downloadid= url=a.svg clientid=1", false, ""},
        {"DownloadNoClient", "registerdownload: downloadid=d0 url=a.svg clientid=", false, ""},
        {"DownloadOutOfTheJail", "registerdownload: downloadid=d1 url=..%2Foutside.svg clientid=1",
         true, ""},
        {"DownloadInTheJail", "registerdownload: downloadid=d2 url=in%20jail.svg clientid=1", true,
         ""},
        {"DownloadMissing", "registerdownload: downloadid=d3 url=gone.png clientid=1", true, ""},
        {"DownloadNulInTheName", "registerdownload: downloadid=d4 url=plain%00.svg clientid=1",
         true, ""},
        {"TraceEventTwoTokens", "traceevent: x\n{}", false, ""},
        // A record ends with its line feed, as every record of the trace file does: other
        // threads write theirs between the broker's.
        {"TraceEventNotRecording", "traceevent:\n{\"unrecorded\":1},\n", true, ""},
        {"ForcedTraceEvent", "forcedtraceevent:\n{\"forced\":1},\n", true, ""},
        {"MemoryTrimmed", "memorytrimmed:", true, ""},
        {"UserConfigChanged", "userconfigchanged:", true, ""},
        {"ViewWordWithoutFrame", "statechanged: .kemo:Bold=true", false, ""},
        {"DocumentTileWithOtherFrame", "child-5 tile: nviewid=0 part=0", true, ""},
        {"ToTheView", "client-1 statechanged: .kemo:Bold=true", true,
         "statechanged: .kemo:Bold=true"},
        {"TileToTheView", "client-1 " + Tile, true, Tile},
        {"TileWithoutDescriptorDropped", "client-1 tile: nviewid=0 part=0", true, ""},
        {"LoadTimingKept", "client-1 loadtiming: kitLoaded=12", true, ""},
        {"UnknownView", "client-9 statechanged: .kemo:Bold=true", true, ""},
        {"EmptyForView", "client-1", false, ""},
        {"Unknown", "whatisthis:", false, ""},
    };

    Log::CaptureForTest log(Log::Level::Warning);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::size_t sent = view.sent().size();
        // Starts as the opposite of the expected result, so that a call which did not take place
        // fails the row.
        bool result = !row.result;
        onBroker(
            [&] {
                result = _run.broker->handleInput(
                    std::make_shared<Message>(row.message, Message::Dir::Out));
            });
        EXPECT_EQ(row.result, result);
        // The message was handled completely within the task, so whatever the page gets from it is
        // already there and no waiting is needed, not even for the rows that expect nothing.
        const std::vector<std::string> page = view.sent();
        if (row.page.empty())
            EXPECT_EQ(sent, page.size());
        else
            EXPECT_EQ(std::vector<std::string>{row.page},
                      std::vector<std::string>(page.begin() + sent, page.end()));
    }
    // The file is the process's: threads of the server's spare kits that start meanwhile name
    // themselves in it, one record after another. One does so right after the broker's event.
    TraceEvent::writeThreadNameRecord("spare kit");
    // The previous file is put back before this one is closed, so that a thread which writes a
    // record in between does not use a closed stream.
    TraceFile::setTraceEventFile(previousTrace);
    std::fclose(trace);
    // Only the events are the broker's.
    std::string traced;
    {
        // Thread names are metadata records, marked by "ph":"M", and may come from any thread of
        // the process. They are left out, and the remaining lines are joined without a final line
        // feed.
        std::istringstream lines(std::string(traceBytes, traceSize));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"ph\":\"M\"") == std::string::npos)
                traced += traced.empty() ? line : '\n' + line;
    }
    std::free(traceBytes);

    // The counts follow from the rows. The check for three tokens fails once, for the error
    // without a kind; the check for a command fails twice, for the empty one and for the one
    // without "cmd=".
    EXPECT_EQ(1u, log.count("Check failed. Expected (message->tokens().size() == 3)."));
    EXPECT_EQ(2u, log.count("Check failed. Expected (cmd != \"\")."));
    EXPECT_EQ(1u, log.count("Check failed. Expected (message->tokens().size() == 4)."));
    EXPECT_EQ(1u, log.count("Check failed. Expected (downloadid != \"\")."));
    EXPECT_EQ(1u, log.count("Check failed. Expected (!clientId.empty())."));
    EXPECT_EQ(1u, log.count("Check failed. Expected (message->tokens().size() == 1)."));
    EXPECT_EQ(2u, log.count("Unexpected message: ["));
    EXPECT_EQ(1u, log.count("Client session [9] not found to forward message: "));
    EXPECT_EQ(1u, log.count("Empty download: [id: d1, url: ..%2Foutside.svg]"));
    EXPECT_EQ(1u, log.count("Empty download: [id: d3, url: gone.png]"));

    // The links as the kit sent them; only the file inside the jail was rewritten.
    const std::map<std::string, std::string> links = {{"d1", "..%2Foutside.svg"},
                                                      {"d2", "in%20jail.svg"},
                                                      {"d3", "gone.png"},
                                                      {"d4", "plain%00.svg"}};
    // The links are registered as the kit sent them, still encoded, even when no usable file was
    // found. Registering and rewriting are separate steps, so an entry in this map does not prove
    // that the file exists.
    EXPECT_EQ(links, _run.broker->getKitMessages().getRegisteredDownloadLinks());
    EXPECT_NE(old, std::filesystem::last_write_time(inside));
    EXPECT_EQ(old, std::filesystem::last_write_time(outside));
    EXPECT_EQ(old, std::filesystem::last_write_time(plain));
    EXPECT_EQ(1u, log.count("Empty download: [id: d4, url: plain%00.svg]"));
    // The forced event is written although nothing is being recorded, while the plain one is
    // dropped; both messages still count as handled.
    EXPECT_EQ("{\"forced\":1},", traced);

    bool timed = false;
    // The message said 12 and the entry holds 12000: the value is kept a thousand times finer than
    // it was sent. Other entries may stand beside it, so the list is searched rather than
    // compared.
    for (const LoadTimings::Entry& entry : _run.broker->getKitMessages().getLoadTimings().entries())
        timed = timed || entry == LoadTimings::Entry("kitLoaded", 12000);
    EXPECT_TRUE(timed);
}

// The table decides what the broker does with a kit's message, so its shape is checked directly. A
// word added to it has to be added to the lists here as well, in its stage and at its position.
TEST(BrokerKitRouteTable, HoldsEveryWordOncePerStageWithItsConversion)
{
    using brokerroute::Conversion;
    using brokerroute::Stage;
    // Every word the broker acts on, stage by stage, in the order of the protocol's list.
    const std::vector<std::string> view{
        "sliderenderingcomplete:", "zstdslidelayer:", "slidelayer:", "loadtiming:"};
    const std::vector<std::string> document{
        "tile:",       "tilecombine:",      "tilegone:",
        "errortoall:", "registerdownload:", "forcedtraceevent:",
        "traceevent:", "memorytrimmed:",    "userconfigchanged:"};

    std::map<Stage, std::vector<std::string>> table;
    std::vector<std::string> accepted;
    for (const brokerroute::Route& route : brokerroute::routes())
    {
        const std::string word(route.word);
        // Comparing addresses also finds duplicates: if a word stood twice in one stage, the
        // search would give the same row for both, and one of them would not be itself.
        EXPECT_EQ(&route, brokerroute::findRoute(word, route.stage)) << word;
        EXPECT_TRUE(word.ends_with(':')) << word;
        // The view's rows come first.
        EXPECT_FALSE(route.stage == Stage::View && !table[Stage::Document].empty()) << word;
        table[route.stage].push_back(word);
        // A handler function is present exactly when the row is converted by one. A missing one
        // would be called through null, and a superfluous one would not be used.
        EXPECT_EQ(route.conversion == Conversion::Handler, route.handler != nullptr) << word;
        if (route.conversion == Conversion::Accepted)
            accepted.push_back(word);
    }
    EXPECT_EQ(view, table[Stage::View]);
    EXPECT_EQ(document, table[Stage::Document]);
    EXPECT_EQ(std::vector<std::string>{"userconfigchanged:"}, accepted);
    // A view's tile is the view's: the broker's table has it for the document only.
    EXPECT_EQ(nullptr, brokerroute::findRoute("tile:", Stage::View));
    EXPECT_EQ(nullptr, brokerroute::findRoute("loadtiming:", Stage::Document));
    EXPECT_EQ(nullptr, brokerroute::findRoute("tile", Stage::Document));
}

TEST_F(FakeKitBrokerTest, TwoViewsAskingForSlidesEachGetTheirOwnLayersInOrder)
{
    const View one = liveView("1");
    const View two = liveView("2");
    const std::size_t before = _run.kit->received().size();
    const std::string request = "getslide hash=7 part=0 width=960 height=540 renderBackground=1";
    // Both requests are made in one task, which fixes the order in which the kit sees them. They
    // are equal apart from the view, and the second must still reach the kit and not be answered
    // by the first.
    onBroker(
        [&]
        {
            _run.broker->getKitMessages().handleGetSlideRequest(StringVector::tokenize(request),
                                                                one.session);
            _run.broker->getKitMessages().handleGetSlideRequest(StringVector::tokenize(request),
                                                                two.session);
        });
    ASSERT_TRUE(_run.kit->waitFor("child-2 " + request));
    EXPECT_EQ((std::vector<std::string>{"child-1 " + request, "child-2 " + request}),
              kitFramesFrom(before));

    // The layers for the two views are interleaved on purpose. The views share one connection to
    // the kit, and each must get its own layers in the order they were sent, without waiting for
    // the other's slide to complete.
    for (const char* layer :
         {"client-1 slidelayer: 1a", "client-2 slidelayer: 2a", "client-2 zstdslidelayer: 2b",
          "client-1 zstdslidelayer: 1b", "client-2 sliderenderingcomplete: 2",
          "client-1 slidelayer: 1c", "client-1 sliderenderingcomplete: 1"})
        _run.kit->send(layer);

    const auto layersOf = [](const View& view)
    {
        std::vector<std::string> layers;
        for (const std::string& message : view.sent())
            if (message.find("slide") != std::string::npos)
                layers.push_back(message);
        return layers;
    };
    // View 1's completion was sent last of all. When its four messages have arrived, those for
    // view 2 have been passed on before, so the second comparison needs no wait of its own.
    ASSERT_TRUE(waitFor([&] { return layersOf(one).size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"slidelayer: 1a", "zstdslidelayer: 1b", "slidelayer: 1c",
                                        "sliderenderingcomplete: 1"}),
              layersOf(one));
    EXPECT_EQ((std::vector<std::string>{"slidelayer: 2a", "zstdslidelayer: 2b",
                                        "sliderenderingcomplete: 2"}),
              layersOf(two));
}

// Of the three views the second is read-only, so the relay has a choice between the first and the
// third and must take the later one. Closing the first view afterwards shows whom broadcasts leave
// out.
TEST_F(FakeKitBrokerTest, RemoteProtocolBytesReachTheWriteableViewAndBroadcastsSkipClosedOnes)
{
    const View one = liveView("1");
    const View two = liveView("2", /*readonly=*/true);
    const View three = liveView("3");

    // No descriptors came with the kit: the kit's connection is the broker's only socket.
    EXPECT_EQ(1, wsdtest::socketCount(*_run.broker->getPoll()));

    // A channel socket as the kit would have it: its bytes go to the last live editable view.
    nettest::Pipe channel;
    onBroker(
        [&]
        {
            // The socket is added on the broker's thread, since the poll belongs to it. The
            // handler gets a bare pointer to the child, which the broker keeps alive.
            const std::shared_ptr<ChildProcess> child = _run.broker->getChildProcess();
            _run.broker->getPoll()->insertNewSocket(StreamSocket::createStreamSocket(
                std::string(), channel.a(), Socket::Type::Unix, false,
                StreamSocket::HostType::LocalHost, std::make_shared<KrpHandler>(child.get())));
        });
    // The packet has four bytes: the escape ends after \x01, because "k" is not a hexadecimal
    // digit. The bytes arrive unchanged behind the "krp: " prefix.
    ASSERT_EQ(4, nettest::writePacket(channel.b(), "\x01krp"));
    ASSERT_TRUE(waitFor([&] { return three.hasSent("krp: \x01krp"); }));
    EXPECT_FALSE(one.hasSent("krp: \x01krp"));
    fakeSocketClose(channel.b());

    const auto lastModTimes = [](const View& view)
    {
        std::size_t n = 0;
        // A match at position 0 means that the message starts with the prefix; the comparison adds
        // 1 or 0 to the count.
        for (const std::string& message : view.sent())
            n += message.rfind("lastmodtime: ", 0) == 0;
        return n;
    };
    const std::size_t oneBefore = lastModTimes(one);
    const std::size_t twoBefore = lastModTimes(two);
    std::size_t count = 0;
    onBroker(
        [&]
        {
            one.session->setCloseFrame();
            count = _run.broker->getKitMessages().broadcastMessage("alert: x");
            // To the view given and to every view: the given one is not yet in the map when
            // it is being added.
            _run.broker->getKitMessages().sendLastModifiedTime(two.session);
        });
    // Of three views one has its close frame set, so the broadcast reaches two, and the return
    // value counts those and not the sessions in the map.
    EXPECT_EQ(2u, count);
    EXPECT_FALSE(one.hasSent("alert: x"));
    EXPECT_TRUE(two.hasSent("alert: x"));
    EXPECT_EQ(oneBefore, lastModTimes(one));
    // View 2 gets the time once as the view given and once with all the others, hence two more.
    // View 1 is skipped in the broadcast because it is closing.
    EXPECT_EQ(twoBefore + 2, lastModTimes(two));
}

// Removing a live view takes two steps. The first call sends "disconnect" to the kit and keeps the
// session until the kit has answered; a second call for the same session drops it at once.
TEST_F(FakeKitBrokerTest, LastEditableViewLeavesThroughTheKit)
{
    const View view = liveView("1");
    std::size_t left = 0;
    onBroker(
        [&]
        {
            _run.broker->setLoaded();
            left = _run.broker->getSessions().removeSession(view.session);
        });
    // The session is still counted, because it waits for the kit. Callers must not read the
    // returned number as the views that are still active.
    EXPECT_EQ(1u, left);
    ASSERT_TRUE(_run.kit->waitFor("child-1 disconnect"));
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, view.session->getState());
    EXPECT_FALSE(_run.broker->getDocState().isMarkedToDestroy());

    // Asked again, the session goes without a second "disconnect".
    onBroker([&] { left = _run.broker->getSessions().removeSession(view.session); });
    EXPECT_EQ(0u, left);
    // A loaded document without views is dead: the poll thread unloads it.
    EXPECT_TRUE(waitFor([&] { return !_run.broker->getPoll()->isAlive(); }));
    EXPECT_EQ("dead", _run.broker->getCloseReason());
    // The frames are compared whole and counted, since a second "disconnect" would not show in a
    // test that only waits for one.
    int disconnects = 0;
    for (const std::string& frame : _run.kit->received())
        disconnects += frame == "child-1 disconnect";
    EXPECT_EQ(1, disconnects);
}

// A reader's departure goes through the kit like any other, but with an editor still there it must
// not lead to an unload.
TEST_F(FakeKitBrokerTest, ReadOnlyViewLeavesWhileTheEditableOneStays)
{
    const View editor = liveView("1");
    const View reader = liveView("2", /*readonly=*/true);
    onBroker([&] { _run.broker->getSessions().removeSession(reader.session); });
    ASSERT_TRUE(_run.kit->waitFor("child-2 disconnect"));
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, reader.session->getState());
    EXPECT_EQ(SessionState::LIVE, editor.session->getState());
    EXPECT_FALSE(_run.broker->getDocState().isUnloadRequested());
}

TEST_F(FakeKitBrokerTest, DetachedDocumentStaysLoadedAndRemembersTheView)
{
    const View view = liveView("1");
    onBroker(
        [&]
        {
            ClientSession::ViewState& state = view.session->viewState();
            state.part = "2";
            state.zoomPercent = 120;
            state.editMode = true;
            state.visibleArea = Rectangle::fromXYWH(0, 100, 12000, 8000);
            state.cursor = Rectangle::fromXYWH(500, 600, 10, 300);
            state.selectionStart = Rectangle::fromXYWH(400, 600, 0, 300);
            state.selectionEnd = Rectangle::fromXYWH(900, 600, 0, 300);
            state.cellAddress = "B3";
            // The document has to be loaded and detached before the view goes, and all of it in
            // one task. A loaded document without views is otherwise unloaded, as
            // LastEditableViewLeavesThroughTheKit shows, and the poll loop could do that between
            // two tasks.
            _run.broker->setLoaded();
            _run.broker->setDetached(true);
            _run.broker->getSessions().removeSession(view.session);
        });
    ASSERT_TRUE(_run.kit->waitFor("child-1 disconnect"));
    // The position outlives the session it was copied from, so it is read from the broker's
    // sessions and not from the view. Part and cell remain text, zoom and areas keep their values.
    const ViewPosition& last = _run.broker->getSessions().getLastViewPosition();
    EXPECT_EQ("2", last.part);
    EXPECT_EQ(120, last.zoom);
    EXPECT_TRUE(last.editMode);
    EXPECT_EQ(Rectangle::fromXYWH(0, 100, 12000, 8000), last.visibleArea);
    EXPECT_EQ(Rectangle::fromXYWH(500, 600, 10, 300), last.cursor);
    EXPECT_EQ(Rectangle::fromXYWH(900, 600, 0, 300), last.selectionEnd);
    EXPECT_EQ("B3", last.cell);
    EXPECT_FALSE(_run.broker->getDocState().isMarkedToDestroy());

    // The next view of the document attaches it again.
    const View next = openView(*_run.broker, "2");
    EXPECT_EQ("", next.error);
    EXPECT_FALSE(_run.broker->isDetached());
}

TEST_F(FakeKitBrokerTest, LastViewLeavingDuringASaveRequestsTheUnloadAndANewViewCancelsIt)
{
    const View view = liveView("1");
    onBroker(
        [&]
        {
            // A save in flight: its request is newer than its last answer.
            _run.broker->getSaveManager().setLastRequestTime(Clock::now() + 1h);
            _run.broker->getSessions().removeSession(view.session);
        });
    // The view cannot simply go while a save is running, since its outcome has to reach someone.
    // The unload is noted as a request only, which is what lets a new view take it back below.
    EXPECT_TRUE(_run.broker->getDocState().isUnloadRequested());
    EXPECT_EQ(SessionState::LIVE, view.session->getState()) << "kept for the save's outcome";

    const View next = openView(*_run.broker, "2");
    ASSERT_TRUE(next.session);
    EXPECT_EQ("", next.error);
    EXPECT_FALSE(_run.broker->getDocState().isUnloadRequested());
}

// Neither view gets beyond loading. When the first leaves, the document is given up altogether:
// the other view is refused and the broker goes to Destroying, instead of waiting for a load that
// the second view might still bring.
TEST_F(FakeKitBrokerTest, ViewLeavingADocumentThatNeverLoadedSettlesTheOthers)
{
    const View leaving = openView(*_run.broker, "1");
    const View waiting = openView(*_run.broker, "2");
    onBroker([&] { _run.broker->getSessions().removeSession(leaving.session); });
    ASSERT_TRUE(_run.kit->waitFor("child-1 disconnect"));
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, leaving.session->getState());
    EXPECT_TRUE(waiting.hasSent("error: cmd=load kind=docunloading"));
    EXPECT_EQ(1u, _run.broker->getSessions().getSessionCount());
    EXPECT_EQ(Status::Destroying, _run.broker->getDocState().status());

    // A connection that arrives now is refused and closed.
    const View late = openView(*_run.broker, "3");
    EXPECT_FALSE(late.session);
    EXPECT_EQ(std::vector<std::string>{"error: cmd=load kind=docunloading"}, late.sent());
    EXPECT_EQ(std::vector<std::string>{"going away: error: cmd=load kind=docunloading"},
              late.handler->shutdowns());
}

TEST_F(FakeKitBrokerTest, ViewRemovedDuringATokenRefreshFailsTheSaveForEveryView)
{
    const View leaving = liveView("1");
    const View staying = liveView("2");
    onBroker(
        [&]
        {
            // The refresh is left pending for up to 60 s, and the removal comes in the same task,
            // so it is certain to meet an unfinished refresh. A save that waits for the new token
            // can then no longer be carried out.
            Authorization& auth = leaving.session->getAuthorization();
            auth.resetAccessToken("token", 0ms);
            auth.startTokenRefresh(60s);
            _run.broker->getSessions().removeSession(leaving.session);
        });
    // The broker composes this result itself; no save was sent to the kit. It goes to every view,
    // the leaving one included, so that no page keeps showing a save in progress.
    const std::string outcome = "commandresult: {\"command\":\"save\",\"success\":false,"
                                "\"result\":\"Session closed during token refresh\","
                                "\"errorMsg\":\"\"}";
    EXPECT_TRUE(staying.hasSent(outcome));
    EXPECT_TRUE(leaving.hasSent(outcome));
    EXPECT_EQ(Authorization::Type::Expired, leaving.session->getAuthorization().getType());
}

// ---- The user's presets ------------------------------------------------------------------------

/// The page's upload payload of `content` as `fileName` in `filePath`.
std::string uploadPayload(const std::string& filePath, const std::string& fileName)
{
    // The content is encoded because it travels inside a JSON string. File name and path are
    // inserted as they are, so callers must not pass quotes or backslashes.
    std::ostringstream content;
    Poco::Base64Encoder encoder(content);
    encoder << "<oor:items/>";
    // The encoder works in groups of three bytes and holds back what is not yet written. Without
    // the close the end of the content could be missing.
    encoder.close();
    return "{\"fileName\":\"" + fileName + "\",\"filePath\":\"" + filePath + "\",\"content\":\"" +
           content.str() + "\"}";
}

TEST_F(FakeKitBrokerTest, EngineConfigurationUploadResetsEveryOpenDocument)
{
    const View one = liveView("5");
    kittest::TempDocument secondFile("second.odt");
    wsdtest::BrokerOnFakeKit secondRun;
    // The second broker has its own file, its own fake kit and another number, so that frames
    // meant for one kit cannot be mistaken for the other's.
    ASSERT_TRUE(secondRun.start(makeDocumentBroker(secondFile.url(), 4)));
    FakeKit* const secondKit = secondRun.kit.get();
    const std::shared_ptr<DocumentBroker> second = secondRun.broker;
    const View two = openView(*second, "7");
    ASSERT_EQ("", two.error);
    {
        // An upload finds the open documents through this map, and brokers made by the tests are
        // not in it by themselves. The lock is held for the insertion only and is free again when
        // the settings are applied.
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(_run.broker->getDocKey(), _run.broker);
        DocBrokers.emplace(second->getDocKey(), second);
    }
    const std::size_t first = _run.kit->received().size();
    const std::size_t other = secondKit->received().size();

    // View settings are no engine configuration: nobody is told.
    uploadAndApplySettings(uploadPayload("settings/userconfig/viewsetting", "viewsetting.json"));
    // Sent after the view settings, so that a reset caused by those would be in front of this one.
    // The exact comparison with a single frame for each kit therefore also checks the first
    // upload.
    uploadAndApplySettings(uploadPayload("settings/userconfig/xcu", "a.xcu"));
    ASSERT_TRUE(waitFor([&] { return !kitFramesFrom(first).empty(); }));
    ASSERT_TRUE(waitFor([&] { return !framesFrom(*secondKit, other).empty(); }));
    EXPECT_EQ(std::vector<std::string>{"child-5 addconfig reset"}, kitFramesFrom(first));
    EXPECT_EQ(std::vector<std::string>{"child-7 addconfig reset"}, framesFrom(*secondKit, other));

    // The map is global and owns its brokers, so it is emptied here; otherwise later tests would
    // find them, and the brokers would outlive their kits.
    MutexLock lock(DocBrokersLock);
    DocBrokers.clear();
}

TEST_F(FakeKitBrokerTest, ClosedConnectionLeavesTheDocumentAndEndsTheCloseHandshake)
{
    struct Row
    {
        const char* id;
        bool pageClosed;
        const char* shutdown;
    };
    // When the page has closed first, the server answers with a normal close; when the connection
    // just ends, it closes with "going away". In both cases the close frame counts as exchanged
    // afterwards, and the kit is told that the view leaves.
    const Row rows[] = {
        {"1", true, "normal: "},
        {"2", false, "going away: "},
    };
    // An editor keeps the document open while the readers leave.
    const View editor = liveView("0");
    std::vector<View> views;
    for (const Row& row : rows)
        views.push_back(liveView(row.id, /*readonly=*/true));
    onBroker([&] { _run.broker->setLoaded(); });
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        const Row& row = rows[i];
        const View& view = views[i];
        SCOPED_TRACE(row.id);
        onBroker(
            [&]
            {
                if (row.pageClosed)
                    view.session->setCloseFrame();
                // Setting the close frame beforehand stands for the page's own close message, and
                // this call for the end of the connection. The order decides which of the two
                // closes is sent.
                view.session->onDisconnect();
            });
        EXPECT_EQ(std::vector<std::string>{row.shutdown}, view.handler->shutdowns());
        EXPECT_TRUE(view.session->isCloseFrame());
        ASSERT_TRUE(_run.kit->waitFor(std::string("child-") + row.id + " disconnect"));
        EXPECT_EQ(SessionState::WAIT_DISCONNECT, view.session->getState());
    }
}

TEST_F(FakeKitBrokerTest, BroadcastToOthersFollowsOneRuleHoweverItIsCalled)
{
    const View from = liveView("1");
    const View other = liveView("2");
    const View closing = liveView("3");
    onBroker([&] { closing.session->setCloseFrame(); });
    Log::CaptureForTest log(Log::Level::Debug);
    onBroker(
        [&]
        {
            // The const reference selects the const way to the sessions, the call below it the
            // other one. Both must skip the sender and the closing view and write the same log
            // line.
            const DocumentBroker& broker = *_run.broker;
            broker.getSessions().broadcastMessageToOthers("seen: const", from.session);
            _run.broker->getSessions().broadcastMessageToOthers("seen: mutable", from.session);
        });
    for (const char* text : {"seen: const", "seen: mutable"})
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(from.hasSent(text));
        EXPECT_TRUE(other.hasSent(text));
        // The 3 is the number of sessions in the map, the sender and the closing view included;
        // only one view really gets the message.
        EXPECT_EQ(1u, log.count(std::string("Broadcasting message [") + text +
                                "] to all 3 sessions, except for 1"));
    }
}

TEST_F(FakeKitBrokerTest, LoadingViewsAreRefusedByStateAndCloseFrame)
{
    struct Row
    {
        const char* id;
        SessionState state;
        bool closeFrame;
        bool refused;
    };
    // A view is refused when it is not yet live, in LOADING or DETACHED, and has no close frame.
    // Row 5 shows that a view which is already closing is left to its own course, and row 4 that
    // one waiting for the kit is not taken for a loading one.
    const Row rows[] = {
        {"1", SessionState::LOADING, false, true},
        {"2", SessionState::DETACHED, false, true},
        {"3", SessionState::LIVE, false, false},
        {"4", SessionState::WAIT_DISCONNECT, false, false},
        {"5", SessionState::LOADING, true, false},
        // Live but closing is no view still loading.
        {"6", SessionState::LIVE, true, false},
    };
    std::vector<View> views;
    for (const Row& row : rows)
    {
        views.push_back(openView(*_run.broker, row.id));
        ASSERT_EQ("", views.back().error);
        onBroker(
            [&]
            {
                // Opening always goes the normal way, and the wanted state is set afterwards on
                // the broker's thread. The rows thus differ in state and close frame and in
                // nothing else.
                views.back().session->setState(row.state);
                if (row.closeFrame)
                    views.back().session->setCloseFrame();
            });
    }
    onBroker([&] { _run.broker->getSessions().failLoadingSessions(true); });
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        SCOPED_TRACE(rows[i].id);
        onBroker(
            [&] {
                // The map of sessions belongs to the broker's thread and is read there. A refused
                // view must be gone from it as well as told, and the others must be neither.
                EXPECT_EQ(!rows[i].refused,
                          _run.broker->getSessions().getSession(rows[i].id) != nullptr);
            });
        EXPECT_EQ(rows[i].refused, views[i].hasSent("error: cmd=load kind=docunloading"));
    }
}

TEST_F(FakeKitBrokerTest, DisconnectionSettlesEachViewByItsState)
{
    // Closed before it asked to load: nothing goes to the kit, it is removed at once.
    const View early = openView(*_run.broker, "1");
    const View editor = liveView("2");
    onBroker(
        [&]
        {
            _run.broker->setLoaded();
            // openView leaves a view in LOADING; it is put back to the state it has before its
            // page asks for the document. The kit has nothing loaded for such a view, so there is
            // nothing to wait for.
            early.session->setState(SessionState::DETACHED);
            _run.broker->getSessions().disconnectSessionInternal(early.session);
        });
    onBroker([&] { EXPECT_EQ(nullptr, _run.broker->getSessions().getSession("1")); });

    // With an unload requested the document is marked to destroy before the kit hears of it.
    Status statusWhenSent = Status::None;
    onBroker(
        [&]
        {
            _run.broker->getDocState().setUnloadRequested();
            _run.broker->getSessions().disconnectSessionInternal(editor.session);
            // Read in the same task, directly after the call. Later the poll loop could have
            // changed the status itself, and the value would say nothing about the order.
            statusWhenSent = _run.broker->getDocState().status();
        });
    EXPECT_EQ(Status::Destroying, statusWhenSent);
    ASSERT_TRUE(_run.kit->waitFor("child-2 disconnect"));
    const std::vector<std::string>& toKit = _run.kit->received();
    // Frames reach the kit in order. View 1 was disconnected first, so when view 2's frame is
    // there, one for view 1 would have arrived before it.
    EXPECT_EQ(toKit.end(), std::find(toKit.begin(), toKit.end(), "child-1 disconnect"));
}

TEST_F(FakeKitBrokerTest, ViewWhoseKitNeverAnswersItsDisconnectGoesAtTheTeardown)
{
    const View editor = liveView("1");
    const View reader = liveView("2", /*readonly=*/true);
    onBroker(
        [&]
        {
            // The view has to be left in WAIT_DISCONNECT with the editor still present, so that
            // nothing but the close request below ends the document.
            _run.broker->setLoaded();
            _run.broker->getSessions().removeSession(reader.session);
        });
    ASSERT_TRUE(_run.kit->waitFor("child-2 disconnect"));
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, reader.session->getState());

    // The kit never answers "disconnected:"; the document is closed meanwhile.
    onBroker([&] { _run.broker->closeDocument("closed"); });
    ASSERT_TRUE(waitFor([&] { return !_run.broker->getPoll()->isAlive(); }));
    EXPECT_EQ("closed", _run.broker->getCloseReason());
    EXPECT_TRUE(reader.handler->shutdowns().empty()) << "no close message to a view that left";
    EXPECT_EQ(std::vector<std::string>{"going away: closed"}, editor.handler->shutdowns());
    // The teardown does not wait for an answer from the kit: the session that was still waiting is
    // dropped with the rest, and the kit is told to exit.
    EXPECT_EQ(0u, _run.broker->getSessions().getSessionCount());
    EXPECT_TRUE(_run.kit->waitFor("exit"));
}

TEST_F(FakeKitBrokerTest, LostKitClosesTheDocumentAndRefusesTheLoadingViews)
{
    const View loading = openView(*_run.broker, "1");
    ASSERT_EQ("", loading.error);
    // The kit goes away without having been asked to, which the broker records as Unexpected. The
    // view was still loading, so its page gets the refusal and is not left waiting.
    _run.kit->close();
    ASSERT_TRUE(waitFor([&] { return !_run.broker->getPoll()->isAlive(); }));
    EXPECT_EQ("docdisconnected", _run.broker->getCloseReason());
    EXPECT_EQ(DocumentBroker::DocumentState::KitDisconnected::Unexpected,
              _run.broker->getDocState().kitDisconnected());
    EXPECT_TRUE(loading.hasSent("error: cmd=load kind=docunloading"));
}

TEST_F(FakeKitBrokerTest, WhatAViewHasQueuedWhenTheDocumentEndsReachesItsPageBeforeTheClose)
{
    // The hook runs on the broker's thread in the middle of shutting down the views. It has to be
    // installed before the kit is closed, and it ends before the view it refers to, since it is
    // declared after it.
    const View view = liveView("1");
    // Queued as the document's end meets the view, as another view's leaving queues a notice.
    SyncPoint::Scope queued(DocumentBroker::viewsShutDownSyncPointForTest(),
                            [&view] { view.session->sendTextFrame("queued at the end"); });
    _run.kit->close();
    ASSERT_TRUE(waitFor([&] { return !_run.broker->getPoll()->isAlive(); }));

    // What the page got, in the order it was written.
    const std::vector<std::string> sent = view.handler->sent();
    // Gives the index of the first message with this prefix, or the number of messages if there is
    // none. A queued message that was lost thus gets the largest value and fails the comparison
    // with the close.
    const auto position = [&sent](const std::string& prefix)
    {
        return std::find_if(sent.begin(), sent.end(),
                            [&prefix](const std::string& message)
                            { return message.rfind(prefix, 0) == 0; }) -
               sent.begin();
    };
    ASSERT_EQ(1, std::count(sent.begin(), sent.end(), "close: docdisconnected"))
        << testing::PrintToString(sent);
    EXPECT_LT(position("queued at the end"), position("close: ")) << testing::PrintToString(sent);
}

TEST_F(FakeKitBrokerTest, ClosingADetachedTabClosesItsDocumentOnceOnItsThread)
{
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(_run.broker->getDocKey(), _run.broker);
    }
    // Counted after the map has taken its reference, so the expected end is one less: the map's
    // reference is gone, and the one taken for closing has been given back too. The test's own
    // reference keeps the broker readable.
    const long before = _run.broker.use_count();

    // A document that is not detached is shown in a tab and must not be closed this way; an
    // unknown number, such as 99, is ignored as well.
    closeDetachedDocument(3);
    EXPECT_FALSE(_run.broker->getDocState().isCloseRequested()) << "not detached: nothing happens";
    closeDetachedDocument(99);

    _run.broker->setDetached(true);
    closeDetachedDocument(3);
    // The flag is cleared by the call itself, before the document is closed on its own thread, so
    // a second call for the same tab would find nothing detached.
    EXPECT_FALSE(_run.broker->isDetached());
    ASSERT_TRUE(waitFor([&] { return !_run.broker->getPoll()->isAlive(); }));
    EXPECT_EQ("closed", _run.broker->getCloseReason());

    // The server's cleanup removes the finished broker and lets the shell's reference go,
    // which went back to it.
    EXPECT_TRUE(waitFor(
        [&]
        {
            // The lock is held for the cleanup and for reading the count together. The cleanup is
            // repeated in each round, because references that other threads hold may go a little
            // later.
            MutexLock lock(DocBrokersLock);
            ZIRAWSD::cleanupDocBrokers();
            return _run.broker.use_count() == before - 1;
        }));
    MutexLock lock(DocBrokersLock);
    EXPECT_TRUE(DocBrokers.empty());
    DocBrokers.clear();
}

TEST(BrokerDumpTest, BrokerWithoutKitOrStorageSaysSoAndHidesTheToken)
{
    const auto broker = makeDocumentBroker("file:///tmp/dump.odt?access_token=secret-token");
    const std::string dump = broker->getStateDump();
    // Each part begins with its line break and indentation, so the layout is checked as well as
    // the text. A broker that has not been started must be able to write all of this without a
    // kit, a storage or a view.
    for (const char* part :
         {"\nDocumentBroker [", "] Dump: [", "], pid: 0 has live sessions", "\n  still loading... ",
          "\n  child PID: 0\n", "\n  canSave: CanSave::NoKit\n",
          "\n  canUpload: CanUpload::NoStorage\n", "\n  lastEditingSessionId: <none>\n",
          "\n  renameSessionId: <none>\n", "\n  Storage: none", "\n    doc state: Status::None",
          "\n    Next StorageAttributes:\n      StorageBase::Attributes:"})
        EXPECT_NE(std::string::npos, dump.find(part)) << part;
    EXPECT_EQ(std::string::npos, dump.find("Doc PSS"));
    EXPECT_EQ(std::string::npos, dump.find("secret-token"));
    const std::string end = "\n End DocumentBroker [" + broker->getDocId() + "] Dump\n";
    // The sizes are unsigned, and a dump shorter than the closing line would make the subtraction
    // wrap, so this check has to end the test.
    ASSERT_GE(dump.size(), end.size());
    EXPECT_EQ(end, dump.substr(dump.size() - end.size()));
}

TEST(BrokerDumpTest, SectionsFollowWithoutBlankLinesAndAnEmptyRememberedViewReadsEmpty)
{
    const auto broker = makeDocumentBroker("file:///tmp/dump.odt");
    broker->setTileCacheForTest(std::make_unique<TileCache>(
        "file:///tmp/dump.odt", std::chrono::system_clock::now(), false));
    const std::string dump = broker->getStateDump();
    // The first part runs over several lines: storage, lock and tile cache must follow one another
    // directly, and an additional blank line between them would break the match.
    for (const char* part :
         {"\n  Storage: none\n  LockContext: Unsupported\n  TileCache:\n    num: 0",
          "\n  parked sessions: 0\n",
          "\n  last view position: part , zoom 0, edit mode false, area empty, cursor empty, "
          "selection empty to empty, cell []\n",
          "\n  lock update in flight: false\n"})
        EXPECT_NE(std::string::npos, dump.find(part)) << part;
    // This is the largest 32-bit integer, which the limits of an empty rectangle would put into
    // the text; the dump has to write the word "empty" instead.
    EXPECT_EQ(std::string::npos, dump.find("2147483647"));
    broker->setTileCacheForTest(nullptr);
}

TEST(ClientSessionDumpTest, NoCredentialOrClipboardKeyAndNoBrokerReadsMinusOne)
{
    auto broker = makeDocumentBroker("file:///tmp/dump.odt");
    const Poco::URI uri("file:///tmp/dump.odt?access_token=secret-token");
    const auto session = std::make_shared<ClientSession>(nullptr, "1", broker, uri, false,
                                                         RequestDetails(uri.toString()));
    std::ostringstream withBroker;
    session->dumpState(withBroker);
    // The session does not keep its broker alive, so giving up this reference destroys it, and the
    // second dump has to work without one.
    broker.reset();
    std::ostringstream withoutBroker;
    session->dumpState(withoutBroker);

    for (const std::string& dump : {withBroker.str(), withoutBroker.str()})
    {
        EXPECT_EQ(std::string::npos, dump.find("secret-token"));
        EXPECT_EQ(std::string::npos, dump.find(session->getKeys().getClipboardKey()));
        EXPECT_EQ(std::string::npos, dump.find(session->getKeys().getPreviousClipboardKey()));
        EXPECT_NE(std::string::npos, dump.find("\n  Authorization: <redacted>"));
        EXPECT_NE(std::string::npos, dump.find("\n\t\tstate: SessionState::DETACHED"));
        // No tiles on the fly: the line ends after the count.
        EXPECT_NE(std::string::npos, dump.find("\n\t\tonFlyUpperLimit: 200\n\t\tonFlyCount: 0\n"));
    }
    EXPECT_NE(std::string::npos, withBroker.str().find("\n\t\tbeingRendered: 0\n"));
    // The value is minus one in an unsigned 64-bit number, 2 to the power of 64 less 1. It tells
    // "no broker to ask" apart from a real count of 0, which the dump with the broker shows.
    EXPECT_NE(std::string::npos,
              withoutBroker.str().find("\n\t\tbeingRendered: 18446744073709551615\n"));
}

// ---- The real kit ------------------------------------------------------------------------------

using RealKitBrokerTest = wsdtest::WsdServerFixture;

TEST_F(RealKitBrokerTest, LoadsTheDocumentForEachViewThroughTheBroker)
{
    kittest::TempDocument file;
    const auto broker = makeDocumentBroker(file.url(), 8);
    ASSERT_TRUE(broker->startThread());
    // The thread asks for a kit after it has started, and views are opened only once one is
    // attached.
    ASSERT_TRUE(wsdtest::waitForKit(*broker));
    const View one = openView(*broker, "1");
    const View two = openView(*broker, "2");
    ASSERT_EQ("", one.error);
    ASSERT_EQ("", two.error);

    // Both loads are forwarded in one task, so the second is on its way before the first is
    // answered. The kit must then report the document as loaded to each view.
    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              EXPECT_TRUE(broker->getKitMessages().forwardToChild(
                                  one.session, "load url=" + file.url()));
                              EXPECT_TRUE(broker->getKitMessages().forwardToChild(
                                  two.session, "load url=" + file.url()));
                          }));
    const auto loaded = [](const View& view)
    {
        std::size_t count = 0;
        for (const std::string& message : view.sent())
            count += message.rfind("loaded:", 0) == 0;
        return count;
    };
    // Exactly one "loaded:" for each view is required. The limit is generous, because a real kit
    // has to start and open the document.
    ASSERT_TRUE(waitFor([&] { return loaded(one) == 1 && loaded(two) == 1; }, 30s));

    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              broker->getSessions().removeSession(one.session);
                              broker->getSessions().removeSession(two.session);
                          }));
    // Nothing asks the broker to stop: with both views gone the document unloads by itself and its
    // thread ends. If it did not, this call would not return.
    broker->joinThread();
    EXPECT_FALSE(broker->isAlive());
}

} // namespace
