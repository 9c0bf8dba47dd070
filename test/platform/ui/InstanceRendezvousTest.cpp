// Where instances meet: the private folder, the lock, and hand-overs through the mailbox to a
// window of the UI thread, with their refusals.

#include "platform/ui/InstanceRendezvous.hpp"

#include "common/Log.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

using ui::InstanceRendezvous;

// The window's handler keeps each text it gets and makes its answer from the kind and the length,
// so a test can check both directions of a hand-over. `handOver` sends from a second thread while
// the test's own thread pumps the window.
class InstanceRendezvousTest : public testing::Test
{
protected:
    InstanceRendezvousTest()
    {
        _window = _recorder.create();
        _recorder.on(ui::WM_COPYDATA,
                     [this](ui::Message& message) -> ui::LResult
                     {
                         const ui::CopyData* data = message.payload.get<ui::CopyData>();
                         if (data == nullptr)
                             return -1;
                         _received.push_back(data->data);
                         return static_cast<ui::LResult>(data->kind * 1000 + data->data.size());
                     });
    }

    /// Hands `text` over from another thread while this (the UI) thread pumps.
    InstanceRendezvous::HandOverResult handOver(const InstanceRendezvous& rendezvous,
                                                const std::string& text)
    {
        // Only the flag is atomic. `result` is written before the flag is set and read after the
        // join, so it needs no lock.
        std::atomic<bool> done{false};
        InstanceRendezvous::HandOverResult result;
        std::thread sender(
            [&]
            {
                result = rendezvous.handOver(7, text, std::chrono::seconds(10));
                done = true;
                // Comes after `done` is set, so the loop finds its condition true when it wakes.
                _platform.wake();
            });
        _platform.runLoop([&] { return done.load(); });
        sender.join();
        return result;
    }

    std::string folder() const { return _folder.path("run"); }

    testsupport::TempFolder _folder{"tvrendezvous"};
    ui::HeadlessPlatform _platform;
    uitest::Recorder _recorder{_platform, u"HiddenOwner"};
    ui::WindowHandle _window = 0;
    // Filled by the window's handler, which runs in the pumping thread, so the tests read it
    // without a lock.
    std::vector<std::string> _received;
};

TEST_F(InstanceRendezvousTest, TheFolderIsMadePrivateAndALinkIsRefused)
{
    {
        const InstanceRendezvous fresh(u"App /data", folder());
        EXPECT_TRUE(fresh.usable());
        EXPECT_EQ(0700u, _folder.mode("run"));
    }
    // A folder that exists with wider rights is not refused: the next rendezvous narrows it to
    // 0700 again.
    ASSERT_EQ(0, ::chmod(folder().c_str(), 0755));
    {
        const InstanceRendezvous widened(u"App /data", folder());
        EXPECT_TRUE(widened.usable());
        EXPECT_EQ(0700u, _folder.mode("run"));
    }
    // The link leads to the folder accepted just above, so what is refused is the link itself and
    // not its target.
    ASSERT_EQ(0, ::symlink(folder().c_str(), _folder.path("link").c_str()));
    Log::CaptureForTest capture("error");
    const InstanceRendezvous linked(u"App /data", _folder.path("link"));
    EXPECT_FALSE(linked.usable());
    EXPECT_EQ(InstanceRendezvous::Lock::Failed,
              const_cast<InstanceRendezvous&>(linked).acquire(std::chrono::milliseconds(0)));
    // One line in all, for the construction and the failed acquire together.
    EXPECT_EQ(1u, capture.count("Refusing the instance folder"));
}

