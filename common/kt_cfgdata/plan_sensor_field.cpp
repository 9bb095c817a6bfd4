/*
 * Loads, stores, hit-tests and draws a four-cornered sensor area with the samples inside it.
 * Samples keep their place as thousandths across the area, and SamplePosition turns these into
 * plan coordinates at each draw, so samples follow the corners. DrawSolid also stores each
 * sample's projected position and radius in the sample, and DrawMarkers reads them, so DrawSolid
 * has to run first. The outline is kept in a GL buffer that BuildOutline fills when Draw needs it.
 */
#include "plan_sensor_field.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_name_queue.h"
#include "ktfile.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "tick_clock.h"

namespace {

// Interpolates from p to q with t in thousandths: p = 100, q = 300, t = 250 gives (75000 + 75000)
// / 1000 = 150. Dividing last keeps the precision, and a t outside 0 to 1000 extrapolates, which
// is why the result is clamped before narrowing.
int32_t Lerp(int64_t p, int64_t q, int64_t t) {
  const int64_t value = (q * t + p * (1000 - t)) / 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

CPlanLayoutSensorField::CPlanLayoutSensorField(CPlanLayout* owner)
    : CPlanLayoutEntity(kPlanKindSensorField, owner) {}

CPlanLayoutSensorField::~CPlanLayoutSensorField() { DropGLBuffer(&outlineBuffer_); }

bool CPlanLayoutSensorField::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  // The corners are read into a local array first, so a file that ends early leaves corners_ as it
  // was.
  int32_t c[8];
  for (int32_t& value : c) {
    if (!file.Read32(&value)) return false;
  }
  for (int i = 0; i < 4; ++i) corners_[i] = {c[2 * i], c[2 * i + 1]};
  // Done in every mode, so that reading into a used object replaces its samples instead of adding
  // to them.
  ClearSamples();
  if (mode != 0) return true;
  int32_t count = 0;
  if (!file.Read32(&count)) return false;
  const int64_t left = int64_t{file.GetSize()} - file.GetPosition();
  // The count is refused before anything is sized by it.
  if (count < 0 || int64_t{count} * kSampleRecordBytes > left) {
    LogError("WARN: sensor field of %d samples refused (%lld bytes left)", count,
             static_cast<long long>(left));
    return false;
  }
  // Bounded by the bytes checked above: one allocation for the whole list.
  samples_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t fields[6];
    for (int32_t& value : fields) {
      if (!file.Read32(&value)) return false;
    }
    // The record's order (size, then colour) differs from the struct's, so fields are assigned by
    // name and cannot be read as one block. The screen fields stay zero until DrawSolid fills
    // them.
    PlanSensorSample sample;
    sample.tag = fields[0];
    sample.u = fields[1];
    sample.v = fields[2];
    sample.value = fields[3];
    sample.size = fields[4];
    sample.colour = static_cast<uint32_t>(fields[5]);
    AddSample(&sample);
  }
  return true;
}

// Must write the same fields in the same order as ReadFile, including the sample list that is
// present only in mode 0.
bool CPlanLayoutSensorField::WriteFile(CKTFile& file, int version, int mode) {
  if (!WriteHeader(file, version, mode)) return false;
  for (const PlanScreenPoint& corner : corners_) {
    if (!file.Write32(corner.x) || !file.Write32(corner.y)) return false;
  }
  if (mode != 0) return true;
  if (!file.Write32(static_cast<int32_t>(samples_.size()))) return false;
  for (const PlanSensorSample& s : samples_) {
    if (!file.Write32(s.tag) || !file.Write32(s.u) || !file.Write32(s.v) || !file.Write32(s.value) ||
        !file.Write32(s.size) || !file.Write32(s.colour)) {
      return false;
    }
  }
  return true;
}

// The pointer must lead to a full PlanSensorSample, as all 40 bytes are copied. Copying before
// push_back keeps this right even when the source lies inside samples_ and the vector reallocates.
void CPlanLayoutSensorField::AddSample(const void* sample) {
  if (sample == nullptr) return;
  PlanSensorSample copy;
  std::memcpy(&copy, sample, sizeof copy);
  samples_.push_back(copy);
}

// The pointer is good only until samples_ is next cleared or grows, since growth may move the
// elements.
const void* CPlanLayoutSensorField::GetSample(int index) {
  if (index < 0 || index >= GetSampleCount()) return nullptr;
  return &samples_[static_cast<size_t>(index)];
}

int CPlanLayoutSensorField::GetSampleValue(int index, int valueKind) {
  if (index < 0 || index >= GetSampleCount()) return 0;
  const PlanSensorSample& s = samples_[static_cast<size_t>(index)];
  switch (valueKind) {
    case 0: return s.u;
    case 1: return s.v;
    case 2: return s.value;
    // Kind 3 shifts by 0 and kind 6 by 24: with colour 0x80402010, kind 5 yields 0x40. Kind 6 is
    // the opacity used when drawing.
    case 3: case 4: case 5: case 6: return static_cast<int>((s.colour >> (8 * (valueKind - 3))) & 0xFF);
    default: return 0;
  }
}

