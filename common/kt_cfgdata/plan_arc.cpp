/*
 * Stores, edits, draws and hit-tests an arc, pie slice or fan. The edit methods change only the
 * centre, radius and angles; BuildPoints turns these into a list of whole-number points once,
 * BuildGeometry uploads that list to GL, and Draw triggers both. The touch tests project the same
 * list to the screen, so an arc whose points are not built yet cannot be hit. Coordinate sums are
 * taken in 64 bits and saturated to 32, so extreme values stop at the limit instead of wrapping.
 */
#include "plan_arc.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gl_name_queue.h"
#include "ktfile.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

constexpr double kDegreesToRadians = 3.141592653589793 / 180.0;

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Truncation toward zero, as an integer conversion does, kept within 64 bits.
int64_t Truncate(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

int32_t WholeDegrees(int64_t dx, int64_t dy) {
  // atan2 gives -180 to 180 degrees, and the fraction is dropped toward zero: -45.7 becomes -45. A
  // point on the centre gives 0.
  return static_cast<int32_t>(Truncate(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) /
                                       kDegreesToRadians));
}

int64_t IntegerRoot(int64_t dx, int64_t dy) {
  const long double square = static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy;
  // The square root may be rounded either way, so the loops step to the largest whole root that
  // fits: 10 and 10 give the square 200 and root 14.
  int64_t root = static_cast<int64_t>(std::sqrt(square));
  while (root > 0 && static_cast<long double>(root) * root > square) --root;
  while (static_cast<long double>(root + 1) * (root + 1) <= square) ++root;
  return root;
}

}  // namespace

CPlanLayoutArc::CPlanLayoutArc(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindArc, owner) {}

CPlanLayoutArc::~CPlanLayoutArc() {
  DropGLBuffer(&fanBuffer_);
  DropGLBuffer(&centreQuad_);
}

bool CPlanLayoutArc::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  // All five values are read before any is stored, so a short file leaves the geometry as it was.
  // The order must match WriteFile.
  int32_t v[5];
  for (int32_t& value : v) {
    if (!file.Read32(&value)) return false;
  }
  centreX = v[0], centreY = v[1], radius = v[2], startAngle = v[3], endAngle = v[4];
  return true;
}

bool CPlanLayoutArc::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && file.Write32(centreX) && file.Write32(centreY) &&
         file.Write32(radius) && file.Write32(startAngle) && file.Write32(endAngle);
}

// Forgets the buffer names without deleting them; the points stay, so the next BuildGeometry
// uploads them again.
void CPlanLayoutArc::ResetGLCache() {
  fanBuffer_ = -1;
  centreQuad_ = -1;
}

void CPlanLayoutArc::Move(int32_t dx, int32_t dy) {
  centreX = Saturate(int64_t{centreX} + dx);
  centreY = Saturate(int64_t{centreY} + dy);
}

PlanScreenPoint CPlanLayoutArc::PointAt(int64_t degrees) const {
  const double angle = static_cast<double>(degrees) * kDegreesToRadians;
  // The offset is cut toward zero: with centre 100, radius 50 and 45 degrees, 35.35 becomes 35 and
  // x is 135.
  return {Saturate(centreX + Truncate(radius * std::cos(angle))),
          Saturate(centreY + Truncate(radius * std::sin(angle)))};
}

void CPlanLayoutArc::SetRadiusFromX(int32_t x) {
  radius = Saturate(std::max<int64_t>(1, std::llabs(int64_t{x} - centreX)));
}

void CPlanLayoutArc::SetRadiusFromY(int32_t y) {
  radius = Saturate(std::max<int64_t>(1, std::llabs(int64_t{y} - centreY)));
}

void CPlanLayoutArc::SetStartFromPoint(int32_t x, int32_t y) {
  const int64_t dx = int64_t{x} - centreX, dy = int64_t{y} - centreY;
  // Sets the radius too, so of two calls for start and end the later one decides it. From centre
  // 0,0 the point 30,40 gives radius 50 and angle 53.
  radius = Saturate(IntegerRoot(dx, dy));
  startAngle = WholeDegrees(dx, dy);
}

