#pragma once
// CWindowsFontServer: the server of start-up, until the controller sends a font. Text is
// measured and drawn with the system's sans face (face 0) or monospaced face (face 1),
// white coverage on black, uploaded as an alpha texture. Text surfaces make short-lived
// instances to measure with: construction opens no file once the faces are loaded.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fontserver.h"
#include "system_text.h"

// A reference-counted glyph-atlas texture: 16 x 16 cells of the codes 0..255.
class CTextAtlas {
 public:
  CTextAtlas(int texture, int fontHeight, int cellWidth, int cellHeight)
      : texture_(texture), fontHeight_(fontHeight), cellWidth_(cellWidth), cellHeight_(cellHeight) {}
  // Deletes the texture at once (the UI thread owns the atlas).
  virtual ~CTextAtlas();
  CTextAtlas(const CTextAtlas&) = delete;
  CTextAtlas& operator=(const CTextAtlas&) = delete;

  int AddRef() { return ++refCount_; }
  // True when this was the last reference; the caller then deletes the atlas.
  bool Release() { return refCount_-- == 1; }
  int GetTexture() const { return texture_; }
  int GetFontHeight() const { return fontHeight_; }
  int GetRefCount() const { return refCount_; }
  int GetCellWidth() const { return cellWidth_; }
  int GetCellHeight() const { return cellHeight_; }

 private:
  int texture_;
  int fontHeight_;
  int refCount_ = 1;
  int cellWidth_;
  int cellHeight_;
};

class CWindowsFontServer : public CFontServer {
 public:
  static constexpr int kMaxMeasured = 2047;

  CWindowsFontServer() = default;
  ~CWindowsFontServer() override = default;

  void SelectFont(int32_t height, int32_t face);
  int32_t CountLines(int32_t size, int32_t secondarySize, int32_t width, int32_t maxLines,
                     const CKTString& text) override;
  void MeasureText(TextExtent* out, int32_t size, int32_t secondarySize, const char16_t* text,
                   int32_t count, int32_t reserved, int32_t flags, float scale) override;
  void MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                     const CKTString& text, int32_t reserved, int32_t flags,
                     float scale) override;
  int32_t FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                  int32_t backOffLimit, bool stopAtLineBreak) override;
  int32_t MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit) override;
  bool WidthsGrowWithSize(const CKTString& text, int32_t fromIndex, int32_t toIndex) override;
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override;
  virtual CTextAtlas* BuildGlyphAtlas(int32_t height);

  int32_t FitTextWidth(int32_t size, const std::u16string& text, int32_t width);
  std::u16string WrapText(int32_t size, const std::u16string& text, int32_t width, int32_t* lineLimit);
  // Cuts `text` to its first `*length` characters plus "..." when it is wider than `width`.
  void AddEllipsis(int32_t size, std::u16string* text, int32_t* length, int32_t width);

  // RenderText without GL: the text size and the W x H coverage block.
  struct Block {
    int32_t width = 0;
    int32_t height = 0;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    std::vector<uint8_t> pixels;
  };
  bool RenderToBlock(const CKTString& text, TextStyle* style, Block* block);

 private:
  int32_t LineWidth(const char16_t* text, int32_t count);
  platform::SystemTextRasterizer rasterizer_;
  // Whether a code unit's advance never shrinks from height 1 to 255 (WidthsGrowWithSize).
  std::unordered_map<char16_t, bool> codeGrows_;
  int32_t fontHeight_ = 0;
  int32_t faceIndex_ = 0;
  bool selected_ = false;
};
