/*
 * Draws a reference picture and two anchor crosses under the plan matrix and lets each be dragged
 * by square handles of a fixed screen size. A decoded picture is first cut into bands of rows, one
 * texture and one quad each, uploaded one band a frame; while m_picture is set the upload still
 * runs, and nothing is drawn until the last row is in. Both drags follow the same path: touch down
 * stores the world point on the floor and the starting values, each move works from those, and the
 * end only clears the mode. Buffers are released through the graphic store's queue, as are
 * textures unless the context is lost or there is no store.
 */
#include "plan_ref_image.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gl_calls.h"
#include "graphstore.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_edit.h"
#include "plan_geometry.h"
#include "plan_layout.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr float kHandleRadius = 3.0f;
constexpr uint32_t kAnchorColours[2] = {0x800000ffu, 0x8000ff00u};
constexpr uint32_t kCrossColours[2] = {0x0000FFu, 0x00FF00u};
// 524288 pixels: a picture 4000 wide uploads 524288 / 4000 = 131 rows a frame, so 3000 rows take
// 23 frames, the last with 118 rows.
constexpr int kUploadPixelsPerFrame = 1 << 19;

float HandleSide() { return CPlanLayoutEntity::Scaled(20); }

bool Finite(float v) { return std::isfinite(v); }

// The projected point is the centre of the square, so half a side is taken off both ways.
CFloatRect SquareAround(const PlanProjected& p, float side) {
  return CFloatRect(p.x - side / 2.0f, p.y - side / 2.0f, side, side);
}

}  // namespace

// The earlier binding is read before the upload and put back after it, so callers may upload in
// the middle of drawing without disturbing what is bound.
int UploadPlanStaticBuffer(const float* vertices, int bytes) {
  const unsigned buffer = GLGenBuffer();
  if (buffer == 0) return -1;
  GLint previous = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  GLBufferData(GL_ARRAY_BUFFER, bytes, vertices, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
  return static_cast<int>(buffer);
}

// Without a store the name is only forgotten. The -1 makes a second call on the same field do
// nothing, so destructors may call this whether or not a buffer was ever made.
void QueuePlanBufferDelete(int* name) {
  if (*name != -1 && g_pGraphicStore != nullptr) g_pGraphicStore->QueueDeleteBuffer(*name);
  *name = -1;
}

bool RefPointOnFloor(const float* plan, int width, int height, int x, int y, float* out) {
  return CPlanLayoutEntity::UnprojectToPlane(plan, width, height, x, y, 0, 0.0f, out);
}

// ---------------------------------------------------------------- picture

CRefImage::CRefImage(CRGBBuf* picture, const RefImagePlacement& placement, std::vector<uint8_t> jpeg)
    : m_picture(picture), m_placement(placement), m_start(placement), m_jpeg(std::move(jpeg)) {
  // The size is copied because Draw deletes the picture once it is uploaded, while the handles,
  // the quads and IsPlaced still need width and height. Without a picture both stay 0 and the
  // image counts as not placed.
  if (m_picture != nullptr) {
    m_width = static_cast<unsigned>(m_picture->GetWidth());
    m_height = static_cast<unsigned>(m_picture->GetHeight());
  }
}

// A picture whose upload never finished is still held here; after a finished one m_picture is null
// and the delete does nothing.
CRefImage::~CRefImage() {
  DropBands(false);
  delete m_picture;
}

// Ends this object's hold on a texture in one of three ways: forgotten and released when its
// context is lost, handed to the store's queue when there is one, else released at once. The
// caller must drop its own pointer afterwards.
void CRefImage::DropTexture(CRGBDIB* texture, bool contextLost) {
  if (contextLost) {
    texture->ForgetGL();
    // Its names are gone; the object itself is deleted here, on the UI thread.
    texture->Release();
  } else if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteRenderObject(texture);
  } else {
    texture->Release();
  }
}

void CRefImage::DropBands(bool contextLost) {
  for (Band& band : m_bands) {
    DropTexture(band.texture, contextLost);
    // After a lost context the quad names are not queued: the new context may have given the same
    // number to another buffer, which the queue would then delete.
    if (!contextLost) QueuePlanBufferDelete(&band.quad);
  }
  m_bands.clear();
  for (CRGBDIB* texture : m_spare) DropTexture(texture, contextLost);
  m_spare.clear();
}

