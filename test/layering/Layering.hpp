// The layering checks over a source tree: the product's `#include "…"` edges against the
// dependency table of docs/architecture.md, the include cycles between units (a unit is a
// source's .hpp/.cpp pair), and the function-size exemptions against the lengths they were
// granted at.
//
// Every check works on a map of file path (relative to the repository root) to contents, so that
// the tests can run them on a small tree of their own as well as on the repository.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace layering
{

/// Path (relative to the root, "/" separated) to contents.
using Sources = std::map<std::string, std::string>;

/// The product's folders (not the tests' nor the benchmarks').
const std::vector<std::string>& productFolders();

/// The sources (.hpp, .cpp, .h, .c) below `folders` of the tree at `root`.
Sources readTree(const std::string& root, const std::vector<std::string>& folders);

/// One row of the table: an include from a file matching `from` of a file matching `to` is
/// allowed. Patterns are paths where "*" stands for any run of characters ("/" too).
struct Rule
{
    std::string from;
    std::string to;
};

/// The rows of the Markdown table under the heading "Layers and allowed dependencies" of
/// `document`: each row's first cell holds the `from` patterns, its second the `to` patterns, each
/// in backquotes; every pair of them is a rule. Empty when the section or its table is missing.
std::vector<Rule> parseTable(const std::string& document);

/// The layer of a path: its first folder, or its first two below platform/ and windows/.
std::string layerOf(const std::string& path);

/// The includes of the product that cross layers with no rule allowing them, as
/// "<file> -> <included file>". An include is the file named from the root or, failing that, from
/// the including file's folder; one that names no file of `sources` is left out.
std::set<std::string> violations(const Sources& sources, const std::vector<Rule>& rules);

/// The include cycles between units: the strongly connected components of more than one unit,
/// each as its units in order, joined by " ".
std::set<std::string> cycles(const Sources& sources);

/// A function that carries a function-size exemption.
struct Exemption
{
    std::string where;          ///< "<file>:<line of the exemption>"
    std::optional<int> granted; ///< "granted at N lines" in the comment above it
    std::optional<int> lines;   ///< the body's length as clang-tidy counts it (closing brace's line
                                ///< less the opening brace's); none when no body follows
};

/// The function-size exemptions (NOLINTNEXTLINE(readability-function-size)) of `sources`.
std::vector<Exemption> exemptions(const Sources& sources);

/// The allow-list: what the tree may still break of the table, and the cycles it may still have.
struct AllowList
{
    std::set<std::string> includes;
    std::set<std::string> cycles;
};

/// Reads "include <file> -> <file>" and "cycle <unit> <unit> ..." lines; "#" lines and blank
/// lines are comments.
AllowList parseAllowList(const std::string& text);

/// The allow-list of the tree as it is, in the form parseAllowList reads.
std::string formatAllowList(const std::set<std::string>& includes,
                            const std::set<std::string>& cycles);

} // namespace layering
