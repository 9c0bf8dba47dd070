// The views of a kit document: the "viewinfo:" list every session gets (with the user data that
// comes from outside checked and written anew), "viewpart:", parked views, canonical view ids
// and their change notices, unloading with the last view kept, open file picks, and the choice
// of the editing view on a fake clock. On the stand-in engine, through the emulated sockets
// against a fake server peer.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/EditorTracking.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

const std::string ViewInfo = "viewinfo: ";

/// A load token's value, percent-encoded as the server sends it.
std::string token(const std::string& name, const std::string& value)
{
    return name + '=' + Uri::encode(value, " ,/?:@&=+$#%\"{}[]");
}

class ViewInfoTest : public KitSessionFixture
{
protected:
    /// The last "viewinfo:" list session `id` received, without its prefix.
    std::string lastViewInfo(const std::string& id)
    {
        const std::vector<std::string> lists =
            kit().framesStartingWith("client-" + id + ' ' + ViewInfo);
        if (lists.empty())
            return {};
        return lists.back().substr(("client-" + id + ' ' + ViewInfo).size());
    }
};

} // namespace

TEST_F(ViewInfoTest, EverySessionGetsEveryViewAndOnlyItsOwnPrivateData)
{
    kit().loadSession(
        "1", _file.url(),
        token("author", "Ann \"A\"") + ' ' + token("authorid", "u1") + ' ' +
            token("authorextrainfo", "{ \"avatar\" : \"a.png\" }") + ' ' +
            token("authorprivateinfo",
                  "{\"SignatureKey\":\"abc\",\"SignatureCert\":\"\",\"Other\":\"x\"}"));
    kit().loadSession("2", _file.url(), token("author", "Bob") + " readonly=1");
    kit().takeFrames();
    doc()->notifyViewInfo();

    // The engine colours every author; the list takes its colours.
    const Poco::JSON::Array::Ptr authors =
        Poco::JSON::Parser()
            .parse(ovkit::getCommandValues(engineDocument(), ".kemo:TrackedChangeAuthors"))
            .extract<Poco::JSON::Object::Ptr>()
            ->getArray("authors");
    std::map<std::string, int> colors;
    for (std::size_t i = 0; i < authors->size(); ++i)
        colors[authors->getObject(static_cast<unsigned>(i))->getValue<std::string>("name")] =
            authors->getObject(static_cast<unsigned>(i))->getValue<int>("color");
    ASSERT_EQ(2u, colors.size());

    const std::string ann =
        "{\"id\":0,\"userid\":\"u1\",\"username\":\"Ann \\\"A\\\"\","
        "\"userextrainfo\":{\"avatar\":\"a.png\"},\"readonly\":\"0\",\"parked\":\"false\","
        "\"part\":\"0\",\"color\":" +
        std::to_string(colors["Ann \"A\""]);
    const std::string bob = "{\"id\":1,\"userid\":\"\",\"username\":\"Bob\",\"readonly\":\"1\","
                            "\"parked\":\"false\",\"part\":\"0\",\"color\":" +
                            std::to_string(colors["Bob"]);
    EXPECT_EQ('[' + ann +
                  ",\"userprivateinfo\":{\"Other\":\"x\",\"SignatureCert\":\"\",\"SignatureKey\":"
                  "\" \"}}," +
                  bob + "}]",
              lastViewInfo("1"));
    EXPECT_EQ('[' + ann + "}," + bob + "}]", lastViewInfo("2"));
}

namespace
{

/// User data from outside that must not change the shape of anyone's list.
struct HostileRow
{
    const char* name;
    const char* extraInfo;
    const char* privateInfo;
};

class HostileInfoTest : public ViewInfoTest, public ::testing::WithParamInterface<HostileRow>
{
};

} // namespace

