/*
 * Colours an array of text cells in ordered passes. Most passes paint only cells still in the
 * default colour, so an earlier pass wins over a later one. Colorize takes a snapshot of the
 * colours, runs the passes and returns 1 when a cell ended up different. The words to look up lie
 * in categories, filled by the constructors or from a message by ReadCategories. The Lua
 * colouriser also carries open long brackets and continued strings from one call to the next, so
 * lines must be given in order, with Reset before a new text.
 */
#include "text_colorizer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktstring.h"
#include "theme_palette.h"

namespace {

constexpr int kTextStep = 32000;
constexpr int kIndexStep = 32;

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == '\t'; }
bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
bool IsHexDigit(uint8_t ch) {
  return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Preceded by an odd number of backslashes.
bool IsEscaped(const TextCell* cells, int index) {
  // In `\"` one backslash escapes the quote; in `\\"` the two form a pair and the quote counts.
  int slashes = 0;
  for (int i = index - 1; i >= 0 && cells[i].ch == '\\'; --i) ++slashes;
  return (slashes & 1) != 0;
}

int64_t BytesLeft(const CKTMSG* msg) { return int64_t{msg->GetLength()} - msg->GetCursor(); }

}  // namespace

// ---- CColorizerCat

void CColorizerCat::AddWord(const char* text, int length) {
  if (length < 0) return;
  const size_t needed = m_text.size() + size_t(length);
  // Rounds the capacity up to a multiple of 32000 that is above the need: 1 byte reserves 32000,
  // exactly 32000 bytes reserve 64000.
  if (needed > m_text.capacity()) m_text.reserve((needed + kTextStep) / kTextStep * kTextStep);
  if (m_starts.size() == m_starts.capacity()) {
    m_starts.reserve(m_starts.size() + kIndexStep);
    m_lengths.reserve(m_lengths.size() + kIndexStep);
  }
  // Words are kept as offsets, not pointers, because m_text may move when it grows. The offset has
  // to be taken before the insert below.
  m_starts.push_back(static_cast<int>(m_text.size()));
  m_lengths.push_back(length);
  m_text.insert(m_text.end(), text, text + length);
}

bool CColorizerCat::Holds(const TextCell* cells, int length) const {
  for (size_t w = 0; w < m_starts.size(); ++w) {
    // Only whole words of equal length match, and case matters. The cast below lets bytes above
    // 127 compare equal to the unsigned cell character.
    if (m_lengths[w] != length) continue;
    const char* word = m_text.data() + m_starts[w];
    int i = 0;
    while (i < length && static_cast<uint8_t>(word[i]) == cells[i].ch) ++i;
    if (i == length) return true;
  }
  return false;
}

bool CColorizerCat::HoldsText(const char* text, int length) const {
  for (size_t w = 0; w < m_starts.size(); ++w) {
    if (m_lengths[w] == length && std::memcmp(m_text.data() + m_starts[w], text, size_t(length)) == 0) {
      return true;
    }
  }
  return false;
}

bool CColorizerCat::IsFirstChar(uint8_t ch) const {
  for (size_t w = 0; w < m_starts.size(); ++w) {
    // The length test keeps an empty word from reading the first character of the next one, or
    // past the end of the text.
    if (m_lengths[w] > 0 && static_cast<uint8_t>(m_text[size_t(m_starts[w])]) == ch) return true;
  }
  return false;
}

// ---- CTextColorizer

CTextColorizer::CTextColorizer() { m_default = GetThemeColor(40); }

CTextColorizer::~CTextColorizer() = default;

void CTextColorizer::SetDefaultColors() { m_default = GetThemeColor(40); }

