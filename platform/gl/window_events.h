#pragma once
// The window system's events as the program's window procedure sees them, and the ways
// other threads wake the UI thread's wait. SDL stays behind this header.
#include <cstdint>
#include <string>

namespace platform {

enum class WindowEventKind {
  kNone,
  kClose,        // the user asked to close the window
  kDestroy,      // posted by the program: the window goes now
  kQuit,         // the process was asked to end (SIGTERM, SIGINT)
  kSizeChanged,  // width, height: the new drawable size
  kMaximized,
  kMinimized,
  kRestored,
  kMoved,        // x, y: the new position of the client area
  kExposed,      // the window must be painted
  kWake,         // a coalesced wake-up from PostWakeEvent
  kOther,        // input and everything else, not handled yet
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kNone;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Starts the video system; false with the reason in *error when there is no display.
bool InitVideo(std::string* error);
// The primary display's size; false when unknown.
bool GetPrimaryScreenSize(int* width, int* height);
// The rectangle around all displays (x, y, width, height); false when unknown.
bool GetVirtualScreen(int* x, int* y, int* width, int* height);

// Waits up to `timeoutMs` for an event without taking it; true when one is queued.
bool WaitWindowEvent(uint32_t timeoutMs);
// Takes the next event; false when none is queued.
bool PollWindowEvent(WindowEvent* event);
// Wakes WaitWindowEvent from any thread. Wake-ups posted before the loop takes the first
// one are merged into one event.
void PostWakeEvent();
// Queues a kDestroy event (any thread).
void PostDestroyEvent();

}  // namespace platform
