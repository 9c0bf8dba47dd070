// The stand-in engine's kit: its operation table and the engine behind it.

#include "platform/engine/Engine.hpp"
#include "common/Mutex.hpp"
#include "platform/engine/Guarded.hpp"

#include "platform/engine/Content.hpp"
#include "platform/engine/Document.hpp"
#include "platform/engine/Structure.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <pthread.h>

namespace tvengine
{

// ---- call-log texts -----------------------------------------------------------------------

namespace
{
/// What the call log shows of one text: a megabyte-long argument would otherwise be copied
/// into the log several times over and kept there for the life of the engine.
constexpr std::size_t MaxLoggedText = 4096;

/// `text` quoted, cut at `MaxLoggedText` bytes (on a character boundary) with "...<N bytes>"
/// after the cut; with `escapeBreaks` line breaks are written as "\n" and "\r".
std::string quoted(std::string_view text, bool escapeBreaks)
{
    // The cut must not split a UTF-8 character. Bytes of the form 10xxxxxx continue a character,
    // so the cut moves back until the first dropped byte starts one. With a three-byte character
    // at offsets 4095 to 4097, byte 4096 is a continuation, so the cut moves to 4095 and the whole
    // character is left out.
    std::size_t shown = std::min(text.size(), MaxLoggedText);
    while (shown < text.size() && shown > 0 &&
           (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
        --shown;
    std::string out = "\"";
    for (const char c : text.substr(0, shown))
    {
        if (escapeBreaks && c == '\n')
            out += "\\n";
        else if (escapeBreaks && c == '\r')
            out += "\\r";
        else
            out += c;
    }
    // The note gives the full size of the text, not the number of bytes cut off, and stands inside
    // the closing quote: a 5000-byte ASCII text ends in ...<5000 bytes>".
    if (shown < text.size())
        out += "...<" + std::to_string(text.size()) + " bytes>";
    out += '"';
    return out;
}
} // namespace

// A null pointer is logged as the bare word null, while an empty string gives a pair of quotes, so
// the two stay distinct in the log. Line breaks are kept as they are.
std::string logText(const char* text)
{
    return text == nullptr ? std::string("null") : quoted(text, false);
}

std::string logBytes(std::string_view bytes)
{
    // One entry a line.
    return quoted(bytes, true);
}

// The log gets the word in `what` instead of the address, so the same calls give the same entries
// from one run to the next.
std::string logPointer(const void* pointer, const char* what)
{
    return pointer != nullptr ? what : "null";
}

// The list ends at its first null entry, as C string lists do. A null list gives null, a list with
// no entries gives [], and two entries give ["a", "b"].
std::string logList(const char* const* list)
{
    if (list == nullptr)
        return "null";
    std::string text = "[";
    for (const char* const* item = list; *item != nullptr; ++item)
        text += (item == list ? "" : ", ") + logText(*item);
    return text + ']';
}

std::string threadName()
{
    // Linux limits a thread name to 16 bytes with its terminating zero, so this buffer holds the
    // longest one.
    char name[16] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0)
        return "unnamed";
    return name;
}

// Packs the items into three parallel C arrays. The arrays, the type names and the contents are
// separate malloc blocks that pass to the caller, who has to free them one by one. Whenever this
// returns false, `out` holds a zero count and null pointers, so there is nothing to free.
bool fillClipboardItems(const std::vector<ClipboardItem>& items, TVKitClipboardItems* out)
{
    *out = TVKitClipboardItems{0, nullptr, nullptr, nullptr};
    const std::size_t count = items.size();
    if (count == 0)
        return false;
    // calloc leaves the entries null and the sizes zero, so an entry whose copy fails below is
    // seen as a null pointer with size 0.
    out->mimeTypes = static_cast<char**>(std::calloc(count, sizeof(char*)));
    out->contents = static_cast<char**>(std::calloc(count, sizeof(char*)));
    out->sizes = static_cast<std::size_t*>(std::calloc(count, sizeof(std::size_t)));
    if (out->mimeTypes == nullptr || out->contents == nullptr || out->sizes == nullptr)
    {
        // One or two of the arrays may have been allocated. free accepts null, so all three can go
        // through it without a check.
        std::free(out->mimeTypes);
        std::free(out->contents);
        std::free(out->sizes);
        *out = TVKitClipboardItems{0, nullptr, nullptr, nullptr};
        return false;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        out->mimeTypes[i] = mallocCopy(items[i].mimeType);
        // Contents are raw bytes with no terminating zero, so their length is known from `sizes`
        // alone. At least one byte is asked for because malloc(0) may return null, which would
        // make an empty item look like a failed allocation.
        out->contents[i] =
            static_cast<char*>(std::malloc(std::max<std::size_t>(1, items[i].content.size())));
        if (out->contents[i] != nullptr)
        {
            std::memcpy(out->contents[i], items[i].content.data(), items[i].content.size());
            out->sizes[i] = items[i].content.size();
        }
    }
    out->count = count;
    return true;
}

// Returns a zero-terminated copy that the caller releases with free, or null when memory runs out.
// The size is that of the string, so zero bytes inside the text are copied too, though a C reader
// stops at the first of them.
char* mallocCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Stores entries back to back in text blocks, with the end offset of each, instead of as one
// string per entry. The first entry is held apart in `_first`; `_count` covers just those in the
// blocks. Once the limit is reached, each new entry pushes out the oldest one in the blocks.
void CallLog::add(std::string entry)
{
    MutexLock lock(_mutex);
    // The first stays: the hook, or what came after a clear.
    if (!_first)
    {
        _first = std::move(entry);
        return;
    }
    // The added 1 stands for `_first`. With a limit of 3, the log holds the first entry and two
    // others; a third other entry finds `_count` at 2, drops the oldest and brings the count back
    // to 2.
    if (_count + 1 >= Limit)
    {
        Block& oldest = _blocks.front();
        // Dropping an entry just raises a counter: the text of a block stays in memory until its
        // last entry is dropped, and then the block goes as a whole. This avoids shifting the text
        // and the offsets for every new entry.
        if (++oldest.dropped == oldest.ends.size())
            _blocks.pop_front();
        --_count;
    }
    // The drop above may have removed the last block, hence the test for an empty list. An entry
    // longer than `BlockBytes` gets a block of its own, as it fits in none that exists.
    if (_blocks.empty() || _blocks.back().text.size() + entry.size() > BlockBytes)
    {
        Block& block = _blocks.emplace_back();
        // Reserving the full size at once means that appending up to `BlockBytes` never moves the
        // block's text.
        block.text.reserve(std::max(BlockBytes, entry.size()));
    }
    Block& block = _blocks.back();
    block.text += entry;
    // Offsets are ends, not starts: entries of 3 and 5 bytes give 3 and 8. An entry begins where
    // the one before it ends, and the first begins at 0.
    block.ends.push_back(block.text.size());
    ++_count;
}

// Rebuilds the entries as separate strings, oldest first, with the kept first entry in front.
// Entries dropped between it and the others leave no mark in the result.
std::vector<std::string> CallLog::entries() const
{
    MutexLock lock(_mutex);
    std::vector<std::string> result;
    // The blocks are filled only after `_first` is set, and `clear` empties both, so without a
    // first entry there is nothing else to return.
    if (!_first)
        return result;
    result.reserve(_count + 1);
    result.push_back(*_first);
    for (const Block& block : _blocks)
        for (std::size_t i = block.dropped; i < block.ends.size(); ++i)
        {
            // Dropped entries keep their offsets in `ends`, so the begin of the first kept entry
            // can still be read from the one before it. With ends 3 and 8 and one dropped, entry 1
            // is the 5 bytes from offset 3.
            const std::size_t begin = i == 0 ? 0 : block.ends[i - 1];
            result.emplace_back(block.text, begin, block.ends[i] - begin);
        }
    return result;
}

void CallLog::clear()
{
    MutexLock lock(_mutex);
    // With `_first` empty, the next entry added becomes the new first one and is kept for as long
    // as the log is not cleared again.
    _first.reset();
    _blocks.clear();
    _count = 0;
}

// ---- the worker thread -----------------------------------------------------------------------

namespace
{
/// Worker threads that have not finished, across all engines of the process.
std::atomic<int> runningWorkers{0};
} // namespace

// The thread gets its own reference to the shared state and never touches the Worker object. That
// is what lets the Worker be destroyed from within one of its own jobs while the thread is still
// finishing.
Worker::Worker()
    : _state(std::make_shared<State>()), _thread(
                                             [state = _state]() mutable
                                             {
                                                 ++runningWorkers;
                                                 run(state);
                                                 // The shared state goes before the thread counts
                                                 // as finished.
                                                 state.reset();
                                                 --runningWorkers;
                                             })
{
}

// A thread counts from the moment it starts to run, not from the construction of its Worker, and
// stops counting after it has let go of its state. The number covers the whole process, not one
// engine.
int Worker::runningForTest()
{
    return runningWorkers.load();
}

// Jobs already queued are run, not thrown away, on both paths. From another thread the destructor
// blocks until the worker has emptied its queue and ended. On the worker's own thread, which is
// the case when a job held the last reference to the Worker's owner, joining would mean waiting
// for itself, so it empties the queue here and detaches.
Worker::~Worker()
{
    if (std::this_thread::get_id() == _thread.get_id())
    {
        UniqueMutexLock lock(_state->mutex);
        while (!_state->jobs.empty())
        {
            std::function<void()> job = std::move(_state->jobs.front());
            _state->jobs.pop_front();
            // The job runs without the lock, so it may post further jobs. They land in the same
            // queue, and the loop picks them up because it tests the queue again each time.
            lock.unlock();
            runJob(job);
            lock.lock();
            ++_state->done;
        }
        // When this destructor returns, control goes back into `run`, which still holds the state.
        // It finds `stop` set and the queue empty, and so leaves its loop without using the
        // Worker.
        _state->stop = true;
        lock.unlock();
        _thread.detach();
        return;
    }
    {
        MutexLock lock(_state->mutex);
        _state->stop = true;
    }
    // Wakes the worker if it sleeps on an empty queue. `stop` was set under the mutex, so the
    // worker either sees it before it goes to sleep or is already waiting and gets this
    // notification.
    _state->cv.notifyAll();
    _thread.join();
}

// Jobs run one at a time in the order they were posted. The condition variable is shared by the
// sleeping worker and by callers of `waitIdle`, so all are notified: waking a single waiter could
// reach one of those callers and leave the worker asleep.
void Worker::post(std::function<void()> job)
{
    {
        MutexLock lock(_state->mutex);
        _state->jobs.push_back(std::move(job));
        ++_state->posted;
    }
    _state->cv.notifyAll();
}

// Waits for the jobs posted up to now, not for an empty queue. The target is the count of posted
// jobs at the call: with 7 posted and 5 done it waits for 7, and an eighth job posted meanwhile
// does not prolong the wait. Called from a job, it could only time out, since that job itself is
// not yet counted as done.
bool Worker::waitIdle(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(_state->mutex);
    const std::uint64_t target = _state->posted;
    while (_state->done < target && _state->cv.waitUntil(lock, deadline))
    {
    }
    // The counter is read again after a timeout, so work that finished right at the deadline still
    // counts as done.
    return _state->done >= target;
}

// Exceptions of a job end here: one leaving the thread's function would terminate the process.
void Worker::runJob(std::function<void()>& job)
{
    try
    {
        job();
    }
    catch (...)
    {
    }
    // Destroyed here, outside the lock: it may hold the last reference to the engine.
    job = nullptr;
}

// The thread's main loop. The lock is held while the queue and the counters are used and released
// while a job runs, so `post` and `waitIdle` are not blocked by a long job.
void Worker::run(const std::shared_ptr<State>& state)
{
    UniqueMutexLock lock(state->mutex);
    for (;;)
    {
        while (!state->stop && state->jobs.empty())
            state->cv.wait(lock);
        // The queue is tested, not `stop`: a worker told to stop with three jobs left runs all
        // three before it returns.
        if (state->jobs.empty())
            return; // stopping, and nothing is left
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        runJob(job);
        lock.lock();
        // Counted after the job has been run and destroyed, so `waitIdle` returning true also
        // means that whatever those jobs had captured has been released.
        ++state->done;
        state->cv.notifyAll();
    }
}

// ---- the engine ----------------------------------------------------------------------------

namespace
{

/// Runs the main loop's tasks in order, each destroyed before the next runs; a task that
/// throws does not stop the others.
void runTasks(std::deque<std::function<void()>>& tasks)
{
    // The callers swap the queue into a local deque first. A task that posts another one therefore
    // adds to the engine's queue and not to this deque, which must not change while it is
    // iterated.
    for (auto& task : tasks)
    {
        try
        {
            task();
        }
        catch (...)
        {
        }
        task = nullptr;
    }
}

/// The kit object handed to the caller: the C handle with the engine behind it.
struct KitHandle : TVKit
{
    // Keeps the engine alive for as long as the handle exists. Deleting the handle gives up this
    // one reference; the engine itself goes when the last owner lets go.
    std::shared_ptr<Engine> engine;
};

Engine* engineOf(TVKit* kit)
{
    return Engine::fromHandle(kit);
}

void kitDestroy(TVKit* kit)
{
    guardedVoid(
        [kit]
        {
            // The conversion goes straight to the handle, without the check of the operation table
            // that `engineOf` makes, so that a null kit is quietly accepted.
            KitHandle* handle = static_cast<KitHandle*>(kit);
            if (handle == nullptr)
                return;
            // The entry is written before the delete because the handle's reference may be the
            // last one, and the log goes with the engine.
            handle->engine->callLog().add("kit.destroy()");
            delete handle;
        });
}

char* kitGetError(TVKit* kit)
{
    return guarded<char*>(nullptr,
                          [kit]
                          {
                              Engine* engine = engineOf(kit);
                              engine->callLog().add("kit.getError()");
                              // The text is the caller's to free. It is empty, not null, when
                              // there is no error, and reading it does not reset it.
                              return mallocCopy(engine->getError());
                          });
}

TVKitDocument* kitDocumentLoad(TVKit* kit, const char* url, const char* options)
{
    return guarded<TVKitDocument*>(nullptr,
                                   [=]
                                   {
                                       Engine* engine = engineOf(kit);
                                       engine->callLog().add("kit.documentLoad(" + logText(url) +
                                                             ", " + logText(options) + ")");
                                       return engine->documentLoad(url, options);
                                   });
}

void kitRegisterCallback(TVKit* kit, TVKitCallback callback, void* data)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.registerCallback(" + logFunction(callback) + ", " +
                                  logData(data) + ")");
            engine->registerCallback(callback, data);
        });
}

