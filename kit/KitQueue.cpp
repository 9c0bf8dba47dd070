// The kit queue: message intake with text-input merging, and the engine callbacks with their
// elision rules. The tile queues live in TileQueue.cpp.
//
// Every rule's outcome is that of a scan over the queued entries (the text merges walk back
// from the newest message to the first that blocks them; the elisions walk the callbacks from
// the oldest), but no rule scans. Each entry is read once, when it is queued, and the entries a
// rule can touch are indexed:
//  - text merges: the mergeable messages by session and input id, oldest first, and per session
//    the newest message that blocks each merge (and the newest message of one word, which
//    blocks every merge): the target is the newest mergeable message when it is newer than
//    every blocker;
//  - superseded callbacks: by type and view (and "viewId" or state key), oldest first;
//  - invalidations: by view, part and mode, then by the grid cells of 4096 twips that each
//    small area touches, so that a new area meets only the queued ones near it. Areas too large
//    to merge with anything only go when a larger one contains them, which is then found by the
//    plain walk; areas of negative size are kept apart and tried every time.
#include "kit/KitQueue.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "kit/KitQueueRules.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

using namespace KitQueueRules;

namespace
{

struct StringHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

template <typename T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

std::string_view textOf(const KitQueue::Payload& payload)
{
    return std::string_view(payload.data(), payload.size());
}

std::string_view firstLine(const KitQueue::Payload& payload)
{
    return ZIRAProtocol::getFirstLine(textOf(payload));
}

/// Side of the grid cells of the invalidation index, in twips: about a tile at 100 %.
constexpr std::int64_t CellSide = 4096;

std::int64_t cellOf(std::int64_t coordinate)
{
    return coordinate >= 0 ? coordinate / CellSide : -((-coordinate + CellSide - 1) / CellSide);
}

std::uint64_t cellKey(std::int64_t column, std::int64_t row)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) |
           static_cast<std::uint32_t>(row);
}

/// Calls visit(key) for every grid cell that the closed area [x, right] × [y, bottom] touches.
template <typename Visit> void forEachCell(const InvalidationArea& area, Visit&& visit)
{
    for (std::int64_t column = cellOf(area.x); column <= cellOf(area.right()); ++column)
        for (std::int64_t row = cellOf(area.y); row <= cellOf(area.bottom()); ++row)
            visit(cellKey(column, row));
}

