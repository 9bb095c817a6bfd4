#pragma once
// CStringLib: a table of localised texts. Each entry binds a narrow key name and an
// optional numeric id to a translated text; the table carries its language's code page.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktstring.h"

class XStringPair {
 public:
  XStringPair(const char* name, int32_t id, const CKTString* text);
  XStringPair(const char* name, const CKTString* text);
  virtual ~XStringPair();

  void SetText(const CKTString& text);  // replaces or creates the text
  void ClearText() { text_.reset(); }

  const char* GetName() const { return name_.c_str(); }
  int32_t GetId() const { return id_; }
  CKTString* GetText() const { return text_.get(); }  // null when absent

 private:
  std::string name_;
  int32_t id_;
  std::unique_ptr<CKTString> text_;
};

// What a table load starts from: the language and the number of entries to expect.
struct StringLibHeader {
  int32_t languageIndex = 0;
  int32_t entryCount = 0;
};

class CStringLib {
 public:
  CStringLib();
  CStringLib(const CStringLib&) = delete;
  CStringLib& operator=(const CStringLib&) = delete;
  virtual ~CStringLib();

  void SetLanguage(int32_t index);
  int32_t GetLanguage() const { return languageIndex_; }
  int32_t GetCodePage() const { return codePage_; }

  void BeginLoad(const StringLibHeader& header);
  void Clear();
  void AddOrSet(const char* name, int32_t id, const CKTString& text);

  XStringPair* FindByName(const char* name) const;
  XStringPair* Find(const char* name, int32_t id, bool exact) const;
  // The entry's text, widened, into `target`; answers its characters, 0 when not found.
  int GetText(const char* name, int32_t id, CKTString& target, bool exactOnly) const;
  int GetTextByName(const char* name, CKTString& target) const;
  void SetText(const char* name, const CKTString& text);

  int GetCount() const { return static_cast<int>(entries_.size()); }
  int GetCapacity() const { return capacity_; }
  XStringPair* GetAt(int index) const;

  void SortById(bool descending);
  void SortByName(bool ascending);
  void ResetTextsToKeys();
  void ApplyTextDirection(CKTString& text) const;
  // 0 when the translation keeps every printf placeholder of its key; 1 when the entry is
  // exempt, or when it failed and its text was replaced by the key.
  int CheckPlaceholders(XStringPair* entry);

 private:
  void Reserve(int count);
  void DeleteEntries();

  std::vector<std::unique_ptr<XStringPair>> entries_;
  int capacity_ = 0;
  int32_t codePage_ = 1252;
  int32_t languageIndex_ = 0;
};

// The process-wide table, created on request.
void CreateStringLib();
void ReleaseStringLib();
CStringLib* GetStringLib();
bool IsChinese();

// The speech-recognition locale of a language index ("en-US" for unknown ones).
const char* GetSpeechLocale(int32_t languageIndex);

// Every backslash followed by 'n' becomes a newline, in place, in either mode.
void UnescapeNewlines(CKTString& text);

// A text with a 32-bit number beside it.
class CNumberedString : public CKTString {
 public:
  CNumberedString(const CKTString& text, int32_t number) : CKTString(text), number_(number) {}
  int32_t GetNumber() const { return number_; }
  void SetNumber(int32_t number) { number_ = number; }

 private:
  int32_t number_;
};
