// The debugger output of the log on Linux (see `Log::DebuggerOutput`).
//
// - A line goes to standard error in one write(2), so that lines of concurrent threads do not
//   interleave. The text is UTF-8 and is written as it is.
// - A debugger is attached when /proc/self/status names a tracer ("TracerPid:" other than 0).
//
// Threads: any thread at once; no state.
#pragma once

#include "common/Log.hpp"

#include <string_view>

class LinuxDebugOutput final : public Log::DebuggerOutput
{
public:
    void write(std::string_view lineWithLineFeed) override;
    bool isDebuggerAttached() const override;
};
