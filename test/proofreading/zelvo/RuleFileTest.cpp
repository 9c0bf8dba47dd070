// Rule files: the test builder's output against the format's own bytes, what the loader accepts
// and refuses, the readers of records and strings, and the list searches.

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleFile.hpp"

#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"
#include "test/proofreading/zelvo/EngineTestSupport.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

using zelvo::RuleFile;
using zelvotest::RuleFileBuilder;
using zelvotest::utf16;
using zelvotest::utf8;

namespace
{

// Checks the rule file format from both ends: RuleFileBuilder assembles a file and RuleFile::load
// returns a shared reader for it, or null when it refuses the file. A test fills a builder, may
// overwrite single fields through patch, and then goes through loadBuilt, which writes the file to
// a temporary folder and loads it by URL. The loader cases start from one common base file and
// name the fields they damage by the offsets in the builder's layout. The reader and list tests
// also ask just past the valid range, where they expect an empty, zero or null answer instead of a
// failure.
std::shared_ptr<const RuleFile> loadBuilt(const RuleFileBuilder& builder)
{
    // The folder object ends with this function, so the RuleFile handed back is used after the
    // folder that held its file has gone out of scope.
    const testsupport::TempFolder folder("zelvotest");
    return RuleFile::load(utf16(builder.write(folder.path("rules.zvr"))));
}

TEST(RuleFileBuilderTest, AssemblesTheFormatsGoldenFragment)
{
    RuleFileBuilder builder;
    // code returns the entry of the fragment's first byte, counted from 1, so the first fragment
    // has entry 1 and the next one 1 + 12 = 13.
    EXPECT_EQ(1u, builder.code("GROUP 1; PUSH_LIST 3; IN; RETURN"));
    // Two instructions with a four-byte operand, lowest byte first, and two without any: 5 + 5 + 1
    // + 1 = 12 bytes. The explicit length is needed because the literal contains zero bytes.
    EXPECT_EQ(std::string("\x0B\x01\x00\x00\x00\x05\x03\x00\x00\x00\x15\x00", 12),
              builder.codeBytes());
    // The next fragment starts behind it; labels count from its own entry.
    EXPECT_EQ(13u, builder.code("top: PUSH_INT -1; JUMP top; CALL linesStartingWith 2"));
    // The jump's operand is 0 although the fragment starts at byte 12 of the code, because top is
    // the fragment's own first byte. The call takes one byte for the function and one for its two
    // arguments, which makes 5 + 5 + 3 = 13 bytes.
    EXPECT_EQ(std::string("\x02\xFF\xFF\xFF\xFF\x11\x00\x00\x00\x00\x22\x0B\x02", 13),
              builder.codeBytes().substr(12));
}

TEST(RuleFileBuilderTest, PoolInternsEachText)
{
    RuleFileBuilder builder;
    const std::uint32_t first = builder.str("chat");
    EXPECT_EQ(first, builder.str("chat"));
    EXPECT_NE(first, builder.str("chien"));
    // A quoted operand is the text's pool offset.
    builder.code("PUSH_STRING 'chien'");
    // Asking again after the code was assembled gives the offset the operand used, since a text
    // already in the pool is not added twice.
    const std::uint32_t chien = builder.str("chien");
    EXPECT_EQ(std::string("\x01", 1) + std::string(reinterpret_cast<const char*>(&chien), 4),
              builder.codeBytes());
}

// ---- loading ---------------------------------------------------------------------

/// The base file of the loader's table: every section present, the pool last and ending in
/// a non-empty string.
RuleFileBuilder baseFile()
{
    // The list numbers follow the order of the calls: the word set is list 0 and the regex list is
    // list 1, and the table below relies on that. The last text must not be empty: the case that
    // shortens the pool by one byte needs the byte before the final zero to be a letter.
    RuleFileBuilder builder;
    builder.language("fr-FR");
    builder.option("on", 1);
    RuleFileBuilder::Rule rule;
    rule.pattern = "a(?<x>b)";
    rule.namedGroups = {{"x", 1}};
    builder.rule(rule);
    builder.code("PUSH_INT 7; RETURN");
    builder.wordSet({"chat", "chien"});
    builder.regexList("ch");
    builder.str("last");
    return builder;
}

// One row of the table: a change to the base file and whether the result must still load. The
// change also gets the layout, so that it can patch by position without fixed offsets.
struct LoadCase
{
    const char* name;
    bool loads;
    std::function<void(RuleFileBuilder&, const RuleFileBuilder::Layout&)> change;
};

// Lets GoogleTest print a failing parameter by its name; std::function has no readable form of its
// own.
std::ostream& operator<<(std::ostream& os, const LoadCase& c)
{
    return os << c.name;
}

using B = RuleFileBuilder;
using L = RuleFileBuilder::Layout;

// Limits come in pairs where possible, the last accepted value beside the first refused one, such
// as trigram 8191 and 8192. An empty table still needs an offset no greater than the file size.
// Regions are checked against the file's end but may overlap: code moved to end at the file's end
// lies over the pool and still loads. A named group run that leaves its table does not stop the
// load, while a regex pattern outside the pool does.
const LoadCase loadCases[] = {
    {"Valid", true, [](B&, const L&) {}},
    {"ReservedFieldAnyValue", true, [](B& b, const L&) { b.patch(B::ReservedField, 0xDEADBEEF); }},
    {"Size87", false, [](B& b, const L&) { b.resize(87); }},
    {"MagicEndsInOne", false, [](B& b, const L&) { b.patchByte(7, 1); }},
    {"MagicLetter", false, [](B& b, const L&) { b.patchByte(5, 'X'); }},
    {"Version2", false, [](B& b, const L&) { b.patch(B::VersionField, 2); }},
    {"Version4", false, [](B& b, const L&) { b.patch(B::VersionField, 4); }},
    {"PoolEmpty", false, [](B& b, const L&) { b.patch(B::PoolLengthField, 0); }},
    {"PoolWithoutFinalZero", false,
     [](B& b, const L& at) { b.patch(B::PoolLengthField, at.poolLength - 1); }},
    {"RegexPatternAtPoolLength", false,
     [](B& b, const L& at) { b.patch(at.listField(1, 8), at.poolLength); }},
    {"RegexPatternOnFinalZero", true,
     [](B& b, const L& at) { b.patch(at.listField(1, 8), at.poolLength - 1); }},
    {"Trigram8191", true, [](B& b, const L& at) { b.patch(at.ruleField(0, 8), 8191); }},
    {"Trigram8192", false, [](B& b, const L& at) { b.patch(at.ruleField(0, 8), 8192); }},
    {"EmptyName", false, [](B& b, const L&) { b.name(""); }},
    {"NameOutsidePool", false, [](B& b, const L& at) { b.nameOffset(at.poolLength); }},
    {"DisplayNameAndThirdOutsidePool", true,
     [](B& b, const L& at)
     { b.patch(B::DisplayNameField, at.poolLength).patch(B::ThirdStringField, 0xFFFFFFFF); }},
    {"NoRules", false, [](B& b, const L&) { b.patch(B::RuleCountField, 0); }},
    // 0x10000001 lists of 16 bytes are 16 bytes in 32 bits.
    {"ListTableCountWrapsIn32Bits", false,
     [](B& b, const L&) { b.patch(B::ListCountField, 0x10000001); }},
    // 0x40000001 entries of 4 bytes are 4 bytes in 32 bits.
    {"WordSetCountWrapsIn32Bits", false,
     [](B& b, const L& at) { b.patch(at.listField(0, 4), 0x40000001); }},
    {"WordSetPastListData", false, [](B& b, const L& at) { b.patch(at.listField(0, 4), 3); }},
    {"NamedGroupRunPastTable", true, [](B& b, const L& at) { b.patch(at.ruleField(0, 40), 2); }},
    {"NamedGroupRunEmptyAtTableEnd", true,
     [](B& b, const L& at) { b.patch(at.ruleField(0, 36), 1).patch(at.ruleField(0, 40), 0); }},
    {"NamedGroupRunWrapsIn32Bits", true,
     [](B& b, const L& at)
     { b.patch(at.ruleField(0, 36), 0xFFFFFFFF).patch(at.ruleField(0, 40), 2); }},
    {"RegionEndsAtFileEnd", true,
     [](B& b, const L& at) { b.patch(B::CodeOffsetField, at.size - at.codeLength); }},
    {"RegionOneBytePastFileEnd", false,
     [](B& b, const L& at) { b.patch(B::CodeOffsetField, at.size - at.codeLength + 1); }},
    {"EmptyTableAtFileSize", true,
     [](B& b, const L& at)
     { b.patch(B::LanguageCountField, 0).patch(B::LanguageOffsetField, at.size); }},
    {"EmptyTablePastFileSize", false,
     [](B& b, const L& at)
     { b.patch(B::LanguageCountField, 0).patch(B::LanguageOffsetField, at.size + 1); }},
    // List data at the pool is empty: the word sets with entries no longer fit.
    {"ListDataNotBelowPool", false,
     [](B& b, const L& at) { b.patch(B::ListDataOffsetField, at.pool); }},
};

class LoaderTest : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(LoaderTest, AcceptsOrRefuses)
{
    // Each case builds its own base file, because the change alters the builder in place.
    RuleFileBuilder builder = baseFile();
    // The layout is an argument of the call, so it is taken before the change runs and gives the
    // positions of the undamaged file.
    GetParam().change(builder, builder.layout());
    EXPECT_EQ(GetParam().loads, loadBuilt(builder) != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderTest, ::testing::ValuesIn(loadCases), testsupport::ByName());

TEST(RuleFileTest, EmptyListsNeedNoListData)
{
    // Without list data only lists of no entries fit, and only at offset 0.
    RuleFileBuilder builder;
    // A file with no rules is refused, so tests about other sections add an empty rule as well.
    builder.rule({});
    builder.rawList(0, 0, {});
    // Moving the start of the list data up to the pool leaves it with a length of zero.
    builder.patch(RuleFileBuilder::ListDataOffsetField, builder.layout().pool);
    EXPECT_NE(nullptr, loadBuilt(builder));
    // The list still has no entries, yet its offset 4 now lies beyond the empty list data, and
    // that alone makes the loader refuse it.
    builder.patch(builder.layout().listField(0, 8), 4);
    EXPECT_EQ(nullptr, loadBuilt(builder));
}

TEST(RuleFileTest, FilesBeyondTheSizeLimitAreRefused)
{
    const testsupport::TempFolder folder("zelvotest");
    RuleFileBuilder builder = baseFile();
    const std::string path = folder.path("large.zvr");
    const kvt::UString url = utf16(builder.write(path));
    // Read from the engine's limits, so the test follows the value if it changes.
    const std::uint64_t limit = zelvo::limits().ruleFileBytes;
    // Sparse: the zeros behind the sections take no disk.
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(limit)));
    // Exactly the limit is still accepted, which also shows that extra bytes after the last
    // section do no harm. One byte more is refused below.
    EXPECT_NE(nullptr, RuleFile::load(url));
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(limit + 1)));
    EXPECT_EQ(nullptr, RuleFile::load(url));
}

