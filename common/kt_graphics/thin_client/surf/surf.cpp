#include "surf.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "clip_stack.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "graphstore.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_touch_walk.h"
#include "ui_thread.h"

namespace {

bool IsLayout(int layout) { return layout == 0 || layout == 1; }

CKTRect OffsetRect(CKTRect rect, int64_t dx, int64_t dy) {
  rect.x = ClampToInt32(int64_t{rect.x} + dx);
  rect.y = ClampToInt32(int64_t{rect.y} + dy);
  return rect;
}

CKTCritical* AnimationLock() {
  return g_pMainWnd != nullptr ? g_pMainWnd->GetAnimationLock() : nullptr;
}

std::atomic<int> g_nextLocalId{0};

// The id last handed out on this thread for a client-made surface, good for the next
// surface made here only.
thread_local bool t_clientIdPending = false;
thread_local int t_clientId = 0;
thread_local bool t_unindexed = false;

// Whether a surface made now with `id` is the client's own; takes the pending id.
bool TakeClientId(int id) {
  if (!t_clientIdPending) return false;
  t_clientIdPending = false;
  return t_clientId == id;
}

}  // namespace

int ClientSurfID(int fixedId) {
  t_clientIdPending = true;
  t_clientId = fixedId;
  return fixedId;
}

int NewLocalSurfID() { return ClientSurfID(g_nextLocalId.fetch_add(1)); }

CSurfUnindexedScope::CSurfUnindexedScope() : m_previous(t_unindexed) { t_unindexed = true; }

CSurfUnindexedScope::~CSurfUnindexedScope() { t_unindexed = m_previous; }

CSurf::CSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
    : m_typeCode(typeCode), m_pParent(parent), m_id(id), m_reportTick(GetTickCount()) {
  m_rect[0] = rect0;
  m_rect[1] = rect1;
  if (TakeClientId(id)) {
    m_nodeFlags |= SurfNode::kClientMade;
  } else if (!t_unindexed) {
    CSurfIdIndex::Add(this);
  }
  if (parent != nullptr) {
    if ((parent->m_state & (SurfState::kInheritA | SurfState::kInheritB)) != 0) {
      m_state |= SurfState::kInheritB;
    }
    if ((parent->m_state & SurfState::kWatchChildren) != 0) {
      m_state |= SurfState::kParentWatches;
    }
  }
}

CSurf::~CSurf() {
  CSurfIdIndex::Remove(this);
  if (g_pMainWnd != nullptr && this != g_pMainWnd) {
    g_pMainWnd->RemovePeriodicTask(this);
    {
      // Even with its animations gone a surface may still wait in the animating list
      // until the next step; leaving it there would hand the step a dead pointer.
      CKTLock lock(g_pMainWnd->GetAnimationLock());
      g_pMainWnd->RemoveAnimatingSurf(this);
    }
    // The timer list would otherwise call back a dead surface.
    KillTimer(3);
  }
  CSurf* child = m_pFirstChild;
  m_pFirstChild = nullptr;
  m_pLastChild = nullptr;
  while (child != nullptr) {
    CSurf* next = child->m_pNext;
    child->m_pNext = nullptr;
    child->m_pPrev = nullptr;
    delete child;
    child = next;
  }
  DeleteAllAnimations();
  delete m_pStencilShape;
  m_pStencilShape = nullptr;
  CSurf::ReleaseGLObjects();
}

// ---------------------------------------------------------------- plain state words

void CSurf::SetAlphaDirect(int alpha) { m_alpha = alpha; }

void CSurf::SetStateFlags(uint32_t bits) {
  m_state = bits;
  NoteTouchState(bits);
}

uint32_t CSurf::GetStateFlags() { return m_state; }

void CSurf::SetNodeFlags(uint32_t bits) {
  // Who made the surface never changes.
  m_nodeFlags = (bits & ~SurfNode::kClientMade) | (m_nodeFlags & SurfNode::kClientMade);
}

uint32_t CSurf::GetNodeFlags() { return m_nodeFlags; }

void CSurf::SetStyle(uint32_t style) {
  if (m_typeCode == 0 && (style & SurfStyle::kNeverCached) != 0) {
    style &= ~SurfStyle::kCachedGroup;
  }
  m_style = style;
  if ((style & SurfStyle::kCachedGroup) != 0) m_pGroupRoot = this;
}

void CSurf::SetRotation(int axis, int degrees) {
  int* values = axis == 0 ? m_rotationX : axis == 1 ? m_rotationY : axis == 2 ? m_rotationZ
                                                                            : nullptr;
  if (values == nullptr) return;
  values[0] = degrees;
  values[1] = degrees;
}

