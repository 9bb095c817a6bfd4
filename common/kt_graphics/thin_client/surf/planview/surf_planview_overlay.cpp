/*
 * Draws the boxes and text labels a plan view attaches to entities on its levels, and forwards
 * touches and anchor moves. Both classes keep a level id and an entity id from ReadConfig and look
 * up the entity's coordinate provider through the view at each use, so their code has to cope with
 * a null answer. A box in edge mode gets a leader line to the entity's projected anchor, the
 * framed and right modes draw a rounded frame, and a label centres itself on the projected point.
 * UpdateAnchor and MoveToPlacement supply the two ends of the line, so both must run before Draw3D
 * can show it.
 */
#include "surf_planview_overlay.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clip_stack.h"
#include "gl_name_queue.h"
#include "gl_shape_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation.h"
#include "surf_planview1.h"

namespace {

// Index of the view parameter that colours the leader line, its marker and the rounded frame
// alike.
constexpr int kLineColourParam = 186;
// Distance from the line's middle to each faded edge, so the whole strip is 4.5 units wide.
constexpr float kHalfLineWidth = 2.25f;
constexpr int kRectKind = 6;
constexpr int kCurveEaseOut = 4;
constexpr int kCurveLinear = 2;
// Bit of the label's m_state; while it is set, Render sizes the label from its text.
constexpr uint32_t kMeasureText = 0x10000;
// The font server's request flag for a masked text, as the text surface measures it.
constexpr int kLabelMaskedRequest = 0x2000;

// Falls back to layout 0 while there is no main window.
int MainLayout() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0; }

int Clamp16(int value) { return std::clamp(value, -32768, 32767); }

// One vertex of the leader line: x, y, 0, then the colour's four bytes lowest first.
void PutVertex(unsigned char* at, float x, float y, uint32_t colour) {
  // A vertex takes 16 bytes, 12 for the position and 4 for the colour, which is why the callers
  // step by 16. Shifting makes the byte order independent of the host: 0x11223344 is stored as 44
  // 33 22 11.
  const float xyz[3] = {x, y, 0.0f};
  std::memcpy(at, xyz, sizeof xyz);
  for (int b = 0; b < 4; ++b) at[12 + b] = static_cast<unsigned char>(colour >> (8 * b));
}

}  // namespace

// ---------------------------------------------------------------- overlay

CSurfPlanViewOverlay::CSurfPlanViewOverlay(CSurfPlanView1* view, int id, const CKTRect& rect0,
                                           const CKTRect& rect1)
    : CSurf(view, id, rect0, rect1, kTypeCode), m_view(view) {}

// The overlay owns its two line buffers and its box. m_view is null once DetachView has run, so an
// overlay that outlives its view does not call into it here.
CSurfPlanViewOverlay::~CSurfPlanViewOverlay() {
  DropGLBuffer(&m_buffers[0]);
  DropGLBuffer(&m_buffers[1]);
  if (m_view != nullptr) m_view->MarkLabelsDirty();
  delete m_box;
}

CScreenCoordinateProvider* CSurfPlanViewOverlay::GetProvider() const {
  return m_view != nullptr ? m_view->GetEntityCoordinateProvider(m_levelId, m_entityId) : nullptr;
}

// The answer 0 also stands for an overlay without a view.
int CSurfPlanViewOverlay::GetEntityStatus() const {
  return m_view != nullptr ? m_view->GetEntityStatus(m_levelId, m_entityId) : 0;
}

// The message holds three 32-bit values, then six signed 16-bit ones in the order of the Value
// enum. If the first three are incomplete nothing changes; if the sizes break off, those already
// read are kept and the rest hold their earlier values or defaults.
void CSurfPlanViewOverlay::ReadConfig(CKTMSG* msg, int) {
  int32_t head[3] = {};
  for (int32_t& value : head) {
    if (!msg->ReadI32(value)) {
      LogError("plan overlay %d: configuration ends before its entity and mode", m_id);
      return;
    }
  }
  m_levelId = head[0];
  m_entityId = head[1];
  m_mode = head[2];
  for (int& value : m_values) {
    int16_t v = 0;
    if (!msg->Read16(&v)) {
      LogError("plan overlay %d: configuration ends inside its sizes", m_id);
      break;
    }
    value = v;
  }
  // A missing entity is only logged. The ids stay stored, and since GetProvider searches again at
  // each use, the overlay starts working if the entity turns up later.
  if (GetProvider() == nullptr) {
    LogError("plan overlay %d: no entity %d on level %d", m_id, m_entityId, m_levelId);
  }
  // No GL call: the box's next build takes the new format.
  if (m_box != nullptr) ApplyBoxFormat();
  if (m_view != nullptr) m_view->MarkLabelsDirty();
}