// Leaves the old picture with neither bands nor spares, so its destructor cannot release a texture
// that now belongs here. A call with itself is refused, as it would empty its own bands.
void CRefImage::TakeTexturesOf(CRefImage* old) {
  if (old == nullptr || old == this) return;
  std::vector<CRGBDIB*> taken;
  for (Band& band : old->m_bands) {
    // Quads are not reused: their vertices hold the old picture's band heights and proportions.
    QueuePlanBufferDelete(&band.quad);
    taken.push_back(band.texture);
  }
  old->m_bands.clear();
  // The list is appended in reverse because UploadNextBand takes from the back. Old bands A, B, C
  // and a spare S arrive as S, C, B, A, so band 0 gets A, band 1 gets B, and S goes last.
  taken.insert(taken.end(), old->m_spare.begin(), old->m_spare.end());
  old->m_spare.clear();
  // The first band takes the first band's texture (the same rows for the same width).
  m_spare.insert(m_spare.end(), taken.rbegin(), taken.rend());
}

int CRefImage::GetTexture() const { return GetBandTexture(0); }

// An index outside the bands gives -1, the same answer as no texture, so callers need no check of
// their own.
int CRefImage::GetBandTexture(int band) const {
  return band >= 0 && band < GetBandCount() ? m_bands[static_cast<size_t>(band)].texture->GetTexture() : -1;
}

// A placement with a NaN or an infinite number counts as not placed. Draw, DrawHandles and
// OnTouchDown all ask this first; it also keeps the width out of zero for the proportions that
// Draw divides by.
bool CRefImage::IsPlaced() const {
  return Finite(m_placement.x) && Finite(m_placement.y) && Finite(m_placement.z) &&
         Finite(m_placement.rotation) && Finite(m_placement.scale) && m_width > 0 && m_height > 0;
}

// Finds the handle's point in the picture's own axes, turns it with the picture, moves it to the
// centre and projects it. With 4000 x 3000 pixels and scale 8 the move handle lies at (0, 0), the
// scale handle at (4, 0) and the rotate handle at the corner (4, 3). The square's side is in
// pixels, so zooming the plan does not change it.
CFloatRect CRefImage::GetHandleRect(int kind, const float* plan, int width, int height) const {
  const float aspect = m_width > 0 ? static_cast<float>(m_height) / static_cast<float>(m_width) : 0.0f;
  float offset[2] = {0.0f, 0.0f};
  if (kind == kHandleRotate) {
    offset[0] = m_placement.scale / 2.0f;
    offset[1] = aspect * m_placement.scale / 2.0f;
  } else if (kind == kHandleScale) {
    offset[0] = m_placement.scale / 2.0f;
  }
  RotatePoint2DFloats(m_placement.rotation, offset);
  const PlanProjected p =
      ProjectPointToScreen(m_placement.x + offset[0], m_placement.y + offset[1], m_placement.z, plan,
                           static_cast<float>(width), static_cast<float>(height));
  return SquareAround(p, HandleSide());
}

void CRefImage::DrawHandles(const float* overlay, const float* plan, int width, int height) {
  if (!IsPlaced() || plan == nullptr || width <= 0 || height <= 0) return;
  static const struct {
    int kind;
    int image;
  } kHandles[] = {{kHandleMove, kPlanImageMove}, {kHandleScale, kPlanImageSize}, {kHandleRotate, kPlanImageRotate}};
  for (const auto& handle : kHandles) {
    const CFloatRect r = GetHandleRect(handle.kind, plan, width, height);
    DrawRoundRectFill(overlay, r.x, r.y, r.width, r.height, kHandleRadius, kHandleColour);
    DrawIcon(overlay, r.x, r.y, r.width, r.height, handle.image);
  }
}

