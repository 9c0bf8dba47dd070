// The page's requests about the document as a whole and the view's place in it: the load (and
// the kit's load command built from it), saving and uploading, renaming, leaving, refreshing the
// access token, retrying the storage lock, dialog events and slide links.
//
// The load command carries what the page may choose (its view options) beside what only the
// server decides (identity, rights, policy): the browser's tokens pass through
// `Session::applyBrowserLoadOption`, which refuses every name it does not own.
//
// Threads: the broker's poll thread, like the rest of the session.

#include "wsd/ClientSession.hpp"
#include "wsd/ClientSessionRequest.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "common/VersionStore.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <sstream>

namespace
{

/// A text of the configuration with the default table behind it; `def` when none can be read.
std::string configText(const std::string& key, const std::string& def)
{
    // Only Poco's exceptions fall back to `def`; an exception of another kind reaches the caller.
    try
    {
        return ConfigUtil::getConfigValue<std::string>(key, def);
    }
    catch (const Poco::Exception&)
    {
        return def;
    }
}

// The typed counterpart of `configText`: the type of `def` picks the conversion, and a read that
// ends in a Poco exception gives `def`, so building the load command does not fail over such a
// setting.
template <typename T> T configValue(const std::string& key, T def)
{
    try
    {
        return ConfigUtil::getConfigValue<T>(key, def);
    }
    catch (const Poco::Exception&)
    {
        return def;
    }
}

/// A drive path without its leading slash ("C:/Docs/x.odt") gets one.
void fixDrivePath(Poco::URI& uri)
{
    const std::string& path = uri.getPath();
    // At least four characters are needed, so "C:/" alone stays as it is while "C:/Docs/x.odt"
    // becomes "/C:/Docs/x.odt". A path that already starts with a slash fails the letter test, so
    // a second call changes nothing.
    if (path.size() >= 4 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        path[2] == '/')
        uri.setPath('/' + path);
}

} // namespace

