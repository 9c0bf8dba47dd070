// Where a document is in its life, as its broker keeps it: its status, the one storage activity
// in progress, the load and close requests, how the kit connection ended and the follow-me
// slideshow. Every field is atomic, so any thread may read and set it; the broker's poll thread
// makes the transitions.
#pragma once

#include <atomic>
#include <cstdint>

/// Where the document is in its life. Read from other threads, so every field is atomic.
class DocumentState
{
public:
    enum class Status : std::uint8_t
    {
        None = 0,
        Downloading = 1,
        Loading = 2,
        Live = 3,
        Destroying = 4,
        Destroyed = 5
    };

    /// The one storage activity in progress.
    enum class Activity : std::uint8_t
    {
        None = 0,
        Rename = 1,
        SaveAs = 2,
        Conflict = 3,
        Save = 4,
        Upload = 5,
        SyncFileTimestamp = 6
    };

    /// How the connection to the kit ended, if it did.
    enum class KitDisconnected : std::uint8_t
    {
        No = 0,
        Normal = 1,
        Unexpected = 2
    };

    /// "Status::None" ..., "Activity::None" ..., "KitDisconnected::No" ...
    static const char* toString(Status status);
    static const char* toString(Activity activity);
    static const char* toString(KitDisconnected disconnected);

    Status status() const { return _status.load(); }
    /// Assigns without checking the transition (TRC "Setting DocumentState from <old> to
    /// <new>").
    void setStatus(Status newStatus);
    /// Loaded, then Live (TRC "Setting DocumentState to Loaded and Live").
    void setLive();
    /// Past Live: the document is going away.
    bool isMarkedToDestroy() const { return status() > Status::Live; }

    Activity activity() const { return _activity.load(); }
    /// Stores `activity` unchecked (TRC "Setting Document Activity from <old> to <new>");
    /// only `startActivity` and `endActivity` call it.
    void setActivity(Activity activity);

    bool isLoaded() const { return _loaded.load(); }
    void setLoaded() { _loaded = true; }
    bool isCloseRequested() const { return _closeRequested.load(); }
    void setCloseRequested() { _closeRequested = true; }
    bool isUnloadRequested() const { return _unloadRequested.load(); }
    void setUnloadRequested(bool requested = true) { _unloadRequested = requested; }
    bool isInteractive() const { return _interactive.load(); }
    void setInteractive(bool interactive) { _interactive = interactive; }

    KitDisconnected kitDisconnected() const { return _kitDisconnected.load(); }
    void setKitDisconnected(KitDisconnected value) { _kitDisconnected = value; }

    // The follow-me slideshow; the client sessions keep them.
    bool isFollowMeActive() const { return _followMeActive.load(); }
    void setFollowMeActive(bool active) { _followMeActive = active; }
    std::int32_t followMeEffect() const { return _followMeEffect.load(); }
    void setFollowMeEffect(std::int32_t effect) { _followMeEffect = effect; }
    std::int32_t followMeSlide() const { return _followMeSlide.load(); }
    void setFollowMeSlide(std::int32_t slide) { _followMeSlide = slide; }
    std::int32_t followMePresenterView() const { return _followMePresenterView.load(); }
    void setFollowMePresenterView(std::int32_t view) { _followMePresenterView = view; }

private:
    std::atomic<Status> _status{Status::None};
    std::atomic<Activity> _activity{Activity::None};
    std::atomic<bool> _loaded{false};
    std::atomic<bool> _closeRequested{false};
    std::atomic<bool> _unloadRequested{false};
    std::atomic<KitDisconnected> _kitDisconnected{KitDisconnected::No};
    std::atomic<bool> _interactive{false};
    std::atomic<bool> _followMeActive{false};
    std::atomic<std::int32_t> _followMeEffect{0};
    std::atomic<std::int32_t> _followMeSlide{-1};
    std::atomic<std::int32_t> _followMePresenterView{-1};
};
