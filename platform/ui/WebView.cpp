// The shared half of the browser control: the model of environments, views and frames, the
// checks and logging of every public call, the handlers and the resource filters.
#include "platform/ui/WebView.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exception>

namespace ui
{

// -- streams and headers --

std::optional<std::string> ContentStream::readToEnd()
{
    // Reads from the stream's current position, not from its start, so a caller who wants the
    // whole content must not have read before, or must seek back first.
    std::string bytes;
    char buffer[4096];
    for (;;)
    {
        // A read may give fewer bytes than the buffer holds; only a count of 0 ends the loop.
        // Content of 5000 bytes can come as 4096, 904 and then 0.
        const std::optional<std::size_t> count = read(buffer, sizeof buffer);
        // A failed read drops what was gathered so far: the caller gets either the complete rest
        // of the stream or nothing, never a part that looks whole.
        if (!count)
            return std::nullopt;
        if (*count == 0)
            return bytes;
        bytes.append(buffer, *count);
    }
}

std::optional<std::size_t> MemoryStream::read(char* buffer, std::size_t size)
{
    // The subtraction cannot wrap, because `seek` keeps the position within the content and this
    // method moves it by no more than what is left. With 10 bytes and the position at 8, a request
    // for 4 gives 2; the next gives 0, which `readToEnd` takes as the end.
    const std::size_t count = std::min<std::uint64_t>(size, _bytes.size() - _position);
    _bytes.copy(buffer, count, _position);
    _position += count;
    return count;
}

// The offset is signed and counts from the chosen origin, the start being base 0. With 10 bytes,
// an offset of -3 from the end gives position 7.
std::optional<std::uint64_t> MemoryStream::seek(std::int64_t offset, Origin origin)
{
    std::int64_t base = 0;
    if (origin == Origin::Current)
        base = static_cast<std::int64_t>(_position);
    else if (origin == Origin::End)
        base = static_cast<std::int64_t>(_bytes.size());
    const std::int64_t target = base + offset;
    // The end itself is a valid position, where reads give 0 bytes; anything beyond it is refused,
    // unlike in `FileStream::seek`. A refused seek leaves the position where it was.
    if (target < 0 || target > static_cast<std::int64_t>(_bytes.size()))
        return std::nullopt;
    _position = static_cast<std::uint64_t>(target);
    return _position;
}

// Gives a stream that owns the descriptor, or null with an errno value in `error`. On success
// `error` is set to 0, so an earlier value does not linger there.
std::shared_ptr<FileStream> FileStream::open(const std::string& path, int& error)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program that this process starts
    // with exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return nullptr;
    }
    // Zeroed, since the error branch below looks at `st_mode` even when fstat failed and filled in
    // nothing.
    struct stat status
    {
    };
    // A directory can be opened read-only without an error, and would fail only at the first read;
    // it is turned away here instead.
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        // When fstat succeeded on a directory errno says nothing useful, so EISDIR is given. When
        // it failed, the zeroed mode is no directory and errno is taken, before close can
        // overwrite it.
        error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream()
{
    ::close(_fd);
}

// Reads with pread at the position this object keeps, so the descriptor's own offset is neither
// used nor moved. That is why `seek` needs no system call to move.
std::optional<std::size_t> FileStream::read(char* buffer, std::size_t size)
{
    for (;;)
    {
        const ssize_t count = ::pread(_fd, buffer, size, static_cast<off_t>(_position));
        if (count >= 0)
        {
            // Advanced by what was really read, not by what was asked for. At the end of the file
            // the count is 0 and the position stays.
            _position += static_cast<std::uint64_t>(count);
            return static_cast<std::size_t>(count);
        }
        // A signal that interrupts the read is no failure: the same read is tried again from the
        // unchanged position. Any other error ends the call and also leaves the position alone.
        if (errno != EINTR)
            return std::nullopt;
    }
}

// Computes the new position without touching the descriptor. From position 2, an offset of -5
// would land before the start and is refused; from the end of a file of 10 bytes, -3 gives 7.
std::optional<std::uint64_t> FileStream::seek(std::int64_t offset, Origin origin)
{
    std::int64_t base = 0;
    if (origin == Origin::Current)
        base = static_cast<std::int64_t>(_position);
    else if (origin == Origin::End)
    {
        // The length is asked for at each such seek, so "the end" is the end of the file as it is
        // now, even if it has grown since it was opened.
        const std::optional<std::uint64_t> length = size();
        if (!length)
            return std::nullopt;
        base = static_cast<std::int64_t>(*length);
    }
    // A position past the end is allowed, as for any file: reads there give 0 bytes.
    if (offset < 0 && base < -offset)
        return std::nullopt;
    _position = static_cast<std::uint64_t>(base + offset);
    return _position;
}

