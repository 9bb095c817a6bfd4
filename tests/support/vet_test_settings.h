#pragma once
// The vetting settings of the controller-program tests: the vetting program built beside
// the test binary, the child's draw size and its two budgets.
#include "program_vetter.h"
#include "test_support.h"

namespace vettest {

inline VetSettings Settings(int size, int linkBudgetMs, int drawBudgetMs) {
  VetSettings settings;
  settings.program = KT_GLSL_VET_BINARY;
  settings.width = size;
  settings.height = size;
  settings.linkBudgetMs = linkBudgetMs;
  settings.drawBudgetMs = drawBudgetMs;
  // The child's start-up is the machine's, not the text's: it grows with a loaded machine
  // as the suite's limits do.
  settings.startBudgetMs = kttest::ScaledMs(settings.startBudgetMs);
  return settings;
}

}  // namespace vettest
