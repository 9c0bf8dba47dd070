// Deck outlines and written slides: checks, text measures, slide prompts and slide commands.
#include "wsd/DeckSpec.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"

#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <sstream>

namespace DeckSpec
{

namespace
{
/// The text of a JSON value: false for an empty value (JSON null) and for one that cannot be
/// converted. Arrays and objects give their compact JSON text.
bool toText(const Poco::Dynamic::Var& value, std::string& text)
{
    if (value.isEmpty())
        return false;
    try
    {
        if (value.type() == typeid(Poco::JSON::Object::Ptr) ||
            value.type() == typeid(Poco::JSON::Array::Ptr))
        {
            std::ostringstream os;
            Poco::JSON::Stringifier::stringify(value, os, 0);
            text = os.str();
        }
        else
            text = value.convert<std::string>();
        return true;
    }
    catch (const std::exception&)
    {
        // The caller's text is still unchanged here, because it is assigned only after a
        // conversion succeeds; stringField relies on that to return an empty string.
        return false;
    }
}

/// Whether a text is longer than a limit (a negative limit admits nothing).
bool exceeds(std::string_view text, std::int32_t limit)
{
    // The sign is tested before the cast: -1 as an unsigned 64-bit number would be huge and let
    // every text through.
    return limit < 0 || utf16Length(text) > static_cast<std::uint64_t>(limit);
}

std::string decimal(std::int64_t value)
{
    return std::to_string(value);
}

/// NUL, line feed and carriage return become blanks; nothing else changes.
std::string singleLine(std::string text)
{
    // Each character is replaced one for one, so the length stays the same and "\r\n" becomes two
    // blanks.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string joinNames(auto names)
{
    std::string text;
    for (const std::string_view name : names)
    {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

/// The checks an outline entry and a written slide share: part, intent, its part, title.
std::optional<std::string> checkEntry(const Poco::JSON::Object::Ptr& entry, std::int32_t index,
                                      const DeckBudgets& budgets)
{
    // Part and intent come first, and their messages name no intent, since none has been confirmed
    // yet. Once the intent is found in the table, the later messages can quote it.
    const std::string part = stringField(entry, "part");
    if (std::find(Parts.begin(), Parts.end(), part) == Parts.end())
        return slidePrefix(index, {}) + "\"part\" must be one of " + partNames() + '.';

    const std::string intent = stringField(entry, "intent");
    const IntentSpec* row = findIntent(intent);
    if (!row)
        return slidePrefix(index, {}) + "\"intent\" must be one of " + intentNames() + '.';

    if (auto message = checkBodyPart(index, part, *row))
        return message;

    const std::string title = stringField(entry, "title");
    // stringField returns an empty string for a missing or null title, so this one test covers
    // those as well.
    if (title.empty())
        return slidePrefix(index, intent) + "\"title\" is required and must be a non-empty string.";
    // The title is measured as written, emphasis stars included, while block texts are measured
    // without them.
    if (exceeds(title, budgets.maxTitleLength))
        return slidePrefix(index, intent) + "title exceeds " + decimal(budgets.maxTitleLength) +
               " characters.";
    return std::nullopt;
}

/// The message when a block count lies outside its intent's range; empty otherwise.
std::string checkBlockCount(std::int64_t count, std::int32_t min, std::int32_t max,
                            std::string_view kind)
{
    if (count >= min && count <= max)
        return {};
    // A range of 1 to 1 with 2 found reads "needs exactly 1 text block(s), found 2." The caller
    // puts the slide prefix in front.
    if (min == max)
        return "needs exactly " + decimal(min) + ' ' + std::string(kind) + " block(s), found " +
               decimal(count) + '.';
    return "allows " + decimal(min) + " to " + decimal(max) + ' ' + std::string(kind) +
           " block(s), found " + decimal(count) + '.';
}

/// Appends {name: value}.
void appendMember(Poco::JSON::Array::Ptr commands, const std::string& name,
                  const Poco::Dynamic::Var& value)
{
    // Each command gets an object of its own, so the array fixes the order of the commands; the
    // members of one JSON object would not keep it.
    Poco::JSON::Object::Ptr command = new Poco::JSON::Object();
    command->set(name, value);
    commands->add(command);
}

Poco::JSON::Object::Ptr oneMember(const std::string& name, const Poco::Dynamic::Var& value)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    object->set(name, value);
    return object;
}

std::string editTextObject(std::int32_t objectIndex)
{
    return "EditTextObject." + decimal(objectIndex);
}

/// The pieces of a text cut at every line feed; empty pieces count.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('\n', start);
        // Without a further line feed, end is npos and the length is far too large; substr cuts it
        // at the end of the text. "a\n" gives "a" and an empty piece, and an empty text gives one
        // empty piece.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

/// Text to int32 as the C library reads a leading number: white space and a sign first, the
/// digits as far as they go, the rest ignored. None without a number or out of range.
std::optional<std::int32_t> leadingInt32(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;

    // from_chars takes a minus sign but no plus sign.
    const char* first = text.data() + i - (negative ? 1 : 0);
    std::int32_t value = 0;
    // A digit is known to follow, so the only error left is a number out of range. " 12abc" gives
    // 12, "-7" gives -7 and "3000000000" gives none.
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    (void)end;
    if (error != std::errc())
        return std::nullopt;
    return value;
}

// The tracked slide position stays within int32 whatever the commands say.
std::int32_t increment(std::int32_t value)
{
    return value == std::numeric_limits<std::int32_t>::max() ? value : value + 1;
}

std::int32_t decrement(std::int32_t value)
{
    return value == std::numeric_limits<std::int32_t>::min() ? value : value - 1;
}
} // namespace

const IntentSpec* findIntent(std::string_view name)
{
    for (const IntentSpec& intent : Intents)
    {
        // Names must match exactly, including case. The result points at the table's own row, and
        // null tells the callers that the intent is unknown.
        if (intent.name == name)
            return &intent;
    }
    return nullptr;
}

std::string partNames()
{
    return joinNames(Parts);
}

std::string intentNames()
{
    std::vector<std::string_view> names;
    for (const IntentSpec& intent : Intents)
        names.push_back(intent.name);
    return joinNames(names);
}

std::string slidePrefix(std::int32_t index, std::string_view intent)
{
    // Widened before adding, so even the largest index cannot overflow. Index 0 reads "Slide 1: ".
    const std::string number = decimal(static_cast<std::int64_t>(index) + 1);
    if (intent.empty())
        return "Slide " + number + ": ";
    return "Slide " + number + " (intent \"" + std::string(intent) + "\"): ";
}

std::optional<std::string> checkBodyPart(std::int32_t index, std::string_view part,
                                         const IntentSpec& intent)
{
    // Only an intent that needs a body restricts the part; the others accept every part that
    // checkEntry has let through.
    if (!intent.needsBody || part == "body")
        return std::nullopt;
    return slidePrefix(index, intent.name) +
           "this intent needs the part \"body\", because only a body slide has room for its "
           "content. Set \"part\" to \"body\", or use the intent \"title\", \"section\" or "
           "\"closing\".";
}

std::optional<std::string> validateOutline(const Poco::JSON::Object::Ptr& outline,
                                           const DeckBudgets& budgets)
{
    if (outline.isNull())
        return "Outline must be a JSON object with a \"slides\" array.";
    // The deck title is optional here: a missing one is empty and passes, and only its length is
    // limited.
    if (exceeds(stringField(outline, "title"), budgets.maxTitleLength))
        return "The deck title exceeds " + decimal(budgets.maxTitleLength) + " characters.";

    const Poco::JSON::Array::Ptr slides = outline->getArray("slides");
    if (slides.isNull())
        return "Outline must have a \"slides\" array.";
    if (slides->size() == 0)
        return "An outline needs at least one slide.";
    // A negative limit is tested on its own, because the cast to an unsigned size would turn it
    // into a very large one.
    if (budgets.maxSlides < 0 || slides->size() > static_cast<std::size_t>(budgets.maxSlides))
        return "An outline may have at most " + decimal(budgets.maxSlides) + " slides, found " +
               decimal(static_cast<std::int64_t>(slides->size())) + '.';

    // At most maxSlides entries, so every index fits.
    for (std::size_t i = 0; i < slides->size(); ++i)
    {
        const auto index = static_cast<std::int32_t>(i);
        const Poco::JSON::Object::Ptr entry = slides->getObject(static_cast<unsigned>(i));
        if (entry.isNull())
            return "Slide " + decimal(index + 1) + " must be a JSON object.";
        if (auto message = checkEntry(entry, index, budgets))
            return message;
        // The gist may be missing, as only its length is checked. By now checkEntry has accepted
        // the intent, so the prefix can name it.
        if (exceeds(stringField(entry, "gist"), budgets.maxGistLength))
            return slidePrefix(index, stringField(entry, "intent")) + "gist exceeds " +
                   decimal(budgets.maxGistLength) + " characters.";
    }
    return std::nullopt;
}

std::optional<std::string> validateSlide(const Poco::JSON::Object::Ptr& slide, std::int32_t index,
                                         const DeckBudgets& budgets)
{
    if (slide.isNull())
        return "Slide " + decimal(static_cast<std::int64_t>(index) + 1) + " must be a JSON object.";
    if (auto message = checkEntry(slide, index, budgets))
        return message;

    const std::string intent = stringField(slide, "intent");
    const IntentSpec& row = *findIntent(intent); // checkEntry found it
    // Blocks, image and notes are checked in this order and the first problem ends the check, so
    // the caller gets a single message to act on.
    std::string message = validateBlocks(slide, index, intent, row, budgets);
    if (!message.empty())
        return message;

    const std::string prefix = slidePrefix(index, intent);
    if (row.needsImage)
    {
        // stringField accepts a null object, so the fields can be read before the image itself is
        // tested; a missing image and an empty brief give the same message.
        const Poco::JSON::Object::Ptr image = slide->getObject("image");
        const std::string brief = stringField(image, "brief");
        const std::string alt = stringField(image, "alt");
        if (image.isNull() || brief.empty() || alt.empty())
            return prefix + "an image slide needs an \"image\" object with a non-empty \"brief\" "
                            "and \"alt\".";
        // The image has no limits of its own: the alt text shares the limit of a block item, the
        // brief that of the notes.
        if (exceeds(alt, budgets.maxItemLength))
            return prefix + "image alt text exceeds " + decimal(budgets.maxItemLength) +
                   " characters.";
        if (exceeds(brief, budgets.maxNotesLength))
            return prefix + "image brief exceeds " + decimal(budgets.maxNotesLength) +
                   " characters.";
    }

    if (exceeds(stringField(slide, "notes"), budgets.maxNotesLength))
        return prefix + "notes exceed " + decimal(budgets.maxNotesLength) + " characters.";
    return std::nullopt;
}

std::string validateBlocks(const Poco::JSON::Object::Ptr& slide, std::int32_t index,
                           std::string_view intent, const IntentSpec& row,
                           const DeckBudgets& budgets)
{
    const std::string prefix = slidePrefix(index, intent);
    // Without a "blocks" member both counters stay 0 and the range checks at the end decide, so
    // only an intent whose minimums are 0 passes.
    std::int64_t bullets = 0;
    std::int64_t texts = 0;

    if (!slide.isNull() && slide->has("blocks"))
    {
        const Poco::JSON::Array::Ptr blocks = slide->getArray("blocks");
        if (blocks.isNull())
            return prefix + "\"blocks\" must be an array.";

        // Summed in 64 bits, so two large limits cannot overflow. Checking the total first also
        // means that an oversized array is refused before its blocks are read.
        const std::int64_t allowed = static_cast<std::int64_t>(row.maxBullets) + row.maxText;
        const auto count = static_cast<std::int64_t>(blocks->size());
        if (count > allowed)
            return prefix + "allows at most " + decimal(allowed) + " block(s), found " +
                   decimal(count) + '.';

        for (std::size_t j = 0; j < blocks->size(); ++j)
        {
            const Poco::JSON::Object::Ptr block = blocks->getObject(static_cast<unsigned>(j));
            if (block.isNull())
                return prefix + "block " + decimal(static_cast<std::int64_t>(j) + 1) +
                       " must be an object.";

            const std::string kind = stringField(block, "kind");
            if (kind == "bullets")
            {
                ++bullets;
                const Poco::JSON::Array::Ptr items = block->getArray("items");
                if (items.isNull() || items->size() == 0)
                    return prefix + "a bullets block needs a non-empty \"items\" array.";
                // The negative case is tested first for the same reason as in validateOutline: the
                // cast would make it a huge limit.
                if (budgets.maxItemsPerBullets < 0 ||
                    items->size() > static_cast<std::size_t>(budgets.maxItemsPerBullets))
                    return prefix + "a bullets block may list at most " +
                           decimal(budgets.maxItemsPerBullets) + " items, found " +
                           decimal(static_cast<std::int64_t>(items->size())) + '.';
                for (std::size_t k = 0; k < items->size(); ++k)
                {
                    const Poco::Dynamic::Var item = items->get(static_cast<unsigned>(k));
                    // Only real strings pass; a number or null is refused here, although
                    // appendSlideCommands would turn a number into text.
                    if (!item.isString())
                        return prefix + "every bullet item must be a string.";
                    const std::string& text = item.extract<std::string>();
                    if (text.empty())
                        return prefix + "a bullet item must not be empty.";
                    // The length counts what the slide will show, without paired emphasis marks:
                    // "**Fast** start" measures 10.
                    if (exceeds(parseEmphasis(text).text, budgets.maxItemLength))
                        return prefix + "a bullet item exceeds " + decimal(budgets.maxItemLength) +
                               " characters.";
                }
            }
            else if (kind == "text")
            {
                ++texts;
                const std::string text = stringField(block, "text");
                if (text.empty())
                    return prefix + "a text block needs a non-empty \"text\" string.";
                const std::string plain = parseEmphasis(text).text;
                if (exceeds(plain, budgets.maxItemLength))
                    return prefix + "a text block exceeds " + decimal(budgets.maxItemLength) +
                           " characters.";
                // This intent's figure gets a font height of 120 in appendSlideCommands, hence the
                // tight limit. "4,210" measures 5 and passes. The limit applies to the text
                // without its paired emphasis marks.
                if (intent == "big-number" && !plain.empty() &&
                    (plain.find('\n') != std::string::npos || utf16Length(plain) > 12))
                    return prefix +
                           "the text block holds only the figure, on one line and at most 12 "
                           "characters, such as \"40%\" or \"4,210\". Say what the figure means "
                           "in the slide title.";
            }
            else
                return prefix + "block \"kind\" must be \"bullets\" or \"text\".";
        }
    }

    // The ranges are checked only after every block has proved valid, bullets before text, so a
    // malformed block is reported ahead of a wrong count.
    std::string message = checkBlockCount(bullets, row.minBullets, row.maxBullets, "bullets");
    if (message.empty())
        message = checkBlockCount(texts, row.minText, row.maxText, "text");
    return message.empty() ? message : prefix + message;
}

std::string limitsText(const DeckBudgets& budgets)
{
    return "\n\nLimits: at most " + decimal(budgets.maxSlides) + " slides, at most " +
           decimal(budgets.maxItemsPerBullets) +
           " items per bullets block, and keep each item short. Do not prefix items with \"- \"; "
           "bullet markers are added for you, so put only the items themselves in each block.";
}

std::string stringField(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    // A missing key, null or a value that cannot be converted leaves this empty, so callers cannot
    // tell these cases from an empty string. A number comes back as its text, 5 as "5".
    std::string text;
    if (!object.isNull())
        (void)toText(object->get(key), text);
    return text;
}

std::uint64_t utf16Length(const char* data, std::size_t size)
{
    // Counts UTF-16 units straight from the UTF-8 bytes, without building a converted string. The
    // bytes C3 A9 give 0xE9, one unit; F0 9F 98 80 give 0x1F600, which needs a surrogate pair and
    // counts as two. The limits and the positions of emphasis spans both use this unit.
    std::uint64_t units = 0;
    std::size_t i = 0;
    while (i < size)
    {
        const auto lead = static_cast<unsigned char>(data[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead >= 0xC0 && lead <= 0xDF)
        {
            length = 2;
            value = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            value = lead & 0x0F;
        }
        else if (lead >= 0xF0 && lead <= 0xF7)
        {
            length = 4;
            value = lead & 0x07;
        }
        else
        {
            // ASCII, and a stray byte, is one unit.
            ++units;
            ++i;
            continue;
        }

        // The further bytes are not checked for the continuation pattern; a sequence cut short
        // by the end is counted from the bytes there are.
        for (std::size_t k = 1; k < length && i + k < size; ++k)
            value = (value << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3F);
        units += value >= 0x10000 ? 2 : 1;
        // For a sequence cut short this can step past the end, which the loop condition handles.
        i += length;
    }
    return units;
}

StyledText parseEmphasis(std::string_view text)
{
    struct Piece
    {
        std::string_view bytes;
        bool stars = false;
        bool italic = false;
        bool bold = false;
    };

    std::vector<Piece> pieces;
    // Cuts the text into alternating runs of stars and of other characters: "a **b** c" gives "a
    // ", "**", "b", "**" and " c". The pieces are views into the caller's text, so nothing is
    // copied yet.
    for (std::size_t i = 0; i < text.size();)
    {
        const bool stars = text[i] == '*';
        std::size_t end = i + 1;
        while (end < text.size() && (text[end] == '*') == stars)
            ++end;
        pieces.push_back({text.substr(i, end - i), stars});
        i = end;
    }

    // Star runs pair left to right: one or three stars for italic, two or three for bold.
    const auto pair = [&pieces](std::size_t a, std::size_t b, bool Piece::*style)
    {
        Piece* opener = nullptr;
        for (Piece& piece : pieces)
        {
            // Runs of any other length are passed over, so four stars in a row never open or close
            // a style.
            if (!piece.stars || (piece.bytes.size() != a && piece.bytes.size() != b))
                continue;
            if (!opener)
                opener = &piece;
            else
            {
                // A run is marked only once its partner is found; an opener left alone at the end
                // stays unmarked and is later written out as plain stars.
                opener->*style = true;
                piece.*style = true;
                opener = nullptr;
            }
        }
    };
    // Three-star runs take part in both passes, so "***a***" becomes italic and bold. In
    // "*a***b**" the middle run ends the italic of "a" and starts the bold of "b".
    pair(1, 3, &Piece::italic);
    pair(2, 3, &Piece::bold);

    StyledText result;
    result.text.reserve(text.size());
    // Both positions count UTF-16 units of the resulting text, not of the input: one is its
    // current length, the other where the present style began.
    std::int64_t position = 0;
    std::int64_t last = 0;
    bool bold = false;
    bool italic = false;
    for (const Piece& piece : pieces)
    {
        if (piece.stars && (piece.italic || piece.bold))
        {
            // A style toggles here: the run so far ends.
            if ((bold || italic) && position > last)
                result.spans.push_back({last, position, bold, italic});
            // Each marked run flips its styles, so the same code opens and closes them. "a **b**
            // c" yields the text "a b c" with one bold span from 2 to 3.
            bold ^= piece.bold;
            italic ^= piece.italic;
            last = position;
        }
        else
        {
            // Unpaired stars come through here as well, so "2 * 3" keeps its star and the star
            // counts in the positions.
            result.text += piece.bytes;
            position += static_cast<std::int64_t>(utf16Length(piece.bytes));
        }
    }
    // No span can still be open: runs are marked in pairs, so each style has been flipped an even
    // number of times.
    return result;
}

StyledParagraphs parseParagraphs(const std::vector<std::string>& paragraphs)
{
    StyledParagraphs result;
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
    {
        // Each paragraph is parsed alone, so stars never pair across paragraphs and positions
        // start again at 0. The paragraphs "a" and "**b**" give the text "a\nb" and a bold span
        // from 0 to 1 in paragraph 1.
        StyledText styled = parseEmphasis(paragraphs[i]);
        if (i > 0)
            result.text += '\n';
        result.text += styled.text;
        for (const StyleSpan& span : styled.spans)
            result.spans.push_back(
                {static_cast<std::int32_t>(i), span.start, span.end, span.bold, span.italic});
    }
    return result;
}

Poco::JSON::Object::Ptr normalizeOutline(const Poco::JSON::Object::Ptr& outline)
{
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object();
    // Only the fields set in this function survive; other members are dropped. A null outline
    // still gives a valid object, with an empty title and no slides.
    result->set("title", singleLine(stringField(outline, "title")));

    Poco::JSON::Array::Ptr slides = new Poco::JSON::Array();
    // The array is shared through its pointer, so slides added later appear in the result, and an
    // early return still leaves an empty array there.
    result->set("slides", slides);

    const Poco::JSON::Array::Ptr entries =
        outline.isNull() ? Poco::JSON::Array::Ptr() : outline->getArray("slides");
    if (entries.isNull())
        return result;

    for (std::size_t i = 0; i < entries->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = entries->getObject(static_cast<unsigned>(i));
        // Entries that are not objects are left out, so the slides after them move up by one.
        if (entry.isNull())
            continue;
        Poco::JSON::Object::Ptr slide = new Poco::JSON::Object();
        slide->set("part", stringField(entry, "part"));
        slide->set("intent", stringField(entry, "intent"));
        slide->set("title", singleLine(stringField(entry, "title")));
        slide->set("gist", singleLine(stringField(entry, "gist")));
        slides->add(slide);
    }
    return result;
}

std::string buildSlideTransform(const Poco::JSON::Object::Ptr& slide, std::int32_t slidesBuilt,
                                const SlideStyle& style)
{
    Poco::JSON::Array::Ptr commands = new Poco::JSON::Array();
    // A null slide still produces a well-formed transform, only with an empty command list.
    if (!slide.isNull())
    {
        // The first slide of a deck fills the current slide; later ones go after the last.
        if (slidesBuilt != 0)
            appendCommand(commands, "JumpToSlide", "last");
        appendSlideCommands(commands, slide, slidesBuilt == 0, style);
    }
    return wrapSlideCommands(commands);
}

void appendSlideCommands(Poco::JSON::Array::Ptr commands, const Poco::JSON::Object::Ptr& slide,
                         bool reuseCurrentSlide, const SlideStyle& style)
{
    const std::string intent = stringField(slide, "intent");
    const IntentSpec* row = findIntent(intent);
    // An unknown intent has no layout to apply, so nothing is appended, not even the new slide.
    if (!row)
        return;
    const std::string part = stringField(slide, "part");
    const std::string title = stringField(slide, "title");

    if (!reuseCurrentSlide)
        appendMember(commands, "InsertMasterSlide", 0);
    appendCommand(commands, "ChangeLayoutByName", std::string(row->layout));
    // Object 0 is the title. Its emphasis marks are removed and their spans not used, so a title
    // carries no partial bold or italic.
    appendCommand(commands, "SetText.0", parseEmphasis(title).text);

    // Blocks take the numbers from 1 upwards. The number advances only for a block that is
    // written, so skipped entries leave no gap.
    std::int32_t objectIndex = 1;
    std::vector<std::int32_t> bulletObjects;
    const Poco::JSON::Array::Ptr blocks = slide->getArray("blocks");
    for (std::size_t i = 0; !blocks.isNull() && i < blocks->size(); ++i)
    {
        const Poco::JSON::Object::Ptr block = blocks->getObject(static_cast<unsigned>(i));
        if (block.isNull())
            continue;

        const std::string kind = stringField(block, "kind");
        std::vector<std::string> paragraphs;
        if (kind == "bullets")
        {
            const Poco::JSON::Array::Ptr items = block->getArray("items");
            for (std::size_t k = 0; !items.isNull() && k < items->size(); ++k)
            {
                std::string item;
                // An item that cannot be converted, such as null, is dropped instead of leaving an
                // empty paragraph.
                if (toText(items->get(static_cast<unsigned>(k)), item))
                    paragraphs.push_back(std::move(item));
            }
            // Remembered for later: the bullet commands are appended after all texts are set, and
            // text blocks must not get them.
            bulletObjects.push_back(objectIndex);
        }
        else if (kind == "text")
            paragraphs = splitLines(stringField(block, "text"));
        else
            continue;

        const StyledParagraphs styled = parseParagraphs(paragraphs);
        appendCommand(commands, "SetText." + decimal(objectIndex), styled.text);
        // This has to follow SetText, because the spans are positions in the text that command
        // sets.
        addEmphasisCommands(commands, objectIndex, styled.spans);
        ++objectIndex;
    }

    const Poco::JSON::Object::Ptr image = slide->getObject("image");
    // The request is only a marker at this stage; rewriteGenerateImageCommands later turns it into
    // an InsertImage command with a placeholder and hands out the prompt.
    if (row->needsImage && !image.isNull())
    {
        std::string prompt = stringField(image, "brief");
        // The deck's art direction is added to each brief, so its images share one style: "Harbour
        // at dawn" becomes "Harbour at dawn. Style: watercolour".
        if (!style.artDirection.empty())
            prompt += ". Style: " + style.artDirection;
        Poco::JSON::Object::Ptr request = new Poco::JSON::Object();
        request->set("prompt", prompt);
        request->set("alt", stringField(image, "alt"));
        appendMember(commands, "GenerateImage.1", request);
    }

    const std::string notes = stringField(slide, "notes");
    if (!notes.empty())
        appendCommand(commands, "SetNotes", parseEmphasis(notes).text);

    // A design template's master gives the titles their look.
    if (!style.hasDesignTemplate)
        addTextObjectCommand(commands, 0, ".kemo:Bold");
    // Object 1 holds the figure, the slide's text block, which validateBlocks limits to one short
    // line.
    if (intent == "big-number")
    {
        addTextObjectCommand(
            commands, 1,
            ".kemo:FontHeight {\"FontHeight.Height\":{\"type\":\"float\",\"value\":\"120\"}}");
        addTextObjectCommand(commands, 1, ".kemo:CenterPara");
    }
    for (const std::int32_t bulletObject : bulletObjects)
        addTextObjectCommand(commands, bulletObject, ".kemo:DefaultBullet");

    appendCommand(commands, "SetSlidePart", part);
    appendCommand(commands, "SetSlideIntent", intent);
}

std::string wrapSlideCommands(const Poco::JSON::Array::Ptr& commands)
{
    Poco::JSON::Object::Ptr transform = new Poco::JSON::Object();
    // Gives {"Transforms": {"SlideCommands": [...]}}, the same path that
    // rewriteGenerateImageCommands follows to find the commands.
    transform->set("Transforms", oneMember("SlideCommands", commands));
    return JsonUtil::stringifyObject(transform);
}

void appendCommand(Poco::JSON::Array::Ptr commands, const std::string& name,
                   const std::string& value)
{
    appendMember(commands, name, value);
}

void addEmphasisCommands(Poco::JSON::Array::Ptr commands, std::int32_t objectIndex,
                         const std::vector<ParagraphSpan>& spans)
{
    // Text without emphasis gets no edit command at all, rather than one with an empty list.
    if (spans.empty())
        return;

    Poco::JSON::Array::Ptr subCommands = new Poco::JSON::Array();
    for (const ParagraphSpan& span : spans)
    {
        // The selection is start paragraph, start position, end paragraph, end position. A span
        // from 0 to 4 in paragraph 1 gives [1, 0, 1, 4]; both ends name the same paragraph because
        // a span never leaves it.
        Poco::JSON::Array::Ptr selection = new Poco::JSON::Array();
        selection->add(span.paragraph);
        selection->add(static_cast<std::int32_t>(span.start));
        selection->add(span.paragraph);
        selection->add(static_cast<std::int32_t>(span.end));
        subCommands->add(oneMember("SelectText", selection));
        // Each span is selected anew before its styles, so a span that is both bold and italic
        // applies two commands to one selection.
        if (span.bold)
            subCommands->add(oneMember("KemoCommand", std::string(".kemo:Bold")));
        if (span.italic)
            subCommands->add(oneMember("KemoCommand", std::string(".kemo:Italic")));
    }
    appendMember(commands, editTextObject(objectIndex), subCommands);
}

void addTextObjectCommand(Poco::JSON::Array::Ptr commands, std::int32_t objectIndex,
                          const std::string& command)
{
    Poco::JSON::Array::Ptr subCommands = new Poco::JSON::Array();
    // The selection carries no range, unlike those in addEmphasisCommands, as these commands are
    // meant for the object as a whole.
    subCommands->add(oneMember("SelectText", Poco::JSON::Array::Ptr(new Poco::JSON::Array())));
    subCommands->add(oneMember("KemoCommand", command));
    appendMember(commands, editTextObject(objectIndex), subCommands);
}

std::string buildSlidePrompt(const Poco::JSON::Object::Ptr& slide, std::size_t slideNumber,
                             std::size_t slideCount, const std::string& rejection)
{
    std::string prompt =
        "Write slide " + std::to_string(slideNumber) + " of " + std::to_string(slideCount) +
        ". part: " + stringField(slide, "part") + "; intent: " + stringField(slide, "intent") +
        "; title: " + stringField(slide, "title") + "; gist: " + stringField(slide, "gist") +
        " . Provide the blocks this intent expects.";
    // The reason appears only when there is one, so a first attempt reads as a plain request.
    if (!rejection.empty())
        prompt += " Your previous attempt was rejected: " + rejection + ". Fix exactly that.";
    return prompt;
}

std::vector<ImageInsertion> rewriteGenerateImageCommands(const Poco::JSON::Object::Ptr& transform,
                                                         std::int32_t slideCount,
                                                         const std::string& placeholderUrl,
                                                         std::int32_t currentSlide)
{
    // The transform is changed in place, and the returned list keeps the order of the commands,
    // telling the caller which image belongs to which slide and object.
    std::vector<ImageInsertion> insertions;
    const Poco::JSON::Object::Ptr transforms =
        transform.isNull() ? Poco::JSON::Object::Ptr() : transform->getObject("Transforms");
    const Poco::JSON::Array::Ptr commands =
        transforms.isNull() ? Poco::JSON::Array::Ptr() : transforms->getArray("SlideCommands");
    if (commands.isNull())
        return insertions;

    // Follow the engine's current slide: it moves with jumps and insertions.
    std::int32_t current = currentSlide;
    std::int32_t count = slideCount;
    constexpr std::string_view GenerateImage = "GenerateImage.";
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        Poco::JSON::Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
        if (command.isNull())
            continue;

        if (command->has("JumpToSlide"))
        {
            std::string text;
            // The target may be a number or a string, so 3 and "3" lead to the same slide.
            const bool converted = toText(command->get("JumpToSlide"), text);
            const std::optional<std::int32_t> target =
                converted ? leadingInt32(text) : std::nullopt;
            // Slides are counted from 0, so "last" in a deck of 4 is slide 3. An unreadable target
            // leaves the tracked slide where it was.
            if (converted && text == "last")
                current = decrement(count);
            else if (target)
                current = *target;
            else
                LOG_WRN("TransformImageGen: invalid JumpToSlide value: "
                        << (converted ? text : std::string("null")));
        }
        else if (command->has("InsertMasterSlide") || command->has("InsertMasterSlideByName"))
        {
            // A new slide goes in right after the current one and becomes current. In a deck of 4,
            // a jump to the last slide and an insertion lead to slide 4 of 5, where the following
            // image is counted.
            current = increment(current);
            count = increment(count);
        }
        else if (command->has("DeleteSlide") && count >= 2)
            --count;

        // getNames returns its own list, so members can be removed and added inside the loop
        // without disturbing it.
        for (const std::string& name : command->getNames())
        {
            if (!name.starts_with(GenerateImage))
                continue;
            const std::optional<std::int32_t> objectIndex =
                leadingInt32(std::string_view(name).substr(GenerateImage.size()));
            if (!objectIndex)
            {
                // The command keeps its unusable key, and no image is requested for it.
                LOG_WRN("TransformImageGen: invalid GenerateImage key: " << name);
                continue;
            }

            ImageInsertion insertion;
            insertion.slideIndex = current;
            insertion.objectIndex = *objectIndex;
            const Poco::Dynamic::Var value = command->get(name);
            // Two forms are accepted: an object with "prompt" and "alt", or a plain value whose
            // text is the prompt and which leaves the alt text empty.
            if (value.type() == typeid(Poco::JSON::Object::Ptr))
            {
                const auto& request = value.extract<Poco::JSON::Object::Ptr>();
                (void)JsonUtil::findJSONValue(request, "prompt", insertion.prompt);
                (void)JsonUtil::findJSONValue(request, "alt", insertion.alt);
            }
            else
                (void)toText(value, insertion.prompt);
            insertions.push_back(std::move(insertion));

            // The request gives way to an insertion for the same object number, so
            // "GenerateImage.1" becomes "InsertImage.1" with the placeholder. The prompt was read
            // before, since it goes with the removed member.
            command->remove(name);
            command->set("InsertImage." + decimal(*objectIndex), placeholderUrl);
        }
    }
    return insertions;
}

} // namespace DeckSpec
