// Loading a view and the document status: what the client is told of a first and a later load,
// of a template, a requested part and a password to modify; the load command's tokens; loads
// that fail after the view was made; and the status of every document type, which must agree
// with the pages the engine paints. Through the emulated sockets on the stand-in engine.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/DocumentStatus.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// A load token with its value percent-encoded, as the server sends it.
std::string token(const std::string& name, const std::string& value)
{
    // A space has to be escaped because the load command is split at spaces, and a raw % would
    // read as the start of an escape. The name and the '=' after it stay as they are.
    return name + '=' + Uri::encode(value, " ,/?:@&=+$#%\"{}[]\\");
}

/// The number of points in a "loadtiming:" frame; -1 when it is not one.
long timingPoints(const std::string& frame, const std::string& session)
{
    // The iterators built below refer to this regex, so it must outlive them; being static, it is
    // also built once for all calls.
    static const std::regex point(" loadDocument(Start|End)=[0-9]+");
    const std::string prefix = "client-" + session + " loadtiming:";
    // rfind with position 0 can match only at the very start, which makes it a "begins with" test.
    // The same idiom is used throughout these tests.
    if (frame.rfind(prefix, 0) != 0)
        return -1;
    const std::string rest = frame.substr(prefix.size());
    // The whole remainder must consist of points, and an End point must begin within its last 40
    // characters, so a timing that stops after a Start is refused. For a remainder shorter than 40
    // characters the unsigned subtraction wraps to a huge position, find gives npos and the result
    // is -1.
    if (!std::regex_match(rest, std::regex("( loadDocument(Start|End)=[0-9]+)+")) ||
        rest.find(" loadDocumentEnd=", rest.size() - 40) == std::string::npos)
        return -1;
    // Walks the matches from first to the end iterator, so the distance is the count: one Start
    // and one End give 2. `rest` is a named local because the iterators point into it.
    return std::distance(std::sregex_iterator(rest.begin(), rest.end(), point),
                         std::sregex_iterator());
}

// Strips `prefix` from the frame and parses what is left as a JSON object. Text that is not JSON,
// or whose top value is no object, throws and so fails the calling test.
Poco::JSON::Object::Ptr parseStatus(const std::string& frame, const std::string& prefix)
{
    // The function returns a value, so it can't use an ASSERT; a wrong prefix is recorded with the
    // frame, and parsing goes on regardless.
    EXPECT_EQ(0u, frame.rfind(prefix, 0)) << frame;
    return Poco::JSON::Parser()
        .parse(frame.substr(prefix.size()))
        .extract<Poco::JSON::Object::Ptr>();
}

// Adds to the session fixture one way to run a load to its end and the builders of the frames
// expected from it. Tests compare whole frame lists, so the builders must match the sent text
// character for character.
class LoadViewTest : public KitSessionFixture
{
protected:
    /// Opens `id` and sends its load of `url` with `tokens`; the frames sent until its reply
    /// ("loaded:" or an error; `until` for a load that has none), and a few passes more.
    std::vector<std::string> load(const std::string& id, const std::string& url,
                                  const std::string& tokens = {}, const std::string& jail = {},
                                  const std::string& until = {})
    {
        // A session that is already open is kept. This lets a test load again after a failure, or
        // open the session itself and set its state before the load.
        if (!doc() || !session(id))
            kit().openSession(id, url);
        // Drops what came from opening the session or from earlier steps, so that the returned
        // list begins with the load's own frames and can be indexed by position.
        kit().takeFrames();
        // The jailed path falls back to the url, which suits tests whose file is reached by one
        // address. Extra tokens come last, after a single space.
        kit().send("child-" + id + " load url=" + url + " jail=" + (jail.empty() ? url : jail) +
                   " xjail=anonymous-path" + (tokens.empty() ? std::string() : ' ' + tokens));
        const std::string prefix = "client-" + id + ' ';
        // Both a success and an error end the wait, so a failing load shows up as wrong frames in
        // the caller and not merely as a timeout.
        EXPECT_TRUE(kit().waitForFrame(
            [&](const std::string& f)
            {
                // When `until` is given it replaces the usual check entirely; "loaded:" and
                // "error:" then no longer end the wait.
                if (!until.empty())
                    return f.rfind(until, 0) == 0;
                return f.rfind(prefix + "loaded:", 0) == 0 || f.rfind(prefix + "error:", 0) == 0;
            }))
            << "no reply to the load of " << id;
        // Frames that follow the reply are gathered too. A stray one therefore changes the list's
        // size and is noticed by the tests that check it.
        kit().pump();
        return kit().takeFrames();
    }

    /// The frames of a load: the canonical id change, then what the session sends.
    static std::string canonicalIdChange(const std::string& session, int viewId, int id)
    {
        // The rendered state is fixed text, so this fits only views with the default settings.
        // Views that share that state share the canonical id: in the first test, views 0 and 1
        // both get 1000.
        return "client-" + session + " canonicalidchange: viewid=" + std::to_string(viewId) +
               " canonicalid=" + std::to_string(id) + " viewrenderedstate=-;Light;Light";
    }

    std::vector<std::string> callLog() { return engine().callLog(_kit.get()); }

