#pragma once
// Syntax colours of the code editor: a colouriser gives every cell of one line a colour
// word (0x00BBGGRR). The editor runs it over all lines from the first after each change,
// so the Lua colouriser carries block comments, long strings and continued strings from
// one line to the next. Colours come from the theme palette and from word lists
// (categories): built-in ones, and the controller's with explicit colours.
#include <cstdint>
#include <memory>
#include <vector>

class CKTMSG;

// One character cell of an editor line.
struct TextCell {
  uint8_t ch = 0;
  uint32_t color = 0;
};

class CColorizerCat {
 public:
  static constexpr int kControllerId = 0x7fff;

  CColorizerCat(int id, uint32_t color) : m_id(id), m_color(color) {}
  void AddWord(const char* text, int length);
  // Same length and bytes, case-sensitive.
  bool Holds(const TextCell* cells, int length) const;
  bool HoldsText(const char* text, int length) const;
  // Whether a word of the category starts with this character.
  bool IsFirstChar(uint8_t ch) const;
  int GetId() const { return m_id; }
  uint32_t GetColor() const { return m_color; }
  void SetColor(uint32_t color) { m_color = color; }
  int GetWordCount() const { return static_cast<int>(m_starts.size()); }

 private:
  int m_id;
  uint32_t m_color;
  std::vector<char> m_text;
  std::vector<int> m_starts;
  std::vector<int> m_lengths;
};

class CTextColorizer {
 public:
  static constexpr int kMaxCategories = 32;
  static constexpr int kMaxWordRun = 1023;

  CTextColorizer();
  virtual ~CTextColorizer();
  CTextColorizer(const CTextColorizer&) = delete;
  CTextColorizer& operator=(const CTextColorizer&) = delete;

  // Forgets the state carried from line to line; the editor calls it before the first line.
  virtual void Reset() {}
  // Takes the colours again from the palette (after a theme change).
  virtual void SetDefaultColors();
  // Colours one line; non-zero when at least one cell's colour changed.
  virtual int Colorize(TextCell* cells, int count);
  // Appends the controller's categories (i32 count; per category i32 colour, i32 word
  // count, that many strings). Returns how many were kept, or -1 when a count is negative
  // or larger than the bytes left could hold: then nothing is added. Categories beyond the
  // 32 the colouriser holds are read and skipped.
  virtual int ReadCategories(CKTMSG* msg);
  virtual bool IsIdentStart(uint8_t ch) const;

  void SetCategoryColor(int id, uint32_t color);
  uint32_t GetDefaultColor() const { return m_default; }
  int GetCategoryCount() const { return static_cast<int>(m_cats.size()); }
  const CColorizerCat* GetCategory(int index) const { return m_cats[index].get(); }

 protected:
  // Unless forced, only a cell that still shows the default colour takes the colour.
  void SetCellColor(TextCell* cell, uint32_t color, bool forced) const;
  void SetRunColor(TextCell* cells, int from, int to, uint32_t color, bool forced) const;
  CColorizerCat* AddCategory(int id, uint32_t color);
  void AddWords(CColorizerCat* cat, std::initializer_list<const char*> words);
  void FillDefault(TextCell* cells, int count) const;
  void WordPass(TextCell* cells, int count) const;
  // Remembers the colours before a pass and tells whether any changed after it.
  void Snapshot(const TextCell* cells, int count);
  int ChangedSinceSnapshot(const TextCell* cells, int count) const;
  bool IsCatFirstChar(int index, uint8_t ch) const;
  uint32_t CatColor(int index) const;

  uint32_t m_default = 0;
  std::vector<std::unique_ptr<CColorizerCat>> m_cats;
  int m_builtIn = 0;

 private:
  std::vector<uint32_t> m_before;
};

class CTextColorizerJSON : public CTextColorizer {
 public:
  CTextColorizerJSON();
  void SetDefaultColors() override;
  int Colorize(TextCell* cells, int count) override;
};

class CTextColorizerLua : public CTextColorizer {
 public:
  CTextColorizerLua();
  void Reset() override;
  void SetDefaultColors() override;
  int Colorize(TextCell* cells, int count) override;

 private:
  enum { kNone = 0, kComment = 1, kLongString = 2 };
  // From `from`: true with the bracket's start, the position after its run, its level
  // and kind; false at a line comment or when none is found.
  bool FindLongBracketOpen(const TextCell* cells, int count, int from, int* start, int* next,
                           int* level, int* kind) const;
  // The index of the closing bracket's last "]", or -1.
  int FindLongBracketClose(const TextCell* cells, int count, int from, int level) const;
  void ColorLongBrackets(TextCell* cells, int count);
  // True when the line holds a line comment.
  bool ColorTokens(TextCell* cells, int count);
  void ColorNumbers(TextCell* cells, int count) const;

  int m_bracketKind = kNone;
  int m_bracketLevel = 0;
  uint8_t m_pendingQuote = 0;
};
