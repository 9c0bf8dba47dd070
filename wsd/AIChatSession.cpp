// The AI assistant of one browser view; see AIChatSession.hpp.

#include "wsd/AIChatSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <utility>

namespace
{

AIHttpTransport& transportHook()
{
    static AIHttpTransport transport;
    return transport;
}

constexpr std::size_t MaxPayloadBytes = 5 * 1024 * 1024;
constexpr std::size_t MaxMessageContentBytes = 100 * 1024;
constexpr std::size_t MaxCustomToneBytes = 1000;
const std::string ChatCompletionsPath = "/v1/chat/completions";
const std::string DesignCommandPrefix = ".kemo:GetDesignTemplateDesigns?name=";

bool isOneOf(const std::string& value, std::initializer_list<const char*> choices)
{
    return std::any_of(choices.begin(), choices.end(),
                       [&value](const char* choice) { return value == choice; });
}

/// The text of `key`, empty when absent, null or not a string.
std::string textOf(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (!object || !object->has(key))
        return std::string();
    const Poco::Dynamic::Var value = object->get(key);
    return value.isString() ? value.extract<std::string>() : std::string();
}

/// Any JSON value as text: a string as it is, other values as their JSON text.
std::string valueText(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return std::string();
    if (value.isString())
        return value.extract<std::string>();
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return JsonUtil::stringifyObject(value.extract<Poco::JSON::Object::Ptr>());
    return value.toString();
}

bool isDesignTemplateName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c)
                       { return std::isalnum(c) || c == ' ' || c == '-' || c == '_'; });
}

/// At most `bytes` of a provider's text as a log line may show it: redacted, and without the
/// API key, which a provider may echo in an error message.
std::string scrub(const std::string& text, const std::string& apiKey,
                  std::size_t bytes = std::string::npos)
{
    std::string out = Anonymizer::redactSecrets(std::string_view(text).substr(0, bytes));
    if (!apiKey.empty())
        for (std::size_t at = out.find(apiKey); at != std::string::npos;
             at = out.find(apiKey, at + Anonymizer::HiddenValue.size()))
            out.replace(at, apiKey.size(), Anonymizer::HiddenValue);
    return out;
}

/// Sets `keyName` to `key` when it is not empty, and then `argsName` to `args` when there are
/// any: the display and status keys of the page's messages.
void setKeyAndArgs(Poco::JSON::Object::Ptr object, const char* keyName, const std::string& key,
                   const char* argsName, const std::vector<std::string>& args)
{
    if (key.empty())
        return;
    object->set(keyName, key);
    if (args.empty())
        return;
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const std::string& arg : args)
        list->add(arg);
    object->set(argsName, list);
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

AIChatSession::AIChatSession(ClientSession& session) : _session(session) {}

AIChatSession::~AIChatSession()
{
    _pendingDeckBuild.reset();
    _pendingChatRequest.reset();
    _deckExpansion.reset();
    _toolLoop.reset();
}

std::int32_t AIChatSession::deckMaxSlides() const
{
    return _toolLoop ? _toolLoop->deckBudgets.maxSlides : DeckSpec::DeckBudgets().maxSlides;
}

// ---- The page's commands
// -------------------------------------------------------------------------