TEST(RuleFileTest, UrlsThatNameNoReadableFileAreRefused)
{
    const testsupport::TempFolder folder("zelvotest");
    const std::string path = folder.path("rules.zvr");
    baseFile().write(path);
    // In order: a missing file, a folder, a foreign host, another scheme, a bare path and an empty
    // text. Three of them carry the path of a valid file, so it is the form of the URL that gets
    // them refused.
    for (const std::string& url : std::vector<std::string>{
             RuleFileBuilder::fileUrl(folder.path("missing.zvr")),
             RuleFileBuilder::fileUrl(folder.path()), "file://elsewhere" + path,
             "http://localhost" + path, path, std::string()})
        EXPECT_EQ(nullptr, RuleFile::load(utf16(url))) << url;
    // The same file loads with localhost as its host, which rules out its content as the cause of
    // the refusals above.
    EXPECT_NE(nullptr, RuleFile::load(utf16("file://localhost" + path)));
}

// ---- reading ---------------------------------------------------------------------

TEST(RuleFileTest, ReadsHeaderStringsLanguagesAndOptions)
{
    RuleFileBuilder builder;
    builder.name("Grammaire").displayName("Grammaire française");
    // The middle language is written as a raw offset far outside the pool, between two good ones,
    // to see that the later one keeps its index.
    builder.language("fr-FR").languageOffset(0xFFFFFFF0).language("fr-BE");
    builder.rule({});
    builder.option("on", 1);
    builder.option("twice", 0);
    builder.option("twice", 1);
    // The third string is not checked on loading, so the file loads and the reader has to cope
    // with the offset.
    builder.patch(RuleFileBuilder::ThirdStringField, 0xFFFFFFFF);

    const auto file = loadBuilt(builder);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ("Grammaire", utf8(file->name()));
    EXPECT_EQ("Grammaire française", utf8(file->displayName()));
    EXPECT_EQ("", utf8(file->thirdString()));
    // A language outside the pool stays in its place, empty.
    ASSERT_EQ(3u, file->languages().size());
    EXPECT_EQ("", utf8(file->languages()[1]));
    EXPECT_EQ("fr-BE", utf8(file->languages()[2]));
    // A name given twice keeps its first number; the second option still has its default.
    EXPECT_EQ(0, file->optionIndex(utf16("on")));
    // The options are numbered on = 0, twice = 1 and twice = 2. The search gives the first match
    // and respects case, so "Twice" is not found and gives -1.
    EXPECT_EQ(1, file->optionIndex(utf16("twice")));
    EXPECT_EQ(-1, file->optionIndex(utf16("Twice")));
    EXPECT_EQ(1u, file->option(2).defaultValue);
    // Index 3 is one past the last option and gives a record of zeros.
    EXPECT_EQ(0u, file->option(3).name);
}

