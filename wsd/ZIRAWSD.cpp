// The server application; see ZIRAWSD.hpp.

#include "wsd/ZIRAWSD.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcessEnvironment.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "kit/Kit.hpp"
#include "wsd/ClientRequestDispatcher.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/PrisonerRequestDispatcher.hpp"
#include "wsd/Process.hpp"
#include "wsd/ServerServices.hpp"
#include "wsd/Storage.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Util/OptionException.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

Mutex DocBrokersLock;
std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;

Mutex NewChildrenLock;
std::vector<std::shared_ptr<ChildProcess>> NewChildren;
ConditionVariable NewChildrenCV;

std::string ZIRAWSD::ChildRoot;
std::string ZIRAWSD::FileServerRoot;
int ZIRAWSD::MaxDocuments = 0;
int ZIRAWSD::MaxConnections = 0;
std::uint64_t ZIRAWSD::MaxClientMessageBytes = 0;
std::atomic<int> ZIRAWSD::NumConnections{0};
std::atomic<std::shared_ptr<TerminatingPoll>> ZIRAWSD::WebSrvPoll;
std::atomic<std::shared_ptr<PrisonPoll>> ZIRAWSD::PrisonerSocketPoll;
std::unique_ptr<ZIRAWSDServer> ZIRAWSD::ListenServer;
std::atomic<int> ZIRAWSD::ClientListenFd{-1};
std::atomic<int> ZIRAWSD::PrisonerListenFd{-1};

namespace
{

/// The passes of the shutdown's wait for documents and the pause between two (a test may
/// change them).
std::atomic<int> StopPassesInUse{ZIRAWSD::DocumentStopPasses};
std::atomic<std::chrono::milliseconds> StopPauseInUse{ZIRAWSD::DocumentStopPause};

/// The wait of `getNewChild_Blocks` (a test may shorten it).
std::atomic<std::chrono::milliseconds> NewChildTimeoutInUse{ZIRAWSD::NewChildTimeout};

/// Kit requests still expected per configuration id; guarded by `NewChildrenLock`. Nothing
/// raises a count, so each stays 0.
std::map<std::string, int> OutstandingKitRequests GUARDED_BY(NewChildrenLock);

/// Wakes every wait for a new kit, so that it sees a shutdown or termination. Under the lock,
/// so that a waiter between its test of the flags and its wait cannot miss it.
std::atomic<const SigUtil::WakeupHook*> chainedWaiters{nullptr};

void wakeNewChildWaiters(void* /*context*/)
{
    SigUtil::callHook(chainedWaiters.load());
    MutexLock lock(NewChildrenLock);
    NewChildrenCV.notifyAll();
}

/// Kit threads are detached, but none may outlive the server: one still starting when the
/// process ends would write the process's objects while they are destroyed.
Mutex KitThreadsLock;
ConditionVariable KitThreadsCV;
int LiveKitThreads GUARDED_BY(KitThreadsLock) = 0;

/// The longest the server's end waits for its kit threads, once their connections are gone.
constexpr std::chrono::seconds KitThreadsEndWait{5};

/// The body of a kit thread; counted in `LiveKitThreads` by its launcher.
void runKitThread(unsigned appDocId)
{
    ProcUtil::setThreadName("ovkit_main_" + Util::encodeId(appDocId, 3, '0'));
    ovkit_main(ZIRAWSD::PrisonerListenFd, "default", appDocId);
    MutexLock lock(KitThreadsLock);
    --LiveKitThreads;
    KitThreadsCV.notifyAll();
}

void launchKitThread(unsigned appDocId)
{
    {
        MutexLock lock(KitThreadsLock);
        ++LiveKitThreads;
    }
    try
    {
        std::thread(runKitThread, appDocId).detach();
    }
    catch (...)
    {
        MutexLock lock(KitThreadsLock);
        --LiveKitThreads;
        throw;
    }
}

/// Waits, bounded, until every kit thread has ended.
void waitForKitThreads()
{
    const auto deadline = std::chrono::steady_clock::now() + KitThreadsEndWait;
    UniqueMutexLock lock(KitThreadsLock);
    while (LiveKitThreads > 0)
    {
        if (!KitThreadsCV.waitUntil(lock, deadline) && LiveKitThreads > 0)
        {
            LOG_WRN(LiveKitThreads << " kit threads still running at the server's end");
            return;
        }
    }
}

/// Start-up cannot go on without the path setting: stderr, FTL, and the missing option.
[[noreturn]] void missingPathSetting(const std::string& message, const std::string& option)
{
    std::cerr << message << std::endl;
    LOG_FTL(message);
    throw Poco::Util::MissingOptionException(option);
}

} // namespace

