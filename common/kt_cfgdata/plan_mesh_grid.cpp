// The mesh grid: a video surface's picture warped onto the plan through control points.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_calls.h"
#include "gl_name_queue.h"
#include "gl_shape_vbo.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "render_object.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "tick_clock.h"
#include "video_metadata.h"
#include "surf.h"

namespace {

constexpr int kCountAssertLine = 140;
// Bits of the owner's visibilityMask, tested only outside the editing build. They are independent,
// so a level can show the picture, the thumbnails, both or neither.
constexpr uint32_t kMaskPicture = 0x2000;
constexpr uint32_t kMaskThumbnails = 0x8000;

// What a thumbnail needs of a metadata object, copied under the list's lock.
struct ThumbnailObject {
  int kind;
  // In thousandths of the picture's width and height.
  CKTRect box;
  // Serves twice: as the inset of the thumbnail inside its frame and as the radius of its rounded
  // corners.
  int border;
  int size;
};

// Shifts [lo, hi] to start at `min` when it starts below, then to end at `max` when it ends
// beyond (the second test wins).
template <typename T>
void ShiftInside(T* lo, T* hi, T min, T max) {
  // The length hi - lo is kept throughout: [-0.1, 0.3] in 0..1 becomes [0, 0.4]. An interval
  // longer than the range cannot fit, so it ends at `max` and starts below `min`: [-0.2, 1.2]
  // becomes [-0.4, 1].
  if (*lo < min) {
    *hi += min - *lo;
    *lo = min;
  }
  if (*hi > max) {
    *lo -= *hi - max;
    *hi = max;
  }
}

}  // namespace

CPlanLayoutMeshGrid::CPlanLayoutMeshGrid(CPlanLayout* owner, CPlanLayoutMesh* parent)
    : CPlanLayoutMesh(owner, parent, 1) {}

CPlanLayoutMeshGrid::~CPlanLayoutMeshGrid() {
  // The surface forgets the grid; it calls SetRenderSource(null) back on this object.
  if (CSurf* source = source_) {
    // Cleared first, so the call back from the surface meets a grid that no longer holds a source.
    source_ = nullptr;
    source->SetVideoSource(nullptr);
  }
  DropGLBuffer(&pictureBuffer_);
  DropGLBuffer(&overlayBuffer_);
}

// Lays out a flat, evenly spaced grid one unit wide and high around the origin, discarding the
// points that were there. With 2 columns the points get u = 0, 0.5, 1 and x = -0.5, 0, 0.5. A
// refused size leaves the old grid untouched.
bool CPlanLayoutMeshGrid::SetGridSize(uint32_t columns, uint32_t rows) {
  // Zero would divide by 0 in the point lookup and the picture.
  if (columns == 0 || rows == 0 || columns > kMaxCells || rows > kMaxCells) {
    LogError("WARN: mesh grid of %u x %u cells refused", columns, rows);
    return false;
  }
  columns_ = columns;
  rows_ = rows;
  // One more point than cells in each direction, row after row: point (i, j) sits at j * (columns
  // + 1) + i. GetPoint and MakePictureVertices index with the same formula.
  points_.assign(size_t{columns + 1} * (rows + 1), ControlPoint());
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      ControlPoint& p = points_[j * (columns + 1) + i];
      p.u = static_cast<float>(i) / static_cast<float>(columns);
      p.v = static_cast<float>(j) / static_cast<float>(rows);
      p.x = p.u - 0.5f;
      p.y = p.v - 0.5f;
      p.z = 0.0f;
      p.flags = 0;
    }
  }
  // The buffer's vertices came from the old points; DrawPicture makes new ones when it finds -1.
  DropGLBuffer(&pictureBuffer_);
  return true;
}

