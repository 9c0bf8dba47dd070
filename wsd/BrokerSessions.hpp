// The client sessions of one document broker: the table of its views by session id and the view
// position remembered for the next view. A view is admitted, loads the document (the first
// one), leaves step by step (the last editable one saves first), and hears what goes to every
// view from here.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp: the document state, the kit, the load) and the storage lock. The
// kit messages and the save are made after it (both are given the views), so the broker hands
// them over with `setSiblings` once all exist. The broker's destructor lets the views go once
// its poll thread has ended.
//
// Threads: the broker's poll thread, like the broker (`assertCorrectThread` of the broker).
#pragma once

#include "wsd/ViewPosition.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

class BrokerContext;
class BrokerKitMessages;
class BrokerSaveUpload;
class BrokerStorageLock;
class ClientSession;
class ProtocolHandlerInterface;
class RequestDetails;

namespace Poco
{
class URI;
}

class BrokerSessions
{
public:
    using SessionMap = std::map<std::string, std::shared_ptr<ClientSession>>;

    /// No views until the first one is admitted. The broker of `broker` owns this object and
    /// `storageLock`.
    BrokerSessions(BrokerContext& broker, const BrokerStorageLock& storageLock)
        : _broker(broker), _storageLock(storageLock)
    {
    }

    /// The kit messages and the save of the document; set once, by the broker's constructor,
    /// before any view is admitted.
    void setSiblings(BrokerKitMessages& kitMessages, BrokerSaveUpload& saveUpload)
    {
        _kitMessages = &kitMessages;
        _saveUpload = &saveUpload;
    }

    BrokerSessions(const BrokerSessions&) = delete;
    BrokerSessions& operator=(const BrokerSessions&) = delete;

    /// A new view for the connection of `ws`: sends it "progress: { "id":"ready" }" and makes
    /// and registers its session. Null, after "error: cmd=load kind=docunloading" (or
    /// "error: cmd=internal kind=load" on a failure) and a going-away shutdown of `ws`, when
    /// the document is going away. Clears an unload request. Poll thread.
    std::shared_ptr<ClientSession>
    createNewClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                           const std::string& id, const Poco::URI& uriPublic, bool isReadOnly,
                           const RequestDetails& requestDetails);

    /// Adds `session` to the document: loads the document for it (the first view), opens its
    /// view in the kit ("session <id> <docKey> <docId>"), installs the user's presets for the
    /// only view, sets user persistence, sends it the presets and settings lines and tells every
    /// view the document settings. Returns the number of sessions; throws when the document
    /// cannot be loaded (the session is then not added). Poll thread.
    std::size_t addSession(const std::shared_ptr<ClientSession>& session);

    /// A view leaves: saves first when it is the last editable one, else disconnects it from
    /// the kit; the last one requests the unload or marks the document to destroy (a detached
    /// document stays loaded). Returns the number of sessions in the map. Never throws. Poll
    /// thread.
    std::size_t removeSession(const std::shared_ptr<ClientSession>& session);

    /// Drops the view for good: disposes its protocol handler, erases it and tells the other
    /// views the document settings. Never throws. Poll thread.
    void finalRemoveSession(const std::shared_ptr<ClientSession>& session);

    /// Asks the kit to drop the view (WAIT_DISCONNECT), or removes it at once when nothing was
    /// sent; settles views still loading of a document that never loaded. Poll thread.
    void disconnectSessionInternal(const std::shared_ptr<ClientSession>& session);

    /// Tells every view that is neither live nor waiting to disconnect
    /// "error: cmd=load kind=docunloading" and, with `remove`, erases it. Poll thread.
    void failLoadingSessions(bool remove);

    /// Closes every view with "close: <reason>" and removes it; a view waiting for its
    /// disconnection is removed without a message. Poll thread.
    void shutdownClients(const std::string& reason);

    /// Disconnects every view whose close frame came and that does not wait already; the last
    /// editable view of a document with unsaved changes stays with the kit while the poll loop
    /// runs, so that the document can still be saved through it.
    void disconnectClosedSessions();

    /// The views LIVE without a close frame.
    std::size_t countActiveSessions() const;
    /// Whether a view with another id is LIVE and editable.
    bool haveAnotherEditableSession(const std::string& id) const;

    /// The view that saves and receives the kit's channel: the owner among the live editable
    /// views with a valid credential, else the last of those, else the first view; null
    /// without views. Poll thread.
    std::shared_ptr<ClientSession> getWriteableSession() const;

    /// Copies what `session` shows into the remembered view position.
    void rememberViewPosition(const std::shared_ptr<ClientSession>& session);
    const ViewPosition& getLastViewPosition() const { return _lastViewPosition; }

    /// "documentsettingslive: true" to every view without a close frame.
    void sendDocumentSettingsLive();

    /// One message to every view not waiting to disconnect; the second form sends
    /// "error: cmd=<command> kind=<kind>" (with " errordetail=" and the detail when given).
    void alertAllUsers(const std::string& message);
    void alertAllUsers(const std::string& command, const std::string& kind,
                       const std::string& detail);

    /// `message` to every view of the document but `except` (may be null), also to one whose
    /// close frame came. Poll thread.
    void broadcastMessageToOthers(const std::string& message,
                                  const std::shared_ptr<ClientSession>& except) const;

    /// "blockui: <message>" to every view.
    void blockUI(const std::string& message);

    std::size_t getSessionCount() const { return _sessions.size(); }
    /// The view of `id`, or null. Poll thread.
    std::shared_ptr<ClientSession> getSession(const std::string& id) const;
    /// Every view, by session id. Poll thread.
    const SessionMap& getAll() const { return _sessions; }

    /// Lets every view go, once the broker's poll thread has ended.
    void clear() { _sessions.clear(); }

private:
    /// The view that must stay with the kit to save the document's changes: `session` when it
    /// is the last editable view and the document needs saving.
    bool isNeededForSaving(const std::shared_ptr<ClientSession>& session);

    BrokerContext& _broker;
    const BrokerStorageLock& _storageLock;
    BrokerKitMessages* _kitMessages = nullptr;
    BrokerSaveUpload* _saveUpload = nullptr;
    SessionMap _sessions;
    ViewPosition _lastViewPosition;
};
