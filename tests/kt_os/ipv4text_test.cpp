/*
 * Checks the conversions between IPv4 addresses as text, as a 32-bit value and as a socket
 * address. The 32-bit form keeps the first octet in its lowest byte, while the port inside a
 * socket address is stored in network order. The parsing tests pin down how malformed text is
 * treated, and the last test carries addresses into a socket address and back out again.
 */
#include "ipv4text.h"

#include <gtest/gtest.h>

#include <string>

TEST(ParseDottedQuadTest, PartsAreOredInLowestFirst) {
  const struct {
    const char* text;
    uint32_t value;
    const char* why;
  } cases[] = {
      {"10.1.2.3", 0x0302010Au, "first octet in the lowest byte"},
      {"1.2.3.4", 0x04030201u, "exactly seven characters"},
      {"1.2.3.x", 0x00030201u, "a part without digits is 0"},
      {"192.168.1", 0x0101A8C0u, "two dots: the last part fills in"},
      {"1.2.3", 0, "six characters"},
      {"10.0.300.1", 0x012C000Au, "300 is not cut: it spills into the next byte"},
      {"1.2.3.4.5", 0x04030201u, "a fourth dot ends the fourth part's number"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDottedQuad(c.text), c.value) << c.text << ": " << c.why;
  EXPECT_EQ(ParseDottedQuad(nullptr), 0u);
  std::string padded = "10.1.2.3" + std::string(200, ' ');
  EXPECT_EQ(ParseDottedQuad(padded.c_str()), 0x0302010Au);
}

// Text after the third dot does not matter, which is why "1.2.3.name" passes. "1..2.3" fails
// because its second dot follows a dot.
TEST(IsDottedQuadTest, ThreeDotsEachAfterADigit) {
  const struct {
    const char* text;
    bool result;
  } cases[] = {{"1.2.3.4", true}, {"1.2.3.name", true}, {"1..2.3", false},
               {".1.2.3", false}, {"1.2.3", false},     {"a.b.c.d", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDottedQuad(c.text), c.result) << c.text;
  EXPECT_FALSE(IsDottedQuad(nullptr));
}

TEST(ParseIPv4AfterTest, AddressAfterAPrefixWithOrWithoutPort) {
  unsigned char a = 0, b = 0, c = 0, d = 0;
  int port = 0;
  EXPECT_TRUE(ParseIPv4After("HOST 192.168.1.20:8500\r\n", "HOST ", &a, &b, &c, &d, &port));
  EXPECT_EQ(a, 192);
  EXPECT_EQ(b, 168);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 20);
  EXPECT_EQ(port, 8500);

  EXPECT_FALSE(ParseIPv4After("10.0.0.1", "", &a, &b, &c, &d, &port)) << "a port asked for but no colon";
  // Null outputs are accepted, and a null port pointer drops the need for a colon.
  EXPECT_TRUE(ParseIPv4After("10.0.0.1", "", &a, nullptr, nullptr, &d, nullptr));
  EXPECT_EQ(a, 10);
  EXPECT_EQ(d, 1);
  EXPECT_FALSE(ParseIPv4After("ADDR 10.0.0.1", "HOST", &a, &b, &c, &d, nullptr)) << "prefix missing";
  EXPECT_FALSE(ParseIPv4After("10.0.1", "", &a, &b, &c, &d, nullptr)) << "two dots";
  // Only the first 31 bytes count: the third dot lies beyond them.
  EXPECT_FALSE(ParseIPv4After("0123456789012345678901234567.1.2.3", "", &a, &b, &c, &d, nullptr));
}

TEST(AddressTextTest, FormatAndSocketAddressRoundTrip) {
  EXPECT_TRUE(FormatIPv4(0x1401A8C0u).Equals(u"192.168.1.20"));
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
  CKTString macText = FormatMAC(mac);
  EXPECT_FALSE(macText.IsWide());
  EXPECT_TRUE(macText.Equals("00-1A-2B-3C-4D-FE"));

  KTSockAddr address;
  SetSockAddrIPv4(&address, 10, 20, 30, 40, 8500);
  EXPECT_EQ(address.family, kAddressFamilyIPv4);
  const auto* portBytes = reinterpret_cast<const unsigned char*>(&address.port);
  // 8500 is 0x2134, so the bytes in memory must be 0x21 then 0x34. Reading them one by one keeps
  // the check independent of the host's byte order.
  EXPECT_EQ(portBytes[0], 8500 >> 8) << "port in network order";
  EXPECT_EQ(portBytes[1], 8500 & 0xFF);
  int a, b, c, d, port;
  SplitSockAddr(address, &a, &b, &c, &d, &port);
  EXPECT_EQ((std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d)),
            "10.20.30.40");
  EXPECT_EQ(port, 8500);
  EXPECT_TRUE(SockAddrToText(address).Equals(u"10.20.30.40"));
  const unsigned char octets[4] = {127, 0, 0, 1};
  SetSockAddrFromBytes(octets, &address);
  EXPECT_EQ(GetSockAddrIPv4(address), 0x0100007Fu);
  unsigned char back[4];
  GetSockAddrBytes(address, &back[0], &back[1], &back[2], &back[3]);
  EXPECT_EQ(std::string(back, back + 4), std::string(octets, octets + 4));
}
