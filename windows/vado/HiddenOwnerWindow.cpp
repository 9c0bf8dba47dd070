// The hidden owner window; see HiddenOwnerWindow.hpp.

#include "windows/vado/HiddenOwnerWindow.hpp"

#include "common/ClipboardHook.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/FileDialogs.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/SingleInstance.hpp"
#include "windows/vado/Translations.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <array>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace
{

/// The command values an account tab keeps, by their cache key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CachedCommands{{
    {".kemo:SentenceCheckingPackages", "sentence_checking"},
    {".kemo:RemoteGrammarCheckers", "remote_checkers"},
    {".kemo:TranslationProviders", "translation_providers"},
}};

/// A value as compact JSON when it is an object or an array.
std::optional<std::string> compactJson(const Poco::Dynamic::Var& value)
{
    // The value must hold exactly one of the two pointer types. A string, a number or the empty
    // value of a missing key gives nothing. The indent of 0 keeps the text on one line.
    std::ostringstream text;
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        value.extract<Poco::JSON::Object::Ptr>()->stringify(text, 0);
    else if (value.type() == typeid(Poco::JSON::Array::Ptr))
        value.extract<Poco::JSON::Array::Ptr>()->stringify(text, 0);
    else
        return std::nullopt;
    return text.str();
}

} // namespace

HiddenOwnerWindow::HiddenOwnerWindow(DocumentWindows& windows)
    : _windows(windows), _platform(windows.platform())
{
}

ui::WindowHandle HiddenOwnerWindow::create(const std::u16string& instanceName)
{
    // The class comes first, as the window is created by its name. The procedure captures `this`,
    // so this object must stay at its address for as long as the window can get messages.
    if (!_platform.registerClass(ui::WindowClass{
            HiddenOwnerWindowClass, [this](ui::Message& message) { return procedure(message); }}))
    {
        LOG_ERR("The hidden owner window's class could not be registered");
        return 0;
    }
    ui::WindowCreation creation;
    creation.className = HiddenOwnerWindowClass;
    creation.text = instanceName;
    creation.style = ui::WS_OVERLAPPEDWINDOW;
    creation.rect = ui::Rect{ui::UseDefault, ui::UseDefault, 100, 100};
    _window = _platform.createWindow(creation);
    if (_window == 0)
    {
        LOG_ERR("The hidden owner window could not be created");
        return 0;
    }
    _platform.showWindow(_window, ui::ShowCommand::Hide);
    // Published only once the window exists: `requestFilePick` posts to this handle and
    // `askSaveLocation` owns its dialog by it.
    ShellValues::get().hiddenOwnerWindow = _window;
    return _window;
}

