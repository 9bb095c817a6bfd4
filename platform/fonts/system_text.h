#pragma once
// Text measured and drawn with the system's own faces: face 0 the sans face (Liberation
// Sans, metric-compatible with the sans face the viewer was designed for), face 1 the
// monospaced one (DejaVu Sans Mono). A face of height h is sized so that one line,
// ascent plus descent, is h pixels.
//
// The face files are read once per process and shared; every SystemTextRasterizer opens
// its own FreeType face over that copy, so instances on different threads never share a
// face and construction costs no file access after the first.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr int kSystemFaceCount = 2;

// Overrides the file of a face (a setting); an empty path restores the fontconfig lookup.
// Takes effect for rasterisers made afterwards.
void SetSystemFaceFile(int face, const std::string& path);
// The file used for a face: the override, else fontconfig's match; empty when none.
std::string GetSystemFaceFile(int face);

class SystemTextRasterizer {
 public:
  SystemTextRasterizer();
  ~SystemTextRasterizer();
  SystemTextRasterizer(const SystemTextRasterizer&) = delete;
  SystemTextRasterizer& operator=(const SystemTextRasterizer&) = delete;

  // Sizes `face` to `height` pixels a line; false when the face cannot be opened or the
  // height is below 1 (measures are then 0 and nothing is drawn).
  bool Select(int height, int face);
  bool IsReady() const;
  int LineHeight() const;
  int Ascent() const;

  // Advance of one UTF-16 code unit in pixels (0 for a code the face lacks and for
  // surrogate halves, which are drawn as nothing).
  int Advance(char16_t code);
  int MeasureLine(const char16_t* text, int count);
  // Draws one line with its top-left corner at (x, top) into an 8-bit coverage buffer of
  // `width` x `rows` bytes, `pitch` bytes a row; coverage is kept at its maximum where
  // glyphs overlap. Clipped to the buffer.
  void DrawLine(const char16_t* text, int count, uint8_t* buffer, int pitch, int width,
                int rows, int x, int top);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
