/*
 * Checks the buffered file class at three levels: the exact bytes of its records, the way reads,
 * seeks and writes move through its buffer, and the facts it reports about a file on disk. Records
 * are compared with literal bytes and with a separate Python program, in both directions. Buffer
 * tests pass a small buffer size to the constructor so that refills and direct transfers happen at
 * known offsets. Each fixture test works in its own temporary folder and looks at the disk through
 * plain streams, apart from the object under test.
 */
#include "ktfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report_capture.h"
#include "test_support.h"

namespace {

// Checking against a second implementation catches a mistake that the class's own reader and
// writer share, which a round trip through the class alone would hide.
const char kReference[] = "tools/oracles/ktfile_reference.py";

// A file that cannot be opened gives an empty vector, so a size of 0 does not by itself prove that
// the file exists.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation lets a loop reuse one file name for several cases without leftovers from a longer
// earlier case.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& hex) { return kttest::FromHex(hex); }

// GoogleTest builds a new fixture object for each test, so the folder and the captured reports are
// not shared, and the assertion counts below cover one test.
class FileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.File(name); }

  kttest::TempDir dir_;
  kttest::ReportCapture reports_;
};

// A string record is a little-endian 32-bit word followed by the text without a terminator. The
// word holds the length in bytes, not characters, and its top bit marks UTF-16: three wide
// characters give 0x80000006, stored as 06 00 00 80.
TEST_F(FileTest, StringRecordsHaveTheDocumentedBytes) {
  std::string path = Path("strings.bin");
  {
    CKTFile file(path.c_str());
    ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
    EXPECT_TRUE(file.WriteStringRaw(CKTString("abc")));
    EXPECT_TRUE(file.WriteStringRaw(CKTString(u"abc")));
    // An empty wide string is written as a plain zero word, without the UTF-16 bit.
    EXPECT_TRUE(file.WriteStringRaw(CKTString(u"")));
    // WriteString narrows what it can and keeps wide what it cannot.
    EXPECT_TRUE(file.WriteString(CKTString(u"\u00e9")));
    // U+00E9 above fits in one byte and is stored as e9 with length 1. U+4E2D does not, so it
    // stays UTF-16 with length 2 and the top bit set.
    EXPECT_TRUE(file.WriteString(CKTString(u"\u4e2d")));
    file.Close();
  }
  EXPECT_EQ(kttest::ToHex(ReadAll(path).data(), ReadAll(path).size()),
            "03000000616263"
            "06000080610062006300"
            "00000000"
            "01000000e9"
            "020000802d4e");
}

TEST_F(FileTest, RecordsWrittenHereAreReadByTheReferenceReader) {
  std::string path = Path("ours.bin");
  CKTTime time;
  // The weekday is passed as 0, yet the reference reader must see 3, so the written weekday comes
  // from the date and not from this argument.
  ASSERT_TRUE(time.Set(2024, 2, 0, 29, 23, 59, 58, 0, 1, 0));
  {
    CKTFile file(path.c_str());
    ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
    EXPECT_TRUE(file.Write8(uint8_t{0xAB}));
    EXPECT_TRUE(file.Write16(uint16_t{0x1234}));
    EXPECT_TRUE(file.Write32(int32_t{-2}));
    EXPECT_TRUE(file.Write64(uint64_t{0x0102030405060708ull}));
    EXPECT_TRUE(file.Write16x4(1, 2, 0xFFFF, 4));
    EXPECT_TRUE(file.WriteStringRaw(CKTString("h\xe9llo")));
    EXPECT_TRUE(file.WriteStringRaw(CKTString(u"\u20ac\u4e2d")));
    EXPECT_TRUE(file.WriteTime(time));
    file.Close();
  }
  bool ok = false;
  // The reader is told the type of each record, so this list must follow the order of the writes
  // above. The final "rest 0" in the expected output shows that no stray bytes follow the last
  // record.
  std::string out = kttest::RunPython(kReference, {"read", path, "u8", "u16", "i32", "u64", "q4", "str",
                                                   "str", "time"}, &ok);
  ASSERT_TRUE(ok) << out;
  // 2024-02-29 is a Thursday: weekday 3 counting Monday 0.
  EXPECT_EQ(out,
            "u8 171\nu16 4660\ni32 -2\nu64 72623859790382856\nq4 1 2 65535 4\n"
            "str n 68e96c6c6f\nstr w e282ace4b8ad\ntime 2024 2 3 29 23 59 58 0\nrest 0\n");
}

