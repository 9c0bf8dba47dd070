// A kit session's input: keys, composed text, the pointer and gestures for the document or an
// engine window, text-context removal and the text cursor; the text and graphic selections; and
// the object commands (selection, points, glue points, handles, transforms, cropping).
//
// Every handler reads its tokens strictly by position (CommandTokens). A malformed command gets
// "error: cmd=<word> kind=syntax" (only an ERR line for "windowselecttext") and reaches no
// engine call; a well-formed one selects the session's view and makes its engine call. What
// the engine does with the values is the engine's: nothing is read back. Input keeps no state:
// the session's cursor and selections are what the engine reports back through its callbacks.
//
// Threads: the kit thread, inside the command dispatcher, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

class Session;
class SessionContext;

class SessionInput
{
public:
    /// Where an input event goes.
    enum class EventTarget
    {
        Document,
        Window
    };

    /// The input of `session`'s view; the session owns it and outlives it.
    explicit SessionInput(SessionContext& session);

    SessionInput(const SessionInput&) = delete;
    SessionInput& operator=(const SessionInput&) = delete;

    /// "key type= char= key=" for the document, "windowkey id= type= char= key=" for a window.
    bool keyEvent(const StringVector& tokens, EventTarget target);
    /// "textinput id= text=<percent-encoded>": composed, then ended.
    bool extTextInputEvent(const StringVector& tokens);
    /// "mouse type= x= y= count= [buttons=] [modifier=]", "windowmouse id= ..." for a window.
    bool mouseEvent(const StringVector& tokens, EventTarget target);
    /// "windowgesture id= type= x= y= offset=".
    bool gestureEvent(const StringVector& tokens);
    /// "removetextcontext id= before= after=".
    bool removeTextContext(const StringVector& tokens);
    /// "textcursor object= paragraph= index= [anchorparagraph= anchorindex=]".
    bool setTextCursor(const StringVector& tokens);
    /// "selecttext type= x= y=", "windowselecttext id= swap= x= y=" for a window.
    bool selectText(const StringVector& tokens, EventTarget target);
    /// "selectgraphic type=start|end x= y=".
    bool selectGraphic(const StringVector& tokens);
    /// "inplaceobjectarea x= y= width= height=", the size positive.
    bool setInPlaceObjectArea(const StringVector& tokens);
    /// "resetselection".
    bool resetSelection(const StringVector& tokens);
    /// The object commands: "selectobjects ids=", "setobjectpoints id= changes=",
    /// "setobjectgluepoint id= at= x= y=", "insertobjectgluepoint id= x= y=",
    /// "deleteobjectgluepoint id= at=", "setobjectgluepointwayout id= at= way=",
    /// "setobjectgluepointdistance id= at= keeps=", "setobjectgluepointfrom id= at=
    /// down=|across=", "setobjecttransform to= as=", "setobjectcontrolpoint id= at= x= y=
    /// withtheshape=", "setobjecthandle id= kind= polygon= point= at= x= y= [ortho=]",
    /// "cropobject id= x1= y1= x2= y2=". The five glue-point edits refuse read-only sessions.
    bool selectObjects(const StringVector& tokens);
    bool setObjectPoints(const StringVector& tokens);
    bool setObjectGluePoint(const StringVector& tokens);
    bool insertObjectGluePoint(const StringVector& tokens);
    bool deleteObjectGluePoint(const StringVector& tokens);
    bool setObjectGluePointWayOut(const StringVector& tokens);
    bool setObjectGluePointDistance(const StringVector& tokens);
    bool setObjectGluePointFrom(const StringVector& tokens);
    bool setObjectTransform(const StringVector& tokens);
    bool setObjectControlPoint(const StringVector& tokens);
    bool setObjectHandle(const StringVector& tokens);
    bool cropObject(const StringVector& tokens);

private:
    Session& client();

    /// "error: cmd=<word> kind=syntax" (token 0 as received); false.
    bool syntaxError(const StringVector& tokens);

    /// An object command whose tokens read: refuses a read-only session when asked, then
    /// selects the view and makes the call on the engine document.
    template <typename Call>
    bool objectCommand(const StringVector& tokens, bool readOnlyRefused, Call call);

    SessionContext& _session;
};
