#include "surf_factory.h"

#include <atomic>

#include "controller_message_table.h"
#include "graphstore.h"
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

bool CSurfBuildContext::HasIdUnder(CSurf* parent, int id) const {
  // The answer only decides a report, never what is built: looking at the latest few
  // surfaces of the id keeps a message full of one id from costing quadratic time.
  constexpr size_t kCandidatesChecked = 64;
  if (m_useIdIndex) return CSurfIdIndex::HasUnder(id, parent, kCandidatesChecked);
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

void CSurfBuildContext::AddSurf(CSurf* surf) {
  if (!m_useIdIndex) m_surfsById[surf->GetId()].push_back(surf);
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
    if (!ReadRecordHeader(msg, &header)) {
      LogError("surface message ends inside record %lld under surface %d",
               static_cast<long long>(index), parent->GetId());
      context->Stop();
      return created;
    }
    if (header.childCount < 0) {
      LogError("surface message: record %d announces %lld children", header.id,
               static_cast<long long>(header.childCount));
      context->Stop();
      return created;
    }
    if (!context->Take()) {
      LogError("surface message: more than %d surfaces, record %d not built",
               kMaxSurfsPerMessage, header.id);
      context->Stop();
      return created;
    }
    if (context->HasIdUnder(parent, header.id)) {
      ReportAssertion(__FILE__, __LINE__, 1);
      LogInfo("surface message: id %d already exists under surface %d", header.id,
              parent->GetId());
    }
    CSurf* surf = ConstructSurf(parent, header);
    if (surf == nullptr) {
      // Its configuration has no known length: the rest of this level cannot be found.
      LogInfo("surface message: no class for type code %d (record %d)", header.TypeCode(),
              header.id);
      return created;
    }
    for (int axis = 0; axis < 3; ++axis) surf->SetRotation(axis, header.rotation[axis]);
    surf->SetStyle(header.style);
    surf->SetAlphaDirect(header.Alpha());
    surf->ReadConfig(msg, header.FlagNibble());
    if (msg->HasError()) {
      LogError("surface message ends inside the configuration of record %d", header.id);
      DiscardUnlinked(surf);
      context->Stop();
      return created;
    }
    if (header.hasZoom) surf->SetZoomRect(header.zoom);
    if (surf->GetGroupRoot() != surf) surf->SetGroupRoot(parent->GetGroupRoot());
    context->AddSurf(surf);
    ++created;
    created += BuildSurfaceRecords(surf, msg, 0, header.childCount, depth + 1, context);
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

int BuildSurfaceEntries(CSurf* root, CKTMSG* msg, int first, int entryCount,
                        bool* parentMissing) {
  CSurfBuildContext context(root);
  int created = 0;
  for (int entry = 0; entry < entryCount && !context.IsStopped(); ++entry) {
    int32_t parentId = 0;
    if (!msg->ReadI32(parentId)) {
      LogError("surface message %s ends inside entry %d", ControllerMessageLabel(msg->GetCode()),
               entry);
      break;
    }
    CSurf* parent = root->FindSurfById(parentId);
    if (parent == nullptr) {
      if (parentMissing != nullptr) *parentMissing = true;
      LogError("surface message: no parent %d for entry %d", parentId, entry);
      break;
    }
    created += BuildSurfaceRecords(parent, msg, first, 1, TreeDepth(parent) + 1, &context);
  }
  return created;
}

void CSurf::BuildFromMessage(CKTMSG* msg, int first, int count) {
  CSurfBuildContext context(this);
  BuildSurfaceRecords(this, msg, first, count, TreeDepth(this) + 1, &context);
}
