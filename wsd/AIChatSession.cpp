// The AI assistant of one browser view; see AIChatSession.hpp.

#include "wsd/AIChatSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/HostUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatText.hpp"

#include <Poco/URI.h>

#include <algorithm>
#include <cstdint>
#include <utility>

using AIChatText::DesignCommandPrefix;
using AIChatText::isDesignTemplateName;
using AIChatText::textOf;

namespace
{

// Both limits count bytes, not characters. A message of exactly 102400 bytes still passes; one
// byte more refuses the whole request, while a custom tone beyond 1000 bytes is merely cut.
constexpr std::size_t MaxMessageContentBytes = 100 * 1024;
constexpr std::size_t MaxCustomToneBytes = 1000;

// The comparison is exact and case-sensitive. Callers assign the field only on a match, so an
// unknown value from the page leaves the request's default in place.
bool isOneOf(const std::string& value, std::initializer_list<const char*> choices)
{
    return std::any_of(choices.begin(), choices.end(),
                       [&value](const char* choice) { return value == choice; });
}

} // namespace

// Reads the slide limit from the session and forwards to the overload in AIChatPrompts that takes
// the number, so the tool list itself needs no session.
Poco::JSON::Array::Ptr buildTools(const AIChatSession& chat, const std::string& documentKind)
{
    return buildTools(chat.deckMaxSlides(), documentKind);
}

// The parts are wired to one another by reference, and _loop is handed _images, _deck and _tools
// before they are constructed. Their constructors must therefore not call through these
// references. _host has to be initialized first, because the others dereference it; the order that
// counts is the members' declaration order in the class. The callback captures this, so the
// session must stay at its address.
AIChatSession::AIChatSession(std::unique_ptr<AIChatHost> host)
    : _host(std::move(host)), _service(*_host),
      _loop(*_host, _service, _owedReplies, _images, _deck, _tools),
      _images(*_host, _service, _owedReplies, _loop), _deck(*_host, _service, _loop, _images),
      _tools(*_host, _loop, _deck,
             [this](const std::string& name, const Poco::JSON::Object::Ptr& outline)
             { awaitOutlineDesigns(name, outline); })
{
}

AIChatSession::~AIChatSession() = default;

void AIChatSession::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    _host->assertCorrectThread(callerLocation);
}

// ---- The page's commands ----------------------------------------------------------------------

