// Fuzzes the lenient reading of a tool call's arguments: any text gives an object or a refusal
// that leaves the caller's object as it was.
#include "wsd/AIUtil.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Poco::JSON::Object::Ptr before = new Poco::JSON::Object();
    Poco::JSON::Object::Ptr args = before;
    if (AIUtil::parseLenientArgs(text, args))
    {
        if (args.isNull())
            std::abort();
    }
    else if (args.get() != before.get())
        std::abort();
    return 0;
}
