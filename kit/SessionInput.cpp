// The input of a kit session (see kit/SessionInput.hpp).

#include "kit/SessionInput.hpp"

#include "common/Log.hpp"
#include "common/Session.hpp"
#include "common/Uri.hpp"
#include "kit/CommandTokens.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <string>

namespace
{

using Keyword = ZIRAProtocol::Keyword;

// In these four tables the number beside a word goes to the engine unchanged as the event or
// selection type, so the numbers have to be the engine's own.
constexpr Keyword KeyEventTypes[] = {{"input", 0}, {"up", 1}};
// Shared by document and window events, which differ only in where their tokens start.
constexpr Keyword MouseEventTypes[] = {{"buttondown", 0}, {"buttonup", 1}, {"move", 2}};
constexpr Keyword TextSelectionTypes[] = {{"start", 0}, {"end", 1}, {"reset", 2}};
// Without a "reset", unlike the text selection: that word is a syntax error for a graphic.
constexpr Keyword GraphicSelectionTypes[] = {{"start", 0}, {"end", 1}};

/// Token 1 of a window's event: "id=<unsigned>".
bool readWindowId(CommandTokens& read, const StringVector& tokens, std::uint32_t& windowId)
{
    // `read` remembers a failed requirement or token, so a series of reads needs just one `ok`
    // test at its end.
    read.require(tokens.size() >= 2);
    // Written even when the read fails, so a caller may use the id only after a true result.
    windowId = read.unsigned32(1, "id");
    return read.ok();
}

/// Key codes the client sends that stand for no key of the engine's: dropped.
constexpr int SwallowedKeyCodes[] = {8726, 9474};

} // namespace

SessionInput::SessionInput(SessionContext& session) : _session(session) {}

Session& SessionInput::client()
{
    return _session.getClient();
}

bool SessionInput::syntaxError(const StringVector& tokens)
{
    // The reply names the word the client sent, so the document and window forms of an event are
    // told apart. Token 0 must exist.
    client().sendTextFrameAndLogError("error: cmd=" + tokens[0] + " kind=syntax");
    // Constant, so that a handler can reply and leave in one statement.
    return false;
}

// ---------------------------------------------------------------------------------------------
// Keyboard, text and pointer

bool SessionInput::keyEvent(const StringVector& tokens, EventTarget target)
{
    CommandTokens read(tokens);
    std::uint32_t windowId = 0;
    // A document event has no id and skips the read, because the target is tested first.
    if (target == EventTarget::Window && !readWindowId(read, tokens, windowId))
    {
        LOG_ERR(client().getName() << ": Window key event expects a valid id= attribute");
        return syntaxError(tokens);
    }
    // The position of "type": token 1 after the command word for the document, token 2 for a
    // window, whose id comes in between.
    const std::size_t at = target == EventTarget::Window ? 2 : 1;
    // Type, char and key follow from `at`, which makes 4 tokens for the document and 5 for a
    // window.
    read.requireCount(at + 3, true);
    const int type = read.keyword(at, "type", KeyEventTypes);
    const int charCode = read.integer(at + 1, "char");
    const int keyCode = read.integer(at + 2, "key");
    if (!read.ok())
        return syntaxError(tokens);

    // Done after the syntax test, so a malformed event is still reported. A dropped key counts as
    // handled and does not touch the engine.
    for (const int swallowed : SwallowedKeyCodes)
        if (keyCode == swallowed)
            return true;

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The engine's input calls carry no view. Sessions share the document, so without this the
    // event would land in the view that was selected last.
    ovkit::setView(doc.get(), _session.getViewId());
    // Window id 0 passes the syntax test but names no window: the event is dropped, and the
    // command still counts as handled.
    if (target == EventTarget::Document)
        ovkit::postKeyEvent(doc.get(), type, charCode, keyCode);
    else if (windowId != 0)
        ovkit::postWindowKeyEvent(doc.get(), windowId, type, charCode, keyCode);
    return true;
}

bool SessionInput::extTextInputEvent(const StringVector& tokens)
{
    CommandTokens read(tokens);
    // The command word, id and text; further tokens are ignored.
    read.require(tokens.size() >= 3);
    // Widened to an unsigned 64-bit number below, where a negative id would become a huge one.
    const int id = read.count(1, "id");
    const std::string text = read.text(2, "text");
    if (!read.ok())
        return syntaxError(tokens);

    // A malformed escape throws: the message entry logs it and nothing is posted.
    const std::string decoded = Uri::decode(text);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The view is selected after the decoding, so an escape that throws leaves the engine as it
    // was.
    ovkit::setView(doc.get(), _session.getViewId());
    // Each input goes to the engine twice with the same id and text, first as type 0 and then as
    // type 2.
    ovkit::postExtTextInputEvent(doc.get(), static_cast<std::uint64_t>(id), 0, decoded);
    ovkit::postExtTextInputEvent(doc.get(), static_cast<std::uint64_t>(id), 2, decoded);
    return true;
}

