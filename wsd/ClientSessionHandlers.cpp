// The client protocol's inbound side: `ClientSession::_handleInput` and its handlers.
//
// Every message of the page goes through the same steps: the session and its broker are
// checked, the broker's hook sees the message first, the page's diagnostics are logged, user
// activity is stamped, and then the first word picks one route of `Routes`. A route answers the
// page, changes the view state the session keeps, calls the broker or the AI assistant, or
// forwards the message to the kit. Words tabled before the document check are served before
// the page has loaded a document; every other word then gets "kind=nodocloaded".
//
// Client text reaches the log only through `loggable` (secrets hidden, control bytes escaped),
// so one message gives at most one line per log site and no credential.
//
// Threads: the broker's poll thread, one message at a time, like the rest of the session.

#include "wsd/ClientSession.hpp"
#include "wsd/ClientSessionRequest.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "kit/Kit.hpp"
#include "wsd/AIChatSession.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace
{

using clientrequest::loggable;
using clientrequest::Request;

using Handler = bool (*)(const Request&);

// ---- The handshake, diagnostics and log control ---------------------------------------------

/// The whole token as an unsigned decimal or a floating-point number.
template <typename T> bool parseWhole(std::string_view token, T& value)
{
    // from_chars stops at the first character that does not fit, so the end check is what refuses
    // "12ab", which would otherwise pass as 12. An empty token and a number too large for T come
    // back as an error code, and a minus sign is refused when T is unsigned.
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Checks the page's version before anything is answered, reads the optional clock values for the
// log, then sends the versions and rotates the clipboard key. A page refused for its version gets
// the error alone and no new key.
bool handleHandshake(const Request& request)
{
    const StringVector& tokens = request.tokens;
    if (tokens.size() < 2)
        return request.replyError("badprotocolversion");

    // A version whose parts are no numbers throws: logged by the session base, no reply.
    const auto [major, minor, patch] = ZIRAProtocol::parseVersion(tokens.view(1));
    const auto [ourMajor, ourMinor, ourPatch] =
        ZIRAProtocol::parseVersion(ZIRAProtocol::getProtocolVersion());
    // The patch number takes no part in the comparison: 1.2.3 and 1.2.9 get along, 1.2.3 and 1.3.0
    // do not.
    if (major != ourMajor || minor != ourMinor)
        return request.replyError("badprotocolversion");

    // The clock readings are optional. When they are missing or unreadable the log line is skipped
    // and the handshake still succeeds.
    if (tokens.size() >= 4)
    {
        std::uint64_t dateNow = 0;
        double performanceNow = 0;
        // NaN fails both comparisons and infinity fails the upper one. The upper bound is needed
        // because converting a double beyond the range of the integer type is undefined behaviour,
        // and the reading is multiplied by 1000 before the cast.
        if (parseWhole(tokens.view(2), dateNow) && parseWhole(tokens.view(3), performanceNow) &&
            performanceNow > 0 &&
            performanceNow < static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 1000)
        {
            // The page's clock readings only explain its time stamps in the log; unsigned
            // arithmetic keeps any reading well defined.
            const std::uint64_t epoch =
                dateNow * 1000 - static_cast<std::uint64_t>(performanceNow * 1000);
            // Both readings are in milliseconds and the result is in microseconds. With Date.now()
            // 1700000000000 and performance.now() 2500.5 the line ends in 1700000000000000 -
            // 2500500 = 1699999997499500, the moment the page's performance clock started.
            LOG_INF("Client timestamps: Date.now():" << dateNow << ", performance.now():"
                                                     << tokens.view(3) << " => " << epoch);
        }
    }

    request.session.sendTextFrame("ziraserver " + Util::getVersionJSON(false));
    request.session.sendTextFrame("ovkitversion " + getOVKitVersion());
    request.session.rotateClipboardKey(true);
    return true;
}

// Serves both "jserror" and "jsexception", also before a document is loaded. It takes the whole
// message, so what follows the first line is logged too.
bool handleJsError(const Request& request)
{
    LOG_ERR(request.session.getName() << ": " << loggable(request.message));
    return true;
}

bool handlePing(const Request& request)
{
    request.session.sendTextFrame("pong rendercount=" +
                                  std::to_string(request.docBroker->getRenderedTileCount()));
    return true;
}

// Answers at once with an empty list; the kit is not asked.
bool handlePartPageRectangles(const Request& request)
{
    request.session.sendTextFrame("partpagerectangles: ");
    return true;
}

/// The process-wide level, which a client may move between these two.
constexpr Log::Level LeastVerbose = Log::Level::Fatal;
// The range check in `handleLogLevelOverride` relies on levels being numbered upwards from severe
// to chatty, so the least verbose level is the lower bound and this one the upper.
constexpr Log::Level MostVerbose = Log::Level::Notice;

// Announces the change before making it, because the second log line is already subject to the new
// level.
void setLogLevelOverride(Log::Level level, const char* how)
{
    const std::string name(Log::nameOf(level));
    LOG_INF("Client sets thread-local logging level to the " << how << " allowed [" << name << ']');
    Log::setLevel(name);
    LOG_INF("Thread-local logging level was set to [" << name << ']');
}

// Takes "default", "verbose", "terse", or a level as Poco names or numbers it. The page gets no
// reply in any case; refusals show up in the log.
bool handleLogLevelOverride(const Request& request)
{
    const StringVector& tokens = request.tokens;
    if (tokens.size() < 2)
        return false;

    const std::string value = tokens[1];
    if (value == "default")
    {
        LOG_INF("Thread-local logging level being set to default [" << Log::getLevel() << ']');
        Log::setLevel(Log::getLevelName());
        return false;
    }
    if (value == "verbose")
    {
        setLogLevelOverride(MostVerbose, "most verbose");
        return false;
    }
    if (value == "terse")
    {
        setLogLevelOverride(LeastVerbose, "least verbose");
        return false;
    }

    try
    {
        // parseLevel takes names as well as numbers and throws a Poco exception for anything else,
        // which the catch below turns into a warning that leaves the level alone. A valid level
        // can still be refused here: "debug" is one, but it is chattier than the upper bound.
        const int number = Poco::Logger::parseLevel(value);
        if (number >= static_cast<int>(LeastVerbose) && number <= static_cast<int>(MostVerbose))
        {
            LOG_INF("Thread-local logging level being set to [" << loggable(value) << ']');
            // By the level's own name: "3" and "Warning" are levels, but no name of ours.
            Log::setLevel(std::string(Log::nameOf(static_cast<Log::Level>(number))));
        }
        else
            LOG_WRN("Client tries to set logging level to ["
                    << loggable(value) << "] which is outside of bounds ["
                    << Log::nameOf(LeastVerbose) << ',' << Log::nameOf(MostVerbose) << ']');
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Exception while handling loggingleveloverride message: "
                << loggable(exc.displayText()));
    }
    return false;
}

// ---- View state and presentation follow -------------------------------------------------------

/// Token `index` as the integer `name`.
bool readInteger(const StringVector& tokens, std::size_t index, std::string_view name, int& value)
{
    // The index is checked first, so a message that is too short reads as a syntax error. The name
    // has to match as well, which means that callers fix the order of the fields.
    return index < tokens.size() && ZIRAProtocol::getTokenInteger(tokens.view(index), name, value);
}

// Takes "x", "y", "width" and "height" in this order, optionally followed by both split positions.
// Everything is parsed into locals first, so a malformed message leaves the stored view untouched.
bool handleClientVisibleArea(const Request& request)
{
    const StringVector& tokens = request.tokens;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int splitX = 0;
    int splitY = 0;
    const bool split = tokens.size() == 7;
    // Five tokens mean no split and seven mean a split. Six, with one split position alone, is a
    // syntax error.
    if ((tokens.size() != 5 && !split) || !readInteger(tokens, 1, "x", x) ||
        !readInteger(tokens, 2, "y", y) || !readInteger(tokens, 3, "width", width) ||
        !readInteger(tokens, 4, "height", height) ||
        (split &&
         (!readInteger(tokens, 5, "splitx", splitX) || !readInteger(tokens, 6, "splity", splitY))))
    {
        logSyntaxErrorDetails(tokens, request.firstLine);
        return true;
    }

    ClientSession::ViewState& view = request.session.viewState();
    // A message without split positions keeps the ones stored earlier; it does not reset them to
    // 0.
    if (split)
    {
        view.splitX = splitX;
        view.splitY = splitY;
    }
    // A negative width or height becomes 0, giving an empty area, while x and y are taken as they
    // come.
    view.visibleArea = Rectangle::fromXYWH(x, y, std::max(width, 0), std::max(height, 0));
    // The area is stored together with the part and mode it was reported for, because
    // "setclientpart" changes `view.part` without touching the area.
    view.visibleAreaPart = view.part;
    view.visibleAreaMode = view.selectedMode;
    return request.forwardMessage();
}

// The four tile sizes are required and are stored together or not at all. Further tokens are
// tolerated, unlike in `handleClientVisibleArea`.
bool handleClientZoom(const Request& request)
{
    const StringVector& tokens = request.tokens;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int twipWidth = 0;
    int twipHeight = 0;
    if (tokens.size() < 5 || !readInteger(tokens, 1, "tilepixelwidth", pixelWidth) ||
        !readInteger(tokens, 2, "tilepixelheight", pixelHeight) ||
        !readInteger(tokens, 3, "tiletwipwidth", twipWidth) ||
        !readInteger(tokens, 4, "tiletwipheight", twipHeight))
    {
        logSyntaxErrorDetails(tokens, request.firstLine);
        return true;
    }

    ClientSession::ViewState& view = request.session.viewState();
    view.tileWidthPixel = pixelWidth;
    view.tileHeightPixel = pixelHeight;
    view.tileWidthTwips = twipWidth;
    view.tileHeightTwips = twipHeight;
    int zoom = 0;
    // The zoom is looked for at token 6; token 5 is not read here. If it is missing, malformed,
    // zero or negative, the previous `zoomPercent` stays.
    if (readInteger(tokens, 6, "zoompercent", zoom) && zoom > 0)
        view.zoomPercent = zoom;
    return request.forwardMessage();
}

/// Token `index` as "part=" with digits or a braced GUID.
bool readPart(const StringVector& tokens, std::size_t index, std::string& part)
{
    // The part stays text because it may be a GUID. `part` may already have been written when the
    // last check fails, so callers use it only after true.
    return index < tokens.size() &&
           ZIRAProtocol::getTokenString(tokens.view(index), "part", part) &&
           Util::isDigitsOrGuid(part);
}

// Text documents have one part: their part messages are dropped.

bool handleSetClientPart(const Request& request)
{
    if (request.session.isTextDocument())
        return false;
    std::string part;
    if (request.tokens.size() != 2 || !readPart(request.tokens, 1, part))
    {
        // A malformed part is logged and dropped without a reply, whereas `handleSelectClientPart`
        // answers its syntax errors.
        logSyntaxErrorDetails(request.tokens, request.firstLine);
        return false;
    }
    request.session.viewState().part = part;
    return request.forwardMessage();
}

// Checks the fields and passes the message on unchanged. Selecting a part does not change
// `view.part`; that is left to "setclientpart".
bool handleSelectClientPart(const Request& request)
{
    if (request.session.isTextDocument())
        return false;
    std::string part;
    int how = 0;
    if (request.tokens.size() != 3 || !readPart(request.tokens, 1, part) ||
        !readInteger(request.tokens, 2, "how", how))
        return request.replyError("syntax");
    return request.forwardMessage();
}

bool handleMoveSelectedClientParts(const Request& request)
{
    if (request.session.isTextDocument())
        return false;
    const StringVector& tokens = request.tokens;
    int position = 0;
    int intoSection = 0;
    // "intoSection" may be absent, but when a third token is there it must parse. Both values are
    // read just for this check; the kit gets the page's own text.
    if ((tokens.size() != 2 && tokens.size() != 3) ||
        !readInteger(tokens, 1, "position", position) ||
        (tokens.size() == 3 && !readInteger(tokens, 2, "intoSection", intoSection)))
        return request.replyError("syntax");
    // Moving parts changes the document, so an editable view stamps the modification time before
    // the message goes out.
    if (request.session.isEditable())
        request.docBroker->updateLastModifyActivityTime();
    return request.forwardMessage();
}

/// The number of entries of the comma-separated list that the token `name` of the first line
/// holds (0 without one), counted without splitting the list.
std::size_t listEntries(const StringVector& tokens, std::string_view name)
{
    // Starts at 1 because token 0 is the command word. The first token that matches decides.
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        const std::string_view token = tokens.view(i);
        // The '=' directly after the name keeps a longer name with the same beginning from
        // matching, and the size check makes that index valid. Entries are commas plus one:
        // "tileposx=0,3840,7680" gives 3, and an empty "tileposx=" still counts as 1.
        if (token.size() > name.size() && token.starts_with(name) && token[name.size()] == '=')
            return 1 + static_cast<std::size_t>(std::count(token.begin(), token.end(), ','));
    }
    return 0;
}

