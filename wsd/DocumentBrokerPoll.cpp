// The broker's poll thread: obtaining a kit, the poll loop with its timed checks, unloading and
// the wind-down; see DocumentBroker.hpp. The save, upload and rename steps that the loop calls
// are BrokerSaveUpload's.

#include "wsd/DocumentBroker.hpp"

#include "common/ConfigUtil.hpp"
#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"
#include "wsd/ServerServices.hpp"
#include "wsd/TileCache.hpp"

#include <algorithm>
#include <exception>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;

/// How long a broker waits for a kit, and the pause between two tries.
constexpr auto KitWait = 25s;
constexpr auto KitRetryPause = 50ms;
/// The poll's wait while the document winds down, so that unloading goes on without events.
constexpr auto WindingDownPollTimeout = 4s;
/// The longest idle wait of one pass.
constexpr auto MaxIdlePollTimeout = 64s;
/// The tile cache's share per view.
constexpr std::uint64_t TileCacheBytesPerSession = 4 * 1024 * 1024;
/// How long after a save's reply the kit's modified flag may take to clear.
constexpr std::chrono::milliseconds ModifiedClearWait{2000};
/// The flush of the sockets at the end: at most this long, in slices of at most 200 ms.
constexpr auto FlushWindow = 2s;
constexpr auto FlushSlice = 200ms;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

std::chrono::milliseconds millisecondsSince(std::chrono::steady_clock::time_point earlier,
                                            std::chrono::steady_clock::time_point later)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier);
}

std::int64_t toMicroseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

} // namespace

bool DocumentBrokerPoll::continuePolling()
{
    if (_saveUpload.isSaveAtKit() && !SigUtil::getTerminationFlag())
        return true;
    return TerminatingPoll::continuePolling() && !_broker.isStopped();
}

void DocumentBrokerPoll::pollingThread()
{
    _threadBody();
}

void DocumentBrokerPoll::threadFinishedHook()
{
    // Only now does the broker count as finished: the table's cleanup that this wakes finds it
    // so and removes it.
    LOG_TRC("Waking up world after finishing DocBroker poll");
    SocketPoll::wakeupAllPolls();
}

SyncPoint& DocumentBroker::kitWaitStartedSyncPointForTest()
{
    static SyncPoint point("DocumentBroker::obtainKit after reading the clock");
    return point;
}

SyncPoint& DocumentBroker::viewsShutDownSyncPointForTest()
{
    static SyncPoint point("DocumentBroker::terminateChild before its views are shut down");
    return point;
}

bool DocumentBroker::obtainKit()
{
    const Clock::time_point start = now();
    kitWaitStartedSyncPointForTest().reach();
    _kitMessages.getLoadTimings().record("childRequested");

    for (;;)
    {
        std::shared_ptr<ChildProcess> child;
        try
        {
            child = ServerServices::get().getNewChild_Blocks(_poll, _configId, _appDocId);
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Failed to start a kit for docKey [" << _docKeyForLog << "]: " << ex.what());
        }
        if (child)
        {
            setChildProcess(child);
            break;
        }

        if (now() - start > KitWait)
            break;
        std::this_thread::sleep_for(KitRetryPause);
        if (_stop.load() || _poll->isStopped() || SigUtil::getTerminationFlag() ||
            SigUtil::getShutdownRequestFlag())
            break;
    }

    const std::shared_ptr<ChildProcess> child = getChildProcess();
    if (!child)
    {
        LOG_ERR("Failed to get new child.");
        stop("Failed to get new child.");
        // Views that arrived meanwhile are refused now (the broker is stopped), so that their
        // pages hear why before their connections go with the poll's queue.
        _poll->poll(0);
        _poll->stop();
        ServerServices::get().wakePrisonerPoll();
        LOG_INF("Finished docBroker polling thread for docKey [" << _docKeyForLog << ']');
        return false;
    }

    _kitMessages.getLoadTimings().record("childAssigned");
    LOG_INF("Doc [" << _docKeyForLog << "] attached to child [" << child->getPid() << ']');
    return true;
}

void DocumentBroker::pollThread()
{
    assertCorrectThread();
    LOG_INF("Starting docBroker polling thread for docKey [" << _docKeyForLog << "] and configId ["
                                                             << _configId << ']');

    if (!obtainKit())
        return;

    // The poll also ends once the broker is stopped or the process terminates.
    while (_poll->continuePolling())
    {
        _poll->poll(passTimeoutMicroS(now()));

        // A save the kit may still be writing holds the stop until its reply.
        const bool saveAtKit = _saveUpload.recordSaveAtKit();
        if (_stop.load() && !saveAtKit)
        {
            LOG_DBG("Doc [" << _docKeyForLog << "] is flagged to stop after returning from poll.");
            break;
        }

        const Clock::time_point current = now();
        if (TileCache* const cache = getTileCache())
            cache->setMaxCacheSize(TileCacheBytesPerSession * _sessions.getSessionCount());

        checkActivities(current);
        _saveUpload.recordSaveAtKit();
    }

    windDown();
}