// Needs an existing box: ReadConfig checks for one, and Draw calls this right after creating it.
void CSurfPlanViewOverlay::ApplyBoxFormat() {
  if (!m_box->SetVertexFormat(m_values[kBuffer1], m_values[kBuffer2])) {
    LogError("plan overlay %d: box buffer values %d, %d refused, the box keeps its format", m_id,
             m_values[kBuffer1], m_values[kBuffer2]);
  }
}

// Without an entity the last anchor stays as it was, so OnViewChanged then sees no movement and
// sends nothing.
void CSurfPlanViewOverlay::UpdateAnchor(int layout) {
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || m_view == nullptr) return;
  const PlanScreenPoint point = m_view->ProjectToScreen(provider, layout);
  m_anchorX = point.x;
  m_anchorY = point.y;
}

// A missing entity counts with the full 255 here, whereas DrawingAlpha gives 0 for it.
int CSurfPlanViewOverlay::GetWeight() const {
  CScreenCoordinateProvider* provider = GetProvider();
  return provider != nullptr ? std::clamp(provider->GetEffectiveAlpha(), 0, 255) : 255;
}

int CSurfPlanViewOverlay::GetContentAlpha() {
  CScreenCoordinateProvider* provider = GetProvider();
  return provider != nullptr ? provider->GetSecondaryAlpha() : 255;
}

// Works in 64 bits and narrows only at the end. In the right mode, r = (100, 50, 80, 40) with
// values 30 and 20 gives x = 179, y = 50 + 20 - 10 = 60, width 31 and height 21, so the box starts
// on the rect's last column.
CKTRect PlaceOverlayRect(int mode, const CKTRect& r, const CKTRect& own, int widthValue, int heightValue) {
  const int64_t wv = widthValue, hv = heightValue;
  int64_t x = r.x, y = r.y, w = r.width, h = r.height;
  if (mode == CSurfPlanViewOverlay::kModeCentred) {
    x = int64_t{r.x} + r.width / 2 - own.width / 2;
    y = int64_t{r.y} + r.height / 2 - own.height / 2;
    w = own.width;
    h = own.height;
  } else if (mode == CSurfPlanViewOverlay::kModeRight) {
    x = int64_t{r.x} + r.width - 1;
    // The rule halves by flooring; integer division would round a negative height value up.
    const int64_t halfHeight = hv >= 0 ? hv / 2 : -((-hv + 1) / 2);
    y = int64_t{r.y} + r.height / 2 - halfHeight;
    w = wv + 1;
    h = hv + 1;
  } else {
    // The size value acts as a lower bound, and growing equally on both sides keeps the centre. A
    // width of 80 with a value of 101 grows by 10 on each side to 100, as the odd unit is dropped.
    if (w < wv) {
      const int64_t grow = (wv - w) / 2;
      x -= grow;
      w += 2 * grow;
    }
    if (h < hv) {
      const int64_t grow = (hv - h) / 2;
      y -= grow;
      h += 2 * grow;
    }
  }
  // Negative size values and rects far off the screen must not wrap.
  auto fit = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return CKTRect(fit(x), fit(y), std::max(0, fit(w)), std::max(0, fit(h)));
}

// The overlay's current rect is passed in because the centred mode keeps its size and changes just
// the position.
void CSurfPlanViewOverlay::PlaceSelf(int layout, const float* planMatrix, int width, int height) {
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || m_view == nullptr) return;
  const CKTRect r = m_view->GetProviderRect(provider, layout, planMatrix, width, height);
  SetRect(layout, PlaceOverlayRect(m_mode, r, GetRect(layout), m_values[kWidth], m_values[kHeight]), 0);
}

// The first placement in each layout jumps straight there, recorded by one state bit per layout;
// later ones glide over kMoveMs. DrawLeaderLine compares the rect with m_target to tell whether
// the glide has ended.
void CSurfPlanViewOverlay::MoveToPlacement(int layout, const CKTRect& rect) {
  const int l = layout == 1 ? 1 : 0;
  const uint32_t first = l == 0 ? kStatePlaced0 : kStatePlaced1;
  if ((m_state & first) == 0) {
    m_state |= first;
    m_target = rect;
    SetRect(l, rect, 0);
    return;
  }
  // An unchanged target must not restart an animation that is already on its way to it.
  if (rect == m_target) return;
  m_target = rect;
  AnimateRect(l, kRectKind, GetRect(l), rect, 0, kMoveMs, 0, kCurveEaseOut, 0);
}