ui::LResult HiddenOwnerWindow::procedure(ui::Message& message)
{
    switch (message.id)
    {
    case ui::WM_COPYDATA:
        return acceptHandOver(_windows, message);
    case ui::WM_TIMER:
        // The timer's id is the tab's id, as `retryLoadAfterUnloading` sets it.
        reloadAfterUnloading(static_cast<int>(message.wParam));
        return 0;
    case ui::WM_RENDERFORMAT:
        // Delayed rendering: someone pastes a format that was promised without its data. When
        // there is no renderer, or it has nothing for the format, the clipboard is left as it is.
        if (_clipboard.render)
        {
            const auto format = static_cast<ui::ClipboardFormat>(message.wParam);
            if (std::optional<ui::Bytes> data = _clipboard.render(format))
                _platform.setClipboardData(format, std::move(data));
        }
        return 0;
    case ui::WM_RENDERALLFORMATS:
        // Comes when the owner of promised formats is about to go, so all of them must be rendered
        // now or they are lost. The shared hook steps in when no handler is set.
        if (_clipboard.renderAll)
            _clipboard.renderAll();
        else
            ClipboardHook::renderAllClipboardFormats();
        return 0;
    case ui::WM_DESTROYCLIPBOARD:
        if (_clipboard.released)
            _clipboard.released();
        return 0;
    case WM_OPEN_NEXT_QUEUED_FILE:
        openNextQueuedFile();
        return 0;
    case WM_OPEN_FILE_REQUEST:
        // The payload belongs to the message, so the request is used only within this call. A
        // payload of another type gives null, and the message is then dropped.
        if (const OpenFileRequest* request = message.payload.get<OpenFileRequest>())
            openFileRequest(*request);
        return 0;
    case WM_RETRY_AFTER_UNLOADING:
        retryLoadAfterUnloading(static_cast<int>(message.wParam));
        return 0;
    case WM_OPEN_NEW_WINDOW:
        openNewWindow();
        return 0;
    case WM_QUEUE_LOGIN:
        // Taken as non-const because the request is moved out: it has to outlive this message
        // while it waits in the queue.
        if (LoginRequest* request = message.payload.get<LoginRequest>())
            queueLogin(std::move(*request));
        return 0;
    case WM_ACCOUNT_NAVIGATION:
        if (const AccountNavigation* navigation = message.payload.get<AccountNavigation>())
            navigateAccount(*navigation);
        return 0;
    case WM_ASK_TO_SAVE_LOCALLY:
        askToSaveLocally(static_cast<int>(message.wParam), message.lParam == 1);
        return 0;
    case WM_COMMAND_VALUES:
        if (const CommandValuesReply* reply = message.payload.get<CommandValuesReply>())
            cacheCommandValues(*reply);
        return 0;
    default:
        return _platform.defaultProcedure(message);
    }
}

void HiddenOwnerWindow::openNextQueuedFile()
{
    std::deque<ShellValues::QueuedFile>& queue = ShellValues::get().filesToOpen;
    if (queue.empty())
        return;
    // A copy, because the entry leaves the queue before its texts are used. Popping first also
    // keeps a message that arrives during the opening from taking the same file again. One message
    // opens one file.
    const ShellValues::QueuedFile file = queue.front();
    _windows.popQueuedFile();
    _windows.openDocumentTab(file.displayName, file.argument, TabMode::Document);
}

void HiddenOwnerWindow::openFileRequest(const OpenFileRequest& request)
{
    // The dialog belongs to the document window the user is working in. When another program, or
    // no window, is in front, the hidden window owns it.
    const ui::WindowHandle foreground = _platform.foregroundWindow();
    const ui::WindowHandle owner =
        _windows.findWindow(foreground) != nullptr ? foreground : _window;
    FileTypeFilters filters;
    for (const ui::FileFilter& filter : request.filters)
        filters.push_back(FileTypeFilter{filter.name, filter.pattern});
    // Declared outside the `try`, so that a failed dialog leaves it empty and takes the same path
    // as a cancel.
    std::vector<PickedFile> picked;
    try
    {
        picked = showOpenDialog(_platform, owner, request.title, filters, false);
    }
    catch (const FileDialogError& error)
    {
        // The engine still gets its answer: nothing chosen.
        LOG_ERR("The engine's open-file dialog failed: " << error.what());
    }
    if (request.completion == nullptr)
        return;
    // Each path calls the completion once. The chosen URI is passed as a pointer into `picked`, so
    // it is valid only during the call and the engine must copy what it wants to keep.
    if (picked.empty())
    {
        request.completion(request.context, nullptr);
        return;
    }
    // Only the first of several chosen files is passed on.
    request.completion(request.context, picked.front().uri.c_str());
}

