/*
 * Decides, from text alone, what an account tab's editor frame may do; nothing here keeps state or
 * touches a window. After a navigation, matchKeptForm compares the frame's address with the kept
 * form's, and locationOriginOf gives the value its page must then report. accessTokenOf prepares
 * the token for the fill script. Once the editor page runs, isAllowedFromEditorPage sorts its
 * messages into passed, refused, and refused with a reply due.
 */
#include "windows/vado/EditorFrame.hpp"

#include "common/EditorFrameForm.hpp"
#include "common/EditorFrameMessages.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/TextHelpers.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdlib>

namespace EditorFrame
{

std::string locationOriginOf(const std::string& url)
{
    try
    {
        std::string origin = originOf(Poco::URI(url));
        // The cut at the last colon relies on originOf having written a port: host h with the
        // added ":443" becomes plain h again, as a browser reports it.
        if (Uri::getExplicitPort(url) == -1)
            origin.resize(origin.rfind(':'));
        return origin;
    }
    catch (const Poco::Exception&)
    {
        return {};
    }
}

std::string accessTokenOf(const std::string& url, const std::string& body)
{
    return Uri::encode(EditorFrameForm::field(url, body, "access_token"), ",/?:@&=+$#'");
}

FormMatch matchKeptForm(const std::string& editorForm, const std::string& editorFormUrl,
                        bool editorFormHasPoster, const std::string& frameNavigationUrl,
                        bool firstNavigation)
{
    if (editorForm.empty() || frameNavigationUrl != editorFormUrl)
        return FormMatch::None;
    if (!firstNavigation && !editorFormHasPoster)
        return FormMatch::PostedByAnotherSite;
    return FormMatch::AskOrigin;
}

bool staysOnFirstNavigation(const std::string& frameNavigationUrl)
{
    return frameNavigationUrl == "about:blank";
}

MessageDecision isAllowedFromEditorPage(const std::u16string& message)
{
    return isAllowedFromEditorPage(Util::utf16ToUtf8(message));
}

MessageDecision isAllowedFromEditorPage(const std::string& message)
{
    const std::string_view text = message;
    if (text.starts_with("ERR ") || text.starts_with("DBG "))
        return {true, std::nullopt};
    if (text.starts_with("MSG "))
        return {EditorFrameMessages::isAllowed(text.substr(4)), std::nullopt};

    const StringVector tokens =
        StringVector::tokenize(message.substr(0, std::min(message.find('\n'), message.size())));
    // The raw text is compared as well as the tokens: with two blanks after CALL, the prefix "CALL
    // 7 name" no longer fits, and the message is refused without a reply.
    if (tokens.size() >= 3 && tokens.tokenEquals(0, "CALL") &&
        text.starts_with("CALL " + tokens[1] + ' ' + tokens[2]))
    {
        if (EditorFrameMessages::isAllowedCall(tokens[2]))
            return {true, std::nullopt};
        return {false, std::atoi(tokens[1].c_str())};
    }

    // Abbreviated: the page can send any amount of text.
    LOG_WRN("A message from the editor frame was refused: it is not MSG, CALL, ERR or DBG: "
            << ZIRAProtocol::abbreviateMessage(message));
    return {false, std::nullopt};
}

} // namespace EditorFrame