bool SessionInput::mouseEvent(const StringVector& tokens, EventTarget target)
{
    CommandTokens read(tokens);
    std::uint32_t windowId = 0;
    // The id is read before the rest, so that a missing one gets its own log line in addition to
    // the syntax reply.
    if (target == EventTarget::Window && !readWindowId(read, tokens, windowId))
    {
        LOG_ERR(client().getName() << ": Window mouse event expects a valid id= attribute");
        return syntaxError(tokens);
    }
    const std::size_t at = target == EventTarget::Window ? 2 : 1;
    // Type, x, y and count are needed, which makes 5 tokens for the document and 6 for a window.
    read.require(tokens.size() >= at + 4);
    const int type = read.keyword(at, "type", MouseEventTypes);
    const int x = read.integer(at + 1, "x");
    const int y = read.integer(at + 2, "y");
    const int count = read.integer(at + 3, "count");
    // Then "buttons", then "modifier", each optional but in that order; more is ignored.
    int buttons = 1;
    int modifier = 0;
    // For the document the first optional token is number 5. With 6 tokens only the buttons are
    // given and the modifier stays 0; with 7 the modifier is token 6.
    std::size_t next = at + 4;
    // Advances only past a token that was there, so the next test looks at the token after
    // "buttons".
    if (next < tokens.size())
        buttons = read.integer(next++, "buttons");
    if (next < tokens.size())
        modifier = read.integer(next, "modifier");
    // One test for required and optional tokens: a bad "buttons" or "modifier" is an error too and
    // does not fall back to its default.
    if (!read.ok())
        return syntaxError(tokens);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    if (target == EventTarget::Document)
        ovkit::postMouseEvent(doc.get(), type, x, y, count, buttons, modifier);
    else
        ovkit::postWindowMouseEvent(doc.get(), windowId, type, x, y, count, buttons, modifier);
    return true;
}

bool SessionInput::gestureEvent(const StringVector& tokens)
{
    CommandTokens read(tokens);
    // A gesture has only the window form, so the id is part of the fixed layout: word, id, type,
    // x, y, offset.
    read.require(tokens.size() >= 6);
    const std::uint32_t windowId = read.unsigned32(1, "id");
    // Passed on as text, not looked up in a table as for mouse and key events, so an unknown type
    // is not refused here.
    const std::string type = read.text(2, "type");
    const int x = read.integer(3, "x");
    const int y = read.integer(4, "y");
    const int offset = read.integer(5, "offset");
    if (!read.ok())
        return syntaxError(tokens);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::postWindowGestureEvent(doc.get(), windowId, type, x, y, offset);
    return true;
}

bool SessionInput::removeTextContext(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 4);
    // Handled like the id in `extTextInputEvent`, with the same widening before the engine call.
    const int id = read.count(1, "id");
    const int before = read.integer(2, "before");
    const int after = read.integer(3, "after");
    if (!read.ok())
        return syntaxError(tokens);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    // Both lengths go on as they were read; neither is compared with the text around the cursor.
    ovkit::removeTextContext(doc.get(), static_cast<std::uint64_t>(id), before, after);
    return true;
}

