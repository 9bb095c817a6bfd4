#pragma once
// CKTString: one text held either narrow (8-bit, one byte per character whose value is
// the code point, Latin-1) or wide (UTF-16 code units), converted in place when an
// operation needs the other form. Sizes are bytes including the terminator; no buffer
// above the process-wide build limit is ever allocated.

#include <cstdarg>

// The build limit in bytes: 20000 in the viewer (the default), 256000 in the
// configurator. Each program sets it once at start-up, before other threads run.
void SetStringBuildLimit(int bytes);
int GetStringBuildLimit();

// Called with each buffer of a secret string (CKTString::MarkSecret) after it was wiped and
// just before it is freed, for tests that check no secret stays in freed memory. Pass
// nullptr to remove; set it before other threads run.
using SecretFreeObserver = void (*)(const void* bytes, int count);
void SetSecretFreeObserver(SecretFreeObserver observer);

class CKTString {
 public:
  enum { kWide = 0, kNarrow = 1 };

  CKTString();                       // empty wide
  explicit CKTString(int mode);      // empty of that mode (0 wide, 1 narrow)
  CKTString(const char16_t* text);   // wide copy; null is reported and gives empty
  CKTString(const char* text);       // narrow copy; null gives empty
  CKTString(const CKTString& other);
  CKTString(const char16_t* first, const char16_t* second);  // wide concatenation
  CKTString(const char* first, const char* second);          // narrow concatenation
  virtual ~CKTString();

  static CKTString FromInt(int value);       // "%d", wide
  static CKTString FromFloat(double value);  // "%f", wide

  // Assignment.
  CKTString& operator=(const CKTString& other);  // takes the other's mode
  CKTString& operator=(const char16_t* text);    // keeps this mode (narrows)
  CKTString& operator=(const char* text);        // keeps this mode (widens)
  bool AssignRaw(int mode, int bytes, const void* data);
  void AssignRange(const char* begin, const char* end);
  void AssignRangeW(const char16_t* begin, const char16_t* end);
  void Copy(const CKTString& other);
  // Empties the string, sets the mode and allocates a zero-filled buffer for
  // `characters` characters; null when the build limit refuses it.
  void* Allocate(int mode, int characters);

  // Access.
  int GetLength() const;
  int GetSize() const { return size_; }  // bytes in use including the terminator
  bool IsEmpty() const;
  bool IsWide() const { return mode_ == kWide; }
  int GetMode() const { return mode_; }
  const void* GetData() const { return buffer_; }
  int GetAt(int index) const;  // the character code, 0 outside the text
  const char* GetNarrow();     // static empty narrow text when narrowing fails
  const char16_t* GetWide();   // static empty wide text when widening fails
  char* GetNarrowData();
  char16_t* GetDataW();
  void* GetBuffer(int characters);
  virtual char* GetBufferA(int characters);
  char16_t* GetBufferW(int characters);
  char* GetWritableA(int characters);  // below 1: the current length
  char16_t* GetWritableW(int characters);
  int ReleaseBuffer(int characters = -1);
  int ReleaseBufferA(int characters = -1);
  int CopyTo(char* buffer, int capacity, bool zeroFill);

  // Conversion, in place.
  bool ConvertTowchar_t();
  bool MakeWide() { return ConvertTowchar_t(); }
  bool ConvertTochar();
  bool SetCharMode(int mode);
  bool ConvertToLatin1();
  bool DecodeUTF8();
  bool EncodeUTF8();
  bool URLDecode(int flags);  // bit 0: keep '+'

  // Appending; false when the build limit refuses (the old text stays).
  bool AppendChar(char16_t c);
  bool AppendChar(char c);
  bool Append(const char16_t* text, int count);
  bool Append(const char* text, int count);
  bool Append(const char16_t* text);
  bool Append(const char* text);
  CKTString& operator+=(char16_t c);
  CKTString& operator+=(char c);
  CKTString& operator+=(const char16_t* text);
  CKTString& operator+=(const char* text);
  int Add(const char16_t* text);  // appends, answers the new length
  int Add(const char* text);
  CKTString operator+(const char16_t* text);
  CKTString operator+(const CKTString& other);

