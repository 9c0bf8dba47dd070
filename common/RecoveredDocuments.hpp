// Documents recovered from the engine's emergency save, and what becomes of each one.
//
// After a crash the engine leaves emergency copies of its open documents in "<profile>/backup"
// and lists them in its recovery list "<profile>/registrymodifications.xcu" (only read here).
// At start the desktop shell takes them over (`takeOver`): usable entries are ordered newest
// first, copies of one original are reduced to the newest, and each is entered in the process-wide
// `Registry`. `offerToUser` decides what to reopen, asking the user only when the marker file
// "<data folder>/.recovery-reopening" shows that an earlier reopening did not finish. A copy that
// is no longer needed is deleted (`releaseEmergencyCopy`); one that cannot be deleted gets an empty
// tombstone "<copy>.removed" so that a later start deletes it.
//
// The recovery list is outside input: read under a 16 MiB cap, parsed without external
// entities, and refused when its document type declares any entity. File URLs naming another
// host give no path. Paths are compared byte for byte after `normalizePath`.
//
// `RecoveredState` is the per-document part: one per document broker. For a recovered document
// it redirects the user's saves to the original (only while the original is not newer than the
// copy), takes version snapshots around them, and tells the page through "recovered:" messages.
//
// Threads: takeOver, offerToUser, removeMarkerIfDone and the names run on the shell's UI thread;
// the Registry (a leaf lock) may be used from any thread. A RecoveredState has no lock: its broker
// calls it on the broker's poll thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class Message;
class StringVector;

namespace RecoveredDocuments
{

/// One recovered document.
struct Document
{
    std::string url;      ///< file URI of the original; empty when it has no usable original
    std::string copyPath; ///< the emergency copy, normalized
    std::string title;    ///< the title the engine recorded; may be empty

    friend bool operator==(const Document&, const Document&) = default;
};

/// The process-wide registry of recovered documents, keyed by normalizePath(localPath(document)).
class Registry
{
public:
    /// The document registered for `path` (passed through FileUtil::normalizeDrivePath and
    /// normalizePath first).
    static std::optional<Document> find(const std::string& path);
    /// Registers `document`, replacing one under the same key.
    static void add(const Document& document);
    static void remove(const Document& document);
    static std::size_t size();
    /// Empties the registry and forgets the marker path.
    static void clearForTest();
};

/// Reads the recovery list of `profileFolder`, drops what is unusable, deletes what is no longer
/// needed, registers the rest and returns it, newest emergency copy first. Remembers the marker
/// path "<dataFolder>/.recovery-reopening".
std::vector<Document> takeOver(const std::string& profileFolder, const std::string& excludedFolder,
                               const std::string& excludedPrefix, const std::string& dataFolder);

/// The documents to reopen, or nothing when the user cancelled the chooser (then nothing changes).
/// The chooser is asked only when the marker exists; offered documents it does not return are
/// discarded (unregistered, their copies released, `onDiscard` called when set). The marker is
/// created for a non-empty result and removed for an empty one. `chooser` must be set.
std::optional<std::vector<Document>>
offerToUser(std::vector<Document>&& documents,
            const std::function<std::optional<std::vector<Document>>(const std::vector<Document>&)>&
                chooser,
            const std::function<void(const Document&)>& onDiscard);

/// The file to open: the original's path when the document has a url, else its copy.
std::string localPath(const Document& document);
/// The name to show: the original's file name, or unsavedName for a document without url.
std::string displayName(const Document& document);
/// A never-saved document's name: its title with the copy's extension unless it ends in it
/// already (case-sensitive), or the copy's file name when there is no title.
std::string unsavedName(const Document& document);

/// Removes the marker once no recovered document is registered.
void removeMarkerIfDone();

/// Deletes the emergency copy at `path`; when it stays, leaves the tombstone "<path>.removed".
void releaseEmergencyCopy(const std::string& path);

/// `path` lexically normalized ("." and "x/.." pieces and repeated separators removed), "/" kept.
std::string normalizePath(const std::string& path);

} // namespace RecoveredDocuments

/// Whether a document broker's document is a recovered one, and its saves until the recovered
/// content has been saved in place, saved elsewhere or discarded.
class RecoveredState
{
public:
    /// What the state needs of its document broker.
    class Broker
    {
    public:
        virtual ~Broker() = default;
        /// Sends a text frame to one client session.
        virtual void sendToSession(const std::string& sessionId, const std::string& text) = 0;
        /// Sends a text message to the kit on behalf of one session.
        virtual bool forwardToChild(const std::string& sessionId, const std::string& text) = 0;
        /// Sends a text frame to every session of the document.
        virtual void broadcastMessage(const std::string& text) = 0;
        /// Sets the session's load option "recoveredfrom".
        virtual void setRecoveredFrom(const std::string& sessionId, const std::string& uri) = 0;
        /// The kit saved the document over its own file: the broker takes the file's new time
        /// as its own, so that its next save does not take it for a change behind its back.
        virtual void savedInPlace() = 0;
    };

    /// Looks up the document that `publicUri` names among the recovered ones.
    explicit RecoveredState(const std::string& publicUri);
    /// Deletes a released copy; an unreleased one stays with its registry entry.
    ~RecoveredState();
    RecoveredState(const RecoveredState&) = delete;
    RecoveredState& operator=(const RecoveredState&) = delete;

    /// A client message of the session, before the session handles it. True: consumed.
    bool handleClientCommand(Broker& broker, const std::string& sessionId,
                             const StringVector& tokens);
    /// A message from the kit, before the broker handles it. True: consumed.
    bool handleKitMessage(Broker& broker, const Message& message);
    /// Whether the broker may save the document.
    bool isClear() const;
    /// The file name the document shows: the unsaved name of a recovered, unreleased document
    /// without url, else `fileName`.
    std::string mapBaseFileName(const std::string& fileName) const;
    /// The location of the document's content: the copy's file URI for a recovered, unreleased
    /// document without url unless `uri` names the copy already, else `uri`.
    std::string mapUri(const std::string& uri) const;
    void dumpState(std::ostream& os) const;

private:
    bool isUnreleased() const { return _recovered && !_recoveredCopyReleased; }
    void releaseCopy(bool closesUnsaved);
    std::string saveTarget() const;

    std::optional<RecoveredDocuments::Document> _recovered;
    std::string _ownPath;                 ///< the path of the broker's public URI
    std::int64_t _recoveredCopyTime = 0;  ///< the copy's time in whole seconds, as 100-ns ticks
    bool _recoveredCopyReleased = false;  ///< saved in place, saved elsewhere or discarded
    bool _recoveredClosesUnsaved = false; ///< closes without the recovered content saved in place
};
