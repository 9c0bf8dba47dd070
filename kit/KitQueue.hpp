// The intake buffer of one kit document.
//
// Everything the document must act on passes through it: the server's text messages, its tile
// requests (kept apart in one sorted tile queue per canonical view id) and the engine's
// callbacks. Between putting and taking, the queue drops work that a newer item makes redundant:
// consecutive text input and text deletion of one session are merged into one message, older
// callbacks that a newer one supersedes are dropped, overlapping tile invalidations are merged,
// and duplicate tile requests collapse into the newest. When the document asks for tiles, the
// queue picks the most urgent tile of the most recently active view and gathers its neighbours
// of the same row and the rows directly above and below into one combined request, so that the
// engine paints one larger area in one call.
//
// Cost: each entry is read once, when it is queued, and the entries each merge or elision rule
// can touch are indexed, so a put costs the same at any depth; the outcome and the order handed
// out are those of scanning the queue (KitQueue.cpp says how).
//
// Threads: no lock. The queue belongs to the thread that made it, its document's thread (the
// thread of the engine's main loop): server messages are put by the kit poll, callbacks only
// after the document's callback handlers have moved them to that thread, and the document
// drains the queue there too. Every operation checks the owner first; only
// `callbackToString` is safe from any thread.
#pragma once

#include "common/ProcUtil.hpp"
#include "common/StringVector.hpp"
#include "common/TileDesc.hpp"
#include "kit/KitCallbackTypes.hpp"
#include "kit/TilePrioritizer.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class KitQueue
{
public:
    /// One server message exactly as it came, without a terminator.
    using Payload = std::vector<char>;

    /// One engine callback.
    struct Callback
    {
        Callback() : _view(-1), _type(KIT_CALLBACK_INVALIDATE_TILES) {}

        Callback(int view, TVKitCallbackType type, std::string payload)
            : _view(view), _type(type), _payload(std::move(payload))
        {
        }

        int _view; ///< The engine view id, -1 for a callback of the whole document.
        TVKitCallbackType _type;
        std::string _payload; ///< The engine's text for the callback.
    };

    /// The queued tile requests of one canonical view id, in tile order, without duplicates.
    struct TileQueue
    {
        explicit TileQueue(CanonicalViewId viewId) : _viewId(viewId) {}

        CanonicalViewId _viewId;
        std::vector<TileDesc> _tiles;
    };

    /// `prio` (the owning document) must outlive the queue.
    explicit KitQueue(TilePrioritizer& prio);
    ~KitQueue();

    KitQueue(const KitQueue&) = delete;
    KitQueue& operator=(const KitQueue&) = delete;

    // -----------------------------------------------------------------------------------------
    // Messages

    /// Queues one server message. "tile" and "tilecombine" go to the tile queues, "callback" is
    /// dropped, text input and text deletion may merge with a queued message of their session;
    /// everything else is appended as it is. Throws std::runtime_error("Cannot queue empty
    /// item.") for an empty payload, and the tile parsers' BadArgumentException for a tile
    /// request that does not parse; nothing is queued then.
    void put(const Payload& value);
    void put(const std::string& value) { put(Payload(value.data(), value.data() + value.size())); }

    /// Removes and returns the oldest message; an empty payload when none is queued.
    Payload pop();

    /// The number of queued messages.
    std::size_t size() const;
    bool isEmpty() const { return size() == 0; }

    /// Drops every queued message, tile request and callback.
    void clear();

    /// The merged text input that replaces the newest queued text input of the same session
    /// and input id (which is removed); empty, the queue unchanged, when none can be merged.
    /// `tokens` are the words of the new message.
    std::string combineTextInput(const StringVector& tokens);

    /// The same for "removetextcontext": the before and after counts are added up.
    std::string combineRemoveText(const StringVector& tokens);

    // -----------------------------------------------------------------------------------------
    // Engine callbacks

    /// Queues one engine callback, after dropping the queued ones it supersedes.
    void putCallback(int view, TVKitCallbackType type, const std::string& payload);

    /// Moves the oldest callback into `callback` and removes it; false, `callback` untouched,
    /// when none is queued.
    bool getCallback(Callback& callback);

    /// The number of queued callbacks.
    std::size_t callbackSize() const;

    /// Removes the queued callbacks that the new one makes redundant. True only when it has
    /// appended a merged invalidation in place of the new callback, which must then not be
    /// queued again.
    bool elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload);

    /// "<view> <type name> <abbreviated payload>", the log form of a callback. A type without a
    /// name is written "UNKNOWN_CALLBACK_TYPE(<number>)".
    static std::string callbackToString(int view, TVKitCallbackType type,
                                        const std::string& payload);

    // -----------------------------------------------------------------------------------------
    // Tile queues

    /// Queues the tile of a "tile" message under its canonical view id as the document resolves
    /// it; a queued request for the same tile takes the new one's version and wire ids. Throws
    /// BadArgumentException for a descriptor that does not parse.
    void pushTileQueue(const Payload& value);

    /// Queues every tile of a "tilecombine" message the same way.
    void pushTileCombineRequest(const Payload& value);

    /// The tile list of `viewId`, created empty at the back when there is none.
    std::vector<TileDesc>& getTileQueue(CanonicalViewId viewId);

    /// The next request to render: the most urgent tile of the most recently active view that has
    /// tiles queued, combined with its neighbours; `priority` receives that tile's priority.
    /// Needs a queued tile (isTileQueueEmpty() false); throws std::logic_error otherwise.
    TileCombined popTileQueue(TilePrioritizer::Priority& priority);

    /// The same over one tile list, which must not be empty (std::logic_error otherwise).
    TileCombined popTileQueue(std::vector<TileDesc>& tiles, TilePrioritizer::Priority& priority);

    /// Moves the tiles queued for canonical view id `from` to `to` (merging duplicates there) and
    /// removes the tile queue of `from`; nothing when `from` has no tile queue.
    void reassignTileQueue(CanonicalViewId from, CanonicalViewId to);

    /// True when no tile queue holds a tile.
    bool isTileQueueEmpty() const;

    /// The number of queued tiles over every tile queue.
    std::size_t getTileQueueSize() const;

    /// Drops every tile queue (the document stops).
    void clearTileQueue()
    {
        _owner.check();
        _tileQueues.clear();
    }

    /// The tile queues in order of creation.
    const std::deque<TileQueue>& getTileQueues() const
    {
        _owner.check();
        return _tileQueues;
    }

    /// The tileposy of the last priority tile taken, -1 before the first.
    int getLastTileY() const
    {
        _owner.check();
        return _lastTileY;
    }

    // -----------------------------------------------------------------------------------------

    /// Writes the queued messages, tile queues and callbacks, one per line.
    void dumpState(std::ostream& oss) const;

private:
    /// elideDuplicateCallback with the callback's superseded key already made.
    bool elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload,
                                const std::string& supersededKey);

    /// The queued messages and callbacks in order, each with what its merge or elision rule
    /// reads of it (read once, when it is queued), and indexes of the entries each rule can
    /// touch, so that a put costs the same at any depth (KitQueue.cpp).
    struct Entries;

    ProcUtil::ThreadOwner _owner;
    TilePrioritizer& _prio;
    std::unique_ptr<Entries> _entries;
    std::deque<TileQueue> _tileQueues;
    int _lastTileY;
};

/// Writes KitQueue::callbackToString of the callback.
std::ostream& operator<<(std::ostream& os, const KitQueue::Callback& callback);
