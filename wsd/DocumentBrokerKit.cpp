// The broker between the views and the kit: a view's messages to the kit, the kit's messages
// to the views and to the broker itself (the route table of BrokerKitRoutes.hpp), slide layers,
// the remote-protocol relay and the broadcasts; see DocumentBroker.hpp.

#include "wsd/DocumentBroker.hpp"
#include "wsd/BrokerKitRoutes.hpp"

#include "common/Anonymizer.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/TraceEvent.hpp"
#include "common/TraceFile.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "net/Socket.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/Process.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace
{

/// The largest downloaded SVG file whose images are rewritten for a view.
constexpr std::int64_t MaxSvgBytes = 100 * 1024 * 1024;

/// The empty-value test of a token read as "<name>=<value>" (the value stays empty when the
/// token is another one).
std::string tokenValue(const StringVector& tokens, std::size_t index, std::string_view name)
{
    std::string value;
    if (!ZIRAProtocol::getTokenString(tokens.view(index), name, value))
        value.clear();
    return value;
}

/// The kit sends its messages in a fixed form; one that is not is refused with this line.
void checkFailed(const char* condition)
{
    LOG_ERR("Check failed. Expected (" << condition << ").");
}

} // namespace

// ---- A view's messages to the kit -----------------------------------------------------------

bool DocumentBroker::forwardToChild(const std::shared_ptr<ClientSession>& session,
                                    const std::string& message, bool binary)
{
    if (message.size() >= 4 && message.compare(0, 4, "krp ") == 0)
    {
        const std::shared_ptr<ChildProcess> child = getChildProcess();
        return child && child->sendKrpMessage(message);
    }

    assertCorrectThread();
    LOG_ASSERT(session);
    if (!session)
        return false;

    const std::string& id = session->getId();
    if (!_sessions.getSession(id))
    {
        LOG_WRN("Cannot forward to unknown ClientSession ["
                << id
                << "]: " << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message)));
        return false;
    }

    if (!_docState.isLoaded() && (message == "useractive" || message == "userinactive"))
        return true;

    if (isWindingDown() && (message.starts_with("textinput ") || message.starts_with("mouse ") ||
                            message.starts_with("key ")))
        return true;

    LOG_TRC("Forwarding payload to child ["
            << id << "]: " << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message)));

    const std::shared_ptr<ChildProcess> child = getChildProcess();
    if (!child)
        return false;

    std::string frame = "child-" + id + ' ';
    if (message.size() > 4 && message.starts_with("load "))
    {
        const StringVector tokens = StringVector::tokenize(message);
        if (tokens.size() >= 2 && tokens.tokenEquals(0, "load"))
        {
            LOG_ASSERT(!_uriJailed.empty());
            frame += "load " + tokens[1] + " jail=" + _uriJailed + " xjail=" + _uriJailedAnonym +
                     ' ' + tokens.cat(' ', 2);
            return child->sendFrame(applyLoadViewSettings(frame, session), binary);
        }
    }

    frame += message;
    return child->sendFrame(frame, binary);
}

std::string DocumentBroker::applySignViewSettings(const std::string& message,
                                                  const std::shared_ptr<ClientSession>& /*session*/)
{
    // The signature configuration would follow the view settings, which never arrive here.
    return message;
}

std::string DocumentBroker::applyBrowserAccessibility(const std::string& message,
                                                      const std::string& id)
{
    const std::shared_ptr<ClientSession> session = _sessions.getSession(id);
    if (!session)
    {
        LOG_WRN("Cannot lock accessibility on for ClientSession [" << id << ']');
        return message;
    }

    bool accessibilityState = false;
    bool lockAccessibilityOn = false;
    if (const Poco::JSON::Object::Ptr& settings = session->getBrowserSettings())
    {
        JsonUtil::findJSONValue(settings, "accessibilityState", accessibilityState);
        JsonUtil::findJSONValue(settings, "lockAccessibilityOn", lockAccessibilityOn);
    }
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
        if (tokens.tokenStartsWith(i, "accessibilityState"))
        {
            result += "accessibilityState=true";
            replaced = true;
        }
        else
            result += tokens.view(i);
    }
    if (!replaced)
        result += " accessibilityState=true";
    return result;
}

std::string DocumentBroker::applyLoadViewSettings(const std::string& message,
                                                  const std::shared_ptr<ClientSession>& session)
{
    return applyBrowserAccessibility(applySignViewSettings(message, session), session->getId());
}

void DocumentBroker::handleGetSlideRequest(const StringVector& tokens,
                                           const std::shared_ptr<ClientSession>& session)
{
    forwardToChild(session, tokens.getSpan(0, static_cast<std::size_t>(-1)));
}

// ---- The kit's messages ---------------------------------------------------------------------

