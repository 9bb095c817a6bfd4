/*
 * Checks shader text by running glslangValidator as a child process and handing back its exit
 * code. The text goes to one temporary file and the child's standard output to another; both are
 * removed once the report has been read. A result of -1 means that no check took place or the
 * child did not exit normally.
 */
#include "glsl_validator.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kttest {

namespace {
const char kValidator[] = "glslangValidator";
}

int ValidateGLSL(const std::string& text, const char* stage, std::string* report) {
  char pathTemplate[] = "/tmp/kt_glsl_XXXXXX";
  const int fd = mkstemp(pathTemplate);
  if (fd < 0) return -1;
  close(fd);
  const std::string path = std::string(pathTemplate) + "." + stage;
  const std::string reportPath = std::string(pathTemplate) + ".txt";
  std::rename(pathTemplate, path.c_str());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, reportPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(kValidator), const_cast<char*>("-d"),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // Stays -1 when the spawn fails; WIFEXITED does not take that for a normal exit, so the function
  // returns -1 then too.
  int status = -1;
  if (posix_spawnp(&pid, kValidator, &actions, nullptr, argv, environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (report != nullptr) {
    std::ifstream in(reportPath);
    std::ostringstream text;
    text << in.rdbuf();
    *report = text.str();
  }
  std::remove(path.c_str());
  std::remove(reportPath.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kttest
