// The kit session's file commands on FileInsertion alone, over a jail documents folder of the
// test and the stand-in engine's document, with no kit poll: every refusal of a file sent whole,
// of a poster frame, of a file pick's answer and of a content control's event, each with its
// reply, with nothing left behind in the staging folder and nothing outside it touched, a
// planted link included; and the rules for names and URLs that guard every path built from
// client input. FileInsertionTest runs each command through the session.

#include "FeatureTestSupport.hpp"

#include "common/Util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

// Joins the feature objects built by FeatureFixture with the folder checks and link planting of
// FileFixture. Its run narrows the fixture's template to handlers of FileInsertion, so a test
// names only the handler and the command line.
class FileInsertionAloneTest : public FileFixture<FeatureFixture>
{
protected:
    /// Runs `line` with `handler`, as the session's command table does.
    bool run(bool (FileInsertion::*handler)(const StringVector&), const std::string& line)
    {
        // The name must be qualified: the run declared here hides the fixture's template of the
        // same name. That one empties the call log and the client's frames first, so _posts and
        // _frames afterwards tell of this one command.
        return FeatureFixture::run(*_insertion, handler, line);
    }
};

} // namespace

// These helpers are static and need no session, document or folder, hence a plain TEST without the
// fixture.
TEST(FileNameRulesTest, NamesAndUrlsThatStayInTheirFolder)
{
    // The prefix is one or more hex digits of either case and a dash, and what follows must be a
    // usable file name; an empty result means the name is refused. "1a2B-x.png" gives "x.png",
    // "1g-x.png" fails on the g, and "12-.." fails because its rest would climb out of the folder.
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

    // Only a file directly in the folder counts as inside. Escapes are judged by what they decode
    // to: "p%20q.png" is a plain name, while "..%2Fp.png" becomes "../p.png" and is refused. A
    // subfolder, the folder itself, a query, a fragment, a host or another scheme is refused too.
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

    // The scheme matches in either case, but both slashes are required.
    for (const auto& [url, http] : std::vector<std::pair<std::string, bool>>{
             {"https://x", true}, {"HTTP://x", true}, {"ftp://x", false}, {"http:/x", false}})
        EXPECT_EQ(http, FileInsertion::isHttpUrl(url)) << url;
}

// ---------------------------------------------------------------------------------------------
// "insertfile"

TEST_F(FileInsertionAloneTest, ARefusedFileLeavesNothingBehind)
{
    struct Case
    {
        const char* line;
        // Null where the command is expected to succeed without sending anything.
        const char* reply;
    };
    // Each row breaks one rule. "%2E%2E" shows that the name is checked after decoding, the
    // multimedia row has no width and height, and the last two refusals show that the order and
    // number of arguments are fixed.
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
        // A type that no command uses counts as handled, so the result is true although nothing is
        // inserted.
        EXPECT_EQ(c.reply == nullptr, run(&FileInsertion::insertFile, c.line)) << c.line;
        // The whole list is compared, so a second reply to the same command would fail as well.
        EXPECT_EQ(c.reply ? std::vector<std::string>{c.reply} : std::vector<std::string>{}, _frames)
            << c.line;
        EXPECT_TRUE(_posts.empty()) << c.line;
        // The refusal has to come before a private folder is made, or the folder has to be removed
        // again.
        EXPECT_TRUE(privateFolders().empty()) << c.line;
    }
}

// ---------------------------------------------------------------------------------------------
// "videoposter"

