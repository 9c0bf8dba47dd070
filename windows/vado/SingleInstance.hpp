// One instance of the shell per user, data folder and elevation: a second instance hands the
// documents it was started with to the first one's hidden owner window and ends.
//
// `SingleInstance::settle` is the start-up step: it names the instance, takes the instance lock
// or hands the command line over (retrying while the first instance is still starting), and says
// whether this process goes on as the first instance. The first instance opens its mailbox once
// its hidden owner window exists (`listen`); each hand-over then reaches that window as
// WM_COPYDATA, which `acceptHandOver` answers by queueing the documents.
//
// Threads: the UI thread.
#pragma once

#include "common/SyncPoint.hpp"
#include "platform/ui/InstanceRendezvous.hpp"
#include "platform/ui/Types.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class DocumentWindows;
namespace ui
{
class Platform;
}

/// The kind of WM_COPYDATA that carries a hand-over.
inline constexpr std::uintptr_t HandOverKind = 1;

/// The instance's name: `appUserModelId`, a blank and `dataDir` (every "\" as "/"), and
/// " administrator" when the process runs elevated.
[[nodiscard]] std::u16string instanceNameFor(const std::u16string& appUserModelId,
                                             const std::string& dataDir, bool elevated);

/// The "file" URI of a command-line argument (UTF-8): its path made absolute against the working
/// folder, percent-encoded; empty (logged WRN) for one that is no path.
[[nodiscard]] std::string fileUriOfArgument(const std::string& argument);

/// What a second instance hands over for its command-line arguments (after the program's name):
/// each one's file URI followed by one blank (one that is no path left out); empty for no
/// argument or when the first is exactly "--disable-background-networking".
[[nodiscard]] std::string handOverText(const std::vector<std::string>& arguments);

/// The hidden owner window's answer to WM_COPYDATA: 0 (refused, the second instance retries)
/// until the message loop runs or for another kind of data; otherwise the first line of the
/// text is split at blanks into URIs for `DocumentWindows::queueFilesToOpen` (no URI: a new
/// window with the Start page), and the answer is 1.
ui::LResult acceptHandOver(DocumentWindows& windows, const ui::Message& message);

/// Test seam: reached (UI thread) by each hand-over refused because the loop does not run yet.
SyncPoint& handOverRefusedSyncPointForTest();

class SingleInstance
{
public:
    enum class Role : std::uint8_t
    {
        /// This process is the first instance (or one that cannot reach it and goes on alone).
        First,
        /// The first instance took the documents: end with code 0.
        HandedOver,
        /// The first instance never answered; the user was told: end with code 0.
        GaveUp,
    };

    /// How long a second instance waits for the first one to answer, counted afresh after each
    /// refusal of a first instance still starting.
    static constexpr std::chrono::milliseconds AnswerTimeout{10000};
    /// How long each round waits for the instance lock.
    static constexpr std::chrono::milliseconds LockWait{100};

    explicit SingleInstance(ui::Platform& platform);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// The start-up step: sets `ShellValues::instanceName` (from `appUserModelId`, `dataDir`
    /// and the elevation), then takes the lock or hands `handOverText(arguments)` over.
    Role settle(const std::vector<std::string>& arguments);

    /// The first instance, once `hiddenOwner` exists: hand-overs reach it from now on. False
    /// when this process does not hold the instance lock or the mailbox cannot be opened.
    bool listen(ui::WindowHandle hiddenOwner);
    /// The program ends cleanly: the mailbox closes, and its socket and lock files go.
    void end();

    ui::InstanceRendezvous* rendezvous() const { return _rendezvous.get(); }

private:
    ui::Platform& _platform;
    std::unique_ptr<ui::InstanceRendezvous> _rendezvous;
};