void kitSetOptionalFeatures(TVKit* kit, std::uint64_t features)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.setOptionalFeatures(" + std::to_string(features) + ")");
            engine->setOptionalFeatures(features);
        });
}

void kitSetDocumentPassword(TVKit* kit, const char* url, const char* password)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            // The password itself never reaches the log.
            engine->callLog().add("kit.setDocumentPassword(" + logText(url) + ", " +
                                  (password != nullptr ? "password" : "null") + ")");
            engine->setDocumentPassword(url, password);
        });
}

char* kitGetVersionText(TVKit* kit)
{
    return guarded<char*>(nullptr,
                          [kit]
                          {
                              Engine* engine = engineOf(kit);
                              engine->callLog().add("kit.getVersionText()");
                              return mallocCopy(engine->getVersionText());
                          });
}

void kitRunLoop(TVKit* kit, TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback,
                void* data)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            // Logged before the loop starts, because `runLoop` returns only when the loop ends.
            // Written afterwards, the entry would stand behind those of every call made from
            // inside the loop.
            engine->callLog().add("kit.runLoop(" + logFunction(pollCallback) + ", " +
                                  logFunction(wakeCallback) + ", " + logData(data) + ")");
            engine->runLoop(pollCallback, wakeCallback, data);
        });
}

void kitSendDialogEvent(TVKit* kit, std::uint64_t windowId, const char* arguments)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.sendDialogEvent(" + std::to_string(windowId) + ", " +
                                  logText(arguments) + ")");
            // A null argument text becomes an empty string here, as the engine's method takes a
            // std::string, which must not be built from null. The log line above still tells the
            // two apart.
            engine->sendDialogEvent(windowId, arguments != nullptr ? arguments : "");
        });
}

