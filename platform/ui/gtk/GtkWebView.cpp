// The WebKitGTK back end of the browser control (see the header).
#include "platform/ui/gtk/GtkWebView.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

namespace
{

/// The script message handler's name.
constexpr char MessageHandler[] = "tvWebView";

/// Defines `window.chrome.webview` in every document, before the page's own scripts. A posted
/// message carries its JSON, its text when it is a string, and the address of its document;
/// JSON from the host arrives as an argument of `deliverJsonMessage`.
constexpr char BridgeScript[] = R"((() => {
    if (window.chrome && window.chrome.webview)
        return;
    // The frame bridge's poster tells the host the frame itself; gone before the page's
    // scripts run.
    const native = window.__tvFramePost;
    delete window.__tvFramePost;
    const handler = window.webkit && window.webkit.messageHandlers.tvWebView;
    const post = typeof native === 'function' ? native
               : handler ? handler.postMessage.bind(handler) : () => {};
    const listeners = [];
    const webview = {
        postMessage(message) {
            const json = JSON.stringify(message);
            const isString = typeof message === 'string';
            post({ kind: 'message', source: location.href,
                   json: json === undefined ? 'null' : json,
                   isString, text: isString ? message : '' });
        },
        addEventListener(type, listener) {
            if (type === 'message' && typeof listener === 'function'
                && !listeners.includes(listener))
                listeners.push(listener);
        },
        removeEventListener(type, listener) {
            const at = listeners.indexOf(listener);
            if (type === 'message' && at >= 0)
                listeners.splice(at, 1);
        },
    };
    Object.defineProperty(webview, 'deliverJsonMessage', { value: (json) => {
        const event = new MessageEvent('message', { data: JSON.parse(json) });
        for (const listener of listeners.slice()) {
            try {
                listener.call(webview, event);
            } catch (error) {
                setTimeout(() => { throw error; });
            }
        }
    } });
    window.chrome = window.chrome || {};
    Object.defineProperty(window.chrome, 'webview', { value: webview });
    // The engine does not say which frame asks for a new window: the frame tells the host
    // first, through its own poster.
    if (native) {
        const open = window.open;
        const opening = (url) => {
            let target = 'about:blank';
            try {
                if (url !== undefined && String(url) !== '')
                    target = new URL(String(url), document.baseURI).href;
            } catch (error) {
            }
            native({ kind: 'open', json: target, isString: false, text: '' });
        };
        window.open = function (url, ...rest) {
            opening(url);
            return open.call(this, url, ...rest);
        };
        window.addEventListener('click', (event) => {
            const link = event.isTrusted && event.target instanceof Element
                ? event.target.closest('a[href][target], area[href][target]') : null;
            if (link)
                opening(link.href);
        }, true);
    }
    if (window === window.top || native) {
        // Told once for each document the frame gets.
        let told = false;
        const loaded = () => {
            if (!told)
                post({ kind: 'domContentLoaded' });
            told = true;
        };
        document.addEventListener('DOMContentLoaded', loaded);
        // document.open() drops the document's listeners, and one opened and closed at the
        // document's start (an account view's frame guard empties a page so) gets no
        // DOMContentLoaded: the end of the document it opens is told when it closes.
        const own = (name, wrap) => {
            const original = document[name];
            Object.defineProperty(document, name, { configurable: true, writable: true,
                value: function (...args) { return wrap(original.apply(this, args), args); } });
        };
        own('open', (opened, args) => {
            if (args.length < 3) {
                told = false;
                document.addEventListener('DOMContentLoaded', loaded);
            }
            return opened;
        });
        own('close', (closed) => {
            if (document.readyState !== 'loading')
                loaded();
            return closed;
        });
    }
})();)";

constexpr char DeliverFunction[] = "window.chrome.webview.deliverJsonMessage(json);";

std::string utf8(const std::u16string& text)
{
    return Util::utf16ToUtf8(text);
}
std::u16string utf16(const char* text)
{
    return text == nullptr ? std::u16string() : Util::utf8ToUtf16(text);
}

/// The browser arguments, split at blanks.
std::vector<std::string> argumentsOf(const std::u16string& arguments)
{
    std::vector<std::string> result;
    std::istringstream in(utf8(arguments));
    for (std::string argument; in >> argument;)
        result.push_back(argument);
    return result;
}

/// A ContentStream read as a GInputStream, from GIO's threads one at a time. The stream is
/// made on the UI thread and read, and often let go, on a GIO thread: its body is published
/// through an atomic, which is the hand-over that GLib's own (uninstrumented) queues make too.
struct TvContentStream
{
    GInputStream parent;
    std::atomic<std::shared_ptr<ui::ContentStream>*> content;
};
struct TvContentStreamClass
{
    GInputStreamClass parent;
};

G_DEFINE_TYPE(TvContentStream, tv_content_stream, G_TYPE_INPUT_STREAM)

gssize contentStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                         GError** error)
{
    auto* self = reinterpret_cast<TvContentStream*>(stream);
    const std::optional<std::size_t> read =
        (*self->content.load(std::memory_order_acquire))->read(static_cast<char*>(buffer), count);
    if (!read)
    {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the body could not be read");
        return -1;
    }
    return static_cast<gssize>(*read);
}

void contentStreamFinalize(GObject* object)
{
    delete reinterpret_cast<TvContentStream*>(object)->content.load(std::memory_order_acquire);
    G_OBJECT_CLASS(tv_content_stream_parent_class)->finalize(object);
}

void tv_content_stream_class_init(TvContentStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = contentStreamFinalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = contentStreamRead;
}

void tv_content_stream_init(TvContentStream* self)
{
    self->content.store(nullptr, std::memory_order_relaxed);
}

GInputStream* inputStreamOf(std::shared_ptr<ui::ContentStream> content)
{
    auto* stream =
        static_cast<TvContentStream*>(g_object_new(tv_content_stream_get_type(), nullptr));
    stream->content.store(new std::shared_ptr<ui::ContentStream>(std::move(content)),
                          std::memory_order_release);
    return G_INPUT_STREAM(stream);
}

/// Whether the machine has a GPU the engine can draw with: a render node of the kernel's
/// graphics devices. Without one its GL is a software one.
bool hasRenderNode()
{
    static const bool found = []
    {
        GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
        if (devices == nullptr)
            return false;
        bool render = false;
        while (const char* name = g_dir_read_name(devices))
            render = render || g_str_has_prefix(name, "renderD");
        g_dir_close(devices);
        return render;
    }();
    return found;
}

/// Reads a request body whole (a form, a small upload).
std::shared_ptr<ui::ContentStream> bodyOf(GInputStream* body)
{
    if (body == nullptr)
        return nullptr;
    std::string bytes;
    char buffer[16384];
    for (;;)
    {
        const gssize read = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (read <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(read));
    }
    g_object_unref(body);
    return std::make_shared<ui::MemoryStream>(std::move(bytes));
}

/// The keys the layer names, with their GDK key values.
std::optional<ui::VirtualKey> virtualKeyOf(guint keyval)
{
    switch (keyval)
    {
    case GDK_KEY_Escape:
        return ui::VirtualKey::Escape;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return ui::VirtualKey::Tab;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
        return ui::VirtualKey::Insert;
    case GDK_KEY_i:
    case GDK_KEY_I:
        return ui::VirtualKey::I;
    case GDK_KEY_v:
    case GDK_KEY_V:
        return ui::VirtualKey::V;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return ui::VirtualKey::Control;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return ui::VirtualKey::Shift;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
        return ui::VirtualKey::Menu;
    default:
        return std::nullopt;
    }
}

/// A failed load's reason: the host's numbers for those it tells apart, else the engine's.
int webErrorOf(const GError* error)
{
    if (error == nullptr)
        return -1;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return ui::WebErrorCancelled;
    return error->code;
}