TEST_F(FileTest, RecordsWrittenByTheReferenceWriterAreReadHere) {
  std::string path = Path("theirs.bin");
  bool ok = false;
  // The wide string is given as UTF-8 in hex: c3a9 is U+00E9 and e282ac is U+20AC. The weekday 6
  // of the time record is a Sunday, counting from Monday as 0.
  kttest::RunPython(kReference, {"write", path, "u8:200", "u16:65535", "u32:0xDEADBEEF", "u64:0xFFFFFFFFFFFFFFFF",
                                 "q4:9,8,7,6", "str:616263", "wstr:c3a9e282ac", "str:", "time:2023,12,6,31,1,2,3,0"},
                    &ok);
  ASSERT_TRUE(ok);
  CKTFile file(path.c_str());
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  uint16_t a = 0, b = 0, c = 0, d = 0;
  // The third string starts with text so that a read which reports success without storing the
  // empty result is noticed.
  CKTString narrow, wide, empty("not yet");
  CKTTime time;
  EXPECT_TRUE(file.Read8(&u8));
  EXPECT_TRUE(file.Read16(&u16));
  EXPECT_TRUE(file.Read32(&u32));
  EXPECT_TRUE(file.Read64(&u64));
  EXPECT_TRUE(file.Read16x4(&a, &b, &c, &d));
  EXPECT_TRUE(file.ReadString(&narrow));
  EXPECT_TRUE(file.ReadString(&wide));
  EXPECT_TRUE(file.ReadString(&empty));
  EXPECT_TRUE(file.ReadTime(&time, 0));
  EXPECT_EQ(u8, 200);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ((std::vector<uint16_t>{a, b, c, d}), (std::vector<uint16_t>{9, 8, 7, 6}));
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_TRUE(narrow.Equals("abc"));
  EXPECT_TRUE(wide.IsWide());
  EXPECT_TRUE(wide.Equals(u"\u00e9\u20ac"));
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(time.GetYear(), 2023);
  EXPECT_EQ(time.GetMonth(), 12);
  EXPECT_EQ(time.GetDay(), 31);
  EXPECT_EQ(time.GetHour(), 1);
  EXPECT_EQ(time.GetSecond(), 3);
  // Nothing is left, and a read past the end fails without touching its target.
  EXPECT_FALSE(file.Read8(&u8));
  EXPECT_EQ(u8, 200);
}

struct BadStringCase {
  const char* hex;       // the file: one string record followed by the marker 0x11223344
  bool nextIsMarker;     // after the failed ReadString the next 32-bit read is the marker
  const char* reason;
};

