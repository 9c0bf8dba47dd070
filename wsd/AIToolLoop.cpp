// The conversation of a view's assistant with the AI service; see AIToolLoop.hpp.

#include "wsd/AIToolLoop.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatPrompts.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIServiceClient.hpp"
#include "wsd/AIToolCalls.hpp"
#include "wsd/AIUtil.hpp"
#include "wsd/DeckExpansion.hpp"
#include "wsd/KitReplyLedger.hpp"
#include "wsd/TransformImages.hpp"

#include <algorithm>
#include <optional>
#include <utility>

using AIChatText::CommandValuesWord;
using AIChatText::errorResult;
using AIChatText::LinkTargetsWord;
using AIChatText::StructureWord;
using AIChatText::textOf;
using AIChatText::TransformedWord;
using AIChatText::valueText;

namespace
{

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

const std::string SheetTooLargeForModel =
    "The sheet is too large to read in full. The user is choosing how to narrow the read. They "
    "will either select a range of cells and then send their question again, in which case the "
    "selection arrives inline as \"[Selected text from document: ...]\" and you can answer it "
    "without another tool call, or reply with a range like 'A1:D100', in which case call "
    "extract_document_structure with filter='text' and range='<their range>'. Do not call "
    "extract_document_structure with no range argument again on this document.";

} // namespace

AIToolLoop::AIToolLoop(AIChatHost& host, AIServiceClient& service, KitReplyLedger& owedReplies,
                       TransformImages& images, DeckExpansion& deck, AIToolCalls& tools)
    : _host(host), _service(service), _owedReplies(owedReplies), _images(images), _deck(deck),
      _tools(tools)
{
}

std::int32_t AIToolLoop::deckMaxSlides() const
{
    return _state ? _state->deckBudgets.maxSlides : DeckSpec::DeckBudgets().maxSlides;
}

void AIToolLoop::cancel()
{
    end();
    ++_requestCount;
}

void AIToolLoop::end()
{
    _deck.clear();
    _images.clear();
    _state.reset();
}

// ---- Replies to the page -----------------------------------------------------------------------

void AIToolLoop::sendResult(const std::string& content, const std::string& requestId,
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
    _host.sendToPage("aichatresult: " + JsonUtil::stringifyObject(result));
}

void AIToolLoop::sendError(const std::string& code, const std::string& message,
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
    _host.sendToPage("aichatresult: " + JsonUtil::stringifyObject(result));
}

void AIToolLoop::sendProgress(const std::string& toolName, const std::string& status,
                              const std::string& statusKey, const std::vector<std::string>& args)
{
    if (!_state)
        return;
    Poco::JSON::Object::Ptr progress = new Poco::JSON::Object();
    progress->set("requestId", _state->requestId);
    progress->set("toolName", toolName);
    progress->set("status", status);
    setKeyAndArgs(progress, "statusKey", statusKey, "statusArgs", args);
    _host.sendToPage("aichatprogress: " + JsonUtil::stringifyObject(progress));
}

void AIToolLoop::fail(const std::string& code, const std::string& message, const std::string& arg)
{
    if (!_state)
        return;
    sendError(code, message, _state->requestId, arg);
    end();
}

// ---- The conversation --------------------------------------------------------------------------

void AIToolLoop::launchRequest(const PendingChatRequest& request, const DesignInfo& design)
{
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

    end();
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
    _state = std::move(loop);

    applyDeckBudgets(design);
    callLLMAPI();
}

void AIToolLoop::applyDeckBudgets(const DesignInfo& design)
{
    if (!_state)
        return;
    DeckSpec::DeckBudgets& budgets = _state->deckBudgets;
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
    _state->artDirection =
        design.artDirection.empty() ? AIPrompts::DefaultArtDirection : design.artDirection;
}