bool handleTileProcessed(const Request& request)
{
    // The limit is tested before the list is copied out or walked, so an oversized list costs one
    // pass over the tokens.
    if (listEntries(request.tokens, "wids") > ClientSession::MaxTilesPerMessage)
        return request.replyError("toolarge");
    std::string wids;
    if (request.tokens.size() != 2 ||
        !ZIRAProtocol::getTokenString(request.tokens.view(1), "wids", wids))
    {
        logSyntaxErrorDetails(request.tokens, request.firstLine);
        LOG_WRN("Invalid syntax for tileprocessed");
        return true;
    }

    // The acknowledged ids are handed to the session's tiles before the broker is asked, below, to
    // send what the view has requested.
    request.session.getTiles().forEachCommaItem(wids.data(), wids.size());

    request.docBroker->sendRequestedTiles(request.self);
    return true;
}

bool handleSetViewReadOnly(const Request& request)
{
    ClientSession& session = request.session;
    // A session that may not write has no edit mode to switch, so the message is dropped without a
    // reply.
    if (!session.isWritable() || session.isReadOnly())
        return false;

    std::string value;
    if (request.tokens.size() >= 2 &&
        ZIRAProtocol::getTokenString(request.tokens.view(1), "value", value))
    {
        // Exactly "true" means viewing; any other value switches editing on. Without a "value"
        // token the edit mode stays as it is, and the line is still forwarded.
        const bool viewing = value == "true";
        session.viewState().editMode = !viewing;
        // What was typed is saved before the view stops editing.
        if (viewing && !session.isLockedByPassword())
            request.docBroker->manualSave(request.self, true, true, std::string());
    }
    return request.forwardFirstLine();
}

