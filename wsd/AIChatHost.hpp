// What a view's assistant (`AIChatSession`) asks of the view and the document it runs in.
//
// The assistant reaches its page, its kit, its document's poll and clock and the document's
// insert-file folder only through this interface, so that it needs none of the client session's,
// the broker's or the server's headers, and its conversations can run on a small fake. The
// server's implementation is `BrokerAIChatHost`, over the client session that owns the assistant
// and that session's broker.
//
// Threads: the document's poll thread only, like the assistant; `poll` may be called anywhere
// the assistant runs, and the poll it returns takes callbacks from any thread.
#pragma once

#include "common/Log.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class SocketPoll;

class AIChatHost
{
public:
    /// The AI services the view is configured for, as its page gave them at load time.
    struct Providers
    {
        std::string apiKey;
        std::string model;
        std::string url;
        std::string imageApiKey;
        std::string imageUrl;
        std::string imageModel;
        std::string imageSize;
        /// Seconds, as text; empty or invalid for the default.
        std::string requestTimeout;
    };

    /// The part the view shows and the document's parts, as the page and the kit last said.
    struct ViewPart
    {
        std::string part;
        std::int32_t partsCount = 0;
    };

    virtual ~AIChatHost() = default;

    /// A text frame to the view's page.
    virtual void sendToPage(const std::string& message) = 0;
    /// A command to the kit on behalf of the view. Only while `hasDocument`.
    virtual void sendToKit(const std::string& command) = 0;
    /// Whether the view still has its document; the assistant neither talks to the kit nor
    /// stages files without one.
    virtual bool hasDocument() const = 0;
    /// The document's poll, which queues the transport's replies; null without a document.
    virtual std::shared_ptr<SocketPoll> poll() const = 0;
    /// The document's clock; the steady clock without a document.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    /// Logs a use off the document's poll thread (never fatal).
    virtual void assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const = 0;

    /// A fresh path in the document's insert-file folder, where the kit takes staged files
    /// from. Throws when there is no such folder or it cannot be made. Only while
    /// `hasDocument`.
    virtual std::string makeInsertFilePath() const = 0;
    /// Moves `sourcePath` into the insert-file folder as `name`; false when it failed. Only
    /// while `hasDocument`.
    virtual bool moveToInsertFile(const std::string& sourcePath, const std::string& name) const = 0;
    /// The folder the page's own files are served from, as configured.
    virtual std::string fileServerRoot() const = 0;

    virtual Providers providers() const = 0;
    virtual ViewPart viewPart() const = 0;

    /// Expires when the assistant goes: completions hold it weakly and lock it on the poll
    /// thread before they touch the assistant, and a locked one keeps the assistant alive.
    virtual std::weak_ptr<const void> lifetime() const = 0;
};