void CPlanLayoutArc::SetEndFromPoint(int32_t x, int32_t y) {
  const int64_t dx = int64_t{x} - centreX, dy = int64_t{y} - centreY;
  radius = Saturate(IntegerRoot(dx, dy));
  endAngle = WholeDegrees(dx, dy);
}

void CPlanLayoutArc::TurnAngles(int32_t degrees) {
  startAngle = Saturate(int64_t{startAngle} + degrees);
  endAngle = Saturate(int64_t{endAngle} + degrees);
}

bool CPlanLayoutArc::ContainsPolar(int32_t x, int32_t y) const {
  const int64_t dx = int64_t{x} - centreX, dy = int64_t{y} - centreY;
  if (IntegerRoot(dx, dy) > radius) return false;
  const int64_t s = int64_t{endAngle} - startAngle;
  const double t = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) / kDegreesToRadians -
                   static_cast<double>(startAngle);
  return s > 0 ? (t >= 0.0 && t <= static_cast<double>(s)) : (t >= static_cast<double>(s) && t <= 0.0);
}

int32_t CPlanLayoutArc::StepDegrees() const {
  if (radius <= 0) return 10;
  // Larger arcs get finer steps: radius 50 gives 10 degrees, 100 gives 5, and 500 or more gives 1.
  return std::clamp<int32_t>(500 / radius, 1, 10);
}

void CPlanLayoutArc::BuildPoints() {
  if (radius <= 0 || !points_.empty()) return;
  const int64_t step = StepDegrees();
  const bool fullCircle = startAngle == endAngle;
  int64_t s = fullCircle ? 0 : startAngle;
  int64_t e = fullCircle ? 360 : endAngle;
  const bool down = e < s;
  int64_t span = down ? s - e : e - s;
  if (span > 360) span -= 360;
  // Spans of many turns keep their last turn only: they would size the array by millions.
  if (span > 360) span = (span - 1) % 360 + 1;
  // The sweep is measured again from the start angle: 0 to 450 becomes 0 to 90, and 0 to 720 stays
  // a full 360.
  e = down ? s - span : s + span;
  std::vector<PlanScreenPoint> points;
  points.reserve(static_cast<size_t>(span / step + 3));
  // A slice starts with its centre as the hub of the triangle fan. A plain circle needs none; type
  // 12 has one even as a full circle, because its fade starts there.
  if (!fullCircle || objectType == kFanType) points.push_back({centreX, centreY});
  if (down) {
    for (int64_t theta = s; theta > e; theta -= step) points.push_back(PointAt(theta));
  } else {
    // The end angle is left to the code below: radius 50 from 0 to 90 gives the centre, 0 to 80 in
    // tens, then 90, so 11 points.
    for (int64_t theta = s; theta < e; theta += step) points.push_back(PointAt(theta));
  }
  const PlanScreenPoint last = PointAt(e);
  if (points.empty() || points.back().x != last.x || points.back().y != last.y) points.push_back(last);
  points_ = std::move(points);
}

