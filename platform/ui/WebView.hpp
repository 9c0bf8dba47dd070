// The desktop shell's browser control: environments, views with their hosting (parent window,
// bounds, visibility, zoom, focus, keys) and their page (navigation, scripts, web messages,
// the page's events, the interception of its resource requests), and the frames of a page.
//
// `WebView` is the public face, reached from the platform (`Platform::webView()`): non-virtual
// calls that check their arguments (a known environment, view or frame; the UI thread), log
// what fails, keep the shared model (the objects, their handlers, the resource filters, what
// was set on a view) and hand the work to the protected hooks of a back end. Back ends live
// beside it: the headless one (HeadlessWebView.hpp), whose pages are played by the test; a
// windowing one joins it later through the same hooks.
//
// The model:
// - Objects are named by integers that are never reused (0 = none): an `EnvironmentId`, a
//   `ViewId` (one view is both the hosted control and its page), a `FrameId` (a frame inside a
//   view's page) and a `DownloadId`. A call naming an object that has gone fails and logs.
// - An environment is made once with its options; its creation either fails at once (no
//   completion ever runs) or completes later, through the UI thread's queue, with an
//   environment or with none. It lives as long as the web view.
// - A view is made in an environment for a parent window; it completes later, through the UI
//   queue, with the view or none. `closeView` ends it: its handlers are released, its
//   unfinished scripts are completed with ECANCELED, its frames go without events.
// - Handlers are kept in the order they were added and none is ever removed: they live as long
//   as their view or frame. They run on the UI thread with no lock held; a handler may call
//   back into the web view, also to close the view it runs for (the event then ends). An
//   exception out of a handler is logged and the next handler runs.
// - A resource request reaches the view's WebResourceRequested handlers only when one of the
//   view's filters matches it (see `ResourceFilter`); a response set on it is what the page
//   gets, none lets the request go on to the network.
// - A back end (an older browser runtime) may not offer every feature of a view
//   (`ViewFeature`) or of a frame (`FrameFeatures`): the host asks first (`offers`,
//   `frameHasEvents`, `browserFrameId`); an adder of an event that is not offered fails.
// - Results are errno values: 0 for success, EINVAL for a bad argument, ENOENT for an object
//   that is not (or no longer) there, EPERM for a call off the UI thread, ECANCELED for work
//   that ended with its view, ENOTSUP for a feature the back end does not offer; a back end
//   may give others.
// - Text crossing the layer is UTF-16 (`std::u16string`); bodies are bytes.
//
// Threads: everything here is called on the UI thread (the platform's), and every completion
// and event runs there. The one exception is a `ContentStream`, which the back end may read on
// any one thread at a time.
#pragma once

#include "platform/ui/Platform.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui
{

enum class EnvironmentId : std::uint64_t
{
    None = 0
};
enum class ViewId : std::uint64_t
{
    None = 0
};
enum class FrameId : std::uint64_t
{
    None = 0
};

/// A custom scheme the environment's pages may load, served through resource requests.
struct CustomSchemeRegistration
{
    std::u16string scheme;
    /// Pages of the scheme count as secure contexts.
    bool treatAsSecure = false;
    /// Addresses of the scheme have an authority ("scheme://host/...").
    bool hasAuthorityComponent = false;
    /// Origins whose pages may load the scheme ("*" for every origin).
    std::vector<std::u16string> allowedOrigins;
    bool operator==(const CustomSchemeRegistration&) const = default;
};

/// What an environment is made with. Empty texts leave the back end's defaults.
struct EnvironmentOptions
{
    /// The browser's own folder; empty for the installed one.
    std::u16string browserExecutableFolder;
    /// Where the browser keeps its profile.
    std::u16string userDataFolder;
    /// Command-line switches for the browser, separated by blanks.
    std::u16string additionalBrowserArguments;
    std::vector<CustomSchemeRegistration> customSchemeRegistrations;
    bool operator==(const EnvironmentOptions&) const = default;
};

/// A body: a seekable stream of bytes. Read by the back end on any one thread at a time.
class ContentStream
{
public:
    enum class Origin : std::uint8_t
    {
        Begin,
        Current,
        End,
    };

    virtual ~ContentStream() = default;
    /// Reads up to `size` bytes at the position into `buffer`: the count read (0 at the end),
    /// or nullopt on a failure.
    virtual std::optional<std::size_t> read(char* buffer, std::size_t size) = 0;
    /// Moves the position; the new position, or nullopt (the position unchanged) when it would
    /// fall outside the stream or the stream cannot seek.
    virtual std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin) = 0;
    /// The number of bytes in the stream, or nullopt when unknown.
    virtual std::optional<std::uint64_t> size() = 0;

    /// Reads from the position to the end: the bytes, or nullopt when a read fails.
    std::optional<std::string> readToEnd();
};

