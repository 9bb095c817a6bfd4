/*
 * Starts the video system and turns SDL's queue into the program's own window events. Each poll
 * first hands out characters still waiting from an earlier key, then takes one SDL event, offers
 * it to the input translation and sorts the rest itself. Wake, destroy and close requests share
 * one registered SDL event type and differ by their code, so other threads can reach the loop
 * through the same queue.
 */
#include "window_events.h"

#include "x_errors.h"

#include <SDL.h>

#include "window_input_table.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// 0 until an event type has been registered; atomic because any thread may post first.
std::atomic<uint32_t> g_userEventBase{0};
// True while a wake-up is queued and not yet taken.
std::atomic<bool> g_wakePending{false};

constexpr int kWakeCode = 1;
constexpr int kDestroyCode = 2;
constexpr int kCloseCode = 3;

uint32_t UserEventType() {
  uint32_t base = g_userEventBase.load();
  if (base != 0) return base;
  const uint32_t registered = SDL_RegisterEvents(1);
  if (registered == static_cast<uint32_t>(-1)) return 0;
  uint32_t expected = 0;
  // Two threads may both register a type; the first stored wins. If one stores 0x8000 while the
  // other holds 0x8001, the exchange fails, sets expected to 0x8000, and both use that.
  if (!g_userEventBase.compare_exchange_strong(expected, registered)) return expected;
  return registered;
}

bool PushUserEvent(int code) {
  const uint32_t type = UserEventType();
  if (type == 0) return false;
  SDL_Event event{};
  event.type = type;
  event.user.code = code;
  // SDL returns 0 for an event dropped by a filter and a negative value on failure, so only 1
  // means queued.
  return SDL_PushEvent(&event) == 1;
}

}  // namespace

bool InitVideo(std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error != nullptr) *error = SDL_GetError();
    return false;
  }
  // Without a display SDL falls back to its offscreen driver, whose window nobody sees:
  // that counts only when asked for (headless runs and tests name it).
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  const bool headless = driver != nullptr && (SDL_strcmp(driver, "offscreen") == 0 ||
                                              SDL_strcmp(driver, "dummy") == 0);
  if (headless && (wanted == nullptr || SDL_strcasecmp(wanted, driver) != 0)) {
    if (error != nullptr) {
      *error = "no X11 or Wayland display (set DISPLAY, or SDL_VIDEODRIVER=offscreen to run "
               "without one)";
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  UserEventType();
  // An event sent to a window that just went must not end the program.
  if (driver != nullptr && SDL_strcmp(driver, "x11") == 0) InstallXErrorHandler();
  return true;
}

bool GetPrimaryScreenSize(int* width, int* height) {
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(0, &bounds) != 0) return false;
  *width = bounds.w;
  *height = bounds.h;
  return true;
}

bool GetVirtualScreen(int* x, int* y, int* width, int* height) {
  const int count = SDL_GetNumVideoDisplays();
  if (count < 1) return false;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    // The first readable display sets all four edges, so the origin is not included by accident.
    // Displays of 1920x1080 at (0, 0) and 1280x1024 at (-1280, 0) give x -1280, width 3200 and
    // height 1080.
    if (!any || bounds.x < left) left = bounds.x;
    if (!any || bounds.y < top) top = bounds.y;
    if (!any || bounds.x + bounds.w > right) right = bounds.x + bounds.w;
    if (!any || bounds.y + bounds.h > bottom) bottom = bounds.y + bounds.h;
    any = true;
  }
  if (!any) return false;
  *x = left;
  *y = top;
  *width = right - left;
  *height = bottom - top;
  return true;
}

bool WaitWindowEvent(uint32_t timeoutMs) {
  return SDL_WaitEventTimeout(nullptr, static_cast<int>(timeoutMs)) == 1;
}

bool PollWindowEvent(WindowEvent* out) {
  // Characters that keys give besides their key down wait here for the next call.
  if (TakePendingInput(out)) return true;
  SDL_Event event;
  if (SDL_PollEvent(&event) != 1) return false;
  *out = WindowEvent{};
  if (TranslateInputEvent(event, out)) return true;
  // Stays kOther for events not recognised below. They still return true, so a caller draining the
  // queue does not stop early at one of them.
  out->kind = WindowEventKind::kOther;
  const uint32_t userType = g_userEventBase.load();
  if (userType != 0 && event.type == userType) {
    if (event.user.code == kWakeCode) {
      // Cleared before the caller acts on the wake-up, so a request made during that work queues a
      // new event instead of being lost.
      g_wakePending.store(false);
      out->kind = WindowEventKind::kWake;
    } else if (event.user.code == kDestroyCode) {
      out->kind = WindowEventKind::kDestroy;
    } else if (event.user.code == kCloseCode) {
      out->kind = WindowEventKind::kClose;
    }
    return true;
  }
  switch (event.type) {
    case SDL_QUIT:
      out->kind = WindowEventKind::kQuit;
      break;
    case SDL_WINDOWEVENT:
      out->window = event.window.windowID;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          out->kind = WindowEventKind::kClose;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out->kind = WindowEventKind::kSizeChanged;
          out->width = event.window.data1;
          out->height = event.window.data2;
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          out->kind = WindowEventKind::kMaximized;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          out->kind = WindowEventKind::kMinimized;
          break;
        case SDL_WINDOWEVENT_RESTORED:
          out->kind = WindowEventKind::kRestored;
          break;
        case SDL_WINDOWEVENT_MOVED:
          out->kind = WindowEventKind::kMoved;
          out->x = event.window.data1;
          out->y = event.window.data2;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          out->kind = WindowEventKind::kExposed;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return true;
}

void PostWakeEvent() {
  // Only the caller that turns the flag from false to true queues an event; the others rely on the
  // one already waiting.
  if (g_wakePending.exchange(true)) return;
  // Not queued (no video system yet, or a full queue): the next request tries again.
  if (!PushUserEvent(kWakeCode)) g_wakePending.store(false);
}

// Not merged as wake-ups are: two calls queue two events.
void PostDestroyEvent() { PushUserEvent(kDestroyCode); }

void PostCloseEvent() { PushUserEvent(kCloseCode); }

bool GetDisplayDPI(float* dpi) {
  if (dpi == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  float horizontal = 0.0f;
  // A density of zero or less counts as unknown, so callers can divide by the result.
  if (SDL_GetDisplayDPI(0, nullptr, &horizontal, nullptr) != 0 || horizontal <= 0.0f) return false;
  *dpi = horizontal;
  return true;
}

bool SetSystemCursorKind(int kind) {
  static const SDL_SystemCursor kKinds[] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEWE,
      SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZEALL};
  // Kinds count from 1 and the tables from 0: kind 3 uses entry 2, the west-east cursor.
  if (kind < 1 || kind > 7) return false;
  // SDL keeps one cursor of each kind for the process.
  static SDL_Cursor* cursors[7] = {};
  // Without a video system a valid kind still succeeds, but no cursor is made or set.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return true;
  SDL_Cursor*& cursor = cursors[kind - 1];
  if (cursor == nullptr) cursor = SDL_CreateSystemCursor(kKinds[kind - 1]);
  if (cursor != nullptr) SDL_SetCursor(cursor);
  return true;
}

}  // namespace platform
