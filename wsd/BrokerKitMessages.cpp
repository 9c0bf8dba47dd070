// The messages between the views and the kit: a view's messages to the kit, the kit's messages
// to the views, slide layers, downloads, the remote-protocol relay, the broadcasts and the load's
// timings; see BrokerKitMessages.hpp.

#include "wsd/BrokerKitMessages.hpp"

#include "wsd/BrokerKitRoutes.hpp"
#include "wsd/BrokerContext.hpp"
#include "wsd/BrokerSaveUpload.hpp"
#include "wsd/BrokerSessions.hpp"

#include "common/Anonymizer.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Uri.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{

/// The largest downloaded SVG file whose images are rewritten for a view.
constexpr std::int64_t MaxSvgBytes = 100 * 1024 * 1024;

} // namespace

// ---- A view's messages to the kit -----------------------------------------------------------

bool BrokerKitMessages::forwardToChild(const std::shared_ptr<ClientSession>& session,
                                       const std::string& message, bool binary)
{
    // This branch runs before the thread check and the session check, so a "krp " message needs no
    // valid `session`. Without a kit process the answer is false.
    if (message.size() >= 4 && message.compare(0, 4, "krp ") == 0)
    {
        const std::shared_ptr<ChildProcess> child = _broker.getChildProcess();
        return child && child->sendKrpMessage(message);
    }

    _broker.assertCorrectThread();
    LOG_ASSERT(session);
    if (!session)
        return false;

    const std::string& id = session->getId();
    // Holding a session object is not enough: its id must also be in the session map, because
    // `forwardToClient` finds the view for the kit's answers by that same id.
    if (!_sessions.getSession(id))
    {
        LOG_WRN("Cannot forward to unknown ClientSession ["
                << id
                << "]: " << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message)));
        return false;
    }

    // The whole message is compared, so only the bare words are dropped. The answer is true
    // because the caller should see the message as handled, not as a failed send.
    if (!_broker.getDocState().isLoaded() && (message == "useractive" || message == "userinactive"))
        return true;

    if (_broker.isWindingDown() && (message.starts_with("textinput ") ||
                                    message.starts_with("mouse ") || message.starts_with("key ")))
        return true;

    LOG_TRC("Forwarding payload to child ["
            << id << "]: " << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message)));

    const std::shared_ptr<ChildProcess> child = _broker.getChildProcess();
    if (!child)
        return false;

    std::string frame = "child-" + id + ' ';
    if (message.size() > 4 && message.starts_with("load "))
    {
        // A "load" without a second token skips this block and goes out below as a plain message,
        // without the jail paths.
        const StringVector tokens = StringVector::tokenize(message);
        if (tokens.size() >= 2 && tokens.tokenEquals(0, "load"))
        {
            LOG_ASSERT(!_broker.getJailedUri().empty());
            frame += "load " + tokens[1] + " jail=" + _broker.getJailedUri() +
                     " xjail=" + _broker.getJailedUriAnonym() + ' ' + tokens.cat(' ', 2);
            // The settings are applied to the finished frame, so its first token is already
            // "child-<id>". The rewriting must leave that prefix alone, as the kit needs it to
            // tell the views apart.
            return child->sendFrame(applyLoadViewSettings(frame, session), binary);
        }
    }

    frame += message;
    return child->sendFrame(frame, binary);
}

std::string
BrokerKitMessages::applySignViewSettings(const std::string& message,
                                         const std::shared_ptr<ClientSession>& /*session*/)
{
    // The signature configuration would follow the view settings, which never arrive here.
    return message;
}

// Looks the view up by `id`, reads two flags from its browser settings and rebuilds the message
// token by token only when accessibility is on. In all other cases the text comes back exactly as
// given.
std::string BrokerKitMessages::applyBrowserAccessibility(const std::string& message,
                                                         const std::string& id)
{
    const std::shared_ptr<ClientSession> session = _sessions.getSession(id);
    if (!session)
    {
        LOG_WRN("Cannot lock accessibility on for ClientSession [" << id << ']');
        return message;
    }

    // Both flags start as false, so a view without browser settings keeps its message unchanged.
    bool accessibilityState = false;
    bool lockAccessibilityOn = false;
    if (const Poco::JSON::Object::Ptr& settings = session->getBrowserSettings())
    {
        JsonUtil::findJSONValue(settings, "accessibilityState", accessibilityState);
        JsonUtil::findJSONValue(settings, "lockAccessibilityOn", lockAccessibilityOn);
    }
    // This return comes before the lock is looked at, so "lockAccessibilityOn" has no effect while
    // "accessibilityState" is false.
    if (!accessibilityState)
        return message;

    if (lockAccessibilityOn)
        session->sendTextFrame("lockaccessibilityon");

    const StringVector tokens = StringVector::tokenize(message);
    std::string result;
    bool replaced = false;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        if (i > 0)
            result += ' ';
        // The prefix match replaces the whole token, whatever value it had: "load x
        // accessibilityState=false lang=de" becomes "load x accessibilityState=true lang=de".
        if (tokens.tokenStartsWith(i, "accessibilityState"))
        {
            result += "accessibilityState=true";
            replaced = true;
        }
        else
            result += tokens.view(i);
    }
    // A message that did not name the option gets it at the end: "load x lang=de" becomes "load x
    // lang=de accessibilityState=true".
    if (!replaced)
        result += " accessibilityState=true";
    return result;
}