int errorOfScript(const GError* error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return ECANCELED;
    if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
        return EINVAL;
    return EIO;
}

/// A script's end, from the engine's answer.
struct ScriptCall
{
    ui::ScriptCompletion completion;
    /// For the log: the start of the script.
    std::string what;
    /// The back end that started it; its completion is dropped once that is gone.
    std::weak_ptr<int> owner;
};

/// Drops the completion of a call whose back end is gone.
void dropOrphanedCompletion(ScriptCall& call)
{
    if (call.completion && call.owner.expired())
    {
        LOG_DBG("A script ended after its web view back end: its completion is dropped ["
                << call.what << ']');
        call.completion = nullptr;
    }
}

void finishScript(ScriptCall* call, JSCValue* value, GError* error)
{
    std::unique_ptr<ScriptCall> owned(call);
    dropOrphanedCompletion(*call);
    if (value == nullptr &&
        g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
    {
        // The script ran, its value has no JSON (a promise, a node): an empty object, as the
        // shell's pages expect of such a value.
        g_error_free(error);
        if (call->completion)
            call->completion(0, u"{}");
        return;
    }
    if (value == nullptr)
    {
        LOG_DBG("A script failed: " << (error != nullptr ? error->message : "no result") << " ["
                                    << call->what << ']');
        const int code = errorOfScript(error);
        if (error != nullptr)
            g_error_free(error);
        if (call->completion)
            call->completion(code, std::u16string());
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    const std::u16string result = json != nullptr ? utf16(json) : u"null";
    g_free(json);
    g_object_unref(value);
    if (call->completion)
        call->completion(0, result);
}

void scriptEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    finishScript(static_cast<ScriptCall*>(data), value, error);
}

void functionCalled(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    finishScript(static_cast<ScriptCall*>(data), value, error);
}

/// A frame script's answer from the frame bridge: (ran, JSON).
void frameScriptAnswered(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    dropOrphanedCompletion(*call);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    int code = 0;
    std::u16string json;
    GVariant* answer = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (answer != nullptr && g_variant_is_of_type(answer, G_VARIANT_TYPE("(bs)")))
    {
        gboolean ran = FALSE;
        const char* text = nullptr;
        g_variant_get(answer, "(b&s)", &ran, &text);
        code = ran ? 0 : EINVAL;
        json = ran ? utf16(text) : std::u16string();
    }
    else
    {
        code = error != nullptr ? errorOfScript(error) : EIO;
        LOG_DBG("A frame's script got no answer: " << (error != nullptr ? error->message : "")
                                                   << " [" << call->what << ']');
    }
    if (error != nullptr)
        g_error_free(error);
    if (reply != nullptr)
        g_object_unref(reply);
    if (call->completion)
        call->completion(code, json);
}

std::string stringProperty(JSCValue* object, const char* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value != nullptr && jsc_value_is_string(value))
    {
        // As bytes: the text may hold NUL characters.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.assign(data != nullptr ? data : "", size);
        g_bytes_unref(bytes);
    }
    if (value != nullptr)
        g_object_unref(value);
    return text;
}

} // namespace

namespace ui
{

/// A view's engine side. Its signals carry the page as their data, and are disconnected when it
/// goes.
struct GtkWebView::Page
{
    GtkWebView* self = nullptr;
    ViewId view = ViewId::None;
    /// One reference of ours, so that the widget outlives any parent.
    WebKitWebView* webView = nullptr;
    WebKitUserContentManager* scripts = nullptr;
    /// Cancels the view's unfinished scripts when it closes.
    GCancellable* cancellable = nullptr;
    GtkWidget* overlay = nullptr;
    gulong overlayHandler = 0;
    gulong positionHandler = 0;
    Rect bounds{};
    bool visible = false;
    bool webMessages = true;
    bool scriptDialogs = true;
    bool contextMenus = true;
    /// The failure of the load under way, for its NavigationCompleted.
    std::optional<int> loadError;
    /// The page's frames: the engine's frame id for each.
    std::map<FrameId, std::uint64_t> frames;
    /// A login of the load under way was refused: its cancelled load needed credentials.
    bool loginRefused = false;
    /// The last key events given to the host: (type, key value, time, modifiers).
    using Key = std::tuple<int, unsigned, std::uint32_t, unsigned>;
    std::deque<Key> lastKeys;
    /// The page asked for full screen at least once (see `closeWidget`).
    bool wentFullScreen = false;
    /// The top-level window the view was made in, and the web process it shares with the
    /// other views made there (see `doCreateView`): a number of the back end's.
    WindowHandle home = 0;
    std::uint64_t process = 0;
    /// A load of the page has committed: its process is the one it keeps.
    bool committed = false;
    /// The addresses of the page's own navigations that its handlers let go, until their
    /// response: a response of none of them was not decided as the page's.
    std::deque<std::string> pageNavigations;
    /// The latest navigations let go as a frame's.
    std::deque<NavigationStart> frameNavigations;
    /// The latest new windows the page's frames told they ask for: (address, frame's address).
    std::deque<std::pair<std::string, std::string>> openers;
    /// The page's own load has started and has no document yet (its redirects are its own).
    bool provisional = false;
};

GtkWebView::GtkWebView(GtkPlatform& platform) : WebView(platform), _gtkPlatform(platform) {}

GtkWebView::~GtkWebView()
{
    _scriptsOwner.reset();
    _afterSpare.clear();
    dropSpare();
    while (!_pages.empty())
    {
        std::unique_ptr<Page> page = std::move(_pages.begin()->second);
        _pages.erase(_pages.begin());
        closePage(*page);
    }
    if (_context != nullptr)
        g_object_unref(_context);
}

GtkWebView::Page* GtkWebView::pageOf(ViewId view) const
{
    const auto it = _pages.find(view);
    return it == _pages.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkWebView::webKitViewOf(ViewId view) const
{
    const Page* page = pageOf(view);
    return page == nullptr ? nullptr : page->webView;
}

ViewId GtkWebView::viewOfWidget(WebKitWebView* webView) const
{
    for (const auto& [view, page] : _pages)
        if (page->webView == webView)
            return view;
    return ViewId::None;
}

// -- environments --

namespace
{
/// The port of a "--remote-debugging-port=N" argument (1 to 65535, or 0 for any free one);
/// nullopt for another argument or a port that is no number.
std::optional<unsigned> debuggingPortOf(const std::string& argument)
{
    static constexpr std::string_view Prefix = "--remote-debugging-port=";
    if (!argument.starts_with(Prefix))
        return std::nullopt;
    const std::string digits = argument.substr(Prefix.size());
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned port = static_cast<unsigned>(std::stoul(digits));
    return port <= 65535 ? std::optional<unsigned>(port) : std::nullopt;
}

/// Serves the pages' inspector on the loopback port: the engine's HTTP inspector server, which
/// it starts with its first web context when the environment names it. Only this machine's
/// programs reach it, as the debugging port of the other runtime.
void serveInspectorAt(unsigned port)
{
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Set on the UI thread before the first context: the engine reads it then, once.
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), TRUE);
    LOG_INF("The pages' inspector is served at http://" << address);
}
} // namespace

