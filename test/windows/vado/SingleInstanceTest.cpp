// One instance per user, data folder and elevation: the instance name and the hand-over text, the
// first instance's answer to a hand-over, and second instances in processes of their own.

#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/SingleInstance.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/ChildCheck.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Files = std::deque<ShellValues::QueuedFile>;

// The first expectation shows the two-part name, identity and folder with a blank between them.
// The second shows what elevation adds: the same form with " administrator" at the end.
TEST(SingleInstanceNamesTest, TheNameJoinsIdentityFolderAndElevation)
{
    EXPECT_EQ(
        u"Tarvel Limited.Tarveldesk /home/ada/.local/share/Tarveldesk",
        instanceNameFor(u"Tarvel Limited.Tarveldesk", "/home/ada/.local/share/Tarveldesk", false));
    // The folder goes in with backslashes and comes out with forward slashes, so "C:\\Users\\ada"
    // is expected as "C:/Users/ada".
    EXPECT_EQ(u"Tarvel Limited.Tarveldesk C:/Users/ada/AppData/Local/Tarveldesk administrator",
              instanceNameFor(u"Tarvel Limited.Tarveldesk",
                              "C:\\Users\\ada\\AppData\\Local\\Tarveldesk", true));
}

TEST(SingleInstanceNamesTest, TheHandOverTextIsEachArgumentsFileUriAndABlank)
{
    const std::string cwd = Poco::Path::current();
    struct TextCase
    {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The switch counts only as a whole argument: in the second row it empties the text although a
    // file follows, while in the fourth the same words at the end of a path name an ordinary file.
    // A blank can end each URI because blanks inside a name become %20.
    const TextCase cases[] = {
        {{}, ""},
        {{"--disable-background-networking", "/tmp/a.odt"}, ""},
        {{"/tmp/a b.odt"}, "file:///tmp/a%20b.odt "},
        {{"/tmp/a.odt", "/tmp/b.ods", "/tmp/--disable-background-networking"},
         "file:///tmp/a.odt file:///tmp/b.ods file:///tmp/--disable-background-networking "},
        {{"rel.odt"}, "file://" + cwd + "rel.odt "},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.expected, handOverText(c.arguments)) << testing::PrintToString(c.arguments);
}

// The test process plays the first instance: its platform delivers messages to procedure(), which
// answers a WM_COPYDATA through acceptHandOver(). Second instances are either forked children or
// further SingleInstance objects on the same platform. ShellValues is shared by the whole process,
// so it is reset before and after each test.
class SingleInstanceTest : public testing::Test
{
protected:
    SingleInstanceTest()
    {
        ShellValues::resetForTest();
        ShellValues& values = ShellValues::get();
        values.appUserModelId = u"Tarvel Limited.Tarveldesk";
        // The instance name is joined from this folder, so it belongs to the test and does not
        // meet that of a program already running.
        values.dataDir = _folder.path("data");
        // The mailbox goes under the data folder, whatever session runs the tests.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            _runtime = runtime;
        ::unsetenv("XDG_RUNTIME_DIR");
        _platform.registerClass(
            ui::WindowClass{u"VADOHiddenOwnerWindow",
                            [this](ui::Message& message) { return procedure(message); }, 0});
    }
    ~SingleInstanceTest() override
    {
        // A variable that was not set to begin with simply stays unset.
        if (_runtime)
            ::setenv("XDG_RUNTIME_DIR", _runtime->c_str(), 1);
        ShellValues::resetForTest();
    }

    // The window's text is the instance name at the time of the call, so tests that use the
    // mailbox call settle() first, which fills that name in.
    ui::WindowHandle createHiddenOwner()
    {
        ui::WindowCreation creation;
        creation.className = u"VADOHiddenOwnerWindow";
        creation.text = ShellValues::get().instanceName;
        ShellValues::get().hiddenOwnerWindow = _platform.createWindow(creation);
        return ShellValues::get().hiddenOwnerWindow;
    }

    // Notes every message before it is answered, so a refused hand-over is counted just like one
    // that is taken.
    ui::LResult procedure(ui::Message& message)
    {
        _messages.push_back(message.id);
        if (message.id != ui::WM_COPYDATA)
            return _platform.defaultProcedure(message);
        const ui::LResult answer = acceptHandOver(_windows, message);
        // Set after the answer is made: the first hand-over still finds no running loop and gets
        // 0, and the next one finds it running.
        if (_startLoopOnFirstHandOver)
            ShellValues::get().messageLoopRunning = true;
        return answer;
    }

    // Posted messages count only once they have been dispatched, so tests pump before they ask.
    std::size_t count(std::uint32_t id) const
    {
        return static_cast<std::size_t>(std::count(_messages.begin(), _messages.end(), id));
    }

    /// A second instance in a process of its own, started with `arguments`; its exit status is
    /// 0 when it handed them over.
    static pid_t forkSecondInstance(const std::vector<std::string>& arguments)
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            // The child needs a platform of its own, since the one it inherits in memory belongs
            // to the parent's test.
            ui::HeadlessPlatform platform;
            SingleInstance second(platform);
            CHILD_CHECK(second.settle(arguments) == SingleInstance::Role::HandedOver);
            // _Exit runs no destructors, so the child leaves the temp folder and the first
            // instance's objects, which it holds as copies, to the parent.
            std::_Exit(0);
        }
        return child;
    }

    /// Pumps this (the UI) thread until the child has ended; its exit status.
    int pumpUntilEnded(pid_t child)
    {
        std::atomic<bool> ended{false};
        int status = -1;
        std::thread waiter(
            [&]
            {
                ::waitpid(child, &status, 0);
                ended = true;
                _platform.wake();
            });
        _platform.runLoop([&] { return ended.load(); });
        // The status is a plain int written by the waiter; the join makes it complete before it is
        // read below.
        waiter.join();
        _platform.pumpPending();
        // An exit code is returned as it is; a child ended by signal 9 gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    testsupport::TempFolder _folder{"tvsingle"};
    std::optional<std::string> _runtime;
    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    std::vector<std::uint32_t> _messages;
    bool _startLoopOnFirstHandOver = false;
};

