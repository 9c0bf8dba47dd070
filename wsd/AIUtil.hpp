// The AI assistant's pure helpers around the model's tool calls: the slide-command and layout
// vocabulary of presentation transforms, lenient reading of tool arguments, and the checks a
// transform passes before it is offered to the user or sent to the kit.
//
// - `validateTransform` checks the shape the kit's transform command understands; its messages
//   go back to the model so it can correct its call.
// - `checkTransformSafety` lets through only the members, slide commands and engine commands the
//   model is taught, so no model text names a file, runs a script or saves elsewhere. The chat
//   session never sends a transform it refuses, whatever the retries.
//
// Threads: nothing here keeps state; the tables are constants and `slideCommandReference` is
// built once, thread-safely, on first use. The JSON objects passed in are only read (none is
// shared with another thread meanwhile). Nothing throws for any JSON input.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AIUtil
{

/// One slide command of the "SlideCommands" vocabulary. `group` and `description` are empty for
/// the commands that the reference text leaves out; a description of several lines holds line
/// feeds between them, none after the last.
struct SlideCommandSpec
{
    std::string_view name;
    bool modelAllowed;
    std::string_view group;
    std::string_view description;
};

/// One automatic slide layout: the engine's layout number and its title and content
/// placeholders.
struct LayoutSpec
{
    std::string_view name;
    std::int32_t id;
    std::int32_t placeholderCount;
    std::string_view description;
};

namespace internal
{
inline constexpr std::string_view Navigation = "Navigation:";
inline constexpr std::string_view SlideManagement =
    "Slide management (inserts after current slide and jumps to new slide):";
inline constexpr std::string_view Layout = "Layout (applied to current slide):";
inline constexpr std::string_view TextContent = "Text content:";
inline constexpr std::string_view ImageGeneration =
    "Image generation (inserts AI-generated image into a placeholder):";
inline constexpr std::string_view ObjectSelection = "Object selection:";
inline constexpr std::string_view RichText = "Rich text editing:";
} // namespace internal

/// The slide commands, in the order of the reference text.
inline constexpr std::array<SlideCommandSpec, 20> SlideCommandSpecs{{
    {"JumpToSlide", true, internal::Navigation,
     "- {\"JumpToSlide\": N} - jump to 0-based slide index; use \"last\" for last slide"},
    {"JumpToSlideByName", true, internal::Navigation,
     "- {\"JumpToSlideByName\": \"name\"} - jump to named slide"},
    {"InsertMasterSlide", true, internal::SlideManagement,
     "- {\"InsertMasterSlide\": N} - insert slide based on master slide at index N"},
    {"InsertMasterSlideByName", true, internal::SlideManagement,
     "- {\"InsertMasterSlideByName\": \"name\"} - insert slide by master slide name"},
    {"DeleteSlide", true, internal::SlideManagement,
     "- {\"DeleteSlide\": N} - delete slide at index; use \"\" for current slide"},
    {"DuplicateSlide", true, internal::SlideManagement,
     "- {\"DuplicateSlide\": N} - duplicate slide at index; use \"\" for current"},
    {"MoveSlide", true, internal::SlideManagement,
     "- {\"MoveSlide\": N} - move current slide to position N\n"
     "- {\"MoveSlide.X\": N} - move slide at index X to position N"},
    {"RenameSlide", true, internal::SlideManagement,
     "- {\"RenameSlide\": \"name\"} - rename current slide (must be unique)"},
    {"ChangeLayoutByName", true, internal::Layout,
     "- {\"ChangeLayoutByName\": \"name\"} - set layout by name"},
    {"ChangeLayout", true, internal::Layout, "- {\"ChangeLayout\": N} - set layout by numeric ID"},
    {"SetText", true, internal::TextContent,
     "- {\"SetText.N\": \"text\"} - set text of placeholder N on current slide (0=title, 1=first "
     "content, 2=second content, etc.). Use \\n for paragraph breaks."},
    {"SetNotes", true, internal::TextContent,
     "- {\"SetNotes\": \"text\"} - set the speaker notes of the current slide"},
    {"GenerateImage", true, internal::ImageGeneration,
     "- {\"GenerateImage.N\": \"prompt\"} - generate an image from the text prompt using the AI "
     "image provider and insert it into placeholder N on the current slide, replacing the "
     "placeholder content. N is the 0-based object index (same as SetText.N). A loading "
     "placeholder is inserted immediately when the transform is applied, then the real image "
     "progressively replaces it after generation completes. Use descriptive prompts for best "
     "results. Example: {\"GenerateImage.1\": \"A modern office building with glass facade at "
     "sunset, professional photography\"}"},
    {"MarkObject", true, internal::ObjectSelection,
     "- {\"MarkObject\": N} - select object at index on current slide"},
    {"UnMarkObject", true, internal::ObjectSelection,
     "- {\"UnMarkObject\": N} - deselect object at index"},
    {"EditTextObject", true, internal::RichText,
     "- {\"EditTextObject.N\": [...]} - edit text object N with sub-commands:\n"
     "  - {\"SelectText\": []} - select all text; [para] selects paragraph; "
     "[para,startChar,endPara,endChar] selects range; [para,char] positions cursor\n"
     "  - {\"SelectParagraph\": N} - select paragraph N\n"
     "  - {\"InsertText\": \"text\"} - insert/replace text at selection\n"
     "  - {\"KemoCommand\": \"cmd\"} - apply KEMO command to selection"},
    {"KemoCommand", true, {}, {}},
    {"ApplyTemplate", false, {}, {}},
    {"SetSlidePart", true, {}, {}},
    {"SetSlideIntent", true, {}, {}},
}};

/// The automatic layouts, in the order of the reference text (not of their ids).
inline constexpr std::array<LayoutSpec, 16> LayoutSpecs{{
    {"AUTOLAYOUT_TITLE", 0, 2, "title + subtitle. Use for opening or closing slides."},
    {"AUTOLAYOUT_TITLE_CONTENT", 1, 2,
     "title + one content area below. The default layout for bullet points, text, or a single "
     "diagram."},
    {"AUTOLAYOUT_TITLE_2CONTENT", 3, 3,
     "title + two content areas side by side. Use for comparisons, pros/cons, or before/after."},
    {"AUTOLAYOUT_TITLE_CONTENT_2CONTENT", 12, 4,
     "title + one large content left + two smaller content areas stacked right."},
    {"AUTOLAYOUT_TITLE_CONTENT_OVER_CONTENT", 14, 3,
     "title + two content areas stacked vertically. Use when two blocks need equal width."},
    {"AUTOLAYOUT_TITLE_2CONTENT_CONTENT", 15, 4,
     "title + two smaller content areas stacked left + one large content right."},
    {"AUTOLAYOUT_TITLE_2CONTENT_OVER_CONTENT", 16, 4,
     "title + two content areas side by side over one full-width content area."},
    {"AUTOLAYOUT_TITLE_4CONTENT", 18, 5,
     "title + four content areas in a 2x2 grid. Use for dashboards or quadrant layouts."},
    {"AUTOLAYOUT_TITLE_ONLY", 19, 1,
     "title only, no content placeholders. Use for section dividers or title cards."},
    {"AUTOLAYOUT_NONE", 20, 0,
     "blank slide, no placeholders at all. Use for fully custom or image-only slides."},
    {"AUTOLAYOUT_ONLY_TEXT", 32, 1,
     "one centered text area, no title. Use for quotes, key statements, or transition text."},
    {"AUTOLAYOUT_TITLE_6CONTENT", 34, 7, "title + six content areas in a 3x2 grid."},
    {"AUTOLAYOUT_VTITLE_VCONTENT", 28, 2,
     "vertical title + vertical content. For vertical/CJK text."},
    {"AUTOLAYOUT_VTITLE_VCONTENT_OVER_VCONTENT", 27, 3,
     "vertical title + two vertical content areas."},
    {"AUTOLAYOUT_TITLE_VCONTENT", 29, 2, "horizontal title + vertical content below."},
    {"AUTOLAYOUT_TITLE_2VTEXT", 30, 3, "title + two vertical text columns."},
}};

/// The command that a slide-command key names: the key's part before its first "." (the whole
/// key without one) compared exactly with the names of `SlideCommandSpecs`. Null when none
/// matches, so also for an empty key or one that begins with ".".
[[nodiscard]] const SlideCommandSpec* findSlideCommand(std::string_view key);

/// True only for a key naming a command that the model may not write ("ApplyTemplate", with or
/// without a suffix); false for unknown names.
[[nodiscard]] bool isServerOnlySlideCommand(std::string_view key);

/// True when `name` is exactly one of the `LayoutSpecs` names.
[[nodiscard]] bool isKnownLayoutName(std::string_view name);

/// The kit's insert-file folder as the engine reads it, and the loading picture the assistant
/// stages there.
inline constexpr std::string_view InsertFileUrlPrefix = "file:///tmp/user/docs/insertfile/";
inline constexpr std::string_view PlaceholderImageName = "ai-loading-placeholder.png";

/// The name the assistant stages its `number`-th generated image under, `hex` being eight
/// random hexadecimal digits: "ai_<hex>_<number>.png".
[[nodiscard]] std::string assistantImageName(std::string_view hex, std::size_t number);

/// True only for an image the assistant stages itself: the insert-file folder's URL followed by
/// the loading picture's name or a name `assistantImageName` makes.
[[nodiscard]] bool isAssistantImageUrl(std::string_view url);

/// The slide commands and layouts as the model reads them in the transform tool's description.
/// Built on the first call; the reference stays valid until the process ends.
[[nodiscard]] const std::string& slideCommandReference();

/// Tool-argument texts above this size are refused unparsed.
inline constexpr std::size_t MaxToolArgumentsBytes = 1024 * 1024;

/// Reads the arguments text of a tool call as one JSON object: the object from the text's first
/// "{" on (so a sentence before it is ignored), or else, when the whole text is a JSON array,
/// the union of its object elements (a later element's key replaces an earlier one's; other
/// elements are skipped). True with `args` replaced; false with `args` untouched for any other
/// value, for broken JSON and for a text over `MaxToolArgumentsBytes` (logged at ERR with the
/// text's size and first 200 bytes). Never throws.
[[nodiscard]] bool parseLenientArgs(std::string_view text, Poco::JSON::Object::Ptr& args);

/// `text` with every raw tab, carriage return and line feed inside a JSON string written as its
/// escape ("\t", "\r", "\n"); outside strings nothing changes. A double quote opens or closes a
/// string unless a backslash escapes it, and a backslash escapes exactly the next character.
[[nodiscard]] std::string escapeControlsInStrings(std::string_view text);

/// True for an A1 cell ("B2"), or with `allowRange` also an A1 range ("A1:D100"), either
/// optionally after a sheet name of ASCII letters, digits and "_" and a "!" ("Sheet_1!B2"):
/// what a tool may splice into a kit command as a cell or a range.
[[nodiscard]] bool isCellReference(std::string_view text, bool allowRange);

/// True for a non-empty text of ASCII letters only: a structure filter name.
[[nodiscard]] bool isFilterName(std::string_view text);

/// The JSON array that the whole of `text` is; null for any other value or malformed JSON.
/// Never throws.
[[nodiscard]] Poco::JSON::Array::Ptr parseArray(std::string_view text);

/// Checks that a transform payload has the shape the kit's transform command understands: a
/// "Transforms" object and/or a top-level "KemoCommand", and in "Transforms" an optional
/// "SlideCommands" array of non-empty objects whose keys name known slide commands. Empty when
/// the payload passes; else the first failure as a sentence for the model.
[[nodiscard]] std::optional<std::string>
validateTransform(const Poco::JSON::Object::Ptr& transform);

/// The engine commands the model is taught, the only ones a transform of the model may run.
inline constexpr std::array<std::string_view, 22> AllowedEngineCommands{
    ".kemo:Bold",          ".kemo:Italic",           ".kemo:Underline",   ".kemo:Strikeout",
    ".kemo:Shadowed",      ".kemo:OutlineFont",      ".kemo:SuperScript", ".kemo:SubScript",
    ".kemo:DefaultBullet", ".kemo:DefaultNumbering", ".kemo:LeftPara",    ".kemo:CenterPara",
    ".kemo:RightPara",     ".kemo:JustifyPara",      ".kemo:SpacePara1",  ".kemo:SpacePara15",
    ".kemo:SpacePara2",    ".kemo:CharFontName",     ".kemo:FontHeight",  ".kemo:Color",
    ".kemo:CharBackColor", ".kemo:TrackChanges",
};

/// Checks a transform that the model wrote against what the model may do: top-level members
/// "Transforms" and "KemoCommand" only; in "Transforms" only "SlideCommands", "ReplaceText" and
/// "ContentControls.ByIndex.<n>", "ContentControls.ByTag.<tag>", "ContentControls.ByAlias.<alias>";
/// slide commands of `SlideCommandSpecs`, "EditTextObject" holding only the sub-commands
/// "SelectText", "SelectParagraph", "InsertText" and "KemoCommand"; and every engine command,
/// wherever it stands (a "KemoCommand" member at any depth: at the top level, in a slide
/// command, inside "EditTextObject", in a content control or a replacement), one of
/// `AllowedEngineCommands`. A command is a text or an object with the text "name" and optional
/// "arguments"; its name is the text before the first blank, "?" or "{", and what follows it
/// ("?Name:type=value&..." percent-encoded, or a JSON object) and the "arguments" object (of
/// {"type", "value"} members) are its arguments: each has a name of letters, digits, "_" and
/// ".", a value of its type (string, boolean, long or float) without control characters, and
/// no value that names a file or a URL, unless it is an image the assistant staged
/// (`isAssistantImageUrl`). The slide commands that look a name up ("ApplyTemplate" and the
/// "...ByName" ones) name no file or URL either. Empty when the transform passes; else the
/// first refusal as a sentence for the model.
[[nodiscard]] std::optional<std::string>
checkTransformSafety(const Poco::JSON::Object::Ptr& transform);

} // namespace AIUtil