bool AIChatSession::handleAction(const std::string& firstLine)
{
    constexpr std::string_view Word = "aichat: ";
    if (firstLine.compare(0, Word.size(), Word) != 0)
    {
        sendError("invalidRequestFormat", "Invalid request format", std::string());
        return true;
    }
    const std::string_view payload = std::string_view(firstLine).substr(Word.size());
    if (payload.size() > MaxPayloadBytes)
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
    std::string custom = textOf(object, "customToneDescription").substr(0, MaxCustomToneBytes);
    std::replace_if(
        custom.begin(), custom.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; },
        ' ');
    request->customToneDescription = std::move(custom);
    request->emoji =
        object->has("emoji") && object->get("emoji").isBoolean() && object->getValue<bool>("emoji");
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
    for (std::size_t i = messages->size(); i-- > 0;)
    {
        const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        if (!message || textOf(message, "role") != "user")
            continue;
        const std::string content = textOf(message, "content");
        request->hasSelectedText =
            content.size() >= 29 &&
            content.find("[Selected text from document:") != std::string::npos;
        break;
    }

    const std::string apiKey = _session.getAIProviderAPIKey();
    const std::string model = _session.getAIProviderModel();
    const std::string providerUrl = _session.getAIProviderURL();
    if (model.empty() || providerUrl.empty())
    {
        sendError("aiNotConfigured", "AI settings not configured", request->requestId);
        return true;
    }
    Poco::URI endpoint;
    if (!buildProviderUri(providerUrl, ChatCompletionsPath, endpoint))
    {
        LOG_WRN("Rejected AI chat request: the provider URL is invalid ["
                << Anonymizer::anonymizeUrl(providerUrl) << ']');
        sendError("providerUrlInvalid", "The AI provider URL is invalid, check the AI settings",
                  request->requestId);
        return true;
    }
    // The key would cross the network in the clear.
    if (!apiKey.empty() && endpoint.getScheme() == "http" && !isLoopbackHost(endpoint.getHost()))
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

    const std::shared_ptr<DocumentBroker> docBroker = _session.getDocumentBroker();
    if (request->documentKind == "presentation" && !request->designTemplate.empty() && docBroker)
    {
        request->designCommand = DesignCommandPrefix + Uri::encode(request->designTemplate, "");
        const std::string command = "commandvalues command=" + request->designCommand;
        _pendingChatRequest = std::move(request);
        _designFetchDeadline = docBroker->now() + DesignFetchTimeout;
        docBroker->forwardToChild(
            std::static_pointer_cast<ClientSession>(_session.shared_from_this()), command);
        return true;
    }
    launchChatRequest(*request, DesignInfo());
    return true;
}

bool AIChatSession::handleCancel(const std::string& firstLine)
{
    constexpr std::size_t Skip = sizeof("aichatcancel: ") - 1;
    LOG_DBG("AIChatCancel: cancelling request ["
            << Anonymizer::redactSecrets(firstLine.size() > Skip ? firstLine.substr(Skip) : "")
            << ']');
    _deckExpansion.reset();
    _pendingDeckBuild.reset();
    _toolLoop.reset();
    // A request still waiting for its design list is cancelled too, so it is never launched.
    _pendingChatRequest.reset();
    ++_requestCount;
    return true;
}

bool AIChatSession::handleApprove(const std::string& firstLine)
{
    // Nothing awaits the user's approval yet: no tool proposes a change.
    LOG_DBG("AIChat: approval with nothing to approve ["
            << Anonymizer::redactSecrets(firstLine.substr(0, 200)) << ']');
    return true;
}

// ---- Design list ------------------------------------------------------------------------------

bool AIChatSession::tryConsumeDesignTemplateDesigns(const std::shared_ptr<Message>& message)
{
    if ((!_pendingChatRequest && !_pendingDeckBuild) || !message)
        return false;
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(message->jsonPayload());
    if (!reply)
        return false;
    const std::string commandName = textOf(reply, "commandName");
    if (_pendingChatRequest && commandName == _pendingChatRequest->designCommand)
    {
        const DesignInfo design = parseDesignInfo(reply->getObject("commandValues"));
        const std::unique_ptr<PendingChatRequest> request = std::move(_pendingChatRequest);
        launchChatRequest(*request, design);
        return true;
    }
    if (_pendingDeckBuild && commandName == _pendingDeckBuild->designCommand)
    {
        const DesignInfo design = parseDesignInfo(reply->getObject("commandValues"));
        std::unique_ptr<PendingDeckBuild> build = std::move(_pendingDeckBuild);
        if (_toolLoop)
        {
            applyDeckBudgets(design);
            startDeckExpansion(std::move(build));
        }
        return true;
    }
    return false;
}

