// Saving through the kit, uploading the saved document to its storage, the upload's outcome,
// the conflict copy and renaming the document; see BrokerSaveUpload.hpp.

#include "wsd/BrokerSaveUpload.hpp"

#include "common/Anonymizer.hpp"
#include "common/Authorization.hpp"
#include "common/ConfigUtil.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"
#include "common/Uri.hpp"
#include "common/VersionStore.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerKitMessages.hpp"
#include "wsd/BrokerSessions.hpp"
#include "wsd/BrokerStorageLock.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

using Activity = DocumentState::Activity;

// The words double as JSON literals: sendKemoSave() puts them unquoted into the save command's
// arguments, so they must stay exactly "true" and "false".
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

/// The save manager of a new broker: no timed saves at all with ZIRA_NO_AUTOSAVE.
SaveManager makeSaveManager()
{
    const auto minTime = ConfigUtil::getConfigValue<std::chrono::milliseconds>(
        "per_document.min_time_between_saves_ms", 500, 0);
    // The variable counts as soon as it exists, whatever its value, even an empty one. The two
    // zero intervals switch timed saving off because autoSave() tests each for being above zero;
    // the minimum time between saves still applies.
    if (std::getenv("ZIRA_NO_AUTOSAVE") != nullptr)
        return SaveManager(std::chrono::milliseconds(0), std::chrono::milliseconds(0), minTime);
    const auto autosave = ConfigUtil::getConfigValue<std::chrono::seconds>(
        "per_document.autosave_duration_secs", 300, 0);
    const auto idle = ConfigUtil::getConfigValue<std::chrono::seconds>(
        "per_document.idlesave_duration_secs", 30, 0);
    // Idle interval first, then the autosave interval, both widened from seconds to milliseconds
    // by the call. They have the same type, so swapping them would compile and quietly change when
    // documents are saved.
    return SaveManager(idle, autosave, minTime);
}

// The result is positive when `now` is the later of the two. dumpUploadState() uses that to get a
// remaining time, by passing the current time as `earlier` and a future moment as `now`.
std::chrono::milliseconds millisecondsSince(BrokerSaveUpload::Clock::time_point earlier,
                                            BrokerSaveUpload::Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - earlier);
}

// The pointer returned belongs to `text` and is valid only while that string lives unchanged,
// which is enough for streaming it within one expression.
const char* orNone(const std::string& text)
{
    return text.empty() ? "<none>" : text.c_str();
}

// Writes one of the three attribute sets into the diagnosis dump. The extended data is whatever
// the save's caller handed in, so it passes through redactSecrets() before it reaches the stream.
void dumpAttributes(std::ostream& os, const char* label, const StorageBase::Attributes& attrs)
{
    const char* const indent = "\n      ";
    os << label << indent << "StorageBase::Attributes:" << indent
       << "forced: " << boolText(attrs.isForced()) << indent
       << "user-modified: " << boolText(attrs.isUserModified()) << indent
       << "auto-save: " << boolText(attrs.isAutosave()) << indent
       << "exit-save: " << boolText(attrs.isExitSave()) << indent
       << "extended-data: " << Anonymizer::redactSecrets(attrs.getExtendedData());
}

/// The modification time of the file at `path`; none when it cannot be examined.
std::optional<std::chrono::system_clock::time_point> fileTime(const std::string& path)
{
    // The callers choose what a missing file means: isStorageOutdated() takes it as nothing to
    // upload, while uploadToStorageInternal() puts the clock's epoch in its place.
    const FileUtil::Stat stat(path);
    if (stat.bad())
        return std::nullopt;
    return stat.modifiedTime();
}

// A null object, a missing key and an empty value all give "", so callers can compare with "true"
// without testing first. A JSON boolean true and the string "true" both come out as "true".
std::string jsonText(const Poco::JSON::Object::Ptr& json, const std::string& key)
{
    return json && json->has(key) ? json->get(key).toString() : std::string();
}

/// `url` without its "access_token" query parameters; the others are kept.
std::string withoutAccessToken(const std::string& url)
{
    try
    {
        Poco::URI uri(url);
        Poco::URI::QueryParameters kept;
        // getQueryParameters() returns its list by value, so moving the pairs out of it leaves
        // `uri` as it was until setQueryParameters() replaces the query.
        for (auto& parameter : uri.getQueryParameters())
            if (parameter.first != "access_token")
                kept.push_back(std::move(parameter));
        uri.setQueryParameters(kept);
        return uri.toString();
    }
    catch (const Poco::Exception& ex)
    {
        LOG_WRN("Cannot read the URL [" << Anonymizer::anonymizeUrl(url)
                                        << "]: " << ex.displayText());
        // An unreadable URL gives "" and not the input back: the caller broadcasts the result to
        // other views, and a token inside it would go along.
        return std::string();
    }
}

/// How long a session waits for its page's new token; read once.
std::chrono::seconds tokenRefreshTimeout()
{
    // Being a function-local static, the value is fixed at the first call for the life of the
    // process; a later change of the configuration has no effect here.
    static const std::chrono::seconds timeout = ConfigUtil::getConfigValue<std::chrono::seconds>(
        "storage.wopi.access_token.refresh_timeout_secs", 60, 0);
    return timeout;
}

/// A new, empty file beside `documentPath` for the edits that cannot go into it: "<name>
/// (conflict copy).<ext>", numbered from 2 when taken. Made with O_EXCL, so that no file is
/// ever replaced; "" when none could be made.
std::string makeConflictCopyFile(const std::string& documentPath)
{
    const Poco::Path path(documentPath);
    const std::string extension = path.getExtension();
    const std::string stem = path.getBaseName();
    // For "/d/a.odt" the first try is "/d/a (conflict copy).odt", the second "/d/a (conflict copy
    // 2).odt", and so on up to 100. A name without an extension gets no trailing dot. When all
    // hundred are taken the result is "".
    for (int n = 1; n <= 100; ++n)
    {
        Poco::Path copy(path);
        copy.setFileName(stem + " (conflict copy" + (n > 1 ? ' ' + std::to_string(n) : "") + ')' +
                         (extension.empty() ? "" : '.' + extension));
        const std::string name = copy.toString();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close(fd);
            // The file is left behind empty to hold the name until the kit writes into it. From
            // here on the caller has to remove it if that never happens.
            return name;
        }
        // Only a name already taken is worth another number. Other errors, such as a directory
        // that cannot be written to, would meet the next name as well.
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

/// The first line of `text`, at most 500 bytes.
std::string firstLineAbbreviated(const std::string& text)
{
    return ZIRAProtocol::abbreviateMessage(text);
}

} // namespace

// The configured time between uploads goes to the storage manager, where it serves twice:
// uploadToStorage() spaces its retries after a failure by it, and handleUploadToStorageFailed()
// falls back on it as the time to leave the host alone.
BrokerSaveUpload::BrokerSaveUpload(BrokerContext& broker, BrokerSessions& sessions,
                                   BrokerKitMessages& kitMessages, BrokerStorageLock& storageLock)
    : _broker(broker), _sessions(sessions), _kitMessages(kitMessages), _storageLock(storageLock),
      _saveManager(makeSaveManager()),
      _storageManager(ConfigUtil::getConfigValue<std::chrono::milliseconds>(
          "per_document.min_time_between_uploads_ms", 5000, 0))
{
}

// ---- Saving ---------------------------------------------------------------------------------

bool BrokerSaveUpload::hasSaveAtKit() const
{
    // Saves that timed out still stand in _saveRequests and so count here, because the kit may yet
    // write the file for them. A conflict copy being written counts too.
    if (_saveRequests.empty() && !_conflictCopy)
        return false;
    // A kit that is disconnected or has no process will not answer, so whatever is still listed
    // for it is no longer a save at the kit.
    return _broker.getDocState().kitDisconnected() == DocumentState::KitDisconnected::No &&
           _broker.getChildProcess();
}

// Refreshes the atomic _saveAtKit from the request list and returns it. The list itself has no
// lock, so the atomic is the form of this answer that can be read without walking the list.
bool BrokerSaveUpload::recordSaveAtKit()
{
    _saveAtKit = hasSaveAtKit();
    return _saveAtKit.load();
}

bool BrokerSaveUpload::isFinalWriteInFlight() const
{
    // Requests marked as timed out are included, since they stay in the list until the kit's reply
    // removes them.
    return std::any_of(_saveRequests.begin(), _saveRequests.end(),
                       [](const SaveRequest& request) { return request.finalWrite; });
}

// True means that the save was sent or is waiting its turn, false that nothing will come of this
// request. A waiting save gets its outcome later, by way of runQueuedSave().
bool BrokerSaveUpload::manualSave(const std::shared_ptr<ClientSession>& session,
                                  bool dontTerminateEdit, bool dontSaveIfUnmodified,
                                  const std::string& extendedData)
{
    _broker.assertCorrectThread();
    // A user's save that has timed out no longer blocks the next one, although its entry is still
    // in the list.
    const bool userSaveRunning =
        std::any_of(_saveRequests.begin(), _saveRequests.end(),
                    [](const SaveRequest& r) { return r.manual && !r.timedOut; });
    // There is a single slot for a waiting save. With a user's save already running or the slot
    // taken, a further request is refused here instead of replacing the one that waits.
    if (_broker.getDocState().activity() == Activity::Save && (userSaveRunning || _queuedSave))
    {
        LOG_DBG("Document [" << _broker.getDocKeyForLog()
                             << "] is currently saving and cannot issue another save");
        return false;
    }

    if (_broker.getDocState().activity() == Activity::Save)
    {
        // A save the user did not ask for runs: theirs follows it and gets its own answer.
        LOG_DBG("Manual save by " << session->getName() << " on docKey ["
                                  << _broker.getDocKeyForLog() << "] waits for the save in flight");
        // The five flags after the session are, in order: dontTerminateEdit, dontSaveIfUnmodified,
        // then isAutosave false, finalWrite false and manual true; the last one, confirmed, is
        // false, so the conflict checks of sendKemoSave() still apply when it is finally sent.
        _queuedSave =
            QueuedSave{session, dontTerminateEdit, dontSaveIfUnmodified, false, false, true,
                       false,   extendedData};
        return true;
    }

    LOG_DBG("Manual save by " << session->getName() << " on docKey [" << _broker.getDocKeyForLog()
                              << ']');
    return sendKemoSave(session, dontTerminateEdit, dontSaveIfUnmodified, false, false,
                        extendedData, SaveOrigin::User);
}

