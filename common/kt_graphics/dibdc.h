#pragma once
// CKTDibDC: the software drawing surface, a top-down block of 32-bit 0xAABBGGRR pixels
// (bytes R, G, B, A in memory) with rows of `stride` pixels, or a view into a parent
// surface. Drawing operations add the origin and limit themselves to GetClipRect.
#include <cstdint>
#include <memory>

#include "ktdc.h"

namespace platform {
class MemoryImage;
}

class CAlphaDIB;
class CPointList;

class CKTDibDC : public CKTDC {
 public:
  // Flag bits of the drawing context's flags word that the surfaces read.
  static constexpr uint32_t kFlagKeepDirtyRects = 0x20000;
  static constexpr uint32_t kFlagMode1 = 0x400000;
  static constexpr uint32_t kFlagFlipped = 0x400;
  static constexpr uint32_t kFlagHighlightColor = 0x200;
  static constexpr uint32_t kFlagScaleAlpha = 0x800;

  CKTDibDC();
  CKTDibDC(int32_t width, int32_t height);
  // Positioned at (x, y) in screen coordinates with its own extent as bounds rectangle.
  CKTDibDC(int32_t width, int32_t height, int32_t x, int32_t y, int32_t mode, uint32_t flags);
  // A window into `parent` (which must outlive it), clipped to the parent's pixel area;
  // dx, dy receive how far the corner moved by that clipping.
  CKTDibDC(CKTDibDC* parent, int32_t x, int32_t y, int32_t width, int32_t height,
           int32_t* dx, int32_t* dy);
  ~CKTDibDC() override;

  // False when a stand-alone surface could not get its pixel block (too large or out of
  // memory); such a surface has no pixels and every drawing operation leaves it alone.
  bool IsValid() const { return parent_ != nullptr || pixels_ != nullptr; }
  bool IsView() const { return parent_ != nullptr; }