int CSurf::GetRotation(int axis) {
  switch (axis) {
    case 0: return m_rotationX[0];
    case 1: return m_rotationY[0];
    case 2: return m_rotationZ[0];
    default: return 0;
  }
}

// ---------------------------------------------------------------- child list

void CSurf::NoteChildListChanged() {
  if ((m_state & SurfState::kWatchChildren) != 0) m_state |= SurfState::kWatchedListChanged;
  m_state |= SurfState::kChildListChanged;
}

void CSurf::MarkGroupDirty(bool includeSelf) {
  if (m_pGroupRoot == nullptr) return;
  if (m_pGroupRoot == this && !includeSelf) return;
  m_pGroupRoot->m_state |= SurfState::kContentDirty;
}

void CSurf::AddChildFirst(CSurf* child) {
  NoteChildListChanged();
  if (child == nullptr || child == this) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  child->m_pPrev = nullptr;
  child->m_pListOwner = this;
  child->m_pNext = m_pFirstChild;
  if (m_pFirstChild != nullptr) {
    m_pFirstChild->m_pPrev = child;
  } else {
    m_pLastChild = child;
  }
  m_pFirstChild = child;
  NoteChildLinked(child);
}

void CSurf::AddChild(CSurf* child) {
  NoteChildListChanged();
  if (child == nullptr || child == this) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  child->m_pNext = nullptr;
  child->m_pListOwner = this;
  child->m_pPrev = m_pLastChild;
  if (m_pLastChild != nullptr) {
    m_pLastChild->m_pNext = child;
  } else {
    m_pFirstChild = child;
  }
  m_pLastChild = child;
  NoteChildLinked(child);
}

void CSurf::AddTouchMarks(uint8_t marks) {
  // An owner that has them all already has them up to the root as well.
  for (CSurf* s = this; s != nullptr; s = s->m_pListOwner) {
    if ((s->m_touchMarks.load(std::memory_order_relaxed) & marks) == marks) return;
    s->m_touchMarks.fetch_or(marks, std::memory_order_relaxed);
  }
}

void CSurf::NoteTouchState(uint32_t bits) {
  uint8_t marks = 0;
  if ((bits & SurfState::kZoomed) != 0) marks |= SurfTouchMark::kUneven;
  if ((bits & SurfState::kPressed) != 0) marks |= SurfTouchMark::kPressed;
  if (marks != 0) AddTouchMarks(marks);
}

void CSurf::NoteChildLinked(CSurf* child) {
  uint8_t own = 0;
  if (child->HasOwnTouchRules()) own |= SurfTouchMark::kOwnRules;
  if (child->m_pParent != this) own |= SurfTouchMark::kUneven;
  if (own != 0) child->m_touchMarks.fetch_or(own, std::memory_order_relaxed);
  const uint8_t marks = child->m_touchMarks.load(std::memory_order_relaxed);
  if (marks != 0) AddTouchMarks(marks);
}

CSurf* CSurf::CreateChild(int /*typeCode*/, int /*id*/, const CKTRect& /*rect0*/,
                          const CKTRect& /*rect1*/) {
  return nullptr;
}

void CSurf::UnlinkFromList(CSurf* child) {
  if (child->m_pPrev != nullptr) {
    child->m_pPrev->m_pNext = child->m_pNext;
  } else {
    m_pFirstChild = child->m_pNext;
  }
  if (child->m_pNext != nullptr) {
    child->m_pNext->m_pPrev = child->m_pPrev;
  } else {
    m_pLastChild = child->m_pPrev;
  }
  child->m_pNext = nullptr;
  child->m_pPrev = nullptr;
  child->m_pListOwner = nullptr;
}

CSurf* CSurf::RemoveChild(CSurf* child) {
  NoteChildListChanged();
  for (CSurf* walk = m_pFirstChild; walk != nullptr; walk = walk->m_pNext) {
    if (walk == child) {
      UnlinkFromList(child);
      return child;
    }
  }
  ReportAssertion(__FILE__, __LINE__, 1);
  return nullptr;
}

CSurf* CSurf::UnlinkChildById(int id) {
  NoteChildListChanged();
  for (CSurf* walk = m_pFirstChild; walk != nullptr; walk = walk->m_pNext) {
    if (walk->m_id == id && !walk->IsClientMade()) {
      UnlinkFromList(walk);
      return walk;
    }
  }
  return nullptr;
}

