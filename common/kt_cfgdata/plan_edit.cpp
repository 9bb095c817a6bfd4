/*
 * Turns pointer and key input into edits of plan entities and draws the handles for them. A press
 * projects the pointer onto an edit plane and stores that point in drag_; later moves hand DragTo
 * the world offset from the press, until the release sets the drag kind back to 0.
 * PlanVertexEditor builds on this for outlines: TouchMove finds the point or edge under the
 * pointer, TouchDown acts on what it found, and DragTo moves the chosen point. The outline itself
 * stays with the PlanVertexEditHost, while changes are marked in the entity's flags.
 */
#include "plan_edit.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "dibdc32.h"
#include "gl_es.h"
#include "graphstore.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "plan_polygon.h"
#include "matrix.h"
#include "program_variant.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_texture.h"

// The process-wide DPI scaling of the launcher (launcher_surf.h), declared here alone: that
// header brings the launcher's widget classes along.
int ScaleByDPI(int value);

// ---------------------------------------------------------------- the entity's drag protocol

bool CPlanLayoutEntity::IsEditingBuild() {
  return GetProgramVariant() == ProgramVariant::kConfigurator;
}

void CPlanLayoutEntity::RequestRedraw() {
  if (g_pMainWnd != nullptr) g_pMainWnd->Invalidate();
}

float CPlanLayoutEntity::Scaled(int pixels) { return static_cast<float>(ScaleByDPI(pixels)); }

// Finds where the pointer's ray meets the plane z, y or x = offset, for axis 0, 1 or any other
// value. On false, out is left untouched, so callers must test the result before using it.
bool CPlanLayoutEntity::UnprojectToPlane(const float* matrix, int width, int height, int x, int y,
                                         int axis, float offset, float* out) {
  if (matrix == nullptr || width <= 0 || height <= 0) return false;
  // MatrixUnprojectToPlane answers (0, 0, 0) for a parallel ray, a point a drag would jump
  // to: the same test here tells that case from a real hit at the origin.
  Matrix4 inverse;
  if (MatrixInvert(matrix, inverse) == 0) return false;
  // Pixels become the range -1 to 1, with y flipped because pixel rows count downwards: in 800 x
  // 600, the pixel (200, 150) gives (-0.5, 0.5).
  const float nx = 2.0f * static_cast<float>(x) / static_cast<float>(width) - 1.0f;
  const float ny = 1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(height);
  // Two depths under the same pixel give two points on one view ray, and their difference is its
  // direction.
  float nearPoint[4] = {nx, ny, 0.0f, 1.0f};
  float farPoint[4] = {nx, ny, 1.0f, 1.0f};
  MatrixTransformVector4(inverse, nearPoint);
  MatrixTransformVector4(inverse, farPoint);
  // Both points are divided by their fourth component next, so a 0 there has to stop the
  // calculation.
  if (nearPoint[3] == 0.0f || farPoint[3] == 0.0f) return false;
  Vector3 direction = {farPoint[0] / farPoint[3] - nearPoint[0] / nearPoint[3],
                       farPoint[1] / farPoint[3] - nearPoint[1] / nearPoint[3],
                       farPoint[2] / farPoint[3] - nearPoint[2] / nearPoint[3]};
  Vector3Normalize(&direction);
  // The direction's component along the plane's normal. Near 0 the ray runs along the plane and
  // has no usable hit; the negated comparison also turns NaN away.
  const float facing = axis == 0 ? direction.z : axis == 1 ? direction.y : direction.x;
  if (!(std::fabs(facing) >= 1e-6f)) return false;
  Vector3 point;
  MatrixUnprojectToPlane(&point, matrix, static_cast<float>(width), static_cast<float>(height),
                         static_cast<float>(x), static_cast<float>(y), axis, offset);
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return false;
  out[0] = point.x;
  out[1] = point.y;
  out[2] = point.z;
  return true;
}

