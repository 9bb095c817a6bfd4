/*
 * Gathers an HTTP reply in one growing, zero-ended buffer and decides when it is whole. The caller
 * appends received bytes and then asks IsComplete, which parses the header once it has fully
 * arrived, remembers the result in flags, and strips chunk framing in place at the end.
 * IsTerminated and IsChunkedEnd instead judge the raw data anew on each call. Append may move the
 * buffer, so body pointers and line cursors taken earlier must not be used after it.
 */
#include "htmlpage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ktreport.h"

namespace {

// Offset of the first `needle` in data[from, length), or -1; NUL bytes in the data count.
int64_t FindBytes(const char* data, int64_t length, const char* needle, int64_t from) {
  // An empty needle counts as not found, unlike in strstr. The range test also keeps length - from
  // from going negative.
  const size_t n = std::strlen(needle);
  if (data == nullptr || from < 0 || n == 0 || from + static_cast<int64_t>(n) > length) return -1;
  const void* hit = memmem(data + from, static_cast<size_t>(length - from), needle, n);
  return hit == nullptr ? -1 : static_cast<const char*>(hit) - data;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The decimal value after optional blanks and sign, saturated to +-(kMaxCapacity + 1) so a
// long digit run cannot overflow.
int64_t DecimalAt(const char* text, const char* end) {
  while (text < end && (*text == ' ' || *text == '\t')) ++text;
  bool negative = false;
  if (text < end && (*text == '-' || *text == '+')) negative = *text++ == '-';
  int64_t value = 0;
  while (text < end && *text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    if (value > CHTMLPage::kMaxCapacity) {
      // One above the cap is enough for ParseHeader to refuse the length, however many digits
      // follow.
      value = CHTMLPage::kMaxCapacity + 1;
      break;
    }
  }
  return negative ? -value : value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Allocates the first zeroed block, so the data already reads as an empty string before anything
// is appended.
CHTMLPage::CHTMLPage() { Grow(256); }

CHTMLPage::~CHTMLPage() { std::free(m_data); }

// Keeps the capacity strictly above n and rounds up in steps: 256 gives 128000, and 128000 gives
// 256000. If realloc fails, the old block and its contents stay in use.
bool CHTMLPage::Grow(int64_t n) {
  if (n < m_capacity) return true;
  if (n > kMaxCapacity) {
    std::printf("Buffer not large enough\n");
    std::fflush(stdout);
    ReportAssertion("htmlpage", 652, 1);
    return false;
  }
  const int64_t capacity = (n / kGrowStep) * kGrowStep + kGrowStep;
  char* block = static_cast<char*>(std::realloc(m_data, static_cast<size_t>(capacity)));
  if (block == nullptr) return false;
  // Only the first block is cleared. Bytes gained later are unset until written, so nothing past
  // the ending zero may be read.
  if (m_data == nullptr) std::memset(block, 0, static_cast<size_t>(capacity));
  m_data = block;
  m_capacity = static_cast<int>(capacity);
  return true;
}

// Asks for one byte more than the data for the ending zero, and adds in 64 bits so the sum cannot
// overflow. Zero bytes, as from a read that returned nothing, answer false.
bool CHTMLPage::Append(const void* bytes, int n) {
  if (n < 1 || bytes == nullptr) return false;
  if (!Grow(static_cast<int64_t>(m_length) + n + 1) || m_data == nullptr) return false;
  std::memcpy(m_data + m_length, bytes, static_cast<size_t>(n));
  m_length += n;
  m_data[m_length] = 0;
  return true;
}

// The search is case-sensitive and stops at the first CR or LF; while no line break has arrived,
// it covers all the data.
bool CHTMLPage::StatusLineContains(const char* text) const {
  if (m_data == nullptr || m_length == 0) return false;
  int64_t end = 0;
  while (end < m_length && m_data[end] != '\r' && m_data[end] != '\n') ++end;
  return FindBytes(m_data, end, text, 0) >= 0;
}

void CHTMLPage::ParseHeader(bool* answer) {
  *answer = false;
  int64_t blank = FindBytes(m_data, m_length, "\r\n\r\n", 0);
  // The parsed flag stays unset here, so the next IsComplete tries again with more data.
  if (blank < 0) return;
  // The blank line belongs to the header: found at offset 100, it gives a header length of 104,
  // where the body begins.
  m_headerLength = static_cast<int>(blank + 4);
  m_flags |= kHeaderParsed;

  // Names are matched in an upper-case copy, which makes them case-insensitive and leaves the data
  // alone. The stored content type is therefore upper case too: text/html is kept as TEXT/HTML.
  std::string header(m_data, static_cast<size_t>(blank));
  for (char& c : header) c = Upper(c);
  const char* begin = header.c_str();
  const char* end = begin + header.size();

  size_t type = header.find("CONTENT-TYPE");
  if (type != std::string::npos) {
    size_t colon = header.find(':', type);
    if (colon != std::string::npos) {
      size_t at = colon + 1;
      while (at < header.size() && header[at] == ' ') ++at;
      int count = 0;
      // Stops at 256 characters, which leaves the last byte of the 257-byte array for the ending
      // zero.
      while (at < header.size() && count < kContentTypeSize && header[at] != 0 && header[at] != '\r' &&
             header[at] != '\n') {
        m_contentType[count++] = header[at++];
      }
      m_contentType[count] = 0;
    }
  }

  size_t lengthName = header.find("CONTENT-LENGTH");
  size_t lengthColon = lengthName == std::string::npos ? std::string::npos : header.find(':', lengthName);
  if (lengthColon != std::string::npos) {
    int64_t announced = DecimalAt(begin + lengthColon + 1, end);
    // The cap applies to header and body together, and a saturated length fails here as well.
    if (announced < 0 || announced + m_headerLength > kMaxCapacity) {
      m_failed = true;
      return;
    }
    m_contentLength = static_cast<int>(announced);
    // Reserving the whole reply now spares repeated moves. The result may be ignored, because
    // Append calls Grow itself.
    Grow(announced + m_headerLength);
    m_flags |= kLengthAnnounced;
  }

  size_t coding = header.find("TRANSFER-ENCODING");
  size_t codingColon = coding == std::string::npos ? std::string::npos : header.find(':', coding);
  if (codingColon != std::string::npos) {
    // Only the rest of this header line is searched, so a list such as "gzip, chunked" matches but
    // the word in a later header does not.
    size_t lineEnd = header.find("\r\n", codingColon);
    if (header.substr(codingColon, lineEnd == std::string::npos ? std::string::npos : lineEnd - codingColon)
            .find("CHUNKED") != std::string::npos) {
      m_flags |= kChunked;
    }
  }

  if (lengthColon == std::string::npos && coding == std::string::npos) {
    *answer = StatusLineContains("HTTP/1.1 204");
  }
}

// In "4\r\nWiki\r\n0\r\n\r\n", position 0 with first set gives size 4 and lineEnd 3. The next
// position is 3 + 4 = 7, the CR LF after the data; skipping it leads to the size line at 9, with
// size 0 and lineEnd 12.
int CHTMLPage::FindChunkLine(int64_t position, bool first, int64_t* lineEnd, int64_t* size) {
  int64_t crlf = FindBytes(m_data, m_length, "\r\n", position);
  if (crlf < 0) return 0;
  int64_t sizeStart = position;
  if (!first) {
    // The CR LF that ends the previous chunk's data comes first.
    sizeStart = crlf + 2;
    crlf = FindBytes(m_data, m_length, "\r\n", sizeStart);
    if (crlf < 0) return 0;
  }
  int64_t value = 0;
  int64_t at = sizeStart;
  if (at >= crlf || HexDigit(m_data[at]) < 0) return -1;
  // Stops at the first character that is not a hex digit, so a chunk extension after the size is
  // ignored.
  while (at < crlf && HexDigit(m_data[at]) >= 0) {
    value = value * 16 + HexDigit(m_data[at++]);
    // Tested after each digit, so the value never grows far enough to overflow.
    if (value > kMaxCapacity) return -1;
  }
  *lineEnd = crlf + 2;
  *size = value;
  return 1;
}

// Meant to be asked after each Append. Once a chunked reply has answered true its framing is gone,
// and another call would read body bytes as a chunk size line.
bool CHTMLPage::IsComplete() {
  if (m_failed || m_data == nullptr) return false;
  if ((m_flags & kHeaderParsed) == 0) {
    bool answer = false;
    ParseHeader(&answer);
    if ((m_flags & kHeaderParsed) == 0 || m_failed) return false;
    // With neither a length nor chunking, only the call that parses the header can answer true,
    // and only for a 204; later calls answer false.
    if ((m_flags & (kLengthAnnounced | kChunked)) == 0) return answer;
  }
  if ((m_flags & kLengthAnnounced) != 0 &&
      static_cast<int64_t>(m_length) >= static_cast<int64_t>(m_headerLength) + m_contentLength) {
    return true;
  }
  if ((m_flags & kChunked) == 0) return false;

  // First pass: has the last chunk arrived?
  int64_t position = m_headerLength;
  bool first = true;
  // This pass changes nothing, so an unfinished reply can be walked again from the header when
  // more bytes come.
  for (;;) {
    int64_t lineEnd = 0, size = 0;
    int found = FindChunkLine(position, first, &lineEnd, &size);
    if (found < 0) {
      LogError("WARN: HTTP reply has a broken chunk size line");
      m_failed = true;
      return false;
    }
    if (found == 0) return false;
    if (size == 0) break;
    position = lineEnd + size;
    if (position > kMaxCapacity) {
      m_failed = true;
      return false;
    }
    // The chunk's data has not all arrived yet.
    if (position > m_length) return false;
    first = false;
  }

  // Second pass: remove the framing in place, moving each chunk's data down once.
  int64_t read = m_headerLength;
  int64_t write = m_headerLength;
  first = true;
  for (;;) {
    int64_t lineEnd = 0, size = 0;
    // The size lines are still intact here, since data is only moved down and write never passes
    // read.
    if (FindChunkLine(read, first, &lineEnd, &size) != 1) {
      m_failed = true;
      return false;
    }
    if (size == 0) {
      const int64_t tail = m_length - lineEnd;
      std::memmove(m_data + write, m_data + lineEnd, static_cast<size_t>(tail));
      m_length = static_cast<int>(write + tail);
      m_data[m_length] = 0;
      // The last CR LF of the reply, never the header's own when nothing followed the zero chunk.
      if (m_length > 2 && m_length - 2 >= write && m_data[m_length - 2] == '\r' && m_data[m_length - 1] == '\n') {
        m_length -= 2;
        m_data[m_length] = 0;
      }
      return true;
    }
    // Another size line has to follow each chunk that holds data, so a chunk reaching the end of
    // the buffer is an error.
    if (lineEnd + size >= m_length) {
      ReportAssertion("htmlpage", 508, 1);
      m_failed = true;
      return false;
    }
    // Source and target can overlap, hence memmove. With a 100-byte header before the example at
    // FindChunkLine, "Wiki" moves from 103 to 100, write becomes 104 and read 107; the zero chunk
    // then leaves a length of 104 after the last CR LF is cut.
    std::memmove(m_data + write, m_data + lineEnd, static_cast<size_t>(size));
    write += size;
    read = lineEnd + size;
    first = false;
  }
}

bool CHTMLPage::IsTerminated(int n, const char* terminator, int terminatorLength) {
  if (m_data == nullptr) return false;
  if (StatusLineContains("404 Not Found")) return true;
  if (terminator != nullptr && terminatorLength > 0) {
    // Slides the terminator back one byte at a time, so it may begin in earlier data as long as it
    // ends in the new bytes. With length 100, a 6-byte terminator and n = 10, the starts tried run
    // from 94 down to 85.
    for (int i = 0; i < n; ++i) {
      int64_t start = static_cast<int64_t>(m_length) - terminatorLength - i;
      if (start < 0) return false;
      if (std::memcmp(m_data + start, terminator, static_cast<size_t>(terminatorLength)) == 0) return true;
    }
  }
  int64_t name = FindBytes(m_data, m_length, "Content-Length", 0);
  if (name < 0) name = FindBytes(m_data, m_length, "Content-length", 0);
  if (name < 0) name = FindBytes(m_data, m_length, "CONTENT-LENGTH", 0);
  if (name < 0) return false;
  const void* colonHit = std::memchr(m_data + name, ':', static_cast<size_t>(m_length - name));
  if (colonHit == nullptr) return false;
  const int64_t colon = static_cast<const char*>(colonHit) - m_data;
  int64_t value = DecimalAt(m_data + colon + 1, m_data + m_length);
  if (value <= 0) return false;
  int64_t blank = FindBytes(m_data, m_length, "\r\n\r\n", colon);
  if (blank < 0) return false;
  // With the blank line at 96 and a length of 20, this holds from 120 bytes on.
  return m_length - (blank + 4) >= value;
}

bool CHTMLPage::IsChunkedEnd(int n) {
  // The size line of the zero chunk after data that ends in LF. The array has no ending zero, so
  // its length is passed along.
  static const char kEnd[] = {'\n', '\r', '\n', '0', '\r', '\n'};
  return IsTerminated(n, kEnd, 6);
}

// True means a 301 or 307 with a Location line. The outputs may be left untouched even then: an
// empty value sets neither, and an address without a slash after the host sets only the host.
bool CHTMLPage::GetRedirect(CKTString* host, CKTString* path) {
  if (m_data == nullptr) return false;
  if (FindBytes(m_data, m_length, "HTTP/1.1 307", 0) < 0 && FindBytes(m_data, m_length, "HTTP/1.1 301", 0) < 0) {
    return false;
  }
  int64_t name = FindBytes(m_data, m_length, "Location: ", 0);
  if (name < 0) return false;
  int64_t lineEnd = FindBytes(m_data, m_length, "\r\n", name);
  if (lineEnd < 0) return false;
  // 10 is the length of "Location: ", which holds no CR LF, so the count cannot be negative.
  std::string value(m_data + name + 10, static_cast<size_t>(lineEnd - (name + 10)));
  size_t https = value.empty() ? std::string::npos : value.find("https:", 1);
  if (https != std::string::npos) value = value.substr(https);
  size_t http = value.empty() ? std::string::npos : value.find("http:", 1);
  if (http != std::string::npos) value = value.substr(http);
  if (!value.empty()) {
    size_t slashes = value.find("//");
    if (slashes != std::string::npos) value = value.substr(slashes + 2);
    size_t slash = value.find('/');
    if (slash == std::string::npos) {
      if (host) *host = CKTString(value.c_str());
    } else {
      if (host) *host = CKTString(value.substr(0, slash).c_str());
      if (path) *path = CKTString(value.substr(slash).c_str());
    }
  }
  return true;
}

// Looks for the blank line itself, so it works without IsComplete. The result points into the
// buffer.
const char* CHTMLPage::GetBody() const {
  if (m_data == nullptr || m_length == 0) return nullptr;
  int64_t blank = FindBytes(m_data, m_length, "\r\n\r\n", 0);
  return blank < 0 ? nullptr : m_data + blank + 4;
}

// After chunk framing is removed, the difference is the decoded size. Before the header is parsed
// its length is 0, so the whole data is counted.
int CHTMLPage::GetBodyLength() const {
  return (m_flags & kLengthAnnounced) != 0 ? m_contentLength : m_length - m_headerLength;
}

// Changes header and body in place. GetRedirect matches "Location: " exactly, so it has to be
// asked before this.
void CHTMLPage::MakeUpper() {
  for (int i = 0; i < m_length; ++i) m_data[i] = Upper(m_data[i]);
}

// A last line without CR or LF is not delivered and leaves the cursor where it was. For "a\r\nb\n"
// the first call gives "a" and moves the cursor to offset 3.
bool CHTMLPage::ReadLine(CKTString* line, const char** cursor) {
  if (line == nullptr || m_data == nullptr) return false;
  int64_t start = (cursor == nullptr || *cursor == nullptr) ? 0 : *cursor - m_data;
  if (start < 0 || start >= m_length) return false;
  int64_t end = start;
  while (end < m_length && m_data[end] != '\r' && m_data[end] != '\n') ++end;
  if (end >= m_length) return false;
  line->AssignRange(m_data + start, m_data + end);
  int64_t next = end + 1;
  // Takes a second break character as part of the same line end, so "\n\n" is also passed in one
  // step.
  if (next < m_length && (m_data[next] == '\r' || m_data[next] == '\n')) ++next;
  if (cursor != nullptr) *cursor = m_data + next;
  return true;
}

bool CHTMLPage::LineFrom(int64_t match, int64_t* lineEnd, CKTString* line) {
  int64_t start = match;
  while (start > 0 && m_data[start - 1] != '\r' && m_data[start - 1] != '\n') --start;
  if (start == 0) return false;  // the match lies in the first line
  int64_t end = start + 1;
  while (end < m_length && m_data[end] != '\r' && m_data[end] != '\n') ++end;
  if (end >= m_length) return false;
  line->AssignRange(m_data + start, m_data + end);
  *lineEnd = end;
  return true;
}

// Leaves the cursor on the break that ends the line found, so the next search cannot match that
// line again.
bool CHTMLPage::ReadLineContaining(const char* text, CKTString* line, const char** cursor) {
  if (line == nullptr || text == nullptr || m_data == nullptr) return false;
  int64_t from = (cursor == nullptr || *cursor == nullptr) ? 0 : *cursor - m_data;
  if (from < 0 || from > m_length) return false;
  int64_t match = FindBytes(m_data, m_length, text, from);
  if (match < 0) return false;
  int64_t end = 0;
  if (!LineFrom(match, &end, line)) return false;
  if (cursor != nullptr) *cursor = m_data + end;
  return true;
}

bool CHTMLPage::FindLineContaining(const char* text, CKTString* line) {
  if (line == nullptr || text == nullptr || m_data == nullptr) return false;
  int64_t match = FindBytes(m_data, m_length, text, 0);
  if (match < 0) return false;
  int64_t end = 0;
  return LineFrom(match, &end, line);
}
