// The rule engine on arbitrary code: the input is the code section of a file with the tests'
// standard pool and lists, run from every entry with a fixed paragraph and match. Whatever the
// bytes, each run ends (within the instruction budget) with a value and no undefined behaviour.
//
// Input: the code bytes (the first 256 are used). Seeds: fragments of the test assembler.

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleEngine.hpp"

#include "test/fuzz/FuzzSeeds.hpp"
#include "test/proofreading/zelvo/EngineTestSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

/// Code bytes used of an input, and the budget of each run: every input runs from each of its
/// entries, so that its worst case stays well inside the fuzzer's time-out.
constexpr std::size_t CodeMax = 256;
constexpr std::uint32_t InstructionsPerRun = 10'000;

std::vector<std::string> seeds()
{
    std::vector<std::string> out;
    for (const char* assembly :
         {"GROUP 2; PUSH_LIST 3; IN; RETURN",
          "PUSH_NONE; PUSH_STRING 'on'; CALL option 2; JUMP_IF_FALSE end; POP; GROUP 1; "
          "PUSH_LIST 0; NOT_IN; end: RETURN",
          "PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; PUSH_INT 2; REPLACE; RETURN",
          "PUSH_TEXT; PUSH_INT -3; PUSH_NONE; SLICE; UPPER; RETURN",
          "PUSH_STRING 'chat chien'; PUSH_STRING '<$1>'; REGEX_SUB 2; PUSH_LIST 1; INDEX; RETURN",
          "PUSH_STRING ' le chat'; PUSH_INT 2; CALL wordAfter 2; PUSH_LIST 4; CALL "
          "linesStartingWith 2; "
          "RETURN",
          "top: PUSH_INT 1; JUMP top"})
    {
        zelvotest::RuleFileBuilder builder;
        builder.code(assembly);
        out.push_back(builder.codeBytes());
    }
    return out;
}

} // namespace

// Memory: what grew over a campaign (300 MB to 864 MB over 247,000 runs, while the live heap
// stays at about 28 MB, mostly the fuzzer's own) is freed memory that the sanitizer keeps: its
// quarantine of 256 MB of released blocks, filled here by the runs' large texts and lists (up to
// the engine's limits) and spread over the allocator's size classes, and its store of allocation
// stacks, whose fast unwinder reads past the frames of the system's ICU, built without frame
// pointers. A small quarantine and stacks of two frames (the allocation and its caller) bound
// both; a finding's full stacks come from a rerun of its input with
// ASAN_OPTIONS=malloc_context_size=30:fast_unwind_on_malloc=0 (the environment's options win).
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=2";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    zelvo::Limits limits;
    limits.instructions = InstructionsPerRun;
    zelvo::setLimitsForTest(limits);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zelvotest::Engine run;
    run.builder.rawCode(
        std::string_view(reinterpret_cast<const char*>(data), std::min(size, CodeMax)));
    const zelvo::RuleFile& file = run.load();
    for (std::uint32_t entry = 1; entry <= file.codeLength(); ++entry)
    {
        const zelvo::Value value = zelvo::evaluate(run.context, file.code(entry));
        if (value.text.length() > static_cast<std::int32_t>(zelvo::limits().textUnits) ||
            value.list.size() > zelvo::limits().listItems)
            std::abort();
    }
    return 0;
}
