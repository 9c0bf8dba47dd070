// The engine's file picker: the engine asks for a file on its own thread, the hidden owner
// window shows the Open dialog on the UI thread (WM_APP+4, HiddenOwnerWindow.hpp) and the
// engine's completion gets the chosen file's "file" URI, or null, there. Also the application
// data folder as the shell's neighbours reach it.
//
// Threads: `requestFilePick` on the engine thread (it only copies and posts);
// `registerFilePickerCallback` on the engine thread before its main loop; `getAppDataDir` on
// any thread once start-up has settled the data folder.
#pragma once

#include "platform/engine/TVKit.h"

#include <Poco/Path.h>

#include <cstddef>

namespace ui
{
class Platform;
}

/// The platform whose hidden owner window takes the engine's requests (null: none, requests
/// are then refused); returns the previous one. The shell sets it before the server starts.
ui::Platform* setFilePickerPlatform(ui::Platform* platform);

/// The engine's request for a file: copies the title (null: none) and the `filterCount`
/// filters (display name, pattern; null texts empty) and posts them with the completion to
/// the hidden owner window. 1 when posted; 0 when not (the request is then freed and the
/// completion never called). Never throws.
int requestFilePick(const char* title, const TVKitFilePickerFilter* filters,
                    std::size_t filterCount, TVKitFilePickerCompletion completion,
                    void* completionData) noexcept;

/// Hands the engine the table of `requestFilePick` (alive for the process's life): what the
/// kit's installer answers.
int registerFilePickerCallback(TVKit* kit);

/// The application data folder (`DesktopPaths::getAppDataDir`), which start-up settles.
[[nodiscard]] Poco::Path getAppDataDir();
