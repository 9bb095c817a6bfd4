// The configurator window's services to the surfaces and the dispatcher: the surface
// garbage, the text-entry commit, the on-screen cursor, volumes and clip slots, addresses
// opened in the browser, and the launcher page's hooks.
#include <algorithm>

#include "caplayer.h"
#include "desktop_tools.h"
#include "graphstore.h"
#include "key_event_handler.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktwav.h"
#include "launcher_hooks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "surf_animate_message.h"
#include "surf_cursor.h"
#include "surf_scroll.h"

namespace {

constexpr uint16_t kCodeTextEntryDone = 20208;
constexpr int kCursorSide = 256;
constexpr int kCursorStartGlideMs = 500;

// The screen rectangle shrunk to at most 256 x 256 around its centre.
CKTRect CursorStartRect(const CKTRect& size) {
  const int w = std::min(size.width, kCursorSide);
  const int h = std::min(size.height, kCursorSide);
  return CKTRect(size.x + (size.width - w) / 2, size.y + (size.height - h) / 2, w, h);
}

// The scroll areas and animation lists reach the cursor from the dispatcher's threads:
// under the tree lock, and not at all once the window or its cursor is gone.
template <typename Act>
void WithCursor(Act act) {
  CMainWnd* wnd = GetMainWnd();
  if (wnd == nullptr) return;
  CKTLock lock(wnd->GetTreeLock());
  if (CSurfCursor* cursor = wnd->GetCursorSurface()) act(wnd, cursor);
}

void ScrollMoveToRect(const CKTRect& rect, int durationMs) {
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) { cursor->MoveToRect(rect, durationMs); });
}

bool ScrollCurrentRect(int layout, CKTRect* rect) {
  bool found = false;
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) {
    *rect = cursor->GetRect(layout == 1 ? 1 : 0);
    found = true;
  });
  return found;
}

void ScrollStopGlide() {
  WithCursor([](CMainWnd*, CSurfCursor* cursor) {
    cursor->StopAnimationKind(CSurfCursor::kKindMove, CSurf::kAnyLayout);
  });
}

void AnimationHighlight(int id, int a, int b, int c, int d, int durationMs) {
  WithCursor([&](CMainWnd* wnd, CSurfCursor*) { wnd->PointCursorAt(id, a, b, c, d, durationMs); });
}

void AnimationFade(int alpha, int durationMs) {
  WithCursor([&](CMainWnd*, CSurfCursor* cursor) { cursor->FadeTo(alpha, durationMs); });
}

void LauncherGoes(CSurf* launcher) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ClearLauncherSurf(launcher);
}

bool LauncherOpensURL(const CKTString& url) {
  CMainWnd* wnd = GetMainWnd();
  return wnd != nullptr && wnd->OpenURL(url);
}

void LauncherConnected(const CKTString& /*systemId*/) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->StartSessionThread();
}

}  // namespace

// ---- garbage

void CMainWnd::AddToGarbage(CSurf* surf) {
  if (surf == nullptr) {
    DebugPrintf("ERROR: NULL SURF IN ADDTOGARBAGE");
    return;
  }
  {
    // Still in its parent's list it would be drawn and walked after its deletion.
    CKTLock lock(GetTreeLock());
    if (CSurf* parent = surf->GetParent()) {
      for (CSurf* walk = parent->GetFirstChild(); walk != nullptr; walk = walk->GetNextSibling()) {
        if (walk == surf) {
          parent->RemoveChild(surf);
          break;
        }
      }
    }
  }
  QueueDelete(surf);
}

void CMainWnd::DrainGarbage() {
  if (g_pGraphicStore == nullptr || g_pGraphicStore->GetQueuedSurfCount() == 0) return;
  CKTLock lock(GetTreeLock());
  g_pGraphicStore->FlushDeferredDeletes();
}

// ---- text entry

void CMainWnd::CommitTextEntry(int id, int result, const CKTString& text) {
  {
    CKTLock lock(GetTreeLock());
    CSurf* surf = m_keyFocus != nullptr ? m_keyFocus->GetSurface() : nullptr;
    if (surf == nullptr) return;
    // Forget the handler first: it may be the surface that goes.
    m_keyFocus = nullptr;
    // Unlinked as the object it is: an id may be shared by two surfaces.
    AddToGarbage(surf);
  }
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  CKTMSG message(0, kCodeTextEntryDone, 0, 0);
  message.WriteI32(id);
  message.WriteI32(result);
  message.WriteString(text);
  session->Send(&message);
}