void CSurf::RemoveAllChildren() {
  CSurf* child = m_pFirstChild;
  m_pFirstChild = nullptr;
  m_pLastChild = nullptr;
  while (child != nullptr) {
    CSurf* next = child->m_pNext;
    child->m_pNext = nullptr;
    child->m_pPrev = nullptr;
    child->m_pListOwner = nullptr;
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(child);
    } else {
      // Without a store there is no UI thread to hand it to: the program is ending.
      child->Detach();
      delete child;
    }
    child = next;
  }
}

int CSurf::GetChildCount() const {
  int count = 0;
  for (CSurf* walk = m_pFirstChild; walk != nullptr; walk = walk->m_pNext) ++count;
  return count;
}

int CSurf::SwapChildren(CSurf* a, CSurf* b) {
  if (a == nullptr || b == nullptr || a == b) return 1;
  int found = 0;
  for (CSurf* walk = m_pFirstChild; walk != nullptr && found < 2; walk = walk->m_pNext) {
    if (walk == a || walk == b) ++found;
  }
  if (found < 2) {
    // Relinking a surface of another list would corrupt both lists.
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  // Swapping by re-inserting each at the other's place covers the adjacent cases, which
  // a plain exchange of the four links gets wrong.
  CSurf* aPrev = a->m_pPrev;
  CSurf* aNext = a->m_pNext;
  CSurf* bPrev = b->m_pPrev;
  CSurf* bNext = b->m_pNext;
  if (aNext == b) {
    a->m_pPrev = b;
    a->m_pNext = bNext;
    b->m_pPrev = aPrev;
    b->m_pNext = a;
  } else if (bNext == a) {
    b->m_pPrev = a;
    b->m_pNext = aNext;
    a->m_pPrev = bPrev;
    a->m_pNext = b;
  } else {
    a->m_pPrev = bPrev;
    a->m_pNext = bNext;
    b->m_pPrev = aPrev;
    b->m_pNext = aNext;
  }
  for (CSurf* s : {a, b}) {
    if (s->m_pPrev != nullptr) {
      s->m_pPrev->m_pNext = s;
    } else {
      m_pFirstChild = s;
    }
    if (s->m_pNext != nullptr) {
      s->m_pNext->m_pPrev = s;
    } else {
      m_pLastChild = s;
    }
  }
  return 1;
}

int CSurf::MoveChildTo(CSurf* child, int fromEnd, int n) {
  if (child == nullptr || m_pFirstChild == nullptr) return 0;
  CSurf* target = nullptr;
  if (fromEnd == 0) {
    target = m_pFirstChild;
    for (int step = 0; step < n && target != nullptr; ++step) target = target->m_pNext;
  } else if (fromEnd == 1) {
    target = m_pLastChild;
    for (int step = 0; step < n && target != nullptr; ++step) target = target->m_pPrev;
  } else {
    return 0;
  }
  if (target == nullptr || n < 0) return 0;
  if (target == child) return 1;
  return SwapChildren(child, target);
}

int CSurf::CompareByRect(CSurf* a, CSurf* b) {
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  const CKTRect rectA = a->GetFinalRect(layout);
  const CKTRect rectB = b->GetFinalRect(layout);
  if (rectA.IsInside(rectB)) return 1;
  if (rectB.IsInside(rectA)) return -1;
  return 0;
}

CSurf* CSurf::FindContainingSurf(CSurf* surf, CSurf** surfs, int count) {
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  const CKTRect inner = surf->GetFinalRect(layout);
  for (int i = 0; i < count; ++i) {
    if (surfs[i] == surf) continue;
    if (inner.IsInside(surfs[i]->GetFinalRect(layout))) return surfs[i];
  }
  return nullptr;
}

void CSurf::SortChildrenByPosition() {
  if (m_pFirstChild == nullptr) return;
  std::vector<CSurf*> children;
  for (CSurf* walk = m_pFirstChild; walk != nullptr; walk = walk->m_pNext) {
    children.push_back(walk);
  }
  // Containment is only a partial order (equal rectangles contain each other), which
  // std::sort may not be given. Ranking each child by how many siblings contain it puts
  // every container before what it contains, and a stable sort keeps the rest in order.
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  std::vector<CKTRect> rects;
  rects.reserve(children.size());
  for (CSurf* child : children) rects.push_back(child->GetFinalRect(layout));
  std::vector<std::pair<size_t, CSurf*>> ranked;
  ranked.reserve(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    size_t containers = 0;
    for (size_t j = 0; j < children.size(); ++j) {
      if (i != j && rects[i].IsInside(rects[j]) && !rects[j].IsInside(rects[i])) ++containers;
    }
    ranked.emplace_back(containers, children[i]);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CSurf* previous = nullptr;
  for (const auto& entry : ranked) {
    CSurf* child = entry.second;
    child->m_pPrev = previous;
    child->m_pNext = nullptr;
    if (previous != nullptr) {
      previous->m_pNext = child;
    } else {
      m_pFirstChild = child;
    }
    previous = child;
  }
  m_pLastChild = previous;
}

CSurf* CSurf::FindSurfById(int id) {
  if (!CSurfIdIndex::IsUsed()) return FindSurfByIdWalk(id);
  bool shared = false;
  CSurf* only = CSurfIdIndex::FindOnly(id, &shared);
  // The main window holds every linked surface (detached ones leave the index, and a
  // subtree is unlinked only on its way to deletion or to another owner in the same
  // message): every controller message looks up from there, and pays no climb. Such a hit
  // is one step, unbounded as in the inline look-up, so both answer alike once a bound is
  // spent. A narrower scope climbs the holder's list owners until it meets the scope.
  if (!shared && only != nullptr && only != this && this == g_pMainWnd && m_pListOwner == nullptr) {
    return only->m_pListOwner != nullptr ? only : nullptr;
  }
  if (SurfWorkSpent()) return nullptr;
  if (!shared) {
    if (only == nullptr || only == this) return only;
    int64_t climbed = 0;
    CSurf* found = nullptr;
    for (CSurf* walk = only; walk != nullptr; walk = walk->m_pListOwner) {
      ++climbed;
      if (walk == this) {
        found = only;
        break;
      }
    }
    return ChargeSurfWork(climbed) ? found : nullptr;
  }
  // An explicit stack instead of recursion, however deep the tree; it follows the child
  // lists, not the parent pointers, so a surface linked under another owner is found
  // where it is drawn. The stack is kept per thread, so a look-up allocates nothing once
  // it has grown (a look-up never runs inside another on the same thread).
  thread_local std::vector<CSurf*> pending;
  pending.clear();
  pending.push_back(this);
  int64_t visited = 0;
  CSurf* found = nullptr;
  while (!pending.empty()) {
    CSurf* surf = pending.back();
    pending.pop_back();
    ++visited;
    if (surf->m_id == id && !surf->IsClientMade()) {
      found = surf;
      break;
    }
    if ((visited & 0xFFF) == 0 && !ChargeSurfWork(0x1000)) return nullptr;
    for (CSurf* child = surf->m_pLastChild; child != nullptr; child = child->m_pPrev) {
      pending.push_back(child);
    }
  }
  return ChargeSurfWork(visited & 0xFFF) ? found : nullptr;
}

CSurf* CSurf::FindSurfByIdWalk(int id) {
  std::vector<CSurf*> pending{this};
  while (!pending.empty()) {
    CSurf* surf = pending.back();
    pending.pop_back();
    if (surf->m_id == id && !surf->IsClientMade()) return surf;
    for (CSurf* child = surf->m_pLastChild; child != nullptr; child = child->m_pPrev) {
      pending.push_back(child);
    }
  }
  return nullptr;
}

CSurf* CSurf::FindDescendant(CSurf* surf) {
  for (CSurf* walk = surf; walk != nullptr; walk = walk->m_pParent) {
    if (walk == this) return surf;
  }
  return nullptr;
}

// ---------------------------------------------------------------- layouts and coordinates

CKTRect CSurf::GetLayoutSizeRect(int layout) const {
  if (!IsLayout(layout)) return CKTRect();
  return CKTRect(0, 0, m_rect[layout].width, m_rect[layout].height);
}

CKTRect CSurf::GetFinalRect(int layout) {
  if (!IsLayout(layout)) return CKTRect();
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == 6 && anim->GetLayout() == layout) return anim->GetTargetRect();
  }
  return m_rect[layout];
}