void AIToolLoop::callLLMAPI()
{
    if (!_state)
        return;
    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    body->set("model", _state->model);
    body->set("messages", _state->messages);
    body->set("tools", buildTools(deckMaxSlides(), _state->documentKind));
    addSamplingParameters(body, *_state);
    body->set("tool_choice", "auto");

    // Weak: a reply must not keep the session, and destroy it on the transport's thread.
    const std::weak_ptr<const void> weakSession = _host.lifetime();
    const std::uint64_t launch = _state->launch;
    _service.postChatCompletion(
        *_state, JsonUtil::stringifyObject(body),
        [this, weakSession, launch](int status, std::string reply, std::string detail)
        {
            if (const std::shared_ptr<const void> alive = weakSession.lock())
                onChatRoundDone(launch, status, reply, detail);
        });
}

void AIToolLoop::onChatRoundDone(std::uint64_t launch, int status, const std::string& body,
                                 const std::string& detail)
{
    // Cancelled, ended, or replaced by a newer request meanwhile.
    if (!_state || _state->launch != launch)
        return;
    if (status == 0)
    {
        fail("requestTimeout", "Request timeout");
        return;
    }
    if (status == -1)
    {
        fail("networkError", "Network error - please check your connection");
        return;
    }
    if (status == AIHttpReplyTooLarge)
    {
        fail("responseTooLarge", "The AI service's reply is too large");
        return;
    }
    if (adjustForRejectedParameter(*_state, status, body))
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
            << status << " for request [" << _state->requestId
            << "]; body: " << AIServiceClient::scrub(body, _state->apiKey));
    const ApiError error = mapApiError(status, detail, body);
    fail(error.code, error.message, error.arg);
}

void AIToolLoop::handleLLMResponse(const std::string& body)
{
    if (!_state)
        return;
    const std::string& requestId = _state->requestId;
    LOG_DBG("AIToolLoop: raw LLM response [" << requestId << "] (" << body.size() << " bytes): "
                                             << AIServiceClient::scrub(body, _state->apiKey, 2000));

    const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
    if (!reply)
    {
        LOG_WRN("AIToolLoop: LLM response is not valid JSON ["
                << requestId << "], bodySize=" << body.size()
                << " bodyHead=" << AIServiceClient::scrub(body, _state->apiKey, 300));
        fail("noResponse", "No response from AI");
        return;
    }
    const Poco::JSON::Array::Ptr choices = reply->getArray("choices");
    if (!choices || choices->size() == 0)
    {
        LOG_WRN("AIToolLoop: LLM response missing or empty 'choices' ["
                << requestId
                << "], bodyHead=" << AIServiceClient::scrub(body, _state->apiKey, 300));
        fail("noResponse", "No response from AI");
        return;
    }
    const Poco::JSON::Object::Ptr choice = choices->getObject(0);
    if (!choice)
    {
        LOG_WRN("AIToolLoop: LLM response choices[0] is null [" << requestId << ']');
        fail("noResponse", "No response from AI");
        return;
    }
    const std::string finishReason = textOf(choice, "finish_reason");
    Poco::JSON::Object::Ptr message = choice->getObject("message");
    if (!message)
    {
        LOG_WRN("AIToolLoop: LLM response choices[0].message is null ["
                << requestId << "], finishReason='" << finishReason << '\'');
        fail("noResponse", "No response from AI");
        return;
    }

    const Poco::JSON::Array::Ptr toolCalls = message->getArray("tool_calls");
    if (toolCalls && toolCalls->size() > 0)
    {
        if (_state->roundsLeft < 1)
        {
            fail("tooManyToolSteps", "AI used too many tool steps");
            return;
        }
        --_state->roundsLeft;

        const std::string content = textOf(message, "content");
        if (!content.empty())
            _state->pendingSummary = content;

        // Only the calls that are queued stay in the assistant message: each of them gets its
        // tool message, as strict providers require of every call id.
        Poco::JSON::Array::Ptr kept = new Poco::JSON::Array();
        std::vector<std::string> refused;
        _state->pendingToolCalls.clear();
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
            if (_state->pendingToolCalls.size() >= MaxToolCallsPerReply)
            {
                refused.push_back(id);
                continue;
            }
            _state->pendingToolCalls.push_back({id, textOf(function, "name"),
                                                function->has("arguments")
                                                    ? valueText(function->get("arguments"))
                                                    : std::string()});
        }
        message->set("tool_calls", kept);
        _state->messages->add(message);
        for (const std::string& id : refused)
        {
            Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
            result->set("role", "tool");
            result->set("tool_call_id", id);
            result->set("content", "{\"error\":\"Too many tool calls in one reply\"}");
            _state->messages->add(result);
        }
        processNextPendingToolCall();
        return;
    }

    const std::string content = textOf(message, "content");
    const std::string reasoning = textOf(message, "reasoning");
    if (!content.empty())
    {
        sendResult(content, requestId);
        end();
        return;
    }
    if (!reasoning.empty())
    {
        if (_state->nudgesLeft > 0)
        {
            --_state->nudgesLeft;
            Poco::JSON::Object::Ptr nudge = new Poco::JSON::Object();
            nudge->set("role", "user");
            nudge->set("content", AIPrompts::Nudge);
            _state->messages->add(nudge);
            LOG_DBG("AIToolLoop: reasoning-only turn [" << requestId
                                                        << "], nudging the model to continue");
            callLLMAPI();
            return;
        }
        LOG_WRN("AIToolLoop: model still produced only reasoning after a nudge ["
                << requestId << "], surfacing reasoning as the answer");
        sendResult(reasoning, requestId);
        end();
        return;
    }
    if (finishReason == "length")
    {
        fail("outOfTokens", "The model ran out of tokens before producing output. Try a "
                            "shorter input or a model with a larger output budget.");
        return;
    }
    if (!finishReason.empty())
    {
        fail("noResponse", "No response from AI");
        return;
    }
    LOG_WRN("AIToolLoop: provider returned zero-token blank [" << requestId
                                                               << "], bodySize=" << body.size());
    fail("emptyResponse",
         "The model returned an empty response (no tokens generated). This is usually a "
         "temporary provider issue \xE2\x80\x94 please retry, or try a different model.");
}