// Sends the overlay's id and its new anchor to the controller, but only if the anchor differs from
// the last one recorded, so view changes that leave the point in place cause no traffic.
void CSurfPlanViewOverlay::OnViewChanged() {
  UpdateAnchor(MainLayout());
  if (m_anchorX == m_reportedX && m_anchorY == m_reportedY) return;
  m_reportedX = m_anchorX;
  m_reportedY = m_anchorY;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kAnchorReport, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(m_anchorX);
  message.WriteI32(m_anchorY);
  server->Send(&message);
}

// Scales by the level's and then the entity's alpha, truncating after each step: alpha 200 with
// both at 128 gives 100, then 50. Without an entity the result is 0.
int CSurfPlanViewOverlay::DrawingAlpha(int alpha) const {
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || m_view == nullptr) return 0;
  const int level = m_view->GetLevelAlpha(m_levelId);
  return alpha * level / 255 * std::clamp(provider->GetEffectiveAlpha(), 0, 255) / 255;
}

int CSurfPlanViewOverlay::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  if (GetProvider() == nullptr) return 0;
  return CSurf::Render(DrawingAlpha(alpha), clip, matrix, pass);
}

void CSurfPlanViewOverlay::Draw3D(int alpha, CClipStack*, const Matrix4 matrix, CRenderPass* pass) {
  m_lineDrawn = false;
  m_markerDrawn = false;
  if (m_mode != kModeEdge || pass == nullptr || GetProvider() == nullptr) return;
  const int lineAlpha = DrawingAlpha(alpha) * m_alpha / 255;
  const CKTRect rect = GetRect(pass->layout);
  const int64_t ax = m_anchorX, ay = m_anchorY;
  // Positive when the anchor lies outside the rect on that axis. With x = 100 and width 50 the
  // last column is 149, so an anchor at 160 gives 11 and one at 120 gives -20. If neither axis is
  // positive the box covers its anchor and needs no line.
  const int64_t outX = std::max(rect.x - ax, ax - (int64_t{rect.x} + rect.width - 1));
  const int64_t outY = std::max(rect.y - ay, ay - (int64_t{rect.y} + rect.height - 1));
  if (outX <= 0 && outY <= 0) return;
  DrawLeaderLine(lineAlpha, matrix, pass, rect);
}

// Uses m_view unchecked: Draw3D has already found a provider, and GetProvider returns null without
// a view.
void CSurfPlanViewOverlay::DrawLeaderLine(int alpha, const float* matrix, const CRenderPass* pass,
                                          const CKTRect& rect) {
  if (alpha < 1) return;
  const auto colour = static_cast<uint32_t>(m_view->GetParamValue(kLineColourParam));
  m_view->DrawMarker(alpha, matrix, pass, m_anchorX, m_anchorY, colour);
  m_markerDrawn = true;
  const int startX = m_anchorX, startY = m_anchorY;
  const int endX = static_cast<int>(int64_t{rect.x} + rect.width / 2);
  const int endY = static_cast<int>(int64_t{rect.y} + rect.height / 2);
  // The positions depend on the two end points alone, so the buffer is rewritten only when one of
  // them moves. m_lineValid covers the first call, when the initial zeros could match by chance.
  const bool same = m_lineValid && startX == m_lastStartX && startY == m_lastStartY && endX == m_lastEndX &&
                    endY == m_lastEndY;
  if (!same) {
    // Still moving to the edge: only the marker until it arrives.
    if (!(GetRect(pass->layout) == m_target)) return;
    const double dx = static_cast<double>(endX) - startX, dy = static_cast<double>(endY) - startY;
    // The ends are whole numbers, so the floored length is 0 only when they coincide; the offsets
    // are then 0 and nothing is divided by zero. From (100, 100) to (200, 100) the direction is
    // (1, 0) and the offset (0, -2.25), which puts the outer edges at y 97.75 and 102.25.
    const double len = std::floor(std::sqrt(dx * dx + dy * dy));
    const double ux = len > 0 ? dx / len : 0.0, uy = len > 0 ? dy / len : 0.0;
    const float nx = static_cast<float>(uy * kHalfLineWidth), ny = static_cast<float>(-ux * kHalfLineWidth);
    const float sx = static_cast<float>(startX), sy = static_cast<float>(startY);
    const float ex = static_cast<float>(endX), ey = static_cast<float>(endY);
    // Six vertices form a strip of two bands sharing the middle line. The middle carries the
    // colour and the outer edges 0, so the line fades out to both sides. The order must alternate
    // between start and end for the strip to hold together.
    PutVertex(m_vertices + 0, sx + nx, sy + ny, 0);
    PutVertex(m_vertices + 16, ex + nx, ey + ny, 0);
    PutVertex(m_vertices + 32, sx, sy, colour);
    PutVertex(m_vertices + 48, ex, ey, colour);
    PutVertex(m_vertices + 64, sx - nx, sy - ny, 0);
    PutVertex(m_vertices + 80, ex - nx, ey - ny, 0);
    m_lastStartX = startX;
    m_lastStartY = startY;
    m_lastEndX = endX;
    m_lastEndY = endY;
    m_lineValid = true;
    // Writes to the buffer that the previous version of the line did not use, because changing one
    // the GPU may still be reading can stall the driver.
    m_bufferInUse ^= 1;
    int& name = m_buffers[m_bufferInUse];
    if (name < 0) {
      GLuint created = 0;
      glGenBuffers(1, &created);
      name = static_cast<int>(created);
      glBindBuffer(GL_ARRAY_BUFFER, created);
      glBufferData(GL_ARRAY_BUFFER, sizeof m_vertices, m_vertices, GL_STREAM_DRAW);
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(name));
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof m_vertices, m_vertices);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  const int name = m_buffers[m_bufferInUse];
  if (name < 0 || ShaderRGBA() == nullptr) return;
  ShaderRGBA()->Draw(pass, matrix, alpha, name, GL_TRIANGLE_STRIP, 6, 1);
  m_lineDrawn = true;
}

