// Files dragged onto a document window: pictures, sound and video are inserted into the
// document of the active tab, every other file is opened as a document of its own.
//
// The page area belongs to the browser view, which would take the drop itself; so when the page
// says that a file drag entered it ("FILEDRAGENTER"), the window lays a nearly invisible overlay
// over the page area (layered, alpha 1 of 255: at 0 the mouse would go through it) with a drop
// target of ours, and takes the drop there. Drops on the rest of the window (title bar, strip)
// arrive as WM_DROPFILES. Both roads end in `handleDroppedFiles`.
//
// A window's overlay is made at its first file drag and then only shown and hidden: shown over
// the current page area at each drag, hidden when the drag leaves or drops, or by the window's
// timer once no mouse button is held (a drag cancelled or gone elsewhere); it goes with its
// window (`destroyDropOverlay`). A failed creation leaves the window without one, and the next
// drag tries again.
//
// Threads: the UI thread only (the drop target is called there too); the page learns of an
// insertion through WM_APP+3 to the window.
#pragma once

#include "platform/ui/Platform.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DocumentWindows;
struct WindowState;

/// The overlay's window class, which start-up registers.
inline constexpr char16_t DropOverlayWindowClass[] = u"VADODropOverlayWindow";

/// The largest media file that is inserted (256 MiB; a larger one is refused before it is
/// read).
inline constexpr std::uint64_t MaxInsertedFileSize = 268'435'456;

/// The period of the window's timer that hides the overlay once the mouse buttons are up.
inline constexpr std::chrono::milliseconds DropOverlayTimerPeriod{500};

/// The drop target of a window's overlay: takes drags that carry files (CF_HDROP) and hands a
/// drop to `handleDroppedFiles` with its point in the window's client coordinates.
class FileDropTarget : public ui::DropTarget
{
public:
    FileDropTarget(DocumentWindows& windows, ui::WindowHandle window)
        : _windows(windows), _window(window)
    {
    }

    ui::DropEffect dragEnter(const ui::DragData& data, ui::Point point) override;
    ui::DropEffect dragOver(ui::Point point) override;
    void dragLeave() override;
    ui::DropEffect drop(const ui::DragData& data, ui::Point point) override;

private:
    DocumentWindows& _windows;
    /// The document window (not the overlay).
    ui::WindowHandle _window;
    /// The drag that entered carries files.
    bool _accepts = false;
};

/// "FILEDRAGENTER": lays the window's overlay over its page area (making it and its drop
/// target the first time) and starts the timer that hides it once no button is held.
void showDropOverlay(DocumentWindows& windows, WindowState& window);

/// Stops the window's overlay timer and hides its overlay; nothing without one.
void hideDropOverlay(ui::Platform& platform, WindowState& window);

/// The tick of the window's overlay timer: `hideDropOverlay` when neither mouse button is down.
void hideDropOverlayWhenReleased(ui::Platform& platform, WindowState& window);

/// The window goes: its overlay stops being a drop target, the target is released and the
/// overlay destroyed. Nothing without one; the window's destruction calls it.
void destroyDropOverlay(ui::Platform& platform, WindowState& window);

/// Handles files dropped on `window` at `point`, in its client coordinates ((-1, -1) when
/// unknown): the media files are inserted into the active tab's document when it is a document
/// tab of its own window, every other file is queued to open, and the hidden owner window is
/// asked to open the queue's first when it was idle. Paths are local, in drop order; empty
/// ones are passed over.
void handleDroppedFiles(DocumentWindows& windows, ui::WindowHandle window,
                        const std::vector<std::u16string>& paths, ui::Point point);

/// Sends the media file at `path` (UTF-8) of content type `mimeType` to the page of tab `tabId`
/// in `window`, with its drop point in the page area: WM_APP+3 with the "insertdroppedfile"
/// message. A file that cannot be opened, or is larger than `MaxInsertedFileSize`, is logged
/// and skipped; an empty one is skipped silently.
void insertDroppedFile(ui::Platform& platform, ui::WindowHandle window, int tabId,
                       const std::string& path, const std::string& mimeType, ui::Point point);

/// The page's insertion message of a dropped media file: a compact JSON object of "command"
/// ("insertdroppedfile"), "data" (the bytes in Base64, no line breaks), "mimetype", "name" (the
/// file name without folder), "x" and "y", keys in that (sorted) order.
[[nodiscard]] std::string insertionMessage(const std::string& name, const std::string& mimeType,
                                           std::string_view bytes, ui::Point point);
