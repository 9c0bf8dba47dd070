// The page-to-shell bridge; see Bridge.hpp.

#include "windows/vado/Bridge.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"

#include <Poco/JSON/Object.h>

void processMessage(DocumentWindows& /*windows*/, DocumentTab& /*tab*/,
                    std::u16string_view /*message*/)
{
    LOG_DBG("A page's bridge message was dropped: the bridge is not built yet");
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
