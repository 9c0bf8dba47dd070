// The bridge's command tables: which texts the shell takes, what its commands do to the tab,
// its window and the hidden owner window, and that every call is answered.

#include "windows/vado/BridgeCommands.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/WaitFor.hpp"
#include "test/windows/vado/BridgeFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{

using vadotest::BridgeTest;

// Exact words take only the whole text; prefix words take the text that begins with them and
// their blank. Whatever no word takes goes to the server.
TEST(BridgeCommandsMatchTest, ExactWordsTakeTheWholeTextAndPrefixWordsTheirBlank)
{
    const std::vector<std::pair<std::u16string, std::optional<std::u16string>>> messages = {
        {u"HULLO", u"HULLO"},
        {u"HULLO ", std::nullopt},
        {u"WELCOME", u"WELCOME"},
        {u"WELCOME auto", u"WELCOME auto"},
        {u"WELCOME autox", std::nullopt},
        {u"crashReportDone dontask", u"crashReportDone dontask"},
        {u"SAVEFAILED", u"SAVEFAILED"},
        {u"SAVEFAILED prompt", u"SAVEFAILED prompt"},
        {u"OPENSETTINGS", u"OPENSETTINGS"},
        {u"OPENSETTINGS ai", u"OPENSETTINGS "},
        {u"OPENSETTINGSX", std::nullopt},
        {u"SETUIZOOM", std::nullopt},
        {u"SETUIZOOM 150", u"SETUIZOOM "},
        {u"TABTHUMBNAIL data:", u"TABTHUMBNAIL "},
        {u"loaddocument url=file:///a.odt", u"loaddocument "},
        {u"kemo .kemo:Open", u"kemo .kemo:Open"},
        {u"kemo .kemo:SaveAs", u"kemo .kemo:SaveAs"},
        {u"kemo .kemo:SaveAs {\"URL\":{}}", std::nullopt},
        {u"kemo .kemo:CloseWin", u"kemo .kemo:CloseWin"},
        {u"kemo .kemo:Quit", u"kemo .kemo:Quit"},
        {u"kemo .kemo:Bold", std::nullopt},
        {u"tileprocessed tile=0:0:0:3840:3840:0", std::nullopt},
        {u"bye", std::nullopt},
    };
    for (const auto& [text, word] : messages)
    {
        const BridgeCommands::MessageCommand* command = BridgeCommands::findMessageCommand(text);
        EXPECT_EQ(word, command ? std::optional<std::u16string>(command->word) : std::nullopt)
            << Util::utf16ToUtf8(text);
    }
    const std::vector<std::pair<std::u16string, std::optional<std::u16string>>> calls = {
        {u"GETUIZOOM", u"GETUIZOOM"},
        {u"GETUIZOOM 1", std::nullopt},
        {u"getAllPrefs ", u"getAllPrefs "},
        {u"getAllPrefs", std::nullopt},
        {u"FETCHSETTINGSFILE a.json", u"FETCHSETTINGSFILE "},
        {u"crashReportSave", u"crashReportSave"},
    };
    for (const auto& [text, word] : calls)
    {
        const BridgeCommands::CallCommand* command = BridgeCommands::findCallCommand(text);
        EXPECT_EQ(word, command ? std::optional<std::u16string>(command->word) : std::nullopt)
            << Util::utf16ToUtf8(text);
    }
}

// Every call of the table, and one of none, is answered exactly once with its own id, also
// those a worker thread answers and those whose work is not built yet.
TEST_F(BridgeTest, EveryCallIsAnsweredOnceWithItsId)
{
    DocumentTab& tab = documentTab();
    std::vector<std::u16string> expectedIds;
    int id = 1;
    for (const BridgeCommands::CallCommand& command : BridgeCommands::callCommands())
    {
        std::u16string text(command.word);
        if (command.match == BridgeCommands::Match::Prefix)
            text += u"x";
        send(tab, u"CALL " + Util::utf8ToUtf16(std::to_string(id)) + u" " + text);
        expectedIds.push_back(u"{\"id\":" + Util::utf8ToUtf16(std::to_string(id)) + u",");
        ++id;
    }
    send(tab, u"CALL 99 NOSUCH");
    expectedIds.push_back(u"{\"id\":99,");
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            _platform.pumpPending();
            return replies(tab).size() >= expectedIds.size();
        }));
    std::vector<std::u16string> ids;
    for (const std::u16string& reply : replies(tab))
        ids.push_back(reply.substr(0, reply.find(u',') + 1));
    std::sort(ids.begin(), ids.end());
    std::sort(expectedIds.begin(), expectedIds.end());
    EXPECT_EQ(expectedIds, ids);
}

