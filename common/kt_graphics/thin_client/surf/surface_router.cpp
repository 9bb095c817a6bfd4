#include "surface_router.h"

#include <atomic>
#include <cstdint>

#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktrect.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animate_message.h"
#include "surf_factory.h"
#include "surf_id_index.h"

namespace {

constexpr uint32_t kStateSettleMark = 0x1000000;
constexpr uint32_t kStateRecheckVisibility = 0x40000000;
constexpr int kKindRect = 6;
constexpr int kKindZoom = 9;
constexpr int kCurveLinear = 2;
constexpr uint16_t kCodeContentDone = 20203;

SurfaceRouterHooks g_routerHooks;
std::atomic<uint32_t> g_settleMarkTick{0};

// What a missing surface does to the rest of a repeated message.
enum class Missing { kStop, kSkip };

// The cursor of one message, with the entry-size check every entry passes first.
class EntryReader {
 public:
  explicit EntryReader(CKTMSG* msg) : m_msg(msg) {}
  // The body holds `bytes` more (the entry's fixed part); logs and answers false if not.
  bool Has(int64_t bytes, int entry) const {
    const int64_t left = int64_t{m_msg->GetLength()} - m_msg->GetCursor();
    if (left >= bytes) return true;
    LogError("surface message %d ends inside entry %d", m_msg->GetCode(), entry);
    return false;
  }
  int I32() { return m_msg->ReadI32(); }
  CKTRect Rect32() {
    CKTRect rect;
    m_msg->ReadRect32(rect);
    return rect;
  }
  CKTRect Rect16() {
    CKTRect rect;
    m_msg->ReadRect16(rect);
    return rect;
  }

 private:
  CKTMSG* m_msg;
};

// The first header word, signed, plus one: 0 is one entry, 0x8000 and above none.
int EntryCount(const CKTMSG* msg) { return static_cast<int16_t>(msg->GetId()) + 1; }

void SetSettleMark(CMainWndCore* mainWnd) {
  g_settleMarkTick.store(GetTickCount());
  mainWnd->SetStateFlags(mainWnd->GetStateFlags() | kStateSettleMark);
}

void SendContentDone(int id) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG done(0, kCodeContentDone, 0, 0);
  done.WriteI32(id);
  server->Send(&done);
}

// Codes whose entries are (i32 id, fixed fields) and whose work is one call on the
// surface: each reads its fields and acts on the found surface.
template <typename Work>
void ForEachEntry(CMainWndCore* mainWnd, CKTMSG* msg, int64_t fieldBytes, Missing missing,
                  Work work) {
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(4 + fieldBytes, i)) return;
    CSurf* surf = mainWnd->FindSurfById(reader.I32());
    if (SurfWorkSpent()) return;  // logged once; the rest of the message is dropped
    if (surf == nullptr && missing == Missing::kStop) return;
    // The fields are read also for a skipped entry: the next entry follows them.
    work(surf, reader);
  }
}

void DeleteChildren(CMainWndCore* mainWnd, CKTMSG* msg) {
  CKTLock animationLock(mainWnd->GetAnimationLock());
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(8, i)) break;
    CSurf* parent = mainWnd->FindSurfById(reader.I32());
    const int childId = reader.I32();
    if (SurfWorkSpent()) break;
    if (parent == nullptr) continue;
    CSurf* child = parent->UnlinkChildById(childId);
    if (child == nullptr) continue;
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(child);
    } else {
      // Without a store there is no UI thread to hand it to: the program is ending.
      child->Detach();
      delete child;
    }
  }
}

void UpdateContent(CMainWndCore* mainWnd, CKTMSG* msg) {
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(8, i)) return;
    const int id = reader.I32();
    const int flags = reader.I32();
    CSurf* surf = mainWnd->FindSurfById(id);
    if (surf == nullptr) {
      ReportAssertion(__FILE__, __LINE__, 1);
      LogError("content update for missing surface %d ends the message", id);
      if (!msg->IsRelayed()) SendContentDone(id);
      return;
    }
    const bool hasRect0 = (flags & 0x10000) != 0;
    const bool hasRect1 = (flags & 0x20000) != 0;
    if (!reader.Has((hasRect0 ? 16 : 0) + (hasRect1 ? 16 : 0), i)) return;
    const CKTRect rect0 = hasRect0 ? reader.Rect32() : CKTRect();
    const CKTRect rect1 = hasRect1 ? reader.Rect32() : CKTRect();
    surf->UpdateContent(flags, msg);
    if (hasRect0) {
      surf->SetZoomRect(CKTRect(0, 0, 1000, 1000));
      surf->SetRect(0, rect0, 0);
    }
    if (hasRect1) {
      surf->SetZoomRect(CKTRect(0, 0, 1000, 1000));
      surf->SetRect(1, rect1, 0);
    }
    if (!msg->IsRelayed()) SendContentDone(id);
  }
}

