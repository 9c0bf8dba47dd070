// The bridge's command tables; see BridgeCommands.hpp.

#include "windows/vado/BridgeCommands.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/SettingsStorage.hpp"
#include "common/StringVector.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/CrashReport.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/DragDrop.hpp"
#include "windows/vado/FileCommands.hpp"
#include "windows/vado/HoverCard.hpp"
#include "windows/vado/RemoteDocuments.hpp"
#include "windows/vado/SecondaryViews.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/ServerConnection.hpp"
#include "windows/vado/ShellOperations.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TabStrip.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "wsd/DesktopServer.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace BridgeCommands
{

namespace
{

// Returns an owned string, so the result outlives the message text that `text` merely views; the
// worker calls rely on this.
std::string utf8(std::u16string_view text)
{
    return Util::utf16ToUtf8(text);
}

ui::Platform& platformOf(const MessageContext& context)
{
    return context.windows.platform();
}

/// The command word of a context: its text without the argument, and without the blank that
/// ends a prefix word. Only the word is logged: arguments may carry the user's data.
template <typename Context> std::string wordOf(const Context& context)
{
    // Works because the argument is always the tail of the text. For "readLocalDocBytes abc" the
    // text has 21 units and the argument 3, which leaves "readLocalDocBytes " and, once the blank
    // is dropped, "readLocalDocBytes". For an exact word the argument is empty and the whole text
    // remains.
    std::u16string_view word =
        context.text.substr(0, context.text.size() - context.argument.size());
    if (word.ends_with(u' '))
        word.remove_suffix(1);
    return utf8(word);
}

/// An absolute host path with ".." and "." resolved, as "/"-separated text.
std::string normalPath(const std::string& path)
{
    // Purely textual: no file is touched, so the path need not exist and symbolic links are not
    // followed. For example "/opt/app/bin/../LICENSE.html" becomes "/opt/app/LICENSE.html". The
    // callers append "../" straight to `exeDir`, which therefore has to end in a separator.
    return std::filesystem::path(path).lexically_normal().generic_string();
}

/// The file URI of an absolute host path.
std::string fileUriOfPath(const std::string& path)
{
    // `setPath` takes the plain path and `toString` percent-encodes it, so a blank in a file name
    // becomes %20. An already encoded path must not be passed in.
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri.toString();
}

/// Posts the close of the tab to its window (the window's procedure closes it).
void postCloseTab(const MessageContext& context)
{
    // Posted rather than done here, so that the running command can still use its reference to the
    // tab. The message carries the tab's id, not a pointer, as the tab may be gone when it
    // arrives.
    platformOf(context).post(context.tab.window.load(), WM_CLOSE_TAB,
                             static_cast<std::uintptr_t>(context.tab.id), 0);
}

/// A Start page tab from which a document is opened makes way for it.
void replaceStartPage(const MessageContext& context)
{
    // Callers need not check the mode themselves: for a tab of another mode this does nothing.
    if (context.tab.mode != TabMode::StartPage)
        return;
    // Set before the close is posted, so that whoever handles the close can tell a replaced Start
    // page from one the user closed.
    context.tab.replacedByDocument = true;
    postCloseTab(context);
}

/// The tokens of the text after "MSG ".
StringVector tokensOf(const MessageContext& context)
{
    // Token 0 is the command word itself, so the first argument is token 1.
    return StringVector::tokenize(utf8(context.text));
}

// -- "MSG " commands --

void hullo(const MessageContext& context)
{
    do_hullo_handling_things(context.windows, context.tab);
}

// Serves both "WELCOME" and "WELCOME auto"; the text is not looked at, so the two behave alike.
void welcome(const MessageContext& context)
{
    const std::string path =
        normalPath(ShellValues::get().exeDir + "../zira/welcome/welcome-slideshow.odp");
    std::error_code error;
    // With the error code given, a path that cannot be examined does not throw; it counts as a
    // missing file and the command ends quietly.
    if (!std::filesystem::is_regular_file(path, error))
        return;
    context.windows.openDocumentTab(std::filesystem::path(path).filename().string(),
                                    fileUriOfPath(path), TabMode::Welcome);
}

// The last step of the crash report exchange: `crashReportStatus` stores the dump's path,
// `crashReportSend` may use it, and this command ends its life. With no dump pending, the
// "dontask" form has no effect either.
void crashReportDone(const MessageContext& context)
{
    // A reference to the shared value, not a copy: the `clear` below is what makes a second
    // "crashReportDone" a no-op. `markHandled` needs the path, so it has to run before the
    // clearing.
    std::u16string& pending = ShellValues::get().pendingCrashDump;
    if (pending.empty())
        return;
    CrashReport::markHandled(pending);
    pending.clear();
    if (context.text.ends_with(u" dontask"))
        CrashReport::setDontAsk();
}

void fileDragEnter(const MessageContext& context)
{
    // The window is looked up afresh by its handle and may not be found; the commands here that
    // need its state then do nothing with it.
    if (WindowState* state = context.windows.findWindow(context.tab.window.load()))
        showDropOverlay(context.windows, *state);
}

// Serves "BYE" and "CLOSE_WINDOW". It differs from `closeWin` in setting `closeRequested` first;
// `loadDocument` resets that flag when the tab takes another document.
void bye(const MessageContext& context)
{
    context.tab.closeRequested = true;
    postCloseTab(context);
}

// The flag belongs to the window, not to the tab, so a cancel from one page ends the closing of
// the whole window.
void closeCancelled(const MessageContext& context)
{
    if (WindowState* state = context.windows.findWindow(context.tab.window.load()))
        state->closing = false;
}

void switchToServerMode(const MessageContext& context)
{
    // The thread is joinable only while a connection's thread has been started and not yet joined,
    // so a repeated message, or one from an account tab that never connected, does not disconnect
    // anything.
    if (context.tab.mode == TabMode::Account && context.tab.app2jsThread.joinable())
        context.tab.disconnectFromServer();
}

void readOnlyNoticeDismissed(const MessageContext& context)
{
    context.tab.readOnlyNoticeDismissed = true;
}

void remoteUnsaved(const MessageContext& context)
{
    // Only a text that ends in exactly this token counts: "REMOTEUNSAVED uploadpending=1" posts 1,
    // whereas any other ending, such as "uploadpending=0", posts 0.
    const bool uploadPending = context.text.ends_with(u"uploadpending=1");
    // Goes to the hidden owner window instead of the tab's own, with the tab named by its id.
    platformOf(context).post(ShellValues::get().hiddenOwnerWindow, WM_ASK_TO_SAVE_LOCALLY,
                             static_cast<std::uintptr_t>(context.tab.id), uploadPending ? 1 : 0);
}

void saveStarted(const MessageContext& context)
{
    // Only marks the start; the end arrives as a message or call of its own, with success or
    // failure.
    context.tab.saveRunning = true;
}

void saveCompleted(const MessageContext& context)
{
    saveEndedThenClose(context.windows, context.tab, true);
}

void saveFailed(const MessageContext& context)
{
    saveEndedThenClose(context.windows, context.tab, false);
}

void recoveredSaved(const MessageContext& context)
{
    // Done before the save's end is handled, because that step may go on to close the tab.
    RecoveredDocuments::removeMarkerIfDone();
    saveEndedThenClose(context.windows, context.tab, true);
}

// Has its own exact row: "SAVEFAILED" does not take "SAVEFAILED prompt", since an exact word must
// equal the whole text. Here the user is asked, and the tab is brought forward so that the
// question is seen with its document.
void saveFailedPrompt(const MessageContext& context)
{
    saveFailedAskingUser(context.windows, context.tab);
    bringTabToFront(context.windows, context.tab);
}

void bringToFront(const MessageContext& context)
{
    bringTabToFront(context.windows, context.tab);
}

// Serves both "EXIT_TEST" and the Quit command of the page, so it acts on all windows and not just
// the one of the calling tab.
void closeEveryWindow(const MessageContext& context)
{
    closeAllWindows(context.windows);
}

void print(const MessageContext& context)
{
    // Takes the document's number, which `loadDocument` renews on each load, not the tab's id.
    do_print(context.windows, context.tab.appDocId);
}

void textClipboard(const MessageContext& context)
{
    // Stays in UTF-16 and is copied into a string of its own; unlike most arguments it makes no
    // detour through UTF-8.
    FileCommands::textToClipboard(platformOf(context), std::u16string(context.argument));
}

// Passes the whole text, command word included, as do `exportFile`, `extensionSaveFile` and
// `newDocument`; the functions they call must expect the word as the first token.
void downloadAs(const MessageContext& context)
{
    FileCommands::downloadAs(context.windows, context.tab, utf8(context.text));
}

void exportFile(const MessageContext& context)
{
    FileCommands::exportFile(context.windows, context.tab, utf8(context.text));
}

void extensionSaveFile(const MessageContext& context)
{
    FileCommands::extensionSaveFile(context.windows, context.tab, utf8(context.text));
}

void openDocuments(const MessageContext& context)
{
    FileCommands::openDocuments(context.windows, context.tab);
}

void saveDocumentAs(const MessageContext& context)
{
    FileCommands::saveDocumentAs(context.windows, context.tab);
}

void newDocument(const MessageContext& context)
{
    FileCommands::newDocument(context.windows, context.tab, utf8(context.text));
}

void tabThumbnail(const MessageContext& context)
{
    static constexpr std::string_view Header = "data:image/png;base64,";
    const std::string address = utf8(context.argument);
    // An image in another form is dropped and the tab keeps the thumbnail it has.
    if (!address.starts_with(Header))
        return;
    // The header's 22 characters are cut off and the rest is decoded. An empty result, from bad or
    // missing data, must not replace a good thumbnail, hence the check that follows.
    std::string image = Util::base64Decode(std::string_view(address).substr(Header.size()));
    if (image.empty())
        return;
    // Has to be read before the assignment below, after which the thumbnail is no longer empty.
    // Only the first image causes an update of the strip; later ones change just the stored
    // picture and the hover card.
    const bool first = context.tab.thumbnail.empty();
    context.tab.thumbnail = std::move(image);
    if (first && context.windows.findWindow(context.tab.window.load()))
        context.windows.updateStrip(context.tab.window.load());
    // The card is drawn again only when it is showing this very tab; otherwise the new image waits
    // for the next time the card is rendered.
    if (const TabHoverCard& card = tabHoverCard(context.windows);
        card.hoveredTab() == context.tab.id && card.visible())
        renderTabHoverCard(context.windows);
}

void remoteBootstrapFailed(const MessageContext& context)
{
    // The error page replaces the content of the editor frame, so without a frame there is nowhere
    // to show it.
    if (context.tab.editorFrame == ui::FrameId::None)
    {
        LOG_WRN("A remote bootstrap failure was not shown: there is no editor frame");
        return;
    }
    LOG_ERR("The remote bootstrap failed in the editor frame");
    const DocumentTab& tab = context.tab;
    // Fallback wording, kept when the tab has no editor form address or when that address cannot
    // be parsed; a bad address must not stop the error from being shown.
    std::string server = "the Tarvelweb server";
    if (!tab.editorFormUrl.empty())
    {
        try
        {
            server = originOf(Poco::URI(tab.editorFormUrl));
        }
        catch (const Poco::Exception& exception)
        {
            LOG_WRN("The editor form's address is not valid: " << exception.displayText());
        }
    }
    std::string script = messagePageScript(
        "Cannot open remote document",
        {"Could not open the document from " + server + ".", "Details: " + utf8(context.argument)});
    // The script travels as a payload of the message and is run by the window's procedure, not
    // here. The tab's id goes in the second parameter, so that the window can find the right tab.
    platformOf(context).post(tab.window.load(), WM_RUN_SCRIPT, 0, tab.id,
                             ui::Payload::of(std::move(script)));
}

void hyperlink(const MessageContext& context)
{
    do_open_hyperlink(context.windows, context.tab.window.load(), context.argument);
}

void license(const MessageContext& context)
{
    const std::string path = normalPath(ShellValues::get().exeDir + "../LICENSE.html");
    if (!platformOf(context).shellOpen(context.tab.window.load(), Util::utf8ToUtf16(path)))
        LOG_ERR("The licence could not be opened: " << path);
}

void exchangeMonitorsOfTab(const MessageContext& context)
{
    exchangeMonitors(context.windows, context.tab);
}

void fullScreenPresentation(const MessageContext& context)
{
    // Without a known window there is neither a state to mark nor a window to place, so the
    // request is dropped.
    WindowState* state = context.windows.findWindow(context.tab.window.load());
    if (!state)
        return;
    // Only the exact text "true" starts a presentation; any other argument, the empty one
    // included, ends it. The flag is stored first and then decides which way the window is moved.
    state->presenting = context.argument == u"true";
    if (state->presenting)
        placePresentation(context.windows, context.tab);
    else
        context.windows.leaveFullScreen(state->hwnd);
}

// Reached through two rows of the table: "OPENSETTINGS" gives an empty argument, "OPENSETTINGS x"
// gives "x".
void openSettings(const MessageContext& context)
{
    if (context.tab.editorFrame == ui::FrameId::None)
    {
        LOG_WRN("OPENSETTINGS was ignored: it is not from an editor frame");
        return;
    }
    openSettingsWindow(context.windows, context.tab, std::u16string(context.argument));
}

void syncSettings(const MessageContext& context)
{
    syncSettingsToPage(context.windows, context.tab);
}

void uploadSettings(const MessageContext& context)
{
    DesktopServer::uploadSettings(utf8(context.argument));
}

void setUiZoom(const MessageContext& context)
{
    const std::string text = utf8(context.argument);
    int percent = 0;
    // The whole argument has to be a decimal number: "125" is taken, but with "125%" parsing stops
    // at the percent sign, `end` falls short of the text's end and the message is refused. A
    // number too large for an int is refused through `error`. Nothing is changed in either case.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
    {
        LOG_ERR("Invalid user interface zoom: " << utf8(context.text));
        return;
    }
    // Must come before the loop: `applyUIZoom` is given no percentage, so the views depend on the
    // stored one.
    Desktop::setUIZoomPercent(percent);
    // Secondary views are tabs too, each with its view; a tab's Options window has its own.
    ui::Platform& platform = context.windows.platform();
    for (const auto& [id, tab] : context.windows.tabs())
    {
        // A tab may have no view, and then there is nothing to zoom; its Options window is still
        // looked at below.
        if (tab.webView != ui::ViewId::None)
            applyUIZoom(context.windows, tab.webView);
        if (const std::shared_ptr<SettingsWindowState> options =
                platform.userDataAs<SettingsWindowState>(tab.settingsWindow);
            options && options->view != ui::ViewId::None)
            applyUIZoom(context.windows, options->view);
    }
}

void openSecondary(const MessageContext& context)
{
    openSecondaryView(context.windows, context.tab);
}

void setDarkMode(const MessageContext& context)
{
    // The setting is stored before the title bars and the strips are told, as the theme name sent
    // to them is read back afterwards. Any argument other than "true" means light.
    Desktop::setDarkMode(context.argument == u"true");
    applyTitleBarThemeToAll(context.windows);
    const std::string theme = currentThemeName(context.windows.platform());
    for (const auto& [hwnd, state] : context.windows.windows())
        context.windows.postToStrip(state, "themeChanged", theme);
}

// Expects JSON such as {"commandName":".kemo:ModifiedStatus","state":"true"}, where the state is a
// text, not a JSON boolean. Malformed JSON and the states of other commands are ignored without a
// log line.
void commandStateChanged(const MessageContext& context)
{
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(utf8(context.argument), object))
        return;
    if (object->optValue<std::string>("commandName", std::string()) != ".kemo:ModifiedStatus")
        return;
    const bool modified = object->optValue<std::string>("state", std::string()) == "true";
    DocumentTab& tab = context.tab;
    // The page may report the same state repeatedly; stopping here spares the strip an update and
    // avoids scheduling another discard.
    if (modified == tab.modified)
        return;
    // Stored before the window is looked up, so the tab's state is right even when no window is
    // found.
    tab.modified = modified;
    WindowState* state = context.windows.findWindow(tab.window.load());
    if (!state)
        return;
    context.windows.updateStrip(state->hwnd);
    // Only the change from modified to unmodified schedules a discard, one second ahead.
    if (!modified)
        context.windows.scheduleDiscard(*state, std::chrono::milliseconds(1000));
}

void loadDocument(const MessageContext& context)
{
    const std::string message = utf8(context.text);
    std::string url;
    if (!ZIRAProtocol::getTokenString(StringVector::tokenize(message), "url", url))
    {
        LOG_ERR("No url parameter in message '" << message << "'");
        return;
    }
    // Read before the tab lets go of its document, so a bad address changes nothing.
    Poco::URI uri;
    try
    {
        uri = Poco::URI(url);
    }
    catch (const Poco::Exception& exception)
    {
        LOG_ERR("loaddocument: the address in message '"
                << message << "' is not valid: " << exception.displayText());
        return;
    }
    std::vector<std::string> segments;
    uri.getPathSegments(segments);

    DocumentTab& tab = context.tab;
    // The old connection is ended first, because the next lines overwrite the socket and the
    // document number that belong to it.
    tab.disconnectFromServer();
    tab.fakeSocket = fakeSocketSocket();
    tab.appDocId = nextAppDocId();
    // The segments are decoded, so "/docs/My%20Text.odt" gives the name "My Text.odt". An address
    // without a path gives an empty name.
    tab.name = segments.empty() ? std::string() : segments.back();
    RecentFiles& recentFiles = ShellValues::get().recentFiles;
    // A new document's former address leaves the recent files, as the tab now stands for the
    // loaded one. This has to happen before `tab.uri` is overwritten below. The tab is then an
    // ordinary document.
    if (tab.mode == TabMode::NewDocument)
    {
        recentFiles.remove(tab.uri);
        tab.mode = TabMode::Document;
    }
    tab.uri = uri.toString();
    recentFiles.add(tab.uri, tab.name);
    tab.kind = documentKindOf(tab.name);
    tab.modified = false;
    tab.closeRequested = false;
    tab.reloadAttempts = 0;
    RecoveredDocuments::removeMarkerIfDone();

    // Comes after the tab's fields are set, so that the connection starts with the new socket,
    // number, address and kind.
    connectToServer(context.windows, tab, "loaddocument: failed to connect fakesocket");

    const ui::WindowHandle window = tab.window.load();
    const WindowState* state = context.windows.findWindow(window);
    if (!state)
        return;
    // The window's title follows its active tab alone; a load in a background tab must not change
    // it. The strip shows every tab and is updated either way.
    if (state->activeTab == tab.id)
    {
        const std::shared_ptr<ui::WebView> web = platformOf(context).webView();
        platformOf(context).setWindowText(window, updateWindowTitle(tab, web.get()));
    }
    context.windows.updateStrip(window);
}

void closeWin(const MessageContext& context)
{
    // Leaves `closeRequested` as it is, unlike `bye`.
    postCloseTab(context);
}

void openRemote(const MessageContext& context)
{
    // The address is the second token alone: what follows it is no part of it.
    const StringVector tokens = tokensOf(context);
    // Token 0 is the command word, so fewer than two tokens means that no address was given.
    if (tokens.size() < 2 || tokens[1].empty())
    {
        LOG_WRN("An account was not opened: the message names no address");
        return;
    }
    RemoteDocuments::openAccountWindow(context.windows, tokens[1]);
}

void openDoc(const MessageContext& context)
{
    const std::string message = utf8(context.text);
    std::string file;
    if (!ZIRAProtocol::getTokenString(tokensOf(context), "file", file))
    {
        LOG_ERR("No file parameter in message '" << message << "'");
        return;
    }
    const std::string decoded = Uri::decode(file);
    std::vector<std::string> segments;
    try
    {
        // Parsed only to get the file's name from the last segment; what goes into the queue is
        // the decoded address itself.
        Poco::URI(decoded).getPathSegments(segments);
    }
    catch (const Poco::Exception&)
    {
        // An address that does not parse is treated like one without a file name, so both end in
        // the one error below.
        segments.clear();
    }
    if (segments.empty())
    {
        LOG_ERR("Weird file parameter in message '" << message << "'");
        return;
    }
    ShellValues& values = ShellValues::get();
    // The queue opens one file at a time: its reader is asked only when it was idle.
    const bool wasEmpty = values.filesToOpen.empty();
    values.filesToOpen.push_back(ShellValues::QueuedFile{segments.back(), decoded});
    if (wasEmpty)
        platformOf(context).post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
    replaceStartPage(context);
}

// -- "CALL " commands --

using Reply = std::optional<Poco::Dynamic::Var>;

// A reply that is present but holds an empty text. It is not the same as `std::nullopt`, which
// tells the bridge that a worker will answer: a command that returned that without starting one
// would leave the page waiting.
const Reply Empty = Poco::Dynamic::Var(std::string());

/// The detached workers still running (a test waits for them before its platform goes).
std::atomic<int> RunningWorkers{0};

/// Starts `work` on a detached thread; the platform outlives it. A thread that cannot be
/// started throws std::system_error, and the bridge answers the call itself.
template <typename Work> void startWorker(Work work)
{
    // Raised before the thread exists, so that a count read right after the call already includes
    // it.
    ++RunningWorkers;
    try
    {
        std::thread(
            [work = std::move(work)]
            {
                // An exception that leaves a thread's function ends the whole process, so a
                // failure of the work is logged here and goes no further.
                try
                {
                    work();
                }
                catch (const std::exception& exception)
                {
                    LOG_ERR("A bridge worker failed: " << exception.what());
                }
                --RunningWorkers;
            })
            .detach();
    }
    catch (...)
    {
        // No thread was started, so nothing else would lower the count again; the exception then
        // goes on to the bridge.
        --RunningWorkers;
        throw;
    }
}

/// Where a worker thread answers the call.
CallAddress callAddressOf(const CallContext& context)
{
    // Holds plain values only. The context and its references are good just for the duration of
    // the command, and the tab may be closed before the worker answers.
    return CallAddress{context.tab.window.load(), context.tab.id, context.callId};
}

Reply getRecentDocs(const CallContext& context)
{
    // The addresses of the open tabs go along, so that the list can take account of which
    // documents are open.
    std::set<std::string> open;
    for (const auto& [id, tab] : context.windows.tabs())
        open.insert(tab.uri);
    return Poco::Dynamic::Var(ShellValues::get().recentFiles.serialize(open));
}

Reply crashReportStatus(const CallContext& context)
{
    const CrashReport::Pending pending = CrashReport::takePending(context.windows.platform());
    // Remembered for the later "crashReportSend" and "crashReportDone". An empty path does not
    // overwrite one stored by an earlier call.
    if (!pending.path.empty())
        ShellValues::get().pendingCrashDump = pending.path;
    Poco::JSON::Object::Ptr status = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    status->set("canSend", pending.canSend);
    status->set("pending", !pending.path.empty());
    status->set("time", pending.time);
    return Poco::Dynamic::Var(status);
}

Reply crashReportSend(const CallContext& context)
{
    ui::Platform& platform = context.windows.platform();
    // The dump's path is copied on the UI thread, so a "crashReportDone" that clears the shared
    // value meanwhile does not affect the worker.
    startWorker([&platform, dump = ShellValues::get().pendingCrashDump,
                 call = callAddressOf(context)] { sendCrashReport(platform, dump, call); });
    return std::nullopt;
}

Reply crashReportSave(const CallContext& context)
{
    return Poco::Dynamic::Var(FileCommands::saveCrashReportCopy(context.windows, context.tab));
}

Reply fetchSettingsFile(const CallContext& context)
{
    const Desktop::FileResult file = Desktop::fetchSettingsFile(utf8(context.argument));
    // An empty file name is the sign of failure; the page then gets an empty text in place of the
    // object with its three members.
    if (file.fileName.empty())
    {
        LOG_WRN("FETCHSETTINGSFILE found no file to return");
        return Empty;
    }
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("content", file.content);
    reply->set("fileName", file.fileName);
    reply->set("mimeType", file.mimeType);
    return Poco::Dynamic::Var(reply);
}

// Gives the call an answer without doing anything, so the page's pending call is resolved and not
// logged as unhandled.
Reply nothing(const CallContext&)
{
    return Empty;
}

Reply getUiZoom(const CallContext&)
{
    return Poco::Dynamic::Var(Desktop::getUIZoomPercent());
}

Reply getVersionInfo(const CallContext&)
{
    return Poco::Dynamic::Var(Util::getVersionJSON());
}

Reply fetchSettingsConfig(const CallContext&)
{
    return Poco::Dynamic::Var(Desktop::fetchSettingsConfig());
}

Reply fetchAiModels(const CallContext& context)
{
    ui::Platform& platform = context.windows.platform();
    // The argument is a view into the message and would not outlive this command, so the worker
    // captures a converted copy of it.
    startWorker([&platform, request = utf8(context.argument), call = callAddressOf(context)]
                { fetchAIModels(platform, request, call); });
    return std::nullopt;
}

Reply remoteDocuments(const CallContext& context)
{
    // One function serves three rows of the table, and the word tells it which call was made:
    // "getBundledFile x" arrives as "getBundledFile" and "x". The answer is given at once, on the
    // UI thread.
    return Poco::Dynamic::Var(RemoteDocuments::answerCall(context.windows, context.tab,
                                                          wordOf(context), utf8(context.argument)));
}

Reply serverEditor(const CallContext& context)
{
    useServerEditor(context.windows, context.tab, utf8(context.argument));
    return Empty;
}

// Records the end of the save through `saveEnded`, whereas the message "SAVECOMPLETED" uses
// `saveEndedThenClose`. The table tells the two apart by case and by the blank.
Reply saveCompletedCall(const CallContext& context)
{
    saveEnded(context.windows, context.tab, true);
    return Empty;
}

Reply getAllPrefs(const CallContext&)
{
    // A text of two characters, not a JSON object: the page receives the string "{}" as its reply.
    return Poco::Dynamic::Var(std::string("{}"));
}

Reply setPref(const CallContext&)
{
    LOG_DBG("A preference was not kept: VADO-W has no store for the preferences yet");
    return Empty;
}

// A command used both with and without an argument needs two rows, as "OPENSETTINGS" has. The
// exact "kemo " rows pick out single commands; another one, such as "kemo .kemo:Bold", matches
// nothing here and goes to the server. No word may be empty, since `FirstUnitIndex` reads its
// first character, and a prefix row must stand after any longer word that it would also take.
constexpr MessageCommand MessageTable[] = {
    {u"HULLO", Match::Exact, hullo},
    {u"WELCOME", Match::Exact, welcome},
    {u"WELCOME auto", Match::Exact, welcome},
    {u"crashReportDone", Match::Exact, crashReportDone},
    {u"crashReportDone dontask", Match::Exact, crashReportDone},
    {u"FILEDRAGENTER", Match::Exact, fileDragEnter},
    {u"BYE", Match::Exact, bye},
    {u"CLOSE_WINDOW", Match::Exact, bye},
    {u"CLOSE_CANCELLED", Match::Exact, closeCancelled},
    {u"switchToServerMode", Match::Exact, switchToServerMode},
    {u"READONLYNOTICEDISMISSED", Match::Exact, readOnlyNoticeDismissed},
    {u"REMOTEUNSAVED ", Match::Prefix, remoteUnsaved},
    {u"SAVESTARTED", Match::Exact, saveStarted},
    {u"SAVECOMPLETED", Match::Exact, saveCompleted},
    {u"SAVEFAILED", Match::Exact, saveFailed},
    {u"RECOVEREDSAVED", Match::Exact, recoveredSaved},
    {u"SAVEFAILED prompt", Match::Exact, saveFailedPrompt},
    {u"BRING_TO_FRONT", Match::Exact, bringToFront},
    {u"EXIT_TEST", Match::Exact, closeEveryWindow},
    {u"PRINT", Match::Exact, print},
    {u"TEXTCLIPBOARD ", Match::Prefix, textClipboard},
    {u"TABTHUMBNAIL ", Match::Prefix, tabThumbnail},
    {u"REMOTEBOOTSTRAPFAILED ", Match::Prefix, remoteBootstrapFailed},
    {u"HYPERLINK ", Match::Prefix, hyperlink},
    {u"LICENSE", Match::Exact, license},
    {u"EXCHANGEMONITORS", Match::Exact, exchangeMonitorsOfTab},
    {u"FULLSCREENPRESENTATION ", Match::Prefix, fullScreenPresentation},
    {u"OPENSETTINGS", Match::Exact, openSettings},
    {u"OPENSETTINGS ", Match::Prefix, openSettings},
    {u"SYNCSETTINGS", Match::Exact, syncSettings},
    {u"UPLOADSETTINGS ", Match::Prefix, uploadSettings},
    {u"SETUIZOOM ", Match::Prefix, setUiZoom},
    {u"OPENSECONDARYVIEW", Match::Exact, openSecondary},
    {u"SETDARKMODE ", Match::Prefix, setDarkMode},
    {u"COMMANDSTATECHANGED ", Match::Prefix, commandStateChanged},
    {u"downloadas ", Match::Prefix, downloadAs},
    {u"exportfile ", Match::Prefix, exportFile},
    {u"extensionsavefile ", Match::Prefix, extensionSaveFile},
    {u"loaddocument ", Match::Prefix, loadDocument},
    {u"kemo .kemo:Open", Match::Exact, openDocuments},
    {u"kemo .kemo:SaveAs", Match::Exact, saveDocumentAs},
    {u"kemo .kemo:CloseWin", Match::Exact, closeWin},
    {u"kemo .kemo:Quit", Match::Exact, closeEveryWindow},
    {u"newdoc ", Match::Prefix, newDocument},
    {u"openremote ", Match::Prefix, openRemote},
    {u"opendoc ", Match::Prefix, openDoc},
};

// A prefix word needs its blank even if the command ignores the argument: "getAllPrefs " is taken,
// "getAllPrefs" alone is unhandled.
constexpr CallCommand CallTable[] = {
    {u"GETRECENTDOCS", Match::Exact, getRecentDocs},
    {u"crashReportStatus", Match::Exact, crashReportStatus},
    {u"crashReportSend", Match::Exact, crashReportSend},
    {u"crashReportSave", Match::Exact, crashReportSave},
    {u"FETCHSETTINGSFILE ", Match::Prefix, fetchSettingsFile},
    {u"removecloudaccount ", Match::Prefix, nothing},
    {u"GETUIZOOM", Match::Exact, getUiZoom},
    {u"GETVERSIONINFO", Match::Exact, getVersionInfo},
    {u"FETCHSETTINGSCONFIG", Match::Exact, fetchSettingsConfig},
    {u"FETCHAIMODELS ", Match::Prefix, fetchAiModels},
    {u"writeRemoteDocFile ", Match::Prefix, remoteDocuments},
    {u"readLocalDocBytes ", Match::Prefix, remoteDocuments},
    {u"serverEditor ", Match::Prefix, serverEditor},
    {u"getBundledFile ", Match::Prefix, remoteDocuments},
    {u"saveCompleted ", Match::Prefix, saveCompletedCall},
    {u"getAllPrefs ", Match::Prefix, getAllPrefs},
    {u"setPref ", Match::Prefix, setPref},
};

/// The first row of `table` that takes `text`, or null.
template <typename Command>
const Command* firstMatch(std::span<const Command> table, std::u16string_view text)
{
    for (const Command& command : table)
    {
        if (matches(command.word, command.match, text))
            return &command;
    }
    return nullptr;
}

/// The rows of a table by the first code unit of their word, each list in table order: a text
/// is tested only against the rows that could take it, so that the page's stream of key and
/// mouse messages, which go to the server, passes the table at the cost of a few comparisons.
template <typename Command> class FirstUnitIndex
{
public:
    // The lists hold pointers into the table, so the table must outlive the index and stay
    // unchanged; the static tables of this file do.
    explicit FirstUnitIndex(std::span<const Command> table) : _table(table)
    {
        for (const Command& command : table)
        {
            // One word outside the 128 ASCII values is enough to give up the index for good,
            // because the lists would then lack a row.
            if (command.word.front() < _rows.size())
                _rows[command.word.front()].push_back(&command);
            else
                _indexed = false;
        }
    }

    const Command* find(std::u16string_view text) const
    {
        if (!_indexed)
            return firstMatch(_table, text);
        // Guards the array access, and loses no match: with every word beginning in ASCII, a text
        // that is empty or begins with another character cannot match.
        if (text.empty() || text.front() >= _rows.size())
            return nullptr;
        // Gives the same row as `firstMatch`, since a matching row shares its first character with
        // the text and the lists keep the table's order. A text beginning with "m" meets an empty
        // list; one beginning with "k" is compared with the four "kemo " rows.
        for (const Command* command : _rows[text.front()])
        {
            if (matches(command->word, command->match, text))
                return command;
        }
        return nullptr;
    }

private:
    std::span<const Command> _table;
    /// Every word begins with an ASCII character; otherwise the table is searched in full.
    bool _indexed = true;
    std::array<std::vector<const Command*>, 128> _rows;
};

} // namespace

int runningWorkersForTest()
{
    return RunningWorkers.load();
}

// The span views an array of static storage, so it stays valid for the whole run; the same goes
// for `callCommands`.
std::span<const MessageCommand> messageCommands()
{
    return MessageTable;
}

std::span<const CallCommand> callCommands()
{
    return CallTable;
}

bool matches(std::u16string_view word, Match match, std::u16string_view text)
{
    // Case counts. "PRINT" as an exact word refuses "PRINT x"; the prefix "SETUIZOOM " takes
    // "SETUIZOOM 120" and also "SETUIZOOM " with an empty argument, but not "SETUIZOOM" without
    // the blank.
    return match == Match::Exact ? text == word : text.starts_with(word);
}

const MessageCommand* findMessageCommand(std::u16string_view text)
{
    // Built once, on the first lookup, and kept for the rest of the run; the pointer returned is
    // into the static table and needs no release.
    static const FirstUnitIndex<MessageCommand> Index(messageCommands());
    return Index.find(text);
}

const CallCommand* findCallCommand(std::u16string_view text)
{
    static const FirstUnitIndex<CallCommand> Index(callCommands());
    return Index.find(text);
}

} // namespace BridgeCommands
