/*
 * Checks that the links and paths written in a tree's Markdown documents lead somewhere. readTree
 * lists what lies below a root, readDocuments loads the documents picked from that list, and
 * problems runs a Checker over both, which returns one message per finding with the document and
 * line it stands on. Paths are kept as root-relative text with forward slashes, so a link, once
 * normalised, is looked up in the tree by plain string comparison. Link anchors are compared with
 * those that anchors derives from the target's headings, through slug.
 */
#include "test/docs/DocLinks.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace doclinks
{
namespace
{

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, so a CRLF file leaves a carriage return at the end of
// each line that getline yields. A file that can't be opened reads as empty text.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Accepts any number of leading blanks and text after the marks, such as a language name. Opening
// and closing fences look the same here, so callers keep a flag and flip it at each hit.
bool isFence(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(' ');
    return start != std::string::npos &&
           (line.compare(start, 3, "```") == 0 || line.compare(start, 3, "~~~") == 0);
}

/// The heading text of an ATX heading line ("# Text", up to six "#"), or none.
std::optional<std::string> headingOf(const std::string& line)
{
    // The index of the first other character is also the number of hashes: 2 for "## Setup", 0 for
    // plain text, npos for an empty line or one of hashes alone. The npos test must stand before
    // line[hashes] is read.
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ')
        return std::nullopt;
    std::string text = line.substr(hashes + 1);
    // A closing run of "#" is no part of the text.
    const std::size_t end = text.find_last_not_of("# ");
    // For "## Setup ##" the text is "Setup ##" and its last character outside the set is at 4,
    // which leaves "Setup". A heading of blanks and hashes gives an empty text, not none.
    text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    return text;
}

/// `path` made lexically normal ("a/./b/../c" -> "a/c"), without a closing slash; empty when it
/// leaves the root.
std::string normal(const std::string& path)
{
    // Works on the text alone and doesn't touch the disk. A closing slash survives
    // lexically_normal ("docs/" stays "docs/"), hence the loop below; tree entries carry none.
    std::string text = fs::path(path).lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    // The root itself (".") also comes out empty, as the tree has no entry for it.
    if (text == "." || text == ".." || text.starts_with("../") || text.starts_with("/"))
        return std::string();
    return text;
}

std::string folderOf(const std::string& document)
{
    const std::size_t slash = document.rfind('/');
    return slash == std::string::npos ? std::string() : document.substr(0, slash);
}

// An empty folder means the root; putting a slash before the path there would make it absolute,
// which normal turns into an empty string.
std::string join(const std::string& folder, const std::string& path)
{
    return folder.empty() ? path : folder + '/' + path;
}

/// Whether `text` matches `pattern`, where "*" stands for any run of characters.
bool globMatches(std::string_view pattern, std::string_view text)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return pattern == text;
    if (text.substr(0, star) != pattern.substr(0, star))
        return false;
    const std::string_view rest = pattern.substr(star + 1);
    for (std::size_t at = star; at <= text.size(); ++at)
        if (globMatches(rest, text.substr(at)))
            return true;
    return false;
}

/// Whether `path` (relative to the root; a closing "/" asks for a folder; "*" a glob) names an
/// entry of the tree.
bool existsInTree(const std::string& path, const Tree& tree)
{
    // Must be read before normal, which strips the closing slash.
    const bool folderOnly = path.ends_with('/');
    const std::string name = normal(path);
    if (name.empty())
        return false;
    if (name.find('*') != std::string::npos)
    {
        const auto matches = [&name](const std::string& entry) { return globMatches(name, entry); };
        return std::any_of(tree.folders.begin(), tree.folders.end(), matches) ||
               (!folderOnly && std::any_of(tree.files.begin(), tree.files.end(), matches));
    }
    return tree.folders.count(name) != 0 || (!folderOnly && tree.files.count(name) != 0);
}

std::set<std::string> topFolders(const Tree& tree)
{
    std::set<std::string> top;
    for (const std::string& folder : tree.folders)
        if (folder.find('/') == std::string::npos)
            top.insert(folder);
    return top;
}

/// Whether a code span's text (or a word of a fenced block) is meant as a path of the tree.
bool looksLikePath(const std::string& text, const std::set<std::string>& top)
{
    // A slash with a known top-level folder before it is what tells a path from other text: with a
    // top folder "test", "test/docs" counts, while "and/or" is passed over unless there is a
    // folder "and". The unsigned char parameter matters, since isalnum is undefined for negative
    // values.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    const bool pathCharacters = std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) {
                                                return std::isalnum(c) != 0 || c == '_' ||
                                                       c == '.' || c == '-' || c == '/' || c == '*';
                                            });
    return pathCharacters && top.count(text.substr(0, slash)) != 0;
}