TEST_P(HostileInfoTest, IsLeftOutAndEveryListStaysValid)
{
    const HostileRow& row = GetParam();
    kit().loadSession("1", _file.url(),
                      token("author", "Mallory") + ' ' + token("authorextrainfo", row.extraInfo) +
                          ' ' + token("authorprivateinfo", row.privateInfo));
    kit().loadSession("2", _file.url(), token("author", "Bob"));
    kit().takeFrames();
    Log::CaptureForTest log(Log::Level::Warning);
    doc()->notifyViewInfo();

    for (const char* id : {"1", "2"})
    {
        const std::string list = lastViewInfo(id);
        Poco::JSON::Array::Ptr views;
        ASSERT_NO_THROW(views = Poco::JSON::Parser().parse(list).extract<Poco::JSON::Array::Ptr>())
            << list;
        ASSERT_EQ(2u, views->size()) << list;
        const Poco::JSON::Object::Ptr mallory = views->getObject(0);
        EXPECT_EQ("Mallory", mallory->getValue<std::string>("username"));
        EXPECT_FALSE(mallory->has("userextrainfo")) << list;
        EXPECT_FALSE(mallory->has("userprivateinfo")) << list;
        EXPECT_EQ(std::vector<std::string>(
                      {"color", "id", "parked", "part", "readonly", "userid", "username"}),
                  mallory->getNames());
        EXPECT_EQ("Bob", views->getObject(1)->getValue<std::string>("username"));
        EXPECT_EQ(1, views->getObject(1)->getValue<int>("id"));
    }
    EXPECT_TRUE(log.contains("Leaving the user extra information out of the view information"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostileInfoTest,
    ::testing::Values(HostileRow{"ExtraMembers",
                                 "{\"a\":1},\"readonly\":\"0\",\"username\":\"Admin\"",
                                 "{},\"x\":{"},
                      HostileRow{"ClosesTheList", "{}}]},{\"id\":99", "[]"},
                      HostileRow{"NotJson", "avatar.png", "secret"},
                      HostileRow{"AnArray", "[{\"a\":1}]", "42"},
                      HostileRow{"Unterminated", "{\"a\":\"", "{\"SignatureKey\":"}),
    testsupport::ByName());

TEST_F(ViewInfoTest, AViewWithoutAUserIsUnknown)
{
    kit().loadSession("1", _file.url());
    const int stranger = ovkit::createView(engineDocument(), "");
    kit().takeFrames();
    Log::CaptureForTest log(Log::Level::Error);
    doc()->notifyViewInfo();

    const std::string list = lastViewInfo("1");
    EXPECT_NE(std::string::npos, list.find("{\"id\":" + std::to_string(stranger) +
                                           ",\"username\":\"Unknown\",\"color\":0}"))
        << list;
    EXPECT_TRUE(log.contains("No username found for viewId [" + std::to_string(stranger) + "]."));
}

TEST_F(ViewInfoTest, APartChangeIsToldToTheOtherViews)
{
    TempDocument sheet("sheet.tvs");
    kit().loadSession("1", sheet.url());
    kit().loadSession("2", sheet.url());
    kit().loadSession("3", sheet.url());
    kit().takeFrames();

    doc()->notifyViewPart(1, "Sheet \"2\"");
    EXPECT_EQ(1u, kit()
                      .framesStartingWith(
                          "client-1 viewpart: {\"viewId\":1,\"part\":\"Sheet \\\"2\\\"\"}")
                      .size());
    EXPECT_EQ(1u, kit()
                      .framesStartingWith(
                          "client-3 viewpart: {\"viewId\":1,\"part\":\"Sheet \\\"2\\\"\"}")
                      .size());
    EXPECT_TRUE(kit().framesStartingWith("client-2 viewpart:").empty());
}

TEST_F(ViewInfoTest, ParkingAViewIsToldAndUnparkingRepeatsItsCanonicalId)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();

    kit().send("child-1 viewparked value=1");
    kit().pump();
    EXPECT_NE(std::string::npos, lastViewInfo("1").find("\"parked\":\"true\""));
    EXPECT_TRUE(kit().framesStartingWith("client-1 canonicalidchange:").empty());

    kit().takeFrames();
    kit().send("child-1 viewparked value=0");
    kit().pump();
    EXPECT_NE(std::string::npos, lastViewInfo("1").find("\"parked\":\"false\""));
    const std::shared_ptr<ChildSession> s = session("1");
    EXPECT_EQ((std::vector<std::string>{"client-1 canonicalidchange: viewid=0 canonicalid=" +
                                        std::to_string(s->getCanonicalViewId()) +
                                        " viewrenderedstate=" + s->getViewRenderedState()}),
              kit().framesStartingWith("client-1 canonicalidchange:"));

    Log::CaptureForTest log(Log::Level::Warning);
    doc()->setViewParked(42, true);
    EXPECT_TRUE(log.contains("No user info for view [42] to mark parked"));
}

TEST_F(ViewInfoTest, CanonicalIdsAreSharedByEqualRenderingAndNeverReused)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    kit().loadSession("3", _file.url(), "watermarkText=Draft");
    const std::shared_ptr<ChildSession> a = session("1");
    const std::shared_ptr<ChildSession> b = session("2");
    const std::shared_ptr<ChildSession> c = session("3");
    EXPECT_EQ(a->getCanonicalViewId(), b->getCanonicalViewId()) << "the same rendering";
    EXPECT_NE(a->getCanonicalViewId(), c->getCanonicalViewId())
        << "a watermark renders differently";
    EXPECT_GE(a->getCanonicalViewId(), 1000);
    EXPECT_TRUE(c->getWatermark());
    EXPECT_EQ(0, doc()->getCanonicalId(""));
    EXPECT_EQ(a->getCanonicalViewId(), doc()->getCanonicalId(a->getViewPropertiesText()));
    kit().takeFrames();

    // The engine changes view 1's rendering: its canonical id moves, 0's stays, nothing is
    // redirected while another view still uses the old id.
    const int shared = a->getCanonicalViewId();
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_WORKER, 60,
                                           "SC;Dark;Light"));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-2 canonicalidchange:", 0) == 0; }));
    const int moved = b->getCanonicalViewId();
    EXPECT_NE(shared, moved);
    EXPECT_EQ(shared, a->getCanonicalViewId());
    EXPECT_EQ(1u,
              kit()
                  .framesStartingWith("client-2 canonicalidchange: viewid=1 canonicalid=" +
                                      std::to_string(moved) + " viewrenderedstate=SC;Dark;Light")
                  .size());
    EXPECT_EQ(0u, doc()->getCanonicalIdRedirects().count(shared)) << "view 0 still uses it";
    EXPECT_EQ(shared, doc()->resolveCanonicalViewId(shared));

    // An empty render state changes nothing.
    kit().takeFrames();
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_WORKER, 60, ""));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    EXPECT_TRUE(kit().framesStartingWith("client-2 canonicalidchange:").empty());

    // Once no view uses an id, tiles asked for under it go to its replacement.
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER, 60,
                                           "SC;Dark;Light"));
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 canonicalidchange:", 0) == 0; }));
    EXPECT_EQ(moved, a->getCanonicalViewId());
    EXPECT_EQ(moved, doc()->resolveCanonicalViewId(shared));
    EXPECT_EQ(12345, doc()->resolveCanonicalViewId(12345));
}

