// The session base: message entry and exception containment, sending, closing, load options,
// per-type settings, signing components and the state dump.

#include "common/Session.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace nettest;

namespace
{

// Drives a session from both sides on one thread: messages are passed straight to handleMessage,
// and what the session sends travels through the WebSocket handler and the emulated pipe to be
// read at the peer end. The log capture is the second witness, used to check both what is logged
// and what must stay out of it. Sessions built with a null protocol cover the detached case.
// Parameterised cases cover the text rules for load option parts and per-type settings.
std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

class SessionTest : public ::testing::Test
{
protected:
    Log::CaptureForTest _capture{Log::Level::Trace};
    // Must stay declared before _endpoint, whose initializer takes its descriptor from this pipe.
    Pipe _pipe;
    Endpoint _endpoint{_pipe.a()};
    RecordingSession& session() { return *_endpoint.session; }
    int peer() const { return _pipe.b(); }
};

} // namespace

TEST_F(SessionTest, EmptyMessageNeverReachesTheSubclass)
{
    // The recorder sits in _handleInput, so a count of 0 means that handleMessage dropped the
    // message earlier. The "status" message then shows that the recorder does work.
    session().handleMessage({});
    EXPECT_EQ(0u, session().count());
    session().handleMessage(bytes("status"));
    EXPECT_EQ((std::vector<std::string>{"status"}), session().messages());
}

TEST_F(SessionTest, ExceptionsAreLoggedOnceAndContained)
{
    // onInput runs inside _handleInput on this thread, so an exception that escaped handleMessage
    // would fail the test right here.
    session().onInput = [](const std::string&) { throw std::runtime_error("boom"); };
    session().handleMessage(bytes("load url=file:///a.odt\nsecond line"));
    // Of a message with several lines only the first is logged, with "..." in place of the rest.
    ASSERT_EQ(1u, _capture.count("Exception while handling"));
    EXPECT_TRUE(_capture.contains(
        "ToClient-1: Exception while handling [load url=file:///a.odt...]: boom"));

    // A Poco exception can carry a nested cause; the log line has to show both, the inner one in
    // parentheses.
    session().onInput = [](const std::string&)
    { throw Poco::IOException("outer", Poco::FileNotFoundException("inner")); };
    session().handleMessage(bytes("save"));
    EXPECT_TRUE(_capture.contains("ToClient-1: Exception while handling [save] in ToClient-1: "
                                  "I/O error: outer (File not found: inner)"));
}

TEST_F(SessionTest, SecretsNeverReachTheLog)
{
    // Throwing makes the incoming message appear in the exception log line; the send below covers
    // the outgoing path.
    session().onInput = [](const std::string&) { throw std::runtime_error("boom"); };
    session().handleMessage(bytes("load url=x password=hunter2 authorprivateinfo={\"k\":\"v\"}"));
    EXPECT_TRUE(session().sendTextFrame("loadstatus password=hunter2"));

    EXPECT_FALSE(_capture.contains("hunter2"));
    EXPECT_FALSE(_capture.contains("\"k\""));
    // Without these two checks the test would also pass if nothing had been logged at all.
    EXPECT_TRUE(_capture.contains("password=<hidden>"));
    EXPECT_TRUE(_capture.contains("ToClient-1: Send: [loadstatus password=<hidden>]"));
}

TEST_F(SessionTest, SendingNeedsAProtocolHandler)
{
    EXPECT_TRUE(session().sendTextFrame("hello"));
    EXPECT_EQ("hello", readPacket(peer()));
    // The explicit length is needed: built from the literal alone, the string would end at the
    // leading zero byte and be empty.
    EXPECT_TRUE(session().sendBinaryFrame(std::string("\0\1", 2)));
    EXPECT_EQ(std::string("\0\1", 2), readPacket(peer()));
    EXPECT_TRUE(_capture.contains("ToClient-1: Send: 2 binary bytes"));

    std::uint64_t sent = 0, recv = 0;
    session().getIOStats(sent, recv);
    // Payload bytes only: 5 for "hello" plus 2 for the binary frame.
    EXPECT_EQ(7u, sent);

    // dispose() cuts the link in both directions: the handler forgets the session, and the
    // session's later sends return false with nothing reaching the peer.
    session().dispose();
    EXPECT_FALSE(_endpoint.handler->getMessageHandler());
    EXPECT_FALSE(session().sendTextFrame("hello"));
    EXPECT_FALSE(session().sendBinaryFrame("x"));
    EXPECT_TRUE(nothingQueued(peer()));
    EXPECT_TRUE(_capture.contains("ToClient-1: ERR - missing protocol ToClient-1: Send: [hello]"));
    session().getIOStats(sent, recv);
    // sent still holds 7 from the first call, so a sum of 0 proves that both counters are written
    // even when there is no protocol.
    EXPECT_EQ(0u, sent + recv);
    EXPECT_TRUE(_capture.contains("ToClient-1: ERR - missing protocol ToClient-1: Get IO stats."));
}

