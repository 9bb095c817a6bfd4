// Scroll areas driven from the controller's side and the main window's: configuration
// records built by the scripted controller's encoders, touch traces scripted per frame on
// the hand-driven clock with flings stepped by the main window, offsets, pages and snaps
// compared with the Python oracle, reports (20202, 20204, 20214) read by the controller's
// decoder, and commands (20120, 20136, 20148, 20149) sent through the loopback session.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input_test_fixture.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "surf_scroll.h"

using inputtest::ConfigHex;
using inputtest::ClassTableTest;
using inputtest::IntsAfter;
using inputtest::Report;

namespace {

constexpr int kPageId = inputtest::kClassTablePageId;
constexpr int kAreaId = 20;
// The area lies at (100, 50) of the page, 400 x 400.
constexpr int kAreaX = 100;
constexpr int kAreaY = 50;
[[maybe_unused]] constexpr int kView = 400;

std::string Oracle(const std::string& json) {
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/scroll_oracle.py", {}, json + "\n", &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

Report Scroll(int x, int y, int layout = 0) { return {20202, kPageId, kAreaId, layout, x, y}; }

class ScrollTest : public ClassTableTest {
 protected:

  // A scroll area of `code` with the configuration `configJson` (kwargs of the encoder)
  // and `children` (surface records) at (100, 50, 400, 400).
  CSurfScroll* AddArea(int code, const std::string& kwargs, uint32_t style,
                       const std::string& children = "[]", int nibble = 0,
                       const std::string& content = "[400,2000,400,2000]") {
    const std::string fn = code == 61 ? "scroll_desktop" : "scroll";
    const std::string args = code == 61 ? "[" + content + "]"
                                        : "[" + std::to_string(code) + "," + content + "]";
    const std::string config =
        ConfigHex(R"({"fn":")" + fn + R"(","args":)" + args + R"(,"kwargs":)" + kwargs + "}");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":20,"code":)" +
            std::to_string(code) + R"(,"nibble":)" + std::to_string(nibble) +
            R"(,"rect0":[100,50,400,400],"rect1":[100,50,400,400],"style":)" +
            std::to_string(style) + R"(,"config":")" + config + R"(","children":)" + children +
            "}]]}]");
    auto* area = dynamic_cast<CSurfScroll*>(wnd.FindSurfById(kAreaId));
    EXPECT_NE(area, nullptr);
    return area;
  }

  // Children of 400 x 100 stacked from y 0, ids from 100; touch surfaces when asked.
  static std::string Rows(int count, uint32_t style = 0) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
      out += std::string(i ? "," : "") + R"({"id":)" + std::to_string(100 + i) +
             R"(,"code":0,"rect0":[0,)" + std::to_string(i * 100) + R"(,400,100],"rect1":[0,)" +
             std::to_string(i * 100) + R"(,400,100],"style":)" + std::to_string(style) + "}";
    }
    return out + "]";
  }

  // One frame: the clock moves, animations step, due timers fire.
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

};

// ---------------------------------------------------------------- configuration

