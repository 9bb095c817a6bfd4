/*
 * Holds the process-wide program variant in an atomic and, when it is set, adjusts the string
 * build limit to match.
 */
#include "program_variant.h"

#include <atomic>

#include "ktstring.h"

namespace {

std::atomic<ProgramVariant> g_variant{ProgramVariant::kViewer};

}  // namespace

void SetProgramVariant(ProgramVariant variant) {
  // Relaxed order protects just this value; it does not publish other data to threads.
  g_variant.store(variant, std::memory_order_relaxed);
  SetStringBuildLimit(variant == ProgramVariant::kConfigurator ? kConfiguratorStringLimit
                                                               : kViewerStringLimit);
}

ProgramVariant GetProgramVariant() { return g_variant.load(std::memory_order_relaxed); }