bool AIChatSession::handleAction(const std::string& firstLine)
{
    // Returns true on every path: a refused request is answered with sendError and still counts as
    // handled. The checks run from cheap to costly, and nothing is launched or sent to the kit
    // until they have passed.
    assertCorrectThread();
    constexpr std::string_view Word = "aichat: ";
    if (firstLine.compare(0, Word.size(), Word) != 0)
    {
        // Nothing has been parsed yet, so there is no request id to report and the error carries
        // an empty one.
        sendError("invalidRequestFormat", "Invalid request format", std::string());
        return true;
    }
    const std::string_view payload = std::string_view(firstLine).substr(Word.size());
    // The size is checked before parsing, so an oversized payload costs no JSON work.
    if (payload.size() > MaxChatPayloadBytes)
    {
        sendError("requestTooLarge", "Request too large", std::string());
        return true;
    }
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(payload, object))
    {
        sendError("invalidRequestFormat", "Invalid request format", std::string());
        return true;
    }

    auto request = std::make_unique<PendingChatRequest>();
    request->requestId = textOf(object, "requestId");

    // Only a request still waiting for its design list is held here. It gives way as soon as the
    // new payload parses, even if the new request is refused by a later check. The error carries
    // the old request's id, so the page can tell which one ended.
    if (_pendingChatRequest)
    {
        sendError("requestSuperseded", "Request superseded by a newer request",
                  _pendingChatRequest->requestId);
        _pendingChatRequest.reset();
    }

    const std::string docType = textOf(object, "docType");
    if (isOneOf(docType, {"text", "spreadsheet", "presentation", "drawing"}))
        request->documentKind = docType;
    const std::string tone = textOf(object, "tone");
    if (isOneOf(tone,
                {"short", "formal", "natural", "friendly", "professional", "casual", "custom"}))
        request->tone = tone;
    // Line breaks and NUL characters become blanks, so the description stays on one line. The
    // replacement is one for one and keeps the length.
    std::string custom = textOf(object, "customToneDescription").substr(0, MaxCustomToneBytes);
    std::replace_if(
        custom.begin(), custom.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; },
        ' ');
    request->customToneDescription = std::move(custom);
    // Only a real JSON boolean switches this on; the string "true" or the number 1 counts as off.
    request->emoji =
        object->has("emoji") && object->get("emoji").isBoolean() && object->getValue<bool>("emoji");
    // For other document kinds the template is ignored, which also keeps them out of the design
    // fetch further down.
    if (request->documentKind == "presentation")
    {
        const std::string name = textOf(object, "designTemplate");
        if (isDesignTemplateName(name))
            request->designTemplate = name;
    }

    const Poco::JSON::Array::Ptr messages = object->getArray("messages");
    if (!messages || messages->size() == 0)
    {
        sendError("noMessages", "No messages provided", request->requestId);
        return true;
    }
    // Entries that are not objects, or whose role is neither user nor assistant, are dropped
    // silently, so the page cannot add a system message. The length limit comes after this filter
    // and applies only to messages that are kept.
    for (std::size_t i = 0; i < messages->size(); ++i)
    {
        const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        if (!message)
            continue;
        const std::string role = textOf(message, "role");
        if (role != "user" && role != "assistant")
            continue;
        if (textOf(message, "content").size() > MaxMessageContentBytes)
        {
            sendError("messageTooLong", "Message too long", request->requestId);
            return true;
        }
        request->messages->add(message);
    }
    // Walks backwards to the last user message and stops there, so a selection quoted in an
    // earlier turn has no effect. The decrement sits in the condition because the index is
    // unsigned: three messages give 2, 1, 0.
    for (std::size_t i = messages->size(); i-- > 0;)
    {
        const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        if (!message || textOf(message, "role") != "user")
            continue;
        const std::string content = textOf(message, "content");
        // 29 is the length of the marker itself, so shorter content cannot hold it. The marker may
        // stand anywhere in the message.
        request->hasSelectedText =
            content.size() >= 29 &&
            content.find("[Selected text from document:") != std::string::npos;
        break;
    }

    const AIChatHost::Providers providers = _host->providers();
    const std::string& apiKey = providers.apiKey;
    const std::string& model = providers.model;
    const std::string& providerUrl = providers.url;
    // An empty API key is accepted; only the model and the URL are required.
    if (model.empty() || providerUrl.empty())
    {
        sendError("aiNotConfigured", "AI settings not configured", request->requestId);
        return true;
    }
    Poco::URI endpoint;
    if (!buildProviderUri(providerUrl, AIServiceClient::ChatCompletionsPath, endpoint))
    {
        LOG_WRN("Rejected AI chat request: the provider URL is invalid ["
                << Anonymizer::anonymizeUrl(providerUrl) << ']');
        sendError("providerUrlInvalid", "The AI provider URL is invalid, check the AI settings",
                  request->requestId);
        return true;
    }
    // The key would cross the network in the clear, beyond the user's own.
    if (!apiKey.empty() && endpoint.getScheme() == "http" &&
        !HostUtil::isLocalNetworkHost(endpoint.getHost()))
    {
        LOG_WRN("Rejected AI chat request: an API key over plain http ["
                << Anonymizer::anonymizeUrl(providerUrl) << ']');
        sendError("providerUrlInsecure",
                  "The AI provider URL must use https when an API key is set, check the AI "
                  "settings",
                  request->requestId);
        return true;
    }
    request->model = model;
    request->url = endpoint.toString();
    request->apiKey = apiKey;

    if (request->documentKind == "presentation" && !request->designTemplate.empty() &&
        _host->hasDocument())
    {
        // This string is both sent to the kit and compared with the reply's commandName, so the
        // encoding here must match what the reply carries.
        request->designCommand = DesignCommandPrefix + Uri::encode(request->designTemplate, "");
        const std::string command = "commandvalues command=" + request->designCommand;
        // A newer request, though it launches only with its designs: an image for the older
        // one is no longer sent.
        _loop.countRequest();
        // The command was copied into its own string because request is null after this move. The
        // waiting state and its deadline are in place before the kit is asked.
        _pendingChatRequest = std::move(request);
        _designFetchDeadline = _host->now() + DesignFetchTimeout;
        _host->sendToKit(command);
        return true;
    }
    launchChatRequest(*request, DesignInfo());
    return true;
}

// Cancels whatever is waiting or running; the rest of the line is only logged, not matched against
// a request id. Both waiting slots are emptied, so a design reply that comes later finds nothing
// to start.
bool AIChatSession::handleCancel(const std::string& firstLine)
{
    assertCorrectThread();
    constexpr std::size_t Skip = sizeof("aichatcancel: ") - 1;
    LOG_DBG("AIChatCancel: cancelling request ["
            << Anonymizer::redactSecrets(firstLine.size() > Skip ? firstLine.substr(Skip) : "")
            << ']');
    _pendingDeckBuild.reset();
    // A request still waiting for its design list is cancelled too, so it is never launched.
    _pendingChatRequest.reset();
    _loop.cancel();
    return true;
}

bool AIChatSession::handleApprove(const std::string& firstLine)
{
    assertCorrectThread();
    return _tools.handleApprove(firstLine);
}

