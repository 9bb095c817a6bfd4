// The cache's hash list changed from several threads at once (pump and media threads).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "resource_cache.h"
#include "test_support.h"

TEST(ResourceCacheConcurrency, StoresAndDeletesFromSeveralThreadsKeepTheListWhole) {
  kttest::TempDir dir;
  CResourceManager cache(dir.Path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 40; ++i) {
        // Byte 0 holds the thread's number, so no two threads touch the same hash and the outcome
        // does not depend on timing.
        uint8_t hash[16] = {};
        hash[0] = static_cast<uint8_t>(t);
        hash[1] = static_cast<uint8_t>(i);
        const uint8_t byte = static_cast<uint8_t>(i);
        cache.Store(hash, 2, &byte, 1);
        if (i % 2 == 1) cache.Delete(hash);
      }
    });
  }
  threads.emplace_back([&cache] {
    for (int i = 0; i < 10; ++i) cache.GetHashes();
  });
  for (std::thread& thread : threads) thread.join();
  // Each thread deletes its 20 odd values and keeps the 20 even ones, so 80 hashes remain; a lost
  // or doubled entry would change the count.
  EXPECT_EQ(cache.GetHashes().size(), 4u * 20u);
}
