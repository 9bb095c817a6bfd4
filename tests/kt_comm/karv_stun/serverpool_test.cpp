/*
 * Runs CServerPool over real list files: reading the name,host,port lines, cutting or dropping
 * what does not fit, saving, summing, and picking a server. The fixture gives each test its own
 * temporary folder and a fixed built-in host, so a test writes a file, builds a pool over that
 * path and calls Load before it looks at entries. A pool holds the built-in entry from
 * construction until a Load finds a file. Load's result and GetCount are checked apart, because 0
 * from Load can go with one entry or with none.
 */
#include "serverpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dnsresolver.h"
#include "relay_fixture.h"
#include "test_support.h"

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// pool reads it. Binary mode keeps \r\n and a missing last line feed exactly as the test spells
// them.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points list files and the built-in host at a temporary folder and loopback.
class ServerPoolTest : public ::testing::Test {
 protected:
  // Both settings live outside the fixture, so they are made here, before a test body constructs
  // its pool.
  void SetUp() override {
    STUN_SetListFolder(dir_.Path());
    STUN_SetBuiltInHost("127.0.0.9");
  }
  void TearDown() override { STUN_SetListFolder(""); }
  kttest::TempDir dir_;
};

TEST_F(ServerPoolTest, LoadAcceptsCRLFAndSkipsLinesWithoutTwoCommas) {
  std::string path = dir_.File("servers.txt");
  // Six lines with text and one blank: "no commas here", "b,h2" and the blank line are skipped,
  // which leaves a, c, d and e as entries 0 to 3. "d,h4," has its two commas and a line feed, so
  // it stays with port 0.
  WriteText(path, "a,h1,8500\r\nno commas here\nb,h2\nc,h3,9000x\n\nd,h4,\ne,h5,7");
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  ASSERT_EQ(1, pool.Load());
  ASSERT_EQ(4, pool.GetCount());
  EXPECT_STREQ("a", pool.GetEntry(0)->name);
  EXPECT_STREQ("h1", pool.GetEntry(0)->host);
  EXPECT_EQ(8500, pool.GetEntry(0)->port);
  EXPECT_EQ(9000, pool.GetEntry(1)->port);  // leading digits
  EXPECT_EQ(0, pool.GetEntry(2)->port);
  EXPECT_EQ(7, pool.GetEntry(3)->port) << "a whole last line needs no line feed";
  EXPECT_EQ(nullptr, pool.GetEntry(4));

  // The second Load on the same pool replaces the four entries instead of adding to them. Save
  // then writes only what was loaded, so the skipped line is gone from the file.
  WriteText(path, "a,h1,8500\nno commas\n");
  ASSERT_EQ(1, pool.Load());
  EXPECT_EQ(1, pool.GetCount());
  ASSERT_EQ(1, pool.Save());
  EXPECT_EQ("a,h1,8500\n", ReadText(path));
}

// The first line is good in each case, so a count of 1 means that the unterminated second line was
// dropped. Such a line needs a name, a host and a port from 1 to 65535; the last case shows that a
// line feed alone lets port 0 through.
TEST_F(ServerPoolTest, ALastLineWithoutFeedCountsOnlyWhole) {
  std::string path = dir_.File("servers.txt");
  struct Case {
    const char* text;
    int count;
    const char* why;
  } cases[] = {
      {"a,h,8500\nb,h,8501", 2, "whole"},
      {"a,h,8500\nb,h,", 1, "the port is missing"},
      {"a,h,8500\nb,h,0", 1, "port 0"},
      {"a,h,8500\nb,h,65536", 1, "port above 65535"},
      {"a,h,8500\nb,,8501", 1, "no host"},
      {"a,h,8500\n,h,8501", 1, "no name"},
      {"a,h,8500\nb,h,0\n", 2, "with its line feed the line is taken as before"},
  };
  for (const Case& c : cases) {
    WriteText(path, c.text);
    CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
    pool.Load();
    EXPECT_EQ(c.count, pool.GetCount()) << c.why;
  }
}

TEST_F(ServerPoolTest, SaveReplacesTheListWholeAndSavesAnEmptyOne) {
  std::string path = dir_.File("servers.txt");
  WriteText(path, "a,h1,8500\nb,h2,8501\n");
  // A temporary file of a commit killed long ago (pid far above any live one) goes too.
  const std::string stale = path + ".999999999.3.tmp";
  WriteText(stale, "a,h1,85");
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  ASSERT_EQ(1, pool.Load());
  // The old file is renamed over, not truncated: a reader holding it open keeps it whole.
  std::ifstream held(path, std::ios::binary);
  // Slots are counted by name, so writing a record with an empty name removes the server: the
  // count goes from 2 to 1.
  pool.SetEntry(1, STUNServerRecord{});
  ASSERT_EQ(1, pool.GetCount());
  ASSERT_EQ(1, pool.Save());
  EXPECT_EQ("a,h1,8500\n", ReadText(path));
  std::stringstream old;
  // Nothing has been read through this stream before the save, so both lines must come from the
  // old file itself.
  old << held.rdbuf();
  EXPECT_EQ("a,h1,8500\nb,h2,8501\n", old.str());
  EXPECT_FALSE(std::ifstream(stale).good()) << "stale temporary file removed";

  pool.SetEntry(0, STUNServerRecord{});
  ASSERT_EQ(0, pool.GetCount());
  ASSERT_EQ(1, pool.Save());
  EXPECT_EQ("", ReadText(path)) << "an empty list is saved too";
  EXPECT_EQ(0, pool.Load());
}

