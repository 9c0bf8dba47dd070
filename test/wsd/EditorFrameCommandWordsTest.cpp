// The editor frame's filter decides on every command word the server knows: the client
// session's routes and the kit session's command table. A new word fails this test until it
// is given its decision here, so that adding a server command means deciding whether an
// account site's editor page may send it.
#include "common/EditorFrameMessages.hpp"
#include "kit/ChildSession.hpp"
#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{

// A lower-case first word passes; these pass on the first word alone.
const std::set<std::string> Passing = {
    "a11ystate",
    "addconfig",
    "aichat:",
    "aichatapprove:",
    "aichatcancel:",
    "asksignaturestatus",
    "attemptlock",
    "blockingcommandstatus",
    "clientvisiblearea",
    "clientzoom",
    "clipboardhascontents",
    "closedocument",
    "commandvalues",
    "completefunction",
    "contentcontrolevent",
    "cropobject",
    "deleteobjectgluepoint",
    "dialogevent",
    "downloadas",
    "dummymsg",
    "editwithpassword",
    "executescript",
    "exportas",
    "exportslides",
    "extractdocumentstructure",
    "extractlinktargets",
    "filepickerresult",
    "firsttilesent",
    "formfieldevent",
    "geta11ycaretposition",
    "geta11yfocusedparagraph",
    "getchildid",
    "getclipboard",
    "getpresentationinfo",
    "getslide",
    "getslidecontenthashes",
    "getslidesections",
    "gettextselection",
    "getthumbnail",
    "inplaceobjectarea",
    "insertfile",
    "insertobjectgluepoint",
    "jserror",
    "jsexception",
    "key",
    "kvblogoverride",
    "load",
    "loadwithpassword",
    "loggingleveloverride",
    "mouse",
    "moveselectedclientparts",
    "outlinestate",
    "paintwindow",
    "partpagerectangles",
    "ping",
    "proxyreturn",
    "removesession",
    "removetextcontext",
    "renamefile",
    "rendersearchresult",
    "rendershapeselection",
    "reportmousepointer",
    "resetaccesstoken",
    "resetselection",
    "resizewindow",
    "save",
    "savetostorage",
    "selectclientpart",
    "selectgraphic",
    "selectobjects",
    "selecttext",
    "seta11ycaretincell",
    "setclientpart",
    "setclipboard",
    "setobjectcontrolpoint",
    "setobjectgluepoint",
    "setobjectgluepointdistance",
    "setobjectgluepointfrom",
    "setobjectgluepointwayout",
    "setobjecthandle",
    "setobjectpoints",
    "setobjecttransform",
    "setpage",
    "setviewreadonly",
    "slideimport",
    "slidelink",
    "slideshowfollow",
    "status",
    "statusupdate",
    "textcursor",
    "textinput",
    "tile",
    "tilecombine",
    "tileprocessed",
    "toggletiledumping",
    "traceeventrecording",
    "transformdocumentstructure",
    "updateviewsettings",
    "useractive",
    "userinactive",
    "userpersistence",
    "versionbar",
    "versionhistory",
    "versionrestore",
    "videoposter",
    "viewparked",
    "windowcommand",
    "windowgesture",
    "windowkey",
    "windowmouse",
    "windowselecttext",
    "ziraclient",
};

// Refused whatever follows.
const std::set<std::string> Refused = {"allowlinkupdate", "insertfilelist"};

// Decided by their arguments: refused bare, allowed in the form given.
const std::map<std::string, std::string> ByArguments = {
    {"kemo", "kemo .kemo:Bold"},
    {"paste", "paste mimetype=text/plain\nx"},
    {"saveas", "saveas url=wopi:x"},
};

std::set<std::string> serverWords()
{
    std::set<std::string> words;
    for (const std::string_view word : clientSessionCommandWords())
        words.emplace(word);
    for (const auto& row : ChildSession::commandTable())
        words.emplace(row.word);
    return words;
}

TEST(EditorFrameCommandWordsTest, EveryServerWordHasItsDecision)
{
    const Log::CaptureForTest quiet{Log::Level::Error};
    const std::set<std::string> words = serverWords();
    ASSERT_GT(words.size(), 100u);
    for (const std::string& word : words)
    {
        const bool bare = EditorFrameMessages::isAllowed(word);
        const bool withArguments = EditorFrameMessages::isAllowed(word + " part=1 x");
        if (Passing.contains(word))
        {
            EXPECT_TRUE(bare) << word;
            EXPECT_TRUE(withArguments) << word;
        }
        else if (Refused.contains(word))
        {
            EXPECT_FALSE(bare) << word;
            EXPECT_FALSE(withArguments) << word;
        }
        else if (const auto it = ByArguments.find(word); it != ByArguments.end())
        {
            EXPECT_FALSE(bare) << word;
            EXPECT_TRUE(EditorFrameMessages::isAllowed(it->second)) << it->second;
        }
        else
            ADD_FAILURE() << "the server word " << word << " has no decision of the editor frame";
    }

    // A decision for a word the server no longer knows is stale.
    for (const auto* list : {&Passing, &Refused})
        for (const std::string& word : *list)
            EXPECT_TRUE(words.contains(word)) << word << " is no server word";
    for (const auto& [word, form] : ByArguments)
        EXPECT_TRUE(words.contains(word)) << word << " is no server word";
}

} // namespace