/// Whether an area can merge at all (a union is never smaller than either area): it is then
/// kept in the grid, at most 5 × 3 cells.
bool isMergeable(const InvalidationArea& area)
{
    return area.width >= 0 && area.height >= 0 && area.width <= MaxMergedWidth &&
           area.height <= MaxMergedHeight;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The entries and their indexes

struct KitQueue::Entries
{
    // ---- Messages ---------------------------------------------------------------------------

    enum class Target
    {
        None,
        TextInput,
        RemoveText
    };

    struct Message
    {
        Payload payload;
        std::uint64_t seq = 0;
        /// The first word, for a message of two words or more (else the message has no
        /// session part).
        std::string session;
        bool hasSession = false;
        /// What a newer message of its session may merge it into, and its key there.
        Target target = Target::None;
        std::string targetKey;
        /// A text input's text, as offset and length in the payload.
        std::size_t textAt = 0;
        std::size_t textLength = 0;
        /// A text deletion's counts.
        int before = 0;
        int after = 0;
    };
    using MessageList = std::list<Message>;

    /// Per session: its queued messages and its newest blocker of each merge.
    struct Session
    {
        std::size_t queued = 0;
        std::uint64_t textInputBlocker = 0;
        std::uint64_t removeTextBlocker = 0;
    };

    MessageList messages;
    std::uint64_t nextMessageSeq = 1;
    std::uint64_t newestOneWord = 0;
    StringMap<Session> sessions;
    StringMap<std::deque<MessageList::iterator>> textInputs;
    StringMap<std::deque<MessageList::iterator>> removeTexts;

    /// "<session>\n<input id>": neither holds a blank or a line feed.
    static std::string targetKey(std::string_view session, std::string_view id)
    {
        std::string key;
        key.reserve(session.size() + 1 + id.size());
        key.append(session).append(1, '\n').append(id);
        return key;
    }

    StringMap<std::deque<MessageList::iterator>>& targets(Target target)
    {
        return target == Target::TextInput ? textInputs : removeTexts;
    }

    void appendMessage(Payload payload)
    {
        Message& message = messages.emplace_back();
        message.payload = std::move(payload);
        message.seq = nextMessageSeq++;
        const std::string_view text = textOf(message.payload);
        const FirstWords<2> words(text);
        if (words.count == 1)
            newestOneWord = message.seq;
        if (words.count < 2)
            return;

        message.session = words[0];
        message.hasSession = true;
        Session& session = sessions[message.session];
        ++session.queued;
        const std::string_view command = words[1];
        if (blocksTextInput(command))
            session.textInputBlocker = message.seq;
        if (blocksRemoveText(command))
            session.removeTextBlocker = message.seq;

        std::string_view id;
        std::string_view value;
        if (command == "textinput" && findValue(text, "id", id) && findValue(text, "text", value))
        {
            message.target = Target::TextInput;
            message.textAt = static_cast<std::size_t>(value.data() - text.data());
            message.textLength = value.size();
        }
        else if (command == "removetextcontext" && removeTextId(text, id) &&
                 findInteger(text, "before", message.before) &&
                 findInteger(text, "after", message.after))
            message.target = Target::RemoveText;
        if (message.target == Target::None)
            return;
        message.targetKey = targetKey(message.session, id);
        targets(message.target)[message.targetKey].push_back(std::prev(messages.end()));
    }

    /// Takes a message out of the indexes and the queue. Only the oldest message (a pop) or the
    /// newest one of its target key (a merge) ever goes.
    void eraseMessage(MessageList::iterator it)
    {
        if (it->target != Target::None)
        {
            auto& index = targets(it->target);
            const auto list = index.find(it->targetKey);
            if (list != index.end())
            {
                auto& queued = list->second;
                if (!queued.empty() && queued.front() == it)
                    queued.pop_front();
                else if (!queued.empty() && queued.back() == it)
                    queued.pop_back();
                else
                    queued.erase(std::find(queued.begin(), queued.end(), it));
                if (queued.empty())
                    index.erase(list);
            }
        }
        if (it->hasSession)
        {
            const auto session = sessions.find(it->session);
            if (session != sessions.end() && --session->second.queued == 0)
                sessions.erase(session);
        }
        messages.erase(it);
    }

    /// The newest message of `session` and target key that a new message may merge with: the
    /// newest of that key, when no one-word message and no blocker of the session is newer.
    MessageList::iterator mergeTarget(Target target, std::string_view session, std::string_view id)
    {
        const auto& index = targets(target);
        const auto list = index.find(targetKey(session, id));
        if (list == index.end() || list->second.empty())
            return messages.end();
        const MessageList::iterator candidate = list->second.back();
        if (candidate->seq < newestOneWord)
            return messages.end();
        const auto marks = sessions.find(session);
        if (marks != sessions.end())
        {
            const std::uint64_t blocker = target == Target::TextInput
                                              ? marks->second.textInputBlocker
                                              : marks->second.removeTextBlocker;
            if (candidate->seq < blocker)
                return messages.end();
        }
        return candidate;
    }

    // ---- Callbacks --------------------------------------------------------------------------

    struct Group;

    struct QueuedCallback
    {
        Callback callback;
        std::uint64_t seq = 0;
        /// The key of the superseding rule that can remove it; empty when none can.
        std::string supersededKey;
        /// An invalidation with an area: its group and area (whose part points into the
        /// callback's own payload).
        Group* group = nullptr;
        InvalidationArea area;
    };
    using CallbackList = std::list<QueuedCallback>;

    /// The queued invalidations of one view, part and mode.
    struct Group
    {
        std::string key;
        std::size_t count = 0;
        /// The mergeable areas by the grid cells they touch.
        std::unordered_map<std::uint64_t, std::vector<CallbackList::iterator>> cells;
        /// The areas of negative width or height, oldest first.
        std::vector<CallbackList::iterator> negative;
    };

    CallbackList callbacks;
    std::uint64_t nextCallbackSeq = 1;
    StringMap<std::deque<CallbackList::iterator>> superseded;
    StringMap<Group> groups;

    static std::string groupKey(int view, std::string_view part, int mode)
    {
        std::string key = std::to_string(view);
        key.append(1, ' ').append(std::to_string(mode)).append(1, ' ').append(part);
        return key;
    }

    /// The key under which a callback of this type can be superseded; empty when none.
    static std::string supersededKeyOf(int view, int type, const std::string& payload)
    {
        if (isSupersededByType(type))
        {
            std::string key = std::to_string(type) + ' ' + std::to_string(view);
            if (!isViewCursorType(type))
                return key;
            std::string viewId;
            if (!getViewIdOfPayload(payload, viewId))
                return std::string(); // cannot be matched to a newer one
            return key.append(1, ' ').append(viewId);
        }
        std::string_view state;
        if (type == KIT_CALLBACK_STATE_CHANGED && stateKeyOf(payload, state))
            return std::to_string(type) + ' ' + std::to_string(view) + ' ' + std::string(state);
        return std::string();
    }

    /// `supersededKey` is supersededKeyOf(view, type, payload), made once by the caller: a view
    /// cursor's key reads its payload's JSON.
    void appendCallback(int view, TVKitCallbackType type, const std::string& payload,
                        std::string supersededKey)
    {
        QueuedCallback& entry = callbacks.emplace_back();
        entry.callback = Callback(view, type, payload);
        entry.seq = nextCallbackSeq++;
        const auto it = std::prev(callbacks.end());

        entry.supersededKey = std::move(supersededKey);
        if (!entry.supersededKey.empty())
            superseded[entry.supersededKey].push_back(it);

        if (type == KIT_CALLBACK_INVALIDATE_TILES &&
            parseInvalidationArea(entry.callback._payload, entry.area))
        {
            const std::string key = groupKey(view, entry.area.part, entry.area.mode);
            Group& group = groups[key];
            group.key = key;
            entry.group = &group;
            ++group.count;
            if (isMergeable(entry.area))
                forEachCell(entry.area,
                            [&](std::uint64_t cell) { group.cells[cell].push_back(it); });
            else if (entry.area.width < 0 || entry.area.height < 0)
                group.negative.push_back(it);
        }
    }

    /// Takes a callback out of the indexes (it stays queued).
    void unindexCallback(CallbackList::iterator it)
    {
        if (!it->supersededKey.empty())
        {
            const auto list = superseded.find(it->supersededKey);
            if (list != superseded.end())
            {
                auto& queued = list->second;
                if (!queued.empty() && queued.front() == it)
                    queued.pop_front();
                else
                    queued.erase(std::find(queued.begin(), queued.end(), it));
                if (queued.empty())
                    superseded.erase(list);
            }
            it->supersededKey.clear();
        }
        if (Group* group = std::exchange(it->group, nullptr))
        {
            const auto removeFrom = [it](std::vector<CallbackList::iterator>& entries)
            {
                const auto at = std::find(entries.begin(), entries.end(), it);
                if (at != entries.end())
                    entries.erase(at);
            };
            if (isMergeable(it->area))
                forEachCell(it->area,
                            [&](std::uint64_t cell)
                            {
                                const auto entries = group->cells.find(cell);
                                if (entries == group->cells.end())
                                    return;
                                removeFrom(entries->second);
                                if (entries->second.empty())
                                    group->cells.erase(entries);
                            });
            else
                removeFrom(group->negative);
            if (--group->count == 0)
            {
                const std::string key = group->key;
                groups.erase(key);
            }
        }
    }

    /// Takes a callback out of the indexes and the queue; returns the next one.
    CallbackList::iterator eraseCallback(CallbackList::iterator it)
    {
        unindexCallback(it);
        return callbacks.erase(it);
    }

    /// The oldest queued invalidation of `group`, not older than `from`, that `area` contains or
    /// merges with; callbacks.end() when there is none. `area` must be mergeable.
    CallbackList::iterator nextOverlap(Group& group, const InvalidationArea& area,
                                       std::uint64_t from)
    {
        CallbackList::iterator best = callbacks.end();
        const auto consider = [&](CallbackList::iterator it)
        {
            if (it->seq >= from && (best == callbacks.end() || it->seq < best->seq) &&
                overlapOf(area, it->area) != Overlap::None)
                best = it;
        };
        forEachCell(area,
                    [&](std::uint64_t cell)
                    {
                        const auto entries = group.cells.find(cell);
                        if (entries != group.cells.end())
                            for (const CallbackList::iterator it : entries->second)
                                consider(it);
                    });
        for (const CallbackList::iterator it : group.negative)
            consider(it);
        return best;
    }

    void clear()
    {
        messages.clear();
        newestOneWord = 0;
        sessions.clear();
        textInputs.clear();
        removeTexts.clear();
        callbacks.clear();
        superseded.clear();
        groups.clear();
    }
};

// ---------------------------------------------------------------------------------------------
// Messages

KitQueue::KitQueue(TilePrioritizer& prio)
    : _prio(prio), _entries(std::make_unique<Entries>()), _lastTileY(-1)
{
}

KitQueue::~KitQueue() = default;

void KitQueue::put(const Payload& value)
{
    _owner.check();
    if (value.empty())
        throw std::runtime_error("Cannot queue empty item.");

    const std::string_view message(value.data(), value.size());
    const std::string_view firstToken = ZIRAProtocol::getFirstToken(message);

    if (firstToken == "tilecombine")
    {
        pushTileCombineRequest(value);
        return;
    }
    if (firstToken == "tile")
    {
        pushTileQueue(value);
        return;
    }
    if (firstToken == "callback")
    {
        // Engine callbacks enter through putCallback only.
        return;
    }

    if (message.size() >= firstToken.size() + 3)
    {
        const std::string_view command = message.substr(firstToken.size() + 1);
        std::string merged;
        if (command.starts_with("textinput"))
            merged = combineTextInput(StringVector::tokenizeBuffer(value.data(), value.size()));
        else if (command.starts_with("removetextcontext"))
            merged = combineRemoveText(StringVector::tokenizeBuffer(value.data(), value.size()));

        if (!merged.empty())
        {
            _entries->appendMessage(Payload(merged.begin(), merged.end()));
            return;
        }
    }

    _entries->appendMessage(value);
}

KitQueue::Payload KitQueue::pop()
{
    _owner.check();
    auto& messages = _entries->messages;
    if (messages.empty())
        return Payload();

    Payload front = std::move(messages.front().payload);
    LOG_TRC("KitQueue(" << messages.size() << ") - pop " << abbreviate(textOf(front)));
    _entries->eraseMessage(messages.begin());
    return front;
}

std::size_t KitQueue::size() const
{
    _owner.check();
    return _entries->messages.size();
}

void KitQueue::clear()
{
    _owner.check();
    _entries->clear();
    _tileQueues.clear();
}

namespace
{

/// Ends a merge: `merged` takes the new message's " sequence=" (when it has one).
std::string withSequence(std::string merged, const StringVector& tokens)
{
    std::string sequence;
    if (findValue(tokens, "sequence", sequence))
        merged.append(" sequence=").append(sequence);
    return merged;
}

} // namespace

std::string KitQueue::combineTextInput(const StringVector& tokens)
{
    _owner.check();
    std::string id;
    std::string text;
    if (!findValue(tokens, "id", id) || !findValue(tokens, "text", text))
        return std::string();

    const std::string_view session = tokens.view(0);
    const auto target = _entries->mergeTarget(Entries::Target::TextInput, session, id);
    if (target == _entries->messages.end())
        return std::string();

    const std::string_view queuedText =
        textOf(target->payload).substr(target->textAt, target->textLength);
    std::string merged;
    merged.reserve(session.size() + id.size() + queuedText.size() + text.size() + 48);
    merged.append(session).append(" textinput id=").append(id);
    merged.append(" text=").append(queuedText).append(text);
    merged = withSequence(std::move(merged), tokens);

    LOG_TRC("Combined [" << abbreviate(textOf(target->payload)) << "] with current message to ["
                         << merged << ']');
    _entries->eraseMessage(target);
    return merged;
}

std::string KitQueue::combineRemoveText(const StringVector& tokens)
{
    _owner.check();
    std::string id;
    int before = 0;
    int after = 0;
    if (!findValue(tokens, "id", id) || !findInteger(tokens, "before", before) ||
        !findInteger(tokens, "after", after))
        return std::string();

    const std::string_view session = tokens.view(0);
    const auto target = _entries->mergeTarget(Entries::Target::RemoveText, session, id);
    if (target == _entries->messages.end())
        return std::string();

    // Two counts near the int limit cannot be added up into one valid message: keep both
    // messages as they are rather than reorder around the one that cannot merge.
    std::int64_t sumBefore = 0;
    std::int64_t sumAfter = 0;
    if (!addCounts(target->before, before, sumBefore) || !addCounts(target->after, after, sumAfter))
        return std::string();

    std::string merged;
    merged.append(session).append(" removetextcontext id=").append(id);
    merged.append(" before=").append(std::to_string(sumBefore));
    merged.append(" after=").append(std::to_string(sumAfter));
    merged = withSequence(std::move(merged), tokens);

    LOG_TRC("Combined [" << abbreviate(textOf(target->payload)) << "] with current message to ["
                         << merged << ']');
    _entries->eraseMessage(target);
    return merged;
}

// ---------------------------------------------------------------------------------------------
// Engine callbacks

void KitQueue::putCallback(int view, TVKitCallbackType type, const std::string& payload)
{
    _owner.check();
    std::string key = Entries::supersededKeyOf(view, type, payload);
    if (!elideDuplicateCallback(view, type, payload, key))
        _entries->appendCallback(view, type, payload, std::move(key));
}

bool KitQueue::getCallback(Callback& callback)
{
    _owner.check();
    auto& callbacks = _entries->callbacks;
    if (callbacks.empty())
        return false;
    // The indexes read the entry's payload: they let go of it before it is handed out.
    _entries->unindexCallback(callbacks.begin());
    callback = std::move(callbacks.front().callback);
    callbacks.pop_front();
    return true;
}

std::size_t KitQueue::callbackSize() const
{
    _owner.check();
    return _entries->callbacks.size();
}

bool KitQueue::elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload)
{
    return elideDuplicateCallback(view, type, payload,
                                  Entries::supersededKeyOf(view, type, payload));
}