namespace
{
/// References to brokers that other threads handed back (see `findDocBrokerByAppDocId`); the
/// broker cleanup lets them go.
Mutex ReturnedBrokersLock ACQUIRED_AFTER(DocBrokersLock);
std::vector<std::shared_ptr<DocumentBroker>> ReturnedBrokers GUARDED_BY(ReturnedBrokersLock);

/// Lets the returned references go on this (a server) thread; a broker whose last reference was
/// one of them is destroyed here.
void releaseReturnedBrokers()
{
    std::vector<std::shared_ptr<DocumentBroker>> returned;
    {
        MutexLock lock(ReturnedBrokersLock);
        returned.swap(ReturnedBrokers);
    }
}
} // namespace

namespace
{
/// `found` for a thread other than the server's: its release hands the reference back to the
/// server's cleanup, so that the caller's thread (the shell's UI thread) never runs the broker's
/// destructor.
std::shared_ptr<DocumentBroker> handedBack(std::shared_ptr<DocumentBroker> found)
{
    if (!found)
        return nullptr;
    DocumentBroker* const broker = found.get();
    return std::shared_ptr<DocumentBroker>(broker,
                                           [held = std::move(found)](DocumentBroker*) mutable
                                           {
                                               MutexLock lock(ReturnedBrokersLock);
                                               ReturnedBrokers.push_back(std::move(held));
                                           });
}
} // namespace

std::shared_ptr<DocumentBroker> findDocBrokerByAppDocId(unsigned appDocId)
{
    std::shared_ptr<DocumentBroker> found;
    {
        MutexLock lock(DocBrokersLock);
        for (const auto& [key, broker] : DocBrokers)
            if (broker->getAppDocId() == appDocId)
            {
                found = broker;
                break;
            }
    }
    return handedBack(std::move(found));
}

std::shared_ptr<DocumentBroker> findDocBrokerByKey(const std::string& docKey)
{
    std::shared_ptr<DocumentBroker> found;
    {
        MutexLock lock(DocBrokersLock);
        const auto it = DocBrokers.find(docKey);
        if (it != DocBrokers.end())
            found = it->second;
    }
    return handedBack(std::move(found));
}

void closeDetachedDocument(unsigned appDocId)
{
    const std::shared_ptr<DocumentBroker> docBroker = findDocBrokerByAppDocId(appDocId);
    if (!docBroker || !docBroker->exchangeDetached(false))
        return;
    LOG_INF("Closing detached document with appDocId [" << appDocId << ']');

    // Held weakly by the task: a queued close never keeps a finished broker.
    DocumentBroker* const broker = docBroker.get();
    if (!docBroker->addCallback([broker] { broker->closeDocument("closed"); }))
        LOG_WRN("The poll of the detached document with appDocId [" << appDocId
                                                                    << "] does not run");
}

// ---- Kits -----------------------------------------------------------------------------------

void addNewChild(const std::shared_ptr<ChildProcess>& child)
{
    std::size_t count;
    {
        MutexLock lock(NewChildrenLock);
        int& outstanding = OutstandingKitRequests[child->getConfigId()];
        if (outstanding > 0)
            --outstanding;
        LOG_TRC("Adding a new child " << child->getPid() << " with config " << child->getConfigId()
                                      << " to NewChildren, have " << outstanding
                                      << " outstanding requests");
        NewChildren.push_back(child);
        count = NewChildren.size();
    }
    LOG_INF("Have " << count << " spare " << (count == 1 ? "child" : "children")
                    << " after adding [" << child->getPid() << "]. Notifying.");
    NewChildrenCV.notifyAll();
}

