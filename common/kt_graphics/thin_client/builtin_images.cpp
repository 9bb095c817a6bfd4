/*
 * Picks the picture table of the running program variant and passes slot tables to the graphic
 * store entry by entry.
 */
#include "builtin_images.h"

#include "graphstore.h"
#include "program_variant.h"

const BuiltinResource* FindBuiltinResource(int id) {
  // Any variant other than the configurator gets the viewer's table.
  return GetProgramVariant() == ProgramVariant::kConfigurator ? FindConfiguratorResource(id)
                                                              : FindViewerResource(id);
}

void LoadBuiltinSlotImages(const BuiltinSlot* slots, size_t count) {
  // Nothing is queued for later, so the store must exist before this call.
  if (g_pGraphicStore == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    g_pGraphicStore->LoadBuiltinImage(slots[i].slot, slots[i].resource, 0, 0);
  }
}
