// The layering checks; see Layering.hpp.

#include "test/layering/Layering.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <fnmatch.h>

namespace layering
{

namespace
{

// Compares the end of the path, case included. The path must be longer than the extension, so a
// bare ".h" is no source.
bool hasSourceExtension(const std::string& path)
{
    for (const char* extension : {".hpp", ".cpp", ".h", ".c"})
    {
        const std::string end(extension);
        if (path.size() > end.size() &&
            path.compare(path.size() - end.size(), end.size(), end) == 0)
            return true;
    }
    return false;
}

// Strips the extension so that a header and its source file become one unit: "kit/Watermark.hpp"
// and "kit/Watermark.cpp" both give "kit/Watermark". cycles() builds its graph from these names.
std::string unitOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.b/file" has no extension and stays
    // whole.
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? path
               : path.substr(0, dot);
}

/// `text` matches `pattern`, where "*" stands for any run of characters ("/" too).
bool matches(const std::string& pattern, const std::string& text)
{
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

/// The files `path` includes with `#include "…"`, resolved as the compiler would: from the root
/// (on every include path), else from the including file's folder; names of no source are left
/// out.
std::vector<std::string> includesOf(const std::string& path, const std::string& text,
                                    const Sources& sources)
{
    // Static, so the expression is compiled once and not for each file. Includes in angle brackets
    // do not match.
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    // Keeps the trailing slash: "kit/a.cpp" gives "kit/". For a path without a slash, npos + 1 is
    // 0 and the folder is empty.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    while (std::getline(lines, line))
    {
        std::smatch match;
        if (!std::regex_search(line, match, include))
            continue;
        const std::string name = match[1];
        // The root is tried first, so a name that exists both there and beside the including file
        // means the one at the root.
        if (sources.count(name) != 0)
            found.push_back(name);
        else
        {
            // Normalised because the keys of `sources` hold no dot segments: "kit/" and
            // "../common/Log.hpp" give "common/Log.hpp".
            const std::string relative =
                std::filesystem::path(folder + name).lexically_normal().generic_string();
            if (sources.count(relative) != 0)
                found.push_back(relative);
        }
    }
    return found;
}

/// The backquoted texts of a table cell.
std::vector<std::string> quoted(const std::string& cell)
{
    std::vector<std::string> texts;
    std::size_t at = 0;
    while ((at = cell.find('`', at)) != std::string::npos)
    {
        const std::size_t end = cell.find('`', at + 1);
        // A backquote without a partner ends the search, and what follows it is dropped.
        if (end == std::string::npos)
            break;
        texts.push_back(cell.substr(at + 1, end - at - 1));
        // Moves past the closing backquote, which would otherwise open a new text made of what
        // stands between two quoted ones.
        at = end + 1;
    }
    return texts;
}

/// The cells of a Markdown table row ("| a | b |").
std::vector<std::string> cellsOf(const std::string& row)
{
    std::vector<std::string> cells;
    std::size_t at = row.find('|');
    while (at != std::string::npos)
    {
        const std::size_t next = row.find('|', at + 1);
        if (next == std::string::npos)
            break;
        cells.push_back(row.substr(at + 1, next - at - 1));
        // The bar that closes one cell opens the next, so the search resumes on it and not after
        // it. Text after the last bar is no cell. Blanks around a cell's text are kept.
        at = next;
    }
    return cells;
}

/// Skips a comment, a string or a character literal that starts at `at`, counting the lines it
/// spans; false when none starts there.
bool skipLiteral(const std::string& text, std::size_t& at, int& line)
{
    const auto count = [&](std::size_t from, std::size_t to)
    { line += static_cast<int>(std::count(text.begin() + from, text.begin() + to, '\n')); };
    if (text.compare(at, 2, "//") == 0)
    {
        // Stops on the line break and leaves it unread, so that bodyLines() counts it as it does
        // any other.
        at = text.find('\n', at);
        at = at == std::string::npos ? text.size() : at;
        return true;
    }
    if (text.compare(at, 2, "/*") == 0)
    {
        // An unclosed comment runs to the end of the text.
        const std::size_t end = text.find("*/", at + 2);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
        count(at, stop);
        at = stop;
        return true;
    }
    if (text.compare(at, 2, "R\"") == 0)
    {
        const std::size_t open = text.find('(', at);
        if (open == std::string::npos)
            return false;
        // A raw string ends at its own delimiter, not at the first quote: one opened with R"re(
        // closes with )re". Escapes mean nothing inside it.
        const std::string close = ")" + text.substr(at + 2, open - at - 2) + "\"";
        const std::size_t end = text.find(close, open);
        const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
        count(at, stop);
        at = stop;
        return true;
    }
    if (text[at] == '"' || text[at] == '\'')
    {
        const char quote = text[at];
        std::size_t i = at + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal.
        while (i < text.size() && text[i] != quote && text[i] != '\n')
            i += text[i] == '\\' ? 2 : 1;
        // The index can stand at or past the end of the text here, so the new position is capped
        // at its size.
        at = std::min(i + 1, text.size());
        return true;
    }
    return false;
}

/// The length of the body of the function declared from `start`, as clang-tidy counts it (the
/// closing brace's line less the opening brace's); none when a ";" ends the declaration first.
std::optional<int> bodyLines(const std::string& text, std::size_t start)
{
    // Counted from `start`, not from the top of the file. That is enough, since the result is a
    // difference of two lines.
    int line = 0;
    // Inside parentheses, braces and semicolons are ignored, so a default argument such as `= {}`
    // neither opens the body nor ends the declaration.
    int parens = 0;
    int depth = 0;
    int opened = 0;
    std::size_t at = start;
    while (at < text.size())
    {
        // Tried before the character is looked at, so that braces, parentheses and semicolons in
        // comments and strings do not disturb the counts.
        if (skipLiteral(text, at, line))
            continue;
        const char c = text[at++];
        if (c == '\n')
            ++line;
        else if (c == '(')
            ++parens;
        else if (c == ')')
            --parens;
        else if (c == ';' && parens == 0 && depth == 0)
            return std::nullopt;
        else if (c == '{' && parens == 0)
        {
            if (depth++ == 0)
                opened = line;
        }
        else if (c == '}' && parens == 0 && depth > 0 && --depth == 0)
            return line - opened;
    }
    // The text ended before the body was closed, so there is no length to give.
    return std::nullopt;
}

} // namespace

const std::vector<std::string>& productFolders()
{
    // Static, so the returned reference stays valid after the call.
    static const std::vector<std::string> folders = {
        "common", "net", "kit", "wsd", "windows", "proofreading", "stoc", "kemopp", "platform"};
    return folders;
}

Sources readTree(const std::string& root, const std::vector<std::string>& folders)
{
    Sources sources;
    for (const std::string& folder : folders)
    {
        const std::filesystem::path top = std::filesystem::path(root) / folder;
        // A folder that does not exist is passed over; the directory iterator would throw on it.
        if (!std::filesystem::is_directory(top))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
        {
            // Relative to the root and with forward slashes, the form in which includes and table
            // patterns name files. The lookups in includesOf() depend on this.
            const std::string path = std::filesystem::relative(entry.path(), root).generic_string();
            if (!entry.is_regular_file() || !hasSourceExtension(path))
                continue;
            // Binary mode keeps the bytes as they are stored, without translating line ends.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            sources[path] = text.str();
        }
    }
    return sources;
}

std::vector<Rule> parseTable(const std::string& document)
{
    std::vector<Rule> rules;
    std::istringstream lines(document);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line))
    {
        // Each line that starts with "#" decides anew whether the section is on, so the next
        // heading of any level ends it.
        if (line.rfind('#', 0) == 0)
        {
            inSection = line.find("Layers and allowed dependencies") != std::string::npos;
            continue;
        }
        if (!inSection || line.rfind('|', 0) != 0)
            continue;
        const std::vector<std::string> cells = cellsOf(line);
        if (cells.size() < 2)
            continue;
        // Every pattern in the first cell is paired with every one in the second: two and three
        // give six rules. Rows without backquotes, such as the separator under the table head,
        // give none.
        for (const std::string& from : quoted(cells[0]))
            for (const std::string& to : quoted(cells[1]))
                rules.push_back(Rule{from, to});
    }
    return rules;
}

