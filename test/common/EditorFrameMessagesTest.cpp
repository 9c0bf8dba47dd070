// The editor frame's allow-lists: one row per decision, with the warning it logs, and the
// decoding helpers that keep escapes and capitals from slipping past the lists.
#include "common/EditorFrameMessages.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// One decision of the allow-list: the text goes to isAllowed, and both the answer and the logged
// warning are compared. A refusal has to match its warning word for word, so rewording a log line
// means changing rows here too.
struct Row
{
    const char* name;
    // A std::string and not a C string, because a row may hold a NUL byte in the middle of its
    // text.
    std::string text;
    bool allowed;
    // The warning of a refusal; none for a text that passes.
    std::string warning;
};

class EditorFrameMessagesTest : public ::testing::TestWithParam<Row>
{
};

TEST_P(EditorFrameMessagesTest, Decides)
{
    const Row& row = GetParam();
    // Has to exist before isAllowed runs, or the warning goes by unseen. Each row gets its own
    // capture, so the warnings of an earlier row are not counted here.
    Log::CaptureForTest capture{Log::Level::Warning};
    EXPECT_EQ(EditorFrameMessages::isAllowed(row.text), row.allowed) << row.text;
    const auto warnings = capture.messagesAt("WRN");
    // Calling front() in the message does no harm when the list is empty: gtest evaluates what is
    // streamed only if the expectation fails, and then there is a warning to show.
    if (row.allowed)
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    else
    {
        // An ASSERT, since front() of an empty vector in the next line would be undefined. The
        // count also holds a refusal to a single warning.
        ASSERT_EQ(warnings.size(), 1u) << row.text;
        EXPECT_EQ(warnings.front(), row.warning);
    }
}

// The target begins with '#', a place within the document. The same command with an https target,
// or with a second key "url" beside "Url", is refused in the rows below.
const std::string openHyperlinkArgs = R"({"Url":{"type":"string","value":"#Heading1"}})";