std::shared_ptr<ChildProcess> getNewChild_Blocks(const std::shared_ptr<SocketPoll>& destPoll,
                                                 const std::string& configId, unsigned appDocId)
{
    // A condition variable is not a poll: the shutdown reaches it through its own hook.
    // Keeps the waiters' wake-up it replaces (the kit's, when a kit started first).
    static const SigUtil::WakeupHook hook{&wakeNewChildWaiters, nullptr};
    static const bool hooked = (chainedWaiters.store(SigUtil::setWakeupWaitersHook(&hook)), true);
    (void)hooked;

    const auto startTime = std::chrono::steady_clock::now();
    const auto deadline = startTime + NewChildTimeoutInUse.load();

    UniqueMutexLock lock(NewChildrenLock);
    launchKitThread(appDocId);

    LOG_TRC("Waiting for NewChildrenCV");
    // Puts the first matching kit last, where it is taken from; the others keep their places.
    const auto selectKit = [configId]() REQUIRES(NewChildrenLock)
    {
        LOG_TRC("Predicate for NewChildrenCV wait: NewChildren.size()=" << NewChildren.size());
        const auto it = std::find_if(NewChildren.begin(), NewChildren.end(),
                                     [&configId](const std::shared_ptr<ChildProcess>& child)
                                     { return child->getConfigId() == configId; });
        if (it == NewChildren.end())
            return false;
        std::iter_swap(it, NewChildren.end() - 1);
        return true;
    };
    // Also true once termination has begun.
    const auto stopping = [] { return SigUtil::getShutdownRequestFlag(); };

    for (;;)
    {
        bool found = false;
        bool woken = true;
        while (!(found = selectKit()) && !stopping())
        {
            if (!NewChildrenCV.waitUntil(lock, deadline))
            {
                // At the deadline the condition is looked at one last time.
                found = selectKit();
                woken = found || stopping();
                break;
            }
        }
        if (!woken)
        {
            LOG_TRC("NewChildrenCV wait failed");
            LOG_WRN("getNewChild: No child available. Sending spawn request to forkit and "
                    "failing.");
            LOG_DBG("getNewChild: Timed out while waiting for new child.");
            return nullptr;
        }
        if (!found)
        {
            LOG_DBG("getNewChild: Shutting down: not waiting for a new child any longer.");
            return nullptr;
        }

        LOG_TRC("NewChildrenCV wait successful");
        std::shared_ptr<ChildProcess> child = std::move(NewChildren.back());
        NewChildren.pop_back();
        const std::size_t available = NewChildren.size();
        lock.unlock();

        if (child->isAlive())
        {
            LOG_DBG("getNewChild: Have "
                    << available << " spare " << (available == 1 ? "child" : "children")
                    << " after popping [" << child->getPid() << "] to return in "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - startTime)
                           .count()
                    << "ms");
            if (child->moveSocketToPoll(ZIRAWSD::PrisonerSocketPoll.load(), destPoll))
                return child;
            if (!destPoll->continuePolling())
            {
                LOG_DBG("getNewChild: The destination poll [" << destPoll->name()
                                                              << "] stopped; not waiting.");
                return nullptr;
            }
            LOG_WRN("getNewChild: popped child whose connection is gone, need to find another.");
        }
        else
            LOG_WRN("getNewChild: popped dead child, need to find another.");

        child.reset();
        lock.lock();
    }
}

// ---- The polls ------------------------------------------------------------------------------

namespace
{

SyncPoint cleanupSyncPoint("PrisonPoll removal of finished brokers");
SyncPoint skippedCleanupSyncPoint("PrisonPoll removal skipped");

} // namespace

