/*
 * Keeps a polygon's point list, moves it through files and messages, and turns it into GL buffers
 * on demand. The draw path drops outdated buffers, triangulates the points, uploads outline and
 * fill, and keeps the triangle indices. Hit tests walk those same indices, so a polygon that was
 * never drawn cannot be hit. Touches go to the vertex editor in the editing build and otherwise
 * lead to AnimateAndSend. The image variant replaces the lit fill with a textured one, whose
 * picture it looks up by hash. Upload, triangulation and two-pass drawing are free functions,
 * which regions use as well.
 */
#include "plan_polygon.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "graphstore.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_layout.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "tesselation.h"

namespace {

// Lit fills are drawn with this glow level.
constexpr int kFillLightLevel = 100;
// Fills sit just below their outline, so the outline wins the depth test.
constexpr float kFillDepthOffset = 0.01f;
// Two hexadecimal characters for each of the 16 hash bytes.
constexpr int kHashHexCharacters = 32;

// One writable record shared by polygons and regions: PlanLightRecord hands out its address, so a
// write through that pointer changes the lit draws that follow. Until then the range is 120, the
// diffuse part 1 and the ambient part 0.5.
float lightRecord[6] = {0.0f, 0.0f, 0.0f, 120.0f, 1.0f, 0.5f};

// Gives 0 to 15, or -1 for other characters, the terminating zero included, so test the sign
// before combining digits. The letter b gives 1 + 10 = 11.
int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

float* PlanLightRecord() { return lightRecord; }

// PrepareBuffers rebuilds only what reads -1, so this relies on DropGLBuffer resetting the name it
// is given. Without triangles the entity cannot be hit until the next build.
void PlanFillBuffers::Drop() {
  DropGLBuffer(&outlineBuffer);
  DropGLBuffer(&fillBuffer);
  triangles.clear();
}

// The old numbers may already name other objects in the new context, so deleting them here could
// destroy buffers that belong to something else.
void PlanFillBuffers::Forget() {
  outlineBuffer = -1;
  fillBuffer = -1;
  triangles.clear();
}

// GL's reserved name 0 becomes -1, the value the buffer fields use for nothing uploaded. The
// caller owns the returned name and must hand it to DropGLBuffer in the end.
int UploadPlanArray(const std::vector<float>& floats) {
  const unsigned name = GLGenBuffer();
  if (name == 0) return -1;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(floats.size() * sizeof(float)), floats.data(),
               GL_STATIC_DRAW);
  // Left bound, the buffer could be changed by later GL calls that never meant it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return static_cast<int>(name);
}

// The indices are positions in points, three per triangle, so they hold only while the points keep
// their count and order. A simple outline of four points gives two triangles, that is six indices.
bool TriangulatePlanPoints(const std::vector<PlanPoint3>& points, std::vector<uint32_t>* triangles) {
  std::vector<CTessPoint> outline(points.size());
  for (size_t i = 0; i < points.size(); ++i) outline[i] = {points[i].x, points[i].y, points[i].z};
  // A fresh tesselation per attempt: it appends to its list.
  CTesselation tesselation;
  if (!tesselation.Triangulate(outline.data(), static_cast<int32_t>(outline.size()), 1)) return false;
  const uint32_t* indices = tesselation.GetTriangles();
  triangles->assign(indices, indices + 3 * static_cast<size_t>(tesselation.GetCount()));
  return true;
}

