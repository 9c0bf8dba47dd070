// Tokenizes arbitrary bytes and checks the tokenizing rule's invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/StringVector.hpp"

// Splits the same text in three ways and aborts when a rule is broken. The tokens of
// tokenizeBuffer are checked one by one against the stored string, then the joining, span and name
// readers run on the vector just for their memory accesses. Last, the string overload must give
// the same count, and splitting at several delimiters must give no empty token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // The first byte picks the delimiter; the rest is the text.
    const char delimiter = static_cast<char>(data[0]);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    const StringVector v = StringVector::tokenizeBuffer(text, length, delimiter);
    std::size_t previousEnd = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        const StringToken& token = v.getTokens()[i];
        // Tokens are non-empty, ordered, inside the first line and free of delimiters.
        if (token._length == 0 || token._index < previousEnd ||
            token._index + token._length > v.getString().size())
            std::abort();
        const std::string t = v[i];
        if (t.find(delimiter) != std::string::npos || t.find('\n') != std::string::npos)
            std::abort();
        if (!v.equals(i, v, i) || !v.tokenEquals(i, t))
            std::abort();
        // One past this token's last character, the earliest start of the next. For "a b" split at
        // a blank, it is 1 after the first token and the second starts at 2.
        previousEnd = token._index + token._length;
    }
    (void)v.cat(delimiter, 0);
    (void)v.getSpan(0, static_cast<std::size_t>(-1));
    (void)v.getSpan(1, 2);
    unsigned u = 0;
    int n = 0;
    std::string name;
    (void)v.getNamedInteger(0, "a", u);
    (void)v.getNameIntegerPair(0, name, n);

    const StringVector moved = StringVector::tokenize(std::string(text, length), delimiter);
    // Just the counts are compared, and an empty text or one that begins with a NUL is exempt.
    if (moved.size() != v.size() && length > 0 && text[0] != '\0')
        std::abort();

    const StringVector anyOf = StringVector::tokenizeAnyOf(std::string(text, length), ",; ");
    for (std::size_t i = 0; i < anyOf.size(); ++i)
    {
        if (anyOf[i].empty())
            std::abort();
    }
    return 0;
}
