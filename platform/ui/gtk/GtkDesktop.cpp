// The GTK back end's desktop: monitors and their scale, metrics, colours and the message font,
// text measured and drawn with Pango and Cairo, and what the Linux host gives of the registry
// (the desktop's colour scheme as the light-theme value, nothing else), known folders, the
// user, starting programs and opening files.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

#include <pango/pangocairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace ui
{

namespace
{

/// The DPI of a GDK scale factor: 96 is 100 %.
int dpiOfScale(int scale)
{
    return 96 * std::max(1, scale);
}

int scaleToDpi(int value, int dpi)
{
    return static_cast<int>(std::lround(value * static_cast<double>(dpi) / 96.0));
}

PangoFontDescription* describe(const Font& font, int dpi)
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(
        description, font.face.empty() ? "Sans" : Util::utf16ToUtf8(font.face).c_str());
    // The height is the character height in pixels at the font's DPI; 0 is the default (-12).
    const int height = font.height == 0 ? scaleToDpi(12, dpi) : std::abs(font.height);
    pango_font_description_set_absolute_size(description, height * PANGO_SCALE);
    pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
    return description;
}

/// A layout of `text` in `font`, wrapped at `width` pixels when given.
PangoLayout* layoutOf(cairo_t* cairo, const std::u16string& text, const Font& font, int dpi,
                      std::optional<int> width)
{
    PangoLayout* layout = pango_cairo_create_layout(cairo);
    PangoFontDescription* description = describe(font, dpi);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    const std::string utf8 = Util::utf16ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    if (width)
    {
        // A word longer than the width keeps a line of its own.
        pango_layout_set_width(layout, std::max(0, *width) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    return layout;
}

Size measure(const std::u16string& text, const Font& font, int dpi, std::optional<int> width)
{
    if (text.empty() && width)
        return Size{};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cairo = cairo_create(surface);
    PangoLayout* layout = layoutOf(cairo, text, font, dpi, width);
    int measuredWidth = 0;
    int measuredHeight = 0;
    pango_layout_get_pixel_size(layout, &measuredWidth, &measuredHeight);
    g_object_unref(layout);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return Size{text.empty() ? 0 : measuredWidth, measuredHeight};
}

std::u16string fromUtf8(const char* text)
{
    return text != nullptr ? Util::utf8ToUtf16(text) : std::u16string();
}

} // namespace

std::vector<MonitorInfo> GtkPlatform::doMonitors() const
{
    std::vector<MonitorInfo> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return monitors;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
    {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        GdkRectangle work;
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        MonitorInfo info;
        info.handle = static_cast<MonitorHandle>(i + 1);
        info.area = Rect{area.x * _scale, area.y * _scale, (area.x + area.width) * _scale,
                         (area.y + area.height) * _scale};
        info.workArea = Rect{work.x * _scale, work.y * _scale, (work.x + work.width) * _scale,
                             (work.y + work.height) * _scale};
        info.primary = monitor == primary || (primary == nullptr && i == 0);
        info.dpi = dpiOfScale(gdk_monitor_get_scale_factor(monitor));
        monitors.push_back(info);
    }
    // The primary first, as the layer lists them.
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const MonitorInfo& monitor) { return monitor.primary; });
    return monitors;
}

int GtkPlatform::doSystemMetric(SystemMetric metric, int dpi) const
{
    // The window manager draws the frame of a captioned window outside its rectangle: none of
    // it lies in the window, so a custom title bar keeps no frame inset above its strip (an
    // unpainted band it was), and the window manager's frame takes the resizing.
    switch (metric)
    {
    case SystemMetric::CxPaddedBorder:
    case SystemMetric::CxFrame:
    case SystemMetric::CyFrame:
        return 0;
    case SystemMetric::CyCaption:
        return scaleToDpi(23, dpi);
    case SystemMetric::CxVScroll:
        return scaleToDpi(17, dpi);
    case SystemMetric::CxScreen:
    case SystemMetric::CyScreen:
    {
        const std::vector<MonitorInfo> monitors = doMonitors();
        if (monitors.empty())
            return 0;
        const Rect& area = monitors.front().area;
        return metric == SystemMetric::CxScreen ? area.width() : area.height();
    }
    }
    return 0;
}

