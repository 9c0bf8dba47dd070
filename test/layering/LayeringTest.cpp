// The layering of the product as a test: every `#include "…"` against the dependency table of
// docs/architecture.md, the include cycles between units, and the function-size exemptions
// against the lengths they were granted at. What the tree still breaks is listed in
// test/layering/allowlist.txt, which may only shrink: a new break fails, and so does an entry
// that no longer occurs. With TV_LAYERING_PRINT=<file> the tree's current list is written there
// (scripts/layering-allowlist).

#include "test/layering/Layering.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

using namespace layering;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string repository()
{
    return TV_SOURCE_ROOT;
}

const Sources& product()
{
    static const Sources sources = readTree(repository(), productFolders());
    return sources;
}

std::vector<Rule> table()
{
    return parseTable(readFile(repository() + "/docs/architecture.md"));
}

AllowList allowList()
{
    return parseAllowList(readFile(repository() + "/test/layering/allowlist.txt"));
}

/// What `now` has that `allowed` lacks ("new"), and what `allowed` lists that `now` lacks
/// ("gone"), one per line.
std::string difference(const std::set<std::string>& now, const std::set<std::string>& allowed)
{
    std::string text;
    for (const std::string& entry : now)
        if (allowed.count(entry) == 0)
            text += "  new:  " + entry + '\n';
    for (const std::string& entry : allowed)
        if (now.count(entry) == 0)
            text += "  gone: " + entry + '\n';
    return text;
}

/// A small tree: a lower layer, an upper one that uses it, and the rule between them.
const std::vector<Rule> SmallTable = {{"up/*", "low/*"}, {"up/*", "side/Face.hpp"}};

Sources smallTree()
{
    return {{"low/A.hpp", "#pragma once\n"},
            {"low/A.cpp", "#include \"low/A.hpp\"\n#include \"B.hpp\"\n"},
            {"low/B.hpp", "#pragma once\n#include <vector>\n"},
            {"side/Face.hpp", "#pragma once\n"},
            {"side/Inner.hpp", "#pragma once\n"},
            {"up/C.cpp", "#include \"low/A.hpp\"\n#include \"side/Face.hpp\"\n"}};
}

TEST(LayeringTest, TheCheckerFindsWrongWayIncludesAndCycles)
{
    Sources tree = smallTree();
    EXPECT_TRUE(violations(tree, SmallTable).empty());
    EXPECT_TRUE(cycles(tree).empty());

    // Downward through the facade only; never upward.
    tree["up/D.cpp"] = "#include \"side/Inner.hpp\"\n";
    tree["low/B.cpp"] = "  #  include \"up/C.cpp\"\n";
    EXPECT_EQ((std::set<std::string>{"low/B.cpp -> up/C.cpp", "up/D.cpp -> side/Inner.hpp"}),
              violations(tree, SmallTable));

    // A.cpp includes B (from its own folder), B.cpp now includes C, C.cpp includes A.
    EXPECT_EQ((std::set<std::string>{"low/A low/B up/C"}), cycles(tree));
}

TEST(LayeringTest, TheTableIsReadFromItsSection)
{
    const std::string document = "# Doc\n| `x/*` | `y/*` |\n"
                                 "## Layers and allowed dependencies\n\n"
                                 "| From | May include | Why |\n| --- | --- | --- |\n"
                                 "| `a/*`, `b/*` | `c/One.hpp` `d/*` | reason with `e/*` |\n"
                                 "## Next\n| `f/*` | `g/*` |\n";
    const std::vector<Rule> rules = parseTable(document);
    ASSERT_EQ(4u, rules.size());
    EXPECT_EQ("a/*", rules[0].from);
    EXPECT_EQ("c/One.hpp", rules[0].to);
    EXPECT_EQ("b/*", rules[3].from);
    EXPECT_EQ("d/*", rules[3].to);
    EXPECT_EQ("platform/ui", layerOf("platform/ui/gtk/View.cpp"));
    EXPECT_EQ("windows/vado", layerOf("windows/vado/Startup.cpp"));
    EXPECT_EQ("wsd", layerOf("wsd/AIChat/Host.hpp"));
}

TEST(LayeringTest, ExemptionsAreMeasuredAsClangTidyCountsThem)
{
    const Sources tree = {{"f.cpp",
                           "// Why it is long.\n// Granted at 4 lines.\n"
                           "// NOLINTNEXTLINE(readability-function-size)\n"
                           "int f(int a,\n      int b)\n{\n    const char* s = \"}{\"; // }\n"
                           "    /* { */ return a + b + s[0] + '}';\n}\n"
                           "// NOLINTNEXTLINE(readability-function-size)\nint g();\n"}};
    const std::vector<Exemption> found = exemptions(tree);
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ("f.cpp:3", found[0].where);
    EXPECT_EQ(4, found[0].granted);
    EXPECT_EQ(3, found[0].lines);
    EXPECT_FALSE(found[1].granted);
    EXPECT_FALSE(found[1].lines);
}

TEST(LayeringTest, EveryIncludeFollowsTheTable)
{
    const std::vector<Rule> rules = table();
    ASSERT_FALSE(rules.empty()) << "no table under \"Layers and allowed dependencies\"";
    const std::set<std::string> now = violations(product(), rules);
    if (const char* print = std::getenv("TV_LAYERING_PRINT"))
        std::ofstream(print) << formatAllowList(now, cycles(product()));
    EXPECT_EQ(allowList().includes, now)
        << "Includes against the table (new ones: follow the table; gone ones: drop them from "
           "test/layering/allowlist.txt):\n"
        << difference(now, allowList().includes);
}

TEST(LayeringTest, NoIncludeCycleBeyondTheListedOnes)
{
    const std::set<std::string> now = cycles(product());
    EXPECT_EQ(allowList().cycles, now)
        << "Unit include cycles (a new or larger one: break it; a smaller or gone one: list it "
           "as it is now in test/layering/allowlist.txt):\n"
        << difference(now, allowList().cycles);
}

TEST(LayeringTest, ExemptFunctionsStayWithinTheirGrant)
{
    Sources all = product();
    // This checker's own sources name the mark without being exemptions.
    for (const auto& [path, text] : readTree(repository(), {"test", "bench"}))
        if (path.rfind("test/layering/", 0) != 0)
            all[path] = text;
    const std::vector<Exemption> found = exemptions(all);
    EXPECT_FALSE(found.empty());
    for (const Exemption& exemption : found)
    {
        if (!exemption.lines)
        {
            ADD_FAILURE() << exemption.where << ": no function body follows the exemption";
            continue;
        }
        if (!exemption.granted)
        {
            ADD_FAILURE() << exemption.where << ": the exemption states no \"Granted at N lines.\" "
                          << "(the function has " << *exemption.lines << ')';
            continue;
        }
        EXPECT_LE(*exemption.lines, *exemption.granted)
            << exemption.where << ": grew past the length it was granted at";
    }
}

} // namespace
