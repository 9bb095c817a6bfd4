#pragma once
// Helpers of the surface tree tests: list checks, tree dumps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "report_capture.h"
#include "ktstring.h"
#include "surf.h"

namespace surftest {

using kttest::ReportCapture;

inline CSurf* NewSurf(CSurf* parent, int id, CKTRect rect0 = CKTRect(0, 0, 10, 10)) {
  return new CSurf(parent, id, rect0, rect0, 0);
}

// Ids of the children walking forward; the backward walk must give the same list reversed.
inline std::vector<int> ChildIds(CSurf* parent) {
  std::vector<int> forward;
  for (CSurf* c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    forward.push_back(c->GetId());
  }
  std::vector<int> backward;
  for (CSurf* c = parent->GetLastChild(); c != nullptr; c = c->GetPrevSibling()) {
    backward.insert(backward.begin(), c->GetId());
  }
  EXPECT_EQ(forward, backward) << "links disagree";
  if (!forward.empty()) {
    EXPECT_EQ(parent->GetFirstChild()->GetPrevSibling(), nullptr);
    EXPECT_EQ(parent->GetLastChild()->GetNextSibling(), nullptr);
  }
  return forward;
}

}  // namespace surftest