void kitSetOption(TVKit* kit, const char* option, const char* value)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.setOption(" + logText(option) + ", " + logText(value) + ")");
            // A null option name is logged and then ignored, while a null value is stored as an
            // empty one.
            if (option != nullptr)
                engine->setOption(option, value != nullptr ? value : "");
        });
}

/// The document at a path or "file:" URL, as its file holds it; none when it cannot be read.
std::optional<Content> contentAt(const char* filePath)
{
    if (filePath == nullptr)
        return std::nullopt;
    const std::string given = filePath;
    const std::string path = given.starts_with("file://") ? pathOfFileUrl(given) : given;
    try
    {
        return readContent(path);
    }
    catch (const ContentError&)
    {
        return std::nullopt;
    }
}

char* kitExtractLinkTargets(TVKit* kit, const char* filePath)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              engineOf(kit)->callLog().add("kit.extractLinkTargets(" +
                                                           logText(filePath) + ")");
                              const std::optional<Content> content = contentAt(filePath);
                              // A file that cannot be read gives the same answer as a null path,
                              // an empty JSON object, and sets no engine error. The result is null
                              // only if the copy fails.
                              return mallocCopy(content ? linkTargets(*content) : "{}");
                          });
}

void kitTrimMemory(TVKit* kit, int target)
{
    guardedVoid(
        [=] { engineOf(kit)->callLog().add("kit.trimMemory(" + std::to_string(target) + ")"); });
}

