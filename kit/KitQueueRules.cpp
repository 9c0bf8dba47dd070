// How the kit queue's rules read its entries; see KitQueueRules.hpp.
#include "kit/KitQueueRules.hpp"

#include "common/Anonymizer.hpp"
#include "common/JsonUtil.hpp"
#include "common/Protocol.hpp"
#include "kit/KitCallbackTypes.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <limits>

namespace
{

// Both blocking rules below share this list, so a command added here stops the merging of text
// input and of text deletion alike.
bool isObjectCommand(std::string_view command)
{
    return command == "cropobject" || command == "setobjecthandle" ||
           command == "setobjectpoints" || command == "setobjecttransform" ||
           command == "setobjectgluepoint" || command == "setobjectcontrolpoint";
}

/// The number at the start of `word` (an optional sign, then decimal digits; the rest is
/// ignored), 0 when it does not begin with one, saturated to the int range.
int leadingInteger(std::string_view word)
{
    std::size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!word.empty() && (word[0] == '-' || word[0] == '+'))
        ++i;
    // One more than the largest int, 2147483648, because that is the magnitude of the smallest int
    // and a negative word may reach it.
    constexpr std::int64_t Limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
    {
        // Tested before multiplying, so the value never passes 21474836479 and a word of any
        // length cannot overflow 64 bits; once the limit is reached, further digits are only
        // skipped.
        if (value < Limit)
            value = value * 10 + (word[i] - '0');
    }
    value = std::min(value, Limit);
    // "-99999999999" ends here as -2147483648, while the same digits without the sign give
    // 2147483647 below.
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<std::int64_t>(value, Limit - 1));
}

/// A word up to and including its first comma; empty when it holds none.
std::string_view partOf(std::string_view word)
{
    // The comma stays in the result: "0," gives "0,", and a bare "0" gives an empty part.
    const std::size_t comma = word.find(',');
    return comma == std::string_view::npos ? std::string_view() : word.substr(0, comma + 1);
}

} // namespace