void CSurfPlanViewOverlay::Draw(int alpha, CClipStack*, const Matrix4 matrix, CRenderPass* pass) {
  if ((m_mode != kModeFramed && m_mode != kModeRight) || pass == nullptr) return;
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || ShaderRoundRect() == nullptr) return;
  const int a = alpha * std::clamp(provider->GetEffectiveAlpha(), 0, 255) / 255;
  const auto colour = static_cast<uint32_t>(m_view->GetParamValue(kLineColourParam));
  // The box is made at the first draw. A configuration read before that had no box to format, so
  // the stored values are applied now.
  if (m_box == nullptr) {
    m_box = new CRoundRectVBO(0);
    ApplyBoxFormat();
  }
  const CKTRect rect = GetRect(pass->layout);
  // Clamping before the addition keeps the sum from overflowing; the default corner value 10 gives
  // a radius of 11. The box and the shader's dimensions must get the same radius.
  const int radius = Clamp16(m_values[kCorner]) + 1;
  m_box->Update(rect.width, rect.height, radius, colour, colour, 1, 0, 0, -1);
  ComputeLayoutMatrix(matrix, pass);
  CCircleDims dims;
  dims.outerRadius = radius;
  dims.thickness = m_values[kStyle];
  dims.outerFade = 1;
  dims.innerFade = 1;
  ShaderRoundRect()->DrawVBOColor(pass, m_renderMatrix, a, &dims, m_box, 0);
}

// Answers 2 when the touch is not taken. The base class goes first; after that only the framed and
// right modes pass a press on, provided the point is inside the visible part of the rect and the
// entity accepts it. An overlay whose combined alpha rounds down to 0 ignores touches.
int CSurfPlanViewOverlay::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || std::clamp(provider->GetEffectiveAlpha(), 0, 255) * m_alpha / 255 < 1) return 2;
  const int base = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  if (base != 2) return base;
  if (m_mode != kModeFramed && m_mode != kModeRight) return 2;
  CKTRect screen = GetScreenRect(layout, 0);
  if (clip != nullptr) screen = screen.Intersect(clip->GetClip());
  // The point comes in this overlay's own coordinates; the rect and the clip are the screen's.
  if (!screen.Contains(GetScreenX(layout, x, 0), GetScreenY(layout, y, 0))) return 2;
  if (provider->OnPress(1, x, y) == 0) return 2;
  // Remembers that the entity accepted the press, since OnTouchUp passes on a release only after
  // that.
  m_pressed = true;
  return 1;
}

int CSurfPlanViewOverlay::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const int base = CSurf::OnTouchUp(layout, x, y, keyFlags);
  if (base != 2 || !m_pressed) return base;
  // Cleared before the provider is looked up, so the press also ends when the entity has vanished
  // in the meantime.
  m_pressed = false;
  CScreenCoordinateProvider* provider = GetProvider();
  return provider != nullptr && provider->OnPress(0, x, y) != 0 ? 1 : 2;
}

