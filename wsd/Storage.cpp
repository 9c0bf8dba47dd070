// Document storage: URI classification, the storage base, local storage and the lock context.

#include "wsd/Storage.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/ConfigUtil.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <atomic>
#include <utility>

namespace
{

// False until `StorageBase::initialize` runs, so even a well-formed local URI is Unsupported
// before that. Atomic because `validate` reads it from any thread while start-up may be setting
// it.
std::atomic<bool> FilesystemEnabled{false};

/// Numbers the local users of every document in the process.
std::atomic<std::uint32_t> LocalUserCounter{0};

// The one way a URI of this file gets into a log line or an exception text; plain paths go through
// `Anonymizer::anonymizeUrl` directly.
std::string anonymized(const Poco::URI& uri)
{
    return Anonymizer::anonymizeUrl(uri.toString());
}

/// Why local storage cannot serve `uri`, or "" when it can. On this system "//host/x" is the
/// local "/host/x", another file than the one named, so only this machine's files qualify.
std::string localRefusal(const Poco::URI& uri)
{
    const std::string& host = uri.getHost();
    if (!host.empty() && Util::toLower(host) != "localhost")
        return "its host is not this machine";
    // Checked for a URI without a scheme too, since `validate` and `localPathOf` both send such a
    // URI through here.
    if (Util::hasControlByte(uri.getPath()))
        return "its path holds a control character";
    return std::string();
}

/// The file's path on this machine; "localhost" is the empty host.
std::string localPathOf(const Poco::URI& uri)
{
    const std::string& scheme = uri.getScheme();
    // The scheme is tested again although `create` has already validated the URI: the constructor
    // of `LocalStorage` is public and can be reached without `create`. `localRefusal` runs only
    // for an accepted scheme; any other gets the fixed reason.
    const std::string refusal =
        scheme.empty() || scheme == "file" ? localRefusal(uri) : "it is not a file URI";
    if (!refusal.empty())
        throw BadRequestException("Not a local file URI [" + anonymized(uri) + "]: " + refusal);
    return FileUtil::localPathFromUri(std::string(), uri.getPath());
}

/// The file's modification time in whole seconds as file information holds it; the epoch for a
/// file that could not be examined (its record is zeroed).
std::string modifiedTimeText(const FileUtil::Stat& stat)
{
    // Only `tv_sec` is used, so the fraction in the text is zero: a file changed at 10.25 s past
    // the minute reads as 10.000000. A zeroed record gives 1970-01-01T00:00:00.000000Z, which is
    // why `fileModifiedTime` tests the file before it calls this.
    return Util::getIso8601Time(
        std::chrono::system_clock::from_time_t(static_cast<std::time_t>(stat.sb().st_mtim.tv_sec)));
}

} // namespace

// --- StorageBase -------------------------------------------------------------------------------

void StorageBase::FileInfo::dumpState(std::ostream& os, const std::string& indent) const
{
    os << indent << "filename: [" << Anonymizer::anonymizeUrl(_filename) << ']';
    os << indent << "size: " << _size;
    os << indent << "ownerId: [" << _ownerId << ']';
    os << indent << "modifiedTime: [" << _modifiedTime << ']';
}

void StorageBase::initialize()
{
    // Nothing sets the flag back: once on, local storage stays on for the life of the process.
    FilesystemEnabled = true;
}

StorageBase::StorageType StorageBase::validate(const Poco::URI& uri, bool /*isConversion*/)
{
    const std::string& scheme = uri.getScheme();
    if (scheme.empty() || scheme == "file")
    {
        LOG_DBG("Public URI [" << anonymized(uri) << "] is a file");
        // The refusal is worked out before the flag is looked at, so a URI naming another host
        // gets its WRN line with the reason even when local storage is still off.
        const std::string refusal = localRefusal(uri);
        if (!refusal.empty())
        {
            LOG_WRN("Refused URI [" << anonymized(uri) << "]: " << refusal);
            return StorageType::Unsupported;
        }
        // With the flag still false, control falls through to the Unsupported return at the end,
        // the same end that a URI with another scheme reaches directly.
        if (FilesystemEnabled)
        {
            LOG_DBG("Validated URI [" << anonymized(uri) << "] as FileSystem");
            return StorageType::FileSystem;
        }
    }

    LOG_DBG("No Storage configured or invalid URI [" << anonymized(uri) << ']');
    return StorageType::Unsupported;
}

