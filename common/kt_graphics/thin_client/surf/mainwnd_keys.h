#pragma once
// Routing of PC keys to the focused edit field, from our own key event record. Codes are
// Windows virtual-key numbers (key down and up) or characters, as the controller knows them.
#include <cstdint>

class CMainWndCore;

struct KtKeyEvent {
  enum Kind : int { kKeyDown, kKeyUp, kChar };
  Kind kind = kKeyDown;
  uint32_t code = 0;
  bool shiftDown = false;  // either Shift key
  bool leftShiftDown = false;
  bool leftCtrlDown = false;
  bool rightAltDown = false;  // AltGr: Ctrl is then not counted for key downs
  bool textEntryOpen = false;
};

// Where the event went, or where the window must still send it.
enum class KeyRoute : int {
  kIgnored,
  kToField,      // the focused field took it
  kToTextEntry,  // for the open on-screen text entry
  kWheelUp,      // one wheel step at the mouse position
  kWheelDown,
};

KeyRoute RouteKeyEvent(CMainWndCore* wnd, const KtKeyEvent& key);
