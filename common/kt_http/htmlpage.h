#pragma once
// CHTMLPage: the growing buffer an HTTP reply is collected in, with the rules that decide
// when the reply is complete (header end, Content-Length, chunked transfer), line access and
// redirect detection.
#include <cstdint>

#include "ktstring.h"

class CHTMLPage {
 public:
  static constexpr int64_t kMaxCapacity = 128000000;
  static constexpr int kGrowStep = 128000;
  static constexpr int kContentTypeSize = 256;
  enum { kHeaderParsed = 1, kLengthAnnounced = 2, kChunked = 4 };

  CHTMLPage();
  virtual ~CHTMLPage();
  CHTMLPage(const CHTMLPage&) = delete;
  CHTMLPage& operator=(const CHTMLPage&) = delete;

  // Room for n bytes; refused (false) beyond kMaxCapacity.
  bool Grow(int64_t n);
  bool Append(const void* bytes, int n);

  bool IsComplete();
  // n: the bytes appended last. The page is complete when the terminator ends within them,
  // when the status line is "404 Not Found", or when the announced length has arrived.
  bool IsTerminated(int n, const char* terminator, int terminatorLength);
  bool IsChunkedEnd(int n);
  // Set when the reply's framing cannot be right (a chunk size that is not hexadecimal,
  // overflows or passes the cap, a negative or oversized length): the reply is dropped.
  bool IsFailed() const { return m_failed; }

  bool GetRedirect(CKTString* host, CKTString* path);

  int GetLength() const { return m_length; }
  const char* GetData() const { return m_data; }
  const char* GetBody() const;
  int GetBodyLength() const;
  void MakeUpper();
  int GetHeaderLength() const { return m_headerLength; }
  int GetContentLength() const { return m_contentLength; }
  uint32_t GetFlags() const { return m_flags; }
  const char* GetContentType() const { return m_contentType; }
  // Whether the first line of the data holds the text.
  bool StatusLineContains(const char* text) const;

  // A cursor is a position in the data; a null *cursor means the start.
  bool ReadLine(CKTString* line, const char** cursor);
  bool ReadLineContaining(const char* text, CKTString* line, const char** cursor);
  bool FindLineContaining(const char* text, CKTString* line);

 private:
  void ParseHeader(bool* answer);
  // Finds the chunk size line at `position`: *lineEnd gets the offset after its CR LF and
  // *size the chunk size. 0 when incomplete, -1 when the framing is broken, 1 when found.
  int FindChunkLine(int64_t position, bool first, int64_t* lineEnd, int64_t* size);
  bool LineFrom(int64_t start, int64_t* lineEnd, CKTString* line);

  char* m_data = nullptr;
  int m_capacity = 0;
  int m_length = 0;
  int m_headerLength = 0;
  int m_contentLength = 0;
  char m_contentType[kContentTypeSize + 1] = {};
  uint32_t m_flags = 0;
  bool m_failed = false;
};
