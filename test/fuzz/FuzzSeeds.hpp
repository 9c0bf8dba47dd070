// Seed inputs that a fuzz target makes itself (header only): written at start into the corpus
// folder libFuzzer was given, so that a run from an empty folder begins from valid inputs.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzsupport
{

/// Writes each seed as "seed-<n>" into the first corpus folder among the program's arguments
/// (the first argument that is not a flag and names a folder); does nothing without one. Call
/// it from LLVMFuzzerInitialize, which runs before libFuzzer reads its corpus.
inline void writeSeeds(int argc, char** argv, const std::vector<std::string>& seeds)
{
    for (int i = 1; i < argc; ++i)
    {
        struct stat status
        {
        };
        if (argv[i][0] == '-' || ::stat(argv[i], &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        for (std::size_t n = 0; n < seeds.size(); ++n)
        {
            std::ofstream out(std::string(argv[i]) + "/seed-" + std::to_string(n),
                              std::ios::binary | std::ios::trunc);
            out.write(seeds[n].data(), static_cast<std::streamsize>(seeds[n].size()));
        }
        return;
    }
}

} // namespace fuzzsupport
