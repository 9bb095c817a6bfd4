// The mesh's drawing, lights and cones, picking, touches, screen places and ray cut.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "gl_name_queue.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_downlight.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "tick_clock.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

// The pressed state fades the press outline. The level state drives glow, spin speed and light
// cones.
constexpr int kCodePressed = PlanLayoutDeviceBinding::kCodePressed;
constexpr int kCodeLevel = PlanLayoutDeviceBinding::kCodeLevel;
// Index of the view parameter holding the lamp colour. Where it is read, a mesh without an owner
// falls back to 0xFFFFFFFF, opaque white.
constexpr int kParamLampColour = 184;
constexpr double kRadians = M_PI / 180.0;

// The types whose bound level lights their 38 and 40 children. Type 41 is not among them, although
// it also has type 40 children.
bool IsFixtureType(int32_t type) { return type == 36 || type == 37 || type == 39 || type == 42; }

// Turns the point in place. Both differences are taken before either output is written, so the new
// x cannot leak into y. For example, 90 degrees about (0, 0) takes (1, 0) to (0, 1).
void RotateAbout(double degrees, float cx, float cy, float* x, float* y) {
  const double c = std::cos(degrees * kRadians);
  const double s = std::sin(degrees * kRadians);
  const double dx = *x - cx;
  const double dy = *y - cy;
  *x = static_cast<float>(cx + dx * c - dy * s);
  *y = static_cast<float>(cy + dx * s + dy * c);
}

}  // namespace

// ---------------------------------------------------------------- classes and matrices

int CPlanLayoutMesh::GetRenderClass() {
  // The order of these tests matters: type 53 is opaque even without vertices, and a type 40 under
  // 39 or 41 is translucent whatever its alpha.
  if (objectType == 53) return kRenderOpaque;
  if (positions_.empty()) return kRenderLate;
  const int32_t parentType = parent_ != nullptr ? parent_->objectType : -1;
  if (objectType == 40 && (parentType == 39 || parentType == 41)) return kRenderTranslucent;
  // The top byte of colour1 is its alpha. It counts only for children, so a top-level mesh with
  // zero there can still be drawn.
  if (parent_ != nullptr && (colour1 >> 24) == 0) return kRenderNone;
  if (displayAlpha <= 0) return kRenderNone;
  if (primitiveKind == 2 && (parentType == 36 || parentType == 37 || parentType == 42)) {
    return kRenderTranslucent;
  }
  // Partial transparency from either the mesh's display alpha or a child's own colour is enough to
  // leave the opaque class.
  if (displayAlpha < 255 || (parent_ != nullptr && (colour1 >> 24) < 255)) return kRenderTranslucent;
  return kRenderOpaque;
}

// Asks for redraws only while a type 45 has a positive level, which is exactly when GetModelMatrix
// advances its spin; 0 means nothing moves by itself.
int CPlanLayoutMesh::GetRedrawInterval() {
  return objectType == 45 && GetBoundState(kCodeLevel) > 0 ? 20 : 0;
}

// Returns the cached matrix, rebuilt when the view matrix differs, the spin advanced or hasModel_
// is false. Offset and angle are not compared, so a change to them alone does not show until
// hasModel_ is cleared. A null viewMatrix returns the last matrix built. The pointer is to a
// member, which a later call may overwrite.
const float* CPlanLayoutMesh::GetModelMatrix(const float* viewMatrix) {
  bool spun = false;
  if (objectType == 45 && binding() != nullptr) {
    const uint32_t now = platform::GetTickCount32();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t elapsed = now - spinTick;
    // Stored even at zero speed, so the time spent standing still is not added as one jump when
    // the spin starts again.
    spinTick = now;
    const int speed = GetBoundState(kCodeLevel);
    if (speed > 0 && elapsed > 0) {
      // The level acts as degrees per 1000 ticks: level 180 over 20 ticks adds 3.6 degrees. The
      // remainder by 360 keeps the float small and so precise.
      spinAngle = static_cast<float>(std::fmod(spinAngle + static_cast<double>(speed) * elapsed / 1000.0, 360.0));
      spun = true;
    }
  }
  if (viewMatrix == nullptr) return modelMatrix_.data();
  if (spun || !hasModel_ || !std::equal(viewMatrix, viewMatrix + 16, parentMatrix_.begin())) {
    std::copy(viewMatrix, viewMatrix + 16, parentMatrix_.begin());
    float cx = 0.0f, cy = 0.0f;
    // Type 45 turns about its local origin; other types turn about the centre of their bounds, or
    // the origin if these are not valid.
    if (objectType != 45) {
      const PlanBounds& box = GetBoundsCache();
      if (box.valid) {
        cx = (box.minX + box.maxX) / 2;
        cy = (box.minY + box.maxY) / 2;
      }
    }
    float a[16], b[16];
    // Read for a vertex, the steps run from last to first: move the centre to the origin, turn,
    // then move back by centre plus offset. IntersectRay undoes this same chain and must be
    // changed with it.
    MatrixTranslate(cx + offset[0], cy + offset[1], 0.0f, viewMatrix, a);
    MatrixRotateZ(angle + spinAngle, a, b);
    MatrixTranslate(-cx, -cy, offset[2], b, modelMatrix_.data());
    hasModel_ = true;
  }
  return modelMatrix_.data();
}

