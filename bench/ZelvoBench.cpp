// The rule-based checker plug-in (zelvoov.so, loaded as the engine loads it) over a rule file
// of 5,000 rules, nine in ten of which carry a trigram key that the paragraph does not have,
// beside its natural baseline: one ICU find per rule over the same 200-character paragraph
// with the same patterns compiled in advance. The checker must be at least 5 times faster warm
// (trigram filter, compiled and reused matchers). The cold run (a new checker: folder scan,
// file load, every pattern it tries compiled) is shown beside it, without a goal.
//
// The checker over 1,000 rules whose pattern "(a+)+$" runs to ICU's time limit on a paragraph
// of forty letters, beside its natural baseline: the ICU finds of that pattern that one
// paragraph's matching budget pays for (each to the time limit). The check must end within 1.5
// times that: the rules left after the budget are not run.
//
// The remote checkers' answer cache beside its natural baseline: a hit for a 64 KiB request
// body (the cache's own hash over every byte, the key compared, the list copied) against a
// std::unordered_map<std::string, ...> look-up of the same key with the same copy. The cache
// must cost at most twice the map.

#include "bench/BenchSupport.hpp"

#include "proofreading/remote/ResultCache.hpp"
#include "proofreading/zelvo/Limits.hpp"

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Linguistic.hpp"

#include "test/TempFolder.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <benchmark/benchmark.h>

#include <unicode/regex.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

using com::pelzeph::linguistic2::XProofreader;
using kemopp::Reference;

constexpr int RuleCount = 5000;

/// Rules that each run to ICU's time limit on `Pathological`, in German.
constexpr int PathologicalRuleCount = 1000;
const std::string PathologicalPattern = "(a+)+$";
const std::string Pathological = std::string(40, 'a') + "!";

/// About 200 characters of French prose.
const std::string Paragraph =
    "Le chat noir dort sur le tapis du salon pendant que les enfants jouent dans le jardin. "
    "Demain, nous irons au marche acheter des pommes, du pain frais et quelques fleurs pour "
    "la table de ta grand-mere.";

/// The trigram keys that the paragraph has (lower-cased; it is ASCII).
std::vector<bool> paragraphKeys()
{
    std::string lower = Paragraph;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<bool> keys(8192, false);
    for (std::size_t i = 0; i + 2 < lower.size(); ++i)
        keys[((std::uint32_t(std::uint8_t(lower[i])) * 131 + std::uint8_t(lower[i + 1])) * 131 +
              std::uint8_t(lower[i + 2])) %
                 8191 +
             1] = true;
    return keys;
}

/// Rule i: a word pattern that this paragraph does not match, as most rules do not match most
/// paragraphs.
std::string patternOf(int i)
{
    return "\\b(?:qu" + std::to_string(i) + "x|z" + std::to_string(i) + "q)\\b";
}

/// The installation with its rule file, made once for the run.
struct Rules
{
    testsupport::TempFolder folder{"zelvobench"};

    Rules()
    {
        const std::vector<bool> present = paragraphKeys();
        std::uint32_t absent = 1;
        zelvotest::RuleFileBuilder file;
        file.name("bench").language("fr-FR");
        for (int i = 0; i < RuleCount; ++i)
        {
            zelvotest::RuleFileBuilder::Rule rule;
            rule.pattern = patternOf(i);
            if (i % 10 != 0)
            {
                // Keys the paragraph lacks, spread over the filter.
                while (present[absent])
                    absent = absent % 8191 + 1;
                rule.trigram = absent;
                absent = absent % 8191 + 1;
            }
            file.rule(rule);
        }
        std::filesystem::create_directories(folder.path("share/zelvo"));
        file.write(folder.path("share/zelvo/bench.zvr"));
        zelvotest::RuleFileBuilder slow;
        slow.name("slow").language("de-DE");
        for (int i = 0; i < PathologicalRuleCount; ++i)
        {
            zelvotest::RuleFileBuilder::Rule rule;
            rule.pattern = PathologicalPattern;
            slow.rule(rule);
        }
        slow.write(folder.path("share/zelvo/slow.zvr"));
        const std::string base = zelvotest::RuleFileBuilder::fileUrl(folder.path());
        kemotest::setBootstrapValueForTest(u"BRAND_BASE_DIR",
                                           std::u16string(base.begin(), base.end()));
    }

