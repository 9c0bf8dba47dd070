// Hands arbitrary page messages to a client session whose page is a recording handler and whose
// broker is made but not started. The page is outside input: the session must answer or drop
// what it does not understand and never crash; what a handler's readers throw is contained by
// the session base, as on the server.
//
// Input: the first byte picks a first word that reaches a handler (and, by its top bit, whether
// the page has loaded its document); the rest is the message after it.

#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestDetails.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/net/NetTestSupport.hpp"

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr std::string_view Words[] = {
    "",
    "ziraclient ",
    "ziraclient 0.1 ",
    "loggingleveloverride ",
    "clientvisiblearea x=1 y=2 width=3 height=",
    "clientvisiblearea ",
    "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 tiletwipheight=",
    "setclientpart part=",
    "selectclientpart part=1 how=",
    "moveselectedclientparts position=",
    "tileprocessed wids=",
    "setviewreadonly value=",
    "slideshowfollow ",
    "slideshowfollow effect ",
    "slideshowfollow displayslide ",
    "key type=input char=",
    "kemo ",
    "DEBUG ",
    "ERROR ",
    "jserror ",
    "load url=",
    "updateviewsettings",
    "getslide ",
    "aichat: ",
    "versionrestore ",
    "closedocument",
    "ping",
    "paste ",
    "krp ",
    "downloadas ",
    "downloadas name=a.pdf id=export format=",
    "loadwithpassword password=",
    "load url=file:///tmp/fuzz-client.odt ",
    "save ",
    "savetostorage force=",
    "removesession ",
    "renamefile filename=",
    "dialogevent 1 ",
    "resetaccesstoken ",
    "slidelink ",
    "attemptlock",
    "tile nviewid=0 part=0 width=256 height=256 tileposx=",
    "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=",
    "commandvalues command=",
    "versionhistory ",
    "versionhistory opencopy name=",
};

const std::string DocumentUri = "file:///tmp/fuzz-client.odt";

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

    std::string text(Words[(data[0] & 0x7F) % std::size(Words)]);
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto broker =
        std::make_shared<DocumentBroker>(DocumentBroker::ChildType::Interactive, DocumentUri,
                                         Poco::URI(DocumentUri), "%2Ftmp%2Ffuzz-client.odt", "", 1);
    const auto handler = std::make_shared<nettest::RecordingHandler>();
    const auto session = std::make_shared<ClientSession>(
        handler, "1", broker, broker->getPublicUri(), false, RequestDetails(DocumentUri));
    if (data[0] & 0x80)
    {
        std::string part;
        session->applyBrowserLoadOption("url", DocumentUri, part);
    }

    Log::setLevel("trace");
    session->handleMessage(std::vector<char>(text.begin(), text.end()));

    // A page may move the process's log level, but only between fatal and notice.
    const Log::Level level = Log::getLevel();
    if (level != Log::Level::Trace && (level < Log::Level::Fatal || level > Log::Level::Notice))
        std::abort();
    // Nothing the page sends makes the session send an empty message.
    session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    if (handler->emptySends() != 0)
        std::abort();
    return 0;
}