TEST_F(ViewInfoTest, TheEnginesRenderStateChangesMoveTheCanonicalId)
{
    kit().loadSession("1", _file.url());
    const std::shared_ptr<ChildSession> s = session("1");
    const std::string before = s->getViewRenderedState();
    ASSERT_FALSE(before.empty());
    kit().takeFrames();

    // Switching on the formatting marks is a rendering change the engine reports itself.
    ovkit::setView(engineDocument(), 0);
    ovkit::postKemoCommand(engineDocument(), ".kemo:ControlCodes", "", false);
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 canonicalidchange:", 0) == 0; }));
    EXPECT_NE(before, s->getViewRenderedState());
    EXPECT_EQ(ovkit::getCommandValues(engineDocument(), ".kemo:ViewRenderState"),
              s->getViewRenderedState());
}

TEST_F(ViewInfoTest, UnloadingKeepsTheLastViewAndTellsTheOthers)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    kit().takeFrames();

    kit().send("child-2 disconnect");
    ASSERT_TRUE(kit().waitForFrame("client-2 unloaded: viewid=1 views=1"));
    EXPECT_EQ(
        "[{\"id\":0,\"userid\":\"\",\"username\":\"\",\"readonly\":\"0\",\"parked\":\"false\","
        "\"part\":\"0\",\"color\":0}]",
        lastViewInfo("1"));
    EXPECT_EQ(1, ovkit::getViewsCount(engineDocument()));

    kit().send("child-1 disconnect");
    ASSERT_TRUE(kit().waitForFrame("client-1 unloaded: viewid=0 views=1"));
    EXPECT_EQ(0, doc()->getKeptViewId());

    // A new session gets a view of its own; the kept one goes.
    engine().clearCallLog(_kit.get());
    kit().loadSession("3", _file.url());
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "document.destroyView(0)"));
    EXPECT_EQ(-1, doc()->getKeptViewId());
    EXPECT_EQ(1, ovkit::getViewsCount(engineDocument()));
}

namespace
{

struct PickAnswers
{
    std::vector<std::string> answers;
    static void complete(void* data, const char* path)
    {
        static_cast<PickAnswers*>(data)->answers.push_back(path != nullptr ? path : "<none>");
    }
};

} // namespace

