// Host texts with an optional port, resolved through an injected look-up (no DNS query
// leaves the machine) or /etc/hosts.
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "httpconnection.h"
#include "httphelp.h"
#include "socket_errors.h"

namespace {

// Names in the order they were asked for. The tests use it to check the sequence of look-ups and
// also that none took place.
std::vector<std::string> g_asked;

bool FakeLookup(const std::string& host, std::vector<uint32_t>* addresses) {
  g_asked.push_back(host);
  addresses->clear();
  if (host == "camera.test" || host == "ab") {
    // Both addresses read the same from either end (0A 00 00 0A), so the byte order of the host
    // does not matter to the checks on them.
    addresses->push_back(0x0A00000Au);  // 10.0.0.10
    addresses->push_back(0x0B00000Bu);
    return true;
  }
  // A name with the port text inside it, so that the look-up of the whole text can succeed.
  if (host == "weird.test:8080") {
    addresses->push_back(0x0C00000Cu);
    return true;
  }
  return false;
}

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asked.clear();
    HTTP_SetHostLookup(FakeLookup);
  }
  // Without this reset the localhost test further down would ask FakeLookup, which does not know
  // that name.
  void TearDown() override { HTTP_SetHostLookup(nullptr); }
};

TEST_F(Resolve, DottedQuadsWithAndWithoutPort) {
  KTSockAddr address;
  // The last argument is the port to use when the text has none: 8080 wins over 554 here, and 554
  // applies in the second call.
  ASSERT_TRUE(ResolveHostAddress("192.0.2.5:8080", &address, 554));
  EXPECT_EQ(GetSockAddrPort(address), 8080);
  // The address is held in network order, bytes C0 00 02 05, which a little-endian machine reads
  // as 0x050200C0.
  EXPECT_EQ(GetSockAddrIPv4(address), 0x050200C0u);
  EXPECT_EQ(address.family, 2);
  ASSERT_TRUE(ResolveHostAddress("192.0.2.5", &address, 554));
  EXPECT_EQ(GetSockAddrPort(address), 554);
  EXPECT_TRUE(g_asked.empty()) << "dotted quads need no look-up";
}

TEST_F(Resolve, NamesWithPortAreLookedUpWholeFirst) {
  KTSockAddr address;
  ASSERT_TRUE(ResolveHostAddress("camera.test:8080", &address, 80));
  EXPECT_EQ(GetSockAddrPort(address), 8080);
  EXPECT_EQ(GetSockAddrIPv4(address), 0x0A00000Au) << "the first address";
  // The whole text fails first; only then is it cut at the colon and the bare name asked for.
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[0], "camera.test:8080");
  EXPECT_EQ(g_asked[1], "camera.test");

  g_asked.clear();
  ASSERT_TRUE(ResolveHostAddress("weird.test:8080", &address, 80));
  EXPECT_EQ(GetSockAddrPort(address), 80) << "the whole text resolved: default port";
  EXPECT_EQ(g_asked.size(), 1u);

  // FakeLookup knows "ab", so the failure comes from the colon at index 2, not from the name.
  EXPECT_FALSE(ResolveHostAddress("ab:80", &address, 80)) << "colon before index 6";
  EXPECT_FALSE(ResolveHostAddress("camera.test:0", &address, 80));
  EXPECT_FALSE(ResolveHostAddress("nowhere.test", &address, 80));
  EXPECT_FALSE(ResolveHostAddress(static_cast<const char*>(nullptr), &address, 80));
}

TEST(ResolveSystem, EtcHostsName) {
  KTSockAddr address;
  ASSERT_TRUE(ResolveHostAddress("localhost", &address, 8081));
  // The low byte is the first number of the address. Checking it alone accepts any 127.x.x.x entry
  // for localhost.
  EXPECT_EQ(GetSockAddrIPv4(address) & 0xFF, 127u);
  EXPECT_EQ(GetSockAddrPort(address), 8081);
}

TEST(WinsockErrors, TableAndLastError) {
  EXPECT_EQ(WinsockErrorCount(), 89);
  EXPECT_STREQ(WinsockErrorText(10060), "Connection timed out.");
  EXPECT_STREQ(WinsockErrorText(10000), "Unknown.");
  EXPECT_STREQ(WinsockErrorText(10092), "Winsock.dll version out of range.");
  EXPECT_STREQ(WinsockErrorText(11031), "Reserved policy QOS element type.");
  EXPECT_STREQ(WinsockErrorText(10110), "No more results.");
  EXPECT_EQ(platform::WinsockCodeOfErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(platform::WinsockCodeOfErrno(EWOULDBLOCK), 10035);
  EXPECT_EQ(platform::WinsockCodeOfErrno(ETIMEDOUT), 10060);
  // Set directly before the call, since the text is derived from errno and another library call in
  // between could change it.
  errno = ECONNREFUSED;
  int code = 0;
  EXPECT_STREQ(WinsockLastErrorText(&code), "Connection refused.");
  EXPECT_EQ(code, 10061);
}

}  // namespace
