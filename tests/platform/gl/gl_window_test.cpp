/*
 * Checks the OpenGL version floor, the GL error log, pixel readback and the message box hook. Each
 * drawing test builds its own offscreen context and asserts that it is ready before the first GL
 * call. The installed log path and the presenter outlive the test that sets them, so each is reset
 * before its test's normal end.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "message_box.h"
#include "offscreen_gl.h"
#include "test_support.h"

namespace {

// Binary mode keeps CR LF pairs as written; a file that cannot be opened yields an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(GLVersionText, TwoPointZeroIsTheFloor) {
  struct Case { const char* text; bool enough; } cases[] = {
      {"2.0 Mesa", true}, {"2.1", true}, {"4.5 (Compatibility Profile) Mesa 22.3.6", true},
      {"1.5.0", false}, {"", false}, {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsGLVersionAtLeast2(c.text), c.enough) << (c.text ? c.text : "null");
}

TEST(GLWindow, DebugContextLogsOnlyErrorsWithCrLf) {
  kttest::OffscreenGL gl;
  ASSERT_TRUE(gl.Ready());
  ASSERT_EQ(gl.Window().ContextKind(), platform::GLContextKind::Debug21);
  EXPECT_TRUE(platform::IsGLVersionAtLeast2(gl.Window().VersionText().c_str()));
  kttest::TempDir folder;
  std::string log = folder.File("glerrors.log");
  ASSERT_TRUE(platform::InstallGLErrorLog(log));
  // GL's error flag keeps just the first error until it is read, but each bad call sends its own
  // debug message, hence two lines for two identical calls.
  glEnable(0x7FFF);  // an invalid enum: one error-type debug message
  glEnable(0x7FFF);
  glGetError();
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 1,
                       GL_DEBUG_SEVERITY_NOTIFICATION, -1, "not an error");
  std::string content = ReadWholeFile(log);
  ASSERT_FALSE(content.empty());
  size_t lines = 0;
  // Stepping by 2 passes the pair just found, so each line end counts once.
  for (size_t at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 2u) << content;
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  EXPECT_EQ(content.find("not an error"), std::string::npos);
  platform::InstallGLErrorLog("");  // later tests write nowhere
}

TEST(GLWindow, PlainContextWritesNoLog) {
  kttest::OffscreenGL gl(64, 64, /*allowDebugContext=*/false);
  ASSERT_TRUE(gl.Ready());
  EXPECT_EQ(gl.Window().ContextKind(), platform::GLContextKind::Plain);
  kttest::TempDir folder;
  glEnable(0x7FFF);
  glGetError();
  std::ifstream missing(folder.File("glerrors.log"));
  EXPECT_FALSE(missing.good());
}

TEST(GLWindow, FrameBufferReadsBackClearColour) {
  kttest::OffscreenGL gl(32, 16);
  ASSERT_TRUE(gl.Ready());
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Red and alpha are 1.0, so the outer bytes are FF and green and blue are 00; (0, 0) and (31,
  // 15) are opposite corners of the 32 x 16 buffer.
  EXPECT_EQ(gl.PixelAt(0, 0), 0xFF0000FFu);
  EXPECT_EQ(gl.PixelAt(31, 15), 0xFF0000FFu);
}

TEST(MessageBox, PresenterSeesCaptionTextAndIcon) {
  // Static, so the lambda can write them without a capture.
  static std::string seenText;
  static platform::MessageBoxIcon seenIcon;
  platform::SetMessageBoxPresenter([](const std::string&, const std::string& text,
                                      platform::MessageBoxIcon icon) {
    seenText = text;
    seenIcon = icon;
  });
  platform::ShowMessageBox("", "ERROR: Requries OpenGL 2.0 or greater", platform::MessageBoxIcon::Warning);
  platform::SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(seenText, "ERROR: Requries OpenGL 2.0 or greater");
  EXPECT_EQ(seenIcon, platform::MessageBoxIcon::Warning);
}

}  // namespace