TEST_F(ScrollTest, EachTypeCodeReadsItsBlocksAndTheBarWordsAsPacked) {
  // Type 5: bars and content only; the bar words unpack field by field.
  CSurfScroll* area = AddArea(
      5, R"({"vbar":{"width":8,"margin":3,"inset_start":5,"inset_end":7,"start_cap":2,"end_cap":4,"report_step":50}})",
      0x10000);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetTypeCode(), 5);
  const auto& bar = area->GetBar(0);
  EXPECT_EQ(bar.width, 8);
  EXPECT_EQ(bar.margin, 3);
  EXPECT_EQ(bar.insetStart, 5);
  EXPECT_EQ(bar.insetEnd, 7);
  EXPECT_EQ(bar.startCap, 2);
  EXPECT_EQ(bar.endCap, 4);
  EXPECT_EQ(bar.reportStep, 50);
  EXPECT_EQ(area->GetContentSize(0).y, 2000);
  // Track: margin off the right, the bar's width, the insets off top and bottom.
  EXPECT_EQ(bar.track, CKTRect(400 - 3 - 8, 5, 8, 400 - 12));
  EXPECT_EQ(bar.thumbLength, 400 * 388 / 2000);
  Send(R"(["delete_child",10,20])", 20115);

  // Type 37: the overhang; offsets with flag nibble bit 1.
  area = AddArea(37, R"({"overhang":[20,-30],"offsets":[0,-300,0,-50]})", 0, "[]", 2);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetOverhangTop(), 20);
  EXPECT_EQ(area->GetOverhangBottom(), -30);
  EXPECT_EQ(area->GetOffset(0).y, -300);
  EXPECT_EQ(area->GetTargetOffset(1).y, -50);
  Send(R"(["delete_child",10,20])", 20115);

  // Type 54: timing.
  area = AddArea(54, R"({"timing":[1,40,300]})", 0);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetAlwaysClip(), 1);
  EXPECT_EQ(area->GetPressHoldTime(), 40);
  EXPECT_EQ(area->GetStealWindow(), 300);
  Send(R"(["delete_child",10,20])", 20115);

  // Type 30: carousel, fades, axis mode, linked ids (its own id refused), dim; a fade
  // makes the area the root of a cached group.
  area = AddArea(
      30,
      R"({"carousel":[[50,100,30,10,45,600],[1,2,3,4,5,6]],"fades":[[0,0,0,0,0,0],[10,20,1,2,3,4]],"axis_mode":3,"linked":[7,20,0,9],"dim":12})",
      0);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetCarousel(0).focus, 50);
  EXPECT_EQ(area->GetCarousel(0).transition, 100);
  EXPECT_EQ(area->GetCarousel(0).shift, 30);
  EXPECT_EQ(area->GetCarousel(0).alpha, 10);
  EXPECT_EQ(area->GetCarousel(0).rotation, 45);
  EXPECT_EQ(area->GetCarousel(0).scale, 600);
  EXPECT_EQ(area->GetCarousel(1).scale, 6);
  EXPECT_EQ(area->GetEdgeFade(1).top, 10);
  EXPECT_EQ(area->GetEdgeFade(1).bottom, 20);
  EXPECT_EQ(area->GetEdgeFade(1).alphas[3], 4);
  EXPECT_EQ(area->GetAxisMode(), 3);
  EXPECT_EQ(area->GetLinkedId(0), 7);
  EXPECT_EQ(area->GetLinkedId(1), 0) << "an area never follows itself";
  EXPECT_EQ(area->GetLinkedId(3), 9);
  EXPECT_EQ(area->GetDimLevel(), 12);
  EXPECT_EQ(area->GetGroupRoot(), area);
  EXPECT_NE(area->GetStyle() & SurfStyle::kCachedGroup, 0u);
  Send(R"(["delete_child",10,20])", 20115);

  // Type 61: the desk-top variant: colours and radius, overlay bars, axis mode 2.
  auto* desk = dynamic_cast<CSurfScrollDeskTop*>(
      AddArea(61, R"({"vbar":{"width":12},"radius":6,"thumb":2164260863,"track":0})", 0x10000));
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(desk->GetThumbRadius(), 6);
  EXPECT_EQ(desk->GetThumbColor(), 2164260863u);
  EXPECT_EQ(desk->GetTrackColor(), 0u);
  EXPECT_EQ(desk->GetAxisMode(), 2);
  EXPECT_NE(desk->GetStyle() & 0x2000u, 0u);
  EXPECT_EQ(desk->GetBar(0).track, CKTRect(400 - 12, 0, 12, 400)) << "overlay: no margin or insets";
}

TEST_F(ScrollTest, ARecordThatEndsEarlyOrCarriesBadSizesIsLoggedAndDropped) {
  // Content sizes negative are taken as 0; the bars hide.
  CSurfScroll* area = AddArea(5, "{}", 0x10000, "[]", 0, "[-5,-2000,400,2000]");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetContentSize(0).x, 0);
  EXPECT_EQ(area->GetContentSize(0).y, 0);
  EXPECT_EQ(area->GetBar(0).thumbLength, 0);
  // A truncated record changes nothing.
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(100);
  msg->Rewind();
  area->ReadConfig(msg.get(), 0);
  EXPECT_EQ(area->GetContentSize(1).y, 2000);
}

