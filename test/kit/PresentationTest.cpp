// The kit session's presentation commands against the stand-in engine, through the session:
// slides imported from a staged source, linked, updated from a changed source and unlinked;
// slides exported by part numbers and by identifiers and read back, and an export of a view that
// left; the presentation's info, sections and content hashes. Every staged source is gone once
// its command ends. The refusals are tested on SlideOperations alone
// (SlideOperationsAloneTest.cpp).

#include "FeatureTestSupport.hpp"

#include "common/JailUtil.hpp"
#include "platform/engine/Content.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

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

    std::vector<std::string> slideNames() { return kittest::slideNames(engineDocument()); }
    std::string slideMember(std::size_t index, const std::string& member)
    {
        return kittest::slideMember(engineDocument(), index, member);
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
        return framesWith(_frames, prefix, "client-1 ");
    }

    std::string stageSource(const std::string& content = SourceDeck)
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

// ---------------------------------------------------------------------------------------------
// "exportslides"

class SlideExportTest : public PresentationTest
{
protected:
    // The export folders are counted in a temporary folder of this test's own: tests running
    // beside it make and remove theirs in the shared one. Set before the kit's threads start.
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            _oldTmpDir = old;
        ::setenv("TMPDIR", _tmp.path().c_str(), 1);
        PresentationTest::SetUp();
    }

    void TearDown() override
    {
        PresentationTest::TearDown();
        if (_oldTmpDir)
            ::setenv("TMPDIR", _oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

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

private:
    testsupport::TempFolder _tmp{"slideexport"};
    std::optional<std::string> _oldTmpDir;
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
