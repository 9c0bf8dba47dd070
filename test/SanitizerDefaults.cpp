// Sanitizer defaults linked into every test program.
//
// The stand-in engine paints with Pango, which starts fontconfig on a thread of its own as soon
// as the engine is loaded, whether or not a test paints. fontconfig keeps its caches to the end
// of the process in memory the leak checker cannot see through, and its lock-free tables, shared
// with that start-up thread, look like races to a race detector that cannot see their atomics.
// Each thread's first Pango font map waits for that start-up under a lock that another thread
// lets go, which the detector takes for a misused mutex.

// GCC names the sanitizers with macros; clang answers through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TV_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TV_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define TV_THREAD_SANITIZER 1
#endif
#endif

#if defined(TV_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

#if defined(TV_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\ncalled_from_lib:libfontconfig.so\n"
           "mutex:libpangoft2-1.0.so\n";
}
#endif
