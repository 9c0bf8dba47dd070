// The kit's end of its one connection to the server.
//
// `KitWebSocketHandler` reads every message the server sends to the kit: it creates the kit
// `Document` and its sessions ("session"), queues document and session traffic ("tile",
// "tilecombine", "child-<id> ..." and the like) on the document's queue for the kit thread,
// ends the kit on "exit" or when the connection is lost, and lets the document pause and resume
// the reading of input. The kit's messages to the server go out through the same handler
// (`Document::sendFrame`).
//
// Threads: the kit poll's owner thread (the engine thread), like its socket.
#pragma once

#include "net/WebSocketHandler.hpp"

#include <memory>
#include <string>
#include <vector>

class Document;
class KitSocketPoll;
class StringVector;
struct TVKit;

class KitWebSocketHandler final : public WebSocketHandler
{
public:
    KitWebSocketHandler(const std::string& name, const std::shared_ptr<TVKit>& ovKit,
                        const std::string& jailId, std::shared_ptr<KitSocketPoll> socketPoll,
                        unsigned mobileAppDocId);
    ~KitWebSocketHandler() override;

    KitWebSocketHandler(const KitWebSocketHandler&) = delete;
    KitWebSocketHandler& operator=(const KitWebSocketHandler&) = delete;

    /// Switches the reading of input on or off; switching it on wakes the poll so that input
    /// that waited is taken at once.
    void enableProcessInput(bool enable) override;

    /// The connection is gone: the kit ends.
    void onDisconnect() override;

    /// One server message. Never throws: a message that cannot be queued is logged and dropped.
    void handleMessage(const std::vector<char>& data) override;

    const std::shared_ptr<Document>& getDocument() const { return _document; }
    const std::string& getDocKey() const { return _docKey; }
    /// The kit poll this connection belongs to (null in tests that have none).
    const std::shared_ptr<KitSocketPoll>& getSocketPoll() const { return _socketPoll; }

private:
    void handleExit();
    void handleSession(const StringVector& tokens);
    void queueForDocument(const std::string& command, const std::vector<char>& data);

    const std::string _name;
    std::shared_ptr<TVKit> _ovKit;
    const std::string _jailId;
    std::string _docKey;
    std::shared_ptr<Document> _document;
    std::shared_ptr<KitSocketPoll> _socketPoll;
    const unsigned _mobileAppDocId;
};
