// The page's file commands; see FileCommands.hpp.

#include "windows/vado/FileCommands.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/Platform.hpp"
#include "windows/vado/CrashReport.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/FileDialogs.hpp"
#include "windows/vado/NewDocuments.hpp"
#include "windows/vado/ShellClipboard.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Exception.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace FileCommands
{

namespace
{

/// The document type that no Save As type list belongs to.
constexpr unsigned UnknownDocumentType = ~0U;

/// The value of the parameter `name` of a message, or nullopt when it has none.
std::optional<std::string> parameter(const std::string& message, std::string_view name)
{
    std::string value;
    if (!ZIRAProtocol::getTokenString(StringVector::tokenize(message), name, value))
        return std::nullopt;
    return value;
}

/// The text after the last "." of a file name; empty when it has none or nothing follows it.
std::string extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

/// The extension of the last component of a local path.
std::string extensionOfPath(const std::string& path)
{
    return extensionOf(path.substr(path.rfind('/') + 1));
}

/// What the Save dialog may propose for a name the page gave: its last path segment without
/// control characters, so that the proposal never names another folder; empty when nothing of a
/// name is left.
std::string bareFileName(const std::string& name)
{
    std::string bare;
    for (const char c : std::string_view(name).substr(name.rfind('/') + 1))
    {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            bare += c;
    }
    return bare == "." || bare == ".." ? std::string() : bare;
}

/// Whether `path` is a file the engine exported: a regular file, no link, right inside a folder
/// "tvexport-XXXXXX" of the user's, itself right inside the system's temporary folder (where the
/// engine writes each export). Anything else the page names is not offered.
bool isEngineExport(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error || !fs::is_regular_file(fs::symlink_status(path, error)) || error)
        return false;
    const fs::path temporary = fs::canonical(fs::temp_directory_path(error), error);
    if (error)
        return false;
    const fs::path folder = canonical.parent_path();
    const std::string folderName = folder.filename().string();
    struct stat st
    {
    };
    return folder.parent_path() == temporary && folderName.size() == 15 &&
           folderName.starts_with("tvexport-") && ::lstat(folder.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           canonical == folder / fs::path(path).filename();
}

/// A Start page from which a document is opened makes way for it.
void replaceStartPage(ui::Platform& platform, DocumentTab& tab)
{
    if (tab.mode != TabMode::StartPage)
        return;
    tab.replacedByDocument = true;
    platform.post(tab.window.load(), WM_CLOSE_TAB, static_cast<std::uintptr_t>(tab.id), 0);
}

/// Queues files to open and asks the hidden owner window for the first when it was idle.
void queueToOpen(ui::Platform& platform, const std::vector<PickedFile>& files)
{
    ShellValues& values = ShellValues::get();
    const bool wasIdle = values.filesToOpen.empty();
    for (const PickedFile& file : files)
        values.filesToOpen.push_back(ShellValues::QueuedFile{file.name, file.uri});
    if (wasIdle && !files.empty())
        platform.post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
}

/// The engine document of the tab, or null while none is loaded.
TVKitDocument* engineDocumentOf(const DocumentTab& tab)
{
    return tab.appDocId > 0
               ? DocumentData::getOVKitDocument(static_cast<std::uint32_t>(tab.appDocId))
               : nullptr;
}

/// The kind number of "newdoc"'s type word, or nullopt.
std::optional<int> newDocumentKind(const std::string& type)
{
    static constexpr const char* Types[] = {"writer", "calc", "impress", "draw"};
    for (int kind = 0; kind < 4; ++kind)
    {
        if (type == Types[kind])
            return kind;
    }
    return std::nullopt;
}

} // namespace

void downloadAs(DocumentWindows& windows, DocumentTab& tab, const std::string& message)
{
    const std::optional<std::string> name = parameter(message, "name");
    if (!name)
    {
        LOG_ERR("No name parameter in message '" << message << "'");
        return;
    }
    const std::string extension = extensionOf(bareFileName(*name));
    if (extension.empty())
    {
        LOG_ERR("No file name extension in '" << message << "'");
        return;
    }
    const std::size_t dot = tab.name.rfind('.');
    const std::string defaultName = bareFileName(
        (dot == std::string::npos ? tab.name : tab.name.substr(0, dot)) + '.' + extension);
    const PickedFile chosen = showSaveDialog(windows.platform(), tab.window.load(), defaultName,
                                             std::string(), fileTypeOfExtension(extension));
    if (chosen.uri.empty())
        return;
    TVKitDocument* document = engineDocumentOf(tab);
    if (document == nullptr)
    {
        LOG_ERR("downloadas: the document of tab " << tab.id << " is not loaded");
        return;
    }
    if (!ovkit::saveAs(document, chosen.uri, extension, std::nullopt))
        LOG_ERR("downloadas: the engine could not save a copy as " << extension);
}

void exportFile(DocumentWindows& windows, DocumentTab& tab, const std::string& message)
{
    const std::optional<std::string> url = parameter(message, "url");
    if (!url)
    {
        LOG_ERR("No url parameter in message '" << message << "'");
        return;
    }
    const std::string source = FileUtil::localPathOf(*url);
    std::error_code error;
    if (source.empty() || !std::filesystem::is_regular_file(source, error))
    {
        LOG_ERR("exportfile: source file not found: " << (source.empty() ? *url : source));
        return;
    }
    if (!isEngineExport(source))
    {
        LOG_ERR("exportfile: refusing a file that the engine did not export: " << source);
        return;
    }
    const std::string extension = extensionOfPath(source);
    const PickedFile chosen =
        showSaveDialog(windows.platform(), tab.window.load(), "image." + extension, std::string(),
                       fileTypeOfExtension(extension));
    if (chosen.uri.empty())
        return;
    const std::string destination = FileUtil::localPathOf(chosen.uri);
    if (!std::filesystem::copy_file(source, destination,
                                    std::filesystem::copy_options::overwrite_existing, error))
    {
        LOG_ERR("exportfile: failed to copy to '" << destination << "': " << error.message());
        return;
    }
    LOG_INF("exportfile: saved image to " << destination);
}

void extensionSaveFile(DocumentWindows& windows, DocumentTab& tab, const std::string& message)
{
    const StringVector tokens = StringVector::tokenize(message);
    std::string data;
    if (!ZIRAProtocol::getTokenString(tokens, "data", data))
    {
        LOG_ERR("extensionsavefile: no data= in message '" << message << "'");
        return;
    }
    std::string name;
    if (ZIRAProtocol::getTokenString(tokens, "name", name))
    {
        try
        {
            name = Uri::decode(name);
        }
        catch (const Poco::Exception& exception)
        {
            LOG_ERR("extensionsavefile: the name is not well encoded: " << exception.displayText());
            return;
        }
    }
    name = bareFileName(name);
    if (name.empty())
        name = "file";
    std::string bytes;
    const std::string failure = Util::base64DecodeInto(data.data(), data.size(), bytes);
    if (!failure.empty())
    {
        LOG_ERR("extensionsavefile: base64 decode failed: " << failure);
        return;
    }
    const std::string extension = extensionOf(name);
    const PickedFile chosen =
        showSaveDialog(windows.platform(), tab.window.load(), name, std::string(),
                       extension.empty() ? FileTypeFilters() : fileTypeOfExtension(extension));
    if (chosen.uri.empty())
        return;
    const std::string path = FileUtil::localPathOf(chosen.uri);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || !file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        !file.flush())
    {
        LOG_ERR("extensionsavefile: failed to write '" << path << "'");
        return;
    }
    LOG_INF("extensionsavefile: saved " << path);
}