SyncPoint& PrisonPoll::cleanupSyncPointForTest()
{
    return cleanupSyncPoint;
}

SyncPoint& PrisonPoll::skippedCleanupSyncPointForTest()
{
    return skippedCleanupSyncPoint;
}

void PrisonPoll::wakeupHook()
{
    tryCleanup();
}

void PrisonPoll::tryCleanup()
{
    if (!DocBrokersLock.try_lock())
    {
        // The holder may hold it long (the shutdown waits for brokers under it): tried again
        // soon, never waited for.
        _cleanupSkipped = true;
        skippedCleanupSyncPoint.reach();
        return;
    }
    {
        MutexLock lock(DocBrokersLock, std::adopt_lock);
        _cleanupSkipped = false;
        ZIRAWSD::cleanupDocBrokers();
    }
    cleanupSyncPoint.reach();
}

void PrisonPoll::threadPass()
{
    const bool retry = _cleanupSkipped.load();
    poll(retry ? std::chrono::duration_cast<std::chrono::microseconds>(CleanupRetry).count()
               : DefaultPollTimeoutMicroS);
    // A pass without a wake-up did not run the hook.
    if (retry && _cleanupSkipped.load())
        tryCleanup();
}

ZIRAWSDServer::ZIRAWSDServer() : _acceptPoll(std::make_shared<AcceptPoll>("accept_poll")) {}

ZIRAWSDServer::~ZIRAWSDServer()
{
    stop();
}

void ZIRAWSDServer::start(const std::shared_ptr<ServerSocket>& clientSocket)
{
    _acceptPoll->startThread();
    _acceptPoll->insertNewSocket(clientSocket);
    if (const std::shared_ptr<TerminatingPoll> webSrvPoll = ZIRAWSD::getWebSrvPoll())
        webSrvPoll->startThread();
}

void ZIRAWSDServer::stop()
{
    _acceptPoll->joinThread();
    if (const std::shared_ptr<TerminatingPoll> webSrvPoll = ZIRAWSD::getWebSrvPoll())
        webSrvPoll->joinThread();
}

std::shared_ptr<ServerSocket> ZIRAWSDServer::getServerSocket(ServerSocket::Type bindType, int port,
                                                             Socket::Type socketType,
                                                             Socket::TimePoint now,
                                                             SocketPoll& clientPoll,
                                                             std::shared_ptr<SocketFactory> factory)
{
    auto socket = std::make_shared<ServerSocket>(socketType, now, clientPoll, std::move(factory));
    if (!socket->bind(bindType, port) || !socket->listen(64))
        return nullptr;
    return socket;
}

std::shared_ptr<ServerSocket> ZIRAWSDServer::findServerPort()
{
    const std::shared_ptr<TerminatingPoll> webSrvPoll = ZIRAWSD::getWebSrvPoll();
    if (!webSrvPoll)
        return nullptr;
    std::shared_ptr<ServerSocket> socket = getServerSocket(
        ServerSocket::Type::Public, 0, Socket::Type::All, std::chrono::steady_clock::now(),
        *webSrvPoll, std::make_shared<PlainSocketFactory>());
    if (socket)
        LOG_INF("Listening to client connections on #" << socket->getFD());
    return socket;
}

std::shared_ptr<ServerSocket> ZIRAWSDServer::findPrisonerServerPort()
{
    const std::shared_ptr<PrisonPoll> prisonerPoll = ZIRAWSD::PrisonerSocketPoll.load();
    if (!prisonerPoll)
        return nullptr;
    std::shared_ptr<ServerSocket> socket = getServerSocket(
        ServerSocket::Type::Public, 0, Socket::Type::All, std::chrono::steady_clock::now(),
        *prisonerPoll, std::make_shared<PrisonerSocketFactory>());
    if (!socket)
        return nullptr;
    ZIRAWSD::PrisonerListenFd = socket->getFD();
    LOG_INF("Listening to prisoner connections on #" << socket->getFD());
    return socket;
}

// ---- The broker table -----------------------------------------------------------------------