/// The integer `key` of the JSON object that token 2 is.
bool readFollowMeValue(const StringVector& tokens, const std::string& key, int& value)
{
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(tokens[2]);
    if (!object)
        return false;
    const Poco::Dynamic::Var var = object->get(key);
    // A missing key yields an empty value. Strings and fractions are refused too, so "3" in quotes
    // or 1.5 is not silently converted.
    if (var.isEmpty() || !var.isInteger())
        return false;
    // The parser can hold integers wider than int, and convert throws for those: 3000000000 passes
    // the integer check above but does not fit a 32-bit int.
    try
    {
        value = var.convert<int>();
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false; // Out of range.
    }
}

// Keeps the document's follow-me state in step with the presenter and then relays the message to
// the other views. A second word that is not handled here changes no state and is relayed as it
// came.
bool handleSlideShowFollow(const Request& request)
{
    const StringVector& tokens = request.tokens;
    DocumentState& state = request.docBroker->getDocState();
    std::string text = tokens.getSpan(0, static_cast<std::size_t>(-1));

    if (tokens.tokenEquals(1, "newfollowmepresentation"))
    {
        // The presenter's view id comes from the session, and the text is rebuilt around it, so
        // the followers get that id whatever the page put in its message.
        const int viewId = request.session.getKitViewId();
        state.setFollowMeActive(true);
        state.setFollowMePresenterView(viewId);
        text =
            "slideshowfollow newfollowmepresentation {\"viewId\": " + std::to_string(viewId) + '}';
    }
    else if (tokens.tokenEquals(1, "endpresentation"))
    {
        // -1 stands for no presenter view.
        state.setFollowMeActive(false);
        state.setFollowMePresenterView(-1);
    }
    else if (tokens.tokenEquals(1, "effect") || tokens.tokenEquals(1, "displayslide"))
    {
        const bool effect = tokens.tokenEquals(1, "effect");
        int value = 0;
        if (!readFollowMeValue(tokens, effect ? "currentEffect" : "currentSlide", value))
        {
            // The state has not been touched at this point, and returning here keeps the malformed
            // message from the other views.
            logSyntaxErrorDetails(tokens, request.firstLine);
            return false;
        }
        if (effect)
            state.setFollowMeEffect(value);
        else
        {
            // A new slide starts before its first effect. If the state was slide 2 with effect 4,
            // showing slide 3 makes it slide 3 with effect 0; without the reset the old effect
            // number would stick to the new slide.
            state.setFollowMeSlide(value);
            state.setFollowMeEffect(0);
        }
    }

    // The other views follow; the kit has nothing to do with it.
    request.docBroker->broadcastMessageToOthers(text, request.self);
    return true;
}