    /// The call-log entries that begin with `prefix`.
    std::vector<std::string> calls(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& entry : callLog())
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }

    // Lists views 0 to `views` - 1, all without a user and on part 0. It fits only documents where
    // no earlier view has gone, since the ids are assumed to have no gaps. With 2 views the ids
    // are 0 and 1, with a comma before the second entry only.
    static std::string viewInfo(const std::string& session, int views)
    {
        std::string info = "client-" + session + " viewinfo: [";
        for (int view = 0; view < views; ++view)
            info += std::string(view ? "," : "") + "{\"id\":" + std::to_string(view) +
                    ",\"userid\":\"\",\"username\":\"\",\"readonly\":\"0\",\"parked\":\"false\","
                    "\"part\":\"0\",\"color\":0}";
        return info + ']';
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// What the client is told

TEST_F(LoadViewTest, AFirstAndALaterLoadSendTheirFramesInOrder)
{
    // Written out as raw text and not as parsed JSON, so the comparison also pins the order of the
    // members and the spacing between them.
    const std::string status =
        R"({"height": 16838,"mode": 0,"pagerectangles": [ [0, 0, 11906, 16838] ],)"
        R"("partHasComments": false,"partdimensions": [{"height":16838,"width":11906}],)"
        R"("partscount": 1,"readonly": false,"selectedpart": "0",)"
        R"("type": "text","viewid": 0,"width": 11906})";
    std::vector<std::string> frames = load("1", _file.url());
    // Stops the test on a wrong count, since the lines below index into the list. The six are the
    // canonical id change, the timing, the status, the view info, the editor and the reply.
    ASSERT_EQ(6u, frames.size()) << ::testing::PrintToString(frames);
    // Only a lower bound is checked here, because the points are kept for the whole process and
    // earlier tests in it may have added theirs.
    const long firstPoints = timingPoints(frames[1], "1");
    EXPECT_GE(firstPoints, 2) << frames[1];
    // The timing frame holds clock values that differ on each run. It is checked on its own and
    // taken out, so the rest can be compared exactly.
    frames.erase(frames.begin() + 1);
    EXPECT_EQ(std::vector<std::string>(
                  {canonicalIdChange("1", 0, 1000), "client-1 status: " + status, viewInfo("1", 1),
                   "client-1 editor: -1", "client-1 loaded: viewid=0 views=1 isfirst=true"}),
              frames);

    // One frame more than the first load: the new view changes the view info, which goes to
    // session 1 as well as to session 2.
    frames = load("2", _file.url());
    ASSERT_EQ(7u, frames.size()) << ::testing::PrintToString(frames);
    // A load adds one Start and one End point, hence two more than after the first.
    EXPECT_EQ(firstPoints + 2, timingPoints(frames[1], "2")) << "the process keeps every point";
    frames.erase(frames.begin() + 1);
    std::string second = status;
    // The 11 is the length of "viewid": 0 with its quotes and its space. Nothing else in the
    // status may differ between the two views.
    second.replace(second.find("\"viewid\": 0"), 11, "\"viewid\": 1");
    EXPECT_EQ(
        std::vector<std::string>({canonicalIdChange("2", 1, 1000), "client-2 status: " + second,
                                  viewInfo("1", 2), viewInfo("2", 2), "client-2 editor: -1",
                                  "client-2 loaded: viewid=1 views=2 isfirst=false"}),
        frames);
}

// A load with a template token must write the opened template to the jailed path. The client sees
// the usual six frames; the save itself shows only in the engine's call log.
TEST_F(LoadViewTest, ATemplateIsSavedToTheJailedFileBeforeTheStatus)
{
    const std::vector<std::string> frames =
        load("1", _file.url(), token("template", "https://host/templates/letter.ott"));
    ASSERT_EQ(6u, frames.size()) << ::testing::PrintToString(frames);
    EXPECT_EQ(canonicalIdChange("1", 0, 1000), frames[0]);
    EXPECT_GE(timingPoints(frames[1], "1"), 2);
    EXPECT_EQ(0u, frames[2].rfind("client-1 status: {", 0));
    EXPECT_EQ("client-1 loaded: viewid=0 views=1 isfirst=true", frames[5]);

    const std::vector<std::string> log = callLog();
    // The entry has to match in full: the jailed url as target, null as the format, and both
    // options in this order.
    const auto save =
        std::find(log.begin(), log.end(),
                  "document.saveAs(\"" + _file.url() + "\", null, \"TakeOwnership,FromTemplate\")");
    ASSERT_NE(log.end(), save);
    // Iterators of a vector compare by position, so a smaller one means an earlier call. The first
    // getParts() in the log stands for the start of building the status.
    EXPECT_LT(save, std::find(log.begin(), log.end(), "document.getParts()"))
        << "saved before the status is built";
}

// The template is saved after the view was made, so a failed save has to undo the view. The second
// half shows that the session is left in a state from which it can load again.
TEST_F(LoadViewTest, AFailedTemplateSaveLeavesNoViewAndTheNextLoadMakesOne)
{
    // Must exist before the load, as it is the load that logs the error looked for below.
    Log::CaptureForTest capture("error");
    // The folder does not exist, so the save to this jailed path fails while the document itself
    // opens normally.
    const std::string nowhere = "file:///nonexistent-folder-of-the-test/letter.odt";
    // The view is unloaded again, which tells the views.
    std::vector<std::string> frames =
        load("1", _file.url(), token("template", "https://host/t/letter.ott"), nowhere,
             "client-1 viewinfo:");
    for (const std::string& frame : frames)
    {
        EXPECT_EQ(std::string::npos, frame.find("status:")) << frame;
        EXPECT_EQ(std::string::npos, frame.find("loaded:")) << frame;
    }
    EXPECT_TRUE(capture.contains("Failed to save template [" + nowhere + ']'));
    // Both sides of the session's state are reset: it does not count as loaded, and its view id is
    // back at -1.
    EXPECT_FALSE(session("1")->isDocLoaded());
    EXPECT_EQ(-1, session("1")->getViewId());

    // The same session tries again; the view of the failed load is gone.
    frames = load("1", _file.url(), token("template", "https://host/t/letter.ott"));
    ASSERT_FALSE(frames.empty());
    // The id of the unloaded view is not used again, so the new view is 1, while the count of
    // views is 1. The document stayed open in between, which is why this is not the first load.
    EXPECT_EQ("client-1 loaded: viewid=1 views=1 isfirst=false", frames.back());
    EXPECT_TRUE(session("1")->isDocLoaded());
    EXPECT_EQ(1, doc()->getEngineViewsCount());
}

namespace
{

// One requested part and what must come of it. `engine` is compared as a whole list, in order, so
// an empty one means that neither of the two watched calls may be made.
struct PartRow
{
    const char* name;
    const char* fileName;
    std::string content;
    std::string part;                ///< the "part" token's value
    std::vector<std::string> engine; ///< the part calls the load makes
    std::string selected;            ///< "selectedpart" of the status
};

class RequestedPartTest : public LoadViewTest, public ::testing::WithParamInterface<PartRow>
{
};

} // namespace

// Runs each row's document through a load with a part token, then checks three things against each
// other: the part the status names, the calls made on the engine, and whether the client was told
// of a part change.
TEST_P(RequestedPartTest, IsAskedOfTheEngineByNumberOrTakenAsItIs)
{
    const PartRow& row = GetParam();
    const TempDocument file(row.fileName, row.content);
    std::vector<std::string> frames = load("1", file.url(), "part=" + row.part);
    // A part change is told to the view from the engine's worker, after the load.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    // The worker has finished by now, but its callbacks reach the client only when the kit's loop
    // runs, so the pump has to come after the wait.
    kit().pump();
    for (std::string& frame : kit().takeFrames())
        frames.push_back(std::move(frame));
    // The notice may come among the load's frames or after them. It is searched for by content and
    // removed, so that the remaining frames have their fixed positions.
    const auto setPart =
        std::find(frames.begin(), frames.end(), "client-1 setpart: part=" + row.selected);
    const bool toldThePart = setPart != frames.end();
    if (toldThePart)
        frames.erase(setPart);
    ASSERT_EQ(6u, frames.size()) << ::testing::PrintToString(frames);
    EXPECT_EQ(row.selected,
              parseStatus(frames[2], "client-1 status: ")->getValue<std::string>("selectedpart"));
    // Keeps the log's order, because a number is first turned into an identifier and only then
    // set.
    std::vector<std::string> partCalls;
    for (const std::string& entry : callLog())
        if (entry.rfind("document.getPartIdentifier(", 0) == 0 ||
            entry.rfind("document.setPartByText(", 0) == 0)
            partCalls.push_back(entry);
    EXPECT_EQ(row.engine, partCalls);
    // The notice is expected exactly when the selected part is not 0. Part 0 is where the view
    // stands after the load, so choosing it changes nothing.
    EXPECT_EQ(toldThePart, !row.selected.empty() && row.selected != "0");
}

// A number is first looked up. "2" in a book of three sheets gives both calls, while "7" in a book
// of one stops after the lookup and leaves part 0. For a slide the lookup turns "1" into the
// slide's identifier, which is what is then set; a value already in that form is passed on without
// a lookup. Text documents and malformed values cause no part call.
INSTANTIATE_TEST_SUITE_P(
    Parts, RequestedPartTest,
    ::testing::Values(
        PartRow{"TextIgnoresIt", "letter.odt", "Hello\n", "1", {}, "0"},
        PartRow{"SheetByNumber",
                "book.ods",
                "a\n@sheet Two\n@sheet Three\n",
                "2",
                {"document.getPartIdentifier(2, 0)", "document.setPartByText(\"2\")"},
                "2"},
        PartRow{"SheetThatDoesNotExist",
                "book.ods",
                "a\n",
                "7",
                {"document.getPartIdentifier(7, 0)"},
                "0"},
        PartRow{"SlideByIdentifier",
                "deck.odp",
                "@slide A\n@slide B\n",
                "{5D1DE000-7E57-4000-8000-000000000001}",
                {"document.setPartByText(\"{5D1DE000-7E57-4000-8000-000000000001}\")"},
                "1"},
        PartRow{"SlideByNumberGetsItsIdentifier",
                "deck.odp",
                "@slide A\n@slide B\n",
                "1",
                {"document.getPartIdentifier(1, 0)",
                 "document.setPartByText(\"{5D1DE000-7E57-4000-8000-000000000001}\")"},
                "1"},
        PartRow{"MalformedPartIsNone", "deck.odp", "@slide A\n@slide B\n", "one", {}, "0"}),
    testsupport::ByName());

TEST_F(LoadViewTest, APasswordToModifyIsAnnouncedUntilItIsEntered)
{
    // The first line of the content is a directive that gives the document a password to modify;
    // the line after it is its text.
    const TempDocument locked("locked.odt", "@modify-password s3cret\nText\n");
    std::vector<std::string> frames = load("1", locked.url(), "password=guess");
    // The announcement adds a seventh frame between the timing and the status, which moves the
    // status to index 3 and the reply to index 6.
    ASSERT_EQ(7u, frames.size()) << ::testing::PrintToString(frames);
    EXPECT_GE(timingPoints(frames[1], "1"), 2);
    EXPECT_EQ("client-1 haspasswordtomodify: true", frames[2]);
    const Poco::JSON::Object::Ptr status = parseStatus(frames[3], "client-1 status: ");
    // The document opens although the password was a wrong guess, but only for reading.
    EXPECT_TRUE(status->getValue<bool>("readonly"));
    EXPECT_EQ("client-1 loaded: viewid=0 views=1 isfirst=true", frames[6]);

    // A session that already gave the password is not asked again.
    kit().openSession("2", locked.url());
    // The flag must be set between opening the session and loading, which is why the session is
    // opened here by hand; load() then finds it and does not open it again.
    session("2")->setDocPasswordToModifyEntered(true);
    frames = load("2", locked.url(), "password=guess");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ("client-2 loaded: viewid=1 views=2 isfirst=false", frames.back());
    for (const std::string& frame : frames)
        EXPECT_EQ(std::string::npos, frame.find("haspasswordtomodify")) << frame;
}

// ---------------------------------------------------------------------------------------------
// The load command

namespace
{

// One load command and the session field it should leave behind. The last two members have
// defaults, so a row that expects neither a part nor a log line can omit them.
struct TokenRow
{
    const char* name;
    std::string tokens;
    // Reads the field under test as text, so that flags, numbers and strings all compare with the
    // one `expected`.
    std::function<std::string(const ChildSession&)> field;
    std::string expected;
    std::string part = {};    ///< the part the command asked for
    std::string warning = {}; ///< a WRN (or ERR) line it logs
};

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

// Writes each size as WIDTHxHEIGHT with a space after it, the last included, so "16x16 2048x2048 "
// is two sizes in the order kept. The rows using it show the limits: 16 and 2048 are accepted, 15
// and 2049 are not, a leading zero as in 016 is refused, a bad entry is skipped alone, and of six
// good ones the first four remain.
std::string sizesText(const ChildSession& s)
{
    std::string text;
    for (const auto& [width, height] : s.thumbnails().getThumbnailSizes())
        text += std::to_string(width) + 'x' + std::to_string(height) + ' ';
    return text;
}

class LoadCommandTest : public LoadViewTest, public ::testing::WithParamInterface<TokenRow>
{
};

} // namespace

TEST_P(LoadCommandTest, SetsItsField)
{
    const TokenRow& row = GetParam();
    // The session is opened but nothing is loaded: the parser is called directly, so a row sees
    // only what the tokens do to the session.
    kit().openSession("1", docKey());
    const std::shared_ptr<ChildSession> s = session("1");
    Log::CaptureForTest capture("warning");
    std::string part;
    s->parseLoadCommand(StringVector::tokenize("load " + row.tokens, ' '), part);
    EXPECT_EQ(row.expected, row.field(*s));
    EXPECT_EQ(row.part, part);
    // A row without a warning makes no claim about the log; it does not assert that nothing was
    // logged.
    if (!row.warning.empty())
    {
        EXPECT_TRUE(capture.contains(row.warning)) << ::testing::PrintToString(capture.messages());
    }
}

// Flags differ in their rule: for readonly only "0" means no, so "false" and an empty value mean
// yes; the comment and redline flags need exactly "true"; verifyHost exempts only on "false".
// Tokens apply from left to right, so signatureconfig must follow authorprivateinfo. Its merge
// copies the signature members, not "Other", and turns a backslash and n inside the value into a
// line break. If either text is not JSON, the private info stays as it was, and the log gives the
// length of the text: 8 for not-json, 1 for x.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LoadCommandTest,
    ::testing::Values(
        TokenRow{"ReadOnlyZeroIsNo", "readonly=0",
                 [](const ChildSession& s) { return boolText(s.isReadOnly()); }, "false"},
        TokenRow{"ReadOnlyFalseIsYes", "readonly=false",
                 [](const ChildSession& s) { return boolText(s.isReadOnly()); }, "true"},
        TokenRow{"ReadOnlyEmptyIsYes", "readonly=",
                 [](const ChildSession& s) { return boolText(s.isReadOnly()); }, "true"},
        TokenRow{"ReadOnlyTurnsSpellingOff", "spellOnline=true readonly=1",
                 [](const ChildSession& s) { return s.getSpellOnline(); }, "false"},
        TokenRow{"RemoteLink", "remotelink=1",
                 [](const ChildSession& s) { return boolText(s.isRemoteLink()); }, "true"},
        TokenRow{"CommentsOnlyWithTrue", "isAllowChangeComments=1",
                 [](const ChildSession& s) { return boolText(s.isAllowChangeComments()); },
                 "false"},
        TokenRow{"RedlinesWithTrue", "isAllowManageRedlines=true",
                 [](const ChildSession& s) { return boolText(s.isAllowManageRedlines()); }, "true"},
        TokenRow{"VerifyHostFalseExempts", "verifyHost=false",
                 [](const ChildSession& s) { return boolText(s.getDisableVerifyHost()); }, "true"},
        TokenRow{"VerifyHostZeroDoesNot", "verifyHost=0",
                 [](const ChildSession& s) { return boolText(s.getDisableVerifyHost()); }, "false"},
        TokenRow{"JailIsRaw", "jail=/a%20b",
                 [](const ChildSession& s) { return s.getJailedFilePath(); }, "/a%20b"},
        TokenRow{"AuthorIsDecoded", "author=Ann%20Lee+x",
                 [](const ChildSession& s) { return s.getUserName(); }, "Ann Lee+x"},
        TokenRow{"ValueMayHoldEquals", "authorid=a=b",
                 [](const ChildSession& s) { return s.getUserId(); }, "a=b"},
        TokenRow{"LaterTokenWins", "author=a author=b",
                 [](const ChildSession& s) { return s.getUserName(); }, "b"},
        TokenRow{"WatermarkOpacity", "watermarkOpacity=0.5x",
                 [](const ChildSession& s) { return std::to_string(s.getWatermarkOpacity()); },
                 "0.500000"},
        TokenRow{"ThumbnailSizesInRange", "thumbnailSizes=16x16,2048x2048", sizesText,
                 "16x16 2048x2048 "},
        TokenRow{"ThumbnailSizesMalformedSkipped",
                 "thumbnailSizes=15x100,016x20,100x2049,10000x20,20x,x20,20y20,30x30", sizesText,
                 "30x30 "},
        TokenRow{"ThumbnailSizesAtMostFour", "thumbnailSizes=20x20,21x21,22x22,23x23,24x24,25x25",
                 sizesText, "20x20 21x21 22x22 23x23 "},
        TokenRow{"ThumbnailSizesReplaced", "thumbnailSizes=20x20 thumbnailSizes=30x40", sizesText,
                 "30x40 "},
        TokenRow{"LangEnIsUs", "lang=en", [](const ChildSession& s) { return s.getLang(); },
                 "en-US"},
        TokenRow{"LangOther", "lang=de-CH", [](const ChildSession& s) { return s.getLang(); },
                 "de-CH"},
        TokenRow{"Part", "part=3", [](const ChildSession& s) { return s.getDocURL(); }, "", "3"},
        TokenRow{"MalformedPart", "part=abc", [](const ChildSession& s) { return s.getDocURL(); },
                 "", "", "Ignoring load option with a malformed part [abc]"},
        TokenRow{"NoEquals", "justaword url=u", [](const ChildSession& s) { return s.getDocURL(); },
                 "u", "", "Unexpected load token [justaword]. Skipping."},
        TokenRow{"EmptyName", "=x", [](const ChildSession& s) { return s.getDocURL(); }, "", "",
                 "Ignoring the unknown load option []"},
        TokenRow{"SignatureConfigNeedsPrivateInfoFirst",
                 token("signatureconfig", R"({"SignatureKey":"k"})") + ' ' +
                     token("authorprivateinfo", R"({"a":1})"),
                 [](const ChildSession& s) { return s.getUserPrivateInfo(); }, R"({"a":1})", "",
                 "signatureconfig: User private info not set, skipping signature configuration"},
        TokenRow{"SignatureConfigMerged",
                 token("authorprivateinfo", R"({"z":1})") + ' ' +
                     token("signatureconfig",
                           R"({"SignatureCert":"C1\\nC2","SignatureKey":"K","Other":"o"})"),
                 [](const ChildSession& s) { return s.getUserPrivateInfo(); },
                 R"({"SignatureCert":"C1\nC2","SignatureKey":"K","z":1})"},
        TokenRow{"SignatureConfigEmpty",
                 token("authorprivateinfo", R"({"z":1})") + " signatureconfig=%7B%7D",
                 [](const ChildSession& s) { return s.getUserPrivateInfo(); }, R"({"z":1})"},
        TokenRow{"SignatureConfigNotJson",
                 token("authorprivateinfo", R"({"z":1})") + " signatureconfig=not-json",
                 [](const ChildSession& s) { return s.getUserPrivateInfo(); }, R"({"z":1})", "",
                 "signatureconfig: Failed to parse signature data as JSON: 8"},
        TokenRow{"PrivateInfoNotJson",
                 "authorprivateinfo=x " + token("signatureconfig", R"({"SignatureKey":"k"})"),
                 [](const ChildSession& s) { return s.getUserPrivateInfo(); }, "x", "",
                 "signatureconfig: Failed to parse user private info as JSON: 1"}),
    testsupport::ByName());

