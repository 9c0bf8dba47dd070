// The AI assistant of one browser view; see AIChatSession.hpp.

#include "wsd/AIChatSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "net/SocketPoll.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIUtil.hpp"

#include <Poco/JSON/Parser.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

using AIChatText::argText;
using AIChatText::CommandValuesWord;
using AIChatText::DesignCommandPrefix;
using AIChatText::errorResult;
using AIChatText::isDesignTemplateName;
using AIChatText::LinkTargetsWord;
using AIChatText::StructureWord;
using AIChatText::textOf;
using AIChatText::TransformedWord;
using AIChatText::valueText;

namespace
{

constexpr std::size_t MaxMessageContentBytes = 100 * 1024;
constexpr std::size_t MaxCustomToneBytes = 1000;
/// How transforms name a file of the document's insert-file folder: this and the file name.
const std::string InsertFileUrlPrefix(AIUtil::InsertFileUrlPrefix);
const std::string PlaceholderName(AIUtil::PlaceholderImageName);
const std::string PlaceholderSource = "/browser/dist/images/ai-loading-placeholder.png";
constexpr std::string_view PngSignature{"\x89PNG\r\n\x1a\n", 8};

bool isOneOf(const std::string& value, std::initializer_list<const char*> choices)
{
    return std::any_of(choices.begin(), choices.end(),
                       [&value](const char* choice) { return value == choice; });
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

AIChatSession::AIChatSession(std::unique_ptr<AIChatHost> host)
    : _host(std::move(host)), _service(*_host)
{
}

void AIChatSession::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    _host->assertCorrectThread(callerLocation);
}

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
    assertCorrectThread();
    constexpr std::string_view Word = "aichat: ";
    if (firstLine.compare(0, Word.size(), Word) != 0)
    {
        sendError("invalidRequestFormat", "Invalid request format", std::string());
        return true;
    }
    const std::string_view payload = std::string_view(firstLine).substr(Word.size());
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

    const AIChatHost::Providers providers = _host->providers();
    const std::string& apiKey = providers.apiKey;
    const std::string& model = providers.model;
    const std::string& providerUrl = providers.url;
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

    if (request->documentKind == "presentation" && !request->designTemplate.empty() &&
        _host->hasDocument())
    {
        request->designCommand = DesignCommandPrefix + Uri::encode(request->designTemplate, "");
        const std::string command = "commandvalues command=" + request->designCommand;
        // A newer request, though it launches only with its designs: an image for the older
        // one is no longer sent.
        ++_requestCount;
        _pendingChatRequest = std::move(request);
        _designFetchDeadline = _host->now() + DesignFetchTimeout;
        _host->sendToKit(command);
        return true;
    }
    launchChatRequest(*request, DesignInfo());
    return true;
}

bool AIChatSession::handleCancel(const std::string& firstLine)
{
    assertCorrectThread();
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

// ---- Design list ------------------------------------------------------------------------------

bool AIChatSession::tryConsumeDesignTemplateDesigns(const std::shared_ptr<Message>& message)
{
    assertCorrectThread();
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
        const std::unique_ptr<PendingDeckBuild> build = std::move(_pendingDeckBuild);
        if (_toolLoop)
        {
            applyDeckBudgets(design);
            startDeckExpansion(build->outline);
        }
        return true;
    }
    return false;
}

void AIChatSession::checkDesignFetchTimeout(std::chrono::steady_clock::time_point now)
{
    assertCorrectThread();
    // An image insertion that the kit does not answer holds the transform's result: it is
    // awaited as long as any tool command's reply.
    if (_toolLoop && (_toolLoop->awaitingKitReply || _toolLoop->pendingInsertions > 0) &&
        now >= _toolLoop->kitReplyDeadline)
    {
        LOG_WRN("AIToolLoop: no kit reply to " << _toolLoop->awaitedCommand << " in time ["
                                               << _toolLoop->requestId << ']');
        failLoop("documentTimeout", "The document did not answer in time");
    }
    else if (_toolLoop && _toolLoop->awaitingApproval && now >= _toolLoop->approvalDeadline)
    {
        LOG_WRN("AIToolLoop: the proposed change was not approved in time [" << _toolLoop->requestId
                                                                             << ']');
        failLoop("approvalTimeout", "The proposed change was not approved in time");
    }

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
    if (_toolLoop)
    {
        applyDeckBudgets(DesignInfo());
        startDeckExpansion(build->outline);
    }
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
    _host->sendToPage("aichatresult: " + JsonUtil::stringifyObject(result));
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
    _host->sendToPage("aichatresult: " + JsonUtil::stringifyObject(result));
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
    _host->sendToPage("aichatprogress: " + JsonUtil::stringifyObject(progress));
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
    const std::weak_ptr<const void> weakSession = _host->lifetime();
    const std::uint64_t launch = _toolLoop->launch;
    _service.postChatRound(
        *_toolLoop, JsonUtil::stringifyObject(body),
        [this, weakSession, launch](int status, std::string reply, std::string detail)
        {
            if (const std::shared_ptr<const void> alive = weakSession.lock())
                onChatRoundDone(launch, status, reply, detail);
        });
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
    LOG_WRN("AIChat: provider returned HTTP "
            << status << " for request [" << _toolLoop->requestId
            << "]; body: " << AIServiceClient::scrub(body, _toolLoop->apiKey));
    const ApiError error = mapApiError(status, detail, body);
    failLoop(error.code, error.message, error.arg);
}

