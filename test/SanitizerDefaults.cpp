// Sanitizer defaults linked into every test program.
//
// The stand-in engine paints with Pango, which starts fontconfig on a thread of its own as soon
// as the engine is loaded, whether or not a test paints. fontconfig keeps its caches to the end
// of the process in memory the leak checker cannot see through, and its lock-free tables, shared
// with that start-up thread, look like races to a race detector that cannot see their atomics.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\ncalled_from_lib:libfontconfig.so\n";
}
#endif
