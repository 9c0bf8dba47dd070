// The rule engine and the rule file's list search, each beside its natural baseline:
//  - a typical rule condition (an option test, then whether the match's second group is a word
//    of a list, negated), run by `zelvo::evaluate`, beside a plain switch loop over the same
//    bytes that does the same work with the same calls but keeps its values in a fixed array
//    and checks nothing; and a fragment of bare stack instructions beside a switch loop over an
//    int stack, which shows what the machine's checks and values cost on their own. Both give
//    ns per instruction.
//  - `RuleFile::listContains` in a 50,000-word list mapped from its file, beside
//    std::binary_search over a std::vector<std::string> of the same words, half the keys
//    present.
// The goals are printed after the table.

#include "bench/BenchSupport.hpp"
#include "proofreading/zelvo/RuleEngine.hpp"
#include "proofreading/zelvo/RuleFile.hpp"
#include "test/proofreading/zelvo/EngineTestSupport.hpp"

#include <benchmark/benchmark.h>

#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

// Executed instructions of each fragment (the condition's option is on).
const char* const Condition = "PUSH_NONE; PUSH_STRING 'on'; CALL option 2; JUMP_IF_FALSE end; "
                              "POP; GROUP 2; PUSH_LIST 3; IN; NOT; end: RETURN";
constexpr int ConditionInstructions = 10;
const char* const StackOps = "PUSH_INT 1; PUSH_INT 2; EQUAL; NOT; JUMP_IF_FALSE end; POP; "
                             "PUSH_INT 3; PUSH_INT 3; NOT_EQUAL; TO_BOOL; NOT; end: RETURN";
constexpr int StackOpsInstructions = 12;

std::uint32_t u32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

