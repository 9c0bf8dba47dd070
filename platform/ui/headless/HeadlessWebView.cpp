// The headless browser control: outcomes scripted by the test, pages played by it.
#include "platform/ui/headless/HeadlessWebView.hpp"

#include "common/JsonUtil.hpp"
#include "common/Util.hpp"

#include <cerrno>

namespace ui
{

HeadlessWebView::~HeadlessWebView() = default;

// The outcome is read when a creation is asked for and is never used up, so it holds for every
// later environment until the next call here. One already queued keeps the outcome it started
// with.
void HeadlessWebView::setEnvironmentOutcomeForTest(Outcome outcome, int error)
{
    _environmentOutcome = outcome;
    _environmentError = error;
}

void HeadlessWebView::setViewOutcomeForTest(Outcome outcome, int error)
{
    _viewOutcome = outcome;
    _viewError = error;
}

void HeadlessWebView::setDocumentScriptOutcomeForTest(Outcome outcome, int error)
{
    // Both fields are read in doAddScriptToExecuteOnDocumentCreated, and only for a script that
    // comes with a completion.
    _documentScriptOutcome = outcome;
    _documentScriptError = error;
}

void HeadlessWebView::setOfferedForTest(ViewSetting setting, bool offered)
{
    // The set holds what is withdrawn, so a setting that no test has named counts as offered.
    // doSetSetting looks here at each call, so a change reaches existing views too.
    if (offered)
        _notOffered.erase(setting);
    else
        _notOffered.insert(setting);
}

// Unlike settings, features are fixed per view: doCreateView copies this set when the view is
// made, so a change here affects later views and leaves existing ones as they were.
void HeadlessWebView::setOfferedForTest(ViewFeature feature, bool offered)
{
    if (offered)
        _featuresNotOffered.erase(feature);
    else
        _featuresNotOffered.insert(feature);
}

bool HeadlessWebView::doOffers(ViewId view, ViewFeature feature) const
{
    // An entry exists only for a view made while some feature was withdrawn. No entry therefore
    // means that everything is offered, and that is also the answer for an unknown or closed view.
    const auto it = _viewFeaturesNotOffered.find(view);
    return it == _viewFeaturesNotOffered.end() || !it->second.contains(feature);
}

namespace
{
/// Ends a creation as scripted: at once with the error, or later through the UI queue with
/// what `make` makes or with `none`. The result is the creation's at once.
template <typename Result, typename Completion, typename Make>
int finish(Platform& platform, HeadlessWebView::Outcome outcome, int error, Completion completion,
           Make make, Result none = Result::None)
{
    std::function<void()> later;
    switch (outcome)
    {
    // The completion is dropped without being called, so the caller learns of the failure from the
    // return value alone. An error of 0 would read as success with no completion to follow.
    case HeadlessWebView::Outcome::FailAtOnce:
        return error;
    case HeadlessWebView::Outcome::LaterWithNone:
        // The creation itself still returns 0 here; the scripted error reaches only the
        // completion, together with the empty result.
        later = [completion = std::move(completion), error, none = std::move(none)]
        { completion(error, none); };
        break;
    case HeadlessWebView::Outcome::Later:
        // make runs inside the queued function, not now, so the environment or view does not exist
        // until the queue is pumped. The scripted error is ignored and the completion gets 0.
        later = [completion = std::move(completion), make = std::move(make)]
        { completion(0, make()); };
        break;
    }
    // A refused dispatch means the completion will never run, so the creation reports ECANCELED at
    // once instead of leaving its caller waiting.
    return platform.dispatch(std::move(later)) ? 0 : ECANCELED;
}
} // namespace

int HeadlessWebView::doCreateEnvironment(const EnvironmentOptions& options,
                                         EnvironmentCompletion completion)
{
    // Recorded before the outcome is looked at, so an attempt scripted to fail is recorded as
    // well.
    _environmentCreations.push_back(options);
    // The options are captured by copy because the lambda runs after this call has returned, when
    // the caller's reference may be gone.
    return finish<EnvironmentId>(platform(), _environmentOutcome, _environmentError,
                                 std::move(completion),
                                 [this, options] { return addEnvironment(options); });
}

int HeadlessWebView::doCreateView(EnvironmentId environment, WindowHandle parent,
                                  ViewCompletion completion)
{
    ++_viewCreations;
    return finish<ViewId>(platform(), _viewOutcome, _viewError, std::move(completion),
                          [this, environment, parent]
                          {
                              const ViewId view = addView(environment, parent);
                              // FrameId::None is the key of the view's own page; its frames have
                              // records under their own ids. This one is made before the
                              // completion learns the view's id.
                              _pages[{view, FrameId::None}];
                              // The copy is taken when the queued function runs, not when the view
                              // was asked for. A feature withdrawn between the two is therefore
                              // missing from the new view, and doOffers already says so inside the
                              // completion.
                              if (!_featuresNotOffered.empty())
                                  _viewFeaturesNotOffered[view] = _featuresNotOffered;
                              return view;
                          });
}

void HeadlessWebView::doAddScriptToExecuteOnDocumentCreated(ViewId view,
                                                            const std::u16string& script,
                                                            ScriptCompletion completion)
{
    PageRecord& page = _pages[{view, FrameId::None}];
    page.documentScripts.push_back(script);
    // Without a completion there is nobody to tell, so the scripted outcome has no effect; the
    // script is recorded either way.
    if (!completion)
        return;
    // The id is the script's position counted from 1: the first script of a view gets "1", the
    // second "2". It is fixed now because the completion runs later, when further scripts may have
    // raised the count.
    const std::u16string id = Util::utf8ToUtf16(std::to_string(page.documentScripts.size()));
    // The hook has no result of its own, so a failure comes through the completion too.
    const Outcome outcome = _documentScriptOutcome == Outcome::FailAtOnce ? Outcome::LaterWithNone
                                                                          : _documentScriptOutcome;
    finish<std::u16string>(
        platform(), outcome, _documentScriptError, std::move(completion), [id] { return id; },
        std::u16string());
}

void HeadlessWebView::doCloseView(ViewId view)
{
    // The view's scripts end with it, each completion through the UI queue: none runs inside
    // the close.
    for (auto it = _pages.begin(); it != _pages.end();)
    {
        // The key is a pair of view and frame, so the loop takes the records of the view's frames
        // along with that of its own page.
        if (it->first.first != view)
        {
            ++it;
            continue;
        }
        // Each completion is moved into its queued function, which then owns it, so erasing the
        // record below does not take it away.
        for (ScriptCompletion& completion : it->second.pendingScripts)
            platform().dispatch([completion = std::move(completion)]
                                { completion(ECANCELED, std::u16string()); });
        // erase gives the next record, which is why the iterator is advanced by hand only in the
        // branch that keeps one.
        it = _pages.erase(it);
    }
    _viewFeaturesNotOffered.erase(view);
}

void HeadlessWebView::doMoveFocus(ViewId view, FocusReason reason)
{
    _pages[{view, FrameId::None}].focusMoves.push_back(reason);
}

// The answer depends on the setting alone: the view and the value are ignored, and the value is
// not kept.
bool HeadlessWebView::doSetSetting(ViewId, ViewSetting setting, bool)
{
    return !_notOffered.contains(setting);
}

// Nothing is loaded and no navigation event is raised from here; a test plays those through
// navigationStartingForTest and navigationCompletedForTest. The address is recorded before the
// source changes, so whatever reacts to the change finds it in the list.
void HeadlessWebView::doNavigate(ViewId view, const std::u16string& uri)
{
    _pages[{view, FrameId::None}].navigations.push_back(uri);
    pageSourceChanged(view, uri, false);
}

void HeadlessWebView::doReload(ViewId view)
{
    ++_pages[{view, FrameId::None}].reloads;
}

void HeadlessWebView::doStop(ViewId view)
{
    ++_pages[{view, FrameId::None}].stops;
}

void HeadlessWebView::doOpenDevToolsWindow(ViewId view)
{
    ++_pages[{view, FrameId::None}].devToolsOpened;
}

// The script is only recorded, never run. One with a completion waits until the test finishes it,
// or until its frame or view goes and it ends with ECANCELED.
void HeadlessWebView::doExecuteScript(ViewId view, FrameId frame, const std::u16string& script,
                                      ScriptCompletion completion)
{
    PageRecord& page = _pages[{view, frame}];
    page.scripts.push_back(script);
    if (completion)
    {
        // pendingScripts and pendingTexts run in step, entry for entry, so both must be pushed and
        // popped together. After two calls of which one had no completion, scripts holds two texts
        // and each of these holds one.
        page.pendingScripts.push_back(std::move(completion));
        page.pendingTexts.push_back(script);
    }
}

void HeadlessWebView::doPostWebMessageAsJson(ViewId view, FrameId frame, const std::u16string& json)
{
    _pages[{view, frame}].posted.push_back(json);
}

// Looks up without creating a record, as indexing would. The pointer is good only until the record
// is erased by doCloseView or destroyFrameForTest.
const HeadlessWebView::PageRecord* HeadlessWebView::findPage(ViewId view, FrameId frame) const
{
    const auto it = _pages.find({view, frame});
    return it == _pages.end() ? nullptr : &it->second;
}

// A closed view has lost its record and reads as one that never navigated, so a test must ask
// before the close. The same goes for the other readers below.
std::vector<std::u16string> HeadlessWebView::navigationsForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->navigations : std::vector<std::u16string>();
}

