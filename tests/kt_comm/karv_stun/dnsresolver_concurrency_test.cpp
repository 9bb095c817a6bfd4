#include "dnsresolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "fake_tick_source.h"
#include "stun_packets.h"

namespace {

std::atomic<int> gLookups{0};
std::atomic<int> gFailedLookups{0};

// Resolves only names under ".test" to loopback addresses; everything else fails.
bool LoopbackLookup(const char* host, int port, std::vector<STUNAddressRecord>* results) {
  ++gLookups;
  std::string name = host;
  if (name.size() < 5 || name.compare(name.size() - 5, 5, ".test") != 0) {
    ++gFailedLookups;
    return false;
  }
  STUNAddressRecord record;
  std::memset(&record, 0, sizeof(record));
  STUN_MakeAddrImage(0x0200007F, static_cast<uint16_t>(port), record.address);
  record.length = 16;
  record.family = kSTUNFamilyIPv4;
  results->push_back(record);
  return true;
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DNSResolver, RepeatedNamesComeFromTheCache) {
  gLookups = 0;
  CDNSResolver resolver(LoopbackLookup);
  STUNAddressRecord first;
  ASSERT_TRUE(resolver.Resolve("relay-a.test", 8500, 2000, &first));
  EXPECT_STREQ("127.0.0.2:8500", STUN_FormatAddr(first.address));
  ASSERT_TRUE(resolver.Resolve("relay-a.test", 8500, 0, &first));
  EXPECT_EQ(1, gLookups.load());
  ASSERT_TRUE(resolver.Resolve("relay-a.test", 8600, 2000, &first));  // another port, another entry
  EXPECT_EQ(8600, STUN_ImagePort(first.address));
  EXPECT_EQ(2, resolver.GetEntryCount());
  EXPECT_FALSE(resolver.Resolve(std::string(128, 'x').c_str(), 1, 0, &first));
}

// A viewer that runs for months meets more relay names than the cache holds: the least
// recently used resolved name makes room, while names still pending are never pushed out.
TEST(DNSResolver, AFullCacheLetsTheLeastRecentlyUsedResolvedNameGo) {
  CDNSResolver resolver(LoopbackLookup);
  STUNAddressRecord first;
  for (int port = 1; port <= CDNSResolver::kMaxEntries; ++port) {
    ASSERT_TRUE(resolver.Resolve("relay.test", port, 10000, &first)) << port;
  }
  ASSERT_TRUE(resolver.Resolve("relay.test", 1, 0, &first));  // port 2 is now the oldest
  gLookups = 0;
  ASSERT_TRUE(resolver.Resolve("relay.test", 1000, 10000, &first));
  EXPECT_EQ(1000, STUN_ImagePort(first.address));
  EXPECT_EQ(CDNSResolver::kMaxEntries, resolver.GetEntryCount());
  EXPECT_TRUE(resolver.Resolve("relay.test", 1, 0, &first)) << "the recently used name went";
  EXPECT_TRUE(resolver.Resolve("relay.test", 3, 0, &first));
  EXPECT_EQ(1, gLookups.load());
  ASSERT_TRUE(resolver.Resolve("relay.test", 2, 10000, &first));
  EXPECT_EQ(2, gLookups.load()) << "the oldest name stayed";

  CDNSResolver pendingOnly(LoopbackLookup);
  for (int port = 1; port <= CDNSResolver::kMaxEntries; ++port) {
    EXPECT_FALSE(pendingOnly.Resolve("nowhere.invalid", port, 0, &first));
  }
  EXPECT_FALSE(pendingOnly.Resolve("relay.test", 1, 200, &first)) << "a pending name was pushed out";
  EXPECT_EQ(CDNSResolver::kMaxEntries, pendingOnly.GetEntryCount());
}

std::atomic<bool> gInSlowLookup{false};
std::atomic<bool> gSlowLookupReleased{false};

bool SlowLookup(const char*, int, std::vector<STUNAddressRecord>*) {
  gInSlowLookup = true;
  while (!gSlowLookupReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return false;
}

TEST(DNSResolver, DestructionWaitsForAWorkerInsideALookUp) {
  kttest::FakeTickSource clock(1000);
  kttest::ScopedTickSource installed(&clock);
  gInSlowLookup = false;
  gSlowLookupReleased = false;
  auto resolver = std::make_unique<CDNSResolver>(SlowLookup);
  STUNAddressRecord first;
  EXPECT_FALSE(resolver->Resolve("slow.test", 1, 0, &first));
  ASSERT_TRUE(WaitUntil([] { return gInSlowLookup.load(); }));
  // The replaced clock races ahead while the destructor waits, as a wait counted in ticks
  // would notice at once; the name service answers only later.
  std::thread releaser([&clock] {
    for (int i = 0; i < 30; ++i) {
      clock.SetTick(clock.TickCount() + 10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gSlowLookupReleased = true;
  });
  resolver.reset();  // a worker let go here would touch the freed resolver
  EXPECT_TRUE(gSlowLookupReleased.load()) << "destroyed while the worker was in a look-up";
  releaser.join();
}

TEST(DNSResolver, FailingNamesBackOffFromOneSecondToThirty) {
  gFailedLookups = 0;
  // Torn down in the order the worker needs: the replaced clock is uninstalled first, the
  // resolver (and its worker) ends on the real clock, the fake clock object goes last.
  kttest::FakeTickSource clock(1000);
  CDNSResolver resolver(LoopbackLookup);
  kttest::ScopedTickSource installed(&clock);
  STUNAddressRecord first;
  EXPECT_FALSE(resolver.Resolve("nowhere.invalid", 1, 200, &first));
  ASSERT_TRUE(WaitUntil([] { return gFailedLookups.load() == 1; })) << gFailedLookups.load();
  uint32_t expectedGaps[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (uint32_t gap : expectedGaps) {
    int before = gFailedLookups.load();
    clock.SetTick(clock.TickCount() + gap - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));  // several worker polls
    EXPECT_EQ(before, gFailedLookups.load()) << "retried before " << gap << " ms";
    clock.SetTick(clock.TickCount() + 1);
    EXPECT_TRUE(WaitUntil([&] { return gFailedLookups.load() == before + 1; })) << gap;
  }
  // A good name still resolves while the bad one waits.
  EXPECT_TRUE(resolver.Resolve("ok.test", 1, 2000, &first));
}

TEST(DNSResolver, ResolveServerTakesDottedAddressesDirectly) {
  STUNServerRecord record;
  std::memset(&record, 0, sizeof(record));
  std::strcpy(record.host, "127.0.0.3");
  record.port = 8500;
  ASSERT_EQ(1, STUN_ResolveServer(&record, true));
  EXPECT_STREQ("127.0.0.3:8500", STUN_FormatAddr(record.resolved.address));
  EXPECT_EQ(16, record.resolved.length);
  EXPECT_EQ(2, record.resolved.family);
}

}  // namespace