// Tokens take effect one by one as they are read. An exception in the middle keeps what came
// before and loses what follows; nothing is rolled back.
TEST_F(LoadViewTest, AnUnreadableOpacityEndsTheCommandWhereItStands)
{
    kit().openSession("1", docKey());
    const std::shared_ptr<ChildSession> s = session("1");
    // Text without a number, a number too large to represent, and an empty value. Trailing text
    // alone is no failure: the table above accepts 0.5x as 0.5.
    for (const char* opacity : {"abc", "1e999", ""})
    {
        std::string part;
        EXPECT_ANY_THROW(s->parseLoadCommand(
            StringVector::tokenize(
                std::string("load author=before watermarkOpacity=") + opacity + " lang=after", ' '),
            part))
            << opacity;
        EXPECT_EQ("before", s->getUserName());
        EXPECT_EQ("", s->getLang()) << "the tokens after it are not applied";
    }

    // Through the dispatcher: logged, no reply, no view.
    Log::CaptureForTest capture("error");
    // Empties the queue, so that finding it empty after the command proves that no reply was sent.
    kit().takeFrames();
    // There is no frame to wait for, so this does not go through load(); the pump alone handles
    // the command.
    kit().send("child-1 load url=" + _file.url() + " watermarkOpacity=abc");
    kit().pump();
    EXPECT_TRUE(kit().takeFrames().empty());
    EXPECT_TRUE(capture.contains("Exception while handling ["));
    EXPECT_FALSE(s->isDocLoaded());
}

