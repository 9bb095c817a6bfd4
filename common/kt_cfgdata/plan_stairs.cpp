/*
 * Keeps a flight of stairs as a rectangle cut into equal treads and draws a chosen run of them.
 * The step settings are packed as bytes in deviceRefB, and MakeGeometry turns them and the
 * rectangle into faces and lines. BuildGeometry uploads both lists to GL buffers, which DrawSolid
 * uses for the faces and Draw for the lines; each calls it first, so their order does not matter
 * for the upload. The buffers are cached, so new settings show once kPlanFlagStaleBuffers is set.
 */
#include "plan_stairs.h"

#include <GL/glew.h>

#include <algorithm>

#include "gl_name_queue.h"
#include "ktfile.h"
#include "ktreport.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

// 15 steps, steps 1 to 15 shown.
constexpr int32_t kInitialStepBytes = 15 | (1 << 8) | (15 << 16);

}  // namespace

CPlanLayoutStairs::CPlanLayoutStairs(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindStairs, owner) {
  deviceRefA = 0;
  // The inherited field serves as packed storage here: the initial value is 0x0F010F, one byte per
  // setting.
  deviceRefB = kInitialStepBytes;
  storedBytes[0] = 0;
  storedBytes[1] = 255;
}

CPlanLayoutStairs::~CPlanLayoutStairs() { DropBuffers(); }

void CPlanLayoutStairs::DropBuffers() {
  DropGLBuffer(&faceBuffer_);
  DropGLBuffer(&outlineBuffer_);
  faceCount_ = 0;
  outlineCount_ = 0;
}

// Forgets the ids without passing them to DropGLBuffer, which suits a GL context that is gone: its
// names may belong to other buffers in a new one.
void CPlanLayoutStairs::ResetGLCache() {
  faceBuffer_ = -1;
  outlineBuffer_ = -1;
  faceCount_ = 0;
  outlineCount_ = 0;
}

bool CPlanLayoutStairs::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  // A local array takes the values first, so a short read leaves rect unchanged.
  int32_t v[4];
  for (int32_t& value : v) {
    if (!file.Read32(&value)) return false;
  }
  rect = CKTRect(v[0], v[1], v[2], v[3]);
  return true;
}

bool CPlanLayoutStairs::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && file.Write32(rect.x) && file.Write32(rect.y) &&
         file.Write32(rect.width) && file.Write32(rect.height);
}

// Replaces one byte of deviceRefB and keeps the rest: 0x0F010F with shift 8 and n = 3 becomes
// 0x0F030F. Only the low 8 bits of n survive, so 300 is stored as 44.
void CPlanLayoutStairs::SetStepByte(int shift, int n) {
  const uint32_t mask = 0xFFu << shift;
  deviceRefB = static_cast<int32_t>((static_cast<uint32_t>(deviceRefB) & ~mask) |
                                    ((static_cast<uint32_t>(n) & 0xFFu) << shift));
}

// Moves one corner while the opposite one stays put. Right and bottom count as inclusive, hence
// the + 1: with right at 19, moving left from 10 to 5 changes the width from 10 to 15. Dragging
// past the opposite corner is not normalised, so left = 25 gives a width of -5.
void CPlanLayoutStairs::SetCorner(int corner, int32_t x, int32_t y) {
  int64_t left = rect.x, top = rect.y, right = rect.Right(), bottom = rect.Bottom();
  switch (corner) {
    case 0: left = x, top = y; break;
    case 1: right = x, top = y; break;
    case 2: right = x, bottom = y; break;
    case 3: left = x, bottom = y; break;
    default: return;
  }
  rect = CKTRect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                 static_cast<int32_t>(std::clamp<int64_t>(right - left + 1, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(bottom - top + 1, INT32_MIN, INT32_MAX)));
}

// Uses the same corner numbering as SetCorner, so an index found here can be passed there.
void CPlanLayoutStairs::GetCorners(PlanScreenPoint points[4]) const {
  const int32_t right = static_cast<int32_t>(rect.Right());
  const int32_t bottom = static_cast<int32_t>(rect.Bottom());
  points[0] = {rect.x, rect.y};
  points[1] = {right, rect.y};
  points[2] = {right, bottom};
  points[3] = {rect.x, bottom};
}

int CPlanLayoutStairs::GetRenderClass() {
  if (GetStepCount() == 0 || GetLastStep() < GetFirstStep()) return kRenderNone;
  const int b = std::min(255, alphaA + auxiliary1);
  const int c = std::min(255, alphaB + auxiliary2);
  if (b == 0 && c == 0) return kRenderNone;
  // Partial opacity in either value is enough for the translucent class; a pair of 0 and 255 still
  // counts as opaque.
  if ((b > 0 && b < 255) || (c > 0 && c < 255)) return kRenderTranslucent;
  return kRenderOpaque;
}