TEST_F(InstanceRendezvousTest, TheFolderIsTheSessionsRuntimeFolderElseUnderTheDataFolder)
{
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // A copy, because setenv may invalidate the text getenv pointed to. After the changes `before`
    // only tells whether the variable was set.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ("/run/user/1000/Tarveldesk", InstanceRendezvous::folderFor("Tarveldesk", "/d/"));
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative runtime folder counts as none. The data folder gives the same path with its
    // closing slash as without it below.
    EXPECT_EQ("/d/instances", InstanceRendezvous::folderFor("Tarveldesk", "/d/"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ("/d/instances", InstanceRendezvous::folderFor("Tarveldesk", "/d"));
    // A variable that was unset at the start stays unset, as the unsetenv above left it.
    if (before != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(InstanceRendezvousTest, OneHolderPerNameUntilItGoes)
{
    auto first = std::make_unique<InstanceRendezvous>(u"App /data", folder());
    InstanceRendezvous second(u"App /data", folder());
    InstanceRendezvous other(u"App /data administrator", folder());
    EXPECT_NE(first->lockPath(), other.lockPath());
    EXPECT_EQ(InstanceRendezvous::Lock::Acquired, first->acquire(std::chrono::milliseconds(0)));
    // Both objects live in one process, so the lock has to belong to the object's own open file: a
    // record lock owned by the process would be granted to `second` as well.
    EXPECT_EQ(InstanceRendezvous::Lock::Busy, second.acquire(std::chrono::milliseconds(20)));
    EXPECT_EQ(InstanceRendezvous::Lock::Acquired, other.acquire(std::chrono::milliseconds(0)));
    first.reset();
    EXPECT_EQ(InstanceRendezvous::Lock::Acquired, second.acquire(std::chrono::milliseconds(0)));
    EXPECT_TRUE(second.holdsLock());
}

TEST_F(InstanceRendezvousTest, AHandOverReachesTheWindowAndItsAnswerComesBack)
{
    InstanceRendezvous first(u"App /data", folder());
    const InstanceRendezvous second(u"App /data", folder());
    // Nobody listens yet, so "early" is dropped and not kept for later: the list checked at the
    // end doesn't hold it.
    EXPECT_EQ(InstanceRendezvous::HandOver::NoListener, handOver(second, "early").outcome);

    Log::CaptureForTest capture("error");
    EXPECT_FALSE(first.listen(_platform, _window)) << "not without the lock";
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, first.acquire(std::chrono::milliseconds(0)));
    ASSERT_TRUE(first.listen(_platform, _window));
    // The substring drops the folder and the slash after it, leaving the socket's file name.
    EXPECT_EQ(0600u, _folder.mode("run/" + first.socketPath().substr(folder().size() + 1)));

    const InstanceRendezvous::HandOverResult answered = handOver(second, "file:///a.odt ");
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, answered.outcome);
    EXPECT_EQ(7014, answered.answer);
    // An empty text is a hand-over like any other: the window gets it and answers.
    const InstanceRendezvous::HandOverResult empty = handOver(second, "");
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, empty.outcome);
    EXPECT_EQ(7000, empty.answer);
    EXPECT_EQ((std::vector<std::string>{"file:///a.odt ", ""}), _received);
}

TEST_F(InstanceRendezvousTest, AFolderTooLongForASocketAddressStillMeets)
{
    // A data folder of 200 bytes: its socket path is far past what a socket address holds.
    std::string deep = _folder.path("d");
    while (deep.size() < 200)
        deep += "/long-folder-name";
    // The loop overshoots by part of a name, and the cut makes the length exactly 200 however long
    // the temporary folder's own path is.
    deep.resize(200);
    const std::string run = deep + "/instances";
    InstanceRendezvous first(u"App /data", run);
    ASSERT_TRUE(first.usable());
    // Checks the premise: with a path that fits, the test would pass without trying the long case.
    ASSERT_GT(first.socketPath().size(), sizeof(sockaddr_un::sun_path));
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, first.acquire(std::chrono::milliseconds(0)));
    ASSERT_TRUE(first.listen(_platform, _window));
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a link at this path would not pass for the socket.
    ASSERT_EQ(0, ::lstat(first.socketPath().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    const InstanceRendezvous second(u"App /data", run);
    const InstanceRendezvous::HandOverResult answered = handOver(second, "file:///a.odt ");
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, answered.outcome);
    EXPECT_EQ(7014, answered.answer);
}

TEST_F(InstanceRendezvousTest, ACleanEndLeavesNoFileAndTheNextHolderTakesOver)
{
    auto first = std::make_unique<InstanceRendezvous>(u"App /data", folder());
    InstanceRendezvous waiting(u"App /data", folder());
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, first->acquire(std::chrono::milliseconds(0)));
    ASSERT_TRUE(first->listen(_platform, _window));
    // A failed try before the holder leaves, so that `waiting` has already met the lock file that
    // is then removed.
    ASSERT_EQ(InstanceRendezvous::Lock::Busy, waiting.acquire(std::chrono::milliseconds(0)));
    const std::string socketPath = first->socketPath();
    const std::string lockPath = first->lockPath();
    first->leave();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_FALSE(std::filesystem::exists(lockPath));
    EXPECT_FALSE(first->usable());

    // The one that waited on the removed file takes the lock of the file there now, which a
    // later start finds held.
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, waiting.acquire(std::chrono::milliseconds(0)));
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    InstanceRendezvous later(u"App /data", folder());
    EXPECT_EQ(InstanceRendezvous::Lock::Busy, later.acquire(std::chrono::milliseconds(0)));
    // `first` has left already, and the file at its old path is now the lock of `waiting`. Were it
    // removed here, a later start could lock a new file of that name and there would be two
    // holders.
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(lockPath)) << "only the holder removes it";
}

