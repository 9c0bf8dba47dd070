// The tools of a conversation and the approvals of what they propose; see AIToolCalls.hpp.

#include "wsd/AIToolCalls.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "wsd/AIChatHost.hpp"
#include "wsd/AIChatText.hpp"
#include "wsd/AIChatTypes.hpp"
#include "wsd/AIToolHost.hpp"
#include "wsd/AIUtil.hpp"
#include "wsd/DeckExpansion.hpp"
#include "wsd/DeckSpec.hpp"

#include <Poco/JSON/Array.h>

#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

using AIChatText::argText;
using AIChatText::CommandValuesWord;
using AIChatText::errorResult;
using AIChatText::LinkTargetsWord;
using AIChatText::StructureWord;
using AIChatText::textOf;
using AIChatText::TransformedWord;
using AIChatText::valueText;

namespace
{

/// The transform of transform_document_structure's arguments as text: "transform", else the
/// whole payload the model gave as "Transforms" (with a top-level "KemoCommand" beside it).
/// Deliberate: models put the payload's members straight into the arguments, and taking the
/// "Transforms" value alone as the payload would lose its "Transforms" level, so that every
/// such transform failed its check. Keep the wrapping.
std::string transformArgument(const Poco::JSON::Object::Ptr& args)
{
    // A non-empty "transform" wins, and "Transforms" is looked at only without one. When neither
    // is there the empty text goes back, and `runTransform` answers it with its missing-parameter
    // error.
    std::string text = argText(args, "transform");
    if (!text.empty() || !args->has("Transforms"))
        return text;
    const Poco::Dynamic::Var value = args->get("Transforms");
    // A string is handed back unchanged, without the wrapping below.
    if (value.isString())
        return value.extract<std::string>();
    // Any other type, an array or a number for instance, counts as no transform at all.
    if (value.type() != typeid(Poco::JSON::Object::Ptr))
        return std::string();
    // The members themselves are the payload: its "Transforms" object is this one.
    Poco::JSON::Object::Ptr payload = new Poco::JSON::Object();
    // The arguments {"Transforms":{"SlideCommands":[...]},"summary":"x"} become
    // {"Transforms":{"SlideCommands":[...]}}. The summary stays behind because `runTransform`
    // reads it from the arguments itself.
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
    // An empty list must not count as navigation: the loop below would find nothing to object to,
    // and the transform would go out without approval.
    if (!commands || commands->size() == 0)
        return false;
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = commands->getObject(static_cast<unsigned>(i));
        // One entry that is no object, or that has neither jump key, sends the whole transform to
        // approval: a list of JumpToSlide and then InsertMasterSlide gives false at its second
        // entry.
        if (!entry || (!entry->has("JumpToSlide") && !entry->has("JumpToSlideByName")))
            return false;
    }
    return true;
}

// Already a complete JSON result, so it goes to `appendToolResult` as it is and not through
// `errorResult`, which takes a bare message.
const std::string InvalidTransformJson =
    "{\"error\":\"Invalid JSON in transform parameter. All slides must be in a single "
    "SlideCommands array within one Transforms object. Use InsertMasterSlide to add slides within "
    "the same array.\"}";

} // namespace

// The host, the loop and the deck are kept as references; only the callback is moved in and owned.
AIToolCalls::AIToolCalls(AIChatHost& host, AIToolHost& loop, DeckExpansion& deck,
                         FetchOutlineDesigns fetchOutlineDesigns)
    : _host(host), _loop(loop), _deck(deck), _fetchOutlineDesigns(std::move(fetchOutlineDesigns))
{
}

