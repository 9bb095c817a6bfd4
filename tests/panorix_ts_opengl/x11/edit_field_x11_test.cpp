// The viewer's edit fields in its real X11 window under Xvfb, against the scripted
// controller (page and text entry from x11/edit_field_peer.py): xdotool clicks a field,
// types, moves the caret, deletes, tabs, selects, copies and pastes (Ctrl held down over the
// letter, so that the key-release path sees it), with xclip reading and filling the
// clipboard; a touch then opens the controller's text entry, where typing and Return
// answer with 20208. What the viewer sent is read from the controller's record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "listening_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::TrimLine;
using viewertest::ViewerProcess;

const std::string kPeer = std::string(KT_SOURCE_ROOT) + "/tests/panorix_ts_opengl/x11/edit_field_peer.py";

// The scripted controller on a free loopback port, recording into `record`; the viewer
// adopts the connection (/LOOPBACK:), so there is no primer and no login.
class ScriptedController {
 public:
  ScriptedController(const std::string& script, const std::string& record) {
    out_ = viewertest::SpawnListeningPeer(
        {"/usr/bin/python3", std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/scripted_controller.py",
         "--port", "0", "--no-primer", "--script", script, "--record", record},
        &pid_, &port_);
  }
  ~ScriptedController() {
    viewertest::EndListeningPeer(pid_);
    if (out_ != nullptr) fclose(out_);
  }
  ScriptedController(const ScriptedController&) = delete;
  ScriptedController& operator=(const ScriptedController&) = delete;
  unsigned port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned port_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The decoded reports; waits for one that equals `last`, `tries` times 50 ms and a decode.
std::vector<std::string> ReportsUntil(const std::string& record, const std::string& last,
                                      int tries = 40) {
  std::vector<std::string> lines;
  for (int i = 0; i < tries; ++i) {
    lines = Lines(TrimLine(RunCommand("/usr/bin/python3 " + kPeer + " reports " + record)));
    for (const std::string& line : lines) {
      if (line == last) return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lines;
}

// The text events (sub-code 21) of field `id`, as their UTF-16 units.
std::vector<std::string> TextsOf(const std::vector<std::string>& reports, int id) {
  std::vector<std::string> texts;
  const std::string prefix = "20185 " + std::to_string(id) + " 21 ";
  for (const std::string& line : reports) {
    if (line.compare(0, prefix.size(), prefix) == 0) texts.push_back(line.substr(prefix.size()));
  }
  return texts;
}

bool Has(const std::vector<std::string>& reports, const std::string& line) {
  for (const std::string& r : reports) {
    if (r == line) return true;
  }
  return false;
}

TEST(ViewerEditFieldX11, TypingTabsClipboardAndTheTextEntryReachTheController) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xclip:xclip"}));
  const std::string home = viewertest::PrivateDataHome();
  const std::string script = home + "/edit_field_script.json";
  const std::string record = home + "/edit_field.jsonl";
  std::remove(record.c_str());
  {
    std::ofstream out(script);
    out << RunCommand("/usr/bin/python3 " + kPeer + " script");
  }
  ScriptedController controller(script, record);
  ASSERT_NE(controller.port(), 0u);
  ViewerProcess viewer({"/WNDDX:640", "/WNDDY:480", "/LOOPBACK:" + std::to_string(controller.port())},
                       {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(viewer.Started());
  const std::string id = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(id.empty()) << viewer.Output();
  ASSERT_TRUE(viewertest::FocusWindow(id)) << "the window never got the keyboard focus";
  const std::string xdo = "xdotool ";

  // A click on field 201 focuses it (22); the page may still be on its way: click again.
  std::vector<std::string> reports;
  for (int i = 0; i < 20 && !Has(reports, "20185 201 22"); ++i) {
    RunCommand(xdo + "mousemove --window " + id + " 190 60 click 1");
    reports = ReportsUntil(record, "20185 201 22", 5);
  }
  ASSERT_TRUE(Has(reports, "20185 201 22")) << viewer.Output();
  // Typing, then Left and Delete: "ab" -> "a"; letters as keys also go out as 24.
  RunCommand(xdo + "type --delay 30 ab");
  RunCommand(xdo + "key --delay 30 Left Delete");
  reports = ReportsUntil(record, "20185 201 21 1 97");
  EXPECT_EQ(TextsOf(reports, 201), (std::vector<std::string>{"1 97", "2 97 98", "1 97"}));
  EXPECT_TRUE(Has(reports, "20185 201 24 65 0"));
  // Tab and Shift+Tab have no field to go to: reported as key 9, with Shift as modifier 1.
  RunCommand(xdo + "key --delay 30 Tab shift+Tab");
  reports = ReportsUntil(record, "20185 201 24 9 1");
  EXPECT_TRUE(Has(reports, "20185 201 24 9 0"));
  EXPECT_TRUE(Has(reports, "20185 201 24 9 1"));
  // Ctrl+A then Ctrl+C: xclip reads the copy.
  RunCommand(xdo + "keydown ctrl key a keyup ctrl");
  RunCommand(xdo + "keydown ctrl key c keyup ctrl");
  std::string copied;
  for (int i = 0; i < 50 && copied != "a"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    copied = TrimLine(RunCommand("xclip -selection clipboard -o 2>/dev/null"));
  }
  EXPECT_EQ(copied, "a");
  // xclip supplies what Ctrl+V pastes over the selection.
  // xclip stays behind to serve the selection: its output must not hold the pipe open.
  RunCommand("printf xyz | xclip -selection clipboard -i >/dev/null 2>&1");
  RunCommand(xdo + "keydown ctrl key v keyup ctrl");
  reports = ReportsUntil(record, "20185 201 21 3 120 121 122");
  EXPECT_EQ(TextsOf(reports, 201).back(), "3 120 121 122");

  // The touch rectangle makes the controller open the text entry: the field loses focus;
  // typing and Return answer with the dialog's id, result 1 and the text.
  RunCommand(xdo + "mousemove --window " + id + " 90 230 click 1");
  reports = ReportsUntil(record, "20185 201 23");
  EXPECT_TRUE(Has(reports, "20185 201 23"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RunCommand(xdo + "type --delay 30 hi");
  RunCommand(xdo + "key Return");
  reports = ReportsUntil(record, "20208 77 1 2 104 105");
  EXPECT_TRUE(Has(reports, "20208 77 1 2 104 105")) << viewer.Output();
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

}  // namespace
