// The system clipboard of the desktop shell: how the engine's copies reach other programs and
// how the engine reads what other programs copied.
//
// The engine speaks MIME types, the clipboard speaks formats (two predefined, the rest
// registered by name). When the engine copies, the shell announces the formats of its MIME
// types for delayed rendering, owned by the hidden owner window: the bytes are fetched from the
// engine (kit entry `getClipboardContent`) only when another program pastes one
// (WM_RENDERFORMAT), or all at once before the process ends (WM_RENDERALLFORMATS, and the
// process-wide render hook that `Util::forcedExit` runs), so that a copy outlives the program.
// "HTML Format" travels as CF_HTML: a 105-byte header of byte offsets, then the HTML with the
// fragment between two comment markers (`wrapAsCfHtml`, `cfHtmlFragment`).
//
// One object per process (`ShellClipboard::get()`), as the engine's callbacks are plain C
// functions without context. The shell attaches its platform at start; until then, and after it
// detaches, every callback answers "nothing" without touching the clipboard.
//
// Threads: the engine calls the four callbacks on its own thread; `setClipboardMimeTypes` empties
// the clipboard, which sends WM_DESTROYCLIPBOARD to the UI thread and waits for it (the UI
// thread must keep answering sends: see `ServerThread::stopAndWait`). Rendering runs on the UI
// thread, or on the thread that ends the process; it calls the engine kit, which allows that
// while its loop runs. The flags are atomics; nothing here takes a lock.
#pragma once

#include "platform/engine/TVKit.h"
#include "platform/ui/Platform.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The shell's clipboard data as the hidden owner window serves it: renders one delayed format
/// (nullopt: nothing to give), renders every one, and forgets that the clipboard is the shell's.
struct OwnerWindowClipboard
{
    std::function<std::optional<ui::Bytes>(ui::ClipboardFormat)> render;
    std::function<void()> renderAll;
    std::function<void()> released;
};

/// The engine's MIME types of the clipboard formats.
inline constexpr char PlainTextMimeType[] = "text/plain;charset=utf-8";
inline constexpr char HtmlMimeType[] = "text/html";
inline constexpr char UriListMimeType[] = "text/uri-list";
/// The registered name of CF_HTML.
inline constexpr char16_t HtmlFormatName[] = u"HTML Format";

/// The formats announced for (or read as) an engine MIME type, in order; the MIME type is
/// compared exactly. None for a type the clipboard does not carry. Registers the formats it
/// names. Any thread.
std::vector<ui::ClipboardFormat> clipboardFormatsOfMimeType(ui::Platform& platform,
                                                            std::string_view mimeType);

/// The engine MIME type of a clipboard format; empty for one the engine does not take. Any
/// thread.
std::string mimeTypeOfClipboardFormat(const ui::Platform& platform, ui::ClipboardFormat format);

/// `html` as CF_HTML: the header, then the HTML with "<!--StartFragment-->" and
/// "<!--EndFragment-->" around its `body` element (tags included), or around all of it when it
/// has no body. No terminating NUL.
[[nodiscard]] std::string wrapAsCfHtml(std::string_view html);

/// The fragment of a CF_HTML block (read up to its first NUL): the bytes between its
/// StartFragment and EndFragment offsets; empty when they are missing, do not fit 32 bits, are
/// not in order or reach beyond the text. Bounded by the block's size.
[[nodiscard]] std::string cfHtmlFragment(std::string_view block);

/// Opens the clipboard for `owner` (0: none), trying ten times 5 ms apart; after the tenth
/// failure logs ERR and answers false. Any thread.
// NOLINTNEXTLINE(readability-identifier-naming)
bool try_open_clipboard(ui::Platform& platform, ui::WindowHandle owner);

/// The page's text-to-clipboard command: `text` as CF_UNICODETEXT (with its terminating NUL)
/// alone on the clipboard, owned by the hidden owner window. False, with nothing changed, when
/// the window does not exist or the clipboard cannot be opened or emptied. Any thread.
bool putTextOnClipboard(ui::Platform& platform, const std::u16string& text);

/// The file paths of a CF_HDROP block, in order.
std::vector<std::u16string> droppedFilePaths(const ui::Bytes& dropFiles);

class ShellClipboard
{
public:
    /// The process's one object.
    static ShellClipboard& get();

    /// The platform the callbacks and the rendering work on (null: none; they then do
    /// nothing). The shell sets it at start and clears it when it goes.
    void attach(ui::Platform* platform) { _platform.store(platform); }

    /// Installed with `setKitShellHooks`; called once on the engine thread before its loop:
    /// keeps the kit handle and installs the callback table (kit entry 32).
    static void registerClipboardCallbacks(TVKit* kit);

    // -- the engine's callbacks (engine thread) --

    /// The engine copied: announces the formats of `mimeTypes` (null-terminated, or null) for
    /// delayed rendering, owned by the hidden owner window. Nothing when the window does not
    /// exist yet or the clipboard cannot be opened or emptied.
    void setClipboardMimeTypes(const char* const* mimeTypes);
    /// Whether the clipboard still holds what the engine announced last.
    bool isClipboardOwner() const { return _engineOwnsClipboard.load(); }
    /// The MIME types the clipboard can give now, in its order, each once.
    std::vector<std::string> listClipboardMimeTypes();
    /// The clipboard's data for `mimeType`; nullopt when it has none. "text/uri-list" comes
    /// from the dropped-file list, else from the "FileNameW" path; "text/html" is the CF_HTML
    /// fragment.
    std::optional<std::string> readClipboardData(const std::string& mimeType);

    // -- the hidden owner window and the process end --

    /// The data of one delayed format, fetched from the engine: nullopt without a kit, when the
    /// engine gives nothing, or for an empty content.
    std::optional<ui::Bytes> renderClipboardFormat(ui::ClipboardFormat format,
                                                   const std::string& mimeType);
    /// `renderClipboardFormat` of the format's MIME type (WM_RENDERFORMAT); nullopt for a
    /// format without one.
    std::optional<ui::Bytes> renderFormat(ui::ClipboardFormat format);
    /// Renders every format on the clipboard at once, the first time only, and only while the
    /// hidden owner window owns it with what the engine announced last.
    void renderAllClipboardFormats();
    /// WM_DESTROYCLIPBOARD: what the engine announced is no longer on the clipboard.
    void clipboardDestroyed() { _engineOwnsClipboard.store(false); }

    /// What the hidden owner window does with the clipboard's messages: `renderFormat`,
    /// `renderAllClipboardFormats` and `clipboardDestroyed` of this object.
    OwnerWindowClipboard ownerWindowClipboard();

    /// The render function of the process-wide hook (common/ClipboardHook.hpp). Never throws.
    static void renderAllAtExit() noexcept;

    /// Test seam: back to the state at start (no kit, nothing announced or rendered).
    void resetForTest();

private:
    ShellClipboard() = default;

    std::optional<std::string> readUriList(ui::Platform& platform);

    std::atomic<ui::Platform*> _platform{nullptr};
    std::atomic<TVKit*> _kit{nullptr};
    std::atomic<bool> _engineOwnsClipboard{false};
    std::atomic<bool> _allFormatsRendered{false};
};
