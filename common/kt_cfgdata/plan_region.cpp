/*
 * Keeps a flat area as x/y points and gives it a height only when one is needed, taken from the
 * owning layout. Upload, triangulation and two-pass drawing are shared with polygons, and touches
 * likewise go either to the vertex editor or to AnimateAndSend. DrawSolid builds the buffers at
 * the ceiling height and keeps the triangle indices; HitTest walks these, so a region must have
 * been drawn before it can be hit. The screen anchor and screen rectangle come from the bounding
 * box of the points and need no buffers.
 */
#include "plan_region.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_layout.h"

namespace {

// The first two types give a region a device address, of class 3 and class 5; the third has a
// layer of its own but no address.
constexpr int32_t kTypeAreaClass3 = 51;
constexpr int32_t kTypeAreaClass5 = 52;
constexpr int32_t kTypeUnaddressed = 53;

}  // namespace

CPlanLayoutRegion::CPlanLayoutRegion(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindRegion, owner) {}

CPlanLayoutRegion::~CPlanLayoutRegion() { buffers_.Drop(); }

// Layout property 1, or 2.5 without an owner. It is looked up on each call, so a new value counts
// here at once but does not reach buffers already built.
float CPlanLayoutRegion::CeilingElevation() const {
  return owner_ != nullptr ? owner_->GetFloatProperty(1) : 2.5f;
}

float CPlanLayoutRegion::FloorElevation() const {
  return owner_ != nullptr ? owner_->GetFloatProperty(0) : 0.0f;
}

// Direction 1 writes the points, 0 replaces them, and other values only clear the flag. A read
// that fails leaves the region without points.
void CPlanLayoutRegion::ExchangeGeometry(CKTMSG& message, int direction) {
  flags &= ~static_cast<uint32_t>(kPlanFlagGeometryFromMessage);
  if (direction == 1) {
    message.WriteI32(GetPointCount());
    message.WriteBytesPadded(points_.data(), static_cast<int>(points_.size() * sizeof(PlanPoint2)));
  } else if (direction == 0) {
    points_.clear();
    int32_t count = 0;
    if (!message.ReadI32(count)) return;
    // A point takes 8 bytes, so 4 points need 32 bytes after the count; a count that promises more
    // is refused before anything is allocated.
    const int64_t left = int64_t{message.GetLength()} - message.GetCursor();
    if (count < 0 || count > kMaxPoints || int64_t{count} * 8 > left) {
      LogError("WARN: region geometry of %d points refused", count);
      return;
    }
    // Message bytes and structs are copied as they are in both directions, which ties the format
    // to PlanPoint2 being two packed floats.
    std::vector<PlanPoint2> points(static_cast<size_t>(count));
    if (!message.ReadBytesPadded(points.data(), count * 8)) return;
    points_ = std::move(points);
  }
}

// Returns 1 only for the two addressed types with an assigned first reference. A null address just
// asks the question.
int CPlanLayoutRegion::GetDeviceAddress(PlanDeviceAddress* address) {
  int addressClass = 0;
  if (objectType == kTypeAreaClass3) addressClass = 3;
  if (objectType == kTypeAreaClass5) addressClass = 5;
  if (addressClass == 0 || !IsAssignedId(deviceRefA)) return 0;
  if (address != nullptr) {
    *address = PlanDeviceAddress();
    address->values[PlanDeviceAddress::kClass] = addressClass;
    address->values[PlanDeviceAddress::kReferenceA] = deviceRefA;
    address->values[PlanDeviceAddress::kReferenceB] = deviceRefB;
  }
  return 1;
}

// Each of the three types has a separate bit; other types share the value 1 with plain polygons.
uint32_t CPlanLayoutRegion::GetLayerMask() {
  switch (objectType) {
    case kTypeAreaClass3: return 0x4000;
    case kTypeAreaClass5: return 0x1000;
    case kTypeUnaddressed: return 0x2000;
    default: return 1;
  }
}