void openDocuments(DocumentWindows& windows, DocumentTab& tab)
{
    static const FileTypeFilters OpenFileTypes = {
        {u"", u"*.odt;*.fodt;*.docx;*.docm;*.doc;*.rtf;*.txt;*.md;*.ods;*.fods;*.xlsx;*.xlsm;"
              u"*.xls;*.odp;*.fodp;*.pptx;*.pptm;*.ppsx;*.ppt"},
        {u"", u"*.*"},
    };
    ui::Platform& platform = windows.platform();
    const std::vector<PickedFile> chosen =
        showOpenDialog(platform, tab.window.load(), std::u16string(), OpenFileTypes, true);
    if (chosen.empty())
        return;
    queueToOpen(platform, chosen);
    if (tab.mode == TabMode::StartPage)
        replaceStartPage(platform, tab);
    else
        platform.post(tab.window.load(), WM_RUN_SCRIPT, 0, tab.id,
                      ui::Payload::of(std::string(ReturnToDocumentViewScript)));
}

void saveDocumentAs(DocumentWindows& windows, DocumentTab& tab)
{
    ui::Platform& platform = windows.platform();
    TVKitDocument* document = engineDocumentOf(tab);
    // Without a loaded document only the tab's own extension is offered.
    const unsigned documentType =
        document ? static_cast<unsigned>(ovkit::getDocumentType(document)) : UnknownDocumentType;
    const SaveAsChoice choice = chooseSaveAsFileTypes(documentType, tab.name);
    PickedFile chosen;
    try
    {
        chosen = showSaveDialog(platform, tab.window.load(), tab.name, std::string(),
                                choice.fileTypes, choice.typeIndex);
    }
    catch (const FileDialogError& error)
    {
        // The page waits for the end of its Save As either way.
        LOG_ERR("Save As of tab " << tab.id << " failed: " << error.what());
    }
    if (chosen.uri.empty())
    {
        postSaveAsCancelled(platform, tab);
        return;
    }
    const std::optional<std::string> request = saveAsMessage(tab.uri, chosen);
    if (!request)
    {
        postSaveAsCancelled(platform, tab);
        return;
    }
    // Straight to the socket: the server takes it even while the tab's reader is not running.
    if (tab.fakeSocket < 0 || fakeSocketWrite(tab.fakeSocket, request->data(), request->size()) !=
                                  static_cast<ssize_t>(request->size()))
    {
        LOG_ERR("Save As of tab " << tab.id << " could not be sent to the server");
        postSaveAsCancelled(platform, tab);
    }
}

