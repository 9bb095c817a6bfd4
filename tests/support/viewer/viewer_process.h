#pragma once
// The built viewer run as a child process for a test: its arguments, its environment (a
// private data folder, the offscreen driver unless told otherwise), an optional socket
// handed down as a descriptor, its output in a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "variant_suites.h"

extern char** environ;

namespace viewertest {

// A shell command line's standard output (empty when it cannot start).
inline std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

// GLVND's EGL library (Debian package libegl1) and Mesa's software driver (libgl1-mesa-dri).
constexpr const char* kKeptGLLibraries =
    "/lib/x86_64-linux-gnu/libEGL.so.1 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

// kKeptGLLibraries, and last the library that takes LD_PRELOAD out of the program's
// environment once they are in (tests/support/gl_preload_end.c, built with the test support
// in the build folder, above the built program's): the program's children do not load them
// again. Without it (a build of the program alone) the libraries alone.
inline std::string KeptGLPreload() {
  std::string build = KT_VIEWER_BINARY;
  build = build.substr(0, build.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  const std::string end = build + "/tests/support/libkt_gl_preload_end.so";
  return access(end.c_str(), R_OK) == 0 ? std::string(kKeptGLLibraries) + " " + end : kKeptGLLibraries;
}

class ViewerProcess {
 public:
  // `env` entries replace or add variables; an empty value removes one. `binary`: a copy of
  // the viewer elsewhere (it finds its vetting program beside itself).
  ViewerProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                int inheritFd = -1, int inheritAs = -1, const std::string& binary = KT_VIEWER_BINARY) {
    char pattern[] = "/tmp/kt_viewer_out_XXXXXX";
    const int outFd = mkstemp(pattern);
    outputPath_ = pattern;
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Every ASan finding fails the run, leaks at exit too; the suppressions name only leaks
    // inside system libraries, each with its reason. The EGL library and Mesa's driver are
    // unloaded when the window goes and leave the blocks they kept behind: loaded from the
    // start they stay, and so do their blocks (an unloaded library's frames have no name a
    // suppression could match). The caller's own options come first, so the GL variants'
    // shorter quarantine and stacks reach the viewer too; the two flags after them win.
    const auto callerAsan = vars.find("ASAN_OPTIONS");
    const std::string asanBefore =
        callerAsan == vars.end() || callerAsan->second.empty() ? "" : callerAsan->second + ":";
    vars["ASAN_OPTIONS"] = asanBefore + "detect_leaks=1:abort_on_error=1";
    vars["LSAN_OPTIONS"] = std::string("suppressions=") + KT_LSAN_SUPPRESSIONS + ":print_suppressions=0";
    vars["LD_PRELOAD"] = KeptGLPreload();
    // The launcher's discovery stays on loopback unless a test says otherwise.
    vars.emplace("KT_LAN_PROBE", "127.0.0.1:9");
    vars.emplace("KT_RELAY_HOST", "127.0.0.9");
    for (const auto& [key, value] : env) {
      if (value.empty()) {
        vars.erase(key);
      } else {
        vars[key] = value;
      }
    }
    // A viewer given a display uses it: the Xvfb variant must not leave out the suite that
    // starts it (a test binary's DISPLAY_FREE suites start theirs headless).
    if (vars.count("DISPLAY") != 0 || vars.count("WAYLAND_DISPLAY") != 0) {
      const std::string suite = kttest::ListedRunningSuite(".display-free-suites");
      EXPECT_TRUE(suite.empty()) << "suite " << suite << " starts a viewer on the display, but the Xvfb "
                                 << "variant leaves it out: start it with viewertest::HeadlessProcessEnv() "
                                 << "or take it off DISPLAY_FREE in its CMakeLists.txt";
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : vars) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    if (inheritFd >= 0) posix_spawn_file_actions_adddup2(&actions, inheritFd, inheritAs);
    started_ = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
  }
  ~ViewerProcess() {
    if (started_ && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    unlink(outputPath_.c_str());
  }

  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }

  // True when it exited within the time (grown as the suite's limits are: kttest::ScaledMs);
  // *code is its exit code (128 + signal when killed).
  bool WaitExit(int timeoutMs, int* code) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool StillRunning() {
    int status = 0;
    return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // SIGTERM, which the window system turns into a close.
  bool Terminate(int* code) {
    kill(pid_, SIGTERM);
    // The ASan viewer's exit (leak check included) is slow beside a full parallel run.
    return WaitExit(60000, code);
  }
  std::string Output() const {
    std::ifstream in(outputPath_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The arguments as other processes see them in /proc.
  std::string VisibleCommandLine() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (char& c : text) {
      if (c == '\0') c = ' ';
    }
    return text;
  }
  // Waits until `predicate` holds or the time (grown as WaitExit's) ran out.
  template <typename Predicate>
  bool WaitFor(int timeoutMs, Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      if (predicate()) return true;
      if (!StillRunning()) return predicate();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  std::string outputPath_;
};

// SIGTERM, and the clean end it must bring: exit code 0 and no sanitizer report.
inline void ExpectCleanEnd(ViewerProcess& viewer) {
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code)) << "the viewer did not end on SIGTERM";
  EXPECT_EQ(code, 0) << viewer.Output();
  EXPECT_EQ(viewer.Output().find("AddressSanitizer"), std::string::npos) << viewer.Output();
}

// The text of a /proc file; empty when the process went meanwhile (a stream would throw).
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return text;
  char buffer[1024];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Under a Mesa that offers OpenGL 1.4 alone the program refuses to start: exit code 1 and
// the message box's text in its output (a headless run's presenter writes it there).
inline ::testing::AssertionResult RefusesOpenGLBelow2(const std::vector<std::string>& args,
                                                      std::map<std::string, std::string> env,
                                                      int timeoutMs) {
  env["MESA_GL_VERSION_OVERRIDE"] = "1.4";
  ViewerProcess program(args, env);
  if (!program.Started()) return ::testing::AssertionFailure() << "did not start";
  int code = -1;
  if (!program.WaitExit(timeoutMs, &code)) {
    return ::testing::AssertionFailure() << "still running after " << timeoutMs << " ms";
  }
  const std::string output = program.Output();
  if (code != 1) return ::testing::AssertionFailure() << "exit code " << code << "\n" << output;
  if (output.find("ERROR: Requries OpenGL 2.0 or greater") == std::string::npos) {
    return ::testing::AssertionFailure() << "no refusal in the output\n" << output;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace viewertest
