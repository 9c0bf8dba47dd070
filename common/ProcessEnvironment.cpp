// The names set while the program runs, reserved where it starts.
#include "common/ProcessEnvironment.hpp"

#include "common/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include <unistd.h>

namespace ProcessEnvironment
{

namespace
{

// The empty text means unset for each: where a setter sets nothing ("DISABLE_REDLINE" when
// redlining shows as comments, "ZIRA_CTL_NUMERALS" for arabic numerals, a document without a
// certificate folder), the reader sees "" and keeps its default.
constexpr const char* Names[] = {
    // The server's start (wsd/ZIRAWSD.cpp).
    "DISABLE_REDLINE",
    "ZIRA_CTL_NUMERALS",
    "KVB_DISABLE_OPENCL",
    "KVB_DISABLE_PRINTERLIST",
    "KVB_DISABLE_DEFAULTPRINTER",
    "KVB_DISABLE_FSYNC",
    "KVB_CONFIG_STATICIZE",
    "KIT_HELP_URL",
    // The engine thread's start (kit/Kit.cpp).
    "CONFIGURATION_LAYERS",
    "KIT_DISABLE_SHARED_LIBRARY_LOADER",
    "KVB_KIT_OPTIONS",
    // Each document load (kit/DocumentLoad.cpp).
    "OV_CERTIFICATE_AUTHORITY_PATH",
};

bool isReserved(const char* name)
{
    return std::any_of(std::begin(Names), std::end(Names),
                       [&](const char* reserved) { return std::string_view(reserved) == name; });
}

} // namespace

std::span<const char* const> reservedNames()
{
    return Names;
}

void reserve()
{
    for (const char* name : Names)
        ::setenv(name, "", /*overwrite=*/0);
}

void restartWithTextLibrariesOnTheCAllocator(char** argv)
{
    if (std::getenv("G_SLICE") != nullptr || argv == nullptr || argv[0] == nullptr)
        return;
    ::setenv("G_SLICE", "always-malloc", /*overwrite=*/1);
    ::execv("/proc/self/exe", argv);
    const int error = errno;
    // No thread runs yet: the name may go again, and what this process starts goes on as it does.
    ::unsetenv("G_SLICE");
    std::fprintf(stderr, "Could not start anew with the text libraries on the C allocator: %s\n",
                 std::strerror(error));
}

void set(const char* name, const std::string& value)
{
    LOG_ASSERT(isReserved(name) && std::getenv(name) != nullptr);
    ::setenv(name, value.c_str(), /*overwrite=*/1);
}

} // namespace ProcessEnvironment
