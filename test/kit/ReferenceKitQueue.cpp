// The kit queue's rules as plain scans; see ReferenceKitQueue.hpp.
#include "test/kit/ReferenceKitQueue.hpp"

#include "kit/KitQueueRules.hpp"

#include <iterator>
#include <stdexcept>
#include <string_view>

using namespace KitQueueRules;

namespace
{

/// The newest queued message of `session` that `matches(command, message)` takes, walking back
/// from the end; rend() when there is none, or when the walk stops first: at a message of a
/// single word, or at one of the session's commands that `blocks` says may not be crossed.
template <typename Matches>
std::deque<KitQueue::Payload>::reverse_iterator
findMergeTarget(std::deque<KitQueue::Payload>& queue, std::string_view session,
                bool (*blocks)(std::string_view), Matches&& matches)
{
    // Walking from the back finds the newest candidate, so a merge never jumps over a later
    // message that blocks it.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
    {
        const std::string_view message(it->data(), it->size());
        const FirstWords<2> queued(message);
        // This test comes before the session test, so a one-word message stops the walk for every
        // session.
        if (queued.count == 1)
            return queue.rend();
        // Messages of other sessions are stepped over and never block a merge.
        if (queued[0] != session)
            continue;
        // Blocking is tested before matching, so a command that `blocks` accepts can never become
        // the target itself.
        if (blocks(queued[1]))
            return queue.rend();
        if (matches(queued[1], message))
            return it;
    }
    return queue.rend();
}

// Takes the queued message out and returns the merged text, which put() then appends at the back:
// the result sits at the newer message's place, not the older one's. `merged` must be fully built
// before the call, because the erase frees the bytes that views of the queued message point into.
std::string completeMerge(std::deque<KitQueue::Payload>& queue,
                          std::deque<KitQueue::Payload>::reverse_iterator it, std::string merged,
                          const StringVector& tokens)
{
    std::string sequence;
    // The sequence is read from the incoming message's tokens; one carried by the queued message
    // is dropped with it.
    if (findValue(tokens, "sequence", sequence))
        merged.append(" sequence=").append(sequence);
    // A reverse iterator's base() is one past its element, so stepping once more gives the forward
    // iterator of the matched message.
    queue.erase(std::next(it).base());
    return merged;
}

} // namespace

// Queues a message, or replaces a compatible queued one with their combination. Messages whose
// first word is tile, tilecombine or callback are ignored without an error.
void ReferenceKitQueue::put(const std::string& message)
{
    if (message.empty())
        throw std::runtime_error("Cannot queue empty item.");
    const std::string_view firstToken = std::string_view(message).substr(0, message.find(' '));
    if (firstToken == "tilecombine" || firstToken == "tile" || firstToken == "callback")
        return;

    // Requires a space and at least two characters after the first word. Without a space the first
    // word is the whole message, and the substr below would start past its end and throw.
    if (message.size() >= firstToken.size() + 3)
    {
        const std::string_view command = std::string_view(message).substr(firstToken.size() + 1);
        std::string merged;
        if (command.starts_with("textinput"))
            merged = combineTextInput(StringVector::tokenizeBuffer(message.data(), message.size()));
        else if (command.starts_with("removetextcontext"))
            merged =
                combineRemoveText(StringVector::tokenizeBuffer(message.data(), message.size()));
        // An empty string from the combiners means nothing was merged and the queue is untouched,
        // so the message is queued as it came.
        if (!merged.empty())
        {
            _queue.emplace_back(merged.begin(), merged.end());
            return;
        }
    }
    _queue.emplace_back(message.begin(), message.end());
}

ReferenceKitQueue::Payload ReferenceKitQueue::pop()
{
    // put() refuses empty messages, so an empty payload can only mean that the queue is empty.
    if (_queue.empty())
        return Payload();
    Payload front = std::move(_queue.front());
    _queue.pop_front();
    return front;
}

// Joins typed text for the same session and id. Queued "c1 textinput id=0 text=a" followed by "c1
// textinput id=0 text=b" becomes "c1 textinput id=0 text=ab".
std::string ReferenceKitQueue::combineTextInput(const StringVector& tokens)
{
    std::string id;
    std::string text;
    if (!findValue(tokens, "id", id) || !findValue(tokens, "text", text))
        return std::string();

    const std::string_view session = tokens.view(0);
    std::string_view queuedText;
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

    // The older text goes first to keep typing order. It is copied here while `queuedText` still
    // views a live queue entry.
    std::string merged(session);
    merged.append(" textinput id=").append(id);
    merged.append(" text=").append(queuedText).append(text);
    return completeMerge(_queue, it, std::move(merged), tokens);
}

