#pragma once
// CShadeDIB: a 32-bit surface that holds a shading template instead of a picture, and
// paints it into another surface in the colours of the moment. The controller pushes skin
// templates as QCF images; the renderer decodes them into a CShadeDIB and paints each skin
// with DrawShaded (or DrawSolid), CopyRedAsGrey and ApplyGloss.
//
// Template pixel: bits 0-7 coverage (0 outside, 1-15 edge in sixteenths, 16+ inside),
// bits 16-23 highlight weight (0 = the intensity darkens), bits 24-31 intensity
// (0 = the plain ramp colour). Bits 8-15 are not read by the shading.
#include <cstdint>
#include <memory>

#include "colormap.h"
#include "dibdc.h"
#include "ktrect.h"

class CEdgeList;

class CShadeDIB : public CKTDibDC {
 public:
  // Shade flags.
  static constexpr uint32_t kRegionMode = 0x1000;
  static constexpr uint32_t kRegionsPrepared = 0x2000;
  static constexpr uint32_t kMadeAsView = 0x4000;
  // DrawShaded flag: edge pixels blend over the target instead of replacing it.
  static constexpr uint32_t kBlendEdges = 2;
  // DrawSolid flag: plain regions are filled black.
  static constexpr uint32_t kSolidBlack = 0x10;

  // Pixels (stride x rows words) start as 0; both region lists empty.
  CShadeDIB(int32_t width, int32_t height, uint32_t shadeFlags = 0);
  // A view over `parent` (which must outlive it); nothing in the system makes one.
  CShadeDIB(CKTDibDC* parent, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* dx,
            int32_t* dy, uint32_t shadeFlags = 0);
  ~CShadeDIB() override;

  uint32_t GetShadeFlags() const { return shadeFlags_; }
  void SetShadeFlags(uint32_t flags) { shadeFlags_ = flags; }
  int32_t GetNaturalHeight() const { return naturalHeight_; }
  CRectList& PlainRegions() { return plainRegions_; }
  CRectList& ShadeRegions() { return shadeRegions_; }
  // Channels of the ramp pair kept by the template builders: colour A channels 0 and 2,
  // A channel 1, B channels 0 and 2, B channel 1.
  const uint32_t* GetRampPair() const { return rampPair_; }
  void SetRampPair(uint32_t colorA, uint32_t colorB);

  // The row count becomes `height` (the natural height for 0 or less); the pixel block
  // keeps its natural size and GetPixelPtr repeats the middle row to fill the difference.
  // A stretched template is read only through GetPixelPtr (the shading does): the plain
  // blits of CKTDibDC walk the block by row count, so set the height back to 0 before
  // using a template as a blit source.
  void SetShadeHeight(int32_t height);
  uint32_t* GetPixelPtr(int32_t x, int32_t y) override;

  // Paints the template with its top-left at (x, y), the ramp running from colour A at
  // the target's top to colour B at its bottom; alpha 0..255 (255 opaque).
  void DrawShaded(CKTDibDC* target, int32_t x, int32_t y, int32_t unusedShade, uint32_t colorA,
                  uint32_t colorB, uint32_t flags, int32_t alpha, int32_t unusedLast);
  // DrawShaded in one colour at (x - sx, y - sy); the size arguments are not read.
  void DrawShadedAt(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                    int32_t width, int32_t height, int32_t unusedShade, uint32_t color,
                    int32_t alpha, int32_t unusedLast);
  // The template in one opaque colour; the renderer passes black and kSolidBlack.
  void DrawSolid(CKTDibDC* target, int32_t x, int32_t y, int32_t unusedShade, uint32_t color,
                 uint32_t flags, int32_t alpha, int32_t unusedLast);
  // The per-pixel shading of one rectangle (template at (sx, sy), target at (x, y)).
  void ShadeRect(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t width,
                 int32_t height, const GradientProfile& profile, uint32_t flags, int32_t alpha);

  // Gloss over the template's covered pixels in the target: a top gloss from strength
  // topStart to topEnd over the top half, a rounded specular band of `bandRows` rows at
  // its foot, and a bottom glow of strength `bottom` over the lower half.
  void ApplyGloss(CKTDibDC* target, int32_t x, int32_t y, int32_t topStart, int32_t topEnd,
                  int32_t bottom, int32_t bandRows);
  // One row of the specular band: the template run at (sx, sy) of `length` pixels lights
  // the target from (x, y), its ends rounded like a circle of radius bandHeight.
  void AddSpecularRun(CKTDibDC* target, int32_t sx, int32_t sy, int32_t x, int32_t y,
                      int32_t length, int32_t strength, int32_t bandRow, int32_t bandHeight);

  // Copies the rectangle with bits 16-23 replicated into the three colour bytes, the top
  // byte kept.
  void CopyRedAsGrey(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                     int32_t width, int32_t height);
  // CopyRedAsGrey of every shade region in region mode, else of the whole template.
  void CopyRegions(CKTDibDC* target, int32_t x, int32_t y);