  // Editing.
  void Empty();
  void Truncate(int characters);
  void TrimLeft(const char16_t* set);
  void TrimLeft(const char* set);
  void TrimRight(const char16_t* set);
  void TrimRight(const char* set);
  // Replace/RemoveAll answer the number of replacements, or -1 when the build limit
  // refused the grown text (the string is then empty).
  int Replace(const char16_t* from, const char16_t* to);
  int Replace(const char* from, const char* to);
  int RemoveAll(const char16_t* text);
  int RemoveAll(const char* text);
  void Replace(char from, char to);
  void RemoveChar(char c);
  void RemoveChars(const char* set, int count);
  void StripNonAlnum(bool keepBlanks);
  void MakeLower();
  void MakeUpper();
  void MakeUpperKeepFormat();
  void SetCharCase(int position, int upper);
  void Reverse();
  void ReverseKeepLatinRuns();

  // Searching: character indexes, -1 when absent.
  int Find(char c, int start = 0) const;
  int Find(const char* text, int start = 0) const;
  int FindNoCase(const char16_t* pattern);
  int FindNoCase(const char* pattern);
  int FindNoCase(const CKTString& pattern) const;
  int ReverseFind(char c);
  int ReverseFind(const char* text) const;
  int FindOneOf(const char16_t* set) const;
  int FindOneOf(const char* set) const;
  bool StartsWith(const char* text);

  // Comparing: -1, 0 or 1.
  int Compare(const CKTString& other) const;
  int Compare(const char16_t* text) const;
  int Compare(const char* text) const;
  bool operator==(const CKTString& other) const { return Compare(other) == 0; }
  int CompareNoCase(const char16_t* text);
  int CompareNoCase(const char* text);
  int CompareNoCase(const CKTString& other) const;
  bool Equals(const char16_t* text) const;
  bool Equals(const char* text) const;
  bool Equals(const CKTString& other) const;

  // printf-style. A narrow format takes narrow strings for %s (%S, %ls: wide) and
  // keeps this mode; a wide format takes wide strings for %s (%S, %hs: narrow) and
  // leaves the string wide. Answers the number of characters, 0 on failure (empty).
  int Format(const char* format, ...);
  int Format(const char16_t* format, ...);
  int FormatV(const char* format, va_list args);
  int FormatV(const char16_t* format, va_list args);

  // Substrings, in this mode unless said otherwise.
  CKTString Mid(int start, int count) const;
  CKTString Left(int count) const;
  CKTString Right(int count) const;

  static bool IsValueChar(int c);
  bool IsValueText() const;

  // A secret (a password, a deciphered text) zeroes every buffer it lets go before the
  // buffer is freed: one replaced by a conversion or a growth, and the last. A string
  // copied or assigned from a secret becomes one too; a secret stays one.
  void MarkSecret() { secret_ = true; }
  bool IsSecret() const { return secret_; }

 protected:
  int mode_;    // kWide or kNarrow
  int owned_;   // 2 while buffer_ is a heap buffer, 0 for a static empty text
  void* buffer_;
  int size_;    // bytes including the terminator, never 0
  int heapBytes_ = 0;  // bytes of the heap buffer (owned_ 2), which may exceed size_
  bool secret_ = false;

 private:
  // Frees a heap buffer, wiped first for a secret.
  void FreeBuffer();
  int BytesPerChar() const { return mode_ == kNarrow ? 1 : 2; }
  int Capacity() const;
  void SetEmpty(int mode);
  void TakeBuffer(int mode, void* buffer, int characters);
  bool AssignChars(int mode, const void* chars, int count);
  bool AppendChars(int mode, const void* chars, int count);
  bool FinishFormat(int mode, const void* chars, int count);
  template <typename Char> int ReplaceImpl(const Char* from, const Char* to);
  template <typename Char> void TrimImpl(const Char* set, bool left);
  template <typename Char> int FindNoCaseImpl(const Char* pattern, int patternLength) const;
};

// A narrow string built from a narrow C string, optionally upper-cased.
class CKTXString : public CKTString {
 public:
  explicit CKTXString(const char* text);
  CKTXString(const char* text, bool upperCase);
  ~CKTXString() override;
  char* GetBufferA(int characters) override;
};
