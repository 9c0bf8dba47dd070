// The stand-in engine's document transforms (see Transform.hpp).

#include "platform/engine/Transform.hpp"

#include "platform/engine/Structure.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include <sys/stat.h>

namespace tvengine
{

namespace
{

// Applies a JSON transform to a document's content and reports the outcome. applyTransform works
// on a copy through a Transformer and moves it back only when the whole payload went through; an
// entry that cannot be applied throws Failure, and the copy is dropped. Members are routed by name
// and document type: text documents take replacements and content-control changes, presentations
// take slide commands that run in array order against a moving current slide. A list of origins is
// kept in step with the parts, so the caller can map new slide positions to old ones. Formatting
// commands are checked against a list and recorded as text.
constexpr std::array<SlideLayout, 16> Layouts{{
    {"AUTOLAYOUT_TITLE", 0, 2},
    {"AUTOLAYOUT_TITLE_CONTENT", 1, 2},
    {"AUTOLAYOUT_TITLE_2CONTENT", 3, 3},
    {"AUTOLAYOUT_TITLE_CONTENT_2CONTENT", 12, 4},
    {"AUTOLAYOUT_TITLE_CONTENT_OVER_CONTENT", 14, 3},
    {"AUTOLAYOUT_TITLE_2CONTENT_CONTENT", 15, 4},
    {"AUTOLAYOUT_TITLE_2CONTENT_OVER_CONTENT", 16, 4},
    {"AUTOLAYOUT_TITLE_4CONTENT", 18, 5},
    {"AUTOLAYOUT_TITLE_ONLY", 19, 1},
    {"AUTOLAYOUT_NONE", 20, 0},
    {"AUTOLAYOUT_ONLY_TEXT", 32, 1},
    {"AUTOLAYOUT_TITLE_6CONTENT", 34, 7},
    {"AUTOLAYOUT_VTITLE_VCONTENT", 28, 2},
    {"AUTOLAYOUT_VTITLE_VCONTENT_OVER_VCONTENT", 27, 3},
    {"AUTOLAYOUT_TITLE_VCONTENT", 29, 2},
    {"AUTOLAYOUT_TITLE_2VTEXT", 30, 3},
}};

// Names as isFormattingCommand compares them: exact, case-sensitive and without arguments. Keep
// the array's size equal to the number of names, since a surplus element would be an empty name
// and would let an empty command through.
constexpr std::array<std::string_view, 22> FormattingCommands{
    ".kemo:Bold",          ".kemo:Italic",           ".kemo:Underline",   ".kemo:Strikeout",
    ".kemo:Shadowed",      ".kemo:OutlineFont",      ".kemo:SuperScript", ".kemo:SubScript",
    ".kemo:DefaultBullet", ".kemo:DefaultNumbering", ".kemo:LeftPara",    ".kemo:CenterPara",
    ".kemo:RightPara",     ".kemo:JustifyPara",      ".kemo:SpacePara1",  ".kemo:SpacePara15",
    ".kemo:SpacePara2",    ".kemo:CharFontName",     ".kemo:FontHeight",  ".kemo:Color",
    ".kemo:CharBackColor", ".kemo:TrackChanges",
};

/// The placeholder a generated image takes until it arrives.
const std::string ImageLoading = "\xEF\xBF\xBC"
                                 "image loading";

/// The folder the server stages files in for the engine, as a URL; an image is taken only from
/// a file directly inside it.
constexpr std::string_view InsertFileUrlPrefix = "file:///tmp/user/docs/insertfile/";

/// Why `url` does not name one file directly inside the insert-file folder; none when it does.
/// The name is checked as written and percent-decoded, so that "%2F" or "%2E%2E" cannot climb
/// out of the folder.
std::optional<std::string> insertFileProblem(const std::string& url)
{
    // The prefix is tested first because the substr below relies on the URL being at least that
    // long.
    if (!url.starts_with(InsertFileUrlPrefix))
        return "is not in the folder " + std::string(InsertFileUrlPrefix);
    const std::string_view written = std::string_view(url).substr(InsertFileUrlPrefix.size());
    // A raw space, '?' or '#' is looked for in the name as written, so an encoded one such as
    // "%20" gets past that test and is judged by the file-name check on the decoded form.
    if (written.find_first_of(" ?#") != std::string_view::npos || !isPrintable(written) ||
        !isPlainFileName(percentDecoded(written)))
        return "does not name one file of the folder " + std::string(InsertFileUrlPrefix);
    return std::nullopt;
}

/// Why an entry cannot be applied; ends the transform.
struct Failure
{
    // Reaches the caller as the last of the outcome's warnings, so it names the entry at fault,
    // such as "SlideCommands[2]".
    std::string message;
};

// Gives the value as JSON without added white space; recorded arguments, error messages and the
// outcome's result text are all built with it.
std::string condensed(const Poco::Dynamic::Var& value)
{
    std::ostringstream os;
    Poco::JSON::Stringifier::condense(value, os);
    return os.str();
}

// Wraps the text as a JSON string, so quotes and line breaks from the payload come out escaped and
// a message that cites them stays on one line.
std::string quoted(const std::string& text)
{
    return condensed(Poco::Dynamic::Var(text));
}

// Splits at each line feed and yields at least one paragraph: "" gives one empty paragraph, "a\nb"
// gives two, and "a\n" gives "a" and an empty one. Callers count on this when they use front() and
// back() of the result.
std::vector<std::string> paragraphsOf(const std::string& text)
{
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('\n', start);
        // For the last piece `end` is npos, which substr takes as "up to the end of the text".
        paragraphs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return paragraphs;
        start = end + 1;
    }
}

/// A JSON value as text: a text as it is, a number in decimal; none for anything else.
std::optional<std::string> textOf(const Poco::Dynamic::Var& value)
{
    if (value.isString())
        return value.extract<std::string>();
    if (value.isNumeric())
        return value.convert<std::string>();
    return std::nullopt;
}

/// A JSON value as an index: a number or a text of digits; none for anything else.
std::optional<int> indexOf(const Poco::Dynamic::Var& value)
{
    // Booleans are turned away before the integer test, so that true cannot pass for index 1.
    if (value.isEmpty() || value.isBoolean())
        return std::nullopt;
    if (value.isInteger())
    {
        const auto number = value.convert<long long>();
        // The range is checked on the wide type, before the cast, so a huge number cannot wrap
        // round into a valid index.
        if (number < 0 || number > 1000000)
            return std::nullopt;
        return static_cast<int>(number);
    }
    // What is left is a text, or a number that is not an integer. The latter goes through its
    // decimal form: 2.5 becomes "2.5", of which from_chars reads the 2 and stops at the point, so
    // it is refused below.
    const std::optional<std::string> text = textOf(value);
    if (!text || text->empty())
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    // The whole text must be used up: "2x", " 2" and "+2" are refused, while "07" gives 7. Digits
    // beyond the range of int come back as an error from from_chars.
    if (error != std::errc() || end != text->data() + text->size() || number < 0)
        return std::nullopt;
    return number;
}

/// The byte offset of character `character` in `text` (UTF-8); none beyond its end.
std::optional<std::size_t> byteOffset(const std::string& text, int character)
{
    std::size_t at = 0;
    for (int n = 0; n < character; ++n)
    {
        if (at >= text.size())
            return std::nullopt;
        // Steps over one lead byte and then its continuation bytes (10xxxxxx). In "aéb", character
        // 2 is at byte 3, because the é takes two bytes. Asking for the position just after the
        // last character gives text.size(), which is a valid caret.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

// Counts the bytes that are not continuation bytes, so "aé" has 2 characters in 3 bytes. It has to
// count as byteOffset steps, since editTextObject checks positions with the one and turns them
// into offsets with the other.
int characterCount(const std::string& text)
{
    return static_cast<int>(
        std::count_if(text.begin(), text.end(),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// An engine command of a transform, as recorded: the text alone, or {"name", "arguments"} as
/// the name and the arguments' compact JSON.
std::string commandText(const Poco::Dynamic::Var& value, const std::string& entry)
{
    // Stays empty when the value is neither a text nor an object, and the list check below then
    // refuses it.
    std::string text;
    if (value.isString())
        text = value.extract<std::string>();
    else if (value.type() == typeid(Poco::JSON::Object::Ptr))
    {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        text = object->has("name") ? object->get("name").toString() : std::string();
        // {"name": ".kemo:Bold", "arguments": {"a": 1}} becomes .kemo:Bold {"a":1}, with one space
        // between the name and the JSON.
        if (object->has("arguments"))
            text += ' ' + condensed(object->get("arguments"));
    }
    if (!isFormattingCommand(text))
        throw Failure{entry + ": " + quoted(text) + " is not a formatting command"};
    // The list check looks at the name alone, so a line break after it has to be caught here; each
    // recorded formatting entry thus stays on one line.
    if (text.find('\n') != std::string::npos)
        throw Failure{entry + ": the command holds a line break"};
    return text;
}

// Carries out one payload on the content it is given, changing it in place as it goes. After a
// Failure the content is left half changed, so it must be a copy that the caller can throw away.
// The object keeps a reference to the content, which has to outlive it.
class Transformer
{
public:
    Transformer(Content& content, int currentSlide, std::string insertFileFolder)
        : _content(content), _insertFileFolder(std::move(insertFileFolder))
    {
        // A current slide out of range is pulled to the nearest one: with 3 parts, 7 becomes 2 and
        // -1 becomes 0. The content needs at least one part, or the upper bound would lie below
        // the lower one, which std::clamp does not allow.
        _current = std::clamp(currentSlide, 0, static_cast<int>(_content.parts.size()) - 1);
        for (int i = 0; i < static_cast<int>(_content.parts.size()); ++i)
            _origins.push_back(i);
    }

    // Runs the "Transforms" members first and the top-level "KemoCommand" last, so that command is
    // recorded on the slide the transforms ended on. A payload with neither is an error rather
    // than an empty success.
    void apply(const Poco::JSON::Object::Ptr& payload)
    {
        if (!payload || (!payload->has("Transforms") && !payload->has("KemoCommand")))
            throw Failure{"The transform has neither \"Transforms\" nor \"KemoCommand\""};
        if (payload->has("Transforms"))
        {
            // getObject gives a null pointer when the member is not an object, hence the test that
            // follows.
            const Poco::JSON::Object::Ptr transforms = payload->getObject("Transforms");
            if (!transforms)
                throw Failure{"\"Transforms\" is not an object"};
            for (const auto& [key, value] : *transforms)
                member(key, value);
        }
        if (payload->has("KemoCommand"))
            _content.parts[static_cast<std::size_t>(_current)].formatting.push_back(
                "* " + commandText(payload->get("KemoCommand"), "KemoCommand"));
    }

    // Remarks that do not stop the transform, such as a search without a match. applyTransform
    // moves them into the outcome.
    std::vector<std::string> warnings;

    // One entry for each part as it now stands: the index the part had before the transform, or -1
    // for a slide that was inserted or duplicated.
    std::vector<int> origins() const { return _origins; }
    int current() const { return _current; }

private:
    // A known key on the wrong type of document ends in the same error as an unknown key, and so
    // undoes the whole transform: "ReplaceText" on a presentation fails instead of being skipped.
    void member(const std::string& key, const Poco::Dynamic::Var& value)
    {
        const bool slides = _content.type == DocumentType::Presentation;
        const bool text = _content.type == DocumentType::Text;
        if (key == "SlideCommands" && slides)
            slideCommands(value);
        else if (key == "ReplaceText" && text)
            replaceText(value);
        else if (key.starts_with("ContentControls.") && text)
            contentControls(key, value);
        else
            throw Failure{"Transforms: " + quoted(key) + " does not apply to this document"};
    }

    // ---- text documents

    void replaceText(const Poco::Dynamic::Var& value)
    {
        // A single object and an array are brought to one list, so a lone object is reported as
        // "ReplaceText[0]". An array member that is no object is refused here, before the first
        // replacement is made.
        std::vector<Poco::JSON::Object::Ptr> replacements;
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            replacements.push_back(value.extract<Poco::JSON::Object::Ptr>());
        else if (value.type() == typeid(Poco::JSON::Array::Ptr))
        {
            const auto& array = value.extract<Poco::JSON::Array::Ptr>();
            for (std::size_t i = 0; i < array->size(); ++i)
            {
                const Poco::JSON::Object::Ptr one = array->getObject(static_cast<unsigned>(i));
                if (!one)
                    throw Failure{"ReplaceText[" + std::to_string(i) + "] is not an object"};
                replacements.push_back(one);
            }
        }
        else
            throw Failure{"ReplaceText is neither an object nor an array"};

        // The replacements run one after another over the whole text, so a later one also sees
        // what an earlier one put in: a to b followed by b to c turns both letters into c.
        for (std::size_t i = 0; i < replacements.size(); ++i)
        {
            const Poco::JSON::Object::Ptr& one = replacements[i];
            const std::string entry = "ReplaceText[" + std::to_string(i) + ']';
            const std::optional<std::string> search =
                one->has("search") ? textOf(one->get("search")) : std::nullopt;
            // A missing "replace" means an empty text, which deletes the matches. One that is
            // present but neither a text nor a number is an error.
            const std::optional<std::string> replace =
                one->has("replace") ? textOf(one->get("replace")) : std::string();
            // An empty search must not get through: replaceIn would match it without moving on and
            // never end.
            if (!search || search->empty())
                throw Failure{entry + ": the search is empty"};
            // A line break is refused because the result is written into a single paragraph and
            // would not split it.
            if (!replace || replace->find('\n') != std::string::npos)
                throw Failure{entry + ": the replacement is not a text of one line"};
            // Case counts unless "matchCase" says otherwise, and parts of words match unless
            // "wholeWords" is set. A value that cannot be converted to a boolean throws a Poco
            // exception, which applyTransform handles apart from Failure.
            const bool matchCase = !one->has("matchCase") || one->get("matchCase").convert<bool>();
            const bool wholeWords =
                one->has("wholeWords") && one->get("wholeWords").convert<bool>();
            std::size_t count = 0;
            Paragraphs& paragraphs = _content.parts.front().paragraphs;
            // Each paragraph is searched by itself, so a match cannot run across two of them.
            for (std::size_t p = 0; p < paragraphs.size(); ++p)
                count += replaceIn(paragraphs.edit(p), *search, *replace, matchCase, wholeWords);
            // A search that finds nothing is only a warning, whereas a content-control selector
            // without a match fails the transform.
            if (count == 0)
                warnings.push_back(entry + ": no match for " + quoted(*search));
        }
    }

    // Any byte of a multi-byte UTF-8 character counts as part of a word. With whole words on,
    // "caf" is therefore not found in "café", where the next byte belongs to the é. The cast
    // matters because isalnum is undefined for negative values.
    static bool isWordChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
               (static_cast<unsigned char>(c) & 0x80) != 0;
    }

    // Builds the new text in one pass from left to right and returns the number of matches. What
    // was put in is not searched again, so replacing "a" by "aa" ends. Matches do not overlap:
    // "aa" is found once in "aaa". The search must not be empty.
    static std::size_t replaceIn(std::string& text, const std::string& search,
                                 const std::string& replace, bool matchCase, bool wholeWords)
    {
        const auto same = [matchCase](char a, char b)
        {
            return matchCase ? a == b
                             : std::tolower(static_cast<unsigned char>(a)) ==
                                   std::tolower(static_cast<unsigned char>(b));
        };
        std::string out;
        std::size_t count = 0;
        std::size_t i = 0;
        while (i < text.size())
        {
            // The length test comes first and keeps std::equal inside the text. For whole words,
            // the bytes on both sides are taken from the original text, and the start or end of
            // the paragraph counts as a boundary: "cat" matches in "cat's" but not in "concat".
            const bool matches =
                i + search.size() <= text.size() &&
                std::equal(search.begin(), search.end(),
                           text.begin() + static_cast<std::ptrdiff_t>(i), same) &&
                (!wholeWords ||
                 ((i == 0 || !isWordChar(text[i - 1])) &&
                  (i + search.size() == text.size() || !isWordChar(text[i + search.size()]))));
            if (matches)
            {
                out += replace;
                i += search.size();
                ++count;
            }
            else
                out += text[i++];
        }
        // Without a match the paragraph is left untouched.
        if (count > 0)
            text = std::move(out);
        return count;
    }

    // Sets the content of the controls that a key such as "ContentControls.ByTag.customer"
    // selects. An index picks at most one control; a tag or an alias changes each control that
    // bears it.
    void contentControls(const std::string& key, const Poco::Dynamic::Var& value)
    {
        static const std::string prefix = "ContentControls.";
        const std::string selector = key.substr(prefix.size());
        // The key is split at the first dot after the prefix, so the rest may hold dots itself:
        // "ByTag.a.b" looks for the tag "a.b".
        const std::size_t dot = selector.find('.');
        const std::string how = selector.substr(0, dot);
        const std::string what =
            dot == std::string::npos ? std::string() : selector.substr(dot + 1);
        if ((how != "ByIndex" && how != "ByTag" && how != "ByAlias") || what.empty())
            throw Failure{quoted(key) + " is no content-control selector"};
        const Poco::JSON::Object::Ptr change = value.type() == typeid(Poco::JSON::Object::Ptr)
                                                   ? value.extract<Poco::JSON::Object::Ptr>()
                                                   : nullptr;
        // A value that is no object, an object without "content", and a content that is neither a
        // text nor a number all end as none and share one error. An empty text is accepted.
        const std::optional<std::string> content =
            change && change->has("content") ? textOf(change->get("content")) : std::nullopt;
        if (!content)
            throw Failure{key + ": needs {\"content\": text}"};
        if (content->find("}}") != std::string::npos || content->find('\n') != std::string::npos)
            throw Failure{key + ": the content cannot hold \"}}\" or a line break"};

        Part& body = _content.parts.front();
        // The controls are read once, before the first change; their offsets refer to the text as
        // it is at this point.
        const std::vector<ContentControl> controls = contentControlsOf(body);
        // Stays none when the index is not a number, so that "ByIndex.x" ends as a selector
        // without a match.
        const std::optional<int> index =
            how == "ByIndex" ? indexOf(Poco::Dynamic::Var(what)) : std::nullopt;
        // Points into `controls`, which is const and therefore keeps its elements in place.
        std::vector<const ContentControl*> chosen;
        for (std::size_t i = 0; i < controls.size(); ++i)
            if ((how == "ByIndex" && index && static_cast<std::size_t>(*index) == i) ||
                (how == "ByTag" && controls[i].tag == what) ||
                (how == "ByAlias" && controls[i].alias == what))
                chosen.push_back(&controls[i]);
        if (chosen.empty())
            throw Failure{key + ": no content control matches"};
        // From the last, so that the earlier ones keep their offsets.
        for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        {
            const ContentControl& control = **it;
            // Replaces the control's whole span by markup that the control builds around the new
            // content. The length may change, which shifts whatever follows in that paragraph.
            body.paragraphs.edit(control.paragraph)
                .replace(control.at, control.length, control.markup(*content));
        }
    }

    // ---- presentations

    Part& slide() { return _content.parts[static_cast<std::size_t>(_current)]; }

    int slideCount() const { return static_cast<int>(_content.parts.size()); }

    /// A slide index: a number below the count, "last", or "" (with `emptyIsCurrent`) the
    /// current slide.
    int slideIndex(const Poco::Dynamic::Var& value, const std::string& entry, bool emptyIsCurrent)
    {
        // "" is tested before the general case because indexOf refuses an empty text; without
        // `emptyIsCurrent` it ends in the error below.
        if (emptyIsCurrent && value.isString() && value.extract<std::string>().empty())
            return _current;
        if (value.isString() && value.extract<std::string>() == "last")
            return slideCount() - 1;
        const std::optional<int> index = indexOf(value);
        // indexOf already rules out negative numbers, so the upper bound is the one left to check.
        if (!index || *index >= slideCount())
            throw Failure{entry + ": no slide " + condensed(value)};
        return *index;
    }

    // Gives the first slide with that name, compared exactly. The name may also be a number, which
    // is compared in its decimal form; for a value without a text form the loop does not run and
    // the error follows.
    int slideByName(const Poco::Dynamic::Var& value, const std::string& entry)
    {
        const std::optional<std::string> name = textOf(value);
        for (int i = 0; name && i < slideCount(); ++i)
            if (_content.parts[static_cast<std::size_t>(i)].name == *name)
                return i;
        throw Failure{entry + ": no slide named " + condensed(value)};
    }

    // Finds a name that no part has yet, and must be called before the new part goes in. For a
    // given base the result always carries a number, even if the base itself is free: "Intro"
    // gives "Intro (2)", or "Intro (3)" when that is taken.
    std::string uniqueName(const std::string& base) const
    {
        const auto taken = [this](const std::string& name)
        {
            return std::any_of(_content.parts.begin(), _content.parts.end(),
                               [&](const Part& part) { return part.name == name; });
        };
        if (base.empty())
        {
            // Numbering starts at the present count, the index a part added at the end would get,
            // and goes up past names already in use.
            for (std::size_t n = _content.parts.size();; ++n)
                if (!taken(defaultPartName(_content.type, n)))
                    return defaultPartName(_content.type, n);
        }
        for (int n = 2;; ++n)
            if (!taken(base + " (" + std::to_string(n) + ')'))
                return base + " (" + std::to_string(n) + ')';
    }

    /// Puts `part` in after the current slide and makes it current.
    void insertAfterCurrent(Part part, int origin)
    {
        const auto at = static_cast<std::ptrdiff_t>(_current + 1);
        _content.parts.insert(_content.parts.begin() + at, std::move(part));
        // Parts and origins get their entry at the same place; if the two lists fell out of step,
        // the reported origins would belong to the wrong slides.
        _origins.insert(_origins.begin() + at, origin);
        ++_current;
    }

    /// The number after the command's "." ("SetText.2" gives 2).
    static int suffixIndex(const std::string& key, const std::string& entry)
    {
        // The text after the first dot must be a number as a whole, so "SetText", "SetText." and
        // "SetText.1.2" are all refused.
        const std::size_t dot = key.find('.');
        const std::optional<int> index = dot == std::string::npos
                                             ? std::nullopt
                                             : indexOf(Poco::Dynamic::Var(key.substr(dot + 1)));
        if (!index)
            throw Failure{entry + ": " + quoted(key) + " needs an object index after \".\""};
        return *index;
    }

    /// Whether slide `part`'s layout has a placeholder for object `index` (any of
    /// `MaxTextObjects` without a layout).
    static bool hasPlaceholder(const Part& part, int index)
    {
        // A layout name that is not in the table is treated like no layout. Otherwise the
        // placeholder count is the bound: AUTOLAYOUT_TITLE has 2, so objects 0 and 1 are allowed.
        // The index must not be negative, which indexOf sees to.
        const SlideLayout* layout = part.layout.empty() ? nullptr : layoutByName(part.layout);
        return index < (layout != nullptr ? layout->placeholders : MaxTextObjects);
    }

    // Returns the Failure instead of throwing it, so that the `throw` is visible where control
    // leaves the caller.
    static Failure noObject(const std::string& entry, int slideNumber, int index)
    {
        return Failure{entry + ": slide " + std::to_string(slideNumber) + " has no object " +
                       std::to_string(index)};
    }

    /// Text object `index` of the current slide; one that the layout has no placeholder for,
    /// when `create`, is a bad index.
    std::vector<std::string>& textObject(int index, const std::string& entry, bool create)
    {
        Part& current = slide();
        const auto it = current.objects.find(index);
        // An object that exists is reachable whatever the layout says, so text set before a change
        // to a smaller layout can still be edited.
        if (it != current.objects.end())
            return it->second;
        if (!create || !hasPlaceholder(current, index))
            throw noObject(entry, _current, index);
        // The subscript creates the object with no paragraphs. The reference points into the
        // current slide, so it must not be kept across a command that inserts, removes or moves
        // slides.
        return current.objects[index];
    }

    /// "InsertImage.<n>" (the current slide) or "InsertImageAt.<slide>.<n>": object n shows the
    /// picture of the argument, a URL or {"url", "alt"}, which must be a file the server staged.
    void insertImage(bool onSlide, const std::string& key, const Poco::Dynamic::Var& argument,
                     const std::string& entry)
    {
        // The slide to change may differ from the current one; the "At" form does not make its
        // slide current.
        int slideNumber = _current;
        int index = 0;
        if (onSlide)
        {
            const std::size_t first = key.find('.');
            const std::size_t second =
                first == std::string::npos ? std::string::npos : key.find('.', first + 1);
            // "InsertImageAt.1.2" yields slide 1 and object 2: the first number lies between the
            // two dots, the second is all that follows the second dot.
            const std::optional<int> number =
                second == std::string::npos
                    ? std::nullopt
                    : indexOf(Poco::Dynamic::Var(key.substr(first + 1, second - first - 1)));
            const std::optional<int> object =
                second == std::string::npos ? std::nullopt
                                            : indexOf(Poco::Dynamic::Var(key.substr(second + 1)));
            if (!number || !object)
                throw Failure{entry + ": " + quoted(key) +
                              " needs a slide and an object index: \"InsertImageAt.<s>.<n>\""};
            // Just the upper bound is needed, as indexOf gives no negative number. The object
            // index is checked further down, once the slide is known.
            if (*number >= slideCount())
                throw Failure{entry + ": no slide " + std::to_string(*number)};
            slideNumber = *number;
            index = *object;
        }
        else
            index = suffixIndex(key, entry);

        // Filled and checked completely before it is stored, so the slide's image map is touched
        // only in the last step.
        SlideImage image;
        if (argument.isString())
            image.url = argument.extract<std::string>();
        else if (argument.type() == typeid(Poco::JSON::Object::Ptr))
        {
            const auto& value = argument.extract<Poco::JSON::Object::Ptr>();
            if (!value->has("url") || !value->get("url").isString())
                throw Failure{entry + ": " + key + " needs a \"url\" text"};
            image.url = value->get("url").extract<std::string>();
            // A null "alt" counts as none; any other value that is not a text is an error.
            if (value->has("alt") && !value->get("alt").isEmpty())
            {
                if (!value->get("alt").isString())
                    throw Failure{entry + ": " + key + ": \"alt\" is not a text"};
                image.alt = value->get("alt").extract<std::string>();
            }
        }
        else
            throw Failure{entry + ": " + key + " needs a URL or {\"url\", \"alt\"}"};
        // This must come before the path is built below, which cuts the prefix off without looking
        // and trusts the name to hold no folder.
        if (const std::optional<std::string> problem = insertFileProblem(image.url))
            throw Failure{entry + ": " + key + ": the image " + quoted(image.url) + ' ' + *problem};
        // The form alone does not make a picture: the server must have staged the file.
        if (!_insertFileFolder.empty())
        {
            // Folder and name are joined without a separator, so the folder has to be passed with
            // its trailing slash. The name is decoded because the file carries its plain name,
            // whereas the URL holds the encoded one.
            const std::string path =
                _insertFileFolder +
                percentDecoded(std::string_view(image.url).substr(InsertFileUrlPrefix.size()));
            struct stat st;
            // A directory or other special file of that name is refused too, not just a missing
            // one.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw Failure{entry + ": " + key + ": the image " + quoted(image.url) +
                              " is no file the server staged"};
        }

        Part& part = _content.parts[static_cast<std::size_t>(slideNumber)];
        // An index is good if it already holds a text or an image, or if the layout has a
        // placeholder for it. The same image slot can thus be filled again, which replaces the
        // earlier picture.
        if (part.objects.count(index) == 0 && part.images.count(index) == 0 &&
            !hasPlaceholder(part, index))
            throw noObject(entry, slideNumber, index);
        part.images[index] = std::move(image);
    }

    // Runs the array from first to last, each command seeing the slides and the current slide as
    // the one before left them. An object may hold several commands, but where the order matters
    // they belong in separate array entries.
    void slideCommands(const Poco::Dynamic::Var& value)
    {
        if (value.type() != typeid(Poco::JSON::Array::Ptr))
            throw Failure{"SlideCommands is not an array"};
        const auto& commands = value.extract<Poco::JSON::Array::Ptr>();
        for (std::size_t i = 0; i < commands->size(); ++i)
        {
            const std::string entry = "SlideCommands[" + std::to_string(i) + ']';
            const Poco::JSON::Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
            if (!command || command->size() == 0)
                throw Failure{entry + " is not an object with a command"};
            for (const auto& [key, argument] : *command)
                slideCommand(key, argument, entry);
        }
    }

    void slideCommand(const std::string& key, const Poco::Dynamic::Var& argument,
                      const std::string& entry)
    {
        // Cuts the key at its first dot, so "SetText.2" is handled as SetText; without a dot,
        // substr takes the whole key.
        const std::string name = key.substr(0, key.find('.'));
        const std::optional<std::string> text = textOf(argument);
        if (name == "JumpToSlide")
            _current = slideIndex(argument, entry, false);
        else if (name == "JumpToSlideByName")
            _current = slideByName(argument, entry);
        else if (name == "InsertMasterSlide" || name == "InsertMasterSlideByName")
        {
            const std::vector<MasterSlide>& masters = masterSlides();
            // Stays null for an index out of range, a value that is no index and an unknown name,
            // so that one error covers them all.
            const MasterSlide* master = nullptr;
            if (name == "InsertMasterSlide")
            {
                const std::optional<int> index = indexOf(argument);
                if (index && *index < static_cast<int>(masters.size()))
                    master = &masters[static_cast<std::size_t>(*index)];
            }
            else
                for (const MasterSlide& one : masters)
                    if (text && *text == one.name)
                        master = &one;
            if (master == nullptr)
                throw Failure{entry + ": no master slide " + condensed(argument)};
            Part fresh;
            // An empty base asks uniqueName for a default name. The origin -1 marks the slide as
            // one that the old document did not have.
            fresh.name = uniqueName({});
            fresh.layout = master->layout;
            insertAfterCurrent(std::move(fresh), -1);
        }
        else if (name == "DeleteSlide")
        {
            const int index = slideIndex(argument, entry, true);
            // At least one part must remain, because slide() and the clamping of the current slide
            // both rely on it.
            if (slideCount() == 1)
                throw Failure{entry + ": the only slide cannot be deleted"};
            _content.parts.erase(_content.parts.begin() + index);
            _origins.erase(_origins.begin() + index);
            // Deleting a slide before the current one shifts it down by one. Deleting the current
            // slide makes its successor current, or the new last one if it was at the end: of
            // slides 0 to 2 with 2 current, deleting 2 leaves 1 current.
            if (index < _current || _current == slideCount())
                --_current;
        }
        else if (name == "DuplicateSlide")
        {
            const int index = slideIndex(argument, entry, true);
            // A real copy is taken before the insertion, which may move the parts in memory. It
            // goes in after the current slide, even if the slide copied is a different one.
            Part copy = _content.parts[static_cast<std::size_t>(index)];
            copy.name = uniqueName(copy.name);
            copy.section.clear();
            insertAfterCurrent(std::move(copy), -1);
        }
        else if (name == "MoveSlide")
        {
            // "MoveSlide.3" moves slide 3, while plain "MoveSlide" moves the current one. Both
            // indexes are resolved before anything is moved, so a bad target is found while the
            // list is still whole.
            const int from =
                key.find('.') == std::string::npos
                    ? _current
                    : slideIndex(Poco::Dynamic::Var(key.substr(key.find('.') + 1)), entry, false);
            const int to = slideIndex(argument, entry, false);
            Part moved = std::move(_content.parts[static_cast<std::size_t>(from)]);
            const int origin = _origins[static_cast<std::size_t>(from)];
            _content.parts.erase(_content.parts.begin() + from);
            _origins.erase(_origins.begin() + from);
            // The target is the index the slide has afterwards, as it is inserted once the slide
            // is out of the list. Moving A in A B C D from 0 to 2 gives B C D and then B C A D.
            // The highest target allowed equals the shortened list's size, which inserts at the
            // end.
            _content.parts.insert(_content.parts.begin() + to, std::move(moved));
            _origins.insert(_origins.begin() + to, origin);
            // The current slide stays the slide it was.
            if (_current == from)
                _current = to;
            else if (from < _current && to >= _current)
                --_current;
            else if (from > _current && to <= _current)
                ++_current;
        }
        else if (name == "RenameSlide")
        {
            if (!text || text->empty() || text->find('\n') != std::string::npos)
                throw Failure{entry + ": a slide's name is a text of one line"};
            // The current slide is left out of the comparison, so giving it the name it already
            // has is no error. Other duplicates are refused because JumpToSlideByName takes the
            // first match.
            for (int i = 0; i < slideCount(); ++i)
                if (i != _current && _content.parts[static_cast<std::size_t>(i)].name == *text)
                    throw Failure{entry + ": another slide is named " + quoted(*text)};
            slide().name = *text;
        }
        else if (name == "ChangeLayoutByName" || name == "ChangeLayout")
        {
            // ChangeLayout looks up the number and ChangeLayoutByName the name; a value of the
            // wrong kind leads to a null layout and the same error as an unknown one.
            const std::optional<int> id = name == "ChangeLayout" ? indexOf(argument) : std::nullopt;
            const SlideLayout* layout = name == "ChangeLayout"
                                            ? (id ? layoutById(*id) : nullptr)
                                            : (text ? layoutByName(*text) : nullptr);
            if (layout == nullptr)
                throw Failure{entry + ": no layout " + condensed(argument)};
            // Only the layout's name changes. Texts and images already on the slide stay, also
            // those beyond the new layout's placeholders.
            slide().layout = layout->name;
        }
        else if (name == "SetText")
        {
            if (!text)
                throw Failure{entry + ": " + key + " needs a text"};
            // Replaces the object's whole text and creates the object if the layout has room for
            // it. An empty text leaves one empty paragraph, unlike empty notes, which have none.
            textObject(suffixIndex(key, entry), entry, true) = paragraphsOf(*text);
        }
        else if (name == "SetNotes")
        {
            if (!text)
                throw Failure{entry + ": SetNotes needs a text"};
            slide().notes = text->empty() ? std::vector<std::string>() : paragraphsOf(*text);
        }
        else if (name == "GenerateImage")
        {
            if (!text || text->empty())
                throw Failure{entry + ": " + key + " needs a prompt"};
            // The placeholder takes the place of all text the object had.
            textObject(suffixIndex(key, entry), entry, true) = {ImageLoading};
        }
        else if (name == "InsertImage" || name == "InsertImageAt")
            insertImage(name == "InsertImageAt", key, argument, entry);
        else if (name == "MarkObject" || name == "UnMarkObject")
        {
            // Only an object that exists as a text or an image can be marked; an empty placeholder
            // cannot. Marking twice or unmarking an unmarked object changes nothing, as the marks
            // form a set.
            const std::optional<int> index = indexOf(argument);
            if (!index || (slide().objects.count(*index) == 0 && slide().images.count(*index) == 0))
                throw Failure{entry + ": slide " + std::to_string(_current) + " has no object " +
                              condensed(argument)};
            if (name == "MarkObject")
                _marked.insert({_current, *index});
            else
                _marked.erase({_current, *index});
        }
        else if (name == "EditTextObject")
            editTextObject(suffixIndex(key, entry), argument, entry);
        else if (name == "KemoCommand")
        {
            const std::string command = commandText(argument, entry);
            bool any = false;
            for (const auto& [markedSlide, object] : _marked)
                if (markedSlide == _current)
                {
                    slide().formatting.push_back(std::to_string(object) + "/* " + command);
                    any = true;
                }
            if (!any)
                slide().formatting.push_back("* " + command);
        }
        else if (name == "ApplyTemplate")
        {
            if (!text || text->empty() || text->find('\n') != std::string::npos)
                throw Failure{entry + ": ApplyTemplate needs a template's name"};
            // Belongs to the document as a whole, not to the current slide.
            _content.designTemplate = *text;
        }
        else if (name == "SetSlidePart" || name == "SetSlideIntent")
        {
            // An empty text is allowed here and clears the value, whereas a slide's name and a
            // template's name must not be empty.
            if (!text || text->find('\n') != std::string::npos)
                throw Failure{entry + ": " + name + " needs a text of one line"};
            (name == "SetSlidePart" ? slide().outlinePart : slide().intent) = *text;
        }
        else
            throw Failure{entry + ": unknown command " + quoted(key)};
    }

    /// A position in a text object: paragraph and character.
    struct Position
    {
        // Both numbers count from 0. The character is counted in UTF-8 characters rather than
        // bytes, and its largest value is the paragraph's length, which means the place after its
        // last character.
        int paragraph = 0;
        int character = 0;

        // Orders by paragraph first, so 0:9 comes before 1:0; SelectText uses this to put the ends
        // of a selection in order.
        bool operator<(const Position& other) const
        {
            return paragraph < other.paragraph ||
                   (paragraph == other.paragraph && character < other.character);
        }
    };

    // Runs the sub-commands in order on one text object of the current slide, keeping a selection
    // `from` to `to` between them. The object must already exist. Both ends are valid positions at
    // the start of each sub-command, which InsertText relies on.
    void editTextObject(int index, const Poco::Dynamic::Var& argument, const std::string& entry)
    {
        const std::string where = entry + ": EditTextObject." + std::to_string(index);
        if (argument.type() != typeid(Poco::JSON::Array::Ptr))
            throw Failure{where + " needs an array of sub-commands"};
        std::vector<std::string>& paragraphs = textObject(index, where, false);
        // An object may have no paragraphs at all; one empty paragraph gives the caret a place and
        // keeps back() valid.
        if (paragraphs.empty())
            paragraphs.emplace_back();
        const auto end = [&paragraphs] {
            return Position{static_cast<int>(paragraphs.size()) - 1,
                            characterCount(paragraphs.back())};
        };
        // The selection starts as a caret at the end of the text.
        Position from = end();
        Position to = from;
        // Checks a position before it is used. The paragraph is tested first, so that its length
        // is looked up only for one that exists.
        const auto position = [&](int paragraph, int character, const std::string& sub)
        {
            if (paragraph < 0 || paragraph >= static_cast<int>(paragraphs.size()) ||
                character < 0 ||
                character > characterCount(paragraphs[static_cast<std::size_t>(paragraph)]))
                throw Failure{sub + ": no position " + std::to_string(paragraph) + ':' +
                              std::to_string(character)};
            return Position{paragraph, character};
        };

        const auto& subs = argument.extract<Poco::JSON::Array::Ptr>();
        for (std::size_t j = 0; j < subs->size(); ++j)
        {
            const std::string sub = where + '[' + std::to_string(j) + ']';
            const Poco::JSON::Object::Ptr command = subs->getObject(static_cast<unsigned>(j));
            // Exactly one sub-command is allowed, because just the first member is read below.
            if (!command || command->size() != 1)
                throw Failure{sub + " is not an object with one sub-command"};
            const std::string name = command->begin()->first;
            const Poco::Dynamic::Var& value = command->begin()->second;
            if (name == "SelectText")
            {
                std::vector<int> numbers;
                if (value.type() == typeid(Poco::JSON::Array::Ptr))
                    for (const Poco::Dynamic::Var& item : *value.extract<Poco::JSON::Array::Ptr>())
                    {
                        const std::optional<int> number = indexOf(item);
                        if (!number)
                            throw Failure{sub + ": SelectText takes numbers"};
                        numbers.push_back(*number);
                    }
                else
                    throw Failure{sub + ": SelectText takes an array"};
                // The number of values picks the meaning: [] selects all, [1] paragraph 1, [1,4]
                // sets a caret at 1:4, and [0,2,1,3] selects from 0:2 to 1:3.
                if (numbers.empty())
                {
                    from = {0, 0};
                    to = end();
                }
                else if (numbers.size() == 1)
                {
                    // position() also checks the paragraph's index, so it has to run before that
                    // paragraph is looked up for its length.
                    from = position(numbers[0], 0, sub);
                    to = {numbers[0],
                          characterCount(paragraphs[static_cast<std::size_t>(numbers[0])])};
                }
                else if (numbers.size() == 2)
                    from = to = position(numbers[0], numbers[1], sub);
                else if (numbers.size() == 4)
                {
                    from = position(numbers[0], numbers[1], sub);
                    to = position(numbers[2], numbers[3], sub);
                    // A selection given backwards is turned round, since InsertText needs `from`
                    // not to lie after `to`.
                    if (to < from)
                        std::swap(from, to);
                }
                else
                    throw Failure{sub + ": SelectText takes 0, 1, 2 or 4 numbers"};
            }
            else if (name == "SelectParagraph")
            {
                const std::optional<int> number = indexOf(value);
                if (!number)
                    throw Failure{sub + ": SelectParagraph takes a paragraph's index"};
                from = position(*number, 0, sub);
                to = {*number, characterCount(paragraphs[static_cast<std::size_t>(*number)])};
            }
            else if (name == "InsertText")
            {
                const std::optional<std::string> text = textOf(value);
                if (!text)
                    throw Failure{sub + ": InsertText takes a text"};
                // Replaces the selection by the text; a caret just inserts, and an empty text just
                // deletes. With "Hello" and "World" selected from 0:2 to 1:3, inserting "X\nY"
                // joins "He" to "X" and "Y" to "ld". The result is "HeX" and "Yld", with the caret
                // at 1:1.
                std::string& first = paragraphs[static_cast<std::size_t>(from.paragraph)];
                // The offset can be dereferenced because both ends of the selection were checked
                // or derived from the text's own length.
                const std::size_t start = *byteOffset(first, from.character);
                const std::string& last = paragraphs[static_cast<std::size_t>(to.paragraph)];
                // Copied out now, because `first` and `last` refer to paragraphs that are erased
                // further down.
                const std::string after = last.substr(*byteOffset(last, to.character));
                std::vector<std::string> inserted = paragraphsOf(*text);
                inserted.front() = first.substr(0, start) + inserted.front();
                // Counted after the text before the selection is joined on and before the rest is.
                // For a single inserted line the caret then includes what stood before it: "He"
                // and "X" give character 3.
                const int lastCharacter = characterCount(inserted.back());
                inserted.back() += after;
                // Removes all paragraphs the selection touches, the last one included; their
                // remaining pieces are already part of `inserted`.
                paragraphs.erase(paragraphs.begin() + from.paragraph,
                                 paragraphs.begin() + to.paragraph + 1);
                paragraphs.insert(paragraphs.begin() + from.paragraph, inserted.begin(),
                                  inserted.end());
                // The caret after what went in.
                to.paragraph = from.paragraph + static_cast<int>(inserted.size()) - 1;
                to.character = lastCharacter;
                from = to;
            }
            else if (name == "KemoCommand")
                slide().formatting.push_back(
                    std::to_string(index) + '/' + std::to_string(from.paragraph) + ':' +
                    std::to_string(from.character) + '-' + std::to_string(to.paragraph) + ':' +
                    std::to_string(to.character) + ' ' + commandText(value, sub));
            else
                throw Failure{sub + ": unknown sub-command " + quoted(name)};
        }
    }

    // The caller's working copy, changed directly by the commands.
    Content& _content;
    /// The real insert-file folder, empty when unknown.
    const std::string _insertFileFolder;
    // Always a valid index into the parts; commands that add, remove or move slides adjust it.
    int _current = 0;
    // As long as the parts and in the same order; whatever inserts, erases or moves a part does
    // the same here.
    std::vector<int> _origins;
    /// The marked objects: (slide, object).
    std::set<std::pair<int, int>> _marked;
};

} // namespace

// Compares the exact name and gives null when there is none. The result points into the constant
// table, so it stays valid and the caller does not own it.
const SlideLayout* layoutByName(std::string_view name)
{
    for (const SlideLayout& layout : Layouts)
        if (name == layout.name)
            return &layout;
    return nullptr;
}

// The id is the table's second value, not a position in the table: 3 gives
// AUTOLAYOUT_TITLE_2CONTENT, and 2 gives null.
const SlideLayout* layoutById(int id)
{
    for (const SlideLayout& layout : Layouts)
        if (id == layout.id)
            return &layout;
    return nullptr;
}

// The order is what InsertMasterSlide counts by, so 1 is "Title and Content" and a new entry
// belongs at the end. Each layout must be a name from the layout table, or slides made from it
// would not get that layout's placeholder limit. The list is built on the first call and shared
// afterwards.
const std::vector<MasterSlide>& masterSlides()
{
    static const std::vector<MasterSlide> masters{
        {"Title Slide", "AUTOLAYOUT_TITLE"},
        {"Title and Content", "AUTOLAYOUT_TITLE_CONTENT"},
        {"Two Content", "AUTOLAYOUT_TITLE_2CONTENT"},
        {"Title Only", "AUTOLAYOUT_TITLE_ONLY"},
        {"Blank", "AUTOLAYOUT_NONE"},
    };
    return masters;
}

// Judges the name alone, up to the first space, '?' or '{': ".kemo:Color?x=1" is tested as
// ".kemo:Color". What follows the name is not examined.
bool isFormattingCommand(std::string_view command)
{
    const std::string_view name = command.substr(0, command.find_first_of(" ?{"));
    return std::find(FormattingCommands.begin(), FormattingCommands.end(), name) !=
           FormattingCommands.end();
}

std::string TransformOutcome::resultText() const
{
    // The object is told to keep the order of insertion, so "success" comes before "warnings", as
    // in {"success":true,"warnings":[]}.
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    result->set("success", success);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const std::string& warning : warnings)
        list->add(warning);
    result->set("warnings", list);
    return condensed(result);
}

// Applies the payload completely or not at all: `content` is assigned only after the last command
// has succeeded. The outcome always carries a current slide and origins that fit the content as it
// stands on return. The content must have at least one part.
TransformOutcome applyTransform(Content& content, const Poco::JSON::Object::Ptr& payload,
                                int currentSlide, const std::string& insertFileFolder)
{
    TransformOutcome outcome;
    // Must be declared before the transformer, which keeps a reference to it.
    Content working = content;
    Transformer transformer(working, currentSlide, insertFileFolder);
    try
    {
        transformer.apply(payload);
    }
    catch (const Failure& failure)
    {
        outcome.success = false;
        // The warnings gathered before the error are kept and the reason for the failure comes
        // last.
        outcome.warnings = std::move(transformer.warnings);
        outcome.warnings.push_back(failure.message);
        // The slides are as they were, so the current slide is the caller's own, brought into
        // range, and each part is its own origin, whatever the commands had done to the copy.
        outcome.currentSlide =
            std::clamp(currentSlide, 0, static_cast<int>(content.parts.size()) - 1);
        for (int i = 0; i < static_cast<int>(content.parts.size()); ++i)
            outcome.origins.push_back(i);
        return outcome;
    }
    catch (const std::exception& error)
    {
        // A value of the wrong kind where a boolean or a number was meant.
        const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
        outcome.success = false;
        outcome.warnings.push_back(
            "The transform cannot be applied: " +
            (poco != nullptr ? poco->displayText() : std::string(error.what())));
        outcome.currentSlide =
            std::clamp(currentSlide, 0, static_cast<int>(content.parts.size()) - 1);
        for (int i = 0; i < static_cast<int>(content.parts.size()); ++i)
            outcome.origins.push_back(i);
        return outcome;
    }
    // The transformer's reference now points to a moved-from object. The calls below are fine
    // because they read its own members and not the content.
    content = std::move(working);
    outcome.warnings = std::move(transformer.warnings);
    outcome.origins = transformer.origins();
    outcome.currentSlide = transformer.current();
    return outcome;
}

} // namespace tvengine
