// The kit session's command handlers.
//
// Loading ("load") and the child id are real: the load command's tokens fill the session, the
// Document loads the document or adds a view, and the client is told "loaded:". Every other
// handler is a stub for now: it logs that the command is not available and answers false, so
// the dispatcher, the queue and the callbacks around it can run. The handlers replace this
// file as they are written.
//
// Threads: the kit thread, like the dispatcher that calls them.

#include "kit/ChildSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "kit/Document.hpp"
#include "kit/DocumentType.hpp"
#include "kit/TVKitWrapper.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace
{

/// The document type names of the engine's numbers; "other-<number>" for an unknown one.
std::string docTypeName(int type)
{
    const std::string_view name = KitInternal::documentTypeName(type);
    return name.empty() ? "other-" + std::to_string(type) : std::string(name);
}

/// A decimal floating-point number at the start of `text` (strtod's reading); throws
/// std::invalid_argument when there is none and std::out_of_range when it does not fit.
double parseDouble(const std::string& text)
{
    return std::stod(text);
}

/// Whether `text` is 1 to 4 decimal digits without a leading 0.
bool isSizeNumber(std::string_view text)
{
    if (text.empty() || text.size() > 4 || text[0] == '0')
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool ChildSession::notImplemented(const char* handler)
{
    LOG_WRN(getName() << ": ChildSession::" << handler << " is not available yet; command ignored");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Loading

void ChildSession::parseLoadCommand(const StringVector& tokens, std::string& part)
{
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        const std::size_t equals = token.find('=');
        if (token.empty() || equals == std::string::npos)
        {
            LOG_WRN(getName() << ": Unexpected load token [" << Anonymizer::redactSecrets(token)
                              << "]. Skipping.");
            continue;
        }

        const std::string name = token.substr(0, equals);
        const std::string raw = token.substr(equals + 1);

        if (name == "jail")
            _jailedFilePath = raw;
        else if (name == "xjail")
            _jailedFilePathAnonym = raw;
        else if (name == "author")
            _userName = Uri::decode(raw);
        else if (name == "xauthor")
            _userNameAnonym = Uri::decode(raw);
        else if (name == "authorid")
            _userId = Uri::decode(raw);
        else if (name == "xauthorid")
            _userIdAnonym = Uri::decode(raw);
        else if (name == "authorextrainfo")
            _userExtraInfo = Uri::decode(raw);
        else if (name == "authorprivateinfo")
            _userPrivateInfo = Uri::decode(raw);
        else if (name == "serverprivateinfo")
            _serverPrivateInfo = Uri::decode(raw);
        else if (name == "signatureconfig")
            LOG_WRN(getName()
                    << ": signatureconfig: not available yet, skipping signature configuration");
        else if (name == "readonly")
            _isReadOnly = raw != "0";
        else if (name == "remotelink")
            _isRemoteLink = raw != "0";
        else if (name == "isAllowChangeComments")
            _isAllowChangeComments = raw == "true";
        else if (name == "isAllowManageRedlines")
            _isAllowManageRedlines = raw == "true";
        else if (name == "watermarkText")
            _watermarkText = Uri::decode(raw);
        else if (name == "watermarkOpacity")
            _watermarkOpacity = parseDouble(raw);
        else if (name == "template")
            _docTemplate = Uri::decode(raw);
        else if (name == "thumbnailSizes")
        {
            const std::string decoded = Uri::decode(raw);
            _thumbnailSizes.clear();
            for (const std::string& item : Util::splitStringToVector(decoded, ','))
            {
                if (_thumbnailSizes.size() >= 4)
                    break;
                const std::size_t x = item.find('x');
                if (x == std::string::npos)
                    continue;
                const std::string_view width(item.data(), x);
                const std::string_view height(item.data() + x + 1, item.size() - x - 1);
                if (!isSizeNumber(width) || !isSizeNumber(height))
                    continue;
                const int w = std::atoi(std::string(width).c_str());
                const int h = std::atoi(std::string(height).c_str());
                if (w < 16 || w > 2048 || h < 16 || h > 2048)
                    continue;
                _thumbnailSizes.emplace_back(w, h);
            }
            LOG_DBG(getName() << ": Read " << _thumbnailSizes.size() << " thumbnail sizes from ["
                              << decoded << ']');
        }
        else if (name == "enableMacrosExecution")
            _enableMacrosExecution = raw;
        else if (name == "macroSecurityLevel")
            _macroSecurityLevel = raw;
        else if (name == "originaldocumenturl")
            _originalDocumentURL = Uri::decode(raw);
        else if (name == "recoveredfrom")
            _recoveredFrom = Uri::decode(raw);
        else if (name == "verifyHost")
            _disableVerifyHost = raw == "false";
        else if (name == "infilterOptions")
            _inFilterOption = Uri::decode(raw);
        else if (name == "lang")
            setLang(Uri::decode(raw));
        else if (!applyBrowserLoadOption(name, Uri::decode(raw), part))
            LOG_WRN(getName() << ": Ignoring the unknown load option [" << name << ']');
    }

    disableSpellOnlineIfReadOnly();
}

bool ChildSession::loadDocument(const StringVector& tokens)
{
    if (tokens.size() < 2)
    {
        sendTextFrameAndLogError("error: cmd=load kind=syntax");
        return false;
    }

    std::string part;
    parseLoadCommand(tokens, part);

    if (!_docManager)
        return false;

    const bool isFirst = !_docManager->hasOVKitDocument();
    if (!_docManager->onLoad(getId(), getJailedFilePathAnonym()) || _viewId < 0)
    {
        LOG_ERR(getName() << ": Failed to get OvKitDocument instance for ["
                          << getJailedFilePathAnonym() << ']');
        return false;
    }

    LOG_INF(getName() << ": Created new view with viewid: [" << _viewId << "] for username: ["
                      << getUserNameAnonym() << "] in session: [" << getId() << "], template: ["
                      << getDocTemplate() << ']');

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    _docType = docTypeName(ovkit::getDocumentType(doc.get()));
    _partId = ovkit::getPart(doc.get());

    _docManager->notifyViewInfo();
    sendTextFrame("editor: " + std::to_string(_docManager->getEditorId()));
    sendTextFrame("loaded: viewid=" + std::to_string(_viewId) +
                  " views=" + std::to_string(_docManager->getEngineViewsCount()) +
                  " isfirst=" + (isFirst ? "true" : "false"));

    LOG_INF(getName() << ": Loaded session " << getId());
    return true;
}

bool ChildSession::sendChildId()
{
    return sendTextFrame("getchildid: id=" + _jailId);
}

// ---------------------------------------------------------------------------------------------
// Not available yet

bool ChildSession::getStatus()
{
    return notImplemented("getStatus");
}
bool ChildSession::editWithPassword(const StringVector&)
{
    return notImplemented("editWithPassword");
}
bool ChildSession::setClientPart(const StringVector&)
{
    return notImplemented("setClientPart");
}
bool ChildSession::selectClientPart(const StringVector&)
{
    return notImplemented("selectClientPart");
}
bool ChildSession::moveSelectedClientParts(const StringVector&)
{
    return notImplemented("moveSelectedClientParts");
}
bool ChildSession::setPage(const StringVector&)
{
    return notImplemented("setPage");
}
bool ChildSession::renderSlide(const StringVector&)
{
    return notImplemented("renderSlide");
}
bool ChildSession::renderWindow(const StringVector&)
{
    return notImplemented("renderWindow");
}
bool ChildSession::resizeWindow(const StringVector&)
{
    return notImplemented("resizeWindow");
}
bool ChildSession::clientZoom(const StringVector&)
{
    return notImplemented("clientZoom");
}
bool ChildSession::clientVisibleArea(const StringVector&)
{
    return notImplemented("clientVisibleArea");
}
bool ChildSession::outlineState(const StringVector&)
{
    return notImplemented("outlineState");
}
bool ChildSession::reportMousePointer(const StringVector&)
{
    return notImplemented("reportMousePointer");
}
bool ChildSession::selectObjects(const StringVector&)
{
    return notImplemented("selectObjects");
}
bool ChildSession::setObjectPoints(const StringVector&)
{
    return notImplemented("setObjectPoints");
}
bool ChildSession::setObjectGluePoint(const StringVector&)
{
    return notImplemented("setObjectGluePoint");
}
bool ChildSession::insertObjectGluePoint(const StringVector&)
{
    return notImplemented("insertObjectGluePoint");
}
bool ChildSession::deleteObjectGluePoint(const StringVector&)
{
    return notImplemented("deleteObjectGluePoint");
}
bool ChildSession::setObjectGluePointWayOut(const StringVector&)
{
    return notImplemented("setObjectGluePointWayOut");
}
bool ChildSession::setObjectGluePointDistance(const StringVector&)
{
    return notImplemented("setObjectGluePointDistance");
}
bool ChildSession::setObjectGluePointFrom(const StringVector&)
{
    return notImplemented("setObjectGluePointFrom");
}
bool ChildSession::setObjectTransform(const StringVector&)
{
    return notImplemented("setObjectTransform");
}
bool ChildSession::setObjectControlPoint(const StringVector&)
{
    return notImplemented("setObjectControlPoint");
}
bool ChildSession::setObjectHandle(const StringVector&)
{
    return notImplemented("setObjectHandle");
}
bool ChildSession::cropObject(const StringVector&)
{
    return notImplemented("cropObject");
}
bool ChildSession::getTextSelection(const StringVector&)
{
    return notImplemented("getTextSelection");
}
bool ChildSession::getClipboard(const StringVector&)
{
    return notImplemented("getClipboard");
}
bool ChildSession::setClipboard(const StringVector&)
{
    return notImplemented("setClipboard");
}
bool ChildSession::paste(const char*, int, const StringVector&)
{
    return notImplemented("paste");
}
bool ChildSession::insertFile(const StringVector&)
{
    return notImplemented("insertFile");
}
bool ChildSession::setVideoPoster(const StringVector&)
{
    return notImplemented("setVideoPoster");
}
bool ChildSession::insertFileList(const char*, int, const StringVector&)
{
    return notImplemented("insertFileList");
}
bool ChildSession::slideImportInsert(const StringVector&)
{
    return notImplemented("slideImportInsert");
}
bool ChildSession::slideLink(const StringVector&)
{
    return notImplemented("slideLink");
}
bool ChildSession::keyEvent(const StringVector&, EventTarget)
{
    return notImplemented("keyEvent");
}
bool ChildSession::extTextInputEvent(const StringVector&)
{
    return notImplemented("extTextInputEvent");
}
bool ChildSession::mouseEvent(const StringVector&, EventTarget)
{
    return notImplemented("mouseEvent");
}
bool ChildSession::gestureEvent(const StringVector&)
{
    return notImplemented("gestureEvent");
}
bool ChildSession::kemoCommand(const StringVector&)
{
    return notImplemented("kemoCommand");
}
bool ChildSession::handleBareKemoCommand(const std::string&)
{
    return notImplemented("handleBareKemoCommand");
}
bool ChildSession::selectText(const StringVector&, EventTarget)
{
    return notImplemented("selectText");
}
bool ChildSession::selectGraphic(const StringVector&)
{
    return notImplemented("selectGraphic");
}
bool ChildSession::setInPlaceObjectArea(const StringVector&)
{
    return notImplemented("setInPlaceObjectArea");
}
bool ChildSession::resetSelection(const StringVector&)
{
    return notImplemented("resetSelection");
}
bool ChildSession::saveAs(const StringVector&)
{
    return notImplemented("saveAs");
}
bool ChildSession::exportAs(const StringVector&)
{
    return notImplemented("exportAs");
}
bool ChildSession::windowCommand(const StringVector&)
{
    return notImplemented("windowCommand");
}
bool ChildSession::askSignatureStatus(const char*, int)
{
    return notImplemented("askSignatureStatus");
}
bool ChildSession::renderShapeSelection(const StringVector&)
{
    return notImplemented("renderShapeSelection");
}
bool ChildSession::removeTextContext(const StringVector&)
{
    return notImplemented("removeTextContext");
}
bool ChildSession::setTextCursor(const StringVector&)
{
    return notImplemented("setTextCursor");
}
bool ChildSession::completeFunction(const StringVector&)
{
    return notImplemented("completeFunction");
}
bool ChildSession::formFieldEvent(const char*, int, const StringVector&)
{
    return notImplemented("formFieldEvent");
}
bool ChildSession::contentControlEvent(const StringVector&)
{
    return notImplemented("contentControlEvent");
}
bool ChildSession::filePickerResult(const StringVector&)
{
    return notImplemented("filePickerResult");
}
bool ChildSession::renderSearchResult(const char*, int, const StringVector&)
{
    return notImplemented("renderSearchResult");
}
bool ChildSession::setAccessibilityState(bool)
{
    return notImplemented("setAccessibilityState");
}
bool ChildSession::firstTileSent()
{
    return notImplemented("firstTileSent");
}
bool ChildSession::getA11yFocusedParagraph()
{
    return notImplemented("getA11yFocusedParagraph");
}
bool ChildSession::getA11yCaretPosition()
{
    return notImplemented("getA11yCaretPosition");
}
bool ChildSession::setA11yCaretInCell(const StringVector&)
{
    return notImplemented("setA11yCaretInCell");
}
bool ChildSession::exportSlides(const StringVector&)
{
    return notImplemented("exportSlides");
}
bool ChildSession::getPresentationInfo()
{
    return notImplemented("getPresentationInfo");
}
bool ChildSession::executeScript(const char*, int, const StringVector&)
{
    return notImplemented("executeScript");
}
bool ChildSession::proxyReturn(const char*, int)
{
    return notImplemented("proxyReturn");
}
bool ChildSession::getSlideSections()
{
    return notImplemented("getSlideSections");
}
bool ChildSession::getSlideContentHashes()
{
    return notImplemented("getSlideContentHashes");
}
bool ChildSession::getPartStatus()
{
    return notImplemented("getPartStatus");
}
std::string ChildSession::buildDocumentStatus(TVKitDocument*, int)
{
    notImplemented("buildDocumentStatus");
    return std::string();
}
std::string ChildSession::getTextSelectionText(const std::string&)
{
    notImplemented("getTextSelectionText");
    return std::string();
}
bool ChildSession::sendSlideLinks()
{
    return notImplemented("sendSlideLinks");
}
void ChildSession::completeSlideExport(const std::string&)
{
    notImplemented("completeSlideExport");
}

bool ChildSession::renderThumbnailPng(int, int, int, int, int, int, const std::string&, int,
                                      std::vector<char>&)
{
    return notImplemented("renderThumbnailPng");
}

bool ChildSession::sendVectorDelta(const std::vector<char>& frame, const std::string& data)
{
    LOG_WRN(
        getName() << ": ChildSession::sendVectorDelta is not available yet; dropping a delta of "
                  << data.size() << " bytes (" << frame.size() << " compressed)");
    return false;
}

// ---------------------------------------------------------------------------------------------
// The inactivity recorder

void ChildSession::StateRecorder::recordCallback(int type, const std::string& payload)
{
    switch (type)
    {
    case KIT_CALLBACK_INVALIDATE_TILES:
        _invalidate = true;
        return;
    case KIT_CALLBACK_STATE_CHANGED:
    {
        const std::size_t equals = payload.find('=');
        if (equals == std::string::npos)
            return;
        std::string name = payload.substr(0, equals);
        // The text-edit lock is a state of its own: keep it apart from the others.
        if (name == ".kemo:TextEditLocked")
            name = "TextEditLocked";
        _states[name] = payload;
        return;
    }
    case KIT_CALLBACK_INVALIDATE_VIEW_CURSOR:
    case KIT_CALLBACK_TEXT_VIEW_SELECTION:
    case KIT_CALLBACK_CELL_VIEW_CURSOR:
    case KIT_CALLBACK_GRAPHIC_VIEW_SELECTION:
    case KIT_CALLBACK_VIEW_CURSOR_VISIBLE:
    case KIT_CALLBACK_VIEW_LOCK:
    {
        Poco::JSON::Object::Ptr object;
        int viewId = -1;
        if (JsonUtil::parseJSON(payload, object))
            viewId = JsonUtil::getJSONValue<int>(object, "viewId");
        _viewEvents[viewId][type] = payload;
        return;
    }
    case KIT_CALLBACK_REDLINE_TABLE_SIZE_CHANGED:
    case KIT_CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED:
    case KIT_CALLBACK_COMMENT:
        _sequence.emplace_back(type, payload);
        return;
    case KIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR:
    case KIT_CALLBACK_TEXT_SELECTION:
    case KIT_CALLBACK_TEXT_SELECTION_START:
    case KIT_CALLBACK_TEXT_SELECTION_END:
    case KIT_CALLBACK_CURSOR_VISIBLE:
    case KIT_CALLBACK_GRAPHIC_SELECTION:
    case KIT_CALLBACK_DOCUMENT_SIZE_CHANGED:
    case KIT_CALLBACK_CELL_CURSOR:
    case KIT_CALLBACK_CELL_FORMULA:
    case KIT_CALLBACK_INVALIDATE_HEADER:
    case KIT_CALLBACK_CELL_ADDRESS:
    case KIT_CALLBACK_REFERENCE_MARKS:
    case KIT_CALLBACK_INVALIDATE_SHEET_GEOMETRY:
    case KIT_CALLBACK_A11Y_FOCUS_CHANGED:
    case KIT_CALLBACK_A11Y_CARET_CHANGED:
    case KIT_CALLBACK_A11Y_TEXT_SELECTION_CHANGED:
    case KIT_CALLBACK_PRESENTATION_INFO:
        _events[type] = payload;
        return;
    default:
        return;
    }
}