// A failed string read must leave its target alone and, where the record's bytes are present,
// still step over them. The odd UTF-16 case has word 0x80000005 and five bytes, so the marker is
// read next. The 16-byte case has just 7 bytes behind its word, marker included, so there is no
// later record to line up with.
TEST_F(FileTest, BadStringRecordsFailAndKeepLaterRecordsAligned) {
  std::string longBody(25001 * 2, 'a');  // 25001 bytes of 0xaa
  const BadStringCase cases[] = {
      {"a9610000", false, "word 25001 with the bytes missing: nothing to skip"},
      {"05000080" "6100620063", true, "UTF-16 with an odd byte count"},
      {"10000000" "616263", false, "the text ends inside the record"},
  };
  for (const BadStringCase& entry : cases) {
    SCOPED_TRACE(entry.reason);
    std::string path = Path("bad.bin");
    WriteAll(path, Bytes(std::string(entry.hex) + "44332211"));
    CKTFile file(path.c_str());
    ASSERT_TRUE(file.Open(CKTFile::kModeRead));
    CKTString target("kept");
    EXPECT_FALSE(file.ReadString(&target));
    EXPECT_TRUE(target.Equals("kept"));
    uint32_t next = 0;
    // Where the record claims more bytes than the file has, the position after the failure is left
    // unchecked.
    if (entry.nextIsMarker) {
      EXPECT_TRUE(file.Read32(&next));
      EXPECT_EQ(next, 0x11223344u);
    }
  }
  // An over-long record whose bytes are all there is stepped over.
  std::string path = Path("long.bin");
  WriteAll(path, Bytes("a9610000" + longBody + "44332211"));
  CKTFile file(path.c_str());
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  // Clears what the earlier cases reported, so a log line found below must come from the over-long
  // record.
  reports_.Reset();
  // The record is skipped even with no target. Its word, 0x61A9, is 25001, one byte over the
  // largest valid length.
  EXPECT_FALSE(file.ReadString(nullptr));
  EXPECT_FALSE(reports_.LogLines().empty());
  uint32_t next = 0;
  EXPECT_TRUE(file.Read32(&next));
  EXPECT_EQ(next, 0x11223344u);
}

// Records of 1 to 25,000 bytes are valid; those the viewer's 20,000-byte string limit cannot
// hold read as empty strings, step over their bytes, and hand the whole record back.
TEST_F(FileTest, RecordsOverTheStringLimitReadAsEmptyAndAreHeld) {
  struct Case {
    // The record's first four bytes as a number: the length in bytes, with the top bit set for
    // UTF-16.
    uint32_t word;
    size_t bytes;
    bool held;
    const char* reason;
  };
  // The terminator counts towards the 20,000 bytes. UTF-16 text of 19,998 bytes plus 2 is exactly
  // 20,000 and fits; 20,000 plus 2 does not. For 8-bit text, 20,000 plus 1 is already too much.
  const Case cases[] = {
      {9999, 9999, false, "8-bit, 9,999 bytes: fits"},
      {10000, 10000, false, "8-bit, 10,000 bytes: fits"},
      {20000, 20000, true, "8-bit, 20,000 bytes: no room for the terminator"},
      {25000, 25000, true, "8-bit, 25,000 bytes: the largest valid record"},
      {0x80000000u | 19998, 19998, false, "UTF-16, 9,999 characters: fits"},
      {0x80000000u | 20000, 20000, true, "UTF-16, 10,000 characters"},
      {0x80000000u | 25000, 25000, true, "UTF-16, 12,500 characters"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.reason);
    // Splits the word lowest byte first, so 25000, which is 0x61A8, becomes a8 61 00 00.
    std::vector<uint8_t> record = {static_cast<uint8_t>(entry.word), static_cast<uint8_t>(entry.word >> 8),
                                   static_cast<uint8_t>(entry.word >> 16), static_cast<uint8_t>(entry.word >> 24)};
    record.resize(4 + entry.bytes, 'a');
    std::vector<uint8_t> fileBytes = record;
    for (uint8_t b : Bytes("44332211")) fileBytes.push_back(b);
    const std::string path = Path("held.bin");
    WriteAll(path, fileBytes);
    CKTFile file(path.c_str());
    ASSERT_TRUE(file.Open(CKTFile::kModeRead));
    CKTString target("before");
    // Starts non-empty so that the cases that fit prove the vector is cleared, not merely left
    // alone.
    std::vector<uint8_t> held = {1, 2, 3};
    ASSERT_TRUE(file.ReadString(&target, &held));
    if (entry.held) {
      EXPECT_TRUE(target.IsEmpty());
      // The held bytes include the four-byte word, so writing them out unchanged would reproduce
      // the record.
      EXPECT_EQ(held, record);
    } else {
      EXPECT_EQ(target.GetLength(), static_cast<int>((entry.word & 0x80000000u) != 0 ? entry.bytes / 2 : entry.bytes));
      EXPECT_TRUE(held.empty());
    }
    uint32_t next = 0;
    EXPECT_TRUE(file.Read32(&next));
    EXPECT_EQ(next, 0x11223344u);
  }
}

