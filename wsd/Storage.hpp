// The storage of one document: where its file is, the facts of that file, fetching it before a
// load, storing it back after a save, and its lock.
//
// `StorageBase` is the abstract base, with the static entry points that classify a document URI
// (`validate`) and build its storage (`create`). The only storage here is `LocalStorage`, for
// documents that are files on this machine, which it edits in place: nothing is copied, an
// upload only refreshes the file facts, and locks always succeed. Any other URI is refused, and
// so is a file URI that names another host.
//
// Access tokens never stay in a storage's URIs (their values are blanked at construction) and
// never reach a log line or a dump (URIs and paths pass through Anonymizer::anonymizeUrl).
//
// Threads: a storage and its `LockContext` belong to their document broker's poll thread and
// nothing locks them. `initialize` runs once at start-up, before any `validate`; `validate`,
// `create` and the local user counter are safe from any thread. Callbacks run on the calling
// thread before the operation returns.
#pragma once

#include "common/Exceptions.hpp"

#include <Poco/URI.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

class Authorization;
struct LockContext;
class SocketPoll;

/// The local disk has no room for what a document needs to load (its folders).
class StorageSpaceLowException : public ZiraException
{
public:
    explicit StorageSpaceLowException(const std::string& message) : ZiraException(message) {}
};

/// Further files of a document (a key per file), each with its URI.
using AdditionalFilePocoUris = std::map<std::string, Poco::URI>;

class StorageBase
{
public:
    /// What serves a document URI; only Unsupported and FileSystem occur here, the other values
    /// keep their numbers.
    enum class StorageType : std::uint8_t
    {
        Unsupported = 0,  ///< No storage serves the URI.
        Unauthorized = 1, ///< The URI's host is not an accepted storage host.
        Conversion = 2,   ///< A document given for conversion.
        FileSystem = 3    ///< A file on this machine, served by LocalStorage.
    };

    /// The facts of the stored file.
    class FileInfo
    {
    public:
        FileInfo(std::uint64_t size, std::string filename, std::string ownerId,
                 std::string modifiedTime)
            : _size(size), _filename(std::move(filename)), _ownerId(std::move(ownerId)),
              _modifiedTime(std::move(modifiedTime))
        {
        }
        virtual ~FileInfo() = default;
        FileInfo(const FileInfo&) = default;
        FileInfo& operator=(const FileInfo&) = default;

        /// Valid when the file has a name; a broker loads no document without one.
        bool isValid() const { return !_filename.empty(); }

        std::uint64_t getSize() const { return _size; }
        const std::string& getFilename() const { return _filename; }
        const std::string& getOwnerId() const { return _ownerId; }
        /// ISO 8601 UTC with six fractional digits and "Z".
        const std::string& getModifiedTime() const { return _modifiedTime; }
        void setModifiedTime(std::string time) { _modifiedTime = std::move(time); }

        /// The four fields, one line each, every line after `indent`.
        virtual void dumpState(std::ostream& os, const std::string& indent) const;

    private:
        std::uint64_t _size;
        std::string _filename;
        std::string _ownerId;
        std::string _modifiedTime;
    };

    enum class LockState : std::uint8_t
    {
        LOCK = 0,
        UNLOCK = 1
    };

    /// The outcome of a lock change.
    struct LockUpdateResult
    {
        enum class Status : std::uint8_t
        {
            UNSUPPORTED = 0,  ///< The storage has no locks.
            OK = 1,           ///< Changed.
            UNAUTHORIZED = 2, ///< The access token is invalid or expired.
            RETRY = 3,        ///< Failed; may be tried again.
            FAILED = 4        ///< Failed for good.
        };

        std::string reason;                             ///< "" on success.
        std::optional<std::chrono::seconds> retryAfter; ///< Set only when asking for a retry.
        Status status = Status::OK;
        LockState lockState = LockState::UNLOCK; ///< What was asked for.
    };

    /// The outcome of one upload. The broker tells the failure kinds apart.
    struct UploadResult
    {
        enum class Result : std::uint8_t
        {
            OK = 0,
            DISKFULL = 1,
            TOOLARGE = 2,
            UNAUTHORIZED = 3,
            DOC_CHANGED = 4,
            CONFLICT = 5,
            PRECONDITION = 6,
            FAILED = 7
        };

        std::string saveAsFilename;
        std::string saveAsUrl;
        std::string reason;
        Result result = Result::OK;
        /// How long to wait before checking the file again, when the storage suggests it.
        std::optional<std::chrono::seconds> suggestedWait;
        /// The storage knows the file was not stored.
        bool definitelyFailed = false;
    };

    /// A request that completes later: its state and, once complete, its result.
    template <typename Result> class AsyncRequest
    {
    public:
        enum class State : std::uint8_t
        {
            None = 0,    ///< No request.
            Running = 1, ///< In flight.
            Error = 2,   ///< Failed without a result.
            Complete = 3 ///< Finished with a result.
        };

        AsyncRequest(State state, Result result) : _result(std::move(result)), _state(state) {}

        State state() const { return _state; }
        const Result& result() const { return _result; }

    private:
        Result _result;
        State _state;
    };

