// The clipboard record stream: written records read back as they were, and streams that end
// short, announce more than they hold or lie about their lengths.

#include "kit/ClipboardData.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Items = std::vector<std::pair<std::string, std::string>>;

Items itemsOf(const ClipboardData& data)
{
    EXPECT_EQ(data._mimeTypes.size(), data._content.size());
    Items items;
    for (std::size_t i = 0; i < data.size(); ++i)
        items.emplace_back(data._mimeTypes[i], data._content[i]);
    return items;
}

TEST(ClipboardDataTest, RecordsAreWrittenInTheirExactForm)
{
    std::string out;
    ClipboardData::appendRecord(out, "text/plain", "ab");
    ClipboardData::appendRecord(out, "image/png", std::string(16, '\0'));
    ClipboardData::appendRecord(out, "text/html", "");
    EXPECT_EQ(std::string("text/plain\n2\nab\nimage/png\n10\n") + std::string(16, '\0') +
                  "\ntext/html\n0\n\n",
              out);
}

TEST(ClipboardDataTest, WrittenItemsAreReadBack)
{
    const std::string binary("\0\n\r\xff\n", 5);
    for (const Items& items : {Items{}, Items{{"text/plain", ""}},
                               Items{{"text/plain;charset=utf-8", "line\nnext\n"},
                                     {"text/html", "<p>x</p>"},
                                     {"image/png", binary},
                                     {"text/plain", std::string(0x1234, 'x')}}})
    {
        std::string stream;
        for (const auto& [type, content] : items)
            ClipboardData::appendRecord(stream, type, content);
        ClipboardData data;
        std::istringstream in(stream);
        EXPECT_TRUE(data.read(in));
        EXPECT_EQ(items, itemsOf(data)) << items.size();
    }
}

TEST(ClipboardDataTest, StreamsThatAreNotAsWrittenKeepWhatReadWhole)
{
    struct Case
    {
        const char* what;
        std::string stream;
        bool clean;
        Items items;
    };
    for (const Case& c : {
             Case{"truncated content", "a\n2\nab\nb\n5\nabc", false, {{"a", "ab"}}},
             Case{"a length beyond what the stream holds", "a\nff\nabc\n", false, {}},
             Case{"the largest length", "a\n7fffffffffffffff\nabc\n", false, {}},
             Case{"a length past 64 bits", "a\nffffffffffffffffffff\nabc\n", false, {}},
             Case{"no closing line feed at the end", "a\n2\nab", true, {{"a", "ab"}}},
             Case{
                 "an empty line goes with the line after it", "\nx\na\n1\nb\n", true, {{"a", "b"}}},
             Case{"a prefix and blanks in the length", "a\n 0x2\nab\n", true, {{"a", "ab"}}},
             Case{"no digits read as zero", "a\nzz\n\n", true, {{"a", ""}}},
             Case{"a carriage return stays in the type", "a\r\n1\nb\n", true, {{"a\r", "b"}}},
             Case{"a type without a length", "a\n", true, {}},
         })
    {
        ClipboardData data;
        std::istringstream in(c.stream);
        EXPECT_EQ(c.clean, data.read(in)) << c.what;
        EXPECT_EQ(c.items, itemsOf(data)) << c.what;
    }

    ClipboardData data;
    std::istringstream in("a\n1\nb\nc\n-1\nx\n");
    EXPECT_THROW((void)data.read(in), std::length_error);
    EXPECT_EQ((Items{{"a", "b"}}), itemsOf(data)) << "what was read before stays";
}

} // namespace