// Returns 1 when a drag begins, else 0 so that the touch can go to something else.
int CRefImage::OnTouchDown(int x, int y, const float* plan, int width, int height) {
  if (!IsPlaced() || plan == nullptr || width <= 0 || height <= 0) return 0;
  // The order decides between overlapping squares: on a picture that is small on the screen the
  // move handle wins over the other two.
  for (int kind : {kHandleMove, kHandleRotate, kHandleScale}) {
    if (!GetHandleRect(kind, plan, width, height).ContainsPoint(static_cast<float>(x), static_cast<float>(y))) {
      continue;
    }
    float world[3];
    // A handle whose ray misses the floor cannot be dragged along it.
    if (!RefPointOnFloor(plan, width, height, x, y, world)) return 0;
    // The touched point is kept, not the handle's centre, so the picture does not jump when the
    // finger lands off the centre.
    for (int i = 0; i < 3; ++i) m_startWorld[i] = world[i];
    m_dragMode = kind;
    m_start = m_placement;
    return 1;
  }
  return 0;
}

// Each move is worked out from m_start and the whole way since touch down, not from the last move,
// so lost or repeated moves cause no drift. A ray that misses the floor still returns 1: the drag
// goes on and the placement keeps its last value.
int CRefImage::DragTo(int x, int y, const float* plan, int width, int height) {
  if (m_dragMode == 0) return 0;
  float w[3];
  if (!RefPointOnFloor(plan, width, height, x, y, w)) return 1;
  const float dx = w[0] - m_startWorld[0];
  const float dy = w[1] - m_startWorld[1];
  switch (m_dragMode) {
    case kHandleMove:
      m_placement.x = m_start.x + dx;
      m_placement.y = m_start.y + dy;
      break;
    case kHandleRotate: {
      // Both angles are seen from the centre at touch down. With the centre at (0, 0), a touch at
      // (1, 0) and the finger now at (0, 1), 90 degrees are added. The angle may jump by a whole
      // turn behind the centre, which leaves the picture looking the same.
      const double a0 = std::atan2(m_startWorld[1] - m_start.y, m_startWorld[0] - m_start.x);
      const double a1 = std::atan2(w[1] - m_start.y, w[0] - m_start.x);
      m_placement.rotation = static_cast<float>(m_start.rotation + (a1 - a0) * kDegreesPerRadian);
      break;
    }
    case kHandleScale:
      // Only the world x change counts, whatever the rotation; nothing is clamped.
      m_placement.scale = m_start.scale + dx;
      break;
    default:
      break;
  }
  CPlanLayoutEntity::RequestRedraw();
  return 1;
}

// The placement stays as the last move left it; the result tells whether a drag was running.
int CRefImage::EndDrag() {
  if (m_dragMode == 0) return 0;
  m_dragMode = 0;
  return 1;
}

void CRefImage::ForgetGL() { DropBands(true); }