CKTRect CSurf::GetBlendedRect(const CRenderPass* pass) {
  if (pass->blendMode == 0) return GetRect(pass->layout);
  if ((m_style & SurfStyle::kHiddenLayout0) != 0) return m_rect[1];
  if ((m_style & SurfStyle::kHiddenLayout1) != 0) return m_rect[0];
  return m_rect[0].Interpolate(m_rect[1], pass->GetBlendFactor());
}

thread_local const SurfTouchWalk* t_surfTouchWalk = nullptr;

namespace {

// A value of the child's own coordinates mapped to the screen through its parent: from the
// parent's walk when one is set and the value lies where it maps exactly.
int ParentToScreenX(CSurf* parent, int layout, int value, int extra) {
  const SurfTouchWalk* walk = t_surfTouchWalk;
  if (extra == 0 && walk != nullptr && walk->surf == parent && walk->layout == layout &&
      walk->mapsExactly && value >= -SurfTouchWalk::kWindow && value <= SurfTouchWalk::kWindow) {
    return static_cast<int>(int64_t{walk->originX} + value);
  }
  // Through the parent's local mapping, so that a scrolling parent adds its content offset.
  return parent->LocalToScreenX(layout, value, extra);
}

int ParentToScreenY(CSurf* parent, int layout, int value, int extra) {
  const SurfTouchWalk* walk = t_surfTouchWalk;
  if (extra == 0 && walk != nullptr && walk->surf == parent && walk->layout == layout &&
      walk->mapsExactly && value >= -SurfTouchWalk::kWindow && value <= SurfTouchWalk::kWindow) {
    return static_cast<int>(int64_t{walk->originY} + value);
  }
  return parent->LocalToScreenY(layout, value, extra);
}

}  // namespace

