// The storage lock of a document broker; see BrokerStorageLock.hpp.

#include "wsd/BrokerStorageLock.hpp"

#include "common/Authorization.hpp"
#include "common/Log.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerSaveUpload.hpp"

namespace
{

// Words the lock state for log messages. A successful change appends "ed", giving "LOCKed docKey"
// or "UNLOCKed docKey".
const char* lockName(StorageBase::LockState lock)
{
    return lock == StorageBase::LockState::LOCK ? "LOCK" : "UNLOCK";
}

} // namespace

// `_saveUpload` is still null here. Both update methods dereference it for the storage attributes,
// so `setSiblings` has to run before the first lock request.
BrokerStorageLock::BrokerStorageLock(BrokerContext& broker, const std::string& docKey)
    : _broker(broker), _lockCtx(docKey)
{
}

// Shared gate of the blocking and the asynchronous update. The order of the checks decides which
// reason is reported: an expired session that is also read-only gets the expiry text.
bool BrokerStorageLock::canUpdateStorageLockState(const ClientSession& session,
                                                  StorageBase::LockState lock,
                                                  std::string& error) const
{
    if (session.getAuthorization().isExpired())
    {
        error = "Expired authorization token";
        return false;
    }
    // Only taking the lock needs write access. A read-only session passes this check when it
    // releases the lock.
    if (lock == StorageBase::LockState::LOCK && session.isReadOnly())
    {
        error = "Readonly session";
        return false;
    }
    // Both callers dereference the storage right after this check succeeds, so it must stay part
    // of the gate.
    if (!_broker.getStorage())
    {
        error = "Missing storage";
        return false;
    }
    return true;
}

// Gets the storage's answer before it returns and acts on it through `handleLockResult`. `error`
// is filled only by the checks up front; a refusal by the storage is told to the session instead.
// True can also mean that locks are unsupported or that a refresh may be retried, which `status`
// lets a caller tell apart. Without `poll` the broker's own poll is used.
bool BrokerStorageLock::updateStorageLockState(ClientSession& session, StorageBase::LockState lock,
                                               std::string& error, std::chrono::seconds timeout,
                                               SocketPoll* poll,
                                               StorageBase::LockUpdateResult::Status* status)
{
    if (!canUpdateStorageLockState(session, lock, error))
        return false;

    const StorageBase::LockUpdateResult result = _broker.getStorage()->changeLockState(
        session.getAuthorization(), _lockCtx, lock, _saveUpload->getCurrentStorageAttributes(),
        timeout, poll ? *poll : *_broker.getPoll());
    // Written only once the storage was asked; when the checks refuse, the caller's variable keeps
    // its old value.
    if (status)
        *status = result.status;
    return handleLockResult(session, result);
}

bool BrokerStorageLock::updateStorageLockStateAsync(const std::shared_ptr<ClientSession>& session,
                                                    StorageBase::LockState lock, std::string& error,
                                                    bool readOnlyOnFailure)
{
    _broker.assertCorrectThread();
    if (!canUpdateStorageLockState(*session, lock, error))
        return false;
    // A second change is refused, not queued: an unlock asked for while a lock is pending returns
    // false, and the caller has to ask again.
    if (_lockUpdateRequest)
    {
        // One lock for the document: the update in flight settles it.
        error = "Lock update in flight";
        return false;
    }

    // Recorded first: a storage may answer before it returns.
    _lockUpdateRequest =
        std::make_unique<LockUpdateRequest>(LockUpdateRequest{session, readOnlyOnFailure});
    // The callback captures a bare `this`, which is a member of the broker. The weak handle tells
    // it whether the broker still lives, so a late answer touches nothing once the broker is gone.
    const std::weak_ptr<const void> weak = _broker.lifetime();
    _broker.getStorage()->changeLockStateAsync(
        session->getAuthorization(), _lockCtx, lock, _saveUpload->getCurrentStorageAttributes(),
        *_broker.getPoll(),
        [this, weak](const StorageBase::AsyncLockUpdate& update)
        {
            if (!weak.expired())
                handleLockUpdateCompletion(update);
        });
    return true;
}

void BrokerStorageLock::handleLockUpdateCompletion(const StorageBase::AsyncLockUpdate& update)
{
    _broker.assertCorrectThread();
    // The request is consumed by the first final answer, so a further one finds nothing to settle
    // and is only logged.
    if (!_lockUpdateRequest)
    {
        LOG_ERR("There is no asynchronous lock-state update request to process callback");
        return;
    }
    // A progress report is not an answer: the request stays in place and further updates are still
    // refused.
    if (update.state() == StorageBase::AsyncLockUpdate::State::Running)
    {
        LOG_TRC("Async locking of [" << _broker.getDocKeyForLog() << "] is in progress during "
                                     << DocumentState::toString(_broker.getDocState().activity()));
        return;
    }

    // Taken out before the result is handled, so every path below leaves no update in flight and a
    // new one can start.
    const std::unique_ptr<LockUpdateRequest> request = std::move(_lockUpdateRequest);
    // The request holds its session weakly, so a pending answer does not keep a departed view
    // alive.
    const std::shared_ptr<ClientSession> session = request->session.lock();
    if (!session)
    {
        LOG_DBG("RequestingSession no longer exists");
        return;
    }
    // Unsupported locks and a tolerated refresh failure count as success here, so neither costs
    // the view its editing rights.
    if (!handleLockResult(*session, update.result()) && request->readOnlyOnFailure)
        makeReadOnlyAfterFailedLock(*session, update.result().reason);
}