void CPlanLayoutRegion::Rotate(double degrees) {
  for (PlanPoint2& point : points_) RotatePoint2D(static_cast<float>(degrees), &point);
}

// There is no dz, because the height belongs to the layout and not to the points.
void CPlanLayoutRegion::Move(float dx, float dy) {
  for (PlanPoint2& point : points_) {
    point.x += dx;
    point.y += dy;
  }
}

// The new points are collected apart and moved in at the end, so a failure after the clear leaves
// an empty region and not half a list.
bool CPlanLayoutRegion::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  points_.clear();
  if (!file.ReadString(&name_)) return false;
  int32_t count = 0;
  if (!file.Read32(&count)) return false;
  if (count < 0 || count > kMaxPoints) {
    LogError("WARN: region of %d points refused", count);
    return false;
  }
  std::vector<PlanPoint2> points(static_cast<size_t>(count));
  for (PlanPoint2& point : points) {
    if (!file.Read32(&point.x) || !file.Read32(&point.y)) return false;
  }
  points_ = std::move(points);
  return true;
}

// Name, count, then x and y of each point: ReadFile depends on exactly this order.
bool CPlanLayoutRegion::WriteFile(CKTFile& file, int version, int mode) {
  if (!WriteHeader(file, version, mode) || !file.WriteString(name_) ||
      !file.Write32(static_cast<int32_t>(points_.size()))) {
    return false;
  }
  for (const PlanPoint2& point : points_) {
    if (!file.Write32(point.x) || !file.Write32(point.y)) return false;
  }
  return true;
}

// Translucent where polygons report opaque, in keeping with DrawSolid, which writes no depth.
int CPlanLayoutRegion::GetRenderClass() {
  return points_.size() >= 3 && displayAlpha > 0 ? kRenderTranslucent : kRenderNone;
}

void CPlanLayoutRegion::CollectBounds(PlanBounds* box, uint32_t mask, int) {
  if (box == nullptr || !IsInMask(mask)) return;
  // Only x and y: a region has no height of its own.
  for (const PlanPoint2& point : points_) {
    // The first point defines an unset box, since comparing with unset limits would stretch it to
    // whatever they held. (3, 4) gives x 3 to 3 and y 4 to 4; adding (1, 6) gives x 1 to 3 and y 4
    // to 6.
    if (!box->valid) {
      box->minX = box->maxX = point.x;
      box->minY = box->maxY = point.y;
      box->valid = 1;
      continue;
    }
    box->minX = std::min(box->minX, point.x);
    box->maxX = std::max(box->maxX, point.x);
    box->minY = std::min(box->minY, point.y);
    box->maxY = std::max(box->maxY, point.y);
  }
}

void CPlanLayoutRegion::CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix,
                                            int width, int height) {
  if (!IsInMask(mask)) return;
  // Projecting each point at both heights makes the box cover the space between floor and ceiling,
  // not just the drawn face.
  const float heights[2] = {FloorElevation(), CeilingElevation()};
  for (const PlanPoint2& point : points_) {
    for (float z : heights) {
      const PlanProjected p = ProjectPointToScreen(point.x, point.y, z, matrix,
                                                   static_cast<float>(width), static_cast<float>(height));
      ExtendBounds(box, p.x, p.y, p.z);
    }
  }
}

void CPlanLayoutRegion::ReadPropertiesMessage(CKTMSG& message) {
  ReadColouredProperties(message, "region");
}

int CPlanLayoutRegion::GetTouchMode(CPlanLayout*, int, int, const float*) { return TouchModeOfFlags(); }

