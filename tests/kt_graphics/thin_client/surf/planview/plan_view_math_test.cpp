// The plan views' arithmetic against the numpy models of tools/oracles/plan_view_oracle.py:
// the flat view's plan matrix and eye point, the camera transform (square and 2:1 windows,
// projection blends), the light position and the heading quadrant.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "plan_view_math.h"
#include "test_support.h"

namespace {

// One line of numbers per case; "|" separates the groups.
std::vector<std::vector<double>> Oracle(const std::string& json) {
  // The JSON goes to the script's input and each output line becomes one row. A failed run is
  // recorded but does not stop here, so callers assert the number of rows before they index into
  // them.
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_view_oracle.py", {}, json, &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::vector<double>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    std::vector<double> values;
    while (words >> word) {
      // Separators are dropped, so a position in a row counts numbers only: a plan row holds the
      // matrix at 0 to 15 and the eye point from 16.
      if (word != "|") values.push_back(std::stod(word));
    }
    lines.push_back(values);
  }
  return lines;
}

// The pose travels as a bare array without names, so the order of the fields is the agreement with
// the script and must change on both sides together.
std::string PoseJson(const PlanViewPose& p) {
  std::ostringstream out;
  out << "[" << p.panX << "," << p.panY << "," << p.dragX << "," << p.dragY << "," << p.heading
      << "," << p.tilt << "," << p.zoom << "]";
  return out.str();
}

void ExpectNear(const float* got, const std::vector<double>& expected, size_t first, size_t count,
                double tolerance, const std::string& what) {
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on to its next comparison.
  ASSERT_GE(expected.size(), first + count) << what;
  for (size_t i = 0; i < count; ++i) {
    // The tolerance is relative for values above 1 and absolute below. With 1e-4, an expected 500
    // may be off by 0.05, while an expected 0.2 may be off by 0.0001.
    const double scale = std::max(1.0, std::fabs(expected[first + i]));
    EXPECT_NEAR(got[i], expected[first + i], tolerance * scale) << what << " element " << i;
  }
}

// Each case feeds both the JSON and the BuildPlanMatrix call, so a new field has to be added in
// both places or the two sides compute different things.
struct PlanCase {
  int width, height;
  CKTRect fit;
  PlanViewPose pose;
  bool fixed;
  int offsetX, offsetY;
};

TEST(PlanViewMath, PlanMatrixAndEyeMatchTheModel) {
  const PlanCase cases[] = {
      {400, 300, CKTRect(0, 0, 1000, 1000), {0, 0, 0, 0, 0, 0, 1000}, false, 0, 0},
      {400, 300, CKTRect(0, 0, 1000, 1000), {12.5f, -7, 3, 4, 30, 45, 1500}, false, 10, 20},
      {300, 400, CKTRect(100, 50, 500, 200), {-40, 25, 0, 0, 200, 90, 800}, false, 0, 0},
      {640, 200, CKTRect(0, 0, 0, -5), {0, 0, 0, 0, -75, 10, 2000}, true, 5, 5},  // fit sides as 1
      {400, 0, CKTRect(0, 0, 1000, 1000), {0, 0, 0, 0, 0, 0, 1000}, false, 0, 0},  // no height
  };
  // The axes have different scales and elements 12 and 13 are not zero, so swapped axes or a wrong
  // order of multiplication changes the result, which an identity matrix could hide.
  const float m0[16] = {0.5f, 0, 0, 0, 0, -0.25f, 0, 0, 0, 0, 0.001f, 0, -1, 1, 0, 1};
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PlanCase& c = cases[i];
    json << (i ? "," : "") << R"({"plan":{"m0":[)";
    for (int k = 0; k < 16; ++k) json << (k ? "," : "") << m0[k];
    json << "],\"offset\":[" << c.offsetX << "," << c.offsetY << "],\"size\":[" << c.width << ","
         << c.height << "],\"fit\":[" << c.fit.x << "," << c.fit.y << "," << c.fit.width << ","
         << c.fit.height << "],\"pose\":" << PoseJson(c.pose)
         << ",\"fixed\":" << (c.fixed ? "true" : "false") << "}}";
  }
  json << "]";
  const auto expected = Oracle(json.str());
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PlanCase& c = cases[i];
    float out[16];
    float eye[3];
    BuildPlanMatrix(m0, c.offsetX, c.offsetY, c.width, c.height, c.fit, c.pose, c.fixed, out, eye);
    ExpectNear(out, expected[i], 0, 16, 1e-4, "plan case " + std::to_string(i));
    ExpectNear(eye, expected[i], 16, 3, 1e-4, "eye case " + std::to_string(i));
  }
}

