/*
 * Exercises the in-memory file and the delayed writer that turns such a buffer into a file on
 * disk. The first tests use memory only: writes go to the end of the content, while seeks and
 * reads share a separate position. The later ones write through CDelayWriteFile and read the
 * target back from a temporary folder, so they see what reached the disk and when. A commit either
 * replaces the target and empties the buffer, or fails and leaves both as they were.
 */
#include "ktmemoryfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ktdelaywritefile.h"
#include "test_support.h"

namespace {

// Reads raw bytes, so zeros and line ends come back unchanged. A file that can't be opened gives
// an empty string, the same answer as an empty file.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and the file closed before the function returns.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(MemoryFileTest, GrowsInStepsAndAlwaysAppends) {
  // The requested 100 bytes are rounded up to one growth step of 1024.
  CMemoryFile file(100, 1024, 0);
  EXPECT_EQ(file.GetCapacity(), 1024u);
  std::vector<uint8_t> block(1500, 0x5A);
  EXPECT_TRUE(file.Write(block.data(), 1000));
  EXPECT_EQ(file.GetCapacity(), 1024u);
  // 1000 + 500 = 1500 no longer fits into 1024, so one more step is added. The length counts the
  // bytes written, not the capacity.
  EXPECT_TRUE(file.Write(block.data(), 500));
  EXPECT_EQ(file.GetCapacity(), 2048u);
  EXPECT_EQ(file.GetLength(), 1500u);

  CMemoryFile small(0, 1024, 0);
  // The low byte is stored first, which gives 01 02 03 04 in the buffer.
  EXPECT_TRUE(small.Write32(uint32_t{0x04030201}));
  EXPECT_EQ(small.Seek(0, CKTFile::kSeekBegin), 0u);
  EXPECT_TRUE(small.Write8(uint8_t{5}));  // still at the end
  EXPECT_EQ(kttest::ToHex(small.GetData(), small.GetLength()), "0102030405");
  // The write neither used nor moved the position set by Seek.
  EXPECT_EQ(small.GetPosition(), 0u);
}

TEST(MemoryFileTest, SeekMethodsClampToTheContent) {
  CMemoryFile file(0, 1024, 0);
  ASSERT_TRUE(file.Write("0123456789", 10));
  // The content is 10 bytes long. From the end, 4 gives 10 - 4 = 6, while 20 would give -10 and so
  // becomes 0. From position 5, a step of -9 would give -4 and also becomes 0.
  const struct { int32_t start, distance; int method; uint32_t expected; const char* reason; } cases[] = {
      {0, 4, CKTFile::kSeekEnd, 6, "from the end counts backwards"},
      {0, 3, CKTFile::kSeekBegin, 3, "from the beginning"},
      {5, -3, CKTFile::kSeekCurrent, 2, "backwards from the current position"},
      {5, -9, CKTFile::kSeekCurrent, 0, "a step back past the start gives 0"},
      {5, 20, CKTFile::kSeekEnd, 0, "an offset beyond the length gives 0"},
      {5, -4, CKTFile::kSeekBegin, 0, "a negative position gives 0"},
      {5, 1, 9, 5, "an unknown method leaves the position"},
  };
  for (const auto& entry : cases) {
    // An absolute seek puts each case at its own start, so no case depends on where the one before
    // it ended.
    file.Seek(entry.start, CKTFile::kSeekBegin);
    EXPECT_EQ(file.Seek(entry.distance, entry.method), entry.expected) << entry.reason;
    EXPECT_EQ(file.GetPosition(), entry.expected) << entry.reason;
  }
}

TEST(MemoryFileTest, ReadsPastTheContentFailAndAreRecorded) {
  CMemoryFile file(0, 1024, 8);
  ASSERT_TRUE(file.Write("abcdef", 6));
  EXPECT_EQ(file.GetSize(), 8u);  // the declared size
  char out[8] = {};
  EXPECT_TRUE(file.Read(out, 4));
  EXPECT_FALSE(file.HasReadOverrun());
  // Two bytes are left and three are wanted. The read fails as a whole instead of handing out the
  // two.
  EXPECT_FALSE(file.Read(out, 3));
  EXPECT_EQ(file.GetPosition(), 4u);  // nothing moved
  EXPECT_TRUE(file.HasReadOverrun());
  EXPECT_FALSE(file.IsComplete());

  // A count that would carry the end past 32 bits is refused, not wrapped.
  file.Seek(0x7FFFFFFF, CKTFile::kSeekBegin);
  // The distance is a signed 32-bit number, so it takes two seeks to get this far: 0x7FFFFFFF +
  // 0x7FFFFFFF = 0xFFFFFFFE. A position past the content is accepted; only reading there fails.
  file.Seek(0x7FFFFFFF, CKTFile::kSeekCurrent);
  EXPECT_EQ(file.GetPosition(), 0xFFFFFFFEu);
  // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would look like an end inside the 6 bytes of
  // content.
  EXPECT_FALSE(file.Read(out, 4));
  EXPECT_FALSE(file.ReadBuffered(out, 0x7FFFFFFF));
  EXPECT_EQ(file.GetPosition(), 0xFFFFFFFEu);

  // Here the declared size, the bytes written and the bytes read are all 2, and no read has gone
  // past the end.
  CMemoryFile exact(0, 1024, 2);
  ASSERT_TRUE(exact.Write("xy", 2));
  ASSERT_TRUE(exact.Open(CKTFile::kModeRead));
  EXPECT_TRUE(exact.Read(out, 2));
  EXPECT_TRUE(exact.IsComplete());
}

