#include "surf_factory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "controller_message_table.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "surf.h"
#include "surf_id_index.h"

namespace {

constexpr uint32_t kChildCountEscape = 0x3FF;
constexpr int kAutoPositionCode = 76;

CSurf* ConstructPlainSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                          int /*typeCode*/) {
  return new CSurf(parent, id, rect0, rect1, 0);
}

std::atomic<SurfConstructor>* ClassTable() {
  // Built on first use so that modules may register from their own static initialisers.
  static std::atomic<SurfConstructor> table[kSurfTypeCodeCount] = {};
  static const bool plainRegistered = [] {
    table[0].store(ConstructPlainSurf);
    return true;
  }();
  (void)plainRegistered;
  return table;
}

int TreeDepth(const CSurf* surf) {
  int depth = 0;
  for (const CSurf* walk = surf->GetParent(); walk != nullptr; walk = walk->GetParent()) {
    ++depth;
  }
  return depth;
}

// A surface built for a record that could not be completed: never linked, never drawn.
void DiscardUnlinked(CSurf* surf) {
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteSurf(surf);
  } else {
    surf->Detach();
    delete surf;
  }
}

struct SurfRecordHeader {
  int id = 0;
  uint32_t typeWord = 0;
  int64_t childCount = 0;
  CKTRect rect[2];
  int rotation[3] = {0, 0, 0};
  bool hasZoom = false;
  CKTRect zoom{0, 0, 1000, 1000};
  uint32_t style = 0;

  int TypeCode() const { return static_cast<int>(typeWord & 0xFF); }
  int Alpha() const { return static_cast<int>((typeWord >> 20) & 0xFF); }
  int FlagNibble() const { return static_cast<int>(typeWord >> 28); }
};

// The fixed fields of one record; false at the first failed read.
bool ReadRecordHeader(CKTMSG* msg, SurfRecordHeader* header) {
  header->id = msg->ReadI32();
  header->typeWord = msg->ReadU32();
  header->childCount = (header->typeWord >> 8) & kChildCountEscape;
  if (header->childCount == kChildCountEscape) header->childCount = msg->ReadI32();
  // The controller sends rectangles as 16-bit unless bit 28 asks for 32-bit ones.
  const bool wideRects = (header->typeWord & 0x10000000u) != 0;
  for (CKTRect& rect : header->rect) {
    if (wideRects) {
      msg->ReadRect32(rect);
    } else {
      msg->ReadRect16(rect);
    }
  }
  if ((header->typeWord & (1u << 19)) != 0) {
    for (int& degrees : header->rotation) degrees = msg->ReadI32();
  }
  header->hasZoom = (header->typeWord & (1u << 18)) != 0;
  if (header->hasZoom) {
    header->zoom.x = static_cast<int16_t>(msg->ReadU16());
    header->zoom.y = static_cast<int16_t>(msg->ReadU16());
    header->zoom.width = static_cast<int16_t>(msg->ReadU16());
    header->zoom.height = static_cast<int16_t>(msg->ReadU16());
  }
  header->style = msg->ReadU32();
  return !msg->HasError();
}

CSurf* ConstructSurf(CSurf* parent, const SurfRecordHeader& header) {
  const int code = header.TypeCode();
  SurfConstructor constructor = GetSurfClass(code);
  CSurf* surf = constructor != nullptr
                    ? constructor(parent, header.id, header.rect[0], header.rect[1], code)
                    : parent->CreateChild(code, header.id, header.rect[0], header.rect[1]);
  if (surf != nullptr && code == kAutoPositionCode) {
    // The auto-positioned child follows the parent's later rectangle changes.
    parent->SetNodeFlags(parent->GetNodeFlags() | SurfNode::kPassRectToChildren);
  }
  return surf;
}

// Codes whose classes reach beyond their own subtree while they are built: an ancestor's
// service (the local image's delegate, the camera's consumer), another surface by id (the
// camera's borrowed picture), or the main window's periodic tasks, which the UI thread
// runs under the tree lock (wait graphics, live backgrounds, flow paths). Their records
// are made and configured under the tree lock even where the rest of a page is not.
bool BuiltUnderTreeLock(int code) {
  switch (code) {
    case 3: case 43:                      // CSurfImageLocal
    case 15: case 18: case 45: case 52:   // the wait graphics
    case 19:                              // CSurfRTSP
    case 49: case 65:                     // CSurfLiveBackground
    case 77:                              // CSurfFlowPath
      return true;
    default:
      return false;
  }
}

