// A kit killed while it saves: the document file, and its copy for the upload, hold the old or
// the new content, never a part of either. Each round forks a child that loads the file in a kit
// of its own, edits it and saves; the engine holds the save before it writes and then lets it
// go, and the parent kills the child with SIGKILL at a point of the write that differs by round.
// The parent itself never loads the engine, so that each child starts without its threads.

#include "KitSessionTestSupport.hpp"

#include "common/FileUtil.hpp"

#include "test/ChildCheck.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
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

/// The child's work: edits `url` in a kit of its own and saves; `started` once the save is
/// held inside the engine, just before it is let go. Never returns.
[[noreturn]] void editAndSave(const std::string& url, const std::function<void()>& started)
{
    KitHarness kit(engine().makeKit());
    kit.loadSession("1", url);
    kit.send(R"(child-1 kemo .kemo:InsertText {"Text":{"type":"string","value":"!"}})");
    CHILD_CHECK(kit.waitForFrame("client-1 statechanged: .kemo:ModifiedStatus=true"));

    TVKitDocument* const doc = kit.document()->getOVKitDocument().get();
    CHILD_CHECK(engine().pauseSave(doc));
    std::thread release(
        [&]
        {
            CHILD_CHECK(engine().waitForPausedSave(doc));
            started();
            engine().resumeSave(doc);
        });
    kit.send("child-1 save background= {}");
    kit.waitForFrame([](const std::string& frame)
                     { return frame.rfind("client-1 kemocommandresult: ", 0) == 0; });
    release.join();
    // Waits for the parent's SIGKILL.
    for (;;)
        ::pause();
}

} // namespace

TEST(SaveKillTest, FileHoldsTheOldOrTheNewContentWhereverTheKillLands)
{
    const std::string before = "Hello\n";
    const std::string after = "Hello!\n";
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        const TempDocument file;
        const std::string url = file.url();
        ASSERT_TRUE(testsupport::killChildAfter([&url](const std::function<void()>& started)
                                                { editAndSave(url, started); },
                                                std::chrono::microseconds(round * 150)));

        const std::string saved = fileText(file.path());
        EXPECT_TRUE(saved == before || saved == after) << saved;
        const std::string upload = fileText(file.path() + FileUtil::UploadingSuffix);
        EXPECT_TRUE(upload == "<missing>" || upload == before || upload == after) << upload;
    }
}
