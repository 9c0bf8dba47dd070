// Slide decks that the AI assistant builds: the vocabulary of an outline and of a written slide
// (parts, intents and their block rules, the limits of one request), the checks the model's
// outlines and slides pass, the texts' measures and emphasis, the slide prompt, and the slide
// commands a written slide becomes.
//
// The road of a deck: the model proposes an outline (`validateOutline`); the user approves it and
// it is normalised (`normalizeOutline`); for each entry the model gets `buildSlidePrompt` and
// writes one slide (`validateSlide`), which becomes one transform (`buildSlideTransform`) whose
// image commands turn into loading placeholders and image jobs
// (`rewriteGenerateImageCommands`).
//
// Lengths are UTF-16 code units of the UTF-8 text (`utf16Length`), the unit of the page and of
// every text position the engine is given. Messages are written for the model to read.
//
// Threads: nothing here keeps state or takes a lock; the tables are constants. Any thread may
// call, on JSON objects no other thread changes meanwhile. Nothing throws for any input
// (running out of memory aside).
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DeckSpec
{

/// The limits of one request's deck. A length equal to its limit passes.
struct DeckBudgets
{
    std::int32_t maxSlides = 30;         ///< entries of an outline
    std::int32_t maxItemsPerBullets = 6; ///< items of one bullets block
    std::int32_t maxItemLength = 200;    ///< a bullet item, a text block, an image's alt text
    std::int32_t maxTitleLength = 200;   ///< the deck title and each slide title
    std::int32_t maxGistLength = 300;    ///< an outline entry's gist
    std::int32_t maxNotesLength = 8000;  ///< a slide's speaker notes and an image brief
};

/// What a slide of one intent holds, and the layout it gets.
struct IntentSpec
{
    std::string_view name;
    std::string_view layout;
    std::int32_t minBullets;
    std::int32_t maxBullets;
    std::int32_t minText;
    std::int32_t maxText;
    bool needsImage;
    bool needsBody; ///< a content intent: it stands only on the part "body"
};

inline constexpr std::array<IntentSpec, 10> Intents{{
    {"title", "AUTOLAYOUT_TITLE", 0, 0, 0, 1, false, false},
    {"agenda", "AUTOLAYOUT_TITLE_CONTENT", 1, 1, 0, 0, false, true},
    {"bullets", "AUTOLAYOUT_TITLE_CONTENT", 1, 1, 0, 0, false, true},
    {"two-column", "AUTOLAYOUT_TITLE_2CONTENT", 2, 2, 0, 0, false, true},
    {"comparison", "AUTOLAYOUT_TITLE_2CONTENT", 2, 2, 0, 0, false, true},
    {"quote", "AUTOLAYOUT_TITLE_CONTENT", 0, 0, 1, 1, false, true},
    {"big-number", "AUTOLAYOUT_TITLE_CONTENT", 0, 0, 1, 1, false, true},
    {"image", "AUTOLAYOUT_TITLE_CONTENT", 0, 0, 0, 0, true, true},
    {"section", "AUTOLAYOUT_TITLE_ONLY", 0, 0, 0, 0, false, false},
    {"closing", "AUTOLAYOUT_TITLE", 0, 0, 0, 1, false, false},
}};

/// The four parts of a deck, compared exactly.
inline constexpr std::array<std::string_view, 4> Parts{"opening", "divider", "body", "closing"};

/// The row of `Intents` named exactly `name`, or null.
[[nodiscard]] const IntentSpec* findIntent(std::string_view name);

/// "opening, divider, body, closing".
[[nodiscard]] std::string partNames();

/// The intent names in table order, joined by ", ".
[[nodiscard]] std::string intentNames();

/// "Slide {index+1}: " for an empty intent, else "Slide {index+1} (intent \"{intent}\"): ".
[[nodiscard]] std::string slidePrefix(std::int32_t index, std::string_view intent);

/// The message for a content intent on a part other than "body"; none otherwise.
[[nodiscard]] std::optional<std::string> checkBodyPart(std::int32_t index, std::string_view part,
                                                       const IntentSpec& intent);

/// Checks a proposed outline: {"title": optional text, "slides": 1 to maxSlides entries with
/// "part", "intent", a non-empty "title" and an optional "gist"}. None when it passes, else the
/// first failure.
[[nodiscard]] std::optional<std::string> validateOutline(const Poco::JSON::Object::Ptr& outline,
                                                         const DeckBudgets& budgets);

/// Checks one written slide (`index` its zero-based place in the outline): the entry fields, its
/// blocks, an image slide's "image" and the notes. None when it passes, else the first failure.
[[nodiscard]] std::optional<std::string>
validateSlide(const Poco::JSON::Object::Ptr& slide, std::int32_t index, const DeckBudgets& budgets);

/// The blocks of a slide against its intent's row (`intent` as read from the slide). Empty text
/// when they pass, else the message. Called by `validateSlide`.
[[nodiscard]] std::string validateBlocks(const Poco::JSON::Object::Ptr& slide, std::int32_t index,
                                         std::string_view intent, const IntentSpec& row,
                                         const DeckBudgets& budgets);

/// The limits sentence that ends the write_slide tool's description (begins with two line feeds).
[[nodiscard]] std::string limitsText(const DeckBudgets& budgets);

// ---------------------------------------------------------------------------------------------
// Text measures and emphasis.

/// A field as text: a string itself; a number, a boolean, an array or an object its JSON text;
/// empty for a null object, a missing key, a JSON null or a value that cannot be converted.
[[nodiscard]] std::string stringField(const Poco::JSON::Object::Ptr& object,
                                      const std::string& key);

/// UTF-16 code units of UTF-8 bytes. A character above U+FFFF counts 2; a stray byte counts 1;
/// a sequence cut short by the end counts from the bytes there are. Reads only the given bytes.
[[nodiscard]] std::uint64_t utf16Length(const char* data, std::size_t size);
[[nodiscard]] inline std::uint64_t utf16Length(std::string_view text)
{
    return utf16Length(text.data(), text.size());
}

/// A styled range of a text, in UTF-16 code units, `end` excluded.
struct StyleSpan
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool bold = false;
    bool italic = false;

    bool operator==(const StyleSpan&) const = default;
};