// The save needs the path as seen from outside the jail, as a file url. The root is put in front
// only when the path does not already begin with it, so /jail is not doubled, and a plain path
// gains the file scheme. With an empty root the path comes back unchanged, whether plain or a url.
TEST(TemplateSaveUrl, IsTheJailedFileUnderTheJailRoot)
{
    struct Row
    {
        const char* jailRoot;
        const char* jailedFilePath;
        const char* expected;
    };
    for (const Row& row : {
             Row{"/jail", "file:///jail/tmp/a.odt", "file:///jail/tmp/a.odt"},
             Row{"/jail", "file:///tmp/a.odt", "file:///jail/tmp/a.odt"},
             Row{"/jail", "/tmp/a.odt", "file:///jail/tmp/a.odt"},
             Row{"", "/tmp/a.odt", "/tmp/a.odt"},
             Row{"", "file:///tmp/a.odt", "file:///tmp/a.odt"},
         })
        EXPECT_EQ(row.expected, ChildSession::templateSaveUrl(row.jailRoot, row.jailedFilePath))
            << row.jailRoot << ' ' << row.jailedFilePath;
}

// ---------------------------------------------------------------------------------------------
// Document status

namespace
{

/// A painted area of the view's current part: whether every pixel is opaque, and whether any
/// pixel is more than transparent.
struct Painted
{
    // The starting values are the neutral ones for the two folds in paintArea: "all" starts true
    // and is cleared by a counterexample, "any" starts false and is set by a hit.
    bool allOpaque = true;
    bool anyInk = false;
};

// Has the engine paint the given area of the document, in the document's own units, scaled to a
// small canvas, and reduces the result to its alpha values. Tests use it to compare the sizes the
// status claims with what is really painted there.
Painted paintArea(TVKitDocument* doc, const std::string& part, int x, int y, int width, int height)
{
    constexpr int Pixels = 64;
    // Filled with a value that is neither 0 nor 255. Pixels the engine leaves untouched then count
    // as not opaque and also as ink, so both a test that wants a full page and one that wants an
    // empty area fail if nothing was painted.
    std::vector<unsigned char> canvas(Pixels * Pixels * 4, 0xAB);
    ovkit::paintPartTile(doc, canvas.data(), canvas.size(), part, 0, Pixels, Pixels, x, y, width,
                         height, true);
    Painted painted;
    // Four bytes a pixel with alpha last, so the walk starts at 3 and steps by 4.
    for (std::size_t i = 3; i < canvas.size(); i += 4)
    {
        painted.allOpaque = painted.allOpaque && canvas[i] == 255;
        painted.anyInk = painted.anyInk || canvas[i] != 0;
    }
    return painted;
}

} // namespace

