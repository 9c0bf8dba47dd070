// The byte buffer of a stream socket's input and output.
//
// Threads: none of its own; a buffer belongs to its socket's owner thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

/// A byte vector with a read offset: the data are the bytes from the offset to the end.
/// Appending adds at the end; consuming from the front usually moves the rest down, except for
/// large buffers, where only the offset advances (see `eraseFirst`).
class Buffer
{
public:
    Buffer() = default;

    std::size_t size() const { return _buffer.size() - _offset; }
    bool empty() const { return _offset == _buffer.size(); }

    /// The unconsumed bytes (valid until the next change).
    const char* getBlock() const { return _buffer.data() + _offset; }
    char* getBlock() { return _buffer.data() + _offset; }
    std::string_view view() const { return {getBlock(), size()}; }

    const char* begin() const { return getBlock(); }
    const char* end() const { return _buffer.data() + _buffer.size(); }

    void append(const char* data, std::size_t len);
    void append(std::string_view data) { append(data.data(), data.size()); }

    /// Grows the buffer by `len` bytes at the end and returns where they start, for a reader
    /// that fills them in place; `truncate` gives back what it did not use.
    char* appendSpace(std::size_t len);
    void truncate(std::size_t newSize);

    /// Drops the first n bytes (n is clamped to the size). When the vector holds 16385 bytes
    /// or more, at least 513 are left, n is below the size and the offset is at most 0xFFFFF,
    /// only the offset advances. Otherwise the rest moves to the front; a vector emptied that
    /// way gives back storage above 32768 bytes.
    void eraseFirst(std::size_t n);

    /// Empties the buffer; storage above 32768 bytes is given back.
    void clear();

    /// The read offset into the vector, and the whole vector (consumed bytes included).
    std::size_t getOffset() const { return _offset; }
    const std::vector<char>& vector() const { return _buffer; }
    std::size_t capacity() const { return _buffer.capacity(); }

private:
    void releaseLargeStorage();

    std::vector<char> _buffer;
    std::size_t _offset = 0;
};
