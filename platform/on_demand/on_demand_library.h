#pragma once
// A shared library loaded on first use instead of at start-up (the Linux form of a
// delay-loaded DLL): a library that pulls in many others but serves a rarely used feature
// costs the program's start nothing until that feature runs.
#include <mutex>

namespace platform {

class OnDemandLibrary {
 public:
  // `soname`: the exact name with its major version ("libavcodec.so.59"), so the library
  // loaded is the one the headers were compiled against.
  explicit OnDemandLibrary(const char* soname) : m_soname(soname) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // Loads the library once (any thread) and looks the symbol up in it and its dependencies;
  // null, with one line on stderr for the library and one per missing symbol, when either
  // cannot be found. The library stays loaded until the process ends.
  void* Symbol(const char* name);

 private:
  const char* m_soname;
  std::once_flag m_once;
  void* m_handle = nullptr;
};

}  // namespace platform

// Defines `name` with C linkage as a forwarder to the same function of `library` (an
// OnDemandLibrary), answering `failure` when it cannot be loaded. The callers keep calling the
// library's own API; only the link line changes.
#define KT_ON_DEMAND(library, failure, result, name, params, args)                      \
  extern "C" result name params {                                                        \
    using Function = result(*) params;                                                   \
    static Function const function =                                                     \
        reinterpret_cast<Function>(library.Symbol(#name));                               \
    if (function == nullptr) return failure;                                             \
    return function args;                                                                \
  }

#define KT_ON_DEMAND_VOID(library, name, params, args)                                   \
  extern "C" void name params {                                                          \
    using Function = void(*) params;                                                     \
    static Function const function =                                                     \
        reinterpret_cast<Function>(library.Symbol(#name));                               \
    if (function != nullptr) function args;                                              \
  }
