// The kit's messages for one view, on their way to the page: the route table of
// ClientSessionKitRoutes.hpp with the handlers of its two stages, the session's own vocabulary
// (errors, password state, save results, parts, security labels, the end of a disconnection)
// and the state of the open document (load, status, selection, cursor, cell), conversion
// answers, and the rewrites of media references and copied HTML. See ClientSession.hpp.

#include "wsd/ClientSession.hpp"
#include "wsd/ClientSessionKitRoutes.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"
#include "net/Socket.hpp"
#include "wsd/AIChatSession.hpp"
#include "wsd/SessionBroker.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace
{

/// The value of `token` when it reads "<name>=<value>".
bool tokenValue(std::string_view token, std::string_view name, std::string& value)
{
    return ZIRAProtocol::getTokenString(token, name, value);
}

/// The local file of a kit's "file:///..." media URL, when it exists inside the kit's private
/// documents folder (no "..", no link out); empty otherwise.
std::string mediaFileOfDocument(const SessionBroker& docBroker, const std::string& url)
{
    if (!Util::toLower(url).starts_with("file:///"))
        return std::string();
    const std::string path = url.substr(7);
    const std::string docs = DesktopPaths::getJailDocsDir(docBroker.getJailId());
    // The test for an empty folder must come first, because each string starts with the empty
    // string and any path would then pass. The prefix comparison is case-sensitive, unlike the one
    // for the scheme.
    if (docs.empty() || !path.starts_with(docs))
        return std::string();
    return FileUtil::findFileInJail(docs, path.substr(docs.size()));
}

/// Reads a decimal number as atoi does: leading digits, 0 without.
int atoiText(const std::string& text)
{
    return std::atoi(text.c_str());
}

/// The member `key` as text (a number as its decimal text); empty when absent, null or not
/// convertible.
std::string textMember(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    // Poco gives an empty value for an absent key, and turning that into text throws. The catch
    // below is therefore the normal path for a missing member, not just for a broken one.
    try
    {
        return object->get(key).toString();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

/// "selectedpart", "mode" and "partscount" of a status object.
void readSelectedPart(const Poco::JSON::Object::Ptr& object, ClientSession::ViewState& view)
{
    // A key that is absent leaves the stored value as it was, so a partial status does not reset
    // the view.
    if (object->has("selectedpart"))
        view.part = textMember(object, "selectedpart");
    if (object->has("mode"))
        view.selectedMode = atoiText(textMember(object, "mode"));
    // A negative count is raised to 0, and text without leading digits gives 0 as well.
    if (object->has("partscount"))
        view.partsCount = std::max(0, atoiText(textMember(object, "partscount")));
}

} // namespace

std::string mediaMimeTypeFromUrl(const std::string& url)
{
    std::string path;
    try
    {
        path = Poco::URI(url).getPath();
    }
    catch (const Poco::Exception&)
    {
        // Text that Poco cannot parse as a URI is searched as if it were a plain path.
        path = url;
    }
    const std::size_t slash = path.rfind('/');
    // The dot is looked for in the last segment only, so a folder such as "/v1.2/clip" does not
    // supply an extension.
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    const std::string extension =
        dot == std::string::npos ? "" : Util::toLower(last.substr(dot + 1));
    if (extension == "ogg")
        return "video/ogg";
    if (extension == "webm")
        return "video/webm";
    return "video/mp4";
}

bool ClientSession::forwardToClient(const std::shared_ptr<Message>& payload)
{
    // Once the peer has started closing, nothing more is queued. The drop still returns true, so
    // callers see the message as dealt with in both cases.
    if (isCloseFrame())
    {
        LOG_TRC(getName() << ": peer began the closing handshake. Dropping forward message ["
                          << payload->abbreviated() << ']');
        return true;
    }
    enqueueSendMessage(payload);
    return true;
}

// ---- The kit's messages: the session stage --------------------------------------------------

namespace
{

using kitroute::KitMessage;

// As in the other handlers, a returned value ends the routing and becomes the result of
// handleKitToClientMessage, while nullopt hands the message to the next stage. The expected form
// is "error: cmd=load kind=wrongpassword"; a line without both parts passes on.
std::optional<bool> onError(const KitMessage& m)
{
    const StringVector& tokens = m.tokens;
    ClientSession& session = m.session;
    std::string command;
    std::string kind;
    if (tokens.size() < 3 || !tokenValue(tokens.view(1), "cmd", command) ||
        !tokenValue(tokens.view(2), "kind", kind))
        return std::nullopt;

    if (command == "load")
    {
        LOG_ERR("Document load failed: " << kind);
        // These kinds are about a password, which a page can ask its user for, so a view gets the
        // message as it is. A conversion request has no page to ask and is aborted with the kind
        // as its reason. The result is false in either case, although the page may have been sent
        // the error.
        if (kind == "passwordrequired:to-view" || kind == "passwordrequired:to-modify" ||
            kind == "wrongpassword")
        {
            if (session.getConversions().isConvertTo())
                session.getConversions().abortConversion(m.docBroker, m.saveAsSocket, kind);
            else
                m.toPage();
            return false;
        }
        // Any other load failure also ends a conversion. In a normal view it passes on, and since
        // "error:" has no open-document row it reaches the page through the final forward.
        if (session.getConversions().isConvertTo())
        {
            session.getConversions().abortConversion(m.docBroker, m.saveAsSocket, kind);
            return false;
        }
        return std::nullopt;
    }

    // These commands do the work of a conversion request, so their failure settles the request.
    // The same errors in a normal view fall through to the checks below.
    if (session.getConversions().isConvertTo() &&
        (command == "saveas" || command == "extractlinktargets" ||
         command == "extractdocumentstructure" || command == "transformdocumentstructure"))
    {
        session.getConversions().abortConversion(m.docBroker, m.saveAsSocket, kind);
        return false;
    }
    // The AI session is asked before the error is logged and passed on. An error it recognises as
    // the answer to its own request stops here and is not shown by the page.
    if (session.getAIChatSession().tryConsumeKitError(command, kind))
        return true;
    LOG_ERR(command << " error failure: " << kind);
    return std::nullopt;
}

// The id is read from the fourth token, and a shorter line or a token of another form leaves it
// empty. The session's filter then decides with that id, possibly empty, whether the message goes
// on or is dropped.
std::optional<bool> onDownloadAs(const KitMessage& m)
{
    std::string id;
    if (m.tokens.size() >= 4 && !tokenValue(m.tokens.view(3), "id", id))
        id.clear();
    if (m.session.filterDownloadAs(id))
        return std::nullopt;
    LOG_WRN("Ignoring kit to client message of: " << m.firstLine);
    return false;
}

std::optional<bool> onEditWithPassword(const KitMessage& m)
{
    // Only "success" lifts the lock. Any other outcome leaves it as it is, and the page is told in
    // both cases.
    if (m.tokens.size() >= 2 && m.tokens.view(1) == "success")
        m.setLockedByPassword(false);
    return std::nullopt;
}

std::optional<bool> onKemoCommandResult(const KitMessage& m)
{
    LOG_INF("Command: " << m.firstLine);
    const std::string json = m.payload->jsonPayload();
    if (json.empty())
    {
        LOG_WRN("Expected json kemocommandresult. Ignoring: " << m.firstLine);
        return std::nullopt;
    }
    try
    {
        Poco::JSON::Object::Ptr object;
        // Only the result of a save is handled here. Results of other commands, and text that does
        // not parse, leave the block and travel on unchanged.
        if (JsonUtil::parseJSON(json, object) &&
            JsonUtil::getJSONValue<std::string>(object, "commandName") == ".kemo:Save")
        {
            // Set before handleSaveResponse, so that the broker and the page both receive an
            // object that carries the flag.
            object->set("isAutosave", m.docBroker->isNextUploadAutosave());
            m.docBroker->handleSaveResponse(m.self, object);
            // The broker must learn the outcome of the save even when the page is leaving. Only
            // the building and sending of the page's copy depends on the connection.
            if (!m.session.isCloseFrame())
            {
                const std::string text = "kemocommandresult: " + JsonUtil::stringifyObject(object);
                m.session.forwardToClient(std::make_shared<Message>(text, Message::Dir::Out));
            }
            return true;
        }
    }
    catch (const std::exception& exception)
    {
        // After an exception the message falls through to the next stage, so the page still gets
        // the kit's own text.
        LOG_ERR("Failed to handle [" << m.firstLine << "]: " << exception.what());
    }
    return std::nullopt;
}

std::optional<bool> onHasPasswordToModify(const KitMessage& m)
{
    // The arrival of the message is enough to set the lock; its arguments are not read. The
    // message then travels on, and onEditWithPassword clears the lock later.
    m.setLockedByPassword(true);
    return std::nullopt;
}

std::optional<bool> onCurPart(const KitMessage& m)
{
    // With exactly two tokens the message ends here, because the optional then always holds a
    // value: true if "part=" was readable, false if not. The view state is not touched. Any other
    // number of tokens passes on.
    if (m.tokens.size() != 2)
        return std::nullopt;
    std::string part;
    return tokenValue(m.tokens.view(1), "part", part);
}

std::optional<bool> onSetPart(const KitMessage& m)
{
    const StringVector& tokens = m.tokens;
    // Text documents keep their stored part, and the message passes on unread.
    if (tokens.size() != 2 || m.session.isTextDocument())
        return std::nullopt;
    std::string part;
    // Both "setpart: part=2" and "setpart: 2" store "2". For "setpart: part=x" the first test
    // fails on "x" and the second on the whole token "part=x", so the message is refused with
    // false and the page does not see it.
    if (tokenValue(tokens.view(1), "part", part) && Util::isDigitsOrGuid(part))
        m.session.viewState().part = part;
    else if (Util::isDigitsOrGuid(tokens.view(1)))
        m.session.viewState().part = tokens[1];
    else
        return false;
    return std::nullopt;
}

/// "saveas:" and "exportas:".
std::optional<bool> onSaveAs(const KitMessage& m)
{
    if (m.tokens.size() != 3)
        return std::nullopt;
    // The new file is stored like an upload, which answers the page; one that names no file
    // here goes to the page as the kit wrote it.
    std::string url;
    std::string filename;
    // The conditions run left to right, so the broker is asked to upload only when both names were
    // readable. Its last argument tells an export from a save under a new name. If it returns
    // false, the kit's message is forwarded instead.
    if (tokenValue(m.tokens.view(1), "url", url) &&
        tokenValue(m.tokens.view(2), "filename", filename) &&
        m.docBroker->uploadSaveAsToStorage(m.self, url, filename, m.word() == "exportas:"))
        return true;
    return m.toPage();
}

std::optional<bool> onSecurityLabelOrModified(const KitMessage& m)
{
    const std::string& firstLine = m.firstLine;
    // The name is searched for in the whole line, because this message carries a JSON object and
    // not a plain name=value pair.
    if (firstLine.find(".kemo:SecurityLabel") != std::string::npos)
    {
        // The broadcast takes the place of forwarding, which is why this branch ends with true and
        // neither the final forward nor the open-document row sees the message.
        m.docBroker->broadcastMessage(firstLine);
        bool removed = false;
        // When there is no brace, find returns npos and substr would throw. Limiting the position
        // to the line's length gives an empty string instead, and the check of the object below
        // covers that.
        Poco::JSON::Object::Ptr object = JsonUtil::parseObject(
            firstLine.substr(std::min(firstLine.find('{'), firstLine.size())));
        if (object && object->isObject("state"))
        {
            Poco::JSON::Object::Ptr state = object->getObject("state");
            removed = textMember(state, "action") == "removed";
        }
        m.docBroker->onSecurityLabelChanged(m.self, removed);
        return true;
    }
    // For "statechanged: .kemo:ModifiedStatus=true" the second token splits into the name and
    // "true", and any value other than "true" counts as unmodified. The message still passes on,
    // so the open-document row and the page get it too.
    if (m.tokens.size() == 2)
    {
        const StringVector state = StringVector::tokenize(m.tokens[1], '=');
        if (state.size() == 2 && state.view(0) == ".kemo:ModifiedStatus")
            m.docBroker->setModified(state.view(1) == "true");
    }
    return std::nullopt;
}

std::optional<bool> onTextSelectionContent(const KitMessage& m)
{
    // The payload is rewritten in place, so this has to happen before it is queued for the page.
    m.session.postProcessCopyPayload(m.payload);
    return m.toPage();
}

std::optional<bool> onPresentationInfo(const KitMessage& m)
{
    return m.session.handlePresentationInfo(m.payload, m.docBroker);
}

std::optional<bool> onClipboardContent(const KitMessage& m)
{
    // The content itself is not forwarded; returning true ends its way here.
    m.clearClipboardRequests();
    return true;
}

std::optional<bool> onDisconnected(const KitMessage& m)
{
    LOG_INF("End of disconnection handshake for " << m.session.getId());
    // The caller holds its own shared pointer to this session until the handler has returned, so
    // the session outlives its removal from the broker.
    m.docBroker->finalRemoveSession(m.self);
    return true;
}

/// "graphicselection:" and "graphicviewselection:": the embedded media of the selection go
/// to the page as this view's media URLs.
std::optional<bool> onGraphicSelection(const KitMessage& m)
{
    const StringVector& tokens = m.tokens;
    int x = 0;
    int y = 0;
    // While a thumbnail is being made, the position of the selected graphic is used as the spot to
    // render. This comes before the media handling and does not depend on it.
    if (m.thumbnail().active && tokens.size() >= 3 && Util::parseInt(tokens.view(1), x) &&
        Util::parseInt(tokens.view(2), y))
        m.askThumbnail(x, y);

    // A selection without the text "url" anywhere cannot name media, so it skips the copying and
    // parsing below.
    if (!m.payload->dataContains("url"))
        return m.toPage();

    const std::string data(m.payload->data().begin(), m.payload->data().end());
    const std::size_t brace = data.find('{');
    if (brace == std::string::npos)
        return m.toPage();
    const std::string prefix = data.substr(0, brace);
    const std::string json = data.substr(brace);
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(json, object))
        return m.toPage();
    const std::string url = textMember(object, "url");
    const std::string id = textMember(object, "id");
    if (url.empty())
        return m.toPage();
    // Without an id there is no key under which the broker could find the media again, so the
    // message is left as the kit wrote it.
    if (id.empty())
    {
        LOG_ERR("Invalid embeddedmedia json without id: " << json);
        return m.toPage();
    }

    // The broker keeps the kit's original text, including the local URL, under the id. Only the
    // parsed object is changed afterwards, so the page gets a media URL that leads back to this
    // entry by the same id.
    m.docBroker->addEmbeddedMedia(id, json);
    const std::string mediaUrl = m.session.getKeys().createMediaURI("media", id);
    const std::string subtitles = m.session.getKeys().createMediaURI("mediavtt", id);
    object->set("url", mediaUrl);
    // Taken from the kit's URL, since the extension of the file is found there and not in the
    // media URL that has just replaced it.
    object->set("mimeType", mediaMimeTypeFromUrl(url));
    if (!subtitles.empty())
        object->set("srt", subtitles);
    return m.session.forwardToClient(
        std::make_shared<Message>(prefix + JsonUtil::stringifyObject(object), Message::Dir::Out));
}

std::optional<bool> onFormFieldButton(const KitMessage& m)
{
    // Only a direct repeat is swallowed. For the lines A, A, B, A the page receives A, B, A.
    if (m.firstLine == m.session.getLastFormFieldButton())
        return true;
    m.session.setLastFormFieldButton(m.firstLine);
    return std::nullopt;
}

std::optional<bool> onCanonicalIdChange(const KitMessage& m)
{
    int viewId = 0;
    int canonicalId = 0;
    // Both numbers must be readable before anything is stored. The view id only confirms the form
    // of the message; the canonical id is the value that is kept.
    if (m.tokens.size() >= 3 && ZIRAProtocol::getTokenInteger(m.tokens.view(1), "viewid", viewId) &&
        ZIRAProtocol::getTokenInteger(m.tokens.view(2), "canonicalid", canonicalId))
        m.session.setCanonicalViewId(canonicalId);
    return std::nullopt;
}

// ---- The kit's messages: the open-document stage --------------------------------------------

std::optional<bool> onJsDialog(const KitMessage& m)
{
    // A dialog that arrives while the document is still loading means that the load involves the
    // user. onLoaded takes the mark away again when the first view has loaded.
    if (m.session.getState() == ClientSession::SessionState::LOADING)
        m.docBroker->setInteractive(true);
    return std::nullopt;
}

std::optional<bool> onLoaded(const KitMessage& m)
{
    // Any state other than LOADING is left alone, so a late "loaded:" does not bring a session
    // that is already ending back to LIVE. The message itself still passes on.
    if (m.session.getState() != ClientSession::SessionState::LOADING)
    {
        LOG_WRN("Document loaded while we are not loading. Likely the client gave up and "
                "abandoned the document");
        return std::nullopt;
    }
    m.session.setState(ClientSession::SessionState::LIVE);
    if (m.docBroker->isDocumentChangedInStorage())
        m.docBroker->handleDocumentConflict(std::string());
    // Only the load of the first view changes the state of the whole document. Later views find it
    // loaded and change just their own session and lock.
    if (m.firstLine.find("isfirst=true") != std::string::npos)
    {
        m.docBroker->setInteractive(false);
        m.docBroker->setLoaded();
    }
    m.docBroker->lockIfEditing(m.self);
    return std::nullopt;
}

/// "status:" and "statusupdate:".
std::optional<bool> onStatus(const KitMessage& m)
{
    ClientSession& session = m.session;
    const std::string_view word = m.word();
    const bool status = word == "status:";
    // A thumbnail request starts by sending the kit to its target as a link within the document,
    // so the target "Intro" opens "#Intro". The cursor messages that follow then give the place to
    // render, see onInvalidateCursor.
    if (status && m.thumbnail().active)
    {
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("Name", JsonUtil::makeTypedArgument("string", std::string("URL")));
        args->set("URL", JsonUtil::makeTypedArgument("string", '#' + m.thumbnail().target));
        m.session.forwardToChild("kemo .kemo:OpenHyperLink " + JsonUtil::stringifyObject(args),
                                 m.docBroker);
    }

    // Removing the word and the blanks leaves the JSON text, for example "status: {...}" becomes
    // "{...}".
    Poco::JSON::Object::Ptr object =
        JsonUtil::parseObject(Util::trimBlanks(m.firstLine.substr(word.size())));
    if (!object)
    {
        // The page expects a status it can read: a broken one goes nowhere.
        LOG_WRN(session.getName() << ": Dropping a " << word << " that is no JSON object");
        return true;
    }

    if (!status)
    {
        // An update can concern another view of the same document. It changes this view's part and
        // mode only when it carries this view's id or none at all, but the page gets it in each
        // case.
        if (!object->has("viewid") ||
            atoiText(textMember(object, "viewid")) == session.getKitViewId())
            readSelectedPart(object, session.viewState());
        return std::nullopt;
    }

    readSelectedPart(object, session.viewState());
    // The id kept here is the one that later "statusupdate:" messages are compared with.
    if (object->has("viewid"))
        session.setKitViewId(atoiText(textMember(object, "viewid")));
    if (object->has("type"))
        session.setTextDocument(textMember(object, "type") == "text");

    // The flag works once: it is cleared before the marked status is sent, so later ones go out
    // unmarked. The message is built anew because the extra member has to be part of its JSON.
    if (session.isNextStatusReattached())
    {
        session.setNextStatusReattached(false);
        object->set("reattached", true);
        session.forwardToClient(std::make_shared<Message>(
            "status: " + JsonUtil::stringifyObject(object), Message::Dir::Out));
    }
    else
        m.toPage();

    // Done once per session, and after the status was queued, so the page knows the document
    // before it is told a position in it. The selection follows the position.
    if (!session.isRestoredLastViewPosition())
    {
        session.setRestoredLastViewPosition(true);
        session.sendLastViewPosition(m.docBroker);
        session.restoreLastViewSelection(m.docBroker);
    }
    return true;
}

std::optional<bool> onCommandValues(const KitMessage& m)
{
    AIChatSession& ai = m.session.getAIChatSession();
    // The second question is asked only if the first did not take the message. Values that the AI
    // session had requested go neither to the cache nor to the page.
    if (ai.tryConsumeDesignTemplateDesigns(m.payload) ||
        ai.tryConsumeFormulaCommandValues(m.payload))
        return true;
    const std::string json = m.payload->jsonPayload();
    if (json.empty())
        return std::nullopt;
    try
    {
        Poco::JSON::Object::Ptr object;
        if (JsonUtil::parseJSON(json, object))
        {
            const std::string command = textMember(object, "commandName");
            // Only these two lists are cached. The key comes from languageKey, and the stored
            // bytes are the complete payload, first line included. The tile cache may be absent,
            // in which case the values are just forwarded.
            if ((command == ".kemo:CharFontName" || command == ".kemo:StyleApply") &&
                m.docBroker->getTileCache())
                m.docBroker->getTileCache()->saveTextStream(TileCache::StreamType::CommandValues,
                                                            m.session.languageKey(command),
                                                            m.payload->data());
        }
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("commandvalues parsing failure: " << exception.what());
    }
    return std::nullopt;
}

std::optional<bool> onInvalidateTiles(const KitMessage& m)
{
    // The page is sent the message before the tiles are handled. Returning true afterwards keeps
    // the final forward from sending it a second time.
    m.toPage();
    m.session.getTiles().handleTileInvalidation(m.firstLine);
    return true;
}

std::optional<bool> onStateChanged(const KitMessage& m)
{
    // Uses the last cursor position that onInvalidateCursor stored, since a state change carries
    // no coordinates.
    if (m.thumbnail().active)
        m.askThumbnail(m.thumbnail().x, m.thumbnail().y);
    return std::nullopt;
}

/// The first line after its first colon.
std::string afterColon(const std::string& firstLine)
{
    // For "celladdress: B3" this gives " B3" with its leading blank, which callers trim where it
    // matters. A line without a colon gives an empty string.
    const std::size_t colon = firstLine.find(':');
    return colon == std::string::npos ? std::string() : firstLine.substr(colon + 1);
}

/// "textselectionstart:" and "textselectionend:".
std::optional<bool> onTextSelectionEdge(const KitMessage& m)
{
    ClientSession::ViewState& view = m.session.viewState();
    // The reference selects which end of the selection is written, so both messages share the code
    // below.
    Rectangle& target = m.word() == "textselectionstart:" ? view.selectionStart : view.selectionEnd;
    // Text that does not read as a rectangle clears this end. Otherwise the position of an earlier
    // selection would stay behind.
    if (!parseSelectionRectangle(afterColon(m.firstLine), target))
        target = Rectangle();
    return m.toPage();
}

std::optional<bool> onCellAddress(const KitMessage& m)
{
    // Kept in the view state as trimmed text, while the page gets the message untouched.
    m.session.viewState().cellAddress = Util::trimBlanks(afterColon(m.firstLine));
    return m.toPage();
}

std::optional<bool> onInvalidateCursor(const KitMessage& m)
{
    try
    {
        Poco::JSON::Object::Ptr object;
        if (JsonUtil::parseJSON(m.payload->jsonPayload(), object))
        {
            const StringVector pieces =
                StringVector::tokenize(textMember(object, "rectangle"), ',');
            int x = 0;
            int y = 0;
            int width = 0;
            int height = 0;
            // At least three pieces are required, though only the first two must be numbers.
            // "120,300,1,250" gives x 120, y 300, width 1 and height 250; "120,300,1" is accepted
            // with width and height 0.
            if (pieces.size() < 3 || !Util::parseInt(pieces.view(0), x) ||
                !Util::parseInt(pieces.view(1), y))
            {
                LOG_ERR("Unable to parse " << m.firstLine);
                return std::nullopt;
            }
            // The size is optional, so a piece that is no number is not treated as an error here.
            if (pieces.size() >= 4)
            {
                (void)Util::parseInt(pieces.view(2), width);
                (void)Util::parseInt(pieces.view(3), height);
            }
            // The position is kept twice: in the broker for the document and in this view's state.
            m.docBroker->setCursorPosition(x, y, width, height);
            m.session.viewState().cursor = Rectangle::fromXYWH(x, y, width, height);
            ThumbnailRequest& thumbnail = m.thumbnail();
            if (thumbnail.active)
            {
                thumbnail.x = x;
                thumbnail.y = y;
                // With a target set, the first cursor report only stores its position and uses up
                // the target; the next one asks for the image. With the target "Intro" and reports
                // at (10, 20) and (300, 400), the request goes out for x=300 y=400. Without a
                // target the first report already asks.
                if (!thumbnail.target.empty())
                    thumbnail.target.clear();
                else
                    m.askThumbnail(x, y);
            }
        }
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("invalidatecursor parsing failure: " << exception.what());
    }
    return std::nullopt;
}

/// "extractedlinktargets:", "extracteddocumentstructure:" and
/// "transformeddocumentstructure:": the AI assistant's, else the conversion request's answer.
std::optional<bool> onExtracted(const KitMessage& m)
{
    const std::string_view word = m.word();
    AIChatSession& ai = m.session.getAIChatSession();
    std::string_view what;
    bool consumed = false;
    if (word == "extractedlinktargets:")
    {
        consumed = ai.tryConsumeExtractedLinkTargets(m.payload);
        what = "extracted link targets";
    }
    else if (word == "extracteddocumentstructure:")
    {
        consumed = ai.tryConsumeExtractedDocumentStructure(m.payload);
        what = "extracted document structure";
    }
    else
    {
        consumed = ai.tryConsumeTransformedDocumentStructure(m.payload);
        what = "transformed document structure";
    }
    // The AI session is asked first in all three cases, so a reply it was waiting for neither
    // answers a conversion nor closes the document.
    if (consumed)
        return true;

    // The name without its colon serves the log and is also the reason given for closing, for
    // example "extractedlinktargets".
    const std::string name(word.substr(0, word.size() - 1));
    if (!m.session.getConversions().isConvertTo())
    {
        // A late reply in a view (an AI tool's, say) must not close the document for all.
        LOG_ERR("Error in " << name << ": not in isConvertTo mode");
        return true;
    }
    LOG_TRC("Sending " << what << " response.");
    // A missing socket is only logged. The document is closed in either case, because it was
    // opened for this one answer.
    if (m.saveAsSocket)
        ClientConversions::sendAnswer(*m.saveAsSocket, m.payload->jsonPayload(),
                                      "application/json");
    else
        LOG_ERR("Error in " << name << ": not in isConvertTo mode");
    m.docBroker->closeDocument(name);
    return true;
}

std::optional<bool> onSendThumbnail(const KitMessage& m)
{
    LOG_TRC("Sending get-thumbnail response.");
    if (m.saveAsSocket)
    {
        // The kit reports a failure in the first line, and then the requester gets a failure
        // answer instead of image bytes.
        if (m.firstLine.find("error") != std::string::npos)
            ClientConversions::sendFailure(*m.saveAsSocket);
        else
        {
            const std::vector<char>& data = m.payload->data();
            // The image starts after the first line and its newline. The limit matters for a
            // payload of just "sendthumbnail:": 14 bytes, so 15 is lowered to 14 and the body is
            // empty instead of the range starting beyond the data.
            const std::size_t start = std::min(m.firstLine.size() + 1, data.size());
            ClientConversions::sendAnswer(
                *m.saveAsSocket, std::string(data.begin() + start, data.end()), "image/png");
        }
    }
    else
        LOG_ERR("Error in sendthumbnail: not in isConvertTo mode");
    // The document is closed whether or not the image could be delivered.
    m.docBroker->closeDocument("thumbnailgenerated");
    return std::nullopt;
}

// ---- The table ------------------------------------------------------------------------------

using kitroute::Conversion;
using kitroute::Route;
using kitroute::Stage;

// Such a row has no handler. runRoute looks at the conversion first, so the null pointer is not
// called.
constexpr Route toPage(std::string_view word, Stage stage)
{
    return Route{word, stage, nullptr, Conversion::ToPage};
}

/// Two stages.
using RouteTable = KitRouteTable<Route, 2>;

const RouteTable& table()
{
    // Built on the first call and shared by all sessions from then on. A lookup uses word and
    // stage together, so a word can have one row in each stage, as "statechanged:" has.
    static const RouteTable routes{
        {"error:", Stage::Session, onError},
        {"downloadas:", Stage::Session, onDownloadAs},
        {"editwithpassword:", Stage::Session, onEditWithPassword},
        {"kemocommandresult:", Stage::Session, onKemoCommandResult},
        {"haspasswordtomodify:", Stage::Session, onHasPasswordToModify},
        {"curpart:", Stage::Session, onCurPart},
        {"setpart:", Stage::Session, onSetPart},
        {"saveas:", Stage::Session, onSaveAs},
        {"exportas:", Stage::Session, onSaveAs},
        // Passes every other state change on to its open-document row.
        {"statechanged:", Stage::Session, onSecurityLabelOrModified},
        {"textselectioncontent:", Stage::Session, onTextSelectionContent},
        {"presentationinfo:", Stage::Session, onPresentationInfo},
        toPage("slidesections:", Stage::Session),
        toPage("slidecontenthashes:", Stage::Session),
        toPage("slidelinks:", Stage::Session),
        {"clipboardcontent:", Stage::Session, onClipboardContent},
        {"disconnected:", Stage::Session, onDisconnected},
        {"graphicselection:", Stage::Session, onGraphicSelection},
        {"graphicviewselection:", Stage::Session, onGraphicSelection},
        {"formfieldbutton:", Stage::Session, onFormFieldButton},
        {"canonicalidchange:", Stage::Session, onCanonicalIdChange},

        // The most frequent message goes to the page as a word without a row would: tabled to
        // say so.
        toPage("tile:", Stage::OpenDocument),
        {"jsdialog:", Stage::OpenDocument, onJsDialog},
        {"loaded:", Stage::OpenDocument, onLoaded},
        {"status:", Stage::OpenDocument, onStatus},
        {"statusupdate:", Stage::OpenDocument, onStatus},
        {"commandvalues:", Stage::OpenDocument, onCommandValues},
        {"invalidatetiles:", Stage::OpenDocument, onInvalidateTiles},
        {"statechanged:", Stage::OpenDocument, onStateChanged},
        {"textselectionstart:", Stage::OpenDocument, onTextSelectionEdge},
        {"textselectionend:", Stage::OpenDocument, onTextSelectionEdge},
        {"celladdress:", Stage::OpenDocument, onCellAddress},
        {"invalidatecursor:", Stage::OpenDocument, onInvalidateCursor},
        {"extractedlinktargets:", Stage::OpenDocument, onExtracted},
        {"extracteddocumentstructure:", Stage::OpenDocument, onExtracted},
        {"transformeddocumentstructure:", Stage::OpenDocument, onExtracted},
        {"sendthumbnail:", Stage::OpenDocument, onSendThumbnail},
    };
    return routes;
}

} // namespace

namespace kitroute
{

std::string_view KitMessage::word() const
{
    // The first token with its colon, as the table spells it. It is a view into the message's
    // tokens and must not outlive them.
    return tokens.view(0);
}

bool KitMessage::toPage() const
{
    return session.forwardToClient(payload);
}

void KitMessage::askThumbnail(int x, int y) const
{
    // This only sends the request. The image comes back later as a message of its own, which
    // onSendThumbnail answers.
    session.forwardToChild("getthumbnail x=" + std::to_string(x) + " y=" + std::to_string(y),
                           docBroker);
}

const std::vector<Route>& routes()
{
    return table().rows();
}

const Route* findRoute(std::string_view word, Stage stage)
{
    return table().find(word, stage);
}

} // namespace kitroute

namespace
{

/// The row's answer for `message`: none passes it on to the next stage.
std::optional<bool> runRoute(const kitroute::Route* route, const KitMessage& message)
{
    // A word without a row is no error: nullopt lets the next stage, and in the end the plain
    // forward, have the message.
    if (route == nullptr)
        return std::nullopt;
    if (route->conversion == Conversion::ToPage)
        return message.toPage();
    return route->handler(message);
}

} // namespace

// Routes one message from the kit: first the session stage, then, unless the document is password
// protected, the open-document stage. The first handler that returns a value decides the result. A
// message that none of them claims is forwarded unchanged.
bool ClientSession::handleKitToClientMessage(const std::shared_ptr<Message>& payload)
{
    LOG_TRC(getName() << ": handling kit-to-client [" << payload->abbreviated() << ']');
    if (payload->data().empty())
    {
        // Nothing after the routing prefix: the page must never get an empty packet.
        LOG_WRN(getName() << ": Dropping an empty kit message");
        return false;
    }
    const std::string firstLine = payload->firstLine();

    // The broker, socket and session are held in local shared pointers for the whole call. A
    // handler may end the session or close the document while the message still refers to them.
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker)
    {
        LOG_ERR("No DocBroker to handle kit-to-client message: " << firstLine);
        return false;
    }
    const std::shared_ptr<StreamSocket> saveAsSocket = _conversions.getSaveAsSocket();
    const std::shared_ptr<ClientSession> session = self();
    const KitMessage message{*this,   session,   docBroker,        saveAsSocket,
                             payload, firstLine, payload->tokens()};

    const std::string_view word = message.word();
    if (const std::optional<bool> result =
            runRoute(kitroute::findRoute(word, Stage::Session), message))
        return *result;

    // The session stage runs before this check, since errors and password answers matter exactly
    // while the document is locked. The open-document handlers are skipped, so they store nothing,
    // and the page gets the message as it is.
    if (isDocPasswordProtected())
    {
        LOG_INF("Ignoring notification on password protected document: " << firstLine);
        return forwardToClient(payload);
    }
    if (const std::optional<bool> result = handleOpenDocKitToClientMessage(message))
        return *result;
    return forwardToClient(payload);
}

