// The image button: its configuration as the scripted controller encodes it, and its
// touch sequences per frame on the hand-driven clock through the main window's walk, with
// every 20201 and 20207 the viewer sent decoded by the controller's own report decoder.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "input_test_fixture.h"
#include "ktmsg.h"
#include "surf_button.h"
#include "surf_factory.h"
#include "test_support.h"

using inputtest::ConfigHex;
using inputtest::InputTest;
using inputtest::Report;

namespace {

// Some messages below spell these ids out as 10 and 40 inside their JSON, so a change here has to
// be made there as well.
constexpr int kPage = 10;
constexpr int kButtonId = 40;

// A message whose body is the bytes, read from the start.
std::unique_ptr<CKTMSG> BodyMessage(const std::vector<unsigned char>& bytes) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (unsigned char b : bytes) msg->WriteU8(b);
  msg->Rewind();
  return msg;
}

// Buttons are created through delivered 20114 messages, touches go in at the window, and results
// are read back as decoded reports. Reports() hands over what was sent since the previous call,
// which is why the expected counts start afresh after each call.
class ButtonTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterButtonSurfClasses();
    page = Add(&wnd, kPage, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    // These are the type codes the tests create. They are held outside the fixture, so they are
    // removed after each test.
    for (int code : {4, 26, 27, 48, 53}) UnregisterSurfClass(code);
  }

  // A button built from the controller's record under the page (or another parent).
  CSurfButton* AddButton(int id, int code, uint32_t style, const std::string& rect,
                         const std::string& configJson, int parent = kPage, int nibble = 0) {
    // The rectangle is used for both layouts. The nibble travels in the surface record, while the
    // configuration builder gets its own copy inside configJson; the two have to agree, or the ids
    // are read in another form than they were written. The result is null if the surface is absent
    // or is not a CSurfButton.
    const std::string config = ConfigHex(configJson);
    Deliver(R"([{"code":20114,"entries":[["add_surface",)" + std::to_string(parent) +
            R"(,{"id":)" + std::to_string(id) + R"(,"code":)" + std::to_string(code) +
            R"(,"nibble":)" + std::to_string(nibble) + R"(,"rect0":)" + rect +
            R"(,"rect1":)" + rect + R"(,"style":)" + std::to_string(style) +
            R"(,"config":")" + config + R"("}]]}])");
    return dynamic_cast<CSurfButton*>(wnd.FindSurfById(id));
  }
  // With the default rectangle the button covers x 100 to 299 and y 100 to 179, the numbers that
  // the touch tests below rely on.
  CSurfButton* AddPlain(uint32_t style, const std::string& rect = "[100,100,200,80]") {
    return AddButton(kButtonId, 4, style, rect, R"({"fn":"button","args":[4,[1,2,3]]})");
  }
  // Runs the animation passes of `ms` milliseconds in 50 ms frames.
  void Frames(int ms) {
    // Time advances before each pass, and a span that is not a multiple of 50 is rounded up to the
    // next frame.
    for (int t = 0; t < ms; t += 50) {
      clock.Advance(50);
      wnd.StepAnimations();
    }
  }

  // Set in SetUp for each test; the slider and edge tests hang their tracks under it.
  CSurf* page = nullptr;
};

constexpr uint32_t kPress = ButtonStyle::kReportPress;
constexpr uint32_t kRelease = ButtonStyle::kReportRelease;

// ---------------------------------------------------------------- configuration

