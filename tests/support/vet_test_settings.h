#pragma once
// The vetting settings of the controller-program tests: the vetting program built beside
// the test binary, the child's draw size and its two budgets.
#include "program_vetter.h"

namespace vettest {

inline VetSettings Settings(int size, int linkBudgetMs, int drawBudgetMs) {
  VetSettings settings;
  settings.program = KT_GLSL_VET_BINARY;
  settings.width = size;
  settings.height = size;
  settings.linkBudgetMs = linkBudgetMs;
  settings.drawBudgetMs = drawBudgetMs;
  return settings;
}

}  // namespace vettest
