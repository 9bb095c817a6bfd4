#pragma once
// The saved window placement: the 44-byte record (eleven 32-bit little-endian fields) each
// program keeps between runs, in one small file of its data folder that the program names.
#include <cstdint>
#include <string>

struct WindowPlacement {
  static constexpr int kRecordBytes = 44;
  // Show commands that are neither saved nor used: minimised states.
  static constexpr int kShowMinimized = 2;
  static constexpr int kShowMinNoActive = 7;
  static constexpr int kShowForceMinimize = 11;
  static constexpr int kShowNormal = 1;
  static constexpr int kShowMaximized = 3;

  int32_t length = 0;
  int32_t flags = 0;
  int32_t showCommand = 0;
  int32_t minX = 0, minY = 0;
  int32_t maxX = 0, maxY = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  bool IsMinimizedState() const {
    return showCommand == kShowMinimized || showCommand == kShowMinNoActive ||
           showCommand == kShowForceMinimize;
  }
  void ToBytes(uint8_t out[kRecordBytes]) const;
  static WindowPlacement FromBytes(const uint8_t in[kRecordBytes]);
  bool operator==(const WindowPlacement& other) const;
  bool operator!=(const WindowPlacement& other) const { return !(*this == other); }
};

// The bounding rectangle of every display (x, y, width, height).
struct ScreenBounds {
  int x = 0, y = 0, width = 0, height = 0;
};

// The file `fileName` in `dataFolder` that holds the record.
std::string WindowPlacementPath(const std::string& dataFolder, const char* fileName);

// Keeps at least 100 x 100 pixels of the window on the screens.
void ClampWindowPlacement(WindowPlacement* placement, const ScreenBounds& screens);

// True when a usable record was read (exactly 44 bytes, not a minimised state); it is
// then clamped to `screens` and its length field set to 44.
bool LoadWindowPlacement(const std::string& path, const ScreenBounds& screens,
                         WindowPlacement* out);
// False for a minimised state or when the file cannot be written.
bool SaveWindowPlacement(const std::string& path, const WindowPlacement& placement);
