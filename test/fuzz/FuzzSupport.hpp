// What every fuzz target shares (header only).

#pragma once

#include "common/Log.hpp"

#include <string_view>

namespace fuzzsupport
{

/// Trace lines are built (so their formatting is fuzzed too) and dropped. Call it from
/// LLVMFuzzerInitialize.
inline void buildAndDropLogLines()
{
    class NullSink final : public Log::Sink
    {
    public:
        void write(std::string_view) override {}
    };
    static NullSink sink;
    Log::setSinkForTest(&sink);
    Log::setDebuggerAttachedForTest(true);
    Log::setLevel("trace");
}

} // namespace fuzzsupport
