/*
 * Holds the entities of one level and the device bindings they share, and moves them between
 * messages, files and the draw list. A reader empties the level, creates each entity through the
 * constructor table by its kind number, lets it parse its own body and then binds it to its
 * device. The level owns both lists; entities go first because they hand their bindings back
 * through the level. The draw list keeps plain entity pointers, so it is thrown away whenever an
 * entity is removed and built again on request.
 */
#include "plan_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "draw_list.h"
#include "ktfile.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_binding.h"

namespace {

// File trailer thresholds.
constexpr int kVersionReservedWords = 1205;
// Each threshold is the first version whose trailer carries the field; ReadFile and WriteFile must
// test the same ones in the same order.
constexpr int kVersionLevelId = 1208;
constexpr int kVersionReferenceLine = 1631;

constexpr uint32_t kAllLayers = 0x40000000u;

// A function-local static, so the table exists at the first registration, whatever the order in
// which modules are initialised. A null slot means that the kind has no class.
std::array<PlanEntityConstructor, kPlanKindCount>& ConstructorTable() {
  static std::array<PlanEntityConstructor, kPlanKindCount> table{};
  return table;
}

std::once_flag basicClassesOnce;

// Widened to 64 bits so that the size checks below can multiply and subtract without overflow.
int64_t BytesLeft(const CKTMSG& message) {
  return int64_t{message.GetLength()} - message.GetCursor();
}

}  // namespace

// Refuses a kind outside the table, for example 13, and otherwise replaces what the slot held.
bool RegisterPlanEntityClass(int32_t kind, PlanEntityConstructor constructor) {
  if (kind < 0 || kind >= kPlanKindCount) return false;
  ConstructorTable()[static_cast<size_t>(kind)] = constructor;
  return true;
}

CPlanLayout::CPlanLayout() = default;

CPlanLayout::~CPlanLayout() {
  Clear();
  InvalidateDrawList();
  // Entities release their bindings; whatever is left was never held by one.
  for (PlanLayoutDeviceBinding* binding : bindings_) delete binding;
}

// Removes the entities and the draw list; ids, reference line, boundsCache and the serial counter
// keep their values, which is why ReadMessage clears the cache itself.
void CPlanLayout::Clear() {
  // Entities release their bindings through this level while they go.
  while (!entities_.empty()) {
    // Taken off the list before it is deleted, so that code reached from its destructor finds no
    // dying entity in the level.
    CPlanLayoutEntity* entity = entities_.back();
    entities_.pop_back();
    delete entity;
  }
  entities_.shrink_to_fit();
  InvalidateDrawList();
}

// The new entity is in the list before its body has been read. A caller whose read fails has to
// take it out again with RemoveEntity, as the readers below do. Null means a kind out of range or
// without a class, and the list is then unchanged.
CPlanLayoutEntity* CPlanLayout::CreateEntity(int32_t kind) {
  std::call_once(basicClassesOnce, RegisterBasicPlanEntityClasses);
  if (kind < 0 || kind >= kPlanKindCount) return nullptr;
  PlanEntityConstructor constructor = ConstructorTable()[static_cast<size_t>(kind)];
  if (constructor == nullptr) return nullptr;
  CPlanLayoutEntity* entity = constructor(this);
  if (entity != nullptr) entities_.push_back(entity);
  return entity;
}

// The level takes ownership. The entity must not be in the list already, since Clear deletes each
// entry.
void CPlanLayout::AddEntity(CPlanLayoutEntity* entity) {
  if (entity != nullptr) entities_.push_back(entity);
}

void CPlanLayout::RemoveEntity(CPlanLayoutEntity* entity) {
  if (entity == nullptr) return;
  // A top-level entity goes by its pointer first: ids come from the controller and can be
  // shared, and a mesh part with the same id was taken out in its place, leaving this one.
  const auto top = std::find(entities_.begin(), entities_.end(), entity);
  if (top != entities_.end()) {
    entities_.erase(top);
    delete entity;
    InvalidateDrawList();
    return;
  }
  // Not a top-level entity, so it is a part: the entities are asked in record order to drop a
  // child with this id, and the first one that does ends the search. The caller's pointer is dead
  // after that.
  const int32_t entityId = entity->id;
  size_t index = 0;
  while (index < entities_.size()) {
    CPlanLayoutEntity* entry = entities_[index];
    if (entry->RemoveChildById(entityId)) {
      InvalidateDrawList();
      return;
    }
    if (entry == entity) {
      entities_.erase(entities_.begin() + static_cast<std::ptrdiff_t>(index));
      delete entry;
      InvalidateDrawList();
      continue;
    }
    ++index;
  }
}