TEST_F(FileTest, StringWriterRefusesWhatTheReaderWouldRefuse) {
  // Strings of 25,000 characters and more have to be built here, which the usual limit of 20,000
  // would not allow.
  SetStringBuildLimit(256000);
  std::string path = Path("limit.bin");
  CKTFile file(path.c_str());
  ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
  CKTString atLimit(std::string(25000, 'x').c_str());
  CKTString overLimit(std::string(25001, 'x').c_str());
  // 12,501 characters take 25,002 bytes, so this one is refused for its byte count although its
  // character count is far below 25,000.
  CKTString wideOver(std::u16string(12501, u'\u4e2d').c_str());
  EXPECT_TRUE(file.WriteStringRaw(atLimit));
  EXPECT_FALSE(file.WriteStringRaw(overLimit));
  EXPECT_FALSE(file.WriteStringRaw(wideOver));
  file.Close();
  // A refused string leaves nothing in the file, not even its length word, so one record of 4 +
  // 25,000 bytes remains.
  EXPECT_EQ(ReadAll(path).size(), 4u + 25000u);

  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  CKTString back;
  EXPECT_TRUE(file.ReadString(&back));
  EXPECT_EQ(back.GetLength(), 25000);
  // The limit outlives this test, and the held-record test expects the value 20,000.
  SetStringBuildLimit(20000);
}

TEST_F(FileTest, TimeRecordOfASummerDayCarriesTheDaylightFlag) {
  const char* oldZone = std::getenv("TZ");
  // Copies the text because setenv may invalidate the pointer that getenv returned. The pointer is
  // afterwards used just to tell an unset variable from an empty one.
  std::string savedZone = oldZone != nullptr ? oldZone : "";
  // Central European rules, one hour ahead of UTC with daylight time from the last Sunday in March
  // to the last Sunday in October. 15 July falls inside that span and 15 January outside it,
  // whatever zone the machine uses.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  std::string path = Path("time.bin");
  CKTTime summer;
  ASSERT_TRUE(summer.Set(2024, 7, 0, 15, 12, 30, 45, 0, 1, 1));
  CKTTime winter;
  ASSERT_TRUE(winter.Set(2024, 1, 0, 15, 12, 30, 45, 0, 1, 1));
  {
    // There is no Close in this block, so the 32 bytes read afterwards depend on the destructor
    // writing out what is still buffered.
    CKTFile file(path.c_str());
    ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
    EXPECT_TRUE(file.WriteTime(summer));
    EXPECT_TRUE(file.WriteTime(winter));
  }
  std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 32u);
  // Eight little-endian 16-bit words: 2024, 7, weekday 0 (a Monday), 15, 12, 30, 45, and a last
  // word of 0x8000. That last word carries the daylight flag in its top bit, and reading the
  // record back must still give 0 milliseconds.
  EXPECT_EQ(kttest::ToHex(bytes.data(), 16), "e80707000000" "0f000c001e002d000080");
  // Bytes 30 and 31 are the last word of the second record, the winter one, which must not carry
  // the flag.
  EXPECT_EQ(bytes[30] | (bytes[31] << 8), 0);

  CKTFile file(path.c_str());
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  CKTTime back(0);
  EXPECT_TRUE(file.ReadTime(&back, 1));
  EXPECT_EQ(back.GetSeconds(), summer.GetSeconds());
  EXPECT_EQ(back.GetMilliseconds(), 0);
  EXPECT_TRUE(file.ReadTime(nullptr, 1));  // skips the winter record
  // With both records consumed the read fails, and the time from the first record has to survive
  // it.
  EXPECT_FALSE(file.ReadTime(&back, 1));
  EXPECT_EQ(back.GetSeconds(), summer.GetSeconds());

  if (oldZone != nullptr) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(FileTest, ReadersServeFromTheBufferAndThenFromTheFile) {
  std::string path = Path("content.bin");
  std::vector<uint8_t> content(1000);
  // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so data copied to a
  // slightly wrong place shows up in the final comparison.
  for (size_t index = 0; index < content.size(); ++index) content[index] = static_cast<uint8_t>(index * 7);
  WriteAll(path, content);

  CKTFile file(path.c_str(), 64);
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  std::vector<uint8_t> got(1000);
  ASSERT_TRUE(file.ReadBuffered(got.data(), 10));    // fills the 64-byte buffer
  ASSERT_TRUE(file.Read(got.data() + 10, 100));      // 54 buffered + 46 straight from the file
  // The position counts the bytes handed to the caller, 10 + 100, and not how far the file itself
  // was read to fill the buffer.
  EXPECT_EQ(file.GetPosition(), 110u);
  ASSERT_TRUE(file.ReadBuffered(got.data() + 110, 30));
  ASSERT_TRUE(file.ReadBuffered(got.data() + 140, 800));  // large path, straight into place
  // Just 60 bytes remain, fewer than the buffer holds, and reaching the end while serving them
  // must not count as a failure.
  ASSERT_TRUE(file.ReadBuffered(got.data() + 940, 60));
  EXPECT_EQ(got, content);
  EXPECT_FALSE(file.ReadBuffered(got.data(), 1));

  // The large-read path checks the count: a read running past the end fails.
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  EXPECT_EQ(reports_.AssertionCount(), 1);  // opening an open file is reported
  EXPECT_EQ(file.Seek(900, CKTFile::kSeekBegin), 900u);
  // 100 bytes remain after offset 900, and the request for 200 fails as a whole. Below, 10 bytes
  // remain after offset 990 and 11 are asked for.
  EXPECT_FALSE(file.ReadBuffered(got.data(), 200));
  EXPECT_EQ(file.Seek(990, CKTFile::kSeekBegin), 990u);
  EXPECT_FALSE(file.Read(got.data(), 11));
}