namespace clientrequest
{

std::string loggable(std::string_view text)
{
    // Secrets are redacted in the raw text first, and the escaping then works on the redacted
    // result.
    return Anonymizer::escapeForLog(Anonymizer::redactSecrets(text));
}

std::string loggableMessage(std::string_view message)
{
    // The token is bare, with no name to mark it: none of the arguments is shown.
    constexpr std::string_view ResetToken = "resetaccesstoken";
    // The word must end right after the prefix, by the end of the message or a space:
    // "resetaccesstoken abc 123" is logged as "resetaccesstoken ...", while a longer word that
    // merely begins the same way goes through `loggable`.
    if (message.starts_with(ResetToken) &&
        (message.size() == ResetToken.size() || message[ResetToken.size()] == ' '))
        return std::string(ResetToken) + " ...";
    return loggable(message);
}

bool Request::forwardFirstLine() const
{
    // Further lines of the message are left out; a handler whose request carries a body needs
    // `forwardMessage`.
    return session.forwardToChild(firstLine, docBroker);
}

bool Request::forwardMessage() const
{
    return session.forwardToChild(std::string(message), docBroker);
}

bool Request::replyError(std::string_view kind) const
{
    // The page gets the error text as built, and only the log's copy goes through `loggable`. The
    // constant false lets a handler refuse and return in one statement.
    const std::string error = ZIRAProtocol::buildErrorMessage(word(), kind);
    LOG_ERR(session.getName() << ": " << loggable(error));
    session.sendTextFrame(error);
    return false;
}

bool handleLoad(const Request& request)
{
    // A session that already has a document URL refuses a second load here; `loadDocument` makes
    // no such check itself.
    if (!request.session.getDocURL().empty())
        return request.replyError("docalreadyloaded");
    return request.session.loadDocument(request.message.data(),
                                        static_cast<int>(request.message.size()), request.tokens,
                                        request.docBroker);
}

// Unlike `handleLoad`, this does not look at the session's document URL, so a session that already
// has one can ask again, now with a password.
bool handleLoadWithPassword(const Request& request)
{
    // The password is read from the second token only, and an absent or empty one leaves the
    // stored password untouched. It has to be set before `loadDocument`, which writes it into the
    // kit's load command.
    std::string password;
    if (request.tokens.size() >= 2 &&
        ZIRAProtocol::getTokenString(request.tokens.view(1), "password", password) &&
        !password.empty())
        request.session.setDocPassword(password);
    return request.session.loadDocument(request.message.data(),
                                        static_cast<int>(request.message.size()), request.tokens,
                                        request.docBroker);
}

// Asks the broker for a save on behalf of this view. The answer is false on every path, also after
// the save was requested, so it does not tell whether saving worked.
bool handleSave(const Request& request)
{
    ClientSession& session = request.session;
    const std::string& docKey = request.docBroker->getDocKeyForLog();
    if (!session.isWritable())
    {
        LOG_WRN("Session [" << session.getId() << "] on document [" << docKey
                            << "] has no write permissions in Storage and cannot save.");
        session.sendTextFrameAndLogError("error: cmd=save kind=savefailed");
        return false;
    }

    // Both switches start as on, and a missing or unreadable option keeps them on. "save
    // dontTerminateEdit=0" therefore reaches `manualSave` as false and true.
    int dontTerminateEdit = 1;
    int dontSaveIfUnmodified = 1;
    std::string extendedData;
    // At most three options are looked at, tokens 1 to 3, in any order; later tokens are ignored.
    for (std::size_t i = 1; i < std::min<std::size_t>(request.tokens.size(), 4); ++i)
    {
        // An option must split into exactly a name and a value. A value with a bare '=' in it
        // gives three pieces and the option is skipped, so extendedData has to arrive
        // percent-encoded.
        const StringVector pair = StringVector::tokenize(request.tokens[i], '=');
        if (pair.size() != 2)
            continue;
        const std::string_view name = pair.view(0);
        const std::string_view value = pair.view(1);
        int number = 0;
        // A number too large for an int reports an error too, and the option then keeps its
        // default.
        const bool isNumber =
            std::from_chars(value.data(), value.data() + value.size(), number).ec == std::errc();
        if (name == "dontTerminateEdit" && isNumber)
            dontTerminateEdit = number;
        else if (name == "dontSaveIfUnmodified" && isNumber)
            dontSaveIfUnmodified = number;
        else if (name == "extendedData")
        {
            // Malformed escapes cost only the extra data: the text stays empty and the save goes
            // on.
            try
            {
                extendedData = Uri::decode(std::string(value));
            }
            catch (const Poco::Exception&)
            {
                LOG_WRN("Ignoring malformed extendedData of a save of session [" << session.getId()
                                                                                 << ']');
            }
        }
    }

    // While the session is locked by password the broker is not asked at all. The page gets the
    // result of a save that found nothing to do, so its pending save command is still answered.
    if (session.isLockedByPassword())
    {
        LOG_INF("Session [" << session.getId() << "] on document [" << docKey
                            << "] is locked by the password to modify and the document is "
                               "unmodified.");
        session.sendTextFrame("kemocommandresult: "
                              "{\"commandName\":\".kemo:Save\",\"success\":false,\"result\":{"
                              "\"type\":\"string\",\"value\":\"unmodified\"}}");
        return false;
    }

    request.docBroker->manualSave(request.self, dontTerminateEdit != 0, dontSaveIfUnmodified != 0,
                                  extendedData);
    return false;
}

bool handleSaveToStorage(const Request& request)
{
    // Forcing is the default: with no second token, or one that is not a readable
    // "force=<number>", the upload is forced. Only "force=0" takes the plain upload. The reset to
    // 1 keeps that true whatever the failed parse left in the variable.
    int force = 1;
    if (request.tokens.size() >= 2 &&
        !ZIRAProtocol::getTokenInteger(request.tokens.view(1), "force", force))
        force = 1;
    if (force != 0)
        request.docBroker->saveAndForceUploadToStorage(request.self);
    else
        request.docBroker->uploadToStorage(request.self, false);
    return false;
}

bool handleRemoveSession(const Request& request)
{
    // A message without a view id is turned away here as well, with the same log line, and the
    // page gets no reply in either case.
    if (request.tokens.size() < 2 || request.session.isReadOnly())
    {
        LOG_WRN("Readonly session '" << request.session.getId() << "' trying to kill another view");
        return false;
    }
    // The view id in the message is for the pages; the sender is the one that leaves.
    request.docBroker->broadcastMessage(request.firstLine);
    // Removal comes last, after the other views have been told, so the broadcast is made while the
    // sender still belongs to the broker.
    request.docBroker->removeSession(request.self);
    return true;
}

// Checks run from cheap to costly: syntax, then the right to edit, then decoding, and only then
// the broker. Each refusal sends the page an error of its own kind and returns false.
bool handleRenameFile(const Request& request)
{
    ClientSession& session = request.session;
    std::string name;
    if (request.tokens.size() < 2 ||
        !ZIRAProtocol::getTokenString(request.tokens.view(1), "filename", name))
    {
        LOG_ERR("Bad syntax for: " << loggable(request.firstLine));
        session.sendTextFrameAndLogError("error: cmd=renamefile kind=syntax");
        return false;
    }
    if (!session.isEditable())
    {
        LOG_WRN("Session [" << session.getId() << "] may not rename the document");
        session.sendTextFrameAndLogError("error: cmd=renamefile kind=readonly");
        return false;
    }

    std::string decoded;
    try
    {
        // The name travels percent-encoded because the message is split at spaces:
        // "filename=My%20Doc.odt" becomes "My Doc.odt". Decoding comes before the broker's name
        // check, so that check sees the characters really used, an encoded slash included.
        decoded = Uri::decode(name);
    }
    catch (const Poco::Exception&)
    {
        session.sendTextFrameAndLogError("error: cmd=renamefile kind=invalid");
        return false;
    }
    // The broker takes a bare name only (no folder, no "." or "..", no control bytes).
    const std::string error =
        request.docBroker->handleRenameFileCommand(session.getId(), std::move(decoded));
    // The broker's text is empty on success; otherwise it is a complete error message and goes to
    // the page unchanged.
    if (error.empty())
        return true;
    session.sendTextFrameAndLogError(error);
    return false;
}

bool handleDialogEvent(const Request& request)
{
    // A message of fewer than three tokens has no JSON part and is forwarded without a check.
    if (request.tokens.size() >= 3)
    {
        std::string json;
        // The JSON was split at its spaces, so the pieces are joined again without them. The
        // joined text serves the check alone; the kit gets the first line with its spaces intact.
        for (std::size_t i = 2; i < request.tokens.size(); ++i)
            json += request.tokens.view(i);
        // The exception leaves this handler, so the caller has to catch it; nothing has been
        // forwarded at that point.
        if (!JsonUtil::parseObject(json))
            throw Poco::SyntaxException("dialogevent without a JSON object");
    }
    return request.forwardFirstLine();
}

// Takes "resetaccesstoken <token>" with an optional expiry as third token. The new token is stored
// in the session's authorization before the broker is notified, so whatever the broker does in
// response finds the new one.
bool handleResetAccessToken(const Request& request)
{
    const StringVector& tokens = request.tokens;
    if (tokens.size() != 2 && tokens.size() != 3)
    {
        // Only the command word is logged, since the rest of the line may hold the token.
        LOG_ERR("Bad syntax for: " << loggable(request.word()));
        return request.replyError("syntax");
    }

    // Zero stands for no expiry given; a third token that is no number, or does not fit 64 bits,
    // counts the same and does not stop the token from being replaced.
    std::int64_t expiry = 0;
    if (tokens.size() == 3)
    {
        const std::string_view text = tokens.view(2);
        if (std::from_chars(text.data(), text.data() + text.size(), expiry).ec != std::errc())
            expiry = 0;
    }
    const Authorization::duration expiryEpoch =
        Authorization::adjustExpiryEpoch(Authorization::duration(expiry));

    ClientSession& session = request.session;
    LOG_DBG("Resetting access token for " << session.getName() << " with expiry at "
                                          << expiryEpoch.count() << "ms");
    session.getAuthorization().resetAccessToken(tokens[1], expiryEpoch);
    request.docBroker->onTokenRefreshed(request.self);
    return true;
}

bool handleSlideLink(const Request& request)
{
    const std::size_t count = request.tokens.size();
    // The counts include the command word and the subcommand: "list" stands alone, "break" takes
    // two or three arguments, and "update" takes two to seven. Only the count is checked here; the
    // arguments themselves go to the kit as written.
    const bool valid = (request.tokens.tokenEquals(1, "list") && count == 2) ||
                       (request.tokens.tokenEquals(1, "break") && count >= 4 && count <= 5) ||
                       (request.tokens.tokenEquals(1, "update") && count >= 4 && count <= 9);
    if (!valid)
    {
        LOG_ERR("Bad syntax for: " << loggable(request.firstLine));
        request.session.sendTextFrameAndLogError("error: cmd=slidelink kind=syntax");
        return false;
    }
    return request.forwardFirstLine();
}

bool handleAttemptLock(const Request& request)
{
    ClientSession& session = request.session;
    // A retry makes sense only for a view that is read-only because locking failed. A view that is
    // read-only for another reason must not become editable through this request, so both
    // conditions are needed.
    if (!session.isReadOnly() || !session.isLockFailed())
        return false;
    std::string reason;
    // On success `ClientSession::setReadOnly` also queues "perm: edit", so the page needs no
    // separate message. On failure the view stays read-only and the page gets the reason filled in
    // by the broker.
    if (request.docBroker->attemptLock(session, reason))
        session.setReadOnly(false);
    else
        session.sendTextFrame("lockfailed:" + reason);
    return true;
}

} // namespace clientrequest