// Copies by writing the entity to a memory file in the newest format and reading it back into a
// fresh entity of the same kind, so a field missing from the file form is missing from the copy.
// The copy joins this level and stays there even when reading it back fails; that is only logged.
CPlanLayoutEntity* CPlanLayout::CloneEntity(CPlanLayoutEntity* entity) {
  if (entity == nullptr) return nullptr;
  CPlanLayoutEntity* copy = CreateEntity(entity->kind());
  if (copy == nullptr) return nullptr;
  // Grown in large steps: a record runs to megabytes (CPlanLayoutEntity::WriteMessage).
  constexpr int kGrowthStep = 64 << 10;
  CMemoryFile file(1024, kGrowthStep, 0);
  entity->WriteFile(file, kPlanFormatNewest, 2);
  // Writing left the position at the end of the record.
  file.Seek(0, CKTFile::kSeekBegin);
  if (!copy->ReadFile(file, kPlanFormatNewest, 2)) {
    LogError("WARN: copy of plan entity %d read back incomplete", entity->id);
  }
  return copy;
}

// Ids can be shared; the first match in record order wins.
CPlanLayoutEntity* CPlanLayout::FindEntityById(int32_t entityId) {
  for (CPlanLayoutEntity* entity : entities_) {
    if (CPlanLayoutEntity* found = entity->FindById(entityId)) return found;
  }
  return nullptr;
}

// Counts top-level entities and their direct children, no deeper. A mesh of the wanted type with
// two children of that type counts as 3.
int CPlanLayout::CountEntitiesOfType(int32_t objectType) {
  int count = 0;
  for (CPlanLayoutEntity* entity : entities_) {
    if (entity->objectType == objectType) ++count;
    const int children = entity->GetChildCount();
    for (int i = 0; i < children; ++i) {
      CPlanLayoutEntity* child = entity->GetChild(i);
      if (child != nullptr && child->objectType == objectType) ++count;
    }
  }
  return count;
}

CRenderDelegate* CPlanLayout::GetEntityStatus(int32_t key) {
  // By id at any depth (the grid itself or the mesh holding it), else by index.
  // Ids 0 and 0x7fff name no entity (a surface without a key asks with 0x7fff).
  if (CPlanLayoutEntity::IsAssignedId(key)) {
    // An entity found by id settles the answer, even a null one; the index is tried only for a key
    // that names no entity.
    if (CPlanLayoutEntity* entity = FindEntityById(key)) return entity->GetChildStatus();
  }
  if (key >= 0 && key < GetEntityCount()) return entities_[static_cast<size_t>(key)]->GetChildStatus();
  return nullptr;
}

CScreenCoordinateProvider* CPlanLayout::GetCoordinateProvider(int32_t entityId) {
  CPlanLayoutEntity* entity = FindEntityById(entityId);
  return entity != nullptr ? entity->GetScreenCoordinateProvider() : nullptr;
}

// The record is a count, the entities, then layout id, a reserved word and level id. Mode comes
// before version here, while the file form takes version first; both are int, so the compiler does
// not notice a swap.
bool CPlanLayout::ReadMessage(CKTMSG& message, int mode, int version) {
  Clear();
  boundsCache.Clear();
  int32_t count = 0;
  if (!message.ReadI32(count)) {
    LogError("WARN: plan level record ends before its entity count");
    return false;
  }
  // An entity takes at least 8 bytes, so 1000 entities need 8000 bytes to be believable. The test
  // stops an absurd count before anything is created. A negative count passes and reads as an
  // empty level.
  if (count > 0 && int64_t{count} * kMinEntityBytes > BytesLeft(message)) {
    LogError("WARN: plan level of %d entities in %lld bytes refused", count,
             static_cast<long long>(BytesLeft(message)));
    return false;
  }
  if (!ReadMessageEntities(message, mode, version, count)) return false;
  // Read into locals, so that a record cut off here leaves both ids as they were.
  int32_t newLayoutId = 0, reserved = 0, newLevelId = 0;
  if (!message.ReadI32(newLayoutId) || !message.ReadI32(reserved) || !message.ReadI32(newLevelId)) {
    LogError("WARN: plan level record ends before its ids");
    return false;
  }
  layoutId = newLayoutId;
  levelId = newLevelId;
  return true;
}