// Turns the light's x and y against the mesh's angle, so that the light keeps its direction in the
// plan when children are drawn in the turned frame. The result lives in a member and is
// overwritten by the next call.
const float* CPlanLayoutMesh::GetLocalLightRecord() {
  std::copy(PlanLightRecord(), PlanLightRecord() + 6, lightRecord_);
  RotateAbout(-angle, 0.0f, 0.0f, &lightRecord_[0], &lightRecord_[1]);
  return lightRecord_;
}

// Gives 0 both for a lamp that is off and for a mesh that is no lamp of a bound fixture, so
// callers can treat 0 simply as unlit.
int CPlanLayoutMesh::GetParentLightLevel() {
  if ((objectType != 38 && objectType != 40) || parent_ == nullptr) return 0;
  if (!IsFixtureType(parent_->objectType) || parent_->binding() == nullptr) return 0;
  return parent_->GetBoundState(kCodeLevel);
}

// ---------------------------------------------------------------- solid drawing

void CPlanLayoutMesh::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) {
  // Combines two alphas on the 0 to 255 scale: 128 with 128 gives 64.
  const int a = alpha * displayAlpha / 255;
  if (a < 1 || matrix == nullptr) return;
  // A child's vertices are in its parent's frame, so the parent's matrix and light are used. A
  // top-level mesh is drawn with the matrix as given.
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : matrix;
  const float* light = parent_ != nullptr ? parent_->GetLocalLightRecord() : PlanLightRecord();
  // Type 40 marks light places: its cones, and in the editing build its outline, belong to pass 1.
  // It gets on to the face drawing below only in pass 0 and only under a type 41 parent.
  if (objectType == 40) {
    if (passNumber == 1 && IsEditingBuild()) DrawOutline(a * 128 / 255, m, pass);
    if (passNumber == 1) {
      const int level = GetParentLightLevel() * a / 255;
      if (level > 0) DrawDownlights(level, m, pass);
    }
    if (passNumber != 0 || parent_ == nullptr || parent_->objectType != 41) return;
  }
  // Pass 0 draws faces and pass 1 draws light over them.
  if (passNumber == 0) {
    DrawSolidFaces(a, m, pass, light);
  } else if (passNumber == 1) {
    if (flags & kFlagOwnLight) {
      UpdateLightCones(a, m, pass);
    } else if (downlights_[0] != nullptr && GetParentLightLevel() < 1) {
      // DrawDownlights builds only into empty slots, so cones given up while the lamp is dark are
      // built from current positions when it is lit again.
      ReleaseDownlights();
    }
  }
}

// Expands the indexed triangles to position and normal, six floats a vertex. Space is taken for
// all indices and cut down at the end, because triangles with an unreadable vertex or facing down
// are left out.
std::vector<float> CPlanLayoutMesh::MakeFaceVertices() const {
  std::vector<float> out(indices_.size() * 6);
  float* write = out.data();
  float p[3][3], n[3][3];
  for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) ok = GetVertex(indices_[t + static_cast<size_t>(k)], p[k], n[k]);
    if (!ok) continue;
    // Faces seen only from below are never shown from the plan's views.
    if (n[0][2] <= -0.98f && n[1][2] <= -0.98f && n[2][2] <= -0.98f) continue;
    for (int k = 0; k < 3; ++k) {
      std::copy(p[k], p[k] + 3, write);
      std::copy(n[k], n[k] + 3, write + 3);
      write += 6;
    }
  }
  out.resize(static_cast<size_t>(write - out.data()));
  return out;
}