// ---- The load ---------------------------------------------------------------------------------

void ClientSession::setDocPassword(const std::string& password)
{
    // This only stores the password; it reaches the kit when `buildLoadCommand` next runs.
    _haveDocPassword = true;
    _docPassword = password;
}

// Builds the one-line command from the session's present fields and changes none of them. Whatever
// sets those fields, such as the page's options and the view settings, must therefore have run
// before. Free text goes through `appendEncodedToken`, since a bare space would split it into two
// tokens.
std::string ClientSession::buildLoadCommand(const std::shared_ptr<SessionBroker>& docBroker,
                                            const std::string& part) const
{
    // The document's address comes from the broker, not from the url the page sent. The copy lets
    // the drive path be corrected without touching the broker's own URI.
    Poco::URI uri = docBroker->getPublicUri();
    fixDrivePath(uri);

    std::ostringstream os;
    os << "load";
    appendEncodedToken(os, "url", uri.toString());
    // The author is named only when both id and name are known; with one of them missing all four
    // tokens are left out.
    if (!_userId.empty() && !_userName.empty())
    {
        appendEncodedToken(os, "authorid", _userId);
        appendEncodedToken(os, "xauthorid", Anonymizer::anonymizeIfEnabled(_userId));
        appendEncodedToken(os, "author", _userName);
        appendEncodedToken(os, "xauthor", Anonymizer::anonymizeIfEnabled(_userName));
    }
    if (!_userExtraInfo.empty())
        appendEncodedToken(os, "authorextrainfo", _userExtraInfo);
    if (!_userPrivateInfo.empty())
        appendEncodedToken(os, "authorprivateinfo", _userPrivateInfo);
    if (!_serverPrivateInfo.empty())
        appendEncodedToken(os, "serverprivateinfo", _serverPrivateInfo);
    os << " readonly=" << (isReadOnly() ? '1' : '0');
    if (isAllowChangeComments())
        os << " isAllowChangeComments=true";
    if (isAllowManageRedlines())
        os << " isAllowManageRedlines=true";
    if (!part.empty())
        os << " part=" << part;
    if (haveDocPassword())
        appendEncodedToken(os, "password", _docPassword);

    // Pairs of a token name and the field behind it, written in this order. An empty field writes
    // no token, so the kit is not handed an empty setting. The pointers refer to members and live
    // only as long as this call.
    const std::pair<const char*, const std::string*> options[] = {
        {"lang", &_lang},
        {"deviceFormFactor", &_deviceFormFactor},
        {"timezone", &_timezone},
        {"spellOnline", &_spellOnline},
        {"formattingMarks", &_formattingMarks},
        {"darkTheme", &_darkTheme},
        {"darkBackground", &_darkBackground},
        {"focusRingColor", &_focusRingColor},
    };
    for (const auto& [key, value] : options)
        if (!value->empty())
            appendEncodedToken(os, key, *value);

    if (!_watermarkText.empty())
    {
        appendEncodedToken(os, "watermarkText", _watermarkText);
        double opacity = 0.2;
        // The setting is read as text so that an unparsable value can be caught: "abc" fails the
        // parse and the opacity is put back to 0.2. The token is written only together with a
        // watermark text.
        if (!Poco::NumberParser::tryParseFloat(configText("watermark.opacity", "0.2"), opacity))
            opacity = 0.2;
        os << " watermarkOpacity=" << opacity;
    }
    os << " enableMacrosExecution="
       << (configValue<bool>("security.enable_macros_execution", false) ? "true" : "false");
    os << " macroSecurityLevel=" << configValue<int>("security.macro_security_level", 1);

    if (!_clientVisibleArea.empty())
        appendEncodedToken(os, "clientvisiblearea", _clientVisibleArea);
    if (!_originalDocumentURL.empty())
        appendEncodedToken(os, "originaldocumenturl", _originalDocumentURL);
    if (!_recoveredFrom.empty())
        appendEncodedToken(os, "recoveredfrom", _recoveredFrom);
    // With accessibility switched off in the configuration the token is missing altogether, which
    // differs from sending "false".
    if (configValue<bool>("accessibility.enable", true))
        os << " accessibilityState=" << (getAccessibilityState() ? "true" : "false");
    if (!_batch.empty())
        appendEncodedToken(os, "batch", _batch);
    if (!_inFilterOption.empty())
        appendEncodedToken(os, "infilterOptions", _inFilterOption);
    return os.str();
}

