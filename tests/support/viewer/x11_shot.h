#pragma once
// A window's picture read straight from the X server (XGetImage), in the test process: the
// same pixels ImageMagick's `import -window` saves, without a screenshot file and a Python
// start for each look. Xlib stays inside x11_shot.cpp; its macros (None, Bool, Status) would
// clash with the viewer's headers.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace viewertest {

// Storage of a picture's pixels: a block taken from the pictures gone before (same size) when
// there is one. A fresh block of megabytes is fresh pages to fault in on every look of a
// wait, most of the test process's time once the server writes into shared memory.
void* TakeShotBlock(size_t bytes);
void GiveShotBlock(void* block, size_t bytes);

template <typename T>
struct ShotAllocator {
  using value_type = T;
  ShotAllocator() = default;
  template <typename U>
  ShotAllocator(const ShotAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(TakeShotBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { GiveShotBlock(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const ShotAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const ShotAllocator<U>&) const { return false; }
};

struct WindowShot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, ShotAllocator<uint8_t>> rgb;  // width * height * 3, rows top down

  bool empty() const { return rgb.empty(); }
  // "R G B" at (x, y); empty outside the picture.
  std::string PixelOf(int x, int y) const;
};

// The window (an id as xdotool prints it) as it is on the display now; empty when it cannot
// be read (no display, no such window, not mapped).
WindowShot CaptureWindow(const std::string& window);

// The first viewable window of process `pid` (its _NET_WM_PID; any process when 0) whose
// name is `title` (any name when null), as `xdotool search --onlyvisible --pid P --name
// '^TITLE$'` answers it:
// the id in decimal, empty when there is none yet. Looked up on the test's own connection:
// no shell and xdotool start per look.
std::string FindWindowNow(pid_t pid, const char* title);

// The red, green and blue at (x, y) of the window now ("R G B"); empty when it cannot be read.
std::string PixelNow(const std::string& window, int x, int y);

// Pixels of two pictures where a channel differs by more than 24; -1 when their sizes differ
// or one is empty. With a rectangle, only that part of both (clipped to the pictures).
int DifferingPixels(const WindowShot& a, const WindowShot& b);
int DifferingPixels(const WindowShot& a, const WindowShot& b, int x, int y, int width, int height);

}  // namespace viewertest