void AIChatSession::checkDesignFetchTimeout(std::chrono::steady_clock::time_point now)
{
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
    std::unique_ptr<PendingDeckBuild> build = std::move(_pendingDeckBuild);
    if (_toolLoop)
    {
        applyDeckBudgets(DesignInfo());
        startDeckExpansion(std::move(build));
    }
}

void AIChatSession::startDeckExpansion(std::unique_ptr<PendingDeckBuild> build)
{
    LOG_DBG("AIChat: no deck is built yet; dropping the approved outline");
    build.reset();
}

// ---- Replies to the page -----------------------------------------------------------------------

void AIChatSession::sendResult(const std::string& content, const std::string& requestId,
                               const std::string& displayContent, const std::string& displayCode,
                               const std::vector<std::string>& displayArgs)
{
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("success", true);
    result->set("content", content);
    result->set("requestId", requestId);
    if (!displayContent.empty())
        result->set("displayContent", displayContent);
    setKeyAndArgs(result, "displayCode", displayCode, "displayArgs", displayArgs);
    _session.sendTextFrame("aichatresult: " + JsonUtil::stringifyObject(result));
}

void AIChatSession::sendError(const std::string& code, const std::string& message,
                              const std::string& requestId, const std::string& arg)
{
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("success", false);
    result->set("error", message);
    result->set("requestId", requestId);
    if (!code.empty())
        result->set("errorCode", code);
    if (!arg.empty())
        result->set("errorArg", arg);
    _session.sendTextFrame("aichatresult: " + JsonUtil::stringifyObject(result));
}

void AIChatSession::sendProgress(const std::string& toolName, const std::string& status,
                                 const std::string& statusKey, const std::vector<std::string>& args)
{
    if (!_toolLoop)
        return;
    Poco::JSON::Object::Ptr progress = new Poco::JSON::Object();
    progress->set("requestId", _toolLoop->requestId);
    progress->set("toolName", toolName);
    progress->set("status", status);
    setKeyAndArgs(progress, "statusKey", statusKey, "statusArgs", args);
    _session.sendTextFrame("aichatprogress: " + JsonUtil::stringifyObject(progress));
}

void AIChatSession::failLoop(const std::string& code, const std::string& message,
                             const std::string& arg)
{
    if (!_toolLoop)
        return;
    sendError(code, message, _toolLoop->requestId, arg);
    _toolLoop.reset();
}

// ---- The conversation --------------------------------------------------------------------------

void AIChatSession::launchChatRequest(const PendingChatRequest& request, const DesignInfo& design)
{
    _deckExpansion.reset();
    _pendingDeckBuild.reset();

    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    Poco::JSON::Object::Ptr system = new Poco::JSON::Object();
    system->set("role", "system");
    system->set("content", buildSystemPrompt(request));
    messages->add(system);
    for (std::size_t i = 0; i < request.messages->size(); ++i)
        messages->add(request.messages->get(static_cast<unsigned>(i)));
    // The system message and the 50 newest.
    while (messages->size() >= 52)
        messages->remove(1);
    LOG_DBG("AIChatAction: request [" << request.requestId << "] with " << messages->size()
                                      << " messages, model: " << request.model);

    _toolLoop.reset();
    auto loop = std::make_unique<AIToolLoopState>();
    loop->requestId = request.requestId;
    loop->messages = messages;
    loop->model = request.model;
    loop->url = request.url;
    loop->apiKey = request.apiKey;
    loop->documentKind = request.documentKind;
    loop->designTemplate = request.designTemplate;
    loop->tone = request.tone;
    loop->customToneDescription = request.customToneDescription;
    loop->launch = ++_requestCount;
    _toolLoop = std::move(loop);

    applyDeckBudgets(design);
    callLLMAPI();
}