std::atomic<void (*)(void*)> g_buildHook{nullptr};
std::atomic<void*> g_buildHookContext{nullptr};

// Whether the parent an entry was built for is still in the tree (under the tree lock).
// Only compared, never read: it may have been freed since.
bool ParentStillThere(CSurf* root, int parentId, const CSurf* parent) {
  if (root->FindSurfById(parentId) == parent) return true;
  // An id held by several surfaces: the look-up answers the first in drawing order.
  return CSurfIdIndex::IsUsed() && CSurfIdIndex::HasUnder(parentId, parent, SIZE_MAX);
}

// The parent of an entry's surface while its nested records are built without the tree
// lock: a redraw request from below ends here rather than in the tree, and an ancestor's
// service is asked of the real parent under the lock, while that parent is there.
class CBuildStandIn : public CSurf {
 public:
  CBuildStandIn(CSurf* root, CKTCritical* treeLock)
      : CSurf(nullptr, ClientSurfID(0), CKTRect(), CKTRect(), 0), m_root(root), m_treeLock(treeLock) {
    SetGroupRoot(this);
  }
  // Under the tree lock.
  void StandFor(CSurf* parent, int parentId) {
    m_parent = parent;
    m_parentId = parentId;
    for (int layout = 0; layout < kLayoutCount; ++layout) m_rect[layout] = parent->GetRect(layout);
  }
  void Invalidate() override {}
  void* QueryAncestor(int key, intptr_t value) override {
    CKTLock hold(m_treeLock);
    if (m_parent == nullptr || !ParentStillThere(m_root, m_parentId, m_parent)) return nullptr;
    return m_parent->QueryAncestor(key, value);
  }

 private:
  CSurf* m_root;
  CKTCritical* m_treeLock;
  CSurf* m_parent = nullptr;
  int m_parentId = 0;
};

// `surf` and every surface below it (a subtree no other thread reaches yet).
std::vector<CSurf*> CollectSubtree(CSurf* surf) {
  std::vector<CSurf*> surfs;
  std::vector<CSurf*> pending{surf};
  while (!pending.empty()) {
    CSurf* walk = pending.back();
    pending.pop_back();
    surfs.push_back(walk);
    for (CSurf* c = walk->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      pending.push_back(c);
    }
  }
  return surfs;
}

// Under the tree lock: an entry's surface joins the tree and, with every surface below it
// (`subtree`, the surface first), the id index, in one step (`enter`: they were made out of
// it). Surfaces whose group root stood in for the parent's take the parent's.
void LinkBuilt(CSurf* parent, const std::vector<CSurf*>& subtree, int first,
               const CSurf* standIn, bool enter) {
  CSurf* surf = subtree.front();
  surf->SetParent(parent);
  if (first == 1) {
    parent->AddChildFirst(surf);
  } else {
    parent->AddChild(surf);
  }
  if (standIn != nullptr) {
    CSurf* groupRoot = parent->GetGroupRoot();
    for (CSurf* walk : subtree) {
      if (walk->GetGroupRoot() == standIn) walk->SetGroupRoot(groupRoot);
    }
  }
  if (enter) CSurfIdIndex::AddAll(subtree.data(), subtree.size());
  // What the page asked of the stand-in while it was built.
  if (standIn != nullptr) surf->Invalidate();
}

// One record up to its children: read, check, make and configure its surface. Null when
// nothing is to be linked: either the context stops the message, or (an unknown type
// code) the rest of this level cannot be found.
CSurf* MakeRecordSurface(CSurf* parent, CKTMSG* msg, int64_t index, bool parentInTree,
                         CSurfBuildContext* context, SurfRecordHeader* header) {
  if (!ReadRecordHeader(msg, header)) {
    LogError("surface message ends inside record %lld under surface %d",
             static_cast<long long>(index), parent->GetId());
    context->Stop();
    return nullptr;
  }
  if (header->childCount < 0) {
    LogError("surface message: record %d announces %lld children", header->id,
             static_cast<long long>(header->childCount));
    context->Stop();
    return nullptr;
  }
  if (!context->Take()) {
    LogError("surface message: more than %d surfaces, record %d not built",
             kMaxSurfsPerMessage, header->id);
    context->Stop();
    return nullptr;
  }
  if (context->HasIdUnder(parent, header->id, parentInTree)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    LogInfo("surface message: id %d already exists under surface %d", header->id,
            parent->GetId());
  }
  CKTLock treeLock(BuiltUnderTreeLock(header->TypeCode()) ? context->GetTreeLock() : nullptr);
  CSurf* surf = ConstructSurf(parent, *header);
  if (surf == nullptr) {
    // Its configuration has no known length: the rest of this level cannot be found.
    LogInfo("surface message: no class for type code %d (record %d)", header->TypeCode(),
            header->id);
    return nullptr;
  }
  for (int axis = 0; axis < 3; ++axis) surf->SetRotation(axis, header->rotation[axis]);
  surf->SetStyle(header->style);
  surf->SetAlphaDirect(header->Alpha());
  surf->ReadConfig(msg, header->FlagNibble());
  if (msg->HasError()) {
    LogError("surface message ends inside the configuration of record %d", header->id);
    DiscardUnlinked(surf);
    context->Stop();
    return nullptr;
  }
  if (header->hasZoom) surf->SetZoomRect(header->zoom);
  if (surf->GetGroupRoot() != surf) surf->SetGroupRoot(parent->GetGroupRoot());
  context->AddSurf(surf);
  return surf;
}

