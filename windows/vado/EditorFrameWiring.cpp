// The editor frame of an account tab at work; see EditorFrameWiring.hpp.

#include "windows/vado/EditorFrameWiring.hpp"

#include "common/EditorFrameForm.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "windows/vado/AccountRequests.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/EditorFrame.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WindowHelpers.hpp"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace EditorFrameScripts
{

// Setting window.vadoRemotePage before the first request makes a second run in the same page
// return at once. Scripts parsed by DOMParser do not execute, so those with a relative src are
// created anew, and async = false keeps their order. Inline scripts, and those with a colon in
// src, are removed and not created again. The load event hangs on the last new script, so a page
// without a relative script raises none.
const std::u16string fillScript = uR"((config, clientDocumentLoadingRefusal) => {
    if (location.origin !== config.formOrigin)
        return;
    if (window.vadoRemotePage)
        return;
    window.vadoRemotePage = {
        base: config.base,
        accessToken: config.accessToken,
        accessTokenTtl: config.accessTokenTtl,
    };
    const page = fetch(config.base + 'zira.html').then((response) => {
        if (!response.ok)
            throw new Error('a request returned ' + response.status);
        return response.text();
    });
    Promise.all([page, clientDocumentLoadingRefusal(config.formUrl)]).then(([text, reason]) => {
        if (reason !== null) {
            window.chrome.webview.postMessage('CALL 0 serverEditor ' + reason);
            return;
        }
        const parsed = new DOMParser().parseFromString(text, 'text/html');
        const relative = (value) => value !== '' && !value.includes(':');
        for (const link of parsed.querySelectorAll('link[href]')) {
            const href = link.getAttribute('href');
            if (relative(href))
                link.setAttribute('href', config.base + href);
        }
        const sources = [];
        for (const script of Array.from(parsed.querySelectorAll('script'))) {
            const source = script.getAttribute('src');
            if (source !== null && relative(source))
                sources.push(source);
            script.remove();
        }
        document.replaceChild(document.adoptNode(parsed.documentElement),
                              document.documentElement);
        sources.forEach((source, index) => {
            const element = document.createElement('script');
            element.src = config.base + source;
            element.async = false;
            if (index === sources.length - 1)
                element.addEventListener('load', () => window.dispatchEvent(new Event('load')));
            document.head.appendChild(element);
        });
    }).catch((error) => {
        console.log('VADO could not put its editor page in: ' + error.message);
    });
})";

} // namespace EditorFrameScripts

namespace
{

/// Where the shell's web files appear on the server's origin (the account view serves them).
constexpr const char* BundledBase = "/ziralocal/bundled/";

/// The JSON text of a string.
std::string jsonString(const std::string& text)
{
    return '"' + JsonUtil::escapeJSONString(text) + '"';
}

/// The answer to "location.origin" of a frame whose last navigation went to `*navigation`,
/// which the frame was asked about when that was `formUrl`.
void takeFrameOrigin(DocumentWindows& windows, int tabId, ui::FrameId frame,
                     const std::shared_ptr<std::string>& navigation, const std::string& formUrl,
                     const std::u16string& expected, int error, const std::u16string& result)
{
    // The string behind navigation is shared and may have changed since the question was asked,
    // while formUrl is the copy from that moment. A difference means the answer may describe
    // another page.
    if (*navigation != formUrl)
    {
        LOG_DBG("The form was not used: the frame navigated elsewhere meanwhile");
        return;
    }
    // Results arrive as JSON text: a bare null means that no value came back, while a page with an
    // opaque origin answers "null" inside quotes and fails the comparison below instead.
    if (error != 0 || result.empty() || result == u"null")
    {
        LOG_WRN("The form was not used: the frame's origin could not be read");
        return;
    }
    if (result != expected)
    {
        LOG_WRN("The form was not used: the frame's page is not on the form's origin");
        EditorFrame::showDocumentNotOpened(
            windows, tabId,
            translate("QObject", "The editor frame loaded a page from another site."));
        return;
    }
    fillEditorFrame(windows, tabId, frame, formUrl);
}

} // namespace

