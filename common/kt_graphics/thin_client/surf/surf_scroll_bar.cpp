// The stand-alone scroll bar (type code 14): a thumb for the first bound content surface,
// pages on track presses, moves every bound surface while the thumb is dragged.
#include "surf_scroll_bar.h"

#include <GL/glew.h>

#include <algorithm>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_codes.h"

namespace {

// Keeps a thumb and its content surfaces in step in both directions. UpdateThumb derives thumb
// length and position from the first bound surface that resolves, and OnTouchMove applies the
// inverse mapping while the thumb is dragged. Draw loads the picture, which the thumb's hit test,
// dragging and paging need before they do anything. OnTouchDown starts a drag or pages through
// ScrollTargets; a drag is reported when OnTouchUp ends it, a page as soon as it starts.
// m_activity is animated between 0 and 16 and, scaled by the surface's alpha, decides whether
// presses are considered.
constexpr int kCodePosition = 20207;
constexpr int kKindActivity = 11;
constexpr int kKindThumb = 12;
constexpr int kKindRect = 6;
// Upper end of m_activity. Engagement() divides alpha * activity by 255 in whole numbers, so at
// full activity an alpha of 16 still gives 1 (256 / 255), while 15 gives 0 (240 / 255) and presses
// are refused.
constexpr int kFullActivity = 16;
constexpr int kStepMs = 250;

int Clamp32(int64_t v) { return ClampToInt32(v); }

void SendPosition(int parentId, int id, int x, int y) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("scroll bar position dropped: no controller session");
    return;
  }
  // Four fields, no flag byte (unlike a kinetic move's report).
  CKTMSG message(0, static_cast<uint16_t>(kCodePosition), 0, 0);
  message.WriteI32(parentId);
  message.WriteI32(id);
  message.WriteI32(x);
  message.WriteI32(y);
  server->Send(&message);
}

CSurf* TreeRoot(CSurf* from) {
  if (g_pMainWnd != nullptr) return g_pMainWnd;
  CSurf* root = from;
  while (root->GetParent() != nullptr) root = root->GetParent();
  return root;
}

}  // namespace

CSurfScrollBar::CSurfScrollBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 14) {}

CSurfScrollBar::~CSurfScrollBar() {
  if (m_picture != nullptr) m_picture->Release();
  delete m_thumbShape;
}

int CSurfScrollBar::OnGLContextLost() {
  // The thumb's shape stays; its name belonged to the lost context.
  if (m_thumbShape != nullptr) m_thumbShape->ForgetGLBuffer();
  return CSurf::OnGLContextLost();
}

int CSurfScrollBar::CurrentLayout() const {
  return g_pMainWnd != nullptr && g_pMainWnd->GetLayoutIndex() == 1 ? 1 : 0;
}

void CSurfScrollBar::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  int32_t pictureId = 0;
  int32_t ignored = 0;
  if (!msg->ReadI32(pictureId) || !msg->ReadI32(ignored) ||
      int64_t{msg->GetLength()} - msg->GetCursor() < 3) {
    LogError("scroll bar %d: configuration ends early", m_id);
    return;
  }
  m_pictureId = static_cast<uint32_t>(pictureId);
  m_cap = msg->ReadU8();
  msg->ReadU8();
  const int n = msg->ReadU8();
  m_boundIdCount = 0;
  // Ids beyond kMaxBound are still read, which moves the cursor past them, but are not stored.
  // With 10 announced, 8 are kept and the notice is logged once, at i = 8.
  for (int i = 0; i < n; ++i) {
    int32_t boundId = 0;
    if (!msg->ReadI32(boundId)) {
      LogError("scroll bar %d: %d bound ids announced, %d present", m_id, n, i);
      break;
    }
    if (m_boundIdCount < kMaxBound) {
      m_boundIds[m_boundIdCount++] = boundId;
    } else if (i == kMaxBound) {
      LogInfo("scroll bar %d: %d bound ids, the first %d kept", m_id, n, kMaxBound);
    }
  }
  UpdateThumb(CurrentLayout());
}

