// The kit session's engine commands ("kemo"): what reaches the engine (command text, argument
// text and whether the engine is to report the result) or the reply instead, the clipboard
// copies it marks, the document-size probe, the signing arguments and the read-only gate of
// macros. Against the stand-in engine, whose call log shows each posted command.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

constexpr const char* PostCall = "document.postKemoCommand(";

std::string posted(const std::string& command, const std::string& arguments, bool notify)
{
    return std::string(PostCall) + '"' + command + "\", \"" + arguments + "\", " +
           (notify ? "true" : "false") + ')';
}

/// A load token whose value is percent-encoded, as the server writes it.
std::string token(const std::string& name, const std::string& value)
{
    return name + '=' + Uri::encode(value, " ,/?:@&=+$#%\"{}[]");
}

class KemoCommandTest : public KitSessionFixture
{
protected:
    /// Runs `line` in session `id` as the dispatcher would: its result, with the commands it
    /// posted and the frames it sent.
    bool run(const std::string& id, const std::string& line)
    {
        // The table looks at what is posted: an export that a command starts ends at once.
        engine().setNextExportOutcome(engineDocument(), "DONE");
        engine().clearCallLog(_kit.get());
        kit().takeFrames();
        const bool result = session(id)->handleCommand(line.data(), static_cast<int>(line.size()));
        _posts.clear();
        for (const std::string& call : engine().callLog(_kit.get()))
            if (call.rfind(PostCall, 0) == 0)
                _posts.push_back(call);
        _frames = kit().takeFrames();
        return result;
    }

    std::vector<std::string> _posts;
    std::vector<std::string> _frames;
};

struct KemoRow
{
    const char* line;
    /// The command, argument text and notify flag posted; no command when nothing is posted.
    const char* command;
    const char* arguments;
    bool notify;
    /// The one reply, or null for none.
    const char* reply;
    bool copying;
};

class KemoTableTest : public KemoCommandTest, public ::testing::WithParamInterface<KemoRow>
{
};

constexpr const char* Syntax = "client-1 error: cmd=kemo kind=syntax";

} // namespace

