/*
 * Opens a shared library on the first symbol lookup and resolves names through its handle. A
 * failed load is remembered, so later lookups answer null without another attempt.
 */
#include "on_demand_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform {

void* OnDemandLibrary::Symbol(const char* name) {
  std::call_once(m_once, [this] {
    // RTLD_NOW makes unresolved functions fail here, not in a later call.
    m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
      const char* why = dlerror();
      std::fprintf(stderr, "cannot load %s: %s\n", m_soname, why != nullptr ? why : "unknown error");
    }
  });
  if (m_handle == nullptr) return nullptr;
  void* symbol = dlsym(m_handle, name);
  if (symbol == nullptr) std::fprintf(stderr, "%s has no function %s\n", m_soname, name);
  return symbol;
}

}  // namespace platform