char* kitExtractDocumentStructure(TVKit* kit, const char* filePath, const char* filter)
{
    return guarded<char*>(
        nullptr,
        [=]
        {
            engineOf(kit)->callLog().add("kit.extractDocumentStructure(" + logText(filePath) +
                                         ", " + logText(filter) + ")");
            const std::optional<Content> content = contentAt(filePath);
            if (!content)
                return mallocCopy("{}");
            const std::string what = filter != nullptr ? filter : "";
            // The filter is matched by prefix: whatever begins with "text" asks for the body text,
            // and the rest, an empty filter included, asks for the structure. Both helpers get the
            // whole filter, so they can read what follows the prefix.
            return mallocCopy(what.starts_with("text") ? bodyText(*content, what)
                                                       : documentStructure(*content, what));
        });
}

void kitRegisterAnyInputCallback(TVKit* kit, TVKitAnyInputCallback callback, void* data)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.registerAnyInputCallback(" + logFunction(callback) + ", " +
                                  logData(data) + ")");
            engine->registerAnyInputCallback(callback, data);
        });
}

void kitSetSaveLocationPicker(TVKit* kit, TVKitSaveLocationPicker picker)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.setSaveLocationPicker(" + logFunction(picker) + ")");
            engine->setSaveLocationPicker(picker);
        });
}

void kitCancelScriptCall(TVKit* kit, const char* callId)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.cancelScriptCall(" + logText(callId) + ")");
            if (callId != nullptr)
                engine->scripts().cancelCall(callId);
        });
}

void kitReleaseScriptCallOwner(TVKit* kit, const void* owner)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.releaseScriptCallOwner(" + logPointer(owner, "owner") + ")");
            engine->scripts().releaseOwner(owner);
        });
}

void kitExecuteScript(TVKit* kit, const char* script, std::size_t scriptLength,
                      const char* argument, std::size_t argumentLength, int number,
                      TVKitScriptConsoleCallback console, void* consoleData,
                      TVKitScriptProxyCallback proxy, void* proxyData, TVKitScriptResult* result)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            // Script and argument come with explicit lengths and need no terminating zero. For a
            // null pointer the length passed along is ignored and set to 0, so the view never
            // spans memory that is not there.
            const std::string_view text(script != nullptr ? script : "",
                                        script != nullptr ? scriptLength : 0);
            const std::string_view arg(argument != nullptr ? argument : "",
                                       argument != nullptr ? argumentLength : 0);
            engine->callLog().add("kit.executeScript(" + logBytes(text) + ", " + logBytes(arg) +
                                  ", " + std::to_string(number) + ", " + logFunction(console) +
                                  ", " + logData(consoleData) + ", " + logFunction(proxy) + ", " +
                                  logData(proxyData) + ")");
            const ScriptHost::Result outcome =
                engine->scripts().run(text, {console, consoleData, proxy, proxyData});
            // The script has run by now: a caller that passes no result still gets its side
            // effects and gives up just the answer.
            if (result == nullptr)
                return;
            // Null means the script gave no such value, while an empty value comes back as an
            // empty string. Both copies pass to the caller, who frees them.
            result->ok = outcome.hasOk ? mallocCopy(outcome.ok) : nullptr;
            result->err = outcome.hasErr ? mallocCopy(outcome.err) : nullptr;
            result->legacyKemoApi = outcome.legacyKemoApi;
        });
}

void kitReturnProxyCall(TVKit* kit, const char* callId, const char* result,
                        std::size_t resultLength)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            const std::string_view answer(result != nullptr ? result : "",
                                          result != nullptr ? resultLength : 0);
            engine->callLog().add("kit.returnProxyCall(" + logText(callId) + ", " +
                                  logBytes(answer) + ")");
            if (callId != nullptr)
                engine->scripts().returnProxyCall(callId, answer);
        });
}

bool kitHasLegacyScriptUse(TVKit* kit)
{
    return guarded<bool>(false,
                         [=]
                         {
                             // Reads a flag of the engine that `setLegacyScriptUseForTest` sets;
                             // the scripts that were run are not consulted here.
                             Engine* engine = engineOf(kit);
                             engine->callLog().add("kit.hasLegacyScriptUse()");
                             return engine->hasLegacyScriptUse();
                         });
}

void kitSetShowInFolderHandler(TVKit* kit, TVKitShowInFolderHandler handler, void* data)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.setShowInFolderHandler(" + logFunction(handler) + ", " +
                                  logData(data) + ")");
            engine->setShowInFolderHandler(handler, data);
        });
}

void kitSetClipboardCallbacks(TVKit* kit, const TVKitClipboardCallbacks* callbacks)
{
    guardedVoid(
        [=]
        {
            Engine* engine = engineOf(kit);
            engine->callLog().add("kit.setClipboardCallbacks(" + logPointer(callbacks, "table") +
                                  ")");
            engine->setClipboardCallbacks(callbacks);
        });
}

int kitSetFilePickerCallback(TVKit* kit, const TVKitFilePickerCallbacks* callbacks)
{
    return guarded<int>(0,
                        [=]
                        {
                            Engine* engine = engineOf(kit);
                            engine->callLog().add("kit.setFilePickerCallback(" +
                                                  logPointer(callbacks, "table") + ")");
                            return engine->setFilePickerCallback(callbacks);
                        });
}

bool kitGetClipboardContent(TVKit* kit, const char* const* mimeTypes, TVKitClipboardItems* items)
{
    return guarded<bool>(false,
                         [=]
                         {
                             Engine* engine = engineOf(kit);
                             // The thread's name is part of the entry, so the log shows which
                             // thread asked for the clipboard.
                             engine->callLog().add("kit.getClipboardContent(" + logList(mimeTypes) +
                                                   ") on " + threadName());
                             return items != nullptr &&
                                    engine->getClipboardContent(mimeTypes, items);
                         });
}

int kitTranslateDocument(TVKit* kit, const char* fromUrl, const char* toUrl, const char* language)
{
    return guarded<int>(-1,
                        [=]
                        {
                            Engine* engine = engineOf(kit);
                            engine->callLog().add("kit.translateDocument(" + logText(fromUrl) +
                                                  ", " + logText(toUrl) + ", " + logText(language) +
                                                  ")");
                            // The file is never changed: 0 leaves it as it is, like the other
                            // answers a test may ask for.
                            return engine->translateResult();
                        });
}

