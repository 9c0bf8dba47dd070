// What a client session and its features ask of their document broker: its identity for log
// lines and URLs, its thread, clock and poll, its tile cache, and the few steps of the broker's
// features that a view starts itself (leaving the document, its messages to the kit, its tile
// requests, the files it inserts).
//
// `DocumentBroker` implements it; the session keeps it weakly beside the broker and reaches the
// broker through it, so that the session's sources see neither the broker nor its features'
// headers. Each feature step is the call of the feature's member of the same name.
//
// Threads: the broker's poll thread, like the session, unless a member says otherwise. Safe from
// any thread: the identity getters, `addCallback`, `stop`, `getPoll` and the media's members.
#pragma once

#include "common/Log.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <source_location>
#include <string>

class ClientSession;
class DocumentBroker;
class SocketPoll;
class TileCache;
class TileCombined;
namespace Poco
{
class URI;
}

class SessionBroker
{
public:
    // ---- Identity (any thread) ------------------------------------------------------------

    /// The document key for log lines, with any access token it holds hidden.
    virtual const std::string& getDocKeyForLog() const = 0;
    virtual unsigned getAppDocId() const = 0;
    virtual const Poco::URI& getPublicUri() const = 0;

    // ---- Thread, clock, poll and life -------------------------------------------------------

    /// Reports a call from another thread than the broker's running poll thread (logged, never
    /// fatal).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const
    {
        checkOwnerThread(callerLocation);
    }
    /// The broker's clock: the steady clock, or the test's.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    /// The broker's poll; callbacks queued on it run on the broker's thread.
    virtual std::shared_ptr<SocketPoll> getPoll() const = 0;
    /// Queues `fn` on the broker's thread; false when the broker no longer runs tasks.
    virtual bool addCallback(std::function<void()> fn) = 0;
    /// Keeps the first close reason, marks the broker to stop and wakes its poll.
    virtual void stop(const std::string& reason) = 0;
    /// The broker itself, as the session's `getDocumentBroker` gives it.
    virtual std::shared_ptr<DocumentBroker> getSharedBroker() = 0;

    // ---- The features' steps a view starts ---------------------------------------------------

    /// The tile cache; null before the document is loaded.
    virtual TileCache* getTileCache() const = 0;
    /// BrokerSessions::removeSession.
    virtual std::size_t removeSession(const std::shared_ptr<ClientSession>& session) = 0;
    /// BrokerKitMessages::forwardToChild.
    virtual bool forwardToChild(const std::shared_ptr<ClientSession>& session,
                                const std::string& message) = 0;
    /// BrokerKitMessages::recordFirstTileSent.
    virtual void recordFirstTileSent() = 0;
    /// BrokerTiles::invalidateTiles.
    virtual void invalidateTiles(const std::string& message, int viewId) = 0;
    /// BrokerTiles::handleTileCombinedRequest.
    virtual void handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                           const std::shared_ptr<ClientSession>& session) = 0;
    /// BrokerMedia::makeInsertFilePath.
    virtual std::string makeInsertFilePath() const = 0;
    /// BrokerMedia::moveToInsertFile.
    virtual bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const = 0;

protected:
    SessionBroker() = default;
    ~SessionBroker() = default;
    SessionBroker(const SessionBroker&) = default;
    SessionBroker& operator=(const SessionBroker&) = default;

    /// `assertCorrectThread`'s check.
    virtual void checkOwnerThread(const Log::SourceLocationGetter& callerLocation) const = 0;
};
