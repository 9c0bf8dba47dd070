// A range of another stream: reads that stay inside the range whatever the inner position,
// seeks bounded by the range's length, its size, and inner failures passed on unchanged.

#include "platform/ui/MediaRangeStream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using ui::ContentStream;
using ui::MediaRangeStream;
using ui::MemoryStream;

namespace
{

/// A stream whose seeks or reads fail on demand.
class FailingStream final : public ContentStream
{
public:
    bool failSeek = false;
    bool failRead = false;
    std::optional<std::size_t> read(char* buffer, std::size_t size) override
    {
        return failRead ? std::nullopt : _inner.read(buffer, size);
    }
    std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin) override
    {
        return failSeek ? std::nullopt : _inner.seek(offset, origin);
    }
    std::optional<std::uint64_t> size() override { return _inner.size(); }

private:
    MemoryStream _inner{"0123456789"};
};

std::shared_ptr<ContentStream> digits()
{
    return std::make_shared<MemoryStream>("0123456789");
}

} // namespace

TEST(MediaRangeStreamTest, ReadsStayInsideTheRangeAndEndShort)
{
    const std::shared_ptr<ContentStream> inner = digits();
    MediaRangeStream range(inner, 3, 4);
    EXPECT_EQ(std::optional<std::uint64_t>(4), range.size());
    char buffer[8] = {};
    // A full read answers the whole count.
    ASSERT_EQ(std::optional<std::size_t>(2), range.read(buffer, 2));
    EXPECT_EQ("34", std::string(buffer, 2));
    // The inner stream moved elsewhere: the range reads on where it was.
    ASSERT_TRUE(inner->seek(0, ContentStream::Origin::End));
    ASSERT_EQ(std::optional<std::size_t>(2), range.read(buffer, 8));
    EXPECT_EQ("56", std::string(buffer, 2));
    // At the end: nothing, which is short of any count asked.
    EXPECT_EQ(std::optional<std::size_t>(0), range.read(buffer, 8));
    EXPECT_EQ(std::optional<std::size_t>(0), range.read(buffer, 0));
    EXPECT_EQ(4U, range.position());
    EXPECT_EQ(4U, range.served());

    // Reading again after a seek back counts again as served.
    ASSERT_EQ(std::optional<std::uint64_t>(1), range.seek(1, ContentStream::Origin::Begin));
    EXPECT_EQ(std::optional<std::string>("456"), range.readToEnd());
    EXPECT_EQ(7U, range.served());
}

TEST(MediaRangeStreamTest, SeeksStayWithinTheLength)
{
    MediaRangeStream range(digits(), 2, 5);
    using Origin = ContentStream::Origin;
    struct Row
    {
        std::int64_t move;
        Origin origin;
        std::optional<std::uint64_t> result;
    };
    // Each row starts at position 2.
    const Row rows[] = {
        {0, Origin::Begin, 0},
        {5, Origin::Begin, 5},
        {6, Origin::Begin, std::nullopt},
        {-1, Origin::Begin, std::nullopt},
        {3, Origin::Current, 5},
        {4, Origin::Current, std::nullopt},
        {-2, Origin::Current, 0},
        {-3, Origin::Current, std::nullopt},
        {0, Origin::End, 5},
        {-5, Origin::End, 0},
        {-6, Origin::End, std::nullopt},
        {1, Origin::End, std::nullopt},
        {INT64_MIN, Origin::End, std::nullopt},
        {INT64_MAX, Origin::Current, std::nullopt},
    };
    for (const Row& row : rows)
    {
        ASSERT_EQ(std::optional<std::uint64_t>(2), range.seek(2, Origin::Begin));
        EXPECT_EQ(row.result, range.seek(row.move, row.origin))
            << row.move << " from " << static_cast<int>(row.origin);
        EXPECT_EQ(row.result.value_or(2), range.position());
    }
    EXPECT_EQ(std::optional<std::uint64_t>(5), range.size());
}

TEST(MediaRangeStreamTest, InnerFailuresArePassedOnAndMoveNothing)
{
    const auto inner = std::make_shared<FailingStream>();
    MediaRangeStream range(inner, 1, 5);
    char buffer[4] = {};
    inner->failSeek = true;
    EXPECT_EQ(std::nullopt, range.read(buffer, 4));
    inner->failSeek = false;
    inner->failRead = true;
    EXPECT_EQ(std::nullopt, range.read(buffer, 4));
    EXPECT_EQ(0U, range.position());
    EXPECT_EQ(0U, range.served());
    inner->failRead = false;
    ASSERT_EQ(std::optional<std::size_t>(4), range.read(buffer, 4));
    EXPECT_EQ("1234", std::string(buffer, 4));
}

TEST(MediaRangeStreamTest, ARangeBeyondTheInnerEndReadsWhatThereIs)
{
    MediaRangeStream range(digits(), 8, 5);
    EXPECT_EQ(std::optional<std::string>("89"), range.readToEnd());
    EXPECT_EQ(2U, range.served());
}