void CPlanLayoutArc::BuildGeometry() {
  if (objectType == kFanType && centreQuad_ == -1) {
    const float q = static_cast<float>(radius / 4);
    const float cx = static_cast<float>(centreX), cy = static_cast<float>(centreY);
    centreQuad_ = UploadPlanArray({cx - q, cy + q, 0.0f, cx - q, cy - q, 0.0f,
                                   cx + q, cy + q, 0.0f, cx + q, cy - q, 0.0f});
  }
  BuildPoints();
  if (flags & kPlanFlagStaleBuffers) {
    DropGLBuffer(&fanBuffer_);
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (fanBuffer_ != -1 || points_.empty()) return;
  std::vector<float> vertices;
  const bool faded = objectType == kFanType;
  vertices.reserve((points_.size() + 1) * (faded ? 4 : 3));
  // One vertex past the end repeats the first point and closes the outline; only the line strip
  // draws it.
  for (size_t i = 0; i <= points_.size(); ++i) {
    const PlanScreenPoint& p = points_[i % points_.size()];
    vertices.insert(vertices.end(), {static_cast<float>(p.x), static_cast<float>(p.y), 0.0f});
    // The first point is the centre, with full strength 1.0; the rim gets 0.2.
    if (faded) vertices.push_back(i % points_.size() == 0 ? 1.0f : 0.2f);
  }
  fanBuffer_ = UploadPlanArray(vertices);
}

void CPlanLayoutArc::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  const int b = std::min(255, alphaA + auxiliary1);
  const int c = std::min(255, alphaB + auxiliary2);
  // Alphas multiply as fractions of 255: alpha 255, displayAlpha 128 and an outline value of 200
  // give 200 * 128 / 255 = 100.
  const int a = alpha * displayAlpha / 255;
  const int outlineAlpha = b * a / 255;
  const int fillAlpha = c * a / 255;
  if (outlineAlpha <= 0 && fillAlpha <= 0) return;
  BuildGeometry();
  if (points_.empty() || fanBuffer_ == -1) return;
  const int count = static_cast<int>(points_.size());
  CShaderFill* fill = ShaderFill();
  if (objectType == kFanType) {
    // Without depth writes the translucent fan does not hide things drawn after it; both draws
    // must stay between this and the restore.
    glDepthMask(GL_FALSE);
    if (fillAlpha > 0 && fill != nullptr) {
      fill->DrawFaded(pass, matrix, fillAlpha, colour2 & 0x00FFFFFFu, fanBuffer_, GL_TRIANGLE_FAN,
                      count, 16, 0, 1);
    }
    CShaderDisc* disc = ShaderDisc();
    if (outlineAlpha > 0 && disc != nullptr && centreQuad_ != -1) {
      const float q = static_cast<float>(radius / 4);
      disc->DrawInRect(pass, matrix, outlineAlpha, kDiscColour, static_cast<float>(centreX),
                       static_cast<float>(centreY), q - 1.0f, q, centreQuad_, 1);
    }
    glDepthMask(GL_TRUE);
    return;
  }
  if (fill == nullptr) return;
  const int blendMode = (flags & kPlanFlagAdditive) ? 1 : 0;
  if (outlineAlpha > 0) {
    glLineWidth(2.5f);
    fill->Draw(pass, matrix, outlineAlpha, colour1 & 0x00FFFFFFu, fanBuffer_, GL_LINE_STRIP,
               count + 1, 12, 0, blendMode);
  }
  if (fillAlpha > 0) {
    fill->Draw(pass, matrix, fillAlpha, colour2 & 0x00FFFFFFu, fanBuffer_, GL_TRIANGLE_FAN, count,
               12, 0, blendMode);
  }
}

bool CPlanLayoutArc::PointInProjectedOutline(int x, int y, CPlanLayout* layout,
                                             const float* matrix) const {
  if (points_.empty() || layout == nullptr || matrix == nullptr) return false;
  std::vector<PlanScreenPoint> kept;
  kept.reserve(points_.size());
  for (size_t i = 0; i < points_.size(); ++i) {
    PlanScreenPoint p;
    if (!ProjectToScreen(static_cast<float>(points_[i].x), static_cast<float>(points_[i].y), 0.0f,
                         matrix, layout->viewWidth, layout->viewHeight, &p)) {
      return false;
    }
    const bool end = i == 0 || i + 1 == points_.size();
    if (!end) {
      // kept is never empty here, since the first point is pushed without this test. From 100,100
      // the point 110,102 is dropped for its y step of 2, while 101,103 stays.
      const PlanScreenPoint& previous = kept.back();
      if (std::llabs(int64_t{p.x} - previous.x) < 1 || std::llabs(int64_t{p.y} - previous.y) < 3) continue;
    }
    kept.push_back(p);
  }
  return PointInScreenPoints(x, y, kept.data(), static_cast<int>(kept.size()));
}

int CPlanLayoutArc::GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix) {
  if (!(flags & kPlanFlagTouch) || displayAlpha <= 0) return 0;
  return PointInProjectedOutline(x, y, layout, matrix) ? 2 : 0;
}

int CPlanLayoutArc::OnPress(CPlanLayout* layout, int x, int y, const float* matrix) {
  return PressWhenInside(PointInProjectedOutline(x, y, layout, matrix));
}

int CPlanLayoutArc::OnRelease(CPlanLayout* layout, int x, int y, const float* matrix) {
  // Acts only on an arc pressed before, and passes on whether the pointer is still inside.
  if (!(flags & kPlanFlagTouch) || !(selection & kPlanSelectPressed)) return 0;
  return ReleasePressed(PointInProjectedOutline(x, y, layout, matrix));
}
