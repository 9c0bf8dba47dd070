// The kit session's presentation commands against the stand-in engine: slides imported from a
// staged source, linked, updated from a changed source and unlinked; slides exported by part
// numbers and by identifiers and read back; the presentation's info, sections and content
// hashes. Every staged source is gone once its command ends, whatever the outcome.

#include "InsertionTestSupport.hpp"

#include "common/JailUtil.hpp"
#include "platform/engine/Content.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

const std::string Deck = "@slide Intro\nWelcome\n@section Body\n@slide One\nfirst\n@slide Two\n"
                         "second\n";
const std::string Source = "@slide S1\nalpha\n@section Extra\n@slide S2\nbeta\n";
/// The identifiers of the source's slides as a source file's slides are numbered.
const std::string SourceSlide0 = "{5D1DE000-7E57-4000-8000-000000000000}";
const std::string SourceSlide1 = "{5D1DE000-7E57-4000-8000-000000000001}";

class PresentationTest : public InsertionFixture
{
protected:
    void SetUp() override
    {
        InsertionFixture::SetUp();
        kit().loadSession("1", _deck.url());
        kit().takeFrames();
    }

    /// The presentation info of the engine as it stands.
    Poco::JSON::Object::Ptr info()
    {
        return JsonUtil::parseObject(ovkit::getPresentationInfo(engineDocument()));
    }

    /// The slide names, in order.
    std::vector<std::string> slideNames()
    {
        std::vector<std::string> names;
        const Poco::JSON::Array::Ptr slides = info()->getArray("slides");
        for (std::size_t i = 0; i < slides->size(); ++i)
            names.push_back(
                slides->getObject(static_cast<unsigned>(i))->getValue<std::string>("name"));
        return names;
    }

    std::string slideMember(std::size_t index, const std::string& member)
    {
        return info()
            ->getArray("slides")
            ->getObject(static_cast<unsigned>(index))
            ->getValue<std::string>(member);
    }

    /// What the kit sent once the engine's worker told what changed.
    std::vector<std::string> pumpedFrames()
    {
        EXPECT_TRUE(engine().waitForWorker(_kit.get()));
        kit().pump();
        return kit().takeFrames();
    }

    /// The frames of `_frames` that begin with `prefix` (after "client-1 ").
    std::vector<std::string> sent(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& frame : _frames)
            if (frame.rfind("client-1 " + prefix, 0) == 0)
                found.push_back(frame.substr(9));
        return found;
    }

    std::string stageSource(const std::string& content = Source)
    {
        return stage("src.tvp", content);
    }

    TempDocument _deck{"deck.tvp", Deck};
};