// 20121: the tree lock is left before the wait, so that the UI thread can step, render
// and delete while this thread sleeps through the animations.
void AnimateSync(CMainWndCore* mainWnd, CKTMSG* msg) {
  int duration = 0;
  {
    CKTLock treeLock(mainWnd->GetTreeLock());
    CSurf* scope = mainWnd->FindSurfById(msg->ReadI32());
    if (scope == nullptr) return;
    duration = AnimateStart(scope, msg);
  }
  AnimateWait(duration);
  CKTLock treeLock(mainWnd->GetTreeLock());
  mainWnd->UpdateVisibleState();
}

void RouteUnderTreeLock(CMainWndCore* mainWnd, CKTMSG* msg) {
  const int layout = mainWnd->GetLayoutIndex();
  switch (msg->GetCode()) {
    case 20113:
    case 20114: {
      const int first = msg->GetCode() == 20113 ? 1 : 0;
      CPerfTimer stopwatch;
      stopwatch.Start();
      bool parentMissing = false;
      BuildSurfaceEntries(mainWnd, msg, first, EntryCount(msg), &parentMissing);
      // Only a missing parent leaves the settle mark unset; a level cut short by an
      // unknown type code or a bad record still changed the tree.
      if (parentMissing) return;
      const int elapsedMs = static_cast<int>(stopwatch.GetMs());
      if (elapsedMs > 10) DebugPrintf("AddSubSurfaces %d\n", elapsedMs);
      SetSettleMark(mainWnd);
      return;
    }
    case 20115:
      DeleteChildren(mainWnd, msg);
      SetSettleMark(mainWnd);
      return;
    case 20116:
      ForEachEntry(mainWnd, msg, 0, Missing::kStop,
                   [](CSurf* surf, EntryReader&) { surf->RemoveAllChildren(); });
      return;
    case 20117:
      // The configuration is read by the surface: a skipped entry leaves it unread.
      ForEachEntry(mainWnd, msg, 0, Missing::kSkip, [msg](CSurf* surf, EntryReader&) {
        if (surf != nullptr) surf->ReadConfig(msg, 0);
      });
      return;
    case 20118:
    case 20119: {
      const int rectLayout = msg->GetCode() == 20118 ? 0 : 1;
      ForEachEntry(mainWnd, msg, 16, Missing::kStop,
                   [rectLayout](CSurf* surf, EntryReader& reader) {
                     const CKTRect rect = reader.Rect32();
                     surf->StopAnimationKind(kKindRect, rectLayout);
                     surf->SetRect(rectLayout, rect, 0);
                   });
      return;
    }
    case 20120:
      ForEachEntry(mainWnd, msg, 12, Missing::kStop, [](CSurf* surf, EntryReader& reader) {
        const int code = reader.I32();
        const int value = reader.I32();
        const int duration = reader.I32();
        surf->SetProperty(code, value, duration);
      });
      return;
    case 20122: {
      CSurf* scope = mainWnd->FindSurfById(msg->ReadI32());
      if (scope == nullptr) return;
      {
        CKTLock animationLock(mainWnd->GetAnimationLock());
        AnimateAsync(scope, msg);
      }
      mainWnd->SetStateFlags(mainWnd->GetStateFlags() | kStateRecheckVisibility);
      return;
    }
    case 20124: {
      CSurf* surf = mainWnd->FindSurfById(msg->ReadI32());
      if (surf == nullptr) return;
      surf->Invalidate();
      mainWnd->RequestFrame();
      return;
    }
    case 20125:
      UpdateContent(mainWnd, msg);
      return;
    case 20136:
      ForEachEntry(mainWnd, msg, 16, Missing::kStop, [](CSurf* surf, EntryReader& reader) {
        const int command = reader.I32();
        const int a = reader.I32();
        const int b = reader.I32();
        const int duration = reader.I32();
        surf->AnimateCommand(command, a, b, duration);
      });
      return;
    case 20140: {
      CSurf* surf = mainWnd->FindSurfById(msg->ReadI32());
      // Handled under the lock: once it is left the UI thread may free the surface.
      if (surf != nullptr) surf->OnStreamData(msg);
      return;
    }
    case 20148:
      ForEachEntry(mainWnd, msg, 4, Missing::kStop, [](CSurf* surf, EntryReader& reader) {
        surf->ScrollByPage(0, reader.I32());
      });
      return;
    case 20149:
      ForEachEntry(mainWnd, msg, 16, Missing::kStop,
                   [layout](CSurf* surf, EntryReader& reader) {
                     const int edge = reader.I32();
                     const int speed = reader.I32();
                     const CKTRect rect = reader.Rect16();
                     if (g_routerHooks.clearCursorTarget != nullptr) {
                       g_routerHooks.clearCursorTarget();
                     }
                     surf->MoveToEdge(layout, edge, speed, rect);
                   });
      return;
    case 20152:
      ForEachEntry(mainWnd, msg, 16, Missing::kStop, [](CSurf* surf, EntryReader& reader) {
        const int axis = reader.I32();
        const int degrees = reader.I32();
        const int duration = reader.I32();
        const int endMode = reader.I32();
        surf->AnimateRotation(axis, degrees, duration, static_cast<uint32_t>(endMode));
      });
      return;
    case 20153:
      ForEachEntry(mainWnd, msg, 20, Missing::kStop,
                   [layout](CSurf* surf, EntryReader& reader) {
                     FlingRecord fling;
                     fling.layout = layout;
                     fling.axis = reader.I32();
                     fling.leftLimit = reader.I32();
                     fling.rightLimit = reader.I32();
                     fling.speed = reader.I32();
                     fling.threshold = reader.I32();
                     surf->Fling(fling);
                   });
      return;
    case 20154:
      ForEachEntry(mainWnd, msg, 0, Missing::kSkip, [](CSurf* surf, EntryReader&) {
        if (surf != nullptr) surf->AckScrollPosition(0);
      });
      return;
    case 20168:
      ForEachEntry(mainWnd, msg, 8, Missing::kStop, [](CSurf* surf, EntryReader& reader) {
        const CKTRect zoom = reader.Rect16();
        surf->StopAnimationKind(kKindZoom, CSurf::kAnyLayout);
        surf->SetZoomRect(zoom);
      });
      return;
    case 20184:
      ForEachEntry(mainWnd, msg, 12, Missing::kStop,
                   [layout](CSurf* surf, EntryReader& reader) {
                     const CKTRect zoom = reader.Rect16();
                     const int duration = reader.I32();
                     if (duration <= 0) {
                       surf->StopAnimationKind(kKindZoom, CSurf::kAnyLayout);
                       surf->SetZoomRect(zoom);
                       return;
                     }
                     surf->AnimateRect(layout, kKindZoom, surf->GetZoomRect(), zoom, 1, duration,
                                       0, kCurveLinear, 0);
                   });
      return;
    case 20185:
      ForEachEntry(mainWnd, msg, 0, Missing::kSkip, [msg](CSurf* surf, EntryReader&) {
        if (surf != nullptr) surf->OnCommand(msg);
      });
      return;
    case 21147:
      ForEachEntry(mainWnd, msg, 4, Missing::kSkip, [msg](CSurf* surf, EntryReader& reader) {
        const int flagNibble = reader.I32();
        if (surf != nullptr) surf->ReadConfig(msg, flagNibble);
      });
      return;
    case 21215:
      ForEachEntry(mainWnd, msg, 28, Missing::kSkip, [](CSurf* surf, EntryReader& reader) {
        const int kind = reader.I32();
        const int value = reader.I32();
        const CKTRect rect = reader.Rect32();
        const int duration = reader.I32();
        if (surf != nullptr) surf->SetContentZoom(kind, value, rect, duration);
      });
      return;
    case 21226: {
      CSurf* surf = mainWnd->FindSurfById(msg->ReadI32());
      msg->ReadI32();  // mode: one order only
      if (surf != nullptr) surf->SortChildrenByPosition();
      return;
    }
    default:
      return;
  }
}

}  // namespace

