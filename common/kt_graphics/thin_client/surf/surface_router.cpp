#include "surface_router.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "controller_message_table.h"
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
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_id_index.h"

namespace {

constexpr uint32_t kStateSettleMark = 0x1000000;
constexpr uint32_t kStateRecheckVisibility = 0x40000000;
constexpr uint32_t kStateGroupDirty = 0x10000;
constexpr int kCursorMoveMs = 250;
constexpr int kLookAheadEntries = 4;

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
    LogError("surface message %s ends inside entry %d", ControllerMessageLabel(m_msg->GetCode()),
             entry);
    return false;
  }
  int I32() { return m_msg->ReadI32(); }
  // The i32 `ahead` bytes past the cursor, without moving it; false past the body's end.
  bool PeekI32(int64_t ahead, int32_t* value) const {
    const int64_t at = int64_t{m_msg->GetCursor()} + ahead;
    if (ahead < 0 || at + 4 > m_msg->GetLength()) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(ktmsg_detail::GetLE(m_msg->GetBody() + at, 4)));
    return true;
  }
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
  CKTMSG done(0, kCodeUpdateSurfaceContentDone, 0, 0);
  done.WriteI32(id);
  server->Send(&done);
}

// What an entry's work may need besides the surface and the reader.
struct EntryContext {
  CKTMSG* msg;
  int layout;  // the main window's layout index when the message began
};
using EntryWork = void (*)(CSurf* surf, EntryReader& reader, const EntryContext& context);

// Codes whose entries are (i32 id, the row's fixed fields) and whose work is one call on
// the surface. With Missing::kStop the work always gets a surface; with kSkip it gets null
// for a missing one and must still read the entry's fields: the next entry follows them.
template <EntryWork work, Missing missing>
void EachEntry(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  EntryReader reader(msg);
  const EntryContext context{msg, mainWnd->GetLayoutIndex()};
  const int count = EntryCount(msg);
  // Entries of a fixed size: the id index is asked to fetch the slot of an entry a few
  // ahead, so that on a large tree the look-ups' cache misses overlap instead of queueing.
  const int64_t stride = row.entryBytes > 0 ? 4 + int64_t{row.entryBytes} : 0;
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(4 + row.entryBytes, i)) return;
    int32_t aheadId = 0;
    if (stride > 0 && i + kLookAheadEntries < count &&
        reader.PeekI32(stride * kLookAheadEntries, &aheadId)) {
      CSurfIdIndex::Prefetch(aheadId);
    }
    CSurf* surf = mainWnd->FindSurfById(reader.I32());
    if (SurfWorkSpent()) return;  // logged once; the rest of the message is dropped
    if (surf == nullptr && missing == Missing::kStop) return;
    work(surf, reader, context);
  }
}

void AddSubSurfaces(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  const int first = msg->GetCode() == kCodeAddSubSurfacesFirst ? 1 : 0;
  CPerfTimer stopwatch;
  stopwatch.Start();
  bool parentMissing = false;
  // Takes the tree lock itself: a large page is built outside it and linked under it.
  BuildSurfaceEntries(mainWnd, msg, first, EntryCount(msg), &parentMissing,
                      mainWnd->GetTreeLock());
  // Only a missing parent leaves the settle mark unset; a level cut short by an unknown
  // type code or a bad record still changed the tree.
  if (parentMissing) return;
  const int elapsedMs = static_cast<int>(stopwatch.GetMs());
  if (elapsedMs > 10) DebugPrintf("AddSubSurfaces %d\n", elapsedMs);
  CKTLock treeLock(mainWnd->GetTreeLock());
  SetSettleMark(mainWnd);
}

