// Every test of this binary resolves relay names on loopback only.
#include "relay_fixture.h"

namespace {

const ::testing::Environment* const kLoopbackDNS = ::testing::AddGlobalTestEnvironment(new relaytest::LoopbackDNS);

}  // namespace
