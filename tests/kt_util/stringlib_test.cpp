/*
 * Exercises CStringLib, a table of texts keyed by name and number, together with the free
 * functions for the process-wide table, speech locales and newline escapes. Tests fill a local
 * table through AddOrSet, then look entries up, sort them or check them. The process-wide table is
 * separate state that outlives a test unless released, so the test using it releases it at both
 * ends.
 */
#include "stringlib.h"

#include <gtest/gtest.h>

#include <string>

#include "report_capture.h"

namespace {

class StringLibTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the count starts afresh there. A test that checks
  // it row by row has to call Reset itself.
  kttest::ReportCapture reports_;
};

// Works on a copy so that nothing GetNarrow does to its object reaches the entry, whose IsWide is
// checked after this call.
std::string NarrowOf(const CKTString& text) {
  CKTString copy(text);
  return copy.GetNarrow();
}

TEST_F(StringLibTest, FindByNameTakesTheDefaultOfAdjacentEntries) {
  CStringLib lib;
  lib.AddOrSet("Other", 0, CKTString("x"));
  lib.AddOrSet("Title", 4, CKTString("four"));
  // The entry numbered 0 is the default. It sits between 4 and 7 to show that the search goes past
  // the first match, and without it the result is null, not another number.
  lib.AddOrSet("Title", 0, CKTString("default"));
  lib.AddOrSet("Title", 7, CKTString("seven"));
  XStringPair* found = lib.FindByName("Title");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetId(), 0);
  EXPECT_EQ(NarrowOf(*found->GetText()), "default");
  EXPECT_EQ(lib.FindByName("title"), nullptr);  // exact names only

  CStringLib withoutDefault;
  withoutDefault.AddOrSet("Title", 4, CKTString("four"));
  withoutDefault.AddOrSet("Title", 7, CKTString("seven"));
  EXPECT_EQ(withoutDefault.FindByName("Title"), nullptr);
}

TEST_F(StringLibTest, AddOrSetReplacesOnlyTheSameNameAndId) {
  CStringLib lib;
  lib.AddOrSet("Key", 3, CKTString("old"));
  lib.AddOrSet("Key", 3, CKTString(u"new"));
  lib.AddOrSet("Key", 4, CKTString("other"));
  EXPECT_EQ(lib.GetCount(), 2);
  EXPECT_EQ(NarrowOf(*lib.Find("Key", 3, true)->GetText()), "new");
  // Two adds with the same name and number made one entry, so the count is 2 and index 2 is the
  // first one out of range.
  EXPECT_EQ(lib.GetAt(2), nullptr);
  EXPECT_EQ(lib.GetAt(-1), nullptr);
}

TEST_F(StringLibTest, CapacityGrowsPastTheRequestInStepsOf32) {
  CStringLib lib;
  lib.AddOrSet("a", 0, CKTString("a"));
  EXPECT_EQ(lib.GetCapacity(), 32);
  StringLibHeader header;
  header.languageIndex = 4;
  header.entryCount = 32;
  lib.BeginLoad(header);
  EXPECT_EQ(lib.GetCount(), 0);
  // Capacity becomes the next multiple of 32 above the request, even when the request is itself a
  // multiple: 1 gives 32, 32 gives 64 and 65 gives 96. The header's entry count only reserves
  // room, so the table is still empty.
  EXPECT_EQ(lib.GetCapacity(), 64);
  EXPECT_EQ(lib.GetCodePage(), 1251);
  for (int i = 0; i < 65; ++i) lib.AddOrSet("k", i, CKTString("v"));
  EXPECT_EQ(lib.GetCount(), 65);
  EXPECT_EQ(lib.GetCapacity(), 96);
  lib.Clear();
  EXPECT_EQ(lib.GetCount(), 0);
  EXPECT_EQ(lib.GetCapacity(), 0);
}

TEST_F(StringLibTest, GetTextFallsBackToCaseInsensitiveNames) {
  CStringLib lib;
  lib.AddOrSet("Door Open", 12, CKTString("T\xfcr offen"));
  CKTString target;
  // The result is the text's length in characters, and 0 means not found.
  EXPECT_EQ(lib.GetText("Door Open", 12, target, true), 9);
  EXPECT_TRUE(target.IsWide());
  EXPECT_EQ(lib.GetText("door open", 12, target, true), 0);
  EXPECT_EQ(lib.GetText("door open", 12, target, false), 9);
  EXPECT_EQ(NarrowOf(target), "T\xfcr offen");
  EXPECT_EQ(lib.GetText("door open", 13, target, false), 0);

  lib.AddOrSet("Door Open", 0, CKTString("Door"));
  EXPECT_EQ(lib.GetTextByName("Door Open", target), 4);
  // SetText takes no number; it changes the entry that GetTextByName reads, so the length goes
  // from 4 to 5.
  lib.SetText("Door Open", CKTString("Porte"));
  EXPECT_EQ(lib.GetTextByName("Door Open", target), 5);
  EXPECT_EQ(NarrowOf(target), "Porte");
}

