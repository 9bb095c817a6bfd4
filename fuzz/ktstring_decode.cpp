// Peer text through the string conversions: UTF-8 and URL decoding, encoding back,
// mode changes and edits, with the size/terminator invariant checked after each step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ktstring.h"

namespace {

void CheckInvariant(const CKTString& s) {
  const int bytesPerChar = s.IsWide() ? 2 : 1;
  if (s.GetSize() < bytesPerChar || s.GetSize() > GetStringBuildLimit()) std::abort();
  const unsigned char* bytes = static_cast<const unsigned char*>(s.GetData());
  for (int i = 0; i < bytesPerChar; ++i) {
    if (bytes[s.GetSize() - 1 - i] != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 30000) return 0;
  const uint8_t selector = data[0];
  CKTString s;
  s.AssignRaw(CKTString::kNarrow, static_cast<int>(size), data + 1);  // size - 1 characters
  CheckInvariant(s);
  const int length = s.GetLength();
  if ((selector & 3) == 0) {
    s.DecodeUTF8();
  } else if ((selector & 3) == 1) {
    s.URLDecode(selector >> 7);
  } else if ((selector & 3) == 2) {
    s.MakeWide();
    s.ReverseKeepLatinRuns();
    if (s.IsWide() && s.GetLength() != length) std::abort();
  } else {
    s.Replace("%", "%%");
  }
  CheckInvariant(s);
  s.EncodeUTF8();
  CheckInvariant(s);
  s.MakeUpper();
  s.TrimLeft(u" ");
  s.SetCharMode(selector & 4 ? CKTString::kNarrow : CKTString::kWide);
  CheckInvariant(s);
  CKTString copy = s.Mid(1, 5) + s.Right(3);
  CheckInvariant(copy);
  return 0;
}