TEST_F(ButtonTest, ConfigurationReadsTheIdsAndFieldsOfEachType) {
  // The digit at the end of each expected id is the layout. The id lists in the JSON are in the
  // order normal, pressed, selected and, with the style bit kFourthImage, fourth.
  struct Case {
    int code;
    int nibble;
    uint32_t style;
    const char* json;
    int normal0, pressed0, selected0, normal1, pressed1, selected1, fourth0, fourth1;
    const char* why;
  } cases[] = {
      {4, 0, 0, R"({"fn":"button","args":[4,[1,2,3],[4,5,6]]})", 1, 2, 3, 4, 5, 6, 0, 0,
       "both layouts"},
      {4, 2, 0, R"({"fn":"button","args":[4,[1,2,3]],"kwargs":{"nibble":2}})", 1, 2, 3, 1, 2,
       3, 0, 0, "flag 2: layout 0 copied"},
      {4, 4, 0, R"({"fn":"button","args":[4,[1,2,3]],"kwargs":{"nibble":4}})", 1, 2, 3, 1, 2,
       3, 0, 0, "flag 4: layout 0 copied"},
      {4, 8, 0, R"({"fn":"button","args":[4,[0,0,0],[7,8,9]],"kwargs":{"nibble":8}})", 0, 0, 0,
       7, 8, 9, 0, 0, "flag 8: layout 1 only"},
      {4, 0, ButtonStyle::kFourthImage,
       R"({"fn":"button","args":[4,[1,2,3,11],[4,5,6,12]],"kwargs":{"fourth":true}})", 1, 2,
       3, 4, 5, 6, 11, 12, "fourth ids"},
  };
  // The cases take ids 101 to 105, clear of the 200 to 202 used further down, because the surfaces
  // stay in the same window.
  int id = 100;
  for (const Case& c : cases) {
    CSurfButton* button = AddButton(++id, c.code, c.style, "[0,0,50,50]", c.json, kPage,
                                    c.nibble);
    ASSERT_NE(button, nullptr) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kNormal, 0), c.normal0) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kPressed, 0), c.pressed0) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kSelected, 0), c.selected0) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kNormal, 1), c.normal1) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kPressed, 1), c.pressed1) << c.why;
    EXPECT_EQ(button->GetImageId(CSurfButton::kSelected, 1), c.selected1) << c.why;
    EXPECT_EQ(button->GetFourthImageId(0), c.fourth0) << c.why;
    EXPECT_EQ(button->GetFourthImageId(1), c.fourth1) << c.why;
    // Both reload flags must be up once the record is read, also when layout 1 is only a copy of
    // layout 0.
    EXPECT_NE(button->GetStateFlags() & ButtonState::kReloadImages, 0u) << c.why;
    EXPECT_NE(button->GetStateFlags() & ButtonState::kReloadGraphics, 0u) << c.why;
  }
  CSurfButton* additive = AddButton(
      200, 27, 0, "[0,0,50,50]", R"({"fn":"button","args":[27,[1,2,3]],"kwargs":{"blend":5}})");
  EXPECT_EQ(additive->GetBlendFlags(), 5);
  // The margins are signed 16-bit values: -3 has to come back negative, and the last two are the
  // ends of the range.
  CSurfButton* margins = AddButton(
      201, 53, 0, "[0,0,50,50]",
      R"({"fn":"button","args":[53,[1,2,3]],"kwargs":{"margins":[10,-3,32767,-32768]}})");
  EXPECT_EQ(margins->GetMargins()[0], 10);
  EXPECT_EQ(margins->GetMargins()[1], -3);
  EXPECT_EQ(margins->GetMargins()[2], 32767);
  EXPECT_EQ(margins->GetMargins()[3], -32768);
  CSurfButton* masked = AddButton(
      202, 26, 0, "[0,0,50,50]",
      R"({"fn":"button","args":[26,[1,2,3]],"kwargs":{"overlay":[77,200]}})");
  EXPECT_EQ(masked->GetOverlayId(), 77);
  EXPECT_EQ(masked->GetOverlayAlpha(), 200);
  // The store lacks id 77: no item, and nothing breaks.
  EXPECT_EQ(reports->AssertionCount(), 0);
}

