// What a feature of a client session is made from: its session's view, its way to the page and
// to the kit, what it asks of its broker, and the session's fields of the view settings that the
// load and the kit read.
//
// A `ClientSession` owns one object per feature (its tiles, its conversion request, ...), each
// holding only the state of its feature. Each is made from the session's
// `ClientSessionContext`, which `ClientSession` implements. The session keeps its broker weakly,
// so a feature asks for what the broker gives when it needs it instead of keeping it.
//
// Threads: the broker's poll thread only, like the session.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class ClientSession;
class Message;
class Session;
class SessionBroker;
struct ClientViewState;

class ClientSessionContext
{
public:
    /// The session's name and id, for log lines.
    virtual const std::string& getName() const = 0;
    virtual const std::string& getId() const = 0;

    /// What the view shows, as the page last reported it.
    virtual const ClientViewState& getViewState() const = 0;
    /// Whether the document is a text document (one tile grid for every part).
    virtual bool isTextDocument() const = 0;
    /// Whether the view draws from vector primitives instead of tiles.
    virtual bool isVectorRendering() const = 0;
    /// The canonical view id that the view's tiles carry.
    virtual int getCanonicalViewId() const = 0;
    /// The view id the kit gave the view; -1 before it did.
    virtual int getKitViewId() const = 0;
    /// The page began closing (its close frame came).
    virtual bool isClosing() const = 0;
    /// When the page's load request was taken.
    virtual std::chrono::steady_clock::time_point getLoadRequestTime() const = 0;

    /// Queues `message` for the page, as the session's outgoing queue takes it.
    virtual void sendToPage(const std::shared_ptr<Message>& message) = 0;
    /// Sends `text` to the kit as the view's message; false when it was not sent (no broker).
    virtual bool forwardToKit(const std::string& text) = 0;

    /// The session, as the sender of what its page gets and the keeper of what its loads and
    /// its kit read of the view settings (common/Session.hpp).
    virtual Session& getClient() = 0;
    /// Keep the view settings' values in the session: the chat provider, the image provider,
    /// the AI request time-out, the reference manager's key, the signing certificate, key and
    /// authority, and the author's private information. Never logged.
    virtual void setAIProvider(const std::string& apiKey, const std::string& model,
                               const std::string& url) = 0;
    virtual void setAIImageProvider(const std::string& apiKey, const std::string& url,
                                    const std::string& model, const std::string& size) = 0;
    virtual void setAIRequestTimeout(const std::string& timeout) = 0;
    virtual void setZoteroAPIKey(const std::string& key) = 0;
    virtual void setSignature(const std::string& cert, const std::string& key,
                              const std::string& ca) = 0;
    virtual void setUserPrivateInfo(const std::string& info) = 0;

    /// The session itself, as the broker's features take it.
    virtual std::shared_ptr<ClientSession> getSession() = 0;
    /// What the session asks of its broker (wsd/SessionBroker.hpp); null once it is gone.
    virtual std::shared_ptr<SessionBroker> getBroker() const = 0;

protected:
    ClientSessionContext() = default;
    ~ClientSessionContext() = default;
    ClientSessionContext(const ClientSessionContext&) = default;
    ClientSessionContext& operator=(const ClientSessionContext&) = default;
};
