// Reports and traces come from every thread; strings are per thread but share the
// static empty texts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ktreport.h"
#include "ktstring.h"

namespace {

std::atomic<int> g_reports{0};
std::atomic<int> g_logLines{0};

bool CountReport(const CKTString& text) {
  if (text.GetLength() > 0) g_reports.fetch_add(1);
  ReportAssertion("nested.cpp", 1, 1);  // dropped by the per-thread guard
  return true;
}

void CountLogLine(const char* line) {
  if (line[0] != 0) g_logLines.fetch_add(1);
}

TEST(ReportConcurrencyTest, ReportsAndStringsFromManyThreads) {
  g_reports = 0;
  g_logLines = 0;
  SetAssertionSender(&CountReport);
  SetLogObserver(&CountLogLine);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        ReportAssertion("worker.cpp", i, 1);
        LogInfo("thread %d round %d", t, i);
        CKTString empty(CKTString::kNarrow);
        CKTString text(u"x");
        text.Format("%d-%d", t, i);
        text.Empty();
        empty.GetBufferA(0);
        empty.ReleaseBuffer(-1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SetAssertionSender(nullptr);
  SetLogObserver(nullptr);
  EXPECT_EQ(kThreads * kRounds, g_reports.load());
  EXPECT_EQ(kThreads * kRounds, g_logLines.load());
}

}  // namespace