// Width and height changes become animations from the main layout's current size, with negative
// goals raised to 0. ApplyAnimation carries out their steps; other codes go to the base class.
void CSurfPlanViewOverlay::SetProperty(int code, int value, int durationMs) {
  if (code != kPropertyWidth && code != kPropertyHeight) {
    CSurf::SetProperty(code, value, durationMs);
    return;
  }
  const CKTRect rect = GetRect(MainLayout());
  const bool width = code == kPropertyWidth;
  StartAnimation(width ? kKindWidth : kKindHeight, width ? rect.width : rect.height, std::max(0, value),
                 durationMs, 0, kCurveLinear, 0, 0, 1, nullptr);
}

void CSurfPlanViewOverlay::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  if (kind != kKindWidth && kind != kKindHeight) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  const int layout = animation->GetLayout() == 1 ? 1 : 0;
  CKTRect rect = GetRect(layout);
  (kind == kKindWidth ? rect.width : rect.height) = std::max(0, animation->GetCurrent());
  SetRect(layout, rect, 0);
  // Comes after SetRect, so that anything the view works out from here on reads the new size.
  if (m_view != nullptr) m_view->MarkLabelsDirty();
  Invalidate();
}

// ---------------------------------------------------------------- label

CSurfPlanViewText::CSurfPlanViewText(CSurfPlanView1* view, int id)
    : CSurfText(view, id, CKTRect(), CKTRect(), kTypeCode), m_view(view) {}

CScreenCoordinateProvider* CSurfPlanViewText::GetProvider() const {
  return m_view != nullptr ? m_view->GetEntityCoordinateProvider(m_levelId, m_entityId) : nullptr;
}

// The two ids precede the ordinary text configuration and must be consumed first, or the base
// class would read them as its own fields. If they are incomplete, the text part is not read at
// all.
void CSurfPlanViewText::ReadConfig(CKTMSG* msg, int flagNibble) {
  if (!msg->ReadI32(m_levelId) || !msg->ReadI32(m_entityId)) {
    LogError("plan label %d: configuration ends before its entity", m_id);
    return;
  }
  if (GetProvider() == nullptr) {
    LogError("plan label %d: no entity %d on level %d", m_id, m_entityId, m_levelId);
  }
  CSurfText::ReadConfig(msg, flagNibble);
}

int CSurfPlanViewText::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  CScreenCoordinateProvider* provider = GetProvider();
  if (provider == nullptr || m_view == nullptr || pass == nullptr) return 0;
  const int layout = pass->layout == 1 ? 1 : 0;
  const int level = m_view->GetLevelAlpha(m_levelId);
  const int a = alpha * level / 255 * std::clamp(provider->GetEffectiveAlpha(), 0, 255) / 255;
  // The label is created without a size: it takes the text's measured one. Measuring what
  // was drawn would wait for a draw that an empty rectangle never gets.
  if ((m_state & kMeasureText) != 0 && CurrentFontServer != nullptr) {
    CKTString shown;
    GetDisplayText(&shown);
    TextExtent extent;
    CurrentFontServer->MeasureString(&extent, GetLayoutSize(layout), GetExactSize(), shown, 0,
                                     (m_style & TextStyleBits::kMasked) != 0 ? kLabelMaskedRequest : 0,
                                     1.0f);
    // Both layouts get the size measured for the layout being drawn.
    for (int l = 0; l < kLayoutCount; ++l) {
      CKTRect rect = GetRect(l);
      rect.width = std::max(0, extent.width);
      rect.height = std::max(0, extent.height);
      SetRect(l, rect, 1);
    }
  }
  const PlanScreenPoint point = m_view->ProjectToScreen(provider, layout);
  const CKTRect rect = GetRect(layout);
  // Centring needs the width and height set above, so measuring has to come first. A point at x =
  // 300 with width 81 puts the left edge at 300 - 40 = 260; the 64-bit clamp keeps far-off points
  // from wrapping.
  SetX(layout, static_cast<int>(std::clamp<int64_t>(int64_t{point.x} - rect.width / 2, INT32_MIN, INT32_MAX)));
  SetY(layout, static_cast<int>(std::clamp<int64_t>(int64_t{point.y} - rect.height / 2, INT32_MIN, INT32_MAX)));
  return CSurf::Render(a, clip, matrix, pass);
}