// Adds up the counts of two removals with the same session and id: before=1 after=0, then before=2
// after=1, gives before=3 after=1.
std::string ReferenceKitQueue::combineRemoveText(const StringVector& tokens)
{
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
            std::string_view queuedId;
            // Cleared for each candidate, so a count read from a rejected message cannot leak into
            // the next one.
            queuedBefore = 0;
            queuedAfter = 0;
            return command == "removetextcontext" && removeTextId(message, queuedId) &&
                   queuedId == id && findInteger(message, "before", queuedBefore) &&
                   findInteger(message, "after", queuedAfter);
        });
    if (it == _queue.rend())
        return std::string();

    std::int64_t sumBefore = 0;
    std::int64_t sumAfter = 0;
    // When a sum is refused nothing has been erased yet, so both removals stay queued separately.
    if (!addCounts(queuedBefore, before, sumBefore) || !addCounts(queuedAfter, after, sumAfter))
        return std::string();

    std::string merged(session);
    merged.append(" removetextcontext id=").append(id);
    merged.append(" before=").append(std::to_string(sumBefore));
    merged.append(" after=").append(std::to_string(sumAfter));
    return completeMerge(_queue, it, std::move(merged), tokens);
}

void ReferenceKitQueue::putCallback(int view, TVKitCallbackType type, const std::string& payload)
{
    if (!elideDuplicateCallback(view, type, payload))
        _callbacks.emplace_back(view, type, payload);
}

bool ReferenceKitQueue::getCallback(KitQueue::Callback& callback)
{
    if (_callbacks.empty())
        return false;
    callback = std::move(_callbacks.front());
    _callbacks.pop_front();
    return true;
}

// Removes queued callbacks that the new one makes obsolete. True means the replacement has already
// been queued here; false means putCallback() must still append the new callback, even if older
// ones were removed.
bool ReferenceKitQueue::elideDuplicateCallback(int view, TVKitCallbackType type,
                                               const std::string& payload)
{
    // The comparison is on the enum's numeric value: types above this one are queued without any
    // elision.
    if (_callbacks.empty() || type > KIT_CALLBACK_VIEW_CURSOR_VISIBLE)
        return false;

    if (isSupersededByType(type))
    {
        // View cursor types are superseded per view id in the payload, so cursors of different
        // views do not replace each other. If the new payload yields no id, nothing is removed.
        const bool byViewId = isViewCursorType(type);
        std::string viewId;
        if (byViewId && !getViewIdOfPayload(payload, viewId))
            return false;
        for (auto it = _callbacks.begin(); it != _callbacks.end(); ++it)
        {
            std::string queuedViewId;
            if (it->_type != type || it->_view != view ||
                (byViewId &&
                 (!getViewIdOfPayload(it->_payload, queuedViewId) || queuedViewId != viewId)))
                continue;
            // One removal is enough: every callback passes through here before being queued, so at
            // most one match can be waiting.
            _callbacks.erase(it);
            break;
        }
        return false;
    }

    if (type == KIT_CALLBACK_STATE_CHANGED)
    {
        std::string_view key;
        // Modified status changes are exempt, so each of them stays queued in order.
        if (!stateKeyOf(payload, key) || key == ".kemo:ModifiedStatus=")
            return false;
        for (auto it = _callbacks.begin(); it != _callbacks.end(); ++it)
        {
            if (it->_type == KIT_CALLBACK_STATE_CHANGED && it->_view == view &&
                std::string_view(it->_payload).starts_with(key))
            {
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
    bool merged = false;
    // Walks by index because erasing from a deque invalidates iterators. After an erase `i` stays
    // put, since the next entry has moved into that slot.
    for (std::size_t i = 0; i < _callbacks.size();)
    {
        const KitQueue::Callback& queued = _callbacks[i];
        InvalidationArea old;
        if (queued._type != KIT_CALLBACK_INVALIDATE_TILES || queued._view != view ||
            !parseInvalidationArea(queued._payload, old) || old.part != area.part ||
            old.mode != area.mode)
        {
            ++i;
            continue;
        }
        // Contains drops the old entry and leaves `area` alone. Merges also drops it but grows
        // `area`, so the entries after it are compared with the larger rectangle.
        switch (overlapOf(area, old))
        {
        case Overlap::Contains:
            _callbacks.erase(_callbacks.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case Overlap::Merges:
            area = unionOf(area, old);
            merged = true;
            _callbacks.erase(_callbacks.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case Overlap::None:
            ++i;
            break;
        }
    }
    // Without a union the incoming payload still describes `area` exactly, so the caller queues it
    // unchanged.
    if (!merged)
        return false;
    _callbacks.emplace_back(view, KIT_CALLBACK_INVALIDATE_TILES, mergedPayload(area, payload));
    return true;
}
