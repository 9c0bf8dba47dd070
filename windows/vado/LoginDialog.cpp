// The login dialog of account windows; see LoginDialog.hpp.

#include "windows/vado/LoginDialog.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "platform/ui/WebView.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindows.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WinHttpClient.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace
{

/// The prompt's answer is unpacked into buffers of these sizes (in UTF-16 units, the NUL
/// included), as long as the longest name and password a generic credential holds.
constexpr std::size_t UserNameUnits = 514;
constexpr std::size_t PasswordUnits = 257;

/// What the "Account not opened" box says when the login was cancelled, or failed.
std::u16string cancelledText()
{
    return translate("QObject", "The sign-in was cancelled, so the account was not opened.");
}

std::u16string failedText()
{
    return translate("QObject", "The sign-in failed, so the account was not opened.");
}

void cancel(const LoginRequest& request)
{
    if (request.args)
        request.args->cancel = true;
}

/// The login cover's progress bar (its first child), or 0.
ui::WindowHandle coverProgressBar(ui::Platform& platform, const DocumentTab& tab)
{
    const std::vector<ui::WindowHandle> children = platform.children(tab.loginCover);
    return children.empty() ? 0 : children.front();
}

/// The credential prompt's answer for `request`, filled into its response; the text to refuse
/// the login with when there is none to fill in.
std::optional<std::u16string> fillInAnswer(ui::Platform& platform, const LoginRequest& request,
                                           const ui::CredentialAnswer& answer)
{
    std::array<char16_t, UserNameUnits> userName{};
    std::array<char16_t, PasswordUnits> password{};
    std::optional<std::u16string> refusal;
    std::string error;
    if (!platform.unpackCredentials(answer, userName, password, error))
    {
        LOG_ERR("The login dialog's answer was not read: " << error);
        refusal = failedText();
    }
    else if (userName[0] == u'\0' && password[0] == u'\0')
    {
        LOG_DBG("The login dialog's answer is empty, so the login is cancelled");
        refusal = cancelledText();
    }
    else if (!request.args)
    {
        LOG_ERR("The login of an account window got no response to fill in");
        refusal = failedText();
    }
    else
    {
        request.args->userName.assign(userName.data());
        request.args->password.assign(password.data());
    }
    explicit_bzero(password.data(), sizeof password);
    explicit_bzero(userName.data(), sizeof userName);
    return refusal;
}

} // namespace

void showLoginDialog(DocumentWindows& windows, const LoginRequest& request)
{
    DocumentTab* tab = windows.findTab(request.tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before it showed the login dialog");
        cancel(request);
        return;
    }
    if (tab->closingAfterRefusedLogin)
    {
        LOG_DBG("A login was refused: the account window is closing after a refused login");
        cancel(request);
        return;
    }
    if (request.otherSite)
    {
        askBeforeOtherLogin(windows, *tab, request);
        return;
    }

    std::u16string host;
    bool secure = false;
    try
    {
        const Poco::URI uri(request.url);
        host = Util::utf8ToUtf16(uri.getHost());
        secure = uri.getScheme() == "https";
    }
    catch (const Poco::Exception&)
    {
        LOG_WRN("A login was refused: its address is not a valid URI");
        cancel(request);
        return;
    }

    if (!tab->pageLoaded)
        showLoginCover(windows, *tab,
                       fillPlaceholders(translate("QObject", "Signing in to %1..."), {host}));

    ui::CredentialPrompt prompt;
    prompt.owner = tab->window.load();
    prompt.message =
        fillPlaceholders(translate("QObject", "%1 asks for a user name and password."), {host});
    if (!secure)
        prompt.message +=
            u'\n' + translate("QObject", "Not secure: the connection is not encrypted.");
    prompt.caption = fillPlaceholders(translate("QObject", "Sign in - %1"), {host});

    ui::Platform& platform = windows.platform();
    ui::CredentialPromptResult result = platform.promptForCredentials(prompt);

    // The prompt pumped the queue: the window may have closed meanwhile.
    tab = windows.findTab(request.tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed while it showed the login dialog");
        cancel(request);
        releaseLoginAnswer(std::move(result.answer));
        return;
    }

    std::optional<std::u16string> refusal;
    switch (result.outcome)
    {
    case ui::CredentialPromptResult::Outcome::Cancelled:
        LOG_DBG("The user cancelled the login of an account window");
        refusal = cancelledText();
        break;
    case ui::CredentialPromptResult::Outcome::Failed:
        LOG_WRN("The login dialog failed: " << result.error);
        refusal = failedText();
        break;
    case ui::CredentialPromptResult::Outcome::Answered:
        if (!result.answer)
        {
            LOG_ERR("The login dialog's answer was not read: it gave none");
            refusal = failedText();
        }
        else
        {
            refusal = fillInAnswer(platform, request, *result.answer);
        }
        break;
    }
    releaseLoginAnswer(std::move(result.answer));

    if (refusal)
    {
        refuseLogin(windows, *tab, request, *refusal);
        return;
    }
    // Filled in: the browser sends the credentials once the queue completes the deferral.
    if (tab->pageLoaded)
    {
        tab->loginAnswered = false;
        hideLoginCover(windows, *tab);
        return;
    }
    tab->loginAnswered = tab->navigating;
    if (!tab->loginAnswered)
    {
        hideLoginCover(windows, *tab);
        return;
    }
    // The cover stays, showing progress, until the navigation completes.
    if (const ui::WindowHandle bar = coverProgressBar(platform, *tab))
        platform.showWindow(bar, ui::ShowCommand::ShowNoActivate);
}

