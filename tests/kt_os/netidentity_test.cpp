/*
 * Checks how a network adapter and its IPv4 address are chosen for this host. The selection rules
 * are first run on hand-made adapter records, then the lookups that ask the live system are
 * compared with a Python oracle. Because a test host may have any network layout, the last test
 * starts this same binary again inside network namespaces of known layout, where a case registered
 * at start-up makes the exact checks. The environment variable KT_NETNS_INNER links the two runs:
 * it is read during static initialization and decides which inner case exists.
 */
#include "netidentity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "ipv4text.h"
#include "ktutil.h"
#include "folder_ops.h"
#include "test_support.h"

namespace {

// "dev=lo src=127.0.0.1 ..." from iproute2 and sysfs, or empty when there is no route.
std::map<std::string, std::string> RouteOracle(const std::string& destination) {
  // A failed script leaves ok false, so the loop never runs and the caller gets an empty map, the
  // same as for a missing route.
  bool ok = false;
  std::istringstream words(kttest::RunPython("tools/oracles/route_oracle.py", {destination}, &ok));
  std::map<std::string, std::string> fields;
  std::string word;
  while (ok && words >> word) {
    // Splits at the first equals sign; a word without one is skipped.
    size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

// Builds a record from address and mask pairs. Both lists grow together because masks[i] belongs
// to addresses[i].
AdapterRecord Adapter(const unsigned char mac[6], std::initializer_list<std::pair<const char*, const char*>> list) {
  AdapterRecord adapter;
  std::memcpy(adapter.mac, mac, 6);
  for (const auto& entry : list) {
    adapter.addresses.push_back(ParseDottedQuad(entry.first));
    adapter.masks.push_back(ParseDottedQuad(entry.second));
  }
  return adapter;
}

}  // namespace

TEST(NetIdentityTest, HostIdComesFromTheMacBackwards) {
  const unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The last four MAC bytes become the id, the final one first: 0x55 is the lowest byte and so the
  // first octet, which makes the id 85.68.51.34.
  EXPECT_EQ(MACToHostId(mac), 0x22334455u);
  const unsigned char edges[6] = {0xAA, 0xBB, 0xFF, 0x00, 0xFF, 0x00};
  // Here n is the octet's position counted from 0: mac[5] = 0x00 becomes 1, mac[4] = 0xFF becomes
  // 2, mac[3] = 0x00 becomes 3 and mac[2] = 0xFF becomes 4.
  EXPECT_EQ(MACToHostId(edges), 0x04030201u) << "0 and 255 become n + 1";
}

TEST(NetIdentityTest, AdapterAddressChoiceRefusesUnusableAddresses) {
  const unsigned char mac[6] = {0x02, 0x00, 0x07, 0x01, 0xA8, 0xC0};  // host id 192.168.1.7
  const struct {
    const char* address;
    const char* mask;
    bool accepted;
    const char* why;
  } cases[] = {
      {"169.254.7.9", "255.255.0.0", false, "link-local"},
      {"192.168.1.230", "255.255.255.0", false, "same network as the MAC-derived id"},
      {"192.168.2.230", "255.255.255.0", true, "another network"},
      {"10.0.0.5", "0.0.0.0", false, "a zero mask always matches the id"},
      {"0.0.0.0", "255.0.0.0", false, "no address"},
      {"230.1.1.1", "255.0.0.0", false, "multicast"},
      {"192.168.1.230", "255.255.255.255", true, "host mask: only the id itself is refused"},
  };
  for (const auto& c : cases) {
    AdapterRecord adapter = Adapter(mac, {{c.address, c.mask}});
    uint32_t address = 0, mask = 0;
    unsigned char macOut[6] = {};
    EXPECT_EQ(PickAdapterAddress(adapter, &mask, &address, macOut), c.accepted) << c.address << ": " << c.why;
    EXPECT_EQ(std::memcmp(macOut, mac, 6), 0) << "the MAC is copied either way";
    if (c.accepted) {
      EXPECT_EQ(address, ParseDottedQuad(c.address));
      EXPECT_EQ(mask, ParseDottedQuad(c.mask));
    }
  }
  // The first entry is refused and the second one taken, so one unusable address does not rule out
  // the whole adapter.
  AdapterRecord several = Adapter(mac, {{"169.254.7.9", "255.255.0.0"}, {"10.1.2.3", "255.0.0.0"}});
  uint32_t address = 0;
  EXPECT_TRUE(PickAdapterAddress(several, nullptr, &address, nullptr));
  EXPECT_EQ(address, ParseDottedQuad("10.1.2.3"));
  EXPECT_EQ(PickInterfaceAddress(several), ParseDottedQuad("169.254.7.9")) << "no range filter here";
  // A zero mask does not count as a match with the id here, unlike in PickAdapterAddress. Sharing
  // a real network with the id, as in the next check, still gives 0.
  EXPECT_EQ(PickInterfaceAddress(Adapter(mac, {{"10.0.0.5", "0.0.0.0"}})), ParseDottedQuad("10.0.0.5"));
  EXPECT_EQ(PickInterfaceAddress(Adapter(mac, {{"192.168.1.9", "255.255.255.0"}})), 0u);
}

TEST(NetIdentityTest, RouteLookupAgreesWithTheRoutingTable) {
  auto loopback = RouteOracle("127.0.0.1");
  ASSERT_FALSE(loopback.empty());
  unsigned index = 0;
  ASSERT_TRUE(FindRouteAdapterIndex(ParseDottedQuad("127.0.0.1"), &index, nullptr));
  EXPECT_EQ(std::to_string(index), loopback["ifindex"]);

  std::vector<AdapterRecord> adapters;
  ASSERT_TRUE(ListAdapters(&adapters));
  EXPECT_GE(GetIPAddressCount(), 1);
  bool foundLoopback = false;
  for (const auto& adapter : adapters) {
    // The index from the route lookup and the indexes in the adapter list must mean the same
    // thing, or nothing matches and foundLoopback stays false.
    if (adapter.index != index) continue;
    foundLoopback = true;
    EXPECT_FALSE(adapter.ethernetOrWireless) << "loopback is no Ethernet";
    EXPECT_TRUE(adapter.isVirtual);
  }
  EXPECT_TRUE(foundLoopback);
}

TEST(NetIdentityTest, BestAdapterIsTheOneCarryingTheInternetRoute) {
  // Only the routing table is asked: the UDP connect behind it sends nothing.
  auto route = RouteOracle("8.8.8.8");
  uint32_t address = 0, mask = 0;
  unsigned char mac[6] = {};
  bool found = GetBestAdapter(0, &mask, &address, mac, 0);
  // The expected result follows the host. No route and a route over an ineligible device are valid
  // situations in which nothing may be found, so both end the test early.
  if (route.empty()) {
    EXPECT_FALSE(found) << "no route, no adapter";
    return;
  }
  // Type 1 is the Ethernet hardware type in sysfs. The device needs it and must not be virtual to
  // be chosen.
  const bool eligible = route["type"] == "1" && route["virtual"] == "0";
  if (!eligible) {
    EXPECT_FALSE(found) << "the route runs over a virtual or non-Ethernet device " << route["dev"];
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(address, ParseDottedQuad(route["src"].c_str()));
  unsigned char expectedMac[6] = {};
  ASSERT_TRUE(ParseMAC(route["mac"].c_str(), expectedMac));
  EXPECT_EQ(std::memcmp(mac, expectedMac, 6), 0);
  EXPECT_NE(mask, 0u);

  unsigned char macOnly[6] = {};
  // The narrower getters must describe the same adapter that GetBestAdapter found.
  EXPECT_TRUE(GetBestAdapterMAC(macOnly));
  EXPECT_EQ(std::memcmp(macOnly, expectedMac, 6), 0);
  KTSockAddr socketAddress;
  EXPECT_TRUE(GetBestAdapterIP(0, &socketAddress));
  EXPECT_EQ(GetSockAddrIPv4(socketAddress), address);
  uint32_t interfaceAddress = 1;
  EXPECT_TRUE(GetBestInterfaceIndexAddress(&interfaceAddress));
  EXPECT_EQ(interfaceAddress, address);
}

namespace {

std::string InnerLayout() {
  // An unset variable gives an empty layout, which matches no entry of kCases, so an ordinary run
  // registers no inner case.
  const char* layout = std::getenv("KT_NETNS_INNER");
  return layout != nullptr ? layout : "";
}

// Runs this test binary's NetNamespaceInner tests inside a namespace of the given layout.
std::string RunInNamespace(const std::string& layout, const std::string& test, bool* ok) {
  // The filter picks one case by name, while the layout decides whether that case gets registered,
  // so the two arguments must belong together.
  return kttest::RunPython("tools/peers/netns_run.py",
                           {layout, platform::ExecutablePath(), "--gtest_filter=NetNamespaceInner." + test}, ok);
}

// The inner cases exist only inside the namespace that netns_run.py makes (KT_NETNS_INNER
// names its layout), so outside it they are neither listed nor reported as skipped.
void RoutedThroughAVirtualDevice() {
  unsigned index = 0;
  ASSERT_TRUE(FindRouteAdapterIndex(ParseDottedQuad("8.8.8.8"), &index, nullptr));
  std::vector<AdapterRecord> adapters;
  ASSERT_TRUE(ListAdapters(&adapters));
  // Points into adapters, so the vector must not change while this is in use.
  const AdapterRecord* routed = nullptr;
  for (const auto& adapter : adapters) {
    if (adapter.index == index) routed = &adapter;
  }
  ASSERT_NE(routed, nullptr);
  EXPECT_TRUE(routed->ethernetOrWireless);
  EXPECT_TRUE(routed->isVirtual);
  ASSERT_EQ(routed->addresses.size(), 2u);
  EXPECT_EQ(routed->addresses[1], ParseDottedQuad("192.168.7.20"));
  EXPECT_EQ(routed->masks[1], ParseDottedQuad("255.255.255.0"));
  EXPECT_FALSE(GetBestAdapter(0, nullptr, nullptr, nullptr, 0)) << "a virtual device is no adapter";
  EXPECT_EQ(GetBestInterfaceAddress(), ParseDottedQuad("169.254.3.4")) << "first address, no filters";
  EXPECT_EQ(GetIPAddressCount(), 3);
}

void NoRouteAtAll() {
  EXPECT_FALSE(GetBestAdapter(0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetBestInterfaceAddress(), 0u);
  EXPECT_EQ(GetIPAddressCount(), 1);
}

// Lets a plain function serve as a test body, since RegisterTest wants a factory that makes a Test
// object. GoogleTest deletes the object after the run.
class NetNamespaceInnerCase : public ::testing::Test {
 public:
  explicit NetNamespaceInnerCase(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

struct InnerCase {
  const char* layout;
  const char* name;
  void (*body)();
};

// The initializer runs during static initialization because tests have to be registered before
// RUN_ALL_TESTS starts. At most one case is registered, the first whose layout matches.
const bool kInnerCaseRegistered = [] {
  static const InnerCase kCases[] = {{"routed", "RoutedThroughAVirtualDevice", &RoutedThroughAVirtualDevice},
                                     {"isolated", "NoRouteAtAll", &NoRouteAtAll}};
  for (const InnerCase& inner : kCases) {
    if (InnerLayout() != inner.layout) continue;
    // Copied so that the factory, which is called later, holds the function pointer by value.
    void (*body)() = inner.body;
    ::testing::RegisterTest("NetNamespaceInner", inner.name, nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test* { return new NetNamespaceInnerCase(body); });
    return true;
  }
  return false;
}();

}  // namespace

TEST(NetIdentityTest, InsideNetworkNamespacesOfKnownLayout) {
  // These pairs must match kCases: with a wrong name or layout the filter finds no registered case
  // in the child run.
  const std::pair<const char*, const char*> runs[] = {{"routed", "RoutedThroughAVirtualDevice"},
                                                      {"isolated", "NoRouteAtAll"}};
  for (const auto& [layout, test] : runs) {
    bool ok = false;
    std::string output = RunInNamespace(layout, test, &ok);
    // GTEST_SKIP returns from the whole test, so the remaining layouts are not tried either.
    if (output.find("namespaces unavailable") != std::string::npos) GTEST_SKIP() << "no user namespaces here";
    EXPECT_TRUE(ok) << layout << ":\n" << output;
    // A run whose filter matches no test can still exit successfully, so this summary line is the
    // proof that the case ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    if (std::string(layout) == "isolated") {
      EXPECT_NE(output.find("GetBestInterface failed with error"), std::string::npos) << output;
    }
  }
}
