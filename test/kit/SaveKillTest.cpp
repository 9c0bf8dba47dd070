// A kit killed while it saves: the document file, and its copy for the upload, hold the old or
// the new content, never a part of either. Each round forks a child that loads the file in a kit
// of its own, edits it and saves; the engine holds the save before it writes and then lets it
// go, and the parent kills the child with SIGKILL at a point of the write that differs by round.
// The parent itself never loads the engine, so that each child starts without its threads.
// Opened again (in a child too), the document has none of the killed save's temporaries beside
// it, and nothing else there is touched.

#include "KitSessionTestSupport.hpp"

#include "common/FileUtil.hpp"

#include "test/ChildCheck.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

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

/// Loads `url` in a kit of its own in a child, which is killed once the document is open.
bool openInAChild(const std::string& url)
{
    return testsupport::killChildAfter(
        [&url](const std::function<void()>& started)
        {
            KitHarness kit(engine().makeKit());
            kit.loadSession("1", url);
            CHILD_CHECK(kit.waitForFrame([](const std::string& frame)
                                         { return frame.rfind("client-1 status:", 0) == 0; }));
            started();
            for (;;)
                ::pause();
        },
        std::chrono::microseconds(0));
}

/// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SaveKillTest, OpeningTheDocumentRemovesWhatKilledSavesLeftAndNothingElse)
{
    const TempDocument file;
    const std::string folder = std::filesystem::path(file.path()).parent_path().string();
    // A copy for upload and an engine save, both killed midway; and names that are no one's.
    const std::vector<std::string> stale = {"test.odt.uploadinga1B2c3D4e5F6", ".test.odt.Ab3dE9"};
    const std::vector<std::string> others = {
        "test.odt.uploading", "test.odt.uploadinga1B2c3", ".test.odt.Ab3dE",
        ".test.odt.Ab3dE9x",  ".other.odt.Ab3dE9",        "other.odt.uploadinga1B2c3D4e5F6",
        ".test.odt.Ab-dE9"};
    for (const std::string& name : stale)
        std::ofstream(folder + '/' + name) << "partial";
    for (const std::string& name : others)
        std::ofstream(folder + '/' + name) << "someone's";

    ASSERT_TRUE(openInAChild(file.url()));
    std::vector<std::string> expected = others;
    expected.push_back("test.odt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, namesIn(folder));
}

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

        // Opened again, the document has nothing of the killed save beside it.
        ASSERT_TRUE(openInAChild(url));
        std::vector<std::string> names =
            namesIn(std::filesystem::path(file.path()).parent_path().string());
        std::erase(names, "test.odt.uploading");
        EXPECT_EQ(std::vector<std::string>{"test.odt"}, names);
    }
}