// Finds where the picture position (u, v) lands on the plan by blending the four control points
// around it bilinearly. The cell comes from even spacing, not from the points' own u and v. With 4
// columns, u = 0.3 gives du = 0.25, column 1 and fu = 0.05 / 0.25 = 0.2.
Vector3 CPlanLayoutMeshGrid::GetPoint(float u, float v) const {
  Vector3 out = {0.0f, 0.0f, 0.0f};
  // std::clamp lets NaN through and converting NaN to int is undefined, so non-finite input leaves
  // here with the origin.
  if (columns_ == 0 || rows_ == 0 || !std::isfinite(u) || !std::isfinite(v)) return out;
  const float du = 1.0f / static_cast<float>(columns_);
  const float dv = 1.0f / static_cast<float>(rows_);
  const int i = static_cast<int>(std::clamp(u / du, 0.0f, static_cast<float>(columns_)));
  const int j = static_cast<int>(std::clamp(v / dv, 0.0f, static_cast<float>(rows_)));
  const float fu = std::fmod(u, du) / du;
  const float fv = std::fmod(v, dv) / dv;
  auto at = [this](int a, int b) {
    Vector3 p = {0.0f, 0.0f, 0.0f};
    if (a < 0 || b < 0 || a > static_cast<int>(columns_) || b > static_cast<int>(rows_)) return p;
    const ControlPoint& c = points_[static_cast<size_t>(b) * (columns_ + 1) + static_cast<size_t>(a)];
    // The scale applies to x and y only. MakePictureVertices scales the same way, so both agree at
    // the control points.
    p = {c.x * scaleX, c.y * scaleY, c.z};
    return p;
  };
  const Vector3 p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1), p11 = at(i + 1, j + 1);
  // a lies on the cell's edge j + 1 and b on its edge j, each blended by fu; fv then leads from b
  // to a.
  const Vector3 a = {p01.x + (p11.x - p01.x) * fu, p01.y + (p11.y - p01.y) * fu, p01.z + (p11.z - p01.z) * fu};
  const Vector3 b = {p00.x + (p10.x - p00.x) * fu, p00.y + (p10.y - p00.y) * fu, p00.z + (p10.z - p00.z) * fu};
  out = {b.x + (a.x - b.x) * fv, b.y + (a.y - b.y) * fv, b.z + (a.z - b.z) * fv};
  return out;
}

// ---------------------------------------------------------------- file and controller

bool CPlanLayoutMeshGrid::ReadBody(CKTFile& file, int version, int mode) {
  if (!CPlanLayoutMesh::ReadBody(file, version, mode)) return false;
  uint32_t columns = 0, rows = 0;
  float sx = 1.0f, sy = 1.0f;
  if (!file.Read32(&columns) || !file.Read32(&rows) || !file.Read32(&sx) || !file.Read32(&sy)) return false;
  // Sizes points_ for the loop below and drops the old picture buffer. The scales are assigned
  // only once the counts are accepted.
  if (!SetGridSize(columns, rows)) return false;
  scaleX = sx;
  scaleY = sy;
  for (ControlPoint& p : points_) {
    if (!file.Read32(&p.u) || !file.Read32(&p.v) || !file.Read32(&p.x) || !file.Read32(&p.y) ||
        !file.Read32(&p.z) || !file.Read32(&p.flags)) {
      return false;
    }
  }
  return true;
}

// Has to keep the order ReadBody expects: base body, counts, scales, then u and v ahead of x, y, z
// and flags for each point.
bool CPlanLayoutMeshGrid::WriteBody(CKTFile& file, int version, int mode) {
  if (!CPlanLayoutMesh::WriteBody(file, version, mode)) return false;
  if (!file.Write32(columns_) || !file.Write32(rows_) || !file.Write32(scaleX) || !file.Write32(scaleY)) {
    return false;
  }
  for (const ControlPoint& p : points_) {
    if (!file.Write32(p.u) || !file.Write32(p.v) || !file.Write32(p.x) || !file.Write32(p.y) ||
        !file.Write32(p.z) || !file.Write32(p.flags)) {
      return false;
    }
  }
  return true;
}