TEST_F(SingleInstanceTest, TheFirstInstanceQueuesWhatAHandOverNamesAndRefusesUntilItsLoopRuns)
{
    const ui::WindowHandle owner = createHiddenOwner();
    // Calls acceptHandOver() directly rather than through procedure(), so only the messages it
    // posts are counted in this test.
    auto handOver = [&](std::uintptr_t kind, std::string text)
    {
        ui::Message message(owner, ui::WM_COPYDATA, 0, 0,
                            ui::Payload::of(ui::CopyData{kind, std::move(text)}));
        return acceptHandOver(_windows, message);
    };

    EXPECT_EQ(0, handOver(HandOverKind, "file:///a.odt ")) << "the loop does not run yet";
    ShellValues::get().messageLoopRunning = true;
    // Kind 2 is not a hand-over and is refused even though the loop now runs.
    EXPECT_EQ(0, handOver(2, "file:///a.odt "));
    // Blanks separate the URIs and a doubled one adds no empty entry. What follows the line break
    // is not taken, so d.odt is missing from the queue below. The display name is the last part of
    // the path, decoded: a%20b.odt becomes "a b.odt".
    EXPECT_EQ(1, handOver(HandOverKind, "file:///docs/a%20b.odt  file:///c.ods \nfile:///d.odt"));
    EXPECT_EQ(1, handOver(HandOverKind, "file:///e.odp "));
    _platform.pumpPending();
    EXPECT_EQ((Files{{"a b.odt", "file:///docs/a%20b.odt"},
                     {"c.ods", "file:///c.ods"},
                     {"e.odp", "file:///e.odp"}}),
              ShellValues::get().filesToOpen);
    EXPECT_EQ(1u, count(ui::WM_APP + 2)) << "only a queue that was empty is started";
    EXPECT_EQ(0u, count(ui::WM_APP + 12));

    // No document: a new window with the Start page instead.
    EXPECT_EQ(1, handOver(HandOverKind, ""));
    EXPECT_EQ(1, handOver(HandOverKind, "   \n"));
    _platform.pumpPending();
    EXPECT_EQ(2u, count(ui::WM_APP + 12));
    EXPECT_EQ(3u, ShellValues::get().filesToOpen.size());
}

