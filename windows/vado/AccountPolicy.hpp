// The decisions that keep an account window on its integrator's site, and those of its sign-in
// window: which navigations go on, which leave for the sign-in window or the system browser,
// what a page's request for a new window becomes. Pure functions over what the browser reports
// and what the tab knows; the account window's handlers act on their answers and log them.
//
// Threads: any (no state).
#pragma once

#include <optional>
#include <set>
#include <string>

namespace AccountPolicy
{

/// A navigation of an account tab's main document, with what the tab knows of its site.
struct Navigation
{
    /// The address asked for, UTF-8.
    std::string address;
    bool userInitiated = false;
    bool redirected = false;
    /// The tab's `webAddress` and `providerOrigin` (empty when none is known).
    std::string webAddress;
    std::string providerOrigin;
    bool pageLoaded = false;
    bool newAccountWindow = false;
    bool openedBlank = false;
};

/// What the account window does with a navigation (the first row of its policy that applies).
enum class NavigationAction
{
    /// Goes on: the blank first page of a blank new window, or the integrator's own origin.
    Proceed,
    /// Goes on, and the tab's `webAddress` becomes the new origin: the account address
    /// redirects within its site before any page loaded.
    FollowRedirect,
    /// Cancelled (a redirect also stops the view); the address opens in a sign-in window.
    OpenSignInWindow,
    /// Cancelled; the window, opened by a page, closes and the browser gets the address.
    CloseAndOpenInBrowser,
    /// Cancelled; a click on a link to another site: the system browser opens it.
    OpenInBrowser,
    /// Cancelled: the page would leave the site.
    Cancel,
    /// Cancelled; the account address itself leads to another site: the window closes with
    /// "%1 redirected to %2".
    RefuseAccount,
};

[[nodiscard]] NavigationAction keepOnIntegratorSite(const Navigation& navigation);

/// A page's request for a new window.
struct NewWindowRequest
{
    /// The address asked for, UTF-8.
    std::string address;
    bool userInitiated = false;
    /// The address of the frame that asked, when the browser tells it.
    std::optional<std::string> frameSource;
    std::string webAddress;
};

enum class NewWindowAction
{
    /// Another site's address: the system browser, telling the user when a click asked.
    OpenInBrowser,
    /// A click in a page of the site: another account window, as a browser opens a tab.
    OpenAccountWindow,
    /// A page of the site asked without a click: the system browser, silently.
    OpenInBrowserNoClick,
    /// An empty window without a click: nothing opens.
    RefuseBlankNoClick,
    /// A frame of another site asked for an address of the site: the system browser, telling
    /// the user when a click asked.
    OpenInBrowserFromOtherFrame,
    /// An empty window for a frame of another site: nothing opens; a click gets "Window not
    /// opened".
    RefuseBlankFromOtherFrame,
};

struct NewWindowDecision
{
    NewWindowAction action = NewWindowAction::RefuseBlankNoClick;
    /// The address is empty or "about:": the new account window starts blank.
    bool blank = false;
    /// `openInSystemBrowser` tells the user when it refuses; the refused blank window shows its
    /// box.
    bool tellUser = false;
};

[[nodiscard]] NewWindowDecision openNewWindow(const NewWindowRequest& request);

/// Whether a navigation of a sign-in window goes on: an https page, or one on the account's
/// origin (the tab's `webAddress`, nullopt when the account tab is gone).
[[nodiscard]] bool keepSignInOnHttps(const std::string& address,
                                     const std::optional<std::string>& webAddress);

/// Whether a completed navigation of a sign-in window ends the sign-in: it succeeded and came
/// back to the integrator's site (an upgrade from http to https included).
[[nodiscard]] bool isSignInDone(bool success, const std::string& source,
                                const std::string& webAddress);

enum class SignInLoginAction
{
    /// The user's proxy asks: the browser prompts.
    ProxyPrompt,
    /// A host the user let through before in an account window: the browser prompts.
    LetThroughPrompt,
    /// Any other login of a sign-in window is cancelled.
    Refuse,
};

/// What a sign-in window does with a login that `address` (UTF-8) asks for; `letThroughHosts`
/// are the lower-cased hosts the user let through.
[[nodiscard]] SignInLoginAction signInLogin(const std::string& address,
                                            const std::set<std::string>& letThroughHosts);

} // namespace AccountPolicy
