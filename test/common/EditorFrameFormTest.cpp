// Fields of an integrator's form, read as the server reads them.
#include "common/EditorFrameForm.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

// It already has a query, so a test can append fields with "&", and it carries no token of its
// own.
const std::string Url = "https://office.example.org/browser/abc/zira.html?WOPISrc=x";

TEST(EditorFrameFormTest, ReadsTheQueryBeforeTheBody)
{
    const std::string body = "access_token=body%2Btoken&access_token_ttl=1700000000";
    // The value comes back decoded: %2B is a plus sign. The next check shows that the case of a
    // field's name does not matter.
    EXPECT_EQ(EditorFrameForm::field(Url, body, "access_token"), "body+token");
    EXPECT_EQ(EditorFrameForm::field(Url, body, "ACCESS_TOKEN_TTL"), "1700000000");
    EXPECT_EQ(EditorFrameForm::field(Url + "&access_token=query", body, "access_token"), "query");
    EXPECT_EQ(EditorFrameForm::field(Url, body, "missing"), "");
    EXPECT_EQ(EditorFrameForm::field(Url, "", "access_token"), "");
}

TEST(EditorFrameFormTest, AnUnreadableFormGivesNothingAndOneWarning)
{
    // The token is the first of 101 fields, yet it is not returned: a form that cannot be read to
    // its end gives nothing, not the part read so far.
    std::string body = "access_token=t";
    for (int i = 0; i < 100; ++i)
        body += "&f" + std::to_string(i) + "=v";
    Log::CaptureForTest capture{Log::Level::Warning};
    EXPECT_EQ(EditorFrameForm::field(Url, body, "access_token"), "");
    ASSERT_EQ(capture.messagesAt("WRN").size(), 1u);
    EXPECT_TRUE(capture.messagesAt("WRN").front().starts_with(
        "editor frame: cannot read the integrator's form: "));
    // The token is not in the line.
    EXPECT_EQ(capture.count("access_token=t"), 0u);

    capture.clear();
    // The value alone is one byte over 256 KiB.
    EXPECT_EQ(EditorFrameForm::field(Url, "access_token=" + std::string(256 * 1024 + 1, 'a'),
                                     "access_token"),
              "");
    EXPECT_EQ(capture.messagesAt("WRN").size(), 1u);
}

} // namespace
