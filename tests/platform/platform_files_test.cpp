// The file-system layer under the file classes: data folders, wildcard matching and
// the text conversions at the OS boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_data_folder.h"
#include "folder_listing.h"
#include "path_text.h"
#include "test_support.h"

namespace {

using kttest::ScopedEnv;

// HOME stays fixed while only XDG_DATA_HOME varies: an absolute value is the base, and an empty or
// relative one falls back to .local/share under HOME.
TEST(AppDataFolderTest, FollowsTheXdgRules) {
  ScopedEnv home("HOME", "/home/tester");
  {
    // The trailing slash has to be absorbed when the folder is joined, or the exact comparison
    // would see two slashes after "/data".
    ScopedEnv data("XDG_DATA_HOME", "/data/");
    EXPECT_EQ(platform::AppDataFolder(), "/data/Karv Home Systems/Karv Connect Pro");
    EXPECT_EQ(platform::CacheFolder(), "/data/Karv Home Systems/Karv Connect Pro/CACHE");
  }
  for (const char* ignored : {"", "relative/path"}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(platform::AppDataFolder(), "/home/tester/.local/share/Karv Home Systems/Karv Connect Pro") << ignored;
  }
}

TEST(AppDataFolderTest, EnsureFolderTreeCreatesParents) {
  kttest::TempDir dir;
  std::string deep = dir.File("a/b c/d");
  EXPECT_TRUE(platform::EnsureFolderTree(deep));
  // The whole tree exists by now, and an existing folder counts as success, so callers may repeat
  // the call.
  EXPECT_TRUE(platform::EnsureFolderTree(deep));
  EXPECT_FALSE(platform::EnsureFolderTree(""));
}

TEST(WildcardTest, MatchesLikeAFindFirstPattern) {
  // "*.*" also takes names without a dot, and "x.*" takes plain "x"; letter case is ignored. A
  // pattern has to use up the whole name: "*a*b" fails on "xxaxxbxx" because "xx" follows the last
  // b.
  const struct { const char* pattern; const char* name; bool match; } cases[] = {
      {"*.*", "noext", true},          {"*.*", ".", true},         {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},   {"a?c", "abc", true},       {"a?c", "ac", false},
      {"*", "", true},                 {"*a*b*", "xxaxxbxx", true}, {"*a*b", "xxaxxbxx", false},
      {"exact.bin", "EXACT.BIN", true}, {"x.*", "x", true},          {"x.*", "y", false},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(platform::MatchesWildcard(entry.pattern, entry.name), entry.match)
        << entry.pattern << " / " << entry.name;
  }
  // A long pattern of stars against a long name stays fast (no exponential backtracking).
  EXPECT_FALSE(platform::MatchesWildcard(std::string(200, '*') + "b", std::string(5000, 'a')));
}

TEST(PathTextTest, ConvertsAtTheBoundary) {
  EXPECT_EQ(platform::Latin1ToUtf8("caf\xe9", 4), "caf\xc3\xa9");
  // 0xD83D and 0xDE00 pair up as U+1F600, four bytes in UTF-8. The closing 0xDC00 has no high
  // surrogate before it and becomes U+FFFD, the bytes ef bf bd.
  const char16_t wide[] = {u'a', 0x20AC, 0xD83D, 0xDE00, 0xDC00};
  EXPECT_EQ(platform::Utf16ToUtf8(wide, 5), "a\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(platform::Utf8ToUtf16("a\xe2\x82\xac\xf0\x9f\x98\x80", 8),
            std::u16string({u'a', 0x20AC, 0xD83D, 0xDE00}));
  // Truncated, overlong and surrogate encodings are replaced byte by byte.
  EXPECT_EQ(platform::Utf8ToUtf16("\xe2\x82", 2), std::u16string({0xFFFD, 0xFFFD}));
  EXPECT_EQ(platform::Utf8ToUtf16("\xc0\x80", 2), std::u16string({0xFFFD, 0xFFFD}));
  // These three bytes would decode to the surrogate U+D800, which UTF-8 forbids, so each one
  // yields its own U+FFFD.
  EXPECT_EQ(platform::Utf8ToUtf16("\xed\xa0\x80", 3), std::u16string({0xFFFD, 0xFFFD, 0xFFFD}));
}

}  // namespace