// ---- Forwarding -------------------------------------------------------------------------------

bool forwardFirstLine(const Request& request)
{
    // Gives the request's member function the plain function type that the table stores. Lines
    // after the first are not passed on.
    return request.forwardFirstLine();
}

bool forwardMessage(const Request& request)
{
    // As above, but the text after the first line goes along.
    return request.forwardMessage();
}

/// The input and commands of the view that the kit carries out.
bool handleForwardedFamily(const Request& request)
{
    const StringVector& tokens = request.tokens;
    // The limit is for typed input alone; the other words of the family, such as "paste", are not
    // held to it. The test comes first, so an oversized key message neither counts as a key event
    // nor stamps a modification.
    if ((request.word() == "textinput" || request.word() == "key") &&
        request.message.size() > ClientSession::MaxTypedMessageBytes)
    {
        LOG_WRN(request.session.getName()
                << ": the page's " << request.word() << " message of " << request.message.size()
                << " bytes is over the typing limit of " << ClientSession::MaxTypedMessageBytes);
        return request.replyError("toolarge");
    }
    if (request.word() == "key")
    {
        // Counts every key message that passed the size test, including the ones suppressed or
        // refused below.
        request.session.nextKeyEvent();
        // The shortcut is swallowed: the kit never sees it, the page gets no error, and no
        // modification is stamped. Token 1 is not looked at, so whatever it says the key is
        // dropped.
        if (tokens.tokenEquals(2, "char=0") && tokens.tokenEquals(3, "key=8720"))
        {
            LOG_DBG("Suppressing Ctrl+q");
            return true;
        }
    }

    if (ClientSession::isEditingCommand(tokens))
    {
        // A view that may not edit does not get to change the document through the kit.
        if (!request.session.isEditable())
        {
            LOG_WRN(request.session.getName()
                    << ": Refusing the editing command [" << loggable(request.word())
                    << "] of a view that may not edit");
            return request.replyError("readonly");
        }
        // Stamped after the refusal above, so an attempt by a view that may not edit does not
        // count as a modification.
        request.docBroker->updateLastModifyActivityTime();
    }

    if (request.word() == "slideshowfollow")
        return handleSlideShowFollow(request);
    return request.forwardMessage();
}

