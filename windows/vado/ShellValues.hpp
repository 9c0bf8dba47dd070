// The desktop shell's process-wide values: what start-up learns about the program, its data
// folder and the user, read by the rest of the shell.
//
// One object for the process (`ShellValues::get()`), built with the defaults below before the
// program's entry runs and filled in by start-up. Paths are in the host's form: folders use "/"
// and the program's folder ends in "/", where the shell's Windows form would use "\".
//
// Threads: start-up fills the values on the UI thread before the server thread starts; from then
// on `exeDir`, `dataDir`, `uiLanguage`, `remoteDebuggingPort`, `appUserModelId`,
// `instanceName`, `userDisplayName`, `programFolderUri` and `testDocumentsDir` are only read,
// from any thread.
// `hiddenOwnerWindow` is set once the window exists, before the server thread starts, and only
// read from then on (worker threads post to it). `translations` is filled before the server
// starts and read on the UI thread only; so are `showCommand`, `recentFiles`, `filesToOpen` and
// `messageLoopRunning`, which the UI thread alone also writes. No lock: nothing writes once
// other threads can read.
#pragma once

#include "common/RecentFiles.hpp"
#include "platform/ui/Types.hpp"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

struct ShellValues
{
    /// The shell's texts by (context, source), both UTF-8 compared byte by byte; the value is
    /// the translated text.
    using Translations = std::map<std::pair<std::string, std::string>, std::u16string>;

    /// The program's folder, UTF-8, ending in "/"; empty until start-up sets it.
    std::string exeDir;
    /// The data folder, UTF-8, without a trailing "/"; empty until start-up sets it.
    std::string dataDir;
    /// The user-interface language tag as start-up found it (for example "de_DE.UTF-8").
    std::string uiLanguage = "en-US";
    /// The browser's remote-debugging port from the test variable (digits only), or empty.
    std::u16string remoteDebuggingPort;
    /// The never-shown window that owns the shell's application-wide boxes and receives the
    /// work that belongs to no document window; 0 until start-up makes it.
    ui::WindowHandle hiddenOwnerWindow = 0;
    /// The shell's own user-interface texts for `uiLanguage`; empty when there is no file.
    Translations translations;

    /// A file waiting to be opened: the name its tab shows (the file name of its local path)
    /// and the argument as it was given (a file URI or a path), both UTF-8.
    struct QueuedFile
    {
        std::string displayName;
        std::string argument;
        friend bool operator==(const QueuedFile&, const QueuedFile&) = default;
    };

    /// How the program was asked to show its first window; document windows are first shown so.
    ui::ShowCommand showCommand = ui::ShowCommand::ShowNormal;
    /// The recently opened documents; start-up loads the data folder's list into it.
    RecentFiles recentFiles;
    /// The files still to open, front first: opened one at a time, each when the one before has
    /// loaded (or was found open already).
    std::deque<QueuedFile> filesToOpen;
    /// The application's identity, by which the desktop groups its windows.
    std::u16string appUserModelId;
    /// What one instance is per user, data folder and elevation: the name of its single-instance
    /// lock and the title of its hidden owner window.
    std::u16string instanceName;
    /// Whether the UI thread's message loop runs; a hand-over from a second instance is refused
    /// (and retried by it) until then.
    bool messageLoopRunning = false;
    /// The user's name as the desktop shows it (the account's full name, else its login name),
    /// UTF-8; none when the account cannot be read.
    std::optional<std::string> userDisplayName;
    /// `exeDir` as a "file" URI: the base of the shell's page addresses.
    std::string programFolderUri;
    /// The folder the file dialogs start in under test (VADO_TEST_DOCUMENTS_DIR), or empty.
    std::u16string testDocumentsDir;
    /// The crash dump that a page was told about and has not yet dismissed or sent, UTF-16;
    /// empty for none. The UI thread reads and writes it.
    std::u16string pendingCrashDump;
    /// The hosts (lower-cased) whose logins from another address than an account's site the
    /// user let through to the browser's own prompt; it only grows. The UI thread reads and
    /// writes it.
    std::set<std::string> letThroughLoginHosts;

    /// The process's values.
    static ShellValues& get();

    /// Puts every value back to its default. Tests only, with no other thread using the values.
    static void resetForTest();
};
