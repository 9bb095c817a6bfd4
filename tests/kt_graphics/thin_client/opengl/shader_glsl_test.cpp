// Every program text of the shader set through the offline GLSL 1.10 check.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "glsl_validator.h"
#include "shader_common.h"
#include "test_support.h"

namespace {

TEST(ShaderSetGLSL, EveryProgramIsValidDesktopGLSL110) {
  ASSERT_TRUE(kttest::ProgramAvailable("glslangValidator", "glslang-tools"));
  std::set<const char*> checked;  // texts shared by several programs are checked once
  int programs = 0;
  for (const ShaderProgramSource* source : AllShaderProgramSources()) {
    ++programs;
    for (const auto& [stage, text] : {std::pair<const char*, const char*>{"vert", source->vertex},
                                      {"frag", source->fragment}}) {
      if (!checked.insert(text).second) continue;
      std::string report;
      EXPECT_EQ(kttest::ValidateGLSL(text, stage, &report), 0)
          << source->name << " (" << stage << ")\n" << report;
    }
  }
  // The 57 programs the set builds (seven of them video, three window passes), the two
  // rotated panel variants and the three vertex programs of the controller-sent ones, each
  // with a controller-style fragment program.
  EXPECT_EQ(programs, 62);
}

}  // namespace