void AIChatSession::applyDeckBudgets(const DesignInfo& design)
{
    if (!_toolLoop)
        return;
    DeckSpec::DeckBudgets& budgets = _toolLoop->deckBudgets;
    int maxSlides = ConfigUtil::getConfigValue<int>("ai.deck_budgets.max_slides", 30);
    if (maxSlides < 2)
        maxSlides = 1;
    if (design.maxSlides && *design.maxSlides > 0 && *design.maxSlides < maxSlides)
        maxSlides = *design.maxSlides;
    budgets.maxSlides = maxSlides;
    const auto within =
        [](const std::optional<std::int32_t>& value, std::int32_t high, std::int32_t fallback)
    { return value && *value >= 1 && *value <= high ? *value : fallback; };
    budgets.maxItemsPerBullets = within(design.maxItemsPerBullets, 5, 6);
    budgets.maxItemLength = within(design.maxItemLength, 199, 200);
    budgets.maxTitleLength = within(design.maxTitleLength, 199, 200);
    budgets.maxGistLength = 300;
    budgets.maxNotesLength = 8000;
    _toolLoop->artDirection =
        design.artDirection.empty() ? AIPrompts::DefaultArtDirection : design.artDirection;
}

void AIChatSession::callLLMAPI()
{
    if (!_toolLoop)
        return;
    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    body->set("model", _toolLoop->model);
    body->set("messages", _toolLoop->messages);
    body->set("tools", buildTools(*this, _toolLoop->documentKind));
    addSamplingParameters(body, *_toolLoop);
    body->set("tool_choice", "auto");

    // Weak: a reply must not keep the session, and destroy it on the transport's thread.
    const std::weak_ptr<ClientSession> weakSession =
        std::static_pointer_cast<ClientSession>(_session.shared_from_this());
    const std::uint64_t launch = _toolLoop->launch;
    postChatCompletion(JsonUtil::stringifyObject(body),
                       [weakSession, launch](int status, std::string reply, std::string detail)
                       {
                           if (const std::shared_ptr<ClientSession> session = weakSession.lock())
                               session->getAIChatSession().onChatRoundDone(launch, status, reply,
                                                                           detail);
                       });
}

void AIChatSession::postChatCompletion(std::string body, Completion onDone)
{
    if (!_toolLoop)
        return;
    const std::string authorization = "Bearer " + _toolLoop->apiKey;
    LOG_DBG("AIToolLoop: sending request [" << _toolLoop->requestId << "] round "
                                            << (MaxToolRounds + 1 - _toolLoop->roundsLeft) << " to "
                                            << Anonymizer::anonymizeUrl(_toolLoop->url));
    postViaTransport(_session.getDocumentBroker(), _toolLoop->url, authorization, std::move(body),
                     [onDone = std::move(onDone)](int status, std::string reply)
                     { onDone(status, std::move(reply), std::string()); });
}

void AIChatSession::postViaTransport(const std::shared_ptr<DocumentBroker>& docBroker,
                                     const std::string& url, const std::string& authorization,
                                     std::string body, AIHttpCompletion onDone)
{
    const AIHttpTransport& transport = getAIHttpTransport();
    if (!transport)
    {
        LOG_WRN("AIChat: no HTTP transport registered for the desktop app");
        onDone(-1, std::string());
        return;
    }

    // Runs on the transport's thread: it only queues the reply on the broker's poll. What it
    // holds (the completion) refers to the session weakly, so dropping it here frees nothing
    // of the session's.
    AIHttpCompletion wrapper = [weakBroker = std::weak_ptr<DocumentBroker>(docBroker),
                                onDone = std::move(onDone)](int status, std::string reply)
    {
        const std::shared_ptr<DocumentBroker> broker = weakBroker.lock();
        if (!broker)
            return;
        const std::shared_ptr<SocketPoll> poll = broker->getPoll();
        if (!poll)
            return;
        poll->addCallback([onDone, status, reply = std::move(reply)]() mutable
                          { onDone(status, std::move(reply)); });
    };
    transport(url, authorization, std::move(body),
              parseRequestTimeout(_session.getAIRequestTimeout()), std::move(wrapper));
}