// The count includes the newline itself: "ab" plus newline is 3, and 150 letters plus newline is
// 151. With a 16-byte buffer the second search crosses many refills, so a count kept per buffer
// would come out too small.
TEST_F(FileTest, ReadUntilCountsThePassedBytesAcrossRefills) {
  std::string path = Path("lines.txt");
  std::string text = "ab\n" + std::string(150, 'x') + "\nlast";
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
  CKTFile file(path.c_str(), 16);
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  int count = 0;
  EXPECT_TRUE(file.ReadUntil('\n', &count));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(file.ReadUntil('\n', &count));
  EXPECT_EQ(count, 151);
  char next = 0;
  EXPECT_TRUE(file.Read8(&next));
  // Reading 'l' shows that the search stops directly behind the newline. The remaining "ast" has
  // no newline, so the next search fails.
  EXPECT_EQ(next, 'l');
  EXPECT_FALSE(file.ReadUntil('\n', &count));
}

struct SeekCase {
  int32_t start;      // reached with Seek from the beginning, then one byte read to fill the buffer
  int32_t distance;
  int method;
  uint32_t expected;  // position after the move
  uint32_t raw;       // what SeekRaw answers for the same move
  const char* reason;
};

// The buffer is 100 bytes. After the seek to 10 and one read it holds bytes 10 to 109, the
// position is 11, and 99 bytes are unread. A move of 98 lands on 109, still buffered; a move of 99
// lands on 110 and has to reach the file. SeekRaw answers 1 when the buffer served the move and
// the new position otherwise, while Seek answers the position in both cases.
TEST_F(FileTest, SeekStaysInTheBufferWhenItCanAndAnswersThePosition) {
  std::string path = Path("seek.bin");
  std::vector<uint8_t> content(300);
  for (size_t index = 0; index < content.size(); ++index) content[index] = static_cast<uint8_t>(index);
  WriteAll(path, content);
  const SeekCase cases[] = {
      {10, 0, CKTFile::kSeekCurrent, 11, 1, "nothing moves"},
      {10, 5, CKTFile::kSeekCurrent, 16, 1, "inside the unread bytes"},
      {10, 98, CKTFile::kSeekCurrent, 109, 1, "last unread byte minus one"},
      {10, 99, CKTFile::kSeekCurrent, 110, 110, "just past the buffer"},
      {10, -5, CKTFile::kSeekCurrent, 6, 6, "backwards becomes a move from the beginning"},
      {10, 50, CKTFile::kSeekBegin, 50, 1, "from the beginning inside the buffer"},
      {10, 5, CKTFile::kSeekBegin, 5, 5, "from the beginning behind the buffer"},
      {10, 10, CKTFile::kSeekEnd, 310, 310, "past the end is allowed"},
      {10, -1, CKTFile::kSeekBegin, CKTFile::kInvalidPosition, CKTFile::kInvalidPosition, "before the start"},
      {10, 0, 7, CKTFile::kInvalidPosition, CKTFile::kInvalidPosition, "unknown method"},
  };
  for (const SeekCase& entry : cases) {
    SCOPED_TRACE(entry.reason);
    // Both variants need a fresh file object, because the first seek changes the buffer that the
    // second one would start from.
    for (bool raw : {false, true}) {
      CKTFile file(path.c_str(), 100);
      ASSERT_TRUE(file.Open(CKTFile::kModeRead));
      ASSERT_EQ(file.Seek(entry.start, CKTFile::kSeekBegin), static_cast<uint32_t>(entry.start));
      uint8_t first = 0;
      ASSERT_TRUE(file.ReadBuffered(&first, 1));
      uint32_t answer = raw ? file.SeekRaw(entry.distance, entry.method) : file.Seek(entry.distance, entry.method);
      EXPECT_EQ(answer, raw ? entry.raw : entry.expected);
      if (entry.expected != CKTFile::kInvalidPosition) {
        EXPECT_EQ(file.GetPosition(), entry.expected);
        uint8_t value = 0;
        // Position 310 is valid but lies behind the 300 bytes of content, so there is no byte to
        // compare.
        if (entry.expected < content.size()) {
          ASSERT_TRUE(file.ReadBuffered(&value, 1));
          EXPECT_EQ(value, content[entry.expected]);
        }
      }
    }
  }
}

