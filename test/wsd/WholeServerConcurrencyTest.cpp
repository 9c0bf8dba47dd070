// The whole server on one document: a tab played by the test opens a real file through its
// client session, the document's broker and a real kit on the stand-in engine, types, sees the
// invalidation and decodes the tiles it gets, saves, and closes; a detached document whose tab
// goes, and a document open when the program quits, keep what was typed in them. Every thread of
// the server runs as in the program, also under ThreadSanitizer.

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/SyncPoint.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using testsupport::waitFor;
using FedTile = wsdtest::FakeClient::FedTile;

std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

/// Whether a thread of this process carries `name`.
bool threadRuns(const std::string& name)
{
    DIR* const tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks))
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name)
            found = true;
    }
    ::closedir(tasks);
    return found;
}

/// The server's broker table, once its cleanup (on the prisoner poll's wake-ups) ran.
bool brokerTableEmpty()
{
    ZIRAWSD::wakePrisonerPoll();
    MutexLock lock(DocBrokersLock);
    return DocBrokers.empty();
}

class WholeServerTest : public wsdtest::WsdServerFixture
{
protected:
    /// Opens `_file` in the tab as the document of `appDocId`, with a grid of 256-pixel tiles.
    void openTab(unsigned appDocId)
    {
        _client = std::make_unique<wsdtest::FakeClient>();
        ASSERT_TRUE(tab().connected());
        tab().handshake(_file.url(), appDocId);
        ASSERT_TRUE(tab().waitForMessage("status:"));
        tab().send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840");
        tab().send("clientvisiblearea x=0 y=0 width=11520 height=7680");
    }

    /// Types "ZZ" with key input, as the page sends it.
    void type()
    {
        for (int i = 0; i < 2; ++i)
        {
            tab().send("key type=input char=90 key=0");
            tab().send("key type=up char=90 key=0");
        }
    }

    /// Feeds `page` until `count` more tiles came; the tiles fed.
    std::vector<FedTile> decodeUntil(wsdtest::FramePage& page, std::size_t count)
    {
        std::vector<FedTile> tiles;
        EXPECT_TRUE(waitFor(
            [&]
            {
                tab().decodeTiles(page, &tiles);
                return tiles.size() >= count;
            }));
        return tiles;
    }

    wsdtest::FakeClient& tab() { return *_client; }

    void TearDown() override
    {
        _client.reset();
        WsdServerFixture::TearDown();
    }

    kittest::TempDocument _file;
    /// Connected by `openTab`, once the server runs.
    std::unique_ptr<wsdtest::FakeClient> _client;
};

TEST_F(WholeServerTest, TypedTextIsSavedToTheFileAndClosingEndsBrokerAndKit)
{
    const Log::CaptureForTest log(Log::Level::Information);
    ASSERT_NO_FATAL_FAILURE(openTab(0x7d1));
    const std::string kitThread = "ovkit_main_7d1";
    EXPECT_TRUE(threadRuns(kitThread));

    wsdtest::FramePage page;
    tab().send(kittest::blockTileCombine(0, 3, 2));
    const std::vector<FedTile> first = decodeUntil(page, 6);
    ASSERT_EQ(6u, first.size());
    std::string wids;
    for (const FedTile& tile : first)
        wids += (wids.empty() ? "" : ",") + std::to_string(tile.desc.getWireId());
    tab().send("tileprocessed wids=" + wids);

    // The typing repaints: the view asks for the tiles of its area itself.
    type();
    ASSERT_TRUE(tab().waitForMessage("invalidatetiles:"));
    EXPECT_FALSE(decodeUntil(page, 1).empty());

    tab().send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    ASSERT_TRUE(waitFor([&] { return fileText(_file.path()).find("ZZ") != std::string::npos; }));
    EXPECT_NE(std::string::npos, fileText(_file.path()).find("Hello"));

    tab().close();
    EXPECT_TRUE(waitFor(brokerTableEmpty));
    // The kit logs its "exit" on its own thread, which may come after the broker left the table.
    EXPECT_TRUE(waitFor([&] { return log.contains("termination flag due to 'exit' command."); }));
    EXPECT_TRUE(waitFor([&] { return !threadRuns(kitThread); }));
}

