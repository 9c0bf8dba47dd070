// The AI assistant's fixed texts and pure helpers: the system prompt, the tool list, the
// provider endpoint, the error mapping and the design facts of a design list. See
// AIChatPrompts.hpp.

#include "wsd/AIChatPrompts.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "wsd/AIUtil.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace AIPrompts
{

// buildSystemPrompt starts with this text and joins the later pieces without separators, so a
// piece that can follow it has to begin with its own space.
const std::string Base =
    "You are a helpful assistant for Tarvelweb. Help users with their documents - answering "
    "questions, suggesting edits, rewriting text, and more. When the user shares selected text "
    "from their document, provide relevant help with that text. When no selected text is "
    "provided, answer general questions about documents, formatting, writing, and the "
    "application. When you refer to the application the user is working in, call it Tarvelweb "
    "and do not name any other office suite or program as the one in use. When providing "
    "rewritten or edited text, return it in markdown format preserving the original formatting "
    "structure. IMPORTANT: Return the markdown text directly without wrapping it in code fences "
    "(do NOT use ```markdown or ``` blocks). Just return the raw markdown content. Be concise "
    "and helpful.";

const std::string Emoji =
    " Add tasteful emoji throughout your response to reinforce mood and key points.";

// A bare phrase, with no leading space and no full stop. parseDesignInfo does not fall back to it:
// a design list without an art direction leaves that field untouched, so whoever wants this
// default must apply it.
const std::string DefaultArtDirection =
    "Clean, minimal presentation illustration with a cohesive colour palette, no text in the "
    "image";

// No leading space, unlike the prompt pieces: buildSystemPrompt does not use it, and it reads as a
// message of its own. It leaves two ways on, a tool call or a plain-text answer.
const std::string Nudge =
    "You have not replied yet. If the task still needs changes to the document, call the tool "
    "now. If everything is done, reply with your final answer in plain text. Do not answer with "
    "internal reasoning only, and do not claim a change that you did not make with a tool.";

// The part and intent names, and the rule that content intents need the part "body", are spelled
// out again in OutlineDescription. A change to either text must be made in both, or the model is
// told two different formats.
const std::string SlideFormat =
    "A slide is an object with these members. \"part\": one of \"opening\", \"divider\", "
    "\"body\", \"closing\" (opening for the first slide, divider for a section break, closing "
    "for the last slide, body for the rest). \"intent\": one of \"title\", \"agenda\", "
    "\"bullets\", \"two-column\", \"comparison\", \"quote\", \"big-number\", \"image\", "
    "\"section\", \"closing\"; the intent chooses the layout. The content intents agenda, "
    "bullets, two-column, comparison, quote, big-number and image need the part \"body\"; the "
    "other parts take title, section or closing. \"title\": required. \"blocks\": a list; a "
    "bullets block is {\"kind\": \"bullets\", \"items\": [...]}, a text block is {\"kind\": "
    "\"text\", \"text\": \"...\"}. \"image\": only for the image intent, {\"brief\": "
    "\"what the picture shows\", \"alt\": \"a short description for readers who cannot see "
    "it\"}. \"notes\": optional speaker notes. Inside bullet items and text blocks only "
    "**bold** and *italic* emphasis is allowed; *italic* is the emphasis that always shows, "
    "because some designs set body text in bold. Blocks per intent: title and closing take no "
    "block or one text block, used as a subtitle; agenda and bullets exactly one bullets block; "
    "two-column and comparison exactly two bullets blocks, the left one first; quote exactly one "
    "text block; big-number exactly one text block holding only the figure, on one line and at "
    "most 12 characters (for example \"40%\" or \"4,210\"), with the title saying what the "
    "figure means; image no blocks but an \"image\"; section a title only.";

} // namespace AIPrompts

