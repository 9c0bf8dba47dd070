// The outgoing queue of one client session; see SenderQueue.hpp.

#include "wsd/SenderQueue.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Protocol.hpp"
#include "common/SigUtil.hpp"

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
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(hash);
}

template <typename Item> std::uint32_t SenderQueue<Item>::tileKey(const TileDesc& desc)
{
    const auto bits = [](int value) { return static_cast<std::uint32_t>(value); };
    return hashPart(desc.getPart()) ^ (bits(desc.getCanonicalViewId()) << 17) ^
           (bits(desc.getTilePosX()) << 7) ^ bits(desc.getTilePosY()) ^
           (bits(desc.getMode()) << 30) ^ (bits(desc.getWidth()) << 19) ^
           (bits(desc.getTileWidth()) << 20);
}

template <typename Item>
bool SenderQueue<Item>::enqueue(const Item& item, std::vector<TileWireId>* droppedWireIds)
{
    if (droppedWireIds)
        droppedWireIds->clear();
    if (SigUtil::getTerminationFlag())
        return false;
    if (!item || item->size() == 0)
    {
        LOG_WRN("SenderQueue: refusing an empty message");
        return false;
    }

    MutexLock lock(_mutex);
    if (!deduplicate(item, droppedWireIds))
        return false;
    _queue.push_back(item);
    _totalBytes += item->size();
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
    item = std::move(_queue.front());
    _queue.pop_front();
    if (item)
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

template <typename Item> void SenderQueue<Item>::eraseAt(std::size_t index)
{
    const auto it = _queue.begin() + static_cast<std::ptrdiff_t>(index);
    _totalBytes -= (*it)->size();
    _queue.erase(it);
}

template <typename Item>
bool SenderQueue<Item>::deduplicate(const Item& item, std::vector<TileWireId>* droppedWireIds)
{
    Message& message = *item;
    const StringVector& tokens = message.tokens();
    if (tokens.empty())
        return true;
    const std::string_view command = tokens.view(0);

    if (command == "tile:")
    {
        const TileDesc desc = TileDesc::parseString(message.firstLineView());
        const std::uint32_t key = tileKey(desc);
        message.setTileHash(key);
        for (std::size_t i = 0; i < _queue.size(); ++i)
        {
            const Message& queued = *_queue[i];
            if (queued.tileHash() != key || !queued.firstTokenMatches("tile:"))
                continue;
            const TileDesc old = TileDesc::parseString(queued.firstLineView());
            if (!(old == desc))
            {
                LOG_TRC("Ununusal - tile " << desc.serialize()
                                           << " has quality  hash collision with "
                                           << queued.firstLineView() << " of " << key);
                continue;
            }
            if (droppedWireIds)
                droppedWireIds->push_back(old.getWireId());
            eraseAt(i);
            // The deltas behind the removed keyframe were made against it; the new frame
            // carries the whole tile.
            dropDependentDeltas(i, desc, key, droppedWireIds);
            break;
        }
        return true;
    }

    if (command == "delta:")
    {
        // Never replaced, but keyed, so that a replacing keyframe finds the deltas on it.
        message.setTileHash(tileKey(TileDesc::parseString(message.firstLineView())));
        return true;
    }

    if (command == "setpart:" || command == "invalidatecursor:")
    {
        for (std::size_t i = 0; i < _queue.size(); ++i)
            if (_queue[i]->firstTokenMatches(command))
            {
                eraseAt(i);
                break;
            }
        return true;
    }

    if (command == "progress:")
    {
        if (message.size() < SetValueMember.size() || !message.dataContains(SetValueMember))
            return true;
        for (std::size_t i = 0; i < _queue.size(); ++i)
            if (_queue[i]->firstTokenMatches(command) && _queue[i]->dataContains(SetValueMember))
            {
                eraseAt(i);
                break;
            }
        return true;
    }

    if (command == "invalidateviewcursor:")
    {
        const std::optional<std::string> viewId = viewIdOf(message);
        if (!viewId)
        {
            LOG_WRN("SenderQueue: dropping " << message.abbreviated()
                                             << ": its payload is no JSON object");
            return false;
        }
        // The view's hash spares parsing every queued cursor of other views.
        const std::uint32_t key = hashPart(*viewId);
        message.setTileHash(key);
        for (std::size_t i = 0; i < _queue.size(); ++i)
        {
            const Message& queued = *_queue[i];
            if (queued.tileHash() == key && queued.firstTokenMatches(command) &&
                viewIdOf(queued) == viewId)
            {
                eraseAt(i);
                break;
            }
        }
        return true;
    }

    return true;
}

template <typename Item>
void SenderQueue<Item>::dropDependentDeltas(std::size_t from, const TileDesc& desc,
                                            std::uint32_t key,
                                            std::vector<TileWireId>* droppedWireIds)
{
    for (std::size_t i = from; i < _queue.size();)
    {
        const Message& queued = *_queue[i];
        if (queued.tileHash() == key && queued.firstTokenMatches("delta:"))
        {
            const TileDesc delta = TileDesc::parseString(queued.firstLineView());
            if (delta == desc)
            {
                LOG_TRC("Dropping queued delta " << queued.firstLineView()
                                                 << " of a replaced keyframe");
                if (droppedWireIds)
                    droppedWireIds->push_back(delta.getWireId());
                eraseAt(i);
                continue;
            }
        }
        ++i;
    }
}

template <typename Item> void SenderQueue<Item>::dumpState(std::ostream& os) const
{
    MutexLock lock(_mutex);
    os << "\t\tqueue items: " << _queue.size() << '\n';

    std::uint64_t total = 0;
    std::string previous;
    std::size_t repeats = 0;
    const auto endRun = [&]
    {
        if (repeats > 0)
            os << "\t\t\t<repeats " << repeats << " times>\n";
        repeats = 0;
    };
    for (const Item& item : _queue)
    {
        total += item->size();
        std::string line = ZIRAProtocol::abbreviateMessage(item->firstLineView());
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
    endRun();
    os << "\t\tqueue size: " << total << " bytes == " << _totalBytes << '\n';
}

template class SenderQueue<std::shared_ptr<Message>>;
