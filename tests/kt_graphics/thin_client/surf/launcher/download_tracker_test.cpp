// The download progress dialog: the percent of a report, the bar's geometry at 0, 50 and
// 100 %, and a download's many reports re-laying the dialog out once per whole percent
// while the test thread renders it as the UI thread would.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "download_tracker.h"
#include "launcher_test_util.h"

namespace {

using launchertest::LauncherTest;
using launchertest::RectIs;

TEST(DownloadTrackerPercent, TruncatedAtMostOneHundredAndZeroForUnknownTotals) {
  const struct {
    int done, total, percent;
  } cases[] = {{0, 100, 0},       {50, 0, 0},          {-5, 100, 0},         {5, -1, 0},
               {1, 3, 33},        {2, 3, 66},          {999999, 1000000, 99}, {1000000, 1000000, 100},
               {1500, 1000, 100}, {2147483647, 1, 100}, {1, 2147483647, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CSurfDownloadTracker::PercentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

class DownloadTrackerTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    tracker = new CSurfDownloadTracker(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480),
                                       "model.bin");
  }
  void TearDown() override {
    delete tracker;
    LauncherTest::TearDown();
  }
  CSurfDownloadTracker* tracker = nullptr;
};

TEST_F(DownloadTrackerTest, BarAndLineFollowThePercent) {
  CDownloadDialog* dialog = tracker->GetDialog();
  RenderPass(tracker, 0);
  const CKTRect track = dialog->GetTrack()->GetRect(0);
  EXPECT_EQ(track.height, 2);
  const struct {
    int done, total, percent;
  } cases[] = {{0, 1000, 0}, {500, 1000, 50}, {1000, 1000, 100}, {1700, 1000, 100}, {5, 0, 0}};
  for (const auto& c : cases) {
    tracker->OnProgress(c.done, c.total);
    RenderPass(tracker, 0);
    EXPECT_EQ(dialog->GetPercent(), c.percent);
    EXPECT_TRUE(RectIs(dialog->GetLine()->GetRect(0), track.x, track.y, track.width * c.percent / 100, 2));
    EXPECT_TRUE(RectIs(dialog->GetBar()->GetRect(0), track.x - 9, track.y - 9,
                       (track.width + 18) * c.percent / 100, 20));
    EXPECT_TRUE(RectIs(dialog->GetTrack()->GetRect(0), track.x, track.y, track.width, 2));
  }
  // The tracker is the window's width less 2 on each side and at most 150 high.
  EXPECT_TRUE(RectIs(dialog->GetRect(0), 2, (480 - 150) / 2, 796, 150));
}

TEST_F(DownloadTrackerTest, ManyReportsPerPercentLayTheDialogOutOncePerPercent) {
  CDownloadDialog* dialog = tracker->GetDialog();
  RenderPass(tracker, 0);
  const uint64_t before = dialog->GetLayoutPasses();
  std::atomic<bool> done{false};
  // 1,000 chunks of 1,000 bytes, each reported ten times as it arrives.
  std::thread downloader([&] {
    for (int chunk = 1; chunk <= 1000; ++chunk) {
      for (int part = 1; part <= 10; ++part) tracker->OnProgress((chunk - 1) * 1000 + part * 100, 1000000);
    }
    done = true;
  });
  while (!done) RenderPass(tracker, 0);
  downloader.join();
  RenderPass(tracker, 0);
  EXPECT_EQ(dialog->GetPercent(), 100);
  EXPECT_LE(dialog->GetLayoutPasses() - before, 100u);
  EXPECT_GE(dialog->GetLayoutPasses() - before, 1u);
  // A report that moves the bytes but not the whole percent lays nothing out.
  const uint64_t settled = dialog->GetLayoutPasses();
  tracker->OnProgress(999999, 1000000);  // 99 %
  tracker->OnProgress(999998, 1000000);  // still 99 %
  RenderPass(tracker, 0);
  RenderPass(tracker, 0);
  EXPECT_EQ(dialog->GetLayoutPasses() - settled, 1u);
}

}  // namespace
