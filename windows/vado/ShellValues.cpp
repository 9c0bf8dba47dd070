// The desktop shell's process-wide values; see ShellValues.hpp.

#include "windows/vado/ShellValues.hpp"

ShellValues& ShellValues::get()
{
    // Built at first use, so that no other unit's static start-up can see it half made.
    static ShellValues values;
    return values;
}

void ShellValues::resetForTest()
{
    get() = ShellValues();
}
