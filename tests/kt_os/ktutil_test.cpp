/*
 * Checks the helpers for integer arithmetic, bit and address packing, text parsing and name
 * hashing. Most tests walk a table of inputs with expected results, mixing ordinary values with
 * the edges: empty text, null pointers, values that overflow and text that stops short. Packed
 * IPv4 addresses are compared with the first octet in the lowest byte. The name hashes and ids are
 * also compared with what a Python reference script prints, so those tests fail when the script
 * cannot run.
 */
#include "ktutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ktstring.h"
#include "test_support.h"

// The edges sit around 46340, the largest int whose square fits in an int: 46340 * 46340 =
// 2147395600, so 2147395599 still has the root 46339. Negative values give 0.
TEST(NumbersTest, ISqrtIsTheFloorOfTheRoot) {
  const struct {
    int value, root;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {2147395599, 46339},
               {2147483647, 46340}, {-1, 0}, {INT_MIN, 0}};
  for (const auto& c : cases) EXPECT_EQ(ISqrt(c.value), c.root) << c.value;
  for (int v = 0; v < 100000; v += 7) {
    int r = ISqrt(v);
    // r is the floor of the root exactly when r * r <= v < (r + 1) * (r + 1). The products are
    // taken in long long so that the check itself cannot overflow.
    ASSERT_TRUE(static_cast<long long>(r) * r <= v && static_cast<long long>(r + 1) * (r + 1) > v) << v;
  }
}

TEST(NumbersTest, BitsStayInsideTheByteAndAddressesPackLowestFirst) {
  unsigned char byte = 0;
  SetBit(&byte, 3, true);
  SetBit(&byte, 35, true);  // bit mod 32 = 3 again
  SetBit(&byte, 12, true);  // no such bit in a byte
  // Bits 3 and 35 both set 1 << 3 = 0x08, and bit 12 changes nothing.
  EXPECT_EQ(byte, 0x08);
  EXPECT_TRUE(TestBit(&byte, 3));
  EXPECT_FALSE(TestBit(&byte, 11));
  SetBit(&byte, 3, false);
  EXPECT_EQ(byte, 0);

  uint32_t packed = 0;
  // 0x1FF is wider than an octet and only its low eight bits show: 192 = 0xC0 is the lowest byte,
  // then 0xA8, 0x01 and 0xFF on top.
  PackIPv4(&packed, 192, 168, 1, 0x1FF);
  EXPECT_EQ(packed, 0xFF01A8C0u);
  EXPECT_EQ(AbsInt(-5), 5);
}

TEST(NumberTextTest, HexadecimalAndDecimalWithinTheirBound) {
  const struct {
    const char* text;
    uint32_t hex;
    int decimal;
    const char* why;
  } cases[] = {
      {"1A", 0x1A, 1, "hex digits; decimal stops at the letter"},
      {"ffffffff", 0xFFFFFFFF, 0, "largest 32-bit value"},
      {"123456789", 0xFFFFFFFFu, 123456789, "0x123456789 does not fit: saturates"},
      {"12g4", 0x12, 12, "stops at the first non-digit"},
      {"", 0, 0, "empty"},
      {"-42", 0, -42, "the prefix 0x makes the minus sign a non-digit"},
      {"999999999999999999999999", 0xFFFFFFFF, INT_MAX, "24 characters: saturate"},
  };
  for (const auto& c : cases) {
    int length = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(HexToInt(c.text, length), c.hex) << c.why;
    EXPECT_EQ(NarrowToIntN(c.text, length), c.decimal) << c.why;
    std::u16string wide(c.text, c.text + length);
    EXPECT_EQ(WideToIntN(wide.data(), length), c.decimal) << c.why;
  }
  // U+0141 must end the number. Cut down to its low byte it would be 0x41, the letter A, and the
  // result would be 0xC0A.
  EXPECT_EQ(WideHexToInt(u"c0\u0141", 3), 0xC0u);
}

TEST(NumberTextTest, TooLongOrUnterminatedTextIsBounded) {
  // Exactly-sized heap blocks: any read past them trips the address sanitizer.
  char* longText = static_cast<char*>(std::malloc(25));
  std::memset(longText, '1', 25);
  // One character more than the longest row of the table above: 24 characters still saturate, 25
  // are refused with 0.
  EXPECT_EQ(HexToInt(longText, 25), 0u);
  EXPECT_EQ(NarrowToIntN(longText, 25), 0);
  char* shortText = static_cast<char*>(std::malloc(2));
  std::memcpy(shortText, "7f", 2);  // not terminated
  EXPECT_EQ(HexToInt(shortText, 2), 0x7Fu);
  EXPECT_EQ(HexToInt(nullptr, 2), 0u);
  EXPECT_EQ(HexToInt(shortText, -1), 0u);
  std::free(longText);
  std::free(shortText);
}

