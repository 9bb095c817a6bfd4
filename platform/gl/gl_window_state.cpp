// The placement and state of a GLWindow's window.
// Our header first: the X11 headers behind SDL_syswm.h define macros such as None.
#include "gl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <clocale>
#include <string>

namespace platform {
namespace {
SDL_Window* Sdl(void* window) { return static_cast<SDL_Window*>(window); }
}  // namespace

void GLWindow::GetPosition(int* x, int* y) const { SDL_GetWindowPosition(Sdl(window_), x, y); }

void GLWindow::GetSize(int* width, int* height) const {
  SDL_GetWindowSize(Sdl(window_), width, height);
}

void GLWindow::SetPosition(int x, int y) { SDL_SetWindowPosition(Sdl(window_), x, y); }

void GLWindow::SetSize(int width, int height) { SDL_SetWindowSize(Sdl(window_), width, height); }

bool GLWindow::IsMaximized() const {
  return (SDL_GetWindowFlags(Sdl(window_)) & SDL_WINDOW_MAXIMIZED) != 0;
}

bool GLWindow::IsMinimized() const {
  return (SDL_GetWindowFlags(Sdl(window_)) & SDL_WINDOW_MINIMIZED) != 0;
}

void GLWindow::Maximize() { SDL_MaximizeWindow(Sdl(window_)); }
void GLWindow::Minimize() { SDL_MinimizeWindow(Sdl(window_)); }
void GLWindow::Restore() { SDL_RestoreWindow(Sdl(window_)); }
void GLWindow::Show() { SDL_ShowWindow(Sdl(window_)); }

void GLWindow::SetIcon(int width, int height, const unsigned char* rgba) {
  if (width <= 0 || height <= 0 || rgba == nullptr) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<unsigned char*>(rgba), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(Sdl(window_), surface);
  SDL_FreeSurface(surface);
}

void GLWindow::SetTitle(const std::string& utf8) {
  // Xlib converts the title by the C library's character type: under the default "C" a
  // title beyond ASCII never reaches the window manager. Only for this call, so that the
  // rest of the program (and SDL's input set-up) keeps the locale it started with.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  std::setlocale(LC_CTYPE, "C.UTF-8");
  SDL_SetWindowTitle(Sdl(window_), utf8.c_str());
  std::setlocale(LC_CTYPE, saved.c_str());
}

std::string GLWindow::GetTitle() const {
  const char* title = SDL_GetWindowTitle(Sdl(window_));
  return title != nullptr ? title : "";
}

unsigned long GLWindow::SystemWindowId() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Sdl(window_), &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(info.info.x11.window);
#endif
  return 0;
}

}  // namespace platform