void GtkWebView::makeContext(const EnvironmentOptions& options)
{
    for (const std::string& argument : argumentsOf(options.additionalBrowserArguments))
        if (const std::optional<unsigned> port = debuggingPortOf(argument))
            serveInspectorAt(*port);
    const std::string dataFolder = utf8(options.userDataFolder);
    WebKitWebsiteDataManager* data =
        dataFolder.empty()
            ? webkit_website_data_manager_new(nullptr)
            : webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                              "base-cache-directory", dataFolder.c_str(), nullptr);
    _context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Before the first web process starts: pages run confined, with the frame bridge.
    // The installation's folder; a test names another with TV_WEB_EXTENSIONS_DIR.
    const char* named = g_getenv("TV_WEB_EXTENSIONS_DIR");
    const std::string extensions = named != nullptr ? named : TV_WEB_EXTENSIONS_DIR;
    webkit_web_context_set_web_extensions_directory(_context, extensions.c_str());
    _frameBridge =
        g_file_test((extensions + "/tvframebridge.so").c_str(), G_FILE_TEST_IS_REGULAR) != FALSE;
    if (!_frameBridge)
        LOG_ERR("The web view's frame bridge is not in "
                << extensions
                << ": frames are not told apart, so the pages' web messages are refused");
    webkit_web_context_set_sandbox_enabled(_context, TRUE);
    webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    std::set<std::string> dropped;
    for (const std::string& argument : argumentsOf(options.additionalBrowserArguments))
    {
        if (argument == "--allow-file-access-from-files")
            _fileAccessFromFiles = true;
        else if (!debuggingPortOf(argument))
            dropped.insert(argument.substr(0, argument.find('=')));
    }
    if (!dropped.empty())
    {
        std::string names;
        for (const std::string& name : dropped)
            names += (names.empty() ? "" : ", ") + name;
        LOG_INF("Browser arguments that mean nothing to WebKitGTK are dropped: " << names);
    }

    g_signal_connect(_context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, GtkWebView* self)
                                { self->initializeWebProcess(context); }),
                     this);
    g_signal_connect(_context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, GtkWebView* self)
                                { self->downloadStarted(download); }),
                     this);

    _contextSchemes = options.customSchemeRegistrations;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(_context);
    for (const CustomSchemeRegistration& registration : options.customSchemeRegistrations)
    {
        const std::string scheme = utf8(registration.scheme);
        webkit_web_context_register_uri_scheme(
            _context, scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer self) { schemeRequested(request, self); },
            this, nullptr);
        if (registration.treatAsSecure)
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    // A web process starts now, for the first window's views (see `relativeIn`): it starts up
    // while the window and its views are made.
    _spare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", _context, nullptr));
    g_object_ref_sink(_spare);
    _spareProcess = ++_lastProcess;
    g_signal_connect(_spare, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkWebView* self)
                                {
                                    if (event == WEBKIT_LOAD_FINISHED)
                                        self->spareSettled();
                                }),
                     this);
    // Without its process the views go on without it.
    g_signal_connect(_spare, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                    GtkWebView* self) { self->dropSpare(); }),
                     this);
    _spareTimeout = g_timeout_add(
        SpareStartMs,
        [](gpointer self) -> gboolean
        {
            auto* back = static_cast<GtkWebView*>(self);
            back->_spareTimeout = 0;
            back->dropSpare();
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_load_uri(_spare, "about:blank");
}

std::optional<std::string> webSandboxProblem()
{
    static const std::optional<std::string> problem = []() -> std::optional<std::string>
    {
        gchar* tool = g_find_program_in_path("bwrap");
        if (tool == nullptr)
            return "bubblewrap (bwrap) is not installed";
        // The least the engine asks of the tool: a new process namespace under a read-only
        // root with the system's block devices seen, which a root that is no mount point
        // (a chroot) or a system without /sys cannot give.
        const gchar* argv[] = {tool,         "--ro-bind",     "/",
                               "/",          "--ro-bind",     "/sys/block",
                               "/sys/block", "--unshare-pid", "--die-with-parent",
                               "/bin/true",  nullptr};
        gchar* errors = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool ran =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                         nullptr, nullptr, nullptr, &errors, &status, &error);
        g_free(tool);
        std::optional<std::string> why;
        if (!ran)
            why = std::string("bwrap did not start: ") + (error ? error->message : "unknown");
        else if (!g_spawn_check_wait_status(status, nullptr))
        {
            std::string text = errors != nullptr ? errors : "";
            text = text.substr(0, text.find('\n'));
            why = text.empty() ? "bwrap failed" : text;
        }
        g_clear_error(&error);
        g_free(errors);
        return why;
    }();
    return problem;
}

std::optional<std::string> GtkWebView::doEnvironmentProblem() const
{
    if (const std::optional<std::string> problem = webSandboxProblem())
        return "the web process sandbox cannot start here (" + *problem + ")";
    return std::nullopt;
}

int GtkWebView::doCreateEnvironment(const EnvironmentOptions& options,
                                    EnvironmentCompletion completion)
{
    if (const std::optional<std::string> problem = webSandboxProblem())
    {
        LOG_ERR(
            "The web process sandbox cannot start here, so no web view can be made: " << *problem);
        // Completed with none, as an environment the engine could not make: the shell ends
        // then, rather than waiting for good with no page to show.
        return platform().dispatch([completion = std::move(completion)]
                                   { completion(EPERM, EnvironmentId::None); })
                   ? 0
                   : ECANCELED;
    }
    if (_context == nullptr)
        makeContext(options);
    else if (options.customSchemeRegistrations != _contextSchemes)
        LOG_WRN("Another environment shares the first one's web context and schemes");
    return platform().dispatch([this, options, completion = std::move(completion)]
                               { completion(0, addEnvironment(options)); })
               ? 0
               : ECANCELED;
}

// -- views --

int GtkWebView::doCreateView(EnvironmentId environment, WindowHandle parent,
                             ViewCompletion completion)
{
    if (_context == nullptr)
        return ENOENT;
    return platform().dispatch(
               [this, environment, parent, completion = std::move(completion)]
               {
                   // A view that is to share the first process waits until it has started.
                   const WindowHandle home = parent != 0 ? _gtkPlatform.rootWindow(parent) : 0;
                   if (!_spareReady && spareServes(home))
                   {
                       _spareHome = home;
                       _afterSpare.push_back([this, environment, parent, home, completion]
                                             { makePage(environment, parent, home, completion); });
                       return;
                   }
                   makePage(environment, parent, home, completion);
               })
               ? 0
               : ECANCELED;
}

void GtkWebView::makePage(EnvironmentId environment, WindowHandle parent, WindowHandle home,
                          const ViewCompletion& completion)
{
    const ViewId view = addView(environment, parent);
    auto page = std::make_unique<Page>();
    page->self = this;
    page->view = view;
    page->cancellable = g_cancellable_new();
    page->scripts = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (_fileAccessFromFiles)
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    // On a software GL (no GPU, as under Xvfb) the engine's compositing costs more than it
    // saves, on the very threads that carry the page's input and messages: a key's repaint held
    // its messages back by about half a millisecond at each crossing, and its tile twice as long.
    if (!hasRenderNode())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The views of one window share one web process (see `relativeIn`): each further page
    // costs its own memory in that process, not a process and a sandbox of its own. Its crash
    // then ends every page of the window, and each view is told so.
    page->home = home;
    const auto [related, process] = relativeIn(page->home);
    page->process = related != nullptr ? process : ++_lastProcess;
    // (A related view takes its relative's context: the engine refuses both.)
    page->webView = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                           page->scripts, "settings", settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", _context, "user-content-manager",
                           page->scripts, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(page->webView);
    connectPage(*page);
    _gtkPlatform.takeFileDrops(GTK_WIDGET(page->webView));
    Page& placed = *page;
    _pages.emplace(view, std::move(page));
    place(placed, parent);
    completion(0, view);
}

void GtkWebView::doCloseView(ViewId view)
{
    const auto it = _pages.find(view);
    if (it == _pages.end())
        return;
    std::unique_ptr<Page> page = std::move(it->second);
    _pages.erase(it);
    closePage(*page);
}

std::pair<WebKitWebView*, std::uint64_t> GtkWebView::relativeIn(WindowHandle home)
{
    if (home == 0)
        return {nullptr, 0};
    // Only a page that has committed a load keeps its process: a view related to one that had
    // not yet could stay in a process the page then left for another (as for a process the
    // engine kept of a closed page), and never loaded at all.
    for (const auto& [view, page] : _pages)
        if (page->home == home && page->committed)
            return {page->webView, page->process};
    // The first window's views share the process started with the context, once its blank
    // page has loaded (views related to it before did not always load under load).
    if (_spareReady && spareServes(home))
    {
        _spareHome = home;
        return {_spare, _spareProcess};
    }
    return {nullptr, 0};
}

