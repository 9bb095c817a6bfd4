#include "program_icon.h"

#include <memory>
#include <vector>

#include "alphadib.h"
#include "gl_window.h"
#include "pngload.h"

bool SetProgramIcon(platform::GLWindow* window) {
  std::unique_ptr<CAlphaDIB> icon(
      LoadPNGFromMemory(kProgramIconPNG, kProgramIconPNGLength, kPNGKeepStraightAlpha));
  if (icon == nullptr || window == nullptr) return false;
  const int width = icon->GetWidth();
  const int height = icon->GetHeight();
  // The surface's words are RGBA bytes, top row first, rows `stride` words apart.
  std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
  const uint32_t* pixels = icon->GetPixels();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgba[static_cast<size_t>(y) * width + x] = pixels[static_cast<size_t>(y) * icon->GetStride() + x];
    }
  }
  window->SetIcon(width, height, reinterpret_cast<const unsigned char*>(rgba.data()));
  return true;
}
