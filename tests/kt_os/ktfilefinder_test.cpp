/*
 * Checks a folder listing that yields one entry per call, filtered by a wildcard pattern. The
 * fixture builds a small folder with plain files, a dot file, a subfolder and a symbolic link. The
 * tests compare names, flags, sizes and times against it, and rebuild full paths from the entries.
 * Results are gathered into maps because a folder's order is not fixed.
 */
#include "ktfilefinder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "test_support.h"

namespace {

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII names used here.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class FileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.File("a.txt")) << "12345";
    std::ofstream(dir_.File("B.TXT")) << "1";
    std::ofstream(dir_.File("noext")) << "";
    std::ofstream(dir_.File(".hidden")) << "";
    mkdir(dir_.File("sub").c_str(), 0700);
    std::ofstream(dir_.File("sub/inner.txt")) << "";
    // A link to a folder outside is listed as the link itself, never entered.
    symlink("/", dir_.File("root-link").c_str());
  }
  std::map<std::string, uint32_t> ListAll(const std::string& folder, const char* pattern) {
    CKTFileFinder finder(folder.c_str(), pattern);
    std::map<std::string, uint32_t> found;
    KTFileFinderEntry entry;
    while (finder.FindNext(&entry)) found[Narrow(entry.name)] = entry.flags;
    EXPECT_FALSE(finder.FindNext(&entry));  // stays at the end
    return found;
  }

  kttest::TempDir dir_;
};

TEST_F(FileFinderTest, ListsEveryEntryWithItsFlags) {
  // Value 2 marks a folder and value 1 a name that does not start with a dot. So "sub" is 3, ".."
  // is 2 and ".hidden" is 0. The link to "/" is 1, without the folder value.
  std::map<std::string, uint32_t> expected = {
      {".", 2}, {"..", 2}, {".hidden", 0}, {"a.txt", 1}, {"B.TXT", 1},
      {"noext", 1}, {"sub", 3}, {"root-link", 1}};
  EXPECT_EQ(ListAll(dir_.Path(), "*.*"), expected);
  EXPECT_EQ(ListAll(dir_.Path(), "*.txt"), (std::map<std::string, uint32_t>{{"a.txt", 1}, {"B.TXT", 1}}));
  EXPECT_EQ(ListAll(dir_.Path(), "?.TxT").size(), 2u);
  // A folder inside the pattern moves the search there, but the entry's name comes back without
  // it.
  EXPECT_EQ(ListAll(dir_.Path(), "sub/*.txt"), (std::map<std::string, uint32_t>{{"inner.txt", 1}}));
  EXPECT_TRUE(ListAll(dir_.Path(), "*.jpg").empty());
  EXPECT_TRUE(ListAll(dir_.File("missing"), "*.*").empty());
}

TEST_F(FileFinderTest, FindNextFileSkipsFoldersAndDotNames) {
  CKTFileFinder finder(dir_.Path().c_str(), "*", 7);
  EXPECT_EQ(finder.GetOption(), 7);
  std::map<std::string, uint32_t> sizes;
  KTFileFinderEntry entry;
  while (finder.FindNextFile(&entry)) {
    EXPECT_TRUE(CKTFileFinder::IsNamedEntry(entry));
    EXPECT_FALSE(CKTFileFinder::IsDirectoryEntry(entry));
    sizes[Narrow(entry.name)] = entry.size;
  }
  // The link's size is 1, the length of its target text "/", so it describes the link and not the
  // folder behind it.
  EXPECT_EQ(sizes, (std::map<std::string, uint32_t>{{"a.txt", 5}, {"B.TXT", 1}, {"noext", 0}, {"root-link", 1}}));
}

TEST_F(FileFinderTest, TrailingSeparatorsAreTrimmedAndPathsJoinedOnce) {
  for (std::string suffix : {"/", "\\", "//", "/\\"}) {
    CKTFileFinder finder((dir_.Path() + suffix).c_str(), u"a.txt");
    KTFileFinderEntry entry;
    ASSERT_TRUE(finder.FindNext(&entry)) << suffix;
    CKTString path;
    finder.GetPath(&path, &entry);
    EXPECT_TRUE(path.Equals((dir_.Path() + "/a.txt").c_str())) << suffix;
    // A null entry must clear the path left by the previous call.
    finder.GetPath(&path, nullptr);
    EXPECT_TRUE(path.IsEmpty());
  }
}

TEST_F(FileFinderTest, LastWriteTimeIsUtcCalendar) {
  std::string path = dir_.File("a.txt");
  // The second element is the modification time; the first sets the access time.
  struct timespec times[2] = {{0, 0}, {1709251199, 0}};  // 2024-02-29 23:59:59 UTC, a Thursday
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  CKTFileFinder finder(dir_.Path().c_str(), "a.txt");
  KTFileFinderEntry entry;
  ASSERT_TRUE(finder.FindNext(&entry));
  EXPECT_EQ(entry.lastWrite.year, 2024);
  EXPECT_EQ(entry.lastWrite.month, 2);
  EXPECT_EQ(entry.lastWrite.day, 29);
  // Thursday is 4 because this field counts from Sunday as 0, unlike the weekday in file time
  // records, which counts from Monday.
  EXPECT_EQ(entry.lastWrite.dayOfWeek, 4);
  EXPECT_EQ(entry.lastWrite.hour, 23);
  EXPECT_EQ(entry.lastWrite.second, 59);
}

}  // namespace
