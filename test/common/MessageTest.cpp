/*
 * Checks how a Message splits a raw frame into id, forward token, payload, tokens and type, and
 * that the exceptions can be caught through their bases. Most tests build a Message from a literal
 * frame and compare what its accessors return. Ids come from one counter shared by the process, so
 * tests either compare ids relative to each other or, for absolute numbers, run in a process of
 * their own. Frame types are table-driven, and the trace line is read through a log capture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "test/CaseNames.hpp"

namespace
{

std::string dataOf(const Message& m)
{
    return std::string(m.data().begin(), m.data().end());
}

TEST(MessageTest, FirstIdsOfProcessAreO1AndO2)
{
    // A fresh process (the test re-executes itself), so no other message
    // has taken a number yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process reports through its exit code: 0 only if both ids are right. The empty
    // pattern accepts whatever the child prints to stderr.
    EXPECT_EXIT(
        {
            const Message first("a", 1, Message::Dir::Out);
            const Message second("b", 1, Message::Dir::Out);
            std::exit(first.id() == "o1" && second.id() == "o2" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The letter shows the direction while the number goes on across both, so "o5" is followed by
// "i6". No other message may be created between the two, or the difference is no longer 1.
TEST(MessageTest, IdsShareOneCounter)
{
    const Message out("x", 1, Message::Dir::Out);
    const Message in("y", 1, Message::Dir::In);
    ASSERT_EQ(out.id()[0], 'o');
    ASSERT_EQ(in.id()[0], 'i');
    EXPECT_EQ(std::stoull(in.id().substr(1)), std::stoull(out.id().substr(1)) + 1);
}

struct TypeCase
{
    const char* name;
    std::string frame;
    Message::Type type;
};

class MessageType : public testing::TestWithParam<TypeCase>
{
};

// type() and detectType() must agree on the same message, so both are compared with the expected
// type.
TEST_P(MessageType, Detected)
{
    const Message m(GetParam().frame, Message::Dir::Out);
    EXPECT_EQ(m.type(), GetParam().type);
    EXPECT_EQ(m.detectType(), GetParam().type);
}

// The cases pin the order of the rules. A known first word, colon included, makes a frame Binary
// even if it ends in a brace. Otherwise the last byte decides: '}' or ']' gives JSON, so "x {}"
// followed by a line feed is Text. A forward token is taken off before the first word is looked
// at.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageType,
    testing::Values(TypeCase{"Blanks", "    ", Message::Type::Text},
                    TypeCase{"Empty", "", Message::Type::Text},
                    TypeCase{"Plain", "status: ok", Message::Type::Text},
                    TypeCase{"TileCombine", "tilecombine: part=0\n\x89PNG", Message::Type::Binary},
                    TypeCase{"ShortestBinaryWord", "krp: x", Message::Type::Binary},
                    TypeCase{"LongestBinaryWord", "zstdvectorprimitivesdelta: a",
                             Message::Type::Binary},
                    TypeCase{"BinaryWordPrefixOnly", "tile:s x", Message::Type::Text},
                    TypeCase{"BinaryWordWithoutColon", "tile x", Message::Type::Text},
                    TypeCase{"BinaryWinsOverJson", "delta: {}", Message::Type::Binary},
                    TypeCase{"JsonBrace", "commandvalues: {\"a\":1}", Message::Type::JSON},
                    TypeCase{"JsonBracket", "x [1]", Message::Type::JSON},
                    TypeCase{"LineFeedAfterBrace", "x {}\n", Message::Type::Text},
                    TypeCase{"ForwardedBinary", "child-42 tile: part=0", Message::Type::Binary}),
    testsupport::ByName());

TEST(MessageTest, ForwardTokenSplitOff)
{
    // All three blanks after the forward token are dropped, and the token itself is not counted in
    // tokens(), so index 0 is "tile:".
    const Message m("child-42   tile: part=0", Message::Dir::Out);
    EXPECT_EQ(m.forwardToken(), "child-42");
    EXPECT_EQ(dataOf(m), "tile: part=0");
    ASSERT_EQ(m.tokens().size(), 2u);
    EXPECT_EQ(m.tokens()[0], "tile:");
    EXPECT_TRUE(m.firstTokenMatches("tile:"));
    // The whole token is compared, colon included, so a mere prefix does not match.
    EXPECT_FALSE(m.firstTokenMatches("tile"));

    const Message plain("tile: part=0", Message::Dir::Out);
    EXPECT_EQ(plain.forwardToken(), "");
    EXPECT_EQ(dataOf(plain), "tile: part=0");

    // A frame that is nothing but a forward token leaves an empty payload, which has no tokens and
    // counts as Text.
    const Message only("client-7", Message::Dir::Out);
    EXPECT_EQ(only.forwardToken(), "client-7");
    EXPECT_TRUE(only.data().empty());
    EXPECT_TRUE(only.tokens().empty());
    EXPECT_EQ(only.type(), Message::Type::Text);

    // A dash behind the first word does not make a forward token.
    const Message later("cmd a-b", Message::Dir::Out);
    EXPECT_EQ(later.forwardToken(), "");
    // A null pointer gives an empty token whatever the length, and a length of 0 does so whatever
    // the text.
    EXPECT_EQ(Message::forwardToken(nullptr, 3), "");
    EXPECT_EQ(Message::forwardToken("a-b", 0), "");
}

// A message built from a moved vector must be indistinguishable from one built from a string, over
// frames with and without a forward token, blanks only and empty.
TEST(MessageTest, TakenBufferReadsAsACopiedOne)
{
    for (const char* text : {"tile: part=0 width=256\n\x89PNG tail", "child-42   tile: part=0",
                             "client-7", "client-7   ", "   ", "", "a b {\"c\":1}"})
    {
        const std::string frame = text;
        SCOPED_TRACE(frame);
        const Message copied(frame, Message::Dir::Out);
        std::vector<char> bytes(frame.begin(), frame.end());
        // Taken before the move, because bytes gives up its storage. Moving a vector hands over
        // the same allocation, so an equal address later shows that nothing was copied.
        const char* buffer = bytes.data();
        const Message taken(std::move(bytes), Message::Dir::Out);
        EXPECT_EQ(copied.forwardToken(), taken.forwardToken());
        EXPECT_EQ(dataOf(copied), dataOf(taken));
        EXPECT_EQ(copied.type(), taken.type());
        // Stops here on a mismatch, since the loop below indexes both lists by the length of the
        // first.
        ASSERT_EQ(copied.tokens().size(), taken.tokens().size());
        for (std::size_t i = 0; i < copied.tokens().size(); ++i)
            EXPECT_EQ(copied.tokens()[i], taken.tokens()[i]);
        // Without a forward token the message holds the very bytes it was given.
        if (copied.forwardToken().empty() && !frame.empty())
        {
            // This also holds for the blanks-only frame: its payload is empty, yet the storage
            // must still be the buffer passed in.
            EXPECT_EQ(buffer, taken.data().data());
        }
    }
}

TEST(MessageTest, BlanksOnlyAndNull)
{
    const Message blanks("   ", Message::Dir::Out);
    EXPECT_TRUE(blanks.data().empty());
    EXPECT_TRUE(blanks.tokens().empty());
    EXPECT_EQ(blanks.size(), 0u);

    // The length of 10 must not lead to a read through the null pointer.
    const Message null(nullptr, 10, Message::Dir::In);
    EXPECT_TRUE(null.data().empty());
    EXPECT_EQ(null.forwardToken(), "");

    // A negative length counts as empty, so "a-b" is not picked up as a forward token either.
    const Message negative("a-b c", -1, Message::Dir::Out);
    EXPECT_TRUE(negative.data().empty());
    EXPECT_EQ(negative.forwardToken(), "");
}

TEST(MessageTest, TokensOnlyOfFirstLine)
{
    Message m("tile: part=0 width=256\n\x89PNG binary tail", Message::Dir::Out);
    EXPECT_EQ(m.tokens().size(), 3u);
    EXPECT_EQ(m.firstLine(), "tile: part=0 width=256");
    // The size covers the whole payload, not just the first line: 22 characters, the line feed and
    // 16 bytes after it make 39.
    EXPECT_EQ(m.size(), 39u);

    Message noLineFeed("a b", Message::Dir::Out);
    EXPECT_EQ(noLineFeed.firstLine(), "a b");
}

// The payload begins right behind the first token, blanks kept, and runs to the end of the
// message, past line feeds. It is empty unless the first non-blank character there is a brace or
// bracket, which is why "x a{" gives nothing.
TEST(MessageTest, JsonPayload)
{
    const Message m("commandvalues: {\"a\":1}\nmore", Message::Dir::Out);
    EXPECT_EQ(m.jsonPayload(), " {\"a\":1}\nmore");
    EXPECT_EQ(Message("x [1,2]", Message::Dir::Out).jsonPayload(), " [1,2]");
    EXPECT_EQ(Message("x a{", Message::Dir::Out).jsonPayload(), "");
    EXPECT_EQ(Message("x", Message::Dir::Out).jsonPayload(), "");
    EXPECT_EQ(Message("child-1 y   {}", Message::Dir::Out).jsonPayload(), "   {}");
}

TEST(MessageTest, AbbreviatedAndContains)
{
    const Message m("status: " + std::string(600, 'x'), Message::Dir::Out);
    const std::string abbreviated = m.abbreviated();
    EXPECT_EQ(abbreviated.substr(0, m.id().size() + 1), m.id() + ' ');
    // The text has 608 characters; 500 of them are kept and 3 more are added, after the id and one
    // blank.
    EXPECT_EQ(abbreviated.size(), m.id().size() + 1 + 500 + 3);

    // What a log line shows of a message hides its secrets and escapes its control bytes.
    const Message secret("load a\x01\r password=hunter2\nnext", Message::Dir::Out);
    // Just the first line is shown, so "next" is missing from the expected text.
    EXPECT_EQ(secret.id() + " load a\\x01\\r password=<hidden>", secret.abbreviated());

    EXPECT_TRUE(m.dataContains("status"));
    EXPECT_TRUE(m.dataContains(""));
    EXPECT_FALSE(m.dataContains("url"));
    EXPECT_FALSE(Message("ab", Message::Dir::Out).dataContains("abc"));
}

TEST(MessageTest, TileHash)
{
    Message m("tile: x", Message::Dir::Out);
    EXPECT_EQ(m.tileHash(), 0u);
    m.setTileHash(1234);
    EXPECT_EQ(m.tileHash(), 1234u);
}

TEST(MessageTest, TraceLineOnConstruction)
{
    // The capture has to exist before the message, since the constructor writes the line.
    Log::CaptureForTest capture(Log::Level::Trace);
    const Message m("status: ok\n", Message::Dir::Out);
    // The id in the searched text keeps lines of other messages out of the count. The trailing
    // line feed is not part of it.
    EXPECT_EQ(capture.count("Message " + m.id() + " status: ok"), 1u);
}

TEST(MessageTest, ExceptionFamily)
{
    try
    {
        // Caught below as BadRequestException, so callers handling that type also get this one.
        throw BadArgumentException("bad tile");
    }
    catch (const BadRequestException& e)
    {
        EXPECT_STREQ(e.what(), "bad tile");
    }

    // Takes the exception by value with its own type, so that type is what gets thrown. The text
    // is copied out because the exception object ends with its handler.
    const auto thrownAsRoot = [](auto exception)
    {
        try
        {
            throw exception;
        }
        catch (const ZiraException& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(thrownAsRoot(UnauthorizedRequestException("no token")), "no token");
    EXPECT_EQ(thrownAsRoot(BadRequestException("syntax")), "syntax");

    const UnauthorizedRequestException original("copy me");
    const UnauthorizedRequestException copy(original); // NOLINT: the copy is what is tested
    EXPECT_STREQ(copy.what(), "copy me");
    EXPECT_THROW(throw ZiraException("x"), std::runtime_error);
}

} // namespace
