// Bodies that end early or carry impossible fields: every read fails cleanly, stays
// inside the body and leaves the cursor where the format says.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"
#include "ktmsg_test_util.h"
#include "ktrect.h"
#include "ktstring.h"
#include "ktreport.h"
#include "kttime.h"
#include "report_capture.h"

namespace {

// Collects the log lines written while it lives.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Saw(const std::string& text) const { return LogContains(text); }
};

using ktmsg_test::MakePacket;
using ktmsg_test::ReferenceHex;

// One reader under test and the size of its smallest complete body. Readers that return a value
// are turned into a yes or no by comparing it with zero, so a successful read must produce
// something other than zero.
struct ShortBodyCase {
  const char* reader;
  int needs;  // bytes the reader takes from a complete body
  std::function<bool(CKTMSG&)> read;
};

// Each reader on every body one byte too short: fails, sets the flag, keeps the cursor.
TEST(KtmsgBadInput, EveryReaderFailsOnAShortBody) {
  // ReadBytesPadded needs 6 bytes here, not 8: padding that is missing at the end of the body is
  // accepted. ReadString needs 4 because its length word alone makes a complete empty string.
  const std::vector<ShortBodyCase> cases = {
      {"ReadU8", 1, [](CKTMSG& m) { return m.ReadU8() != 0; }},
      {"Read8", 1, [](CKTMSG& m) { unsigned char b; return m.Read8(&b); }},
      {"ReadU16", 2, [](CKTMSG& m) { return m.ReadU16() != 0; }},
      {"Read16", 2, [](CKTMSG& m) { return m.Read16(nullptr); }},
      {"ReadI32", 4, [](CKTMSG& m) { int32_t v = 0; return m.ReadI32(v); }},
      {"ReadU32", 4, [](CKTMSG& m) { return m.ReadU32() != 0; }},
      {"ReadFloat", 4, [](CKTMSG& m) { return m.ReadFloat() != 0.0f; }},
      {"ReadI64", 8, [](CKTMSG& m) { return m.ReadI64() != 0; }},
      {"ReadDouble", 8, [](CKTMSG& m) { return m.ReadDouble() != 0.0; }},
      {"ReadBytesPadded", 6, [](CKTMSG& m) { unsigned char b[6]; return m.ReadBytesPadded(b, 6); }},
      {"ReadRect32", 16, [](CKTMSG& m) { CKTRect r; return m.ReadRect32(r); }},
      {"ReadRect16", 8, [](CKTMSG& m) { CKTRect r; return m.ReadRect16(r); }},
      {"ReadRectLTRB", 16, [](CKTMSG& m) { int a, b, c, d; return m.ReadRectLTRB(a, b, c, d); }},
      {"ReadColor24", 3, [](CKTMSG& m) { return m.ReadColor24() != 0; }},
      {"ReadColorInts", 12, [](CKTMSG& m) { uint32_t c; return m.ReadColorInts(c); }},
      {"ReadColor4x16", 8, [](CKTMSG& m) { return m.ReadColor4x16() != 0; }},
      {"ReadTime", 16, [](CKTMSG& m) { CKTTime t(0); return m.ReadTime(t); }},
      {"ReadString", 4, [](CKTMSG& m) { CKTString s; return m.ReadString(s); }},
  };
  for (const auto& c : cases) {
    // A full body of 0x01 bytes reads successfully (non-zero values); one byte less fails.
    for (int length = 0; length <= c.needs; ++length) {
      std::vector<unsigned char> body(static_cast<size_t>(length), 0x01);
      // Four bytes of 0x01 would be a length word asking for far more text than the body holds, so
      // the complete case for strings uses a zero length.
      if (std::string(c.reader) == "ReadString" && length == 4) {
        body = {0, 0, 0, 0};  // empty string: succeeds without further bytes
      }
      auto packet = MakePacket(0, 1, body);
      // The message works directly on the packet's bytes, so the packet must live at least as long
      // as the message.
      CKTMSG message(packet.data());
      const bool ok = c.read(message);
      if (length == c.needs) {
        EXPECT_TRUE(ok || std::string(c.reader) == "ReadString") << c.reader;
        continue;
      }
      EXPECT_FALSE(ok) << c.reader << " on " << length << " bytes";
      EXPECT_TRUE(message.HasError()) << c.reader << " on " << length << " bytes";
      // For readers of several fields this means all or nothing. With 15 bytes ReadRect32 could
      // read three of its four values, yet the cursor must stay at 0 so that nothing is half
      // consumed.
      EXPECT_EQ(message.GetCursor(), 0) << c.reader << " on " << length << " bytes";
    }
  }
}