void newDocument(DocumentWindows& windows, DocumentTab& tab, const std::string& message)
{
    const std::optional<std::string> type = parameter(message, "type");
    if (!type)
    {
        LOG_ERR("No type parameter in message '" << message << "'");
        return;
    }
    std::optional<std::string> name = parameter(message, "basename");
    if (!name)
    {
        LOG_ERR("No basename parameter in message '" << message << "'");
        return;
    }
    const std::string templateName = parameter(message, "template").value_or(std::string());
    const std::optional<int> kind = newDocumentKind(*type);
    if (!kind)
    {
        LOG_ERR("Unexpected type in newdoc message '" << message << "'");
        return;
    }
    ui::Platform& platform = windows.platform();
    std::string path;
    newDocumentFromTemplate(platform, path, *kind, templateName, *name);
    if (path.empty())
    {
        // Nothing replaces a Start page then: it stays, and so does the program it may be
        // the only tab of.
        LOG_WRN("No new document was made for message '" << message << "'");
        return;
    }
    const PickedFile file = pickedFileOfPath(path);
    windows.openDocumentTab(file.name, file.uri, TabMode::NewDocument);
    // Only now that the new document has its tab.
    replaceStartPage(platform, tab);
}

void textToClipboard(ui::Platform& platform, const std::u16string& text)
{
    if (!putTextOnClipboard(platform, text))
        LOG_DBG("The page's text did not reach the clipboard");
}

std::string saveCrashReportCopy(DocumentWindows& windows, const DocumentTab& tab)
{
    const std::u16string& dump = ShellValues::get().pendingCrashDump;
    if (dump.empty())
        return std::string();
    const PickedFile chosen = showSaveDialog(
        windows.platform(), tab.window.load(), Util::utf16ToUtf8(CrashReport::savedCopyName(dump)),
        std::string(), FileTypeFilters{{u"Crash report", u"*.dmp"}});
    if (chosen.uri.empty())
        return std::string();
    const std::string path = FileUtil::localPathOf(chosen.uri);
    std::error_code error;
    if (path.empty() ||
        !std::filesystem::copy_file(Util::utf16ToUtf8(dump), path,
                                    std::filesystem::copy_options::overwrite_existing, error))
    {
        LOG_WRN("Saving a copy of the crash report to " << path << " failed");
        return std::string();
    }
    return path;
}

} // namespace FileCommands