bool CPlanLayout::ReadMessageEntities(CKTMSG& message, int mode, int version, int32_t count) {
  for (int32_t index = 0; index < count; ++index) {
    int32_t kind = 0;
    if (!message.ReadI32(kind) || BytesLeft(message) < 4) {
      LogError("WARN: plan level record ends inside entity %d", index);
      return false;
    }
    // The length is looked at without moving the cursor, because the entity's own ReadMessage
    // starts at this word. It is put together byte by byte, lowest first: 10 27 00 00 gives 10000.
    const unsigned char* lengthBytes = message.GetReadPtr();
    const int32_t length = static_cast<int32_t>(
        static_cast<uint32_t>(lengthBytes[0]) | (static_cast<uint32_t>(lengthBytes[1]) << 8) |
        (static_cast<uint32_t>(lengthBytes[2]) << 16) | (static_cast<uint32_t>(lengthBytes[3]) << 24));
    if (length < 0 || length > BytesLeft(message) - 4) {
      LogError("WARN: plan entity %d claims %d bytes, %lld left", index, length,
               static_cast<long long>(BytesLeft(message) - 4));
      return false;
    }
    // Bodies are padded to four bytes, so a length of 5 takes 8. The cap allows for a last entity
    // without its padding: with 6 bytes left, 6 are skipped.
    const int64_t padded = std::min<int64_t>((int64_t{length} + 3) & ~int64_t{3}, BytesLeft(message) - 4);
    // Bodies older than the first supported version are stepped over, so such a level gets its ids
    // but no entities.
    if (version < kFirstFileVersion) {
      message.Skip(static_cast<int>(4 + padded));
      continue;
    }
    CPlanLayoutEntity* entity = CreateEntity(kind);
    if (entity == nullptr) {
      // Skipped by its length, so the rest of the level is still read from its own fields.
      LogError("WARN: plan entity %d of unknown kind %d skipped", index, kind);
      message.Skip(static_cast<int>(4 + padded));
      continue;
    }
    entity->ReadMessage(message, mode, version);
    // Validity can be judged only after the body is read; an entity that fails it never gets a
    // device binding.
    if (entity->IsValid()) {
      entity->BindDevice();
    } else {
      RemoveEntity(entity);
    }
  }
  return true;
}

// Once a write fails, the flag stops further writes. Entities report no result here, so their
// failures are picked up by the HasError test at the end.
bool CPlanLayout::WriteMessage(CKTMSG& message, int mode, int version) {
  bool written = message.WriteI32(GetEntityCount());
  for (CPlanLayoutEntity* entity : entities_) {
    written = written && message.WriteI32(entity->kind());
    if (written) entity->WriteMessage(message, mode, version);
  }
  return written && message.WriteI32(layoutId) && message.WriteI32(0) && message.WriteI32(levelId) &&
         !message.HasError();
}

// The file form stores no lengths, so an unknown kind or a broken entity ends the read: the start
// of the next one cannot be found. Entities read before that stay in the level.
bool CPlanLayout::ReadFile(CKTFile& file, int version, int mode) {
  Clear();
  if (version < kFirstFileVersion) {
    LogError("WARN: plan level file version %d is older than the format", version);
    return false;
  }
  int32_t count = 0;
  if (!file.Read32(&count)) return false;
  for (int32_t index = 0; index < count; ++index) {
    int32_t kind = 0;
    if (!file.Read32(&kind)) return false;
    CPlanLayoutEntity* entity = CreateEntity(kind);
    if (entity == nullptr) {
      LogError("WARN: plan level file: entity %d of unknown kind %d", index, kind);
      return false;
    }
    if (!entity->ReadFile(file, version, mode)) {
      LogError("WARN: plan level file: entity %d (kind %d) unreadable", index, kind);
      RemoveEntity(entity);
      return false;
    }
    entity->BindDevice();
  }
  // The trailer grew with the versions. A file of version 1300 has the two reserved words and the
  // level id but no reference line, which then keeps its present value.
  int32_t reserved = 0;
  if (version >= kVersionReservedWords && (!file.Read32(&reserved) || !file.Read32(&reserved))) {
    return false;
  }
  if (version >= kVersionLevelId && !file.Read32(&levelId)) return false;
  if (version >= kVersionReferenceLine) {
    // Collected first, so that a file ending inside the four floats does not leave a half-changed
    // line.
    float line[4];
    for (float& value : line) {
      if (!file.Read32(&value)) return false;
    }
    std::copy(line, line + 4, referenceLine);
  }
  return true;
}