TEST_F(ButtonTest, ConfigurationCutAtEveryByteKeepsOnlyWholeFields) {
  // Type 53 with both layouts and margins: 6 ids, then four 16-bit margins.
  const std::vector<unsigned char> whole = kttest::FromHex(ConfigHex(
      R"({"fn":"button","args":[53,[1,2,3],[4,5,6]],"kwargs":{"margins":[7,8,9,10]}})"));
  ASSERT_EQ(whole.size(), 32u);
  // The loop includes the full length, so the uncut message is checked too. The button is built
  // anew for each cut, so no value can remain from a shorter or longer one.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    CSurfButton button(nullptr, 5, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 53);
    std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    // The message is a temporary that dies at the end of this statement; the checks below read
    // only what the button took out of it.
    button.ReadConfig(BodyMessage(part).get(), 0);
    // Six ids of 4 bytes make 24. At 23 even the first id, whole in itself, must stay 0: the ids
    // count as one part. The 8 bytes of margins are treated the same way, so 31 bytes leave the
    // first margin at 0.
    const bool idsWhole = cut >= 24;
    EXPECT_EQ(button.GetImageId(CSurfButton::kNormal, 0), idsWhole ? 1 : 0) << cut;
    EXPECT_EQ(button.GetImageId(CSurfButton::kSelected, 1), idsWhole ? 6 : 0) << cut;
    EXPECT_EQ(button.GetMargins()[0], cut == whole.size() ? 7 : 0) << cut;
    EXPECT_EQ(button.GetMargins()[3], cut == whole.size() ? 10 : 0) << cut;
  }
}

// ---------------------------------------------------------------- press and release

TEST_F(ButtonTest, PressAndReleaseReportWithKeyFlags) {
  CSurfButton* button = AddPlain(kPress | kRelease);
  struct Case {
    int upX, upY;
    int releaseState;
    const char* why;
  } cases[] = {
      {150, 120, 0, "release inside"},
      {500, 400, 2, "release outside"},
      {299, 179, 0, "release on the last pixel"},
      {300, 180, 2, "release just past it"},
  };
  // The same button goes through the cases, so each one has to end with the touch closed and the
  // highlight gone.
  for (const Case& c : cases) {
    EXPECT_EQ(Down(120, 110, 0x8), 1) << c.why;
    // No pass has run yet: a press sets the full step of 32 at once, and only the way back is
    // animated.
    EXPECT_EQ(button->GetPressedStep(), 32) << c.why;
    EXPECT_TRUE(button->IsTouchActive()) << c.why;
    // A result of 2 means that no surface took the event, 1 that one did. Leaving the button
    // during the touch does not end it; only the point of release decides between state 0 and
    // state 2. The right and bottom edges are exclusive, 100 + 200 = 300.
    EXPECT_EQ(Move(600, 500), 2) << c.why;  // no drag bits
    EXPECT_EQ(Up(c.upX, c.upY, 0x4), 1) << c.why;
    EXPECT_FALSE(button->IsTouchActive()) << c.why;
    const std::vector<Report> got = Reports();
    ASSERT_EQ(got.size(), 2u) << c.why;
    // The fields are the report code, the parent's id, the button's id, the state and the key
    // flags. The keys are those of the event itself, 8 at the press and 4 at the release.
    EXPECT_EQ(got[0], (Report{20201, kPage, kButtonId, 1, 0x8})) << c.why;
    EXPECT_EQ(got[1], (Report{20201, kPage, kButtonId, c.releaseState, 0x4})) << c.why;
    Frames(300);
    EXPECT_EQ(button->GetPressedStep(), 0) << c.why << ": faded in 250 ms";
  }
}

// The cancel ends the touch although it returns 2, and the keys 3 held at the press do not show up
// in its report.
TEST_F(ButtonTest, CancelReportsTwoWithoutKeysAndFades) {
  CSurfButton* button = AddPlain(kPress | ButtonStyle::kAutoRepeat);
  EXPECT_EQ(Down(120, 110, 3), 1);
  EXPECT_EQ(wnd.OnTouchCancel(0, 120, 110), 2);
  EXPECT_FALSE(button->IsTouchActive());
  const std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Report{20201, kPage, kButtonId, 2}));
  // 600 ms would hold two ticks of 250 ms if the timer were still running.
  Wait(600);  // the repeat timer went with the cancel
  EXPECT_TRUE(Reports().empty());
  Frames(300);
  EXPECT_EQ(button->GetPressedStep(), 0);
  // Nothing in progress: a second cancel reports nothing.
  wnd.OnTouchCancel(0, 120, 110);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ButtonTest, AutoRepeatTicksEvery250MsWhilePressed) {
  AddPlain(kPress | kRelease | ButtonStyle::kAutoRepeat);
  EXPECT_EQ(Down(120, 110, 1), 1);
  // The first tick is due 250 ms after the press, so one millisecond earlier only the press has
  // been reported. The next two waits end exactly on the ticks at 250 and 500 ms.
  Wait(249);
  EXPECT_EQ(Reports().size(), 1u);  // the press alone
  Wait(1);
  Wait(250);
  std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 2u);
  // A tick repeats the pressed state 1 but not the key flags of the press.
  EXPECT_EQ(got[0], (Report{20201, kPage, kButtonId, 1}));
  EXPECT_EQ(got[1], (Report{20201, kPage, kButtonId, 1}));
  EXPECT_EQ(Up(120, 110, 1), 1);
  // Two more intervals pass after the release, and the release must remain the only report.
  Wait(500);
  got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Report{20201, kPage, kButtonId, 0, 1}));
}