TEST_F(LoadViewTest, ATextStatusHasThePagesTheEnginePaints)
{
    std::string text;
    // Long enough to run over the first page; the check for at least two rectangles below depends
    // on it.
    for (int i = 0; i < 120; ++i)
        text += "Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog "
                "and keeps on running down the page.\n";
    const TempDocument longText("long.odt", text);
    const std::vector<std::string> frames = load("1", longText.url());
    ASSERT_EQ(6u, frames.size());
    const Poco::JSON::Object::Ptr status = parseStatus(frames[2], "client-1 status: ");
    EXPECT_FALSE(status->has("parts"));
    EXPECT_EQ(0, status->getValue<int>("mode"));
    EXPECT_FALSE(status->getValue<bool>("partHasComments"));

    const Poco::JSON::Array::Ptr pages = status->getArray("pagerectangles");
    // getArray gives a null pointer when the member is missing, so this must come before the size
    // is read.
    ASSERT_TRUE(pages);
    ASSERT_GE(pages->size(), 2u);
    std::string rectangles;
    for (std::size_t i = 0; i < pages->size(); ++i)
    {
        const Poco::JSON::Array::Ptr page = pages->getArray(static_cast<unsigned>(i));
        ASSERT_EQ(4u, page->size());
        const int x = page->getElement<int>(0);
        const int y = page->getElement<int>(1);
        const int width = page->getElement<int>(2);
        const int height = page->getElement<int>(3);
        // Rebuilds the engine's own notation, "x, y, width, height" with ";" between pages, for
        // the comparison after the loop.
        rectangles += (i ? ";" : "") + std::to_string(x) + ", " + std::to_string(y) + ", " +
                      std::to_string(width) + ", " + std::to_string(height);
        // The page is painted where it is said to be; the gap below it is empty.
        EXPECT_TRUE(paintArea(engineDocument(), "0", x, y, width, height).allOpaque) << i;
        // The strip starts 100 units under the page's lower edge and ends at 250, between this
        // page and the next, or below the last one.
        EXPECT_FALSE(paintArea(engineDocument(), "0", x, y + height + 100, width, 150).anyInk);
        // The document's height is the lower edge of its last page, so gaps between pages count
        // but nothing after the last does. In the one-page file of the first test that is 0 +
        // 16838.
        if (i + 1 == pages->size())
        {
            EXPECT_EQ(status->getValue<std::int64_t>("height"), std::int64_t(y) + height);
        }
    }
    // Ties the status to the engine's answer as well as to the painting, including the number and
    // order of the pages.
    EXPECT_EQ(ovkit::getPartRectangles(engineDocument()), rectangles);
}