// The layer is the top folder, except under "platform" and "windows", where each subfolder is a
// layer of its own: "kit/a/b.cpp" gives "kit", "platform/x/b.cpp" gives "platform/x", and
// "platform/b.cpp" gives "platform". A file at the root is its own layer.
std::string layerOf(const std::string& path)
{
    const std::size_t first = path.find('/');
    if (first == std::string::npos)
        return path;
    const std::string top = path.substr(0, first);
    const std::size_t second = path.find('/', first + 1);
    if ((top == "platform" || top == "windows") && second != std::string::npos)
        return path.substr(0, second);
    return top;
}

// Returns lines of the form "from -> to", the same text that follows "include " in the allow list.
// Being a set, it holds a repeated include once.
std::set<std::string> violations(const Sources& sources, const std::vector<Rule>& rules)
{
    std::set<std::string> found;
    for (const auto& [path, text] : sources)
        for (const std::string& target : includesOf(path, text, sources))
        {
            // Files of one layer may include each other without a rule.
            if (layerOf(path) == layerOf(target))
                continue;
            // One and the same rule must match both ends; the left side of one and the right side
            // of another do not add up to a permission.
            const bool allowed =
                std::any_of(rules.begin(), rules.end(),
                            [&](const Rule& rule)
                            { return matches(rule.from, path) && matches(rule.to, target); });
            if (!allowed)
                found.insert(path + " -> " + target);
        }
    return found;
}

