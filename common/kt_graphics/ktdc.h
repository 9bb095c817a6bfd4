#pragma once
// CKTDC: the abstract drawing context of the raster library. It holds what every surface
// shares (origin, clip stack, bounds rectangle, text colour, flags, device context) and
// fixes the drawing interface; the base class itself draws nothing. Also the free colour
// functions, bevels and the text-fitting helpers that measure through CurrentFontServer.
#include <cstdint>

#include "ktoblist.h"
#include "ktrect.h"
#include "ktstring.h"

namespace platform {
class MemoryImage;
}

class CGradient2D;
class CEdgeList;
class CKTDibDC;

// Rectangle from two inclusive corners.
class CX12Rect : public CKTRect {
 public:
  CX12Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
};

// An attribute change queued on a context and applied by FlushPending: the context's origin
// is moved to (originX, originY) while the record's colour becomes the text colour.
struct CPendingAttribute {
  CKTRect rect;
  CKTString text;
  uint32_t words[2] = {0, 0};
  uint32_t color = 0;
  int32_t originX = 0;
  int32_t originY = 0;
};

class CKTDC {
 public:
  // Flag kept by SetFlags once set (construction mode 1 of a surface).
  static constexpr uint32_t kStickyFlag = 0x400000;

  CKTDC() = default;
  CKTDC(const CKTDC&) = delete;
  CKTDC& operator=(const CKTDC&) = delete;
  virtual ~CKTDC();

  virtual void GetOrigin(int32_t* x, int32_t* y);
  virtual void GetScreenOrigin(int32_t* x, int32_t* y);
  virtual void SetScreenOrigin(int32_t x, int32_t y);
  virtual CKTDibDC* AsDibDC();
  virtual void FillRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height);
  virtual void FillRect(uint32_t color, const CKTRect& rect);
  virtual void FillRoundRect(uint32_t color, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t radius, int32_t cornerMask);
  virtual void SetTextColor(uint32_t color);
  virtual void DrawLine(uint32_t color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t width);
  virtual void FillGradient(const CGradient2D& gradient, int32_t x, int32_t y, int32_t sourceX,
                            int32_t sourceY, int32_t width, int32_t height,
                            int32_t opacityPercent);
  virtual void BitBlt(int32_t x, int32_t y, CKTDibDC* source, int32_t sourceX,
                      int32_t sourceY, int32_t width, int32_t height, uint32_t flags);
  virtual void BlitSpans(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX,
                         int32_t sourceY, const CEdgeList& spans);
  virtual void DrawDC(CKTDibDC* source, int32_t x, int32_t y);
  virtual int32_t BlitRectList(CKTDibDC* source, int32_t x, int32_t y, const CRectList& list);
  virtual bool IsRectVisible(const CKTRect& rect);
  virtual bool PushClipRect(const CKTRect* rect);
  virtual bool PopClipRect();
  virtual bool SelectClipRect(const CKTRect* rect);

  // State.
  void SetBoundsRect(const CDXYRect* rect);
  const CDXYRect* GetBoundsRect() const { return boundsRect_; }
  void SetFlags(uint32_t flags);
  uint32_t GetFlags() const { return flags_; }
  uint32_t GetTextColor() const { return textColor_; }
  uint32_t GetTextFlags() const { return textFlags_; }
  int32_t OffsetOrigin(int32_t dx, int32_t dy);
  // Saves (x, y) as the new top of the origin stack and makes it the origin.
  void PushOrigin(int32_t x, int32_t y);
  // Drops the top saved origin (an empty stack is a broken invariant); the origin follows the
  // new top when one is left.
  void PopOrigin();
  int32_t GetOriginDepth() const { return originStack_.GetCount(); }

  // Pending attribute records: queued (the context owns them) and applied in queue order by
  // FlushPending, which runs before anything reads this context's pixels or clip. Nothing in
  // the programs queues one today.
  void QueuePending(CPendingAttribute* record);
  int32_t GetPendingCount() const { return pending_.GetCount(); }
  void FlushPending();

  // Clip stack.
  // A new rectangle in caller coordinates (the caller deletes it), or null for no clip.
  CKTRect* GetCurrentClip();
  CKTRect ClipToCurrent(const CKTRect& rect);
  bool PushClipCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool PushClipXYWH(int32_t x, int32_t y, int32_t width, int32_t height);
  int32_t GetClipDepth() const { return clipStack_.GetCount(); }

  // Blit support.
  void ReadBack(CKTDibDC* temporary, int32_t x, int32_t y);
  void ReadBackEx(CKTDibDC* temporary, int32_t x, int32_t y, int32_t tx, int32_t ty,
                  int32_t width, int32_t height);
  static CKTRect ClipToGradient(const CGradient2D& gradient, int32_t x, int32_t y,
                                int32_t sourceX, int32_t sourceY, int32_t width,
                                int32_t height);
  static CKTRect ClipToSource(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX,
                              int32_t sourceY, int32_t width, int32_t height);
  static bool AnyRectEmpty(const CKTRect& a, const CKTRect& b);

  // Lines and outlines (through DrawLine, width 1).
  void FrameRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height);
  void FrameRect(uint32_t color, const CKTRect& rect);
  int32_t Polyline(uint32_t color, const int32_t* xyPairs, int32_t count);
  int32_t Polyline(uint32_t color, const int32_t* xs, const int32_t* ys, int32_t count);
  int32_t DrawBevelRect(uint32_t fill, uint32_t base, bool swap, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, int32_t depth, float strength);
  int32_t DrawBevelRect(uint32_t fill, uint32_t base, bool swap, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, int32_t depth);
  int32_t DrawBevelRect(uint32_t fill, bool swap, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, int32_t depth);
  void DrawBevelFrame(const CKTRect& rect, int32_t depth, uint32_t color, bool swap);

 protected:
  // Place for a subclass to adjust a blit request after the origin was added.
  virtual void AdjustBlitRequest(int32_t* x, int32_t* y, int32_t* sourceX, int32_t* sourceY,
                                 int32_t* width, int32_t* height);

  platform::MemoryImage* deviceContext_ = nullptr;  // owned by the surface that made it
  uint32_t textColor_ = 0;
  int32_t originX_ = 0;
  int32_t originY_ = 0;
  uint32_t textFlags_ = 0;
  CKTObList clipStack_;  // head = current; owned CKTRect* in device coordinates or null
  CDXYRect* boundsRect_ = nullptr;
  CKTObList originStack_;  // owned OriginPair*; tail = top
  CKTObList pending_;      // owned CPendingAttribute*, applied from the head
  uint32_t flags_ = 0;
};