// ---------------------------------------------------------------- bar layout and offsets

TEST_F(ScrollTest, ContentThatFitsHidesTheBarAndAnimatesAnOutOfRangeOffsetBackIn250Ms) {
  CSurfScroll* area = AddArea(5, R"({"vbar":{"width":8},"offsets":[0,-900,0,0]})", 0x10000, "[]", 2);
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->GetBar(0).thumbLength, 0);
  Send(R"(["animate_command",20,184549376,400,300,0])", 20136);  // 0xB000000: layout 1 only
  Send(R"(["animate_command",20,167772160,400,300,0])", 20136);  // 0xA000000: layout 0 fits
  EXPECT_EQ(area->GetBar(0).thumbLength, 0);
  Frame(125);
  EXPECT_EQ(area->GetOffset(0).y, -450) << "linear, half way";
  Frame(125);
  EXPECT_EQ(area->GetOffset(0).y, 0);
}

TEST_F(ScrollTest, ThumbOfContentAboveAMillionStaysInsideItsTrack) {
  CSurfScroll* area = AddArea(61, R"({"vbar":{"width":10}})", 0x10000, "[]", 0,
                              "[400,2000000000,400,2000000000]");
  ASSERT_NE(area, nullptr);
  const auto& bar = area->GetBar(0);
  EXPECT_EQ(bar.thumbLength, 10) << "at least the bar's width";
  for (int offset : {0, -1000000, -1999999600}) {
    Send(R"(["set_property",20,50331648,)" + std::to_string(offset) + ",0]", 20120);
    EXPECT_EQ(area->GetOffset(0).y, offset);
    EXPECT_GE(bar.thumbPosition, 0);
    EXPECT_LE(bar.thumbPosition, bar.track.height - bar.thumbLength) << offset;
  }
  EXPECT_EQ(bar.thumbPosition, bar.track.height - bar.thumbLength);
}

TEST_F(ScrollTest, ReportsAreSentOncePerAcknowledgementWithTheLatestPosition) {
  CSurfScroll* area = AddArea(5, R"({"vbar":{"report_step":50}})", 0, Rows(20));
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 10;
  const int y = kAreaY + 10;
  // The wheel: 40 px a notch; the second notch passes the step of 50.
  EXPECT_EQ(wnd.OnMouseWheel(0, x, y, -120), 1);
  EXPECT_EQ(area->GetOffset(0).y, -40);
  EXPECT_TRUE(Reports().empty());
  wnd.OnMouseWheel(0, x, y, -1);
  EXPECT_EQ(Reports(), (std::vector<Report>{Scroll(0, -80)}));
  EXPECT_FALSE(area->IsReportArmed());
  for (int i = 0; i < 3; ++i) wnd.OnMouseWheel(0, x, y, -1);
  EXPECT_TRUE(Reports().empty()) << "disarmed until the controller acknowledges";
  // The acknowledgement sends the latest position at once, since it moved past the step.
  Send(R"(["set_property",20,1048576,0,0])", 20120);
  EXPECT_EQ(Reports(), (std::vector<Report>{Scroll(0, -200)}));
  // Acknowledged again with nothing moved: armed, nothing sent.
  Send(R"(["set_property",20,1048576,0,0])", 20120);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(area->IsReportArmed());
  // A wheel up at the top stays at 0; content that fits passes the wheel on.
  Send(R"(["set_property",20,50331648,0,0])", 20120);
  wnd.OnMouseWheel(0, x, y, 5);
  EXPECT_EQ(area->GetOffset(0).y, 0);
}

