// The desktop shell's start and end; see Startup.hpp.

#include "windows/vado/Startup.hpp"

#include "common/ClipboardHook.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/Util.hpp"
#include "kit/Kit.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AITransport.hpp"
#include "windows/vado/AccountWindowProcedures.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/CrashReport.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/FakeSocketLog.hpp"
#include "windows/vado/FileDialogs.hpp"
#include "windows/vado/FilePicker.hpp"
#include "windows/vado/HoverCard.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/TabStrip.hpp"
#include "windows/vado/RecoveryDialog.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/ShellClipboard.hpp"
#include "windows/vado/ShellExtensions.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TVDocumentBroker.hpp"
#include "windows/vado/Translations.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// The box of a window class that the program cannot do without.
constexpr char16_t RegisterClassFailed[] = u"Call to RegisterClassExW failed";

/// How many recent files the list keeps.
constexpr int RecentFilesLimit = 10;

/// The background a window class erases with.
enum class Background : std::uint8_t
{
    None,
    Black,
    /// The dark background when the dark theme applies, else the system's window colour.
    LightOrDark,
};

/// One row of the window classes that start-up registers, in their order.
struct ClassRow
{
    const char16_t* name;
    std::uint32_t style;
    bool applicationIcon;
    Background background;
    /// The fatal error's text when it cannot be registered; null for "VADO", whose failure
    /// has a box of its own.
    const char* failure;
    /// The class's own procedure; null for "VADO" (the shell's document window procedure) and
    /// for the classes whose messages get the default answers.
    ui::LResult (*procedure)(DocumentWindows& windows, ui::Message& message) = nullptr;
};

constexpr ClassRow WindowClasses[] = {
    {DocumentWindowClass, ui::CS_HREDRAW | ui::CS_VREDRAW, true, Background::LightOrDark, nullptr},
    {u"VADODropOverlayWindow", ui::CS_NONE, false, Background::Black,
     "RegisterClassExW() for the drop overlay window failed"},
    {u"VADOTabHoverCard", ui::CS_DROPSHADOW, false, Background::None,
     "RegisterClassExW() for the tab hover card failed"},
    {u"VADOAccountNotice", ui::CS_NONE, false, Background::None,
     "RegisterClassExW() for the notice of an account window failed", accountNoticeProcedure},
    {u"VADOSignInWindow", ui::CS_NONE, true, Background::LightOrDark,
     "RegisterClassExW() for the sign-in window failed", signInProcedure},
    {u"VADOSettingsWindow", ui::CS_NONE, true, Background::LightOrDark,
     "RegisterClassExW() for the Options window failed", settingsProcedure},
};

/// The platform that the engine's hook posts through, and the window it posts to, while a
/// shell runs.
std::atomic<ui::Platform*> HookPlatform{nullptr};
std::atomic<ui::WindowHandle> HookWindow{0};

/// The engine loaded a document: the hidden owner window opens the next queued file. Any
/// thread.
void postOpenNextQueuedFileToShell()
{
    if (ui::Platform* platform = HookPlatform.load())
        platform->post(HookWindow.load(), WM_OPEN_NEXT_QUEUED_FILE);
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : std::string();
}

/// The file to queue for a path (a command-line argument or a recovered document's): its file
/// name and its "file" URI; nullopt (logged) for one that is no path.
std::optional<ShellValues::QueuedFile> queuedFileOf(const std::string& path)
{
    const std::string uri = fileUriOfArgument(path);
    if (uri.empty())
        return std::nullopt;
    return ShellValues::QueuedFile{Poco::Path(path).getFileName(), uri};
}