void AIChatSession::handleLLMResponse(const std::string& body)
{
    if (!_toolLoop)
        return;
    const std::string& requestId = _toolLoop->requestId;
    LOG_DBG("AIToolLoop: raw LLM response ["
            << requestId << "] (" << body.size()
            << " bytes): " << AIServiceClient::scrub(body, _toolLoop->apiKey, 2000));

    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (!reply)
    {
        LOG_WRN("AIToolLoop: LLM response is not valid JSON ["
                << requestId << "], bodySize=" << body.size()
                << " bodyHead=" << AIServiceClient::scrub(body, _toolLoop->apiKey, 300));
        failLoop("noResponse", "No response from AI");
        return;
    }
    const Poco::JSON::Array::Ptr choices = reply->getArray("choices");
    if (!choices || choices->size() == 0)
    {
        LOG_WRN("AIToolLoop: LLM response missing or empty 'choices' ["
                << requestId
                << "], bodyHead=" << AIServiceClient::scrub(body, _toolLoop->apiKey, 300));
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

void AIChatSession::appendToolResult(const std::string& id, const std::string& result)
{
    if (!_toolLoop)
        return;
    // A deck's slide transform answers the deck, not the model.
    if (_deckExpansion)
    {
        _toolLoop->awaitingKitReply = false;
        _toolLoop->awaitingApproval = false;
        _toolLoop->awaitedReply.clear();
        onExpansionSlideApplied(result);
        return;
    }
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object();
    message->set("role", "tool");
    message->set("tool_call_id", id);
    message->set("content", result);
    _toolLoop->messages->add(message);
    _toolLoop->awaitingKitReply = false;
    _toolLoop->awaitingApproval = false;
    _toolLoop->awaitedReply.clear();
    processNextPendingToolCall();
}

// ---- Kit replies of the tool loop --------------------------------------------------------------

namespace
{

/// The reply word of a tool command whose kit error the tool loop may take; empty for others.
std::string replyWordOfCommand(const std::string& command)
{
    if (command == "extractlinktargets")
        return LinkTargetsWord;
    if (command == "extractdocumentstructure")
        return StructureWord;
    if (command == "transformdocumentstructure")
        return TransformedWord;
    return std::string();
}

/// The transform of transform_document_structure's arguments as text: "transform", else the
/// whole payload the model gave as "Transforms" (with a top-level "KemoCommand" beside it).
/// Deliberate: models put the payload's members straight into the arguments, and taking the
/// "Transforms" value alone as the payload would lose its "Transforms" level, so that every
/// such transform failed its check. Keep the wrapping.
std::string transformArgument(const Poco::JSON::Object::Ptr& args)
{
    std::string text = argText(args, "transform");
    if (!text.empty() || !args->has("Transforms"))
        return text;
    const Poco::Dynamic::Var value = args->get("Transforms");
    if (value.isString())
        return value.extract<std::string>();
    if (value.type() != typeid(Poco::JSON::Object::Ptr))
        return std::string();
    // The members themselves are the payload: its "Transforms" object is this one.
    Poco::JSON::Object::Ptr payload = new Poco::JSON::Object();
    payload->set("Transforms", value);
    if (args->has("KemoCommand"))
        payload->set("KemoCommand", args->get("KemoCommand"));
    return JsonUtil::stringifyObject(payload);
}

/// True when "Transforms"."SlideCommands" is a non-empty list of jumps only.
bool isNavigationOnly(const Poco::JSON::Object::Ptr& transform)
{
    const Poco::JSON::Object::Ptr transforms = transform->getObject("Transforms");
    const Poco::JSON::Array::Ptr commands =
        transforms ? transforms->getArray("SlideCommands") : nullptr;
    if (!commands || commands->size() == 0)
        return false;
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = commands->getObject(static_cast<unsigned>(i));
        if (!entry || (!entry->has("JumpToSlide") && !entry->has("JumpToSlideByName")))
            return false;
    }
    return true;
}

const std::string InvalidTransformJson =
    "{\"error\":\"Invalid JSON in transform parameter. All slides must be in a single "
    "SlideCommands array within one Transforms object. Use InsertMasterSlide to add slides within "
    "the same array.\"}";

const std::string SheetTooLargeForModel =
    "The sheet is too large to read in full. The user is choosing how to narrow the read. They "
    "will either select a range of cells and then send their question again, in which case the "
    "selection arrives inline as \"[Selected text from document: ...]\" and you can answer it "
    "without another tool call, or reply with a range like 'A1:D100', in which case call "
    "extract_document_structure with filter='text' and range='<their range>'. Do not call "
    "extract_document_structure with no range argument again on this document.";
} // namespace

AIChatSession::ReplyFate AIChatSession::settleReply(const std::string& replyWord,
                                                    const std::string& commandName)
{
    assertCorrectThread();
    const bool byName = replyWord == CommandValuesWord;
    const std::optional<std::uint64_t> running =
        _toolLoop ? std::optional<std::uint64_t>(_toolLoop->launch) : std::nullopt;
    switch (_owedReplies.lookUp(replyWord, byName, commandName, running, _host->now(),
                                AIStaleReplyLifetime))
    {
    case KitReplyLedger::Owed::Nobody:
        return ReplyFate::Other;
    case KitReplyLedger::Owed::Ended:
        LOG_DBG("AIToolLoop: dropping a stale " << replyWord
                                                << " reply owed to an ended conversation");
        return ReplyFate::Stale;
    case KitReplyLedger::Owed::Running:
        break;
    }
    if (!_toolLoop->awaitingKitReply || _toolLoop->awaitedReply != replyWord ||
        (byName && _toolLoop->awaitedCommandName != commandName))
        return ReplyFate::Other;
    _owedReplies.settle(replyWord, byName, commandName);
    return ReplyFate::Take;
}

bool AIChatSession::consumeToolReply(const std::shared_ptr<Message>& message,
                                     const std::string& replyWord, bool offerChoices)
{
    if (!message)
        return false;
    const std::string payload = message->jsonPayload();
    std::string commandName;
    if (replyWord == CommandValuesWord)
        commandName = textOf(JsonUtil::parseObject(payload), "commandName");
    // A stale reply is consumed (dropped), another's is not.
    const ReplyFate fate = settleReply(replyWord, commandName);
    if (fate != ReplyFate::Take)
        return fate == ReplyFate::Stale;
    _toolLoop->awaitingKitReply = false;
    if (offerChoices && offerReadChoices(payload))
        return true;
    appendToolResult(_toolLoop->pendingToolCallId, payload);
    return true;
}

bool AIChatSession::tryConsumeFormulaCommandValues(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, CommandValuesWord, false);
}

bool AIChatSession::tryConsumeExtractedLinkTargets(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, LinkTargetsWord, false);
}

bool AIChatSession::tryConsumeExtractedDocumentStructure(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, StructureWord, true);
}

bool AIChatSession::tryConsumeTransformedDocumentStructure(const std::shared_ptr<Message>& message)
{
    if (!message)
        return false;
    const ReplyFate fate = settleReply(TransformedWord, std::string());
    if (fate == ReplyFate::Stale)
        return true;
    const std::string payload = message->jsonPayload();
    if (fate == ReplyFate::Take)
    {
        // The reply to the model's transform: with images, held until they are done.
        AIToolLoopState& loop = *_toolLoop;
        loop.awaitingKitReply = false;
        if (!loop.imagesInProgress)
        {
            appendToolResult(loop.pendingToolCallId, payload);
            return true;
        }
        loop.transformResult = payload;
        if (_host->hasDocument())
            generateNextTransformImage();
        else
        {
            loop.imagesInProgress = false;
            appendToolResult(loop.pendingToolCallId, payload);
        }
        return true;
    }
    if (!_toolLoop || _toolLoop->awaitingKitReply || !_toolLoop->imagesInProgress)
        return false;
    onInsertionReply(payload, false);
    return true;
}

bool AIChatSession::tryConsumeKitError(const std::string& command, const std::string& kind)
{
    assertCorrectThread();
    const std::string replyWord = replyWordOfCommand(command);
    if (replyWord.empty())
        return false;
    // A stale reply is consumed (dropped), another's is not.
    const ReplyFate fate = settleReply(replyWord, std::string());
    // An insertion's error answers it: the loop must not wait for it forever.
    if (fate == ReplyFate::Other && replyWord == TransformedWord && _toolLoop &&
        !_toolLoop->awaitingKitReply && _toolLoop->imagesInProgress)
    {
        onInsertionReply("error: cmd=" + command + " kind=" + kind, true);
        return true;
    }
    if (fate != ReplyFate::Take)
        return fate == ReplyFate::Stale;
    LOG_WRN("AIToolLoop: kit error for " << command << ": " << kind);
    _toolLoop->awaitingKitReply = false;
    _toolLoop->imagesInProgress = false;
    appendToolResult(_toolLoop->pendingToolCallId, errorResult(command + " failed: " + kind));
    return true;
}

// ---- Reading large documents -------------------------------------------------------------------

void AIChatSession::collectSectionTargets(const Poco::JSON::Object::Ptr& object,
                                          Poco::JSON::Array::Ptr choices)
{
    if (!object)
        return;
    // Parsed objects keep no order: names are visited sorted.
    for (const std::string& name : object->getNames())
    {
        const Poco::Dynamic::Var value = object->get(name);
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
        {
            collectSectionTargets(value.extract<Poco::JSON::Object::Ptr>(), choices);
            continue;
        }
        std::string target;
        try
        {
            target = value.convert<std::string>();
        }
        catch (const std::exception&)
        {
            continue;
        }
        if (target.size() >= 7 && (target.ends_with("|outline") || target.ends_with("|region")))
        {
            Poco::JSON::Object::Ptr choice = new Poco::JSON::Object();
            choice->set("label", name);
            choice->set("value", target);
            choices->add(choice);
        }
    }
}

