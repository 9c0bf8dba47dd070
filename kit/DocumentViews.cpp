// The views of a kit document: handing out the engine document, unloading a session's view (the
// last one is kept so that the document stays loaded), open file picks, the "viewinfo:" list,
// "viewpart:" and "canonicalidchange:" notices, canonical view ids, the choice of the editing
// view, the slide exports that wait for their turn and the copy of a saved document for upload.
//
// Threads: the kit thread only, like every Document operation.

#include "kit/Document.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "kit/ChildSession.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <optional>
#include <sstream>
#include <stdexcept>

namespace
{

/// "s" unless the count is 1.
const char* plural(std::size_t count)
{
    return count == 1 ? "" : "s";
}

std::string compact(const Poco::JSON::Object::Ptr& object)
{
    // Indent 0 writes the object on a single line, which lets it be embedded in a text message.
    std::ostringstream os;
    object->stringify(os, 0);
    return os.str();
}

/// Replaces the non-empty values of `keys` in `object` by a single blank.
void hideValues(Poco::JSON::Object& object, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
    {
        if (!object.has(key))
            continue;
        // A JSON null and an empty string count as empty and stay as they are. Anything else is
        // hidden, even 0 or false. The blank still lets a reader tell that a value is set: "abc"
        // becomes " ", while "" remains "".
        const Poco::Dynamic::Var value = object.get(key);
        const bool empty =
            value.isEmpty() || (value.isString() && value.extract<std::string>().empty());
        if (!empty)
            object.set(key, " ");
    }
}

/// A user's extra or private information as it may go into "viewinfo:": the object that the
/// text holds, written anew, with the values of `secretKeys` hidden. Nothing for an empty text
/// or one that is not a JSON object: the text comes from outside, and inserted as it is it could
/// add members to, or break, every client's list.
std::optional<std::string> viewInfoMember(const std::string& text,
                                          const std::vector<std::string>& secretKeys,
                                          const char* what)
{
    // An empty text is the ordinary case of a user without such information, so it is dropped
    // without the warning that a malformed one gets.
    if (text.empty())
        return std::nullopt;
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(text);
    if (!object)
    {
        LOG_WRN("Leaving the " << what << " out of the view information: it is not a JSON object");
        return std::nullopt;
    }
    hideValues(*object, secretKeys);
    return compact(object);
}

} // namespace

// Works in place. Text that is empty or not a JSON object stays unchanged; otherwise the whole
// text is written anew, so its spacing may differ even when no key matched.
void replaceKeysWithPlaceholder(std::string& text, const std::vector<std::string>& keys)
{
    if (text.empty())
        return;
    Poco::JSON::Object::Ptr object = JsonUtil::parseObject(text);
    if (!object)
    {
        LOG_DBG("user private data is not a dictionary");
        return;
    }
    hideValues(*object, keys);
    text = compact(object);
}

// Throws instead of returning null, so callers can use the result at once. The returned pointer
// shares ownership; callers that take only the raw pointer rely on the document's own reference to
// keep it alive.
std::shared_ptr<TVKitDocument> Document::getOVKitDocument() const
{
    _owner.check();
    if (!_ovKitDocument)
    {
        LOG_ERR("Document [" << _docKey << "] is not loaded.");
        throw std::runtime_error("Document " + _docKey + " is not loaded.");
    }
    return _ovKitDocument;
}

// Takes the session's view out of the engine in a fixed order: file picks are cancelled first,
// then the callback is removed, then the view is destroyed or kept, and at last the remaining
// clients are told. The engine calls act on the selected view, hence the setView before the
// callback is removed.
void Document::onUnload(const ChildSession& session)
{
    _owner.check();
    const std::string& sessionId = session.getId();
    const std::string anonymUrl = Anonymizer::anonymizeUrl(_url);
    LOG_INF("Unloading session [" << sessionId << "] on url [" << anonymUrl << ']');

    // Without an engine document there is no view to take down, so the process is flagged for
    // termination instead.
    if (!_ovKitDocument)
    {
        LOG_ERR("Unloading session [" << sessionId << "] without ovKitDocument, exiting bluntly");
        SigUtil::setTerminationFlag();
        return;
    }
    TVKitDocument* const doc = _ovKitDocument.get();

    ovkit::setOption(_ovKit.get(), "flushconfig", "");

    const int viewId = session.getViewId();
    // This must happen while the view still exists, so that no pick is left waiting for a view
    // that is gone.
    cancelFilePicks(viewId);

    ovkit::setView(doc, viewId);
    // The descriptor stays: a callback for this view may still wait for the kit thread.
    ovkit::registerCallback(doc, nullptr, nullptr);

    // The office-wide callback goes only with the last view. The test has to come before
    // destroyView: with two views the count is 2 here but 1 afterwards, and testing then would
    // silence the office while one view is still in use.
    if (ovkit::getViewsCount(doc) <= 1)
        ovkit::registerCallback(_ovKit.get(), nullptr, nullptr);

    if (ovkit::getViewsCount(doc) > 1)
        ovkit::destroyView(doc, viewId);
    else
    {
        LOG_INF("Keeping view [" << viewId << "] of document [" << anonymUrl
                                 << "] alive, so the document stays loaded with no session");
        // Remembered so that destroyKeptView can remove this view later.
        _keptViewId = viewId;
    }
    // Counted again after the removal. A kept view still counts, so the view list is sent in that
    // case too.
    const int views = ovkit::getViewsCount(doc);
    LOG_INF("Document [" << anonymUrl << "] session [" << sessionId << "] unloaded view [" << viewId
                         << "]. Have " << views << " view" << plural(views) << " and "
                         << _sessions.size() << " session" << plural(_sessions.size()));

    if (views > 0)
        notifyViewInfo();
}

