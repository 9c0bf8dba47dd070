// The documentation checks over a source tree: every relative link of the Markdown documents
// names a file or folder of the tree (and a `#anchor` a heading of its target), and every
// repository path they name as code (`wsd/ClientSession.cpp`, `platform/ui/gtk/`) exists.
//
// The checks work on a listing of the tree and a map of document path to contents, so that the
// tests can run them on a small tree of their own as well as on the repository.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace doclinks
{

/// The files and folders of a tree, as paths relative to its root ("/" separated, folders
/// without a closing slash).
struct Tree
{
    std::set<std::string> files;
    std::set<std::string> folders;
};

/// Path (relative to the root) to contents.
using Documents = std::map<std::string, std::string>;

/// The tree at `root`, without its hidden top-level entries (.git, ...) and its build trees
/// (top-level entries whose names start with "build").
Tree readTree(const std::string& root);

/// The documents to check: README.md, docs/*.md and every other README.md of the tree.
Documents readDocuments(const std::string& root, const Tree& tree);

/// The anchor GitHub gives a heading: its text lower-cased, a link's target left out, every
/// character but letters, digits, blanks, "-" and "_" left out, blanks made "-".
std::string slug(std::string_view heading);

/// The anchors of a document's headings ("#" lines outside fenced blocks), in order; a repeated
/// one gets "-1", "-2", ... as on GitHub.
std::vector<std::string> anchors(const std::string& markdown);

/// Every broken link, unknown anchor, missing code path and unclosed code span of `documents`,
/// one text each: "<document>:<line>: <what is wrong>". A code path is the text of a code span
/// (or a word of a fenced block) made of path characters with a "/", whose first folder is a
/// top-level folder of the tree; "*" in it matches any run of characters. A code path may be
/// relative to the root or to the document's folder, a link (as on GitHub) only to the folder,
/// or to the root when it starts with "/".
std::vector<std::string> problems(const Documents& documents, const Tree& tree);

} // namespace doclinks
