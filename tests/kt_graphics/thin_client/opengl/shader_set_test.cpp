// The set itself: creation order, every program built, deletion, global alpha.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gl_calls.h"
#include "shader_common.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "shader_text.h"
#include "shader_texture.h"

namespace {

using shadertest::ShaderSetTest;

// Checks the table of shader objects from creation to deletion. The fixture supplies a created
// set, and the tests look at its slots through GetShaderObject, count the usable program handles,
// then delete or clear the table and look again. Tests that empty the table must fill it before
// they end, because the fixture deletes the set afterwards. The last test builds a broken program
// on an owner of its own.
TEST_F(ShaderSetTest, EveryBuiltClassHasItsSlotAndEveryProgramLinks) {
  for (int slot = 0; slot < kShaderSlotCount; ++slot) {
    EXPECT_NE(GetShaderObject(static_cast<ShaderSlot>(slot)), nullptr) << slot;
  }
  // Programs per class as the table counts them; all nine handles of the large classes. The
  // controller-sent program objects keep theirs in slots of their own.
  struct Count {
    ShaderSlot slot;
    int programs;
  } const counts[] = {{kSlotAddMode, 1},  {kSlotTexture, 9},   {kSlotTextureColors, 2},
                      {kSlotTextureColorSwap, 1}, {kSlotText, 3}, {kSlotTextAlphaMap, 1},
                      {kSlotColor, 2},    {kSlotFill, 6},      {kSlotRGBA, 1},
                      {kSlotColorSat, 1}, {kSlotPanel, 1},     {kSlotPanelFade, 1},
                      {kSlotDisc, 2},     {kSlotRoundRect, 9}, {kSlotLight, 1},
                      {kSlotLED, 1},      {kSlotRoundGradient, 1}, {kSlotYUV422, 7},
                      {kSlotOES, 0},      {kSlotBlurKawase, 1}, {kSlotBlit, 2},
                      {kSlotEffects, 0},  {kSlotButtonGLSL, 0}, {kSlotLayerGLSL, 0}};
  // Handles start at 1, and both directions are checked: a count of 6 needs handles 1 to 6 usable
  // and the rest not. A count of 0 allows none.
  for (const Count& c : counts) {
    CGLProgram* object = GetShaderObject(c.slot);
    ASSERT_NE(object, nullptr);
    for (int handle = 1; handle <= CGLProgram::kHandleCount; ++handle) {
      EXPECT_EQ(object->IsUsable(handle), handle <= c.programs) << c.slot << " handle " << handle;
    }
  }
  for (int p = CShaderRoundRect::kNineFill; p < CShaderRoundRect::kProgramCount; ++p) {
    EXPECT_TRUE(ShaderRoundRect()->GetProgram(static_cast<CShaderRoundRect::Program>(p)).Use()) << p;
  }
  EXPECT_EQ(GetGlobalAlpha(), 0);
}

}  // namespace

namespace {

TEST_F(ShaderSetTest, DeletingTwiceDeletesNothingTheSecondTime) {
  DeleteShaderSet();
  for (int slot = 0; slot < kShaderSlotCount; ++slot) {
    EXPECT_EQ(GetShaderObject(static_cast<ShaderSlot>(slot)), nullptr);
  }
  // Reset after the first deletion, so that only buffer deletions made by the second one are
  // counted.
  ResetGLCallCounts();
  DeleteShaderSet();
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 0u);
  CreateShaderSet();  // for the fixture's own deletion
}

TEST_F(ShaderSetTest, ClearForgetsWithoutDeleting) {
  CGLProgram* kept[kShaderSlotCount];
  // The pointers are saved before the clear, which empties the slots and would leave no other way
  // to reach all the objects.
  for (int slot = 0; slot < kShaderSlotCount; ++slot) kept[slot] = GetShaderObject(static_cast<ShaderSlot>(slot));
  CShaderFill* fill = ShaderFill();
  ClearShaderSet();
  EXPECT_EQ(ShaderFill(), nullptr);
  // Every object goes back for the fixture's deletion.
  for (int slot = 0; slot < kShaderSlotCount; ++slot) SetShaderObject(static_cast<ShaderSlot>(slot), kept[slot]);
  EXPECT_EQ(ShaderFill(), fill);
  // The buffer name is still known to GL, so clearing the table did not free the quad.
  EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(fill->GetRectQuad())));
}

}  // namespace

namespace {

TEST_F(ShaderSetTest, AProgramThatFailsToCompileIsSkippedWithoutGLErrors) {
  // The stray + before the semicolon is a syntax error in the vertex text; the fragment text is
  // plain.
  const ShaderProgramSource broken = {
      "broken", "attribute vec4 a_Position;\nvoid main() { gl_Position = a_Position +; }\n",
      "void main() { gl_FragColor = vec4(1.0); }\n", {{0, "a_Position"}}, 1,
      {"u_MVPMatrix", "u_Alpha"}, {"a_Position"}};
  CGLProgram owner;
  const ShaderProgram program = BuildShaderProgram(owner, broken);
  EXPECT_EQ(program.handle, 1);  // it keeps its place
  EXPECT_FALSE(program.Use());
  EXPECT_EQ(program.uniform[0], -1);
  EXPECT_EQ(program.attribute[0], -1);
  ResetGLCallCounts();
  // Index 1 is u_Alpha, whose location is -1 as nothing was linked.
  GLUniform1f(program.uniform[1], 0.5f);  // a lookup of -1 makes no call
  EXPECT_EQ(GetGLCallCounts().uniformSends, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
