/*
 * Gives the compiled-in PNG to the window-icon helper and returns its result.
 */
#include "program_icon.h"

#include "window_icon.h"

bool SetProgramIcon(platform::GLWindow* window) {
  return SetWindowIconPNG(window, kProgramIconPNG, kProgramIconPNGLength);
}