std::uint32_t GtkPlatform::doSystemColor(SystemColor color) const
{
    // The theme's named colours, and a light desktop's where it names none (or off the UI
    // thread, where GTK may not be called).
    static constexpr std::pair<const char*, std::uint32_t> Colors[] = {
        {"theme_bg_color", 0xFFFFFF},
        {"theme_fg_color", 0x000000},
        {"theme_tooltip_bg_color", 0xE1FFFF},
        {"theme_tooltip_fg_color", 0x000000},
    };
    const auto& [name, fallback] = Colors[static_cast<std::size_t>(color)];
    if (!isUiThread() || gdk_screen_get_default() == nullptr)
        return fallback;
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_screen(context, gdk_screen_get_default());
    GdkRGBA rgba;
    const bool found = gtk_style_context_lookup_color(context, name, &rgba) != FALSE;
    g_object_unref(context);
    if (!found)
        return fallback;
    auto channel = [](double value)
    { return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return channel(rgba.red) | channel(rgba.green) << 8 | channel(rgba.blue) << 16;
}

std::optional<Font> GtkPlatform::doMessageFont(int dpi) const
{
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    if (name == nullptr)
        return std::nullopt;
    PangoFontDescription* description = pango_font_description_from_string(name);
    g_free(name);
    Font font;
    font.face = fromUtf8(pango_font_description_get_family(description));
    // Points at 96 DPI to pixels at `dpi`.
    const double points = pango_font_description_get_size(description) / double(PANGO_SCALE);
    const double pixels = pango_font_description_get_size_is_absolute(description)
                              ? points * dpi / 96.0
                              : points * dpi / 72.0;
    font.height = -std::max(1, static_cast<int>(std::lround(pixels)));
    font.weight = pango_font_description_get_weight(description);
    pango_font_description_free(description);
    return font;
}

Size GtkPlatform::doMeasureText(const std::u16string& text, const Font& font, int dpi) const
{
    return measure(text, font, dpi, std::nullopt);
}

Size GtkPlatform::doMeasureWrappedText(const std::u16string& text, const Font& font, int dpi,
                                       int width) const
{
    return measure(text, font, dpi, width);
}

std::optional<Bitmap> GtkPlatform::doCreateBitmap(Size size)
{
    // The sides were checked above 0 already.
    if (size.width > 32767 || size.height > 32767)
        return std::nullopt;
    return Bitmap::zeroed(size);
}

void GtkPlatform::doDrawText(Bitmap& bitmap, const std::u16string& text, const Font& font,
                             const Rect& rect, std::uint32_t color, std::uint32_t format)
{
    // The bitmap's rows are cairo's premultiplied ARGB32 on this little-endian host.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bitmap.pixels.data(), CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height, bitmap.width * 4);
    cairo_t* cairo = cairo_create(surface);
    const bool wrap = (format & DT_WORDBREAK) != 0;
    // The font's height is already at the bitmap's DPI.
    PangoLayout* layout =
        layoutOf(cairo, text, font, 96, wrap ? std::optional<int>(rect.width()) : std::nullopt);
    if (!wrap)
    {
        pango_layout_set_width(layout, std::max(0, rect.width()) * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, (format & DT_PATH_ELLIPSIS) != 0 ? PANGO_ELLIPSIZE_MIDDLE
                                                                            : PANGO_ELLIPSIZE_NONE);
    }
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    const int top = (format & DT_VCENTER) != 0 ? rect.top + (rect.height() - height) / 2 : rect.top;
    cairo_rectangle(cairo, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cairo);
    cairo_set_source_rgb(cairo, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                         ((color >> 16) & 0xFF) / 255.0);
    cairo_move_to(cairo, rect.left, top);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

// -- registry, folders, the user --

namespace
{

/// The settings portal's colour scheme where the session runs one: dark (1) or light (2);
/// nullopt for no preference (0) or no portal. A missing bus or portal is remembered, so it
/// costs one try; a portal that is there answers within a quarter of a second or not at all.
std::optional<bool> portalPrefersDark()
{
    static std::atomic<bool> absent = false;
    if (absent.load(std::memory_order_relaxed))
        return std::nullopt;
    // Without a session bus GIO would try to start one.
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const bool bus = (address != nullptr && *address != '\0') ||
                     g_file_test(socket, G_FILE_TEST_EXISTS) != FALSE;
    g_free(socket);
    GDBusConnection* connection =
        bus ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (connection == nullptr)
    {
        absent = true;
        return std::nullopt;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 250, nullptr, &error);
    g_object_unref(connection);
    if (reply == nullptr)
    {
        // No portal, or one too old to know the setting: neither comes later.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
            absent = true;
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // Older portals wrap the value once more.
    while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT))
    {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<bool> dark;
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    {
        const guint32 scheme = g_variant_get_uint32(value);
        if (scheme == 1 || scheme == 2)
            dark = scheme == 1;
    }
    if (value != nullptr)
        g_variant_unref(value);
    return dark;
}

/// GTK's own preference: the dark variant asked for, or a dark theme chosen by name.
bool gtkPrefersDark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &theme, nullptr);
    const bool darkTheme = theme != nullptr && (g_str_has_suffix(theme, "-dark") != FALSE ||
                                                g_str_has_suffix(theme, ":dark") != FALSE);
    g_free(theme);
    // The theme the environment forces, variant included ("Adwaita:dark").
    const char* forced = g_getenv("GTK_THEME");
    if (forced != nullptr && g_str_has_suffix(forced, ":dark") != FALSE)
        return true;
    return preferDark != FALSE || darkTheme;
}

} // namespace