TEST(KtmsgBadInput, ShortIntegerKeepsCursorAndPlainReadsGoOn) {
  // Three bytes are one short of a 32-bit integer but enough for a single-byte read.
  auto packet = MakePacket(0, 1, {0x2A, 0x00, 0x00});
  CKTMSG message(packet.data());
  int32_t value = 99;
  EXPECT_FALSE(message.ReadI32(value));
  EXPECT_EQ(value, 99);  // target untouched
  // The form without a target answers 0 on failure, which a real 0 in the body would give too.
  // HasError() is what tells the two apart.
  EXPECT_EQ(message.ReadI32(), 0);
  EXPECT_TRUE(message.HasError());
  EXPECT_EQ(message.GetCursor(), 0);
  EXPECT_EQ(message.ReadU8(), 0x2A);  // basic readers ignore the flag
  EXPECT_EQ(message.GetCursor(), 1);
}

// One string field and the state the reader must leave behind. The cursor and the flag are listed
// separately because they do not go together: a refused field may be skipped or not, with the flag
// set or clear.
struct StringCase {
  const char* reason;
  std::string body;  // reference-encoder fields
  bool ok;
  int cursorAfter;
  bool errorAfter;
};

TEST(KtmsgBadInput, StringWordTable) {
  // The length word carries marks in its high bits. 2147483656 is 0x80000008, a wide string of 8
  // bytes; 134217827 is 0x08000063, an enciphered one of 99 bytes. A count beyond the body leaves
  // the cursor at 0, since the field's end is unknown. A field that fits is skipped with its
  // padding: 10001 and 10002 bytes both take 10004, plus 4 for the word. The odd wide count, 3
  // bytes, yields one character and ends at 4 + 4 = 8.
  const std::vector<StringCase> cases = {
      {"narrow count beyond the body", R"([["strword",9,"6162"]])", false, 0, true},
      {"wide count beyond the body", R"([["strword",2147483656,"61006200"]])", false, 0, true},
      {"all word bits set: enciphered count beyond the body", R"([["strword",4294967295,"61626364"]])",
       false, 0, true},
      {"enciphered count beyond the body", R"([["strword",134217827,"aabb"]])", false, 0, true},
      {"enciphered word with no cipher is skipped whole",
       R"([["cipher","0102030405",8],["i32",1]])", false, 12, false},
      {"narrow 10001 bytes: skipped, flag stays set",
       "[[\"str8\",\"" + std::string(10001, 'k') + "\"],[\"i32\",1]]", false, 4 + 10004, true},
      {"wide 10002 bytes: skipped", "[[\"str16\",\"" + std::string(5001, 'k') + "\"]]", false,
       4 + 10004, true},
      {"wide odd byte count rounds characters down", R"([["strword",2147483651,"410042"]])",
       true, 8, false},
  };
  std::vector<std::string> descriptions;
  for (const auto& c : cases) descriptions.push_back(c.body);
  // All bodies are encoded in one call and come back in the same order, so bodies[i] belongs to
  // cases[i].
  const auto bodies = ReferenceHex(descriptions);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto packet = MakePacket(0, 1, kttest::FromHex(bodies[i]));
    CKTMSG message(packet.data());
    CKTString target("before");
    // A new capture for each case, so lines logged by an earlier refusal cannot count for this
    // one.
    LogCapture log;
    EXPECT_EQ(message.ReadString(target), c.ok) << c.reason;
    EXPECT_EQ(!log.LogLines().empty(), !c.ok) << c.reason;  // every refusal says why
    EXPECT_EQ(message.GetCursor(), c.cursorAfter) << c.reason;
    EXPECT_EQ(message.HasError(), c.errorAfter) << c.reason;
  }
}

TEST(KtmsgBadInput, OverLongStringIsSkippedAndCompositeReadsStopUntilRewind) {
  const auto body = ReferenceHex(
      {"[[\"str8\",\"" + std::string(10001, 'k') + "\"],[\"rectltrb\",1,2,3,4],[\"i32\",5]]"});
  auto packet = MakePacket(0, 1, kttest::FromHex(body[0]));
  CKTMSG message(packet.data());
  CKTString target("keep me");
  LogCapture log;
  EXPECT_FALSE(message.ReadString(target));
  EXPECT_TRUE(log.Saw("string of 10001 bytes skipped"));
  // Skipping an over-long string also empties the target, so a caller that ignores the result does
  // not go on with its old text.
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_EQ(message.GetCursor(), 4 + 10004);  // aligned on the next field
  int l = 0, t = 0, r = 0, b = 0;
  EXPECT_FALSE(message.ReadRectLTRB(l, t, r, b));  // refused: the flag is sticky
  EXPECT_EQ(message.GetCursor(), 4 + 10004);
  // The colour reader has no way to report failure but its value, so it answers 0 while the flag
  // is set.
  EXPECT_EQ(message.ReadColor24(), 0u);
  // Rewind clears the flag and also puts the cursor back to 0, so the string has to be skipped
  // again to reach the rectangle: 4 for the word and 10004 for the padded text.
  message.Rewind();
  EXPECT_FALSE(message.HasError());
  message.Skip(4 + 10004);
  EXPECT_TRUE(message.ReadRectLTRB(l, t, r, b));
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(message.ReadI32(), 5);
}

