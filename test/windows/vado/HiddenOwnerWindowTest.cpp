// The hidden owner window: the queue of files opened one at a time, the engine's open-file
// request, reloads while the server is still unloading a document, the login queue, account
// navigation, the offer to save a vanished editor frame's edits, and the command-values cache.

#include "windows/vado/HiddenOwnerWindow.hpp"

#include "common/StringVector.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/SingleInstance.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

class HiddenOwnerWindowTest : public vadotest::ShellWindowsTest
{
protected:
    HiddenOwnerWindowTest() : ShellWindowsTest({}, false)
    {
        EXPECT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /data"));
        _owner.setPageMessage([this](int tabId, const std::u16string& message)
                              { _pageMessages.emplace_back(tabId, message); });
    }

    /// A reader that has ended after "docunloading": it closed its pipe end and the socket.
    static void endedReader(DocumentTab& tab)
    {
        int pipe[2] = {-1, -1};
        ASSERT_EQ(0, fakeSocketPipe2(pipe));
        tab.stopPipe = {pipe[0], pipe[1]};
        tab.app2jsThread = std::thread(
            [end = pipe[1], socket = tab.fakeSocket]
            {
                fakeSocketClose(end);
                fakeSocketClose(socket);
            });
    }

    /// A document tab with a browser view.
    DocumentTab& openDocument(const std::string& name)
    {
        _windows.openDocumentTab(name, fileUri(name), TabMode::Document);
        DocumentTab& tab = *_windows.findTab(_windows.tabs().rbegin()->first);
        tab.webView = makeView(tab.window.load());
        return tab;
    }

    void post(std::uint32_t id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
              ui::Payload payload = {})
    {
        EXPECT_TRUE(_platform.post(_owner.handle(), id, wParam, lParam, std::move(payload)));
        _platform.pumpPending();
    }

    HiddenOwnerWindow _owner{_windows};
    std::vector<std::pair<int, std::u16string>> _pageMessages;
};

TEST_F(HiddenOwnerWindowTest, IsAHiddenWindowTitledWithTheInstanceNameThatTakesHandOvers)
{
    const ui::WindowHandle window = _owner.handle();
    EXPECT_EQ(window, ShellValues::get().hiddenOwnerWindow);
    EXPECT_EQ(window, _platform.findWindow(u"VADOHiddenOwnerWindow",
                                           std::u16string(u"Tarvel Limited.Tarveldesk /data")));
    EXPECT_FALSE(_platform.isVisible(window));
    EXPECT_EQ(100, _platform.windowRect(window)->width());
    // A hand-over is refused until the message loop runs (the second instance retries).
    const std::string uri = fileUri("handed.odt");
    const auto handOver = [&]
    {
        return _platform.send(window, ui::WM_COPYDATA, 0, 0,
                              ui::Payload::of(ui::CopyData{HandOverKind, uri + " "}));
    };
    EXPECT_EQ(std::optional<ui::LResult>(0), handOver());
    ShellValues::get().messageLoopRunning = true;
    EXPECT_EQ(std::optional<ui::LResult>(1), handOver());
    _platform.pumpPending();
    ASSERT_EQ(1U, _windows.tabs().size());
    EXPECT_EQ("handed.odt", _windows.tabs().begin()->second.name);
}

TEST_F(HiddenOwnerWindowTest, QueuedFilesOpenOneAtATime)
{
    StringVector files;
    for (const char* name : {"a.odt", "b.ods", "c.odp"})
        files.push_back(fileUri(name));
    _windows.queueFilesToOpen(files);
    _platform.pumpPending();
    ASSERT_EQ(1U, _windows.tabs().size()) << "the next waits until the first has loaded";
    EXPECT_EQ("a.odt", _windows.tabs().begin()->second.name);
    EXPECT_EQ(2U, ShellValues::get().filesToOpen.size());

    for (const char* name : {"b.ods", "c.odp"})
    {
        post(WM_OPEN_NEXT_QUEUED_FILE);
        EXPECT_EQ(name, _windows.tabs().rbegin()->second.name);
    }
    EXPECT_EQ(3U, _windows.tabs().size());
    EXPECT_EQ(1U, _windows.windows().size());
    post(WM_OPEN_NEXT_QUEUED_FILE);
    EXPECT_EQ(3U, _windows.tabs().size()) << "an empty queue opens nothing";
}

TEST_F(HiddenOwnerWindowTest, AHandOverWithNoDocumentOpensAStartPageWindow)
{
    post(WM_OPEN_NEW_WINDOW);
    ASSERT_EQ(1U, _windows.tabs().size());
    EXPECT_EQ(TabMode::StartPage, _windows.tabs().begin()->second.mode);
    EXPECT_EQ(1U, _windows.windows().size());
}