int CSurf::GetScreenX(int layout, int value, int extra) {
  if (m_pParent == nullptr || !IsLayout(layout)) return value;
  int64_t x = int64_t{value} + m_rect[layout].x;
  if ((m_style & SurfStyle::kScreenSubtractsScroll) != 0) x -= m_scrollOffsetX;
  return ParentToScreenX(m_pParent, layout, ClampToInt32(x), extra);
}

int CSurf::GetScreenY(int layout, int value, int extra) {
  if (m_pParent == nullptr || !IsLayout(layout)) return value;
  int64_t y = int64_t{value} + m_rect[layout].y;
  if ((m_style & SurfStyle::kScreenSubtractsScroll) != 0) y -= m_scrollOffsetY;
  return ParentToScreenY(m_pParent, layout, ClampToInt32(y), extra);
}

int CSurf::LocalToScreenX(int layout, int value, int extra) {
  if (m_pParent == nullptr || !IsLayout(layout)) return value;
  const int64_t x = int64_t{value} + m_rect[layout].x - m_scrollOffsetX;
  return ParentToScreenX(m_pParent, layout, ClampToInt32(x), extra);
}

int CSurf::LocalToScreenY(int layout, int value, int extra) {
  if (m_pParent == nullptr || !IsLayout(layout)) return value;
  const int64_t y = int64_t{value} + m_rect[layout].y - m_scrollOffsetY;
  return ParentToScreenY(m_pParent, layout, ClampToInt32(y), extra);
}

void FillSurfTouchWalk(CSurf* surf, int layout, SurfTouchWalk* walk) {
  // The base rule, an override aside: the children's own verdicts build on it.
  const int touchable = surf->CSurf::IsTouchable(layout);
  bool dimmed = false;
  const SurfTouchWalk* outer = t_surfTouchWalk;
  if (outer != nullptr && surf->GetParent() != nullptr && outer->surf == surf->GetParent() &&
      outer->layout == layout) {
    dimmed = outer->dimmed || surf->GetDimLevel() > 0;
  } else {
    for (const CSurf* s = surf; s != nullptr && !dimmed; s = s->GetParent()) {
      dimmed = s->GetDimLevel() > 0;
    }
  }
  walk->surf = surf;
  walk->layout = layout;
  walk->touchable = touchable != 0;
  walk->dimmed = dimmed;
  walk->originX = surf->LocalToScreenX(layout, 0, 0);
  walk->originY = surf->LocalToScreenY(layout, 0, 0);
  // Every mapping step (an offset added, then saturated) is non-decreasing and moves a
  // value by at most what the input moved, and so is their chain: when both ends of the
  // window map to origin -/+ kWindow, every value between maps to origin + value. A chain
  // saturated somewhere fails this test and keeps climbing for each child.
  constexpr int w = SurfTouchWalk::kWindow;
  walk->mapsExactly =
      int64_t{surf->LocalToScreenX(layout, -w, 0)} == int64_t{walk->originX} - w &&
      int64_t{surf->LocalToScreenX(layout, w, 0)} == int64_t{walk->originX} + w &&
      int64_t{surf->LocalToScreenY(layout, -w, 0)} == int64_t{walk->originY} - w &&
      int64_t{surf->LocalToScreenY(layout, w, 0)} == int64_t{walk->originY} + w;
}

CKTRect CSurf::GetScreenRect(int layout, int extra) {
  const CKTRect own = GetRect(layout);
  return CKTRect(GetScreenX(layout, 0, extra), GetScreenY(layout, 0, extra), own.width,
                 own.height);
}

CKTRect CSurf::GetRenderRect(const CRenderPass* pass) {
  if (pass->blendMode == 0) return GetScreenRect(pass->layout, 0);
  if ((m_style & SurfStyle::kHiddenLayout0) != 0) return GetScreenRect(1, 0);
  if ((m_style & SurfStyle::kHiddenLayout1) != 0) return GetScreenRect(0, 0);
  return GetScreenRect(0, 0).Interpolate(GetScreenRect(1, 0), pass->GetBlendFactor());
}

