// Changes that must reach the screen on their own, in the viewer's real X11 window under
// Xvfb: the peer (x11/still_page_peer.py) shows a page on which nothing moves, then sends
// one change at a time; each must show without any other redraw to carry it. The times
// from the peer's answered ping to the picture are printed, not judged (bench/ holds
// timing). Among the changes, a GLSL program the viewer's vetter refuses leaves its
// surface blank while the page goes on drawing the next change.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listening_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The peer with its standard input and output on pipes; its lines collected by a thread.
class StillPagePeer {
 public:
  StillPagePeer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::vector<std::string> args = {
        "/usr/bin/python3", std::string(KT_SOURCE_ROOT) + "/tests/panorix_ts_opengl/x11/still_page_peer.py",
        "--port", "0", "--folder", viewertest::PrivateDataHome(), "--record",
        viewertest::PrivateDataHome() + "/still_page.jsonl"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
    char line[256] = {};
    if (pid_ > 0 && output_ != nullptr && fgets(line, sizeof(line), output_) != nullptr) {
      std::sscanf(line, "LISTENING 127.0.0.1 %u", &port_);
    }
    if (output_ != nullptr) reader_ = std::thread([this] { Read(); });
  }
  ~StillPagePeer() {
    if (input_ != nullptr) fclose(input_);
    viewertest::EndListeningPeer(pid_);
    if (reader_.joinable()) reader_.join();
    if (output_ != nullptr) fclose(output_);
  }
  unsigned port() const { return port_; }
  void Step(const std::string& name) {
    std::fprintf(input_, "STEP %s\n", name.c_str());
    std::fflush(input_);
  }
  // When `line` was printed, or a default time point when it was not (yet).
  Clock::time_point When(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& seen : lines_) {
      if (seen.first == line) return seen.second;
    }
    return {};
  }
  bool Has(const std::string& line) { return When(line) != Clock::time_point(); }

 private:
  void Read() {
    char line[256];
    while (fgets(line, sizeof(line), output_) != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(viewertest::TrimLine(line), Clock::now());
    }
  }
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
  unsigned port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> lines_;
};

struct Rgb {
  int r, g, b;
};

bool Near(const std::string& pixel, Rgb want, int tolerance) {
  int r = 0, g = 0, b = 0;
  if (std::sscanf(pixel.c_str(), "%d %d %d", &r, &g, &b) != 3) return false;
  return std::abs(r - want.r) <= tolerance && std::abs(g - want.g) <= tolerance &&
         std::abs(b - want.b) <= tolerance;
}

// Polls the window until (x, y) is near `want`; the time it was first seen, or a default
// time point at the deadline.
Clock::time_point WaitForPixel(const std::string& window, int x, int y, Rgb want, int tolerance,
                               int ms, std::string* last) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    *last = viewertest::PixelNow(window, x, y);
    if (Near(*last, want, tolerance)) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// The page's colours (the peer's, as RGB).
constexpr Rgb kPageBg{0x20, 0x20, 0x20};
constexpr Rgb kWindowBg{0x10, 0x20, 0x60};
constexpr Rgb kWindowBgB{0xA0, 0xA0, 0x10};