void GtkWebView::dropSpare()
{
    if (_spare == nullptr)
        return;
    g_signal_handlers_disconnect_by_data(_spare, this);
    gtk_widget_destroy(GTK_WIDGET(_spare));
    g_object_unref(_spare);
    _spare = nullptr;
    _spareHome = 0;
    spareSettled();
}

void GtkWebView::spareSettled()
{
    if (_spare != nullptr)
        _spareReady = true;
    if (_spareTimeout != 0)
        g_source_remove(_spareTimeout);
    _spareTimeout = 0;
    std::vector<std::function<void()>> waiting;
    waiting.swap(_afterSpare);
    for (const std::function<void()>& make : waiting)
        make();
}

void GtkWebView::closePage(Page& page)
{
    // The engine completes each unfinished script with the cancellation, later.
    g_cancellable_cancel(page.cancellable);
    g_signal_handlers_disconnect_by_data(page.webView, &page);
    g_signal_handlers_disconnect_by_data(page.scripts, &page);
    // The engine answers a page's full-screen exchange after its view is destroyed, and that
    // answer dereferences the view it no longer has: the next turn of the main loop crashed
    // inside the engine, whichever view ran then, when the page was its process's last. Such a
    // page's web process is ended first then. While another view shares the process it is
    // left running (ending it would end that view's page too): no crash came so.
    const bool shared =
        (_spare != nullptr && _spareProcess == page.process) ||
        std::any_of(_pages.begin(), _pages.end(),
                    [&](const auto& other) { return other.second->process == page.process; });
    if (page.wentFullScreen && !shared)
        webkit_web_view_terminate_web_process(page.webView);
    unplace(page);
    gtk_widget_destroy(GTK_WIDGET(page.webView));
    g_object_unref(page.webView);
    g_object_unref(page.scripts);
    g_object_unref(page.cancellable);
}

void GtkWebView::place(Page& page, WindowHandle parent)
{
    GtkWidget* overlay = _gtkPlatform.overlayOf(parent);
    if (overlay == page.overlay)
        return;
    unplace(page);
    if (overlay == nullptr)
    {
        if (parent != 0)
            LOG_WRN("A web view's parent " << parent << " has no overlay: the view is not shown");
        return;
    }
    GtkWidget* widget = GTK_WIDGET(page.webView);
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
    page.overlay = overlay;
    // Before the overlay takes its children down with it.
    page.overlayHandler =
        g_signal_connect(overlay, "destroy", G_CALLBACK(&GtkWebView::overlayDestroyed), &page);
    // The view lies exactly at its bounds. The overlay's own placement would give it its
    // natural size, which for a web view is as tall as the overlay: a strip's page, laid out
    // so, drew its row in the middle of a view that the document's view covers.
    page.positionHandler = g_signal_connect(
        overlay, "get-child-position",
        G_CALLBACK(+[](GtkWidget* holder, GtkWidget* child, GdkRectangle* allocation,
                       gpointer data) -> gboolean
                   {
                       const auto* placed = static_cast<const Page*>(data);
                       if (child != GTK_WIDGET(placed->webView))
                           return FALSE;
                       const int scale = std::max(1, gtk_widget_get_scale_factor(holder));
                       allocation->x = placed->bounds.left / scale;
                       allocation->y = placed->bounds.top / scale;
                       allocation->width = std::max(1, placed->bounds.width() / scale);
                       allocation->height = std::max(1, placed->bounds.height() / scale);
                       return TRUE;
                   }),
        &page);
    applyGeometry(page);
}

void GtkWebView::unplace(Page& page)
{
    if (page.overlay == nullptr)
        return;
    g_signal_handler_disconnect(page.overlay, page.overlayHandler);
    g_signal_handler_disconnect(page.overlay, page.positionHandler);
    gtk_container_remove(GTK_CONTAINER(page.overlay), GTK_WIDGET(page.webView));
    page.overlay = nullptr;
    page.overlayHandler = 0;
    page.positionHandler = 0;
}

void GtkWebView::overlayDestroyed(GtkWidget*, void* data)
{
    auto* page = static_cast<Page*>(data);
    page->self->unplace(*page);
}

void GtkWebView::applyGeometry(Page& page)
{
    GtkWidget* widget = GTK_WIDGET(page.webView);
    const int scale =
        std::max(1, gtk_widget_get_scale_factor(page.overlay != nullptr ? page.overlay : widget));
    // Placed at its bounds by the overlay's "get-child-position" (`place`).
    gtk_widget_set_size_request(widget, std::max(1, page.bounds.width() / scale),
                                std::max(1, page.bounds.height() / scale));
    // A move at the same size is a new layout too.
    gtk_widget_queue_resize(widget);
    const bool shown = page.visible && page.bounds.width() > 0 && page.bounds.height() > 0;
    gtk_widget_set_visible(widget, shown ? TRUE : FALSE);
}

void GtkWebView::doSetParentWindow(ViewId view, WindowHandle parent)
{
    if (Page* page = pageOf(view))
        place(*page, parent);
}

void GtkWebView::doSetBounds(ViewId view, const Rect& bounds)
{
    if (Page* page = pageOf(view))
    {
        page->bounds = bounds;
        applyGeometry(*page);
    }
}

void GtkWebView::doSetVisible(ViewId view, bool visible)
{
    if (Page* page = pageOf(view))
    {
        page->visible = visible;
        applyGeometry(*page);
    }
}

void GtkWebView::doSetZoomFactor(ViewId view, double factor)
{
    if (Page* page = pageOf(view))
        webkit_web_view_set_zoom_level(page->webView, factor);
}

void GtkWebView::doMoveFocus(ViewId view, FocusReason)
{
    if (Page* page = pageOf(view))
        gtk_widget_grab_focus(GTK_WIDGET(page->webView));
}

bool GtkWebView::doSetSetting(ViewId view, ViewSetting setting, bool value)
{
    Page* page = pageOf(view);
    if (page == nullptr)
        return false;
    switch (setting)
    {
    case ViewSetting::ScriptEnabled:
        webkit_settings_set_enable_javascript(webkit_web_view_get_settings(page->webView),
                                              value ? TRUE : FALSE);
        return true;
    case ViewSetting::WebMessageEnabled:
        page->webMessages = value;
        return true;
    case ViewSetting::DefaultScriptDialogsEnabled:
        page->scriptDialogs = value;
        return true;
    case ViewSetting::DefaultContextMenusEnabled:
        page->contextMenus = value;
        return true;
    default:
        // The engine's keys, zoom gestures and status bar are not the host's to switch.
        return false;
    }
}

void GtkWebView::doNavigate(ViewId view, const std::u16string& uri)
{
    if (Page* page = pageOf(view))
        webkit_web_view_load_uri(page->webView, utf8(uri).c_str());
}

void GtkWebView::doReload(ViewId view)
{
    if (Page* page = pageOf(view))
        webkit_web_view_reload(page->webView);
}

void GtkWebView::doStop(ViewId view)
{
    if (Page* page = pageOf(view))
        webkit_web_view_stop_loading(page->webView);
}

void GtkWebView::doOpenDevToolsWindow(ViewId view)
{
    if (Page* page = pageOf(view))
        webkit_web_inspector_show(webkit_web_view_get_inspector(page->webView));
}

// -- scripts and messages --