void askBeforeOtherLogin(DocumentWindows& windows, DocumentTab& tab, const LoginRequest& request)
{
    const std::string host = hostOfAddress(request.url);
    if (host.empty())
    {
        LOG_WRN("A login from another address was refused: its address has no host");
        cancel(request);
        return;
    }
    std::set<std::string>& letThrough = ShellValues::get().letThroughLoginHosts;
    if (letThrough.contains(host))
    {
        LOG_INF("A login the user let through before goes to WebView2's prompt");
        return;
    }
    if (tab.refusedOtherSiteLogin)
    {
        LOG_DBG("A login from another address was refused: the user refused one in this window");
        cancel(request);
        return;
    }

    const std::u16string wideHost = Util::utf8ToUtf16(host);
    const std::u16string text = fillPlaceholders(
        translate("QObject", "%1 asks for a user name and password, and it is not the account's "
                             "site. Sign in anyway?"),
        {wideHost});
    const std::u16string caption =
        fillPlaceholders(translate("QObject", "Sign in - %1"), {wideHost});
    // The box pumps the queue: the window may close meanwhile, and `tab` with it.
    const int tabId = tab.id;
    const ui::MessageBoxResult answer = windows.platform().messageBox(
        tab.window.load(), text, caption,
        {ui::MessageBoxButtons::YesNo, ui::MessageBoxIcon::Warning, 2});
    DocumentTab* stillThere = windows.findTab(tabId);
    if (answer == ui::MessageBoxResult::Yes)
    {
        LOG_INF("The user let a login from another address through to WebView2's prompt");
        letThrough.insert(host);
        if (!stillThere)
            cancel(request);
        return;
    }
    LOG_WRN("A login from another address was refused by the user");
    cancel(request);
    if (stillThere)
        stillThere->refusedOtherSiteLogin = true;
}

void refuseLogin(DocumentWindows& windows, DocumentTab& tab, const LoginRequest& request,
                 const std::u16string& text)
{
    cancel(request);
    if (tab.pageLoaded)
        return;
    tab.closingAfterRefusedLogin = true;
    if (tab.newAccountWindow)
        LOG_INF("Closing a new window whose login was refused");
    // The box names the site on a line of its own.
    closeAccountWindowWithNotice(windows, tab, text + u"\n%1");
}

void showLoginCover(DocumentWindows& windows, DocumentTab& tab, const std::u16string& text)
{
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = tab.window.load();
    if (tab.loginCover == 0)
    {
        ui::WindowCreation cover;
        cover.className = u"STATIC";
        cover.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
        cover.parent = window;
        tab.loginCover = platform.createWindow(cover);
        if (tab.loginCover == 0)
        {
            LOG_ERR("CreateWindowExW() for the login cover of an account window failed");
            return;
        }
        ui::WindowCreation bar;
        bar.className = u"PROGRESSBAR";
        bar.style = ui::WS_CHILD;
        bar.parent = tab.loginCover;
        if (platform.createWindow(bar) == 0)
            LOG_ERR("CreateWindowExW() for the progress bar of a login cover failed");
    }

    const std::shared_ptr<ui::WebView> web = platform.webView();
    std::optional<ui::Rect> bounds;
    if (web && tab.webView != ui::ViewId::None)
    {
        bounds = web->bounds(tab.webView);
        web->setVisible(tab.webView, false);
    }
    if (!bounds)
    {
        const WindowState* state = windows.findWindow(window);
        bounds = state ? contentRect(platform, *state)
                       : platform.clientRect(window).value_or(ui::Rect{});
    }
    platform.setWindowText(tab.loginCover, text);
    layoutLoginCover(platform, tab, *bounds);
    platform.showWindow(tab.loginCover, ui::ShowCommand::ShowNoActivate);
    if (const ui::WindowHandle progress = coverProgressBar(platform, tab))
        platform.showWindow(progress, ui::ShowCommand::Hide);
}

void releaseLoginAnswer(std::unique_ptr<ui::CredentialAnswer> answer)
{
    if (!answer)
        return;
    const std::span<std::byte> memory = answer->memory();
    explicit_bzero(memory.data(), memory.size());
}