namespace
{

// Names list_calc_functions, evaluate_formula and set_cell_formula, which buildTools offers for a
// spreadsheet; renaming a tool there means renaming it here. The closing remark on cell formatting
// fits the tool set, as a spreadsheet is not given transform_document_structure.
const std::string SpreadsheetGuidance =
    " When you mention cells, write each reference as a link of the form [B2](cell://B2); a "
    "range or a cell on another sheet likewise carries the whole reference, as in "
    "[Budget!A5:B10](cell://Budget!A5:B10). The document structure of a spreadsheet is a "
    "markdown grid: its first header row gives the column letters and its Row column the row "
    "numbers. The data's own labels may lie several rows down: read the label row to find a "
    "field's column instead of guessing or probing cell by cell. Insert formulas with "
    "set_cell_formula, in US English syntax with commas as separators "
    "(=VLOOKUP(A1,B:C,2,FALSE), not semicolons); keep English function names in English even "
    "when the conversation is in another language (the spreadsheet shows them in the user's "
    "language itself), and write sheet references as Budget!A1 with the sheet name as the "
    "document spells it. Call list_calc_functions when unsure whether a function exists. Use "
    "the addresses seen in selected data. When no target cell is given, pick a sensible empty "
    "cell near the data. To set several cells, make one set_cell_formula call with the "
    "'formulas' array. Call evaluate_formula before set_cell_formula, and fix and evaluate "
    "again when the result is unexpected. Cell formatting cannot be changed yet: say so "
    "briefly and offer a content or formula change instead.";

// Added only for the kind "presentation", which is also the only kind for which buildTools offers
// propose_outline. The two conditions have to stay equal, or the model would be told to call a
// tool it does not have.
const std::string DeckGuidance =
    " To build a new deck of any size, first call propose_outline with one entry per slide and "
    "stop: the user reviews and edits the outline, and the slides are built after approval. "
    "Use transform_document_structure only to edit or rearrange slides that exist. Choose "
    "intents that fit each slide and vary them across the deck. List items carry no \"- \" "
    "prefix (bullet markers are added automatically) and a block holds only its items. Put "
    "spoken detail into each slide's notes and keep slide text short. A 'summary' parameter "
    "carries a short markdown preview. When the user asks to rewrite, rephrase, shorten, "
    "summarise, condense or make selected text more concise, reply with the text directly and "
    "call no tool. Never emit transform JSON, tool names, or .kemo: commands in your "
    "plain-text replies.";

// Added for every kind, so the text itself says which advice is for text documents and which for
// spreadsheets. The argument names filter, range and target must match the schema of
// extract_document_structure in buildTools.
const std::string ToolGuidance =
    " You have tools to inspect and modify the document; make changes with "
    "transform_document_structure. To summarise or answer questions, read the body with "
    "extract_document_structure and filter=\"text\" (a text document's prose, the active sheet "
    "of a spreadsheet, or the text of every slide) as markdown. If a whole-body read of a text "
    "document returns no text but link_targets and an instruction, the document is too large: "
    "show the headings and sections from link_targets, ask which one to summarise, do not guess "
    "or summarise from earlier context, wait for the choice and read again with filter=\"text\" "
    "and the chosen target. If link_targets is empty, ask the user to select the relevant text "
    "and send the request again. For a spreadsheet result marked truncated, ask for a cell "
    "range for the range argument. For a follow-up, rely on content already in your earlier "
    "answers and read again only for content they do not cover or after the user says the "
    "document changed. For one part of a text document, first call extract_link_targets and "
    "then read only that target; read the whole body only for whole-document tasks. For a "
    "spreadsheet, pass the range argument.";

// Exactly one of this and NoSelection goes into a prompt. It only tells the model that a selection
// exists; the selected text itself is not part of the system prompt.
const std::string SelectionShared =
    " The user has shared selected text from the document as context. Use it directly, and "
    "call extract_document_structure only for parts of the document beyond the selection.";

const std::string NoSelection =
    " Call extract_document_structure when you must understand the existing layout before a "
    "change; generate new content from scratch (a table, a text) directly without extracting "
    "first.";

// One row of the tone table. Plain character pointers to literals let the table be constexpr, with
// no construction at start-up.
struct ToneSentence
{
    // Compared exactly and with regard to case: "formal" matches, "Formal" does not.
    const char* tone;
    // Begins with a space, because it is appended directly after the selection text.
    const char* sentence;
};

// A new tone needs only a row here. "custom" has none, since toneInstruction answers it before
// looking at the table; of two rows with the same tone only the first would be found.
constexpr ToneSentence ToneSentences[] = {
    {"short", " Keep your response brief and to the point. Use as few words as possible while "
              "still answering the question."},
    {"formal", " Respond in a formal tone - structured, precise, avoid contractions and "
               "colloquialisms."},
    {"natural", " Respond in a natural, conversational tone - warm, human, plain."},
    {"friendly", " Respond in a warm, friendly tone - approachable, encouraging, with "
                 "personable phrasing."},
    {"professional", " Respond in a professional tone - clear, polished, business-appropriate, "
                     "free of slang."},
    {"casual", " Respond in a casual, relaxed tone - conversational, easy-going, like chatting "
               "with a friend."},
};

// ---- Tool descriptions -------------------------------------------------------------------------

const std::string ExtractIntro = "Inspect the open document as JSON.";

// The three Extract texts after the intro each begin with a space, so buildTools can append any
// selection of them. An empty kind gets all three in a row, which is why each opens by naming the
// document type it speaks of.
const std::string ExtractText =
    " For a text document, filter=\"text\" returns the body as markdown, for summarising or "
    "answering questions. For a specific part, first call extract_link_targets, then call this "
    "tool with filter=\"text\" and the target argument set to the target string copied exactly "
    "(for example \"1.Introduction|outline\" for the first heading's section or "
    "\"Summary|region\" for a named section). For a document too large to read in full, "
    "filter=\"text\" without a target returns no body text but link_targets and an "
    "instruction: show the sections, wait for the user's pick and call again with the chosen "
    "target. An empty link_targets means the document has no navigable structure; the "
    "instruction then tells you to ask the user to select text. The tool also returns content "
    "controls (filter=\"contentcontrol\"), charts, document properties and tracked changes; "
    "headings, bookmarks, tables, frames and images for navigation come from "
    "extract_link_targets instead.";

const std::string ExtractSpreadsheet =
    " For a spreadsheet, filter=\"text\" returns the active sheet as markdown, optionally "
    "limited to a cell range, for summarising or answering questions about the data.";

const std::string ExtractPresentation =
    " For a presentation, filter=\"text\" returns the text of every slide as markdown, one "
    "section per slide, and filter=\"slides\" returns each slide's name, layout and master, the "
    "master slides with their theme, and each object with its placeholder kind (Title, "
    "Outline, Graphic, ...), an Empty flag for placeholders that still await content, and its "
    "text.";

// Ends without a line break; the pieces that may follow it, TransformPresentation and
// TransformContentControls, bring their own blank line.
const std::string TransformIntro =
    "Transform the currently-open document's structure using a JSON command sequence.\n\nThe "
    "JSON transformation commands form a top-level object that can contain \"Transforms\" "
    "and/or \"KemoCommand\" objects in any order.";

// "Available layouts below" points forward, to the slide command reference that buildTools appends
// right after this text. The pieces must stay in that order for the pointer to hold.
const std::string TransformPresentation =
    "\n\nPresentations: this tool edits a presentation that already has slides (move to a "
    "slide, then change it) with {\"Transforms\": {\"SlideCommands\": [...]}}, an array of "
    "operations applied in order. There is always a current slide (default index 0) that most "
    "commands act on; JumpToSlide changes it. Put every operation into one SlideCommands array, "
    "never into several JSON objects. InsertMasterSlide adds one new slide after the current "
    "one. Choose the layout to fit the content (see Available layouts below); with a design "
    "template its master slides give the look.\n\n";

// The colour formula gives 255*65536 + 128*256 + 0 = 16744448 for red 255, green 128, blue 0. In
// the closing example the selection [0, 7] covers the seven characters of "Results", the text set
// by the operation before it, so the order of operations matters there.
const std::string TransformKemoReference =
    "\n\nKEMO commands for text formatting inside EditTextObject:\n"
    "- Toggles: .kemo:Bold, .kemo:Italic, .kemo:Underline, .kemo:Strikeout, .kemo:Shadowed, "
    ".kemo:OutlineFont, .kemo:SuperScript, .kemo:SubScript\n"
    "- Lists (whole paragraphs): .kemo:DefaultBullet, .kemo:DefaultNumbering\n"
    "- Alignment: .kemo:LeftPara, .kemo:CenterPara, .kemo:RightPara, .kemo:JustifyPara\n"
    "- Spacing: .kemo:SpacePara1, .kemo:SpacePara15, .kemo:SpacePara2\n"
    "- Font name: .kemo:CharFontName with \"CharFontName.FamilyName\"\n"
    "- Size: .kemo:FontHeight with \"FontHeight.Height\" as a float\n"
    "- Colour: .kemo:Color with \"Color.Color\" as a long RGB integer (R*65536 + G*256 + B)\n"
    "- Background: .kemo:CharBackColor\n"
    "KemoCommand goes in three places: inside an EditTextObject entry for the selected text, as "
    "{\"KemoCommand\": \".kemo:Bold\"} or with arguments; inside SlideCommands outside "
    "EditTextObject for the slide context; at the top level as {\"KemoCommand\": {\"name\": "
    "\".kemo:TrackChanges\", \"arguments\": {...}}} for document-wide settings such as change "
    "tracking. Prefer SlideCommands operations (SetText, ChangeLayout, EditTextObject) over raw "
    "commands.\n"
    "Example: {\"Transforms\": {\"SlideCommands\": [{\"JumpToSlide\": 2}, "
    "{\"ChangeLayoutByName\": \"AUTOLAYOUT_TITLE_CONTENT\"}, {\"SetText.0\": \"Results\"}, "
    "{\"EditTextObject.0\": [{\"SelectText\": [0, 7]}, {\"KemoCommand\": \".kemo:Bold\"}]}]}}";

// Joined for every kind except a presentation. With an empty kind it comes after the presentation
// texts, so it has to name text documents itself.
const std::string TransformContentControls =
    "\n\nContent controls of a text document are addressed by selector, as {\"Transforms\": "
    "{\"ContentControls.ByIndex.0\": {\"content\": \"new value\"}}}, with the selectors "
    "ContentControls.ByIndex.N, ContentControls.ByTag.tagname and "
    "ContentControls.ByAlias.aliasname; discover them first with extract_document_structure and "
    "filter=\"contentcontrol\". Replace text throughout with ReplaceText, one replacement or an "
    "array of {\"search\", \"replace\", \"matchCase\", \"wholeWords\"}; matchCase defaults to "
    "true and wholeWords to false, and a search that matches nothing comes back as a warning. "
    "A top-level KemoCommand dispatches a document-level command such as .kemo:TrackChanges, in "
    "the form {\"KemoCommand\": {\"name\": \".kemo:CommandName\", \"arguments\": {\"ArgName\": "
    "{\"type\": \"string|long|boolean\", \"value\": \"...\"}}}}.";

// Ends with a space because buildTools continues the sentence with the slide limit, which is an
// argument of each call and so cannot be part of this constant.
const std::string OutlineDescription =
    "Propose a slide-by-slide outline of a new deck for the user to review and edit before the "
    "slides are built. This is the way to build a new deck of any size; after approval the "
    "server builds the slides itself. \"outline\" has the form {\"title\": \"deck title\", "
    "\"slides\": [ ... ]}. Each slide entry has \"part\" (one of \"opening\", \"divider\", "
    "\"body\", \"closing\"), \"intent\" (one of \"title\", \"agenda\", \"bullets\", "
    "\"two-column\", \"comparison\", \"quote\", \"big-number\", \"image\", \"section\", "
    "\"closing\"; the intent chooses the layout; the content intents agenda, bullets, "
    "two-column, comparison, quote, big-number and image need the part \"body\", the other "
    "parts take title, section or closing), \"title\" (short, required) and \"gist\" (one or "
    "two concrete sentences that drive the content written for the slide). ";

} // namespace