/// A stream over bytes held in memory.
class MemoryStream final : public ContentStream
{
public:
    explicit MemoryStream(std::string bytes) : _bytes(std::move(bytes)) {}
    std::optional<std::size_t> read(char* buffer, std::size_t size) override;
    std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin) override;
    std::optional<std::uint64_t> size() override { return _bytes.size(); }

private:
    std::string _bytes;
    std::uint64_t _position = 0;
};

/// A read-only stream over a file, which others may read and write meanwhile. The file is read
/// where it lies: nothing of it is copied into memory beyond the caller's buffer.
class FileStream final : public ContentStream
{
public:
    /// Opens `path` (UTF-8) for reading: the stream, or null with `error` set to the errno
    /// value (ENOENT for no such file, EISDIR for a folder).
    static std::shared_ptr<FileStream> open(const std::string& path, int& error);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::optional<std::size_t> read(char* buffer, std::size_t size) override;
    std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin) override;
    /// The file's size now.
    std::optional<std::uint64_t> size() override;

private:
    explicit FileStream(int fd) : _fd(fd) {}
    int _fd;
    std::uint64_t _position = 0;
};

/// Header fields in their order; names are compared without regard to ASCII case.
class HttpHeaders
{
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::u16string, std::u16string>> fields)
        : _fields(fields)
    {
    }
    /// Parses header lines, each "Name: value" ending in CR LF (the last one may lack it);
    /// lines without a colon are skipped.
    static HttpHeaders fromLines(std::u16string_view lines);

    void add(std::u16string name, std::u16string value);
    bool contains(std::u16string_view name) const;
    /// The first field of that name, or nullopt.
    std::optional<std::u16string> get(std::u16string_view name) const;
    const std::vector<std::pair<std::u16string, std::u16string>>& fields() const { return _fields; }

private:
    std::vector<std::pair<std::u16string, std::u16string>> _fields;
};

/// Where a request is for: the filter's context (`All` in a filter matches every context).
enum class ResourceContext : std::uint8_t
{
    All = 0,
    Document = 1,
    Stylesheet = 2,
    Image = 3,
    Media = 4,
    Font = 5,
    Script = 6,
    XmlHttpRequest = 7,
    Fetch = 8,
    TextTrack = 9,
    EventSource = 10,
    WebSocket = 11,
    Manifest = 12,
    SignedExchange = 13,
    Ping = 14,
    CspViolationReport = 15,
    Other = 16,
};

/// Who makes a request, as bits: a filter names a set of them.
enum RequestSourceKind : std::uint32_t
{
    RequestSourceNone = 0,
    /// A page or a frame of it.
    RequestSourceDocument = 1U << 0,
    RequestSourceSharedWorker = 1U << 1,
    RequestSourceServiceWorker = 1U << 2,
    RequestSourceAll = 0xFFFF'FFFFU,
};

/// Which requests of a view reach its WebResourceRequested handlers. The address matches the
/// pattern when the pattern's "*" stand for any run of characters (none included) and every
/// other character is the address's own, case and all; the context matches when the filter's
/// is `All` or the request's; the request's source kind must be one of the filter's.
struct ResourceFilter
{
    std::u16string uriPattern;
    ResourceContext context = ResourceContext::All;
    std::uint32_t sourceKinds = RequestSourceAll;

    bool matches(std::u16string_view uri, ResourceContext requestContext,
                 std::uint32_t requestSourceKind) const;
    /// The wildcard rule alone.
    static bool patternMatches(std::u16string_view pattern, std::u16string_view text);
};