// Returns false if no face is left to show or the upload gives -1, the mark for no buffer. In both
// cases the next draw tries again.
bool CPlanLayoutMesh::BuildFaceBuffer() {
  const std::vector<float> vertices = MakeFaceVertices();
  if (vertices.empty()) return false;
  faceBuffer_ = UploadPlanArray(vertices);
  // Counts vertices, not triangles: two triangles are 36 floats and give 6.
  faceCount_ = faceBuffer_ != -1 ? static_cast<int>(vertices.size() / 6) : 0;
  return faceBuffer_ != -1;
}

void CPlanLayoutMesh::DrawSolidFaces(int a, const float* matrix, const CRenderPass* pass, const float* light) {
  // Must come before the index check, since BuildGeometry can change the indices. The flag is
  // cleared first, so one raised during the rebuild would last until the next draw.
  if (flags & kPlanFlagStaleBuffers) {
    DropGLBuffer(&faceBuffer_);
    DropGLBuffer(&lineBuffer_);
    faceCount_ = 0;
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
    BuildGeometry();
  }
  if (indices_.size() < 3) return;
  uint32_t colour = colour1;
  int glow = 0;
  const int32_t parentType = parent_ != nullptr ? parent_->objectType : -1;
  const bool parentColours = (parentType >= 32 && parentType <= 35) || parentType == 41 || parentType == 50;
  // Types 0 and 40 under these parents glow with the parent's level; types 26, 30 and 31 glow with
  // their own. Anything else keeps glow 0 and plain colour1.
  if ((objectType == 0 || objectType == 40) && parentColours) {
    glow = parent_->GetBoundState(kCodeLevel);
  } else if (objectType == 26 || objectType == 30 || objectType == 31) {
    glow = GetBoundState(kCodeLevel);
  }
  if (glow != 0) colour = MixColour(colour1, colour2, glow);
  const int faceAlpha = a * static_cast<int>(colour >> 24) / 255;
  // An invisible face returns before its buffer is built. This also skips the lamp path below, so
  // a lamp whose colour has zero alpha draws no cones here.
  if (faceAlpha < 1) return;
  if (faceBuffer_ == -1 && !BuildFaceBuffer()) return;
  CShaderLight* shader = ShaderLight();
  const int level = a * GetParentLightLevel() / 255;
  // Reached from DrawSolid, only type 38 can have a level above 0: type 40 comes here only under a
  // type 41, which GetParentLightLevel does not count as a fixture.
  if (level <= 0) {
    if (shader != nullptr) {
      shader->Draw(pass, matrix, faceAlpha, colour & 0x00FFFFFFu, light, faceBuffer_, GL_TRIANGLES,
                   faceCount_, 24, 0, 0, glow);
    }
    return;
  }
  uint32_t lamp = owner_ != nullptr ? static_cast<uint32_t>(owner_->GetViewParam(kParamLampColour)) : 0xFFFFFFFFu;
  // A dimmed lamp lies between its own colour and the lamp colour; at 255 the lamp colour is taken
  // as it is.
  if (level < 255) lamp = MixColour(colour1, lamp, level);
  if (shader != nullptr) {
    // Alpha comes from the mixed lamp colour, not from faceAlpha. Half the level is passed as
    // glow, so 255 gives 127.
    shader->Draw(pass, matrix, a * static_cast<int>(lamp >> 24) / 255, lamp & 0x00FFFFFFu, light,
                 faceBuffer_, GL_TRIANGLES, faceCount_, 24, 0, 0, level / 2);
  }
  // Drawn after the lamp's faces, so their depth is already in place when the cones are tested
  // against it.
  DrawDownlights(level, matrix, pass);
}

void CPlanLayoutMesh::UpdateLightCones(int a, const float* matrix, const CRenderPass* pass) {
  // Fixtures are left out because their 38 and 40 children draw the cones; doing it here too would
  // light them twice.
  if (binding() == nullptr || IsFixtureType(objectType)) return;
  int level = a * GetBoundState(kCodeLevel) / 255;
  // The owner's state 0 dims the result further, and 255 stands in as no dimming. With full alpha,
  // level 128 and state 128 give 64.
  level = level * (owner_ != nullptr ? owner_->GetStateValue(0) : 255) / 255;
  if (level > 0) DrawDownlights(level, matrix, pass);
}

// ---------------------------------------------------------------- cones