bool handleAllowLinkUpdate(const Request& request)
{
    if (!request.session.isWritable() || request.session.isReadOnly())
        return false;
    return request.forwardFirstLine();
}

bool handleExecuteScript(const Request& request)
{
    if (request.session.isReadOnly())
    {
        LOG_WRN("Dropping executescript from a session where extensions are off");
        return true;
    }
    return request.forwardMessage();
}

// ---- Document requests ------------------------------------------------------------------------

bool handleCloseDocument(const Request& request)
{
    // Acts only while the storage holds a changed document. Otherwise the request has no effect
    // and is still reported as handled.
    if (request.docBroker->isDocumentChangedInStorage())
    {
        const ClientSession& session = request.session;
        LOG_DBG("Document marked as changed in storage and user ["
                << session.getUserIdAnonym() << ", " << session.getUserNameAnonym()
                << "] wants to refresh the document for all.");
        request.docBroker->stop("documentconflict " + session.getUserName());
    }
    return true;
}

bool handleVersionRestore(const Request& request)
{
    // Any other second word is ignored.
    if (request.tokens.tokenEquals(1, "prerestore"))
        request.docBroker->closeDocument("versionrestore: prerestore_ack");
    return false;
}

bool handleTileRequest(const Request& request)
{
    // Each coordinate list is counted on its own and before either is split. A plain "tile"
    // request has one entry in each and passes.
    if (listEntries(request.tokens, "tileposx") > ClientSession::MaxTilesPerMessage ||
        listEntries(request.tokens, "tileposy") > ClientSession::MaxTilesPerMessage)
        return request.replyError("toolarge");
    ClientSession& session = request.session;
    const int viewId = session.getCanonicalViewId();
    // A low view id is only reported; the request is still served.
    if (viewId < 1000)
        LOG_WRN("Got " << request.word() << " request for session [" << session.getId()
                       << "] on document [" << request.docBroker->getDocKeyForLog()
                       << "] with invalid view ID [" << viewId << ']');
    // The narrowing loses nothing, because `_handleInput` built the message from an int length.
    const int length = static_cast<int>(request.message.size());
    if (request.word() == "tile")
        return session.sendTile(request.message.data(), length, request.tokens, request.docBroker);
    return session.sendCombinedTiles(request.message.data(), length, request.tokens,
                                     request.docBroker);
}

bool handleCommandValues(const Request& request)
{
    return request.session.getCommandValues(request.message.data(),
                                            static_cast<int>(request.message.size()),
                                            request.tokens, request.docBroker);
}

bool handleVersionHistory(const Request& request)
{
    return request.session.handleVersionHistory(request.tokens, request.docBroker);
}

/// A refused download reaches the kit as "dummymsg", so that the kit's view sees the turn.
bool handleDownloadAs(const Request& request)
{
    // The filter gets the first line alone. A download it lets through still runs the checks of
    // the forwarded family.
    if (!request.session.filterMessage(request.firstLine))
        return request.session.forwardToChild("dummymsg", request.docBroker);
    return handleForwardedFamily(request);
}

bool handleUpdateViewSettings(const Request& request)
{
    // The word is known, but without a payload there is nothing to update, so the page gets the
    // same "unknown" error as for a word that is not in the table.
    if (request.tokens.size() < 2)
    {
        LOG_ERR("Session [" << request.session.getId() << "] got unknown command ["
                            << request.word() << ']');
        return request.replyError("unknown");
    }
    return request.session.getSettings().handleUpdateViewSettings(std::string(request.message));
}

bool handleGetSlide(const Request& request)
{
    request.docBroker->handleGetSlideRequest(request.tokens, request.self);
    return true;
}

