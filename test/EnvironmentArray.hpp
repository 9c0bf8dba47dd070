// The process environment's array as the C library holds it: where it is and how many
// variables it holds (header only). Adding a name may move it and removing one shifts it, while
// other threads may be reading it; code that runs beside other threads leaves both alone
// (common/ProcessEnvironment.hpp).

#pragma once

#include <cstddef>
#include <ostream>

#include <unistd.h>

namespace testsupport
{

struct EnvironmentArray
{
    const char* const* at = nullptr;
    std::size_t length = 0;

    bool operator==(const EnvironmentArray&) const = default;

    friend std::ostream& operator<<(std::ostream& out, const EnvironmentArray& array)
    {
        return out << static_cast<const void*>(array.at) << " holding " << array.length;
    }
};

inline EnvironmentArray environmentArray()
{
    EnvironmentArray array{environ, 0};
    while (environ[array.length] != nullptr)
        ++array.length;
    return array;
}

} // namespace testsupport
