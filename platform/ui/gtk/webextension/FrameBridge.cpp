// Loaded by the browser engine into its web process: it tells the host which frames a page has,
// carries what a document posts with its frame's own id and address (which no page script can
// change), and runs the host's scripts and web messages in the one frame they are for.
//
// Messages to the host (the view): "filters" for a new page, answered (as) with its view's
// http(s) filters, "frame-created" (t id), "frame-destroyed" (t id),
// "frame-document" (t id, s address) for each new document of a frame, and "post" (t id,
// b main frame, s address, s kind, s json, b is a string, ay text), and "form" (t target
// frame id, b target is the main frame, s action, s method, s fields as a query, s the
// poster's origin as its frame knows it) before a form is sent. From the host: "run"
// (t id, s script), answered (b ran, s json), "deliver" (t id, s json), "filter" (s pattern)
// for each resource filter of the page's view (also given to a new web process as its
// initialization data, a(ts) of page id and pattern), and
// "navigation-frame" (s address), answered (b for a frame inside the page): the host's
// engine decides a navigation without saying which frame it is for, and the page knows
// which of its frames are about to load that address (a frame element with it as its
// source, a form posted into a frame, or a frame already on its origin).
//
// Threads: the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

/// The frames that live, by id, each with its page (held weakly: both are the engine's).
struct FrameRecord
{
    WebKitFrame* frame;
    WebKitWebPage* page;
};
std::map<guint64, FrameRecord>& frames()
{
    static std::map<guint64, FrameRecord> live;
    return live;
}

/// A world of our own, where no page script has changed what the DOM's accessors answer.
WebKitScriptWorld* ownWorld()
{
    static WebKitScriptWorld* world = webkit_script_world_new();
    return world;
}

/// The actions of the latest forms posted into a frame inside their page (a few).
std::map<WebKitWebPage*, std::vector<std::string>>& framePosts()
{
    static std::map<WebKitWebPage*, std::vector<std::string>> posts;
    return posts;
}

/// The host's resource filters of each page, by the page's id: the patterns of the requests
/// that the host answers itself.
std::map<guint64, std::vector<std::string>>& filters()
{
    static std::map<guint64, std::vector<std::string>> patterns;
    return patterns;
}

/// Keeps a filter of a page, once.
void addFilter(guint64 page, const char* pattern)
{
    auto& patterns = filters()[page];
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
        patterns.emplace_back(pattern);
}

/// The host's wildcard rule: each "*" stands for any run of characters, every other character
/// is the address's own.
bool patternMatches(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (t < text.size())
    {
        if (p < pattern.size() && pattern[p] == '*')
        {
            star = p++;
            resume = t;
        }
        else if (p < pattern.size() && pattern[p] == text[t])
        {
            ++p;
            ++t;
        }
        else if (star != std::string::npos)
        {
            p = star + 1;
            t = ++resume;
        }
        else
            return false;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

/// The shell's scheme carries a filtered request to the host: "zira://tv-filtered/" + the
/// hex of the request's origin + its path and query, so that addresses relative to it stay
/// under its origin.
constexpr char FilteredPrefix[] = "zira://tv-filtered/";

/// "scheme://authority" of an address ("" for none).
std::string originOf(const std::string& uri)
{
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return std::string();
    return uri.substr(0, uri.find_first_of("/?#", scheme + 3));
}

void send(WebKitWebPage* page, const char* name, GVariant* parameters)
{
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                         nullptr, nullptr);
}

std::string stringProperty(JSCValue* object, const char* name, bool* present = nullptr)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    const bool isString = value != nullptr && jsc_value_is_string(value);
    if (isString)
    {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.assign(data != nullptr ? data : "", size);
        g_bytes_unref(bytes);
    }
    if (present != nullptr)
        *present = isString;
    if (value != nullptr)
        g_object_unref(value);
    return text;
}

/// The native side of `window.chrome.webview.postMessage` in one frame.
struct Poster
{
    guint64 frame;
    WebKitWebPage* page;
};

