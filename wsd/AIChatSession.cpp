// The AI assistant of one browser view; see AIChatSession.hpp.

#include "wsd/AIChatSession.hpp"

#include "common/JsonUtil.hpp"
#include "wsd/ClientSession.hpp"

#include <Poco/JSON/Object.h>

namespace
{

constexpr char NotAvailable[] = "The AI assistant is not available";

} // namespace

AIChatSession::AIChatSession(ClientSession& session) : _session(session) {}

void AIChatSession::checkDesignFetchTimeout(std::chrono::steady_clock::time_point now)
{
    if (!_designFetchPending || now < _designFetchDeadline)
        return;
    _designFetchPending = false;
}

bool AIChatSession::handleAction(const std::string& /*firstLine*/)
{
    sendError(NotAvailable, std::string());
    return true;
}

bool AIChatSession::handleCancel(const std::string& /*firstLine*/)
{
    sendError(NotAvailable, std::string());
    return true;
}

bool AIChatSession::handleApprove(const std::string& /*firstLine*/)
{
    sendError(NotAvailable, std::string());
    return true;
}

void AIChatSession::sendError(const std::string& message, const std::string& requestId)
{
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("error", message);
    result->set("requestId", requestId);
    result->set("success", false);
    _session.sendTextFrame("aichatresult: " + JsonUtil::stringifyObject(result));
}
