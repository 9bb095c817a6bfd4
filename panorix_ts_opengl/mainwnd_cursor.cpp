// The main window's highlight cursor: made with the window, moved onto it, and driven by
// the controller (20145-20147, 20149, animation operations 32 and 35) and by the scroll
// areas through hooks that run on the pump thread and the message worker. Every hook takes
// the tree lock, which the UI thread holds while it steps and draws; the window clears
// them under that lock before the cursor goes.
#include <algorithm>

#include "ktlock.h"
#include "mainwnd.h"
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
  CMainWnd* wnd = GetMainWnd();
  if (wnd == nullptr) return;
  CKTLock lock(wnd->GetTreeLock());
  if (CSurfCursor* cursor = wnd->GetHighlightCursor()) act(wnd, cursor);
}

void ClearTargetHook() {
  WithCursor([](CMainWnd*, CSurfCursor* cursor) { cursor->ClearTarget(); });
}

void HighlightHook(int id, int a, int b, int c, int d, int durationMs) {
  WithCursor([&](CMainWnd* wnd, CSurfCursor*) { wnd->MoveCursorToSurface(id, a, b, c, d, durationMs); });
}

void ToMainWindowHook() {
  WithCursor([](CMainWnd* wnd, CSurfCursor* cursor) {
    cursor->MoveToSurface(wnd->GetLayoutIndex(), wnd->GetId(), 0, 0);
  });
}

void AppearanceHook(int alpha, int fillAlpha, uint32_t fill, uint32_t edge, int /*durationMs*/) {
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) { cursor->SetAppearance(alpha, fillAlpha, fill, edge); });
}

void FadeHook(int alpha, int durationMs) {
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) { cursor->FadeTo(alpha, durationMs); });
}

void MoveToRectHook(const CKTRect& rect, int durationMs) {
  WithCursor([&](CMainWnd* wnd, CSurfCursor*) { wnd->MoveCursorToRect(rect, durationMs); });
}

bool CurrentRectHook(int layout, CKTRect* rect) {
  bool found = false;
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) {
    *rect = cursor->GetRect(layout == 1 ? 1 : 0);
    found = true;
  });
  return found;
}

void StopGlideHook() {
  WithCursor([](CMainWnd*, CSurfCursor* cursor) {
    cursor->StopAnimationKind(CSurfCursor::kKindMove, CSurf::kAnyLayout);
  });
}

}  // namespace

void CMainWnd::CreateHighlightCursor() {
  const int layout = GetLayoutIndex() == 1 ? 1 : 0;
  const CKTRect start = CursorStartRect(GetLayoutSizeRect(layout));
  CKTLock lock(GetTreeLock());
  m_cursor = new CSurfCursor(this, start, start);
  m_cursor->MoveToSurface(GetLayoutIndex(), GetId(), 0, kStartGlideMs);
  CursorSink sink;
  sink.moveToSurface = [this](int l, int id, int inset, int ms) {
    if (m_cursor != nullptr) m_cursor->MoveToSurface(l, id, inset, ms);
  };
  sink.setSize = [this](int extra, int edge, int sides) {
    if (m_cursor != nullptr) m_cursor->SetSize(extra, edge, sides);
  };
  sink.moveToRect = [this](const CKTRect& rect, int ms) {
    if (m_cursor != nullptr) m_cursor->MoveToRect(rect, ms);
  };
  SetCursorSink(sink);
  SurfaceRouterHooks router;
  router.clearCursorTarget = &ClearTargetHook;
  router.moveCursorToSurface = &HighlightHook;
  router.cursorToMainWindow = &ToMainWindowHook;
  router.setCursorAppearance = &AppearanceHook;
  SetSurfaceRouterHooks(router);
  AnimationCursorHooks animation;
  animation.highlightSurface = &HighlightHook;
  animation.fadeCursor = &FadeHook;
  SetAnimationCursorHooks(animation);
  ScrollCursorHooks scroll;
  scroll.moveToRect = &MoveToRectHook;
  scroll.currentRect = &CurrentRectHook;
  scroll.stopGlide = &StopGlideHook;
  SetScrollCursorHooks(scroll);
}

void CMainWnd::DeleteHighlightCursor() {
  CKTLock lock(GetTreeLock());
  if (m_cursor == nullptr) return;
  SetScrollCursorHooks(ScrollCursorHooks());
  SetAnimationCursorHooks(AnimationCursorHooks());
  SetSurfaceRouterHooks(SurfaceRouterHooks());
  SetCursorSink(CursorSink());
  delete m_cursor;
  m_cursor = nullptr;
}