TEST(KtmsgBadInput, StringAllocTable) {
  struct Case {
    const char* reason;
    std::string body;
    bool ok;
    int count;
    int cursorAfter;
  };
  // Here the limit goes by characters: 10000 wide ones pass although they take 20000 bytes, while
  // ReadString refuses a wide string of 10002 bytes. A wide count of 1 (2147483649) holds no whole
  // character, so the text is empty, but its padded 4 bytes are passed and the cursor ends at 8.
  const std::vector<Case> cases = {
      {"count beyond the body", R"([["strword",20,"41"]])", false, -1, 0},
      {"wide count with every bit set", R"([["strword",4294967292,"41424344"]])", false, -1, 0},
      {"over-long string is skipped whole and fails",
       "[[\"str8\",\"" + std::string(10001, 'z') + "\"]]", false, 0, 4 + 10004},
      {"wide text of 10000 characters is within the limit",
       "[[\"str16\",\"" + std::string(10000, 'z') + "\"]]", true, 10000, 4 + 20000},
      {"wide field of one byte holds no character but is passed",
       R"([["strword",2147483649,"41"],["i32",3]])", true, 0, 8},
  };
  std::vector<std::string> descriptions;
  for (const auto& c : cases) descriptions.push_back(c.body);
  const auto bodies = ReferenceHex(descriptions);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto packet = MakePacket(0, 1, kttest::FromHex(bodies[i]));
    CKTMSG message(packet.data());
    std::unique_ptr<char16_t[]> buffer;
    // The starting value -1 shows whether the reader set a count. It is still -1 where the text
    // runs beyond the body, and 0 where an over-long string was skipped.
    int count = -1;
    EXPECT_EQ(message.ReadStringAlloc(buffer, count), c.ok) << c.reason;
    EXPECT_EQ(count, c.count) << c.reason;
    EXPECT_EQ(message.GetCursor(), c.cursorAfter) << c.reason;
    EXPECT_EQ(message.HasError(), !c.ok) << c.reason;
    // Whenever a count of 0 or more comes back there is a terminated buffer, even for the
    // over-long string that was refused. With -1 the buffer must not be touched.
    if (count >= 0) {
      EXPECT_EQ(buffer[count], 0) << c.reason;
    }
  }
}

TEST(KtmsgBadInput, CursorMovedOutsideTheBodyNeverReadsOutside) {
  auto packet = MakePacket(0, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  CKTMSG message(packet.data());
  message.Skip(-4);  // would land in the header
  // Four bytes before the body lies the header's length field, which holds 8. The read answers 0
  // and not that 8.
  EXPECT_EQ(message.ReadI32(), 0);
  EXPECT_TRUE(message.HasError());
  message.Rewind();
  // One byte past the end of the 8-byte body. Reading there gives 0, and the remainder is an empty
  // message, not one of negative length.
  message.Skip(9);
  EXPECT_EQ(message.ReadU8(), 0);
  EXPECT_EQ(message.CloneRemainder()->GetLength(), 0);
  message.Rewind();
  message.Skip(-4);
  EXPECT_FALSE(message.WriteI32(1));  // nothing is written before the body
  // Byte 4 is the low byte of the header's length. A write at cursor -4 would have landed exactly
  // there.
  EXPECT_EQ(packet[4], 8);
}

}  // namespace

namespace {

// A string that ends a body its sender did not pad: the cursor stops at the body's end,
// never past it, and the next read fails.
TEST(KtmsgBadInput, AStringEndingAnUnpaddedBodyLeavesTheCursorAtItsEnd) {
  // With its padding the string would end at 4 + 4 = 8, but the body has just 7 bytes, so the
  // cursor must stop at 7.
  auto packet = MakePacket(0, 1, {3, 0, 0, 0, 'a', 'b', 'c'});
  CKTMSG message(packet.data());
  CKTString target;
  EXPECT_TRUE(message.ReadString(target));
  EXPECT_EQ(message.GetCursor(), message.GetLength());
  int32_t more = 0;
  EXPECT_FALSE(message.ReadI32(more));
}

}  // namespace