// Applies the page's options to the session, settles the remaining settings, then sends the kit
// its load command. The raw buffer is unused, because the command is built anew from fields and
// not copied from the page's message.
bool ClientSession::loadDocument(const char* /*buffer*/, int /*length*/, const StringVector& tokens,
                                 const std::shared_ptr<SessionBroker>& docBroker)
{
    bool hasUrl = false;
    for (std::size_t i = 1; i < tokens.size() && !hasUrl; ++i)
    {
        std::string url;
        // Only the presence of a non-empty url is tested, and the search ends at the first one.
        hasUrl = ZIRAProtocol::getTokenString(tokens.view(i), "url", url) && !url.empty();
    }
    if (tokens.size() < 2 || !hasUrl)
    {
        sendTextFrameAndLogError("error: cmd=load kind=syntax");
        return false;
    }

    try
    {
        _loadRequestTime = std::chrono::steady_clock::now();
        LOG_INF(getName() << ": Requesting document load from child.");

        std::string part;
        for (std::size_t i = 1; i < tokens.size(); ++i)
        {
            const std::string token = tokens[i];
            const std::size_t equals = token.find('=');
            // The split is at the first '=', so any later one stays in the value: "lang=en-US"
            // gives "lang" and "en-US". A token without '=' is logged and skipped, and the load
            // continues.
            if (equals == std::string::npos)
            {
                LOG_WRN(getName() << ": Unexpected load token [" << clientrequest::loggable(token)
                                  << "]. Skipping.");
                continue;
            }
            const std::string name = token.substr(0, equals);
            // The timestamp is expected from the page but not used here, so it is passed over
            // without a warning.
            if (name == "timestamp")
                continue;
            // `part` is handed in to be filled, because it belongs to this load and not to the
            // session's fields. A refused option is logged by name only, without its value.
            if (!applyBrowserLoadOption(name, token.substr(equals + 1), part))
                LOG_WRN(getName() << ": Ignoring the load option [" << clientrequest::loggable(name)
                                  << "]: a browser's load message does not carry it");
        }

        // These steps follow the option loop because they adjust what the page's options have just
        // set, and they precede `buildLoadCommand`, which reads the outcome.
        disableSpellOnlineIfReadOnly();
        _settings.overrideDocOption();

        const std::string& lastPart = docBroker->getLastViewPosition().part;
        // A part chosen by the page wins; the last view's part is used only when the page named
        // none.
        if (part.empty() && !lastPart.empty())
        {
            part = lastPart;
            LOG_DBG(getName() << ": Loading on part " << part
                              << ", where the last view of this document was");
        }

        _settings.readViewSettings();
        const std::string command = buildLoadCommand(docBroker, part);

        const DocumentState& state = docBroker->getDocState();
        // A view that joins a running followed presentation is told the slide, the effect and the
        // presenter's view. These messages are queued before the load command goes to the kit,
        // hence ahead of any answer to it.
        if (state.isFollowMeActive())
        {
            sendTextFrame("slideshowfollow displayslide {\"currentSlide\": " +
                          std::to_string(state.followMeSlide()) + '}');
            sendTextFrame("slideshowfollow effect {\"currentEffect\": " +
                          std::to_string(state.followMeEffect()) + '}');
            sendTextFrame("slideshowfollow slideshowfollowon {\"viewId\": " +
                          std::to_string(state.followMePresenterView()) + '}');
        }

        return forwardToChild(command, docBroker);
    }
    catch (const Poco::SyntaxException& exc)
    {
        // Only a syntax exception, such as one from an unusable URI, becomes a reply to the page;
        // other exceptions pass on to the caller.
        LOG_ERR(getName() << ": Failed to build the load command: "
                          << clientrequest::loggable(exc.displayText()));
        sendTextFrameAndLogError("error: cmd=load kind=uriinvalid");
        return false;
    }
}

