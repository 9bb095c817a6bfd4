/*
 * Keeps a window's position between runs as a fixed-size record. Loading reads the file, decodes
 * the fields, rejects minimised states and then pulls the rectangle back onto the current screens;
 * the caller's record changes only on success. Saving goes the other way, through a temporary file
 * that replaces the old one. Both directions share one field order, which is the file format.
 */
#include "window_placement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "ktreport.h"

namespace {

constexpr int kMargin = 100;

// Shifts the unsigned form, so negative values and any host byte order give the same little-endian
// bytes: 300 becomes 2C 01 00 00.
void Put32(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t Get32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 |
                              static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

void WindowPlacement::ToBytes(uint8_t out[kRecordBytes]) const {
  // This order is the file layout and must match the list in FromBytes, or fields would be
  // exchanged on loading.
  const int32_t fields[11] = {length, flags, showCommand, minX, minY, maxX,
                              maxY,   left,  top,         right, bottom};
  for (int i = 0; i < 11; ++i) Put32(out + 4 * i, fields[i]);
}

WindowPlacement WindowPlacement::FromBytes(const uint8_t in[kRecordBytes]) {
  WindowPlacement p;
  int32_t* fields[11] = {&p.length, &p.flags, &p.showCommand, &p.minX, &p.minY, &p.maxX,
                         &p.maxY,   &p.left,  &p.top,         &p.right, &p.bottom};
  for (int i = 0; i < 11; ++i) *fields[i] = Get32(in + 4 * i);
  return p;
}

bool WindowPlacement::operator==(const WindowPlacement& other) const {
  uint8_t a[kRecordBytes];
  uint8_t b[kRecordBytes];
  ToBytes(a);
  other.ToBytes(b);
  // Compares the encoded records, so all eleven fields count, length and flags included.
  return std::memcmp(a, b, kRecordBytes) == 0;
}

std::string WindowPlacementPath(const std::string& dataFolder, const char* fileName) {
  return dataFolder + "/" + fileName;
}

void ClampWindowPlacement(WindowPlacement* p, const ScreenBounds& s) {
  // 64-bit, and sides within what a window system can make: a damaged file may hold any
  // edges. For sane records the right and bottom edges below are the unclamped ones.
  const int64_t kLimit = 1 << 24;
  // A reversed or tiny rectangle gets a side of 100: left 500 and right 450 give width 100.
  const int64_t width = std::clamp<int64_t>(int64_t{p->right} - p->left, kMargin, kLimit);
  const int64_t height = std::clamp<int64_t>(int64_t{p->bottom} - p->top, kMargin, kLimit);
  int64_t left = std::clamp<int64_t>(p->left, -kLimit, kLimit);
  int64_t top = std::clamp<int64_t>(p->top, -kLimit, kLimit);
  const int64_t right = left + std::min<int64_t>(int64_t{p->right} - p->left, kLimit);
  const int64_t bottom = top + std::min<int64_t>(int64_t{p->bottom} - p->top, kLimit);
  // Too far right: on a screen 1920 wide from 0, left 3000 and width 800 become left 1820, leaving
  // 100 pixels visible.
  if (left > int64_t{s.x} + s.width - kMargin) left = int64_t{s.x} + s.width - kMargin;
  if (top > int64_t{s.y} + s.height - kMargin) top = int64_t{s.y} + s.height - kMargin;
  // Tests the edge from before the moves above: left -900 and right -100 give left 100 - 800 =
  // -700, so right ends at 100.
  if (right < int64_t{s.x} + kMargin) left = int64_t{s.x} + kMargin - width;
  if (bottom < int64_t{s.y} + kMargin) top = int64_t{s.y} + kMargin - height;
  p->left = static_cast<int32_t>(left);
  p->top = static_cast<int32_t>(top);
  p->right = static_cast<int32_t>(left + width);
  p->bottom = static_cast<int32_t>(top + height);
}

bool LoadWindowPlacement(const std::string& path, const ScreenBounds& screens,
                         WindowPlacement* out) {
  platform::FileHandle file = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  if (file == platform::kInvalidFileHandle) {
    // A missing file is normal, as at a first start, and is not logged.
    if (errno != ENOENT) {
      LogError("WARN: window placement file %s cannot be opened (%s): ignored", path.c_str(),
               platform::OpenFailureText(errno).c_str());
    }
    return false;
  }
  // The spare byte exposes a longer file: it yields 45 bytes and is refused rather than cut.
  uint8_t bytes[WindowPlacement::kRecordBytes + 1];
  size_t got = 0;
  const bool read = platform::ReadFile(file, bytes, sizeof(bytes), &got);
  platform::CloseFile(file);
  if (!read || got != WindowPlacement::kRecordBytes) {
    LogError("WARN: window placement file %s holds %d bytes, not 44: ignored", path.c_str(),
             static_cast<int>(got));
    return false;
  }
  WindowPlacement placement = WindowPlacement::FromBytes(bytes);
  if (placement.IsMinimizedState()) return false;
  placement.length = WindowPlacement::kRecordBytes;
  ClampWindowPlacement(&placement, screens);
  *out = placement;
  return true;
}

bool SaveWindowPlacement(const std::string& path, const WindowPlacement& placement) {
  if (placement.IsMinimizedState()) return false;
  uint8_t bytes[WindowPlacement::kRecordBytes];
  placement.ToBytes(bytes);
  std::string tempPath;
  // Written beside the target so that a rename can replace it; the old record stays until the new
  // one is complete.
  platform::FileHandle file = platform::CreateTempFileBeside(path, platform::kPrivateFilePermissions, &tempPath);
  if (file == platform::kInvalidFileHandle) return false;
  const bool written = platform::WriteFile(file, bytes, sizeof(bytes));
  platform::CloseFile(file);
  // A half-written record would be refused at the next start anyway; replace in one step.
  if (!written || !platform::ReplaceFileByRename(tempPath, path)) {
    std::remove(tempPath.c_str());
    return false;
  }
  return true;
}