void ZIRAWSD::cleanupDocBrokers()
{
    cleanupDocBrokers(std::chrono::steady_clock::now());
}

void ZIRAWSD::cleanupDocBrokers(std::chrono::steady_clock::time_point now)
{
    releaseReturnedBrokers();
    const std::size_t count = DocBrokers.size();
    for (auto it = DocBrokers.begin(); it != DocBrokers.end();)
    {
        // Ours until the end of the step, so that a removed broker may be destroyed here.
        const std::shared_ptr<DocumentBroker> broker = it->second;
        broker->stopIfNeverLoaded(now);
        if (broker->isAlive())
        {
            ++it;
            continue;
        }

        LOG_INF("Removing DocumentBroker for docKey [" << broker->getDocKeyForLog() << "], "
                                                       << broker.use_count() << " references");
        broker->aboutToBeRemoved();
        it = DocBrokers.erase(it);
    }

    if (count != DocBrokers.size())
        LOG_TRC("Have " << DocBrokers.size() << " DocBrokers after cleanup" <<
                [&]() REQUIRES(DocBrokersLock)
                {
                    std::ostringstream os;
                    std::size_t number = 0;
                    for (const auto& entry : DocBrokers)
                        os << "\nDocumentBroker #" << ++number << " ["
                           << entry.second->getDocKeyForLog() << ']';
                    return os.str();
                }());
}

void ZIRAWSD::wakePrisonerPoll()
{
    if (const std::shared_ptr<PrisonPoll> poll = PrisonerSocketPoll.load())
        poll->wakeup();
}

std::string ZIRAWSD::getJailRoot(int pid)
{
    MutexLock lock(DocBrokersLock);
    for (const auto& [key, broker] : DocBrokers)
        if (pid < 0 || pid == broker->getPid())
            return broker->getJailRoot();
    return std::string();
}

namespace
{
/// The server's services: its process-wide statics, so they stay valid between servers.
class ZIRAWSDServices final : public ServerServices
{
public:
    std::shared_ptr<ChildProcess> getNewChild_Blocks(const std::shared_ptr<SocketPoll>& destPoll,
                                                     const std::string& configId,
                                                     unsigned appDocId) override
    {
        return ::getNewChild_Blocks(destPoll, configId, appDocId);
    }

    void wakePrisonerPoll() override { ZIRAWSD::wakePrisonerPoll(); }

    std::vector<std::shared_ptr<DocumentBroker>> getDocBrokers() override
    {
        std::vector<std::shared_ptr<DocumentBroker>> brokers;
        MutexLock lock(DocBrokersLock);
        for (const auto& [key, broker] : DocBrokers)
            if (broker)
                brokers.push_back(broker);
        return brokers;
    }

    std::atomic<int>& numConnections() override { return ZIRAWSD::NumConnections; }

    std::string getFileServerRoot() const override { return ZIRAWSD::FileServerRoot; }
};
} // namespace

ServerServices& ZIRAWSD::services()
{
    // Never destroyed: sessions may count themselves out while the process exits.
    static ServerServices* const instance = new ZIRAWSDServices();
    return *instance;
}

// ---- Start-up -------------------------------------------------------------------------------

ZIRAWSD::ZIRAWSD()
{
    ServerServices::install(&services());
}

ZIRAWSD::~ZIRAWSD()
{
    // The configuration getters must not read this application's configuration once it is gone.
    ConfigUtil::initialize(nullptr);
}

void ZIRAWSD::defineOptions(Poco::Util::OptionSet& /*options*/)
{
    // No option at all, not even the base's: the argument list is never interpreted.
}

void ZIRAWSD::handleOption(const std::string& /*name*/, const std::string& /*value*/) {}