bool AIChatSession::offerReadChoices(const std::string& structure)
{
    if (!_toolLoop)
        return false;
    const Poco::JSON::Object::Ptr root = JsonUtil::parseObject(structure);
    const Poco::JSON::Object::Ptr doc = root ? root->getObject("DocStructure") : nullptr;
    const Poco::JSON::Object::Ptr body = doc ? doc->getObject("BodyText") : nullptr;
    if (!body || !body->has("truncated") || !body->get("truncated").isBoolean() ||
        !body->getValue<bool>("truncated"))
        return false;

    const std::string requestId = _toolLoop->requestId;
    if (_toolLoop->documentKind == "text")
    {
        const Poco::JSON::Object::Ptr targets = body->getObject("link_targets");
        if (!targets)
            return false;
        Poco::JSON::Array::Ptr choices = new Poco::JSON::Array();
        collectSectionTargets(targets, choices);
        if (choices->size() == 0)
            return false;

        Poco::JSON::Object::Ptr offer = new Poco::JSON::Object();
        offer->set("choices", choices);
        offer->set("context", "writer-section");
        offer->set("requestId", requestId);
        _host->sendToPage("aichatchoices: " + JsonUtil::stringifyObject(offer));

        std::string list;
        std::string values;
        for (std::size_t i = 0; i < choices->size(); ++i)
        {
            const Poco::JSON::Object::Ptr choice = choices->getObject(static_cast<unsigned>(i));
            list += "- " + textOf(choice, "label") + '\n';
            values += (i ? ", " : "") + textOf(choice, "value");
        }
        sendResult("The document is too large to read in full. The user is picking which section "
                   "to scope the read by. Available section target strings: " +
                       values +
                       ". When the user picks one, call extract_document_structure with that "
                       "exact target string as the target argument. Then answer the user's "
                       "earlier request using only the content of the chosen section.",
                   requestId,
                   "This document is too large to read in full. Pick a section to focus on:\n\n" +
                       list,
                   "pickSection", {list});
        _toolLoop.reset();
        return true;
    }
    if (_toolLoop->documentKind == "spreadsheet")
    {
        sendResult(SheetTooLargeForModel, requestId,
                   "This sheet is too large to read in full. To narrow it down, you can:\n\n- "
                   "Select a range of cells in the sheet, then ask your question again\n- Reply "
                   "with a range to focus on, like `A1:D100`",
                   "narrowSheet");
        _toolLoop.reset();
        return true;
    }
    return false;
}

// ---- The tools ---------------------------------------------------------------------------------

void AIChatSession::sendToKit(const std::string& command)
{
    _host->sendToKit(command);
}

void AIChatSession::sendToolCommand(const std::string& id, const std::string& toolName,
                                    const std::string& command, const std::string& replyWord,
                                    const std::string& commandName)
{
    AIToolLoopState& loop = *_toolLoop;
    const auto now = _host->now();
    loop.awaitingKitReply = true;
    loop.pendingToolCallId = id;
    loop.pendingToolName = toolName;
    loop.awaitedReply = replyWord;
    loop.awaitedCommand = command.substr(0, command.find(' '));
    loop.awaitedCommandName = commandName;
    loop.kitReplyDeadline = now + AIKitReplyTimeout;
    _owedReplies.owe(replyWord, commandName, loop.launch, now);
    sendToKit(command);
}

void AIChatSession::awaitApproval(const std::string& id, const std::string& toolName)
{
    _toolLoop->awaitingApproval = true;
    // Only an inspection sets a kit command; an older one must not be sent for another tool.
    _toolLoop->pendingKitCommand.clear();
    _toolLoop->pendingToolCallId = id;
    _toolLoop->pendingToolName = toolName;
    _toolLoop->approvalDeadline = _host->now() + AIApprovalTimeout;
}

bool AIChatSession::executeToolCall(const std::string& id, const std::string& name,
                                    const std::string& arguments)
{
    if (!_toolLoop)
        return false;
    const std::string requestId = _toolLoop->requestId;
    if (!_host->hasDocument())
    {
        failLoop("documentNotAvailable", "Document not available");
        return true;
    }
    Poco::JSON::Object::Ptr args;
    if (!AIUtil::parseLenientArgs(arguments, args) || !args)
        args = new Poco::JSON::Object();

    if (name == "extract_link_targets")
    {
        sendProgress(name, "Extracting link targets...", "extractingLinkTargets");
        sendToolCommand(id, name, "extractlinktargets url=interactive", LinkTargetsWord);
    }
    else if (name == "list_calc_functions")
    {
        const std::string command = ".kemo:CalcFunctionList?english=true";
        sendProgress(name, "Loading function catalog...", "loadingFunctionCatalog");
        sendToolCommand(id, name, "commandvalues command=" + command, CommandValuesWord, command);
    }
    else if (name == "evaluate_formula")
        runEvaluateFormula(id, args);
    else if (name == "extract_document_structure")
        runExtractDocumentStructure(id, args);
    else if (name == "transform_document_structure")
        runTransform(id, name, args);
    else if (name == "set_cell_formula")
        runSetCellFormula(id, args);
    else if (name == "propose_outline")
        runProposeOutline(id, arguments);
    else if (name == "generate_image")
    {
        // The image goes to the page; the model waits for no result of it. Without a prompt the
        // image service is not asked at all.
        const std::string prompt = argText(args, "prompt");
        _toolLoop.reset();
        if (prompt.empty())
            sendError("imageNoPrompt", "Image generation failed: no prompt from model", requestId);
        else
            handleImageGeneration(prompt, requestId);
    }
    else
    {
        LOG_WRN("AIToolLoop: model called unknown tool '" << JsonUtil::escapeJSONControls(name)
                                                          << "' [" << requestId << ']');
        appendToolResult(id, errorResult("Unknown tool: " + name));
    }
    return true;
}

void AIChatSession::runEvaluateFormula(const std::string& id, const Poco::JSON::Object::Ptr& args)
{
    const std::string cell = argText(args, "cell");
    const std::string formula = argText(args, "formula");
    if (cell.empty() || formula.empty())
    {
        appendToolResult(id, "{\"error\":\"Missing cell or formula parameter\"}");
        return;
    }
    if (!AIUtil::isCellReference(cell, false))
    {
        appendToolResult(id, errorResult("Invalid cell argument: give one A1 cell such as B2, "
                                         "optionally after a sheet name and \"!\"."));
        return;
    }
    // Deliberately "&", "+" and "#" too, beyond the plain encoding: the formula is one value of
    // the command's query, and left as they are they would end that value, turn into a blank or
    // cut the query off. Do not narrow this back.
    const std::string command =
        ".kemo:EvaluateFormula?cell=" + cell + "&formula=" + Uri::encode(formula, "&+#");
    sendProgress("evaluate_formula", "Evaluating formula...", "evaluatingFormula");
    sendToolCommand(id, "evaluate_formula", "commandvalues command=" + command, CommandValuesWord,
                    command);
}

void AIChatSession::runExtractDocumentStructure(const std::string& id,
                                                const Poco::JSON::Object::Ptr& args)
{
    std::string filter = argText(args, "filter");
    const std::string range = argText(args, "range");
    const std::string target = argText(args, "target");
    if (!filter.empty() && !AIUtil::isFilterName(filter))
    {
        appendToolResult(id, errorResult("Invalid filter argument: use a filter name of letters "
                                         "only, such as text."));
        return;
    }
    const bool textMode = filter.size() >= 4 && filter.starts_with("text");
    if (textMode && !range.empty() && !AIUtil::isCellReference(range, true))
    {
        appendToolResult(id, errorResult("Invalid range argument: give an A1 cell or range such "
                                         "as A1:D100, optionally after a sheet name and \"!\"."));
        return;
    }
    if (textMode && !range.empty())
        filter += ",range:" + range;
    if (textMode && !target.empty())
        filter += ",target:" + Uri::encode(target, "%|,/?:@&=+$#");

    std::string command = "extractdocumentstructure url=interactive";
    if (!filter.empty())
        command += " filter=" + filter;

    std::string summary;
    if (textMode && !target.empty())
    {
        const std::size_t bar = target.rfind('|');
        summary = "Read the \"" + (bar == std::string::npos ? target : target.substr(0, bar)) +
                  "\" section of your document to answer your request.";
    }
    else if (textMode && !range.empty())
        summary = "Read the \"" + range + "\" range of your document to answer your request.";
    else if (textMode)
        summary = "Read the full text of your document to answer your request.";

    awaitApproval(id, "extract_document_structure");
    _toolLoop->pendingKitCommand = command;
    _toolLoop->pendingSummary = summary;
    sendApprovalRequest("extract_document_structure", std::string());
}

