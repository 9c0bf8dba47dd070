// The server application: start-up and configuration, the server's polls and listening
// sockets, the main loop, the shutdown, and the table of document brokers.
//
// The desktop shell makes one `ZIRAWSD` on its thread "app" and runs it through Poco's
// server-application base with the arguments {"mobile"}. The base calls `initialize`
// (configuration from the built-in table, the engine's environment, the limits, the child root
// and the three server polls) and then `main` (the listening sockets and poll threads, the main
// poll until a shutdown is requested, the shutdown in a fixed order). A normal shutdown ends
// the process through `Util::exitProcess(0)`; when a test's exit function returns instead,
// `main` returns and every static is back in its start-up state, so that another server can
// run in the same process.
//
// Everything the server sets up is process-wide (class statics, the broker table and the spare
// kits below). The brokers, the client sessions and the assistant reach it only through
// `ServerServices` (wsd/ServerServices.hpp), which the server installs when it is made; its own
// listening halves (the client and kit dispatchers, the vetting of new connections) use this
// header.
//
// Kits: a broker's poll thread asks for one with `getNewChild_Blocks`, which starts a kit
// thread and waits until a kit has connected to the kit listening socket and become a spare
// kit (kit/Kit.hpp, wsd/PrisonerRequestDispatcher.hpp), then moves that kit's socket to the
// broker's poll and returns its handle (wsd/Process.hpp).
//
// Threads: `initialize` and `main` run on "app" and write the statics before the threads that
// read them start. The polls and the listening descriptors are read from other threads through
// atomics. The broker table is guarded by `DocBrokersLock`: a holder copies the references it
// needs beyond the lock and unlocks before working with them; only the shutdown waits for
// another thread (a broker's) while holding it. The lock is not recursive. The spare kits are
// guarded by `NewChildrenLock`, which may be taken while `DocBrokersLock` is held, never the
// other way round.
#pragma once

#include "common/Mutex.hpp"
#include "common/TestHooks.hpp"
#include "net/ServerSocket.hpp"
#include "net/SocketPoll.hpp"

#include <Poco/Util/ServerApplication.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;
class DocumentBroker;
class ServerServices;

/// The open documents: one broker per document key, walked in key order. Every read and every
/// change holds `DocBrokersLock`; an entry never holds a null reference.
extern Mutex DocBrokersLock;
extern std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers GUARDED_BY(DocBrokersLock);

/// The broker of the shell's document tab `appDocId` (the first in key order), or null. Takes
/// `DocBrokersLock`. Any thread. Releasing the returned reference never destroys the broker on
/// the caller's thread: the reference goes back to the server, whose broker cleanup drops it.
std::shared_ptr<DocumentBroker> findDocBrokerByAppDocId(unsigned appDocId);

/// The broker of document key `docKey`, or null; its reference is released as that of
/// `findDocBrokerByAppDocId`. Takes `DocBrokersLock` for the lookup alone. Any thread.
std::shared_ptr<DocumentBroker> findDocBrokerByKey(const std::string& docKey);

/// The shell closed the tab of `appDocId`: when its broker is detached, the flag is cleared and
/// the broker is asked, on its own thread, to close the document ("closed"), which saves
/// unsaved changes first. Nothing for an unknown id or a broker that is not detached. Any
/// thread (the shell's UI thread).
void closeDetachedDocument(unsigned appDocId);

/// The spare kits: connected, not yet owned by a broker, in the order they connected. Every
/// read and change holds `NewChildrenLock`; `NewChildrenCV` wakes all waiters whenever a kit
/// is added (after the lock is released), and when a shutdown or termination begins.
extern Mutex NewChildrenLock ACQUIRED_AFTER(DocBrokersLock);
extern std::vector<std::shared_ptr<ChildProcess>> NewChildren GUARDED_BY(NewChildrenLock);
extern ConditionVariable NewChildrenCV;

/// Adds a kit that has just connected to the spare kits and wakes the waiting brokers. Any
/// thread (the prisoner poll's).
void addNewChild(const std::shared_ptr<ChildProcess>& child);

