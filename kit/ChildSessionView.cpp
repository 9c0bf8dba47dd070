// The kit session's view commands: which part the view shows and the order of parts, how it
// shows the document (zoom, visible area, outline groups, pointer shapes), the accessibility
// and small view requests, and editing with the password to modify.
//
// Each handler checks the whole command first (a malformed one gets its error reply and
// reaches no engine call), then selects the session's view in the engine and passes the
// values on. The engine document is fetched afresh for every command.
//
// Threads: the kit thread, like the dispatcher that calls them.

#include "kit/ChildSession.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "kit/CommandTokens.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/TVKitWrapper.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <string>

namespace
{

/// A sum of two 32-bit values, kept in the 32-bit range.
int clampedSum(int a, int b)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(a) + b, INT_MIN, INT_MAX));
}

/// Whether an engine answer says "true" anywhere.
bool saysTrue(const std::string& answer)
{
    return answer.find("true") != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parts and pages

// "setclientpart part=<digits or braced GUID>": makes the part current (not in text).
bool ChildSession::setClientPart(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 2);
    const std::string part = read.text(1, "part");
    if (!read.ok() || !Util::isDigitsOrGuid(part))
    {
        sendTextFrameAndLogError("error: cmd=setclientpart kind=invalid");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    if (ovkit::getDocumentType(doc.get()) == 0)
        return true;
    // The engine tells the other views of the change (KIT_CALLBACK_SET_PART).
    if (ovkit::getPart(doc.get()) != part)
        ovkit::setPartByText(doc.get(), part);
    _partId = ovkit::getPart(doc.get());
    return true;
}

// "selectclientpart part=<part> how=<int>": changes the part selection (not in text).
bool ChildSession::selectClientPart(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 3);
    const std::string part = read.text(1, "part");
    const int how = read.integer(2, "how");
    if (!read.ok() || !Util::isDigitsOrGuid(part))
    {
        sendTextFrameAndLogError("error: cmd=selectclientpart kind=invalid");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    if (ovkit::getDocumentType(doc.get()) == 0)
    {
        LOG_WRN("ChildSession::selectClientPart[" << getName()
                                                  << "]: error selecting part on text documents.");
        return true;
    }
    if (ovkit::getPart(doc.get()) != part)
        ovkit::selectPart(doc.get(), part, how);
    return true;
}

// "moveselectedclientparts position=<int> [intoSection=<int>]": moves the selected parts
// and sends every client "statusupdate: <status>".
bool ChildSession::moveSelectedClientParts(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 2);
    const int position = read.integer(1, "position");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=moveselectedclientparts kind=invalid");
        return false;
    }
    int section = -1;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (ZIRAProtocol::getTokenInteger(tokens.view(i), "intoSection", section))
            break;

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    if (ovkit::getDocumentType(doc.get()) == 0)
    {
        LOG_WRN("ChildSession::moveSelectedClientParts["
                << getName() << "]: error moving parts on text documents.");
        return true;
    }
    ovkit::moveSelectedParts(doc.get(), position, false, section);
    const std::string status =
        DocumentStatus::buildDocumentStatus(doc.get(), DocumentStatus::StatusForm::Full);
    if (status.empty())
        return true;
    return _docManager->sendToAllClients("statusupdate: " + status);
}

// "setpage page=<int>".
bool ChildSession::setPage(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 2);
    const int page = read.integer(1, "page");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=setpage kind=invalid");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::setPartByText(doc.get(), std::to_string(page));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Zoom, visible area and view options

// "clientzoom tilepixelwidth= tilepixelheight= tiletwipwidth= tiletwipheight=
// [dpiscale= zoompercent=]".
bool ChildSession::clientZoom(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 5);
    const int pixelWidth = read.integer(1, "tilepixelwidth");
    const int pixelHeight = read.integer(2, "tilepixelheight");
    const int twipWidth = read.integer(3, "tiletwipwidth");
    const int twipHeight = read.integer(4, "tiletwipheight");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=clientzoom kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::setClientZoom(doc.get(), pixelWidth, pixelHeight, twipWidth, twipHeight);

    // The view options only come as the pair that ends the full form.
    if (tokens.size() == 7)
    {
        CommandTokens options(tokens);
        const std::string dpiScale = options.text(5, "dpiscale");
        const std::string zoom = options.text(6, "zoompercent");
        if (options.ok())
        {
            ovkit::setViewOptionText(doc.get(), "dpiscale", dpiScale);
            ovkit::setViewOptionText(doc.get(), "zoom", zoom);
        }
    }
    return true;
}

// "clientvisiblearea x= y= width= height= [two more]": also kept for the tile ranking.
bool ChildSession::clientVisibleArea(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() == 5 || tokens.size() == 7);
    const int x = read.integer(1, "x");
    const int y = read.integer(2, "y");
    const int width = read.integer(3, "width");
    const int height = read.integer(4, "height");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=clientvisiblearea kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    // A far corner beyond the 32-bit range stands at its limit.
    _clientVisibleArea = {x, y, clampedSum(x, width), clampedSum(y, height)};
    ovkit::setClientVisibleArea(doc.get(), x, y, width, height);
    return true;
}