TVKitClass makeKitClass()
{
    // The braces set the whole table to null first, so an operation that is not assigned below is
    // a null pointer and not garbage.
    TVKitClass table{};
    table.destroy = kitDestroy;
    table.getError = kitGetError;
    table.documentLoad = kitDocumentLoad;
    table.registerCallback = kitRegisterCallback;
    table.setOptionalFeatures = kitSetOptionalFeatures;
    table.setDocumentPassword = kitSetDocumentPassword;
    table.getVersionText = kitGetVersionText;
    table.runLoop = kitRunLoop;
    table.sendDialogEvent = kitSendDialogEvent;
    table.setOption = kitSetOption;
    table.extractLinkTargets = kitExtractLinkTargets;
    table.trimMemory = kitTrimMemory;
    table.extractDocumentStructure = kitExtractDocumentStructure;
    table.registerAnyInputCallback = kitRegisterAnyInputCallback;
    table.setSaveLocationPicker = kitSetSaveLocationPicker;
    table.cancelScriptCall = kitCancelScriptCall;
    table.releaseScriptCallOwner = kitReleaseScriptCallOwner;
    table.hasLegacyScriptUse = kitHasLegacyScriptUse;
    table.setShowInFolderHandler = kitSetShowInFolderHandler;
    table.setClipboardCallbacks = kitSetClipboardCallbacks;
    table.setFilePickerCallback = kitSetFilePickerCallback;
    table.getClipboardContent = kitGetClipboardContent;
    table.translateDocument = kitTranslateDocument;
    table.executeScript = kitExecuteScript;
    table.returnProxyCall = kitReturnProxyCall;
    return table;
}

// One table serves all kits. Its address also marks a handle as one of this engine: `makeHandle`
// stores it and `fromHandle` compares against it, so a copy of the table with the same contents
// would not be accepted.
const TVKitClass KitClass = makeKitClass();

} // namespace

std::string pathOfFileUrl(const std::string& url)
{
    static const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return {};
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i)
    {
        const char c = url[i];
        // Decoding needs two hex digits after the percent sign. Otherwise, as in 50%.odt or with a
        // % at the very end, the sign is kept as a plain character. The casts matter because
        // isxdigit is undefined for negative values, which bytes above 127 can be as plain char.
        if (c == '%' && i + 2 < url.size() &&
            std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(url[i + 2])))
        {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign. A decoded
            // character is not looked at again, so %23 puts a # into the path instead of ending
            // it.
            i += 2;
        }
        else if (c == '?' || c == '#')
            break;
        else
            path += c;
    }
    return path;
}

Engine::Engine(std::string installPath, std::string userProfileUrl)
    : _installPath(std::move(installPath)), _userProfileUrl(std::move(userProfileUrl))
{
}

Engine::~Engine() = default;

// The engine must already be owned by a shared_ptr, which `documentLoad` also relies on through
// shared_from_this. The handle is released by the table's destroy operation.
TVKit* Engine::makeHandle(const std::shared_ptr<Engine>& engine)
{
    auto* handle = new KitHandle();
    handle->pClass = &KitClass;
    handle->engine = engine;
    return handle;
}

Engine* Engine::fromHandle(TVKit* kit)
{
    // The table's address is checked before the downcast, as the cast itself verifies nothing.
    // Throwing spares the callers a null check: they use the returned pointer directly. The
    // pointer is borrowed and holds only while something owns the engine.
    if (kit == nullptr || kit->pClass != &KitClass)
        throw std::invalid_argument("not a kit of this engine");
    return static_cast<KitHandle*>(kit)->engine.get();
}

std::string Engine::getError() const
{
    MutexLock lock(_mutex);
    return _error;
}

void Engine::setError(std::string error)
{
    MutexLock lock(_mutex);
    _error = std::move(error);
}

namespace
{
/// The value of the load option `name` ("<name>=<value>" among the comma-separated pieces of
/// `options`), percent-decoded; empty when it is not there.
std::string loadOption(const char* options, std::string_view name)
{
    if (options == nullptr)
        return {};
    const std::string_view text(options);
    std::size_t start = 0;
    // The last piece has no comma behind it: `end` becomes the text's size, `start` goes one past
    // it and the loop ends. An empty text is looked at once, as a single empty piece.
    while (start <= text.size())
    {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // The equals sign must come right after the name, so a longer option name with the same
        // beginning does not match. If a name occurs twice, the first one wins. A comma inside a
        // value has to be percent-encoded, since the text is split before it is decoded.
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
            return percentDecoded(piece.substr(name.size() + 1));
        start = end + 1;
    }
    return {};
}
} // namespace

