// What a kit session and its features ask of their document.
//
// A session (`ChildSession`) and the feature objects it owns reach their `Document` only
// through this interface, so that none of them needs the Document's own header and no kit
// session source includes `kit/Document.hpp`. `Document` implements it; a session holds it by a
// plain pointer that the Document clears when it goes.
//
// Threads: the kit thread only, like the Document behind it.
#pragma once

#include "net/WebSocketHandler.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class ChildSession;
class SlideOperations;
struct TVKit;
struct TVKitDocument;

class DocumentServices
{
public:
    /// The message kinds of `sendFrame` (RFC 6455 numbers).
    using WSOpCode = WebSocketHandler::WSOpCode;

    /// Who is behind a view.
    struct UserInfo
    {
        std::string _userId;
        std::string _userName;
        std::string _userExtraInfo;
        std::string _userPrivateInfo;
        bool _readOnly = false;
        bool _remoteLink = false;
        bool _connected = false;
        bool _parked = false;
    };

    // ---- the engine ----

    /// The process-wide engine kit; null only in tests that build a document without one.
    virtual const std::shared_ptr<TVKit>& getOVKit() const = 0;
    /// The engine document; throws std::runtime_error when it is not loaded.
    virtual std::shared_ptr<TVKitDocument> getOVKitDocument() const = 0;
    virtual bool hasOVKitDocument() const = 0;
    /// How many views the engine document has; 0 before the load.
    virtual int getEngineViewsCount() const = 0;

    // ---- sending ----

    /// Hands one message to the server; false when it could not be sent.
    virtual bool sendFrame(std::string_view message, WSOpCode code) const = 0;
    /// "client-all <message>" as text; false when it could not be sent.
    virtual bool sendToAllClients(const std::string& message) = 0;

    // ---- the views ----

    /// Loads the document for a session, or joins it; false on failure.
    virtual bool onLoad(const std::string& sessionId, const std::string& uri) = 0;
    /// The session's view goes: its engine view, its bookkeeping, and the others are told.
    virtual void onUnload(const ChildSession& session) = 0;
    /// Sends every session the "viewinfo:" list of every engine view.
    virtual void notifyViewInfo() = 0;
    /// The view's current part changed.
    virtual void notifyViewPart(int viewId, const std::string& part) = 0;
    virtual void setViewParked(int viewId, bool parked) = 0;
    /// The view's recent edits, for the choice of the editor view.
    virtual void updateEditorView(int viewId, int recentEditCount) = 0;
    /// The view that edits now; -1 for none.
    virtual int getEditorId() const = 0;
    /// Who is behind each view, by view id.
    virtual const std::map<int, UserInfo>& getSessionUserInfo() const = 0;

    // ---- passwords ----

    /// The document asked for a password when it was loaded ...
    virtual bool isDocPasswordProtected() const = 0;
    /// ... and one was given: this one, to open it or (`isDocPasswordToModify`) to modify it.
    virtual bool haveDocPassword() const = 0;
    virtual const std::string& getDocPassword() const = 0;
    virtual bool isDocPasswordToModify() const = 0;
    /// The document has a password to modify.
    virtual bool hasPasswordToModify() const = 0;
    virtual void setDocPasswordToModify(const std::string& password) = 0;

    // ---- the document's state ----

    /// Trims the engine's memory at once when no session is active.
    virtual void trimIfInactive() = 0;
    /// Always false: modified-status notifications are passed on.
    virtual bool trackDocModifiedState(const std::string& stateChange) = 0;
    /// A command result on its way to a session; see Document::handleSaveMessage.
    virtual std::string handleSaveMessage(const std::string& message) = 0;

    // ---- the features of its sessions ----

    /// Completes the open file pick `pickId` of `viewId` with the file URL `path` (empty: no
    /// file); nothing for a pick that is not open or belongs to another view.
    virtual void completeFilePick(unsigned pickId, int viewId, const std::string& path) = 0;
    /// Queues a slide export of a session's `slides` (`path`, the export's list); it runs at
    /// once unless exports wait before it. One of a session that went is dropped.
    virtual void addWaitingSlideExport(const std::weak_ptr<SlideOperations>& slides,
                                       const std::string& path) = 0;

protected:
    DocumentServices() = default;
    ~DocumentServices() = default;
    DocumentServices(const DocumentServices&) = default;
    DocumentServices& operator=(const DocumentServices&) = default;
};