  // Overrides of the drawing context.
  void GetScreenOrigin(int32_t* x, int32_t* y) override;
  void SetScreenOrigin(int32_t x, int32_t y) override;
  CKTDibDC* AsDibDC() override { return this; }
  void FillRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height) override;
  void FillRect(uint32_t color, const CKTRect& rect) override;
  void SetTextColor(uint32_t color) override;
  void DrawLine(uint32_t color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                int32_t width) override;
  void FillGradient(const CGradient2D& gradient, int32_t x, int32_t y, int32_t sourceX,
                    int32_t sourceY, int32_t width, int32_t height,
                    int32_t opacityPercent) override;
  void BitBlt(int32_t x, int32_t y, CKTDibDC* source, int32_t sourceX, int32_t sourceY,
              int32_t width, int32_t height, uint32_t flags) override;
  void BlitSpans(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                 const CEdgeList& spans) override;
  void DrawDC(CKTDibDC* source, int32_t x, int32_t y) override;
  bool IsRectVisible(const CKTRect& rect) override;
  bool SelectClipRect(const CKTRect* rect) override;

  // Hooks a caching subclass may act on after drawing.
  virtual void Flush() {}
  virtual void Sync() {}

  // Derived surfaces, owned by the caller; null when the pixels cannot be had.
  // Sizes below 1 count as 1.
  static constexpr uint32_t kSourceFlags = 0xFFFFFFFF;
  virtual CKTDibDC* CreateResizedNearest(int32_t width, int32_t height, uint32_t flags);
  // Bilinear, or the area average when shrinking by two or more in either direction.
  virtual CKTDibDC* CreateResized(int32_t width, int32_t height, uint32_t flags);
  // kSourceFlags keeps the source's flags.
  virtual CKTDibDC* Clone(uint32_t flags);
  // Both directions turn the picture by 180 degrees; the result gets kFlagFlipped.
  virtual CKTDibDC* CreateFlipped(bool horizontal, bool vertical);
  // Plain average of factor x factor blocks; width / factor x rows / factor.
  virtual CKTDibDC* CreateReduced(int32_t factor);
  CKTDibDC* CreateShrunk(int32_t width, int32_t height, uint32_t flags);
  // The source pixels under output pixel (x, y) of a width x height picture, averaged
  // with edges in 256ths of a pixel (alpha included).
  uint32_t AreaSample(int32_t x, int32_t y, int32_t width, int32_t height);

  virtual CAlphaDIB* AsAlphaDIB() { return nullptr; }
  // Clamped into the pixel area; for a view, the parent's pixel at the view's origin.
  virtual uint32_t* GetPixelPtr(int32_t x, int32_t y);
  // The memory image standing in for a GDI DIB section; a view returns its parent's.
  virtual platform::MemoryImage* GetHDC();

  // Anti-aliased one-pixel lines. The wide form blends into the pixels and keeps its
  // ends 1 pixel inside the surface (its width argument has no effect); the other writes
  // into the coverage mask, if there is one (its value argument has no effect).
  virtual void DrawLineAAWide(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                              int32_t width);
  virtual void DrawLineAA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t value);
  // Blends the colour (given as its red-blue and green parts) into one pixel by its
  // distance from the line in thousandths of a pixel: 0 full colour, 1500 none.
  virtual void BlendPixelAA(uint32_t colorRB, uint32_t colorG, uint32_t* pixel,
                            int32_t distance);
  // Raises one coverage-mask byte (index = row * stride + column) to the line's coverage.
  void PlotCoverage(int64_t index, int32_t distance);
  static void ClipLineAtX(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          int32_t* outX, int32_t* outY);

  // Rounded rectangles.
  virtual void FrameRoundRect(uint32_t color, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t radius);
  virtual void FillRectList(uint32_t color, const CRectList& list);
  virtual void FillRoundRectEx(uint32_t color, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t radius, int32_t mode,
                               int32_t cornerMask);
  virtual void FillRoundRectSmooth(uint32_t color, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int32_t radius);
  virtual void FillRoundCorners(uint32_t color, int32_t x, int32_t y, int32_t width,
                                int32_t height, int32_t radius, int32_t mode);

  virtual void SetTextFlags(uint32_t flags);
  // Text is rasterised by the font servers; a stand-alone surface draws nothing here.
  virtual void DrawText(const CKTString& text, const CKTRect& rect, uint32_t format);
  // Colour mixed into the pixels (origin added, clipped). Alpha 255 or more writes the
  // colour word; below it red and blue blend in 32 steps, green in 64, and alpha becomes 0.
  virtual void FillRectAlpha(const CKTRect& rect, uint32_t color, int32_t alpha);
  // The colour with an alpha ramp from 0 towards maxAlpha: direction 0 down, 1 up (from
  // maxAlpha), 2 rightwards, 3 leftwards; other directions draw nothing.
  virtual void FillAlphaRamp(const CKTRect& rect, uint32_t color, int32_t maxAlpha,
                             int32_t direction);
  virtual void FillSpans(uint32_t color, int32_t dx, int32_t dy, const CEdgeList& spans);
  // Adds (red, green, blue) saturating inside a rounded rectangle (origin added, clipped).
  virtual void FillRoundRectAlpha(int32_t red, int32_t green, int32_t blue, const CKTRect& rect,
                                  int32_t radius);
  // Per-channel saturating additions in raw pixel coordinates; alpha is kept. A null
  // span list means the whole surface.
  virtual void AddRGB(int32_t red, int32_t green, int32_t blue, const CKTRect& rect);
  virtual void AddRGBSpans(int32_t red, int32_t green, int32_t blue, const CEdgeList* spans);
  // Blends the colour by percent along spans moved by (dx, dy) and the origin.
  virtual void BlendSpans(int32_t dx, int32_t dy, uint32_t color, int32_t percent,
                          const CEdgeList& spans);
  // Glossy light of skin elements, row by row, in raw pixel coordinates: each row's
  // brightness is added to red, green and blue (saturating), with half of it or an
  // anti-aliased rounded fade at the two ends; the right end mirrors the left.
  virtual void HighlightCorner(int32_t y, int32_t count, int32_t radius, int32_t from,
                               int32_t to, int32_t inset, bool bottomUp, bool roundLeft,
                               bool roundRight);
  virtual void HighlightBand(int32_t y, int32_t rowOffset, int32_t x0, int32_t circleRadius,
                             int32_t count, int32_t from, int32_t to);
  virtual void HighlightRows(int32_t y, int32_t count, int32_t from, int32_t to, int32_t inset);
  // A whole panel's light: rounded top corners, then rows or a band, then bottom corners.
  // Flags are corner bits (1 bottom-left, 2 top-left, 4 top-right, 8 bottom-right).
  void DrawHighlightFrame(int32_t y, int32_t height, int32_t topRadius, int32_t bottomRadius,
                          int32_t from, int32_t to, int32_t inset, uint32_t flags);
  // Rows blend from the top colour to the bottom colour (raw pixel coordinates) with the
  // given alpha; a view forwards to its parent with alpha 255.
  void FillVerticalGradient(const CKTRect& rect, uint32_t topColor, uint32_t bottomColor,
                            uint32_t unused1, uint32_t unused2, int32_t alpha);

  // Current drawing limits in surface coordinates (origin already applied by the caller).
  virtual void GetClipRect(CKTRect* out);

  // Raw pixel rows and columns: no origin, no clip rectangle; both ends inclusive.
  void FillRow(uint32_t color, int32_t x0, int32_t x1, int32_t y);
  void FillColumn(uint32_t color, int32_t x, int32_t y0, int32_t y1);
  // Clips a blit rectangle to this surface (and to `other` as the source); false if empty.
  bool ClipBlit(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t* sourceX,
                int32_t* sourceY, CKTDibDC* other);
  bool ClipBlitToClipRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                          int32_t* sourceX, int32_t* sourceY, CKTDibDC* other);
  void FlipRowsInRect(const CKTRect& rect);

  // Corner profiles of rounded rectangles.
  static void QuarterCirclePoints(CPointList* list, int32_t radius, bool onePerRow);
  static void BuildCornerPoints(CPointList* list, int32_t radius, bool onePerRow,
                                int32_t mode);
  static void InsetCornerPoints(CPointList* list);

  // Pixel access.
  uint32_t* GetPixels();
  int32_t GetRowPitch() const;
  int32_t GetRowPitchBytes() const { return GetRowPitch() * 4; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return rows_; }
  int32_t GetRequestedHeight() const { return height_; }
  int32_t GetStride() const { return stride_; }
  int32_t GetPositionX() const { return positionX_; }
  int32_t GetPositionY() const { return positionY_; }
  CKTDibDC* GetParent() const { return parent_; }
  uint8_t* GetCoverageMask() const { return coverageMask_; }
  // Makes the coverage mask (stride x rows bytes, cleared); false when it cannot.
  bool CreateCoverageMask();

  // Dirty rectangles (recorded only with kFlagKeepDirtyRects). The rectangle is owned
  // (and deleted) by the call.
  void AddDirtyRect(CKTRect* rect);
  void ClearDirtyRects();
  const CRectList* GetDirtyRects() const { return dirtyList_; }

  // Releases the memory image and moves its pixels back into a heap block.
  void ReleaseHDC();

  // Further operations offered by the surface (raw pixel coordinates, clipped to the
  // surface; a view draws into its parent's pixels). Percentages run 0..100.
  // Mix of two sources in sixteenths; 100 or more copies the first, 0 or less the second.
  void BlendSurfaces(CKTDibDC* first, CKTDibDC* second, int32_t firstX, int32_t firstY,
                     int32_t secondX, int32_t secondY, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t percent);
  // source x p + destination x (32 - p) over 32 with p = percent x 32 / 100.
  void BlendSurface(CKTDibDC* source, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t percent);
  void BlendSurfaceAt(CKTDibDC* source, int32_t x, int32_t y, int32_t percent);
  // Mixes the blue bytes of source and destination along the spans (down the columns when
  // vertical) and writes the mix into all three colour bytes.
  void BlendSpanChannel(CKTDibDC* source, int32_t x, int32_t y, const CEdgeList& spans,
                        int32_t percent, bool vertical);
  // Nearest-pixel scaled copy; equal sizes are a BitBlt.
  void StretchBlit(const CKTRect& sourceRect, const CKTRect& destRect, CKTDibDC* source);
  // Scaled copy blending each pixel towards the colour by amount (0..255), or darkening
  // by it when the colour is 0.
  void StretchBlend(const CKTRect& sourceRect, const CKTRect& destRect, CKTDibDC* source,
                    uint32_t color, int32_t amount);
  void AreaSampleBlit(CKTDibDC* source, const CKTRect& destRect);
  // Clips a source and destination rectangle pair against both surfaces, cutting each side
  // in proportion to the scale; false when nothing is left.
  bool ClipScaledBlit(CKTDibDC* dest, CKTRect* sourceRect, CKTRect* destRect);
  void StretchCopy(CKTDibDC* source, const CKTRect& sourceRect, int32_t x, int32_t y,
                   int32_t width, int32_t height);
  // Adds the source's colour channels: mode 0 saturating with the source scaled by percent,
  // mode 1 saturating unscaled, mode 2 wrapping per channel.
  void AddSurface(CKTDibDC* source, int32_t sourceX, int32_t sourceY, const CKTRect& destRect,
                  int32_t mode, int32_t percent);
  void AddSurfaceAll(CKTDibDC* source, int32_t percent);
  void BlendAddTwo(CKTDibDC* first, CKTDibDC* second, int32_t firstX, int32_t firstY,
                   int32_t secondX, int32_t secondY, int32_t x, int32_t y, int32_t width,
                   int32_t height, int32_t percent);
  void AddRGBColour(uint32_t color, const CKTRect& rect);
  void AddMask(const uint8_t* mask, int32_t maskStride, const CKTRect& rect);
  // Adds the colour scaled by the coverage-mask byte and strength (0..255) to every pixel.
  void BlendMask(uint32_t color, int32_t strength);
  void DarkenAll(int32_t amount);
  void TintAll(uint32_t color);
  void GreyAll();
  void BlendRamp(CKTDibDC* source, const CKTRect& rect, int32_t sourceX, int32_t sourceY,
                 int32_t percentFrom, int32_t percentTo);
  // Mixes the colour in along spans by an amount (0..255) running over the surface's rows.
  void ShadeSpans(const CEdgeList& spans, uint32_t color, int32_t amountTop,
                  int32_t amountBottom);
  void FillColumnsRamp(const CKTRect& rect, uint32_t color, int32_t amountFrom,
                       int32_t amountTo);
  // FillVerticalGradient with alpha 255; directions 0 and 2 exchange the colours.
  void FillGradientDirection(const CKTRect& rect, uint32_t color0, uint32_t color1,
                             int32_t direction);
  // A rounded rectangle (top and bottom corners each with their own radius, limited to half
  // the rectangle) into which the colour word is mixed by an alpha (0..255) that runs from
  // alphaFrom on the top row towards alphaTo as FillVerticalGradient's colours run: each byte
  // becomes (colour x a + pixel x (256 - a)) >> 8. With kFlagScaleAlpha in the surface's
  // flags the alphas count in 256ths (x 256 / 255), so 255 covers the pixels completely.
  void FillRoundRectRamp(const CKTRect& rect, uint32_t color, int32_t topRadius,
                         int32_t bottomRadius, int32_t alphaFrom, int32_t alphaTo);
  // A button face: `stops` colours (one: a solid face) spaced evenly from top to bottom with
  // FillVerticalGradient bands between them, drawn on a scratch surface and copied by percent
  // (as BlendSurface) along the rows of a FillRoundRectEx shape of the radius, which a
  // second scratch surface holds. The bands count from the rectangle's own top row.
  void DrawButtonFace(const CKTRect& rect, const uint32_t* colors, int32_t radius,
                      int32_t percent, int32_t stops);
  void ReplaceColour(uint32_t oldColor, uint32_t newColor);
  void ReplaceColourInRect(const CKTRect& rect, uint32_t oldColor, uint32_t newColor);
  // Shifts each pixel right by mode (1..3), every field keeping only its own bits.
  void MaskShiftRect(const CKTRect& rect, int32_t mode);
  // Appends (x, y, length) for every run of pixels that differ from the colour.
  void CollectRuns(const CKTRect& rect, uint32_t color, CEdgeList* list);
  // Writes the low 16 bits of the colour as a pair of 16-bit values into each span pixel.
  void FillSpansPaired(const CEdgeList& spans, int32_t offset, uint32_t color);
  // A run of `length` pixels (down when vertical) from (x, y), blending from the start
  // pixel's colour towards `color` (or the pixel after the run when color is 0).
  void DrawGradientSpan(int32_t x, int32_t y, int32_t length, bool vertical, uint32_t color,
                        int32_t steps);
  void DrawGradientSpans(const CEdgeList& runs, uint32_t color);
  // Clamps the run [start, start + length) into [low, high); false (length 0) when empty.
  static bool ClampSpan(int32_t* start, int32_t* length, int32_t low, int32_t high);
  // x of the line through the two ends at the given row.
  static int32_t LineXAtY(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool RectIntersectsSurface(const CKTRect& rect) const;
  void TraceArguments(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
  int32_t IsRootless() const;
  void NoOp() {}

 protected:
  // A new stand-alone surface with this flags word, or null (logged) without pixels.
  static CKTDibDC* NewDerived(int32_t width, int32_t height, uint32_t flags);
  // Stores the sizes and allocates the block; leaves pixels null (and logs) on failure.
  void AllocatePixels(int32_t width, int32_t height);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t rows_ = 0;
  uint32_t* pixels_ = nullptr;
  uint8_t* coverageMask_ = nullptr;
  int32_t positionX_ = 0;
  int32_t positionY_ = 0;
  CKTDibDC* parent_ = nullptr;
  std::unique_ptr<platform::MemoryImage> image_;
  CRectList* dirtyList_ = nullptr;
};

// 16 x sqrt(v & 0xFFFFFF), floored: the square root in sixteenths.
int32_t ISqrt16(int32_t v);
int32_t RoundUpToEven(int32_t v);