void DeleteSubSurfaces(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  {
    CKTLock animationLock(mainWnd->GetAnimationLock());
    EntryReader reader(msg);
    const int count = EntryCount(msg);
    for (int i = 0; i < count; ++i) {
      if (!reader.Has(4 + row.entryBytes, i)) break;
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
  SetSettleMark(mainWnd);
}

void UpdateSurfaceContent(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(4 + row.entryBytes, i)) return;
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
    surf->Invalidate();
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

// The tree lock is left before the wait, so that the UI thread can step, render and
// delete while this thread sleeps through the animations.
void AnimateSurfaces(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  int duration = 0;
  {
    CKTLock treeLock(mainWnd->GetTreeLock());
    CSurf* scope = mainWnd->FindSurfById(msg->ReadI32());
    if (scope == nullptr) return;
    duration = AnimateStart(scope, msg);
  }
  {
    // The wait may be long (the controller picks it): other dispatching threads go on.
    CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
    AnimateWait(duration);
  }
  mainWnd->ClearUserActivity();
  CKTLock treeLock(mainWnd->GetTreeLock());
  mainWnd->UpdateVisibleState();
}

void AnimateSurfacesAsync(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CSurf* scope = mainWnd->FindSurfById(msg->ReadI32());
  if (scope == nullptr) return;
  {
    CKTLock animationLock(mainWnd->GetAnimationLock());
    AnimateAsync(scope, msg);
  }
  mainWnd->ClearUserActivity();
  mainWnd->SetStateFlags(mainWnd->GetStateFlags() | kStateRecheckVisibility);
}

void InvalidateSurface(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CSurf* surf = mainWnd->FindSurfById(msg->ReadI32());
  if (surf == nullptr) return;
  surf->Invalidate();
  mainWnd->RequestFrame();
}

// The data's work (a stream surface may decode it) runs after the tree lock is left, so
// that it does not hold up the frames. The surface outlives the call: only dispatchers
// and the link loss unlink surfaces, and both hold the dispatch lock this thread holds.
void SurfaceStreamData(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CSurf* surf = nullptr;
  {
    CKTLock treeLock(mainWnd->GetTreeLock());
    surf = mainWnd->FindSurfById(msg->ReadI32());
  }
  if (surf != nullptr) surf->OnStreamData(msg);
}

void SortSurfaceChildren(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CSurf* surf = mainWnd->FindSurfById(msg->ReadI32());
  msg->ReadI32();  // mode: one order only
  if (surf == nullptr) return;
  surf->SortChildrenByPosition();
  surf->Invalidate();
}

// Highlight cursor (20145, 20147): entries of fixed size whose work is the cursor's, so
// a missing surface is the cursor service's business.
void MoveHighlightCursor(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(4 + row.entryBytes, i)) return;
    const int id = reader.I32();
    const int a = msg->ReadU8();
    const int b = msg->ReadU8();
    const int c = msg->ReadU8();
    const int d = msg->ReadU8();
    if (g_routerHooks.moveCursorToSurface != nullptr) {
      g_routerHooks.moveCursorToSurface(id, a, b, c, d, kCursorMoveMs);
    }
  }
}

void SetOSDActive(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow&) {
  int32_t active = 0;
  if (!msg->ReadI32(active)) {
    LogError("%s without its value", ControllerMessageLabel(msg->GetCode()));
    return;
  }
  if (active == 0 && g_routerHooks.cursorToMainWindow != nullptr) {
    g_routerHooks.cursorToMainWindow();
  }
}

// Entries carry no surface id: u8 alpha, u8 b, colour c1, colour c2.
void SetCursorAppearance(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  EntryReader reader(msg);
  const int count = EntryCount(msg);
  for (int i = 0; i < count; ++i) {
    if (!reader.Has(row.entryBytes, i)) return;
    const int alpha = msg->ReadU8();
    const int b = msg->ReadU8();
    const uint32_t c1 = msg->ReadColor24();
    const uint32_t c2 = msg->ReadColor24();
    if (g_routerHooks.setCursorAppearance != nullptr) {
      g_routerHooks.setCursorAppearance(alpha, b, c1, c2, kCursorMoveMs);
    }
  }
}

void SetBackgroundColor(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  int32_t subCode = 0;
  if (!msg->ReadI32(subCode)) {
    LogError("%s without its sub-code", ControllerMessageLabel(msg->GetCode()));
    return;
  }
  if (subCode != 1) return;
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  if (left < 3) {
    LogError("%s ends inside its colour", ControllerMessageLabel(msg->GetCode()));
    return;
  }
  const uint32_t colour = msg->ReadColor24();
  mainWnd->SetColor(0, colour);
  mainWnd->SetColor(1, colour);
  mainWnd->SetStateFlags(mainWnd->GetStateFlags() | kStateGroupDirty);
  mainWnd->Invalidate();
}