  // ---- Template builders' pixel rules ----
  // One pixel of a bevel: light angle, distance from the outer edge inwards and bevel
  // width (both in sixteenths of a pixel), normal, two colours and edge sharpness 0..16.
  struct BevelSample {
    int32_t angle = 0;
    int32_t distance = 0;
    int32_t width = 0;
    int32_t normalX = 0;
    int32_t normalY = 0;
    uint32_t color = 0;
    uint32_t color2 = 0;
    int32_t sharpness = 0;
  };
  // Pixel writers, by the side being shaded (1 and 2, or 3 and 4) and what they write.
  enum BevelWriter : int32_t {
    kWriteTemplate12,
    kWriteTemplate34,
    kWriteSampleColor12,
    kWriteSampleColor34,
    kWriteShift12,
    kWriteShift34,
    kWriteIntensity12,
    kWriteIntensity34,
  };
  // Light angle for a bevel of this many pixels: 0, 25, 34, 39, then 50.
  static int32_t BevelLightAngle(int32_t bevelPixels);
  // The bevel's profile g and light level m (0..255) of a sample.
  static int32_t BevelProfile(const BevelSample& sample);
  static int32_t BevelLight(const BevelSample& sample);
  // The template pixel a template writer of `side` writes for the sample (0 when the
  // distance is 0 or less).
  static uint32_t BevelTemplateValue(int32_t side, const BevelSample& sample);
  // 256 colours: entry i = the base with i - 128 added to each channel (clamped), top
  // byte 0xFF. Rebuilt only when the base changes.
  void BuildShiftTable(uint32_t base);
  const uint32_t* GetShiftTable() const { return shiftTable_; }
  int32_t GetShiftTableBuilds() const { return shiftTableBuilds_; }
  uint32_t GetWriterFlags() const { return writerFlags_; }
  // View-made surfaces get the direct colour writers, others the template writers; a side
  // outside 1..4 is reported and gets the first template writer.
  BevelWriter SelectWriter(int32_t side, int32_t colorMode) const;
  void WriteBevelPixel(BevelWriter writer, uint32_t* pixel, const BevelSample& sample) const;
  // d + (a - b) x (e - d) / (c - b): the value at a of the line through (b, d) and (c, e).
  static int32_t Interpolate(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
  // The covered columns of row `row` (0 = the outermost) of a quarter circle of this radius,
  // counted from the corner square's outer side.
  static void CornerRowSpan(int32_t radius, int32_t row, int32_t* start, int32_t* length);
  // The top and bottom corners of one side of a rounded rectangle: the corner squares of
  // `radius` pixels start at column x (the left side when x is in the left half) and at
  // rows topRow and bottomRow - radius + 1. Each covered pixel becomes a bevel sample with
  // the normal from the corner centre; pixels off the arc get 0.
  void ShadeCornerPair(int32_t radius, int32_t bevel, int32_t x, int32_t topRow,
                       int32_t bottomRow, int32_t colorMode, int32_t sharpness);
  // One straight bevelled strip of a rounded rectangle: side 1 top, 2 left, 3 bottom,
  // 4 right edge of the template; a pixel nearer to another edge is left to that strip.
  void ShadeRoundRectPart(int32_t side, const CKTRect& rect, int32_t colorMode, int32_t bevel,
                          uint32_t color, uint32_t flags, int32_t sharpness);
  // The whole template as a rounded rectangle of `radius` with bevelled edges `bevel`
  // pixels wide (`border` more pixels shaded per pixel inside it); the rest of the inside
  // holds the plain inside value. In region mode the inside rectangle is the plain region
  // and the rest the shade regions.
  void BuildRoundRectTemplate(int32_t radius, int32_t bevel, int32_t border, uint32_t colorA,
                              uint32_t colorB, uint32_t flags, int32_t sharpness);
  // A symmetric trapezoid over the whole template, insets in pixels from the sides at the
  // top and at the bottom row, its slanted sides bevelled `bevel` pixels wide and moved by
  // `offset` pixels; `filled` gives the inside the plain inside value, else only the bevel
  // band is written. The V form is the same turned on its side (insets at the left and
  // right columns, slanted top and bottom).
  void BuildTrapezoidTemplate(int32_t topInset, int32_t bottomInset, int32_t bevel,
                              int32_t offset, bool filled);
  void BuildTrapezoidTemplateV(int32_t leftInset, int32_t rightInset, int32_t bevel,
                               int32_t offset, bool filled);
  // Ramp values i x maximum / size across the rectangle (reversed for directions 0 and 2),
  // marked 0x4000 for rows (directions 0, 1) or 0x8000 for columns (2, 3).
  void WriteBevelRamp(const CKTRect& rect, int32_t direction, int32_t maximum, bool onlyRaise);

  // ---- Mask utilities (on the stored template, natural height) ----
  CKTRect MaskBounds();        // low byte not 0
  CKTRect MaskBoundsNot255();  // low byte not 0xFF
  // The same, with the test chosen by the flag, scanning from the second column.
  CKTRect MaskBoundsFrom(bool not255);
  // Rows and columns whose covered run is longer than half of the spans' bounds.
  CKTRect InteriorBounds(const CEdgeList& spans);
  // Span lists (tag 0), one pass per row.
  std::unique_ptr<CEdgeList> OuterSpansNot255();
  std::unique_ptr<CEdgeList> OuterSpansNonZero();
  std::unique_ptr<CEdgeList> RunsNonZero();
  std::unique_ptr<CEdgeList> RunsNot255();
  std::unique_ptr<CEdgeList> RunsLowNonZero();
  // Per pixel, the source pixel wins when its low byte is larger (smaller).
  void MergeMax(CShadeDIB* source, int32_t x, int32_t y);
  void MergeMin(CShadeDIB* source, int32_t x, int32_t y);
  // Mode 0 unchanged, 1 mirrored in x, 2 mirrored in y keeping the larger low byte, 3 both.
  void CopyMirrored(CShadeDIB* source, int32_t x, int32_t y, int32_t mode);
  void CutMask(CShadeDIB* source, int32_t x, int32_t y);
  void InvertEdges(CShadeDIB* source, int32_t x, int32_t y);
  void FillHoles(CKTDibDC* other);
  void FlipVertical();
  void FlipHorizontal();
  // The rectangle copied to (toX, toY) reversed in x.
  void MirrorRect(const CKTRect& rect, int32_t toX, int32_t toY);
  uint32_t RampColorAt(int32_t row, int32_t rows, int32_t inset) const;
  void FillRowsRamp(const CKTRect& rect, int32_t inset);
  void FillRowsColor(uint32_t color, const CKTRect& rect);
  // Lightening towards white, ramped in at both ends of a row; low byte written 0xFF.
  static void LightenRow(CKTDibDC* surface, int32_t x, int32_t y, int32_t width, int32_t amount,
                         int32_t inset, int32_t leftRamp, int32_t rightRamp);
  // A top-half gloss over the covered pixels, row ends rounded by the radius.
  void GlossRounded(CKTDibDC* target, int32_t x, int32_t y, int32_t topStart, int32_t topEnd,
                    int32_t radius);

  // ---- Palette shading ----
  // Template low byte = step index into steps + 1 quantised colours from A to B; bit 0x8000
  // starts a vertical run (its template pixels are cleared), 0x4000 a horizontal one, both
  // ending where bits 0-11 change. The target receives RGB565 words.
  void ShadePalette(CKTDibDC* target, int32_t x, int32_t y, uint32_t colorA, uint32_t colorB,
                    int32_t steps);
  void ShadePaletteRegions(CKTDibDC* target, int32_t x, int32_t y, uint32_t colorA,
                           uint32_t colorB, int32_t steps);
  // Edge pixels blend the border colour in by edgeAlpha x coverage / 16, pixels above
  // threshold + 16 take the ramp, the rest the ramp blended with the border by edgeAlpha.
  void ShadeBordered(CKTDibDC* target, int32_t x, int32_t y, int32_t threshold, uint32_t colorA,
                     uint32_t colorB, uint32_t borderColor, int32_t alpha, int32_t edgeAlpha);

 protected:
  // DrawSolid's colour and flags, kept for the direct colour writers.
  void RecordSolidColor(uint32_t color, uint32_t flags);
  bool HasTemplate() { return IsValid() && (IsView() || pixels_ != nullptr); }
  // Lightens the target pixel under a covered template pixel by strength f (the top
  // gloss and the bottom glow).
  static void LightenCovered(uint32_t templatePixel, uint32_t* target, int64_t strength);

  uint32_t shadeFlags_ = 0;
  int32_t naturalHeight_ = 0;
  CRectList plainRegions_;
  CRectList shadeRegions_;
  uint32_t rampPair_[4] = {};

 private:
  // Row y of the stored block (natural height), or null.
  uint32_t* StoredRow(int32_t y);
  // The spans `pass` finds with every row readable (natural height); none without a template.
  template <typename Pass>
  std::unique_ptr<CEdgeList> AtNaturalHeight(Pass pass);
  // The overlap of `source` placed at (x, y) with this template, in template coordinates.
  bool Overlap(CShadeDIB* source, int32_t* x, int32_t* y, int32_t* width, int32_t* height,
               int32_t* sx, int32_t* sy);
  void BuildTrapezoid(int32_t firstInset, int32_t lastInset, int32_t bevel, int32_t offset,
                      bool filled, bool turned);
  void ShadePaletteRect(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                        int32_t width, int32_t height, Dither565* table, int32_t steps);

  uint32_t shiftTable_[256] = {};
  uint32_t shiftBase_ = 0;
  int32_t shiftTableBuilds_ = 0;
  uint32_t writerFlags_ = 0;
};

// Small records of the template builders.
struct CShadePoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t OffsetPoint(int32_t dx, int32_t dy) {
    x += dx;
    y += dy;
    return y;
  }
};

struct CShadeFlagRecord {
  uint32_t words[5] = {};
  void ToggleFlag() { words[4] = ~words[4]; }
  void SetFlag() { words[4] = 1; }
};
