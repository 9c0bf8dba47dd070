// The page's document, storage and session requests, its tile requests, command values, version
// history and the download filter, against a started broker whose kit the test plays or the
// real kit on the stand-in engine.

#include "wsd/ClientSession.hpp"

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/VersionStore.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/kit/ReferenceDecoder.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace
{

class ClientRequestsTest : public wsdtest::ViewsOnFakeKitTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ViewsOnFakeKitTest::SetUp());
        DocumentData::allocate(5);
    }

    void TearDown() override
    {
        writeViewSettings(std::nullopt);
        DocumentData::deallocate(5);
        ViewsOnFakeKitTest::TearDown();
    }

    /// The user's view settings file with `content`, or none.
    static void writeViewSettings(const std::optional<std::string>& content)
    {
        const std::filesystem::path folder =
            std::filesystem::path(DesktopPaths::getAppDataDir().toString()) /
            "settings/userconfig/viewsetting";
        std::filesystem::remove_all(folder);
        if (!content)
            return;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "viewsetting.json") << *content;
    }

    /// A view whose page has not loaded the document yet.
    wsdtest::View fresh(const std::string& id, bool readonly = false)
    {
        wsdtest::View view = wsdtest::openView(*_run.broker, id, readonly);
        EXPECT_EQ("", view.error);
        return view;
    }

    /// The first frame for view `id` that begins with `prefix`, without the view's framing.
    std::string kitFrame(const std::string& id, const std::string& prefix)
    {
        const std::string framing = "child-" + id + ' ';
        const std::optional<std::string> frame = _run.kit->waitForMessage(framing + prefix);
        EXPECT_TRUE(frame) << "no " << prefix << " for view " << id;
        return frame ? frame->substr(framing.size()) : std::string();
    }

    std::string dumpOf(const wsdtest::View& view)
    {
        std::ostringstream os;
        wsdtest::runOnPoll(*_run.broker->getPoll(),
                           [&]
                           {
                               view.session->dumpState(os);
                               _run.broker->dumpState(os);
                           });
        return os.str();
    }
};

/// Poco's encoding of a load command's text value.
std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
}

TEST_F(ClientRequestsTest, LoadCommandCarriesTheServersOwnTokens)
{
    const std::string key = "KEY-0123-secret";
    const std::string signature = "{\"signatureCert\":\"CERT\",\"signatureKey\":\"" + key + "\"}";
    const std::string privateInfo =
        " authorprivateinfo=" +
        encoded("{\"SignatureCa\":\"\",\"SignatureCert\":\"CERT\",\"SignatureKey\":\"" + key +
                "\"}");
    struct Case
    {
        const char* name;
        std::optional<std::string> settings;
        bool remote;
        bool signs;
    };
    const Case cases[] = {
        {"signing settings", signature, false, true},
        {"no settings", std::nullopt, false, false},
        {"settings that are no JSON", "{\"signatureKey\":", false, false},
        {"a remote document", signature, true, false},
    };
    int next = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log::CaptureForTest log(Log::Level::Trace);
        writeViewSettings(c.settings);
        DocumentData::tryGet(5)->isRemote = c.remote;

        // The page may choose its view options only: the identity, rights and jail are the
        // server's, a malformed part is dropped, a bare "en" is US English.
        const std::string first = std::to_string(++next);
        const wsdtest::View writer = fresh(first);
        send(writer, {"load url=" + _file.url() +
                      " lang=en timestamp=5 authorid=evil readonly=1 "
                      "jail=/x part=12 bogus darkTheme=true"});
        const std::string second = std::to_string(++next);
        const wsdtest::View reader = fresh(second, true);
        send(reader, {"load url=" + _file.url() + " spellOnline=true part=1a"});

        const auto expected = [&](const wsdtest::View& view, const std::string& rest)
        {
            const std::string& user = view.session->getUserId();
            const std::string name = encoded(view.session->getUserName());
            return "load url=" + _file.url() + " jail=" + _file.url() + " xjail=" + _file.url() +
                   " authorid=" + user + " xauthorid=" + user + " author=" + name +
                   " xauthor=" + name + (c.signs ? privateInfo : std::string()) + rest +
                   " enableMacrosExecution=false macroSecurityLevel=1 accessibilityState=false";
        };
        EXPECT_EQ(expected(writer, " readonly=0 isAllowChangeComments=true part=12 lang=en-US "
                                   "darkTheme=true"),
                  kitFrame(first, "load "));
        EXPECT_EQ(expected(reader, " readonly=1 spellOnline=false"), kitFrame(second, "load "));

        for (const char* refused : {"authorid", "readonly", "jail"})
            EXPECT_TRUE(log.contains(std::string("Ignoring the load option [") + refused + ']'));
        EXPECT_FALSE(log.contains("Ignoring the load option [timestamp]"));
        EXPECT_TRUE(log.contains("Unexpected load token [bogus]. Skipping."));
        EXPECT_TRUE(log.contains("Ignoring load option with a malformed part [1a]"));

        const std::string dumps = dumpOf(writer) + dumpOf(reader);
        EXPECT_EQ(std::string::npos, dumps.find(key));
        for (const std::string& line : log.lines())
            EXPECT_EQ(std::string::npos, line.find(key)) << line;
    }
}

