// Loading a document for a kit session: the first session of a Document loads the file through
// the engine, every later one gets an engine view of its own; both then set that view up for
// rendering (language, time zone, rights, render parameters, callback, user record).
//
// Threads: the kit thread only, like every Document operation.

#include "kit/Document.hpp"

#include "common/Anonymizer.hpp"
#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/ProcessEnvironment.hpp"
#include "common/Protocol.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "kit/ChildSession.hpp"
#include "kit/DocumentType.hpp"
#include "kit/Kit.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/Watermark.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdio.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// The engine's optional features that every document is loaded with.
constexpr std::uint64_t OptionalFeatures = 19;

/// The names of the load options the kit sets itself, in the order they are written.
constexpr std::array<std::string_view, 11> LoadOptionNames{"Language",
                                                           "DeviceFormFactor",
                                                           "Batch",
                                                           "EnableMacrosExecution",
                                                           "MacroSecurityLevel",
                                                           "ClientVisibleArea",
                                                           "OriginalDocumentUrl",
                                                           "RecoveredFrom",
                                                           "Timezone",
                                                           "RemoteDocument",
                                                           "RemoteOrigin"};

/// Whether a piece of the filter options sets one of the kit's own options ("<name>=...").
bool setsKitLoadOption(std::string_view piece)
{
    for (const std::string_view name : LoadOptionNames)
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name &&
            piece[name.size()] == '=')
            return true;
    return false;
}

/// ",<name>=<value>" appended, unless the value is empty or would end the option early.
void appendLoadOption(std::string& options, std::string_view name, const std::string& value)
{
    if (value.empty())
        return;
    if (value.find(',') != std::string::npos)
    {
        LOG_WRN("Ignoring the [" << name << "] load option, its value holds a comma");
        return;
    }
    options += ',';
    options += name;
    options += '=';
    options += value;
}

/// A URL handed to the engine as a load option: percent-encoded, ',' and '%' included, so that
/// it can neither end the option nor be decoded twice.
std::string encodeOptionUrl(const std::string& url)
{
    return url.empty() ? std::string() : Uri::encode(url, ",%");
}

/// The load-options text of a session: its filter options without the pieces that set the kit's
/// own options, then the kit's options.
std::string buildLoadOptions(const ChildSession& session, unsigned mobileAppDocId)
{
    std::string options;
    if (!session.getInFilterOption().empty())
    {
        bool first = true;
        for (const std::string& piece : Util::splitStringToVector(session.getInFilterOption(), ','))
        {
            if (setsKitLoadOption(piece))
                continue;
            if (!first)
                options += ',';
            options += piece;
            first = false;
        }
    }

    const std::shared_ptr<DocumentData> data = DocumentData::tryGet(mobileAppDocId);
    const bool remote = !data || data->isRemote;

    appendLoadOption(options, LoadOptionNames[0], session.getLang());
    appendLoadOption(options, LoadOptionNames[1], session.getDeviceFormFactor());
    appendLoadOption(options, LoadOptionNames[2], session.getBatchMode());
    appendLoadOption(options, LoadOptionNames[3],
                     session.isReadOnly() ? std::string("false")
                                          : session.getEnableMacrosExecution());
    appendLoadOption(options, LoadOptionNames[4], session.getMacroSecurityLevel());
    // The client's visible area as it asked for it (the session keeps a parsed one too).
    appendLoadOption(options, LoadOptionNames[5], session.Session::getClientVisibleArea());
    appendLoadOption(options, LoadOptionNames[6],
                     encodeOptionUrl(session.getOriginalDocumentURL()));
    appendLoadOption(options, LoadOptionNames[7], encodeOptionUrl(session.getRecoveredFrom()));
    appendLoadOption(options, LoadOptionNames[8], session.getTimezone());
    appendLoadOption(options, LoadOptionNames[9], remote ? std::string("true") : std::string());
    appendLoadOption(options, LoadOptionNames[10],
                     data && data->isRemote ? data->remoteOrigin : std::string());
    return options;
}

