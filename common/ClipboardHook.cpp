// The clipboard-render hook.
#include "common/ClipboardHook.hpp"

#include <atomic>

namespace ClipboardHook
{

namespace
{
std::atomic<RenderFunction> Hook{nullptr};
std::atomic<bool> Rendered{false};
} // namespace

RenderFunction install(RenderFunction render)
{
    return Hook.exchange(render);
}

void renderAllClipboardFormats()
{
    // The exchange lets one caller through even when threads race. The flag is spent before the
    // hook is looked up, so a call without a hook uses it too.
    if (Rendered.exchange(true))
        return;
    if (const RenderFunction render = Hook.load())
        render();
}

void resetForTest()
{
    Rendered.store(false);
}

} // namespace ClipboardHook
