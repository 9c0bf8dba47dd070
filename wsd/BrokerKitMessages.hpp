// The messages between one document broker's views and its kit: a view's messages to the kit
// ("child-<session id> " framing, a load with the view's settings), the kit's messages to the
// views ("client-<session id>", "client-all"), the slide layers, the kit's remote-protocol
// channel, the broadcasts to every view, the downloads the kit registered and the load's
// timings, which go to every view with the first tile.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp: the kit, the document state, the thread check) and the views. The
// save is made after it (the save sends through it), so the broker hands it over with
// `setSiblings` once both exist; the save's replies and the stored file's time come from it.
//
// Threads: the broker's poll thread, like the broker (`assertCorrectThread` of the broker); the
// load timings record from any thread.
#pragma once

#include "common/TraceEvent.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

class ClientSession;
class BrokerContext;
class BrokerSaveUpload;
class BrokerSessions;
class Message;
class StringVector;

class BrokerKitMessages
{
public:
    /// No downloads and no timings yet. The broker of `broker` owns this object and `sessions`.
    BrokerKitMessages(BrokerContext& broker, BrokerSessions& sessions)
        : _broker(broker), _sessions(sessions)
    {
    }

    /// The save the kit's save replies go to; set once, by the broker's constructor, before
    /// any message flows.
    void setSiblings(BrokerSaveUpload& saveUpload) { _saveUpload = &saveUpload; }

    BrokerKitMessages(const BrokerKitMessages&) = delete;
    BrokerKitMessages& operator=(const BrokerKitMessages&) = delete;

    /// Sends a view's `message` to the kit as "child-<session id> <message>" ("krp " ones on
    /// the kit's remote-protocol channel instead); a "load" gains " jail=", " xjail=" and the
    /// view settings. Drops "useractive"/"userinactive" until the document is loaded and
    /// "textinput ", "mouse " and "key " input while it winds down (true). False for an
    /// unknown session or a failed send. Poll thread.
    bool forwardToChild(const std::shared_ptr<ClientSession>& session, const std::string& message,
                        bool binary = false);

    /// The message unchanged: no signature configuration is ever added here.
    std::string applySignViewSettings(const std::string& message,
                                      const std::shared_ptr<ClientSession>& session);
    /// With the view's browser setting "accessibilityState" true: "accessibilityState=true" in
    /// the message (and "lockaccessibilityon" to the view when "lockAccessibilityOn" is true).
    std::string applyBrowserAccessibility(const std::string& message, const std::string& id);
    std::string applyLoadViewSettings(const std::string& message,
                                      const std::shared_ptr<ClientSession>& session);

    /// A kit message framed "client-<id>" (or "client-all") to that view (every view not
    /// waiting to disconnect): the view's answer, false for all views, an unknown view or
    /// another framing. Poll thread.
    bool forwardToClient(const std::shared_ptr<Message>& payload);

    /// A view's "getslide" request to the kit, as the view sent it.
    void handleGetSlideRequest(const StringVector& tokens,
                               const std::shared_ptr<ClientSession>& session);
    /// A slide layer (or the end of a slide's layers) from the kit to its view.
    void handleSlideLayerResponse(const std::shared_ptr<Message>& message);

    /// Bytes of the kit's remote-protocol channel to the writeable view as one binary
    /// "krp: " frame; dropped without a view. Poll thread.
    void forwardKrpToSession(const char* data, std::size_t length);

    /// `text` to every view without a close frame; the number that took it. Poll thread.
    std::size_t broadcastMessage(const std::string& text) const;

    /// "lastmodtime: <time>" to `session` (may be null: one not yet in the map) and to every
    /// view; nothing while the stored file's time is unknown. Poll thread.
    void sendLastModifiedTime(const std::shared_ptr<ClientSession>& session);

    /// "commandresult: " and the JSON object {"command":"save","success":..,"result":..,
    /// "errorMsg":..} to every view; the error is its first line, at most 500 bytes, with its
    /// double quotes made single.
    void broadcastSaveOutcome(bool success, const std::string& result, const std::string& errorMsg);

    /// "setloglevel <level>" to the kit.
    void setKitLogLevel(const std::string& level);

    /// The kit's "registerdownload: downloadid=<id> url=<url> clientid=<view>": the download
    /// is registered; an SVG file of the kit's documents folder first gets its images as the
    /// view's media. False for a message of another form. Poll thread.
    bool handleRegisterDownload(const std::shared_ptr<Message>& message);
    /// The downloads the kit registered: id to URL as the kit sent it.
    const std::map<std::string, std::string>& getRegisteredDownloadLinks() const
    {
        return _registeredDownloadLinks;
    }

    /// The load's time points; recording is safe from any thread.
    LoadTimings& getLoadTimings() { return _loadTimings; }
    const LoadTimings& getLoadTimings() const { return _loadTimings; }

    /// A tile frame was queued for a view: the first one records "firstTileSent" in the load
    /// timings, and once per document the timings go to every view ("serverloadtimings:").
    /// Poll thread.
    void recordFirstTileSent();
    bool isFirstTileSent() const { return _firstTileSent; }
    bool isLoadTimingsSent() const { return _loadTimingsSent; }

private:
    BrokerContext& _broker;
    BrokerSessions& _sessions;
    BrokerSaveUpload* _saveUpload = nullptr;
    std::map<std::string, std::string> _registeredDownloadLinks;
    LoadTimings _loadTimings;
    bool _firstTileSent = false;
    bool _loadTimingsSent = false;
};