/// A line with its code spans cut out: the text between them (each span left as one blank),
/// and the spans' contents. Unclosed when a run of backquotes finds no closing run.
struct Spans
{
    std::string text;
    std::vector<std::string> code;
    bool unclosed = false;
};

Spans splitSpans(const std::string& line)
{
    Spans spans;
    std::size_t at = 0;
    while (at < line.size())
    {
        const std::size_t open = line.find('`', at);
        if (open == std::string::npos)
        {
            spans.text += line.substr(at);
            break;
        }
        // The blank stands in for the span, so a link whose text is a code span keeps its "](" and
        // is still found by checkLine, while a link written inside a span is not taken for one.
        spans.text += line.substr(at, open - at) + ' ';
        // A run that reaches the end of the line gives npos, which min turns into the line's
        // length.
        const std::size_t runEnd = std::min(line.find_first_not_of('`', open), line.size());
        const std::size_t runLength = runEnd - open;
        // The closing run is the next run of exactly as many backquotes.
        std::optional<std::size_t> close;
        // In "``a`b``" the opening run has length 2; the single backquote at 3 has length 1 and is
        // skipped, and the run at 5 closes the span with the content "a`b".
        for (std::size_t from = runEnd; from < line.size();)
        {
            const std::size_t start = line.find('`', from);
            if (start == std::string::npos)
                break;
            const std::size_t end = std::min(line.find_first_not_of('`', start), line.size());
            if (end - start == runLength)
            {
                close = start;
                break;
            }
            from = end;
        }
        // The rest of the line goes into neither the text nor the spans, so its links and paths
        // aren't checked; the line is reported as unclosed instead.
        if (!close)
        {
            spans.unclosed = true;
            break;
        }
        const std::string content = line.substr(runEnd, *close - runEnd);
        const std::size_t first = content.find_first_not_of(' ');
        const std::size_t last = content.find_last_not_of(' ');
        spans.code.push_back(first == std::string::npos ? std::string()
                                                        : content.substr(first, last - first + 1));
        at = *close + runLength;
    }
    return spans;
}

/// The words of a fenced block's line, without the punctuation around them.
std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
    {
        // "(test/docs)," gives "test/docs"; a word made of such punctuation alone is dropped. A
        // full stop is not in the set and stays, as it may belong to a file name.
        const std::size_t first = word.find_first_not_of("()[]{},;:\"'`<>");
        const std::size_t last = word.find_last_not_of("()[]{},;:\"'`<>");
        if (first != std::string::npos)
            words.push_back(word.substr(first, last - first + 1));
    }
    return words;
}

// Keeps references to the documents and the tree, so both must outlive it. Findings gather in one
// list, and a second run would append to those of the first.
class Checker
{
public:
    Checker(const Documents& documents, const Tree& tree)
        : _documents(documents), _tree(tree), _top(topFolders(tree))
    {
    }