// Expects the vertex layouts that the PrepareBuffers methods upload: 24 bytes per fill vertex
// (position and normal, three floats each) and 12 per outline vertex (position). Pass numbers
// other than 0 and 1 draw nothing, and a missing shader or buffer skips its part.
void DrawPlanFillAndOutline(CPlanLayoutEntity* entity, const PlanFillBuffers& buffers,
                            int pointCount, int alpha, const float* matrix, const CRenderPass* pass,
                            int passNumber, uint32_t fill, uint32_t outline) {
  // Opacities multiply on a scale of 0 to 255 and truncate at each step: alpha 128 with
  // displayAlpha 128 gives 16384 / 255 = 64, and a colour with top byte 0x80 lowers that to 64 *
  // 128 / 255 = 32.
  const int a = alpha * entity->displayAlpha / 255;
  const int blendMode = (entity->flags & kPlanFlagAdditive) ? 1 : 0;
  if (passNumber == 0) {
    CShaderLight* light = ShaderLight();
    if (light != nullptr && buffers.fillBuffer != -1 && buffers.TriangleCount() > 0) {
      light->Draw(pass, matrix, a * static_cast<int>(fill >> 24) / 255, fill & 0x00FFFFFFu,
                  PlanLightRecord(), buffers.fillBuffer, GL_TRIANGLES,
                  static_cast<int>(3 * buffers.TriangleCount()), 24, 0, 0, kFillLightLevel);
    }
  } else if (passNumber == 1) {
    const int outlineAlpha = a * static_cast<int>(outline >> 24) / 255;
    CShaderFill* shader = ShaderFill();
    if (outlineAlpha > 0 && shader != nullptr && buffers.outlineBuffer != -1) {
      // The uploaded outline repeats the first point to close the loop, hence one vertex more than
      // points: 4 points make 5 vertices and 4 edges.
      shader->Draw(pass, matrix, outlineAlpha, outline & 0x00FFFFFFu, buffers.outlineBuffer,
                   GL_LINE_STRIP, pointCount + 1, 12, 0, blendMode);
    }
  }
}

float PlanSegmentHitParam(float px, float py, float x1, float y1, float x2, float y2,
                          float tolerance) {
  // A zero-length segment has no direction, and the divisions below would be by zero.
  if (x1 == x2 && y1 == y2) return -1.0f;
  // Comparisons with NaN are false, so NaN would slip past the range and tolerance checks and come
  // back as a result.
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(x1) || !std::isfinite(y1) ||
      !std::isfinite(x2) || !std::isfinite(y2)) {
    return -1.0f;
  }
  if (x1 == x2) {
    if (py < std::min(y1, y2) || py > std::max(y1, y2) || std::fabs(px - x1) > tolerance) return -1.0f;
    // Both differences keep their signs, so the direction survives: from y1 = 10 to y2 = 0, py =
    // 2.5 gives -7.5 / -10 = 0.75.
    return (py - y1) / (y2 - y1);
  }
  if (y1 == y2) {
    if (px < std::min(x1, x2) || px > std::max(x1, x2) || std::fabs(py - y1) > tolerance) return -1.0f;
    return (px - x1) / (x2 - x1);
  }
  const double dx = x2 - x1, dy = y2 - y1;
  // Projects the point onto the endless line. For the segment (4, 0) to (0, 2) and the point (1,
  // 1.5), t = (12 + 3) / 20 = 0.75 and the foot is the point itself, at distance 0.
  const double t = ((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy);
  const double footX = x1 + t * dx, footY = y1 + t * dy;
  if (std::hypot(px - footX, py - footY) > tolerance) return -1.0f;
  double start, end, foot;
  // A tie |dx| = |dy| tests y.
  if (std::fabs(dx) > std::fabs(dy)) {
    start = x1, end = x2, foot = footX;
  } else {
    start = y1, end = y2, foot = footY;
  }
  // The range test runs on the axis with the larger extent, so the divisor is never zero here. In
  // the example x is used: low 0, extent 4, foot 1, position 0.25.
  const double low = std::min(start, end), extent = std::fabs(end - start);
  double position = (foot - low) / extent;
  if (position < 0.0 || position > 1.0) return -1.0f;
  // The position counts from the smaller coordinate, so a segment running downwards is turned back
  // to count from its first end: 0.25 becomes 0.75, the same as t.
  if (start > end) position = 1.0 - position;
  return static_cast<float>(position);
}

CPlanLayoutPolygon::CPlanLayoutPolygon(CPlanLayout* owner, int32_t kind)
    : CPlanLayoutEntity(kind, owner) {}

CPlanLayoutPolygon::~CPlanLayoutPolygon() { buffers_.Drop(); }

