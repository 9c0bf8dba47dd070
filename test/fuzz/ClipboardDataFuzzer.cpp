// Reads arbitrary bytes as a clipboard record stream, from a stream that can tell its size and
// from one that cannot: no length allocates more than the input holds, both read alike, and the
// items read are written and read back unchanged.

#include "kit/ClipboardData.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace
{

/// A stream buffer over bytes that cannot seek, as a pipe would be.
class UnseekableBuffer final : public std::streambuf
{
public:
    explicit UnseekableBuffer(std::string& bytes)
    {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
};

/// Whether the read was clean; -1 when a negative length threw.
int readAll(std::istream& in, ClipboardData& data)
{
    try
    {
        return data.read(in) ? 1 : 0;
    }
    catch (const std::length_error&)
    {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string input(reinterpret_cast<const char*>(bytes), size);

    ClipboardData seekable;
    std::istringstream in(input);
    const int result = readAll(in, seekable);
    if (seekable._mimeTypes.size() != seekable._content.size())
        std::abort();

    UnseekableBuffer buffer(input);
    std::istream piped(&buffer);
    ClipboardData unseekable;
    if (readAll(piped, unseekable) != result || unseekable._mimeTypes != seekable._mimeTypes ||
        unseekable._content != seekable._content)
        std::abort();

    std::string written;
    for (std::size_t i = 0; i < seekable.size(); ++i)
    {
        if (seekable._mimeTypes[i].empty() || seekable._content[i].size() > size)
            std::abort();
        ClipboardData::appendRecord(written, seekable._mimeTypes[i], seekable._content[i]);
    }
    ClipboardData again;
    std::istringstream back(written);
    if (readAll(back, again) != 1 || again._mimeTypes != seekable._mimeTypes ||
        again._content != seekable._content)
        std::abort();
    return 0;
}
