// The protocol and message handler interfaces; see ProtocolHandler.hpp.

#include "net/ProtocolHandler.hpp"

#include "net/NetUtil.hpp"

#include <poll.h>

// Holds the behaviour that protocol and message handlers share: tracking the owner thread,
// installing the receiver and breaking the reference cycle. `setMessageHandler` and `dispose`
// check the owner first, while `setThreadOwner` and `resetThreadOwner` do not, so a handler can be
// passed on between threads. Disposal begun on the message side runs through the protocol
// handler's `dispose` and thus meets the same check by default.
ProtocolHandlerInterface::ProtocolHandlerInterface() = default;

ProtocolHandlerInterface::~ProtocolHandlerInterface() = default;

int SimpleSocketHandler::getPollEvents(TimePoint /*now*/, std::int64_t& /*timeoutMaxMicroS*/)
{
    return POLLIN;
}

void ProtocolHandlerInterface::assertCorrectThread(
    const Log::SourceLocationGetter& callerLocation) const
{
    _owner.check(callerLocation);
}

void ProtocolHandlerInterface::dispose()
{
    assertCorrectThread();
    _msgHandler.reset();
}

void ProtocolHandlerInterface::setMessageHandler(
    const std::shared_ptr<MessageHandlerInterface>& msgHandler)
{
    assertCorrectThread();
    _msgHandler = msgHandler;
}

void ProtocolHandlerInterface::setThreadOwner(ProcUtil::ThreadId owner,
                                              Log::SourceLocationGetter callerLocation)
{
    const ProcUtil::ThreadId old = _owner.set(owner);
    if (old != owner)
        LOG_TRC_S_LOC(callerLocation, "Thread affinity of ProtocolHandlerInterface set to "
                                          << owner << " (was " << old << ')');
}

void ProtocolHandlerInterface::resetThreadOwner(Log::SourceLocationGetter callerLocation)
{
    const ProcUtil::ThreadId old = _owner.reset();
    if (old != 0)
        LOG_TRC_S_LOC(callerLocation,
                      "Resetting thread affinity of ProtocolHandlerInterface while in transit (was "
                          << old << ')');
}

void MessageHandlerInterface::dispose()
{
    // Moving leaves the member null, so a second call does nothing.
    if (_protocol)
    {
        // Keep the handler alive across its own dispose, which drops its reference to us.
        std::shared_ptr<ProtocolHandlerInterface> protocol = std::move(_protocol);
        // This may drop the last shared reference to this object, so nothing after it may touch a
        // member.
        protocol->dispose();
    }
}