TEST(StillPageX11, EachChangeReachesTheScreenWithoutAnotherRedraw) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "ffmpeg:ffmpeg"}));
  StillPagePeer peer;
  ASSERT_NE(peer.port(), 0u) << "the still-page peer did not start";
  viewertest::ViewerProcess viewer(
      {"/WNDDX:320", "/WNDDY:240", "/LOOPBACK:" + std::to_string(peer.port())},
      {{"XDG_DATA_HOME", viewertest::PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(viewer.Started());
  const std::string id = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(id.empty()) << viewer.Output();
  std::string last;
  // The page as first drawn: the rectangle red, both GLSL surfaces in their first
  // programs' colours once vetted, the picture not yet there, the window's colour below.
  const struct {
    int x, y;
    Rgb want;
    const char* what;
  } initial[] = {{40, 40, {0xE0, 0, 0}, "rectangle"},
                 {110, 40, {40, 40, 220}, "GLSL layer"},
                 {180, 40, {200, 60, 200}, "GLSL button"},
                 {250, 40, kPageBg, "image store without its picture"},
                 {40, 120, kPageBg, "GLSL layer without a program"},
                 {160, 200, kWindowBg, "window background"}};
  for (const auto& p : initial) {
    EXPECT_NE(WaitForPixel(id, p.x, p.y, p.want, 12, 60000, &last), Clock::time_point())
        << p.what << ": " << last << "\n" << viewer.Output();
  }
  ASSERT_FALSE(HasFailure());

  const struct {
    const char* step;
    int x, y;
    Rgb want;
    int tolerance;
  } steps[] = {
      {"reconfigure", 40, 40, {0, 0xE0, 0}, 12},     // 21147 on a rectangle
      {"layer", 110, 40, {230, 220, 30}, 12},        // a program still to be vetted
      {"button", 180, 40, {30, 200, 200}, 12},       // the same for a GLSL button
      {"picture", 250, 40, {240, 140, 20}, 12},      // the store item the surface names
      {"refused", 40, 120, kPageBg, 0},              // refused: stays blank
      {"background", 160, 200, kWindowBgB, 12},      // 21142: the page goes on drawing
      {"media", 110, 120, {48, 128, 240}, 24},       // a decoded picture of the playback
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    peer.Step(s.step);
    const std::string handled = std::string("HANDLED ") + s.step;
    const auto sent = Clock::now();
    // The pixels are watched from the send on: waiting for the answer first (polled every
    // 100 ms) put the poll's own wait into the figures.
    const auto shown = WaitForPixel(id, s.x, s.y, s.want, s.tolerance, 20000, &last);
    ASSERT_TRUE(viewertest::WaitUntil(30000, [&] { return peer.Has(handled); }))
        << viewer.Output();
    if (shown == Clock::time_point()) {
      // The next change's frame shows it: the later steps still say what they show.
      ADD_FAILURE() << "never drawn: " << last << "\n" << viewer.Output();
      continue;
    }
    auto ms = [](Clock::duration d) {
      return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // The answer is read by the peer's 10 ms poll, so the picture can come first.
    std::printf("%s: on screen %lld ms after it was sent, %lld ms after the viewer answered its ping\n",
                s.step, ms(shown - sent), ms(shown - peer.When(handled)));
  }
  EXPECT_TRUE(Near(viewertest::PixelNow(id, 40, 120), kPageBg, 0)) << "the refused program draws nothing";
  EXPECT_TRUE(viewer.StillRunning());
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
  std::ifstream in(viewertest::ViewerDataFolder() + "/viewer.log", std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE((viewer.Output() + logged).find("controller program refused"), std::string::npos)
      << "the refusal is logged";
}

// Under load the vetting child of a plain program can run out of time: a viewer whose first
// child says it is ready and then never answers (a copy of the viewer beside a vetting
// program that is so the first time and the real one after) still draws the page's GLSL
// layer and button in their programs' colours, the one that timed out once vetted again.
TEST(StillPageX11, AProgramWhoseFirstVettingTimesOutIsDrawnOnceVettedAgain) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "ffmpeg:ffmpeg"}));
  char pattern[] = "/tmp/kt_slow_vet_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string viewerCopy = folder + "/PANORIX_TS_OPENGL";
  const std::string real = std::string(KT_VIEWER_BINARY);
  const std::string realVet = real.substr(0, real.rfind('/') + 1) + "PANORIX_GLSL_VET";
  ASSERT_EQ(std::system(("cp '" + real + "' '" + viewerCopy + "'").c_str()), 0);
  {
    std::ofstream vet(folder + "/PANORIX_GLSL_VET");
    vet << "#!/bin/sh\n"
        << "if mkdir \"$(dirname \"$0\")/first\" 2>/dev/null; then echo ready; exec sleep 600; fi\n"
        << "exec '" << realVet << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod((folder + "/PANORIX_GLSL_VET").c_str(), 0755), 0);
  struct Cleanup {
    std::string folder;
    ~Cleanup() { std::system(("rm -rf '" + folder + "'").c_str()); }
  } cleanup{folder};

  StillPagePeer peer;
  ASSERT_NE(peer.port(), 0u) << "the still-page peer did not start";
  // viewer.log is shared with the test before, whose page has a program that is refused:
  // only what this viewer adds counts.
  const std::string logPath = viewertest::ViewerDataFolder() + "/viewer.log";
  std::streamoff logStart = 0;
  {
    std::ifstream before(logPath, std::ios::binary | std::ios::ate);
    if (before) logStart = before.tellg();
  }
  viewertest::ViewerProcess viewer(
      {"/WNDDX:320", "/WNDDY:240", "/LOOPBACK:" + std::to_string(peer.port())},
      {{"XDG_DATA_HOME", viewertest::PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}}, -1, -1,
      viewerCopy);
  ASSERT_TRUE(viewer.Started());
  const std::string id = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(id.empty()) << viewer.Output();
  std::string last;
  // The first child's start, its 2 s, the pause and the second child: well inside a minute.
  EXPECT_NE(WaitForPixel(id, 110, 40, {40, 40, 220}, 12, 60000, &last), Clock::time_point())
      << "GLSL layer: " << last << "\n" << viewer.Output();
  EXPECT_NE(WaitForPixel(id, 180, 40, {200, 60, 200}, 12, 60000, &last), Clock::time_point())
      << "GLSL button: " << last << "\n" << viewer.Output();
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
  std::ifstream in(logPath, std::ios::binary);
  in.seekg(logStart);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  const std::string all = viewer.Output() + logged;
  EXPECT_NE(all.find("controller program not vetted yet: compiling and linking took over"),
            std::string::npos) << all;
  EXPECT_EQ(all.find("controller program refused"), std::string::npos) << all;
}

}  // namespace
