#pragma once
// The bare baseline of the start benchmarks: the viewer's window size opened, cleared once
// and swapped, with nothing of ours but the window and GL layer.
#include <GL/glew.h>

#include <memory>
#include <string>

#include "gl_window.h"
#include "window_events.h"

namespace benchsupport {

// The window after its first swap, or null when video or the context failed.
inline std::unique_ptr<platform::GLWindow> OpenBareWindowFirstFrame() {
  std::string error;
  if (!platform::InitVideo(&error)) return nullptr;
  platform::GLWindowOptions options;
  options.width = 1024;
  options.height = 576;
  auto window = platform::GLWindow::Create(options);
  if (window == nullptr || !window->CreateContext()) return nullptr;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  window->SwapBuffers();
  return window;
}

}  // namespace benchsupport