TEST_F(SessionTest, DisconnectClosesOnceWithTheNormalStatus)
{
    session().disconnect();
    // The second call must have no effect: the peer finds one close packet and the log holds one
    // shutdown line.
    session().disconnect();
    EXPECT_TRUE(session().isDisconnected());
    // The emulated close packet is "close: " followed by the reason, which is empty here.
    EXPECT_EQ("close: ", readPacket(peer()));
    EXPECT_TRUE(nothingQueued(peer()));
    EXPECT_EQ(1u, _capture.count("Shutdown websocket, code: 1000"));
    EXPECT_TRUE(_endpoint.socket->isShutdownSignalled());
}

TEST_F(SessionTest, ShutdownGoingAwaySendsTheReasonAndStatus1001)
{
    // The flag selects the status: true gives 1001 here, while the plain disconnect above closes
    // with 1000.
    session().shutdown(true, "shuttingdown");
    EXPECT_EQ("close: shuttingdown", readPacket(peer()));
    EXPECT_TRUE(_capture.contains(
        "ToClient-1: Shutting down WS [ToClient-1] going and reason [shuttingdown]"));
    EXPECT_TRUE(_capture.contains("Shutdown websocket, code: 1001, message: shuttingdown"));

    RecordingSession detached(nullptr, "9");
    detached.shutdown(false, "x"); // nothing to close, nothing thrown
    EXPECT_TRUE(
        _capture.contains("ToClient-9: Shutting down WS [ToClient-9] normal and reason [x]"));
}

TEST_F(SessionTest, ErrorMessagesAreLoggedAtTheCallersLocation)
{
    EXPECT_TRUE(session().sendTextFrameAndLogError("error: cmd=load kind=faulty"));
    EXPECT_EQ("error: cmd=load kind=faulty", readPacket(peer()));
    bool found = false;
    // Finds the error line by level and text, then checks that its source location names this test
    // file, where the call was made, and not the session's own source.
    for (const std::string& line : _capture.lines())
        if (line.find(" ERR ") != std::string::npos &&
            line.find("ToClient-1: error: cmd=load kind=faulty") != std::string::npos)
            found = line.find("SessionTest.cpp:") != std::string::npos;
    EXPECT_TRUE(found);
}

// value is offered as the "part" option; taken tells whether it should replace the previous part.
struct PartCase
{
    const char* name;
    const char* value;
    bool taken;
};

class SessionPartTest : public SessionTest, public ::testing::WithParamInterface<PartCase>
{
};

TEST_P(SessionPartTest, PartIsTakenOnlyWhenWellFormed)
{
    // A non-empty start value makes a refusal visible, also for the case whose value is the empty
    // string.
    std::string part = "unchanged";
    // The result tells whether the option name is known, not whether its value was good. "12a"
    // still returns true, but part stays "unchanged" and the refusal is logged.
    EXPECT_TRUE(session().applyBrowserLoadOption("part", GetParam().value, part));
    EXPECT_EQ(GetParam().taken ? std::string(GetParam().value) : "unchanged", part);
    EXPECT_EQ(!GetParam().taken,
              _capture.contains("ToClient-1: Ignoring load option with a malformed part [" +
                                std::string(GetParam().value) + "]"));
}

// Well formed means digits only, or a GUID in braces with hex digits of either case. The last case
// has 11 digits in its final group where the accepted one has 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionPartTest,
    ::testing::Values(PartCase{"Digits", "12", true},
                      PartCase{"BracedGuid", "{0123abcd-ABCD-4ef0-89ab-0123456789AB}", true},
                      PartCase{"DigitsAndLetter", "12a", false}, PartCase{"Empty", "", false},
                      PartCase{"GuidWithoutBraces", "0123abcd-ABCD-4ef0-89ab-0123456789AB", false},
                      PartCase{"GuidTooShort", "{0123abcd-ABCD-4ef0-89ab-0123456789A}", false}),
    testsupport::ByName());

