// The thread descriptions on Linux (see `ProcUtil::ThreadDescriptions`).
//
// Linux keeps only 15 bytes of a thread's name (`pthread_setname_np`), so the whole description
// is kept per thread beside it; the system gets its first 15 bytes, never a cut UTF-8 sequence.
//
// Threads: each call works on the calling thread's own state; no lock.
#pragma once

#include "common/ProcUtil.hpp"

#include <cstddef>
#include <string>

class LinuxThreadDescriptions final : public ProcUtil::ThreadDescriptions
{
public:
    /// The longest name the system keeps for a thread (15 bytes and a NUL).
    static constexpr std::size_t MaxSystemNameLength = 15;

    void set(const std::string& name) const override;
    std::string get() const override;
};