TEST(RuleFileTest, ReadsRulesNamedGroupsStringsAndCode)
{
    RuleFileBuilder builder;
    // The numeric fields get different values, so that a reader taking one from another's position
    // would show up.
    RuleFileBuilder::Rule written;
    written.pattern = "(?<w>\\w+)";
    written.flags = 2;
    written.trigram = 77;
    written.suggestion = "\\1s";
    written.message = "Pluriel ?";
    written.condition = 3;
    written.spanGroup = 1;
    written.namedGroups = {{"w", 1}, {"none", -1}};
    builder.rule(written);
    builder.code("PUSH_INT 7; RETURN");
    const auto file = loadBuilt(builder);
    ASSERT_NE(nullptr, file);

    const RuleFile::Rule rule = file->rule(0);
    EXPECT_EQ("(?<w>\\w+)", utf8(file->string(rule.pattern)));
    EXPECT_EQ(2u, rule.flags);
    EXPECT_EQ(77u, rule.trigram);
    EXPECT_EQ("\\1s", utf8(file->string(rule.suggestionTemplate)));
    EXPECT_EQ("Pluriel ?", utf8(file->string(rule.messageTemplate)));
    EXPECT_EQ(3u, rule.condition);
    EXPECT_EQ(1u, rule.spanGroup);
    ASSERT_EQ(2u, rule.namedGroupCount);
    // A rule stores the index of its first named group and their count; its groups lie next to
    // each other in the shared table, so the second one is firstNamedGroup + 1.
    EXPECT_EQ("w", utf8(file->string(file->namedGroup(rule.firstNamedGroup).name)));
    // The group number is signed: the -1 written above comes back as -1.
    EXPECT_EQ(-1, file->namedGroup(rule.firstNamedGroup + 1).group);
    // Rule 1 and named group 2 are one past the end of their tables and read as zeros.
    EXPECT_EQ(0u, file->rule(1).pattern);
    EXPECT_EQ(0, file->namedGroup(2).group);

    // Strings share the pool's bytes: an offset inside a string is its tail.
    EXPECT_EQ("?", utf8(file->string(rule.messageTemplate + 8)));
    EXPECT_EQ("", utf8(file->string(file->poolLength())));
    // The C string form also answers an offset outside the pool with an empty string, so a caller
    // gets no null pointer here.
    EXPECT_STREQ("", file->cString(0xFFFFFFFF));

    // Entry e is byte e - 1; 0 and the length + 1 are no code.
    EXPECT_EQ(nullptr, file->code(0));
    EXPECT_EQ(file->codeBegin(), file->code(1));
    // The code has 5 + 1 = 6 bytes, so entry 6 is the last one and codeEnd points one past it.
    EXPECT_EQ(file->codeEnd() - 1, file->code(file->codeLength()));
    EXPECT_EQ(0, *file->code(file->codeLength())); // RETURN
    EXPECT_EQ(nullptr, file->code(file->codeLength() + 1));
}