void AIToolLoop::processNextPendingToolCall()
{
    if (!_state)
        return;
    if (_state->pendingToolCalls.empty())
    {
        sendProgress(_state->pendingToolName, "Thinking...", "thinking");
        callLLMAPI();
        return;
    }
    const PendingToolCall call = _state->pendingToolCalls.front();
    _state->pendingToolCalls.erase(_state->pendingToolCalls.begin());
    LOG_DBG("AIToolLoop: tool call [" << call.name << "] id=" << call.id << " for request ["
                                      << _state->requestId << ']');
    _tools.executeToolCall(call.id, call.name, call.arguments);
}

void AIToolLoop::appendToolResult(const std::string& id, const std::string& result)
{
    if (!_state)
        return;
    // A deck's slide transform answers the deck, not the model.
    if (_deck.running())
    {
        _state->awaitingKitReply = false;
        _state->awaitingApproval = false;
        _state->awaitedReply.clear();
        _deck.onExpansionSlideApplied(result);
        return;
    }
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object();
    message->set("role", "tool");
    message->set("tool_call_id", id);
    message->set("content", result);
    _state->messages->add(message);
    _state->awaitingKitReply = false;
    _state->awaitingApproval = false;
    _state->awaitedReply.clear();
    processNextPendingToolCall();
}

// ---- Kit replies of the tool loop --------------------------------------------------------------

void AIToolLoop::sendToolCommand(const std::string& id, const std::string& toolName,
                                 const std::string& command, const std::string& replyWord,
                                 const std::string& commandName)
{
    AIToolLoopState& loop = *_state;
    const auto now = _host.now();
    loop.awaitingKitReply = true;
    loop.pendingToolCallId = id;
    loop.pendingToolName = toolName;
    loop.awaitedReply = replyWord;
    loop.awaitedCommand = command.substr(0, command.find(' '));
    loop.awaitedCommandName = commandName;
    loop.kitReplyDeadline = now + AIKitReplyTimeout;
    _owedReplies.owe(replyWord, commandName, loop.launch, now);
    _host.sendToKit(command);
}

void AIToolLoop::awaitApproval(const std::string& id, const std::string& toolName)
{
    _state->awaitingApproval = true;
    // Only an inspection sets a kit command; an older one must not be sent for another tool.
    _state->pendingKitCommand.clear();
    _state->pendingToolCallId = id;
    _state->pendingToolName = toolName;
    _state->approvalDeadline = _host.now() + AIApprovalTimeout;
}

