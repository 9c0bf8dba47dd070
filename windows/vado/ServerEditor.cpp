/*
 * Puts the server's own editor page into an account tab's editor frame by posting a kept form
 * there again, and tells the user why in a bar of the tab's window. Control enters at
 * useServerEditor, which checks the reason and the frame before it changes anything, records a
 * refusal, asks for the notice, closes the Options window and posts the form. The notice passes
 * through showServerEditorNotice, which picks the words, to showNotice, which makes or reuses the
 * bar; accountNoticeProcedure then paints that bar and answers its buttons. The bar's handle and
 * action are kept in the DocumentTab. The page scripts share the fragment "vado-server": the form
 * script sets it, and the guard script spares a page that carries it.
 */
#include "windows/vado/ServerEditor.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <optional>
#include <utility>
#include <vector>

namespace EditorFrameScripts
{

// All three tests must hold, so a top window, another page or a marked fragment is left alone. The
// path is tested by its ending: "/browser/x/zira.html" matches, "/zira.html/x" does not. Opening
// and closing the document replaces its content with nothing, while the frame itself stays and can
// be navigated again.
const std::u16string emptyZiraPageScript =
    u"\nif (window !== window.top && location.pathname.endsWith('/zira.html')\n"
    u"    && location.hash !== '#vado-server') {\n"
    u"    document.open();\n"
    u"    document.close();\n"
    u"}\n";

// Every failure (the address, the network, the time limit, the status, the JSON) yields null,
// so that the shell's own page is tried.
const std::u16string clientDocumentLoadingRefusalScript = uR"((editorUrl) => (async () => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 10000);
    try {
        const editorPath = new URL(editorUrl).pathname;
        const browser = editorPath.indexOf('/browser/');
        const root = browser < 0 ? '' : editorPath.substring(0, browser);
        const response = await fetch(root + '/hosting/capabilities',
                                     { signal: controller.signal });
        if (!response.ok)
            throw new Error('/hosting/capabilities returned ' + response.status);
        const capabilities = await response.json();
        const support = capabilities === null || typeof capabilities !== 'object'
            ? undefined : capabilities.hasClientDocumentLoadingSupport;
        if (support === true)
            return null;
        return support === false ? 'disabled' : 'unsupported';
    } catch (error) {
        return null;
    } finally {
        clearTimeout(timer);
    }
})())";

// The origin is tested first, so that no field, the token included, is put into a page of another
// server. Both tokens are compared decoded: URLSearchParams has decoded the form's,
// decodeURIComponent the page's. When they differ, the token and its lifetime are replaced
// together, so that they belong to each other; a lifetime the page does not have becomes an empty
// string. A page token that is missing or cannot be decoded leaves the kept fields as they are.
// True means that the form was submitted, not that the server accepted it.
const std::u16string serverEditorFormScript = uR"((editorUrl, editorOrigin, formBody) => {
    if (location.origin !== editorOrigin)
        return false;
    const url = new URL(editorUrl);
    url.hash = 'vado-server';
    const fields = new URLSearchParams(formBody);
    let pageToken = '';
    try {
        pageToken = decodeURIComponent(window._vadoRemoteInfo?.accessToken ?? '');
    } catch (error) {
        pageToken = '';
    }
    if (pageToken !== '' && pageToken !== fields.get('access_token')) {
        fields.set('access_token', pageToken);
        fields.set('access_token_ttl',
                   String(window.app?.map?.options?.docParams?.access_token_ttl ?? ''));
    }
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = url.href;
    for (const [name, value] of fields) {
        const input = document.createElement('input');
        input.type = 'hidden';
        input.name = name;
        input.value = value;
        form.appendChild(input);
    }
    document.body.appendChild(form);
    form.submit();
    return true;
})";

} // namespace EditorFrameScripts

namespace
{

ServerEditorFormPoster& formPoster()
{
    // Made empty on the first call and handed out by reference, so that the setter for tests can
    // assign to it. Empty stands for the normal poster.
    static ServerEditorFormPoster poster;
    return poster;
}

bool isRefusal(const std::string& reason)
{
    // The comparison is exact, and "switch" is not a refusal, so the caller has to admit that one
    // by itself.
    return reason == "disabled" || reason == "outdated" || reason == "unsupported";
}

/// The form address's origin and host (UTF-16), empty when it does not parse.
std::pair<std::string, std::u16string> serverOf(const std::string& formUrl)
{
    try
    {
        const Poco::URI uri(formUrl);
        // The origin serves as the key under which a refusal is kept; the host is what the user
        // reads in the notice.
        return {originOf(uri), Util::utf8ToUtf16(uri.getHost())};
    }
    catch (const Poco::Exception&)
    {
        // The exception ends here, so an address that cannot be parsed does not stop the caller
        // half way through its steps.
        return {};
    }
}

} // namespace

