// The kit's messages for one view, on their way to the page: the session's own vocabulary
// (errors, password state, save results, parts, security labels, the end of a disconnection),
// the state of the open document (load, status, selection, cursor, cell), conversion answers,
// and the rewrites of media references and copied HTML. See ClientSession.hpp.

#include "wsd/ClientSession.hpp"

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
#include "wsd/DocumentBroker.hpp"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Array.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <unordered_map>

namespace
{

/// The value of `token` when it reads "<name>=<value>".
bool tokenValue(std::string_view token, std::string_view name, std::string& value)
{
    return ZIRAProtocol::getTokenString(token, name, value);
}

/// A header value may not carry a line break or any other control character: the kit's text
/// would split the answer.
bool isSafeHeaderValue(std::string_view value)
{
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* reasonPhrase(int code)
{
    switch (code)
    {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    default:
        return "Internal Server Error";
    }
}

/// Writes one HTTP answer on the conversion socket and shuts it down once it is written.
void sendAndClose(StreamSocket& socket, int code,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, const std::string& contentType)
{
    std::ostringstream os;
    os << "HTTP/1.1 " << code << ' ' << reasonPhrase(code) << "\r\n";
    for (const auto& [name, value] : headers)
        os << name << ": " << value << "\r\n";
    if (!body.empty())
        os << "Content-Type: " << contentType << "\r\n";
    os << "Content-Length: " << body.size() << "\r\n";
    os << "Connection: close\r\n\r\n";
    os << body;
    socket.send(os.str());
    socket.asyncShutdown();
}

/// The conversion's result: 200 with the body.
void sendConversionAnswer(StreamSocket& socket, const std::string& body,
                          const std::string& contentType)
{
    const std::string now =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT);
    sendAndClose(socket, 200, {{"Last-Modified", now}, {"X-Content-Type-Options", "nosniff"}}, body,
                 contentType);
}

/// The local file of a kit's "file:///..." media URL, when it exists inside the kit's private
/// documents folder (no "..", no link out); empty otherwise.
std::string mediaFileOfDocument(const DocumentBroker& docBroker, const std::string& url)
{
    if (!Util::toLower(url).starts_with("file:///"))
        return std::string();
    const std::string path = url.substr(7);
    const std::string docs = DesktopPaths::getJailDocsDir(docBroker.getJailId());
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
    if (object->has("selectedpart"))
        view.part = textMember(object, "selectedpart");
    if (object->has("mode"))
        view.selectedMode = atoiText(textMember(object, "mode"));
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
        path = url;
    }
    const std::size_t slash = path.rfind('/');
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

std::string extensionToAppKind(const std::string& extension)
{
    static const std::unordered_map<std::string, std::string> kinds = []
    {
        std::unordered_map<std::string, std::string> map;
        const std::pair<const char*, std::vector<const char*>> table[] = {
            {"writer",
             {"odt", "fodt", "doc", "docx", "docm", "dot", "dotx", "dotm", "rtf", "txt",
              "wpd", "wps",  "sxw", "stw",  "ott",  "otm", "hwp",  "wri",  "abw", "pages"}},
            {"calc",
             {"ods", "fods", "xls", "xlsx", "xlsm", "xlsb", "xla", "xltx", "xltm", "csv", "tsv",
              "sxc", "stc", "ots", "dbf", "numbers"}},
            {"impress",
             {"odp", "fodp", "ppt", "pptx", "pptm", "pot", "potx", "potm", "ppsx", "sxi", "sti",
              "otp", "key"}},
            {"draw",
             {"odg", "fodg", "vsd", "vss", "pub", "sxd", "std", "otg", "cdr", "wpg", "cgm", "emf",
              "wmf"}},
        };
        for (const auto& [kind, extensions] : table)
            for (const char* ext : extensions)
                map.emplace(ext, kind);
        return map;
    }();
    const auto it = kinds.find(extension);
    return it == kinds.end() ? "writer" : it->second;
}

bool ClientSession::forwardToClient(const std::shared_ptr<Message>& payload)
{
    if (isCloseFrame())
    {
        LOG_TRC(getName() << ": peer began the closing handshake. Dropping forward message ["
                          << payload->abbreviated() << ']');
        return true;
    }
    enqueueSendMessage(payload);
    return true;
}

// Over the function-size limit on purpose: one branch per kit message kind, in the one place that
// routes them.
//
// NOLINTNEXTLINE(readability-function-size)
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