namespace KitQueueRules
{

bool findValue(std::string_view text, std::string_view name, std::string_view& value)
{
    WordReader reader(text);
    std::string_view word;
    while (reader.next(word))
    {
        // The length test comes first because it keeps the index inside the word. Requiring "="
        // right after the name keeps "id" from matching "idx=3"; "id=" does match, with an empty
        // value.
        if (word.size() > name.size() && word[name.size()] == '=' && word.starts_with(name))
        {
            value = word.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

bool findInteger(std::string_view text, std::string_view name, int& value)
{
    WordReader reader(text);
    std::string_view word;
    while (reader.next(word))
    {
        // A word the parser refuses does not end the search; a later one may still supply the
        // number.
        if (ZIRAProtocol::getTokenInteger(word, name, value))
            return true;
    }
    return false;
}

bool findValue(const StringVector& tokens, std::string_view name, std::string& value)
{
    return ZIRAProtocol::getTokenString(tokens, name, value);
}

bool findInteger(const StringVector& tokens, std::string_view name, int& value)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        if (ZIRAProtocol::getTokenInteger(tokens.view(i), name, value))
            return true;
    }
    return false;
}

bool blocksTextInput(std::string_view command)
{
    // Text input is absent here and text deletion is absent from the list below, since messages of
    // one kind are what gets merged. Each blocks the other, because typing and deleting in another
    // order gives another text.
    return command == "key" || command == "mouse" || command == "windowkey" ||
           command == "textcursor" || command == "removetextcontext" || isObjectCommand(command);
}

bool blocksRemoveText(std::string_view command)
{
    return command == "key" || command == "mouse" || command == "textinput" ||
           command == "windowkey" || command == "textcursor" || isObjectCommand(command);
}

bool removeTextId(std::string_view message, std::string_view& id)
{
    // The leading blank keeps a word such as "viewid=3" from being taken for the id. The search
    // covers the whole message, not just its first line.
    const std::size_t at = message.find(" id=");
    if (at == std::string_view::npos)
        return false;
    const std::string_view rest = message.substr(at + 4);
    // Without a blank or line feed the search gives npos, and substr then takes everything that is
    // left.
    id = rest.substr(0, rest.find_first_of(" \n"));
    return true;
}

bool addCounts(int queued, int added, std::int64_t& sum)
{
    // Widened before adding: 2147483647 + 1 becomes 2147483648, which the range test then refuses.
    // The sum is written even when the result is false.
    sum = std::int64_t(queued) + added;
    return sum >= std::numeric_limits<std::int32_t>::min() &&
           sum <= std::numeric_limits<std::int32_t>::max();
}

std::string abbreviate(std::string_view message)
{
    return Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(message));
}

std::ostream& operator<<(std::ostream& os, const InvalidationArea& area)
{
    return os << '[' << area.x << ", " << area.y << ", " << area.width << ", " << area.height
              << ", " << area.part << ' ' << area.mode << ']';
}

bool parseInvalidationArea(std::string_view payload, InvalidationArea& area)
{
    const FirstWords<6> words(payload); // a count of 7 means "more than six"
    if (words.count < 2)
        return false;

    // The comma belongs to the word, as words are split at blanks only. Both failing returns come
    // before any write, so a refused payload leaves the area as it was.
    if (words[0] == "EMPTY,")
    {
        area.x = 0;
        area.y = 0;
        area.width = std::numeric_limits<std::int32_t>::max();
        area.height = std::numeric_limits<std::int32_t>::max();
        area.part = partOf(words[1]);
        area.mode = words.count >= 3 ? leadingInteger(words[2]) : 0;
        return true;
    }

    if (words.count < 5)
        return false;
    area.x = leadingInteger(words[0]);
    area.y = leadingInteger(words[1]);
    area.width = leadingInteger(words[2]);
    area.height = leadingInteger(words[3]);
    area.part = partOf(words[4]);
    // With more than six words the count is 7, so the mode is 0 here.
    area.mode = words.count == 6 ? leadingInteger(words[5]) : 0;
    return true;
}

Overlap overlapOf(const InvalidationArea& area, const InvalidationArea& old)
{
    // Equal areas count as contained, so a repeated invalidation replaces the queued one. A
    // whole-document area starts at 0, so it does not contain an old one with a negative x or y.
    if (area.x <= old.x && area.y <= old.y && old.right() <= area.right() &&
        old.bottom() <= area.bottom())
        return Overlap::Contains;

    // Edges are inclusive: areas spanning 0 to 100 and 100 to 200 touch at 100 and pass.
    if (std::max(area.x, old.x) <= std::min(area.right(), old.right()) &&
        std::max(area.y, old.y) <= std::min(area.bottom(), old.bottom()))
    {
        // Two areas 10000 wide at x 0 and 8000 overlap, but their union is 18000 wide, above
        // 15360, so both stay apart.
        const InvalidationArea joined = unionOf(area, old);
        if (joined.width <= MaxMergedWidth && joined.height <= MaxMergedHeight)
            return Overlap::Merges;
    }
    return Overlap::None;
}

InvalidationArea unionOf(const InvalidationArea& area, const InvalidationArea& old)
{
    InvalidationArea joined = area;
    joined.x = std::min(area.x, old.x);
    joined.y = std::min(area.y, old.y);
    // Needs the joined x set above: x 100, width 200 with x 50, width 100 gives x 50, right edge
    // 300 and width 250.
    joined.width = std::max(area.right(), old.right()) - joined.x;
    joined.height = std::max(area.bottom(), old.bottom()) - joined.y;
    return joined;
}

std::string mergedPayload(const InvalidationArea& area, std::string_view newPayload)
{
    std::string payload = std::to_string(area.x) + ", " + std::to_string(area.y) + ", " +
                          std::to_string(area.width) + ", " + std::to_string(area.height) + ", ";
    WordReader reader(newPayload);
    std::string_view word;
    for (std::size_t i = 0; reader.next(word); ++i)
    {
        // The fifth word needs no blank, as the text above already ends in one. An area of 50, 0,
        // 250, 100 with the new payload "100, 0, 200, 100, 0, 0" gives "50, 0, 250, 100, 0, 0".
        if (i > 4)
            payload += ' ';
        if (i >= 4)
            payload.append(word);
    }
    return payload;
}

bool getViewIdOfPayload(const std::string& payload, std::string& viewId)
{
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(payload);
    if (!object || !object->has("viewId"))
        return false;
    const Poco::Dynamic::Var value = object->get("viewId");
    // A JSON null is present as a member but holds no value.
    if (value.isEmpty())
        return false;
    try
    {
        // The number 4 and the text "4" both become "4", so they compare as the same view.
        viewId = value.toString();
        return true;
    }
    catch (const Poco::Exception&)
    {
        // A value without a text form (an object or array) is no id.
        return false;
    }
}

bool isSupersededByType(int type)
{
    switch (type)
    {
    case KIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR:
    case KIT_CALLBACK_CURSOR_VISIBLE:
    case KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE:
    case KIT_CALLBACK_DOCUMENT_SIZE_CHANGED:
    case KIT_CALLBACK_CELL_CURSOR:
    // This and the next two types are also listed in isViewCursorType; the two lists must agree.
    case KIT_CALLBACK_INVALIDATE_VIEW_CURSOR:
    case KIT_CALLBACK_CELL_VIEW_CURSOR:
    case KIT_CALLBACK_VIEW_CURSOR_VISIBLE:
        return true;
    default:
        return false;
    }
}

bool isViewCursorType(int type)
{
    return type == KIT_CALLBACK_INVALIDATE_VIEW_CURSOR || type == KIT_CALLBACK_CELL_VIEW_CURSOR ||
           type == KIT_CALLBACK_VIEW_CURSOR_VISIBLE;
}

bool stateKeyOf(std::string_view payload, std::string_view& keyWithEquals)
{
    constexpr std::string_view Prefix = ".kemo:";
    if (!payload.starts_with(Prefix))
        return false;
    // The first "=" ends the key, so ".kemo:A=b=c" gives ".kemo:A=". The key is a view into the
    // payload and must not outlive it.
    const std::size_t equals = payload.find('=', Prefix.size());
    if (equals == std::string_view::npos)
        return false;
    keyWithEquals = payload.substr(0, equals + 1);
    return true;
}

} // namespace KitQueueRules
