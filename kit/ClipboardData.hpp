// The clipboard record stream: the form in which clipboard items travel through a file.
//
// The items stand back to back, each as a record of
//   1. the MIME type, then one LF;
//   2. the content's length in bytes as lower-case hexadecimal digits (no prefix, no leading
//      zeros), then one LF;
//   3. exactly that many content bytes, then one LF.
// There is no header, count or end mark: the stream ends after its last record. An empty item is
// "<type>\n0\n\n". The stream is read and written byte for byte, without line-end translation.
//
// Threads: a plain value; used on the kit thread.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

struct ClipboardData
{
    /// The items: the MIME types and the contents, in parallel, in the stream's order.
    std::vector<std::string> _mimeTypes;
    std::vector<std::string> _content;

    std::size_t size() const { return _mimeTypes.size(); }

    /// Appends the records of `stream` to the items, to its end. True when the stream ended
    /// cleanly, false when a record's content ran short (that record is dropped, the ones
    /// before it stay). An empty line is skipped with the line after it. A length is read as
    /// strtoll reads base 16 (blanks, a sign and "0x" allowed, 0 without digits) and checked
    /// against the bytes left before anything is allocated for it; a negative one throws
    /// std::length_error.
    [[nodiscard]] bool read(std::istream& stream);

    /// Appends one record to `out`.
    static void appendRecord(std::string& out, std::string_view mimeType, std::string_view content);
};