// Dispatches on the exact tool name. False means only that no conversation runs; a bad argument,
// an unknown tool or a missing document still returns true, since the outcome has then gone
// through `_loop`.
bool AIToolCalls::executeToolCall(const std::string& id, const std::string& name,
                                  const std::string& arguments)
{
    if (!_loop.state())
        return false;
    // A copy, because the generate_image branch still needs the id after it has ended the
    // conversation.
    const std::string requestId = _loop.state()->requestId;
    // Tested before any tool is chosen, so a missing document fails the whole conversation instead
    // of giving the model a tool result it could react to.
    if (!_host.hasDocument())
    {
        _loop.fail("documentNotAvailable", "Document not available");
        return true;
    }
    // Unreadable arguments do not stop the call. The tool runs with an empty object and reports
    // what it misses in its own words, as evaluate_formula does with "Missing cell or formula
    // parameter".
    Poco::JSON::Object::Ptr args;
    if (!AIUtil::parseLenientArgs(arguments, args) || !args)
        args = new Poco::JSON::Object();

    if (name == "extract_link_targets")
    {
        _loop.sendProgress(name, "Extracting link targets...", "extractingLinkTargets");
        _loop.sendToolCommand(id, name, "extractlinktargets url=interactive", LinkTargetsWord);
    }
    else if (name == "list_calc_functions")
    {
        const std::string command = ".kemo:CalcFunctionList?english=true";
        _loop.sendProgress(name, "Loading function catalog...", "loadingFunctionCatalog");
        _loop.sendToolCommand(id, name, "commandvalues command=" + command, CommandValuesWord,
                              command);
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
        // Ends the conversation whether or not there is a prompt; the error or the image request
        // that follows names it through the copied id.
        _loop.end();
        if (prompt.empty())
            _loop.sendError("imageNoPrompt", "Image generation failed: no prompt from model",
                            requestId);
        else
            _loop.handleImageGeneration(prompt, requestId);
    }
    else
    {
        // The name is text from the model, so its control characters are escaped to keep the log
        // entry on one line. The model gets an error result rather than a failed conversation and
        // can go on with another tool.
        LOG_WRN("AIToolLoop: model called unknown tool '" << JsonUtil::escapeJSONControls(name)
                                                          << "' [" << requestId << ']');
        _loop.appendToolResult(id, errorResult("Unknown tool: " + name));
    }
    return true;
}

// Unlike set_cell_formula this asks for no approval: once both arguments pass, the command goes to
// the kit at once. The formula is encoded, so the "&" of A1&B1 travels as %26.
void AIToolCalls::runEvaluateFormula(const std::string& id, const Poco::JSON::Object::Ptr& args)
{
    const std::string cell = argText(args, "cell");
    const std::string formula = argText(args, "formula");
    if (cell.empty() || formula.empty())
    {
        _loop.appendToolResult(id, "{\"error\":\"Missing cell or formula parameter\"}");
        return;
    }
    // The cell is spliced into the command unencoded and depends on this check. The false asks for
    // a single cell, where `runExtractDocumentStructure` passes true to admit a range.
    if (!AIUtil::isCellReference(cell, false))
    {
        _loop.appendToolResult(id,
                               errorResult("Invalid cell argument: give one A1 cell such as B2, "
                                           "optionally after a sheet name and \"!\"."));
        return;
    }
    // Deliberately "&", "+" and "#" too, beyond the plain encoding: the formula is one value of
    // the command's query, and left as they are they would end that value, turn into a blank or
    // cut the query off. Do not narrow this back.
    const std::string command =
        ".kemo:EvaluateFormula?cell=" + cell + "&formula=" + Uri::encode(formula, "&+#");
    _loop.sendProgress("evaluate_formula", "Evaluating formula...", "evaluatingFormula");
    _loop.sendToolCommand(id, "evaluate_formula", "commandvalues command=" + command,
                          CommandValuesWord, command);
}