    const std::shared_ptr<DocumentBroker> docBroker = getDocumentBroker();
    if (!docBroker)
    {
        LOG_ERR("No DocBroker to handle kit-to-client message: " << firstLine);
        return false;
    }
    const std::shared_ptr<StreamSocket> saveAsSocket = _saveAsSocket.lock();

    const auto openDocStage = [&]() -> bool
    {
        if (isDocPasswordProtected())
        {
            LOG_INF("Ignoring notification on password protected document: " << firstLine);
            return forwardToClient(payload);
        }
        if (const std::optional<bool> result =
                handleOpenDocKitToClientMessage(payload, docBroker, saveAsSocket))
            return *result;
        return forwardToClient(payload);
    };

    const StringVector& tokens = payload->tokens();
    const std::string_view word = tokens.view(0);

    if (word == "error:")
    {
        std::string command;
        std::string kind;
        if (tokens.size() < 3 || !tokenValue(tokens.view(1), "cmd", command) ||
            !tokenValue(tokens.view(2), "kind", kind))
            return openDocStage();

        if (command == "load")
        {
            LOG_ERR("Document load failed: " << kind);
            if (kind == "passwordrequired:to-view" || kind == "passwordrequired:to-modify" ||
                kind == "wrongpassword")
            {
                if (_isConvertTo)
                    abortConversion(docBroker, saveAsSocket, kind);
                else
                    forwardToClient(payload);
                return false;
            }
            if (_isConvertTo)
            {
                abortConversion(docBroker, saveAsSocket, kind);
                return false;
            }
            return openDocStage();
        }

        if (_isConvertTo &&
            (command == "saveas" || command == "extractlinktargets" ||
             command == "extractdocumentstructure" || command == "transformdocumentstructure"))
        {
            abortConversion(docBroker, saveAsSocket, kind);
            return false;
        }
        if (getAIChatSession().tryConsumeKitError(command, kind))
            return true;
        LOG_ERR(command << " error failure: " << kind);
        return openDocStage();
    }

    if (word == "downloadas:")
    {
        std::string id;
        if (tokens.size() >= 4 && !tokenValue(tokens.view(3), "id", id))
            id.clear();
        if (filterDownloadAs(id))
            return openDocStage();
        LOG_WRN("Ignoring kit to client message of: " << firstLine);
        return false;
    }

    if (word == "editwithpassword:")
    {
        if (tokens.size() >= 2 && tokens.view(1) == "success")
            _isLockedByPassword = false;
        return openDocStage();
    }

    if (word == "kemocommandresult:")
    {
        LOG_INF("Command: " << firstLine);
        const std::string json = payload->jsonPayload();
        if (json.empty())
        {
            LOG_WRN("Expected json kemocommandresult. Ignoring: " << firstLine);
            return openDocStage();
        }
        try
        {
            Poco::JSON::Object::Ptr object;
            if (JsonUtil::parseJSON(json, object) &&
                JsonUtil::getJSONValue<std::string>(object, "commandName") == ".kemo:Save")
            {
                object->set("isAutosave", docBroker->getNextStorageAttributes().isAutosave());
                docBroker->handleSaveResponse(self(), object);
                if (!isCloseFrame())
                {
                    const std::string text =
                        "kemocommandresult: " + JsonUtil::stringifyObject(object);
                    forwardToClient(std::make_shared<Message>(text, Message::Dir::Out));
                }
                return true;
            }
        }
        catch (const std::exception& exception)
        {
            LOG_ERR("Failed to handle [" << firstLine << "]: " << exception.what());
        }
        return openDocStage();
    }

    if (word == "haspasswordtomodify:")
    {
        _isLockedByPassword = true;
        return openDocStage();
    }

    if (word == "curpart:" && tokens.size() == 2)
    {
        std::string part;
        return tokenValue(tokens.view(1), "part", part);
    }