INSTANTIATE_TEST_SUITE_P(
    Rows, EditorFrameMessagesTest,
    ::testing::Values(
        Row{"NulByte", std::string("key type=input\0char=65", 22), false,
            "editor frame: refused: a message with a NUL byte"},
        Row{"Empty", "", false, "editor frame: refused: an empty message"},
        Row{"OnlyBlanks", "   ", false, "editor frame: refused: an empty message"},
        Row{"KeyEvent", "key type=input char=97 key=0", true, ""},
        Row{"LeadingBlankKeepsFirstWord", " key type=input char=97", true, ""},
        Row{"NonAsciiFirstWord", "k\xc3\xa9y type=input", false,
            "editor frame: refused: k\xc3\xa9y is not plain ASCII"},
        Row{"NonAsciiLaterWord", "textinput id=0 text=\xc3\xa9", true, ""},
        Row{"RefusedCommand", "opendoc file:///etc/passwd", false,
            "editor frame: refused: opendoc names a local file, opens another document or "
            "updates the document's links"},
        Row{"LinkUpdate", "allowlinkupdate", false,
            "editor frame: refused: allowlinkupdate names a local file, opens another document "
            "or updates the document's links"},
        Row{"UnknownCapitals", "SAVEAS url=wopi:x", false,
            "editor frame: refused: SAVEAS is not allowed"},
        Row{"ShellCommand", "SAVECOMPLETED", true, ""},
        Row{"BridgeCallWord", "getAllPrefs", true, ""},
        Row{"HyperlinkWeb", "HYPERLINK https://example.org/a b", true, ""},
        Row{"HyperlinkMailtoUpper", "HYPERLINK MAILTO:someone@example.org", true, ""},
        Row{"HyperlinkFile", "HYPERLINK file:///etc/passwd", false,
            "editor frame: refused: HYPERLINK to file:///etc/passwd is not a web address"},
        Row{"HyperlinkNone", "HYPERLINK", false,
            "editor frame: refused: HYPERLINK to  is not a web address"},
        Row{"LinkedFileList", "linkedfile list", true, ""},
        Row{"LinkedFileOther", "linkedfile open 1", false,
            "editor frame: refused: linkedfile other than list names a local file"},
        Row{"PasteFormatWithCharset", "paste mimetype=TEXT/PLAIN;charset=utf-8\nhello", true, ""},
        Row{"PasteImage", "paste mimetype=image/png\n\x89PNG", true, ""},
        Row{"PasteOtherFormat", "paste mimetype=application/x-ole\ndata", false,
            "editor frame: refused: paste of application/x-ole is not of a listed format"},
        Row{"PasteWithoutFormat", "paste", false,
            "editor frame: refused: paste of  is not of a listed format"},
        Row{"OpenSettingsAlone", "OPENSETTINGS", true, ""},
        Row{"OpenSettingsBlank", "OPENSETTINGS ", true, ""},
        Row{"OpenSettingsSection64", "OPENSETTINGS " + std::string(64, 'a'), true, ""},
        Row{"OpenSettingsSection65", "OPENSETTINGS " + std::string(65, 'a'), false,
            "editor frame: refused: OPENSETTINGS names no section of the dialog"},
        Row{"OpenSettingsSectionSlash", "OPENSETTINGS ../ai", false,
            "editor frame: refused: OPENSETTINGS names no section of the dialog"},
        Row{"OpenSettingsLeadingBlank", " OPENSETTINGS ai", false,
            "editor frame: refused: OPENSETTINGS names no section of the dialog"},
        Row{"SaveAsWopiUpper", "saveas url=WOPI:doc format=docx", true, ""},
        Row{"SaveAsFile", "saveas url=file:///tmp/x.docx", false,
            "editor frame: refused: saveas to file:///tmp/x.docx is not to the WOPI host"},
        Row{"SaveAsWithoutUrl", "saveas format=docx", false,
            "editor frame: refused: saveas to  is not to the WOPI host"},
        Row{"KemoBold", "kemo .kemo:Bold", true, ""},
        Row{"KemoMacro", "kemo macro:///Standard.Module1.Main", false,
            "editor frame: refused: kemo macro:///Standard.Module1.Main is a script or a macro"},
        Row{"KemoWithoutCommand", "kemo", false,
            "editor frame: refused: kemo  is a script or a macro"},
        Row{"KemoLinkCommand", "kemo .kemo:UpdateAllLinks", false,
            "editor frame: refused: kemo .kemo:UpdateAllLinks updates the document's links"},
        Row{"KemoPercentEscapedName", "kemo .kemo:%55pdateAllLinks", false,
            "editor frame: refused: kemo .kemo:%55pdateAllLinks updates the document's links"},
        Row{"KemoJsonEscapedName", "kemo .kemo:\\u0055pdateAllLinks", false,
            "editor frame: refused: kemo .kemo:\\u0055pdateAllLinks updates the document's "
            "links"},
        Row{"KemoNameWithParameters", "kemo .kemo:EditLinks?x=1", false,
            "editor frame: refused: kemo .kemo:EditLinks?x=1 updates the document's links"},
        Row{"KemoEscapedDotAfterName", "kemo .kemo:EditLinks%2Ex", false,
            "editor frame: refused: kemo .kemo:EditLinks%2Ex updates the document's links"},
        Row{"KemoSigning", "kemo .kemo:SignSignatureLine", false,
            "editor frame: refused: kemo .kemo:SignSignatureLine is a signing command"},
        Row{"KemoNewWindow", "kemo .kemo:NewWindow", false,
            "editor frame: refused: kemo .kemo:NewWindow opens another window"},
        Row{"KemoFileSchemeUpper",
            R"(kemo .kemo:InsertGraphic {"Pic":{"type":"string","value":"FILE:///etc/x.png"}})",
            false, "editor frame: refused: kemo .kemo:InsertGraphic names a file"},
        Row{"KemoFileSchemeEscaped",
            R"(kemo .kemo:Bold {"A":{"type":"string","value":"\u0066ile%3A///x"}})", false,
            "editor frame: refused: kemo .kemo:Bold names a file"},
        Row{"KemoOpenHyperlinkInDocument", "kemo .kemo:OpenHyperlink " + openHyperlinkArgs, true,
            ""},
        Row{"KemoOpenHyperlinkSecondUrl",
            R"(kemo .kemo:OpenHyperlink {"Url":{"type":"string","value":"#a"},"url":{"type":"string","value":"https://x"}})",
            false, "editor frame: refused: kemo .kemo:OpenHyperlink has a file argument"},
        Row{"KemoOpenHyperlinkElsewhere",
            R"(kemo .kemo:OpenHyperlink {"Url":{"type":"string","value":"https://x"}})", false,
            "editor frame: refused: kemo .kemo:OpenHyperlink has a file argument"},
        Row{"KemoQueryFileName", "kemo .kemo:Open?FileName:string=x", false,
            "editor frame: refused: kemo .kemo:Open?FileName:string=x has a file argument"},
        Row{"KemoInsertDocName", R"(kemo .kemo:InsertDoc {"Name":{"type":"string","value":"x"}})",
            false, "editor frame: refused: kemo .kemo:InsertDoc has a file argument"},
        Row{"KemoOtherWithName", R"(kemo .kemo:Rename {"Name":{"type":"string","value":"x"}})",
            true, ""}),
    testsupport::ByName{});

