// The page-to-shell bridge; see Bridge.hpp.

#include "windows/vado/Bridge.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/BridgeCommands.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/ServerConnection.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace
{

constexpr std::u16string_view MessagePrefix = u"MSG ";
constexpr std::u16string_view CallPrefix = u"CALL ";
constexpr std::u16string_view ErrorPrefix = u"ERR ";
constexpr std::u16string_view DebugPrefix = u"DBG ";

/// The call id at the start of `rest` and the call text after its first blank (the whole rest
/// when it holds none). A rest that does not begin with digits gets the id 0.
std::pair<int, std::u16string_view> splitCall(std::u16string_view rest)
{
    int callId = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9')
        ++digits;
    // At most nine digits make an int; a longer id is no id the page sends.
    if (digits > 0 && digits <= 9)
    {
        for (std::size_t i = 0; i < digits; ++i)
            callId = callId * 10 + (rest[i] - u'0');
    }
    const std::size_t blank = rest.find(u' ');
    return {callId, blank == std::u16string_view::npos ? rest : rest.substr(blank + 1)};
}

/// What the trace line of a page's message shows: the message, or for one that carries secrets
/// (settings keys, document bytes) only its words up to the command and its length.
std::string traceText(std::u16string_view message)
{
    return ZIRAProtocol::abbreviateMessage(traceableMessage(Util::utf16ToUtf8(message)));
}

/// The UTF-8 form of a page's text for the server, in a buffer that the UI thread reuses: the
/// page's stream of key and mouse messages is forwarded without a conversion's allocation each.
const char* utf8ForServer(std::u16string_view text)
{
    thread_local std::string buffer;
    buffer.clear();
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ++ascii;
    buffer.resize(ascii);
    std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii), buffer.begin(),
                   [](char16_t unit) { return static_cast<char>(unit); });
    if (ascii < text.size())
        buffer += Util::utf16ToUtf8(text.substr(ascii));
    return buffer.c_str();
}

void dispatchMessage(DocumentWindows& windows, DocumentTab& tab, std::u16string_view text)
{
    if (const BridgeCommands::MessageCommand* command = BridgeCommands::findMessageCommand(text))
    {
        const std::u16string_view argument = command->match == BridgeCommands::Match::Prefix
                                                 ? text.substr(command->word.size())
                                                 : std::u16string_view();
        command->run({windows, tab, text, argument});
        return;
    }
    if (text.empty())
    {
        // An empty packet reads as the end of the stream on the server's side.
        LOG_DBG("An empty page message was not forwarded to the server");
        return;
    }
    tab.forwardToServer(utf8ForServer(text));
}

void dispatchCall(DocumentWindows& windows, DocumentTab& tab, std::u16string_view rest)
{
    const auto [callId, text] = splitCall(rest);
    const BridgeCommands::CallCommand* command = BridgeCommands::findCallCommand(text);
    std::optional<Poco::Dynamic::Var> reply = std::string();
    if (!command)
        LOG_ERR("Unhandled CALL message: " << traceableMessage(Util::utf16ToUtf8(text)));
    else
    {
        const std::u16string_view argument = command->match == BridgeCommands::Match::Prefix
                                                 ? text.substr(command->word.size())
                                                 : std::u16string_view();
        try
        {
            reply = command->run({windows, tab, callId, text, argument});
        }
        catch (const std::exception& exception)
        {
            // The page waits for every call: a failed one is answered with nothing.
            LOG_ERR("The page's call " << callId << " failed: " << exception.what());
            reply = std::string();
        }
    }
    if (reply)
        postCallReply(windows.platform(), tab.window.load(), tab.id, callId, *reply);
}

} // namespace

void processMessage(DocumentWindows& windows, DocumentTab& tab, std::u16string_view message)
{
    try
    {
        LOG_TRC(traceText(message));
        if (message.size() > 3 && message.starts_with(MessagePrefix))
            dispatchMessage(windows, tab, message.substr(MessagePrefix.size()));
        else if (message.size() > 4 && message.starts_with(CallPrefix))
            dispatchCall(windows, tab, message.substr(CallPrefix.size()));
        else if (message.starts_with(ErrorPrefix))
            LOG_ERR("From JS: " << Util::utf16ToUtf8(message));
        else if (message.starts_with(DebugPrefix))
            LOG_DBG("From JS: " << Util::utf16ToUtf8(message));
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("A page's message was dropped: " << exception.what());
    }
}