// ---- the work on one entry's surface, per code
// Work that changes what is drawn ends in Invalidate: a still page draws only what is marked.

void ClearChildren(CSurf* surf, EntryReader&, const EntryContext&) {
  surf->RemoveAllChildren();
  surf->Invalidate();
}

// The configuration is read by the surface: a skipped entry leaves it unread.
void Configure(CSurf* surf, EntryReader&, const EntryContext& context) {
  if (surf == nullptr) return;
  surf->ReadConfig(context.msg, 0);
  surf->Invalidate();
}

void SetRect(CSurf* surf, EntryReader& reader, const EntryContext& context) {
  const int rectLayout = context.msg->GetCode() == kCodeSetSurfaceRect0 ? 0 : 1;
  const CKTRect rect = reader.Rect32();
  surf->StopAnimationKind(surfkind::kRect, rectLayout);
  surf->SetRect(rectLayout, rect, 0);
}

void SetProperty(CSurf* surf, EntryReader& reader, const EntryContext&) {
  const int code = reader.I32();
  const int value = reader.I32();
  const int duration = reader.I32();
  // The property's setter marks what it changes: the same value again asks for no frame.
  surf->SetProperty(code, value, duration);
}

// Apart, so that the one-entry path saves no registers for the loop.
__attribute__((noinline)) void SetEachProperty(CMainWndCore* mainWnd, CKTMSG* msg,
                                               const ControllerMessageRow& row) {
  // The row leaves the bound to its handler: the entries' look-ups share one. (A nested
  // message has one already, and a second is harmless.)
  CSurfWorkBound workBound(msg->GetCode(), kSurfWorkPerMessage);
  EachEntry<SetProperty, Missing::kStop>(mainWnd, msg, row);
}

// The 20120 of one entry, which the controller sends most, without the entry loop.
void SetProperties(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  // The id and three fields the one-entry path reads in place, whatever the row's size.
  constexpr int kEntryBytes = 16;
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  if (EntryCount(msg) != 1 || left < std::max(kEntryBytes, 4 + row.entryBytes)) {
    SetEachProperty(mainWnd, msg, row);
    return;
  }
  // The length was checked above: one bounds check for the four fields instead of one each.
  const unsigned char* entry = msg->GetReadPtr();
  if (entry == nullptr) return;
  msg->Skip(kEntryBytes);
  const auto field = [entry](int at) {
    return static_cast<int32_t>(static_cast<uint32_t>(ktmsg_detail::GetLE(entry + 4 * at, 4)));
  };
  CSurf* surf = mainWnd->FindSurfById(field(0));
  if (surf == nullptr) return;
  surf->SetProperty(field(1), field(2), field(3));
}

void AnimateCommand(CSurf* surf, EntryReader& reader, const EntryContext&) {
  const int command = reader.I32();
  const int a = reader.I32();
  const int b = reader.I32();
  const int duration = reader.I32();
  surf->AnimateCommand(command, a, b, duration);
  surf->Invalidate();
}

void ScrollPage(CSurf* surf, EntryReader& reader, const EntryContext&) {
  surf->ScrollByPage(0, reader.I32());
}

void MoveToEdge(CSurf* surf, EntryReader& reader, const EntryContext& context) {
  const int edge = reader.I32();
  const int speed = reader.I32();
  const CKTRect rect = reader.Rect16();
  if (g_routerHooks.clearCursorTarget != nullptr) g_routerHooks.clearCursorTarget();
  surf->MoveToEdge(context.layout, edge, speed, rect);
}

void AnimateRotation(CSurf* surf, EntryReader& reader, const EntryContext&) {
  const int axis = reader.I32();
  const int degrees = reader.I32();
  const int duration = reader.I32();
  const int endMode = reader.I32();
  surf->AnimateRotation(axis, degrees, duration, static_cast<uint32_t>(endMode));
}