TEST_F(LoadViewTest, ASpreadsheetStatusHasItsSheetsExtentAndItsSheets)
{
    // Tabs separate cells and line ends separate rows, so the first sheet uses A1 to C1 and A2,
    // and the second only A1.
    const TempDocument book("book.ods", "a\tb\tc\n1\n@sheet Two\nx\n");
    const std::vector<std::string> frames = load("1", book.url());
    ASSERT_EQ(6u, frames.size());
    const Poco::JSON::Object::Ptr status = parseStatus(frames[2], "client-1 status: ");
    EXPECT_EQ("spreadsheet", status->getValue<std::string>("type"));
    // Column and row are counted from 0: the third column is 2 and the second row is 1. The width
    // and height below are therefore 3 columns of 1280 and 2 rows of 256.
    EXPECT_EQ(2, status->getValue<int>("lastcolumn"));
    EXPECT_EQ(1, status->getValue<int>("lastrow"));
    EXPECT_EQ(3 * 1280, status->getValue<int>("width"));
    EXPECT_EQ(2 * 256, status->getValue<int>("height"));
    EXPECT_FALSE(status->has("printranges"));
    EXPECT_FALSE(status->has("pagerectangles"));
    const Poco::JSON::Array::Ptr parts = status->getArray("parts");
    ASSERT_EQ(2u, parts->size());
    EXPECT_EQ("Two", parts->getObject(1)->getValue<std::string>("name"));
    // The last used cell has its text painted; the cell beyond the extent is empty.
    EXPECT_TRUE(paintArea(engineDocument(), "0", 2 * 1280, 0, 1280, 256).anyInk);
    // This is B2, empty because the second row has text in A2 only. The area is inset by a unit
    // and ends short of the far edges, which keeps neighbouring cells out of it.
    EXPECT_FALSE(paintArea(engineDocument(), "0", 1 * 1280 + 1, 256 + 1, 1270, 250).anyInk);

    // The second sheet has an extent of its own.
    kit().takeFrames();
    // Changes the part in the engine directly, without a client command. The status asked for next
    // must read the current part from the engine and not repeat what was known at the load.
    ovkit::setPartByText(engineDocument(), "1");
    kit().send("child-1 status");
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 status: ", 0) == 0; }));
    const Poco::JSON::Object::Ptr second =
        parseStatus(kit().framesStartingWith("client-1 status: ").back(), "client-1 status: ");
    EXPECT_EQ("1", second->getValue<std::string>("selectedpart"));
    // The only text is in A1, so the last used column and row are both 0; values left over from
    // the first sheet would be 2 and 1.
    EXPECT_EQ(0, second->getValue<int>("lastcolumn"));
    EXPECT_EQ(0, second->getValue<int>("lastrow"));
}