void GtkWebView::doExecuteScript(ViewId view, FrameId frame, const std::u16string& script,
                                 ScriptCompletion completion)
{
    Page* page = pageOf(view);
    const std::optional<std::uint64_t> inFrame =
        page != nullptr && frame != FrameId::None ? engineFrameOf(*page, frame) : std::nullopt;
    if (page == nullptr || (frame != FrameId::None && !inFrame))
    {
        if (completion)
            platform().dispatch([completion = std::move(completion)]
                                { completion(ENOENT, std::u16string()); });
        return;
    }
    // Converted once: a delivery script carries a whole tile.
    const std::string text = utf8(script);
    auto* call = new ScriptCall{std::move(completion), text.substr(0, 60), _scriptsOwner};
    if (inFrame)
    {
        webkit_web_view_send_message_to_page(
            page->webView,
            webkit_user_message_new("run", g_variant_new("(ts)", *inFrame, text.c_str())),
            page->cancellable, &frameScriptAnswered, call);
        return;
    }
    webkit_web_view_evaluate_javascript(page->webView, text.data(),
                                        static_cast<gssize>(text.size()), nullptr, nullptr,
                                        page->cancellable, &scriptEvaluated, call);
}

void GtkWebView::doPostWebMessageAsJson(ViewId view, FrameId frame, const std::u16string& json)
{
    Page* page = pageOf(view);
    if (page == nullptr || !page->webMessages)
        return;
    if (frame != FrameId::None)
    {
        if (const std::optional<std::uint64_t> inFrame = engineFrameOf(*page, frame))
            webkit_web_view_send_message_to_page(
                page->webView,
                webkit_user_message_new("deliver",
                                        g_variant_new("(ts)", *inFrame, utf8(json).c_str())),
                page->cancellable, nullptr, nullptr);
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "json", g_variant_new_string(utf8(json).c_str()));
    auto* call = new ScriptCall{nullptr, "a posted web message", {}};
    webkit_web_view_call_async_javascript_function(page->webView, DeliverFunction, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   page->cancellable, &functionCalled, call);
}

void GtkWebView::doAddScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                                       ScriptCompletion completion)
{
    Page* page = pageOf(view);
    if (page == nullptr)
        return;
    WebKitUserScript* userScript =
        webkit_user_script_new(utf8(script).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(page->scripts, userScript);
    webkit_user_script_unref(userScript);
    if (completion)
        platform().dispatch([completion = std::move(completion), id = ++_lastScriptId]
                            { completion(0, Util::utf8ToUtf16(std::to_string(id))); });
}

int GtkWebView::doAddResourceFilter(ViewId view, const ResourceFilter& filter)
{
    // The engine hands over the requests of the custom schemes, which the model matches. An
    // http(s) request reaches the host only through the frame bridge: a GET that a filter may
    // match is carried here through the shell's scheme; a document's form is told as it goes.
    Page* page = pageOf(view);
    const std::string pattern = utf8(filter.uriPattern);
    const std::size_t colon = pattern.find("://");
    const std::string scheme =
        colon == std::string::npos || pattern.find('*') < colon ? "" : pattern.substr(0, colon);
    const bool web = scheme.empty() || scheme == "http" || scheme == "https";
    if (page == nullptr || !web || filter.context == ResourceContext::Document || !_frameBridge)
        return 0;
    const guint64 id = webkit_web_view_get_page_id(page->webView);
    _webFilters.emplace_back(id, pattern);
    webkit_web_view_send_message_to_page(
        page->webView, webkit_user_message_new("filter", g_variant_new("(s)", pattern.c_str())),
        nullptr, nullptr, nullptr);
    return 0;
}

void GtkWebView::initializeWebProcess(WebKitWebContext* context)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ts)"));
    for (const auto& [page, pattern] : _webFilters)
        g_variant_builder_add(&list, "(ts)", page, pattern.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_builder_end(&list));
}

void GtkWebView::answerFilters(const Page& page, WebKitUserMessage* message) const
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    const guint64 id = webkit_web_view_get_page_id(page.webView);
    for (const auto& [filtered, pattern] : _webFilters)
        if (filtered == id)
            g_variant_builder_add(&list, "s", pattern.c_str());
    webkit_user_message_send_reply(
        message, webkit_user_message_new("filters", g_variant_new("(as)", &list)));
}

std::optional<std::string> GtkWebView::carriedRequest(const std::string& uri)
{
    constexpr std::string_view Prefix = "zira://tv-filtered/";
    if (!uri.starts_with(Prefix))
        return std::nullopt;
    const std::size_t end = uri.find('/', Prefix.size());
    const std::string hex = uri.substr(Prefix.size(), end - Prefix.size());
    if (end == std::string::npos || hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string origin;
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = g_ascii_xdigit_value(hex[i]);
        const int low = g_ascii_xdigit_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        origin += static_cast<char>(high * 16 + low);
    }
    if (!g_str_has_prefix(origin.c_str(), "http://") &&
        !g_str_has_prefix(origin.c_str(), "https://"))
        return std::nullopt;
    return origin + uri.substr(end);
}

// -- resource requests of the custom schemes --

void GtkWebView::schemeRequested(WebKitURISchemeRequest* request, void* self)
{
    static_cast<GtkWebView*>(self)->answerSchemeRequest(request);
}