void useServerEditor(DocumentWindows& windows, DocumentTab& tab, const std::string& reason)
{
    if (reason != "switch" && !isRefusal(reason))
    {
        // The reason comes from a page, so the log says only that it is unknown and does not
        // repeat its text.
        LOG_WRN("The server's own editor was refused: an unknown reason");
        return;
    }
    if (tab.editorFrame == ui::FrameId::None)
    {
        LOG_WRN("The server's own editor was not shown: there is no editor frame");
        return;
    }
    if (reason == "switch")
        LOG_INF("The editor frame's page switched its document to the server, so the frame shows "
                "the server's own editor");
    else
    {
        LOG_INF("No client document loading (" << reason
                                               << "), so the editor frame shows the server's own "
                                                  "editor");
        const std::string origin = serverOf(tab.frameFormUrl).first;
        // One reason is kept per origin: a later refusal by the same server takes the place of the
        // earlier one. It is recorded before the notice is considered, so hiding the notice does
        // not stop the recording.
        tab.refusingServers[origin] = reason;
        // Hiding goes by the pair of reason and origin: a user who hid "outdated" for a server is
        // still told when that server answers "disabled".
        if (!Desktop::isServerEditorNoticeHidden(reason, origin))
            showServerEditorNotice(windows, tab, reason, origin);
    }
    // Posted, not sent, so the Options window closes later from the message queue and not in the
    // middle of this call.
    if (tab.settingsWindow != 0)
        windows.platform().post(tab.settingsWindow, ui::WM_CLOSE);
    if (formPoster())
        formPoster()(windows, tab.id, tab.editorFrame, tab.frameFormUrl, tab.frameFormBody);
    else
        postServerEditorForm(windows, tab.id, tab.editorFrame, tab.frameFormUrl, tab.frameFormBody);
}

void showServerEditorNotice(DocumentWindows& windows, DocumentTab& tab, const std::string& reason,
                            const std::string& origin)
{
    // Stays null for no reason that gets past the chain below: a reason without a text returns
    // there, before a bar is made.
    const char* source = nullptr;
    if (reason == "disabled")
        source = "%1 does not allow editing in %2, so the document is open in the server's own "
                 "editor. To edit documents from %1 in %2, ask the server's administrator to "
                 "allow that (client_document_loading.enable in zirawsd.xml).";
    else if (reason == "outdated")
        source = "This version of %2 is too old to edit documents from %1, so the document is "
                 "open in the server's own editor. To edit documents from %1 in %2, update your "
                 "copy of %2.";
    else if (reason == "unsupported")
        source = "%1 runs a version of Tarvelweb that does not support editing in %2, so the "
                 "document is open in the server's own editor.";
    else
        return;
    // The placeholders are filled after the translation, because the lookup needs the literal
    // source text and a translation may put %1 and %2 in another order. %1 becomes the host of the
    // kept form's address.
    const std::u16string text = fillPlaceholders(
        translate("QObject", source), {serverOf(tab.frameFormUrl).second, u"Tarveldesk"});
    // The action captures copies, since it runs at a later click, when the arguments of this call
    // are gone.
    showNotice(windows, tab, text,
               [reason, origin] { Desktop::hideServerEditorNotice(reason, origin); });
}