bool KitQueue::elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload,
                                      const std::string& supersededKey)
{
    _owner.check();
    auto& callbacks = _entries->callbacks;
    if (callbacks.empty() || type > KIT_CALLBACK_VIEW_CURSOR_VISIBLE)
        return false;

    if (isSupersededByType(type) || type == KIT_CALLBACK_STATE_CHANGED)
    {
        // A view-cursor payload without a "viewId", or a state change without a key, matches
        // no older callback; every ".kemo:ModifiedStatus" state change is kept.
        if (supersededKey.empty() ||
            (type == KIT_CALLBACK_STATE_CHANGED &&
             std::string_view(payload).starts_with(".kemo:ModifiedStatus=")))
            return false;
        const auto list = _entries->superseded.find(supersededKey);
        if (list == _entries->superseded.end())
            return false;
        const auto oldest = list->second.front();
        LOG_TRC((type == KIT_CALLBACK_STATE_CHANGED ? "Remove obsolete kemo command: "
                 : isViewCursorType(type)           ? "Remove obsolete view callback: "
                                                    : "Remove obsolete callback: ")
                << oldest->callback << " -> " << callbackToString(view, type, payload));
        _entries->eraseCallback(oldest);
        return false;
    }

    if (type != KIT_CALLBACK_INVALIDATE_TILES)
        return false;

    InvalidationArea area;
    if (!parseInvalidationArea(payload, area))
        return false;
    const auto found = _entries->groups.find(Entries::groupKey(view, area.part, area.mode));
    if (found == _entries->groups.end())
        return false;
    Entries::Group& group = found->second;

    bool merged = false;
    // What the rule does to one queued area, oldest first: contained ones go, overlapping or
    // touching ones merge into the new area while the union stays small enough.
    const auto apply = [&](Entries::CallbackList::iterator it)
    {
        const InvalidationArea& old = it->area;
        if (overlapOf(area, old) == Overlap::Contains)
            LOG_TRC("Removing smaller invalidation: " << old << " -> " << area);
        else
        {
            const InvalidationArea joined = unionOf(area, old);
            LOG_TRC("Merging invalidations: " << old << " and " << area << " -> " << joined);
            area = joined;
            merged = true;
        }
        return _entries->eraseCallback(it);
    };

    if (isMergeable(area))
    {
        // The area stays mergeable as it grows: only the queued areas near it can matter.
        std::uint64_t from = 0;
        for (auto it = _entries->nextOverlap(group, area, from); it != callbacks.end();
             it = _entries->nextOverlap(group, area, from))
        {
            from = it->seq + 1;
            const bool last = group.count == 1; // then the group goes with it
            apply(it);
            if (last)
                break;
        }
    }
    else
    {
        // Too large to merge with anything: it only removes what it contains, wherever that is.
        // Compared by address only: the group goes with its last area.
        const Entries::Group* const key = &group;
        std::size_t left = group.count;
        for (auto it = callbacks.begin(); it != callbacks.end() && left > 0;)
        {
            if (it->group != key)
            {
                ++it;
                continue;
            }
            --left;
            if (overlapOf(area, it->area) != Overlap::None)
                it = apply(it);
            else
                ++it;
        }
    }

    if (!merged)
        return false;

    std::string mergedPayload = KitQueueRules::mergedPayload(area, payload);
    LOG_TRC("Merge result: " << mergedPayload);
    _entries->appendCallback(
        view, KIT_CALLBACK_INVALIDATE_TILES, mergedPayload,
        Entries::supersededKeyOf(view, KIT_CALLBACK_INVALIDATE_TILES, mergedPayload));
    return true;
}

