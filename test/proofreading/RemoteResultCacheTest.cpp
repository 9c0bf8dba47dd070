// The remote checkers' answer cache from its source: its hash against the sum as defined (one
// multiply-add per signed byte) at every length its ways of summing meet, and the order of
// its entries.

#include "proofreading/remote/ResultCache.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

namespace
{

using lingucomponent::remote::Errors;
using lingucomponent::remote::ResultCache;

std::uint64_t definedHash(std::string_view key)
{
    std::uint64_t h = key.size();
    for (const char c : key)
        h = h * 37 +
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(c)));
    return h;
}

TEST(RemoteResultCacheTest, TheHashIsTheDefinedSumAtEveryLength)
{
    std::mt19937 random(7);
    std::string key;
    for (std::size_t length = 0; length <= 1100; ++length)
    {
        EXPECT_EQ(definedHash(key), lingucomponent::remote::cacheHash(key)) << length;
        key += static_cast<char>(random());
    }
    key.resize(64 * 1024 + 5, '\x80');
    EXPECT_EQ(definedHash(key), lingucomponent::remote::cacheHash(key));
}

TEST(RemoteResultCacheTest, EntriesLeaveLeastRecentlyUsedFirst)
{
    const auto lock = std::lock_guard<std::recursive_mutex>(linguistic::GetLinguMutex());
    ResultCache cache;
    const auto errors = [](std::int32_t start)
    {
        Errors list(1);
        list[0].ErrorStart = start;
        return list;
    };
    for (std::int32_t i = 0; i < 10; ++i)
        cache.put(std::to_string(i), errors(i));
    cache.put("0", errors(100)); // replaced, and now the most recent
    ASSERT_TRUE(cache.get("1"));
    cache.put("10", errors(10));
    EXPECT_EQ(10u, cache.size());
    EXPECT_FALSE(cache.get("2"));
    EXPECT_EQ(100, cache.get("0")->at(0).ErrorStart);
    EXPECT_TRUE(cache.get("1"));
    EXPECT_FALSE(cache.get(""));
    cache.clear();
    EXPECT_EQ(0u, cache.size());
    EXPECT_FALSE(cache.get("0"));
}

} // namespace