void ZIRAWSD::initialize(Poco::Util::Application& self)
{
    try
    {
        innerInitialize(self);
    }
    catch (const Poco::Exception& ex)
    {
        const std::string text =
            "Failed to initialize ZIRAWSD: " + ex.displayText() +
            (ex.nested() != nullptr ? " (" + ex.nested()->displayText() + ')' : std::string());
        std::cerr << text << std::endl;
        LOG_FTL(text);
        throw;
    }
    catch (const std::exception& ex)
    {
        const std::string text = std::string("Failed to initialize ZIRAWSD: ") + ex.what();
        std::cerr << text << std::endl;
        LOG_FTL(text);
        throw;
    }
}

std::string ZIRAWSD::getPathFromConfig(const std::string& key) const
{
    std::string path = config().getString(key);
    if (path.empty() && config().has(key + "[@default]"))
        path = config().getString(key + "[@default]");

    if (Poco::Path(path).isAbsolute())
        return path;

    if (config().has(key + "[@relative]") && config().getBool(key + "[@relative]"))
    {
        Poco::Path full(Util::getProgramPath());
        full.makeDirectory();
        full.append(Poco::Path(path));
        return full.toString();
    }
    return path;
}

void ZIRAWSD::innerInitialize(Poco::Util::Application& self)
{
    // The program is started as "mobile": its own path comes from the system, not argv[0].
    Util::setProgramPath(Poco::Path(Util::getExecutablePath()).parent().toString());

    // The built-in table is the whole configuration: no file is read.
    Poco::AutoPtr<ConfigUtil::AppConfigMap> defaults(new ConfigUtil::AppConfigMap());
    for (const auto& [key, value] : ConfigUtil::getDefaultAppConfig())
        defaults->setString(key, value);
    self.config().add(defaults, 100, true);
    ConfigUtil::initialize(&self.config());

    if (config().has("per_document.pdf_resolution_dpi"))
        LOG_WRN("NOTE: Deprecated config option per_document.pdf_resolution_dpi is no longer "
                "supported");

    if (getPathFromConfig("sys_template_path").empty())
        missingPathSetting("Missing sys_template_path config entry.", "systemplate");

    std::string childRoot = getPathFromConfig("child_root_path");
    if (childRoot.empty())
        missingPathSetting("Missing child_root_path config entry.", "childroot");
    if (childRoot.back() != '/')
        childRoot += '/';
    childRoot += std::to_string(Util::getProcessId()) + '-' + Util::getRandomHexString(8) + '/';
    LOG_DBG("Normalizing childroot: " << Anonymizer::anonymizeUrl(childRoot));
    Poco::Path childRootPath(childRoot);
    childRootPath.makeDirectory();
    childRootPath.makeAbsolute();
    ChildRoot = childRootPath.toString();
    if (FileServerRoot.empty())
    {
        FileServerRoot = DesktopPaths::installationFolder();
        while (!FileServerRoot.empty() && FileServerRoot.back() == '/')
            FileServerRoot.pop_back();
    }
    LOG_DBG("Childroot: " << Anonymizer::anonymizeUrl(ChildRoot));
    // No kit runs yet: the private folders in the kits' jails are what a crash left.
    DesktopPaths::removeAllJailPrivateFolders();

    // The engine's variables were reserved where the program started
    // (common/ProcessEnvironment.hpp): a value not set here stays empty, which reads as unset.
    if (!ConfigUtil::getConfigValue<bool>(config(), "per_document.redlining_as_comments", false))
    {
        ProcessEnvironment::set("DISABLE_REDLINE", "1");
        LOG_INF("DISABLE_REDLINE set");
    }

    const std::string ctlNumerals =
        ConfigUtil::getConfigValue<std::string>(config(), "per_document.ctl_numerals", "arabic");
    if (ctlNumerals == "hindi" || ctlNumerals == "system" || ctlNumerals == "context")
    {
        ProcessEnvironment::set("ZIRA_CTL_NUMERALS", ctlNumerals);
        LOG_INF("ZIRA_CTL_NUMERALS set to [" << ctlNumerals << ']');
    }
    else if (ctlNumerals != "arabic")
        LOG_ERR("Invalid per_document.ctl_numerals value ["
                << ctlNumerals
                << "], expected one of: arabic, hindi, system, context. Using arabic.");

    for (const char* name :
         {"KVB_DISABLE_OPENCL", "KVB_DISABLE_PRINTERLIST", "KVB_DISABLE_DEFAULTPRINTER",
          "KVB_DISABLE_FSYNC", "KVB_CONFIG_STATICIZE"})
        ProcessEnvironment::set(name, "true");

    MaxConnections = 100;
    MaxDocuments = 100;
    // The page's largest legitimate message is a paste of a large picture.
    constexpr std::int64_t MiB = 1024 * 1024;
    MaxClientMessageBytes = static_cast<std::uint64_t>(
        ConfigUtil::getConfigValue<std::int64_t>(config(), "net.max_message_size_mb", 64, 16) *
        MiB);
    LOG_INF("Largest message a client may send: " << MaxClientMessageBytes << " bytes");
    LOG_DBG("net::Defaults: Socket[inactivityTimeout "
            << net::Defaults.inactivityTimeout.count() << "us, maxExtConnections "
            << net::Defaults.maxExtConnections << "], WebSocket[pongTimeout "
            << net::Defaults.pongTimeout.count() << "us]");

    ProcessEnvironment::set("KIT_HELP_URL", "");

    LOG_INF("Maximum concurrent open Documents limit: " << MaxDocuments);
    LOG_INF("Maximum concurrent client Connections limit: " << MaxConnections);

    NumConnections = 0;

    // "trace[@enable]" is false in the built-in table and nothing can change it: no messages
    // are recorded.

    WebSrvPoll = std::make_shared<TerminatingPoll>("websrv_poll");
    PrisonerSocketPoll = std::make_shared<PrisonPoll>("prisoner_poll");
    ListenServer = std::make_unique<ZIRAWSDServer>();

    LOG_TRC("Initialize StorageBase");
    StorageBase::initialize();
}

