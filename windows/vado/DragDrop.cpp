// Drag and drop of files onto document windows; see DragDrop.hpp.

#include "windows/vado/DragDrop.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellClipboard.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace
{

/// The layered opacity of the overlay: 1 of 255 looks like nothing, yet takes the mouse.
constexpr std::uint8_t OverlayAlpha = 1;

/// The page area of the window in screen coordinates (a mirrored window's too).
ui::Rect screenContentRect(ui::Platform& platform, const WindowState& window)
{
    const ui::Rect content = contentRect(platform, window);
    if (content.width() <= 0 || content.height() <= 0)
        return content;
    // Mapped by its first and last pixels: in a mirrored window the two swap sides.
    const ui::Point first = platform.clientToScreen(window.hwnd, {content.left, content.top})
                                .value_or(ui::Point{content.left, content.top});
    const ui::Point last =
        platform.clientToScreen(window.hwnd, {content.right - 1, content.bottom - 1})
            .value_or(ui::Point{content.right - 1, content.bottom - 1});
    return ui::Rect{std::min(first.x, last.x), std::min(first.y, last.y),
                    std::max(first.x, last.x) + 1, std::max(first.y, last.y) + 1};
}

/// Whether the content type is one the page inserts: a picture, a sound or a video.
bool isInsertedMedia(const std::string& mimeType)
{
    return mimeType.size() >= 6 &&
           (mimeType.starts_with("image/") || mimeType.starts_with("audio/") ||
            mimeType.starts_with("video/"));
}

/// The "file" URI of a local path; empty (logged) when it has none.
std::string fileUriOfDroppedPath(const std::string& path)
{
    try
    {
        return Poco::URI(Poco::Path(path)).toString();
    }
    catch (const Poco::Exception& exception)
    {
        LOG_ERR("A dropped file has no file URI: " << exception.displayText());
        return std::string();
    }
}

} // namespace

std::string insertionMessage(const std::string& name, const std::string& mimeType,
                             std::string_view bytes, ui::Point point)
{
    // Written in one piece, keys in sorted order: the Base64 of a large file goes straight into
    // the text instead of through a copy of its own.
    const std::string head = "{\"command\":\"insertdroppedfile\",\"data\":\"";
    const std::string tail = "\",\"mimetype\":\"" + JsonUtil::escapeJSONControls(mimeType) +
                             "\",\"name\":\"" + JsonUtil::escapeJSONControls(name) +
                             "\",\"x\":" + std::to_string(point.x) +
                             ",\"y\":" + std::to_string(point.y) + '}';
    std::string message;
    message.reserve(head.size() + (bytes.size() + 2) / 3 * 4 + tail.size());
    message += head;
    Util::base64EncodeAppend(message, bytes.data(), bytes.size());
    message += tail;
    return message;
}

ui::DropEffect FileDropTarget::dragEnter(const ui::DragData& data, ui::Point)
{
    _accepts = data.has(ui::CF_HDROP);
    return dragOver({});
}

ui::DropEffect FileDropTarget::dragOver(ui::Point)
{
    return _accepts ? ui::DropEffect::Copy : ui::DropEffect::None;
}

void FileDropTarget::dragLeave()
{
    if (WindowState* state = _windows.findWindow(_window))
        hideDropOverlay(_windows.platform(), *state);
}

ui::DropEffect FileDropTarget::drop(const ui::DragData& data, ui::Point point)
{
    dragLeave();
    const ui::Bytes* files = data.get(ui::CF_HDROP);
    if (!files)
        return ui::DropEffect::None;
    const ui::Point client =
        _windows.platform().screenToClient(_window, point).value_or(ui::Point{-1, -1});
    handleDroppedFiles(_windows, _window, droppedFilePaths(*files), client);
    return ui::DropEffect::Copy;
}

void showDropOverlay(DocumentWindows& windows, WindowState& window)
{
    ui::Platform& platform = windows.platform();
    const ui::Rect rect = screenContentRect(platform, window);
    if (window.dropOverlay == 0)
    {
        ui::WindowCreation creation;
        creation.className = DropOverlayWindowClass;
        creation.style = ui::WS_POPUP;
        creation.exStyle = ui::WS_EX_NOACTIVATE | ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW;
        creation.rect = rect;
        creation.owner = window.hwnd;
        const ui::WindowHandle overlay = platform.createWindow(creation);
        if (overlay == 0)
        {
            LOG_ERR("CreateWindowExW() for the drop overlay failed: owner window "
                    << window.hwnd << ", size " << rect.width() << 'x' << rect.height());
            return;
        }
        if (!platform.setLayeredAlpha(overlay, OverlayAlpha))
            LOG_ERR("SetLayeredWindowAttributes() for the drop overlay failed");
        auto target = std::make_shared<FileDropTarget>(windows, window.hwnd);
        if (!platform.registerDropTarget(overlay, target))
        {
            LOG_ERR("RegisterDragDrop() failed for the drop overlay of window " << window.hwnd);
            platform.destroyWindow(overlay);
            return;
        }
        window.dropOverlay = overlay;
        window.dropTarget = std::move(target);
    }
    platform.setWindowPos(window.dropOverlay, rect, ui::SWP_SHOWWINDOW | ui::SWP_NOACTIVATE);
    platform.setTimer(window.hwnd, DropOverlayTimer, DropOverlayTimerPeriod);
}

