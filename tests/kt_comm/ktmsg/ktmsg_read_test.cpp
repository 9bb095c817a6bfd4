// Reading fields: bodies from the reference encoder read back, and write-read round trips.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"
#include "ktmsg_test_util.h"
#include "ktrect.h"
#include "ktstring.h"
#include "kttime.h"

namespace {

using ktmsg_test::MakePacket;
using ktmsg_test::ReferenceHex;

// Checks decoding alone: the body comes from the Python encoder, so a mistake shared by the CKTMSG
// writers and readers cannot cancel out. Reads have no field tags to go by, so their order must
// follow the description exactly; one read of the wrong size shifts every later value.
TEST(KtmsgRead, ReadsEveryFieldOfAReferencePacket) {
  const auto hex = ReferenceHex({R"([["u8",200],["u16",65000],["i32",-7],["u32",4000000000],)"
      R"(["float",-2.25],["i64",-2],["double",0.1],["varuint",624485],["str8","na\u00efve"],)"
      R"(["str16","w\u4e2d"],["rect32",1,2,3,4],["rectltrb",5,6,14,25],["rect16",-1,-32768,32767,0],)"
      R"(["color24",11259375],["colorints",65793],["color4x16",305419896],)"
      R"(["time",2024,2,4,29,13,14,15,678],["bytespad","0a0b0c0d0e"],["u8",1]])"});
  // The message does not own these bytes, as IsOwned() confirms below, so the packet has to be a
  // named local that outlives it.
  auto packet = MakePacket(3, 20125, kttest::FromHex(hex[0]));
  CKTMSG message(packet.data());
  // GetLength() counts the body only; the 8 header bytes are sink id, code and a 32-bit length.
  ASSERT_EQ(message.GetLength(), static_cast<int>(packet.size()) - 8);
  EXPECT_EQ(message.GetId(), 3);
  EXPECT_EQ(message.GetCode(), 20125);
  EXPECT_FALSE(message.IsOwned());

  EXPECT_EQ(message.ReadU8(), 200);
  EXPECT_EQ(message.ReadU16(), 65000);
  EXPECT_EQ(message.ReadI32(), -7);
  EXPECT_EQ(message.ReadU32(), 4000000000u);
  // Exact comparison is fine here because -2.25 has an exact binary form. The 0.1 below works too,
  // since both sides round the same decimal to the nearest double.
  EXPECT_EQ(message.ReadFloat(), -2.25f);
  EXPECT_EQ(message.ReadI64(), -2);
  EXPECT_EQ(message.ReadDouble(), 0.1);
  // 624485 takes three varint bytes, e5 8e 26: 0x65, then 14 shifted by 7, then 38 shifted by 14.
  uint64_t varint = 0;
  EXPECT_TRUE(message.ReadVarUInt(varint));
  EXPECT_EQ(varint, 624485u);

  // Narrow text holds one byte per character, so U+00EF from the JSON must come back as the single
  // byte 0xEF.
  CKTString narrow;
  ASSERT_TRUE(message.ReadString(narrow));
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_TRUE(narrow.Equals("na\xEFve"));
  // This form returns the string itself and no success flag; a failure would have to show in the
  // contents or in HasError() at the end.
  CKTString wide = message.ReadString();
  EXPECT_TRUE(wide.IsWide());
  EXPECT_TRUE(wide.Equals(u"w\u4e2d"));

  CKTRect rect;
  ASSERT_TRUE(message.ReadRect32(rect));
  EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.width, rect.height}),
            (std::vector<int>{1, 2, 3, 4}));
  int left = 0, top = 0, right = 0, bottom = 0;
  ASSERT_TRUE(message.ReadRectLTRB(left, top, right, bottom));
  EXPECT_EQ((std::vector<int>{left, top, right, bottom}), (std::vector<int>{5, 6, 14, 25}));
  // The 16-bit edges are signed: the bytes ff ff must widen to -1 and 00 80 to -32768, not to
  // 65535 and 32768.
  ASSERT_TRUE(message.ReadRect16(rect));
  EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.width, rect.height}),
            (std::vector<int>{-1, -32768, 32767, 0}));

  // In hex the three colours are 0xABCDEF, 0x010101 and 0x12345678. The first and last have a
  // different value in each byte, so swapped channels would show.
  EXPECT_EQ(message.ReadColor24(), 11259375u);
  uint32_t colour = 0;
  ASSERT_TRUE(message.ReadColorInts(colour));
  EXPECT_EQ(colour, 65793u);
  EXPECT_EQ(message.ReadColor4x16(), 305419896u);

  // The weekday sits between month and day in the description, so a reader taking the fields in
  // calendar order would report day 4 instead of 29.
  CKTTime time(0);
  time.SetUTC();
  ASSERT_TRUE(message.ReadTime(time));
  EXPECT_EQ(time.GetYear(), 2024);
  EXPECT_EQ(time.GetMonth(), 2);
  EXPECT_EQ(time.GetDay(), 29);
  EXPECT_EQ(time.GetHour(), 13);
  EXPECT_EQ(time.GetMinute(), 14);
  EXPECT_EQ(time.GetSecond(), 15);
  EXPECT_EQ(time.GetMilliseconds(), 678);

  unsigned char bytes[5] = {};
  ASSERT_TRUE(message.ReadBytesPadded(bytes, 5));
  EXPECT_EQ(kttest::ToHex(bytes, 5), "0a0b0c0d0e");
  // Five padded bytes occupy eight on the wire. Reading 1 here proves that the three zeros were
  // skipped; otherwise this would return 0.
  EXPECT_EQ(message.ReadU8(), 1);
  // The cursor at the end shows that no field left bytes behind, and the error flag covers the
  // reads above that return a bare value.
  EXPECT_EQ(message.GetCursor(), message.GetLength());
  EXPECT_FALSE(message.HasError());
}