    std::vector<std::string> run()
    {
        for (const auto& [document, text] : _documents)
        {
            std::istringstream lines(text);
            std::string line;
            int number = 0;
            // Set anew for each document, so a fence left open at the end of one doesn't spill
            // into the next.
            bool fenced = false;
            while (std::getline(lines, line))
            {
                ++number;
                const std::string where = document + ':' + std::to_string(number) + ": ";
                // The fence line itself is not checked. Inside a fence the words are tested as
                // paths, and link syntax has no meaning there.
                if (isFence(line))
                    fenced = !fenced;
                else if (fenced)
                    for (const std::string& word : wordsOf(line))
                        checkCodePath(where, document, word);
                else
                    checkLine(where, document, line);
            }
        }
        return _problems;
    }

private:
    void checkLine(const std::string& where, const std::string& document, const std::string& line)
    {
        const Spans spans = splitSpans(line);
        if (spans.unclosed)
            _problems.push_back(where + "a code span is not closed on its line");
        for (const std::string& code : spans.code)
            checkCodePath(where, document, code);
        // Matches from "](" on, so images count as well. The first group is the target, without
        // blanks or parentheses; a title in double quotes may follow it. Static, so the expression
        // is compiled once.
        static const std::regex link(R"(\]\(([^()\s]*)(\s+"[^"]*")?\))");
        for (auto it = std::sregex_iterator(spans.text.begin(), spans.text.end(), link);
             it != std::sregex_iterator(); ++it)
            checkLink(where, document, (*it)[1].str());
    }

    void checkCodePath(const std::string& where, const std::string& document,
                       const std::string& path)
    {
        if (!looksLikePath(path, _top))
            return;
        // A path may be meant from the root or from the document's folder, and one hit is enough:
        // in docs/guide.md, "test/a.txt" is looked up as "test/a.txt" and as "docs/test/a.txt".
        if (!existsInTree(path, _tree) && !existsInTree(join(folderOf(document), path), _tree))
            _problems.push_back(where + "names `" + path + "`, which is no file or folder here");
    }

    void checkLink(const std::string& where, const std::string& document, const std::string& link)
    {
        // Links out of the tree are accepted unseen; no request is made.
        if (link.find("://") != std::string::npos || link.starts_with("mailto:"))
            return;
        const std::size_t hash = link.find('#');
        const std::string target = link.substr(0, hash);
        const std::string anchor =
            hash == std::string::npos ? std::string() : link.substr(hash + 1);
        // A link of an anchor alone, such as "#setup", has an empty target and refers to its own
        // document.
        std::string path = document;
        if (!target.empty())
        {
            path = target.starts_with('/') ? normal(target.substr(1))
                                           : normal(join(folderOf(document), target));
            // normal has removed the closing slash, so it is put back for existsInTree to insist
            // on a folder. The test for an empty path comes first, as a link that leaves the root
            // would otherwise become "/".
            if (path.empty() || !existsInTree(target.ends_with('/') ? path + '/' : path, _tree))
            {
                _problems.push_back(where + "links to " + target + ", which is no file here");
                return;
            }
        }
        if (hash == std::string::npos)
            return;
        if (!path.ends_with(".md"))
        {
            // Only a line of a source file has an anchor there.
            static const std::regex lines("L[0-9]+(-L[0-9]+)?");
            if (!std::regex_match(anchor, lines))
                _problems.push_back(where + "links to #" + anchor + " in " + path +
                                    ", which has no headings");
            return;
        }
        // Headings can be looked up just for documents whose text was loaded, so an anchor into
        // other Markdown is reported even though the file exists.
        const auto found = _documents.find(path);
        if (found == _documents.end())
        {
            _problems.push_back(where + "links to #" + anchor + " in " + path +
                                ", which is not one of the checked documents");
            return;
        }
        const std::vector<std::string> known = anchors(found->second);
        if (std::find(known.begin(), known.end(), anchor) == known.end())
            _problems.push_back(where + "links to #" + anchor + ", which is no heading of " + path);
    }

    const Documents& _documents;
    const Tree& _tree;
    const std::set<std::string> _top;
    std::vector<std::string> _problems;
};

} // namespace

