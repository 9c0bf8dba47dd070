// The shared half of the platform: the registries of classes and windows, the checks and the
// logging of every public call, and the delivery of a message to its window's procedure.
#include "platform/ui/Platform.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/WindowPlacement.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace ui
{

struct Platform::ClassRecord
{
    std::u16string name;
    WindowProcedure procedure;
};

struct Platform::WindowRecord
{
    std::thread::id thread;
    std::shared_ptr<const ClassRecord> windowClass;
    WindowHandle parent = 0;
    WindowHandle owner = 0;
    std::shared_ptr<void> userData;
    std::uint32_t controlId = 0;
    /// `destroyWindow` has begun: a second one does nothing.
    bool destroying = false;
    /// WM_NCDESTROY has begun: posts fail from here on.
    bool finalDestroy = false;
};

Platform::Platform() : _uiThread(std::this_thread::get_id())
{
    // The system's own control classes, drawn (and a button pressed) by the back end.
    for (const char16_t* name : {u"BUTTON", u"STATIC", u"PROGRESSBAR"})
        registerClass(
            WindowClass{name, [this](Message& message) { return defaultProcedure(message); }});
}

Platform::~Platform() = default;

std::shared_ptr<Platform::WindowRecord> Platform::findRecord(WindowHandle window) const
{
    const auto it = _windows.find(window);
    return it == _windows.end() ? nullptr : it->second;
}

bool Platform::checkWindow(WindowHandle window, const char* call) const
{
    if (isWindow(window))
        return true;
    LOG_DBG(call << ": no window " << window);
    return false;
}

bool Platform::checkOwned(WindowHandle window, const char* call) const
{
    const std::optional<std::thread::id> thread = ownerThread(window);
    if (!thread)
    {
        LOG_DBG(call << ": no window " << window);
        return false;
    }
    if (*thread != std::this_thread::get_id())
    {
        LOG_ERR(call << ": window " << window << " belongs to another thread");
        return false;
    }
    return true;
}

bool Platform::registerClass(const WindowClass& windowClass)
{
    if (windowClass.name.empty() || !windowClass.procedure)
    {
        LOG_WRN("registerClass: a class needs a name and a procedure");
        return false;
    }
    MutexLock lock(_mutex);
    for (const auto& known : _classes)
    {
        if (known->name == windowClass.name)
        {
            LOG_WRN("registerClass: class [" << Util::utf16ToUtf8(windowClass.name)
                                             << "] is registered already");
            return false;
        }
    }
    _classes.push_back(
        std::make_shared<const ClassRecord>(ClassRecord{windowClass.name, windowClass.procedure}));
    return true;
}

WindowHandle Platform::createWindow(const WindowCreation& creation)
{
    WindowHandle window = 0;
    {
        MutexLock lock(_mutex);
        std::shared_ptr<const ClassRecord> windowClass;
        for (const auto& known : _classes)
        {
            if (known->name == creation.className)
                windowClass = known;
        }
        if (!windowClass)
        {
            LOG_ERR("createWindow: no class [" << Util::utf16ToUtf8(creation.className) << ']');
            return 0;
        }
        for (const WindowHandle relative : {creation.parent, creation.owner})
        {
            if (relative != 0 && !findRecord(relative))
            {
                LOG_ERR("createWindow: no window " << relative << " to be parent or owner of a ["
                                                   << Util::utf16ToUtf8(creation.className) << ']');
                return 0;
            }
        }
        auto record = std::make_shared<WindowRecord>();
        record->thread = std::this_thread::get_id();
        record->windowClass = std::move(windowClass);
        record->parent = creation.parent;
        record->owner = creation.owner;
        record->userData = creation.userData;
        record->controlId = creation.controlId;
        window = ++_lastHandle;
        _windows.emplace(window, std::move(record));
    }
    _windowModel.add(window, creation);
    doCreateWindow(window, creation);
    Message create{window, WM_CREATE, 0, 0, Payload::of(creation)};
    if (deliver(create).value_or(-1) == -1)
    {
        LOG_WRN("createWindow: the [" << Util::utf16ToUtf8(creation.className)
                                      << "] procedure vetoed window " << window);
        destroyWindow(window);
        return 0;
    }
    return window;
}

bool Platform::destroyWindow(WindowHandle window)
{
    if (!checkOwned(window, "destroyWindow"))
        return false;
    {
        MutexLock lock(_mutex);
        const std::shared_ptr<WindowRecord> record = findRecord(window);
        if (!record || record->destroying)
            return false;
        record->destroying = true;
    }
    // Owned windows go before their owner, children between its WM_DESTROY and WM_NCDESTROY.
    for (const WindowHandle owned : ownedWindows(window))
        destroyWindow(owned);
    doWindowDestroying(window);
    Message destroy{window, WM_DESTROY};
    deliver(destroy);
    for (const WindowHandle child : children(window))
        destroyWindow(child);
    {
        MutexLock lock(_mutex);
        if (const std::shared_ptr<WindowRecord> record = findRecord(window))
            record->finalDestroy = true;
    }
    Message ncDestroy{window, WM_NCDESTROY};
    deliver(ncDestroy);
    eraseWindow(window);
    _windowModel.remove(window);
    doWindowGone(window);
    return true;
}

void Platform::eraseWindow(WindowHandle window)
{
    std::shared_ptr<WindowRecord> record;
    {
        MutexLock lock(_mutex);
        const auto it = _windows.find(window);
        if (it == _windows.end())
            return;
        record = std::move(it->second);
        _windows.erase(it);
    }
    // The user data's destructor may call back into the layer: released with no lock held.
    record.reset();
}

bool Platform::isWindow(WindowHandle window) const
{
    MutexLock lock(_mutex);
    return window != 0 && findRecord(window) != nullptr;
}

std::optional<std::thread::id> Platform::ownerThread(WindowHandle window) const
{
    MutexLock lock(_mutex);
    if (const std::shared_ptr<WindowRecord> record = findRecord(window))
        return record->thread;
    return std::nullopt;
}

std::u16string Platform::className(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const std::shared_ptr<WindowRecord> record = findRecord(window);
    return record ? record->windowClass->name : std::u16string();
}

WindowHandle Platform::parent(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const std::shared_ptr<WindowRecord> record = findRecord(window);
    return record ? record->parent : 0;
}

WindowHandle Platform::owner(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const std::shared_ptr<WindowRecord> record = findRecord(window);
    return record ? record->owner : 0;
}

std::vector<WindowHandle> Platform::children(WindowHandle window) const
{
    std::vector<WindowHandle> result;
    MutexLock lock(_mutex);
    for (const auto& [handle, record] : _windows)
    {
        if (record->parent == window && window != 0)
            result.push_back(handle);
    }
    return result;
}

std::vector<WindowHandle> Platform::ownedWindows(WindowHandle window) const
{
    std::vector<WindowHandle> result;
    MutexLock lock(_mutex);
    for (const auto& [handle, record] : _windows)
    {
        if (record->owner == window && window != 0)
            result.push_back(handle);
    }
    return result;
}

WindowHandle Platform::findWindow(const std::u16string& windowClassName,
                                  const std::optional<std::u16string>& text) const
{
    std::vector<WindowHandle> candidates;
    {
        MutexLock lock(_mutex);
        for (const auto& [handle, record] : _windows)
        {
            if (record->parent == 0 && record->windowClass->name == windowClassName &&
                !record->finalDestroy)
                candidates.push_back(handle);
        }
    }
    for (const WindowHandle candidate : candidates)
    {
        if (!text || _windowModel.text(candidate) == *text)
            return candidate;
    }
    return 0;
}

std::shared_ptr<void> Platform::userData(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const std::shared_ptr<WindowRecord> record = findRecord(window);
    return record ? record->userData : nullptr;
}

std::uint32_t Platform::controlId(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const std::shared_ptr<WindowRecord> record = findRecord(window);
    return record ? record->controlId : 0;
}

bool Platform::setUserData(WindowHandle window, std::shared_ptr<void> data)
{
    if (!checkOwned(window, "setUserData"))
        return false;
    {
        MutexLock lock(_mutex);
        if (const std::shared_ptr<WindowRecord> record = findRecord(window))
            std::swap(record->userData, data);
    }
    // The previous data, released with no lock held.
    data.reset();
    return true;
}

std::u16string Platform::windowText(WindowHandle window) const
{
    return isWindow(window) ? _windowModel.text(window) : std::u16string();
}

bool Platform::setWindowText(WindowHandle window, const std::u16string& text)
{
    if (!checkOwned(window, "setWindowText"))
        return false;
    _windowModel.setText(window, text);
    doSetWindowText(window, text);
    return true;
}

std::uint32_t Platform::style(WindowHandle window) const
{
    return isWindow(window) ? _windowModel.style(window) : 0;
}

std::uint32_t Platform::exStyle(WindowHandle window) const
{
    return isWindow(window) ? _windowModel.exStyle(window) : 0;
}

bool Platform::setStyle(WindowHandle window, std::uint32_t newStyle)
{
    if (!checkOwned(window, "setStyle"))
        return false;
    _windowModel.setStyle(window, newStyle);
    doSetStyle(window, newStyle);
    return true;
}

bool Platform::setExStyle(WindowHandle window, std::uint32_t newExStyle)
{
    if (!checkOwned(window, "setExStyle"))
        return false;
    _windowModel.setExStyle(window, newExStyle);
    doSetExStyle(window, newExStyle);
    return true;
}

std::optional<Rect> Platform::windowRect(WindowHandle window) const
{
    return isWindow(window) ? _windowModel.rect(window) : std::nullopt;
}

std::optional<Rect> Platform::clientRect(WindowHandle window) const
{
    return isWindow(window) ? _windowModel.clientRect(window) : std::nullopt;
}

void Platform::notifyGeometry(WindowHandle window, const std::optional<Rect>& before)
{
    const std::optional<Rect> after = _windowModel.rect(window);
    if (!before || !after)
        return;
    if (after->left != before->left || after->top != before->top)
    {
        Message move{window, WM_MOVE};
        deliver(move);
    }
    if (after->width() != before->width() || after->height() != before->height())
    {
        const Rect area = _windowModel.clientRect(window).value_or(Rect());
        const auto packed = (static_cast<std::uint32_t>(area.height()) << 16) |
                            (static_cast<std::uint32_t>(area.width()) & 0xFFFF);
        Message size{window, WM_SIZE, 0, static_cast<std::intptr_t>(packed)};
        deliver(size);
    }
}

bool Platform::setWindowPos(WindowHandle window, const Rect& rect, std::uint32_t flags)
{
    if (!checkOwned(window, "setWindowPos"))
        return false;
    const std::optional<Rect> before = _windowModel.rect(window);
    _windowModel.move(window, rect, flags);
    doSetWindowPos(window, rect, flags);
    notifyGeometry(window, before);
    return true;
}

std::optional<bool> Platform::showWindow(WindowHandle window, ShowCommand command)
{
    if (!checkOwned(window, "showWindow"))
        return std::nullopt;
    const std::optional<Rect> before = _windowModel.rect(window);
    // Read before the model's lock: the monitor query reads this window's rectangle.
    const std::optional<MonitorInfo> monitor =
        monitorInfo(monitorFromWindow(window, MonitorDefault::Nearest));
    const std::optional<WindowModel::Shown> shown = _windowModel.show(window, command, monitor);
    if (!shown)
        return false;
    doShowWindow(window, command, shown->activated);
    notifyGeometry(window, before);
    return shown->wasVisible;
}

bool Platform::isVisible(WindowHandle window) const
{
    return isWindow(window) && _windowModel.isVisible(window);
}

bool Platform::isZoomed(WindowHandle window) const
{
    return isWindow(window) && _windowModel.isZoomed(window);
}

bool Platform::isIconic(WindowHandle window) const
{
    return isWindow(window) && _windowModel.isIconic(window);
}

WindowHandle Platform::foregroundWindow() const
{
    return _windowModel.foreground();
}

bool Platform::setForegroundWindow(WindowHandle window)
{
    if (!checkWindow(window, "setForegroundWindow") || !_windowModel.setForeground(window))
        return false;
    doSetForegroundWindow(window);
    return true;
}

WindowHandle Platform::focusWindow() const
{
    return _windowModel.focus();
}

bool Platform::setFocus(WindowHandle window)
{
    if (!checkOwned(window, "setFocus"))
        return false;
    const WindowHandle previous = _windowModel.focus();
    if (previous == window)
        return true;
    _windowModel.setFocus(window);
    doSetFocusWindow(window);
    if (previous != 0 && ownerThread(previous) == std::this_thread::get_id())
    {
        Message kill{previous, WM_KILLFOCUS, static_cast<std::uintptr_t>(window)};
        deliver(kill);
    }
    Message set{window, WM_SETFOCUS, static_cast<std::uintptr_t>(previous)};
    deliver(set);
    return true;
}

std::vector<WindowHandle> Platform::topLevelWindows() const
{
    std::vector<WindowHandle> result;
    MutexLock lock(_mutex);
    for (const auto& [handle, record] : _windows)
    {
        if (record->parent == 0)
            result.push_back(handle);
    }
    return result;
}

WindowHandle Platform::rootWindow(WindowHandle window) const
{
    MutexLock lock(_mutex);
    std::shared_ptr<WindowRecord> record = findRecord(window);
    if (!record)
        return 0;
    while (record->parent != 0)
    {
        std::shared_ptr<WindowRecord> up = findRecord(record->parent);
        if (!up)
            break;
        window = record->parent;
        record = std::move(up);
    }
    return window;
}

std::optional<Point> Platform::clientOrigin(WindowHandle window) const
{
    // No back end puts a frame inside the rectangle: the client origin is its corner.
    if (!isWindow(window))
        return std::nullopt;
    return clientOriginOf(
        window, [this](WindowHandle at) { return _windowModel.rect(at); },
        [this](WindowHandle at) { return parent(at); });
}

std::optional<Point> Platform::clientToScreen(WindowHandle window, Point point) const
{
    const std::optional<Point> origin = clientOrigin(window);
    if (!origin)
        return std::nullopt;
    return Point{mirroredX(window, point.x) + origin->x, point.y + origin->y};
}

std::optional<Point> Platform::screenToClient(WindowHandle window, Point point) const
{
    const std::optional<Point> origin = clientOrigin(window);
    if (!origin)
        return std::nullopt;
    return Point{mirroredX(window, point.x - origin->x), point.y - origin->y};
}

int Platform::mirroredX(WindowHandle window, int x) const
{
    if ((exStyle(window) & WS_EX_LAYOUTRTL) == 0)
        return x;
    const std::optional<Rect> client = clientRect(window);
    return client ? client->width() - 1 - x : x;
}

WindowHandle Platform::windowFromPoint(Point point) const
{
    // Without a z-order, the last window made lies on top, the foreground one above all.
    return _windowModel.windowAt(topLevelWindows(), point);
}

std::optional<Point> Platform::cursorPos() const
{
    return doCursorPos();
}

LResult Platform::defaultProcedure(Message& message)
{
    switch (message.id)
    {
    case WM_CLOSE:
        destroyWindow(message.window);
        return 0;
    case WM_NCHITTEST:
        return HTCLIENT;
    default:
        return 0;
    }
}

bool Platform::post(WindowHandle window, std::uint32_t id, std::uintptr_t wParam,
                    std::intptr_t lParam, Payload payload)
{
    std::thread::id thread;
    {
        MutexLock lock(_mutex);
        const std::shared_ptr<WindowRecord> record = findRecord(window);
        if (_shuttingDown || !record || record->finalDestroy)
        {
            LOG_DBG("post of message " << id << ": no window " << window);
            return false; // The payload goes with this frame.
        }
        thread = record->thread;
    }
    return doPost(thread, Message{window, id, wParam, lParam, std::move(payload)});
}

std::optional<LResult> Platform::send(WindowHandle window, std::uint32_t id, std::uintptr_t wParam,
                                      std::intptr_t lParam, Payload payload)
{
    return sendMessage(Message{window, id, wParam, lParam, std::move(payload)}, std::nullopt);
}

std::optional<LResult> Platform::sendTimeout(WindowHandle window, std::uint32_t id,
                                             std::uintptr_t wParam, std::intptr_t lParam,
                                             Payload payload, std::chrono::milliseconds timeout)
{
    return sendMessage(Message{window, id, wParam, lParam, std::move(payload)}, timeout);
}

std::optional<LResult> Platform::sendMessage(Message message,
                                             std::optional<std::chrono::milliseconds> timeout)
{
    const std::optional<std::thread::id> thread = ownerThread(message.window);
    if (!thread || shuttingDown())
    {
        LOG_DBG("send of message " << message.id << ": no window " << message.window);
        return std::nullopt;
    }
    if (*thread == std::this_thread::get_id())
        return deliver(message);
    return doSend(*thread, std::move(message), timeout);
}

bool Platform::dispatch(std::function<void()> fn)
{
    if (!fn || shuttingDown())
        return false;
    return doDispatch(std::move(fn));
}

void Platform::runLoop(const std::function<bool()>& done)
{
    doRunLoop(done);
}

std::size_t Platform::pumpPending()
{
    return doPumpPending();
}

bool Platform::waitPumpingSends(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout)
{
    return doWaitPumpingSends(done, timeout);
}

void Platform::wake()
{
    doWake();
}

bool Platform::setTimer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds period)
{
    if (!checkOwned(window, "setTimer"))
        return false;
    if (period < std::chrono::milliseconds(1))
    {
        LOG_ERR("setTimer: period " << period.count() << " ms of timer " << id << " of window "
                                    << window);
        return false;
    }
    doSetTimer(window, id, period);
    return true;
}