/// The local path of a "file://" URL, percent-decoded; empty (with an error) for anything else.
std::string pathFromFileURL(const std::string& url)
{
    std::string decoded;
    try
    {
        decoded = Uri::decode(url);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Asked to load a very unusual file path: '" << url << "' -> '" << exc.displayText()
                                                            << '\'');
        return {};
    }
    static constexpr std::string_view Prefix = "file://";
    if (decoded.size() > 6 && decoded.compare(0, Prefix.size(), Prefix) == 0)
        return decoded.substr(Prefix.size());
    LOG_ERR("Asked to load a very unusual file path: '" << url << "' -> '" << decoded << '\'');
    return {};
}

/// Points the engine at the certificates that come with the document (the "<file>.certs"
/// folder beside it), when they exist, and at none ("") otherwise, so that no document verifies
/// against another's. The variable is process-wide: it is set on the engine thread just before
/// the engine loads the document, which reads it then and keeps it for that document. It is
/// emptied, never removed: other threads read the environment meanwhile.
void setCertificateAuthorityPath(const std::string& jailedFilePath)
{
    const std::string path = pathFromFileURL(jailedFilePath + ".certs");
    struct stat sb;
    const bool exists =
        !path.empty() && (FileUtil::stat(path, sb) == 0 || (errno != ENOENT && errno != ENOTDIR));
    ProcessEnvironment::set("OV_CERTIFICATE_AUTHORITY_PATH", exists ? path : std::string());
}

