// The kit queue: message intake with text-input merging, and the engine callbacks with their
// elision rules. The tile queues live in TileQueue.cpp.
#include "kit/KitQueue.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace
{

/// The words of a message's first line, split at blanks as StringVector::tokenizeBuffer does
/// (runs of blanks give no empty word, nothing after the first line feed, no words for a text
/// whose first byte is NUL), read one at a time as views into the text: the queue scans look at
/// every queued entry, so they neither copy nor allocate.
class WordReader
{
public:
    explicit WordReader(std::string_view text)
        : _line(text.empty() || text[0] == '\0' ? std::string_view()
                                                : text.substr(0, text.find('\n')))
    {
    }

    /// The next word; false at the end of the line.
    bool next(std::string_view& word)
    {
        while (_pos < _line.size() && _line[_pos] == ' ')
            ++_pos;
        if (_pos >= _line.size())
            return false;
        const std::size_t start = _pos;
        while (_pos < _line.size() && _line[_pos] != ' ')
            ++_pos;
        word = _line.substr(start, _pos - start);
        return true;
    }

private:
    std::string_view _line;
    std::size_t _pos = 0;
};

/// The first words of a text, at most N of them, and how many words it has, counted up to N + 1.
template <std::size_t N> struct FirstWords
{
    explicit FirstWords(std::string_view text)
    {
        WordReader reader(text);
        std::string_view word;
        while (count <= N && reader.next(word))
        {
            if (count < N)
                words[count] = word;
            ++count;
        }
    }

    std::string_view operator[](std::size_t i) const
    {
        return i < N && i < count ? words[i] : std::string_view();
    }

    std::array<std::string_view, N> words{};
    std::size_t count = 0;
};

/// The value of the first word of the first line that begins with `name` and "=".
bool findValue(std::string_view text, std::string_view name, std::string_view& value)
{
    WordReader reader(text);
    std::string_view word;
    while (reader.next(word))
    {
        if (word.size() > name.size() && word[name.size()] == '=' && word.starts_with(name))
        {
            value = word.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

/// The value of the first word "<name>=<integer>" of the first line.
bool findInteger(std::string_view text, std::string_view name, int& value)
{
    WordReader reader(text);
    std::string_view word;
    while (reader.next(word))
    {
        if (ZIRAProtocol::getTokenInteger(word, name, value))
            return true;
    }
    return false;
}

/// The value of the first word of `tokens` that begins with `name` and "=".
bool findValue(const StringVector& tokens, std::string_view name, std::string& value)
{
    return ZIRAProtocol::getTokenString(tokens, name, value);
}

/// The value of the first word of `tokens` that is "<name>=<integer>".
bool findInteger(const StringVector& tokens, std::string_view name, int& value)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        if (ZIRAProtocol::getTokenInteger(tokens.view(i), name, value))
            return true;
    }
    return false;
}

bool isObjectCommand(std::string_view command)
{
    return command == "cropobject" || command == "setobjecthandle" ||
           command == "setobjectpoints" || command == "setobjecttransform" ||
           command == "setobjectgluepoint" || command == "setobjectcontrolpoint";
}

/// Commands of a session that text input must not be moved across.
bool blocksTextInput(std::string_view command)
{
    return command == "key" || command == "mouse" || command == "windowkey" ||
           command == "textcursor" || command == "removetextcontext" || isObjectCommand(command);
}

/// Commands of a session that text deletion must not be moved across.
bool blocksRemoveText(std::string_view command)
{
    return command == "key" || command == "mouse" || command == "textinput" ||
           command == "windowkey" || command == "textcursor" || isObjectCommand(command);
}

std::string_view firstLine(const KitQueue::Payload& payload)
{
    const std::string_view text(payload.data(), payload.size());
    return text.substr(0, text.find('\n'));
}

std::string abbreviate(const KitQueue::Payload& payload)
{
    // "load" and "editwithpassword" lines carry passwords.
    return Anonymizer::redactSecrets(
        ZIRAProtocol::abbreviateMessage(std::string_view(payload.data(), payload.size())));
}

/// The number at the start of `word` (an optional sign, then decimal digits; the rest is
/// ignored), 0 when it does not begin with one, saturated to the int range. Written out here
/// because every queued invalidation is read again on each new one.
int leadingInteger(std::string_view word)
{
    std::size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!word.empty() && (word[0] == '-' || word[0] == '+'))
        ++i;
    constexpr std::int64_t Limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
    {
        if (value < Limit)
            value = value * 10 + (word[i] - '0');
    }
    value = std::min(value, Limit);
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<std::int64_t>(value, Limit - 1));
}

/// A word up to and including its first comma; empty when it holds none.
std::string_view partOf(std::string_view word)
{
    const std::size_t comma = word.find(',');
    return comma == std::string_view::npos ? std::string_view() : word.substr(0, comma + 1);
}

