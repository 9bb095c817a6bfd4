// The configurator's editing of meshes and mesh grids: handles, drags, sizes, the
// placement probe, control points and the highlight pass.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gl_name_queue.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_edit.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "shader_text.h"
#include "shader_set.h"

namespace {

constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;
constexpr int kOutlineAssertLine = 4411;
// SetEditValue shifts this bit left by the distance of the drag kind from kDragWidth, so a
// distance of 1 gives 0x10, which has to stay equal to kChangeDepth, and a distance of 2 gives
// 0x20.
constexpr uint32_t kChangeWidth = 0x08;
constexpr uint32_t kChangeDepth = 0x10;
constexpr uint32_t kChangePoints = 0x40;
constexpr uint32_t kPointFlagged = 1;
constexpr uint32_t kHoverColour = 0xFF32FF00u;
constexpr uint32_t kHoverFlaggedColour = 0xFFFF3200u;
// A grid's scale is this share of the size it is given: a width of 200 makes scaleX 180.
constexpr float kGridShrink = 0.9f;

// For these types the handles sit at the middle height of the bounds instead of on top, and the
// rotate handle moves to the minY side.
bool HasCentredHandles(int32_t type) { return type == 43 || type == 44; }

bool PicksParent(int32_t type) {
  return (type >= 32 && type <= 37) || type == 39 || type == 41 || type == 42 ||
         (type >= 48 && type <= 50) || type == 53;
}

// Kind 4 accepts the union of what kinds 2 and 3 accept. An unknown kind matches no type, so
// HitTestEditHandle then returns before it looks at a triangle.
bool ProbeEligible(int kind, int32_t type) {
  switch (kind) {
    case 1:
      return type == 28;
    case 2:
      return type == 18;
    case 3:
      return type == 23 || type == 25;
    case 4:
      return type == 18 || type == 23 || type == 25;
    default:
      return false;
  }
}

// For a unit normal, kind 1 wants nearly upright faces, within about 3 degrees of vertical, and
// the other kinds want faces that look up, tilted by no more than about 18 degrees. A normal that
// is not a number fails both tests.
bool ProbeFaceAccepted(int kind, float normalZ) {
  if (kind == 1) return normalZ >= -0.05f && normalZ <= 0.05f;
  return normalZ >= 0.95f;
}

// Projection can give infinity or not-a-number. Such a coordinate becomes 0 here, so the uploaded
// line buffers keep their vertex count and hold finite values.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// ---------------------------------------------------------------- handles

int CPlanLayoutMesh::HasEditHandle(int kind) const {
  // Both the touch test and the drawing of the size discs ask this function, so a type added here
  // gains the handle in both places. Move and rotate are answered with 1 for every type.
  switch (kind) {
    case kDragTop:
    case kDragRotate:
      return 1;
    case kDragWidth:
      return objectType == 39 || objectType == 41 || objectType == 53 ? 1 : 0;
    case kDragDepth:
      return objectType == 39 || objectType == 41 || objectType == 53 || objectType == 43 ||
                     objectType == 44
                 ? 1
                 : 0;
    case kDragHeight:
      return objectType == 43 || objectType == 44 ? 1 : 0;
    default:
      return 0;
  }
}

// The point is in the mesh's own coordinates, before its offset and angle, so it has to be
// projected with the model matrix. On an unknown kind the output is left unwritten.
bool CPlanLayoutMesh::GetEditHandlePoint(int kind, float* out) {
  const PlanBounds& b = GetBoundsCache();
  const float cx = (b.minX + b.maxX) / 2, cy = (b.minY + b.maxY) / 2, cz = (b.minZ + b.maxZ) / 2;
  const bool centred = HasCentredHandles(objectType);
  // While a size is being dragged, its handle follows meshDrag_.currentSize rather than the cached
  // bounds, which are invalidated when the drag ends.
  const int running = drag_.kind;
  switch (kind) {
    case kDragTop:
      out[0] = cx, out[1] = cy, out[2] = centred ? cz : b.maxZ;
      return true;
    case kDragRotate:
      if (centred) {
        out[0] = cx, out[1] = b.minY, out[2] = b.maxZ;
      } else {
        out[0] = b.maxX, out[1] = b.maxY, out[2] = b.maxZ;
      }
      return true;
    case kDragWidth:
      out[0] = running == kDragWidth ? meshDrag_.currentSize / 2 : b.maxX;
      out[1] = cy, out[2] = centred ? cz : b.maxZ;
      return true;
    case kDragDepth:
      out[0] = cx;
      out[1] = running == kDragDepth ? meshDrag_.currentSize / 2 : b.maxY;
      out[2] = centred ? cz : b.maxZ;
      return true;
    case kDragHeight:
      out[0] = cx, out[1] = cy;
      // The height handle sits on the lower face. With bounds from 0 to 100 in z and a running
      // size of 120 it is drawn at 50 - 60 = -10.
      out[2] = running == kDragHeight ? cz - meshDrag_.currentSize / 2 : b.minZ;
      return true;
    default:
      return false;
  }
}

CFloatRect CPlanLayoutMesh::GetEditHandleRect(int kind, const float* modelMatrix, int width,
                                              int height) {
  float p[3];
  // With no matrix or an unknown kind the rectangle is empty, placed at the origin.
  if (modelMatrix == nullptr || !GetEditHandlePoint(kind, p)) return CFloatRect(0, 0, 0, 0);
  const float side = Scaled(20);
  const PlanProjected s = ProjectPointToScreen(p[0], p[1], p[2], modelMatrix,
                                               static_cast<float>(width), static_cast<float>(height));
  return CFloatRect(s.x - side / 2, s.y - side / 2, side, side);
}

void CPlanLayoutMesh::GetCentre(float* out) {
  const PlanBounds& b = GetBoundsCache();
  out[0] = (b.minX + b.maxX) / 2;
  out[1] = (b.minY + b.maxY) / 2;
  out[2] = (b.minZ + b.maxZ) / 2;
  // A top-level mesh answers in plan coordinates, while a child keeps the centre in its parent's
  // space. DragTo uses the result as the pivot of a rotation.
  if (IsTopLevel()) {
    for (int i = 0; i < 3; ++i) out[i] += offset[i];
  }
}

// The input is a difference between two points, so it is turned back by the angle but no offset is
// subtracted. Two floats are written and z is left out, which lets DragTo of the grid pass an
// array of two.
void CPlanLayoutMesh::ToLocalDirection(const float* vector, float* out) const {
  float xy[2] = {vector[0], vector[1]};
  RotatePoint2DFloats(-angle, xy);
  out[0] = xy[0];
  out[1] = xy[1];
}

// The result serves as the handle of a drag: DragTo forwards to the child with that index, and -1
// makes the mesh itself take the drag.
int CPlanLayoutMesh::FindChildIndex(const CPlanLayoutEntity* child) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i] == child) return static_cast<int>(i);
  }
  return -1;
}