TEST(MemoryFileTest, StringRecordsAlignAfterABadWord) {
  // An over-long record with its bytes present is skipped; one without them is not.
  std::string body(30000, 'q');
  // A record is a 32-bit length followed by its bytes. The file holds a length of 30000 with its
  // body, then "ok", then a length with nothing behind it.
  CMemoryFile file(0, 1024, 0);
  ASSERT_TRUE(file.Write32(uint32_t{30000}));
  ASSERT_TRUE(file.Write(body.data(), static_cast<int>(body.size())));
  ASSERT_TRUE(file.WriteStringRaw(CKTString("ok")));
  ASSERT_TRUE(file.Write32(uint32_t{0x7FFFFFFF}));
  CKTString text("before");
  // The call fails and leaves the string alone, yet the position moves past all 30000 bytes.
  // Without that, the next call would take the letters of the body for a length.
  EXPECT_FALSE(file.ReadString(&text));
  EXPECT_TRUE(text.Equals("before"));
  EXPECT_TRUE(file.ReadString(&text));
  EXPECT_TRUE(text.Equals("ok"));
  EXPECT_FALSE(file.ReadString(&text));
  EXPECT_TRUE(file.HasReadOverrun());
}

// The test framework builds a new fixture for each test, so the tests do not see each other's
// files.
class DelayWriteFileTest : public ::testing::Test {
 protected:
  kttest::TempDir dir_;
};

TEST_F(DelayWriteFileTest, WritesTheTargetOnlyWhenClosed) {
  std::string path = dir_.File("saved.dat");
  WriteText(path, "old content");
  // The mode is set explicitly so that the check after the commit can tell whether the replaced
  // file kept it.
  chmod(path.c_str(), 0640);
  {
    CDelayWriteFile untouched(path.c_str());
    EXPECT_FALSE(untouched.Open(CKTFile::kModeRead));
    // Opening for writing doesn't truncate the target, and closing with nothing written doesn't
    // touch it.
    EXPECT_TRUE(untouched.Open(CKTFile::kModeWrite));
    untouched.Close();
  }
  EXPECT_EQ(ReadText(path), "old content");

  CDelayWriteFile file(path.c_str());
  ASSERT_TRUE(file.Open(CKTFile::kModeWrite));
  EXPECT_TRUE(file.WriteStringRaw(CKTString("abc")));
  EXPECT_EQ(ReadText(path), "old content");
  file.Close();
  // The length 7 has to be given, because a string built from the bare literal would end at the
  // first zero byte. The four bytes 03 00 00 00 are the length of "abc".
  EXPECT_EQ(ReadText(path), std::string("\x03\0\0\0abc", 7));
  // A successful commit gives up the content and its memory.
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetCapacity(), 0u);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // The writer can be used again after a commit; the destructor commits too.
  EXPECT_TRUE(file.Write8(uint8_t{'z'}));
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(ReadText(path), "z");
  EXPECT_FALSE(file.Commit());  // nothing to write
}

TEST_F(DelayWriteFileTest, ACommitRemovesTemporaryFilesOfDeadProcessesOnly) {
  // A temporary name is the target's path, a process id, a number and ".tmp". The four names below
  // differ in one respect each: dead owner, live owner, another target, and a missing field.
  std::string path = dir_.File("saved.dat");
  // Pids far above pid_max belong to no process; ours is live, as is a commit under way.
  const std::string dead = path + ".999999999.4.tmp";
  const std::string live = path + "." + std::to_string(getpid()) + ".99.tmp";
  const std::string other = dir_.File("other.dat") + ".999999999.1.tmp";
  const std::string unlike = path + ".999999999.tmp";
  for (const std::string& name : {dead, live, other, unlike}) WriteText(name, "x");
  CDelayWriteFile file(path.c_str());
  ASSERT_TRUE(file.Write8(uint8_t{'y'}));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadText(path), "y");
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other)) << "another target's files are not ours";
  EXPECT_TRUE(std::filesystem::exists(unlike)) << "not a name the commit makes";

  // Empty content replaces the file only when asked to.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadText(path), "y");
  EXPECT_TRUE(file.CommitEvenIfEmpty());
  EXPECT_EQ(ReadText(path), "");
}

TEST_F(DelayWriteFileTest, AFailedCommitKeepsTheOldFileAndTheContent) {
  std::string path = dir_.File("kept.dat");
  WriteText(path, "previous");
  std::string payload(5000, 'n');
  {
    // The size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved;
    // The limit holds for the whole process, so the old value is kept and put back before anything
    // else has to write a larger file.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the limit
    // returns an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    CDelayWriteFile file(path.c_str());
    ASSERT_TRUE(file.Write(payload.data(), static_cast<int>(payload.size())));
    EXPECT_FALSE(file.Commit());
    // The failed commit must keep all 5000 bytes, since the retry below writes them from the same
    // object.
    EXPECT_EQ(file.GetLength(), 5000u);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(ReadText(path), "previous");
    EXPECT_TRUE(file.Commit());  // the retry now succeeds
  }
  EXPECT_EQ(ReadText(path), payload);
  // No temporary file is left beside the target.
  auto entries = std::distance(std::filesystem::directory_iterator(dir_.Path()),
                               std::filesystem::directory_iterator());
  // The only entry is kept.dat itself, so the failed attempt has cleared up after itself as well.
  EXPECT_EQ(entries, 1);

  CDelayWriteFile nowhere(dir_.File("no/such/folder/x.dat").c_str());
  ASSERT_TRUE(nowhere.Write8(uint8_t{1}));
  // The folder doesn't exist and the commit doesn't create it. The one byte stays in the buffer.
  EXPECT_FALSE(nowhere.Commit());
  EXPECT_EQ(nowhere.GetLength(), 1u);
}

}  // namespace