// Progress is kept in m_bands alone: the next band starts where the last one ends. If the band's
// buffer cannot be made nothing is added, so the next frame tries the same rows again. m_picture
// must not be null.
void CRefImage::UploadNextBand() {
  const int firstRow = m_bands.empty() ? 0 : m_bands.back().firstRow + m_bands.back().rows;
  const int width = m_picture->GetWidth();
  const int bytesPerPixel = m_picture->GetBytesPerPixel();
  // A band has at least one row even when the picture is wider than the pixel budget, else the
  // upload would never advance; the last band takes only the rows that remain.
  const int rows = std::min(std::max(1, kUploadPixelsPerFrame / std::max(1, width)), m_picture->GetHeight() - firstRow);
  if (rows <= 0) return;
  auto* part = new CRGBBuf(width, rows, bytesPerPixel);
  if (!part->IsValid()) {
    delete part;
    return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  for (int r = 0; r < rows; ++r) {
    // The pitch counts pixels, hence the factor bytesPerPixel. Source and copy are each stepped by
    // their own pitch and only the visible width is copied, since the two may pad their rows
    // differently.
    std::memcpy(part->GetBlock() + static_cast<size_t>(r) * part->GetPitch() * bytesPerPixel,
                m_picture->GetBlock() + static_cast<size_t>(firstRow + r) * m_picture->GetPitch() * bytesPerPixel,
                rowBytes);
  }
  Band band;
  if (!m_spare.empty()) {
    // Of the same size it takes the rows in place; else it makes its texture anew.
    band.texture = m_spare.back();
    m_spare.pop_back();
  } else {
    band.texture = new CRGBDIB();
  }
  band.texture->SetRGBBuf(part);
  band.texture->UpdateGL();
  band.firstRow = firstRow;
  band.rows = rows;
  m_bands.push_back(band);
}

// While the picture is held each call uploads one more band and returns; the call that brings the
// last row goes on and draws. After a lost context there are neither bands nor picture, and
// nothing is drawn.
void CRefImage::Draw(const float* plan) {
  if (plan == nullptr || !IsPlaced()) return;
  if (m_picture != nullptr) {
    // Half a megapixel a frame: a 4000 x 3000 picture arrives over two dozen frames, none of
    // them long, and is drawn once whole.
    UploadNextBand();
    const int uploaded = m_bands.empty() ? 0 : m_bands.back().firstRow + m_bands.back().rows;
    if (uploaded < m_picture->GetHeight()) return;
    // From here a null m_picture marks the upload as finished. Spares are dropped only now because
    // any of the bands before could still have taken one.
    delete m_picture;
    m_picture = nullptr;
    for (CRGBDIB* texture : m_spare) DropTexture(texture, false);
    m_spare.clear();
  }
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr || m_bands.empty() || m_height == 0) return;
  // The quads together are one unit wide and centred on the origin, so they are scaled, then
  // turned about their centre, then moved. Another order would turn the picture about the plan's
  // origin.
  Matrix4 moved, turned, model;
  MatrixTranslate(m_placement.x, m_placement.y, m_placement.z, plan, moved);
  MatrixRotateZ(m_placement.rotation, moved, turned);
  MatrixScale(m_placement.scale, m_placement.scale, 1.0f, turned, model);
  const float a = static_cast<float>(m_height) / static_cast<float>(m_width);
  for (Band& band : m_bands) {
    if (band.quad == -1) {
      // Row 0 of the picture lies at -a/2, as the whole picture's quad had it.
      const float y0 = -a / 2 + a * static_cast<float>(band.firstRow) / static_cast<float>(m_height);
      // With 3000 rows of 4000 pixels a is 0.75; the band of rows 131 to 261 runs from -0.34225 to
      // -0.3095. The next band computes its upper edge from the same row number, so no gap opens
      // between them.
      const float y1 = -a / 2 + a * static_cast<float>(band.firstRow + band.rows) / static_cast<float>(m_height);
      const float u = band.texture->GetScaleU();
      const float quad[6][5] = {{-0.5f, y0, 0, 0, 0}, {-0.5f, y1, 0, 0, 1}, {0.5f, y1, 0, u, 1},
                                {-0.5f, y0, 0, 0, 0}, {0.5f, y1, 0, u, 1},  {0.5f, y0, 0, u, 0}};
      band.quad = UploadPlanStaticBuffer(&quad[0][0], static_cast<int>(sizeof(quad)));
      // Without a buffer the rest of the bands wait for the next frame, which tries again because
      // quad is still -1.
      if (band.quad == -1) return;
    }
    if (band.texture->GetTexture() < 0) continue;
    // The factors GL_ONE and GL_ONE_MINUS_SRC_ALPHA blend colours as already multiplied by their
    // alpha.
    shader->Draw(nullptr, model, 255, band.quad, band.texture->GetTexture(), GL_TRIANGLES, 6, GL_ONE,
                 GL_ONE_MINUS_SRC_ALPHA, 0);
  }
}

// ---------------------------------------------------------------- anchors

CRefAnchor::CRefAnchor(CRefAnchorLevelSource* source, int index) : m_source(source), m_index(index) {}

CRefAnchor::~CRefAnchor() { QueuePlanBufferDelete(&m_cross); }

// Asked anew at each use and never stored, so an anchor holds no pointer to a level that has been
// deleted.
CPlanLayout* CRefAnchor::Level() const { return m_source != nullptr ? m_source->GetAnchorLevel() : nullptr; }

// referenceLine holds the two points one after the other as x, y, x, y: anchor 0 reads elements 0
// and 1, anchor 1 reads 2 and 3. The index check keeps other indices from reading past them.
void CRefAnchor::GetPoint(float* out) const {
  out[0] = out[1] = out[2] = 0.0f;
  CPlanLayout* level = Level();
  if (level == nullptr || (m_index != 0 && m_index != 1)) return;
  out[0] = level->referenceLine[m_index * 2];
  out[1] = level->referenceLine[m_index * 2 + 1];
}