namespace EditorFrame
{

bool isEditorFrame(const ui::WebView& web, const DocumentTab& tab, ui::FrameId frame)
{
    if (tab.editorFrame == ui::FrameId::None)
        return false;
    const std::optional<std::uint32_t> id = web.browserFrameId(frame);
    // value_or(0) turns an unknown id of the tab's frame into 0, which the test before it has
    // ruled out for the other side, so two unknown ids do not count as a match.
    return id && *id != 0 && *id == web.browserFrameId(tab.editorFrame).value_or(0);
}

std::string fillConfiguration(const DocumentTab& tab)
{
    Poco::JSON::Object::Ptr config = new Poco::JSON::Object();
    config->set("formUrl", tab.editorFormUrl);
    // The script compares this with its page's location.origin before anything else, so the check
    // made in takeFrameOrigin is repeated at the moment the script runs.
    config->set("formOrigin", locationOriginOf(tab.editorFormUrl));
    config->set("accessToken", accessTokenOf(tab.editorFormUrl, tab.editorForm));
    config->set("accessTokenTtl",
                EditorFrameForm::field(tab.editorFormUrl, tab.editorForm, "access_token_ttl"));
    config->set("base", std::string(BundledBase));
    return JsonUtil::stringifyObject(config);
}

void showDocumentNotOpened(DocumentWindows& windows, int tabId, const std::u16string& reason)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    const std::u16string text =
        reason + u' ' +
        fillPlaceholders(translate("QObject", "The document from %1 was not opened."),
                         {Util::utf8ToUtf16(tab->webAddress)});
    postWarningBox(windows.platform(), tab->window.load(),
                   translate("QObject", "Document not opened"), text);
}

} // namespace EditorFrame

// Takes a frame over once takeFrameOrigin has confirmed its origin. The checks on the tab and its
// form come before any field changes. The fields are set before the script starts, because the
// page may soon post a message, and handleEditorFrameMessage accepts one only from the recorded
// frame on a recorded origin.
void fillEditorFrame(DocumentWindows& windows, int tabId, ui::FrameId frame,
                     const std::string& formUrl)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its editor frame was filled");
        return;
    }
    if (tab->editorFormUrl != formUrl)
    {
        LOG_DBG("The editor frame was not filled: another form came in meanwhile");
        return;
    }
    const std::string origin = originOfUrl(tab->editorFormUrl);
    // Never trust the empty origin: a message whose address does not parse has that one.
    if (origin.empty())
    {
        LOG_WRN("The editor frame was not filled: the form's address has no origin");
        return;
    }
    // Recorded before the branch below, so the origin counts as trusted in either case. When the
    // server's own editor is used, editorFrame stays as it was.
    tab->editorOrigins.insert(origin);
    if (tab->refusingServers.contains(origin))
    {
        LOG_INF("The server allows no client document loading, so the form goes to the server's "
                "own editor");
        postServerEditorForm(windows, tabId, frame, tab->editorFormUrl, tab->editorForm);
        return;
    }

    ui::Platform& platform = windows.platform();
    if (tab->settingsWindow != 0)
        platform.post(tab->settingsWindow, ui::WM_CLOSE);
    tab->commandValues.clear();
    tab->editorFrame = frame;
    // Copies, because the tab's kept form can be replaced by another one while these two stay with
    // the page that fills the frame.
    tab->frameFormBody = tab->editorForm;
    tab->frameFormUrl = tab->editorFormUrl;
    if (tab->noticeBar != 0)
    {
        platform.showWindow(tab->noticeBar, ui::ShowCommand::Hide);
        if (windows.findWindow(tab->window.load()))
            windows.layout(tab->window.load());
    }

    // The probe goes in as the script's second argument, a function expression too.
    const std::u16string script = u"(" + EditorFrameScripts::fillScript + u")(" +
                                  Util::utf8ToUtf16(EditorFrame::fillConfiguration(*tab)) + u", " +
                                  EditorFrameScripts::clientDocumentLoadingRefusalScript + u")";
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || !web->executeScript(frame, script, {}))
    {
        LOG_ERR("The editor frame cannot run a script");
        return;
    }
    LOG_DBG("Putting VADO's editor page into the editor frame");
}

// Hands the form to the server's own editor by running a script in the frame. The expected origin
// goes along as the second argument, and a result of false is taken to mean that the frame is
// elsewhere. The address and body come from the caller, so no field of the tab is read or changed
// here.
void postServerEditorForm(DocumentWindows& windows, int tabId, ui::FrameId frame,
                          const std::string& editorUrl, const std::string& formBody)
{
    const std::string arguments = jsonString(editorUrl) + ',' +
                                  jsonString(EditorFrame::locationOriginOf(editorUrl)) + ',' +
                                  jsonString(formBody);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // Only the tab's id is captured, since the tab may be gone when the answer comes; windows is
    // captured by reference and has to outlive the pending script.
    const auto posted = [&windows, tabId](int error, const std::u16string& result)
    {
        if (error != 0 || result.empty() || result == u"null")
            LOG_WRN("The form was not posted: the script did not run in the frame");
        else if (result == u"false")
        {
            LOG_WRN("The form was not posted: the frame is not on the editor's origin");
            EditorFrame::showDocumentNotOpened(
                windows, tabId,
                translate("QObject", "The editor frame went to another site before the "
                                     "server's editor could start."));
        }
    };
    if (!web || !web->executeScript(frame,
                                    u"(" + EditorFrameScripts::serverEditorFormScript + u")(" +
                                        Util::utf8ToUtf16(arguments) + u")",
                                    posted))
        LOG_WRN("The form was not posted: the script did not run in the frame");
}