bool Platform::killTimer(WindowHandle window, std::uintptr_t id)
{
    if (!checkOwned(window, "killTimer"))
        return false;
    return doKillTimer(window, id);
}

std::uint64_t Platform::tickCount() const
{
    return doTickCount();
}

MessageBoxResult Platform::messageBox(WindowHandle owner, const std::u16string& text,
                                      const std::u16string& caption, const MessageBoxStyle& style)
{
    if (owner != 0 && !isWindow(owner))
    {
        LOG_WRN("messageBox: owner " << owner << " is no window; the box has none");
        owner = 0;
    }
    return doMessageBox(owner, text, caption, style);
}

int Platform::taskDialog(const TaskDialog& dialog)
{
    TaskDialog checked = dialog;
    if (checked.owner != 0 && !isWindow(checked.owner))
    {
        LOG_WRN("taskDialog: owner " << checked.owner << " is no window; the dialog has none");
        checked.owner = 0;
    }
    if (checked.buttons.empty() && checked.commonButtons == TaskDialog::None)
        checked.commonButtons = TaskDialog::Ok;
    return doTaskDialog(checked);
}

std::uintptr_t Platform::trackPopupMenu(WindowHandle owner, const PopupMenu& menu, Point point)
{
    if (!checkOwned(owner, "trackPopupMenu"))
        return 0;
    if (menu.items.empty())
        return 0;
    return doTrackPopupMenu(owner, menu, point);
}

