// The stand-alone scroll bar (type 14) and the picker wheel (type 46), built from records
// of the scripted controller's encoders and driven through the main window on the
// hand-driven clock; what they send (20207, 20185) is read by the controller's decoder,
// and the wheel's drag, fling and settling are compared with the Python oracle.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktlock.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "surf_scroll_bar.h"
#include "ui_thread.h"

using inputtest::ConfigHex;
using inputtest::ClassTableTest;
using inputtest::IntsAfter;
using inputtest::Report;

namespace {

[[maybe_unused]] constexpr int kPageId = inputtest::kClassTablePageId;
constexpr int kViewId = 30;
constexpr int kContentId = 31;
constexpr int kBarId = 40;
constexpr int kSpinnerId = 50;
constexpr int kPictureId = 600;
// The wheel lies at (400, 100) of the page, 100 x 200, with items of 40 px.
constexpr int kWheelX = 400;
constexpr int kWheelY = 100;

class ScrollWidgetTest : public ClassTableTest {
 protected:

  void Frame(int ms) {
    wnd.CheckTimers();
    clock.Advance(ms);
    wnd.StepAnimations();
    wnd.CheckTimers();
  }
  void Settle(int ms) {
    for (int t = 0; t < ms; t += 16) Frame(16);
  }
  void Send(const std::string& entries, int code) {
    Deliver(R"([{"code":)" + std::to_string(code) + R"(,"entries":[)" + entries + "]}]");
  }

  // A wheel of `count` items 40 px high at value `value`, with `style`.
  CSurfScrollSpinner* AddSpinner(int count, int value, uint32_t style, int itemHeight = 40) {
    std::string items = "[";
    for (int i = 0; i < count; ++i) {
      items += std::string(i ? "," : "") + R"({"id":)" + std::to_string(200 + i) +
               R"(,"code":0,"rect0":[0,)" + std::to_string(i * 40) + R"(,100,40],"rect1":[0,)" +
               std::to_string(i * 40) + R"(,100,40]})";
    }
    items += "]";
    const std::string config = ConfigHex(R"({"fn":"spinner","args":[)" + std::to_string(itemHeight) +
                                         "," + std::to_string(value) + "]}");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":50,"code":46,"rect0":[400,100,100,200],"rect1":[400,100,100,200],"style":)" +
            std::to_string(style) + R"(,"config":")" + config + R"(","children":)" + items +
            "}]]}]");
    auto* spinner = dynamic_cast<CSurfScrollSpinner*>(wnd.FindSurfById(kSpinnerId));
    EXPECT_NE(spinner, nullptr);
    return spinner;
  }

  std::vector<Report> Values(int sub) {
    std::vector<Report> out;
    for (const Report& r : Reports()) {
      if (r.size() == 4 && r[0] == 20185 && r[2] == sub) out.push_back(r);
    }
    return out;
  }

};

// ---------------------------------------------------------------- scroll bar

