// A scroll area flung on the UI thread while the pump thread sends it positions (20120),
// visible ranges (20136), pages (20148) and edge glides and stops (20149), which move and
// stop the highlight cursor through the scroll hooks; the UI thread steps both.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "surf_cursor.h"
#include "surf_scroll.h"
#include "surf_test_util.h"
#include "surface_message_fixture.h"
#include "test_support.h"

namespace {

using surfmsgtest::Frames;

// The hooks as a main window installs them: every call under the tree lock.
CMainWndCore* g_wnd = nullptr;
CSurfCursor* g_cursor = nullptr;

void MoveToRect(const CKTRect& rect, int ms) {
  CKTLock lock(g_wnd->GetTreeLock());
  g_cursor->MoveToRect(rect, ms);
}
bool CurrentRect(int layout, CKTRect* rect) {
  CKTLock lock(g_wnd->GetTreeLock());
  *rect = g_cursor->GetRect(layout == 1 ? 1 : 0);
  return true;
}
void StopGlide() {
  CKTLock lock(g_wnd->GetTreeLock());
  g_cursor->StopAnimationKind(CSurfCursor::kKindMove, CSurf::kAnyLayout);
}

TEST(ScrollConcurrency, PumpCommandsAndCursorGlidesWhileTheUIThreadFlings) {
  surftest::ReportCapture reports;
  CGraphicStore store;
  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  auto* area = new CSurfScroll(&wnd, 20, CKTRect(0, 0, 400, 400), CKTRect(0, 0, 400, 400), 5);
  wnd.AddChild(area);
  area->SetContentSize(0, 400, 4000);
  area->SetContentSize(1, 400, 4000);
  for (int i = 0; i < 40; ++i) {
    area->AddChild(surftest::NewSurf(area, 100 + i, CKTRect(0, i * 100, 400, 100)));
  }
  CSurfCursor cursor(&wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256));
  g_wnd = &wnd;
  g_cursor = &cursor;
  ScrollCursorHooks hooks;
  hooks.moveToRect = &MoveToRect;
  hooks.currentRect = &CurrentRect;
  hooks.stopGlide = &StopGlide;
  SetScrollCursorHooks(hooks);

  const auto frames = Frames(R"([
    {"code":20120,"entries":[["set_property",20,50331648,-1200,40]]},
    {"code":20136,"entries":[["animate_command",20,117440512,100,300,0]]},
    {"code":20148,"entries":[["scroll_page",20,1]]},
    {"code":20149,"entries":[["move_to_edge",20,1,0,[0,0,400,100]]]},
    {"code":20149,"entries":[["move_to_edge",20,-1,100,[0,0,400,100]]]},
    {"code":20120,"entries":[["set_property",20,1048576,0,0]]}
  ])");
  ASSERT_EQ(frames.size(), 6u);

  std::atomic<bool> done{false};
  std::thread ui([&] {
    int round = 0;
    while (!done.load()) {
      if (++round % 8 == 0) {
        // A release on the UI thread: the fling starts under the tree lock, as input does.
        CKTLock lock(wnd.GetTreeLock());
        area->StartDecelAnimation(4, area->GetOffset(0).y, round % 16 == 0 ? 3000.0f : -3000.0f,
                                  600.0f, -3600, 0);
      }
      wnd.CheckTimers();
      RunAnimationPass(&wnd);
      std::this_thread::yield();
    }
  });
  std::thread pump([&] {
    for (int round = 0; round < 40; ++round) {
      for (const auto& frame : frames) {
        CKTMSG msg(true);
        if (msg.CopyPacket(frame.data())) wnd.HandleControllerMessage(&msg);
      }
    }
    done.store(true);
  });
  pump.join();
  ui.join();
  SetScrollCursorHooks(ScrollCursorHooks());
  const int y = area->GetOffset(0).y;
  EXPECT_LE(y, 0);
  EXPECT_GE(y, 400 - 4000);
  cursor.DeleteAllAnimations();
}

}  // namespace