TEST_F(LoadViewTest, APresentationStatusListsEverySlide)
{
    const TempDocument deck("deck.odp", "@slide A\nHello\n@slide B\n@slide C\n");
    const std::vector<std::string> frames = load("1", deck.url());
    ASSERT_EQ(6u, frames.size());
    // The raw text is kept because the engine's part descriptions are expected inside the status
    // unaltered; parsing would hide a change in their form.
    const std::string text = frames[2].substr(std::string("client-1 status: ").size());
    const std::string parts = R"("parts": [)" + ovkit::getPartInfo(engineDocument(), 0) + ", " +
                              ovkit::getPartInfo(engineDocument(), 1) + ", " +
                              ovkit::getPartInfo(engineDocument(), 2) + "],";
    EXPECT_NE(std::string::npos, text.find(parts)) << text;
    const Poco::JSON::Object::Ptr status = parseStatus(frames[2], "client-1 status: ");
    EXPECT_EQ(3, status->getValue<int>("partscount"));
    EXPECT_EQ(0, status->getValue<int>("mode"));
    EXPECT_FALSE(status->has("lastcolumn"));
    const int width = status->getValue<int>("width");
    const int height = status->getValue<int>("height");
    EXPECT_TRUE(paintArea(engineDocument(), "0", 0, 0, width, height).allOpaque);
    // Starts 200 units to the right of the slide's edge, so a reported width that is too small
    // would show ink here.
    EXPECT_FALSE(paintArea(engineDocument(), "0", width + 200, 0, 1000, height).anyInk);
}