// With `force` the save skips the tests for modification and elapsed time, but it still needs a
// document that can be saved and a session to save with. Without `force` the parameter
// dontSaveIfUnmodified is not used: a timed save always asks for true.
bool BrokerSaveUpload::autoSave(bool force, bool dontSaveIfUnmodified, bool finalWrite)
{
    _broker.assertCorrectThread();
    if (_broker.getDocState().activity() == Activity::Save)
    {
        LOG_DBG("Document [" << _broker.getDocKeyForLog()
                             << "] is currently saving and cannot issue another save for autosave");
        // True although nothing was sent: to the caller a save under way is as good as a new one.
        return true;
    }

    const Clock::time_point current = _broker.now();
    // Recorded before the checks below, so an attempt that ends in "cannot save" or "not modified"
    // also counts as the latest check.
    _saveManager.setLastAutosaveCheckTime(current);

    const BrokerContext::CanSave canSave = _broker.canSaveToDisk();
    if (canSave != BrokerContext::CanSave::Yes)
    {
        LOG_DBG("Cannot save to disk: " << BrokerContext::toString(canSave));
        return false;
    }
    if (!force && !_broker.isModified())
        return false;

    // The view that edited last is preferred. It may have left, lost its right to edit or its
    // connection since, and then another writable view stands in.
    std::shared_ptr<ClientSession> session =
        _sessions.getSession(_broker.getLastEditingSessionId());
    if (!session || !session->isEditable() || !session->isLive())
        session = _sessions.getWriteableSession();
    if (!session)
    {
        LOG_ERR("No session to use for saving");
        return false;
    }

    if (force)
        return sendKemoSave(session, true, dontSaveIfUnmodified, false, finalWrite, std::string());

    // Measured from the last editing activity, not from the last save: this is how long the users
    // have been quiet.
    const auto inactivity = std::chrono::duration_cast<std::chrono::milliseconds>(
        current - _broker.getLastModifyActivityTime());
    // The smaller value counts, that is the more recent of the last save request and the last
    // storage response. With a request 40 s ago and a response 35 s ago this gives 35 s, so a slow
    // upload pushes the next timed save back.
    const std::chrono::milliseconds sinceSave =
        std::min(_saveManager.timeSinceLastRequest(current),
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     current - _storageManager.getLastResponseTime()));
    const std::chrono::milliseconds idle = _saveManager.getIdleSaveInterval();
    const std::chrono::milliseconds autosave = _saveManager.getAutosaveInterval();
    // Take an idle interval of 30 s and an autosave interval of 300 s. After 31 s without typing
    // and 35 s since the last save the first half fires. While someone types without pause,
    // inactivity stays near zero and only the second half fires, once 300 s have passed. A zero
    // interval switches off its half.
    if ((idle.count() > 0 && inactivity >= idle && sinceSave >= idle) ||
        (autosave.count() > 0 && sinceSave >= autosave))
    {
        LOG_TRC("Saving [" << _broker.getDocKeyForLog() << "] after " << inactivity.count()
                           << "ms without editing, " << sinceSave.count()
                           << "ms since the last save");
        return sendKemoSave(session, true, true, true, finalWrite, std::string());
    }
    return false;
}

// The one place where a save is sent to the kit. It refuses when the stored file is in conflict,
// parks the save while a version is being taken, prepares the attributes for the upload that will
// follow, and records a SaveRequest that handleSaveReply() later matches with the kit's answer.
// True means sent or parked; false means this call left nothing behind that will be answered.
bool BrokerSaveUpload::sendKemoSave(const std::shared_ptr<ClientSession>& session,
                                    bool dontTerminateEdit, bool dontSaveIfUnmodified,
                                    bool isAutosave, bool finalWrite,
                                    const std::string& extendedData, SaveOrigin origin)
{
    _broker.assertCorrectThread();
    if (!_broker.isSaveAllowed())
        return false;
    if (!session)
    {
        LOG_ERR("ERROR: Assertion failure: Condition: session");
        return false;
    }

    // The kit writes the stored file itself: a newer file there is kept unless the user chose
    // to keep their version. A file the kit may be writing just now is our own change.
    if (origin != SaveOrigin::Confirmed)
    {
        if (_documentChangedInStorage)
        {
            LOG_WRN("Not saving docKey [" << _broker.getDocKeyForLog()
                                          << "]: the stored file changed behind its back and "
                                             "the user has not chosen which version to keep");
            // Only a save the user asked for brings the question up again. Automatic saves are
            // refused with no more than a log line, or every timer would ask anew.
            if (origin == SaveOrigin::User)
                _broker.handleDocumentConflict(
                    "Document changed in storage.\nThe copy in storage is "
                    "not the one you are editing; choose which to keep.");
            return false;
        }
        // The check is made only with no request outstanding, timed-out ones included: while the
        // kit may be writing, a changed file proves nothing about other programs.
        if (_saveRequests.empty() && _broker.isStoredFileChanged())
        {
            LOG_WRN("Not saving docKey [" << _broker.getDocKeyForLog()
                                          << "]: the stored file changed behind its back");
            return false;
        }
    }

    if (_versionSnapshotRunning)
    {
        // The version being taken reads the file this save would write.
        LOG_DBG("Save of docKey [" << _broker.getDocKeyForLog()
                                   << "] waits for the version being taken");
        const bool manual = origin != SaveOrigin::Auto;
        // A user's waiting save is never pushed out by an automatic one, while a user's or
        // confirmed save replaces whatever waits. If a manual save waits and an autosave arrives,
        // the autosave is dropped and the call still returns true, because the waiting save will
        // cover its edits.
        if (!_queuedSave || manual || !_queuedSave->manual)
            _queuedSave = QueuedSave{session,
                                     dontTerminateEdit,
                                     dontSaveIfUnmodified,
                                     isAutosave,
                                     finalWrite,
                                     manual,
                                     origin == SaveOrigin::Confirmed,
                                     extendedData};
        return true;
    }

    // Drops the file time noted by the last successful upload, so that uploadToStorageInternal()
    // does not take the file of the coming save for the one already uploaded.
    _saveManager.setFileLastModifiedTime(std::chrono::system_clock::time_point());

    // Gives for example {"DontTerminateEdit" : { "type":"boolean", "value":true }} with the second
    // member added only when it is wanted; it is left out, not sent as false.
    std::string args = "{\"DontTerminateEdit\" : { \"type\":\"boolean\", \"value\":";
    args += boolText(dontTerminateEdit);
    args += " }";
    if (dontSaveIfUnmodified)
        args += ",\"DontSaveIfUnmodified\" : { \"type\":\"boolean\", \"value\":true }";
    args += '}';

    // Must be worked out before setLastRequestTime() below moves the request time to now, after
    // which no earlier edit would count as newer than the last save.
    const bool modifiedSinceSave =
        _saveManager.getLastRequestTime() < _broker.getLastModifyActivityTime();
    // A first estimate. If the kit's reply carries "wasModified", handleSaveReply() puts the kit's
    // word in its place before the upload.
    _nextStorageAttrs.setUserModified(modifiedSinceSave || _broker.isModified());
    _nextStorageAttrs.setIsAutosave(isAutosave);
    _nextStorageAttrs.setExtendedData(extendedData);
    // The command sent is the same for a final write. The flag matters later, through the
    // SaveRequest: isFinalWriteInFlight() looks for it, and a failed automatic one is reported by
    // reportFailedFinalSave().
    if (finalWrite)
        LOG_TRC("suspected final save: don't do background write");

    // The cast gives null both for no storage at all and for a storage that is not local, and
    // either way there is no local file to take a version of.
    auto* const localStorage = dynamic_cast<LocalStorage*>(_broker.getStorage());
    // Keeps the document as it was before this session's first change. The copy is taken
    // synchronously and before the command goes out, since the kit overwrites that very file. A
    // save that the kit would skip as unmodified does not use up the one chance.
    if (_versionAsOpenedPending && localStorage &&
        (!dontSaveIfUnmodified || _broker.isModified() || modifiedSinceSave))
    {
        // Lowered whatever the outcome: after this save the file is no longer the one that was
        // opened, so a later attempt would keep the wrong content under that name.
        _versionAsOpenedPending = false;
        const versioning::SnapshotResult result =
            versioning::snapshotSync(localStorage->getLocalPath(), true);
        if (result == versioning::SnapshotResult::TooLarge ||
            result == versioning::SnapshotResult::Failed)
            LOG_WRN("No version of [" << _broker.getDocKeyForLog()
                                      << "] as opened; the save goes on without one");
    }

    // On failure no request is recorded and no activity started, so nothing waits for a reply that
    // cannot come.
    if (!_kitMessages.forwardToChild(session, "save background= " + args))
    {
        LOG_ERR("Failed to save doc [" << _broker.getDocKeyForLog()
                                       << "]: Failed to forward .kemo:Save command to session ["
                                       << session->getId() << ']');
        return false;
    }

    _saveManager.setLastRequestTime(_broker.now());
    // Appended at the end, which keeps the list in sending order; handleSaveReply() relies on that
    // to match replies. A confirmed save counts as manual too.
    _saveRequests.push_back(
        SaveRequest{session->getId(), isAutosave, origin != SaveOrigin::Auto, finalWrite});
    // A running activity is left in place. For a rename that is essential: its save must come back
    // to checkAndUploadToStorage() with the activity still Rename, or the rename would not go on.
    if (_broker.getDocState().activity() == Activity::None)
        _broker.startActivity(Activity::Save);
    return true;
}