void ZIRAWSD::initializeSSL()
{
    LOG_INF("SSL is unavailable in this build.");
}

void ZIRAWSD::startPrisoners()
{
    const std::shared_ptr<PrisonPoll> prisonerPoll = PrisonerSocketPoll.load();
    prisonerPoll->startThread();
    const std::shared_ptr<ServerSocket> socket = ZIRAWSDServer::findPrisonerServerPort();
    if (!socket)
    {
        LOG_ERR("Failed to make the kit listening socket");
        throw std::runtime_error("Failed to listen for kit connections");
    }
    prisonerPoll->insertNewSocket(socket);
}

// ---- Main loop and shutdown -----------------------------------------------------------------

void ZIRAWSD::setDocumentStopPassesForTest(int passes, std::chrono::milliseconds pause)
{
    StopPassesInUse = passes < 0 ? DocumentStopPasses : passes;
    StopPauseInUse = passes < 0 ? DocumentStopPause : pause;
}

void ZIRAWSD::setNewChildTimeoutForTest(std::chrono::milliseconds timeout)
{
    NewChildTimeoutInUse = timeout.count() <= 0 ? NewChildTimeout : timeout;
}

int ZIRAWSD::main(const std::vector<std::string>& /*args*/)
{
    SigUtil::resetTerminationFlags();
    try
    {
        return innerMain();
    }
    catch (const std::exception& ex)
    {
        std::cerr << "Exception: " << ex.what() << std::endl;
        LOG_FTL("Exception: " << ex.what());
        cleanup(EXIT_SOFTWARE);
        throw;
    }
    catch (...)
    {
        cleanup(EXIT_SOFTWARE);
        throw;
    }
}