std::int64_t DocumentBroker::passTimeoutMicroS(Clock::time_point current) const
{
    if (_activityEndedByPass)
        return 0;
    const std::chrono::microseconds idleTimeout =
        std::min<std::chrono::microseconds>(getLockContext().refreshInterval, MaxIdlePollTimeout);
    std::int64_t timeoutMicroS =
        isWindingDown() ? toMicroseconds(WindingDownPollTimeout) : idleTimeout.count();
    // Wake in time for a pending upload retry (at once when the host has had its time), for a
    // held-back unloading step and for the next lock refresh.
    if (_docState.activity() == DocumentState::Activity::SyncFileTimestamp)
        timeoutMicroS =
            std::min(timeoutMicroS,
                     std::max<std::int64_t>(
                         0, toMicroseconds(_saveUpload.getCheckFileInfoGraceTime() - current)));
    if (_windDownStepDue > current)
        timeoutMicroS = std::min(timeoutMicroS, toMicroseconds(_windDownStepDue - current));
    if (getLockContext().supportsLocks &&
        getLockContext().lockState == StorageBase::LockState::LOCK &&
        getLockContext().refreshInterval.count() > 0)
    {
        const Clock::time_point refresh =
            getLockContext().retryNotBefore != Clock::time_point()
                ? getLockContext().retryNotBefore
                : getLockContext().lastLockTime + getLockContext().refreshInterval;
        timeoutMicroS =
            std::min(timeoutMicroS, std::max<std::int64_t>(0, toMicroseconds(refresh - current)));
    }
    return timeoutMicroS;
}

void DocumentBroker::checkActivities(Clock::time_point current)
{
    using Activity = DocumentState::Activity;
    // The AI assistant's deadlines fall in every pass, also while a save, an upload, a rename
    // or a conflict runs.
    for (const auto& [id, session] : _sessions.getAll())
        session->checkAIDesignFetchTimeout(current);

    _activityEndedByPass = false;
    const Activity activity = _docState.activity();
    LOG_TRC("Poll: current activity: " << DocumentState::toString(activity));

    switch (activity)
    {
    case Activity::None:
    {
        _saveUpload.resetCompletedUpload();

        for (const auto& [id, session] : _sessions.getAll())
        {
            Authorization& auth = session->getAuthorization();
            if (auth.getType() == Authorization::Type::TokenRefresh &&
                auth.isTokenRefreshTimedOut(current))
            {
                LOG_WRN("Token refresh timed out for session [" << id << "] on docKey ["
                                                                << _docKeyForLog << ']');
                session->sendTextFrame("error: cmd=storage kind=saveunauthorized");
                session->invalidateAuthorizationToken();
                _kitMessages.broadcastSaveOutcome(false, "Invalid or expired access token", "");
                break;
            }
        }

        if (_saveUpload.isRenameWaiting())
        {
            _saveUpload.startRenameFileCommand();
            break;
        }

        const bool dead =
            _sessions.getAll().empty() && ((_docState.isLoaded() && !isDetached()) ||
                                           _docState.status() >= DocumentState::Status::Destroying);
        if (dead)
        {
            if (!_docState.isLoaded())
            {
                stop("dead");
                autoSaveAndStop("dead");
            }
            else if (getSaveManager().isSaving())
                LOG_DBG("Don't terminate dead DocumentBroker: async saving in progress for docKey ["
                        << _docKeyForLog << ']');
            else
                autoSaveAndStop("dead");
        }
        else if (_docState.isUnloadRequested() || SigUtil::getShutdownRequestFlag() ||
                 _docState.isCloseRequested())
        {
            if (!stopIfStoreFailed())
            {
                const std::string closeReason = getCloseReason();
                autoSaveAndStop(SigUtil::getShutdownRequestFlag() ? "recycling"
                                : !closeReason.empty()            ? closeReason
                                                                  : "unloading");
            }
        }
        else if (!_stop.load() && getSaveManager().needAutoSaveCheck(current))
        {
            LOG_TRC("Triggering an autosave by timer");
            _saveUpload.autoSave(false, true, false);
        }
        else if (!_saveUpload.isAsyncUploading() && getStorageManager().getFailureCount() != 0 &&
                 _saveUpload.needToUploadToStorage() == NeedToUpload::Yes)
        {
            const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
            if (session && session->isEditable() && !session->getAuthorization().isExpired())
                _saveUpload.checkAndUploadToStorage(session, false);
        }
        break;
    }
    case Activity::SaveAs:
    case Activity::Save:
        if (_docState.kitDisconnected() != DocumentState::KitDisconnected::No)
            LOG_DBG("Doc disconnected while saving. Ending save activity.");
        else if (!getSaveManager().isSaving() ||
                 getSaveManager().timeSinceLastRequest(current) <
                     std::chrono::milliseconds(getSaveManager().getSavingTimeout()))
            break;
        else
        {
            LOG_DBG("Saving timedout. Ending save activity.");
            if (_saveUpload.isFinalWriteInFlight())
                _saveUpload.reportFailedFinalSave(
                    "it did not end within " +
                    std::to_string(getSaveManager().getSavingTimeout().count()) + "s");
        }
        getSaveManager().setLastSaveResult(false, false, current);
        // The kit may still be writing: its reply is waited for, but ends no save activity.
        _saveUpload.abandonSaveInFlight();
        endActivity();
        _activityEndedByPass = true;
        _saveUpload.runQueuedSave();
        break;
    case Activity::SyncFileTimestamp:
        // Local storage has no file information to ask for: once the host had its time to
        // write, the failed upload is retried like any other.
        if (current >= _saveUpload.getCheckFileInfoGraceTime())
        {
            endActivity();
            _activityEndedByPass = true;
        }
        break;
    case Activity::Rename:
    case Activity::Conflict:
    case Activity::Upload:
        LOG_TRC("Postponing autosave check by 30s");
        getSaveManager().postponeAutosave(current, 30s);
        break;
    }
}