// Direction 1 writes the points, 0 replaces them, and other values only clear the flag. The old
// points go before the read, so a refused or short message leaves the polygon empty.
void CPlanLayoutPolygon::ExchangeGeometry(CKTMSG& message, int direction) {
  flags &= ~static_cast<uint32_t>(kPlanFlagGeometryFromMessage);
  if (direction == 1) {
    message.WriteI32(GetPointCount());
    std::vector<float> floats;
    for (const PlanPoint3& point : points_) floats.insert(floats.end(), {point.x, point.y, point.z});
    message.WriteBytesPadded(floats.data(), static_cast<int>(floats.size() * sizeof(float)));
  } else if (direction == 0) {
    points_.clear();
    int32_t count = 0;
    if (!message.ReadI32(count)) return;
    // Comparing the count with the bytes left refuses a truncated message before anything is
    // allocated: 3 points need 36 bytes after the count.
    const int64_t left = int64_t{message.GetLength()} - message.GetCursor();
    // Negative counts, like 2048 and more, leave the polygon without points.
    if (count < 0 || count > kMaxPoints || int64_t{count} * 12 > left) {
      LogError("WARN: polygon geometry of %d points refused", count);
      return;
    }
    std::vector<PlanPoint3> points(static_cast<size_t>(count));
    // Fills the structs straight from the message, so PlanPoint3 must stay three packed floats, 12
    // bytes, in the order x, y, z.
    if (!message.ReadBytesPadded(points.data(), count * 12)) return;
    points_ = std::move(points);
  }
}

// With a null address this only answers whether the polygon stands for a device, which takes both
// the object type and an assigned first reference.
int CPlanLayoutPolygon::GetDeviceAddress(PlanDeviceAddress* address) {
  if (objectType != kDeviceAreaType || !IsAssignedId(deviceRefA)) return 0;
  if (address != nullptr) {
    *address = PlanDeviceAddress();
    address->values[PlanDeviceAddress::kClass] = kDeviceAreaClass;
    address->values[PlanDeviceAddress::kReferenceA] = deviceRefA;
    address->values[PlanDeviceAddress::kReferenceB] = deviceRefB;
  }
  return 1;
}

uint32_t CPlanLayoutPolygon::GetLayerMask() { return objectType == kDeviceAreaType ? kDeviceAreaLayer : 1; }

void CPlanLayoutPolygon::Rotate(double degrees) {
  for (PlanPoint3& point : points_) RotatePoint2D(static_cast<float>(degrees), &point);
}

void CPlanLayoutPolygon::Translate(float dx, float dy, float dz) {
  for (PlanPoint3& point : points_) {
    point.x += dx;
    point.y += dy;
    point.z += dz;
  }
}

// Reads name, count and coordinates in the order WriteBody writes them. On failure the points are
// empty, though the name may already be the new one.
bool CPlanLayoutPolygon::ReadBody(CKTFile& file) {
  points_.clear();
  if (!file.ReadString(&name_)) return false;
  int32_t count = 0;
  if (!file.Read32(&count)) return false;
  // A bad count fails the whole read here, unlike in ExchangeGeometry: the position of whatever
  // follows in the file would be unknown.
  if (count < 0 || count > kMaxPoints) {
    LogError("WARN: polygon of %d points refused", count);
    return false;
  }
  std::vector<PlanPoint3> points(static_cast<size_t>(count));
  for (PlanPoint3& point : points) {
    if (!file.Read32(&point.x) || !file.Read32(&point.y) || !file.Read32(&point.z)) return false;
  }
  points_ = std::move(points);
  return true;
}

bool CPlanLayoutPolygon::WriteBody(CKTFile& file) {
  if (!file.WriteString(name_) || !file.Write32(static_cast<int32_t>(points_.size()))) return false;
  for (const PlanPoint3& point : points_) {
    if (!file.Write32(point.x) || !file.Write32(point.y) || !file.Write32(point.z)) return false;
  }
  return true;
}