TEST_F(FileTest, WritesAreBufferedAndReachTheDiskOnFlushSeekAndClose) {
  std::string path = Path("out.bin");
  CKTFile file(path.c_str(), 8);
  EXPECT_FALSE(file.Write32(uint32_t{1}));
  EXPECT_EQ(file.GetLastError(), CKTFile::kErrorNotOpen);
  ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
  EXPECT_TRUE(file.Write32(uint32_t{0x04030201}));
  // ReadAll opens the path separately, so it sees what has been written to the file and not what
  // waits in the object's buffer.
  EXPECT_EQ(ReadAll(path).size(), 0u);  // still pending
  EXPECT_EQ(file.GetPosition(), 4u);
  // 4 pending + 4 new bytes equal the buffer size of 8, which already triggers the flush. The
  // first 4 go to disk and the new 4 stay pending.
  EXPECT_TRUE(file.Write32(uint32_t{0x08070605}));  // 8 reaches the buffer size: flushed first
  EXPECT_EQ(ReadAll(path).size(), 4u);
  const std::string big = "0123456789abcdef";
  EXPECT_TRUE(file.Write(big.data(), static_cast<int>(big.size())));  // larger than the buffer
  // The 4 pending bytes must go out before the 16 new ones to keep the order: 4 + 4 + 16 = 24.
  EXPECT_EQ(ReadAll(path).size(), 24u);
  EXPECT_EQ(file.Seek(0, CKTFile::kSeekBegin), 0u);
  // Replaces the first byte in place. The file keeps its 24 bytes, as the size of 25 after the
  // append below confirms.
  EXPECT_TRUE(file.Write8(uint8_t{0xFF}));
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(ReadAll(path)[0], 0xFF);
  uint8_t value = 0;
  EXPECT_FALSE(file.Read8(&value));  // a write handle does not read
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  // Append keeps the content and writes at the end.
  ASSERT_TRUE(file.Open(CKTFile::kModeAppend));
  EXPECT_TRUE(file.Write8(uint8_t{0xEE}));
  file.Close();
  std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_EQ(kttest::ToHex(bytes.data(), bytes.size()), "ff020304" "05060708" "30313233343536373839616263646566" "ee");

  // A read handle refuses writes and leaves its buffered content alone.
  ASSERT_TRUE(file.Open(CKTFile::kModeRead));
  EXPECT_FALSE(file.Write8(uint8_t{1}));
  EXPECT_TRUE(file.Read8(&value));
  EXPECT_EQ(value, 0xFF);
}