void CSurfScrollBar::SetProperty(int code, int value, int durationMs) {
  if (code == 0x10000) {
    UpdateThumb(CurrentLayout());
    return;
  }
  CSurf::SetProperty(code, value, durationMs);
}

// Fills out without gaps and in configured order, so out[0] is the first id that resolves, not
// necessarily m_boundIds[0]: with ids 5, 6 and 7 bound and 5 absent, surface 6 drives the thumb.
// The bar itself is skipped, or a drag would move the bar too.
int CSurfScrollBar::ResolveBound(CSurf* out[kMaxBound]) {
  CSurf* root = TreeRoot(this);
  int count = 0;
  for (int i = 0; i < m_boundIdCount; ++i) {
    CSurf* found = root->FindSurfById(m_boundIds[i]);
    if (found != nullptr && found != this) out[count++] = found;
  }
  return count;
}

void CSurfScrollBar::UpdateThumb(int layout) {
  const int l = layout == 1 ? 1 : 0;
  CSurf* bound[kMaxBound];
  const int count = ResolveBound(bound);
  if (count > 0) {
    CSurf* t = bound[0];
    const int64_t p = t->GetParent() != nullptr ? t->GetParent()->GetRect(l).height : 0;
    const int64_t c = t->GetRect(l).height;
    // A negative height (a controller's rectangle) scrolls nothing.
    if (p >= 0 && p < c) {
      const int64_t barHeight = m_rect[l].height;
      // The thumb takes the share of the bar that the parent takes of the content: bar 200, parent
      // 200 and content 800 give 200 * 200 / 800 = 50. The test above makes c at least 1 and c - p
      // positive, so neither division here meets a zero.
      int64_t thumb = p * barHeight / c;
      // The thumb must hold both caps. With a cap of 8 and content of 8000 the share would be 5,
      // so 16 is used.
      thumb = std::max<int64_t>(thumb, 2 * m_cap);
      m_thumbLength[l] = Clamp32(thumb);
      // Maps the content's travel c - p onto the thumb's travel. With the numbers above, a surface
      // at y = -300 puts the thumb at 300 * 150 / 600 = 75.
      m_thumbPosition = Clamp32(-int64_t{t->GetY(l)} * (barHeight - thumb) / (c - p));
      // A fall of m_activity already under way is left to run down to 0, where ApplyAnimation
      // calls back here and the rise begins again.
      if (m_activity > 0) {
        Invalidate();
      } else {
        StartAnimation(kKindActivity, m_activity, kFullActivity, kStepMs, 0, surfcurve::kLinear, 1,
                       0, 0, nullptr);
      }
      return;
    }
  }
  // Nothing to scroll: the bar fades out and lets its picture go.
  if (m_activity == 0) {
    if (m_picture != nullptr) m_picture->Release();
    m_picture = nullptr;
  } else {
    StartAnimation(kKindActivity, m_activity, 0, kStepMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
  }
}

void CSurfScrollBar::ApplyAnimation(CSurfAnimation* animation) {
  switch (animation->GetKind()) {
    case kKindActivity:
      m_activity = animation->GetCurrent();
      Invalidate();
      if (m_activity == 0) UpdateThumb(CurrentLayout());
      break;
    case kKindThumb:
      m_thumbPosition = animation->GetCurrent();
      Invalidate();
      break;
    default:
      CSurf::ApplyAnimation(animation);
  }
}

// A failed lookup leaves m_picture null, so the next Draw tries again. The reference taken here is
// given back by UpdateThumb once activity is 0, or by the destructor.
bool CSurfScrollBar::EnsurePicture() {
  if (m_picture != nullptr) return true;
  if (g_pGraphicStore == nullptr || m_pictureId == 0) return false;
  m_picture = g_pGraphicStore->GetItem(m_pictureId, 0);
  if (m_picture == nullptr) return false;
  m_picture->AddRef();
  return true;
}

void CSurfScrollBar::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                          CRenderPass* pass) {
  if (GetBlendedRect(pass).IsEmpty() || alpha <= 0) return;
  if (!EnsurePicture()) return;
  CGLDIB* texture = m_picture->GetGLDIB();
  if (texture == nullptr) return;
  const int l = pass->layout == 1 ? 1 : 0;
  const int width = m_rect[l].width;
  const int length = m_thumbLength[l];
  if (length <= 0) return;
  if (m_thumbShape == nullptr) m_thumbShape = new CScrollBarVBO();
  // Position is not part of the key because it goes into the pass offset below; moving the thumb
  // therefore needs no new vertices.
  if (m_shapeKey[0] != width || m_shapeKey[1] != length || m_shapeKey[2] != l) {
    // Always drawn upright: the bar and its thumb run vertically in both layouts.
    m_thumbShape->Update(width, length, texture, false, m_cap, m_cap);
    m_shapeKey[0] = width;
    m_shapeKey[1] = length;
    m_shapeKey[2] = l;
  }
  // The shift must be in place before ComputeLayoutMatrix and is taken back after drawing, since
  // the pass belongs to the caller.
  pass->offsetY = Clamp32(int64_t{pass->offsetY} + m_thumbPosition);
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderTexture() != nullptr) {
    ShaderTexture()->Draw(pass, m_renderMatrix, alpha, m_thumbShape->GetBuffer(),
                          texture->GetTexture(), GL_TRIANGLE_STRIP, m_thumbShape->GetVertexCount(),
                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0);
  }
  pass->offsetY = Clamp32(int64_t{pass->offsetY} - m_thumbPosition);
}

