// Loading the document engine, the engine thread and the kit main.

#include "kit/Kit.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcessEnvironment.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"
#include "kit/KitWebSocket.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <dlfcn.h>
#include <sys/stat.h>

namespace
{

/// The kit's process-wide state. Made once and never destroyed: the engine thread may still
/// run while the process exits.
struct KitProcess
{
    // Guards the future, the shared reference and the version. ovkit_main copies the future out
    // under this lock and waits after releasing it; waiting with the lock held would block
    // getSharedKit and getOVKitVersion for the whole engine load.
    Mutex mutex;
    /// Valid once the first kit has started the engine thread.
    std::shared_future<TVKit*> kitFuture GUARDED_BY(mutex);
    std::shared_ptr<TVKit> sharedKit GUARDED_BY(mutex);
    // A flag of its own, so that an empty version text also counts as fetched and is not asked for
    // again.
    bool versionFilled GUARDED_BY(mutex) = false;
    /// The engine's version text (getOVKitVersion).
    std::string version GUARDED_BY(mutex);

    // Stored by the kit threads once they have the handle, and read without a lock by
    // flushEngineConfig.
    std::atomic<TVKit*> publishedKit{nullptr};
    // Stored by the engine thread in startMainLoop. Either this or publishedKit may be set first,
    // as the two threads run on independently after the promise is fulfilled.
    std::atomic<TVKit*> mainLoopKit{nullptr};

    // Separate from `mutex`, so that reading the hooks does not wait while ovkit_main holds the
    // other lock for the version query.
    Mutex hooksMutex;
    KitShellHooks hooks GUARDED_BY(hooksMutex);
};

KitProcess& process()
{
    // The initialisation of a local static runs once even when several threads arrive together.
    // Only the pointer is static, so no destructor runs at exit.
    static KitProcess* const instance = new KitProcess();
    return *instance;
}

/// The process-wide shared reference to `kit`, made on the first call with a handle.
std::shared_ptr<TVKit> sharedKitFor(TVKit* kit)
{
    KitProcess& kp = process();
    MutexLock lock(kp.mutex);
    // The engine thread and the kit threads both come here after the load, in no fixed order. The
    // first one wraps the handle and the others get that same owner instead of wrapping the raw
    // pointer again. With a null handle the result is whatever exists already, possibly empty.
    if (!kp.sharedKit && kit != nullptr)
        kp.sharedKit = ovkit::wrapKit(kit);
    return kp.sharedKit;
}

KitShellHooks shellHooks()
{
    KitProcess& kp = process();
    MutexLock lock(kp.hooksMutex);
    // Returns a copy, so callers run the hooks after the lock is released and a slow hook holds up
    // nobody.
    return kp.hooks;
}

/// The engine's show-in-folder handler: the shell's function, when it has one.
void showInFolderHandler(const char* fileUrl, void* /*data*/)
{
    // Read again on every call, so a function set later is used, provided one was present when
    // startMainLoop decided to install this handler.
    const KitShellHooks hooks = shellHooks();
    if (hooks.showFileInFolder != nullptr)
        hooks.showFileInFolder(fileUrl);
}

/// The system's text for a failed dlopen: without its trailing line feeds and carriage
/// returns; empty when there is none.
std::string loaderErrorText()
{
    // dlerror clears the pending error when it returns it, so it is called once and its text is
    // copied at once.
    const char* error = ::dlerror();
    std::string text = error != nullptr ? error : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

/// The "file:" URL of a folder: scheme file and the absolute path.
std::string fileUrlOf(const Poco::Path& folder)
{
    Poco::URI uri;
    uri.setScheme("file");
    // makeAbsolute changes the path it is called on, hence the copy; a relative folder is resolved
    // against the current directory. The scheme in front matters because tvk_init_2 refuses a
    // profile that starts with '/'.
    uri.setPath(Poco::Path(folder).makeAbsolute().toString(Poco::Path::PATH_UNIX));
    return uri.toString();
}

} // namespace

// ---- loading the engine --------------------------------------------------------------------

void* tvk_openLibrary(const char* installPath, char** libraryPath)
{
    // Cleared before the first check, so that each failing return below leaves the caller with
    // null and nothing to free.
    if (libraryPath != nullptr)
        *libraryPath = nullptr;
    if (installPath == nullptr)
        return nullptr;

    struct stat st;
    if (::stat(installPath, &st) != 0)
    {
        std::fprintf(stderr, "installation path \"%s\" does not exist\n", installPath);
        return nullptr;
    }

    // The extra bytes must hold the slash, the file name and the closing NUL. The longest name,
    // "ovofficeapp.so", needs 1 + 14 + 1 = 16 of the 43. A name too long for them would be cut
    // short by snprintf.
    const std::size_t size = std::strlen(installPath) + 43;
    char* candidate = static_cast<char*>(std::malloc(size));
    if (candidate == nullptr)
    {
        std::fprintf(stderr, "failed to open library : not enough memory\n");
        return nullptr;
    }

    struct Candidate
    {
        const char* name;
        off_t largerThan;
    };
    // Listed in order of preference. The size must be strictly greater than the limit: an
    // "ovofficeapp.so" of 1000 bytes is passed over and one of 1001 is taken.
    static constexpr Candidate candidates[] = {
        {"mergedov.so", 0}, {"unitedov.so", 0}, {"ovofficeapp.so", 1000}};
    bool found = false;
    for (const Candidate& c : candidates)
    {
        std::snprintf(candidate, size, "%s/%s", installPath, c.name);
        if (::stat(candidate, &st) == 0 && st.st_size > c.largerThan)
        {
            found = true;
            // Leaving here keeps the accepted path in `candidate`, which the next round would
            // overwrite.
            break;
        }
    }
    if (!found)
    {
        std::free(candidate);
        return nullptr;
    }

    // RTLD_NOW resolves the library's function references here, so a missing one fails this call
    // and not some later engine call. RTLD_LOCAL keeps its symbols out of the global scope, so the
    // hooks have to be looked up through this handle.
    void* module = ::dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf(stderr, "failed to open library '%s': %s\n", candidate,
                     loaderErrorText().c_str());
        std::free(candidate);
        return nullptr;
    }

