// The editor frame of an account page: the frame into which the integrator's site posts its
// form for the server's editor page, and which the shell fills with its own editor page. Here:
// which kept form a frame's navigation matches, the origin that the frame's page must report,
// the form's access token, and which of the frame's messages reach the shell bridge.
//
// Threads: any (no state).
#pragma once

#include <optional>
#include <string>

namespace EditorFrame
{

/// What the page at `url` reports as its location.origin: `originOf` of the address without
/// the port when the port is the scheme's default. Empty when the address does not parse.
[[nodiscard]] std::string locationOriginOf(const std::string& url);

/// The form's "access_token" (`EditorFrameForm::field`), percent-encoded for a script's text:
/// the URI's reserved characters and the apostrophe are escaped.
[[nodiscard]] std::string accessTokenOf(const std::string& url, const std::string& body);

/// What a completed navigation of an account page's frame does with the tab's kept form.
enum class FormMatch
{
    /// No form is kept, or the frame went elsewhere: nothing happens.
    None,
    /// The form matches, but the frame had shown another page and the form's poster is not
    /// known to be the integrator: the form is not used.
    PostedByAnotherSite,
    /// The frame is asked for its location.origin, to be filled from the form.
    AskOrigin,
};

/// The decision for a frame whose latest navigation went to `frameNavigationUrl`, with the
/// tab's kept form (`editorForm`, `editorFormUrl`, `editorFormHasPoster`: the post carried an
/// Origin header, neither missing nor "null", that named the integrator). `firstNavigation`:
/// the frame had shown no page but "about:blank" before.
[[nodiscard]] FormMatch matchKeptForm(const std::string& editorForm,
                                      const std::string& editorFormUrl, bool editorFormHasPoster,
                                      const std::string& frameNavigationUrl, bool firstNavigation);

/// Whether a frame is still on its first navigation after one to `frameNavigationUrl`
/// completed: only "about:blank" leaves it so.
[[nodiscard]] bool staysOnFirstNavigation(const std::string& frameNavigationUrl);

/// What happens to a message of the editor page (the bridge's "MSG ", "CALL ", "ERR ", "DBG ").
struct MessageDecision
{
    bool allowed = false;
    /// A refused call gets the empty reply at once, with this id (0 when it is no number).
    std::optional<int> emptyReplyTo;
};

/// The filter of the editor frame's messages: ERR and DBG texts pass; MSG texts as
/// `EditorFrameMessages::isAllowed` says; calls (single blanks between "CALL", the id and the
/// name) as `EditorFrameMessages::isAllowedCall` says; anything else is refused with one WRN
/// line.
[[nodiscard]] MessageDecision isAllowedFromEditorPage(const std::u16string& message);

/// The same for a message already in UTF-8.
[[nodiscard]] MessageDecision isAllowedFromEditorPage(const std::string& message);

} // namespace EditorFrame
