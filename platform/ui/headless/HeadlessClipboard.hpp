// The clipboard and drag and drop of the headless back end.
//
// The clipboard: registered format names (the same number for the same name, compared without
// regard to ASCII case), one opener at a time (a thread, for a window or none), an owner (the
// window that emptied it last; 0 for another program) and the formats in the order they were
// put, each with its data or announced for delayed rendering. Emptying sends WM_DESTROYCLIPBOARD
// to the previous owner; reading a delayed format sends WM_RENDERFORMAT to the owner, through its
// thread's queue, and reads what it put; destroying the owner while it still has delayed formats
// sends it WM_RENDERALLFORMATS, after which what it left unrendered is dropped. The test plays
// "another program": it copies, pastes, or holds the clipboard open so that opening fails.
//
// Drag and drop: the test is the user dragging over a window. A window with a drop target gets
// its calls; a window that accepts files (with no drop target) takes a drag that holds CF_HDROP
// and gets WM_DROPFILES posted at the drop.
//
// Threads: the clipboard from any thread (no lock is held while a message is sent); the drag
// calls on the thread of the window under the drag.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/DesktopTypes.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ui
{

class Platform;

class HeadlessClipboard
{
public:
    explicit HeadlessClipboard(Platform& platform) : _platform(platform) {}
    HeadlessClipboard(const HeadlessClipboard&) = delete;
    HeadlessClipboard& operator=(const HeadlessClipboard&) = delete;

    // -- another program, as the test plays it --

    /// Another program copies: it empties the clipboard (WM_DESTROYCLIPBOARD to the owner) and
    /// puts these formats. False while the clipboard is open.
    bool otherProgramCopies(std::vector<std::pair<ClipboardFormat, Bytes>> formats)
        EXCLUDES(_mutex);
    /// Another program pastes a format (rendered first when delayed); nullopt when the
    /// clipboard has none, or is open.
    std::optional<Bytes> otherProgramPastes(ClipboardFormat format) EXCLUDES(_mutex);
    /// Another program keeps the clipboard open, so every open fails, until released.
    void otherProgramHoldsOpen(bool hold) EXCLUDES(_mutex);
    /// How many WM_RENDERFORMAT messages were sent.
    int renderRequests() const EXCLUDES(_mutex);

    // -- the back end's side --

    ClipboardFormat registerFormat(const std::u16string& name) EXCLUDES(_mutex);
    std::u16string formatName(ClipboardFormat format) const EXCLUDES(_mutex);
    bool open(WindowHandle owner) EXCLUDES(_mutex);
    bool close() EXCLUDES(_mutex);
    bool empty() EXCLUDES(_mutex);
    bool setData(ClipboardFormat format, std::optional<Bytes> data) EXCLUDES(_mutex);
    std::optional<Bytes> data(ClipboardFormat format) EXCLUDES(_mutex);
    std::vector<ClipboardFormat> formats() const EXCLUDES(_mutex);
    WindowHandle owner() const EXCLUDES(_mutex);
    /// The owner is being destroyed: WM_RENDERALLFORMATS when it has delayed formats.
    void windowDestroying(WindowHandle window) EXCLUDES(_mutex);

private:
    struct Entry
    {
        ClipboardFormat format = 0;
        std::optional<Bytes> data;
    };

    bool openedByCaller() const REQUIRES(_mutex);
    Entry* find(ClipboardFormat format) REQUIRES(_mutex);
    /// Reads a format for the opener, rendering it through the owner first when delayed.
    std::optional<Bytes> read(ClipboardFormat format) EXCLUDES(_mutex);

    Platform& _platform;
    mutable Mutex _mutex;
    std::vector<std::u16string> _formatNames GUARDED_BY(_mutex);
    bool _open GUARDED_BY(_mutex) = false;
    bool _openByOtherProgram GUARDED_BY(_mutex) = false;
    bool _heldByOtherProgram GUARDED_BY(_mutex) = false;
    std::thread::id _openThread GUARDED_BY(_mutex);
    WindowHandle _openOwner GUARDED_BY(_mutex) = 0;
    WindowHandle _owner GUARDED_BY(_mutex) = 0;
    std::vector<Entry> _entries GUARDED_BY(_mutex);
    /// Above 0 while an owner answers WM_RENDERFORMAT or WM_RENDERALLFORMATS: it may put data
    /// without opening the clipboard.
    int _rendering GUARDED_BY(_mutex) = 0;
    int _renderRequests GUARDED_BY(_mutex) = 0;
};

class HeadlessDragDrop
{
public:
    explicit HeadlessDragDrop(Platform& platform) : _platform(platform) {}
    HeadlessDragDrop(const HeadlessDragDrop&) = delete;
    HeadlessDragDrop& operator=(const HeadlessDragDrop&) = delete;

    // -- the user, as the test plays it (on the window's thread) --

    /// The drag enters `window` at `point` (screen coordinates): the effect the window shows.
    DropEffect enter(WindowHandle window, DragData data, Point point) EXCLUDES(_mutex);
    DropEffect over(Point point) EXCLUDES(_mutex);
    void leave() EXCLUDES(_mutex);
    /// Drops where the drag is; `point` nullopt when the system cannot tell where (only a
    /// window that accepts files sees that). The effect of the drop.
    DropEffect drop(std::optional<Point> point) EXCLUDES(_mutex);

    // -- the back end's side --

    void registerTarget(WindowHandle window, std::shared_ptr<DropTarget> target) EXCLUDES(_mutex);
    bool revokeTarget(WindowHandle window) EXCLUDES(_mutex);
    void acceptFiles(WindowHandle window, bool accept) EXCLUDES(_mutex);
    bool acceptsFiles(WindowHandle window) const EXCLUDES(_mutex);
    void windowGone(WindowHandle window) EXCLUDES(_mutex);

private:
    std::shared_ptr<DropTarget> targetOf(WindowHandle window) const EXCLUDES(_mutex);

    Platform& _platform;
    mutable Mutex _mutex;
    std::map<WindowHandle, std::shared_ptr<DropTarget>> _targets GUARDED_BY(_mutex);
    std::map<WindowHandle, bool> _acceptFiles GUARDED_BY(_mutex);
    WindowHandle _dragWindow GUARDED_BY(_mutex) = 0;
    DragData _dragData GUARDED_BY(_mutex);
};

} // namespace ui