std::string BrokerKitMessages::applyLoadViewSettings(const std::string& message,
                                                     const std::shared_ptr<ClientSession>& session)
{
    // `session` is dereferenced here and must not be null; `forwardToChild` has checked that
    // before it calls.
    return applyBrowserAccessibility(applySignViewSettings(message, session), session->getId());
}

void BrokerKitMessages::handleGetSlideRequest(const StringVector& tokens,
                                              const std::shared_ptr<ClientSession>& session)
{
    // The cast gives the largest possible count, which asks for every token from the first one on.
    // The result is dropped, so a failed send shows only in what `forwardToChild` logs.
    forwardToChild(session, tokens.getSpan(0, static_cast<std::size_t>(-1)));
}

// ---- The kit's messages to the views --------------------------------------------------------

bool BrokerKitMessages::handleRegisterDownload(const std::shared_ptr<Message>& message)
{
    // The tokens must come in this exact order. `tokenValue` gives an empty string for a token of
    // another name, so a swapped pair fails the same checks as a missing value. Nothing is
    // registered or rewritten until all the checks have passed.
    const StringVector& tokens = message->tokens();
    if (tokens.size() != 4)
    {
        brokerroute::checkFailed("message->tokens().size() == 4");
        return false;
    }
    const std::string downloadId = brokerroute::tokenValue(tokens, 1, "downloadid");
    const std::string url = brokerroute::tokenValue(tokens, 2, "url");
    const std::string clientId = brokerroute::tokenValue(tokens, 3, "clientid");
    if (downloadId.empty())
    {
        brokerroute::checkFailed("downloadid != \"\"");
        return false;
    }
    if (url.empty())
    {
        brokerroute::checkFailed("url != \"\"");
        return false;
    }
    if (clientId.empty())
    {
        brokerroute::checkFailed("!clientId.empty()");
        return false;
    }

    // The decoded form serves only to find the file; the map below keeps the URL as it came.
    const std::string decoded = Uri::decode(url);
    // Only a file inside the kit's documents folder: the kit's URL may name anything.
    const std::string docs = DesktopPaths::getJailDocsDir(_broker.getJailId());
    // Without a documents folder the path stays empty, which skips the SVG step. A missing or
    // empty file only causes the warning below: the download is still registered and the answer is
    // still true.
    const std::string path = docs.empty() ? std::string() : FileUtil::findFileInJail(docs, decoded);
    const FileUtil::Stat stat(path);
    if (path.empty() || !stat.good() || stat.size() == 0)
        LOG_WRN("Empty download: [id: " << downloadId << ", url: " << url << ']');

    if (!path.empty() && stat.isFile() && FileUtil::extractFileExtension(decoded) == "svg")
    {
        std::string content;
        // A negative result means the file could not be read; it then stays as the kit wrote it.
        // The same holds when the view has already left, since its session is what converts the
        // images.
        if (FileUtil::readFile(path, content, MaxSvgBytes) >= 0)
        {
            if (const std::shared_ptr<ClientSession> session = _sessions.getSession(clientId))
            {
                if (!FileUtil::writeFileAtomic(path, session->processSVGContent(content)))
                    LOG_ERR("Cannot rewrite the images of download [" << downloadId << ']');
            }
        }
    }

    // A second registration with the same id replaces the earlier URL.
    _registeredDownloadLinks[downloadId] = url;
    return true;
}

bool BrokerKitMessages::forwardToClient(const std::shared_ptr<Message>& payload)
{
    _broker.assertCorrectThread();
    const std::string& forward = payload->forwardToken();
    LOG_TRC("Forwarding payload to [" << forward << "]: " << payload->abbreviated());

    // The first dash splits the token, so "client-0a-1" gives the target "0a-1". A token that
    // starts with a dash is refused too, because the empty text before it differs from "client".
    const std::size_t dash = forward.find('-');
    if (forward.empty() || dash == std::string::npos || forward.compare(0, dash, "client") != 0)
    {
        LOG_ERR("Unexpected prefix of forward-to-client message: " << forward);
        return false;
    }

    const std::string target = forward.substr(dash + 1);
    if (target == "all")
    {
        // A copy: a view may leave while it handles the message.
        const std::map<std::string, std::shared_ptr<ClientSession>> sessions = _sessions.getAll();
        for (const auto& [id, session] : sessions)
            if (session->getState() != ClientSession::SessionState::WAIT_DISCONNECT)
                session->handleKitToClientMessage(payload);
        // The views' own answers are not combined, so false here does not mean that delivery
        // failed.
        return false;
    }

    // The conflict copy's answer is the broker's, also once its view has left.
    if (_saveUpload->isConflictCopyOf(target) &&
        (payload->firstTokenMatches("saveas:") ||
         (payload->firstTokenMatches("error:") && payload->tokens().size() >= 2 &&
          payload->tokens().tokenEquals(1, "cmd=saveas"))))
    {
        // Both outcomes of the save-as end here, the "saveas:" reply and the "error:" with
        // "cmd=saveas". The check stands before the session lookup, so a view that is still
        // connected does not get this reply through its own handler.
        _saveUpload->handleConflictCopyReply(payload);
        return true;
    }

    const std::shared_ptr<ClientSession> session = _sessions.getSession(target);
    // The save is asked only when the view is gone; a reply for a present view goes through its
    // session. If the save does not take the message either, it is dropped with the warning below.
    if (!session && _saveUpload->handleOrphanedSaveReply(target, payload))
        return true;
    if (!session)
    {
        LOG_WRN("Client session [" << target
                                   << "] not found to forward message: " << payload->abbreviated());
        return false;
    }
    return session->handleKitToClientMessage(payload);
}

