/*
 * Four threads queue 500 surfaces each for deletion while the test's own thread, registered as the
 * UI thread, keeps flushing the store. Each surface counts its destruction by the thread it
 * happens on, so the totals show both that all 2000 were deleted and that none died on a producer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "ui_thread.h"

namespace {

std::atomic<int> g_deletedOnUIThread{0};
std::atomic<int> g_deletedElsewhere{0};

class CountedSurf : public CSurf {
 public:
  explicit CountedSurf(int id) : CSurf(nullptr, id, CKTRect(), CKTRect(), 0) {}
  ~CountedSurf() override {
    if (IsUIThread()) {
      ++g_deletedOnUIThread;
    } else {
      ++g_deletedElsewhere;
    }
  }
};

}  // namespace

TEST(SurfDeleteQueueConcurrency, ProducersQueueWhileTheUIThreadFlushes) {
  // A repeat in the same process counts from zero again.
  g_deletedOnUIThread = 0;
  g_deletedElsewhere = 0;
  SetUIThread();
  CMainWndCore main(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  {
    CGraphicStore store;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          CSurf* surf = new CountedSurf(p * kPerProducer + i);
          {
            // The pump thread holds the tree lock while a message removes surfaces.
            CKTLock tree(main.GetTreeLock());
            // From here the store has the surface; the producer must not touch it again.
            store.QueueDeleteSurf(surf);
          }
        }
        --running;
      });
    }
    while (running.load() > 0) {
      CKTLock tree(main.GetTreeLock());
      store.FlushDeferredDeletes();
    }
    for (std::thread& t : producers) t.join();
    // The loop may see the count reach 0 after a flush that missed the last surfaces, so one more
    // flush after the joins takes the rest.
    store.FlushDeferredDeletes();
    EXPECT_EQ(g_deletedOnUIThread.load(), kProducers * kPerProducer);
    EXPECT_EQ(g_deletedElsewhere.load(), 0);
  }
  ClearUIThread();
}