bool handleAIChat(const Request& request)
{
    AIChatSession& chat = request.session.getAIChatSession();
    if (request.word() == "aichat:")
        return chat.handleAction(request.firstLine);
    if (request.word() == "aichatcancel:")
        return chat.handleCancel(request.firstLine);
    // What is left is "aichatapprove:". Another word routed to this handler would land here as an
    // approval, so it needs a test of its own above.
    return chat.handleApprove(request.firstLine);
}

// Reports the message as handled without doing anything; `ignore` does the same but reports it as
// not handled. Neither sends a reply.
bool accept(const Request&)
{
    return true;
}

bool ignore(const Request&)
{
    return false;
}

// ---- The table --------------------------------------------------------------------------------

struct Route
{
    // A plain function pointer, so a handler keeps no state of its own and gets everything from
    // the `Request`.
    Handler handler;
    /// Served also while no document is loaded.
    bool beforeDocument = false;
};

/// The words that the kit carries out, each with its editing classification and activity
/// stamps; "slideshowfollow" goes to the other views instead.
constexpr std::array<std::string_view, 56> ForwardedFamily{
    "outlinestate",
    "reportmousepointer",
    "selectobjects",
    "setobjectpoints",
    "setobjectgluepoint",
    "insertobjectgluepoint",
    "deleteobjectgluepoint",
    "setobjectgluepointwayout",
    "setobjectgluepointdistance",
    "setobjectgluepointfrom",
    "setobjecttransform",
    "setobjectcontrolpoint",
    "setobjecthandle",
    "cropobject",
    "getchildid",
    "clipboardhascontents",
    "gettextselection",
    "paste",
    "insertfile",
    "insertfilelist",
    "videoposter",
    "filepickerresult",
    "slideimport",
    "key",
    "textinput",
    "windowkey",
    "mouse",
    "windowmouse",
    "windowgesture",
    "resetselection",
    "saveas",
    "exportas",
    "selectgraphic",
    "inplaceobjectarea",
    "selecttext",
    "windowselecttext",
    "setpage",
    "kemo",
    "editwithpassword",
    "useractive",
    "userinactive",
    "paintwindow",
    "windowcommand",
    "asksignaturestatus",
    "rendershapeselection",
    "resizewindow",
    "removetextcontext",
    "textcursor",
    "rendersearchresult",
    "geta11yfocusedparagraph",
    "geta11ycaretposition",
    "seta11ycaretincell",
    "getpresentationinfo",
    "getslidesections",
    "getslidecontenthashes",
    "slideshowfollow",
};

using RouteTable = std::unordered_map<std::string_view, Route>;

RouteTable makeRoutes()
{
    // The keys are views of string literals, which live as long as the program, so the table can
    // be returned and kept.
    RouteTable routes{
        {"ziraclient", {handleHandshake, true}},
        {"versionbar", {ignore, true}},
        {"jserror", {handleJsError, true}},
        {"jsexception", {handleJsError, true}},
        {"load", {clientrequest::handleLoad, true}},
        {"loadwithpassword", {clientrequest::handleLoadWithPassword, true}},

        {"commandvalues", {handleCommandValues}},
        {"closedocument", {handleCloseDocument}},
        {"versionrestore", {handleVersionRestore}},
        {"versionhistory", {handleVersionHistory}},
        {"partpagerectangles", {handlePartPageRectangles}},
        {"ping", {handlePing}},
        {"status", {forwardFirstLine}},
        {"statusupdate", {forwardFirstLine}},
        {"tile", {handleTileRequest}},
        {"tilecombine", {handleTileRequest}},
        {"save", {clientrequest::handleSave}},
        {"savetostorage", {clientrequest::handleSaveToStorage}},
        {"clientvisiblearea", {handleClientVisibleArea}},
        {"clientzoom", {handleClientZoom}},
        {"setclientpart", {handleSetClientPart}},
        {"selectclientpart", {handleSelectClientPart}},
        {"moveselectedclientparts", {handleMoveSelectedClientParts}},
        {"tileprocessed", {handleTileProcessed}},
        {"removesession", {clientrequest::handleRemoveSession}},
        {"renamefile", {clientrequest::handleRenameFile}},
        {"dialogevent", {clientrequest::handleDialogEvent}},
        {"setviewreadonly", {handleSetViewReadOnly}},
        {"allowlinkupdate", {handleAllowLinkUpdate}},
        {"formfieldevent", {forwardFirstLine}},
        {"kvblogoverride", {forwardFirstLine}},
        {"contentcontrolevent", {forwardFirstLine}},
        {"loggingleveloverride", {handleLogLevelOverride}},
        // Trace-event recording is never enabled here ("trace_event[@enable]" is false).
        {"traceeventrecording", {accept}},
        {"a11ystate", {forwardMessage}},
        {"completefunction", {forwardMessage}},
        {"aichat:", {handleAIChat}},
        {"aichatcancel:", {handleAIChat}},
        {"aichatapprove:", {handleAIChat}},
        {"resetaccesstoken", {clientrequest::handleResetAccessToken}},
        {"slidelink", {clientrequest::handleSlideLink}},
        // A member of the forwarded family, but the download filter decides first.
        {"downloadas", {handleDownloadAs}},
        {"attemptlock", {clientrequest::handleAttemptLock}},
        {"blockingcommandstatus", {forwardMessage}},
        {"toggletiledumping", {forwardMessage}},
        {"getslide", {handleGetSlide}},
        {"updateviewsettings", {handleUpdateViewSettings}},
        {"executescript", {handleExecuteScript}},
        {"proxyreturn", {forwardMessage}},
    };
    // emplace leaves an existing key alone, so a word that also had a route above would keep that
    // one. The array's size must match its list: a size left too large adds empty views, and the
    // empty word would become a route.
    for (const std::string_view word : ForwardedFamily)
        routes.emplace(word, Route{handleForwardedFamily});
    return routes;
}