void AIChatSession::onChatRoundDone(std::uint64_t launch, int status, const std::string& body,
                                    const std::string& detail)
{
    // Cancelled, ended, or replaced by a newer request meanwhile.
    if (!_toolLoop || _toolLoop->launch != launch)
        return;
    if (status == 0)
    {
        failLoop("requestTimeout", "Request timeout");
        return;
    }
    if (status == -1)
    {
        failLoop("networkError", "Network error - please check your connection");
        return;
    }
    if (status == AIHttpReplyTooLarge)
    {
        failLoop("responseTooLarge", "The AI service's reply is too large");
        return;
    }
    if (adjustForRejectedParameter(*_toolLoop, status, body))
    {
        callLLMAPI();
        return;
    }
    if (status == 200)
    {
        handleLLMResponse(body);
        return;
    }
    LOG_WRN("AIChat: provider returned HTTP " << status << " for request [" << _toolLoop->requestId
                                              << "]; body: " << scrub(body, _toolLoop->apiKey));
    const ApiError error = mapApiError(status, detail, body);
    failLoop(error.code, error.message, error.arg);
}

void AIChatSession::handleLLMResponse(const std::string& body)
{
    if (!_toolLoop)
        return;
    const std::string& requestId = _toolLoop->requestId;
    LOG_DBG("AIToolLoop: raw LLM response [" << requestId << "] (" << body.size() << " bytes): "
                                             << scrub(body, _toolLoop->apiKey, 2000));

    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (!reply)
    {
        LOG_WRN("AIToolLoop: LLM response is not valid JSON ["
                << requestId << "], bodySize=" << body.size()
                << " bodyHead=" << scrub(body, _toolLoop->apiKey, 300));
        failLoop("noResponse", "No response from AI");
        return;
    }
    const Poco::JSON::Array::Ptr choices = reply->getArray("choices");
    if (!choices || choices->size() == 0)
    {
        LOG_WRN("AIToolLoop: LLM response missing or empty 'choices' ["
                << requestId << "], bodyHead=" << scrub(body, _toolLoop->apiKey, 300));
        failLoop("noResponse", "No response from AI");
        return;
    }
    const Poco::JSON::Object::Ptr choice = choices->getObject(0);
    if (!choice)
    {
        LOG_WRN("AIToolLoop: LLM response choices[0] is null [" << requestId << ']');
        failLoop("noResponse", "No response from AI");
        return;
    }
    const std::string finishReason = textOf(choice, "finish_reason");
    Poco::JSON::Object::Ptr message = choice->getObject("message");
    if (!message)
    {
        LOG_WRN("AIToolLoop: LLM response choices[0].message is null ["
                << requestId << "], finishReason='" << finishReason << '\'');
        failLoop("noResponse", "No response from AI");
        return;
    }

    const Poco::JSON::Array::Ptr toolCalls = message->getArray("tool_calls");
    if (toolCalls && toolCalls->size() > 0)
    {
        if (_toolLoop->roundsLeft < 1)
        {
            failLoop("tooManyToolSteps", "AI used too many tool steps");
            return;
        }
        --_toolLoop->roundsLeft;

        const std::string content = textOf(message, "content");
        if (!content.empty())
            _toolLoop->pendingSummary = content;

        // Only the calls that are queued stay in the assistant message: each of them gets its
        // tool message, as strict providers require of every call id.
        Poco::JSON::Array::Ptr kept = new Poco::JSON::Array();
        std::vector<std::string> refused;
        _toolLoop->pendingToolCalls.clear();
        for (std::size_t i = 0; i < toolCalls->size(); ++i)
        {
            const Poco::JSON::Object::Ptr call = toolCalls->getObject(static_cast<unsigned>(i));
            if (!call)
                continue;
            const Poco::JSON::Object::Ptr function = call->getObject("function");
            if (!function)
                continue;
            const std::string id = call->has("id") ? valueText(call->get("id")) : std::string();
            kept->add(call);
            if (_toolLoop->pendingToolCalls.size() >= MaxToolCallsPerReply)
            {
                refused.push_back(id);
                continue;
            }
            _toolLoop->pendingToolCalls.push_back({id, textOf(function, "name"),
                                                   function->has("arguments")
                                                       ? valueText(function->get("arguments"))
                                                       : std::string()});
        }
        message->set("tool_calls", kept);
        _toolLoop->messages->add(message);
        for (const std::string& id : refused)
        {
            Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
            result->set("role", "tool");
            result->set("tool_call_id", id);
            result->set("content", "{\"error\":\"Too many tool calls in one reply\"}");
            _toolLoop->messages->add(result);
        }
        processNextPendingToolCall();
        return;
    }

    const std::string content = textOf(message, "content");
    const std::string reasoning = textOf(message, "reasoning");
    if (!content.empty())
    {
        sendResult(content, requestId);
        _toolLoop.reset();
        return;
    }
    if (!reasoning.empty())
    {
        if (_toolLoop->nudgesLeft > 0)
        {
            --_toolLoop->nudgesLeft;
            Poco::JSON::Object::Ptr nudge = new Poco::JSON::Object();
            nudge->set("role", "user");
            nudge->set("content", AIPrompts::Nudge);
            _toolLoop->messages->add(nudge);
            LOG_DBG("AIToolLoop: reasoning-only turn [" << requestId
                                                        << "], nudging the model to continue");
            callLLMAPI();
            return;
        }
        LOG_WRN("AIToolLoop: model still produced only reasoning after a nudge ["
                << requestId << "], surfacing reasoning as the answer");
        sendResult(reasoning, requestId);
        _toolLoop.reset();
        return;
    }
    if (finishReason == "length")
    {
        failLoop("outOfTokens", "The model ran out of tokens before producing output. Try a "
                                "shorter input or a model with a larger output budget.");
        return;
    }
    if (!finishReason.empty())
    {
        failLoop("noResponse", "No response from AI");
        return;
    }
    LOG_WRN("AIToolLoop: provider returned zero-token blank [" << requestId
                                                               << "], bodySize=" << body.size());
    failLoop("emptyResponse",
             "The model returned an empty response (no tokens generated). This is usually a "
             "temporary provider issue \xE2\x80\x94 please retry, or try a different model.");
}

