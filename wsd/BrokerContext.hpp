// What a feature of a document broker is made from: its broker's identity, state, owner thread,
// clock, storage and kit, and the few decisions of the broker itself that the features share.
//
// A `DocumentBroker` owns one object per feature (sessions, kit messages, save and upload,
// storage lock, tiles, media, its poll), each holding only the state of its feature. Each is
// made from the broker's `BrokerContext`, which the broker implements, and is handed the sibling
// features it works with when it is built; it never reaches the broker's getters for them. The
// storage, the kit and the activity change during the broker's life, so a feature asks for them
// when it needs them instead of keeping copies.
//
// Threads: the broker's poll thread, like the broker, unless a member says otherwise; a feature
// states it with `assertCorrectThread`. Safe from any thread: the identity getters, the document
// state (its fields are atomics), `isStopped`, `isWindingDown`, `isDetached`, `setDetached`,
// `getPoll`, `getChildProcess` and `lifetime`.
#pragma once

#include "common/Log.hpp"
#include "wsd/DocumentState.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

class ChildProcess;
class ClientSession;
class SessionBroker;
class SocketPoll;
class StorageBase;

/// Whether the document holds changes that are not saved to its file yet (BrokerSaveUpload.hpp).
enum class NeedToSave : std::uint8_t;

class BrokerContext
{
public:
    using Clock = std::chrono::steady_clock;

    /// Whether the document can be saved now.
    enum class CanSave : std::uint8_t
    {
        Yes = 0,
        NoKit = 1,
        NotLoaded = 2,
        NoWriteSession = 3
    };
    /// Whether the document can be uploaded now.
    enum class CanUpload : std::uint8_t
    {
        Yes = 0,
        NoStorage = 1
    };
    /// "CanSave::Yes" ..., "CanUpload::Yes" ...
    static const char* toString(CanSave value);
    static const char* toString(CanUpload value);

    // ---- Identity (any thread) ------------------------------------------------------------

    virtual const std::string& getDocKey() const = 0;
    /// The key for log lines, with any access token it holds hidden.
    virtual const std::string& getDocKeyForLog() const = 0;
    virtual const std::string& getDocId() const = 0;
    virtual unsigned getAppDocId() const = 0;
    virtual const std::string& getConfigId() const = 0;
    /// The user configuration's id the load recorded; empty before it. Poll thread.
    virtual const std::string& getUserConfigId() const = 0;

    // ---- State, owner thread, clock --------------------------------------------------------

    virtual DocumentState& getDocState() = 0;
    virtual const DocumentState& getDocState() const = 0;

    /// Reports a call from another thread than the broker's running poll thread (logged, never
    /// fatal).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const
    {
        checkOwnerThread(callerLocation);
    }

    /// The broker's clock: the steady clock, or the test's.
    virtual Clock::time_point now() const = 0;

    /// A token that expires when the broker is being destroyed: tasks that run later on the
    /// poll hold it instead of the broker.
    virtual std::weak_ptr<const void> lifetime() const = 0;

    /// The broker as a new view holds it (SessionBroker.hpp).
    virtual std::shared_ptr<SessionBroker> getSessionBroker() = 0;

    // ---- Storage, kit and poll -------------------------------------------------------------

    /// The document's storage; null before the first load made it.
    virtual StorageBase* getStorage() const = 0;
    /// The broker's poll; callbacks queued on it run on the broker's thread.
    virtual std::shared_ptr<SocketPoll> getPoll() const = 0;
    /// The kit, or null before it was taken over.
    virtual std::shared_ptr<ChildProcess> getChildProcess() const = 0;
    virtual std::string getJailRoot() const = 0;
    virtual const std::string& getJailId() const = 0;
    virtual const std::string& getJailedUri() const = 0;
    virtual const std::string& getJailedUriAnonym() const = 0;
    /// The stored file's name, as the storage gave it.
    virtual const std::string& getFilename() const = 0;

    // ---- The broker's life -----------------------------------------------------------------

    virtual bool isStopped() const = 0;
    /// Keeps the first close reason, marks the broker to stop and wakes its poll.
    virtual void stop(const std::string& reason) = 0;
    /// Marked to destroy, stopping, asked to close or unload, or the server shutting down.
    virtual bool isWindingDown() const = 0;
    /// The poll loop has ended: views leaving now start no save.
    virtual bool isPollLoopEnded() const = 0;
    virtual bool isDetached() const = 0;
    virtual void setDetached(bool detached) = 0;

    // ---- What the broker decides for its document ------------------------------------------

    virtual bool isModified() const = 0;
    virtual bool isPossiblyModified() const = 0;
    virtual NeedToSave needToSaveToDisk() const = 0;
    virtual CanSave canSaveToDisk() const = 0;
    /// The subclass's say on whether a save may be sent to the kit.
    virtual bool isSaveAllowed() = 0;
    /// "per_document.always_save_on_exit".
    virtual bool isAlwaysSaveOnExit() const = 0;
    /// The stored file's time differs from the one last recorded, and is no earlier one.
    virtual bool isStoredFileChanged() = 0;
    /// See DocumentBroker::removeUploadedCopy.
    virtual void removeUploadedCopy(std::optional<std::chrono::system_clock::time_point> saved) = 0;
    /// Starts `activity`; false while another runs, or for None.
    virtual bool startActivity(DocumentState::Activity activity) = 0;
    virtual void endActivity() = 0;
    /// See DocumentBroker::handleDocumentConflict.
    virtual void handleDocumentConflict(std::string message) = 0;
    virtual Clock::time_point getLastModifyActivityTime() const = 0;
    virtual const std::string& getLastEditingSessionId() const = 0;
    /// Prepares the document for the view of `session` (the first one loads it); see
    /// DocumentBroker::download.
    virtual bool loadForView(const std::shared_ptr<ClientSession>& session) = 0;
    /// See DocumentBroker::installUserPresets.
    virtual bool installUserPresets() = 0;

protected:
    BrokerContext() = default;
    ~BrokerContext() = default;
    BrokerContext(const BrokerContext&) = default;
    BrokerContext& operator=(const BrokerContext&) = default;

    /// `assertCorrectThread`'s check.
    virtual void checkOwnerThread(const Log::SourceLocationGetter& callerLocation) const = 0;
};
