// The keyboard, text and pointer input of a kit session on its input feature alone
// (SessionInput), over the stand-in engine's document with no kit poll: each row is a command as
// the client sends it, the handler's result, the replies (as the session's document sends them,
// "client-1 " first), and what the engine was asked (its call log from the first call on; none
// at all for a refused command). The object and selection commands of the same feature go
// through the session's dispatcher (ViewCommandsTest).

#include "FeatureTestSupport.hpp"

#include "kit/SessionInput.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

using CommandRow = CommandCase;

const char* const Letter = "letter.odt";

using Target = SessionInput::EventTarget;
using Handler = std::function<bool(SessionInput&, const StringVector&)>;

/// The words of the rows with their handlers, as the session's command table binds them.
const std::map<std::string, Handler>& handlers()
{
    static const std::map<std::string, Handler> table{
        {"key",
         [](SessionInput& in, const StringVector& t) { return in.keyEvent(t, Target::Document); }},
        {"windowkey",
         [](SessionInput& in, const StringVector& t) { return in.keyEvent(t, Target::Window); }},
        {"mouse", [](SessionInput& in, const StringVector& t)
         { return in.mouseEvent(t, Target::Document); }},
        {"windowmouse",
         [](SessionInput& in, const StringVector& t) { return in.mouseEvent(t, Target::Window); }},
        {"textinput", &SessionInput::extTextInputEvent},
        {"windowgesture", &SessionInput::gestureEvent},
        {"removetextcontext", &SessionInput::removeTextContext},
        {"textcursor", &SessionInput::setTextCursor}};
    return table;
}

class SessionInputAloneTest : public FeatureFixture,
                              public ::testing::WithParamInterface<CommandRow>
{
protected:
    SessionInputAloneTest() : FeatureFixture(GetParam().document, "Hello\n") {}
};

} // namespace

TEST_P(SessionInputAloneTest, RepliesAndCallsTheEngine)
{
    const CommandRow& row = GetParam();
    const StringVector tokens = StringVector::tokenize(row.command, ' ');
    const auto handler = handlers().find(tokens[0]);
    ASSERT_NE(handlers().end(), handler) << tokens[0];

    SessionInput input(*_session);
    engine().clearCallLog(_kit.get());
    _client->take();
    EXPECT_EQ(row.result, handler->second(input, tokens));

    // As the session's document sends them.
    std::vector<std::string> frames = _client->take();
    for (std::string& frame : frames)
        frame.insert(0, "client-1 ");
    expectRepliesAndCalls(frames, row.replies, engine().callLog(_kit.get()), row.calls);
}

// ---------------------------------------------------------------------------------------------
// Keyboard, text and pointer input

