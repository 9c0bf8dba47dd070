// The sender queue's index held to a plain model of its rules: random mixes of tile frames,
// part changes, progress values and view cursors, with drains between, give the same messages
// in the same order and the same dropped wire ids as scanning the queue oldest first.

#include "wsd/SenderQueue.hpp"

#include "common/Message.hpp"
#include "common/TileDesc.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using MessagePtr = std::shared_ptr<Message>;

/// The rules as a scan of the queue, oldest first.
class ModelQueue
{
public:
    // The dropped list is emptied before anything else, whatever the message is, so after a text
    // message it is empty, and after a keyframe it holds that message's own drops alone. The new
    // message is appended at the back in every case, so a replacement takes the newest position
    // and not the place of what it replaced.
    void enqueue(const MessagePtr& item, std::vector<TileWireId>& dropped)
    {
        dropped.clear();
        const std::string word(item->tokens().view(0));
        if (word == "tile:")
        {
            const TileDesc desc = TileDesc::parse(item->tokens());
            for (std::size_t i = 0; i < _queue.size(); ++i)
            {
                if (!_queue[i]->firstTokenMatches("tile:") ||
                    !(TileDesc::parse(_queue[i]->tokens()) == desc))
                    continue;
                dropped.push_back(TileDesc::parse(_queue[i]->tokens()).getWireId());
                // After this erase, index i names the message that followed the old keyframe. The
                // inner scan starts there, so a delta queued before that keyframe stays. With D1,
                // K2, D3 of one tile queued, a new K4 drops 2 and then 3 and leaves D1, K4.
                _queue.erase(_queue.begin() + static_cast<std::ptrdiff_t>(i));
                for (std::size_t j = i; j < _queue.size();)
                {
                    if (_queue[j]->firstTokenMatches("delta:") &&
                        TileDesc::parse(_queue[j]->tokens()) == desc)
                    {
                        dropped.push_back(TileDesc::parse(_queue[j]->tokens()).getWireId());
                        // The erase moves the next message into position j, so j advances only
                        // when nothing was removed; otherwise two deltas in a row would lose just
                        // the first.
                        _queue.erase(_queue.begin() + static_cast<std::ptrdiff_t>(j));
                    }
                    else
                        ++j;
                }
                // One match is enough: each keyframe removes its equal when it is queued, so the
                // queue never holds two equal ones.
                break;
            }
        }
        else if (word == "setpart:" || word == "progress:" || word == "invalidateviewcursor:")
        {
            // The mixes below make every progress value a setvalue, and give each cursor its
            // view in the same place.
            for (std::size_t i = 0; i < _queue.size(); ++i)
                if (_queue[i]->firstTokenMatches(word) &&
                    (word != "invalidateviewcursor:" || viewOf(*_queue[i]) == viewOf(*item)))
                {
                    _queue.erase(_queue.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
        }
        _queue.push_back(item);
    }

    bool dequeue(MessagePtr& item)
    {
        if (_queue.empty())
            return false;
        item = _queue.front();
        _queue.pop_front();
        return true;
    }

private:
    static std::string viewOf(const Message& message)
    {
        const std::string payload = message.jsonPayload();
        // The 12 characters are the 9 of "viewId": with its quotes and colon, and a one-digit id
        // in quotes, which fits the ids 0 to 2 made below. Without a viewId, find returns npos and
        // substr throws std::out_of_range.
        return payload.substr(payload.find("\"viewId\":"), 12);
    }

    std::deque<MessagePtr> _queue;
};

// Advances wid for each tile or delta it builds, even when the last step below replaces the text,
// so the ids in use can have gaps but never repeat within a seed.
MessagePtr randomMessage(std::mt19937& random, TileWireId& wid)
{
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string text;
    switch (pick(6))
    {
    case 0:
    case 1:
    case 2:
    {
        // Few places, two heights sharing their keys, so that keys collide too.
        TileDesc desc(0, "0", 0, 64, 64, pick(3) * 3840, 0, 3840, pick(2) ? 3840 : 7680, 1, 0, -1);
        desc.setWireId(++wid);
        text = desc.serialize(pick(3) ? "tile:" : "delta:", "\n") + "payload";
        break;
    }
    case 3:
        text = "setpart: part=" + std::to_string(pick(3));
        break;
    case 4:
        text = "progress: {\"id\":\"setvalue\",\"value\":" + std::to_string(pick(100)) + "}";
        break;
    default:
        text = "invalidateviewcursor: {\"viewId\":\"" + std::to_string(pick(3)) +
               "\",\"rectangle\":\"" + std::to_string(pick(100)) + ", 1, 1, 1\"}";
        break;
    }
    // One message in four, of whatever kind was built above, turns into a text that the model
    // never replaces, so equal copies pile up and must all come out.
    if (pick(4) == 0)
        text = "statechanged: .kemo:Bold=" + std::to_string(pick(2));
    return std::make_shared<Message>(text, Message::Dir::Out);
}

TEST(SenderQueueModelTest, IndexedQueueMatchesAScanOfTheQueue)
{
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        SenderQueue<MessagePtr> queue;
        ModelQueue model;
        TileWireId wid = 0;
        // Both lists live across the steps, so ids left over from an earlier message would show up
        // as a difference.
        std::vector<TileWireId> dropped;
        std::vector<TileWireId> modelDropped;
        for (int step = 0; step < 400; ++step)
        {
            if (random() % 8 == 0)
            {
                // Drain part of the queue.
                for (unsigned n = random() % 6; n > 0; --n)
                {
                    MessagePtr got;
                    MessagePtr expected;
                    // The model says whether a message is due. The drain may go on after the queue
                    // ran empty, so a repeated dequeue from an empty queue is covered too.
                    const bool any = model.dequeue(expected);
                    ASSERT_EQ(any, queue.dequeue(got));
                    if (any)
                    {
                        // This compares pointers: the very same message object has to come out,
                        // not just one with equal text.
                        ASSERT_EQ(expected, got) << got->abbreviated();
                    }
                }
                continue;
            }
            const MessagePtr message = randomMessage(random, wid);
            ASSERT_TRUE(queue.enqueue(message, &dropped));
            model.enqueue(message, modelDropped);
            ASSERT_EQ(modelDropped, dropped) << message->abbreviated();
        }
        MessagePtr got;
        MessagePtr expected;
        while (model.dequeue(expected))
        {
            ASSERT_TRUE(queue.dequeue(got));
            ASSERT_EQ(expected, got) << got->abbreviated();
        }
        EXPECT_FALSE(queue.dequeue(got));
        // Replaced messages must have been taken off the byte count as well as the dequeued ones,
        // or a remainder would be left here.
        EXPECT_EQ(0u, queue.getTotalBytes());
    }
}

} // namespace
