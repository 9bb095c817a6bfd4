// Input routing through the surface tree, driven from the main window's side: the walk
// order and results, touch reports (20204) of touch surfaces, held presses on pinch
// surfaces, the pinch step against the Python oracle, throttled zoom reports (20223),
// zoom limits, hit tests and the wheel. Scripts run per frame on the hand-driven clock;
// the reports are read by the scripted controller's decoder.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "input_test_fixture.h"
#include "surf.h"

using inputtest::InputTest;
using inputtest::Report;
using inputtest::ZoomLimits;

namespace {

// Logs the calls the walk makes on it and answers what it is told.
class RouteProbe : public CSurf {
 public:
  // Does not attach itself: the test must pass the probe to AddChild afterwards, and the order of
  // those calls fixes its place in the walk. The same rectangle serves both layouts.
  RouteProbe(CSurf* parent, int id, const CKTRect& rect, std::vector<std::string>* log)
      : CSurf(parent, id, rect, rect, 0), log_(log) {}
  bool HasOwnTouchRules() const override { return true; }
  // The touch overrides do not call CSurf, so a probe sets no pressed state, sends no report and
  // does not pass the touch to children. They also ignore the clip and their own rectangle, which
  // lets a test see calls for points well outside the probe.
  int OnTouchDown(int, int x, int y, int, CClipStack*) override { return Note("down", x, y); }
  int OnTouchMove(int, int x, int y, int) override { return Note("move", x, y); }
  int OnTouchUp(int, int x, int y, int) override { return Note("up", x, y); }
  int OnTouchCancel(int, int x, int y) override { return Note("cancel", x, y); }
  // Note's return value is dropped here and in the wheel override, because these walks use 0 for
  // "no answer" where the touch calls use 2. Each therefore has an answer field of its own.
  int HitTest(int, int x, int y, CClipStack*) override {
    Note("hit", x, y);
    return hitAnswer;
  }
  int OnMouseWheel(int, int x, int y, int) override {
    Note("wheel", x, y);
    return wheelAnswer;
  }
  int OnTwoFingerDown(int, int x1, int y1, int, int, int, CClipStack*) override {
    return Note("down2", x1, y1);
  }
  int OnTwoFingerMove(int, int x1, int y1, int, int, int) override {
    return Note("move2", x1, y1);
  }

  // With 2 the walk goes on to the next surface; a test sets another value, such as 5, to end it
  // here.
  int answer = 2;
  int hitAnswer = 0;
  int wheelAnswer = 0;

 private:
  // Builds entries such as "12:down:40,40": surface id, call, then the point exactly as the walk
  // handed it over, so a comparison checks the coordinate conversion as well as the order.
  int Note(const char* what, int x, int y) {
    log_->push_back(std::to_string(GetId()) + ":" + what + ":" + std::to_string(x) + "," +
                    std::to_string(y));
    return answer;
  }
  // Not owned. Sibling probes write into one log, which is what makes the order between surfaces
  // visible.
  std::vector<std::string>* log_;
};

// Opens the pinch fields and records the centre that the pinch step hands to SetZoom.
class PinchProbe : public CSurf {
 public:
  PinchProbe(CSurf* parent, int id, const CKTRect& rect) : CSurf(parent, id, rect, rect, 0) {}
  // The centre goes into the pinch result but cannot be read back from the zoom rectangle, so it
  // is caught here on its way to the base class, which still does the real work. A direct SetZoom
  // call from a test overwrites the recorded centre too.
  void SetZoom(int zoom, int cx, int cy, int panX, int panY, int layout) override {
    centreX = cx;
    centreY = cy;
    CSurf::SetZoom(zoom, cx, cy, panX, panY, layout);
  }
  // These read protected members of CSurf. The start values are those stored when the second
  // finger goes down; the others are the current zoom, the current pan and the overall zoom range.
  int PinchZoom() const { return m_pinchZoom; }
  int PanX() const { return m_pinchPanX; }
  int PanY() const { return m_pinchPanY; }
  int StartZoom() const { return m_pinchStartZoom; }
  int StartPanX() const { return m_pinchStartPanX; }
  int StartPanY() const { return m_pinchStartPanY; }
  int PinchMin() const { return m_pinchMin; }
  int PinchMax() const { return m_pinchMax; }
  int centreX = 0;
  int centreY = 0;
};

// The form without key flags, expected for releases and for a held press that its timer reports.
// The overload below is for presses and moves that carry the flags.
Report Touch(int parent, int id, int pressed, int x, int y) {
  return {20204, parent, id, pressed, x, y};
}
Report Touch(int parent, int id, int pressed, int x, int y, int keys) {
  return {20204, parent, id, pressed, x, y, keys};
}
// A zoom rectangle is not an area: width and height are scales in thousandths, so 1000 is
// unzoomed, and x and y are the pan. The report puts the scales before the pan. Progress is 1
// during the gesture and 0 for the final report.
Report Zoom(int parent, int id, int progress, const CKTRect& zoomRect) {
  return {20223, parent, id, progress, zoomRect.width, zoomRect.height, zoomRect.x, zoomRect.y};
}

// Sends the whole batch to one Python run, one JSON case per line, and expects one result line per
// case in the same order. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::string> Oracle(const std::vector<std::string>& cases) {
  std::string input;
  for (const std::string& c : cases) input += c + "\n";
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/input_oracle.py", {}, input, &ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> lines;
  std::istringstream stream(out);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  EXPECT_EQ(lines.size(), cases.size());
  return lines;
}