bool CPlanLayoutPolygon::ReadFile(CKTFile& file, int version, int mode) {
  return ReadHeader(file, version, mode) && ReadBody(file);
}

bool CPlanLayoutPolygon::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && WriteBody(file);
}

int CPlanLayoutPolygon::GetRenderClass() {
  return points_.size() >= 3 && displayAlpha > 0 ? kRenderOpaque : kRenderNone;
}

void CPlanLayoutPolygon::CollectBounds(PlanBounds* box, uint32_t mask, int) {
  if (!IsInMask(mask)) return;
  for (const PlanPoint3& point : points_) ExtendBounds(box, point.x, point.y, point.z);
}

// The box collects projected coordinates here, so do not pass one that CollectBounds has filled
// with plan coordinates.
void CPlanLayoutPolygon::CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix,
                                             int width, int height) {
  if (!IsInMask(mask)) return;
  for (const PlanPoint3& point : points_) {
    const PlanProjected p = ProjectPointToScreen(point.x, point.y, point.z, matrix,
                                                 static_cast<float>(width), static_cast<float>(height));
    ExtendBounds(box, p.x, p.y, p.z);
  }
}

void CPlanLayoutPolygon::ReadPropertiesMessage(CKTMSG& message) {
  ReadColouredProperties(message, "polygon");
}

int CPlanLayoutPolygon::GetTouchMode(CPlanLayout*, int, int, const float*) { return TouchModeOfFlags(); }

CFloatRect CPlanLayoutPolygon::GetVertexHandleRect(int index, const float* matrix, int originX,
                                                   int originY, int width, int height) const {
  if (index < 0 || index >= GetPointCount()) return CFloatRect(0.0f, 0.0f, 1.0f, 1.0f);
  const PlanPoint3& point = points_[static_cast<size_t>(index)];
  const PlanProjected p = ProjectVertex(point.x, point.y, point.z, matrix, originX, originY, width, height);
  // The side does not depend on the projection, so the handle keeps its size on screen however far
  // away the vertex is.
  const float side = Scaled(20);
  return CFloatRect(p.x - side / 2.0f, p.y - side / 2.0f, side, side);
}

// The indices must already be checked against the point count, as HitTest does. The depth is
// written only on a hit.
bool CPlanLayoutPolygon::HitTestTriangle(int x, int y, const uint32_t* indices, const float* matrix,
                                         int originX, int originY, int width, int height,
                                         float* depth) const {
  PlanProjected vertices[3];
  for (int i = 0; i < 3; ++i) {
    const PlanPoint3& point = points_[indices[i]];
    vertices[i] = ProjectVertex(point.x, point.y, point.z, matrix, originX, originY, width, height);
  }
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (!PointInTriangle(fx, fy, vertices)) return false;
  *depth = TriangleDepth(fx, fy, vertices);
  return true;
}

// Reports the smallest depth among the triangles under the point. On a miss depth keeps its old
// value, and it may be null.
int CPlanLayoutPolygon::HitTest(int x, int y, const float* matrix, int originX, int originY,
                                int width, int height, float* depth) {
  // The configurator picks every outline, bound to a device or not.
  if ((binding() == nullptr && !IsEditingBuild()) || matrix == nullptr) return 0;
  bool hit = false;
  float best = 0.0f;
  const uint32_t pointCount = static_cast<uint32_t>(points_.size());
  // Written as t + 2 < size because size - 2 would wrap around for an empty list.
  for (size_t t = 0; t + 2 < buffers_.triangles.size(); t += 3) {
    const uint32_t* indices = &buffers_.triangles[t];
    // Points replaced since the last triangulation: such triangles name nothing now.
    if (indices[0] >= pointCount || indices[1] >= pointCount || indices[2] >= pointCount) continue;
    float triangleDepth = 0.0f;
    if (!HitTestTriangle(x, y, indices, matrix, originX, originY, width, height, &triangleDepth)) continue;
    // A NaN taken as the first best would stay, because no later depth compares as less than it.
    if (!std::isfinite(triangleDepth)) continue;
    if (!hit || triangleDepth < best) best = triangleDepth;
    hit = true;
  }
  if (hit && depth != nullptr) *depth = best;
  return hit ? 1 : 0;
}

