// Leak checks as the GL test support has them (gl_leak_checks.h), with thread-local storage
// left out of the roots. clang-14's LeakSanitizer takes wrong bounds for the block glibc
// allocates when a thread first touches a dlopen'ed library's thread-local variables
// ("glibc >=2.19 suspected"), and its scan at exit then crashes ("Tracer caught signal 11")
// after the text tests. Without those roots a block held only from thread-local storage is
// reported, never hidden. The loader's own blocks, which LeakSanitizer counts as reachable
// only with those roots, are suppressed by library name in the suppression file.
extern "C" bool kt_lsan_without_tls_roots() { return true; }