// ---- Prompt ------------------------------------------------------------------------------------

std::string toneInstruction(const std::string& tone, const std::string& customToneDescription)
{
    // A custom tone never reaches the table. Its description is used as given after one space; an
    // empty description gives an empty string, so that no stray space ends up in the prompt.
    if (tone == "custom")
        return customToneDescription.empty() ? std::string() : ' ' + customToneDescription;
    // The left side is a std::string, so == compares characters, not the addresses of the
    // literals.
    for (const ToneSentence& entry : ToneSentences)
        if (tone == entry.tone)
            return entry.sentence;
    // An unknown or empty tone is no error: the prompt simply carries no tone sentence.
    return std::string();
}

// Builds the prompt from general to specific: a spreadsheet request with a selection, tone "short"
// and emoji gives Base, the kind sentence, SpreadsheetGuidance, ToolGuidance, SelectionShared, the
// tone sentence and Emoji, in that order. Nothing is trimmed or separated here.
std::string buildSystemPrompt(const PendingChatRequest& request)
{
    std::string prompt = AIPrompts::Base;
    // Skipped for an unknown kind, where the sentence would have a hole in place of the kind.
    if (!request.documentKind.empty())
        prompt += " You are currently working with a " + request.documentKind + " document.";
    // Other kinds, "text" included, get no guidance of their own; what concerns text documents
    // stands in ToolGuidance.
    if (request.documentKind == "spreadsheet")
        prompt += SpreadsheetGuidance;
    else if (request.documentKind == "presentation")
        prompt += DeckGuidance;
    prompt += ToolGuidance;
    prompt += request.hasSelectedText ? SelectionShared : NoSelection;
    prompt += toneInstruction(request.tone, request.customToneDescription);
    if (request.emoji)
        prompt += AIPrompts::Emoji;
    return prompt;
}