/// A new kit for the caller: starts one kit thread ("ovkit_main_" and `appDocId` in hexadecimal,
/// at least three digits) and waits for a spare kit of `configId` (every kit has the empty
/// one), takes it and moves its socket from the prisoner poll to `destPoll`. Null when none came
/// within `ZIRAWSD::NewChildTimeout`, when a shutdown or termination began meanwhile, or when
/// `destPoll` stopped during a move. A kit that is closed, or whose socket is gone, is dropped
/// and the wait goes on. On `destPoll`'s thread, which it blocks. A kit thread that cannot be
/// started throws std::system_error.
// NOLINTNEXTLINE(readability-identifier-naming)
std::shared_ptr<ChildProcess> getNewChild_Blocks(const std::shared_ptr<SocketPoll>& destPoll,
                                                 const std::string& configId, unsigned appDocId);

/// The poll of the kit connections. Its wake-up hook removes finished brokers, but only when it
/// gets `DocBrokersLock` at once: it never waits behind another holder. A removal it skipped is
/// tried again every `CleanupRetry` until one runs.
class PrisonPoll : public TerminatingPoll
{
public:
    explicit PrisonPoll(std::string threadName) : TerminatingPoll(std::move(threadName)) {}

    void wakeupHook() override;
    /// A pass whose wait is no longer than `CleanupRetry` while a removal is to be tried again.
    void threadPass() override;

    static constexpr std::chrono::milliseconds CleanupRetry{100};

    /// Test seams: a removal of finished brokers has run, or was skipped (the poll's thread).
    static SyncPoint& cleanupSyncPointForTest();
    static SyncPoint& skippedCleanupSyncPointForTest();

private:
    /// Removes the finished brokers when `DocBrokersLock` is free, else notes it for a retry.
    void tryCleanup();

    std::atomic<bool> _cleanupSkipped{false};
};

/// The client listener's side of the server: the poll that accepts client connections.
/// Used on "app" only.
class ZIRAWSDServer
{
public:
    /// Makes the accept poll "accept_poll" (thread not started).
    ZIRAWSDServer();

    /// Stops as `stop` does.
    ~ZIRAWSDServer();

    ZIRAWSDServer(const ZIRAWSDServer&) = delete;
    ZIRAWSDServer& operator=(const ZIRAWSDServer&) = delete;

    /// Starts the accept poll's thread, queues `clientSocket` on it, then starts the thread of
    /// `ZIRAWSD::WebSrvPoll`.
    void start(const std::shared_ptr<ServerSocket>& clientSocket);

    /// Joins the accept poll's thread (no connection is accepted after it), then the thread of
    /// `ZIRAWSD::WebSrvPoll` when that poll exists.
    void stop();

    /// A listening socket for `clientPoll`, made by `socketFactory`'s connections, bound and
    /// listening with backlog 64; null when binding or listening fails. Bind type, port and
    /// socket type change nothing for emulated sockets.
    static std::shared_ptr<ServerSocket> getServerSocket(ServerSocket::Type bindType, int port,
                                                         Socket::Type socketType,
                                                         Socket::TimePoint now,
                                                         SocketPoll& clientPoll,
                                                         std::shared_ptr<SocketFactory> factory);

    /// The client listening socket (connections go to `ZIRAWSD::WebSrvPoll`), or null.
    static std::shared_ptr<ServerSocket> findServerPort();

    /// The kit listening socket (connections go to `ZIRAWSD::PrisonerSocketPoll`), or null; its
    /// descriptor is stored in `ZIRAWSD::PrisonerListenFd`.
    static std::shared_ptr<ServerSocket> findPrisonerServerPort();

    const std::shared_ptr<SocketPoll>& getAcceptPoll() const { return _acceptPoll; }

private:
    /// A terminating poll whose wake-up hook does nothing.
    class AcceptPoll final : public TerminatingPoll
    {
    public:
        explicit AcceptPoll(std::string threadName) : TerminatingPoll(std::move(threadName)) {}

        void wakeupHook() override {}
    };

    std::shared_ptr<SocketPoll> _acceptPoll;
};