void GtkWebView::answerSchemeRequest(WebKitURISchemeRequest* request)
{
    const ViewId view = viewOfWidget(webkit_uri_scheme_request_get_web_view(request));
    WebResourceRequest args;
    args.uri = utf16(webkit_uri_scheme_request_get_uri(request));
    // A page's request that the frame bridge carried here: under its own address.
    const std::optional<std::string> carried =
        carriedRequest(webkit_uri_scheme_request_get_uri(request));
    if (carried)
        args.uri = utf16(carried->c_str());
    args.method = utf16(webkit_uri_scheme_request_get_http_method(request));
    if (args.method.empty())
        args.method = u"GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            args.headers.add(utf16(name), utf16(value));
    }
    args.content = bodyOf(webkit_uri_scheme_request_get_http_body(request));
    // The engine does not say what a request is for: the page's own address is its document.
    const Page* page = pageOf(view);
    const char* pageUri = page != nullptr ? webkit_web_view_get_uri(page->webView) : nullptr;
    args.context = pageUri != nullptr && args.uri == utf16(pageUri) ? ResourceContext::Document
                                                                    : ResourceContext::Other;
    const bool answered = view != ViewId::None && raiseResourceRequest(view, args) && args.response;
    if (!answered)
    {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served",
                                    webkit_uri_scheme_request_get_uri(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const WebResourceResponse& answer = *args.response;
    gint64 length = 0;
    GInputStream* body = nullptr;
    if (answer.content())
    {
        const std::optional<std::uint64_t> size = answer.content()->size();
        const std::optional<std::uint64_t> at =
            answer.content()->seek(0, ContentStream::Origin::Current);
        length = size && at && *at <= *size ? static_cast<gint64>(*size - *at) : -1;
        body = inputStreamOf(answer.content());
    }
    else
        body = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.statusCode()),
                                          utf8(answer.reasonPhrase()).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const HttpHeaders fields = answer.headers();
    for (const auto& [name, value] : fields.fields())
    {
        soup_message_headers_append(headers, utf8(name).c_str(), utf8(value).c_str());
        if (g_ascii_strcasecmp(utf8(name).c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, utf8(value).c_str());
    }
    // The page of another origin reads it as its own server's answer.
    if (carried && soup_message_headers_get_one(headers, "Access-Control-Allow-Origin") == nullptr)
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// -- the page's events --

namespace
{
ui::ProcessFailedKind failureOf(WebKitWebProcessTerminationReason)
{
    // A crash, the memory limit and a kill alike end the page's process.
    return ui::ProcessFailedKind::RenderProcessExited;
}
} // namespace

void GtkWebView::connectPage(Page& page)
{
    using Self = Page*;
    GObject* webView = G_OBJECT(page.webView);
    // Without the frame bridge (not installed) messages go through a handler that any script of
    // the page may call.
    if (!_frameBridge)
        webkit_user_content_manager_register_script_message_handler(page.scripts, MessageHandler);
    WebKitUserScript* bridge =
        webkit_user_script_new(BridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(page.scripts, bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(page.scripts, "script-message-received::tvWebView",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    Self p) { p->self->pageMessage(*p, result); }),
                     &page);
    g_signal_connect(webView, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, Self p) -> gboolean
                                { return p->self->frameBridgeMessage(*p, message); }),
                     &page);
    g_signal_connect(webView, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, Self p) -> gboolean
                                { return p->self->policyDecision(*p, decision, type); }),
                     &page);
    g_signal_connect(webView, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Self p)
                                { p->self->loadChanged(*p, event); }),
                     &page);
    g_signal_connect(
        webView, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, Self p) -> gboolean
                   {
                       p->loadError = webErrorOf(error);
                       // The host shows its own pages: no engine error page.
                       return TRUE;
                   }),
        &page);
    g_signal_connect(webView, "notify::uri",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, Self p) {
                         p->self->pageSourceChanged(p->view, utf16(webkit_web_view_get_uri(view)));
                     }),
                     &page);
    g_signal_connect(webView, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, Self p) {
                         p->self->pageTitleChanged(p->view, utf16(webkit_web_view_get_title(view)));
                     }),
                     &page);
    g_signal_connect(
        webView, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, Self p)
                   { p->self->raiseProcessFailed(p->view, failureOf(reason)); }),
        &page);
    g_signal_connect(webView, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, Self p)
                                {
                                    if (!webkit_web_view_get_is_web_process_responsive(view))
                                        p->self->raiseProcessFailed(
                                            p->view, ProcessFailedKind::RenderProcessUnresponsive);
                                }),
                     &page);
    g_signal_connect(
        webView, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, Self p) -> GtkWidget*
                   {
                       p->self->newWindowRequested(*p, action);
                       return nullptr;
                   }),
        &page);
    g_signal_connect(webView, "close", G_CALLBACK(+[](WebKitWebView*, Self p) {
                         p->self->raiseWindowCloseRequested(p->view);
                     }),
                     &page);
    g_signal_connect(webView, "enter-fullscreen",
                     G_CALLBACK(+[](WebKitWebView*, Self p) -> gboolean
                                {
                                    p->wentFullScreen = true;
                                    p->self->pageFullScreenChanged(p->view, true);
                                    // The host decides what its window does.
                                    return TRUE;
                                }),
                     &page);
    g_signal_connect(webView, "leave-fullscreen",
                     G_CALLBACK(+[](WebKitWebView*, Self p) -> gboolean
                                {
                                    p->self->pageFullScreenChanged(p->view, false);
                                    return TRUE;
                                }),
                     &page);
    g_signal_connect(webView, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Self p) -> gboolean
                                { return p->self->keyEvent(*p, event, true); }),
                     &page);
    g_signal_connect(webView, "key-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Self p) -> gboolean
                                { return p->self->keyEvent(*p, event, false); }),
                     &page);
    g_signal_connect(
        webView, "authenticate",
        G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, Self p) -> gboolean
                   { return p->self->authenticate(*p, request); }),
        &page);
    g_signal_connect(
        webView, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, Self p) -> gboolean
                   { return p->self->permissionRequested(*p, request); }),
        &page);
    g_signal_connect(webView, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, Self p) -> gboolean
                                { return p->scriptDialogs ? FALSE : TRUE; }),
                     &page);
    g_signal_connect(
        webView, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       Self p) -> gboolean { return p->contextMenus ? FALSE : TRUE; }),
        &page);
}

void GtkWebView::pageMessage(Page& page, WebKitJavascriptResult* result)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_object(value))
        return;
    const std::string kind = stringProperty(value, "kind");
    if (kind == "domContentLoaded")
    {
        raiseDOMContentLoaded(page.view);
        return;
    }
    if (kind != "message" || !page.webMessages)
        return;
    // Without the frame bridge any frame's script posts here, with whatever address it claims:
    // neither the frame nor its origin is known, and every receiver checks the sender.
    LOG_WRN("A web message was refused: without the frame bridge its sender is unknown");
}

void GtkWebView::loadChanged(Page& page, int event)
{
    WebKitWebView* webView = page.webView;
    switch (static_cast<WebKitLoadEvent>(event))
    {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        // Its NavigationStarting ran on the engine's policy decision, before any request.
        page.loadError.reset();
        page.provisional = true;
        if (event == WEBKIT_LOAD_STARTED)
            page.loginRefused = false;
        return;
    case WEBKIT_LOAD_COMMITTED:
        page.provisional = false;
        page.committed = true;
        // The window's views have a page of theirs to share the process with now.
        if (_spareHome != 0 && page.home == _spareHome)
            dropSpare();
        return;
    case WEBKIT_LOAD_FINISHED:
    {
        page.provisional = false;
        NavigationResult result;
        result.isSuccess = !page.loadError;
        result.webErrorStatus = page.loadError.value_or(WebErrorNone);
        if (page.loginRefused && result.webErrorStatus == WebErrorCancelled)
            result.webErrorStatus = WebErrorAuthenticationRequired;
        page.loginRefused = false;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(webView))
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
                result.httpStatusCode =
                    static_cast<int>(webkit_uri_response_get_status_code(response));
        page.loadError.reset();
        raiseNavigationCompleted(page.view, result);
        return;
    }
    }
}

// -- navigation decisions --

/// A navigation the engine waits on while the frame bridge tells whose it is.
struct GtkWebView::PendingNavigation
{
    GtkWebView* self;
    std::weak_ptr<bool> alive;
    ViewId view;
    /// One reference of ours.
    WebKitNavigationPolicyDecision* decision;
};