TEST_F(BridgeTest, NoLogLineShowsTheArgumentsOfACommandThatCarriesSecrets)
{
    DocumentTab& tab = documentTab();
    Log::CaptureForTest log(Log::Level::Trace);
    send(tab, uR"(CALL 5 FETCHAIMODELS {"provider":"nope","apiKey":"sk-secret-1"})");
    send(tab, uR"(MSG UPLOADSETTINGS {"token":"sk-secret-2"})");
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            _platform.pumpPending();
            return !replies(tab).empty() && BridgeCommands::runningWorkersForTest() == 0;
        }));
    EXPECT_EQ(0U, log.count("sk-secret")) << "a key was logged";
    EXPECT_TRUE(log.contains("CALL 5 FETCHAIMODELS (")) << "the call's word and length are";
}

TEST_F(BridgeTest, CallsAnswerTheirValues)
{
    DocumentTab& tab = documentTab();
    Desktop::setUIZoomPercent(90);
    Log::CaptureForTest log("warning");
    send(tab, u"CALL 1 getAllPrefs x");
    send(tab, u"CALL 2 GETUIZOOM");
    send(tab, u"CALL 3 FETCHSETTINGSFILE settings/none.json");
    send(tab, u"CALL 4 crashReportStatus");
    send(tab, u"CALL 5 setPref a=b");
    EXPECT_EQ((std::vector<std::u16string>{
                  uR"({"id":1,"reply":"{}"})",
                  uR"({"id":2,"reply":90})",
                  uR"({"id":3,"reply":""})",
                  uR"({"id":4,"reply":{"canSend":false,"pending":false,"time":""}})",
                  uR"({"id":5,"reply":""})",
              }),
              replies(tab));
    EXPECT_EQ(1U, log.count("FETCHSETTINGSFILE found no file to return"));
}

TEST_F(BridgeTest, ByeClosesTheTabAsAGoodbyeAndCloseWinWithout)
{
    for (const std::u16string message :
         {u"MSG BYE", u"MSG CLOSE_WINDOW", u"MSG kemo .kemo:CloseWin"})
    {
        DocumentTab& tab = documentTab();
        const int id = tab.id;
        processMessage(_windows, tab, message);
        EXPECT_EQ(message != u"MSG kemo .kemo:CloseWin", tab.closeRequested)
            << Util::utf16ToUtf8(message);
        _platform.pumpPending();
        EXPECT_EQ(nullptr, _windows.findTab(id)) << Util::utf16ToUtf8(message);
    }
}

TEST_F(BridgeTest, LoadDocumentReconnectsUnderANewAppDocId)
{
    DocumentTab& tab = documentTab("a.odt");
    listen();
    accepting([&] { send(tab, u"MSG HULLO"); });
    const int oldAppDocId = tab.appDocId;
    EXPECT_EQ(tab.uri + " " + std::to_string(oldAppDocId), readServer());
    const int oldServer = _server;
    tab.mode = TabMode::NewDocument;

    accepting([&] { send(tab, u"MSG loaddocument url=file:///tmp/t/R%26D%201.ods"); });
    EXPECT_NE(oldAppDocId, tab.appDocId);
    // The address as the URI class writes it back.
    EXPECT_EQ("file:///tmp/t/R&D%201.ods " + std::to_string(tab.appDocId), readServer());
    EXPECT_EQ("R&D 1.ods", tab.name);
    EXPECT_EQ("calc", tab.kind);
    EXPECT_EQ(TabMode::Document, tab.mode);
    EXPECT_TRUE(tab.app2jsThread.joinable());
    EXPECT_EQ(u"R&D 1.ods - Tarveldesk", _platform.windowText(tab.window.load()));
    // A new document's address leaves the recent files for the loaded one.
    std::vector<std::string> recent;
    for (const RecentFiles::Entry& entry : ShellValues::get().recentFiles.entries())
        recent.push_back(entry.uri + " | " + entry.displayUri);
    // With the loaded document's name.
    EXPECT_EQ(std::vector<std::string>{"file:///tmp/t/R&D%201.ods | R&D 1.ods"}, recent);
    // The old connection was closed by its reader.
    pollfd entry{oldServer, POLLIN, 0};
    EXPECT_EQ(1, fakeSocketPoll(&entry, 1, 20000));
    EXPECT_EQ(0, fakeSocketAvailableDataLength(oldServer));
    fakeSocketClose(oldServer);

    // Without an address the tab stays as it was.
    Log::CaptureForTest log("warning");
    const int appDocId = tab.appDocId;
    send(tab, u"MSG loaddocument file=x");
    EXPECT_TRUE(log.contains("No url parameter in message 'loaddocument file=x'"));
    EXPECT_EQ(appDocId, tab.appDocId);
    EXPECT_TRUE(tab.app2jsThread.joinable());
}

