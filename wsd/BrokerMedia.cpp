// Files beside the document: the embedded media the kit reported, served to the desktop shell
// by id, and the insert-file directory where files to insert are staged for the kit.
//
// Both live in the kit's private documents folder (DesktopPaths::getJailDocsDir): a media URL
// the kit reported is served only when it names an existing file inside that folder, so that a
// description can never hand the shell a file from elsewhere; staged files go into its
// "insertfile" folder, where the kit's file insertion looks them up.

#include "wsd/BrokerMedia.hpp"

#include "wsd/BrokerContext.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <string>

namespace
{

/// The staging folder in the documents folder, as the kit names it.
constexpr const char* InsertFileFolder = "insertfile/";

constexpr std::size_t InsertFileNameLength = 16;

/// The insert-file directory of the jail `jailId`, made when missing, without a closing "/";
/// empty when there is no documents folder or the directory would lie out of it.
std::string insertFileDirectory(const std::string& jailId)
{
    const std::string docs = DesktopPaths::getJailDocsDir(jailId);
    if (docs.empty())
        return {};
    std::string directory = FileUtil::buildLocalPathToJail(docs, InsertFileFolder);
    if (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    return directory;
}

} // namespace

void BrokerMedia::addEmbeddedMedia(const std::string& id, const std::string& description)
{
    LOG_TRC("Adding embeddedmedia with id [" << id << "]: " << description);
    MutexLock lock(_embeddedMediaMutex);
    _embeddedMedia[id] = description;
}

std::size_t BrokerMedia::getEmbeddedMediaCount() const
{
    MutexLock lock(_embeddedMediaMutex);
    return _embeddedMedia.size();
}

std::string BrokerMedia::getEmbeddedMediaPath(const std::string& id,
                                              const std::string& member) const
{
    std::string description;
    {
        MutexLock lock(_embeddedMediaMutex);
        const auto it = _embeddedMedia.find(id);
        if (it == _embeddedMedia.end())
        {
            LOG_ERR("Invalid media request in Doc [" << _broker.getDocId() << "] with tag [" << id
                                                     << ']');
            return {};
        }
        description = it->second;
    }

    LOG_TRC("Media: " << description);
    const std::string invalid =
        "Invalid media object in Doc [" + _broker.getDocId() + "] with tag [" + id + ']';

    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(description, object))
    {
        LOG_ERR(invalid << " (could not parse JSON)");
        return {};
    }
    if (JsonUtil::getJSONValue<std::string>(object, "id") != id)
    {
        LOG_ERR(invalid << " (ID does not match search)");
        return {};
    }

    const std::string url = JsonUtil::getJSONValue<std::string>(object, member);
    if (url.empty())
    {
        LOG_DBG("Media object in Doc [" << _broker.getDocId() << "] with tag [" << id
                                        << "] has no [" << member << ']');
        return {};
    }
    if (!Util::toLower(url).starts_with("file://"))
    {
        LOG_ERR(invalid << " (URL does not start with file://)");
        return {};
    }
    if (url.size() <= 8)
    {
        LOG_ERR(invalid << " (URL has no path)");
        return {};
    }

    // "file:///<path>": the path after the first 8 characters, as given.
    const std::string path = _broker.getJailRoot() + '/' + url.substr(8);
    const std::string docs = DesktopPaths::getJailDocsDir(_broker.getJailId());
    const std::string found = !docs.empty() && path.starts_with(docs)
                                  ? FileUtil::findFileInJail(docs, path.substr(docs.size()))
                                  : std::string();
    if (found.empty())
    {
        LOG_ERR(invalid << " (URL is no file of the document's folder)");
        return {};
    }
    return found;
}

std::string BrokerMedia::makeInsertFilePath() const
{
    const std::string directory = insertFileDirectory(_broker.getJailId());
    if (directory.empty())
        throw Poco::FileException("No insert-file directory for the jail", _broker.getJailId());
    return directory + '/' + Util::getRandomFilename(InsertFileNameLength);
}

bool BrokerMedia::moveToInsertFile(const std::string& sourcePath, const std::string& name) const
{
    try
    {
        const std::string directory = insertFileDirectory(_broker.getJailId());
        if (directory.empty())
            throw Poco::FileException("No insert-file directory for the jail", _broker.getJailId());
        // The name becomes part of a path: one plain name, never a way out of the folder.
        if (!Util::isSimpleFileName(name))
            throw Poco::InvalidArgumentException("Not a plain file name", name);
        Poco::File(sourcePath).renameTo(directory + '/' + name);
        return true;
    }
    catch (const std::exception& ex)
    {
        const auto* poco = dynamic_cast<const Poco::Exception*>(&ex);
        LOG_ERR("Failed to stage [" << sourcePath
                                    << "]: " << (poco ? poco->displayText() : ex.what()));
        return false;
    }
}