TEST_F(ScrollTest, PropertiesAndCommandsMoveTheOffsetAsTheTablesSay) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20));
  ASSERT_NE(area, nullptr);
  wnd.SetStateFlags(0);
  // 0x3000000 without duration and the same value: no redraw.
  Send(R"(["set_property",20,50331648,0,0])", 20120);
  EXPECT_EQ(wnd.GetStateFlags() & SurfState::kRedraw, 0u);
  // 0x7000000: the visible origin y kept between a and b.
  struct Case {
    int from, a, b, to;
  };
  for (const Case& c : {Case{-50, 100, 300, -100}, Case{-400, 100, 300, -300},
                        Case{-200, 100, 300, -200}}) {
    Send(R"(["set_property",20,50331648,)" + std::to_string(c.from) + ",0]", 20120);
    Send(R"(["animate_command",20,117440512,)" + std::to_string(c.a) + "," +
             std::to_string(c.b) + ",0]",
         20136);
    EXPECT_EQ(area->GetOffset(0).y, c.to) << c.from;
  }
  // 20148: a page down decelerates over 500 ms; a page up at the top starts nothing.
  Send(R"(["set_property",20,50331648,0,0])", 20120);
  Send(R"(["scroll_page",20,0])", 20148);
  EXPECT_EQ(area->FindAnimation(4), nullptr);
  EXPECT_EQ(area->GetTargetOffset(0).y, 0);
  Send(R"(["scroll_page",20,1])", 20148);
  EXPECT_EQ(area->GetTargetOffset(0).y, -400);
  Settle(500);
  EXPECT_EQ(area->GetOffset(0).y, -400);
  // Directions across do nothing on content as wide as the view; others nothing at all.
  Send(R"(["scroll_page",20,3])", 20148);
  Send(R"(["scroll_page",20,-1])", 20148);
  EXPECT_EQ(area->FindAnimation(2), nullptr);
  // 0x10000000: a linked id by index; indexes outside 0..3 change nothing.
  Send(R"(["animate_command",20,268435456,2,55,0])", 20136);
  Send(R"(["animate_command",20,268435456,4,56,0])", 20136);
  EXPECT_EQ(area->GetLinkedId(2), 55);
  // 0xF000000: any axis mode is kept.
  Send(R"(["set_property",20,251658240,9,0])", 20120);
  EXPECT_EQ(area->GetAxisMode(), 9);
}

TEST_F(ScrollTest, MoveToEdgeGlidesByDistanceAndAStopReportsTheRowUnderTheCursor) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(24));
  ASSERT_NE(area, nullptr);
  // 2000 px below a 400 px view: 2000 * 500 / 400 = 2500 ms, eased.
  Send(R"(["animate_command",20,167772160,400,2400,0])", 20136);
  Send(R"(["move_to_edge",20,1,0,[0,0,10,10]])", 20149);
  CSurfAnimation* glide = area->FindAnimation(4);
  ASSERT_NE(glide, nullptr);
  EXPECT_EQ(glide->GetDuration(), 2500);
  EXPECT_EQ(glide->GetTo(), -2000);
  Settle(2600);
  EXPECT_EQ(area->GetOffset(0).y, -2000);
  Reports();
  // A stop with row height 0 reports row 0, the position first.
  Send(R"(["move_to_edge",20,7,0,[0,0,10,10]])", 20149);
  EXPECT_EQ(area->FindAnimation(4), nullptr);
  const std::vector<Report> sent = Reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 20202);
  EXPECT_EQ(sent[1], (Report{20214, kAreaId, 0, 0, -2000}));
}

TEST_F(ScrollTest, AStopWhileMovingDeceleratesAt7500AndPredictsTheRow) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(24));
  ASSERT_NE(area, nullptr);
  Send(R"(["set_property",20,50331648,-1000,0])", 20120);
  // A fling at -1500 px/s: 200 ms to stop, over 150 px.
  area->StartDecelAnimation(4, -1000, -1500.0f, 600.0f, -2000, 0);
  Reports();
  Send(R"(["move_to_edge",20,-1,100,[0,0,10,10]])", 20149);
  CSurfAnimation* stop = area->FindAnimation(4);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->GetDuration(), 200);
  EXPECT_EQ(area->GetTargetOffset(0).y, -1150);
  Settle(240);
  // The deceleration model rounds half up before it truncates: -1149.5 lands on -1149.
  EXPECT_EQ(area->GetOffset(0).y, -1149);
  const std::vector<Report> sent = Reports();
  ASSERT_GE(sent.size(), 2u);
  // Without a cursor its centre counts as screen y 0: at the predicted offset that is
  // content y 1150 - 50 (the area's screen y) = 1100, row 11; the offsets are those of
  // the moment of the stop.
  EXPECT_EQ(sent[1], (Report{20214, kAreaId, 11, 0, -1000}));
}

