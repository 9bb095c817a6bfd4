#pragma once
// Leak checks for a test binary that draws with Mesa in its own process. Include in exactly
// one source of the binary: it defines the sanitizer's option hooks. The GL test support
// (gl/offscreen_gl.cpp) includes it for every binary that links it.
//
// GLVND's EGL library and Mesa's software driver are loaded for the whole run (RTLD_NODELETE)
// before any test makes a context: unloaded when the last context goes, they would leave the
// blocks they keep under frames without a name, which no suppression can match. What such
// system libraries keep for the process's life is suppressed by library name, each with its
// reason, in tests/support/lsan_system_libraries.supp; a leak of ours fails the binary.
#include <dlfcn.h>

#include <initializer_list>

// A binary whose scan must leave thread-local storage out of the roots defines this, with
// its reason (test_kt_thin_client: lsan_options.cpp).
extern "C" __attribute__((weak)) bool kt_lsan_without_tls_roots();

extern "C" const char* __lsan_default_options() {
  if (kt_lsan_without_tls_roots != nullptr && kt_lsan_without_tls_roots()) {
    return "suppressions=" KT_LSAN_SUPPRESSIONS ":print_suppressions=0:use_tls=0";
  }
  return "suppressions=" KT_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

namespace kttest_gl_leaks {
inline const bool kGLLibrariesKept = [] {
  for (const char* library : {"libEGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
  return true;
}();
}  // namespace kttest_gl_leaks
