// Windows, queues, timers and the message box of the window system, over the headless back end.
#include "test/platform/ui/UiTestSupport.hpp"

#include "common/Log.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace ui;
using uitest::Recorder;
using uitest::Tracked;

namespace
{

// Runs each test against its own headless platform and checks window lifetime, posted and sent
// messages, timers, message boxes and geometry. Test bodies hook message ids on a Recorder, whose
// procedure logs (window, id) first and then runs the hook or the default procedure; the tests
// compare that log, captured locals and return values. Posts and sends from other threads wait in
// the queue of the window's owner thread until that thread pumps, so the order of pumping, waking
// and joining is part of what each test says. Timer tests set a manual clock, which makes due
// times exact.
constexpr std::uint32_t Ping = WM_APP + 1;
// Ids from WM_APP up are left to applications by Windows, so neither id can be mistaken for a
// system message such as WM_DESTROY, which the Recorder logs as well.
constexpr std::uint32_t Pong = WM_APP + 2;

// GoogleTest builds a new fixture for every test, so a class registered or a window made in one
// test is not there in the next.
class PlatformQueueTest : public ::testing::Test
{
protected:
    // Must stay above _recorder: members are built in declaration order, and the Recorder's
    // constructor already registers its class on this platform.
    HeadlessPlatform _platform;
    // Outlives the locals of the test body, which most handlers capture by reference. No message
    // may therefore reach such a handler once the body has returned.
    Recorder _recorder{_platform};
};

TEST_F(PlatformQueueTest, DestroyRunsDestroyThenNcDestroyWithOwnedAndChildWindowsInOrder)
{
    const WindowHandle top = _recorder.create();
    // A parent makes this a WS_CHILD window inside top. The next one passes parent 0 and top as
    // owner, so it is a top-level window that merely belongs to top.
    const WindowHandle child = _recorder.create(top);
    const WindowHandle owned = _recorder.create(0, top);
    ASSERT_NE(0U, top);
    ASSERT_TRUE(_platform.setUserData(top, std::make_shared<int>(7)));
    // Weak on purpose: a shared_ptr kept here would hold the int alive and the expired() check
    // below could not pass.
    const std::weak_ptr<void> data = _platform.userData(top);
    // Drops what creation logged, so that the comparison below covers the destroy alone.
    _recorder.log.clear();

    ASSERT_TRUE(_platform.destroyWindow(top));

    // Synchronous: everything ran inside the call, owned first, children between.
    const std::vector<std::pair<WindowHandle, std::uint32_t>> expected{
        {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {top, WM_DESTROY},
        {child, WM_DESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(expected, _recorder.log);
    for (const WindowHandle window : {top, child, owned})
        EXPECT_FALSE(_platform.isWindow(window));
    EXPECT_TRUE(data.expired()) << "the user data is released with the window";

    // A stale handle finds nothing, and a later window never gets it again.
    EXPECT_FALSE(_platform.destroyWindow(top));
    EXPECT_FALSE(_platform.setWindowText(top, u"x"));
    // An empty optional means that nobody answered, which is different from a procedure that
    // answered 0.
    EXPECT_EQ(std::nullopt, _platform.send(top, Ping));
    // The owned window was made last, so a handle above it shows that numbering went on instead of
    // returning to a freed value.
    EXPECT_GT(_recorder.create(), owned);
}

TEST_F(PlatformQueueTest, CreateCarriesUserDataAndAVetoDestroysTheWindow)
{
    WindowHandle seen = 0;
    std::shared_ptr<int> dataInCreate;
    _recorder.on(WM_CREATE,
                 [&](Message& message)
                 {
                     // WM_CREATE runs inside createWindow, before the caller has the handle. The
                     // handler can learn it only from the message, and the user data must already
                     // be attached by then.
                     seen = message.window;
                     dataInCreate = _platform.userDataAs<int>(message.window);
                     const auto* creation = message.payload.get<WindowCreation>();
                     // -1 from WM_CREATE refuses the window and makes createWindow return 0; 0
                     // lets creation go on.
                     return creation && creation->text == u"veto" ? -1 : 0;
                 });
    WindowCreation creation;
    creation.className = u"Recorder";
    creation.text = u"kept";
    creation.userData = std::make_shared<int>(42);
    const WindowHandle window = _platform.createWindow(creation);
    ASSERT_NE(0U, window);
    EXPECT_EQ(window, seen);
    ASSERT_TRUE(dataInCreate);
    EXPECT_EQ(42, *dataInCreate);
    EXPECT_EQ(u"kept", _platform.windowText(window));
    EXPECT_EQ(window, _platform.findWindow(u"Recorder", std::u16string(u"kept")));

    creation.text = u"veto";
    EXPECT_EQ(0U, _platform.createWindow(creation));
    // The refused window is still taken down in the usual way, so WM_NCDESTROY is the last message
    // logged.
    EXPECT_EQ(WM_NCDESTROY, _recorder.log.back().second);

    creation.className = u"NoSuchClass";
    EXPECT_EQ(0U, _platform.createWindow(creation));
    // The fixture's Recorder registered this name in its constructor, and a second registration
    // must not replace its procedure.
    EXPECT_FALSE(_platform.registerClass(WindowClass{u"Recorder", [](Message&) { return 0; }, 0}));
}

TEST_F(PlatformQueueTest, ButtonsAreTheSystemsAndEveryChildKeepsItsControlId)
{
    const WindowHandle parent = _recorder.create();
    WindowCreation button;
    button.className = u"BUTTON";
    button.text = u"Close";
    button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    button.parent = parent;
    button.controlId = 2;
    // No test code registers BUTTON; creation works because the platform brings the class itself,
    // which is also why registering that name is refused below.
    const WindowHandle made = _platform.createWindow(button);
    ASSERT_NE(0U, made);
    EXPECT_EQ(2U, _platform.controlId(made));
    EXPECT_EQ(u"Close", _platform.windowText(made));
    EXPECT_EQ(std::vector<WindowHandle>{made}, _platform.children(parent));
    EXPECT_EQ(0U, _platform.controlId(parent));
    EXPECT_FALSE(_platform.registerClass(WindowClass{u"BUTTON", [](Message&) { return 0; }, 0}));
    _platform.destroyWindow(parent);
    // Destroying the parent took the button with it, so its handle now reads as control id 0, the
    // same value as for a window that was given none.
    EXPECT_EQ(0U, _platform.controlId(made));
}

TEST_F(PlatformQueueTest, PostsFromTwoProducersArriveInEachProducersOrder)
{
    const WindowHandle window = _recorder.create();
    // Needs no lock although two threads post: the handler that fills it and the loop condition
    // that reads it both run on this thread.
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> arrived;
    _recorder.on(Ping,
                 [&](Message& message)
                 {
                     arrived.emplace_back(message.wParam, message.lParam);
                     return 0;
                 });
    constexpr int perProducer = 200;
    // wParam carries the producer and lParam its running number, so each arrival can be checked
    // against its own producer whatever the interleaving.
    auto produce = [&](std::uintptr_t producer)
    {
        for (int i = 0; i < perProducer; ++i)
            ASSERT_TRUE(_platform.post(window, Ping, producer, i));
    };
    std::thread first(produce, 1);
    std::thread second(produce, 2);
    first.join();
    second.join();
    // Both producers have been joined, so all 2 * 200 = 400 messages are queued before the first
    // is dispatched.
    _platform.runLoop([&] { return arrived.size() == 2 * perProducer; });

    // Holds the number expected next from each producer. Each arrival must match it and then
    // raises it, so 0 to 199 in order leaves 200; a lost, doubled or swapped message breaks the
    // match. The order between the producers is left open.
    std::map<std::uintptr_t, std::intptr_t> next{{1, 0}, {2, 0}};
    for (const auto& [producer, sequence] : arrived)
        EXPECT_EQ(next[producer]++, sequence) << "producer " << producer;
    EXPECT_EQ(perProducer, next[1]);
    EXPECT_EQ(perProducer, next[2]);
}

TEST_F(PlatformQueueTest, APostAfterDestroyFailsAndFreesItsPayloadOnce)
{
    // Running total over the whole test: 1 after the refused post, 2 once the post queued before
    // the destroy is pumped, 3 after the delivered one.
    std::atomic<int> freed{0};
    const WindowHandle window = _recorder.create();
    int delivered = 0;
    _recorder.on(Ping,
                 [&](Message&)
                 {
                     ++delivered;
                     return 0;
                 });
    // Queued before the destroy: freed undelivered when its turn comes.
    ASSERT_TRUE(_platform.post(window, Ping, 0, 0, uitest::trackedPayload(freed)));
    ASSERT_TRUE(_platform.destroyWindow(window));
    EXPECT_FALSE(_platform.post(window, Ping, 0, 0, uitest::trackedPayload(freed)));
    EXPECT_EQ(1, freed.load()) << "the refused post's payload is freed at once";
    // Takes the message queued before the destroy. Its window is gone, so the payload is freed and
    // the handler does not run.
    _platform.pumpPending();
    EXPECT_EQ(2, freed.load());
    EXPECT_EQ(0, delivered);

    // A payload a procedure receives is freed with the message after the procedure returns.
    const WindowHandle other = _recorder.create();
    int seenValue = 0;
    _recorder.on(Pong,
                 [&](Message& message)
                 {
                     // The handler only looks at the payload and leaves ownership with the
                     // message. -1 would show that no payload of this type arrived.
                     const auto* box = message.payload.get<std::unique_ptr<Tracked>>();
                     seenValue = box ? (*box)->value() : -1;
                     return 0;
                 });
    ASSERT_TRUE(_platform.post(other, Pong, 0, 0, uitest::trackedPayload(freed, 5)));
    _platform.pumpPending();
    EXPECT_EQ(5, seenValue);
    EXPECT_EQ(3, freed.load());
}

TEST_F(PlatformQueueTest, ACrossThreadSendBlocksUntilTheOwnerPumps)
{
    const WindowHandle window = _recorder.create();
    // A plain bool is enough, as the handler and the loop condition share this thread. The flag
    // set by the sender thread is atomic because this thread reads it while the sender may still
    // be running.
    bool handled = false;
    _recorder.on(Ping,
                 [&](Message& message)
                 {
                     handled = true;
                     return static_cast<LResult>(message.wParam * 2);
                 });
    std::atomic<bool> returned{false};
    // Written by the sender and read here only after join(), which orders the two accesses.
    std::optional<LResult> answer;
    std::thread sender(
        [&]
        {
            answer = _platform.send(window, Ping, 21);
            returned = true;
        });
    // The sender waits until this thread takes its message: nothing else answers it.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return _platform.queuedForTest(_platform.uiThread()) == 1; }));
    // The message is queued but this thread has not pumped yet, so the sender must still be inside
    // send.
    EXPECT_FALSE(returned.load());
    _platform.runLoop([&] { return handled; });
    sender.join();
    // The handler doubles wParam: 21 * 2 = 42 travels back as the result of the send.
    EXPECT_EQ(42, answer);
}

TEST_F(PlatformQueueTest, ASendWithATimeOutGivesUpWhenTheOwnerDoesNotPump)
{
    const WindowHandle window = _recorder.create();
    _recorder.on(Ping, [](Message&) { return 3; });
    // Starts with a value, so the empty optional checked below can only come from the call.
    std::optional<LResult> answer = 1;
    std::thread sender(
        [&]
        { answer = _platform.sendTimeout(window, Ping, 0, 0, {}, std::chrono::milliseconds(1)); });
    // Joins without pumping, so the one-millisecond limit is the only way for the sender to get
    // out.
    sender.join();
    EXPECT_EQ(std::nullopt, answer);
    // The message is still queued and taken later, as the owner pumps.
    EXPECT_EQ(1U, _platform.pumpPending());
    // The handler still ran for the abandoned send; its answer of 3 has no one left to go to.
    EXPECT_EQ(std::make_pair(window, Ping), _recorder.log.back());
    EXPECT_EQ(3, _platform.sendTimeout(window, Ping, 0, 0, {}, std::chrono::milliseconds(1)))
        << "on the owner thread it runs at once";
}

TEST_F(PlatformQueueTest, ASendWhoseWindowGoesBeforeItIsTakenFails)
{
    const WindowHandle window = _recorder.create();
    std::atomic<int> freed{0};
    // Set to 1 beforehand so that an untouched variable cannot pass for a failed send.
    std::optional<LResult> answer = 1;
    std::thread sender(
        [&] { answer = _platform.send(window, Ping, 0, 0, uitest::trackedPayload(freed)); });
    ASSERT_TRUE(
        testsupport::waitFor([&] { return _platform.queuedForTest(_platform.uiThread()) == 1; }));
    ASSERT_TRUE(_platform.destroyWindow(window));
    // Has to come before the join: the sender is blocked in send, and this thread owns the queue
    // that its message sits in.
    _platform.pumpPending();
    sender.join();
    EXPECT_EQ(std::nullopt, answer);
    // The payload of a send that was never delivered is freed too, and only once.
    EXPECT_EQ(1, freed.load());
    EXPECT_EQ(0U,
              std::count(_recorder.log.begin(), _recorder.log.end(), std::make_pair(window, Ping)));
}

TEST_F(PlatformQueueTest, ANestedLoopAnswersSendsAndDispatchesPostsInOrder)
{
    const WindowHandle window = _recorder.create();
    std::vector<std::string> events;
    bool pongSeen = false;
    std::atomic<bool> sendAnswered{false};
    std::thread sender;
    // Ping's handler opens a nested (modal) loop that ends when Pong arrived: meanwhile a
    // post queued behind Ping and a send from another thread are both handled inside it.
    _recorder.on(Ping,
                 [&](Message&)
                 {
                     events.emplace_back("ping begins");
                     // Started from inside the handler, so the outer loop is already busy with
                     // Ping and only the nested loop below can answer the send.
                     sender = std::thread(
                         [&]
                         {
                             EXPECT_EQ(7, _platform.send(window, WM_APP + 3));
                             sendAnswered = true;
                             // Posted only after the send has returned, which fixes "send" before
                             // "pong" in every run.
                             _platform.post(window, Pong);
                         });
                     _platform.runLoop([&] { return pongSeen; });
                     events.emplace_back("ping ends");
                     return 0;
                 });
    _recorder.on(WM_APP + 3,
                 [&](Message&)
                 {
                     events.emplace_back("send");
                     return 7;
                 });
    _recorder.on(WM_APP + 4,
                 [&](Message&)
                 {
                     events.emplace_back("queued behind ping");
                     return 0;
                 });
    _recorder.on(Pong,
                 [&](Message&)
                 {
                     events.emplace_back("pong");
                     pongSeen = true;
                     return 0;
                 });
    ASSERT_TRUE(_platform.post(window, Ping));
    ASSERT_TRUE(_platform.post(window, WM_APP + 4));
    // Five events mean that the nested loop has ended as well, because "ping ends" is added after
    // it returns.
    _platform.runLoop([&] { return events.size() == 5; });
    sender.join();
    EXPECT_TRUE(sendAnswered.load());
    const std::vector<std::string> expected{"ping begins", "queued behind ping", "send", "pong",
                                            "ping ends"};
    // The send may be taken before or after the post queued behind Ping: both are inside.
    ASSERT_EQ(5U, events.size());
    EXPECT_EQ("ping begins", events.front());
    EXPECT_EQ("ping ends", events.back());
    // Index 3 is certain: "ping begins" comes first, the send and the earlier post fill 1 and 2 in
    // either order, and Pong was queued behind both.
    EXPECT_EQ("pong", events[3]);
    // This form reads as many elements from expected as events holds, so it relies on the size
    // check above.
    EXPECT_TRUE(std::is_permutation(events.begin(), events.end(), expected.begin()));
}

TEST_F(PlatformQueueTest, TwoThreadsThatSendToEachOtherGoOn)
{
    const WindowHandle mine = _recorder.create();
    // Stored by the other thread and read in this thread's handler. The store comes before the
    // send that triggers that handler, so the handler sees a real handle.
    std::atomic<WindowHandle> theirs{0};
    std::atomic<bool> stop{false};
    // The other thread owns a window too; its procedure answers 5.
    std::thread other(
        [&]
        {
            // Built on the other thread because a window belongs to the thread that creates it. It
            // needs its own class name, as "Recorder" is already registered on this platform.
            Recorder otherRecorder(_platform, u"Other");
            otherRecorder.on(Ping, [](Message&) { return 5; });
            theirs = otherRecorder.create();
            // It sends to this thread's window, whose procedure sends back to it.
            EXPECT_EQ(6, _platform.send(mine, Ping));
            _platform.runLoop([&] { return stop.load(); });
            // Must happen on this thread, as calls from a thread that does not own the window are
            // refused, and before otherRecorder goes, since the class procedure uses it.
            _platform.destroyWindow(theirs);
        });
    bool handled = false;
    _recorder.on(Ping,
                 [&](Message&)
                 {
                     // The other thread is itself blocked in its send to mine, yet it has to
                     // answer this one with 5. That gives 5 + 1 = 6 as its own answer; if each
                     // thread waited without serving sends, both would hang.
                     const std::optional<LResult> inner = _platform.send(theirs, Ping);
                     handled = true;
                     // A failed inner send would yield 0 + 1 = 1, which the other thread's check
                     // for 6 catches.
                     return inner.value_or(0) + 1;
                 });
    _platform.runLoop([&] { return handled; });
    stop = true;
    // Setting the flag puts nothing in the queue, so a sleeping loop needs this to test its
    // condition again.
    _platform.wake();
    other.join();
}

TEST_F(PlatformQueueTest, DispatchRunsOnTheUiThreadInOrderWithPosts)
{
    const WindowHandle window = _recorder.create();
    // Appended to only on the UI thread, by the handler and by the dispatched function, so it
    // needs no lock.
    std::vector<int> order;
    _recorder.on(Ping,
                 [&](Message& message)
                 {
                     order.push_back(static_cast<int>(message.wParam));
                     return 0;
                 });
    std::thread worker(
        [&]
        {
            _platform.post(window, Ping, 1);
            _platform.dispatch(
                [&]
                {
                    EXPECT_TRUE(_platform.isUiThread());
                    order.push_back(2);
                });
            _platform.post(window, Ping, 3);
        });
    worker.join();
    // The dispatched function counts like a post: two messages and one function make 3.
    EXPECT_EQ(3U, _platform.pumpPending());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

TEST_F(PlatformQueueTest, AWaitPumpingSendsAnswersSendsButLeavesPosts)
{
    const WindowHandle window = _recorder.create();
    int posts = 0;
    _recorder.on(Ping,
                 [&](Message&)
                 {
                     ++posts;
                     return 0;
                 });
    _recorder.on(Pong, [](Message&) { return 9; });
    std::atomic<bool> finished{false};
    std::thread worker(
        [&]
        {
            // Queued ahead of the send, so the wait has to pass over this post to answer the send.
            _platform.post(window, Ping);
            EXPECT_EQ(9, _platform.send(window, Pong));
            finished = true;
            // The flag alone would not rouse the waiting thread, whose limit is a whole minute.
            _platform.wake();
        });
    EXPECT_TRUE(
        _platform.waitPumpingSends([&] { return finished.load(); }, std::chrono::minutes(1)));
    worker.join();
    EXPECT_EQ(0, posts);
    // The skipped post was kept, not dropped, and an ordinary pump delivers it.
    EXPECT_EQ(1U, _platform.pumpPending());
    EXPECT_EQ(1, posts);
    // A condition that never holds makes the wait return false once the time is up.
    EXPECT_FALSE(_platform.waitPumpingSends([] { return false; }, std::chrono::milliseconds(1)));
}

TEST_F(PlatformQueueTest, ASetAgainTimerReplacesTheOldOneAndAKilledOneStops)
{
    // From here time moves only through advanceClockForTest, so the due times below are exact and
    // do not depend on how fast the test runs.
    _platform.setManualClockForTest(1000);
    const WindowHandle window = _recorder.create();
    ASSERT_TRUE(_platform.setTimer(window, 1, std::chrono::milliseconds(100)));
    EXPECT_EQ(1000U, _platform.tickCount());
    // Counts over the whole log, which is never cleared here, so the expected numbers are running
    // totals.
    auto timers = [&]
    {
        std::size_t count = 0;
        for (const auto& [target, id] : _recorder.log)
            count += id == WM_TIMER ? 1 : 0;
        return count;
    };

    // Set at 1000 with a period of 100, the timer is due at 1100: at 1099 nothing fires, one
    // millisecond later it does.
    _platform.advanceClockForTest(std::chrono::milliseconds(99));
    _platform.pumpPending();
    EXPECT_EQ(0U, timers());
    _platform.advanceClockForTest(std::chrono::milliseconds(1));
    _platform.pumpPending();
    EXPECT_EQ(1U, timers());

    // Late by many periods: still one WM_TIMER per pass.
    _platform.advanceClockForTest(std::chrono::milliseconds(1000));
    // The clock jumps from 1100 to 2100, ten periods, but the total grows by just one.
    _platform.pumpPending();
    EXPECT_EQ(2U, timers());

    // Set again under its id: the new period counts from now, the old one is gone.
    ASSERT_TRUE(_platform.setTimer(window, 1, std::chrono::milliseconds(500)));
    // At 2200 a timer still on the old period of 100 would fire. The new one, set at 2100 with
    // 500, is due at 2600, which the next advance reaches.
    _platform.advanceClockForTest(std::chrono::milliseconds(100));
    _platform.pumpPending();
    EXPECT_EQ(2U, timers());
    _platform.advanceClockForTest(std::chrono::milliseconds(400));
    _platform.pumpPending();
    EXPECT_EQ(3U, timers());

    EXPECT_TRUE(_platform.killTimer(window, 1));
    // The first call removed the timer, so the second finds none and says so.
    EXPECT_FALSE(_platform.killTimer(window, 1));
    _platform.advanceClockForTest(std::chrono::milliseconds(5000));
    _platform.pumpPending();
    EXPECT_EQ(3U, timers());
    // A period of zero is refused.
    EXPECT_FALSE(_platform.setTimer(window, 2, std::chrono::milliseconds(0)));

    // A timer is the window's: it stops with it.
    ASSERT_TRUE(_platform.setTimer(window, 3, std::chrono::milliseconds(10)));
    ASSERT_TRUE(_platform.destroyWindow(window));
    _platform.advanceClockForTest(std::chrono::milliseconds(10));
    _platform.pumpPending();
    EXPECT_EQ(3U, timers());
}

TEST_F(PlatformQueueTest, ARunningLoopWakesForATimerOnTheManualClock)
{
    _platform.setManualClockForTest(0);
    const WindowHandle window = _recorder.create();
    bool fired = false;
    _recorder.on(WM_TIMER,
                 [&](Message& message)
                 {
                     // wParam of WM_TIMER is the timer's id.
                     fired = message.wParam == 4;
                     // The timer is removed from within its own handler, where it still counts as
                     // set, so the kill succeeds and the answer is 0.
                     return _platform.killTimer(window, 4) ? 0 : 1;
                 });
    ASSERT_TRUE(_platform.setTimer(window, 4, std::chrono::milliseconds(250)));
    // Either order works: if the loop is already asleep, advancing the clock has to wake it, as
    // nothing here calls wake(); if the clock moves first, the timer is due when the loop starts.
    std::thread clock([&] { _platform.advanceClockForTest(std::chrono::milliseconds(250)); });
    _platform.runLoop([&] { return fired; });
    clock.join();
}

TEST_F(PlatformQueueTest, CallsOnAWindowOfAnotherThreadAreRefused)
{
    const WindowHandle window = _recorder.create();
    Log::CaptureForTest capture(Log::Level::Error);
    std::thread other(
        [&]
        {
            EXPECT_FALSE(_platform.destroyWindow(window));
            EXPECT_FALSE(_platform.setTimer(window, 1, std::chrono::milliseconds(10)));
            EXPECT_FALSE(_platform.setWindowText(window, u"x"));
        });
    other.join();
    // The refused destroy left the window in place.
    EXPECT_TRUE(_platform.isWindow(window));
}

TEST_F(PlatformQueueTest, TheTestUserAnswersMessageBoxesWhileQueuedPostsRun)
{
    const WindowHandle window = _recorder.create();
    bool postRan = false;
    _recorder.on(Ping,
                 [&](Message&)
                 {
                     postRan = true;
                     return 0;
                 });
    ASSERT_TRUE(_platform.post(window, Ping));
    bool postRanBeforeAnswer = false;
    // Scripts the answer for the first box only; the two boxes after it get their default button.
    _platform.testUser().messageBoxes().answer(
        [&](const MessageBoxCall&)
        {
            // Taken at the moment the box is answered. Nothing has pumped since the post, so only
            // the box's own loop can have delivered it.
            postRanBeforeAnswer = postRan;
            return MessageBoxResult::No;
        });
    // With Yes and No, the second button is the default, which is why the unscripted box below
    // answers No.
    const MessageBoxStyle yesNo{MessageBoxButtons::YesNo, MessageBoxIcon::Warning, 2};
    EXPECT_EQ(MessageBoxResult::No, _platform.messageBox(window, u"Sign in?", u"Sign in", yesNo));
    EXPECT_TRUE(postRanBeforeAnswer) << "the box's modal loop dispatches what was queued";

    // Unscripted: the default button. A gone owner becomes none.
    EXPECT_EQ(MessageBoxResult::No, _platform.messageBox(window, u"Again?", u"Sign in", yesNo));
    // 424242 is no window of this test. The box is still shown, and its recorded owner is 0.
    EXPECT_EQ(MessageBoxResult::Ok,
              _platform.messageBox(424242, u"Text", u"ERROR", MessageBoxStyle{}));
    const std::vector<MessageBoxCall> calls = _platform.testUser().messageBoxes().calls();
    // Scripted and unscripted boxes are both recorded, in the order they were shown.
    ASSERT_EQ(3U, calls.size());
    EXPECT_EQ(window, calls[0].owner);
    EXPECT_EQ(u"Sign in?", calls[0].text);
    EXPECT_EQ(MessageBoxIcon::Warning, calls[0].style.icon);
    EXPECT_EQ(0U, calls[2].owner);
    EXPECT_EQ(u"ERROR", calls[2].caption);
}

TEST_F(PlatformQueueTest, GeometryMovesSendSizeAndShowTracksVisibility)
{
    const WindowHandle window = _recorder.create();
    std::intptr_t sizeParam = 0;
    _recorder.on(WM_SIZE,
                 [&](Message& message)
                 {
                     sizeParam = message.lParam;
                     return 0;
                 });
    // The Rect holds edges, not a size: 310 - 10 = 300 wide and 220 - 20 = 200 high. The client
    // area has that full size, and WM_SIZE packs it into lParam with the height in the high word
    // and the width in the low word.
    ASSERT_TRUE(_platform.setWindowPos(window, Rect{10, 20, 310, 220}, SWP_NOZORDER));
    EXPECT_EQ((Rect{10, 20, 310, 220}), _platform.windowRect(window));
    EXPECT_EQ((Rect{0, 0, 300, 200}), _platform.clientRect(window));
    EXPECT_EQ((200 << 16) | 300, sizeParam);
    // With SWP_NOSIZE only the left and top edges count. The size stays 300 by 200, so the far
    // corner becomes 50 + 300 = 350 and 60 + 200 = 260.
    ASSERT_TRUE(_platform.setWindowPos(window, Rect{50, 60, 0, 0}, SWP_NOSIZE));
    EXPECT_EQ((Rect{50, 60, 350, 260}), _platform.windowRect(window));

    // Maximised: the work area of its monitor, and back.
    EXPECT_FALSE(_platform.isVisible(window));
    // showWindow returns whether the window was visible before the call: false here, true for the
    // restore and the hide below.
    EXPECT_EQ(false, _platform.showWindow(window, ShowCommand::ShowMaximized));
    EXPECT_TRUE(_platform.isVisible(window));
    EXPECT_TRUE(_platform.isZoomed(window));
    EXPECT_EQ((Rect{0, 0, 1920, 1040}), _platform.windowRect(window));
    EXPECT_EQ((1040 << 16) | 1920, sizeParam);
    EXPECT_EQ(window, _platform.foregroundWindow());
    EXPECT_EQ(true, _platform.showWindow(window, ShowCommand::Restore));
    // Restoring brings back the position held before maximising, so that rectangle must survive
    // while the window fills the work area.
    EXPECT_EQ((Rect{50, 60, 350, 260}), _platform.windowRect(window));
    EXPECT_FALSE(_platform.isZoomed(window));
    EXPECT_EQ(true, _platform.showWindow(window, ShowCommand::Hide));
    // Hiding has to clear both the reported visibility and the WS_VISIBLE style bit; either one
    // left set fails the check.
    EXPECT_FALSE(_platform.isVisible(window) || (_platform.style(window) & WS_VISIBLE) != 0);
}

} // namespace
