// Preloaded last, after the GL libraries a test keeps loaded in a program it starts
// (viewertest::ViewerProcess, leak_checks.py): takes LD_PRELOAD out of the program's
// environment again. The program keeps the libraries; its own children (xdg-open's shell
// tools, zenity, the GLSL vetter, the leak checker's symbolizer) start without loading Mesa's
// driver and LLVM for nothing, about 0.13 CPU-s each. The entry is dropped from the array
// itself, which main's envp shares: a program with an unsetenv of its own (bash) would not
// have its table yet.
#include <stddef.h>
#include <string.h>

extern char** environ;

__attribute__((constructor)) static void kt_end_gl_preload(void) {
  if (environ == NULL) return;
  char** kept = environ;
  for (char** entry = environ; *entry != NULL; ++entry) {
    if (strncmp(*entry, "LD_PRELOAD=", 11) != 0) *kept++ = *entry;
  }
  *kept = NULL;
}