/// Whether `entry` is a temporary that a save of the document `name` makes beside it: the
/// engine's "." + name + "." + 6 letters or digits, or writeFileAtomic's.
bool isSaveTemporaryOf(std::string_view entry, std::string_view name)
{
    constexpr std::size_t EngineRandom = 6;
    const std::size_t prefix = name.size() + 2;
    if (entry.size() == prefix + EngineRandom && entry.starts_with('.') &&
        entry.substr(1, name.size()) == name && entry[prefix - 1] == '.' &&
        std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix), entry.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return true;
    const std::size_t atomic = FileUtil::AtomicWritePrefix.size() + 12;
    return entry.size() == atomic + 1 + name.size() &&
           entry.starts_with(FileUtil::AtomicWritePrefix) && entry[atomic] == '-' &&
           entry.substr(atomic + 1) == name &&
           std::all_of(entry.begin() +
                           static_cast<std::ptrdiff_t>(FileUtil::AtomicWritePrefix.size()),
                       entry.begin() + static_cast<std::ptrdiff_t>(atomic),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

/// A save killed midway leaves its temporary beside the document until that is opened again:
/// what the saves of the recent local documents left goes at the start (only those names).
void sweepSaveLeftovers(const RecentFiles& recentFiles)
{
    for (const RecentFiles::Entry& entry : recentFiles.entries())
    {
        const std::string path = FileUtil::localPathOf(entry.uri);
        const std::size_t slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos || slash + 1 == path.size())
            continue;
        const std::string name = path.substr(slash + 1);
        std::size_t removed = FileUtil::removeOwnEntries(
            path.substr(0, std::max<std::size_t>(slash, 1)),
            [&name](std::string_view entryName) { return isSaveTemporaryOf(entryName, name); },
            /*folders=*/false);
        removed += FileUtil::removeCopyTemporaries(path);
        if (removed > 0)
            LOG_INF("Removed " << removed << " temporaries that an interrupted save of [" << path
                               << "] left");
    }
}

} // namespace

int runDesktopShell(ui::Platform& platform, const std::vector<std::string>& arguments)
{
    DesktopShell shell(platform);
    if (const std::optional<int> code = shell.start(arguments))
        return *code;
    return shell.runMessageLoop().value_or(0);
}

void installWindowHooks(DocumentWindows& windows)
{
    windows.setViewRequest([&windows](int tabId) { createDocumentView(windows, tabId); });
    windows.setAccountViewRequest([&windows](int tabId, DocumentWindows::AccountReady onReady)
                                  { createAccountView(windows, tabId, std::move(onReady)); });
    windows.setStripRequest([&windows](ui::WindowHandle window)
                            { createTabStrip(windows, window); });
    windows.setTabTearOut([&windows](ui::WindowHandle window, int tabId)
                          { moveTabToNewWindow(windows, window, tabId); });
    windows.setPageMessageHandler([&windows](DocumentTab& tab, std::u16string_view message)
                                  { processMessage(windows, tab, message); });
}

DesktopShell::DesktopShell(ui::Platform& platform, ServerThread::Run server)
    : _platform(platform), _self(std::make_shared<DesktopShell*>(this)), _windows(platform),
      _windowProc(_windows), _hiddenOwner(_windows), _instance(platform), _environment(platform),
      _server(
          [&platform, self = std::weak_ptr<DesktopShell*>(_self)]
          {
              // Told on the UI thread, where the shell may be gone by then (tests).
              platform.dispatch(
                  [self]
                  {
                      if (const std::shared_ptr<DesktopShell*> shell = self.lock())
                          (*shell)->serverEndedOnItsOwn();
                  });
          },
          std::move(server), &platform)
{
    installWindowHooks(_windows);
}

DesktopShell::~DesktopShell()
{
    HookPlatform = nullptr;
    setEngineFileHookPlatform(nullptr);
    setFilePickerPlatform(nullptr);
    setDocumentViewEnvironment(nullptr);
    setKitShellHooks(KitShellHooks());
    ShellClipboard::get().attach(nullptr);
    if (_previousClipboardRender)
        ClipboardHook::install(*_previousClipboardRender);
    setServerStop({});
    if (_server.running())
        _server.stopAndWait();
    _self.reset();
}