CPlanLayoutEntity* CPlanLayoutMesh::GetPickTarget() {
  // A click on a part of these objects selects the whole object.
  if (IsEditingBuild() && parent_ != nullptr && PicksParent(parent_->objectType)) return parent_;
  return this;
}

// ---------------------------------------------------------------- edit values and drags

void CPlanLayoutMesh::SetEditValue(int kind, float value) {
  if (objectType != 28 && objectType != 31 && objectType != 40) return;
  // The kind is used as an array index and as a shift count below, so values outside width to
  // height must be turned away first.
  if (kind < kDragWidth || kind > kDragHeight) return;
  floatParams[kind - kDragWidth] = value;
  selection |= kChangeWidth << (kind - kDragWidth);
  flags |= kPlanFlagStaleBuffers;
}

// Height does not touch the scales. Every kind is still handed to the base method, which stores
// the unshrunk value for the types it accepts.
void CPlanLayoutMeshGrid::SetEditValue(int kind, float value) {
  if (kind == kDragWidth) {
    scaleX = kGridShrink * value;
    selection |= kChangeWidth;
    flags |= kPlanFlagStaleBuffers;
  } else if (kind == kDragDepth) {
    scaleY = kGridShrink * value;
    selection |= kChangeDepth;
    flags |= kPlanFlagStaleBuffers;
  }
  CPlanLayoutMesh::SetEditValue(kind, value);
}

int CPlanLayoutMesh::BeginDrag(int planeMode, int dragKind, int startX, int startY,
                               const float* startWorld, int handle) {
  int result = 0;
  // The offset and angle are kept because DragTo works out each position from these start values,
  // so repeated moves do not add up rounding errors. The start size is not taken here;
  // EditTouchDown fills it in.
  if (dragKind != 0) {
    meshDrag_.startX = offset[0];
    meshDrag_.startY = offset[1];
    meshDrag_.startZ = offset[2];
    meshDrag_.startRotation = angle;
  } else if (drag_.kind != 0) {
    InvalidateBounds();
    meshDrag_ = MeshDragRecord();
    result = 5;
  }
  CPlanLayoutEntity::BeginDrag(planeMode, dragKind, startX, startY, startWorld, handle);
  return result;
}

bool CPlanLayoutMesh::ScreenToWorld(const float* matrix, int width, int height, int x, int y,
                                    int dragKind, int planeMode, float* out) {
  const PlanBounds& b = GetBoundsCache();
  // Start point and later points of a drag must come from the same plane, or their difference
  // holds a jump. A front drag takes its plane from the middle of the box in y, a side drag from
  // the middle in x, and the flat drags from the top of the box.
  switch (dragKind) {
    case kDragFront:
      return UnprojectToPlane(matrix, width, height, x, y, 1, (b.minY + b.maxY) / 2, out);
    case kDragSide:
      return UnprojectToPlane(matrix, width, height, x, y, 2, (b.minX + b.maxX) / 2, out);
    case kDragTop:
    case kDragRotate:
    case kDragWidth:
    case kDragDepth:
      return UnprojectToPlane(matrix, width, height, x, y, 0, b.maxZ, out);
    case kDragPointZ:
      return UnprojectToPlane(matrix, width, height, x, y, 1, (b.minX + b.maxX) / 2, out);
    default:
      return CPlanLayoutEntity::ScreenToWorld(matrix, width, height, x, y, dragKind, planeMode, out);
  }
}