namespace
{

using brokerroute::Conversion;
using brokerroute::Route;
using brokerroute::Stage;

/// "sliderenderingcomplete:", "zstdslidelayer:" and "slidelayer:".
bool onSlideLayer(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.handleSlideLayerResponse(message);
    return true;
}

bool onLoadTiming(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.getLoadTimings().addFromMessage(message->firstLine());
    return true;
}

bool onTile(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.handleTileResponse(message);
    return true;
}

bool onTileCombine(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.handleTileCombinedResponse(message);
    return true;
}

bool onTileGone(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    broker.handleTileGoneResponse(message);
    return true;
}

/// Checked, and nothing else: no view is told.
bool onErrorToAll(DocumentBroker&, const std::shared_ptr<Message>& message)
{
    const StringVector& tokens = message->tokens();
    if (tokens.size() != 3)
    {
        checkFailed("message->tokens().size() == 3");
        return false;
    }
    if (tokenValue(tokens, 1, "cmd").empty())
    {
        checkFailed("cmd != \"\"");
        return false;
    }
    if (tokenValue(tokens, 2, "kind").empty())
    {
        checkFailed("kind != \"\"");
        return false;
    }
    return true;
}

bool onRegisterDownload(DocumentBroker& broker, const std::shared_ptr<Message>& message)
{
    return broker.handleRegisterDownload(message);
}

/// "traceevent:" (written while recording is on) and "forcedtraceevent:" (always).
bool onTraceEvent(DocumentBroker&, const std::shared_ptr<Message>& message)
{
    if (message->tokens().size() != 1)
    {
        checkFailed("message->tokens().size() == 1");
        return false;
    }
    const bool forced = message->firstTokenMatches("forcedtraceevent:");
    if (TraceFile::isOpen() && (forced || TraceEvent::isRecordingOn()))
    {
        const std::vector<char>& data = message->data();
        const std::size_t lineLength = message->firstLine().size();
        if (lineLength < data.size())
            TraceFile::writeTraceEventRecord(data.data() + lineLength + 1,
                                             data.size() - lineLength - 1);
    }
    return true;
}

bool onMemoryTrimmed(DocumentBroker& broker, const std::shared_ptr<Message>&)
{
    broker.clearCaches();
    return true;
}

/// The row's answer for `message`; none without a row.
std::optional<bool> runRoute(const Route* route, DocumentBroker& broker,
                             const std::shared_ptr<Message>& message)
{
    if (route == nullptr)
        return std::nullopt;
    if (route->conversion == Conversion::Accepted)
        return true;
    return route->handler(broker, message);
}

/// Two stages.
using RouteTable = KitRouteTable<Route, 2>;

const RouteTable& table()
{
    static const RouteTable routes{
        {"sliderenderingcomplete:", Stage::View, onSlideLayer},
        {"zstdslidelayer:", Stage::View, onSlideLayer},
        {"slidelayer:", Stage::View, onSlideLayer},
        {"loadtiming:", Stage::View, onLoadTiming},

        {"tile:", Stage::Document, onTile},
        {"tilecombine:", Stage::Document, onTileCombine},
        {"tilegone:", Stage::Document, onTileGone},
        {"errortoall:", Stage::Document, onErrorToAll},
        {"registerdownload:", Stage::Document, onRegisterDownload},
        {"forcedtraceevent:", Stage::Document, onTraceEvent},
        {"traceevent:", Stage::Document, onTraceEvent},
        {"memorytrimmed:", Stage::Document, onMemoryTrimmed},
        {"userconfigchanged:", Stage::Document, nullptr, Conversion::Accepted},
    };
    return routes;
}

} // namespace

namespace brokerroute
{

const std::vector<Route>& routes()
{
    return table().rows();
}

const Route* findRoute(std::string_view word, Stage stage)
{
    return table().find(word, stage);
}

} // namespace brokerroute

bool DocumentBroker::handleInput(const std::shared_ptr<Message>& message)
{
    LOG_TRC("DocumentBroker handling child message: [" << message->abbreviated() << ']');

    // The kit's output is outside input: nothing it sends may end its connection.
    try
    {
        const std::string& forward = message->forwardToken();
        if (Util::prefixUntil(forward, '-') == "client")
        {
            if (message->size() == 0)
            {
                checkFailed("message->size() > 0");
                return false;
            }

            const StringVector& tokens = message->tokens();
            const Route* route =
                tokens.empty() ? nullptr : brokerroute::findRoute(tokens.view(0), Stage::View);
            if (!runRoute(route, *this, message).has_value())
                forwardToClient(message);
            return true;
        }

        return handleDocumentMessage(message);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while handling kit message [" << message->abbreviated()
                                                     << "]: " << ex.what());
    }
    return false;
}

bool DocumentBroker::handleDocumentMessage(const std::shared_ptr<Message>& message)
{
    const StringVector& tokens = message->tokens();
    if (!tokens.empty())
    {
        if (const std::optional<bool> result =
                runRoute(brokerroute::findRoute(tokens.view(0), Stage::Document), *this, message))
            return *result;
    }
    LOG_ERR("Unexpected message: [" << message->abbreviated() << ']');
    return false;
}