TEST(PlanViewMath, CameraTransformShapesTheWindowAndBlendsTheProjection) {
  struct CameraCase {
    int width, height, blend;
    PlanViewPose pose;
    // The expected window gives the longer side 10 and shortens the other in proportion: 200 x 100
    // gives 10 x 5, and 100 x 200 gives 5 x 10.
    float windowWidth, windowHeight;
  };
  const CameraCase cases[] = {
      {200, 200, 0, {0, 0, 0, 0, 0, 0, 1000}, 10, 10},
      {200, 100, 0, {0, 0, 0, 0, 0, 0, 1000}, 10, 5},
      {100, 200, 500, {10, -20, 5, 5, 30, 60, 1500}, 5, 10},
      {300, 150, 1000, {0, 0, 0, 0, 90, 45, 500}, 10, 5},
      {300, 150, 4000, {0, 0, 0, 0, 90, 45, 500}, 10, 5},  // beyond 1000: the box alone
  };
  Matrix4 camera;
  Matrix4 model;
  // The camera and model matrices are not part of the JSON, so the script works with its own;
  // changing the eye distance of 1.5 here means changing it there too.
  MatrixLookAt(0, 0, 1.5f, 0, 0, 0, 0, 1, 0, camera);
  MatrixLoadIdentity(model);
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CameraCase& c = cases[i];
    json << (i ? "," : "") << R"({"camera":{"size":[)" << c.width << "," << c.height
         << "],\"blend\":" << c.blend << ",\"pose\":" << PoseJson(c.pose) << "}}";
  }
  json << "]";
  const auto expected = Oracle(json.str());
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CameraCase& c = cases[i];
    float out[16];
    float ww = 0, wh = 0;
    ASSERT_TRUE(BuildCameraTransform(c.width, c.height, c.blend, camera, model, c.pose, out, &ww, &wh));
    EXPECT_FLOAT_EQ(ww, c.windowWidth) << i;
    EXPECT_FLOAT_EQ(wh, c.windowHeight) << i;
    ExpectNear(out, expected[i], 0, 16, 1e-4, "camera case " + std::to_string(i));
  }
  // A view without area has no transform (and divides by nothing).
  float out[16];
  // Width and height are zeroed in turn, because either one alone must make the function return
  // false. No window size is asked for in these calls.
  EXPECT_FALSE(BuildCameraTransform(0, 100, 0, camera, model, PlanViewPose(), out, nullptr, nullptr));
  EXPECT_FALSE(BuildCameraTransform(100, 0, 0, camera, model, PlanViewPose(), out, nullptr, nullptr));
}

TEST(PlanViewMath, LightPositionAndQuadrants) {
  const float lights[][5] = {{80, 0, 0, 0, 0}, {80, 30, 0, 10, 0}, {120, 45, 90, 60, 200}, {62, -20, 300, 90, -45}};
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < std::size(lights); ++i) {
    json << (i ? "," : "") << "{\"light\":[";
    for (int k = 0; k < 5; ++k) json << (k ? "," : "") << lights[i][k];
    json << "]}";
  }
  // The odd multiples of 45 lie on the borders between quadrants. The others check wrapping: 720
  // is two full turns, and 2000000 leaves 200 after 5555 turns.
  const float headings[] = {315, 45, 225, 135, 100, 250, 359.5f, -45, 2000000, -2000000, 720};
  // Each heading writes its own leading comma, which is valid only because the lights come first.
  // The default stream format writes 2000000 as 2e+06, still a JSON number with the exact value.
  for (float h : headings) json << ",{\"quadrant\":" << h << "}";
  json << "]";
  const auto expected = Oracle(json.str());
  ASSERT_EQ(expected.size(), std::size(lights) + std::size(headings));
  for (size_t i = 0; i < std::size(lights); ++i) {
    float xyz[3];
    PlanLightPosition(lights[i][0], lights[i][1], lights[i][2], lights[i][3], lights[i][4], xyz);
    ExpectNear(xyz, expected[i], 0, 3, 1e-4, "light " + std::to_string(i));
  }
  for (size_t i = 0; i < std::size(headings); ++i) {
    // The rows keep the order of the request, so the headings start after the four lights: heading
    // 0 is row 4.
    EXPECT_EQ(PlanHeadingQuadrant(headings[i]), static_cast<int>(expected[std::size(lights) + i][0]))
        << headings[i];
  }
  // JSON has no NaN, so this case bypasses the script and states its result directly.
  EXPECT_EQ(PlanHeadingQuadrant(NAN), 0);
}

TEST(PlanViewMath, ZoomsStayPositiveAndInsideTheirLimits) {
  EXPECT_EQ(ClampPlanZoom(0, 250, 20000), 250);
  EXPECT_EQ(ClampPlanZoom(-5, 0, 20000), 1) << "limits of 0 or less still keep the zoom above 0";
  EXPECT_EQ(ClampPlanZoom(-5, -100, -50), 1);
  // The low 32 bits of 2 to the power 40 are all zero, so narrowing the value before clamping
  // would give 250 instead of 20000.
  EXPECT_EQ(ClampPlanZoom(int64_t{1} << 40, 250, 20000), 20000);
  // A view without area gets scale 0 rather than a division by its size.
  EXPECT_EQ(PlanFitScale(0, 0, CKTRect(0, 0, 1000, 1000), 1000, false), 0);
}

}  // namespace