int CPlanLayoutMesh::DragTo(int dx, int dy, const float* world, const float* delta, int dragKind) {
  const int handle = drag_.handle;
  // A handle that is a valid child index sends the whole drag to that child, which is how a grid's
  // control point is moved. Handle -1 falls through to the mesh itself.
  if (handle >= 0 && handle < GetChildCount()) {
    return children_[static_cast<size_t>(handle)]->DragTo(dx, dy, world, delta, dragKind);
  }
  switch (dragKind) {
    case kDragFront:
    case kDragTop:
    case kDragSide:
      // The delta is the whole movement since the drag began, not the step since the last call,
      // because it is added to the start offset.
      MoveOffsetTo(meshDrag_.startX + delta[0], meshDrag_.startY + delta[1],
                   meshDrag_.startZ + delta[2]);
      RequestRedraw();
      return 0;
    case kDragRotate: {
      float c[3];
      GetCentre(c);
      // Both angles are measured around the centre. If the pointer began at 30 degrees and is now
      // at 75, the change is 45, and a mesh that started at angle 10 ends at 55.
      const float a0 = std::atan2(drag_.startWorld[1] - c[1], drag_.startWorld[0] - c[0]) * kRadToDeg;
      const float a1 = std::atan2(world[1] - c[1], world[0] - c[0]) * kRadToDeg;
      // No wrapping: a turn across the back reads as the long way round.
      meshDrag_.rotationChange = a1 - a0;
      angle = meshDrag_.startRotation + meshDrag_.rotationChange;
      // The angle is written directly into the field here, so the model made for the former angle
      // has to be marked as out of date by hand.
      hasModel_ = false;
      RequestRedraw();
      return 0;
    }
    case kDragWidth:
    case kDragDepth:
    case kDragHeight: {
      float v[2] = {delta[0], delta[1]};
      // The movement is turned into the mesh's own axes, so that width follows its local x. With a
      // start rotation of 90 degrees, a plan movement of (0, 10) becomes (10, 0) and widens the
      // mesh by 10.
      RotatePoint2DFloats(-meshDrag_.startRotation, v);
      // Height uses the negated z movement because its handle is on the lower face: pulling it
      // down by 10 makes the size 10 larger.
      const float s = dragKind == kDragWidth ? v[0] : dragKind == kDragDepth ? v[1] : -delta[2];
      meshDrag_.currentSize = meshDrag_.startSize + s;
      // The new size goes to the children, and each one decides by its type and class whether it
      // takes the value.
      for (CPlanLayoutMesh* child : children_) child->SetEditValue(dragKind, meshDrag_.currentSize);
      RequestRedraw();
      return 0;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- touches

int CPlanLayoutMesh::EditTouchDown(int x, int y, int keyFlags, const float* matrix, int originX,
                                   int originY, int width, int height, int planeMode) {
  // Children of this type get the touch before the object's own handles, from the last to the
  // first, and the first non-zero answer ends the search.
  if (objectType == 53) {
    for (size_t i = children_.size(); i-- > 0;) {
      const int answer = children_[i]->OnTouchDown(x, y, keyFlags, matrix, originX, originY,
                                                   width, height, planeMode);
      if (answer != 0) return answer;
    }
  }
  // From here on only a mesh without a parent reacts, since the handles belong to the whole
  // object.
  if (parent_ != nullptr || matrix == nullptr) return 0;
  // Handle rectangles need the model matrix because their points are local. ScreenToWorld is given
  // the plan matrix instead.
  const float* m = GetModelMatrix(matrix);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  float world[3];
  if (GetEditHandleRect(kDragTop, m, width, height).ContainsPoint(fx, fy)) {
    // A touch on the handle is consumed even when the plane mode has no move drag or the pointer
    // cannot be put on the plane; then 1 is returned without starting a drag.
    const int kind = PlanMoveDragKind(planeMode);
    if (kind != kDragNone && ScreenToWorld(matrix, width, height, x, y, kind, planeMode, world)) {
      BeginDrag(planeMode, kind, x, y, world, -1);
    }
    return 1;
  }
  if (GetEditHandleRect(kDragRotate, m, width, height).ContainsPoint(fx, fy)) {
    if (ScreenToWorld(matrix, width, height, x, y, kDragRotate, planeMode, world)) {
      BeginDrag(planeMode, kDragRotate, x, y, world, -1);
    }
    return 1;
  }
  for (int kind : {kDragWidth, kDragDepth, kDragHeight}) {
    if (!HasEditHandle(kind)) continue;
    // The rectangle before the drag starts: it follows the running size afterwards.
    if (!GetEditHandleRect(kind, m, width, height).ContainsPoint(fx, fy)) continue;
    if (ScreenToWorld(matrix, width, height, x, y, kind, planeMode, world)) {
      BeginDrag(planeMode, kind, x, y, world, -1);
      const PlanBounds& b = GetBoundsCache();
      // DragTo adds the movement to this size, so it must be set when the drag starts: bounds from
      // -100 to 100 in x give 200. The current size is set with it because GetEditHandlePoint
      // reads it as soon as the drag kind is active.
      meshDrag_.startSize = kind == kDragWidth ? b.maxX - b.minX
                            : kind == kDragDepth ? b.maxY - b.minY
                                                 : b.maxZ - b.minZ;
      meshDrag_.currentSize = meshDrag_.startSize;
    }
    return 1;
  }
  float depth = 0.0f;
  // The body is tested after the handles, so a handle lying over the mesh wins. Without a binding
  // or an owner the touch is reported as not handled.
  if (HitTest(x, y, matrix, originX, originY, width, height, &depth) && binding() != nullptr &&
      owner_ != nullptr) {
    return AnimateAndSend(255, 10, 1, x, y);
  }
  return 0;
}

int CPlanLayoutMesh::OnTouchMove(int x, int y, const float* matrix, int originX, int originY,
                                 int width, int height) {
  if (!IsEditingBuild()) return 0;
  // Children are told of the pointer only while no drag runs here. A control point drag is held by
  // the parent, so the hovered point does not change while one is being pulled.
  if (drag_.kind == 0 && objectType == 53) {
    for (CPlanLayoutMesh* child : children_) {
      child->OnTouchMove(x, y, matrix, originX, originY, width, height);
    }
  }
  return EditTouchMove(x, y, matrix, width, height);
}

int CPlanLayoutMesh::EditHitTest(int x, int y, const float* matrix, int originX, int originY,
                                 int width, int height, float* depth) {
  if (matrix == nullptr) return 0;
  // A child's vertices are placed by its parent's model matrix; the child's own offset and angle
  // take no part.
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : matrix;
  return HitTestPickTriangles(x, y, m, originX, originY, width, height, depth);
}

// ---------------------------------------------------------------- placement probe

bool CPlanLayoutMesh::IsTriangleFrontFacing(const float* p0, const float* p1, const float* p2,
                                            const float* matrix) {
  // The sign of the doubled area decides, so points running counter-clockwise are front facing:
  // (0, 0), (1, 0), (0, 1) give 1. A triangle without area gives 0 and counts as not facing.
  float a[4] = {p0[0], p0[1], p0[2], 1.0f}, b[4] = {p1[0], p1[1], p1[2], 1.0f},
        c[4] = {p2[0], p2[1], p2[2], 1.0f};
  MatrixTransformVector4(matrix, a);
  MatrixTransformVector4(matrix, b);
  MatrixTransformVector4(matrix, c);
  // Before the division by w, as the outline decides.
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > 0.0f;
}

// With a null hit this is a plain depth test that ignores the normal. With a hit it also filters
// faces by probe kind and works out the touched point. The depth may already be written when a
// later step returns false, so use it only after true.
bool CPlanLayoutMesh::HitTestTriangle(const float* const v[3], const float* normal, int x, int y,
                                      const float* matrix, int width, int height, int probeKind,
                                      float* depth, PlacementHit* hit) const {
  if (hit != nullptr && !ProbeFaceAccepted(probeKind, normal[2])) return false;
  PlanProjected s[3];
  for (int k = 0; k < 3; ++k) {
    s[k] = ProjectVertex(v[k][0], v[k][1], v[k][2], matrix, 0, 0, width, height);
    // A corner that does not project to finite numbers rules the triangle out before the inside
    // test can compare it.
    if (!std::isfinite(s[k].x) || !std::isfinite(s[k].y) || !std::isfinite(s[k].z)) return false;
  }
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (!PointInTriangle(fx, fy, s)) return false;
  *depth = TriangleDepth(fx, fy, s);
  if (hit == nullptr) return true;
  // Barycentric weights of the pointer in the projected triangle, applied to the world
  // points (a child placed through its parent's position and rotation).
  const float det = (s[1].y - s[2].y) * (s[0].x - s[2].x) + (s[2].x - s[1].x) * (s[0].y - s[2].y);
  if (det == 0.0f) return false;
  // For screen corners (0, 0), (10, 0), (0, 10) and the pointer at (2, 3), det is 100 and the
  // weights come out as 0.5, 0.2 and 0.3, which add up to 1.
  const float w0 = ((s[1].y - s[2].y) * (fx - s[2].x) + (s[2].x - s[1].x) * (fy - s[2].y)) / det;
  const float w1 = ((s[2].y - s[0].y) * (fx - s[2].x) + (s[0].x - s[2].x) * (fy - s[2].y)) / det;
  float weights[3] = {w0, w1, 1.0f - w0 - w1};
  // Screen weights divided by each vertex's w: the point where the pointer's ray meets the
  // face, not a point of the flattened triangle.
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float clip[4] = {v[k][0], v[k][1], v[k][2], 1.0f};
    MatrixTransformVector4(matrix, clip);
    if (clip[3] == 0.0f) return false;
    // Halfway on screen between a vertex with w 1 and one with w 3, the weights 0.5 and 0.5 become
    // 0.5 and 0.167. Divided by their sum they are 0.75 and 0.25, so the point lies nearer to the
    // first vertex.
    weights[k] /= clip[3];
    sum += weights[k];
  }
  if (sum == 0.0f || !std::isfinite(sum)) return false;
  float point[3];
  for (int i = 0; i < 3; ++i) {
    point[i] = (weights[0] * v[0][i] + weights[1] * v[1][i] + weights[2] * v[2][i]) / sum;
  }
  // Rotation comes before the offset, since the parent turns around its own origin. With a parent
  // at angle 90 and offset (100, 0), the local point (10, 0) becomes (0, 10) and then (100, 10).
  if (parent_ != nullptr) {
    float xy[2] = {point[0], point[1]};
    RotatePoint2DFloats(parent_->angle, xy);
    point[0] = xy[0] + parent_->offset[0];
    point[1] = xy[1] + parent_->offset[1];
    point[2] += parent_->offset[2];
  }
  *hit = PlacementHit();
  for (int i = 0; i < 3; ++i) {
    hit->point[i] = point[i];
    hit->normal[i] = normal[i];
  }
  hit->found = 1;
  return true;
}

// Despite the name, this looks for the nearest front-facing triangle that the placement kind
// accepts. Depth and hit may be null, and neither is written when nothing is found.
int CPlanLayoutMesh::HitTestEditHandle(int x, int y, const float* matrix, int, int, int width,
                                       int height, float* depth, PlacementHit* hit,
                                       int placementKind) {
  if (!ProbeEligible(placementKind, objectType) || matrix == nullptr) return 0;
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : matrix;
  // A vertex needs both a position and a normal, so the shorter array sets the limit. A triangle
  // with an index beyond it is skipped as a whole.
  const uint32_t vertexCount = static_cast<uint32_t>(std::min(normals_.size(), positions_.size()) / 3);
  bool found = false;
  float best = std::numeric_limits<float>::infinity();
  PlacementHit bestHit;
  for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
    float p[3][3], n[3][3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      ok = indices_[t + k] < vertexCount && GetVertex(indices_[t + k], p[k], n[k]);
    }
    if (!ok || !IsTriangleFrontFacing(p[0], p[1], p[2], m)) continue;
    const float* v[3] = {p[0], p[1], p[2]};
    float d = 0.0f;
    PlacementHit candidate;
    // The normal of the triangle's first vertex stands for the whole face in the slope test and in
    // the result.
    if (!HitTestTriangle(v, n[0], x, y, m, width, height, placementKind, &d, &candidate)) continue;
    // The smaller depth wins, and on equal depth the earlier triangle stays.
    if (!found || d < best) {
      best = d;
      bestHit = candidate;
      found = true;
    }
  }
  if (!found) return 0;
  if (depth != nullptr) *depth = best;
  if (hit != nullptr) *hit = bestHit;
  return 1;
}

// ---------------------------------------------------------------- GL names and highlights

void CPlanLayoutMesh::ResetGLCache() {
  // The viewer keeps its names; the configurator's mesh forgets them with the context.
  if (!IsEditingBuild()) return;
  // The names are just set to -1 and no GL call deletes them. Use this when the context is gone;
  // while it lives, DropGLBuffer is the way to release a buffer.
  faceBuffer_ = -1;
  faceCount_ = 0;
  outlineBuffer_ = -1;
  outlineCount_ = 0;
  lineBuffer_ = -1;
  lineCount_ = 0;
  edgeBuffer_ = -1;
  for (CPlanLayoutMesh* child : children_) child->ResetGLCache();
}

void CPlanLayoutMeshGrid::ResetGLCache() {
  // The base call also clears lineBuffer_, which makes DrawGridLines build its vertices again in
  // the new context.
  CPlanLayoutMesh::ResetGLCache();
  if (!IsEditingBuild()) return;
  pictureBuffer_ = -1;
  pictureCount_ = 0;
  for (int& v : pictureSize_) v = 0;
  overlayBuffer_ = -1;
  gridLineCount_ = 0;
}

void CPlanLayoutMesh::BuildEditOutline(int planeMode, const float* modelMatrix, int width,
                                       int height) {
  // The caller must have dropped the former outline. A name still held here is reported and kept,
  // because overwriting it would lose the only handle to that buffer.
  if (outlineBuffer_ != -1) {
    ReportAssertion("planlayout_mesh", kOutlineAssertLine, 1);
    return;
  }
  if (planeMode != 0 && planeMode != 2 && planeMode != 3) return;
  const PlanBounds& b = GetBoundsCache();
  // Corners 0 to 3 go round the lower face and 4 to 7 round the upper one in the same order, so
  // the upright edges join corner k to k + 4.
  const float c[8][3] = {{b.minX, b.minY, b.minZ}, {b.maxX, b.minY, b.minZ}, {b.maxX, b.maxY, b.minZ},
                         {b.minX, b.maxY, b.minZ}, {b.minX, b.minY, b.maxZ}, {b.maxX, b.minY, b.maxZ},
                         {b.maxX, b.maxY, b.maxZ}, {b.minX, b.maxY, b.maxZ}};
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  std::vector<float> lines;
  lines.reserve(12 * 2 * 6);
  for (const auto& e : kEdges) {
    for (int k : e) {
      const PlanProjected p = ProjectPointToScreen(c[k][0], c[k][1], c[k][2], modelMatrix,
                                                   static_cast<float>(width), static_cast<float>(height));
      // Two vertices per edge of 24 bytes: the pixel point and three unused floats.
      lines.insert(lines.end(), {Finite(p.x), Finite(p.y), 0.0f, 0.0f, 0.0f, 0.0f});
    }
  }
  outlineBuffer_ = UploadPlanArray(lines);
  // Twelve edges of two vertices make 24. The caller has to draw them with a stride of 24 bytes,
  // matching the six floats written for each vertex.
  outlineCount_ = outlineBuffer_ != -1 ? 24 : 0;
}

void CPlanLayoutMesh::DrawEditHighlight(int alpha, const float* renderMatrix, const float* planMatrix,
                                        int width, int height, int planeMode) {
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(planMatrix) : GetModelMatrix(planMatrix);
  // The buffer is released before the early returns, so a mesh that is no longer selected does not
  // keep its outline.
  DropGLBuffer(&outlineBuffer_);
  outlineCount_ = 0;
  if (!IsSelected() || renderMatrix == nullptr) return;
  if (objectType == 53) {
    for (CPlanLayoutMesh* child : children_) {
      // The cast is unchecked and relies on childType_ 1 being given to grids and to no other
      // class.
      if (child->childType_ == 1) {
        static_cast<CPlanLayoutMeshGrid*>(child)->DrawHoverHandle(renderMatrix, planMatrix, width, height);
      }
    }
  }
  // The stride follows the branch that fills the buffer: three floats a vertex for a child's
  // outline, six for the box around a top-level mesh.
  int stride = 12;
  if (parent_ == nullptr) {
    const CFloatRect move = GetEditHandleRect(kDragTop, m, width, height);
    const float ax = move.x + move.width / 2, ay = move.y + move.height / 2;
    auto sizeDisc = [&](int kind) {
      if (!HasEditHandle(kind)) return;
      const CFloatRect r = GetEditHandleRect(kind, m, width, height);
      DrawRoundRectFill(renderMatrix, r.x, r.y, r.width, r.height, r.width / 2, kPlanHandleColour);
      DrawIconRotated(renderMatrix, ax, ay, r.x, r.y, r.width, r.height, kPlanImageSize);
    };
    if (planeMode >= 1 && planeMode <= 3) DrawHandleDisc(renderMatrix, move, kPlanImageMove);
    // This mode returns without an outline and shows the rotate, width and depth discs. Modes 2
    // and 3 pair the height disc with width or depth.
    if (planeMode == 1) {
      const CFloatRect r = GetEditHandleRect(kDragRotate, m, width, height);
      DrawRoundRectFill(renderMatrix, r.x, r.y, r.width, r.height, r.width / 2, kPlanHandleColour);
      DrawIconRotated(renderMatrix, ax, ay, r.x, r.y, r.width, r.height, kPlanImageRotate);
      sizeDisc(kDragWidth);
      sizeDisc(kDragDepth);
      return;
    }
    if (planeMode == 2) {
      sizeDisc(kDragWidth);
      sizeDisc(kDragHeight);
    } else if (planeMode == 3) {
      sizeDisc(kDragDepth);
      sizeDisc(kDragHeight);
    }
    BuildEditOutline(planeMode, m, width, height);
    stride = 24;
  } else {
    // A child gets its real outline instead of a box. The edges depend on the view matrix, so they
    // are computed again for every highlight pass.
    const std::vector<uint32_t> edges = MakeOutlineEdges(m);
    std::vector<float> lines;
    lines.reserve(edges.size() * 3);
    for (uint32_t index : edges) {
      const float* v = &positions_[size_t{index} * 3];
      const PlanProjected p = ProjectVertex(v[0], v[1], v[2], m, 0, 0, width, height);
      lines.insert(lines.end(), {Finite(p.x), Finite(p.y), 0.0f});
    }
    if (!lines.empty()) outlineBuffer_ = UploadPlanArray(lines);
    outlineCount_ = outlineBuffer_ != -1 ? static_cast<int>(edges.size()) : 0;
  }
  CShaderFill* fill = ShaderFill();
  if (fill != nullptr && outlineBuffer_ != -1 && outlineCount_ > 0) {
    // The vertices are already in pixels, so they are drawn with renderMatrix and not with the
    // plan matrix that projected them.
    fill->Draw(nullptr, renderMatrix, alpha, 0xFFFFFFu, outlineBuffer_, GL_LINES, outlineCount_,
               stride, 0, 0);
  }
}

// ---------------------------------------------------------------- grid control points

int CPlanLayoutMeshGrid::HitTestVertex(int x, int y, const float* planMatrix, int width, int height) {
  // Three columns and two rows need 4 * 3 = 12 points. Any other count means the indices below
  // would not fit the array, so nothing is hit.
  if (planMatrix == nullptr || points_.size() != size_t{columns_ + 1} * (rows_ + 1)) return -1;
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(planMatrix) : planMatrix;
  const float r = Scaled(10);
  for (uint32_t i = 0; i <= columns_; ++i) {
    for (uint32_t j = 0; j <= rows_; ++j) {
      // Points are stored row by row: with three columns, i = 2 and j = 1 give index 6.
      const int index = static_cast<int>((columns_ + 1) * j + i);
      const ControlPoint& c = points_[static_cast<size_t>(index)];
      // The stored x and y are unscaled and grow with the grid's size, while z is taken as it is.
      const PlanProjected p = ProjectPointToScreen(c.x * scaleX, c.y * scaleY, c.z, m,
                                                   static_cast<float>(width), static_cast<float>(height));
      // The first point whose square holds the pointer is returned, not the nearest, so
      // overlapping squares are settled by the loop order.
      if (CFloatRect(p.x - r, p.y - r, 2 * r, 2 * r).ContainsPoint(static_cast<float>(x), static_cast<float>(y))) {
        return index;
      }
    }
  }
  return -1;
}

int CPlanLayoutMeshGrid::OnTouchMove(int x, int y, const float* matrix, int originX, int originY,
                                     int width, int height) {
  if (!IsEditingBuild()) return 0;
  const int hovered = HitTestVertex(x, y, matrix, width, height);
  // A redraw is asked for only when the hovered point changes, which includes leaving a point,
  // when the index becomes -1.
  if (hovered != hovered_) {
    hovered_ = hovered;
    RequestRedraw();
  }
  return CPlanLayoutMesh::OnTouchMove(x, y, matrix, originX, originY, width, height);
}

int CPlanLayoutMeshGrid::OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX,
                                     int originY, int width, int height, int planeMode) {
  if (!IsEditingBuild()) {
    return CPlanLayoutMesh::OnTouchDown(x, y, keyFlags, matrix, originX, originY, width, height, planeMode);
  }
  const int index = HitTestVertex(x, y, matrix, width, height);
  if (index < 0) {
    return CPlanLayoutMesh::OnTouchDown(x, y, keyFlags, matrix, originX, originY, width, height, planeMode);
  }
  ControlPoint& point = points_[static_cast<size_t>(index)];
  // With this key bit the touch toggles the point's flag and starts no drag.
  if (keyFlags & 2) {
    point.flags ^= kPointFlagged;
    flags |= kPlanFlagStaleBuffers;
    RequestRedraw();
    return 1;
  }
  int kind = PlanMoveDragKind(planeMode);
  // A plane mode without a move drag still lets the point be pulled, but in z alone.
  if (kind == kDragNone) kind = kDragPointZ;
  dragStart_[0] = point.x;
  dragStart_[1] = point.y;
  dragStart_[2] = point.z;
  dragged_ = index;
  if (parent_ == nullptr) return 1;
  // The drag moves on the parent's plane: its start point is taken there too, else the
  // first move jumps by the offset between the two planes.
  float world[3];
  if (parent_->ScreenToWorld(matrix, width, height, x, y, kind, planeMode, world)) {
    // The parent holds the drag, with this grid's child index as its handle, so that the parent's
    // DragTo passes the movement back to the grid.
    parent_->BeginDrag(planeMode, kind, x, y, world, parent_->FindChildIndex(this));
  }
  return 1;
}

