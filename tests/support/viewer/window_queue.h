#pragma once
// The process's window event queue between tests.
#include "window_events.h"

namespace viewertest {

// Takes every event still queued: a destroy a closed window posted for itself would end the
// next window's loop at once. Each is taken through the window layer, which also clears its
// wake-up state. SDL ends a poll at the end of a poll cycle (a marker that events posted
// later follow), so the queue is empty only after two empty polls in a row.
inline void DrainWindowEvents() {
  platform::WindowEvent event;
  int emptyPolls = 0;
  for (int taken = 0; emptyPolls < 2 && taken < 100000; ++taken) {
    emptyPolls = platform::PollWindowEvent(&event) ? 0 : emptyPolls + 1;
  }
}

}  // namespace viewertest