int ZIRAWSD::innerMain()
{
    initializeSSL();

    {
        std::shared_ptr<ServerSocket> clientSocket = ZIRAWSDServer::findServerPort();
        if (!clientSocket)
        {
            LOG_ERR("Failed to make the client listening socket");
            throw std::runtime_error("Failed to listen for client connections");
        }

        startPrisoners();

        // Published once the polls that serve it run: whoever sees it may hand them sockets.
        ListenServer->start(clientSocket);
        ClientListenFd = clientSocket->getFD();
    }

    // No socket is ever inserted: each pass only waits for a wake-up, which a shutdown request
    // sends to every poll.
    const auto mainPoll = std::make_shared<SocketPoll>("main");
    mainPoll->useCallerThread();

    while (!SigUtil::getShutdownRequestFlag())
    {
        mainPoll->poll(MainPollTimeoutMicroS);

        // Finished brokers are removed at least once per pass.
        wakePrisonerPoll();
    }

    LOG_INF("Stopping server socket listening. ShutdownRequestFlag: "
            << SigUtil::getShutdownRequestFlag()
            << ", TerminationFlag: " << SigUtil::getTerminationFlag());

    ListenServer->stop();
    ClientListenFd = -1;

    LOG_INF("Exiting. Cleaning up lingering documents.");

    // The brokers see the shutdown and finish on their own; this only collects them. A broker's
    // end wakes every poll, this one too: it is collected at once, the others at least once a
    // pause, for at most the passes' time in all.
    const int passes = StopPassesInUse.load();
    const std::chrono::steady_clock::duration pause = StopPauseInUse.load();
    const auto stopDeadline = std::chrono::steady_clock::now() + passes * pause;
    while (passes > 0)
    {
        {
            MutexLock lock(DocBrokersLock);
            if (DocBrokers.empty())
                break;
            LOG_DBG("Waiting for " << DocBrokers.size() << " documents to stop.");
            cleanupDocBrokers();
            if (DocBrokers.empty())
                break;
        }
        const auto left = stopDeadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        mainPoll->poll(
            std::chrono::duration_cast<std::chrono::microseconds>(std::min(left, pause)).count());
    }

    // From here on this thread tears down objects that other threads own.
    threadCheckBypass = true;

    // Joined without the lock: a broker may take it while it finishes.
    std::vector<std::shared_ptr<DocumentBroker>> remaining;
    {
        MutexLock lock(DocBrokersLock);
        for (const auto& [key, broker] : DocBrokers)
            if (broker->isAlive())
                remaining.push_back(broker);
    }
    for (const std::shared_ptr<DocumentBroker>& broker : remaining)
    {
        LOG_DBG("Joining docBroker [" << broker->getDocKeyForLog() << "].");
        broker->joinThread();
    }
    std::map<std::string, std::shared_ptr<DocumentBroker>> dropped;
    {
        MutexLock lock(DocBrokersLock);
        cleanupDocBrokers();
        dropped.swap(DocBrokers);
    }
    // The last references go outside the lock.
    dropped.clear();
    remaining.clear();
    releaseReturnedBrokers();

    if (const std::shared_ptr<PrisonPoll> prisonerPoll = PrisonerSocketPoll.load())
        prisonerPoll->joinThread();
    PrisonerSocketPoll.store(nullptr);
    PrisonerListenFd = -1;
    WebSrvPoll.store(nullptr);
    ListenServer.reset();

    LOG_INF("Requesting child processes to terminate.");
    // The spare kits are told nothing: they end when their connections, dropped with the
    // prisoner poll, are gone.
    std::vector<std::shared_ptr<ChildProcess>> spares;
    {
        MutexLock lock(NewChildrenLock);
        spares.swap(NewChildren);
    }
    for (const std::shared_ptr<ChildProcess>& child : spares)
        child->markClosed();
    spares.clear();
    waitForKitThreads();

    flushEngineConfig();

    LOG_INF("Process [zirawsd] finished with exit status: " << EXIT_OK);
    Util::exitProcess(EXIT_OK);
    return EXIT_OK;
}

int ZIRAWSD::cleanup(int status)
{
    LOG_INF("Process [zirawsd] finished with exit status: " << status);
    ListenServer.reset();
    PrisonerSocketPoll.store(nullptr);
    WebSrvPoll.store(nullptr);
    ClientListenFd = -1;
    PrisonerListenFd = -1;
    return status;
}
