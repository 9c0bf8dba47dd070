// The documentation as a test: every relative link of README.md, docs/*.md and the folders'
// README.md files names a file or folder of the repository (and a `#anchor` a heading of its
// target), and every repository path they name as code exists. A doc that names a file moved
// or gone fails here, with the doc, the line and the path.

#include "test/docs/DocLinks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace doclinks;

std::string repository()
{
    return TV_SOURCE_ROOT;
}

/// Each problem on a line of its own.
std::string listed(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += "  " + problem + '\n';
    return text;
}

/// A small tree and the documents of the checker's own cases.
Tree smallTree()
{
    return {{"README.md", "docs/guide.md", "wsd/Server.cpp", "wsd/Server.hpp", "docs/shot.png"},
            {"docs", "wsd"}};
}

TEST(DocsTest, SlugsAreGitHubs)
{
    const struct
    {
        const char* heading;
        const char* slug;
    } cases[] = {
        {"Threads and pools", "threads-and-pools"},
        {"The `ui::Platform` and its back ends", "the-uiplatform-and-its-back-ends"},
        {"Layers and allowed dependencies", "layers-and-allowed-dependencies"},
        {"Key press, to the engine (and back)", "key-press-to-the-engine-and-back"},
        {"A [linked](other.md) word", "a-linked-word"},
        {"snake_case and dashes-kept", "snake_case-and-dashes-kept"},
        {"Save \xE2\x80\x94 to disk", "save--to-disk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slug(c.heading), c.slug) << c.heading;
}

TEST(DocsTest, RepeatedHeadingsGetNumberedAnchors)
{
    const std::string doc = "# Top\n## Built\n```\n# not a heading\n```\n## Built\n### Built #\n";
    EXPECT_EQ(anchors(doc), (std::vector<std::string>{"top", "built", "built-1", "built-2"}));
}

TEST(DocsTest, TheCheckerFindsBrokenLinksAnchorsAndPaths)
{
    const Documents docs = {
        {"README.md", "# Tarveldesk\n"
                      "See [the guide](docs/guide.md#threads) and ![shot](docs/shot.png).\n"
                      "Code in `wsd/Server.cpp`, `wsd/Server.*`, `wsd/` and `other/thing.cpp`.\n"
                      "A [missing](docs/gone.md), a [bad anchor](docs/guide.md#nowhere).\n"
                      "An [outside link](https://example.invalid/x.md) and `some text/here`.\n"
                      "```sh\n"
                      "cat wsd/Missing.cpp (wsd/Server.hpp)\n"
                      "```\n"
                      "`wsd/Gone.hpp` and an `unclosed span\n"},
        {"docs/guide.md", "# Guide\n## Threads\nBack to the [top](../README.md#tarveldesk), the "
                          "[code](../wsd/Server.cpp#L3) and [here](#guide).\n"
                          "A [wrong way](README.md) and [not code](../wsd/Server.cpp#top).\n"},
    };
    const std::vector<std::string> expected = {
        "README.md:4: links to docs/gone.md, which is no file here",
        "README.md:4: links to #nowhere, which is no heading of docs/guide.md",
        "README.md:7: names `wsd/Missing.cpp`, which is no file or folder here",
        "README.md:9: a code span is not closed on its line",
        "README.md:9: names `wsd/Gone.hpp`, which is no file or folder here",
        "docs/guide.md:4: links to README.md, which is no file here",
        "docs/guide.md:4: links to #top in wsd/Server.cpp, which has no headings",
    };
    EXPECT_EQ(problems(docs, smallTree()), expected);
}

TEST(DocsTest, TheDocumentsAreFound)
{
    const Documents docs = readDocuments(repository(), readTree(repository()));
    for (const char* doc : {"README.md", "docs/architecture.md", "docs/status.md",
                            "docs/standins.md", "docs/building.md", "windows/vado/README.md",
                            "kemopp/README.md", "stoc/README.md", "platform/README.md"})
        EXPECT_EQ(docs.count(doc), 1U) << doc << " is missing";
}

TEST(DocsTest, EveryLinkAndCodePathOfTheDocsResolves)
{
    const Tree tree = readTree(repository());
    const std::vector<std::string> found = problems(readDocuments(repository(), tree), tree);
    EXPECT_TRUE(found.empty()) << "Broken in the docs (mend the doc, or the path it names):\n"
                               << listed(found);
}

TEST(DocsTest, TheReadmeStartsWithTheTwoCommands)
{
    const Documents docs = readDocuments(repository(), readTree(repository()));
    const std::string& readme = docs.at("README.md");
    const std::size_t block = readme.find("```");
    ASSERT_NE(block, std::string::npos) << "README.md has no command block";
    const std::size_t end = readme.find("```", block + 3);
    const std::string commands = readme.substr(block, end - block);
    EXPECT_NE(commands.find("\nscripts/setup && scripts/run"), std::string::npos) << commands;
    EXPECT_NE(commands.find("\nscripts/setup && scripts/test"), std::string::npos) << commands;
    // The block comes first, right after the title.
    EXPECT_EQ(readme.find('\n', readme.find("# Tarveldesk")) + 2, block);
}

} // namespace