void hideDropOverlay(ui::Platform& platform, WindowState& window)
{
    if (window.dropOverlay == 0)
        return;
    platform.killTimer(window.hwnd, DropOverlayTimer);
    platform.showWindow(window.dropOverlay, ui::ShowCommand::Hide);
}

void hideDropOverlayWhenReleased(ui::Platform& platform, WindowState& window)
{
    // While a button is held the drag may still come back over the window.
    if (!platform.isKeyDown(ui::VirtualKey::LeftButton) &&
        !platform.isKeyDown(ui::VirtualKey::RightButton))
        hideDropOverlay(platform, window);
}

void destroyDropOverlay(ui::Platform& platform, WindowState& window)
{
    if (window.dropOverlay == 0)
        return;
    platform.revokeDropTarget(window.dropOverlay);
    window.dropTarget.reset();
    platform.destroyWindow(window.dropOverlay);
    window.dropOverlay = 0;
}

void handleDroppedFiles(DocumentWindows& windows, ui::WindowHandle window,
                        const std::vector<std::u16string>& paths, ui::Point point)
{
    ui::Platform& platform = windows.platform();
    const WindowState* state = windows.findWindow(window);
    const DocumentTab* active = state ? windows.findTab(state->activeTab) : nullptr;
    const bool canInsert = active && active->isDocument() && !active->isPopup;

    ui::Point inPage = point;
    if (state && point.x >= 0 && point.y >= 0)
    {
        const ui::Rect content = contentRect(platform, *state);
        // The client x of a mirrored window already runs from its right edge, and so does
        // the layout's: the same difference measures from the page area's right edge there.
        inPage.x = point.x - content.left;
        inPage.y = point.y - content.top;
    }

    ShellValues& values = ShellValues::get();
    const bool wasIdle = values.filesToOpen.empty();
    bool queued = false;
    for (const std::u16string& wide : paths)
    {
        if (wide.empty())
            continue;
        const std::string path = Util::utf16ToUtf8(wide);
        const std::string name = Poco::Path(path).getFileName();
        const std::size_t dot = name.rfind('.');
        const std::string mimeType = dot == std::string::npos
                                         ? std::string()
                                         : Util::utf16ToUtf8(platform.contentTypeOfExtension(
                                               Util::utf8ToUtf16(name.substr(dot))));
        if (canInsert && isInsertedMedia(mimeType))
        {
            insertDroppedFile(platform, window, active->id, path, mimeType, inPage);
            continue;
        }
        const std::string uri = fileUriOfDroppedPath(path);
        if (uri.empty())
            continue;
        values.filesToOpen.push_back(ShellValues::QueuedFile{name, uri});
        queued = true;
    }
    // The queue opens one file at a time: its reader is asked only when it was idle.
    if (queued && wasIdle)
        platform.post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
}

void insertDroppedFile(ui::Platform& platform, ui::WindowHandle window, int tabId,
                       const std::string& path, const std::string& mimeType, ui::Point point)
{
    // Only a regular file: opening a named pipe would wait for a writer on the UI thread.
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, error))
        file.open(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
    {
        LOG_ERR("Cannot open dropped file [" << path << ']');
        return;
    }
    const std::string name = Poco::Path(path).getFileName();
    // The size is known before anything is read: a drop of several gigabytes is refused
    // without being read.
    const std::streamoff size = file.tellg();
    if (size <= 0)
        return;
    if (static_cast<std::uint64_t>(size) > MaxInsertedFileSize)
    {
        LOG_ERR("Dropped file [" << name << "] is too large to insert, " << size << " bytes");
        return;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), size))
    {
        LOG_ERR("Cannot read dropped file [" << path << ']');
        return;
    }

    platform.post(window, WM_POST_JSON, 0, tabId,
                  ui::Payload::of(insertionMessage(name, mimeType, bytes, point)));
}
