// A broker's save timing and results: the timed (idle and autosave) checks, the save time-out,
// the document's version and the saved file's time. The broker's poll thread; the version is
// also read from other threads.
#pragma once

#include "wsd/RequestTiming.hpp"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

/// Save timing and results. Poll thread.
class SaveManager : public RequestTiming
{
public:
    /// The check interval is the autosave interval when the idle-save interval is below 1
    /// or the autosave interval is positive and shorter; otherwise the idle-save interval.
    SaveManager(std::chrono::milliseconds idleSaveInterval,
                std::chrono::milliseconds autosaveInterval,
                std::chrono::milliseconds minTimeBetweenSaves,
                Clock::time_point now = Clock::now());

    bool isSaving() const { return isActive(); }
    std::chrono::milliseconds getIdleSaveInterval() const { return _idleSaveInterval; }
    std::chrono::milliseconds getAutosaveInterval() const { return _autosaveInterval; }
    std::chrono::milliseconds getCheckInterval() const { return _checkInterval; }
    std::chrono::seconds getSavingTimeout() const { return _savingTimeout; }
    void setSavingTimeout(std::chrono::seconds timeout) { _savingTimeout = timeout; }
    Clock::time_point getLastAutosaveCheckTime() const { return _lastAutosaveCheckTime; }
    void setLastAutosaveCheckTime(Clock::time_point time) { _lastAutosaveCheckTime = time; }
    int getVersion() const { return _version.load(); }
    /// The saved file's modification time the next upload is compared with; the epoch once
    /// a save was asked for.
    std::chrono::system_clock::time_point getFileLastModifiedTime() const
    {
        return _fileLastModifiedTime;
    }
    void setFileLastModifiedTime(std::chrono::system_clock::time_point time)
    {
        _fileLastModifiedTime = time;
    }

    /// A timed save check is due: a check interval above 0 and at least that long since the
    /// last check (in whole seconds).
    bool needAutoSaveCheck(Clock::time_point now) const;
    /// Keeps the next timed save at least `delay` after `now`.
    void postponeAutosave(Clock::time_point now, std::chrono::seconds delay);
    /// Records a save's answer: a new version with `newVersion`, the response time `now`,
    /// its duration, and the failure count reset on success or raised on failure.
    void setLastSaveResult(bool success, bool newVersion, Clock::time_point now);

    /// The manager's lines, each after `separator`.
    void dumpState(std::ostream& os, const std::string& separator, Clock::time_point now) const;

private:
    std::chrono::system_clock::time_point _fileLastModifiedTime{};
    const std::chrono::milliseconds _idleSaveInterval;
    const std::chrono::milliseconds _autosaveInterval;
    const std::chrono::milliseconds _checkInterval;
    std::chrono::seconds _savingTimeout{0};
    Clock::time_point _lastAutosaveCheckTime;
    std::atomic<int> _version{0};
};
