// The checker plug-in (zelvoov.so, loaded as the engine loads it) on arbitrary rules and
// paragraphs: a rule file with one rule whose pattern, suggestion and message templates come
// from the input, checked over the input's paragraph. Whatever the bytes, the check ends without
// undefined behaviour, and every error lies inside the paragraph.
//
// Input: a flags byte (bit 0 and 1: the language, fr-FR, tr-TR, nl-NL or de-DE; bit 2: capitalise;
// bits 4 and 5: the span group), then the pattern, the suggestion template, the message template
// and the paragraph, separated by zero bytes (each cut at 256 bytes).

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Linguistic.hpp"

#include "test/TempFolder.hpp"
#include "test/fuzz/FuzzSeeds.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t FieldMax = 256;

testsupport::TempFolder& folder()
{
    static testsupport::TempFolder made("zelvofuzz");
    return made;
}

std::string seed(char flags, const std::string& pattern, const std::string& suggestion,
                 const std::string& message, const std::string& paragraph)
{
    return std::string(1, flags) + pattern + '\0' + suggestion + '\0' + message + '\0' + paragraph;
}

std::vector<std::string> seeds()
{
    return {seed(0x04, "(?<a>\\w+) (\\w+)", "\\g<a>|\\2\\1|\\g<b>", "Court|Long https://x",
                 "Le chat noir"),
            seed(0x15, "(i)(\\w*)", "istanbul\\n\\101\\", "\\g<1>\\gx", "Istanbul ijs"),
            seed(0x26, "(\\w)(\\w)?", "_", " a | b ", "ab c \xF0\x9F\x98\x80 d")};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    std::filesystem::create_directories(folder().path("share/zelvo"));
    const std::string base = zelvotest::RuleFileBuilder::fileUrl(folder().path());
    kemotest::setBootstrapValueForTest(u"BRAND_BASE_DIR", std::u16string(base.begin(), base.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> fields(4);
    std::size_t field = 0;
    for (std::size_t i = 1; i < size; ++i)
    {
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else if (fields[field].size() < FieldMax)
            fields[field] += static_cast<char>(data[i]);
    }

    static const char* const Tags[] = {"fr-FR", "tr-TR", "nl-NL", "de-DE"};
    const char* tag = Tags[flags & 3];
    zelvotest::RuleFileBuilder file;
    file.language(tag);
    zelvotest::RuleFileBuilder::Rule rule;
    rule.pattern = fields[0].empty() ? "x" : fields[0];
    rule.suggestion = fields[1];
    rule.message = fields[2];
    rule.flags = flags & 4 ? 2 : 0;
    rule.spanGroup = (flags >> 4) & 3;
    rule.namedGroups = {{"a", 1}, {"b", -1}, {"c", 7}};
    file.rule(rule);
    file.write(folder().path("share/zelvo/fuzz.zvr"));

    using com::pelzeph::linguistic2::XProofreader;
    const auto checker = kemopp::Reference<XProofreader>::query(
        kemotest::createComponent("zelvoov", "lingucomponent_Zelvo_get_implementation"));
    const kvt::UString paragraph = kvt::UString::fromUtf8(fields[3]);
    const auto result = checker->doProofreading(
        u"fuzz", paragraph, LanguageTag::convertToLocale(kvt::UString::fromUtf8(tag), false), 0, 0,
        {});
    for (const auto& error : result.Errors)
        if (error.ErrorStart < 0 || error.ErrorLength < 0 ||
            error.ErrorStart + error.ErrorLength > paragraph.length())
            std::abort();
    return 0;
}
