// A broker's upload timing and results: the stored file's modification times as the storage
// reported them, the last upload's size and the uploaded file's time. The broker's poll thread.
#pragma once

#include "wsd/RequestTiming.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>

/// Upload timing and results. Poll thread.
class StorageManager : public RequestTiming
{
public:
    explicit StorageManager(std::chrono::milliseconds minTimeBetweenUploads,
                            Clock::time_point now = Clock::now());

    bool isUploading() const { return isActive(); }
    /// The stored file's modification time as the storage reported it; "" before.
    const std::string& getLastModifiedServerTimeString() const { return _lastModifiedTime; }
    /// Stores `time`; a different earlier one joins the earlier times (at most 4 kept).
    void recordStorageModifiedTime(const std::string& time);
    /// Whether `time` is one of the earlier times.
    bool isEarlierModifiedServerTime(const std::string& time) const;
    std::uint64_t getLastUploadSize() const { return _lastUploadSize; }
    void setLastUploadSize(std::uint64_t size) { _lastUploadSize = size; }
    /// The modification time of the file last uploaded or downloaded.
    std::chrono::system_clock::time_point getFileLastModifiedTime() const
    {
        return _fileLastModifiedTime;
    }
    void setFileLastModifiedTime(std::chrono::system_clock::time_point time)
    {
        _fileLastModifiedTime = time;
    }
    /// Records an upload's answer at `now`: its duration, and the failure count reset on
    /// success or raised on failure.
    void setLastUploadResult(bool success, Clock::time_point now);

    void dumpState(std::ostream& os, const std::string& separator, Clock::time_point now) const;

private:
    std::chrono::system_clock::time_point _fileLastModifiedTime{};
    std::string _lastModifiedTime;
    std::deque<std::string> _earlierModifiedTimes;
    std::uint64_t _lastUploadSize = 0;
};
