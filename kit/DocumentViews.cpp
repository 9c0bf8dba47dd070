// The kit document's loading and views, in their first form: the first session loads the file
// through the engine (answering the password errors that make the client ask for a password),
// later sessions get views of their own, each view has its callback and its user record, views
// unload with their sessions, and the canonical view ids, the editor choice and the waiting
// slide exports are kept. The full load options, render parameters, view settings and view
// information come with the loading work.
//
// Threads: the kit thread.

#include "kit/Document.hpp"

#include "common/Anonymizer.hpp"
#include "common/DocumentData.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/SigUtil.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <sstream>
#include <stdexcept>

namespace
{

/// The load error that makes the client ask for a password of the given type.
std::string passwordRequired(int type)
{
    switch (type)
    {
        case 0:
            return "error: cmd=load kind=passwordrequired:to-view";
        case 1:
            return "error: cmd=load kind=passwordrequired:to-modify";
        default:
            return "error: cmd=load kind=passwordrequired:";
    }
}

} // namespace

std::shared_ptr<TVKitDocument> Document::load(const std::shared_ptr<ChildSession>& session)
{
    const std::string sessionId = session->getId();
    const std::string& anonymPath = session->getJailedFilePathAnonym();

    std::string options = session->getInFilterOption();
    if (!session->getLang().empty())
        options += ",Language=" + session->getLang();

    if (!_ovKitDocument)
    {
        LOG_INF("Loading new document from URI: [" << anonymPath << "] for session [" << sessionId
                                                   << "].");
        ovkit::registerCallback(_ovKit.get(), &Document::GlobalCallback, this);
        ovkit::setOptionalFeatures(_ovKit.get(), 19);

        const std::string url = session->getDocURL();
        _haveDocPassword = session->haveDocPassword();
        _docPassword = session->getDocPassword();
        _jailedUrl = url;
        _isDocPasswordProtected = false;
        _hasPasswordToModify = false;
        _haveDocPasswordToModify = false;
        _docPasswordToModify.clear();

        LOG_DBG("Calling ovkit::documentLoad(" << Anonymizer::anonymizeUrl(url) << ", \""
                                               << options << "\")");
        const auto start = std::chrono::steady_clock::now();
        _ovKitDocument = ovkit::documentLoad(_ovKit.get(), url, options);
        LOG_DBG("Returned ovkit::documentLoad(" << Anonymizer::anonymizeUrl(url) << ") in "
                                                << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - start)
                                                       .count()
                                                << "ms");

        // Publish the engine document to the desktop side. The shell may have released the
        // record already (its tab closed during the load): then there is nothing to publish.
        if (const std::shared_ptr<DocumentData> data = DocumentData::tryGet(_mobileAppDocId))
            data->ovKitDocument.store(_ovKitDocument.get());
        else
            LOG_DBG("No document data for [" << _mobileAppDocId << "]; the engine document is not published");

        if (!_ovKitDocument)
        {
            const std::string error = ovkit::getError(_ovKit.get());
            LOG_ERR("Failed to load: " << anonymPath << ", error: " << error);
            if (_isDocPasswordProtected)
            {
                LOG_INF("Document [" << anonymPath << "] is password protected.");
                if (_haveDocPassword)
                {
                    LOG_INF("Wrong password for password-protected document [" << anonymPath << "].");
                    session->sendTextFrameAndLogError("error: cmd=load kind=wrongpassword");
                }
                else
                {
                    LOG_INF("No password provided for password-protected document [" << anonymPath
                                                                                        << "].");
                    session->sendTextFrameAndLogError(passwordRequired(_docPasswordType));
                }
            }
            else
            {
                session->sendTextFrameAndLogError(
                    ZIRAProtocol::buildErrorMessage("load", "faileddocloading", error));
            }
            return nullptr;
        }

        const std::string hasPasswordToModify
            = ovkit::getCommandValues(_ovKitDocument.get(), ".kemo:HasPasswordToModify");
        _hasPasswordToModify = hasPasswordToModify.size() >= 4
                               && hasPasswordToModify.find("true") != std::string::npos;
        if (_hasPasswordToModify)
            LOG_INF("Document [" << anonymPath << "] has a password to modify.");
    }
    else
    {
        LOG_INF("Document with url [" << anonymPath << "] already loaded. Need to create new view for session ["
                                      << sessionId << "].");
        if (_isDocPasswordProtected)
        {
            if (!session->haveDocPassword())
            {
                session->sendTextFrameAndLogError(passwordRequired(_docPasswordType));
                return nullptr;
            }
            if (session->getDocPassword() != _docPassword)
            {
                session->sendTextFrameAndLogError("error: cmd=load kind=wrongpassword");
                return nullptr;
            }
        }

        LOG_INF("Creating view to url [" << anonymPath << "] for session [" << sessionId << "] with "
                                         << options << '.');
        ovkit::createView(_ovKitDocument.get(), options);
        LOG_TRC("View to url [" << anonymPath << "] created.");
    }

    TVKitDocument* const doc = _ovKitDocument.get();
    const int viewId = ovkit::getView(doc);
    session->setViewId(viewId);
    if (viewId < 0)
    {
        LOG_ERR("Failed to load view into document url [" << Anonymizer::anonymizeUrl(_url)
                                                          << "] for session [" << sessionId << ']');
        return nullptr;
    }

    if (_keptViewId != viewId && destroyKeptView())
    {
        ovkit::setView(doc, viewId);
        ovkit::registerCallback(_ovKit.get(), &Document::GlobalCallback, this);
    }

    UserInfo& info = _sessionUserInfo[viewId];
    info._userId = session->getUserId();
    info._userName = session->getUserName();
    info._userExtraInfo = session->getUserExtraInfo();
    info._userPrivateInfo = session->getUserPrivateInfo();
    info._readOnly = session->isReadOnly();
    info._remoteLink = session->isRemoteLink();
    info._connected = true;
    info._parked = false;

    if (session->isReadOnly())
        ovkit::setViewReadOnly(doc, viewId, true);
    if (_hasPasswordToModify && !session->isDocPasswordToModifyEntered())
        ovkit::setViewReadOnly(doc, viewId, true);

    ovkit::setView(doc, viewId);
    auto& descriptor = _viewIdToCallbackDescr[viewId];
    if (!descriptor)
        descriptor = std::make_unique<CallbackDescriptor>(this, viewId);
    ovkit::registerCallback(doc, &Document::ViewCallback, descriptor.get());

    const int views = ovkit::getViewsCount(doc);
    LOG_INF("Document url [" << Anonymizer::anonymizeUrl(_url) << "] for session [" << sessionId
                             << "] loaded view [" << viewId << "]. Have " << views << " view"
                             << (views == 1 ? "." : "s."));

    const std::string renderState = ovkit::getCommandValues(doc, ".kemo:ViewRenderState");
    if (!renderState.empty())
        session->setViewRenderedState(renderState);
    invalidateCanonicalId(sessionId);

    return _ovKitDocument;
}