int HeadlessWebView::reloadsForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->reloads : 0;
}

int HeadlessWebView::stopsForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->stops : 0;
}

std::vector<std::u16string> HeadlessWebView::documentScriptsForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->documentScripts : std::vector<std::u16string>();
}

std::vector<FocusReason> HeadlessWebView::focusMovesForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->focusMoves : std::vector<FocusReason>();
}

int HeadlessWebView::devToolsOpenedForTest(ViewId view) const
{
    const PageRecord* page = findPage(view, FrameId::None);
    return page ? page->devToolsOpened : 0;
}

std::vector<std::u16string> HeadlessWebView::scriptsForTest(ViewId view, FrameId frame) const
{
    const PageRecord* page = findPage(view, frame);
    return page ? page->scripts : std::vector<std::u16string>();
}

std::size_t HeadlessWebView::pendingScriptsForTest(ViewId view, FrameId frame) const
{
    const PageRecord* page = findPage(view, frame);
    return page ? page->pendingScripts.size() : 0;
}

// Oldest first: the first text belongs to the script that the next completeScriptForTest or
// failScriptForTest will answer.
std::vector<std::u16string> HeadlessWebView::pendingScriptTextsForTest(ViewId view,
                                                                       FrameId frame) const
{
    const PageRecord* page = findPage(view, frame);
    return page ? std::vector<std::u16string>(page->pendingTexts.begin(), page->pendingTexts.end())
                : std::vector<std::u16string>();
}

