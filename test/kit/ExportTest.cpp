// Exporting a document through its kit session: "exportas" starts the engine's background
// export for a "wopi" target, and the engine's export-file notifications, arriving from its
// worker thread, block and unblock the UI and answer each export in the order they started.

#include "KitSessionTestSupport.hpp"

#include "common/FileUtil.hpp"
#include "common/Uri.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

const std::string Progress = "client-1 progress: { \"id\":\"";
const std::string Start = Progress + "start\", \"forceid\": \"exporting\" }";
const std::string Finish = Progress + "finish\", \"forceid\": \"exporting\" }";

class ExportTest : public KitSessionFixture
{
protected:
    ~ExportTest() override
    {
        // The engine exports into folders of their own: they go with the test.
        for (const std::string& url : _exported)
        {
            std::error_code ignored;
            std::filesystem::remove_all(
                std::filesystem::path(Uri::decode(url.substr(7))).parent_path(), ignored);
        }
    }

    /// The frames of session 1 until `count` exports have ended (each with its "unblockui:"
    /// and the frame after its progress finish, if any).
    std::vector<std::string> exportFrames(std::size_t count)
    {
        EXPECT_TRUE(kit().waitForFrame(
            [&](const std::string&)
            { return kit().framesStartingWith("client-1 unblockui: ").size() >= count; }));
        EXPECT_TRUE(engine().waitForWorker(_kit.get()));
        kit().pump();
        std::vector<std::string> frames = kit().framesStartingWith("client-1 ");
        for (const std::string& frame : frames)
            if (frame.rfind("client-1 exportas: url=", 0) == 0 ||
                frame.rfind("client-1 exportfile: url=", 0) == 0)
                _exported.push_back(urlOf(frame));
        return frames;
    }

    /// The exported file's URL in an "exportas:" reply.
    static std::string urlOf(const std::string& frame)
    {
        const std::size_t start = frame.find("url=") + 4;
        return frame.substr(start, frame.find(' ', start) - start);
    }

    std::vector<std::string> _exported;
};

} // namespace

TEST_F(ExportTest, APdfExportBlocksTheUiThenAnswersWithTheFile)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();
    kit().send("child-1 exportas url=wopi:/dir/report%20one.pdf");

    const std::vector<std::string> frames = exportFrames(1);
    ASSERT_EQ(5u, frames.size());
    EXPECT_EQ("client-1 blockui: ", frames[0]);
    EXPECT_EQ(Start, frames[1]);
    EXPECT_EQ("client-1 unblockui: ", frames[2]);
    EXPECT_EQ(Finish, frames[3]);
    const std::string url = urlOf(frames[4]);
    EXPECT_EQ("client-1 exportas: url=" + url + " filename=/dir/report%20one.pdf", frames[4]);

    ASSERT_EQ(0u, url.rfind("file://", 0));
    const std::string path = Uri::decode(url.substr(7));
    std::string bytes;
    ASSERT_GT(FileUtil::readFile(path, bytes), 0);
    EXPECT_EQ(0u, bytes.rfind("%PDF-", 0));
    EXPECT_NE(std::string::npos, bytes.find("Hello"));
    EXPECT_EQ(0700u, FileUtil::Stat(std::filesystem::path(path).parent_path()).sb().st_mode & 0777);
    EXPECT_TRUE(session("1")->saving().getExportAsWopiUrls().empty());
}

TEST_F(ExportTest, TwoExportsInFlightAreAnsweredInTheOrderTheyStarted)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();
    kit().send("child-1 exportas url=wopi:/report.pdf");
    kit().send("child-1 exportas url=wopi:/book.epub");

    const std::vector<std::string> replies = [&]
    {
        exportFrames(2);
        return kit().framesStartingWith("client-1 exportas: ");
    }();
    ASSERT_EQ(2u, replies.size());
    EXPECT_NE(std::string::npos, replies[0].find(".pdf filename=/report.pdf")) << replies[0];
    EXPECT_NE(std::string::npos, replies[1].find(".epub filename=/book.epub")) << replies[1];
    EXPECT_TRUE(session("1")->saving().getExportAsWopiUrls().empty());
}