std::optional<int> DesktopShell::start(const std::vector<std::string>& arguments)
{
    ShellValues& values = ShellValues::get();
    setUpProcess();
    setUpDataFolder();

    // Crash handling, writing into the data folder.
    CrashReport::install(Util::utf8ToUtf16(values.dataDir + "/CrashDumps"));

    // A second instance hands its files to the first and ends here.
    if (_instance.settle(arguments) != SingleInstance::Role::First)
        return 0;

    readTestVariables();
    // On every start of a first instance.
    registerOdfShellExtensions(_platform);
    setUpLanguageAndLog();
    makeDataFolderPrivate();
    // The browser environment is made now, so that its first web process starts up while the
    // rest of the start and the first window go on, not after them: the window's views take
    // that process.
    _environment.withWebView2Environment([](ui::EnvironmentId) {});
    registerDocumentTypes(_platform);
    loadTranslations();
    values.recentFiles.load(values.dataDir + "/recentFiles.txt", RecentFilesLimit);
    sweepSaveLeftovers(values.recentFiles);

    // The hidden owner window, and from now on the mailbox of later instances.
    if (_hiddenOwner.create(values.instanceName) == 0)
    {
        _platform.messageBox(0, RegisterClassFailed, ProductName, ui::MessageBoxStyle());
        return 1;
    }
    _instance.listen(_hiddenOwner.handle());

    queueCommandLineFiles(arguments);

    // The emulated sockets log through the shell; the assistant's HTTP transport.
    fakeSocketSetLoggingCallback(fakeSocketLogCallback);
    registerAIHttpTransport();

    queueRecoveredDocuments();
    installHooks();

    // The server starts while the UI thread goes on; tabs connect to it later. A thread
    // that cannot be made ends the program (the exception leaves the entry).
    _server.start();

    if (!registerWindowClasses())
        return _exitCode.value_or(1);

    // The Start page in a new window, or the first queued file.
    if (values.filesToOpen.empty())
        _windows.openDocumentTab(std::string(), std::string(), TabMode::StartPage);
    else
        _platform.post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
    return std::nullopt;
}

void DesktopShell::setUpProcess()
{
    ShellValues& values = ShellValues::get();
    // The headless desktop has no start-up show command of its own: windows show normally.
    values.showCommand = ui::ShowCommand::ShowNormal;

    // The user's name: the account's full name, else its login name.
    std::u16string user = _platform.userDisplayName();
    if (user.empty())
        user = _platform.userName();
    values.userDisplayName = user.empty() ? std::nullopt : std::optional(Util::utf16ToUtf8(user));

    // The program's folder, and its "file" URI as the base of the pages.
    values.exeDir = DesktopPaths::installationFolder();
    if (!values.exeDir.empty())
        values.programFolderUri = Poco::URI(Poco::Path(values.exeDir)).toString();

    // DPI awareness has no counterpart here: each window reads its monitor's DPI.
    // The product name is the constant ProductName.
    // COM and OLE have no counterpart here: nothing to initialise, nothing to fail.
    // The primary monitor is asked for where a window is first placed (DocumentWindows).
    // No packaged identity on this host: the default one.
    values.appUserModelId = DefaultAppUserModelId;
}

void DesktopShell::setUpDataFolder()
{
    ShellValues& values = ShellValues::get();
    // The XDG data home's "Tarveldesk".
    values.dataDir = DesktopPaths::getAppDataDir().toString();
    while (values.dataDir.size() > 1 && values.dataDir.back() == '/')
        values.dataDir.pop_back();

    // A test's data folder, for the server and the kits too.
    if (const char* testData = std::getenv("VADO_TEST_DATA_DIR"))
    {
        values.dataDir = testData;
        DesktopPaths::setAppDataDir(values.dataDir);
    }
    // The folder holds the paths of the user's documents: the user's alone from the start.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(values.dataDir).parent_path(), error);
    if (::mkdir(values.dataDir.c_str(), 0700) != 0 && errno != EEXIST)
        LOG_DBG("The data folder was not made" << Log::sysErrorSuffix(errno));
}

