// The stand-in engine's saving and exporting: ".kemo:Save" into the document's own file, saveAs
// in the document's format or as an export, the background exports of ".kemo:ExportToPDF",
// ".kemo:ExportToEPUB" and ".kemo:SaveGraphic", and the test controls that fail or pause the
// next save and choose how the next export ends.
//
// Every file is written through a temporary beside its target that is renamed over it once
// complete and flushed: a reader finds the old file or the whole new one, never a part of one.
//
// The exports are small stand-ins of the real formats: the document's text after a "%PDF-1.7"
// line for PDF, after an EPUB line for EPUB. They are written for reading back in tests, not
// for other programs.

#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tvengine
{

namespace
{

constexpr std::string_view PasswordStart = "Password=";
constexpr std::string_view PasswordEnd = "PASSWORDEND";
constexpr std::string_view ModifyPasswordStart = "PasswordToModify=";
constexpr std::string_view ModifyPasswordEnd = "PASSWORDTOMODIFYEND";

enum class ExportKind
{
    Pdf,
    Epub,
    Graphic
};

/// Whether the comma-separated `options` hold `name`.
bool hasOption(const char* options, std::string_view name)
{
    if (options == nullptr)
        return false;
    std::string_view rest(options);
    while (!rest.empty())
    {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

/// Where the value of the option `start` ... `end` lies in `options` (an option begins the text
/// or follows a comma; the value may hold commas itself): its offset and length.
std::optional<std::pair<std::size_t, std::size_t>>
findMarkedValue(std::string_view options, std::string_view start, std::string_view end)
{
    for (std::size_t at = options.find(start); at != std::string_view::npos;
         at = options.find(start, at + 1))
    {
        if (at != 0 && options[at - 1] != ',')
            continue;
        const std::size_t value = at + start.size();
        const std::size_t stop = options.find(end, value);
        if (stop == std::string_view::npos)
            return std::nullopt;
        return std::make_pair(value, stop - value);
    }
    return std::nullopt;
}

std::optional<std::string> markedValue(std::string_view options, std::string_view start,
                                       std::string_view end)
{
    const auto found = findMarkedValue(options, start, end);
    if (!found)
        return std::nullopt;
    return std::string(options.substr(found->first, found->second));
}

} // namespace

namespace
{

/// The random part of a temporary's name, as mkostemp fills it in.
constexpr std::string_view TemporaryRandom = "XXXXXX";

/// The folder and the name of a temporary of `path`: "." + name + "." + the random part.
std::pair<std::string, std::string> temporaryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {dir, '.' + name + '.'};
}

/// The process's file-creation mask, read without changing it (umask() would, for every thread);
/// the usual 022 where the kernel does not say.
mode_t creationMask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

/// Gives the temporary `fd` the permissions a replaced file keeps: the mode and, where the user
/// may set it, the group of the file at `path`; a new file gets what creating it would have
/// given (mkostemp makes every temporary 0600).
void takePermissionsOf(int fd, const std::string& path)
{
    struct stat old;
    if (::stat(path.c_str(), &old) != 0)
    {
        ::fchmod(fd, 0666 & ~creationMask());
        return;
    }
    // A group the user is no member of is refused (EPERM): the file then has the user's own.
    const bool groupKept =
        old.st_gid == ::getegid() || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    static_cast<void>(groupKept);
    ::fchmod(fd, old.st_mode & 07777);
}

} // namespace

int writeReplacing(const std::string& path, const std::string& text)
{
    const auto [dir, prefix] = temporaryOf(path);
    std::string temporary = dir + '/' + prefix + std::string(TemporaryRandom);

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    takePermissionsOf(fd, path);

    int error = 0;
    for (std::size_t written = 0; written < text.size() && error == 0;)
    {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (n == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

void removeReplacingTemporaries(const std::string& path)
{
    const auto [dir, prefix] = temporaryOf(path);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + TemporaryRandom.size() || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), statusError);
    }
}

namespace
{

/// The document's text: each part's name (when it has one), then its paragraphs or its rows
/// (cells separated by tabs), one line each.
std::string plainText(const Content& content)
{
    std::string text;
    for (const Part& part : content.parts)
    {
        if (!part.name.empty())
            text += part.name + '\n';
        for (const std::string& paragraph : part.paragraphs)
            text += paragraph + '\n';
        for (const std::vector<std::string>& row : part.rows)
        {
            for (std::size_t i = 0; i < row.size(); ++i)
                text += (i > 0 ? "\t" : "") + row[i];
            text += '\n';
        }
    }
    return text;
}

/// The bytes of an export of `content`.
std::string exportBytes(const Content& content, ExportKind kind)
{
    switch (kind)
    {
    case ExportKind::Pdf:
        return "%PDF-1.7\n" + plainText(content) + "%%EOF\n";
    case ExportKind::Epub:
        return "EPUB application/epub+zip\n" + plainText(content);
    case ExportKind::Graphic:
        break;
    }
    return {};
}

const char* extensionOf(ExportKind kind)
{
    switch (kind)
    {
    case ExportKind::Pdf:
        return "pdf";
    case ExportKind::Epub:
        return "epub";
    case ExportKind::Graphic:
        break;
    }
    return "png";
}

/// Writes the export of `content` as "<stem of documentPath>.<kind's extension>" into a new
/// folder of its own under the temporary folder: its "file:" URL, or "ERROR".
std::string writeExport(const Content& content, const std::string& documentPath, ExportKind kind)
{
    try
    {
        std::string folder = (std::filesystem::temp_directory_path() / "tvexport-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) // mode 0700: only we read what we export
            return "ERROR";
        std::string stem = std::filesystem::path(documentPath).stem().string();
        if (stem.empty())
            stem = "export";
        const std::string path = folder + '/' + stem + '.' + extensionOf(kind);
        if (writeReplacing(path, exportBytes(content, kind)) != 0)
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return "ERROR";
        }
        return fileUrlOf(path);
    }
    catch (const std::exception&)
    {
        return "ERROR";
    }
}

std::string compact(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

} // namespace

std::string fileUrlOf(const std::string& path)
{
    static const char* const Hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            url += c;
        else
        {
            url += '%';
            url += Hex[byte >> 4];
            url += Hex[byte & 0xF];
        }
    }
    return url;
}

std::string EngineDocument::optionsForLog(const char* options)
{
    if (options == nullptr)
        return logText(nullptr);
    std::string text(options);
    for (const auto& [start, end] :
         {std::pair{PasswordStart, PasswordEnd}, std::pair{ModifyPasswordStart, ModifyPasswordEnd}})
        if (const auto found = findMarkedValue(text, start, end))
            text.replace(found->first, found->second, "password");
    return logText(text.c_str());
}

void EngineDocument::holdIfSavePaused(UniqueMutexLock& lock)
{
    if (!_pauseNextSave)
        return;
    _pauseNextSave = false;
    _savePaused = true;
    _saveCv.notifyAll();
    while (_savePaused)
        _saveCv.wait(lock);
}

bool EngineDocument::saveAs(const char* url, const char* format, const char* options)
{
    const std::string target = url != nullptr ? pathOfFileUrl(url) : std::string();
    if (target.empty())
    {
        _engine->setError(std::string("Cannot save to ") + (url != nullptr ? url : "no URL") +
                          ": not a file URL");
        return false;
    }

    std::string name =
        format != nullptr && *format != '\0' ? std::string(format) : tvengine::extensionOf(target);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<ExportKind> exportKind;
    if (name == "pdf")
        exportKind = ExportKind::Pdf;
    else if (name == "epub")
        exportKind = ExportKind::Epub;
    DocumentType type;
    if (!exportKind &&
        (!tvengine::typeOfPath("x." + name, type) || static_cast<int>(type) != _type))
    {
        _engine->setError("Cannot save the document as '" + name + "'");
        return false;
    }

    std::string error;
    {
        UniqueMutexLock lock(_mutex);
        holdIfSavePaused(lock);
        // A failure the test asked for writes nothing, as a failed write leaves the target.
        int failure = std::exchange(_failNextSave, 0);
        if (failure == 0 && exportKind)
            failure = writeReplacing(target, exportBytes(_content, *exportKind));
        else if (failure == 0)
        {
            Content written = _content;
            const std::string_view text = options != nullptr ? options : "";
            if (auto password = markedValue(text, PasswordStart, PasswordEnd))
                written.password = std::move(*password);
            if (auto password = markedValue(text, ModifyPasswordStart, ModifyPasswordEnd))
                written.modifyPassword = std::move(*password);
            failure = writeReplacing(target, formatContent(written, name == "csv"));
        }
        if (failure != 0)
            error = "Cannot write '" + target + "': " + std::strerror(failure);
        if (error.empty() && !exportKind && hasOption(options, "TakeOwnership"))
        {
            _url = url;
            _path = target;
            _modified = false;
        }
    }
    // The engine's own lock is taken apart from ours: it may call into documents under it.
    _engine->setError(error);
    if (error.empty() && !exportKind && hasOption(options, "TakeOwnership"))
        _engine->recovery().release(this);
    return error.empty();
}

void EngineDocument::save(const std::string& command, bool dontSaveIfUnmodified, bool notify)
{
    int viewId = 0;
    bool wasModified = false;
    bool unmodified = false;
    std::string error;
    std::vector<int> views;
    {
        UniqueMutexLock lock(_mutex);
        holdIfSavePaused(lock);
        viewId = _currentView;
        wasModified = _modified;
        unmodified = dontSaveIfUnmodified && !_modified;
        int failure = 0;
        if (!unmodified)
        {
            failure = std::exchange(_failNextSave, 0);
            if (failure == 0)
                failure = writeReplacing(
                    _path, formatContent(_content, tvengine::extensionOf(_path) == "csv"));
        }
        if (failure != 0)
            error = std::string("Cannot write the document: ") + std::strerror(failure);
        else if (!unmodified)
            _modified = false;
        views = viewsWithCallback();
    }

    if (!unmodified && error.empty())
        _engine->recovery().release(this);

    std::vector<Notice> notices;
    if (notify)
    {
        Poco::JSON::Object::Ptr result = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        result->set("type", "string");
        result->set("value", unmodified ? std::string("unmodified") : error);
        Poco::JSON::Object::Ptr reply = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        reply->set("commandName", command);
        reply->set("success", !unmodified && error.empty());
        reply->set("result", result);
        reply->set("wasModified", wasModified);
        notices.push_back({{viewId}, TVKIT_CALLBACK_KEMO_COMMAND_RESULT, compact(reply)});
    }
    if (wasModified && !unmodified && error.empty())
        notices.push_back(
            {std::move(views), TVKIT_CALLBACK_STATE_CHANGED, ".kemo:ModifiedStatus=false"});
    if (!notices.empty())
        notifyFromMainLoop(std::move(notices));
}

void EngineDocument::startExport(const std::string& command)
{
    const std::string name = command.substr(0, command.find('?'));
    const ExportKind kind = name == ".kemo:ExportToPDF"    ? ExportKind::Pdf
                            : name == ".kemo:ExportToEPUB" ? ExportKind::Epub
                                                           : ExportKind::Graphic;
    Content content;
    std::string path;
    int viewId = 0;
    std::string outcome;
    {
        MutexLock lock(_mutex);
        content = _content;
        path = _path;
        viewId = _currentView;
        outcome = std::exchange(_nextExportOutcome, std::string());
    }
    // This engine draws no graphic of a selection: such an export ends as an error.
    if (outcome.empty() && kind == ExportKind::Graphic)
        outcome = "ERROR";

    std::weak_ptr<EngineDocument> weak = weak_from_this();
    _engine->worker().post(
        [weak, viewId, kind, content = std::move(content), path = std::move(path),
         outcome = std::move(outcome)]
        {
            if (std::shared_ptr<EngineDocument> document = weak.lock())
                document->fireViewCallback(viewId, TVKIT_CALLBACK_EXPORT_FILE, "PENDING");
            const std::string end = outcome.empty() ? writeExport(content, path, kind) : outcome;
            if (std::shared_ptr<EngineDocument> document = weak.lock())
                document->fireViewCallback(viewId, TVKIT_CALLBACK_EXPORT_FILE, end.c_str());
        });
}

void EngineDocument::failNextSaveForTest(int errnoValue)
{
    MutexLock lock(_mutex);
    _failNextSave = errnoValue;
}

void EngineDocument::pauseNextSaveForTest()
{
    MutexLock lock(_mutex);
    _pauseNextSave = true;
}

void EngineDocument::resumeSaveForTest()
{
    {
        MutexLock lock(_mutex);
        _pauseNextSave = false;
        _savePaused = false;
    }
    _saveCv.notifyAll();
}

bool EngineDocument::waitForPausedSaveForTest(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(_mutex);
    while (!_savePaused && _saveCv.waitUntil(lock, deadline))
    {
    }
    return _savePaused;
}

void EngineDocument::setNextExportOutcomeForTest(std::string outcome)
{
    MutexLock lock(_mutex);
    _nextExportOutcome = std::move(outcome);
}

} // namespace tvengine