// ---- Tools -------------------------------------------------------------------------------------

Poco::JSON::Object::Ptr makeProperty(const std::string& name, const std::string& type,
                                     const std::string& description)
{
    // The result is an object with a single member, the shape makeObjectSchema merges: name
    // "cell", type "string" and description "x" give {"cell": {"type": "string", "description":
    // "x"}}. Each new object goes straight into a Ptr, which owns it.
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object();
    inner->set("type", type);
    inner->set("description", description);
    Poco::JSON::Object::Ptr property = new Poco::JSON::Object();
    property->set(name, inner);
    return property;
}

// Builds a JSON Schema object from the results of makeProperty. It does not check that the names
// in `required` occur among the properties, so the caller must spell them alike. The property
// pointers must not be null, as each is dereferenced.
Poco::JSON::Object::Ptr makeObjectSchema(const std::vector<Poco::JSON::Object::Ptr>& properties,
                                         const std::vector<std::string>& required)
{
    Poco::JSON::Object::Ptr members = new Poco::JSON::Object();
    // Flattens the one-member objects into one. Of two properties with the same name the later
    // replaces the earlier.
    for (const Poco::JSON::Object::Ptr& property : properties)
        for (const auto& [name, value] : *property)
            members->set(name, value);
    // Without required names the schema still carries an empty "required" array, and without
    // properties an empty "properties" object; tools that take no arguments rely on this.
    Poco::JSON::Array::Ptr names = new Poco::JSON::Array();
    for (const std::string& name : required)
        names->add(name);
    Poco::JSON::Object::Ptr schema = new Poco::JSON::Object();
    schema->set("type", "object");
    schema->set("properties", members);
    schema->set("required", names);
    return schema;
}