int BuildRecords(CSurf* parent, CKTMSG* msg, int first, int64_t count, int depth,
                 bool parentInTree, CSurfBuildContext* context) {
  int created = 0;
  if (count <= 0 || context->IsStopped()) return 0;
  if (depth > kMaxSurfNesting) {
    LogError("surface message: records nested deeper than %d under surface %d",
             kMaxSurfNesting, parent->GetId());
    context->Stop();
    return 0;
  }
  // A count far beyond the body ends at the first failed read: every record takes bytes.
  for (int64_t index = 0; index < count; ++index) {
    SurfRecordHeader header;
    CSurf* surf = MakeRecordSurface(parent, msg, index, parentInTree, context, &header);
    if (surf == nullptr) return created;
    ++created;
    created += BuildRecords(surf, msg, 0, header.childCount, depth + 1, false, context);
    // Reachable only now, with its whole subtree built.
    if (first == 1) {
      parent->AddChildFirst(surf);
    } else {
      parent->AddChild(surf);
    }
    if (context->IsStopped()) return created;
  }
  return created;
}

}  // namespace

CSurfBuildContext::CSurfBuildContext(CSurf* scope, int64_t limit)
    : m_left(limit), m_useIdIndex(CSurfIdIndex::IsUsed()) {
  // The id index already holds every surface: adding one surface to a large tree must not
  // cost a walk of that tree. Without it (benchmarks of the walk) the scope is indexed here.
  if (m_useIdIndex) return;
  std::vector<CSurf*> pending{scope};
  while (!pending.empty()) {
    CSurf* surf = pending.back();
    pending.pop_back();
    AddSurf(surf);
    for (CSurf* c = surf->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      pending.push_back(c);
    }
  }
}

bool CSurfBuildContext::HasIdUnder(CSurf* parent, int id, bool parentInTree) const {
  // The answer only decides a report, never what is built: looking at the latest few
  // surfaces of the id keeps a message full of one id from costing quadratic time.
  constexpr size_t kCandidatesChecked = 64;
  if (m_useIdIndex && parentInTree && CSurfIdIndex::HasUnder(id, parent, kCandidatesChecked)) {
    return true;
  }
  const auto found = m_surfsById.find(id);
  if (found == m_surfsById.end()) return false;
  const std::vector<CSurf*>& surfs = found->second;
  const size_t stop = surfs.size() > kCandidatesChecked ? surfs.size() - kCandidatesChecked : 0;
  for (size_t i = surfs.size(); i > stop; --i) {
    // New surfaces know their parent before they are linked.
    for (const CSurf* walk = surfs[i - 1]; walk != nullptr; walk = walk->GetParent()) {
      if (walk == parent) return true;
    }
  }
  return false;
}

void CSurfBuildContext::AddSurf(CSurf* surf) { m_surfsById[surf->GetId()].push_back(surf); }

void CSurfBuildContext::ForgetUnlinked() {
  // Without the index the table also holds the tree the message began with.
  if (m_useIdIndex) m_surfsById.clear();
}

bool RegisterSurfClass(int typeCode, SurfConstructor constructor) {
  if (typeCode < 0 || typeCode >= kSurfTypeCodeCount || constructor == nullptr) return false;
  ClassTable()[typeCode].store(constructor);
  return true;
}

void UnregisterSurfClass(int typeCode) {
  if (typeCode < 0 || typeCode >= kSurfTypeCodeCount) return;
  ClassTable()[typeCode].store(typeCode == 0 ? ConstructPlainSurf : nullptr);
}