// The raw readers copy bytes in wire order, low byte first, without turning them into numbers. The
// last two fields exist only to be skipped.
TEST(KtmsgRead, RawBufferReadersAndSkips) {
  CKTMSG message(0, 1, 0, 1);
  message.WriteU8(0x11);
  message.WriteU16(0x2233);
  message.WriteI32(0x44556677);
  message.Write64(0x0102030405060708LL);
  message.WriteU16(0xBEEF);
  message.Write64(9);
  message.Rewind();
  unsigned char one = 0, two[2] = {}, four[4] = {}, eight[8] = {};
  EXPECT_TRUE(message.Read8(&one));
  EXPECT_TRUE(message.Read16(two));
  EXPECT_TRUE(message.Read32(four));
  EXPECT_TRUE(message.Read64(eight));
  EXPECT_EQ(one, 0x11);
  // 0x2233 is stored as 33 22, so the copied bytes appear reversed against the literal.
  EXPECT_EQ(kttest::ToHex(two, 2), "3322");
  EXPECT_EQ(kttest::ToHex(four, 4), "77665544");
  EXPECT_EQ(kttest::ToHex(eight, 8), "0807060504030201");
  EXPECT_TRUE(message.Read16(nullptr));  // null skips
  EXPECT_TRUE(message.Read64(nullptr));
  // A skip must move the cursor as far as a real read: 1 + 2 + 4 + 8 + 2 + 8 = 25 bytes.
  EXPECT_EQ(message.GetCursor(), message.GetLength());
}