class ZIRAWSD final : public Poco::Util::ServerApplication, public UnitWSDInterface
{
public:
    /// The root of the child directories: the program folder, "jails", then
    /// "<pid>-<8 upper-case hex digits>/", absolute. Written by `initialize`.
    static std::string ChildRoot;
    /// The root of the page's web files, without a closing "/": the program folder unless set
    /// before `initialize`.
    static std::string FileServerRoot;
    /// The fixed limits (100 each).
    static int MaxDocuments;
    static int MaxConnections;
    /// The largest message a page may send, in bytes ("net.max_message_size_mb", at least
    /// 16 MiB); a larger one is refused unread. Written by `initialize`; 0 before.
    static std::uint64_t MaxClientMessageBytes;
    /// Client sessions count themselves here.
    static std::atomic<int> NumConnections;

    /// The client connections' poll "websrv_poll".
    static std::atomic<std::shared_ptr<TerminatingPoll>> WebSrvPoll;
    /// The kit connections' poll "prisoner_poll".
    static std::atomic<std::shared_ptr<PrisonPoll>> PrisonerSocketPoll;
    /// The accept side; used on "app" only.
    static std::unique_ptr<ZIRAWSDServer> ListenServer;
    /// The listening descriptors: -1 while there is none. The shell connects document tabs to
    /// the first, kits connect to the second.
    static std::atomic<int> ClientListenFd;
    static std::atomic<int> PrisonerListenFd;

    /// Wait for documents to stop at shutdown: at most this many cleanups, at most this far
    /// apart (a broker's end brings the next one at once).
    static constexpr int DocumentStopPasses = 150;
    static constexpr std::chrono::milliseconds DocumentStopPause{200};
    /// One pass of the main poll waits at most this long.
    static constexpr std::int64_t MainPollTimeoutMicroS = 256000000;
    /// How long `getNewChild_Blocks` waits for a kit: the whole time a broker gives its kit to
    /// connect.
    static constexpr std::chrono::milliseconds NewChildTimeout{25000};

    ZIRAWSD();
    ~ZIRAWSD() override;

    /// `WebSrvPoll`, null when there is none. Any thread.
    static std::shared_ptr<TerminatingPoll> getWebSrvPoll() { return WebSrvPoll.load(); }

    /// Removes the brokers that are no longer alive, after stopping those that never loaded in
    /// time. The caller holds `DocBrokersLock`.
    static void cleanupDocBrokers() REQUIRES(DocBrokersLock);
    /// The same with `now` as the current time.
    static void cleanupDocBrokers(std::chrono::steady_clock::time_point now)
        REQUIRES(DocBrokersLock);

    /// Wakes `PrisonerSocketPoll` when it exists (its hook then cleans the broker table). Any
    /// thread.
    static void wakePrisonerPoll();

    /// The server's services to its brokers and sessions, over the statics above; a server
    /// installs them when it is made (`ServerServices::install`).
    static ServerServices& services();

    /// The jail root of the first broker in key order whose kit has `pid` (any broker for a
    /// negative pid); empty when none matches. Takes `DocBrokersLock`. Any thread.
    std::string getJailRoot(int pid) override;

    /// A path setting: its text (or its "[@default]" attribute when the text is empty); an
    /// absolute path as it is; with a true "[@relative]" attribute, joined to the program
    /// folder. Throws Poco::NotFoundException for an absent key.
    std::string getPathFromConfig(const std::string& key) const;

    /// Test seam: the number of cleanup passes the shutdown waits for documents to stop (0
    /// skips the wait) and the longest pause between two; a negative number restores
    /// `DocumentStopPasses` and `DocumentStopPause`.
    static void setDocumentStopPassesForTest(int passes,
                                             std::chrono::milliseconds pause = DocumentStopPause);

    /// Test seam: how long `getNewChild_Blocks` waits; zero or less restores `NewChildTimeout`.
    static void setNewChildTimeoutForTest(std::chrono::milliseconds timeout);

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

private:
    void innerInitialize(Poco::Util::Application& self);
    int innerMain();
    /// Drops the listener and the polls after a failed main loop; returns `status`.
    static int cleanup(int status);
    static void initializeSSL();
    static void startPrisoners();
};