TEST_F(SessionTest, BrowserLoadOptionsFillTheirMembers)
{
    std::string part;
    // False means that the name is not handled here and is left to the caller; "readonly" is such
    // a name as well.
    EXPECT_FALSE(session().applyBrowserLoadOption("foo", "bar", part));
    EXPECT_FALSE(session().applyBrowserLoadOption("readonly", "true", part));

    const std::vector<std::pair<std::string, std::string>> options = {
        {"url", "file:///doc.odt"},
        {"lang", "en"},
        {"password", "secret"},
        {"timezone", "Europe/Prague"},
        {"deviceFormFactor", "desktop"},
        {"spellOnline", "text:true"},
        {"formattingMarks", "true"},
        {"darkTheme", "false"},
        {"focusRingColor", "#fff"},
        {"darkBackground", "true"},
        {"batch", "true"},
        {"clientvisiblearea", "0;0;100;100"},
        {"accessibilityState", "true"}};
    for (const auto& [name, value] : options)
        EXPECT_TRUE(session().applyBrowserLoadOption(name, value, part)) << name;

    EXPECT_EQ("file:///doc.odt", session().getDocURL());
    // The bare "en" is widened to "en-US"; the other values are stored as given.
    EXPECT_EQ("en-US", session().getLang());
    EXPECT_EQ("secret", session().getDocPassword());
    EXPECT_TRUE(session().haveDocPassword());
    EXPECT_EQ("Europe/Prague", session().getTimezone());
    EXPECT_EQ("desktop", session().getDeviceFormFactor());
    EXPECT_EQ("text:true", session().getSpellOnline());
    EXPECT_EQ("true", session().getFormattingMarks());
    EXPECT_EQ("false", session().getDarkTheme());
    EXPECT_EQ("#fff", session().getFocusRingColor());
    EXPECT_EQ("true", session().getDarkBackground());
    EXPECT_EQ("true", session().getBatchMode());
    EXPECT_EQ("0;0;100;100", session().getClientVisibleArea());
    EXPECT_TRUE(session().getAccessibilityState());

    // Only the exact lower-case "true" switches the state on. "TRUE" is recognised as an option
    // but switches it off, which shows because the loop above had left it on.
    EXPECT_TRUE(session().applyBrowserLoadOption("accessibilityState", "TRUE", part));
    EXPECT_FALSE(session().getAccessibilityState());
    session().setLang("en-GB");
    EXPECT_EQ("en-GB", session().getLang());
}

TEST_F(SessionTest, ReadOnlyConstructionAndSpellChecking)
{
    // A null protocol is enough here, as nothing is sent.
    RecordingSession readOnly(nullptr, "2", true);
    EXPECT_TRUE(readOnly.isReadOnly());
    EXPECT_FALSE(readOnly.hasWritePermission());
    EXPECT_FALSE(readOnly.isWritable());
    EXPECT_FALSE(readOnly.isEditable());
    EXPECT_TRUE(readOnly.isActive());
    EXPECT_FALSE(readOnly.isDisconnected());
    EXPECT_DOUBLE_EQ(0.2, readOnly.getWatermarkOpacity());
    std::string part;
    readOnly.applyBrowserLoadOption("spellOnline", "true", part);
    // Overrides the "true" stored just before, because this session is read-only; the writable
    // session below keeps its value after the same call.
    readOnly.disableSpellOnlineIfReadOnly();
    EXPECT_EQ("false", readOnly.getSpellOnline());

    session().applyBrowserLoadOption("spellOnline", "true", part);
    session().disableSpellOnlineIfReadOnly();
    EXPECT_EQ("true", session().getSpellOnline());
    EXPECT_TRUE(session().isEditable());
}

// setting is either one value for all document types or a comma-separated list of type:value
// entries.
struct DocTypeCase
{
    const char* setting;
    const char* docType;
    const char* expected;
};

class PickValueTest : public ::testing::TestWithParam<DocTypeCase>
{
};

TEST_P(PickValueTest, PicksTheEntryOfTheDocumentType)
{
    EXPECT_EQ(GetParam().expected,
              Session::pickValueForDocType(GetParam().setting, GetParam().docType));
}