TEST(EditorFrameMessagesCallTest, AdmitsOnlyTheBridgeCalls)
{
    Log::CaptureForTest capture{Log::Level::Warning};
    for (const char* name : {"applyAccountPresetList", "finishAccountPresetFile", "getAllPrefs",
                             "getBundledFile", "readLocalDocBytes", "saveCompleted", "serverEditor",
                             "setPref", "storeAccountPresetPart", "writeRemoteDocFile"})
        EXPECT_TRUE(EditorFrameMessages::isAllowedCall(name)) << name;
    // Has to come before the refused names below, which log their warnings into the same capture.
    EXPECT_TRUE(capture.messagesAt("WRN").empty());

    // "setpref" and "SetPref" differ from the admitted "setPref" in capitals only, so a name has
    // to match exactly. The empty name is refused as well.
    for (const char* name : {"setpref", "openFile", "", "SetPref"})
        EXPECT_FALSE(EditorFrameMessages::isAllowedCall(name)) << name;
    EXPECT_EQ(capture.count("editor frame: refused: the call openFile is not allowed"), 1u);
}

TEST(EditorFrameMessagesHelpersTest, KemoCommandName)
{
    using EditorFrameMessages::kemoCommandName;
    // The result is what stands between the prefix ".kemo:" and the first '?', '.' or '#', or the
    // end of the text.
    EXPECT_EQ(kemoCommandName(".kemo:Open"), "Open");
    EXPECT_EQ(kemoCommandName(".kemo:Open?Url:string=x"), "Open");
    // Cutting at a dot matters for a text like EditLinks%2Ex: decoded it is EditLinks.x, and only
    // the cut name EditLinks is recognised as a command that updates links.
    EXPECT_EQ(kemoCommandName(".kemo:Open.Two"), "Open");
    EXPECT_EQ(kemoCommandName(".kemo:Open#x"), "Open");
    // A bare prefix and a text without the prefix give the same empty result, so a caller cannot
    // tell the two apart by it.
    EXPECT_EQ(kemoCommandName(".kemo:"), "");
    // Capitals count in the prefix, so .KEMO: is not taken for it.
    EXPECT_EQ(kemoCommandName(".KEMO:Open"), "");
    EXPECT_EQ(kemoCommandName("macro:Open"), "");
}

TEST(EditorFrameMessagesHelpersTest, PercentDecodeAscii)
{
    using EditorFrameMessages::percentDecodeAscii;
    // 0x55 is 'U' and 0x64 is 'd'; the characters between the escapes are copied.
    EXPECT_EQ(percentDecodeAscii("%55p%64ate"), "Update");
    // 0x7F is the highest value that gets decoded, and its hex digits may be written in either
    // case.
    EXPECT_EQ(percentDecodeAscii("%7f%7F"), "\x7f\x7f");
    // Beyond ASCII, not two hex digits, or too close to the end: copied.
    EXPECT_EQ(percentDecodeAscii("%80%C3%A9"), "%80%C3%A9");
    // G is no hex digit, and after the last '%' one character is left where two are needed.
    EXPECT_EQ(percentDecodeAscii("%G1%1"), "%G1%1");
    // A '%' at the very end must not lead to a read past the text.
    EXPECT_EQ(percentDecodeAscii("%"), "%");
    // Only %25 is decoded, to '%'. The 41 behind it is copied and the resulting %41 is not looked
    // at again, so the outcome is not "A".
    EXPECT_EQ(percentDecodeAscii("%2541"), "%41"); // one pass only
}

