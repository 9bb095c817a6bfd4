#pragma once
// Pieces of the shader-set tests: the set made around each test, a pixel-space matrix,
// test textures and buffers, and the runner that compares drawn pixels with the numpy
// model in tools/oracles/shader_oracle.py.
#include <functional>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "matrix.h"

class CGLDIB;

namespace shadertest {

// Frame pixels to clip space, y down; optionally moved by (dx, dy).
void PixelMatrix(float* out, float dx = 0.0f, float dy = 0.0f);

// A texture of width x height texels (0xAABBGGRR words, rows top-down), nearest sampling.
CGLDIB* MakeTexture(int width, int height, const std::vector<uint32_t>& texels);
std::string TexelsJson(int width, int height, const std::vector<uint32_t>& texels);
// An array buffer holding the floats (deleted by DeleteBuffers).
int MakeBuffer(const std::vector<float>& floats);
void DeleteBuffers();

struct PixelCase {
  std::string label;
  std::string json;  // the oracle's case, with kind, w, h and bg
  int width;
  int height;
  unsigned bg[4];
  std::function<void()> draw;
};

// Starts a case: the oracle's common fields.
std::string CaseHead(const char* kind, int width, int height, const unsigned (&bg)[4]);

// Draws every case on a frame cleared to its background and compares its top-left
// width x height pixels with the oracle's answer (at most `tolerance` per channel).
void RunPixelCases(kttest::OffscreenGL& gl, const std::vector<PixelCase>& cases,
                   int tolerance = 3);

class ShaderSetTest : public kttest::GLTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace shadertest