TEST_F(WholeServerTest, DetachedDocumentKeepsWhatWasTypedWhenItsTabCloses)
{
    constexpr unsigned AppDocId = 0x7d2;
    ASSERT_NO_FATAL_FAILURE(openTab(AppDocId));
    type();
    ASSERT_TRUE(tab().waitForMessage("statechanged: .kemo:ModifiedStatus=true"));

    // The shell discards the tab's view; the document stays loaded, then the tab closes.
    std::shared_ptr<DocumentBroker> broker = findDocBrokerByAppDocId(AppDocId);
    ASSERT_TRUE(broker);
    broker->setDetached(true);
    broker.reset();
    tab().close();
    closeDetachedDocument(AppDocId);

    EXPECT_TRUE(waitFor(brokerTableEmpty));
    EXPECT_NE(std::string::npos, fileText(_file.path()).find("ZZ"));
}

TEST_F(WholeServerTest, QuittingSavesWhatWasTypedBeforeTheServerEnds)
{
    ASSERT_NO_FATAL_FAILURE(openTab(0x7d3));
    type();
    ASSERT_TRUE(tab().waitForMessage("statechanged: .kemo:ModifiedStatus=true"));
    SigUtil::requestShutdown();
    EXPECT_TRUE(waitFor([&] { return fileText(_file.path()).find("ZZ") != std::string::npos; }));
}

TEST_F(WholeServerTest, NoSecretReachesALogLineInAnyOfItsForms)
{
    const Log::CaptureForTest log(Log::Level::Trace);
    // Each secret of its own, so that a line that shows one tells which form let it through.
    std::vector<std::string> secrets;
    const auto secret = [&secrets]
    {
        secrets.push_back("s3cr" + Util::getRandomHexString(12));
        return secrets.back();
    };

    _client = std::make_unique<wsdtest::FakeClient>();
    ASSERT_TRUE(tab().connected());
    tab().send(_file.url() + " 2004 " + _file.url());
    tab().send("ziraclient 0.1");
    tab().send("load url=" + _file.url() + " password=" + secret());
    ASSERT_TRUE(tab().waitForMessage("status:"));

    tab().send("updateviewsettings {\"aiProviderAPIKey\":\"" + secret() + "\",\"zoteroAPIKey\":\"" +
               secret() + "\",\"signatureKey\":\"" + secret() + "\"}");
    ASSERT_TRUE(tab().waitForMessage("viewsetting: "));
    tab().send("resetaccesstoken " + secret() + " 0");
    tab().send("editwithpassword password=" + secret());
    tab().send("kemo .kemo:Save {\"Password\":{\"type\":\"string\",\"value\":\"" + secret() +
               "\"}}");
    tab().send("kemo .kemo:Save?Password:string=" + secret());
    const std::string folder = std::filesystem::path(_file.path()).parent_path().string();
    tab().send("saveas url=file://" + folder +
               "/copy1.odt format=odt options=Password=" + secret());
    tab().send("saveas url=file://" + folder + "/copy2.odt format=odt options=Password=" +
               secret() + ' ' + secret() + "PASSWORDEND");
    tab().send("saveas url=file://" + folder + "/copy3.odt format=odt options=PASSWORD=" +
               secret() + ",PasswordToModify=" + secret() + "PASSWORDTOMODIFYEND");
    ASSERT_TRUE(waitFor(
        [&]
        {
            std::size_t answers = 0;
            for (const std::string& message : tab().received())
                answers +=
                    message.starts_with("saveas:") || message.starts_with("error: cmd=saveas");
            return answers == 3;
        }));

    tab().close();
    EXPECT_TRUE(waitFor(brokerTableEmpty));
    // The messages were logged, with their secrets hidden.
    EXPECT_TRUE(log.contains("handling incoming [saveas url="));
    EXPECT_TRUE(log.contains("options=Password=<hidden>PASSWORDEND"));
    std::size_t shown = 0;
    for (const std::string& line : log.lines())
        for (const std::string& text : secrets)
            if (line.find(text) != std::string::npos)
            {
                ADD_FAILURE() << "A secret in: " << line;
                if (++shown > 30)
                    return;
            }
}