void AIChatSession::runTransform(const std::string& id, const std::string& name,
                                 const Poco::JSON::Object::Ptr& args)
{
    const std::string text = transformArgument(args);
    std::string summary = argText(args, "summary");
    if (summary.empty())
        summary = argText(args, "Summary");
    if (text.empty())
    {
        appendToolResult(id, "{\"error\":\"No transform parameter provided\"}");
        return;
    }

    Poco::JSON::Object::Ptr transform;
    if (!JsonUtil::parseJSON(AIUtil::escapeControlsInStrings(text), transform) || !transform)
    {
        appendToolResult(id, InvalidTransformJson);
        return;
    }

    if (const std::optional<std::string> invalid = AIUtil::validateTransform(transform))
    {
        if (_toolLoop->validationRetriesLeft > 0)
        {
            --_toolLoop->validationRetriesLeft;
            appendToolResult(id, errorResult(*invalid));
            return;
        }
        LOG_WRN("AIToolLoop: transform still structurally invalid after retries ["
                << _toolLoop->requestId << "]: " << *invalid);
    }
    // Whatever the retries: no transform that names a file, runs a script or saves elsewhere
    // is offered or sent.
    if (const std::optional<std::string> refusal = AIUtil::checkTransformSafety(transform))
    {
        LOG_WRN("AIToolLoop: refused a transform [" << _toolLoop->requestId << "]: " << *refusal);
        appendToolResult(id, errorResult(*refusal));
        return;
    }

    if (isNavigationOnly(transform))
    {
        sendToolCommand(id, name,
                        "transformdocumentstructure url=interactive transform=" +
                            Uri::encode(JsonUtil::stringifyObject(transform), std::string()),
                        TransformedWord);
        return;
    }
    proposeTransform(id, name, transform, summary);
}

void AIChatSession::proposeTransform(const std::string& id, const std::string& toolName,
                                     const Poco::JSON::Object::Ptr& transform,
                                     const std::string& summary)
{
    if (!_toolLoop || !_host->hasDocument())
        return;
    spliceSlideCommands(transform);
    const std::string text = JsonUtil::stringifyObject(transform);
    awaitApproval(id, toolName);
    _toolLoop->pendingPayload = text;
    // Without a summary of its own, the text the model wrote beside its call is shown.
    if (!summary.empty())
        _toolLoop->pendingSummary = summary;
    sendApprovalRequest(toolName, text);
}

void AIChatSession::spliceSlideCommands(const Poco::JSON::Object::Ptr& transform)
{
    Poco::JSON::Object::Ptr transforms = transform ? transform->getObject("Transforms") : nullptr;
    const Poco::JSON::Array::Ptr commands =
        transforms ? transforms->getArray("SlideCommands") : nullptr;
    if (!commands)
        return;

    Poco::JSON::Array::Ptr spliced = new Poco::JSON::Array();
    const std::string designTemplate = _toolLoop ? _toolLoop->designTemplate : std::string();
    if (!designTemplate.empty())
    {
        Poco::JSON::Object::Ptr apply = new Poco::JSON::Object();
        apply->set("ApplyTemplate", designTemplate);
        spliced->add(apply);
    }
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        Poco::JSON::Object::Ptr entry = commands->getObject(static_cast<unsigned>(i));
        if (!entry)
        {
            spliced->add(commands->get(static_cast<unsigned>(i)));
            continue;
        }
        std::vector<std::string> serverOnly;
        for (const std::string& key : entry->getNames())
            if (AIUtil::isServerOnlySlideCommand(key))
                serverOnly.push_back(key);
        if (serverOnly.empty())
        {
            spliced->add(entry);
            continue;
        }
        LOG_WRN("AIToolLoop: dropping model-emitted server-only command '"
                << serverOnly.front() << "' [" << (_toolLoop ? _toolLoop->requestId : "") << ']');
        for (const std::string& key : serverOnly)
            entry->remove(key);
        if (entry->size() > 0)
            spliced->add(entry);
    }
    transforms->set("SlideCommands", spliced);
}

void AIChatSession::processTransformImageGenerations(std::int32_t slideCount,
                                                     std::int32_t currentSlide)
{
    if (!_toolLoop || !_host->hasDocument())
        return;
    AIToolLoopState& loop = *_toolLoop;
    loop.imageJobs.clear();
    loop.nextImageIndex = 0;
    loop.imagesInProgress = false;
    loop.pendingInsertions = 0;
    loop.transformResult.clear();
    loop.failedImagePrompts.clear();

    // Sent compactly when it parses, else as it stands (with no image handling); either way
    // percent-encoded, so that it stays one token of the command.
    std::string text = loop.pendingPayload;
    if (const Poco::JSON::Object::Ptr transform = JsonUtil::parseObject(text))
    {
        const std::vector<DeckSpec::ImageInsertion> insertions =
            DeckSpec::rewriteGenerateImageCommands(
                transform, slideCount, InsertFileUrlPrefix + PlaceholderName, currentSlide);
        if (insertions.size() > MaxTransformImages)
            LOG_WRN("TransformImageGen: capping image generations from "
                    << insertions.size() << " to " << MaxTransformImages);
        for (std::size_t i = 0; i < insertions.size() && i < MaxTransformImages; ++i)
            loop.imageJobs.push_back({insertions[i].slideIndex, insertions[i].objectIndex,
                                      insertions[i].prompt, std::string(), insertions[i].alt});
        if (!loop.imageJobs.empty())
            stagePlaceholder();
        text = JsonUtil::stringifyObject(transform);
    }
    sendProgress(loop.pendingToolName, "Working...", "working");
    sendToolCommand(loop.pendingToolCallId, loop.pendingToolName,
                    "transformdocumentstructure url=interactive transform=" +
                        Uri::encode(text, std::string()),
                    TransformedWord);
    loop.imagesInProgress = !loop.imageJobs.empty();
}

// ---- Images ------------------------------------------------------------------------------------

std::string AIChatSession::appendFailedImagesNote(const std::string& text,
                                                  const std::vector<std::string>& failedPrompts)
{
    if (failedPrompts.empty())
        return text;
    std::string note = text + "\n\nNote: " + std::to_string(failedPrompts.size()) +
                       " image(s) failed to generate and still show a loading placeholder. "
                       "Failed prompts: ";
    for (std::size_t i = 0; i < failedPrompts.size(); ++i)
        note += (i ? ", \"" : "\"") + failedPrompts[i] + '"';
    return note;
}

bool AIChatSession::handleImageGeneration(const std::string& prompt, const std::string& requestId)
{
    LOG_DBG("AIImageGeneration: request [" << requestId << "], prompt: " << prompt);
    const ImageGenRequest request = _service.createImageGenRequest(prompt);
    if (!request.errorMessage.empty())
    {
        sendError(request.errorCode, request.errorMessage, requestId);
        return true;
    }
    LOG_DBG("AIImageGeneration: sending request [" << requestId << "] to "
                                                   << Anonymizer::anonymizeUrl(request.url));
    const std::weak_ptr<const void> weakSession = _host->lifetime();
    const std::uint64_t count = _requestCount;
    _service.post(
        request.url, "Bearer " + request.apiKey, request.body,
        [this, weakSession, count, requestId, apiKey = request.apiKey](int status, std::string body)
        {
            const std::shared_ptr<const void> alive = weakSession.lock();
            if (!alive)
                return;
            // Cancelled, or replaced by a newer request, meanwhile.
            if (_requestCount != count)
                return;
            const ImageGenResult result = parseImageGenResponse(status, body, apiKey);
            sendImageResult(result.errorMessage.empty(), result, requestId);
        });
    return true;
}

