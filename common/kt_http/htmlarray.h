#pragma once
// CHTMLStringArray: a text cut into lines (at most 4096 characters each), with searches.
#include "ktoblist.h"
#include "ktstring.h"

class CHTMLPage;

class CHTMLStringArray {
 public:
  static constexpr int kMaxLine = 4096;

  // The byte at data[length] is expected to be 0.
  CHTMLStringArray(char* data, int length);
  explicit CHTMLStringArray(CHTMLPage* page);
  virtual ~CHTMLStringArray();
  CHTMLStringArray(const CHTMLStringArray&) = delete;
  CHTMLStringArray& operator=(const CHTMLStringArray&) = delete;

  void Split(char* data, int length);
  int GetCount() const { return m_lines.GetCount(); }
  bool IsValidIndex(int i) const { return i >= 0 && i < GetCount(); }
  CKTString* GetAt(int i) const;
  CKTString GetLine(int i) const;
  int FindNoCase(const char* text, int start) const;
  int Find(const char* text, int start) const;
  bool LineContainsNoCase(int i, const char* text) const;
  bool LineContains(int i, const char* text) const;

 private:
  CKTObList m_lines;
};

// Whether bytes[0, n) hold text[0, m), ignoring ASCII case.
bool ContainsNoCase(const char* bytes, int n, const char* text, int m);