void HiddenOwnerWindow::reloadAfterUnloading(int tabId)
{
    // A window timer repeats until it is killed, so this comes before the early return; otherwise
    // the timer of a closed tab would go on firing.
    _platform.killTimer(_window, static_cast<std::uintptr_t>(tabId));
    // Looked up afresh, because the tab may have closed during the delay. A joinable reader thread
    // means that it has a server connection again, which a reload would disturb.
    const DocumentTab* tab = _windows.findTab(tabId);
    if (tab == nullptr || tab->closeRequested || tab->webView == ui::ViewId::None ||
        tab->app2jsThread.joinable())
        return;
    LOG_INF("Reloading tab " << tabId << " to load appDocId " << tab->appDocId << " again, attempt "
                             << tab->reloadAttempts);
    if (const std::shared_ptr<ui::WebView> web = _platform.webView())
        web->reload(tab->webView);
}

void HiddenOwnerWindow::retryLoadAfterUnloading(int tabId)
{
    DocumentTab* tab = _windows.findTab(tabId);
    // A thread that is not joinable was already dealt with, so a repeated message neither counts
    // as an attempt nor starts a second reload.
    if (tab == nullptr || !tab->app2jsThread.joinable())
        return;
    try
    {
        // The reader ended after the "docunloading"; it closed the socket and its pipe end.
        tab->endServerConnection();
    }
    catch (const std::system_error& error)
    {
        // Only a join from the reader thread itself fails; it must not reach here.
        LOG_ERR("The reader thread of tab " << tabId << " could not be joined: " << error.what());
        return;
    }
    // Tested after the join, so that a closing tab still has its connection ended but gets no new
    // socket or timer.
    if (tab->closeRequested)
        return;

    // `attempt` is the count before this try, while the delay is taken from the count after it:
    // the first time 0 is compared with the limit and `reloadDelay(1)` is used. With a limit of 3,
    // the calls with 0, 1 and 2 reload and the fourth closes the tab.
    const int attempt = tab->reloadAttempts++;
    if (attempt < MaxReloadsAfterUnloading)
    {
        // The old socket went with the connection, so the coming page load needs a new one before
        // the timer fires.
        tab->fakeSocket = fakeSocketSocket();
        const std::chrono::milliseconds delay = reloadDelay(tab->reloadAttempts);
        LOG_INF("Document [" << tab->uri << "] is still unloading, reloading tab " << tabId
                             << " in " << delay.count() << "ms");
        _platform.setTimer(_window, static_cast<std::uintptr_t>(tabId), delay);
        return;
    }
    LOG_WRN("Document [" << tab->uri << "] is still unloading, closing its tab");
    // Set before the post, so that a retry or timer message arriving ahead of the close finds the
    // flag and leaves the tab alone.
    tab->closeRequested = true;
    if (!_platform.post(tab->window.load(), WM_CLOSE_TAB, static_cast<std::uintptr_t>(tabId)))
        LOG_ERR("The close of tab " << tabId << " could not be posted to its window");
}

void HiddenOwnerWindow::openNewWindow()
{
    // The window must exist before its Start page, which is opened in it by handle. If it could
    // not be created, no tab is opened.
    if (const WindowState* state = _windows.createDocumentWindow())
        _windows.openDocumentTab(std::string(), std::string(), TabMode::StartPage, state->hwnd);
}

void HiddenOwnerWindow::queueLogin(LoginRequest request)
{
    // Held by pointer, so the request an open dialog is working on keeps its address while later
    // ones are added.
    _pendingLogins.push_back(std::make_unique<LoginRequest>(std::move(request)));
    // More than one entry means that an outer call is still in the loop below, further down this
    // same thread's stack. If login B arrives during the dialog for A, the size is 2 and this call
    // returns; once A is popped, the outer loop shows B.
    if (_pendingLogins.size() > 1)
    {
        LOG_DBG("A login waits for the open login dialog");
        return;
    }
    // The dialog is modal: the logins that arrive while it is open are queued above and taken
    // by this loop.
    while (!_pendingLogins.empty())
    {
        LoginRequest& front = *_pendingLogins.front();
        if (_loginDialog)
            _loginDialog(front);
        else
            showLoginDialog(_windows, front);
        // The tab is looked up only after the dialog, during which it may have closed. The
        // deferral is completed even then, because the request behind it is held until that
        // happens.
        if (DocumentTab* tab = _windows.findTab(front.tabId))
            --tab->pendingLoginCount;
        if (front.deferral)
            front.deferral->complete();
        // Popped last: while its dialog is open the entry must stay in the queue, as its presence
        // is what makes later calls wait.
        _pendingLogins.pop_front();
    }
}

