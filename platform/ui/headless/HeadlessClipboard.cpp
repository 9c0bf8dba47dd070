// The clipboard and drag and drop of the headless back end.
#include "platform/ui/headless/HeadlessClipboard.hpp"

#include "common/Log.hpp"
#include "platform/ui/Platform.hpp"

#include <algorithm>
#include <utility>

namespace ui
{

namespace
{
// Sizes are compared first, so std::equal, which gets no end for `b`, can't read beyond it.
// Letters outside A to Z must match exactly.
bool sameNameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b)
{
    auto lower = [](char16_t unit)
    { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}
} // namespace

// -- clipboard --

bool HeadlessClipboard::openedByCaller() const
{
    // All three tests are needed: `close` leaves `_openThread` set, and `otherProgramPastes` sets
    // `_open` without touching it, so the thread id alone could match a thread that no longer has
    // the clipboard open.
    return _open && !_openByOtherProgram && _openThread == std::this_thread::get_id();
}

// The pointer goes into `_entries`, so it holds only while the lock is held and until the vector
// grows or is cleared.
HeadlessClipboard::Entry* HeadlessClipboard::find(ClipboardFormat format)
{
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [format](const Entry& entry) { return entry.format == format; });
    return it == _entries.end() ? nullptr : &*it;
}

ClipboardFormat HeadlessClipboard::registerFormat(const std::u16string& name)
{
    MutexLock lock(_mutex);
    // A format's number is its index added to the first registered number, so names are only
    // appended and numbers stay valid. If "Abc" was registered first, "ABC" finds index 0 and gets
    // the same number, and `formatName` keeps answering "Abc".
    for (std::size_t i = 0; i < _formatNames.size(); ++i)
    {
        if (sameNameIgnoringAsciiCase(_formatNames[i], name))
            return FirstRegisteredClipboardFormat + static_cast<ClipboardFormat>(i);
    }
    _formatNames.push_back(name);
    return FirstRegisteredClipboardFormat + static_cast<ClipboardFormat>(_formatNames.size() - 1);
}

std::u16string HeadlessClipboard::formatName(ClipboardFormat format) const
{
    MutexLock lock(_mutex);
    // A number below the registered range wraps to a huge index, fails the bound test and yields
    // an empty name.
    const std::size_t index = format - FirstRegisteredClipboardFormat;
    return index < _formatNames.size() ? _formatNames[index] : std::u16string();
}

bool HeadlessClipboard::open(WindowHandle owner)
{
    MutexLock lock(_mutex);
    // The thread that has the clipboard open may open it again, which only replaces `_openOwner`.
    // Openings are not counted, so one `close` ends them all.
    if (_heldByOtherProgram || (_open && !openedByCaller()))
        return false;
    _open = true;
    _openByOtherProgram = false;
    _openThread = std::this_thread::get_id();
    // Opening does not change the owner: this window becomes `_owner` only when `empty` is called.
    _openOwner = owner;
    return true;
}

bool HeadlessClipboard::close()
{
    MutexLock lock(_mutex);
    if (!openedByCaller())
        return false;
    // The entries and `_owner` stay, since a delayed format may still have to be rendered by the
    // owner after closing.
    _open = false;
    _openOwner = 0;
    return true;
}

bool HeadlessClipboard::empty()
{
    WindowHandle previous = 0;
    {
        MutexLock lock(_mutex);
        if (!openedByCaller())
            return false;
        // The window given to `open` takes over, even if it is 0. With owner 0 there is nobody to
        // ask for a delayed format, and reading one gives nullopt.
        previous = _owner;
        _owner = _openOwner;
        _entries.clear();
    }
    // Sent with no lock held: the previous owner's thread answers it, maybe this one.
    if (previous != 0)
        _platform.send(previous, WM_DESTROYCLIPBOARD);
    return true;
}

// A nullopt `data` announces the format for delayed rendering; `read` asks the owner for it when
// it is first wanted.
bool HeadlessClipboard::setData(ClipboardFormat format, std::optional<Bytes> data)
{
    MutexLock lock(_mutex);
    // An owner answering a render message has not opened the clipboard itself, and may run on
    // another thread than the reader, so a render in progress also lets data in.
    if (!openedByCaller() && _rendering == 0)
    {
        LOG_DBG("setClipboardData: the clipboard is not open for this thread");
        return false;
    }
    // A format already present is replaced where it stands, so rendering it does not change the
    // order that `formats` reports.
    if (Entry* entry = find(format))
        entry->data = std::move(data);
    else
        _entries.push_back(Entry{format, std::move(data)});
    return true;
}