TEST_F(BridgeTest, SetUiZoomStoresOnlyAWholeNumber)
{
    DocumentTab& tab = documentTab();
    const DocumentTab& other = documentTab();
    send(tab, u"MSG SETUIZOOM 150");
    EXPECT_EQ(150, Desktop::getUIZoomPercent());
    // Every tab's view takes the new zoom.
    EXPECT_EQ(1.5, _platform.webView()->zoomFactor(tab.webView));
    EXPECT_EQ(1.5, _platform.webView()->zoomFactor(other.webView));
    for (const std::u16string garbage : {u"12x", u"", u" 5", u"abc", u"99999999999", u"1.5"})
    {
        Log::CaptureForTest log("warning");
        send(tab, u"MSG SETUIZOOM " + garbage);
        EXPECT_EQ(std::vector<std::string>{"Invalid user interface zoom: SETUIZOOM " +
                                           Util::utf16ToUtf8(garbage)},
                  log.messagesAt("ERR"));
        EXPECT_EQ(150, Desktop::getUIZoomPercent());
    }
}

TEST_F(BridgeTest, ATabThumbnailIsKeptOnlyAsAPngDataAddress)
{
    DocumentTab& tab = documentTab();
    send(tab, u"MSG TABTHUMBNAIL data:image/jpeg;base64,UE5H");
    EXPECT_TRUE(tab.thumbnail.empty());
    send(tab, u"MSG TABTHUMBNAIL data:image/png;base64,UE5");
    EXPECT_TRUE(tab.thumbnail.empty());
    send(tab, u"MSG TABTHUMBNAIL data:image/png;base64,UE5H");
    EXPECT_EQ("PNG", tab.thumbnail);
    send(tab, u"MSG TABTHUMBNAIL data:image/png;base64,");
    EXPECT_EQ("PNG", tab.thumbnail);
}

TEST_F(BridgeTest, OpenDocQueuesTheDecodedAddress)
{
    DocumentTab& tab = documentTab();
    send(tab, u"MSG opendoc file=file%3A%2F%2F%2Ftmp%2FR%26D%2B1.odt");
    ASSERT_EQ(1U, ShellValues::get().filesToOpen.size());
    EXPECT_EQ((ShellValues::QueuedFile{"R&D+1.odt", "file:///tmp/R&D+1.odt"}),
              ShellValues::get().filesToOpen.front());
    EXPECT_EQ((std::vector<Posted>{{WM_OPEN_NEXT_QUEUED_FILE, 0, 0}}), _owner);
    EXPECT_FALSE(tab.replacedByDocument);

    // The queue's reader is busy: the file waits its turn.
    send(tab, u"MSG opendoc file=file%3A%2F%2F%2Ftmp%2Fb.odt");
    EXPECT_EQ(2U, ShellValues::get().filesToOpen.size());
    EXPECT_EQ(1U, _owner.size());

    Log::CaptureForTest log("warning");
    send(tab, u"MSG opendoc url=x");
    send(tab, u"MSG opendoc file=");
    send(tab, u"MSG opendoc file=file%3A%2F%2F%2F");
    EXPECT_EQ((std::vector<std::string>{"No file parameter in message 'opendoc url=x'",
                                        "Weird file parameter in message 'opendoc file='",
                                        "Weird file parameter in message 'opendoc "
                                        "file=file%3A%2F%2F%2F'"}),
              log.messagesAt("ERR"));
    EXPECT_EQ(2U, ShellValues::get().filesToOpen.size());
}

TEST_F(BridgeTest, AStartPageMakesWayForTheDocumentOpenedFromIt)
{
    const ui::WindowHandle window = documentTab().window.load();
    _windows.showStartTab(window);
    DocumentTab& start = *_windows.findTab(_windows.findWindow(window)->activeTab);
    ASSERT_EQ(TabMode::StartPage, start.mode);
    const int id = start.id;
    processMessage(_windows, start, u"MSG opendoc file=file%3A%2F%2F%2Ftmp%2Fb.odt");
    EXPECT_TRUE(start.replacedByDocument);
    _platform.pumpPending();
    EXPECT_EQ(nullptr, _windows.findTab(id));
}