TEST_F(ScrollTest, ScrollIntoViewAnswers250ForAHiddenDescendantAnd0OtherwiseOrForOtherAxisModes) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20));
  ASSERT_NE(area, nullptr);
  CSurf* row15 = wnd.FindSurfById(115);
  ASSERT_NE(row15, nullptr);
  EXPECT_EQ(area->ScrollIntoView(row15), 250);
  EXPECT_EQ(area->GetTargetOffset(0).y, 400 - (1500 + 99)) << "bottom edge meets the view's";
  EXPECT_EQ(area->ScrollIntoView(wnd.FindSurfById(114)), 0) << "already in view at the target";
  // Not a descendant: assertion, 0.
  EXPECT_EQ(area->ScrollIntoView(page), 0);
  EXPECT_EQ(reports->AssertionCount(), 1);
  reports->Reset();
  Send(R"(["set_property",20,251658240,1,0])", 20120);
  EXPECT_EQ(area->ScrollIntoView(wnd.FindSurfById(101)), 0);
}

// ---------------------------------------------------------------- gestures

TEST_F(ScrollTest, ADragFollowsTheFingerAndTheFlingMatchesTheOracle) {
  CSurfScroll* area =
      AddArea(5, R"({"vbar":{"report_step":0}})", 0, Rows(30), 0, "[400,3000,400,3000]");
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 200;
  const int y0 = kAreaY + 350;
  const int64_t start = clock.NowMs();
  ASSERT_EQ(Down(x, y0), 1);
  EXPECT_EQ(area->GetDragMode(), 2);
  std::ostringstream moves;
  int y = y0;
  int64_t t = start;
  std::vector<int> seen;
  for (int i = 0; i < 12; ++i) {
    clock.Advance(16);
    t += 16;
    y -= 25;
    EXPECT_EQ(Move(x, y), 1);
    wnd.StepAnimations();
    seen.push_back(area->GetOffset(0).y);
    moves << (i ? "," : "") << "[" << t - start << "," << y - kAreaY << "]";
  }
  EXPECT_EQ(area->GetDragMode(), 3);
  clock.Advance(10);
  t += 10;
  ASSERT_EQ(Up(x, y), 1);
  const std::string times = "[100,400,1000,3000,20000]";
  const std::string out = Oracle(R"({"fling":{"view":400,"content":3000,"offset":0,"press":[0,350],"moves":[)" +
                                 moves.str() + R"(],"release":)" + std::to_string(t - start) +
                                 R"(,"times":)" + times + "}}");
  EXPECT_EQ(seen, IntsAfter(out, "offsets"));
  const std::vector<int> velocity = IntsAfter(out, "velocity");
  ASSERT_EQ(velocity.size(), 1u);
  EXPECT_LT(velocity[0], -1000);
  EXPECT_EQ(area->GetLookAhead().y, -200) << "half the view, the way the content moves";
  const std::vector<int> expected = IntsAfter(out, "fling");
  std::vector<int> got;
  int64_t elapsed = 0;
  for (int at : {100, 400, 1000, 3000, 20000}) {
    clock.Advance(at - elapsed);
    elapsed = at;
    wnd.StepAnimations();
    got.push_back(area->GetOffset(0).y);
  }
  EXPECT_EQ(got, expected);
  // At rest: the final position is reported once, the look-ahead cleared.
  wnd.StepAnimations();
  const std::vector<Report> sent = Reports();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), Scroll(0, expected.back()));
  EXPECT_EQ(area->GetLookAhead().y, 0);
}