// Works in three steps: look under the lock, ask the owner with the lock released, then look again
// under the lock. The owner's handler calls `setData`, which takes the same mutex.
std::optional<Bytes> HeadlessClipboard::read(ClipboardFormat format)
{
    WindowHandle renderer = 0;
    {
        MutexLock lock(_mutex);
        const Entry* entry = find(format);
        if (!entry)
            return std::nullopt;
        // Present but empty bytes count as rendered; only a missing value leads to a request.
        if (entry->data)
            return entry->data;
        renderer = _owner;
        // Raised before the lock is released, so that the owner's `setData` is accepted from the
        // moment the message can arrive.
        ++_rendering;
        ++_renderRequests;
    }
    if (renderer != 0)
        _platform.send(renderer, WM_RENDERFORMAT, format);
    MutexLock lock(_mutex);
    --_rendering;
    // Searched afresh because the entries may have changed while the lock was free. If the owner
    // put nothing, the entry still has no data and the result is nullopt; if it did, later reads
    // find the data without asking.
    const Entry* entry = find(format);
    return entry ? entry->data : std::nullopt;
}

// The opener test is here and not in `read`, because `otherProgramPastes` also uses `read` and has
// no opening thread. The lock ends before `read`, which takes it itself.
std::optional<Bytes> HeadlessClipboard::data(ClipboardFormat format)
{
    {
        MutexLock lock(_mutex);
        if (!openedByCaller())
        {
            LOG_DBG("clipboardData: the clipboard is not open for this thread");
            return std::nullopt;
        }
    }
    return read(format);
}

// Needs no opening, and lists delayed formats along with rendered ones.
std::vector<ClipboardFormat> HeadlessClipboard::formats() const
{
    MutexLock lock(_mutex);
    std::vector<ClipboardFormat> result;
    for (const Entry& entry : _entries)
        result.push_back(entry.format);
    return result;
}

WindowHandle HeadlessClipboard::owner() const
{
    MutexLock lock(_mutex);
    return _owner;
}

void HeadlessClipboard::windowDestroying(WindowHandle window)
{
    {
        MutexLock lock(_mutex);
        // 0 stands for "no owner", so without the second test a window of 0 would match an unowned
        // clipboard.
        if (_owner != window || window == 0)
            return;
        const bool delayed = std::any_of(_entries.begin(), _entries.end(),
                                         [](const Entry& entry) { return !entry.data; });
        // With everything rendered, the contents outlive their owner and no message is needed.
        if (!delayed)
        {
            _owner = 0;
            return;
        }
        // Lets the owner put its data without opening. Say A has data and B and C are delayed: if
        // the owner renders only B, then A and B stay and C is erased.
        ++_rendering;
    }
    _platform.send(window, WM_RENDERALLFORMATS);
    MutexLock lock(_mutex);
    --_rendering;
    // What the owner did not render goes with it.
    std::erase_if(_entries, [](const Entry& entry) { return !entry.data; });
    _owner = 0;
}

// Refused while anyone has the clipboard open. The new contents and owner 0 are in place before
// the old owner hears of it, so its handler already sees the other program's data.
bool HeadlessClipboard::otherProgramCopies(std::vector<std::pair<ClipboardFormat, Bytes>> formats)
{
    WindowHandle previous = 0;
    {
        MutexLock lock(_mutex);
        if (_open || _heldByOtherProgram)
            return false;
        previous = _owner;
        _owner = 0;
        _entries.clear();
        for (auto& [format, bytes] : formats)
            _entries.push_back(Entry{format, std::move(bytes)});
    }
    if (previous != 0)
        _platform.send(previous, WM_DESTROYCLIPBOARD);
    return true;
}

std::optional<Bytes> HeadlessClipboard::otherProgramPastes(ClipboardFormat format)
{
    {
        MutexLock lock(_mutex);
        if (_open || _heldByOtherProgram)
            return std::nullopt;
        // `_openThread` is left alone; the flag below is what keeps threads of this program from
        // passing as the opener. Their `open` fails until the paste is done, yet the owner can
        // still render through `_rendering`.
        _open = true;
        _openByOtherProgram = true;
    }
    std::optional<Bytes> result = read(format);
    MutexLock lock(_mutex);
    _open = false;
    _openByOtherProgram = false;
    return result;
}

void HeadlessClipboard::otherProgramHoldsOpen(bool hold)
{
    MutexLock lock(_mutex);
    // Kept apart from `_open`: a thread that already has the clipboard open can go on using and
    // closing it, but no new `open` succeeds.
    _heldByOtherProgram = hold;
}

int HeadlessClipboard::renderRequests() const
{
    MutexLock lock(_mutex);
    return _renderRequests;
}

// -- drag and drop --

std::shared_ptr<DropTarget> HeadlessDragDrop::targetOf(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _targets.find(window);
    // The caller gets its own shared reference, so the target lives through the call made on it
    // even if it is revoked meanwhile.
    return it == _targets.end() ? nullptr : it->second;
}