/// One paragraph without its emphasis markers, and its styled ranges: sorted, non-empty, not
/// overlapping, each bold or italic or both.
struct StyledText
{
    std::string text;
    std::vector<StyleSpan> spans;
};

/// Removes the star markers of one paragraph: "*italic*", "**bold**", "***both***". Runs of
/// stars pair left to right, one and three stars for italic, two and three for bold; a marker
/// without a partner, and a run of four or more stars, stays in the text.
[[nodiscard]] StyledText parseEmphasis(std::string_view text);

/// A styled range of one paragraph of several; positions count from that paragraph's start.
struct ParagraphSpan
{
    std::int32_t paragraph = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool bold = false;
    bool italic = false;

    bool operator==(const ParagraphSpan&) const = default;
};

/// Several paragraphs without their markers, joined by line feeds, with the spans of each.
struct StyledParagraphs
{
    std::string text;
    std::vector<ParagraphSpan> spans;
};

/// `parseEmphasis` of each paragraph; empty paragraphs count.
[[nodiscard]] StyledParagraphs parseParagraphs(const std::vector<std::string>& paragraphs);

// ---------------------------------------------------------------------------------------------
// Slide commands.

/// What the chat request contributes to every slide of its deck.
struct SlideStyle
{
    bool hasDesignTemplate = false; ///< a design template was chosen: titles keep its look
    std::string artDirection;       ///< the chosen design's image style; empty for none
};

/// The approved outline as the deck expansion uses it: "title", and "slides" holding for each
/// object entry exactly "part", "intent", "title" and "gist" as texts; titles and gists with
/// every NUL, line feed and carriage return made a blank. Other fields are dropped.
[[nodiscard]] Poco::JSON::Object::Ptr normalizeOutline(const Poco::JSON::Object::Ptr& outline);