    if (word == "setpart:" && tokens.size() == 2)
    {
        if (!_isTextDocument)
        {
            std::string part;
            if (tokenValue(tokens.view(1), "part", part) && Util::isDigitsOrGuid(part))
                _viewState.part = part;
            else if (Util::isDigitsOrGuid(tokens.view(1)))
                _viewState.part = tokens[1];
            else
                return false;
        }
        return openDocStage();
    }

    if ((word == "saveas:" || word == "exportas:") && tokens.size() == 3)
    {
        // The new file is stored like an upload, which answers the page; one that names no
        // file here goes to the page as the kit wrote it.
        std::string url;
        std::string filename;
        if (tokenValue(tokens.view(1), "url", url) &&
            tokenValue(tokens.view(2), "filename", filename) &&
            docBroker->uploadSaveAsToStorage(self(), url, filename, word == "exportas:"))
            return true;
        return forwardToClient(payload);
    }

    if (word == "statechanged:")
    {
        if (firstLine.find(".kemo:SecurityLabel") != std::string::npos)
        {
            docBroker->broadcastMessage(firstLine);
            bool removed = false;
            Poco::JSON::Object::Ptr object = JsonUtil::parseObject(
                firstLine.substr(std::min(firstLine.find('{'), firstLine.size())));
            if (object && object->isObject("state"))
            {
                Poco::JSON::Object::Ptr state = object->getObject("state");
                removed = textMember(state, "action") == "removed";
            }
            docBroker->onSecurityLabelChanged(self(), removed);
            return true;
        }
        if (tokens.size() == 2)
        {
            const StringVector state = StringVector::tokenize(tokens[1], '=');
            if (state.size() == 2 && state.view(0) == ".kemo:ModifiedStatus")
                docBroker->setModified(state.view(1) == "true");
            return openDocStage();
        }
        return openDocStage();
    }

    if (word == "textselectioncontent:")
    {
        postProcessCopyPayload(payload);
        return forwardToClient(payload);
    }

    if (word == "presentationinfo:")
        return handlePresentationInfo(payload, docBroker);

    if (word == "slidesections:" || word == "slidecontenthashes:" || word == "slidelinks:")
        return forwardToClient(payload);

    if (word == "clipboardcontent:")
    {
        _clipboardRequests.clear();
        return true;
    }

    if (word == "disconnected:")
    {
        LOG_INF("End of disconnection handshake for " << getId());
        docBroker->finalRemoveSession(self());
        return true;
    }

    if (word == "graphicselection:" || word == "graphicviewselection:")
    {
        int x = 0;
        int y = 0;
        if (_thumbnailSession && tokens.size() >= 3 && Util::parseInt(tokens.view(1), x) &&
            Util::parseInt(tokens.view(2), y))
            docBroker->forwardToChild(self(), "getthumbnail x=" + std::to_string(x) +
                                                  " y=" + std::to_string(y));

        if (!payload->dataContains("url"))
            return forwardToClient(payload);

        const std::string data(payload->data().begin(), payload->data().end());
        const std::size_t brace = data.find('{');
        if (brace == std::string::npos)
            return forwardToClient(payload);
        const std::string prefix = data.substr(0, brace);
        const std::string json = data.substr(brace);
        Poco::JSON::Object::Ptr object;
        if (!JsonUtil::parseJSON(json, object))
            return forwardToClient(payload);
        const std::string url = textMember(object, "url");
        const std::string id = textMember(object, "id");
        if (url.empty())
            return forwardToClient(payload);
        if (id.empty())
        {
            LOG_ERR("Invalid embeddedmedia json without id: " << json);
            return forwardToClient(payload);
        }

        docBroker->addEmbeddedMedia(id, json);
        const std::string mediaUrl = createMediaURI("media", id);
        const std::string subtitles = createMediaURI("mediavtt", id);
        object->set("url", mediaUrl);
        object->set("mimeType", mediaMimeTypeFromUrl(url));
        if (!subtitles.empty())
            object->set("srt", subtitles);
        return forwardToClient(std::make_shared<Message>(prefix + JsonUtil::stringifyObject(object),
                                                         Message::Dir::Out));
    }

    if (word == "formfieldbutton:")
    {
        if (firstLine == _lastFormFieldButton)
            return true;
        _lastFormFieldButton = firstLine;
        return openDocStage();
    }