void post(JSCValue* message, Poster* poster)
{
    if (message == nullptr || !jsc_value_is_object(message) || !frames().contains(poster->frame))
        return;
    WebKitFrame* frame = frames().at(poster->frame).frame;
    const std::string kind = stringProperty(message, "kind");
    const std::string json = stringProperty(message, "json");
    bool isString = false;
    JSCValue* flag = jsc_value_object_get_property(message, "isString");
    if (flag != nullptr)
    {
        isString = jsc_value_to_boolean(flag) != FALSE;
        g_object_unref(flag);
    }
    const std::string text = stringProperty(message, "text");
    const char* uri = webkit_frame_get_uri(frame);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
    send(poster->page, "post",
         g_variant_new("(tbsssb@ay)", poster->frame, webkit_frame_is_main_frame(frame),
                       uri != nullptr ? uri : "", kind.c_str(), json.c_str(), isString, bytes));
}

void frameGone(gpointer id, GObject*)
{
    const auto it = frames().find(GPOINTER_TO_SIZE(id));
    if (it == frames().end())
        return;
    WebKitWebPage* page = it->second.page;
    frames().erase(it);
    if (page != nullptr)
        send(page, "frame-destroyed",
             g_variant_new("(t)", static_cast<guint64>(GPOINTER_TO_SIZE(id))));
}

void pageGone(gpointer, GObject* page)
{
    framePosts().erase(reinterpret_cast<WebKitWebPage*>(page));
    for (auto& [id, record] : frames())
        if (record.page == reinterpret_cast<WebKitWebPage*>(page))
            record.page = nullptr;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer)
{
    const guint64 id = webkit_frame_get_id(frame);
    if (!frames().contains(id))
    {
        frames()[id] = {frame, page};
        g_object_weak_ref(G_OBJECT(frame), frameGone, GSIZE_TO_POINTER(id));
        if (!webkit_frame_is_main_frame(frame))
            send(page, "frame-created", g_variant_new("(t)", id));
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (!webkit_frame_is_main_frame(frame))
        send(page, "frame-document", g_variant_new("(ts)", id, uri != nullptr ? uri : ""));
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* poster = new Poster{id, page};
    JSCValue* function = jsc_value_new_function(
        context, "tvFramePost", G_CALLBACK(post), poster,
        [](gpointer data) { delete static_cast<Poster*>(data); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* window = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(
        window, "__tvFramePost",
        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), function);
    g_object_unref(window);
    g_object_unref(function);
    g_object_unref(context);
}

/// Runs the host's script in its frame: (ran, JSON of the value).
GVariant* runIn(WebKitFrame* frame, const char* script)
{
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* value = jsc_context_evaluate(context, script, -1);
    JSCException* exception = jsc_context_get_exception(context);
    GVariant* answer = nullptr;
    if (exception != nullptr)
    {
        jsc_context_clear_exception(context);
        answer = g_variant_new("(bs)", FALSE, "");
    }
    else
    {
        char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
        answer = g_variant_new("(bs)", TRUE, json != nullptr ? json : "null");
        g_free(json);
    }
    if (value != nullptr)
        g_object_unref(value);
    g_object_unref(context);
    return answer;
}

void deliverIn(WebKitFrame* frame, const char* json)
{
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* deliver = jsc_context_evaluate(context,
                                             "window.chrome && window.chrome.webview"
                                             " && window.chrome.webview.deliverJsonMessage",
                                             -1);
    if (deliver != nullptr && jsc_value_is_function(deliver))
    {
        JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, json, G_TYPE_NONE);
        if (result != nullptr)
            g_object_unref(result);
    }
    jsc_context_clear_exception(context);
    if (deliver != nullptr)
        g_object_unref(deliver);
    g_object_unref(context);
}

/// Whether a frame element of `frame`'s document has `uri` as its source (one without a
/// source loads "about:blank"), or a form of it that targets one of its frame elements by
/// name sends to `uri`. The engine decides a form's navigation before it reports the form as
/// sent, so the form itself is looked at here.
bool holdsFrameLoading(WebKitFrame* frame, const char* uri)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, ownWorld());
    JSCValue* test = jsc_context_evaluate(
        context,
        "(uri) => { const frames = document.querySelectorAll('iframe, frame');"
        " const named = (name) => name !== '' && !name.startsWith('_')"
        "   && Array.prototype.some.call(frames, (element) => element.name === name);"
        " const sends = (form) => form.action === uri || (form.method === 'get'"
        "   && uri.startsWith(form.action.split('?')[0] + '?'));"
        " return Array.prototype.some.call(frames, (element) => element.src === uri"
        "   || (uri === 'about:blank' && !element.getAttribute('src')))"
        "   || Array.prototype.some.call(document.forms,"
        "        (form) => named(form.target) && sends(form)); }",
        -1);
    bool holds = false;
    if (test != nullptr && jsc_value_is_function(test))
    {
        JSCValue* answer = jsc_value_function_call(test, G_TYPE_STRING, uri, G_TYPE_NONE);
        holds = answer != nullptr && jsc_value_to_boolean(answer) != FALSE;
        if (answer != nullptr)
            g_object_unref(answer);
    }
    jsc_context_clear_exception(context);
    if (test != nullptr)
        g_object_unref(test);
    g_object_unref(context);
    return holds;
}