/// The transform, as compact JSON text, that adds a written slide at the end of the presentation
/// and fills it; with `slidesBuilt` 0 it fills the current slide instead. A null slide or an
/// unknown intent gives no slide commands.
[[nodiscard]] std::string buildSlideTransform(const Poco::JSON::Object::Ptr& slide,
                                              std::int32_t slidesBuilt, const SlideStyle& style);

/// Appends the commands of one slide: layout, title, blocks, image request, notes, formatting,
/// part and intent.
void appendSlideCommands(Poco::JSON::Array::Ptr commands, const Poco::JSON::Object::Ptr& slide,
                         bool reuseCurrentSlide, const SlideStyle& style);

/// {"Transforms":{"SlideCommands": commands}} as compact JSON text.
[[nodiscard]] std::string wrapSlideCommands(const Poco::JSON::Array::Ptr& commands);

/// Appends {name: value} with the value a JSON string.
void appendCommand(Poco::JSON::Array::Ptr commands, const std::string& name,
                   const std::string& value);

/// Appends one "EditTextObject.{objectIndex}" that selects each span and makes it bold and/or
/// italic; nothing for no spans.
void addEmphasisCommands(Poco::JSON::Array::Ptr commands, std::int32_t objectIndex,
                         const std::vector<ParagraphSpan>& spans);

/// Appends one "EditTextObject.{objectIndex}" that selects the object's whole text and applies
/// the engine command (its arguments after a blank).
void addTextObjectCommand(Poco::JSON::Array::Ptr commands, std::int32_t objectIndex,
                          const std::string& command);

/// The user message of one write_slide request: the slide's place in the deck and its outline
/// fields, and the reason the previous attempt was rejected when there is one.
[[nodiscard]] std::string buildSlidePrompt(const Poco::JSON::Object::Ptr& slide,
                                           std::size_t slideNumber, std::size_t slideCount,
                                           const std::string& rejection);

/// buildSlideTransform and buildSlidePrompt by the names the slide rounds use for them.
[[nodiscard]] inline std::string compileSlide(const Poco::JSON::Object::Ptr& slide,
                                              std::int32_t slidesBuilt, bool hasDesignTemplate,
                                              const std::string& artDirection)
{
    return buildSlideTransform(slide, slidesBuilt, SlideStyle{hasDesignTemplate, artDirection});
}
[[nodiscard]] inline std::string slidePrompt(const Poco::JSON::Object::Ptr& slide,
                                             std::size_t slideNumber, std::size_t slideCount,
                                             const std::string& failure)
{
    return buildSlidePrompt(slide, slideNumber, slideCount, failure);
}

// ---------------------------------------------------------------------------------------------
// Image commands.

/// One picture to generate, and where it goes.
struct ImageInsertion
{
    std::int32_t slideIndex = 0;  ///< the slide current where the command stands
    std::int32_t objectIndex = 0; ///< the N of "GenerateImage.N"
    std::string prompt;
    std::string alt;

    bool operator==(const ImageInsertion&) const = default;
};

/// Replaces, in place, every "GenerateImage.N" member of the transform's slide commands by
/// "InsertImage.N" whose value is `placeholderUrl`, and returns one insertion per replaced
/// member in the order met. The slide each stands on follows the jumps, insertions and
/// deletions before it, from slide `currentSlide` of a document of `slideCount` slides (the
/// engine applies a transform from the view's current slide). A member whose N is not a
/// number, and a jump that is not one, are logged at WRN and change nothing.
[[nodiscard]] std::vector<ImageInsertion>
rewriteGenerateImageCommands(const Poco::JSON::Object::Ptr& transform, std::int32_t slideCount,
                             const std::string& placeholderUrl, std::int32_t currentSlide = 0);

} // namespace DeckSpec