int CPlanLayoutEntity::HitTestEditHandle(int, int, const float*, int, int, int, int, float*,
                                         PlacementHit*, int) {
  return 0;
}

void CPlanLayoutEntity::SetEditValue(int, float) {}

// Starts a drag and, with kind 0, ends one. A call with the kind already running changes nothing,
// so the reference point of a drag in progress survives a repeated press. Without startWorld the
// reference is the origin.
int CPlanLayoutEntity::BeginDrag(int planeMode, int dragKind, int startX, int startY,
                                 const float* startWorld, int handle) {
  if (dragKind == drag_.kind) return 0;
  drag_.kind = dragKind;
  drag_.planeMode = planeMode;
  drag_.startX = startX;
  drag_.startY = startY;
  drag_.handle = handle;
  for (int i = 0; i < 3; ++i) drag_.startWorld[i] = startWorld != nullptr ? startWorld[i] : 0.0f;
  return 0;
}

int CPlanLayoutEntity::DragTo(int, int, const float*, const float*, int) { return 0; }

// Plane mode 2 works on y = 0, mode 3 on x = 0 and other modes on z = 0. The unnamed argument is
// the drag kind, which plays no part here.
bool CPlanLayoutEntity::ScreenToWorld(const float* matrix, int width, int height, int x, int y,
                                      int, int planeMode, float* out) {
  const int axis = planeMode == 2 ? 1 : planeMode == 3 ? 2 : 0;
  return UnprojectToPlane(matrix, width, height, x, y, axis, 0.0f, out);
}

// Answers 1 for as long as a drag runs, whatever DragTo returns.
int CPlanLayoutEntity::EditTouchMove(int x, int y, const float* matrix, int width, int height) {
  if (drag_.kind == 0) return 0;
  float world[3];
  // A pointer whose ray runs along the plane has no point on it: the item stays put.
  if (!ScreenToWorld(matrix, width, height, x, y, drag_.kind, drag_.planeMode, world)) return 1;
  // Measured from the press and not from the previous move, so rounding does not add up over a
  // long drag.
  const float delta[3] = {world[0] - drag_.startWorld[0], world[1] - drag_.startWorld[1],
                          world[2] - drag_.startWorld[2]};
  DragTo(x - drag_.startX, y - drag_.startY, world, delta, drag_.kind);
  return 1;
}

int CPlanLayoutEntity::EditTouchUp(int x, int y) {
  if (drag_.kind == 0) return 0;
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  // The kind is not 0 at this point, so BeginDrag passes its same-kind check and really resets the
  // state.
  const int result = BeginDrag(0, 0, x, y, origin, -1);
  RequestRedraw();
  return result;
}

// ---------------------------------------------------------------- drawing routines

void DrawRoundRectFill(const float* matrix, float x, float y, float w, float h, float radius,
                       uint32_t colour) {
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr || matrix == nullptr) return;
  // Rounds half up, so 7.5 becomes 8. The origin then moves in by r and the size shrinks by 2r: a
  // 20 x 20 square with radius 10 leaves an inner size of 0 x 0 and a rim of 10.
  const int r = static_cast<int>(radius + 0.5f);
  Matrix4 placed;
  MatrixTranslate(x + static_cast<float>(r), y + static_cast<float>(r), 0.0f, matrix, placed);
  shader->DrawSolid(nullptr, placed, colour, static_cast<int>(w) - 2 * r,
                    static_cast<int>(h) - 2 * r, r, 0);
}