TEST_F(ScrollWidgetTest, TheBarShowsPagesAndDragsItsContentAndForgetsItWhenDeleted) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  // The thumb's picture, pushed with 20110 over the session.
  bool ok = false;
  const std::string push = R"([{"code":20110,"id":600,"type":2,"file":")" + kttest::SourceDir() +
                           R"(/tests/data/images/png_rgb.png"}])";
  const std::string storeFrames =
      kttest::RunPythonScriptServed("tools/peers/controller/store_messages.py", {}, push, &ok);
  ASSERT_TRUE(ok) << storeFrames;
  const int target = sink.handled + 1;
  ASSERT_TRUE(pair.PeerSend(kttest::FromHex(storeFrames.substr(0, storeFrames.find('\n')))));
  for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_NE(store.GetItem(kPictureId, 0), nullptr);

  // A 300 px viewport holding 900 px of content; a 400 px bar bound to it, cap 10, with
  // ten ids of which the first eight are kept (the second one names nothing).
  const std::string config = ConfigHex(
      R"({"fn":"bar_widget","args":[600,10,[31,99,98,97,96,95,94,93,92,91]]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":30,"code":0,"rect0":[0,0,300,300],"rect1":[0,0,300,300],"children":[{"id":31,"code":0,"rect0":[0,0,300,900],"rect1":[0,0,300,900]}]}],)"
          R"(["add_surface",10,{"id":40,"code":14,"rect0":[300,0,20,400],"rect1":[300,0,20,400],"config":")" +
          config + R"("}]]}])");
  auto* bar = dynamic_cast<CSurfScrollBar*>(wnd.FindSurfById(kBarId));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetBoundIdCount(), 8);
  EXPECT_EQ(bar->GetBoundId(7), 93);
  EXPECT_EQ(bar->GetCap(), 10);
  EXPECT_EQ(bar->GetThumbLength(0), 300 * 400 / 900);
  EXPECT_EQ(bar->GetThumbLength(0), 133);
  Settle(260);
  EXPECT_EQ(bar->GetActivity(), 16) << "faded in over 250 ms";
  // The controller moves the content and asks for a thumb update.
  Send(R"(["set_rect",31,[0,-300,300,900]])", 20118);
  Send(R"(["set_property",40,65536,0,0])", 20120);
  EXPECT_EQ(bar->GetThumbPosition(), 300 * 267 / 600);

  // One small frame: the thumb is drawn from the picture at its position.
  CreateShaderSet();
  glDisable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  CClipStack drawClip;
  drawClip.Init(CKTRect(0, 0, 800, 600));
  CRenderPass pass;
  pass.stencilOwner = &wnd;
  // The 256 px frame shows the bar's (300, 100) at (100, 0).
  pass.offsetX = -200;
  pass.offsetY = -100;
  {
    CKTLock lock(wnd.GetTreeLock());
    bar->Render(255, &drawClip, projection, &pass);
  }
  EXPECT_TRUE(bar->HoldsPicture());
  auto at = [&](int x, int y) { return gl.PixelAt(x, y) & 0xFFFFFF; };
  EXPECT_NE(at(110, 100), 0u) << "inside the thumb (bar y 133 .. 266)";
  EXPECT_EQ(at(110, 10), 0u) << "above the thumb";
  EXPECT_EQ(at(110, 190), 0u) << "below the thumb";
  EXPECT_EQ(at(90, 100), 0u) << "beside the bar";
  DeleteShaderSet();
  Reports();

  // A press below the thumb pages down by a viewport height, not beyond the end (600).
  EXPECT_EQ(Down(310, 350), 1);
  Up(310, 350);
  Settle(260);
  EXPECT_EQ(wnd.FindSurfById(kContentId)->GetY(0), -600);
  EXPECT_EQ(bar->GetThumbPosition(), 267);
  // Above it: back up by one.
  EXPECT_EQ(Down(310, 100), 1);
  Up(310, 100);
  Settle(260);
  EXPECT_EQ(wnd.FindSurfById(kContentId)->GetY(0), -300);
  EXPECT_EQ(bar->GetThumbPosition(), 133);
  // A drag of the thumb by 50 px moves the content at once; the release reports it.
  EXPECT_EQ(Down(310, 200), 1);
  EXPECT_EQ(bar->IsDragging(), 1);
  EXPECT_EQ(Move(310, 250), 1);
  EXPECT_EQ(wnd.FindSurfById(kContentId)->GetY(0), -183 * 600 / 267);
  EXPECT_EQ(Up(310, 250), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20207, kViewId, kContentId, 0, -600},
                                            {20207, kViewId, kContentId, 0, -300},
                                            {20207, kViewId, kContentId, 0, -183 * 600 / 267}}))
      << "four fields, no flag byte";

  // The content goes while its thumb is held: the drag finds nothing to move and the
  // release nothing to report; the next update fades the bar out and lets the picture go.
  EXPECT_EQ(Down(310, 200), 1);
  Send(R"(["delete_child",30,31])", 20115);
  EXPECT_EQ(Move(310, 230), 1);
  EXPECT_EQ(Up(310, 230), 1);
  Send(R"(["set_property",40,65536,0,0])", 20120);
  Settle(260);
  EXPECT_EQ(bar->GetActivity(), 0);
  EXPECT_FALSE(bar->HoldsPicture());
  EXPECT_EQ(Down(310, 350), 2) << "an inactive bar takes no presses";
  Up(310, 350);
  EXPECT_TRUE(Reports().empty());
}

// A viewport of height -1 over content of height 0 (rectangles a controller may send): the
// thumb's formula would divide by the content's height; the bar has nothing to scroll.
TEST_F(ScrollWidgetTest, ANegativeViewportOverEmptyContentScrollsNothing) {
  const std::string config = ConfigHex(R"({"fn":"bar_widget","args":[600,10,[31]]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":30,"code":0,"rect0":[0,0,300,-1],"rect1":[0,0,300,-1],"children":[{"id":31,"code":0,"rect0":[0,0,300,0],"rect1":[0,0,300,0]}]}],)"
          R"(["add_surface",10,{"id":40,"code":14,"rect0":[300,0,20,400],"rect1":[300,0,20,400],"config":")" +
          config + R"("}]]}])");
  auto* bar = dynamic_cast<CSurfScrollBar*>(wnd.FindSurfById(kBarId));
  ASSERT_NE(bar, nullptr);
  Send(R"(["set_property",40,65536,0,0])", 20120);
  Settle(260);
  EXPECT_EQ(bar->GetActivity(), 0);
}

