/*
 * Checks how CGLProgram builds, looks up and frees shader programs, how CGLVertexAttribEnabler
 * switches attribute arrays on and off, and how the batch table counts and sorts. BuildProgram
 * hands out small handles starting at 1, and lookups take such a handle, while GetProgram
 * translates it to GL's own name. Failures appear as return values, text on stdout or recorded
 * assertions, so the tests watch all three. The batch table is plain memory, and its test runs
 * without a GL context.
 */
#include "gl_program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "dibdc.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "gl_vbo.h"
#include "textured_draw.h"

namespace {

using kttest::GLTest;

// The stray plus sign is the point of this source: it must stay a syntax error so that the vertex
// stage fails to compile.
const char kBrokenVertexSource[] =
    "attribute vec3 a_position;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_position, 1.0) +;\n"
    "}\n";

// The uniform is declared but not read, so it is not active in the linked program and has no
// location.
const char kUnusedUniformFragmentSource[] =
    "uniform vec4 u_unused;\n"
    "void main() {\n"
    "  gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n"
    "}\n";

class GLProgramTest : public GLTest {};

TEST_F(GLProgramTest, FailedCompilePrintsTheLogAndTheDrawsBecomeNoOps) {
  // Something was drawn with a good program before; a failed one must not reuse it.
  kttest::TexturedDraw good;
  CKTDibDC surface(8, 8);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  CVBO quad;
  quad.UpdateTexturedRect(0, 0, 8, 8, texture, 0, nullptr);
  ASSERT_TRUE(good.Draw(quad, *texture, gl().Width(), gl().Height()));

  struct BrokenDraw : CGLProgram {
    // The fragment source is good, so the failure comes from the vertex stage alone. The build
    // runs while the object is constructed, which is why stdout is captured before broken is
    // declared.
    int handle = BuildProgram(kBrokenVertexSource, kttest::kTexturedFragmentSource);
  };
  testing::internal::CaptureStdout();
  BrokenDraw broken;
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this tests that the text begins with the
  // prefix.
  EXPECT_EQ(printed.rfind("ERROR: ", 0), 0u) << printed;
  EXPECT_NE(printed.find(":shader:\n"), std::string::npos) << printed;
  // The message without a driver log is 19 characters long, so anything longer must carry text
  // from the driver.
  EXPECT_GT(printed.size(), std::string("ERROR: 1:shader:\n\n\n").size()) << "driver log missing";

  EXPECT_EQ(broken.handle, 1);  // keeps its place
  // A failed build still holds a GL program name, so GetProgram cannot tell whether a handle may
  // be drawn with; IsUsable can.
  EXPECT_NE(broken.GetProgram(1), -1);
  EXPECT_FALSE(broken.IsUsable(1));
  EXPECT_EQ(broken.GetUniformLocation(1, "u_mvp"), -1);
  EXPECT_EQ(broken.GetAttribLocation(1, "a_position"), -1);

  // The refused UseProgram must leave the current program as it was. Callers therefore have to
  // heed its result, or they would draw with whatever program came before.
  GLint before = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &before);
  ClearFrame();
  EXPECT_FALSE(broken.UseProgram(1));
  GLint after = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(gl().PixelAt(2, 2), 0u);
  texture->Release();
  // TearDown checks that no GL error was raised on the way.
}

TEST_F(GLProgramTest, LinkedProgramLooksUpItsNamesAndDeletesItsHandles) {
  GLuint programName = 0;
  {
    // The inner block ends the life of draw, so that the name saved from it can be tested after
    // the destructor has run.
    kttest::TexturedDraw draw;
    ASSERT_TRUE(draw.IsUsable(1));
    EXPECT_EQ(draw.GetAttribLocation(1, "a_position"), 0);  // bound before linking
    EXPECT_EQ(draw.GetAttribLocation(1, "a_texCoord"), 1);
    // The linker picks uniform locations, so only the sign is checked, unlike the attributes,
    // whose numbers are fixed.
    EXPECT_GE(draw.GetUniformLocation(1, "u_mvp"), 0);
    EXPECT_EQ(draw.GetUniformLocation(1, "u_missing"), -1);
    for (int handle = 2; handle <= CGLProgram::kHandleCount; ++handle) {
      EXPECT_EQ(draw.GetProgram(handle), -1);
    }
    programName = static_cast<GLuint>(draw.GetProgram(1));
    EXPECT_TRUE(glIsProgram(programName));

    struct UnusedUniform : CGLProgram {
      int handle = BuildProgram(kttest::kTexturedVertexSource, kUnusedUniformFragmentSource);
    } unused;
    const int location = unused.GetUniformLocation(unused.handle, "u_unused");
    EXPECT_EQ(location, -1);
    ASSERT_TRUE(unused.UseProgram(unused.handle));
    glUniform4f(location, 1, 1, 1, 1);  // GL ignores location -1 without an error
    // GL keeps a deleted program alive for as long as it is current, so it is unbound before its
    // owner is destroyed.
    glUseProgram(0);
  }
  EXPECT_FALSE(glIsProgram(programName));
  { CGLProgram neverBuilt; }  // deletes nothing (no GL error)
}