TEST_F(ClientRequestsTest, RequestsAreCheckedBeforeTheyReachTheKit)
{
    Log::CaptureForTest log(Log::Level::Warning);
    const wsdtest::View writer = open("1", 0);
    const wsdtest::View reader = open("2", 1, true);
    struct Case
    {
        bool readonly;
        std::string message;
        /// What the page gets ("" for nothing) and what the kit gets ("" for nothing).
        std::string reply;
        std::string kit;
    };
    const Case cases[] = {
        // Views that may not edit do not change the document.
        {true, "key type=input char=97 key=0", "error: cmd=key kind=readonly", ""},
        {true, "textinput id=0 text=a", "error: cmd=textinput kind=readonly", ""},
        {true, "paste mimetype=text/plain\nx", "error: cmd=paste kind=readonly", ""},
        {true, "kemo .kemo:Bold", "error: cmd=kemo kind=readonly", ""},
        {true, "renamefile filename=b.odt", "error: cmd=renamefile kind=readonly", ""},
        {true, "save", "error: cmd=save kind=savefailed", ""},
        {true, "removesession 1", "", ""},
        {true, "kemo .kemo:Copy", "", "kemo .kemo:Copy"},
        // A new name is a bare file name.
        {false, "renamefile filename=..%2Fx", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile filename=a%2Fb", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile filename=a%5Cb", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile filename=.", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile filename=a%01b", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile filename=a%zz", "error: cmd=renamefile kind=invalid", ""},
        {false, "renamefile name=b.odt", "error: cmd=renamefile kind=syntax", ""},
        // So is a download's; the kit gets a dummy in place of a refused one.
        {false, "downloadas name=a%2Fb.pdf id=export format=pdf", "", "dummymsg"},
        {false, "downloadas name=..%5Cb.pdf id=export format=pdf", "", "dummymsg"},
        {false, "downloadas name=a.PNG id=export format=png", "", "dummymsg"},
        {false, "downloadas name=a.pdf id=print format=png", "", "dummymsg"},
        {false, "downloadas name=a.pdf id=save format=pdf", "", "dummymsg"},
        {false, "downloadas name=a.pdf id=x\x1b[2J\rWRN format=pdf", "", "dummymsg"},
        {false, "downloadas name=a.png id=export format=png", "",
         "downloadas name=a.png id=export format=png"},
        // The shapes of the other requests.
        {false, "resetaccesstoken", "error: cmd=resetaccesstoken kind=syntax", ""},
        {false, "resetaccesstoken a b c", "error: cmd=resetaccesstoken kind=syntax", ""},
        {false, "slidelink break a", "error: cmd=slidelink kind=syntax", ""},
        {false, "slidelink update a b c d e f g h", "error: cmd=slidelink kind=syntax", ""},
        {false, "slidelink update a b c d e f g", "", "slidelink update a b c d e f g"},
        {false, "slidelink list\nmore", "", "slidelink list"},
        {false, "dialogevent 1 notjson", "", ""},
        {false, "dialogevent 1 {\"id\": 2}", "", "dialogevent 1 {\"id\": 2}"},
        {false, "dialogevent 1", "", "dialogevent 1"},
        {false, "versionrestore", "", ""},
        {false, "closedocument", "", ""},
    };
    const std::string marker = "kemo .kemo:Copy";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const wsdtest::View& view = c.readonly ? reader : writer;
        const std::string id = c.readonly ? "2" : "1";
        const std::size_t sent = view.sent().size();
        const std::size_t from = _run.kit->received().size();
        send(view, {c.message, marker});
        std::vector<std::string> expected;
        if (!c.kit.empty() && c.kit != marker)
            expected.push_back(c.kit);
        EXPECT_EQ(expected, kitFramesUntil(id, marker, from));
        const std::vector<std::string> replies = view.sent();
        std::vector<std::string> errors;
        for (std::size_t i = sent; i < replies.size(); ++i)
            if (replies[i].starts_with("error:"))
                errors.push_back(replies[i]);
        EXPECT_EQ(c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply},
                  errors);
    }
    EXPECT_TRUE(log.contains("Readonly session '2' trying to kill another view"));
    EXPECT_EQ(2u, _run.broker->getSessions().getSessionCount());
    // The page's names reach the log escaped, each on its one line.
    EXPECT_TRUE(log.contains("Invalid filename for rename: [a\\x01b]"));
    EXPECT_TRUE(log.contains("Unknown downloadas id [x\\x1b[2J\\rWRN]"));
    EXPECT_FALSE(log.contains("\x1b"));
}