TEST_F(BridgeTest, RemoteUnsavedTellsTheOwnerWhetherAnUploadIsPending)
{
    DocumentTab& tab = documentTab();
    const auto id = static_cast<std::uintptr_t>(tab.id);
    send(tab, u"MSG REMOTEUNSAVED name=a.odt uploadpending=1");
    send(tab, u"MSG REMOTEUNSAVED uploadpending=1 name=a.odt");
    send(tab, u"MSG REMOTEUNSAVED uploadpending=0");
    EXPECT_EQ((std::vector<Posted>{{WM_ASK_TO_SAVE_LOCALLY, id, 1},
                                   {WM_ASK_TO_SAVE_LOCALLY, id, 0},
                                   {WM_ASK_TO_SAVE_LOCALLY, id, 0}}),
              _owner);
}

TEST_F(BridgeTest, CommandStateChangedFollowsTheModifiedStatus)
{
    DocumentTab& tab = documentTab();
    WindowState& state = *_windows.findWindow(tab.window.load());
    state.discardDue = 0;
    send(tab, u"MSG COMMANDSTATECHANGED {\"commandName\":\".kemo:Bold\",\"state\":\"true\"}");
    send(tab, u"MSG COMMANDSTATECHANGED {\"commandName\":\".kemo:ModifiedStatus\",");
    EXPECT_FALSE(tab.modified);
    send(tab,
         u"MSG COMMANDSTATECHANGED {\"commandName\":\".kemo:ModifiedStatus\",\"state\":\"true\"}");
    EXPECT_TRUE(tab.modified);
    EXPECT_EQ(0U, state.discardDue);
    // Saved again: background views may be discarded once more.
    send(tab,
         u"MSG COMMANDSTATECHANGED {\"commandName\":\".kemo:ModifiedStatus\",\"state\":\"false\"}");
    EXPECT_FALSE(tab.modified);
    EXPECT_NE(0U, state.discardDue);
}

TEST_F(BridgeTest, WelcomeOpensTheSlideShowWhenItIsInstalled)
{
    DocumentTab& tab = documentTab();
    const std::string program = _data.path("program") + "/";
    ShellValues::get().exeDir = program;
    send(tab, u"MSG WELCOME");
    EXPECT_EQ(1U, _windows.tabs().size());

    std::filesystem::create_directories(_data.path("zira/welcome"));
    std::ofstream(_data.path("zira/welcome/welcome-slideshow.odp")) << "x";
    send(tab, u"MSG WELCOME auto");
    ASSERT_EQ(2U, _windows.tabs().size());
    const DocumentTab& welcome = _windows.tabs().rbegin()->second;
    EXPECT_EQ(TabMode::Welcome, welcome.mode);
    EXPECT_EQ("file://" + _data.path("zira/welcome/welcome-slideshow.odp"), welcome.uri);
    EXPECT_NE(tab.window.load(), welcome.window.load());
}

// Only an account tab's page hands its document to the server's own editor.
TEST_F(BridgeTest, SwitchToServerModeDisconnectsOnlyAnAccountTab)
{
    DocumentTab& tab = documentTab();
    listen();
    accepting([&] { send(tab, u"MSG HULLO"); });
    readServer();
    send(tab, u"MSG switchToServerMode");
    EXPECT_TRUE(tab.app2jsThread.joinable());
    EXPECT_NE(-1, tab.fakeSocket);

    tab.mode = TabMode::Account;
    send(tab, u"MSG switchToServerMode");
    EXPECT_FALSE(tab.app2jsThread.joinable());
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_EQ("(closed)", readServer());
}

TEST_F(BridgeTest, OpenSettingsIsOnlyForAnEditorFrame)
{
    DocumentTab& tab = documentTab();
    Log::CaptureForTest log("warning");
    send(tab, u"MSG OPENSETTINGS");
    send(tab, u"MSG OPENSETTINGS ai");
    EXPECT_EQ(2U, log.count("OPENSETTINGS was ignored: it is not from an editor frame"));
}

TEST_F(BridgeTest, SetDarkModeTellsEveryStripTheNewTheme)
{
    DocumentTab& tab = documentTab();
    WindowState& state = *_windows.findWindow(tab.window.load());
    state.stripView = makeView(state.hwnd);
    send(tab, u"MSG SETDARKMODE true");
    EXPECT_EQ(std::optional<bool>(true), Desktop::getDarkMode());
    send(tab, u"MSG SETDARKMODE yes");
    EXPECT_EQ(std::optional<bool>(false), Desktop::getDarkMode());
    EXPECT_EQ((std::vector<std::u16string>{uR"({"signal":"themeChanged","args":["dark"]})",
                                           uR"({"signal":"themeChanged","args":["light"]})"}),
              _platform.headlessWebView().postedMessagesForTest(state.stripView));
}

} // namespace