/// Whether an extension taken from a template name is a plain file extension: 1 to 8 ASCII
/// letters and digits, so that the renamed file stays in its folder and keeps a usable name.
bool isPlainExtension(const std::string& extension)
{
    if (extension.empty() || extension.size() > 8)
        return false;
    for (const char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

/// Renames `from` to `to` unless `to` exists: 0, or the errno of the failure.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system cannot rename without replacing: a hard link refuses an existing target.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

/// A document made from a template gets the template's extension, so that the engine reads it
/// as what it is. The URL to load: the renamed file's, the original one when the template names
/// no plain extension, or when another file already has the new name (it is not replaced).
std::string applyTemplateExtension(const std::string& url, const std::string& templateUrl)
{
    try
    {
        Poco::URI uri(url);
        const std::string extension = Poco::Path(Poco::URI(templateUrl).getPath()).getExtension();
        if (!isPlainExtension(extension))
        {
            LOG_ERR("Ignoring the extension [" << extension << "] of the document template ["
                                               << Anonymizer::anonymizeUrl(templateUrl)
                                               << "]: it is not a plain file extension");
            return url;
        }

        const std::string oldPath = uri.getPath();
        Poco::Path newPath(oldPath);
        newPath.setExtension(extension);
        const std::string newPathText = newPath.toString();
        if (newPathText != oldPath)
        {
            if (const int err = renameNoReplace(oldPath, newPathText))
            {
                LOG_ERR("Failed to rename [" << oldPath << "] to [" << newPathText << "] ("
                                             << Util::symbolicErrno(err) << ": "
                                             << std::strerror(err) << ')');
                // Another file by that name is not ours to load.
                if (err == EEXIST)
                    return url;
            }
        }
        uri.setPath(newPathText);
        return uri.toString();
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Ignoring the document template [" << Anonymizer::anonymizeUrl(templateUrl)
                                                   << "]: " << exc.displayText());
        return url;
    }
}

/// The error of a password-protected document loaded without its password.
std::string passwordRequiredError(int passwordType)
{
    switch (passwordType)
    {
    case 0:
        return "error: cmd=load kind=passwordrequired:to-view";
    case 1:
        return "error: cmd=load kind=passwordrequired:to-modify";
    default:
        return "error: cmd=load kind=passwordrequired:";
    }
}

/// The engine's watermark calls on a loaded document.
class EngineWatermarkDocument final : public WatermarkDocument
{
public:
    explicit EngineWatermarkDocument(std::shared_ptr<TVKitDocument> document)
        : _document(std::move(document))
    {
    }

    std::vector<unsigned char> renderFont(const std::string& font, const std::string& text,
                                          int& width, int& height, int orientation) override
    {
        ovkit::PixelImage image =
            ovkit::renderFont(_document.get(), font, text, width, height, orientation);
        width = image.width;
        height = image.height;
        return std::move(image.pixels);
    }

    int getDocumentType() override { return ovkit::getDocumentType(_document.get()); }

private:
    std::shared_ptr<TVKitDocument> _document;
};

} // namespace

std::string getThemeText(const ChildSession& session)
{
    return session.getDarkTheme() == "true" ? "Dark" : "Light";
}

std::string getBackgroundThemeText(const ChildSession& session)
{
    return session.getDarkBackground() == "true" ? "Dark" : "Light";
}

std::string Document::makeRenderParams(const std::string& userName, const std::string& spellOnline,
                                       const std::string& formattingMarks, const std::string& theme,
                                       const std::string& background,
                                       const std::string& focusRingColor,
                                       const std::string& userPrivateInfo)
{
    // Private data is never logged, not even as a parser's complaint about it.
    Poco::JSON::Object::Ptr params;
    if (!userPrivateInfo.empty() && !(params = JsonUtil::parseObject(userPrivateInfo)))
        LOG_DBG("user private data is not a dictionary");
    if (!params)
        params = new Poco::JSON::Object();

    if (!userName.empty())
        params->set(".kemo:Author", JsonUtil::makeTypedArgument("string", userName));
    if (!focusRingColor.empty())
        params->set(".kemo:FocusRingColor", JsonUtil::makeTypedArgument("string", focusRingColor));
    if (params->has("SignatureCa"))
    {
        const Poco::Dynamic::Var ca = params->get("SignatureCa");
        if (ca.isString() && !ca.extract<std::string>().empty())
            params->set(".kemo:SignatureCa",
                        JsonUtil::makeTypedArgument("string", ca.extract<std::string>()));
    }
    if (!spellOnline.empty())
        params->set(".kemo:SpellOnline",
                    JsonUtil::makeTypedArgument("boolean", spellOnline != "false"));
    if (!formattingMarks.empty())
        params->set(".kemo:ControlCodes",
                    JsonUtil::makeTypedArgument("boolean", formattingMarks == "true"));
    if (!theme.empty())
        params->set(".kemo:ChangeTheme", JsonUtil::makeTypedArgument("string", theme));
    if (!background.empty())
        params->set(".kemo:InvertBackground", JsonUtil::makeTypedArgument("string", background));
    if (!params->has(".kemo:ShowBorderShadow"))
        params->set(".kemo:ShowBorderShadow", JsonUtil::makeTypedArgument("boolean", false));

    std::ostringstream os;
    params->stringify(os, 0);
    return os.str();
}

// Over the function-size limit on purpose: the first load and a new view in their order, with the
// password checks between the steps.
//
// Granted at 209 lines.
// NOLINTNEXTLINE(readability-function-size)
std::shared_ptr<TVKitDocument> Document::load(const std::shared_ptr<ChildSession>& session)
{
    _owner.check();
    const std::string sessionId = session->getId();
    const std::string& anonymJail = session->getJailedFilePathAnonym();
    const bool haveDocPwd = session->haveDocPassword();
    const bool accessibilityState = session->getAccessibilityState();

    const std::string options = buildLoadOptions(*session, _mobileAppDocId);

    std::string spellOnline = session->getSpellOnline();
    const std::string& formattingMarks = session->getFormattingMarks();
    const std::string& focusRingColor = session->getFocusRingColor();

    if (!_ovKitDocument)
    {
        LOG_INF("Loading new document from URI: [" << anonymJail << "] for session [" << sessionId
                                                   << "].");
        ovkit::registerCallback(_ovKit.get(), &Document::GlobalCallback, this);
        ovkit::setOptionalFeatures(_ovKit.get(), OptionalFeatures);

        std::string url = session->getDocURL();
        if (!session->getDocTemplate().empty())
            url = applyTemplateExtension(url, session->getDocTemplate());

        _password.startLoad(haveDocPwd, session->getDocPassword());
        _jailedUrl = url;

        if (TVKit* mainLoopKit = getMainLoopKit())
        {
            const int translated =
                ovkit::translateDocument(mainLoopKit, url, url, session->getLang());
            if (translated == 2)
                LOG_DBG("translateDocument: " << anonymJail << " is read-only; opening as-is");
            else if (translated == -1)
                LOG_WRN("translateDocument failed for " << anonymJail << "; opening as-is");
        }

        // A copy for upload killed midway leaves its temporary beside the document.
        if (const std::string path = documentPath(); !path.empty())
            FileUtil::removeCopyTemporaries(path + FileUtil::UploadingSuffix);

        const std::string anonymUrl = Anonymizer::anonymizeUrl(url);
        LOG_DBG("Calling ovkit::documentLoad(" << anonymUrl << ", \"" << options << "\")");
        setCertificateAuthorityPath(session->getJailedFilePath());
        const auto start = std::chrono::steady_clock::now();
        _ovKitDocument = ovkit::documentLoad(_ovKit.get(), url, options);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        LOG_DBG("Returned ovkit::documentLoad(" << anonymUrl << ") in " << elapsed.count() << "ms");

        // The desktop side reaches the engine document through the tab's record; a tab closed
        // during the load has none left.
        if (const std::shared_ptr<DocumentData> data = DocumentData::tryGet(_mobileAppDocId))
            data->ovKitDocument.store(_ovKitDocument.get());
        else
            LOG_DBG("No document data for [" << _mobileAppDocId
                                             << "]; the engine document is not published");

        if (!_ovKitDocument)
        {
            LOG_ERR("Failed to load: " << anonymJail
                                       << ", error: " << ovkit::getError(_ovKit.get()));
            if (_password.isProtected())
            {
                LOG_INF("Document [" << anonymJail << "] is password protected.");
                if (_password.have())
                {
                    LOG_INF("Wrong password for password-protected document [" << anonymJail
                                                                               << "].");
                    session->sendTextFrameAndLogError("error: cmd=load kind=wrongpassword");
                }
                else
                {
                    LOG_INF("No password provided for password-protected document [" << anonymJail
                                                                                     << "].");
                    session->sendTextFrameAndLogError(passwordRequiredError(_password.type()));
                }
            }
            else
                session->sendTextFrameAndLogError(ZIRAProtocol::buildErrorMessage(
                    "load", "faileddocloading", ovkit::getError(_ovKit.get())));
            return {};
        }

        const std::string hasPasswordToModify =
            ovkit::getCommandValues(_ovKitDocument.get(), ".kemo:HasPasswordToModify");
        _password.setHasToModify(hasPasswordToModify.size() >= 4 &&
                                 hasPasswordToModify.find("true") != std::string::npos);
        if (_password.hasToModify())
            LOG_INF("Document [" << anonymJail << "] has a password to modify.");
    }
    else
    {
        LOG_INF("Document with url [" << anonymJail << "] already loaded. Need to create new view "
                                      << "for session [" << sessionId << "].");
        if (_password.isProtected())
        {
            if (!haveDocPwd)
            {
                session->sendTextFrameAndLogError(passwordRequiredError(_password.type()));
                return {};
            }
            if (session->getDocPassword() != _password.password())
            {
                session->sendTextFrameAndLogError("error: cmd=load kind=wrongpassword");
                return {};
            }
        }

        LOG_INF("Creating view to url [" << anonymJail << "] for session [" << sessionId
                                         << "] with " << options << '.');
        ovkit::createView(_ovKitDocument.get(), options);
        LOG_TRC("View to url [" << anonymJail << "] created.");

        // Presentations and drawings share one spell-checking state between their views.
        if (ovkit::getDocumentType(_ovKitDocument.get()) > 1)
        {
            const std::string renderState =
                ovkit::getCommandValues(_ovKitDocument.get(), ".kemo:ViewRenderState");
            if (!renderState.empty())
                spellOnline = renderState.front() == 'S' ? "true" : "false";
        }
    }

    TVKitDocument* const doc = _ovKitDocument.get();
    const std::string anonymDocUrl = Anonymizer::anonymizeUrl(_url);

    const std::string typeName(KitInternal::documentTypeName(ovkit::getDocumentType(doc)));
    spellOnline = Session::pickValueForDocType(spellOnline, typeName);
    const std::string theme = getThemeText(*session);
    const std::string background = getBackgroundThemeText(*session);

    LOG_INF("Initializing for rendering session ["
            << sessionId << "] on document url [" << anonymDocUrl << "] with: ["
            << makeRenderParams(session->getUserNameAnonym(), spellOnline, formattingMarks, theme,
                                background, focusRingColor, std::string())
            << "].");
    ovkit::initializeForRendering(
        doc, makeRenderParams(session->getUserName(), spellOnline, formattingMarks, theme,
                              background, focusRingColor, session->getUserPrivateInfo()));

    const int viewId = ovkit::getView(doc);
    session->setViewId(viewId);
    if (viewId < 0)
    {
        LOG_ERR("Failed to load view into document url [" << anonymDocUrl << "] for session ["
                                                          << sessionId << ']');
        return {};
    }

    if (_keptViewId != viewId && destroyKeptView())
    {
        ovkit::setView(doc, viewId);
        ovkit::registerCallback(_ovKit.get(), &Document::GlobalCallback, this);
    }

    UserInfo& user = _sessionUserInfo[viewId];
    user._userId = session->getUserId();
    user._userName = session->getUserName();
    user._userExtraInfo = session->getUserExtraInfo();
    user._userPrivateInfo = session->getUserPrivateInfo();
    user._readOnly = session->isReadOnly();
    user._remoteLink = session->isRemoteLink();
    user._connected = true;
    user._parked = false;

    if (!session->getLang().empty())
        ovkit::setViewLanguage(doc, viewId, session->getLang());
    ovkit::setViewTimezone(doc, viewId, session->getTimezone());
    ovkit::setAccessibilityState(doc, viewId, accessibilityState);
    if (session->isReadOnly())
    {
        ovkit::setViewReadOnly(doc, viewId, true);
        if (session->isAllowChangeComments())
            ovkit::setAllowChangeComments(doc, viewId, true);
        if (session->isAllowManageRedlines())
            ovkit::setAllowManageRedlines(doc, viewId, true);
    }
    if (_password.hasToModify() && !session->isDocPasswordToModifyEntered())
        ovkit::setViewReadOnly(doc, viewId, true);

    ovkit::setView(doc, viewId);
    ovkit::setViewOptionText(doc, "userpersistence",
                             Session::toString(session->getUserPersistenceMode()));

    auto& descriptor = _viewIdToCallbackDescr[viewId];
    if (!descriptor)
        descriptor = std::make_unique<CallbackDescriptor>(this, viewId);
    ovkit::registerCallback(doc, &Document::ViewCallback, descriptor.get());

    const int views = ovkit::getViewsCount(doc);
    LOG_INF("Document url [" << anonymDocUrl << "] for session [" << sessionId << "] loaded view ["
                             << viewId << "]. Have " << views << " view"
                             << (views == 1 ? "." : "s."));

    if (!session->getWatermarkText().empty() && session->getWatermarkOpacity() > 0)
        session->setWatermark(std::make_shared<Watermark>(
            std::make_shared<EngineWatermarkDocument>(getOVKitDocument()),
            session->getWatermarkText(), session->getWatermarkOpacity()));

    std::string renderState = ovkit::getCommandValues(doc, ".kemo:ViewRenderState");
    if (!renderState.empty())
        session->setViewRenderedState(std::move(renderState));

    invalidateCanonicalId(sessionId);

    postOpenNextQueuedFile();

    return _ovKitDocument;
}