int CSurfScrollBar::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (Engagement() <= 0) return 0;
  const int l = layout == 1 ? 1 : 0;
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    const int r = c->HitTest(l, Clamp32(int64_t{x} - c->GetX(l)), Clamp32(int64_t{y} - c->GetY(l)),
                             clip);
    if (r != 0) return r;
  }
  if (m_picture == nullptr) return 0;
  const CKTRect thumb(0, m_thumbPosition, m_rect[l].width, m_thumbLength[l]);
  return thumb.Contains(x, y) ? 2 : 0;
}

int CSurfScrollBar::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if (Engagement() < 1) return 2;
  const int l = layout == 1 ? 1 : 0;
  CClipStack local;
  CClipStack* stack = clip;
  if (stack == nullptr) {
    local.Init(GetScreenRect(l, 0));
    stack = &local;
  }
  const CKTRect screen = GetScreenRect(l, 0);
  // Narrows the caller's clip to the bar while children are asked. Each way out after this push
  // pops once; a new return must do the same, or the caller's stack stays one level too deep.
  stack->PushClipUnclipped(stack->GetClip().Intersect(screen));
  const CKTRect now = stack->GetClip();
  const int sx = GetScreenX(l, x, 0);
  const int sy = GetScreenY(l, y, 0);
  if (!now.Contains(sx, sy)) {
    stack->PopClip();
    return 2;
  }
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    const int r = c->OnTouchDown(l, Clamp32(int64_t{x} - c->GetX(l)),
                                 Clamp32(int64_t{y} - c->GetY(l)), keyFlags, stack);
    if (r != 2) {
      stack->PopClip();
      return r;
    }
  }
  stack->PopClip();
  const int length = m_thumbLength[l];
  if (y < m_thumbPosition) {
    ScrollTargets(l, -1);
    return 1;
  }
  // A thumb at 40 with length 30 is dragged from rows 40 to 69; row 39 pages back and row 70 pages
  // on.
  if (int64_t{y} <= int64_t{m_thumbPosition} + length - 1) {
    if (x < 0 || x >= m_rect[l].width) return 2;
    m_dragging = 1;
    m_pressX = x;
    m_pressY = y;
    m_thumbAtPress = m_thumbPosition;
    return 1;
  }
  ScrollTargets(l, +1);
  return 1;
}

