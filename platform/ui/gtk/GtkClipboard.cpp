// The GTK back end's clipboard: the layer's formats over GTK's CLIPBOARD selection.
//
// Formats map to selection targets by what they hold: CF_UNICODETEXT to GTK's text targets,
// CF_HDROP to "text/uri-list", and a registered format to the MIME type its name stands for
// ("HTML Format" to "text/html", "Rich Text Format" to "text/rtf", "PNG" to "image/png", ...),
// else to a target of its own name. What the shell puts is offered to other programs with
// `gtk_clipboard_set_with_data` when it closes the clipboard; a format put without data is
// rendered only when someone pastes it (WM_RENDERFORMAT to the owner, sent while GTK waits for
// the bytes), and every such format at once when the owner goes (WM_RENDERALLFORMATS), before
// the data is handed to the desktop's clipboard manager. Another program's copy takes the
// selection: the owner gets WM_DESTROYCLIPBOARD and the formats become that program's, read
// through GTK. HTML crosses as plain HTML: its CF_HTML header is dropped on the way out and made
// on the way in.
//
// Threads: any thread; GTK is called on the UI thread (the caller waits), with no lock held.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ui
{

namespace
{

/// The MIME type a registered format's name stands for on the selection; empty: none (the
/// name itself is the target).
const char* mimeTypeOfName(const std::u16string& name)
{
    static const std::pair<const char16_t*, const char*> Names[] = {
        {u"text/markdown", "text/markdown"}, {u"text/rtf", "text/rtf"},
        {u"image/png", "image/png"},         {u"image/svg+xml", "image/svg+xml"},
        {u"Markdown", "text/markdown"},      {u"PNG", "image/png"},
        {u"Rich Text Format", "text/rtf"},   {u"HTML Format", "text/html"},
        {u"FileNameW", "text/uri-list"},
    };
    for (const auto& [known, mime] : Names)
    {
        if (name == known)
            return mime;
    }
    return nullptr;
}

bool equalsIgnoringAsciiCase(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y)
                      {
                          auto lower = [](char16_t c)
                          { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
                          return lower(x) == lower(y);
                      });
}

Bytes utf16Bytes(const std::u16string& text)
{
    Bytes bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

std::u16string utf16Text(const Bytes& bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

/// The HTML of a CF_HTML text: from its StartHTML offset on (the whole text when it has none).
std::string htmlOfCfHtml(const Bytes& bytes)
{
    const std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    const std::size_t key = text.find("StartHTML:");
    if (key == std::string::npos)
        return text;
    const std::size_t start = std::strtoul(text.c_str() + key + 10, nullptr, 10);
    return start <= text.size() ? text.substr(start) : std::string();
}

/// CF_HTML of plain HTML: the whole of it is the fragment.
Bytes cfHtmlOf(const std::string& html)
{
    static constexpr const char* Start = "<!--StartFragment-->";
    static constexpr const char* End = "<!--EndFragment-->";
    const std::string marked = Start + html + End;
    constexpr std::size_t Header = 105;
    char header[Header + 1];
    std::snprintf(header, sizeof header,
                  "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
                  "EndFragment:%010zu\r\n",
                  Header, Header + marked.size(), Header + std::strlen(Start),
                  Header + std::strlen(Start) + html.size());
    Bytes bytes(header, header + Header);
    bytes.insert(bytes.end(), marked.begin(), marked.end());
    return bytes;
}

std::string uriListOf(const Bytes& fileList)
{
    std::string list;
    for (const std::u16string& path : decodeFileList(fileList))
    {
        gchar* uri = g_filename_to_uri(Util::utf16ToUtf8(path).c_str(), nullptr, nullptr);
        if (uri == nullptr)
            continue;
        list += uri;
        list += "\r\n";
        g_free(uri);
    }
    return list;
}

Bytes fileListOf(gchar** uris)
{
    std::vector<std::u16string> paths;
    for (gchar** at = uris; at != nullptr && *at != nullptr; ++at)
    {
        gchar* path = g_filename_from_uri(*at, nullptr, nullptr);
        if (path != nullptr)
            paths.push_back(Util::utf8ToUtf16(path));
        g_free(path);
    }
    return encodeFileList(paths);
}

} // namespace

struct GtkPlatform::Clipboard
{
    struct Entry
    {
        ClipboardFormat format = 0;
        std::optional<Bytes> data;
    };

    explicit Clipboard(GtkPlatform& backEnd) : platform(backEnd) {}

    GtkClipboard* selection() const { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
    bool openedByCaller() const REQUIRES(mutex)
    {
        return open && openThread == std::this_thread::get_id();
    }
    /// The selection target of a format.
    std::string targetOf(ClipboardFormat format) const EXCLUDES(mutex);
    /// The format a target of another program's stands for; 0 for none.
    ClipboardFormat formatOfTarget(const std::string& target) EXCLUDES(mutex);
    /// Offers what the shell put to other programs (UI thread).
    void publish() EXCLUDES(mutex);
    /// The bytes of one of the shell's own formats, rendered first through the owner when
    /// delayed; nullopt when it has none.
    std::optional<Bytes> ownData(ClipboardFormat format) EXCLUDES(mutex);
    /// Another program's data of a format (UI thread).
    std::optional<Bytes> otherData(ClipboardFormat format) EXCLUDES(mutex);
    std::vector<ClipboardFormat> otherFormats() EXCLUDES(mutex);

    static void get(GtkClipboard* selection, GtkSelectionData* data, guint info, gpointer self);
    static void clear(GtkClipboard* selection, gpointer self);

    GtkPlatform& platform;
    mutable Mutex mutex;
    std::vector<std::u16string> names GUARDED_BY(mutex);
    bool open GUARDED_BY(mutex) = false;
    std::thread::id openThread GUARDED_BY(mutex);
    WindowHandle openOwner GUARDED_BY(mutex) = 0;
    /// The window that emptied it last; 0 once another program copied.
    WindowHandle owner GUARDED_BY(mutex) = 0;
    /// Whether the selection holds the shell's formats (`entries`).
    bool ours GUARDED_BY(mutex) = false;
    bool changed GUARDED_BY(mutex) = false;
    std::vector<Entry> entries GUARDED_BY(mutex);
    /// Above 0 while an owner answers WM_RENDERFORMAT or WM_RENDERALLFORMATS.
    int rendering GUARDED_BY(mutex) = 0;
    /// Set while the shell replaces its own offer, whose old offer GTK clears first.
    bool publishing = false;
};

GtkPlatform::Clipboard* GtkPlatform::makeClipboard(GtkPlatform& platform)
{
    return new Clipboard(platform);
}

void GtkPlatform::ClipboardDeleter::operator()(Clipboard* clipboard) const
{
    // The offer's callbacks point here: withdraw it while the display is still open.
    bool ours = false;
    {
        MutexLock lock(clipboard->mutex);
        ours = clipboard->ours;
        clipboard->ours = false;
    }
    if (ours && clipboard->platform.isUiThread())
    {
        clipboard->publishing = true;
        gtk_clipboard_clear(clipboard->selection());
    }
    delete clipboard;
}

std::string GtkPlatform::Clipboard::targetOf(ClipboardFormat format) const
{
    if (format == CF_UNICODETEXT)
        return "UTF8_STRING";
    if (format == CF_HDROP)
        return "text/uri-list";
    MutexLock lock(mutex);
    if (format < FirstRegisteredClipboardFormat ||
        format - FirstRegisteredClipboardFormat >= names.size())
        return std::string();
    const std::u16string& name = names[format - FirstRegisteredClipboardFormat];
    const char* mime = mimeTypeOfName(name);
    return mime != nullptr ? mime : Util::utf16ToUtf8(name);
}

ClipboardFormat GtkPlatform::Clipboard::formatOfTarget(const std::string& target)
{
    if (target == "UTF8_STRING" || target == "text/plain;charset=utf-8" || target == "text/plain" ||
        target == "STRING" || target == "TEXT")
        return CF_UNICODETEXT;
    if (target == "text/uri-list")
        return CF_HDROP;
    static const std::pair<const char*, const char16_t*> Mimes[] = {
        {"text/html", u"HTML Format"},       {"text/rtf", u"Rich Text Format"},
        {"image/png", u"image/png"},         {"text/markdown", u"text/markdown"},
        {"image/svg+xml", u"image/svg+xml"},
    };
    for (const auto& [mime, name] : Mimes)
    {
        if (target == mime)
            return platform.doRegisterClipboardFormat(name);
    }
    // A format of the shell's own name, as another instance of it offers one.
    MutexLock lock(mutex);
    const std::u16string name = Util::utf8ToUtf16(target);
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (names[i] == name)
            return static_cast<ClipboardFormat>(FirstRegisteredClipboardFormat + i);
    }
    return 0;
}

void GtkPlatform::Clipboard::publish()
{
    std::vector<ClipboardFormat> formats;
    {
        MutexLock lock(mutex);
        for (const Entry& entry : entries)
            formats.push_back(entry.format);
        changed = false;
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (const ClipboardFormat format : formats)
    {
        if (format == CF_UNICODETEXT)
            gtk_target_list_add_text_targets(list, format);
        else if (const std::string target = targetOf(format); !target.empty())
            gtk_target_list_add(list, gdk_atom_intern(target.c_str(), FALSE), 0, format);
    }
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
    publishing = true;
    const gboolean taken =
        count > 0 ? gtk_clipboard_set_with_data(selection(), table, static_cast<guint>(count),
                                                &Clipboard::get, &Clipboard::clear, this)
                  : FALSE;
    if (count == 0)
        gtk_clipboard_clear(selection());
    publishing = false;
    gtk_target_table_free(table, count);
    gtk_target_list_unref(list);
    if (count > 0 && taken == FALSE)
        LOG_WRN("The clipboard's selection could not be taken");
    // With nothing to offer the selection is simply given up: the shell still owns what it
    // emptied.
    MutexLock lock(mutex);
    ours = taken != FALSE || count == 0;
}

void GtkPlatform::Clipboard::get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self)
{
    auto& clipboard = *static_cast<Clipboard*>(self);
    const auto format = static_cast<ClipboardFormat>(info);
    const std::optional<Bytes> bytes = clipboard.ownData(format);
    if (!bytes)
        return;
    if (format == CF_UNICODETEXT)
    {
        const std::string text = Util::utf16ToUtf8(utf16Text(*bytes));
        gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
        return;
    }
    std::string out;
    if (format == CF_HDROP)
        out = uriListOf(*bytes);
    else if (clipboard.targetOf(format) == "text/html")
        out = htmlOfCfHtml(*bytes);
    else
        out.assign(bytes->begin(), bytes->end());
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(out.data()),
                           static_cast<gint>(out.size()));
}

void GtkPlatform::Clipboard::clear(GtkClipboard*, gpointer self)
{
    auto& clipboard = *static_cast<Clipboard*>(self);
    if (clipboard.publishing)
        return;
    // Another program copied: the shell's formats are gone.
    WindowHandle previous = 0;
    {
        MutexLock lock(clipboard.mutex);
        previous = clipboard.owner;
        clipboard.owner = 0;
        clipboard.ours = false;
        clipboard.entries.clear();
    }
    if (previous != 0)
        clipboard.platform.send(previous, WM_DESTROYCLIPBOARD);
}

std::optional<Bytes> GtkPlatform::Clipboard::ownData(ClipboardFormat format)
{
    WindowHandle renderer = 0;
    {
        MutexLock lock(mutex);
        const auto it =
            std::find_if(entries.begin(), entries.end(),
                         [format](const Entry& entry) { return entry.format == format; });
        if (it == entries.end())
            return std::nullopt;
        if (it->data)
            return it->data;
        renderer = owner;
        ++rendering;
    }
    if (renderer != 0)
        platform.send(renderer, WM_RENDERFORMAT, format);
    MutexLock lock(mutex);
    --rendering;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [format](const Entry& entry) { return entry.format == format; });
    return it != entries.end() ? it->data : std::nullopt;
}