bool SessionInput::setTextCursor(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 4);
    // Read with 64 bits, as an object's number need not fit into an int.
    const std::uint64_t object = read.unsigned64(1, "object");
    const int paragraph = read.count(2, "paragraph");
    const int index = read.count(3, "index");
    if (!read.ok())
        return syntaxError(tokens);

    // Built from the parsed numbers, not from the client's text, so nothing but digits can get in.
    // Object 7, paragraph 2 and index 5 give ".kemo:SetTextCursor?object=7&paragraph=2&index=5".
    std::string command = ".kemo:SetTextCursor?object=" + std::to_string(object) +
                          "&paragraph=" + std::to_string(paragraph) +
                          "&index=" + std::to_string(index);
    // The anchor, when both of its tokens stand anywhere in the command, each the first of
    // its name.
    const auto find = [&](std::string_view name, int& value)
    {
        // `value` is set by the first token that matches; when none does, the caller's starting
        // value of -1 decides.
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (ZIRAProtocol::getTokenInteger(tokens.view(i), name, value))
                return true;
        return false;
    };
    // An incomplete or negative anchor is no syntax error: the cursor is set all the same, just
    // without an anchor.
    int anchorParagraph = -1;
    int anchorIndex = -1;
    if (find("anchorparagraph", anchorParagraph) && find("anchorindex", anchorIndex) &&
        anchorParagraph >= 0 && anchorIndex >= 0)
        command += "&anchorparagraph=" + std::to_string(anchorParagraph) +
                   "&anchorindex=" + std::to_string(anchorIndex);

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    // The arguments are already part of the command text, so the separate argument text is empty.
    ovkit::postKemoCommand(doc.get(), command, std::string(), false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text and graphic selection

bool SessionInput::selectText(const StringVector& tokens, EventTarget target)
{
    CommandTokens read(tokens);
    // The two forms share no layout: a window has an id and a swap flag where the document has a
    // type. Each is therefore read, checked and sent on its own.
    if (target == EventTarget::Window)
    {
        // Word, id, swap, x and y.
        read.requireCount(5);
        const std::uint32_t windowId = read.unsigned32(1, "id");
        const bool swap = read.flag(2, "swap");
        const int x = read.integer(3, "x");
        const int y = read.integer(4, "y");
        if (!read.ok())
        {
            // The window's client is not answered.
            LOG_ERR(client().getName() << ": error: cmd=windowselecttext kind=syntax");
            return false;
        }
        const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
        ovkit::setView(doc.get(), _session.getViewId());
        ovkit::setWindowTextSelection(doc.get(), windowId, swap, x, y);
        return true;
    }

    // Word, type, x and y. Unlike the window form, a malformed command is answered to the client.
    read.requireCount(4);
    const int type = read.keyword(1, "type", TextSelectionTypes);
    const int x = read.integer(2, "x");
    const int y = read.integer(3, "y");
    if (!read.ok())
    {
        client().sendTextFrameAndLogError("error: cmd=selecttext kind=syntax");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::setTextSelection(doc.get(), type, x, y);
    return true;
}

bool SessionInput::selectGraphic(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    // Only "start" and "end" are known; the number found goes to the engine as it is.
    const int type = read.keyword(1, "type", GraphicSelectionTypes);
    const int x = read.integer(2, "x");
    const int y = read.integer(3, "y");
    if (!read.ok())
        return syntaxError(tokens);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::setGraphicSelection(doc.get(), type, x, y);
    return true;
}

bool SessionInput::setInPlaceObjectArea(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(5);
    const int x = read.integer(1, "x");
    const int y = read.integer(2, "y");
    const int width = read.integer(3, "width");
    const int height = read.integer(4, "height");
    // An area needs a real extent: a width or height of 0 or less is refused with the same reply
    // as a malformed token. The position is not restricted.
    read.require(width > 0 && height > 0);
    if (!read.ok())
        return syntaxError(tokens);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::setInPlaceObjectArea(doc.get(), x, y, width, height);
    return true;
}

bool SessionInput::resetSelection(const StringVector& tokens)
{
    // The command takes no arguments, so even one extra token makes it malformed.
    if (tokens.size() != 1)
        return syntaxError(tokens);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::resetSelection(doc.get());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Objects

template <typename Call>
bool SessionInput::objectCommand(const StringVector& tokens, bool readOnlyRefused, Call call)
{
    // The callers check the syntax first, so a malformed command gets the syntax error even in a
    // read-only session. `refuseIfReadOnly` has already sent the refusal when it answers true, so
    // nothing more is sent.
    if (readOnlyRefused && _session.refuseIfReadOnly(tokens[0]))
        return false;
    // The shared pointer is held until `call` returns, which keeps the raw pointer given to it
    // valid.
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    // Runs before this method returns. The callers' lambdas capture their local values by
    // reference, so `call` must not be stored for later.
    call(doc.get());
    return true;
}

bool SessionInput::selectObjects(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(2);
    // The list of ids is not taken apart here; the engine gets it as the client wrote it.
    const std::string ids = read.text(1, "ids");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) { ovkit::selectObjects(doc, ids); });
}

bool SessionInput::setObjectPoints(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(3, true);
    const std::uint64_t id = read.objectId(1);
    // Only the id is parsed; the description of the changes goes to the engine as text.
    const std::string changes = read.text(2, "changes");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) { ovkit::setObjectPoints(doc, id, changes); });
}

bool SessionInput::setObjectGluePoint(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(5, true);
    const std::uint64_t id = read.objectId(1);
    const int at = read.integer(2, "at");
    // Glue points are placed with real numbers, while control points and handles use integers.
    const double x = read.real(3, "x");
    const double y = read.real(4, "y");
    if (!read.ok())
        return syntaxError(tokens);
    // Moving a glue point does not ask for the read-only refusal here, whereas inserting, deleting
    // and the other glue point settings do.
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) { ovkit::setObjectGluePoint(doc, id, at, x, y); });
}