// Every failure returns null and leaves its reason in the engine's error text, where `getError`
// finds it. The order matters: the content is read first, a recovered copy may then replace it,
// and the passwords are checked on whichever content is in use at that point.
TVKitDocument* Engine::documentLoad(const char* url, const char* options)
{
    if (url == nullptr || *url == '\0')
    {
        setError("No document URL given");
        return nullptr;
    }
    const std::string path = pathOfFileUrl(url);
    if (path.empty())
    {
        setError(std::string("Unsupported URL: ") + url);
        return nullptr;
    }

    // A save killed midway leaves its temporary beside the document.
    removeReplacingTemporaries(path);

    Content content;
    try
    {
        content = readContent(path);
    }
    catch (const ContentError& error)
    {
        setError(error.what());
        return nullptr;
    }

    // A document recovered after a crash opens with what its recovered copy holds, as changes
    // its own file lacks: saving it puts them into the file. A copy that cannot be read, or is
    // of another type, leaves the document as its file has it.
    bool recovered = false;
    // The option's value is decoded once by `loadOption` and again as a URL by `pathOfFileUrl`. A
    // percent sign in the file's name therefore arrives encoded twice: a%b is a%25b in the URL and
    // a%2525b in the option.
    if (const std::string copy = pathOfFileUrl(loadOption(options, "RecoveredFrom")); !copy.empty())
    {
        try
        {
            Content saved = readContent(copy);
            if (saved.type == content.type)
            {
                content = std::move(saved);
                recovered = true;
            }
        }
        catch (const ContentError&)
        {
        }
    }

    // If the path has no slash, rfind returns npos, and adding 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!content.password.empty())
    {
        switch (askPassword(url, TVKIT_CALLBACK_DOCUMENT_PASSWORD, content.password))
        {
        case PasswordAnswer::Right:
            break;
        case PasswordAnswer::Wrong:
            setError("The password of '" + name + "' is wrong");
            return nullptr;
        case PasswordAnswer::None:
            setError("'" + name + "' is password-protected and no password was given");
            return nullptr;
        }
    }
    // Without its password to modify the document opens read-only.
    const bool modifyLocked = !content.modifyPassword.empty() &&
                              askPassword(url, TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY,
                                          content.modifyPassword) != PasswordAnswer::Right;

    // The kit names the document's certificate authority just before the load (empty or unset:
    // none); the document keeps it, so a later load's authority does not become this one's.
    const char* authority = std::getenv("OV_CERTIFICATE_AUTHORITY_PATH");
    // The document gets an owning reference to the engine, so the engine outlives the caller's kit
    // handle for as long as the document keeps it. `content` is moved away here and must not be
    // used afterwards.
    auto document = std::make_shared<EngineDocument>(shared_from_this(), url, path,
                                                     std::move(content), modifyLocked);
    document->setAuthorityFolder(authority != nullptr ? authority : "");
    if (recovered)
        document->setModifiedForTheRecoveredCopy();

    // Clears what an earlier failed load may have left, so that after a success the error text is
    // empty.
    setError({});
    return EngineDocument::makeHandle(std::move(document));
}

// Asks the kit for the password of `url` and compares the answer with `expected`, up to three
// times. The answer does not come as a return value: the callback leads to `setDocumentPassword`,
// which puts it into `_passwordAnswers`, and this method takes it out again.
Engine::PasswordAnswer Engine::askPassword(const std::string& url, int type,
                                           const std::string& expected)
{
    // A kit that keeps giving wrong passwords does not keep the load going for ever.
    constexpr int MaxAttempts = 3;
    bool wrongSeen = false;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt)
    {
        {
            MutexLock lock(_mutex);
            // Removes an answer given before this question. Without it, a password set earlier
            // would pass for the reply to this callback even if the kit did not reply at all.
            _passwordAnswers.erase(url);
        }
        // The kit answers with setDocumentPassword before the callback returns.
        if (!fireCallback(type, url.c_str()))
            return PasswordAnswer::None;
        std::optional<std::string> answer;
        {
            MutexLock lock(_mutex);
            const auto found = _passwordAnswers.find(url);
            if (found != _passwordAnswers.end())
                answer = found->second;
            _passwordAnswers.erase(url);
        }
        // A null password is stored as an empty optional and ends up here just like no reply.
        // Giving up at the first question yields None; a wrong password followed by giving up
        // yields Wrong, so the caller reports the more telling error.
        if (!answer)
            return wrongSeen ? PasswordAnswer::Wrong : PasswordAnswer::None;
        if (*answer == expected)
            return PasswordAnswer::Right;
        wrongSeen = true;
    }
    return PasswordAnswer::Wrong;
}

std::uint64_t Engine::newWindowId()
{
    MutexLock lock(_mutex);
    // Numbers are not reused while the engine lives, so `sendDialogEvent` can tell from the number
    // alone which document's window is meant.
    return _nextWindowId++;
}

// Offers the event to the open documents in turn, in the order they were added, until one of them
// accepts the window number. An event for a window that no document knows is dropped.
void Engine::sendDialogEvent(std::uint64_t windowId, const std::string& arguments)
{
    std::vector<std::shared_ptr<EngineDocument>> documents;
    {
        MutexLock lock(_mutex);
        for (EngineDocument* document : _documents)
            if (std::shared_ptr<EngineDocument> alive = document->weak_from_this().lock())
                documents.push_back(std::move(alive));
    }
    for (const std::shared_ptr<EngineDocument>& document : documents)
        if (document->dialogEvent(windowId, arguments))
            return;
}

void Engine::registerCallback(TVKitCallback callback, void* data)
{
    MutexLock lock(_mutex);
    _callback = callback;
    // Unregistering also forgets the data pointer, so nothing stays behind that points to memory
    // its owner may then free.
    _callbackData = callback != nullptr ? data : nullptr;
}

void Engine::setOptionalFeatures(std::uint64_t features)
{
    MutexLock lock(_mutex);
    _optionalFeatures = features;
}

std::uint64_t Engine::getOptionalFeatures() const
{
    MutexLock lock(_mutex);
    return _optionalFeatures;
}

void Engine::setDocumentPassword(const char* url, const char* password)
{
    if (url == nullptr)
        return;
    MutexLock lock(_mutex);
    if (password != nullptr)
        _passwordAnswers[url] = std::string(password);
    else
        _passwordAnswers[url] = std::nullopt;
}

std::string Engine::getVersionText() const
{
    return R"({"ProductName":"Tarvel Engine","ProductVersion":"1.0","ProductExtension":".0",)"
           R"("BuildId":"stand-in"})";
}

void Engine::setOption(const std::string& option, const std::string& value)
{
    // The quiet time after a change before a modified document's emergency copy is written,
    // in milliseconds (Recovery::DefaultInterval, 10 s, until set).
    if (option == "RecoveryInterval")
    {
        // The interval is taken only if the whole value is a number that is not negative: "5000"
        // sets 5 seconds, while "5s", "-1" and an empty value leave the interval as it was. The
        // text is stored as the option's value below in either case.
        char* end = nullptr;
        const long long milliseconds = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && *end == '\0' && milliseconds >= 0)
            _recovery.setInterval(std::chrono::milliseconds(milliseconds));
    }
    MutexLock lock(_mutex);
    _options[option] = value;
}

bool Engine::hasLegacyScriptUse() const
{
    MutexLock lock(_mutex);
    return _legacyScriptUse;
}

