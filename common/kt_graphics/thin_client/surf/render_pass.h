#pragma once
// CRenderPass: the record handed down the render walk with the clip stack and the matrix.
// A pass starts zeroed except for what its creator sets.
#include <cstdint>

struct CRenderPass {
  int offsetX = 0;
  int offsetY = 0;
  int depth = 0;
  int stencilDepth = 0;
  int layout = 0;
  // 0 single layout; 1 or 2 blend layouts 0 and 1 (in mode 1 the factor is 1000 - this).
  int blendMode = 0;
  int blendPerMille = 0;
  // Last stencil rectangle drawn in this pass (x0, x1, y0, y1); all 0 = none.
  int stencilRect[4] = {0, 0, 0, 0};
  int dimLevel = 0;
  int noClip = 0;
  uint32_t tint = 0;
  // 1 = the deferred pass that paints root 3-D surfaces after the tree.
  int passKind = 0;
  const void* stencilOwner = nullptr;
  uint32_t backdropTexture = 0;
  int resolutionDivisor = 0;

  // The per-mille weight of layout 1 in a blended pass.
  int GetBlendFactor() const { return blendMode == 1 ? 1000 - blendPerMille : blendPerMille; }
};

// What the main window tells its frame listeners before a full frame: the frame's real
// target and its size. The extensions widen the picture beyond the window (0 here).
struct CFrameInfo {
  int targetFrameBuffer = 0;
  int width = 0;
  int height = 0;
  float modelView[16] = {};
  int extensionLeft = 0;
  int extensionRight = 0;
  int extensionVertical = 0;
  // The pass's stencil owner while the walk draws into the real target.
  const void* targetOwner = nullptr;

  int TotalWidth() const { return width + extensionLeft + extensionRight; }
  int TotalHeight() const { return height + 2 * extensionVertical; }
};
