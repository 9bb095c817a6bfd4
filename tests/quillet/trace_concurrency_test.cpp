// Lines arrive on a dispatcher thread (the session's message through the main window's own
// 20185) while the UI thread services, paints, clears and closes the trace windows; built
// in the ThreadSanitizer flavour as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "graphstore.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "quillet_window_fixture.h"
#include "plain_window.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "trace_manager.h"
#include "trace_session.h"
#include "viewer_test_env.h"
#include "window_events.h"

namespace {

namespace Mouse = platform::MouseMessage;
using Kind = platform::WindowEventKind;

using QuilletTraceConcurrencyTest = quillettest::TraceWindowTest;

// Lines arrive on a dispatcher thread while the UI thread services, paints, clears and
// closes (ThreadSanitizer checks the locking).
TEST_F(QuilletTraceConcurrencyTest, AppendsWhileTheUIThreadWorks) {
  for (int id = 1; id <= 4; ++id) Trace(0, id, "T");
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) Trace(2, 1 + i % 4, "line " + std::to_string(i));
    done.store(true);
  });
  int round = 0;
  while (!done.load()) {
    traces->Service(CKTRect(0, 0, 800, 600));
    if (platform::PlainWindow* window = Window(1 + round % 4)) {
      int width = 0;
      int height = 0;
      window->GetClientSize(&width, &height);
      Mouse(1 + round % 4, Mouse::kLeftDown, width - 60, 20);
    }
    if (round == 5 && Window(4) != nullptr) {
      platform::WindowEvent close;
      close.kind = Kind::kClose;
      close.window = Window(4)->GetId();
      wnd->WindowProc(close);
    }
    ++round;
  }
  feeder.join();
  traces->RequestCloseAll();
  traces->Service(CKTRect(0, 0, 800, 600));
  EXPECT_EQ(traces->GetSessionCount(), 0);
}

}  // namespace
