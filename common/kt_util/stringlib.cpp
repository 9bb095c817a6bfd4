/*
 * Keeps localised texts in one list of owned entries, identified by name and id and searched from
 * the front. BeginLoad sets the language and empties the list, ready for AddOrSet to fill it; the
 * text lookups hand out widened copies. Entries are held by pointer, so an XStringPair* from a
 * lookup survives growth and sorting, but not BeginLoad, Clear or the table's release. The process
 * shares one table, and GetStringLib answers null before CreateStringLib and after
 * ReleaseStringLib.
 */
#include "stringlib.h"

#include <algorithm>
#include <cstring>

#include "ktreport.h"

namespace {

constexpr int kCapacityStep = 32;

// Folds A to Z only; bytes above 127 must match exactly, whatever the code page.
int CompareNoCaseAscii(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a);
    int cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) return ca - cb;
  }
}

bool SameName(const XStringPair& entry, const char* name) {
  return std::strcmp(entry.GetName(), name) == 0;
}

CStringLib* g_stringLib = nullptr;

}  // namespace

XStringPair::XStringPair(const char* name, int32_t id, const CKTString* text)
    : name_(name != nullptr ? name : ""), id_(id) {
  if (text != nullptr) text_.reset(new CKTString(*text));
}

XStringPair::XStringPair(const char* name, const CKTString* text) : XStringPair(name, 0, text) {}

XStringPair::~XStringPair() = default;

void XStringPair::SetText(const CKTString& text) {
  if (text_) {
    *text_ = text;
  } else {
    text_.reset(new CKTString(text));
  }
}

CStringLib::CStringLib() = default;

CStringLib::~CStringLib() = default;

void CStringLib::SetLanguage(int32_t index) {
  languageIndex_ = index;
  switch (index) {
    case 0: case 1: case 2: case 3: case 6: case 7: codePage_ = 1250; break;
    case 4: codePage_ = 1251; break;
    case 5: codePage_ = 936; break;
    // An unlisted index is stored but leaves the code page as it was.
    default: break;
  }
}

// Grows to a multiple of 32 strictly above count: 31 gives 32 and 32 gives 64, so a count equal to
// the capacity still grows it.
void CStringLib::Reserve(int count) {
  if (count < capacity_) return;
  capacity_ = (count / kCapacityStep + 1) * kCapacityStep;
  entries_.reserve(static_cast<size_t>(capacity_));
}

void CStringLib::DeleteEntries() { entries_.clear(); }

void CStringLib::BeginLoad(const StringLibHeader& header) {
  SetLanguage(header.languageIndex);
  DeleteEntries();
  Reserve(header.entryCount > 0 ? header.entryCount : 0);
}

void CStringLib::Clear() {
  // Swapping with an empty vector gives the storage back, which clear() would not, and so matches
  // the zero capacity.
  std::vector<std::unique_ptr<XStringPair>>().swap(entries_);
  capacity_ = 0;
}

void CStringLib::AddOrSet(const char* name, int32_t id, const CKTString& text) {
  if (name == nullptr) {
    KT_ASSERT(name != nullptr);
    return;
  }
  // Name and id together form the key, compared case-sensitively; a duplicate gets the new text
  // and keeps its position.
  for (auto& entry : entries_) {
    if (entry->GetId() == id && SameName(*entry, name)) {
      entry->SetText(text);
      return;
    }
  }
  if (GetCount() + 1 > capacity_) Reserve(GetCount() + 1);
  entries_.emplace_back(new XStringPair(name, id, &text));
}

// Answers null for a name whose entries all have non-zero ids.
XStringPair* CStringLib::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  size_t count = entries_.size();
  size_t first = 0;
  while (first < count && !SameName(*entries_[first], name)) ++first;
  // The entries of one name lie together; the one with id 0 is the name's default text.
  for (size_t i = first; i < count; ++i) {
    if (entries_[i]->GetId() == 0 && SameName(*entries_[i], name)) return entries_[i].get();
  }
  return nullptr;
}

XStringPair* CStringLib::Find(const char* name, int32_t id, bool exact) const {
  // Id 0 takes this path whatever exact says, so ignoring case works for non-zero ids only.
  if (id == 0) return FindByName(name);
  if (name == nullptr) return nullptr;
  for (const auto& entry : entries_) {
    if (entry->GetId() != id) continue;
    bool match = exact ? SameName(*entry, name) : CompareNoCaseAscii(entry->GetName(), name) == 0;
    if (match) return entry.get();
  }
  return nullptr;
}