void CPlanLayoutSensorField::SetSampleValue(int index, int valueKind, int value) {
  if (index < 0 || index >= GetSampleCount()) return;
  PlanSensorSample& s = samples_[static_cast<size_t>(index)];
  switch (valueKind) {
    case 0: s.u = value; break;
    case 1: s.v = value; break;
    case 2: s.value = value; break;
    case 3: case 4: case 5: case 6: {
      const int shift = 8 * (valueKind - 3);
      // Clears the chosen byte, then puts in the low 8 bits of value, so 300 is stored as 44 and
      // the neighbouring bytes stay untouched.
      s.colour = (s.colour & ~(0xFFu << shift)) | ((static_cast<uint32_t>(value) & 0xFFu) << shift);
      break;
    }
    default: break;
  }
}

void CPlanLayoutSensorField::SetCorner(int index, int32_t x, int32_t y) {
  if (index >= 0 && index < 4) corners_[index] = {x, y};
}

PlanScreenPoint CPlanLayoutSensorField::GetCorner(int index) const {
  if (index < 0 || index >= 4) return {0, 0};
  return corners_[index];
}

void CPlanLayoutSensorField::Move(int32_t dx, int32_t dy) {
  for (PlanScreenPoint& corner : corners_) {
    corner.x += dx;
    corner.y += dy;
  }
}

// Tests in plan coordinates with no projection, unlike PointInProjectedCorners, which takes screen
// coordinates.
bool CPlanLayoutSensorField::ContainsPoint(int32_t x, int32_t y) const {
  const int32_t pairs[8] = {corners_[0].x, corners_[0].y, corners_[1].x, corners_[1].y,
                            corners_[2].x, corners_[2].y, corners_[3].x, corners_[3].y};
  return PointInPolygonParity(x, y, pairs, 4);
}

// u runs along both the c3-c2 and c0-c1 edges, and v goes from the first to the second. With
// corners (0,0), (100,0), (100,100), (0,100), u = 250 and v = 200 give (25,100) and (25,0), then
// (25,80).
PlanScreenPoint CPlanLayoutSensorField::SamplePosition(int32_t u, int32_t v) const {
  const PlanScreenPoint* c = corners_;
  const int32_t nearX = Lerp(c[3].x, c[2].x, u), nearY = Lerp(c[3].y, c[2].y, u);
  const int32_t farX = Lerp(c[0].x, c[1].x, u), farY = Lerp(c[0].y, c[1].y, u);
  return {Lerp(nearX, farX, v), Lerp(nearY, farY, v)};
}

bool CPlanLayoutSensorField::PointInProjectedCorners(int x, int y, CPlanLayout* layout,
                                                     const float* matrix) const {
  if (layout == nullptr || matrix == nullptr) return false;
  PlanScreenPoint projected[4];
  for (int i = 0; i < 4; ++i) {
    if (!ProjectToScreen(static_cast<float>(corners_[i].x), static_cast<float>(corners_[i].y), 0.0f,
                         matrix, layout->viewWidth, layout->viewHeight, &projected[i])) {
      // One corner that cannot be projected fails the whole test, because the remaining three
      // would describe a different shape.
      return false;
    }
  }
  return PointInScreenPoints(x, y, projected, 4);
}

int CPlanLayoutSensorField::GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix) {
  if (!(flags & kPlanFlagTouch) || displayAlpha <= 0) return 0;
  return PointInProjectedCorners(x, y, layout, matrix) ? 2 : 0;
}

int CPlanLayoutSensorField::OnPress(CPlanLayout* layout, int x, int y, const float* matrix) {
  return PressWhenInside(PointInProjectedCorners(x, y, layout, matrix));
}

int CPlanLayoutSensorField::OnRelease(CPlanLayout* layout, int x, int y, const float* matrix) {
  if (!(flags & kPlanFlagTouch) || !(selection & kPlanSelectPressed)) return 0;
  // The hit result is passed on, not used as a filter, so a release outside the area still reaches
  // ReleasePressed and can end the press.
  return ReleasePressed(PointInProjectedCorners(x, y, layout, matrix));
}