// The caller supplies z and must use the height at which the region is shown, or the handle lands
// beside its vertex.
CFloatRect CPlanLayoutRegion::GetVertexHandleRect(int index, float z, const float* matrix, int originX,
                                                  int originY, int width, int height) const {
  if (index < 0 || index >= GetPointCount()) return CFloatRect(0.0f, 0.0f, 1.0f, 1.0f);
  const PlanPoint2& point = points_[static_cast<size_t>(index)];
  const PlanProjected p = ProjectVertex(point.x, point.y, z, matrix, originX, originY, width, height);
  const float side = Scaled(20);
  return CFloatRect(p.x - side / 2.0f, p.y - side / 2.0f, side, side);
}

int CPlanLayoutRegion::HitTest(int x, int y, const float* matrix, int originX, int originY, int width,
                               int height, float* depth) {
  // The configurator picks every outline, bound to a device or not.
  if ((binding() == nullptr && !IsEditingBuild()) || matrix == nullptr) return 0;
  // levelOffset shifts the tested plane, while the vertices in the buffers stay at the plain
  // ceiling height.
  const float z = CeilingElevation() + levelOffset;
  const uint32_t pointCount = static_cast<uint32_t>(points_.size());
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  bool hit = false;
  float best = 0.0f;
  for (size_t t = 0; t + 2 < buffers_.triangles.size(); t += 3) {
    const uint32_t* indices = &buffers_.triangles[t];
    // Points replaced since the last triangulation: such triangles name nothing now.
    if (indices[0] >= pointCount || indices[1] >= pointCount || indices[2] >= pointCount) continue;
    PlanProjected vertices[3];
    for (int i = 0; i < 3; ++i) {
      const PlanPoint2& point = points_[indices[i]];
      vertices[i] = ProjectVertex(point.x, point.y, z, matrix, originX, originY, width, height);
    }
    if (!PointInTriangle(fx, fy, vertices)) continue;
    const float triangleDepth = TriangleDepth(fx, fy, vertices);
    // Skipped because a NaN kept as the first best would never be replaced by a smaller depth.
    if (!std::isfinite(triangleDepth)) continue;
    if (!hit || triangleDepth < best) best = triangleDepth;
    hit = true;
  }
  if (hit && depth != nullptr) *depth = best;
  return hit ? 1 : 0;
}

// Outside the editing build this sends the same values as OnPress with pressed = 1.
int CPlanLayoutRegion::OnTouchDown(int x, int y, int, const float* matrix, int, int, int width,
                                 int height, int planeMode) {
  if (IsEditingBuild()) return editor_.TouchDown(this, this, x, y, matrix, width, height, planeMode);
  return AnimateAndSend(255, 10, 1, x, y);
}

int CPlanLayoutRegion::OnTouchUp(int x, int y, const float*, int, int, int, int) {
  if (IsEditingBuild()) return editor_.TouchUp(this, x, y);
  return AnimateAndSend(0, 500, 0, x, y);
}

int CPlanLayoutRegion::OnTouchMove(int x, int y, const float* matrix, int, int, int width, int height) {
  if (!IsEditingBuild()) return 0;
  return editor_.TouchMove(this, this, x, y, matrix, width, height);
}

int CPlanLayoutRegion::OnKey(int key, int down) {
  if (!IsEditingBuild()) return 0;
  return editor_.Key(this, this, key, down);
}

int CPlanLayoutRegion::DragTo(int, int, const float*, const float* delta, int) {
  return editor_.DragTo(this, this, delta);
}

void CPlanLayoutRegion::DrawHighlight(int, const float* renderMatrix, const float* planMatrix, float,
                          float, float, int, int, int width, int height, int highlightMode) {
  if (!IsEditingBuild()) return;
  editor_.DrawHighlight(this, this, renderMatrix, planMatrix, width, height, highlightMode);
}

void CPlanLayoutRegion::EditGetPoint(int index, float* out) const {
  const PlanPoint2 p = GetPoint(index);
  out[0] = p.x;
  out[1] = p.y;
  // Regions are drawn at the level height; their points have no z of their own.
  out[2] = CeilingElevation();
}

// point[2] is dropped, so dragging a vertex cannot raise one corner of the region.
void CPlanLayoutRegion::EditSetPoint(int index, const float* point) {
  SetPoint(index, point[0], point[1]);
}