/// Whether the navigation to `uri` is for a frame inside `page` rather than the page itself.
bool isFrameNavigation(WebKitWebPage* page, const std::string& uri)
{
    auto& posts = framePosts()[page];
    // A form sent by GET adds its fields to its action.
    const auto posted = [&uri](const std::string& action)
    { return uri == action || uri.starts_with(action.substr(0, action.find('?')) + '?'); };
    if (const auto it = std::find_if(posts.begin(), posts.end(), posted); it != posts.end())
    {
        posts.erase(it);
        return true;
    }
    const std::string origin = originOf(uri);
    for (const auto& [id, record] : frames())
    {
        if (record.page != page)
            continue;
        if (holdsFrameLoading(record.frame, uri.c_str()))
            return true;
        const char* current = webkit_frame_get_uri(record.frame);
        if (!webkit_frame_is_main_frame(record.frame) && !origin.empty() && current != nullptr &&
            originOf(current) == origin)
            return true;
    }
    return false;
}

/// What a form sends, read in our own world (where no page script has changed the DOM):
/// action, method, fields as a query, the poster's origin as its frame knows it ("null" for
/// an opaque one); empty on a failure.
std::vector<std::string> formSent(WebKitFrame* source, JSCValue* form)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(source, ownWorld());
    JSCValue* read =
        jsc_context_evaluate(context,
                             "(form) => { const own = (name) => Object.getOwnPropertyDescriptor("
                             "HTMLFormElement.prototype, name).get.call(form);"
                             " return [own('action'), own('method'),"
                             " new URLSearchParams(new FormData(form)).toString(),"
                             " form.ownerDocument.defaultView.origin]; }",
                             -1);
    std::vector<std::string> sent;
    if (read != nullptr && jsc_value_is_function(read))
    {
        JSCValue* answer = jsc_value_function_call(read, JSC_TYPE_VALUE, form, G_TYPE_NONE);
        if (answer != nullptr && jsc_value_is_array(answer))
            for (guint i = 0; i < 4; ++i)
            {
                JSCValue* item = jsc_value_object_get_property_at_index(answer, i);
                char* text = item != nullptr ? jsc_value_to_string(item) : nullptr;
                sent.emplace_back(text != nullptr ? text : "");
                g_free(text);
                if (item != nullptr)
                    g_object_unref(item);
            }
        if (answer != nullptr)
            g_object_unref(answer);
    }
    jsc_context_clear_exception(context);
    if (read != nullptr)
        g_object_unref(read);
    g_object_unref(context);
    return sent;
}

/// A form is about to be sent: the host is told what it sends and who posts it, and a form
/// posted into a frame inside the page is remembered for that frame's navigation.
void formPosted(WebKitWebFormManager*, JSCValue* form, WebKitFrame* source, WebKitFrame* target,
                WebKitWebPage* page)
{
    if (form == nullptr || source == nullptr || target == nullptr)
        return;
    const std::vector<std::string> sent = formSent(source, form);
    if (sent.size() != 4)
        return;
    send(page, "form",
         g_variant_new("(tbssss)", webkit_frame_get_id(target), webkit_frame_is_main_frame(target),
                       sent[0].c_str(), sent[1].c_str(), sent[2].c_str(), sent[3].c_str()));
    if (webkit_frame_is_main_frame(target))
        return;
    auto& posts = framePosts()[page];
    posts.push_back(sent[0]);
    if (posts.size() > 8)
        posts.erase(posts.begin());
}