TEST_F(ScrollTest, AFastReleaseIsClampedTo7500AndAPressCatchesTheFling) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(200), 0, "[400,20000,400,20000]");
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 200;
  Down(x, kAreaY + 390);
  // 160 px in 20 ms: 8000 px/s.
  clock.Advance(10);
  Move(x, kAreaY + 310);
  wnd.StepAnimations();
  clock.Advance(10);
  Move(x, kAreaY + 230);
  wnd.StepAnimations();
  Up(x, kAreaY + 230);
  CSurfAnimation* fling = area->FindAnimation(4);
  ASSERT_NE(fling, nullptr);
  EXPECT_EQ(fling->GetDuration(), 7500 * 1000 / 600);
  Frame(200);
  const int moving = area->GetOffset(0).y;
  EXPECT_LT(moving, -160);
  // A press on the moving area stops it and arms a drag; the release sends nothing.
  EXPECT_EQ(area->HitTest(0, 10, 10, nullptr), 2);
  EXPECT_EQ(Down(x, kAreaY + 100), 1);
  EXPECT_EQ(area->FindAnimation(4), nullptr);
  EXPECT_EQ(area->GetDragMode(), 2);
  Reports();
  Up(x, kAreaY + 100);
  Frame(16);
  EXPECT_EQ(area->GetOffset(0).y, moving);
}

TEST_F(ScrollTest, ThresholdsAre10PxOnAScrollableAxisAnd100PxOnAnother) {
  // Content narrower than the view: a drag never pushes it away from its origin.
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20), 0, "[300,2000,300,2000]");
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 100;
  const int y = kAreaY + 200;
  Down(x, y);
  Move(x + 50, y);
  EXPECT_EQ(area->GetDragMode(), 2) << "50 px across: no drag";
  Move(x + 50, y - 11);
  EXPECT_EQ(area->GetDragMode(), 3) << "11 px along: dragging";
  wnd.StepAnimations();
  EXPECT_EQ(area->GetOffset(0).x, 0) << "content narrower than the view never moves across";
  EXPECT_EQ(area->GetOffset(0).y, -11);
  Up(x + 50, y - 11);
}

TEST_F(ScrollTest, AHeldPressGoesToTheChildAtReleaseOrWhenItsTimeEnds) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20, SurfStyle::kTouchSurface));
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 30;
  const int y = kAreaY + 120;  // row 101 at (30, 20)
  // A tap within 100 ms: down (with the press key flags) and up at the release point.
  EXPECT_EQ(Down(x, y, 5), 1);
  EXPECT_EQ(area->GetDragMode(), 1);
  Wait(50);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Up(x + 2, y + 3, 5), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20204, kAreaId, 101, 1, 32, 23, 5},
                                            {20204, kAreaId, 101, 0, 32, 23}}));
  // Held past 100 ms: the child gets the press then; the moves are its own.
  Down(x, y, 5);
  Wait(100);
  EXPECT_EQ(area->GetDragMode(), 0);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20204, kAreaId, 101, 1, 30, 20, 5}}));
  Move(x + 4, y + 4, 5);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20204, kAreaId, 101, 1, 34, 24, 0}}))
      << "moves reach the child without key flags";
  Up(x + 4, y + 4);
  Reports();
  EXPECT_EQ(area->GetOffset(0).y, 0);
}

TEST_F(ScrollTest, WithAStealWindowADragTakesTheGestureBackAndCancelsTheChild) {
  CSurfScroll* area = AddArea(54, R"({"timing":[0,100,300]})", 0, Rows(20, SurfStyle::kTouchSurface));
  ASSERT_NE(area, nullptr);
  const int x = kAreaX + 30;
  const int y = kAreaY + 120;
  Down(x, y);
  Wait(100);
  EXPECT_EQ(area->GetDragMode(), 6);
  Reports();
  Wait(200);
  Move(x, y - 30);
  EXPECT_EQ(area->GetDragMode(), 2);
  Move(x, y - 40);
  EXPECT_EQ(area->GetDragMode(), 3);
  // The child's press ended without a release report of its own position: a cancel.
  wnd.StepAnimations();
  EXPECT_EQ(area->GetOffset(0).y, -40);
  Up(x, y - 40);
}