// Direction 2 takes the geometry from a message and 3 puts it into one; other values stop at the
// base class. Points travel as x, y, z, u, v, flags here, unlike the file's order.
void CPlanLayoutMeshGrid::ExchangeGeometry(CKTMSG& message, int direction) {
  CPlanLayoutMesh::ExchangeGeometry(message, direction);
  if (direction == 2) {
    const float sx = message.ReadFloat();
    const float sy = message.ReadFloat();
    const uint32_t count = message.ReadU32();
    if (message.HasError()) {
      LogError("WARN: mesh grid %d geometry too short", id);
      return;
    }
    // A message can move points but not change the number of cells. Comparing the count first also
    // bounds the allocation below.
    if (count != points_.size()) {
      ReportAssertion("mesh_grid", kCountAssertLine, 1);
      return;
    }
    // Read into a copy, so a message cut short leaves the scales and points as they were.
    std::vector<ControlPoint> points(count);
    for (ControlPoint& p : points) {
      p.x = message.ReadFloat();
      p.y = message.ReadFloat();
      p.z = message.ReadFloat();
      p.u = message.ReadFloat();
      p.v = message.ReadFloat();
      p.flags = message.ReadU32();
    }
    if (message.HasError()) {
      LogError("WARN: mesh grid %d points cut short", id);
      return;
    }
    scaleX = sx;
    scaleY = sy;
    points_ = std::move(points);
    DropGLBuffer(&pictureBuffer_);
  } else if (direction == 3) {
    message.WriteFloat(scaleX);
    message.WriteFloat(scaleY);
    message.WriteI32(static_cast<int32_t>(points_.size()));
    for (const ControlPoint& p : points_) {
      for (float value : {p.x, p.y, p.z, p.u, p.v}) message.WriteFloat(value);
      message.WriteI32(static_cast<int32_t>(p.flags));
    }
    selection &= ~0x58u;
  }
}

// ---------------------------------------------------------------- drawing

std::vector<float> CPlanLayoutMeshGrid::MakePictureVertices(float uRatio, float vRatio) const {
  std::vector<float> out;
  // The negated test catches NaN as well; one unusable ratio resets both.
  if (!(uRatio > 0.0f && vRatio > 0.0f)) uRatio = vRatio = 1.0f;
  out.reserve(size_t{columns_} * rows_ * 36);
  for (uint32_t i = 0; i < columns_; ++i) {
    for (uint32_t j = 0; j < rows_; ++j) {
      const uint32_t cells[6][2] = {{i, j}, {i, j + 1}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i + 1, j}};
      for (const auto& c : cells) {
        const ControlPoint& p = points_[c[1] * (columns_ + 1) + c[0]];
        out.insert(out.end(), {p.x * scaleX, p.y * scaleY, p.z, p.u * uRatio, p.v * vRatio,
                               (p.flags & 1u) ? 0.0f : 1.0f});
      }
    }
  }
  return out;
}

void CPlanLayoutMeshGrid::DrawPicture(CRenderObject* object, const float* matrix, const CRenderPass* pass,
                                      int alpha) {
  int width = 0, height = 0;
  object->GetSize(&width, &height);
  const float uRatio = object->GetScaleU(), vRatio = object->GetScaleV();
  int uBits = 0, vBits = 0;
  std::memcpy(&uBits, &uRatio, sizeof uBits);
  std::memcpy(&vBits, &vRatio, sizeof vBits);
  // The key the vertex buffer was built for. Ratios are compared by their bits, so a NaN equals
  // itself and does not force a rebuild on each draw.
  const int sizes[4] = {width, height, uBits, vBits};
  if (!std::equal(sizes, sizes + 4, pictureSize_)) {
    DropGLBuffer(&pictureBuffer_);
    std::copy(sizes, sizes + 4, pictureSize_);
  }
  if (pictureBuffer_ == -1) {
    const std::vector<float> vertices = MakePictureVertices(uRatio, vRatio);
    if (vertices.empty()) return;
    pictureBuffer_ = UploadPlanArray(vertices);
    if (pictureBuffer_ == -1) return;
    pictureCount_ = static_cast<int>(vertices.size() / 6);
  }
  // 255 is full strength for either alpha: 128 and 128 give 128 * 128 / 255 = 64.
  object->Draw(pass, matrix, alpha * displayAlpha / 255, pictureBuffer_, pictureCount_, 1);
}