// Sends nothing to the kit itself. It builds the command and stores it with the waiting call, and
// `handleApprove` sends it once the user agrees.
void AIToolCalls::runExtractDocumentStructure(const std::string& id,
                                              const Poco::JSON::Object::Ptr& args)
{
    std::string filter = argText(args, "filter");
    const std::string range = argText(args, "range");
    const std::string target = argText(args, "target");
    // The filter is written into the command as given and may be followed by ",range:" and
    // ",target:" parts, so only a plain name may pass. An empty filter is allowed and leaves the
    // "filter=" part out.
    if (!filter.empty() && !AIUtil::isFilterName(filter))
    {
        _loop.appendToolResult(id,
                               errorResult("Invalid filter argument: use a filter name of letters "
                                           "only, such as text."));
        return;
    }
    // A prefix test, so longer names that begin with "text" count too. Outside text mode, and so
    // with an empty filter, the range and the target are ignored.
    const bool textMode = filter.size() >= 4 && filter.starts_with("text");
    // Checked only where it is used: with another filter a malformed range is ignored, not
    // reported.
    if (textMode && !range.empty() && !AIUtil::isCellReference(range, true))
    {
        _loop.appendToolResult(id,
                               errorResult("Invalid range argument: give an A1 cell or range such "
                                           "as A1:D100, optionally after a sheet name and \"!\"."));
        return;
    }
    // The filter "text" with the range "A1:D100" becomes "text,range:A1:D100".
    if (textMode && !range.empty())
        filter += ",range:" + range;
    // The target is free text, so the characters that separate parts of the filter are encoded as
    // well: a comma in it becomes %2C and cannot begin another part.
    if (textMode && !target.empty())
        filter += ",target:" + Uri::encode(target, "%|,/?:@&=+$#");

    std::string command = "extractdocumentstructure url=interactive";
    if (!filter.empty())
        command += " filter=" + filter;

    // Stays empty outside text mode, and `sendApprovalRequest` then leaves the "summary" member
    // out.
    std::string summary;
    if (textMode && !target.empty())
    {
        // Only the user's text loses what follows the last bar; the command keeps the whole
        // target. "Budget|2" is shown as "Budget", and "A|B|2" as "A|B".
        const std::size_t bar = target.rfind('|');
        summary = "Read the \"" + (bar == std::string::npos ? target : target.substr(0, bar)) +
                  "\" section of your document to answer your request.";
    }
    else if (textMode && !range.empty())
        summary = "Read the \"" + range + "\" range of your document to answer your request.";
    else if (textMode)
        summary = "Read the full text of your document to answer your request.";

    // The call is marked as waiting first and its pending fields are filled after that, in the
    // same order as for the other proposals. The request goes out last because it reads the
    // summary from the state.
    _loop.awaitApproval(id, "extract_document_structure");
    // A non-empty command here is how `handleApprove` tells a structure read from a change to
    // apply.
    _loop.state()->pendingKitCommand = command;
    // Assigned even when empty, unlike in `proposeTransform`, so an earlier summary is not shown
    // for this read.
    _loop.state()->pendingSummary = summary;
    sendApprovalRequest("extract_document_structure", std::string());
}