int GtkWebView::policyDecision(Page& page, WebKitPolicyDecision* decision, int type)
{
    switch (static_cast<WebKitPolicyDecisionType>(type))
    {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return responseDecision(page, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
        // New windows are asked through "create".
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    // The engine does not say which frame the decision is for. A redirect belongs to the load
    // under way: the page's own while it has no document yet. For any other, the frame bridge
    // asks the page whether one of its frames is about to load the address; without the bridge
    // every navigation counts as the page's, whose guards are the stricter ones.
    if (webkit_navigation_action_is_redirect(action))
    {
        decideNavigation(page.view, navigation, !page.provisional);
        return TRUE;
    }
    g_object_ref(navigation);
    if (!_frameBridge)
    {
        decideNavigation(page.view, navigation, false);
        g_object_unref(navigation);
        return TRUE;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_web_view_send_message_to_page(
        page.webView,
        webkit_user_message_new("navigation-frame",
                                g_variant_new("(s)", uri != nullptr ? uri : "")),
        page.cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data)
        {
            std::unique_ptr<PendingNavigation> pending(static_cast<PendingNavigation*>(data));
            GError* error = nullptr;
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            GVariant* answer =
                reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
            gboolean frame = FALSE;
            if (answer != nullptr && g_variant_is_of_type(answer, G_VARIANT_TYPE("(b)")))
                g_variant_get(answer, "(b)", &frame);
            if (!pending->alive.expired() && pending->self->pageOf(pending->view) != nullptr)
                pending->self->decideNavigation(pending->view, pending->decision, frame != FALSE);
            else
                webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(pending->decision));
            g_clear_error(&error);
            if (reply != nullptr)
                g_object_unref(reply);
            g_object_unref(pending->decision);
        },
        new PendingNavigation{this, _alive, page.view, navigation});
    return TRUE;
}

void GtkWebView::decideNavigation(ViewId view, WebKitNavigationPolicyDecision* navigation,
                                  bool frame)
{
    auto* decision = WEBKIT_POLICY_DECISION(navigation);
    Page* page = pageOf(view);
    if (page == nullptr)
    {
        webkit_policy_decision_ignore(decision);
        return;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = request != nullptr ? webkit_uri_request_get_uri(request) : "";
    NavigationStart start;
    start.uri = utf16(uri.c_str());
    start.isUserInitiated = webkit_navigation_action_is_user_gesture(action) != FALSE;
    start.isRedirected = webkit_navigation_action_is_redirect(action) != FALSE;
    // A frame's navigation is told by the frame's new document (the bridge's "frame-document");
    // kept, should its response be the page's after all.
    if (frame)
    {
        page->frameNavigations.push_back(start);
        if (page->frameNavigations.size() > 16)
            page->frameNavigations.pop_front();
        webkit_policy_decision_use(decision);
        return;
    }
    // A handler may close the view: only its id is looked at after.
    const bool go = raiseNavigationStarting(view, start);
    page = pageOf(view);
    if (go && page != nullptr)
    {
        page->pageNavigations.push_back(uri);
        if (page->pageNavigations.size() > 16)
            page->pageNavigations.pop_front();
        webkit_policy_decision_use(decision);
        return;
    }
    // Nothing was sent. A cancelled redirect fails its load, which completes it; a navigation
    // that never started completes here.
    webkit_policy_decision_ignore(decision);
    if (page != nullptr && !start.isRedirected)
        platform().dispatch(
            [this, alive = std::weak_ptr<bool>(_alive), view]
            {
                if (!alive.expired() && pageOf(view) != nullptr)
                    raiseNavigationCompleted(view, {false, WebErrorCancelled, 0});
            });
}

int GtkWebView::responseDecision(Page& page, WebKitResponsePolicyDecision* response)
{
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::string uri = request != nullptr ? webkit_uri_request_get_uri(request) : "";
    const auto decided = std::find(page.pageNavigations.begin(), page.pageNavigations.end(), uri);
    if (decided != page.pageNavigations.end())
    {
        page.pageNavigations.erase(page.pageNavigations.begin(), decided + 1);
        return FALSE;
    }
    // The page's own navigation passed for a frame's: its handlers decide before it shows.
    NavigationStart start;
    start.uri = utf16(uri.c_str());
    const auto asFrame =
        std::find_if(page.frameNavigations.rbegin(), page.frameNavigations.rend(),
                     [&start](const NavigationStart& frame) { return frame.uri == start.uri; });
    if (asFrame != page.frameNavigations.rend())
        start = *asFrame;
    const ViewId view = page.view;
    if (raiseNavigationStarting(view, start) || pageOf(view) == nullptr)
        return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    return TRUE;
}

int GtkWebView::keyEvent(Page& page, GdkEventKey* event, bool down)
{
    const std::optional<VirtualKey> key = virtualKeyOf(event->keyval);
    if (!key)
        return FALSE;
    // A key the page left alone comes back to the widget: the host saw it already.
    const Page::Key seen{event->type, event->keyval, event->time, event->state};
    if (std::find(page.lastKeys.begin(), page.lastKeys.end(), seen) != page.lastKeys.end())
        return FALSE;
    page.lastKeys.push_back(seen);
    if (page.lastKeys.size() > 8)
        page.lastKeys.pop_front();
    const bool system = (event->state & GDK_MOD1_MASK) != 0 || *key == VirtualKey::Menu;
    AcceleratorKey accelerator;
    accelerator.kind = down ? (system ? KeyEventKind::SystemKeyDown : KeyEventKind::KeyDown)
                            : (system ? KeyEventKind::SystemKeyUp : KeyEventKind::KeyUp);
    accelerator.virtualKey = *key;
    raiseAcceleratorKey(page.view, accelerator);
    return accelerator.handled ? TRUE : FALSE;
}

void GtkWebView::newWindowRequested(Page& page, WebKitNavigationAction* action)
{
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const std::u16string uri = utf16(target != nullptr ? webkit_uri_request_get_uri(target) : "");
    const ViewId view = page.view;
    auto holder = std::make_shared<std::weak_ptr<NewWindowRequest>>();
    auto request = std::make_shared<NewWindowRequest>(
        [this, alive = std::weak_ptr<bool>(_alive), holder, view, uri]
        {
            const std::shared_ptr<NewWindowRequest> answered = holder->lock();
            if (!alive.expired() && answered)
                applyNewWindow(view, uri, answered->newWindow);
        });
    *holder = request;
    request->uri = uri;
    request->isUserInitiated = webkit_navigation_action_is_user_gesture(action) != FALSE;
    request->originalSourceFrameSource = openerOf(page, utf8(uri));
    raiseNewWindowRequested(view, request);
    if (!request->deferred())
        applyNewWindow(view, uri, request->newWindow);
}

namespace
{
/// Answers an engine's authentication request with what the handlers gave: whether the login
/// was refused (no credentials go).
bool answerAuthentication(WebKitAuthenticationRequest* engine,
                          const BasicAuthenticationRequest& request, bool deferred)
{
    if (request.cancel)
    {
        webkit_authentication_request_cancel(engine);
        return true;
    }
    if (request.userName.empty() && request.password.empty())
    {
        // Too late for the engine's own prompt.
        if (deferred)
            webkit_authentication_request_cancel(engine);
        return deferred;
    }
    std::string password = utf8(request.password);
    WebKitCredential* credential =
        webkit_credential_new(utf8(request.userName).c_str(), password.c_str(),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(engine, credential);
    webkit_credential_free(credential);
    volatile char* unit = password.data();
    for (std::size_t i = 0; i < password.size(); ++i)
        unit[i] = '\0';
    return false;
}

PermissionKind permissionKindOf(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return PermissionKind::Geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return webkit_user_media_permission_is_for_video_device(
                   WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                   ? PermissionKind::Camera
                   : PermissionKind::Microphone;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return PermissionKind::ClipboardRead;
    return PermissionKind::Unknown;
}
} // namespace

int GtkWebView::authenticate(Page& page, WebKitAuthenticationRequest* engine)
{
    if (webkit_authentication_request_get_scheme(engine) != WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC)
        return FALSE;
    g_object_ref(engine);
    const ViewId view = page.view;
    auto holder = std::make_shared<std::weak_ptr<BasicAuthenticationRequest>>();
    auto request = std::make_shared<BasicAuthenticationRequest>(
        [this, alive = std::weak_ptr<bool>(_alive), view, holder, engine]
        {
            const std::shared_ptr<BasicAuthenticationRequest> answered = holder->lock();
            const bool refused = answered ? answerAuthentication(engine, *answered, true) : true;
            if (!answered)
                webkit_authentication_request_cancel(engine);
            g_object_unref(engine);
            if (refused && !alive.expired())
                if (Page* asking = pageOf(view))
                    asking->loginRefused = true;
        });
    *holder = request;
    request->uri = utf16(webkit_web_view_get_uri(page.webView));
    const char* realm = webkit_authentication_request_get_realm(engine);
    request->challenge = u"Basic realm=\"" + utf16(realm) + u"\"";
    raiseBasicAuthenticationRequested(view, request);
    if (request->deferred())
        return TRUE;
    const bool ownPrompt =
        !request->cancel && request->userName.empty() && request->password.empty();
    if (!ownPrompt && answerAuthentication(engine, *request, false))
        if (Page* asking = pageOf(view))
            asking->loginRefused = true;
    g_object_unref(engine);
    return ownPrompt ? FALSE : TRUE;
}

int GtkWebView::permissionRequested(Page& page, WebKitPermissionRequest* engine)
{
    PermissionRequest request;
    request.uri = utf16(webkit_web_view_get_uri(page.webView));
    request.kind = permissionKindOf(engine);
    raisePermissionRequested(page.view, request);
    switch (request.state)
    {
    case PermissionState::Allow:
        webkit_permission_request_allow(engine);
        return TRUE;
    case PermissionState::Deny:
        webkit_permission_request_deny(engine);
        return TRUE;
    case PermissionState::Default:
        return FALSE;
    }
    return FALSE;
}

struct GtkWebView::DownloadRecord
{
    GtkWebView* self;
    DownloadId id;
    std::weak_ptr<bool> alive;
    bool ended = false;
};

void GtkWebView::downloadEnded(WebKitDownload* download, DownloadState state)
{
    auto* record =
        static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), "tv-download"));
    if (record == nullptr || record->ended || record->alive.expired())
        return;
    record->ended = true;
    record->self->raiseDownloadStateChanged(record->id, state);
}

void GtkWebView::downloadStarted(WebKitDownload* download)
{
    const ViewId view = viewOfWidget(webkit_download_get_web_view(download));
    if (view == ViewId::None)
        return;
    DownloadStart start;
    WebKitURIRequest* request = webkit_download_get_request(download);
    start.uri = utf16(request != nullptr ? webkit_uri_request_get_uri(request) : "");
    raiseDownloadStarting(view, start);
    g_object_set_data_full(G_OBJECT(download), "tv-download",
                           new DownloadRecord{this, start.download, _alive},
                           [](gpointer data) { delete static_cast<DownloadRecord*>(data); });
    // "finished" follows "failed" too: the first end counts.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* engine, GError*, gpointer) {
                         downloadEnded(engine, DownloadState::Interrupted);
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* engine, gpointer) {
                         downloadEnded(engine, DownloadState::Completed);
                     }),
                     nullptr);
    if (start.cancel)
        webkit_download_cancel(download);
}