// Each byte carries seven bits, lowest group first, and its top bit says that another follows: ac
// 02 is 44 + (2 << 7) = 300. Nine bytes give 63 bits, so the tenth can add just one, and a tenth
// byte that still continues is refused.
TEST(KtmsgRead, VarUIntTable) {
  struct Case {
    const char* hex;
    bool ok;
    // Ignored when ok is false; the loop then expects the caller's variable to be unchanged.
    uint64_t value;
    // The cursor position after the read. It is 0 for the failures because a refused varint must
    // not consume part of the body.
    int consumed;
    const char* reason;
  };
  const Case cases[] = {
      {"ac02", true, 300, 2, "the format's example"},
      {"00", true, 0, 1, "zero"},
      {"7f", true, 127, 1, "largest one-byte value"},
      {"ffffffffffffffffff01", true, UINT64_MAX, 10, "largest value takes ten bytes"},
      {"ffffffffffffffffffff", false, 0, 0, "tenth byte still continues"},
      {"ffffffffffffffffffff01", false, 0, 0, "eleventh byte is never reached"},
      {"80", false, 0, 0, "body ends inside the varint"},
      {"", false, 0, 0, "empty body"},
  };
  for (const auto& c : cases) {
    auto packet = MakePacket(0, 1, kttest::FromHex(c.hex));
    // A new message for each row keeps the cursor and error flag of a failed row out of the next.
    CKTMSG message(packet.data());
    // A start value that no row expects, so a failed read that wrote to its output would be
    // noticed.
    uint64_t value = 12345;
    EXPECT_EQ(message.ReadVarUInt(value), c.ok) << c.reason;
    EXPECT_EQ(message.GetCursor(), c.consumed) << c.reason;
    EXPECT_EQ(message.HasError(), !c.ok) << c.reason;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.reason;
    }
    else EXPECT_EQ(value, 12345u) << c.reason;
  }
}

// Writers and readers are checked against each other with fields of awkward sizes. Rewind() is
// needed before reading because writing leaves the cursor behind the last field.
TEST(KtmsgRead, RoundTripOfWrittenFields) {
  CKTMSG message(7, 8, 0, 1);
  const std::vector<unsigned char> blob = {9, 8, 7, 6, 5};
  CKTString longNarrow(std::string(10000, 'x').c_str());
  // Bit 63 alone is the lowest bit of the tenth group, so this takes nine continuation bytes with
  // no value bits, then 01.
  ASSERT_TRUE(message.WriteVarUInt(1ULL << 63));
  ASSERT_TRUE(message.WriteString(CKTString(u"\u00e9t\u00e9")));
  ASSERT_TRUE(message.WriteString(longNarrow));
  ASSERT_TRUE(message.WriteFloat(3.25f));
  ASSERT_TRUE(message.WriteRectLTRB(-3, -4, 3, 4));
  ASSERT_TRUE(message.WriteRect16(CKTRect(-100, 200, -1, 1)));
  // WriteBytes adds no padding, so the next string starts right after the fifth byte.
  ASSERT_TRUE(message.WriteBytes(blob.data(), 5));
  ASSERT_TRUE(message.WriteString(CKTString("tail")));
  message.Rewind();

  uint64_t varint = 0;
  EXPECT_TRUE(message.ReadVarUInt(varint));
  EXPECT_EQ(varint, 1ULL << 63);
  EXPECT_TRUE(message.ReadString().Equals(u"\u00e9t\u00e9"));
  CKTString text;
  ASSERT_TRUE(message.ReadString(text));  // exactly at the 10000-byte limit
  EXPECT_EQ(text.GetLength(), 10000);
  EXPECT_EQ(message.ReadFloat(), 3.25f);
  int l = 0, t = 0, r = 0, b = 0;
  EXPECT_TRUE(message.ReadRectLTRB(l, t, r, b));
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{-3, -4, 3, 4}));
  CKTRect rect;
  EXPECT_TRUE(message.ReadRect16(rect));
  EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.width, rect.height}),
            (std::vector<int>{-100, 200, -1, 1}));
  // The blob is taken back as 4 + 1 bytes to consume exactly what was written; a padded read would
  // also swallow three bytes of the string that follows.
  unsigned char bytes[5];
  EXPECT_TRUE(message.Read32(bytes));
  EXPECT_TRUE(message.Read8(bytes + 4));
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 5), blob);
  EXPECT_TRUE(message.ReadString().Equals("tail"));
  EXPECT_FALSE(message.HasError());
}

