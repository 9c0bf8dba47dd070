// The server's `AIChatHost`: a view's assistant over its client session and what that session
// asks of its broker. The broker is looked up at every call, so the assistant sees the document
// go when the session loses it.
//
// Threads: the broker's poll thread, like the session.
#pragma once

#include "wsd/AIChatHost.hpp"

class ClientSessionContext;

class BrokerAIChatHost final : public AIChatHost
{
public:
    /// The host of `session`'s assistant; the session owns the assistant and outlives it.
    explicit BrokerAIChatHost(ClientSessionContext& session) : _session(session) {}

    void sendToPage(const std::string& message) override;
    void sendToKit(const std::string& command) override;
    bool hasDocument() const override;
    std::shared_ptr<SocketPoll> poll() const override;
    std::chrono::steady_clock::time_point now() const override;
    void assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const override;
    std::string makeInsertFilePath() const override;
    bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const override;
    std::string fileServerRoot() const override;
    Providers providers() const override;
    ViewPart viewPart() const override;
    std::weak_ptr<const void> lifetime() const override;

private:
    ClientSessionContext& _session;
};
