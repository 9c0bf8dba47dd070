// Server messages into the page; see PageDelivery.hpp.

#include "windows/vado/PageDelivery.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <Poco/JSON/Object.h>

#include <array>
#include <exception>

namespace
{

/// The first words of the messages that the page takes as binary frames, in the order tested.
constexpr std::array<std::string_view, 13> BinaryFirstWords = {
    "exportslides:",
    "tile:",
    "tilecombine:",
    "delta:",
    "rendersearchresult:",
    "slidelayer:",
    "zstdslidelayer:",
    "zstdvectorprimitives:",
    "zstdvectorprimitivesdelta:",
    "zstdvectorrenderingfont:",
    "windowpaint:",
    "krp:",
    "remotedoccommandresult:",
};

constexpr std::string_view BinaryHead = "window.TheFakeWebSocket.onmessage({'data': window.atob('";
constexpr std::string_view TextHead = "window.TheFakeWebSocket.onmessage({'data': window.b64d('";
constexpr std::string_view Tail = "')});";

} // namespace

bool isBinaryServerMessage(std::string_view message)
{
    for (const std::string_view word : BinaryFirstWords)
    {
        if (message.size() >= word.size() + 2 && message.substr(0, word.size()) == word)
            return true;
    }
    return false;
}

std::optional<std::string> deliveryScript(std::string_view message)
{
    const std::string_view head = isBinaryServerMessage(message) ? BinaryHead : TextHead;
    try
    {
        // One buffer, sized up front, that the encoder writes into.
        std::string script;
        script.reserve(head.size() + (message.size() + 2) / 3 * 4 + Tail.size());
        script.append(head);
        Util::base64EncodeAppend(script, message.data(), message.size());
        script.append(Tail);
        return script;
    }
    catch (const std::exception& error)
    {
        LOG_ERR("A message for the page could not be encoded: " << error.what());
        return std::nullopt;
    }
}

void send2JS(ui::Platform& platform, const DocumentTab& tab, const char* data, int length)
{
    if (length < 0 || (data == nullptr && length > 0))
    {
        LOG_ERR("A message for tab " << tab.id << " had no bytes to deliver");
        return;
    }
    const std::string_view message(data, static_cast<std::size_t>(length));
    std::optional<std::string> script = deliveryScript(message);
    if (!script)
        return;
    // A binary frame's bytes are never logged; a text message shows itself, not its base64.
    LOG_TRC("To execute in JS: " << (isBinaryServerMessage(message) ? BinaryHead : TextHead)
                                 << (isBinaryServerMessage(message) ? std::string_view("stuff")
                                                                    : message)
                                 << Tail);
    // A window that has gone frees the script with the failed post.
    platform.post(tab.window.load(), WM_RUN_SCRIPT, 0, tab.id, ui::Payload::of(std::move(*script)));
}

void send2JS(DocumentWindows& windows, const DocumentTab& tab, const char* data, int length)
{
    send2JS(windows.platform(), tab, data, length);
}

std::string callReplyText(int callId, const Poco::Dynamic::Var& reply)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    object->set("id", callId);
    object->set("reply", reply);
    return JsonUtil::stringifyObject(object);
}

void postCallReply(ui::Platform& platform, ui::WindowHandle window, int tabId, int callId,
                   const Poco::Dynamic::Var& reply)
{
    platform.post(window, WM_POST_JSON, 0, tabId, ui::Payload::of(callReplyText(callId, reply)));
}