/// An answer to a resource request, made by `WebView::createResponse`.
class WebResourceResponse
{
public:
    WebResourceResponse(std::shared_ptr<ContentStream> content, int statusCode,
                        std::u16string reasonPhrase, std::u16string headerLines)
        : _content(std::move(content)), _statusCode(statusCode),
          _reasonPhrase(std::move(reasonPhrase)), _headerLines(std::move(headerLines))
    {
    }

    /// The body (null for none); the back end reads it after the handler has returned.
    const std::shared_ptr<ContentStream>& content() const { return _content; }
    int statusCode() const { return _statusCode; }
    const std::u16string& reasonPhrase() const { return _reasonPhrase; }
    /// The header lines as given, each ending in CR LF.
    const std::u16string& headerLines() const { return _headerLines; }
    HttpHeaders headers() const { return HttpHeaders::fromLines(_headerLines); }

private:
    std::shared_ptr<ContentStream> _content;
    int _statusCode;
    std::u16string _reasonPhrase;
    std::u16string _headerLines;
};

/// Lets an event's handler finish its answer later: the back end applies the event's outputs
/// when the handler returns without a deferral, else when the deferral is completed.
class Deferral
{
public:
    explicit Deferral(std::function<void()> onComplete) : _onComplete(std::move(onComplete)) {}
    /// Completes it; later calls do nothing.
    void complete();
    bool completed() const { return _completed; }

private:
    std::function<void()> _onComplete;
    bool _completed = false;
};

/// The arguments of an event whose answer may be deferred.
class DeferrableEvent
{
public:
    /// `onAnswered`: the back end's, run when a taken deferral is completed.
    explicit DeferrableEvent(std::function<void()> onAnswered = nullptr)
        : _onAnswered(std::move(onAnswered))
    {
    }
    /// The event's deferral, made on the first call.
    std::shared_ptr<Deferral> getDeferral();
    bool deferred() const { return _deferral != nullptr; }
    /// No deferral was taken, or it was completed.
    bool answered() const { return !_deferral || _deferral->completed(); }
    /// The back end's: a deferral taken from now on counts one in `open` until it is
    /// completed (one let go uncompleted stays counted: the page never gets its answer).
    void countDeferralsIn(std::shared_ptr<std::size_t> open) { _openDeferrals = std::move(open); }

private:
    std::function<void()> _onAnswered;
    std::shared_ptr<Deferral> _deferral;
    std::shared_ptr<std::size_t> _openDeferrals;
};

/// One request of a view's page that its filters let through.
struct WebResourceRequest
{
    std::u16string uri;
    /// "GET", "POST", ... as the page sent it.
    std::u16string method = u"GET";
    HttpHeaders headers;
    /// The body (null for none).
    std::shared_ptr<ContentStream> content;
    ResourceContext context = ResourceContext::Document;
    RequestSourceKind sourceKind = RequestSourceDocument;
    /// The origin of the frame that sent it, as the engine knows it (no page script changes
    /// it); nullopt when the back end does not tell.
    std::optional<std::u16string> senderOrigin;
    /// The handlers' answer; null lets the request go on.
    std::shared_ptr<WebResourceResponse> response;
};

/// A web message from a page or one of its frames.
struct WebMessage
{
    /// The address of the page (or frame) that posted it.
    std::u16string source;
    /// The message when it was posted as a string; nullopt for any other value.
    std::optional<std::u16string> text;
    /// The message as JSON.
    std::u16string json;
    /// The frame that posted it, or `FrameId::None` for the view's own page.
    FrameId frame = FrameId::None;
};

struct NavigationStart
{
    std::u16string uri;
    bool isUserInitiated = false;
    bool isRedirected = false;
    /// Set by a handler to stop the navigation.
    bool cancel = false;
};

/// Reasons of a failed navigation that a host tells apart (`NavigationResult::webErrorStatus`);
/// a back end gives these numbers for them, and may give others.
enum WebErrorStatus : int
{
    WebErrorNone = 0,
    /// The navigation was cancelled (by a handler, a stop or a newer navigation).
    WebErrorCancelled = 14,
    /// The server asks for credentials that were not given (a login is pending or refused).
    WebErrorAuthenticationRequired = 17,
};

