#pragma once
// The configurator's program icon, a PNG compiled into the program (tools/fixtures/program_icon.py).
#include <cstddef>
#include <cstdint>

extern const uint8_t kQuilletIconPNG[];
extern const size_t kQuilletIconPNGLength;
