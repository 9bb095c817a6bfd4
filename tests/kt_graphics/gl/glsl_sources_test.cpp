// Every GLSL source this code holds, checked offline by the reference compiler
// (glslangValidator -d: a source without #version is desktop GLSL 1.10), so a driver
// that accepts more than the language allows cannot hide a mistake.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"
#include "textured_draw.h"

extern char** environ;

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

const char kValidator[] = "glslangValidator";

// Exit status of glslangValidator -d on the text, written to a file of the given stage.
int Validate(const std::string& text, const char* stage) {
  char pathTemplate[] = "/tmp/kt_glsl_XXXXXX";
  const int fd = mkstemp(pathTemplate);
  if (fd < 0) return -1;
  close(fd);
  const std::string path = std::string(pathTemplate) + "." + stage;
  std::rename(pathTemplate, path.c_str());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(kValidator), const_cast<char*>("-d"),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, kValidator, &actions, nullptr, argv, environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::remove(path.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GLSLSources, EveryHeldSourceIsValidDesktopGLSL110) {
  ASSERT_TRUE(kttest::ProgramAvailable(kValidator, "glslang-tools"));
  for (const GLSLSource& source : kSources) {
    EXPECT_EQ(Validate(source.text, source.stage), 0) << source.name << "." << source.stage;
  }
  // The check itself must be able to fail.
  EXPECT_NE(Validate("void main() { gl_Position = vec4(1.0) +; }\n", "vert"), 0);
  // -d makes 1.10 the default: a 1.30 keyword is refused without #version.
  EXPECT_NE(Validate("in vec4 p; void main() { gl_Position = p; }\n", "vert"), 0);
}

}  // namespace