// Returns true only when a view was really destroyed; with no kept view (-1) or no loaded document
// it does nothing.
bool Document::destroyKeptView()
{
    _owner.check();
    if (_keptViewId == -1 || !_ovKitDocument)
        return false;
    const int viewId = _keptViewId;
    // Cleared before the engine calls, so a repeated call finds nothing to do and the same view is
    // not destroyed twice.
    _keptViewId = -1;
    LOG_INF("Destroying kept view [" << viewId << "] of document ["
                                     << Anonymizer::anonymizeUrl(_url) << ']');
    TVKitDocument* const doc = _ovKitDocument.get();
    // Same order as in onUnload: select the view, remove its callback, then destroy it.
    ovkit::setView(doc, viewId);
    ovkit::registerCallback(doc, nullptr, nullptr);
    ovkit::destroyView(doc, viewId);
    return true;
}

// The returned id identifies the pick when completeFilePick is called. The view id ties the pick
// to its view, so that cancelFilePicks can end it when the view goes.
unsigned Document::addFilePick(TVKitFilePickerCompletion completion, void* data, int viewId)
{
    _owner.check();
    return _filePicks.add(completion, data, viewId);
}

void Document::cancelFilePicks(int viewId)
{
    _owner.check();
    _filePicks.cancel(viewId);
}

void Document::completeFilePick(unsigned pickId, int viewId, const std::string& path)
{
    _owner.check();
    _filePicks.complete(pickId, viewId, path);
}

// Maps author names to colors. An empty or malformed answer gives an empty map, and notifyViewInfo
// then uses color 0. When a name occurs twice, the later entry wins. Throws when no document is
// loaded.
std::map<std::string, int> Document::getViewColors()
{
    _owner.check();
    std::map<std::string, int> colors;
    const std::string text =
        ovkit::getCommandValues(getOVKitDocument().get(), ".kemo:TrackedChangeAuthors");
    if (text.empty())
        return colors;
    const Poco::JSON::Object::Ptr root = JsonUtil::parseObject(text);
    if (!root)
    {
        LOG_ERR("The engine's tracked-change authors are not a JSON object");
        return colors;
    }
    // An entry without a usable name or color throws and ends the loop, but the colors read before
    // it are kept: if the third author is broken, the first two are still returned. Entries that
    // are not objects are merely skipped.
    try
    {
        const Poco::JSON::Array::Ptr authors = root->getArray("authors");
        if (!authors)
            return colors;
        for (std::size_t i = 0; i < authors->size(); ++i)
        {
            const Poco::JSON::Object::Ptr author = authors->getObject(static_cast<unsigned>(i));
            if (!author)
                continue;
            colors[author->getValue<std::string>("name")] = author->getValue<int>("color");
        }
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Poco Exception: "
                << exc.displayText()
                << (exc.nested() ? " (" + exc.nested()->displayText() + ')' : std::string()));
    }
    return colors;
}