// The polygon passes itself twice, the second time for the editing callbacks; the host base is
// protected, so that conversion works only inside the class.
int CPlanLayoutPolygon::OnTouchDown(int x, int y, int, const float* matrix, int, int, int width,
                                 int height, int planeMode) {
  if (IsEditingBuild()) return editor_.TouchDown(this, this, x, y, matrix, width, height, planeMode);
  return AnimateAndSend(255, 10, 1, x, y);
}

int CPlanLayoutPolygon::OnTouchUp(int x, int y, const float*, int, int, int, int) {
  if (IsEditingBuild()) return editor_.TouchUp(this, x, y);
  return AnimateAndSend(0, 500, 0, x, y);
}

int CPlanLayoutPolygon::OnTouchMove(int x, int y, const float* matrix, int, int, int width, int height) {
  if (!IsEditingBuild()) return 0;
  return editor_.TouchMove(this, this, x, y, matrix, width, height);
}

int CPlanLayoutPolygon::OnKey(int key, int down) {
  if (!IsEditingBuild()) return 0;
  return editor_.Key(this, this, key, down);
}

int CPlanLayoutPolygon::DragTo(int, int, const float*, const float* delta, int) {
  return editor_.DragTo(this, this, delta);
}

void CPlanLayoutPolygon::DrawHighlight(int, const float* renderMatrix, const float* planMatrix, float,
                          float, float, int, int, int width, int height, int highlightMode) {
  if (!IsEditingBuild()) return;
  editor_.DrawHighlight(this, this, renderMatrix, planMatrix, width, height, highlightMode);
}

void CPlanLayoutPolygon::EditGetPoint(int index, float* out) const {
  const PlanPoint3 p = GetPoint(index);
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void CPlanLayoutPolygon::EditSetPoint(int index, const float* point) {
  SetPoint(index, point[0], point[1], point[2]);
}

// An index equal to the point count appends; otherwise the new point lands before the one at that
// index. The limit matches ReadBody, which would refuse a longer list.
bool CPlanLayoutPolygon::EditInsertPoint(int index, const float* point) {
  if (GetPointCount() >= kMaxPoints || index < 0 || index > GetPointCount()) return false;
  points_.insert(points_.begin() + index, PlanPoint3{point[0], point[1], point[2]});
  return true;
}

// Returns the count after the call. At the limit it stays 2047, so a caller notices the refusal
// only by comparing with the count before.
int CPlanLayoutPolygon::AddPoint(float x, float y, float z) {
  if (GetPointCount() >= kMaxPoints) return GetPointCount();
  points_.push_back({x, y, z});
  return GetPointCount();
}

void CPlanLayoutPolygon::SetPoint(int index, float x, float y, float z) {
  if (index >= 0 && index < GetPointCount()) points_[static_cast<size_t>(index)] = {x, y, z};
}

// The count may fall below three; the polygon is then invalid and not drawn.
void CPlanLayoutPolygon::RemovePoint(int index) {
  if (index >= 0 && index < GetPointCount()) points_.erase(points_.begin() + index);
}

PlanPoint3 CPlanLayoutPolygon::GetPoint(int index) const {
  if (index < 0 || index >= GetPointCount()) return {0.0f, 0.0f, 0.0f};
  return points_[static_cast<size_t>(index)];
}

// Builds only what is missing, so it can run on every pass. True does not promise both buffers: a
// failed upload or triangulation leaves -1, which the draw function checks, and the next call
// tries again.
bool CPlanLayoutPolygon::PrepareBuffers() {
  if (points_.size() < 3) return false;
  // Must come before the tests for -1, or outdated buffers would pass as current.
  if (flags & kPlanFlagStaleBuffers) {
    buffers_.Drop();
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (buffers_.outlineBuffer == -1) {
    std::vector<float> outline;
    for (const PlanPoint3& point : points_) outline.insert(outline.end(), {point.x, point.y, point.z});
    outline.insert(outline.end(), {points_[0].x, points_[0].y, points_[0].z});
    buffers_.outlineBuffer = UploadPlanArray(outline);
  }
  if (buffers_.fillBuffer == -1) {
    std::vector<uint32_t> triangles;
    if (TriangulatePlanPoints(points_, &triangles)) {
      std::vector<float> fill;
      fill.reserve(triangles.size() * 6);
      for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        for (int corner = 0; corner < 3; ++corner) {
          const PlanPoint3& p = points_[triangles[t + corner]];
          // Cyclic order makes the three cross products of a triangle point the same way, so it is
          // shaded flat. Each corner carries its triangle's normal, negated, so triangles share no
          // vertices: 4 points become 2 triangles, 6 vertices and 36 floats.
          const PlanPoint3& q = points_[triangles[t + (corner + 1) % 3]];
          const PlanPoint3& r = points_[triangles[t + (corner + 2) % 3]];
          Vector3 normal;
          Vector3CrossXYZ(&normal, q.x - p.x, q.y - p.y, q.z - p.z, r.x - p.x, r.y - p.y, r.z - p.z);
          Vector3Normalize(&normal);
          fill.insert(fill.end(), {p.x, p.y, p.z - kFillDepthOffset, -normal.x, -normal.y, -normal.z});
        }
      }
      // HitTest needs the indices even when the upload fails. The local vector must not be read
      // after the move.
      buffers_.triangles = std::move(triangles);
      buffers_.fillBuffer = UploadPlanArray(fill);
    }
  }
  return true;
}

void CPlanLayoutPolygon::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass,
                                   int passNumber) {
  if (!PrepareBuffers()) return;
  uint32_t fill = 0, outline = 0;
  MixDrawColours(&fill, &outline);
  DrawPlanFillAndOutline(this, buffers_, GetPointCount(), alpha, matrix, pass, passNumber, fill, outline);
}