SurfConstructor GetSurfClass(int typeCode) {
  if (typeCode < 0 || typeCode >= kSurfTypeCodeCount) return nullptr;
  return ClassTable()[typeCode].load();
}

int BuildSurfaceRecords(CSurf* parent, CKTMSG* msg, int first, int64_t count, int depth,
                        CSurfBuildContext* context) {
  return BuildRecords(parent, msg, first, count, depth, true, context);
}

void SetSurfaceBuildHookForTests(void (*hook)(void* context), void* context) {
  g_buildHookContext.store(context);
  g_buildHook.store(hook);
}

int BuildSurfaceEntries(CSurf* root, CKTMSG* msg, int first, int entryCount,
                        bool* parentMissing, CKTCritical* treeLock) {
  // A small message holds the lock throughout, as every message once did: it costs a
  // frame less than taking it twice an entry. Without the id index the build context
  // indexes the tree itself, which only the lock keeps still.
  const bool outside = treeLock != nullptr && !treeLock->IsHeldByCurrentThread() &&
                       CSurfIdIndex::IsUsed() &&
                       int64_t{msg->GetLength()} - msg->GetCursor() > kSurfBuildOutsideLockBytes;
  CKTLock whole(outside ? nullptr : treeLock);
  CKTCritical* entryLock = outside ? treeLock : nullptr;
  CSurfBuildContext context(root);
  context.SetTreeLock(entryLock);
  // A small message's surfaces enter the index as they are made, as they always did: a
  // class may look up a surface built before it in the same message.
  std::optional<CSurfUnindexedScope> unindexed;
  if (outside) unindexed.emplace();
  std::unique_ptr<CBuildStandIn> standIn;
  int created = 0;
  for (int entry = 0; entry < entryCount && !context.IsStopped(); ++entry) {
    int32_t parentId = 0;
    if (!msg->ReadI32(parentId)) {
      LogError("surface message %s ends inside entry %d", ControllerMessageLabel(msg->GetCode()),
               entry);
      break;
    }
    CSurf* parent = nullptr;
    CSurf* surf = nullptr;
    SurfRecordHeader header;
    int depth = 0;
    {
      // The entry's own surface is made under the lock: its class may ask its parent and
      // ancestors while it is made and configured.
      CKTLock hold(entryLock);
      parent = root->FindSurfById(parentId);
      if (parent == nullptr) {
        if (parentMissing != nullptr) *parentMissing = true;
        LogError("surface message: no parent %d for entry %d", parentId, entry);
        break;
      }
      depth = TreeDepth(parent) + 1;
      if (depth > kMaxSurfNesting) {
        LogError("surface message: records nested deeper than %d under surface %d",
                 kMaxSurfNesting, parent->GetId());
        context.Stop();
        break;
      }
      surf = MakeRecordSurface(parent, msg, 0, true, &context, &header);
      if (surf == nullptr) continue;
      if (!outside || header.childCount == 0) {
        created += 1 + BuildRecords(surf, msg, 0, header.childCount, depth + 1, false, &context);
        LinkBuilt(parent, outside ? CollectSubtree(surf) : std::vector<CSurf*>{surf}, first,
                  nullptr, outside);
        context.ForgetUnlinked();
        continue;
      }
      if (standIn == nullptr) standIn = std::make_unique<CBuildStandIn>(root, treeLock);
      standIn->StandFor(parent, parentId);
      if (surf->GetGroupRoot() != surf) surf->SetGroupRoot(standIn.get());
      surf->SetParent(standIn.get());
    }
    const int built = 1 + BuildRecords(surf, msg, 0, header.childCount, depth + 1, false, &context);
    const std::vector<CSurf*> subtree = CollectSubtree(surf);
    CSurfIdIndex::Reserve(subtree.size());
    if (void (*hook)(void*) = g_buildHook.load()) hook(g_buildHookContext.load());
    {
      CKTLock hold(entryLock);
      if (ParentStillThere(root, parentId, parent)) {
        LinkBuilt(parent, subtree, first, standIn.get(), true);
        created += built;
      } else {
        LogError("surface message: parent %d went away while its surface %d was built; "
                 "its %d new surfaces are dropped",
                 parentId, header.id, built);
        surf->SetParent(nullptr);
        DiscardUnlinked(surf);
      }
    }
    context.ForgetUnlinked();
  }
  return created;
}

void CSurf::BuildFromMessage(CKTMSG* msg, int first, int count) {
  CSurfBuildContext context(this);
  BuildSurfaceRecords(this, msg, first, count, TreeDepth(this) + 1, &context);
}
