// The colourisers against an independent lexer: pygments over lua-penlight's sources
// (about 14,000 lines) and over JSON that Python's json module wrote. Lua: each cell's class
// (comment, string, number, other) matches, except the digits of a name and what follows
// them up to the next operator, which the number pass skips (t1[1]). JSON: keys 38,
// strings 32, numbers 33, constants 34, brackets 39, ':' and ',' 40.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktopapp.h"
#include "text_colorizer.h"
#include "theme_palette.h"

namespace {

constexpr const char* kPenlight = "/usr/share/lua/5.4/pl";

// Returns the command's whole output, zero bytes included, as each chunk is appended by length. A
// pipe that cannot be opened gives an empty string and the exit status is not looked at, so the
// tests check the amount of output instead.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A final newline adds no empty line: "a\nb\n" gives two lines. Source and classes both go through
// here, so their counts can be compared.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Script() { return std::string(KT_SOURCE_DIR) + "/tests/desktopapp/oracle/pygments_classes.py"; }

// Turns a cell's colour back into the oracle's letter, which works only while the three theme
// colours differ from each other and from the rest.
char OurClass(uint32_t color) {
  if (color == GetThemeColor(31)) return 'c';
  if (color == GetThemeColor(32)) return 's';
  if (color == GetThemeColor(33)) return 'n';
  return '.';
}

// Brackets and blanks are not in this set, so a skipped stretch runs on across them.
bool IsOperatorChar(char c) { return std::string("+-*/%^=<>:;.,#~&|").find(c) != std::string::npos; }
bool IsNameChar(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }

TEST(ColorizerOracle, LuaOfPenlightAgainstPygments) {
  SetThemeMode(kThemeLight);  // 31-33 are distinct from 30 and 40 in both modes
  DIR* dir = opendir(kPenlight);
  ASSERT_NE(dir, nullptr) << kPenlight << " is missing: install the package lua-penlight";
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lua") == 0) files.push_back(name);
  }
  closedir(dir);
  ASSERT_GT(files.size(), 10u);
  // One interpreter for all files: its start-up is most of the cost.
  std::string command = "python3 '" + Script() + "' lua";
  for (const std::string& file : files) command += " '" + std::string(kPenlight) + "/" + file + "'";
  // Error output is merged in, so a Python failure appears in the message of the size check below.
  const std::string all = Capture(command + " 2>&1");
  std::vector<std::string> perFile;
  // A zero byte ends each file's classes; anything after the last one is left out.
  for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    perFile.push_back(all.substr(start, end - start));
  }
  // Must stop the test here, because perFile is indexed by file number below.
  ASSERT_EQ(perFile.size(), files.size()) << all.substr(0, 300) << " (python3-pygments installed?)";
  int lines = 0;
  int mismatches = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string& file = files[f];
    const std::string path = std::string(kPenlight) + "/" + file;
    const std::string& classes = perFile[f];
    std::ifstream in(path, std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const std::vector<std::string> text = Lines(source.str());
    const std::vector<std::string> theirs = Lines(classes);
    ASSERT_EQ(text.size(), theirs.size()) << file << ": " << classes.substr(0, 200)
                                          << " (python3-pygments installed?)";
    // One colouriser takes a file's lines in order, so a comment or string that spans lines can
    // carry over; a new one per file keeps that from reaching the next file.
    CTextColorizerLua lua;
    lua.Reset();
    for (size_t l = 0; l < text.size(); ++l) {
      const std::string& line = text[l];
      std::vector<TextCell> cells(line.size());
      for (size_t i = 0; i < line.size(); ++i) cells[i].ch = static_cast<uint8_t>(line[i]);
      lua.Colorize(cells.data(), static_cast<int>(cells.size()));
      ++lines;
      bool skipping = false;
      for (size_t i = 0; i < line.size(); ++i) {
        // Starts at a digit right after a letter or underscore. In "t1[1]" it starts at the first
        // 1 and still holds at the second; in "x2 = 5" the equals sign ends it, so the 5 must be
        // coloured as a number.
        if (std::isdigit(static_cast<unsigned char>(line[i])) && i > 0 && IsNameChar(line[i - 1])) skipping = true;
        if (skipping && IsOperatorChar(line[i])) skipping = false;
        // A missing column or another letter counts as plain text.
        char want = theirs[l].size() > i ? theirs[l][i] : '.';
        if (want != 'c' && want != 's' && want != 'n') want = '.';
        const char got = OurClass(cells[i].color);
        // The allowance goes one way: inside a skipped stretch only a number left plain is
        // accepted, and a wrong comment or string colour still fails.
        if (got == want || (skipping && want == 'n' && got == '.')) continue;
        // The first ten are printed in full; the total is checked at the end.
        if (++mismatches <= 10) {
          ADD_FAILURE() << file << ":" << l + 1 << " column " << i << ": ours " << got << ", pygments "
                        << want << "\n  " << line << "\n  " << theirs[l];
        }
        // One wrong cell often shifts the rest of its line, so a line counts once at most.
        break;
      }
    }
  }
  // Keeps the test from passing on a nearly empty set of sources.
  EXPECT_GT(lines, 10000);
  EXPECT_EQ(mismatches, 0);
  // The mode is shared by the whole process, so it goes back to dark for the tests that follow.
  SetThemeMode(kThemeDark);
}

TEST(ColorizerOracle, JSONOfPythonAgainstPygments) {
  SetThemeMode(kThemeLight);
  // Covers a string with escaped quotes, a negative number with an exponent, nesting, the three
  // constants and an empty object; the indent spreads them over many lines.
  const std::string json = Capture(
      "python3 -c 'import json; print(json.dumps({\"name\": \"a \\\"b\\\" c\", \"n\": -12.5e-3, "
      "\"list\": [1, 2, {\"deep\": None}], \"ok\": True, \"no\": False, \"empty\": {}}, indent=2))'");
  const std::string path = ::testing::TempDir() + "/oracle.json";
  std::ofstream(path) << json;
  std::string classes = Capture("python3 '" + Script() + "' json '" + path + "' 2>&1");
  // The script ends its output with a zero byte, which would otherwise count as part of a line or
  // as one more line.
  if (!classes.empty() && classes.back() == '\0') classes.pop_back();
  const std::vector<std::string> theirs = Lines(classes);
  const std::vector<std::string> text = Lines(json);
  // Too few lines mean that Python wrote no usable JSON, and the loop would then have little or
  // nothing to compare.
  ASSERT_GT(text.size(), 10u) << json;
  ASSERT_EQ(text.size(), theirs.size()) << "python3-pygments installed?";
  // Position k in the letters picks the theme index at the same place below, so both must keep one
  // order: 'k' is 38 and 'p' is 40. A letter not listed expects index 30.
  const std::string letters = "ksnlbp";
  const int indices[] = {38, 32, 33, 34, 39, 40};
  // Used for all lines in order, without a reset between them.
  CTextColorizerJSON colorizer;
  for (size_t l = 0; l < text.size(); ++l) {
    std::vector<TextCell> cells(text[l].size());
    for (size_t i = 0; i < cells.size(); ++i) cells[i].ch = static_cast<uint8_t>(text[l][i]);
    colorizer.Colorize(cells.data(), static_cast<int>(cells.size()));
    for (size_t i = 0; i < cells.size(); ++i) {
      const size_t k = letters.find(theirs[l][i]);
      const uint32_t want = GetThemeColor(k == std::string::npos ? 30 : indices[k]);
      EXPECT_EQ(cells[i].color, want) << "line " << l + 1 << " column " << i << ": " << text[l];
    }
  }
  SetThemeMode(kThemeDark);
}

}  // namespace
