#include "builtin_images.h"

#include "program_variant.h"

const BuiltinResource* FindBuiltinResource(int id) {
  return GetProgramVariant() == ProgramVariant::kConfigurator ? FindConfiguratorResource(id)
                                                              : FindViewerResource(id);
}
