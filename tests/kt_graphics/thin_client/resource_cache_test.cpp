// The resource cache against files written by an independent Python writer
// (tools/fixtures/cache_files.py) in a temporary folder.
#include "resource_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> HashBytes(const std::string& hex) {
  const std::vector<unsigned char> bytes = kttest::FromHex(hex);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// lstat looks at the name itself and does not follow a link, so a link counts as present even when
// its target is gone, and the removal of a link can be told from the removal of its target.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ResourceCacheTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves only this helper, not the test that called it; after a failed write the
  // test runs on and is already marked as failed.
  void Write(const std::string& json) {
    bool ok = false;
    kttest::RunPythonWithInput("tools/fixtures/cache_files.py", {dir.Path()}, json, &ok);
    ASSERT_TRUE(ok) << json;
  }
  // "kind length hex" of a record as the Python reader sees it.
  std::string ReadRecord(const std::string& hashHex) {
    bool ok = false;
    std::string out = kttest::RunPython("tools/fixtures/cache_files.py",
                                        {"--read", dir.File(hashHex + ".res")}, &ok);
    EXPECT_TRUE(ok);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Gives the hashes in list order. ToHex writes small letters, so the result can be compared with
  // kHashA and kHashB, while the file names carry capital letters.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (const auto& hash : cache.GetHashes()) out.push_back(kttest::ToHex(hash.data(), 16));
    return out;
  }

  // The folder has to be declared before the cache: members are built in this order, and the cache
  // takes its path from dir. They are destroyed in reverse, so the folder outlives the cache.
  kttest::TempDir dir;
  CResourceManager cache{dir.Path()};
};

const char kHashA[] = "00112233445566778899aabbccddeeff";
const char kHashB[] = "0f0e0d0c0b0a09080706050403020100";

TEST_F(ResourceCacheTest, StoreWritesTheRecordUnderTheHashAndKeepsOneListEntry) {
  const std::vector<uint8_t> hash = HashBytes(kHashA);
  EXPECT_EQ(cache.MakeFileName(hash.data()), dir.Path() + "/00112233445566778899AABBCCDDEEFF.res");
  const uint8_t first[] = {1, 2, 3};
  const uint8_t second[] = {9, 8, 7, 6, 5};
  ASSERT_TRUE(cache.Store(hash.data(), 2, first, sizeof(first)));
  // The same hash again with another kind and length: the second record has to replace the first
  // completely (kind 3, five bytes), and the hash must not be listed twice.
  ASSERT_TRUE(cache.Store(hash.data(), 3, second, sizeof(second)));
  EXPECT_EQ(ReadRecord("00112233445566778899AABBCCDDEEFF"), "3 5 0908070605");
  EXPECT_EQ(Listed(), std::vector<std::string>{kHashA});
  // No file with an added underscore may stay beside the finished record.
  EXPECT_FALSE(Exists(cache.MakeFileName(hash.data()) + "_"));
  CResourceData data;
  ASSERT_TRUE(cache.Load(hash.data(), &data));
  EXPECT_EQ(data.GetKind(), 3);
  ASSERT_EQ(data.GetLength(), 5);
  EXPECT_EQ(kttest::ToHex(data.GetData(), 5), "0908070605");
}

TEST_F(ResourceCacheTest, StoreRefusesWhatLoadCouldNeverReadBack) {
  const std::vector<uint8_t> hash = HashBytes(kHashB);
  // One byte more than the longest record: 1,000,000 bytes and 0 bytes are refused and leave
  // neither a file nor a list entry, while 999,999 bytes are stored and read back.
  std::vector<uint8_t> big(1000000, 7);
  EXPECT_FALSE(cache.Store(hash.data(), 2, big.data(), 1000000));
  EXPECT_FALSE(cache.Store(hash.data(), 2, big.data(), 0));
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(Exists(cache.MakeFileName(hash.data())));
  EXPECT_TRUE(cache.Store(hash.data(), 2, big.data(), 999999));
  CResourceData data;
  EXPECT_TRUE(cache.Load(hash.data(), &data));
  EXPECT_EQ(data.GetLength(), 999999);
}