TEST_F(ClientRequestsTest, TokenRefreshTakesTheNewTokenAndItsExpiry)
{
    const wsdtest::View view = open("1", 0);
    send(view, {"resetaccesstoken fresh 1900000000000x"});
    Authorization auth;
    wsdtest::runOnPoll(*_run.broker->getPoll(), [&] { auth = view.session->getAuthorization(); });
    EXPECT_EQ("fresh", auth.getData());
    EXPECT_EQ(Authorization::Type::Token, auth.getType());
    EXPECT_EQ(1900000000000, auth.getExpiryEpoch().count());
}

/// The version store on a root of the test's, its clock at 2024-01-01T00:00:00Z.
class VersionHistoryTest : public ClientRequestsTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ClientRequestsTest::SetUp());
        versioning::resetForTest();
        versioning::setClockForTest([] { return std::int64_t(1704067200) * 10'000'000; });
    }

    void TearDown() override
    {
        versioning::setClockForTest({});
        versioning::resetForTest();
        std::filesystem::remove_all(_root);
        ClientRequestsTest::TearDown();
    }

    void initialise()
    {
        versioning::Config config;
        config.root = _root + "/store";
        config.exportFolder = _root + "/export";
        ASSERT_TRUE(versioning::initialise(config));
    }

    /// The page's request and the store's answer.
    std::string ask(const wsdtest::View& view, const std::string& request)
    {
        const std::size_t before = view.sent().size();
        send(view, {request});
        const std::vector<std::string> sent = view.sent();
        return sent.size() > before ? sent.back() : std::string();
    }

    const std::string _root = testsupport::makeTempFolder("versionhistory");
};