CKTRect CSurf::GetAbsoluteRect(int layout) {
  CKTRect rect = GetFinalRect(layout);
  if (m_pParent == nullptr) return rect;
  const CKTRect parentRect = m_pParent->GetAbsoluteRect(layout);
  return OffsetRect(rect, parentRect.x, parentRect.y);
}

CKTRect CSurf::GetRootRectInLocal(int layout, const CKTRect& rect) {
  if (!IsLayout(layout)) return CKTRect();
  if (m_pParent == nullptr) {
    return CKTRect(ClampToInt32(-int64_t{rect.x}), ClampToInt32(-int64_t{rect.y}),
                   m_rect[layout].width, m_rect[layout].height);
  }
  return m_pParent->GetRootRectInLocal(
      layout, OffsetRect(rect, m_rect[layout].x, m_rect[layout].y));
}

int CSurf::SetRect(const CKTRect& rect, int layout) { return SetRect(layout, rect, 0); }

int CSurf::SetRect(int layout, const CKTRect& rect, int quiet) {
  if (!IsLayout(layout)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  CKTRect& own = m_rect[layout];
  if (rect == own) return 0;
  if (rect.width != own.width || rect.height != own.height) m_state |= SurfState::kSizeChanged;
  own = rect;
  if ((m_nodeFlags & SurfNode::kPassRectToChildren) != 0) {
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
      child->OnParentRectChanged(layout, rect);
    }
  }
  if (quiet == 0) Invalidate();
  MarkGroupDirty(true);
  return 1;
}

int CSurf::SetAlpha(int alpha, int quiet) {
  // Reported, yet used: the controller's value is what it asked for.
  KT_ASSERT(alpha <= 255);
  if (alpha == m_alpha) return 0;
  if (quiet == 0) Invalidate();
  m_alpha = alpha;
  MarkGroupDirty(true);
  return 1;
}

void CSurf::ScrollToPosition(int layout, int position, int /*second*/, int minimum,
                             int /*fourth*/, int maximum, int /*sixth*/) {
  const int64_t range = int64_t{maximum} - minimum;
  if (range <= 0 || !IsLayout(layout) || m_pParent == nullptr) return;
  const int64_t travel = int64_t{m_pParent->m_rect[layout].width} - m_rect[layout].width;
  m_rect[layout].x = ClampToInt32(-int64_t{position} * travel / range);
}

void CSurf::GetSize(int layout, int* width, int* height) {
  const CKTRect rect = GetRect(layout);
  if (width != nullptr) *width = rect.width;
  if (height != nullptr) *height = rect.height;
}

int CSurf::GetHeight(int layout, int /*second*/) { return GetRect(layout).height; }

CKTRect CSurf::GetAnimationRect(int kind, int layout) {
  return kind == surfkind::kRect ? GetRect(layout) : CKTRect();
}

// ---------------------------------------------------------------- state

void CSurf::SetStateFlagsDeep(uint32_t bits) {
  m_state |= bits;
  NoteTouchState(bits);
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->SetStateFlagsDeep(bits);
  }
}

void CSurf::ClearStateFlagsDeep(uint32_t bits) {
  m_state &= ~bits;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->ClearStateFlagsDeep(bits);
  }
}

void CSurf::SetSuspended(int on) {
  if (on != 0) {
    m_state |= SurfState::kSuspended;
  } else {
    m_state &= ~SurfState::kSuspended;
  }
}

void CSurf::SetSelected(int selected) {
  if (selected == 1) {
    m_nodeFlags |= SurfNode::kSelected;
  } else if (selected == 0) {
    m_nodeFlags &= ~SurfNode::kSelected;
  }
}

int CSurf::IsSelected() const { return (m_nodeFlags & SurfNode::kSelected) != 0 ? 1 : 0; }

void CSurf::Show(int on) { SetAlphaDirect(on != 0 ? 255 : 0); }

void CSurf::SetZoomRect(const CKTRect& zoomRect) {
  m_zoomRect = zoomRect;
  m_state |= SurfState::kZoomRectChanged;
  if (zoomRect != CKTRect(0, 0, 1000, 1000)) {
    AddStateBits(SurfState::kZoomed);
  } else {
    m_state &= ~SurfState::kZoomed;
  }
}

int CSurf::IsVisible() {
  if (m_alpha == 0) return 0;
  return m_pParent != nullptr ? m_pParent->IsVisible() : 1;
}