void BrokerStorageLock::makeReadOnlyAfterFailedLock(ClientSession& session,
                                                    const std::string& error)
{
    LOG_ERR("Failed to lock docKey ["
            << _broker.getDocKeyForLog() << "] with session [" << session.getId()
            << "] before downloading. Session will be read-only: " << error);
    session.setWritable(false);
    session.setReadOnly(true);
    session.setAllowChangeComments(false);
    session.setAllowManageRedlines(false);
}

// Turns one storage answer into lock state, retry state and what the session is told; used by both
// kinds of update. The recorded lock state changes only on `OK`, so any other answer leaves the
// last confirmed state standing.
bool BrokerStorageLock::handleLockResult(ClientSession& session,
                                         const StorageBase::LockUpdateResult& result)
{
    using Status = StorageBase::LockUpdateResult::Status;
    LockContext& ctx = _lockCtx;
    const char* const name = lockName(result.lockState);
    // Ends a run of failed refreshes, so that the next transient failure counts as the first
    // again.
    const auto clearRetries = [&ctx]
    {
        ctx.transientFailures = 0;
        ctx.retryNotBefore = std::chrono::steady_clock::time_point();
    };

    switch (result.status)
    {
    // A storage without locks must not block editing, hence true with the recorded lock state
    // untouched.
    case Status::UNSUPPORTED:
        clearRetries();
        LOG_DBG("Locks on docKey [" << _broker.getDocKeyForLog()
                                    << "] are unsupported while trying to " << name);
        return true;
    case Status::OK:
        ctx.lockState = result.lockState;
        clearRetries();
        ctx.lastLockTime = _broker.now();
        LOG_DBG(name << "ed docKey [" << _broker.getDocKeyForLog() << "] successfully");
        return true;
    case Status::UNAUTHORIZED:
        clearRetries();
        LOG_ERR("Failed to " << name << " docKey [" << _broker.getDocKeyForLog()
                             << "]. Invalid or expired access token. Notifying client and "
                                "invalidating the authorization token of session ["
                             << session.getId() << "]. This session will now be read-only");
        session.invalidateAuthorizationToken();
        if (result.lockState == StorageBase::LockState::LOCK)
            session.setLockFailed(result.reason);
        return false;
    // Patience applies only to refreshing a lock already held. A first lock, or an unlock, that
    // gets this answer falls through and is treated as failed.
    case Status::RETRY:
        if (result.lockState == StorageBase::LockState::LOCK &&
            ctx.lockState == StorageBase::LockState::LOCK)
        {
            // The storage's own waiting time wins; without one the next try waits 30 seconds.
            const std::chrono::seconds wait = result.retryAfter.value_or(std::chrono::seconds(30));
            ctx.retryNotBefore = _broker.now() + wait;
            ++ctx.transientFailures;
            // Failures 1, 2 and 3 in a row return true and the session keeps editing. The fourth
            // logs the error and falls through to the failure case, which also resets the count.
            if (ctx.transientFailures <= 3)
            {
                LOG_INF("Failed to refresh the lock on docKey ["
                        << _broker.getDocKeyForLog() << "] with reason [" << result.reason
                        << "]; attempt " << ctx.transientFailures << " of 3, trying again in "
                        << wait.count() << 's');
                return true;
            }
            LOG_ERR("Failed to refresh the lock on docKey ["
                    << _broker.getDocKeyForLog() << "] " << ctx.transientFailures
                    << " times, the last with reason [" << result.reason
                    << "]. Giving up and making session [" << session.getId() << "] read-only");
        }
        [[fallthrough]];
    case Status::FAILED:
        clearRetries();
        LOG_ERR("Failed to " << name << " docKey [" << _broker.getDocKeyForLog()
                             << "] with reason [" << result.reason
                             << "]. Notifying client and making session [" << session.getId()
                             << "] read-only");
        if (result.lockState == StorageBase::LockState::LOCK)
            session.setLockFailed(result.reason);
        return false;
    }
    return false;
}

void BrokerStorageLock::lockIfEditing(const std::shared_ptr<ClientSession>& session)
{
    if (!_lockCtx.supportsLocks || _lockCtx.lockState == StorageBase::LockState::LOCK)
        return;
    if (session->isReadOnly())
    {
        LOG_DBG("Session [" << session->getId() << "] is read-only and cannot lock the document");
        return;
    }

    // Tested here although the asynchronous update refuses this as well: that refusal would return
    // false below and make the view read-only merely because another request is pending.
    if (_lockUpdateRequest)
    {
        LOG_DBG("Not locking docKey [" << _broker.getDocKeyForLog() << "] for session ["
                                       << session->getId() << "]: a lock update is in flight");
        return;
    }

    LOG_DBG("Locking docKey [" << _broker.getDocKeyForLog()
                               << "] asynchronously, which is editable, with "
                               << "session [" << session->getId() << ']');
    // A lock refused now or by the storage's answer leaves the view read-only.
    std::string error;
    // False means refused by the checks, with no request started, so the view is restricted here.
    // Once a request is started, the flag passed as true makes the completion do it.
    if (!updateStorageLockStateAsync(session, StorageBase::LockState::LOCK, error, true))
        makeReadOnlyAfterFailedLock(*session, error);
}

// Uses the blocking path on the broker's poll. Unlike `lockIfEditing`, a failure here does not go
// through `makeReadOnlyAfterFailedLock`.
bool BrokerStorageLock::attemptLock(ClientSession& session, std::string& error)
{
    return updateStorageLockState(session, StorageBase::LockState::LOCK, error,
                                  std::chrono::seconds(0), nullptr, nullptr);
}