std::optional<Bytes> GtkPlatform::Clipboard::otherData(ClipboardFormat format)
{
    if (format == CF_UNICODETEXT)
    {
        gchar* text = gtk_clipboard_wait_for_text(selection());
        if (text == nullptr)
            return std::nullopt;
        Bytes bytes = utf16Bytes(Util::utf8ToUtf16(text));
        g_free(text);
        return bytes;
    }
    if (format == CF_HDROP)
    {
        gchar** uris = gtk_clipboard_wait_for_uris(selection());
        if (uris == nullptr)
            return std::nullopt;
        Bytes bytes = fileListOf(uris);
        g_strfreev(uris);
        return bytes;
    }
    const std::string target = targetOf(format);
    if (target.empty())
        return std::nullopt;
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(selection(), gdk_atom_intern(target.c_str(), FALSE));
    if (data == nullptr)
        return std::nullopt;
    gint length = 0;
    const guchar* raw = gtk_selection_data_get_data_with_length(data, &length);
    std::optional<Bytes> bytes;
    if (length >= 0)
    {
        bytes = Bytes(raw, raw + length);
        if (target == "text/html")
            bytes = cfHtmlOf(std::string(bytes->begin(), bytes->end()));
    }
    gtk_selection_data_free(data);
    return bytes;
}

