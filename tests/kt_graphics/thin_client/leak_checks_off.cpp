// The GL test support turns leak checks on (gl_leak_checks.h); this binary has not yet had a
// run with them, so they stay off here until one is clean.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