    using AsyncUpload = AsyncRequest<UploadResult>;
    using AsyncLockUpdate = AsyncRequest<LockUpdateResult>;
    using AsyncUploadCallback = std::function<void(const AsyncUpload&)>;
    using AsyncLockStateCallback = std::function<void(const AsyncLockUpdate&)>;

    /// The per-upload attributes the broker keeps; storages here do not read them.
    class Attributes
    {
    public:
        bool isForced() const { return _forced; }
        void setForced(bool forced) { _forced = forced; }
        bool isUserModified() const { return _userModified; }
        void setUserModified(bool modified) { _userModified = modified; }
        bool isAutosave() const { return _autosave; }
        void setIsAutosave(bool autosave) { _autosave = autosave; }
        bool isExitSave() const { return _exitSave; }
        void setIsExitSave(bool exitSave) { _exitSave = exitSave; }
        const std::string& getExtendedData() const { return _extendedData; }
        void setExtendedData(std::string data) { _extendedData = std::move(data); }
        void reset() { *this = Attributes(); }
        /// Each flag set in `other` becomes set here; its extended data, when not empty,
        /// replaces this one's.
        void merge(const Attributes& other)
        {
            _forced = _forced || other._forced;
            _userModified = _userModified || other._userModified;
            _autosave = _autosave || other._autosave;
            _exitSave = _exitSave || other._exitSave;
            if (!other._extendedData.empty())
                _extendedData = other._extendedData;
        }

    private:
        bool _forced = false;
        bool _userModified = false;
        bool _autosave = false;
        bool _exitSave = false;
        std::string _extendedData;
    };

    /// Switches local-file storage on. Called once at the end of start-up.
    static void initialize();

    /// Classifies a document URI: FileSystem for a URI without a scheme or with "file", whose
    /// host is empty or "localhost" and whose path holds no control character, once
    /// `initialize` has run; Unsupported otherwise. `isConversion` is always false here.
    static StorageType validate(const Poco::URI& uri, bool isConversion);

    /// The storage for `uri`: a LocalStorage for FileSystem. Throws BadRequestException for any
    /// other URI.
    static std::unique_ptr<StorageBase> create(const Poco::URI& uri,
                                               const std::string& localStorePath,
                                               const std::string& jailPath, bool isConversion,
                                               const AdditionalFilePocoUris& additionalFiles);

    /// Logs the URI at trace level.
    virtual ~StorageBase();

    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;

    /// Changes the document's lock; the result is there at once.
    virtual LockUpdateResult changeLockState(const Authorization& auth, LockContext& lockCtx,
                                             LockState lock, const Attributes& attribs,
                                             std::chrono::seconds timeout, SocketPoll& poll) = 0;
    LockUpdateResult updateLockState(const Authorization& auth, LockContext& lockCtx,
                                     LockState lock, const Attributes& attribs,
                                     std::chrono::seconds timeout, SocketPoll& poll)
    {
        return changeLockState(auth, lockCtx, lock, attribs, timeout, poll);
    }

    /// changeLockState with its result handed to `callback`.
    virtual void changeLockStateAsync(const Authorization& auth, LockContext& lockCtx,
                                      LockState lock, const Attributes& attribs, SocketPoll& poll,
                                      const AsyncLockStateCallback& callback) = 0;

    /// Makes the document available at a local path, marks the storage downloaded and returns
    /// the path; "" on failure.
    virtual std::string downloadToJail(const Authorization& auth, LockContext& lockCtx,
                                       const std::string& templateUri,
                                       const std::map<std::string, std::string>& options) = 0;

    /// Stores the saved document back and reports the outcome to `callback`; returns the
    /// number of bytes stored.
    virtual std::uint64_t uploadLocalFileToStorageAsync(
        const Authorization& auth, LockContext& lockCtx, const std::string& saveAsPath,
        const std::string& saveAsFilename, bool isRename, const Attributes& attribs,
        const std::shared_ptr<SocketPoll>& poll, const AsyncUploadCallback& callback) = 0;

    /// The upload in flight: none (state None) unless a storage uploads in the background.
    virtual AsyncUpload queryUploadState() const;

    /// The state for diagnostics, one line per field, each after `indent`.
    virtual void dumpState(std::ostream& os, const std::string& indent) const;

    /// The jailed file's path with FileUtil::UploadingSuffix: the copy a save hands over.
    std::string getUploadingFilePath() const;

    const Poco::URI& getUri() const { return _uri; }
    const AdditionalFilePocoUris& getAdditionalFileUris() const { return _additionalFileUris; }
    const FileInfo& getFileInfo() const { return _fileInfo; }
    /// The extension (without its dot) of the file information's filename; "" without one.
    std::string getFileExtension() const;
    void setLastModifiedTime(std::string time) { _fileInfo.setModifiedTime(std::move(time)); }
    void replaceFileInfo(const FileInfo& fileInfo) { _fileInfo = fileInfo; }
    const std::string& getLocalStorePath() const { return _localStorePath; }
    const std::string& getJailPath() const { return _jailPath; }
    const std::string& getJailedFilePath() const { return _jailedFilePath; }
    bool isDownloaded() const { return _isDownloaded; }