void CPlanLayoutStairs::MakeGeometry(std::vector<float>* faces, std::vector<float>* lines) const {
  faces->clear();
  lines->clear();
  const int count = GetStepCount();
  // Limits the shown range to real steps; the return below also keeps a count of zero away from
  // the division for depth.
  const int first = std::max(1, GetFirstStep());
  const int last = std::min(count, GetLastStep());
  if (count == 0 || first > last) return;
  const double left = rect.x, top = rect.y;
  const double right = static_cast<double>(rect.Right()), bottom = static_cast<double>(rect.Bottom());
  // Treads run across the longer side; `along` is the cut axis, `across` the other.
  const bool alongY = (bottom - top) >= (right - left);
  const double low = alongY ? top : left, high = alongY ? bottom : right;
  const double acrossLow = alongY ? left : top, acrossHigh = alongY ? right : bottom;
  const double depth = (high - low) / count;
  // Each boundary is computed from low, not by adding up depths, so rounding does not build up and
  // neighbouring treads share the same edge. For low = 0, high = 150 and 15 steps, step 3 runs
  // from 20 to 30.
  auto at = [&](int boundary) { return static_cast<float>(low + depth * boundary); };
  auto point = [&](float along, double across, std::vector<float>* out, bool normal) {
    const float a = static_cast<float>(across);
    if (alongY) {
      out->insert(out->end(), {a, along, 0.0f});
    } else {
      out->insert(out->end(), {along, a, 0.0f});
    }
    if (normal) out->insert(out->end(), {0.0f, 0.0f, 1.0f});
  };
  // Two triangles per tread, six vertices of six floats each (position and normal), matching the
  // 24-byte stride in DrawSolid.
  for (int step = first; step <= last; ++step) {
    const float near = at(step - 1), far = at(step);
    point(near, acrossLow, faces, true);
    point(near, acrossHigh, faces, true);
    point(far, acrossHigh, faces, true);
    point(near, acrossLow, faces, true);
    point(far, acrossHigh, faces, true);
    point(far, acrossLow, faces, true);
  }
  const float start = at(first - 1), end = at(last);
  // The border of the shown range, then the inner tread boundaries.
  point(start, acrossLow, lines, false);
  point(start, acrossHigh, lines, false);
  point(start, acrossHigh, lines, false);
  point(end, acrossHigh, lines, false);
  point(end, acrossHigh, lines, false);
  point(end, acrossLow, lines, false);
  point(end, acrossLow, lines, false);
  point(start, acrossLow, lines, false);
  // Starts at first and stops before last because the border already covers both ends: for steps 3
  // to 5 the border lies at boundaries 2 and 5, and lines are added at 3 and 4.
  for (int boundary = first; boundary < last; ++boundary) {
    point(at(boundary), acrossLow, lines, false);
    point(at(boundary), acrossHigh, lines, false);
  }
}

void CPlanLayoutStairs::BuildGeometry() {
  if (flags & kPlanFlagStaleBuffers) {
    DropBuffers();
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (faceBuffer_ != -1 && outlineBuffer_ != -1) return;
  std::vector<float> faces, lines;
  MakeGeometry(&faces, &lines);
  // With nothing to show the ids stay -1, which makes both draw methods skip their calls.
  if (faces.empty()) return;
  if (faceBuffer_ == -1) {
    faceBuffer_ = UploadPlanArray(faces);
    // Counts are vertices, not floats: 15 steps give 540 floats and 90 vertices. A failed upload
    // leaves 0, and the next draw tries again.
    faceCount_ = faceBuffer_ != -1 ? static_cast<int>(faces.size() / 6) : 0;
  }
  if (outlineBuffer_ == -1) {
    outlineBuffer_ = UploadPlanArray(lines);
    outlineCount_ = outlineBuffer_ != -1 ? static_cast<int>(lines.size() / 3) : 0;
  }
}

void CPlanLayoutStairs::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int) {
  int a = alpha * displayAlpha / 255;
  if (a <= 0) return;
  if (a >= 256) ReportAssertion("planlayout_stairs", 504, 1);
  BuildGeometry();
  uint32_t colour = colour2 & 0x00FFFFFFu;
  // Brightens the colour and raises the opacity by the same amount. Clamping each channel stops a
  // carry into the next: 0x204060 with auxiliary2 = 32 becomes 0x406080. The earlier return on
  // zero opacity keeps hidden stairs hidden.
  if (auxiliary2 != 0) {
    uint32_t mixed = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int channel = std::clamp(static_cast<int>((colour >> shift) & 0xFF) + auxiliary2, 0, 255);
      mixed |= static_cast<uint32_t>(channel) << shift;
    }
    colour = mixed;
    a = std::min(255, a + auxiliary2);
  }
  CShaderLight* light = ShaderLight();
  if (light == nullptr || faceBuffer_ == -1 || faceCount_ == 0) return;
  light->Draw(pass, matrix, a, colour, PlanLightRecord(), faceBuffer_, GL_TRIANGLES, faceCount_, 24,
              0, 0, 0);
}

void CPlanLayoutStairs::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  const int a = alpha * displayAlpha / 255;
  const int b = std::min(255, alphaA + auxiliary1);
  const int c = std::min(255, alphaB + auxiliary2);
  // Integer division counts very faint products as invisible: 1 * 100 / 255 is 0.
  if (b * a / 255 <= 0 && c * a / 255 <= 0) return;
  BuildGeometry();
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr || outlineBuffer_ == -1 || outlineCount_ == 0) return;
  glLineWidth(1.5f);
  fill->Draw(pass, matrix, a, colour1 & 0x00FFFFFFu, outlineBuffer_, GL_LINES, outlineCount_, 12, 0, 0);
}
