// The shell's file dialogs and the engine's file hooks; see FileDialogs.hpp.

#include "windows/vado/FileDialogs.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/FileAddresses.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string_view>

namespace
{

// The hooks run on the engine's thread while the shell may exchange this pointer from another,
// hence the atomic. Each hook loads it once into a local and tests that copy, so an exchange in
// between cannot turn a tested pointer into null. Nothing here owns the platform: it must outlive
// a hook call that has already loaded it.
std::atomic<ui::Platform*> EngineHookPlatform{nullptr};

// Keeps the order of the list, because `showSaveDialog` hands over the selected type as a position
// that must mean the same entry in both lists.
std::vector<ui::FileFilter> platformFilters(const FileTypeFilters& filters)
{
    std::vector<ui::FileFilter> converted;
    converted.reserve(filters.size());
    for (const FileTypeFilter& filter : filters)
        converted.push_back(ui::FileFilter{filter.name, filter.pattern});
    return converted;
}

/// The text of a failed dialog step, in the form the shell logs it.
std::string failureText(const std::string& step, std::string_view dialogClass)
{
    // The three steps named here are not methods of the dialog object, so each has a text of its
    // own. Any other step falls through to the last line: "SetFileTypes" gives
    // "dialog->SetFileTypes() failed".
    if (step == "CoCreateInstance")
        return "CoCreateInstance(" + std::string(dialogClass) + ") failed";
    if (step == "GetDisplayName")
        return "item->GetDisplayName() failed";
    if (step == "GetCount")
        return "items->GetCount() failed";
    return "dialog->" + step + "() failed";
}

/// Writes `text` with its NUL into `out` when it fits, else an empty text.
void answerInto(char* out, std::size_t outSize, const std::string& text)
{
    // Strictly less, because the NUL needs a byte too: a text of 20 bytes fits from an `outSize`
    // of 21. A longer text is dropped, not cut, since a cut URI would name another file. The other
    // branch writes one byte, so `outSize` must be at least 1; the caller has checked that.
    if (text.size() < outSize)
        std::memcpy(out, text.c_str(), text.size() + 1);
    else
        out[0] = '\0';
}

} // namespace

std::string fileUriOfPath(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri.toString();
}

PickedFile pickedFileOfPath(const std::string& path)
{
    // The Unix style fixes '/' as the separator whatever system this runs on: "/docs/a.odt" gives
    // the name "a.odt".
    return PickedFile{Poco::Path(path, Poco::Path::PATH_UNIX).getFileName(), fileUriOfPath(path)};
}

FileTypeFilters fileTypeOfExtension(const std::string& extension)
{
    // The extension comes without its dot: "odt" gives the pattern "*.odt", from which
    // `showSaveDialog` takes "odt" back as the default extension.
    const std::u16string wide = Util::utf8ToUtf16(extension);
    return FileTypeFilters{{wide, u"*." + wide}};
}

PickedFile showSaveDialog(ui::Platform& platform, ui::WindowHandle owner,
                          const std::string& defaultName, const std::string& defaultFolder,
                          const FileTypeFilters& filters, std::optional<std::size_t> typeIndex)
{
    ui::SaveFileDialog dialog;
    dialog.owner = owner;
    dialog.strictFileTypes = true;
    if (!filters.empty())
    {
        // The index is read only when there is one. With three filters an index of 2 is kept,
        // while 3 falls back to 0.
        const std::size_t selected = typeIndex && *typeIndex < filters.size() ? *typeIndex : 0;
        std::u16string extension = filters[selected].pattern;
        // A pattern of another form than "*.something" is handed over as it stands.
        if (extension.starts_with(u"*.") && extension.size() > 1)
            extension.erase(0, 2);
        dialog.defaultExtension = extension;
        dialog.filters = platformFilters(filters);
        dialog.selectedFilter = selected;
    }
    dialog.defaultName = Util::utf8ToUtf16(defaultName);
    dialog.defaultFolder = Util::utf8ToUtf16(defaultFolder);

    const ui::FileDialogResult result = platform.showSaveDialog(dialog);
    // A failure of the dialog's own display counts as a cancel; only its setup steps raise.
    if (!result.failedStep.empty() && result.failedStep != "Show")
        throw FileDialogError(failureText(result.failedStep, "CLSID_FileSaveDialog"));
    // A failed step that gets here can only be "Show". The order of the tests matters: `front` may
    // be called only once the list is known not to be empty.
    if (!result.failedStep.empty() || result.paths.empty() || result.paths.front().empty())
        return {};
    return pickedFileOfPath(Util::utf16ToUtf8(result.paths.front()));
}

