// A fuzz target that overflows a signed integer on every input: built with the fuzz settings, it
// must end the run with an error, or a finding of the undefined-behaviour sanitizer would only
// print a line and let the fuzzer go on. The test script runs it and expects it to fail.

#include <climits>
#include <cstddef>
#include <cstdint>

namespace
{
volatile int largest = INT_MAX;
volatile int sink = 0;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int step = 1 + static_cast<int>(size > 0 ? data[0] % 2 : 0);
    sink = largest + step;
    return 0;
}
