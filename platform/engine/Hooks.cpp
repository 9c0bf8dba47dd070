// The engine library's entries. The loader tests build variants of the library that leave
// one or both out (TVENGINE_EXPORT_HOOK_2, TVENGINE_EXPORT_HOOK: 0 leaves the entry out).

#include "platform/engine/Engine.hpp"

#include <memory>
#include <string>

#ifndef TVENGINE_EXPORT_HOOK_2
#define TVENGINE_EXPORT_HOOK_2 1
#endif
#ifndef TVENGINE_EXPORT_HOOK
#define TVENGINE_EXPORT_HOOK 1
#endif

namespace
{

/// A new engine kit, or null (no installation path, or no memory).
[[maybe_unused]] TVKit* startEngine(const char* entry, const char* installPath,
                                    const char* userProfileUrl) noexcept
{
    try
    {
        if (installPath == nullptr)
            return nullptr;
        auto engine = std::make_shared<tvengine::Engine>(
            installPath, userProfileUrl != nullptr ? userProfileUrl : "");
        std::string entryText = std::string(entry) + "(" + tvengine::logText(installPath);
        if (entry == std::string(TVKIT_HOOK_2_NAME))
            entryText += ", " + tvengine::logText(userProfileUrl);
        engine->callLog().add(entryText + ")");
        return tvengine::Engine::makeHandle(engine);
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace

extern "C"
{

#if TVENGINE_EXPORT_HOOK_2
    TVKIT_API TVKit* tvkit_hook_2(const char* installPath, const char* userProfileUrl)
    {
        return startEngine(TVKIT_HOOK_2_NAME, installPath, userProfileUrl);
    }
#endif

#if TVENGINE_EXPORT_HOOK
    TVKIT_API TVKit* tvkit_hook(const char* installPath)
    {
        return startEngine(TVKIT_HOOK_NAME, installPath, nullptr);
    }
#endif

} // extern "C"
