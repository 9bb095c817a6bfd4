#pragma once
// The main window's handling of the controller messages that change surfaces: framing
// (entry count in the first header word), the lookup of each entry's surface, what a
// missing surface does to the rest of the message, and the locks around each message.
#include <cstdint>

class CKTMSG;
class CMainWndCore;
struct ControllerMessageRow;

// Services of the highlight cursor, which comes with the main window's shell; until
// installed, 20149 moves the surface without clearing the cursor's target, and 20145,
// 20146 and 20147 only consume their fields.
struct SurfaceRouterHooks {
  void (*clearCursorTarget)() = nullptr;
  // 20145: glide onto surface `id` with the four margins (a missing id: nothing).
  void (*moveCursorToSurface)(int id, int a, int b, int c, int d, int durationMs) = nullptr;
  // 20146 with 0: back onto the main window at once.
  void (*cursorToMainWindow)() = nullptr;
  // 20147: alpha, the second byte and the two colours (0x00BBGGRR), animated.
  void (*setCursorAppearance)(int alpha, int b, uint32_t c1, uint32_t c2, int durationMs) = nullptr;
};
void SetSurfaceRouterHooks(const SurfaceRouterHooks& hooks);

// The rows of the surface codes handled here, built into the controller-message table
// (controller_message_table.h).
const ControllerMessageRow* SurfaceMessageRows(int* count);

// True when `code` is one of the surface codes handled here.
bool IsSurfaceMessageCode(int code);

// Handles one surface message on the dispatching thread (pump, message worker or a
// relayed stream's receive thread, never the UI thread) through its table row. False for
// other codes.
bool RouteSurfaceMessage(CMainWndCore* mainWnd, CKTMSG* msg);

// Tick count of the last settle mark (state 0x1000000) that a batch of new or deleted
// surfaces set on the main window.
uint32_t GetSettleMarkTick();
