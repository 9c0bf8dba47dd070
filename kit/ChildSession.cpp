// The kit session's life cycle, its small helpers and its command dispatcher.

#include "kit/ChildSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Protocol.hpp"
#include "common/TileDesc.hpp"
#include "common/TraceEvent.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/KitWebSocket.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace
{

// How long an edit counts as recent, for both recordEditTime and getRecentEditCount.
constexpr auto EditTimeWindow = std::chrono::seconds(15);

std::ostream& operator<<(std::ostream& os, const Util::Rectangle& rect)
{
    // Widened before subtracting, so that edges far apart do not overflow an int. Edges 10, 20,
    // 110, 70 print as "10, 20 100x50".
    return os << rect.left << ", " << rect.top << ' '
              << (static_cast<long long>(rect.right) - rect.left) << 'x'
              << (static_cast<long long>(rect.bottom) - rect.top);
}

/// A rectangle with 64-bit edges: the sums of tile and area edges never overflow.
struct Area
{
    std::int64_t left;
    std::int64_t top;
    std::int64_t right;
    std::int64_t bottom;
};

Area areaOf(const Util::Rectangle& rect)
{
    return {rect.left, rect.top, rect.right, rect.bottom};
}

/// Whether two rectangles meet; touching edges count.
bool intersects(const Area& a, const Area& b)
{
    // The later start must not lie past the earlier end on either axis: 0 to 100 and 100 to 200
    // meet, as 100 <= 100.
    return std::max(a.left, b.left) <= std::min(a.right, b.right) &&
           std::max(a.top, b.top) <= std::min(a.bottom, b.bottom);
}

/// The user configuration folder of the desktop data ("settings/userconfig" in the
/// application data folder).
std::string userConfigDir()
{
    Poco::Path path = DesktopPaths::getAppDataDir();
    // Makes sure the last part of the path is taken as a folder and not as a file name before more
    // folders are appended.
    path.makeDirectory();
    path.pushDirectory("settings");
    path.pushDirectory("userconfig");
    return path.toString();
}

/// Restores the kit's input processing when a long engine operation ends, also by exception.
/// Meanwhile the watchdog of the session's own kit poll (the one its connection belongs to)
/// is paused: with several documents open, the others' polls keep theirs.
class ProcessInputGuard
{
public:
    // The old input state is read in the initialiser list, before the body switches input off.
    // Without a handler nothing is switched and no watchdog is paused.
    explicit ProcessInputGuard(const std::shared_ptr<ProtocolHandlerInterface>& handler)
        : _handler(handler), _poll(kitPollOf(handler.get())),
          _wasEnabled(handler ? handler->processInputEnabled() : true)
    {
        if (_handler)
            _handler->enableProcessInput(false);
        if (_poll)
            _poll->pauseWatchdog();
    }

    ~ProcessInputGuard()
    {
        if (_poll)
            _poll->resumeWatchdog();
        // Puts back the earlier state instead of plain true, so an inner guard does not switch
        // input on while an outer one still wants it off.
        if (_handler)
            _handler->enableProcessInput(_wasEnabled);
    }

    ProcessInputGuard(const ProcessInputGuard&) = delete;
    ProcessInputGuard& operator=(const ProcessInputGuard&) = delete;

private:
    static std::shared_ptr<KitSocketPoll> kitPollOf(ProtocolHandlerInterface* handler)
    {
        // A null handler or one of another kind gives null here, and the guard then leaves the
        // watchdog alone.
        if (const auto* kitHandler = dynamic_cast<const KitWebSocketHandler*>(handler))
            return kitHandler->getSocketPoll();
        return nullptr;
    }

    // Shared ownership keeps handler and poll alive until the destructor has restored them, even
    // if the session lets go of its connection during the operation.
    std::shared_ptr<ProtocolHandlerInterface> _handler;
    std::shared_ptr<KitSocketPoll> _poll;
    bool _wasEnabled;
};

/// The first line of a message with the "password=" value and other secrets hidden.
std::string redactedAbbreviation(const char* buffer, int length)
{
    return Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(buffer, length));
}