std::optional<bool> ClientSession::handleOpenDocKitToClientMessage(const KitMessage& message)
{
    // nullopt means that no handler claimed the message, and the caller then forwards it.
    return runRoute(kitroute::findRoute(message.word(), Stage::OpenDocument), message);
}

// ---- Copied content -------------------------------------------------------------------------

void ClientSession::postProcessCopyPayload(const std::shared_ptr<Message>& payload)
{
    payload->firstLine();
    const std::vector<char>& data = payload->data();
    constexpr std::string_view JsonShape = "textselectioncontent:\n";
    std::string output;
    std::size_t start = 0;
    // The exact prefix is taken off so that the content starts at the first byte of the stream,
    // where the overload below looks for the brace of a JSON object. It is put back unchanged in
    // front of the result. A payload of any other shape is processed as a whole.
    if (data.size() >= JsonShape.size() &&
        std::string_view(data.data(), JsonShape.size()) == JsonShape)
    {
        output.assign(JsonShape);
        start = JsonShape.size();
    }

    std::istringstream in(std::string(data.begin() + start, data.end()));
    std::ostringstream out;
    // On false the output may be incomplete; it is discarded and the payload stays as it was.
    if (postProcessCopyPayload(in, out))
        payload->replaceData(output + out.str());
}

// Wraps the content of the HTML body in a div that carries the origin of the copy. For '<body
// lang="en">Hi</body>' the result is the body tag, the div, 'Hi', '</div>' and '</body>'. It
// returns true only if the div was inserted. The input has to be seekable, because its start is
// read twice.
bool ClientSession::postProcessCopyPayload(std::istream& in, std::ostream& out)
{
    char head[10];
    in.read(head, sizeof(head));
    // Plain text has no body to mark. Input shorter than 10 bytes goes on to the search below.
    if (in.gcount() == 10 && std::string_view(head, 10) == "text/plain")
        return false;

    // Reading past the end of a short input sets the fail state, and seekg does nothing in that
    // state. It has to be cleared before the stream is rewound, here and again after the single
    // get, which fails on empty input.
    in.clear();
    in.seekg(0);
    const int first = in.get();
    in.clear();
    in.seekg(0);

    const bool json = first == '{';
    // Two steps are needed because the tag can have attributes: the first stops at "<body", the
    // second copies up to the end of that tag. The stream then stands before the ">", which is
    // written by hand and skipped in the input.
    if (Util::copyUntilMarker(in, &out, "<body") && Util::copyUntilMarker(in, &out, ">"))
    {
        out << '>';
        in.ignore(1);
        const std::string origin = _keys.getClipboardURI(true);
        // The origin is a URL of ours, yet it goes into HTML and maybe a JSON string: escape it.
        const std::string attribute = Util::replaceAll(origin, "\"", "&quot;");
        // In the JSON shape the HTML lies inside a string value, so the quotes and the line break
        // of the div are written as JSON escapes. Raw ones would end the string or make it
        // invalid.
        if (json)
            out << "<div id=\\\"meta-origin\\\" data-ziraorigin=\\\""
                << JsonUtil::escapeJSONString(attribute) << "\\\">\\n";
        else
            out << "<div id=\"meta-origin\" data-ziraorigin=\"" << attribute << "\">\n";
        // The closing div goes in front of "</body>", which is still unread and is copied with the
        // rest below.
        if (Util::copyUntilMarker(in, &out, "</body>"))
            out << "</div>";
        char block[8192];
        // The last read usually ends short and reports failure although it delivered bytes, so the
        // count is tested as well. The next read delivers none and ends the loop.
        while (in.read(block, sizeof(block)) || in.gcount() > 0)
            out.write(block, in.gcount());
        return true;
    }

    if (json)
        LOG_DBG("Missing <body> in textselectioncontent/clipboardcontent payload");
    // By now part of the input may have been written to the output, so a caller must not use it
    // after false.
    return false;
}

