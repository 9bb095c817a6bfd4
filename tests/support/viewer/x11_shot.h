#pragma once
// A window's picture read straight from the X server (XGetImage), in the test process: the
// same pixels ImageMagick's `import -window` saves, without a screenshot file and a Python
// start for each look. Xlib stays inside x11_shot.cpp; its macros (None, Bool, Status) would
// clash with the viewer's headers.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace viewertest {

struct WindowShot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, rows top down

  WindowShot() = default;
  WindowShot(const WindowShot&) = default;
  WindowShot& operator=(const WindowShot&) = default;
  WindowShot(WindowShot&& other) noexcept : width(other.width), height(other.height), rgb(std::move(other.rgb)) {}
  WindowShot& operator=(WindowShot&& other) noexcept {
    width = other.width;
    height = other.height;
    rgb.swap(other.rgb);  // the pixels left behind go back with `other`
    return *this;
  }
  // The pixels' storage is kept for the next pictures of its size: a fresh block of
  // megabytes is fresh pages to fault in on every look of a wait.
  ~WindowShot();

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