TEST_F(VersionHistoryTest, ListsExportsAndClearsTheDocumentsVersions)
{
    const wsdtest::View writer = open("1", 0);
    const wsdtest::View reader = open("2", 1, true);
    EXPECT_EQ("versionhistory: {\"enabled\":false,\"entries\":[],\"storeSize\":0}",
              ask(writer, "versionhistory list"));

    initialise();
    ASSERT_EQ(versioning::SnapshotResult::Created, versioning::snapshotSync(_file.path(), true));
    const std::string size = std::to_string(std::filesystem::file_size(_file.path()));
    const std::string list = "versionhistory: {\"enabled\":true,\"entries\":[{\"name\":"
                             "\"20240101-000000.odt\",\"size\":" +
                             size + ",\"timestamp\":1704067200000}],\"storeSize\":" + size + '}';
    EXPECT_EQ(list, ask(writer, "versionhistory list"));

    // The copy is named after the document and the version's local time.
    const std::string exported = ask(writer, "versionhistory opencopy name=20240101-000000.odt");
    const std::string prefix = "versionhistory: {\"exportedUri\":\"";
    ASSERT_TRUE(exported.starts_with(prefix) && exported.ends_with("\"}")) << exported;
    const Poco::URI copy(exported.substr(prefix.size(), exported.size() - prefix.size() - 2));
    EXPECT_EQ("file", copy.getScheme());
    EXPECT_TRUE(copy.getPath().starts_with(_root + "/export/test (202")) << copy.getPath();
    EXPECT_TRUE(std::filesystem::is_regular_file(copy.getPath()));
    for (const char* request :
         {"versionhistory opencopy name=../../etc/passwd", "versionhistory opencopy name=x.odt"})
        EXPECT_EQ("error: cmd=versionhistory kind=exportfailed", ask(writer, request));
    for (const char* request : {"versionhistory", "versionhistory opencopy name=",
                                "versionhistory drop", "versionhistory opencopy x"})
        EXPECT_EQ("error: cmd=versionhistory kind=syntax", ask(writer, request)) << request;

    EXPECT_EQ("error: cmd=versionhistory kind=readonly", ask(reader, "versionhistory clear"));
    EXPECT_EQ(list, ask(reader, "versionhistory list"));
    EXPECT_EQ("versionhistory: {\"enabled\":true,\"entries\":[],\"storeSize\":0}",
              ask(writer, "versionhistory clear"));
}

// ---- The real kit on the stand-in engine -------------------------------------------------------

class ClientRequestsOnRealKitTest : public wsdtest::WsdServerFixture
{
protected:
    /// A tab whose page has loaded `_file` and whose view shows a grid of 256-pixel tiles.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        // As the shell does for a tab: the kit records the engine's document there.
        DocumentData::allocate(1);
        _tab = std::make_unique<wsdtest::FakeClient>();
        ASSERT_TRUE(_tab->connected());
    }

    void TearDown() override
    {
        _tab.reset();
        WsdServerFixture::TearDown();
        DocumentData::deallocate(1);
    }

    void openTab()
    {
        tab().handshake(_file.url(), 1);
        ASSERT_TRUE(tab().waitForMessage("status:"));
        tab().send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840");
        tab().send("clientvisiblearea x=0 y=0 width=11520 height=7680");
    }

    using FedTile = wsdtest::FakeClient::FedTile;

    /// Feeds `page` until `count` tiles came; the tiles fed.
    std::vector<FedTile> decodeUntil(wsdtest::FramePage& page, std::size_t count)
    {
        std::vector<FedTile> tiles;
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                tab().decodeTiles(page, &tiles);
                return tiles.size() >= count;
            }));
        return tiles;
    }

    /// "tileprocessed wids=<all of `tiles`>".
    void acknowledge(const std::vector<FedTile>& tiles)
    {
        std::string wids;
        for (const FedTile& tile : tiles)
            wids += (wids.empty() ? "" : ",") + std::to_string(tile.desc.getWireId());
        tab().send("tileprocessed wids=" + wids);
    }

    kittest::TempDocument _file;
    wsdtest::FakeClient& tab() { return *_tab; }

    /// Connected once the server runs.
    std::unique_ptr<wsdtest::FakeClient> _tab;
};

