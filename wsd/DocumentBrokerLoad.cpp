// Loading a document for its views, the conflict with a stored file changed behind the
// document's back and token refreshes; see DocumentBroker.hpp.

#include "wsd/DocumentBroker.hpp"

#include "common/Anonymizer.hpp"
#include "common/Authorization.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/TileCache.hpp"

#include <Poco/DigestStream.h>
#include <Poco/Path.h>
#include <Poco/SHA1Engine.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace
{

// Brings a document from local storage to the point where the kit can load it, and watches for
// changes to the stored file. The first load creates the storage and records the file's modified
// time; later loads reuse the storage and compare times. A time that neither an upload nor an
// earlier known state explains becomes a conflict, which is broadcast to the views and may stop
// the broker. The same comparison can be made without a load, and a refreshed token retries an
// upload that had failed.
std::string anonymized(const Poco::URI& uri)
{
    return Anonymizer::anonymizeUrl(uri.toString());
}

/// The SHA-1 of the file at `path` in lower-case hex, "" when it cannot be read.
std::string sha1Of(const std::string& path)
{
    std::ifstream in;
    FileUtil::openInputStream(path, in);
    if (!in)
        return std::string();
    Poco::SHA1Engine engine;
    Poco::DigestOutputStream digest(engine);
    char buffer[8192];
    // The last block is usually short: read() then fails but gcount() still holds its size. A file
    // of 10000 bytes gives 8192, then 1808 from the failed read, then 0, which ends the loop.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        digest.write(buffer, in.gcount());
    // Pushes bytes still in the stream's buffer into the engine; without it the digest could miss
    // the end of the file.
    digest.flush();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

Poco::URI fileUri(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri;
}

} // namespace

// The result can be null or the call can throw; download() handles both.
std::unique_ptr<StorageBase> DocumentBroker::createStorage(const Poco::URI& uri,
                                                           const std::string& jailRoot,
                                                           const std::string& jailPath)
{
    return StorageBase::create(uri, jailRoot, jailPath, isConversion(), AdditionalFilePocoUris());
}

// Over the function-size limit on purpose: the steps of a document's load from storage in their
// order.
//
// Granted at 160 lines.
// NOLINTNEXTLINE(readability-function-size)
bool DocumentBroker::download(const std::shared_ptr<ClientSession>& session,
                              const std::string& jailId, const Poco::URI& uriPublic)
{
    assertCorrectThread();
    // The session may be null, so each later use of it is guarded. "000" merely stands for it in
    // the log.
    const std::string sessionId = session ? session->getId() : "000";
    LOG_INF("Loading [" << _docKeyForLog << "] for session [" << sessionId << "] in jail ["
                        << jailId << "] from URI [" << anonymized(uriPublic) << ']');

    if (_docState.isMarkedToDestroy())
    {
        LOG_WRN("Will not load document marked to destroy. DocKey: [" << _docKeyForLog << ']');
        return false;
    }

    _jailId = jailId;
    // The kit keeps the document's working files in its documents folder: a disk without room
    // for that folder has none for the document.
    int makeError = 0;
    // Other failures to provide the folder do not end the load here; a full disk does, with an
    // exception of its own type that callers can tell apart.
    if (DesktopPaths::getJailDocsDir(_jailId, &makeError).empty() && makeError == ENOSPC)
        throw StorageSpaceLowException("No space left for the documents folder of [" +
                                       _docKeyForLog + ']');
    // The random name is new on each call but is used just when this call creates the storage; an
    // existing storage keeps the path it was created with.
    const std::string jailPath = "/tmp/user/docs/" + Util::getRandomFilename(16);
    const std::string jailRoot = getJailRoot();

    // Kept in a variable because _storage is set below, while the modified-time step further down
    // still has to know whether this call created it.
    const bool firstInstance = !_storage;
    if (firstInstance)
    {
        _docState.setStatus(DocumentState::Status::Downloading);
        const Poco::URI location(mapUriToLoad(uriPublic.toString()));
        LOG_DBG("Creating new storage instance for URI [" << anonymized(location) << ']');
        try
        {
            _storage = createStorage(location, jailRoot, jailPath);
        }
        catch (...)
        {
            // The view is told before the exception goes on to the caller, which decides what
            // becomes of the broker.
            if (session)
                session->sendTextFrame("loadstorage: failed");
            throw;
        }
        if (!_storage)
        {
            LOG_ERR("Failed to create Storage instance for [" << _docKeyForLog << "] in "
                                                              << jailPath);
            return false;
        }
    }

    auto* const localStorage = dynamic_cast<LocalStorage*>(_storage.get());
    // The steps below need a local path and the file's owner data, which this storage type
    // provides, so another type ends the load.
    if (!localStorage)
    {
        LOG_ERR("The storage of [" << _docKeyForLog << "] serves no local file");
        return false;
    }
    // A missing file is an error here just until the storage has been downloaded; afterwards this
    // check lets further views in.
    if (!_storage->isDownloaded() && !FileUtil::Stat(localStorage->getLocalPath()).isFile())
    {
        LOG_ERR("Cannot load [" << Anonymizer::anonymizeUrl(localStorage->getLocalPath())
                                << "]: no such file on this machine");
        return false;
    }
    const std::unique_ptr<LocalStorage::LocalFileInfo> localInfo = localStorage->getLocalFileInfo();
    _isViewFileExtension = Util::isViewOnlyExtension(_storage->getFileExtension());

    if (session)
    {
        // A view asked for read-only ("permission=readonly") stays so, whatever the file allows.
        const bool askedReadOnly = session->isReadOnly();
        // The order of the cases decides: a view-only file type comes first, then the view's own
        // read-only request, and the file's write permission counts last. A writable file
        // therefore stays read-only for a view that asked for that.
        if (_isViewFileExtension)
        {
            // Read-only for the content, yet comments stay allowed, unlike in the two other
            // read-only cases.
            session->setReadOnly(true);
            session->setAllowChangeComments(true);
            session->sendFileMode(session->isReadOnly(), session->isAllowChangeComments(),
                                  session->isAllowManageRedlines(), false);
        }
        else if (askedReadOnly)
        {
            session->setWritable(false);
            session->setReadOnly(true);
            session->setAllowChangeComments(false);
            session->setAllowManageRedlines(false);
            session->sendFileMode(true, false, false, false);
        }
        else if (localInfo->userCanWrite)
        {
            // No file mode is sent in this case; the view learns that it can write from
            // UserCanWrite in the "wopi:" message below.
            session->setWritable(true);
            session->setReadOnly(false);
            session->setAllowChangeComments(true);
        }
        else
        {
            session->setWritable(false);
            session->setReadOnly(true);
            session->setAllowChangeComments(false);
            session->setAllowManageRedlines(false);
            session->sendFileMode(session->isReadOnly(), false, false, true);
        }
        session->setUserId(localInfo->userId);
        session->setUserName(localInfo->userName);

        Poco::JSON::Object::Ptr wopi = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        wopi->set("BaseFileName", mapFileName(_storage->getFileInfo().getFilename()));
        // Read from the session after the cases above have settled its mode, so it must stay below
        // them. A view-only file type yields false even when the user may write the file.
        wopi->set("UserCanWrite", !session->isReadOnly());
        session->sendTextFrame("wopi: " + JsonUtil::stringifyObject(wopi));
    }

    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    // Checked before the modified time is used, so that invalid file information becomes neither
    // the recorded time nor a reason for a conflict.
    if (!fileInfo.isValid())
    {
        LOG_ERR("Invalid fileinfo for URI [" << anonymized(uriPublic) << ']');
        return false;
    }

    // This time is the baseline that later loads and isStoredFileChanged() compare with.
    if (firstInstance)
        getStorageManager().recordStorageModifiedTime(fileInfo.getModifiedTime());
    else
    {
        const std::string known = getStorageManager().getLastModifiedServerTimeString();
        const std::string& actual = fileInfo.getModifiedTime();
        // The times are compared as text for equality alone. An empty one on either side means
        // there is nothing to compare, so no conflict is raised.
        if (!known.empty() && !actual.empty() && known != actual)
        {
            if (const UploadRequest* const upload = _saveUpload.getUploadRequest())
            {
                // The upload's own result may race with the time read here.
                LOG_DBG("Document [" << _docKeyForLog << "] timestamp [" << actual
                                     << "] differs while an upload started "
                                     << Util::formatTimeForLog(now(), upload->startTime) << " is "
                                     << (upload->completed ? "" : "not ") << "complete; ignoring");
            }
            else if (getStorageManager().isEarlierModifiedServerTime(actual))
            {
                LOG_DBG("Document [" << _docKeyForLog << "] timestamp [" << actual
                                     << "] is an earlier one the document is known to have had, "
                                        "so ignoring inconsistent timestamp. Expected: "
                                     << known);
                // Puts the known time back into the storage, which had just read the outdated one.
                _storage->setLastModifiedTime(known);
            }
            else
            {
                LOG_WRN("Document [" << _docKeyForLog
                                     << "] has been modified behind our back. Informing all "
                                        "clients. Expected: "
                                     << known << ", Actual: " << actual);
                // The load goes on after the conflict is announced, so the arriving view still
                // gets the modified time and, if needed, the download.
                handleDocumentConflict("Document changed in storage (timestamp mismatch).\n"
                                       "Last known timestamp: " +
                                       known + "\nTimestamp in storage: " + actual);
            }
        }
    }

    if (session)
        _kitMessages.sendLastModifiedTime(session);

    // Asks the storage itself, not firstInstance: a storage that exists but has not fetched its
    // file is still downloaded by a later view's load.
    if (!_storage->isDownloaded())
    {
        _kitMessages.getLoadTimings().record("wopiDownloadStart");
        // Without a session the authorization is derived from the public URI.
        const Authorization auth =
            session ? session->getAuthorization() : Authorization::create(uriPublic);
        std::chrono::milliseconds duration{0};
        // The result is not tested because a failed download leaves as an exception. The empty
        // template source marks an ordinary document, whose file time is then read.
        doDownloadDocument(auth, std::string(), fileInfo.getFilename(), duration);
        _kitMessages.getLoadTimings().record("wopiDownloadEnd");
    }
    return true;
}

// Has the storage provide the file, then sets what depends on its path and time: the jailed URI,
// the file times of the save and storage managers and the tile cache. It returns true or throws,
// and `duration` is set once the storage has delivered a path.
bool DocumentBroker::doDownloadDocument(const Authorization& auth,
                                        const std::string& templateSource,
                                        const std::string& filename,
                                        std::chrono::milliseconds& duration)
{
    LOG_DBG("Download file for docKey [" << _docKeyForLog << ']');
    const Clock::time_point start = now();
    const std::string localPath = _storage->downloadToJail(auth, getLockContext(), templateSource,
                                                           std::map<std::string, std::string>());
    // Thrown before the status, URI or tile cache are touched, so a failed download leaves these
    // as they were.
    if (localPath.empty())
        throw std::runtime_error("Failed to retrieve document from storage");
    // Measured before the SHA-1 is computed, so hashing a large file does not count as download
    // time.
    duration = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    _docState.setStatus(DocumentState::Status::Loading);

    // The jail root is empty here: the kit loads the document file itself, where it is.
    LOG_INF("SHA1 for DocKey [" << _docKeyForLog << "] of [" << Anonymizer::anonymizeUrl(localPath)
                                << "]: " << sha1Of(localPath));

    _uriJailed = fileUri(localPath).toString();
    _uriJailedAnonym = Anonymizer::anonymizeUrl(_uriJailed);
    _filename = filename;

    // Stays at the epoch for a document made from a template and for a file whose status cannot be
    // read.
    std::chrono::system_clock::time_point timestamp{};
    if (templateSource.empty())
    {
        _saveUpload.setVersionAsOpenedPending();
        const FileUtil::Stat stat(localPath);
        if (stat.good())
            timestamp = std::chrono::system_clock::from_time_t(stat.sb().st_mtim.tv_sec);
    }
    // Both managers start from the same file time, so neither takes the freshly loaded file for a
    // newer one.
    getSaveManager().setFileLastModifiedTime(timestamp);
    getStorageManager().setFileLastModifiedTime(timestamp);

    // Needs the timestamp found above, so the cache is created after it and replaces the one set
    // before.
    _tiles.setTileCache(
        std::make_unique<TileCache>(_storage->getUri().toString(), timestamp, false));
    LOG_DBG("Document [" << _docKeyForLog << "] is loaded from [" << _uriJailedAnonym << ']');
    return true;
}

// Marks the conflict, tells the views and stops the broker where nobody is left to decide.
// Possibly modified documents get an error message that carries the details, others get "close:
// documentconflict", because there are no edits to choose about.
void DocumentBroker::handleDocumentConflict(std::string message)
{
    _saveUpload.setDocumentChangedInStorage();

    // Any one of the three signs of user edits is enough: the attributes of the last stored
    // version, the current ones, or the document's own state. The cautious answer keeps the views
    // open.
    const bool possiblyModified = _saveUpload.getLastStorageAttributes().isUserModified() ||
                                  _saveUpload.getCurrentStorageAttributes().isUserModified() ||
                                  isPossiblyModified();
    const std::string text =
        possiblyModified ? ZIRAProtocol::buildErrorMessage("storage", "documentconflict", message)
                         : std::string("close: documentconflict");
    // The number of views reached decides below whether anybody can still resolve the conflict.
    const std::size_t told = _kitMessages.broadcastMessage(text);

    // Stops at once just for this kind of change and with no edits at stake; the return keeps the
    // second stop reason below from being applied as well.
    if (_saveUpload.isDocumentChangedInStorageByCollab() && text.starts_with("close:"))
    {
        stop("documentconflict");
        return;
    }

    if (told == 0)
    {
        // A detached document is kept although it has no views, since its next client can still
        // settle the conflict.
        if (!isDetached())
        {
            LOG_WRN("The document [" << _docKeyForLog
                                     << "] could not be uploaded to storage because there is a "
                                        "newer version there, and no active clients exist to "
                                        "resolve the conflict. Stopping.");
            stop("conflict");
        }
        else
            LOG_INF("Doc [" << _docKeyForLog
                            << "] is detached, so the conflict waits for its next client");
    }
}

// Checks the file's time on disk against the known one without loading anything, and returns true
// just when it has raised a conflict.
bool DocumentBroker::isStoredFileChanged()
{
    // The cast of a null storage is null too, so a document not yet loaded reports no change.
    auto* const localStorage = dynamic_cast<LocalStorage*>(_storage.get());
    if (!localStorage)
        return false;
    const std::string known = getStorageManager().getLastModifiedServerTimeString();
    const std::string actual = LocalStorage::fileModifiedTime(localStorage->getLocalPath());
    // A known time of T2 with T1 on disk is no conflict if the document is known to have had T1
    // earlier; an unknown T3 is one. An unreadable or unrecorded time counts as unchanged.
    if (known.empty() || actual.empty() || known == actual ||
        getStorageManager().isEarlierModifiedServerTime(actual))
        return false;

    LOG_WRN("Document [" << _docKeyForLog << "] has been modified behind our back. Expected: "
                         << known << ", Actual: " << actual);
    // The storage takes over the new time, while the text below still quotes `known`, which was
    // copied before.
    _storage->setLastModifiedTime(actual);
    handleDocumentConflict("Document changed in storage (timestamp mismatch).\n"
                           "Last known timestamp: " +
                           known + "\nTimestamp in storage: " + actual);
    return true;
}

// ---- Tokens ---------------------------------------------------------------------------------

void DocumentBroker::onTokenRefreshed(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    // A nonzero count means that the last uploads failed, possibly for want of a valid token, so
    // the new one is tried at once. With a count of 0 nothing is uploaded just because a token
    // changed.
    if (getStorageManager().getFailureCount() != 0)
    {
        LOG_INF("Token refreshed for session [" << session->getId() << "] on docKey ["
                                                << _docKeyForLog << "]. Retrying upload");
        _saveUpload.checkAndUploadToStorage(session, false);
    }
    else
        LOG_INF("Token refreshed for session [" << session->getId() << "] on docKey ["
                                                << _docKeyForLog
                                                << "] but no upload needs retrying");
}
