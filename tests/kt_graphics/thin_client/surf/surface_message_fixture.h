#pragma once
// The main window with a controller session on loopback: frames built by the scripted
// controller's independent encoder (tools/peers/controller/surface_messages.py) are written by
// the far end, pumped by the session and dispatched to the main window's receiver; what
// the viewer sends back is read at the far end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "session_test_util.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd_core.h"
#include "mainwnd_receiver.h"
#include "shell_services.h"
#include "surf.h"
#include "surf_test_util.h"
#include "test_support.h"

namespace surfmsgtest {

using Frame = std::vector<unsigned char>;

// Frames of a JSON list of specs (kt_controller.surface_messages.build), encoded in the
// process's script server (kttest::RunPythonScriptServed).
inline std::vector<Frame> Frames(const std::string& json) {
  bool ok = false;
  const std::string out =
      kttest::RunPythonScriptServed("tools/peers/controller/surface_messages.py", {}, json, &ok);
  EXPECT_TRUE(ok) << json;
  std::vector<Frame> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) frames.push_back(kttest::FromHex(line));
  }
  return frames;
}

// A message object holding one frame, as the session would hand it over.
inline std::unique_ptr<CKTMSG> ToMessage(const Frame& frame) {
  auto msg = std::make_unique<CKTMSG>(true);
  EXPECT_TRUE(msg->CopyPacket(frame.data()));
  return msg;
}

// The library's main-window receiver, counting what it handed on.
class MainWindowSink : public CMainWndReceiver {
 public:
  MainWindowSink() : CMainWndReceiver(uint16_t{1}) {}
  void OnMessage(CKTMSG* message) override {
    CMainWndReceiver::OnMessage(message);
    ++handled;
  }
  int handled = 0;
};

class SurfaceMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    ShellServices services;
    services.mainWindowSink = &sink;
    InstallShellServices(services);
    // After the session: it installs its own assertion sender when it attaches.
    reports = std::make_unique<surftest::ReportCapture>();
  }

  CSurf* Add(CSurf* parent, int id, CKTRect rect = CKTRect(0, 0, 100, 100)) {
    CSurf* surf = surftest::NewSurf(parent, id, rect);
    parent->AddChild(surf);
    return surf;
  }

  // Writes the frames at the far end and pumps until the main window took them all.
  void Deliver(const std::string& json) {
    const std::vector<Frame> frames = Frames(json);
    const int target = sink.handled + static_cast<int>(frames.size());
    for (const Frame& frame : frames) ASSERT_TRUE(pair.PeerSend(frame));
    for (int i = 0; i < 100 && sink.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink.handled, target) << json;
  }

  // The next message of `code` that the viewer sent; false when none came in time.
  bool NextSent(uint16_t code, sessiontest::PeerPacket* packet, int timeoutMs = 2000) {
    while (sessiontest::PeerReadPacket(pair.peer, packet, timeoutMs)) {
      if (packet->code == code) return true;
    }
    return false;
  }

  std::unique_ptr<surftest::ReportCapture> reports;
  CGraphicStore store;
  CMainWndCore wnd{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  MainWindowSink sink;
};

}  // namespace surfmsgtest
