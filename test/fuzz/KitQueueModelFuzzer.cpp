// Drives a kit queue and the plain reference model with the same messages and callbacks and
// takes them out of both: the indexed merge and elision rules must hand out exactly what the
// plain scans hand out, in the same order.
//
// Input: records of one operation byte, one length byte and that many bytes of text. Message
// operations prefix the text with a command of a few sessions, callback operations pick a type
// with a rule and a payload prefix, so that merges, blockers and overlaps are common.

#include "kit/KitQueue.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/kit/ReferenceKitQueue.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

[[noreturn]] void fail()
{
    std::abort();
}

const char* const Commands[] = {
    "textinput id=0 text=",
    "textinput id=1 text=",
    "textinput id=",
    "removetextcontext id=0 before=",
    "removetextcontext id=1 before=1 after=",
    "key ",
    "mouse ",
    "setobjectpoints ",
    "kemo ",
    "",
    "textinput id=0 text=a sequence=",
};
const int Types[] = {0, 0, 0, 1, 5, 8, 10, 13, 17, 24, 26, 28, 2, 46, -1};
const char* const CallbackPrefixes[] = {"",
                                        "EMPTY, ",
                                        "0, 0, ",
                                        "1000, 4000, ",
                                        "-5, ",
                                        ".kemo:",
                                        ".kemo:ModifiedStatus=",
                                        "{ \"viewId\": "};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kittest::FakePrioritizer prio;
    prio.priorityOf = [](const TileDesc&) { return TilePrioritizer::Priority(1); };
    prio.views.clear();
    KitQueue queue(prio);
    ReferenceKitQueue reference;

    std::size_t pos = 0;
    while (pos + 2 <= size)
    {
        const std::uint8_t op = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        const std::string text(reinterpret_cast<const char*>(data) + pos + 2, length);
        pos += 2 + length;

        switch (op % 6)
        {
        case 0:
        case 1:
        {
            const std::string message = op & 0x80
                                            ? text
                                            : "child-" + std::to_string(op >> 5 & 3) + ' ' +
                                                  Commands[(op >> 1) % std::size(Commands)] + text;
            if (message.empty() || message.starts_with("tile") || message.starts_with("callback"))
                break; // the routes that leave the message queue, fuzzed elsewhere
            queue.put(message);
            reference.put(message);
            break;
        }
        case 2:
        case 3:
        {
            const int type = Types[(op >> 2) % std::size(Types)];
            const int view = static_cast<int>(length % 3) - 1;
            const std::string payload = CallbackPrefixes[(op >> 6) | (length & 4)] + text;
            queue.putCallback(view, static_cast<TVKitCallbackType>(type), payload);
            reference.putCallback(view, static_cast<TVKitCallbackType>(type), payload);
            break;
        }
        case 4:
        {
            const KitQueue::Payload got = queue.pop();
            if (got != reference.pop())
                fail();
            break;
        }
        default:
        {
            KitQueue::Callback got;
            KitQueue::Callback want;
            if (queue.getCallback(got) != reference.getCallback(want) || got._view != want._view ||
                got._type != want._type || got._payload != want._payload)
                fail();
            break;
        }
        }
        if (queue.size() != reference.size() || queue.callbackSize() != reference.callbackSize())
            fail();
    }
    while (reference.size() > 0)
        if (queue.pop() != reference.pop())
            fail();
    KitQueue::Callback got;
    KitQueue::Callback want;
    while (reference.getCallback(want))
        if (!queue.getCallback(got) || got._payload != want._payload || got._view != want._view)
            fail();
    return 0;
}