TEST(ParseMACTest, SixGroupsOfTwoDigits) {
  const struct {
    const char* text;
    bool ok;
    int groups;
  } cases[] = {
      {"00-1A-2B-3C-4D-5E", true, 6},
      {"00:1a:2b:3c:4d:5e:77", true, 6},  // a seventh group is not read
      {"00-1A-2B", false, 3},
      {"00-1A-2B-3C-4D-5", false, 5},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // The 0xEE filler shows which bytes were written. Groups read before the failure stay stored,
    // so 00-1A-2B leaves three bytes set and three at 0xEE.
    unsigned char mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ParseMAC(c.text, mac), c.ok) << c.text;
    const unsigned char expected[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], i < c.groups ? expected[i] : 0xEE) << c.text << " byte " << i;
  }
  EXPECT_FALSE(ParseMAC(nullptr, nullptr));
}

TEST(ParseHostPortTest, AddressWithOptionalPort) {
  const struct {
    const char* text;
    bool ok;
    uint32_t address;
    int port;
  } cases[] = {
      {"192.168.0.5", true, 0x0500A8C0u, 80},
      {"192.168.0.5:2198", true, 0x0500A8C0u, 2198},
      {"192.168.0", false, 0, 0},
      {"0.0.0.0:80", false, 0, 0},
      {"10.0.256.1", true, 0x0200000Au, 80},  // 256 spills into the next octet by addition
      {"1.2.3.4:70000", true, 0x04030201u, 70000 & 0xFFFF},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0xDEAD;
    uint16_t port = 0xBEEF;
    EXPECT_EQ(ParseHostPort(c.text, &address, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(address, 0xDEADu) << "nothing stored on failure: " << c.text;
    }
  }
  std::string longHost(200, '1');
  uint32_t address = 0;
  EXPECT_FALSE(ParseHostPort(longHost.c_str(), &address, nullptr));
}

TEST(NameHashTest, MatchesTheReferenceIncludingHighBytes) {
  EXPECT_EQ(NameHash8(CKTString("abc")), 124);
  EXPECT_EQ(NameHash16(CKTString("abc")), 9596);
  EXPECT_EQ(NameHash8(CKTString("")), 0);
  EXPECT_EQ(NameHash16(CKTString(u"abc")), 9596) << "the wide form hashes its narrow form";

  const std::vector<std::string> samples = {"a", "Living Room", std::string("\xE9t\xE9\xFF\x80", 5),
                                            std::string(300, 'x'), std::string("\xFF\xFF", 2)};
  std::vector<std::string> args = {"hash"};
  // Passed as hex so that bytes such as 0xFF and 0x80 reach the script unchanged by the command
  // line.
  for (const auto& s : samples) args.push_back(kttest::ToHex(s.data(), s.size()));
  bool ok = false;
  std::istringstream reference(kttest::RunPython("tools/oracles/naming_reference.py", args, &ok));
  ASSERT_TRUE(ok);
  for (const auto& s : samples) {
    int hash8 = -1, hash16 = -1;
    // The script's output is read as two numbers for each sample, in the order of the arguments,
    // so this loop must walk the samples in that same order.
    reference >> hash8 >> hash16;
    // Plain char may be signed, which would make 0xE9 negative; the hash works on unsigned bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_EQ(NameHash8(bytes, static_cast<int>(s.size())), hash8) << kttest::ToHex(s.data(), s.size());
    EXPECT_EQ(NameHash16(bytes, static_cast<int>(s.size())), hash16) << kttest::ToHex(s.data(), s.size());
  }
}

TEST(NameHashTest, IdOfANameIsTheStartOfItsDigest) {
  // The last name has 21 characters and still gets an id, while the 22 characters further down
  // give an empty one. The empty name has an id too, unlike a null name.
  for (const char* name : {"abc", "", "kitchen-panel-21chars"}) {
    bool ok = false;
    std::string expected = kttest::RunPython("tools/oracles/naming_reference.py", {"id8", name}, &ok);
    ASSERT_TRUE(ok);
    CKTString id = NameToId8(name);
    EXPECT_TRUE(id.Equals(expected.substr(0, 8).c_str())) << name << " " << expected;
  }
  EXPECT_TRUE(NameToId8("a-name-of-22-chars-xyz").IsEmpty());
  EXPECT_TRUE(NameToId8(nullptr).IsEmpty());
}