// One climb answers for the whole chain: the recursion of the rule (each parent's own
// test in turn) asks every ancestor's veto again at each level and takes the animation lock
// once per level, which a press or a move pays for every surface it passes. Inside a press
// or hover walk the parent's verdict stands for the chain above (surf_touch_walk.h).
int CSurf::IsTouchable(int layout) {
  if (layout == 2) return 1;
  const SurfTouchWalk* walk = t_surfTouchWalk;
  if (walk != nullptr && m_pParent != nullptr && walk->surf == m_pParent &&
      walk->layout == layout) {
    // The parent's verdict covers every pair and surface above: only this link remains.
    if (!walk->touchable || m_pParent->BlocksChildInput(this) != 0) return 0;
    if ((layout == 0 && (m_style & SurfStyle::kHiddenLayout0) != 0) ||
        (layout == 1 && (m_style & SurfStyle::kHiddenLayout1) != 0)) {
      return 0;
    }
    if ((m_style & SurfStyle::kDimmable) != 0 && walk->dimmed) return 0;
    return TouchAlpha() < 1 ? 0 : 1;
  }
  for (CSurf *child = this, *ancestor = m_pParent; ancestor != nullptr;
       child = ancestor, ancestor = ancestor->m_pParent) {
    if (ancestor->BlocksChildInput(child) != 0) return 0;
  }
  // A dimmable surface is vetoed by any dimmed ancestor: by the topmost dimmed surface of
  // the chain when it lies above.
  const CSurf* topDimmed = nullptr;
  for (const CSurf* surf = this; surf != nullptr; surf = surf->m_pParent) {
    if (surf->m_dimLevel > 0) topDimmed = surf;
  }
  bool dimmedAbove = topDimmed != nullptr && topDimmed != this;
  for (CSurf* surf = this; surf != nullptr; surf = surf->m_pParent) {
    if (surf == topDimmed) dimmedAbove = false;
    if ((layout == 0 && (surf->m_style & SurfStyle::kHiddenLayout0) != 0) ||
        (layout == 1 && (surf->m_style & SurfStyle::kHiddenLayout1) != 0)) {
      return 0;
    }
    if ((surf->m_style & SurfStyle::kDimmable) != 0 && dimmedAbove) return 0;
    if (surf->TouchAlpha() < 1) return 0;
  }
  return 1;
}

int CSurf::TouchAlpha() {
  if (m_pAnimations.load(std::memory_order_acquire) == nullptr) return m_alpha;
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == 7) return anim->GetTo();
  }
  return m_alpha;
}

// ---------------------------------------------------------------- lifecycle

void CSurf::DeleteAllAnimations() {
  CKTLock lock(AnimationLock());
  CSurfAnimation* anim = m_pAnimations;
  m_pAnimations = nullptr;
  while (anim != nullptr) {
    CSurfAnimation* next = anim->GetNext();
    delete anim;
    anim = next;
  }
}

void CSurf::Detach() {
  m_nodeFlags |= SurfNode::kDetached;
  // On its way to deletion: no look-up may find it, and its id is free for others.
  CSurfIdIndex::Remove(this);
  if (g_pMainWnd != nullptr && this != g_pMainWnd) {
    {
      CKTLock lock(g_pMainWnd->GetAnimationLock());
      g_pMainWnd->RemoveAnimatingSurf(this);
    }
    KillTimer(3);
  }
  DeleteAllAnimations();
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) child->Detach();
}

void CSurf::DeleteMarkedChildren() {
  CSurf* child = m_pFirstChild;
  while (child != nullptr) {
    CSurf* next = child->m_pNext;
    if ((child->m_nodeFlags & SurfNode::kDeletePending) != 0) {
      UnlinkFromList(child);
      child->Detach();  // kills the child's own timers; the parent's stay
      delete child;
    } else {
      child->DeleteMarkedChildren();
    }
    child = next;
  }
}

void CSurf::Invalidate() {
  if (g_pMainWnd == nullptr) return;
  MarkGroupDirty(false);
  if (m_pParent != nullptr) {
    m_pParent->Invalidate();
  } else {
    g_pMainWnd->SetStateFlags(g_pMainWnd->GetStateFlags() | SurfState::kRedraw);
  }
}

void CSurf::InvalidateAnyThread() {
  CMainWndCore* wnd = g_pMainWnd;
  if (wnd == nullptr) return;
  CKTCritical* tree = wnd->GetTreeLock();
  if (tree->TryEnter()) {
    // Once the tree is being taken apart a parent of this surface may be gone.
    if (!wnd->IsTearingDown()) Invalidate();
    tree->Leave();
  } else {
    m_invalidationLeft.store(true);
    wnd->NoteInvalidationLeft();
  }
  wnd->RequestFrame();
}

