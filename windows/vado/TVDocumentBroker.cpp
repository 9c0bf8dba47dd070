// The desktop application's document broker; see TVDocumentBroker.hpp.

#include "windows/vado/TVDocumentBroker.hpp"

#include "common/Log.hpp"
#include "wsd/ClientSession.hpp"

// Puts one recovered-state object, keyed by the document's public URI, in front of the base
// broker. Client commands and kit messages are offered to it first, and it also decides whether a
// save may go ahead and which URI and file name a load uses. It acts on the sessions and the kit
// only through the hooks, which find a session by its id on each call, so an id may outlive its
// session.
TVDocumentBroker::TVDocumentBroker(ChildType type, const std::string& uri,
                                   const Poco::URI& uriPublic, const std::string& docKey,
                                   const std::string& configId, unsigned appDocId)
    : DocumentBroker(type, uri, uriPublic, docKey, configId, appDocId),
      _recoveredState(uriPublic.toString()), _hooks(*this)
{
}

TVDocumentBroker::~TVDocumentBroker()
{
    // Joined here and not left to the base destructor: by then the recovered state and the hooks
    // would be destroyed, and virtual calls would no longer reach this class's overrides.
    joinThread();
}

void TVDocumentBroker::installFactory()
{
    // The shell installs this before it starts the server.
    DocumentBroker::FactoryHook = [](ChildType type, const std::string& uri,
                                     const Poco::URI& uriPublic, const std::string& docKey,
                                     const std::string& configId, unsigned appDocId)
    {
        return std::static_pointer_cast<DocumentBroker>(
            std::make_shared<TVDocumentBroker>(type, uri, uriPublic, docKey, configId, appDocId));
    };
}

void TVDocumentBroker::dumpState(std::ostream& os)
{
    DocumentBroker::dumpState(os);
    _recoveredState.dumpState(os);
}

bool TVDocumentBroker::interceptClientCommand(const std::shared_ptr<ClientSession>& session,
                                              const StringVector& tokens)
{
    return _recoveredState.handleClientCommand(_hooks, session->getId(), tokens);
}

bool TVDocumentBroker::handleInput(const std::shared_ptr<Message>& message)
{
    // True means the message is used up, and the base broker does not see it.
    if (_recoveredState.handleKitMessage(_hooks, *message))
        return true;
    return DocumentBroker::handleInput(message);
}

bool TVDocumentBroker::isSaveAllowed()
{
    return _recoveredState.isClear();
}

std::string TVDocumentBroker::mapUriToLoad(const std::string& uri) const
{
    return _recoveredState.mapUri(uri);
}

std::string TVDocumentBroker::mapFileName(const std::string& fileName) const
{
    return _recoveredState.mapBaseFileName(fileName);
}

void TVDocumentBroker::RecoveryHooks::sendToSession(const std::string& sessionId,
                                                    const std::string& text)
{
    // Text for a session that has gone is dropped silently.
    if (const std::shared_ptr<ClientSession> session = _broker.getSessions().getSession(sessionId))
        session->sendTextFrame(text);
}

bool TVDocumentBroker::RecoveryHooks::forwardToChild(const std::string& sessionId,
                                                     const std::string& text)
{
    const std::shared_ptr<ClientSession> session = _broker.getSessions().getSession(sessionId);
    // False both when the session has gone and when the forwarding itself reports false; the
    // caller cannot tell which.
    return session && _broker.getKitMessages().forwardToChild(session, text);
}

void TVDocumentBroker::RecoveryHooks::broadcastMessage(const std::string& text)
{
    _broker.getKitMessages().broadcastMessage(text);
}

void TVDocumentBroker::RecoveryHooks::setRecoveredFrom(const std::string& sessionId,
                                                       const std::string& uri)
{
    if (const std::shared_ptr<ClientSession> session = _broker.getSessions().getSession(sessionId))
        session->setRecoveredFrom(uri);
}

void TVDocumentBroker::RecoveryHooks::savedInPlace()
{
    _broker.recordOwnSave();
}
