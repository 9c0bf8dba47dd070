// The kit session's file commands against the stand-in engine, through the session: files the
// client sends whole, a video's poster frame, lists of staged files, the answers to the engine's
// file picks (of views that stay and of views that left) and to content controls. Each inserts
// what it should and leaves no staged file behind. The refusals of names that would lead out of
// the staging folder, a planted link included, are tested on FileInsertion alone
// (FileInsertionAloneTest.cpp), with the rules for names and URLs.

#include "FeatureTestSupport.hpp"

#include "common/Util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

class FileInsertionTest : public FileFixture<InsertionFixture>
{
protected:
    void SetUp() override
    {
        InsertionFixture::SetUp();
        kit().loadSession("1", _file.url());
        kit().takeFrames();
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// "insertfile"

TEST_F(FileInsertionTest, AGraphicIsWrittenIntoAFolderOfItsOwnAndInserted)
{
    const std::string png = pngHeader(2, 2);
    EXPECT_TRUE(run("1", "insertfile name=a%20b.png type=graphic data=" + Util::base64Encode(png)));
    ASSERT_EQ(1u, _posts.size());
    EXPECT_EQ(
        0u,
        _posts[0].find(
            R"(document.postKemoCommand(".kemo:InsertGraphic", "{"FileName":{"type":"string","value":"file:\/\/\/)"))
        << _posts[0];
    const std::string path = postedPath(_posts[0]);
    EXPECT_EQ(png, readFile(path));
    EXPECT_EQ("a b.png", std::filesystem::path(path).filename().string());
    EXPECT_EQ(std::vector<std::string>{std::filesystem::path(path).parent_path().string()},
              privateFolders());
    EXPECT_EQ((std::vector<std::string>{"Hello", ObjectMark + "image 2x2 a b.png"}), texts());
}

TEST_F(FileInsertionTest, MediaCarryTheirSizeAndKeepTheirName)
{
    EXPECT_TRUE(run("1", "insertfile name=a%20b.mp4 type=multimedia data=AAAA width=640px "
                         "height=-1"));
    ASSERT_EQ(1u, _posts.size());
    EXPECT_NE(std::string::npos,
              _posts[0].find(
                  R"("Width":{"type":"long","value":640},"Height":{"type":"long","value":-1})"))
        << _posts[0];
    EXPECT_EQ("a%20b.mp4", std::filesystem::path(postedPath(_posts[0])).filename().string());
    EXPECT_EQ(std::string(3, '\0'), readFile(postedPath(_posts[0])));
}

// ---------------------------------------------------------------------------------------------
// "videoposter"

TEST_F(FileInsertionTest, APosterFrameIsTakenOutOfTheStagingFolder)
{
    stage("p q.png", pngHeader(1, 1));
    EXPECT_TRUE(run("1", "videoposter name=p%20q.png id=12"));
    ASSERT_EQ(1u, _posts.size());
    EXPECT_NE(std::string::npos, _posts[0].find(R"("ObjectId":{"type":"string","value":"12"})"))
        << _posts[0];
    EXPECT_EQ(0u,
              _posts[0].find(R"(document.postKemoCommand(".kemo:SetVideoPoster", "{"FileName")"));
    EXPECT_EQ(pngHeader(1, 1), readFile(postedPath(_posts[0])));
    EXPECT_FALSE(exists(staging() + "p q.png"));
}

// ---------------------------------------------------------------------------------------------
// "insertfilelist"

TEST_F(FileInsertionTest, AListInsertsOnlyStagedFiles)
{
    stage("a.tvt", "first\n");
    stage("b.tvt", "second\n");
    std::ofstream(docs() + "c.tvt") << "not staged\n";
    plantLink("link.tvt");
    const std::string url = FileInsertion::fileUrlToLocalPath("file://" + staging()).empty()
                                ? std::string()
                                : "file://" + staging();
    ASSERT_FALSE(url.empty());

    Log::CaptureForTest log(Log::Level::Warning);
    EXPECT_TRUE(run("1", "insertfilelist\n# a comment\r\n" + url + "a.tvt\r\nhttp://x/y.tvt\n" +
                             "file://" + docs() + "c.tvt\n" + url + "link.tvt\n" + url +
                             "missing.tvt\n" + url + "../c.tvt\n" + url + "b.tvt\n"));
    EXPECT_TRUE(_frames.empty());
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "document.insertReadableFiles(["));
    EXPECT_EQ((std::vector<std::string>{"Hellofirst", "second"}), texts());
    EXPECT_FALSE(exists(staging() + "a.tvt"));
    EXPECT_FALSE(exists(staging() + "b.tvt"));
    EXPECT_EQ("not staged\n", readFile(docs() + "c.tvt"));
    EXPECT_EQ(4u, log.count("of the list: it is not staged"));

    EXPECT_TRUE(run("1", "insertfilelist"));
    EXPECT_TRUE(run("1", "insertfilelist\n"));
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.insertReadableFiles"));
}

// ---------------------------------------------------------------------------------------------
// "filepickerresult"

TEST_F(FileInsertionTest, AGraphicWithoutAFileIsPickedAndComesInWhenAnswered)
{
    kit().loadSession("2", _file.url());
    ASSERT_TRUE(run("1", "kemo .kemo:InsertGraphic"));
    const std::vector<TestFilePicker::Request> requests = TestFilePicker::instance().take();
    ASSERT_EQ(1u, requests.size()) << "the engine asked the shell's dialog";
    // The shell hands the request to the page; its answer comes back by the pick's id.
    const unsigned id =
        doc()->addFilePick(requests[0].completion, requests[0].data, session("1")->getViewId());

    stage("3f-photo.png", pngHeader(3, 4));
    Log::CaptureForTest log(Log::Level::Warning);
    EXPECT_TRUE(run("2", "filepickerresult id=" + std::to_string(id) + " name=3f-photo.png"));
    EXPECT_TRUE(log.contains("was asked of view"));

    stage("3f-photo.png", pngHeader(3, 4));
    EXPECT_TRUE(run("1", "filepickerresult id=" + std::to_string(id) + " name=3f-photo.png"));
    EXPECT_FALSE(exists(staging() + "3f-photo.png"));
    // The engine reads the file on its worker and inserts it from its main loop.
    ASSERT_TRUE(waitFor(
        [&]
        {
            kit().pump(1);
            return texts().size() == 2;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ((std::vector<std::string>{"Hello", ObjectMark + "image 3x4 photo.png"}), texts());
}

TEST_F(FileInsertionTest, APickOfAViewThatLeftInsertsNothing)
{
    const auto leave = [&](const std::string& id)
    {
        const std::string disconnect = "child-" + id + " disconnect";
        ASSERT_TRUE(doc()->forwardToChild("child-" + id, {disconnect.begin(), disconnect.end()}));
        ASSERT_EQ(nullptr, session(id));
    };
    const auto pick = [&](const std::string& id)
    {
        EXPECT_TRUE(run(id, "kemo .kemo:InsertGraphic"));
        const std::vector<TestFilePicker::Request> requests = TestFilePicker::instance().take();
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? 0u
                                : doc()->addFilePick(requests[0].completion, requests[0].data,
                                                     session(id)->getViewId());
    };

    // The view leaves with its pick open: the pick ends without a file.
    kit().loadSession("2", _file.url());
    const unsigned open = pick("2");
    leave("2");
    EXPECT_TRUE(run("1", "filepickerresult id=" + std::to_string(open)));

    // The view leaves after its answer, while the engine's worker reads the file and before
    // its main loop inserts it.
    kit().loadSession("3", _file.url());
    const unsigned answered = pick("3");
    stage("3f-photo.png", pngHeader(3, 4));
    EXPECT_TRUE(run("3", "filepickerresult id=" + std::to_string(answered) + " name=3f-photo.png"));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    leave("3");
    kit().pump();
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    EXPECT_EQ(std::vector<std::string>{"Hello"}, texts());
}

// ---------------------------------------------------------------------------------------------
// "contentcontrolevent"

TEST_F(FileInsertionTest, AContentControlGetsADateAndAStagedPicture)
{
    stage("p.png", pngHeader(5, 6));
    EXPECT_TRUE(run("1", "contentcontrolevent type=date selected=2024-01-31"));
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "document.sendContentControlEvent("
                                                  R"("{"type":"date","selected":"2024-01-31"}"))"));
    EXPECT_TRUE(run("1", "contentcontrolevent type=picture name=p.png"));
    EXPECT_TRUE(_frames.empty());
    EXPECT_FALSE(exists(staging() + "p.png"));
    EXPECT_EQ((std::vector<std::string>{"Hello2024-01-31", ObjectMark + "image 5x6 p.png"}),
              texts());
}
