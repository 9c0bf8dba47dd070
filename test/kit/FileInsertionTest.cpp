// The kit session's file commands against the stand-in engine: files the client sends whole, a
// video's poster frame, lists of staged files, the answers to the engine's file picks and to
// content controls. Each inserts what it should, leaves no staged file behind whatever the
// outcome, and refuses every name that would lead out of the staging folder, a planted link
// included.

#include "InsertionTestSupport.hpp"

#include "common/Util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// The answers a file pick got, for a pick the test opens itself.
struct PickAnswers
{
    std::vector<std::optional<std::string>> answers;
    static void complete(void* data, const char* url)
    {
        static_cast<PickAnswers*>(data)->answers.push_back(url ? std::optional<std::string>(url)
                                                               : std::nullopt);
    }
};

class FileInsertionTest : public InsertionFixture
{
protected:
    void SetUp() override
    {
        InsertionFixture::SetUp();
        kit().loadSession("1", _file.url());
        kit().takeFrames();
    }

    /// The private folders ("zira-...") of the documents folder.
    std::vector<std::string> privateFolders()
    {
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(docs()))
            if (entry.path().filename().string().rfind("zira-", 0) == 0)
                folders.push_back(entry.path().string());
        return folders;
    }

    /// The local path of the "file:" URL in a posted argument text ("\/" for "/").
    static std::string postedPath(const std::string& post)
    {
        const std::size_t start = post.find("file:\\/\\/");
        if (start == std::string::npos)
            return {};
        const std::string url = post.substr(start, post.find('"', start) - start);
        return FileInsertion::fileUrlToLocalPath(Util::replaceAll(url, "\\/", "/"));
    }

    /// A link in the staging folder to a file outside the documents folder.
    std::string plantLink(const std::string& name)
    {
        _outside.write("secret.png", pngHeader(1, 1));
        std::filesystem::create_symlink(_outside.path("secret.png"), staging() + name);
        return staging() + name;
    }

    testsupport::TempFolder _outside{"kit-outside"};
};

} // namespace

TEST(FileNameRulesTest, NamesAndUrlsThatStayInTheirFolder)
{
    for (const auto& [name, stripped] :
         std::vector<std::pair<std::string, std::string>>{{"1a2B-x.png", "x.png"},
                                                          {"3f-report.pdf", "report.pdf"},
                                                          {"-x.png", ""},
                                                          {"1g-x.png", ""},
                                                          {"12-", ""},
                                                          {"12-..", ""},
                                                          {"12-a/b", ""},
                                                          {"report.pdf", ""}})
        EXPECT_EQ(stripped, FileInsertion::stripHexIdPrefix(name)) << name;

    const std::string dir = "/d/insertfile/";
    for (const auto& [url, inside] :
         std::vector<std::pair<std::string, bool>>{{"file:///d/insertfile/p.png", true},
                                                   {"file:///d/insertfile/p%20q.png", true},
                                                   {"file:///d/insertfile/..%2Fp.png", false},
                                                   {"file:///d/insertfile/a/p.png", false},
                                                   {"file:///d/insertfile/", false},
                                                   {"file:///d/insertfile/p.png?x=1", false},
                                                   {"file:///d/insertfile/p.png#x", false},
                                                   {"file://elsewhere/d/insertfile/p.png", false},
                                                   {"http:///d/insertfile/p.png", false}})
        EXPECT_EQ(inside, FileInsertion::hasFileUrlPrefix(url, dir)) << url;

    for (const auto& [url, http] : std::vector<std::pair<std::string, bool>>{
             {"https://x", true}, {"HTTP://x", true}, {"ftp://x", false}, {"http:/x", false}})
        EXPECT_EQ(http, FileInsertion::isHttpUrl(url)) << url;
}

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