// Takes the transform through parsing, the structural check, the safety check and the navigation
// test, in that order. What is left goes to `proposeTransform`; jumps alone are sent to the kit
// without asking.
void AIToolCalls::runTransform(const std::string& id, const std::string& name,
                               const Poco::JSON::Object::Ptr& args)
{
    AIToolLoopState& loop = *_loop.state();
    const std::string text = transformArgument(args);
    std::string summary = argText(args, "summary");
    if (summary.empty())
        summary = argText(args, "Summary");
    if (text.empty())
    {
        _loop.appendToolResult(id, "{\"error\":\"No transform parameter provided\"}");
        return;
    }

    Poco::JSON::Object::Ptr transform;
    // JSON forbids raw control characters inside strings, so a line break the model left in a
    // slide's text would otherwise make the whole payload unreadable. A parse failure does not use
    // up a validation retry.
    if (!JsonUtil::parseJSON(AIUtil::escapeControlsInStrings(text), transform) || !transform)
    {
        _loop.appendToolResult(id, InvalidTransformJson);
        return;
    }

    if (const std::optional<std::string> invalid = AIUtil::validateTransform(transform))
    {
        // With 2 retries left, the first two invalid transforms go back to the model and bring the
        // count to 0. A third is only logged and goes on to the safety check, which no count can
        // skip.
        if (loop.validationRetriesLeft > 0)
        {
            --loop.validationRetriesLeft;
            _loop.appendToolResult(id, errorResult(*invalid));
            return;
        }
        LOG_WRN("AIToolLoop: transform still structurally invalid after retries ["
                << loop.requestId << "]: " << *invalid);
    }
    // Whatever the retries: no transform that names a file, runs a script or saves elsewhere
    // is offered or sent.
    if (const std::optional<std::string> refusal = AIUtil::checkTransformSafety(transform))
    {
        LOG_WRN("AIToolLoop: refused a transform [" << loop.requestId << "]: " << *refusal);
        _loop.appendToolResult(id, errorResult(*refusal));
        return;
    }

    // Comes after the safety check, so transforms that skip the approval have passed that check
    // too.
    if (isNavigationOnly(transform))
    {
        // Written out again from the parsed object, so the kit receives what was checked and not
        // the model's raw text.
        _loop.sendToolCommand(id, name,
                              "transformdocumentstructure url=interactive transform=" +
                                  Uri::encode(JsonUtil::stringifyObject(transform), std::string()),
                              TransformedWord);
        return;
    }
    proposeTransform(id, name, transform, summary);
}

void AIToolCalls::proposeTransform(const std::string& id, const std::string& toolName,
                                   const Poco::JSON::Object::Ptr& transform,
                                   const std::string& summary)
{
    // `executeToolCall` has made these checks for `runTransform`, but this method is public and
    // can be called directly, so it makes them itself. It then returns without offering anything.
    if (!_loop.state() || !_host.hasDocument())
        return;
    AIToolLoopState& loop = *_loop.state();
    // Has to run before the transform is turned into text: that one text is both stored as the
    // pending change and sent to the page, and it must already hold the spliced commands.
    _loop.spliceSlideCommands(transform);
    const std::string text = JsonUtil::stringifyObject(transform);
    _loop.awaitApproval(id, toolName);
    loop.pendingPayload = text;
    // Without a summary of its own, the text the model wrote beside its call is shown.
    if (!summary.empty())
        loop.pendingSummary = summary;
    sendApprovalRequest(toolName, text);
}

// Accepts a "formulas" list, a single "cell" with "formula", or both together. The list comes
// first and the single pair last, so after approval the single cell is the one `applyFormulas`
// moves to.
void AIToolCalls::runSetCellFormula(const std::string& id, const Poco::JSON::Object::Ptr& args)
{
    AIToolLoopState& loop = *_loop.state();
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
        // An unreadable list ends the call even when a usable single pair came with it.
        const Poco::JSON::Array::Ptr list = AIUtil::parseArray(formulas);
        if (!list)
        {
            // Logs no more than the first 200 bytes, with secrets redacted, since the payload is
            // whatever the model wrote.
            LOG_DBG("set_cell_formula: invalid 'formulas' JSON: not a JSON array, payload head: "
                    << Anonymizer::redactSecrets(formulas.substr(0, 200)));
            _loop.appendToolResult(id,
                                   "{\"error\":\"Invalid JSON in formulas parameter. Must be an "
                                   "array of {cell, formula} objects.\"}");
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i)
        {
            const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
            const std::string entryCell = textOf(entry, "cell");
            const std::string entryFormula = textOf(entry, "formula");
            // An entry without a cell or a formula is dropped silently: of {A1, =1} and {A2, no
            // formula} only A1 is kept. The call fails only when no pair is left at all.
            if (!entryCell.empty() && !entryFormula.empty())
                addPair(entryCell, entryFormula);
        }
    }
    if (!cell.empty() && !formula.empty())
        addPair(cell, formula);
    if (pairs->size() == 0)
    {
        _loop.appendToolResult(id,
                               "{\"error\":\"No valid cell/formula pairs provided. Use "
                               "'cell'+'formula' for one cell or 'formulas' array for batch.\"}");
        return;
    }
    // Without a summary from the model, the user gets one list line for each pair, such as "- B2:
    // `=SUM(A1:A9)`".
    if (summary.empty())
    {
        for (std::size_t i = 0; i < pairs->size(); ++i)
        {
            const Poco::JSON::Object::Ptr pair = pairs->getObject(static_cast<unsigned>(i));
            summary += "- " + textOf(pair, "cell") + ": `" + textOf(pair, "formula") + "`\n";
        }
    }
    _loop.awaitApproval(id, "set_cell_formula");
    loop.pendingSummary = summary;
    // Stored as the text of a JSON array, the form `applyFormulas` parses again after the
    // approval.
    std::ostringstream payload;
    pairs->stringify(payload);
    loop.pendingPayload = payload.str();
    sendApprovalRequest("set_cell_formula", std::string());
}