void CPlanLayoutMeshGrid::DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int) {
  if (matrix == nullptr) return;
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : matrix;
  // Handled ahead of the returns for a missing source, so the geometry is rebuilt even when no
  // picture can be drawn. The picture buffer is refilled later, by DrawPicture.
  if (flags & kPlanFlagStaleBuffers) {
    DropGLBuffer(&lineBuffer_);
    DropGLBuffer(&pictureBuffer_);
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
    BuildGeometry();
  }
  if (IsEditingBuild()) {
    // The configurator draws the picture through the cells whatever the level's mask says,
    // then its grid lines over it.
    if (source_ != nullptr) {
      source_->ReleaseVideoFrame();
      CRenderObject* object = source_->GetRenderObject();
      if (object != nullptr) DrawPicture(object, m, pass, alpha);
    }
    DrawGridLines(m, pass);
    return;
  }
  if (source_ == nullptr) return;
  source_->ReleaseVideoFrame();
  CRenderObject* object = source_->GetRenderObject();
  if (object == nullptr) return;
  // Without an owner the mask is 0 and nothing is drawn. The thumbnails come after the picture
  // because they lie on top of it.
  const uint32_t mask = owner_ != nullptr ? owner_->visibilityMask : 0;
  if (mask & kMaskPicture) DrawPicture(object, m, pass, alpha);
  if (mask & kMaskThumbnails) DrawThumbnails(object, static_cast<CVideoMetaData*>(source_->GetVideoSource()), m, pass, alpha);
}

