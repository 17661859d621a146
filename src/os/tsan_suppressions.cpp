// What ThreadSanitizer reports that is no race of this program, for every program of a
// ThreadSanitizer build (the daemon, vantrixctl, the tests): the sanitizer asks the program for
// the list when it starts. Linked into every program of that build only.

extern "C" const char *__tsan_default_suppressions()
{
    // While TZ is unset, glibc's mktime frees and copies its saved zone name on every call,
    // under a lock of glibc's own that the sanitizer cannot see: two threads that convert
    // local times (storage and the board-support cleaning) look like a race on that text.
    //
    // libstdc++'s std::ctype<char>::narrow fills a cache of narrowed characters on first use,
    // from whichever thread asks, each writer storing the same byte: compiling regular
    // expressions on two threads at once (the log collection's workers) looks like a race on
    // that cache. At the sanitizer build's optimisation that call is inlined into the regular
    // expression scanner without a frame of its own, so the scanner's functions, whose state
    // is each compilation's own, are named too.
    return "race:tzset_internal\n"
           "race:std::ctype<char>::narrow\n"
           "race:std::__detail::_Scanner<char>::\n";
}