// ---- list search -----------------------------------------------------------------

TEST(RuleFileTest, ListsAreSearchedByKind)
{
    RuleFileBuilder builder;
    builder.rule({});
    // Given unsorted on purpose: the builder sorts the words, and the order chat, chien, souris is
    // what listItem sees below.
    const std::uint32_t words = builder.wordSet({"souris", "chat", "chien"});
    const std::uint32_t numbers =
        builder.dictionary({{"un", "one"}, {"deux", "two"}, {"trois", "three"}});
    const std::uint32_t pattern = builder.regexList("chat");
    // A list of kind 7, written raw with its two entries already in order. It can be searched like
    // a word set but reports no size and no items.
    const std::uint32_t other = builder.rawList(7, 2, {builder.str("a"), builder.str("b")});
    const auto file = loadBuilt(builder);
    ASSERT_NE(nullptr, file);

    // First, middle and last entry, so that both ends of the search are reached.
    for (const char* word : {"chat", "chien", "souris"})
        EXPECT_TRUE(file->listContains(words, word)) << word;
    // The empty word, a prefix, a longer word, another case and a word sorting after the last
    // entry: a match must be exact.
    for (const char* word : {"", "cha", "chats", "Chat", "zebre"})
        EXPECT_FALSE(file->listContains(words, word)) << word;
    // A dictionary is searched by its keys; its values are not found. A regex list is not searched
    // as text, not even for its own pattern.
    EXPECT_TRUE(file->listContains(numbers, "deux"));
    EXPECT_FALSE(file->listContains(numbers, "two"));
    EXPECT_FALSE(file->listContains(pattern, "chat"));
    EXPECT_TRUE(file->listContains(other, "b"));
    EXPECT_FALSE(file->listContains(file->listCount(), "chat"));

    // The fallback "-" keeps a missing key apart from a key whose value is empty.
    EXPECT_EQ("three", utf8(file->listLookup(numbers, "trois").value_or(utf16("-"))));
    EXPECT_FALSE(file->listLookup(numbers, "quatre"));
    EXPECT_FALSE(file->listLookup(words, "chat"));
    EXPECT_FALSE(file->listLookup(file->listCount(), "un"));

    // Only word sets have items, in stored (sorted) order.
    EXPECT_EQ(3u, file->listSize(words));
    EXPECT_EQ("chien", utf8(file->listItem(words, 1)));
    EXPECT_EQ("", utf8(file->listItem(words, 3)));
    for (const std::uint32_t list : {numbers, pattern, other, file->listCount()})
    {
        EXPECT_EQ(0u, file->listSize(list)) << list;
        EXPECT_EQ("", utf8(file->listItem(list, 0))) << list;
    }
}