std::vector<std::u16string> HeadlessWebView::postedMessagesForTest(ViewId view, FrameId frame) const
{
    const PageRecord* page = findPage(view, frame);
    return page ? page->posted : std::vector<std::u16string>();
}

// Answers the oldest waiting script of the page and runs its completion inside this call, unlike
// the cancellations, which go through the queue. False when no script is waiting.
bool HeadlessWebView::finishScript(ViewId view, FrameId frame, int error,
                                   const std::u16string& resultJson)
{
    const auto it = _pages.find({view, frame});
    if (it == _pages.end() || it->second.pendingScripts.empty())
        return false;
    // The completion is taken out and both queues are popped before it is called, because it may
    // execute another script or close the view. The iterator must not be used after the call.
    ScriptCompletion completion = std::move(it->second.pendingScripts.front());
    it->second.pendingScripts.pop_front();
    it->second.pendingTexts.pop_front();
    completion(error, resultJson);
    return true;
}

bool HeadlessWebView::completeScriptForTest(ViewId view, FrameId frame,
                                            const std::u16string& resultJson)
{
    return finishScript(view, frame, 0, resultJson);
}

bool HeadlessWebView::failScriptForTest(ViewId view, FrameId frame, int error)
{
    return finishScript(view, frame, error, std::u16string());
}

void HeadlessWebView::postStringForTest(ViewId view, FrameId frame, const std::u16string& source,
                                        const std::u16string& text)
{
    // A string message carries the plain text and the same text as a quoted JSON string: hi is
    // delivered as hi and as "hi". Escaping works on UTF-8, hence the conversion there and back.
    const WebMessage message{
        source, text,
        Util::utf8ToUtf16('"' + JsonUtil::escapeJSONString(Util::utf16ToUtf8(text)) + '"'), frame};
    if (frame == FrameId::None)
        raiseWebMessage(view, message);
    else
        raiseFrameWebMessage(frame, message);
}

void HeadlessWebView::postJsonForTest(ViewId view, FrameId frame, const std::u16string& source,
                                      const std::u16string& json)
{
    // There is no plain text here, which is what sets this apart from a posted string. The JSON is
    // passed on as given, without a check.
    const WebMessage message{source, std::nullopt, json, frame};
    // A frame's message is raised by the frame's id alone; the view then plays no part.
    if (frame == FrameId::None)
        raiseWebMessage(view, message);
    else
        raiseFrameWebMessage(frame, message);
}

void HeadlessWebView::domContentLoadedForTest(ViewId view)
{
    raiseDOMContentLoaded(view);
}

