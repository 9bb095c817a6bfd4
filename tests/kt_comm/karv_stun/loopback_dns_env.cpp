// Every test of this binary resolves relay names on loopback only.
#include "relay_fixture.h"

namespace {

const ::testing::Environment* const kLoopbackDNS = ::testing::AddGlobalTestEnvironment(new relaytest::LoopbackDNS);

// Relays listen on fresh ports, and every name and port fills a slot of the global
// resolver's cache for the run; each test starts with it empty so shuffled and repeated
// runs do not run out of slots.
class ClearResolverCache : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { CDNSResolver::Global()->Clear(); }
};

const bool kClearsResolverCache = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearResolverCache);
  return true;
}();

}  // namespace