    // The buffer passes to the caller if it asked for the path; otherwise it ends here.
    if (libraryPath != nullptr)
        *libraryPath = candidate;
    else
        std::free(candidate);
    return module;
}

TVKit* tvk_init_2(const char* installPath, const char* userProfileUrl)
{
    char* libraryPath = nullptr;
    void* module = tvk_openLibrary(installPath, &libraryPath);
    if (module == nullptr)
        return nullptr;

    // The two-argument hook is preferred; the older one is looked up only when this symbol is
    // missing.
    if (auto hook2 = reinterpret_cast<TVKitHook2Function>(::dlsym(module, TVKIT_HOOK_2_NAME)))
    {
        if (userProfileUrl != nullptr && userProfileUrl[0] == '/')
        {
            std::fprintf(stderr,
                         "second parameter to tvk_init_2 '%s' should be a URL, not a pathname\n",
                         userProfileUrl);
            ::dlclose(module);
            std::free(libraryPath);
            return nullptr;
        }
        // The path was needed for error messages only. The hook gets the installation folder, not
        // the library's path, and its result is returned as it is, null included.
        std::free(libraryPath);
        return hook2(installPath, userProfileUrl);
    }

    // The older hook has no parameter for a profile, so the call fails instead of dropping the
    // request. runEngineThread passes a profile each time and therefore needs an engine with the
    // newer hook.
    if (userProfileUrl != nullptr)
    {
        std::fprintf(stderr,
                     "the Tarvelsuite version in '%s' does not support passing a user profile to "
                     "the hook function\n",
                     libraryPath);
        ::dlclose(module);
        std::free(libraryPath);
        return nullptr;
    }

    auto hook = reinterpret_cast<TVKitHookFunction>(::dlsym(module, TVKIT_HOOK_NAME));
    if (hook == nullptr)
    {
        std::fprintf(stderr, "failed to find hook in library '%s'\n", libraryPath);
        ::dlclose(module);
        std::free(libraryPath);
        return nullptr;
    }
    std::free(libraryPath);
    return hook(installPath);
}

// ---- the engine thread ---------------------------------------------------------------------