int CPlanLayoutMesh::GetLightConeCount() {
  // Without a parent there are no cones, so DrawDownlights does nothing for a top-level mesh.
  if (parent_ == nullptr) return 0;
  if (parent_->objectType != 39) return 1;
  // Multiplied in 64 bits so that large parameters cannot overflow. The clamp to kMaxCones also
  // keeps DrawDownlights within its slots, and a negative product becomes 0.
  const int64_t product = int64_t{parent_->intParams[0]} * parent_->intParams[1];
  return static_cast<int>(std::clamp<int64_t>(product, 0, kMaxCones));
}

void CPlanLayoutMesh::FillLightConeRecord(int cone, PlanLightConeParams* r) {
  *r = PlanLightConeParams();
  // Positions written to the record are in the parent's frame; DrawDownlights moves them into the
  // plan. The values set here are defaults that the cases below partly replace.
  r->source = this;
  r->reach = 2.0f;
  r->startFade = 0.75f;
  r->endFade = 0.1f;
  r->colour = owner_ != nullptr ? static_cast<uint32_t>(owner_->GetViewParam(kParamLampColour)) : 0xFFFFFFFFu;
  r->halfAngle = 30.0f;
  r->rays = 16;
  const PlanBounds& box = GetBoundsCache();
  if (objectType == 40 && parent_ != nullptr) {
    // Raised to at least 1, so the remainder and division by n below cannot divide by zero.
    const int32_t n = std::max(parent_->intParams[0], 1);
    const int32_t m = std::max(parent_->intParams[1], 1);
    const float sx = parent_->floatParams[2];
    const float sy = parent_->floatParams[3];
    const float width = static_cast<float>(n - 1) * sx;
    const float depth = static_cast<float>(m - 1) * sy;
    r->sourceRadius = 0.07f;
    r->startFade = parent_->floatParams[4];
    r->endFade = parent_->floatParams[5];
    r->reach = parent_->floatParams[6];
    r->discMode = 1;
    r->z = box.valid ? box.minZ : 0.0f;
    // The grid is centred on the origin and filled row by row. With n = 3 and sx = 0.5 the width
    // is 1, so columns lie at -0.5, 0 and 0.5; cone 4 is column 1 of row 1. A single cone keeps
    // the record's default place.
    if (n > 1 || m > 1) {
      const int column = cone % n;
      const int row = cone / n;
      r->x = -width / 2 + static_cast<float>(column) * sx;
      r->y = -depth / 2 + static_cast<float>(row) * sy;
      r->discX = r->x;
      r->discY = r->y;
    }
    return;
  }
  // This lamp takes height and radius from its own parameters but fades and reach from its parent,
  // so that all lamps of one fixture share them.
  if (objectType == 38 && primitiveKind == 2) {
    r->z = floatParams[3];
    r->sourceRadius = floatParams[1];
    if (parent_ != nullptr) {
      r->startFade = parent_->floatParams[4];
      r->endFade = parent_->floatParams[5];
      r->reach = parent_->floatParams[6];
    }
    return;
  }
  // Any other mesh shines from the middle of the underside of its bounds, with fades and reach
  // from its own parameters.
  if (box.valid) {
    r->x = (box.minX + box.maxX) / 2;
    r->y = (box.minY + box.maxY) / 2;
    r->z = box.minZ;
  }
  r->sourceRadius = 0.07f;
  r->startFade = floatParams[4];
  r->endFade = floatParams[5];
  r->reach = floatParams[6];
}

// Builds each cone on its first lit draw and reuses it until its slot is emptied, so a moved
// fixture needs ReleaseDownlights before its cones follow.
void CPlanLayoutMesh::DrawDownlights(int level, const float* matrix, const CRenderPass* pass) {
  const int count = GetLightConeCount();
  if (level < 1 || count <= 0) return;
  // Cones are still tested against depth but do not write it, so they cannot hide one another or
  // what is drawn later. It must be switched back on before leaving.
  glDepthMask(GL_FALSE);
  for (int i = 0; i < count; ++i) {
    CRenderDownlight*& slot = downlights_[static_cast<size_t>(i)];
    if (slot == nullptr && owner_ != nullptr) {
      PlanLightConeParams record;
      FillLightConeRecord(i, &record);
      float cx = 0.0f, cy = 0.0f;
      if (parent_ != nullptr) {
        const PlanBounds& box = parent_->GetBoundsCache();
        if (box.valid) {
          cx = (box.minX + box.maxX) / 2;
          cy = (box.minY + box.maxY) / 2;
        }
        // The cone is built at its true place in the plan: turned about the parent's centre, then
        // moved by the offset. With centre 0, angle 90 and offset (5, 0), a record at (1, 0) goes
        // to (5, 1).
        RotateAbout(parent_->angle, cx, cy, &record.x, &record.y);
        record.x += parent_->offset[0];
        record.y += parent_->offset[1];
        record.z += parent_->offset[2];
      }
      slot = owner_->BuildDownlight(&record);
      if (slot != nullptr && parent_ != nullptr) {
        // The drawing matrix already holds the parent's move and turn, so the finished cone is
        // taken back to the parent's frame, or they would count twice. The steps run in reverse
        // order: (5, 1) goes to (0, 1), then to (1, 0).
        slot->Translate(-parent_->offset[0], -parent_->offset[1], -parent_->offset[2]);
        slot->Rotate(cx, cy, -parent_->angle);
      }
    }
    if (slot != nullptr) slot->Draw(level, matrix, pass);
  }
  glDepthMask(GL_TRUE);
}

