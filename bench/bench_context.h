#pragma once
// A benchmark program's small offscreen GL context: made on the first call, by the thread
// that thereby becomes the UI thread, and kept for the program's life.
#include "offscreen_gl.h"
#include "ui_thread.h"

namespace benchsupport {

inline kttest::OffscreenGL& SmallContext() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(64, 64);
    SetUIThread();
    return made;
  }();
  return *context;
}

}  // namespace benchsupport