TEST_F(ServerPoolTest, LoadCutsOverlongColumnsAndLines) {
  std::string path = dir_.File("servers.txt");
  std::string text = std::string(100, 'n') + "," + std::string(200, 'h') + ",1\n";
  text += "p,h,99999\n";  // not a port: dropped
  // The long line takes slot 0 and "p" takes none, so s0 to s30 fill slots 1 to 31. The nine lines
  // from s31 on find the 32 slots full.
  for (int i = 0; i < 40; ++i) text += "s" + std::to_string(i) + ",h,2\n";
  WriteText(path, text);
  // Created before Load, so that the lines logged while loading are captured.
  relaytest::LogCapture logs;
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  ASSERT_EQ(1, pool.Load());
  ASSERT_EQ(32, pool.GetCount());
  // Cut to the widths a relay's list may fill, so that a saved full-width list reloads
  // with the same checksum.
  EXPECT_EQ(std::string(64, 'n'), pool.GetEntry(0)->name);
  EXPECT_EQ(std::string(128, 'h'), pool.GetEntry(0)->host);
  EXPECT_STREQ("s0", pool.GetEntry(1)->name);
  EXPECT_STREQ("s30", pool.GetEntry(31)->name);
  EXPECT_TRUE(logs.Contains("more than 32 servers"));
  EXPECT_TRUE(logs.Contains("name cut to 64"));
}

TEST_F(ServerPoolTest, MissingFileKeepsBuiltInListAndEmptyFileEmptiesIt) {
  CServerPool missing(dir_.File("none.txt").c_str(), 0, CServerPool::kKindV2);
  EXPECT_EQ(0, missing.Load());
  ASSERT_EQ(1, missing.GetCount());
  EXPECT_STREQ("LumoConnect", missing.GetEntry(0)->name);
  EXPECT_STREQ("127.0.0.9", missing.GetEntry(0)->host);
  EXPECT_EQ(8600, missing.GetEntry(0)->port);

  WriteText(dir_.File("empty.txt"), "");
  // Load returns 0 here as it does for the missing file, but a file that exists and is empty
  // clears the built-in entry.
  CServerPool empty(dir_.File("empty.txt").c_str(), 0, CServerPool::kKindV1);
  EXPECT_EQ(0, empty.Load());
  EXPECT_EQ(0, empty.GetCount());
}

TEST_F(ServerPoolTest, SessionPoolFallsBackToBuiltInButGlobalPoolStaysEmpty) {
  WriteText(dir_.File("servers.txt"), "");
  WriteText(dir_.File("stunv2.txt"), "x,h,8600\n");
  // CreateSessionPool reads the list itself, from servers.txt or stunv2.txt in the list folder
  // according to the kind. No Load or UpdateChecksum is needed before the entries and the sum are
  // used.
  CServerPool* session = CServerPool::CreateSessionPool(CServerPool::kKindV1);
  ASSERT_EQ(1, session->GetCount());
  EXPECT_STREQ("LumoConnect", session->GetEntry(0)->name);
  EXPECT_EQ(8500, session->GetEntry(0)->port);
  EXPECT_EQ(session->GetChecksum(), STUN_ServerRecordSum(*session->GetEntry(0)));
  // The new pool comes with one reference, so after this AddRef it takes two Releases to give it
  // up. The pointer must not be used after the last one.
  session->AddRef();
  session->Release();
  session->Release();

  CServerPool* session2 = CServerPool::CreateSessionPool(CServerPool::kKindV2);
  EXPECT_STREQ("x", session2->GetEntry(0)->name);
  EXPECT_EQ(dir_.File("stunv2.txt"), session2->GetFilePath());
  session2->Release();

  EXPECT_EQ(0, GetGlobalServerPool(CServerPool::kKindV1)->GetCount());
  EXPECT_EQ(GetGlobalServerPool(CServerPool::kKindV1), GetGlobalServerPool(CServerPool::kKindV1));
}

TEST_F(ServerPoolTest, ChecksumIsTheByteSumOfEachRecordsFirst364Bytes) {
  std::string path = dir_.File("servers.txt");
  // Both ports have two non-zero bytes, so each byte of the port shows in the sum. The records
  // give 335 and 255, together 590.
  WriteText(path, "a,h1,8500\nb,h2,258\n");
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  ASSERT_EQ(1, pool.Load());
  // 'h'+'1'+ (8500 = 0x2134 -> 0x34 + 0x21) + 'a', and 'h'+'2' + (258 -> 2 + 1) + 'b'.
  uint32_t expected = (104 + 49 + 0x34 + 0x21 + 97) + (104 + 50 + 2 + 1 + 98);
  EXPECT_EQ(expected, pool.UpdateChecksum());
  // Latency and load lie outside the summed bytes.
  pool.GetEntry(0)->latency = 12345;
  pool.GetEntry(0)->load = 99;
  EXPECT_EQ(expected, pool.UpdateChecksum());
  // The relay computes the same sum from the same list, independently.
  pool.GetEntry(0)->latency = 0;
  pool.GetEntry(0)->load = 0;
  EXPECT_EQ(expected, pool.GetChecksum());
}