void AIChatSession::sendImageResult(bool success, const ImageGenResult& result,
                                    const std::string& requestId)
{
    if (!success)
    {
        sendError(result.errorCode, result.errorMessage, requestId, result.errorArg);
        return;
    }
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("success", true);
    reply->set("imageData", result.imageData);
    reply->set("requestId", requestId);
    _host->sendToPage("aichatresult: " + JsonUtil::stringifyObject(reply));
}

void AIChatSession::stagePlaceholder()
{
    const std::string source = _host->fileServerRoot() + PlaceholderSource;
    struct stat sb;
    if (FileUtil::stat(source, sb) != 0 && (errno == ENOENT || errno == ENOTDIR))
    {
        LOG_WRN("TransformImageGen: placeholder not found at " << source);
        return;
    }
    std::string destination;
    try
    {
        destination = _host->makeInsertFilePath();
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("TransformImageGen: failed to copy placeholder: " << ex.what());
        return;
    }
    if (!FileUtil::copy(source, destination, false, false) ||
        !_host->moveToInsertFile(destination, PlaceholderName))
    {
        LOG_WRN("TransformImageGen: failed to copy placeholder");
        FileUtil::removeFile(destination);
    }
}

void AIChatSession::generateNextTransformImage()
{
    if (!_toolLoop)
        return;
    AIToolLoopState& loop = *_toolLoop;
    for (;;)
    {
        const std::size_t n = loop.nextImageIndex;
        const std::size_t m = loop.imageJobs.size();
        if (n >= m)
        {
            // The last insertion reply finishes the transform.
            if (loop.pendingInsertions > 0)
                return;
            loop.imagesInProgress = false;
            appendToolResult(loop.pendingToolCallId, composeTransformResult(loop.transformResult));
            return;
        }
        const std::string i = std::to_string(n + 1);
        const std::string total = std::to_string(m);
        sendProgress(loop.pendingToolName, "Generating image " + i + " of " + total + "...",
                     "generatingImage", {i, total});
        const TransformImageJob& job = loop.imageJobs[n];
        const ImageGenRequest request = _service.createImageGenRequest(job.prompt);
        if (!request.errorMessage.empty())
        {
            LOG_WRN("TransformImageGen: " << request.errorMessage);
            loop.failedImagePrompts.push_back(job.prompt);
            loop.nextImageIndex = n + 1;
            continue;
        }
        LOG_DBG("TransformImageGen: generating image " << i << " of " << total
                                                       << ", prompt: " << job.prompt);
        const std::weak_ptr<const void> weakSession = _host->lifetime();
        const std::uint64_t launch = loop.launch;
        _service.post(
            request.url, "Bearer " + request.apiKey, request.body,
            [this, weakSession, launch, n, apiKey = request.apiKey](int status, std::string body)
            {
                if (const std::shared_ptr<const void> alive = weakSession.lock())
                    onTransformImageDone(launch, n, status, body, apiKey);
            });
        return;
    }
}

void AIChatSession::onTransformImageDone(std::uint64_t launch, std::size_t index, int status,
                                         const std::string& body, const std::string& apiKey)
{
    // Cancelled, ended or replaced meanwhile: nothing is written.
    if (!_toolLoop || _toolLoop->launch != launch || !_toolLoop->imagesInProgress ||
        _toolLoop->nextImageIndex != index || index >= _toolLoop->imageJobs.size())
        return;
    if (!_host->hasDocument())
        return;
    AIToolLoopState& loop = *_toolLoop;
    const ImageGenResult result = parseImageGenResponse(status, body, apiKey);
    bool staged = false;
    if (!result.errorMessage.empty())
        LOG_WRN("TransformImageGen: " << result.errorMessage);
    else
    {
        std::string bytes;
        const std::string error =
            Util::base64DecodeInto(result.imageData.data(), result.imageData.size(), bytes);
        // Anything but a PNG is refused: the slide keeps its placeholder, never an empty picture.
        if (!error.empty() || !bytes.starts_with(PngSignature))
            LOG_WRN("TransformImageGen: image " << index + 1 << " is no PNG data"
                                                << (error.empty() ? "" : ": ") << error);
        else
            staged = stageTransformImage(index, bytes);
    }
    if (!staged)
        loop.failedImagePrompts.push_back(loop.imageJobs[index].prompt);
    loop.nextImageIndex = index + 1;
    generateNextTransformImage();
}

bool AIChatSession::stageTransformImage(std::size_t index, const std::string& bytes)
{
    AIToolLoopState& loop = *_toolLoop;
    TransformImageJob& job = loop.imageJobs[index];
    const std::string name = AIUtil::assistantImageName(Util::getRandomHexString(8), index);
    std::string path;
    try
    {
        path = _host->makeInsertFilePath();
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("TransformImageGen: failed to stage image " << name << ": " << ex.what());
        return false;
    }
    if (!FileUtil::writeFileAtomic(path, bytes) || !_host->moveToInsertFile(path, name))
    {
        LOG_WRN("TransformImageGen: failed to stage image " << name);
        FileUtil::removeFile(path);
        return false;
    }
    job.url = InsertFileUrlPrefix + name;
    LOG_DBG("TransformImageGen: wrote image " << index + 1 << " as " << name);

    Poco::JSON::Object::Ptr command = new Poco::JSON::Object();
    const std::string key =
        "InsertImageAt." + std::to_string(job.slideIndex) + '.' + std::to_string(job.objectIndex);
    if (job.alt.empty())
        command->set(key, job.url);
    else
    {
        Poco::JSON::Object::Ptr value = new Poco::JSON::Object();
        value->set("url", job.url);
        value->set("alt", job.alt);
        command->set(key, value);
    }
    Poco::JSON::Array::Ptr commands = new Poco::JSON::Array();
    commands->add(command);
    ++loop.pendingInsertions;
    loop.awaitedCommand = "transformdocumentstructure";
    loop.kitReplyDeadline = _host->now() + AIKitReplyTimeout;
    // Owed like every tool command's reply, so that one arriving after a cancel is dropped.
    _owedReplies.owe(TransformedWord, std::string(), loop.launch, _host->now());
    sendToKit("transformdocumentstructure url=interactive transform=" +
              Uri::encode(DeckSpec::wrapSlideCommands(commands), std::string()));
    return true;
}

void AIChatSession::onInsertionReply(const std::string& payload, bool failure)
{
    AIToolLoopState& loop = *_toolLoop;
    // The owed entry of this insertion is settled.
    _owedReplies.settleFor(TransformedWord, loop.launch);
    if (loop.pendingInsertions > 0)
    {
        --loop.pendingInsertions;
        Poco::JSON::Object::Ptr reply;
        const bool parsed = !failure && JsonUtil::parseJSON(payload, reply) && reply;
        const bool succeeded = parsed && reply->has("success") &&
                               reply->get("success").isBoolean() &&
                               reply->getValue<bool>("success");
        if (failure || (parsed && !succeeded))
            LOG_WRN("Image insertion transform failed: " << payload);
        if (loop.pendingInsertions > 0)
            return;
    }
    if (loop.nextImageIndex >= loop.imageJobs.size())
    {
        loop.imagesInProgress = false;
        appendToolResult(loop.pendingToolCallId, composeTransformResult(loop.transformResult));
    }
}

std::string AIChatSession::composeTransformResult(const std::string& text) const
{
    return _toolLoop ? appendFailedImagesNote(text, _toolLoop->failedImagePrompts) : text;
}