// Finger positions must be relative to the surface, not the window. The pair low and high is the
// overall zoom range; limits holds the eight separate bounds: minimum and maximum for horizontal
// scale, vertical scale, pan x and pan y.
std::string PinchCase(const int start[4], const int fingers[4], int z0, int panX0, int panY0,
                      int w, int h, int low, int high, const std::vector<int>& limits) {
  std::ostringstream json;
  json << R"({"pinch":{"start":[)" << start[0] << "," << start[1] << "," << start[2] << ","
       << start[3] << R"(],"fingers":[)" << fingers[0] << "," << fingers[1] << "," << fingers[2]
       << "," << fingers[3] << R"(],"z0":)" << z0 << R"(,"pan0":[)" << panX0 << "," << panY0
       << R"(],"size":[)" << w << "," << h << R"(],"range":[)" << low << "," << high
       << R"(],"limits":[)";
  for (size_t i = 0; i < limits.size(); ++i) json << (i ? "," : "") << limits[i];
  json << "]}}";
  return json.str();
}

// Must print the nine numbers in the oracle's order and spacing, since the results are compared as
// strings: zoom, pan, centre, then the zoom rectangle as x, y, width, height.
std::string PinchState(PinchProbe* surf) {
  const CKTRect& rect = surf->GetZoomRect();
  std::ostringstream out;
  out << surf->PinchZoom() << " " << surf->PanX() << " " << surf->PanY() << " " << surf->centreX
      << " " << surf->centreY << " " << rect.x << " " << rect.y << " " << rect.width << " "
      << rect.height;
  return out.str();
}

class SurfInputTest : public InputTest {
 protected:
  // The page has id 10 and starts at the window's origin, so it is the parent named in most
  // expected reports, and a surface's rectangle on it is also its place in the window.
  void SetUp() override {
    InputTest::SetUp();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  // A pinch surface of the page with the limits given (minimum before maximum).
  PinchProbe* AddPinch(int id, const CKTRect& rect, std::initializer_list<int32_t> limits) {
    // The page takes the surface over. The style is set before the limits are read, because
    // reading them switches kPinchZoom on or off in that same style.
    auto* surf = new PinchProbe(page, id, rect);
    page->AddChild(surf);
    surf->SetStyle(SurfStyle::kTouchSurface);
    surf->ReadZoomLimits(ZoomLimits(limits).get());
    return surf;
  }
  CSurf* page = nullptr;
};

// Both probes contain the point (50, 60). The second lies at (10, 20), so it sees (40, 40), and as
// the later child it is top-most. Both answer 2 at first, so each call reaches both and the log
// shows the full order.
TEST_F(SurfInputTest, WalkVisitsTopmostFirstExceptMovesAndStopsAtTheFirstAnswer) {
  std::vector<std::string> log;
  auto* a = new RouteProbe(page, 11, CKTRect(0, 0, 100, 100), &log);
  auto* b = new RouteProbe(page, 12, CKTRect(10, 20, 100, 100), &log);
  page->AddChild(a);
  page->AddChild(b);

  EXPECT_EQ(Down(50, 60), 2);
  EXPECT_EQ(Move(50, 60), 2);
  EXPECT_EQ(Up(50, 60), 2);
  EXPECT_EQ(wnd.OnTouchCancel(0, 50, 60), 2);
  EXPECT_EQ(wnd.HitTest(0, 50, 60, &clip), 0);
  EXPECT_EQ(wnd.OnMouseWheel(0, 50, 60, 120), 0);
  EXPECT_EQ(wnd.OnTwoFingerDown(0, 50, 60, 70, 80, 0, &clip), 2);
  EXPECT_EQ(wnd.OnTwoFingerMove(0, 50, 60, 70, 80, 0), 2);
  const std::vector<std::string> expected = {
      "12:down:40,40",   "11:down:50,60",   "11:move:50,60", "12:move:40,40",
      "12:up:40,40",     "11:up:50,60",     "12:cancel:40,40", "11:cancel:50,60",
      "12:hit:40,40",    "11:hit:50,60",    "12:wheel:50,60",  "11:wheel:50,60",
      "12:down2:40,40",  "11:down2:50,60",  "11:move2:50,60", "12:move2:40,40"};
  EXPECT_EQ(log, expected) << "the wheel keeps screen coordinates";
  EXPECT_EQ(clip.GetClipDepth(), 1) << "every surface popped its clip";

  log.clear();
  // The two answers differ so that the result itself tells which probe ended the walk: 5 is the
  // top-most one, 7 the first in the list.
  b->answer = 5;
  a->answer = 7;
  b->wheelAnswer = 3;
  EXPECT_EQ(Down(50, 60), 5) << "the top-most answer ends the walk";
  EXPECT_EQ(Move(50, 60), 7) << "the first in list order answers a move";
  // The probe answers 3 but the window returns 1: the wheel's result says that some surface took
  // it, not what that surface answered.
  EXPECT_EQ(wnd.OnMouseWheel(0, 50, 60, 120), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"12:down:40,40", "11:move:50,60", "12:wheel:50,60"}));
  EXPECT_EQ(clip.GetClipDepth(), 1) << "popped on the early return too";
  EXPECT_TRUE(Reports().empty());

  page->SetAlphaDirect(0);
  log.clear();
  EXPECT_EQ(Down(50, 60), 2) << "an invisible page is not touchable";
  EXPECT_EQ(wnd.OnMouseWheel(0, 50, 60, 120), 0);
  EXPECT_TRUE(log.empty());
}

