#pragma once
// Runs part of a test as the configurator (or the viewer) and puts the viewer back after,
// so that both programs' behaviour is tested in the same binaries.
#include "program_variant.h"

namespace kttest {

class VariantScope {
 public:
  explicit VariantScope(ProgramVariant variant) { SetProgramVariant(variant); }
  ~VariantScope() { SetProgramVariant(ProgramVariant::kViewer); }
  VariantScope(const VariantScope&) = delete;
  VariantScope& operator=(const VariantScope&) = delete;
};

}  // namespace kttest
