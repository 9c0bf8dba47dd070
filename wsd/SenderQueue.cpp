// The outgoing queue of one client session; see SenderQueue.hpp.

#include "wsd/SenderQueue.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/SigUtil.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

namespace
{

constexpr std::string_view SetValueMember = "\"id\":\"setvalue\"";

/// The "viewId" of an "invalidateviewcursor:" payload as text ("" when it has none); nothing
/// when the payload is no JSON object.
std::optional<std::string> viewIdOf(const Message& message)
{
    // The two fallbacks differ for the caller: nothing makes `deduplicate` refuse the message,
    // while an empty string lets it be queued, sharing one slot with every other cursor message
    // that yields no view id.
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(message.jsonPayload(), object))
        return std::nullopt;
    try
    {
        return object->has("viewId") ? object->get("viewId").toString() : std::string();
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

} // namespace

template <typename Item> std::uint32_t SenderQueue<Item>::hashPart(std::string_view part)
{
    // The low half of 64-bit FNV-1a: the 32-bit product keeps only the low bits of each step.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : part)
    {
        // The cast matters where char is signed: a byte such as 0x80 would otherwise be
        // sign-extended and flip all the higher bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(hash);
}

template <typename Item> std::uint32_t SenderQueue<Item>::tileKey(const TileDesc& desc)
{
    // Shifting unsigned values lets large or negative fields wrap instead of overflowing.
    // Different tiles can share a key: with all else equal, x=1, y=0 gives 1 << 7 = 128, and so
    // does x=0, y=128. The key therefore only picks a bucket, and `deduplicate` still compares the
    // descriptors.
    const auto bits = [](int value) { return static_cast<std::uint32_t>(value); };
    return hashPart(desc.getPart()) ^ (bits(desc.getCanonicalViewId()) << 17) ^
           (bits(desc.getTilePosX()) << 7) ^ bits(desc.getTilePosY()) ^
           (bits(desc.getMode()) << 30) ^ (bits(desc.getWidth()) << 19) ^
           (bits(desc.getTileWidth()) << 20);
}

template <typename Item>
bool SenderQueue<Item>::enqueue(const Item& item, std::vector<TileWireId>* droppedWireIds,
                                std::optional<TileDesc> tile)
{
    // Cleared ahead of the early returns, so a refused message never leaves the caller with ids
    // from an earlier call.
    if (droppedWireIds)
        droppedWireIds->clear();
    if (SigUtil::getTerminationFlag())
        return false;
    if (!item || item->size() == 0)
    {
        LOG_WRN("SenderQueue: refusing an empty message");
        return false;
    }

    // One lock covers both the index update and the append. `deduplicate` records the new sequence
    // number before the entry is in the queue, and a `dequeue` or `dumpState` in between would see
    // the two disagree.
    MutexLock lock(_mutex);
    Entry entry{item, _nextSeq, Rule::None, 0, std::string()};
    if (!deduplicate(item, entry, droppedWireIds, tile))
        return false;
    // The number is used up only when the message is accepted. Appending with rising numbers keeps
    // the queue sorted, which the binary search in `eraseSeq` depends on.
    ++_nextSeq;
    _totalBytes += item->size();
    _queue.push_back(std::move(entry));
    return true;
}

template <typename Item> bool SenderQueue<Item>::dequeue(Item& item)
{
    if (SigUtil::getTerminationFlag())
    {
        LOG_DBG("SenderQueue: TerminationFlag is set, will not dequeue");
        return false;
    }

    MutexLock lock(_mutex);
    if (_queue.empty())
        return false;
    Entry& front = _queue.front();
    // The index must forget the entry while `front` is still valid. A slot left behind would make
    // a later replacement ask `eraseSeq` for a message that has already gone out.
    unindex(front);
    item = std::move(front.item);
    _queue.pop_front();
    // Read through `item`, because the entry it was moved from no longer exists.
    _totalBytes -= item->size();
    return true;
}

template <typename Item> std::size_t SenderQueue<Item>::size() const
{
    MutexLock lock(_mutex);
    return _queue.size();
}

template <typename Item> std::uint64_t SenderQueue<Item>::getTotalBytes() const
{
    MutexLock lock(_mutex);
    return _totalBytes;
}

template <typename Item> void SenderQueue<Item>::eraseSeq(std::uint64_t seq)
{
    // Replacements remove entries from the middle, so the numbers have gaps and cannot serve as
    // offsets. With 4, 7 and 9 queued, a search for 8 stops at 9, and the comparison below rejects
    // it.
    const auto it =
        std::lower_bound(_queue.begin(), _queue.end(), seq,
                         [](const Entry& entry, std::uint64_t value) { return entry.seq < value; });
    if (it == _queue.end() || it->seq != seq)
    {
        LOG_ERR("SenderQueue: the index names message " << seq << ", which is not queued");
        return;
    }
    _totalBytes -= it->item->size();
    _queue.erase(it);
}

template <typename Item> void SenderQueue<Item>::unindex(const Entry& entry)
{
    if (entry.rule == Rule::Tile)
    {
        const auto bucket = _tiles.find(entry.tileKey);
        if (bucket == _tiles.end())
            return;
        std::vector<TileSlot>& slots = bucket->second;
        const auto it = std::find_if(slots.begin(), slots.end(),
                                     [&](const TileSlot& slot) { return slot.seq == entry.seq; });
        if (it != slots.end())
            slots.erase(it);
        // Empty buckets go too, so the map is bounded by what is queued and not by every tile ever
        // sent.
        if (slots.empty())
            _tiles.erase(bucket);
    }
    else if (entry.rule == Rule::Latest)
    {
        const auto bucket = _latest.find(entry.word);
        if (bucket == _latest.end())
            return;
        std::vector<std::uint64_t>& seqs = bucket->second;
        const auto it = std::find(seqs.begin(), seqs.end(), entry.seq);
        if (it != seqs.end())
            seqs.erase(it);
        if (seqs.empty())
            _latest.erase(bucket);
    }
}

template <typename Item>
bool SenderQueue<Item>::deduplicate(const Item& item, Entry& entry,
                                    std::vector<TileWireId>* droppedWireIds,
                                    std::optional<TileDesc>& tile)
{
    Message& message = *item;
    const StringVector& tokens = message.tokens();
    if (tokens.empty())
        return true;
    const std::string_view command = tokens.view(0);

    const bool keyframe = command == "tile:";
    if (keyframe || command == "delta:")
    {
        TileDesc desc = tile ? std::move(*tile) : TileDesc::parse(message.tokens());
        const std::uint32_t key = tileKey(desc);
        message.setTileHash(key);
        entry.rule = Rule::Tile;
        entry.tileKey = key;

        // This reference stays valid through the loop below, since `eraseSeq` changes only the
        // queue and the byte count, never the index.
        std::vector<TileSlot>& slots = _tiles[key];
        if (keyframe)
        {
            // The oldest queued keyframe of the same tile goes, and the deltas queued after it,
            // which were made against it: the new frame carries the whole tile.
            std::optional<std::uint64_t> replaced;
            // Slots are in queue order, so one pass is enough. For a single tile, slots delta 1,
            // keyframe 2, delta 3 lose 2 and 3 when a new keyframe arrives; delta 1 stays, as it
            // was queued before the keyframe being replaced.
            for (auto it = slots.begin(); it != slots.end();)
            {
                const bool sameTile = it->desc == desc;
                if (!replaced && it->keyframe)
                {
                    // Another tile that merely shares the key must keep its frame, so the search
                    // for the replaced keyframe goes on past it.
                    if (!sameTile)
                    {
                        LOG_TRC("Ununusal - tile " << desc.serialize()
                                                   << " has quality  hash collision with "
                                                   << it->desc.serialize("tile:") << " of " << key);
                        ++it;
                        continue;
                    }
                    replaced = it->seq;
                }
                else if (!(replaced && !it->keyframe && sameTile))
                {
                    ++it;
                    continue;
                }
                else
                    LOG_TRC("Dropping queued delta " << it->desc.serialize("delta:")
                                                     << " of a replaced keyframe");
                if (droppedWireIds)
                    droppedWireIds->push_back(it->desc.getWireId());
                // Queue entry and slot are removed as a pair; the sequence number has to be read
                // before the slot is erased.
                eraseSeq(it->seq);
                it = slots.erase(it);
            }
        }
        // Deltas are recorded as well, although they replace nothing, so that a later keyframe can
        // find and drop them.
        slots.push_back(TileSlot{entry.seq, keyframe, std::move(desc)});
        return true;
    }

    if (command == "setpart:" || command == "invalidatecursor:")
        entry.word = command;
    else if (command == "progress:")
    {
        // Other progress messages keep `Rule::None`, so each one is delivered in its turn. The
        // size test spares short messages the text search.
        if (message.size() < SetValueMember.size() || !message.dataContains(SetValueMember))
            return true;
        entry.word = command;
    }
    else if (command == "invalidateviewcursor:")
    {
        const std::optional<std::string> viewId = viewIdOf(message);
        if (!viewId)
        {
            LOG_WRN("SenderQueue: dropping " << message.abbreviated()
                                             << ": its payload is no JSON object");
            // Refusing here is still clean for the index, as nothing has been entered in `_latest`
            // yet.
            return false;
        }
        // The view id becomes part of the word, so "invalidateviewcursor:5" and
        // "invalidateviewcursor:6" are separate slots and one view's cursor never displaces
        // another's.
        entry.word = std::string(command) + *viewId;
    }
    else
        return true;

    entry.rule = Rule::Latest;
    // Each insertion first removes the number already there, so a word has at most one message
    // queued.
    std::vector<std::uint64_t>& seqs = _latest[entry.word];
    if (!seqs.empty())
    {
        eraseSeq(seqs.front());
        seqs.erase(seqs.begin());
    }
    seqs.push_back(entry.seq);
    return true;
}

template <typename Item> void SenderQueue<Item>::dumpState(std::ostream& os) const
{
    MutexLock lock(_mutex);
    os << "\t\tqueue items: " << _queue.size() << '\n';

    // Summed afresh from the items, so the last line of the dump shows it beside the running
    // `_totalBytes`, and a difference reveals an accounting error.
    std::uint64_t total = 0;
    std::string previous;
    std::size_t repeats = 0;
    const auto endRun = [&]
    {
        if (repeats > 0)
            os << "\t\t\t<repeats " << repeats << " times>\n";
        repeats = 0;
    };
    for (const Entry& entry : _queue)
    {
        const Item& item = entry.item;
        total += item->size();
        std::string line =
            Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(item->firstLineView()));
        // The comparison uses the shortened, redacted first line, so messages that differ only
        // beyond it are folded together. Lines A, A, A, B print as A, "<repeats 2 times>", B.
        if (!item->isBinary() && line == previous)
        {
            ++repeats;
            continue;
        }
        endRun();
        os << "\t\t\ttype: " << (item->isBinary() ? "binary" : "text") << ": " << item->id()
           << " - " << line << '\n';
        // A binary item never starts a run.
        previous = item->isBinary() ? std::string() : std::move(line);
    }
    // Closes a run that reaches the end of the queue, which no later line would do.
    endRun();
    os << "\t\tqueue size: " << total << " bytes == " << _totalBytes << '\n';
}

// The member bodies are visible only in this source file, so an item type needs an instantiation
// here before other sources can link against it.
template class SenderQueue<std::shared_ptr<Message>>;