// The surface lies at (100, 50), so the press at (120, 80) is reported as (20, 30). Once pressed
// it keeps getting moves wherever they go: (500, 400) is far outside it and is still reported, as
// (400, 350).
TEST_F(SurfInputTest, TouchSurfaceReportsPressMovesAwayAndBackAndRelease) {
  CSurf* t = Add(page, 21, CKTRect(100, 50, 200, 100));
  t->SetStyle(SurfStyle::kTouchSurface);
  EXPECT_EQ(Down(120, 80, 5), 1);
  EXPECT_NE(t->GetStateFlags() & SurfState::kPressed, 0u);
  EXPECT_EQ(Move(500, 400, 5), 2) << "moves never end the walk";
  EXPECT_EQ(Move(130, 90, 5), 2);
  EXPECT_EQ(Up(140, 95, 5), 2);
  EXPECT_EQ(Move(150, 90, 5), 2);
  EXPECT_EQ(Reports(), (std::vector<Report>{Touch(10, 21, 1, 20, 30, 5),
                                            Touch(10, 21, 1, 400, 350, 5),
                                            Touch(10, 21, 1, 30, 40, 5), Touch(10, 21, 0, 40, 45)}))
      << "the release carries no key flags; no move after it";
  EXPECT_EQ(t->GetStateFlags() & SurfState::kPressed, 0u);

  // A touch outside the surface reaches the page only.
  EXPECT_EQ(Down(50, 30), 2);
  EXPECT_EQ(Up(50, 30), 2);
  // Reports() hands over what has arrived since its previous call, so an empty result here speaks
  // for this touch alone and not for the press and moves checked above.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SurfInputTest, PassThroughStyleReportsAndStillLetsTheSurfaceBelowTakeTheTouch) {
  CSurf* below = Add(page, 21, CKTRect(0, 0, 100, 100));
  CSurf* above = Add(page, 22, CKTRect(0, 0, 100, 100));
  below->SetStyle(SurfStyle::kTouchSurface);
  struct Case {
    uint32_t aboveStyle;
    std::vector<Report> expected;
    const char* why;
  };
  // A release goes to the surfaces that took the press. In the first case the lower surface never
  // saw one and so reports nothing; in the second both report, the upper before the lower each
  // time.
  const Case cases[] = {
      {SurfStyle::kTouchSurface,
       {Touch(10, 22, 1, 10, 10, 0), Touch(10, 22, 0, 10, 10)},
       "the top-most touch surface takes the touch"},
      {SurfStyle::kTouchSurface | SurfStyle::kPassTouches,
       {Touch(10, 22, 1, 10, 10, 0), Touch(10, 21, 1, 10, 10, 0), Touch(10, 22, 0, 10, 10),
        Touch(10, 21, 0, 10, 10)},
       "reported, then offered to the surface below"},
  };
  for (const Case& c : cases) {
    above->SetStyle(c.aboveStyle);
    EXPECT_EQ(Down(10, 10), 1) << c.why;
    Up(10, 10);
    EXPECT_EQ(Reports(), c.expected) << c.why;
  }
}

TEST_F(SurfInputTest, DownOutsideTheClipIsOfferedToChildrenButNeverReported) {
  std::vector<std::string> log;
  CSurf* p = Add(page, 21, CKTRect(0, 0, 100, 100));
  p->SetStyle(SurfStyle::kTouchSurface);
  // A child that takes no notice of clips, standing out of its parent.
  p->AddChild(new RouteProbe(p, 31, CKTRect(150, 0, 50, 50), &log));
  // The point is beyond the parent's 100 pixels but inside the child, which starts at x 150 and so
  // sees x 20. The result is 2 because the child declines and the parent does not take the touch
  // itself.
  EXPECT_EQ(Down(170, 20), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"31:down:20,20"}));
  Up(170, 20);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(p->GetStateFlags() & SurfState::kPressed, 0u);
  EXPECT_EQ(Down(99, 99), 1) << "the clip's right and bottom edges count";
  Up(99, 99);
  EXPECT_EQ(Reports().size(), 2u);
}

// A surface without children clips itself without the stack, with the answers a push gave:
// below its parent's clip, or on a full stack (where no parent could push its own) below the
// stack's top; the stack is left as it was.
TEST_F(SurfInputTest, ALeafIsClippedByTheClipAPushWouldHoldWithOrWithoutRoomOnTheStack) {
  // The leaf spans 80 to 129 each way while its parent ends at 99. The point (110, 110) is thus
  // inside the leaf at (30, 30) but cut off by the parent, and (99, 99) is inside both.
  CSurf* p = Add(page, 21, CKTRect(0, 0, 100, 100));
  CSurf* leaf = Add(p, 31, CKTRect(80, 80, 50, 50));
  leaf->SetStyle(SurfStyle::kTouchSurface);
  // The full stack has to come second: the loop fills it and does not empty it again, so the round
  // with free room would otherwise start without any.
  for (bool full : {false, true}) {
    // The filler clips cover the whole window. With no room for the parent's clip, the leaf is
    // measured against one of these, which is why the press at (110, 110) is then accepted.
    while (full && clip.GetClipDepth() < CClipStack::kMaxClips) {
      clip.PushClip(CKTRect(0, 0, 800, 600));
    }
    const int depth = clip.GetClipDepth();
    EXPECT_EQ(Down(110, 110), full ? 1 : 2) << "beyond the parent's clip, full " << full;
    Up(110, 110);
    EXPECT_EQ(Reports(), full ? (std::vector<Report>{Touch(21, 31, 1, 30, 30, 0),
                                                     Touch(21, 31, 0, 30, 30)})
                              : std::vector<Report>{})
        << full;
    EXPECT_EQ(Down(99, 99), 1) << full;
    Up(99, 99);
    EXPECT_EQ(Reports(),
              (std::vector<Report>{Touch(21, 31, 1, 19, 19, 0), Touch(21, 31, 0, 19, 19)}))
        << full;
    EXPECT_EQ(clip.GetClipDepth(), depth) << full;
  }
}