// Sorts the kit's answer into four results and hands back its text, if any. An answer like
// {"success":false,"result":{"type":"string","value":"unmodified"}} becomes Unmodified, not
// Failed.
std::pair<BrokerSaveUpload::SaveResult, std::string>
BrokerSaveUpload::parseSaveCommandResult(const Poco::JSON::Object::Ptr& json)
{
    std::string message;
    if (json && json->has("result"))
    {
        const Poco::JSON::Object::Ptr result = json->getObject("result");
        if (result && result->has("type") && result->get("type").toString() == "string" &&
            result->has("value"))
            message = result->get("value").toString();
    }
    // Without a "success" member the answer says nothing either way. handleSaveReply() then looks
    // at the file's modification time to decide.
    if (!json || !json->has("success"))
        return {SaveResult::Unknown, message};
    if (json->get("success").toString() == "true")
        return {SaveResult::Ok, message};
    // The kit skipped the save because there was nothing new to write. The callers treat that as a
    // save that went well but made no new version.
    if (message == "unmodified")
        return {SaveResult::Unmodified, message};
    return {SaveResult::Failed, message};
}

// Takes the stored file's present time as our own, in the storage and in its manager, so that what
// the kit has just written does not pass for a change by another program. An unreadable time
// leaves the earlier record as it was.
void BrokerSaveUpload::recordOwnSave()
{
    auto* const localStorage = dynamic_cast<LocalStorage*>(_broker.getStorage());
    if (!localStorage)
        return;
    const std::string time = LocalStorage::fileModifiedTime(localStorage->getLocalPath());
    if (time.empty())
        return;
    _broker.getStorage()->setLastModifiedTime(time);
    _storageManager.recordStorageModifiedTime(time);
}

void BrokerSaveUpload::handleSaveResponse(const std::shared_ptr<ClientSession>& session,
                                          const Poco::JSON::Object::Ptr& json)
{
    handleSaveReply(session ? session->getId() : std::string(), json, session);
}

// Carries a save from the kit's reply to its consequences: it removes the matching request,
// settles whether the file is new, hands the attributes on, starts a version, and then uploads,
// retries or reports the failure. The session may be null when its view has gone. Saves that
// waited are tried last.
void BrokerSaveUpload::handleSaveReply(const std::string& id, const Poco::JSON::Object::Ptr& json,
                                       const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();

    // The kit answers the saves of a view in order: the reply is the oldest one's.
    const auto it =
        std::find_if(_saveRequests.begin(), _saveRequests.end(),
                     [&id](const SaveRequest& request) { return request.sessionId == id; });
    if (it == _saveRequests.end())
    {
        LOG_WRN("Dropping a save reply of session ["
                << id << "] on docKey [" << _broker.getDocKeyForLog() << "] that answers no save");
        return;
    }
    // Copied, because erase() destroys the entry while its flags are still needed below.
    const SaveRequest request = *it;
    _saveRequests.erase(it);

    const auto [result, message] = parseSaveCommandResult(json);
    if (request.timedOut)
    {
        // Ended at its time-out: it ends no save activity any more, but a file it wrote is our
        // own, not a change behind our back, and it holds the edits it saved.
        LOG_WRN("Late save reply of session [" << id << "] on docKey [" << _broker.getDocKeyForLog()
                                               << "]: its save had timed out");
        // Unknown and Unmodified pass here as well; the file's own time decides what gets
        // recorded, so taking it once too often does no harm.
        if (result != SaveResult::Failed)
        {
            recordOwnSave();
            // The failure count is cleared only when no other save is outstanding, since a later
            // one may still fail and has to be judged by itself.
            if (_saveRequests.empty())
                _saveManager.resetFailureCount();
            LOG_INF("The late save of docKey [" << _broker.getDocKeyForLog() << "] succeeded");
        }
        // No upload, retry or queued save follows from here: those belong to the save that holds
        // the activity now, if there is one.
        return;
    }

    auto* const localStorage = dynamic_cast<LocalStorage*>(_broker.getStorage());
    bool newVersion = result == SaveResult::Ok;
    // Only an undecided answer is checked against the disk. The file is new when its time differs
    // from that of the file last uploaded; a missing file is not new.
    if (result == SaveResult::Unknown && localStorage)
    {
        const auto time = fileTime(localStorage->getLocalPath());
        newVersion = time && *time != _storageManager.getFileLastModifiedTime();
    }

    if (json && json->has("wasModified"))
        _nextStorageAttrs.setUserModified(jsonText(json, "wasModified") == "true");
    // Attributes move through three sets: Next describes the save at the kit, Current what is
    // saved but not yet uploaded, Last what the running upload carries. Merging keeps what earlier
    // saves left in Current when their upload has not happened yet.
    _currentStorageAttrs.merge(_nextStorageAttrs);
    _nextStorageAttrs.reset();

    // Everything except Failed counts as success here; whether a new version came out of it is
    // passed separately.
    _saveManager.setLastSaveResult(result != SaveResult::Failed, newVersion, _broker.now());

    if (result == SaveResult::Failed)
    {
        _anySaveEverFailed = true;
        LOG_WRN("Save result from Core (failure): "
                << message << " during "
                << DocumentState::toString(_broker.getDocState().activity()));
    }
    else if (newVersion && localStorage)
    {
        const std::string autosave = jsonText(json, "isAutosave");
        // The kit's own statement on whether this was an autosave wins; the flag noted at sending
        // fills in when the reply has none.
        const bool isAutosave = autosave.empty() ? request.isAutosave : autosave == "true";
        // A save that is not an autosave passes `force` to the version store. Starting the
        // snapshot also raises _versionSnapshotRunning, which holds back the saves that follow
        // until the copy is done.
        startVersionSnapshot(localStorage->getLocalPath(), !isAutosave);
        recordOwnSave();
    }

    // Only a failed background save is tried again, so a failed foreground save ends the chain.
    // The new request must write in any case, hence dontSaveIfUnmodified is false. Without a
    // session sendKemoSave() returns false and the failure is handled below.
    if (result == SaveResult::Failed && jsonText(json, "background") == "true" &&
        sendKemoSave(session, true, false, false, false, std::string()))
    {
        LOG_DBG("Background save of docKey [" << _broker.getDocKeyForLog()
                                              << "] failed; retrying as a foreground save");
        // Returns with the activity and the force flags untouched: they now wait for the retry's
        // reply, which comes through this method again.
        return;
    }

    if (result != SaveResult::Failed)
        checkAndUploadToStorage(session, true);
    else
    {
        // A final write nobody asked for by hand gets the stronger report with the kit's reason,
        // because no later save is expected to pick up its edits.
        if (request.finalWrite && !request.manual)
            reportFailedFinalSave(message);
        else
            _kitMessages.broadcastSaveOutcome(false, "Could not save the document", std::string());
        // Both flags go before the call below. Otherwise _forceUploadOfSavedFile could still force
        // out a file that lacks the edits which just failed to be saved.
        _forceUploadAfterSave = false;
        _forceUploadOfSavedFile = false;
        // Still needed after a failure: it ends the Save activity, and an earlier save that was
        // never uploaded gets its chance.
        checkAndUploadToStorage(session, false);
    }
    // Does nothing while the snapshot started above is running; that snapshot's callback calls
    // runQueuedSave() again when it ends.
    runQueuedSave();
}

// Marks the requests but keeps them in the list. If a view's first save times out and it sends a
// second, the late reply still finds the first entry. With that entry erased, the late reply would
// be taken for the answer to the second save.
void BrokerSaveUpload::abandonSaveInFlight()
{
    for (SaveRequest& request : _saveRequests)
        request.timedOut = true;
}

// Sends the waiting save once nothing stands in its way: no version being taken, no Save activity
// and no save pending in the manager. It is called after each of these may have ended, and returns
// quietly if another still holds.
void BrokerSaveUpload::runQueuedSave()
{
    if (!_queuedSave || _versionSnapshotRunning ||
        _broker.getDocState().activity() == Activity::Save || _saveManager.isSaving())
        return;

    // Taken out and the slot emptied before sending, because sendKemoSave() may need to park a
    // save in that same slot.
    const QueuedSave queued = std::move(*_queuedSave);
    _queuedSave.reset();
    const std::shared_ptr<ClientSession> session = queued.session.lock();
    // A session object can outlive its place among the document's views, so being able to lock the
    // pointer is not enough; it must still be registered under its id.
    if (!session || !_sessions.getSession(session->getId()))
    {
        LOG_DBG("The view of the waiting save of docKey [" << _broker.getDocKeyForLog()
                                                           << "] has gone");
        return;
    }
    LOG_DBG("Sending the waiting save of docKey [" << _broker.getDocKeyForLog() << ']');
    // Confirmed is tested first since such a save is also marked manual. Reading it as an ordinary
    // user save would ask the user again about a conflict already decided.
    const SaveOrigin origin = queued.confirmed ? SaveOrigin::Confirmed
                              : queued.manual  ? SaveOrigin::User
                                               : SaveOrigin::Auto;
    // The user was told nothing when the save was parked, so a failure to send it must be
    // announced here. An automatic save that cannot be sent stays silent.
    if (!sendKemoSave(session, queued.dontTerminateEdit, queued.dontSaveIfUnmodified,
                      queued.isAutosave, queued.finalWrite, queued.extendedData, origin) &&
        queued.manual)
        _kitMessages.broadcastSaveOutcome(false, "Could not save the document", std::string());
}