// ---------------------------------------------------------------- spinner

TEST_F(ScrollWidgetTest, TheWheelSelectsTheShortWayRoundAndTapsPickItemsByDistance) {
  CSurfScrollSpinner* spinner = AddSpinner(10, 3, 0);
  ASSERT_NE(spinner, nullptr);
  // Value 3: 200 / 2 - 20 - 120.
  EXPECT_EQ(spinner->GetOffset(0).y, -40);
  EXPECT_EQ(spinner->GetTotalHeight(0), 400);
  EXPECT_EQ(spinner->HitTest(0, 50, 50, nullptr), 0);
  struct Case {
    int index, value, rest;
  };
  // 9 from 3: 160 px down rather than 240 up; 0 from 9: one item on; 2^31 - 1 is item 7,
  // 120 px down rather than 280 up.
  for (const Case& c : {Case{9, 9, 120}, Case{0, 0, 80}, Case{2147483647, 7, 200}}) {
    Send(R"(["set_property",50,16777216,)" + std::to_string(c.index) + ",0]", 20120);
    CSurfAnimation* step = spinner->FindAnimation(4);
    ASSERT_NE(step, nullptr) << c.index;
    EXPECT_EQ(step->GetDuration(), 250);
    Settle(260);
    EXPECT_EQ(spinner->GetValue(), c.value);
    EXPECT_EQ(spinner->GetOffset(0).y, c.rest) << c.index;
  }
  // The same index again does nothing.
  Send(R"(["set_property",50,16777216,7,0])", 20120);
  EXPECT_EQ(spinner->FindAnimation(4), nullptr);
  EXPECT_EQ(Values(11), (std::vector<Report>{{20185, kSpinnerId, 11, 9},
                                             {20185, kSpinnerId, 11, 0},
                                             {20185, kSpinnerId, 11, 7}}));
  // A tap 60 px below the centre: the next item but one, (20 + 60) / 40 = 2; 50 px above:
  // (-50 - 20) / 40 = -1.
  EXPECT_EQ(Down(kWheelX + 50, kWheelY + 160), 1);
  EXPECT_EQ(Up(kWheelX + 50, kWheelY + 160), 1);
  Settle(260);
  EXPECT_EQ(spinner->GetValue(), 9);
  EXPECT_EQ(Down(kWheelX + 50, kWheelY + 50), 1);
  EXPECT_EQ(Up(kWheelX + 50, kWheelY + 50), 1);
  Settle(260);
  EXPECT_EQ(spinner->GetValue(), 8);
  EXPECT_EQ(spinner->GetOffset(0).y, 80 - 8 * 40 + 400) << "a whole turn on";
  // Disabled (property 0x20000): presses are refused.
  Send(R"(["set_property",50,131072,1,0])", 20120);
  EXPECT_EQ(Down(kWheelX + 50, kWheelY + 160), 2);
  Up(kWheelX + 50, kWheelY + 160);
  EXPECT_EQ(Values(11), (std::vector<Report>{{20185, kSpinnerId, 11, 9},
                                             {20185, kSpinnerId, 11, 8}}));
}