// ---- Media ----------------------------------------------------------------------------------

std::string ClientSession::registerEmbeddedMedia(const std::shared_ptr<SessionBroker>& docBroker,
                                                 const std::string& id, const std::string& url,
                                                 const std::string& mimeType)
{
    // Nothing is registered for a URL outside the folder or without a file. The empty result tells
    // the callers to leave that entry as it is.
    if (mediaFileOfDocument(*docBroker, url).empty())
    {
        LOG_WRN(getName() << ": Refusing media [" << id
                          << "] that is no file of the document's folder: " << url);
        return std::string();
    }
    // Built as an object, so quotes or backslashes in the id or URL are escaped when it becomes
    // text.
    Poco::JSON::Object::Ptr description = new Poco::JSON::Object();
    description->set("id", id);
    description->set("url", url);
    if (!mimeType.empty())
        description->set("mimeType", mimeType);
    docBroker->addEmbeddedMedia(id, JsonUtil::stringifyObject(description));
    // The id is what joins the two sides: the page receives it within the URL, and the broker
    // finds the description under it.
    return _keys.createMediaURI("media", id);
}

// Replaces the kit's local URLs of videos, GIFs and click sounds by media URLs of this view. It
// either sends the rewritten object or the kit's own message; an exception on the way discards all
// changes to the object, though media registered until then stay with the broker.
bool ClientSession::handlePresentationInfo(const std::shared_ptr<Message>& payload,
                                           const std::shared_ptr<SessionBroker>& docBroker)
{
    const std::string data(payload->data().begin(), payload->data().end());
    const std::size_t brace = data.find('{');
    const std::string prefix = brace == std::string::npos ? data : data.substr(0, brace);
    Poco::JSON::Object::Ptr object;
    // Text without a brace, or with JSON that does not parse, goes to the page as it came.
    if (brace == std::string::npos || !JsonUtil::parseJSON(data.substr(brace), object))
        return forwardToClient(payload);

    // Stays false when no entry was replaced, and then the kit's bytes are forwarded without being
    // written anew.
    bool modified = false;
    try
    {
        const Poco::JSON::Array::Ptr slides = object->getArray("slides");
        // A missing list of slides gives a null array, which ends the loop before its first step.
        for (std::size_t i = 0; slides && i < slides->size(); ++i)
        {
            Poco::JSON::Object::Ptr slide = slides->getObject(i);
            if (!slide)
                throw Poco::InvalidArgumentException("A slide is no object");
            // Collects the objects of one list of the slide; an absent list gives none. The
            // pointers are shared with the parsed tree, so a set() on an element changes the
            // message that is sent at the end.
            const auto elements = [&slide](const char* name)
            {
                std::vector<Poco::JSON::Object::Ptr> list;
                const Poco::JSON::Array::Ptr array = slide->getArray(name);
                for (std::size_t j = 0; array && j < array->size(); ++j)
                {
                    Poco::JSON::Object::Ptr element = array->getObject(j);
                    if (!element)
                        throw Poco::InvalidArgumentException("A media entry is no object", name);
                    list.push_back(element);
                }
                return list;
            };

            for (const char* name : {"videos", "masterVideos"})
            {
                for (Poco::JSON::Object::Ptr video : elements(name))
                {
                    const std::string id = JsonUtil::getJSONValue<std::string>(video, "id");
                    const std::string url = JsonUtil::getJSONValue<std::string>(video, "url");
                    // An entry without id or URL cannot be registered. It is left alone and the
                    // others are still rewritten.
                    if (id.empty() || url.empty())
                        continue;
                    const std::string extension = Util::toLower(Poco::Path(url).getExtension());
                    const std::string mimeType = extension == "ogv"    ? "video/ogg"
                                                 : extension == "webm" ? "video/webm"
                                                                       : "video/mp4";
                    const std::string mediaUrl =
                        registerEmbeddedMedia(docBroker, id, url, mimeType);
                    if (mediaUrl.empty())
                        continue;
                    // Both members are set only after the registration succeeded, so a refused
                    // video stays as the kit wrote it.
                    video->set("url", mediaUrl);
                    video->set("mimeType", mimeType);
                    modified = true;
                }
            }

            for (Poco::JSON::Object::Ptr gif : elements("gifs"))
            {
                const std::string id = JsonUtil::getJSONValue<std::string>(gif, "id");
                const std::string url = JsonUtil::getJSONValue<std::string>(gif, "url");
                const std::string checksum = JsonUtil::getJSONValue<std::string>(gif, "checksum");
                std::string mimeType = JsonUtil::getJSONValue<std::string>(gif, "mimeType");
                if (mimeType.empty())
                    mimeType = "image/gif";
                if (id.empty() || url.empty())
                    continue;
                std::string mediaUrl = registerEmbeddedMedia(docBroker, id, url, mimeType);
                if (mediaUrl.empty())
                    continue;
                // The checksum is added as one more query parameter, which relies on the media URL
                // already having a query. A different checksum gives the page a different URL.
                if (!checksum.empty())
                    mediaUrl += "&Ver=" + checksum;
                gif->set("url", mediaUrl);
                modified = true;
            }

            for (Poco::JSON::Object::Ptr interaction : elements("interactions"))
            {
                Poco::JSON::Object::Ptr click = interaction->getObject("clickAction");
                // Click actions other than a sound name no media and stay as they are.
                if (!click || JsonUtil::getJSONValue<std::string>(click, "action") != "sound")
                    continue;
                const std::string id = JsonUtil::getJSONValue<std::string>(click, "id");
                const std::string sound = JsonUtil::getJSONValue<std::string>(click, "sound");
                if (id.empty() || !Util::toLower(sound).starts_with("file://"))
                    continue;
                std::string mimeType = JsonUtil::getJSONValue<std::string>(click, "mimeType");
                if (mimeType.empty())
                    mimeType = "application/octet-stream";
                const std::string mediaUrl = registerEmbeddedMedia(docBroker, id, sound, mimeType);
                if (mediaUrl.empty())
                    continue;
                click->set("sound", mediaUrl);
                modified = true;
            }
        }
    }
    catch (const std::exception& exception)
    {
        LOG_ERR(getName() << ": Failed to rewrite the presentation info: " << exception.what());
        return forwardToClient(payload);
    }

    if (!modified)
        return forwardToClient(payload);
    return forwardToClient(
        std::make_shared<Message>(prefix + JsonUtil::stringifyObject(object), Message::Dir::Out));
}

