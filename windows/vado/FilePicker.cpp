// The engine's file picker; see FilePicker.hpp.

#include "windows/vado/FilePicker.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/ShellValues.hpp"

#include <atomic>
#include <utility>

namespace
{

// Stored by the shell and loaded on the engine's thread, hence atomic. It is not owned here.
std::atomic<ui::Platform*> PickerPlatform{nullptr};

std::u16string wideOf(const char* text)
{
    return text != nullptr ? Util::utf8ToUtf16(text) : std::u16string();
}

} // namespace

ui::Platform* setFilePickerPlatform(ui::Platform* platform)
{
    return PickerPlatform.exchange(platform);
}

int requestFilePick(const char* title, const TVKitFilePickerFilter* filters,
                    std::size_t filterCount, TVKitFilePickerCompletion completion,
                    void* completionData) noexcept
{
    try
    {
        ui::Platform* platform = PickerPlatform.load();
        if (platform == nullptr)
            return 0;
        OpenFileRequest request;
        request.title = wideOf(title);
        // A null list counts as no filters, whatever `filterCount` says. The texts are converted
        // into strings the request owns, because it is read later on the UI thread, when the
        // engine's pointers may no longer be valid.
        if (filters != nullptr)
        {
            for (std::size_t i = 0; i < filterCount; ++i)
                request.filters.push_back({wideOf(filters[i].name), wideOf(filters[i].pattern)});
        }
        // Only the pointer is copied and later handed back as it came, so what it points to must
        // live until the completion is called.
        request.completion = completion;
        request.context = completionData;
        // A failed post frees the request with its payload; the engine reads 0 as not posted.
        return platform->post(ShellValues::get().hiddenOwnerWindow, WM_OPEN_FILE_REQUEST, 0, 0,
                              ui::Payload::of(std::move(request)))
                   ? 1
                   : 0;
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The engine's file request was not posted: " << exception.what());
        return 0;
    }
    catch (...)
    {
        return 0;
    }
}

int registerFilePickerCallback(TVKit* kit)
{
    // Static because the kit is given its address, not a copy: a local table would be gone once
    // this function returns.
    static const TVKitFilePickerCallbacks Callbacks{requestFilePick};
    return ovkit::setFilePickerCallback(kit, &Callbacks);
}

Poco::Path getAppDataDir()
{
    return DesktopPaths::getAppDataDir();
}
