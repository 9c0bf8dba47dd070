// The document kit's start: loading the document engine, the one engine thread of the process,
// and the kit main that every document kit runs.
//
// The first kit to start (`ovkit_main`) starts the engine thread "ovkit_runloop", which loads
// the engine library from the installation folder (`tvk_init_2`), hands the engine kit handle
// to every waiting kit, installs the kit's callbacks and the desktop shell's hooks into the
// engine, and runs the engine's main loop. That loop drives every kit poll through the poll
// callback (kit/KitSocketPoll.hpp), so all document work happens on the engine thread. Each kit
// thread only sets its kit up, connects it to the server's kit listener and waits until the kit
// is told to end.
//
// Errors of the loader, before the engine exists, are written to the standard error stream.
// When the engine cannot be loaded, the kit reports it and ends the process in order; when the
// engine's loop returns, the engine thread ends the process (both through `Util::exitProcess`,
// which tests replace).
//
// Threads: `ovkit_main` runs on each kit's own thread; `runEngineThread` and `startMainLoop` on
// the engine thread; the accessors of the process-wide handle from any thread.
#pragma once

#include "kit/KitSocketPoll.hpp"
#include "platform/engine/TVKit.h"

#include <cstddef>
#include <future>
#include <memory>
#include <string>

// ---- loading the engine ----

/// Finds the engine library in `installPath` ("mergedov.so" larger than 0 bytes, else
/// "unitedov.so" larger than 0 bytes, else "ovofficeapp.so" larger than 1000 bytes, each
/// "<installPath>/<name>") and loads it. Returns the library handle and hands back the chosen
/// path (malloc'd; the caller frees it), or returns null and hands back null. A missing folder or
/// a failing load writes one line to standard error; finding no candidate writes nothing.
void* tvk_openLibrary(const char* installPath, char** libraryPath);

/// Loads the engine and returns its kit handle through "tvkit_hook_2" (installation path and
/// profile URL), else "tvkit_hook" (installation path, only without a profile URL); null on
/// failure, after one line on standard error. A profile given as a path (leading '/') is
/// refused. A loaded library stays loaded.
TVKit* tvk_init_2(const char* installPath, const char* userProfileUrl);

// ---- the engine thread ----

/// Sets CONFIGURATION_LAYERS, KIT_DISABLE_SHARED_LIBRARY_LOADER and KVB_KIT_OPTIONS for the
/// engine ("notebookbar" adds ":notebookbar" to the options), overwriting the names reserved
/// where the program started (common/ProcessEnvironment.hpp).
void setupEngineEnvironment(const std::string& uiMode);

/// Starts the engine thread (detached) and returns the future of the engine kit handle. Called
/// once, by the first kit. Throws when the thread cannot be started.
std::future<TVKit*> startEngineThread(std::shared_ptr<KitSocketPoll> firstPoll);

/// The engine thread's body: names the thread, sets the engine's environment, loads the engine
/// from the installation folder with the user profile in the application data folder, fulfils
/// `promise` (also with null), and runs the main loop. `firstPoll` is not kept: the first kit
/// ends and is destroyed like every other.
void runEngineThread(std::promise<TVKit*> promise, std::shared_ptr<KitSocketPoll> firstPoll);

/// Installs the kit's and the shell's callbacks into the engine and runs its main loop; returns
/// only when the engine's loop ends. `sharedKit` is held meanwhile.
void startMainLoop(TVKit* kit, const std::shared_ptr<TVKit>& sharedKit);

/// The kit handle whose main loop runs (set by startMainLoop), null before. Any thread.
TVKit* getMainLoopKit();

/// For tests that run no main loop: `kit` is taken as the main loop's kit (null for none).
void setMainLoopKitForTest(TVKit* kit);

/// The desktop shell's functions that the engine thread installs into the engine before its
/// main loop runs. The shell sets them once at start-up, before the first kit starts; unset
/// ones are installed as none (hooks) or skipped (registrations).
struct KitShellHooks
{
    /// The save-location dialog (installed with setSaveLocationPicker).
    TVKitSaveLocationPicker pickSaveLocation = nullptr;
    /// Opens the system's file manager at a file URL (installed with setShowInFolderHandler).
    void (*showFileInFolder)(const char* fileUrl) = nullptr;
    /// Installs the shell's clipboard callbacks into the kit.
    void (*registerClipboardCallbacks)(TVKit* kit) = nullptr;
    /// Installs the shell's file-open dialog into the kit; the installer's result.
    int (*registerFilePickerCallback)(TVKit* kit) = nullptr;
    /// Asks the shell to open the next file waiting in its queue (after every successful load).
    /// Any thread; it only posts to the shell's window.
    void (*postOpenNextQueuedFile)() = nullptr;
};
void setKitShellHooks(const KitShellHooks& hooks);

/// Tells the shell that a document has loaded, so that it opens the next file it was given
/// (KitShellHooks::postOpenNextQueuedFile); nothing without a shell. Any thread.
void postOpenNextQueuedFile();

// ---- the kit main ----

/// A document kit (on its own thread, named by the caller): makes the kit poll, obtains the
/// engine kit handle (the first kit starts the engine thread; all wait for the handle),
/// connects the kit to the server's kit listener `prisonerFd` with "hello", and waits until the
/// kit is told to end. `userInterface` is not used. Exceptions are logged, not thrown.
// NOLINTNEXTLINE(readability-identifier-naming)
void ovkit_main(int prisonerFd, const std::string& userInterface, std::size_t mobileAppDocId);

/// The process-wide engine kit handle (shared), empty until the first kit has it.
std::shared_ptr<TVKit> getSharedKit();

/// The same handle, published atomically for the configuration flush at shutdown; null before.
/// Any thread.
TVKit* getPublishedKit();

/// Has the engine write its configuration out (the kit option "flushconfig") when the engine
/// kit handle is published; nothing otherwise. Any thread; the server calls it at shutdown.
void flushEngineConfig();

/// The engine's version text, written once by the first kit; empty before any kit has started.
/// Any thread.
std::string getOVKitVersion();