// "outlinestate type=row|column level= index= state=visible|hidden".
bool ChildSession::outlineState(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(5);
    const std::string type = read.text(1, "type");
    const int level = read.integer(2, "level");
    const int index = read.integer(3, "index");
    const std::string state = read.text(4, "state");
    read.require(type == "row" || type == "column");
    read.require(state == "visible" || state == "hidden");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=outlinestate kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::setOutlineState(doc.get(), type == "column", level, index, state == "hidden");
    return true;
}

// "reportmousepointer wanted=true|false".
bool ChildSession::reportMousePointer(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(2);
    const bool wanted = read.flag(1, "wanted");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=reportmousepointer kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::setViewOptionText(doc.get(), "mousepointer", wanted ? "on" : "off");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Accessibility and small view requests

// "a11ystate [true]": on only for exactly "true".
bool ChildSession::setAccessibilityState(const StringVector& tokens)
{
    // The view id goes with the call: no view is selected first.
    ovkit::setAccessibilityState(_docManager->getOVKitDocument().get(), _viewId,
                                 tokens.tokenEquals(1, "true"));
    return true;
}

// "firsttilesent".
bool ChildSession::firstTileSent(const StringVector&)
{
    ovkit::notifyFirstTileSent(_docManager->getOVKitDocument().get(), _viewId);
    return true;
}

// "geta11yfocusedparagraph": sends "a11yfocusedparagraph: <text>".
bool ChildSession::getA11yFocusedParagraph(const StringVector&)
{
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    return sendTextFrame("a11yfocusedparagraph: " + ovkit::getA11yFocusedParagraph(doc.get()));
}

// "geta11ycaretposition": sends "a11ycaretposition: <int>".
bool ChildSession::getA11yCaretPosition(const StringVector&)
{
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    return sendTextFrame("a11ycaretposition: " +
                         std::to_string(ovkit::getA11yCaretPosition(doc.get())));
}

// "seta11ycaretincell row= col= end=".
bool ChildSession::setA11yCaretInCell(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    const int row = read.integer(1, "row");
    const int column = read.integer(2, "col");
    const int atEnd = read.integer(3, "end");
    if (!read.ok())
    {
        sendTextFrameAndLogError("error: cmd=seta11ycaretincell kind=syntax");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::setA11yCaretInCell(doc.get(), row, column, atEnd != 0);
    return true;
}

// "completefunction name=<name>".
bool ChildSession::completeFunction(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(2);
    const std::string name = read.text(1, "name");
    if (!read.ok() || name.empty())
    {
        sendTextFrameAndLogError("error: cmd=completefunction kind=syntax");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::completeFunction(doc.get(), name);
    return true;
}

// "formfieldevent <JSON text>": the rest of the first line goes to the engine unread.
bool ChildSession::formFieldEvent(const char* buffer, int length, const StringVector&)
{
    constexpr std::string_view Lead = "formfieldevent ";
    std::string_view line(buffer, static_cast<std::size_t>(std::max(length, 0)));
    line = line.substr(0, line.find('\n'));
    // The JSON text after the word goes to the engine as it came; the bare word has none.
    if (line.size() <= Lead.size())
    {
        sendTextFrameAndLogError("error: cmd=formfieldevent kind=syntax");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    ovkit::sendFormFieldEvent(doc.get(), std::string(line.substr(Lead.size())));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Editing with the password to modify

// "editwithpassword password=<percent-encoded>": checks the password to modify with the
// engine and makes the view editable; "editwithpassword: success" or an error reply. The
// password is never logged.
bool ChildSession::editWithPassword(const StringVector& tokens)
{
    if (isReadOnly() || !_docManager->hasPasswordToModify())
    {
        sendTextFrameAndLogError("error: cmd=editwithpassword kind=notallowed");
        return false;
    }

    std::string encoded;
    if (!ZIRAProtocol::getTokenString(tokens.view(1), "password", encoded) || encoded.empty())
    {
        sendTextFrameAndLogError("error: cmd=editwithpassword kind=syntax");
        return false;
    }
    // Decoded once here and encoded again for the query, so that whatever the password holds
    // ("&", "=") stays one parameter. Neither form, nor the decoder's message, is logged.
    std::string password;
    try
    {
        password = Uri::decode(encoded);
    }
    catch (const std::exception&)
    {
        LOG_ERR(getName() << ": editwithpassword: the password is not percent-encoded");
        sendTextFrameAndLogError("error: cmd=editwithpassword kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _viewId);
    if (!saysTrue(ovkit::getCommandValues(doc.get(), ".kemo:VerifyPasswordToModify?password=" +
                                                         Uri::encode(password))))
    {
        sendTextFrameAndLogError("error: cmd=editwithpassword kind=wrongpassword");
        return false;
    }

    _isDocPasswordToModifyEntered = true;
    ovkit::setViewReadOnly(doc.get(), _viewId, false);

    if (saysTrue(ovkit::getCommandValues(doc.get(), ".kemo:HasPasswordToModify")))
    {
        // Still protected: the document is switched to editing with the password at hand.
        _docManager->setDocPasswordToModify(password);
        ovkit::postKemoCommand(doc.get(), ".kemo:EditDoc?Editable:bool=true", std::string(), true);
        if (saysTrue(ovkit::getCommandValues(doc.get(), ".kemo:HasPasswordToModify")))
        {
            _isDocPasswordToModifyEntered = false;
            ovkit::setViewReadOnly(doc.get(), _viewId, true);
            sendTextFrameAndLogError("error: cmd=editwithpassword kind=failed");
            return false;
        }
    }
    return sendTextFrame("editwithpassword: success");
}