const RouteTable& routes()
{
    // Built on the first call and kept until the program ends, so the iterators and views taken
    // from it stay valid.
    static const RouteTable table = makeRoutes();
    return table;
}

/// Input that is no user activity: tile and status traffic, and the page saying the user left.
bool isActivity(std::string_view word)
{
    // These are substring tests: "tile" also covers "tilecombine" and "toggletiledumping",
    // "status" covers "asksignaturestatus", and "state" covers "a11ystate" and "outlinestate". A
    // new command whose name contains one of them is left out of the activity stamps too.
    return word.find("tile") == std::string_view::npos &&
           word.find("status") == std::string_view::npos &&
           word.find("state") == std::string_view::npos && word != "userinactive";
}

} // namespace

std::vector<std::string_view> clientSessionCommandWords()
{
    std::vector<std::string_view> words;
    words.reserve(routes().size());
    for (const auto& route : routes())
        words.push_back(route.first);
    // The hash table has no defined order, so sorting gives callers a stable list.
    std::sort(words.begin(), words.end());
    return words;
}

// Only logs. Telling the page about the error is up to the caller.
void logSyntaxErrorDetails(const StringVector& tokens, const std::string& firstLine)
{
    LOG_WRN("Invalid syntax for '" << loggable(tokens.view(0)) << "' message: ["
                                   << loggable(firstLine) << ']');
}

// Decides from the first two tokens whether a command would change the document.
// `handleForwardedFamily` uses the answer to refuse views that may not edit and to stamp
// modifications.
bool ClientSession::isEditingCommand(const StringVector& tokens)
{
    static constexpr std::array<std::string_view, 16> Editing{
        "key",
        "paste",
        "insertfile",
        "insertfilelist",
        "slideimport",
        "outlinestate",
        "inplaceobjectarea",
        "textinput",
        "windowkey",
        "windowmouse",
        "windowgesture",
        "insertobjectgluepoint",
        "deleteobjectgluepoint",
        "setobjectgluepointwayout",
        "setobjectgluepointdistance",
        "setobjectgluepointfrom",
    };
    // View and clipboard commands that leave the document as it is.
    static constexpr std::array<std::string_view, 8> ViewOnly{
        ".kemo:SidebarHide",      ".kemo:SidebarShow", ".kemo:Copy",      ".kemo:Save",
        ".kemo:InvertBackground", ".kemo:ChangeTheme", ".kemo:ShowRuler", ".kemo:CopySlide",
    };

    const std::string_view word = tokens.view(0);
    if (std::find(Editing.begin(), Editing.end(), word) != Editing.end())
        return true;
    // A bare "kemo" without a command names nothing to change.
    if (tokens.size() < 2 || word != "kemo")
        return false;
    const std::string_view command = tokens.view(1);
    // A ".kemo:" command counts as editing unless it is listed, so a new view-only command must be
    // added or read-only views lose it. List entries match exactly, while the last two tests match
    // prefixes: ".kemo:Copy" is view-only, ".kemo:Bold" is editing, and ".kemo:Save" followed by
    // arguments in the same token is editing.
    return std::find(ViewOnly.begin(), ViewOnly.end(), command) == ViewOnly.end() &&
           !command.starts_with(".kemo:ToolbarMode") && !command.starts_with(".kemo:QuickFind");
}

bool ClientSession::forwardToChild(const std::string& text,
                                   const std::shared_ptr<SessionBroker>& docBroker)
{
    // The flag is chosen by the start of the text, so it also holds when more follows the word.
    const bool binary = text.starts_with("paste") || text.starts_with("krp");
    // Without a broker the result is false and nothing is sent, which is how `forwardToKit` keeps
    // its promise for a broker that is gone.
    return docBroker && docBroker->forwardToChild(self(), text, binary);
}

