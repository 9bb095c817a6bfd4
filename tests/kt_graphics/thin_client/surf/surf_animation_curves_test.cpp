// The animation curves against numpy, the toolkit's known values, and the guards for
// durations and factors from the controller that would divide by zero.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "anim_test_clock.h"
#include "surf_animation.h"
#include "surf_animation_curves.h"
#include "test_support.h"

namespace {

using surftest::ManualClock;

// Samples sit just before, on and after common durations, such as 299, 300 and 301, and well past
// the longest. The list goes into the oracle requests and also drives the steps, so answer k
// belongs to entry k in both.
const std::vector<int> kElapsed = {0, 1, 2, 3, 5, 10, 33, 50, 99, 100, 101, 150, 199, 200,
                                   201, 250, 299, 300, 301, 500, 777, 999, 1000, 2500, 4000};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Puts a space before each number, the first included, so the result can be appended directly to a
// request: 0 and 10 become " 0 10".
std::string Join(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += " " + std::to_string(v);
  return text;
}

// Sends all requests to one oracle process, which is to answer with one line per request in the
// same order. The checks here are EXPECT because an ASSERT needs a function that returns void.
std::vector<std::string> AskOracle(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  bool ok = false;
  std::string output =
      kttest::RunPythonWithInput("tools/oracles/animation_curve_oracle.py", {}, input, &ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  EXPECT_EQ(lines.size(), requests.size());
  // Too few answers are padded with empty lines, so callers may index by request. An empty line
  // splits into no words and then fails the caller's size check, which names the request.
  lines.resize(requests.size());
  return lines;
}

struct NumberCase {
  int curve, from, to, duration, delay;
};

TEST(SurfAnimationCurves, NumberCurvesMatchOracle) {
  // Covers rising, falling and sign-changing ranges, delays on curves 0 and 2, and durations down
  // to 1 ms. The last case ends at 2000000000, close to the int limit of 2147483647, where a
  // careless intermediate sum would overflow.
  const std::vector<NumberCase> cases = {
      {0, 0, 10000, 300, 0},   {0, 0, 10000, 1000, 0},  {0, 255, 0, 300, 0},
      {0, -500, 1500, 777, 0}, {0, 0, 100, 7, 0},       {0, 0, 100, 1, 0},
      {0, 0, 100, 2, 0},       {0, 0, 100, 3, 0},       {0, 100, -100, 4, 0},
      {1, 0, 1000, 300, 0},    {1, 1000, 0, 300, 0},    {1, -40, 90, 2500, 0},
      {1, 0, 5, 1, 0},         {2, 0, 100, 200, 100},   {2, 255, 0, 300, 0},
      {2, 0, 7, 1000, 0},      {0, 0, 10000, 300, 50},  {1, 0, 2000000000, 1000, 0},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    requests.push_back("number " + std::to_string(c.curve) + " " + std::to_string(c.from) + " " +
                       std::to_string(c.to) + " " + std::to_string(c.duration) + " " +
                       std::to_string(c.delay) + Join(kElapsed));
  }
  auto answers = AskOracle(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    CSurfAnimation anim(0, 99, c.from, c.to, c.duration, c.delay, c.curve);
    // With the start at 0, CounterAt(ms) is also the elapsed time, which is what the oracle was
    // asked about.
    anim.SetStartTime(0);
    auto expected = Words(answers[i]);
    ASSERT_EQ(expected.size(), kElapsed.size()) << requests[i];
    for (size_t k = 0; k < kElapsed.size(); ++k) {
      anim.Step(ManualClock::CounterAt(kElapsed[k]));
      // Compared as text, so the values must agree to the last unit; there is no tolerance for
      // rounding differences.
      EXPECT_EQ(std::to_string(anim.GetCurrent()), expected[k])
          << requests[i] << " at " << kElapsed[k] << " ms";
    }
  }
}

struct RectCase {
  int curve, duration;
  CKTRect from, to;
};

TEST(SurfAnimationCurves, RectCurvesMatchOracle) {
  // Moves and size changes are mixed so that x, y, width and height run different distances, and
  // some fall while others rise. A field interpolated with another field's range would show up.
  const std::vector<RectCase> cases = {
      {0, 300, {0, 0, 100, 100}, {200, 100, 100, 100}},
      {0, 1000, {-50, 20, 300, 40}, {400, -300, 10, 600}},
      {1, 300, {0, 0, 100, 100}, {200, 100, 50, 20}},
      {1, 777, {10, 10, 10, 10}, {-10, -10, 30, 30}},
      {2, 250, {0, 0, 800, 480}, {100, 50, 600, 380}},
      {0, 3, {0, 0, 10, 10}, {30, 0, 10, 10}},  // ramp time rounds to 0
      {1, 2, {0, 0, 10, 10}, {30, 0, 10, 10}},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    std::ostringstream r;
    r << "position " << c.curve << " " << c.duration << " " << c.from.x << " " << c.from.y << " "
      << c.from.width << " " << c.from.height << " " << c.to.x << " " << c.to.y << " "
      << c.to.width << " " << c.to.height << Join(kElapsed);
    requests.push_back(r.str());
  }
  auto answers = AskOracle(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    CSurfAnimationPosition anim(0, 6, 0, c.from, c.to, c.duration, 0, c.curve, 0);
    anim.SetStartTime(0);
    auto expected = Words(answers[i]);
    ASSERT_EQ(expected.size(), kElapsed.size()) << requests[i];
    for (size_t k = 0; k < kElapsed.size(); ++k) {
      anim.Step(ManualClock::CounterAt(kElapsed[k]));
      CKTRect r = anim.GetCurrentRect();
      // The four fields and the progress are joined by commas without spaces, because the oracle's
      // line is split at spaces into one word per sample.
      std::string got = std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                        std::to_string(r.width) + "," + std::to_string(r.height) + "," +
                        std::to_string(anim.GetProgress());
      EXPECT_EQ(got, expected[k]) << requests[i] << " at " << kElapsed[k] << " ms";
    }
  }
}

TEST(SurfAnimationCurves, DecelMatchesOracle) {
  // Each row is start, speed and deceleration. The deceleration is positive even for the negative
  // speed: it works against the motion, whichever way that goes.
  const std::vector<std::vector<int>> cases = {{0, 1000, 2000}, {500, -800, 1000}, {-20, 3, 7}};
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    requests.push_back("decel " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                       std::to_string(c[2]) + Join(kElapsed));
  }
  auto answers = AskOracle(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The limits are far beyond the travel, which is speed squared over twice the deceleration,
    // 250 units for the first row. They never clamp here, and the oracle is not told about them.
    CSurfDecelAnimation anim(0, 50, cases[i][0], static_cast<float>(cases[i][1]),
                             static_cast<float>(cases[i][2]), -1000000, 1000000);
    anim.SetStartTime(0);
    auto expected = Words(answers[i]);
    ASSERT_EQ(expected.size(), kElapsed.size());
    for (size_t k = 0; k < kElapsed.size(); ++k) {
      anim.Step(ManualClock::CounterAt(kElapsed[k]));
      EXPECT_EQ(std::to_string(anim.GetCurrent()), expected[k])
          << requests[i] << " at " << kElapsed[k] << " ms";
    }
  }
}

// The values the toolkit has always produced, independent of any oracle.
TEST(SurfAnimationCurves, KnownValues) {
  CSurfAnimation ease(0, 99, 0, 10000, 300, 0, 0);
  ease.SetStartTime(0);
  // The curve is symmetric about its middle at 150 ms: 3333 at 100 ms and 6667 at 200 ms add up to
  // the full 10000.
  ease.Step(ManualClock::CounterAt(100));
  EXPECT_EQ(ease.GetCurrent(), 3333);
  ease.Step(ManualClock::CounterAt(200));
  EXPECT_EQ(ease.GetCurrent(), 6667);

  // The delay comes before the duration and is not taken out of it. At 200 ms, 100 of the 200 ms
  // have run, so the value is halfway from 10 to 110, at 60.
  CSurfAnimation delayed(0, 99, 10, 110, 200, 100, 2);
  delayed.SetStartTime(0);
  for (int ms : {0, 50, 100}) {
    delayed.Step(ManualClock::CounterAt(ms));
    EXPECT_EQ(delayed.GetCurrent(), 10) << ms;
  }
  delayed.Step(ManualClock::CounterAt(200));
  EXPECT_EQ(delayed.GetCurrent(), 60);

  // The duration follows from the physics: 1000 / 2000 is half a second. The distance is 1000 *
  // 0.5 less half of 2000 * 0.25, or 250, which takes 100 to 350.
  CSurfDecelAnimation fling(0, 50, 100, 1000.0f, 2000.0f, -100000, 100000);
  EXPECT_EQ(fling.GetDuration(), 500);
  fling.SetStartTime(0);
  fling.Step(ManualClock::CounterAt(499));
  EXPECT_FALSE(fling.IsFinished());
  fling.Step(ManualClock::CounterAt(500));
  EXPECT_TRUE(fling.IsFinished());
  EXPECT_EQ(fling.GetCurrent(), 350);

  // Jog of kind 23 from 100 towards 40 at 600 units a second.
  CSurfJogAnimation jog(0, 23, 100, 40, 600, 0);
  EXPECT_EQ(jog.GetEndMode(), 1);
  jog.SetStartTime(123456789);  // jogs keep their own start
  const int64_t start = jog.GetStartTime();
  // Times are taken from the jog's own start. 50 ms at 600 units a second cover 30, from 100 to
  // 70, and another 50 ms reach 40, where it ends.
  jog.Step(start + ManualClock::CounterAt(50));
  EXPECT_EQ(jog.GetCurrent(), 70);
  EXPECT_FALSE(jog.IsFinished());
  jog.Step(start + ManualClock::CounterAt(100));
  EXPECT_EQ(jog.GetCurrent(), 40);
  EXPECT_TRUE(jog.IsFinished());

  // A controller's extreme speed over a long time saturates instead of overflowing.
  for (const int speed : {INT32_MIN, INT32_MAX}) {
    // A positive speed lowers the value, hence the crossed signs of the limits below. Speed times
    // milliseconds is about 2.4e20, beyond the 9.2e18 a signed 64-bit integer can hold, so even a
    // wide product needs a guard.
    CSurfJogAnimation far(0, 52, 0, 0, speed, 0);
    far.SetStartTime(0);
    far.Step(ManualClock::CounterAt(int64_t{112547408226}));
    EXPECT_EQ(far.GetCurrent(), speed < 0 ? INT32_MAX : INT32_MIN) << speed;
  }
}

TEST(SurfAnimationCurves, ElapsedMsHandlesFastAndBrokenCounters) {
  // The arguments are the current count, the start count and the counts per second. A start in the
  // future and a frequency of zero or less both yield 0, so an animation stands still instead of
  // jumping or dividing by zero.
  EXPECT_EQ(surfcurve::ElapsedMs(10000000, 0, 10000000), 1000);
  EXPECT_EQ(surfcurve::ElapsedMs(0, 10000000, 10000000), 0);  // before the start
  EXPECT_EQ(surfcurve::ElapsedMs(500, 0, 0), 0);              // frequency unknown
  EXPECT_EQ(surfcurve::ElapsedMs(500, 0, -5), 0);
  // 131,072,000 counts a second: both values shifted by 16, then divided by 2.
  EXPECT_EQ(surfcurve::ElapsedMs(int64_t{131072000} * 3, 0, 131072000), 3000);
  // Long differences do not overflow the multiplication by 1000.
  const int64_t day = int64_t{86400} * 10000000 * 400;
  EXPECT_EQ(surfcurve::ElapsedMs(day, 0, 10000000), int64_t{86400} * 400 * 1000);
}

// Durations of 1 to 3 ms give a ramp time of 0 and factors that would divide by it; bad
// physics factors would give infinities. None may produce NaN, jump backwards or crash.
TEST(SurfAnimationCurves, DegenerateFactorsStayFinite) {
  for (int duration = 1; duration <= 4; ++duration) {
    for (int curve : {0, 1, 2}) {
      CSurfAnimation number(0, 99, 0, 1000, duration, 0, curve);
      CSurfAnimationPosition rect(0, 6, 0, CKTRect(0, 0, 10, 10), CKTRect(100, 0, 10, 10),
                                  duration, 0, curve, 0);
      number.SetStartTime(0);
      rect.SetStartTime(0);
      int lastValue = 0;
      int lastX = 0;
      // Runs one millisecond past the end, so the last step must find the animation finished and
      // exactly on its target, even where the whole duration is a single step.
      for (int ms = 0; ms <= duration + 1; ++ms) {
        number.Step(ManualClock::CounterAt(ms));
        rect.Step(ManualClock::CounterAt(ms));
        // Checking against the previous sample catches a curve that swings back, and the upper
        // bound catches one that overshoots and then returns.
        EXPECT_GE(number.GetCurrent(), lastValue) << duration << "/" << curve << "@" << ms;
        EXPECT_LE(number.GetCurrent(), 1000);
        EXPECT_GE(rect.GetCurrentRect().x, lastX);
        EXPECT_LE(rect.GetCurrentRect().x, 100);
        lastValue = number.GetCurrent();
        lastX = rect.GetCurrentRect().x;
        EXPECT_TRUE(std::isfinite(static_cast<float>(number.GetVelocity())));
      }
      EXPECT_TRUE(number.IsFinished());
      EXPECT_EQ(rect.GetCurrentRect(), CKTRect(100, 0, 10, 10));
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Speed over deceleration gives the duration, so 0 would make it infinite, -5 negative and NaN
  // undefined. With each of these values the move ends on its first step and stays at 7, despite
  // its speed of 1000.
  for (float deceleration : {0.0f, -5.0f, nan, inf}) {
    CSurfDecelAnimation fling(0, 50, 7, 1000.0f, deceleration, -100, 100);
    fling.SetStartTime(0);
    EXPECT_EQ(fling.Step(ManualClock::CounterAt(10)), 1);
    EXPECT_TRUE(fling.IsFinished());
    EXPECT_EQ(fling.GetCurrent(), 7);
  }
  // A negative duration from the controller is no duration: the first step ends it.
  CSurfAnimation negative(0, 99, 0, 50, -300, 0, 0);
  negative.Step(ManualClock::CounterAt(0));
  EXPECT_TRUE(negative.IsFinished());
  EXPECT_EQ(negative.GetCurrent(), 50);
}

}  // namespace
