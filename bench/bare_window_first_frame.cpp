// The plainest start to compare the viewer's with: a program linking only the window and
// GL layer opens the same window, clears it once, swaps, and writes the monotonic time of
// that swap (int64 ns) to the descriptor named by its argument.
#include <GL/glew.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "gl_window.h"
#include "window_events.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = std::atoi(argv[1]);
  std::string error;
  if (!platform::InitVideo(&error)) return 1;
  platform::GLWindowOptions options;
  options.width = 1024;
  options.height = 576;
  auto window = platform::GLWindow::Create(options);
  if (window == nullptr || !window->CreateContext()) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  window->SwapBuffers();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  ssize_t ignored = write(fd, &ns, sizeof(ns));
  (void)ignored;
  close(fd);
  return 0;
}
