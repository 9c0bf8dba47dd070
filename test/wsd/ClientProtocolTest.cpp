// The client protocol end to end: a document tab played by the test talks to the real server,
// whose kit runs the stand-in engine. Every command word of the page is sent once and must take
// its route: to the kit, answered by the session, refused, or not built yet.

#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using testsupport::waitFor;

enum class Route
{
    Kit,            ///< forwarded: the kit's session handles it
    Reply,          ///< answered by the session with a text beginning with `expected`
    Error,          ///< refused with "error: cmd=<word> kind=<expected>"
    NotImplemented, ///< answered "kind=notimplemented" until its handler is built
    Here            ///< handled by the session or the broker without an answer or a forward
};

struct Row
{
    std::string message;
    Route route;
    std::string expected = {};
};

std::string wordOf(const std::string& message)
{
    return message.substr(0, message.find_first_of(" \n"));
}

/// The session id that the server gave the tab's view, from its constructor's log line.
std::string sessionIdFrom(const Log::CaptureForTest& log)
{
    const std::string start = "ClientSession ctor [ToClient-";
    for (const std::string& message : log.messages())
        if (const std::size_t at = message.find(start); at != std::string::npos)
        {
            const std::size_t begin = at + start.size();
            return message.substr(begin, message.find(']', begin) - begin);
        }
    return std::string();
}

using ClientProtocolTest = wsdtest::WsdServerFixture;