FileDialogResult Platform::showSaveDialog(const SaveFileDialog& dialog)
{
    SaveFileDialog checked = dialog;
    if (checked.owner != 0 && !isWindow(checked.owner))
        checked.owner = 0;
    if (checked.selectedFilter >= checked.filters.size())
        checked.selectedFilter = 0;
    return doShowSaveDialog(checked);
}

FileDialogResult Platform::showOpenDialog(const OpenFileDialog& dialog)
{
    OpenFileDialog checked = dialog;
    if (checked.owner != 0 && !isWindow(checked.owner))
        checked.owner = 0;
    FileDialogResult result = doShowOpenDialog(checked);
    if (!checked.multiSelect && result.paths.size() > 1)
        result.paths.resize(1);
    return result;
}

CheckListResult Platform::checkListDialog(const CheckListDialog& dialog)
{
    CheckListDialog checked = dialog;
    if (checked.owner != 0 && !isWindow(checked.owner))
        checked.owner = 0;
    return doCheckListDialog(checked);
}

CredentialPromptResult Platform::promptForCredentials(const CredentialPrompt& prompt)
{
    CredentialPrompt checked = prompt;
    if (checked.owner != 0 && !isWindow(checked.owner))
    {
        LOG_WRN("promptForCredentials: owner " << checked.owner
                                               << " is no window; the prompt has none");
        checked.owner = 0;
    }
    return doPromptForCredentials(checked);
}