struct PickedFile
{
    bool called = false;
    std::optional<std::string> uri;
};

void recordPick(void* context, const char* fileUri)
{
    auto* picked = static_cast<PickedFile*>(context);
    picked->called = true;
    picked->uri = fileUri ? std::optional<std::string>(fileUri) : std::nullopt;
}

TEST_F(HiddenOwnerWindowTest, TheEnginesOpenFileRequestPassesTheFirstChosenFile)
{
    openDocument("shown.odt");
    const ui::WindowHandle documentWindow = _windows.windows().begin()->first;
    _platform.setForegroundWindow(documentWindow);
    _platform.testUser().openDialogs().answer(
        ui::FileDialogResult{{u"/home/u/My File.odt", u"/home/u/other.odt"}, {}});
    _platform.testUser().openDialogs().answer(ui::FileDialogResult{});

    PickedFile picked;
    const std::vector<ui::FileFilter> filters{{u"Text", u"*.odt"}, {u"All", u"*.*"}};
    post(WM_OPEN_FILE_REQUEST, 0, 0,
         ui::Payload::of(OpenFileRequest{u"Insert", filters, &recordPick, &picked}));
    EXPECT_TRUE(picked.called);
    EXPECT_EQ(std::optional<std::string>("file:///home/u/My%20File.odt"), picked.uri);

    // Cancelled, with no document window in front: owned by the hidden window, null passed on.
    _platform.setForegroundWindow(_owner.handle());
    picked = PickedFile{};
    post(WM_OPEN_FILE_REQUEST, 0, 0,
         ui::Payload::of(OpenFileRequest{u"Insert", filters, &recordPick, &picked}));
    EXPECT_TRUE(picked.called);
    EXPECT_EQ(std::nullopt, picked.uri);

    const std::vector<ui::OpenFileDialog> calls = _platform.testUser().openDialogs().calls();
    ASSERT_EQ(2U, calls.size());
    EXPECT_EQ(documentWindow, calls[0].owner);
    EXPECT_EQ(u"Insert", calls[0].title);
    EXPECT_EQ(filters, calls[0].filters);
    EXPECT_EQ(_owner.handle(), calls[1].owner);
}

TEST_F(HiddenOwnerWindowTest, ReloadsWithGrowingDelaysAndTheEleventhUnloadingClosesTheTab)
{
    DocumentTab& tab = openDocument("busy.odt");
    ui::HeadlessWebView& web = _platform.headlessWebView();
    const std::vector<long long> delays{500,   2000,  4500,  8000,  12500,
                                        18000, 24500, 32000, 40500, 50000};
    for (std::size_t n = 0; n < delays.size(); ++n)
    {
        SCOPED_TRACE(n + 1);
        const int oldSocket = tab.fakeSocket;
        endedReader(tab);
        const std::array<int, 2> oldPipe = tab.stopPipe;
        post(WM_RETRY_AFTER_UNLOADING, static_cast<std::uintptr_t>(tab.id));
        for (const int fd : {oldSocket, oldPipe[0], oldPipe[1]})
        {
            pollfd entry{fd, POLLIN, 0};
            EXPECT_EQ(1, fakeSocketPoll(&entry, 1, 0));
            EXPECT_EQ(POLLNVAL, entry.revents) << "descriptor " << fd << " is closed";
        }
        EXPECT_FALSE(tab.app2jsThread.joinable());
        EXPECT_EQ((std::array<int, 2>{-1, -1}), tab.stopPipe);
        EXPECT_GE(tab.fakeSocket, 0);
        EXPECT_NE(oldSocket, tab.fakeSocket) << "a fresh socket for the next connection";
        EXPECT_EQ(static_cast<int>(n + 1), tab.reloadAttempts);

        _platform.advanceClockForTest(std::chrono::milliseconds(delays[n] - 1));
        _platform.pumpPending();
        EXPECT_EQ(static_cast<int>(n), web.reloadsForTest(tab.webView));
        _platform.advanceClockForTest(std::chrono::milliseconds(1));
        _platform.pumpPending();
        EXPECT_EQ(static_cast<int>(n + 1), web.reloadsForTest(tab.webView));
        // The timer fired once: it was stopped.
        _platform.advanceClockForTest(std::chrono::milliseconds(delays[n]));
        _platform.pumpPending();
        EXPECT_EQ(static_cast<int>(n + 1), web.reloadsForTest(tab.webView));
    }

    endedReader(tab);
    _appMessages.clear();
    post(WM_RETRY_AFTER_UNLOADING, static_cast<std::uintptr_t>(tab.id));
    _platform.pumpPending(); // the close posted to the tab's window
    EXPECT_TRUE(tab.closeRequested);
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uintptr_t>>{
                  {ui::WM_APP + 5, static_cast<std::uintptr_t>(tab.id)}}),
              _appMessages);
    _platform.advanceClockForTest(std::chrono::milliseconds(60000));
    _platform.pumpPending();
    EXPECT_EQ(10, web.reloadsForTest(tab.webView));
}