// Asks the open descriptor, not the path, so the answer concerns the opened file even if the path
// has since been renamed or replaced.
std::optional<std::uint64_t> FileStream::size()
{
    struct stat status
    {
    };
    if (::fstat(_fd, &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

namespace
{
// Folds only A to Z, independent of the locale, as header names need. Letters outside ASCII must
// be identical to match.
bool equalsAsciiCaseBlind(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Strips spaces and tabs at both ends and leaves those inside. The result is a view into the
// caller's text and must not outlive it; a text of blanks alone gives an empty view.
std::u16string_view trimBlanks(std::u16string_view text)
{
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Parses lines separated by CR LF into fields, in their order. The line "Accept: a:b" gives the
// name "Accept" and the value "a:b", since the first colon alone separates them.
HttpHeaders HttpHeaders::fromLines(std::u16string_view lines)
{
    HttpHeaders headers;
    while (!lines.empty())
    {
        const std::size_t end = lines.find(u"\r\n");
        const std::u16string_view line = lines.substr(0, end);
        // The last line may come without a line break. `end` is then npos, and the whole rest must
        // be removed: npos + 2 would wrap round to 1 and the loop would parse the line's remainder
        // again.
        lines.remove_prefix(end == std::u16string_view::npos ? lines.size() : end + 2);
        const std::size_t colon = line.find(u':');
        // A line without a colon, an empty one included, is skipped instead of failing the whole
        // block.
        if (colon == std::u16string_view::npos)
            continue;
        // A colon at the very end is fine: `substr` may start at the length of the line, and the
        // value is then empty.
        headers.add(std::u16string(trimBlanks(line.substr(0, colon))),
                    std::u16string(trimBlanks(line.substr(colon + 1))));
    }
    return headers;
}

// Appends without looking for a field of the same name, so duplicates are kept side by side.
void HttpHeaders::add(std::u16string name, std::u16string value)
{
    _fields.emplace_back(std::move(name), std::move(value));
}

bool HttpHeaders::contains(std::u16string_view name) const
{
    return get(name).has_value();
}

// Finds the name whatever its ASCII case. Of several fields with the same name the first one added
// answers; the others cannot be reached through this method. A field with an empty value still
// gives a value, so `contains` reports it as present.
std::optional<std::u16string> HttpHeaders::get(std::u16string_view name) const
{
    for (const auto& [fieldName, value] : _fields)
        if (equalsAsciiCaseBlind(fieldName, name))
            return value;
    return std::nullopt;
}

// -- filters --

bool ResourceFilter::patternMatches(std::u16string_view pattern, std::u16string_view text)
{
    // Greedy matching with one back-tracking point, the last "*" seen: linear in practice and
    // never worse than the product of the two lengths.
    std::size_t p = 0;
    // `p` and `t` are the places reached in pattern and text. `star` is where the last "*" stood,
    // and `resume` is where the text after that star's share begins.
    std::size_t t = 0;
    std::size_t star = std::u16string_view::npos;
    std::size_t resume = 0;
    while (t < text.size())
    {
        // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where
        // the text has a "*" too. Other characters stand for themselves, and case counts.
        if (p < pattern.size() && pattern[p] == u'*')
        {
            // The star at first takes nothing: `p` moves behind it while `t` stays. It takes more
            // only when the rest fails to match.
            star = p++;
            resume = t;
        }
        else if (p < pattern.size() && pattern[p] == text[t])
        {
            ++p;
            ++t;
        }
        else if (star != std::u16string_view::npos)
        {
            // Lets the star swallow one more character and tries the rest of the pattern again.
            // For "a*bc" on "abbc", the first "b" fits but "c" fails at text index 2; `resume`
            // goes from 1 to 2, and "bc" then matches to the end.
            p = star + 1;
            t = ++resume;
        }
        else
            return false;
    }
    // The text is used up, so what is left of the pattern must be able to match nothing, which
    // only stars can. "a*" therefore matches "a", and "a*b" does not.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// The context, the source kind and the address must all fit. The cheap comparisons come first, so
// the pattern is run only for requests that could still match.
bool ResourceFilter::matches(std::u16string_view uri, ResourceContext requestContext,
                             std::uint32_t requestSourceKind) const
{
    if (context != ResourceContext::All && context != requestContext)
        return false;
    // The kinds are a bit set, and one common bit is enough: a filter with bits 1 and 2 set takes
    // a request of kind 2 but not one of kind 4. A request with no kind bit matches no filter.
    if ((sourceKinds & requestSourceKind) == 0)
        return false;
    return patternMatches(uriPattern, uri);
}

// -- deferrals --

void Deferral::complete()
{
    // Further calls do nothing, so the callback runs at most once. The flag is set before the
    // callback runs, which makes a call from within the callback harmless too.
    if (_completed)
        return;
    _completed = true;
    // Moved out of the member before it is called, so what the callback captured is released when
    // the call ends and does not live on for as long as somebody holds the deferral.
    if (_onComplete)
        std::exchange(_onComplete, nullptr)();
}

// Gives one deferral per event: a second call returns the first one and does not raise the open
// count again. Completing it once is therefore enough, however many handlers asked for it.
std::shared_ptr<Deferral> DeferrableEvent::getDeferral()
{
    if (_deferral)
        return _deferral;
    // Without a counter to keep, the deferral's completion is simply the event's own callback.
    if (!_openDeferrals)
    {
        _deferral = std::make_shared<Deferral>(_onAnswered);
        return _deferral;
    }
    // Counted when the deferral is taken and uncounted when it is completed. If the counter stood
    // at 1, it is 2 from here, and `onAnswered` sees 1 again on completion. A deferral that is
    // dropped uncompleted is not uncounted by this code.
    ++*_openDeferrals;
    // The lambda takes copies of the counter pointer and the callback and not `this`, because a
    // deferral is there to be completed after the handlers, and perhaps the event object, are
    // gone.
    _deferral = std::make_shared<Deferral>(
        [open = _openDeferrals, onAnswered = _onAnswered]
        {
            // Lowered before the callback runs, so that the callback can tell from the count
            // whether others are still open.
            --*open;
            if (onAnswered)
                onAnswered();
        });
    return _deferral;
}

// Overwrites the password's characters before the string gives its memory back; a destructor's
// body runs before the members are destroyed, so the buffer is still owned here.
BasicAuthenticationRequest::~BasicAuthenticationRequest()
{
    // Through a volatile pointer, so that the stores are not dropped as dead.
    volatile char16_t* unit = password.data();
    for (std::size_t i = 0; i < password.size(); ++i)
        unit[i] = u'\0';
}

// -- the model --

struct WebView::EnvironmentRecord
{
    EnvironmentOptions options;
};

// What the model knows of one view. The back end is not asked for these values: the getters answer
// from here, and the setters and the `page...` methods keep them up to date. The handler lists
// live here as well, so closing the view releases them.
struct WebView::ViewRecord
{
    EnvironmentId environment = EnvironmentId::None;
    WindowHandle parent = 0;
    Rect bounds;
    bool visible = false;
    // Kept above 0 by `setZoomFactor`.
    double zoomFactor = 1.0;
    // Holds only settings that the back end accepted; one that was never set has no entry, and
    // `setting` then gives no value.
    std::map<ViewSetting, bool> settings;
    // Written by `pageSourceChanged` alone, not by `navigate`. While it is empty, `setNewWindow`
    // takes the view as not having loaded a page.
    std::u16string source;
    std::u16string title;
    bool fullScreen = false;
    // Requests reach the `resourceRequested` handlers only if one of these matches, so handlers
    // without a filter hear nothing.
    std::vector<ResourceFilter> filters;
    // The ids of the view's frames, whose records are in `_frames`. The two must change together:
    // `addFrame` enters a frame in both, and `removeFrame` and `closeView` take it out.
    std::vector<FrameId> frames;

    std::vector<std::function<void(const WebMessage&)>> webMessage;
    std::vector<std::function<void()>> domContentLoaded;
    std::vector<std::function<void(NavigationStart&)>> navigationStarting;
    std::vector<std::function<void(const NavigationResult&)>> navigationCompleted;
    std::vector<std::function<void(ProcessFailedKind)>> processFailed;
    std::vector<std::function<void()>> fullScreenChanged;
    std::vector<std::function<void(const std::shared_ptr<NewWindowRequest>&)>> newWindow;
    std::vector<std::function<void()>> windowCloseRequested;
    std::vector<std::function<void()>> titleChanged;
    std::vector<std::function<void()>> sourceChanged;
    std::vector<std::function<void(WebResourceRequest&)>> resourceRequested;
    std::vector<std::function<void(AcceleratorKey&)>> acceleratorKey;
    std::vector<std::function<void(FrameId)>> frameCreated;
    std::vector<std::function<void(PermissionRequest&)>> permission;
    std::vector<std::function<void(const std::shared_ptr<BasicAuthenticationRequest>&)>>
        basicAuthentication;
    std::vector<std::function<void(DownloadStart&)>> downloadStarting;
};

// One frame of a view. It names its view by id and not by pointer, so that a view closed in the
// meantime is found missing when looked up.
struct WebView::FrameRecord
{
    ViewId view = ViewId::None;
    // Fixed when the frame is added. `findFrameWithEvents` reads `events` here to decide whether
    // scripts, messages and most handlers are available for the frame.
    FrameFeatures features;
    std::vector<std::function<void(const WebMessage&)>> webMessage;
    std::vector<std::function<void(NavigationStart&)>> navigationStarting;
    std::vector<std::function<void(const NavigationResult&)>> navigationCompleted;
    std::vector<std::function<void()>> destroyed;
};

WebView::WebView(Platform& platform) : _platform(platform) {}

WebView::~WebView() = default;

// The model has no lock; it relies on being used on the UI thread alone. The public calls come
// through here, directly or by a find method, before they touch the maps, and `call` names the
// caller in the log.
bool WebView::checkThread(const char* call) const
{
    if (_platform.isUiThread())
        return true;
    LOG_ERR(call << ": the web view is used off the UI thread");
    return false;
}

// Gives null both off the UI thread and for an unknown id. The record is held by a `unique_ptr`,
// so the pointer survives additions to the map, but not `closeView`: it must not be used again
// after handlers have run.
WebView::ViewRecord* WebView::findView(ViewId view, const char* call) const
{
    if (!checkThread(call))
        return nullptr;
    const auto it = _views.find(view);
    if (it != _views.end())
        return it->second.get();
    // Logged for debugging only, since using an id after its view was closed is an ordinary event
    // and not an error.
    LOG_DBG(call << ": no view " << static_cast<std::uint64_t>(view));
    return nullptr;
}

WebView::FrameRecord* WebView::findFrame(FrameId frame, const char* call) const
{
    if (!checkThread(call))
        return nullptr;
    const auto it = _frames.find(frame);
    if (it != _frames.end())
        return it->second.get();
    LOG_DBG(call << ": no frame " << static_cast<std::uint64_t>(frame));
    return nullptr;
}

// The lookup for calls that need a frame with events. A frame without them is treated as if it
// were not there, but with its own line in the log.
WebView::FrameRecord* WebView::findFrameWithEvents(FrameId frame, const char* call) const
{
    FrameRecord* record = findFrame(frame, call);
    if (record == nullptr || record->features.events)
        return record;
    LOG_DBG(call << ": frame " << static_cast<std::uint64_t>(frame) << " has no events");
    return nullptr;
}

// The lookup for handlers that depend on an optional feature. The back end is asked about the
// feature only once the view is known to exist, so a caller gets null in place of a registration
// that would never be called.
WebView::ViewRecord* WebView::findViewOffering(ViewId view, ViewFeature feature,
                                               const char* call) const
{
    ViewRecord* record = findView(view, call);
    if (record == nullptr || doOffers(view, feature))
        return record;
    LOG_DBG(call << ": view " << static_cast<std::uint64_t>(view) << " does not offer feature "
                 << static_cast<int>(feature));
    return nullptr;
}

// Runs the handlers in the order they were added. `alive` tells whether the view, frame or
// download is still in the model; callers pass a lambda that looks up the id, because the record,
// and with it `list`, may be gone by the time a handler returns.
template <typename List, typename Alive, typename... Args>
void WebView::runHandlers(const List& list, const Alive& alive, Args&&... args)
{
    // A copy: a handler may add handlers, or close the view whose list this is.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const List handlers = list;
    for (const auto& handler : handlers)
    {
        // Asked before each handler, the first included, so once a handler closes the view the
        // later ones are not told of an event on something that no longer exists.
        if (!alive())
            return;
        // Contained here, as the page's event loop would: one failing handler stops neither
        // the others nor the page.
        try
        {
            // The arguments go in as lvalues and are not forwarded: the handlers share one object,
            // so a later one sees what an earlier one set, such as `cancel`, and none can be left
            // with a moved-from value.
            handler(args...);
        }
        catch (const std::exception& exception)
        {
            LOG_ERR("A web view handler failed: " << exception.what());
        }
    }
}

// -- environments --

int WebView::createEnvironment(const EnvironmentOptions& options, EnvironmentCompletion completion)
{
    if (!checkThread("createEnvironment"))
        return EPERM;
    // Checked before the back end sees the options, so one registration with an empty scheme
    // refuses the whole call and nothing is half made.
    for (const CustomSchemeRegistration& registration : options.customSchemeRegistrations)
    {
        if (registration.scheme.empty())
        {
            LOG_ERR("createEnvironment: a custom scheme registration has no scheme");
            return EINVAL;
        }
    }
    const int error = doCreateEnvironment(options, std::move(completion));
    if (error != 0)
        LOG_ERR("createEnvironment failed: " << Util::symbolicErrno(error));
    return error;
}

// Gives a copy, so changing it does not change the environment. An unknown id and a call off the
// UI thread both give no value.
std::optional<EnvironmentOptions> WebView::environmentOptions(EnvironmentId environment) const
{
    if (!checkThread("environmentOptions"))
        return std::nullopt;
    const auto it = _environments.find(environment);
    if (it == _environments.end())
        return std::nullopt;
    return it->second->options;
}

// The environment is only checked to exist; the response does not keep its id. The stream and the
// texts are moved in, so nothing is copied on the way.
std::shared_ptr<WebResourceResponse>
WebView::createResponse(EnvironmentId environment, std::shared_ptr<ContentStream> content,
                        int statusCode, std::u16string reasonPhrase, std::u16string headerLines)
{
    if (!checkThread("createResponse"))
        return nullptr;
    if (!_environments.contains(environment))
    {
        LOG_ERR("createResponse: no environment " << static_cast<std::uint64_t>(environment));
        return nullptr;
    }
    return std::make_shared<WebResourceResponse>(std::move(content), statusCode,
                                                 std::move(reasonPhrase), std::move(headerLines));
}

EnvironmentId WebView::addEnvironment(const EnvironmentOptions& options)
{
    // One counter serves environments, views, frames and downloads, so no two of them share a
    // number. If it stands at 4, a new environment gets 5 and a view added next gets 6, which
    // keeps the numbers in the log unambiguous.
    const auto environment = static_cast<EnvironmentId>(++_lastId);
    _environments.emplace(environment, std::make_unique<EnvironmentRecord>(options));
    return environment;
}

// -- views --

int WebView::createView(EnvironmentId environment, WindowHandle parent, ViewCompletion completion)
{
    if (!checkThread("createView"))
        return EPERM;
    if (!_environments.contains(environment))
    {
        LOG_ERR("createView: no environment " << static_cast<std::uint64_t>(environment));
        return ENOENT;
    }
    if (!_platform.isWindow(parent))
    {
        LOG_ERR("createView: the parent " << parent << " is no window");
        return EINVAL;
    }
    const int error = doCreateView(environment, parent, std::move(completion));
    if (error != 0)
        LOG_ERR("createView failed: " << Util::symbolicErrno(error));
    return error;
}

// Enters a view with the record's defaults: hidden, empty bounds, zoom 1 and no handlers. The
// environment and the parent are taken as given, since `createView` has checked them.
ViewId WebView::addView(EnvironmentId environment, WindowHandle parent)
{
    const auto view = static_cast<ViewId>(++_lastId);
    auto record = std::make_unique<ViewRecord>();
    record->environment = environment;
    record->parent = parent;
    _views.emplace(view, std::move(record));
    return view;
}

bool WebView::closeView(ViewId view)
{
    // Also makes the second lookup certain to succeed. Closing a view twice is harmless: the
    // second call gives false.
    if (findView(view, "closeView") == nullptr)
        return false;
    const auto it = _views.find(view);
    // Out of the model first, so that handlers running now see it gone; the record (and the
    // handlers it owns) is released after the back end is done.
    std::unique_ptr<ViewRecord> record = std::move(it->second);
    _views.erase(it);
    // The frames go without their `destroyed` handlers being run. Handlers of these frames that
    // are running now stop after the current one, as their `alive` test looks in `_frames`.
    for (const FrameId frame : record->frames)
        _frames.erase(frame);
    // An entry's value is a pair of the view's id and the state handlers. Dropping it means that
    // later state changes of the view's downloads are ignored.
    std::erase_if(_downloads,
                  [view](const auto& download) { return download.second.first == view; });
    // Called with the id alone; lookups that the back end makes for this view from here on find
    // nothing.
    doCloseView(view);
    return true;
}

bool WebView::isView(ViewId view) const
{
    return checkThread("isView") && _views.contains(view);
}

EnvironmentId WebView::environmentOf(ViewId view) const
{
    const ViewRecord* record = findView(view, "environmentOf");
    return record ? record->environment : EnvironmentId::None;
}

// The window is checked before the record changes, so a refused call leaves the old parent both in
// the model and in the back end.
bool WebView::setParentWindow(ViewId view, WindowHandle parent)
{
    ViewRecord* record = findView(view, "setParentWindow");
    if (record == nullptr)
        return false;
    if (!_platform.isWindow(parent))
    {
        LOG_ERR("setParentWindow: " << parent << " is no window");
        return false;
    }
    record->parent = parent;
    doSetParentWindow(view, parent);
    return true;
}

WindowHandle WebView::parentWindow(ViewId view) const
{
    const ViewRecord* record = findView(view, "parentWindow");
    return record ? record->parent : 0;
}

// The record is written before the back end is told, so a `bounds` call made while the back end
// works already gives the new rectangle.
bool WebView::setBounds(ViewId view, const Rect& bounds)
{
    ViewRecord* record = findView(view, "setBounds");
    if (record == nullptr)
        return false;
    record->bounds = bounds;
    doSetBounds(view, bounds);
    return true;
}

// No value means no such view; a view whose bounds were never set gives the empty rectangle 0, 0,
// 0, 0.
std::optional<Rect> WebView::bounds(ViewId view) const
{
    const ViewRecord* record = findView(view, "bounds");
    return record ? std::optional<Rect>(record->bounds) : std::nullopt;
}

bool WebView::setVisible(ViewId view, bool visible)
{
    ViewRecord* record = findView(view, "setVisible");
    if (record == nullptr)
        return false;
    record->visible = visible;
    doSetVisible(view, visible);
    return true;
}

// False stands both for a hidden view and for one that does not exist; `isView` tells them apart.
bool WebView::isVisible(ViewId view) const
{
    const ViewRecord* record = findView(view, "isVisible");
    return record != nullptr && record->visible;
}

bool WebView::setZoomFactor(ViewId view, double factor)
{
    ViewRecord* record = findView(view, "setZoomFactor");
    if (record == nullptr)
        return false;
    // Written as a negated comparison so that NaN is refused along with 0 and negative numbers:
    // every comparison with NaN is false, and `factor <= 0` would let it through.
    if (!(factor > 0))
    {
        LOG_ERR("setZoomFactor: " << factor << " is no zoom factor");
        return false;
    }
    record->zoomFactor = factor;
    doSetZoomFactor(view, factor);
    return true;
}

std::optional<double> WebView::zoomFactor(ViewId view) const
{
    const ViewRecord* record = findView(view, "zoomFactor");
    return record ? std::optional<double>(record->zoomFactor) : std::nullopt;
}

bool WebView::moveFocus(ViewId view, FocusReason reason)
{
    if (findView(view, "moveFocus") == nullptr)
        return false;
    doMoveFocus(view, reason);
    return true;
}

bool WebView::setSetting(ViewId view, ViewSetting setting, bool value)
{
    ViewRecord* record = findView(view, "setSetting");
    if (record == nullptr)
        return false;
    // Here the back end comes first, unlike in `setBounds`, because it may refuse. The value is
    // recorded only once it is in force, so `setting` never reports one that was turned down.
    if (!doSetSetting(view, setting, value))
    {
        LOG_DBG("setSetting: setting " << static_cast<int>(setting) << " is not offered");
        return false;
    }
    record->settings[setting] = value;
    return true;
}

// The view is looked up first, so the back end is not asked about an id it does not know.
bool WebView::offers(ViewId view, ViewFeature feature) const
{
    return findView(view, "offers") != nullptr && doOffers(view, feature);
}

std::optional<bool> WebView::setting(ViewId view, ViewSetting setting) const
{
    const ViewRecord* record = findView(view, "setting");
    if (record == nullptr)
        return std::nullopt;
    // Looked up with `find`, since `operator[]` would add a false entry and make a setting look as
    // if it had been set.
    const auto it = record->settings.find(setting);
    return it == record->settings.end() ? std::nullopt : std::optional<bool>(it->second);
}

// -- the page --

bool WebView::navigate(ViewId view, const std::u16string& uri)
{
    if (findView(view, "navigate") == nullptr)
        return false;
    // Without the query and fragment: a sign-in's return address carries its code there.
    const std::u16string_view shown = std::u16string_view(uri).substr(0, uri.find_first_of(u"?#"));
    // Only the log gets the shortened address; the back end gets the full one. "page?code=7#top"
    // is logged as "page", and an address with neither mark is logged whole.
    LOG_DBG("navigate: view " << static_cast<std::uint64_t>(view) << " to ["
                              << Util::utf16ToUtf8(std::u16string(shown)) << ']');
    doNavigate(view, uri);
    return true;
}

bool WebView::reload(ViewId view)
{
    if (findView(view, "reload") == nullptr)
        return false;
    doReload(view);
    return true;
}

bool WebView::stop(ViewId view)
{
    if (findView(view, "stop") == nullptr)
        return false;
    doStop(view);
    return true;
}

bool WebView::addScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                                  ScriptCompletion completion)
{
    if (findView(view, "addScriptToExecuteOnDocumentCreated") == nullptr)
        return false;
    doAddScriptToExecuteOnDocumentCreated(view, script, std::move(completion));
    return true;
}

std::optional<std::u16string> WebView::source(ViewId view) const
{
    const ViewRecord* record = findView(view, "source");
    return record ? std::optional<std::u16string>(record->source) : std::nullopt;
}

std::optional<std::u16string> WebView::documentTitle(ViewId view) const
{
    const ViewRecord* record = findView(view, "documentTitle");
    return record ? std::optional<std::u16string>(record->title) : std::nullopt;
}

bool WebView::containsFullScreenElement(ViewId view) const
{
    const ViewRecord* record = findView(view, "containsFullScreenElement");
    return record != nullptr && record->fullScreen;
}

bool WebView::openDevToolsWindow(ViewId view)
{
    if (findView(view, "openDevToolsWindow") == nullptr)
        return false;
    doOpenDevToolsWindow(view);
    return true;
}

bool WebView::executeScript(ViewId view, const std::u16string& script, ScriptCompletion completion)
{
    if (findView(view, "executeScript") == nullptr)
        return false;
    // `FrameId::None` addresses the view's own page; the overload that takes a frame passes that
    // frame's id to the same back-end method.
    doExecuteScript(view, FrameId::None, script, std::move(completion));
    return true;
}

bool WebView::postWebMessageAsJson(ViewId view, const std::u16string& json)
{
    if (findView(view, "postWebMessageAsJson") == nullptr)
        return false;
    doPostWebMessageAsJson(view, FrameId::None, json);
    return true;
}

// Gives 0 or an errno value. ENOENT covers a call off the UI thread as well as an unknown view,
// because `findView` gives null for both.
int WebView::addResourceFilter(ViewId view, const ResourceFilter& filter)
{
    ViewRecord* record = findView(view, "addResourceFilter");
    if (record == nullptr)
        return ENOENT;
    if (filter.uriPattern.empty())
    {
        LOG_ERR("addResourceFilter: the filter has no address pattern");
        return EINVAL;
    }
    // The exact value for documents is accepted everywhere. Any other set of kinds, even one that
    // includes documents, needs the feature, since the back end could not tell those requests
    // apart.
    if (filter.sourceKinds != RequestSourceDocument &&
        !doOffers(view, ViewFeature::SourceKindFilters))
    {
        LOG_ERR("addResourceFilter: the view filters by request source kind only for documents");
        return ENOTSUP;
    }
    // The filter is kept only after the back end took it, so `raiseResourceRequest` never matches
    // against a filter that is not in force.
    if (const int error = doAddResourceFilter(view, filter); error != 0)
    {
        LOG_ERR("addResourceFilter: the filter was refused, error " << error);
        return error;
    }
    record->filters.push_back(filter);
    return 0;
}

std::vector<ResourceFilter> WebView::resourceFilters(ViewId view) const
{
    const ViewRecord* record = findView(view, "resourceFilters");
    return record ? record->filters : std::vector<ResourceFilter>();
}

// Stores the address before the handlers run, so `source` gives them the new one. The same address
// again still raises the event; `raiseEvent` lets the back end update the model silently.
void WebView::pageSourceChanged(ViewId view, const std::u16string& uri, bool raiseEvent)
{
    ViewRecord* record = findView(view, "pageSourceChanged");
    if (record == nullptr)
        return;
    record->source = uri;
    // The lambda captures the id and not the record: a handler may close the view and so free the
    // record. The same form is used for the other view events.
    if (raiseEvent)
        runHandlers(record->sourceChanged, [this, view] { return _views.contains(view); });
}

void WebView::pageTitleChanged(ViewId view, const std::u16string& title)
{
    ViewRecord* record = findView(view, "pageTitleChanged");
    // An unchanged title raises nothing. As a new view's title is empty, a first report of an
    // empty title is not an event either.
    if (record == nullptr || record->title == title)
        return;
    record->title = title;
    runHandlers(record->titleChanged, [this, view] { return _views.contains(view); });
}

void WebView::pageFullScreenChanged(ViewId view, bool containsFullScreenElement)
{
    ViewRecord* record = findView(view, "pageFullScreenChanged");
    // The event tells of a change, so a repeated report of the same state is dropped. A new view
    // counts as not being in full screen.
    if (record == nullptr || record->fullScreen == containsFullScreenElement)
        return;
    record->fullScreen = containsFullScreenElement;
    runHandlers(record->fullScreenChanged, [this, view] { return _views.contains(view); });
}

// -- frames --

FrameId WebView::addFrame(ViewId view, const FrameFeatures& features)
{
    ViewRecord* record = findView(view, "addFrame");
    if (record == nullptr)
        return FrameId::None;
    const auto frame = static_cast<FrameId>(++_lastId);
    auto frameRecord = std::make_unique<FrameRecord>();
    frameRecord->view = view;
    frameRecord->features = features;
    // The frame is in the model, and in its view's list, before `frameCreated` runs, so a handler
    // can register its `onFrame...` handlers with the id it is given.
    _frames.emplace(frame, std::move(frameRecord));
    record->frames.push_back(frame);
    runHandlers(
        record->frameCreated, [this, view] { return _views.contains(view); }, frame);
    // The id is returned even if a handler closed the view, and the frame is then gone already;
    // `isFrame` tells. `record` must not be used at this point for the same reason.
    return frame;
}

void WebView::removeFrame(FrameId frame)
{
    FrameRecord* record = findFrame(frame, "removeFrame");
    if (record == nullptr)
        return;
    // Run while the frame is still in the model, so that its handlers can look it up, for example
    // with `viewOf`. `closeView` does the reverse and runs none.
    runHandlers(record->destroyed, [this, frame] { return _frames.contains(frame); });
    // Looked up anew, because a handler may have closed the view, which erases its frames and
    // frees `record`.
    const auto it = _frames.find(frame);
    if (it == _frames.end())
        return;
    // The view's list is cleaned first, while `it` still gives the view's id; erasing the frame's
    // record ends the validity of `it`.
    if (ViewRecord* view = findView(it->second->view, "removeFrame"))
        std::erase(view->frames, frame);
    _frames.erase(it);
}

bool WebView::isFrame(FrameId frame) const
{
    return checkThread("isFrame") && _frames.contains(frame);
}

ViewId WebView::viewOf(FrameId frame) const
{
    const FrameRecord* record = findFrame(frame, "viewOf");
    return record ? record->view : ViewId::None;
}

bool WebView::executeScript(FrameId frame, const std::u16string& script,
                            ScriptCompletion completion)
{
    const FrameRecord* record = findFrameWithEvents(frame, "executeScript");
    if (record == nullptr)
        return false;
    doExecuteScript(record->view, frame, script, std::move(completion));
    return true;
}

bool WebView::postWebMessageAsJson(FrameId frame, const std::u16string& json)
{
    const FrameRecord* record = findFrameWithEvents(frame, "postWebMessageAsJson");
    if (record == nullptr)
        return false;
    doPostWebMessageAsJson(record->view, frame, json);
    return true;
}

bool WebView::frameHasEvents(FrameId frame) const
{
    const FrameRecord* record = findFrame(frame, "frameHasEvents");
    return record != nullptr && record->features.events;
}

std::optional<std::uint32_t> WebView::browserFrameId(FrameId frame) const
{
    const FrameRecord* record = findFrame(frame, "browserFrameId");
    // No value stands both for a missing frame and for a frame whose back end gave no browser id.
    return record ? record->features.browserId : std::nullopt;
}

// -- new windows --

int WebView::setNewWindow(NewWindowRequest& request, ViewId view)
{
    const ViewRecord* record = findView(view, "setNewWindow");
    if (record == nullptr)
        return ENOENT;
    // A non-empty source shows that the view already had a page; such a view cannot take over the
    // new window's content.
    if (!record->source.empty())
    {
        LOG_ERR("setNewWindow: view " << static_cast<std::uint64_t>(view)
                                      << " has loaded a page already");
        return EINVAL;
    }
    // The back end may still refuse. `newWindow` and `handled` are set together after it agrees,
    // so a request marked as handled has a view.
    if (const int error = doSetNewWindow(view); error != 0)
    {
        LOG_ERR("setNewWindow failed: " << Util::symbolicErrno(error));
        return error;
    }
    request.newWindow = view;
    request.handled = true;
    return 0;
}

// -- handlers --

namespace
{
// Shared by the registration methods: `list` is a pointer to the member that holds the handlers,
// so one body serves both views and frames. A null record, which the find methods give for each
// kind of refusal, becomes false here.
template <typename Record, typename List, typename Handler>
bool addTo(Record* record, List Record::*list, Handler handler)
{
    // An empty function is refused at registration; kept in the list, it would throw at each event
    // when called.
    if (record == nullptr || !handler)
        return false;
    (record->*list).push_back(std::move(handler));
    return true;
}
} // namespace

bool WebView::onWebMessageReceived(ViewId view, std::function<void(const WebMessage&)> handler)
{
    return addTo(findView(view, "onWebMessageReceived"), &ViewRecord::webMessage,
                 std::move(handler));
}

bool WebView::onDOMContentLoaded(ViewId view, std::function<void()> handler)
{
    return addTo(findView(view, "onDOMContentLoaded"), &ViewRecord::domContentLoaded,
                 std::move(handler));
}

bool WebView::onNavigationStarting(ViewId view, std::function<void(NavigationStart&)> handler)
{
    return addTo(findView(view, "onNavigationStarting"), &ViewRecord::navigationStarting,
                 std::move(handler));
}

bool WebView::onNavigationCompleted(ViewId view,
                                    std::function<void(const NavigationResult&)> handler)
{
    return addTo(findView(view, "onNavigationCompleted"), &ViewRecord::navigationCompleted,
                 std::move(handler));
}

bool WebView::onProcessFailed(ViewId view, std::function<void(ProcessFailedKind)> handler)
{
    return addTo(findView(view, "onProcessFailed"), &ViewRecord::processFailed, std::move(handler));
}

bool WebView::onContainsFullScreenElementChanged(ViewId view, std::function<void()> handler)
{
    return addTo(findView(view, "onContainsFullScreenElementChanged"),
                 &ViewRecord::fullScreenChanged, std::move(handler));
}

bool WebView::onNewWindowRequested(
    ViewId view, std::function<void(const std::shared_ptr<NewWindowRequest>&)> handler)
{
    return addTo(findView(view, "onNewWindowRequested"), &ViewRecord::newWindow,
                 std::move(handler));
}

bool WebView::onWindowCloseRequested(ViewId view, std::function<void()> handler)
{
    return addTo(findView(view, "onWindowCloseRequested"), &ViewRecord::windowCloseRequested,
                 std::move(handler));
}

bool WebView::onDocumentTitleChanged(ViewId view, std::function<void()> handler)
{
    return addTo(findView(view, "onDocumentTitleChanged"), &ViewRecord::titleChanged,
                 std::move(handler));
}

bool WebView::onSourceChanged(ViewId view, std::function<void()> handler)
{
    return addTo(findView(view, "onSourceChanged"), &ViewRecord::sourceChanged, std::move(handler));
}

bool WebView::onWebResourceRequested(ViewId view, std::function<void(WebResourceRequest&)> handler)
{
    return addTo(findView(view, "onWebResourceRequested"), &ViewRecord::resourceRequested,
                 std::move(handler));
}

bool WebView::onAcceleratorKeyPressed(ViewId view, std::function<void(AcceleratorKey&)> handler)
{
    return addTo(findView(view, "onAcceleratorKeyPressed"), &ViewRecord::acceleratorKey,
                 std::move(handler));
}

bool WebView::onFrameCreated(ViewId view, std::function<void(FrameId)> handler)
{
    return addTo(findView(view, "onFrameCreated"), &ViewRecord::frameCreated, std::move(handler));
}

bool WebView::onPermissionRequested(ViewId view, std::function<void(PermissionRequest&)> handler)
{
    return addTo(findView(view, "onPermissionRequested"), &ViewRecord::permission,
                 std::move(handler));
}

bool WebView::onBasicAuthenticationRequested(
    ViewId view, std::function<void(const std::shared_ptr<BasicAuthenticationRequest>&)> handler)
{
    // Refused with false when the view does not offer these events, so the caller can fall back at
    // once and does not wait for a call that will not come. `onDownloadStarting` does the same.
    return addTo(findViewOffering(view, ViewFeature::LoginAndDownloadEvents,
                                  "onBasicAuthenticationRequested"),
                 &ViewRecord::basicAuthentication, std::move(handler));
}

bool WebView::onDownloadStarting(ViewId view, std::function<void(DownloadStart&)> handler)
{
    return addTo(findViewOffering(view, ViewFeature::LoginAndDownloadEvents, "onDownloadStarting"),
                 &ViewRecord::downloadStarting, std::move(handler));
}

bool WebView::onDownloadStateChanged(DownloadId download,
                                     std::function<void(DownloadState)> handler)
{
    if (!checkThread("onDownloadStateChanged"))
        return false;
    // Downloads have no record type: the map's value is a pair, first the view's id and second the
    // handlers. An entry exists from `raiseDownloadStarting` until the download ends or its view
    // is closed.
    const auto it = _downloads.find(download);
    if (it == _downloads.end() || !handler)
    {
        LOG_DBG("onDownloadStateChanged: no download " << static_cast<std::uint64_t>(download));
        return false;
    }
    it->second.second.push_back(std::move(handler));
    return true;
}

bool WebView::onFrameWebMessageReceived(FrameId frame,
                                        std::function<void(const WebMessage&)> handler)
{
    return addTo(findFrameWithEvents(frame, "onFrameWebMessageReceived"), &FrameRecord::webMessage,
                 std::move(handler));
}

bool WebView::onFrameNavigationStarting(FrameId frame,
                                        std::function<void(NavigationStart&)> handler)
{
    return addTo(findFrameWithEvents(frame, "onFrameNavigationStarting"),
                 &FrameRecord::navigationStarting, std::move(handler));
}

bool WebView::onFrameNavigationCompleted(FrameId frame,
                                         std::function<void(const NavigationResult&)> handler)
{
    return addTo(findFrameWithEvents(frame, "onFrameNavigationCompleted"),
                 &FrameRecord::navigationCompleted, std::move(handler));
}

bool WebView::onFrameDestroyed(FrameId frame, std::function<void()> handler)
{
    // Uses the plain lookup, so the end of a frame can be observed even when the frame has no
    // events; the other frame handlers need them.
    return addTo(findFrame(frame, "onFrameDestroyed"), &FrameRecord::destroyed, std::move(handler));
}

// -- raising events --

void WebView::raiseWebMessage(ViewId view, const WebMessage& message)
{
    if (const ViewRecord* record = findView(view, "raiseWebMessage"))
        runHandlers(
            record->webMessage, [this, view] { return _views.contains(view); }, message);
}

void WebView::raiseDOMContentLoaded(ViewId view)
{
    if (const ViewRecord* record = findView(view, "raiseDOMContentLoaded"))
        runHandlers(record->domContentLoaded, [this, view] { return _views.contains(view); });
}

// True tells the back end to go on with the navigation. A view that is not found gives false, so
// nothing is loaded for it.
bool WebView::raiseNavigationStarting(ViewId view, NavigationStart& start)
{
    const ViewRecord* record = findView(view, "raiseNavigationStarting");
    if (record == nullptr)
        return false;
    runHandlers(
        record->navigationStarting, [this, view] { return _views.contains(view); }, start);
    // Read from the caller's object and not from the record, so the answer holds even if a handler
    // closed the view. Any handler can set `cancel`, and the last one to write it decides.
    return !start.cancel;
}

void WebView::raiseNavigationCompleted(ViewId view, const NavigationResult& result)
{
    if (const ViewRecord* record = findView(view, "raiseNavigationCompleted"))
        runHandlers(
            record->navigationCompleted, [this, view] { return _views.contains(view); }, result);
}

void WebView::raiseProcessFailed(ViewId view, ProcessFailedKind kind)
{
    if (const ViewRecord* record = findView(view, "raiseProcessFailed"))
        runHandlers(
            record->processFailed, [this, view] { return _views.contains(view); }, kind);
}

void WebView::raiseNewWindowRequested(ViewId view, const std::shared_ptr<NewWindowRequest>& request)
{
    if (const ViewRecord* record = findView(view, "raiseNewWindowRequested"))
        runHandlers(
            record->newWindow, [this, view] { return _views.contains(view); }, request);
}

void WebView::raiseWindowCloseRequested(ViewId view)
{
    if (const ViewRecord* record = findView(view, "raiseWindowCloseRequested"))
        runHandlers(record->windowCloseRequested, [this, view] { return _views.contains(view); });
}

void WebView::raiseAcceleratorKey(ViewId view, AcceleratorKey& key)
{
    if (const ViewRecord* record = findView(view, "raiseAcceleratorKey"))
        runHandlers(
            record->acceleratorKey, [this, view] { return _views.contains(view); }, key);
}

// True means that a filter matched and the request was offered to the handlers, not that one of
// them answered it. It is also true if no handler is registered.
bool WebView::raiseResourceRequest(ViewId view, WebResourceRequest& request)
{
    const ViewRecord* record = findView(view, "raiseResourceRequest");
    if (record == nullptr)
        return false;
    bool matched = false;
    // The matches are folded into one flag before any handler runs, so a request that fits three
    // filters is still raised once. After the first match, the remaining filters are not
    // evaluated.
    for (const ResourceFilter& filter : record->filters)
        matched = matched || filter.matches(request.uri, request.context, request.sourceKind);
    if (!matched)
        return false;
    runHandlers(
        record->resourceRequested, [this, view] { return _views.contains(view); }, request);
    return true;
}

void WebView::raisePermissionRequested(ViewId view, PermissionRequest& request)
{
    if (const ViewRecord* record = findView(view, "raisePermissionRequested"))
        runHandlers(
            record->permission, [this, view] { return _views.contains(view); }, request);
}

void WebView::raiseBasicAuthenticationRequested(
    ViewId view, const std::shared_ptr<BasicAuthenticationRequest>& request)
{
    if (const ViewRecord* record = findView(view, "raiseBasicAuthenticationRequested"))
        runHandlers(
            record->basicAuthentication, [this, view] { return _views.contains(view); }, request);
}

void WebView::raiseDownloadStarting(ViewId view, DownloadStart& start, bool withOperation)
{
    const ViewRecord* record = findView(view, "raiseDownloadStarting");
    if (record == nullptr)
        return;
    // Reset first, so that an id left in `start` by the caller cannot reach the handlers.
    start.download = DownloadId::None;
    if (withOperation)
    {
        start.download = static_cast<DownloadId>(++_lastId);
        // `operator[]` creates the entry with an empty handler list. This must come before the
        // handlers run, because they register with `onDownloadStateChanged`, which accepts only
        // ids found in the map.
        _downloads[start.download].first = view;
    }
    runHandlers(
        record->downloadStarting, [this, view] { return _views.contains(view); }, start);
}

void WebView::raiseDownloadStateChanged(DownloadId download, DownloadState state)
{
    if (!checkThread("raiseDownloadStateChanged"))
        return;
    const auto it = _downloads.find(download);
    // Quietly ignored: reports can still come in after the download has ended or its view was
    // closed, and both remove the entry.
    if (it == _downloads.end())
        return;
    runHandlers(
        it->second.second, [this, download] { return _downloads.contains(download); }, state);
    // Any state but `InProgress` is final, so the entry and its handlers are released once the
    // handlers have heard of it. Erased by id and not through `it`, since a handler may have
    // closed the view and removed the entry; erasing a missing id does nothing.
    if (state != DownloadState::InProgress)
        _downloads.erase(download);
}

// The frame events use the frame's own presence as the `alive` test. As `closeView` erases the
// frames too, closing the view from a handler stops the rest here as well.
void WebView::raiseFrameWebMessage(FrameId frame, const WebMessage& message)
{
    if (const FrameRecord* record = findFrame(frame, "raiseFrameWebMessage"))
        runHandlers(
            record->webMessage, [this, frame] { return _frames.contains(frame); }, message);
}

bool WebView::raiseFrameNavigationStarting(FrameId frame, NavigationStart& start)
{
    const FrameRecord* record = findFrame(frame, "raiseFrameNavigationStarting");
    if (record == nullptr)
        return false;
    runHandlers(
        record->navigationStarting, [this, frame] { return _frames.contains(frame); }, start);
    // As for a view, true lets the navigation go on and a missing frame gives false.
    return !start.cancel;
}

void WebView::raiseFrameNavigationCompleted(FrameId frame, const NavigationResult& result)
{
    if (const FrameRecord* record = findFrame(frame, "raiseFrameNavigationCompleted"))
        runHandlers(
            record->navigationCompleted, [this, frame] { return _frames.contains(frame); }, result);
}

} // namespace ui