/// "client-<id> <payload>": the frame the document routes to the session's client.
std::string clientFrame(std::string_view id, const char* buffer, int length)
{
    std::string message;
    // The 8 is "client-" plus the blank. Id 5 with payload "ping" gives "client-5 ping"; a null
    // buffer or a length of 0 or less gives the prefix alone.
    message.reserve(8 + id.size() + std::max(length, 0));
    message.append("client-").append(id).append(1, ' ');
    if (buffer && length > 0)
        message.append(buffer, static_cast<std::size_t>(length));
    return message;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

ChildSession::ChildSession(const std::shared_ptr<ProtocolHandlerInterface>& protocolHandler,
                           const std::string& id, const std::string& jailId,
                           const std::string& jailRoot, DocumentServices& docManager)
    : Session(protocolHandler, "ToMaster-" + id, id, false), _jailId(jailId), _jailRoot(jailRoot),
      _docManager(&docManager), _scripts(*this, &KitSocketPoll::pushToMainThread),
      _insertion(*this, jailId), _slides(*this, _insertion), _thumbnails(*this, _insertion),
      _slideRenderer(*this), _windowRenderer(*this), _clipboard(*this, _insertion),
      _saving(*this, _insertion, _thumbnails, _clipboard), _input(*this), _extraction(*this),
      _commandValues(*this)
{
    LOG_INF(getName() << ": ChildSession ctor [" << getId() << "]. JailRoot: [" << _jailRoot
                      << ']');
}

ChildSession::~ChildSession()
{
    LOG_INF(getName() << ": ~ChildSession dtor [" << getId() << ']');
    // Nothing may leave a destructor: the engine wrapper throws when it cannot reach the engine.
    try
    {
        disconnect();
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(getName() << ": Exception while unloading the view: " << ex.what());
    }
    // In a block of its own, so that the script calls are cancelled even when the disconnect above
    // has thrown.
    try
    {
        _scripts.cancelPendingScriptCalls();
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(getName() << ": Exception while cancelling script calls: " << ex.what());
    }
}

void ChildSession::disconnect()
{
    _owner.check();
    // The exchange lets just the first call through, so the destructor may call this again after
    // an explicit disconnect without unloading the view twice.
    if (_disconnected.exchange(true))
        return;

    // A negative id means the view never came into being: the document is not told of an unload
    // and the client gets no "unloaded:" message.
    if (_viewId < 0)
    {
        LOG_WRN(getName() << ": Skipping unload on incomplete view [" << getId()
                          << "], viewId: " << _viewId);
        return;
    }

    if (!_docManager)
        return;

    _docManager->onUnload(*this);
    // Sent after onUnload, so the number of views is the one that holds once this view has been
    // unloaded.
    sendTextFrame("unloaded: viewid=" + std::to_string(_viewId) +
                  " views=" + std::to_string(_docManager->getEngineViewsCount()));
}

// ---------------------------------------------------------------------------------------------
// Sending

bool ChildSession::sendTextFrame(const char* buffer, int length)
{
    _owner.check();
    if (!_docManager)
    {
        LOG_TRC(
            getName() << ": No DocManager; dropping message to client-" << getId() << ": "
                      << Anonymizer::redactSecrets(std::string_view(buffer, std::max(length, 0))));
        return false;
    }

    // The session does not write to its own connection here: the frame goes through the document,
    // and the prefix names the client it is for. The result is that of the document's send.
    return _docManager->sendFrame(clientFrame(getId(), buffer, length),
                                  DocumentServices::WSOpCode::Text);
}

bool ChildSession::sendBinaryFrame(const char* buffer, int length)
{
    _owner.check();
    if (!_docManager)
    {
        // Only the fact is logged; binary content stays out of the log.
        LOG_TRC(getName() << ": No DocManager; dropping binary to client-" << getId());
        return false;
    }

    return _docManager->sendFrame(clientFrame(getId(), buffer, length),
                                  DocumentServices::WSOpCode::Binary);
}

// ---------------------------------------------------------------------------------------------
// Helpers of the view

TilePrioritizer::Priority ChildSession::getTilePriority(const TileDesc& tile) const
{
    // A preview (a request with an id) comes last, then the tiles of other parts.
    if (tile.getId() >= 0 || tile.getPart() != _partId)
        return tile.getId() < 0 ? 1 : 0;

    // From here on the tile is no preview and belongs to this view's part. The values are taken as
    // 64-bit before position and size are added up.
    const std::int64_t x = tile.getTilePosX();
    const std::int64_t y = tile.getTilePosY();
    const std::int64_t width = tile.getTileWidth();
    const std::int64_t height = tile.getTileHeight();
    const Area area{x, y, x + width, y + height};
    // The cursor is tested first, so a tile under it gets the top rank even when it lies outside
    // the visible area.
    if (intersects(area, areaOf(_cursor)))
        return 5;
    const Area visible = areaOf(_clientVisibleArea);
    if (intersects(area, visible))
        return 4;
    // The preload area: one tile more on every side.
    const Area preload{visible.left - width, visible.top - height, visible.right + width,
                       visible.bottom + height};
    // With a visible width of 0 to 1000 and tiles 256 wide, the preload area runs from -256 to
    // 1256. At a visible height, a tile at x 1200 gets 3 and one at x 2000 gets 2.
    if (intersects(area, preload))
        return 3;
    // Far away but on the right part still ranks above tiles of other parts (1) and previews (0).
    return 2;
}

std::string ChildSession::getViewPropertiesText() const
{
    // The separator is always there, so the text is never empty, even without a watermark and a
    // rendered state.
    return getWatermarkText() + '|' + _viewRenderedState;
}

std::string ChildSession::getViewSummary() const
{
    std::ostringstream oss;
    oss << "view: " << _viewId << ", session " << getId() << ", " << (isReadOnly() ? "ro" : "rw")
        << ", user: '" << getUserNameAnonym() << "', " << (_isDocLoaded ? "loaded" : "loading")
        << ", type: " << _docType << ", lang: " << getLang();
    return oss.str();
}

void ChildSession::recordEditTime()
{
    const auto now = std::chrono::steady_clock::now();
    _editTimes.push_back(now);
    // Times are appended from a steady clock, so the oldest is at the front and the loop can stop
    // at the first recent one. An edit exactly 15 seconds old still counts.
    while (!_editTimes.empty() && now - _editTimes.front() > EditTimeWindow)
        _editTimes.pop_front();
    if (_docManager)
        _docManager->updateEditorView(_viewId, static_cast<int>(_editTimes.size()));
}

int ChildSession::getRecentEditCount()
{
    const auto now = std::chrono::steady_clock::now();
    // Pruned again here because time passes without edits too. Edits at 0, 10 and 20 seconds leave
    // two right after the last one, but only one when asked at 26 seconds.
    while (!_editTimes.empty() && now - _editTimes.front() > EditTimeWindow)
        _editTimes.pop_front();
    return static_cast<int>(_editTimes.size());
}

void ChildSession::updateInputSequence(const StringVector& tokens)
{
    if (tokens.size() < 2)
        return;
    // The sequence number is looked for in the last token only; anywhere else in the command it is
    // ignored.
    const std::string_view last = tokens.view(tokens.size() - 1);
    constexpr std::string_view Name = "sequence=";
    if (last.size() < Name.size() + 1 || last.substr(0, Name.size()) != Name)
        return;
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(last.substr(Name.size()), pos);
    // The number only ever rises. After 12, a late "sequence=11" changes nothing, and neither does
    // a value that fails to parse.
    if (result.ok() && result.value > _inputSequence)
        _inputSequence = result.value;
}

std::string ChildSession::getInputSequenceSuffix() const
{
    // The leading blank lets callers append the suffix to a message directly. Until a positive
    // number has come in, the suffix is empty.
    if (_inputSequence > 0)
        return " inputSequence=" + std::to_string(_inputSequence);
    return std::string();
}

std::string ChildSession::addInputSequence(const std::string& json) const
{
    if (_inputSequence < 1)
        return json;
    // The last closing brace is taken as the end of the outer object. Text without one is returned
    // unchanged.
    const std::size_t pos = json.rfind('}');
    if (pos == std::string::npos)
        return json;
    std::string member;
    // A comma is needed unless the object is empty. With number 7, {"a":1} becomes
    // {"a":1,"inputSequence":7} and {} becomes {"inputSequence":7}.
    if (pos == 0 || json[pos - 1] != '{')
        member = ",";
    member += "\"inputSequence\":" + std::to_string(_inputSequence);
    std::string result = json;
    result.insert(pos, member);
    return result;
}

void ChildSession::parseShapeRectangle(const std::string& payload)
{
    Poco::JSON::Object::Ptr object;
    // A payload that is not JSON, or has no "rectangle", is dropped quietly and the last known
    // area stays.
    if (!JsonUtil::parseJSON(payload, object))
        return;
    std::string rectangle;
    if (!JsonUtil::findJSONValue(object, "rectangle", rectangle))
        return;
    setGraphicSelectionArea(rectangle);
}

// The area is stored as the cursor, so getTilePriority ranks the tiles under a selected graphic
// like those under the text cursor. Input that cannot be used leaves the previous rectangle in
// place.
void ChildSession::setGraphicSelectionArea(const std::string& payload)
{
    try
    {
        const Util::Rectangle rect = Util::parseRectangle(payload);
        // "EMPTY" and other shapes parse as nothing, and a rectangle without area is none.
        if (rect.right != rect.left && rect.bottom != rect.top)
            _cursor = rect;
    }
    catch (const std::exception& ex)
    {
        LOG_WRN(getName() << ": Ignoring a cursor that is not a rectangle: " << ex.what());
    }
}

bool ChildSession::sendProgress(const std::string& phase, const std::string& extra,
                                const std::string& forcedId)
{
    // Nothing is escaped here: `phase` and `forcedId` must be fit for a JSON string, and `extra`
    // must consist of complete members. Phase "start" with extra "text":"Loading" gives progress:
    // { "id":"start", "text":"Loading" }.
    std::string message = "progress: { \"id\":\"" + phase + '"';
    // The kit session does not track background saves, so there is no "type":"bg" member.
    if (!extra.empty())
        message += ", " + extra;
    if (!forcedId.empty())
        message += ", \"forceid\": \"" + forcedId + '"';
    message += " }";
    return sendTextFrame(message);
}

void ChildSession::dumpState(std::ostream& os)
{
    Session::dumpState(os);

    const std::size_t pending = _scripts.getPendingProxyCallCount();

    // Of the exports in flight only the first URL is printed, next to their number; the check for
    // an empty list must come before front().
    os << std::boolalpha << "\n\tviewId: " << _viewId << "\n\tpartId: " << _partId
       << "\n\tcursor: " << _cursor << "\n\tcanonicalViewId: " << _canonicalViewId
       << "\n\tisDocLoaded: " << _isDocLoaded
       << "\n\tisDocPasswordToModifyEntered: " << _isDocPasswordToModifyEntered
       << "\n\tisRestrictedUser: " << _isRestrictedUser
       << "\n\tisVectorRendering: " << _commandValues.isVectorRendering()
       << "\n\tisRemoteLink: " << _isRemoteLink
       << "\n\tvectorParts: " << _commandValues.getVectorParts().size()
       << "\n\tinputSequence: " << _inputSequence << "\n\tdocType: " << _docType
       << "\n\tcopyingToClipboard: " << _clipboard.isCopyingToClipboard() << "\n\texportAsWopiUrl: "
       << (_saving.getExportAsWopiUrls().empty() ? std::string()
                                                 : _saving.getExportAsWopiUrls().front())
       << "\n\texportsInFlight: " << _saving.getExportAsWopiUrls().size()
       << "\n\tviewRenderedState: " << _viewRenderedState
       << "\n\tisDumpingTiles: " << _isDumpingTiles
       << "\n\tclientVisibleArea: " << _clientVisibleArea << "\n\thasKRP: " << false
       << "\n\tKRPContext?: " << true << "\n\tpendingProxyCallIds: " << pending
       << "\n\tbackgroundDownloadAs: none"
       << "\n\tthumbnailSizes:";
    for (const auto& size : _thumbnails.getThumbnailSizes())
        os << ' ' << size.first << 'x' << size.second;
    os << '\n';
}

// ---------------------------------------------------------------------------------------------
// The command dispatcher

void ChildSession::_handleInput(const char* buffer, int length)
{
    _owner.check();
    // A false result is only logged. Telling the client about an error is up to the dispatcher and
    // the handlers.
    if (!handleCommand(buffer, length))
        LOG_TRC(getName() << ": Command [" << redactedAbbreviation(buffer, length)
                          << "] not handled");
}

bool ChildSession::handleCommand(const char* buffer, int length)
{
    _owner.check();
    LOG_TRC(getName() << ": handling [" << redactedAbbreviation(buffer, length) << ']');

    std::string_view firstLine;
    if (buffer && length > 0)
    {
        // Only the first line is split into tokens. A handler that needs the lines after it reads
        // them from the buffer and length it is given.
        firstLine = std::string_view(buffer, static_cast<std::size_t>(length));
        firstLine = firstLine.substr(0, firstLine.find('\n'));
    }
    const StringVector tokens =
        StringVector::tokenizeBuffer(firstLine.data(), firstLine.size(), ' ');
    const std::string word = tokens[0];

    // Read before the stamp below overwrites it, because the replay for "useractive" needs the
    // time of the previous activity.
    const auto lastActivity = getLastActivityTime();
    // The match is on any part of the word, so "tileprocessed" is left out just like "tile". Such
    // messages do not count as activity of the user.
    if (word.find("tile") == std::string::npos && word.find("status") == std::string::npos &&
        word.find("state") == std::string::npos && word != "userinactive")
    {
        stampLastActivity();
    }

    // Done before the handler marks the session active, and with the old time, so that the replay
    // covers the whole gap.
    if (word == "useractive" && _docManager && _docManager->hasOVKitDocument())
        replayMissedState(lastActivity);

    // A message without tokens matches no row.
    const CommandRow* row = tokens.empty() ? nullptr : findCommand(word);
    // Before the document is loaded, an unknown word gets this error as well, because it has no
    // row. Once it is loaded, an unknown word is accepted silently.
    if (!_isDocLoaded && !(row && row->preLoad))
    {
        sendTextFrameAndLogError("error: cmd=" + word + " kind=nodocloaded");
        return false;
    }
    if (!row)
        return true; // Unknown: nothing to do.

    // Declared out here so that the zone spans the handler call and not just the block that starts
    // it.
    std::optional<ProfileZone> zone;
    if (!row->isInline)
    {
        zone.emplace("ChildSession::_handleInput:" + word, std::string());
        updateInputSequence(tokens);
    }

    // Rows marked readOnlyByHandler skip this check and leave the decision to their handler; the
    // others are refused here, before any guard is set up.
    if (!row->readOnlyByHandler && refuseIfReadOnly(word))
        return false;

    // Lives until this method returns, so input and watchdog come back only after the handler has
    // ended or thrown.
    std::optional<ProcessInputGuard> guard;
    if (row->guarded)
        guard.emplace(getProtocol());
    const bool result = (this->*row->handler)(buffer, length, tokens);

    // The row may fix the answer whatever the handler returned; only CommandResult::Handler passes
    // the handler's own result on.
    switch (row->result)
    {
    case CommandResult::AlwaysTrue:
        return true;
    case CommandResult::AlwaysFalse:
        return false;
    case CommandResult::Handler:
        break;
    }
    return result;
}

// True means refused, with the error already sent, so the caller just stops. A command without a
// readOnlyKind is allowed in read-only sessions too.
bool ChildSession::refuseIfReadOnly(std::string_view word)
{
    const CommandRow* row = findCommand(word);
    if (!isReadOnly() || !row || row->readOnlyKind.empty())
        return false;
    sendTextFrameAndLogError("error: cmd=" + std::string(word) +
                             " kind=" + std::string(row->readOnlyKind));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Inline commands

bool ChildSession::handleLoad(const char*, int, const StringVector& tokens)
{
    if (_isDocLoaded)
    {
        sendTextFrameAndLogError("error: cmd=load kind=docalreadyloaded");
        return false;
    }
    // A failed load leaves the flag false, so the client may send "load" again, while the commands
    // that need a document stay refused.
    _isDocLoaded = loadDocument(tokens);
    LOG_TRC(getName() << ": isDocLoaded state after loadDocument: " << _isDocLoaded);
    return _isDocLoaded;
}

bool ChildSession::handleNothing(const char*, int, const StringVector&)
{
    return true;
}

bool ChildSession::handleAddConfig(const char*, int, const StringVector& tokens)
{
    // Any argument other than "reset" adds the configuration.
    const std::string option = tokens.tokenEquals(1, "reset") ? "resetconfig" : "addconfig";
    if (_docManager)
        ovkit::setOption(_docManager->getOVKit().get(), option, userConfigDir());
    return true;
}

bool ChildSession::handleUserPersistence(const char*, int, const StringVector& tokens)
{
    if (tokens.size() < 2)
        return true;

    const std::string_view value = tokens.view(1);
    // The preset values cover "false" and also every text not known below.
    UserPersistenceMode mode = UserPersistenceMode::None;
    const char* text = "false";
    if (value == "true")
    {
        mode = UserPersistenceMode::True;
        text = "true";
    }
    else if (value == "otheruser")
    {
        mode = UserPersistenceMode::OtherUser;
        text = "otheruser";
    }
    else if (value == "noowner")
    {
        mode = UserPersistenceMode::NoOwner;
        text = "noowner";
    }
    // Remembered even when no document is loaded yet; the engine is told here only if one is.
    _userPersistenceMode = mode;

    if (_isDocLoaded && _docManager && _docManager->hasOVKitDocument())
    {
        const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
        // The option call names no view, so this session's view must be made the current one
        // first.
        ovkit::setView(doc.get(), _viewId);
        ovkit::setViewOptionText(doc.get(), "userpersistence", text);
    }
    return true;
}

bool ChildSession::handleDownloadAs(const char*, int, const StringVector&)
{
    // Answered by the server; a stray one is ignored.
    LOG_WRN(getName() << ": Ignoring downloadas: the server handles it");
    return false;
}

bool ChildSession::handleUserActive(const char*, int, const StringVector&)
{
    // What the view missed was replayed before the dispatch.
    _isActive = true;
    return true;
}

bool ChildSession::handleUserInactive(const char*, int, const StringVector&)
{
    // Cleared before the document is asked to trim, so that this session already counts as
    // inactive by then.
    _isActive = false;
    if (_docManager)
        _docManager->trimIfInactive();
    return true;
}

bool ChildSession::handleAllowLinkUpdate(const char*, int, const StringVector&)
{
    if (_docManager)
        ovkit::setOption(_docManager->getOVKit().get(), "allowlinkupdate", "");
    return true;
}

bool ChildSession::handleToggleTileDumping(const char*, int, const StringVector& tokens)
{
    // Only "true" switches dumping on; any other argument switches it off.
    _isDumpingTiles = tokens.tokenEquals(1, "true");
    return true;
}

bool ChildSession::handleViewParked(const char*, int, const StringVector& tokens)
{
    int value = 0;
    // Exactly one argument is accepted, as in "viewparked value=1". Any value other than 0 parks
    // the view.
    if (tokens.size() != 2 || !ZIRAProtocol::getTokenInteger(tokens.view(1), "value", value))
    {
        sendTextFrameAndLogError("error: cmd=viewparked kind=syntax");
        return false;
    }
    if (_docManager)
        _docManager->setViewParked(_viewId, value != 0);
    return true;
}

bool ChildSession::handleTraceEventRecording(const char*, int, const StringVector& tokens)
{
    // Read once per process, so a later change of the setting is not noticed here.
    static const bool enabled = ConfigUtil::getConfigValue<bool>("trace_event[@enable]", false);
    if (!enabled || tokens.size() < 2 || !_docManager)
        return true;

    TVKit* kit = _docManager->getOVKit().get();
    if (tokens.tokenEquals(1, "start"))
    {
        // The engine and the kit record separately, so both are started here and both stopped
        // below. This works on the whole process and not just on the session that asked.
        ovkit::setOption(kit, "traceeventrecording", "start");
        TraceEvent::startRecording();
        LOG_INF(getName() << ": Trace Event recording in this Kit process turned on (might have "
                             "been on already)");
    }
    else if (tokens.tokenEquals(1, "stop"))
    {
        ovkit::setOption(kit, "traceeventrecording", "stop");
        TraceEvent::stopRecording();
        LOG_INF(getName() << ": Trace Event recording in this Kit process turned off (might have "
                             "been off already)");
    }
    return true;
}

bool ChildSession::handleKvbLogOverride(const char*, int, const StringVector& tokens)
{
    if (!_docManager)
        return true;
    TVKit* kit = _docManager->getOVKit().get();
    if (tokens.size() < 2 || tokens.tokenEquals(1, "default"))
    {
        // No value: the engine goes back to its own default.
        try
        {
            // Passing no value is different from passing an empty text. An engine that refuses it
            // only causes a warning, and the command still succeeds.
            ovkit::setOption(kit, "kvblogoverride", std::nullopt);
        }
        catch (const ovkit::EngineError&)
        {
            LOG_WRN(getName() << ": The engine cannot reset its log override");
        }
    }
    else if (tokens.tokenEquals(1, "off"))
        ovkit::setOption(kit, "kvblogoverride", "-WARN-INFO");
    else
        ovkit::setOption(kit, "kvblogoverride", tokens[1]);
    return true;
}

bool ChildSession::handleSetViewReadOnly(const char*, int, const StringVector& tokens)
{
    std::string value;
    // Only the exact value "true" asks for read-only; a missing or different value asks for an
    // editable view.
    const bool readOnly =
        ZIRAProtocol::getTokenString(tokens.view(1), "value", value) && value == "true";

    // A view the server made read-only stays so, whatever the client asks.
    bool effective = readOnly || isReadOnly();
    // Until the password to modify has been entered the view stays read-only, so even
    // "value=false" in an otherwise editable session ends up as true here.
    if (_docManager && _docManager->hasPasswordToModify() && !_isDocPasswordToModifyEntered)
        effective = true;

    if (_docManager && _docManager->hasOVKitDocument())
    {
        const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
        ovkit::setView(doc.get(), _viewId);
        // Comments and redlines follow the same decision, so the three settings must change
        // together. Only the engine's view is altered: the session's own isReadOnly(), which
        // refuseIfReadOnly goes by, is not changed here.
        ovkit::setViewReadOnly(doc.get(), _viewId, effective);
        ovkit::setAllowChangeComments(doc.get(), _viewId, !effective);
        ovkit::setAllowManageRedlines(doc.get(), _viewId, !effective);
        LOG_DBG(getName() << ": setviewreadonly: viewId=" << _viewId << " readOnly=" << effective);
    }
    return true;
}