TEST_F(HiddenOwnerWindowTest, NoReloadForATabThatIsClosingOrGone)
{
    DocumentTab& tab = openDocument("closing.odt");
    const ui::ViewId view = tab.webView;
    endedReader(tab);
    post(WM_RETRY_AFTER_UNLOADING, static_cast<std::uintptr_t>(tab.id));
    tab.closeRequested = true;
    _platform.advanceClockForTest(std::chrono::milliseconds(500));
    _platform.pumpPending();
    EXPECT_EQ(0, _platform.headlessWebView().reloadsForTest(view));

    // Closing already when the reader ends: the sockets close, nothing more.
    endedReader(tab);
    post(WM_RETRY_AFTER_UNLOADING, static_cast<std::uintptr_t>(tab.id));
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_EQ(1, tab.reloadAttempts);

    // No reader thread, or no tab: nothing.
    post(WM_RETRY_AFTER_UNLOADING, static_cast<std::uintptr_t>(tab.id));
    post(WM_RETRY_AFTER_UNLOADING, 99);
    EXPECT_EQ(1, tab.reloadAttempts);
}

TEST_F(HiddenOwnerWindowTest, ALoginArrivingWhileTheDialogIsOpenOnlyQueues)
{
    DocumentTab& tab = openDocument("account.odt");
    tab.pendingLoginCount = 2;
    std::vector<std::string> shown;
    std::vector<std::size_t> queuedDuringDialog;
    std::vector<std::shared_ptr<ui::Deferral>> deferrals;
    _owner.setLoginDialog(
        [&](const LoginRequest& request)
        {
            shown.push_back(request.url);
            EXPECT_FALSE(request.deferral->completed());
            if (shown.size() == 1)
            {
                // The dialog's own loop takes the second request: it waits in the queue.
                auto second = std::make_shared<ui::Deferral>(nullptr);
                deferrals.push_back(second);
                post(WM_QUEUE_LOGIN, 0, 0,
                     ui::Payload::of(LoginRequest{tab.id, "https://two", false, nullptr, second}));
                EXPECT_EQ(1U, shown.size()) << "no second dialog inside the first";
            }
            queuedDuringDialog.push_back(_owner.pendingLogins());
        });
    auto first = std::make_shared<ui::Deferral>(nullptr);
    deferrals.push_back(first);
    post(WM_QUEUE_LOGIN, 0, 0,
         ui::Payload::of(LoginRequest{tab.id, "https://one", false, nullptr, first}));

    EXPECT_EQ((std::vector<std::string>{"https://one", "https://two"}), shown);
    EXPECT_EQ((std::vector<std::size_t>{2, 1}), queuedDuringDialog);
    EXPECT_EQ(0U, _owner.pendingLogins());
    EXPECT_EQ(0, tab.pendingLoginCount);
    for (const auto& deferral : deferrals)
        EXPECT_TRUE(deferral->completed());

    // A login of a tab that closed meanwhile is still answered.
    auto orphan = std::make_shared<ui::Deferral>(nullptr);
    post(WM_QUEUE_LOGIN, 0, 0,
         ui::Payload::of(LoginRequest{99, "https://x", true, nullptr, orphan}));
    EXPECT_TRUE(orphan->completed());
}

TEST_F(HiddenOwnerWindowTest, AccountNavigationShowsTheAddressAndKeepsTheProvider)
{
    DocumentTab& tab = openDocument("account.odt");
    post(WM_ACCOUNT_NAVIGATION, 0, 0,
         ui::Payload::of(AccountNavigation{tab.id, u"https://site/home", "https://login.site"}));
    EXPECT_EQ("https://login.site", tab.providerOrigin);
    EXPECT_EQ((std::vector<std::u16string>{u"https://site/home"}),
              _platform.headlessWebView().navigationsForTest(tab.webView));
    post(WM_ACCOUNT_NAVIGATION, 0, 0,
         ui::Payload::of(AccountNavigation{99, u"https://site/home", "https://login.site"}));
}

