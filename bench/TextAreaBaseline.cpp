// The screen benchmarks' web baseline: a plain <textarea> holding a file's text, in a WebKitGTK
// view set up as the shell's views are (platform/ui/gtk/GtkWebView.cpp): one web context with a
// data folder, its web processes sandboxed, the document browser's cache model, developer
// extras on, and no hardware acceleration when the machine has no GPU render node. One window
// and view per file named, the caret at the end of the text and the focus in it. Ends when its
// last window closes.
//
// With --canvas the text is drawn into a canvas the size of the view, and a key draws again
// the one 256-pixel tile where the text ends, as the editor page draws its tiles: the same
// road without the server, which shows what drawing into a canvas costs this web engine. With
// --one-process every later view is related to the first and shares its web process, as the
// views of one of the shell's windows do.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace
{

bool hasRenderNode()
{
    GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
    if (devices == nullptr)
        return false;
    bool render = false;
    while (const char* name = g_dir_read_name(devices))
        render = render || g_str_has_prefix(name, "renderD");
    g_dir_close(devices);
    return render;
}

WebKitWebContext* makeContext()
{
    gchar* folder = g_build_filename(g_get_user_data_dir(), "textarea-baseline", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder, "base-cache-directory", folder, nullptr);
    g_free(folder);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

/// The canvas page: the text drawn into a canvas that fills the view; a key edits the end of the
/// text and draws again the tile where it ends.
std::string canvasPageOf(const std::string& text)
{
    gchar* escaped = g_strescape(text.c_str(), nullptr);
    std::string page = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                       "html,body{margin:0;height:100%;overflow:hidden}"
                       "canvas{position:absolute;left:0;top:0}"
                       "</style></head><body><canvas id='c'></canvas><script>"
                       "let text=\"";
    page += escaped;
    page += "\";const c=document.getElementById('c');const g=c.getContext('2d');const T=256;"
            "function draw(x,y,w,h){g.save();g.beginPath();g.rect(x,y,w,h);g.clip();"
            "g.clearRect(x,y,w,h);g.fillStyle='#fff';g.fillRect(x,y,w,h);g.fillStyle='#000';"
            "g.font='15px sans-serif';text.split('\\n').forEach((l,i)=>g.fillText(l,8,26+18*i));"
            "g.restore();}"
            "function fit(){c.width=innerWidth;c.height=innerHeight;draw(0,0,c.width,c.height);}"
            "addEventListener('resize',fit);fit();"
            "addEventListener('keydown',(e)=>{if(e.key==='Backspace')text=text.slice(0,-1);"
            "else if(e.key.length===1&&!e.ctrlKey)text+=e.key;else return;e.preventDefault();"
            "const lines=text.split('\\n');g.font='15px sans-serif';"
            "const x=8+g.measureText(lines[lines.length-1]).width;const y=26+18*(lines.length-1);"
            "draw(Math.floor(x/T)*T,Math.floor(y/T)*T,T,T);});"
            "</script></body></html>";
    g_free(escaped);
    return page;
}

/// The page: the text in a text area that fills the window, focused, the caret at its end.
std::string pageOf(const std::string& text)
{
    gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
    std::string page = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                       "html,body{margin:0;height:100%}"
                       "textarea{box-sizing:border-box;width:100%;height:100%;border:0;margin:0;"
                       "padding:8px;font:15px sans-serif;resize:none;outline:none}"
                       "</style></head><body><textarea id='text' autofocus>";
    page += escaped;
    page += "</textarea><script>const t=document.getElementById('text');t.focus();"
            "t.setSelectionRange(t.value.length,t.value.length);</script></body></html>";
    g_free(escaped);
    return page;
}

/// Opens a window on the file at `path`. With `shared` named, its view shares the web process of
/// the view it holds, and becomes that view when it holds none; without, it has a process of its
/// own.
void openWindow(WebKitWebContext* context, const char* path, bool canvas, WebKitWebView** shared,
                int* open)
{
    gchar* text = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path, &text, &length, nullptr) == FALSE)
        text = g_strdup("");
    const std::string page =
        canvas ? canvasPageOf(std::string(text, length)) : pageOf(std::string(text, length));
    g_free(text);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (!hasRenderNode())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(shared != nullptr && *shared != nullptr
                                     ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", *shared,
                                                    "settings", settings, nullptr)
                                     : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "settings", settings, nullptr));
    g_object_unref(settings);
    if (shared != nullptr && *shared == nullptr)
        *shared = WEBKIT_WEB_VIEW(view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), path);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    gtk_container_add(GTK_CONTAINER(window), view);
    ++*open;
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, int* windows)
                                {
                                    if (--*windows == 0)
                                        gtk_main_quit();
                                }),
                     open);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    WebKitWebContext* context = makeContext();
    int open = 0;
    bool canvas = false;
    bool oneProcess = false;
    WebKitWebView* first = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--canvas") == 0)
            canvas = true;
        else if (std::strcmp(argv[i], "--one-process") == 0)
            oneProcess = true;
        else
            openWindow(context, argv[i], canvas, oneProcess ? &first : nullptr, &open);
    }
    if (open > 0)
        gtk_main();
    g_object_unref(context);
    return 0;
}
