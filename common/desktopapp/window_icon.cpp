/*
 * Turns PNG bytes into a tightly packed pixel array and gives it to the window as its icon; a null
 * argument or a failed decode returns false before the window is touched.
 */
#include "window_icon.h"

#include <memory>
#include <vector>

#include "alphadib.h"
#include "gl_window.h"
#include "pngload.h"

bool SetWindowIconPNG(platform::GLWindow* window, const uint8_t* png, size_t length) {
  if (png == nullptr || window == nullptr) return false;
  std::unique_ptr<CAlphaDIB> icon(LoadPNGFromMemory(png, length, kPNGKeepStraightAlpha));
  if (icon == nullptr) return false;
  const int width = icon->GetWidth();
  const int height = icon->GetHeight();
  // The surface's words are RGBA bytes, top row first, rows `stride` words apart.
  std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
  const uint32_t* pixels = icon->GetPixels();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // SetIcon gets no stride, so row gaps must go: with width 3 and stride 4, row 1 starts at
      // word 4 in the source and word 3 here.
      rgba[static_cast<size_t>(y) * width + x] = pixels[static_cast<size_t>(y) * icon->GetStride() + x];
    }
  }
  window->SetIcon(width, height, reinterpret_cast<const unsigned char*>(rgba.data()));
  return true;
}
