#pragma once
// The live-background tests' own draw: a surface drawn where the render walk would put it,
// under the shader tests' pixel matrix (pixel centres exact).
#include "clip_stack.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_test_util.h"
#include "surf.h"

namespace livebgtest {

// Draws `surf` at alpha 255 with the pass offset (x, y) and a clip of size x size.
inline void DrawAt(CSurf* surf, int x, int y, int size = 64) {
  Matrix4 matrix;
  shadertest::PixelMatrix(matrix);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, size, size));
  CRenderPass pass;
  pass.offsetX = x;
  pass.offsetY = y;
  surf->Draw(255, &clip, matrix, &pass);
}

}  // namespace livebgtest