TEST_F(FileTest, OpeningFailsCleanlyAndSizesComeFromTheDisk) {
  CKTFile missing(Path("missing.bin").c_str());
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.Open(CKTFile::kModeRead));
  EXPECT_EQ(missing.GetOpenMode(), CKTFile::kModeClosed);
  EXPECT_EQ(missing.GetSize(), 0u);
  EXPECT_FALSE(missing.Open(5));
  // The count is still 1 after two failed opens: a missing file is an ordinary failure, while an
  // unknown mode is reported as an assertion.
  EXPECT_EQ(reports_.AssertionCount(), 1);
  // The folder exists, so this failure comes from its being a folder and not from a missing path.
  CKTFile folder(dir_.Path().c_str());
  EXPECT_FALSE(folder.Open(CKTFile::kModeRead));

  std::string path = Path("sized.bin");
  WriteAll(path, std::vector<uint8_t>(1234, 1));
  CKTFile file(path.c_str());
  EXPECT_TRUE(file.Exists());
  EXPECT_EQ(file.GetSize(), 1234u);
  EXPECT_FALSE(file.IsOpen());
  // Each of the 1234 bytes is 1, so their sum equals the size.
  EXPECT_EQ(file.GetByteSum(), 1234u);
  CKTTime now;
  // A minute of slack allows for a slow run and for file systems that round their times.
  EXPECT_LE(std::llabs(file.GetModifyTime().GetSeconds() - now.GetSeconds()), 60);
  EXPECT_LE(std::llabs(file.GetCreationTime().GetSeconds() - now.GetSeconds()), 60);
}

TEST_F(FileTest, DigestOfTheWholeFile) {
  std::string path = Path("abc.txt");
  WriteAll(path, {'a', 'b', 'c'});
  CKTFile file(path.c_str());
  uint8_t digest[16];
  ASSERT_TRUE(file.GetMD5(digest));
  EXPECT_EQ(kttest::ToHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
  EXPECT_FALSE(file.IsOpen());  // the digest must not leave the file open
  CKTFile missing(Path("none").c_str());
  EXPECT_FALSE(missing.GetMD5(digest));
  // The buffer still held the digest of "abc", so zeros here prove that a failure clears it
  // instead of leaving a stale result.
  EXPECT_EQ(kttest::ToHex(digest, 16), std::string(32, '0'));
}

// Letter case is ignored and letters after the third are dropped: "html" is looked up as "htm" and
// matches, but "jpeg" becomes "jpe", which does not. The test creates none of these files, since
// the type comes from the path text.
TEST(FileTypeTest, TypeFromTheFirstThreeLettersOfTheExtension) {
  const struct { const char* path; int type; } cases[] = {
      {"/a/photo.JpG", CKTFile::kTypeJpg}, {"/a/page.html", CKTFile::kTypeHtm},
      {"/a/photo.jpeg", CKTFile::kTypeUnknown}, {"/a/x.a", CKTFile::kTypeUnknown},
      {"/a/noextension", CKTFile::kTypeUnknown}, {"/a/sound.au", CKTFile::kTypeAu},
      {"/a/app.apk", CKTFile::kTypeApk}, {"/a/fw.BIN", CKTFile::kTypeBin},
      {"/a/setup.exe", CKTFile::kTypeExe}, {"/a/anim.gif", CKTFile::kTypeGif},
  };
  for (const auto& entry : cases) {
    CKTFile file(entry.path);
    EXPECT_EQ(file.GetTypeFromExtension(), entry.type) << entry.path;
  }
}

}  // namespace