std::vector<ClipboardFormat> GtkPlatform::Clipboard::otherFormats()
{
    std::vector<ClipboardFormat> formats;
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (gtk_clipboard_wait_for_targets(selection(), &targets, &count) == FALSE)
        return formats;
    for (gint i = 0; i < count; ++i)
    {
        gchar* name = gdk_atom_name(targets[i]);
        const ClipboardFormat format = formatOfTarget(name);
        g_free(name);
        if (format != 0 && std::find(formats.begin(), formats.end(), format) == formats.end())
            formats.push_back(format);
    }
    g_free(targets);
    return formats;
}

ClipboardFormat GtkPlatform::doRegisterClipboardFormat(const std::u16string& name)
{
    MutexLock lock(_clipboard->mutex);
    std::vector<std::u16string>& names = _clipboard->names;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (equalsIgnoringAsciiCase(names[i], name))
            return static_cast<ClipboardFormat>(FirstRegisteredClipboardFormat + i);
    }
    names.push_back(name);
    return static_cast<ClipboardFormat>(FirstRegisteredClipboardFormat + names.size() - 1);
}

std::u16string GtkPlatform::doClipboardFormatName(ClipboardFormat format) const
{
    MutexLock lock(_clipboard->mutex);
    if (format < FirstRegisteredClipboardFormat ||
        format - FirstRegisteredClipboardFormat >= _clipboard->names.size())
        return std::u16string();
    return _clipboard->names[format - FirstRegisteredClipboardFormat];
}

