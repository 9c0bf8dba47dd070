/*
 * Sorts what an account window and its sign-in window are asked to do into one answer each, by
 * comparing origins and a few flags. The checks run in order and the first that fits decides, so a
 * later one relies on what the earlier ones ruled out. Addresses are reduced by `originOfUrl`,
 * which gives an empty string for one that does not parse. Nothing is stored between calls.
 */
#include "windows/vado/AccountPolicy.hpp"

#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/AccountRequests.hpp"
#include "windows/vado/WinHttpClient.hpp"

namespace AccountPolicy
{

NavigationAction keepOnIntegratorSite(const Navigation& navigation)
{
    if (navigation.openedBlank && !navigation.pageLoaded && Uri::isEmptyOrAbout(navigation.address))
        return NavigationAction::Proceed;

    const std::string origin = originOfUrl(navigation.address);
    if (origin == navigation.webAddress)
        return NavigationAction::Proceed;

    const bool redirect = navigation.redirected;
    const bool onSite = Uri::isSameOrigin(navigation.webAddress, origin);
    // An equal origin has already returned, so `onSite` here means the looser match, such as http
    // redirected to https on the same host.
    if (onSite && redirect && !navigation.pageLoaded)
        return NavigationAction::FollowRedirect;
    // The provider must be known before it is compared: an address that does not parse has an
    // empty origin, which would equal an empty `providerOrigin`.
    if ((redirect && !onSite && Uri::isSignInRequest(navigation.address, navigation.webAddress)) ||
        (!redirect && !navigation.providerOrigin.empty() && origin == navigation.providerOrigin))
        return NavigationAction::OpenSignInWindow;
    if (!navigation.pageLoaded && navigation.newAccountWindow)
        return NavigationAction::CloseAndOpenInBrowser;
    // A redirect after a page has loaded is cancelled even when a click began it; only a direct
    // click reaches the browser.
    if (!redirect || navigation.pageLoaded)
        return navigation.userInitiated && !redirect ? NavigationAction::OpenInBrowser
                                                     : NavigationAction::Cancel;
    // Left over here is only a redirect before any page loaded, in a window that no page opened.
    return NavigationAction::RefuseAccount;
}

NewWindowDecision openNewWindow(const NewWindowRequest& request)
{
    NewWindowDecision decision;
    decision.blank = Uri::isEmptyOrAbout(request.address);
    const bool gesture = request.userInitiated;
    // A frame whose address the browser does not tell counts as one of another site.
    const bool frameOnSite =
        request.frameSource && originOfUrl(*request.frameSource) == request.webAddress;
    const bool targetOnSite = originOfUrl(request.address) == request.webAddress;

    // Past this branch the address is either blank or on the site, so the later ones need only ask
    // who wants the window and whether a click did. A click in a site frame for a blank window
    // gives `OpenAccountWindow` with `blank` still true.
    if (!decision.blank && !targetOnSite)
        decision = {NewWindowAction::OpenInBrowser, false, gesture};
    else if (frameOnSite && gesture)
        decision.action = NewWindowAction::OpenAccountWindow;
    else if (frameOnSite && !decision.blank)
        decision.action = NewWindowAction::OpenInBrowserNoClick;
    else if (frameOnSite)
        decision.action = NewWindowAction::RefuseBlankNoClick;
    else if (!decision.blank)
        decision = {NewWindowAction::OpenInBrowserFromOtherFrame, false, gesture};
    else
        decision = {NewWindowAction::RefuseBlankFromOtherFrame, true, gesture};
    return decision;
}

bool keepSignInOnHttps(const std::string& address, const std::optional<std::string>& webAddress)
{
    return Util::toLower(address).starts_with("https://") ||
           (webAddress && originOfUrl(address) == *webAddress);
}

bool isSignInDone(bool success, const std::string& source, const std::string& webAddress)
{
    return success && Uri::isSameOrigin(webAddress, originOfUrl(source));
}

SignInLoginAction signInLogin(const std::string& address,
                              const std::set<std::string>& letThroughHosts)
{
    // The proxy is asked about first, so a proxy whose host is also in the set still gives
    // `ProxyPrompt`.
    if (isUserProxy(Util::utf8ToUtf16(address).c_str()))
        return SignInLoginAction::ProxyPrompt;
    if (letThroughHosts.contains(hostOfAddress(address)))
        return SignInLoginAction::LetThroughPrompt;
    return SignInLoginAction::Refuse;
}

} // namespace AccountPolicy