bool DocumentBroker::stopIfStoreFailed()
{
    // Not while the kit may still be writing the file: the loop waits for its reply.
    if (hasSaveAtKit())
        return false;

    static thread_local const int limit =
        ConfigUtil::getConfigValue<int>("per_document.limit_store_failures", 5);
    if (limit <= 0)
        return false;
    const std::uint64_t saveFailures = getSaveManager().getFailureCount();
    const std::uint64_t uploadFailures = getStorageManager().getFailureCount();
    if (saveFailures < static_cast<std::uint64_t>(limit) &&
        uploadFailures < static_cast<std::uint64_t>(limit))
        return false;

    LOG_ERR("Failed to store the document and reached maximum retry count of "
            << limit << " Save failures: " << saveFailures
            << ", Upload failures: " << uploadFailures);
    stop("storefailed");
    return true;
}

void DocumentBroker::windDown()
{
    // A view removed from here on starts no save: nothing would wait for its reply.
    _pollLoopEnded = true;
    const bool continuePolling = _poll->continuePolling() && !SigUtil::getTerminationFlag();
    LOG_INF("Finished polling doc ["
            << _docKeyForLog << "]. stop: " << (_stop ? "true" : "false") << ", continuePolling: "
            << (continuePolling ? "true" : "false") << ", CloseReason: [" << getCloseReason()
            << "], ShutdownRequestFlag: " << (SigUtil::getShutdownRequestFlag() ? "true" : "false")
            << ", TerminationFlag: " << (SigUtil::getTerminationFlag() ? "true" : "false"));

    const std::shared_ptr<ChildProcess> child = getChildProcess();
    if (child && _sessions.getAll().empty())
    {
        LOG_INF("Requesting termination of child [" << child->getPid() << "] for doc ["
                                                    << _docKeyForLog
                                                    << "] as there are no sessions");
        child->requestTermination();
    }

    std::string dataLoss;
    if (getSaveManager().getLastRequestTime() < _lastModifyActivityTime)
        dataLoss = "have unsaved modifications";
    else if (getSaveManager().getFailureCount() != 0)
        dataLoss = "flagged as modified";
    else if (getStorageManager().getFailureCount() != 0 || _saveUpload.isStorageOutdated())
        dataLoss = "not uploaded to storage";
    if (_docState.isCloseRequested() && isDocumentChangedInStorage())
        dataLoss.clear();
    if (!dataLoss.empty())
        LOG_WRN("DocBroker [" << _docKeyForLog << "] stopped although " << dataLoss << ": " <<
                [this]
                {
                    std::ostringstream os;
                    dumpState(os);
                    return os.str();
                }());

    _sessions.failLoadingSessions(false);

    // The flush waits for socket output in real time, whatever the timers' clock says.
    if (const std::size_t count = _poll->getSocketCount(); count > 0)
    {
        LOG_INF("Flushing " << count << " sockets for doc [" << _docKeyForLog << "] for "
                            << toMicroseconds(FlushWindow) << "us");
        const auto flushStart = std::chrono::steady_clock::now();
        for (;;)
        {
            const auto elapsed = std::chrono::steady_clock::now() - flushStart;
            if (!_poll->hasPendingOutput() || toMicroseconds(elapsed) > toMicroseconds(FlushWindow))
                break;
            _poll->poll(
                std::min(toMicroseconds(FlushSlice), toMicroseconds(FlushWindow - elapsed)));
        }
        LOG_INF("Finished flushing socket for doc [" << _docKeyForLog << ']');
    }

    const std::string closeReason = getCloseReason();
    LOG_DBG("Terminating child with reason: [" << closeReason << ']');
    terminateChild(closeReason);

    _poll->stop();
    _tiles.clearCaches();
    LOG_INF("Finished docBroker polling thread for docKey [" << _docKeyForLog << ']');
}

