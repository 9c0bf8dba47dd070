/*
 * Carries a document between an account tab's page and the server by way of a file in the
 * temporary folder, and reads bundled files for pages. answerCall picks the handler by the call's
 * word, and the handlers that take an argument unpack it with leadingTexts. writeRemoteDocFile
 * creates the file, ends the tab's old connection and gives the tab a new socket, id and uri, but
 * does not connect: the page's next HULLO does that. readLocalDocBytes later reads the file
 * through that uri.
 */
#include "windows/vado/RemoteDocuments.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/NewDocuments.hpp"
#include "windows/vado/TextHelpers.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/URI.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace RemoteDocuments
{

namespace
{

/// The first `count` elements of the JSON array `argument`, each a JSON string; nullopt when
/// the argument is no such array.
std::optional<std::vector<std::string>> leadingTexts(const std::string& argument, std::size_t count)
{
    Poco::JSON::Array::Ptr array;
    try
    {
        const Poco::Dynamic::Var value = JsonUtil::parseValue(argument);
        if (value.type() == typeid(Poco::JSON::Array::Ptr))
            array = value.extract<Poco::JSON::Array::Ptr>();
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
    // Only a lower bound: with count 2, a three-element array passes and its last element is
    // ignored.
    if (!array || array->size() < count)
        return std::nullopt;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Poco::Dynamic::Var element = array->get(static_cast<unsigned>(i));
        // extract throws when the element holds another type, and the try block above has ended,
        // so a number or null has to be turned away here.
        if (!element.isString())
            return std::nullopt;
        texts.push_back(element.extract<std::string>());
    }
    return texts;
}

/// Writes `bytes` to a new file in the temporary folder named for `extension`: its path, or ""
/// (nothing left behind) when it cannot be made or written. A name that is taken already is
/// never opened; another is drawn.
std::string writeNewLocalCopy(const std::string& extension, const std::string& bytes)
{
    const std::string folder = FileUtil::getSysTempDirectoryPath();
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const std::string path =
            folder + '/' + LocalCopyPrefix + Util::getRandomFilename(6) + '.' + extension;
        // O_EXCL makes the creation fail on an existing name, a symbolic link included, so the
        // bytes go only into a file made here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }
        std::size_t written = 0;
        while (written < bytes.size())
        {
            // A write may take fewer bytes than offered: if 4096 of 10000 go through, the next
            // round starts at offset 4096 with 5904 left. Other failures leave written short,
            // which the check after the loop detects.
            const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += static_cast<std::size_t>(count);
        }
        // close stands first so that it runs even after a short write; its own failure counts too,
        // since a write error may surface only then.
        if (::close(fd) != 0 || written != bytes.size())
        {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

// Poco escapes characters such as a blank, which becomes %20, so the uri stays one word in the
// handshake, where a blank separates it from the id.
std::string fileUriOf(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri.toString();
}

} // namespace

void openAccountWindow(DocumentWindows& windows, const std::string& address)
{
    std::string site;
    try
    {
        const Poco::URI uri(address);
        // Poco lower-cases the scheme while parsing, so "HTTPS" passes too. A wrong scheme, a
        // missing host and a parse error each leave site empty and share the refusal below.
        if ((uri.getScheme() == "http" || uri.getScheme() == "https") && !uri.getHost().empty())
            site = originOf(uri);
    }
    catch (const Poco::Exception&)
    {
        site.clear();
    }
    if (site.empty())
    {
        LOG_WRN("Can't open an account window: the address is not valid");
        return;
    }
    // The window opens at the site's origin; the account code takes the tab to the address.
    windows.makeAccountWindow(site, false,
                              openAccountWindowCompletion(windows, Util::utf8ToUtf16(address)));
}

// The checks and the file write come first and the tab is changed only afterwards, so a refused
// call leaves the open document and its connection as they were.
std::string writeRemoteDocFile(DocumentWindows& windows, DocumentTab& tab,
                               const std::string& argument)
{
    if (tab.mode != TabMode::Account)
    {
        LOG_WRN("A remote document was not written: the call is not from an account window");
        return {};
    }
    const std::optional<std::vector<std::string>> texts = leadingTexts(argument, 2);
    if (!texts)
    {
        LOG_WRN("A remote document was not written: the call has no name and bytes");
        return {};
    }
    const std::string& name = (*texts)[0];
    const std::string extension = FileUtil::extractFileExtension(name);
    if (!Util::isAlphaNumeric(extension))
    {
        LOG_WRN("A remote document was not written: the name has no plain extension");
        return {};
    }
    if (documentKindOf(name) == "other")
    {
        LOG_WRN("A remote document was not written: ." << extension << " is not a document type");
        return {};
    }
    const std::string path = writeNewLocalCopy(extension, Util::base64Decode((*texts)[1]));
    if (path.empty())
    {
        LOG_ERR("A remote document was not written: its local copy could not be written");
        return {};
    }

    // The old document's reader is joined before the tab names another one.
    tab.disconnectFromServer();
    // tempFile still names the previous copy here; the removal must come before the field is
    // overwritten, or that path is lost.
    if (!tab.tempFile.empty())
        FileUtil::removeFile(tab.tempFile);
    // Disconnecting left fakeSocket at -1, and HULLO ignores a tab in that state, so the tab needs
    // a fresh socket before the page sends it.
    tab.fakeSocket = fakeSocketSocket();
    tab.appDocId = nextAppDocId();
    if (const std::shared_ptr<DocumentData> data =
            DocumentData::tryGet(static_cast<std::uint32_t>(tab.appDocId)))
    {
        data->isRemote = true;
        data->remoteOrigin = tab.editorFrameOrigin;
    }
    tab.name = name;
    tab.uri = fileUriOf(path);
    tab.tempFile = path;
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    windows.platform().setWindowText(tab.window.load(), updateWindowTitle(tab, web.get()));
    return path;
}

std::string readLocalDocBytes(const DocumentTab& tab)
{
    // Whatever the tab's mode: the page reads back the document its tab holds, which for a
    // remote document is the local copy that writeRemoteDocFile made.
    std::string bytes;
    const std::string path = FileUtil::localPathOf(tab.uri);
    if (path.empty() ||
        FileUtil::readFile(path, bytes, std::numeric_limits<std::int64_t>::max()) < 0)
    {
        LOG_ERR("The local copy of a remote document cannot be read");
        return {};
    }
    return Util::base64Encode(bytes);
}

std::string getBundledFile(const std::string& argument)
{
    const std::optional<std::vector<std::string>> texts = leadingTexts(argument, 1);
    if (!texts)
    {
        LOG_WRN("A bundled file was not read: the call has no path");
        return {};
    }
    const std::string& given = (*texts)[0];
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = given.find('/', start);
        // For the last segment slash is npos, and substr cuts the oversized count at the end of
        // the text: "a/b.js" gives "a" and "b.js".
        segments.push_back(given.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const std::string path = bundledFileLocalPath(segments);
    if (path.empty())
    {
        LOG_WRN("A bundled file was not read: its path leads out of the folder");
        return {};
    }
    std::string bytes;
    if (FileUtil::readFile(path, bytes, MaxBundledFileBytes) < 0)
    {
        LOG_DBG('\'' << given << "' could not be read from VADO's bundled folder");
        return {};
    }
    return bytes;
}

// Words are compared exactly, and an unknown one gives the same empty text as a failed call.
std::string answerCall(DocumentWindows& windows, DocumentTab& tab, const std::string& word,
                       const std::string& argument)
{
    if (word == "writeRemoteDocFile")
        return writeRemoteDocFile(windows, tab, argument);
    if (word == "readLocalDocBytes")
        return readLocalDocBytes(tab);
    if (word == "getBundledFile")
        return getBundledFile(argument);
    return {};
}

} // namespace RemoteDocuments
