// One zstd frame behind a prefix, in one buffer: what the vector-primitives messages and the
// slide layers send as binary frames.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// The zstd level of every vector-primitives frame.
inline constexpr int VectorFrameLevel = 3;

/// "<prefix>" followed by one zstd frame of the `length` bytes at `data` at `level`, sized once
/// and cut to what was written. Empty when compression failed: then `error` (when given) gets
/// zstd's name of the failure, or else WRN "Failed to zstd-compress <prefix>: <name>" is logged.
std::vector<char> zstdFrame(const std::string& prefix, const char* data, std::size_t length,
                            int level = VectorFrameLevel, std::string* error = nullptr);