int CPlanLayoutMeshGrid::DragTo(int, int, const float*, const float* delta, int dragKind) {
  if (dragged_ < 0 || dragged_ >= static_cast<int>(points_.size())) return 0;
  ControlPoint& point = points_[static_cast<size_t>(dragged_)];
  float local[2] = {delta[0], delta[1]};
  // The movement arrives in plan axes and has to be turned into the parent's axes, in which the
  // points are stored.
  if (parent_ != nullptr) parent_->ToLocalDirection(delta, local);
  if (dragKind >= kDragFront && dragKind <= kDragSide) {
    // A grid without width or height keeps x and y: there is nothing to scale by.
    if (scaleX != 0.0f) point.x = dragStart_[0] + local[0] / scaleX;
    // Dividing by the scale undoes the one applied when drawing: with scaleY 180, a movement of 18
    // changes the stored y by 0.1.
    if (scaleY != 0.0f) point.y = dragStart_[1] + local[1] / scaleY;
    point.z = dragStart_[2] + delta[2];
    flags |= kPlanFlagStaleBuffers;
    RequestRedraw();
  } else if (dragKind == kDragPointZ) {
    point.z = dragStart_[2] + delta[2];
    flags |= kPlanFlagStaleBuffers;
    RequestRedraw();
  }
  selection |= kChangePoints;
  return 0;
}