std::optional<RegistryValue> GtkPlatform::doReadRegistry(RegistryRoot root,
                                                         const std::u16string& key,
                                                         const std::u16string& name) const
{
    // This host keeps no registry. The desktop's colour scheme stands in for the one value
    // the shell reads of the system's theme (1 for light); every other value is missing, and
    // the shell takes its defaults.
    if (root != RegistryRoot::CurrentUser ||
        key != u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize" ||
        name != u"AppsUseLightTheme")
        return std::nullopt;
    std::optional<bool> dark = portalPrefersDark();
    // GTK is the UI thread's; elsewhere only the portal is asked.
    if (!dark && isUiThread())
        dark = gtkPrefersDark();
    return RegistryValue(static_cast<std::uint32_t>(dark.value_or(false) ? 0 : 1));
}

std::optional<std::u16string> GtkPlatform::doKnownFolder(KnownFolder folder) const
{
    switch (folder)
    {
    case KnownFolder::LocalAppData:
        return fromUtf8(g_get_user_data_dir());
    case KnownFolder::Documents:
    {
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        if (documents != nullptr)
            return fromUtf8(documents);
        gchar* fallback = g_build_filename(g_get_home_dir(), "Documents", nullptr);
        std::u16string path = fromUtf8(fallback);
        g_free(fallback);
        return path;
    }
    case KnownFolder::System:
        break;
    }
    return std::nullopt;
}

std::u16string GtkPlatform::doUserDisplayName() const
{
    const char* name = g_get_real_name();
    // GLib answers "Unknown" when the account has no full name.
    if (name == nullptr || std::strcmp(name, "Unknown") == 0)
        return doUserName();
    return fromUtf8(name);
}

std::u16string GtkPlatform::doUserName() const
{
    return fromUtf8(g_get_user_name());
}

bool GtkPlatform::doIsElevated() const
{
    return ::geteuid() == 0;
}

// -- starting programs, opening files --

