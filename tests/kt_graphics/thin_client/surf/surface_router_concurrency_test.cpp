// A pump thread builds and changes surfaces by message while the UI thread steps the
// animations, fires the timers and frees deleted surfaces, as the main loop does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "surf_test_util.h"
#include "surface_message_fixture.h"
#include "test_support.h"

namespace {

using surfmsgtest::Frames;

TEST(SurfaceRouterConcurrency, PumpChangesTheTreeWhileTheUIThreadSteps) {
  surftest::ReportCapture reports;
  CGraphicStore store;
  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  CSurf* host = surftest::NewSurf(&wnd, 10, CKTRect(0, 0, 400, 300));
  wnd.AddChild(host);

  // One round: build a child, move, fade and animate it, then delete it.
  const auto frames = Frames(R"([
    {"code":20114,"entries":[["add_surface",10,{"id":30,"rect0":[0,0,50,50],"rect1":[0,0,50,50]}]]},
    {"code":20118,"entries":[["set_rect",30,[5,5,40,40]]]},
    {"code":20120,"entries":[["set_property",30,1,100,5]]},
    {"code":20122,"entries":[["animation_entries",10,65536,[{"operation":1,"target":30,"rect":[9,9,9,9]},{"operation":34,"target":30,"a":2,"b":90}]]]},
    {"code":20184,"entries":[["animate_zoom",30,[0,0,500,500],5]]},
    {"code":20153,"entries":[["fling",30,2,0,0,5000,1]]},
    {"code":20115,"entries":[["delete_child",10,30]]}
  ])");
  ASSERT_EQ(frames.size(), 7u);

  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done.load()) {
      store.FlushDeferredDeletes();
      wnd.CheckTimers();
      RunAnimationPass(&wnd);
      std::this_thread::yield();
    }
  });
  std::thread pump([&] {
    for (int round = 0; round < 30; ++round) {
      for (const auto& frame : frames) {
        CKTMSG msg(true);
        if (msg.CopyPacket(frame.data())) wnd.HandleControllerMessage(&msg);
      }
    }
    done.store(true);
  });
  pump.join();
  ui.join();
  store.FlushDeferredDeletes();
  EXPECT_EQ(host->GetChildCount(), 0);
}

}  // namespace