int Engine::translateResult() const
{
    MutexLock lock(_mutex);
    return _translateResult;
}

void Engine::setLegacyScriptUseForTest(bool used)
{
    MutexLock lock(_mutex);
    _legacyScriptUse = used;
}

void Engine::setTranslateResultForTest(int result)
{
    MutexLock lock(_mutex);
    _translateResult = result;
}

// An option that was never set and one set to an empty value give the same answer.
std::string Engine::getOption(const std::string& option) const
{
    MutexLock lock(_mutex);
    const auto it = _options.find(option);
    return it != _options.end() ? it->second : std::string();
}

void Engine::registerAnyInputCallback(TVKitAnyInputCallback callback, void* data)
{
    MutexLock lock(_mutex);
    _anyInput = callback;
    _anyInputData = data;
}

void Engine::setSaveLocationPicker(TVKitSaveLocationPicker picker)
{
    MutexLock lock(_mutex);
    _saveLocationPicker = picker;
}

void Engine::setShowInFolderHandler(TVKitShowInFolderHandler handler, void* data)
{
    MutexLock lock(_mutex);
    _showInFolder = handler;
    _showInFolderData = data;
}

void Engine::setClipboardCallbacks(const TVKitClipboardCallbacks* callbacks)
{
    MutexLock lock(_mutex);
    // Just the pointer is kept, so the caller's table has to stay in place until another one, or
    // null, is set.
    _clipboard = callbacks;
}

int Engine::setFilePickerCallback(const TVKitFilePickerCallbacks* callbacks)
{
    MutexLock lock(_mutex);
    _filePicker = callbacks;
    // The answer is 1 only for a table that has a `requestFilePick` entry. The pointer is stored
    // either way, so users of `filePickerCallbacks` have to test that entry as well as the table.
    return callbacks != nullptr && callbacks->requestFilePick != nullptr ? 1 : 0;
}

const TVKitClipboardCallbacks* Engine::clipboardCallbacks() const
{
    MutexLock lock(_mutex);
    return _clipboard;
}

void Engine::setOfferedClipboard(std::vector<ClipboardItem> items)
{
    MutexLock lock(_mutex);
    _offeredClipboard = std::move(items);
}

// With no types named, everything offered is returned. Otherwise the result has one item for each
// requested type, in the order of the request, so the caller can match them by position.
bool Engine::getClipboardContent(const char* const* mimeTypes, TVKitClipboardItems* items) const
{
    std::vector<ClipboardItem> out;
    {
        MutexLock lock(_mutex);
        if (mimeTypes == nullptr || *mimeTypes == nullptr)
            out = _offeredClipboard;
        else
            for (const char* const* type = mimeTypes; *type != nullptr; ++type)
            {
                const auto it =
                    std::find_if(_offeredClipboard.begin(), _offeredClipboard.end(),
                                 [&](const ClipboardItem& item) { return item.mimeType == *type; });
                // A type that is not on offer still takes its place, with empty content. Asking
                // for two types when just the second is there gives an empty item and a filled
                // one.
                out.push_back({*type, it != _offeredClipboard.end() ? it->content : ""});
            }
    }
    // all_of is true for an empty list too, so an empty clipboard and one without any requested
    // type both end here with false. The items are copied under the mutex and turned into C arrays
    // after it is released.
    if (std::all_of(out.begin(), out.end(),
                    [](const ClipboardItem& item) { return item.content.empty(); }))
    {
        *items = TVKitClipboardItems{0, nullptr, nullptr, nullptr};
        return false;
    }
    return fillClipboardItems(out, items);
}

const TVKitFilePickerCallbacks* Engine::filePickerCallbacks() const
{
    MutexLock lock(_mutex);
    return _filePicker;
}

TVKitSaveLocationPicker Engine::saveLocationPicker() const
{
    MutexLock lock(_mutex);
    return _saveLocationPicker;
}

std::pair<TVKitShowInFolderHandler, void*> Engine::showInFolderHandler() const
{
    MutexLock lock(_mutex);
    return {_showInFolder, _showInFolderData};
}

// Runs the loop on the calling thread until `stopLoop` is called. Each round runs the queued tasks
// and then hands the thread to the poll callback, both without the mutex, so that tasks and
// callbacks can use the engine. The mutex guards the flags, the queue and the wake callback, which
// other threads use.
void Engine::runLoop(TVKitPollCallback pollCallback, TVKitWakeCallback wakeCallback, void* data)
{
    if (pollCallback == nullptr)
    {
        setError("runLoop needs a poll callback");
        return;
    }
    {
        MutexLock lock(_mutex);
        if (_loopRunning)
        {
            // Written directly because the mutex is already held here, and `setError` would take
            // it again.
            _error = "runLoop is already running";
            return;
        }
        _loopRunning = true;
        _wake = wakeCallback;
        _wakeData = data;
    }
    // Lets `waitForLoop` see that the loop has started.
    _cv.notifyAll();

    for (;;)
    {
        std::deque<std::function<void()>> tasks;
        {
            MutexLock lock(_mutex);
            if (_stopLoop)
                break;
            // Takes the whole queue in one step and leaves an empty one. Tasks posted from now on
            // wait for the next round. If the loop is stopped before this line, the queue stays as
            // it is, for a later loop or for `runMainLoopTasks`.
            tasks.swap(_mainTasks);
        }
        runTasks(tasks);

        int timeout = 0;
        {
            MutexLock lock(_mutex);
            // Tested a second time because a task may just have stopped the loop; without this the
            // poll callback would be called once more, possibly with a long timeout.
            if (_stopLoop)
                break;
            // If the tasks just run have queued new ones, the timeout is 0 and the callback should
            // come straight back. A task posted after this test is covered by the wake callback,
            // which `postToMainLoop` calls once it has queued the task.
            if (_mainTasks.empty())
                timeout = _idlePollTimeout;
        }
        pollCallback(data, timeout);
        {
            MutexLock lock(_mutex);
            ++_pollCalls;
        }
        _cv.notifyAll();
    }

    {
        UniqueMutexLock lock(_mutex);
        // With `_wake` cleared, no new wake call can begin, so the number in flight can only fall
        // and the wait below comes to an end. Clearing it after the wait would let another call
        // slip in.
        _wake = nullptr;
        _wakeData = nullptr;
        // The caller may free the wake data once the loop has returned.
        while (_wakesInFlight != 0)
            _cv.wait(lock);
        _loopRunning = false;
        // Reset so that the engine's loop can be run again; left set, it would end the next loop
        // in its first round.
        _stopLoop = false;
    }
    _cv.notifyAll();
}