std::set<std::string> cycles(const Sources& sources)
{
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& [path, text] : sources)
    {
        // Creates the node even when the unit includes nothing. Targets are sources as well, so
        // each gets its node here, and the lookups in `visit` add none while the graph is being
        // walked.
        std::set<std::string>& edges = graph[unitOf(path)];
        // A source file that includes its own header stays within its unit and must not become an
        // edge to itself.
        for (const std::string& target : includesOf(path, text, sources))
            if (unitOf(target) != unitOf(path))
                edges.insert(unitOf(target));
    }

    // Tarjan's strongly connected components.
    std::map<std::string, int> index;
    // The smallest index found to be reachable from a unit among those still on the stack.
    std::map<std::string, int> low;
    std::vector<std::string> stack;
    // Holds the same units as `stack`, for quick lookup. The two must change together.
    std::set<std::string> onStack;
    std::set<std::string> found;
    int next = 0;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> visit = [&](const std::string& unit)
    {
        index[unit] = low[unit] = next++;
        stack.push_back(unit);
        onStack.insert(unit);
        for (const std::string& target : graph[unit])
        {
            if (index.count(target) == 0)
            {
                visit(target);
                // What the target can reach, this unit can reach too. For a -> b -> c -> a with
                // indices 0, 1 and 2, c finds a on the stack and gets 0, which then passes back to
                // b and a.
                low[unit] = std::min(low[unit], low[target]);
            }
            else if (onStack.count(target) != 0)
                low[unit] = std::min(low[unit], index[target]);
        }
        // Low equals index just for the unit of a component that was visited first. The others
        // stay on the stack until the walk returns to it.
        if (low[unit] != index[unit])
            return;
        std::vector<std::string> component;
        std::string member;
        // All units above this one on the stack belong to its component, so they are popped up to
        // and including it.
        do
        {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            component.push_back(member);
        } while (member != unit);
        // With edges to itself left out, a component of one unit is no cycle.
        if (component.size() < 2)
            return;
        // Sorted so that the text does not depend on where the walk entered the cycle. It has to
        // equal the "cycle " line of the allow list exactly.
        std::sort(component.begin(), component.end());
        std::string joined;
        for (const std::string& name : component)
            joined += (joined.empty() ? "" : " ") + name;
        found.insert(joined);
    };
    // Units that no earlier walk reached start one of their own, so separate parts of the graph
    // are covered.
    for (const auto& entry : graph)
        if (index.count(entry.first) == 0)
            visit(entry.first);
    return found;
}

std::vector<Exemption> exemptions(const Sources& sources)
{
    static const std::string Mark = "NOLINTNEXTLINE(readability-function-size)";
    // The phrase must stand on one comment line, as the lines are searched one at a time.
    static const std::regex granted(R"(granted at (\d+) lines)", std::regex::icase);
    std::vector<Exemption> found;
    for (const auto& [path, text] : sources)
    {
        std::size_t at = 0;
        while ((at = text.find(Mark, at)) != std::string::npos)
        {
            const std::size_t lineStart = text.rfind('\n', at) + 1; // npos + 1 == 0
            Exemption exemption;
            exemption.where =
                path + ':' +
                std::to_string(1 + std::count(text.begin(), text.begin() + lineStart, '\n'));
            // The comment lines right above the exemption.
            std::size_t end = lineStart;
            while (end >= 2)
            {
                // `end` is the start of a line and end - 1 the break before it, so the search from
                // end - 2 finds the start of the line above.
                const std::size_t begin = text.rfind('\n', end - 2) + 1;
                const std::string above = text.substr(begin, end - begin);
                // The first line from below that is blank or does not start with "//" ends the
                // comment block.
                if (above.find_first_not_of(" \t") == std::string::npos ||
                    above.compare(above.find_first_not_of(" \t"), 2, "//") != 0)
                    break;
                std::smatch match;
                if (std::regex_search(above, match, granted))
                    exemption.granted = std::stoi(match[1]);
                if (begin == 0)
                    break;
                end = begin;
            }
            // The function starts on the line after the marker. If the marker stands on the last
            // line, there is nothing to measure and the length stays empty.
            const std::size_t next = text.find('\n', at);
            exemption.lines = next == std::string::npos ? std::nullopt : bodyLines(text, next + 1);
            found.push_back(exemption);
            // Steps past the marker just handled; otherwise the same one would be found again
            // without end.
            at += Mark.size();
        }
    }
    return found;
}

// Reads back what formatAllowList() writes. Lines with neither prefix, such as the "#" heading,
// are ignored.
AllowList parseAllowList(const std::string& text)
{
    AllowList list;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        // 8 and 6 are the lengths of "include " and "cycle ". The rest of the line is kept as it
        // is, so a stray blank at its end would make it a different entry.
        if (line.rfind("include ", 0) == 0)
            list.includes.insert(line.substr(8));
        else if (line.rfind("cycle ", 0) == 0)
            list.cycles.insert(line.substr(6));
    }
    return list;
}

// Both sets are ordered, so the same findings give the same text each time, one entry a line.
std::string formatAllowList(const std::set<std::string>& includes,
                            const std::set<std::string>& cycles)
{
    std::string text =
        "# What the tree still breaks of the table in docs/architecture.md, and the\n"
        "# include cycles it still has. It may only shrink; see that document for\n"
        "# how to print it again.\n";
    for (const std::string& include : includes)
        text += "include " + include + '\n';
    for (const std::string& cycle : cycles)
        text += "cycle " + cycle + '\n';
    return text;
}

} // namespace layering