TEST_F(ViewInfoTest, AFilePickIsAnsweredOnceByItsViewOrCancelledWithIt)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    PickAnswers first, second, third;
    const unsigned a = doc()->addFilePick(&PickAnswers::complete, &first, 0);
    const unsigned b = doc()->addFilePick(&PickAnswers::complete, &second, 1);
    const unsigned c = doc()->addFilePick(&PickAnswers::complete, &third, 1);

    Log::CaptureForTest log(Log::Level::Warning);
    doc()->completeFilePick(a, 1, "/tmp/x.png");
    EXPECT_TRUE(first.answers.empty()) << "another view's answer is not taken";
    EXPECT_TRUE(log.contains("File pick [" + std::to_string(a) +
                             "] was asked of view [0], not of view [1]"));
    doc()->completeFilePick(a, 0, "/tmp/x.png");
    doc()->completeFilePick(a, 0, "/tmp/y.png");
    EXPECT_EQ(std::vector<std::string>{"/tmp/x.png"}, first.answers);

    doc()->completeFilePick(b, 1, "");
    EXPECT_EQ(std::vector<std::string>{"<none>"}, second.answers);

    // The view leaves with its pick open.
    kit().send("child-2 disconnect");
    ASSERT_TRUE(kit().waitForFrame("client-2 unloaded: viewid=1 views=1"));
    EXPECT_EQ(std::vector<std::string>{"<none>"}, third.answers);
    doc()->completeFilePick(c, 1, "/tmp/z.png");
    EXPECT_EQ(std::vector<std::string>{"<none>"}, third.answers);
}

namespace
{

/// A clock the test moves by hand.
struct FakeClock
{
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    void advance(std::chrono::milliseconds by) { now += by; }
};

} // namespace

class EditorTrackingTest : public ViewInfoTest
{
protected:
    void SetUp() override
    {
        ViewInfoTest::SetUp();
        for (const char* id : {"1", "2", "3"})
            kit().loadSession(id, _file.url());
        doc()->setClockForTest([this] { return _clock.now; });
        kit().takeFrames();
    }

    std::vector<std::string> editorMessages()
    {
        std::vector<std::string> found;
        for (const std::string& frame : kit().takeFrames())
            if (frame.find(" editor: ") != std::string::npos)
                found.push_back(frame);
        return found;
    }

    FakeClock _clock;
};

TEST_F(EditorTrackingTest, TheFirstBusyViewBecomesEditorAtOnce)
{
    ASSERT_EQ(-1, doc()->getEditorId());
    doc()->updateEditorView(1, 1);
    EXPECT_EQ(-1, doc()->getEditorId()) << "one edit in 15 s is not busy";
    EXPECT_TRUE(editorMessages().empty());

    doc()->updateEditorView(1, 2);
    EXPECT_EQ(1, doc()->getEditorId());
    EXPECT_EQ((std::vector<std::string>{"client-1 editor: 1", "client-2 editor: 1",
                                        "client-3 editor: 1"}),
              editorMessages());
}

// The choice itself needs no kit: on the tracking alone.
TEST(EditorTracking, AnotherEditorTakesOverOnlyAtTheSecondCallInARow)
{
    FakeClock clock;
    EditorTracking tracking;
    tracking.setClockForTest([&clock] { return clock.now; });
    const std::vector<int> views{0, 1, 2};
    for (const int view : views)
        tracking.addView(view, clock.now);
    const auto notAsked = [](std::size_t) -> int
    {
        ADD_FAILURE() << "no view has been quiet for 5 s";
        return 0;
    };

    EXPECT_EQ(std::optional<int>(0), tracking.update(0, 3, views, notAsked));
    EXPECT_EQ(std::nullopt, tracking.update(2, 4, views, notAsked)) << "the first call only warns";
    EXPECT_EQ(0, tracking.editorId());
    // The editor is the busiest again in between: the warning is gone.
    EXPECT_EQ(std::nullopt, tracking.update(0, 5, views, notAsked));
    EXPECT_EQ(std::nullopt, tracking.update(2, 6, views, notAsked));
    EXPECT_EQ(0, tracking.editorId());

    EXPECT_EQ(std::optional<int>(2), tracking.update(2, 6, views, notAsked));
    EXPECT_EQ(2, tracking.editorId());
}

TEST_F(EditorTrackingTest, AViewThatStoppedEditingLosesItsCount)
{
    doc()->updateEditorView(0, 5);
    ASSERT_EQ(0, doc()->getEditorId());
    editorMessages();

    // View 0 made its edits long ago (the session has none in its own 15 s window); after 5 s
    // without news its count is asked again and drops, so view 1's two edits win.
    _clock.advance(std::chrono::milliseconds(4999));
    doc()->updateEditorView(1, 2);
    doc()->updateEditorView(1, 2);
    EXPECT_EQ(0, doc()->getEditorId()) << "5 s have not passed";

    _clock.advance(std::chrono::milliseconds(1));
    doc()->updateEditorView(1, 2);
    doc()->updateEditorView(1, 2);
    EXPECT_EQ(1, doc()->getEditorId());
}
