// The variables of the process environment that the program sets while it runs, for the
// document engine it loads: the server's at its start, the kit's before the engine starts and
// before each document load.
//
// The environment is one array that every thread reads, and the C library moves that array when
// a name is added and shifts it when one is removed: a thread that reads a variable just then
// (the window system's UI thread does so all the time) reads freed memory. So every name the
// program sets later is put in once, where the program starts and before any thread does, and
// afterwards its value is only overwritten, which leaves the array where it is; no name is ever
// removed. A name the user's environment lacks starts as the empty text, which means unset for
// each (the stand-in engine reads only OV_CERTIFICATE_AUTHORITY_PATH: empty, no authority).
//
// Threads: `reserve` before any thread starts; `set` from any thread once reserved (the value a
// concurrent reader sees is the old or the new one, both kept alive by the C library).
#pragma once

#include <span>
#include <string>

namespace ProcessEnvironment
{

/// Every name the program sets after it starts, and only those.
std::span<const char* const> reservedNames();

/// Puts each reserved name that the environment lacks into it with the empty text; a name the
/// environment already holds keeps its value. Call it first where the program starts, before
/// any thread starts; a later call adds only what was removed since.
void reserve();

/// At the very start of a program's main, before anything else: has the text libraries'
/// slice allocator allocate with the C library (G_SLICE=always-malloc). Left to itself it keeps
/// every slab it ever filled: after every document of a long session closed, tens of megabytes
/// stayed resident, and the C library's allocator gives them back with the rest. The library
/// reads the variable as it loads, before main, so when the environment lacks it the program
/// is started anew (the same executable, arguments and environment, with the variable).
/// Returns when the program goes on in this process: the environment named G_SLICE already
/// (the user's value stays), or the new start failed (said on stderr; the variable is then
/// taken out again).
void restartWithTextLibrariesOnTheCAllocator(char** argv);

/// Overwrites the value of `name`, one of the reserved names, which the environment holds. A
/// name not reserved, or not in the environment, is a broken invariant: it is set all the same.
void set(const char* name, const std::string& value);

} // namespace ProcessEnvironment
