// One zstd frame behind a prefix (see kit/ZstdFrame.hpp).

#include "kit/ZstdFrame.hpp"

#include "common/Log.hpp"

#include <zstd.h>

#include <algorithm>

std::vector<char> zstdFrame(const std::string& prefix, const char* data, std::size_t length,
                            int level, std::string* error)
{
    // Sized once for the worst case, then cut to what was written.
    const std::size_t bound = ZSTD_compressBound(length);
    std::vector<char> output(prefix.size() + bound);
    std::copy(prefix.begin(), prefix.end(), output.begin());
    const std::size_t written =
        ZSTD_compress(output.data() + prefix.size(), bound, data, length, level);
    if (ZSTD_isError(written))
    {
        if (error)
            *error = ZSTD_getErrorName(written);
        else
            LOG_WRN("Failed to zstd-compress " << prefix << ": " << ZSTD_getErrorName(written));
        return {};
    }
    output.resize(prefix.size() + written);
    return output;
}