void Fling(CSurf* surf, EntryReader& reader, const EntryContext& context) {
  FlingRecord fling;
  fling.layout = context.layout;
  fling.axis = reader.I32();
  fling.leftLimit = reader.I32();
  fling.rightLimit = reader.I32();
  fling.speed = reader.I32();
  fling.threshold = reader.I32();
  surf->Fling(fling);
}

void EndFling(CSurf* surf, EntryReader&, const EntryContext&) {
  if (surf != nullptr) surf->AckScrollPosition(0);
}

void SetZoom(CSurf* surf, EntryReader& reader, const EntryContext&) {
  const CKTRect zoom = reader.Rect16();
  surf->StopAnimationKind(surfkind::kZoom, CSurf::kAnyLayout);
  surf->SetZoomRect(zoom);
  surf->Invalidate();
}

void AnimateZoom(CSurf* surf, EntryReader& reader, const EntryContext& context) {
  const CKTRect zoom = reader.Rect16();
  const int duration = reader.I32();
  if (duration <= 0) {
    surf->StopAnimationKind(surfkind::kZoom, CSurf::kAnyLayout);
    surf->SetZoomRect(zoom);
    surf->Invalidate();
    return;
  }
  surf->AnimateRect(context.layout, surfkind::kZoom, surf->GetZoomRect(), zoom, 1, duration, 0,
                    surfcurve::kLinear, 0);
}

void SurfaceEvent(CSurf* surf, EntryReader&, const EntryContext& context) {
  if (surf == nullptr) return;
  surf->OnCommand(context.msg);
  surf->Invalidate();
}

void Reconfigure(CSurf* surf, EntryReader& reader, const EntryContext& context) {
  const int flagNibble = reader.I32();
  if (surf == nullptr) return;
  surf->ReadConfig(context.msg, flagNibble);
  surf->Invalidate();
}

void SetContentZoom(CSurf* surf, EntryReader& reader, const EntryContext&) {
  const int kind = reader.I32();
  const int value = reader.I32();
  const CKTRect rect = reader.Rect32();
  const int duration = reader.I32();
  if (surf == nullptr) return;
  surf->SetContentZoom(kind, value, rect, duration);
  surf->Invalidate();
}

constexpr int kNoFixed = ControllerMessageRow::kNoFixedEntry;
constexpr MessageLocks kTree = MessageLocks::kTreeLock;
constexpr Relayed kRefused = Relayed::kRefused;