// Copies the saved file into the version store on a thread of its own, so the document's poll is
// not held up. While it runs, sendKemoSave() parks new saves; the callback at the end releases
// them.
void BrokerSaveUpload::startVersionSnapshot(const std::string& path, bool force)
{
    if (!versioning::isEnabled())
        return;
    // Raised before the thread exists, so that no save can be sent between its start and the first
    // read of the file.
    _versionSnapshotRunning = true;
    // The thread holds its own share of the poll and can still post to it if the broker goes away
    // in the meantime.
    const std::shared_ptr<SocketPoll> poll = _broker.getPoll();
    const std::weak_ptr<const void> weak = _broker.lifetime();
    try
    {
        // Saves wait until the copy is done: it must not read the file while a save writes it.
        std::thread(
            [this, poll, weak, path, force]
            {
                // An exception leaving a std::thread's function would end the whole process, so a
                // failed copy stops here as a log line and the callback is still posted.
                try
                {
                    versioning::snapshotSync(path, force);
                }
                catch (const std::exception& ex)
                {
                    LOG_ERR("Taking a version of a saved document failed: " << ex.what());
                }
                // The flag and the queue belong to the broker's thread, so the worker does not
                // touch them. It uses only its copies of `path` and `force`, and leaves the rest
                // to a callback on the poll.
                const bool queued = poll->addCallback(
                    [this, weak]
                    {
                        // `this` may be dangling by now; the lifetime token has to be tested
                        // before any member is used.
                        if (weak.expired())
                            return;
                        _versionSnapshotRunning = false;
                        runQueuedSave();
                    });
                if (!queued)
                    LOG_DBG("The document's poll ended before its version was taken");
            })
            .detach();
    }
    catch (const std::system_error& ex)
    {
        LOG_ERR("Cannot take a version of [" << _broker.getDocKeyForLog() << "]: " << ex.what());
        // If no thread could be started, no callback will ever lower the flag, and every later
        // save would be parked for good.
        _versionSnapshotRunning = false;
    }
}

// ---- Uploading ------------------------------------------------------------------------------

bool BrokerSaveUpload::isStorageOutdated() const
{
    if (!_broker.getStorage())
        return false;
    const std::string path = _broker.getStorage()->getUploadingFilePath();
    // Compares the file now on disk with the one last uploaded. Any difference counts, an older
    // time as well, since a file put back from elsewhere also differs from what the storage holds.
    const auto time = fileTime(path);
    if (!time)
    {
        LOG_TRC("File to upload to storage [" << Anonymizer::anonymizeUrl(path)
                                              << "] does not exist");
        return false;
    }
    return *time != _storageManager.getFileLastModifiedTime();
}

// Tells whether the file on disk is still the one the host turned down. The clock's epoch stands
// for "nothing refused". With a refusal noted for 10:00:05, a file of that time is held back and
// one saved at 10:00:09 is free to go.
bool BrokerSaveUpload::isUploadRefused() const
{
    if (!_broker.getStorage() ||
        _refusedUploadModifiedTime == std::chrono::system_clock::time_point())
        return false;
    const auto time = fileTime(_broker.getStorage()->getUploadingFilePath());
    return time && *time <= _refusedUploadModifiedTime;
}

bool BrokerSaveUpload::isAsyncUploading() const
{
    return _broker.getStorage() && _broker.getStorage()->queryUploadState().state() ==
                                       StorageBase::AsyncUpload::State::Running;
}

// The order of the tests is the rule: leaving with always_save_on_exit comes before everything,
// then a refusal by the host, then the retry of a failed upload, then the question whether the
// file is new at all, and last an open conflict.
BrokerSaveUpload::NeedToUpload BrokerSaveUpload::needToUploadToStorage() const
{
    if (!_broker.getStorage())
    {
        LOG_TRC("Cannot upload to storage: "
                << BrokerContext::toString(BrokerContext::CanUpload::NoStorage));
        return NeedToUpload::No;
    }

    // This wins even over a conflict or a refusal, since there will be no later occasion. The save
    // manager's version must not be 0.
    if (_broker.isWindingDown() && _broker.isAlwaysSaveOnExit() && _saveManager.getVersion() != 0)
    {
        if (_documentChangedInStorage)
            LOG_INF("Need to upload per always_save_on_exit config while the document has a "
                    "conflict");
        else
            LOG_INF("Need to upload per always_save_on_exit config "
                    << (_broker.getDocState().isMarkedToDestroy() || _broker.isStopped()
                            ? "MarkedToDestroy"
                            : "Unloading"));
        return NeedToUpload::Yes;
    }

    if (isUploadRefused())
    {
        LOG_TRC("Not uploading: the host refused this file with 428, waiting for a newer save");
        return NeedToUpload::No;
    }

    // After a failure the upload is due again without a look at the file's time. With a conflict
    // open this shortcut is closed, and the tests below decide.
    if (_storageManager.getFailureCount() != 0 && !_documentChangedInStorage)
    {
        LOG_DBG("Uploading to storage as last attempt had failed");
        return NeedToUpload::Yes;
    }

    if (!isStorageOutdated())
        return NeedToUpload::No;

    // An open conflict blocks the upload once an attempt has failed or the collaboration side
    // reported the change. With neither, a new file may still go out, and the storage's answer
    // then shows whether it clashes.
    if (_documentChangedInStorage &&
        (_storageManager.getFailureCount() != 0 || _documentChangedInStorageByCollab))
        return NeedToUpload::No;

    return NeedToUpload::Yes;
}

// The junction after a save, a failed save or a timestamp check: it ends the activity that led
// here and then picks one way on, which is a forced upload, a needed upload, the question about a
// conflict, or letting closed sessions go.
void BrokerSaveUpload::checkAndUploadToStorage(const std::shared_ptr<ClientSession>& session,
                                               bool justSaved)
{
    _broker.assertCorrectThread();
    const NeedToUpload needToUpload = needToUploadToStorage();

    switch (_broker.getDocState().activity())
    {
    case Activity::SyncFileTimestamp:
    case Activity::Save:
        // No file information request is ever in flight with local storage.
        _broker.endActivity();
        break;
    // The rename stays active through the upload of the file just saved. With nothing to upload
    // the rename goes out at once; otherwise handleUploadToStorageSuccessful() calls
    // renameInStorage() when that upload is done.
    case Activity::Rename:
        if (needToUpload == NeedToUpload::No)
        {
            renameInStorage("there is no new version to upload first");
            return;
        }
        break;
    default:
        break;
    }

    // The user's choice to overwrite normally waits for a save that worked, so that their latest
    // edits go along. _forceUploadOfSavedFile lifts that condition for the file already saved.
    if (_forceUploadAfterSave && (justSaved || _forceUploadOfSavedFile))
    {
        // Cleared before uploading, so one decision by the user forces one upload and not the
        // following ones.
        _forceUploadAfterSave = false;
        _forceUploadOfSavedFile = false;
        uploadToStorage(session, true);
    }
    else if (needToUpload == NeedToUpload::Yes)
        uploadToStorage(session, false);
    else if (_documentChangedInStorage &&
             (_storageManager.getFailureCount() != 0 || _documentChangedInStorageByCollab))
    {
        LOG_INF("Not uploading [" << _broker.getDocKeyForLog()
                                  << "]: the conflict with storage is unresolved. Asking again");
        // The upload stays blocked until somebody chooses, so the question is put again each time
        // this point is reached.
        _broker.handleDocumentConflict(
            "Document changed in storage.\nThe copy in storage is not the one "
            "you are editing; choose which to keep.");
    }
    else if (!isAsyncUploading())
    {
        LOG_TRC("Nothing to upload, disconnecting closed sessions");
        // Reached only with no upload running. A closed session may still be the one an upload
        // goes out for, and the success handler lets closed sessions go when it is done.
        _sessions.disconnectClosedSessions();
    }
}

// The second half of a rename, once the current content is in storage. An empty save-as path with
// isRename set is what tells uploadToStorageInternal() to rename rather than to write a new file.
void BrokerSaveUpload::renameInStorage(const char* why)
{
    const std::shared_ptr<ClientSession> renaming = _sessions.getSession(_renameSessionId);
    if (!renaming)
    {
        LOG_ERR("Session [" << _renameSessionId << "] not found to rename docKey ["
                            << _broker.getDocKeyForLog() << "]. The document will not be renamed.");
        _kitMessages.broadcastSaveOutcome(false, "Renaming session not found", std::string());
        // Also needed on this way out: ending the command unblocks the views and ends the Rename
        // activity.
        endRenameFileCommand();
        return;
    }
    LOG_DBG("Renaming in storage as " << why);
    uploadToStorageInternal(renaming, std::string(), _renameFilename, true, false, false);
}