// An index equal to the count appends. The limit is the one ReadFile applies, so an edited region
// can be read back.
bool CPlanLayoutRegion::EditInsertPoint(int index, const float* point) {
  if (GetPointCount() >= kMaxPoints || index < 0 || index > GetPointCount()) return false;
  points_.insert(points_.begin() + index, PlanPoint2{point[0], point[1]});
  return true;
}

// The value of pressed is handed on unchanged; nonzero selects the pair 255 and 10, zero the pair
// 0 and 500.
int CPlanLayoutRegion::OnPress(int pressed, int x, int y) {
  return pressed ? AnimateAndSend(255, 10, pressed, x, y) : AnimateAndSend(0, 500, pressed, x, y);
}

// Scales by the level's own opacity and truncates: displayAlpha 200 with levelAlpha 128 gives
// 25600 / 255 = 100.
int CPlanLayoutRegion::GetEffectiveAlpha() {
  return owner_ != nullptr ? displayAlpha * owner_->levelAlpha / 255 : displayAlpha;
}

// Starting from the first point and not from zero keeps the origin out of the box: x values 5 and
// 8 give 5 to 8, not 0 to 8. When it returns false the outputs are untouched.
bool CPlanLayoutRegion::Extent(float* minX, float* minY, float* maxX, float* maxY) const {
  if (points_.empty()) return false;
  *minX = *maxX = points_[0].x;
  *minY = *maxY = points_[0].y;
  for (const PlanPoint2& point : points_) {
    *minX = std::min(*minX, point.x);
    *maxX = std::max(*maxX, point.x);
    *minY = std::min(*minY, point.y);
    *maxY = std::max(*maxY, point.y);
  }
  return true;
}

// The anchor is the middle of the bounding box, so for an L-shaped region it can fall outside the
// outline. A null matrix, an empty region or a projection that is not finite returns the default
// anchor.
PlanScreenPoint CPlanLayoutRegion::GetScreenAnchor(const float* matrix, int, int, int width, int height) {
  PlanScreenPoint anchor;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (matrix == nullptr || !Extent(&minX, &minY, &maxX, &maxY)) return anchor;
  const PlanProjected p = ProjectPointToScreen((minX + maxX) / 2.0f, (minY + maxY) / 2.0f,
                                               CeilingElevation(), matrix, static_cast<float>(width),
                                               static_cast<float>(height));
  // Converting NaN or infinity to an integer is undefined in C++.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return anchor;
  anchor.x = static_cast<int32_t>(p.x);
  anchor.y = static_cast<int32_t>(p.y);
  return anchor;
}

CKTRect CPlanLayoutRegion::GetScreenRect(const float* matrix, int, int, int width, int height) {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (matrix == nullptr || !Extent(&minX, &minY, &maxX, &maxY)) return CKTRect();
  Matrix4 placed;
  // The translation below works in place, so it needs a copy; the caller's matrix must not change.
  std::copy(matrix, matrix + 16, placed);
  if (levelOffset != 0.0f) MatrixTranslateInPlace(0.0f, 0.0f, levelOffset, placed);
  const float ceiling = CeilingElevation();
  const PlanProjected a = ProjectPointToScreen(minX, minY, ceiling, placed, static_cast<float>(width),
                                               static_cast<float>(height));
  const PlanProjected b = ProjectPointToScreen(maxX, maxY, ceiling, placed, static_cast<float>(width),
                                               static_cast<float>(height));
  // The limit of 1e9 keeps the casts and the later size within 32 bits: at worst right - left + 1
  // is about 2,000,000,001, below 2,147,483,647.
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
      std::fabs(a.x) > 1e9f || std::fabs(a.y) > 1e9f || std::fabs(b.x) > 1e9f || std::fabs(b.y) > 1e9f) {
    return CKTRect();
  }
  const int32_t ax = static_cast<int32_t>(a.x), ay = static_cast<int32_t>(a.y);
  const int32_t bx = static_cast<int32_t>(b.x), by = static_cast<int32_t>(b.y);
  // Depending on the view, either corner may come out on the left or on top, hence the sorting.
  const int32_t left = std::min(ax, bx), right = std::max(ax, bx);
  const int32_t top = std::min(ay, by), bottom = std::max(ay, by);
  // Both edge pixels count: left 10 and right 14 give a width of 5.
  return CKTRect(left, top, right - left + 1, bottom - top + 1);
}