// An answer of 0 can also mean an empty text. The target is left alone when no entry is found, but
// emptied when the entry has no text.
int CStringLib::GetText(const char* name, int32_t id, CKTString& target, bool exactOnly) const {
  XStringPair* entry = Find(name, id, true);
  // Tried second, so an exact match wins even over a case variant earlier in the list.
  if (entry == nullptr && !exactOnly) entry = Find(name, id, false);
  if (entry == nullptr) return 0;
  target = entry->GetText() != nullptr ? *entry->GetText() : CKTString();
  target.MakeWide();
  return target.GetLength();
}

int CStringLib::GetTextByName(const char* name, CKTString& target) const {
  XStringPair* entry = FindByName(name);
  if (entry == nullptr) return 0;
  target = entry->GetText() != nullptr ? *entry->GetText() : CKTString();
  target.MakeWide();
  return target.GetLength();
}

void CStringLib::SetText(const char* name, const CKTString& text) {
  XStringPair* entry = FindByName(name);
  if (entry != nullptr) entry->SetText(text);
}

XStringPair* CStringLib::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

void CStringLib::SortById(bool descending) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [descending](const std::unique_ptr<XStringPair>& a,
                                const std::unique_ptr<XStringPair>& b) {
                     // Swapping the operands reverses the ids and the name tie-break alike and
                     // keeps the comparison strict, as the sort requires.
                     const XStringPair& first = descending ? *b : *a;
                     const XStringPair& second = descending ? *a : *b;
                     if (first.GetId() != second.GetId()) return first.GetId() < second.GetId();
                     return std::strcmp(first.GetName(), second.GetName()) < 0;
                   });
}

void CStringLib::SortByName(bool ascending) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [ascending](const std::unique_ptr<XStringPair>& a,
                               const std::unique_ptr<XStringPair>& b) {
                     int order = std::strcmp(a->GetName(), b->GetName());
                     return ascending ? order < 0 : order > 0;
                   });
}

void CStringLib::ResetTextsToKeys() {
  for (auto& entry : entries_) entry->SetText(CKTString(entry->GetName()));
}

void CStringLib::ApplyTextDirection(CKTString& text) const {
  if (codePage_ == 1255) text.ReverseKeepLatinRuns();
}

// Compares just the character after each percent sign, in order: for the key "%d of %s" the text
// "%s: %d" fails, because its first sign is followed by s.
int CStringLib::CheckPlaceholders(XStringPair* entry) {
  if (entry == nullptr) return 1;
  // These ids hold texts whose placeholders are meant to differ from their keys.
  if (entry->GetId() >= 1800 && entry->GetId() <= 1807) return 1;
  const char* name = entry->GetName();
  const CKTString* text = entry->GetText();
  size_t nameLength = std::strlen(name);
  int textLength = text != nullptr ? text->GetLength() : 0;
  int searchFrom = 0;
  bool kept = true;
  // Writing i + 1 < nameLength skips a lone sign at the end and copes with an empty name, where
  // nameLength - 1 would wrap.
  for (size_t i = 0; kept && i + 1 < nameLength; ++i) {
    if (name[i] != '%') continue;
    int found = searchFrom;
    while (found < textLength && text->GetAt(found) != '%') ++found;
    if (found >= textLength ||
        text->GetAt(found + 1) != static_cast<unsigned char>(name[i + 1])) {
      kept = false;
      break;
    }
    searchFrom = found + 1;
  }
  if (kept) return 0;
  KT_ASSERT(kept);
  // Read before SetText overwrites the object that text points to, so the key can replace it in
  // the same width.
  bool wasWide = text != nullptr && text->IsWide();
  CKTString key(name);
  if (wasWide) key.MakeWide();
  entry->SetText(key);
  return 1;
}

void CreateStringLib() {
  if (g_stringLib == nullptr) g_stringLib = new CStringLib();
}

void ReleaseStringLib() {
  delete g_stringLib;
  // Nulling the pointer makes a second release a no-op and lets CreateStringLib start afresh.
  g_stringLib = nullptr;
}

CStringLib* GetStringLib() { return g_stringLib; }

bool IsChinese() { return g_stringLib != nullptr && g_stringLib->GetLanguage() == 5; }

const char* GetSpeechLocale(int32_t languageIndex) {
  switch (languageIndex) {
    case 1: return "es-US";
    case 3: return "it-IT";
    case 4: return "fr-FR";
    case 5: return "cmn-CN";
    case 6: return "en-AU";
    case 7: return "en-GB";
    default: return "en-US";
  }
}

// Narrow and wide texts need literals of their own character type; both search for two characters,
// a backslash and an n.
void UnescapeNewlines(CKTString& text) {
  if (text.IsWide()) {
    text.Replace(u"\\n", u"\n");
  } else {
    text.Replace("\\n", "\n");
  }
}
