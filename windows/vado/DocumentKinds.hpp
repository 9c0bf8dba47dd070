// Small decisions about documents that the tabs and the bridge share: the kind of document a
// file name denotes, the file types that Save As offers, the application's document ids, and a
// file address's entry among the recovered documents.
//
// Threads: the shell calls these on the UI thread; the tables are built once, thread-safely,
// and the id counter has its own lock, so any thread may call them.
#pragma once

#include "common/ClockForTest.hpp"
#include "common/RecoveredDocuments.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The kind word of a file name, by the ASCII-lower-cased text after its last ".": "writer",
/// "calc", "impress" or "draw", and "other" for any other extension and for a name without one.
[[nodiscard]] std::string documentKindOf(const std::string& fileName);

/// One entry of a file dialog's type list: the name it shows and its pattern ("*.odt").
struct FileTypeFilter
{
    std::u16string name;
    std::u16string pattern;

    friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

using FileTypeFilters = std::vector<FileTypeFilter>;

/// The Save As file types of an engine document type (0 text, 1 spreadsheet, 2 presentation,
/// 3 drawing), the native one first; none for any other type.
[[nodiscard]] FileTypeFilters saveAsFileTypes(unsigned documentType);

/// The first filter whose pattern is exactly `pattern` (case-sensitive), or `filters.end()`.
[[nodiscard]] FileTypeFilters::const_iterator findFileType(const FileTypeFilters& filters,
                                                           const std::u16string& pattern);

/// What the Save As dialog offers for a document, and the type it selects.
struct SaveAsChoice
{
    FileTypeFilters fileTypes;
    /// The type to select; none selects the first.
    std::optional<std::size_t> typeIndex;
};

/// The Save As offer for a document of `documentType` named `documentName` (UTF-8): the
/// document type's file types, selecting the one of the name's extension (ASCII lower-cased),
/// added at the end with the extension in capitals as its name when the list lacks it. A name
/// without extension (no ".", or "." last) selects nothing.
[[nodiscard]] SaveAsChoice chooseSaveAsFileTypes(unsigned documentType,
                                                 const std::string& documentName);

/// The next application document id, registered with `DocumentData::allocate`. The first id of
/// the process is the clock's seconds modulo 100, plus 42 (42 to 141); each next one is one more.
[[nodiscard]] int nextAppDocId();

/// The recovered document whose file the address names on this host, if any.
[[nodiscard]] std::optional<RecoveredDocuments::Document>
recoveredDocumentFor(const std::string& uri);

/// Whether both texts have the same length and the same bytes after ASCII lower-casing.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Test seams.

/// The clock that the first id is taken from (empty: the system clock); returns the previous.
ClockForTest<std::chrono::system_clock>::Function
setAppDocIdClockForTest(ClockForTest<std::chrono::system_clock>::Function clock);

/// Lets the next nextAppDocId start the counter again from the clock.
void resetAppDocIdsForTest();
