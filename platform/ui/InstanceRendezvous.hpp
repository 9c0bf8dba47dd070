// Where the instances of the application meet: a lock that the first instance of a name holds
// for its whole life, and a mailbox through which a later instance hands it a text and reads
// back its answer.
//
// Both live in a per-user folder (`folderFor`: the runtime folder of the session, else a folder
// under the data folder), made 0700 and refused when it is a link or another user's; their
// names are the SHA-1 of the instance name, so any name fits. The lock is an `flock` on
// "<hash>.lock": the system drops it when its process ends, however it ends. The mailbox is the
// Unix stream socket "<hash>.socket": the lock holder removes what a dead holder left there
// before it binds, and a holder that ends cleanly removes both files (`leave`). A folder too
// long for a socket address is reached through "/proc/self/fd/<the folder's handle>/", so the
// address fits whatever the folder. One hand-over is a header (the kind and the length of the text,
// two 64-bit numbers of the host's order), the text, and back the 64-bit answer; a text over
// `MaxHandOverBytes` is refused unread, and so is a peer of another user.
//
// The first instance's listener thread hands each text to a window of the UI thread as a
// WM_COPYDATA send (payload `CopyData`) and writes the procedure's answer back; a send that finds
// no window or is not taken within `SendTimeout` answers nothing (the connection closes), which
// the other instance reads as a failed hand-over.
//
// Threads: one object is used by one thread (the UI thread), besides its own listener thread,
// which touches only what was set before it started and the platform's `sendTimeout` and `wake`.
#pragma once

#include "platform/ui/Types.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace ui
{

class Platform;

class InstanceRendezvous
{
public:
    /// The longest text a hand-over may carry.
    static constexpr std::size_t MaxHandOverBytes = std::size_t(1) << 20;
    /// How long the listener waits for a hand-over's bytes, and for the window to take it.
    static constexpr std::chrono::milliseconds SendTimeout{10000};

    /// The folder for the lock and the mailbox: "$XDG_RUNTIME_DIR/<name>" when that variable
    /// holds an absolute path, else "<dataFolder>/instances".
    static std::string folderFor(const std::string& name, const std::string& dataFolder);

    /// Opens (or makes) the folder and the lock file of `instanceName` (UTF-16, hashed as
    /// UTF-8); `usable()` says whether that worked (an ERR line says why not).
    InstanceRendezvous(const std::u16string& instanceName, const std::string& folder);
    /// `leave()`.
    ~InstanceRendezvous();
    InstanceRendezvous(const InstanceRendezvous&) = delete;
    InstanceRendezvous& operator=(const InstanceRendezvous&) = delete;

    /// The clean end: stops the listener (answering the calling thread's sends until it has),
    /// removes the mailbox's socket file when this object made it and the lock file when it
    /// holds the lock, and releases the lock. Not usable afterwards.
    void leave();

    bool usable() const noexcept { return _lockFd >= 0; }
    const std::string& lockPath() const noexcept { return _lockPath; }
    const std::string& socketPath() const noexcept { return _socketPath; }

    enum class Lock : std::uint8_t
    {
        Acquired,
        /// Another process holds it still.
        Busy,
        /// Not usable, or the system refused the lock.
        Failed,
    };
    /// Takes the lock, waiting at most `timeout` while another process holds it. Taken once,
    /// it stays held until this object goes.
    Lock acquire(std::chrono::milliseconds timeout);
    bool holdsLock() const noexcept { return _locked; }

    /// The lock holder opens the mailbox and starts the listener thread, which sends each
    /// hand-over to `window` through `platform` (see the top). False (logged) without the lock,
    /// when it listens already, or when the socket cannot be made.
    bool listen(Platform& platform, WindowHandle window);

    enum class HandOver : std::uint8_t
    {
        /// The other instance took the text; `answer` holds what its window said.
        Answered,
        /// There is no mailbox, or none that listens (its instance is not so far, or gone).
        NoListener,
        /// The system refused the connection (EACCES, EPERM): the mailbox is not the caller's.
        AccessDenied,
        /// Anything else: the text was refused, the answer did not come in time, the peer
        /// closed.
        Failed,
    };
    struct HandOverResult
    {
        HandOver outcome = HandOver::Failed;
        LResult answer = 0;
    };
    /// Hands `text` of the kind `kind` to the instance listening at this name and waits at most
    /// `timeout` for its answer.
    HandOverResult handOver(std::uintptr_t kind, const std::string& text,
                            std::chrono::milliseconds timeout) const;

    // ---- implementation details ----
private:
    void listenLoop();
    void serve(int connection);
    /// (Re)opens the lock file, made when missing.
    void openLock();

    std::string _lockName;
    std::string _socketName;
    std::string _lockPath;
    std::string _socketPath;
    /// What bind and connect take: `_socketPath`, or the same through `_folderFd` when that is
    /// too long.
    std::string _socketAddress;
    /// The folder, opened O_PATH.
    int _folderFd = -1;
    int _lockFd = -1;
    bool _locked = false;

    Platform* _platform = nullptr;
    WindowHandle _window = 0;
    int _listenFd = -1;
    int _wakeRead = -1;
    int _wakeWrite = -1;
    std::atomic<bool> _listenerDone{false};
    std::thread _listener;
};

} // namespace ui