TEST_F(ButtonTest, PlainButtonShowsThePressButPassesTheTouchOn) {
  CSurfButton* button = AddPlain(kRelease);
  // A touch surface below the button still gets the press.
  page->SetStyle(SurfStyle::kTouchSurface);
  // The 1 comes from the page, which now takes touches. The button has only its release bit and
  // lets the press through, yet it shows the highlight and follows the touch.
  EXPECT_EQ(Down(120, 110, 2), 1);
  EXPECT_EQ(button->GetPressedStep(), 32);
  EXPECT_TRUE(button->IsTouchActive());
  EXPECT_EQ(Up(130, 110, 2), 1);
  std::vector<Report> got = Reports();
  // On release the page reports before the button does, so the button's report is the last of the
  // three.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][0], 20204);  // the page's own press and release
  EXPECT_EQ(got[1][0], 20204);
  EXPECT_EQ(got[2], (Report{20201, kPage, kButtonId, 0, 2}));
}

TEST_F(ButtonTest, LatchingButtonIsSelectedOnlyByAReleaseInside) {
  CSurfButton* button = AddPlain(kRelease | ButtonStyle::kLatching);
  // The page has no touch style in this test, so nothing takes the press and the result is 2.
  EXPECT_EQ(Down(120, 110), 2);  // no acting bits: the touch goes on
  EXPECT_EQ(button->GetPressedStep(), 0) << "no pressed highlight when latching";
  // This point is outside the button: the release is reported with state 2 and must not select it.
  Up(800, 600);
  Frames(50);
  EXPECT_EQ(button->GetSelectedStep(), 0);
  Down(120, 110);
  Up(121, 111);
  // The selected step is read after a pass; a single frame is enough to bring it to 32.
  Frames(50);
  EXPECT_EQ(button->GetSelectedStep(), 32);
  // Without kPress the two presses leave no report, only the releases do.
  const std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Report{20201, kPage, kButtonId, 2, 0}));
  EXPECT_EQ(got[1], (Report{20201, kPage, kButtonId, 0, 0}));
}

// Button 41 has the guard bit and 42 has not. A reported press on 41 closes the guard for both of
// them, while a press on 42 respects the guard but does not close it.
TEST_F(ButtonTest, PressGuardSharedByAllButtonsAndReopenedBy20122) {
  constexpr uint32_t kGuarded = kPress | ButtonStyle::kGuardedPress;
  AddButton(41, 4, kGuarded, "[0,0,100,50]", R"({"fn":"button","args":[4,[1,2,3]]})");
  AddButton(42, 4, kPress, "[200,0,100,50]", R"({"fn":"button","args":[4,[1,2,3]]})");
  // x 10 falls on button 41 and x 210 on button 42. Taps do not advance the clock here, so the
  // times below come only from the Advance calls.
  auto tap = [&](int x) {
    Down(x, 10);
    Up(x, 10);
  };
  tap(10);  // reported, closes the guard
  tap(210);
  tap(10);
  std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][2], 41);
  // The guard opens strictly after 5000 ms: at exactly 5000 a press is still swallowed, and one
  // millisecond later it is reported.
  clock.Advance(5000);
  tap(210);
  EXPECT_TRUE(Reports().empty()) << "5000 ms after: still closed";
  clock.Advance(1);
  tap(210);
  got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][2], 42) << "5001 ms after: open";
  // The press on 42 just before left the guard open, so this one is reported and closes it again.
  // The clock then stands still, so only the 20122 can explain why the next tap gets through.
  tap(10);
  EXPECT_EQ(Reports().size(), 1u);
  Deliver(R"([{"code":20122,"entries":[["animation",10,0,[]]]}])");
  tap(210);
  got = Reports();
  ASSERT_EQ(got.size(), 1u) << "a controller animation reopens the guard";
  EXPECT_EQ(got[0][2], 42);
}