AIToolLoop::ReplyFate AIToolLoop::settleReply(const std::string& replyWord,
                                              const std::string& commandName)
{
    _host.assertCorrectThread(std::source_location::current());
    const bool byName = replyWord == CommandValuesWord;
    const std::optional<std::uint64_t> running =
        _state ? std::optional<std::uint64_t>(_state->launch) : std::nullopt;
    switch (_owedReplies.lookUp(replyWord, byName, commandName, running, _host.now(),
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
    if (!_state->awaitingKitReply || _state->awaitedReply != replyWord ||
        (byName && _state->awaitedCommandName != commandName))
        return ReplyFate::Other;
    _owedReplies.settle(replyWord, byName, commandName);
    return ReplyFate::Take;
}

bool AIToolLoop::consumeToolReply(const std::shared_ptr<Message>& message,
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
    _state->awaitingKitReply = false;
    if (offerChoices && offerReadChoices(payload))
        return true;
    appendToolResult(_state->pendingToolCallId, payload);
    return true;
}

bool AIToolLoop::tryConsumeFormulaCommandValues(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, CommandValuesWord, false);
}

bool AIToolLoop::tryConsumeExtractedLinkTargets(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, LinkTargetsWord, false);
}

bool AIToolLoop::tryConsumeExtractedDocumentStructure(const std::shared_ptr<Message>& message)
{
    return consumeToolReply(message, StructureWord, true);
}

bool AIToolLoop::tryConsumeTransformedDocumentStructure(const std::shared_ptr<Message>& message)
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
        _state->awaitingKitReply = false;
        _images.onTransformReply(payload);
        return true;
    }
    if (!_state || _state->awaitingKitReply || !_images.inProgress())
        return false;
    _images.onInsertionReply(payload, false);
    return true;
}

bool AIToolLoop::tryConsumeKitError(const std::string& command, const std::string& kind)
{
    _host.assertCorrectThread(std::source_location::current());
    const std::string replyWord = replyWordOfCommand(command);
    if (replyWord.empty())
        return false;
    // A stale reply is consumed (dropped), another's is not.
    const ReplyFate fate = settleReply(replyWord, std::string());
    // An insertion's error answers it: the loop must not wait for it forever.
    if (fate == ReplyFate::Other && replyWord == TransformedWord && _state &&
        !_state->awaitingKitReply && _images.inProgress())
    {
        _images.onInsertionReply("error: cmd=" + command + " kind=" + kind, true);
        return true;
    }
    if (fate != ReplyFate::Take)
        return fate == ReplyFate::Stale;
    LOG_WRN("AIToolLoop: kit error for " << command << ": " << kind);
    _state->awaitingKitReply = false;
    _images.stop();
    appendToolResult(_state->pendingToolCallId, errorResult(command + " failed: " + kind));
    return true;
}

void AIToolLoop::checkTimeouts(std::chrono::steady_clock::time_point now)
{
    // An image insertion that the kit does not answer holds the transform's result: it is
    // awaited as long as any tool command's reply.
    if (_state && (_state->awaitingKitReply || _images.pendingInsertions() > 0) &&
        now >= _state->kitReplyDeadline)
    {
        LOG_WRN("AIToolLoop: no kit reply to " << _state->awaitedCommand << " in time ["
                                               << _state->requestId << ']');
        fail("documentTimeout", "The document did not answer in time");
    }
    else if (_state && _state->awaitingApproval && now >= _state->approvalDeadline)
    {
        LOG_WRN("AIToolLoop: the proposed change was not approved in time [" << _state->requestId
                                                                             << ']');
        fail("approvalTimeout", "The proposed change was not approved in time");
    }
}

// ---- Reading large documents -------------------------------------------------------------------