    if (word == "canonicalidchange:")
    {
        int viewId = 0;
        int canonicalId = 0;
        if (tokens.size() >= 3 && ZIRAProtocol::getTokenInteger(tokens.view(1), "viewid", viewId) &&
            ZIRAProtocol::getTokenInteger(tokens.view(2), "canonicalid", canonicalId))
            _canonicalViewId = canonicalId;
        return openDocStage();
    }

    return openDocStage();
}

// Over the function-size limit on purpose: one branch per kit message kind of an open
// document, in the one place that routes them.
//
//
// NOLINTBEGIN(readability-function-size)
std::optional<bool>
ClientSession::handleOpenDocKitToClientMessage(const std::shared_ptr<Message>& payload,
                                               const std::shared_ptr<DocumentBroker>& docBroker,
                                               const std::shared_ptr<StreamSocket>& saveAsSocket)
{
    const StringVector& tokens = payload->tokens();
    const std::string_view word = tokens.view(0);
    const std::string& firstLine = payload->firstLine();
    const auto afterColon = [&firstLine]
    {
        const std::size_t colon = firstLine.find(':');
        return colon == std::string::npos ? std::string() : firstLine.substr(colon + 1);
    };
    const auto askThumbnail = [&](int x, int y)
    {
        docBroker->forwardToChild(self(), "getthumbnail x=" + std::to_string(x) +
                                              " y=" + std::to_string(y));
    };

    if (word == "tile:")
        return std::nullopt;

    if (word == "jsdialog:")
    {
        if (_state == SessionState::LOADING)
            docBroker->setInteractive(true);
        return std::nullopt;
    }

    if (word == "loaded:")
    {
        if (_state != SessionState::LOADING)
        {
            LOG_WRN("Document loaded while we are not loading. Likely the client gave up and "
                    "abandoned the document");
            return std::nullopt;
        }
        setState(SessionState::LIVE);
        if (docBroker->isDocumentChangedInStorage())
            docBroker->handleDocumentConflict(std::string());
        if (firstLine.find("isfirst=true") != std::string::npos)
        {
            docBroker->setInteractive(false);
            docBroker->setLoaded();
        }
        docBroker->lockIfEditing(self());
        return std::nullopt;
    }

    if (word == "status:" || word == "statusupdate:")
    {
        const bool status = word == "status:";
        if (status && _thumbnailSession)
        {
            Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
            args->set("Name", JsonUtil::makeTypedArgument("string", std::string("URL")));
            args->set("URL", JsonUtil::makeTypedArgument("string", '#' + _thumbnailTarget));
            docBroker->forwardToChild(self(), "kemo .kemo:OpenHyperLink " +
                                                  JsonUtil::stringifyObject(args));
        }

        Poco::JSON::Object::Ptr object =
            JsonUtil::parseObject(Util::trimBlanks(firstLine.substr(word.size())));
        if (!object)
        {
            // The page expects a status it can read: a broken one goes nowhere.
            LOG_WRN(getName() << ": Dropping a " << word << " that is no JSON object");
            return true;
        }

        if (!status)
        {
            if (!object->has("viewid") || atoiText(textMember(object, "viewid")) == _kitViewId)
                readSelectedPart(object, _viewState);
            return std::nullopt;
        }

        readSelectedPart(object, _viewState);
        if (object->has("viewid"))
            _kitViewId = atoiText(textMember(object, "viewid"));
        if (object->has("type"))
            _isTextDocument = textMember(object, "type") == "text";

        if (_nextStatusReattached)
        {
            _nextStatusReattached = false;
            object->set("reattached", true);
            forwardToClient(std::make_shared<Message>(
                "status: " + JsonUtil::stringifyObject(object), Message::Dir::Out));
        }
        else
            forwardToClient(payload);

        if (!_restoredLastViewPosition)
        {
            _restoredLastViewPosition = true;
            sendLastViewPosition(docBroker);
            restoreLastViewSelection(docBroker);
        }
        return true;
    }

    if (word == "commandvalues:")
    {
        AIChatSession& ai = getAIChatSession();
        if (ai.tryConsumeDesignTemplateDesigns(payload) ||
            ai.tryConsumeFormulaCommandValues(payload))
            return true;
        const std::string json = payload->jsonPayload();
        if (json.empty())
            return std::nullopt;
        try
        {
            Poco::JSON::Object::Ptr object;
            if (JsonUtil::parseJSON(json, object))
            {
                const std::string command = textMember(object, "commandName");
                if ((command == ".kemo:CharFontName" || command == ".kemo:StyleApply") &&
                    docBroker->getTileCache())
                    docBroker->getTileCache()->saveTextStream(TileCache::StreamType::CommandValues,
                                                              languageKey(command),
                                                              payload->data());
            }
        }
        catch (const std::exception& exception)
        {
            LOG_ERR("commandvalues parsing failure: " << exception.what());
        }
        return std::nullopt;
    }

    if (word == "invalidatetiles:")
    {
        forwardToClient(payload);
        handleTileInvalidation(firstLine, docBroker);
        return true;
    }

    if (word == "statechanged:")
    {
        if (_thumbnailSession)
            askThumbnail(_thumbnailX, _thumbnailY);
        return std::nullopt;
    }

    if (word == "textselectionstart:" || word == "textselectionend:")
    {
        Rectangle& target =
            word == "textselectionstart:" ? _viewState.selectionStart : _viewState.selectionEnd;
        if (!parseSelectionRectangle(afterColon(), target))
            target = Rectangle();
        return forwardToClient(payload);
    }

    if (word == "celladdress:")
    {
        _viewState.cellAddress = Util::trimBlanks(afterColon());
        return forwardToClient(payload);
    }

    if (word == "invalidatecursor:")
    {
        try
        {
            Poco::JSON::Object::Ptr object;
            if (JsonUtil::parseJSON(payload->jsonPayload(), object))
            {
                const StringVector pieces =
                    StringVector::tokenize(textMember(object, "rectangle"), ',');
                int x = 0;
                int y = 0;
                int width = 0;
                int height = 0;
                if (pieces.size() < 3 || !Util::parseInt(pieces.view(0), x) ||
                    !Util::parseInt(pieces.view(1), y))
                {
                    LOG_ERR("Unable to parse " << firstLine);
                    return std::nullopt;
                }
                if (pieces.size() >= 4)
                {
                    (void)Util::parseInt(pieces.view(2), width);
                    (void)Util::parseInt(pieces.view(3), height);
                }
                docBroker->setCursorPosition(x, y, width, height);
                _viewState.cursor = Rectangle::fromXYWH(x, y, width, height);
                if (_thumbnailSession)
                {
                    _thumbnailX = x;
                    _thumbnailY = y;
                    if (!_thumbnailTarget.empty())
                        _thumbnailTarget.clear();
                    else
                        askThumbnail(x, y);
                }
            }
        }
        catch (const std::exception& exception)
        {
            LOG_ERR("invalidatecursor parsing failure: " << exception.what());
        }
        return std::nullopt;
    }

    if (word == "extractedlinktargets:" || word == "extracteddocumentstructure:" ||
        word == "transformeddocumentstructure:")
    {
        AIChatSession& ai = getAIChatSession();
        std::string_view what;
        bool consumed = false;
        if (word == "extractedlinktargets:")
        {
            consumed = ai.tryConsumeExtractedLinkTargets(payload);
            what = "extracted link targets";
        }
        else if (word == "extracteddocumentstructure:")
        {
            consumed = ai.tryConsumeExtractedDocumentStructure(payload);
            what = "extracted document structure";
        }
        else
        {
            consumed = ai.tryConsumeTransformedDocumentStructure(payload);
            what = "transformed document structure";
        }
        if (consumed)
            return true;

        const std::string name(word.substr(0, word.size() - 1));
        if (!_isConvertTo)
        {
            // A late reply in a view (an AI tool's, say) must not close the document for all.
            LOG_ERR("Error in " << name << ": not in isConvertTo mode");
            return true;
        }
        LOG_TRC("Sending " << what << " response.");
        if (saveAsSocket)
            sendConversionAnswer(*saveAsSocket, payload->jsonPayload(), "application/json");
        else
            LOG_ERR("Error in " << name << ": not in isConvertTo mode");
        docBroker->closeDocument(name);
        return true;
    }

    if (word == "sendthumbnail:")
    {
        LOG_TRC("Sending get-thumbnail response.");
        if (saveAsSocket)
        {
            if (firstLine.find("error") != std::string::npos)
                sendAndClose(*saveAsSocket, 500, {}, std::string(), std::string());
            else
            {
                const std::vector<char>& data = payload->data();
                const std::size_t start = std::min(firstLine.size() + 1, data.size());
                sendConversionAnswer(*saveAsSocket, std::string(data.begin() + start, data.end()),
                                     "image/png");
            }
        }
        else
            LOG_ERR("Error in sendthumbnail: not in isConvertTo mode");
        docBroker->closeDocument("thumbnailgenerated");
        return std::nullopt;
    }

    return std::nullopt;
}
// NOLINTEND(readability-function-size)