bool Platform::unpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                                 std::span<char16_t> password, std::string& error)
{
    std::fill(userName.begin(), userName.end(), u'\0');
    std::fill(password.begin(), password.end(), u'\0');
    error.clear();
    if (userName.empty() || password.empty())
    {
        error = "EINVAL";
        return false;
    }
    if (doUnpackCredentials(answer, userName, password, error))
        return true;
    explicit_bzero(userName.data(), userName.size_bytes());
    explicit_bzero(password.data(), password.size_bytes());
    if (error.empty())
        error = "EINVAL";
    return false;
}

CredentialPromptResult Platform::doPromptForCredentials(const CredentialPrompt& /*prompt*/)
{
    CredentialPromptResult result;
    result.outcome = CredentialPromptResult::Outcome::Failed;
    result.error = "ENOSYS";
    return result;
}

bool Platform::doUnpackCredentials(const CredentialAnswer& /*answer*/,
                                   std::span<char16_t> /*userName*/,
                                   std::span<char16_t> /*password*/, std::string& error)
{
    error = "ENOSYS";
    return false;
}

CredentialAnswer::CredentialAnswer(std::size_t allocationSize,
                                   std::function<void(std::span<const std::byte>)> release)
    : _memory(std::make_unique<std::byte[]>(allocationSize)), _size(allocationSize),
      _release(std::move(release))
{
}