// The event is the function's own copy, raised and then returned, so the test can read what the
// handlers decided.
NavigationStart HeadlessWebView::navigationStartingForTest(ViewId view, NavigationStart start)
{
    raiseNavigationStarting(view, start);
    return start;
}

void HeadlessWebView::navigationCompletedForTest(ViewId view, const NavigationResult& result)
{
    raiseNavigationCompleted(view, result);
}

void HeadlessWebView::processFailedForTest(ViewId view, ProcessFailedKind kind)
{
    raiseProcessFailed(view, kind);
}

void HeadlessWebView::setFullScreenForTest(ViewId view, bool containsFullScreenElement)
{
    pageFullScreenChanged(view, containsFullScreenElement);
}

void HeadlessWebView::setTitleForTest(ViewId view, const std::u16string& title)
{
    pageTitleChanged(view, title);
}

void HeadlessWebView::setSourceForTest(ViewId view, const std::u16string& uri)
{
    pageSourceChanged(view, uri);
}

std::shared_ptr<NewWindowRequest>
HeadlessWebView::newWindowRequestedForTest(ViewId view, NewWindowRequest request)
{
    // The request is shared because a handler may keep it with a deferral and settle it after the
    // raise has returned; the test holds the same object and sees the later answer.
    auto shared = std::make_shared<NewWindowRequest>(std::move(request));
    // Must come before the raise, so that a deferral taken inside a handler is already counted.
    shared->countDeferralsIn(_openDeferrals);
    raiseNewWindowRequested(view, shared);
    return shared;
}

void HeadlessWebView::windowCloseRequestedForTest(ViewId view)
{
    raiseWindowCloseRequested(view);
}

AcceleratorKey HeadlessWebView::acceleratorKeyForTest(ViewId view, AcceleratorKey key)
{
    raiseAcceleratorKey(view, key);
    return key;
}

bool HeadlessWebView::resourceRequestForTest(ViewId view, WebResourceRequest& request)
{
    return raiseResourceRequest(view, request);
}

PermissionRequest HeadlessWebView::permissionRequestedForTest(ViewId view,
                                                              PermissionRequest request)
{
    raisePermissionRequested(view, request);
    return request;
}

std::shared_ptr<BasicAuthenticationRequest>
HeadlessWebView::basicAuthenticationRequestedForTest(ViewId view,
                                                     BasicAuthenticationRequest request)
{
    auto shared = std::make_shared<BasicAuthenticationRequest>(std::move(request));
    // As for a new window: counting is set up first, since handlers may take their deferral during
    // the raise.
    shared->countDeferralsIn(_openDeferrals);
    raiseBasicAuthenticationRequested(view, shared);
    return shared;
}

DownloadStart HeadlessWebView::downloadStartingForTest(ViewId view, DownloadStart start,
                                                       bool withOperation)
{
    raiseDownloadStarting(view, start, withOperation);
    return start;
}

void HeadlessWebView::setDownloadStateForTest(DownloadId download, DownloadState state)
{
    raiseDownloadStateChanged(download, state);
}

FrameId HeadlessWebView::createFrameForTest(ViewId view)
{
    // The counter is shared by all views and raised before use, so no two frames made through this
    // overload get the same number.
    return addFrame(view, FrameFeatures{true, ++_lastBrowserFrameId});
}

FrameId HeadlessWebView::createFrameForTest(ViewId view, const FrameFeatures& features)
{
    // The features are used as given, and the counter above does not move.
    return addFrame(view, features);
}

void HeadlessWebView::destroyFrameForTest(FrameId frame)
{
    // The view must be asked for while the frame is still known; it is half of the key needed for
    // the record below.
    const ViewId view = viewOf(frame);
    removeFrame(frame);
    // Looked up only after removeFrame, so that the iterator cannot be made stale by anything the
    // removal sets off. A frame that was never sent a script or message has no record, and there
    // is nothing to cancel.
    const auto it = _pages.find({view, frame});
    if (it == _pages.end())
        return;
    for (ScriptCompletion& completion : it->second.pendingScripts)
        platform().dispatch([completion = std::move(completion)]
                            { completion(ECANCELED, std::u16string()); });
    _pages.erase(it);
}

NavigationStart HeadlessWebView::frameNavigationStartingForTest(FrameId frame,
                                                                NavigationStart start)
{
    raiseFrameNavigationStarting(frame, start);
    return start;
}

void HeadlessWebView::frameNavigationCompletedForTest(FrameId frame, const NavigationResult& result)
{
    raiseFrameNavigationCompleted(frame, result);
}

} // namespace ui
