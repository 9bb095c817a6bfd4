// Plan level records in controller messages: the first two bytes pick the version
// (1199..1745, little-endian modulo 547), the third the mode (0..2), the rest is the level's message body. The same bytes
// also go through the file reader. After each input every kept entity is valid, every
// binding is held by exactly as many entities as it counts, and the draw list holds only
// the level's entities. Arc rims stay within one turn of points, sensor samples within what
// the record could hold and walls within their step limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "draw_list.h"
#include "fuzz_quiet.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "plan_binding.h"
#include "plan_arc.h"
#include "plan_layout.h"
#include "plan_ortho_wall.h"
#include "plan_sensor_field.h"

namespace {

void CheckKinds(CPlanLayoutEntity* entity, size_t inputBytes) {
  if (auto* arc = dynamic_cast<CPlanLayoutArc*>(entity)) {
    arc->BuildPoints();
    if (arc->points().size() > 360 / static_cast<size_t>(arc->StepDegrees()) + 3) std::abort();
  } else if (auto* field = dynamic_cast<CPlanLayoutSensorField*>(entity)) {
    if (static_cast<size_t>(field->GetSampleCount()) * CPlanLayoutSensorField::kSampleRecordBytes > inputBytes) std::abort();
  } else if (auto* wall = dynamic_cast<CPlanLayoutOrthoWall*>(entity)) {
    if (wall->GetStepCount() > CPlanLayoutOrthoWall::kMaxSteps) std::abort();
  }
}

// Mesh parts hold bindings and are draw-list items of their own.
void AddWithChildren(CPlanLayoutEntity* entity, std::set<CPlanLayoutEntity*>* out) {
  out->insert(entity);
  for (int i = 0; i < entity->GetChildCount(); ++i) {
    if (CPlanLayoutEntity* child = entity->GetChild(i)) AddWithChildren(child, out);
  }
}

void CheckLevel(CPlanLayout& layout, bool allValid, size_t inputBytes) {
  std::set<CPlanLayoutEntity*> entities;
  for (int i = 0; i < layout.GetEntityCount(); ++i) {
    CPlanLayoutEntity* entity = layout.GetEntity(i);
    if (allValid && !entity->IsValid()) std::abort();
    CheckKinds(entity, inputBytes);
    AddWithChildren(entity, &entities);
  }
  for (int b = 0; b < layout.GetBindingCount(); ++b) {
    PlanLayoutDeviceBinding* binding = layout.GetBinding(b);
    int holders = 0;
    for (CPlanLayoutEntity* entity : entities) holders += entity->binding() == binding ? 1 : 0;
    if (holders != binding->referenceCount()) std::abort();
  }
  for (CPlanLayoutEntity* entity : entities) {
    if (entity->binding() != nullptr && layout.FindBindingBySerial(entity->binding()->serial()) != entity->binding()) {
      std::abort();
    }
  }
  CDrawList* list = layout.GetDrawList();
  for (int i = 0; i < list->GetCount(); ++i) {
    if (entities.count(list->GetItem(i)) == 0) std::abort();
  }
  if (list->GetOpaqueCount() < 0 || list->GetOpaqueCount() > list->GetCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzzsupport::SilenceLog(), true);
  (void)quiet;
  if (size < 3 || size > (1u << 20)) return 0;
  const int version = 1199 + (data[0] | (data[1] << 8)) % 547;
  const int mode = data[2] % 3;
  const int bodyLength = static_cast<int>(size - 3);
  CKTMSG message(0, 0, bodyLength + 8, 0);
  if (bodyLength > 0 && !message.WriteBytes(data + 3, bodyLength)) return 0;
  message.Rewind();
  CPlanLayout layout;
  layout.ReadMessage(message, mode, version);
  CheckLevel(layout, true, size);
  // Written back and read again, the level keeps its entities.
  CKTMSG again(0, 0, 256, 0);
  layout.WriteMessage(again, mode, version);
  again.Rewind();
  CPlanLayout copy;
  copy.ReadMessage(again, mode, version);
  if (version >= CPlanLayout::kFirstFileVersion && copy.GetEntityCount() != layout.GetEntityCount()) std::abort();
  CheckLevel(copy, true, size);
  CMemoryFile file(static_cast<uint32_t>(bodyLength), 1024, static_cast<uint32_t>(bodyLength));
  if (bodyLength > 0) file.Write(data + 3, bodyLength);
  file.Seek(0, CKTFile::kSeekBegin);
  CPlanLayout fromFile;
  fromFile.ReadFile(file, version, mode);
  CheckLevel(fromFile, false, size);
  return 0;
}
