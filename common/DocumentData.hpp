// The process-wide registry of per-document facts shared by the desktop shell, the server and
// the kit outside the protocol messages, keyed by the shell's `appDocId`.
//
// Threads: every static operation may be called from any thread; each holds the registry's
// mutex while it reads or changes the map. Records are handed out as shared references, so a
// record stays valid for its holder even after another thread deallocates its id.
// A record's fields are not guarded by the registry: the remote mark and origin are written by
// the shell right after `allocate` (before the tab's page connects), the engine handle by the
// kit once its document has loaded; the handle is atomic since the shell reads it from its own
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// ---- minimal declaration of a name owned by the engine interface ---------------------------
// The engine's document object; only pointers to it pass through here.
struct TVKitDocument;
// --------------------------------------------------------------------------------------------

class DocumentData
{
public:
    /// The engine's document, null until the kit has loaded it.
    std::atomic<TVKitDocument*> ovKitDocument{nullptr};
    /// The document was opened from an integrator site.
    bool isRemote = false;
    /// The origin of that site; empty otherwise.
    std::string remoteOrigin;

    /// Registers a new record with the defaults under `appDocId` and returns it. An id already
    /// registered gets the new record; holders of the old one keep theirs.
    static std::shared_ptr<DocumentData> allocate(std::uint32_t appDocId);

    /// The record registered under `appDocId`. The id must be registered: for one that is not,
    /// the result is null and an entry without a record is left under the id (which `tryGet`
    /// reports as absent and `deallocate` removes).
    static std::shared_ptr<DocumentData> get(std::uint32_t appDocId);

    /// The record registered under `appDocId`, or null.
    static std::shared_ptr<DocumentData> tryGet(std::uint32_t appDocId);

    /// The engine document of the id's record, or null when the id has no record or the handle
    /// is not set yet.
    static TVKitDocument* getOVKitDocument(std::uint32_t appDocId);

    /// Removes the id's entry and drops the registry's reference to its record (freed when the
    /// last holder lets go). An unknown id is ignored, so the shell and the kit may both call it.
    static void deallocate(std::uint32_t appDocId);

    /// Whether the registry holds an entry (with or without a record) under the id.
    static bool hasEntryForTest(std::uint32_t appDocId);
};