void ClientSession::abortConversion(const std::shared_ptr<DocumentBroker>& docBroker,
                                    const std::shared_ptr<StreamSocket>& saveAsSocket,
                                    std::string errorKind)
{
    LOG_DBG("Conversion request of [" << docBroker->getDocKeyForLog() << "] failed: " << errorKind);
    if (saveAsSocket)
    {
        // The kind comes from the kit: a control character would break the header.
        std::vector<std::pair<std::string, std::string>> headers;
        if (isSafeHeaderValue(errorKind))
            headers.emplace_back("X-ERROR-KIND", errorKind);
        else
            LOG_WRN("Conversion error kind with control characters is not sent");

        int code = 500;
        std::string body;
        if (errorKind == "passwordrequired:to-view" || errorKind == "passwordrequired:to-modify")
        {
            const std::string path = docBroker->getPublicUri().getPath();
            const std::size_t dot = path.rfind('.');
            const std::string kind =
                extensionToAppKind(dot == std::string::npos ? "" : path.substr(dot + 1));
            const std::string icon = DesktopPaths::installationFolder() +
                                     "browser/dist/images/password-protected-" + kind + ".png";
            if (FileUtil::readFile(icon, body, 0x40000) >= 1)
                code = 200;
            else
            {
                LOG_ERR("Failed to read locked document icon: " << icon);
                body.clear();
                code = 401;
            }
        }
        sendAndClose(*saveAsSocket, code, headers, body, "image/png");
    }
    else
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - _loadRequestTime);
        LOG_WRN("Conversion of [" << docBroker->getDocKeyForLog() << "] failed with [" << errorKind
                                  << "] after the client disconnected, " << elapsed.count()
                                  << "ms after the load started. Nothing to report back.");
    }

    LOG_DBG("Removing save-as ClientSession after conversion error.");
    docBroker->removeSession(self());
    docBroker->stop("Aborting saveas handler.");
}