struct NavigationResult
{
    bool isSuccess = true;
    /// The reason of a failure (0: none): a `WebErrorStatus`, or another back end's number.
    int webErrorStatus = WebErrorNone;
    /// The HTTP status of the page, 0 when unknown.
    int httpStatusCode = 0;
};

/// What failed in the browser's processes.
enum class ProcessFailedKind : std::uint8_t
{
    BrowserProcessExited = 0,
    RenderProcessExited = 1,
    RenderProcessUnresponsive = 2,
    FrameRenderProcessExited = 3,
    UtilityProcessExited = 4,
    SandboxHelperProcessExited = 5,
    GpuProcessExited = 6,
    PpapiPluginProcessExited = 7,
    PpapiBrokerProcessExited = 8,
    UnknownProcessExited = 9,
};

/// Whether `kind` lost or hung the process of the view's own page: what a reload repairs.
constexpr bool isPageProcessFailure(ProcessFailedKind kind)
{
    return kind == ProcessFailedKind::RenderProcessExited ||
           kind == ProcessFailedKind::RenderProcessUnresponsive;
}

/// A page asks for a new window (a script's window.open, a link's target).
class NewWindowRequest : public DeferrableEvent
{
public:
    using DeferrableEvent::DeferrableEvent;

    std::u16string uri;
    bool isUserInitiated = false;
    /// The address of the frame that asked, when the back end knows it.
    std::optional<std::u16string> originalSourceFrameSource;
    /// Set by a handler: the back end opens no window of its own.
    bool handled = false;
    /// Set by a handler, or by `WebView::setNewWindow`: the view that shows the new window's
    /// page.
    ViewId newWindow = ViewId::None;
};

enum class KeyEventKind : std::uint8_t
{
    KeyDown = 0,
    KeyUp = 1,
    SystemKeyDown = 2,
    SystemKeyUp = 3,
};

/// A key the view's host sees before the page does. Only the keys the layer names
/// (`VirtualKey`) are raised; every other key goes to the page at once.
struct AcceleratorKey
{
    KeyEventKind kind = KeyEventKind::KeyDown;
    VirtualKey virtualKey = VirtualKey::Tab;
    /// Set by a handler: the page does not get the key.
    bool handled = false;
};

/// What a page asks to be allowed.
enum class PermissionKind : std::uint8_t
{
    Unknown = 0,
    Microphone = 1,
    Camera = 2,
    Geolocation = 3,
    Notifications = 4,
    OtherSensors = 5,
    ClipboardRead = 6,
    MultipleAutomaticDownloads = 7,
    FileReadWrite = 8,
    Autoplay = 9,
    LocalFonts = 10,
    MidiSystemExclusiveMessages = 11,
    WindowManagement = 12,
};

enum class PermissionState : std::uint8_t
{
    /// The back end decides (it may ask the user).
    Default = 0,
    Allow = 1,
    Deny = 2,
};

struct PermissionRequest
{
    std::u16string uri;
    PermissionKind kind = PermissionKind::Unknown;
    bool isUserInitiated = false;
    /// Set by a handler.
    PermissionState state = PermissionState::Default;
};

/// A server asks the page's user for a name and password (HTTP basic authentication). A
/// handler either cancels it, fills in the credentials, or leaves both for the back end's own
/// prompt. The credentials are never logged, and the password is wiped when the request goes.
class BasicAuthenticationRequest : public DeferrableEvent
{
public:
    using DeferrableEvent::DeferrableEvent;
    BasicAuthenticationRequest(const BasicAuthenticationRequest&) = default;
    BasicAuthenticationRequest& operator=(const BasicAuthenticationRequest&) = default;
    ~BasicAuthenticationRequest();

    std::u16string uri;
    /// The server's challenge ("Basic realm=...").
    std::u16string challenge;
    bool cancel = false;
    std::u16string userName;
    std::u16string password;
};

enum class DownloadId : std::uint64_t
{
    None = 0
};

enum class DownloadState : std::uint8_t
{
    InProgress = 0,
    Interrupted = 1,
    Completed = 2,
};