// Wraps a function in the envelope chat completion APIs expect: {"type": "function", "function":
// {name, description, parameters}}. The schema is held by pointer, not copied, so changing it
// afterwards would change the tool too.
Poco::JSON::Object::Ptr makeFunctionTool(const std::string& name, const std::string& description,
                                         const Poco::JSON::Object::Ptr& parameters)
{
    Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
    function->set("name", name);
    function->set("description", description);
    function->set("parameters", parameters);
    Poco::JSON::Object::Ptr tool = new Poco::JSON::Object();
    tool->set("type", "function");
    tool->set("function", function);
    return tool;
}

// Chooses the tools and their descriptions by document kind. An empty kind means not known and
// gets every group except propose_outline; a kind that is none of the three names gets the image,
// extract, transform and link target tools, with only the intro as the extract description. The
// names here are also written into the guidance texts above, so both must change together.
Poco::JSON::Array::Ptr buildTools(std::int32_t maxSlides, const std::string& kind)
{
    const bool anyKind = kind.empty();
    const bool spreadsheet = kind == "spreadsheet";
    const bool presentation = kind == "presentation";
    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array();

    tools->add(makeFunctionTool(
        "generate_image",
        "Generate an image based on the user's description. Call this when the user asks to "
        "create, draw, generate, sketch, or make an image or picture.",
        makeObjectSchema(
            {makeProperty("prompt", "string", "A detailed description of the image to generate")},
            {"prompt"})));

    // The description grows only by the parts for this kind, so the model does not read about
    // filters that its document cannot serve.
    std::string extract = ExtractIntro;
    if (anyKind || kind == "text")
        extract += ExtractText;
    if (anyKind || spreadsheet)
        extract += ExtractSpreadsheet;
    if (anyKind || presentation)
        extract += ExtractPresentation;
    // All three arguments are optional, and the schema is the same for every kind. Which kind an
    // argument applies to is therefore said in its description, not enforced by the schema.
    tools->add(makeFunctionTool(
        "extract_document_structure", extract,
        makeObjectSchema(
            {makeProperty("filter", "string",
                          "Restricts the result to one structure type: 'text' reads the body as "
                          "markdown (a text document's prose, a spreadsheet's active sheet, a "
                          "presentation's slide texts), 'slides' serves presentations, "
                          "'contentcontrol' text documents. Omit it for the full structure."),
             makeProperty("range", "string",
                          "Calc only, used with filter='text': limit reading to a cell range like "
                          "'A1:D100'. Omit to read the active sheet's used range."),
             makeProperty("target", "string",
                          "Text documents with filter='text': read one slice instead of the "
                          "whole body. The value is a target string from extract_link_targets, "
                          "such as 'Introduction|outline' for a heading's section or "
                          "'Summary|region' for a named section. Omit it to read the whole "
                          "body.")},
            {})));

    // A spreadsheet is changed through set_cell_formula below instead, so it is not offered this
    // tool.
    if (!spreadsheet)
    {
        std::string transform = TransformIntro;
        // With an empty kind both this branch and the next apply, and the description covers
        // slides as well as content controls.
        if (anyKind || presentation)
            transform +=
                TransformPresentation + AIUtil::slideCommandReference() + TransformKemoReference;
        if (!presentation)
            transform += TransformContentControls;
        // `transform` is declared as a string: the model passes its commands as JSON text inside
        // the JSON arguments, so they have to be parsed a second time. `summary` may be missing
        // from a call, as only `transform` is required.
        tools->add(makeFunctionTool(
            "transform_document_structure", transform,
            makeObjectSchema(
                {makeProperty("transform", "string", "JSON transformation commands"),
                 makeProperty("summary", "string",
                              "Markdown summary of the changes for the user to review before "
                              "approving. List each slide with its title and key content "
                              "points.")},
                {"transform"})));
    }

    // Needs the kind to be exactly "presentation"; an empty kind is not enough. The limit is
    // written into the text unchecked, so 12 reads "Give at most 12 slides." and the caller must
    // pass a sensible positive number. Unlike `transform`, the outline is declared as an object,
    // not as JSON text.
    if (presentation)
        tools->add(makeFunctionTool(
            "propose_outline",
            OutlineDescription + "Give at most " + std::to_string(maxSlides) +
                " slides. Open with an opening title slide and end with a closing slide.",
            makeObjectSchema({makeProperty("outline", "object",
                                           "The outline: an object with a \"title\" and a "
                                           "\"slides\" array.")},
                             {"outline"})));

    // Supplies the target strings that the `target` argument of extract_document_structure takes,
    // so for text documents it is the first of two calls.
    if (!spreadsheet)
        tools->add(makeFunctionTool(
            "extract_link_targets",
            "Extract all link targets of the document as a JSON object with the categories "
            "Headings, Bookmarks, Tables, Frames, Images, Sections, OLE objects and Drawing "
            "objects, each entry mapping a name to a target string (for example \"Table1\": "
            "\"Table1|table\"), usable to open the document at a position.",
            makeObjectSchema({}, {})));

    if (anyKind || spreadsheet)
    {
        tools->add(makeFunctionTool(
            "list_calc_functions",
            "List all spreadsheet functions of the current spreadsheet grouped by category, with "
            "US English names and signatures whatever the user's language. Call it to check "
            "that a function exists or to find the right one. Works only for spreadsheets.",
            makeObjectSchema({}, {})));
        // Both arguments are required: the cell gives the formula its context, and the formula is
        // evaluated without being written there.
        tools->add(makeFunctionTool(
            "evaluate_formula",
            "Evaluate a formula without inserting it and return the result. Always call this "
            "before set_cell_formula to check the result. Use US English syntax with comma "
            "separators.",
            makeObjectSchema(
                {makeProperty("cell", "string", "Cell address for evaluation context, e.g. 'G1'"),
                 makeProperty("formula", "string", "The formula to evaluate, starting with =")},
                {"cell", "formula"})));
        // A call has two forms, `cell` with `formula` for one cell or `formulas` for several. The
        // schema does not express that choice, so nothing is marked as required and the
        // description alone explains it. `formulas` is a string holding a JSON array, not an array
        // itself.
        tools->add(makeFunctionTool(
            "set_cell_formula",
            "Set formulas or values in one or more cells of the open spreadsheet, in US English "
            "syntax (commas as argument separators, a period as decimal separator). Formulas "
            "always start with = (for example =AVERAGE(A1:A10)); plain text or numbers are "
            "allowed. Spreadsheets only. For one cell give 'cell' and 'formula'; for several "
            "give 'formulas' as a JSON array of objects with 'cell' and 'formula' (for example "
            "[{\"cell\":\"E1\",\"formula\":\"Total\"}, "
            "{\"cell\":\"E2\",\"formula\":\"=SUM(A2:D2)\"}]), and prefer the batch array "
            "whenever more than one cell is set.",
            makeObjectSchema(
                {makeProperty("cell", "string",
                              "Target cell address for a single cell, e.g. 'A1', 'B5'"),
                 makeProperty("formula", "string", "The formula or value for a single cell"),
                 makeProperty("formulas", "string",
                              "JSON array of {cell, formula} objects for batch operations"),
                 makeProperty("summary", "string",
                              "Brief human-readable description of the changes, shown to the "
                              "user for approval")},
                {})));
    }
    return tools;
}

