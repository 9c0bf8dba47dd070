// The desktop application's document broker: a `DocumentBroker` that also knows whether its
// document was recovered after a crash, and keeps a recovered document from being saved over
// its original until the user has decided (common/RecoveredDocuments.hpp).
//
// Its recovered state sees the client's commands and the kit's messages first, forbids saves
// while it is not clear, names the location to load a never-saved recovered document from and
// the name it shows, takes the file's time after the kit saved it in place, and adds its lines to
// the broker's dump. For a document that was not recovered it behaves exactly as the base.
//
// The shell installs `installFactory` at start, before the server runs, so that every broker
// of the application is one of these.
//
// Threads: as the base; the recovered state is used on the broker's poll thread only.
#pragma once

#include "common/RecoveredDocuments.hpp"
#include "wsd/DocumentBroker.hpp"

class TVDocumentBroker final : public DocumentBroker
{
public:
    /// The base first, then the recovered state of `uriPublic`.
    TVDocumentBroker(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                     const std::string& docKey, const std::string& configId, unsigned appDocId);

    /// Joins the poll thread before the recovered state goes (which releases a copy that is no
    /// longer needed).
    ~TVDocumentBroker() override;

    /// Sets `DocumentBroker::FactoryHook` to make brokers of this class.
    static void installFactory();

    void dumpState(std::ostream& os) override;
    bool interceptClientCommand(const std::shared_ptr<ClientSession>& session,
                                const StringVector& tokens) override;
    bool handleInput(const std::shared_ptr<Message>& message) override;
    bool isSaveAllowed() override;
    std::string mapUriToLoad(const std::string& uri) const override;
    std::string mapFileName(const std::string& fileName) const override;

private:
    /// What the recovered state does through the broker.
    class RecoveryHooks final : public RecoveredState::Broker
    {
    public:
        explicit RecoveryHooks(TVDocumentBroker& broker) : _broker(broker) {}

        void sendToSession(const std::string& sessionId, const std::string& text) override;
        bool forwardToChild(const std::string& sessionId, const std::string& text) override;
        void broadcastMessage(const std::string& text) override;
        void setRecoveredFrom(const std::string& sessionId, const std::string& uri) override;
        void savedInPlace() override;

    private:
        TVDocumentBroker& _broker;
    };

    RecoveredState _recoveredState;
    RecoveryHooks _hooks;
};
