#include "wsd/BrokerAIChatHost.hpp"

#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ServerServices.hpp"

void BrokerAIChatHost::sendToPage(const std::string& message)
{
    _session.sendTextFrame(message);
}

void BrokerAIChatHost::sendToKit(const std::string& command)
{
    if (const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker())
        broker->getKitMessages().forwardToChild(
            std::static_pointer_cast<ClientSession>(_session.shared_from_this()), command);
}

bool BrokerAIChatHost::hasDocument() const
{
    return _session.getDocumentBroker() != nullptr;
}

std::shared_ptr<SocketPoll> BrokerAIChatHost::poll() const
{
    const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker();
    return broker ? broker->getPoll() : nullptr;
}

std::chrono::steady_clock::time_point BrokerAIChatHost::now() const
{
    const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker();
    return broker ? broker->now() : std::chrono::steady_clock::now();
}

void BrokerAIChatHost::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    if (const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker())
        broker->assertCorrectThread(callerLocation);
}

std::string BrokerAIChatHost::makeInsertFilePath() const
{
    const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker();
    if (!broker)
        throw std::runtime_error("the view has no document");
    return broker->getMedia().makeInsertFilePath();
}

bool BrokerAIChatHost::moveToInsertFile(const std::string& sourcePath,
                                        const std::string& name) const
{
    const std::shared_ptr<DocumentBroker> broker = _session.getDocumentBroker();
    return broker && broker->getMedia().moveToInsertFile(sourcePath, name);
}

std::string BrokerAIChatHost::fileServerRoot() const
{
    return ServerServices::get().getFileServerRoot();
}

AIChatHost::Providers BrokerAIChatHost::providers() const
{
    return {_session.getAIProviderAPIKey(),   _session.getAIProviderModel(),
            _session.getAIProviderURL(),      _session.getAIImageProviderAPIKey(),
            _session.getAIImageProviderURL(), _session.getAIImageModel(),
            _session.getAIImageSize(),        _session.getAIRequestTimeout()};
}

AIChatHost::ViewPart BrokerAIChatHost::viewPart() const
{
    const ClientSession::ViewState& view = _session.viewState();
    return {view.part, view.partsCount};
}

std::weak_ptr<const void> BrokerAIChatHost::lifetime() const
{
    return _session.weak_from_this();
}