TEST_F(HiddenOwnerWindowTest, AskToSaveLocally)
{
    struct Case
    {
        const char* what;
        bool modified;
        bool closeRequested;
        int uploadPending;
        /// The tab goes while the dialog is open.
        bool closesMeanwhile;
        bool dialog;
        bool saveAs;
    };
    const Case cases[] = {
        {"modified", true, false, 0, false, true, true},
        {"upload pending", false, false, 1, false, true, true},
        {"nothing to save", false, false, 0, false, false, false},
        {"closing", true, true, 1, false, false, false},
        {"closed while asking", true, false, 0, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DocumentTab& tab = openDocument(std::string(c.what) + ".odt");
        const int tabId = tab.id;
        tab.modified = c.modified;
        tab.closeRequested = c.closeRequested;
        const std::size_t dialogsBefore = _platform.testUser().taskDialogs().calls().size();
        _pageMessages.clear();
        if (c.dialog)
            _platform.testUser().taskDialogs().answer(
                [&](const ui::TaskDialog&)
                {
                    if (c.closesMeanwhile)
                        _windows.eraseTab(tabId);
                    return 1;
                });
        post(WM_ASK_TO_SAVE_LOCALLY, static_cast<std::uintptr_t>(tabId), c.uploadPending);

        const std::vector<ui::TaskDialog> dialogs = _platform.testUser().taskDialogs().calls();
        ASSERT_EQ(dialogsBefore + (c.dialog ? 1 : 0), dialogs.size());
        if (c.dialog)
        {
            const ui::TaskDialog& dialog = dialogs.back();
            EXPECT_EQ(u"Changes not saved", dialog.windowTitle);
            EXPECT_EQ(ui::MessageBoxIcon::Warning, dialog.icon);
            EXPECT_EQ(u"", dialog.mainInstruction);
            EXPECT_EQ(u"The document closed before your latest changes could reach the server. "
                      u"They are still here. Save them on this computer, then upload the file to "
                      u"the server.",
                      dialog.content);
            EXPECT_EQ((std::vector<ui::DialogButton>{{1, u"Save Locally..."}}), dialog.buttons);
            EXPECT_EQ(0U, dialog.commonButtons);
        }
        const std::vector<std::pair<int, std::u16string>> expected =
            c.saveAs ? std::vector<std::pair<int, std::u16string>>{{tabId, u"MSG .kemo:SaveAs"}}
                     : std::vector<std::pair<int, std::u16string>>{};
        EXPECT_EQ(expected, _pageMessages);
    }
    post(WM_ASK_TO_SAVE_LOCALLY, 99, 1);
    EXPECT_TRUE(_pageMessages.empty());
}

TEST_F(HiddenOwnerWindowTest, CachesTheCommandValuesOfTheThreeKnownCommands)
{
    DocumentTab& tab = openDocument("account.odt");
    struct Case
    {
        const char* message;
        const char* key;
        const char* cached;
    };
    const Case cases[] = {
        {R"(commandvalues: {"commandName":".kemo:TranslationProviders","commandValues":[1,"a"]})",
         "translation_providers", R"([1,"a"])"},
        {R"(commandvalues: {"commandName":".kemo:SentenceCheckingPackages",)"
         R"("commandValues":{"x": {"y": true}}})",
         "sentence_checking", R"({"x":{"y":true}})"},
        {R"(commandvalues: {"commandName":".kemo:RemoteGrammarCheckers","commandValues":[]})",
         "remote_checkers", "[]"},
        // A later reply replaces the value.
        {R"(commandvalues: {"commandName":".kemo:RemoteGrammarCheckers","commandValues":[2]})",
         "remote_checkers", "[2]"},
        // Ignored: another command, a value that is no object or array, no name, bad JSON.
        {R"(commandvalues: {"commandName":".kemo:Other","commandValues":[]})", "", ""},
        {R"(commandvalues: {"commandName":".kemo:TranslationProviders","commandValues":"s"})", "",
         ""},
        {R"(commandvalues: {"commandValues":[]})", "", ""},
        {R"(commandvalues: {"commandName":)", "", ""},
    };
    std::map<std::string, std::string> expected;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        post(WM_COMMAND_VALUES, 0, 0, ui::Payload::of(CommandValuesReply{tab.id, c.message}));
        if (*c.key != '\0')
            expected[c.key] = c.cached;
        EXPECT_EQ(expected, tab.commandValues);
    }
    post(WM_COMMAND_VALUES, 0, 0, ui::Payload::of(CommandValuesReply{99, cases[0].message}));
}

} // namespace