// ---- Provider endpoint, errors and settings ---------------------------------------------------

std::string normalizeProviderBasePath(const std::string& path)
{
    // Brings a configured base path to a form without trailing slashes and without a final version
    // segment, so that an endpoint path can be appended. "/api/V1//" gives "/api", "/v1" gives an
    // empty path, while "/v2" and "/rev1" stay as they are.
    std::string result = path;
    while (!result.empty() && result.back() == '/')
        result.pop_back();
    // The length test comes first because the indices are unsigned and would wrap on a shorter
    // path. Asking for the slash before the letter makes this match a whole segment only. One
    // segment is removed, not several: "/a/v1/v1" becomes "/a/v1".
    if (result.size() >= 3 && result[result.size() - 3] == '/' &&
        (result[result.size() - 2] == 'v' || result[result.size() - 2] == 'V') &&
        result.back() == '1')
    {
        result.resize(result.size() - 3);
        // Cutting the segment can uncover further slashes: "/api//v1" is "/api/" at this point.
        while (!result.empty() && result.back() == '/')
            result.pop_back();
    }
    return result;
}

// Answers false for an empty, malformed or non-HTTP address and then leaves `out` as it was.
// `endpointPath` must begin with a slash, since the base path has lost its own: a base of
// "/proxy/v1/" and an endpoint of "/v1/models" give "/proxy/v1/models".
bool buildProviderUri(const std::string& providerUrl, const std::string& endpointPath,
                      Poco::URI& out)
{
    if (providerUrl.empty())
        return false;
    try
    {
        Poco::URI uri(providerUrl);
        // Text without a scheme or host can still parse as a relative reference, so parsing
        // without an exception does not prove that there is a server to talk to.
        if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty())
            return false;
        // Only the path is replaced; port and query of the configured address stay.
        uri.setPath(normalizeProviderBasePath(uri.getPath()) + endpointPath);
        // Assigned last, after the steps that may throw, so a failure cannot leave `out` half
        // changed.
        out = uri;
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// Turns a failed HTTP status into an error key, an English message and an argument. The argument
// is filled only in the default case. `detail` is used only there too, and `body` is looked at
// only for 429.
ApiError mapApiError(int status, const std::string& detail, const std::string& body)
{
    switch (status)
    {
    case 400:
        return {"apiInvalidRequest", "Invalid request", ""};
    case 401:
        return {"apiInvalidKey", "Invalid API key", ""};
    case 403:
        return {"apiKeyPermissions", "API key lacks permissions", ""};
    case 429:
    {
        // The body may be no JSON at all, or its "error" no object; `error` is then null and the
        // answer is the ordinary rate limit.
        const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body);
        const Poco::JSON::Object::Ptr error = reply ? reply->getObject("error") : nullptr;
        // Dereferences `error` without a test, so it may be called only behind a null check, as
        // the condition below does by short circuit.
        const auto is = [&error](const char* key)
        {
            // The type is tested before the value is read, so a numeric or null member counts as
            // no match.
            return error->has(key) && error->get(key).isString() &&
                   error->getValue<std::string>(key) == "insufficient_quota";
        };
        // 429 stands for two situations the user must handle differently: waiting helps with a
        // rate limit but not with a used-up quota. The marker is accepted in either member, "code"
        // or "type".
        if (error && (is("code") || is("type")))
            return {"apiQuotaExceeded", "API quota exceeded - check your plan and billing details",
                    ""};
        return {"apiRateLimited", "Rate limited - please wait a moment and retry", ""};
    }
    case 500:
        return {"apiServerError", "API server error - try again later", ""};
    case 503:
        return {"apiServiceUnavailable", "Service temporarily unavailable", ""};
    default:
    {
        // Status 502 with the detail "Bad gateway" gives the argument "502: Bad gateway" and the
        // message "API error (502: Bad gateway)"; without a detail both hold the number alone.
        std::string arg = std::to_string(status);
        if (!detail.empty())
            arg += ": " + detail;
        return {"apiError", "API error (" + arg + ")", arg};
    }
    }
}