/// "tilecombine" of `count` tiles in one row of part 0.
std::string wideTileCombine(std::size_t count)
{
    std::string xs;
    std::string ys;
    for (std::size_t i = 0; i < count; ++i)
    {
        xs += (i == 0 ? "" : ",") + std::to_string(i * 3840);
        ys += i == 0 ? "0" : ",0";
    }
    return "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys +
           " tilewidth=3840 tileheight=3840";
}

TEST_F(WholeServerTest, OversizedInputIsRefusedUnreadAndTheDocumentStaysEditable)
{
    ASSERT_NO_FATAL_FAILURE(openTab(0x7d5));
    ASSERT_EQ(std::uint64_t(64) << 20, ZIRAWSD::MaxClientMessageBytes);
    const std::size_t limit = static_cast<std::size_t>(ZIRAWSD::MaxClientMessageBytes);

    // Over the limit: refused before the server copies them, the page told which.
    {
        std::string text = "textinput id=0 text=";
        text.resize(limit + 1, 'a');
        tab().send(text);
    }
    ASSERT_TRUE(tab().waitForMessage("error: cmd=textinput kind=toolarge"));
    {
        std::string paste = "paste mimetype=text/plain;charset=utf-8\n";
        paste.resize(limit + 1, 'Q');
        tab().send(paste);
    }
    ASSERT_TRUE(tab().waitForMessage("error: cmd=paste kind=toolarge"));

    // More tiles than a screen shows, in a request or an acknowledgement.
    tab().send(wideTileCombine(20000));
    ASSERT_TRUE(tab().waitForMessage("error: cmd=tilecombine kind=toolarge"));
    std::string wids = "tileprocessed wids=1";
    for (int i = 2; i <= 1000000; ++i)
        wids += ',' + std::to_string(i);
    tab().send(wids);
    ASSERT_TRUE(tab().waitForMessage("error: cmd=tileprocessed kind=toolarge"));
    // A screen's worth still goes.
    tab().send(wideTileCombine(ClientSession::MaxTilesPerMessage));

    // A line of a million tokens, and sizes and numbers no screen has.
    std::string tokens = "key";
    for (int i = 0; i < 1000000; ++i)
        tokens += " x";
    tab().send(tokens);
    tab().send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=1 "
               "tiletwipheight=1 zoompercent=2147483647");
    tab().send("clientvisiblearea x=0 y=0 width=2147483647 height=2147483647");
    tab().send("setclientpart part=2147483647");
    tab().send("tile nviewid=0 part=0 width=256 height=256 tileposx=2147483647 "
               "tileposy=2147483647 tilewidth=2147483647 tileheight=2147483647");

    // Each typed key invalidates the whole line: a screen's worth of tiny tiles at most.
    const Log::CaptureForTest log(Log::Level::Warning);
    type();
    ASSERT_TRUE(tab().waitForMessage("statechanged: .kemo:ModifiedStatus=true"));
    EXPECT_TRUE(waitFor([&] { return log.contains("the invalidation touches more than 1024"); }));

    // The document is as editable as before: typed text is saved.
    tab().send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
               "tiletwipheight=3840");
    tab().send("clientvisiblearea x=0 y=0 width=11520 height=7680");
    type();
    tab().send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    ASSERT_TRUE(waitFor([&] { return fileText(_file.path()).find("ZZZZ") != std::string::npos; }));
    EXPECT_EQ(std::string::npos, fileText(_file.path()).find("aaaa"));
    EXPECT_EQ(std::string::npos, fileText(_file.path()).find("QQQQ"));
}

/// The folders directly inside `folder` whose names begin with "zira-".
std::vector<std::string> privateFolders(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("zira-"))
            found.push_back(entry.path().string());
    return found;
}

/// The first file named `name` in one of the private folders of `docs`, or "".
std::string privateFile(const std::string& docs, const std::string& name)
{
    for (const std::string& folder : privateFolders(docs))
        if (std::filesystem::exists(folder + '/' + name))
            return folder + '/' + name;
    return std::string();
}

/// A tab of its own document, loaded, and the broker and jail the kit reported for it.
struct Tab
{
    kittest::TempDocument file;
    wsdtest::FakeClient client;
    std::shared_ptr<DocumentBroker> broker;
    std::string docs;