void CPlanLayoutMeshGrid::DrawHoverHandle(const float* overlay, const float* planMatrix, int width,
                                          int height) {
  if (hovered_ < 0 || hovered_ >= static_cast<int>(points_.size()) || planMatrix == nullptr) return;
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(planMatrix) : planMatrix;
  const ControlPoint& c = points_[static_cast<size_t>(hovered_)];
  const PlanProjected p = ProjectPointToScreen(c.x * scaleX, c.y * scaleY, c.z, m,
                                               static_cast<float>(width), static_cast<float>(height));
  // The dot is Scaled(10) across, while HitTestVertex accepts that distance to either side, so the
  // target is twice as wide as the dot.
  const float d = Scaled(10);
  DrawRoundRectFill(overlay, p.x - d / 2, p.y - d / 2, d, d, d / 2,
                    (c.flags & kPointFlagged) ? kHoverFlaggedColour : kHoverColour);
}

std::vector<float> CPlanLayoutMeshGrid::MakeGridLineVertices() const {
  std::vector<float> out;
  if (points_.size() != size_t{columns_ + 1} * (rows_ + 1)) return out;
  auto add = [&out](float x, float y, float z, float r, float g, float b) {
    out.insert(out.end(), {x, y, z, r, g, b});
  };
  const float c = scaleY / 2;
  const float arrow[3][4] = {{0, c + 0.25f, 0, c - 0.25f}, {0, c - 0.25f, -0.2f, c - 0.05f},
                             {0, c - 0.25f, 0.2f, c - 0.05f}};
  // The arrow must come first, as six vertices, because DrawGridLines splits the buffer at that
  // point to draw it with a wider line.
  for (const auto& s : arrow) {
    add(s[0], s[1], 0, 0.8f, 0.25f, 1.0f);
    add(s[2], s[3], 0, 0.8f, 0.25f, 1.0f);
  }
  auto point = [&](uint32_t i, uint32_t j) {
    const ControlPoint& p = points_[size_t{j} * (columns_ + 1) + i];
    const float blue = (p.flags & kPointFlagged) ? 1.0f : 0.0f;
    // A flagged point is blue and the others are white, so an edge between the two kinds blends
    // from one colour to the other.
    add(p.x * scaleX, p.y * scaleY, p.z, blue > 0 ? 0.0f : 1.0f, blue > 0 ? 0.0f : 1.0f, 1.0f);
  };
  // Each point adds the edges to its next column and next row, so no edge is stored twice. Three
  // columns and two rows give 9 + 8 = 17 edges, which is 34 vertices, or 40 with the arrow.
  for (uint32_t j = 0; j <= rows_; ++j) {
    for (uint32_t i = 0; i <= columns_; ++i) {
      if (i < columns_) {
        point(i, j);
        point(i + 1, j);
      }
      if (j < rows_) {
        point(i, j);
        point(i, j + 1);
      }
    }
  }
  return out;
}

