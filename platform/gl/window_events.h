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
  kMouse,        // message (Win32 mouse message number), x, y (16-bit words), keyFlags
  kWheel,        // x, y (client), steps (whole notches, up positive)
  kKeyDown,      // key: Windows virtual-key number; modifiers (InputModifier bits)
  kKeyUp,
  kChar,         // text[0 .. textLength): UTF-16 units; modifiers
  kOther,        // everything else
};

// Modifier keys held at the event, one bit each (the window forms Win32's words from them).
namespace InputModifier {
constexpr uint32_t kLeftShift = 0x1;
constexpr uint32_t kRightShift = 0x2;
constexpr uint32_t kLeftCtrl = 0x4;
constexpr uint32_t kRightCtrl = 0x8;
constexpr uint32_t kLeftAlt = 0x10;
constexpr uint32_t kRightAlt = 0x20;
}  // namespace InputModifier

// Win32 mouse messages and key-state bits, as the surface tree takes them.
namespace MouseMessage {
constexpr uint32_t kMove = 0x200;
constexpr uint32_t kLeftDown = 0x201;
constexpr uint32_t kLeftUp = 0x202;
constexpr uint32_t kRightDown = 0x204;
constexpr uint32_t kRightUp = 0x205;
constexpr uint32_t kMiddleDown = 0x207;
constexpr uint32_t kMiddleUp = 0x208;
constexpr uint32_t kFlagLeft = 0x1;
constexpr uint32_t kFlagRight = 0x2;
constexpr uint32_t kFlagShift = 0x4;
constexpr uint32_t kFlagCtrl = 0x8;
constexpr uint32_t kFlagMiddle = 0x10;
}  // namespace MouseMessage

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kNone;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  uint32_t message = 0;
  uint32_t keyFlags = 0;
  int steps = 0;
  uint32_t key = 0;
  uint32_t modifiers = 0;
  static constexpr int kMaxText = 32;
  char16_t text[kMaxText] = {};
  int textLength = 0;
  // The window the event belongs to (GLWindow::GetId, PlainWindow::GetId); 0 for events of
  // no window (quit, wake-ups, what the program posts).
  uint32_t window = 0;
  // Key events: the PC/AT set-1 scan code of the key (0 when unknown), whether it is an
  // extended (E0-prefixed) key, and whether the down event is an auto-repeat.
  uint32_t scanCode = 0;
  bool extendedKey = false;
  bool repeat = false;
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
// Queues a kClose event (any thread), as if the user closed the window.
void PostCloseEvent();

// Input (window_input.cpp): the mouse is held by the window while a button is down, so
// that the release outside it still arrives.
void CaptureMouse(bool on);
// The mouse position in the window's client coordinates.
void GetMousePosition(int* x, int* y);
// Text input (SDL_TEXTINPUT) on or off.
void EnableTextInput(bool on);
// The horizontal DPI of the first display; false (and *dpi untouched) when SDL cannot say.
bool GetDisplayDPI(float* dpi);
// The mouse cursor of a Win32 cursor kind: 1 arrow, 2 I-beam, 3 west-east, 4 north-south,
// 5 northwest-southeast, 6 northeast-southwest, 7 all directions. False for other kinds.
bool SetSystemCursorKind(int kind);

}  // namespace platform
