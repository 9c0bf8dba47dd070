// The document broker: the server's one object per open document (one document key). It owns
// the document's poll and thread and the state that tells the server's broker table whether
// the broker is still alive.
//
// A broker is always held by std::shared_ptr. It is created with no kit, no sessions and its
// poll thread not started; the thread runs the poll loop until the broker is stopped, its poll
// is asked to stop or the process terminates.
//
// The broker's kit: its poll thread gets one from the server (`getNewChild_Blocks`) and records
// it with `setChildProcess`; from then on the kit connection's dispatcher hands every message of
// the kit to `handleInput` and reports the connection's end to `disconnectedFromKit`, both on
// the poll thread.
//
// Threads: made on the thread that vets the client connection; from then on its state belongs
// to its poll thread. Safe from any thread: the identity getters (document key, document id,
// appDocId, URIs, creation time), the document state (its fields are atomics), `isAlive`,
// `getPid`, `getChildProcess`, `getJailRoot`, `stop`, `closeDocument`, `getCloseReason`,
// `stopIfNeverLoaded` and `addCallback`; `startThread` and `joinThread` from any thread but the
// poll's own. The broker must not be destroyed on its own poll thread.
#pragma once

#include "common/Mutex.hpp"
#include "net/SocketPoll.hpp"

#include <Poco/URI.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ChildProcess;
class Message;

class DocumentBroker : public std::enable_shared_from_this<DocumentBroker>
{
public:
    /// The kind of the broker's kit child; every broker of this system is Interactive.
    enum class ChildType : std::uint8_t
    {
        Interactive = 0,
        Batch = 1
    };

    /// Where the document is in its life. Read from other threads, so every field is atomic.
    class DocumentState
    {
    public:
        enum class Status : std::uint8_t
        {
            None = 0,
            Downloading = 1,
            Loading = 2,
            Live = 3,
            Destroying = 4,
            Destroyed = 5
        };

        /// "Status::None" ... "Status::Destroyed".
        static const char* toString(Status status);

        Status status() const { return _status.load(); }
        /// Assigns without checking the transition (TRC "Setting DocumentState from <old> to
        /// <new>").
        void setStatus(Status newStatus);
        /// Past Live: the document is going away.
        bool isMarkedToDestroy() const { return status() > Status::Live; }

        bool isLoaded() const { return _loaded.load(); }
        void setLoaded() { _loaded = true; }
        bool isCloseRequested() const { return _closeRequested.load(); }
        void setCloseRequested() { _closeRequested = true; }
        bool isUnloadRequested() const { return _unloadRequested.load(); }
        void setUnloadRequested() { _unloadRequested = true; }

        /// How the connection to the kit ended, if it did.
        enum class KitDisconnected : std::uint8_t
        {
            No = 0,
            Normal = 1,
            Unexpected = 2
        };

        KitDisconnected kitDisconnected() const { return _kitDisconnected.load(); }
        void setKitDisconnected(KitDisconnected value) { _kitDisconnected = value; }

    private:
        std::atomic<Status> _status{Status::None};
        std::atomic<KitDisconnected> _kitDisconnected{KitDisconnected::No};
        std::atomic<bool> _loaded{false};
        std::atomic<bool> _closeRequested{false};
        std::atomic<bool> _unloadRequested{false};
    };

    /// Makes the broker and its poll "docbroker_<docId>" (thread not started). `docId` is the
    /// next value of a process-wide counter from 1, in hexadecimal with at least 3 digits.
    DocumentBroker(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                   const std::string& docKey, const std::string& configId, unsigned appDocId);

    /// Joins the poll thread (not on that thread).
    virtual ~DocumentBroker();

    DocumentBroker(const DocumentBroker&) = delete;
    DocumentBroker& operator=(const DocumentBroker&) = delete;