// Must put out the same fields under the same version tests as ReadFile. The layout id travels
// only in the message form.
bool CPlanLayout::WriteFile(CKTFile& file, int version, int mode) {
  if (!file.Write32(static_cast<int32_t>(GetEntityCount()))) return false;
  for (CPlanLayoutEntity* entity : entities_) {
    if (!file.Write32(entity->kind()) || !entity->WriteFile(file, version, mode)) return false;
  }
  if (version >= kVersionReservedWords && (!file.Write32(int32_t{0}) || !file.Write32(int32_t{0}))) {
    return false;
  }
  if (version >= kVersionLevelId && !file.Write32(levelId)) return false;
  if (version >= kVersionReferenceLine) {
    for (float value : referenceLine) {
      if (!file.Write32(value)) return false;
    }
  }
  return true;
}

// The list belongs to the level; the pointer is good until InvalidateDrawList, Clear or
// RemoveEntity.
CDrawList* CPlanLayout::GetDrawList() {
  if (drawList_ == nullptr) BuildDrawList();
  return drawList_;
}

// Reuses an existing list object, so a pointer from GetDrawList survives a rebuild, though its
// contents change.
void CPlanLayout::BuildDrawList() {
  if (drawList_ == nullptr) drawList_ = new CDrawList();
  drawList_->Clear();
  for (CPlanLayoutEntity* entity : entities_) entity->AddToDrawList(drawList_);
  drawList_->Sort();
}

void CPlanLayout::Rebuild() {
  BuildDrawList();
  rebuildFlags &= ~1;
}

void CPlanLayout::InvalidateDrawList() {
  delete drawList_;
  drawList_ = nullptr;
}

// The first entity that knows the key answers. The fallback for key 1 agrees with the mesh, which
// adds 2.5 to the top of its surface: without such a mesh the surface counts as height 0.
float CPlanLayout::GetFloatProperty(int key) {
  for (CPlanLayoutEntity* entity : entities_) {
    float value = 0.0f;
    if (entity->GetFloatProperty(key, &value)) return value;
  }
  if (key == 1) return 2.5f;
  return 0.0f;
}

// Answers the lowest z of the level, or 0 when nothing has bounds. The box is collected anew on
// each call.
float CPlanLayout::GetBounds() {
  PlanBounds box;
  for (CPlanLayoutEntity* entity : entities_) entity->CollectBounds(&box, kAllLayers, 1);
  return box.valid ? box.minZ : 0.0f;
}

void CPlanLayout::CollectBounds(PlanBounds* box, uint32_t mask) {
  for (CPlanLayoutEntity* entity : entities_) entity->CollectBounds(box, mask, 1);
}

void CPlanLayout::CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix,
                                      int width, int height) {
  for (CPlanLayoutEntity* entity : entities_) {
    entity->CollectScreenBounds(box, mask, matrix, width, height);
  }
}

// Entities with the same address share one binding. A match gains a reference and a new binding is
// returned as created, so each successful call needs one ReleaseBinding. With 128 bindings present
// a new address gets null. Serials count up and are not used again after a release.
PlanLayoutDeviceBinding* CPlanLayout::AcquireBinding(const PlanDeviceAddress& address) {
  for (PlanLayoutDeviceBinding* binding : bindings_) {
    if (binding->Matches(&address)) {
      binding->AddRef();
      return binding;
    }
  }
  if (GetBindingCount() >= kMaxBindings) return nullptr;
  auto* binding = new PlanLayoutDeviceBinding();
  binding->Init(address, nextSerial_++);
  bindings_.push_back(binding);
  return binding;
}

// The pointer is looked up before it is used, so null or a binding of another level is ignored.
// The last release deletes the binding.
void CPlanLayout::ReleaseBinding(PlanLayoutDeviceBinding* binding) {
  auto found = std::find(bindings_.begin(), bindings_.end(), binding);
  if (binding == nullptr || found == bindings_.end()) return;
  if (binding->Release() <= 0) {
    bindings_.erase(found);
    delete binding;
  }
}

