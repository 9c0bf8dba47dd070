// The shell-extension registration; see ShellExtensions.hpp.

#include "windows/vado/ShellExtensions.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Index by index this table matches `MimeTypes` below (u".odt" and the text type both stand
// first), so an extension added, moved or removed needs the same change there. No code pairs the
// two: the registry script reads this one, the desktop entry the other.
constexpr std::array<const char16_t*, 26> Extensions = {
    u".odt", u".ott", u".odm", u".oth", u".ods",  u".ots",  u".odg",  u".otg", u".odp",
    u".otp", u".odf", u".odb", u".sxw", u".stw",  u".sxg",  u".sxc",  u".stc", u".sxi",
    u".sti", u".sxd", u".std", u".sxm", u".fodt", u".fods", u".fodg", u".fodp"};

// `scriptText` chains the three class ids: each extension names the persistent handler, and the
// handler's key names, under the filter interface, the filter itself. The braces belong to the
// text, as the ids are pasted unchanged into key names and values.
constexpr const char16_t* PersistentHandler = u"{3EE9BB34-748E-4FBA-B6A5-94C200A11455}";
constexpr const char16_t* FilterInterface = u"{89BCB740-6119-101A-BCB7-00DD010655AF}";
constexpr const char16_t* EngineFilter = u"{DEB88601-6245-4803-81A5-13082BB738FF}";

// Both property lists are pasted between quotes into the script without escaping, so neither may
// contain a quote or a backslash.
constexpr const char16_t* FullDetails =
    u"prop:System.PropGroup.Description;System.Title;System.Author;System.Subject;"
    u"System.Keywords;System.Comment;System.PropGroup.FileSystem;System.ItemNameDisplay;"
    u"System.ItemTypeText;System.ItemFolderPathDisplay;System.Size;System.DateCreated;"
    u"System.DateModified;System.FileAttributes";
constexpr const char16_t* PreviewDetails =
    u"prop:System.Title;*System.Author;*System.Subject;*System.Comment";

/// The MIME types of the extensions above, in their order, as the desktop's shared MIME
/// database names them.
constexpr std::array<const char*, 26> MimeTypes = {
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.text-template",
    "application/vnd.oasis.opendocument.text-master",
    "application/vnd.oasis.opendocument.text-web",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.spreadsheet-template",
    "application/vnd.oasis.opendocument.graphics",
    "application/vnd.oasis.opendocument.graphics-template",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.oasis.opendocument.presentation-template",
    "application/vnd.oasis.opendocument.formula",
    "application/vnd.oasis.opendocument.database",
    "application/vnd.sun.xml.writer",
    "application/vnd.sun.xml.writer.template",
    "application/vnd.sun.xml.writer.global",
    "application/vnd.sun.xml.calc",
    "application/vnd.sun.xml.calc.template",
    "application/vnd.sun.xml.impress",
    "application/vnd.sun.xml.impress.template",
    "application/vnd.sun.xml.draw",
    "application/vnd.sun.xml.draw.template",
    "application/vnd.sun.xml.math",
    "application/vnd.oasis.opendocument.text-flat-xml",
    "application/vnd.oasis.opendocument.spreadsheet-flat-xml",
    "application/vnd.oasis.opendocument.graphics-flat-xml",
    "application/vnd.oasis.opendocument.presentation-flat-xml"};

/// The program that refreshes the desktop's cache of the applications' MIME types.
constexpr const char* DesktopDatabaseUpdater = "update-desktop-database";

/// An importer still running when the wait ends is reported with the system's code for that.
constexpr int StillActive = 259;