// ---------------------------------------------------------------- highlight

void CPlanLayoutMesh::ToggleEdge(std::vector<uint32_t>* edges, uint32_t a, uint32_t b) {
  // Ordering the ends makes an edge match whichever way a triangle runs along it. A second toggle
  // removes the pair, so edges met an odd number of times remain.
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  for (size_t k = 0; k + 1 < edges->size(); k += 2) {
    if ((*edges)[k] == lo && (*edges)[k + 1] == hi) {
      edges->erase(edges->begin() + static_cast<std::ptrdiff_t>(k), edges->begin() + static_cast<std::ptrdiff_t>(k + 2));
      return;
    }
  }
  edges->push_back(lo);
  edges->push_back(hi);
}

std::vector<uint32_t> CPlanLayoutMesh::MakeOutlineEdges(const float* matrix) const {
  // ToggleEdge's result without its linear search: each pair keeps the slot of its last
  // insertion, and the pairs alive at the end come out in slot order.
  std::vector<uint64_t> slots;
  // A removed pair is only marked dead; erasing it would shift the slots that the map refers to.
  std::vector<bool> alive;
  std::unordered_map<uint64_t, size_t> where;
  auto toggle = [&](uint32_t a, uint32_t b) {
    // The smaller index goes in the high half and the larger in the low half, where the end of the
    // method unpacks them.
    const uint64_t key = (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    auto found = where.find(key);
    if (found != where.end()) {
      alive[found->second] = false;
      where.erase(found);
      return;
    }
    where.emplace(key, slots.size());
    slots.push_back(key);
    alive.push_back(true);
  };
  // Sized once up front, because project returns pointers into it and three are held at a time;
  // growing it would leave them dangling.
  std::vector<float> projected(positions_.size() / 3 * 2);
  std::vector<bool> done(positions_.size() / 3, false);
  auto project = [&](uint32_t i) {
    if (!done[i]) {
      float p[4] = {positions_[size_t{i} * 3], positions_[size_t{i} * 3 + 1], positions_[size_t{i} * 3 + 2], 1.0f};
      MatrixTransformVector4(matrix, p);
      projected[size_t{i} * 2] = p[0];
      projected[size_t{i} * 2 + 1] = p[1];
      done[i] = true;
    }
    return &projected[size_t{i} * 2];
  };
  for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
    const float* p0 = project(indices_[t]);
    const float* p1 = project(indices_[t + 1]);
    const float* p2 = project(indices_[t + 2]);
    // Before the division by w, so a triangle behind the eye is not turned round.
    const float cross = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
    // Keeps triangles that run counterclockwise after projection. Written as a negation, it also
    // drops zero area and NaN.
    if (!(cross > 0.0f)) continue;
    // An edge shared by two kept triangles cancels out. Triangles 0, 1, 2 and 0, 2, 3 both toggle
    // 0-2, leaving the four sides of the quad.
    toggle(indices_[t], indices_[t + 1]);
    toggle(indices_[t + 1], indices_[t + 2]);
    toggle(indices_[t + 2], indices_[t]);
  }
  std::vector<uint32_t> edges;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!alive[k]) continue;
    edges.push_back(static_cast<uint32_t>(slots[k] >> 32));
    edges.push_back(static_cast<uint32_t>(slots[k]));
  }
  return edges;
}