// ---- Tiles ------------------------------------------------------------------------------------

bool ClientSession::sendTile(const char* /*buffer*/, int /*length*/, const StringVector& tokens,
                             const std::shared_ptr<SessionBroker>& docBroker)
{
    // Exceptions are turned into an error reply here, so one bad tile request does not end the
    // handling of the session's messages. The exception's text can quote the page's input and is
    // made loggable for both the log and the reply.
    try
    {
        // Whatever the page holds, it gets a whole image.
        docBroker->handleTileRequest(tokens, true, self());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR(getName() << ": Failed to process tile command: "
                          << clientrequest::loggable(exc.what()));
        return sendTextFrameAndLogError(ZIRAProtocol::buildErrorMessage(
            "tile", "invalid", clientrequest::loggable(exc.what())));
    }
    return true;
}

bool ClientSession::sendCombinedTiles(const char* /*buffer*/, int /*length*/,
                                      const StringVector& tokens,
                                      const std::shared_ptr<SessionBroker>& docBroker)
{
    try
    {
        TileCombined tileCombined = TileCombined::parse(tokens);
        // The view id is the session's own and has to be set before the broker gets the request.
        tileCombined.setCanonicalViewId(_canonicalViewId);

        // A row of a screen or a few: comparing every pair costs less than a set.
        const std::vector<TileDesc>& tiles = tileCombined.getTiles();
        // Two tiles clash only if both coordinates agree. With positions (0,0), (3840,0) and (0,0)
        // the first and third match, and the whole request is refused before any tile is asked
        // for.
        for (std::size_t i = 0; i < tiles.size(); ++i)
            for (std::size_t j = i + 1; j < tiles.size(); ++j)
                if (tiles[i].getTilePosX() == tiles[j].getTilePosX() &&
                    tiles[i].getTilePosY() == tiles[j].getTilePosY())
                {
                    LOG_ERR(getName()
                            << ": Dangerous, tilecombine with duplicates is not acceptable");
                    return sendTextFrameAndLogError("error: cmd=tile kind=invalid");
                }

        docBroker->handleTileCombinedRequest(tileCombined, true, self());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR(getName() << ": Failed to process tilecombine command: "
                          << clientrequest::loggable(exc.what()));
        // The page would wait for tiles that never come.
        sendTextFrameAndLogError("error: cmd=tile kind=invalid");
    }
    return true;
}