// ---- the on-screen cursor

void CMainWnd::CreateCursorSurface() {
  const int layout = GetLayoutIndex() == 1 ? 1 : 0;
  const CKTRect start = CursorStartRect(GetLayoutSizeRect(layout));
  {
    CKTLock lock(GetTreeLock());
    m_cursor = new CSurfCursor(this, start, start);
    m_cursor->MoveToSurface(GetLayoutIndex(), GetId(), 0, kCursorStartGlideMs);
  }
  ScrollCursorHooks scroll;
  scroll.moveToRect = &ScrollMoveToRect;
  scroll.currentRect = &ScrollCurrentRect;
  scroll.stopGlide = &ScrollStopGlide;
  SetScrollCursorHooks(scroll);
  AnimationCursorHooks animation;
  animation.highlightSurface = &AnimationHighlight;
  animation.fadeCursor = &AnimationFade;
  SetAnimationCursorHooks(animation);
}

void CMainWnd::DeleteCursorSurface() {
  CKTLock lock(GetTreeLock());
  if (m_cursor == nullptr) return;
  SetScrollCursorHooks(ScrollCursorHooks());
  SetAnimationCursorHooks(AnimationCursorHooks());
  delete m_cursor;
  m_cursor = nullptr;
}

void CMainWnd::MoveCursorToRect(const CKTRect& rect, int durationMs) {
  CKTLock lock(GetTreeLock());
  if (m_cursor != nullptr) m_cursor->MoveToRect(rect, durationMs);
}

void CMainWnd::PointCursorAt(int id, int b1, int b2, int b3, int b4, int durationMs) {
  CKTLock lock(GetTreeLock());
  if (m_cursor == nullptr) return;
  CSurf* surf = FindSurfById(id);
  if (surf == nullptr) return;
  // The first ancestor that scrolls the surface into view sets how long the glide takes.
  for (CSurf* ancestor = surf->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
    const int answer = ancestor->ScrollIntoView(surf);
    if (answer != 0) {
      durationMs = answer;
      break;
    }
  }
  m_cursor->MoveToSurface(GetLayoutIndex(), id, b3 - b2, durationMs);
  m_cursor->SetSize(b1, b2, b4);
}

// ---- volumes and clips

int CMainWnd::GetVolume(int /*channel*/) { return CMainWndCore::GetVolume(0); }

void CMainWnd::SetVolume(int channel, int volume) {
  CMainWndCore::SetVolume(channel, volume);
  const int stored = CMainWndCore::GetVolume(0);
  // No player yet: the volume waits in the window.
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) {
    player->SetVolume(stored);
    m_appliedVolume.store(stored);
  }
}

void CMainWnd::SetSoundClip(CKTWAV* clip) {
  CKTLock lock(GetTreeLock());
  if (m_soundClip != clip) delete m_soundClip;
  m_soundClip = clip;
}

void CMainWnd::SetClipSlot(int slot, CKTWAV* clip) {
  if (slot < 0 || slot >= kClipSlots) {
    LogError("clip slot %d is not one of the %d; clip dropped", slot, kClipSlots);
    delete clip;
    return;
  }
  CKTLock lock(GetTreeLock());
  if (m_clipSlots[slot] != clip) delete m_clipSlots[slot];
  m_clipSlots[slot] = clip;
}

CKTWAV* CMainWnd::GetClipSlot(int slot) const {
  return slot >= 0 && slot < kClipSlots ? m_clipSlots[slot] : nullptr;
}

// ---- addresses

bool CMainWnd::OpenURL(const CKTString& text) {
  CKTString narrow(text);
  narrow.EncodeUTF8();
  const std::string url = narrow.GetNarrow();
  if (!platform::IsWebAddress(url)) {
    LogError("address not opened: only http and https addresses are opened");
    return false;
  }
  if (!platform::OpenWebAddress(url)) {
    LogError("address not opened: xdg-open could not be started");
    return false;
  }
  return true;
}

// ---- the launcher page

void InstallConfiguratorLauncherHooks() {
  LauncherHooks hooks;
  hooks.clearLauncher = &LauncherGoes;
  hooks.openURL = &LauncherOpensURL;
  hooks.startPumpThread = &LauncherConnected;
  SetLauncherHooks(hooks);
}