std::unique_ptr<StorageBase> StorageBase::create(const Poco::URI& uri,
                                                 const std::string& localStorePath,
                                                 const std::string& jailPath, bool isConversion,
                                                 const AdditionalFilePocoUris& /*additionalFiles*/)
{
    // The storage is built only after `validate` agrees, so a refused URI never gets as far as a
    // constructor. The conversion flag is passed on but changes neither the classification nor the
    // storage.
    if (validate(uri, isConversion) == StorageType::FileSystem)
    {
        // A local document has no further files.
        return std::make_unique<LocalStorage>(uri, localStorePath, jailPath, isConversion,
                                              AdditionalFilePocoUris());
    }

    LOG_ERR("Unsupported URI [" << anonymized(uri) << "] or no storage configured");
    throw BadRequestException("No Storage configured or invalid URI [" + anonymized(uri) + ']');
}

StorageBase::StorageBase(const Poco::URI& uri, const std::string& localStorePath,
                         const std::string& jailPath, const AdditionalFilePocoUris& additionalFiles)
    : _uri(uri), _additionalFileUris(additionalFiles),
      _fileInfo(0, std::string(), "zira", std::string()), _localStorePath(localStorePath),
      _jailPath(jailPath)
{
    // Works on the member copies, so the caller's URIs keep their tokens. It has to come before
    // the log line below and before a derived class reads `getUri`. The file facts are still
    // placeholders here: with an empty name `isValid` is false until `replaceFileInfo` is called.
    blankAccessToken(_uri);
    for (auto& entry : _additionalFileUris)
        blankAccessToken(entry.second);
    LOG_DBG("Storage ctor: " << anonymized(_uri));
}

StorageBase::~StorageBase()
{
    // Also runs when `localPathOf` throws in the constructor of `LocalStorage`, because the base
    // is complete by then; a refused storage therefore logs both the ctor line and this one.
    LOG_TRC("~StorageBase " << anonymized(_uri));
}

StorageBase::AsyncUpload StorageBase::queryUploadState() const
{
    // The right answer for `LocalStorage` as it stands, whose uploads are finished before the
    // upload call returns. A storage that uploads in the background must override this.
    return AsyncUpload(AsyncUpload::State::None, UploadResult());
}

void StorageBase::blankAccessToken(Poco::URI& uri)
{
    // A decoded copy: changes to it reach the URI only through `setQueryParameters` below.
    Poco::URI::QueryParameters params = uri.getQueryParameters();
    bool blanked = false;
    for (auto& [name, value] : params)
    {
        // Names are matched exactly, case included, and repeated parameters are each blanked:
        // "access_token=a&x=1&access_token=b" becomes "access_token=&x=1&access_token=". A value
        // that is already empty does not count as a change, so such a URI is not encoded anew.
        if ((name == "access_token" || name == "access_header") && !value.empty())
        {
            value.clear();
            blanked = true;
        }
    }
    if (blanked)
        uri.setQueryParameters(params);
}

std::string StorageBase::getUploadingFilePath() const
{
    // Before `setDownloaded` the jailed path is empty and this is the bare suffix, so check
    // `isDownloaded` before using the result as a path.
    return _jailedFilePath + FileUtil::UploadingSuffix;
}

std::string StorageBase::getFileExtension() const
{
    // Depends on the file facts, not on the URI: "" until `getLocalFileInfo` has filled in the
    // name, and the new extension after a rename.
    return FileUtil::extractFileExtension(_fileInfo.getFilename());
}

void StorageBase::dumpState(std::ostream& os, const std::string& indent) const
{
    const std::string uploading = getUploadingFilePath();
    // No line feed is written here, so `indent` must bring its own; the nested file facts get the
    // same `indent` with two more spaces.
    os << indent << "StorageBase:";
    os << indent << "uri: " << anonymized(_uri);
    os << indent << "isDownloaded: " << (_isDownloaded ? "true" : "false");
    os << indent << "localStorePath: " << Anonymizer::anonymizeUrl(_localStorePath);
    os << indent << "jailPath: " << Anonymizer::anonymizeUrl(_jailPath);
    os << indent << "jailedFilePath: " << Anonymizer::anonymizeUrl(_jailedFilePath);
    os << indent << "rootFilePathUploading: [" << Anonymizer::anonymizeUrl(uploading) << "], ";
    // Without a jailed file the suffix alone would name a file of the working directory.
    const FileUtil::Stat stat(_jailedFilePath.empty() ? std::string() : uploading);
    if (stat.good())
        os << Util::formatTimeForLog(std::chrono::system_clock::now(), stat.modifiedTime());
    else if (stat.missing())
        os << "<missing>";
    else
        os << '<' << Util::symbolicErrno(stat.errorCode()) << '>';
    os << indent << "fileInfo: ";
    _fileInfo.dumpState(os, indent + "  ");
}