void AIToolCalls::runProposeOutline(const std::string& id, const std::string& arguments)
{
    AIToolLoopState& loop = *_loop.state();
    Poco::JSON::Object::Ptr args;
    if (!AIUtil::parseLenientArgs(arguments, args) || !args)
        args = new Poco::JSON::Object();
    // The outline is looked for in three places in turn: an "outline" object, an "outline" string
    // holding JSON, and the arguments themselves.
    Poco::JSON::Object::Ptr outline = args->getObject("outline");
    if (!outline)
    {
        const std::string text = argText(args, "outline");
        if (!text.empty())
            outline = JsonUtil::parseObject(text);
    }
    // Covers a model that leaves out the "outline" level and sends {"title":"Plan","slides":[...]}
    // directly.
    if (!outline && args->has("slides"))
        outline = args;
    if (!outline)
    {
        _loop.appendToolResult(id, "{\"error\":\"No outline parameter provided\"}");
        return;
    }
    if (const std::optional<std::string> invalid =
            DeckSpec::validateOutline(outline, loop.deckBudgets))
    {
        // Unlike a transform, an invalid outline is never offered, however many retries were used.
        // The count only decides whether the failure is logged: with 1 left the first bad outline
        // brings it to 0, and the next one is logged.
        if (loop.validationRetriesLeft > 0)
            --loop.validationRetriesLeft;
        else
            LOG_WRN("AIToolLoop: outline still invalid after retries [" << loop.requestId
                                                                        << "]: " << *invalid);
        _loop.appendToolResult(id, errorResult(*invalid));
        return;
    }
    _loop.awaitApproval(id, "propose_outline");
    // The fallback for `handleApprove` when the page's approval brings no outline of its own.
    loop.pendingPayload = JsonUtil::stringifyObject(outline);

    // An outline has its own message in place of `sendApprovalRequest`, carrying the title and the
    // slides as separate members.
    Poco::JSON::Object::Ptr offer = new Poco::JSON::Object();
    offer->set("requestId", loop.requestId);
    offer->set("title", textOf(outline, "title"));
    offer->set("slides", outline->has("slides") ? outline->get("slides") : Poco::Dynamic::Var());
    _host.sendToPage("aichatoutline: " + JsonUtil::stringifyObject(offer));
}

// Reads the summary from the conversation's state, so callers must set `pendingSummary` first. The
// request id goes along so that `handleApprove` can tell an answer to an earlier request from one
// to this.
void AIToolCalls::sendApprovalRequest(const std::string& toolName, const std::string& transformJson)
{
    if (!_loop.state())
        return;
    const AIToolLoopState& loop = *_loop.state();
    Poco::JSON::Object::Ptr request = new Poco::JSON::Object();
    request->set("requestId", loop.requestId);
    request->set("toolName", toolName);
    request->set("transformJson", transformJson);
    if (!loop.pendingSummary.empty())
        request->set("summary", loop.pendingSummary);
    _host.sendToPage("aichatapproval: " + JsonUtil::stringifyObject(request));
}

