/*
 * StringVector: a protocol message's text split into tokens without copying
 * them. Tokens are (offset, length) pairs into the owned text; readers copy a
 * token out or compare it in place.
 *
 * A plain value type (movable, copyable) with no locking: use one instance
 * from one thread at a time.
 */

#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/// One token: the byte offset of its first byte in the owning text and its
/// length in bytes. A token never holds a delimiter.
struct StringToken
{
    std::size_t _index = 0;
    std::size_t _length = 0;

    StringToken() = default;
    StringToken(std::size_t index, std::size_t length) : _index(index), _length(length) {}
};

class StringVector
{
    std::string _string;
    std::vector<StringToken> _tokens;

public:
    StringVector() = default;
    StringVector(std::string string, std::vector<StringToken> tokens);

    /// Splits the first line of `string` (which it takes over) at `delimiter`.
    /// Runs of delimiters give no empty tokens; text behind the first line
    /// feed is kept but not tokenized; an empty text or one whose first byte
    /// is NUL gives no tokens.
    static StringVector tokenize(std::string string, char delimiter = ' ');

    /// As tokenize() over a copy of `size` bytes at `data` (all of them are
    /// kept, also those behind the first line). A null pointer, a size of 0
    /// or a first byte NUL give an empty text and no tokens.
    static StringVector tokenizeBuffer(const char* data, std::size_t size, char delimiter = ' ');

    /// Splits `string` at any character of `delimiters`, trimming blanks
    /// around each token and dropping empty ones. Does not stop at line
    /// feeds. All-blank text or an empty delimiter set give an empty vector.
    static StringVector tokenizeAnyOf(std::string string, std::string_view delimiters);

    /// A copy of token `index`; empty text when out of range.
    std::string operator[](std::size_t index) const;

    std::size_t size() const { return _tokens.size(); }
    bool empty() const { return _tokens.empty(); }
    void clear()
    {
        _string.clear();
        _tokens.clear();
    }

    std::vector<StringToken>::const_iterator begin() const { return _tokens.begin(); }
    std::vector<StringToken>::const_iterator end() const { return _tokens.end(); }
    const std::vector<StringToken>& getTokens() const { return _tokens; }
    const std::string& getString() const { return _string; }

    /// A view of token `index` (valid while this vector lives and is not
    /// modified); empty when out of range.
    std::string_view view(std::size_t index) const
    {
        if (index >= _tokens.size())
            return {};
        return std::string_view(_string.data() + _tokens[index]._index, _tokens[index]._length);
    }

    /// Appends `token` to the text and records it as the new last token; no
    /// separator is inserted.
    // NOLINTNEXTLINE(readability-identifier-naming)
    void push_back(std::string_view token);

    /// Token i of this vector and token j of `other` have the same bytes;
    /// false when either index is out of range.
    bool equals(std::size_t i, const StringVector& other, std::size_t j) const;

    /// Token `index` exists and equals `text` exactly ("" equals an empty token).
    bool tokenEquals(std::size_t index, std::string_view text) const
    {
        return index < _tokens.size() && view(index) == text;
    }

    /// Token `index` exists and begins with the N - 1 characters of `literal`.
    template <std::size_t N> bool tokenStartsWith(std::size_t index, const char (&literal)[N]) const
    {
        static_assert(N > 0, "literal must be NUL-terminated");
        if (index >= _tokens.size() || _tokens[index]._length < N - 1)
            return false;
        return std::memcmp(_string.data() + _tokens[index]._index, literal, N - 1) == 0;
    }

    /// Tokens first..min(last, size() - 1) joined with `separator`; empty
    /// when `first` is out of range or last < first. -1 (the default) as
    /// `last` means through the last token.
    std::string cat(char separator, std::size_t first,
                    std::size_t last = static_cast<std::size_t>(-1)) const;

    /// The stretch of the text from the start of token `first` to the end of
    /// token `last`, separators included; to the end of the text when `last`
    /// is out of range (pass -1); empty when `first` is out of range or
    /// last < first.
    std::string getSpan(std::size_t first, std::size_t last) const;

    /// Token `index` reads "<name>=<value>" with an unsigned 32-bit value
    /// (statuses 0 and 1 of Util::parseUInt32): stores it and returns true;
    /// otherwise false with `value` untouched.
    [[nodiscard]] bool getNamedInteger(std::size_t index, std::string_view name,
                                       unsigned& value) const;

    /// Splits token `index` at its first "=": the name (possibly empty) is
    /// stored whenever there is an "=", the value only when it parses as a
    /// signed 32-bit integer (Util::parseInt32 statuses 0 and 1).
    [[nodiscard]] bool getNameIntegerPair(std::size_t index, std::string& name, int& value) const;
};
