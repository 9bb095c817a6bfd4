#pragma once
// Touch tests: the surface-message fixture (main window, controller session on loopback)
// on the hand-driven clock, so that the 100 ms and 250 ms timers fire through the main
// window's timer check without sleeping. What the viewer sends is read at the far end and
// decoded by the scripted controller's own report decoder
// (tools/peers/controller/surface_reports.py).
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "key_event_handler.h"
#include "ktmsg.h"
#include "net_socket.h"
#include "surf_factory.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "text_fit_binding.h"

namespace inputtest {

// One decoded report: the code, then its fields in table order.
using Report = std::vector<long long>;

// Every report readable now at the controller's end of the link, as the scripted controller's
// own decoder reads them. With the viewer's end given, first waits until all it wrote has
// reached the far end: a small write can wait there for the far end's delayed
// acknowledgement (Nagle), longer than the read's pause on a loaded machine.
inline std::vector<Report> ReadReports(int peer, int sender = -1) {
  if (sender >= 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    while (ioctl(sender, SIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string bytes;
  unsigned char buffer[4096];
  bool ready = false;
  // The session writes before Send returns: what was sent is already readable.
  while (platform::PollSockets(&peer, 1, false, 20, &ready) == 1 && ready) {
    const int64_t got = platform::ReceiveSome(peer, buffer, sizeof(buffer));
    if (got <= 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  }
  if (bytes.empty()) return {};
  bool ok = false;
  const std::string out = kttest::RunPythonScriptServed(
      "tools/peers/controller/surface_reports.py", {}, kttest::ToHex(bytes.data(), bytes.size()),
      &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<Report> reports;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Report report;
    long long value = 0;
    while (fields >> value) report.push_back(value);
    if (!report.empty()) reports.push_back(report);
  }
  return reports;
}

// Installed before the fixture's main window and session exist, removed after them.
struct InstalledClock {
  InstalledClock() {
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
  }
  ~InstalledClock() {
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }
  InstalledClock(const InstalledClock&) = delete;
  InstalledClock& operator=(const InstalledClock&) = delete;
  surftest::ManualClock clock;
};

class InputTest : protected InstalledClock, public surfmsgtest::SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    ResetClip();
  }

  void ResetClip() { clip.Init(wnd.GetRect(wnd.GetLayoutIndex())); }

  // Timers armed since the last check start now; the clock then moves and those due fire.
  void Wait(int ms) {
    wnd.CheckTimers();
    clock.Advance(ms);
    wnd.CheckTimers();
  }

  // The main window's side of one finger, in window coordinates.
  int Down(int x, int y, int keys = 0) { return wnd.OnTouchDown(0, x, y, keys, &clip); }
  int Move(int x, int y, int keys = 0) { return wnd.OnTouchMove(0, x, y, keys); }
  int Up(int x, int y, int keys = 0) { return wnd.OnTouchUp(0, x, y, keys); }

  // Every report the viewer sent since the last call, as the controller decodes them.
  std::vector<Report> Reports() { return ReadReports(pair.peer, pair.client); }

  // Every report read until `last` came (with any sent together with it); false when it did not
  // come within `timeoutMs` (a large report ahead of it can take a while on a loaded machine).
  bool ReportsUntil(const Report& last, std::vector<Report>* seen, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      bool found = false;
      for (const Report& report : Reports()) {
        seen->push_back(report);
        found = found || report == last;
      }
      if (found) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  CClipStack clip;
};

// A message holding eight zoom limits (each minimum before its maximum), read from the start.
inline std::unique_ptr<CKTMSG> ZoomLimits(std::initializer_list<int32_t> values) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int32_t value : values) msg->WriteI32(value);
  msg->Rewind();
  return msg;
}

// A surface configuration record built by the scripted controller from `json`, as hex.
inline std::string ConfigHex(const std::string& json) {
  bool ok = false;
  std::string out =
      kttest::RunPythonScriptServed("tools/peers/controller/surface_config.py", {}, json, &ok);
  EXPECT_TRUE(ok) << json;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The numbers after `word` in a printed oracle line, up to "|" or the line's end.
inline std::vector<int> IntsAfter(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  std::string w;
  while (in >> w && w != word) {
  }
  std::vector<int> values;
  while (in >> w && w != "|") values.push_back(std::stoi(w));
  return values;
}

constexpr int kClassTablePageId = 10;

// Touch tests on a page (kClassTablePageId) of the basic surface classes. The class table is process-wide:
// what a test registers goes again at its end.
class ClassTableTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    for (int code = 0; code < kSurfTypeCodeCount; ++code) saved_.push_back(GetSurfClass(code));
    RegisterBasicSurfClasses();
    page = Add(&wnd, kClassTablePageId, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    for (int code = 0; code < kSurfTypeCodeCount; ++code) {
      if (saved_[static_cast<size_t>(code)] != nullptr) {
        RegisterSurfClass(code, saved_[static_cast<size_t>(code)]);
      } else {
        UnregisterSurfClass(code);
      }
    }
    // Registering the classes also bound the edit fields' focus and the texts' fitting to
    // the main window: a later test finds them unbound, as it would alone.
    SetEditTextBinding(EditTextBinding());
    SetTextFitBinding(TextFitBinding());
    InputTest::TearDown();
  }

  CSurf* page = nullptr;

 private:
  std::vector<SurfConstructor> saved_;
};

}  // namespace inputtest
