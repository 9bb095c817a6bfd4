// The dial: built from the controller's record, grabbed, turned and released through the
// main window's walk; its reports (20185) read by the scripted controller's decoder and
// its totals, turn counting and detent steps compared with the Python oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "input_test_fixture.h"
#include "report_capture.h"
#include "surf_dial.h"
#include "surf_factory.h"

using inputtest::ConfigHex;
using inputtest::InputTest;
using inputtest::Report;

namespace {

constexpr int kDialId = 40;
// The dial lies at (100, 100) of the page, 400 x 400: its centre is (200, 200) inside it.
constexpr int kDialX = 100;
constexpr int kDialY = 100;
constexpr int kDialSize = 400;

struct Point {
  int x, y;
};

// A point of the dial at an angle as the dial measures it (atan2 in degrees + 180).
Point AtAngle(double degrees, double radius = 150) {
  const double radians = (degrees - 180.0) * 3.14159265358979323846 / 180.0;
  return {kDialSize / 2 + static_cast<int>(std::lround(radius * std::cos(radians))),
          kDialSize / 2 + static_cast<int>(std::lround(radius * std::sin(radians)))};
}

// The oracle's answer for one press and its moves: totals, step changes, final rotation.
struct DialExpectation {
  std::vector<int> totals;
  int steps = 0;
  int rotation = 0;
};

DialExpectation OracleDial(Point press, const std::vector<Point>& moves, int step, int rotation) {
  std::ostringstream json;
  json << R"({"dial":{"size":[)" << kDialSize << "," << kDialSize << R"(],"press":[)" << press.x
       << "," << press.y << R"(],"moves":[)";
  for (size_t i = 0; i < moves.size(); ++i) {
    json << (i ? "," : "") << "[" << moves[i].x << "," << moves[i].y << "]";
  }
  json << R"(],"step":)" << step << R"(,"rotation":)" << rotation << "}}\n";
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/input_oracle.py", {}, json.str(), &ok);
  EXPECT_TRUE(ok) << out;
  DialExpectation expected;
  std::istringstream words(out);
  std::string word;
  words >> word;  // "totals"
  while (words >> word && word != "|") expected.totals.push_back(std::stoi(word));
  words >> word >> expected.steps >> word >> word >> expected.rotation;
  return expected;
}

class DialTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterDialSurfClass();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  CSurfDial* AddDial(const std::string& touch0, const std::string& touch1, int step,
                     int rotation) {
    const std::string config = ConfigHex(R"({"fn":"dial","args":[)" + touch0 + "," + touch1 +
                                         "," + std::to_string(step) + "]}");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":40,"code":80,)"
            R"("rect0":[100,100,400,400],"rect1":[0,0,400,400],"rotation":[0,0,)" +
            std::to_string(rotation) + R"(],"config":")" + config + R"("}]]}])");
    auto* dial = dynamic_cast<CSurfDial*>(wnd.FindSurfById(kDialId));
    EXPECT_NE(dial, nullptr);
    return dial;
  }
  // One grab, the moves and the release through the main window; the reports it caused.
  std::vector<Report> Turn(Point press, const std::vector<Point>& moves) {
    EXPECT_EQ(Down(kDialX + press.x, kDialY + press.y), 1);
    for (const Point& m : moves) EXPECT_EQ(Move(kDialX + m.x, kDialY + m.y), 1);
    EXPECT_EQ(Up(kDialX + moves.back().x, kDialY + moves.back().y), 1);
    return Reports();
  }
  CSurf* page = nullptr;
};

std::vector<Report> Expected(const std::vector<int>& totals) {
  std::vector<Report> reports = {{20185, kDialId, 92, 1}};
  for (int total : totals) reports.push_back({20185, kDialId, 93, total});
  reports.push_back({20185, kDialId, 92, 0});
  return reports;
}

TEST_F(DialTest, OneTurnAroundTheCentreReportsTotalsGrowingTo360AndTurnsTheSurface) {
  CSurfDial* dial = AddDial("[0,0,0,0]", "[0,0,0,0]", 0, 15);
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->GetTypeCode(), 80);
  const Point press = AtAngle(10);
  std::vector<Point> moves;
  for (int degrees = 30; degrees <= 370; degrees += 20) moves.push_back(AtAngle(degrees % 360));
  const DialExpectation expected = OracleDial(press, moves, 0, 15);
  ASSERT_EQ(expected.totals.size(), moves.size());
  EXPECT_EQ(expected.totals.back(), 360) << "back at the press point after one turn";
  EXPECT_EQ(Turn(press, moves), Expected(expected.totals));
  EXPECT_EQ(dial->GetRotation(2), 360 + 15) << "the turn plus the rotation at the press";
  EXPECT_EQ(dial->GetTurns(), 1);
  EXPECT_FALSE(dial->IsGrabbed());

  // The next press counts from where the last one left the rotation.
  const std::vector<Point> back = {AtAngle(349.6)};
  const DialExpectation second = OracleDial(press, back, 0, 375);
  EXPECT_EQ(Turn(press, back), Expected(second.totals));
  EXPECT_EQ(dial->GetRotation(2), second.rotation);
  EXPECT_EQ(second.totals, std::vector<int>{-20}) << "backwards across 0 counts a turn down";
}

