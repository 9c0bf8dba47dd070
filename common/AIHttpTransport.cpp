// The AI assistant's HTTP transport hook; see AIHttpTransport.hpp.

#include "common/AIHttpTransport.hpp"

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
