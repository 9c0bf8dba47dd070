// The clipboard record stream.

#include "kit/ClipboardData.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace
{

/// The bytes from the stream's position to its end; -1 when the stream cannot tell.
std::streamoff bytesLeft(std::istream& stream)
{
    const std::istream::pos_type here = stream.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    stream.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(here);
    if (end == std::istream::pos_type(-1) || !stream)
    {
        stream.clear();
        stream.seekg(here);
        return -1;
    }
    return end - here;
}

} // namespace

bool ClipboardData::read(std::istream& stream)
{
    // Unknown sizes are read a piece at a time, so that a length the stream does not hold
    // allocates no more than what arrives.
    constexpr std::size_t Piece = 64 * 1024;
    for (;;)
    {
        if (!stream || stream.eof())
            return true;

        std::string mimeType;
        std::string length;
        std::getline(stream, mimeType);
        std::getline(stream, length);
        if (!stream || mimeType.empty() || length.empty())
            continue;

        const long long announced = std::strtoll(length.c_str(), nullptr, 16);
        if (announced < 0)
            throw std::length_error("A clipboard record announces a negative length");
        const auto size = static_cast<unsigned long long>(announced);

        const std::streamoff left = bytesLeft(stream);
        if (left >= 0 && size > static_cast<unsigned long long>(left))
            return false;

        std::string content;
        content.reserve(left >= 0 ? size : std::min<unsigned long long>(size, Piece));
        while (content.size() < size)
        {
            const std::size_t want = std::min<unsigned long long>(Piece, size - content.size());
            const std::size_t at = content.size();
            content.resize(at + want);
            stream.read(content.data() + at, static_cast<std::streamsize>(want));
            if (static_cast<std::size_t>(stream.gcount()) != want)
                return false;
        }

        // The record's closing line feed; at the very end of the stream it may be missing.
        stream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        _mimeTypes.push_back(std::move(mimeType));
        _content.push_back(std::move(content));
    }
}

void ClipboardData::appendRecord(std::string& out, std::string_view mimeType,
                                 std::string_view content)
{
    static const char* const Hex = "0123456789abcdef";
    char digits[2 * sizeof(std::size_t)];
    std::size_t count = 0;
    std::size_t length = content.size();
    do
    {
        digits[count++] = Hex[length & 0xF];
        length >>= 4;
    } while (length != 0);

    out.append(mimeType);
    out += '\n';
    while (count > 0)
        out += digits[--count];
    out += '\n';
    out.append(content);
    out += '\n';
}