/// A navigation of the page turned out to be a download.
struct DownloadStart
{
    std::u16string uri;
    /// The download, whose state changes reach `onDownloadStateChanged`; None when the back
    /// end gives the event no download operation.
    DownloadId download = DownloadId::None;
    /// Set by a handler: nothing is saved.
    bool cancel = false;
    /// Set by a handler: the back end shows none of its own download interface.
    bool handled = false;
};

enum class FocusReason : std::uint8_t
{
    Programmatic = 0,
    Next = 1,
    Previous = 2,
};

/// The view settings a host may turn on or off. A back end may not offer every one.
enum class ViewSetting : std::uint8_t
{
    ScriptEnabled,
    WebMessageEnabled,
    DefaultScriptDialogsEnabled,
    DefaultContextMenusEnabled,
    ZoomControlEnabled,
    BrowserAcceleratorKeysEnabled,
    PinchZoomEnabled,
    SwipeNavigationEnabled,
    NonClientRegionSupportEnabled,
    StatusBarEnabled,
};

/// What a view's back end may lack (an older browser runtime): a host asks `WebView::offers`.
enum class ViewFeature : std::uint8_t
{
    /// The BasicAuthenticationRequested and DownloadStarting events.
    LoginAndDownloadEvents,
    /// Resource filters by request source kind: without it a filter catches the requests of
    /// documents alone (`RequestSourceDocument`), and one naming other kinds is refused.
    SourceKindFilters,
};

/// What the back end offers of one frame.
struct FrameFeatures
{
    /// Navigation and web message events, scripts and posted messages; without them the
    /// frame has its Destroyed event alone.
    bool events = true;
    /// The browser's own id of the frame, stable for the frame's life and possibly 0; nullopt
    /// when the back end tells none.
    std::optional<std::uint32_t> browserId;
};

/// A script's end: 0 and the result as JSON, or an error (the result then empty).
/// `addScriptToExecuteOnDocumentCreated`'s completion gets the script's id instead.
using ScriptCompletion = std::function<void(int error, const std::u16string& resultJson)>;
using EnvironmentCompletion = std::function<void(int error, EnvironmentId environment)>;
using ViewCompletion = std::function<void(int error, ViewId view)>;

/// The browser control: see the top of this header.
class WebView
{
public:
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    virtual ~WebView();

    // -- environments --

    /// Starts making an environment. 0: `completion` runs later, through the UI queue, with the
    /// environment or with none (and an error). An error: creation failed at once (a scheme
    /// registration without a name: EINVAL) and `completion` never runs.
    [[nodiscard]] int createEnvironment(const EnvironmentOptions& options,
                                        EnvironmentCompletion completion);
    /// The options an environment was made with; nullopt for no such environment.
    std::optional<EnvironmentOptions> environmentOptions(EnvironmentId environment) const;
    /// What this machine lacks for any environment to be made (the back end's own words), or
    /// nullopt: why a creation completed with none.
    std::optional<std::string> environmentProblem() const { return doEnvironmentProblem(); }

    /// An answer for a resource request of the environment's views, or null (logged) for no
    /// such environment. `headerLines`: whole lines, each ending in CR LF, or nothing.
    std::shared_ptr<WebResourceResponse> createResponse(EnvironmentId environment,
                                                        std::shared_ptr<ContentStream> content,
                                                        int statusCode, std::u16string reasonPhrase,
                                                        std::u16string headerLines);

    // -- views: their hosting --

    /// Starts making a view in `environment` whose parent is `parent` (a window of the UI
    /// thread). 0: `completion` runs later, through the UI queue, with the view (hidden,
    /// bounds empty, zoom 1) or with none; an error: it never runs.
    [[nodiscard]] int createView(EnvironmentId environment, WindowHandle parent,
                                 ViewCompletion completion);
    /// Ends the view (see the top); false for no such view.
    bool closeView(ViewId view);
    bool isView(ViewId view) const;
    /// The environment the view was made in (None for no view).
    EnvironmentId environmentOf(ViewId view) const;