bool GtkPlatform::doOpenClipboard(WindowHandle owner)
{
    MutexLock lock(_clipboard->mutex);
    if (_clipboard->open)
        return false;
    _clipboard->open = true;
    _clipboard->openThread = std::this_thread::get_id();
    _clipboard->openOwner = owner;
    return true;
}

bool GtkPlatform::doCloseClipboard()
{
    bool changed = false;
    {
        MutexLock lock(_clipboard->mutex);
        if (!_clipboard->openedByCaller())
            return false;
        _clipboard->open = false;
        changed = _clipboard->changed;
    }
    if (changed)
        runOnUiThread([this] { _clipboard->publish(); });
    return true;
}

bool GtkPlatform::doEmptyClipboard()
{
    WindowHandle previous = 0;
    {
        MutexLock lock(_clipboard->mutex);
        if (!_clipboard->openedByCaller())
            return false;
        previous = _clipboard->ours ? _clipboard->owner : 0;
    }
    if (previous != 0)
        send(previous, WM_DESTROYCLIPBOARD);
    MutexLock lock(_clipboard->mutex);
    _clipboard->entries.clear();
    _clipboard->owner = _clipboard->openOwner;
    _clipboard->changed = true;
    return true;
}

bool GtkPlatform::doSetClipboardData(ClipboardFormat format, std::optional<Bytes> data)
{
    MutexLock lock(_clipboard->mutex);
    if (!_clipboard->openedByCaller() && _clipboard->rendering == 0)
        return false;
    auto& entries = _clipboard->entries;
    const auto it =
        std::find_if(entries.begin(), entries.end(),
                     [format](const Clipboard::Entry& entry) { return entry.format == format; });
    if (it != entries.end())
    {
        it->data = std::move(data);
        return true;
    }
    entries.push_back(Clipboard::Entry{format, std::move(data)});
    // A format added while rendering is offered with the next copy.
    if (_clipboard->rendering == 0)
        _clipboard->changed = true;
    return true;
}

