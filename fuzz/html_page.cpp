// HTTP replies come from any server: CHTMLPage fed in random pieces must keep its buffer
// consistent, and whole or in pieces it must reach the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "htmlpage.h"

namespace {

void CheckInvariants(const CHTMLPage& page) {
  if (page.GetLength() < 0 || page.GetData()[page.GetLength()] != 0) std::abort();
  if ((page.GetFlags() & CHTMLPage::kHeaderParsed) != 0 &&
      (page.GetHeaderLength() < 4 || page.GetHeaderLength() > page.GetLength())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece sizes; the rest is the reply.
  const unsigned seed = data[0];
  const char* reply = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if (length == 0) return 0;

  CHTMLPage whole;
  whole.Append(reply, static_cast<int>(length));
  const bool wholeComplete = whole.IsComplete();
  CheckInvariants(whole);

  CHTMLPage pieces;
  size_t at = 0;
  bool complete = false;
  unsigned step = seed;
  while (at < length && !complete && !pieces.IsFailed()) {
    step = step * 1103515245u + 12345u;
    size_t n = 1 + (step >> 16) % 17;
    if (n > length - at) n = length - at;
    if (!pieces.Append(reply + at, static_cast<int>(n))) std::abort();
    at += n;
    complete = pieces.IsComplete();
    CheckInvariants(pieces);
    pieces.IsTerminated(static_cast<int>(n), "\r\n\r\n", 4);
  }
  if (at == length && !pieces.IsFailed() && !whole.IsFailed()) {
    if (complete != wholeComplete) std::abort();
    if (complete && (pieces.GetLength() != whole.GetLength() ||
                     std::memcmp(pieces.GetData(), whole.GetData(), static_cast<size_t>(whole.GetLength())) != 0)) {
      std::abort();
    }
  }

  CKTString host, path;
  whole.GetRedirect(&host, &path);
  CKTString line;
  const char* cursor = nullptr;
  for (int i = 0; i < 64 && whole.ReadLine(&line, &cursor); ++i) {
  }
  whole.FindLineContaining("Content", &line);
  whole.IsChunkedEnd(static_cast<int>(length));
  return 0;
}