bool ClientSession::forwardToKit(const std::string& text)
{
    return forwardToChild(text, getBroker());
}

void ClientSession::handleTooLargeMessage(std::string_view firstWord, std::uint64_t size)
{
    // The word comes from a message that was never parsed, so it is echoed only if it is 1 to 32
    // letters, digits or colons; the colon admits words like "aichat:". A blank or line break in
    // it could otherwise add fields to the reply. The cast is needed because isalnum is undefined
    // for negative char values.
    const bool isWord =
        !firstWord.empty() && firstWord.size() <= 32 &&
        std::all_of(firstWord.begin(), firstWord.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ':'; });
    const std::string word = isWord ? std::string(firstWord) : std::string("unknown");
    LOG_WRN(getName() << ": the page's " << word << " message of " << size
                      << " bytes is over the limit and was not read");
    sendTextFrameAndLogError("error: cmd=" + word + " kind=toolarge");
}

void ClientSession::_handleInput(const char* buffer, int length)
{
    // A null buffer or a length of 0 or less becomes an empty message, which is answered below as
    // "cmd=empty". The view does not own the bytes, so `message` is valid for this call only.
    const std::string_view message =
        buffer != nullptr && length > 0 ? std::string_view(buffer, static_cast<std::size_t>(length))
                                        : std::string_view();
    LOG_TRC(getName() << ": handling incoming ["
                      << clientrequest::loggableMessage(ZIRAProtocol::abbreviateMessage(message))
                      << ']');

    // Without a line break, find returns npos and substr takes the whole message. Tokens come from
    // the first line alone; handlers that need what follows read `message`.
    const std::string firstLine(message.substr(0, message.find('\n')));
    const StringVector tokens = StringVector::tokenize(firstLine);

    // The strong reference is held until the end, so the broker cannot go away while a handler is
    // using it.
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker || docBroker->getDocState().isMarkedToDestroy() || docBroker->isStopped())
    {
        LOG_ERR("No DocBroker found, or DocBroker marked to be destroyed. Terminating session "
                << getName());
        return;
    }

    if (tokens.empty())
    {
        sendTextFrameAndLogError("error: cmd=empty kind=unknown");
        return;
    }

    const std::shared_ptr<ClientSession> session = self();
    // When the hook takes the message, nothing below runs, so no activity is stamped for it here
    // either.
    if (docBroker->interceptClientCommand(session, tokens))
        return;

    const std::string_view word = tokens.view(0);
    if (word == "DEBUG" || word == "ERROR")
    {
        // "DEBUG " and "ERROR " are six bytes with their blank. The min covers a bare "DEBUG" of
        // five bytes, where substr(6) would throw; substr(5) gives an empty text.
        const std::string text = loggable(message.substr(std::min<std::size_t>(6, message.size())));
        if (word == "DEBUG")
            LOG_DBG("From client: " << text);
        else
            LOG_ERR("From client: " << text);
        return;
    }
    // Dropped without a reply and before the activity stamps.
    if (word == "TRACEEVENT")
        return;

    // Runs before the lookup and the document check, so a word that is refused later still counts
    // as the user being active.
    if (isActivity(word))
    {
        stampLastActivity();
        docBroker->updateLastActivityTime();
        // Being active is enough for the stamps above, but to be noted as editing the view must
        // also be editable and its session live.
        if (isEditable() && _state == SessionState::LIVE)
            docBroker->noteEditingSession(getId());
    }

    const Request request{*this, session, docBroker, message, firstLine, tokens};

    // Raw component-model calls from the page would run code in the engine: no channel of this
    // system carries them.
    if (word == "krp")
    {
        request.replyError("unsupported");
        return;
    }

    const RouteTable& table = routes();
    // Before a load, "tile" and a made-up word both get "nodocloaded", while "load" goes through.
    // After it the made-up word gets "unknown". The end test comes first because the iterator must
    // not be dereferenced for an unknown word.
    const auto it = table.find(word);
    // Unknown words meet the document check too: before a load they are just too early.
    if ((it == table.end() || !it->second.beforeDocument) && getDocURL().empty())
    {
        request.replyError("nodocloaded");
        return;
    }
    if (it == table.end())
    {
        LOG_ERR("Session [" << getId() << "] got unknown command [" << loggable(word) << ']');
        request.replyError("unknown");
        return;
    }
    // The handler's result is dropped here, so returning false tells the page nothing. A handler
    // that wants the page to know of a failure has to send the error itself.
    it->second.handler(request);
}