std::vector<PickedFile> showOpenDialog(ui::Platform& platform, ui::WindowHandle owner,
                                       const std::u16string& title, const FileTypeFilters& filters,
                                       bool multiSelect)
{
    ui::OpenFileDialog dialog;
    dialog.owner = owner;
    dialog.title = title;
    dialog.filters = platformFilters(filters);
    dialog.multiSelect = multiSelect;
    dialog.addToRecent = true;

    const ui::FileDialogResult result = platform.showOpenDialog(dialog);
    // The title and the options are set on a best-effort basis, and a failed display is a
    // cancel; the other steps raise.
    const std::string& step = result.failedStep;
    if (!step.empty() && step != "SetTitle" && step != "GetOptions" && step != "SetOptions" &&
        step != "Show")
        throw FileDialogError(failureText(step, "CLSID_FileOpenDialog"));
    std::vector<PickedFile> picked;
    // Only a failed display ends here. After a failed "SetTitle", "GetOptions" or "SetOptions" the
    // dialog's paths still count and are collected below.
    if (step == "Show")
        return picked;
    for (const std::u16string& path : result.paths)
    {
        // An item without a file-system path is skipped.
        if (!path.empty())
            picked.push_back(pickedFileOfPath(Util::utf16ToUtf8(path)));
    }
    return picked;
}

ui::Platform* setEngineFileHookPlatform(ui::Platform* platform)
{
    // Swaps in one atomic step, so the caller gets exactly the pointer it replaced and can put it
    // back later.
    return EngineHookPlatform.exchange(platform);
}

void askSaveLocation(const char* suggestedUri, char* out, std::size_t outSize) noexcept
{
    // Tested before the first write: with a size of 0 not even the NUL of an empty answer has
    // room.
    if (outSize == 0 || out == nullptr)
        return;
    // Written up front, so that every early return below already leaves a valid "cancelled"
    // answer.
    out[0] = '\0';
    // No "file:" address fits in so little room.
    if (outSize <= 11)
        return;
    try
    {
        ui::Platform* platform = EngineHookPlatform.load();
        if (platform == nullptr)
            return;
        const std::string path = FileUtil::localPathOf(suggestedUri ? suggestedUri : "");
        // Splits the suggestion for the dialog: "/docs/a.b.odt" gives the folder "/docs", the name
        // "a.b.odt" and, from the last dot, the extension "odt".
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
        const PickedFile picked = showSaveDialog(*platform, ShellValues::get().hiddenOwnerWindow,
                                                 name, folder, fileTypeOfExtension(extension));
        // After a cancel the URI is empty, so this writes just the NUL.
        answerInto(out, outSize, picked.uri);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The save-location dialog failed: " << exception.what());
        // Both handlers end the failure here, since an exception leaving a `noexcept` function
        // would end the process.
        out[0] = '\0';
    }
    catch (...)
    {
        out[0] = '\0';
    }
}

void revealInExplorer(const char* uri) noexcept
{
    if (uri == nullptr || *uri == '\0')
        return;
    try
    {
        ui::Platform* platform = EngineHookPlatform.load();
        const std::string path = FileUtil::localPathOf(uri);
        // An address that yields no local path is dropped without a log line.
        if (platform == nullptr || path.empty())
            return;
        if (!platform->revealInFolder(Util::utf8ToUtf16(path)))
            LOG_DBG("Could not show [" << Anonymizer::anonymizeUrl(uri) << "] in its folder");
    }
    catch (...)
    {
        // Showing a folder is a courtesy: nothing of it reaches the engine.
    }
}

std::optional<std::string> saveAsMessage(const std::string& tabUri, const PickedFile& chosen)
{
    const std::size_t dot = chosen.name.rfind('.');
    // Refuses a missing dot and a trailing one alike, as neither leaves a format to send. In
    // "report." the dot is at 6 and the size is 7, so 6 + 1 matches; "report.odt" passes with
    // "odt".
    if (dot == std::string::npos || dot + 1 == chosen.name.size())
    {
        LOG_ERR("No file name extension in '" << Anonymizer::anonymizeUrl(chosen.uri) << "'");
        return std::nullopt;
    }
    std::string url = chosen.uri;
    std::string options;
    // Saving a recovered document over its own file takes the recovered content over.
    if (recoveredDocumentFor(tabUri) &&
        equalsIgnoringCase(fileUriToWindowsPath(chosen.uri), fileUriToWindowsPath(tabUri)))
    {
        // The two addresses may be spelled differently, for instance in letter case, though they
        // name one file; the message carries the tab's own spelling.
        url = tabUri;
        options = "TakeOwnership";
    }
    return "saveas url=" + url + " format=" + chosen.name.substr(dot + 1) + " options=" + options;
}

void postSaveAsCancelled(ui::Platform& platform, const DocumentTab& tab)
{
    // Posted, not run here, so the payload carries its own copy of the script.
    platform.post(tab.window.load(), WM_RUN_SCRIPT, 0, tab.id,
                  ui::Payload::of(std::string(SaveAsCancelledScript)));
}