TEST_F(DialTest, EdgeCasesOfTheTurnCountAndTruncation) {
  ASSERT_NE(AddDial("[0,0,0,0]", "[0,0,0,0]", 0, 0), nullptr);
  // Points lie on whole pixels, so their angles are off by up to 0.2 degrees: the angles
  // below are moved 0.3 degrees away from each whole total, towards the side that
  // truncation keeps (0.5 degrees is the case itself).
  struct Case {
    double press;
    std::vector<double> moves;
    std::vector<int> ruled;  // what the rule gives
    const char* why;
  };
  const Case cases[] = {
      {299.7, {301.3}, {1}, "a press at 300 and a move to 301"},
      {99.7, {300.3}, {200}, "a jump from 100 to 300 counts no turn"},
      {10, {9.5}, {0}, "-0.5 degrees truncates to 0"},
      {349.7, {10.3, 20.3}, {20, 30}, "forwards across 0 counts a turn up"},
      {20.3, {349.7, 339.7}, {-30, -40}, "backwards across 0 counts a turn down"},
      {80.3, {89.7, 270.7}, {9, -169}, "a jump from the first quarter into the last counts down"},
  };
  for (const Case& c : cases) {
    // A large radius keeps the rounded points within a hundredth of a degree.
    const Point press = AtAngle(c.press, 190);
    std::vector<Point> moves;
    for (double m : c.moves) moves.push_back(AtAngle(m, 190));
    const DialExpectation expected = OracleDial(press, moves, 0, 0);
    EXPECT_EQ(expected.totals, c.ruled) << c.why;
    EXPECT_EQ(Turn(press, moves), Expected(expected.totals)) << c.why;
  }
}

TEST_F(DialTest, TouchAreaPerLayoutHitTestAndReleaseOrCancel) {
  CSurfDial* dial = AddDial("[50,50,100,100]", "[0,0,0,0]", 0, 0);
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->GetTouchRect(0), CKTRect(50, 50, 100, 100));
  struct Case {
    int layout, x, y, hit, down;
    const char* why;
  };
  const Case cases[] = {
      {0, 60, 60, 2, 1, "inside the touch rect"},
      {0, 149, 149, 2, 1, "its right and bottom edges count"},
      {0, 10, 10, 0, 2, "outside it"},
      {1, 10, 10, 0, 1, "no rect for layout 1: presses anywhere on the dial, hit test 0"},
      {1, 400, 10, 0, 2, "but not beside it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dial->HitTest(c.layout, c.x, c.y, &clip), c.hit) << c.why;
    EXPECT_EQ(dial->OnTouchDown(c.layout, c.x, c.y, 0, &clip), c.down) << c.why;
    EXPECT_EQ(dial->OnTouchCancel(c.layout, c.x, c.y), c.down == 1 ? 1 : 2) << c.why;
  }
  EXPECT_EQ(dial->OnTouchUp(0, 0, 0, 0), 2) << "not grabbed";
  EXPECT_EQ(dial->OnTouchMove(0, 0, 0, 0), 2) << "not grabbed";
  const std::vector<Report> grabAndRelease = {{20185, kDialId, 92, 1}, {20185, kDialId, 92, 0}};
  std::vector<Report> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), grabAndRelease.begin(),
                                              grabAndRelease.end());
  EXPECT_EQ(Reports(), expected);

  dial->SetAlphaDirect(0);
  EXPECT_EQ(dial->HitTest(0, 60, 60, &clip), 0) << "not touchable";

  // A configuration cut short changes nothing.
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(0x00010001);
  msg->Rewind();
  dial->ReadConfig(msg.get(), 0);
  EXPECT_EQ(dial->GetTouchRect(0), CKTRect(50, 50, 100, 100));
  EXPECT_TRUE(reports->LogContains("dial 40"));
}

// Counts the main window's dial-step hook.
class StepCountingWindow : public CMainWndCore {
 public:
  StepCountingWindow() : CMainWndCore(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0) {}
  void OnDialStep() override { ++steps; }
  int steps = 0;
};

TEST(DialStep, HookRunsWhenTheTotalPassesADetent) {
  kttest::ReportCapture capture;
  StepCountingWindow wnd;
  std::vector<Point> moves;
  for (double degrees : {20.0, 40.0, 41.0, 70.0, 100.0, 130.0, 60.0, 0.0, 350.0, 300.0, 200.0}) {
    moves.push_back(AtAngle(degrees, 190));
  }
  const Point press = AtAngle(10, 190);
  for (int step : {30, 0, -45, 1, INT32_MIN}) {
    auto* dial = new CSurfDial(&wnd, 7, CKTRect(0, 0, kDialSize, kDialSize),
                               CKTRect(0, 0, kDialSize, kDialSize));
    wnd.AddChild(dial);
    auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
    msg->WriteRect16(CKTRect());
    msg->WriteRect16(CKTRect());
    msg->WriteI32(step);
    msg->Rewind();
    dial->ReadConfig(msg.get(), 0);
    ASSERT_EQ(dial->GetStep(), step);
    wnd.steps = 0;
    ASSERT_EQ(dial->OnTouchDown(0, press.x, press.y, 0, nullptr), 1);
    for (const Point& m : moves) dial->OnTouchMove(0, m.x, m.y, 0);
    dial->OnTouchUp(0, 0, 0, 0);
    const DialExpectation expected = OracleDial(press, moves, step, 0);
    EXPECT_EQ(wnd.steps, expected.steps) << "step " << step;
    EXPECT_EQ(dial->GetRotation(2), expected.rotation) << "step " << step;
    delete wnd.RemoveChild(dial);
  }
  EXPECT_TRUE(capture.LogContains("no controller session")) << "reports dropped, logged";
}

}  // namespace