// Reads a leading whole number in the manner of strtol: blanks, an optional sign, digits, and
// whatever follows is ignored. " 45s" gives 45, "5" and "-3" give 10, and "", "abc" and a number
// beyond int give 300. The result is never below 10.
int parseRequestTimeout(const std::string& text)
{
    constexpr int Default = 300;
    std::size_t pos = 0;
    // The cast is needed because std::isspace and std::isdigit are undefined for negative values,
    // which a plain char can hold for bytes above 0x7F.
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    // The increment inside the index reads the sign and steps past it at once. Blanks after the
    // sign are not skipped, so "- 5" has no digits and gives the default.
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    long long value = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
         ++pos, ++digits)
    {
        value = value * 10 + (text[pos] - '0');
        // Checked after each digit, so `value` stays small enough that the next multiplication
        // cannot overflow long long. One more than INT_MAX is let through because, negated, it is
        // the valid INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return Default;
    }
    // Counting digits tells "0", a real number that is raised to 10, from text without any number,
    // which gets the default.
    if (digits == 0)
        return Default;
    if (negative)
        value = -value;
    // Rejects the value the loop let pass for the sake of the negative case: with a 32-bit int,
    // "2147483648" gives the default, while "-2147483648" goes on and becomes 10.
    if (value > INT_MAX || value < INT_MIN)
        return Default;
    // Everything up to 10, zero and negative numbers included, becomes 10, so zero does not mean
    // "no timeout".
    return value < 11 ? 10 : static_cast<int>(value);
}

// Writes the optional parameters according to what the provider has refused so far in this loop.
// The pointer is passed by value but shares the object, so the caller's body is changed; it must
// not be null.
void addSamplingParameters(Poco::JSON::Object::Ptr body, const AIToolLoopState& loop)
{
    if (!loop.temperatureRejected)
        body->set("temperature", 0.1);
    // Left out entirely at first, and sent as an explicit "none" once adjustForRejectedParameter
    // has set the flag.
    if (loop.reasoningEffortNone)
        body->set("reasoning_effort", "none");
}

// Learns from a 400 which parameter the provider refused and records it in `loop`. True means that
// a new request would differ, so the body has to be built again with addSamplingParameters. Flags
// are only ever switched on here, so with one `loop` this answers true at most twice and cannot
// cause endless repeats.
bool adjustForRejectedParameter(AIToolLoopState& loop, int status, const std::string& body)
{
    if (status != 400)
        return false;
    // Stays empty when the body is not JSON, has no error object or names no parameter as text.
    // Neither branch below then applies, and the 400 counts as an ordinary error.
    std::string param;
    if (const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(body))
        if (const Poco::JSON::Object::Ptr error = reply->getObject("error"))
            if (error->has("param") && error->get("param").isString())
                param = error->getValue<std::string>("param");

    bool changed = false;
    // The chained assignment sets the flag and the result together. A second complaint about the
    // same parameter finds the flag set and answers false, since another attempt would send the
    // same thing.
    if (param == "reasoning_effort" && !loop.reasoningEffortNone)
        changed = loop.reasoningEffortNone = true;
    else if (param == "temperature" && !loop.temperatureRejected)
        changed = loop.temperatureRejected = true;
    // By now `param` is one of the two names tested above, so no arbitrary text from the reply
    // gets into the log here.
    if (changed)
        LOG_WRN("AIChat: provider rejected '" << param << "' for request [" << loop.requestId
                                              << "]; sending it again with that changed");
    return changed;
}