CredentialAnswer::~CredentialAnswer()
{
    if (_release)
        _release(memory());
    // Whatever its holder did, the secret does not outlive the allocation.
    explicit_bzero(_memory.get(), _size);
}

std::vector<MonitorInfo> Platform::monitors() const
{
    return doMonitors();
}

namespace
{
long long overlap(const Rect& a, const Rect& b)
{
    const long long width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

long long distanceSquared(const Rect& area, Point point)
{
    const long long dx = point.x < area.left     ? area.left - point.x
                         : point.x >= area.right ? point.x - area.right + 1
                                                 : 0;
    const long long dy = point.y < area.top       ? area.top - point.y
                         : point.y >= area.bottom ? point.y - area.bottom + 1
                                                  : 0;
    return dx * dx + dy * dy;
}
} // namespace

MonitorHandle Platform::monitorFromRect(const Rect& rect, MonitorDefault fallback) const
{
    const std::vector<MonitorInfo> all = doMonitors();
    MonitorHandle best = 0;
    long long bestArea = 0;
    for (const MonitorInfo& monitor : all)
    {
        const long long area = overlap(monitor.area, rect);
        if (area > bestArea)
        {
            best = monitor.handle;
            bestArea = area;
        }
    }
    if (best != 0 || all.empty())
        return best;
    switch (fallback)
    {
    case MonitorDefault::None:
        return 0;
    case MonitorDefault::Primary:
        for (const MonitorInfo& monitor : all)
        {
            if (monitor.primary)
                return monitor.handle;
        }
        return all.front().handle;
    case MonitorDefault::Nearest:
        break;
    }
    const Point centre{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
    const MonitorInfo* nearest = &all.front();
    for (const MonitorInfo& monitor : all)
    {
        if (distanceSquared(monitor.area, centre) < distanceSquared(nearest->area, centre))
            nearest = &monitor;
    }
    return nearest->handle;
}

MonitorHandle Platform::monitorFromPoint(Point point, MonitorDefault fallback) const
{
    return monitorFromRect(Rect{point.x, point.y, point.x + 1, point.y + 1}, fallback);
}

MonitorHandle Platform::monitorFromWindow(WindowHandle window, MonitorDefault fallback) const
{
    const std::optional<Rect> rect = windowRect(window);
    if (!rect)
        return fallback == MonitorDefault::None ? 0
                                                : monitorFromRect(Rect{}, MonitorDefault::Primary);
    // A child's rectangle is in its parent's coordinates: its top-level window decides.
    WindowHandle top = window;
    while (parent(top) != 0)
        top = parent(top);
    return monitorFromRect(top == window ? *rect : windowRect(top).value_or(*rect), fallback);
}

std::optional<MonitorInfo> Platform::monitorInfo(MonitorHandle monitor) const
{
    for (const MonitorInfo& info : doMonitors())
    {
        if (info.handle == monitor && monitor != 0)
            return info;
    }
    return std::nullopt;
}

int Platform::dpiForWindow(WindowHandle window) const
{
    if (!isWindow(window))
        return 0;
    const std::optional<MonitorInfo> info =
        monitorInfo(monitorFromWindow(window, MonitorDefault::Nearest));
    return info ? info->dpi : 96;
}

int Platform::systemDpi() const
{
    const std::optional<MonitorInfo> primary =
        monitorInfo(monitorFromRect(Rect{}, MonitorDefault::Primary));
    return primary ? primary->dpi : 96;
}

int Platform::systemMetric(SystemMetric metric, int dpi) const
{
    return doSystemMetric(metric, dpi > 0 ? dpi : 96);
}

std::uint32_t Platform::systemColor(SystemColor color) const
{
    return doSystemColor(color);
}

std::optional<Font> Platform::messageFont(int dpi) const
{
    return doMessageFont(dpi > 0 ? dpi : 96);
}

Size Platform::measureText(const std::u16string& text, const Font& font, int dpi) const
{
    return doMeasureText(text, font, dpi > 0 ? dpi : 96);
}

Size Platform::measureWrappedText(const std::u16string& text, const Font& font, int dpi,
                                  int width) const
{
    return doMeasureWrappedText(text, font, dpi > 0 ? dpi : 96, std::max(width, 0));
}

bool Platform::setDwmAttribute(WindowHandle window, DwmAttribute attribute, std::uint32_t value)
{
    if (!checkOwned(window, "setDwmAttribute"))
        return false;
    return doSetDwmAttribute(window, attribute, value);
}

bool Platform::extendFrameIntoClientArea(WindowHandle window, const Margins& margins)
{
    if (!checkOwned(window, "extendFrameIntoClientArea"))
        return false;
    doExtendFrameIntoClientArea(window, margins);
    return true;
}

std::optional<Rect> Platform::captionButtonBounds(WindowHandle window) const
{
    return isWindow(window) ? doCaptionButtonBounds(window) : std::nullopt;
}

std::optional<LResult> Platform::frameHitTest(WindowHandle window, Point point) const
{
    return isWindow(window) ? doFrameHitTest(window, point) : std::nullopt;
}

bool Platform::fillRect(WindowHandle window, const Rect& rect, std::uint32_t color)
{
    if (!checkOwned(window, "fillRect"))
        return false;
    doFillRect(window, rect, color);
    return true;
}

std::optional<Bitmap> Platform::createBitmap(Size size)
{
    if (size.width <= 0 || size.height <= 0)
    {
        LOG_ERR("createBitmap() of " << size.width << " x " << size.height << " failed");
        return std::nullopt;
    }
    return doCreateBitmap(size);
}

bool Platform::drawText(Bitmap& bitmap, const std::u16string& text, const Font& font,
                        const Rect& rect, std::uint32_t color, std::uint32_t format)
{
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() !=
            static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4)
        return false;
    doDrawText(bitmap, text, font, rect, color, format);
    return true;
}

bool Platform::paintBitmap(WindowHandle window, const Bitmap& bitmap, Point at)
{
    if (!checkOwned(window, "paintBitmap"))
        return false;
    doPaintBitmap(window, bitmap, at);
    return true;
}

bool Platform::setLayeredAlpha(WindowHandle window, std::uint8_t alpha)
{
    if (!checkOwned(window, "setLayeredAlpha"))
        return false;
    if ((exStyle(window) & WS_EX_LAYERED) == 0)
    {
        LOG_ERR("setLayeredAlpha: window " << window << " is not layered");
        return false;
    }
    doSetLayeredAlpha(window, alpha);
    return true;
}

bool Platform::registerHotKey(WindowHandle window, int id, std::uint32_t modifiers, VirtualKey key)
{
    if (!checkOwned(window, "registerHotKey"))
        return false;
    return _windowModel.registerHotKey(window, id, modifiers, key);
}

bool Platform::unregisterHotKey(WindowHandle window, int id)
{
    if (!checkOwned(window, "unregisterHotKey"))
        return false;
    return _windowModel.unregisterHotKey(window, id);
}

bool Platform::isKeyDown(VirtualKey key) const
{
    return doIsKeyDown(key);
}

std::optional<RegistryValue> Platform::readRegistry(RegistryRoot root, const std::u16string& key,
                                                    const std::u16string& name) const
{
    return doReadRegistry(root, key, name);
}

std::optional<std::uint32_t> Platform::readRegistryDword(RegistryRoot root,
                                                         const std::u16string& key,
                                                         const std::u16string& name) const
{
    const std::optional<RegistryValue> value = doReadRegistry(root, key, name);
    if (value && std::holds_alternative<std::uint32_t>(*value))
        return std::get<std::uint32_t>(*value);
    return std::nullopt;
}

std::optional<std::u16string> Platform::readRegistryString(RegistryRoot root,
                                                           const std::u16string& key,
                                                           const std::u16string& name,
                                                           std::size_t maxChars) const
{
    const std::optional<RegistryValue> value = doReadRegistry(root, key, name);
    if (!value || !std::holds_alternative<std::u16string>(*value))
        return std::nullopt;
    const std::u16string& text = std::get<std::u16string>(*value);
    if (text.size() > maxChars)
        return std::nullopt;
    return text;
}

std::optional<std::u16string> Platform::knownFolder(KnownFolder folder) const
{
    return doKnownFolder(folder);
}

std::u16string Platform::userDisplayName() const
{
    return doUserDisplayName();
}

std::u16string Platform::userName() const
{
    return doUserName();
}

bool Platform::isElevated() const
{
    return doIsElevated();
}

LaunchResult Platform::launchProcess(const LaunchRequest& request)
{
    if (request.application.empty() && request.commandLine.empty())
    {
        LOG_ERR("launchProcess: nothing to start");
        return LaunchResult{false, "EINVAL", std::nullopt, {}};
    }
    LaunchResult result = doLaunchProcess(request);
    if (!result.started)
        LOG_DBG("launchProcess: [" << Util::utf16ToUtf8(request.commandLine)
                                   << "] not started: " << result.error);
    return result;
}

bool Platform::shellOpen(WindowHandle owner, const std::u16string& target)
{
    if (target.empty())
        return false;
    return doShellOpen(isWindow(owner) ? owner : 0, target);
}

bool Platform::revealInFolder(const std::u16string& path)
{
    return !path.empty() && doRevealInFolder(path);
}

std::u16string Platform::contentTypeOfExtension(const std::u16string& extension) const
{
    if (extension.size() < 2 || extension.front() != u'.')
        return {};
    return doContentTypeOfExtension(extension);
}

ClipboardFormat Platform::registerClipboardFormat(const std::u16string& name)
{
    return name.empty() ? 0 : doRegisterClipboardFormat(name);
}

std::u16string Platform::clipboardFormatName(ClipboardFormat format) const
{
    return format < FirstRegisteredClipboardFormat ? std::u16string()
                                                   : doClipboardFormatName(format);
}

bool Platform::openClipboard(WindowHandle owner)
{
    if (owner != 0 && !isWindow(owner))
    {
        LOG_DBG("openClipboard: no window " << owner);
        return false;
    }
    return doOpenClipboard(owner);
}

bool Platform::closeClipboard()
{
    return doCloseClipboard();
}

bool Platform::emptyClipboard()
{
    return doEmptyClipboard();
}

bool Platform::setClipboardData(ClipboardFormat format, std::optional<Bytes> data)
{
    if (format == 0)
        return false;
    return doSetClipboardData(format, std::move(data));
}

std::optional<Bytes> Platform::clipboardData(ClipboardFormat format)
{
    return format == 0 ? std::nullopt : doClipboardData(format);
}

std::vector<ClipboardFormat> Platform::clipboardFormats() const
{
    return doClipboardFormats();
}

WindowHandle Platform::clipboardOwner() const
{
    return doClipboardOwner();
}

bool Platform::registerDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target)
{
    if (!checkOwned(window, "registerDropTarget") || !target)
        return false;
    doRegisterDropTarget(window, std::move(target));
    return true;
}