// A setting without a colon applies to whatever type is asked for, and a type missing from a list
// gives an empty string. In ",bad,text:a:b" the empty and colonless entries are skipped and the
// entry is split at its first colon, giving "a:b". Type names are compared whole, so "texts:1"
// does not answer for "text".
INSTANTIATE_TEST_SUITE_P(
    Cases, PickValueTest,
    ::testing::Values(DocTypeCase{"true", "text", "true"}, DocTypeCase{"true", "drawing", "true"},
                      DocTypeCase{"", "text", ""},
                      DocTypeCase{"text:true,spreadsheet:false", "text", "true"},
                      DocTypeCase{"text:true,spreadsheet:false", "spreadsheet", "false"},
                      DocTypeCase{"text:true,spreadsheet:false", "presentation", ""},
                      DocTypeCase{"drawing:x", "text", ""},
                      DocTypeCase{",bad,text:a:b", "text", "a:b"},
                      DocTypeCase{"texts:1,text:2", "text", "2"}, DocTypeCase{"text:1", "", ""}),
    testsupport::byText([](const DocTypeCase& c)
                        { return std::string(c.setting) + "_for_" + c.docType; }));

TEST_F(SessionTest, SigningComponentsAreCopiedWithLineBreaksRestored)
{
    Poco::JSON::Object::Ptr signature = new Poco::JSON::Object();
    // The doubled backslash puts a backslash and an n into the value, two characters that have to
    // become one real line break in the copy.
    signature->set("SignatureCert", "-----BEGIN-----\\nAAAA\\n-----END-----");
    signature->set("SignatureCa", Poco::Dynamic::Var()); // no text to take
    Poco::JSON::Object::Ptr privateInfo = new Poco::JSON::Object();
    // An earlier value that must survive when its replacement cannot be read.
    privateInfo->set("SignatureCa", "kept");

    session().setSignToUserPrivateConfig("SignatureCert", signature, privateInfo);
    // The signature has no such entry, so the target must not gain one either.
    session().setSignToUserPrivateConfig("SignatureKey", signature, privateInfo);
    session().setSignToUserPrivateConfig("SignatureCa", signature, privateInfo);

    EXPECT_EQ("-----BEGIN-----\nAAAA\n-----END-----",
              privateInfo->getValue<std::string>("SignatureCert"));
    EXPECT_FALSE(privateInfo->has("SignatureKey"));
    EXPECT_EQ("kept", privateInfo->getValue<std::string>("SignatureCa"));

    // The length is that of the escaped text: 15 + 2 + 4 + 2 + 13 = 36. With the line breaks
    // restored it would be 34.
    EXPECT_TRUE(_capture.contains(
        "ToClient-1: signatureconfig: Processing component 'SignatureCert' with length 36"));
    EXPECT_TRUE(_capture.contains("ToClient-1: signatureconfig: Successfully added SignatureCert"));
    EXPECT_TRUE(_capture.contains(
        "ToClient-1: signatureconfig: Component SignatureKey not found in signature data"));
    EXPECT_TRUE(_capture.contains(
        "ToClient-1: signatureconfig: Failed to process component 'SignatureCa': "));
    // The log may give a component's name and length, but not its content.
    EXPECT_FALSE(_capture.contains("AAAA"));
}

TEST_F(SessionTest, DumpHidesTokensAndNeverHoldsThePassword)
{
    std::string part;
    // The extra parameter after the token shows that masking stops at the "&" and leaves the rest
    // of the address readable.
    session().applyBrowserLoadOption("url", "https://host/wopi/files/1?access_token=tok123&x=1",
                                     part);
    session().applyBrowserLoadOption("password", "pw-secret", part);
    session().applyBrowserLoadOption("lang", "de", part);

    std::ostringstream os;
    session().dumpState(os);
    const std::string dump = os.str();
    // Position 0 means that the dump starts with exactly this block, in this order.
    EXPECT_EQ(
        0u, dump.find(
                "\n\t\tid: 1\n\t\tname: ToClient-1\n\t\tdisconnected: false\n\t\tisActive: true"));
    EXPECT_NE(std::string::npos, dump.find("\n\t\tisEditable: true"));
    EXPECT_NE(std::string::npos, dump.find("\n\t\thaveDocPwd: true"));
    EXPECT_NE(std::string::npos,
              dump.find("\n\t\tdocURL: https://host/wopi/files/1?access_token=<hidden>&x=1"));
    // A field that was not set still gets its line, with nothing after the colon.
    EXPECT_NE(std::string::npos, dump.find("\n\t\tlang: de\n\t\ttimezone: \n"));
    EXPECT_EQ(std::string::npos, dump.find("tok123"));
    EXPECT_EQ(std::string::npos, dump.find("pw-secret"));
}