TEST_F(InstanceRendezvousTest, AHandOverOverOneMebibyteIsRefusedUnread)
{
    InstanceRendezvous first(u"App /data", folder());
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, first.acquire(std::chrono::milliseconds(0)));
    ASSERT_TRUE(first.listen(_platform, _window));
    const InstanceRendezvous second(u"App /data", folder());

    Log::CaptureForTest capture("warning");
    // The limit itself is still allowed: 1048576 bytes arrive and the answer is 1055576. One byte
    // more is refused.
    const std::string largest(InstanceRendezvous::MaxHandOverBytes, 'a');
    const InstanceRendezvous::HandOverResult taken = handOver(second, largest);
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, taken.outcome);
    EXPECT_EQ(static_cast<ui::LResult>(7000 + largest.size()), taken.answer);

    EXPECT_EQ(InstanceRendezvous::HandOver::Failed, handOver(second, largest + 'a').outcome);
    EXPECT_EQ(1u, _received.size()) << "the window never saw it";
    EXPECT_EQ(1u, capture.count("Refusing a hand-over of 1048577 bytes"));
}

TEST_F(InstanceRendezvousTest, TheSocketADeadHolderLeftIsReplaced)
{
    // Never takes the lock. It makes the folder the bind below needs and names the socket's path.
    const InstanceRendezvous probe(u"App /data", folder());
    {
        // A holder that died: its socket file stays, bound to nothing.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", probe.socketPath().c_str());
        // bind creates the socket file and close doesn't remove it, which is the state a killed
        // process leaves behind.
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
        ::close(fd);
    }
    // A socket file nobody listens on refuses the connection, and that gives the same outcome as
    // no file at all.
    EXPECT_EQ(InstanceRendezvous::HandOver::NoListener, handOver(probe, "x").outcome);

    InstanceRendezvous next(u"App /data", folder());
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, next.acquire(std::chrono::milliseconds(0)));
    // Binding to a path that exists fails, so the old file has to go first. Holding the lock is
    // what tells that no living holder still uses it.
    ASSERT_TRUE(next.listen(_platform, _window));
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, handOver(probe, "x").outcome);
}

TEST_F(InstanceRendezvousTest, AMailboxTheCallerMayNotUseIsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may use any socket";
    InstanceRendezvous first(u"App /data", folder());
    ASSERT_EQ(InstanceRendezvous::Lock::Acquired, first.acquire(std::chrono::milliseconds(0)));
    ASSERT_TRUE(first.listen(_platform, _window));
    // Connecting needs write permission on the socket file, so the listener is running but out of
    // reach. The caller can tell this from having no listener.
    ASSERT_EQ(0, ::chmod(first.socketPath().c_str(), 0));
    const InstanceRendezvous second(u"App /data", folder());
    EXPECT_EQ(InstanceRendezvous::HandOver::AccessDenied, handOver(second, "x").outcome);
}

} // namespace
