// Hands arbitrary kit output for one view to its client session, whose broker's poll thread does
// not run: every first word the session acts on, with any tokens and JSON after it, and the
// parsers it uses on the way (the copied HTML, the exported SVG, the selection rectangles). The
// kit is outside input: nothing may crash or throw, and the page never gets an empty message.
//
// Input: the first byte picks the first word (or a parser); the rest follows it.

#include "wsd/ClientSession.hpp"

#include "common/Message.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Rectangle.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/net/NetTestSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

constexpr std::string_view Words[] = {
    "error: cmd=load kind=",
    "error: cmd=",
    "downloadas: ",
    "editwithpassword: ",
    "kemocommandresult: ",
    "kemocommandresult: {\"commandName\":\".kemo:Save\",",
    "haspasswordtomodify: ",
    "curpart: ",
    "setpart: ",
    "saveas: ",
    "statechanged: ",
    "statechanged: .kemo:SecurityLabel ",
    "textselectioncontent: ",
    "textselectioncontent:\n",
    "presentationinfo: ",
    "presentationinfo: {\"slides\":[{\"videos\":[",
    "clipboardcontent: ",
    "graphicselection: ",
    "graphicselection: 1 2 {\"url\":",
    "formfieldbutton: ",
    "canonicalidchange: ",
    "jsdialog: ",
    "loaded: ",
    "status: ",
    "statusupdate: ",
    "commandvalues: ",
    "invalidatecursor: ",
    "textselectionstart: ",
    "celladdress: ",
    "extractedlinktargets: ",
    "sendthumbnail: ",
    "",
};

/// Parsers run on their own rather than as messages.
constexpr std::size_t ParserChoices = 3;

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

    const std::string uri = "file:///tmp/fuzz.odp";
    const auto broker = std::make_shared<DocumentBroker>(
        DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri), "%2Ftmp%2Ffuzz.odp", "", 1);
    const auto handler = std::make_shared<nettest::RecordingHandler>();
    const auto session = std::make_shared<ClientSession>(handler, "1", broker, Poco::URI(uri),
                                                         false, RequestDetails(uri));
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t choice = data[0] % (std::size(Words) + ParserChoices);
    try
    {
        if (choice == std::size(Words))
        {
            std::istringstream in(rest);
            std::ostringstream out;
            (void)session->postProcessCopyPayload(in, out);
        }
        else if (choice == std::size(Words) + 1)
            (void)session->processSVGContent(rest);
        else if (choice == std::size(Words) + 2)
        {
            Rectangle rect;
            (void)parseSelectionRectangle(rest, rect);
        }
        else
        {
            const std::string text = "client-1 " + std::string(Words[choice]) + rest;
            (void)session->handleKitToClientMessage(
                std::make_shared<Message>(text, Message::Dir::Out));
            session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
            for (const std::string& sent : handler->sent())
                if (sent.empty())
                    std::abort();
        }
    }
    catch (...)
    {
        std::abort();
    }
    return 0;
}
