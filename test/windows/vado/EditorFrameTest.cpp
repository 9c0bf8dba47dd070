// The editor frame's decisions: the kept form's match, the origin its page must report, its
// access token, and the first gate of the frame's messages.
#include "windows/vado/EditorFrame.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

using EditorFrame::FormMatch;

const std::string FormUrl = "https://office.example.org/browser/1/zira.html?WOPISrc=a";

TEST(EditorFrameTest, KeptFormMatch)
{
    using EditorFrame::matchKeptForm;
    const std::string body = "access_token=t";
    // The form's post is the frame's first page: used, whoever posted it.
    EXPECT_EQ(matchKeptForm(body, FormUrl, false, FormUrl, true), FormMatch::AskOrigin);
    // A frame that showed another page first: only a post whose Origin named the integrator.
    EXPECT_EQ(matchKeptForm(body, FormUrl, false, FormUrl, false), FormMatch::PostedByAnotherSite);
    EXPECT_EQ(matchKeptForm(body, FormUrl, true, FormUrl, false), FormMatch::AskOrigin);
    // No form, or the frame went to another address (compared byte for byte).
    EXPECT_EQ(matchKeptForm("", FormUrl, true, FormUrl, true), FormMatch::None);
    EXPECT_EQ(matchKeptForm(body, FormUrl, true, FormUrl + "#x", true), FormMatch::None);
    EXPECT_EQ(matchKeptForm(body, FormUrl, true,
                            "https://OFFICE.example.org/browser/1/zira.html?WOPISrc=a", true),
              FormMatch::None);

    // Only "about:blank" keeps a frame on its first navigation.
    EXPECT_TRUE(EditorFrame::staysOnFirstNavigation("about:blank"));
    EXPECT_FALSE(EditorFrame::staysOnFirstNavigation("about:blank#x"));
    EXPECT_FALSE(EditorFrame::staysOnFirstNavigation(FormUrl));
}

TEST(EditorFrameTest, LocationOriginLeavesOutTheDefaultPort)
{
    using EditorFrame::locationOriginOf;
    EXPECT_EQ(locationOriginOf(FormUrl), "https://office.example.org");
    EXPECT_EQ(locationOriginOf("https://Office.Example.org:443/x"), "https://office.example.org");
    EXPECT_EQ(locationOriginOf("http://office.example.org:80/x"), "http://office.example.org");
    EXPECT_EQ(locationOriginOf("https://office.example.org:9980/x"),
              "https://office.example.org:9980");
    EXPECT_EQ(locationOriginOf("http://[::1]:8080/x"), "http://[::1]:8080");
    EXPECT_EQ(locationOriginOf("http://example.org:99999/"), "");
}

TEST(EditorFrameTest, AccessTokenIsEncodedForAScript)
{
    EXPECT_EQ(EditorFrame::accessTokenOf(FormUrl, "access_token=a%27b%2Fc+d%3D"),
              "a%27b%2Fc%20d%3D");
    EXPECT_EQ(EditorFrame::accessTokenOf(FormUrl + "&access_token=q", "access_token=b"), "q");
    EXPECT_EQ(EditorFrame::accessTokenOf(FormUrl, "other=1"), "");
}

struct Row
{
    const char* name;
    std::string message;
    bool allowed;
    std::optional<int> emptyReplyTo;
    // The first-gate refusal line; the allow-lists log their own.
    bool notBridgeMessage = false;
};

class EditorPageMessageTest : public ::testing::TestWithParam<Row>
{
};

TEST_P(EditorPageMessageTest, Decides)
{
    const Row& row = GetParam();
    Log::CaptureForTest capture{Log::Level::Warning};
    const auto decision = EditorFrame::isAllowedFromEditorPage(row.message);
    EXPECT_EQ(decision.allowed, row.allowed);
    EXPECT_EQ(decision.emptyReplyTo, row.emptyReplyTo);
    EXPECT_EQ(capture.count("it is not MSG, CALL, ERR or DBG: "), row.notBridgeMessage ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EditorPageMessageTest,
    ::testing::Values(Row{"ErrPassesWhateverFollows", "ERR kemo .kemo:UpdateAllLinks", true, {}},
                      Row{"DbgPasses", "DBG x", true, {}},
                      Row{"MsgAllowed", "MSG key type=input char=97", true, {}},
                      Row{"MsgRefused", "MSG opendoc x", false, {}},
                      Row{"MsgEmpty", "MSG ", false, {}}, Row{"MsgAlone", "MSG", false, {}, true},
                      Row{"CallAllowed", "CALL 3 getAllPrefs", true, {}},
                      Row{"CallWithArguments", "CALL 4 setPref a 1", true, {}},
                      Row{"CallRefusedGetsEmptyReply", "CALL 7 saveAs x", false, 7},
                      Row{"CallNonNumericId", "CALL abc openFile", false, 0},
                      Row{"CallTwoBlanks", "CALL 7  setPref", false, {}, true},
                      Row{"CallAlone", "CALL", false, {}, true},
                      Row{"CallWithOnlyId", "CALL 7", false, {}, true},
                      Row{"Other", "HULLO", false, {}, true}),
    testsupport::ByName{});

} // namespace
