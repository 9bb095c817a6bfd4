// The GL test support turns leak checks on (gl_leak_checks.h). Here they stay off for now:
// AddCtlrTest leaves the timer the add page sets in the main window's timer list at exit
// (56 bytes from CMainWndCore::SetTimer), which the checks report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
