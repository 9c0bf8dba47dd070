// Loading a document for its views, the conflict with a stored file changed behind the
// document's back, storage locks and token refreshes; see DocumentBroker.hpp.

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
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        digest.write(buffer, in.gcount());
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

const char* lockName(StorageBase::LockState lock)
{
    return lock == StorageBase::LockState::LOCK ? "LOCK" : "UNLOCK";
}

} // namespace

std::unique_ptr<StorageBase> DocumentBroker::createStorage(const Poco::URI& uri,
                                                           const std::string& jailRoot,
                                                           const std::string& jailPath)
{
    return StorageBase::create(uri, jailRoot, jailPath, isConversion(), AdditionalFilePocoUris());
}

// Over the function-size limit on purpose: the steps of a document's load from storage in their
// order.
//
// NOLINTNEXTLINE(readability-function-size)
bool DocumentBroker::download(const std::shared_ptr<ClientSession>& session,
                              const std::string& jailId, const Poco::URI& uriPublic)
{
    assertCorrectThread();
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
    if (DesktopPaths::getJailDocsDir(_jailId, &makeError).empty() && makeError == ENOSPC)
        throw StorageSpaceLowException("No space left for the documents folder of [" +
                                       _docKeyForLog + ']');
    const std::string jailPath = "/tmp/user/docs/" + Util::getRandomFilename(16);
    const std::string jailRoot = getJailRoot();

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
    if (!localStorage)
    {
        LOG_ERR("The storage of [" << _docKeyForLog << "] serves no local file");
        return false;
    }
    if (!_storage->isDownloaded() && !FileUtil::Stat(localStorage->getLocalPath()).isFile())
    {
        LOG_ERR("Cannot load [" << Anonymizer::anonymizeUrl(localStorage->getLocalPath())
                                << "]: no such file on this machine");
        return false;
    }
    const std::unique_ptr<LocalStorage::LocalFileInfo> localInfo = localStorage->getLocalFileInfo();
    _isViewFileExtension = Util::isViewOnlyExtension(
        FileUtil::extractFileExtension(_storage->getFileInfo().getFilename()));

    if (session)
    {
        // A view asked for read-only ("permission=readonly") stays so, whatever the file allows.
        const bool askedReadOnly = session->isReadOnly();
        if (_isViewFileExtension)
        {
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
        wopi->set("UserCanWrite", !session->isReadOnly());
        session->sendTextFrame("wopi: " + JsonUtil::stringifyObject(wopi));
    }

    const StorageBase::FileInfo fileInfo = _storage->getFileInfo();
    if (!fileInfo.isValid())
    {
        LOG_ERR("Invalid fileinfo for URI [" << anonymized(uriPublic) << ']');
        return false;
    }

    if (firstInstance)
        getStorageManager().recordStorageModifiedTime(fileInfo.getModifiedTime());
    else
    {
        const std::string known = getStorageManager().getLastModifiedServerTimeString();
        const std::string& actual = fileInfo.getModifiedTime();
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
                _storage->setLastModifiedTime(known);
            }
            else
            {
                LOG_WRN("Document [" << _docKeyForLog
                                     << "] has been modified behind our back. Informing all "
                                        "clients. Expected: "
                                     << known << ", Actual: " << actual);
                handleDocumentConflict("Document changed in storage (timestamp mismatch).\n"
                                       "Last known timestamp: " +
                                       known + "\nTimestamp in storage: " + actual);
            }
        }
    }

    if (session)
        sendLastModifiedTime(session);

    if (!_storage->isDownloaded())
    {
        _loadTimings.record("wopiDownloadStart");
        const Authorization auth =
            session ? session->getAuthorization() : Authorization::create(uriPublic);
        std::chrono::milliseconds duration{0};
        doDownloadDocument(auth, std::string(), fileInfo.getFilename(), duration);
        _loadTimings.record("wopiDownloadEnd");
    }
    return true;
}

bool DocumentBroker::doDownloadDocument(const Authorization& auth,
                                        const std::string& templateSource,
                                        const std::string& filename,
                                        std::chrono::milliseconds& duration)
{
    LOG_DBG("Download file for docKey [" << _docKeyForLog << ']');
    const Clock::time_point start = now();
    const std::string localPath = _storage->downloadToJail(auth, *_lockCtx, templateSource,
                                                           std::map<std::string, std::string>());
    if (localPath.empty())
        throw std::runtime_error("Failed to retrieve document from storage");
    duration = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    _docState.setStatus(DocumentState::Status::Loading);

    // The jail root is empty here: the kit loads the document file itself, where it is.
    LOG_INF("SHA1 for DocKey [" << _docKeyForLog << "] of [" << Anonymizer::anonymizeUrl(localPath)
                                << "]: " << sha1Of(localPath));

    _uriJailed = fileUri(localPath).toString();
    _uriJailedAnonym = Anonymizer::anonymizeUrl(_uriJailed);
    _filename = filename;

    std::chrono::system_clock::time_point timestamp{};
    if (templateSource.empty())
    {
        _saveUpload.setVersionAsOpenedPending();
        const FileUtil::Stat stat(localPath);
        if (stat.good())
            timestamp = std::chrono::system_clock::from_time_t(stat.sb().st_mtim.tv_sec);
    }
    getSaveManager().setFileLastModifiedTime(timestamp);
    getStorageManager().setFileLastModifiedTime(timestamp);

    _tileCache = std::make_unique<TileCache>(_storage->getUri().toString(), timestamp, false);
    _tileCache->setThreadOwner(ProcUtil::getThreadId());
    LOG_DBG("Document [" << _docKeyForLog << "] is loaded from [" << _uriJailedAnonym << ']');
    return true;
}