// ---- Copied content -------------------------------------------------------------------------

void ClientSession::postProcessCopyPayload(const std::shared_ptr<Message>& payload)
{
    payload->firstLine();
    const std::vector<char>& data = payload->data();
    constexpr std::string_view JsonShape = "textselectioncontent:\n";
    std::string output;
    std::size_t start = 0;
    if (data.size() >= JsonShape.size() &&
        std::string_view(data.data(), JsonShape.size()) == JsonShape)
    {
        output.assign(JsonShape);
        start = JsonShape.size();
    }

    std::istringstream in(std::string(data.begin() + start, data.end()));
    std::ostringstream out;
    if (postProcessCopyPayload(in, out))
        payload->replaceData(output + out.str());
}

bool ClientSession::postProcessCopyPayload(std::istream& in, std::ostream& out)
{
    char head[10];
    in.read(head, sizeof(head));
    if (in.gcount() == 10 && std::string_view(head, 10) == "text/plain")
        return false;

    in.clear();
    in.seekg(0);
    const int first = in.get();
    in.clear();
    in.seekg(0);

    const bool json = first == '{';
    if (Util::copyUntilMarker(in, &out, "<body") && Util::copyUntilMarker(in, &out, ">"))
    {
        out << '>';
        in.ignore(1);
        const std::string origin = getClipboardURI(true);
        // The origin is a URL of ours, yet it goes into HTML and maybe a JSON string: escape it.
        const std::string attribute = Util::replaceAll(origin, "\"", "&quot;");
        if (json)
            out << "<div id=\\\"meta-origin\\\" data-ziraorigin=\\\""
                << JsonUtil::escapeJSONString(attribute) << "\\\">\\n";
        else
            out << "<div id=\"meta-origin\" data-ziraorigin=\"" << attribute << "\">\n";
        if (Util::copyUntilMarker(in, &out, "</body>"))
            out << "</div>";
        char block[8192];
        while (in.read(block, sizeof(block)) || in.gcount() > 0)
            out.write(block, in.gcount());
        return true;
    }

    if (json)
        LOG_DBG("Missing <body> in textselectioncontent/clipboardcontent payload");
    return false;
}