gboolean messageFromHost(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    guint64 id = 0;
    const char* text = nullptr;
    if (std::strcmp(name, "run") == 0 && parameters != nullptr)
    {
        g_variant_get(parameters, "(t&s)", &id, &text);
        const auto it = frames().find(id);
        webkit_user_message_send_reply(
            message,
            webkit_user_message_new("run", it == frames().end() ? g_variant_new("(bs)", FALSE, "")
                                                                : runIn(it->second.frame, text)));
        return TRUE;
    }
    if (std::strcmp(name, "navigation-frame") == 0 && parameters != nullptr &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
    {
        g_variant_get(parameters, "(&s)", &text);
        webkit_user_message_send_reply(
            message, webkit_user_message_new("navigation-frame",
                                             g_variant_new("(b)", isFrameNavigation(page, text))));
        return TRUE;
    }
    if (std::strcmp(name, "filter") == 0 && parameters != nullptr &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
    {
        g_variant_get(parameters, "(&s)", &text);
        addFilter(webkit_web_page_get_id(page), text);
        return TRUE;
    }
    if (std::strcmp(name, "deliver") == 0 && parameters != nullptr)
    {
        g_variant_get(parameters, "(t&s)", &id, &text);
        if (const auto it = frames().find(id); it != frames().end())
            deliverIn(it->second.frame, text);
        return TRUE;
    }
    return FALSE;
}

/// A GET request that a filter of the host matches goes to the host, through the shell's
/// scheme (which cannot hand it back to the network: one the host does not answer fails).
gboolean requestSent(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer)
{
    const auto patterns = filters().find(webkit_web_page_get_id(page));
    if (patterns == filters().end())
        return FALSE;
    const char* method = webkit_uri_request_get_http_method(request);
    const std::string uri = webkit_uri_request_get_uri(request);
    if ((method != nullptr && std::strcmp(method, "GET") != 0) ||
        !(uri.starts_with("http://") || uri.starts_with("https://")))
        return FALSE;
    if (std::none_of(patterns->second.begin(), patterns->second.end(),
                     [&uri](const std::string& pattern) { return patternMatches(pattern, uri); }))
        return FALSE;
    const std::string origin = originOf(uri);
    std::string carried = FilteredPrefix;
    for (const unsigned char c : origin)
    {
        static constexpr char Hex[] = "0123456789abcdef";
        carried += Hex[c >> 4];
        carried += Hex[c & 0xF];
    }
    carried += uri.substr(origin.size());
    if (carried.size() == std::strlen(FilteredPrefix) + 2 * origin.size())
        carried += '/';
    webkit_uri_request_set_uri(request, carried.c_str());
    return FALSE;
}

/// The host's answer to "filters": the view's patterns (as).
void filtersAnswered(GObject* source, GAsyncResult* result, gpointer)
{
    WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
    GVariant* patterns = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (patterns != nullptr && g_variant_is_of_type(patterns, G_VARIANT_TYPE("(as)")))
    {
        GVariantIter* iter = nullptr;
        g_variant_get(patterns, "(as)", &iter);
        const char* pattern = nullptr;
        while (g_variant_iter_next(iter, "&s", &pattern))
            addFilter(webkit_web_page_get_id(page), pattern);
        g_variant_iter_free(iter);
    }
    if (reply != nullptr)
        g_object_unref(reply);
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    // A page made in a process that had started before its view's filters were added.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("filters", nullptr), nullptr,
                                         filtersAnswered, nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(requestSent), nullptr);
    g_object_weak_ref(G_OBJECT(page), pageGone, nullptr);
    g_signal_connect(page, "user-message-received", G_CALLBACK(messageFromHost), nullptr);
    g_signal_connect(webkit_web_page_get_form_manager(page, ownWorld()), "will-submit-form",
                     G_CALLBACK(formPosted), page);
}

} // namespace

/// The host's filters of its views, (page id, pattern), for a web process that starts after
/// they were added.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant* data)
{
    if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE("a(ts)")))
    {
        GVariantIter iter;
        g_variant_iter_init(&iter, data);
        guint64 page = 0;
        const char* pattern = nullptr;
        while (g_variant_iter_next(&iter, "(t&s)", &page, &pattern))
            addFilter(page, pattern);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