TEST_F(SurfInputTest, HeldPressIsReportedByItsTimerOrAtAQuickReleaseOrDroppedForASecondFinger) {
  // The pinch style is what makes the press wait: a second finger may still follow, and a press
  // already reported could not be taken back.
  CSurf* z = Add(page, 21, CKTRect(0, 0, 400, 300));
  z->SetStyle(SurfStyle::kTouchSurface | SurfStyle::kPinchZoom);

  // Held until timer 0 fires 100 ms later: reported without key flags.
  EXPECT_EQ(Down(40, 50, 9), 1);
  EXPECT_NE(z->GetStateFlags() & SurfState::kPressHeld, 0u);
  EXPECT_EQ(Move(41, 51, 9), 2);
  // Waiting 99 ms and then 1 ms pins the delay to exactly 100 ms. The move to (41, 51) in between
  // leaves no trace: the report that follows still gives the point of the press, (40, 50).
  Wait(99);
  EXPECT_TRUE(Reports().empty()) << "nothing before 100 ms, no move while held";
  Wait(1);
  EXPECT_EQ(Reports(), (std::vector<Report>{Touch(10, 21, 1, 40, 50)}));
  Move(60, 70, 9);
  Up(61, 71, 9);
  EXPECT_EQ(Reports(), (std::vector<Report>{Touch(10, 21, 1, 60, 70, 9), Touch(10, 21, 0, 61, 71)}));

  // A quick tap: press (at the down point) and release together at the release.
  Down(40, 50, 9);
  Wait(50);
  Up(45, 55, 9);
  // Well past the 100 ms, so a timer still running after the quick release would show up as a
  // second press.
  Wait(200);
  EXPECT_EQ(Reports(), (std::vector<Report>{Touch(10, 21, 1, 40, 50, 9), Touch(10, 21, 0, 45, 55)}));

  // A second finger: the press is never reported; the pinch's final report comes at the
  // release.
  Down(40, 50, 9);
  EXPECT_EQ(wnd.OnTwoFingerDown(0, 40, 50, 140, 50, 0, &clip), 2);
  EXPECT_EQ(z->GetStateFlags() & SurfState::kPressHeld, 0u);
  Wait(200);
  EXPECT_TRUE(Reports().empty());
  // Lifting one finger is enough to end the pinch. No move was made, so the final report carries
  // the unzoomed rectangle, 1000 by 1000 with no pan.
  Up(140, 50, 9);
  EXPECT_EQ(Reports(), (std::vector<Report>{Zoom(10, 21, 0, CKTRect(0, 0, 1000, 1000))}));
  EXPECT_EQ(z->GetStateFlags() & (SurfState::kPinchActive | SurfState::kPressed), 0u);
}

TEST_F(SurfInputTest, CancelDropsThePressAndAHeldPressWithoutReports) {
  CSurf* t = Add(page, 21, CKTRect(0, 0, 100, 100));
  CSurf* z = Add(page, 22, CKTRect(200, 0, 100, 100));
  t->SetStyle(SurfStyle::kTouchSurface);
  z->SetStyle(SurfStyle::kTouchSurface | SurfStyle::kPinchZoom);
  Down(10, 10);
  // Reading the reports here also takes the press away, so the check after the cancel sees only
  // what came later.
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(wnd.OnTouchCancel(0, 10, 10), 2);
  Up(10, 10);
  EXPECT_TRUE(Reports().empty()) << "no release after a cancel";

  Down(210, 10);
  wnd.OnTouchCancel(0, 210, 10);
  // Longer than the 100 ms for which a press is held, so neither the timer nor the release after
  // it may bring the cancelled press back.
  Wait(200);
  Up(210, 10);
  EXPECT_TRUE(Reports().empty()) << "a cancelled held press never surfaces";
}

TEST_F(SurfInputTest, ZoomedSurfaceReportsAndRoutesUnzoomedPoints) {
  std::vector<std::string> log;
  CSurf* z = Add(page, 21, CKTRect(100, 50, 400, 300));
  z->SetStyle(SurfStyle::kTouchSurface);
  z->AddChild(new RouteProbe(z, 31, CKTRect(50, 50, 10, 10), &log));
  struct Case {
    // localX and localY are relative to the surface as it appears on screen; expectX and expectY
    // are the same point with the zoom undone.
    CKTRect zoom;
    int localX, localY;
    int expectX, expectY;
    const char* why;
  };
  // The pan is taken off first, then the distance from the centre (200, 150) is divided by the
  // scale. Local (0, 0) becomes (-10, -20), which is (-210, -170) from the centre; at scale 2000
  // that halves to (-105, -85), giving (95, 65).
  const Case cases[] = {
      {CKTRect(10, 20, 2000, 2000), 210, 170, 200, 150, "panned, then scaled about the centre"},
      {CKTRect(10, 20, 2000, 2000), 0, 0, 95, 65, "divisions truncate towards zero"},
      {CKTRect(5, 5, 0, 1000), 210, 170, 205, 165, "a scale of 0 leaves the point panned only"},
      {CKTRect(0, 0, 1000, 1000), 210, 170, 210, 170, "not zoomed"},
  };
  for (const Case& c : cases) {
    z->SetZoomRect(c.zoom);
    log.clear();
    Down(100 + c.localX, 50 + c.localY, 1);
    Up(100 + c.localX, 50 + c.localY);
    EXPECT_EQ(Reports(), (std::vector<Report>{Touch(10, 21, 1, c.expectX, c.expectY, 1),
                                              Touch(10, 21, 0, c.expectX, c.expectY)}))
        << c.why;
    // The child lies at (50, 50) in its parent and must receive the unzoomed point less that
    // offset, so (200, 150) reaches it as (150, 100). That is outside its 10 x 10 rectangle, but
    // the probe does not check.
    const std::string childPoint =
        std::to_string(c.expectX - 50) + "," + std::to_string(c.expectY - 50);
    EXPECT_EQ(log, (std::vector<std::string>{"31:down:" + childPoint, "31:up:" + childPoint}))
        << c.why;
  }
}