LaunchResult GtkPlatform::doLaunchProcess(const LaunchRequest& request)
{
    LaunchResult result;
    gchar** argv = nullptr;
    GError* error = nullptr;
    const std::string commandLine = Util::utf16ToUtf8(request.commandLine);
    if (g_shell_parse_argv(commandLine.c_str(), nullptr, &argv, &error) == FALSE)
    {
        result.error = "EINVAL";
        LOG_ERR("launchProcess: cannot parse [" << commandLine << "]: " << error->message);
        g_error_free(error);
        return result;
    }
    const std::string application = Util::utf16ToUtf8(request.application);
    if (!application.empty())
    {
        g_free(argv[0]);
        argv[0] = g_strdup(application.c_str());
    }
    const std::string folder = Util::utf16ToUtf8(request.workingFolder);
    const bool wait = request.wait.count() > 0;
    int pipe[2] = {-1, -1};
    if (wait && request.captureOutput && ::pipe2(pipe, O_CLOEXEC) != 0)
        pipe[0] = pipe[1] = -1;
    auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | (wait ? G_SPAWN_DO_NOT_REAP_CHILD : 0) |
                                 (request.inheritDescriptors ? G_SPAWN_LEAVE_DESCRIPTORS_OPEN : 0));
    GPid pid = 0;
    const gboolean started = g_spawn_async_with_pipes_and_fds(
        folder.empty() ? nullptr : folder.c_str(), argv, nullptr, flags, nullptr, nullptr, -1,
        pipe[1], pipe[1], nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &error);
    g_strfreev(argv);
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    if (started == FALSE)
    {
        result.error = error->code == G_SPAWN_ERROR_NOENT   ? "ENOENT"
                       : error->code == G_SPAWN_ERROR_ACCES ? "EACCES"
                                                            : "EIO";
        LOG_ERR("launchProcess: cannot start [" << commandLine << "]: " << error->message);
        g_error_free(error);
        if (pipe[0] >= 0)
            ::close(pipe[0]);
        return result;
    }
    result.started = true;
    if (!wait)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + request.wait;
    int status = 0;
    bool exited = false;
    for (;;)
    {
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            exited = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // Read what it writes meanwhile, so that it never blocks on a full pipe.
        pollfd readable{pipe[0], POLLIN, 0};
        const int ready =
            pipe[0] >= 0
                ? ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 20)))
                : (::usleep(5000), 0);
        if (ready > 0)
        {
            char buffer[4096];
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got > 0)
                result.output.append(buffer, static_cast<std::size_t>(got));
            else
            {
                ::close(pipe[0]);
                pipe[0] = -1;
            }
        }
    }
    if (!exited && request.endIfStillRunning)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.ended = true;
    }
    if (exited)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (pipe[0] >= 0)
    {
        if (exited || result.ended)
        {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
                result.output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
    }
    if (!exited && !result.ended)
        g_spawn_close_pid(pid);
    return result;
}

namespace
{

/// A path or address as a URI the desktop opens.
std::string uriOf(const std::u16string& target)
{
    const std::string utf8 = Util::utf16ToUtf8(target);
    if (!utf8.empty() && utf8.front() == '/')
    {
        gchar* uri = g_filename_to_uri(utf8.c_str(), nullptr, nullptr);
        std::string result = uri != nullptr ? uri : "";
        g_free(uri);
        return result;
    }
    return utf8;
}

bool openUri(const std::string& uri)
{
    GError* error = nullptr;
    if (uri.empty() || g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE)
    {
        LOG_WRN("Cannot open [" << uri << "]: " << (error != nullptr ? error->message : "no URI"));
        if (error != nullptr)
            g_error_free(error);
        return false;
    }
    return true;
}

} // namespace

bool GtkPlatform::doShellOpen(WindowHandle, const std::u16string& target)
{
    return openUri(uriOf(target));
}

bool GtkPlatform::doRevealInFolder(const std::u16string& path)
{
    // The desktop's file manager shows the folder; which item is selected is its own choice.
    gchar* folder = g_path_get_dirname(Util::utf16ToUtf8(path).c_str());
    const bool opened = openUri(uriOf(Util::utf8ToUtf16(folder)));
    g_free(folder);
    return opened;
}

std::u16string GtkPlatform::doContentTypeOfExtension(const std::u16string& extension) const
{
    if (extension.size() < 2 || extension.front() != u'.')
        return std::u16string();
    gboolean uncertain = FALSE;
    const std::string name = "file" + Util::utf16ToUtf8(extension);
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
    std::u16string result;
    if (mime != nullptr && std::strcmp(mime, "application/octet-stream") != 0)
        result = fromUtf8(mime);
    g_free(mime);
    g_free(type);
    return result;
}

} // namespace ui
