// Preloaded last, after the GL libraries a test keeps loaded in a program it starts
// (viewertest::ViewerProcess): takes LD_PRELOAD out of the program's environment again. The
// program keeps the libraries; its own children (xdg-open's shell tools, zenity, the GLSL
// vetter, the leak checker's symbolizer) start without loading Mesa's driver and LLVM for
// nothing, about 0.13 CPU-s each.
#include <stdlib.h>

__attribute__((constructor)) static void kt_end_gl_preload(void) { unsetenv("LD_PRELOAD"); }
