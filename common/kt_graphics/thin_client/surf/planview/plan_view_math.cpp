/*
 * Turns a view's size and pose into drawing matrices, a light position and a heading quadrant. The
 * functions keep no state, so equal inputs give equal results. Both matrix builders turn by the
 * heading, tilt, shift by pan plus drag, then scale; the flat one takes its scale from
 * PlanFitScale, the camera one from the pose's zoom alone. Angles come in degrees and are worked
 * in double before the results narrow to float.
 */
#include "plan_view_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

// fmod keeps the sign, so a negative rest gets one turn added: -90 becomes 270 and gives 3. A
// heading that is not finite gives 0.
int PlanHeadingQuadrant(float heading) {
  if (!std::isfinite(heading)) return 0;
  double h = std::fmod(static_cast<double>(heading), 360.0);
  if (h < 0.0) h += 360.0;
  if (h >= 315.0 || h <= 45.0) return 0;
  if (h >= 135.0 && h <= 225.0) return 1;
  if (h > 225.0 && h < 315.0) return 3;
  return 2;
}

// The side that limits the fit is found by comparing proportions per mille. A view of 800 x 600
// over a fit of 400 x 400 has 1333 against 1000, so the height decides: 600 * 1000 / 400 = 1500,
// and zoom 2000 makes it 3000. The 64-bit products cannot overflow before the final clamp.
int PlanFitScale(int width, int height, const CKTRect& fit, int zoom, bool ignoreZoom) {
  const int64_t fw = std::max(1, fit.width);
  const int64_t fh = std::max(1, fit.height);
  int64_t s = 0;
  if (height > 0 && int64_t{width} * 1000 / height > fw * 1000 / fh) {
    s = int64_t{height} * 1000 / fh;
  } else {
    s = int64_t{width} * 1000 / fw;
  }
  if (!ignoreZoom) s = s * zoom / 1000;
  return static_cast<int>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

void BuildPlanMatrix(const float* m0, int offsetX, int offsetY, int width, int height,
                     const CKTRect& fit, const PlanViewPose& pose, bool ignoreZoom, float* out,
                     float* eye) {
  const int fw = std::max(1, fit.width);
  const int fh = std::max(1, fit.height);
  const float f = static_cast<float>(PlanFitScale(width, height, fit, pose.zoom, ignoreZoom)) / 1000.0f;
  const double t = pose.tilt * kRadiansPerDegree;
  const double h = pose.heading * kRadiansPerDegree;
  // The shift is applied inside the turned frame, so the pixel offset is turned by the heading
  // first: at heading 90 an offset of (10, 0) becomes (0, 10).
  const double px = static_cast<double>(pose.dragX) + pose.panX;
  const double py = static_cast<double>(pose.dragY) + pose.panY;
  const float rx = static_cast<float>(px * std::cos(h) - py * std::sin(h));
  const float ry = static_cast<float>(px * std::sin(h) + py * std::cos(h));
  const float rz = static_cast<float>(-py * std::sin(t));
  const float halfW = static_cast<float>(width) / 2.0f;
  const float halfH = static_cast<float>(height) / 2.0f;
  Matrix4 a;
  Matrix4 b;
  // The origin goes to the view's centre so that heading and tilt turn about it; the later shift
  // takes the half sizes off again.
  MatrixTranslate(static_cast<float>(offsetX) + halfW, static_cast<float>(offsetY) + halfH, 0.0f,
                  m0, a);
  // The axis is the plan's own normal after the tilt, (0, 0, -1) at tilt 0. Turning about it keeps
  // the plan in its tilted plane.
  MatrixRotateAboutLine(pose.heading, 0.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(std::sin(t)),
                        static_cast<float>(-std::cos(t)), a, b);
  MatrixRotateX(pose.tilt, b, a);
  const int cx = fit.x + fw / 2;
  const int cy = fit.y + fh / 2;
  // The integer half less the float half is -0.5 for odd sizes: 801 gives 400 - 400.5, which puts
  // the fit centre on a whole pixel.
  MatrixTranslate(static_cast<float>(width / 2) - static_cast<float>(cx) * f - halfW + rx,
                  static_cast<float>(height / 2) - static_cast<float>(cy) * f - halfH + ry, rz, a,
                  b);
  MatrixScale(f, f, f, b, out);
  if (eye != nullptr) {
    const double lift = std::sin(t) / 2.0 * 2000.0;
    eye[0] = static_cast<float>(cx - std::sin(h) * lift);
    eye[1] = static_cast<float>(cy - std::cos(h) * lift);
    eye[2] = static_cast<float>(-std::cos(t) * 2000.0 + rz);
  }
}

bool BuildCameraTransform(int width, int height, int blend, const float* camera,
                          const float* model, const PlanViewPose& pose, float* out,
                          float* windowWidth, float* windowHeight) {
  if (width <= 0 || height <= 0) return false;
  float ww = 10.0f;
  float wh = 10.0f;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  if (aspect > 1.0f) {
    // The longer side of the window is 10 units: a view twice as wide as high gets 10 x 5.
    wh = 10.0f / aspect;
  } else {
    ww = 10.0f * aspect;
  }
  Matrix4 projection;
  MatrixFrustum(-ww / 2.0f, ww / 2.0f, wh / 2.0f, -wh / 2.0f, 15.0f, 100.0f, projection);
  if (blend > 0) {
    Matrix4 ortho;
    MatrixOrtho(-ww, ww, -wh, wh, 15.0f, 100.0f, ortho);
    // Blended element by element; 500 is halfway, and 1000 or more is the orthographic box alone.
    const float k = static_cast<float>(std::min(blend, 1000)) / 1000.0f;
    for (int i = 0; i < 16; ++i) projection[i] = projection[i] * (1.0f - k) + ortho[i] * k;
  }
  Matrix4 a;
  Matrix4 b;
  Matrix4 view;
  MatrixTranslate(0.0f, 0.0f, -50.0f, projection, a);
  MatrixMultiply(view, camera, model);
  MatrixMultiply(b, a, view);
  const double t = pose.tilt * kRadiansPerDegree;
  MatrixRotateAboutLine(pose.heading, 0.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(std::sin(t)),
                        static_cast<float>(-std::cos(t)), b, a);
  MatrixRotateX(pose.tilt, a, b);
  // Pixels become window units: in a view 1000 wide with a window of 10, 100 pixels are 1 unit.
  const double px = (static_cast<double>(pose.dragX) + pose.panX) * ww / width;
  const double py = (static_cast<double>(pose.dragY) + pose.panY) * wh / height;
  const double u = -pose.heading * kRadiansPerDegree;
  MatrixTranslate(static_cast<float>(px * std::cos(u) - py * std::sin(u)),
                  static_cast<float>(px * std::sin(u) + py * std::cos(u)),
                  static_cast<float>(-py * std::sin(t)), b, a);
  const float scale = static_cast<float>(pose.zoom) / 1000.0f;
  MatrixScale(scale, scale, scale, a, out);
  if (windowWidth != nullptr) *windowWidth = ww;
  if (windowHeight != nullptr) *windowHeight = wh;
  return true;
}

// Tilt and heading are taken off the angles. With elevation equal to tilt the light lies on the z
// axis at the full distance.
void PlanLightPosition(float distance, float elevation, float azimuth, float tilt,
                       float heading, float* xyz) {
  const double alpha = (static_cast<double>(elevation) - tilt) * kRadiansPerDegree;
  const double x1 = -distance * std::sin(alpha);
  const double y1 = distance * std::cos(alpha);
  const double beta = (static_cast<double>(azimuth) - heading) * kRadiansPerDegree;
  xyz[0] = static_cast<float>(-x1 * std::sin(beta));
  xyz[1] = static_cast<float>(x1 * std::cos(beta));
  xyz[2] = static_cast<float>(y1);
}

// The upper bound is raised to the lower one, as std::clamp needs them in order: limits 500 and
// 100 make every zoom 500.
int ClampPlanZoom(int64_t zoom, int minimum, int maximum) {
  const int64_t low = std::max(1, minimum);
  const int64_t high = std::max<int64_t>(low, maximum);
  return static_cast<int>(std::clamp<int64_t>(zoom, low, high));
}