std::optional<std::uint64_t> GtkWebView::engineFrameOf(const Page& page, FrameId frame) const
{
    if (const auto it = page.frames.find(frame); it != page.frames.end())
        return it->second;
    // A FrameCreated handler asks for the frame being made.
    if (_creatingFrame && frame != FrameId::None && viewOf(frame) == page.view)
        return _creatingFrame;
    return std::nullopt;
}

FrameId GtkWebView::frameOfEngine(const Page& page, std::uint64_t id) const
{
    for (const auto& [frame, engine] : page.frames)
        if (engine == id)
            return frame;
    return FrameId::None;
}

int GtkWebView::frameBridgeMessage(Page& page, WebKitUserMessage* message)
{
    const std::string name = webkit_user_message_get_name(message);
    if (name == "filters")
    {
        answerFilters(page, message);
        return TRUE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr)
        return FALSE;
    const ViewId view = page.view;
    guint64 id = 0;
    if (name == "frame-created" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")))
    {
        g_variant_get(parameters, "(t)", &id);
        _creatingFrame = id;
        const FrameId frame = addFrame(view, {true, static_cast<std::uint32_t>(id)});
        _creatingFrame.reset();
        if (Page* still = pageOf(view); still != nullptr && isFrame(frame))
            still->frames[frame] = id;
        return TRUE;
    }
    if (name == "frame-destroyed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")))
    {
        g_variant_get(parameters, "(t)", &id);
        const FrameId frame = frameOfEngine(page, id);
        if (frame != FrameId::None)
        {
            page.frames.erase(frame);
            removeFrame(frame);
        }
        return TRUE;
    }
    if (name == "frame-document" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)")))
    {
        const char* uri = nullptr;
        g_variant_get(parameters, "(t&s)", &id, &uri);
        // The document is there already: a handler cannot stop it.
        if (const FrameId frame = frameOfEngine(page, id); frame != FrameId::None)
        {
            NavigationStart start;
            start.uri = utf16(uri);
            raiseFrameNavigationStarting(frame, start);
        }
        return TRUE;
    }
    if (name == "form" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbssss)")))
    {
        formReported(page, parameters);
        return TRUE;
    }
    if (name != "post" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbsssbay)")))
        return FALSE;
    gboolean main = FALSE;
    const char* uri = nullptr;
    const char* kind = nullptr;
    const char* json = nullptr;
    gboolean isString = FALSE;
    GVariant* text = nullptr;
    g_variant_get(parameters, "(tb&s&s&sb@ay)", &id, &main, &uri, &kind, &json, &isString, &text);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
    const std::string textBytes(bytes != nullptr ? bytes : "", size);
    g_variant_unref(text);
    const FrameId frame = main ? FrameId::None : frameOfEngine(page, id);
    if (!main && frame == FrameId::None)
        return TRUE;
    if (std::strcmp(kind, "domContentLoaded") == 0)
    {
        if (main)
            raiseDOMContentLoaded(view);
        else
            raiseFrameNavigationCompleted(frame, NavigationResult{});
        return TRUE;
    }
    if (std::strcmp(kind, "open") == 0)
    {
        noteOpener(page, json, uri);
        return TRUE;
    }
    if (std::strcmp(kind, "message") != 0 || !page.webMessages)
        return TRUE;
    WebMessage posted;
    posted.source = utf16(uri);
    posted.json = utf16(json);
    if (isString)
        posted.text = Util::utf8ToUtf16(textBytes);
    posted.frame = frame;
    if (main)
        raiseWebMessage(view, posted);
    else
        raiseFrameWebMessage(frame, posted);
    return TRUE;
}

void GtkWebView::formReported(Page& page, GVariant* parameters)
{
    guint64 target = 0;
    gboolean main = FALSE;
    const char* action = nullptr;
    const char* method = nullptr;
    const char* fields = nullptr;
    const char* origin = nullptr;
    g_variant_get(parameters, "(tb&s&s&s&s)", &target, &main, &action, &method, &fields, &origin);
    std::string uri = action;
    // A form to a custom scheme reaches the handlers through the scheme, body and all.
    if (!g_str_has_prefix(action, "http://") && !g_str_has_prefix(action, "https://"))
        return;
    WebResourceRequest request;
    if (g_ascii_strcasecmp(method, "get") == 0)
        uri = uri.substr(0, uri.find_first_of("?#")) + '?' + fields;
    else
    {
        request.method = u"POST";
        request.headers.add(u"Content-Type", u"application/x-www-form-urlencoded");
        request.content = std::make_shared<MemoryStream>(fields);
    }
    request.uri = utf16(uri.c_str());
    request.context = ResourceContext::Document;
    request.senderOrigin = utf16(origin);
    if (raiseResourceRequest(page.view, request) && request.response)
        LOG_DBG("The engine sends the form [" << Anonymizer::anonymizeUrl(uri)
                                              << "] itself: a handler's answer is not used");
}

void GtkWebView::noteOpener(Page& page, const std::string& target, const char* source)
{
    page.openers.emplace_back(target, source != nullptr ? source : "");
    if (page.openers.size() > 8)
        page.openers.pop_front();
}

std::optional<std::u16string> GtkWebView::openerOf(Page& page, const std::string& target)
{
    const bool blank = target.empty() || target == "about:blank";
    const auto told = std::find_if(page.openers.begin(), page.openers.end(),
                                   [&](const std::pair<std::string, std::string>& opener)
                                   { return opener.first == (blank ? "about:blank" : target); });
    if (told != page.openers.end())
    {
        const std::u16string source = utf16(told->second.c_str());
        page.openers.erase(page.openers.begin(), told + 1);
        return source;
    }
    // Untold: the page's own when it has no frame that could have asked, else unknown.
    if (!_frameBridge || !page.frames.empty())
        return std::nullopt;
    const char* source = webkit_web_view_get_uri(page.webView);
    return source != nullptr ? std::optional<std::u16string>(utf16(source)) : std::nullopt;
}

void GtkWebView::applyNewWindow(ViewId view, const std::u16string& uri, ViewId newWindow)
{
    if (newWindow == ViewId::None)
    {
        LOG_DBG("View " << static_cast<std::uint64_t>(view) << " opens no new window for ["
                        << utf8(uri) << ']');
        return;
    }
    if (Page* page = pageOf(newWindow))
        webkit_web_view_load_uri(page->webView, utf8(uri).c_str());
}

} // namespace ui
