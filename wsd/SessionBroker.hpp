// What a client session and its features ask of their document broker: what the broker's own
// features are made from (`BrokerContext`: its identity, state, thread, clock, storage and kit),
// and beyond it the public URI, what a view reports of the document, and the steps of the
// broker's features that a view starts (its messages to the kit and to the other views, its tile
// requests, its saves and uploads, the lock, leaving the document, the media it registers and the
// files it inserts).
//
// `DocumentBroker` implements it; the session keeps it weakly beside the broker and reaches the
// broker through it, so that the session's sources see neither the broker nor its features'
// headers. Each feature step is the call of the feature's member of the same name; the rest are
// the broker's own members of that name (wsd/DocumentBroker.hpp).
//
// Threads: the broker's poll thread, like the session, unless a member or `BrokerContext` says
// otherwise. Safe from any thread: `getPublicUri`, `addCallback` and the media's members.
#pragma once

#include "wsd/BrokerContext.hpp"
#include "wsd/ViewPosition.hpp"

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ClientSession;
class DocumentBroker;
class StringVector;
class TileCache;
class TileCombined;
namespace Poco
{
class URI;
}

class SessionBroker : public BrokerContext
{
public:
    // ---- Identity, life (any thread) ---------------------------------------------------------

    virtual const Poco::URI& getPublicUri() const = 0;
    /// Queues `fn` on the broker's thread; false when the broker no longer runs tasks.
    virtual bool addCallback(std::function<void()> fn) = 0;
    /// The broker itself, as the session's `getDocumentBroker` gives it.
    virtual std::shared_ptr<DocumentBroker> getSharedBroker() = 0;
    /// See DocumentBroker::closeDocument.
    virtual void closeDocument(const std::string& reason) = 0;

    // ---- What a view reports of the document -------------------------------------------------

    virtual void updateLastActivityTime() = 0;
    virtual void updateLastModifyActivityTime() = 0;
    virtual void noteEditingSession(const std::string& id) = 0;
    virtual void setModified(bool value) = 0;
    virtual void setLoaded() = 0;
    virtual void setInteractive(bool value) = 0;
    virtual void setCursorPosition(int x, int y, int width, int height) = 0;
    /// The broker's say on a view's command before the session handles it: true when it took it.
    virtual bool interceptClientCommand(const std::shared_ptr<ClientSession>& session,
                                        const StringVector& tokens) = 0;
    virtual void onSecurityLabelChanged(const std::shared_ptr<ClientSession>& session,
                                        bool removed) = 0;
    virtual void onTokenRefreshed(const std::shared_ptr<ClientSession>& session) = 0;

    // ---- The features' steps a view starts ---------------------------------------------------

    /// The tile cache; null before the document is loaded.
    virtual TileCache* getTileCache() const = 0;
    /// BrokerSessions::removeSession, finalRemoveSession, broadcastMessageToOthers,
    /// getLastViewPosition.
    virtual std::size_t removeSession(const std::shared_ptr<ClientSession>& session) = 0;
    virtual void finalRemoveSession(const std::shared_ptr<ClientSession>& session) = 0;
    virtual void broadcastMessageToOthers(const std::string& message,
                                          const std::shared_ptr<ClientSession>& except) const = 0;
    virtual const ViewPosition& getLastViewPosition() const = 0;
    /// BrokerKitMessages::forwardToChild, broadcastMessage, handleGetSlideRequest,
    /// recordFirstTileSent.
    virtual bool forwardToChild(const std::shared_ptr<ClientSession>& session,
                                const std::string& message, bool binary) = 0;
    virtual std::size_t broadcastMessage(const std::string& text) const = 0;
    virtual void handleGetSlideRequest(const StringVector& tokens,
                                       const std::shared_ptr<ClientSession>& session) = 0;
    virtual void recordFirstTileSent() = 0;
    /// BrokerTiles::invalidateTiles, handleTileRequest, handleTileCombinedRequest,
    /// sendRequestedTiles, getRenderedTileCount.
    virtual void invalidateTiles(const std::string& message, int viewId) = 0;
    virtual void handleTileRequest(const StringVector& tokens, bool fromClient,
                                   const std::shared_ptr<ClientSession>& session) = 0;
    virtual void handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                           const std::shared_ptr<ClientSession>& session) = 0;
    virtual void sendRequestedTiles(const std::shared_ptr<ClientSession>& session) = 0;
    virtual std::uint32_t getRenderedTileCount() const = 0;
    /// BrokerSaveUpload::manualSave, handleSaveResponse, uploadSaveAsToStorage, uploadToStorage,
    /// saveAndForceUploadToStorage, handleRenameFileCommand, isDocumentChangedInStorage; and
    /// whether the next upload's storage attributes mark it an autosave.
    virtual bool manualSave(const std::shared_ptr<ClientSession>& session, bool dontTerminateEdit,
                            bool dontSaveIfUnmodified, const std::string& extendedData) = 0;
    virtual void handleSaveResponse(const std::shared_ptr<ClientSession>& session,
                                    const Poco::JSON::Object::Ptr& json) = 0;
    virtual bool uploadSaveAsToStorage(const std::shared_ptr<ClientSession>& session,
                                       const std::string& url, const std::string& filename,
                                       bool isExport) = 0;
    virtual void uploadToStorage(const std::shared_ptr<ClientSession>& session, bool force) = 0;
    virtual void saveAndForceUploadToStorage(const std::shared_ptr<ClientSession>& session) = 0;
    virtual std::string handleRenameFileCommand(std::string sessionId, std::string newName) = 0;
    virtual bool isDocumentChangedInStorage() const = 0;
    virtual bool isNextUploadAutosave() const = 0;
    /// BrokerStorageLock::lockIfEditing, attemptLock.
    virtual void lockIfEditing(const std::shared_ptr<ClientSession>& session) = 0;
    virtual bool attemptLock(ClientSession& session, std::string& error) = 0;
    /// BrokerMedia::addEmbeddedMedia, makeInsertFilePath, moveToInsertFile.
    virtual void addEmbeddedMedia(const std::string& id, const std::string& description) = 0;
    virtual std::string makeInsertFilePath() const = 0;
    virtual bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const = 0;

protected:
    SessionBroker() = default;
    ~SessionBroker() = default;
    SessionBroker(const SessionBroker&) = default;
    SessionBroker& operator=(const SessionBroker&) = default;
};