void AIChatSession::processNextPendingToolCall()
{
    if (!_toolLoop)
        return;
    if (_toolLoop->pendingToolCalls.empty())
    {
        sendProgress(_toolLoop->pendingToolName, "Thinking...", "thinking");
        callLLMAPI();
        return;
    }
    const PendingToolCall call = _toolLoop->pendingToolCalls.front();
    _toolLoop->pendingToolCalls.erase(_toolLoop->pendingToolCalls.begin());
    LOG_DBG("AIToolLoop: tool call [" << call.name << "] id=" << call.id << " for request ["
                                      << _toolLoop->requestId << ']');
    executeToolCall(call.id, call.name, call.arguments);
}

bool AIChatSession::executeToolCall(const std::string& id, const std::string& name,
                                    const std::string& /*arguments*/)
{
    if (!_toolLoop)
        return false;
    // No tool is carried out yet: the model learns that, and the loop goes on.
    LOG_WRN("AIToolLoop: model called unknown tool '" << name << "' [" << _toolLoop->requestId
                                                      << ']');
    appendToolResult(id,
                     "{\"error\":\"Unknown tool: " + JsonUtil::escapeJSONControls(name) + "\"}");
    return true;
}

void AIChatSession::appendToolResult(const std::string& id, const std::string& result)
{
    if (!_toolLoop)
        return;
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object();
    message->set("role", "tool");
    message->set("tool_call_id", id);
    message->set("content", result);
    _toolLoop->messages->add(message);
    _toolLoop->awaitingKitReply = false;
    _toolLoop->awaitingApproval = false;
    processNextPendingToolCall();
}