/// The area of an invalidation callback. Edges are 64-bit: a whole-document area is
/// 2147483647 wide, so its edge plus a coordinate does not fit an int.
struct InvalidationArea
{
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string_view part; ///< Points into the payload it was read from.
    int mode = 0;

    std::int64_t right() const { return x + width; }
    std::int64_t bottom() const { return y + height; }
};

std::ostream& operator<<(std::ostream& os, const InvalidationArea& area)
{
    return os << '[' << area.x << ", " << area.y << ", " << area.width << ", " << area.height
              << ", " << area.part << ' ' << area.mode << ']';
}

/// Reads "EMPTY, <part>, <mode>" or "<x>, <y>, <width>, <height>, <part>, <mode>".
bool parseInvalidationArea(std::string_view payload, InvalidationArea& area)
{
    const FirstWords<6> words(payload); // a count of 7 means "more than six"
    if (words.count < 2)
        return false;

    if (words[0] == "EMPTY,")
    {
        area.x = 0;
        area.y = 0;
        area.width = std::numeric_limits<std::int32_t>::max();
        area.height = std::numeric_limits<std::int32_t>::max();
        area.part = partOf(words[1]);
        area.mode = words.count >= 3 ? leadingInteger(words[2]) : 0;
        return true;
    }

    if (words.count < 5)
        return false;
    area.x = leadingInteger(words[0]);
    area.y = leadingInteger(words[1]);
    area.width = leadingInteger(words[2]);
    area.height = leadingInteger(words[3]);
    area.part = partOf(words[4]);
    area.mode = words.count == 6 ? leadingInteger(words[5]) : 0;
    return true;
}

/// The "viewId" member of a JSON object payload, as text; false when there is none.
bool getViewIdOfPayload(const std::string& payload, std::string& viewId)
{
    try
    {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var result = parser.parse(payload);
        if (result.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        const Poco::JSON::Object::Ptr object = result.extract<Poco::JSON::Object::Ptr>();
        if (!object || !object->has("viewId"))
            return false;
        const Poco::Dynamic::Var value = object->get("viewId");
        if (value.isEmpty())
            return false;
        viewId = value.toString();
        return true;
    }
    catch (const std::exception&)
    {
        // Poco's exceptions derive from std::exception: a payload that is not JSON has no id.
        return false;
    }
}

/// Types whose older callbacks of the same view (and for view-cursor types the same "viewId")
/// are superseded by a newer one.
bool isSupersededByType(int type)
{
    switch (type)
    {
    case KIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR:
    case KIT_CALLBACK_CURSOR_VISIBLE:
    case KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE:
    case KIT_CALLBACK_DOCUMENT_SIZE_CHANGED:
    case KIT_CALLBACK_CELL_CURSOR:
    case KIT_CALLBACK_INVALIDATE_VIEW_CURSOR:
    case KIT_CALLBACK_CELL_VIEW_CURSOR:
    case KIT_CALLBACK_VIEW_CURSOR_VISIBLE:
        return true;
    default:
        return false;
    }
}

bool isViewCursorType(int type)
{
    return type == KIT_CALLBACK_INVALIDATE_VIEW_CURSOR || type == KIT_CALLBACK_CELL_VIEW_CURSOR ||
           type == KIT_CALLBACK_VIEW_CURSOR_VISIBLE;
}

/// The newest queued message of `session` that `matches(command, message)` takes, walking back
/// from the end; `queue.rend()` when there is none, or when the walk stops first: at a message of
/// a single word, or at one of the session's commands that `blocks` says may not be crossed.
template <typename Matches>
std::deque<KitQueue::Payload>::reverse_iterator
findMergeTarget(std::deque<KitQueue::Payload>& queue, std::string_view session,
                bool (*blocks)(std::string_view), Matches&& matches)
{
    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
    {
        const std::string_view message(it->data(), it->size());
        const FirstWords<2> queued(message);
        if (queued.count == 1)
            return queue.rend();

        if (queued[0] != session)
            continue;
        if (blocks(queued[1]))
            return queue.rend();
        if (matches(queued[1], message))
            return it;
    }
    return queue.rend();
}

/// Ends a merge: `merged` takes the new message's " sequence=" (when it has one) and replaces
/// the queued message at `it`, which leaves the queue.
std::string completeMerge(std::deque<KitQueue::Payload>& queue,
                          std::deque<KitQueue::Payload>::reverse_iterator it, std::string merged,
                          const StringVector& tokens)
{
    std::string sequence;
    if (findValue(tokens, "sequence", sequence))
        merged.append(" sequence=").append(sequence);

    LOG_TRC("Combined [" << abbreviate(*it) << "] with current message to [" << merged << ']');
    queue.erase(std::next(it).base());
    return merged;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Messages

void KitQueue::put(const Payload& value)
{
    _owner.check();
    if (value.empty())
        throw std::runtime_error("Cannot queue empty item.");

    const std::string_view message(value.data(), value.size());
    const std::string_view firstToken = message.substr(0, message.find(' '));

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
            _queue.emplace_back(merged.begin(), merged.end());
            return;
        }
    }

    _queue.push_back(value);
}