// ---- Design list ------------------------------------------------------------------------------

bool AIChatSession::tryConsumeDesignTemplateDesigns(const std::shared_ptr<Message>& message)
{
    assertCorrectThread();
    // Returning false leaves the message to other consumers. With nothing waiting, the payload is
    // not even parsed.
    if ((!_pendingChatRequest && !_pendingDeckBuild) || !message)
        return false;
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(message->jsonPayload());
    if (!reply)
        return false;
    const std::string commandName = textOf(reply, "commandName");
    // A chat request and a deck build can wait together, when a new request arrives while the
    // running one awaits its outline's designs. The chat request is served first, and its launch
    // discards the deck build.
    if (_pendingChatRequest && commandName == _pendingChatRequest->designCommand)
    {
        const DesignInfo design = parseDesignInfo(reply->getObject("commandValues"));
        // Moving the request out empties the slot before the launch, so the same request cannot be
        // started twice, while the local pointer keeps it alive during the call.
        const std::unique_ptr<PendingChatRequest> request = std::move(_pendingChatRequest);
        launchChatRequest(*request, design);
        return true;
    }
    if (_pendingDeckBuild && commandName == _pendingDeckBuild->designCommand)
    {
        const DesignInfo design = parseDesignInfo(reply->getObject("commandValues"));
        const std::unique_ptr<PendingDeckBuild> build = std::move(_pendingDeckBuild);
        // If the loop has ended meanwhile, the outline is dropped, but the reply still counts as
        // consumed because it answered this session's command.
        if (_loop.state())
        {
            _loop.applyDeckBudgets(design);
            _deck.startDeckExpansion(build->outline);
        }
        return true;
    }
    return false;
}

// The loop's own timeouts are checked on each call, even when no design list is awaited. A fetch
// expires once now reaches the deadline, and the work then goes on with an empty DesignInfo
// instead of failing.
void AIChatSession::checkDesignFetchTimeout(std::chrono::steady_clock::time_point now)
{
    assertCorrectThread();
    _loop.checkTimeouts(now);

    if ((!_pendingChatRequest && !_pendingDeckBuild) || now < _designFetchDeadline)
        return;
    LOG_WRN("AIChat: the design template fetch was not answered in time; continuing without "
            "design information");
    if (_pendingChatRequest)
    {
        const std::unique_ptr<PendingChatRequest> request = std::move(_pendingChatRequest);
        launchChatRequest(*request, DesignInfo());
        return;
    }
    const std::unique_ptr<PendingDeckBuild> build = std::move(_pendingDeckBuild);
    if (_loop.state())
    {
        _loop.applyDeckBudgets(DesignInfo());
        _deck.startDeckExpansion(build->outline);
    }
}

// Reached through the callback given to _tools. It parks the outline until the design list arrives
// or times out. The deadline is shared with a waiting chat request, so this call also extends that
// one's wait.
void AIChatSession::awaitOutlineDesigns(const std::string& name,
                                        const Poco::JSON::Object::Ptr& outline)
{
    auto build = std::make_unique<PendingDeckBuild>();
    build->outline = outline;
    build->designCommand = DesignCommandPrefix + Uri::encode(name, std::string());
    const std::string command = "commandvalues command=" + build->designCommand;
    _pendingDeckBuild = std::move(build);
    _designFetchDeadline = _host->now() + DesignFetchTimeout;
    _host->sendToKit(command);
}

// ---- The conversation --------------------------------------------------------------------------

void AIChatSession::launchChatRequest(const PendingChatRequest& request, const DesignInfo& design)
{
    // An outline left from the previous conversation must go first. Otherwise its late design
    // reply would find the new loop state and expand the old deck inside the new request.
    _pendingDeckBuild.reset();
    _loop.launchRequest(request, design);
}

// This and the following consumers keep no state here: the loop decides whether the answer belongs
// to it, and its verdict is returned unchanged.
bool AIChatSession::tryConsumeFormulaCommandValues(const std::shared_ptr<Message>& message)
{
    return _loop.tryConsumeFormulaCommandValues(message);
}

bool AIChatSession::tryConsumeExtractedLinkTargets(const std::shared_ptr<Message>& message)
{
    return _loop.tryConsumeExtractedLinkTargets(message);
}

bool AIChatSession::tryConsumeExtractedDocumentStructure(const std::shared_ptr<Message>& message)
{
    return _loop.tryConsumeExtractedDocumentStructure(message);
}

bool AIChatSession::tryConsumeTransformedDocumentStructure(const std::shared_ptr<Message>& message)
{
    return _loop.tryConsumeTransformedDocumentStructure(message);
}

bool AIChatSession::tryConsumeKitError(const std::string& command, const std::string& kind)
{
    return _loop.tryConsumeKitError(command, kind);
}