bool containsPrefix(const std::vector<std::string>& frames, const std::string& prefix)
{
    for (const std::string& frame : frames)
        if (frame.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// "slideimport"

TEST_F(PresentationTest, ImportedSlidesArriveAfterTheCurrentOneAndTheSourceGoes)
{
    const std::string staged = stageSource();
    EXPECT_TRUE(run("1", "slideimport insert file=src.tvp"));
    EXPECT_EQ(std::vector<std::string>{"slideimport: {\"status\":\"inserted\",\"count\":2}"},
              sent("slideimport:"));
    EXPECT_FALSE(exists(staged));
    EXPECT_EQ((std::vector<std::string>{"Intro", "S1", "S2", "One", "Two"}), slideNames());
    EXPECT_TRUE(containsPrefix(pumpedFrames(), "client-1 presentationinfo: {\"slides\":"));

    // The engine got the options in their fixed form.
    stageSource();
    EXPECT_TRUE(run("1", "slideimport insert file=src.tvp slides=1,,0 keepdesign=2 at=0"));
    bool seen = false;
    for (const std::string& call : engine().callLog(_kit.get()))
        seen =
            seen || call.find(R"("{"slides":[1,0],"sourcePositions":[],"at":0,"keepDesign":true,)"
                              R"("link":false,"source":"","lastModifiedTime":"","as":"slides",)"
                              R"("sourceId":"","sourceName":""}")") != std::string::npos;
    EXPECT_TRUE(seen);
    EXPECT_EQ((std::vector<std::string>{"S2", "S1", "Intro", "S1", "S2", "One", "Two"}),
              slideNames());
}

TEST_F(PresentationTest, EveryRefusalOfAnImportRemovesTheStagedSourceOnceItsNameWasAccepted)
{
    struct Case
    {
        std::string arguments;
        std::string kind;
        /// The staged source was the command's and is gone.
        bool removed;
    };
    const std::vector<Case> cases{
        {"", "syntax", false},
        {"add file=src.tvp", "syntax", false},
        {"insert file=..%2Fsrc.tvp", "syntax", false},
        {"insert pos=1 file=src.tvp", "syntax", false},
        {"insert file=src.tvp pos=1", "syntax", true},
        {"insert file=x.tvp file=src.tvp", "syntax", true},
        {"insert file=src.tvp slides=,", "syntax", true},
        {"insert file=src.tvp source=%zz", "syntax", true},
        {"insert file=src.tvp source=" + std::string(1025, 's'), "syntax", true},
        {"insert file=src.tvp time=" + std::string(129, 't'), "syntax", true},
        {"insert file=src.tvp as=presentation id=%7BX%7D name=n", "syntax", true},
        {"insert file=src.tvp as=presentation name=", "syntax", true},
        {"insert file=src.tvp as=section id=notaguid name=n", "syntax", true},
        {"insert file=src.tvp as=slides name=n", "syntax", true},
        {"insert file=src.tvp link=1", "nosource", true},
        {"insert file=none.tvp", "cantload", false},
    };
    for (const Case& c : cases)
    {
        const std::string staged = stageSource();
        EXPECT_FALSE(run("1", "slideimport " + c.arguments)) << c.arguments;
        EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=" + c.kind}, sent("error:"))
            << c.arguments;
        EXPECT_EQ(!c.removed, exists(staged)) << c.arguments;
    }
    EXPECT_EQ(3u, slideNames().size()) << "nothing was imported";

    // A time of exactly 128 bytes passes; link=0 needs no source.
    stageSource();
    EXPECT_TRUE(run("1", "slideimport insert file=src.tvp link=0 time=" + std::string(128, 't')));

    // A read-only view, a link planted in the staging folder and the engine's refusal.
    stageSource();
    session("1")->setReadOnlyForTest(true);
    {
        Log::CaptureForTest log(Log::Level::Error);
        EXPECT_FALSE(run("1", "slideimport insert file=src.tvp"));
        EXPECT_TRUE(log.contains("slideimport insert: a read-only view does not insert slides"));
    }
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=failure"}, sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));
    session("1")->setReadOnlyForTest(false);

    testsupport::TempFolder outside{"kit-outside"};
    outside.write("secret.tvp", Source);
    std::filesystem::create_symlink(outside.path("secret.tvp"), staging() + "src.tvp");
    EXPECT_FALSE(run("1", "slideimport insert file=src.tvp"));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=syntax"}, sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));
    EXPECT_TRUE(exists(outside.path("secret.tvp")));

    stageSource();
    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_FALSE(run("1", "slideimport insert file=src.tvp"));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=failure"}, sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));
    EXPECT_EQ(5u, slideNames().size()) << "only the import of the 128-byte time went in";
}

TEST(SlideListTest, SplitsNumbersAndRefusesEmptyOrBadLists)
{
    for (const auto& [value, ok, expected] :
         std::vector<std::tuple<std::string, bool, std::vector<int>>>{{"1,,3", true, {1, 3}},
                                                                      {" 4x,-2", true, {4, -2}},
                                                                      {",", false, {}},
                                                                      {"1,a", false, {1}}})
    {
        std::vector<int> slides;
        EXPECT_EQ(ok, SlideOperations::splitSlideList(value, slides)) << value;
        if (ok)
        {
            EXPECT_EQ(expected, slides) << value;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// "slidelink"

TEST_F(PresentationTest, LinkedSlidesAreListedUpdatedFromTheirSourceAndUnlinked)
{
    stageSource();
    ASSERT_TRUE(run("1", "slideimport insert file=src.tvp slides=1 link=1 source=deck%20b "
                         "time=t1"));
    ASSERT_EQ((std::vector<std::string>{"Intro", "S2", "One", "Two"}), slideNames());

    ASSERT_TRUE(run("1", "slidelink list"));
    ASSERT_EQ(1u, sent("slidelinks:").size());
    const Poco::JSON::Object::Ptr links = JsonUtil::parseObject(sent("slidelinks:")[0].substr(12));
    ASSERT_TRUE(links);
    const Poco::JSON::Object::Ptr link = links->getArray("links")->getObject(0);
    EXPECT_EQ("deck b", link->getValue<std::string>("source"));
    EXPECT_EQ("slide", link->getValue<std::string>("unit"));
    EXPECT_EQ(SourceSlide1, link->getValue<std::string>("id"));

    // A changed source: the linked slide changes, the others stay.
    const std::string lowerId = Util::replaceAll(Util::toLower(SourceSlide1), "{", "%7B");
    stage("new.tvp", "@slide S1\nalpha\n@slide S2 again\nbeta 2\ngamma\n");
    ASSERT_TRUE(run("1", "slidelink update source=deck%20b file=new.tvp unit=slide id=" + lowerId));
    EXPECT_FALSE(exists(staging() + "new.tvp"));
    EXPECT_EQ((std::vector<std::string>{"slidelink: {\"status\":\"updated\",\"source\":\"deck b\","
                                        "\"unit\":\"slide\",\"id\":\"" +
                                        SourceSlide1 + "\",\"count\":1,\"notUpdated\":[]}"}),
              sent("slidelink:"));
    EXPECT_TRUE(containsPrefix(_frames, "client-all slidelinks: {\"links\":"));
    EXPECT_EQ((std::vector<std::string>{"Intro", "S2 again", "One", "Two"}), slideNames());

    // Every link of a source; a source that lacks the unit leaves it and says so.
    stage("new.tvp", "@slide Only\nx\n");
    ASSERT_TRUE(run("1", "slidelink update source=deck%20b file=new.tvp"));
    EXPECT_EQ(
        (std::vector<std::string>{"slidelink: {\"status\":\"updated\",\"source\":\"deck b\","
                                  "\"count\":0,\"notUpdated\":[{\"unit\":\"slide\",\"id\":\"" +
                                  SourceSlide1 + "\"}]}"}),
        sent("slidelink:"));

    // Kept sources change nothing that is sent.
    EXPECT_TRUE(run("1", "slidelink addsource source=deck%20b"));
    EXPECT_TRUE(run("1", "slidelink removesource source=deck%20b"));
    EXPECT_TRUE(_frames.empty());
    EXPECT_FALSE(run("1", "slidelink removesource source=deck%20b name=x"));
    EXPECT_TRUE(_frames.empty());

    ASSERT_TRUE(run("1", "slidelink break unit=slide id=" + lowerId + " deep=1x"));
    EXPECT_EQ((std::vector<std::string>{"slidelink: {\"status\":\"broken\",\"unit\":\"slide\","
                                        "\"id\":\"" +
                                        SourceSlide1 + "\"}"}),
              sent("slidelink:"));
    ASSERT_TRUE(run("1", "slidelink list"));
    EXPECT_NE(std::string::npos, sent("slidelinks:").at(0).find("\"links\":[]"));
    EXPECT_EQ(4u, slideNames().size()) << "the slides stay";
}

TEST_F(PresentationTest, SlideLinkRefusalsCarryTheirDetail)
{
    stageSource();
    ASSERT_TRUE(run("1", "slideimport insert file=src.tvp slides=0 link=1 source=s"));
    const std::string id = "id=%7B5D1DE000-7E57-4000-8000-000000000000%7D";
    const std::string unit = " unit=slide " + id;
    struct Case
    {
        std::string command;
        std::string reply;
        bool stagedRemoved;
    };
    const std::vector<Case> cases{
        {"slidelink", "error: cmd=slidelink kind=syntax", false},
        {"slidelink LIST", "error: cmd=slidelink kind=syntax", false},
        {"slidelink update file=src.tvp source=s", "error: cmd=slidelink kind=syntax", false},
        {"slidelink update source=s file=..", "error: cmd=slidelink kind=syntax source=s", false},
        {"slidelink update source=s file=a%2Fsrc.tvp", "error: cmd=slidelink kind=syntax source=s",
         false},
        {"slidelink update source=s file=src.tvp unit=slide",
         "error: cmd=slidelink kind=syntax source=s", true},
        {"slidelink update source=s file=src.tvp name=n",
         "error: cmd=slidelink kind=syntax source=s", true},
        {"slidelink update source=s file=src.tvp deep=1",
         "error: cmd=slidelink kind=syntax source=s", true},
        {"slidelink update source=s file=src.tvp unit=SLIDE " + id,
         "error: cmd=slidelink kind=syntax source=s unit=SLIDE " + id, true},
        {"slidelink update source=s file=src.tvp unit=slide "
         "id=5D1DE000-7E57-4000-8000-000000000000",
         "error: cmd=slidelink kind=syntax source=s unit=slide "
         "id=5D1DE000-7E57-4000-8000-000000000000",
         true},
        {"slidelink update source=s file=src.tvp" + unit + " time=1 time=2",
         "error: cmd=slidelink kind=syntax source=s" + unit, true},
        {"slidelink update source=" + std::string(1025, 's') + " file=src.tvp",
         "error: cmd=slidelink kind=syntax source=" + std::string(1025, 's'), true},
        {"slidelink update source=s file=none.tvp", "error: cmd=slidelink kind=failed source=s",
         false},
        {"slidelink update source=other file=src.tvp",
         "error: cmd=slidelink kind=notlinked source=other", true},
        {"slidelink break unit=slide", "error: cmd=slidelink kind=syntax", false},
        {"slidelink break" + unit + " keep=1", "error: cmd=slidelink kind=syntax" + unit, false},
        {"slidelink break" + unit + " deep=2", "error: cmd=slidelink kind=syntax" + unit, false},
        {"slidelink break unit=section " + id,
         "error: cmd=slidelink kind=notlinked unit=section " + id, false},
    };
    for (const Case& c : cases)
    {
        const std::string staged = stageSource();
        EXPECT_FALSE(run("1", c.command)) << c.command;
        EXPECT_EQ(std::vector<std::string>{c.reply}, sent("error:")) << c.command;
        EXPECT_EQ(!c.stagedRemoved, exists(staged)) << c.command;
    }

    // The engine fails an update of a link it still lists: "failed", not "notlinked".
    stageSource();
    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_FALSE(run("1", "slidelink update source=s file=src.tvp" + unit));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slidelink kind=failed source=s" + unit},
              sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));

    // A read-only view still lists its links but changes none.
    session("1")->setReadOnlyForTest(true);
    EXPECT_TRUE(run("1", "slidelink list"));
    EXPECT_EQ(1u, sent("slidelinks:").size());
    EXPECT_FALSE(run("1", "slidelink break" + unit));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slidelink kind=failed" + unit}, sent("error:"));
}

// ---------------------------------------------------------------------------------------------
// "exportslides"

class SlideExportTest : public PresentationTest
{
protected:
    /// The slide names of the exported presentation in the one binary reply.
    std::vector<std::string> exportedNames()
    {
        const std::string header = "client-1 exportslides: {\"status\":\"written\"}\n";
        std::vector<std::string> names;
        for (const std::string& frame : _frames)
            if (frame.rfind(header, 0) == 0)
                for (const tvengine::Part& part :
                     tvengine::parseContent(frame.substr(header.size()),
                                            tvengine::DocumentType::Presentation, "export")
                         .parts)
                    names.push_back(part.name);
        return names;
    }

    /// The export directories left in the system temporary directory.
    static std::size_t exportDirectories()
    {
        std::size_t count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(FileUtil::getSysTempDirectoryPath()))
            if (entry.path().filename().string().rfind("zira-", 0) == 0 &&
                std::filesystem::exists(entry.path() / "sourceslides.odp"))
                ++count;
        return count;
    }
};

TEST_F(SlideExportTest, ChosenSlidesComeBackAsAPresentationOfTheirOwn)
{
    const std::size_t before = exportDirectories();
    EXPECT_TRUE(run("1", "exportslides slides=2,,0"));
    EXPECT_EQ((std::vector<std::string>{"Two", "Intro"}), exportedNames());

    EXPECT_TRUE(run("1", "exportslides guids=" + slideMember(1, "id")));
    EXPECT_EQ(std::vector<std::string>{"One"}, exportedNames());

    EXPECT_TRUE(run("1", "exportslides slides=" + slideMember(2, "id") + ",1"));
    EXPECT_EQ((std::vector<std::string>{"Two", "One"}), exportedNames());

    // No list: every slide, sections and all.
    EXPECT_TRUE(run("1", "exportslides"));
    EXPECT_EQ((std::vector<std::string>{"Intro", "One", "Two"}), exportedNames());
    EXPECT_EQ(before, exportDirectories());
}

TEST_F(SlideExportTest, BadListsAndUnwrittenExportsFail)
{
    const std::string syntax = "exportslides: {\"status\":\"failed\",\"kind\":\"syntax\"}";
    const std::string failed = "exportslides: {\"status\":\"failed\",\"kind\":\"failed\"}";
    for (const auto& [arguments, reply] : std::vector<std::pair<std::string, std::string>>{
             {"slides=,", syntax},
             {"slides=1,x", syntax},
             {"slides={5D1DE000-7E57-4000-8000-00000000000}", syntax},
             {"guids=1", syntax},
             {"slides=1 guids=" + slideMember(0, "id"), syntax},
             {"pages=1", syntax},
             {"slides=9", failed},
             {"guids={00000000-0000-0000-0000-000000000000}", failed}})
    {
        run("1", "exportslides " + arguments);
        EXPECT_EQ(std::vector<std::string>{reply}, sent("exportslides:")) << arguments;
    }

    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_TRUE(run("1", "exportslides slides=0"));
    EXPECT_EQ(std::vector<std::string>{failed}, sent("exportslides:"));
}

TEST_F(SlideExportTest, AnExportFileOverTheLimitOrEmptyIsNotSent)
{
    const std::shared_ptr<ChildSession> s = session("1");
    const auto exportDir = [&](off_t size)
    {
        const std::string dir = s->slides().createSlideExportDirectory();
        // Sparse: its size costs no disk.
        const int fd = ::open((dir + "/sourceslides.odp").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(0, ::ftruncate(fd, size));
        ::close(fd);
        return dir;
    };
    kit().takeFrames();
    std::string dir = exportDir(104857601);
    EXPECT_TRUE(s->slides().sendWrittenSlides(true, dir));
    EXPECT_EQ(std::vector<std::string>{"client-1 exportslides: {\"status\":\"failed\",\"kind\":"
                                       "\"toolarge\"}"},
              kit().takeFrames());
    EXPECT_FALSE(std::filesystem::exists(dir));

    for (const auto& [size, written] : std::vector<std::pair<off_t, bool>>{{0, true}, {5, false}})
    {
        dir = exportDir(size);
        EXPECT_TRUE(s->slides().sendWrittenSlides(written, dir));
        EXPECT_EQ(std::vector<std::string>{"client-1 exportslides: {\"status\":\"failed\","
                                           "\"kind\":\"failed\"}"},
                  kit().takeFrames());
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}

TEST_F(SlideExportTest, AViewClosedWhileItsExportWaitsGetsNoReply)
{
    kit().loadSession("2", _deck.url());
    kit().takeFrames();
    doc()->holdSlideExportsForTest(true);
    EXPECT_TRUE(run("2", "exportslides slides=0"));
    EXPECT_TRUE(run("1", "exportslides slides=1"));
    EXPECT_TRUE(_frames.empty());

    const std::string disconnect = "child-2 disconnect";
    ASSERT_TRUE(doc()->forwardToChild("child-2", {disconnect.begin(), disconnect.end()}));
    ASSERT_EQ(nullptr, session("2"));
    kit().takeFrames();

    doc()->holdSlideExportsForTest(false);
    doc()->processWaitingSlideExports();
    _frames = kit().takeFrames();
    EXPECT_EQ(std::vector<std::string>{"One"}, exportedNames());
    EXPECT_EQ(1u, _frames.size());
}

// ---------------------------------------------------------------------------------------------
// Presentation info, sections and content hashes

TEST_F(PresentationTest, SectionsAndContentHashes)
{
    EXPECT_TRUE(run("1", "getslidesections"));
    EXPECT_EQ(std::vector<std::string>{"slidesections: [{\"count\":2,\"id\":\"" +
                                       Util::replaceAll(slideMember(1, "id"), "-8000-", "-8001-") +
                                       "\",\"name\":\"Body\",\"start\":1}]"},
              sent("slidesections:"));

    EXPECT_TRUE(run("1", "getpresentationinfo"));
    ASSERT_EQ(1u, sent("presentationinfo:").size());
    EXPECT_EQ(ovkit::getPresentationInfo(engineDocument()),
              sent("presentationinfo:")[0].substr(18));

    const auto hashes = [&]
    {
        EXPECT_TRUE(run("1", "getslidecontenthashes"));
        const Poco::JSON::Object::Ptr values =
            JsonUtil::parseObject(sent("slidecontenthashes:").at(0).substr(20));
        std::vector<std::string> list;
        const Poco::JSON::Array::Ptr slides = values->getArray("slides");
        for (std::size_t i = 0; i < slides->size(); ++i)
            list.push_back(
                slides->getObject(static_cast<unsigned>(i))->getValue<std::string>("hash"));
        return list;
    };
    const std::vector<std::string> before = hashes();
    ASSERT_EQ(3u, before.size());

    // An edit of slide 1 changes its hash and no other.
    EXPECT_TRUE(run("1", "setclientpart part=1"));
    EXPECT_TRUE(run("1", "textinput id=0 text=more"));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    const std::vector<std::string> after = hashes();
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(before[0], after[0]);
    EXPECT_NE(before[1], after[1]);
    EXPECT_EQ(before[2], after[2]);
}

TEST_F(InsertionFixture, PresentationQueriesOfATextDocumentAnswerEmpty)
{
    kit().loadSession("1", _file.url());
    EXPECT_TRUE(run("1", "getpresentationinfo"));
    EXPECT_EQ(std::vector<std::string>{"client-1 presentationinfo: "}, _frames);
    EXPECT_TRUE(run("1", "getslidesections"));
    EXPECT_EQ(std::vector<std::string>{"client-1 slidesections: []"}, _frames);
}
