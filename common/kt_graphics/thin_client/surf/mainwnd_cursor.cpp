// The main window's highlight cursor, the same in both programs: made with the window and
// moved onto it, driven by the controller (20145-20147, 20149, animation operations 32 and
// 35) and by the scroll areas through hooks that run on the dispatcher's threads. Every
// hook takes the tree lock, which the UI thread holds while it steps and draws; the
// window clears them under that lock before the cursor goes.
#include <algorithm>

#include "ktlock.h"
#include "mainwnd_core.h"
#include "surf_animate_message.h"
#include "surf_cursor.h"
#include "surf_scroll.h"
#include "surface_router.h"

namespace {

constexpr int kCursorSide = 256;
constexpr int kStartGlideMs = 500;

// The size rectangle shrunk to at most 256 x 256 around its centre.
CKTRect CursorStartRect(const CKTRect& size) {
  const int w = std::min(size.width, kCursorSide);
  const int h = std::min(size.height, kCursorSide);
  return CKTRect(size.x + (size.width - w) / 2, size.y + (size.height - h) / 2, w, h);
}

// Runs `act` on the cursor under the tree lock; nothing once the window or cursor is gone.
template <typename Act>
void WithCursor(Act act) {
  CMainWndCore* wnd = g_pMainWnd;
  if (wnd == nullptr) return;
  CKTLock lock(wnd->GetTreeLock());
  if (CSurfCursor* cursor = wnd->GetCursor()) act(wnd, cursor);
}

void ClearTargetHook() {
  WithCursor([](CMainWndCore*, CSurfCursor* cursor) { cursor->ClearTarget(); });
}

void PointHook(int id, int a, int b, int c, int d, int durationMs) {
  WithCursor([&](CMainWndCore* wnd, CSurfCursor*) { wnd->PointCursorAt(id, a, b, c, d, durationMs); });
}

void ToMainWindowHook() {
  WithCursor([](CMainWndCore* wnd, CSurfCursor* cursor) {
    cursor->MoveToSurface(wnd->GetLayoutIndex(), wnd->GetId(), 0, 0);
  });
}

void AppearanceHook(int alpha, int fillAlpha, uint32_t fill, uint32_t edge, int /*durationMs*/) {
  WithCursor([&](CMainWndCore*, CSurfCursor* cursor) { cursor->SetAppearance(alpha, fillAlpha, fill, edge); });
}

void FadeHook(int alpha, int durationMs) {
  WithCursor([&](CMainWndCore*, CSurfCursor* cursor) { cursor->FadeTo(alpha, durationMs); });
}

void MoveToRectHook(const CKTRect& rect, int durationMs) {
  WithCursor([&](CMainWndCore*, CSurfCursor* cursor) { cursor->MoveToRect(rect, durationMs); });
}

bool CurrentRectHook(int layout, CKTRect* rect) {
  bool found = false;
  WithCursor([&](CMainWndCore*, CSurfCursor* cursor) {
    *rect = cursor->GetRect(layout == 1 ? 1 : 0);
    found = true;
  });
  return found;
}

void StopGlideHook() {
  WithCursor([](CMainWndCore*, CSurfCursor* cursor) {
    cursor->StopAnimationKind(CSurfCursor::kKindMove, CSurf::kAnyLayout);
  });
}

}  // namespace

void CMainWndCore::CreateCursor() {
  const int layout = GetLayoutIndex() == 1 ? 1 : 0;
  const CKTRect start = CursorStartRect(GetLayoutSizeRect(layout));
  CKTLock lock(GetTreeLock());
  if (m_pCursor != nullptr) return;
  m_pCursor = new CSurfCursor(this, start, start);
  m_pCursor->MoveToSurface(GetLayoutIndex(), GetId(), 0, kStartGlideMs);
  SurfaceRouterHooks router;
  router.clearCursorTarget = &ClearTargetHook;
  router.moveCursorToSurface = &PointHook;
  router.cursorToMainWindow = &ToMainWindowHook;
  router.setCursorAppearance = &AppearanceHook;
  SetSurfaceRouterHooks(router);
  AnimationCursorHooks animation;
  animation.highlightSurface = &PointHook;
  animation.fadeCursor = &FadeHook;
  SetAnimationCursorHooks(animation);
  ScrollCursorHooks scroll;
  scroll.moveToRect = &MoveToRectHook;
  scroll.currentRect = &CurrentRectHook;
  scroll.stopGlide = &StopGlideHook;
  SetScrollCursorHooks(scroll);
}

void CMainWndCore::DeleteCursor() {
  CKTLock lock(GetTreeLock());
  if (m_pCursor == nullptr) return;
  SetScrollCursorHooks(ScrollCursorHooks());
  SetAnimationCursorHooks(AnimationCursorHooks());
  SetSurfaceRouterHooks(SurfaceRouterHooks());
  delete m_pCursor;
  m_pCursor = nullptr;
}

int CMainWndCore::PointCursorAt(int id, int b1, int b2, int b3, int b4, int durationMs) {
  CKTLock lock(GetTreeLock());
  if (m_pCursor == nullptr) return -1;
  CSurf* surf = FindSurfById(id);
  if (surf == nullptr) return -1;
  // The first ancestor that scrolls the surface into view sets how long the glide takes.
  for (CSurf* ancestor = surf->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
    const int answer = ancestor->ScrollIntoView(surf);
    if (answer != 0) {
      durationMs = answer;
      break;
    }
  }
  m_pCursor->MoveToSurface(GetLayoutIndex(), id, b3 - b2, durationMs);
  m_pCursor->SetSize(b1, b2, b4);
  return durationMs;
}

void CMainWndCore::MoveCursorToRect(const CKTRect& rect, int durationMs) {
  CKTLock lock(GetTreeLock());
  if (m_pCursor != nullptr) m_pCursor->MoveToRect(rect, durationMs);
}