std::shared_ptr<TVKitDocument> Document::getOVKitDocument() const
{
    if (!_ovKitDocument)
    {
        LOG_ERR("Document [" << _docKey << "] is not loaded.");
        throw std::runtime_error("Document " + _docKey + " is not loaded.");
    }
    return _ovKitDocument;
}

void Document::onUnload(const ChildSession& session)
{
    const std::string& sessionId = session.getId();
    LOG_INF("Unloading session [" << sessionId << "] on url [" << Anonymizer::anonymizeUrl(_url) << ']');

    if (!_ovKitDocument)
    {
        LOG_ERR("Unloading session [" << sessionId << "] without ovKitDocument, exiting bluntly");
        SigUtil::setTerminationFlag();
        return;
    }

    TVKitDocument* const doc = _ovKitDocument.get();
    ovkit::setOption(_ovKit.get(), "flushconfig", "");

    const int viewId = session.getViewId();
    cancelFilePicks(viewId);

    ovkit::setView(doc, viewId);
    // The descriptor stays: a callback for this view may still wait for the kit thread.
    ovkit::registerCallback(doc, nullptr, nullptr);

    if (ovkit::getViewsCount(doc) <= 1)
        ovkit::registerCallback(_ovKit.get(), nullptr, nullptr);

    if (ovkit::getViewsCount(doc) > 1)
        ovkit::destroyView(doc, viewId);
    else
    {
        LOG_INF("Keeping view [" << viewId << "] of document [" << Anonymizer::anonymizeUrl(_url)
                                 << "] alive, so the document stays loaded with no session");
        _keptViewId = viewId;
    }

    const int views = ovkit::getViewsCount(doc);
    const std::size_t sessions = _sessions.size();
    LOG_INF("Document [" << Anonymizer::anonymizeUrl(_url) << "] session [" << sessionId
                         << "] unloaded view [" << viewId << "]. Have " << views << " view"
                         << (views == 1 ? "" : "s") << " and " << sessions << " session"
                         << (sessions == 1 ? "" : "s"));

    if (views > 0)
        notifyViewInfo();
}