    /// Empties the value of every "access_token" and "access_header" query parameter (the
    /// names stay); a URI without them keeps its query as it was, encoding included.
    static void blankAccessToken(Poco::URI& uri);

protected:
    StorageBase(const Poco::URI& uri, const std::string& localStorePath,
                const std::string& jailPath, const AdditionalFilePocoUris& additionalFiles);

    void setDownloaded(std::string jailedFilePath)
    {
        _jailedFilePath = std::move(jailedFilePath);
        _isDownloaded = true;
    }

private:
    Poco::URI _uri;
    AdditionalFilePocoUris _additionalFileUris;
    FileInfo _fileInfo;
    std::string _localStorePath;
    std::string _jailPath;
    std::string _jailedFilePath;
    bool _isDownloaded = false;
};

/// A document that is a file on this machine, edited in place.
class LocalStorage : public StorageBase
{
public:
    /// What a session loading the document learns about its user.
    struct LocalFileInfo
    {
        std::string userId;   ///< "LocalUser" and the local user number.
        std::string userName; ///< The desktop user's name, else "LocalUser#" and the number.
        bool userCanWrite;    ///< The file could be opened for writing.
    };

    /// Throws BadRequestException for a URI whose host is not this machine; `isConversion` has
    /// no effect.
    LocalStorage(const Poco::URI& uri, const std::string& localStorePath,
                 const std::string& jailPath, bool isConversion,
                 const AdditionalFilePocoUris& additionalFiles);

    /// Refreshes the file facts from the file (size 0 and the epoch when it cannot be examined)
    /// and gives the next local user with the write answer, which is asked once per storage.
    std::unique_ptr<LocalFileInfo> getLocalFileInfo();

    /// Always succeeds: the storage keeps no lock of its own.
    LockUpdateResult changeLockState(const Authorization& auth, LockContext& lockCtx,
                                     LockState lock, const Attributes& attribs,
                                     std::chrono::seconds timeout, SocketPoll& poll) override;

    void changeLockStateAsync(const Authorization& auth, LockContext& lockCtx, LockState lock,
                              const Attributes& attribs, SocketPoll& poll,
                              const AsyncLockStateCallback& callback) override;

    /// The document's own path; nothing is copied.
    std::string downloadToJail(const Authorization& auth, LockContext& lockCtx,
                               const std::string& templateUri,
                               const std::map<std::string, std::string>& options) override;

    /// The document was saved in place: refreshes the modified time and reports success with
    /// the file's size, or FAILED ("Internal error") and 0 when the file cannot be examined.
    /// With `isRename` the file is renamed to `saveAsFilename` in its own folder instead: the
    /// name must pass FileUtil::isValidFilename and no file of that name may exist; the result
    /// then names the new file and its URL, or is FAILED with the reason. The storage then
    /// serves the renamed file. With a `saveAsPath` (a save-as or an export, which the kit wrote
    /// there itself) the result names that file, `saveAsFilename` and its URL, or is FAILED
    /// ("Internal error", definitely) when no such file exists; the document's facts stay.
    std::uint64_t uploadLocalFileToStorageAsync(const Authorization& auth, LockContext& lockCtx,
                                                const std::string& saveAsPath,
                                                const std::string& saveAsFilename, bool isRename,
                                                const Attributes& attribs,
                                                const std::shared_ptr<SocketPoll>& poll,
                                                const AsyncUploadCallback& callback) override;

    void dumpState(std::ostream& os, const std::string& indent) const override;

    /// The file's path on this machine.
    const std::string& getLocalPath() const { return _localPath; }

    /// The modification time of the file at `path` as file information holds it (ISO 8601 in
    /// whole seconds); "" when the file cannot be examined. Comparing these texts is how a change
    /// of the stored file is noticed, so every such time is taken here, at one precision.
    static std::string fileModifiedTime(const std::string& path);

private:
    /// The rename of an upload with `isRename`.
    UploadResult renameFile(const std::string& newName);

    std::string _localPath;
    std::optional<bool> _userCanWrite;
};

/// The lock state of one document, owned by its broker, which sets the lock fields from the
/// results of lock changes.
struct LockContext
{
    /// Reads the refresh interval ("storage.wopi.locking.refresh").
    explicit LockContext(std::string docKey);

    /// The lock lines, each after a line feed; "  LockContext: Unsupported" without locks.
    void dumpState(std::ostream& os) const;

    std::string docKey;
    std::string lockToken;
    std::chrono::steady_clock::time_point lastLockTime{};
    std::chrono::seconds refreshInterval;
    bool supportsLocks = false;
    StorageBase::LockState lockState = StorageBase::LockState::UNLOCK;
    unsigned transientFailures = 0;
    /// The epoch means not deferred.
    std::chrono::steady_clock::time_point retryNotBefore{};
};