int CSurfScrollBar::OnTouchMove(int layout, int x, int y, int keyFlags) {
  const int l = layout == 1 ? 1 : 0;
  if (m_dragging == 0) {
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
      const int r = c->OnTouchMove(l, Clamp32(int64_t{x} - c->GetX(l)),
                                   Clamp32(int64_t{y} - c->GetY(l)), keyFlags);
      if (r != 2) return r;
    }
    return 2;
  }
  if (m_picture == nullptr) return 2;
  const int64_t room = int64_t{m_rect[l].height} - m_thumbLength[l];
  // A thumb that fills its track has nowhere to go (and nothing to divide by).
  if (room <= 0) return 1;
  int64_t thumb = int64_t{m_thumbAtPress} + (int64_t{y} - m_pressY);
  thumb = std::clamp<int64_t>(thumb, 0, room);
  if (thumb == m_thumbPosition) return 1;
  m_thumbPosition = Clamp32(thumb);
  CSurf* bound[kMaxBound];
  const int count = ResolveBound(bound);
  for (int i = 0; i < count; ++i) {
    CSurf* t = bound[i];
    const int64_t p = t->GetParent() != nullptr ? t->GetParent()->GetRect(l).height : 0;
    CKTRect rect = t->GetRect(l);
    // Inverse of the mapping in UpdateThumb: with room 150, parent 200 and content 800, a thumb at
    // 75 gives -75 * 600 / 150 = -300. Each surface uses its own height, so tall and short ones
    // reach their ends together.
    rect.y = Clamp32(-thumb * (int64_t{rect.height} - p) / room);
    t->SetRect(l, rect, 0);
  }
  Invalidate();
  return 1;
}

int CSurfScrollBar::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const int l = layout == 1 ? 1 : 0;
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    const int r = c->OnTouchUp(l, Clamp32(int64_t{x} - c->GetX(l)),
                               Clamp32(int64_t{y} - c->GetY(l)), keyFlags);
    if (r != 2) return r;
  }
  if (m_dragging == 0) return 2;
  m_dragging = 0;
  CSurf* bound[kMaxBound];
  // The report covers the first resolved surface alone. With none left the drag still ends and the
  // touch counts as taken.
  if (ResolveBound(bound) == 0) return 1;
  CSurf* t = bound[0];
  SendPosition(t->GetParent() != nullptr ? t->GetParent()->GetId() : 0, t->GetId(), t->GetX(l),
               t->GetY(l));
  return 1;
}

void CSurfScrollBar::ScrollTargets(int layout, int direction) {
  if (m_picture == nullptr) return;
  const int l = layout == 1 ? 1 : 0;
  CSurf* bound[kMaxBound];
  const int count = ResolveBound(bound);
  for (int i = 0; i < count; ++i) {
    CSurf* t = bound[i];
    const CKTRect from = t->GetRect(l);
    const int64_t p = t->GetParent() != nullptr ? t->GetParent()->GetRect(l).height : 0;
    const int64_t r = int64_t{from.height} - p;
    // A surface that fits its parent has nothing to page (and no range to divide by).
    if (r <= 0) continue;
    // Works on the positive distance -y. For parent 200, content 800 and y = -300, paging on gives
    // 200 + 300 = 500 and paging back gives -200 + 300 = 100. From y = -500 paging on would give
    // 700 and is held at the range, 600.
    const int64_t o = std::clamp<int64_t>(direction * p - from.y, 0, r);
    CKTRect to = from;
    to.y = Clamp32(-o);
    t->AnimateRect(l, kKindRect, from, to, 0, kStepMs, 0, surfcurve::kEaseInOut, 0);
    if (i == 0) {
      // Carries the destination at once, not the animated values in between. The thumb's own
      // animation lasts as long as the content's, so both arrive together.
      SendPosition(t->GetParent() != nullptr ? t->GetParent()->GetId() : 0, t->GetId(), from.x,
                   Clamp32(-o));
      const int64_t room = int64_t{m_rect[l].height} - m_thumbLength[l];
      StartAnimation(kKindThumb, m_thumbPosition, Clamp32(o * room / r), kStepMs, 0,
                     surfcurve::kLinear, 1, 0, 0, nullptr);
    }
  }
}
