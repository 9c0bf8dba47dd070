// New documents from templates and the web files' path rule; see NewDocuments.hpp.

#include "windows/vado/NewDocuments.hpp"

#include "common/Anonymizer.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/ShellValues.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace
{

/// The Windows form of a host folder: "\" for "/".
std::string windowsForm(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

/// `text` percent-decoded; nullopt when it does not decode.
std::optional<std::string> decoded(const std::string& text)
{
    try
    {
        return Uri::decode(text);
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
}

std::vector<std::string> segmentsOf(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos)
            return segments;
        start = slash + 1;
    }
}

/// The folder new documents go to: the test documents folder, else the user's Documents.
std::string targetFolder(const ui::Platform& platform)
{
    const std::u16string& test = ShellValues::get().testDocumentsDir;
    if (!test.empty())
        return Util::utf16ToUtf8(test);
    const std::optional<std::u16string> documents =
        platform.knownFolder(ui::KnownFolder::Documents);
    return documents ? Util::utf16ToUtf8(*documents) : std::string();
}

/// Whether a decoded document name is a bare file name that stays in the target folder.
bool isBareFileName(const std::string& name)
{
    return FileUtil::isValidFilename(name) && name.find(':') == std::string::npos &&
           name.front() != '.';
}

} // namespace

bool isBundledPathAccepted(const std::vector<std::string>& segments)
{
    if (segments.empty())
        return false;
    return std::none_of(segments.begin(), segments.end(),
                        [](const std::string& segment)
                        {
                            return segment.empty() || segment.front() == '.' ||
                                   segment.find_first_of(std::string("/\\:\0", 4)) !=
                                       std::string::npos;
                        });
}

std::string bundledFilePath(const std::vector<std::string>& segments)
{
    if (!isBundledPathAccepted(segments))
        return {};
    std::string path = windowsForm(DesktopPaths::installationFolder()) + "..\\zira";
    for (const std::string& segment : segments)
        path += '\\' + segment;
    return path;
}

std::string bundledFileLocalPath(const std::vector<std::string>& segments)
{
    const std::string installation = DesktopPaths::installationFolder();
    if (!isBundledPathAccepted(segments) || installation.empty())
        return {};
    std::string path = installation + "../zira";
    for (const std::string& segment : segments)
        path += '/' + segment;
    return path;
}

DocumentTemplate defaultTemplateOf(int kind)
{
    switch (kind)
    {
    case 1:
        return {"Spreadsheet", "ods"};
    case 2:
        return {"Presentation", "odp"};
    case 3:
        return {"Drawing", "odg"};
    default:
        return {"TextDocument", "odt"};
    }
}

void newDocumentFromTemplate(ui::Platform& platform, std::string& path, int kind,
                             const std::string& templateName, std::string& name)
{
    path.clear();
    std::string templateFile;
    std::string extension;
    if (!templateName.empty())
    {
        const std::optional<std::string> decodedTemplate = decoded(templateName);
        templateFile = decodedTemplate ? bundledFileLocalPath(segmentsOf(*decodedTemplate)) : "";
        if (templateFile.empty())
        {
            LOG_ERR("The template [" << templateName << "] leads out of the web files' folder");
            return;
        }
        // Only the file name's own extension: a folder's "." names none.
        const std::string file = templateFile.substr(templateFile.rfind('/') + 1);
        const std::size_t dot = file.rfind('.');
        if (dot == std::string::npos)
        {
            LOG_ERR("The template [" << templateName << "] has no file name extension");
            return;
        }
        extension = file.substr(dot + 1);
    }
    else
    {
        const DocumentTemplate defaults = defaultTemplateOf(kind);
        const std::string installation = DesktopPaths::installationFolder();
        if (installation.empty())
            return;
        templateFile = installation + "../templates/" + defaults.name + '.' + defaults.extension;
        extension = defaults.extension;
        name = defaults.name;
    }

    const std::optional<std::string> baseName = decoded(name);
    if (!baseName || baseName->empty() || !isBareFileName(*baseName))
    {
        LOG_ERR("The new document's name [" << name << "] is not a plain file name");
        return;
    }
    const std::string folder = targetFolder(platform);
    if (folder.empty())
    {
        LOG_ERR("There is no Documents folder for the new document");
        return;
    }

    std::filesystem::path candidate;
    for (unsigned n = 0;; ++n)
    {
        std::string file = *baseName;
        if (n != 0)
            file += " (" + std::to_string(n) + ')';
        candidate = std::filesystem::path(folder) / (file + '.' + extension);
        std::error_code error;
        const bool exists = std::filesystem::exists(candidate, error);
        if (error)
            throw std::filesystem::filesystem_error("exists", candidate, error);
        if (!exists)
            break;
    }

    std::error_code error;
    // Fails when the name was taken meanwhile: nothing is overwritten.
    if (!std::filesystem::copy_file(templateFile, candidate, std::filesystem::copy_options::none,
                                    error))
    {
        LOG_ERR("Cannot make the new document [" << Anonymizer::anonymizeUrl(candidate.string())
                                                 << "] from [" << templateFile
                                                 << "]: " << error.message());
        return;
    }
    path = candidate.string();
}