void DocumentBroker::terminateChild(const std::string& reason)
{
    assertCorrectThread();
    LOG_INF("Terminating doc [" << _docKeyForLog << "] with reason: " << reason);
    viewsShutDownSyncPointForTest().reach();
    _sessions.shutdownClients(reason);

    if (const std::shared_ptr<ChildProcess> child = getChildProcess())
    {
        LOG_INF("Terminating child [" << child->getPid() << "] of doc [" << _docKeyForLog << ']');
        child->close();
    }

    // No kit answers the views that wait for their disconnection any more: they go now, which
    // also lets their connections go.
    const std::map<std::string, std::shared_ptr<ClientSession>> waiting = _sessions.getAll();
    for (const auto& [id, session] : waiting)
        _sessions.finalRemoveSession(session);
    stop(reason);
}

// ---- Unloading ------------------------------------------------------------------------------

// Over the function-size limit on purpose: the decisions before a document stops, in the order they
// are taken.
//
// Granted at 170 lines.
// NOLINTNEXTLINE(readability-function-size)
void DocumentBroker::autoSaveAndStop(const std::string& reason)
{
    assertCorrectThread();
    const auto terminate = [this, &reason]
    {
        LOG_INF("Nothing to save or upload. Terminating "
                << reason << " DocumentBroker for docKey [" << _docKeyForLog << ']');
        stop(reason);
    };

    // Also a save past its time-out that the kit has not answered: it may be writing the file.
    if (getSaveManager().isSaving() || hasSaveAtKit() || getStorageManager().isUploading())
    {
        LOG_TRC("autoSaveAndStop [" << reason << "] skipped for docKey [" << _docKeyForLog
                                    << "] because an async saving is in progress");
        return;
    }

    const NeedToSave needToSave = needToSaveToDisk();
    const NeedToUpload needToUpload = _saveUpload.needToUploadToStorage();
    const bool canStop = needToSave == NeedToSave::No && needToUpload == NeedToUpload::No;
    LOG_TRC("autoSaveAndStop [" << reason << "] for docKey [" << _docKeyForLog
                                << "]: " << toString(needToSave) << ", " << toString(needToUpload)
                                << ", canStop: " << boolText(canStop));
    if (canStop)
    {
        terminate();
        return;
    }

    const std::uint64_t saveFailures = getSaveManager().getFailureCount();
    if (_saveUpload.isLastResortUploadFailed())
    {
        const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
        // A view whose new token is on its way counts as valid.
        if (!session ||
            (session->getAuthorization().isExpired() &&
             session->getAuthorization().getType() != Authorization::Type::TokenRefresh))
        {
            LOG_ERR("Uploading docKey [" << _docKeyForLog
                                         << "] with an expired access token failed and no session "
                                            "has a valid one. May have data loss, but must stop");
            terminate();
            return;
        }
    }

    bool save = true;
    if (needToSave != NeedToSave::No)
    {
        const CanSave canSave = canSaveToDisk();
        if (canSave != CanSave::Yes)
        {
            LOG_ERR("Cannot save because " << toString(canSave) << " though "
                                           << toString(needToSave)
                                           << ". May have data loss, but must stop");
            terminate();
            return;
        }

        // The stored file changed behind the document's back: it is left as it is, and the
        // edits go to a copy of their own before the broker stops.
        if (isDocumentChangedInStorage())
        {
            if (!_saveUpload.saveConflictCopy(reason))
                terminate();
            return;
        }

        // Only the modified flag is left over from a save that covers every edit.
        if (needToUpload == NeedToUpload::No &&
            getSaveManager().getLastRequestTime() >= _lastModifyActivityTime && saveFailures == 0)
        {
            if (millisecondsSince(getSaveManager().getLastResponseTime(), now()) <
                ModifiedClearWait)
            {
                _windDownStepDue = getSaveManager().getLastResponseTime() + ModifiedClearWait;
                LOG_INF("Can stop " << reason << " DocumentBroker for docKey [" << _docKeyForLog
                                    << "] but will wait for isModified to clear.");
                return;
            }
            LOG_WRN("Will stop " << reason << " DocumentBroker for docKey [" << _docKeyForLog
                                 << "] even with isModified, which is not clearing.");
            LOG_TRC("autoSaveAndStop for docKey ["
                    << _docKeyForLog
                    << "]: no modifications since last successful save. Stopping.");
            terminate();
            return;
        }
    }
    else if (!_saveUpload.isStorageOutdated())
    {
        save = false;
        if (_alwaysSaveOnExit && getStorageManager().getFailureCount() > 0)
        {
            static const int limit =
                ConfigUtil::getConfigValue<int>("per_document.limit_store_failures", 5);
            if (limit <= 0 ||
                getStorageManager().getFailureCount() < static_cast<std::uint64_t>(limit))
            {
                LOG_TRC("Always-save-on-exit is set but last upload failed. Cannot stop.");
                save = true;
            }
            else
                LOG_TRC("Uploads for always-save-on-exit are failing. Will stop");
        }
        else
            LOG_TRC("autoSaveAndStop for docKey ["
                    << _docKeyForLog
                    << "] has nothing to save and Storage is up-to-date, canStop: true");
        if (!save)
        {
            terminate();
            return;
        }
    }

    // Save, then upload, before stopping.
    const Clock::time_point current = now();
    std::chrono::milliseconds minInterval = std::max(getSaveManager().getMinTimeBetweenRequests(),
                                                     getSaveManager().getLastRequestDuration());
    if (isWindingDown())
        minInterval /= 10;
    const std::chrono::milliseconds sinceResponse =
        millisecondsSince(getSaveManager().getLastResponseTime(), current);
    const std::chrono::milliseconds sinceRequest = getSaveManager().timeSinceLastRequest(current);
    const std::chrono::milliseconds elapsed = std::min(sinceResponse, sinceRequest);
    if (elapsed < minInterval)
    {
        _windDownStepDue = current + (minInterval - elapsed);
        LOG_TRC("Too soon to issue another save on ["
                << _docKeyForLog << "], need at least " << (minInterval - elapsed).count()
                << "ms: " << sinceRequest.count() << "ms since last save request, "
                << sinceResponse.count() << "ms since last save response, and last save took "
                << getSaveManager().getLastRequestDuration().count()
                << "ms. Min time between saves: "
                << getSaveManager().getMinTimeBetweenRequests().count() << "ms");
        return;
    }

    const bool possiblyModified = isPossiblyModified();
    LOG_INF("Autosaving " << reason << " DocumentBroker for docKey [" << _docKeyForLog
                          << "] before terminating. isPossiblyModified: "
                          << (possiblyModified ? "yes" : "no")
                          << ", lastSaveSuccessful: " << (saveFailures == 0 ? "yes" : "no")
                          << ", conflict: " << (isDocumentChangedInStorage() ? "yes" : "no"));
    if (_saveUpload.autoSave(possiblyModified || saveFailures > 0, true, true))
        return;

    const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
    if (session && session->isEditable() && !session->getAuthorization().isExpired())
    {
        const Clock::time_point lastUpload = getStorageManager().getLastRequestTime();
        _saveUpload.checkAndUploadToStorage(session, false);
        // A later pass finds the upload done; without one, asking again would change nothing.
        if (getStorageManager().getLastRequestTime() != lastUpload ||
            getStorageManager().isUploading())
            return;
    }

    if (needToSave != NeedToSave::No)
        LOG_ERR("Could not save docKey [" << _docKeyForLog << "] before stopping ("
                                          << toString(needToSave)
                                          << "). May have data loss, but must stop");
    if (_saveUpload.isStorageOutdated())
        LOG_WRN("The document [" << _docKeyForLog
                                 << "] could not be uploaded to storage because there are no "
                                    "writable sessions, or no authorization tokens, to upload. The "
                                    "document should be recoverable from the quarantine. "
                                    "Stopping.");
    terminate();
}