// ReadStringAlloc yields UTF-16 whatever the stored width: the narrow byte E9 becomes U+00E9. The
// buffer and count are reused, so each call has to replace both.
TEST(KtmsgRead, StringAllocWidensNarrowTextAndTerminates) {
  CKTMSG message(0, 1, 0, 1);
  message.WriteString(CKTString("\xE9z"));
  message.WriteString(CKTString(u"\u4e2d"));
  message.WriteString(CKTString(CKTString::kNarrow));
  message.WriteI32(77);
  message.Rewind();
  std::unique_ptr<char16_t[]> buffer;
  // Starts at -1 so that the 0 expected for the empty string must have been written by the call.
  int count = -1;
  ASSERT_TRUE(message.ReadStringAlloc(buffer, count));
  // The count is in characters and leaves out the terminator, whereas building a u16string from
  // the bare pointer depends on that terminator.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::u16string(buffer.get()), u"\u00e9z");
  ASSERT_TRUE(message.ReadStringAlloc(buffer, count));
  EXPECT_EQ(std::u16string(buffer.get()), u"\u4e2d");
  ASSERT_TRUE(message.ReadStringAlloc(buffer, count));
  EXPECT_EQ(count, 0);
  // An empty string still yields a buffer holding just the terminator, not a null pointer.
  EXPECT_EQ(buffer[0], 0);
  // The first two strings hold two bytes each and are padded to four, so 77 comes back only if the
  // padding was skipped.
  EXPECT_EQ(message.ReadI32(), 77);
}

// A cipher that adds one to every byte: enough to see the container hand over the blob,
// its length and the character width.
class AddOneCipher : public CMsgCipher {
 public:
  // Output that does not fit gives 0 before anything is written. The cast makes 255 wrap to 0, and
  // Decrypt wraps it back.
  int Encrypt(const unsigned char* plain, int n, unsigned char* out, int capacity) override {
    if (n > capacity) return 0;
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(plain[i] + 1);
    return n;
  }
  // The two spare zero bytes end the text at either width, and the length given to AssignRaw
  // includes the terminator: "hi!" has n = 6 and passes 8 bytes, while "secret" has n = 6 and
  // passes 7.
  bool Decrypt(const unsigned char* blob, int n, int charWidth, CKTString& target) override {
    lastWidth = charWidth;
    std::vector<unsigned char> plain(static_cast<size_t>(n) + 2, 0);
    for (int i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = static_cast<unsigned char>(blob[i] - 1);
    return charWidth == 16 ? target.AssignRaw(CKTString::kWide, n + 2, plain.data())
                           : target.AssignRaw(CKTString::kNarrow, n + 1, plain.data());
  }
  // Starts at a value that is neither 8 nor 16, so a matching width proves that Decrypt was
  // called.
  int lastWidth = 0;
};

// Both blobs are six bytes long, so the length cannot tell them apart; only the width stored with
// each blob can make Decrypt choose wide or narrow text.
TEST(KtmsgRead, EncipheredStringsGoThroughTheCipher) {
  AddOneCipher cipher;
  CKTMSG message(0, 1, 0, 1);
  unsigned char blob[16];
  const char16_t wide[] = u"hi!";
  // Six bytes are the three UTF-16 units of the text; its terminator is not sent.
  const int n = cipher.Encrypt(reinterpret_cast<const unsigned char*>(wide), 6, blob, 16);
  ASSERT_TRUE(message.WriteCipherBlob(blob, n, 16));
  const int m = cipher.Encrypt(reinterpret_cast<const unsigned char*>("secret"), 6, blob, 16);
  ASSERT_TRUE(message.WriteCipherBlob(blob, m, 8));
  message.WriteI32(5);
  message.Rewind();

  CKTString text;
  ASSERT_TRUE(message.ReadString(text, &cipher));
  EXPECT_EQ(cipher.lastWidth, 16);
  EXPECT_TRUE(text.Equals(u"hi!"));
  ASSERT_TRUE(message.ReadString(text, &cipher));
  EXPECT_EQ(cipher.lastWidth, 8);
  EXPECT_TRUE(text.Equals("secret"));
  // Each six-byte blob is followed by two padding bytes, and this value is right only if the
  // reader stepped over them.
  EXPECT_EQ(message.ReadI32(), 5);
}

}  // namespace