// --- LocalStorage ------------------------------------------------------------------------------

LocalStorage::LocalStorage(const Poco::URI& uri, const std::string& localStorePath,
                           const std::string& jailPath, bool /*isConversion*/,
                           const AdditionalFilePocoUris& additionalFiles)
    : StorageBase(uri, localStorePath, jailPath, additionalFiles), _localPath(localPathOf(getUri()))
{
    LOG_INF("LocalStorage ctor with localStorePath: ["
            << Anonymizer::anonymizeUrl(localStorePath) << "], jailPath: ["
            << Anonymizer::anonymizeUrl(jailPath) << "], uri: [" << anonymized(getUri()) << "].");
}

std::unique_ptr<LocalStorage::LocalFileInfo> LocalStorage::getLocalFileInfo()
{
    LOG_DBG("Getting info for local uri [" << anonymized(getUri()) << "], path ["
                                           << Anonymizer::anonymizeUrl(_localPath) << "].");

    // Examined once, so that the size and the modified time below come from the same look at the
    // file. A failure is only logged: the facts are still replaced and the caller still gets a
    // user.
    const FileUtil::Stat stat(_localPath);
    if (stat.bad())
    {
        LOG_WRN("Cannot examine local file [" << Anonymizer::anonymizeUrl(_localPath)
                                              << "]: " << Util::symbolicErrno(stat.errorCode()));
    }
    // For "/home/a/b.odt" the last slash is at 7 and the name is "b.odt". A path ending in a slash
    // gives an empty name, which makes the file facts invalid.
    const std::size_t slash = _localPath.rfind('/');
    replaceFileInfo(FileInfo(static_cast<std::uint64_t>(stat.size()),
                             slash == std::string::npos ? _localPath : _localPath.substr(slash + 1),
                             "LocalOwner", modifiedTimeText(stat)));

    // `fetch_add` returns the value before the increment, so the first user is "LocalUser0". Each
    // call takes a new number, even for the same document, and the atomic keeps numbers distinct
    // between brokers on different threads.
    const std::string number = std::to_string(LocalUserCounter.fetch_add(1));
    const std::optional<std::string> desktopUser = DesktopPaths::desktopUserName();

    // Asked once: the broker makes every session of the document writable or not from it.
    if (!_userCanWrite)
        _userCanWrite = FileUtil::isWritable(_localPath);

    // Sessions of one desktop user share the display name but not the `userId`, so only the latter
    // tells them apart. An empty desktop name counts as none.
    return std::make_unique<LocalFileInfo>(
        LocalFileInfo{"LocalUser" + number,
                      desktopUser && !desktopUser->empty() ? *desktopUser : "LocalUser#" + number,
                      *_userCanWrite});
}

StorageBase::LockUpdateResult
LocalStorage::changeLockState(const Authorization& /*auth*/, LockContext& /*lockCtx*/,
                              LockState lock, const Attributes& /*attribs*/,
                              std::chrono::seconds /*timeout*/, SocketPoll& /*poll*/)
{
    // The state asked for is echoed back as the outcome. The `LockContext` is left untouched:
    // recording the new state in it is up to the broker.
    return LockUpdateResult{std::string(), std::nullopt, LockUpdateResult::Status::OK, lock};
}

void LocalStorage::changeLockStateAsync(const Authorization& auth, LockContext& lockCtx,
                                        LockState lock, const Attributes& attribs, SocketPoll& poll,
                                        const AsyncLockStateCallback& callback)
{
    // Without a callback the change is skipped altogether, which loses nothing because
    // `changeLockState` keeps no state. The zero timeout is harmless, as nothing waits.
    if (callback)
    {
        callback(AsyncLockUpdate(
            AsyncLockUpdate::State::Complete,
            changeLockState(auth, lockCtx, lock, attribs, std::chrono::seconds(0), poll)));
    }
}

