// The kit encodes the tiles of one render buffer on several threads at once.
#include "common/Png.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

TEST(PngConcurrencyTest, ParallelTilesOfOneBufferGiveTheSerialResult)
{
    // Eight tiles of 64 x 64 in a 256 x 128 buffer. Tile t sits at column t % 4 and row t / 4, so
    // tile 5 starts at (64, 64).
    constexpr int Tile = 64;
    constexpr int Columns = 4;
    constexpr int Rows = 2;
    constexpr int Width = Tile * Columns;
    constexpr int Height = Tile * Rows;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(Width) * Height * 4);
    // Only alpha varies. Colours stay 0, which is a valid premultiplied value at any alpha.
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<std::uint8_t>((i % 4 == 3) ? (i * 31) % 256 : 0);

    std::vector<std::vector<char>> serial(Columns * Rows);
    for (int t = 0; t < Columns * Rows; ++t)
        ASSERT_TRUE(Png::encodeSubBufferToPNG(buf.data(), (t % Columns) * Tile,
                                              (t / Columns) * Tile, Tile, Tile, Width, Height,
                                              serial[t], TVKIT_TILEMODE_BGRA));

    // Trace lines on, so the shared statistics are updated from every thread too.
    Log::CaptureForTest capture(Log::Level::Trace);
    for (int round = 0; round < 5; ++round)
    {
        std::vector<std::vector<char>> parallel(Columns * Rows);
        // Ints rather than a vector of bool, whose packed bits would make threads writing
        // neighbouring elements race.
        std::vector<int> ok(Columns * Rows, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < Columns * Rows; ++t)
            threads.emplace_back(
                [&, t]
                {
                    ok[t] = Png::encodeSubBufferToPNG(buf.data(), (t % Columns) * Tile,
                                                      (t / Columns) * Tile, Tile, Tile, Width,
                                                      Height, parallel[t], TVKIT_TILEMODE_BGRA);
                });
        // The results may be read only after every thread is joined.
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < Columns * Rows; ++t)
        {
            EXPECT_TRUE(ok[t]);
            EXPECT_EQ(parallel[t], serial[t]) << "tile " << t;
        }
    }
    // One line for each call: 5 rounds of 8 tiles make 40. The serial calls ran before the capture
    // began and are not counted.
    EXPECT_EQ(capture.count("PNG compression took "), 5u * Columns * Rows);
}