void setupEngineEnvironment(const std::string& uiMode)
{
    // The pieces join into one string of layers parted by spaces. The "user:" layer spans the last
    // two pieces, so no space may come between them. The ${...} parts are passed on as plain text;
    // nothing expands them here.
    ProcessEnvironment::set("CONFIGURATION_LAYERS",
                            "xcsxcu:${BRAND_BASE_DIR}/share/registry "
                            "res:${BRAND_BASE_DIR}/share/registry "
                            "winreg:LOCAL_MACHINE "
                            "sharedext:${BRAND_BASE_DIR}/share/registry/sharedext.ini "
                            "winreg:CURRENT_USER "
                            "user:!${$BRAND_BASE_DIR/program/bootstrap.ini:UserInstallation}/user/"
                            "registrymodifications.xcu");
    ProcessEnvironment::set("KIT_DISABLE_SHARED_LIBRARY_LOADER", "1");

    // For "notebookbar" the result is
    // "unipoll:notebookbar:sc_no_grid_bg:sc_print_twips_msgs:emergency_save"; for another mode the
    // second part is missing.
    std::string options = "unipoll";
    if (uiMode == "notebookbar")
        options += ":notebookbar";
    options += ":sc_no_grid_bg:sc_print_twips_msgs:emergency_save";
    ProcessEnvironment::set("KVB_KIT_OPTIONS", options);
}

std::future<TVKit*> startEngineThread(std::shared_ptr<KitSocketPoll> firstPoll)
{
    std::promise<TVKit*> promise;
    // Taken before the promise is moved into the thread, since a moved-from promise has no state
    // left to give a future.
    std::future<TVKit*> future = promise.get_future();
    std::thread(runEngineThread, std::move(promise), std::move(firstPoll)).detach();
    return future;
}

void runEngineThread(std::promise<TVKit*> promise, std::shared_ptr<KitSocketPoll> firstPoll)
{
    ProcUtil::setThreadName("ovkit_runloop");
    KitPollInternal::setEngineThread(ProcUtil::getThreadId());
    // The engine gets a process-wide token as its callback data, not the first kit's poll, so
    // that the first kit's document is released when that kit ends.
    firstPoll.reset();

    TVKit* kit = nullptr;
    // Declared outside the try block so that the error below can name the folder; it is still
    // empty if an earlier step threw.
    std::string installPath;
    try
    {
        setupEngineEnvironment("notebookbar");
        // The environment is set before the engine is loaded. An exception in these steps leaves
        // `kit` null, so it ends in the same failure path as an engine that returns null.
        const std::string profileUrl = fileUrlOf(DesktopPaths::getAppDataDir());
        installPath = DesktopPaths::installationFolder();
        kit = tvk_init_2(installPath.c_str(), profileUrl.c_str());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Exception while loading the document engine: " << ex.what());
    }
    if (kit == nullptr)
        LOG_ERR("Failed to load the document engine from [" << installPath << ']');

    // Releases every kit that waits for the handle, also when there is none.
    promise.set_value(kit);
    if (kit == nullptr)
        return; // The kits report it and end the process.

    int exitCode = EXIT_SUCCESS;
    try
    {
        // The kits are already released at this point and may be wrapping the same handle;
        // sharedKitFor settles who does it.
        const std::shared_ptr<TVKit> sharedKit = sharedKitFor(kit);
        startMainLoop(kit, sharedKit);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Exception in the engine's main loop: " << ex.what());
        exitCode = EXIT_FAILURE;
    }
    // The engine's loop has ended: nothing can serve the kits any more.
    Util::exitProcess(exitCode);
}

void startMainLoop(TVKit* kit, const std::shared_ptr<TVKit>& sharedKit)
{
    KitProcess& kp = process();
    // Set before the callbacks are registered and the loop starts, so code they run already finds
    // the handle through getMainLoopKit.
    kp.mainLoopKit.store(kit);

    void* const data = KitPollInternal::callbackData();
    ovkit::registerAnyInputCallback(kit, kitAnyInputCallback, data);

    // One copy serves all the installations below. They must come before runLoop, which does not
    // return while the engine runs.
    const KitShellHooks hooks = shellHooks();
    ovkit::setSaveLocationPicker(kit, hooks.pickSaveLocation);
    // The engine's handler takes a data argument that the shell's function lacks, so the adapter
    // is installed in its place, and only when there is a function to forward to.
    ovkit::setShowInFolderHandler(
        kit, hooks.showFileInFolder != nullptr ? showInFolderHandler : nullptr, nullptr);
    if (hooks.registerClipboardCallbacks != nullptr)
        hooks.registerClipboardCallbacks(kit);
    if (hooks.registerFilePickerCallback != nullptr)
        hooks.registerFilePickerCallback(kit);

    LOG_INF("Kit unipoll loop run");
    ovkit::runLoop(kit, kitMainLoopPollCallback, kitMainLoopWakeCallback, data);
    LOG_INF("Kit unipoll loop run terminated.");
    (void)sharedKit; // held for as long as the loop ran
}

