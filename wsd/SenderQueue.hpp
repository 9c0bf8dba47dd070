// The outgoing queue of one client session: whole messages for the page, oldest first, written
// out whenever the view's socket is writable.
//
// A slow page should get the newest state, not every state on the way, so a new message of a
// few kinds replaces the oldest queued one of its kind (`deduplicate`):
//   "tile:"                   the same tile (`TileDesc::operator==`); its queued "delta:" frames
//                             that follow it go too, as they apply to the keyframe removed;
//   "setpart:", "invalidatecursor:"
//                             any queued message of the same first word;
//   "progress:" with "id":"setvalue"
//                             a queued progress message holding the same text;
//   "invalidateviewcursor:"   a queued one of the same "viewId".
// The replacing message goes to the back. "delta:" frames are never replaced on their own. The
// queue indexes what may be replaced (tile frames by their tile key, with their descriptors; the
// other kinds by word and view), so a message costs the same at any depth.
//
// An empty message is never queued (a zero-length packet reads as the end of the stream at the
// page), nor an "invalidateviewcursor:" whose payload is no JSON object. Once the process's
// termination flag is set the queue takes and gives nothing.
//
// Threads: every operation takes the queue's mutex, so producers, the writer and the dump may
// run on different threads. Messages are never copied: queues share them.
#pragma once

#include "common/Mutex.hpp"
#include "common/TileDesc.hpp"

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Message;

template <typename Item> class SenderQueue
{
public:
    using queue_item_t = Item;

    /// Appends `item` after `deduplicate`. False, with nothing queued, when the termination
    /// flag is set, when the item is empty, or when an "invalidateviewcursor:" payload is no
    /// JSON object (logged). `droppedWireIds` (cleared first) receives the wire ids of the tile
    /// frames removed to make room for it. `tile`, when given, is the descriptor of a "tile:" or
    /// "delta:" item as `TileDesc::parse` reads it from the item's tokens, which the queue then
    /// need not read again.
    bool enqueue(const Item& item, std::vector<TileWireId>* droppedWireIds = nullptr,
                 std::optional<TileDesc> tile = std::nullopt) EXCLUDES(_mutex);

    /// Moves the front item into `item`; false when the queue is empty or the termination flag
    /// is set (DBG line).
    bool dequeue(Item& item) EXCLUDES(_mutex);

    std::size_t size() const EXCLUDES(_mutex);
    std::uint64_t getTotalBytes() const EXCLUDES(_mutex);

    /// "\t\tqueue items: <n>", one line per item (runs of equal text lines folded into
    /// "<repeats n times>"), then "\t\tqueue size: <sum> bytes == <total>".
    void dumpState(std::ostream& os) const EXCLUDES(_mutex);

    /// The low 32 bits of the 64-bit FNV-1a hash of `part`.
    static std::uint32_t hashPart(std::string_view part);

    /// The queue's key of a tile: the part's hash mixed with view, position, mode, pixel width
    /// and twips width (32-bit wrap-around). Equal tiles have equal keys.
    static std::uint32_t tileKey(const TileDesc& desc);

private:
    /// What a queued item can be replaced by, as the index knows it.
    enum class Rule : std::uint8_t
    {
        None,
        Tile,  ///< "tile:" and "delta:" frames, by tile key
        Latest ///< the other replaceable messages, by `word`
    };

    struct Entry
    {
        Item item;
        std::uint64_t seq;
        Rule rule;
        std::uint32_t tileKey;
        std::string word;
    };

    /// A queued tile frame in the index of its key.
    struct TileSlot
    {
        std::uint64_t seq;
        bool keyframe;
        TileDesc desc;
    };

    /// The replacement rules above: removes what `item` replaces and fills in the entry's
    /// index fields; false when the item must not be queued.
    bool deduplicate(const Item& item, Entry& entry, std::vector<TileWireId>* droppedWireIds,
                     std::optional<TileDesc>& tile) REQUIRES(_mutex);
    /// Removes the queued item of `seq` from the queue (not from the index).
    void eraseSeq(std::uint64_t seq) REQUIRES(_mutex);
    /// Forgets the front item, just dequeued, in the index.
    void unindex(const Entry& entry) REQUIRES(_mutex);

    mutable Mutex _mutex;
    /// Oldest first; the sequence numbers rise from front to back.
    std::deque<Entry> _queue GUARDED_BY(_mutex);
    std::uint64_t _nextSeq GUARDED_BY(_mutex) = 0;
    std::uint64_t _totalBytes GUARDED_BY(_mutex) = 0;
    /// The queued tile frames by tile key, and the latest-only messages by their word (and view),
    /// oldest first, so that a replacement need not scan the queue.
    std::unordered_map<std::uint32_t, std::vector<TileSlot>> _tiles GUARDED_BY(_mutex);
    std::unordered_map<std::string, std::vector<std::uint64_t>> _latest GUARDED_BY(_mutex);
};

extern template class SenderQueue<std::shared_ptr<Message>>;
