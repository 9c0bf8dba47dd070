// The document state's names and its logged transitions; see DocumentState.hpp.

#include "wsd/DocumentState.hpp"

#include "common/Log.hpp"

const char* DocumentState::toString(Status status)
{
    // With no `default` label, the compiler can warn when a new enumerator has no case here. A
    // value outside the enum falls through to the "Unknown" return below.
    switch (status)
    {
    case Status::None:
        return "Status::None";
    case Status::Downloading:
        return "Status::Downloading";
    case Status::Loading:
        return "Status::Loading";
    case Status::Live:
        return "Status::Live";
    case Status::Destroying:
        return "Status::Destroying";
    case Status::Destroyed:
        return "Status::Destroyed";
    }
    return "Status::Unknown";
}

// Returns string literals, as its overloads do, so the pointer stays valid for the whole run and
// the caller frees nothing.
const char* DocumentState::toString(Activity activity)
{
    switch (activity)
    {
    case Activity::None:
        return "Activity::None";
    case Activity::Rename:
        return "Activity::Rename";
    case Activity::SaveAs:
        return "Activity::SaveAs";
    case Activity::Conflict:
        return "Activity::Conflict";
    case Activity::Save:
        return "Activity::Save";
    case Activity::Upload:
        return "Activity::Upload";
    case Activity::SyncFileTimestamp:
        return "Activity::SyncFileTimestamp";
    }
    return "Activity::Unknown";
}

const char* DocumentState::toString(KitDisconnected disconnected)
{
    switch (disconnected)
    {
    case KitDisconnected::No:
        return "KitDisconnected::No";
    case KitDisconnected::Normal:
        return "KitDisconnected::Normal";
    case KitDisconnected::Unexpected:
        return "KitDisconnected::Unexpected";
    }
    return "KitDisconnected::Unknown";
}

void DocumentState::setStatus(Status newStatus)
{
    // `exchange` stores and fetches in one atomic step, so the logged old status is the one really
    // replaced, even if two threads set it at once.
    const Status old = _status.exchange(newStatus);
    LOG_TRC("Setting DocumentState from " << toString(old) << " to " << toString(newStatus));
}

void DocumentState::setLive()
{
    LOG_TRC("Setting DocumentState to Loaded and Live");
    // Set before the status, so a thread that sees `Live` also finds `isLoaded()` true. Later
    // status changes leave this flag set.
    _loaded = true;
    setStatus(Status::Live);
}

void DocumentState::setActivity(Activity activity)
{
    // One atomic swap again: going from `Save` to `Upload` logs "from Activity::Save to
    // Activity::Upload".
    const Activity old = _activity.exchange(activity);
    LOG_TRC("Setting Document Activity from " << toString(old) << " to " << toString(activity));
}