CPlanLayoutPolygonImage::CPlanLayoutPolygonImage(CPlanLayout* owner)
    : CPlanLayoutPolygon(owner, kPlanKindPolygonImage) {}

CPlanLayoutPolygonImage::~CPlanLayoutPolygonImage() {
  DropGLBuffer(&textureBuffer_);
  ReleaseImage();
}

void CPlanLayoutPolygonImage::ReleaseImage() {
  if (image_ != nullptr) image_->Release();
  image_ = nullptr;
}

// A picture that cannot be found does not fail the read: a short hash, no store, a bad digit or an
// unknown hash all return true without an image. The hash text stays, so WriteFile writes it back.
bool CPlanLayoutPolygonImage::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode) || !ReadBody(file)) return false;
  if (!file.ReadString(&imageHash_)) return false;
  // Comes after the last file read and before the early returns below, so the old picture never
  // stays beside a new hash once the read succeeds.
  ReleaseImage();
  DropGLBuffer(&textureBuffer_);
  if (imageHash_.GetLength() < kHashHexCharacters || g_pGraphicStore == nullptr) return true;
  CKTString narrow(imageHash_);
  narrow.ConvertTochar();
  const char* text = static_cast<const char*>(narrow.GetData());
  uint8_t hash[16];
  for (int i = 0; i < 16; ++i) {
    // Two digits make one byte: a3 is 10 * 16 + 3 = 163. Characters after the first 32 are
    // ignored.
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      LogError("WARN: polygon image hash \"%.32s\" is not hexadecimal", text);
      return true;
    }
    hash[i] = static_cast<uint8_t>(high * 16 + low);
  }
  image_ = g_pGraphicStore->FindItemByHash(hash);
  // This reference is the one ReleaseImage gives back.
  if (image_ != nullptr) image_->AddRef();
  return true;
}

bool CPlanLayoutPolygonImage::WriteFile(CKTFile& file, int version, int mode) {
  return CPlanLayoutPolygon::WriteFile(file, version, mode) && file.WriteString(imageHash_);
}