void BrokerSaveUpload::reportFailedFinalSave(const std::string& why)
{
    LOG_ERR("The last save of docKey [" << _broker.getDocKeyForLog() << "] failed: " << why
                                        << ". Its edits since the save before are not in its file");
    _kitMessages.broadcastSaveOutcome(false, "Could not save the document", why);
}

namespace
{
/// The save reply among the kit's `payload` ("kemocommandresult:" of ".kemo:Save"), or null.
Poco::JSON::Object::Ptr saveReplyOf(const std::shared_ptr<Message>& payload)
{
    if (!payload->firstTokenMatches("kemocommandresult:"))
        return nullptr;
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(payload->jsonPayload(), object) ||
        JsonUtil::getJSONValue<std::string>(object, "commandName") != ".kemo:Save")
        return nullptr;
    return object;
}
} // namespace

// Takes a reply addressed to a view that no longer exists. True means that the payload was a save
// reply and has been dealt with; on false the caller still has it to handle.
bool BrokerSaveUpload::handleOrphanedSaveReply(const std::string& sessionId,
                                               const std::shared_ptr<Message>& payload)
{
    // The cheap lookup comes first, so payloads for views without an open save are not parsed as
    // JSON.
    const auto it = std::find_if(_saveRequests.begin(), _saveRequests.end(),
                                 [&sessionId](const SaveRequest& request)
                                 { return request.sessionId == sessionId; });
    if (it == _saveRequests.end())
        return false;
    const Poco::JSON::Object::Ptr reply = saveReplyOf(payload);
    if (!reply)
        return false;

    // Its view has gone: the save counts as one past its time-out.
    it->timedOut = true;
    // handleSaveReply() finds this same entry, as both take the oldest for the id. With the mark
    // set it follows the late path, which records the written file but needs no session.
    handleSaveReply(sessionId, reply, nullptr);
    return true;
}

// Hands the file the kit wrote for a save-as or an export to the storage. True means that the
// request was passed on; how it ended arrives through handleUploadCompletion().
bool BrokerSaveUpload::uploadSaveAsToStorage(const std::shared_ptr<ClientSession>& session,
                                             const std::string& url, const std::string& filename,
                                             bool isExport)
{
    _broker.assertCorrectThread();
    std::string path;
    std::string name;
    try
    {
        const Poco::URI target(url);
        // Only a local file can be the source. Any other scheme leaves `path` empty, which the
        // test below turns into false.
        if (target.getScheme() == "file" || target.getScheme().empty())
            path = FileUtil::localPathOnThisHost(target.getHost(), target.getPath());
        name = filename.empty() ? std::string() : Uri::decode(filename);
    }
    catch (const Poco::Exception& exception)
    {
        LOG_WRN("Cannot store the " << (isExport ? "export" : "save-as") << " of docKey ["
                                    << _broker.getDocKeyForLog() << "] from ["
                                    << Anonymizer::escapeForLog(Anonymizer::anonymizeUrl(url))
                                    << "]: " << exception.displayText());
        return false;
    }
    if (path.empty() || !Poco::Path(path).isAbsolute() || !_broker.getStorage())
        return false;
    // Without a name from the caller the last part of the path serves: "/d/Report.odt" gives
    // "Report.odt".
    if (name.empty())
        name = Poco::Path(path).getFileName();
    uploadToStorageInternal(session, path, name, false, isExport, false);
    return true;
}

// Uploads the document's own file. After a failure an unforced attempt has to keep its distance:
// with 5000 ms between uploads and the last attempt 2 s ago it returns without doing anything.
// Nothing is scheduled here, so the retry depends on a later call. A forced upload does not wait.
void BrokerSaveUpload::uploadToStorage(const std::shared_ptr<ClientSession>& session, bool force)
{
    _broker.assertCorrectThread();
    if (!force && _storageManager.getFailureCount() != 0)
    {
        const Clock::time_point current = _broker.now();
        if (_storageManager.isActive() ||
            _storageManager.timeUntilNextRequest(current, _broker.isWindingDown()).count() > 0)
        {
            LOG_DBG("Last upload had failed and it's only been "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(
                           current - _storageManager.getLastResponseTime())
                           .count()
                    << "ms since. Min time between uploads: "
                    << _storageManager.getMinTimeBetweenRequests().count() << "ms");
            return;
        }
    }
    uploadToStorageInternal(session, std::string(), std::string(), false, false, force);
}

// Starts every kind of upload: the document's own file, a save-as or export, and a rename. It
// notes an UploadRequest, moves the attributes along and passes the work to the storage, whose
// answer comes back to handleUploadCompletion().
void BrokerSaveUpload::uploadToStorageInternal(const std::shared_ptr<ClientSession>& session,
                                               const std::string& saveAsPath,
                                               const std::string& saveAsFilename, bool isRename,
                                               bool isExport, bool force)
{
    _broker.assertCorrectThread();
    if (!session)
    {
        LOG_ERR("ERROR: Assertion failure: Condition: session");
        return;
    }
    const std::string& id = session->getId();
    // A path of its own marks a save-as or an export. A rename has none and so falls under the
    // stricter rule for editing.
    const bool isSaveAs = !saveAsPath.empty();
    // A save-as or an export writes a new file and leaves the document's own alone: a view that
    // may only read may make one.
    if (!isSaveAs && !session->isEditable())
    {
        LOG_WRN("Session [" << id << "] is read-only and cannot upload docKey ["
                            << _broker.getDocKeyForLog() << ']');
        return;
    }
    const bool expired = session->getAuthorization().isExpired();
    // An expired token is given a single try. Once that has failed, further uploads with an
    // expired token stop here until an upload succeeds or a session with a valid token comes
    // along.
    if (_lastResortUploadFailed && expired)
    {
        LOG_WRN("Session [" << id << "] has an expired access token, which already failed to "
                            << "upload docKey [" << _broker.getDocKeyForLog()
                            << "]. Not uploading again");
        return;
    }

    const std::string uri = isSaveAs ? saveAsPath : session->getPublicUri().toString();
    if (!_broker.getStorage())
    {
        LOG_WRN("Expected to have a valid Storage instance, but doesn't have one");
        return;
    }

    // Taken before the upload starts. If a save changes the file meanwhile, the success handler
    // records this older time and isStorageOutdated() still sees the newer file as not uploaded.
    const std::chrono::system_clock::time_point fileModified =
        fileTime(_broker.getStorage()->getUploadingFilePath())
            .value_or(std::chrono::system_clock::time_point());
    // Only a note for the log; the upload goes ahead all the same.
    if (!isSaveAs && fileModified == _saveManager.getFileLastModifiedTime() && !force && !isRename)
        LOG_WRN("Uploading to URI ["
                << Anonymizer::anonymizeUrl(uri) << "] with docKey [" << _broker.getDocKeyForLog()
                << "] even though it's unnecessary as the file "
                   "lastModifiedTime ["
                << Util::getIso8601Time(fileModified) << "] is identical to the SaveManager's ["
                << Util::getIso8601Time(_saveManager.getFileLastModifiedTime())
                << "]. StorageManager's lastModifiedTime ["
                << _storageManager.getLastModifiedServerTimeString() << ']');

    // Has to be in place before the storage is called, because handleUploadCompletion() drops any
    // answer that finds no request. The four flags at the end are, in order, isSaveAs, isExport,
    // isRename and completed.
    _uploadRequest = std::make_unique<UploadRequest>(
        UploadRequest{Anonymizer::anonymizeUrl(uri), fileModified, session, _broker.now(), isSaveAs,
                      isExport, isRename, false});

    // The attributes describe the document's own file: a save-as or an export carries none
    // away, so that the document's next upload still has them.
    if (!isSaveAs)
    {
        // The upload carries Last while Current starts afresh for saves made during it. If the
        // upload fails, restorePendingStorageAttributes() merges Last back into Current.
        _lastStorageAttrs = _currentStorageAttrs;
        _currentStorageAttrs.reset();
        _lastStorageAttrs.setIsExitSave(_broker.isWindingDown());
        if (force)
            _lastStorageAttrs.setForced(true);
        _nextStorageAttrs.reset();
    }

    _lastResortUpload = expired;
    // A copy, so the last-resort variant goes with this one upload and the session keeps its own
    // authorization.
    Authorization auth = session->getAuthorization();
    if (_lastResortUpload)
    {
        LOG_WRN("Uploading docKey [" << _broker.getDocKeyForLog()
                                     << "] with the expired access token of "
                                     << "session [" << id << "] as a last resort");
        auth = auth.lastResortCopy();
    }

    _storageManager.setLastRequestTime(_broker.now());
    const std::weak_ptr<const void> weak = _broker.lifetime();
    // The empty path and name of an ordinary upload mean the document's own file. The callback
    // holds a lifetime token, since the answer may come after the broker has gone.
    const std::uint64_t size = _broker.getStorage()->uploadLocalFileToStorageAsync(
        auth, _storageLock.getLockContext(), saveAsPath, saveAsFilename, isRename,
        _lastStorageAttrs, _broker.getPoll(),
        [this, weak](const StorageBase::AsyncUpload& upload)
        {
            // Tested before `this` is used; an answer for a destroyed broker is dropped.
            if (!weak.expired())
                handleUploadCompletion(upload);
        });
    // Kept for the failure messages, which name the number of bytes that did not get through.
    _storageManager.setLastUploadSize(size);
}