    bool setParentWindow(ViewId view, WindowHandle parent);
    /// 0 for no view.
    WindowHandle parentWindow(ViewId view) const;
    /// The view's rectangle in its parent's client coordinates.
    bool setBounds(ViewId view, const Rect& bounds);
    std::optional<Rect> bounds(ViewId view) const;
    bool setVisible(ViewId view, bool visible);
    bool isVisible(ViewId view) const;
    /// False (logged) for no view or a factor that is not above 0.
    bool setZoomFactor(ViewId view, double factor);
    std::optional<double> zoomFactor(ViewId view) const;
    /// Gives the view the keyboard focus.
    bool moveFocus(ViewId view, FocusReason reason);
    /// False for no view, or a setting the back end does not offer (nothing changes then).
    bool setSetting(ViewId view, ViewSetting setting, bool value);
    /// What was set (nullopt: never set, or no view).
    std::optional<bool> setting(ViewId view, ViewSetting setting) const;
    /// Whether the view's back end offers `feature` (false for no view).
    bool offers(ViewId view, ViewFeature feature) const;

    // -- views: their page --

    bool navigate(ViewId view, const std::u16string& uri);
    bool reload(ViewId view);
    /// Stops the page's navigation and loading.
    bool stop(ViewId view);
    /// The address of the view's page (empty before the first navigation); nullopt for no view.
    std::optional<std::u16string> source(ViewId view) const;
    std::optional<std::u16string> documentTitle(ViewId view) const;
    bool containsFullScreenElement(ViewId view) const;
    bool openDevToolsWindow(ViewId view);

    /// Runs `script` in the page; `completion` (may be empty) runs once, on the UI thread,
    /// with its result. False (completion not run) for no view.
    bool executeScript(ViewId view, const std::u16string& script, ScriptCompletion completion);
    /// Posts `json` (a JSON text) to the page's web message listeners. False for no view.
    bool postWebMessageAsJson(ViewId view, const std::u16string& json);
    /// Runs `script` in every document the view makes from now on, before the document's own
    /// scripts (frames' documents included). `completion` runs once, later, on the UI thread,
    /// with 0 and the script's id, or an error (the script then not added). False (completion
    /// not run) for no view.
    bool addScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                             ScriptCompletion completion);

    /// Adds a filter of the view's resource requests. EINVAL for an empty pattern, ENOENT for
    /// no view, or the back end's error when it refused the filter (which is then not kept).
    [[nodiscard]] int addResourceFilter(ViewId view, const ResourceFilter& filter);
    std::vector<ResourceFilter> resourceFilters(ViewId view) const;

    // -- frames --

    bool isFrame(FrameId frame) const;
    /// The view whose page holds the frame (None for no frame).
    ViewId viewOf(FrameId frame) const;
    /// False (logged) for no frame, or one without events (`FrameFeatures::events`).
    bool executeScript(FrameId frame, const std::u16string& script, ScriptCompletion completion);
    bool postWebMessageAsJson(FrameId frame, const std::u16string& json);
    /// Whether the frame has its navigation and message events (false for no frame).
    bool frameHasEvents(FrameId frame) const;
    /// The browser's own id of the frame (0 included); nullopt for no frame or when the back
    /// end tells none. Two frames' ids tell whether they are one: a `FrameId` names one
    /// frame record, and the browser may report one frame through two.
    std::optional<std::uint32_t> browserFrameId(FrameId frame) const;

    // -- new windows --

    /// Gives the page's new window the view `view`, which must not have navigated yet: sets
    /// `request.newWindow` and `handled`. 0, ENOENT for no view, EINVAL for a view that has
    /// loaded a page, or the back end's error (the request then unchanged).
    [[nodiscard]] int setNewWindow(NewWindowRequest& request, ViewId view);

    // -- events: each adder is false (and the handler dropped) for no such view or frame --

    bool onWebMessageReceived(ViewId view, std::function<void(const WebMessage&)> handler);
    bool onDOMContentLoaded(ViewId view, std::function<void()> handler);
    bool onNavigationStarting(ViewId view, std::function<void(NavigationStart&)> handler);
    bool onNavigationCompleted(ViewId view, std::function<void(const NavigationResult&)> handler);
    bool onProcessFailed(ViewId view, std::function<void(ProcessFailedKind)> handler);
    /// The page gained or lost a full-screen element (`containsFullScreenElement` tells which).
    bool onContainsFullScreenElementChanged(ViewId view, std::function<void()> handler);
    bool
    onNewWindowRequested(ViewId view,
                         std::function<void(const std::shared_ptr<NewWindowRequest>&)> handler);
    bool onWindowCloseRequested(ViewId view, std::function<void()> handler);
    bool onDocumentTitleChanged(ViewId view, std::function<void()> handler);
    /// The page's address changed (`source` tells the new one).
    bool onSourceChanged(ViewId view, std::function<void()> handler);
    bool onWebResourceRequested(ViewId view, std::function<void(WebResourceRequest&)> handler);
    bool onAcceleratorKeyPressed(ViewId view, std::function<void(AcceleratorKey&)> handler);
    bool onFrameCreated(ViewId view, std::function<void(FrameId)> handler);
    bool onPermissionRequested(ViewId view, std::function<void(PermissionRequest&)> handler);
    /// This and `onDownloadStarting` are false also when the view does not offer
    /// `ViewFeature::LoginAndDownloadEvents`.
    bool onBasicAuthenticationRequested(
        ViewId view,
        std::function<void(const std::shared_ptr<BasicAuthenticationRequest>&)> handler);
    bool onDownloadStarting(ViewId view, std::function<void(DownloadStart&)> handler);
    /// A download's state changed; its handlers live as long as its view.
    bool onDownloadStateChanged(DownloadId download, std::function<void(DownloadState)> handler);

    /// These three are false also for a frame without events; `onFrameDestroyed` is not.
    bool onFrameWebMessageReceived(FrameId frame, std::function<void(const WebMessage&)> handler);
    bool onFrameNavigationStarting(FrameId frame, std::function<void(NavigationStart&)> handler);
    bool onFrameNavigationCompleted(FrameId frame,
                                    std::function<void(const NavigationResult&)> handler);
    bool onFrameDestroyed(FrameId frame, std::function<void()> handler);