    static Reference<XProofreader> newChecker()
    {
        return Reference<XProofreader>::query(
            kemotest::createComponent("zelvoov", "lingucomponent_Zelvo_get_implementation"));
    }
};

Rules& rules()
{
    static Rules made;
    return made;
}

const kvt::UString& paragraphText()
{
    static const kvt::UString text = kvt::UString::fromUtf8(Paragraph);
    return text;
}

const com::pelzeph::lang::Locale French{u"fr", u"FR", {}};

void BM_CheckerWarm(benchmark::State& state)
{
    rules();
    const auto checker = Rules::newChecker();
    checker->doProofreading(u"doc", paragraphText(), French, 0, 0, {});
    for (auto _ : state)
    {
        const auto result = checker->doProofreading(u"doc", paragraphText(), French, 0, 0, {});
        benchmark::DoNotOptimize(result.Errors.getLength());
    }
}

void BM_CheckerCold(benchmark::State& state)
{
    rules();
    for (auto _ : state)
    {
        const auto checker = Rules::newChecker();
        const auto result = checker->doProofreading(u"doc", paragraphText(), French, 0, 0, {});
        benchmark::DoNotOptimize(result.Errors.getLength());
    }
}

void BM_IcuFindPerRule(benchmark::State& state)
{
    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    for (int i = 0; i < RuleCount; ++i)
    {
        UErrorCode status = U_ZERO_ERROR;
        matchers.push_back(std::make_unique<icu::RegexMatcher>(
            icu::UnicodeString::fromUTF8(patternOf(i)), 0, status));
    }
    const icu::UnicodeString paragraph = icu::UnicodeString::fromUTF8(Paragraph);
    for (auto _ : state)
    {
        int found = 0;
        for (const auto& matcher : matchers)
        {
            matcher->reset(paragraph);
            UErrorCode status = U_ZERO_ERROR;
            found += matcher->find(status) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

void BM_CheckerPathological(benchmark::State& state)
{
    rules();
    const auto checker = Rules::newChecker();
    const com::pelzeph::lang::Locale german{u"de", u"DE", {}};
    const kvt::UString text = kvt::UString::fromUtf8(Pathological);
    checker->doProofreading(u"doc", text, german, 0, 0, {});
    for (auto _ : state)
    {
        const auto result = checker->doProofreading(u"doc", text, german, 0, 0, {});
        benchmark::DoNotOptimize(result.Errors.getLength());
    }
}

void BM_IcuFindsOfOneBudget(benchmark::State& state)
{
    const zelvo::Limits limits;
    const std::uint32_t finds = limits.paragraphMatchSteps / std::uint32_t(limits.matchTimeLimit);
    const auto matcher = zelvo::newLimitedMatcher(
        std::u16string(PathologicalPattern.begin(), PathologicalPattern.end()), 0);
    const icu::UnicodeString paragraph = icu::UnicodeString::fromUTF8(Pathological);
    for (auto _ : state)
    {
        int found = 0;
        for (std::uint32_t i = 0; i < finds; ++i)
        {
            matcher->reset(paragraph);
            UErrorCode status = U_ZERO_ERROR;
            found += matcher->find(status) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

constexpr std::size_t BodyBytes = 64 * 1024;

/// Ten request bodies of 64 KiB that differ only in their last bytes, as bodies of one long
/// paragraph with other options do.
std::vector<std::string> cacheKeys()
{
    std::string body = "text=";
    for (std::size_t i = 0; body.size() < BodyBytes - 8; ++i)
        body += Paragraph[i % Paragraph.size()];
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i)
        keys.push_back(body + "&x=" + std::to_string(10000 + i));
    return keys;
}

/// An answer of three errors, as the checkers cache it.
lingucomponent::remote::Errors cachedErrors()
{
    lingucomponent::remote::Errors errors(3);
    for (std::size_t i = 0; i < errors.size(); ++i)
    {
        errors[i].ErrorStart = static_cast<std::int32_t>(i * 10);
        errors[i].ErrorLength = 4;
        errors[i].RuleIdentifier = u"rule";
        errors[i].ShortComment = errors[i].FullComment = u"A message about the error";
        errors[i].Suggestions = {kvt::UString(u"one"), kvt::UString(u"two")};
    }
    return errors;
}

void BM_RemoteCacheHit(benchmark::State& state)
{
    const std::vector<std::string> keys = cacheKeys();
    lingucomponent::remote::ResultCache cache;
    {
        const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
        for (const std::string& key : keys)
            cache.put(key, cachedErrors());
    }
    const std::string asked = keys[4]; // equal, not the same bytes
    for (auto _ : state)
    {
        const auto hit = cache.get(asked);
        benchmark::DoNotOptimize(hit->size());
    }
}

void BM_UnorderedMapLookUp(benchmark::State& state)
{
    const std::vector<std::string> keys = cacheKeys();
    std::unordered_map<std::string, lingucomponent::remote::Errors> map;
    for (const std::string& key : keys)
        map.emplace(key, cachedErrors());
    const std::string asked = keys[4];
    for (auto _ : state)
    {
        const auto found = map.find(asked);
        const lingucomponent::remote::Errors copy = found->second;
        benchmark::DoNotOptimize(copy.size());
    }
}

} // namespace

BENCHMARK(BM_RemoteCacheHit);
BENCHMARK(BM_UnorderedMapLookUp);
BENCHMARK(BM_CheckerWarm);
BENCHMARK(BM_IcuFindPerRule);
BENCHMARK(BM_CheckerCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerPathological)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuFindsOfOneBudget)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    BenchSupport::printTitle("one 200-character paragraph, 5,000 rules, CPU time");
    const auto show = [&](const char* label, const char* name)
    {
        if (reporter.has(name))
            std::printf("  %-56s %9.3f ms\n", label, reporter.cpuNs(name) / 1e6);
    };
    show("checker, warm", "BM_CheckerWarm");
    show("checker, cold (new checker: scan, load, compile)", "BM_CheckerCold");
    show("one ICU find per rule", "BM_IcuFindPerRule");

    BenchSupport::printTitle("forty letters, 1,000 rules running to ICU's time limit, CPU time");
    show("checker, warm", "BM_CheckerPathological");
    show("the ICU finds one paragraph's budget pays for", "BM_IcuFindsOfOneBudget");

    BenchSupport::printTitle("a remote answer for a 64 KiB request body, CPU time");
    const auto showUs = [&](const char* label, const char* name)
    {
        if (reporter.has(name))
            std::printf("  %-56s %9.2f us\n", label, reporter.cpuNs(name) / 1e3);
    };
    showUs("remote checker cache hit", "BM_RemoteCacheHit");
    showUs("std::unordered_map look-up", "BM_UnorderedMapLookUp");

    BenchSupport::printTitle("goals, CPU time");
    BenchSupport::reportGoal(
        "ICU find per rule / warm checker, 5,000 rules",
        reporter.ratio("BM_IcuFindPerRule", "BM_CheckerWarm", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtLeast, 5.0);
    BenchSupport::reportGoal(
        "checker / ICU finds of one budget, 1,000 slow rules",
        reporter.ratio("BM_CheckerPathological", "BM_IcuFindsOfOneBudget", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 1.5);
    BenchSupport::reportGoal(
        "remote cache hit / unordered_map look-up, 64 KiB key",
        reporter.ratio("BM_RemoteCacheHit", "BM_UnorderedMapLookUp", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 2.0);
    return 0;
}
