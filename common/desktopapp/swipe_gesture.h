#pragma once
// The swipe over empty space that both programs' main windows track: a press no surface
// took starts it; once the touch moved more than half the layout's width from its start,
// SwipeGesture 20220 goes to the controller once (5: to the right, 4: to the left).
#include <cstdint>

constexpr uint16_t kCodeSwipeGesture = 20220;

// 0 while the move stays within half the width (the window keeps tracking); otherwise the
// direction sent (the window stops tracking).
int SendSwipeBeyondHalf(int startX, int x, int layoutWidth);

// A press captures the mouse and a release frees it, so that a drag leaving the window
// still reaches it (Win32 mouse message numbers; others change nothing).
void CaptureMouseForMessage(uint32_t message);
