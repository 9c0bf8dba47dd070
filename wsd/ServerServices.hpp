// What the broker, the client session and the assistant's host ask of the server they run in:
// a kit for a broker, a wake-up of the kit connections' poll, the open brokers, the connection
// count and the root of the page's web files.
//
// They reach the server only through this interface, so that none of them needs the server's
// header. The server installs its implementation (over its process-wide statics) when it is
// made, before any broker or session exists, and leaves it installed; a test may install a fake
// instead. Without one installed, `get` gives these base services: those of a broker outside a
// server, which gets no kit and sees no other broker.
//
// Threads: `install` at start-up (and in tests, with no broker thread running); the services on
// any thread, as each says.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;
class DocumentBroker;
class SocketPoll;

class ServerServices
{
public:
    ServerServices() = default;
    virtual ~ServerServices() = default;

    ServerServices(const ServerServices&) = delete;
    ServerServices& operator=(const ServerServices&) = delete;

    /// A new kit whose socket is moved to `destPoll`, or null when none came in time (the
    /// server's contract is `getNewChild_Blocks` in its header). On `destPoll`'s thread, which it
    /// blocks. The base services have none.
    // NOLINTBEGIN(readability-identifier-naming)
    virtual std::shared_ptr<ChildProcess>
    getNewChild_Blocks(const std::shared_ptr<SocketPoll>& destPoll, const std::string& configId,
                       unsigned appDocId);
    // NOLINTEND(readability-identifier-naming)

    /// Wakes the kit connections' poll, whose hook removes the finished brokers. Any thread.
    virtual void wakePrisonerPoll() {}

    /// The open brokers, copied out of the server's table; the references are the caller's
    /// once the table is unlocked. Any thread.
    virtual std::vector<std::shared_ptr<DocumentBroker>> getDocBrokers() { return {}; }

    /// The count of client sessions, which each session keeps itself in while it exists. Any
    /// thread.
    virtual std::atomic<int>& numConnections() { return _numConnections; }

    /// The root of the page's web files, without a closing "/". Any thread, once set up.
    virtual std::string getFileServerRoot() const { return std::string(); }

    /// The installed services, or the base ones when none is installed.
    static ServerServices& get();

    /// Installs `services`, kept, not owned: they must outlive every broker and session that
    /// uses them. Null goes back to the base services.
    static void install(ServerServices* services);

private:
    std::atomic<int> _numConnections{0};
};