TEST_F(SurfInputTest, HitTestAnswersByStyleAndKeepsTheMaximumOfItsChildren) {
  std::vector<std::string> log;
  struct Case {
    uint32_t style;
    int alpha;
    std::vector<int> childAnswers;  // in list order; visited from the last
    int x, y;
    int expected;
    const char* why;
  };
  // Children are asked from the last to the first. For {2, 1, 0} the result rises from 0 through 1
  // to 2, while for {4, 1} the 4 comes after a 1 and does not replace it.
  const Case cases[] = {
      {0, 255, {4, 1}, 10, 10, 1, "a 1 before a later-visited 4 gives 1"},
      {0, 255, {1, 4}, 10, 10, 4, "a 4 visited first captures"},
      {0, 255, {2, 1, 0}, 10, 10, 2, "the maximum of the others"},
      {SurfStyle::kTouchSurface, 255, {0, 0}, 10, 10, 1, "a touch surface"},
      {SurfStyle::kTouchSurface | SurfStyle::kHitTestTwo, 255, {}, 10, 10, 2, "style 0x1000"},
      {SurfStyle::kTouchSurface | SurfStyle::kCapture | SurfStyle::kHitTestTwo, 255, {}, 10, 10,
       4, "style 0x8000 before 0x1000"},
      {SurfStyle::kCapture, 255, {}, 10, 10, 0, "not a touch surface"},
      {SurfStyle::kTouchSurface, 255, {}, 50, 50, 0, "outside"},
      {SurfStyle::kTouchSurface, 0, {1}, 10, 10, 0, "invisible: children not asked"},
      {SurfStyle::kTouchSurface | SurfStyle::kHiddenLayout0, 255, {}, 10, 10, 0,
       "hidden in the layout"},
  };
  int id = 100;
  for (const Case& c : cases) {
    CSurf* s = Add(page, id++, CKTRect(100, 100, 50, 50));
    s->SetStyle(c.style);
    s->SetAlphaDirect(c.alpha);
    for (int answer : c.childAnswers) {
      auto* child = new RouteProbe(s, id++, CKTRect(0, 0, 20, 20), &log);
      child->hitAnswer = answer;
      s->AddChild(child);
    }
    // Called on the surface itself, so the point is relative to it: (10, 10) is inside although
    // the surface lies at (100, 100), and (50, 50) is just past its last pixel at 49.
    EXPECT_EQ(s->HitTest(0, c.x, c.y, &clip), c.expected) << c.why;
    EXPECT_EQ(clip.GetClipDepth(), 1) << c.why;
    // RemoveChild only detaches the surface; the test then owns it and deletes it. The next case
    // puts its surface in the same place.
    delete page->RemoveChild(s);
  }
}

TEST_F(SurfInputTest, ZoomLimitsAreMappedByNameAndSwitchPinchZoom) {
  auto* z = AddPinch(21, CKTRect(0, 0, 400, 300), {500, 4000, 800, 3000, -50, 60, -70, 80});
  EXPECT_NE(z->GetStyle() & SurfStyle::kPinchZoom, 0u);
  // The overall range takes the smaller of the two minimum scales, 500 and 800, and the larger of
  // the two maximum scales, 4000 and 3000. Each axis is still held to its own limits afterwards.
  EXPECT_EQ(z->PinchMin(), 500);
  EXPECT_EQ(z->PinchMax(), 4000);
  struct Case {
    int zoom, panX, panY;
    CKTRect expected;
  };
  const Case clamps[] = {{100, -1000, 1000, CKTRect(-50, 80, 500, 800)},
                         {9000, 10, 10, CKTRect(10, 10, 4000, 3000)},
                         {1000, 60, -70, CKTRect(60, -70, 1000, 1000)}};
  for (const Case& c : clamps) {
    // One zoom value sets both scales, and each is clamped separately: 100 becomes 500 across and
    // 800 down, 9000 becomes 4000 and 3000. The pan is clamped in the same way, -1000 to -50 and
    // 1000 to 80.
    z->SetZoom(c.zoom, 0, 0, c.panX, c.panY, 0);
    EXPECT_EQ(z->GetZoomRect(), c.expected);
  }
  EXPECT_NE(z->GetStateFlags() & SurfState::kZoomed, 0u);

  // The pan limits must be 1000 as well for pinching to go off. The overall range then becomes
  // 1000 to 20000 instead of following the limits given.
  z->ReadZoomLimits(ZoomLimits({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}).get());
  EXPECT_EQ(z->GetStyle() & SurfStyle::kPinchZoom, 0u) << "all eight 1000: off";
  EXPECT_EQ(z->PinchMin(), 1000);
  EXPECT_EQ(z->PinchMax(), 20000);

  z->ReadZoomLimits(ZoomLimits({1000, 1000, 1000, 1000, 0, 0, 0, 0}).get());
  EXPECT_NE(z->GetStyle() & SurfStyle::kPinchZoom, 0u) << "pan limits are compared with 1000";
  EXPECT_EQ(z->PinchMax(), 1000);

  // Seven values where eight are needed. The maximum stays at the 1000 set by the message before,
  // so nothing of a short message is taken over.
  z->ReadZoomLimits(ZoomLimits({1, 2, 3, 4, 5, 6, 7}).get());
  EXPECT_TRUE(reports->LogContains("zoom limits")) << "a short message is logged";
  EXPECT_EQ(z->PinchMax(), 1000) << "and changes nothing";

  // A surface whose limits were never read stays unzoomed.
  CSurf* plain = Add(page, 22, CKTRect(0, 0, 400, 300));
  plain->SetZoom(3000, 0, 0, 50, 60, 0);
  EXPECT_EQ(plain->GetZoomRect(), CKTRect(0, 0, 1000, 1000));
  EXPECT_EQ(plain->GetStateFlags() & SurfState::kZoomed, 0u);
}