// Starts the way from a loaded frame to a filled one: matchKeptForm compares addresses, the frame
// is asked for location.origin, takeFrameOrigin checks the answer, and fillEditorFrame does the
// rest. The answer comes through a callback, so the form's address is copied for it and the
// frame's current address is shared with it.
void putVadoPageIn(DocumentWindows& windows, int tabId, ui::FrameId frame,
                   std::shared_ptr<std::string> frameNavigationUrl, bool firstNavigation)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("A frame loaded after its account window closed");
        return;
    }
    // A missing address counts as an empty one: it differs from a non-empty form address, so
    // matchKeptForm returns None and no null pointer is read.
    if (!frameNavigationUrl)
        frameNavigationUrl = std::make_shared<std::string>();
    switch (EditorFrame::matchKeptForm(tab->editorForm, tab->editorFormUrl,
                                       tab->editorFormHasPoster, *frameNavigationUrl,
                                       firstNavigation))
    {
    case EditorFrame::FormMatch::None:
        return;
    case EditorFrame::FormMatch::PostedByAnotherSite:
        LOG_WRN("The form was not used: another site's page posted it");
        return;
    case EditorFrame::FormMatch::AskOrigin:
        break;
    }

    // The origin the page itself reports: a page script can replace URL, not location.origin.
    const std::string formUrl = tab->editorFormUrl;
    // The quotes belong to the expected text because a script's result comes back as JSON, in
    // which a string keeps its quotes.
    const std::u16string expected =
        u'"' + Util::utf8ToUtf16(EditorFrame::locationOriginOf(formUrl)) + u'"';
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // The pointer is moved only after matchKeptForm has read it. Holding it keeps the string
    // alive, and a later navigation written into that same string is seen by takeFrameOrigin.
    auto answered = [&windows, tabId, frame, navigation = std::move(frameNavigationUrl), formUrl,
                     expected](int error, const std::u16string& result)
    { takeFrameOrigin(windows, tabId, frame, navigation, formUrl, expected, error, result); };
    if (!web || !web->executeScript(frame, u"location.origin", std::move(answered)))
        LOG_ERR("The editor frame cannot run a script");
}

// Clearing editorFrame is what cuts the page off: isEditorFrame is false from then on, and
// handleEditorFrameMessage refuses its messages. The kept form and the trusted origins stay in the
// tab.
void forgetEditorFrame(DocumentWindows& windows, int tabId, ui::FrameId frame)
{
    DocumentTab* tab = windows.findTab(tabId);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // The frame the tab holds is forgotten also when the browser tells no id for it: the
    // shell's scripts and replies must not follow it to another page.
    if (!tab || tab->editorFrame == ui::FrameId::None ||
        (frame != tab->editorFrame && !(web && EditorFrame::isEditorFrame(*web, *tab, frame))))
        return;
    LOG_DBG("The editor frame left VADO's editor page");
    tab->editorFrame = ui::FrameId::None;
    windows.platform().setWindowText(tab->window.load(), updateWindowTitle(*tab, web.get()));
}

// Lets a message through in steps: the tab still exists, the sender is the tab's editor frame, the
// sending page's origin is a recorded one, the content is text, and the filter accepts it. A
// message that fails a step does not reach handlePageMessage.
void handleEditorFrameMessage(DocumentWindows& windows, int tabId, ui::FrameId frame,
                              const ui::WebMessage& message)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("A message from an editor frame arrived after its account window closed");
        return;
    }
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || !EditorFrame::isEditorFrame(*web, *tab, frame))
    {
        LOG_WRN("A message was refused: it came from a frame without VADO's editor page");
        return;
    }
    // The frame alone is not enough, since it can show another page while still recorded, so the
    // sender's own address is checked too. An address that does not parse gives the empty origin,
    // which fillEditorFrame does not record.
    const std::string origin = originOfUrl(Util::utf16ToUtf8(message.source));
    if (!tab->editorOrigins.contains(origin))
    {
        LOG_WRN("A message from the editor frame was refused: its page is not on a ZIRA server");
        return;
    }
    if (!message.text)
    {
        LOG_WRN("A message from the editor frame was refused: it is not text");
        return;
    }

    const EditorFrame::MessageDecision decision =
        EditorFrame::isAllowedFromEditorPage(*message.text);
    // A refused call is answered with an empty text under its own id: "CALL 12 name" with a
    // refused name gets the reply for 12. Other refused messages get no reply.
    if (decision.allowed)
    {
        // Set before the message is handled, so the sending page's origin is already in the tab
        // while handlePageMessage runs.
        tab->editorFrameOrigin = origin;
        windows.handlePageMessage(*tab, *message.text);
    }
    else if (decision.emptyReplyTo)
        postCallReply(windows.platform(), tab->window.load(), tab->id, *decision.emptyReplyTo,
                      std::string());
}