void AIChatSession::runSetCellFormula(const std::string& id, const Poco::JSON::Object::Ptr& args)
{
    const std::string cell = argText(args, "cell");
    const std::string formula = argText(args, "formula");
    const std::string formulas = argText(args, "formulas");
    std::string summary = argText(args, "summary");

    Poco::JSON::Array::Ptr pairs = new Poco::JSON::Array();
    const auto addPair = [&pairs](const std::string& pairCell, const std::string& pairFormula)
    {
        Poco::JSON::Object::Ptr pair = new Poco::JSON::Object();
        pair->set("cell", pairCell);
        pair->set("formula", pairFormula);
        pairs->add(pair);
    };
    if (!formulas.empty())
    {
        const Poco::JSON::Array::Ptr list = AIUtil::parseArray(formulas);
        if (!list)
        {
            LOG_DBG("set_cell_formula: invalid 'formulas' JSON: not a JSON array, payload head: "
                    << Anonymizer::redactSecrets(formulas.substr(0, 200)));
            appendToolResult(id, "{\"error\":\"Invalid JSON in formulas parameter. Must be an "
                                 "array of {cell, formula} objects.\"}");
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i)
        {
            const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
            const std::string entryCell = textOf(entry, "cell");
            const std::string entryFormula = textOf(entry, "formula");
            if (!entryCell.empty() && !entryFormula.empty())
                addPair(entryCell, entryFormula);
        }
    }
    if (!cell.empty() && !formula.empty())
        addPair(cell, formula);
    if (pairs->size() == 0)
    {
        appendToolResult(id, "{\"error\":\"No valid cell/formula pairs provided. Use "
                             "'cell'+'formula' for one cell or 'formulas' array for batch.\"}");
        return;
    }
    if (summary.empty())
    {
        for (std::size_t i = 0; i < pairs->size(); ++i)
        {
            const Poco::JSON::Object::Ptr pair = pairs->getObject(static_cast<unsigned>(i));
            summary += "- " + textOf(pair, "cell") + ": `" + textOf(pair, "formula") + "`\n";
        }
    }
    awaitApproval(id, "set_cell_formula");
    _toolLoop->pendingSummary = summary;
    std::ostringstream payload;
    pairs->stringify(payload);
    _toolLoop->pendingPayload = payload.str();
    sendApprovalRequest("set_cell_formula", std::string());
}

void AIChatSession::runProposeOutline(const std::string& id, const std::string& arguments)
{
    Poco::JSON::Object::Ptr args;
    if (!AIUtil::parseLenientArgs(arguments, args) || !args)
        args = new Poco::JSON::Object();
    Poco::JSON::Object::Ptr outline = args->getObject("outline");
    if (!outline)
    {
        const std::string text = argText(args, "outline");
        if (!text.empty())
            outline = JsonUtil::parseObject(text);
    }
    if (!outline && args->has("slides"))
        outline = args;
    if (!outline)
    {
        appendToolResult(id, "{\"error\":\"No outline parameter provided\"}");
        return;
    }
    if (const std::optional<std::string> invalid =
            DeckSpec::validateOutline(outline, _toolLoop->deckBudgets))
    {
        if (_toolLoop->validationRetriesLeft > 0)
            --_toolLoop->validationRetriesLeft;
        else
            LOG_WRN("AIToolLoop: outline still invalid after retries [" << _toolLoop->requestId
                                                                        << "]: " << *invalid);
        appendToolResult(id, errorResult(*invalid));
        return;
    }
    awaitApproval(id, "propose_outline");
    _toolLoop->pendingPayload = JsonUtil::stringifyObject(outline);

    Poco::JSON::Object::Ptr offer = new Poco::JSON::Object();
    offer->set("requestId", _toolLoop->requestId);
    offer->set("title", textOf(outline, "title"));
    offer->set("slides", outline->has("slides") ? outline->get("slides") : Poco::Dynamic::Var());
    _host->sendToPage("aichatoutline: " + JsonUtil::stringifyObject(offer));
}

void AIChatSession::sendApprovalRequest(const std::string& toolName,
                                        const std::string& transformJson)
{
    if (!_toolLoop)
        return;
    Poco::JSON::Object::Ptr request = new Poco::JSON::Object();
    request->set("requestId", _toolLoop->requestId);
    request->set("toolName", toolName);
    request->set("transformJson", transformJson);
    if (!_toolLoop->pendingSummary.empty())
        request->set("summary", _toolLoop->pendingSummary);
    _host->sendToPage("aichatapproval: " + JsonUtil::stringifyObject(request));
}

// ---- Approval of proposed changes --------------------------------------------------------------

bool AIChatSession::handleApprove(const std::string& firstLine)
{
    assertCorrectThread();
    constexpr std::size_t Skip = sizeof("aichatapprove: ") - 1;
    const std::string_view payload =
        firstLine.size() > Skip ? std::string_view(firstLine).substr(Skip) : std::string_view();
    if (payload.size() > MaxChatPayloadBytes)
    {
        LOG_WRN("AIChatApprove: payload too large: " << payload.size());
        return true;
    }
    Poco::JSON::Object::Ptr approval;
    if (!JsonUtil::parseJSON(payload, approval) || !approval)
    {
        LOG_WRN("AIChatApprove: invalid JSON");
        return true;
    }
    const bool approved = textOf(approval, "action") == "approve";
    // An approval meant for an earlier request must not apply this one's change.
    const bool foreign = approval->has("requestId") && _toolLoop &&
                         valueText(approval->get("requestId")) != _toolLoop->requestId;
    if (!_toolLoop || !_toolLoop->awaitingApproval || foreign)
    {
        LOG_WRN("AIChatApprove: no pending approval");
        return true;
    }

    AIToolLoopState& loop = *_toolLoop;
    const std::string callId = loop.pendingToolCallId;
    const std::string toolName = loop.pendingToolName;
    if (toolName == "propose_outline")
    {
        if (!approved)
        {
            loop.awaitingApproval = false;
            appendToolResult(callId, "{\"error\":\"User rejected the proposed outline. Ask what "
                                     "they would like changed and propose a new outline.\"}");
            return true;
        }
        Poco::JSON::Object::Ptr outline = approval->getObject("outline");
        if (!outline)
            outline = JsonUtil::parseObject(loop.pendingPayload);
        const std::optional<std::string> invalid =
            outline ? DeckSpec::validateOutline(outline, loop.deckBudgets)
                    : std::optional<std::string>("Outline must be a JSON object with a "
                                                 "\"slides\" array.");
        if (invalid)
        {
            failLoop("outlineInvalid", "The edited outline is not valid: " + *invalid, *invalid);
            return true;
        }
        outline = DeckSpec::normalizeOutline(outline);
        loop.awaitingApproval = false;
        if (!requestOutlineDesigns(approval, outline))
            startDeckExpansion(outline);
        return true;
    }

    if (!approved)
    {
        loop.awaitingApproval = false;
        if (toolName == "set_cell_formula")
            appendToolResult(callId, "{\"error\":\"User rejected the formula insertion. Show them "
                                     "the formula in a code block so they can copy it manually, "
                                     "and ask if they would like a different formula.\"}");
        else if (toolName == "extract_document_structure")
            appendToolResult(callId, "{\"error\":\"User declined document inspection. Answer their "
                                     "request directly without inspecting the document. If the "
                                     "request is to create new content, just generate it.\"}");
        else
            appendToolResult(callId, "{\"error\":\"User rejected the document modification. "
                                     "Explain what you wanted to do and ask if they would like a "
                                     "different approach.\"}");
        return true;
    }

    if (!_host->hasDocument())
    {
        failLoop("documentNotAvailable", "Document not available");
        return true;
    }
    if (!loop.pendingKitCommand.empty())
    {
        const std::string command = std::move(loop.pendingKitCommand);
        loop.pendingKitCommand.clear();
        loop.awaitingApproval = false;
        sendProgress(toolName, "Working...", "working");
        sendToolCommand(callId, toolName, command, StructureWord);
        return true;
    }
    loop.awaitingApproval = false;
    if (toolName == "set_cell_formula")
        applyFormulas();
    else
    {
        // Deliberately from the view's slide, not slide 0: the engine applies the transform
        // there, and images counted from the first slide would land on other slides than their
        // placeholders. Keep it so.
        const auto [current, count] = viewSlide();
        processTransformImageGenerations(count, current);
    }
    return true;
}