TEST_P(KemoTableTest, PostsOrReplies)
{
    kit().loadSession("1", _file.url());
    const KemoRow& row = GetParam();

    const bool result = run("1", row.line);
    EXPECT_EQ(row.command != nullptr, result);
    if (row.command != nullptr)
        EXPECT_EQ(std::vector<std::string>{posted(row.command, row.arguments, row.notify)}, _posts);
    else
        EXPECT_TRUE(_posts.empty()) << _posts.front();
    if (row.reply != nullptr)
        EXPECT_EQ(std::vector<std::string>{row.reply}, _frames);
    else
        EXPECT_TRUE(_frames.empty()) << _frames.front();
    EXPECT_EQ(row.copying, session("1")->clipboard().isCopyingToClipboard());
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, KemoTableTest,
    ::testing::Values(
        KemoRow{"kemo", nullptr, nullptr, false, Syntax, false},
        KemoRow{"kemo .kemo:SetVideoPoster", nullptr, nullptr, false, Syntax, false},
        KemoRow{"kemo .kemo:setvideoposter?x=1", nullptr, nullptr, false, Syntax, false},
        KemoRow{"kemo .kemo:SetVideoPosterFrame", ".kemo:SetVideoPosterFrame", "", false, nullptr,
                false},
        KemoRow{"kemo .kemo:Undo", ".kemo:Undo", "", true, nullptr, false},
        KemoRow{"kemo .kemo:Undo x", ".kemo:Undo", "x", true, nullptr, false},
        KemoRow{R"(kemo .kemo:InsertText {"Text":{"type":"string","value":"a  b"}})",
                ".kemo:InsertText", R"({"Text":{"type":"string","value":"a  b"}})", false, nullptr,
                false},
        // Saving goes through "save"; a graphic of the selection is no save.
        KemoRow{"kemo .kemo:Save", nullptr, nullptr, false, nullptr, false},
        KemoRow{"kemo .kemo:SaveAs {}", nullptr, nullptr, false, nullptr, false},
        KemoRow{"kemo .kemo:SaveGraphic", ".kemo:SaveGraphic", "", false, nullptr, false},
        KemoRow{"kemo .kemo:Copy", ".kemo:Copy", "", true, nullptr, true},
        KemoRow{"kemo .kemo:CopyHyperlinkLocation", ".kemo:CopyHyperlinkLocation", "", false,
                nullptr, true},
        // No files on the clipboard: the paste itself goes to the engine.
        KemoRow{"kemo .kemo:Paste", ".kemo:Paste", "", true, nullptr, false},
        KemoRow{"kemo .kemo:LanguageStatus?x=a b", ".kemo:LanguageStatus?x=a b", "", false, nullptr,
                false},
        KemoRow{"kemo .kemo:AddToWordbook?x=a b", ".kemo:AddToWordbook?x=a b", "", true, nullptr,
                false},
        KemoRow{"kemo vnd.pelzeph.script:Standard.Module1.Main?language=Basic",
                "vnd.pelzeph.script:Standard.Module1.Main?language=Basic", "", true, nullptr,
                false},
        // Without signing data the signing command goes as sent.
        KemoRow{"kemo .kemo:ExportToPDF", ".kemo:ExportToPDF", "", false, nullptr, false}),
    [](const ::testing::TestParamInfo<KemoRow>& testCase)
    {
        std::string name;
        for (const char* c = testCase.param.line; *c && name.size() < 40; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name + '_' + std::to_string(testCase.index);
    });

TEST_F(KemoCommandTest, ASaveCommandFromTheClientIsRefusedInTheLog)
{
    kit().loadSession("1", _file.url());
    Log::CaptureForTest log(Log::Level::Error);
    EXPECT_FALSE(run("1", "kemo .kemo:Save"));
    EXPECT_EQ(1u, log.count("Unexpected KEMO Save command in client"));
}

TEST_F(KemoCommandTest, DocumentPropertiesCarryTheSizeOfTheFirstFileThatExists)
{
    testsupport::TempFolder folder("kemo-size");
    const std::string path = folder.path("doc.odt");
    const std::string jail = "jail=file://" + path;
    kit().loadSession("1", _file.url(), jail);

    EXPECT_TRUE(run("1", "kemo .kemo:SetDocumentProperties"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:SetDocumentProperties", "", false)}, _posts)
        << "no file: as sent";

    folder.write("doc.odt.uploading", std::string(1234, 'x'));
    EXPECT_TRUE(run("1", "kemo .kemo:SetDocumentProperties"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:SetDocumentProperties?FileSize:string=1234",
                                              "", false)},
              _posts);

    folder.write("doc.odt", "12345");
    EXPECT_TRUE(run("1", "kemo .kemo:SetDocumentProperties"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:SetDocumentProperties?FileSize:string=5", "",
                                              false)},
              _posts);

    EXPECT_TRUE(run("1", "kemo .kemo:SetDocumentProperties {}"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:SetDocumentProperties", "{}", false)}, _posts)
        << "with arguments: as sent";
}

TEST_F(KemoCommandTest, SigningCommandsCarryTheUsersSigningArguments)
{
    kit().loadSession(
        "1", _file.url(),
        token("authorprivateinfo", R"({"SignatureCert":"C  1","SignatureKey":"K 2"})"));
    kit().loadSession("2", _file.url(),
                      token("authorprivateinfo", R"({"SignatureCert":"C","SignatureKey":""})"));

    const std::string arguments = R"({"SignatureCert":{"type":"string","value":"C  1"},)"
                                  R"("SignatureKey":{"type":"string","value":"K 2"}})";
    for (const char* command :
         {".kemo:Signature", ".kemo:InsertSignatureLine", ".kemo:ExportToPDF"})
    {
        EXPECT_TRUE(run("1", std::string("kemo ") + command));
        EXPECT_EQ(std::vector<std::string>{posted(command, arguments, false)}, _posts);
    }
    EXPECT_TRUE(run("1", "kemo .kemo:ExportToPDF {}"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:ExportToPDF", "{}", false)}, _posts)
        << "the client's own arguments stay";

    EXPECT_TRUE(run("2", "kemo .kemo:Signature"));
    EXPECT_EQ(std::vector<std::string>{posted(".kemo:Signature", "", false)}, _posts)
        << "an empty key: no signing arguments";
}

TEST_F(KemoCommandTest, AReadOnlyViewRunsNoMacroButPostsOtherCommands)
{
    kit().loadSession("1", _file.url(), "readonly=1");

    EXPECT_FALSE(run("1", "kemo vnd.pelzeph.script:Standard.Module1.Main?language=Basic"));
    EXPECT_TRUE(_posts.empty());
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=kemo kind=notallowed"}, _frames);

    // The engine view is read-only and refuses the edit itself.
    EXPECT_TRUE(run("1", R"(kemo .kemo:InsertText {"Text":{"type":"string","value":"x"}})"));
    EXPECT_EQ(1u, _posts.size());
    EXPECT_EQ("true", engine().getViewSetting(engineDocument(), 0, "readonly"));
    EXPECT_TRUE(run("1", "kemo .kemo:Undo"));
    ASSERT_TRUE(kit().waitForFrame(
        "client-1 kemocommandresult: {\"commandName\":\".kemo:Undo\",\"success\":false}"));
}