// At kMaxPoints the point is dropped and the unchanged count comes back.
int CPlanLayoutRegion::AddPoint(float x, float y) {
  if (GetPointCount() >= kMaxPoints) return GetPointCount();
  points_.push_back({x, y});
  return GetPointCount();
}

void CPlanLayoutRegion::SetPoint(int index, float x, float y) {
  if (index >= 0 && index < GetPointCount()) points_[static_cast<size_t>(index)] = {x, y};
}

void CPlanLayoutRegion::RemovePoint(int index) {
  if (index >= 0 && index < GetPointCount()) points_.erase(points_.begin() + index);
}

PlanPoint2 CPlanLayoutRegion::GetPoint(int index) const {
  if (index < 0 || index >= GetPointCount()) return {0.0f, 0.0f};
  return points_[static_cast<size_t>(index)];
}

// Needs at least one point, because points_[0] closes the outline; DrawSolid makes sure of three.
// The ceiling is stored in every vertex, so a new height shows only after kPlanFlagStaleBuffers is
// set.
bool CPlanLayoutRegion::PrepareBuffers(float ceiling) {
  if (flags & kPlanFlagStaleBuffers) {
    buffers_.Drop();
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (buffers_.outlineBuffer == -1) {
    std::vector<float> outline;
    for (const PlanPoint2& point : points_) outline.insert(outline.end(), {point.x, point.y, ceiling});
    outline.insert(outline.end(), {points_[0].x, points_[0].y, ceiling});
    buffers_.outlineBuffer = UploadPlanArray(outline);
  }
  if (buffers_.fillBuffer == -1) {
    // The shared triangulation takes 3-D points. The copy keeps the order of points_, so the
    // resulting indices fit both lists, which HitTest depends on.
    std::vector<PlanPoint3> raised(points_.size());
    for (size_t i = 0; i < points_.size(); ++i) raised[i] = {points_[i].x, points_[i].y, ceiling};
    std::vector<uint32_t> triangles;
    if (TriangulatePlanPoints(raised, &triangles)) {
      std::vector<float> fill;
      fill.reserve(triangles.size() * 6);
      for (uint32_t index : triangles) {
        // The area is level, so one fixed normal serves all vertices and no cross product is
        // needed. 4 points give 2 triangles, that is 6 vertices of 6 floats, 144 bytes.
        fill.insert(fill.end(), {raised[index].x, raised[index].y, ceiling, 0.0f, 0.0f, 1.0f});
      }
      buffers_.triangles = std::move(triangles);
      buffers_.fillBuffer = UploadPlanArray(fill);
    }
  }
  return true;
}

void CPlanLayoutRegion::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) {
  if (points_.size() < 3) return;
  // Translucent areas must not hide what lies behind them from later draws.
  glDepthMask(GL_FALSE);
  // Runs on both passes but builds only what is missing. Where a buffer is still -1 afterwards,
  // the draw call skips that part.
  PrepareBuffers(CeilingElevation());
  uint32_t fill = 0, outline = 0;
  MixDrawColours(&fill, &outline);
  DrawPlanFillAndOutline(this, buffers_, GetPointCount(), alpha, matrix, pass, passNumber, fill, outline);
  // A return added between the two glDepthMask calls would leave depth writing off for whatever is
  // drawn next.
  glDepthMask(GL_TRUE);
}
