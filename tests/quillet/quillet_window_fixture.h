#pragma once
// A configurator window over a loopback controller session (the peer end reads what it
// sends), with its graphic store and SDL's video, for the tests of the window's members.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphstore.h"
#include "gl_window.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "plain_window.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "trace_manager.h"
#include "trace_session.h"
#include "viewer_test_env.h"
#include "window_events.h"

namespace quillettest {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
  }
  void TearDown() override {
    wnd.reset();
    store.reset();
    ClearShellServices();
  }

  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
};

// The window's trace sessions, reached as the controller reaches them (20185 to surface 0).
class TraceWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    traces = wnd->GetTraceManager();
    ASSERT_NE(traces, nullptr);
  }

  // A 20185 to the main window: kind, session id and text.
  void Trace(int32_t kind, int32_t id, const std::string& text) {
    TraceText(kind, id, CKTString(text.c_str()));
  }
  void TraceText(int32_t kind, int32_t id, const CKTString& text) {
    CKTMSG msg(0, 20185, 0, 0);
    msg.WriteI32(0);
    msg.WriteI32(kind);
    msg.WriteI32(id);
    msg.WriteString(text);
    msg.Rewind();
    wnd->OnMessage(&msg);
  }
  platform::PlainWindow* Window(int id) {
    platform::PlainWindow* window = nullptr;
    traces->WithSession(id, [&](CTraceSession& s) { window = s.GetWindow(); });
    return window;
  }
  void Mouse(int id, uint32_t message, int x, int y) {
    platform::WindowEvent event;
    event.kind = platform::WindowEventKind::kMouse;
    event.window = Window(id)->GetId();
    event.message = message;
    event.x = x;
    event.y = y;
    wnd->WindowProc(event);
  }

  CTraceManager* traces = nullptr;
};

}  // namespace quillettest