TEST_F(ButtonTest, TouchMarginsWidenTheTouchAreaWithoutOverflow) {
  CSurfButton* button = AddButton(
      kButtonId, 53, kPress | kRelease, "[100,100,100,50]",
      R"({"fn":"button","args":[53,[1,2,3]],"kwargs":{"margins":[10,10,10,10]}})");
  struct Case {
    int x, y;
    int down;
    const char* why;
  } cases[] = {
      {90, 90, 1, "10 left and above"},
      {209, 159, 1, "10 right and below"},
      {89, 120, 2, "11 left"},
      {150, 161, 2, "11 below"},
  };
  // The rectangle covers x 100 to 199 and y 100 to 149; margins of 10 widen that to 90 to 209 and
  // 90 to 159. HitTest has to give the same answer as the touch itself.
  for (const Case& c : cases) {
    EXPECT_EQ(Down(c.x, c.y), c.down) << c.why;
    Up(c.x, c.y);
    EXPECT_EQ(wnd.HitTest(0, c.x, c.y, &clip) != 0, c.down == 1) << c.why;
  }
  Reports();
  // Huge margins and points near the ends of the range: no overflow, no crash.
  CKTMSG extreme(0, 20117, 0, 0);
  // Three ids are enough because ReadConfig is called below with flag 2, which copies layout 0 to
  // layout 1. With flag 0 it would need 24 bytes of ids from a body of 20, and the huge margins
  // would never be stored.
  for (int i = 0; i < 3; ++i) extreme.WriteI32(1);
  for (int16_t m : {int16_t{32767}, int16_t{-32768}, int16_t{32767}, int16_t{-32768}}) {
    extreme.WriteU16(static_cast<uint16_t>(m));
  }
  extreme.Rewind();
  button->ReadConfig(&extreme, 2);
  // Nothing is compared here: the loop fails only if the arithmetic on these coordinates breaks
  // the run.
  for (int v : {INT_MAX, INT_MIN, INT_MAX - 1, -1}) {
    Down(v, v);
    // INT_MIN has no positive counterpart in an int, so negating it would itself overflow; that
    // round moves to INT_MAX instead.
    Move(v, v == INT_MIN ? INT_MAX : -v);
    Up(v, v);
    wnd.HitTest(0, v, v, &clip);
  }
}

// ---------------------------------------------------------------- sliders and edges