TEST_F(SurfInputTest, PinchStepsMatchTheOracle) {
  const std::vector<int> limits = {500, 4000, 500, 3000, -200, 200, -150, 150};
  auto* z = AddPinch(21, CKTRect(100, 50, 400, 300),
                     {500, 4000, 500, 3000, -200, 200, -150, 150});
  clock.Advance(1000);
  // Window coordinates; the surface sits at (100, 50).
  const int gestures[2][4] = {{200, 150, 300, 250}, {150, 100, 350, 300}};
  const int moves[][4] = {
      {150, 100, 350, 300}, {250, 200, 260, 210}, {180, 120, 420, 330}, {400, 300, 480, 340},
      {100, 50, 499, 349},  {199, 149, 301, 251}, {-3000, -3000, 5000, 5000}};
  std::vector<std::string> cases;
  std::vector<std::string> observed;
  for (const auto& g : gestures) {
    EXPECT_EQ(wnd.OnTwoFingerDown(0, g[0], g[1], g[2], g[3], 0, &clip), 2);
    ASSERT_NE(z->GetStateFlags() & SurfState::kPinchActive, 0u);
    // The oracle works in surface coordinates, so the surface's position is taken off: a finger at
    // (200, 150) in the window is (100, 100) here.
    const int start[4] = {g[0] - 100, g[1] - 50, g[2] - 100, g[3] - 50};
    // Read after the second finger goes down and before any move. Each move is computed from these
    // start values and not from the move before it, so the cases of one gesture share them.
    const int z0 = z->StartZoom(), x0 = z->StartPanX(), y0 = z->StartPanY();
    for (const auto& m : moves) {
      EXPECT_EQ(wnd.OnTwoFingerMove(0, m[0], m[1], m[2], m[3], 0), 1);
      const int fingers[4] = {m[0] - 100, m[1] - 50, m[2] - 100, m[3] - 50};
      cases.push_back(PinchCase(start, fingers, z0, x0, y0, 400, 300, 500, 4000, limits));
      observed.push_back(PinchState(z));
    }
    // The next gesture starts from where this one left the zoom and pan.
    wnd.OnTwoFingerMove(0, 180, 120, 420, 330, 0);
    Up(420, 330);
  }
  // Compared once at the end so that the 14 cases, seven moves in each of two gestures, need a
  // single Python run.
  EXPECT_EQ(observed, Oracle(cases));
}

TEST_F(SurfInputTest, ZoomReportsComeAtMostEvery250MsAndTheReleaseSendsTheFinalOne) {
  auto* z = AddPinch(21, CKTRect(0, 0, 400, 300), {1000, 4000, 1000, 4000, -500, 500, -500, 500});
  clock.Advance(1000);
  wnd.OnTwoFingerDown(0, 100, 100, 200, 200, 0, &clip);
  wnd.OnTwoFingerMove(0, 90, 90, 210, 210, 0);
  std::vector<Report> expected = {Zoom(10, 21, 1, z->GetZoomRect())};
  EXPECT_EQ(Reports(), expected) << "the first report goes at once";

  clock.Advance(100);
  // This move comes 100 ms after the first report, too soon to be sent, so it waits on timer 0.
  // The timer runs 250 ms from this move, not from the first report: nothing comes at 249 ms and
  // the report goes at 250.
  wnd.OnTwoFingerMove(0, 60, 60, 240, 240, 0);
  EXPECT_NE(z->GetStateFlags() & SurfState::kZoomReportPending, 0u);
  Wait(249);
  EXPECT_TRUE(Reports().empty());
  Wait(1);
  EXPECT_EQ(Reports(), (std::vector<Report>{Zoom(10, 21, 1, z->GetZoomRect())}))
      << "the waiting one, with the latest zoom, by timer 0";

  // Sent at once even though the timer has just sent a report at this same moment. The interval
  // counts from the last direct report, now 350 ms ago, and the timer's report does not restart
  // it.
  wnd.OnTwoFingerMove(0, 50, 50, 250, 250, 0);
  EXPECT_EQ(Reports(), (std::vector<Report>{Zoom(10, 21, 1, z->GetZoomRect())}))
      << "250 ms after the last direct report";
  clock.Advance(10);
  wnd.OnTwoFingerMove(0, 40, 40, 260, 260, 0);
  EXPECT_NE(z->GetStateFlags() & SurfState::kZoomReportPending, 0u);
  Up(260, 260);
  // Longer than the 250 ms timer, so a waiting report that the release failed to drop would appear
  // as a second one here.
  Wait(300);
  EXPECT_EQ(Reports(), (std::vector<Report>{Zoom(10, 21, 0, z->GetZoomRect())}))
      << "the final report replaces the waiting one";
  EXPECT_EQ(z->GetStateFlags() & (SurfState::kZoomReportPending | SurfState::kPinchActive), 0u);
}