// Calls the wake callback of the running loop from whichever thread this is, and does nothing if
// there is none. The callback runs without the mutex, and `_wakesInFlight` tells `runLoop` that
// its data pointer is still in use.
void Engine::wakeLoop()
{
    TVKitWakeCallback wake = nullptr;
    void* wakeData = nullptr;
    {
        MutexLock lock(_mutex);
        if (_wake == nullptr)
            return;
        wake = _wake;
        wakeData = _wakeData;
        ++_wakesInFlight;
    }
    wake(wakeData);
    {
        MutexLock lock(_mutex);
        --_wakesInFlight;
    }
    // `runLoop` may be waiting for the last wake call to finish before it returns.
    _cv.notifyAll();
}

// Runs the queued tasks on the calling thread when no loop is running, and returns how many there
// were. While a loop runs it returns -1 and leaves the queue to that loop, so that tasks do not
// run on two threads at once.
int Engine::runMainLoopTasks()
{
    std::deque<std::function<void()>> tasks;
    {
        MutexLock lock(_mutex);
        if (_loopRunning)
            return -1;
        tasks.swap(_mainTasks);
    }
    runTasks(tasks);
    // `runTasks` empties the functions but leaves them in the deque, so its size is still the
    // number of tasks run, those that threw included.
    return static_cast<int>(tasks.size());
}

void Engine::postToMainLoop(std::function<void()> task)
{
    {
        MutexLock lock(_mutex);
        _mainTasks.push_back(std::move(task));
    }
    // The task is queued before the loop is woken; the other way round, the loop could wake, find
    // nothing and go back to its long poll. With no loop running the task simply waits in the
    // queue.
    wakeLoop();
}

bool Engine::fireCallback(int type, const char* payload)
{
    TVKitCallback callback = nullptr;
    void* data = nullptr;
    {
        MutexLock lock(_mutex);
        callback = _callback;
        data = _callbackData;
    }
    // False means that no callback is registered; `askPassword` relies on this. The callback is
    // called on the current thread after the mutex is released, since it may call back into the
    // engine.
    if (callback == nullptr)
        return false;
    callback(type, payload, data);
    return true;
}

void Engine::stopLoop()
{
    {
        MutexLock lock(_mutex);
        // A stop without a running loop is ignored, not remembered, so it does not end a loop that
        // starts later.
        if (!_loopRunning)
            return;
        _stopLoop = true;
    }
    wakeLoop();
}

// Asks the any-input callback on the main loop's thread and waits for its answer: 1 or 0 from the
// callback, -1 if none is registered or the time runs out. On the loop's own thread it could only
// time out, as the task cannot run while that thread waits here.
int Engine::queryAnyInput(std::chrono::milliseconds timeout)
{
    struct Answer
    {
        Mutex mutex;
        ConditionVariable cv;
        int value GUARDED_BY(mutex) = -2; // -2: not answered yet
    };
    // Shared by the caller and the task, because the caller may time out and return before the
    // task runs. The late task then writes its answer into memory that it still owns itself.
    auto answer = std::make_shared<Answer>();
    postToMainLoop(
        [this, answer]
        {
            TVKitAnyInputCallback callback = nullptr;
            void* data = nullptr;
            {
                MutexLock lock(_mutex);
                callback = _anyInput;
                data = _anyInputData;
            }
            const int value = callback == nullptr ? -1 : (callback(data) ? 1 : 0);
            MutexLock lock(answer->mutex);
            answer->value = value;
            answer->cv.notifyAll();
        });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(answer->mutex);
    while (answer->value == -2 && answer->cv.waitUntil(lock, deadline))
    {
    }
    return answer->value == -2 ? -1 : answer->value;
}

bool Engine::waitForLoop(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(_mutex);
    while (!_loopRunning && _cv.waitUntil(lock, deadline))
    {
    }
    // The flag is read under the lock that was held since the wait, so a loop that starts right at
    // the deadline is still reported.
    return _loopRunning;
}

// Counts poll calls that have returned, since the engine was made and across all its loops. To
// wait for further rounds, a caller adds them to `pollCallCount`: at 12, waiting for two more
// means asking for 14.
bool Engine::waitForPollCalls(std::uint64_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(_mutex);
    while (_pollCalls < count && _cv.waitUntil(lock, deadline))
    {
    }
    return _pollCalls >= count;
}

std::uint64_t Engine::pollCallCount() const
{
    MutexLock lock(_mutex);
    return _pollCalls;
}

bool Engine::isLoopRunning() const
{
    MutexLock lock(_mutex);
    return _loopRunning;
}

void Engine::setIdlePollTimeout(int timeoutMicroS)
{
    MutexLock lock(_mutex);
    // Takes effect from the next round in which no task is waiting; a poll already under way keeps
    // the timeout it was given.
    _idlePollTimeout = timeoutMicroS;
}

void Engine::addDocument(EngineDocument* document)
{
    MutexLock lock(_mutex);
    // The engine does not own its documents. The plain pointer has to be taken out with
    // `removeDocument` before the document's memory goes, as `sendDialogEvent` follows it.
    _documents.push_back(document);
}

bool Engine::removeDocument(EngineDocument* document)
{
    MutexLock lock(_mutex);
    _documents.erase(std::remove(_documents.begin(), _documents.end(), document), _documents.end());
    // True tells the caller that no document is left. Removing and testing happen under one lock,
    // so of two documents closed at the same time just the later one gets true.
    return _documents.empty();
}

} // namespace tvengine
