// Feeds arbitrary bytes to the integer parsers and the token readers, and
// checks that the parsers agree with a wide reference conversion.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Protocol.hpp"
#include "common/Util.hpp"

namespace
{

/// The value parseInt32/parseUInt32 should give, computed in 64 bits.
void checkAgainstReference(std::string_view text)
{
    std::size_t pos = 0;
    const auto s = Util::parseInt32(text, pos);
    if (pos > text.size())
        std::abort();

    std::size_t upos = 0;
    const auto u = Util::parseUInt32(text, upos);
    if (upos > text.size())
        std::abort();

    if (s.status == Util::ParseStatus::Complete || s.status == Util::ParseStatus::Partial)
    {
        // Re-read the digits that were consumed and compare.
        std::size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        std::int64_t value = 0;
        for (; i < pos; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                std::abort();
            value = value * 10 + (text[i] - '0');
            if (value > (std::int64_t(1) << 32))
                std::abort(); // should have been out of range
        }
        if ((negative ? -value : value) != s.value)
            std::abort();
        if ((s.status == Util::ParseStatus::Complete) != (pos == text.size()))
            std::abort();
    }
    if (u.ok() && s.ok() && s.value >= 0 && static_cast<std::uint32_t>(s.value) != u.value)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkAgainstReference(text);

    int i = 0;
    (void)Util::parseInt(text, i);
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::string value;
    (void)ZIRAProtocol::getTokenInteger(text, "part", i);
    (void)ZIRAProtocol::getTokenUInt32(text, "id", u32);
    (void)ZIRAProtocol::getTokenUInt64(text, "", u64);
    (void)ZIRAProtocol::getTokenString(text, "url", value);
    (void)ZIRAProtocol::getTokenStringFromMessage(text, "url", value);
    (void)ZIRAProtocol::getTokenStringFromMessage(text, "", value);

    const std::string abbreviated = ZIRAProtocol::abbreviateMessage(text);
    if (abbreviated.size() > 500 + 3 + 3 + 3)
        std::abort(); // at most 500 bytes, a character's continuation bytes and "..."

    try
    {
        (void)ZIRAProtocol::parseVersion(text);
    }
    catch (const std::invalid_argument&)
    {
    }
    catch (const std::out_of_range&)
    {
    }
    return 0;
}
