#pragma once
// The plan draw tests' GL set-up on the shared offscreen context: the shader set, no depth
// test, a cleared frame and plan units as its pixels; and the state they leave put back.
#include <GL/glew.h>

#include <cstdint>

#include "gl_test_env.h"
#include "plan_layout.h"
#include "plan_test_util.h"
#include "shader_set.h"

namespace plantest {

class PlanDrawGLTest : public kttest::GLTest {
 protected:
  // `zScale` keeps the plan's heights inside the clip range.
  void SetUpPlanDraw(float* matrix, float zScale) {
    kttest::GLTest::SetUp();
    CreateShaderSet();
    glDisable(GL_DEPTH_TEST);
    ClearFrame();
    PixelPlanMatrix(matrix, gl().Width(), gl().Height(), zScale);
  }
  // Before kttest::GLTest::TearDown().
  void TearDownPlanDraw(CPlanLayout& layout) {
    layout.Clear();
    DeleteShaderSet();
    glUseProgram(0);
    glDepthMask(GL_TRUE);
  }
  // "r g b a" of a plan point (y up).
  uint32_t At(int x, int y) { return gl().PixelAt(x, gl().Height() - 1 - y); }
  static int Channel(uint32_t pixel, int c) { return static_cast<int>((pixel >> (8 * c)) & 0xFF); }
};

}  // namespace plantest