void DesktopShell::makeDataFolderPrivate()
{
    const std::string& folder = ShellValues::get().dataDir;
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 077) != 0)
    {
        if (::chmod(folder.c_str(), 0700) == 0)
            LOG_WRN("The data folder [" << folder << "] was open to other users: made 0700");
        else
            LOG_ERR("Cannot make the data folder [" << folder << "] private"
                                                    << Log::sysErrorSuffix(errno));
    }
    // Its own files, not what links lead to.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
    {
        const std::string path = it->path().string();
        struct stat file
        {
        };
        if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
            file.st_uid != ::geteuid() || (file.st_mode & 077) == 0)
            continue;
        if (::chmod(path.c_str(), file.st_mode & 0700) == 0)
            LOG_WRN("The file [" << path
                                 << "] of the data folder was open to other users: made "
                                    "private");
    }
}

void DesktopShell::readTestVariables()
{
    // Any text for the documents folder; the debugging port only as digits.
    ShellValues& values = ShellValues::get();
    if (const char* documents = std::getenv("VADO_TEST_DOCUMENTS_DIR"))
        values.testDocumentsDir = Util::utf8ToUtf16(documents);
    const std::string port = environmentValue("VADO_TEST_REMOTE_DEBUGGING_PORT");
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
        values.remoteDebuggingPort = Util::utf8ToUtf16(port);
}

void DesktopShell::setUpLanguageAndLog()
{
    // LANG as it stands; this host has no other user-interface language to ask for.
    if (const char* language = std::getenv("LANG"))
        ShellValues::get().uiLanguage = language;

    // The common controls need no initialisation here.
    const char* level = std::getenv("VADO_LOGLEVEL");
    Log::initialize("VADO", level ? level : "warning");
    ProcUtil::setThreadName("main");
}

void DesktopShell::queueCommandLineFiles(const std::vector<std::string>& arguments)
{
    // Every argument, unless the first says the program was started for the browser.
    if (arguments.empty() || arguments.front() == "--disable-background-networking")
        return;
    std::deque<ShellValues::QueuedFile>& queue = ShellValues::get().filesToOpen;
    for (const std::string& argument : arguments)
    {
        if (std::optional<ShellValues::QueuedFile> file = queuedFileOf(argument))
            queue.push_back(std::move(*file));
    }
}

void DesktopShell::queueRecoveredDocuments()
{
    // The chosen documents go first, in their own order, ahead of the command line's.
    ShellValues& values = ShellValues::get();
    const std::string remotePrefix = FileUtil::getSysTempDirectoryPath() + "/vado-remote-";
    std::vector<RecoveredDocuments::Document> recovered = RecoveredDocuments::takeOver(
        values.dataDir + "/user", std::string(), remotePrefix, values.dataDir);
    const std::optional<std::vector<RecoveredDocuments::Document>> chosen =
        RecoveredDocuments::offerToUser(
            std::move(recovered),
            [this](const std::vector<RecoveredDocuments::Document>& documents)
            { return chooseRecoveredDocuments(_platform, _hiddenOwner.handle(), documents); },
            {});
    if (!chosen)
        return;
    for (auto document = chosen->rbegin(); document != chosen->rend(); ++document)
    {
        const std::string uri = fileUriOfArgument(RecoveredDocuments::localPath(*document));
        if (!uri.empty())
            values.filesToOpen.push_front({RecoveredDocuments::displayName(*document), uri});
    }
}