// Carries out the user's choice to keep their version of a document in conflict. The edits are
// saved first and then uploaded with force; a view that cannot save uploads the last saved file
// instead.
void BrokerSaveUpload::saveAndForceUploadToStorage(const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();
    if (session->isWritable() && session->isEditable())
    {
        // A save already running will do. Otherwise one is sent as Confirmed, because
        // sendKemoSave() would refuse any other origin while the conflict stands.
        const bool saving =
            _broker.getDocState().activity() == Activity::Save ||
            sendKemoSave(session, true, false, false, false, std::string(), SaveOrigin::Confirmed);
        if (saving)
        {
            LOG_DBG("Will upload docKey [" << _broker.getDocKeyForLog()
                                           << "] with force after saving");
            // The upload itself is started by checkAndUploadToStorage() when the save's reply
            // arrives; if that save fails, the flag is cleared and nothing is forced.
            _forceUploadAfterSave = true;
            return;
        }
    }
    LOG_DBG("Cannot save docKey [" << _broker.getDocKeyForLog()
                                   << "], uploading the last saved file with force");
    uploadToStorage(session, true);
}

// Frees the request only after it is marked as completed. The outcome handlers work through a
// reference to it and so do not free it themselves.
void BrokerSaveUpload::resetCompletedUpload()
{
    if (_uploadRequest && _uploadRequest->completed)
    {
        LOG_TRC("Resetting uploadRequest instance");
        _uploadRequest.reset();
    }
}

// ---- The upload's outcome -------------------------------------------------------------------

void BrokerSaveUpload::handleUploadCompletion(const StorageBase::AsyncUpload& upload)
{
    _broker.assertCorrectThread();
    // Fetched at the start, as the handlers below may end or change the activity before it is
    // logged.
    const char* const activity = DocumentState::toString(_broker.getDocState().activity());
    if (!_uploadRequest)
    {
        LOG_WRN("Expected to have a valid UploadRequest instance");
        return;
    }

    switch (upload.state())
    {
    case StorageBase::AsyncUpload::State::Running:
        LOG_TRC("Async upload of [" << _broker.getDocKeyForLog() << "] is in progress during "
                                    << activity);
        // Progress only: the request stays open and a later call brings the result.
        return;
    case StorageBase::AsyncUpload::State::Complete:
        LOG_TRC("Finished uploading [" << _broker.getDocKeyForLog() << "] during " << activity
                                       << ", processing results.");
        _uploadRequest->completed = true;
        handleUploadToStorageResponse(upload.result());
        return;
    // A state of None is treated like an error: the storage called back without having done the
    // upload.
    case StorageBase::AsyncUpload::State::None:
    case StorageBase::AsyncUpload::State::Error:
        break;
    }

    // Every failed upload leaves what it carried for the next one.
    _uploadRequest->completed = true;
    _kitMessages.broadcastSaveOutcome(false, "Could not upload document to storage",
                                      upload.result().reason);
    LOG_WRN("Failed to upload [" << _broker.getDocKeyForLog() << "] asynchronously. " << activity);
    _storageManager.setLastUploadResult(false, _broker.now());
    // True only if the failed upload was the one made with an expired token; an ordinary failure
    // does not bar a later last-resort attempt.
    _lastResortUploadFailed = _lastResortUpload;
    restorePendingStorageAttributes();

    if (_broker.getDocState().activity() == Activity::Rename)
    {
        LOG_DBG("Failed to renameFile because uploading post-save failed.");
        // Copied because endRenameFileCommand() clears the member, and the session has to be found
        // afterwards.
        const std::string renamingId = _renameSessionId;
        endRenameFileCommand();
        if (const std::shared_ptr<ClientSession> renaming = _sessions.getSession(renamingId))
            renaming->sendTextFrame("error: cmd=renamefile kind=failed");
    }
    else
        reportUploadToStorageFailed(std::string());
}

void BrokerSaveUpload::handleUploadToStorageResponse(const StorageBase::UploadResult& result)
{
    const bool success = result.result == StorageBase::UploadResult::Result::OK;
    LOG_TRC("lastUploadSuccessful: " << success << ", previousUploadSuccessful: "
                                     << (_storageManager.getFailureCount() == 0));
    _storageManager.setLastUploadResult(success, _broker.now());
    // Any success lowers this again, which reopens the way for another last-resort upload.
    _lastResortUploadFailed = !success && _lastResortUpload;

    if (!success)
    {
        handleUploadToStorageFailed(result);
        return;
    }
    // Only an upload of the document's own file lifts the refusal. A stored save-as, export or
    // rename says nothing about whether the host takes that file now.
    if (!_uploadRequest->isSaveAs && !_uploadRequest->isRename && !_uploadRequest->isExport)
        _refusedUploadModifiedTime = std::chrono::system_clock::time_point();
    handleUploadToStorageSuccessful(result);
}

// Three outcomes share this method: an upload of the document's own file, a save-as or export, and
// a rename. Each does its own bookkeeping and messages, then all meet at the end, where the
// document may be stopped.
void BrokerSaveUpload::handleUploadToStorageSuccessful(const StorageBase::UploadResult& result)
{
    LOG_DBG("Last upload result: OK");
    const UploadRequest& request = *_uploadRequest;
    // The view may have closed during the upload. The timestamps are updated all the same; only
    // the messages to that view fall away.
    const std::shared_ptr<ClientSession> session = request.session.lock();
    if (session)
        session->resetTokenRefreshAttempts();

    if (!request.isSaveAs && !request.isRename)
    {
        // Both managers get the time noted when the upload began, not the file's present time, so
        // a save made in between still counts as not uploaded.
        _saveManager.setFileLastModifiedTime(request.fileModifiedTime);
        _storageManager.setFileLastModifiedTime(request.fileModifiedTime);
        const std::string storedTime = _broker.getStorage()->getFileInfo().getModifiedTime();
        _storageManager.recordStorageModifiedTime(storedTime);
        // What is stored is now our version, so the conflict is over however it was found.
        _documentChangedInStorage = false;
        _documentChangedInStorageByCollab = false;
        // Delivered, so there is nothing left for a later failure to restore.
        _lastStorageAttrs.reset();
        LOG_DBG("Uploaded docKey ["
                << _broker.getDocKeyForLog()
                << "] and updated timestamps. Document modified timestamp: " << storedTime
                << ", newFileModifiedTime: " << Util::getIso8601Time(request.fileModifiedTime)
                << ". Current Activity: "
                << DocumentState::toString(_broker.getDocState().activity()));

        _broker.removeUploadedCopy(request.fileModifiedTime);
        // renameInStorage() puts a new UploadRequest in place of the one `request` refers to, so
        // `request` must not be read after this call.
        if (_broker.getDocState().activity() == Activity::Rename)
            renameInStorage("we just finished pending upload");
        _broker.getPoll()->wakeup();
    }
    else if (!request.isRename)
    {
        const std::string url = Poco::URI(result.saveAsUrl).toString();
        const std::string filename = Uri::encode(result.saveAsFilename, "");
        const std::string xfilename = Anonymizer::anonymizeUrl(result.saveAsFilename);
        if (!session)
            LOG_DBG("Uploaded SaveAs docKey [" << _broker.getDocKeyForLog() << "] to URI ["
                                               << request.uri
                                               << "] successfully, but the client session is "
                                                  "closed.");
        else
        {
            LOG_DBG("Uploaded SaveAs docKey [" << _broker.getDocKeyForLog() << "] to URI ["
                                               << request.uri << "] successfully.");
            const std::string tail = " filename=" + filename + " xfilename=" + xfilename;
            const char* const word = request.isExport ? "exportas:" : "saveas:";
            session->sendTextFrame(word + std::string(" url=") + url + tail);

            // The test is on the document's own name and not on that of the new file, without
            // regard to case.
            const std::string extension = Poco::Path(_broker.getFilename()).getExtension();
            if (Util::toLower(extension) == "csv" || Util::toLower(extension) == "txt")
            {
                // The others never see the requester's access token.
                _sessions.broadcastMessageToOthers("warn: " + std::string(word) +
                                                       " url=" + withoutAccessToken(url) + tail +
                                                       " username=" + session->getUserName(),
                                                   session);
            }
        }
    }
    else
    {
        // Ends the command first, so the views are unblocked before they are told to close and
        // reload. The new name is then taken from the storage's result, as the member with the
        // requested one has been cleared.
        endRenameFileCommand();
        const std::string url = withoutAccessToken(result.saveAsUrl);
        const std::string filename = Uri::encode(result.saveAsFilename, ",/?:@&=+$#");
        _kitMessages.broadcastMessage("renamefile: filename=" + filename + " url=" + url);
        _kitMessages.broadcastMessage("close: reloadafterrename");
    }

    _kitMessages.sendLastModifiedTime(nullptr);

    // Stays true in three cases: an unload was requested, the document was already being
    // destroyed, or no session is left. Otherwise the document stays open.
    bool stopNow = true;
    if (_broker.getDocState().isUnloadRequested())
    {
        LOG_DBG("Unload requested after uploading, marking to destroy.");
        _broker.getDocState().setStatus(DocumentState::Status::Destroying);
    }
    else if (_broker.getDocState().status() < DocumentState::Status::Destroying &&
             !_sessions.getAll().empty())
        stopNow = false;

    // Edits made since the save would be lost by stopping now, so a document that may be modified
    // keeps running until they too are saved.
    if (stopNow && !_broker.isPossiblyModified())
    {
        LOG_DBG("Stopping after uploading because "
                << (_sessions.getAll().empty() ? "there are no active sessions left."
                                               : "the document is marked to destroy."));
        _broker.stop("unloading");
    }

    _sessions.disconnectClosedSessions();
}