TEST_F(FileInsertionTest, ARefusedFileLeavesNothingBehind)
{
    struct Case
    {
        const char* line;
        const char* reply;
    };
    for (const Case& c : {
             Case{"insertfile name=.. type=graphic data=AAAA", "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=a/b type=selectbackground data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=a\\b type=graphic data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=%2E%2E type=graphic data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=a.mp4 type=multimedia data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=a.png type=graphicurl data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile type=graphic name=a.png data=AAAA",
                  "error: cmd=insertfile kind=syntax"},
             Case{"insertfile name=a.png type=graphic data=AAAA x=1",
                  "error: cmd=insertfile kind=syntax"},
             // A type of no command: nothing happens.
             Case{"insertfile name=a.png type=other data=AAAA", nullptr},
         })
    {
        EXPECT_EQ(c.reply == nullptr, run("1", c.line)) << c.line;
        EXPECT_EQ(c.reply ? std::vector<std::string>{std::string("client-1 ") + c.reply}
                          : std::vector<std::string>{},
                  _frames)
            << c.line;
        EXPECT_TRUE(_posts.empty()) << c.line;
        EXPECT_TRUE(privateFolders().empty()) << c.line;
    }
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

TEST_F(FileInsertionTest, ARefusedPosterFrameIsRemovedAndNothingOutsideIsTouched)
{
    kit().loadSession("2", _file.url(), "readonly=1");
    std::ofstream(docs() + "p.png") << "beside";
    plantLink("link.png");
    struct Case
    {
        const char* session;
        const char* line;
        const char* staged; // staged for the command, gone after it
        const char* kind;
    };
    for (const Case& c : {Case{"1", "videoposter name=p.png id=1x", "p.png", "syntax"},
                          Case{"1", "videoposter name=p.png", "p.png", "syntax"},
                          Case{"2", "videoposter name=p.png id=1", "p.png", "failure"},
                          Case{"1", "videoposter name=..%2Fp.png id=1", nullptr, "syntax"},
                          Case{"1", "videoposter name=link.png id=1", "link.png", "failure"},
                          Case{"1", "videoposter name=missing.png id=1", nullptr, "failure"}})
    {
        if (c.staged && std::string(c.staged) != "link.png")
            stage(c.staged, "x");
        EXPECT_FALSE(run(c.session, c.line)) << c.line;
        EXPECT_EQ(std::vector<std::string>{std::string("client-") + c.session +
                                           " error: cmd=videoposter kind=" + c.kind},
                  _frames)
            << c.line;
        EXPECT_TRUE(_posts.empty()) << c.line;
        if (c.staged)
        {
            EXPECT_FALSE(exists(staging() + c.staged)) << c.line;
        }
    }
    EXPECT_EQ("beside", readFile(docs() + "p.png"));
    EXPECT_EQ(pngHeader(1, 1), _outside.read("secret.png"));
    EXPECT_TRUE(privateFolders().empty());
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

TEST_F(FileInsertionTest, APickIsAnsweredWithTheStagedFileOrWithNone)
{
    struct Case
    {
        const char* what;
        const char* name;   // the staged name sent (percent-encoded), null for none
        const char* staged; // what is staged for it (null: nothing), gone after it
        const char* reply;  // the error, null for none
        bool answered;      // the pick got an answer
        const char* file;   // the name of the answer's file, null for no file
    };
    plantLink("3f-link.pdf");
    for (const Case& c : {
             Case{"no file chosen", nullptr, nullptr, nullptr, true, nullptr},
             Case{"a staged file", "3f-report.pdf", "3f-report.pdf", nullptr, true, "report.pdf"},
             Case{"an encoded name", "3f-a%20b.pdf", "3f-a b.pdf", nullptr, true, "a b.pdf"},
             Case{"no hex id", "report.pdf", "report.pdf", "syntax", true, nullptr},
             Case{"a separator after decoding", "3f-a%2Fb", nullptr, "syntax", true, nullptr},
             Case{"a name that climbs", "..", nullptr, "syntax", false, nullptr},
             Case{"a missing file", "3f-missing.pdf", nullptr, "failure", true, nullptr},
             Case{"a planted link", "3f-link.pdf", "3f-link.pdf", "failure", true, nullptr},
         })
    {
        PickAnswers answers;
        const unsigned id =
            doc()->addFilePick(&PickAnswers::complete, &answers, session("1")->getViewId());
        if (c.staged && std::string(c.staged) != "3f-link.pdf")
            stage(c.staged, c.what);
        std::string line = "filepickerresult id=" + std::to_string(id);
        if (c.name)
            line += std::string(" name=") + c.name;
        EXPECT_EQ(c.reply == nullptr, run("1", line)) << c.what;
        EXPECT_EQ(c.reply
                      ? std::vector<std::string>{std::string(
                                                     "client-1 error: cmd=filepickerresult kind=") +
                                                 c.reply}
                      : std::vector<std::string>{},
                  _frames)
            << c.what;
        ASSERT_EQ(c.answered ? 1u : 0u, answers.answers.size()) << c.what;
        if (c.answered && c.file)
        {
            ASSERT_TRUE(answers.answers[0]) << c.what;
            const std::string path = FileInsertion::fileUrlToLocalPath(*answers.answers[0]);
            EXPECT_EQ(c.file, std::filesystem::path(path).filename().string()) << c.what;
            EXPECT_EQ(c.what, readFile(path)) << c.what;
            EXPECT_EQ(docs(),
                      std::filesystem::path(path).parent_path().parent_path().string() + '/')
                << c.what;
        }
        else if (c.answered)
        {
            EXPECT_FALSE(answers.answers[0]) << c.what;
        }
        if (c.staged)
        {
            EXPECT_FALSE(exists(staging() + c.staged)) << c.what;
        }
        if (!c.answered)
            doc()->completeFilePick(id, session("1")->getViewId(), "");
    }
    EXPECT_EQ(pngHeader(1, 1), _outside.read("secret.png"));

    for (const char* line : {"filepickerresult", "filepickerresult id=-1", "filepickerresult x=1",
                             "filepickerresult id=1 name=a b"})
    {
        EXPECT_FALSE(run("1", line)) << line;
        EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=filepickerresult kind=syntax"},
                  _frames)
            << line;
    }
}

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

TEST_F(FileInsertionTest, AContentControlGetsACompleteEventOrARefusal)
{
    stage("p.png", pngHeader(5, 6));
    struct Case
    {
        const char* line;
        /// The event the engine gets; null for a refusal of `kind`.
        const char* event;
        const char* kind;
    };
    for (const Case& c : {
             Case{"contentcontrolevent type=date selected=2024-01-31",
                  R"({"type":"date","selected":"2024-01-31"})", nullptr},
             Case{"contentcontrolevent type=drop-down other=x",
                  R"({"type":"drop-down","selected":""})", nullptr},
             Case{"contentcontrolevent type=pictureurl name=https%3A%2F%2Fexample.com%2Fa.png",
                  R"({"type":"picture","changed":"https:\/\/example.com\/a.png"})", nullptr},
             Case{"contentcontrolevent type=checkbox selected=1", nullptr, "syntax"},
             Case{"contentcontrolevent type=date", nullptr, "syntax"},
             Case{"contentcontrolevent type=pictureurl name=ftp%3A%2F%2Fx", nullptr, "syntax"},
             Case{"contentcontrolevent type=pictureurl name=%ZZ", nullptr, "syntax"},
             Case{"contentcontrolevent type=picture name=..%2Fp.png", nullptr, "syntax"},
             Case{"contentcontrolevent type=picture selected=p.png", nullptr, "syntax"},
             Case{"contentcontrolevent type=picture name=missing.png", nullptr, "failure"},
         })
    {
        const bool sent = c.event != nullptr;
        EXPECT_EQ(sent, run("1", c.line)) << c.line;
        EXPECT_EQ(sent ? 1u : 0u,
                  engine().countCalls(
                      _kit.get(), std::string("document.sendContentControlEvent(") +
                                      (sent ? '"' + std::string(c.event) + "\")" : std::string())))
            << c.line;
        EXPECT_EQ(
            sent ? std::vector<std::string>{}
                 : std::vector<std::string>{std::string(
                                                "client-1 error: cmd=contentcontrolevent kind=") +
                                            c.kind},
            _frames)
            << c.line;
    }
    EXPECT_EQ((std::vector<std::string>{"Hello2024-01-31"}), texts()) << "the date went in";
    EXPECT_TRUE(exists(staging() + "p.png")) << "no command took it";

    EXPECT_TRUE(run("1", "contentcontrolevent type=picture name=p.png"));
    const std::vector<std::string> calls = engine().callLog(_kit.get());
    const auto event =
        std::find_if(calls.begin(), calls.end(),
                     [](const std::string& call)
                     { return call.rfind("document.sendContentControlEvent(", 0) == 0; });
    ASSERT_NE(calls.end(), event);
    EXPECT_EQ(0u,
              event->find(
                  R"(document.sendContentControlEvent("{"type":"picture","changed":"file:\/\/\/)"))
        << *event;
    EXPECT_FALSE(exists(staging() + "p.png"));
    EXPECT_EQ((std::vector<std::string>{"Hello2024-01-31", ObjectMark + "image 5x6 p.png"}),
              texts());
}