void DocumentBroker::handleDocumentConflict(std::string message)
{
    _saveUpload.setDocumentChangedInStorage();

    const bool possiblyModified = getLastStorageAttributes().isUserModified() ||
                                  getCurrentStorageAttributes().isUserModified() ||
                                  isPossiblyModified();
    const std::string text =
        possiblyModified ? ZIRAProtocol::buildErrorMessage("storage", "documentconflict", message)
                         : std::string("close: documentconflict");
    const std::size_t told = broadcastMessage(text);

    if (_saveUpload.isDocumentChangedInStorageByCollab() && text.starts_with("close:"))
    {
        stop("documentconflict");
        return;
    }

    if (told == 0)
    {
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

bool DocumentBroker::isStoredFileChanged()
{
    auto* const localStorage = dynamic_cast<LocalStorage*>(_storage.get());
    if (!localStorage)
        return false;
    const std::string known = getStorageManager().getLastModifiedServerTimeString();
    const std::string actual = LocalStorage::fileModifiedTime(localStorage->getLocalPath());
    if (known.empty() || actual.empty() || known == actual ||
        getStorageManager().isEarlierModifiedServerTime(actual))
        return false;

    LOG_WRN("Document [" << _docKeyForLog << "] has been modified behind our back. Expected: "
                         << known << ", Actual: " << actual);
    _storage->setLastModifiedTime(actual);
    handleDocumentConflict("Document changed in storage (timestamp mismatch).\n"
                           "Last known timestamp: " +
                           known + "\nTimestamp in storage: " + actual);
    return true;
}

// ---- Storage locks and tokens ---------------------------------------------------------------

bool DocumentBroker::canUpdateStorageLockState(const ClientSession& session,
                                               StorageBase::LockState lock,
                                               std::string& error) const
{
    if (session.getAuthorization().isExpired())
    {
        error = "Expired authorization token";
        return false;
    }
    if (lock == StorageBase::LockState::LOCK && session.isReadOnly())
    {
        error = "Readonly session";
        return false;
    }
    if (!_storage)
    {
        error = "Missing storage";
        return false;
    }
    return true;
}

bool DocumentBroker::updateStorageLockState(ClientSession& session, StorageBase::LockState lock,
                                            std::string& error, std::chrono::seconds timeout,
                                            SocketPoll* poll,
                                            StorageBase::LockUpdateResult::Status* status)
{
    if (!canUpdateStorageLockState(session, lock, error))
        return false;

    const StorageBase::LockUpdateResult result = _storage->changeLockState(
        session.getAuthorization(), *_lockCtx, lock, _saveUpload.getCurrentStorageAttributes(),
        timeout, poll ? *poll : static_cast<SocketPoll&>(*_poll));
    if (status)
        *status = result.status;
    return handleLockResult(session, result);
}

bool DocumentBroker::updateStorageLockStateAsync(const std::shared_ptr<ClientSession>& session,
                                                 StorageBase::LockState lock, std::string& error,
                                                 bool readOnlyOnFailure)
{
    assertCorrectThread();
    if (!canUpdateStorageLockState(*session, lock, error))
        return false;
    if (_lockUpdateRequest)
    {
        // One lock for the document: the update in flight settles it.
        error = "Lock update in flight";
        return false;
    }

    // Recorded first: a storage may answer before it returns.
    _lockUpdateRequest =
        std::make_unique<LockUpdateRequest>(LockUpdateRequest{session, readOnlyOnFailure});
    const std::weak_ptr<DocumentBroker> weak = weak_from_this();
    _storage->changeLockStateAsync(session->getAuthorization(), *_lockCtx, lock,
                                   _saveUpload.getCurrentStorageAttributes(), *_poll,
                                   [this, weak](const StorageBase::AsyncLockUpdate& update)
                                   {
                                       if (!weak.expired())
                                           handleLockUpdateCompletion(update);
                                   });
    return true;
}

void DocumentBroker::handleLockUpdateCompletion(const StorageBase::AsyncLockUpdate& update)
{
    assertCorrectThread();
    if (!_lockUpdateRequest)
    {
        LOG_ERR("There is no asynchronous lock-state update request to process callback");
        return;
    }
    if (update.state() == StorageBase::AsyncLockUpdate::State::Running)
    {
        LOG_TRC("Async locking of [" << _docKeyForLog << "] is in progress during "
                                     << DocumentState::toString(_docState.activity()));
        return;
    }

    const std::unique_ptr<LockUpdateRequest> request = std::move(_lockUpdateRequest);
    const std::shared_ptr<ClientSession> session = request->session.lock();
    if (!session)
    {
        LOG_DBG("RequestingSession no longer exists");
        return;
    }
    if (!handleLockResult(*session, update.result()) && request->readOnlyOnFailure)
        makeReadOnlyAfterFailedLock(*session, update.result().reason);
}

void DocumentBroker::makeReadOnlyAfterFailedLock(ClientSession& session, const std::string& error)
{
    LOG_ERR("Failed to lock docKey ["
            << _docKeyForLog << "] with session [" << session.getId()
            << "] before downloading. Session will be read-only: " << error);
    session.setWritable(false);
    session.setReadOnly(true);
    session.setAllowChangeComments(false);
    session.setAllowManageRedlines(false);
}

bool DocumentBroker::handleLockResult(ClientSession& session,
                                      const StorageBase::LockUpdateResult& result)
{
    using Status = StorageBase::LockUpdateResult::Status;
    LockContext& ctx = *_lockCtx;
    const char* const name = lockName(result.lockState);
    const auto clearRetries = [&ctx]
    {
        ctx.transientFailures = 0;
        ctx.retryNotBefore = Clock::time_point();
    };

    switch (result.status)
    {
    case Status::UNSUPPORTED:
        clearRetries();
        LOG_DBG("Locks on docKey [" << _docKeyForLog << "] are unsupported while trying to "
                                    << name);
        return true;
    case Status::OK:
        ctx.lockState = result.lockState;
        clearRetries();
        ctx.lastLockTime = now();
        LOG_DBG(name << "ed docKey [" << _docKeyForLog << "] successfully");
        return true;
    case Status::UNAUTHORIZED:
        clearRetries();
        LOG_ERR("Failed to " << name << " docKey [" << _docKeyForLog
                             << "]. Invalid or expired access token. Notifying client and "
                                "invalidating the authorization token of session ["
                             << session.getId() << "]. This session will now be read-only");
        session.invalidateAuthorizationToken();
        if (result.lockState == StorageBase::LockState::LOCK)
            session.setLockFailed(result.reason);
        return false;
    case Status::RETRY:
        if (result.lockState == StorageBase::LockState::LOCK &&
            ctx.lockState == StorageBase::LockState::LOCK)
        {
            const std::chrono::seconds wait = result.retryAfter.value_or(std::chrono::seconds(30));
            ctx.retryNotBefore = now() + wait;
            ++ctx.transientFailures;
            if (ctx.transientFailures <= 3)
            {
                LOG_INF("Failed to refresh the lock on docKey ["
                        << _docKeyForLog << "] with reason [" << result.reason << "]; attempt "
                        << ctx.transientFailures << " of 3, trying again in " << wait.count()
                        << 's');
                return true;
            }
            LOG_ERR("Failed to refresh the lock on docKey ["
                    << _docKeyForLog << "] " << ctx.transientFailures
                    << " times, the last with reason [" << result.reason
                    << "]. Giving up and making session [" << session.getId() << "] read-only");
        }
        [[fallthrough]];
    case Status::FAILED:
        clearRetries();
        LOG_ERR("Failed to " << name << " docKey [" << _docKeyForLog << "] with reason ["
                             << result.reason << "]. Notifying client and making session ["
                             << session.getId() << "] read-only");
        if (result.lockState == StorageBase::LockState::LOCK)
            session.setLockFailed(result.reason);
        return false;
    }
    return false;
}

void DocumentBroker::lockIfEditing(const std::shared_ptr<ClientSession>& session)
{
    if (!_lockCtx->supportsLocks || _lockCtx->lockState == StorageBase::LockState::LOCK)
        return;
    if (session->isReadOnly())
    {
        LOG_DBG("Session [" << session->getId() << "] is read-only and cannot lock the document");
        return;
    }

    if (_lockUpdateRequest)
    {
        LOG_DBG("Not locking docKey [" << _docKeyForLog << "] for session [" << session->getId()
                                       << "]: a lock update is in flight");
        return;
    }

    LOG_DBG("Locking docKey [" << _docKeyForLog << "] asynchronously, which is editable, with "
                               << "session [" << session->getId() << ']');
    // A lock refused now or by the storage's answer leaves the view read-only.
    std::string error;
    if (!updateStorageLockStateAsync(session, StorageBase::LockState::LOCK, error, true))
        makeReadOnlyAfterFailedLock(*session, error);
}

bool DocumentBroker::attemptLock(ClientSession& session, std::string& error)
{
    return updateStorageLockState(session, StorageBase::LockState::LOCK, error,
                                  std::chrono::seconds(0), nullptr, nullptr);
}

void DocumentBroker::onTokenRefreshed(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    if (getStorageManager().getFailureCount() != 0)
    {
        LOG_INF("Token refreshed for session [" << session->getId() << "] on docKey ["
                                                << _docKeyForLog << "]. Retrying upload");
        checkAndUploadToStorage(session, false);
    }
    else
        LOG_INF("Token refreshed for session [" << session->getId() << "] on docKey ["
                                                << _docKeyForLog
                                                << "] but no upload needs retrying");
}
