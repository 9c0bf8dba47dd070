// Hands arbitrary kit output to a document broker whose poll thread does not run. The kit is
// outside input: the broker must refuse what it does not understand and never crash, throw or
// keep more than it was given.
//
// Input: the first byte picks a framing or first word that reaches a handler; the rest is the
// message after it.

#include "wsd/DocumentBroker.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"

#include "test/fuzz/FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace
{

constexpr std::string_view Prefixes[] = {
    "",
    "client-1 ",
    "client-all ",
    "client-",
    "child-5 ",
    "client-1 loadtiming: ",
    "client-1 slidelayer: ",
    "errortoall: ",
    "registerdownload: downloadid=",
    "registerdownload: downloadid=d url=",
    "traceevent:",
    "forcedtraceevent:",
    "tile: ",
    "tilecombine: ",
    "memorytrimmed:",
    "userconfigchanged:",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    std::string text(Prefixes[data[0] % std::size(Prefixes)]);
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string uri = "file:///tmp/fuzz.odt";
    const auto broker = std::make_shared<DocumentBroker>(
        DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri), "%2Ftmp%2Ffuzz.odt", "", 1);
    try
    {
        broker->handleInput(std::make_shared<Message>(text, Message::Dir::Out));
    }
    catch (...)
    {
        std::abort();
    }

    // A registered download keeps one link per message at most.
    if (broker->getKitMessages().getRegisteredDownloadLinks().size() > 1 ||
        broker->getSessions().getSessionCount() != 0)
        std::abort();
    return 0;
}