void CPlanLayoutSensorField::BuildOutline() {
  // Corners are read only while the buffer is being built, so a changed corner shows in the
  // outline once this flag has been set.
  if (flags & kPlanFlagStaleBuffers) {
    DropGLBuffer(&outlineBuffer_);
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (outlineBuffer_ != -1) return;
  std::vector<float> positions;
  // The fifth point repeats corner 0 to close the line strip; the count of 5 and the stride of 12
  // bytes in Draw depend on this layout.
  for (int i = 0; i <= 4; ++i) {
    const PlanScreenPoint& c = corners_[i % 4];
    positions.insert(positions.end(), {static_cast<float>(c.x), static_cast<float>(c.y), 0.0f});
  }
  outlineBuffer_ = UploadPlanArray(positions);
}

void CPlanLayoutSensorField::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  const int b = std::min(255, alphaA + auxiliary1);
  const int c = std::min(255, alphaB + auxiliary2);
  // Opacities multiply on a scale of 255: alpha 255 with displayAlpha 128 gives 128, and b = 200
  // then gives an outline alpha of 100.
  const int a = alpha * displayAlpha / 255;
  const int outlineAlpha = b * a / 255;
  if (outlineAlpha <= 0 && c * a / 255 <= 0) return;
  BuildOutline();
  CShaderFill* fill = ShaderFill();
  if (outlineAlpha <= 0 || fill == nullptr || outlineBuffer_ == -1) return;
  const bool noDepth = objectType == 4;
  if (noDepth) glDepthMask(GL_FALSE);
  glLineWidth(2.5f);
  fill->Draw(pass, matrix, outlineAlpha, colour1 & 0x00FFFFFFu, outlineBuffer_, GL_LINE_STRIP, 5, 12,
             0, (flags & kPlanFlagAdditive) ? 1 : 0);
  if (noDepth) glDepthMask(GL_TRUE);
}

void CPlanLayoutSensorField::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int) {
  if (samples_.empty() || matrix == nullptr) return;
  const int width = owner_ != nullptr ? owner_->viewWidth : 0;
  const int height = owner_ != nullptr ? owner_->viewHeight : 0;
  // One degree per 10 ms, a full turn in 3.6 seconds: tick 12345 gives 1234 % 360 = 154. All
  // squares share the angle.
  const float turn = static_cast<float>(SquareTurnDegrees(platform::GetTickCount32()));
  CShaderFill* fill = ShaderFill();
  // Depth writes stay off for the whole loop and are global GL state, so leave an iteration with
  // continue; a return would skip the restore below.
  glDepthMask(GL_FALSE);
  for (PlanSensorSample& s : samples_) {
    const PlanScreenPoint centre = SamplePosition(s.u, s.v);
    const int32_t half = s.size / 2;
    const float cx = static_cast<float>(centre.x), cy = static_cast<float>(centre.y);
    PlanScreenPoint screen, right, up;
    if (ProjectToScreen(cx, cy, 0.0f, matrix, width, height, &screen)) {
      s.screenX = screen.x;
      s.screenY = screen.y;
      // The radius is the larger horizontal screen offset of a half-size step along x and along y.
      // Using both keeps it from collapsing when the plan is turned by a quarter and the x step
      // runs vertically on screen.
      float radius = 0.0f;
      if (ProjectToScreen(cx + static_cast<float>(half), cy, 0.0f, matrix, width, height, &right)) {
        radius = std::max(radius, std::fabs(static_cast<float>(right.x - screen.x)));
      }
      if (ProjectToScreen(cx, cy + static_cast<float>(half), 0.0f, matrix, width, height, &up)) {
        radius = std::max(radius, std::fabs(static_cast<float>(up.x - screen.x)));
      }
      s.screenRadius = radius;
    }
    const int squareAlpha = alpha * static_cast<int>(s.colour >> 24) / 255;
    // Comes after the projection on purpose, so the screen fields are updated even for a sample
    // whose square is not drawn.
    if (squareAlpha <= 0 || fill == nullptr) continue;
    Matrix4 moved, turned, square;
    // Moves to the centre, turns, then steps back by half the size, so the square spins about its
    // middle and not about a corner.
    MatrixTranslate(cx, cy, 0.0f, matrix, moved);
    MatrixRotateZ(turn, moved, turned);
    MatrixTranslate(static_cast<float>(-half), static_cast<float>(-half), 1.0f, turned, square);
    fill->DrawBoxOutline(pass, square, squareAlpha, s.size, s.size, 0, s.colour & 0x00FFFFFFu,
                         GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glDepthMask(GL_TRUE);
}

void CPlanLayoutSensorField::DrawMarkers(int alpha, const float* matrix) {
  CShaderDisc* disc = ShaderDisc();
  if (disc == nullptr || matrix == nullptr) return;
  for (const PlanSensorSample& s : samples_) {
    const int markerAlpha = alpha * static_cast<int>(s.colour >> 24) / 255;
    if (markerAlpha <= 0) continue;
    Matrix4 moved;
    // The position is already in screen units, so matrix must map screen coordinates here, not the
    // plan coordinates that DrawSolid takes.
    MatrixTranslate(static_cast<float>(s.screenX), static_cast<float>(s.screenY), 0.0f, matrix, moved);
    disc->Draw(nullptr, moved, markerAlpha, s.colour & 0x00FFFFFFu, s.screenRadius, 0, nullptr);
  }
}
