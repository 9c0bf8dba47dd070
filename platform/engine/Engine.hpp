// The stand-in document engine: a small engine of our own behind the engine kit interface
// (platform/engine/TVKit.h), built as the engine library that the document kit loads.
//
// One `Engine` per kit handle. It keeps what the kit registers with it (callbacks, options,
// hooks), runs the main loop (`runLoop`) on the thread that calls it, and owns one worker
// thread of its own, as a real engine does: the worker calls the registered callbacks from a
// foreign thread and posts work to the main loop, waking it through the kit's wake callback.
// Every operation the kit calls is written to the call log, which tests read through the
// test-control exports (platform/engine/TVKitTestControl.h); the kit never depends on it.
//
// Threads: every member may be called from any thread; the state is guarded by one mutex, and
// no lock is held while a kit callback runs. `runLoop` runs on at most one thread at a time.
#pragma once

#include "common/Mutex.hpp"
#include "platform/engine/Recovery.hpp"
#include "platform/engine/Scripts.hpp"
#include "platform/engine/TVKit.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tvengine
{

class EngineDocument;

/// One item of a clipboard.
struct ClipboardItem
{
    std::string mimeType;
    std::string content;
};

/// Fills `out` with malloc'd copies of `items` (the caller frees them all); false, with `out`
/// empty, for no items or when out of memory.
bool fillClipboardItems(const std::vector<ClipboardItem>& items, TVKitClipboardItems* out);

/// Every engine call, in order, as one text each ("kit.setOption(\"a\", \"b\")"): the first
/// and the newest ones up to Limit. The kit asks some questions on every pass of its loop, and
/// one engine serves the whole program: an unbounded log would grow as long as it runs.
/// The texts are packed back to back in blocks, not kept one allocation each: thousands of small
/// entries made among the engine's other allocations would each hold a page of its thread's heap
/// resident after everything else there was freed (megabytes after every document closed).
class CallLog
{
public:
    static constexpr std::size_t Limit = 16384;

    void add(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

private:
    /// Entries back to back in `text`, each ending at its offset in `ends`; the first `dropped`
    /// of them are gone.
    struct Block
    {
        std::string text;
        std::vector<std::size_t> ends;
        std::size_t dropped = 0;
    };
    static constexpr std::size_t BlockBytes = 64 * 1024;

    mutable Mutex _mutex;
    std::optional<std::string> _first GUARDED_BY(_mutex);
    std::deque<Block> _blocks GUARDED_BY(_mutex);
    /// The entries after the first.
    std::size_t _count GUARDED_BY(_mutex) = 0;
};

/// The engine's own thread: runs posted jobs one by one, in order.
class Worker
{
public:
    Worker();
    /// Runs the jobs still queued, then joins. A job may drop the last hold on the engine, so
    /// this can run on the worker thread itself: then the queue is drained right here and the
    /// thread, which keeps the shared state alive, finishes on its own.
    ~Worker();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);

    /// Waits until every job posted before the call has run. False on time-out.
    bool waitIdle(std::chrono::milliseconds timeout);

    /// The worker threads of the process that have not finished (a worker ends on its own
    /// thread when a job drops the last hold on its engine).
    static int runningForTest();

private:
    struct State
    {
        Mutex mutex;
        ConditionVariable cv;
        std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
        std::uint64_t posted GUARDED_BY(mutex) = 0;
        std::uint64_t done GUARDED_BY(mutex) = 0;
        bool stop GUARDED_BY(mutex) = false;
    };

    static void run(const std::shared_ptr<State>& state);
    /// Runs one job outside the lock; a job never takes the worker down.
    static void runJob(std::function<void()>& job);

    std::shared_ptr<State> _state;
    std::thread _thread;
};

class Engine : public std::enable_shared_from_this<Engine>
{
public:
    Engine(std::string installPath, std::string userProfileUrl);
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// The C handle of a new kit over `engine`; released with its entry 0.
    static TVKit* makeHandle(const std::shared_ptr<Engine>& engine);
    /// The engine behind a handle made by `makeHandle`, null for null.
    static Engine* fromHandle(TVKit* kit);

    CallLog& callLog() { return _callLog; }
    Recovery& recovery() { return _recovery; }
    Worker& worker() { return _worker; }
    ScriptHost& scripts() { return _scripts; }

    const std::string& installPath() const { return _installPath; }
    const std::string& userProfileUrl() const { return _userProfileUrl; }

    // ---- kit operations (see TVKit.h) ----
    std::string getError() const;
    void setError(std::string error);
    TVKitDocument* documentLoad(const char* url, const char* options);
    void registerCallback(TVKitCallback callback, void* data);
    void setOptionalFeatures(std::uint64_t features);
    void setDocumentPassword(const char* url, const char* password);
    std::string getVersionText() const;
    void runLoop(TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback, void* data);
    void setOption(const std::string& option, const std::string& value);
    void registerAnyInputCallback(TVKitAnyInputCallback callback, void* data);
    void setSaveLocationPicker(TVKitSaveLocationPicker picker);
    void setShowInFolderHandler(TVKitShowInFolderHandler handler, void* data);
    void setClipboardCallbacks(const TVKitClipboardCallbacks* callbacks);
    int setFilePickerCallback(const TVKitFilePickerCallbacks* callbacks);
    /// The shell's clipboard and file-open dialog as the kit installed them; null for none.
    const TVKitClipboardCallbacks* clipboardCallbacks() const;
    const TVKitFilePickerCallbacks* filePickerCallbacks() const;
    /// The shell's save-location picker and show-in-folder handler (with its data); null for none.
    TVKitSaveLocationPicker saveLocationPicker() const;
    std::pair<TVKitShowInFolderHandler, void*> showInFolderHandler() const;
    /// What a document offered the shell's clipboard last (before it calls
    /// setClipboardMimeTypes), and its items in `mimeTypes` (null or empty: every item) for
    /// getClipboardContent. False when every item asked for is empty.
    void setOfferedClipboard(std::vector<ClipboardItem> items);
    bool getClipboardContent(const char* const* mimeTypes, TVKitClipboardItems* items) const;

    // ---- main loop and worker ----

    /// Calls the wake callback of the running loop, if any; runLoop waits for it to finish.
    void wakeLoop();

    /// Queues `task` for the main loop and calls the wake callback (when the loop runs). Any
    /// thread.
    void postToMainLoop(std::function<void()> task);

    /// Calls the process-wide callback, on the calling thread. False when none is registered.
    bool fireCallback(int type, const char* payload);

    /// Runs the tasks queued for the main loop on the calling thread, as one pass of the loop
    /// would, for a caller that drives the kit's poll itself instead of running the loop. The
    /// number of tasks run; -1 while the loop runs (it runs them itself).
    int runMainLoopTasks();

    /// Makes a running `runLoop` return after its current poll callback, and wakes it.
    void stopLoop();

    /// Asks the any-input callback on the main loop and returns its answer; -1 when none is
    /// registered or the loop does not answer in time.
    int queryAnyInput(std::chrono::milliseconds timeout);

    /// Waits until `runLoop` runs (true) or the time-out passes (false).
    bool waitForLoop(std::chrono::milliseconds timeout);
    /// Waits until the loop has made at least `count` poll calls.
    bool waitForPollCalls(std::uint64_t count, std::chrono::milliseconds timeout);
    std::uint64_t pollCallCount() const;
    bool isLoopRunning() const;
    /// The timeout handed to the poll callback while nothing is queued (default -1: none).
    void setIdlePollTimeout(int timeoutMicroS);

    std::string getOption(const std::string& option) const;
    std::uint64_t getOptionalFeatures() const;

    /// The canned answers of hasLegacyScriptUse (false) and translateDocument (0) until a test
    /// sets others.
    bool hasLegacyScriptUse() const;
    int translateResult() const;
    void setLegacyScriptUseForTest(bool used);
    void setTranslateResultForTest(int result);

    /// Documents register here so that the engine can reach their views.
    void addDocument(EngineDocument* document);
    /// Whether it was the last one.
    bool removeDocument(EngineDocument* document);

    /// A new window id (dialogs): unique in the engine, from 1.
    std::uint64_t newWindowId();

    /// A user action on window `windowId`, asked of the engine as a whole: the document that
    /// shows the window takes it; an unknown window is ignored.
    void sendDialogEvent(std::uint64_t windowId, const std::string& arguments);

    /// The outcome of asking for a document's password.
    enum class PasswordAnswer
    {
        Right,
        Wrong, ///< only wrong ones were given
        None   ///< none was given (or nobody could be asked)
    };

    /// Asks the kit for the password of the document at `url` through the process-wide
    /// callback (`type` 20 to open, 21 to modify), on the calling thread, and compares its
    /// answers (setDocumentPassword during the callback) with `expected`. A wrong answer is
    /// asked again, a few times at most.
    PasswordAnswer askPassword(const std::string& url, int type, const std::string& expected);

private:
    const std::string _installPath;
    const std::string _userProfileUrl;
    CallLog _callLog;
    /// Outlives every document: each holds the engine.
    Recovery _recovery{_userProfileUrl};

    mutable Mutex _mutex;
    ConditionVariable _cv;
    std::string _error GUARDED_BY(_mutex);
    TVKitCallback _callback GUARDED_BY(_mutex) = nullptr;
    void* _callbackData GUARDED_BY(_mutex) = nullptr;
    std::uint64_t _optionalFeatures GUARDED_BY(_mutex) = 0;
    std::map<std::string, std::string> _options GUARDED_BY(_mutex);
    /// The answers to password requests being asked (askPassword), by document URL: the
    /// password given, or none.
    std::map<std::string, std::optional<std::string>> _passwordAnswers GUARDED_BY(_mutex);
    TVKitAnyInputCallback _anyInput GUARDED_BY(_mutex) = nullptr;
    void* _anyInputData GUARDED_BY(_mutex) = nullptr;
    TVKitSaveLocationPicker _saveLocationPicker GUARDED_BY(_mutex) = nullptr;
    TVKitShowInFolderHandler _showInFolder GUARDED_BY(_mutex) = nullptr;
    void* _showInFolderData GUARDED_BY(_mutex) = nullptr;
    const TVKitClipboardCallbacks* _clipboard GUARDED_BY(_mutex) = nullptr;
    const TVKitFilePickerCallbacks* _filePicker GUARDED_BY(_mutex) = nullptr;
    std::vector<ClipboardItem> _offeredClipboard GUARDED_BY(_mutex);
    std::vector<EngineDocument*> _documents GUARDED_BY(_mutex);
    std::uint64_t _nextWindowId GUARDED_BY(_mutex) = 1;
    bool _legacyScriptUse GUARDED_BY(_mutex) = false;
    int _translateResult GUARDED_BY(_mutex) = 0;

    // The main loop.
    std::deque<std::function<void()>> _mainTasks GUARDED_BY(_mutex);
    TVKitWakeCallback _wake GUARDED_BY(_mutex) = nullptr;
    void* _wakeData GUARDED_BY(_mutex) = nullptr;
    /// Wake callbacks being made: the loop does not return while one is (its data may go).
    int _wakesInFlight GUARDED_BY(_mutex) = 0;
    bool _loopRunning GUARDED_BY(_mutex) = false;
    bool _stopLoop GUARDED_BY(_mutex) = false;
    int _idlePollTimeout GUARDED_BY(_mutex) = -1;
    std::uint64_t _pollCalls GUARDED_BY(_mutex) = 0;

    /// Its jobs run on the worker, which is made after it and joined before it goes.
    ScriptHost _scripts{_worker};

    // Last: the worker's jobs may use everything above until it is joined.
    Worker _worker;
};

/// Call-log argument texts: a quoted text or null, a function or data pointer, a number. A text
/// over 4096 bytes is cut there, "...<N bytes>" (N its size) marking the cut.
std::string logText(const char* text);
/// A quoted text that may hold line breaks, written as "\n" and "\r"; cut as `logText` is.
std::string logBytes(std::string_view bytes);
std::string logPointer(const void* pointer, const char* what);
/// A null-terminated list of texts as "[\"a\", \"b\"]", or null.
std::string logList(const char* const* list);
/// The calling thread's name, as the system keeps it ("unnamed" when it has none), for the
/// calls that tests check the thread of.
std::string threadName();
template <typename Function> std::string logFunction(Function fn)
{
    return fn != nullptr ? "fn" : "null";
}
inline std::string logData(const void* data)
{
    return logPointer(data, "data");
}
inline std::string logBool(bool value)
{
    return value ? "true" : "false";
}

/// The local path of a "file:" URL (percent-decoded, up to any query or fragment); empty for any
/// other URL.
std::string pathOfFileUrl(const std::string& url);

/// A "file:" URL of a local path: every byte outside the unreserved ones and "/" encoded.
std::string fileUrlOf(const std::string& path);

/// Writes `text` to `path` through a new file beside it, flushed and renamed over it once
/// complete: 0, or the errno of the step that failed (the target is then as it was).
int writeReplacing(const std::string& path, const std::string& text);

/// Removes what writes to `path` (writeReplacing) killed midway left beside it, and nothing
/// else: regular files named "." + its name + "." + 6 letters and digits.
void removeReplacingTemporaries(const std::string& path);

/// A malloc'd copy of `text` (the caller frees it); null when out of memory.
char* mallocCopy(const std::string& text);

} // namespace tvengine
