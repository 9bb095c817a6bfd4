// Mesa frees nothing when a context goes: leak checks stay off in this GL test binary (every
// other ASan finding still fails it).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