std::string LocalStorage::downloadToJail(const Authorization& /*auth*/, LockContext& /*lockCtx*/,
                                         const std::string& /*templateUri*/,
                                         const std::map<std::string, std::string>& /*options*/)
{
    // The kit opens and saves the document file itself.
    setDownloaded(_localPath);
    // The file is not examined here, so a missing document still yields its path and counts as
    // downloaded. As the jailed path is now the document's own, `getUploadingFilePath` names a
    // sibling of the document.
    return _localPath;
}

std::uint64_t LocalStorage::uploadLocalFileToStorageAsync(
    const Authorization& /*auth*/, LockContext& /*lockCtx*/, const std::string& saveAsPath,
    const std::string& saveAsFilename, bool isRename, const Attributes& /*attribs*/,
    const std::shared_ptr<SocketPoll>& /*poll*/, const AsyncUploadCallback& callback)
{
    // One call serves three cases: a save-as or export, a rename, and a plain save. `isRename`
    // wins, so a `saveAsPath` given with it is ignored. The save-as branch returns early and must
    // not touch the document's own facts, as another file was written.
    if (!saveAsPath.empty() && !isRename)
    {
        // The kit wrote the new file where it was asked to: it is there, or it is lost.
        const FileUtil::Stat stat(saveAsPath);
        UploadResult result;
        if (stat.good())
        {
            Poco::URI stored;
            stored.setScheme("file");
            stored.setPath(saveAsPath);
            result.saveAsUrl = stored.toString();
            result.saveAsFilename = saveAsFilename;
        }
        else
        {
            LOG_ERR("Cannot examine the file saved as ["
                    << Anonymizer::anonymizeUrl(saveAsPath)
                    << "]: " << Util::symbolicErrno(stat.errorCode()));
            result.result = UploadResult::Result::FAILED;
            result.reason = "Internal error";
            // Set together with FAILED because the file is examined after the kit has written it;
            // a later look is not expected to find more.
            result.definitelyFailed = true;
        }
        if (callback)
            callback(AsyncUpload(AsyncUpload::State::Complete, result));
        return stat.good() ? static_cast<std::uint64_t>(stat.size()) : 0;
    }

    UploadResult result;
    if (isRename)
        result = renameFile(saveAsFilename);

    // The save wrote the document in place; only the file facts need refreshing.
    const FileUtil::Stat stat(_localPath);
    // `renameFile` must have run before the file is examined, since it moves `_localPath`. Its
    // failure is kept: the test for OK stops "Internal error" from replacing a reason such as "A
    // file of that name exists".
    if (result.result == UploadResult::Result::OK && stat.bad())
    {
        LOG_ERR("Cannot examine the saved file [" << Anonymizer::anonymizeUrl(_localPath) << "]: "
                                                  << Util::symbolicErrno(stat.errorCode()));
        // Nobody is still writing it: waiting for the file to appear cannot help.
        result.result = UploadResult::Result::FAILED;
        result.reason = "Internal error";
        result.definitelyFailed = true;
    }
    else if (stat.good())
    {
        setLastModifiedTime(modifiedTimeText(stat));
        LOG_TRC("New FileInfo modified time in storage " << getFileInfo().getModifiedTime());
    }

    // Called last, so that a callback reading the storage already finds the new path, name and
    // modified time.
    if (callback)
        callback(AsyncUpload(AsyncUpload::State::Complete, result));
    return stat.good() ? static_cast<std::uint64_t>(stat.size()) : 0;
}