// A stored point that is not finite counts as no point: it has no handle, no cross and cannot be
// touched.
bool CRefAnchor::HasPoint() const {
  if (Level() == nullptr) return false;
  float p[3];
  GetPoint(p);
  return Finite(p[0]) && Finite(p[1]);
}

CFloatRect CRefAnchor::GetHandleRect(const float* plan, int width, int height) const {
  float p[3];
  GetPoint(p);
  const PlanProjected s = ProjectPointToScreen(p[0], p[1], 0.0f, plan, static_cast<float>(width),
                                               static_cast<float>(height));
  const float e = HandleSide();
  // Right of and below the point, so that the handle does not hide it.
  return CFloatRect(s.x + e / 2.0f, s.y + e / 2.0f, e, e);
}

void CRefAnchor::DrawHandle(const float* overlay, const float* plan, int width, int height) {
  if (!HasPoint() || plan == nullptr || width <= 0 || height <= 0) return;
  const CFloatRect r = GetHandleRect(plan, width, height);
  DrawRoundRectFill(overlay, r.x, r.y, r.width, r.height, kHandleRadius, kAnchorColours[m_index == 0 ? 0 : 1]);
  DrawIcon(overlay, r.x, r.y, r.width, r.height, kPlanImageMove);
}

// Takes both the touched floor point and the anchor's stored point. The handle lies beside its
// point, so only their difference may move the point; setting it to the finger would make it jump.
int CRefAnchor::OnTouchDown(int x, int y, const float* plan, int width, int height) {
  if (!HasPoint() || plan == nullptr || width <= 0 || height <= 0) return 0;
  if (!GetHandleRect(plan, width, height).ContainsPoint(static_cast<float>(x), static_cast<float>(y))) return 0;
  float world[3];
  if (!RefPointOnFloor(plan, width, height, x, y, world)) return 0;
  for (int i = 0; i < 3; ++i) m_startWorld[i] = world[i];
  float p[3];
  GetPoint(p);
  m_startPoint[0] = p[0];
  m_startPoint[1] = p[1];
  m_dragMode = kDragMove;
  return 1;
}

int CRefAnchor::DragTo(int x, int y, const float* plan, int width, int height) {
  if (m_dragMode == 0) return 0;
  if (m_dragMode != kDragMove) return 1;
  CPlanLayout* level = Level();
  float w[3];
  // The level went with a new configuration: the drag goes on without a point to move.
  if (level == nullptr || (m_index != 0 && m_index != 1) ||
      !RefPointOnFloor(plan, width, height, x, y, w)) {
    return 1;
  }
  // Written straight into the level, which holds the only copy of the point; the handle and the
  // cross read it back from there.
  level->referenceLine[m_index * 2] = m_startPoint[0] + (w[0] - m_startWorld[0]);
  level->referenceLine[m_index * 2 + 1] = m_startPoint[1] + (w[1] - m_startWorld[1]);
  CPlanLayoutEntity::RequestRedraw();
  return 1;
}

int CRefAnchor::EndDrag() {
  if (m_dragMode == 0) return 0;
  m_dragMode = 0;
  return 1;
}

void CRefAnchor::DrawCross(const float* plan) {
  if (!HasPoint() || plan == nullptr) return;
  // Made at the first draw, when a context is there, and again after ForgetGL. The arms span one
  // world unit, so the cross grows and shrinks with the plan while its handle does not.
  if (m_cross == -1) {
    const float cross[4][3] = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0, -0.5f, 0}, {0, 0.5f, 0}};
    m_cross = UploadPlanStaticBuffer(&cross[0][0], static_cast<int>(sizeof(cross)));
    if (m_cross == -1) return;
  }
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr) return;
  float p[3];
  GetPoint(p);
  Matrix4 placed;
  MatrixTranslate(p[0], p[1], 0.0f, plan, placed);
  // Left at 2: the editor's overlay draws its lines at this width.
  glLineWidth(2.0f);
  fill->Draw(nullptr, placed, 255, kCrossColours[m_index == 0 ? 0 : 1], m_cross, GL_LINES, 4, 12, 0, 0);
}