// Works in two passes: the part of each entry that all clients may see is built once per engine
// view, then each session gets the full list with private members added to its own view only.
// Throws when the document is not loaded.
void Document::notifyViewInfo()
{
    _owner.check();
    TVKitDocument* const doc = getOVKitDocument().get();
    const std::vector<int> viewIds = ovkit::getViewIds(doc);
    const std::map<int, UserInfo> infos = _sessionUserInfo;
    const std::map<std::string, int> colors = getViewColors();

    // One entry per engine view, the same for every receiver.
    std::vector<std::string> entries;
    // The entries run parallel to viewIds: entries[i] describes viewIds[i], and the second pass
    // relies on that.
    entries.reserve(viewIds.size());
    for (const int viewId : viewIds)
    {
        // An entry is kept without its braces, so that the second pass can still append members
        // before closing it. Every member up to the color ends with a comma.
        std::string entry = "\"id\":" + std::to_string(viewId) + ',';
        // The list follows the engine's views, not the sessions, so a view without user
        // information still appears, as "Unknown" with color 0.
        const auto info = infos.find(viewId);
        int color = 0;
        if (info != infos.end())
        {
            const UserInfo& user = info->second;
            entry += "\"userid\":\"" + JsonUtil::escapeJSONString(user._userId) + "\",";
            entry += "\"username\":\"" + JsonUtil::escapeJSONString(user._userName) + "\",";
            if (const std::optional<std::string> extra =
                    viewInfoMember(user._userExtraInfo, {}, "user extra information"))
                entry += "\"userextrainfo\":" + *extra + ',';
            entry += std::string("\"readonly\":\"") + (user._readOnly ? "1" : "0") + "\",";
            entry += std::string("\"parked\":\"") + (user._parked ? "true" : "false") + "\",";
            if (user._remoteLink)
                entry += "\"remotelink\":\"true\",";
            // Colors are matched by user name, not by view, so two views of the same user get the
            // same color.
            const auto found = colors.find(user._userName);
            if (found != colors.end())
                color = found->second;
        }
        else
        {
            LOG_ERR("No username found for viewId [" << viewId << "].");
            entry += "\"username\":\"Unknown\",";
        }

        // Looks up the session that owns this view. The part is given only when it is known and
        // the session is not a remote link; otherwise the member is absent, not empty.
        for (const auto& session : _sessions)
        {
            if (session.second->getViewId() != viewId)
                continue;
            if (!session.second->isRemoteLink() && !session.second->getPartId().empty())
                entry +=
                    "\"part\":\"" + JsonUtil::escapeJSONString(session.second->getPartId()) + "\",";
            break;
        }
        // The color comes last and is always written, so the entry ends without a comma and
        // anything appended must start with one.
        entry += "\"color\":" + std::to_string(color);
        entries.push_back(std::move(entry));
    }

    // Even the user's own client does not get these values back; it sees a blank where one is set.
    static const std::vector<std::string> UserSecrets{"SignatureCert", "SignatureKey",
                                                      "SignatureCa"};
    static const std::vector<std::string> ServerSecrets{"ESignatureSecret"};

    // A copy: a session's reply may change the map.
    const auto sessions = _sessions;
    for (const auto& item : sessions)
    {
        const std::shared_ptr<ChildSession>& session = item.second;
        std::string message = "viewinfo: [";
        for (std::size_t i = 0; i < viewIds.size(); ++i)
        {
            if (i > 0)
                message += ',';
            message += '{';
            message += entries[i];
            // Private members go only into the receiver's own entry. With views 3 and 5, the
            // session of view 5 gets view 3 with the common members and view 5 with its private
            // information added.
            if (viewIds[i] == session->getViewId())
            {
                if (const std::optional<std::string> privateInfo = viewInfoMember(
                        session->getUserPrivateInfo(), UserSecrets, "user private information"))
                    message += ",\"userprivateinfo\":" + *privateInfo;
                if (const std::optional<std::string> serverInfo =
                        viewInfoMember(session->getServerPrivateInfo(), ServerSecrets,
                                       "server private information"))
                    message += ",\"serverprivateinfo\":" + *serverInfo;
            }
            message += '}';
        }
        message += ']';
        session->sendTextFrame(message);
    }
}

// Tells every session except the one whose view changed its part. For view 2 and part "a" the
// others receive viewpart: {"viewId":2,"part":"a"}.
void Document::notifyViewPart(int viewId, const std::string& part)
{
    _owner.check();
    const std::string message = "viewpart: {\"viewId\":" + std::to_string(viewId) + ",\"part\":\"" +
                                JsonUtil::escapeJSONString(part) + "\"}";
    // A copy for the same reason as in notifyViewInfo: sending may change the session map during
    // the loop.
    const auto sessions = _sessions;
    for (const auto& item : sessions)
        if (item.second->getViewId() != viewId)
            item.second->sendTextFrame(message);
}

void Document::setViewParked(int viewId, bool parked)
{
    _owner.check();
    // A view without user information is ignored with a warning, and no client is notified.
    const auto info = _sessionUserInfo.find(viewId);
    if (info == _sessionUserInfo.end())
    {
        LOG_WRN("No user info for view [" << viewId << "] to mark "
                                          << (parked ? "parked" : "unparked"));
        return;
    }
    // Must be set before the notice, which reads the flag from this same map.
    info->second._parked = parked;
    notifyViewInfo();
    if (parked)
        return;
    // A view that is unparked is also told its canonical id and rendered state again. It gets them
    // after the view list; a parked view gets only the list.
    if (const std::shared_ptr<ChildSession> session = findSessionByViewId(viewId))
        sendCanonicalIdChange(*session);
}