INSTANTIATE_TEST_SUITE_P(
    Input, SessionInputAloneTest,
    ::testing::Values(
        CommandRow{"Key",
                   Letter,
                   "key type=input char=97 key=0",
                   true,
                   {},
                   {"document.setView(0)", "document.postKeyEvent(0, 97, 0)"}},
        CommandRow{"KeyWithASequence",
                   Letter,
                   "key type='up' char=+97x key=1280 sequence=12",
                   true,
                   {},
                   {"document.setView(0)", "document.postKeyEvent(1, 97, 1280)"}},
        CommandRow{"KeyWithAnotherToken",
                   Letter,
                   "key type=input char=97 key=0 foo=1",
                   false,
                   {"client-1 error: cmd=key kind=syntax"},
                   {}},
        CommandRow{"KeyWithoutItsCode",
                   Letter,
                   "key type=input char=97",
                   false,
                   {"client-1 error: cmd=key kind=syntax"},
                   {}},
        CommandRow{"KeyInTheWrongOrder",
                   Letter,
                   "key type=input key=0 char=97",
                   false,
                   {"client-1 error: cmd=key kind=syntax"},
                   {}},
        CommandRow{"KeyDown",
                   Letter,
                   "key type=down char=0 key=0",
                   false,
                   {"client-1 error: cmd=key kind=syntax"},
                   {}},
        CommandRow{"KeyCharTooLarge",
                   Letter,
                   "key type=input char=99999999999 key=0",
                   false,
                   {"client-1 error: cmd=key kind=syntax"},
                   {}},
        CommandRow{
            "SwallowedKeyTouchesNothing", Letter, "key type=input char=0 key=8726", true, {}, {}},
        CommandRow{"OtherSwallowedKey", Letter, "key type=input char=0 key=9474", true, {}, {}},
        CommandRow{"WindowKeyToWindowZeroPostsNothing",
                   Letter,
                   "windowkey id=0 type=input char=97 key=0",
                   true,
                   {},
                   {"document.setView(0)"}},
        CommandRow{"WindowKey",
                   Letter,
                   "windowkey id=4 type=input char=97 key=0",
                   true,
                   {},
                   {"document.setView(0)", "document.postWindowKeyEvent(4, 0, 97, 0)"}},
        CommandRow{"WindowKeyWithoutId",
                   Letter,
                   "windowkey type=input char=97 key=0",
                   false,
                   {"client-1 error: cmd=windowkey kind=syntax"},
                   {}},
        CommandRow{"Mouse",
                   Letter,
                   "mouse type=move x=10 y=20 count=1",
                   true,
                   {},
                   {"document.setView(0)", "document.postMouseEvent(2, 10, 20, 1, 1, 0)"}},
        CommandRow{"MouseWithButtons",
                   Letter,
                   "mouse type=move x=10 y=20 count=1 buttons=4",
                   true,
                   {},
                   {"document.setView(0)", "document.postMouseEvent(2, 10, 20, 1, 4, 0)"}},
        CommandRow{"MouseWithEverything",
                   Letter,
                   "mouse type=move x=10 y=20 count=1 buttons=4 modifier=4096 sequence=7",
                   true,
                   {},
                   {"document.setView(0)", "document.postMouseEvent(2, 10, 20, 1, 4, 4096)"}},
        CommandRow{"MouseWithOnlyASequence",
                   Letter,
                   "mouse type=move x=10 y=20 count=1 sequence=7",
                   false,
                   {"client-1 error: cmd=mouse kind=syntax"},
                   {}},
        CommandRow{"WindowMouseToWindowZero",
                   Letter,
                   "windowmouse id=0 type=buttondown x=1 y=2 count=1",
                   true,
                   {},
                   {"document.setView(0)", "document.postWindowMouseEvent(0, 0, 1, 2, 1, 1, 0)"}},
        CommandRow{"WindowMouseWithoutId",
                   Letter,
                   "windowmouse type=buttondown x=1 y=2 count=1",
                   false,
                   {"client-1 error: cmd=windowmouse kind=syntax"},
                   {}},
        CommandRow{"TextInputTwice",
                   Letter,
                   "textinput id=3 text=a%20b",
                   true,
                   {},
                   {"document.setView(0)", "document.postExtTextInputEvent(3, 0, \"a b\")",
                    "document.postExtTextInputEvent(3, 2, \"a b\")"}},
        CommandRow{"TextInputKeepsAPlus",
                   Letter,
                   "textinput id=0 text=a+b",
                   true,
                   {},
                   {"document.setView(0)", "document.postExtTextInputEvent(0, 0, \"a+b\")",
                    "document.postExtTextInputEvent(0, 2, \"a+b\")"}},
        CommandRow{"TextInputNegativeId",
                   Letter,
                   "textinput id=-1 text=a",
                   false,
                   {"client-1 error: cmd=textinput kind=syntax"},
                   {}},
        CommandRow{"GestureWithAnEmptyType",
                   Letter,
                   "windowgesture id=1 type= x=0 y=0 offset=0",
                   true,
                   {},
                   {"document.setView(0)", "document.postWindowGestureEvent(1, \"\", 0, 0, 0)"}},
        CommandRow{"RemoveTextContext",
                   Letter,
                   "removetextcontext id=0 before=-1 after=2",
                   true,
                   {},
                   {"document.setView(0)", "document.removeTextContext(0, -1, 2)"}},
        CommandRow{"TextCursor",
                   Letter,
                   "textcursor object=12 paragraph=0 index=3",
                   true,
                   {},
                   {"document.setView(0)",
                    "document.postKemoCommand(\".kemo:SetTextCursor?object=12&paragraph=0&index=3"
                    "\", \"\", false)"}},
        CommandRow{"TextCursorWithItsAnchor",
                   Letter,
                   "textcursor object=12 paragraph=0 index=3 anchorindex=1 anchorparagraph=2",
                   true,
                   {},
                   {"document.setView(0)",
                    "document.postKemoCommand(\".kemo:SetTextCursor?object=12&paragraph=0&index=3"
                    "&anchorparagraph=2&anchorindex=1\", \"\", false)"}},
        CommandRow{"TextCursorWithANegativeAnchor",
                   Letter,
                   "textcursor object=12 paragraph=0 index=3 anchorparagraph=2 anchorindex=-1",
                   true,
                   {},
                   {"document.setView(0)",
                    "document.postKemoCommand(\".kemo:SetTextCursor?object=12&paragraph=0&index=3"
                    "\", \"\", false)"}}),
    testsupport::ByName());
