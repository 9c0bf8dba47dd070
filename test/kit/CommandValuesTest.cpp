// Command values: "commandvalues command=<name>" answered from the engine, with its refusals,
// the document-repair list enriched with user names, and the compressed vector-rendering frames.
// Through the emulated sockets against a fake server peer, on the stand-in engine.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

using namespace kittest;

namespace
{

// Text that is not JSON, or whose top level is not an object, makes Poco throw, which GoogleTest
// reports as a failure of the running test.
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

/// The bytes after the first line feed of a binary frame, decompressed.
std::string decompressedBody(const std::string& frame)
{
    // Only the first line feed separates header from body; the compressed bytes after it may
    // contain further ones.
    const std::size_t newline = frame.find('\n');
    // Each failure comes back as a marker text rather than an assertion, so the caller's
    // comparison prints which step went wrong.
    if (newline == std::string::npos)
        return "<no header>";
    const char* data = frame.data() + newline + 1;
    const std::size_t size = frame.size() - newline - 1;
    // The length is read from the zstd frame header and sizes the output in one go. A frame
    // written without its content size therefore counts as a failure here, even though zstd could
    // stream it.
    const unsigned long long length = ZSTD_getFrameContentSize(data, size);
    if (length == ZSTD_CONTENTSIZE_ERROR || length == ZSTD_CONTENTSIZE_UNKNOWN)
        return "<not a zstd frame>";
    std::string out(static_cast<std::size_t>(length), '\0');
    const std::size_t written = ZSTD_decompress(out.data(), out.size(), data, size);
    if (ZSTD_isError(written))
        return "<corrupt zstd frame>";
    out.resize(written);
    return out;
}

class CommandValuesTest : public KitSessionFixture
{
protected:
    // Every test starts with session "1" loaded for Alice as view 0, and with the frames that
    // loading produced taken away. The base class has to be set up first, because kit() and
    // engine() are used from here on.
    void SetUp() override
    {
        KitSessionFixture::SetUp();
        kit().loadSession("1", _file.url(), "author=Alice");
        kit().takeFrames();
    }

    /// The one reply of session `id` to `command`.
    std::string ask(const std::string& id, const std::string& command)
    {
        // What the engine still has to report is not the reply.
        EXPECT_TRUE(engine().waitForWorker(_kit.get()));
        // Pumping must come before the frames are dropped: a late engine report delivered
        // afterwards would start with the same "client-<id> " prefix and be taken for the reply.
        kit().pump();
        kit().takeFrames();
        kit().send("child-" + id + ' ' + command);
        // The trailing space belongs to the prefix; without it "client-1" would also match the
        // frames of a session "10".
        const std::string prefix = "client-" + id + ' ';
        EXPECT_TRUE(
            kit().waitForFrame([&](const std::string& f) { return f.rfind(prefix, 0) == 0; }))
            << command;
        // The first matching frame is the reply, returned without its prefix. On a timeout the
        // expectation above has already failed, and the empty string lets the caller go on without
        // reading a missing frame.
        const std::vector<std::string> frames = kit().framesStartingWith(prefix);
        return frames.empty() ? std::string() : frames.front().substr(prefix.size());
    }

    /// An edit made in view `viewId`, as the engine records it for undo.
    void editInView(int viewId, const std::string& text)
    {
        // The view is set first because the edit is recorded for the current view. The text goes
        // into the JSON unescaped, so it must not contain quotes or backslashes.
        ovkit::setView(engineDocument(), viewId);
        ovkit::postKemoCommand(engineDocument(), ".kemo:InsertText",
                               "{\"Text\":{\"type\":\"string\",\"value\":\"" + text + "\"}}",
                               false);
    }
};

} // namespace

class CommandValuesSyntaxTest : public CommandValuesTest,
                                public ::testing::WithParamInterface<const char*>
{
};

TEST_P(CommandValuesSyntaxTest, IsRefusedWithoutAskingTheEngine)
{
    // Loading has already called the engine; with the log cleared, the count below covers this one
    // command.
    engine().clearCallLog(_kit.get());
    EXPECT_EQ("error: cmd=commandvalues kind=syntax", ask("1", GetParam()));
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document.getCommandValues"));
}

// The first three are malformed: no argument, a wrong argument name, a surplus token. The last
// three are well formed but name commands that are refused with the same error, one of them with
// an argument after the name.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandValuesSyntaxTest,
    ::testing::Values("commandvalues", "commandvalues name=.kemo:StyleApply",
                      "commandvalues command=.kemo:StyleApply extra",
                      "commandvalues command=.kemo:VerifyPasswordToModify",
                      "commandvalues command=.kemo:VerifyPasswordToModify?password=secret",
                      "commandvalues command=.kemo:SlideContentHashes"),
    testsupport::byText([](const char* c) { return c; }));