TEST_F(SurfInputTest, BadPinchInputLeavesTheZoomAloneOrClampsIt) {
  const std::vector<int> limits = {0, 4000, -5, 3000, -200, 200, -150, 150};
  auto* z = AddPinch(21, CKTRect(0, 0, 400, 300), {0, 4000, -5, 3000, -200, 200, -150, 150});
  auto* flat = AddPinch(22, CKTRect(0, 300, 400, 100), {500, 4000, 500, 3000, 0, 0, 0, 0});
  EXPECT_EQ(z->PinchMin(), -5);

  // Fingers closer than 10 pixels at the start.
  z->OnTwoFingerDown(0, 100, 100, 105, 105, 0, &clip);
  // The fingers started at (100, 100) and (105, 105), about 7 pixels apart. The move is still
  // taken, with the answer 1, but a gesture that begins so narrow does not change the zoom.
  EXPECT_EQ(z->OnTwoFingerMove(0, 0, 0, 300, 300, 0), 1);
  EXPECT_EQ(z->PinchZoom(), 1000);
  EXPECT_EQ(z->GetZoomRect(), CKTRect(0, 0, 1000, 1000));

  // A surface that lost its height during the gesture is left as it is.
  flat->OnTwoFingerDown(0, 10, 10, 100, 10, 0, &clip);
  ASSERT_NE(flat->GetStateFlags() & SurfState::kPinchActive, 0u);
  // Taking the height away in mid-gesture leaves nothing to scale against vertically. The move is
  // answered as usual, but zoom and pan must stay put.
  flat->SetRect(0, CKTRect(0, 300, 400, 0), 1);
  EXPECT_EQ(flat->OnTwoFingerMove(0, 0, 0, 300, 0, 0), 1);
  EXPECT_EQ(flat->PinchZoom(), 1000);
  EXPECT_EQ(flat->GetZoomRect(), CKTRect(0, 0, 1000, 1000));
  flat->OnTouchUp(0, 0, 0, 0);
  flat->OnTwoFingerDown(0, 10, 0, 100, 0, 0, &clip);
  EXPECT_EQ(flat->GetStateFlags() & SurfState::kPinchActive, 0u) << "no clip, no pinch";

  // A minimum of 0 or below: the zoom stays at least 1 (the step divides by it), and
  // fingers near the ends of the 32-bit range compute in 64 bits and more.
  const int start[4] = {100, 100, 200, 200};
  const int moves[][4] = {{150, 150, 150, 150},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
                          {INT_MAX, INT_MAX, INT_MAX - 1, INT_MAX - 1}};
  std::vector<std::string> cases;
  std::vector<std::string> observed;
  for (const auto& m : moves) {
    // Starts a new gesture for each move, so its start zoom and pan are what the previous extreme
    // left behind and have to be read again for the oracle.
    z->OnTwoFingerDown(0, start[0], start[1], start[2], start[3], 0, &clip);
    const int z0 = z->StartZoom(), x0 = z->StartPanX(), y0 = z->StartPanY();
    EXPECT_EQ(z->OnTwoFingerMove(0, m[0], m[1], m[2], m[3], 0), 1);
    cases.push_back(PinchCase(start, m, z0, x0, y0, 400, 300, -5, 4000, limits));
    observed.push_back(PinchState(z));
  }
  EXPECT_EQ(observed, Oracle(cases));
  EXPECT_GE(z->PinchZoom(), 1);

  // Touches and hit tests at the ends of the range through a zoomed tree.
  z->SetZoomRect(CKTRect(INT_MIN, INT_MAX, 1, 1));
  // The answers are not checked. The calls have to come through the extreme coordinates, with the
  // pan at both ends of the range as well, and leave the clip stack as they found it.
  for (int v : {INT_MIN, INT_MAX}) {
    const int other = v == INT_MIN ? INT_MAX : INT_MIN;
    Down(v, other);
    Move(v, v);
    Up(other, v);
    wnd.HitTest(0, v, v, &clip);
    wnd.OnMouseWheel(0, v, v, v);
  }
  EXPECT_EQ(clip.GetClipDepth(), 1);
}

// Notes what it answers for itself while a press or a hover walk passes it, and vetoes one
// child's input; `forceTouchable` lets the walk go on into an untouchable surface, as an
// override of the rule may (the launcher's header bar).
class WalkProbe : public CSurf {
 public:
  // Unlike RouteProbe it attaches itself to its parent, so creating the probes in sequence already
  // builds the tree.
  WalkProbe(CSurf* parent, int id, const CKTRect& rect) : CSurf(parent, id, rect, rect, 0) {
    parent->AddChild(this);
  }
  bool HasOwnTouchRules() const override { return true; }
  // Notes first and then runs the real walk, so the answers are taken while the walk is under way
  // and the children are still reached.
  int OnTouchDown(int layout, int x, int y, int keys, CClipStack* clip) override {
    Note(layout);
    return CSurf::OnTouchDown(layout, x, y, keys, clip);
  }
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override {
    Note(layout);
    return CSurf::HitTestHover(layout, x, y, clip);
  }
  int IsTouchable(int layout) override {
    return forceTouchable ? 1 : CSurf::IsTouchable(layout);
  }
  int BlocksChildInput(CSurf* child) override { return child->GetId() == blockedId ? 1 : 0; }
  void Note(int layout) { seen.push_back(Own(layout)); }
  // The call names CSurf so that it skips the override above: forceTouchable changes where the
  // walk goes, but not the touchability noted for comparison.
  std::pair<CKTRect, int> Own(int layout) {
    return {GetScreenRect(layout, 0), CSurf::IsTouchable(layout)};
  }