// ---- Approval of proposed changes --------------------------------------------------------------

bool AIToolCalls::handleApprove(const std::string& firstLine)
{
    // `sizeof` counts the terminating null, hence the -1: the prefix has 15 characters. A line no
    // longer than that gives an empty payload, which ends as invalid JSON below.
    constexpr std::size_t Skip = sizeof("aichatapprove: ") - 1;
    const std::string_view payload =
        firstLine.size() > Skip ? std::string_view(firstLine).substr(Skip) : std::string_view();
    // Measured before parsing, so an oversized message costs no parse. Like the other messages
    // turned away here, it leaves the waiting call untouched.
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
    // Only the exact word "approve" approves; any other action, or none, is treated as a
    // rejection.
    const bool approved = textOf(approval, "action") == "approve";
    // An approval meant for an earlier request must not apply this one's change.
    const bool foreign = approval->has("requestId") && _loop.state() &&
                         valueText(approval->get("requestId")) != _loop.state()->requestId;
    // Also catches a repeated answer: the first one cleared `awaitingApproval`, so while no new
    // call waits, a second changes nothing.
    if (!_loop.state() || !_loop.state()->awaitingApproval || foreign)
    {
        LOG_WRN("AIChatApprove: no pending approval");
        return true;
    }

    AIToolLoopState& loop = *_loop.state();
    // Copies, because these fields belong to the conversation's state and the calls below hand
    // control back to the loop.
    const std::string callId = loop.pendingToolCallId;
    const std::string toolName = loop.pendingToolName;
    if (toolName == "propose_outline")
    {
        if (!approved)
        {
            // Cleared before the result is handed over, here and in the branches below, so the
            // conversation no longer counts as waiting when the loop takes the result.
            loop.awaitingApproval = false;
            _loop.appendToolResult(callId,
                                   "{\"error\":\"User rejected the proposed outline. Ask what "
                                   "they would like changed and propose a new outline.\"}");
            return true;
        }
        // The page may send back an outline the user edited. That one has not been through
        // `runProposeOutline`, so it is validated again, within the same budgets.
        Poco::JSON::Object::Ptr outline = approval->getObject("outline");
        if (!outline)
            outline = JsonUtil::parseObject(loop.pendingPayload);
        const std::optional<std::string> invalid =
            outline ? DeckSpec::validateOutline(outline, loop.deckBudgets)
                    : std::optional<std::string>("Outline must be a JSON object with a "
                                                 "\"slides\" array.");
        if (invalid)
        {
            // Fails the conversation rather than answering the call, so the model is not asked to
            // repair an outline the user edited.
            _loop.fail("outlineInvalid", "The edited outline is not valid: " + *invalid, *invalid);
            return true;
        }
        outline = DeckSpec::normalizeOutline(outline);
        loop.awaitingApproval = false;
        // True means the outline is parked until the template's designs are in, so the expansion
        // must not start here as well.
        if (!requestOutlineDesigns(approval, outline))
            _deck.startDeckExpansion(outline);
        return true;
    }

    if (!approved)
    {
        loop.awaitingApproval = false;
        // Each text also tells the model how to go on after the refusal. The last branch serves
        // every other tool name, including any passed to `proposeTransform`.
        if (toolName == "set_cell_formula")
            _loop.appendToolResult(callId,
                                   "{\"error\":\"User rejected the formula insertion. Show them "
                                   "the formula in a code block so they can copy it manually, "
                                   "and ask if they would like a different formula.\"}");
        else if (toolName == "extract_document_structure")
            _loop.appendToolResult(callId,
                                   "{\"error\":\"User declined document inspection. Answer their "
                                   "request directly without inspecting the document. If the "
                                   "request is to create new content, just generate it.\"}");
        else
            _loop.appendToolResult(callId,
                                   "{\"error\":\"User rejected the document modification. "
                                   "Explain what you wanted to do and ask if they would like a "
                                   "different approach.\"}");
        return true;
    }

    // The document may have gone while the user was deciding. A rejection needs no document, so it
    // is handled before this test.
    if (!_host.hasDocument())
    {
        _loop.fail("documentNotAvailable", "Document not available");
        return true;
    }
    // Only `runExtractDocumentStructure` sets this command here, so the approved call is a read.
    // The explicit clear matters because a moved-from string has unspecified content, and a
    // leftover would be taken for the command of a later approval.
    if (!loop.pendingKitCommand.empty())
    {
        const std::string command = std::move(loop.pendingKitCommand);
        loop.pendingKitCommand.clear();
        loop.awaitingApproval = false;
        _loop.sendProgress(toolName, "Working...", "working");
        _loop.sendToolCommand(callId, toolName, command, StructureWord);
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
        const auto [current, count] = _loop.viewSlide();
        // Mind the order: `viewSlide` yields the current slide first, while this call takes the
        // count first.
        _loop.processTransformImageGenerations(count, current);
    }
    return true;
}