    explicit Tab(unsigned appDocId)
    {
        EXPECT_TRUE(client.connected());
        client.handshake(file.url(), appDocId);
        EXPECT_TRUE(client.waitForMessage("status:"));
        broker = findDocBrokerByAppDocId(appDocId);
        EXPECT_TRUE(broker);
        if (!broker)
            return;
        // The kit names its jail itself: it is the one its broker has.
        client.send("getchildid");
        EXPECT_TRUE(client.waitFor("getchildid: id=" + broker->getJailId()));
        docs = DesktopPaths::getJailDocsDir(broker->getJailId());
    }
};

TEST_F(WholeServerTest, EachDocumentHasTheFolderOfItsKitToItself)
{
    Tab one(0x7d4);
    Tab two(0x7d5);
    ASSERT_TRUE(one.broker && two.broker);
    ASSERT_FALSE(one.docs.empty());
    EXPECT_NE(one.docs, two.docs);

    // A file the broker stages is the one its kit takes.
    const testsupport::TempFolder sources;
    sources.write("poster.png", "poster");
    bool staged = false;
    ASSERT_TRUE(wsdtest::runOnPoll(*one.broker->getPoll(),
                                   [&] {
                                       staged = one.broker->getMedia().moveToInsertFile(
                                           sources.path("poster.png"), "poster.png");
                                   }));
    ASSERT_TRUE(staged);
    one.client.send("videoposter name=poster.png id=1");
    EXPECT_TRUE(waitFor([&] { return !privateFile(one.docs, "poster.png").empty(); }));
    EXPECT_FALSE(std::filesystem::exists(one.docs + "insertfile/poster.png"));

    // A medium the kit writes for the document is one its broker serves.
    one.client.send("insertfile name=clip.webm type=multimedia data=" +
                    Util::base64Encode(std::string("clip")) + " width=10 height=10");
    std::string clip;
    EXPECT_TRUE(waitFor(
        [&]
        {
            clip = privateFile(one.docs, "clip.webm");
            return !clip.empty();
        }));
    one.broker->getMedia().addEmbeddedMedia("m1",
                                            "{\"id\":\"m1\",\"url\":\"file://" + clip + "\"}");
    EXPECT_EQ(clip, one.broker->getMedia().getEmbeddedMediaPath("m1", "url"));

    // A refused command of one document leaves the files of the other.
    std::filesystem::create_directories(two.docs + "insertfile");
    std::ofstream(two.docs + "insertfile/shared.png") << "two's";
    one.client.send("videoposter name=shared.png id=x");
    EXPECT_TRUE(one.client.waitFor("error: cmd=videoposter kind=syntax"));
    EXPECT_TRUE(std::filesystem::exists(two.docs + "insertfile/shared.png"));

    one.broker.reset();
    two.broker.reset();
}

TEST_F(WholeServerTest, TypedTextHasATypingSizeAndHoldsNoOtherDocumentLong)
{
    Tab typing(0x7d6);
    Tab other(0x7d7);
    const std::size_t limit = ClientSession::MaxTypedMessageBytes;

    // Over the typing limit: refused unread, the page told which.
    {
        std::string text = "textinput id=0 text=";
        text.resize(limit + 1, 'a');
        typing.client.send(text);
        std::string key = "key type=input char=90 key=0";
        while (key.size() <= limit)
            key += " x";
        typing.client.send(key);
    }
    ASSERT_TRUE(typing.client.waitForMessage("error: cmd=textinput kind=toolarge"));
    ASSERT_TRUE(typing.client.waitForMessage("error: cmd=key kind=toolarge"));

    // The largest typed text is taken, and meanwhile the other document answers at once.
    std::string largest = "textinput id=0 text=";
    while (largest.size() + 8 <= limit)
        largest += "lorem%20";
    largest.resize(limit, 'a');
    typing.client.send(largest);
    const auto sent = std::chrono::steady_clock::now();
    other.client.send("ping");
    other.client.send("key type=input char=90 key=0");
    ASSERT_TRUE(other.client.waitForMessage("pong"));
    ASSERT_TRUE(other.client.waitForMessage("statechanged: .kemo:ModifiedStatus=true"));
    const auto answered = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(answered, std::chrono::milliseconds(200));
    EXPECT_TRUE(typing.client.waitForMessage("statechanged: .kemo:ModifiedStatus=true"));
    typing.broker.reset();
    other.broker.reset();
}

