#pragma once
// The viewer's program icon, a PNG compiled into the program (tools/fixtures/program_icon.py).
#include <cstddef>
#include <cstdint>

namespace platform {
class GLWindow;
}

extern const uint8_t kProgramIconPNG[];
extern const size_t kProgramIconPNGLength;

// Decodes the icon and gives it to the window; false when it could not be decoded.
bool SetProgramIcon(platform::GLWindow* window);