bool DocumentBroker::handleRegisterDownload(const std::shared_ptr<Message>& message)
{
    const StringVector& tokens = message->tokens();
    if (tokens.size() != 4)
    {
        checkFailed("message->tokens().size() == 4");
        return false;
    }
    const std::string downloadId = tokenValue(tokens, 1, "downloadid");
    const std::string url = tokenValue(tokens, 2, "url");
    const std::string clientId = tokenValue(tokens, 3, "clientid");
    if (downloadId.empty())
    {
        checkFailed("downloadid != \"\"");
        return false;
    }
    if (url.empty())
    {
        checkFailed("url != \"\"");
        return false;
    }
    if (clientId.empty())
    {
        checkFailed("!clientId.empty()");
        return false;
    }

    const std::string decoded = Uri::decode(url);
    // Only a file inside the kit's documents folder: the kit's URL may name anything.
    const std::string docs = DesktopPaths::getJailDocsDir(_jailId);
    const std::string path = docs.empty() ? std::string() : FileUtil::findFileInJail(docs, decoded);
    const FileUtil::Stat stat(path);
    if (path.empty() || !stat.good() || stat.size() == 0)
        LOG_WRN("Empty download: [id: " << downloadId << ", url: " << url << ']');

    if (!path.empty() && stat.isFile() && FileUtil::extractFileExtension(decoded) == "svg")
    {
        std::string content;
        if (FileUtil::readFile(path, content, MaxSvgBytes) >= 0)
        {
            if (const std::shared_ptr<ClientSession> session = _sessions.getSession(clientId))
            {
                if (!FileUtil::writeFileAtomic(path, session->processSVGContent(content)))
                    LOG_ERR("Cannot rewrite the images of download [" << downloadId << ']');
            }
        }
    }

    _registeredDownloadLinks[downloadId] = url;
    return true;
}

bool DocumentBroker::forwardToClient(const std::shared_ptr<Message>& payload)
{
    assertCorrectThread();
    const std::string& forward = payload->forwardToken();
    LOG_TRC("Forwarding payload to [" << forward << "]: " << payload->abbreviated());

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
        return false;
    }

    // The conflict copy's answer is the broker's, also once its view has left.
    if (_saveUpload.isConflictCopyOf(target) &&
        (payload->firstTokenMatches("saveas:") ||
         (payload->firstTokenMatches("error:") && payload->tokens().size() >= 2 &&
          payload->tokens().tokenEquals(1, "cmd=saveas"))))
    {
        _saveUpload.handleConflictCopyReply(payload);
        return true;
    }

    const std::shared_ptr<ClientSession> session = _sessions.getSession(target);
    if (!session && _saveUpload.handleOrphanedSaveReply(target, payload))
        return true;
    if (!session)
    {
        LOG_WRN("Client session [" << target
                                   << "] not found to forward message: " << payload->abbreviated());
        return false;
    }
    return session->handleKitToClientMessage(payload);
}

void DocumentBroker::handleSlideLayerResponse(const std::shared_ptr<Message>& message)
{
    forwardToClient(message);
}

// ---- The remote-protocol relay and broadcasts -----------------------------------------------

void DocumentBroker::forwardKrpToSession(const char* data, std::size_t length)
{
    const std::shared_ptr<ClientSession> session = _sessions.getWriteableSession();
    if (!session)
        return;
    std::string frame = "krp: ";
    frame.append(data, length);
    session->sendBinaryFrame(frame);
}

std::size_t DocumentBroker::broadcastMessage(const std::string& text) const
{
    assertCorrectThread();
    // A view's own text may be broadcast (a view leaving, a follow-me step).
    LOG_DBG("Broadcasting message [" << Anonymizer::escapeForLog(text) << "] to all "
                                     << _sessions.getSessionCount() << " sessions.");
    std::size_t count = 0;
    for (const auto& [id, session] : _sessions.getAll())
        if (!session->isCloseFrame() && session->sendTextFrame(text))
            ++count;
    return count;
}

void DocumentBroker::sendLastModifiedTime(const std::shared_ptr<ClientSession>& session)
{
    const std::string& time = getStorageManager().getLastModifiedServerTimeString();
    if (time.empty())
        return;
    const std::string text = "lastmodtime: " + time;
    if (session)
        session->sendTextFrame(text);
    broadcastMessage(text);
}

void DocumentBroker::broadcastSaveOutcome(bool success, const std::string& result,
                                          const std::string& errorMsg)
{
    std::string error = ZIRAProtocol::abbreviateMessage(errorMsg);
    std::replace(error.begin(), error.end(), '"', '\'');
    Poco::JSON::Object::Ptr outcome = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    outcome->set("command", "save");
    outcome->set("success", success);
    outcome->set("result", result);
    outcome->set("errorMsg", error);
    broadcastMessage("commandresult: " + JsonUtil::stringifyObject(outcome));
}

void DocumentBroker::setKitLogLevel(const std::string& level)
{
    assertCorrectThread();
    if (const std::shared_ptr<ChildProcess> child = getChildProcess())
        child->sendFrame("setloglevel " + level);
}