TEST_F(CommandValuesTest, TheEnginesValuesAreTheReplyAndNoneIsAnEmptyObject)
{
    engine().clearCallLog(_kit.get());
    const std::string fonts = ask("1", "commandvalues command=.kemo:CharFontName");
    // An assertion rather than an expectation, since the substr below cuts off the length of this
    // prefix and would hand the parser nonsense otherwise.
    ASSERT_EQ(0u, fonts.rfind("commandvalues: ", 0)) << fonts;
    const Poco::JSON::Object::Ptr values =
        parseObject(fonts.substr(std::string("commandvalues: ").size()));
    EXPECT_EQ(".kemo:CharFontName", values->getValue<std::string>("commandName"));
    EXPECT_TRUE(values->getObject("commandValues"));
    // Calls outside the document are filtered out. Comparing the rest as a list also checks the
    // order: the session's view has to be current before the values are asked for.
    std::vector<std::string> documentCalls;
    for (const std::string& entry : engine().callLog(_kit.get()))
        if (entry.rfind("document.", 0) == 0)
            documentCalls.push_back(entry);
    EXPECT_EQ((std::vector<std::string>{"document.setView(0)",
                                        "document.getCommandValues(\".kemo:CharFontName\")"}),
              documentCalls);

    EXPECT_EQ("commandvalues: {}", ask("1", "commandvalues command=.kemo:NoSuchCommand"));
}

TEST_F(CommandValuesTest, DocumentRepairNamesTheUserOfEveryKnownView)
{
    // The second session becomes view 1, which is the key Bob's name is expected under below.
    kit().loadSession("2", _file.url(), "author=Bob");
    // A view the kit has no session for.
    const int stranger = ovkit::createView(engineDocument(), "");
    editInView(0, "a");
    editInView(1, "b");
    editInView(stranger, "c");
    editInView(0, "d");
    ovkit::setView(engineDocument(), 0);
    // Undo in view 0 takes back the newest edit, "d". That leaves "a", "b" and "c" in the undo
    // list, three actions of three views, and one action of Alice in the redo list.
    ovkit::postKemoCommand(engineDocument(), ".kemo:Undo", "", false);

    const std::string reply = ask("1", "commandvalues command=.kemo:DocumentRepair");
    ASSERT_EQ(0u, reply.rfind("commandvalues: ", 0)) << reply;
    const Poco::JSON::Object::Ptr root =
        parseObject(reply.substr(std::string("commandvalues: ").size()));
    EXPECT_EQ(".kemo:DocumentRepair", root->getValue<std::string>("commandName"));

    const Poco::JSON::Array::Ptr undo = root->getObject("Undo")->getArray("actions");
    ASSERT_EQ(3u, undo->size());
    std::map<int, std::string> names;
    for (std::size_t i = 0; i < undo->size(); ++i)
    {
        const Poco::JSON::Object::Ptr action = undo->getObject(static_cast<unsigned>(i));
        const int viewId = action->getValue<int>("viewId");
        if (viewId == stranger)
            EXPECT_FALSE(action->has("userName")) << "a view without a known user keeps no name";
        else
            names[viewId] = action->getValue<std::string>("userName");
    }
    EXPECT_EQ((std::map<int, std::string>{{0, "Alice"}, {1, "Bob"}}), names);

    const Poco::JSON::Array::Ptr redo = root->getObject("Redo")->getArray("actions");
    ASSERT_EQ(1u, redo->size());
    // The redo list gets its user names just as the undo list does.
    EXPECT_EQ("Alice", redo->getObject(0)->getValue<std::string>("userName"));
}

TEST_F(CommandValuesTest, VectorPrimitivesComeCompressedWithTheInputSequence)
{
    const std::shared_ptr<ChildSession> s = session("1");
    // Gives the session an input sequence that can be recognised in the header of the vector frame
    // below.
    kit().send("child-1 clientzoom tilepixelwidth=256 sequence=5");
    kit().pump();
    ASSERT_EQ(5, s->getInputSequence());

    const std::string command = ".kemo:VectorPrimitives?partid=3&x=1";
    const std::string frame = ask("1", "commandvalues command=" + command);
    EXPECT_EQ(0u, frame.rfind("zstdvectorprimitives: inputSequence=5\n", 0)) << frame.substr(0, 60);
    EXPECT_EQ(ovkit::getCommandValues(engineDocument(), command), decompressedBody(frame));
    EXPECT_TRUE(s->commandValues().isVectorRendering());
    // The part comes from the command's "partid=3"; asking for primitives both switches the
    // session to vector rendering and records the part.
    EXPECT_EQ(std::set<std::string>{"3"}, s->commandValues().getVectorParts());

    // The font frame carries no input sequence: its header ends right after the colon.
    const std::string fontFrame = ask("1", "commandvalues command=.kemo:VectorRenderingFont");
    EXPECT_EQ(0u, fontFrame.rfind("zstdvectorrenderingfont:\n", 0)) << fontFrame.substr(0, 60);
    EXPECT_EQ(ovkit::getCommandValues(engineDocument(), ".kemo:VectorRenderingFont"),
              decompressedBody(fontFrame));

    // Back to tiles.
    ask("1", "commandvalues command=.kemo:DrawFromTiles");
    // The content of the last reply is ignored, but ask() still fails the test if none arrives.
    EXPECT_FALSE(s->commandValues().isVectorRendering());
}