KitQueue::Payload KitQueue::pop()
{
    _owner.check();
    if (_queue.empty())
        return Payload();

    Payload front = std::move(_queue.front());
    LOG_TRC("KitQueue(" << _queue.size() << ") - pop " << abbreviate(front));
    _queue.pop_front();
    return front;
}

void KitQueue::clear()
{
    _owner.check();
    _queue.clear();
    _tileQueues.clear();
    _callbacks.clear();
}

std::string KitQueue::combineTextInput(const StringVector& tokens)
{
    _owner.check();
    std::string id;
    std::string text;
    if (!findValue(tokens, "id", id) || !findValue(tokens, "text", text))
        return std::string();

    const std::string_view session = tokens.view(0);
    std::string_view queuedText; // inside the queued message, read before it is erased
    const auto it =
        findMergeTarget(_queue, session, blocksTextInput,
                        [&id, &queuedText](std::string_view command, std::string_view message)
                        {
                            std::string_view queuedId;
                            return command == "textinput" && findValue(message, "id", queuedId) &&
                                   queuedId == id && findValue(message, "text", queuedText);
                        });
    if (it == _queue.rend())
        return std::string();

    std::string merged;
    merged.reserve(session.size() + id.size() + queuedText.size() + text.size() + 48);
    merged.append(session).append(" textinput id=").append(id);
    merged.append(" text=").append(queuedText).append(text);
    return completeMerge(_queue, it, std::move(merged), tokens);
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
    int queuedBefore = 0;
    int queuedAfter = 0;
    const auto it = findMergeTarget(
        _queue, session, blocksRemoveText,
        [&id, &queuedBefore, &queuedAfter](std::string_view command, std::string_view message)
        {
            if (command != "removetextcontext")
                return false;

            const std::size_t idPos = message.find(" id=");
            if (idPos == std::string_view::npos)
                return false;
            const std::string_view rest = message.substr(idPos + 4);
            const std::string_view queuedId = rest.substr(0, rest.find_first_of(" \n"));

            queuedBefore = 0;
            queuedAfter = 0;
            return queuedId == id && findInteger(message, "before", queuedBefore) &&
                   findInteger(message, "after", queuedAfter);
        });
    if (it == _queue.rend())
        return std::string();

    // Two counts near the int limit cannot be added up into one valid message: keep both
    // messages as they are rather than reorder around the one that cannot merge.
    const std::int64_t sumBefore = std::int64_t(queuedBefore) + before;
    const std::int64_t sumAfter = std::int64_t(queuedAfter) + after;
    constexpr std::int64_t Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    if (sumBefore < Min || sumBefore > Max || sumAfter < Min || sumAfter > Max)
        return std::string();

    std::string merged;
    merged.append(session).append(" removetextcontext id=").append(id);
    merged.append(" before=").append(std::to_string(sumBefore));
    merged.append(" after=").append(std::to_string(sumAfter));
    return completeMerge(_queue, it, std::move(merged), tokens);
}

// ---------------------------------------------------------------------------------------------
// Engine callbacks

void KitQueue::putCallback(int view, TVKitCallbackType type, const std::string& payload)
{
    _owner.check();
    if (!elideDuplicateCallback(view, type, payload))
        _callbacks.emplace_back(view, type, payload);
}

bool KitQueue::getCallback(Callback& callback)
{
    _owner.check();
    if (_callbacks.empty())
        return false;
    callback = std::move(_callbacks.front());
    _callbacks.pop_front();
    return true;
}

