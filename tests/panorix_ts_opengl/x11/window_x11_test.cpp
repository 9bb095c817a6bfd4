// The viewer's real X11 window under Xvfb, moved and resized by xdotool and measured by
// xwininfo: the saved placement byte for byte, restored at the next start, and /FULL.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_tools.h"

namespace {

using viewertest::ExpectCleanEnd;
using viewertest::MeasureWindow;
using viewertest::ReadProcFile;
using viewertest::RunCommand;
using viewertest::ViewerProcess;
using viewertest::WindowGeometry;

std::map<std::string, std::string> X11Env() {
  return {{"XDG_DATA_HOME", viewertest::PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}};
}

// The viewer's window id, once it is mapped (a sanitizer build beside a full parallel run
// can take well over ten seconds to start).
std::string FindWindow() {
  for (int i = 0; i < 600; ++i) {
    const std::string id = viewertest::FindWindowNow(0, "PANORIX");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string();
}

std::vector<uint8_t> PlacementBytes() {
  std::ifstream in(viewertest::ViewerDataFolder() + "/VIEWER.placement", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int32_t Word(const std::vector<uint8_t>& bytes, int index) {
  return static_cast<int32_t>(bytes[4 * index] | bytes[4 * index + 1] << 8 |
                              bytes[4 * index + 2] << 16 |
                              static_cast<uint32_t>(bytes[4 * index + 3]) << 24);
}

TEST(ViewerX11, MovesAndResizesAreSavedAndRestored) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  std::remove((viewertest::ViewerDataFolder() + "/VIEWER.placement").c_str());
  {
    ViewerProcess viewer({"/WNDDX:400"}, X11Env());
    ASSERT_TRUE(viewer.Started());
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty()) << viewer.Output();
    const WindowGeometry first = MeasureWindow(id);
    EXPECT_EQ(first.width, 400);
    EXPECT_EQ(first.height, 576);
    RunCommand("xdotool windowmove " + id + " 120 80");
    RunCommand("xdotool windowsize " + id + " 500 350");
    // Saved once the moves and resizes have rested; under load that can take many seconds.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 600; ++i) {
      bytes = PlacementBytes();
      if (bytes.size() == 44 && Word(bytes, 9) - Word(bytes, 7) == 500 &&
          Word(bytes, 10) - Word(bytes, 8) == 350 && Word(bytes, 7) == 120) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(bytes.size(), 44u) << viewer.Output();
    EXPECT_EQ(Word(bytes, 0), 44);
    EXPECT_EQ(Word(bytes, 2), 1) << "shown normally";
    EXPECT_EQ(Word(bytes, 7), 120);
    EXPECT_EQ(Word(bytes, 8), 80);
    EXPECT_EQ(Word(bytes, 9), 620);
    EXPECT_EQ(Word(bytes, 10), 430);
    ExpectCleanEnd(viewer);
  }
  {
    // The next start opens where the last one was left.
    ViewerProcess viewer({}, X11Env());
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty()) << viewer.Output();
    const WindowGeometry restored = MeasureWindow(id);
    EXPECT_EQ(restored.x, 120);
    EXPECT_EQ(restored.y, 80);
    EXPECT_EQ(restored.width, 500);
    EXPECT_EQ(restored.height, 350);
    ExpectCleanEnd(viewer);
  }
}

// The height is read only with the width: a width out of range leaves both at their default.
TEST(ViewerX11, AnIgnoredWidthTakesTheHeightWithIt) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  std::remove((viewertest::ViewerDataFolder() + "/VIEWER.placement").c_str());
  ViewerProcess viewer({"/WNDDX:99999", "/WNDDY:500"}, X11Env());
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty()) << viewer.Output();
  const WindowGeometry size = MeasureWindow(id);
  EXPECT_EQ(size.width, 1024);
  EXPECT_EQ(size.height, 576);
  ExpectCleanEnd(viewer);
}

TEST(ViewerX11, FullScreenIsABorderlessWindowOfTheScreenAtTheOrigin) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  ViewerProcess viewer({"/FULL", "/WNDDX:300", "/WNDDY:200"}, X11Env());
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty()) << viewer.Output();
  const WindowGeometry full = MeasureWindow(id);
  EXPECT_EQ(full.x, 0);
  EXPECT_EQ(full.y, 0);
  // run_under_xvfb.sh makes a 1280 x 1024 screen.
  EXPECT_EQ(full.width, 1280);
  EXPECT_EQ(full.height, 1024);
  ExpectCleanEnd(viewer);
}

// A display that goes away mid-run ends the viewer with status 1, promptly: it never hangs
// on the dead connection. The viewer runs on a second Xvfb of its own, which is stopped.
TEST(ViewerX11, ADisplayThatGoesAwayEndsTheViewerWithAFailure) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    dup2(ready[1], 3);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char number[16] = {};
  const ssize_t got = read(ready[0], number, sizeof number - 1);
  close(ready[0]);
  ASSERT_GT(got, 0) << "the second Xvfb did not start";
  const std::string display = ":" + std::to_string(std::atoi(number));
  // The viewer gets the display once a client can use it, so that a slow start of the
  // server is not taken for the viewer's failure.
  bool usable = false;
  for (int i = 0; i < 200 && !usable; ++i) {
    usable = !RunCommand("DISPLAY=" + display + " xdotool getdisplaygeometry 2>/dev/null").empty();
    if (!usable) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(usable) << "the second Xvfb (" << display << ") accepts no client";

  auto env = X11Env();
  env["DISPLAY"] = display;
  ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150"}, env);
  ASSERT_TRUE(viewer.Started());
  bool mapped = false;
  for (int i = 0; i < 150 && !mapped; ++i) {
    mapped = !RunCommand("DISPLAY=" + display +
                         " xdotool search --onlyvisible --name '^PANORIX$' 2>/dev/null")
                  .empty();
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(mapped) << viewer.Output();

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  int code = -1;
  ASSERT_TRUE(viewer.WaitExit(20000, &code)) << "still running after its display went away";
  EXPECT_EQ(code, 1) << viewer.Output();
}

// The children of `parent` named `name` (their comm).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// A process that exists and is no zombie.
bool Alive(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// SIGTERM and SIGINT end the viewer while the box of a closed connection is up, and the
// box's own process goes with it.
TEST(ViewerX11, TerminationWhileTheClosedBoxIsUpEndsTheViewerAndTheBox) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"zenity:zenity"}));
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    // A port nothing listens on: the handed-over connection fails and the box comes up.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    ViewerProcess viewer({"/LOOPBACK:" + std::to_string(ntohs(address.sin_port)), "/WNDDX:200",
                          "/WNDDY:150"},
                         X11Env());
    ASSERT_TRUE(viewer.Started());
    std::vector<pid_t> box;
    ASSERT_TRUE(viewer.WaitFor(120000, [&] {
      box = ChildrenNamed(viewer.Pid(), "zenity");
      return !box.empty();
    })) << viewer.Output();
    kill(viewer.Pid(), signalNumber);
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(60000, &code)) << "the viewer outlived the signal with its box up";
    EXPECT_NE(viewer.Output().find("The Connection to the System has been Closed"),
              std::string::npos) << viewer.Output();
    EXPECT_EQ(viewer.Output().find("AddressSanitizer"), std::string::npos) << viewer.Output();
    for (const pid_t pid : box) {
      EXPECT_TRUE(viewertest::WaitUntil(10000, [&] { return !Alive(pid); }))
          << "the box's process " << pid << " outlived the viewer";
      if (Alive(pid)) kill(pid, SIGKILL);
    }
  }
}

}  // namespace