void AIChatSession::applyFormulas()
{
    const std::string callId = _toolLoop->pendingToolCallId;
    const Poco::JSON::Array::Ptr formulas = AIUtil::parseArray(_toolLoop->pendingPayload);
    if (!formulas)
    {
        LOG_WRN("handleApprove: failed to parse stored formulas (internal bug): not a JSON array");
        appendToolResult(callId, "{\"error\":\"Internal error parsing stored formulas\"}");
        return;
    }
    sendProgress("set_cell_formula", "Setting formulas...", "settingFormulas");
    Poco::JSON::Array::Ptr cells = new Poco::JSON::Array();
    std::string lastCell;
    for (std::size_t i = 0; i < formulas->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = formulas->getObject(static_cast<unsigned>(i));
        if (!entry)
            continue;
        const std::string cell = textOf(entry, "cell");
        const std::string formula = textOf(entry, "formula");
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("Cell", JsonUtil::makeTypedArgument("string", cell));
        args->set("Formula", JsonUtil::makeTypedArgument("string", formula));
        sendToKit("kemo .kemo:SetCellFormula " + JsonUtil::stringifyObject(args));
        Poco::JSON::Object::Ptr done = new Poco::JSON::Object();
        done->set("cell", cell);
        done->set("formula", formula);
        cells->add(done);
        lastCell = cell;
    }
    if (!lastCell.empty())
    {
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("ToPoint", JsonUtil::makeTypedArgument("string", lastCell));
        sendToKit("kemo .kemo:GoToCell " + JsonUtil::stringifyObject(args));
    }
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("cells", cells);
    result->set("success", true);
    appendToolResult(callId, JsonUtil::stringifyObject(result));
}

bool AIChatSession::requestOutlineDesigns(const Poco::JSON::Object::Ptr& approval,
                                          const Poco::JSON::Object::Ptr& outline)
{
    const std::string name = textOf(approval, "designTemplate");
    if (!_toolLoop || name.empty() || !_toolLoop->designTemplate.empty() ||
        _toolLoop->documentKind != "presentation" || !isDesignTemplateName(name) ||
        !_host->hasDocument())
        return false;

    _toolLoop->designTemplate = name;
    auto build = std::make_unique<PendingDeckBuild>();
    build->outline = outline;
    build->designCommand = DesignCommandPrefix + Uri::encode(name, std::string());
    const std::string command = "commandvalues command=" + build->designCommand;
    _pendingDeckBuild = std::move(build);
    _designFetchDeadline = _host->now() + DesignFetchTimeout;
    sendToKit(command);
    return true;
}

std::pair<std::int32_t, std::int32_t> AIChatSession::viewSlide() const
{
    // The kit's numbers are bounded, so that counting the slides a deck adds cannot overflow.
    constexpr std::int32_t MaxSlides = 1 << 20;
    const AIChatHost::ViewPart view = _host->viewPart();
    int current = 0;
    if (!Util::parseInt(view.part, current) || current < 0 || current >= MaxSlides)
        current = 0;
    return {current, std::clamp(view.partsCount, current + 1, MaxSlides)};
}

void AIChatSession::startDeckExpansion(const Poco::JSON::Object::Ptr& outline)
{
    if (!_toolLoop || !outline)
        return;
    auto deck = std::make_unique<DeckExpansionState>();
    deck->title = textOf(outline, "title");
    deck->slides = outline->getArray("slides");
    deck->outlineText = JsonUtil::stringifyObject(outline);
    std::tie(deck->firstSlide, deck->slidesBefore) = viewSlide();
    _deckExpansion = std::move(deck);
    expandNextSlide();
}

void AIChatSession::expandNextSlide()
{
    if (!_deckExpansion || !_toolLoop)
        return;
    DeckExpansionState& deck = *_deckExpansion;
    if (!deck.slides || deck.current >= deck.slides->size())
    {
        finishDeckExpansion();
        return;
    }
    const std::string i = std::to_string(deck.current + 1);
    const std::string n = std::to_string(deck.slides->size());
    sendProgress("propose_outline", "Building slide " + i + " of " + n + "...", "buildingSlide",
                 {i, n});
    const Poco::JSON::Object::Ptr slide =
        deck.slides->getObject(static_cast<unsigned>(deck.current));
    const AIToolLoopState& loop = *_toolLoop;

    std::string system =
        "You write one slide of a presentation deck whose outline the user has approved. Reply by "
        "calling write_slide exactly once, never with plain text. The approved outline, in order, "
        "is: " +
        deck.outlineText + ".";
    system += loop.designTemplate.empty()
                  ? " There is no design template, so the deck uses the default look."
                  : " The design template '" + loop.designTemplate +
                        "' styles the slides, so write the content only and leave the look to it.";
    system += toneInstruction(loop.tone, loop.customToneDescription);
    system +=
        " Write content that fits this slide's place in the deck and does not repeat other "
        "slides. Do not prefix items with \"- \". Put spoken detail in each slide's notes and "
        "keep the slide text short and scannable.";

    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array();
    Poco::JSON::Object::Ptr systemMessage = new Poco::JSON::Object();
    systemMessage->set("role", "system");
    systemMessage->set("content", system);
    messages->add(systemMessage);
    Poco::JSON::Object::Ptr userMessage = new Poco::JSON::Object();
    userMessage->set("role", "user");
    userMessage->set("content",
                     DeckSpec::buildSlidePrompt(slide, deck.current + 1, deck.slides->size(),
                                                deck.retried ? deck.lastFailure : std::string()));
    messages->add(userMessage);

    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array();
    tools->add(makeFunctionTool(
        "write_slide",
        "Write one slide of the deck. Pass a \"slide\" object.\n\n" + AIPrompts::SlideFormat +
            DeckSpec::limitsText(loop.deckBudgets),
        makeObjectSchema({makeProperty("slide", "object", "The slide description.")}, {"slide"})));
    Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
    function->set("name", "write_slide");
    Poco::JSON::Object::Ptr choice = new Poco::JSON::Object();
    choice->set("type", "function");
    choice->set("function", function);

    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    body->set("model", loop.model);
    body->set("messages", messages);
    body->set("tools", tools);
    addSamplingParameters(body, loop);
    body->set("tool_choice", choice);

    const std::weak_ptr<const void> weakSession = _host->lifetime();
    const std::uint64_t launch = loop.launch;
    _service.postChatRound(loop, JsonUtil::stringifyObject(body),
                           [this, weakSession, launch](int status, std::string reply, std::string)
                           {
                               if (const std::shared_ptr<const void> alive = weakSession.lock())
                                   onExpansionSlideResponse(launch, status, reply);
                           });
}