// The id's bytes are added as signed characters: "abc" is 97 + 98 + 99 = 294, which picks slot 0
// of 3 or slot 2 of 4. A negative sum is taken as unsigned before the remainder; -23 mod 3 would
// otherwise be -2, which is no slot.
TEST_F(ServerPoolTest, PickServerForSystemByIdByteSum) {
  std::string path = dir_.File("servers.txt");
  struct Case {
    const char* id;
    int servers;
    const char* expectedName;
    const char* why;
  } cases[] = {
      {"abc", 3, "s0", "294 mod 3"},
      {"abc", 4, "s2", "294 mod 4"},
      {"a\xE9", 4, "s2", "97 - 23 = 74, mod 4"},
      {"\xE9", 3, "s2", "-23 read as 4294967273, mod 3"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < c.servers; ++i) text += "s" + std::to_string(i) + ",127.0.0." + std::to_string(i + 2) + ",8500\n";
    WriteText(path, text);
    CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
    ASSERT_EQ(1, pool.Load());
    STUNServerRecord* picked = pool.PickServerForSystem(c.id);
    ASSERT_NE(nullptr, picked) << c.why;
    EXPECT_STREQ(c.expectedName, picked->name) << c.why;
    // The pick also resolves the chosen server, so its address is ready for use.
    EXPECT_EQ(kSTUNAddrImageBytes, picked->resolved.length) << c.why;
  }
  WriteText(path, "");
  CServerPool empty(path.c_str(), 0, CServerPool::kKindV1);
  empty.Load();
  relaytest::LogCapture logs;
  EXPECT_EQ(nullptr, empty.PickServerForSystem("abc"));
  EXPECT_TRUE(logs.Contains("Error: No Servers"));
}

TEST_F(ServerPoolTest, SetEntryCountsNamedSlotsAndPicksByHashAndLabel) {
  CServerPool pool(dir_.File("p.txt").c_str(), 0, CServerPool::kKindV2);
  STUNServerRecord record;
  std::memset(&record, 0, sizeof(record));
  std::strcpy(record.host, "127.0.0.5");
  std::strcpy(record.name, "far");
  std::strcpy(record.label, "EU-west");
  record.latency = 80;
  pool.SetEntry(1, record);
  std::strcpy(record.name, "near");
  record.latency = 20;
  pool.SetEntry(2, record);
  EXPECT_EQ(3, pool.GetCount());  // slot 0 holds the built-in list
  // Only slots 0 to 31 exist, so the call leaves the pool as it was.
  pool.SetEntry(40, record);      // ignored
  EXPECT_EQ(3, pool.GetCount());
  // Part of a label is enough to match, and both entries match "EU". The result is the one with
  // latency 20, not 80; naming "far" overrides that.
  EXPECT_STREQ("near", pool.FindByLabel("EU", nullptr)->name);
  EXPECT_STREQ("far", pool.FindByLabel("EU", "far")->name);
  EXPECT_EQ(nullptr, pool.FindByLabel("US", nullptr));
  // The remainder runs over the two entries with this label, so 1 means the second of them, slot
  // 2. PickByAddrHash below counts all three slots, so there 1 means slot 1.
  EXPECT_STREQ("near", pool.PickByNameHash("a", "EU-west")->name);  // 97 mod 2
  uint8_t address[16] = {1};
  EXPECT_STREQ("far", pool.PickByAddrHash(address)->name);  // 1 mod 3
  pool.ClearResolved();
  EXPECT_EQ(0, pool.GetEntry(1)->resolved.length);
}

TEST_F(ServerPoolTest, ListIsReadFromDataFolderFirstThenBesideTheProgram) {
  std::string beside = dir_.File("beside.txt");
  WriteText(beside, "old,h,1\n");
  CServerPool pool(dir_.File("servers.txt").c_str(), 0, CServerPool::kKindV1);
  pool.SetReadFallbackPath(beside);
  ASSERT_EQ(1, pool.Load());
  EXPECT_STREQ("old", pool.GetEntry(0)->name);
  // Each Load looks for the main path anew, so the fallback stops counting as soon as this file
  // exists.
  WriteText(dir_.File("servers.txt"), "new,h,1\n");
  ASSERT_EQ(1, pool.Load());
  EXPECT_STREQ("new", pool.GetEntry(0)->name);
}

TEST_F(ServerPoolTest, SaveCreatesTheDataFolder) {
  std::string path = dir_.Path() + "/Karv Home Systems/servers.txt";
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  // Without a Load the pool still holds its built-in entry, and that is what gets written.
  ASSERT_EQ(1, pool.Save());
  EXPECT_EQ("LumoConnect,127.0.0.9,8500\n", ReadText(path));
}

}  // namespace
