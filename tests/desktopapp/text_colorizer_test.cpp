// The code editor's colourisers: each cell's palette entry for lines written from the
// colouring rules, in both theme modes, with the Lua state carried across lines; the
// controller's categories and their bad counts; the changed answer; the palette's ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktopapp.h"
#include "ktmsg.h"
#include "ktstring.h"
#include "text_colorizer.h"
#include "theme_palette.h"

namespace {

// One letter per palette entry the colourisers use.
const char kLetters[] = ".csnkKf?ybo";  // 30 .. 40
char LetterOf(uint32_t color) {
  for (int i = 0; i <= 10; ++i) {
    if (GetThemeColor(30 + i) == color) return kLetters[i];
  }
  return '!';
}
// In dark mode keys and default text share one colour: an expected 'y' reads as '.'.
std::string Normalised(const std::string& expected) {
  std::string out;
  for (char c : expected) {
    const int index = static_cast<int>(std::string(kLetters).find(c));
    out.push_back(LetterOf(GetThemeColor(30 + index)));
  }
  return out;
}

std::vector<TextCell> Cells(const std::string& text) {
  std::vector<TextCell> cells(text.size());
  for (size_t i = 0; i < text.size(); ++i) cells[i].ch = static_cast<uint8_t>(text[i]);
  return cells;
}

// Colours the lines as the editor does (Reset, then each line in order).
std::vector<std::string> Colour(CTextColorizer* colorizer, const std::vector<std::string>& lines) {
  colorizer->Reset();
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::vector<TextCell> cells = Cells(line);
    colorizer->Colorize(cells.data(), static_cast<int>(cells.size()));
    std::string letters;
    for (const TextCell& c : cells) letters.push_back(LetterOf(c.color));
    out.push_back(letters);
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  bool validLua = false;  // a whole chunk luac accepts (the others are fragments)
};

const Case kJSONCases[] = {
    {"object", {R"({"a": 1, "b": "x"})"}, {"byyyo.no.yyyo.sssb"}},
    {"escaped quote, unterminated", {R"(["a\"b", "c)"}, {"bsssssso.ss"}},
    {"numbers and literals", {"[-1.5e+3, true, null, 2E5, -x]"}, {"bnnnnnnno.kkkko.kkkko.nnno...b"}},
    {"key with blanks before the colon", {R"(  "k" :{})"}, {"..yyy.obb"}},
};

const Case kLuaCases[] = {
    {"dashes in a string", {R"(s = "a -- b" -- c)"}, {"..o.ssssssss.cccc"}, true},
    {"long string of level 2", {"x = [==[a]]b]==] y"}, {"..o.ssssssssssss.."}},
    {"block comment over four lines",
     {"a = 1 --[[ start", "local x", "end", "]] y = 2"},
     {"..o.n.cccccccccc", "ccccccc", "ccc", "cc...o.n"}, true},
    {"level 1 closed only by level 1", {"--[=[ a", "]] b", "]=] c"}, {"ccccccc", "cccc", "ccc.."}},
    {"string continued by a backslash", {R"(s = "ab\)", R"(cd" .. x)"}, {"..o.ssss", "sss.oo.."}, true},
    {"string continued by \\z", {R"(s = 'a\z)", "b' x"}, {"..o.ssss", "ss.."}},
    {"an unterminated string ends with its line", {R"(s = "ab)", "x"}, {"..o.sss", "."}},
    {"numbers", {"t1 = 0x1F + 2.5e-3 + t1[1]"}, {"...o.nnnn.o.nnnnnn.o...b.b"}, true},
    {"keywords", {"local t = {a=nil} for k in pairs(t) do end"},
     {"kkkkk...o.b.okkkb.KKK...oo.fffffb.b.KK.KKK"}, true},
    {"no keywords on a commented line", {"if x then return nil end -- done"},
     {".........................ccccccc"}, true},
    {"operators and pairs", {"a.b ~= c .. d >= #e"}, {".o..oo...oo...oo.o."}},
    {"a block comment is no line comment", {"--[[x]] if"}, {"ccccccc.KK"}},
};

class ColorizerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { SetThemeMode(GetParam()); }
  void TearDown() override { SetThemeMode(kThemeDark); }
};

TEST_P(ColorizerTest, JSONCells) {
  CTextColorizerJSON json;
  for (const Case& c : kJSONCases) {
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(Normalised(e));
    EXPECT_EQ(Colour(&json, c.lines), expected) << c.name;
  }
}

TEST_P(ColorizerTest, LuaCellsWithStateAcrossLines) {
  CTextColorizerLua lua;
  for (const Case& c : kLuaCases) {
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(Normalised(e));
    EXPECT_EQ(Colour(&lua, c.lines), expected) << c.name;
  }
}

// The fixtures written as whole Lua chunks are Lua: luac5.4 -p accepts them.
TEST(ColorizerFixtures, ValidLuaFixturesCompile) {
  int checked = 0;
  for (const Case& c : kLuaCases) {
    if (!c.validLua) continue;
    const std::string path = ::testing::TempDir() + "/fixture.lua";
    std::ofstream out(path);
    for (const std::string& line : c.lines) out << line << "\n";
    out.close();
    const int status = std::system(("luac5.4 -p '" + path + "' 2>&1").c_str());
    EXPECT_EQ(status, 0) << c.name << " (luac5.4 is in the package lua5.4)";
    ++checked;
  }
  EXPECT_EQ(checked, 6);
}

INSTANTIATE_TEST_SUITE_P(BothModes, ColorizerTest, ::testing::Values(kThemeDark, kThemeLight));

TEST(ThemePalette, EntriesOfBothModesAndMagentaOutside) {
  EXPECT_EQ(GetThemeColorOf(kThemeLight, 32), 0x001515A3u);
  EXPECT_EQ(GetThemeColorOf(kThemeDark, 39), 0x0000D7FFu);
  EXPECT_EQ(GetThemeColorOf(7, 40), 0x00D4D4D4u);  // not 1: dark
  for (int index : {-1, 42, 1000}) EXPECT_EQ(GetThemeColorOf(kThemeLight, index), 0x00FF00FFu);
}

CKTMSG Categories(const std::vector<std::pair<uint32_t, std::vector<const char16_t*>>>& cats,
                  int32_t countOverride = -2) {
  CKTMSG msg(0, 20185, 64, 0);
  msg.WriteI32(countOverride != -2 ? countOverride : static_cast<int32_t>(cats.size()));
  for (const auto& cat : cats) {
    msg.WriteI32(static_cast<int32_t>(cat.first));
    msg.WriteI32(static_cast<int32_t>(cat.second.size()));
    for (const char16_t* w : cat.second) msg.WriteString(CKTString(w));
  }
  msg.Rewind();
  return msg;
}

// The controller's words take its colours after the built-in ones; the theme change keeps
// them; SetCategoryColor changes the first category of an id.
TEST(ColorizerCategories, ControllerWordsKeepTheirColours) {
  CTextColorizerLua lua;
  CKTMSG msg = Categories({{0x0000FF, {u"print", u"end"}}, {0x00FF00, {u"self"}}});
  EXPECT_EQ(lua.ReadCategories(&msg), 2);
  EXPECT_EQ(lua.GetCategoryCount(), 10);
  std::vector<TextCell> cells = Cells("print(self) end");
  lua.Colorize(cells.data(), static_cast<int>(cells.size()));
  EXPECT_EQ(cells[0].color, 0x0000FFu);
  EXPECT_EQ(cells[6].color, 0x00FF00u);
  EXPECT_EQ(cells[12].color, GetThemeColor(35)) << "the built-in category comes first";
  SetThemeMode(kThemeLight);
  lua.SetDefaultColors();
  EXPECT_EQ(lua.GetDefaultColor(), GetThemeColor(30));
  EXPECT_EQ(lua.GetCategory(8)->GetColor(), 0x0000FFu);
  EXPECT_EQ(lua.GetCategory(0)->GetColor(), GetThemeColor(35));
  lua.SetCategoryColor(CColorizerCat::kControllerId, 0x123456);
  EXPECT_EQ(lua.GetCategory(8)->GetColor(), 0x123456u);
  EXPECT_EQ(lua.GetCategory(9)->GetColor(), 0x00FF00u);
  SetThemeMode(kThemeDark);
}

// 40 categories: 32 kept in all, the rest read and skipped. Negative or oversized counts
// drop the whole block.
TEST(ColorizerCategories, TooManyAndBadCounts) {
  CTextColorizerJSON json;
  std::vector<std::pair<uint32_t, std::vector<const char16_t*>>> forty(40, {1, {u"w"}});
  CKTMSG many = Categories(forty);
  EXPECT_EQ(json.ReadCategories(&many), 29);
  EXPECT_EQ(json.GetCategoryCount(), 32);

  CTextColorizerJSON fresh;
  CKTMSG negative = Categories({}, -1);
  EXPECT_EQ(fresh.ReadCategories(&negative), -1);
  CKTMSG huge = Categories({{1, {u"a"}}}, 1000000);
  EXPECT_EQ(fresh.ReadCategories(&huge), -1);
  CKTMSG words(0, 20185, 64, 0);
  words.WriteI32(1);
  words.WriteI32(5);
  words.WriteI32(0x7fffffff);  // word count past the bytes
  words.Rewind();
  EXPECT_EQ(fresh.ReadCategories(&words), -1);
  CKTMSG shortWords = Categories({{1, {u"a"}}});
  shortWords.Rewind();
  shortWords.WriteI32(1);
  shortWords.WriteI32(1);
  shortWords.WriteI32(2);  // two words promised, one there
  shortWords.WriteString(CKTString(u"a"));
  shortWords.Rewind();
  EXPECT_EQ(fresh.ReadCategories(&shortWords), -1);
  EXPECT_EQ(fresh.GetCategoryCount(), 3);
}

// Colorize answers whether a cell changed; a word of 1,024 characters is no keyword even
// where its tail is one; bytes above 127 are no word characters.
TEST(ColorizerWords, ChangedAnswerLongRunsAndHighBytes) {
  CTextColorizerLua lua;
  std::vector<TextCell> cells = Cells("local x");
  EXPECT_EQ(lua.Colorize(cells.data(), 7), 1);
  lua.Reset();
  EXPECT_EQ(lua.Colorize(cells.data(), 7), 0);
  std::string word(1021, 'x');
  word += "end";
  std::vector<TextCell> longRun = Cells(word + " end");
  lua.Reset();
  lua.Colorize(longRun.data(), static_cast<int>(longRun.size()));
  EXPECT_EQ(longRun[1022].color, lua.GetDefaultColor());
  EXPECT_EQ(longRun[1025].color, GetThemeColor(35));
  std::vector<TextCell> high = Cells("\xE9" "end\xFF");
  lua.Colorize(high.data(), 5);
  EXPECT_EQ(high[1].color, GetThemeColor(35));
  EXPECT_EQ(high[0].color, lua.GetDefaultColor());
  EXPECT_EQ(lua.Colorize(nullptr, 0), 0);
}

}  // namespace