void CPlanLayoutMesh::DrawHighlight(int alpha, const float* renderMatrix, const float* planMatrix, float,
                                    float, float, int originX, int originY, int width, int height,
                                    int highlightMode) {
  if (planMatrix == nullptr) return;
  if (IsEditingBuild()) {
    DrawEditHighlight(alpha, renderMatrix, planMatrix, width, height, highlightMode);
    return;
  }
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(planMatrix) : planMatrix;
  if (binding() == nullptr) return;
  const int state = GetBoundState(kCodePressed);
  // Nothing is outlined unless pressed. The state also scales the alpha below, so the outline
  // fades as the state falls.
  if (state <= 0) return;
  // The lines are in window coordinates and hold only for this matrix and window size, so they are
  // made anew on each pressed draw.
  DropGLBuffer(&outlineBuffer_);
  outlineCount_ = 0;
  const std::vector<uint32_t> edges = MakeOutlineEdges(m);
  if (edges.empty()) return;
  std::vector<float> lines;
  lines.reserve(edges.size() * 3);
  for (uint32_t index : edges) {
    const float* v = &positions_[size_t{index} * 3];
    const PlanProjected p = ProjectVertex(v[0], v[1], v[2], m, originX, originY, width, height);
    lines.insert(lines.end(), {p.x, p.y, 0.0f});
  }
  outlineBuffer_ = UploadPlanArray(lines);
  if (outlineBuffer_ == -1) return;
  // Each entry is one line end: four edges give 8 vertices of three floats, hence the 12-byte
  // stride.
  outlineCount_ = static_cast<int>(edges.size());
  const int a = alpha * displayAlpha / 255;
  CShaderFill* fill = ShaderFill();
  if (fill != nullptr) {
    fill->Draw(nullptr, renderMatrix, a * state / 255, 0xFFFFFFu, outlineBuffer_, GL_LINES, outlineCount_,
               12, 0, 0);
  }
}

// ---------------------------------------------------------------- picking and touches

void CPlanLayoutMesh::GetPickTriangles(std::vector<float>* out) const {
  out->clear();
  if (!(IsTopLevel() && (flags & kFlagPickBox) && indices_.empty())) {
    out->reserve(indices_.size() * 3);
    for (uint32_t index : indices_) {
      const float* v = &positions_[size_t{index} * 3];
      out->insert(out->end(), {v[0], v[1], v[2]});
    }
    return;
  }
  // A fixture without triangles of its own is picked through a box of its current bounds
  // at its current offset, kept apart from the faces, the outline and the ray cut.
  if (!bounds_.valid) return;
  // The box is centred on the offset in x and y and stands on it in z; only the size of the bounds
  // is used. Bounds from -1 to 3 with offset 5 give 3 to 7.
  const float hx = (bounds_.maxX - bounds_.minX) / 2, hy = (bounds_.maxY - bounds_.minY) / 2;
  const float x0 = offset[0] - hx, x1 = offset[0] + hx, y0 = offset[1] - hy, y1 = offset[1] + hy;
  const float z0 = offset[2], z1 = offset[2] + (bounds_.maxZ - bounds_.minZ);
  const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  static const int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const auto& f : kFaces) {
    // Splits each four-cornered face into two triangles along its first diagonal, 12 for the whole
    // box.
    for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) out->insert(out->end(), {c[k][0], c[k][1], c[k][2]});
  }
}

int CPlanLayoutMesh::HitTest(int x, int y, const float* matrix, int originX, int originY, int width,
                             int height, float* depth) {
  if (IsEditingBuild()) return EditHitTest(x, y, matrix, originX, originY, width, height, depth);
  if (!(flags & kFlagPickable) || displayAlpha <= 0 || matrix == nullptr) return 0;
  // Called for its effect: GetPickTriangles is const and reads bounds_ directly, so the bounds
  // must be brought up to date first.
  if (IsTopLevel()) GetBoundsCache();
  float shifted[16];
  const float* m = matrix;
  if (levelOffset != 0.0f) {
    MatrixTranslate(0.0f, 0.0f, levelOffset, matrix, shifted);
    m = shifted;
  }
  // The level's lift is applied before the parent's transform. A top-level mesh skips its own
  // model matrix, since its pick box already includes the offset.
  if (parent_ != nullptr) m = parent_->GetModelMatrix(m);
  return HitTestPickTriangles(x, y, m, originX, originY, width, height, depth);
}

int CPlanLayoutMesh::OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX,
                                 int originY, int width, int height, int planeMode) {
  if (IsEditingBuild()) {
    return EditTouchDown(x, y, keyFlags, matrix, originX, originY, width, height, planeMode);
  }
  // The same call as OnPress makes for a press, so touch and programmatic presses behave alike.
  return AnimateAndSend(255, 10, 1, x, y);
}

