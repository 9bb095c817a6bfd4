// Every GLSL source this library's tests hold, checked offline by the reference compiler.
#include <gtest/gtest.h>

#include <string>

#include "glsl_validator.h"
#include "test_support.h"
#include "textured_draw.h"

namespace {

struct GLSLSource {
  const char* name;
  const char* stage;  // the file extension that tells glslang the stage
  const char* text;
};

const GLSLSource kSources[] = {
    {"textured", "vert", kttest::kTexturedVertexSource},
    {"textured", "frag", kttest::kTexturedFragmentSource},
};

TEST(GLSLSources, EveryHeldSourceIsValidDesktopGLSL110) {
  ASSERT_TRUE(kttest::ProgramAvailable("glslangValidator", "glslang-tools"));
  for (const GLSLSource& source : kSources) {
    std::string report;
    EXPECT_EQ(kttest::ValidateGLSL(source.text, source.stage, &report), 0)
        << source.name << "." << source.stage << "\n" << report;
  }
  // The check itself must be able to fail.
  EXPECT_NE(kttest::ValidateGLSL("void main() { gl_Position = vec4(1.0) +; }\n", "vert"), 0);
  // -d makes 1.10 the default: a 1.30 keyword is refused without #version.
  EXPECT_NE(kttest::ValidateGLSL("in vec4 p; void main() { gl_Position = p; }\n", "vert"), 0);
}

}  // namespace
