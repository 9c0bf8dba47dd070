// Random values and Base64.

#include <random>

#include "common/Util.hpp"

namespace Util
{

namespace
{

/// The system's non-deterministic source, one per thread so that concurrent
/// callers never share it.
std::random_device& randomSource()
{
    thread_local std::random_device device;
    return device;
}

constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The alphabet index of `c`, or -1 when it is not an alphabet character.
int base64Index(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// One call to the source yields 32 random bits, spent low byte first on up to four bytes. A count
// of 6 takes two calls and uses only half of the second value; a count of 0 returns an empty
// vector without touching the source.
std::vector<unsigned char> getRandomBytes(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    std::random_device& source = randomSource();
    for (std::size_t i = 0; i < count; i += 4)
    {
        std::uint32_t value = source();
        for (std::size_t k = i; k < count && k < i + 4; ++k)
        {
            bytes[k] = static_cast<unsigned char>(value & 0xFF);
            value >>= 8;
        }
    }
    return bytes;
}

// Here `count` is the number of hex digits, not of bytes. Each byte gives two digits, so a count
// of 5 builds ten digits and the final resize keeps the first five.
std::string getRandomHexString(std::size_t count)
{
    static const char Hex[] = "0123456789ABCDEF";

    const std::vector<unsigned char> bytes = getRandomBytes(count);
    std::string hex;
    hex.reserve(2 * count);
    for (const unsigned char byte : bytes)
    {
        hex.push_back(Hex[byte >> 4]);
        hex.push_back(Hex[byte & 0xF]);
    }
    hex.resize(count);
    return hex;
}

// Draws twice the characters it needs, because "+" and "/" are dropped to leave letters and
// digits. The result can still be shorter than `count` if more than half are dropped, so a caller
// that needs an exact length has to pad it, as writeFileAtomic does.
std::string getRandomFilename(std::size_t count)
{
    const std::vector<unsigned char> bytes = getRandomBytes(2 * count);
    std::string text = base64Encode(bytes.data(), bytes.size());
    // The cut also removes any "=" padding: 2 * count bytes encode to at least 2 * count real
    // characters.
    text.resize(2 * count);

    std::string name;
    name.reserve(count);
    for (const char c : text)
    {
        if (c == ' ' || c == '+' || c == '/')
            continue;
        name.push_back(c);
        if (name.size() == count)
            break;
    }
    return name;
}

std::string base64Encode(const void* data, std::size_t size)
{
    std::string text;
    base64EncodeAppend(text, data, size);
    return text;
}

void base64EncodeAppend(std::string& text, const void* data, std::size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::size_t out = text.size();
    // Filling the new part with "=" up front means the tail below only overwrites the characters
    // that carry data. Four input bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    text.resize(out + (size + 2) / 3 * 4, '=');

    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text[out++] = Base64Alphabet[(group >> 18) & 0x3F];
        text[out++] = Base64Alphabet[(group >> 12) & 0x3F];
        text[out++] = Base64Alphabet[(group >> 6) & 0x3F];
        text[out++] = Base64Alphabet[group & 0x3F];
    }

    const std::size_t rest = size - i;
    if (rest > 0)
    {
        // A single leftover byte 0x4D becomes the group 0x4D0000, whose top two sextets are 19 and
        // 16, giving "TQ==".
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2)
            group |= bytes[i + 1] << 8;
        text[out++] = Base64Alphabet[(group >> 18) & 0x3F];
        text[out++] = Base64Alphabet[(group >> 12) & 0x3F];
        if (rest == 2)
            text[out++] = Base64Alphabet[(group >> 6) & 0x3F];
        // The remaining characters stay "=".
    }
}

// Returns the error text, empty on success. A refused input leaves `output` as it was; an empty
// input succeeds and clears it.
std::string base64DecodeInto(const char* data, std::size_t size, std::string& output)
{
    if (size == 0)
    {
        output.clear();
        return std::string();
    }
    if (size % 4 != 0)
        return "Input data size is not a multiple of 4";

    // "=" may only pad the last one or two characters; anything else outside
    // the alphabet would decode to garbage, so it is refused before the
    // output is touched.
    std::size_t padding = 0;
    // The size is a multiple of four and not zero here, so index size - 2 exists.
    if (data[size - 1] == '=')
        padding = data[size - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < size - padding; ++i)
    {
        if (base64Index(data[i]) < 0)
            return "Input data contains a character outside the Base64 alphabet";
    }

    // For "TQ==" this is 4 / 4 * 3 - 2 = 1 byte.
    const std::size_t decodedSize = size / 4 * 3 - padding;
    output.resize(decodedSize);

    std::size_t out = 0;
    for (std::size_t i = 0; i < size; i += 4)
    {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const int index = base64Index(data[i + k]);
            // Only padding has no index by now; it adds zero bits, which the bound on `out` keeps
            // from being written.
            group = (group << 6) | static_cast<std::uint32_t>(index < 0 ? 0 : index);
        }
        for (int shift = 16; shift >= 0 && out < decodedSize; shift -= 8)
            output[out++] = static_cast<char>((group >> shift) & 0xFF);
    }
    return std::string();
}

// Invalid text and empty text both give an empty string; base64DecodeInto tells them apart.
std::string base64Decode(std::string_view text)
{
    std::string output;
    if (!base64DecodeInto(text.data(), text.size(), output).empty())
        return std::string();
    return output;
}

} // namespace Util