void SetSurfaceRouterHooks(const SurfaceRouterHooks& hooks) { g_routerHooks = hooks; }

bool IsSurfaceMessageCode(int code) {
  switch (code) {
    case 20113: case 20114: case 20115: case 20116: case 20117: case 20118: case 20119:
    case 20120: case 20121: case 20122: case 20124: case 20125: case 20136: case 20140:
    case 20148: case 20149: case 20152: case 20153: case 20154: case 20168: case 20184:
    case 20185: case 21147: case 21215: case 21226:
      return true;
    default:
      return false;
  }
}

bool RouteSurfaceMessage(CMainWndCore* mainWnd, CKTMSG* msg) {
  if (mainWnd == nullptr || msg == nullptr || !IsSurfaceMessageCode(msg->GetCode())) {
    return false;
  }
  msg->Rewind();
  // However many entries a message holds, its look-ups share one bound.
  CSurfWorkBound workBound(msg->GetCode(), kSurfWorkPerMessage);
  if (msg->GetCode() == 20121) {
    AnimateSync(mainWnd, msg);
    return true;
  }
  // Every code takes the tree lock first, the animation or timer lock inside it: the
  // UI thread walks, draws and deletes under the same lock.
  CKTLock treeLock(mainWnd->GetTreeLock());
  RouteUnderTreeLock(mainWnd, msg);
  return true;
}

uint32_t GetSettleMarkTick() { return g_settleMarkTick.load(); }
