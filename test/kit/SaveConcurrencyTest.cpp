// A save that takes long: while the engine is inside the save, the kit takes no input; what the
// server sends meanwhile waits, nothing is lost and the save is answered once. The save is held
// in the stand-in engine and let go from another thread.

#include "KitSessionTestSupport.hpp"

#include "common/FileUtil.hpp"
#include "kit/KitSocketPoll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace kittest;

namespace
{

std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

class SaveConcurrencyTest : public KitSessionFixture
{
};

} // namespace

TEST_F(SaveConcurrencyTest, APausedSaveHoldsTheKitsInputUntilResumedAndRepliesOnce)
{
    kit().loadSession("1", _file.url());
    kit().send(R"(child-1 kemo .kemo:InsertText {"Text":{"type":"string","value":"!"}})");
    ASSERT_TRUE(kit().waitForFrame("client-1 statechanged: .kemo:ModifiedStatus=true"));
    kit().takeFrames();

    TVKitDocument* const doc = engineDocument();
    ASSERT_TRUE(engine().pauseSave(doc));
    std::atomic<bool> paused{false};
    std::atomic<bool> answeredDuringPause{false};
    std::thread server(
        [&]
        {
            paused = engine().waitForPausedSave(doc);
            if (paused)
            {
                // Frames the edit sent in the pass that started the save may still be unread:
                // only what comes after the request counts. Nothing else reads meanwhile, the
                // test's thread being inside the engine.
                for (ssize_t len; (len = fakeSocketAvailableDataLength(kit().peerFd())) > 0;)
                {
                    std::string frame(static_cast<std::size_t>(len), '\0');
                    fakeSocketRead(kit().peerFd(), frame.data(), frame.size());
                }
                // The kit's thread is inside the engine: this waits for it.
                kit().send("child-1 getchildid");
                answeredDuringPause = fakeSocketAvailableDataLength(kit().peerFd()) > 0;
                EXPECT_EQ("Hello\n", fileText(_file.path())) << "nothing written yet";
            }
            engine().resumeSave(doc);
        });

    kit().send("child-1 save background= {}");
    EXPECT_TRUE(kit().waitForFrame("client-1 getchildid: id=jailid"));
    server.join();
    ASSERT_TRUE(paused);
    EXPECT_FALSE(answeredDuringPause);

    kit().pump();
    EXPECT_EQ(1u, kit().framesStartingWith("client-1 kemocommandresult: ").size());
    EXPECT_EQ("Hello!\n", fileText(_file.path()));
    EXPECT_EQ("Hello!\n", fileText(_file.path() + FileUtil::UploadingSuffix));
    EXPECT_TRUE(kit().handler()->processInputEnabled());
}

TEST_F(SaveConcurrencyTest, ALongSavePausesTheWatchdogOfItsOwnKitOnly)
{
    kit().loadSession("1", _file.url());
    kit().send(R"(child-1 kemo .kemo:InsertText {"Text":{"type":"string","value":"!"}})");
    ASSERT_TRUE(kit().waitForFrame("client-1 statechanged: .kemo:ModifiedStatus=true"));
    // A second document's kit, made later: the newest kit poll is not the saving one.
    TempDocument otherFile("other.odt");
    KitHarness other(engine().makeKit());
    other.loadSession("1", otherFile.url());
    ASSERT_NE(KitSocketPoll::getCurrent(), kit().poll());
    ASSERT_FALSE(other.poll()->isWatchdogPausedForTest());

    TVKitDocument* const doc = engineDocument();
    ASSERT_TRUE(engine().pauseSave(doc));
    std::atomic<bool> paused{false};
    std::atomic<bool> ownPaused{false};
    std::atomic<bool> otherPaused{true};
    std::thread server(
        [&]
        {
            paused = engine().waitForPausedSave(doc);
            // The kit's thread is inside the engine's save.
            ownPaused = kit().poll()->isWatchdogPausedForTest();
            otherPaused = other.poll()->isWatchdogPausedForTest();
            engine().resumeSave(doc);
        });

    kit().send("child-1 save background= {}");
    EXPECT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 kemocommandresult: ", 0) == 0; }));
    server.join();
    ASSERT_TRUE(paused);
    EXPECT_TRUE(ownPaused);
    EXPECT_FALSE(otherPaused);
}