void AIChatSession::onExpansionSlideResponse(std::uint64_t launch, int status,
                                             const std::string& body)
{
    // Cancelled, ended or replaced meanwhile.
    if (!_toolLoop || _toolLoop->launch != launch || !_deckExpansion)
        return;
    if (status == 0)
        return failCurrentExpansionSlide("the model request timed out");
    if (status == -1)
        return failCurrentExpansionSlide("a network error reaching the model");
    if (status == AIHttpReplyTooLarge)
        return failCurrentExpansionSlide("the model's reply was too large");
    if (adjustForRejectedParameter(*_toolLoop, status, body))
        return expandNextSlide();
    // The reason goes into the retry's prompt, so it is the status's own text, never the
    // provider's body.
    if (status != 200)
        return failCurrentExpansionSlide(mapApiError(status, std::string(), std::string()).message);
    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (!reply)
        return failCurrentExpansionSlide("the model returned no usable response");
    const Poco::JSON::Array::Ptr choices = reply->getArray("choices");
    const Poco::JSON::Object::Ptr choice =
        choices && choices->size() > 0 ? choices->getObject(0) : nullptr;
    const Poco::JSON::Object::Ptr message = choice ? choice->getObject("message") : nullptr;
    const Poco::JSON::Array::Ptr calls = message ? message->getArray("tool_calls") : nullptr;
    const Poco::JSON::Object::Ptr call = calls && calls->size() > 0 ? calls->getObject(0) : nullptr;
    const Poco::JSON::Object::Ptr function = call ? call->getObject("function") : nullptr;
    if (!function || function->size() == 0)
        return failCurrentExpansionSlide("the model did not call write_slide");

    Poco::JSON::Object::Ptr args;
    if (!function->has("arguments") ||
        !AIUtil::parseLenientArgs(valueText(function->get("arguments")), args) || !args)
        args = new Poco::JSON::Object();
    Poco::JSON::Object::Ptr slide = args->getObject("slide");
    if (!slide && args->has("slide") && args->get("slide").isString())
        slide = JsonUtil::parseObject(args->get("slide").extract<std::string>());
    if (!slide && (args->has("intent") || args->has("blocks")))
        slide = args;
    if (!slide)
        return failCurrentExpansionSlide("the model's write_slide call carried no slide object");

    // The approved outline decides what the slide is.
    DeckExpansionState& deck = *_deckExpansion;
    if (const Poco::JSON::Object::Ptr outlined =
            deck.slides->getObject(static_cast<unsigned>(deck.current)))
        for (const char* key : {"part", "intent", "title"})
            slide->set(key, textOf(outlined, key));
    if (const std::optional<std::string> invalid = DeckSpec::validateSlide(
            slide, static_cast<std::int32_t>(deck.current), _toolLoop->deckBudgets))
        return failCurrentExpansionSlide(*invalid);
    applyExpansionSlide(slide);
}

void AIChatSession::applyExpansionSlide(const Poco::JSON::Object::Ptr& slide)
{
    if (!_deckExpansion || !_toolLoop)
        return;
    if (!_host->hasDocument())
        return failCurrentExpansionSlide("the document is not available");
    const std::int32_t built = _deckExpansion->built;
    DeckSpec::SlideStyle style;
    style.hasDesignTemplate = !_toolLoop->designTemplate.empty();
    style.artDirection = _toolLoop->artDirection;
    const Poco::JSON::Object::Ptr transform =
        JsonUtil::parseObject(DeckSpec::buildSlideTransform(slide, built, style));
    if (!transform)
        return failCurrentExpansionSlide("the slide could not be compiled");
    spliceSlideCommands(transform);
    _toolLoop->pendingPayload = JsonUtil::stringifyObject(transform);
    _toolLoop->pendingToolName = "transform_document_structure";
    // The first slide is written onto the view's slide (deliberately: that is where the engine
    // applies it, so its images are counted from there, not from slide 0); every later one
    // begins with a jump to the last slide, so where the view stands then does not matter.
    const DeckExpansionState& deck = *_deckExpansion;
    processTransformImageGenerations(deck.slidesBefore + (built > 0 ? built - 1 : 0),
                                     built == 0 ? deck.firstSlide : 0);
}

void AIChatSession::failCurrentExpansionSlide(const std::string& reason)
{
    if (!_deckExpansion || !_toolLoop)
        return;
    DeckExpansionState& deck = *_deckExpansion;
    const std::size_t i = deck.current + 1;
    if (!deck.retried)
    {
        deck.retried = true;
        deck.lastFailure = reason;
        LOG_WRN("AIChat: deck expansion slide " << i << " failed, retrying: " << reason);
        expandNextSlide();
        return;
    }
    LOG_WRN("AIChat: deck expansion slide " << i << " failed again, skipping: " << reason);
    deck.skippedSlides.push_back(i);
    sendProgress("propose_outline", "Skipping slide " + std::to_string(i) + "...", "skippingSlide",
                 {std::to_string(i)});
    ++deck.current;
    deck.retried = false;
    deck.lastFailure.clear();
    expandNextSlide();
}

void AIChatSession::onExpansionSlideApplied(const std::string& result)
{
    if (!_deckExpansion || !_toolLoop)
        return;
    DeckExpansionState& deck = *_deckExpansion;
    AIToolLoopState& loop = *_toolLoop;
    deck.failedImagePrompts.insert(deck.failedImagePrompts.end(), loop.failedImagePrompts.begin(),
                                   loop.failedImagePrompts.end());
    loop.failedImagePrompts.clear();
    // The kit's own reply decides, read before any note on failed images follows it.
    Poco::JSON::Object::Ptr reply;
    const std::string& kitReply = loop.imageJobs.empty() ? result : loop.transformResult;
    const bool applied = JsonUtil::parseJSON(kitReply, reply) && reply && reply->has("success") &&
                         reply->get("success").isBoolean() && reply->getValue<bool>("success");
    if (applied)
        ++deck.built;
    else
    {
        deck.skippedSlides.push_back(deck.current + 1);
        LOG_WRN("AIChat: deck expansion could not apply slide " << deck.current + 1 << ": "
                                                                << result);
    }
    ++deck.current;
    deck.retried = false;
    deck.lastFailure.clear();
    expandNextSlide();
}

void AIChatSession::finishDeckExpansion()
{
    if (!_deckExpansion || !_toolLoop)
        return;
    const std::unique_ptr<DeckExpansionState> deck = std::move(_deckExpansion);
    const std::string requestId = _toolLoop->requestId;
    if (deck->built == 0)
    {
        failLoop("outlineNoSlides",
                 "Could not build any slides from the outline. Please try again.");
        return;
    }
    std::string content = "Built the deck '" + deck->title + "' from the approved outline with " +
                          std::to_string(deck->built) + " slides:";
    std::string skipped;
    std::size_t listed = 0;
    const std::size_t count = deck->slides ? deck->slides->size() : 0;
    for (std::size_t index = 0; index < count; ++index)
    {
        const Poco::JSON::Object::Ptr slide = deck->slides->getObject(static_cast<unsigned>(index));
        const std::string title = textOf(slide, "title");
        if (std::find(deck->skippedSlides.begin(), deck->skippedSlides.end(), index + 1) !=
            deck->skippedSlides.end())
            skipped += "\nSlide " + std::to_string(index + 1) + " '" + title +
                       "' was skipped because its content could not be generated.";
        else
            content += "\n" + std::to_string(++listed) + ". " + title + " (" +
                       textOf(slide, "part") + ", " + textOf(slide, "intent") + ")";
    }
    content = appendFailedImagesNote(content + skipped, deck->failedImagePrompts);

    const std::string built = std::to_string(deck->built);
    std::string display =
        "Your deck is ready: " + built + " slides built from the approved outline.";
    if (!deck->skippedSlides.empty())
        display += " " + std::to_string(deck->skippedSlides.size()) +
                   " slide(s) could not be built and were skipped.";
    if (!deck->failedImagePrompts.empty())
        display += " " + std::to_string(deck->failedImagePrompts.size()) +
                   " image(s) could not be generated and show a placeholder.";
    sendResult(content, requestId, display, "deckReady",
               {built, std::to_string(deck->skippedSlides.size()),
                std::to_string(deck->failedImagePrompts.size())});
    _toolLoop.reset();
}