bool Platform::revokeDropTarget(WindowHandle window)
{
    if (!checkOwned(window, "revokeDropTarget"))
        return false;
    return doRevokeDropTarget(window);
}

bool Platform::dragAcceptFiles(WindowHandle window, bool accept)
{
    if (!checkOwned(window, "dragAcceptFiles"))
        return false;
    doDragAcceptFiles(window, accept);
    return true;
}

void Bitmap::fill(const Rect& rect, std::uint32_t color)
{
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, width);
    const int bottom = std::min(rect.bottom, height);
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(color >> 16),
                                  static_cast<std::uint8_t>(color >> 8),
                                  static_cast<std::uint8_t>(color), 255};
    for (int y = top; y < bottom; ++y)
    {
        for (int x = left; x < right; ++x)
            std::memcpy(at(x, y), bgra, sizeof bgra);
    }
}

void Bitmap::frame(const Rect& rect, std::uint32_t color)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    fill(Rect{rect.left, rect.top, rect.right, rect.top + 1}, color);
    fill(Rect{rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
    fill(Rect{rect.left, rect.top, rect.left + 1, rect.bottom}, color);
    fill(Rect{rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

Bytes encodeFileList(const std::vector<std::u16string>& paths)
{
    Bytes bytes;
    auto put = [&bytes](char16_t unit)
    {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&unit);
        bytes.insert(bytes.end(), raw, raw + sizeof unit);
    };
    for (const std::u16string& path : paths)
    {
        for (const char16_t unit : path)
            put(unit);
        put(u'\0');
    }
    put(u'\0');
    return bytes;
}

std::vector<std::u16string> decodeFileList(const Bytes& bytes)
{
    std::vector<std::u16string> paths;
    std::u16string current;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        char16_t unit = 0;
        std::memcpy(&unit, bytes.data() + i, sizeof unit);
        if (unit != u'\0')
        {
            current.push_back(unit);
            continue;
        }
        if (current.empty())
            break; // The list's end.
        paths.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        paths.push_back(std::move(current));
    return paths;
}

std::shared_ptr<WebView> Platform::webView() const
{
    MutexLock lock(_mutex);
    return _webView;
}

void Platform::attachWebView(std::shared_ptr<WebView> webView)
{
    MutexLock lock(_mutex);
    _webView = std::move(webView);
}

void Platform::runQueued(QueuedItem& item)
{
    if (!item.fn)
    {
        deliver(item.message);
        return;
    }
    try
    {
        item.fn();
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("A dispatched function failed: " << exception.what());
    }
}

std::optional<LResult> Platform::deliver(Message& message)
{
    std::shared_ptr<const ClassRecord> windowClass;
    {
        MutexLock lock(_mutex);
        if (const std::shared_ptr<WindowRecord> record = findRecord(message.window))
            windowClass = record->windowClass;
    }
    if (!windowClass)
    {
        message.payload.reset();
        return std::nullopt;
    }
    try
    {
        return windowClass->procedure(message);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The procedure of window " << message.window << " failed on message " << message.id
                                           << ": " << exception.what());
    }
    return 0;
}

void Platform::beginShutdown()
{
    MutexLock lock(_mutex);
    _shuttingDown = true;
}

bool Platform::shuttingDown() const
{
    MutexLock lock(_mutex);
    return _shuttingDown;
}

} // namespace ui
