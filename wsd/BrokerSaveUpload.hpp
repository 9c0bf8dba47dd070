// The save and upload of one document broker: the saves it asks of the kit, the upload of the
// saved file to its storage and the outcome the views are told, the conflict copy, the rename,
// and the state all of these keep (the save and storage managers, the requests in flight, the
// storage attributes, the upload flags).
//
// The kit saves the document file in place and copies it to the upload file (the document path
// with FileUtil::UploadingSuffix); the kit's reply leads to the upload decision, and the
// storage's completion to the outcome the views are told. No save may overwrite a stored file
// that changed behind the document's back unless the user chose to keep their version.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp: the storage, the document state, the kit) and the siblings it
// works with: the views, the kit messages and the storage lock, all made before it.
//
// Threads: the broker's poll thread, like the broker; `isSaveAtKit` from any thread.
#pragma once

#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerRequests.hpp"
#include "wsd/SaveManager.hpp"
#include "wsd/Storage.hpp"
#include "wsd/StorageManager.hpp"

#include <Poco/JSON/Object.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

class BrokerKitMessages;
class BrokerSessions;
class BrokerStorageLock;
class ClientSession;
class Message;

/// Whether the document holds changes that are not saved to its file yet, and why; printed
/// "NeedToSave::No" ...
enum class NeedToSave : std::uint8_t
{
    No = 0,
    Maybe = 1,
    Yes_Modified = 2,
    Yes_LastSaveFailed = 3
};
const char* toString(NeedToSave value);

class BrokerSaveUpload
{
public:
    using Clock = std::chrono::steady_clock;

    /// Whether the stored file needs the saved one.
    enum class NeedToUpload : std::uint8_t
    {
        No = 0,
        Yes = 1
    };

    /// Who asked for a save.
    enum class SaveOrigin : std::uint8_t
    {
        Auto = 0,     ///< The broker: timed, idle, on removal or before stopping.
        User = 1,     ///< A user's save or rename.
        Confirmed = 2 ///< A user who chose to keep their version over the stored one.
    };

    enum class SaveResult : std::uint8_t
    {
        Ok = 0,
        Unmodified = 1,
        Failed = 2,
        Unknown = 3
    };

    /// The save and storage pacing come from the server's configuration, their defaults
    /// without one. The broker of `broker` owns this object and the siblings.
    BrokerSaveUpload(BrokerContext& broker, BrokerSessions& sessions,
                     BrokerKitMessages& kitMessages, BrokerStorageLock& storageLock);

    BrokerSaveUpload(const BrokerSaveUpload&) = delete;
    BrokerSaveUpload& operator=(const BrokerSaveUpload&) = delete;

    // ---- Saving -------------------------------------------------------------------------------

    /// A user's "save": sent to the kit for `session`; queued and sent after it when a save the
    /// user did not ask for runs; refused (false) while another user's save runs, or while the
    /// stored file changed behind the document's back (the views hear of the conflict again).
    bool manualSave(const std::shared_ptr<ClientSession>& session, bool dontTerminateEdit,
                    bool dontSaveIfUnmodified, const std::string& extendedData);

    /// A save the user did not ask for: forced, or timed (idle or autosave) when due. True when
    /// one was sent or runs; false when nothing was due or the document cannot be saved, also
    /// while the stored file changed behind the document's back.
    bool autoSave(bool force, bool dontSaveIfUnmodified, bool finalWrite);

    /// Sends the kit ".kemo:Save" for `session`. Unless Confirmed, a stored file that changed
    /// since its time was last recorded refuses the save (false) and raises the conflict; a
    /// user's save while the conflict is unresolved asks the views again. While a version of
    /// the document is being taken the save waits for it. True when sent or waiting.
    bool sendKemoSave(const std::shared_ptr<ClientSession>& session, bool dontTerminateEdit,
                      bool dontSaveIfUnmodified, bool isAutosave, bool finalWrite,
                      const std::string& extendedData, SaveOrigin origin = SaveOrigin::Auto);

    /// The kit's reply to the oldest save of `session` still waiting for one. A reply to a
    /// save whose time-out ended it is logged and dropped.
    void handleSaveResponse(const std::shared_ptr<ClientSession>& session,
                            const Poco::JSON::Object::Ptr& json);
    /// The kit's reply to a save of a view that has left. True when it answered one.
    bool handleOrphanedSaveReply(const std::string& sessionId,
                                 const std::shared_ptr<Message>& payload);

    /// How the kit's save reply reads, and its message.
    static std::pair<SaveResult, std::string>
    parseSaveCommandResult(const Poco::JSON::Object::Ptr& json);

