// The server's trace-event file; see TraceFile.hpp.

#include "common/TraceFile.hpp"

#include "common/Mutex.hpp"

namespace TraceFile
{

std::atomic<std::FILE*> traceEventFile{nullptr};

namespace
{
Mutex traceFileMutex;
} // namespace

void writeTraceEventRecord(const char* data, std::size_t length)
{
    MutexLock lock(traceFileMutex);
    // Re-read under the lock: the server may have closed the file since the caller's test.
    if (std::FILE* file = traceEventFile.load(std::memory_order_acquire))
        std::fwrite(data, 1, length, file);
}

void writeTraceEventRecord(std::string_view record)
{
    writeTraceEventRecord(record.data(), record.size());
}

std::FILE* setTraceEventFile(std::FILE* file)
{
    MutexLock lock(traceFileMutex);
    return traceEventFile.exchange(file, std::memory_order_acq_rel);
}

void closeTraceEventFile()
{
    MutexLock lock(traceFileMutex);
    std::FILE* file = traceEventFile.load(std::memory_order_acquire);
    if (!file)
        return;
    if (std::ftell(file) > 2)
        std::fseek(file, -2, SEEK_CUR);
    std::fputs("\n]\n", file);
    std::fclose(file);
    traceEventFile.store(nullptr, std::memory_order_release);
}

} // namespace TraceFile