TEST_F(StringLibTest, PlaceholderCheck) {
  CStringLib lib;
  const struct {
    const char* name;
    int id;
    const char16_t* text;
    int result;
    const char* stored;
    int reports;
    const char* why;
  } cases[] = {
      {"%d lights on", 1, u"%d Lichter an", 0, "%d Lichter an", 0, "kept"},
      {"%s of %d", 2, u"%s von %d", 0, "%s von %d", 0, "kept, two"},
      {"%d lights on", 3, u"Lichter an", 1, "%d lights on", 1, "dropped %d"},
      {"%d of %s", 4, u"%s von %d", 1, "%d of %s", 1, "swapped"},
      {"100%", 5, u"100", 0, "100", 0, "a '%' at the end is no placeholder"},
      {"%d lights on", 1803, u"Lichter an", 1, "Lichter an", 0, "exempt id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reports_.Reset();
    lib.AddOrSet(c.name, c.id, CKTString(c.text));
    XStringPair* entry = lib.Find(c.name, c.id, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(lib.CheckPlaceholders(entry), c.result);
    EXPECT_EQ(NarrowOf(*entry->GetText()), c.stored);
    EXPECT_TRUE(entry->GetText()->IsWide());  // a wide translation stays wide
    EXPECT_EQ(reports_.AssertionCount(), c.reports);
  }
  // From here one count covers both checks, so the single report expected at the end belongs to
  // the second; the doubled '%' raises none.
  reports_.Reset();
  lib.AddOrSet("%d%%", 9, CKTString("%d%% fertig"));
  EXPECT_EQ(lib.CheckPlaceholders(lib.Find("%d%%", 9, true)), 0);
  lib.AddOrSet("%d left", 10, CKTString("restant"));
  XStringPair* narrowEntry = lib.Find("%d left", 10, true);
  EXPECT_EQ(lib.CheckPlaceholders(narrowEntry), 1);
  EXPECT_FALSE(narrowEntry->GetText()->IsWide());
  EXPECT_EQ(reports_.AssertionCount(), 1);
}

TEST_F(StringLibTest, LanguageCodePagesAndTheProcessWideTable) {
  // Row order matters: 8 and -1 expect 936 only because the row for 5 ran before them.
  const struct {
    int index;
    int codePage;
  } cases[] = {{0, 1250}, {3, 1250}, {7, 1250}, {4, 1251}, {5, 936}, {8, 936}, {-1, 936}};
  CStringLib lib;
  EXPECT_EQ(lib.GetCodePage(), 1252);
  for (const auto& c : cases) {
    lib.SetLanguage(c.index);  // out-of-range indexes keep the previous code page
    EXPECT_EQ(lib.GetCodePage(), c.codePage) << c.index;
  }

  // Clears any table left by an earlier test, so that IsChinese is asked with no table present.
  ReleaseStringLib();
  EXPECT_FALSE(IsChinese());
  CreateStringLib();
  CStringLib* first = GetStringLib();
  CreateStringLib();
  EXPECT_EQ(GetStringLib(), first);
  first->SetLanguage(5);
  EXPECT_TRUE(IsChinese());
  ReleaseStringLib();
  EXPECT_EQ(GetStringLib(), nullptr);
  ReleaseStringLib();

  EXPECT_STREQ(GetSpeechLocale(5), "cmn-CN");
  EXPECT_STREQ(GetSpeechLocale(7), "en-GB");
  EXPECT_STREQ(GetSpeechLocale(2), "en-US");
  EXPECT_STREQ(GetSpeechLocale(99), "en-US");
}

TEST_F(StringLibTest, SortingAndResetToKeys) {
  CStringLib lib;
  // Two entries share number 2 and are added as b, then a, so insertion order can't pass for the
  // tie-break by name.
  lib.AddOrSet("b", 2, CKTString("x"));
  lib.AddOrSet("a", 2, CKTString("x"));
  lib.AddOrSet("c", 1, CKTString("x"));
  lib.SortById(false);
  EXPECT_STREQ(lib.GetAt(0)->GetName(), "c");
  EXPECT_STREQ(lib.GetAt(1)->GetName(), "a");
  EXPECT_STREQ(lib.GetAt(2)->GetName(), "b");
  lib.SortById(true);
  EXPECT_STREQ(lib.GetAt(0)->GetName(), "b");
  EXPECT_STREQ(lib.GetAt(2)->GetName(), "c");
  // The flag works the other way round from SortById: true sorts names upwards, while there it
  // sorts numbers downwards.
  lib.SortByName(true);
  EXPECT_STREQ(lib.GetAt(0)->GetName(), "a");
  lib.SortByName(false);
  EXPECT_STREQ(lib.GetAt(0)->GetName(), "c");
  lib.ResetTextsToKeys();
  EXPECT_EQ(NarrowOf(*lib.GetAt(0)->GetText()), "c");
}

TEST_F(StringLibTest, UnescapeNewlinesInEitherMode) {
  // The text holds two backslashes before the last n. The first one stays and the second forms the
  // newline, so a doubled backslash is no escape.
  CKTString narrow("a\\nb\\\\n");
  UnescapeNewlines(narrow);
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_EQ(std::string(narrow.GetNarrow()), "a\nb\\\n");
  CKTString wide(u"\u4e2d\\nb");
  UnescapeNewlines(wide);
  ASSERT_TRUE(wide.IsWide());
  EXPECT_EQ(wide.GetLength(), 3);
  EXPECT_EQ(wide.GetAt(1), '\n');
}

}  // namespace