TVKit* getMainLoopKit()
{
    return process().mainLoopKit.load();
}

void setMainLoopKitForTest(TVKit* kit)
{
    process().mainLoopKit.store(kit);
}

void setKitShellHooks(const KitShellHooks& hooks)
{
    KitProcess& kp = process();
    MutexLock lock(kp.hooksMutex);
    // Replaces the whole set. The picker, clipboard and file-picker hooks reach the engine only
    // through the copy startMainLoop takes, so changing them after that has no effect on the
    // engine.
    kp.hooks = hooks;
}

void postOpenNextQueuedFile()
{
    if (const auto post = shellHooks().postOpenNextQueuedFile)
        post();
}

// ---- the kit main --------------------------------------------------------------------------

void ovkit_main(int prisonerFd, const std::string& /*userInterface*/, std::size_t mobileAppDocId)
{
    try
    {
        std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();

        // The engine kit handle, once per process: the first kit starts the engine thread.
        KitProcess& kp = process();
        std::shared_future<TVKit*> kitFuture;
        {
            MutexLock lock(kp.mutex);
            // If the thread cannot be started, the exception leaves the future invalid, and the
            // next kit to come here tries again.
            if (!kp.kitFuture.valid())
                kp.kitFuture = startEngineThread(poll).share();
            kitFuture = kp.kitFuture;
        }
        // Blocks until runEngineThread fulfils the promise. A shared future lets each kit read the
        // same handle, which is null after a failed load.
        TVKit* const handle = kitFuture.get();
        const std::shared_ptr<TVKit> kit = sharedKitFor(handle);
        if (!kit)
        {
            LOG_ERR("No document engine: the engine kit could not be loaded; ending the process");
            Util::exitProcess(EXIT_FAILURE);
            // Needed where tests replace exitProcess and it returns; without it the code below
            // would go on with no engine.
            return;
        }
        kp.publishedKit.store(handle);
        {
            MutexLock lock(kp.mutex);
            if (!kp.versionFilled)
            {
                kp.versionFilled = true;
                kp.version = ovkit::getVersionText(handle);
            }
        }

        const auto appDocId = static_cast<unsigned>(mobileAppDocId);
        auto handler = std::make_shared<KitWebSocketHandler>(
            "child_ws", kit, DesktopPaths::kitJailId(appDocId), poll, appDocId);
        if (!poll->insertNewFakeSocket(prisonerFd, handler))
        {
            LOG_SYS("Fatal error connecting to socket #" << prisonerFd);
            return;
        }
        LOG_INF("New kit client websocket inserted.");

        // Fetched while the poll is still held, because the wait below must work without it.
        const std::shared_ptr<KitSocketPoll::TerminationData> termination =
            poll->getTerminationData();
        // This thread would otherwise hold the handler and the poll for as long as it waits, and
        // they could not be destroyed when the kit ends.
        handler.reset();
        poll.reset();
        termination->waitForTerminate();
    }
    catch (const Poco::Exception& exc)
    {
        // Poco::Exception derives from std::exception, so this handler has to come first; in the
        // other order the display text and the nested cause would be lost.
        LOG_ERR("Poco Exception: " << exc.displayText()
                                   << (exc.nested() != nullptr
                                           ? " (" + exc.nested()->displayText() + ')'
                                           : std::string()));
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Exception: " << exc.what());
    }
}

std::shared_ptr<TVKit> getSharedKit()
{
    KitProcess& kp = process();
    MutexLock lock(kp.mutex);
    return kp.sharedKit;
}

TVKit* getPublishedKit()
{
    return process().publishedKit.load();
}

void flushEngineConfig()
{
    // Reads the atomic once and uses that value, so no lock is taken during shutdown.
    if (TVKit* const kit = getPublishedKit())
        ovkit::setOption(kit, "flushconfig", "");
}

std::string getOVKitVersion()
{
    KitProcess& kp = process();
    MutexLock lock(kp.mutex);
    return kp.version;
}