bool Document::destroyKeptView()
{
    if (_keptViewId == -1 || !_ovKitDocument)
        return false;

    const int viewId = _keptViewId;
    _keptViewId = -1;
    LOG_INF("Destroying kept view [" << viewId << "] of document [" << Anonymizer::anonymizeUrl(_url) << ']');
    TVKitDocument* const doc = _ovKitDocument.get();
    ovkit::setView(doc, viewId);
    ovkit::registerCallback(doc, nullptr, nullptr);
    ovkit::destroyView(doc, viewId);
    return true;
}

unsigned Document::addFilePick(TVKitFilePickerCompletion completion, void* data, int viewId)
{
    const unsigned pickId = _nextFilePickId++;
    _pendingFilePicks[pickId] = FilePick{ completion, data, viewId };
    return pickId;
}

void Document::cancelFilePicks(int viewId)
{
    for (auto it = _pendingFilePicks.begin(); it != _pendingFilePicks.end();)
    {
        if (it->second._viewId != viewId)
        {
            ++it;
            continue;
        }
        LOG_DBG("View [" << viewId << "] left with file pick [" << it->first << "] open; cancelling it");
        const FilePick pick = it->second;
        it = _pendingFilePicks.erase(it);
        if (pick._completion)
            pick._completion(pick._data, nullptr);
    }
}

void Document::completeFilePick(unsigned pickId, int viewId, const std::string& path)
{
    const auto it = _pendingFilePicks.find(pickId);
    if (it == _pendingFilePicks.end())
    {
        LOG_DBG("No open file pick with id [" << pickId << "]; ignoring the answer");
        return;
    }
    if (it->second._viewId != viewId)
    {
        LOG_WRN("File pick [" << pickId << "] was asked of view [" << it->second._viewId
                              << "], not of view [" << viewId << "]; ignoring the answer");
        return;
    }
    const FilePick pick = it->second;
    _pendingFilePicks.erase(it);
    LOG_DBG("File pick [" << pickId << "] answered with " << (path.empty() ? "no file" : "a file"));
    if (pick._completion)
        pick._completion(pick._data, path.empty() ? nullptr : path.c_str());
}

void Document::notifyViewInfo()
{
    // The list of every view and who is behind it; private data stays out of it for now.
    const std::vector<int> viewIds = ovkit::getViewIds(getOVKitDocument().get());
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const int viewId : viewIds)
    {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        entry->set("id", viewId);
        const auto info = _sessionUserInfo.find(viewId);
        if (info != _sessionUserInfo.end())
        {
            entry->set("userid", info->second._userId);
            entry->set("username", info->second._userName);
            entry->set("readonly", info->second._readOnly ? "1" : "0");
            entry->set("parked", info->second._parked ? "true" : "false");
        }
        else
        {
            LOG_ERR("No username found for viewId [" << viewId << "].");
            entry->set("username", "Unknown");
        }
        entry->set("color", 0);
        list->add(entry);
    }
    std::ostringstream json;
    list->stringify(json);
    const std::string message = "viewinfo: " + json.str();

    const auto sessions = _sessions;
    for (const auto& entry : sessions)
        entry.second->sendTextFrame(message);
}