// Handles count up from 1 to kHandleCount. One build more returns 0, which is thus no valid
// handle, and raises a single assertion.
TEST_F(GLProgramTest, TenthProgramIsRefused) {
  kttest::ReportRecorder reports;
  CGLProgram programs;
  for (int i = 1; i <= CGLProgram::kHandleCount; ++i) {
    EXPECT_EQ(programs.BuildProgram(kttest::kTexturedVertexSource,
                                    kttest::kTexturedFragmentSource), i);
  }
  EXPECT_EQ(programs.BuildProgram(kttest::kTexturedVertexSource,
                                  kttest::kTexturedFragmentSource), 0);
  EXPECT_EQ(reports.AssertionCount(), 1);
}

TEST_F(GLProgramTest, AttributeScopeDisablesWhatItEnabledInOrder) {
  auto enabled = [](GLuint index) {
    GLint value = 0;
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
    return value != 0;
  };
  {
    CGLVertexAttribEnabler scope;
    scope.Enable(0);
    scope.Enable(1);
    scope.Enable(2);
    // A lookup that failed gives -1, which may be passed straight in: it is skipped and the count
    // stays at 3.
    scope.Enable(-1);  // a name the program lacks
    EXPECT_EQ(scope.GetCount(), 3u);
    EXPECT_TRUE(enabled(0) && enabled(1) && enabled(2));
  }
  EXPECT_FALSE(enabled(0) || enabled(1) || enabled(2));

  kttest::ReportRecorder reports;
  {
    CGLVertexAttribEnabler full;
    // Repeated indexes take an entry each, so 17 calls over indexes 0 to 7 overrun the list by
    // one. The last call asserts and is not recorded, yet index 0 is still disabled at the end
    // through its earlier entries.
    for (int i = 0; i < 17; ++i) full.Enable(i % 8);
    EXPECT_EQ(full.GetCount(), CGLVertexAttribEnabler::kCapacity);
  }
  EXPECT_EQ(reports.AssertionCount(), 1);
  for (GLuint i = 0; i < 8; ++i) EXPECT_FALSE(enabled(i));
}

TEST(GLProgramBatch, TableCountsSortsAndRefusesThe129th) {
  kttest::ReportRecorder reports;
  CGLProgram table;
  Matrix4 matrix = {};
  matrix[15] = 1;
  // The counting calls measure the run at the front of the table. The keys 5, 5, -3 give 2, and
  // the later 5 is not counted. The first value runs 1, 1, 2, which also gives 2, while the values
  // that are alike in all entries give 5.
  const int keys[] = {5, 5, -3, 7, 5};
  for (int i = 0; i < 5; ++i) {
    const int values[6] = {keys[i] == 5 ? 1 : i, 0, 9, 0, 0, 0};
    EXPECT_EQ(table.AddBatchEntry(keys[i], values, i, matrix), i + 1);
  }
  EXPECT_EQ(table.GetLargestBatchKey(), 7);
  EXPECT_EQ(table.CountBatchRunByKey(), 2);
  EXPECT_EQ(table.CountBatchRunBySecond(), 2);
  EXPECT_EQ(table.CountBatchRunByFourth(), 5);
  // Sorts by signed key, ascending and stable: the entries with key 5 were added with extra 0, 1
  // and 4 and keep that order at places 1 to 3. The front run is then the lone -3.
  table.SortBatchEntries();
  const int sortedKeys[] = {-3, 5, 5, 5, 7};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table.GetBatchEntry(i).key, sortedKeys[i]);
  EXPECT_EQ(table.GetBatchEntry(1).extra, 0);  // equal keys keep their order
  EXPECT_EQ(table.GetBatchEntry(3).extra, 4);
  EXPECT_EQ(table.CountBatchRunByKey(), 1);

  table.ResetBatch();
  EXPECT_EQ(table.GetBatchCount(), 0);
  EXPECT_EQ(table.GetLargestBatchKey(), -1);
  const int values[6] = {};
  for (int i = 0; i < CGLProgram::kBatchCapacity; ++i) table.AddBatchEntry(i, values, 0, matrix);
  EXPECT_EQ(reports.AssertionCount(), 0);
  // A full table returns its unchanged count and asserts. The refused key 999 leaves no trace in
  // the largest key either.
  EXPECT_EQ(table.AddBatchEntry(999, values, 0, matrix), CGLProgram::kBatchCapacity);
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(table.GetLargestBatchKey(), CGLProgram::kBatchCapacity - 1);
}

}  // namespace