// ---- Command values and version history -------------------------------------------------------

bool ClientSession::getCommandValues(const char* buffer, int length, const StringVector& tokens,
                                     const std::shared_ptr<SessionBroker>& docBroker)
{
    std::string command;
    if (tokens.size() != 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "command", command))
        return sendTextFrameAndLogError("error: cmd=commandvalues kind=syntax");

    // The rendering mode is noted before the cache is consulted, so it follows the page's request
    // even when the answer comes from the cache. The first test matches a prefix and accepts
    // trailing arguments; the second needs the exact command.
    if (command.starts_with(".kemo:VectorPrimitives"))
        _isVectorRendering = true;
    else if (command == ".kemo:DrawFromTiles")
        _isVectorRendering = false;

    // Cached answers are looked up under a key made by `languageKey`, not under the bare command.
    // With no cache, or no entry in it, the question goes to the kit.
    if (TileCache* cache = docBroker->getTileCache())
    {
        std::string values;
        if (cache->getTextStream(TileCache::StreamType::CommandValues, languageKey(command),
                                 values))
            return sendTextFrame(values);
    }
    // A negative length counts as zero; converted directly to an unsigned size it would become a
    // huge one.
    return forwardToChild(std::string(buffer, static_cast<std::size_t>(std::max(length, 0))),
                          docBroker);
}

