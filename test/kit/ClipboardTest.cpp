// The kit session's text selection, clipboard and paste against the stand-in engine: the
// selection in the forms asked for, a copy handed out as a clipboard file, a clipboard filled
// from a file that is then gone, pastes of text, HTML and pictures that change the document, and
// the system clipboard of the desktop shell (text, and files that the clipboard names).

#include "InsertionTestSupport.hpp"

#include "common/ProcUtil.hpp"
#include "common/Util.hpp"
#include "kit/ClipboardData.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kittest;

namespace
{

/// The header of a GIF picture of the size, as much as the stand-in reads.
std::string gifHeader(unsigned width, unsigned height)
{
    std::string gif = "GIF89a";
    for (const unsigned value : {width, height})
    {
        gif += static_cast<char>(value & 0xFF);
        gif += static_cast<char>(value >> 8);
    }
    return gif + std::string("\0\0\0;", 4);
}

/// A clipboard record's length.
std::string hex(std::size_t n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%zx", n);
    return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class ClipboardTest : public InsertionFixture
{
protected:
    void load(const std::string& name, const std::string& content)
    {
        _document = std::make_unique<TempDocument>(name, content);
        kit().loadSession("1", _document->url());
        kit().takeFrames();
    }

    /// "paste mimetype=<type>\n<base64 of content>".
    static std::string pasteOf(const std::string& mimeType, const std::string& content)
    {
        return "paste mimetype=" + mimeType + '\n' + Util::base64Encode(content);
    }

    std::unique_ptr<TempDocument> _document;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The selection as text

TEST_F(ClipboardTest, TheSelectionComesInTheFormsAskedFor)
{
    load("a.odt", "Hello <b>\nWorld\nrest\n");

    EXPECT_TRUE(run("1", "gettextselection mimetype=text/plain;charset=utf-8"));
    EXPECT_EQ(std::vector<std::string>{"client-1 textselectioncontent: "}, _frames)
        << "nothing selected still answers its prefix";

    selectParagraphs("1", 0, 1);
    EXPECT_TRUE(run("1", "gettextselection mimetype=text/plain;charset=utf-8"));
    EXPECT_EQ(std::vector<std::string>{"client-1 textselectioncontent: Hello <b>\nWorld"}, _frames);

    // Several types: one JSON object, its members in name order.
    EXPECT_TRUE(run("1", "gettextselection mimetype=text/plain,text/html"));
    ASSERT_EQ(1u, _frames.size());
    const std::string prefix = "client-1 textselectioncontent:\n";
    ASSERT_EQ(prefix, _frames[0].substr(0, prefix.size()));
    const std::string json = _frames[0].substr(prefix.size());
    EXPECT_LT(json.find("\"text/html\""), json.find("\"text/plain\"")) << json;
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(json);
    ASSERT_TRUE(object);
    EXPECT_EQ("Hello <b>\nWorld", object->getValue<std::string>("text/plain"));
    EXPECT_EQ("<!DOCTYPE html><html><body><p>Hello &lt;b&gt;</p><p>World</p></body></html>",
              object->getValue<std::string>("text/html"));
}

TEST_F(ClipboardTest, ASelectionHoldingAnObjectIsComplex)
{
    load("a.odt", "before\n" + ObjectMark + "image 2x2\nafter\n");
    selectParagraphs("1", 0, 2);
    EXPECT_TRUE(run("1", "gettextselection mimetype=text/plain,text/html"));
    EXPECT_EQ(std::vector<std::string>{"client-1 complexselection:"}, _frames);
}

TEST_F(ClipboardTest, OnASlideOnlyTheFirstTypeIsAnswered)
{
    load("a.odp", "@slide One\nfirst line\nsecond line\n");
    ASSERT_TRUE(
        run("1", "selectobjects ids=" + std::to_string(engine().objectId(engineDocument(), 0, 1))));
    EXPECT_TRUE(run("1", "gettextselection mimetype=text/plain;charset=utf-8,text/html"));
    EXPECT_EQ(std::vector<std::string>{"client-1 textselectioncontent: second line"}, _frames);
}

TEST_F(ClipboardTest, AMalformedRequestIsRefusedBeforeTheEngine)
{
    load("a.odt", "Hello\n");
    for (const char* line :
         {"gettextselection", "gettextselection mimetype=,,", "gettextselection type=text/plain",
          "gettextselection mimetype=text/plain more"})
    {
        EXPECT_FALSE(run("1", line)) << line;
        EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=gettextselection kind=syntax"},
                  _frames)
            << line;
        EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.getSelectionTypeAndText"));
    }
}

// ---------------------------------------------------------------------------------------------
// The engine clipboard through files

TEST_F(ClipboardTest, ACopyIsHandedOutAsAClipboardFile)
{
    load("a.odt", "Hello\nWorld\n");
    selectParagraphs("1", 0, 0);
    ASSERT_TRUE(run("1", "kemo .kemo:Copy"));
    ASSERT_TRUE(
        kit().waitForFrame("client-1 clipboardchanged: text/plain;charset=utf-8,text/html"));
    {
        TestClipboard& shell = TestClipboard::instance();
        std::lock_guard<std::mutex> lock(shell.mutex);
        EXPECT_EQ(
            (std::vector<std::vector<std::string>>{{"text/plain;charset=utf-8", "text/html"}}),
            shell.announced)
            << "the system clipboard is offered the copy";
    }

    const std::string html = "<!DOCTYPE html><html><body><p>Hello</p></body></html>";
    struct Case
    {
        const char* line;
        const char* file;
        std::string content;
    };
    for (const Case& c : {Case{"getclipboard name=t1", "clipboard.t1",
                               "text/plain;charset=utf-8\n5\nHello\ntext/html\n" +
                                   hex(html.size()) + '\n' + html + '\n'},
                          Case{"getclipboard name=t2 mimetype=text/plain", "clipboard.t2",
                               R"({"text/plain":"Hello"})"},
                          // A list that names nothing asks for everything.
                          Case{"getclipboard name=t3 mimetype= sequence=1", "clipboard.t3",
                               "text/plain;charset=utf-8\n5\nHello\ntext/html\n" +
                                   hex(html.size()) + '\n' + html + '\n'}})
    {
        EXPECT_TRUE(run("1", c.line)) << c.line;
        EXPECT_EQ(std::vector<std::string>{"client-1 clipboardcontent: file=" + docs() + c.file},
                  _frames);
        EXPECT_EQ(c.content, readFile(docs() + c.file)) << c.line;
    }

    EXPECT_FALSE(run("1", "getclipboard name=a/b"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=getclipboard kind=syntax"}, _frames);
    EXPECT_FALSE(run("1", "getclipboard mimetype=text/plain"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=getclipboard kind=syntax"}, _frames);

    // Another view has copied nothing.
    kit().loadSession("2", _document->url());
    Log::CaptureForTest log(Log::Level::Warning);
    EXPECT_FALSE(run("2", "getclipboard name=t4"));
    EXPECT_EQ(std::vector<std::string>{"client-2 clipboardcontent: error"}, _frames);
    EXPECT_TRUE(log.contains("Get clipboard failed"));
    EXPECT_FALSE(exists(docs() + "clipboard.t4"));
}

TEST_F(ClipboardTest, TheKitGivesWhatWasOfferedLastFromAnyThread)
{
    load("a.odt", "Hello\nWorld\n");
    EXPECT_TRUE(ovkit::getClipboardContent(_kit.get(), {}).empty()) << "nothing offered yet";
    selectParagraphs("1", 0, 0);
    ASSERT_TRUE(run("1", "kemo .kemo:Copy"));
    ASSERT_TRUE(
        kit().waitForFrame("client-1 clipboardchanged: text/plain;charset=utf-8,text/html"));

    // Another view's copy is what the system clipboard was offered last.
    kit().loadSession("2", _document->url());
    selectParagraphs("2", 1, 1);
    ASSERT_TRUE(run("2", "kemo .kemo:Copy"));
    ASSERT_TRUE(
        kit().waitForFrame("client-2 clipboardchanged: text/plain;charset=utf-8,text/html"));

    engine().clearCallLog(_kit.get());
    std::vector<ovkit::ClipboardItem> items;
    std::thread other(
        [&]
        {
            ProcUtil::setThreadName("renderer");
            items = ovkit::getClipboardContent(_kit.get(), {"text/plain;charset=utf-8", "x/y"});
        });
    other.join();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("text/plain;charset=utf-8", items[0].mimeType);
    EXPECT_NE(std::string::npos, items[0].content.find("World")) << items[0].content;
    EXPECT_EQ("x/y", items[1].mimeType);
    EXPECT_EQ("", items[1].content);
    EXPECT_EQ(std::vector<std::string>{"kit.getClipboardContent([\"text/plain;charset=utf-8\", "
                                       "\"x/y\"]) on renderer"},
              engine().callLog(_kit.get()));

    // Every item for no list; nothing for types it has none of.
    const std::vector<ovkit::ClipboardItem> all = ovkit::getClipboardContent(_kit.get(), {});
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("text/html", all[1].mimeType);
    EXPECT_TRUE(ovkit::getClipboardContent(_kit.get(), {"image/png"}).empty());
}

TEST_F(ClipboardTest, AClipboardChangeForASessionThatIsGoneIsDropped)
{
    load("a.odt", "Hello\nWorld\n");
    kit().loadSession("2", _document->url());
    selectParagraphs("2", 0, 0);
    ASSERT_TRUE(run("2", "kemo .kemo:Copy"));
    // The engine's worker tells the view of its copy; before the kit takes that in, the session
    // goes.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    const std::string disconnect = "child-2 disconnect";
    ASSERT_TRUE(doc()->forwardToChild("child-2", {disconnect.begin(), disconnect.end()}));
    ASSERT_EQ(nullptr, session("2"));

    kit().pump();
    for (const std::string& frame : kit().takeFrames())
        EXPECT_EQ(std::string::npos, frame.find("clipboardchanged")) << frame;
}

TEST_F(ClipboardTest, ACopiedSlideLineIsAlsoItsPicture)
{
    load("a.odp", "@slide One\nfirst line\n");
    ASSERT_TRUE(
        run("1", "selectobjects ids=" + std::to_string(engine().objectId(engineDocument(), 0, 0))));
    ASSERT_TRUE(run("1", "kemo .kemo:Copy"));
    ASSERT_TRUE(kit().waitForFrame(
        "client-1 clipboardchanged: text/plain;charset=utf-8,text/html,image/png"));
    EXPECT_TRUE(run("1", "getclipboard name=p"));
    ClipboardData data;
    std::ifstream in(docs() + "clipboard.p", std::ios::binary);
    ASSERT_TRUE(data.read(in));
    EXPECT_EQ((std::vector<std::string>{"text/plain;charset=utf-8", "text/html", "image/png"}),
              data._mimeTypes);
    EXPECT_EQ("first line", data._content[0]);
    EXPECT_EQ("\x89PNG\r\n\x1a\n", data._content[2].substr(0, 8));
}

TEST_F(ClipboardTest, AClipboardFileFillsTheClipboardAndIsGone)
{
    load("a.odt", "Hello\n");
    struct Case
    {
        const char* what;
        std::string file;
        /// The items then on the view's clipboard, as records; empty when it was not set.
        std::string items;
    };
    const std::string html = "<!DOCTYPE html>\n<p>x</p>\n";
    for (const Case& c : {Case{"an HTML file is one item, whole", html,
                               "text/html\n" + hex(html.size()) + '\n' + html + '\n'},
                          Case{"a short record is dropped, those before it stay",
                               "text/plain\n2\nab\nimage/png\nff\nabc\n", "text/plain\n2\nab\n"},
                          Case{"an empty file sets nothing", "", ""}})
    {
        engine().clearCallLog(_kit.get());
        std::ofstream(docs() + "in.clip", std::ios::binary) << c.file;
        Log::CaptureForTest log(Log::Level::Warning);
        EXPECT_FALSE(run("1", "setclipboard name=in.clip")) << c.what;
        EXPECT_TRUE(_frames.empty()) << c.what;
        EXPECT_FALSE(exists(docs() + "in.clip")) << c.what;
        if (c.items.empty())
        {
            EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.setClipboard")) << c.what;
            EXPECT_TRUE(log.contains("Ignoring empty clipboard file")) << c.what;
            continue;
        }
        EXPECT_TRUE(run("1", "getclipboard name=out"));
        EXPECT_EQ(c.items, readFile(docs() + "clipboard.out")) << c.what;
    }

    // Pasting takes what was set.
    std::ofstream(docs() + "in.clip", std::ios::binary) << "text/plain\n4\n and\n";
    EXPECT_FALSE(run("1", "setclipboard name=in.clip"));
    ASSERT_TRUE(run("1", "kemo .kemo:Paste"));
    EXPECT_EQ(std::vector<std::string>{"Hello and"}, texts());
}

TEST_F(ClipboardTest, OnlyASimpleNameOfTheDocumentsFolderIsTaken)
{
    load("a.odt", "Hello\n");
    testsupport::TempFolder outside("kit-outside");
    outside.write("secret", "text/plain\n6\nsecret\n");
    // A file beside the documents folder, and a link in it that leads out.
    std::ofstream(docs() + "../beside", std::ios::binary) << "text/plain\n1\nx\n";
    std::filesystem::create_symlink(outside.path("secret"), docs() + "link");

    for (const char* line : {"setclipboard", "setclipboard name=", "setclipboard name=../beside",
                             "setclipboard name=a/b", "setclipboard name=..", "setclipboard x=y"})
    {
        EXPECT_FALSE(run("1", line)) << line;
        EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=setclipboard name=filename"},
                  _frames)
            << line;
    }
    EXPECT_TRUE(exists(docs() + "../beside"));

    Log::CaptureForTest log(Log::Level::Error);
    EXPECT_FALSE(run("1", "setclipboard name=link"));
    EXPECT_TRUE(log.contains("unable to open clipboard"));
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.setClipboard"));
    EXPECT_FALSE(exists(docs() + "link")) << "the link goes, not what it leads to";
    EXPECT_EQ("text/plain\n6\nsecret\n", outside.read("secret"));
}

// ---------------------------------------------------------------------------------------------
// Paste

struct PasteRow
{
    const char* what;
    std::string line;
    const char* reply;
    /// The document's paragraphs after it.
    std::vector<std::string> texts;
};

class PasteTableTest : public ClipboardTest, public ::testing::WithParamInterface<PasteRow>
{
};

TEST_P(PasteTableTest, PastesOrFallsBack)
{
    load("a.odt", "Hello\n");
    const PasteRow& row = GetParam();
    EXPECT_EQ(std::string(row.reply).rfind("error:", 0) != 0, run("1", row.line));
    EXPECT_EQ(std::vector<std::string>{std::string("client-1 ") + row.reply}, _frames);
    EXPECT_EQ(row.texts, texts());
}

INSTANTIATE_TEST_SUITE_P(
    Contents, PasteTableTest,
    ::testing::Values(
        PasteRow{"text",
                 "paste mimetype=text/plain;charset=utf-8\n" + Util::base64Encode(" abc"),
                 "pasteresult: success",
                 {"Hello abc"}},
        PasteRow{"text with line ends",
                 "paste mimetype=text/plain\n" + Util::base64Encode("\r\nx\ty\rz"),
                 "pasteresult: success",
                 {"Hello", "x y", "z"}},
        PasteRow{"HTML as its text",
                 "paste mimetype=text/html\n" +
                     Util::base64Encode("<html><head><title>t</title></head><body><p>a &amp; "
                                        "b</p><p>c&#33;</p></body></html>"),
                 "pasteresult: success",
                 {"Helloa & b", "c!"}},
        PasteRow{"a picture as an object line",
                 "paste mimetype=image/png\n" + Util::base64Encode(pngHeader(2, 3)),
                 "pasteresult: success",
                 {"Hello", ObjectMark + "image 2x3"}},
        PasteRow{"no line feed", "paste mimetype=text/plain", "pasteresult: fallback", {"Hello"}},
        PasteRow{
            "nothing after it", "paste mimetype=text/plain\n", "pasteresult: fallback", {"Hello"}},
        PasteRow{
            "no Base64", "paste mimetype=text/plain\nabcde", "pasteresult: fallback", {"Hello"}},
        PasteRow{"a type the engine does not take",
                 "paste mimetype=application/x-foo\n" + Util::base64Encode("abc"),
                 "pasteresult: fallback",
                 {"Hello"}},
        PasteRow{"no mime type",
                 "paste\n" + Util::base64Encode("abc"),
                 "error: cmd=paste kind=syntax",
                 {"Hello"}}),
    [](const ::testing::TestParamInfo<PasteRow>& testCase)
    {
        std::string name;
        for (const char* c = testCase.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(ClipboardTest, TheEngineGetsTheBytesAndTheMendedEmbedType)
{
    load("a.odt", "Hello\n");
    EXPECT_TRUE(run("1", "paste mimetype=application/x-quenby-embed-source-xml;x=1\n" +
                             Util::base64Encode("abc")));
    EXPECT_EQ(1u, engine().countCalls(_kit.get(),
                                      "document.paste(\"application/x-quenby-embed-source-xml;"
                                      "windows_formatname=\"Zeph Embed Source (XML)\"\", 3)"));
    EXPECT_TRUE(run("1", "paste mimetype=text/x-application/x-quenby-embed-source-xml\n" +
                             Util::base64Encode("abc")));
    EXPECT_EQ(
        1u, engine().countCalls(_kit.get(),
                                "document.paste(\"text/x-application/x-quenby-embed-source-xml\""));
}

TEST_F(ClipboardTest, AGifGoesInThroughAFileUnlessTheViewIsReadOnly)
{
    load("a.odt", "Hello\n");
    const std::string gif = gifHeader(4, 5);
    const std::string line = pasteOf("image/gif", gif);

    EXPECT_TRUE(run("1", line));
    EXPECT_EQ(std::vector<std::string>{"client-1 pasteresult: success"}, _frames);
    ASSERT_EQ(1u, _posts.size());
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.paste("));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(staging()))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(26u, files[0].size()) << files[0];
    EXPECT_EQ("paste-", files[0].substr(0, 6));
    EXPECT_EQ(gif, readFile(staging() + files[0]));
    EXPECT_NE(std::string::npos, _posts[0].find(".kemo:InsertGraphic")) << _posts[0];
    EXPECT_EQ((std::vector<std::string>{"Hello", ObjectMark + "image 4x5 " + files[0]}), texts());

    EXPECT_TRUE(run("1", line));
    EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(staging()),
                                std::filesystem::directory_iterator()))
        << "the same bytes, the same file";

    kit().loadSession("2", _document->url(), "readonly=1");
    EXPECT_TRUE(run("2", line));
    EXPECT_TRUE(_posts.empty());
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "document.paste(\"image/gif\""));
}

// ---------------------------------------------------------------------------------------------
// The desktop's clipboard

TEST_F(ClipboardTest, ThePasteOfTheSystemClipboardTakesWhatItOffers)
{
    load("a.odt", "Hello\n");
    TestClipboard::instance().offer(
        {{"text/html", "<p>no</p>"}, {"text/plain;charset=utf-8", " from outside"}});
    ASSERT_TRUE(run("1", "kemo .kemo:Paste"));
    EXPECT_EQ(std::vector<std::string>{"Hello from outside"}, texts());
    ASSERT_TRUE(kit().waitForFrame(
        "client-1 kemocommandresult: {\"commandName\":\".kemo:Paste\",\"success\":true}"));
}

TEST_F(ClipboardTest, FilesOnTheSystemClipboardAreInsertedInsteadOfPasted)
{
    load("a.odt", "Hello\n");
    testsupport::TempFolder files("kit-files");
    files.write("more.tvt", "from a file\n");
    files.write("picture.xyz", "?");
    TestClipboard::instance().offer(
        {{"text/uri-list", "file://" + files.path("picture.xyz") + "\r\nfile://" +
                               files.path("more.tvt") + "\r\n"}});

    ASSERT_TRUE(run("1", "kemo .kemo:Paste"));
    EXPECT_TRUE(_posts.empty()) << "the files went in: no paste";
    EXPECT_TRUE(contains(engine().callLog(_kit.get()),
                         "document.getClipboard([\"text/uri-list\", "
                         "\"text/x-vado-readable-uri-list\"], false)"));
    EXPECT_EQ((std::vector<std::string>{"Hellofrom a file"}), texts());

    // No files offered: the paste goes to the engine.
    TestClipboard::instance().offer({{"text/plain", "!"}});
    ASSERT_TRUE(run("1", "kemo .kemo:Paste"));
    EXPECT_EQ(1u, _posts.size());
    EXPECT_EQ((std::vector<std::string>{"Hellofrom a file!"}), texts());
}