// Adds no reference: the result lives only as long as somebody else holds the binding.
PlanLayoutDeviceBinding* CPlanLayout::FindBinding(const PlanDeviceAddress& address) {
  for (PlanLayoutDeviceBinding* binding : bindings_) {
    if (binding->Matches(&address)) return binding;
  }
  return nullptr;
}

PlanLayoutDeviceBinding* CPlanLayout::FindBindingBySerial(int32_t serial) {
  for (PlanLayoutDeviceBinding* binding : bindings_) {
    if (binding->serial() == serial) return binding;
  }
  return nullptr;
}

// Code 0 is the one state kept; others are dropped here and read back as 0.
void CPlanLayout::SetStateValue(int code, int value) {
  if (code == 0) stateValue0 = value;
}

int CPlanLayout::GetStateValue(int code) const { return code == 0 ? stateValue0 : 0; }

void CPlanLayout::AnimateDeviceState(PlanLayoutDeviceBinding* binding, int code, int target,
                                     int durationMs) {
  if (delegate != nullptr) delegate->AnimateDeviceState(this, binding, code, target, durationMs);
}

void CPlanLayout::SendDeviceCommand(PlanLayoutDeviceBinding* binding, int command, int x, int y) {
  if (delegate != nullptr) delegate->SendDeviceCommand(this, binding, command, x, y);
}

int CPlanLayout::GetViewParam(int id) { return delegate != nullptr ? delegate->GetViewParam(id) : -1; }

// The mask is stored even without a view, but entities receive it only through a delegate. A
// delegate attached later needs another call.
void CPlanLayout::SetVisibilityMask(uint32_t mask) {
  visibilityMask = mask;
  if (delegate == nullptr) return;
  for (CPlanLayoutEntity* entity : entities_) entity->ApplyVisibilityMask(layoutId, mask, delegate);
}

void CPlanLayout::SetSelection(int32_t entityId) {
  for (CPlanLayoutEntity* entity : entities_) entity->SetSelection(entityId);
}

// The reference line is two x, y pairs, and both ends are turned along with the entities so that
// heading and centre keep describing them.
void CPlanLayout::Rotate(double degrees) {
  for (CPlanLayoutEntity* entity : entities_) entity->Rotate(degrees);
  RotatePoint2DFloats(static_cast<float>(degrees), referenceLine);
  RotatePoint2DFloats(static_cast<float>(degrees), referenceLine + 2);
}

void CPlanLayout::Translate(float dx, float dy, float dz) {
  for (CPlanLayoutEntity* entity : entities_) entity->Translate(dx, dy, dz);
  referenceLine[0] += dx;
  referenceLine[1] += dy;
  referenceLine[2] += dx;
  referenceLine[3] += dy;
}

// Between -180 and 180: the default line from (-5, 0) to (5, 0) gives 0, one from (0, 0) to (0, 3)
// gives 90.
double CPlanLayout::GetHeadingDegrees() const {
  return std::atan2(referenceLine[3] - referenceLine[1], referenceLine[2] - referenceLine[0]) *
         180.0 / M_PI;
}

void CPlanLayout::GetCenter(float* x, float* y) const {
  if (x != nullptr) *x = (referenceLine[0] + referenceLine[2]) / 2.0f;
  if (y != nullptr) *y = (referenceLine[1] + referenceLine[3]) / 2.0f;
}

bool IsSolidKind(int32_t kind) {
  return kind == kPlanKindPolygon || kind == kPlanKindArc || kind == kPlanKindSensorField;
}

int CompareEntitiesForImages(CPlanLayoutEntity* a, CPlanLayoutEntity* b) {
  const bool imageA = a->kind() == kPlanKindImage;
  const bool imageB = b->kind() == kPlanKindImage;
  if (imageA != imageB) return imageA ? -1 : 1;
  if (a->drawOrder != b->drawOrder) return a->drawOrder < b->drawOrder ? -1 : 1;
  return 0;
}

// Each comparison walks the entities of both levels, and an empty level counts as height 0.
int ComparePlanLayoutsByHeight(CPlanLayout* a, CPlanLayout* b) {
  return a->GetBounds() < b->GetBounds() ? -1 : 1;
}
