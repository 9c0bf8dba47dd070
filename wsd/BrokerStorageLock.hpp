// The storage lock of one document broker: taking and releasing the lock on the stored file for
// a view, at once or asynchronously (one update in flight at a time), the lock's refresh state,
// and what a failed lock leaves a view.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp), through which it reaches the storage, the poll and the clock. The
// save is made after it (the save takes the lock's context), so the broker hands it over with
// `setSiblings` once both exist; every request carries the save's storage attributes.
//
// Threads: the broker's poll thread, like the broker.
#pragma once

#include "wsd/BrokerRequests.hpp"
#include "wsd/Storage.hpp"

#include <chrono>
#include <memory>
#include <string>

class ClientSession;
class BrokerContext;
class BrokerSaveUpload;
class SocketPoll;

class BrokerStorageLock
{
public:
    /// The lock of the document `docKey`; the broker of `broker` owns this object.
    BrokerStorageLock(BrokerContext& broker, const std::string& docKey);

    /// The save whose storage attributes the lock's requests carry; set once, by the broker's
    /// constructor, before any lock is asked for.
    void setSiblings(const BrokerSaveUpload& saveUpload) { _saveUpload = &saveUpload; }

    BrokerStorageLock(const BrokerStorageLock&) = delete;
    BrokerStorageLock& operator=(const BrokerStorageLock&) = delete;

    /// Asks the storage to take or release the lock for `session`: false with `error` for an
    /// expired credential ("Expired authorization token"), a read-only session that wants the
    /// lock ("Readonly session") or no storage ("Missing storage"); else `handleLockResult`.
    bool updateStorageLockState(ClientSession& session, StorageBase::LockState lock,
                                std::string& error, std::chrono::seconds timeout, SocketPoll* poll,
                                StorageBase::LockUpdateResult::Status* status);
    /// Starts an asynchronous change of the lock for `session`: false with `error` where
    /// `updateStorageLockState` refuses, and while another lock update is in flight ("Lock
    /// update in flight"). Otherwise true; the storage's answer (maybe before this returns)
    /// reaches `handleLockResult` on the poll thread, unless the session has gone meanwhile;
    /// with `readOnlyOnFailure` a failed answer also leaves the session read-only.
    bool updateStorageLockStateAsync(const std::shared_ptr<ClientSession>& session,
                                     StorageBase::LockState lock, std::string& error,
                                     bool readOnlyOnFailure = false);
    /// A lock update started by `updateStorageLockStateAsync` waits for the storage's answer.
    bool isLockUpdateInFlight() const { return _lockUpdateRequest != nullptr; }
    /// Acts on the storage's lock answer; true when it succeeded or may be tried again.
    bool handleLockResult(ClientSession& session, const StorageBase::LockUpdateResult& result);
    /// Locks, asynchronously, for an editing view that loaded, when the storage supports locks
    /// and no lock update is in flight; a lock that fails leaves the view read-only.
    void lockIfEditing(const std::shared_ptr<ClientSession>& session);
    /// The page's "attemptlock".
    bool attemptLock(ClientSession& session, std::string& error);

    /// The lock's token, state and refresh; the storage's requests carry it.
    LockContext& getLockContext() { return _lockCtx; }
    const LockContext& getLockContext() const { return _lockCtx; }

private:
    /// The checks before any lock change: false with the reason in `error`.
    bool canUpdateStorageLockState(const ClientSession& session, StorageBase::LockState lock,
                                   std::string& error) const;
    /// The storage's answer to the lock update in flight.
    void handleLockUpdateCompletion(const StorageBase::AsyncLockUpdate& update);
    /// A lock for an editing view failed with `error`: the view may only read.
    void makeReadOnlyAfterFailedLock(ClientSession& session, const std::string& error);

    BrokerContext& _broker;
    const BrokerSaveUpload* _saveUpload = nullptr;
    LockContext _lockCtx;
    std::unique_ptr<LockUpdateRequest> _lockUpdateRequest;
};