// ---- Design list ------------------------------------------------------------------------------

namespace
{

// Keeps the order of first appearance. The linear search is cheap enough because parseDesignInfo
// limits how many entries it looks at.
template <typename T> void appendOnce(std::vector<T>& list, const T& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Makes one line of free text: runs of blanks and control characters become one space, the ends
// are trimmed, and the length is held to about 300 bytes. A line break, "Soft", two tabs and
// "watercolour" give "Soft watercolour".
std::string normalizeArtDirection(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        // From 300 bytes on, only UTF-8 continuation bytes (0x80 to 0xBF) are still taken, so a
        // character begun before the limit is completed. A three-byte character whose first byte
        // is number 300 ends at 302, and the next character stops the loop. The bound of 304 ends
        // the text even when malformed input goes on with continuation bytes.
        if (out.size() >= 304 || (out.size() >= 300 && (byte < 0x80 || byte > 0xBF)))
            break;
        // Covers the space, the control characters below it and DEL. With a signed char the bytes
        // of non-ASCII characters would be negative and count as blank, hence the unsigned copy.
        const bool blank = byte < 0x21 || byte == 0x7F;
        if (blank)
        {
            // Drops leading blanks and adds nothing for further blanks in a run.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        }
        else
            out += c;
    }
    // The text, or the cut at the limit, may have ended on a blank.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

// Reads the design list leniently: missing sections, unknown names and entries of the wrong type
// are skipped, and null gives a default DesignInfo. The sections are read in a fixed order, so
// when a Poco exception ends the reading, the sections after that point keep their defaults.
DesignInfo parseDesignInfo(const Poco::JSON::Object::Ptr& values)
{
    DesignInfo info;
    if (!values)
        return info;
    try
    {
        // getArray gives null for a missing member, which skips the section. The limit of 100
        // counts entries looked at, not names kept, so duplicates and unknown names use it up too.
        if (const Poco::JSON::Array::Ptr layouts = values->getArray("layouts"))
            for (std::size_t i = 0; i < std::min<std::size_t>(layouts->size(), 100); ++i)
            {
                const Poco::Dynamic::Var entry = layouts->get(static_cast<unsigned>(i));
                // extract throws on any other type, so the type test has to come first; one odd
                // entry then does not end the whole reading.
                if (entry.isString() && AIUtil::isKnownLayoutName(entry.extract<std::string>()))
                    appendOnce(info.layouts, entry.extract<std::string>());
            }
        if (const Poco::JSON::Array::Ptr masters = values->getArray("masters"))
            for (std::size_t i = 0; i < std::min<std::size_t>(masters->size(), 50); ++i)
            {
                const Poco::JSON::Object::Ptr master = masters->getObject(static_cast<unsigned>(i));
                // An entry that is not an object arrives as null and is passed over like one
                // without a role.
                if (!master || !master->has("role"))
                    continue;
                const std::string role = JsonUtil::getJSONValue<std::string>(master, "role");
                // "other" tells nothing about what a master is for, so it is treated like an empty
                // role.
                if (!role.empty() && role != "other")
                    appendOnce(info.masterRoles, role);
            }
        if (values->has("artDirection") && values->get("artDirection").isString())
            info.artDirection =
                normalizeArtDirection(values->getValue<std::string>("artDirection"));
        if (const Poco::JSON::Object::Ptr budgets = values->getObject("budgets"))
        {
            // Sets a field only for a positive number, so an empty optional means that the design
            // states no limit. {"maxSlides": "12", "maxItemLength": 0} sets maxSlides to 12 and
            // leaves maxItemLength empty.
            const auto read = [&budgets](const char* key, std::optional<std::int32_t>& field)
            {
                int value = 0;
                // Converted as the JSON helper converts: a budget given as text counts too.
                if (budgets->has(key) && JsonUtil::findJSONValue(budgets, key, value) && value > 0)
                    field = value;
            };
            read("maxSlides", info.maxSlides);
            read("maxItemsPerBullets", info.maxItemsPerBullets);
            read("maxItemLength", info.maxItemLength);
            read("maxTitleLength", info.maxTitleLength);
        }
    }
    catch (const Poco::Exception& ex)
    {
        // A value of the wrong kind leaves what was read so far.
        LOG_WRN("AIChat: design list has values of the wrong kind: " << ex.displayText());
    }
    return info;
}