bool CTextColorizer::IsIdentStart(uint8_t ch) const {
  // Digits are left out, and WordPass tests every character of a run with this, so a digit ends a
  // word.
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

void CTextColorizer::SetCellColor(TextCell* cell, uint32_t color, bool forced) const {
  // A colour other than the default marks the cell as already painted. A category whose colour
  // equals the default therefore leaves its cells open to later passes.
  if (!forced && cell->color != m_default) return;
  cell->color = color;
}

void CTextColorizer::SetRunColor(TextCell* cells, int from, int to, uint32_t color,
                                 bool forced) const {
  // `to` is inclusive; a `to` below `from` paints nothing.
  for (int i = from; i <= to; ++i) SetCellColor(&cells[i], color, forced);
}

CColorizerCat* CTextColorizer::AddCategory(int id, uint32_t color) {
  if (static_cast<int>(m_cats.size()) >= kMaxCategories) return nullptr;
  // The vector owns the category through a pointer, so the address returned stays valid when more
  // categories are added.
  m_cats.push_back(std::make_unique<CColorizerCat>(id, color));
  return m_cats.back().get();
}

void CTextColorizer::AddWords(CColorizerCat* cat, std::initializer_list<const char*> words) {
  for (const char* w : words) cat->AddWord(w, static_cast<int>(std::strlen(w)));
}

void CTextColorizer::FillDefault(TextCell* cells, int count) const {
  for (int i = 0; i < count; ++i) cells[i].color = m_default;
}

bool CTextColorizer::IsCatFirstChar(int index, uint8_t ch) const {
  return index < static_cast<int>(m_cats.size()) && m_cats[size_t(index)]->IsFirstChar(ch);
}

// The index is not checked here: the callers ask only after a match in that category has shown
// that it exists.
uint32_t CTextColorizer::CatColor(int index) const { return m_cats[size_t(index)]->GetColor(); }

void CTextColorizer::WordPass(TextCell* cells, int count) const {
  int i = 0;
  while (i < count) {
    if (IsBlank(cells[i].ch) || !IsIdentStart(cells[i].ch)) {
      ++i;
      continue;
    }
    int end = i;
    while (end < count && IsIdentStart(cells[end].ch)) ++end;
    const int length = end - i;
    // A run longer than any word we look up is passed whole: cutting it would let its
    // tail match a word.
    if (length <= kMaxWordRun) {
      // The first category holding the word decides its colour, so the order in which categories
      // were added is their priority.
      for (const auto& cat : m_cats) {
        if (cat->Holds(cells + i, length)) {
          SetRunColor(cells, i, end - 1, cat->GetColor(), false);
          break;
        }
      }
    }
    i = end;
  }
}

void CTextColorizer::Snapshot(const TextCell* cells, int count) {
  // A negative count gives an empty snapshot instead of a huge size.
  m_before.resize(size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) m_before[size_t(i)] = cells[i].color;
}

int CTextColorizer::ChangedSinceSnapshot(const TextCell* cells, int count) const {
  for (int i = 0; i < count; ++i) {
    // Needs the same count as the preceding Snapshot, which set the size of m_before.
    if (m_before[size_t(i)] != cells[i].color) return 1;
  }
  return 0;
}

int CTextColorizer::Colorize(TextCell* cells, int count) {
  if (cells == nullptr || count <= 0) return 0;
  // Unlike the JSON and Lua versions this one does not reset the cells first, so only cells that
  // arrive in the default colour can take a word's colour.
  Snapshot(cells, count);
  WordPass(cells, count);
  return ChangedSinceSnapshot(cells, count);
}

int CTextColorizer::ReadCategories(CKTMSG* msg) {
  struct Read {
    uint32_t color;
    std::vector<std::string> words;
  };
  // Everything is read into this list before a category is added, so a malformed message returns
  // -1 and leaves m_cats untouched.
  std::vector<Read> read;
  // The count is checked against what the message can still hold: 20 bytes left allow 20 / 8 = 2
  // categories. A huge count is refused before the loop starts.
  const int32_t cats = msg->ReadI32();
  // Each category takes at least its two counts, each word at least its length field.
  if (msg->HasError() || cats < 0 || cats > BytesLeft(msg) / 8) {
    LogError("code editor: bad category count %d", cats);
    return -1;
  }
  for (int32_t c = 0; c < cats; ++c) {
    Read cat;
    cat.color = msg->ReadU32();
    const int32_t words = msg->ReadI32();
    if (msg->HasError() || words < 0 || words > BytesLeft(msg) / 4) {
      LogError("code editor: bad word count %d in category %d", words, c);
      return -1;
    }
    for (int32_t w = 0; w < words; ++w) {
      CKTString text;
      if (!msg->ReadString(text)) {
        LogError("code editor: short word %d in category %d", w, c);
        return -1;
      }
      std::string bytes;
      for (int k = 0; k < text.GetLength(); ++k) {
        const int code = text.GetAt(k);
        // A character that does not fit one byte is left out and the rest of the word kept. A word
        // left empty matches no run, since runs have at least one character.
        if (code > 0 && code <= 255) bytes.push_back(static_cast<char>(code));
      }
      cat.words.push_back(std::move(bytes));
    }
    read.push_back(std::move(cat));
  }
  int kept = 0;
  for (const Read& r : read) {
    // These go behind the categories already present, so the built-in ones keep their indexes and
    // win in WordPass when both hold a word.
    CColorizerCat* cat = AddCategory(CColorizerCat::kControllerId, r.color);
    if (cat == nullptr) {
      // With 5 categories read and 3 kept this reports 2. Reaching the limit is no failure: the
      // categories added so far stay and their number is returned.
      LogError("code editor: %d categories beyond %d skipped", static_cast<int>(read.size()) - kept,
               kMaxCategories);
      break;
    }
    for (const std::string& w : r.words) cat->AddWord(w.data(), static_cast<int>(w.size()));
    ++kept;
  }
  return kept;
}

void CTextColorizer::SetCategoryColor(int id, uint32_t color) {
  for (const auto& cat : m_cats) {
    // Only the first category with this id changes; an unknown id changes nothing.
    if (cat->GetId() == id) {
      cat->SetColor(color);
      return;
    }
  }
}

// ---- JSON

namespace {
// Theme colour numbers, one per built-in category in the order the constructors add them. Each
// table needs at least m_builtIn entries.
constexpr int kJSONColors[] = {34, 39, 40};
constexpr int kLuaColors[] = {35, 34, 34, 36, 39, 40, 40, 40};
}  // namespace

CTextColorizerJSON::CTextColorizerJSON() {
  // The colour 0 is only a placeholder until SetDefaultColors runs at the end of the constructor.
  AddWords(AddCategory(0, 0), {"true", "false", "null"});
  AddWords(AddCategory(1, 0), {"{", "}", "[", "]"});
  AddWords(AddCategory(2, 0), {":", ","});
  // Must be set before SetDefaultColors, which uses it as its loop bound.
  m_builtIn = 3;
  SetDefaultColors();
}

void CTextColorizerJSON::SetDefaultColors() {
  m_default = GetThemeColor(30);
  // Categories from the controller lie behind m_builtIn and keep their own colours.
  for (int i = 0; i < m_builtIn; ++i) m_cats[size_t(i)]->SetColor(GetThemeColor(kJSONColors[i]));
}

int CTextColorizerJSON::Colorize(TextCell* cells, int count) {
  if (cells == nullptr || count <= 0) return 0;
  // Has to come before FillDefault; otherwise the comparison at the end would be with the default
  // colour instead of the colours the caller had.
  Snapshot(cells, count);
  FillDefault(cells, count);
  // Strings: a key when a colon follows.
  for (int i = 0; i < count; ++i) {
    if (cells[i].ch != '"') continue;
    int j = i + 1;
    while (j < count && cells[j].ch != '"') j += cells[j].ch == '\\' ? 2 : 1;
    // A backslash skips two cells, so j may end beyond count. An unfinished string is then
    // coloured up to the last cell.
    const int end = std::min(j, count - 1);
    int next = end + 1;
    while (next < count && IsBlank(cells[next].ch)) ++next;
    // In `"a" : 1` the string ends at cell 2, the blank at 3 is skipped and the colon at 4 makes
    // it a key.
    const bool key = next < count && cells[next].ch == ':';
    SetRunColor(cells, i, end, GetThemeColor(key ? 38 : 32), true);
    // Continues after the closing quote, which would otherwise open a new string.
    i = end;
  }
  // Numbers.
  const uint32_t number = GetThemeColor(33);
  for (int i = 0; i < count;) {
    const bool digit = IsDigit(cells[i].ch) && cells[i].color == m_default;
    // A minus belongs to the number only when a digit follows directly.
    const bool minus = cells[i].ch == '-' && cells[i].color == m_default && i + 1 < count &&
                       IsDigit(cells[i + 1].ch) && cells[i + 1].color == m_default;
    if (!digit && !minus) {
      ++i;
      continue;
    }
    int j = minus ? i + 1 : i;
    // Takes `-1.5e+3` as one run. An `e` without a digit after it, or after its sign, ends the
    // number, so in `12em` only `12` is coloured.
    while (j < count) {
      const uint8_t ch = cells[j].ch;
      if (IsDigit(ch) || ch == '.') {
        ++j;
      } else if ((ch == 'e' || ch == 'E') && j + 1 < count && IsDigit(cells[j + 1].ch)) {
        j += 2;
      } else if ((ch == 'e' || ch == 'E') && j + 2 < count &&
                 (cells[j + 1].ch == '+' || cells[j + 1].ch == '-') && IsDigit(cells[j + 2].ch)) {
        j += 3;
      } else {
        break;
      }
    }
    SetRunColor(cells, i, j - 1, number, false);
    i = j;
  }
  for (int i = 0; i < count; ++i) {
    // WordPass sees only letters and underscores, so punctuation is coloured here. Its words are
    // single characters, which makes the first-character test a full match; brackets and colons
    // inside strings are already painted and stay.
    if (IsCatFirstChar(1, cells[i].ch)) SetCellColor(&cells[i], CatColor(1), false);
    if (IsCatFirstChar(2, cells[i].ch)) SetCellColor(&cells[i], CatColor(2), false);
  }
  WordPass(cells, count);
  return ChangedSinceSnapshot(cells, count);
}

// ---- Lua

CTextColorizerLua::CTextColorizerLua() {
  // The order of these categories is fixed: the passes address 4, 6 and 7 by index, and kLuaColors
  // follows the same order.
  AddWords(AddCategory(0, 0), {"for", "then", "else", "elseif", "do", "if", "end", "return",
                               "repeat", "until", "while", "break", "goto"});
  AddWords(AddCategory(1, 0), {"nil", "true", "false"});
  AddWords(AddCategory(2, 0), {"local", "function"});
  AddWords(AddCategory(3, 0), {"pairs", "ipairs", "tostring", "tonumber", "type"});
  AddWords(AddCategory(4, 0), {"{", "}", "(", ")", "[", "]"});
  AddWords(AddCategory(5, 0), {"and", "or", "not", "in"});
  AddWords(AddCategory(6, 0), {"+", "-", "*", "/", "%", "^", "=", "<", ">", ":", ";", ".", ",",
                               "#", "~", "&", "|"});
  AddWords(AddCategory(7, 0), {"..", "==", "~=", "<=", ">=", ">>", "<<"});
  m_builtIn = 8;
  SetDefaultColors();
}

void CTextColorizerLua::SetDefaultColors() {
  m_default = GetThemeColor(30);
  for (int i = 0; i < m_builtIn; ++i) m_cats[size_t(i)]->SetColor(GetThemeColor(kLuaColors[i]));
}

void CTextColorizerLua::Reset() {
  // Forgets what the last line left open, so that a new text does not start inside an old string
  // or comment.
  m_bracketKind = kNone;
  m_bracketLevel = 0;
  m_pendingQuote = 0;
}

bool CTextColorizerLua::FindLongBracketOpen(const TextCell* cells, int count, int from,
                                            int* start, int* next, int* level,
                                            int* kind) const {
  uint8_t quote = 0;
  // Stops one cell early because an opener takes at least two cells and the next cell is read
  // below.
  for (int i = from; i < count - 1; ++i) {
    const uint8_t ch = cells[i].ch;
    // Inside a quoted string brackets open nothing; a backslash skips the following cell, so an
    // escaped quote does not end the string.
    if (quote != 0) {
      if (ch == '\\') {
        ++i;
      } else if (ch == quote) {
        quote = 0;
      }
      continue;
    }
    if (ch == '"' || ch == '\'') {
      quote = ch;
      continue;
    }
    // The rest of the line is a plain comment, in which `[[` has no meaning.
    if (ch == '-' && cells[i + 1].ch == '-' && (i + 2 >= count || cells[i + 2].ch != '[')) {
      return false;
    }
    if (ch != '[') continue;
    int j = i + 1;
    int equals = 0;
    bool bracket = false;
    while (j < count && (cells[j].ch == '=' || cells[j].ch == '[')) {
      if (cells[j].ch == '=') {
        ++equals;
      } else {
        bracket = true;
      }
      ++j;
    }
    // A lone `[`, as in `t[1]`, is indexing and not an opener.
    if (!bracket) continue;
    // For `--[==[x` the bracket is at cell 2: the result is a comment starting at 0 with level 2,
    // and the search for its end begins at cell 6. When the opener ends the line, `next` is the
    // last cell, so it stays a valid index.
    const bool comment = i >= 2 && cells[i - 1].ch == '-' && cells[i - 2].ch == '-';
    *kind = comment ? kComment : kLongString;
    *start = comment ? i - 2 : i;
    *level = equals;
    *next = j < count ? j : count - 1;
    return true;
  }
  return false;
}

int CTextColorizerLua::FindLongBracketClose(const TextCell* cells, int count, int from,
                                            int level) const {
  for (int i = from; i < count; ++i) {
    if (cells[i].ch != ']') continue;
    int j = i + 1;
    while (j < count && cells[j].ch == '=') ++j;
    // At level 2 a `]==]` starting at cell 4 has j = 7, and 7 - 4 - 1 = 2 matches; the index of
    // the second bracket is returned. After a mismatch the scan moves on by one cell, so that
    // second bracket can still begin the right closer.
    if (j - i - 1 == level && j < count && cells[j].ch == ']') return j;
  }
  return -1;
}

void CTextColorizerLua::ColorLongBrackets(TextCell* cells, int count) {
  int pos = 0;
  int start = 0;
  bool openedHere = false;
  while (pos < count) {
    // With a bracket open from an earlier line no opener is searched; the run then starts at cell
    // 0.
    if (m_bracketKind == kNone) {
      int next = 0;
      int level = 0;
      int kind = kNone;
      if (!FindLongBracketOpen(cells, count, pos, &start, &next, &level, &kind)) return;
      m_bracketKind = kind;
      m_bracketLevel = level;
      openedHere = true;
      pos = next;
    }
    const int close = FindLongBracketClose(cells, count, pos, m_bracketLevel);
    const uint32_t color = GetThemeColor(m_bracketKind == kComment ? 31 : 32);
    SetRunColor(cells, openedHere ? start : 0, close >= 0 ? close : count - 1, color, true);
    // Kind and level stay set, so the next call goes on inside the same bracket.
    if (close < 0) return;
    m_bracketKind = kNone;
    openedHere = false;
    // The closing "]" is no opening one: the search goes on after it.
    pos = close + 1;
  }
}

bool CTextColorizerLua::ColorTokens(TextCell* cells, int count) {
  const uint32_t stringColor = GetThemeColor(32);
  // A string continued from the previous line starts at cell 0 here.
  uint8_t quote = m_pendingQuote;
  int stringStart = 0;
  bool comment = false;
  for (int i = 0; i < count && !comment; ++i) {
    const uint8_t ch = cells[i].ch;
    // Only outside a string and on an unpainted cell do two minus signs start a comment; those in
    // a quoted string or long bracket are passed over.
    if (quote == 0 && ch == '-' && cells[i].color == m_default && i + 1 < count &&
        cells[i + 1].ch == '-') {
      comment = true;
      SetRunColor(cells, i, count - 1, GetThemeColor(31), false);
      break;
    }
    // A quote of the other kind inside a string, as in `"it's"`, falls through both branches and
    // changes nothing.
    if ((ch == '"' || ch == '\'') && (cells[i].color == m_default) && !IsEscaped(cells, i)) {
      if (quote == 0) {
        quote = ch;
        stringStart = i;
      } else if (ch == quote) {
        SetRunColor(cells, stringStart, i, stringColor, false);
        quote = 0;
      }
    }
  }
  // Cleared on every line and set again below only if this one ends in a continuation.
  m_pendingQuote = 0;
  if (quote != 0) {
    SetRunColor(cells, stringStart, count - 1, stringColor, false);
    if (m_bracketKind == kNone && count > 0) {
      const int last = count - 1;
      // A string goes on in the next line after a final unescaped backslash or `\z`. A line ending
      // in `\\` holds an escaped backslash and carries nothing over.
      const bool slash = cells[last].ch == '\\' && !IsEscaped(cells, last);
      const bool zap = last > 0 && cells[last].ch == 'z' && cells[last - 1].ch == '\\' &&
                       !IsEscaped(cells, last - 1);
      if (slash || zap) m_pendingQuote = quote;
    }
  }
  return comment;
}

void CTextColorizerLua::ColorNumbers(TextCell* cells, int count) const {
  const uint32_t number = GetThemeColor(33);
  int i = 0;
  while (i < count) {
    if (!IsDigit(cells[i].ch)) {
      ++i;
      continue;
    }
    if (i > 0 && IsIdentStart(cells[i - 1].ch)) {
      // A digit of a name (t1[1]): skip to the next operator.
      ++i;
      while (i < count && !IsCatFirstChar(6, cells[i].ch)) ++i;
      continue;
    }
    // Setting bit 0x20 turns `X` into `x`, so both spellings of the prefix match.
    const bool hex = cells[i].ch == '0' && i + 1 < count && (cells[i + 1].ch | 0x20) == 'x';
    int j = hex ? i + 2 : i;
    while (j < count) {
      const uint8_t ch = cells[j].ch;
      const uint8_t lower = ch | 0x20;
      if ((hex ? IsHexDigit(ch) : IsDigit(ch)) || ch == '.') {
        // In `0x1Fp-3` the digits and F pass here, then `p` takes the sign with it. A hex number
        // has its exponent after `p`, because `e` is one of its digits.
        ++j;
      } else if (lower == (hex ? 'p' : 'e')) {
        ++j;
        if (j < count && (cells[j].ch == '+' || cells[j].ch == '-')) ++j;
      } else {
        break;
      }
    }
    SetRunColor(cells, i, j - 1, number, false);
    i = j;
  }
}

int CTextColorizerLua::Colorize(TextCell* cells, int count) {
  // A count of 0 is let through, unlike in JSON: an empty line must still clear m_pendingQuote in
  // ColorTokens.
  if (cells == nullptr || count < 0) return 0;
  Snapshot(cells, count);
  FillDefault(cells, count);
  // A line that begins inside a quoted string is not searched for long brackets.
  if (m_pendingQuote == 0) ColorLongBrackets(cells, count);
  const bool lineComment = ColorTokens(cells, count);
  // Runs before the operator pass, or the dot in `1.5` and the minus in `1e-5` would take the
  // operator colour.
  ColorNumbers(cells, count);
  for (int i = 0; i < count; ++i) {
    if (IsCatFirstChar(4, cells[i].ch)) SetCellColor(&cells[i], CatColor(4), false);
  }
  for (int i = 0; i < count; ++i) {
    if (IsCatFirstChar(6, cells[i].ch)) SetCellColor(&cells[i], CatColor(6), false);
    if (i + 1 < count) {
      const char pair[2] = {static_cast<char>(cells[i].ch), static_cast<char>(cells[i + 1].ch)};
      if (m_cats[7]->HoldsText(pair, 2)) {
        SetCellColor(&cells[i], CatColor(7), false);
        SetCellColor(&cells[i + 1], CatColor(7), false);
      }
    }
  }
  // Comes after the string passes, so a keyword inside a string or long bracket keeps the colour
  // it has.
  if (!lineComment) WordPass(cells, count);
  return ChangedSinceSnapshot(cells, count);
}