// Serves the subcommands opencopy, list and clear. The answer is true on every path, refusals
// included: the page learns of a failure from the error message.
bool ClientSession::handleVersionHistory(const StringVector& tokens,
                                         const std::shared_ptr<SessionBroker>& docBroker)
{
    const StorageBase* storage = docBroker->getStorage();
    const std::string path = storage ? storage->getJailedFilePath() : std::string();
    if (path.empty())
    {
        sendTextFrameAndLogError("error: cmd=versionhistory kind=nodocument");
        return true;
    }

    // An opencopy without a name token does not enter this branch; it falls to the subcommand test
    // below and gets the syntax error.
    if (tokens.size() >= 3 && tokens.tokenEquals(1, "opencopy"))
    {
        std::string name;
        if (!ZIRAProtocol::getTokenString(tokens.view(2), "name", name) || name.empty())
        {
            sendTextFrameAndLogError("error: cmd=versionhistory kind=syntax");
            return true;
        }
        // Only a version the store lists is exported, under the store's own name of it.
        const std::vector<versioning::VersionInfo> versions = versioning::listVersions(path);
        const auto found = std::find_if(versions.begin(), versions.end(),
                                        [&name](const versioning::VersionInfo& info)
                                        { return info.name == name; });
        const std::string copy =
            found != versions.end() ? versioning::exportVersion(path, found->name) : std::string();
        // An empty result covers both an unknown version and a failed export, and the page gets
        // the same error for the two.
        if (copy.empty())
        {
            sendTextFrameAndLogError("error: cmd=versionhistory kind=exportfailed");
            return true;
        }
        Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
        reply->set("exportedUri", Poco::URI(Poco::Path(copy).absolute()).toString());
        sendTextFrame("versionhistory: " + JsonUtil::stringifyObject(reply));
        return true;
    }

    const bool clear = tokens.tokenEquals(1, "clear");
    if (!clear && !tokens.tokenEquals(1, "list"))
    {
        sendTextFrameAndLogError("error: cmd=versionhistory kind=syntax");
        return true;
    }
    if (clear)
    {
        // Deleting versions needs the right to edit, while listing them does not.
        if (!isEditable())
        {
            sendTextFrameAndLogError("error: cmd=versionhistory kind=readonly");
            return true;
        }
        // After clearing, control runs on into the listing, so the reply shows what the store
        // holds after the deletion.
        versioning::deleteDocumentVersions(path);
    }

    Poco::JSON::Array::Ptr entries = new Poco::JSON::Array();
    for (const versioning::VersionInfo& info : versioning::listVersions(path))
    {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        entry->set("name", info.name);
        entry->set("timestamp", info.time / 10000);
        entry->set("size", info.size);
        entries->add(entry);
    }
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("entries", entries);
    reply->set("storeSize", versioning::getStoreSize());
    reply->set("enabled", versioning::isEnabled());
    sendTextFrame("versionhistory: " + JsonUtil::stringifyObject(reply));
    return true;
}