TEST_F(ClientProtocolTest, EveryCommandWordTakesItsRoute)
{
    Log::CaptureForTest log(Log::Level::Trace);
    kittest::TempDocument file;
    wsdtest::FakeClient tab;
    ASSERT_TRUE(tab.connected());
    tab.handshake(file.url(), 1);
    ASSERT_TRUE(tab.waitForMessage("commandresult:"));
    ASSERT_TRUE(tab.waitForMessage("loaded:"));

    const std::string id = sessionIdFrom(log);
    ASSERT_FALSE(id.empty());
    std::shared_ptr<DocumentBroker> broker;
    {
        MutexLock lock(DocBrokersLock);
        ASSERT_EQ(1u, DocBrokers.size());
        broker = DocBrokers.begin()->second;
    }
    // The broker learns it too ("useractive" and "userinactive" wait for that).
    ASSERT_TRUE(wsdtest::runOnPoll(*broker->getPoll(), [&] { broker->setLoaded(); }));

    const std::vector<Row> rows = {
        // Served before the document check.
        {"ziraclient 0.1", Route::Reply, "ziraserver {"},
        {"versionbar", Route::Here},
        {"jserror page error", Route::Here},
        {"jsexception page exception", Route::Here},
        {"load url=" + file.url() + " again=1", Route::Error, "docalreadyloaded"},
        {"loadwithpassword password=pw url=" + file.url(), Route::Here},
        {"DEBUG page line", Route::Here},
        {"ERROR page line", Route::Here},
        {"TRACEEVENT name=x", Route::Here},
        {"krp 1 2", Route::Error, "unsupported"},
        // The table after the document check.
        {"commandvalues command=.kemo:CharFontName", Route::Kit},
        {"closedocument", Route::Here},
        {"versionrestore", Route::Here},
        {"versionhistory list", Route::Reply, "versionhistory: {"},
        {"partpagerectangles", Route::Reply, "partpagerectangles: "},
        {"ping", Route::Reply, "pong rendercount="},
        {"status", Route::Kit},
        {"statusupdate", Route::Kit},
        {"tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
         "tileheight=3840",
         Route::Here},
        {"tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
         "tilewidth=3840 tileheight=3840",
         Route::Here},
        {"save dontTerminateEdit=1 dontSaveIfUnmodified=1", Route::Here},
        {"savetostorage force=1", Route::Here},
        {"clientvisiblearea x=0 y=0 width=10000 height=10000", Route::Kit},
        {"clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
         "tiletwipheight=3840",
         Route::Kit},
        // The kit's status made the view a text document: its part messages are dropped.
        {"setclientpart part=0", Route::Here},
        {"selectclientpart part=0 how=1", Route::Here},
        {"moveselectedclientparts position=0", Route::Here},
        {"tileprocessed wids=1", Route::Here},
        // Without a view id: the view stays for the rows after it.
        {"removesession", Route::Here},
        {"renamefile filename=a%2Fb", Route::Error, "invalid"},
        {"dialogevent 1 {}", Route::Kit},
        {"setviewreadonly value=false", Route::Kit},
        {"allowlinkupdate", Route::Kit},
        {"formfieldevent {}", Route::Kit},
        {"kvblogoverride 0", Route::Kit},
        {"contentcontrolevent {}", Route::Kit},
        {"loggingleveloverride default", Route::Here},
        {"traceeventrecording start", Route::Here},
        {"a11ystate false", Route::Kit},
        {"completefunction 1", Route::Kit},
        {"aichat: {}", Route::Reply, "aichatresult:"},
        {"aichatcancel: {}", Route::Here},
        {"aichatapprove: {}", Route::Here},
        {"resetaccesstoken token", Route::Here},
        {"slidelink list", Route::Kit},
        // The forwarded family.
        {"outlinestate type=hide", Route::Kit},
        {"reportmousepointer", Route::Kit},
        {"selectobjects", Route::Kit},
        {"setobjectpoints", Route::Kit},
        {"setobjectgluepoint", Route::Kit},
        {"insertobjectgluepoint", Route::Kit},
        {"deleteobjectgluepoint", Route::Kit},
        {"setobjectgluepointwayout", Route::Kit},
        {"setobjectgluepointdistance", Route::Kit},
        {"setobjectgluepointfrom", Route::Kit},
        {"setobjecttransform", Route::Kit},
        {"setobjectcontrolpoint", Route::Kit},
        {"setobjecthandle", Route::Kit},
        {"cropobject", Route::Kit},
        {"downloadas name=a.pdf id=export format=pdf", Route::Kit},
        {"getchildid", Route::Kit},
        {"clipboardhascontents", Route::Kit},
        {"gettextselection mimetype=text/plain", Route::Kit},
        {"paste mimetype=text/plain;charset=utf-8\nx", Route::Kit},
        {"insertfile", Route::Kit},
        {"insertfilelist", Route::Kit},
        {"videoposter", Route::Kit},
        {"filepickerresult", Route::Kit},
        {"slideimport", Route::Kit},
        {"key type=input char=97 key=0", Route::Kit},
        {"textinput id=0 text=a", Route::Kit},
        {"windowkey id=0 type=input char=97 key=0", Route::Kit},
        {"mouse type=move x=1 y=1 count=1 buttons=0 modifier=0", Route::Kit},
        {"windowmouse id=0 type=move x=1 y=1 count=1 buttons=0 modifier=0", Route::Kit},
        {"windowgesture id=0 type=panBegin x=1 y=1 offset=0", Route::Kit},
        {"resetselection", Route::Kit},
        {"saveas", Route::Kit},
        {"exportas", Route::Kit},
        {"selectgraphic", Route::Kit},
        {"inplaceobjectarea", Route::Kit},
        {"selecttext", Route::Kit},
        {"windowselecttext", Route::Kit},
        {"setpage", Route::Kit},
        {"kemo .kemo:Bold", Route::Kit},
        {"editwithpassword", Route::Kit},
        {"useractive", Route::Kit},
        {"userinactive", Route::Kit},
        {"paintwindow", Route::Kit},
        {"windowcommand", Route::Kit},
        {"asksignaturestatus", Route::Kit},
        {"rendershapeselection", Route::Kit},
        {"resizewindow", Route::Kit},
        {"removetextcontext", Route::Kit},
        {"textcursor", Route::Kit},
        {"rendersearchresult", Route::Kit},
        {"geta11yfocusedparagraph", Route::Kit},
        {"geta11ycaretposition", Route::Kit},
        {"seta11ycaretincell", Route::Kit},
        {"getpresentationinfo", Route::Kit},
        {"getslidesections", Route::Kit},
        {"getslidecontenthashes", Route::Kit},
        {"slideshowfollow endpresentation", Route::Here},
        // After the family.
        {"attemptlock", Route::Here},
        {"blockingcommandstatus isRestrictedUser=false isLockedUser=false", Route::Kit},
        {"toggletiledumping", Route::Kit},
        {"getslide hash=0 part=0 width=100 height=100", Route::Kit},
        {"updateviewsettings {}", Route::Reply, "viewsetting: {\"aiConfigured\":"},
        {"executescript", Route::Kit},
        {"proxyreturn", Route::Kit},
    };
    std::set<std::string> words;
    for (const Row& row : rows)
        words.insert(wordOf(row.message));
    ASSERT_EQ(rows.size(), words.size()) << "a word twice";
    ASSERT_EQ(109u, words.size());

    const std::size_t before = tab.received().size();
    for (const Row& row : rows)
        tab.send(row.message);
    // Behind every row on the session's thread and on the way to the kit.
    const std::string end = "kemo .kemo:EndOfTable";
    tab.send(end);
    tab.send("nosuchcommand");
    ASSERT_TRUE(tab.waitFor("error: cmd=nosuchcommand kind=unknown"));
    const std::string kitInput = "ToMaster-" + id + ": handling [";
    ASSERT_TRUE(waitFor([&] { return log.contains(kitInput + end + ']'); }));

    const std::vector<std::string> replies(tab.received().begin() + static_cast<long>(before),
                                           tab.received().end());
    const auto replied = [&](const std::string& prefix)
    {
        return std::any_of(replies.begin(), replies.end(),
                           [&](const std::string& reply) { return reply.rfind(prefix, 0) == 0; });
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        const std::string word = wordOf(row.message);
        const std::string firstLine = row.message.substr(0, row.message.find('\n'));
        const std::string error = "error: cmd=" + word + " kind=";
        EXPECT_EQ(row.route == Route::Kit, log.contains(kitInput + firstLine));
        switch (row.route)
        {
        case Route::Kit:
            break;
        case Route::Reply:
            EXPECT_TRUE(replied(row.expected));
            break;
        case Route::Error:
            EXPECT_TRUE(replied(error + row.expected));
            break;
        case Route::NotImplemented:
            EXPECT_TRUE(replied(error + "notimplemented"));
            break;
        case Route::Here:
            EXPECT_FALSE(replied(error));
            break;
        }
    }
}

} // namespace