namespace {

// Fourteen consecutive days (every weekday twice) at 13:14:15.678 UTC: each field is
// Python's breakdown of the same instant, weekday() counting Monday 0, encoded by the
// reference encoder; ReadTime takes it back.
TEST(KtmsgWriteTime, AFortnightMatchesPythonsWeekdaysAndReadsBack) {
  const int64_t start = 1781961255;  // 2026-06-20 13:14:15 UTC, a Saturday
  std::string requests;
  for (int day = 0; day < 14; ++day) {
    // UTC has no clock changes, so adding 86400 seconds keeps the time of day. The range also
    // crosses a month end, from 20 June to 3 July.
    requests += "breakdown UTC " + std::to_string(start + day * 86400) + "\n";
  }
  bool ok = false;
  std::istringstream answers(
      kttest::RunPythonWithInput("tools/oracles/time_oracle.py", {}, requests, &ok));
  ASSERT_TRUE(ok);
  std::vector<std::string> descriptions;
  std::vector<int> weekdays;
  for (std::string line; std::getline(answers, line);) {
    int y, mo, d, h, mi, s, weekday;
    ASSERT_EQ(7, std::sscanf(line.c_str(), "%d %d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s,
                             &weekday));
    weekdays.push_back(weekday);
    char text[128];
    // Python's answer puts the weekday last, but the wire has it third, after the month. The first
    // day becomes 2026,6,5,20,13,14,15,678; the milliseconds are a constant because the requests
    // hold whole seconds.
    std::snprintf(text, sizeof text, "[[\"u8\",9],[\"time\",%d,%d,%d,%d,%d,%d,%d,678]]", y, mo,
                  weekday, d, h, mi, s);
    descriptions.push_back(text);
  }
  ASSERT_EQ(14u, descriptions.size());
  // Pins the script's weekday numbering first, so that a change there is not mistaken for a fault
  // in WriteTime.
  EXPECT_EQ(5, weekdays[0]) << "Saturday";
  EXPECT_EQ(6, weekdays[1]) << "Sunday is 6";
  EXPECT_EQ(0, weekdays[2]) << "Monday is 0";
  const std::vector<std::string> expected = ReferenceHex(descriptions);
  for (int day = 0; day < 14; ++day) {
    CKTTime time(start + day * 86400);
    time.SetUTC();
    time.SetMilliseconds(678);
    CKTMSG message(0, 11, 0, 1);
    // One leading byte puts the time at an odd offset, so the field must not rely on alignment.
    message.WriteU8(9);
    ASSERT_TRUE(message.WriteTime(time));
    EXPECT_EQ(expected[static_cast<size_t>(day)], ktmsg_test::BodyHex(message)) << day;

    message.Rewind();
    message.ReadU8();
    // Starts at zero seconds, so a match can only come from the fields that were read.
    CKTTime back(0);
    back.SetUTC();
    ASSERT_TRUE(message.ReadTime(back));
    EXPECT_EQ(start + day * 86400, back.GetSeconds());
    EXPECT_EQ(678, back.GetMilliseconds());
  }
}

// A refused write must leave no trace: length, cursor and bytes stay as they were. It is tried on
// a received message, which wraps the caller's packet, and on one with no buffer.
TEST(KtmsgWriteTime, AMessageThatCannotGrowWritesNothing) {
  auto packet = MakePacket(0, 1, {1, 2, 3});
  CKTMSG received(packet.data());
  // Moves the cursor to the end of the body, where a write would have to extend the message.
  received.Skip(3);
  EXPECT_FALSE(received.WriteTime(CKTTime(0)));
  EXPECT_EQ(3, received.GetLength());
  EXPECT_EQ(3, received.GetCursor());
  EXPECT_EQ("010203", ktmsg_test::BodyHex(received));

  CKTMSG bufferless(false);
  EXPECT_FALSE(bufferless.WriteTime(CKTTime(0)));
  EXPECT_EQ(0, bufferless.GetLength());
}

}  // namespace
