/*
 * Forwards the assistant's requests to the view's client session or, through it, to the session's
 * broker. Calls that need the broker take a shared pointer first, which keeps it alive until the
 * call ends, and each has its own answer when there is none. Page messages, provider settings, the
 * view part and the lifetime token come from the session and work without a broker.
 */
#include "wsd/BrokerAIChatHost.hpp"

#include "common/Session.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/ClientViewState.hpp"
#include "wsd/ServerServices.hpp"
#include "wsd/SessionBroker.hpp"

#include <stdexcept>

void BrokerAIChatHost::sendToPage(const std::string& message)
{
    _session.getClient().sendTextFrame(message);
}

void BrokerAIChatHost::sendToKit(const std::string& command)
{
    // Without a broker the command is dropped silently; the caller gets no sign of it.
    if (const std::shared_ptr<SessionBroker> broker = _session.getBroker())
        broker->forwardToChild(_session.getSession(), command, /*binary=*/false);
}

bool BrokerAIChatHost::hasDocument() const
{
    return _session.getBroker() != nullptr;
}

std::shared_ptr<SocketPoll> BrokerAIChatHost::poll() const
{
    const std::shared_ptr<SessionBroker> broker = _session.getBroker();
    return broker ? broker->getPoll() : nullptr;
}

std::chrono::steady_clock::time_point BrokerAIChatHost::now() const
{
    const std::shared_ptr<SessionBroker> broker = _session.getBroker();
    return broker ? broker->now() : std::chrono::steady_clock::now();
}

void BrokerAIChatHost::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    if (const std::shared_ptr<SessionBroker> broker = _session.getBroker())
        broker->assertCorrectThread(callerLocation);
}

std::string BrokerAIChatHost::makeInsertFilePath() const
{
    const std::shared_ptr<SessionBroker> broker = _session.getBroker();
    // An empty path could pass for a real one, so a lost document throws here; callers check
    // `hasDocument` first or catch.
    if (!broker)
        throw std::runtime_error("the view has no document");
    return broker->makeInsertFilePath();
}

bool BrokerAIChatHost::moveToInsertFile(const std::string& sourcePath,
                                        const std::string& name) const
{
    const std::shared_ptr<SessionBroker> broker = _session.getBroker();
    // False means either no document or a move the broker reported as failed.
    return broker && broker->moveToInsertFile(sourcePath, name);
}

std::string BrokerAIChatHost::fileServerRoot() const
{
    return ServerServices::get().getFileServerRoot();
}

AIChatHost::Providers BrokerAIChatHost::providers() const
{
    const Session& client = _session.getClient();
    // Filled by position: the order must match the fields of `Providers`, as swapped values of one
    // type still compile.
    return {client.getAIProviderAPIKey(),   client.getAIProviderModel(),
            client.getAIProviderURL(),      client.getAIImageProviderAPIKey(),
            client.getAIImageProviderURL(), client.getAIImageModel(),
            client.getAIImageSize(),        client.getAIRequestTimeout()};
}

AIChatHost::ViewPart BrokerAIChatHost::viewPart() const
{
    const ClientViewState& view = _session.getViewState();
    return {view.part, view.partsCount};
}

std::weak_ptr<const void> BrokerAIChatHost::lifetime() const
{
    // Expires with the client session, not with the broker, so a late task that locks it can still
    // find no document.
    return _session.getClient().weak_from_this();
}
