// Builds a Message from arbitrary bytes and reads every derived member.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Message m(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size),
              Message::Dir::Out);

    if (m.forwardToken().size() + m.size() > size)
        std::abort();
    if (!m.data().empty() && m.data()[0] == ' ')
        std::abort(); // the blanks behind the forward token are skipped
    if (m.forwardToken().find(' ') != std::string::npos)
        std::abort();

    (void)m.firstLine();
    (void)m.abbreviated();
    const std::string payload = m.jsonPayload();
    if (payload.size() > m.size())
        std::abort();
    (void)m.dataContains("url");
    (void)m.firstTokenMatches("tile:");
    if (m.detectType() != m.type())
        std::abort();
    return 0;
}