void HiddenOwnerWindow::navigateAccount(const AccountNavigation& navigation)
{
    DocumentTab* tab = _windows.findTab(navigation.tabId);
    if (tab == nullptr)
    {
        LOG_DBG("The account window closed before its first page loaded");
        return;
    }
    // Set before navigating, so that it is in place by the time the page starts to load.
    tab->providerOrigin = navigation.providerOrigin;
    const std::shared_ptr<ui::WebView> web = _platform.webView();
    if (web == nullptr || tab->webView == ui::ViewId::None ||
        !web->navigate(tab->webView, navigation.address))
        LOG_WRN("The account tab " << navigation.tabId << " could not show its first page");
}

void HiddenOwnerWindow::askToSaveLocally(int tabId, bool uploadPending)
{
    const DocumentTab* tab = _windows.findTab(tabId);
    if (tab == nullptr)
    {
        LOG_DBG("The document of a gone editor frame closed before it was saved");
        return;
    }
    // Either sign of unsaved edits is enough: a pending upload asks even when the tab is not
    // marked as modified. A tab already on its way out is not asked about.
    if (!(uploadPending || tab->modified) || tab->closeRequested)
    {
        LOG_DBG("The editor frame went away with nothing to save");
        return;
    }
    // Kept as a number, since the dialog below runs a message loop and `tab` may dangle
    // afterwards.
    const int appDocId = tab->appDocId;
    ui::TaskDialog dialog;
    dialog.owner = tab->window.load();
    dialog.windowTitle = translate("QObject", "Changes not saved");
    dialog.icon = ui::MessageBoxIcon::Warning;
    dialog.content = translate(
        "QObject",
        "The document closed before your latest changes could reach the server. They "
        "are still here. Save them on this computer, then upload the file to the server.");
    dialog.buttons.push_back(ui::DialogButton{1, translate("QObject", "Save Locally...")});
    // The only way out is the one button: what was pressed is not read.
    _platform.taskDialog(dialog);

    // The dialog's loop ran: the tab may have gone, or another document taken its place.
    tab = _windows.findTab(tabId);
    // The tab's id alone does not prove that the document is the same. If 4 was remembered and the
    // tab now holds 5, going on would save the wrong document.
    if (tab == nullptr || tab->appDocId != appDocId)
    {
        LOG_WRN("The unsaved edits of a gone editor frame were lost: the document closed");
        return;
    }
    LOG_INF("The editor frame went away with unsaved edits");
    // Feeds in the command as if the page had sent it, so the Save As takes the bridge's usual
    // route.
    if (_pageMessage)
        _pageMessage(tabId, u"MSG .kemo:SaveAs");
    else
        LOG_WRN("No bridge takes the page message of tab " << tabId);
}

void HiddenOwnerWindow::cacheCommandValues(const CommandValuesReply& reply)
{
    DocumentTab* tab = _windows.findTab(reply.tabId);
    if (tab == nullptr)
        return;
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(reply.message, object))
        return;
    // Checked before the `extract` below, which throws when the value is not a string.
    const Poco::Dynamic::Var name = object->get("commandName");
    if (!name.isString())
        return;
    for (const auto& [command, key] : CachedCommands)
    {
        if (name.extract<std::string>() != command)
            continue;
        // A reply without an object or array leaves the value cached earlier in place.
        if (std::optional<std::string> values = compactJson(object->get("commandValues")))
            tab->commandValues[std::string(key)] = std::move(*values);
        // The commands in the table are distinct, so the first match ends the search. A command
        // that is not listed runs out of the loop and stores nothing.
        return;
    }
}