TEST(RuleFileTest, AnEntryOutsideThePoolIsTheEmptyString)
{
    RuleFileBuilder builder;
    builder.rule({});
    // The bad offset stands first because it counts as the empty string, which sorts before
    // "chat"; the list is therefore still in order.
    const std::uint32_t words = builder.rawList(0, 2, {0xFFFFFFFF, builder.str("chat")});
    const auto file = loadBuilt(builder);
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(file->listContains(words, ""));
    EXPECT_TRUE(file->listContains(words, "chat"));
    EXPECT_EQ("", utf8(file->listItem(words, 0)));
}

TEST(RuleFileTest, BytesAboveAsciiSortAsUnsigned)
{
    // "é" is C3 A9: unsigned it sorts after "z", signed it would sort before "a".
    RuleFileBuilder builder;
    builder.rule({});
    // AsGiven keeps the builder from sorting, so this list tests the reader's order alone. The
    // next one is sorted by the builder, and "été" must end up at index 2, which shows that both
    // sides agree.
    const std::uint32_t words =
        builder.wordSet({"a", "z", "\xC3\xA9t\xC3\xA9"}, RuleFileBuilder::Order::AsGiven);
    const std::uint32_t sorted = builder.wordSet({"\xC3\xA9t\xC3\xA9", "z", "a"});
    const auto file = loadBuilt(builder);
    ASSERT_NE(nullptr, file);
    for (const char* word : {"a", "z", "\xC3\xA9t\xC3\xA9"})
        EXPECT_TRUE(file->listContains(words, word)) << word;
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", utf8(file->listItem(sorted, 2)));
}

} // namespace