// ---- The download filter ------------------------------------------------------------------------

bool ClientSession::filterMessage(const std::string& message) const
{
    // Only "downloadas" is examined; every other message passes. The arguments are read by
    // position: name second, id third, format fourth.
    const StringVector tokens = StringVector::tokenize(message);
    if (tokens.empty() || !tokens.tokenEquals(0, "downloadas"))
        return true;

    std::string id;
    if (tokens.size() >= 3 && !ZIRAProtocol::getTokenString(tokens.view(2), "id", id))
        id.clear();
    // A missing or misplaced id is empty by now, and `filterDownloadAs` refuses it along with any
    // id it does not know.
    if (!filterDownloadAs(id))
        return false;

    std::string format;
    if (tokens.size() >= 4 && !ZIRAProtocol::getTokenString(tokens.view(3), "format", format))
        format.clear();
    // Printing must name the format pdf explicitly; a print without a format is refused too.
    if (id == "print" && format != "pdf")
    {
        LOG_WRN(getName() << ": Refusing a print to format [" << clientrequest::loggable(format)
                          << ']');
        return false;
    }

    std::string name;
    const bool hasName =
        tokens.size() >= 2 && ZIRAProtocol::getTokenString(tokens.view(1), "name", name);
    std::string decoded;
    bool decodes = true;
    try
    {
        // Decoding precedes the search for separators, so "a%2Fb.pdf" is seen as "a/b.pdf" and
        // refused. Without a name the empty text decodes to itself, and the flag stays true.
        decoded = Uri::decode(name);
    }
    catch (const Poco::Exception&)
    {
        decodes = false;
    }
    // The download is named by its file name alone: a folder in it could place it elsewhere.
    if (hasName && (!decodes || decoded.find_first_of("/\\") != std::string::npos))
    {
        LOG_WRN(getName() << ": Refusing a download named ["
                          << clientrequest::loggable(Anonymizer::anonymizeUrl(name))
                          << "] that is no bare file name");
        return false;
    }
    // Without a format there is nothing to compare the name with, so the message passes, even when
    // it has no name.
    if (format.empty())
        return true;

    // With a format given, a name is required and its extension must equal the format, case
    // included: format=pdf goes with report.pdf but not with report.odt.
    if (!hasName || FileUtil::extractFileExtension(decoded) != format)
    {
        LOG_WRN(getName() << ": Refusing a download named ["
                          << clientrequest::loggable(Anonymizer::anonymizeUrl(name))
                          << "] in format [" << clientrequest::loggable(format) << ']');
        return false;
    }
    return true;
}