// The image reference stays, since only GL names are lost with the context.
void CPlanLayoutPolygonImage::ResetGLCache() {
  CPlanLayoutPolygon::ResetGLCache();
  textureBuffer_ = -1;
  textureTriangles_ = 0;
}

// While the image has no texture this returns before looking at the stale flag, so the rebuild is
// still due once the texture exists.
bool CPlanLayoutPolygonImage::PrepareTexture() {
  CGLDIB* texture = image_ != nullptr ? image_->GetGLDIB() : nullptr;
  if (texture == nullptr || !texture->HasTexture() || points_.size() < 3) return false;
  if (flags & kPlanFlagStaleBuffers) {
    // One flag covers both sets of buffers, so they must be dropped together before it is cleared.
    buffers_.Drop();
    DropGLBuffer(&textureBuffer_);
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  if (textureBuffer_ != -1) return true;
  std::vector<uint32_t> triangles;
  if (!TriangulatePlanPoints(points_, &triangles)) return false;
  float minX = points_[0].x, maxX = minX, minY = points_[0].y, maxY = minY;
  for (const PlanPoint3& point : points_) {
    minX = std::min(minX, point.x);
    maxX = std::max(maxX, point.x);
    minY = std::min(minY, point.y);
    maxY = std::max(maxY, point.y);
  }
  // An upright polygon with constant x has no span; dividing by 1 gives u = 0 where 0 / 0 would
  // give NaN.
  const float spanX = maxX > minX ? maxX - minX : 1.0f;
  const float spanY = maxY > minY ? maxY - minY : 1.0f;
  // The picture spans the bounding box: its top row at the largest y (plan y grows upwards),
  // within the part of the texture that the picture fills.
  const float usedU = texture->GetScaleU() > 0.0f ? texture->GetScaleU() : 1.0f;
  const float usedV = texture->GetScaleV() > 0.0f ? texture->GetScaleV() : 1.0f;
  std::vector<float> vertices;
  vertices.reserve(triangles.size() * 5);
  for (uint32_t index : triangles) {
    const PlanPoint3& p = points_[index];
    // With x from 0 to 10 and usedU 0.75, x = 5 gives u = 0.375. With y from 0 to 4, y = 4 gives v
    // = 0 and y = 1 gives 3 / 4 of usedV.
    vertices.insert(vertices.end(), {p.x, p.y, p.z, (p.x - minX) / spanX * usedU,
                                     (maxY - p.y) / spanY * usedV});
  }
  // DrawSolid is empty for this class, so PrepareBuffers does not run; without this copy HitTest
  // would have no triangles.
  buffers_.triangles = triangles;
  textureTriangles_ = static_cast<uint32_t>(triangles.size() / 3);
  textureBuffer_ = UploadPlanArray(vertices);
  return textureBuffer_ != -1;
}

void CPlanLayoutPolygonImage::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  // The sum is capped before scaling: alphaB 200 with auxiliary2 100 counts as 255, and alpha 255
  // with displayAlpha 128 then gives 255 * 128 / 255 = 128.
  const int fillAlpha = std::min(255, alphaB + auxiliary2) * (alpha * displayAlpha / 255) / 255;
  const int outlineAlpha = std::min(255, alphaA + auxiliary1) * (alpha * displayAlpha / 255) / 255;
  if ((fillAlpha <= 0 && outlineAlpha <= 0) || !PrepareTexture()) return;
  CShaderTexture* shader = ShaderTexture();
  // PrepareTexture has returned true, so image_ is not null here.
  CGLDIB* texture = image_->GetGLDIB();
  if (shader == nullptr || fillAlpha <= 0) return;
  const bool textureAlpha = (texture->GetFlags() & CGLDIB::kFlagAlpha) != 0;
  shader->Draw(pass, matrix, fillAlpha, textureBuffer_, texture->GetTexture(), GL_TRIANGLES,
               static_cast<int>(3 * textureTriangles_), textureAlpha ? GL_SRC_ALPHA : -1,
               GL_ONE_MINUS_SRC_ALPHA, 0);
}