TEST_F(ScrollWidgetTest, AFlungWheelWrapsSettlesAsTheOracleSaysAndReportsLiveChangesOnce) {
  CSurfScrollSpinner* spinner = AddSpinner(10, 3, CSurfScrollSpinner::kLiveEvents);
  ASSERT_NE(spinner, nullptr);
  const int x = kWheelX + 50;
  const int y0 = kWheelY + 190;
  ASSERT_EQ(Down(x, y0), 1);
  std::ostringstream moves;
  std::vector<int> seen;
  int y = y0;
  int t = 0;
  for (int i = 0; i < 6; ++i) {
    clock.Advance(16);
    t += 16;
    y -= 15;
    EXPECT_EQ(Move(x, y), 1);
    wnd.StepAnimations();
    seen.push_back(spinner->GetOffset(0).y);
    moves << (i ? "," : "") << "[" << t << "," << y - kWheelY << "]";
  }
  clock.Advance(10);
  t += 10;
  ASSERT_EQ(Up(x, y), 1);
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput(
      "tools/oracles/scroll_oracle.py", {},
      R"({"spinner":{"view":200,"item":40,"count":10,"wrap":1,"offset":-40,"press":[0,190],"moves":[)" +
          moves.str() + R"(],"release":)" + std::to_string(t) + "}}\n",
      &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(seen, IntsAfter(out, "offsets"));
  const std::vector<int> velocity = IntsAfter(out, "velocity");
  ASSERT_EQ(velocity.size(), 1u);
  EXPECT_LT(velocity[0], -500);
  ASSERT_NE(spinner->FindAnimation(4), nullptr) << "flung";
  // Past the fling's end and the 250 ms settling step.
  Settle(velocity[0] * -1000 / 600 + 300);
  EXPECT_EQ(spinner->FindAnimation(4), nullptr);
  EXPECT_EQ(spinner->GetValue(), IntsAfter(out, "index").at(0));
  EXPECT_EQ(spinner->GetOffset(0).y, IntsAfter(out, "rest").at(0));
  const std::vector<Report> sent = Reports();
  std::vector<long long> live;
  std::vector<Report> values;
  for (const Report& r : sent) {
    if (r[0] == 20185 && r[2] == 15) live.push_back(r[3]);
    if (r[0] == 20185 && r[2] == 11) values.push_back(r);
  }
  ASSERT_GE(live.size(), 3u) << "the fling passes several items";
  for (size_t i = 1; i < live.size(); ++i) EXPECT_NE(live[i], live[i - 1]) << "each change once";
  EXPECT_EQ(live.back(), IntsAfter(out, "index").at(0));
  EXPECT_EQ(values, (std::vector<Report>{{20185, kSpinnerId, 11, IntsAfter(out, "index").at(0)}}));
}

TEST_F(ScrollWidgetTest, WithoutWrapADragStopsAtTheEndsAndAnEmptyWheelIgnoresSelections) {
  CSurfScrollSpinner* spinner = AddSpinner(10, 0, CSurfScrollSpinner::kNoWrap);
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->GetOffset(0).y, 80);
  const int x = kWheelX + 50;
  Down(x, kWheelY + 20);
  clock.Advance(50);
  Move(x, kWheelY + 120);
  wnd.StepAnimations();
  EXPECT_EQ(spinner->GetOffset(0).y, 80) << "above the first item: held at its centre";
  clock.Advance(50);
  Move(x, kWheelY - 600);
  wnd.StepAnimations();
  EXPECT_EQ(spinner->GetOffset(0).y, 80 + 40 - 400) << "below the last one: held at its centre";
  clock.Advance(200);
  Up(x, kWheelY - 600);
  Settle(300);
  EXPECT_EQ(spinner->GetValue(), 9);
  // Without flings (style 0x200000) a fast release still settles on the item under the
  // centre at once, instead of leaving the wheel between two items.
  spinner->SetStyle(spinner->GetStyle() | CSurfScrollSpinner::kNoFling);
  Down(x, kWheelY + 100);
  clock.Advance(10);
  Move(x, kWheelY + 125);
  wnd.StepAnimations();
  clock.Advance(10);
  Move(x, kWheelY + 150);
  wnd.StepAnimations();
  Up(x, kWheelY + 150);
  EXPECT_NE(spinner->FindAnimation(4), nullptr) << "a 250 ms step onto an item";
  Settle(300);
  EXPECT_EQ(spinner->GetValue(), 8) << "50 px down: one item up, rounded";
  EXPECT_EQ(spinner->GetOffset(0).y, 80 - 8 * 40);
  Reports();
  Send(R"(["delete_child",10,50])", 20115);

  // No items, or an item height below 1: nothing moves, nothing is sent.
  for (const auto& [count, height] : {std::pair{0, 40}, std::pair{5, -40}}) {
    spinner = AddSpinner(count, 2, 0, height);
    ASSERT_NE(spinner, nullptr);
    Send(R"(["set_property",50,16777216,4,0])", 20120);
    EXPECT_EQ(spinner->FindAnimation(4), nullptr);
    EXPECT_EQ(Down(x, kWheelY + 160), 1);
    EXPECT_EQ(Up(x, kWheelY + 160), 1);
    Settle(32);
    Send(R"(["delete_child",10,50])", 20115);
  }
  EXPECT_TRUE(Values(11).empty());
}

}  // namespace