int CPlanLayoutMesh::OnTouchUp(int x, int y, const float*, int, int, int, int) {
  // The configurator's mesh ends its drag and sends no device release.
  if (IsEditingBuild()) return EditTouchUp(x, y);
  return AnimateAndSend(0, 500, 0, x, y);
}

int CPlanLayoutMesh::OnPress(int pressed, int x, int y) {
  // Has no editing branch, unlike the touch methods. The value of pressed is passed on unchanged,
  // so a nonzero value other than 1 reaches AnimateAndSend.
  return pressed ? AnimateAndSend(255, 10, pressed, x, y) : AnimateAndSend(0, 500, pressed, x, y);
}

// ---------------------------------------------------------------- screen places

PlanScreenPoint CPlanLayoutMesh::GetScreenAnchor(const float* matrix, int, int, int width, int height) {
  PlanScreenPoint out;
  if (matrix == nullptr) return out;
  const PlanBounds& box = GetBoundsCache();
  // A child's bounds are in its parent's frame, so the parent's matrix places them; a top-level
  // mesh uses its own.
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : GetModelMatrix(matrix);
  ProjectToScreen((box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2, (box.minZ + box.maxZ) / 2, m,
                  width, height, &out);
  return out;
}

CKTRect CPlanLayoutMesh::GetScreenRect(const float* matrix, int, int, int width, int height) {
  if (matrix == nullptr) return CKTRect();
  float shifted[16];
  const float* base = matrix;
  if (levelOffset != 0.0f) {
    MatrixTranslate(0.0f, 0.0f, levelOffset, matrix, shifted);
    base = shifted;
  }
  std::vector<PlanScreenPoint> points;
  PlanScreenPoint p;
  // A type 45 is measured by twelve points on a circle with its first child's radius, so the
  // rectangle does not change as it spins. The offset is added by hand because base is not its
  // model matrix.
  if (objectType == 45 && !children_.empty()) {
    const float radius = children_[0]->floatParams[1];
    for (int degrees = 0; degrees < 360; degrees += 30) {
      const double a = degrees * kRadians;
      if (ProjectToScreen(static_cast<float>(offset[0] + radius * std::cos(a)),
                          static_cast<float>(offset[1] + radius * std::sin(a)), offset[2], base, width,
                          height, &p)) {
        points.push_back(p);
      }
    }
  } else {
    const PlanBounds& box = GetBoundsCache();
    const float* m = parent_ != nullptr ? parent_->GetModelMatrix(base) : GetModelMatrix(base);
    if (ProjectToScreen(box.minX, box.minY, box.minZ, m, width, height, &p)) points.push_back(p);
    if (ProjectToScreen(box.maxX, box.maxY, box.maxZ, m, width, height, &p)) points.push_back(p);
  }
  // Points that could not be projected were left out; if none remain, the default rectangle is
  // returned.
  if (points.empty()) return CKTRect();
  int minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const PlanScreenPoint& q : points) {
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  }
  // Both end pixels belong to the rectangle: 10 to 14 is 5 wide.
  return CKTRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// ---------------------------------------------------------------- ray cut

bool CPlanLayoutMesh::IntersectRayTriangle(const float* o, const float* d, const float* v0, const float* v1,
                                           const float* v2, float* t) {
  // The Möller–Trumbore test. u and v stay multiplied by det and are compared with det instead of
  // 1, so the one division is made only for rays that pass through the triangle.
  const float e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
  const float e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
  const float q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const float det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
  // Also false for NaN: triangles seen from behind do not stop rays.
  if (!(det >= 1e-6f)) return false;
  const float t0[3] = {o[0] - v0[0], o[1] - v0[1], o[2] - v0[2]};
  const float u = t0[0] * q[0] + t0[1] * q[1] + t0[2] * q[2];
  if (u < 0.0f || u > det) return false;
  const float r[3] = {t0[1] * e1[2] - t0[2] * e1[1], t0[2] * e1[0] - t0[0] * e1[2], t0[0] * e1[1] - t0[1] * e1[0]};
  const float v = d[0] * r[0] + d[1] * r[1] + d[2] * r[2];
  if (v < 0.0f || u + v > det) return false;
  const float distance = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
  // Hits at or behind the origin do not count. The distance is in lengths of d, and t is written
  // only on success.
  if (!(distance > 0.0f)) return false;
  *t = distance;
  return true;
}

float CPlanLayoutMesh::IntersectRay(CPlanLayoutEntity* source, float x, float y, const float* rayOrigin,
                                    const float* rayDirection, float bestDistance, const PlanBounds* footprint) {
  // The source is skipped together with its children, and a missing ray leaves the best distance
  // as it was.
  if (source == this || rayOrigin == nullptr || rayDirection == nullptr) return bestDistance;
  float o[3] = {rayOrigin[0], rayOrigin[1], rayOrigin[2]};
  float d[3] = {rayDirection[0], rayDirection[1], rayDirection[2]};
  PlanBounds box;
  const PlanBounds* area = footprint;
  if (IsTopLevel()) {
    const PlanBounds& own = GetBoundsCache();
    const float cx = (own.valid ? (own.minX + own.maxX) / 2 : 0.0f) + offset[0];
    const float cy = (own.valid ? (own.minY + own.maxY) / 2 : 0.0f) + offset[1];
    // A direction has no place, so it is only turned, about the origin.
    RotateAbout(-angle, 0.0f, 0.0f, &d[0], &d[1]);
    // Undoes GetModelMatrix: turn back about the placed centre first, then take off the offset.
    // With centre 0, offset (10, 0) and angle 90, the point (10, 1) goes to (11, 0), then (1, 0).
    RotateAbout(-angle, cx, cy, &x, &y);
    RotateAbout(-angle, cx, cy, &o[0], &o[1]);
    x -= offset[0];
    y -= offset[1];
    o[0] -= offset[0];
    o[1] -= offset[1];
    o[2] -= offset[2];
    if (footprint != nullptr && footprint->valid) {
      const float hw = (footprint->maxX - footprint->minX) / 2;
      const float hd = (footprint->maxY - footprint->minY) / 2;
      box = *footprint;
      // The footprint keeps its width and depth and is laid around the moved point without being
      // turned.
      box.minX = x - hw;
      box.maxX = x + hw;
      box.minY = y - hd;
      box.maxY = y + hd;
      box.minZ -= offset[2];
      box.maxZ -= offset[2];
      area = &box;
    }
  } else if (!BoxesOverlap(&GetBoundsCache(), footprint)) {
    // A child whose bounds miss the footprint is dropped before its triangles are tested; its own
    // children go with it.
    return bestDistance;
  }
  // A top-level mesh's own triangles are drawn with the level's matrix, not its model
  // matrix (a primitive has its offset in its positions): they meet the ray as given.
  const float* ownOrigin = IsTopLevel() ? rayOrigin : o;
  const float* ownDirection = IsTopLevel() ? rayDirection : d;
  for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
    float hit = 0.0f;
    if (IntersectRayTriangle(ownOrigin, ownDirection, &positions_[size_t{indices_[t]} * 3], &positions_[size_t{indices_[t + 1]} * 3],
                             &positions_[size_t{indices_[t + 2]} * 3], &hit) &&
        hit < bestDistance) {
      bestDistance = hit;
    }
  }
  for (CPlanLayoutMesh* child : children_) {
    // Children get the ray in this mesh's frame. Turning and moving do not change lengths, so
    // their distances compare directly with bestDistance, which can only shrink.
    bestDistance = std::min(bestDistance, child->IntersectRay(source, x, y, o, d, bestDistance, area));
  }
  return bestDistance;
}

