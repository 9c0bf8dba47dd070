// The kit queue's message merges and callback elisions the plain way, the model that KitQueue's
// indexed rules are checked against in tests and in the fuzzer: every rule walks the queued
// entries one by one and reads each again (the text merges from the newest message back to the
// first one that blocks them, the elisions from the oldest callback on).
//
// Tile requests ("tile", "tilecombine") and "callback" messages queue nothing here: the tile
// queues are KitQueue's alone. Not thread-safe; tests use it from one thread.
#pragma once

#include "common/StringVector.hpp"
#include "kit/KitQueue.hpp"

#include <deque>
#include <string>

class ReferenceKitQueue
{
public:
    using Payload = KitQueue::Payload;

    /// As KitQueue::put, for everything but tile requests; throws std::runtime_error for an
    /// empty payload.
    void put(const std::string& message);
    Payload pop();
    std::size_t size() const { return _queue.size(); }

    void putCallback(int view, TVKitCallbackType type, const std::string& payload);
    bool getCallback(KitQueue::Callback& callback);
    std::size_t callbackSize() const { return _callbacks.size(); }

    std::string combineTextInput(const StringVector& tokens);
    std::string combineRemoveText(const StringVector& tokens);
    bool elideDuplicateCallback(int view, TVKitCallbackType type, const std::string& payload);

private:
    std::deque<Payload> _queue;
    std::deque<KitQueue::Callback> _callbacks;
};