void Document::sendCanonicalIdChange(ChildSession& session)
{
    _owner.check();
    // An empty state is sent as the word "Empty", so that the last key=value pair of the message
    // always has a value.
    const std::string& state = session.getViewRenderedState();
    session.sendTextFrame("canonicalidchange: viewid=" + std::to_string(session.getViewId()) +
                          " canonicalid=" + std::to_string(session.getCanonicalViewId()) +
                          " viewrenderedstate=" + (state.empty() ? std::string("Empty") : state));
}

CanonicalViewId Document::getCanonicalId(const std::string& viewProperties)
{
    _owner.check();
    return _canonicalIds.get(viewProperties);
}

CanonicalViewId Document::resolveCanonicalViewId(CanonicalViewId viewId)
{
    _owner.check();
    // The id table does not know the sessions, so it is handed a test that tells whether a session
    // still uses a given canonical id.
    return _canonicalIds.resolve(viewId,
                                 [this](CanonicalViewId id)
                                 {
                                     for (const auto& item : _sessions)
                                         if (item.second->getCanonicalViewId() == id)
                                             return true;
                                     return false;
                                 });
}

// Passes the view's edit count to the editor tracking and announces a change to all sessions. If
// view 1 is the editor and view 2 reports 3 edits against 1, the first call changes nothing; a
// second one in a row makes view 2 the editor and sends "editor: 2".
void Document::updateEditorView(int viewId, int recentEditCount)
{
    _owner.check();
    const auto sessions = _sessions;
    // The two lists are filled together and share their index: the tracking asks for the count of
    // viewIds[i], and the callback answers from views[i]. It asks only for views that have been
    // quiet for a while.
    std::vector<std::shared_ptr<ChildSession>> views;
    std::vector<int> viewIds;
    views.reserve(sessions.size());
    viewIds.reserve(sessions.size());
    for (const auto& item : sessions)
    {
        views.push_back(item.second);
        viewIds.push_back(item.second->getViewId());
    }
    const std::optional<int> editor =
        _editorTracking.update(viewId, recentEditCount, viewIds,
                               [&views](std::size_t i) { return views[i]->getRecentEditCount(); });
    // No value means that the editor stays the same, so ordinary edits cause no traffic.
    if (!editor)
        return;
    const std::string message = "editor: " + std::to_string(*editor);
    for (const auto& item : sessions)
        item.second->sendTextFrame(message);
}

// The weak pointer means that a waiting export does not keep its slide operations alive.
void Document::addWaitingSlideExport(const std::weak_ptr<SlideOperations>& slides,
                                     const std::string& path)
{
    _owner.check();
    _waitingSlideExports.add(slides, path);
}

void Document::processWaitingSlideExports()
{
    _owner.check();
    _waitingSlideExports.process();
}

// Gives the local path of the loaded file, or an empty string when the URL has another scheme or
// does not parse. handleSaveMessage treats an empty path as a failed copy.
std::string Document::documentPath() const
{
    try
    {
        const Poco::URI uri(_jailedUrl);
        if (uri.getScheme() == "file")
            return FileUtil::localPathOnThisHost(uri.getHost(), uri.getPath());
    }
    catch (const Poco::Exception& ex)
    {
        LOG_ERR("The document URL does not parse: " << ex.displayText());
    }
    return std::string();
}

// Returns the text to send on to the client: the engine's message unchanged, unless the save
// succeeded and the copy for upload failed. In that case the success is turned into a failure, so
// that the client does not take the document for stored.
std::string Document::handleSaveMessage(const std::string& message)
{
    _owner.check();
    LOG_TRC("Check save message");
    Poco::JSON::Object::Ptr result = JsonUtil::parseObject(message);
    // Comparing as text accepts both true and "true". A message that is not an object, or that
    // reports a failed save, passes through and no copy is made.
    if (!result || !result->has("success") || result->get("success").toString() != "true")
        return message;

    // The engine saved the document into the file it loaded.
    const std::string path = documentPath();
    // The copy is placed beside the document under the uploading suffix. It replaces an earlier
    // copy atomically, so a reader of that file does not meet a half-written one.
    if (!path.empty() && FileUtil::copyAtomicReplacing(path, path + FileUtil::UploadingSuffix,
                                                       /*preserveTimestamps=*/true))
        return message;

    LOG_ERR("Failed to copy the saved document [" << Anonymizer::anonymizeUrl(_jailedUrl)
                                                  << "] for upload; the save is reported failed");
    // Changes the parsed message instead of building a new one, so its other members survive. Only
    // "success" and "result" are replaced, the latter by an object that holds the error text.
    Poco::JSON::Object::Ptr value = new Poco::JSON::Object();
    value->set("type", "string");
    value->set("value", "The saved document could not be copied for upload");
    result->set("success", false);
    result->set("result", value);
    return compact(result);
}