TEST_F(ExportTest, AnExportThatEndsWithoutAFileEndsItsTarget)
{
    kit().loadSession("1", _file.url());
    struct Case
    {
        const char* outcome;
        const char* target;
        std::vector<std::string> last;
    };
    // "ERROR" by the engine itself: nothing is selected for a graphic ("PDF" is no "pdf").
    for (const Case& c :
         {Case{nullptr, "wopi:/r.PDF", {Finish, "client-1 error: cmd=exportas kind=saveasfailed"}},
          Case{"ABORT", "wopi:/a.pdf", {Finish}}, Case{"DONE", "wopi:/a.epub", {Finish}}})
    {
        if (c.outcome != nullptr)
        {
            ASSERT_TRUE(engine().setNextExportOutcome(engineDocument(), c.outcome));
        }
        kit().takeFrames();
        engine().clearCallLog(_kit.get());
        kit().send(std::string("child-1 exportas url=") + c.target);
        const std::vector<std::string> frames = exportFrames(1);
        // A graphic export has no arguments at all.
        EXPECT_EQ(std::string(c.target) == "wopi:/r.PDF" ? 1u : 0u,
                  engine().countCalls(_kit.get(),
                                      "document.postKemoCommand(\".kemo:SaveGraphic\", null, "))
            << c.target;
        ASSERT_LE(3u, frames.size()) << c.target;
        EXPECT_EQ("client-1 unblockui: ", frames[2]) << "the UI is free again after " << c.target;
        EXPECT_EQ(c.last, std::vector<std::string>(frames.begin() + 3, frames.end())) << c.target;
        EXPECT_TRUE(session("1")->saving().getExportAsWopiUrls().empty()) << c.target;
    }
}

TEST_F(ExportTest, RefusedAndFailedExportsLeaveNoTargetWaiting)
{
    kit().loadSession("1", _file.url(), "authorprivateinfo=not%20json");
    struct Case
    {
        const char* command;
        const char* reply;
    };
    for (const Case& c :
         {Case{"exportas", "error: cmd=exportas kind=syntax"},
          Case{"exportas format=pdf", "error: cmd=exportas kind=syntax"},
          Case{"exportas url=file:///C:/x/a.pdf", "error: cmd=exportas kind=syntax"},
          Case{"exportas url=wopi:/", "error: cmd=exportas kind=syntax"},
          // The signing data cannot be read: the export does not start.
          Case{"exportas url=wopi:/a.pdf", "error: cmd=exportas kind=saveasfailed"}})
    {
        kit().takeFrames();
        kit().send(std::string("child-1 ") + c.command);
        EXPECT_TRUE(kit().waitForFrame(std::string("client-1 ") + c.reply)) << c.command;
        EXPECT_TRUE(session("1")->saving().getExportAsWopiUrls().empty()) << c.command;
    }
    // Without signing data an EPUB export starts all the same.
    kit().send("child-1 exportas url=wopi:/a.epub");
    exportFrames(1);
}

TEST_F(ExportTest, ANotificationForASessionThatIsGoneIsDropped)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();

    // The engine's worker tells the view of its export's end; before the kit takes that in,
    // the session goes.
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER,
                                           TVKIT_CALLBACK_EXPORT_FILE, "file:///tmp/late.pdf"));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    const std::string disconnect = "child-1 disconnect";
    ASSERT_TRUE(doc()->forwardToChild("child-1", {disconnect.begin(), disconnect.end()}));
    ASSERT_EQ(nullptr, session("1"));

    kit().pump();
    for (const std::string& frame : kit().takeFrames())
        EXPECT_EQ(std::string::npos, frame.find("export")) << frame;
}