    /// The kit saved the stored file (a save, or a save-as over it): the file's time is recorded
    /// as ours.
    void recordOwnSave();

    /// A save (or the conflict copy) that the kit has not answered yet, also one past its
    /// time-out, while the kit is connected: the kit may be writing the user's file, so the
    /// broker neither stops nor tells the kit to exit.
    bool hasSaveAtKit() const;
    /// `hasSaveAtKit` as last recorded, for the poll's loop condition. Any thread.
    bool isSaveAtKit() const { return _saveAtKit.load(); }
    /// Records `hasSaveAtKit` and returns it.
    bool recordSaveAtKit();
    /// The kit has gone: no save can be answered any more.
    void clearSaveAtKit() { _saveAtKit = false; }

    /// The save in flight timed out: its reply will be dropped.
    void abandonSaveInFlight();
    /// Whether a save not answered yet is the last one of a view leaving or of the unload.
    bool isFinalWriteInFlight() const;
    /// Sends the queued save once nothing holds it back.
    void runQueuedSave();
    /// A save reply failed or timed out: for the last view's final save the loss is reported.
    void reportFailedFinalSave(const std::string& why);
    /// The version of the document as opened is to be taken before its first save.
    void setVersionAsOpenedPending() { _versionAsOpenedPending = true; }
    /// Some save of the document failed.
    bool hasAnySaveEverFailed() const { return _anySaveEverFailed; }

    SaveManager& getSaveManager() { return _saveManager; }
    const SaveManager& getSaveManager() const { return _saveManager; }
    StorageManager& getStorageManager() { return _storageManager; }
    const StorageManager& getStorageManager() const { return _storageManager; }

    /// The storage attributes of the save in flight, of the next upload and of the upload in
    /// flight.
    const StorageBase::Attributes& getNextStorageAttributes() const { return _nextStorageAttrs; }
    const StorageBase::Attributes& getCurrentStorageAttributes() const
    {
        return _currentStorageAttrs;
    }
    /// What a lock change carries to the storage.
    StorageBase::Attributes& getCurrentStorageAttributes() { return _currentStorageAttrs; }
    const StorageBase::Attributes& getLastStorageAttributes() const { return _lastStorageAttrs; }

    // ---- Uploading ----------------------------------------------------------------------------

    NeedToUpload needToUploadToStorage() const;
    /// The saved copy is newer than the file last uploaded.
    bool isStorageOutdated() const;
    /// The storage refused the saved copy and no newer one came since.
    bool isUploadRefused() const;
    bool isAsyncUploading() const;
    /// After a save reply (`justSaved`) or for a retry: uploads when needed or forced, renames
    /// when a rename waits, or asks about an unresolved conflict again.
    void checkAndUploadToStorage(const std::shared_ptr<ClientSession>& session, bool justSaved);
    /// The kit wrote a save-as (or, with `isExport`, an export) of `session`'s view to the file
    /// `url` names, `filename` (percent-encoded; "" for the file's own name) as its name for the
    /// page: it is stored like an upload, and its outcome reaches the view ("saveas:",
    /// "exportas:" or the storage error). False, with nothing done, when `url` names no file
    /// on this machine or the document has no storage.
    bool uploadSaveAsToStorage(const std::shared_ptr<ClientSession>& session,
                               const std::string& url, const std::string& filename, bool isExport);
    /// Uploads, unless a failed upload was too recent (not when forced).
    void uploadToStorage(const std::shared_ptr<ClientSession>& session, bool force);
    /// The page's "savetostorage" with force: saves and then uploads with force; a save the
    /// user so confirms goes ahead over a changed stored file.
    void saveAndForceUploadToStorage(const std::shared_ptr<ClientSession>& session);

    /// The upload in flight or last completed; null when none.
    const UploadRequest* getUploadRequest() const { return _uploadRequest.get(); }
    /// Forgets the upload once it completed.
    void resetCompletedUpload();
    /// No failed upload is retried before it.
    Clock::time_point getCheckFileInfoGraceTime() const { return _checkFileInfoGraceTime; }
    bool isLastResortUploadFailed() const { return _lastResortUploadFailed; }
    const std::string& getLastUploadedFileHash() const { return _lastUploadedFileHash; }

    // ---- The stored file changed behind the document's back -----------------------------------

    /// The stored file changed under the open document (a conflict the user settles).
    bool isDocumentChangedInStorage() const { return _documentChangedInStorage; }
    bool isDocumentChangedInStorageByCollab() const { return _documentChangedInStorageByCollab; }
    /// Records the conflict and cancels the forced uploads.
    void setDocumentChangedInStorage();