Tree readTree(const std::string& root)
{
    Tree tree;
    const fs::path base(root);
    for (const fs::directory_entry& top : fs::directory_iterator(base))
    {
        const std::string name = top.path().filename().string();
        // Applies to top-level names, files and folders alike; entries deeper down are taken
        // whatever their name. A link to something skipped here is reported as missing.
        if (name.starts_with('.') || name.starts_with("build"))
            continue;
        if (!top.is_directory())
        {
            tree.files.insert(name);
            continue;
        }
        // The recursive iterator lists what is inside the folder but not the folder itself, and
        // topFolders depends on this entry.
        tree.folders.insert(name);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path()))
        {
            const std::string path = entry.path().lexically_relative(base).generic_string();
            if (entry.is_directory())
                tree.folders.insert(path);
            else
                tree.files.insert(path);
        }
    }
    return tree;
}

Documents readDocuments(const std::string& root, const Tree& tree)
{
    Documents documents;
    for (const std::string& file : tree.files)
    {
        // 5 is the length of "docs/", so no slash from there on means a file directly in docs:
        // "docs/a.md" is taken, "docs/x/a.md" is not. A README.md is taken from any folder by the
        // test below.
        const bool inDocs = file.starts_with("docs/") && file.ends_with(".md") &&
                            file.find('/', 5) == std::string::npos;
        if (inDocs || file == "README.md" || file.ends_with("/README.md"))
            documents[file] = readFile(fs::path(root) / file);
    }
    return documents;
}

// Characters are dropped without closing the gap they leave: "Lock & Key" loses the "&" but keeps
// both blanks as hyphens, giving "lock--key". Links must be written with the same doubled hyphen.
std::string slug(std::string_view heading)
{
    // A link in a heading reads as its text.
    static const std::regex link(R"(\[([^\]]*)\]\([^)]*\))");
    const std::string text = std::regex_replace(std::string(heading), link, "$1");
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
        {
            // Letters beyond ASCII stay; the general punctuation (dashes, quotes: U+2000 to
            // U+206F, E2 80 xx and E2 81 xx in UTF-8) goes.
            const bool punctuation = c == 0xE2 && i + 1 < text.size() &&
                                     (static_cast<unsigned char>(text[i + 1]) == 0x80 ||
                                      static_cast<unsigned char>(text[i + 1]) == 0x81);
            // Counts the lead byte and the continuation bytes (10xxxxxx) after it, so that a
            // character is kept or dropped whole.
            std::size_t length = 1;
            while (i + length < text.size() &&
                   (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
                ++length;
            if (!punctuation)
                result += text.substr(i, length);
            // The loop's own ++i takes the last step, to the first byte of the next character.
            i += length - 1;
        }
        else if (std::isalnum(c) != 0 || c == '-' || c == '_')
            result += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            result += '-';
    }
    return result;
}

std::vector<std::string> anchors(const std::string& markdown)
{
    std::vector<std::string> result;
    std::map<std::string, int> seen;
    std::istringstream lines(markdown);
    std::string line;
    bool fenced = false;
    while (std::getline(lines, line))
    {
        // A closing fence clears the flag and so reaches headingOf, which turns it away because it
        // doesn't begin with "#". Lines within the fence, such as shell comments, must not count
        // as headings.
        if (isFence(line))
            fenced = !fenced;
        if (fenced)
            continue;
        if (const std::optional<std::string> heading = headingOf(line))
        {
            const std::string base = slug(*heading);
            // The count before the increment numbers the repeats: the first "Setup" gives "setup",
            // the second "setup-1", the third "setup-2".
            const int count = seen[base]++;
            result.push_back(count == 0 ? base : base + '-' + std::to_string(count));
        }
    }
    return result;
}

// An empty result means that nothing was found. The list is returned by value, so it doesn't
// depend on the temporary Checker.
std::vector<std::string> problems(const Documents& documents, const Tree& tree)
{
    return Checker(documents, tree).run();
}

} // namespace doclinks
