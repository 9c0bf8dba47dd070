// The engine's emergency copies: what a crash leaves of the documents that were modified, so that
// the next start can offer them again.
//
// While a document is modified, its recovery copy is written into the profile's backup folder
// ("<profile>/user/backup") once no change came for the interval (10 s unless the engine's
// option "RecoveryInterval" gives another, in milliseconds), and it is recorded in the recovery
// list of the profile's configuration file ("<profile>/user/registrymodifications.xcu") with the
// document's original address, the copy's address, its title and the state "1" (the copy holds
// the document). A save of the document, or its clean close, removes its copy and its entry.
// Entries that an earlier run left in the list stay, as long as their copy is there: the next
// start may still take them over.
//
// Threads: every member may be called from any thread. One thread of its own writes the copies.
// Lock order: `_writeMutex`, then a document's mutex, then `_mutex`: `changed` may be called
// under a document's mutex; `release` must not be.
#pragma once

#include "common/Mutex.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tvengine
{

class EngineDocument;

class Recovery
{
public:
    /// What a document gives for its copy: its original's "file:" URL, its title, the
    /// extension of its type, and its content as its file would hold it.
    struct Snapshot
    {
        std::string url;
        std::string title;
        std::string extension;
        std::string text;
    };
    static constexpr std::chrono::milliseconds DefaultInterval{10000};

    /// `profileUrl` is the engine's user profile ("file:" URL); without one nothing is written.
    explicit Recovery(const std::string& profileUrl);
    ~Recovery();

    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    void setInterval(std::chrono::milliseconds interval);

    /// `document` changed: its copy is due one interval from now. Any thread, under the
    /// document's mutex too.
    void changed(EngineDocument* document);
    /// `document` was saved, or closes (the first thing its destructor does): its copy and its
    /// entry go, and it is not asked again. Never under the document's mutex.
    void release(const EngineDocument* document);

    /// The recovery list's path and the backup folder ("" without a profile).
    const std::string& listPath() const { return _listPath; }
    const std::string& backupFolder() const { return _backupFolder; }

private:
    struct Entry
    {
        std::string originalUrl;
        std::string copyPath;
        std::string title;
    };
    void run();
    /// Writes the copy of `document`, and the list, when it is still modified. The document
    /// cannot go meanwhile: its release waits for `_writeMutex`.
    void writeCopy(EngineDocument* document) REQUIRES(_writeMutex);
    /// Reads the entries an earlier run left, once.
    void readInherited() REQUIRES(_writeMutex);
    /// Writes the list with the inherited entries whose copy is still there and our own.
    void writeList() REQUIRES(_writeMutex);
    /// A new copy path for a document titled `title`, of type `extension`.
    std::string newCopyPath(const std::string& title, const std::string& extension)
        REQUIRES(_writeMutex);

    const std::string _profileFolder;
    const std::string _listPath;
    const std::string _backupFolder;

    Mutex _writeMutex;
    bool _inheritedRead GUARDED_BY(_writeMutex) = false;
    std::vector<Entry> _inherited GUARDED_BY(_writeMutex);
    std::map<const EngineDocument*, Entry> _written GUARDED_BY(_writeMutex);
    std::uint64_t _nextCopy GUARDED_BY(_writeMutex) = 1;

    Mutex _mutex;
    ConditionVariable _cv;
    /// When each modified document's copy is due.
    std::map<EngineDocument*, std::chrono::steady_clock::time_point> _due GUARDED_BY(_mutex);
    std::chrono::milliseconds _interval GUARDED_BY(_mutex) = DefaultInterval;
    bool _stop GUARDED_BY(_mutex) = false;

    // Last: it uses everything above until joined.
    std::thread _thread;
};

} // namespace tvengine