void CSurf::TakeLeftInvalidations() {
  if (m_invalidationLeft.exchange(false)) Invalidate();
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->TakeLeftInvalidations();
  }
}

void CSurf::OnTimerExpired(int index) {
  if (index >= 0 && index < 3) m_timers[index] = SurfTimerRecord();
}

// ---------------------------------------------------------------- passed down the tree

void CSurf::NotifyTree(int a, int b) {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->NotifyTree(a, b);
  }
}

void CSurf::UpdateVisibleState() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->UpdateVisibleState();
  }
}

void CSurf::OnDisconnect() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnDisconnect();
  }
}

void CSurf::OnShow(int shown) {
  if (shown == 1 && m_alpha == 0) return;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnShow(shown);
  }
}

void CSurf::ReloadGraphics() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->ReloadGraphics();
  }
}

void CSurf::OnThemeChanged() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnThemeChanged();
  }
}

void CSurf::OnActivate(int activity) {
  if ((m_nodeFlags & SurfNode::kDetached) != 0) return;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnActivate(activity);
  }
}

void CSurf::MeasureText(int layout, int x, int y, CKTRect* bounds) {
  if (!IsLayout(layout)) return;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->MeasureText(layout, ClampToInt32(int64_t{x} + child->m_rect[layout].x),
                       ClampToInt32(int64_t{y} + child->m_rect[layout].y), bounds);
  }
}

void CSurf::DrawTextDirect(int layout, int x, int y, int alpha, int flags) {
  if (!IsLayout(layout)) return;
  alpha = static_cast<int>(int64_t{alpha} * m_alpha / 255);
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->DrawTextDirect(layout, ClampToInt32(int64_t{x} + child->m_rect[layout].x),
                          ClampToInt32(int64_t{y} + child->m_rect[layout].y), alpha, flags);
  }
}


// ---------------------------------------------------------------- answered by ancestors

void* CSurf::QueryAncestor(int key, intptr_t value) {
  return m_pParent != nullptr ? m_pParent->QueryAncestor(key, value) : nullptr;
}

int CSurf::OnChildAction(CSurf* child, int value) {
  return m_pParent != nullptr ? m_pParent->OnChildAction(child, value) : 0;
}

int CSurf::OnChildDrag(CSurf* child) {
  return m_pParent != nullptr ? m_pParent->OnChildDrag(child) : 0;
}

// ---------------------------------------------------------------- animation hooks

int CSurf::HasRunningAnimation() {
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetEndMode() == 0) return 1;
  }
  return 0;
}

CSurfAnimation* CSurf::OnAnimationEnd(CSurfAnimation* animation) {
  if (animation != nullptr && animation->GetKind() == 7) UpdateVisibleState();
  return nullptr;
}

int CSurf::OnAllAnimationsEnd() { return 0; }

// ---------------------------------------------------------------- empty in the base
// Derived classes (and the input, render and zoom code) give these their meaning.

CRenderObject* CSurf::GetRenderObject() { return nullptr; }
void* CSurf::GetVideoSource() { return nullptr; }
void CSurf::ReleaseVideoFrame() {}
void CSurf::SetVideoSource(void* /*source*/) {}
void CSurf::Draw3D(int, CClipStack*, const Matrix4, CRenderPass*) {}
void CSurf::Draw(int, CClipStack*, const Matrix4, CRenderPass*) {}
void CSurf::PostDraw() {}
int CSurf::BlocksChildInput(CSurf* /*child*/) { return 0; }
void CSurf::OnParentRectChanged(int, const CKTRect&) {}
void CSurf::ReadConfig(CKTMSG* /*msg*/, int /*flagNibble*/) {}
void CSurf::SetContentZoom(int, int, const CKTRect&, int) {}
void CSurf::AnimateCommand(int, int, int, int) {}
void CSurf::UpdateContent(int, CKTMSG*) {}
void CSurf::OnStreamData(CKTMSG*) {}
int CSurf::ScrollIntoView(CSurf* /*descendant*/) { return 0; }
void CSurf::OnStreamAddress(CKTMSG*) {}
int CSurf::GetContentAlpha() { return 255; }
int CSurf::OnDialogResult(int, const CKTString&) { return 0; }
void CSurf::ScrollByPage(int, int) {}
void CSurf::MoveToEdge(int, int, int, const CKTRect&) {}
void CSurf::OnCommand(CKTMSG*) {}
int CSurf::RenderOverlay(int, CClipStack*, const Matrix4, CRenderPass*) { return 0; }

int CSurf::PrepareFrame(const CFrameInfo&, CRenderPass*) { return 0; }

void CSurf::FinishFrame(CRenderPass*) {}