    const std::string& getDocKey() const { return _docKey; }
    const std::string& getDocId() const { return _docId; }
    unsigned getAppDocId() const { return _appDocId; }
    const Poco::URI& getPublicUri() const { return _uriPublic; }
    std::chrono::steady_clock::time_point getCreateTime() const { return _createTime; }

    DocumentState& getDocState() { return _docState; }
    const DocumentState& getDocState() const { return _docState; }

    /// The broker's poll; callbacks queued on it run on the broker's thread.
    std::shared_ptr<SocketPoll> getPoll() const { return _poll; }

    /// Starts the poll thread; false when it runs or ran already.
    bool startThread() { return _poll->startThread(); }

    /// Stops the poll and waits for its thread.
    void joinThread() { _poll->joinThread(); }

    /// True while the broker is not marked to stop; after that while its poll runs; after that
    /// while it has a kit whose process id is above 1.
    bool isAlive() const;

    /// Keeps the first close reason (a different later one is logged and ignored), marks the
    /// broker to stop and wakes its poll.
    void stop(const std::string& reason);

    bool isStopped() const { return _stop.load(); }
    std::string getCloseReason() const;

    /// Stops the broker with "neverloaded" when it is not stopped, its poll is not running, the
    /// document is not loaded, and more than "per_document.limit_load_secs" seconds (read once
    /// per process from the running application) passed from its creation to `now`.
    void stopIfNeverLoaded(std::chrono::steady_clock::time_point now);

    /// Queues `fn` on the broker's poll. The task holds the broker weakly: when the broker is
    /// gone by the time it runs, `fn` does not run. False (and `fn` is dropped) when the poll
    /// is not running. Any thread.
    bool addCallback(SocketPoll::CallbackFn fn);

    /// Records the kit this broker took over and binds the kit to it, so that the kit's
    /// messages come here. Poll thread, after the kit's socket has moved to this poll.
    void setChildProcess(const std::shared_ptr<ChildProcess>& child);

    /// The kit, or null before it was taken over.
    std::shared_ptr<ChildProcess> getChildProcess() const { return _childProcess.load(); }

    /// The kit's process id, 0 without a kit.
    int getPid() const;

    /// One message from the kit. This base logs it; a subclass (the desktop broker) handles
    /// it. Poll thread.
    virtual void handleInput(const std::shared_ptr<Message>& message);

    /// The kit connection has ended, as expected or not. Records it in the document state and,
    /// unless the broker is closing already, closes the document with "docdisconnected".
    /// Poll thread.
    void disconnectedFromKit(bool unexpected);

    /// Marks the close as requested, records `reason` as the close reason and stops the broker.
    /// Any thread.
    void closeDocument(const std::string& reason);

    /// Always empty: documents of this system have no jail directory.
    std::string getJailRoot() const { return std::string(); }

private:
    /// The broker's poll: also ends once the broker is marked to stop.
    class DocumentBrokerPoll final : public TerminatingPoll
    {
    public:
        DocumentBrokerPoll(const std::string& threadName, DocumentBroker& docBroker)
            : TerminatingPoll(threadName), _docBroker(docBroker)
        {
        }

        bool continuePolling() override
        {
            return TerminatingPoll::continuePolling() && !_docBroker._stop.load();
        }

    private:
        /// The broker outlives its poll's thread (its destructor joins it).
        DocumentBroker& _docBroker;
    };

    const std::string _uriOrig;
    const Poco::URI _uriPublic;
    const std::string _docKey;
    const std::string _docId;
    const std::string _configId;

    /// Guards the close reason, which a stop from another thread may set.
    mutable Mutex _closeReasonMutex;
    std::string _closeReason GUARDED_BY(_closeReasonMutex);

    std::shared_ptr<DocumentBrokerPoll> _poll;
    /// Written on the poll thread; read from the server's threads too.
    std::atomic<std::shared_ptr<ChildProcess>> _childProcess;
    const std::chrono::steady_clock::time_point _createTime;
    const unsigned _appDocId;
    DocumentState _docState;
    std::atomic<bool> _stop{false};
};
