// The kit session's presentation commands on SlideOperations alone, over the stand-in engine's
// presentation with no kit poll: every refusal of an import, of a slide link's change and of an
// export, each with its reply, and the staged source gone once its command ended, whatever the
// outcome. PresentationTest runs each command once through the session.

#include "FeatureTestSupport.hpp"

#include "common/Util.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace kittest;

namespace
{

class SlideOperationsAloneTest : public FeatureFixture
{
protected:
    SlideOperationsAloneTest() : FeatureFixture("deck.tvp", Deck) {}

    /// Runs `line` with the handler of its command word, as the session's command table does.
    bool run(const std::string& line)
    {
        using Handler = bool (SlideOperations::*)(const StringVector&);
        static const std::map<std::string, Handler, std::less<>> Handlers{
            {"slideimport", &SlideOperations::slideImportInsert},
            {"slidelink", &SlideOperations::slideLink},
            {"exportslides", &SlideOperations::exportSlides}};
        return FeatureFixture::run(*_slides, Handlers.at(line.substr(0, line.find(' '))), line);
    }

    std::vector<std::string> slideNames() { return kittest::slideNames(engineDocument()); }
    std::string slideMember(std::size_t index, const std::string& member)
    {
        return kittest::slideMember(engineDocument(), index, member);
    }
    std::string stageSource() { return stage("src.tvp", SourceDeck); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// "slideimport"

TEST_F(SlideOperationsAloneTest, EveryRefusalOfAnImportRemovesTheStagedSourceOnceItsNameWasAccepted)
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
        EXPECT_FALSE(run("slideimport " + c.arguments)) << c.arguments;
        EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=" + c.kind}, sent("error:"))
            << c.arguments;
        EXPECT_EQ(!c.removed, exists(staged)) << c.arguments;
    }
    EXPECT_EQ(3u, slideNames().size()) << "nothing was imported";

    // A time of exactly 128 bytes passes; link=0 needs no source.
    stageSource();
    EXPECT_TRUE(run("slideimport insert file=src.tvp link=0 time=" + std::string(128, 't')));

    // A read-only view, a link planted in the staging folder and the engine's refusal.
    stageSource();
    _client->setReadOnly(true);
    {
        Log::CaptureForTest log(Log::Level::Error);
        EXPECT_FALSE(run("slideimport insert file=src.tvp"));
        EXPECT_TRUE(log.contains("slideimport insert: a read-only view does not insert slides"));
    }
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=failure"}, sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));
    _client->setReadOnly(false);

    testsupport::TempFolder outside{"kit-outside"};
    outside.write("secret.tvp", SourceDeck);
    std::filesystem::create_symlink(outside.path("secret.tvp"), staging() + "src.tvp");
    EXPECT_FALSE(run("slideimport insert file=src.tvp"));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slideimport kind=syntax"}, sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));
    EXPECT_TRUE(exists(outside.path("secret.tvp")));

    stageSource();
    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_FALSE(run("slideimport insert file=src.tvp"));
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

TEST_F(SlideOperationsAloneTest, SlideLinkRefusalsCarryTheirDetail)
{
    stageSource();
    ASSERT_TRUE(run("slideimport insert file=src.tvp slides=0 link=1 source=s"));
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
        EXPECT_FALSE(run(c.command)) << c.command;
        EXPECT_EQ(std::vector<std::string>{c.reply}, sent("error:")) << c.command;
        EXPECT_EQ(!c.stagedRemoved, exists(staged)) << c.command;
    }

    // The engine fails an update of a link it still lists: "failed", not "notlinked".
    stageSource();
    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_FALSE(run("slidelink update source=s file=src.tvp" + unit));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slidelink kind=failed source=s" + unit},
              sent("error:"));
    EXPECT_FALSE(exists(staging() + "src.tvp"));

    // A read-only view still lists its links but changes none.
    _client->setReadOnly(true);
    EXPECT_TRUE(run("slidelink list"));
    EXPECT_EQ(1u, sent("slidelinks:").size());
    EXPECT_FALSE(run("slidelink break" + unit));
    EXPECT_EQ(std::vector<std::string>{"error: cmd=slidelink kind=failed" + unit}, sent("error:"));
}

// ---------------------------------------------------------------------------------------------
// "exportslides"

TEST_F(SlideOperationsAloneTest, BadListsAndUnwrittenExportsFail)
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
        run("exportslides " + arguments);
        EXPECT_EQ(std::vector<std::string>{reply}, sent("exportslides:")) << arguments;
    }

    ASSERT_TRUE(engine().failNextSlideOperation(engineDocument()));
    EXPECT_TRUE(run("exportslides slides=0"));
    EXPECT_EQ(std::vector<std::string>{failed}, sent("exportslides:"));
}

TEST_F(SlideOperationsAloneTest, AnExportFileOverTheLimitOrEmptyIsNotSent)
{
    const auto exportDir = [&](off_t size)
    {
        const std::string dir = _slides->createSlideExportDirectory();
        // Sparse: its size costs no disk.
        const int fd = ::open((dir + "/sourceslides.odp").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(0, ::ftruncate(fd, size));
        ::close(fd);
        return dir;
    };
    _client->take();
    std::string dir = exportDir(104857601);
    EXPECT_TRUE(_slides->sendWrittenSlides(true, dir));
    EXPECT_EQ(std::vector<std::string>{"exportslides: {\"status\":\"failed\",\"kind\":"
                                       "\"toolarge\"}"},
              _client->take());
    EXPECT_FALSE(std::filesystem::exists(dir));

    for (const auto& [size, written] : std::vector<std::pair<off_t, bool>>{{0, true}, {5, false}})
    {
        dir = exportDir(size);
        EXPECT_TRUE(_slides->sendWrittenSlides(written, dir));
        EXPECT_EQ(std::vector<std::string>{"exportslides: {\"status\":\"failed\",\"kind\":"
                                           "\"failed\"}"},
                  _client->take());
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}