TEST_F(ScrollTest, PagingSnapsAsTheOracleSays) {
  CSurfScroll* area =
      AddArea(5, "{}", ScrollStyle::kPaging, Rows(1), 0, "[4000,400,4000,400]");
  ASSERT_NE(area, nullptr);
  struct Case {
    int startOrigin, releaseOrigin, fingerStep, pauseMs;
  };
  // Each drag: from an origin, frames of 10 ms moving the finger by fingerStep, then a
  // pause before the release (past 100 ms no sample counts: a slow release).
  for (const Case& c : {Case{800, 900, -10, 5}, Case{800, 900, -10, 150}, Case{800, 1000, -10, 150},
                        Case{1200, 1000, 40, 5}, Case{0, 0, 2, 5}, Case{3600, 3700, -10, 5}}) {
    Send(R"(["set_property",20,33554432,)" + std::to_string(-c.startOrigin) + ",0]", 20120);
    const int y = kAreaY + 200;
    int x = kAreaX + 200;
    Down(x, y);
    const int steps = c.fingerStep != 0 ? (c.releaseOrigin - c.startOrigin) / -c.fingerStep : 0;
    for (int i = 0; i < steps; ++i) {
      clock.Advance(10);
      x += c.fingerStep;
      Move(x, y);
      wnd.StepAnimations();
    }
    clock.Advance(c.pauseMs);
    const int released = area->GetOffset(0).x;
    Up(x, y);
    const int velocity = steps > 0 && c.pauseMs <= 100 ? c.fingerStep * 100 : 0;
    const std::string out =
        Oracle(R"({"page":{"offset":)" + std::to_string(released) + R"(,"start":)" +
               std::to_string(-c.startOrigin) + R"(,"page":400,"velocity":)" +
               std::to_string(velocity) + R"(,"minimum":-3600}})");
    const std::vector<int> target = IntsAfter(out, "target");
    ASSERT_EQ(target.size(), 1u);
    Settle(300);
    EXPECT_EQ(area->GetOffset(0).x, target[0]) << c.startOrigin << " -> " << c.releaseOrigin;
  }
}

TEST_F(ScrollTest, BarPressesPageAndSetTheLookAhead) {
  CSurfScroll* area = AddArea(61, R"({"vbar":{"width":20}})", 0x10000, Rows(20));
  ASSERT_NE(area, nullptr);
  Send(R"(["set_property",20,50331648,-800,0])", 20120);
  const auto& bar = area->GetBar(0);
  const int barX = kAreaX + bar.track.x + 5;
  // Above the thumb: a page up, look-ahead +h.
  EXPECT_EQ(Down(barX, kAreaY + bar.thumbPosition - 5), 1);
  EXPECT_EQ(area->GetTargetOffset(0).y, -800);
  EXPECT_EQ(area->GetLookAhead().y, 400);
  Up(barX, kAreaY + bar.thumbPosition - 5);
  Settle(300);
  EXPECT_EQ(area->GetOffset(0).y, -400);
  // On the thumb: a thumb drag; 10 px of track move the content by 10 * 2000 / 400.
  const int thumbY = kAreaY + bar.thumbPosition + bar.thumbLength / 2;
  Down(barX, thumbY);
  EXPECT_EQ(area->GetDragMode(), 4);
  Move(barX, thumbY + 10);
  wnd.StepAnimations();
  EXPECT_EQ(area->GetOffset(0).y, -400 - 10 * 2000 / 400);
  Up(barX, thumbY + 10);
  EXPECT_EQ(area->GetDragMode(), 0);
}

TEST_F(ScrollTest, AxisModeOneTakesPressesAndReportsAReleaseWithoutMovement) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20, SurfStyle::kTouchSurface));
  ASSERT_NE(area, nullptr);
  Send(R"(["set_property",20,251658240,1,0])", 20120);
  Down(kAreaX + 10, kAreaY + 10);
  EXPECT_EQ(area->GetDragMode(), 2);
  Up(kAreaX + 10, kAreaY + 10);
  EXPECT_EQ(Reports(), (std::vector<Report>{Scroll(0, 0), {20204, kPageId, kAreaId, 0, 10, 10}}))
      << "the touch report has no key flags";
}