TEST_F(ResourceCacheTest, DamagedOrOddEntriesAreMissesAndDeletedWhereTheyAreFiles) {
  const std::string target = dir.File("elsewhere.bin");
  std::ofstream(target) << "keep me";
  struct Case {
    const char* why;
    std::string entry;  // JSON of the cache_files.py entry (hash added)
    bool ok;
    bool fileRemains;
  } cases[] = {
      {"a whole record", R"("kind": 4, "hex": "47494638")", true, true},
      {"length 0", R"("kind": 2, "hex": "")", false, false},
      {"length 1,000,000", R"("kind": 2, "hex": "01", "length": 1000000)", false, false},
      {"length negative", R"("kind": 2, "hex": "01", "length": -4)", false, false},
      {"bytes cut short", R"("kind": 2, "hex": "0102030405", "cut": 2)", false, false},
      {"header cut short", R"("raw": "020000")", false, false},
      {"a folder under the name", R"("dir": true)", false, true},
      {"a link under the name", "\"symlink\": \"" + target + "\"", false, false},
  };
  // A fresh number gives each case its own hash (1 becomes 31 zeros and a 1), so what an earlier
  // case left in the folder cannot affect a later one.
  int n = 0;
  for (const Case& c : cases) {
    char hex[33];
    std::snprintf(hex, sizeof(hex), "%032x", ++n);
    Write(std::string("[{\"hash\": \"") + hex + "\", " + c.entry + "}]");
    const std::vector<uint8_t> hash = HashBytes(hex);
    CResourceData data;
    EXPECT_EQ(cache.Load(hash.data(), &data), c.ok) << c.why;
    // A damaged file or a link is removed by the failed load, but a folder of that name stays;
    // Exists sees all three alike.
    EXPECT_EQ(Exists(cache.MakeFileName(hash.data())), c.fileRemains) << c.why;
    if (c.ok) {
      EXPECT_EQ(data.GetKind(), 4);
      EXPECT_EQ(kttest::ToHex(data.GetData(), 4), "47494638");
    } else {
      // A miss must also leave the caller's record empty, so that no half-read bytes are taken for
      // a picture.
      EXPECT_EQ(data.GetLength(), 0) << c.why;
      EXPECT_FALSE(cache.HasHash(hash.data())) << c.why;
    }
  }
  EXPECT_EQ(ReadAll(target), "keep me") << "the link's target is untouched";
  CResourceData data;
  const std::vector<uint8_t> missing = HashBytes(kHashB);
  EXPECT_FALSE(cache.Load(missing.data(), &data));
}

TEST_F(ResourceCacheTest, ScanListsOnlyNonEmptyHexNamedFilesAndWritesTheVersion) {
  // Only the first two entries qualify, and the ending may be in capital letters. The others each
  // break one rule: a name too short, an empty file, a letter that is not a hex digit, a folder, a
  // link (although it points to a good record), and another ending.
  Write(std::string(R"([
    {"name": "00112233445566778899AABBCCDDEEFF.RES", "kind": 2, "hex": "01"},
    {"name": "0f0e0d0c0b0a09080706050403020100.res", "kind": 3, "hex": "0203"},
    {"name": "abc.res", "kind": 2, "hex": "01"},
    {"name": "ffffffffffffffffffffffffffffffff.res", "raw": ""},
    {"name": "zz112233445566778899aabbccddeeff.res", "kind": 2, "hex": "01"},
    {"name": "11111111111111111111111111111111.res", "dir": true},
    {"name": "22222222222222222222222222222222.res", "symlink": ")") +
        dir.File("00112233445566778899AABBCCDDEEFF.RES") + R"("},
    {"name": "33333333333333333333333333333333.bin", "kind": 2, "hex": "01"}
  ])");
  cache.ScanCache();
  std::vector<std::string> listed = Listed();
  // A folder is read in no fixed order, so the list is sorted before it is compared.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{kHashA, kHashB}));
  EXPECT_TRUE(Exists(dir.File("0F0E0D0C0B0A09080706050403020100.res")))
      << "a listed entry carries the name Load looks for";
  const std::string version = ReadAll(dir.File("version.info"));
  // The text is preceded by its length as four bytes, low byte first: 0x13 is 19, the number of
  // characters in it. The explicit count of 4 is needed because a plain C string would end at the
  // first zero byte.
  EXPECT_EQ(version, std::string("\x13\x00\x00\x00", 4) + "9.1 Build 2.123 Rel");

  CKTMSG msg(0, 20000, 0, 0);
  cache.WriteHashList(&msg);
  // The message holds a 32-bit count and then 16 raw bytes for each hash, here 4 + 32 = 36 bytes.
  ASSERT_EQ(msg.GetLength(), 4 + 2 * 16);
  msg.Rewind();
  EXPECT_EQ(msg.ReadI32(), 2);
  std::vector<std::string> written;
  for (int i = 0; i < 2; ++i) {
    uint8_t hash[16];
    msg.ReadBytesPadded(hash, 16);
    written.push_back(kttest::ToHex(hash, 16));
  }
  EXPECT_EQ(written, Listed()) << "in list order";

  // A failed load takes the hash out of what the controller is told.
  const std::vector<uint8_t> a = HashBytes(kHashA);
  // Two bytes are too few even for the record's header, so the next load of this hash fails,
  // although the scan had listed it.
  std::ofstream(dir.File("00112233445566778899AABBCCDDEEFF.res"), std::ios::trunc) << "xy";
  CResourceData data;
  const std::vector<uint8_t> b = HashBytes(kHashB);
  EXPECT_TRUE(cache.Load(b.data(), &data));
  EXPECT_FALSE(cache.Load(a.data(), &data));
  EXPECT_EQ(Listed(), std::vector<std::string>{kHashB});
}

TEST(ResourceCache, OverlongDirectoryLeavesTheCacheWithoutOne) {
  // A path of 511 characters is already too long. The cache then keeps an empty directory and
  // Store fails, instead of writing under a shortened path.
  CResourceManager cache(std::string(511, 'a'));
  EXPECT_TRUE(cache.GetDirectory().empty());
  const uint8_t hash[16] = {};
  const uint8_t byte = 1;
  EXPECT_FALSE(cache.Store(hash, 2, &byte, 1));
}

}  // namespace