void AIToolLoop::collectSectionTargets(const Poco::JSON::Object::Ptr& object,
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

bool AIToolLoop::offerReadChoices(const std::string& structure)
{
    if (!_state)
        return false;
    const Poco::JSON::Object::Ptr root = JsonUtil::parseObject(structure);
    const Poco::JSON::Object::Ptr doc = root ? root->getObject("DocStructure") : nullptr;
    const Poco::JSON::Object::Ptr body = doc ? doc->getObject("BodyText") : nullptr;
    if (!body || !body->has("truncated") || !body->get("truncated").isBoolean() ||
        !body->getValue<bool>("truncated"))
        return false;

    const std::string requestId = _state->requestId;
    if (_state->documentKind == "text")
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
        _host.sendToPage("aichatchoices: " + JsonUtil::stringifyObject(offer));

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
        end();
        return true;
    }
    if (_state->documentKind == "spreadsheet")
    {
        sendResult(SheetTooLargeForModel, requestId,
                   "This sheet is too large to read in full. To narrow it down, you can:\n\n- "
                   "Select a range of cells in the sheet, then ask your question again\n- Reply "
                   "with a range to focus on, like `A1:D100`",
                   "narrowSheet");
        end();
        return true;
    }
    return false;
}

// ---- Transforms and images ---------------------------------------------------------------------

void AIToolLoop::spliceSlideCommands(const Poco::JSON::Object::Ptr& transform)
{
    Poco::JSON::Object::Ptr transforms = transform ? transform->getObject("Transforms") : nullptr;
    const Poco::JSON::Array::Ptr commands =
        transforms ? transforms->getArray("SlideCommands") : nullptr;
    if (!commands)
        return;

    Poco::JSON::Array::Ptr spliced = new Poco::JSON::Array();
    const std::string designTemplate = _state ? _state->designTemplate : std::string();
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
                << serverOnly.front() << "' [" << (_state ? _state->requestId : "") << ']');
        for (const std::string& key : serverOnly)
            entry->remove(key);
        if (entry->size() > 0)
            spliced->add(entry);
    }
    transforms->set("SlideCommands", spliced);
}

void AIToolLoop::processTransformImageGenerations(std::int32_t slideCount,
                                                  std::int32_t currentSlide)
{
    if (!_state || !_host.hasDocument())
        return;
    AIToolLoopState& loop = *_state;
    _images.clear();

    // Sent compactly when it parses, else as it stands (with no image handling); either way
    // percent-encoded, so that it stays one token of the command.
    std::string text = loop.pendingPayload;
    if (const Poco::JSON::Object::Ptr transform = JsonUtil::parseObject(text))
    {
        _images.take(transform, slideCount, currentSlide);
        text = JsonUtil::stringifyObject(transform);
    }
    sendProgress(loop.pendingToolName, "Working...", "working");
    sendToolCommand(loop.pendingToolCallId, loop.pendingToolName,
                    "transformdocumentstructure url=interactive transform=" +
                        Uri::encode(text, std::string()),
                    TransformedWord);
    _images.start();
}

std::pair<std::int32_t, std::int32_t> AIToolLoop::viewSlide() const
{
    // The kit's numbers are bounded, so that counting the slides a deck adds cannot overflow.
    constexpr std::int32_t MaxSlides = 1 << 20;
    const AIChatHost::ViewPart view = _host.viewPart();
    int current = 0;
    if (!Util::parseInt(view.part, current) || current < 0 || current >= MaxSlides)
        current = 0;
    return {current, std::clamp(view.partsCount, current + 1, MaxSlides)};
}

bool AIToolLoop::handleImageGeneration(const std::string& prompt, const std::string& requestId)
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
    const std::weak_ptr<const void> weakSession = _host.lifetime();
    const std::uint64_t count = _requestCount;
    _service.postViaTransport(
        request.url, "Bearer " + request.apiKey, request.body,
        [this, weakSession, count, requestId, apiKey = request.apiKey](int status, std::string body)
        {
            const std::shared_ptr<const void> alive = weakSession.lock();
            if (!alive)
                return;
            // Cancelled, or replaced by a newer request, meanwhile.
            if (_requestCount != count)
                return;
            const ImageGenResult result =
                AIServiceClient::parseImageGenResponse(status, body, apiKey);
            sendImageResult(result.errorMessage.empty(), result, requestId);
        });
    return true;
}

void AIToolLoop::sendImageResult(bool success, const ImageGenResult& result,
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
    _host.sendToPage("aichatresult: " + JsonUtil::stringifyObject(reply));
}
