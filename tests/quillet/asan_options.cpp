// Leak checks on, with Mesa kept loaded and the system libraries' own blocks suppressed by
// name (gl_leak_checks.h): this binary draws with Mesa in its own process.
#include "gl_leak_checks.h"
