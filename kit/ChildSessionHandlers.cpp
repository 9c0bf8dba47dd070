// The kit session's command handlers: loading a view (the load command's tokens, the load and
// what the client is told), the document status, and the child id.
//
// Threads: the kit thread, like the dispatcher that calls them; the load timings take their own
// mutex.

#include "kit/ChildSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/DocumentStatus.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{

/// A decimal floating-point number at the start of `text` (strtod's reading); throws
/// std::invalid_argument when there is none and std::out_of_range when it does not fit.
double parseDouble(const std::string& text)
{
    return std::stod(text);
}

} // namespace

// The process's load timings: every load of every view adds its points.
LoadTimings& ChildSession::loadTimings()
{
    static LoadTimings timings;
    return timings;
}

std::string ChildSession::templateSaveUrl(const std::string& jailRoot,
                                          const std::string& jailedFilePath)
{
    if (jailRoot.empty())
        return jailedFilePath;
    const std::string root = "file://" + jailRoot;
    if (jailedFilePath.starts_with(root))
        return jailedFilePath;
    if (jailedFilePath.starts_with("file://"))
        return root + jailedFilePath.substr(7);
    return root + jailedFilePath;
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
            applySignatureConfig(raw);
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
            _thumbnails.setThumbnailSizes(Uri::decode(raw));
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

// "signatureconfig": merges the signing material into the user private info.
void ChildSession::applySignatureConfig(const std::string& value)
{
    if (_userPrivateInfo.empty())
    {
        LOG_WRN(
            getName()
            << ": signatureconfig: User private info not set, skipping signature configuration");
        return;
    }
    const std::string decoded = Uri::decode(value);
    if (decoded == "{}")
    {
        LOG_INF(
            getName() << ": signatureconfig: Empty signature data received, skipping processing");
        return;
    }
    // Only the lengths are logged: the texts hold the signing key.
    const Poco::JSON::Object::Ptr signature = JsonUtil::parseObject(decoded);
    if (!signature)
    {
        LOG_ERR(getName() << ": signatureconfig: Failed to parse signature data as JSON: "
                          << decoded.size());
        return;
    }
    Poco::JSON::Object::Ptr privateInfo = JsonUtil::parseObject(_userPrivateInfo);
    if (!privateInfo)
    {
        LOG_ERR(getName() << ": signatureconfig: Failed to parse user private info as JSON: "
                          << _userPrivateInfo.size());
        return;
    }
    for (const char* member : {"SignatureCert", "SignatureKey", "SignatureCa"})
        setSignToUserPrivateConfig(member, signature, privateInfo);
    std::ostringstream os;
    privateInfo->stringify(os, 0);
    _userPrivateInfo = os.str();
    LOG_INF(getName() << ": signatureconfig: Successfully updated user private info with signature "
                         "data");
}

// "load": the load command's tokens fill the session, the Document loads the document or
// adds a view, and the client is told the timings, the status, the views, the editor and
// "loaded:". False, with no view left behind, when any step fails.
bool ChildSession::loadDocument(const StringVector& tokens)
{
    loadTimings().record("loadDocumentStart");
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
        unloadFailedView();
        return false;
    }

    LOG_INF(getName() << ": Created new view with viewid: [" << _viewId << "] for username: ["
                      << getUserNameAnonym() << "] in session: [" << getId() << "], template: ["
                      << getDocTemplate() << ']');

    // A view the client was never told of must not stay: a later load would make another.
    bool loaded = false;
    try
    {
        loaded = completeLoad(part, isFirst);
    }
    catch (...)
    {
        unloadFailedView();
        throw;
    }
    if (!loaded)
        unloadFailedView();
    return loaded;
}

// The steps of the load after the Document made the view; false when one fails.
bool ChildSession::completeLoad(const std::string& part, bool isFirst)
{
    if (!getDocTemplate().empty())
    {
        const std::string target = templateSaveUrl(_jailRoot, getJailedFilePath());
        LOG_INF(getName() << ": Saving the template document after loading to [" << target
                          << "], jailRoot: [" << _jailRoot << "], jailedFilePath: ["
                          << getJailedFilePath() << ']');
        if (!ovkit::saveAs(_docManager->getOVKitDocument().get(), target, std::nullopt,
                           std::string("TakeOwnership,FromTemplate")))
        {
            LOG_ERR(getName() << ": Failed to save template [" << target << ']');
            return false;
        }
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    _docType = DocumentStatus::getDocumentTypeName(ovkit::getDocumentType(doc.get()));

    if (_docType != "text" && !part.empty())
    {
        std::size_t pos = 0;
        const Util::ParseResult<std::int32_t> number = Util::parseInt32(part, pos);
        std::string chosen;
        if (number.ok())
            chosen = ovkit::getPartIdentifier(doc.get(), number.value, 0);
        else if (Util::isDigitsOrGuid(part))
            chosen = part;
        if (!chosen.empty())
            ovkit::setPartByText(doc.get(), chosen);
    }
    _partId = ovkit::getPart(doc.get());

    LOG_DBG(getName() << ": Sending status after loading view " << _viewId);
    const std::string status =
        DocumentStatus::buildDocumentStatus(doc.get(), DocumentStatus::StatusForm::Full);

    loadTimings().record("loadDocumentEnd");
    const std::string timings = loadTimings().toString("loadtiming:");
    if (!timings.empty())
        sendTextFrame(timings);

    if (_docManager->hasPasswordToModify() && !_isDocPasswordToModifyEntered)
        sendTextFrame("haspasswordtomodify: true");

    if (status.empty() || !sendTextFrame("status: " + status))
    {
        LOG_ERR(getName() << ": Failed to get/forward document status [" << status << ']');
        return false;
    }

    _docManager->notifyViewInfo();
    sendTextFrame("editor: " + std::to_string(_docManager->getEditorId()));
    sendTextFrame("loaded: viewid=" + std::to_string(_viewId) +
                  " views=" + std::to_string(_docManager->getEngineViewsCount()) +
                  " isfirst=" + (isFirst ? "true" : "false"));

    LOG_INF(getName() << ": Loaded session " << getId());
    return true;
}

// Unloads the view of a load that failed after the Document made it, so that a later
// load starts afresh.
void ChildSession::unloadFailedView()
{
    if (_viewId < 0 || !_docManager || !_docManager->hasOVKitDocument())
        return;
    LOG_INF(getName() << ": Unloading view " << _viewId << " of a failed load");
    _docManager->onUnload(*this);
    _viewId = -1;
}

// "getchildid": sends "getchildid: id=<jail id>".
bool ChildSession::sendChildId()
{
    return sendTextFrame("getchildid: id=" + _jailId);
}

// ---------------------------------------------------------------------------------------------
// Document status

// Selects the view, builds the status of `form` and sends it after `prefix`.
bool ChildSession::sendStatus(DocumentStatus::StatusForm form, std::string_view prefix,
                              std::string_view emptyError)
{
    if (!_docManager)
        return false;
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    const std::string status = DocumentStatus::buildDocumentStatus(doc.get(), form);
    if (status.empty())
    {
        LOG_ERR(getName() << ": " << emptyError);
        return false;
    }
    return sendTextFrame(std::string(prefix) + status);
}

// "status": sends "status: <document status>".
bool ChildSession::getStatus()
{
    return sendStatus(DocumentStatus::StatusForm::Full,
                      "status: ", "Failed to get document status.");
}

bool ChildSession::getPartStatus()
{
    return sendStatus(DocumentStatus::StatusForm::Part,
                      "partstatus:", "Failed to get part status.");
}
