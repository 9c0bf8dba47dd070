// The rule-file reader on arbitrary bytes: whatever the file holds, loading either refuses it or
// gives a file whose every record, string and list can be read without leaving the mapping.
//
// Input: the file's bytes. Seeds: files of the test builder, with every section.

#include "proofreading/zelvo/RuleFile.hpp"

#include "test/TempFolder.hpp"
#include "test/fuzz/FuzzSeeds.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace
{

/// How many entries of each table are read: enough to reach past any small table.
constexpr std::uint32_t ReadMax = 64;

const testsupport::TempFolder& folder()
{
    static const testsupport::TempFolder instance("rulefilefuzz");
    return instance;
}

std::vector<std::string> seeds()
{
    using zelvotest::RuleFileBuilder;
    RuleFileBuilder full;
    full.name("Grammaire").displayName("Grammaire française").language("fr-FR").language("fr-BE");
    full.option("on", 1);
    full.option("off", 0);
    RuleFileBuilder::Rule rule;
    rule.pattern = "(?<mot>\\w+) \\1";
    rule.flags = 2;
    rule.trigram = 100;
    rule.condition = full.code("GROUP 1; PUSH_LIST 0; IN; RETURN");
    rule.namedGroups = {{"mot", 1}};
    full.rule(rule);
    full.wordSet({"chat", "chien"});
    full.dictionary({{"un", "one"}, {"deux", "two"}});
    full.regexList("ch(a|ie)", 2);
    RuleFileBuilder minimal;
    minimal.rule({});
    return {full.bytes(), minimal.bytes()};
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = folder().path("input.zvr");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto file =
        zelvo::RuleFile::load(kvt::UString::fromUtf8(zelvotest::RuleFileBuilder::fileUrl(path)));
    if (!file)
        return 0;
    check(!file->name().empty() && file->ruleCount() > 0 && file->size() == size);

    for (std::uint32_t i = 0; i < std::min(file->ruleCount(), ReadMax); ++i)
    {
        const zelvo::RuleFile::Rule rule = file->rule(i);
        (void)file->string(rule.pattern);
        (void)file->string(rule.suggestionTemplate);
        (void)file->string(rule.messageTemplate);
        for (const std::uint32_t entry : {rule.condition, rule.suggestionCode, rule.messageCode})
            if (const std::uint8_t* code = file->code(entry))
                check(code >= file->codeBegin() && code < file->codeEnd());
        // A run may reach past the table: the entries there read as all zero.
        for (std::uint32_t g = 0; g < std::min(rule.namedGroupCount, ReadMax); ++g)
        {
            const std::uint64_t at = std::uint64_t(rule.firstNamedGroup) + g;
            const zelvo::RuleFile::NamedGroup entry = file->namedGroup(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(at, file->namedGroupCount())));
            check(at < file->namedGroupCount() || (entry.name == 0 && entry.group == 0));
            (void)file->string(entry.name);
        }
    }
    for (std::uint32_t i = 0; i < std::min(file->optionCount(), ReadMax); ++i)
        check(file->optionIndex(file->string(file->option(i).name)) <=
              static_cast<std::int32_t>(i));
    for (std::uint32_t i = 0; i < std::min(file->listCount(), ReadMax); ++i)
    {
        (void)file->list(i);
        for (const char* key : {"", "chat", "un", "\xFF"})
        {
            (void)file->listContains(i, key);
            (void)file->listLookup(i, key);
        }
        for (std::uint32_t e = 0; e < std::min(file->listSize(i), ReadMax); ++e)
            (void)file->listItem(i, e);
    }
    return 0;
}
