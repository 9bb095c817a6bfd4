#pragma once
// Colour ramps of the raster library: colour maps along a length, the two-colour profile
// evaluator, the RGB565 quantiser and the vertical gradient drawn by the surfaces.
// Colours are 0xAABBGGRR words: channel 0 = bits 0-7, 1 = 8-15, 2 = 16-23.
#include <cstdint>

class CKTDibDC;

class CColorMap {
 public:
  virtual uint32_t GetColor(int32_t position);
};

class C3PosColorMap : public CColorMap {
 public:
  C3PosColorMap(int32_t length, int32_t split, uint32_t color0, uint32_t color1,
                uint32_t color2);
  // Split at two thirds; colour 2 is the colour lifted by 60 per channel.
  C3PosColorMap(int32_t length, uint32_t color);
  uint32_t GetColor(int32_t position) override;

  int32_t length = 0;
  int32_t split = 0;
  uint32_t color0 = 0;
  uint32_t color1 = 0;
  uint32_t color2 = 0;
};

class CNonLinearColorMap : public CColorMap {
 public:
  // Both segments (split and length - split) must be at least 2 long.
  CNonLinearColorMap(int32_t length, int32_t split, uint32_t colorA, uint32_t colorB);
  uint32_t GetColor(int32_t position) override;

  int32_t length = 0;
  int32_t split = 0;
  int32_t a[3] = {};
  int32_t b[3] = {};
};

// Per-channel (p x Y + X x (n - p)) / n from X to Y, top byte 0.
uint32_t MixColors(int32_t p, int32_t n, uint32_t from, uint32_t to);

class GradientProfile {
 public:
  GradientProfile() = default;
  GradientProfile(uint32_t colorA, uint32_t colorB) { SetColors(colorA, colorB); }
  void SetColors(uint32_t colorA, uint32_t colorB);
  void SetProfile(int32_t number) { profile = number; }

  // Colour at position a of length b (b > 0); top byte 0.
  uint32_t ColorAt(int32_t a, int32_t b) const;
  // Second evaluator with its own profile meanings; top byte 0xFF.
  uint32_t ColorAtOpaque(int32_t a, int32_t b) const;

  int32_t a[3] = {};
  int32_t b[3] = {};
  int32_t profile = 0;
};

class Dither565 {
 public:
  static constexpr int kCapacity = 1;

  Dither565() { Reset(); }
  void Reset();
  void SetColor(uint32_t color);
  void Set(int32_t c0, int32_t c1, int32_t c2);
  void Fill(uint32_t* destination, int32_t count, int32_t start);
  uint32_t Next();
  // Adds the last channels to each pixel, saturating at 255; the top byte is kept.
  void AddTo(uint32_t* pixels, int32_t count, int32_t tag) const;

  static int32_t LevelError5(int32_t level, int32_t value);
  static int32_t LevelError6(int32_t level, int32_t value);

  uint32_t runEntries[kCapacity] = {};
  int32_t runCount = 0;
  int32_t phase = 0;
  int32_t alternate = 0;
  int32_t last[3] = {-1, -1, -1};
};

class CGradient2D {
 public:
  CGradient2D() = default;
  CGradient2D(const CGradient2D&) = delete;
  CGradient2D& operator=(const CGradient2D&) = delete;
  virtual ~CGradient2D();

  void SetTwoColors(uint32_t c0, uint32_t c1, int32_t lines);
  void SetThreeColors(uint32_t c0, uint32_t c1, uint32_t c2, int32_t lines);
  bool IsSolid() const;
  uint32_t ColorAt(int32_t line) const;
  // Writes `rows` rows of `width` pixels, row i in the colour of line firstLine + i.
  void FillLines(uint32_t* pixels, int32_t tag, int32_t firstLine, int32_t width, int32_t rows,
                 int32_t stridePixels, int32_t opacityPercent) const;
  // A cached 256-pixel-wide rendering owned by the gradient; null when there are no lines.
  CKTDibDC* GetStrip();
  void ReleaseStrip();
  int32_t GetLineCount() const { return lineCount_; }
  uint32_t GetColor(int index) const { return index == 0 ? color0_ : index == 1 ? color1_ : color2_; }
  int32_t GetMode() const { return mode_; }
  // Per-line RGB565 run values and run lengths (null when there are no lines).
  const int32_t* GetRuns() const { return runs_; }
  const int32_t* GetRunLengths() const { return runLengths_; }

 private:
  void Build(int32_t lines);
  void FreeTables();

  int32_t lineCount_ = 0;
  int32_t* runLengths_ = nullptr;
  int32_t mode_ = 0;
  int32_t* runs_ = nullptr;
  uint32_t color0_ = 0;
  uint32_t color1_ = 0;
  uint32_t color2_ = 0;
  CKTDibDC* strip_ = nullptr;
};