StorageBase::UploadResult LocalStorage::renameFile(const std::string& newName)
{
    // Starts out as a definite failure, so each early return has only to add its reason; the end
    // of the method turns it into a success.
    UploadResult result;
    result.result = UploadResult::Result::FAILED;
    result.definitelyFailed = true;
    // Checked before the name is joined to the folder, so that a refused name never becomes part
    // of a path.
    if (!FileUtil::isValidFilename(newName))
    {
        LOG_ERR("Refusing to rename [" << Anonymizer::anonymizeUrl(_localPath)
                                       << "] to an invalid file name");
        result.reason = "Invalid file name";
        return result;
    }

    // Only within the document's own folder, and never over another file.
    const std::size_t slash = _localPath.rfind('/');
    // The folder keeps its slash: for "/home/a/b.odt" it is "/home/a/", and the name "c.odt" gives
    // "/home/a/c.odt".
    const std::string folder =
        slash == std::string::npos ? std::string() : _localPath.substr(0, slash + 1);
    const std::string newPath = folder + newName;
    // Gives 0 or an errno value. There is no separate test for an existing file beforehand, as its
    // answer could be out of date by the time of the rename. On failure the storage still serves
    // the old path with its old facts.
    if (const int err = FileUtil::renameNoReplace(_localPath, newPath))
    {
        LOG_ERR("Cannot rename [" << Anonymizer::anonymizeUrl(_localPath) << "] to ["
                                  << Anonymizer::anonymizeUrl(newPath)
                                  << "]: " << Util::symbolicErrno(err));
        result.reason = err == EEXIST ? "A file of that name exists" : "Cannot rename the file";
        return result;
    }

    LOG_INF("Renamed [" << Anonymizer::anonymizeUrl(_localPath) << "] to ["
                        << Anonymizer::anonymizeUrl(newPath) << ']');
    // The saved copy follows its document, so that the next save still finds it.
    const std::string oldUploading = _localPath + FileUtil::UploadingSuffix;
    if (FileUtil::Stat(oldUploading).good())
        FileUtil::removeFile(oldUploading);

    // Changed only once the file has really moved; later uploads, write checks and file facts all
    // go by this path.
    _localPath = newPath;
    Poco::URI renamed;
    renamed.setScheme("file");
    renamed.setPath(newPath);
    // `setDownloaded` also raises the downloaded flag, so it is called only when the flag is
    // already up; otherwise a rename would mark a document as fetched that never was.
    if (isDownloaded())
        setDownloaded(newPath);
    const FileUtil::Stat stat(newPath);
    // The owner is carried over from the old facts, while size and time are read from the file
    // under its new name.
    replaceFileInfo(FileInfo(static_cast<std::uint64_t>(stat.size()), newName,
                             getFileInfo().getOwnerId(), modifiedTimeText(stat)));

    result.result = UploadResult::Result::OK;
    result.definitelyFailed = false;
    result.saveAsFilename = newName;
    result.saveAsUrl = renamed.toString();
    return result;
}

std::string LocalStorage::fileModifiedTime(const std::string& path)
{
    const FileUtil::Stat stat(path);
    // "" keeps a file that cannot be examined apart from one whose time really is the epoch.
    return stat.good() ? modifiedTimeText(stat) : std::string();
}

void LocalStorage::dumpState(std::ostream& os, const std::string& indent) const
{
    StorageBase::dumpState(os, indent);
    // Three answers are possible: the optional stays empty until the first `getLocalFileInfo`, and
    // dumping the state must not trigger the check itself.
    os << indent << "userCanWrite: ";
    if (_userCanWrite)
        os << (*_userCanWrite ? "true" : "false");
    else
        os << "not asked yet";
}

// --- LockContext -------------------------------------------------------------------------------

LockContext::LockContext(std::string key)
    : docKey(std::move(key)),
      refreshInterval(ConfigUtil::getConfigValue<int>("storage.wopi.locking.refresh", 900))
{
    // The interval is 900 s, or 15 minutes, when the configuration has no value. It is read once
    // per document, so a later change of the setting does not reach an existing context.
    LOG_DBG("Lock will refresh every " << refreshInterval.count() << "s");
}

void LockContext::dumpState(std::ostream& os) const
{
    // `supportsLocks` starts out false, so this is the whole dump until the broker sets it; the
    // remaining fields mean nothing without locks.
    if (!supportsLocks)
    {
        os << "\n  LockContext: Unsupported";
        return;
    }
    os << "\n  LockContext:";
    os << "\n    locked: " << (lockState == StorageBase::LockState::LOCK ? "true" : "false");
    os << "\n    token: " << lockToken;
    // The steady clock has no calendar date, so its times are converted to the system clock for
    // display only; comparisons should stay on the steady clock, which a change of the system time
    // does not move.
    os << "\n    last locked: " << Util::getTimeWithMilliseconds(Util::toSystemClock(lastLockTime));
    os << "\n    transient failures: " << transientFailures;
    os << "\n    retry not before: ";
    // A default `time_point` is the mark for "not deferred" and has to be caught before the
    // conversion, which would print it as if it were a real moment.
    if (retryNotBefore == std::chrono::steady_clock::time_point())
        os << "<not deferred>";
    else
        os << Util::getTimeWithMilliseconds(Util::toSystemClock(retryNotBefore));
}
