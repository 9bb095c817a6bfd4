#pragma once
// Helpers of the surface tree tests: assertion and log capture, list checks, tree dumps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ktreport.h"
#include "ktstring.h"
#include "surf.h"

namespace surftest {

// Counts assertion reports and keeps log lines while it lives.
class ReportCapture {
 public:
  ReportCapture() {
    Assertions() = 0;
    {
      std::lock_guard<std::mutex> lock(LogMutex());
      Lines().clear();
    }
    SetAssertionSender(&OnAssertion);
    SetLogObserver(&OnLog);
  }
  ~ReportCapture() {
    SetAssertionSender(nullptr);
    SetLogObserver(nullptr);
  }
  int AssertionCount() const { return Assertions().load(); }
  bool LogContains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(LogMutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::atomic<int>& Assertions() {
    static std::atomic<int> count{0};
    return count;
  }
  static std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static bool OnAssertion(const CKTString&) {
    ++Assertions();
    return true;
  }
  static void OnLog(const char* line) {
    std::lock_guard<std::mutex> lock(LogMutex());
    Lines().emplace_back(line);
  }
};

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