// Works in stages: rounded shapes first mark stencil bit 0 with colours switched off while the
// quads are collected, then a single draw puts the picture into all quads, kept only where the
// mark is set. The coloured frames come last.
void CPlanLayoutMeshGrid::DrawThumbnails(CRenderObject* object, CVideoMetaData* meta, const float* matrix,
                                         const CRenderPass* pass, int alpha) {
  if (meta == nullptr || g_pMainWnd == nullptr) return;
  const uint32_t now = platform::GetTickCount32();
  // The stream thread changes the list: what is drawn is copied out under its lock.
  std::vector<ThumbnailObject> objects;
  int firstBorder = 0;
  bool first = true;
  meta->ForEach([&](CVideoMetaObject* o) {
    // Taken from the first object of the list even if that one shows no thumbnail; all frames are
    // drawn with this radius.
    if (first) firstBorder = o->GetCornerRadius();
    first = false;
    const int kind = o->GetValue();
    if ((kind != 1 && kind != 2 && kind != 14) || o->GetThumbnail() == 0) return;
    objects.push_back({kind, o->GetDisplayRect(now), o->GetCornerRadius(), o->GetThumbnailSize()});
  });
  // Still true only when the list is empty. Leaving here comes before any GL state is changed.
  if (first) return;
  if (overlay_.empty()) overlay_.assign(size_t{kOverlayVertices} * 5, 0.0f);
  glDepthMask(GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  // glClear obeys the stencil mask, so the mask must be set first; only bit 0 is cleared.
  glStencilMask(1);
  glClear(GL_STENCIL_BUFFER_BIT);
  Matrix4 screen;
  g_pMainWnd->GetViewTransform(screen);
  const CKTRect window = g_pMainWnd->GetRect(pass != nullptr ? pass->layout : g_pMainWnd->GetLayoutIndex());
  const float width = static_cast<float>(window.width), height = static_cast<float>(window.height);
  int pictureWidth = 0, pictureHeight = 0;
  object->GetSize(&pictureWidth, &pictureHeight);
  struct Frame {
    int kind;
    float x, y, side;
  };
  std::vector<Frame> frames;
  int count = 0;
  CShaderRoundRect* round = ShaderRoundRect();
  for (const ThumbnailObject& o : objects) {
    if (count + 6 > kOverlayVertices || pictureWidth <= 0 || pictureHeight <= 0) break;
    const float cu = static_cast<float>(o.box.x + o.box.width / 2) / 1000.0f;
    const float cv = static_cast<float>(o.box.y + o.box.height / 2) / 1000.0f;
    const Vector3 place = GetPoint(cu, cv);
    const PlanProjected at = ProjectPointToScreen(place.x, place.y, place.z, matrix, width, height);
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) continue;
    // The crop is a square 10% larger than the box's longer side in picture pixels. A box of 100 x
    // 100 in a 1920 x 1080 picture gives 192 and 108, so the side is 192 * 110 / 100 = 211.
    const int64_t pw = int64_t{o.box.width} * pictureWidth / 1000;
    const int64_t ph = int64_t{o.box.height} * pictureHeight / 1000;
    const float side = static_cast<float>(std::max(pw, ph) * 110 / 100);
    float u0 = cu - side / static_cast<float>(pictureWidth) / 2, u1 = cu + side / static_cast<float>(pictureWidth) / 2;
    float v0 = cv - side / static_cast<float>(pictureHeight) / 2, v1 = cv + side / static_cast<float>(pictureHeight) / 2;
    // At the picture's edge the crop slides inward instead of shrinking, which keeps the
    // thumbnail's scale.
    ShiftInside(&u0, &u1, 0.0f, 1.0f);
    ShiftInside(&v0, &v1, 0.0f, 1.0f);
    const float s = static_cast<float>(o.size);
    float x0 = at.x - s / 2, x1 = x0 + s, y0 = at.y - s / 2, y1 = y0 + s;
    ShiftInside(&x0, &x1, 0.0f, width);
    ShiftInside(&y0, &y1, 0.0f, height);
    if (round != nullptr) {
      Matrix4 corner;
      MatrixTranslate(x0 + static_cast<float>(o.border), y0 + static_cast<float>(o.border), 0.0f, screen, corner);
      round->DrawShape(nullptr, corner, o.size - 2 * o.border, o.size - 2 * o.border, o.border);
    }
    // Thumbnails past the sixteenth are still drawn, but without a frame.
    if (frames.size() < 16) frames.push_back({o.kind, x0, y0, s});
    const float quad[6][4] = {{x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1},
                              {x0, y0, u0, v0}, {x1, y1, u1, v1}, {x1, y0, u1, v0}};
    for (const auto& q : quad) {
      float* v = &overlay_[static_cast<size_t>(count) * 5];
      v[0] = q[0];
      v[1] = q[1];
      v[2] = 1.0f;
      v[3] = q[2];
      v[4] = q[3];
      ++count;
    }
  }
  if (count > 0) {
    if (overlayBuffer_ == -1) {
      const unsigned name = GLGenBuffer();
      if (name != 0) {
        overlayBuffer_ = static_cast<int>(name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        // Uploads the whole array, not just the vertices in use, so the buffer is large enough for
        // the partial updates of later draws.
        GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(overlay_.size() * sizeof(float)), overlay_.data(),
                     GL_DYNAMIC_DRAW);
      }
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(overlayBuffer_));
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * 5 * sizeof(float)), overlay_.data());
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // From here the stencil is only read: pixels pass where a rounded shape left 1, and the zero
    // mask keeps the marks unchanged.
    glStencilFunc(GL_EQUAL, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (overlayBuffer_ != -1) object->Draw(nullptr, screen, alpha, overlayBuffer_, count, 0);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    if (round != nullptr) {
      for (const Frame& f : frames) {
        const uint32_t colour = VideoMetaKindColor(f.kind) | 0xFF000000u;
        CRoundRectVBO box;
        box.Update(static_cast<int>(f.side), static_cast<int>(f.side), firstBorder, colour, colour, 1, 0, 0, -1);
        Matrix4 corner;
        MatrixTranslate(f.x, f.y, 0.0f, screen, corner);
        CCircleDims shape;
        shape.outerRadius = firstBorder;
        shape.thickness = 2;
        shape.outerFade = 1;
        shape.innerFade = 1;
        round->DrawVBOColor(nullptr, corner, alpha, &shape, &box, 0);
      }
    }
    glEnable(GL_DEPTH_TEST);
  }
  // Also reached when no thumbnail was placed, so the stencil test is switched off here too. These
  // are fixed values, not saved ones: the caller finds colour and depth writes on.
  glDisable(GL_STENCIL_TEST);
  glStencilMask(~0u);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
}