TEST_F(ButtonTest, VolumeSliderFollowsTheDragAndStopsAtBothEnds) {
  constexpr uint32_t kSlider =
      ButtonStyle::kDragHorizontal | ButtonStyle::kVolumeSlider | kPress;
  CSurf* track = Add(page, 20, CKTRect(100, 100, 300, 40));
  // The volume has to be set before the knob is added, because the knob takes its starting
  // position from it.
  wnd.SetVolume(3, 50);
  CSurfButton* knob =
      AddButton(kButtonId, 48, kSlider, "[0,0,50,40]",
                R"({"fn":"button","args":[48,[1,2,3]],"kwargs":{"channel":3}})", 20);
  ASSERT_NE(knob, nullptr);
  // Placed at the volume: 50 * (300 - 50) / 100.
  EXPECT_EQ(knob->GetX(0), 125);
  // Placing the knob at the volume already sends one position report. Taking it out here keeps it
  // out of the count at the end.
  std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Report{20207, 20, kButtonId, 125, 0, 0}));
  // The knob starts at 100 + 125 = 225 on the page, so it is gripped 15 pixels from its left edge,
  // and that offset holds for the whole drag. Moving to 290 gives 290 - 100 - 15 = 175, and 175 *
  // 100 / 250 is volume 70. Moving to 1000 is held at 250, volume 100, and -500 at 0.
  ASSERT_EQ(Down(240, 110), 1);
  struct Step {
    int x;
    int knobX;
    int volume;
  } steps[] = {{290, 175, 70}, {1000, 250, 100}, {140, 25, 10}, {-500, 0, 0}, {240, 125, 50}};
  for (const Step& s : steps) {
    EXPECT_EQ(Move(s.x, 110), 1) << s.x;
    EXPECT_EQ(knob->GetX(0), s.knobX) << s.x;
    EXPECT_EQ(wnd.GetVolume(3), s.volume) << s.x;
  }
  Up(240, 110);
  got = Reports();
  // The style lacks kRelease, so the end of the drag adds no report.
  ASSERT_EQ(got.size(), 6u);  // press, five positions
  EXPECT_EQ(got[0], (Report{20201, 20, kButtonId, 1, 0}));
  EXPECT_EQ(got[2], (Report{20207, 20, kButtonId, 250, 0, 0}));
  EXPECT_EQ(got[4], (Report{20207, 20, kButtonId, 0, 0, 0}));
  (void)track;
}

TEST_F(ButtonTest, SliderInAParentNoWiderThanItselfLeavesTheVolumeAlone) {
  constexpr uint32_t kSlider = ButtonStyle::kDragHorizontal | ButtonStyle::kVolumeSlider;
  // The knob is 50 wide, so its travel is 0 in the first parent and -20 in the second. Turning a
  // position into a volume would divide by that number, so the volume must stay at 40 and the knob
  // at 0.
  for (int parentWidth : {50, 30}) {
    CSurf* track = Add(page, 20 + parentWidth, CKTRect(100, 100, parentWidth, 40));
    wnd.SetVolume(0, 40);
    CSurfButton* knob = AddButton(
        kButtonId + parentWidth, 48, kSlider, "[0,0,50,40]",
        R"({"fn":"button","args":[48,[1,2,3]],"kwargs":{"channel":0}})", track->GetId());
    EXPECT_EQ(knob->GetX(0), 0) << parentWidth;
    // The style has no press bit; the drag bit alone makes the button take the touch.
    ASSERT_EQ(Down(110, 110), 1) << parentWidth;
    for (int x : {400, -400, 0}) {
      Move(x, 110);
      EXPECT_EQ(knob->GetX(0), 0) << parentWidth;
      EXPECT_EQ(wnd.GetVolume(0), 40) << parentWidth;
    }
    Up(110, 110);
    Reports();
    // The track is unlinked before it is deleted, so the page is not left with a pointer to it.
    // The second round also uses id 70 for its knob, which was the track's id in the first.
    page->RemoveChild(track);
    delete track;
  }
}

