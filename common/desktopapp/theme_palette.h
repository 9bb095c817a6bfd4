#pragma once
// The configurator's two-theme palette: 42 colour words (0x00BBGGRR) per theme mode.
#include <cstdint>

constexpr int kThemePaletteSize = 42;
constexpr uint32_t kThemeColorMissing = 0x00FF00FF;  // magenta: an index outside the palette

// The entry of the current theme mode (1 light, anything else dark).
uint32_t GetThemeColor(int index);
// The entry of a given mode, for readers that must not follow the current one.
uint32_t GetThemeColorOf(int mode, int index);
