// The stand-in engine's test-only exports (platform/engine/TVKitTestControl.h).

#include "platform/engine/TVKitTestControl.h"

#include "platform/engine/Document.hpp"
#include "platform/engine/Engine.hpp"
#include "platform/engine/Paint.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

using tvengine::Engine;
using tvengine::EngineDocument;
using tvengine::threadName;

namespace
{

// Turns whatever Engine::fromHandle throws into null. It is noexcept, so exports without a try
// block of their own can call it too. The pointer is borrowed: test it for null first, and let a
// job that runs later hold a weak_ptr instead.
Engine* engineOrNull(TVKit* kit) noexcept
{
    try
    {
        return Engine::fromHandle(kit);
    }
    catch (...)
    {
        return nullptr;
    }
}

// The same for document handles: an exception of EngineDocument::fromHandle becomes null, which
// the exports answer with their own failure value.
EngineDocument* documentOrNull(TVKitDocument* doc) noexcept
{
    try
    {
        return EngineDocument::fromHandle(doc);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Keeps null apart from empty: null gives nullopt, "" gives an empty string. The copy matters
// because a queued job may run after the caller has freed its text.
std::optional<std::string> copyOf(const char* text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// The way back from copyOf: nullopt becomes null again. The pointer lives only as long as `text`
// does; the jobs below pass the optional that their lambda captured, so it holds for the whole
// callback.
const char* textOf(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

/// Runs `fire` where asked: on this thread, on the worker, or on the main loop via the worker.
template <typename Fire> int fireAt(Engine& engine, int where, Fire fire)
{
    // `fire` answers whether it called anything, but only the caller's case can pass that on. The
    // other two return before the job has run, so their 1 means queued and says nothing about a
    // callback being found.
    switch (where)
    {
    case TVKIT_TEST_ON_CALLER:
        return fire() ? 1 : 0;
    case TVKIT_TEST_ON_WORKER:
        // The job takes its own copy of `fire` with everything captured in it, since this frame is
        // gone by the time the worker gets there.
        engine.worker().post([fire] { fire(); });
        return 1;
    case TVKIT_TEST_ON_MAIN_LOOP:
        // Two hops: the worker runs the outer job, which only posts the inner one. An idle worker
        // therefore means that the task has been handed to the main loop, not that it has run;
        // that takes a pass of runLoop or tvkit_test_runMainLoopTasks. The outer job refers to
        // `engine` by reference, which is why the handle must stay alive until the worker has run
        // it.
        engine.worker().post([&engine, fire] { engine.postToMainLoop([fire] { fire(); }); });
        return 1;
    default:
        // An unknown place runs nothing and queues nothing.
        return -1;
    }
}

/// What a save-location picker left in its buffer.
std::string pickerAnswer(const char* buffer, std::size_t size)
{
    // Must come before the search for a NUL: a buffer still full of the "x" filling has no NUL
    // either and would otherwise be called unterminated. With 4 bytes, "xxxx" is untouched, "abcd"
    // is unterminated, and "ab", NUL, "x" gives the text "ab".
    if (size > 0 && std::all_of(buffer, buffer + size, [](char c) { return c == 'x'; }))
        return "untouched";
    // The search stops at `size`, so a buffer without a NUL is not read past its end. Only once a
    // NUL is found may the buffer be handed on as a C string.
    const char* end = std::find(buffer, buffer + size, '\0');
    // A size of 0 skips the first test and arrives here with `end` equal to `buffer`. Nothing
    // could be written into such a buffer, so it counts as untouched.
    if (end == buffer + size)
        return size == 0 ? "untouched" : "unterminated";
    return tvengine::logText(buffer);
}

} // namespace

// C linkage keeps the names unmangled, which is what lets a test look them up with dlsym() by the
// names in the header.
extern "C"
{

    // Joins the entries into one malloc'd text that the caller must free. An empty log gives an
    // empty text; null is kept for a bad handle or an exception, such as a failed allocation.
    TVKIT_API char* tvkit_test_callLog(TVKit* kit)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr)
                return nullptr;
            std::string text;
            for (const std::string& entry : engine->callLog().entries())
            {
                text += entry;
                text += '\n';
            }
            return tvengine::mallocCopy(text);
        }
        catch (...)
        {
            return nullptr;
        }
    }

    TVKIT_API int tvkit_test_callSaveLocationPicker(TVKit* kit, int where, const char* documentUrl,
                                                    size_t bufferSize)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr)
                return -1;
            // The job holds the engine weakly, so a queued job does not prolong the engine's life
            // and can tell when it has gone.
            std::weak_ptr<Engine> weak = engine->weak_from_this();
            const std::optional<std::string> url = copyOf(documentUrl);
            return fireAt(*engine, where,
                          [weak, url, bufferSize]
                          {
                              // Locked for the whole job, so the engine cannot be destroyed
                              // between the picker's call and the log entry.
                              std::shared_ptr<Engine> alive = weak.lock();
                              // Looked up when the job runs, not when it is queued: a picker
                              // installed or replaced in between is the one that counts.
                              const TVKitSaveLocationPicker picker =
                                  alive ? alive->saveLocationPicker() : nullptr;
                              // Reached both when the engine is gone and when no picker is
                              // installed. No entry is logged, and a call on the caller's thread
                              // answers 0.
                              if (picker == nullptr)
                                  return false;
                              // Exactly the size given, so that a write beyond it is caught.
                              const std::unique_ptr<char[]> buffer(new char[bufferSize]);
                              // This filling is the mark that pickerAnswer looks for; the two must
                              // use the same character. A size of 0 is allowed and gives the
                              // picker a buffer it may not write to.
                              std::fill_n(buffer.get(), bufferSize, 'x');
                              picker(textOf(url), buffer.get(), bufferSize);
                              // Logged after the picker has returned, because the entry holds its
                              // answer. Whatever the picker itself makes the log record thus
                              // stands before this entry. The thread name is taken inside the job
                              // and so names the thread the picker ran on.
                              alive->callLog().add("shell.pickSaveLocation(" +
                                                   tvengine::logText(textOf(url)) + ", " +
                                                   std::to_string(bufferSize) +
                                                   ") = " + pickerAnswer(buffer.get(), bufferSize) +
                                                   " on " + threadName());
                              return true;
                          });
        }
        catch (...)
        {
            return -1;
        }
    }

    TVKIT_API int tvkit_test_callShowInFolder(TVKit* kit, int where, const char* fileUrl)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr)
                return -1;
            // Weak for the same reason as in tvkit_test_callSaveLocationPicker: the job must
            // notice an engine that has gone.
            std::weak_ptr<Engine> weak = engine->weak_from_this();
            const std::optional<std::string> url = copyOf(fileUrl);
            return fireAt(
                *engine, where,
                [weak, url]
                {
                    std::shared_ptr<Engine> alive = weak.lock();
                    // Handler and data come from one call, so that they belong together. The
                    // fallback spells out its pair type because a bare pair of nullptrs would have
                    // another type than the handler's pair.
                    const auto [handler, data] =
                        alive ? alive->showInFolderHandler()
                              : std::pair<TVKitShowInFolderHandler, void*>{nullptr, nullptr};
                    if (handler == nullptr)
                        return false;
                    // The handler is called first and logged second, so an entry shows that the
                    // call returned.
                    handler(textOf(url), data);
                    alive->callLog().add("shell.showInFolder(" + tvengine::logText(textOf(url)) +
                                         ") on " + threadName());
                    return true;
                });
        }
        catch (...)
        {
            return -1;
        }
    }

    // A bad handle is ignored without a sign, as there is no result to report it.
    TVKIT_API void tvkit_test_clearCallLog(TVKit* kit)
    {
        if (Engine* engine = engineOrNull(kit))
            engine->callLog().clear();
    }

    TVKIT_API int tvkit_test_fireCallback(TVKit* kit, int where, int type, const char* payload)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr)
                return -1;
            std::weak_ptr<Engine> weak = engine->weak_from_this();
            const std::optional<std::string> text = copyOf(payload);
            return fireAt(*engine, where,
                          [weak, type, text]
                          {
                              std::shared_ptr<Engine> alive = weak.lock();
                              // The test of `alive` comes first, so an engine that has gone counts
                              // as no callback called. textOf hands a null payload on as null, not
                              // as an empty text.
                              return alive && alive->fireCallback(type, textOf(text));
                          });
        }
        catch (...)
        {
            return -1;
        }
    }

    TVKIT_API int tvkit_test_fireScriptCallback(TVKit* kit, int where, int proxy, const char* first,
                                                const char* second)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr)
                return -1;
            std::weak_ptr<Engine> weak = engine->weak_from_this();
            // Unlike the payload of tvkit_test_fireCallback, null is not kept here: it becomes an
            // empty text, since a std::string must not be built from a null pointer.
            const std::string one = first != nullptr ? first : "";
            const std::string two = second != nullptr ? second : "";
            return fireAt(*engine, where,
                          [weak, proxy, one, two]
                          {
                              std::shared_ptr<Engine> alive = weak.lock();
                              // Any `proxy` other than 0 picks the proxy callback.
                              return alive && alive->scripts().fireForTest(proxy != 0, one, two);
                          });
        }
        catch (...)
        {
            return -1;
        }
    }

    TVKIT_API int tvkit_test_fireViewCallback(TVKitDocument* doc, int viewId, int where, int type,
                                              const char* payload)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            if (document == nullptr)
                return -1;
            // It is the document that is held weakly here: if it is gone when the job runs, no
            // callback is made, even though its engine still lives.
            std::weak_ptr<EngineDocument> weak = document->weak_from_this();
            const std::optional<std::string> text = copyOf(payload);
            // A document has no worker of its own in this call; the job goes to the worker of its
            // engine, so tvkit_test_waitForWorker on that engine's kit waits for it.
            return fireAt(document->engine(), where,
                          [weak, viewId, type, text]
                          {
                              std::shared_ptr<EngineDocument> alive = weak.lock();
                              return alive && alive->fireViewCallback(viewId, type, textOf(text));
                          });
        }
        catch (...)
        {
            return -1;
        }
    }

    // A bad handle gives 0 just as a time-out does. For a job fired with TVKIT_TEST_ON_MAIN_LOOP
    // this covers only the worker's half.
    TVKIT_API int tvkit_test_waitForWorker(TVKit* kit, int timeoutMs)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr && engine->worker().waitIdle(std::chrono::milliseconds(timeoutMs))
                   ? 1
                   : 0;
    }

    TVKIT_API int tvkit_test_runningWorkers(void)
    {
        return tvengine::Worker::runningForTest();
    }

    // 0 stands for a bad handle as well as for a time-out.
    TVKIT_API int tvkit_test_waitForLoop(TVKit* kit, int timeoutMs)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr && engine->waitForLoop(std::chrono::milliseconds(timeoutMs)) ? 1
                                                                                              : 0;
    }

    // `count` is a total, not a number of further calls. To wait for one more, read
    // tvkit_test_pollCallCount first and add 1: after a reading of 5, ask for 6. A bad handle
    // gives 0, like a time-out.
    TVKIT_API int tvkit_test_waitForPollCalls(TVKit* kit, unsigned long long count, int timeoutMs)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr &&
                       engine->waitForPollCalls(count, std::chrono::milliseconds(timeoutMs))
                   ? 1
                   : 0;
    }

    // 0 for a bad handle too, which looks the same as a loop that has not polled yet.
    TVKIT_API unsigned long long tvkit_test_pollCallCount(TVKit* kit)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr ? engine->pollCallCount() : 0;
    }

    TVKIT_API void tvkit_test_setIdlePollTimeout(TVKit* kit, int timeoutMicroS)
    {
        if (Engine* engine = engineOrNull(kit))
            engine->setIdlePollTimeout(timeoutMicroS);
    }

    // Does nothing for a bad handle, and gives no sign of it.
    TVKIT_API void tvkit_test_stopLoop(TVKit* kit)
    {
        if (Engine* engine = engineOrNull(kit))
            engine->stopLoop();
    }

    // Here 0 is a real answer (no input is waiting), so a bad handle and an exception share -1
    // with the failures named in the header.
    TVKIT_API int tvkit_test_queryAnyInput(TVKit* kit, int timeoutMs)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            return engine != nullptr ? engine->queryAnyInput(std::chrono::milliseconds(timeoutMs))
                                     : -1;
        }
        catch (...)
        {
            return -1;
        }
    }

    // Null means a bad handle or a null `option`; an option never set gives an empty text instead.
    // The caller frees either text.
    TVKIT_API char* tvkit_test_getOption(TVKit* kit, const char* option)
    {
        try
        {
            Engine* engine = engineOrNull(kit);
            if (engine == nullptr || option == nullptr)
                return nullptr;
            return tvengine::mallocCopy(engine->getOption(option));
        }
        catch (...)
        {
            return nullptr;
        }
    }

    TVKIT_API unsigned long long tvkit_test_getOptionalFeatures(TVKit* kit)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr ? engine->getOptionalFeatures() : 0;
    }

    // A null `name` is refused like a bad handle, with null, so that an empty text can keep
    // meaning "never set".
    TVKIT_API char* tvkit_test_getViewSetting(TVKitDocument* doc, int viewId, const char* name)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            if (document == nullptr || name == nullptr)
                return nullptr;
            return tvengine::mallocCopy(document->getViewSetting(viewId, name));
        }
        catch (...)
        {
            return nullptr;
        }
    }

    TVKIT_API int tvkit_test_changeRegion(TVKitDocument* doc, int part, int x, int y, int width,
                                          int height, unsigned colour, const char* text, int where)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            if (document == nullptr)
                return -1;
            tvengine::PaintMark mark;
            mark.x = x;
            mark.y = y;
            mark.width = width;
            mark.height = height;
            // Only the low 24 bits count: 0xFF112233 becomes 0x112233, so an alpha byte passed by
            // mistake does not reach the mark.
            mark.colour = colour & 0xFFFFFFu;
            // A null label and an empty one end up the same.
            mark.text = text != nullptr ? text : "";
            // Only the handle is checked in this function. The part, the rectangle and the place
            // are left to changeRegion, whose false becomes -1.
            return document->changeRegion(part, mark, where) ? 1 : -1;
        }
        catch (...)
        {
            return -1;
        }
    }

    // A bad handle and a refused mode both give -1; the check of the mode itself is left to the
    // document.
    TVKIT_API int tvkit_test_setTileMode(TVKitDocument* doc, int mode)
    {
        EngineDocument* document = documentOrNull(doc);
        return document != nullptr && document->setTileMode(mode) ? 1 : -1;
    }

    // Picks up what TVKIT_TEST_ON_MAIN_LOOP left in the queue. Without a running loop the order
    // is: fire, tvkit_test_waitForWorker so that the worker has posted the task, then this call.
    TVKIT_API int tvkit_test_runMainLoopTasks(TVKit* kit)
    {
        Engine* engine = engineOrNull(kit);
        return engine != nullptr ? engine->runMainLoopTasks() : -1;
    }

    TVKIT_API int tvkit_test_failNextSave(TVKitDocument* doc, int errnoValue)
    {
        EngineDocument* document = documentOrNull(doc);
        // 0 is refused along with negative values, since as an errno value it means no error.
        if (document == nullptr || errnoValue <= 0)
            return -1;
        document->failNextSaveForTest(errnoValue);
        return 1;
    }

    TVKIT_API int tvkit_test_setLegacyScriptUse(TVKit* kit, int used)
    {
        Engine* engine = engineOrNull(kit);
        if (engine == nullptr)
            return -1;
        engine->setLegacyScriptUseForTest(used != 0);
        return 1;
    }

    TVKIT_API int tvkit_test_setTranslateResult(TVKit* kit, int result)
    {
        Engine* engine = engineOrNull(kit);
        if (engine == nullptr)
            return -1;
        engine->setTranslateResultForTest(result);
        return 1;
    }

    // Only arms the failure; it shows in the next createView, not in this result.
    TVKIT_API int tvkit_test_failNextView(TVKitDocument* doc)
    {
        EngineDocument* document = documentOrNull(doc);
        if (document == nullptr)
            return -1;
        document->failNextViewForTest();
        return 1;
    }

    TVKIT_API int tvkit_test_setModifyUnlock(TVKitDocument* doc, int how)
    {
        EngineDocument* document = documentOrNull(doc);
        // The range must be checked before the cast below, which would take any number. The limit
        // 2 is TVKIT_TEST_UNLOCK_NEVER, so a further constant in the header needs a higher limit
        // here, and ModifyUnlock must keep the same numbers.
        if (document == nullptr || how < 0 || how > 2)
            return -1;
        document->setModifyUnlockForTest(static_cast<EngineDocument::ModifyUnlock>(how));
        return 1;
    }

    TVKIT_API int tvkit_test_setJailDocsFolder(TVKitDocument* doc, const char* folder)
    {
        EngineDocument* document = documentOrNull(doc);
        // Only null is refused; whether the folder exists is not checked here, so 1 does not vouch
        // for it.
        if (document == nullptr || folder == nullptr)
            return -1;
        document->setJailDocsFolderForTest(folder);
        return 1;
    }

    TVKIT_API int tvkit_test_failNextSlideOperation(TVKitDocument* doc)
    {
        EngineDocument* document = documentOrNull(doc);
        if (document == nullptr)
            return -1;
        document->failNextSlideOperationForTest();
        return 1;
    }

    // The usual order is: pause, start the save on another thread, tvkit_test_waitForPausedSave,
    // look at what the test is after, then tvkit_test_resumeSave. The saving thread is held inside
    // its engine call and cannot do the resuming itself.
    TVKIT_API int tvkit_test_pauseSave(TVKitDocument* doc)
    {
        EngineDocument* document = documentOrNull(doc);
        if (document == nullptr)
            return -1;
        document->pauseNextSaveForTest();
        return 1;
    }

    TVKIT_API int tvkit_test_resumeSave(TVKitDocument* doc)
    {
        EngineDocument* document = documentOrNull(doc);
        if (document == nullptr)
            return -1;
        document->resumeSaveForTest();
        return 1;
    }

    // Unlike tvkit_test_waitForWorker this tells a bad handle (-1) from a time-out (0), so test
    // the result against 1 and not just for being non-zero.
    TVKIT_API int tvkit_test_waitForPausedSave(TVKitDocument* doc, int timeoutMs)
    {
        EngineDocument* document = documentOrNull(doc);
        if (document == nullptr)
            return -1;
        return document->waitForPausedSaveForTest(std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
    }

    TVKIT_API int tvkit_test_setNextExportOutcome(TVKitDocument* doc, const char* outcome)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            const std::string text = outcome != nullptr ? outcome : "";
            // The words must match exactly: "done" or "PENDING" gives -1 and leaves the earlier
            // setting as it was. Null has already become empty and passes, which restores the
            // normal end.
            if (document == nullptr ||
                (!text.empty() && text != "ERROR" && text != "ABORT" && text != "DONE"))
                return -1;
            document->setNextExportOutcomeForTest(text);
            return 1;
        }
        catch (...)
        {
            return -1;
        }
    }

    TVKIT_API char* tvkit_test_getCursor(TVKitDocument* doc, int viewId)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            if (document == nullptr)
                return nullptr;
            const std::string cursor = document->cursorText(viewId);
            // An empty text from the document stands for a view it does not know and becomes null,
            // so the caller has one failure value to test.
            return cursor.empty() ? nullptr : tvengine::mallocCopy(cursor);
        }
        catch (...)
        {
            return nullptr;
        }
    }

    // Takes no handle because the count is for the whole process; layouts kept for other documents
    // are in it as well.
    TVKIT_API int tvkit_test_keptLayoutCount(void)
    {
        return static_cast<int>(tvengine::Paint::keptLayoutCountForTest());
    }

    TVKIT_API char* tvkit_test_getLayoutMemory(void)
    {
        try
        {
            const tvengine::Paint::LayoutMemory memory = tvengine::Paint::layoutMemoryForTest();
            // Places first, then glyphs, parted by one space: 1200 and 340 give "1200 340".
            return tvengine::mallocCopy(std::to_string(memory.places) + " " +
                                        std::to_string(memory.glyphs));
        }
        catch (...)
        {
            return nullptr;
        }
    }

    TVKIT_API char* tvkit_test_getUndoHistory(TVKitDocument* doc)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            return document == nullptr ? nullptr
                                       : tvengine::mallocCopy(document->undoHistoryText());
        }
        catch (...)
        {
            return nullptr;
        }
    }

    TVKIT_API char* tvkit_test_getParagraphRectangles(TVKitDocument* doc, int part)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            if (document == nullptr)
                return nullptr;
            std::string text;
            for (const tvengine::Paint::TwipRect& rect : document->paragraphRectangles(part))
            {
                // The separator goes before every rectangle but the first, so none trails: two
                // rectangles give "a; b". No rectangles give an empty text, whereas null means a
                // bad handle or an exception.
                if (!text.empty())
                    text += "; ";
                text += rect.text();
            }
            return tvengine::mallocCopy(text);
        }
        catch (...)
        {
            return nullptr;
        }
    }

    // 0 covers a bad handle and an exception besides a missing object, so it cannot tell these
    // apart.
    TVKIT_API unsigned long long tvkit_test_getObjectId(TVKitDocument* doc, int part, int line)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            return document != nullptr ? document->objectId(part, line) : 0;
        }
        catch (...)
        {
            return 0;
        }
    }

    TVKIT_API int tvkit_test_setNextSlideLayerDescription(TVKitDocument* doc, int layer,
                                                          const char* description)
    {
        try
        {
            EngineDocument* document = documentOrNull(doc);
            // `layer` has no upper limit here: a number beyond the layers of the next rendering is
            // still accepted with 1.
            if (document == nullptr || layer < 0 || description == nullptr)
                return -1;
            document->setNextSlideLayerDescriptionForTest(layer, description);
            return 1;
        }
        catch (...)
        {
            return -1;
        }
    }

} // extern "C"
