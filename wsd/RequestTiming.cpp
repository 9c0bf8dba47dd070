// The pacing of a broker's requests and its save and upload managers; see RequestTiming.hpp,
// SaveManager.hpp and StorageManager.hpp.

#include "wsd/RequestTiming.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "wsd/SaveManager.hpp"
#include "wsd/StorageManager.hpp"

#include <algorithm>
#include <sstream>

namespace
{
std::chrono::milliseconds millisecondsSince(RequestTiming::Clock::time_point earlier,
                                            RequestTiming::Clock::time_point now)
{
    // duration_cast cuts toward zero, so 1.9 ms counts as 1 ms. The result is negative when
    // `earlier` lies after `now`; the callers don't clamp it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - earlier);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

// Both times start at `now`, so a fresh object has no request in flight, yet the first request is
// paced too. With a minimum of 500 ms, timeUntilNextRequest asked 200 ms after construction still
// gives 300 ms.
RequestTiming::RequestTiming(std::chrono::milliseconds minTimeBetweenRequests,
                             Clock::time_point now)
    : _minTimeBetween(minTimeBetweenRequests), _lastRequestTime(now), _lastResponseTime(now)
{
}

std::chrono::milliseconds RequestTiming::timeSinceLastRequest(Clock::time_point now) const
{
    return millisecondsSince(_lastRequestTime, now);
}

std::chrono::milliseconds RequestTiming::timeUntilNextRequest(Clock::time_point now,
                                                              bool hurry) const
{
    // A slow request stretches the pause after it. With a minimum of 500 ms and a last duration of
    // 2000 ms the delay is 2000 ms, or 200 ms with `hurry`. The division is on whole milliseconds,
    // so a delay below 10 ms becomes 0 in a hurry.
    std::chrono::milliseconds delay = std::max(_minTimeBetween, _lastRequestDuration);
    if (hurry)
        delay /= 10;
    // The smaller elapsed time belongs to the later event. With a request 900 ms ago, its response
    // 300 ms ago and a delay of 500 ms, 300 is taken and 200 ms remain. While a request is in
    // flight, the request time is the later one and decides.
    const std::chrono::milliseconds elapsed = std::min(millisecondsSince(_lastResponseTime, now),
                                                       millisecondsSince(_lastRequestTime, now));
    return elapsed < delay ? delay - elapsed : std::chrono::milliseconds(0);
}

namespace
{
// Picks the shorter of the two intervals that are switched on. Idle 30 s with autosave 300 s gives
// 30 s, idle 30 s with autosave 0 gives 30 s, and idle 0 with autosave 300 s gives 300 s. With
// both at 0 the result is 0, which needAutoSaveCheck reads as "no checks".
std::chrono::milliseconds checkIntervalOf(std::chrono::milliseconds idle,
                                          std::chrono::milliseconds autosave)
{
    if (idle < std::chrono::milliseconds(1) ||
        (autosave > std::chrono::milliseconds(0) && autosave < idle))
        return autosave;
    return idle;
}
} // namespace

SaveManager::SaveManager(std::chrono::milliseconds idleSaveInterval,
                         std::chrono::milliseconds autosaveInterval,
                         std::chrono::milliseconds minTimeBetweenSaves, Clock::time_point now)
    : RequestTiming(minTimeBetweenSaves, now), _idleSaveInterval(idleSaveInterval),
      _autosaveInterval(autosaveInterval),
      _checkInterval(checkIntervalOf(idleSaveInterval, autosaveInterval)),
      _lastAutosaveCheckTime(now)
{
    LOG_TRC("Created SaveManager: " <<
            [&]
            {
                std::ostringstream os;
                dumpState(os, ", ", now);
                return os.str();
            }());
}

bool SaveManager::needAutoSaveCheck(Clock::time_point now) const
{
    // Without this test a zero interval would make the comparison below true at once, and a check
    // would be reported as due on every call.
    if (_checkInterval <= std::chrono::milliseconds(0))
        return false;
    // The elapsed time is cut to whole seconds before it is compared, so an interval that isn't a
    // whole number of seconds takes effect at the next full one: 1500 ms is reached at 2 s, not at
    // 1.5 s.
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(now - _lastAutosaveCheckTime);
    return std::chrono::milliseconds(since) >= _checkInterval;
}

void SaveManager::postponeAutosave(Clock::time_point now, std::chrono::seconds delay)
{
    const Clock::time_point due = _lastAutosaveCheckTime + _autosaveInterval;
    const Clock::time_point wanted = now + delay;
    // A check that is already due later than wanted stays where it is; this method never brings
    // one forward. Example: last check at 0 s, autosave interval 60 s, now 50 s, delay 30 s. Due
    // is 60 s and wanted is 80 s, so the last-check time moves to 20 s. That time may even pass
    // `now`, and then needAutoSaveCheck sees a negative span and answers false.
    if (due < wanted)
    {
        const auto shift = std::chrono::duration_cast<std::chrono::milliseconds>(wanted - due);
        LOG_TRC("Autosave check postponed by " << shift.count() << "ms");
        _lastAutosaveCheckTime += shift;
    }
}

void SaveManager::setLastSaveResult(bool success, bool newVersion, Clock::time_point now)
{
    // The version counts independently of `success`; the two flags are handled apart.
    if (newVersion)
        ++_version;
    setLastResponseTime(now);
    // Measured from the request, for failed saves as well, and used by timeUntilNextRequest. A
    // save that took 3 s thus holds back the next one for up to 3 s after its response, even when
    // the configured minimum is shorter.
    setLastRequestDuration(millisecondsSince(getLastRequestTime(), now));
    if (success)
        resetFailureCount();
    else
        incrementFailureCount();
}

void SaveManager::dumpState(std::ostream& os, const std::string& separator,
                            Clock::time_point now) const
{
    // "last save timed-out" below compares against this value, and only while a save is in flight.
    // Once the response has arrived it reads false, however long the save took. "last save
    // successful" means that no failure is counted, so it also reads true before the first save.
    const auto timeoutMs = std::chrono::milliseconds(_savingTimeout);
    os << separator << "version: " << _version.load() << separator
       << "isSaving now: " << boolText(isSaving()) << separator
       << "idle-save enabled: " << boolText(_idleSaveInterval.count() > 0) << separator
       << "idle-save interval: " << _idleSaveInterval.count() << "ms" << separator
       << "auto-save enabled: " << boolText(_autosaveInterval.count() > 0) << separator
       << "auto-save interval: " << _autosaveInterval.count() << "ms" << separator
       << "check interval: " << _checkInterval.count() << "ms" << separator
       << "last auto-save check time: " << Util::formatTimeForLog(now, _lastAutosaveCheckTime)
       << separator << "auto-save check needed: " << boolText(needAutoSaveCheck(now)) << separator
       << "last save request: " << Util::formatTimeForLog(now, getLastRequestTime()) << separator
       << "last save response: " << Util::formatTimeForLog(now, getLastResponseTime()) << separator
       << "last save duration: " << getLastRequestDuration().count() << "ms" << separator
       << "min time between saves: " << getMinTimeBetweenRequests().count() << "ms" << separator
       << "file last modified time: " << Util::getIso8601Time(_fileLastModifiedTime) << separator
       << "saving-timeout: " << _savingTimeout.count() << 's' << separator
       << "last save timed-out: " << boolText(isSaving() && timeSinceLastRequest(now) >= timeoutMs)
       << separator << "last save successful: " << boolText(getFailureCount() == 0) << separator
       << "save failure count: " << getFailureCount();
}

StorageManager::StorageManager(std::chrono::milliseconds minTimeBetweenUploads,
                               Clock::time_point now)
    : RequestTiming(minTimeBetweenUploads, now)
{
    LOG_TRC("Created StorageManager: " <<
            [&]
            {
                std::ostringstream os;
                dumpState(os, ", ", now);
                return os.str();
            }());
}

// Keeps the current time and up to four different predecessors, oldest first. After recording A,
// B, C, D, E and F the current one is F and the list holds B, C, D, E. Repeating the current time
// changes nothing, and an empty current time is never moved into the list.
void StorageManager::recordStorageModifiedTime(const std::string& time)
{
    if (!_lastModifiedTime.empty() && _lastModifiedTime != time)
    {
        _earlierModifiedTimes.push_back(_lastModifiedTime);
        if (_earlierModifiedTimes.size() > 4)
            _earlierModifiedTimes.pop_front();
    }
    _lastModifiedTime = time;
}

bool StorageManager::isEarlierModifiedServerTime(const std::string& time) const
{
    // Compares the text exactly, so two spellings of one instant count as different times.
    return std::find(_earlierModifiedTimes.begin(), _earlierModifiedTimes.end(), time) !=
           _earlierModifiedTimes.end();
}

void StorageManager::setLastUploadResult(bool success, Clock::time_point now)
{
    const std::chrono::milliseconds duration = millisecondsSince(getLastRequestTime(), now);
    LOG_DBG("Upload " << (success ? "succeeded" : "failed") << " after " << duration.count()
                      << "ms");
    setLastResponseTime(now);
    setLastRequestDuration(duration);
    // The counter holds failures in a row: after three failed uploads one success sets it back to
    // 0.
    if (success)
        resetFailureCount();
    else
        incrementFailureCount();
}

void StorageManager::dumpState(std::ostream& os, const std::string& separator,
                               Clock::time_point now) const
{
    os << separator << "isUploading now: " << boolText(isUploading()) << separator
       << "last upload request time: " << Util::formatTimeForLog(now, getLastRequestTime())
       << separator
       << "last upload response time: " << Util::formatTimeForLog(now, getLastResponseTime())
       << separator << "last upload duration: " << getLastRequestDuration().count() << "ms"
       << separator << "min time between uploads: " << getMinTimeBetweenRequests().count() << "ms"
       << separator << "last modified time (on server): " << _lastModifiedTime << separator
       << "earlier modified times (on server): ";
    // Printed oldest first; with an empty list nothing follows the label.
    for (const std::string& time : _earlierModifiedTimes)
        os << '[' << time << ']';
    os << separator << "file last modified: " << Util::getIso8601Time(_fileLastModifiedTime)
       << separator << "last upload was successful: " << boolText(getFailureCount() == 0)
       << separator << "upload failure count: " << getFailureCount() << separator
       << "last upload size: " << _lastUploadSize;
}
