#pragma once
// CKTFontServer: text drawn from the pre-rendered glyph bitmaps of the font pack the
// controller pushes ("PANORIX.FONT" in the font folder), one CKTFont per pixel size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fontserver.h"

class CKTFont {
 public:
  static constexpr int kGlyphCount = 65535;  // code units 0..65534; 0xFFFF has no entry
  static constexpr int kModeRunLength = 1;

  // Takes a record already checked by the pack reader; glyphs whose cells would read past
  // the bitmap are made absent.
  CKTFont(int32_t pixelSize, int32_t mode, int32_t bitmapWidth, int32_t bitmapHeight,
          const uint8_t* glyphTable, const uint8_t* bitmap);
  virtual ~CKTFont() = default;

  int32_t GetPixelSize() const { return pixelSize_; }
  int32_t GetMode() const { return mode_; }
  uint32_t GetGlyph(char16_t code) const { return code < kGlyphCount ? glyphs_[code] : 0; }
  int Advance(char16_t code) const { return int(GetGlyph(code) & 0xFF); }

  // Lines at LF; an LF's advance counts toward the line it starts; CR is a character.
  void Measure(const char16_t* text, int count, int32_t* width, int32_t* height) const;
  int FitText(const char16_t* text, int count, int width, int backOffLimit,
              bool stopAtLineBreak) const;
  // Glyph cells side by side from (x, y) of an 8-bit buffer, clipped to it.
  void DrawGlyphs(const char16_t* text, int count, uint8_t* buffer, int pitch, int width,
                  int rows, int x, int y) const;

  // The layout and coverage of RenderText without GL: the (possibly cut or wrapped) text
  // size, the texture size and its TW x TH bytes. False when there is nothing to draw.
  struct Block {
    int32_t width = 0;
    int32_t height = 0;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    std::vector<uint8_t> pixels;
  };
  bool RenderToBlock(const CKTString& text, TextStyle* style, Block* block) const;
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) const;

 private:
  void DrawRunLength(uint32_t offset, int advance, uint8_t* buffer, int pitch, int width,
                     int rows, int x, int y) const;
  void DrawStripRow(uint32_t offset, int advance, int row, uint8_t* target, int width,
                    int x) const;

  int32_t pixelSize_;
  std::vector<uint32_t> glyphs_;
  std::vector<uint8_t> bitmap_;
  int32_t bitmapWidth_;
  int32_t bitmapHeight_;
  int32_t mode_;
};

// The pack file's fonts, read from its bytes. False, with one log line, when the header,
// the limits or the inflate fail; records that do not fit their block end the list there.
bool ParseFontPack(const uint8_t* data, size_t size, std::vector<std::unique_ptr<CKTFont>>* fonts,
                   CKTString* name = nullptr);

class CKTFontServer : public CFontServer {
 public:
  static constexpr uint32_t kMaxPackedSize = 20000000;
  static constexpr uint32_t kMaxUnpackedSize = 40000000;

  CKTFontServer();
  ~CKTFontServer() override;

  int32_t SizeToIndex(int32_t pixelSize) override;
  int32_t IndexToSize(int32_t index) override;
  int32_t NearestSize(int32_t pixelSize) override;
  void MeasureText(TextExtent* out, int32_t size, int32_t secondarySize, const char16_t* text,
                   int32_t count, int32_t reserved, int32_t flags, float scale) override;
  void MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                     const CKTString& text, int32_t reserved, int32_t flags,
                     float scale) override;
  int32_t FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                  int32_t backOffLimit, bool stopAtLineBreak) override;
  void MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text, int32_t count,
                       int32_t flags, std::vector<int32_t>* widths) override;
  void Unload() override;
  bool LoadPack(bool checkOnly) override;
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override;

  CKTFont* FindFont(int32_t size);
  CKTFont* GetFont(int32_t size) { return FindFont(size); }
  int GetFontCount() const { return int(fonts_.size()); }

 private:
  std::vector<std::unique_ptr<CKTFont>> fonts_;  // pack order, ascending pixel size
  CKTString faceName_;
  uint32_t packSize_ = 0;
};

// An 8-bit coverage buffer of the pack module.
class CTextDIB {
 public:
  CTextDIB(int width, int height);
  virtual ~CTextDIB() = default;
  uint8_t* GetPixelPtr(int x, int y) { return bytes_.data() + size_t(y) * width_ + x; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 private:
  std::vector<uint8_t> bytes_;
  int width_;
  int height_;
};