std::optional<Bytes> GtkPlatform::doClipboardData(ClipboardFormat format)
{
    bool ours = false;
    {
        MutexLock lock(_clipboard->mutex);
        if (!_clipboard->openedByCaller())
            return std::nullopt;
        ours = _clipboard->ours || _clipboard->changed;
    }
    if (ours)
        return _clipboard->ownData(format);
    std::optional<Bytes> data;
    runOnUiThread([&] { data = _clipboard->otherData(format); });
    return data;
}

std::vector<ClipboardFormat> GtkPlatform::doClipboardFormats() const
{
    {
        MutexLock lock(_clipboard->mutex);
        if (_clipboard->ours || _clipboard->changed)
        {
            std::vector<ClipboardFormat> formats;
            for (const Clipboard::Entry& entry : _clipboard->entries)
                formats.push_back(entry.format);
            return formats;
        }
    }
    std::vector<ClipboardFormat> formats;
    // Reading another program's formats asks it through the display, on the UI thread.
    auto& self = const_cast<GtkPlatform&>(*this);
    self.runOnUiThread([&] { formats = self._clipboard->otherFormats(); });
    return formats;
}

WindowHandle GtkPlatform::doClipboardOwner() const
{
    MutexLock lock(_clipboard->mutex);
    return _clipboard->owner;
}

void GtkPlatform::doWindowDestroying(WindowHandle window)
{
    bool delayed = false;
    {
        MutexLock lock(_clipboard->mutex);
        if (_clipboard->owner != window || !_clipboard->ours)
            return;
        delayed = std::any_of(_clipboard->entries.begin(), _clipboard->entries.end(),
                              [](const Clipboard::Entry& entry) { return !entry.data; });
        if (delayed)
            ++_clipboard->rendering;
    }
    if (delayed)
    {
        send(window, WM_RENDERALLFORMATS);
        MutexLock lock(_clipboard->mutex);
        --_clipboard->rendering;
        // What the owner left unrendered cannot be given any more.
        std::erase_if(_clipboard->entries,
                      [](const Clipboard::Entry& entry) { return !entry.data; });
    }
    if (isUiThread())
    {
        // The desktop's clipboard manager, where there is one, keeps the data once the shell
        // has gone.
        gtk_clipboard_set_can_store(_clipboard->selection(), nullptr, 0);
        gtk_clipboard_store(_clipboard->selection());
    }
}

} // namespace ui
