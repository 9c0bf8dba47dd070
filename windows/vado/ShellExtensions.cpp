// The shell-extension registration; see ShellExtensions.hpp.

#include "windows/vado/ShellExtensions.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::array<const char16_t*, 26> Extensions = {
    u".odt", u".ott", u".odm", u".oth", u".ods",  u".ots",  u".odg",  u".otg", u".odp",
    u".otp", u".odf", u".odb", u".sxw", u".stw",  u".sxg",  u".sxc",  u".stc", u".sxi",
    u".sti", u".sxd", u".std", u".sxm", u".fodt", u".fods", u".fodg", u".fodp"};

constexpr const char16_t* PersistentHandler = u"{3EE9BB34-748E-4FBA-B6A5-94C200A11455}";
constexpr const char16_t* FilterInterface = u"{89BCB740-6119-101A-BCB7-00DD010655AF}";
constexpr const char16_t* EngineFilter = u"{DEB88601-6245-4803-81A5-13082BB738FF}";

constexpr const char16_t* FullDetails =
    u"prop:System.PropGroup.Description;System.Title;System.Author;System.Subject;"
    u"System.Keywords;System.Comment;System.PropGroup.FileSystem;System.ItemNameDisplay;"
    u"System.ItemTypeText;System.ItemFolderPathDisplay;System.Size;System.DateCreated;"
    u"System.DateModified;System.FileAttributes";
constexpr const char16_t* PreviewDetails =
    u"prop:System.Title;*System.Author;*System.Subject;*System.Comment";

/// An importer still running when the wait ends is reported with the system's code for that.
constexpr int StillActive = 259;

std::u16string scriptText()
{
    constexpr const char16_t* Classes = u"[HKEY_CURRENT_USER\\Software\\Classes\\";
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
    for (const char16_t* extension : Extensions)
    {
        text += Classes + std::u16string(extension) + u"\\PersistentHandler]\r\n";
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
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool whole = ::close(fd) == 0 && written == bytes.size();
    if (!whole)
        ::unlink(path.c_str());
    return whole;
}

} // namespace

std::string odfShellExtensionScript()
{
    const std::u16string text = u"\uFEFF" + scriptText();
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text)
    {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

void registerOdfShellExtensions(ui::Platform& platform)
{
    const std::string script = odfShellExtensionScript();

    // Always the user's own folder, also when the data folder is a test's: the entries are the
    // user's.
    const std::optional<std::u16string> localAppData =
        platform.knownFolder(ui::KnownFolder::LocalAppData);
    if (!localAppData)
        return;
    const std::string folder =
        Util::utf16ToUtf8(*localAppData) + '/' + Util::utf16ToUtf8(ProductName);
    ::mkdir(folder.c_str(), 0700);

    const std::string path = folder + "/register-shellext.reg";
    if (!writeNewFile(path, script))
        return;

    const std::optional<std::u16string> systemFolder =
        platform.knownFolder(ui::KnownFolder::System);
    if (!systemFolder)
        return;

    ui::LaunchRequest request;
    request.commandLine =
        u"\"" + *systemFolder + u"/reg.exe\" import \"" + Util::utf8ToUtf16(path) + u"\"";
    request.hidden = true;
    request.captureOutput = true;
    request.wait = std::chrono::milliseconds(5000);
    request.endIfStillRunning = true;
    const ui::LaunchResult result = platform.launchProcess(request);
    if (!result.started)
        return;

    if (result.exitCode.value_or(StillActive) != 0)
    {
        std::string output = result.output;
        output.erase(output.find_last_not_of(" \t\r\n") + 1);
        Log::writeLine("registerOdfShellExtensions: reg.exe failed: " +
                       (output.empty() ? std::string("(no diagnostic on stderr)") : output));
    }
    ::unlink(path.c_str());
}
