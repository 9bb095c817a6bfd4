#pragma once
// Which program this process is: the viewer or the configurator. Both programs link the
// same libraries; the few places where the configurator behaves differently ask here.
// Each program's entry sets the variant once, before anything else runs (other threads
// included); nothing else changes it.

enum class ProgramVariant { kViewer = 0, kConfigurator = 1 };

// Also sets what follows from the variant in this library: the string build limit
// (20000 bytes in the viewer, 256000 in the configurator).
void SetProgramVariant(ProgramVariant variant);
ProgramVariant GetProgramVariant();  // the viewer until an entry says otherwise

constexpr int kViewerStringLimit = 20000;
constexpr int kConfiguratorStringLimit = 256000;