void showNotice(DocumentWindows& windows, DocumentTab& tab, const std::u16string& text,
                std::function<void()> action)
{
    ui::Platform& platform = windows.platform();
    // One bar serves the tab for all its notices; a later notice replaces the text and the action
    // of the one before.
    if (tab.noticeBar == 0)
    {
        ui::WindowCreation bar;
        bar.className = u"VADOAccountNotice";
        // Without WS_VISIBLE and with an empty rectangle, the bar stays unseen until its text is
        // set and the layout gives it a place.
        bar.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
        bar.rect = ui::Rect{0, 0, 0, 0};
        bar.parent = tab.window.load();
        // Stored even when it is 0, so after a failure the next notice tries to make the bar
        // again.
        tab.noticeBar = platform.createWindow(bar);
        if (tab.noticeBar == 0)
        {
            LOG_ERR("CreateWindowExW() for the notice of an account window failed");
            return;
        }
        const std::pair<std::uint32_t, const char*> buttons[] = {
            {NoticeCloseButton, "Close"}, {NoticeActionButton, "Don't show again"}};
        for (const auto& [id, label] : buttons)
        {
            ui::WindowCreation button;
            button.className = u"BUTTON";
            button.text = translate("QObject", label);
            button.style = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP;
            button.rect = ui::Rect{0, 0, 0, 0};
            button.parent = tab.noticeBar;
            // The id comes back in WM_COMMAND, where accountNoticeProcedure tells the two buttons
            // apart by it.
            button.controlId = id;
            // A missing button is only logged: the bar with its text is still worth showing.
            if (platform.createWindow(button) == 0)
                LOG_ERR("CreateWindowExW() for a button of the notice of an account window failed");
        }
    }
    platform.setWindowText(tab.noticeBar, text);
    tab.noticeAction = std::move(action);
    // Shown without activation, so the keyboard focus stays where the user is typing.
    platform.showWindow(tab.noticeBar, ui::ShowCommand::ShowNoActivate);
    // The bar takes its space from the window's other parts, so the window is laid out again,
    // provided it is still a known one.
    if (windows.findWindow(tab.window.load()))
        windows.layout(tab.window.load());
}

ui::LResult accountNoticeProcedure(DocumentWindows& windows, ui::Message& message)
{
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle bar = message.window;
    switch (message.id)
    {
    case ui::WM_PAINT:
        if (const std::optional<ui::Rect> client = platform.clientRect(bar))
        {
            const std::uint32_t background = platform.systemColor(ui::SystemColor::InfoBackground);
            platform.fillRect(bar, *client, background);
            // The text on a bitmap of its own, as the measure broke it into lines.
            const ui::Rect area = noticeTextRect(platform, bar, client->width());
            std::optional<ui::Bitmap> text;
            // A bar too narrow or too low for text gets no bitmap, and then only its background is
            // painted.
            if (area.width() > 0 && area.height() > 0)
                text = platform.createBitmap(ui::Size{area.width(), area.height()});
            if (text)
            {
                const ui::Rect all{0, 0, area.width(), area.height()};
                // The same colour as the bar's own background, so the edges of the bitmap do not
                // show.
                text->fill(all, background);
                // DT_NOPREFIX draws an ampersand in the text as it is instead of underlining the
                // letter after it.
                platform.drawText(*text, platform.windowText(bar), noticeBarFont(platform, bar),
                                  all, platform.systemColor(ui::SystemColor::InfoText),
                                  ui::DT_WORDBREAK | ui::DT_NOPREFIX);
                // The text was drawn from 0,0 of the bitmap, and the area's corner moves it into
                // place: with an area starting at 12,8 the first line begins at 12,8 of the bar.
                platform.paintBitmap(bar, *text, ui::Point{area.left, area.top});
            }
        }
        return 0;
    case ui::WM_ERASEBKGND:
        // Claims the background as erased, since WM_PAINT fills the whole client area; erasing it
        // here as well would flicker.
        return 1;
    case ui::WM_COMMAND:
    {
        // The low word is the control's id; the high word carries the notification code and is
        // masked off.
        const std::uintptr_t command = message.wParam & 0xFFFF;
        if (command != NoticeCloseButton && command != NoticeActionButton)
            return 0;
        if (command == NoticeActionButton)
        {
            // Taken first: an action may change the tabs.
            std::vector<std::function<void()>> actions;
            for (const auto& [id, tab] : windows.tabs())
            {
                // Tabs with an empty action are passed over, as calling an empty std::function
                // throws.
                if (tab.noticeBar == bar && tab.noticeAction)
                    actions.push_back(tab.noticeAction);
            }
            for (const std::function<void()>& action : actions)
                action();
        }
        // The bar is hidden and not destroyed, so showNotice can use it again; the layout that
        // follows gives its space back to the window.
        platform.showWindow(bar, ui::ShowCommand::Hide);
        windows.layout(platform.parent(bar));
        return 0;
    }
    case ui::WM_DESTROY:
        platform.setUserData(bar, nullptr);
        return platform.defaultProcedure(message);
    default:
        return platform.defaultProcedure(message);
    }
}

void setServerEditorFormPosterForTest(ServerEditorFormPoster poster)
{
    // The poster is shared by the whole process, so a test that sets one has to set an empty one
    // afterwards.
    formPoster() = std::move(poster);
}