// Sorts a failure by its cause and decides who is told, who loses the right to edit and whether
// another attempt makes sense. A rename in progress is given up first, whatever the cause, and at
// the end the attributes go back for the next upload.
void BrokerSaveUpload::handleUploadToStorageFailed(const StorageBase::UploadResult& result)
{
    using Result = StorageBase::UploadResult::Result;
    const UploadRequest& request = *_uploadRequest;
    const std::shared_ptr<ClientSession> session = request.session.lock();
    const std::uint64_t size = _storageManager.getLastUploadSize();

    if (_broker.getDocState().activity() == Activity::Rename)
    {
        LOG_DBG("Failed to renameFile because uploading pre-renaming failed");
        // Both the session and a copy of its id are fetched before endRenameFileCommand() clears
        // the member they come from.
        const auto renaming = _sessions.getSession(_renameSessionId);
        const std::string renamingId = _renameSessionId;
        endRenameFileCommand();
        if (renaming)
            renaming->sendTextFrame("error: cmd=renamefile kind=failed");
        else
            LOG_WRN("Session [" << renamingId << "] not found to rename docKey ["
                                << _broker.getDocKeyForLog()
                                << "]. The document will not be renamed.");
    }

    const auto storageError = [&result](const std::string& kind)
    { return ZIRAProtocol::buildErrorMessage("storage", kind, result.reason); };
    // Further edits could not be stored, so each view loses the right to write, comment and manage
    // redlines, and learns the reason. Nothing in this method gives those rights back.
    const auto makeAllReadOnly = [this](const std::string& kind, const std::string& reason)
    {
        for (const auto& [id, view] : _sessions.getAll())
        {
            view->setWritable(false);
            view->setReadOnly(true);
            view->setAllowChangeComments(false);
            view->setAllowManageRedlines(false);
            view->sendTextFrame(ZIRAProtocol::buildErrorMessage("storage", kind, reason));
        }
    };

    switch (result.result)
    {
    case Result::DISKFULL:
        LOG_WRN("Disk full while uploading docKey ["
                << _broker.getDocKeyForLog() << "] to URI [" << request.uri << "] of " << size
                << " bytes. Making all sessions on doc read-only and notifying clients.");
        makeAllReadOnly("savediskfull", result.reason);
        _kitMessages.broadcastSaveOutcome(false, "Disk full", result.reason);
        break;
    case Result::TOOLARGE:
        LOG_WRN("Got Entitity Too Large while uploading docKey ["
                << _broker.getDocKeyForLog() << "] to URI [" << request.uri << "] of " << size
                << " bytes. Check the limits of any reverse proxy and the storage quota. Making "
                   "all sessions on doc read-only and notifying clients.");
        makeAllReadOnly("savetoolarge", result.reason);
        _kitMessages.broadcastSaveOutcome(false, "Too large", result.reason);
        break;
    case Result::UNAUTHORIZED:
        LOG_DBG("Last upload result: UNAUTHORIZED");
        // Three ways on: without the view nobody can supply a token; if a refreshed token was
        // refused too, or three refreshes were asked for already, the token is given up; otherwise
        // the page is asked for a new one.
        if (!session)
        {
            LOG_ERR("Cannot upload docKey [" << _broker.getDocKeyForLog() << "] to URI ["
                                             << request.uri << "] of " << size
                                             << " bytes. Invalid or expired access token. The "
                                                "client session is closed");
            _kitMessages.broadcastSaveOutcome(false, "Invalid or expired access token",
                                              result.reason);
        }
        else if (session->getAuthorization().getType() == Authorization::Type::TokenRefresh ||
                 session->getTokenRefreshAttempts() > 2)
        {
            LOG_ERR("Cannot upload docKey ["
                    << _broker.getDocKeyForLog() << "] to URI [" << request.uri << "] of " << size
                    << " bytes. Invalid or expired access token. Notifying client and "
                       "invalidating the authorization token of session ["
                    << session->getId() << ']');
            session->sendTextFrame("error: cmd=storage kind=saveunauthorized");
            // Marks the token as unusable, so it is not tried again as if it were good.
            session->invalidateAuthorizationToken();
            _kitMessages.broadcastSaveOutcome(false, "Invalid or expired access token",
                                              result.reason);
        }
        else
        {
            LOG_WRN("Cannot upload docKey ["
                    << _broker.getDocKeyForLog() << "] to URI [" << request.uri << "] of " << size
                    << " bytes]. Invalid or expired access token. Requesting token refresh from "
                       "session ["
                    << session->getId() << "] (attempt " << session->getTokenRefreshAttempts() + 1
                    << " of 3)");
            // Asked with 0, 1 or 2 attempts counted, logged as attempts 1 to 3 of 3. A successful
            // upload resets the count. The view is given a limited time to answer.
            session->sendTextFrame("tokenexpired");
            session->startTokenRefresh(tokenRefreshTimeout());
        }
        break;
    case Result::DOC_CHANGED:
    case Result::CONFLICT:
        LOG_ERR("PutFile failed for docKey [" << _broker.getDocKeyForLog() << "] to URI ["
                                              << request.uri << "] of " << size
                                              << " bytes because it's changed in storage");
        _kitMessages.broadcastSaveOutcome(false, "Conflict: Document changed in storage",
                                          result.reason);
        // The reason comes from the storage and may be long, so only its abbreviated first line
        // goes into the message.
        _broker.handleDocumentConflict(
            "Document changed in storage during upload.\nLast known timestamp: " +
            _storageManager.getLastModifiedServerTimeString() +
            "\nStorage response: " + firstLineAbbreviated(result.reason));
        break;
    case Result::PRECONDITION:
        LOG_WRN("The host refused to store docKey ["
                << _broker.getDocKeyForLog() << "] to URI [" << request.uri
                << "] with 428 (Precondition Required): " << result.reason);
        // A refused save-as, rename or export concerns the view that asked for it. A refusal of
        // the document's own file concerns everyone who can edit.
        if (request.isSaveAs || request.isRename || request.isExport)
        {
            if (session)
                session->sendTextFrame(storageError("saveprecondition"));
        }
        else
        {
            for (const auto& [id, view] : _sessions.getAll())
                if (view->isWritable() && view->isEditable())
                    view->sendTextFrame(storageError("saveprecondition"));
            // From now on isUploadRefused() holds this file back until a newer one is saved;
            // without it the failure count would have the same file sent again and again.
            _refusedUploadModifiedTime = request.fileModifiedTime;
            _kitMessages.broadcastSaveOutcome(false, "Precondition required", result.reason);
        }
        break;
    // OK does not arrive here, as handleUploadToStorageResponse() sends it to the success handler.
    // It is listed so that the switch names each result.
    case Result::OK:
    case Result::FAILED:
    {
        LOG_INF("Failed to upload docKey [" << _broker.getDocKeyForLog() << "] to storage URI ["
                                            << request.uri << "] of " << size
                                            << " bytes with reason: " << result.reason);
        _lastUploadDefinitelyFailed = result.definitelyFailed;
        // The hash and the waiting time of an earlier failure are dropped first, so they are not
        // mistaken for those of this upload.
        _lastUploadedFileHash.clear();
        _checkFileInfoGraceTime = Clock::time_point();
        if (!result.definitelyFailed)
        {
            // The host may still be writing our upload: its file is not looked at before then.
            _lastUploadedFileHash =
                FileUtil::sha256Base64(_broker.getStorage()->getUploadingFilePath());
            // The host's own suggestion is preferred, else the minimum time between uploads. While
            // winding down only a quarter is waited: 5000 ms become 1250 ms.
            const std::chrono::milliseconds wait =
                result.suggestedWait ? std::chrono::milliseconds(*result.suggestedWait)
                                     : _storageManager.getMinTimeBetweenRequests();
            const std::chrono::milliseconds grace = _broker.isWindingDown() ? wait / 4 : wait;
            _checkFileInfoGraceTime = _broker.now() + grace;
            LOG_DBG("Upload of docKey ["
                    << _broker.getDocKeyForLog() << "] got no response; deferring CheckFileInfo by "
                    << grace.count() << "ms to let the host finish writing our upload");
        }
        // The current activity has to end before SyncFileTimestamp can begin; that one is ended in
        // turn by checkAndUploadToStorage().
        _broker.endActivity();
        _broker.startActivity(Activity::SyncFileTimestamp);
        reportUploadToStorageFailed(result.reason);
        _kitMessages.broadcastSaveOutcome(false, "Save failed", result.reason);
        break;
    }
    }

    restorePendingStorageAttributes();
}

// Merged and not assigned, since a save finished during the upload may already have put its own
// attributes into Current. Last is emptied, so a second call adds nothing.
void BrokerSaveUpload::restorePendingStorageAttributes()
{
    _currentStorageAttrs.merge(_lastStorageAttrs);
    _lastStorageAttrs.reset();
}

// Tells just the view the upload was made for, with a kind that sets a failed rename apart from a
// failed save. With no request or a closed view there is only the log.
void BrokerSaveUpload::reportUploadToStorageFailed(const std::string& reason)
{
    const std::shared_ptr<ClientSession> session =
        _uploadRequest ? _uploadRequest->session.lock() : nullptr;
    if (!session)
    {
        LOG_ERR("Failed to upload docKey [" << _broker.getDocKeyForLog()
                                            << "]. The client session is closed.");
        return;
    }
    LOG_ERR("Failed to upload docKey [" << _broker.getDocKeyForLog() << "]. Notifying client.");
    session->sendTextFrame(ZIRAProtocol::buildErrorMessage(
        "storage", _uploadRequest->isRename ? "renamefailed" : "savefailed", reason));
}

// ---- The conflict copy -----------------------------------------------------------------------