    /// Asks the kit to save the edits to a new file beside the document (the stored file
    /// changed behind its back), then the broker stops with `reason`. False when it cannot.
    bool saveConflictCopy(const std::string& reason);
    bool hasConflictCopy() const { return _conflictCopy.has_value(); }
    /// The conflict copy's save-as went through the view `sessionId`.
    bool isConflictCopyOf(const std::string& sessionId) const
    {
        return _conflictCopy && _conflictCopy->sessionId == sessionId;
    }
    /// The kit's answer to the conflict copy's save-as: "saveas:" or the save-as error.
    void handleConflictCopyReply(const std::shared_ptr<Message>& payload);

    // ---- Renaming -----------------------------------------------------------------------------

    /// The page's "renamefile": "" when accepted (the rename runs now or after the activity in
    /// progress), else the error for the page.
    std::string handleRenameFileCommand(std::string sessionId, std::string newName);
    /// A rename waits for the activity in progress to end.
    bool isRenameWaiting() const { return !_renameFilename.empty() && !_renameSessionId.empty(); }
    /// Starts the rename that waits, when no activity runs.
    void startRenameFileCommand();
    const std::string& getRenameSessionId() const { return _renameSessionId; }
    const std::string& getRenameFilename() const { return _renameFilename; }

    // ---- Diagnosis ----------------------------------------------------------------------------

    /// The broker's dump lines of the conflict and the upload flags.
    void dumpUploadState(std::ostream& os, Clock::time_point current) const;
    /// The broker's dump lines of the managers and the storage attributes.
    void dumpManagers(std::ostream& os, Clock::time_point current) const;

private:
    /// The kit's reply to the oldest save of view `id`; `session` is that view (null once it
    /// has left).
    void handleSaveReply(const std::string& id, const Poco::JSON::Object::Ptr& json,
                         const std::shared_ptr<ClientSession>& session);
    /// Takes a version of the saved document on its own thread; saves wait until it is done.
    void startVersionSnapshot(const std::string& path, bool force);

    void uploadToStorageInternal(const std::shared_ptr<ClientSession>& session,
                                 const std::string& saveAsPath, const std::string& saveAsFilename,
                                 bool isRename, bool isExport, bool force);
    void handleUploadCompletion(const StorageBase::AsyncUpload& upload);
    void handleUploadToStorageResponse(const StorageBase::UploadResult& result);
    void handleUploadToStorageSuccessful(const StorageBase::UploadResult& result);
    void handleUploadToStorageFailed(const StorageBase::UploadResult& result);
    void reportUploadToStorageFailed(const std::string& reason);
    /// The in-flight attributes back into the pending ones after a failed upload.
    void restorePendingStorageAttributes();

    /// The rename's upload with the renaming view; without it the rename ends, failed.
    void renameInStorage(const char* why);
    /// Ends the rename however it ended: names cleared, "unblockui: " to every view.
    void endRenameFileCommand();

    BrokerContext& _broker;
    BrokerSessions& _sessions;
    BrokerKitMessages& _kitMessages;
    BrokerStorageLock& _storageLock;
    SaveManager _saveManager;
    StorageManager _storageManager;
    std::deque<SaveRequest> _saveRequests;
    std::optional<QueuedSave> _queuedSave;
    std::optional<ConflictCopy> _conflictCopy;
    std::unique_ptr<UploadRequest> _uploadRequest;
    StorageBase::Attributes _nextStorageAttrs;
    StorageBase::Attributes _currentStorageAttrs;
    StorageBase::Attributes _lastStorageAttrs;
    /// `hasSaveAtKit`, for the poll's loop condition.
    std::atomic<bool> _saveAtKit{false};
    bool _documentChangedInStorage = false;
    bool _documentChangedInStorageByCollab = false;
    bool _forceUploadAfterSave = false;
    bool _forceUploadOfSavedFile = false;
    bool _lastResortUpload = false;
    bool _lastResortUploadFailed = false;
    bool _lastUploadDefinitelyFailed = false;
    bool _anySaveEverFailed = false;
    /// The version of the document as opened is still to be taken before its first save.
    bool _versionAsOpenedPending = false;
    /// A version of the saved document is being taken; set and cleared on the poll thread.
    bool _versionSnapshotRunning = false;
    std::string _lastUploadedFileHash;
    /// The saved copy's time that the storage refused; the epoch for none.
    std::chrono::system_clock::time_point _refusedUploadModifiedTime{};
    /// No failed upload is retried before it.
    Clock::time_point _checkFileInfoGraceTime{};
    std::string _renameFilename;
    std::string _renameSessionId;
};
