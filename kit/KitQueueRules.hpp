// How the kit queue's merge and elision rules read a message or a callback: its words, the
// values of its words, the commands that block a merge, the area of an invalidation. The queue
// reads each entry once, when it is queued, and keeps what its rule looks at beside it; the
// plain reference model in the tests reads the same way on every scan.
//
// Words are those of the first line, split at blanks as StringVector::tokenizeBuffer does (runs
// of blanks give no empty word, nothing after the first line feed, no words for a text whose
// first byte is NUL), read as views into the text. Pure functions, any thread.
#pragma once

#include "common/StringVector.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace KitQueueRules
{

/// The words of a text's first line, one at a time.
class WordReader
{
public:
    explicit WordReader(std::string_view text)
        : _line(text.empty() || text[0] == '\0' ? std::string_view()
                                                : text.substr(0, text.find('\n')))
    {
    }

    /// The next word; false at the end of the line.
    bool next(std::string_view& word)
    {
        while (_pos < _line.size() && _line[_pos] == ' ')
            ++_pos;
        if (_pos >= _line.size())
            return false;
        const std::size_t start = _pos;
        while (_pos < _line.size() && _line[_pos] != ' ')
            ++_pos;
        word = _line.substr(start, _pos - start);
        return true;
    }

private:
    std::string_view _line;
    std::size_t _pos = 0;
};

/// The first words of a text, at most N of them, and how many words it has, counted up to N + 1.
template <std::size_t N> struct FirstWords
{
    explicit FirstWords(std::string_view text)
    {
        WordReader reader(text);
        std::string_view word;
        while (count <= N && reader.next(word))
        {
            if (count < N)
                words[count] = word;
            ++count;
        }
    }

    std::string_view operator[](std::size_t i) const
    {
        return i < N && i < count ? words[i] : std::string_view();
    }

    std::array<std::string_view, N> words{};
    std::size_t count = 0;
};

/// The value of the first word of the first line that begins with `name` and "=".
bool findValue(std::string_view text, std::string_view name, std::string_view& value);

/// The value of the first word "<name>=<integer>" of the first line.
bool findInteger(std::string_view text, std::string_view name, int& value);

/// The value of the first word of `tokens` that begins with `name` and "=".
bool findValue(const StringVector& tokens, std::string_view name, std::string& value);

/// The value of the first word of `tokens` that is "<name>=<integer>".
bool findInteger(const StringVector& tokens, std::string_view name, int& value);

/// Commands of a session that text input must not be moved across.
bool blocksTextInput(std::string_view command);

/// Commands of a session that text deletion must not be moved across.
bool blocksRemoveText(std::string_view command);

/// The input id of a queued "removetextcontext": the text after the message's first " id=", up
/// to the next blank or line feed; false when there is no " id=".
bool removeTextId(std::string_view message, std::string_view& id);

/// The merged text deletion's counts, or false when a sum leaves the int range (the two
/// messages then stay as they are).
bool addCounts(int queued, int added, std::int64_t& sum);

/// The first line of a message, shortened for a log line, with its secrets redacted ("load"
/// and "editwithpassword" lines carry passwords).
std::string abbreviate(std::string_view message);

/// The area of an invalidation callback. Edges are 64-bit: a whole-document area is
/// 2147483647 wide, so its edge plus a coordinate does not fit an int.
struct InvalidationArea
{
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string_view part; ///< Points into the payload it was read from.
    int mode = 0;

    std::int64_t right() const { return x + width; }
    std::int64_t bottom() const { return y + height; }
};

std::ostream& operator<<(std::ostream& os, const InvalidationArea& area);

/// Reads "EMPTY, <part>, <mode>" or "<x>, <y>, <width>, <height>, <part>, <mode>".
[[nodiscard]] bool parseInvalidationArea(std::string_view payload, InvalidationArea& area);

/// Largest union of two invalidations that is queued as one.
constexpr std::int64_t MaxMergedWidth = 15360;
constexpr std::int64_t MaxMergedHeight = 7680;

/// What a newer invalidation `area` does to a queued one `old` of its view, part and mode.
enum class Overlap
{
    None,     ///< passed over
    Contains, ///< area holds old: old goes
    Merges,   ///< they overlap or touch and their union is small enough: old goes, area grows
};
Overlap overlapOf(const InvalidationArea& area, const InvalidationArea& old);

/// The union of two areas (area's part and mode).
InvalidationArea unionOf(const InvalidationArea& area, const InvalidationArea& old);

/// The payload of a merged invalidation: the area's x, y, width and height, then the words of
/// the new payload from the fifth on.
std::string mergedPayload(const InvalidationArea& area, std::string_view newPayload);

/// The "viewId" member of a JSON object payload, as text; false when there is none.
bool getViewIdOfPayload(const std::string& payload, std::string& viewId);

/// Types whose older callbacks of the same view (and for view-cursor types the same "viewId")
/// are superseded by a newer one.
bool isSupersededByType(int type);

/// The view-cursor types, matched by "viewId" too.
bool isViewCursorType(int type);

/// The state key of a state-change payload with its "=" (".kemo:Bold=" of ".kemo:Bold=true"),
/// so that a command whose name merely begins with another's is not taken for it; false when
/// the payload is not ".kemo:<key>=...".
bool stateKeyOf(std::string_view payload, std::string_view& keyWithEquals);

} // namespace KitQueueRules
