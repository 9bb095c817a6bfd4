#pragma once
// CFT_FontServer: text from a TrueType font downloaded from the controller, laid out here
// (advances, one-line cut with an ellipsis, word wrap) and rasterised through FreeType's
// caches, into an alpha or RGBA texture, a CPU block, a caller's buffer or a surface.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fontserver.h"
#include "ktlock.h"

struct FT_LibraryRec_;
struct FTC_ManagerRec_;
struct FTC_CMapCacheRec_;
struct FTC_SBitCacheRec_;
struct FTC_ImageCacheRec_;

class CFT_FontServer : public CFontServer {
 public:
  static constexpr int kSizeMapEntries = 1024;
  // WidthsGrowWithSize answers for the sizes of one byte only; above them it cannot tell.
  static constexpr int kGrowthCheckedSizes = 255;

  struct SizeMetrics {
    int32_t lineHeight = 0;
    int32_t ascent = 0;
    int32_t descent = 0;
  };

  CFT_FontServer();
  ~CFT_FontServer() override;

  bool IsFont(const char* fileName) override;
  bool LoadFont(const char* fullPath) override;
  int32_t SizeToIndex(int32_t pixelSize) override { return pixelSize; }
  int32_t IndexToSize(int32_t index) override { return index; }
  int32_t NearestSize(int32_t pixelSize) override { return pixelSize; }
  int32_t LineHeight(int32_t height, int32_t secondarySize) override;
  int32_t CountLines(int32_t size, int32_t secondarySize, int32_t width, int32_t maxLines,
                     const CKTString& text) override;
  void MeasureText(TextExtent* out, int32_t size, int32_t secondarySize, const char16_t* text,
                   int32_t count, int32_t reserved, int32_t flags, float scale) override;
  void MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                     const CKTString& text, int32_t reserved, int32_t flags,
                     float scale) override;
  int32_t FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                  int32_t backOffLimit, bool stopAtLineBreak) override;
  void MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text, int32_t count,
                       int32_t flags, std::vector<int32_t>* widths) override;
  int32_t MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit) override;
  bool WidthsGrowWithSize(const CKTString& text, int32_t fromIndex, int32_t toIndex) override;
  // Sizes past the size map's last entry are measured with that entry.
  int32_t LastDistinctIndex() override { return kSizeMapEntries - 1; }
  void Unload() override {}
  bool LoadPack(bool) override { return false; }
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override;
  bool DrawTextToDIB(const CKTString& text, TextStyle* style, int32_t x, int32_t y,
                     CKTDibDC* target, uint32_t color) override;
  bool IsFontFile(const char* fileName) override;

  virtual int32_t CountLinesRaw(int32_t size, int32_t secondarySize, int32_t width,
                                int32_t maxLines, const char16_t* text, int32_t count);
  virtual void MeasureRaw(TextExtent* out, int32_t size, int32_t secondarySize,
                          const char16_t* text, int32_t count, int32_t reserved, int32_t flags);
  virtual CGLDIB* RenderTextRaw(const char16_t* text, int32_t count, TextStyle* style);

  // The size-map entry of a pixel size (sizes above 1022 share the last); null when the
  // face cannot be opened or the size is below 1.
  const SizeMetrics* GetSizeMap(int32_t size);
  // Metrics of a nominal size given in 26.6 units; false when the face cannot be opened.
  bool GetLineMetrics(int32_t secondarySize, SizeMetrics* metrics);
  const char* GetFontPath() const { return fontPath_; }

  struct Item {
    uint32_t glyph;
    int32_t advance;
    int32_t kind;
  };
  struct Line {
    int32_t first;
    int32_t count;
    int32_t width;
  };

 private:
  struct Effective;
  bool EffectiveMetrics(int32_t size, int32_t secondarySize, Effective* out);
  uint32_t GlyphIndex(char16_t code);
  bool SmallAdvance(const Effective& metrics, uint32_t glyph, uint32_t loadFlags, int32_t* advance);
  bool OutlineAdvance(const Effective& metrics, uint32_t glyph, uint32_t loadFlags, int32_t* advance);
  // Adds what one character of a measured line takes to `width`; false for a character
  // the font cannot show (the measurement gives zeros).
  bool AddMeasuredAdvance(const Effective& metrics, char16_t c, int32_t flags, int64_t* width);
  // Whether one glyph's advance never shrinks from size 1 up to kGrowthCheckedSizes.
  bool GlyphAdvanceGrows(uint32_t glyph);
  // Items of RenderTextRaw; false (after the bail message where one is due) when the
  // text cannot be shown. `keptBreak` tells that a line-break item was kept.
  bool BuildItems(const char16_t* text, int32_t count, const TextStyle& style,
                  const Effective& metrics, bool forDIB, std::vector<Item>* items,
                  bool* keptBreak);
  // Lines of the items for the style's layout mode; the text width is the widest line.
  // False when mode 0 has no room for the dots.
  bool Layout(std::vector<Item>* items, TextStyle* style, const Effective& metrics,
              bool keptBreak, bool allowDots, std::vector<Line>* lines, int32_t* textWidth);
  void DrawLine8(const std::vector<Item>& items, const Line& line, const Effective& metrics,
                 int32_t styleSize, uint8_t* buffer, int32_t pitch, int32_t width, int32_t rows,
                 int32_t penX, int32_t top);
  CGLDIB* BuildTextTexture(const std::vector<Item>& items, const std::vector<Line>& lines,
                           int32_t textWidth, const Effective& metrics, TextStyle* style);
  void DrawGlyphRun(const std::vector<Item>& items, const Line& line, const Effective& metrics,
                    TextStyle* style, uint32_t* pixels, int32_t width, int32_t rows,
                    int32_t penX, int32_t baselineRow);
  void EnsureDot(int32_t diameter);

  char fontPath_[512] = {};
  FT_LibraryRec_* library_ = nullptr;
  CKTCritical lock_;
  FTC_ManagerRec_* manager_ = nullptr;
  FTC_CMapCacheRec_* cmapCache_ = nullptr;
  FTC_SBitCacheRec_* sbitCache_ = nullptr;
  FTC_ImageCacheRec_* imageCache_ = nullptr;
  SizeMetrics sizeMap_[kSizeMapEntries];
  bool sizeRefused_[kSizeMapEntries] = {};
  std::vector<uint8_t> dot_;
  // GlyphAdvanceGrows' verdicts for the loaded font.
  std::unordered_map<uint32_t, bool> glyphGrows_;
  // MeasureWidthBelow's last text and whether it holds a character the font cannot show
  // below size 128 and from 128 up.
  std::u16string unshowableText_;
  bool unshowableSmall_ = false;
  bool unshowableLarge_ = false;
  // WidthsGrowWithSize's last text, whether its range crossed size 128, and its answer.
  std::u16string growthText_;
  bool growthValid_ = false;
  bool growthSpansBoth_ = false;
  bool growthAnswer_ = false;
  int32_t dotDiameter_ = 0;

  friend struct FTServerAccess;
};