void CPlanLayoutMeshGrid::DrawGridLines(const float* matrix, const CRenderPass* pass) {
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr || matrix == nullptr) return;
  // The vertices are built once and reused while the buffer exists. Changes to points or scale
  // show up after the buffer has been dropped, which is why the edits set kPlanFlagStaleBuffers.
  if (lineBuffer_ == -1) {
    const std::vector<float> vertices = MakeGridLineVertices();
    if (vertices.empty()) return;
    lineBuffer_ = UploadPlanArray(vertices);
    gridLineCount_ = lineBuffer_ != -1 ? static_cast<int>(vertices.size() / 6) : 0;
  }
  if (lineBuffer_ == -1 || gridLineCount_ <= 6) return;
  // The cell edges with the current width, then the arrow (the first six vertices) wide.
  fill->DrawVertexRGB(pass, matrix, 255, lineBuffer_, GL_LINES, gridLineCount_ - 6, 6);
  glLineWidth(3.5f);
  fill->DrawVertexRGB(pass, matrix, 255, lineBuffer_, GL_LINES, 6, 0);
  // Line width is state of the GL context, so it is put back to 1 for whatever is drawn next.
  glLineWidth(1.0f);
}

void CPlanLayoutMesh::DrawOutline(int alpha, const float* matrix, const CRenderPass* pass) {
  // The outline depends on the view, so the last one is dropped on every call, even when alpha or
  // the matrix stops the drawing.
  DropGLBuffer(&edgeBuffer_);
  if (alpha <= 0 || matrix == nullptr) return;
  const std::vector<uint32_t> edges = MakeOutlineEdges(matrix);
  if (edges.empty()) return;
  std::vector<float> lines;
  lines.reserve(edges.size() * 3);
  for (uint32_t index : edges) {
    const float* v = &positions_[size_t{index} * 3];
    // Unlike the outline of the edit highlight, these points stay in mesh coordinates and the draw
    // call applies the matrix.
    lines.insert(lines.end(), {v[0], v[1], v[2]});
  }
  edgeBuffer_ = UploadPlanArray(lines);
  CShaderFill* fill = ShaderFill();
  if (fill != nullptr && edgeBuffer_ != -1) {
    fill->Draw(pass, matrix, alpha, 0xFFFFFFu, edgeBuffer_, GL_LINES, static_cast<int>(edges.size()), 12, 0, 0);
  }
}
