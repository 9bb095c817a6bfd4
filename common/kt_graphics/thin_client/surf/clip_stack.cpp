/*
 * Keeps four fixed arrays, each with its own depth or count, so a push writes at the counter and a
 * pop only lowers it. Clips and scales are combined with the entry below when pushed, so the top
 * entry alone is the current answer. Init must run first, because it lays the base clip that the
 * later pushes build on. Deferred surfaces are held as bare pointers and must stay alive until
 * PaintDeferred has run.
 */
#include "clip_stack.h"

#include <cstring>

#include "ktreport.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "surf.h"

void CClipStack::Init(const CKTRect& rect) {
  // Only the counters are reset; old array entries stay behind but lie above the depths and are
  // not read.
  m_clips[0] = {rect.x, rect.y, rect.width, rect.height};
  m_clipDepth = 1;
  m_tagValue = 0;
  m_tagPointer = nullptr;
  m_scaleDepth = 0;
  m_shiftedDepth = 0;
  m_deferredCount = 0;
}

void CClipStack::PushClip(const CKTRect& rect) {
  if (m_clipDepth >= kMaxClips) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  const CKTRect clipped = GetClip().Intersect(rect);
  m_clips[m_clipDepth++] = {clipped.x, clipped.y, clipped.width, clipped.height};
}

void CClipStack::PushClipUnclipped(const CKTRect& rect) {
  if (m_clipDepth >= kMaxClips) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  const CKTRect overlap = GetClip().Intersect(rect);
  // A rectangle beside the clip that shares its rows (or columns) still counts as seen.
  if (overlap.width >= 1 || overlap.height >= 1) {
    m_clips[m_clipDepth++] = {rect.x, rect.y, rect.width, rect.height};
  } else {
    // An empty entry is still pushed, so the caller's matching PopClip removes this one and not
    // its parent's.
    m_clips[m_clipDepth++] = {0, 0, 0, 0};
  }
}

void CClipStack::PopClip() {
  if (m_clipDepth <= 1) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  --m_clipDepth;
}

// Stores the product with the scale below: 2.0 and then 1.5 gives 3.0. After false the caller must
// not call PopScale, which would remove an outer scale.
bool CClipStack::PushScale(float sx, float sy) {
  if ((sx == 1.0f && sy == 1.0f) || m_scaleDepth >= static_cast<uint32_t>(kMaxScales)) {
    return false;
  }
  m_scaleX[m_scaleDepth] = GetScaleX() * sx;
  m_scaleY[m_scaleDepth] = GetScaleY() * sy;
  ++m_scaleDepth;
  return true;
}

void CClipStack::PopScale() {
  if (m_scaleDepth > 0) --m_scaleDepth;
}

float CClipStack::GetScaleX() const {
  return m_scaleDepth == 0 ? 1.0f : m_scaleX[m_scaleDepth - 1];
}

float CClipStack::GetScaleY() const {
  return m_scaleDepth == 0 ? 1.0f : m_scaleY[m_scaleDepth - 1];
}

void CClipStack::PushShiftedClip(int /*ignored*/, int dx, int dy) {
  if (m_shiftedDepth >= kMaxShifted) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  CKTRect shifted = GetClip();
  shifted.Offset(dx, dy);
  m_shifted[m_shiftedDepth++] = {shifted.x, shifted.y, shifted.width, shifted.height};
}

int CClipStack::PopShiftedClip() {
  if (m_shiftedDepth <= 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  return --m_shiftedDepth;
}

CKTRect CClipStack::GetShiftedClip() const {
  if (m_shiftedDepth <= 0) return CKTRect();
  const ClipRect& top = m_shifted[m_shiftedDepth - 1];
  return CKTRect(top.x, top.y, top.width, top.height);
}

void CClipStack::SetTag(int value, void* pointer) {
  m_tagValue = value;
  m_tagPointer = pointer;
}

void CClipStack::AddDeferredSurface(CSurf* surf) {
  if (surf == nullptr || m_deferredCount >= static_cast<uint32_t>(kMaxDeferred)) return;
  m_deferredCount++;
  m_deferred[m_deferredCount - 1] = surf;
}

void CClipStack::PaintDeferred() {
  if (m_deferredCount == 0 || g_pMainWnd == nullptr) return;
  CRenderPass pass;
  pass.layout = g_pMainWnd->GetLayoutIndex();
  pass.passKind = 1;
  pass.noClip = 1;
  // The deferred surfaces start from the whole layout rectangle, not from the clips and scales
  // left on this stack.
  CClipStack fresh;
  fresh.Init(g_pMainWnd->GetRect(pass.layout));
  for (uint32_t i = 0; i < m_deferredCount; ++i) {
    CSurf* surf = m_deferred[i];
    Matrix4 matrix;
    std::memcpy(matrix, surf->GetRenderMatrix(), sizeof(matrix));
    surf->Render(255, &fresh, matrix, &pass);
  }
}
