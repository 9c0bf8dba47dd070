// Media served in ranges: the bytes a media element gets through `MediaRangeStream`, one 4 MiB
// range after the other (each over the file opened anew, as each range request opens it), beside
// a plain read of the same file with the same buffer. The file is read once before, so both read
// from the page cache.

#include "bench/BenchSupport.hpp"
#include "platform/ui/MediaRangeStream.hpp"
#include "test/TempFolder.hpp"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::uint64_t RangeBytes = 4 * 1024 * 1024;
constexpr std::size_t BufferBytes = 256 * 1024;

/// The benchmarks' file: 64 MiB of varied bytes.
const std::string& mediaFile()
{
    static const testsupport::TempFolder folder("mediarangebench");
    static const std::string path = [&]
    {
        const std::string file = folder.path("media.bin");
        std::string block(1024 * 1024, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) ^ (i >> 7));
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 64; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return file;
    }();
    return path;
}

std::uint64_t fileSize()
{
    int error = 0;
    const std::shared_ptr<ui::FileStream> file = ui::FileStream::open(mediaFile(), error);
    return file ? file->size().value_or(0) : 0;
}

void BM_MediaRangeStream(benchmark::State& state)
{
    const std::uint64_t size = fileSize();
    std::vector<char> buffer(BufferBytes);
    std::uint64_t total = 0;
    for (auto _ : state)
    {
        for (std::uint64_t first = 0; first < size; first += RangeBytes)
        {
            int error = 0;
            std::shared_ptr<ui::FileStream> file = ui::FileStream::open(mediaFile(), error);
            if (!file)
            {
                state.SkipWithError("the file does not open");
                return;
            }
            ui::MediaRangeStream range(std::move(file), first, std::min(RangeBytes, size - first));
            for (;;)
            {
                const std::optional<std::size_t> count = range.read(buffer.data(), buffer.size());
                if (!count || *count == 0)
                    break;
                total += *count;
            }
        }
    }
    if (total != size * static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("the ranges did not give the whole file");
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_RawRead(benchmark::State& state)
{
    std::vector<char> buffer(BufferBytes);
    std::uint64_t total = 0;
    for (auto _ : state)
    {
        const int fd = ::open(mediaFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            state.SkipWithError("the file does not open");
            return;
        }
        for (;;)
        {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count <= 0)
                break;
            total += static_cast<std::uint64_t>(count);
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

} // namespace

int main(int argc, char** argv)
{
    // Into the page cache before either runs.
    if (fileSize() == 0)
        return 1;
    benchmark::RegisterBenchmark("BM_RawRead", BM_RawRead)->UseRealTime();
    benchmark::RegisterBenchmark("BM_MediaRangeStream", BM_MediaRangeStream)->UseRealTime();
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("ranges / raw read, real time");
    reporter.printRatio("64 MiB in 4 MiB ranges", "BM_MediaRangeStream/real_time",
                        "BM_RawRead/real_time", BenchSupport::Time::Real);
    BenchSupport::printTitle("goals");
    // Throughput: the raw read's time over the ranges' time.
    const double throughput =
        reporter.has("BM_MediaRangeStream/real_time")
            ? reporter.ratio("BM_RawRead/real_time", "BM_MediaRangeStream/real_time",
                             BenchSupport::Time::Real)
            : 0;
    BenchSupport::reportGoal("MB/s through MediaRangeStream / raw read", throughput,
                             BenchSupport::Goal::AtLeast, 0.8);
    return 0;
}