TEST_F(FileInsertionAloneTest, ARefusedPosterFrameIsRemovedAndNothingOutsideIsTouched)
{
    // Bears the name of the staged file but lies in the documents folder, so a command that
    // climbed out of the staging folder would have something to take or remove.
    std::ofstream(docs() + "p.png") << "beside";
    plantLink("link.png");
    struct Case
    {
        bool readOnly; // of a read-only view
        const char* line;
        // Null where the row stages nothing; the check that the file is gone is then skipped.
        const char* staged; // staged for the command, gone after it
        const char* kind;
    };
    // A malformed command is a "syntax" error even when a good file is staged, and that file is
    // still removed. "failure" is for well-formed commands that cannot be carried out: a read-only
    // view, a link in place of a file, or no file at all.
    for (const Case& c : {Case{false, "videoposter name=p.png id=1x", "p.png", "syntax"},
                          Case{false, "videoposter name=p.png", "p.png", "syntax"},
                          Case{true, "videoposter name=p.png id=1", "p.png", "failure"},
                          Case{false, "videoposter name=..%2Fp.png id=1", nullptr, "syntax"},
                          Case{false, "videoposter name=link.png id=1", "link.png", "failure"},
                          Case{false, "videoposter name=missing.png id=1", nullptr, "failure"}})
    {
        // The link was planted before the loop; staging under its name would disturb the very
        // thing that row tests.
        if (c.staged && std::string(c.staged) != "link.png")
            stage(c.staged, "x");
        // Set for every row, because the client is shared and the read-only state of one row would
        // otherwise carry over to the next.
        _client->setReadOnly(c.readOnly);
        EXPECT_FALSE(run(&FileInsertion::setVideoPoster, c.line)) << c.line;
        EXPECT_EQ(std::vector<std::string>{std::string("error: cmd=videoposter kind=") + c.kind},
                  _frames)
            << c.line;
        EXPECT_TRUE(_posts.empty()) << c.line;
        if (c.staged)
        {
            // The link's target stays in place, so a link left behind would still be seen here.
            EXPECT_FALSE(exists(staging() + c.staged)) << c.line;
        }
    }
    // Together with the next check this shows that removing a refused name took the link itself
    // and neither its target nor the neighbour in the documents folder.
    EXPECT_EQ("beside", readFile(docs() + "p.png"));
    EXPECT_EQ(pngHeader(1, 1), _outside.read("secret.png"));
    EXPECT_TRUE(privateFolders().empty());
}

// ---------------------------------------------------------------------------------------------
// "filepickerresult"

TEST_F(FileInsertionAloneTest, APickIsAnsweredWithTheStagedFileOrWithNone)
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
    // The name has a valid hex id, so the "syntax" checks let it pass and only the check for links
    // can refuse it.
    plantLink("3f-link.pdf");
    unsigned id = 0;
    // A refused name still answers the pick, with an empty path, so an error reply and an answer
    // go together. The name ".." is the exception here: it is refused and the pick gets no answer.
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
        // Each case answers a pick of its own.
        ++id;
        // The document double appends each answer; without this, answers[0] would stay that of the
        // first case.
        _document->completedPicks.clear();
        // The case's description serves as the file's content, so the later read proves that the
        // answer leads to this case's file.
        if (c.staged && std::string(c.staged) != "3f-link.pdf")
            stage(c.staged, c.what);
        std::string line = "filepickerresult id=" + std::to_string(id);
        if (c.name)
            line += std::string(" name=") + c.name;
        EXPECT_EQ(c.reply == nullptr, run(&FileInsertion::filePickerResult, line)) << c.what;
        EXPECT_EQ(c.reply
                      ? std::vector<std::string>{std::string("error: cmd=filepickerresult kind=") +
                                                 c.reply}
                      : std::vector<std::string>{},
                  _frames)
            << c.what;
        const std::vector<FakeDocument::CompletedPick>& answers = _document->completedPicks;
        // Asserted rather than expected, since the checks below index the first answer.
        ASSERT_EQ(c.answered ? 1u : 0u, answers.size()) << c.what;
        if (c.answered)
        {
            EXPECT_EQ(id, answers[0].pickId) << c.what;
            EXPECT_EQ(_session->getViewId(), answers[0].viewId) << c.what;
        }
        if (c.answered && c.file)
        {
            ASSERT_FALSE(answers[0].path.empty()) << c.what;
            // The answer is a file URL, with "a b.pdf" percent-encoded, and must be turned into a
            // local path before the file system can use it.
            const std::string path = FileInsertion::fileUrlToLocalPath(answers[0].path);
            EXPECT_EQ(c.file, std::filesystem::path(path).filename().string()) << c.what;
            EXPECT_EQ(c.what, readFile(path)) << c.what;
            // The file must lie exactly one folder below the documents folder, as in
            // <docs>/<folder>/report.pdf. The slash is added because parent_path() drops it while
            // docs() ends with one.
            EXPECT_EQ(docs(),
                      std::filesystem::path(path).parent_path().parent_path().string() + '/')
                << c.what;
        }
        else if (c.answered)
        {
            EXPECT_TRUE(answers[0].path.empty()) << c.what;
        }
        if (c.staged)
        {
            EXPECT_FALSE(exists(staging() + c.staged)) << c.what;
        }
    }
    EXPECT_EQ(pngHeader(1, 1), _outside.read("secret.png"));

    // Without a valid id there is no pick to answer. In the last line the unencoded space splits
    // the name, leaving one token too many.
    for (const char* line : {"filepickerresult", "filepickerresult id=-1", "filepickerresult x=1",
                             "filepickerresult id=1 name=a b"})
    {
        EXPECT_FALSE(run(&FileInsertion::filePickerResult, line)) << line;
        EXPECT_EQ(std::vector<std::string>{"error: cmd=filepickerresult kind=syntax"}, _frames)
            << line;
    }
}

