// The filter's preparation on its own, in the shared offscreen context: it takes the
// target when it can, and a capture the driver cannot make leaves the frame on its usual
// target with one log line.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render_pass.h"
#include "report_capture.h"
#include "shader_test_util.h"
#include "surf_filter.h"

namespace {

// The context is shared with the next tests: the filter moves the viewport and the blend
// state as a frame allows, so they are put back afterwards.
class FilterPrepareTest : public shadertest::ShaderSetTest {
 protected:
  void SetUp() override {
    shadertest::ShaderSetTest::SetUp();
    glGetIntegerv(GL_VIEWPORT, m_viewport);
    m_blend = glIsEnabled(GL_BLEND);
  }
  void TearDown() override {
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    if (m_blend) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    shadertest::ShaderSetTest::TearDown();
  }

 private:
  GLint m_viewport[4] = {};
  GLboolean m_blend = GL_FALSE;
};

TEST_F(FilterPrepareTest, TakesTheTargetOrLeavesTheFrameWhereItWas) {
  kttest::ReportCapture reports;
  GLint target = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  auto* filter = new CSurfFilter(&root, 2, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 56);
  root.AddChild(filter);
  CFrameInfo frame;
  frame.targetFrameBuffer = target;
  frame.width = 64;
  frame.height = 48;
  frame.targetOwner = &root;
  CRenderPass pass;
  pass.stencilOwner = &root;

  ASSERT_EQ(filter->PrepareFrame(frame, &pass), 1);
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), filter->GetFrameBufferName());
  EXPECT_EQ(pass.stencilOwner, filter) << "the walk draws into the capture";
  const uint32_t first = filter->GetFrameBufferName();
  ASSERT_EQ(filter->PrepareFrame(frame, &pass), 1);
  EXPECT_EQ(filter->GetFrameBufferName(), first) << "same size: the capture is kept";
  // Never reached by the walk: the capture goes back to the target.
  filter->FinishFrame(&pass);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, target);
  EXPECT_EQ(pass.stencilOwner, &root);

  // Wider than any driver takes: no capture, the frame stays on its target, logged once.
  frame.extensionLeft = 1 << 20;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(filter->PrepareFrame(frame, &pass), 0);
    EXPECT_EQ(filter->GetFrameBufferName(), CSurf::kNoGLName);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, target);
    EXPECT_EQ(pass.stencilOwner, &root);
  }
  int lines = 0;
  for (const std::string& line : reports.LogLines()) {
    if (line.find("drawn without blur") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Alpha 0 through an ancestor: nothing is taken.
  frame.extensionLeft = 0;
  root.SetAlpha(0, 1);
  EXPECT_EQ(filter->PrepareFrame(frame, &pass), 0);
  EXPECT_EQ(filter->GetFrameBufferName(), CSurf::kNoGLName);
}

}  // namespace