  bool forceTouchable = false;
  // The probes have ids from 20 up, so the default of 0 vetoes no child.
  int blockedId = 0;
  std::vector<std::pair<CKTRect, int>> seen;
};

TEST_F(SurfInputTest, WalksAnswerEachSurfacesPlaceAndTouchabilityAsItsOwnClimbDoes) {
  // Kept in order of creation, and the checks at the end use the positions: 2 is surface 22, 5 is
  // 25, 6 is 26, 8 is 28, 10 is 30, 12 is 32 and 14 is 34. A probe added in between shifts them.
  std::vector<WalkProbe*> all;
  const auto add = [&all](CSurf* parent, int id, const CKTRect& rect) {
    all.push_back(new WalkProbe(parent, id, rect));
    return all.back();
  };
  // A scrolled parent with: a child that subtracts its own scroll, a dimmed subtree
  // (dimmable and plain grandchildren), a vetoed child, a child hidden in layout 0.
  WalkProbe* a = add(page, 20, CKTRect(10, 10, 500, 400));
  a->SetScrollOffset(7, 3);
  WalkProbe* a1 = add(a, 21, CKTRect(5, 5, 100, 100));
  a1->SetStyle(SurfStyle::kScreenSubtractsScroll);
  a1->SetScrollOffset(4, -6);
  add(a1, 22, CKTRect(1, 2, 30, 30));
  WalkProbe* a2 = add(a, 23, CKTRect(0, 0, 300, 300));
  a2->SetDimLevel(1);
  WalkProbe* dimmable = add(a2, 24, CKTRect(1, 1, 50, 50));
  dimmable->SetStyle(SurfStyle::kDimmable);
  dimmable->forceTouchable = true;
  add(dimmable, 25, CKTRect(2, 2, 10, 10));
  add(a2, 26, CKTRect(3, 3, 50, 50));
  WalkProbe* vetoed = add(a, 27, CKTRect(0, 0, 50, 50));
  a->blockedId = 27;
  vetoed->forceTouchable = true;
  add(vetoed, 28, CKTRect(1, 1, 10, 10));
  WalkProbe* hidden = add(a, 29, CKTRect(0, 0, 60, 60));
  hidden->SetStyle(SurfStyle::kHiddenLayout0);
  hidden->forceTouchable = true;
  add(hidden, 30, CKTRect(0, 0, 10, 10));
  // An invisible parent whose override lets the walk in, and a chain whose positions
  // saturate at the end of the range.
  WalkProbe* faded = add(page, 31, CKTRect(0, 0, 100, 100));
  faded->SetAlphaDirect(0);
  faded->forceTouchable = true;
  add(faded, 32, CKTRect(0, 0, 10, 10));
  // The child adds 100 to an x only 10 below INT_MAX and takes 100 from a y only 5 above INT_MIN.
  // Both sums leave the 32-bit range and must stop at its ends instead of wrapping round.
  WalkProbe* far = add(page, 33, CKTRect(INT_MAX - 10, INT_MIN + 5, 100, 100));
  add(far, 34, CKTRect(100, -100, 10, 10));
  WalkProbe* wide = add(page, 35, CKTRect(0, 0, 800, 600));
  wide->SetScrollOffset(-(1 << 28), 1 << 28);
  add(wide, 36, CKTRect(5, 5, 10, 10));

  EXPECT_EQ(Down(20, 20), 2);
  EXPECT_EQ(wnd.HitTestHover(0, 20, 20, &clip), HoverCursor::kNone);
  size_t noted = 0;
  for (WalkProbe* probe : all) {
    // Asked again once the walks are over. Whatever a surface answered during a walk must equal
    // what it works out by itself from its parents.
    const std::pair<CKTRect, int> own = probe->Own(0);
    for (const auto& seen : probe->seen) {
      EXPECT_EQ(seen.first, own.first) << "surface " << probe->GetId();
      EXPECT_EQ(seen.second, own.second) << "surface " << probe->GetId();
      ++noted;
    }
  }
  EXPECT_GE(noted, all.size()) << "the press passed every surface";
  EXPECT_EQ(clip.GetClipDepth(), 1);
  // The climb's answers themselves, for the cases that need the parent's verdict.
  EXPECT_EQ(all[2]->Own(0).second, 1);
  EXPECT_EQ(dimmable->Own(0).second, 0);
  EXPECT_EQ(all[5]->Own(0).second, 0) << "below a vetoed dimmable surface";
  EXPECT_EQ(all[6]->Own(0).second, 1) << "a plain child of a dimmed surface";
  EXPECT_EQ(all[8]->Own(0).second, 0) << "below a vetoed child";
  EXPECT_EQ(all[10]->Own(0).second, 0) << "below a hidden surface";
  EXPECT_EQ(all[12]->Own(0).second, 0) << "below an invisible surface";
  EXPECT_EQ(all[14]->Own(0).first.x, INT_MAX);
  EXPECT_EQ(all[14]->Own(0).first.y, INT_MIN);
}

}  // namespace