TEST_F(SingleInstanceTest, SecondInstancesHandTheirDocumentsOrNothingToTheFirst)
{
    SingleInstance first(_platform);
    // The first instance's own argument is not queued by settle(); the list checked further down
    // holds the child's files only.
    ASSERT_EQ(SingleInstance::Role::First, first.settle({"/tmp/ignored.odt"}));
    EXPECT_EQ(u"Tarvel Limited.Tarveldesk " + Util::utf8ToUtf16(_folder.path("data")),
              ShellValues::get().instanceName);
    // Started before the first instance has its window: it finds no mailbox and tries again.
    const pid_t child = forkSecondInstance({"/tmp/one.odt", "/tmp/t w o.odt", "/tmp/three.odp"});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(first.listen(createHiddenOwner()));
    ShellValues::get().messageLoopRunning = true;
    EXPECT_EQ(0, pumpUntilEnded(child));
    EXPECT_EQ((Files{{"one.odt", "file:///tmp/one.odt"},
                     {"t w o.odt", "file:///tmp/t%20w%20o.odt"},
                     {"three.odp", "file:///tmp/three.odp"}}),
              ShellValues::get().filesToOpen);
    // Three files in one hand-over ask for the queue to be started once.
    EXPECT_EQ(1u, count(ui::WM_APP + 2));

    // The switch empties the hand-over text, so the first instance is asked for a new window and
    // its queue keeps the three earlier files.
    const pid_t empty = forkSecondInstance({"--disable-background-networking", "/tmp/x.odt"});
    ASSERT_GT(empty, 0);
    EXPECT_EQ(0, pumpUntilEnded(empty));
    EXPECT_EQ(1u, count(ui::WM_APP + 12));
    EXPECT_EQ(3u, ShellValues::get().filesToOpen.size());
}

TEST_F(SingleInstanceTest, AHandOverBeforeTheFirstsLoopRunsIsRetried)
{
    SingleInstance first(_platform);
    ASSERT_EQ(SingleInstance::Role::First, first.settle({}));
    ASSERT_TRUE(first.listen(createHiddenOwner()));
    _startLoopOnFirstHandOver = true;
    const pid_t child = forkSecondInstance({"/tmp/late.odt"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, pumpUntilEnded(child));
    EXPECT_EQ(2u, count(ui::WM_COPYDATA)) << "refused once, then taken";
    EXPECT_EQ((Files{{"late.odt", "file:///tmp/late.odt"}}), ShellValues::get().filesToOpen);
}

TEST_F(SingleInstanceTest, AFirstInstanceThatNeverAnswersIsReportedAfterTenSeconds)
{
    // Another process would hold the lock: here another rendezvous of the same name does.
    ui::InstanceRendezvous holder(
        instanceNameFor(u"Tarvel Limited.Tarveldesk", _folder.path("data"), false),
        _folder.path("data/instances"));
    // The holder has the lock but no window that listens, so the second instance can neither
    // become the first nor hand anything over.
    ASSERT_EQ(ui::InstanceRendezvous::Lock::Acquired, holder.acquire(std::chrono::milliseconds(0)));

    _platform.setManualClockForTest(1000);
    std::atomic<bool> settled{false};
    // settle() blocks this thread, so another one moves the clock: at 500 ms a step, ten seconds
    // take 20 steps. It stops once settled is set.
    std::thread clock(
        [&]
        {
            // The ten seconds pass on the platform's clock, however long each round takes.
            testsupport::waitFor(
                [&]
                {
                    _platform.advanceClockForTest(std::chrono::milliseconds(500));
                    return settled.load();
                });
        });
    SingleInstance second(_platform);
    const SingleInstance::Role role = second.settle({"/tmp/a.odt"});
    settled = true;
    clock.join();
    EXPECT_EQ(SingleInstance::Role::GaveUp, role);
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(0u, boxes[0].owner);
    EXPECT_EQ(u"Tarveldesk is already running, but it does not respond. Close it and try again.",
              boxes[0].text);
    EXPECT_EQ(u"Tarveldesk", boxes[0].caption);
    EXPECT_EQ(ui::MessageBoxIcon::Warning, boxes[0].style.icon);
    // An instance that gave up is not the first and must not open a mailbox.
    EXPECT_FALSE(second.listen(createHiddenOwner()));
}

TEST_F(SingleInstanceTest, AnElevatedInstanceHasANameOfItsOwnAndRunsBesideTheOther)
{
    SingleInstance normal(_platform);
    ASSERT_EQ(SingleInstance::Role::First, normal.settle({}));
    const std::u16string normalName = ShellValues::get().instanceName;
    // Set before the second object is made. The longer name means another lock, so both are first
    // while the normal instance still holds its own.
    _platform.desktop().setElevated(true);
    SingleInstance elevated(_platform);
    EXPECT_EQ(SingleInstance::Role::First, elevated.settle({}));
    EXPECT_EQ(normalName + u" administrator", ShellValues::get().instanceName);
}

} // namespace
