// The AI assistant's HTTP transport hook; see AIHttpTransport.hpp.

#include "common/AIHttpTransport.hpp"

#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace
{

AIHttpTransport& transportHook()
{
    static AIHttpTransport transport;
    return transport;
}

} // namespace

void setAIHttpTransport(AIHttpTransport transport)
{
    AIHttpTransport& hook = transportHook();
    if (&hook != &transport)
        hook = std::move(transport);
}

const AIHttpTransport& getAIHttpTransport()
{
    return transportHook();
}

bool isLoopbackHost(const std::string& host)
{
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "localhost")
        return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && address.isLoopback();
}