// Colour functions on 0xAABBGGRR words; the top byte of the result is 0 unless noted.
uint32_t AddColorSaturate(uint32_t a, uint32_t b);
uint32_t SubtractColorSaturate(uint32_t a, uint32_t b);
// All four bytes; t clamped to 0..255.
uint32_t BlendColor(uint32_t a, uint32_t b, int32_t t);
uint32_t BlendColorPercent(uint32_t a, uint32_t b, int32_t percent);
// All four bytes, weights 32 - step and step (step 0..32), two channels a multiply.
uint32_t BlendColor32(uint32_t a, uint32_t b, int32_t step);
uint32_t LerpColor(uint32_t a, uint32_t b, double t);
uint32_t ScaleColor(double factor, uint32_t color);
uint32_t ScaleColorPercent(int32_t percent, uint32_t color);
uint32_t SplitColorOffset(uint32_t color, int32_t delta, uint32_t* base, uint32_t* shifted);

// Text fitting through CurrentFontServer; `font` is passed through as the size.
int32_t FitTextWidth(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit);
CKTString WrapText(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit,
                   int32_t* lineCount);
CKTString WrapText(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit,
                   int32_t maxLines);
CKTString EllipsizeText(int32_t font, const CKTString& text, int32_t width);
// In place; the buffer holds *length characters and a terminator, and the result never
// reaches past that terminator. *length is updated.
void EllipsizeBuffer(int32_t font, char16_t* buffer, int32_t* length, int32_t width);

void KTDCStartup();
void KTDCShutdown();