// The surface codes: {code, name, bytes of each entry after its id, locks,
// relayed delivery, handler}.
const ControllerMessageRow kSurfaceRows[] = {
    {kCodeAddSubSurfacesFirst, "AddSubSurfaces", kNoFixed, MessageLocks::kOwnLocksTakingTree, kRefused,
     AddSubSurfaces},
    {kCodeAddSubSurfaces, "AddSubSurfaces", kNoFixed, MessageLocks::kOwnLocksTakingTree, kRefused,
     AddSubSurfaces},
    {kCodeDeleteSubSurfaces, "DeleteSubSurfaces", 4, kTree, kRefused, DeleteSubSurfaces},
    {kCodeClearSubSurfaces, "ClearSubSurfaces", 0, kTree, kRefused,
     EachEntry<ClearChildren, Missing::kStop>},
    {kCodeConfigureSurface, "ConfigureSurface", 0, kTree, kRefused,
     EachEntry<Configure, Missing::kSkip>},
    {kCodeSetSurfaceRect0, "SetSurfaceRect", 16, kTree, kRefused,
     EachEntry<SetRect, Missing::kStop>},
    {kCodeSetSurfaceRect1, "SetSurfaceRect", 16, kTree, kRefused,
     EachEntry<SetRect, Missing::kStop>},
    {kCodeSetSurfaceProperty, "SetSurfaceProperty", 12, kTree, kRefused, SetProperties, kOwnWorkBound},
    {kCodeAnimateSurfaces, "AnimateSurfaces", kNoFixed, MessageLocks::kOwnLocksTakingTree, kRefused,
     AnimateSurfaces},
    {kCodeAnimateSurfacesAsync, "AnimateSurfacesAsync", kNoFixed, kTree, kRefused,
     AnimateSurfacesAsync},
    {kCodeInvalidateSurface, "InvalidateSurface", kNoFixed, kTree, kRefused, InvalidateSurface},
    // The data packets of relayed streams: the one code they may deliver.
    {kCodeUpdateSurfaceContent, "UpdateSurfaceContent", 4, kTree, Relayed::kAllowed,
     UpdateSurfaceContent},
    {kCodeSurfaceAnimateCommand, "SurfaceAnimateCommand", 16, kTree, kRefused,
     EachEntry<AnimateCommand, Missing::kStop>},
    {kCodeSurfaceStreamData, "SurfaceStreamData", kNoFixed, MessageLocks::kOwnLocksTakingTree, kRefused,
     SurfaceStreamData},
    {kCodeSurfaceStreamDataB, "SurfaceStreamData", kNoFixed, MessageLocks::kOwnLocksTakingTree, kRefused,
     SurfaceStreamData},
    {kCodeMoveHighlightCursor, "MoveHighlightCursor", 4, kTree, kRefused, MoveHighlightCursor},
    {kCodeSetOSDActive, "SetOSDActive", kNoFixed, kTree, kRefused, SetOSDActive},
    {kCodeSetCursorAppearance, "SetCursorAppearance", 8, kTree, kRefused, SetCursorAppearance},
    {kCodeSetBackgroundColor, "SetBackgroundColor", kNoFixed, kTree, kRefused,
     SetBackgroundColor},
    {kCodeScrollSurfacePage, "ScrollSurfacePage", 4, kTree, kRefused,
     EachEntry<ScrollPage, Missing::kStop>},
    {kCodeMoveSurfaceToEdge, "MoveSurfaceToEdge", 16, kTree, kRefused,
     EachEntry<MoveToEdge, Missing::kStop>},
    {kCodeAnimateSurfaceRotation, "AnimateSurfaceRotation", 16, kTree, kRefused,
     EachEntry<AnimateRotation, Missing::kStop>},
    {kCodeFlingSurface, "FlingSurface", 20, kTree, kRefused, EachEntry<Fling, Missing::kStop>},
    {kCodeEndSurfaceFling, "EndSurfaceFling", 0, kTree, kRefused,
     EachEntry<EndFling, Missing::kSkip>},
    {kCodeSetSurfaceZoom, "SetSurfaceZoom", 8, kTree, kRefused, EachEntry<SetZoom, Missing::kStop>},
    {kCodeAnimateSurfaceZoom, "AnimateSurfaceZoom", 12, kTree, kRefused,
     EachEntry<AnimateZoom, Missing::kStop>},
    {kCodeSurfaceEvent, "SurfaceEvent", 0, kTree, kRefused,
     EachEntry<SurfaceEvent, Missing::kSkip>},
    {kCodeReconfigureSurface, "ReconfigureSurface", 4, kTree, kRefused,
     EachEntry<Reconfigure, Missing::kSkip>},
    {kCodeSetSurfaceContentZoom, "SetSurfaceContentZoom", 28, kTree, kRefused,
     EachEntry<SetContentZoom, Missing::kSkip>},
    {kCodeSortSurfaceChildren, "SortSurfaceChildren", kNoFixed, kTree, kRefused,
     SortSurfaceChildren},
};

}  // namespace

void SetSurfaceRouterHooks(const SurfaceRouterHooks& hooks) { g_routerHooks = hooks; }

const ControllerMessageRow* SurfaceMessageRows(int* count) {
  *count = static_cast<int>(sizeof kSurfaceRows / sizeof kSurfaceRows[0]);
  return kSurfaceRows;
}

bool IsSurfaceMessageCode(int code) {
  for (const ControllerMessageRow& row : kSurfaceRows) {
    if (row.code == code) return true;
  }
  return false;
}

bool RouteSurfaceMessage(CMainWndCore* mainWnd, CKTMSG* msg) {
  if (mainWnd == nullptr || msg == nullptr || !IsSurfaceMessageCode(msg->GetCode())) {
    return false;
  }
  return DispatchControllerMessage(mainWnd, msg);
}

uint32_t GetSettleMarkTick() { return g_settleMarkTick.load(); }