int CPlanLayoutMesh::HitTestPickTriangles(int x, int y, const float* m, int originX, int originY,
                                          int width, int height, float* depth) {
  std::vector<float> triangles;
  GetPickTriangles(&triangles);
  bool hit = false;
  float best = std::numeric_limits<float>::infinity();
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // Every triangle is tested and the smallest depth wins, so the order of the triangles does not
  // matter.
  for (size_t t = 0; t + 8 < triangles.size(); t += 9) {
    PlanProjected v[3];
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      const float* p = &triangles[t + 3 * static_cast<size_t>(k)];
      v[k] = ProjectVertex(p[0], p[1], p[2], m, originX, originY, width, height);
      finite = finite && std::isfinite(v[k].x) && std::isfinite(v[k].y) && std::isfinite(v[k].z);
    }
    // A vertex whose projection is not finite would spoil the inside test and the depth, so its
    // whole triangle is left out.
    if (!finite || !PointInTriangle(fx, fy, v)) continue;
    const float d = TriangleDepth(fx, fy, v);
    if (!hit || d < best) best = d;
    hit = true;
  }
  // On a miss the caller's depth stays untouched; depth may be null if only the hit is wanted.
  if (hit && depth != nullptr) *depth = best;
  return hit ? 1 : 0;
}
