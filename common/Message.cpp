/*
 * Turns one raw frame into a message ready for routing and logging. Both constructors split off
 * the forward token and the blanks behind it, then hand over to `readData`, which tokenizes the
 * first line and picks the type from those tokens and the last byte. The queries afterwards work
 * on the stored bytes and tokens. The only state shared between messages is the atomic id counter.
 */
#include "common/Message.hpp"

#include <algorithm>
#include <atomic>
#include <climits>

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"

namespace
{

/// First words of the messages whose payload is binary, compared by length first.
constexpr std::string_view BinaryFirstWords[] = {
    "krp:",
    "tile:",
    "delta:",
    "slidelayer:",
    "tilecombine:",
    "windowpaint:",
    "exportslides:",
    "zstdslidelayer:",
    "rendersearchresult:",
    "zstdvectorprimitives:",
    "remotedoccommandresult:",
    "zstdvectorrenderingfont:",
    "zstdvectorprimitivesdelta:",
};

// The lengths of "krp:" and "zstdvectorprimitivesdelta:". A shorter or longer word added to the
// list needs these bounds moved, or `detectType` never compares it.
constexpr std::size_t MinBinaryWordLength = 4;
constexpr std::size_t MaxBinaryWordLength = 26;

/// One counter for both directions: ids are unique in the process.
std::atomic<std::uint64_t> MessageCounter{0};

} // namespace

Message::Message(const char* data, std::ptrdiff_t size, Dir dir)
    : _forwardToken(forwardToken(data, size)), _id(makeId(dir)), _type(Type::Text), _tileHash(0)
{
    if (data != nullptr && size > 0)
    {
        // For "child-7 tile: x" the token has 7 bytes, the blank is skipped and the data start at
        // "tile:". Without a token this starts at 0, so leading blanks are still dropped.
        std::ptrdiff_t start = static_cast<std::ptrdiff_t>(_forwardToken.size());
        while (start < size && data[start] == ' ')
            ++start;
        if (start < size)
            _data.assign(data + start, data + size);
    }
    readData();
}

// Relies on `_forwardToken` being declared before `_data`: members initialize in declaration
// order, so the token is copied out before the vector is moved.
Message::Message(std::vector<char>&& data, Dir dir)
    : _forwardToken(forwardToken(data.data(), static_cast<std::ptrdiff_t>(data.size()))),
      _data(std::move(data)), _id(makeId(dir)), _type(Type::Text), _tileHash(0)
{
    std::size_t start = _forwardToken.size();
    while (start < _data.size() && _data[start] == ' ')
        ++start;
    if (start > 0)
        _data.erase(_data.begin(), _data.begin() + static_cast<std::ptrdiff_t>(start));
    readData();
}

void Message::readData()
{
    // Only the first line has tokens: the bytes of a binary payload behind it are not copied.
    _tokens = StringVector::tokenizeBuffer(_data.data(), firstLineView().size(), ' ');
    // Must follow the tokenizing, since the type depends on token 0.
    _type = detectType();

    LOG_TRC("Message " << abbreviated());
}

const std::string& Message::firstLine()
{
    // Empty means not computed yet, so an empty first line is searched for again on each call.
    if (_firstLine.empty())
    {
        const auto end = std::find(_data.begin(), _data.end(), '\n');
        _firstLine.assign(_data.begin(), end);
    }
    return _firstLine;
}

bool Message::dataContains(std::string_view text) const
{
    return std::string_view(_data.data(), _data.size()).find(text) != std::string_view::npos;
}

std::string Message::abbreviated() const
{
    // Clamped because the length is passed on as an int.
    const std::size_t length = std::min<std::size_t>(_data.size(), INT_MAX);
    // Log lines show messages of pages and kits: no secret and no control byte.
    return _id + ' ' +
           Anonymizer::escapeForLog(Anonymizer::redactSecrets(
               ZIRAProtocol::abbreviateMessage(_data.data(), static_cast<int>(length))));
}

void Message::replaceData(std::string_view data)
{
    // Fills the cache from the old bytes, which the next line overwrites.
    firstLine();
    _data.assign(data.begin(), data.end());
    _tokens = StringVector::tokenizeBuffer(_data.data(), _data.size(), ' ');
}

std::string Message::jsonPayload() const
{
    if (_tokens.size() < 2)
        return std::string();
    const std::string_view second = _tokens.view(1);
    if (second.empty() || (second[0] != '{' && second[0] != '['))
        return std::string();

    // Copies from the data rather than the tokens, so blanks and line feeds inside the JSON
    // survive: "reply: {}" gives " {}".
    const StringToken& first = _tokens.getTokens()[0];
    const std::size_t start = first._index + first._length;
    return std::string(_data.data() + start, _data.size() - start);
}

Message::Type Message::detectType() const
{
    if (!_tokens.empty())
    {
        const std::string_view first = _tokens.view(0);
        if (first.size() >= MinBinaryWordLength && first.size() <= MaxBinaryWordLength)
        {
            for (const std::string_view word : BinaryFirstWords)
            {
                if (word.size() == first.size() && word == first)
                    return Type::Binary;
            }
        }
    }

    // Looks at the last byte only: a line feed behind the closing brace makes the message Text.
    if (!_data.empty() && (_data.back() == '}' || _data.back() == ']'))
        return Type::JSON;

    return Type::Text;
}

std::string Message::makeId(Dir dir)
{
    // Increment and read are one atomic step, so concurrent constructors get different numbers.
    const std::uint64_t number = ++MessageCounter;
    return (dir == Dir::In ? 'i' : 'o') + std::to_string(number);
}

std::string Message::forwardToken(const char* data, std::ptrdiff_t size)
{
    if (data == nullptr || size <= 0)
        return std::string();

    // With no blank in the frame, `find` gives npos and the whole frame is the word.
    const std::string_view frame(data, static_cast<std::size_t>(size));
    const std::string_view word = frame.substr(0, frame.find(' '));
    if (word.find('-') == std::string_view::npos)
        return std::string();
    return std::string(word);
}