TEST_F(WholeServerTest, KitsPrivateFoldersGoWithTheKitAndThoseACrashLeftAtTheNextStart)
{
    // What a crashed kit left in its jail goes when the server starts; nothing else there does.
    stopServer();
    const std::string crashed = DesktopPaths::getJailDocsDir("kit-0ff");
    ASSERT_FALSE(crashed.empty());
    std::filesystem::create_directories(crashed + "zira-0123456789abcdef");
    std::ofstream(crashed + "zira-0123456789abcdef/picked.png") << "x";
    std::filesystem::create_directories(crashed + "insertfile");
    std::ofstream(crashed + "insertfile/staged.png") << "x";
    ASSERT_NO_FATAL_FAILURE(startServer());
    EXPECT_FALSE(std::filesystem::exists(crashed + "zira-0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(crashed + "insertfile/staged.png"));

    // A kit's own go when its document closes.
    auto tab = std::make_unique<Tab>(0x7d6);
    ASSERT_TRUE(tab->broker);
    const std::string docs = tab->docs;
    tab->client.send("insertfile name=clip.webm type=multimedia data=" +
                     Util::base64Encode(std::string("clip")) + " width=10 height=10");
    EXPECT_TRUE(waitFor([&] { return !privateFile(docs, "clip.webm").empty(); }));
    std::filesystem::create_directories(docs + "insertfile");
    std::ofstream(docs + "insertfile/kept.png") << "x";
    tab.reset();
    EXPECT_TRUE(waitFor([&] { return privateFolders(docs).empty(); }));
    EXPECT_TRUE(std::filesystem::exists(docs + "insertfile/kept.png"));
}

/// Whether the server's broker table is empty, without waking its cleanup.
bool tableEmpty()
{
    MutexLock lock(DocBrokersLock);
    return DocBrokers.empty();
}

/// Whether the calling thread is a broker's poll thread.
bool onBrokerThread()
{
    return std::string_view(ProcUtil::getThreadName()).starts_with("docbroker_");
}

TEST_F(WholeServerTest, ClosedDocumentLeavesTheTableOnceItsThreadHasFinished)
{
    ASSERT_NO_FATAL_FAILURE(openTab(0x7d7));
    std::atomic<int> cleanups{0};
    const SyncPoint::Scope counting(PrisonPoll::cleanupSyncPointForTest(), [&] { ++cleanups; });
    // A removal runs while the broker's thread ends but does not count as finished yet: it finds
    // the broker still running.
    std::atomic<bool> ended{false};
    const SyncPoint::Scope ending(SocketPoll::threadEndSyncPointForTest(),
                                  [&]
                                  {
                                      if (!onBrokerThread())
                                          return;
                                      const int seen = cleanups.load();
                                      ZIRAWSD::wakePrisonerPoll();
                                      EXPECT_TRUE(waitFor([&] { return cleanups > seen; }));
                                      EXPECT_FALSE(tableEmpty());
                                      ended = true;
                                  });

    tab().close();
    ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(waitFor(tableEmpty, std::chrono::seconds(1)));
}

TEST_F(WholeServerTest, ARemovalSkippedWhileTheTableIsBusyIsTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(openTab(0x7d8));
    std::atomic<bool> skipped{false};
    const SyncPoint::Scope skipping(PrisonPoll::skippedCleanupSyncPointForTest(),
                                    [&] { skipped = true; });
    // The broker's thread ends only once the test holds the table.
    std::atomic<bool> ending{false};
    std::atomic<bool> held{false};
    const SyncPoint::Scope end(SocketPoll::threadEndSyncPointForTest(),
                               [&]
                               {
                                   if (!onBrokerThread())
                                       return;
                                   ending = true;
                                   EXPECT_TRUE(waitFor([&] { return held.load(); }));
                               });

    tab().close();
    ASSERT_TRUE(waitFor([&] { return ending.load(); }, std::chrono::seconds(60)));
    {
        MutexLock table(DocBrokersLock);
        skipped = false;
        held = true;
        // The finished broker wakes the removal, which finds the table taken.
        EXPECT_TRUE(waitFor([&] { return skipped.load(); }, std::chrono::seconds(10)));
    }
    EXPECT_TRUE(waitFor(tableEmpty, std::chrono::seconds(1)));
}

} // namespace
