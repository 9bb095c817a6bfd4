#pragma once
// Two invisible layout surfaces that place surfaces without the controller sending every
// rectangle:
// - CSurfXAlign (type code 10) lays its children out in one row, centred on an anchor x
//   of the layout or aligned left or right, narrowing text children when the row is wider
//   than itself. It lays out lazily, at its next draw after the layout, its size or its
//   child list changed.
// - CSurfAutoPosition (type code 76, kept as type code 0) places itself relative to its
//   parent at every change of the parent's rectangle (the factory asks the parent to pass
//   them down).
#include <cstdint>

#include "surf.h"

class CSurfXAlign : public CSurf {
 public:
  static constexpr int kTypeCode = 10;
  // Style bits of the row.
  static constexpr uint32_t kFullHeight = 0x10000;    // children at y 0 with the row's height
  static constexpr uint32_t kAlignLeft = 0x20000;     // from x 0; never re-centred or narrowed
  static constexpr uint32_t kAlignRight = 0x40000;    // the row ends at the right edge
  static constexpr uint32_t kStretchLast = 0x80000;   // the last child reaches the right edge
  static constexpr uint32_t kLimitWidth = 0x100000;   // children at most width x k / 16 wide
  static constexpr int kLimitShift = 28;              // k: style bits 28..31

  CSurfXAlign(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

  // Anchor x of layout 0 and of layout 1, 16-bit each.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void LayoutChildren(int layout);

  int GetAnchor(int layout) const { return m_anchor[layout == 1 ? 1 : 0]; }

 private:
  int m_anchor[kLayoutCount] = {0, 0};
  // The layout of the last draw (2 = none yet): a switch lays the row out again.
  int m_drawnLayout = 2;
};

class CSurfAutoPosition : public CSurf {
 public:
  static constexpr int kTypeCode = 76;
  enum Mode : int32_t { kNone = 0, kFill = 1, kBelow = 2, kInside = 3 };

  CSurfAutoPosition(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

  // i32 mode, then 16-bit dx, dy, width, height.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnParentRectChanged(int layout, const CKTRect& parentRect) override;

  int GetMode() const { return m_mode; }

 private:
  int m_mode = kNone;
  int m_dx = 0;
  int m_dy = 0;
  int m_width = 0;
  int m_height = 0;
};

// Codes 10 and 76.
void RegisterAlignSurfClasses();