bool SessionInput::insertObjectGluePoint(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    // No "at" here, since the point does not exist yet: only the object and the new position are
    // given.
    const std::uint64_t id = read.objectId(1);
    const double x = read.real(2, "x");
    const double y = read.real(3, "y");
    if (!read.ok())
        return syntaxError(tokens);
    // True: for a read-only session whose table row refuses the word, the refusal goes out and the
    // lambda is not run.
    return objectCommand(tokens, true,
                         [&](TVKitDocument* doc) { ovkit::insertObjectGluePoint(doc, id, x, y); });
}

bool SessionInput::deleteObjectGluePoint(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(3);
    const std::uint64_t id = read.objectId(1);
    // Not compared with the number of glue points here; the engine gets the index as read.
    const int at = read.integer(2, "at");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, true,
                         [&](TVKitDocument* doc) { ovkit::deleteObjectGluePoint(doc, id, at); });
}

bool SessionInput::setObjectGluePointWayOut(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    const std::uint64_t id = read.objectId(1);
    const int at = read.integer(2, "at");
    // The direction's word is not checked against a list here; it goes on as text.
    const std::string way = read.text(3, "way");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, true,
                         [&](TVKitDocument* doc)
                         { ovkit::setObjectGluePointWayOut(doc, id, at, way); });
}

bool SessionInput::setObjectGluePointDistance(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    const std::uint64_t id = read.objectId(1);
    const int at = read.integer(2, "at");
    // A flag, not a number: it says yes or no, and no distance is sent.
    const bool keeps = read.flag(3, "keeps");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, true,
                         [&](TVKitDocument* doc)
                         { ovkit::setObjectGluePointDistance(doc, id, at, keeps); });
}

bool SessionInput::setObjectGluePointFrom(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(4);
    const std::uint64_t id = read.objectId(1);
    const int at = read.integer(2, "at");
    // The name of the last token picks the axis and its value the origin on it. Anything that does
    // not begin with "down=" is read as "across", so a third name is a syntax error.
    const bool down = tokens.tokenStartsWith(3, "down=");
    const std::string from = read.text(3, down ? "down" : "across");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, true,
                         [&](TVKitDocument* doc)
                         { ovkit::setObjectGluePointFrom(doc, id, at, down, from); });
}

bool SessionInput::setObjectTransform(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(3, true);
    // This command has no object id of its own; both values are texts that the engine takes apart.
    const std::string to = read.text(1, "to");
    const std::string as = read.text(2, "as");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) { ovkit::setObjectTransform(doc, to, as); });
}

bool SessionInput::setObjectControlPoint(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(6, true);
    const std::uint64_t id = read.objectId(1);
    const int at = read.integer(2, "at");
    const int x = read.integer(3, "x");
    const int y = read.integer(4, "y");
    // Read as an integer, so every value but 0 counts as yes: "withtheshape=2" has the same effect
    // as 1.
    const int withTheShape = read.integer(5, "withtheshape");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc)
                         { ovkit::setObjectControlPoint(doc, id, at, x, y, withTheShape != 0); });
}

bool SessionInput::setObjectHandle(const StringVector& tokens)
{
    // Settled before the reading starts, because the number of tokens to require depends on it: 9
    // with "ortho=" at position 8, otherwise 8.
    const bool hasOrtho = tokens.size() >= 9 && tokens.tokenStartsWith(8, "ortho=");
    CommandTokens read(tokens);
    read.requireCount(hasOrtho ? 9 : 8, true);
    const std::uint64_t id = read.objectId(1);
    const int kind = read.integer(2, "kind");
    const int polygon = read.integer(3, "polygon");
    const int point = read.integer(4, "point");
    const int at = read.integer(5, "at");
    const int x = read.integer(6, "x");
    const int y = read.integer(7, "y");
    // Token 8 is read only when it is the "ortho=" one. Reading it regardless would make each
    // command without it a syntax error; leaving it out means false.
    const bool ortho = hasOrtho && read.integer(8, "ortho") != 0;
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) {
                             // Five integers of the same type follow one another here, so a
                             // swapped pair would compile unnoticed; the order is that of the
                             // tokens.
                             ovkit::setObjectHandle(doc, id, kind, polygon, point, at, x, y, ortho);
                         });
}

bool SessionInput::cropObject(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(6, true);
    const std::uint64_t id = read.objectId(1);
    // Two corners, not a position with a size. Their order is not checked, so x2 may be less than
    // x1 when they reach the engine.
    const int x1 = read.integer(2, "x1");
    const int y1 = read.integer(3, "y1");
    const int x2 = read.integer(4, "x2");
    const int y2 = read.integer(5, "y2");
    if (!read.ok())
        return syntaxError(tokens);
    return objectCommand(tokens, false,
                         [&](TVKitDocument* doc) { ovkit::cropObject(doc, id, x1, y1, x2, y2); });
}
