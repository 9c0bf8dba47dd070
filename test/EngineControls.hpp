// The stand-in engine's test controls as the tests reach them (header only): every entry of
// platform/engine/TVKitTestControl.h and the engine's hook, found by name in the engine library
// (test/EngineLibrary.hpp), with the text and call-log helpers the tests share.
//
// Threads: the entries may be called from any thread (see TVKitTestControl.h); the object is
// read-only once made.
#pragma once

#include "platform/engine/TVKit.h"
#include "platform/engine/TVKitTestControl.h"
#include "test/EngineLibrary.hpp"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport
{

// Every test control, by the name after "tvkit_test_".
#define TV_ENGINE_TEST_CONTROLS(X)                                                                 \
    X(callLog)                                                                                     \
    X(clearCallLog)                                                                                \
    X(fireCallback)                                                                                \
    X(fireViewCallback)                                                                            \
    X(fireScriptCallback)                                                                          \
    X(waitForWorker)                                                                               \
    X(runningWorkers)                                                                              \
    X(setLegacyScriptUse)                                                                          \
    X(setTranslateResult)                                                                          \
    X(failNextView)                                                                                \
    X(waitForLoop)                                                                                 \
    X(waitForPollCalls)                                                                            \
    X(pollCallCount)                                                                               \
    X(setIdlePollTimeout)                                                                          \
    X(stopLoop)                                                                                    \
    X(queryAnyInput)                                                                               \
    X(getOption)                                                                                   \
    X(getOptionalFeatures)                                                                         \
    X(getViewSetting)                                                                              \
    X(changeRegion)                                                                                \
    X(setTileMode)                                                                                 \
    X(runMainLoopTasks)                                                                            \
    X(failNextSave)                                                                                \
    X(pauseSave)                                                                                   \
    X(resumeSave)                                                                                  \
    X(waitForPausedSave)                                                                           \
    X(setNextExportOutcome)                                                                        \
    X(getCursor)                                                                                   \
    X(getUndoHistory)                                                                              \
    X(keptLayoutCount)                                                                             \
    X(getLayoutMemory)                                                                             \
    X(getParagraphRectangles)                                                                      \
    X(getObjectId)                                                                                 \
    X(setNextSlideLayerDescription)                                                                \
    X(setModifyUnlock)                                                                             \
    X(setJailDocsFolder)                                                                           \
    X(failNextSlideOperation)                                                                      \
    X(callSaveLocationPicker)                                                                      \
    X(callShowInFolder)

class EngineControls
{
public:
    /// The controls of the engine library at `path` (loaded now, or already loaded by the kit);
    /// throws std::runtime_error when it does not load or lacks an entry.
    explicit EngineControls(const std::string& path) : _library(path)
    {
        _library.find(hook2, TVKIT_HOOK_2_NAME);
#define TV_FIND_CONTROL(NAME) _library.find(NAME, "tvkit_test_" #NAME);
        TV_ENGINE_TEST_CONTROLS(TV_FIND_CONTROL)
#undef TV_FIND_CONTROL
    }

    /// A text the engine handed over (malloc'd), freed; null gives `ifNull`.
    static std::string take(char* text, const char* ifNull = "")
    {
        std::string result = text != nullptr ? text : ifNull;
        std::free(text);
        return result;
    }

    /// The call log of `kit`, one entry each.
    std::vector<std::string> calls(TVKit* kit) const
    {
        std::vector<std::string> entries;
        std::istringstream in(take(callLog(kit)));
        for (std::string line; std::getline(in, line);)
            entries.push_back(line);
        return entries;
    }

    /// The number of call-log entries of `kit` that begin with `prefix`.
    std::size_t count(TVKit* kit, const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const std::string& entry : calls(kit))
            if (entry.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

    TVKitHook2Function hook2 = nullptr;
#define TV_DECLARE_CONTROL(NAME) decltype(&tvkit_test_##NAME) NAME = nullptr;
    TV_ENGINE_TEST_CONTROLS(TV_DECLARE_CONTROL)
#undef TV_DECLARE_CONTROL

private:
    EngineLibrary _library;
};

#undef TV_ENGINE_TEST_CONTROLS

} // namespace testsupport
