// The headless back end of the browser control: deterministic, in-process, no browser.
//
// Environments and views are made through the UI thread's queue (their completions are
// dispatched, so they run when the test pumps), unless the test scripts a failure. The pages
// are played by the test: it raises the page's events, answers the scripts a view or frame was
// asked to run, makes and destroys frames and sends resource requests through the view's
// filters. What the shell asks of a page (navigations, reloads, scripts, web messages, focus
// moves) is recorded for the test to read. `navigate` makes the address the view's source at
// once, without SourceChanged; no event is raised by itself.
//
// The test may take features away, as an older runtime lacks them: a view's login and download
// events or its source-kind filters (for the views made afterwards), a frame's events or its
// id. Deferrals taken of the events it raises are counted until completed, so that a test can
// see that every page got its answer.
//
// Threads: as `WebView`: everything, the test controls (`…ForTest`) included, on the UI thread.
#pragma once

#include "platform/ui/WebView.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace ui
{

class HeadlessWebView final : public WebView
{
public:
    explicit HeadlessWebView(Platform& platform) : WebView(platform) {}
    ~HeadlessWebView() override;

    // -- scripted outcomes --

    enum class Outcome : std::uint8_t
    {
        /// Completes later, through the UI queue, with the new object.
        Later,
        /// Fails at once with the error; the completion never runs.
        FailAtOnce,
        /// Completes later, through the UI queue, with none and the error.
        LaterWithNone,
    };
    /// How every later environment creation ends (at first: `Later`).
    void setEnvironmentOutcomeForTest(Outcome outcome, int error = EIO);
    /// How every later view creation ends (at first: `Later`).
    void setViewOutcomeForTest(Outcome outcome, int error = EIO);
    /// How every later `addScriptToExecuteOnDocumentCreated` with a completion ends (at
    /// first: `Later`, with the script's id; `FailAtOnce` is taken as `LaterWithNone`).
    void setDocumentScriptOutcomeForTest(Outcome outcome, int error = EIO);
    /// The error with which every later resource filter is refused; 0 (at first) takes them.
    void setResourceFilterErrorForTest(int error) { _filterError = error; }
    /// Whether the back end offers a setting (at first every one).
    void setOfferedForTest(ViewSetting setting, bool offered);
    /// Whether the views made from now on offer `feature` (at first every one).
    void setOfferedForTest(ViewFeature feature, bool offered);
    /// The error with which every later `setNewWindow` fails; 0 (at first) lets it succeed.
    void setNewWindowErrorForTest(int error) { _newWindowError = error; }

    /// Deferrals taken of the events raised here (new windows, logins) and not completed.
    std::size_t openDeferralsForTest() const { return *_openDeferrals; }

    /// Every environment creation asked for, in order, whatever its outcome.
    const std::vector<EnvironmentOptions>& environmentCreationsForTest() const
    {
        return _environmentCreations;
    }
    std::size_t viewCreationsForTest() const { return _viewCreations; }

    // -- what was asked of a page (a view's, or a frame's with the frame given) --

    std::vector<std::u16string> navigationsForTest(ViewId view) const;
    int reloadsForTest(ViewId view) const;
    int stopsForTest(ViewId view) const;
    /// The scripts added to run in every new document, in order.
    std::vector<std::u16string> documentScriptsForTest(ViewId view) const;
    std::vector<FocusReason> focusMovesForTest(ViewId view) const;
    int devToolsOpenedForTest(ViewId view) const;
    /// Every script run, in order.
    std::vector<std::u16string> scriptsForTest(ViewId view, FrameId frame = FrameId::None) const;
    /// Scripts with a completion that has not run yet.
    std::size_t pendingScriptsForTest(ViewId view, FrameId frame = FrameId::None) const;
    /// Their texts, oldest first (a script run without a completion is never pending).
    std::vector<std::u16string> pendingScriptTextsForTest(ViewId view,
                                                          FrameId frame = FrameId::None) const;
    /// Every JSON text posted, in order.
    std::vector<std::u16string> postedMessagesForTest(ViewId view,
                                                      FrameId frame = FrameId::None) const;

    /// Completes the oldest pending script of the page with its JSON result, or with a failure;
    /// the completion runs now. False when none is pending.
    bool completeScriptForTest(ViewId view, FrameId frame, const std::u16string& resultJson);
    bool failScriptForTest(ViewId view, FrameId frame, int error);

    // -- the page's side: each raises the event at once, on the calling (UI) thread --

    /// A string message posted by the page (`frame` None) or by one of its frames.
    void postStringForTest(ViewId view, FrameId frame, const std::u16string& source,
                           const std::u16string& text);
    /// A JSON value that is not a string, posted by the page or a frame.
    void postJsonForTest(ViewId view, FrameId frame, const std::u16string& source,
                         const std::u16string& json);
    void domContentLoadedForTest(ViewId view);
    /// The navigation's arguments after the handlers (`cancel` tells whether one stopped it).
    NavigationStart navigationStartingForTest(ViewId view, NavigationStart start);
    void navigationCompletedForTest(ViewId view, const NavigationResult& result);
    void processFailedForTest(ViewId view, ProcessFailedKind kind);
    void setFullScreenForTest(ViewId view, bool containsFullScreenElement);
    void setTitleForTest(ViewId view, const std::u16string& title);
    /// The page is at `uri` now: the view's source, and its SourceChanged handlers run.
    void setSourceForTest(ViewId view, const std::u16string& uri);
    /// The request after the handlers: whether one marked it handled, the view it got, whether
    /// the deferral is taken and completed.
    std::shared_ptr<NewWindowRequest> newWindowRequestedForTest(ViewId view,
                                                                NewWindowRequest request);
    void windowCloseRequestedForTest(ViewId view);
    AcceleratorKey acceleratorKeyForTest(ViewId view, AcceleratorKey key);
    /// Sends the request through the view's filters: whether they let it reach the handlers;
    /// `request.response` holds their answer.
    bool resourceRequestForTest(ViewId view, WebResourceRequest& request);

    PermissionRequest permissionRequestedForTest(ViewId view, PermissionRequest request);
    /// The request after the handlers: cancelled, credentials filled in, deferral taken.
    std::shared_ptr<BasicAuthenticationRequest>
    basicAuthenticationRequestedForTest(ViewId view, BasicAuthenticationRequest request);
    /// The download after the handlers, with its new id (none without `withOperation`).
    DownloadStart downloadStartingForTest(ViewId view, DownloadStart start,
                                          bool withOperation = true);
    void setDownloadStateForTest(DownloadId download, DownloadState state);

    /// A frame with its events and a fresh non-zero browser id.
    FrameId createFrameForTest(ViewId view);
    FrameId createFrameForTest(ViewId view, const FrameFeatures& features);
    void destroyFrameForTest(FrameId frame);
    NavigationStart frameNavigationStartingForTest(FrameId frame, NavigationStart start);
    void frameNavigationCompletedForTest(FrameId frame, const NavigationResult& result);

protected:
    int doCreateEnvironment(const EnvironmentOptions& options,
                            EnvironmentCompletion completion) override;
    int doCreateView(EnvironmentId environment, WindowHandle parent,
                     ViewCompletion completion) override;
    void doCloseView(ViewId view) override;
    void doSetParentWindow(ViewId, WindowHandle) override {}
    void doSetBounds(ViewId, const Rect&) override {}
    void doSetVisible(ViewId, bool) override {}
    void doSetZoomFactor(ViewId, double) override {}
    void doMoveFocus(ViewId view, FocusReason reason) override;
    bool doSetSetting(ViewId view, ViewSetting setting, bool value) override;
    void doNavigate(ViewId view, const std::u16string& uri) override;
    void doReload(ViewId view) override;
    void doStop(ViewId view) override;
    void doOpenDevToolsWindow(ViewId view) override;
    void doExecuteScript(ViewId view, FrameId frame, const std::u16string& script,
                         ScriptCompletion completion) override;
    void doPostWebMessageAsJson(ViewId view, FrameId frame, const std::u16string& json) override;
    int doAddResourceFilter(ViewId, const ResourceFilter&) override { return _filterError; }
    void doAddScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                               ScriptCompletion completion) override;
    bool doOffers(ViewId view, ViewFeature feature) const override;
    int doSetNewWindow(ViewId) override { return _newWindowError; }

    // ---- implementation details ----
private:
    using Page = std::pair<ViewId, FrameId>;
    struct PageRecord
    {
        std::vector<std::u16string> navigations;
        int reloads = 0;
        int stops = 0;
        std::vector<std::u16string> documentScripts;
        std::vector<FocusReason> focusMoves;
        int devToolsOpened = 0;
        std::vector<std::u16string> scripts;
        std::deque<ScriptCompletion> pendingScripts;
        /// The texts of `pendingScripts`, in the same order.
        std::deque<std::u16string> pendingTexts;
        std::vector<std::u16string> posted;
    };

    const PageRecord* findPage(ViewId view, FrameId frame) const;
    bool finishScript(ViewId view, FrameId frame, int error, const std::u16string& resultJson);

    Outcome _environmentOutcome = Outcome::Later;
    int _environmentError = 0;
    Outcome _viewOutcome = Outcome::Later;
    int _viewError = 0;
    Outcome _documentScriptOutcome = Outcome::Later;
    int _documentScriptError = 0;
    std::set<ViewSetting> _notOffered;
    std::set<ViewFeature> _featuresNotOffered;
    std::map<ViewId, std::set<ViewFeature>> _viewFeaturesNotOffered;
    int _filterError = 0;
    int _newWindowError = 0;
    std::shared_ptr<std::size_t> _openDeferrals = std::make_shared<std::size_t>(0);
    std::uint32_t _lastBrowserFrameId = 0;
    std::vector<EnvironmentOptions> _environmentCreations;
    std::size_t _viewCreations = 0;
    std::map<Page, PageRecord> _pages;
};

} // namespace ui