bool KitQueue::elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload)
{
    _owner.check();
    if (_callbacks.empty() || type > KIT_CALLBACK_VIEW_CURSOR_VISIBLE)
        return false;

    if (isSupersededByType(type))
    {
        const bool byViewId = isViewCursorType(type);
        std::string viewId;
        // A view-cursor payload without a "viewId" cannot be matched to an older one: keep all.
        if (byViewId && !getViewIdOfPayload(payload, viewId))
            return false;

        for (auto it = _callbacks.begin(); it != _callbacks.end(); ++it)
        {
            if (it->_type != type || it->_view != view)
                continue;
            if (byViewId)
            {
                std::string queuedViewId;
                if (!getViewIdOfPayload(it->_payload, queuedViewId) || queuedViewId != viewId)
                    continue;
                LOG_TRC("Remove obsolete view callback: " << *it << " -> "
                                                          << callbackToString(view, type, payload));
            }
            else
            {
                LOG_TRC("Remove obsolete callback: " << *it << " -> "
                                                     << callbackToString(view, type, payload));
            }
            _callbacks.erase(it);
            break;
        }
        return false;
    }

    if (type == KIT_CALLBACK_STATE_CHANGED)
    {
        constexpr std::string_view Prefix = ".kemo:";
        if (!std::string_view(payload).starts_with(Prefix))
            return false;
        const std::size_t equals = payload.find('=', Prefix.size());
        if (equals == std::string::npos)
            return false;

        // The key with its "=", so that a command whose name merely begins with this one's
        // is not taken for it.
        const std::string_view keyWithEquals(payload.data(), equals + 1);
        if (keyWithEquals == ".kemo:ModifiedStatus=")
            return false;

        for (auto it = _callbacks.begin(); it != _callbacks.end(); ++it)
        {
            if (it->_type == KIT_CALLBACK_STATE_CHANGED && it->_view == view &&
                std::string_view(it->_payload).starts_with(keyWithEquals))
            {
                LOG_TRC("Remove obsolete kemo command: " << *it << " -> "
                                                         << callbackToString(view, type, payload));
                _callbacks.erase(it);
                break;
            }
        }
        return false;
    }

    if (type != KIT_CALLBACK_INVALIDATE_TILES)
        return false;

    InvalidationArea area;
    if (!parseInvalidationArea(payload, area))
        return false;

    constexpr std::int64_t MaxMergedWidth = 15360;
    constexpr std::int64_t MaxMergedHeight = 7680;
    bool merged = false;
    for (std::size_t i = 0; i < _callbacks.size();)
    {
        const Callback& queued = _callbacks[i];
        InvalidationArea old;
        if (queued._type != KIT_CALLBACK_INVALIDATE_TILES || queued._view != view ||
            !parseInvalidationArea(queued._payload, old) || old.part != area.part ||
            old.mode != area.mode)
        {
            ++i;
            continue;
        }

        if (area.x <= old.x && area.y <= old.y && old.right() <= area.right() &&
            old.bottom() <= area.bottom())
        {
            LOG_TRC("Removing smaller invalidation: " << old << " -> " << area);
            _callbacks.erase(_callbacks.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }

        if (std::max(area.x, old.x) <= std::min(area.right(), old.right()) &&
            std::max(area.y, old.y) <= std::min(area.bottom(), old.bottom()))
        {
            InvalidationArea joined = area;
            joined.x = std::min(area.x, old.x);
            joined.y = std::min(area.y, old.y);
            joined.width = std::max(area.right(), old.right()) - joined.x;
            joined.height = std::max(area.bottom(), old.bottom()) - joined.y;
            if (joined.width <= MaxMergedWidth && joined.height <= MaxMergedHeight)
            {
                LOG_TRC("Merging invalidations: " << old << " and " << area << " -> " << joined);
                area = joined;
                merged = true;
                _callbacks.erase(_callbacks.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        }
        ++i;
    }

    if (!merged)
        return false;

    std::string mergedPayload = std::to_string(area.x) + ", " + std::to_string(area.y) + ", " +
                                std::to_string(area.width) + ", " + std::to_string(area.height) +
                                ", ";
    WordReader reader(payload);
    std::string_view word;
    for (std::size_t i = 0; reader.next(word); ++i)
    {
        if (i > 4)
            mergedPayload += ' ';
        if (i >= 4)
            mergedPayload.append(word);
    }
    LOG_TRC("Merge result: " << mergedPayload);
    _callbacks.emplace_back(view, KIT_CALLBACK_INVALIDATE_TILES, std::move(mergedPayload));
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
    text += ZIRAProtocol::abbreviateMessage(payload);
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
    oss << "\tIncoming Queue size: " << _queue.size() << '\n';
    std::size_t i = 0;
    for (const Payload& item : _queue)
        oss << "\t\t" << i++ << ": " << firstLine(item) << '\n';

    oss << "\tTile Queues count: " << _tileQueues.size() << '\n';
    for (const TileQueue& queue : _tileQueues)
    {
        oss << "\t\tTile Queue size: " << queue._tiles.size() << " viewId: " << queue._viewId
            << '\n';
        i = 0;
        for (const TileDesc& tile : queue._tiles)
            oss << "\t\t\t" << i++ << ": " << tile.serialize() << '\n';
    }

    oss << "\tCallbacks size: " << _callbacks.size() << '\n';
    i = 0;
    for (const Callback& callback : _callbacks)
        oss << "\t\t" << i++ << ": " << callback << '\n';
}