DropEffect HeadlessDragDrop::enter(WindowHandle window, DragData data, Point point)
{
    // A drag played on the wrong thread is refused before anything is stored, so a drag already
    // under way is unchanged.
    if (_platform.ownerThread(window) != std::this_thread::get_id())
    {
        LOG_ERR("A drag over window " << window << " must be played on its thread");
        return DropEffect::None;
    }
    const std::shared_ptr<DropTarget> target = targetOf(window);
    {
        MutexLock lock(_mutex);
        // Remembered even if the window takes nothing, since `over`, `leave` and `drop` are not
        // told the window and read it from here.
        _dragWindow = window;
        _dragData = data;
    }
    // A drop target comes before file acceptance: once there is one, its answer is final, even
    // None.
    if (target)
        return target->dragEnter(data, point);
    return acceptsFiles(window) && data.has(CF_HDROP) ? DropEffect::Copy : DropEffect::None;
}

DropEffect HeadlessDragDrop::over(Point point)
{
    WindowHandle window = 0;
    bool hasFiles = false;
    {
        MutexLock lock(_mutex);
        window = _dragWindow;
        // Only the answer is copied out, so the lock is free again when the target is looked up
        // and called.
        hasFiles = _dragData.has(CF_HDROP);
    }
    if (const std::shared_ptr<DropTarget> target = targetOf(window))
        return target->dragOver(point);
    return window != 0 && acceptsFiles(window) && hasFiles ? DropEffect::Copy : DropEffect::None;
}

void HeadlessDragDrop::leave()
{
    WindowHandle window = 0;
    {
        MutexLock lock(_mutex);
        // The drag is forgotten before the target is told, so a target that calls back in finds no
        // drag under way.
        window = std::exchange(_dragWindow, 0);
        _dragData = DragData();
    }
    if (const std::shared_ptr<DropTarget> target = targetOf(window))
        target->dragLeave();
}

DropEffect HeadlessDragDrop::drop(std::optional<Point> point)
{
    WindowHandle window = 0;
    DragData data;
    {
        MutexLock lock(_mutex);
        // Taking the window and data out ends the drag whatever the outcome; another drop without
        // a new `enter` gives None.
        window = std::exchange(_dragWindow, 0);
        data = std::exchange(_dragData, DragData());
    }
    // The window may have been destroyed since the drag entered it.
    if (window == 0 || !_platform.isWindow(window))
        return DropEffect::None;
    if (const std::shared_ptr<DropTarget> target = targetOf(window))
        return target->drop(data, point.value_or(Point{-1, -1}));
    // Points into the local `data`, so it stays valid until the function returns.
    const Bytes* files = data.get(CF_HDROP);
    if (!files || !acceptsFiles(window))
        return DropEffect::None;
    DroppedFiles dropped{decodeFileList(*files), std::nullopt};
    // In client coordinates, as the system gives them: mirrored in a right-to-left window.
    if (point)
        dropped.point = _platform.screenToClient(window, *point);
    // Posted, not sent: Copy means the message was queued, not that the window has handled the
    // files.
    return _platform.post(window, WM_DROPFILES, 0, 0, Payload::of(std::move(dropped)))
               ? DropEffect::Copy
               : DropEffect::None;
}

void HeadlessDragDrop::registerTarget(WindowHandle window, std::shared_ptr<DropTarget> target)
{
    MutexLock lock(_mutex);
    _targets[window] = std::move(target);
}

bool HeadlessDragDrop::revokeTarget(WindowHandle window)
{
    std::shared_ptr<DropTarget> target;
    {
        MutexLock lock(_mutex);
        const auto it = _targets.find(window);
        if (it == _targets.end())
            return false;
        // Moved out first, so that erasing the map entry under the lock destroys only an empty
        // pointer.
        target = std::move(it->second);
        _targets.erase(it);
    }
    // Released with no lock held: its destructor is the shell's.
    target.reset();
    return true;
}

void HeadlessDragDrop::acceptFiles(WindowHandle window, bool accept)
{
    MutexLock lock(_mutex);
    // A stored false and a missing entry mean the same to `acceptsFiles`.
    _acceptFiles[window] = accept;
}

bool HeadlessDragDrop::acceptsFiles(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _acceptFiles.find(window);
    return it != _acceptFiles.end() && it->second;
}

void HeadlessDragDrop::windowGone(WindowHandle window)
{
    // Called before the lock is taken, because it locks the mutex itself. A window without a
    // target is fine here, so the result is ignored.
    revokeTarget(window);
    MutexLock lock(_mutex);
    _acceptFiles.erase(window);
    // A drag over the vanished window ends without a `dragLeave`, and a later `drop` gives None.
    if (_dragWindow == window)
    {
        _dragWindow = 0;
        _dragData = DragData();
    }
}

} // namespace ui