protected:
    explicit WebView(Platform& platform);

    Platform& platform() const { return _platform; }

    // The back end's side of the model, UI thread.

    /// Registers a new environment (before its completion runs).
    EnvironmentId addEnvironment(const EnvironmentOptions& options);
    /// Registers a new view of `environment` under `parent` (before its completion runs).
    ViewId addView(EnvironmentId environment, WindowHandle parent);
    /// The page made a frame: registers it and runs the view's FrameCreated handlers. None for
    /// no view.
    FrameId addFrame(ViewId view, const FrameFeatures& features);
    /// The frame went: runs its Destroyed handlers and forgets it.
    void removeFrame(FrameId frame);
    /// The page's address, title and full-screen state as the back end learns them. The title
    /// and full-screen state run their handlers when the value changes; the address runs its
    /// SourceChanged handlers with `raiseEvent`, changed or not (the page may come again).
    void pageSourceChanged(ViewId view, const std::u16string& uri, bool raiseEvent = true);
    void pageTitleChanged(ViewId view, const std::u16string& title);
    void pageFullScreenChanged(ViewId view, bool containsFullScreenElement);

    /// Run the handlers of an event, in the order they were added, with no lock held. Each is
    /// a no-op for an object that has gone (also between two handlers).
    void raiseWebMessage(ViewId view, const WebMessage& message);
    void raiseDOMContentLoaded(ViewId view);
    /// The navigation goes on unless a handler cancelled it: the result says.
    bool raiseNavigationStarting(ViewId view, NavigationStart& start);
    void raiseNavigationCompleted(ViewId view, const NavigationResult& result);
    void raiseProcessFailed(ViewId view, ProcessFailedKind kind);
    void raiseNewWindowRequested(ViewId view, const std::shared_ptr<NewWindowRequest>& request);
    void raiseWindowCloseRequested(ViewId view);
    void raiseAcceleratorKey(ViewId view, AcceleratorKey& key);
    void raisePermissionRequested(ViewId view, PermissionRequest& request);
    void
    raiseBasicAuthenticationRequested(ViewId view,
                                      const std::shared_ptr<BasicAuthenticationRequest>& request);
    /// Registers the download (`start.download`; none without `withOperation`) and runs the
    /// view's DownloadStarting handlers.
    void raiseDownloadStarting(ViewId view, DownloadStart& start, bool withOperation = true);
    /// Runs the download's StateChanged handlers; a download that ended is forgotten after.
    void raiseDownloadStateChanged(DownloadId download, DownloadState state);
    /// Runs the view's WebResourceRequested handlers when a filter of the view matches the
    /// request; whether one did.
    bool raiseResourceRequest(ViewId view, WebResourceRequest& request);
    void raiseFrameWebMessage(FrameId frame, const WebMessage& message);
    bool raiseFrameNavigationStarting(FrameId frame, NavigationStart& start);
    void raiseFrameNavigationCompleted(FrameId frame, const NavigationResult& result);

    // Hooks. Each is called after the public call's checks, on the UI thread, with the model
    // already updated.

    /// Starts making an environment (registered with `addEnvironment` when it completes). An
    /// error when it fails at once.
    virtual int doCreateEnvironment(const EnvironmentOptions& options,
                                    EnvironmentCompletion completion) = 0;
    virtual int doCreateView(EnvironmentId environment, WindowHandle parent,
                             ViewCompletion completion) = 0;
    /// The view is already out of the model: release it and complete its scripts.
    virtual void doCloseView(ViewId view) = 0;
    virtual void doSetParentWindow(ViewId view, WindowHandle parent) = 0;
    virtual void doSetBounds(ViewId view, const Rect& bounds) = 0;
    virtual void doSetVisible(ViewId view, bool visible) = 0;
    virtual void doSetZoomFactor(ViewId view, double factor) = 0;
    virtual void doMoveFocus(ViewId view, FocusReason reason) = 0;
    /// Whether the back end offers the setting; when it does, it applies it.
    virtual bool doSetSetting(ViewId view, ViewSetting setting, bool value) = 0;
    virtual void doNavigate(ViewId view, const std::u16string& uri) = 0;
    virtual void doReload(ViewId view) = 0;
    virtual void doStop(ViewId view) = 0;
    virtual void doOpenDevToolsWindow(ViewId view) = 0;
    /// `frame` is None for the view's own page.
    virtual void doExecuteScript(ViewId view, FrameId frame, const std::u16string& script,
                                 ScriptCompletion completion) = 0;
    virtual void doPostWebMessageAsJson(ViewId view, FrameId frame, const std::u16string& json) = 0;
    /// 0, or an error: the back end refused the filter, which is then not kept.
    virtual int doAddResourceFilter(ViewId view, const ResourceFilter& filter) = 0;
    virtual void doAddScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                                       ScriptCompletion completion) = 0;
    /// Whether the back end offers the feature for the view (at first: every one).
    virtual bool doOffers(ViewId /*view*/, ViewFeature /*feature*/) const { return true; }
    virtual std::optional<std::string> doEnvironmentProblem() const { return std::nullopt; }
    /// Hands the view to the page's new window: 0, or the back end's error.
    virtual int doSetNewWindow(ViewId /*view*/) { return 0; }

    // ---- implementation details ----