namespace {

// Draws with the origin of placed as the image's corner. A missing store, shader, image or texture
// means nothing is drawn, without a log entry.
void DrawIconMatrix(const float* placed, float w, float h, int n) {
  if (g_pGraphicStore == nullptr || ShaderTexture() == nullptr) return;
  CDIBDC32* image = g_pGraphicStore->GetBuiltinImage(n);
  CGLDIB* texture = image != nullptr ? image->GetGLDIB() : nullptr;
  if (texture == nullptr || !texture->HasTexture() || texture->GetTextureWidth() <= 0 ||
      texture->GetTextureHeight() <= 0) {
    return;
  }
  CTexSubRect sub;
  sub.width = static_cast<int>(w);
  sub.height = static_cast<int>(h);
  // The image may fill only part of its texture, so the far coordinates stop at its edge: 24
  // pixels in a texture of 32 give 0.75.
  sub.farU = static_cast<float>(texture->GetWidth()) / static_cast<float>(texture->GetTextureWidth());
  sub.farV = static_cast<float>(texture->GetHeight()) / static_cast<float>(texture->GetTextureHeight());
  // These blend factors expect colours already multiplied by their alpha.
  ShaderTexture()->DrawSubRect(nullptr, placed, 255, &sub, texture->GetTexture(), GL_TRIANGLE_STRIP,
                               4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void DrawIcon(const float* matrix, float x, float y, float w, float h, int n) {
  if (matrix == nullptr) return;
  Matrix4 placed;
  MatrixTranslate(x, y, 0.0f, matrix, placed);
  DrawIconMatrix(placed, w, h, n);
}

void DrawIconRotated(const float* matrix, float ax, float ay, float x, float y, float w, float h,
                     int n) {
  if (matrix == nullptr) return;
  const float cx = x + w / 2.0f, cy = y + h / 2.0f;
  // A centre straight to the right of (ax, ay) gives 0 degrees and leaves the image unturned; one
  // straight along +y gives 90.
  const float degrees = std::atan2(cy - ay, cx - ax) * 180.0f / static_cast<float>(M_PI);
  Matrix4 centred, turned, placed;
  // The order matters: move to the centre, turn there, then step back by half the size. Turning
  // first would swing the image around the overlay's origin.
  MatrixTranslate(cx, cy, 0.0f, matrix, centred);
  MatrixRotateZ(degrees, centred, turned);
  MatrixTranslate(-w / 2.0f, -h / 2.0f, 0.0f, turned, placed);
  DrawIconMatrix(placed, w, h, n);
}

void DrawHandleDisc(const float* matrix, const CFloatRect& rect, int n) {
  // Half the width as radius makes a disc of a square rectangle. It is drawn first so that the
  // icon lies on top.
  DrawRoundRectFill(matrix, rect.x, rect.y, rect.width, rect.height, rect.width / 2.0f,
                    kPlanHandleColour);
  DrawIcon(matrix, rect.x, rect.y, rect.width, rect.height, n);
}

int PlanMoveDragKind(int planeMode) {
  switch (planeMode) {
    case 1:
      return kDragTop;
    case 2:
      return kDragFront;
    case 3:
      return kDragSide;
    default:
      return kDragNone;
  }
}

// ---------------------------------------------------------------- vertex editing

namespace {

// Outlines the readers would refuse or could not fill are not edited.
constexpr int kMinEditablePoints = 3;

PlanProjected ProjectHostPoint(const PlanVertexEditHost* host, int index, const float* matrix,
                               int width, int height) {
  float p[3];
  host->EditGetPoint(index, p);
  return ProjectPointToScreen(p[0], p[1], p[2], matrix, static_cast<float>(width),
                              static_cast<float>(height));
}

}  // namespace

// The handle keeps its pixel size at any zoom, because only its centre is projected. A bad index
// or a missing host or matrix yields a 1 x 1 rectangle at the origin. Hit testing and drawing both
// use this rectangle, so what is seen is what can be pressed.
CFloatRect PlanVertexEditor::HandleRect(const PlanVertexEditHost* host, int index,
                                        const float* matrix, int width, int height) {
  if (host == nullptr || index < 0 || index >= host->EditPointCount() || matrix == nullptr) {
    return CFloatRect(0.0f, 0.0f, 1.0f, 1.0f);
  }
  const float side = CPlanLayoutEntity::Scaled(20);
  const PlanProjected p = ProjectHostPoint(host, index, matrix, width, height);
  return CFloatRect(p.x - side / 2.0f, p.y - side / 2.0f, side, side);
}

bool PlanVertexEditor::GetInsertionPoint(const PlanVertexEditHost* host, float* out) const {
  const int count = host->EditPointCount();
  // The count is checked again because the outline may have changed since the hover was stored.
  if (hoveredEdge < 0 || hoveredEdge >= count) return false;
  float a[3], b[3];
  host->EditGetPoint(hoveredEdge, a);
  // Edge i runs from point i to point i + 1, and the modulo closes the outline: with 4 points,
  // edge 3 joins points 3 and 0.
  host->EditGetPoint((hoveredEdge + 1) % count, b);
  // With a = 2, b = 6 and a parameter of 0.25 the result is 3.
  for (int i = 0; i < 3; ++i) out[i] = a[i] + edgeParam * (b[i] - a[i]);
  return true;
}

// Carries on a running drag first, then looks for what lies under the pointer. Points are tried
// before edges, so near a corner a press moves the point and does not insert one. Returns 1 when a
// point is hit or the hovered edge changed.
int PlanVertexEditor::TouchMove(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int x, int y,
                                const float* matrix, int width, int height) {
  entity->EditTouchMove(x, y, matrix, width, height);
  const int count = host->EditPointCount();
  if (count < kMinEditablePoints || matrix == nullptr) return 0;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // Where handles overlap, the lowest index wins.
  for (int i = 0; i < count; ++i) {
    if (HandleRect(host, i, matrix, width, height).ContainsPoint(fx, fy)) {
      selected = i;
      // TouchDown looks at the hovered edge before the points, so a leftover edge would turn this
      // press into an insertion.
      hoveredEdge = -1;
      return 1;
    }
  }
  selected = -1;
  const float tolerance = CPlanLayoutEntity::Scaled(20) / 2.0f;
  int edge = -1;
  float param = 0.0f;
  // Takes the first edge within the tolerance, not the nearest one. A negative parameter counts as
  // a miss.
  for (int j = 0; j < count && edge < 0; ++j) {
    const PlanProjected a = ProjectHostPoint(host, j, matrix, width, height);
    const PlanProjected b = ProjectHostPoint(host, (j + 1) % count, matrix, width, height);
    const float t = PlanSegmentHitParam(fx, fy, a.x, a.y, b.x, b.y, tolerance);
    if (t >= 0.0f) {
      edge = j;
      param = t;
    }
  }
  // No edge: the parameter stays as it was.
  if (edge == hoveredEdge && (edge < 0 || param == edgeParam)) return 0;
  hoveredEdge = edge;
  edgeParam = edge < 0 ? edgeParam : param;
  CPlanLayoutEntity::RequestRedraw();
  return 1;
}

// On a hovered edge the press inserts a point and starts no drag; otherwise it starts dragging the
// point under the pointer. It relies on the hover state left by TouchMove. Returns 0 when the
// press is not taken.
int PlanVertexEditor::TouchDown(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int x, int y,
                                const float* matrix, int width, int height, int planeMode) {
  if (!entity->IsSelected()) return 0;
  const int count = host->EditPointCount();
  if (count < kMinEditablePoints || matrix == nullptr) return 0;
  if (hoveredEdge >= 0 && hoveredEdge < count) {
    float point[3];
    // The range check above already ensures a result. The new point goes in before hoveredEdge +
    // 1, so on the last edge of 4 points it is appended as index 4.
    GetInsertionPoint(host, point);
    // A 2048th point makes an outline the readers refuse: the controller would keep a
    // shape that loads empty.
    if (!host->EditInsertPoint(hoveredEdge + 1, point)) {
      LogError("WARN: plan outline full at %d points, no point inserted", count);
      return 1;
    }
    entity->flags |= kPlanFlagGeometryChanged | kPlanFlagStaleBuffers;
    CPlanLayoutEntity::RequestRedraw();
    return 1;
  }
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  for (int i = 0; i < count; ++i) {
    if (!HandleRect(host, i, matrix, width, height).ContainsPoint(fx, fy)) continue;
    const int kind = PlanMoveDragKind(planeMode);
    // Only plane modes 1 to 3 have a move kind; in other modes the press stays free for others.
    if (kind == kDragNone) return 0;
    float world[3];
    // No point under the pointer on the plane: the press is taken, nothing moves.
    if (!entity->ScreenToWorld(matrix, width, height, x, y, entity->dragState().kind, planeMode,
                               world)) {
      return 1;
    }
    entity->BeginDrag(planeMode, kind, x, y, world, -1);
    selected = i;
    // DragTo adds the whole offset to this position, so it must be taken before the first move
    // changes the point.
    host->EditGetPoint(i, start);
    return 1;
  }
  return 0;
}

int PlanVertexEditor::DragTo(CPlanLayoutEntity* entity, PlanVertexEditHost* host,
                             const float* delta) {
  if (selected < 0 || selected >= host->EditPointCount()) return 0;
  // The offset is counted from the press: from a start of 2, offsets of 0.5 and then 0.8 give 2.5
  // and 2.8, not 3.3.
  const float moved[3] = {start[0] + delta[0], start[1] + delta[1], start[2] + delta[2]};
  host->EditSetPoint(selected, moved);
  CPlanLayoutEntity::RequestRedraw();
  entity->flags |= kPlanFlagStaleBuffers | kPlanFlagGeometryChanged;
  return 0;
}

// Ends the drag and answers 5 while the geometry flag is set, whether a drag, an insertion or a
// deletion set it. The flag is not cleared here.
int PlanVertexEditor::TouchUp(CPlanLayoutEntity* entity, int x, int y) {
  const int result = entity->EditTouchUp(x, y);
  return (entity->flags & kPlanFlagGeometryChanged) ? 5 : result;
}

int PlanVertexEditor::Key(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int key, int down) {
  if (down != 1 || key != kPlanKeyDelete) return 0;
  if (selected < 0 || selected >= host->EditPointCount()) return 0;
  host->EditRemovePoint(selected);
  CPlanLayoutEntity::RequestRedraw();
  entity->flags |= kPlanFlagGeometryChanged | kPlanFlagStaleBuffers;
  // After the removal this index would name the following point, and a second key press would
  // delete that one as well.
  selected = -1;
  // The edges moved with the points: a stored hover would name another edge.
  hoveredEdge = -1;
  return 1;
}

// World points are projected with matrix, while overlay places the shapes in pixels. The move
// handles appear only in plane modes 1 to 3, the ones in which TouchDown can start a drag.
void PlanVertexEditor::DrawHighlight(CPlanLayoutEntity* entity, PlanVertexEditHost* host,
                                     const float* overlay, const float* matrix, int width,
                                     int height, int planeMode) {
  if (!entity->IsSelected() || overlay == nullptr || matrix == nullptr) return;
  const int count = host->EditPointCount();
  if (count < kMinEditablePoints) return;
  if (planeMode >= 1 && planeMode <= 3) {
    for (int i = 0; i < count; ++i) {
      DrawHandleDisc(overlay, HandleRect(host, i, matrix, width, height), kPlanImageMove);
    }
  }
  float point[3];
  // False without a hovered edge. The disc marks the spot where a press would insert a point.
  if (GetInsertionPoint(host, point)) {
    const float side = CPlanLayoutEntity::Scaled(20);
    const PlanProjected p = ProjectPointToScreen(point[0], point[1], point[2], matrix,
                                                 static_cast<float>(width),
                                                 static_cast<float>(height));
    DrawRoundRectFill(overlay, p.x - side / 2.0f, p.y - side / 2.0f, side, side, side / 2.0f,
                      kPlanHandleColour);
  }
}