TEST_F(ScrollTest, LinkedFollowersAreFoundByIdAtEachMoveAndMayBeDeleted) {
  CSurfScroll* leader =
      AddArea(30, R"({"linked":[21,22,0,0]})", 0, Rows(1), 0, "[1200,400,1200,400]");
  ASSERT_NE(leader, nullptr);
  // Follower 21 is a scroll area with 400 px of range; 22 a plain surface.
  const std::string config = ConfigHex(R"({"fn":"scroll","args":[5,[800,400,800,400]]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":21,"code":5,"rect0":[0,500,400,100],"rect1":[0,500,400,100],"config":")" +
          config + R"("}],["add_surface",10,{"id":22,"code":0,"rect0":[0,0,200,10],"rect1":[0,0,200,10]}]]}])");
  auto* follower = dynamic_cast<CSurfScroll*>(wnd.FindSurfById(21));
  ASSERT_NE(follower, nullptr);
  Send(R"(["set_property",20,33554432,-400,0])", 20120);
  EXPECT_EQ(follower->GetOffset(0).x, -400 * 400 / 800) << "the same fraction of its range";
  // A leader without range (content as wide as its view) gives no fraction to follow.
  follower->ScrollToPosition(0, -100, 0, 400, 0, 400, 0);
  EXPECT_EQ(follower->GetOffset(0).x, -200);
  // The follower goes; the next move finds nothing and goes on.
  Send(R"(["delete_child",10,21])", 20115);
  Send(R"(["set_property",20,33554432,-800,0])", 20120);
  EXPECT_EQ(leader->GetOffset(0).x, -800);
}

TEST_F(ScrollTest, DescendantsMapToTheScreenThroughTheContentOffset) {
  CSurfScroll* area = AddArea(5, "{}", 0, Rows(20));
  ASSERT_NE(area, nullptr);
  Send(R"(["set_property",20,50331648,-250,0])", 20120);
  CSurf* row3 = wnd.FindSurfById(103);
  ASSERT_NE(row3, nullptr);
  EXPECT_EQ(row3->GetScreenY(0, 0, 0), kAreaY + 300 - 250);
  EXPECT_EQ(area->GetScreenY(0, 0, 0), kAreaY) << "the area itself does not move";
  // With extra: where it will be when the movement ends.
  Send(R"(["set_property",20,50331648,-400,300])", 20120);
  EXPECT_EQ(row3->GetScreenY(0, 0, 1), kAreaY + 300 - 400);
  EXPECT_EQ(area->GetRootRectInLocal(0, CKTRect(0, 300, 0, 0)),
            CKTRect(0, 250 - 300, 400, 400));
}

TEST_F(ScrollTest, PinnedHeaderStaysAtTheTopWhileItsParentScrollsAbove) {
  const std::string section =
      R"([{"id":30,"code":0,"rect0":[0,200,400,600],"rect1":[0,200,400,600],"children":[)"
      R"({"id":31,"code":0,"rect0":[0,0,400,40],"rect1":[0,0,400,40]}]}])";
  CSurfScroll* area = AddArea(5, "{}", 0, section);
  ASSERT_NE(area, nullptr);
  Send(R"(["set_property",20,16777216,31,0])", 20120);
  CSurf* header = wnd.FindSurfById(31);
  ASSERT_NE(header, nullptr);
  struct Case {
    int offset, headerY;
  };
  for (const Case& c : {Case{-100, 0}, Case{-300, 100}, Case{-350, 150}, Case{-250, 50},
                        Case{0, 0}}) {
    Send(R"(["set_property",20,50331648,)" + std::to_string(c.offset) + ",10]", 20120);
    Settle(32);
    EXPECT_EQ(header->GetY(0), c.headerY) << c.offset;
  }
}

}  // namespace