private:
    struct EnvironmentRecord;
    struct ViewRecord;
    struct FrameRecord;

    /// On the UI thread; else logs ERR for `call`.
    bool checkThread(const char* call) const;
    ViewRecord* findView(ViewId view, const char* call) const;
    FrameRecord* findFrame(FrameId frame, const char* call) const;
    /// As `findFrame`, and null (logged) for a frame without events.
    FrameRecord* findFrameWithEvents(FrameId frame, const char* call) const;
    /// As `findView`, and null (logged) when the view does not offer `feature`.
    ViewRecord* findViewOffering(ViewId view, ViewFeature feature, const char* call) const;
    /// Runs each handler of `list` (copied first) while `alive` holds.
    template <typename List, typename Alive, typename... Args>
    static void runHandlers(const List& list, const Alive& alive, Args&&... args);

    Platform& _platform;
    std::uint64_t _lastId = 0;
    std::map<EnvironmentId, std::unique_ptr<EnvironmentRecord>> _environments;
    std::map<ViewId, std::unique_ptr<ViewRecord>> _views;
    std::map<FrameId, std::unique_ptr<FrameRecord>> _frames;
    /// Each download's view and StateChanged handlers.
    std::map<DownloadId, std::pair<ViewId, std::vector<std::function<void(DownloadState)>>>>
        _downloads;
};

} // namespace ui