void BrokerSaveUpload::setDocumentChangedInStorage()
{
    // The force flags are taken back together with the mark: a choice to overwrite was made before
    // this change was known and must not overwrite it. Last is included because a failed upload
    // merges it back into Current.
    _documentChangedInStorage = true;
    _forceUploadAfterSave = false;
    _forceUploadOfSavedFile = false;
    _lastStorageAttrs.setForced(false);
    _currentStorageAttrs.setForced(false);
}

// Called when the document must close although its edits cannot go into the stored file. True
// means that the kit was asked for a copy and handleConflictCopyReply() will stop the broker; on
// false there is nothing to wait for and the caller goes on by itself.
bool BrokerSaveUpload::saveConflictCopy(const std::string& reason)
{
    _broker.assertCorrectThread();
    const NeedToSave needToSave = _broker.needToSaveToDisk();
    if (needToSave == NeedToSave::No)
        return false;

    auto* const localStorage = dynamic_cast<LocalStorage*>(_broker.getStorage());
    const BrokerContext::CanSave canSave = _broker.canSaveToDisk();
    const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
    // The empty file is made only when all three conditions hold, so no stray copy is left behind
    // when the kit could not be asked anyway.
    const std::string path = localStorage && canSave == BrokerContext::CanSave::Yes && session
                                 ? makeConflictCopyFile(localStorage->getLocalPath())
                                 : std::string();
    if (path.empty())
    {
        LOG_ERR("Cannot save the edits of docKey ["
                << _broker.getDocKeyForLog() << "] to a conflict copy ("
                << BrokerContext::toString(canSave) << ", " << ::toString(needToSave)
                << "). May have data loss, but must stop");
        _sessions.alertAllUsers("storage", "savefailed", "The changes could not be kept in a copy");
        return false;
    }

    // Built through Poco::URI so that the path is escaped: the spaces in " (conflict copy)" become
    // %20 and do not break the space-separated command.
    Poco::URI url;
    url.setScheme("file");
    url.setPath(path);
    if (!_kitMessages.forwardToChild(session, "saveas url=" + url.toString()))
    {
        LOG_ERR("Cannot ask the kit to save the edits of docKey [" << _broker.getDocKeyForLog()
                                                                   << "] to a conflict copy");
        // The placeholder made above would otherwise stay in the user's folder as an empty file.
        FileUtil::removeFile(path);
        _sessions.alertAllUsers("storage", "savefailed", "The changes could not be kept in a copy");
        return false;
    }
    LOG_WRN("The stored file of docKey [" << _broker.getDocKeyForLog()
                                          << "] changed behind its back: saving its edits to ["
                                          << Anonymizer::anonymizeUrl(path) << "] before closing");
    // Set after the command has gone out. From now on hasSaveAtKit() counts the copy as work at
    // the kit, and the reply finds here which file it belongs to and why the document is closing.
    _conflictCopy = ConflictCopy{session->getId(), path, reason};
    return true;
}

// May be called only while a conflict copy is pending, as _conflictCopy is read without a test.
// Any reply other than "saveas:" counts as a failure.
void BrokerSaveUpload::handleConflictCopyReply(const std::shared_ptr<Message>& payload)
{
    const ConflictCopy copy = std::move(*_conflictCopy);
    _conflictCopy.reset();
    if (payload->firstTokenMatches("saveas:"))
    {
        LOG_WRN("Saved the edits of docKey ["
                << _broker.getDocKeyForLog() << "] to the conflict copy ["
                << Anonymizer::anonymizeUrl(copy.path)
                << "]; the stored file stays as the other program left it");
        // The page names the copy to its user.
        _sessions.alertAllUsers("storage", "conflictcopy", copy.path);
    }
    else
    {
        LOG_ERR("The kit could not save the edits of docKey ["
                << _broker.getDocKeyForLog() << "] to a conflict copy: " << payload->firstLine()
                << ". May have data loss, but must stop");
        // Our own empty file, not the user's.
        if (FileUtil::Stat(copy.path).size() == 0)
            FileUtil::removeFile(copy.path);
        _sessions.alertAllUsers("storage", "savefailed", "The changes could not be kept in a copy");
    }
    // The document closes on both outcomes, with the reason given when the copy was asked for.
    _broker.stop(copy.reason);
}

// ---- Renaming -------------------------------------------------------------------------------

std::string BrokerSaveUpload::handleRenameFileCommand(std::string sessionId, std::string newName)
{
    _broker.assertCorrectThread();
    if (!FileUtil::isValidFilename(newName))
    {
        LOG_ERR("Invalid filename for rename: ["
                << Anonymizer::escapeForLog(Anonymizer::anonymizeUrl(newName)) << ']');
        return "error: cmd=renamefile kind=invalid";
    }
    // A repeated request for the same name is accepted while the rename runs, and the newer view
    // takes over as the one to be told. Another name is refused, since the upload may already be
    // under way with the first.
    if (_broker.getDocState().activity() == Activity::Rename && newName != _renameFilename)
        return "error: cmd=renamefile kind=conflict";

    _renameFilename = std::move(newName);
    _renameSessionId = std::move(sessionId);
    // During another activity the name and the view are only remembered, and
    // startRenameFileCommand() has to be called once that activity is over.
    if (_broker.getDocState().activity() == Activity::None)
        startRenameFileCommand();
    return std::string();
}

// A rename runs in steps across several methods: save here, upload through
// checkAndUploadToStorage(), rename by renameInStorage(), and the end in endRenameFileCommand().
// The Rename activity holds throughout and tells each step where to go next.
void BrokerSaveUpload::startRenameFileCommand()
{
    LOG_DBG("Starting renamefile command execution");
    if (_renameSessionId.empty() || _renameFilename.empty())
    {
        LOG_DBG("Error: Trying to saveBeforeRename with invalid filename ["
                << Anonymizer::escapeForLog(Anonymizer::anonymizeUrl(_renameFilename))
                << "] and/or sessionId [" << _renameSessionId << ']');
        return;
    }
    if (!_broker.startActivity(Activity::Rename))
        return;

    // From here each way out has to pass through endRenameFileCommand(), which unblocks the views
    // again.
    _sessions.blockUI("rename");
    const std::shared_ptr<ClientSession> session = _sessions.getSession(_renameSessionId);
    if (!session)
    {
        LOG_ERR("Session [" << _renameSessionId << "] not found to save docKey ["
                            << _broker.getDocKeyForLog()
                            << "] before renaming. The document will not be renamed.");
        _kitMessages.broadcastSaveOutcome(false, "Renaming session not found", std::string());
        endRenameFileCommand();
        return;
    }
    // dontTerminateEdit is false, so text still being typed is completed and goes into the file.
    // An unmodified document may skip the write; its reply carries the rename on all the same.
    if (!sendKemoSave(session, false, true, false, true, std::string(), SaveOrigin::User))
    {
        // Nothing will answer: the rename must not keep the views blocked.
        LOG_WRN("Cannot save docKey [" << _broker.getDocKeyForLog() << "] before renaming");
        _kitMessages.broadcastSaveOutcome(false, "Could not save the document", std::string());
        endRenameFileCommand();
    }
}

// Closes a rename on success and on failure. It clears the session id and the name, so callers
// that still need them must copy them beforehand.
void BrokerSaveUpload::endRenameFileCommand()
{
    LOG_DBG("Ending renamefile command execution");
    _renameSessionId.clear();
    _renameFilename.clear();
    _kitMessages.broadcastMessage("unblockui: ");
    _broker.endActivity();
}

// ---- Diagnosis ------------------------------------------------------------------------------

void BrokerSaveUpload::dumpUploadState(std::ostream& os, Clock::time_point current) const
{
    os << "\n  documentChangedInStorage: " << boolText(_documentChangedInStorage)
       << "\n  documentChangedInStorageByCollab: " << boolText(_documentChangedInStorageByCollab)
       << "\n  forceUploadAfterSave: " << boolText(_forceUploadAfterSave)
       << "\n  forceUploadOfSavedFile: " << boolText(_forceUploadOfSavedFile)
       << "\n  lastUploadDefinitelyFailed: " << boolText(_lastUploadDefinitelyFailed)
       << "\n  refusedUpload: " << boolText(isUploadRefused())
       << "\n  lastResortUpload: " << boolText(_lastResortUpload)
       << "\n  lastResortUploadFailed: " << boolText(_lastResortUploadFailed)
       << "\n  lastUploadedFileHash: " << orNone(_lastUploadedFileHash)
       << "\n  checkFileInfo grace: ";
    // Set 2 s ago for 5000 ms, the line reads "waiting 3000ms". A moment already past, and the
    // epoch that stands for no grace time, both give "none".
    if (_checkFileInfoGraceTime > current)
        os << "waiting " << millisecondsSince(current, _checkFileInfoGraceTime).count() << "ms";
    else
        os << "none";
}

// Prints the attribute sets from the furthest along to the newest: what the last upload carried,
// what awaits upload, and what belongs to the save at the kit.
void BrokerSaveUpload::dumpManagers(std::ostream& os, Clock::time_point current) const
{
    os << "\n  SaveManager:";
    _saveManager.dumpState(os, "\n    ", current);
    os << "\n  StorageManager:";
    _storageManager.dumpState(os, "\n    ", current);
    dumpAttributes(os, "\n    Last StorageAttributes:", _lastStorageAttrs);
    dumpAttributes(os, "\n    Current StorageAttributes:", _currentStorageAttrs);
    dumpAttributes(os, "\n    Next StorageAttributes:", _nextStorageAttrs);
}