// The range is the parent's width less the knob's, 400 - 100 = 300, and the time is the speed
// times distance over range: 900 * 200 / 300 = 600 ms. Moves with no distance or no range take 250
// ms.
TEST_F(ButtonTest, MoveToEdgeTimesTheDistanceOverTheRange) {
  CSurf* track = Add(page, 20, CKTRect(0, 0, 400, 100));
  CSurfButton* knob = AddButton(kButtonId, 4, ButtonStyle::kDragHorizontal, "[100,0,100,100]",
                                R"({"fn":"button","args":[4,[1,2,3]]})", 20);
  struct Case {
    int edge;
    int speed;
    int startX;
    int targetX;
    int durationMs;
    const char* why;
  } cases[] = {
      {3, 900, 100, 300, 600, "200 of 300 at 900 ms"},
      {2, 900, 100, 0, 300, "leftwards: the distance counts as long"},
      {2, 900, 0, 0, 250, "already there: 250 ms"},
      {0, 900, 100, 100, 250, "vertical range 0: 250 ms"},
  };
  for (const Case& c : cases) {
    // Only x is put back, so each case starts from its own position whatever the one before it
    // left.
    CKTRect at = knob->GetRect(0);
    at.x = c.startX;
    knob->SetRect(0, at, 1);
    knob->MoveToEdge(0, c.edge, c.speed, CKTRect());
    // One frame before the end the knob must not have arrived, which pins the duration from below;
    // the 100 ms after it pin it from above. Where start and target are equal there is no such
    // moment to check.
    if (c.targetX != c.startX) {
      Frames(c.durationMs - 50);
      EXPECT_NE(knob->GetX(0), c.targetX) << c.why;
    }
    Frames(100);
    EXPECT_EQ(knob->GetX(0), c.targetX) << c.why;
  }
  // Edge -1 leaves the knob at x 100, where the fourth case put it, and the last report gives that
  // position.
  knob->MoveToEdge(0, -1, 0, CKTRect());
  std::vector<Report> got = Reports();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (Report{20207, 20, kButtonId, 100, 0, 0}));
  // A parent narrower than the knob: no NaN or negative time, the knob reaches 0.
  track->SetRect(0, CKTRect(0, 0, 50, 50), 0);
  // The range is now 50 - 100 = -50. Edge 3 lines up the right sides of knob and parent, so the
  // knob ends at x -50, and 300 ms of frames cover the 250 ms.
  knob->MoveToEdge(0, 3, 900, CKTRect());
  Frames(300);
  EXPECT_EQ(knob->GetX(0), -50);
}

// ---------------------------------------------------------------- properties

TEST_F(ButtonTest, PropertiesAnimateTheStepsAndSwitchStyleBits) {
  CSurfButton* button = AddPlain(ButtonStyle::kStartsSelected);
  EXPECT_EQ(button->GetSelectedStep(), 32) << "style 0x2 starts selected";
  Deliver(R"([{"code":20120,"entries":[["set_property",40,2,0,100]]}])");
  // The selected state changes as soon as the message is handled, while the step follows over the
  // next frames. AnimateSelected below behaves the same way.
  EXPECT_EQ(button->IsSelected(), 0);
  // Halfway through the 100 ms the step must still be above 0, which tells a fade from a jump.
  Frames(50);
  EXPECT_GT(button->GetSelectedStep(), 0);
  Frames(150);
  EXPECT_EQ(button->GetSelectedStep(), 0);
  button->AnimateSelected(1);
  EXPECT_EQ(button->IsSelected(), 1);
  Frames(300);
  EXPECT_EQ(button->GetSelectedStep(), 32);
  // Property 4 is the pressed state. With a time of 0 the full step is expected after a single
  // pass.
  Deliver(R"([{"code":20120,"entries":[["set_property",40,4,1,0]]}])");
  Frames(50);
  EXPECT_EQ(button->GetPressedStep(), 32);
  // For these three the property number is the style bit itself: value 1 sets it and value 0
  // clears it. Each is cleared again before the next is tried.
  for (int bit : {0x200000, 0x2000000, 0x4000000}) {
    Deliver(R"([{"code":20120,"entries":[["set_property",40,)" + std::to_string(bit) +
            R"(,1,0]]}])");
    EXPECT_NE(button->GetStyle() & static_cast<uint32_t>(bit), 0u) << bit;
    Deliver(R"([{"code":20120,"entries":[["set_property",40,)" + std::to_string(bit) +
            R"(,0,0]]}])");
    EXPECT_EQ(button->GetStyle() & static_cast<uint32_t>(bit), 0u) << bit;
  }
  // 20136 with another code does nothing; 0x40000 with an id the store lacks stores the id
  // and starts no fade.
  Deliver(R"([{"code":20136,"entries":[["animate_command",40,7,5,100,0]]}])");
  EXPECT_EQ(button->GetOverlayId(), 0);
  // 262144 is 0x40000, the command that takes an overlay id. The id is kept although no such item
  // exists, and the alpha must still be 0 after the 100 ms.
  Deliver(R"([{"code":20136,"entries":[["animate_command",40,262144,5,100,0]]}])");
  EXPECT_EQ(button->GetOverlayId(), 5);
  Frames(100);
  EXPECT_EQ(button->GetOverlayAlpha(), 0);
}

}  // namespace