// ---------------------------------------------------------------------------------------------
// "contentcontrolevent"

TEST_F(FileInsertionAloneTest, AContentControlGetsACompleteEventOrARefusal)
{
    // Staged ahead of the loop so that the refused rows have a real picture they could wrongly
    // take; only the command after the loop may use it.
    stage("p.png", pngHeader(5, 6));
    struct Case
    {
        const char* line;
        /// The event the engine gets; null for a refusal of `kind`.
        const char* event;
        const char* kind;
    };
    // A drop-down without "selected" still sends an event, with an empty selection, whereas a date
    // without it is refused. A picture URL reaches the engine as type "picture" with its slashes
    // escaped for JSON, and must be http or https once decoded.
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
        EXPECT_EQ(sent, run(&FileInsertion::contentControlEvent, c.line)) << c.line;
        // For a refusal only the start of the call is searched for, so an event of whatever
        // content would be counted.
        EXPECT_EQ(sent ? 1u : 0u,
                  engine().countCalls(
                      _kit.get(), std::string("document.sendContentControlEvent(") +
                                      (sent ? '"' + std::string(c.event) + "\")" : std::string())))
            << c.line;
        EXPECT_EQ(
            sent ? std::vector<std::string>{}
                 : std::vector<std::string>{std::string("error: cmd=contentcontrolevent kind=") +
                                            c.kind},
            _frames)
            << c.line;
    }
    // Of the three events sent, only the date changes the text.
    EXPECT_EQ((std::vector<std::string>{"Hello2024-01-31"}), texts()) << "the date went in";
    EXPECT_TRUE(exists(staging() + "p.png")) << "no command took it";

    EXPECT_TRUE(
        run(&FileInsertion::contentControlEvent, "contentcontrolevent type=picture name=p.png"));
    // The log still holds this command's calls, as it is cleared only when the next run starts.
    const std::vector<std::string> calls = engine().callLog(_kit.get());
    const auto event =
        std::find_if(calls.begin(), calls.end(),
                     [](const std::string& call)
                     { return call.rfind("document.sendContentControlEvent(", 0) == 0; });
    ASSERT_NE(calls.end(), event);
    // Only the start is compared, because the path that follows depends on the temporary folder of
    // the test.
    EXPECT_EQ(0u,
              event->find(
                  R"(document.sendContentControlEvent("{"type":"picture","changed":"file:\/\/\/)"))
        << *event;
    EXPECT_FALSE(exists(staging() + "p.png"));
    EXPECT_EQ((std::vector<std::string>{"Hello2024-01-31", ObjectMark + "image 5x6 p.png"}),
              texts());
}
