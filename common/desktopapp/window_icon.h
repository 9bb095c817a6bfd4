#pragma once
// A program's icon: PNG bytes compiled into the program, given to its window.
#include <cstddef>
#include <cstdint>

namespace platform {
class GLWindow;
}

// Decodes the PNG and gives it to the window; false when it could not be decoded.
bool SetWindowIconPNG(platform::GLWindow* window, const uint8_t* png, size_t length);