void BrokerKitMessages::handleSlideLayerResponse(const std::shared_ptr<Message>& message)
{
    forwardToClient(message);
}

// ---- The remote-protocol relay and broadcasts -----------------------------------------------

void BrokerKitMessages::forwardKrpToSession(const char* data, std::size_t length)
{
    const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
    if (!session)
        return;
    std::string frame = "krp: ";
    // The explicit length keeps zero bytes inside the data and needs no terminator: 3 bytes of
    // data make a frame of 8, counting the 5 of "krp: ".
    frame.append(data, length);
    session->sendBinaryFrame(frame);
}

std::size_t BrokerKitMessages::broadcastMessage(const std::string& text) const
{
    _broker.assertCorrectThread();
    // A view's own text may be broadcast (a view leaving, a follow-me step).
    LOG_DBG("Broadcasting message [" << Anonymizer::escapeForLog(text) << "] to all "
                                     << _sessions.getSessionCount() << " sessions.");
    std::size_t count = 0;
    // A view with a close frame is skipped before any send, and one that refuses the text is not
    // counted, so the result can be lower than the number of sessions logged above.
    for (const auto& [id, session] : _sessions.getAll())
        if (!session->isCloseFrame() && session->sendTextFrame(text))
            ++count;
    return count;
}

void BrokerKitMessages::sendLastModifiedTime(const std::shared_ptr<ClientSession>& session)
{
    // `_saveUpload` is null until `setSiblings` has run, so this must not be called earlier; the
    // same goes for `forwardToClient`.
    const std::string& time = _saveUpload->getStorageManager().getLastModifiedServerTimeString();
    if (time.empty())
        return;
    const std::string text = "lastmodtime: " + time;
    // Pass a session only while it is not yet in the map. One that is already there would get the
    // line twice, here and from the broadcast.
    if (session)
        session->sendTextFrame(text);
    broadcastMessage(text);
}

void BrokerKitMessages::broadcastSaveOutcome(bool success, const std::string& result,
                                             const std::string& errorMsg)
{
    std::string error = ZIRAProtocol::abbreviateMessage(errorMsg);
    // One character replaces another, so the shortened text keeps its length: Disk "A" full
    // becomes Disk 'A' full.
    std::replace(error.begin(), error.end(), '"', '\'');
    // Keeps the keys in the order they are set below. Poco's default would sort them by name and
    // put "errorMsg" before "result" and "success".
    Poco::JSON::Object::Ptr outcome = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    outcome->set("command", "save");
    outcome->set("success", success);
    outcome->set("result", result);
    outcome->set("errorMsg", error);
    broadcastMessage("commandresult: " + JsonUtil::stringifyObject(outcome));
}

void BrokerKitMessages::setKitLogLevel(const std::string& level)
{
    _broker.assertCorrectThread();
    // Without a kit process the level is dropped; it is not kept for a kit that starts later. The
    // frame has no "child-<id> " prefix, since it concerns the whole kit and not one view.
    if (const std::shared_ptr<ChildProcess> child = _broker.getChildProcess())
        child->sendFrame("setloglevel " + level);
}

// ---- The load's timings --------------------------------------------------------------------

void BrokerKitMessages::recordFirstTileSent()
{
    _broker.assertCorrectThread();
    if (_firstTileSent)
        return;
    // Set before the time point is recorded, so later tiles return at the check above and the
    // recorded time stays that of the first tile.
    _firstTileSent = true;
    _loadTimings.record("firstTileSent");
    if (_loadTimingsSent)
        return;

    const std::string text = _loadTimings.toString("serverloadtimings:");
    // With no text nothing is broadcast and `isLoadTimingsSent` stays false, although
    // `isFirstTileSent` is already true.
    if (text.empty())
        return;
    _loadTimingsSent = true;
    LOG_DBG("Broadcasting [" << text << ']');
    broadcastMessage(text);
}