TEST(EditorFrameMessagesHelpersTest, UnescapeJsonAscii)
{
    using EditorFrameMessages::unescapeJsonAscii;
    // The doubled backslash is C++ spelling; the helper sees a single one, followed by u0055.
    EXPECT_EQ(unescapeJsonAscii("\\u0055pdate"), "Update");
    // The expected literal is in two pieces because a hex escape swallows every hex digit that
    // follows: "\x7fb" would be read as the one value 0x7fb instead of 0x7f and a b.
    EXPECT_EQ(unescapeJsonAscii("a\\u007Fb"), "a\x7f"
                                              "b");
    // 0xE9 is 233 and so above 127: the escape is copied as it stands.
    EXPECT_EQ(unescapeJsonAscii("\\u00e9"), "\\u00e9");
    // Three hex digits where an escape needs four.
    EXPECT_EQ(unescapeJsonAscii("\\u005"), "\\u005");
    // JSON knows only the small u, so a capital one starts no escape.
    EXPECT_EQ(unescapeJsonAscii("\\U0055"), "\\U0055");
    EXPECT_EQ(unescapeJsonAscii("\\u00G5"), "\\u00G5");
}

TEST(EditorFrameMessagesHelpersTest, CountKeys)
{
    using EditorFrameMessages::countKeys;
    // The colon may follow the closing quote directly, after a blank, or after a tab and a line
    // break. The raw string holds the tab and the line break as real characters, so reformatting
    // it would change the test.
    EXPECT_EQ(countKeys(R"({"url":1,"url" :2,"url"	
:3})",
                        "url"),
              3u);
    EXPECT_EQ(countKeys(R"({"value":"url"})", "url"), 0u); // a value, not a key
    // The closing quote has to follow the key at once, so "urls" does not count as "url".
    EXPECT_EQ(countKeys(R"({"urls":1})", "url"), 0u);
    // In a query a key stands after '?' or '&' and before '=' or ':'; this text has one of each.
    EXPECT_EQ(countKeys("x?url=a&url:b", "url"), 2u);
    // A blank in front does not start a key.
    EXPECT_EQ(countKeys("x url=a", "url"), 0u);
    // At the very start or reaching the very end: never a key.
    EXPECT_EQ(countKeys("url=a", "url"), 0u);
    EXPECT_EQ(countKeys("x?url", "url"), 0u);
    EXPECT_EQ(countKeys(R"({"url")", "url"), 0u);
    // An empty key would otherwise match at every position, so it counts as not found.
    EXPECT_EQ(countKeys("anything", ""), 0u);
}

} // namespace

// The vector scans must find exactly the bytes the byte-by-byte one finds, whatever the bytes
// (high ones included, where a signed comparison would go wrong) and wherever in the block.
TEST(EditorFrameMessagesHelpersTest, EveryMarkScanFindsTheSameBytes)
{
    // A scan takes blocks of 64 bytes and writes one 64-bit word for each, hence Blocks words of
    // output for Blocks * 64 bytes of input.
    constexpr std::size_t Blocks = 8;
    std::string bytes(Blocks * 64, '\0');
    // Steps of 7, shifted by one more in each block, keep two blocks from holding the same bytes
    // at the same offsets: byte 0 is 0, byte 64 is (448 + 1) % 256 = 193. Byte 19 is 133, which is
    // negative where char is signed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 64) % 256);
    const auto scans = EditorFrameMessages::markScansForTest();
    // An ASSERT, because the first scan is taken with front() below.
    ASSERT_FALSE(scans.empty());
    std::vector<std::uint64_t> expected(Blocks);
    // The first scan serves as the reference for all others.
    scans.front().second(bytes.data(), Blocks, expected.data());
    // Without this, scans that all find nothing would agree with each other and pass.
    EXPECT_NE(expected[0], 0u);
    for (const auto& [name, scan] : scans)
    {
        // Every bit is set beforehand, so a scan that leaves a word unwritten, or only adds bits
        // to it, shows up. The reference wrote into zeros above and is run once more here, into
        // ones.
        std::vector<std::uint64_t> bits(Blocks, ~std::uint64_t{0});
        scan(bytes.data(), Blocks, bits.data());
        EXPECT_EQ(bits, expected) << name;
    }
}