std::string KitQueue::callbackToString(int view, TVKitCallbackType type, const std::string& payload)
{
    std::string text = std::to_string(view);
    text += ' ';
    if (const char* name = kitCallbackTypeToString(type))
        text += name;
    else
        text += "UNKNOWN_CALLBACK_TYPE(" + std::to_string(static_cast<int>(type)) + ')';
    text += ' ';
    // Payloads can carry secrets (a password reset's new password): never shown plainly.
    text += Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(payload));
    return text;
}

std::ostream& operator<<(std::ostream& os, const KitQueue::Callback& callback)
{
    return os << KitQueue::callbackToString(callback._view, callback._type, callback._payload);
}

// ---------------------------------------------------------------------------------------------

void KitQueue::dumpState(std::ostream& oss) const
{
    _owner.check();
    oss << "\tIncoming Queue size: " << _entries->messages.size() << '\n';
    std::size_t i = 0;
    for (const Entries::Message& item : _entries->messages)
        oss << "\t\t" << i++ << ": " << Anonymizer::redactSecrets(firstLine(item.payload)) << '\n';

    oss << "\tTile Queues count: " << _tileQueues.size() << '\n';
    for (const TileQueue& queue : _tileQueues)
    {
        oss << "\t\tTile Queue size: " << queue._tiles.size() << " viewId: " << queue._viewId
            << '\n';
        i = 0;
        for (const TileDesc& tile : queue._tiles)
            oss << "\t\t\t" << i++ << ": " << tile.serialize() << '\n';
    }

    oss << "\tCallbacks size: " << _entries->callbacks.size() << '\n';
    i = 0;
    for (const Entries::QueuedCallback& entry : _entries->callbacks)
        oss << "\t\t" << i++ << ": " << entry.callback << '\n';
}