// Replaces image references into the kit's documents folder by media URLs of this view. The text
// between the matches is copied unchanged, and without a broker or a folder the input is returned
// as it is.
std::string ClientSession::processSVGContent(const std::string& svg)
{
    const std::shared_ptr<SessionBroker> docBroker = getBroker();
    if (!docBroker)
    {
        LOG_ERR("No DocBroker to process SVG content");
        return svg;
    }

    // The export's images lie in the kit's documents folder, where its media do.
    const std::string docs = DesktopPaths::getJailDocsDir(docBroker->getJailId());
    // With an empty folder the search text would shrink to the bare scheme and match each file
    // reference.
    if (docs.empty())
        return svg;
    const std::string source = "src=\"file://" + docs;
    constexpr std::size_t Attribute = 5; // src="
    std::string output;
    std::size_t pos = 0;
    // pos is 0 or just behind a quote that was found, so it does not exceed the size and the
    // unsigned subtraction cannot wrap. Input shorter than the search text skips the loop.
    while (svg.size() - pos >= source.size())
    {
        const std::size_t match = svg.find(source, pos);
        if (match == std::string::npos)
            break;
        const std::size_t nameStart = match + source.size();
        const std::size_t quote = svg.find('"', nameStart);
        // An attribute without a closing quote means that the SVG is cut off. The whole input is
        // returned, and the output collected so far is dropped.
        if (nameStart >= svg.size() || quote == std::string::npos)
            return svg;
        const std::size_t dot = svg.find('.', nameStart);
        const std::string id = svg.substr(nameStart, std::min(dot, quote) - nameStart);
        const std::string url = svg.substr(match + Attribute, quote - match - Attribute);

        output.append(svg, pos, match - pos);
        if (mediaFileOfDocument(*docBroker, url).empty())
        {
            LOG_WRN(getName() << ": Refusing SVG image [" << id
                              << "] that is no file of the document's folder");
            // A refused image is copied with its attribute and closing quote, so the surrounding
            // markup stays intact.
            output.append(svg, match, quote + 1 - match);
        }
        else
        {
            // Kit text goes into a JSON description: escape it.
            docBroker->addEmbeddedMedia(id, "{ \"action\":\"update\",\"id\":\"" +
                                                JsonUtil::escapeJSONString(id) + "\",\"url\":\"" +
                                                JsonUtil::escapeJSONString(url) + "\"}");
            output += "src=\"";
            // The media URL becomes part of an XML attribute, where a bare ampersand is not
            // allowed.
            output += Util::replaceAll(_keys.createMediaURI("media", id), "&", "&amp;");
            output += '"';
        }
        // Both branches have written the closing quote, so the search continues just behind it.
        pos = quote + 1;
    }
    // Adds what follows the last match, or the whole input when nothing matched. If the last quote
    // was the final character, pos equals the size and nothing is added.
    output.append(svg, pos, std::string::npos);
    return output;
}