// Sends one command for each stored pair without waiting for the kit in between, then answers the
// call with the list of what was sent.
void AIToolCalls::applyFormulas()
{
    const AIToolLoopState& loop = *_loop.state();
    const std::string callId = loop.pendingToolCallId;
    const Poco::JSON::Array::Ptr formulas = AIUtil::parseArray(loop.pendingPayload);
    if (!formulas)
    {
        LOG_WRN("handleApprove: failed to parse stored formulas (internal bug): not a JSON array");
        _loop.appendToolResult(callId, "{\"error\":\"Internal error parsing stored formulas\"}");
        return;
    }
    _loop.sendProgress("set_cell_formula", "Setting formulas...", "settingFormulas");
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
        _host.sendToKit("kemo .kemo:SetCellFormula " + JsonUtil::stringifyObject(args));
        Poco::JSON::Object::Ptr done = new Poco::JSON::Object();
        done->set("cell", cell);
        done->set("formula", formula);
        cells->add(done);
        lastCell = cell;
    }
    // One move after the loop instead of one per cell: formulas for A1, A2 and A3 leave the cursor
    // on A3. Without a usable entry there is no move.
    if (!lastCell.empty())
    {
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("ToPoint", JsonUtil::makeTypedArgument("string", lastCell));
        _host.sendToKit("kemo .kemo:GoToCell " + JsonUtil::stringifyObject(args));
    }
    // For one formula the model reads {"cells":[{"cell":"B2","formula":"=A1*2"}],"success":true}.
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    result->set("cells", cells);
    result->set("success", true);
    _loop.appendToolResult(callId, JsonUtil::stringifyObject(result));
}

bool AIToolCalls::requestOutlineDesigns(const Poco::JSON::Object::Ptr& approval,
                                        const Poco::JSON::Object::Ptr& outline)
{
    const std::string name = textOf(approval, "designTemplate");
    // A conversation takes a template only once, and only for a presentation; the name must pass
    // its check before it is used in a fetch. In all other cases false lets the caller start the
    // expansion at once.
    if (!_loop.state() || name.empty() || !_loop.state()->designTemplate.empty() ||
        _loop.state()->documentKind != "presentation" || !AIChatText::isDesignTemplateName(name) ||
        !_host.hasDocument())
        return false;

    // Recorded before the fetch, so a later outline approval in the same conversation finds the
    // template set and does not fetch again.
    _loop.state()->designTemplate = name;
    _fetchOutlineDesigns(name, outline);
    return true;
}