/// `program` as the one argument of an Exec key: quoted, with the characters the quoting
/// reserves escaped, then escaped again as the key's string value; none for a path that cannot
/// be written there (a line break).
std::optional<std::string> execArgument(const std::string& program)
{
    // An entry file holds one key per line, so a line break in the path would end the Exec key
    // early and start another line.
    if (program.find_first_of("\n\r") != std::string::npos)
        return std::nullopt;
    std::string quoted = "\"";
    for (const char c : program)
    {
        // First pass, the quoting of Exec arguments: /opt/a$b becomes "/opt/a\$b", with the quotes
        // part of the text.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A percent sign starts a field code such as %F in an Exec line; doubled, it stands for
        // itself.
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    quoted += '"';
    // Second pass, over the finished quoting: a string value has its own backslash escapes, so
    // each backslash doubles and "/opt/a\$b" becomes "/opt/a\\$b". A backslash in the path itself
    // ends up as four. Swapping the passes would give a different, wrong count.
    std::string value;
    for (const char c : quoted)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

/// Runs the desktop's cache updater, when the host has it, on `folder`: no shell between, the
/// folder one argument. A failure is logged; nothing else depends on it.
void refreshDesktopDatabase(const std::string& folder)
{
    const char* searchPath = std::getenv("PATH");
    Poco::Path program;
    // Without a PATH there is nothing to search; that case and a program not found end the same
    // way, with a debug line only, since the entry is already written.
    if (!searchPath || !Poco::Path::find(searchPath, DesktopDatabaseUpdater, program))
    {
        LOG_DBG("No " << DesktopDatabaseUpdater << " on this host: the desktop reads the entry "
                      << "when it next looks");
        return;
    }
    try
    {
        // Only the error stream is captured, to be quoted in the warning below.
        Poco::Pipe errors;
        const Poco::ProcessHandle handle =
            Poco::Process::launch(program.toString(), {folder}, nullptr, nullptr, &errors);
        Poco::PipeInputStream stream(errors);
        // Read to the end of the stream before waiting: an updater that fills the pipe would block
        // until someone reads it, and a wait placed first would then never return.
        const std::string said{std::istreambuf_iterator<char>(stream),
                               std::istreambuf_iterator<char>()};
        if (const int code = handle.wait(); code != 0)
            LOG_WRN(DesktopDatabaseUpdater << " ended with " << code << ": " << said);
    }
    catch (const Poco::Exception& ex)
    {
        LOG_WRN("Cannot run " << program.toString() << ": " << ex.displayText());
    }
}

// Builds the script in four groups: a handler key per extension, the handler's class, the filter
// registered under it, and the property lists per extension. Each key line is followed by its
// values and an empty line, which separates it from the next key.
std::u16string scriptText()
{
    // The opening bracket is part of this prefix and each use adds the closing one, as in
    // [HKEY_CURRENT_USER\Software\Classes\.odt\PersistentHandler]. The root is the current user's,
    // so the import does not touch the machine-wide keys.
    constexpr const char16_t* Classes = u"[HKEY_CURRENT_USER\\Software\\Classes\\";
    // The importer recognises the file format by this first line, so nothing but the byte-order
    // mark may come before it.
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
    for (const char16_t* extension : Extensions)
    {
        text += Classes + std::u16string(extension) + u"\\PersistentHandler]\r\n";
        // The at sign sets the default value of the key named just above.
        text += u"@=\"" + std::u16string(PersistentHandler) + u"\"\r\n\r\n";
    }
    text += Classes + std::u16string(u"CLSID\\") + PersistentHandler + u"]\r\n";
    text += u"@=\"Tarvelsuite ODF IFilter Persistent Handler\"\r\n\r\n";
    text += Classes + std::u16string(u"CLSID\\") + PersistentHandler +
            u"\\PersistentAddinsRegistered\\" + FilterInterface + u"]\r\n";
    text += u"@=\"" + std::u16string(EngineFilter) + u"\"\r\n\r\n";
    for (const char16_t* extension : Extensions)
    {
        text += Classes + std::u16string(u"SystemFileAssociations\\") + extension + u"]\r\n";
        text += u"\"FullDetails\"=\"" + std::u16string(FullDetails) + u"\"\r\n";
        text += u"\"PreviewDetails\"=\"" + std::u16string(PreviewDetails) + u"\"\r\n\r\n";
    }
    return text;
}

/// Writes `bytes` as the new content of `path`; false when the file cannot be made or written
/// whole (a part written is removed again, so that no torn script is imported).
bool writeNewFile(const std::string& path, const std::string& bytes)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
    // script is not written through it to another file. The mode counts only when the file is
    // created; an existing one is emptied and keeps its own.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from what has been written so
    // far.
    while (written < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal that arrives before any byte is written is no failure; the same write is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // The close stands first so that it runs even after a short write, and its result counts
    // because some file systems report a write error only then.
    const bool whole = ::close(fd) == 0 && written == bytes.size();
    if (!whole)
        ::unlink(path.c_str());
    return whole;
}

} // namespace

std::string documentTypesDesktopEntry(const std::string& program)
{
    const std::optional<std::string> exec = execArgument(program);
    if (!exec)
        return {};
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + Util::utf16ToUtf8(ProductName) +
        "\nExec=" + *exec + " %F\nTerminal=false\nCategories=Office;\nMimeType=";
    // Each type is followed by a semicolon, the last one included, as lists in desktop entries are
    // written.
    for (const char* type : MimeTypes)
        entry += std::string(type) + ';';
    return entry + '\n';
}

void registerDocumentTypes(ui::Platform& platform)
{
    const std::optional<std::u16string> dataHome =
        platform.knownFolder(ui::KnownFolder::LocalAppData);
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read and a path that cannot be quoted both give an empty entry, so one
    // test below covers them.
    const std::string entry = ec ? std::string() : documentTypesDesktopEntry(program.string());
    if (!dataHome || entry.empty())
    {
        LOG_WRN("The document types are not registered with the desktop: "
                << (dataHome ? "the program's path cannot be named" : "no user data folder"));
        return;
    }
    const std::string folder = Util::utf16ToUtf8(*dataHome) + "/applications";
    // This call sets `ec` anew, so the test below sees only its outcome; a folder that already
    // exists is no error.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + '/' + DesktopEntryName;
    if (ec || !FileUtil::writeFileAtomic(path, entry, 0644))
    {
        LOG_WRN("The document types are not registered with the desktop: cannot write ["
                << path << ']' << (ec ? ": " + ec.message() : std::string()));
        return;
    }
    // Runs last because the updater builds its cache from the entries it finds in the folder.
    refreshDesktopDatabase(folder);
}

std::string odfShellExtensionScript()
{
    const std::u16string text = u"\uFEFF" + scriptText();
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text)
    {
        // Low byte first, whatever the byte order of the host: the mark U+FEFF becomes FF FE, and
        // an opening bracket 5B 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

void registerOdfShellExtensions(ui::Platform& platform)
{
    const std::string script = odfShellExtensionScript();

    // The program's own data folder, the test's when one is named: nothing is written where
    // another run keeps its files.
    const std::string folder = ShellValues::get().dataDir;
    if (folder.empty())
        return;
    ::mkdir(folder.c_str(), 0700);

    const std::string path = folder + "/register-shellext.reg";
    if (!writeNewFile(path, script))
        return;

    const std::optional<std::u16string> systemFolder =
        platform.knownFolder(ui::KnownFolder::System);
    if (!systemFolder)
        return;

    ui::LaunchRequest request;
    // The program and the script path are each quoted, so that a space in either does not split it
    // into two arguments.
    request.commandLine =
        u"\"" + *systemFolder + u"/reg.exe\" import \"" + Util::utf8ToUtf16(path) + u"\"";
    request.hidden = true;
    request.captureOutput = true;
    request.wait = std::chrono::milliseconds(5000);
    request.endIfStillRunning = true;
    const ui::LaunchResult result = platform.launchProcess(request);
    if (!result.started)
        return;

    // A missing exit code is read as `StillActive`, which is not 0, so an importer without one is
    // reported like one that failed.
    if (result.exitCode.value_or(StillActive) != 0)
    {
        std::string output = result.output;
        // For output of blanks only the search gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased and the placeholder below is used. For "no\r\n" it gives 1, and the erase
        // starts at 2.
        output.erase(output.find_last_not_of(" \t\r\n") + 1);
        Log::writeLine("registerOdfShellExtensions: reg.exe failed: " +
                       (output.empty() ? std::string("(no diagnostic on stderr)") : output));
    }
    ::unlink(path.c_str());
}
