/*
 * Checks that surfaces handed to the graphic store are detached at once but deleted later, by a
 * flush on the UI thread. Surfaces under test note their id and thread in their destructors,
 * through a global pointer to the running test's list, so both the order and the thread of
 * deletion can be compared. The tests on the fixture flush explicitly; those outside it destroy
 * the store or the main window with work still queued and check that the work goes too.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dibdc.h"
#include "dibdc32.h"
#include "graphstore.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_test_util.h"
#include "ui_thread.h"

using surftest::ReportCapture;

namespace {

struct Deletion {
  int id;
  std::thread::id thread;
};

// Null while no test is recording; the recording destructor then skips the entry. The list must
// outlive every flush made while this points at it.
std::vector<Deletion>* g_deletions = nullptr;

class RecordedSurf : public CSurf {
 public:
  RecordedSurf(CSurf* parent, int id) : CSurf(parent, id, CKTRect(), CKTRect(), 0) {}
  ~RecordedSurf() override {
    if (g_deletions != nullptr) g_deletions->push_back({GetId(), std::this_thread::get_id()});
    // Runs inside the flush that is deleting this surface, so it exercises queueing while the
    // queue is being emptied.
    if (requeue != nullptr) g_pGraphicStore->QueueDeleteSurf(requeue);
  }
  CSurf* requeue = nullptr;
};

// A picture that says when its last reference went.
class WatchedPicture : public CDIBDC32 {
 public:
  explicit WatchedPicture(bool* freed) : CDIBDC32(new CKTDibDC(4, 4)), m_freed(freed) {}

 protected:
  ~WatchedPicture() override { *m_freed = true; }

 private:
  bool* m_freed;
};

// A surface whose deletion queues its picture's release, as the launcher's icons do.
class PictureSurf : public CSurf {
 public:
  PictureSurf(CSurf* parent, CDIBDC32* picture)
      : CSurf(parent, 1, CKTRect(), CKTRect(), 0), m_picture(picture) {}
  ~PictureSurf() override { g_pGraphicStore->QueueReleaseItem(m_picture); }

 private:
  CDIBDC32* m_picture;
};

class SurfDeleteQueue : public ::testing::Test {
 protected:
  SurfDeleteQueue() {
    g_deletions = &deletions;
    SetUIThread();
  }
  // This body runs before the members go, so a surface still queued at the end of a test is
  // deleted by the store with the list already unhooked and leaves no entry.
  ~SurfDeleteQueue() override {
    ClearUIThread();
    g_deletions = nullptr;
  }
  std::vector<Deletion> deletions;
  // Members go in reverse order: the store deletes its leftovers while their parent window still
  // exists.
  CMainWndCore main{CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0};
  CGraphicStore store;
};

}  // namespace

TEST_F(SurfDeleteQueue, DetachesAtOnceAndDeletesOnTheFlushingThread) {
  auto* parent = new RecordedSurf(&main, 1);
  auto* child = new RecordedSurf(parent, 2);
  parent->AddChild(child);
  auto* second = new RecordedSurf(&main, 3);
  store.QueueDeleteSurf(nullptr);
  EXPECT_EQ(store.GetQueuedSurfCount(), 0);

  // Queued from another thread, as the pump thread removes surfaces.
  std::thread pump([&] {
    store.QueueDeleteSurf(parent);
    store.QueueDeleteSurf(second);
  });
  pump.join();
  // Two, not three: the child was never queued itself, it is only detached along with its parent.
  EXPECT_EQ(store.GetQueuedSurfCount(), 2);
  EXPECT_NE(parent->GetNodeFlags() & SurfNode::kDetached, 0u);
  EXPECT_NE(child->GetNodeFlags() & SurfNode::kDetached, 0u);
  EXPECT_TRUE(deletions.empty());

  store.FlushDeferredDeletes();
  ASSERT_EQ(deletions.size(), 3u);
  // The parent's own destructor body records 1 before the base destructor reaches the child, hence
  // 1, 2, then 3 from the next queue entry.
  EXPECT_EQ(deletions[0].id, 1);
  EXPECT_EQ(deletions[1].id, 2) << "children go with their owner";
  EXPECT_EQ(deletions[2].id, 3);
  for (const Deletion& d : deletions) EXPECT_EQ(d.thread, std::this_thread::get_id());
  EXPECT_EQ(store.GetQueuedSurfCount(), 0);
}

TEST_F(SurfDeleteQueue, ASurfaceQueuedTwiceIsDeletedOnce) {
  ReportCapture reports;
  auto* surf = new RecordedSurf(&main, 1);
  store.QueueDeleteSurf(surf);
  store.QueueDeleteSurf(surf);
  EXPECT_EQ(store.GetQueuedSurfCount(), 1);
  EXPECT_TRUE(reports.LogContains("already queued"));
  store.FlushDeferredDeletes();
  EXPECT_EQ(deletions.size(), 1u);
}

TEST_F(SurfDeleteQueue, AFullQueueIsReportedAndGrowsInsteadOfDeleting) {
  ReportCapture reports;
  std::thread pump([&] {
    for (int i = 0; i < CGraphicStore::kSurfQueueCapacity + 2; ++i) {
      store.QueueDeleteSurf(new RecordedSurf(&main, i));
    }
  });
  pump.join();
  EXPECT_TRUE(deletions.empty()) << "nothing deleted off the UI thread";
  // The first kSurfQueueCapacity surfaces fit; each of the two after them raises one assertion and
  // is still kept.
  EXPECT_EQ(reports.AssertionCount(), 2);
  EXPECT_TRUE(reports.LogContains("already wait"));
  EXPECT_EQ(store.GetQueuedSurfCount(), CGraphicStore::kSurfQueueCapacity + 2);
  store.FlushDeferredDeletes();
  EXPECT_EQ(deletions.size(), static_cast<size_t>(CGraphicStore::kSurfQueueCapacity + 2));
}

TEST_F(SurfDeleteQueue, DeletionsQueuedDuringAFlushWaitForTheNext) {
  auto* later = new RecordedSurf(&main, 2);
  auto* first = new RecordedSurf(&main, 1);
  first->requeue = later;
  store.QueueDeleteSurf(first);
  store.FlushDeferredDeletes();
  ASSERT_EQ(deletions.size(), 1u);
  // The surface queued by the first one's destructor is left over; the second flush takes the
  // total from 1 to 2.
  EXPECT_EQ(store.GetQueuedSurfCount(), 1);
  store.FlushDeferredDeletes();
  EXPECT_EQ(deletions.size(), 2u);
}

TEST_F(SurfDeleteQueue, OffTheUIThreadTheFlushDeletesNothing) {
  ReportCapture reports;
  store.QueueDeleteSurf(new RecordedSurf(&main, 1));
  std::thread other([&] { store.FlushDeferredDeletes(); });
  other.join();
  EXPECT_TRUE(deletions.empty());
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(store.GetQueuedSurfCount(), 1);
}

TEST(SurfDeleteQueueLifetime, TheStoreDeletesWhatIsStillQueued) {
  std::vector<Deletion> deletions;
  g_deletions = &deletions;
  {
    CGraphicStore store;
    store.QueueDeleteSurf(new RecordedSurf(nullptr, 1));
  }
  EXPECT_EQ(deletions.size(), 1u);
  // Unhooked before the local vector goes out of scope, or later destructors would write through a
  // dangling pointer.
  g_deletions = nullptr;
}

// A store that goes with surfaces still queued deletes them first and then frees what their
// deletion queued (the pictures of the launcher's icons, when the program ends at once).
TEST(SurfDeleteQueueAtExit, TheStoreFreesWhatItsQueuedSurfacesRelease) {
  SetUIThread();
  bool freed = false;
  {
    CMainWndCore main(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
    auto* store = new CGraphicStore();
    store->QueueDeleteSurf(new PictureSurf(&main, new WatchedPicture(&freed)));
    // The surface's destructor calls back through g_pGraphicStore while the store is being
    // destroyed, so the global must still be valid then, and queued releases must be handled after
    // queued surfaces.
    delete store;
  }
  ClearUIThread();
  EXPECT_TRUE(freed);
}

// A procedure queued for the UI thread that the loop never ran (the program ended first)
// goes with the window.
TEST(SurfDeleteQueueAtExit, TheWindowDeletesTheProceduresItNeverRan) {
  class WatchedProc : public CMainThreadProc {
   public:
    explicit WatchedProc(bool* deleted) : m_deleted(deleted) {}
    ~WatchedProc() override { *m_deleted = true; }

   private:
    bool* m_deleted;
  };
  bool deleted = false;
  {
    CMainWndCore main(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
    // Ownership passes to the window here, so the test never deletes the procedure; the flag lives
    // outside the block because the destructor writes to it.
    ASSERT_TRUE(main.QueueMainThreadProc(new WatchedProc(&deleted)));
  }
  EXPECT_TRUE(deleted);
}
