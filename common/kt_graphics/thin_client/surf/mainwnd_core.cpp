#include "mainwnd_core.h"

#include <algorithm>

#include "graphstore.h"
#include "ktlock.h"
#include "ktreport.h"
#include "matrix.h"
#include "surf_timer.h"
#include "voice_config.h"

CMainWndCore* g_pMainWnd = nullptr;

CMainWndCore::CMainWndCore(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex)
    : CSurfRect(nullptr, 0, rect0, rect1, 0, 0), m_layoutIndex(layoutIndex == 1 ? 1 : 0) {
  if (g_pMainWnd != nullptr) {
    // Two roots would split the surfaces between two sets of locks and lists.
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  g_pMainWnd = this;
}

CMainWndCore::~CMainWndCore() {
  BeginTeardown();
  // No dispatch may run into the tree while it is taken apart.
  CancelControllerWaits();
  m_intake.Stop();
  delete m_pendingVoiceConfig.exchange(nullptr);
  // Procedures the loop never ran (the program ended before it came round) go with it.
  CancelProcs();
  // The children leave while this window, its locks and its lists still exist; the base
  // destructor then finds the list empty.
  CSurf* child = m_pFirstChild;
  m_pFirstChild = nullptr;
  m_pLastChild = nullptr;
  while (child != nullptr) {
    CSurf* next = child->GetNextSibling();
    child->Detach();
    delete child;
    child = next;
  }
  // What the surfaces' own kills left: a fired one-shot waits in the list for the next pass.
  {
    CKTLock lock(&m_timerLock);
    while (CSurfTimer* timer = m_pTimers) {
      m_pTimers = timer->GetNext();
      delete timer;
    }
  }
  if (g_pMainWnd == this) g_pMainWnd = nullptr;
}

void CMainWndCore::BeginTeardown() {
  m_tearingDown.store(true);
  // A worker that entered before the mark finishes first; one after it sees the mark.
  CKTLock treeLock(GetTreeLock());
}

void CMainWndCore::ResizeCurrentLayout(int* width, int* height, CSurf* launcher) {
  *width = std::min(*width, kLargestClientSide);
  *height = std::min(*height, kLargestClientSide);
  CKTLock treeLock(GetTreeLock());
  const int layout = GetLayoutIndex();
  CKTRect rect = GetRect(layout);
  rect.width = *width;
  rect.height = *height;
  SetRect(layout, rect, 1);
  if (launcher != nullptr) launcher->SetRect(0, CKTRect(0, 0, *width, *height), 0);
}

void CMainWndCore::QueueDelete(CSurf* surf) {
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteSurf(surf);
  } else {
    surf->Detach();
    delete surf;
  }
}

void CMainWndCore::GetViewTransform(Matrix4 out) const {
  const CKTRect rect = GetRect(m_layoutIndex);
  // This library's ortho puts its "bottom" argument at the top of the screen.
  MatrixOrtho(0.0f, static_cast<float>(rect.width), 0.0f, static_cast<float>(rect.height), -1.0f, 1.0f, out);
}

void CMainWndCore::SetLayoutIndex(int layout) {
  if (layout != 0 && layout != 1) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  m_layoutIndex = layout;
}