TEST_F(LoadViewTest, ADrawingStatusListsItsPages)
{
    // A single page is enough to show that drawings get a "parts" list as presentations do.
    const TempDocument plan("plan.odg", "@page Ground\n");
    const std::vector<std::string> frames = load("1", plan.url());
    ASSERT_EQ(6u, frames.size());
    const Poco::JSON::Object::Ptr drawing = parseStatus(frames[2], "client-1 status: ");
    EXPECT_EQ("drawing", drawing->getValue<std::string>("type"));
    EXPECT_EQ(1u, drawing->getArray("parts")->size());
}

TEST_F(LoadViewTest, ThePartStatusHasOnlyTheCommonMembers)
{
    // The returned frames aren't needed; the load only provides a view, and readonly=1 makes the
    // "readonly" member differ from its usual false.
    load("1", _file.url(), "readonly=1");
    kit().takeFrames();
    EXPECT_TRUE(session("1")->getPartStatus());
    const std::vector<std::string> frames = kit().takeFrames();
    ASSERT_EQ(1u, frames.size());
    // Compared as a whole, so a member that belongs only to the full status, such as "mode",
    // "partHasComments" or "pagerectangles", would fail it. Unlike the full status there is no
    // space after the frame's colon.
    EXPECT_EQ(R"(client-1 partstatus:{"currentpageresized": true,"height": 16838,)"
              R"("partdimensions": [{"height":16838,"width":11906}],)"
              R"("partscount": 1,"readonly": true,"selectedpart": "0","type": "text",)"
              R"("viewid": 0,"width": 11906})",
              frames[0]);
}

TEST_F(LoadViewTest, TheEnginesPageSizesLinksAndPrintRangesReachTheStatus)
{
    struct Row
    {
        const char* file;
        std::string content;
        /// The members as the status writes them; "" for one left out.
        std::string partDimensions;
        std::string linksDisabled;
        std::string printRanges;
    };
    const std::string page = R"({"height":16838,"width":11906})";
    // A setting that was never made and one set to its default differ: without the directive the
    // member is absent, while "enabled" gives an explicit false. The page sizes come one per part,
    // so the book with two sheets has two, and its print ranges name only the sheet that has some.
    const Row rows[] = {
        {"plain.odt", "Text\n", '[' + page + ']', "", ""},
        {"linked.odt", "@external-links disabled\nText\n", '[' + page + ']', "true", ""},
        {"kept.ods", "@external-links enabled\n@sheet A\n@print-range A1:B2\n1\n@sheet B\n",
         '[' + page + ',' + page + ']', "false", R"([{"ranges":["A1:B2"],"sheet":0}])"},
        {"unprinted.ods", "1\n", '[' + page + ']', "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.file);
        const TempDocument document(row.file, row.content);
        // Each row gets a kit and a harness of its own instead of the fixture's, so every document
        // is loaded as session 1 in a fresh kit and yields exactly one status.
        const std::shared_ptr<TVKit> kit = engine().makeKit();
        KitHarness harness(kit);
        harness.loadSession("1", document.url());
        const std::vector<std::string> statuses = harness.framesStartingWith("client-1 status: ");
        ASSERT_EQ(1u, statuses.size());
        const std::string& status = statuses[0];
        const Poco::JSON::Object::Ptr object = parseStatus(status, "client-1 status: ");
        // Compact, its objects' members in name order.
        const auto member = [&](const std::string& name) -> std::string
        {
            // An absent member becomes empty text, which no present value is mistaken for: a
            // present false is written as "false".
            if (!object->has(name))
                return {};
            std::ostringstream os;
            Poco::JSON::Stringifier::condense(object->get(name), os);
            return os.str();
        };
        EXPECT_EQ(row.partDimensions, member("partdimensions")) << status;
        EXPECT_EQ(row.linksDisabled, member("externallinksdisabled")) << status;
        EXPECT_EQ(row.printRanges, member("printranges")) << status;
    }
}

TEST(DocumentTypeName, NamesTheFourTypesAndNumbersTheRest)
{
    EXPECT_EQ("text", DocumentStatus::getDocumentTypeName(0));
    EXPECT_EQ("spreadsheet", DocumentStatus::getDocumentTypeName(1));
    EXPECT_EQ("presentation", DocumentStatus::getDocumentTypeName(2));
    EXPECT_EQ("drawing", DocumentStatus::getDocumentTypeName(3));
    // Numbers outside 0 to 3 are appended as they are, so a negative one gives two dashes: the
    // separator and the sign.
    EXPECT_EQ("other-4", DocumentStatus::getDocumentTypeName(4));
    EXPECT_EQ("other--2", DocumentStatus::getDocumentTypeName(-2));
}