TEST_F(ClientRequestsOnRealKitTest, TilesComeAsKeyframesThenAsDeltasOfAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(openTab());
    const std::string block = kittest::blockTileCombine(0, 3, 2);

    // Whatever the page holds, it is asked for whole images.
    const auto requestKeyframes = [&](wsdtest::FramePage& page)
    {
        tab().send(block);
        const std::vector<FedTile> tiles = decodeUntil(page, 6);
        EXPECT_EQ(6u, tiles.size());
        for (const FedTile& tile : tiles)
            EXPECT_TRUE(tile.keyframe);
        return tiles;
    };

    wsdtest::FramePage page;
    const std::vector<FedTile> first = requestKeyframes(page);
    ASSERT_EQ(6u, first.size());
    acknowledge(first);

    // An edit across the top row: the view asks for the tiles itself and gets deltas.
    const auto changeRegion = kittest::installedEngine().changeRegion;
    ASSERT_NE(nullptr, changeRegion);
    TVKitDocument* document = DocumentData::getOVKitDocument(1);
    ASSERT_NE(nullptr, document);
    ASSERT_EQ(1, changeRegion(document, 0, 600, 600, 9000, 1500, 0xC04020, "edited",
                              TVKIT_TEST_ON_WORKER));
    const std::vector<FedTile> updates = decodeUntil(page, 3);
    ASSERT_EQ(3u, updates.size());
    for (const FedTile& tile : updates)
    {
        EXPECT_FALSE(tile.keyframe);
        EXPECT_EQ(0, tile.desc.getTilePosY());
    }
    acknowledge(updates);

    // What the deltas made of the page is what a fresh request shows.
    wsdtest::FramePage fresh;
    for (const FedTile& tile : requestKeyframes(fresh))
    {
        const ReferenceTileDecoder* updated = page.find(tile.desc);
        ASSERT_NE(nullptr, updated);
        EXPECT_EQ(updated->pixels(), fresh.find(tile.desc)->pixels()) << tile.desc.debugName();
    }

    // Repeated positions and malformed requests render nothing.
    const std::size_t before = tab().received().size();
    tab().send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,0 tileposy=0,0 "
               "tilewidth=3840 tileheight=3840");
    tab().send("tilecombine nviewid=0 part=0 width=x");
    tab().send("tile nviewid=0 part=0 width=256");
    ASSERT_TRUE(tab().waitForMessage("error: cmd=tile kind=invalid errordetail="));
    const std::vector<std::string> replies(tab().received().begin() + static_cast<long>(before),
                                           tab().received().end());
    EXPECT_EQ(2, std::count(replies.begin(), replies.end(), "error: cmd=tile kind=invalid"));
}

TEST_F(ClientRequestsOnRealKitTest, SecretsOfAWholeSessionStayOutOfTheLog)
{
    Log::CaptureForTest log(Log::Level::Trace);
    const std::string url = _file.url();
    tab().send(url + " 1 " + url);
    tab().send("ziraclient 0.1");
    tab().send("load url=" + url + " password=Secret-One");
    ASSERT_TRUE(tab().waitForMessage("status:"));
    tab().send("loadwithpassword password=Secret-Two url=" + url);
    tab().send("resetaccesstoken Secret-Three 1900000000000");
    tab().send("resetaccesstoken Secret-Four");
    tab().send("ping");
    ASSERT_TRUE(tab().waitForMessage("pong"));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("Resetting access token"); }));

    for (const std::string& line : log.lines())
        for (const char* secret : {"Secret-One", "Secret-Two", "Secret-Three", "Secret-Four"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

TEST_F(ClientRequestsOnRealKitTest, CachedCommandValuesAreServedWithoutTheKit)
{
    Log::CaptureForTest log(Log::Level::Trace);
    ASSERT_NO_FATAL_FAILURE(openTab());
    const std::string request = "commandvalues command=.kemo:CharFontName";
    tab().send(request);
    const std::optional<std::string> answer = tab().waitForMessage("commandvalues: ");
    ASSERT_TRUE(answer);

    tab().clearReceived();
    tab().send(request);
    EXPECT_EQ(answer, tab().waitForMessage("commandvalues: "));
    tab().send("ping");
    ASSERT_TRUE(tab().waitForMessage("pong"));
    EXPECT_EQ(1u, log.count(": handling [" + request + ']'));
}

} // namespace
