// The tile cache of a warm document: 10,000 cached tiles spread over 10 parts.
//  - look-up and store of a 256 × 256 tile, beside a plain std::unordered_map of the same keys
//    and beside a memcpy of the raw tile;
//  - invalidating a screen of 16 × 8 tiles of one part through the cache's part index, beside a
//    scan of every entry.
// Blobs are the kit's own keyframes (kit/Delta.hpp).

#include "bench/BenchSupport.hpp"
#include "bench/TileSamples.hpp"
#include "wsd/TileCache.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{

using BenchSupport::keyframeOf;
using BenchSupport::Pixels;
using BenchSupport::textTile;
using BenchSupport::TileBytes;
constexpr int Side = BenchSupport::TileSide;
constexpr int Twips = BenchSupport::TileTwips;
constexpr int Parts = 10;
constexpr int Columns = 40;
constexpr int Rows = 25; // 40 × 25 × 10 parts = 10,000 tiles
constexpr int ScreenColumns = 16;
constexpr int ScreenRows = 8;

TileDesc tileAt(int part, int column, int row, TileWireId wid)
{
    TileDesc desc(0, std::to_string(part), 0, Side, Side, column * Twips, row * Twips, Twips, Twips,
                  1, 0, -1);
    desc.setWireId(wid);
    return desc;
}

/// The warm document: its keys in a shuffled order, a text tile's keyframe, and the cache and a
/// plain map holding the same keys (blank keyframes, so that 10,000 stay small).
struct Warm
{
    std::vector<TileDesc> keys;
    std::vector<char> textKeyframe = keyframeOf(textTile());
    TileCache cache{"file:///bench.odt", std::chrono::system_clock::time_point(), false};
    std::unordered_map<TileDesc, Tile, TileCache::KeyHash, TileCache::KeyEqual> map;

    Warm()
    {
        const std::vector<char> blank = keyframeOf(Pixels(TileBytes, 0xff));
        cache.setMaxCacheSize(std::uint64_t(1) << 40);
        TileWireId wid = 1;
        for (int part = 0; part < Parts; ++part)
            for (int row = 0; row < Rows; ++row)
                for (int column = 0; column < Columns; ++column)
                    keys.push_back(tileAt(part, column, row, wid++));
        std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
        for (const TileDesc& key : keys)
        {
            map.emplace(key, cache.saveDataToCache(key, blank.data(), blank.size()));
        }
    }
};

Warm& warm()
{
    static Warm w;
    return w;
}

void BM_CacheLookup(benchmark::State& state)
{
    Warm& w = warm();
    std::size_t i = 0;
    for (auto _ : state)
    {
        Tile tile = w.cache.lookupTile(w.keys[i++ % w.keys.size()]);
        benchmark::DoNotOptimize(tile);
    }
}

void BM_MapLookup(benchmark::State& state)
{
    Warm& w = warm();
    std::size_t i = 0;
    for (auto _ : state)
    {
        const auto it = w.map.find(w.keys[i++ % w.keys.size()]);
        Tile tile = it == w.map.end() ? Tile() : it->second;
        benchmark::DoNotOptimize(tile);
    }
}

/// A fresh keyframe of a text tile over a cached tile: the cache empties the tile and copies the
/// blob in.
void BM_CacheStore(benchmark::State& state)
{
    Warm& w = warm();
    const std::vector<char>& blob = w.textKeyframe;
    std::size_t i = 0;
    for (auto _ : state)
    {
        Tile tile = w.cache.saveDataToCache(w.keys[i++ % 64], blob.data(), blob.size());
        benchmark::DoNotOptimize(tile);
    }
    state.counters["bytes"] = double(blob.size());
}

/// The same copy into the plain map's entry of the key.
void BM_MapStore(benchmark::State& state)
{
    Warm& w = warm();
    const std::vector<char>& blob = w.textKeyframe;
    std::unordered_map<TileDesc, std::vector<char>, TileCache::KeyHash, TileCache::KeyEqual> map;
    for (const TileDesc& key : w.keys)
        map.emplace(key, std::vector<char>(64));
    std::size_t i = 0;
    for (auto _ : state)
    {
        std::vector<char>& data = map.find(w.keys[i++ % 64])->second;
        data.assign(blob.begin(), blob.end());
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["bytes"] = double(blob.size());
}

void BM_Memcpy256KiB(benchmark::State& state)
{
    const Pixels tile = textTile();
    BenchSupport::memcpyBaseline(state, tile.data(), TileBytes);
}

constexpr int ScreenX = 12 * Twips;
constexpr int ScreenY = 8 * Twips;
constexpr int ScreenWidth = ScreenColumns * Twips;
constexpr int ScreenHeight = ScreenRows * Twips;

void BM_InvalidateScreenIndexed(benchmark::State& state)
{
    Warm& w = warm();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            w.cache.invalidateTiles("3", 0, ScreenX, ScreenY, ScreenWidth, ScreenHeight, 0));
}

/// The same invalidation by visiting every cached tile.
void BM_InvalidateScreenScan(benchmark::State& state)
{
    Warm& w = warm();
    const std::string part = "3";
    const std::int64_t right = std::int64_t(ScreenX) + ScreenWidth;
    const std::int64_t bottom = std::int64_t(ScreenY) + ScreenHeight;
    for (auto _ : state)
    {
        for (const auto& [key, tile] : w.map)
        {
            const std::int64_t x = key.getTilePosX();
            const std::int64_t y = key.getTilePosY();
            if (key.getPart() == part && key.getMode() == 0 &&
                std::max<std::int64_t>(x, ScreenX) <= std::min(x + key.getTileWidth(), right) &&
                std::max<std::int64_t>(y, ScreenY) <= std::min(y + key.getTileHeight(), bottom))
                tile->invalidate();
        }
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_CacheLookup);
BENCHMARK(BM_MapLookup);
BENCHMARK(BM_CacheStore);
BENCHMARK(BM_MapStore);
BENCHMARK(BM_Memcpy256KiB);
BENCHMARK(BM_InvalidateScreenIndexed);
BENCHMARK(BM_InvalidateScreenScan);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    using BenchSupport::Time;
    BenchSupport::printTitle("tile cache of 10,000 tiles over 10 parts, CPU time (goals: look-up "
                             "<= 2x the map, scan >= 5x the indexed invalidation)");
    reporter.printRatio("look-up / plain map", "BM_CacheLookup", "BM_MapLookup", Time::Cpu);
    reporter.printRatio("store / plain map", "BM_CacheStore", "BM_MapStore", Time::Cpu);
    reporter.printRatio("store / memcpy 256 KiB", "BM_CacheStore", "BM_Memcpy256KiB", Time::Cpu);
    reporter.printRatio("scan / indexed invalidation (16x8)", "BM_InvalidateScreenScan",
                        "BM_InvalidateScreenIndexed", Time::Cpu);
    return 0;
}