/// Shows the time per instruction of a fragment of `instructions` instructions.
void countInstructions(benchmark::State& state, int instructions)
{
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * instructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The standard test file with both fragments, loaded once.
struct Fragments
{
    zelvotest::Engine engine;
    std::uint32_t condition = 0;
    std::uint32_t stackOps = 0;

    Fragments()
    {
        condition = engine.builder.code(Condition);
        stackOps = engine.builder.code(StackOps);
        engine.load();
    }
};

Fragments& fragments()
{
    static Fragments instance;
    return instance;
}

void BM_EngineCondition(benchmark::State& state)
{
    Fragments& f = fragments();
    const std::uint8_t* code = f.engine.file->code(f.condition);
    for (auto _ : state)
        benchmark::DoNotOptimize(zelvo::evaluate(f.engine.context, code).truth());
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * ConditionInstructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The condition's instructions as a plain switch: a fixed array of values, no checks.
bool switchCondition(const zelvo::EvalContext& context, const std::uint8_t* entry)
{
    struct Slot
    {
        int kind = 0; // 0 none, 1 bool, 3 string, 5 list
        std::int32_t integer = 0;
        kvt::UString text;
    };
    std::array<Slot, 8> stack;
    int top = 0;
    const zelvo::RuleFile& file = *context.ruleFile;
    const auto truth = [](const Slot& s) {
        return s.kind == 1 ? s.integer != 0 : s.kind == 3 ? !s.text.empty() : s.kind == 5;
    };
    for (const std::uint8_t* pc = entry;;)
    {
        switch (*pc)
        {
        case 0:
            return top > 0 && truth(stack[top - 1]);
        case 1:
            stack[top++] = {3, 0, file.string(u32(pc + 1))};
            pc += 5;
            break;
        case 4:
            stack[top++] = {};
            ++pc;
            break;
        case 5:
            stack[top++] = {5, static_cast<std::int32_t>(u32(pc + 1)), {}};
            pc += 5;
            break;
        case 11:
        {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString group =
                context.match->group(static_cast<std::int32_t>(u32(pc + 1)), status);
            stack[top++] = {3, 0,
                            kvt::UString(std::u16string_view(group.getBuffer(), group.length()))};
            pc += 5;
            break;
        }
        case 14:
            stack[top - 1] = {1, !truth(stack[top - 1]), {}};
            ++pc;
            break;
        case 15:
            pc = truth(stack[top - 1]) ? pc + 5 : entry + u32(pc + 1);
            break;
        case 18:
            stack[--top] = {};
            ++pc;
            break;
        case 21:
        {
            top -= 2;
            const bool in = file.listContains(static_cast<std::uint32_t>(stack[top + 1].integer),
                                              stack[top].text.toUtf8().cStr());
            stack[top++] = {1, in, {}};
            pc += 1;
            break;
        }
        case 34:
        {
            // option (function 0) with two arguments.
            top -= pc[2];
            const std::int32_t option = file.optionIndex(stack[top + 1].text);
            stack[top++] = {
                1, option >= 0 && (*context.optionBits)[static_cast<std::size_t>(option)], {}};
            pc += 3;
            break;
        }
        default:
            return false;
        }
    }
}

void BM_SwitchCondition(benchmark::State& state)
{
    Fragments& f = fragments();
    const std::uint8_t* code = f.engine.file->code(f.condition);
    for (auto _ : state)
        benchmark::DoNotOptimize(switchCondition(f.engine.context, code));
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * ConditionInstructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineStackOps(benchmark::State& state)
{
    Fragments& f = fragments();
    const std::uint8_t* code = f.engine.file->code(f.stackOps);
    for (auto _ : state)
        benchmark::DoNotOptimize(zelvo::evaluate(f.engine.context, code).truth());
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * StackOpsInstructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The bare stack instructions as a plain switch over ints (kind in the high bits).
bool switchStackOps(const std::uint8_t* entry)
{
    std::array<std::int64_t, 8> stack{};
    int top = 0;
    for (const std::uint8_t* pc = entry;;)
    {
        switch (*pc)
        {
        case 0:
            return top > 0 && (stack[top - 1] & 0xFFFFFFFF) != 0;
        case 2:
            stack[top++] = (std::int64_t(2) << 32) | u32(pc + 1);
            pc += 5;
            break;
        case 14:
            stack[top - 1] = (std::int64_t(1) << 32) | ((stack[top - 1] & 0xFFFFFFFF) == 0);
            ++pc;
            break;
        case 15:
            pc = (stack[top - 1] & 0xFFFFFFFF) != 0 ? pc + 5 : entry + u32(pc + 1);
            break;
        case 18:
            --top;
            ++pc;
            break;
        case 19:
        case 20:
            top -= 2;
            stack[top] = (std::int64_t(1) << 32) | ((stack[top] == stack[top + 1]) == (*pc == 19));
            ++top;
            ++pc;
            break;
        case 35:
            stack[top - 1] = (std::int64_t(1) << 32) | ((stack[top - 1] & 0xFFFFFFFF) != 0);
            ++pc;
            break;
        default:
            return false;
        }
    }
}

void BM_SwitchStackOps(benchmark::State& state)
{
    Fragments& f = fragments();
    const std::uint8_t* code = f.engine.file->code(f.stackOps);
    for (auto _ : state)
        benchmark::DoNotOptimize(switchStackOps(code));
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * StackOpsInstructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- list search -----------------------------------------------------------------

constexpr int ListWords = 50'000;
constexpr int Keys = 4096;

/// 50,000 distinct lower-case words of 3 to 12 letters (some with "é"), and the keys to look
/// up: every other one a word of the list, the others not in it.
struct Words
{
    std::vector<std::string> sorted;
    std::vector<std::string> keys;
    zelvotest::Engine engine;
    std::uint32_t list = 0;

    Words()
    {
        std::mt19937 rng(42);
        std::vector<std::string> words;
        std::vector<std::string> absent;
        const auto word = [&]
        {
            std::string w;
            const int length = 3 + static_cast<int>(rng() % 10);
            for (int i = 0; i < length; ++i)
                w += rng() % 23 == 0 ? std::string("\xC3\xA9")
                                     : std::string(1, char('a' + rng() % 26));
            return w;
        };
        std::set<std::string> seen;
        while (static_cast<int>(words.size()) < ListWords)
            if (std::string w = word(); seen.insert(w).second)
                words.push_back(w);
        while (static_cast<int>(absent.size()) < Keys / 2)
            if (std::string w = word(); seen.insert(w).second)
                absent.push_back(w);
        for (int i = 0; i < Keys / 2; ++i)
        {
            keys.push_back(words[rng() % words.size()]);
            keys.push_back(absent[static_cast<std::size_t>(i)]);
        }
        list = engine.builder.wordSet(words);
        engine.load();
        sorted = words;
        std::sort(sorted.begin(), sorted.end());
    }
};

Words& words()
{
    static Words instance;
    return instance;
}

void BM_ListContains(benchmark::State& state)
{
    Words& w = words();
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state)
    {
        found += w.engine.file->listContains(w.list, w.keys[i].c_str());
        i = (i + 1) % w.keys.size();
    }
    if (found != state.iterations() / 2 && found != (state.iterations() + 1) / 2)
        state.SkipWithError("listContains found the wrong number of keys");
}

void BM_BinarySearch(benchmark::State& state)
{
    Words& w = words();
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state)
    {
        found += std::binary_search(w.sorted.begin(), w.sorted.end(), w.keys[i]);
        i = (i + 1) % w.keys.size();
    }
    benchmark::DoNotOptimize(found);
}

} // namespace

BENCHMARK(BM_EngineCondition);
BENCHMARK(BM_SwitchCondition);
BENCHMARK(BM_EngineStackOps);
BENCHMARK(BM_SwitchStackOps);
BENCHMARK(BM_ListContains);
BENCHMARK(BM_BinarySearch);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    const auto perInstruction = [&](const char* label, const char* name, int instructions)
    {
        if (reporter.has(name))
            std::printf("  %-40s %9.2f ns\n", label, reporter.cpuNs(name) / instructions);
    };
    BenchSupport::printTitle("ns per instruction, CPU time");
    perInstruction("engine, typical condition", "BM_EngineCondition", ConditionInstructions);
    perInstruction("plain switch, typical condition", "BM_SwitchCondition", ConditionInstructions);
    perInstruction("engine, bare stack instructions", "BM_EngineStackOps", StackOpsInstructions);
    perInstruction("plain switch over ints, same bytes", "BM_SwitchStackOps", StackOpsInstructions);
    BenchSupport::printTitle("ours / baseline, CPU time");
    reporter.printRatio("bare stack instructions (no goal)", "BM_EngineStackOps",
                        "BM_SwitchStackOps", BenchSupport::Time::Cpu);

    BenchSupport::printTitle("goals, CPU time");
    using BenchSupport::Goal;
    BenchSupport::reportGoal(
        "rule engine / plain switch loop, typical condition",
        reporter.ratio("BM_EngineCondition", "BM_SwitchCondition", BenchSupport::Time::Cpu),
        Goal::AtMost, 3.0);
    BenchSupport::reportGoal(
        "listContains / std::binary_search, 50,000 words",
        reporter.ratio("BM_ListContains", "BM_BinarySearch", BenchSupport::Time::Cpu), Goal::AtMost,
        2.0);
    return 0;
}
