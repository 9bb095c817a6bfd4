/*
 * Shows software-drawn pictures in an SDL window through the window's own surface, without OpenGL.
 * Create starts the video system and the destructor gives that start back after the window is
 * gone. Present copies a picture into the surface and then to the screen, while ReadBack converts
 * the same surface back to the caller's pixel format.
 */
#include "plain_window.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace platform {

std::unique_ptr<PlainWindow> PlainWindow::Create(const std::string& title, int x, int y,
                                                 int width, int height, bool hidden) {
  if (width < 1 || height < 1) return nullptr;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "ERROR: no video system: %s\n", SDL_GetError());
    return nullptr;
  }
  // A plain picture needs no GL: without this SDL would put a GL renderer behind the
  // window's surface at the first draw, destroying the X window and making a new one, so a
  // window manager's close sent to the first one would be lost.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const Uint32 flags = hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  SDL_Window* window = SDL_CreateWindow(title.c_str(), x < 0 ? SDL_WINDOWPOS_CENTERED : x,
                                        y < 0 ? SDL_WINDOWPOS_CENTERED : y, width, height, flags);
  if (window == nullptr) {
    std::fprintf(stderr, "ERROR: could not create the window %s: %s\n", title.c_str(),
                 SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<PlainWindow> result(new PlainWindow());
  result->window_ = window;
  result->id_ = SDL_GetWindowID(window);
  // The size asked for at creation; a later resize does not change these two, so GetClientSize
  // asks SDL instead.
  result->width_ = width;
  result->height_ = height;
  return result;
}

PlainWindow::~PlainWindow() {
  if (window_ == nullptr) return;
  SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PlainWindow::Present(const uint32_t* pixels, int width, int height, int pitchWords) {
  // Rows may be longer than the picture but not shorter: with width 100 and pitchWords 128, the
  // last 28 words of each row are skipped.
  if (pixels == nullptr || width < 1 || height < 1 || pitchWords < width) return false;
  auto* window = static_cast<SDL_Window*>(window_);
  // SDL owns this surface and replaces it when the window's size changes, so it is fetched for
  // each picture and not freed here.
  SDL_Surface* target = SDL_GetWindowSurface(window);
  // 0xAABBGGRR words are R, G, B, A bytes in memory: SDL's RGBA32.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint32_t*>(pixels), width, height, 32, pitchWords * 4, SDL_PIXELFORMAT_RGBA32);
  if (target == nullptr || source == nullptr) {
    if (source != nullptr) SDL_FreeSurface(source);
    std::fprintf(stderr, "ERROR: cannot draw into the window: %s\n", SDL_GetError());
    return false;
  }
  // A surface with alpha is blended by default: pixels with alpha 0 would leave the old picture
  // showing. This copies them as they are.
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  // The blit only changes memory, clipped to the window; the update puts it on the screen.
  const bool shown = SDL_BlitSurface(source, nullptr, target, nullptr) == 0 &&
                     SDL_UpdateWindowSurface(window) == 0;
  SDL_FreeSurface(source);
  return shown;
}

void PlainWindow::SetResizable(bool resizable) {
  SDL_SetWindowResizable(static_cast<SDL_Window*>(window_), resizable ? SDL_TRUE : SDL_FALSE);
}

void PlainWindow::GetClientSize(int* width, int* height) const {
  SDL_GetWindowSize(static_cast<SDL_Window*>(window_), width, height);
}

void PlainWindow::SetPosition(int x, int y) {
  SDL_SetWindowPosition(static_cast<SDL_Window*>(window_), x, y);
}

bool PlainWindow::ReadBack(std::vector<uint32_t>* pixels, int* width, int* height) const {
  SDL_Surface* shown = SDL_GetWindowSurface(static_cast<SDL_Window*>(window_));
  if (shown == nullptr) return false;
  // The window's surface has the display's format, so a converted copy is made; only that copy is
  // freed.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_RGBA32, 0);
  if (converted == nullptr) return false;
  *width = converted->w;
  *height = converted->h;
  pixels->assign(static_cast<size_t>(converted->w) * converted->h, 0);
  for (int row = 0; row < converted->h; ++row) {
    // Copied row by row because a surface's pitch may include padding, while the result is packed.
    std::memcpy(pixels->data() + static_cast<size_t>(row) * converted->w,
                static_cast<const uint8_t*>(converted->pixels) + static_cast<size_t>(row) * converted->pitch,
                static_cast<size_t>(converted->w) * 4);
  }
  SDL_FreeSurface(converted);
  return true;
}

}  // namespace platform
