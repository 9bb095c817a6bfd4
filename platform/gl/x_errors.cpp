// unity: compiled alone (Xlib's macros, None, Bool, Status and the like, would reach the
// sources after it)
#include "x_errors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace platform {
namespace {

std::atomic<unsigned> g_errorCount{0};
std::mutex g_seenLock;
std::set<std::pair<int, int>> g_seen;  // (error code, request code) already logged

const char* ErrorName(int code) {
  switch (code) {
    case BadRequest: return "BadRequest";
    case BadValue: return "BadValue";
    case BadWindow: return "BadWindow";
    case BadPixmap: return "BadPixmap";
    case BadAtom: return "BadAtom";
    case BadCursor: return "BadCursor";
    case BadMatch: return "BadMatch";
    case BadDrawable: return "BadDrawable";
    case BadAccess: return "BadAccess";
    case BadAlloc: return "BadAlloc";
    default: return "other";
  }
}

// The requests a window that is already gone makes fail: replies to a clipboard requestor,
// events and properties sent to a closed window.
const char* RequestName(int code) {
  switch (code) {
    case 2: return "X_ChangeWindowAttributes";
    case 4: return "X_DestroyWindow";
    case 18: return "X_ChangeProperty";
    case 19: return "X_DeleteProperty";
    case 20: return "X_GetProperty";
    case 25: return "X_SendEvent";
    case 42: return "X_SetInputFocus";
    default: return "";
  }
}

// Xlib's own handler ends the process. An event or property sent to a window that went in
// the meantime is a normal race on X, so the error is logged once for its kind and dropped.
// Xlib calls this with its display lock held: it makes no Xlib call.
int OnXError(Display*, XErrorEvent* event) {
  g_errorCount.fetch_add(1);
  const std::pair<int, int> kind(event->error_code, event->request_code);
  {
    std::lock_guard<std::mutex> hold(g_seenLock);
    if (!g_seen.insert(kind).second) return 0;
  }
  std::printf("WARN: X error %d (%s) of request %d %s (minor %d) on resource 0x%lx ignored; "
              "further ones of its kind are not logged\n",
              event->error_code, ErrorName(event->error_code), event->request_code,
              RequestName(event->request_code), event->minor_code, event->resourceid);
  std::fflush(stdout);
  return 0;
}

}  // namespace

bool InstallXErrorHandler() {
  // SDL loads Xlib itself (and GLX with it): the handler goes into that same library.
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return false;
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
  if (set != nullptr) set(&OnXError);
  dlclose(xlib);
  return set != nullptr;
}

unsigned XErrorCount() { return g_errorCount.load(); }

}  // namespace platform