void DesktopShell::installHooks()
{
    // Every broker is the desktop's; the engine tells the shell when a document loaded.
    TVDocumentBroker::installFactory();
    HookWindow = _hiddenOwner.handle();
    HookPlatform = &_platform;
    setEngineFileHookPlatform(&_platform);
    setFilePickerPlatform(&_platform);
    KitShellHooks hooks;
    hooks.postOpenNextQueuedFile = postOpenNextQueuedFileToShell;
    hooks.pickSaveLocation = askSaveLocation;
    hooks.showFileInFolder = revealInExplorer;
    hooks.registerFilePickerCallback = registerFilePickerCallback;
    hooks.registerClipboardCallbacks = &ShellClipboard::registerClipboardCallbacks;
    setKitShellHooks(hooks);

    // The engine's copies go to the system clipboard, owned by the hidden owner window, and
    // are rendered there when another program pastes, or all at once when the process ends.
    ShellClipboard& clipboard = ShellClipboard::get();
    clipboard.attach(&_platform);
    _previousClipboardRender = ClipboardHook::install(&ShellClipboard::renderAllAtExit);
    _hiddenOwner.setClipboard(clipboard.ownerWindowClipboard());

    // The last document window stops the server; its shutdown ends the process.
    setServerStop(
        [this]
        {
            _instance.end();
            _server.stopAndWait();
            // Only a test's exit function lets the server's end come back here.
            _exitCode = 0;
        });

    // What the hidden owner window hands a tab goes through the bridge, as if its page sent it.
    _hiddenOwner.setPageMessage(
        [this](int tabId, const std::u16string& message)
        {
            if (DocumentTab* tab = _windows.findTab(tabId))
                processMessage(_windows, *tab, message);
        });

    // A tab's view is made once the browser environment exists: the views ask for it.
    setDocumentViewEnvironment(&_environment);
}

bool DesktopShell::registerWindowClasses()
{
    // The dark decision is made afresh for each class that uses it.
    for (const ClassRow& row : WindowClasses)
    {
        ui::WindowClass windowClass;
        windowClass.name = row.name;
        windowClass.classStyle = row.style;
        windowClass.applicationIcon = row.applicationIcon;
        switch (row.background)
        {
        case Background::None:
            break;
        case Background::Black:
            windowClass.background = 0x000000;
            break;
        case Background::LightOrDark:
            windowClass.background = darkThemeApplies(_platform)
                                         ? DarkStaticBackground
                                         : _platform.systemColor(ui::SystemColor::Window);
            break;
        }
        if (row.failure == nullptr)
        {
            windowClass.procedure = [this](ui::Message& message)
            {
                if (message.id == ui::WM_CREATE && _refuseDocumentWindows)
                    return ui::LResult{-1};
                return _windowProc(message);
            };
        }
        else if (std::u16string_view(row.name) == HoverCardClass)
        {
            windowClass.procedure = [this](ui::Message& message)
            { return tabHoverCard(_windows).procedure(message); };
        }
        else if (row.procedure != nullptr)
        {
            windowClass.procedure = [this, procedure = row.procedure](ui::Message& message)
            { return procedure(_windows, message); };
        }
        else
        {
            // The other windows' own procedures come with those windows; until then their
            // messages get the default answers.
            windowClass.procedure = [this](ui::Message& message)
            { return _platform.defaultProcedure(message); };
        }
        if (_platform.registerClass(windowClass))
            continue;
        if (row.failure == nullptr)
        {
            // The server runs already: returning would leave its thread joinable.
            _platform.messageBox(ShellValues::get().hiddenOwnerWindow, RegisterClassFailed,
                                 ProductName, ui::MessageBoxStyle());
            endProgram(1);
        }
        else
        {
            fatalError(_platform, row.failure);
            if (_server.running())
                _server.stopAndWait();
            _exitCode = EXIT_FAILURE;
        }
        return false;
    }
    return true;
}

std::optional<int> DesktopShell::runMessageLoop(const std::function<bool()>& until)
{
    // No quit message ever comes: the loop ends with the process.
    ShellValues::get().messageLoopRunning = true;
    _platform.runLoop([this, &until] { return _exitCode.has_value() || (until && until()); });
    return _exitCode;
}

void DesktopShell::endProgram(int code)
{
    Util::exitProcess(code);
    // Only a test's exit function returns here.
    if (_server.running())
        _server.stopAndWait();
    _exitCode = code;
}

void DesktopShell::serverEndedOnItsOwn()
{
    if (_exitCode)
        return;
    // No window may stay open without a server.
    LOG_ERR("The server ended on its own: ending the program");
    endProgram(1);
}