void Document::notifyViewPart(int viewId, const std::string& part)
{
    const std::string message = "viewpart: {\"viewId\":" + std::to_string(viewId) + ",\"part\":\""
                                + JsonUtil::escapeJSONString(part) + "\"}";
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
        if (entry.second->getViewId() != viewId)
            entry.second->sendTextFrame(message);
}

void Document::setViewParked(int viewId, bool parked)
{
    const auto it = _sessionUserInfo.find(viewId);
    if (it == _sessionUserInfo.end())
    {
        LOG_WRN("No user info for view [" << viewId << "] to mark " << (parked ? "parked" : "unparked"));
        return;
    }
    it->second._parked = parked;
    notifyViewInfo();
    if (!parked)
        if (const std::shared_ptr<ChildSession> session = findSessionByViewId(viewId))
            sendCanonicalIdChange(*session);
}

void Document::sendCanonicalIdChange(ChildSession& session)
{
    const std::string& state = session.getViewRenderedState();
    session.sendTextFrame(
        "canonicalidchange: viewid=" + std::to_string(session.getViewId())
        + " canonicalid=" + std::to_string(session.getCanonicalViewId())
        + " viewrenderedstate=" + (state.empty() ? std::string("Empty") : state));
}

CanonicalViewId Document::getCanonicalId(const std::string& viewProperties)
{
    if (viewProperties.empty())
        return 0;
    const auto it = _canonicalIds.find(viewProperties);
    if (it != _canonicalIds.end())
        return it->second;
    const CanonicalViewId id = 1000 + static_cast<CanonicalViewId>(_canonicalIds.size());
    _canonicalIds.emplace(viewProperties, id);
    return id;
}

CanonicalViewId Document::resolveCanonicalViewId(CanonicalViewId viewId)
{
    auto used = [this](CanonicalViewId id) {
        for (const auto& entry : _sessions)
            if (entry.second->getCanonicalViewId() == id)
                return true;
        return false;
    };
    if (used(viewId))
        return viewId;
    const auto it = _canonicalIdRedirects.find(viewId);
    if (it != _canonicalIdRedirects.end() && used(it->second))
    {
        LOG_TRC("Canonical view id " << viewId << " was left behind, using " << it->second);
        return it->second;
    }
    return viewId;
}

void Document::updateEditorView(int viewId, int recentEditCount)
{
    const auto now = std::chrono::steady_clock::now();
    _lastUpdatedAt[viewId] = now;
    _speedCount[viewId] = recentEditCount;

    int best = -1;
    int bestView = -1;
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
    {
        const int view = entry.second->getViewId();
        if (now - _lastUpdatedAt[view] >= std::chrono::seconds(5) && _speedCount[view] != 0)
        {
            _speedCount[view] = entry.second->getRecentEditCount();
            _lastUpdatedAt[view] = now;
        }
        if (_speedCount[view] > best)
        {
            best = _speedCount[view];
            bestView = view;
        }
    }

    const bool busy = sessions.empty() || best >= 2;
    if (_editorId == bestView || !busy)
    {
        _editorChangeWarning = false;
        return;
    }
    if (_editorId != -1 && !_editorChangeWarning)
    {
        _editorChangeWarning = true;
        return;
    }
    _editorChangeWarning = false;
    _editorId = bestView;
    for (const auto& entry : sessions)
        entry.second->sendTextFrame("editor: " + std::to_string(_editorId));
}

void Document::addWaitingSlideExport(const std::weak_ptr<ChildSession>& session, const std::string& path)
{
    _waitingSlideExports.emplace(session, path);
    processWaitingSlideExports();
}

void Document::processWaitingSlideExports()
{
    while (!_waitingSlideExports.empty())
    {
        auto [weak, path] = _waitingSlideExports.front();
        _waitingSlideExports.pop();
        if (const std::shared_ptr<ChildSession> session = weak.lock())
            session->completeSlideExport(path);
    }
}

void Document::handleSaveMessage(const std::string& /*message*/) { LOG_TRC("Check save message"); }