// ---- Media ----------------------------------------------------------------------------------

std::string ClientSession::registerEmbeddedMedia(const std::shared_ptr<DocumentBroker>& docBroker,
                                                 const std::string& id, const std::string& url,
                                                 const std::string& mimeType)
{
    if (mediaFileOfDocument(*docBroker, url).empty())
    {
        LOG_WRN(getName() << ": Refusing media [" << id
                          << "] that is no file of the document's folder: " << url);
        return std::string();
    }
    Poco::JSON::Object::Ptr description = new Poco::JSON::Object();
    description->set("id", id);
    description->set("url", url);
    if (!mimeType.empty())
        description->set("mimeType", mimeType);
    docBroker->addEmbeddedMedia(id, JsonUtil::stringifyObject(description));
    return createMediaURI("media", id);
}

bool ClientSession::handlePresentationInfo(const std::shared_ptr<Message>& payload,
                                           const std::shared_ptr<DocumentBroker>& docBroker)
{
    const std::string data(payload->data().begin(), payload->data().end());
    const std::size_t brace = data.find('{');
    const std::string prefix = brace == std::string::npos ? data : data.substr(0, brace);
    Poco::JSON::Object::Ptr object;
    if (brace == std::string::npos || !JsonUtil::parseJSON(data.substr(brace), object))
        return forwardToClient(payload);

    bool modified = false;
    try
    {
        const Poco::JSON::Array::Ptr slides = object->getArray("slides");
        for (std::size_t i = 0; slides && i < slides->size(); ++i)
        {
            Poco::JSON::Object::Ptr slide = slides->getObject(i);
            if (!slide)
                throw Poco::InvalidArgumentException("A slide is no object");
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
                if (!checksum.empty())
                    mediaUrl += "&Ver=" + checksum;
                gif->set("url", mediaUrl);
                modified = true;
            }

            for (Poco::JSON::Object::Ptr interaction : elements("interactions"))
            {
                Poco::JSON::Object::Ptr click = interaction->getObject("clickAction");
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

std::string ClientSession::processSVGContent(const std::string& svg)
{
    const std::shared_ptr<DocumentBroker> docBroker = getDocumentBroker();
    if (!docBroker)
    {
        LOG_ERR("No DocBroker to process SVG content");
        return svg;
    }

    // The export's images lie in the kit's documents folder, where its media do.
    const std::string docs = DesktopPaths::getJailDocsDir(docBroker->getJailId());
    if (docs.empty())
        return svg;
    const std::string source = "src=\"file://" + docs;
    constexpr std::size_t Attribute = 5; // src="
    std::string output;
    std::size_t pos = 0;
    while (svg.size() - pos >= source.size())
    {
        const std::size_t match = svg.find(source, pos);
        if (match == std::string::npos)
            break;
        const std::size_t nameStart = match + source.size();
        const std::size_t quote = svg.find('"', nameStart);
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
            output.append(svg, match, quote + 1 - match);
        }
        else
        {
            // Kit text goes into a JSON description: escape it.
            docBroker->addEmbeddedMedia(id, "{ \"action\":\"update\",\"id\":\"" +
                                                JsonUtil::escapeJSONString(id) + "\",\"url\":\"" +
                                                JsonUtil::escapeJSONString(url) + "\"}");
            output += "src=\"";
            output += Util::replaceAll(createMediaURI("media", id), "&", "&amp;");
            output += '"';
        }
        pos = quote + 1;
    }
    output.append(svg, pos, std::string::npos);
    return output;
}
