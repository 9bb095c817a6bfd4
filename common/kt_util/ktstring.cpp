/*
 * Implements a string that holds its text as 8-bit or 16-bit characters and converts itself in
 * place when the other form is needed. Mode, ownership, buffer and sizes change together: SetEmpty
 * points at a shared static terminator, TakeBuffer adopts a heap block, and both release the
 * previous block through FreeBuffer. New text is usually built in a fresh zeroed block and then
 * adopted, while AssignRaw may overwrite a block that is large enough. Callers that write through
 * GetBuffer must finish with ReleaseBuffer, which sets the length again.
 */
#include "ktstring.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ktreport.h"

namespace {

// In bytes, terminator included: the default admits 19999 narrow or 9999 wide characters.
std::atomic<int> g_buildLimit{20000};

// The two shared empty texts. Writable because GetBuffer(0) hands them out, but
// nothing ever writes a non-zero byte into them.
char g_emptyNarrow[1] = {0};
char16_t g_emptyWide[1] = {0};

constexpr char16_t kRightSingleQuote = 0x2019;

// Null when (characters + 1) x bytesPerChar exceeds the build limit.
void* AllocateChars(int64_t characters, int bytesPerChar) {
  if (characters < 0) return nullptr;
  // The product is 64-bit, so a count near INT_MAX is refused by the limit test instead of
  // wrapping to a small size.
  const int64_t bytes = (characters + 1) * bytesPerChar;
  if (bytes > GetStringBuildLimit()) return nullptr;
  // Zeroed memory supplies the terminator, which is why the callers copy only the characters.
  return std::calloc(static_cast<size_t>(bytes), 1);
}

std::atomic<SecretFreeObserver> g_secretFreeObserver{nullptr};

size_t WideLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

void SetStringBuildLimit(int bytes) {
  // An empty wide text already takes 2 bytes for its terminator, so a lower limit is refused and
  // the old one stays.
  if (bytes < 2) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  g_buildLimit.store(bytes, std::memory_order_relaxed);
}

int GetStringBuildLimit() { return g_buildLimit.load(std::memory_order_relaxed); }

void SetSecretFreeObserver(SecretFreeObserver observer) { g_secretFreeObserver.store(observer); }

// ---------------------------------------------------------------------------
// Internal state changes

void CKTString::FreeBuffer() {
  // 2 marks a heap block; with 0 the buffer is a shared empty text, which must not reach free. The
  // fields still describe the old block on return, so a caller other than the destructor has to
  // set them at once, as SetEmpty and TakeBuffer do.
  if (owned_ != 2) return;
  if (secret_) {
    // Through a volatile pointer, so the stores are not dropped as dead before the free.
    volatile unsigned char* bytes = static_cast<unsigned char*>(buffer_);
    // Runs over heapBytes_ and not size_: after ReleaseBuffer or an in-place AssignRaw shortens
    // the text, older characters can remain behind the terminator.
    for (int i = 0; i < heapBytes_; ++i) bytes[i] = 0;
    const SecretFreeObserver observer = g_secretFreeObserver.load();
    // Called after the wipe and before the free, so the observer can still read the block and find
    // it zeroed; the pointer is invalid once it returns.
    if (observer != nullptr) observer(buffer_, heapBytes_);
  }
  std::free(buffer_);
}

void CKTString::SetEmpty(int mode) {
  FreeBuffer();
  mode_ = mode == kNarrow ? kNarrow : kWide;
  owned_ = 0;
  heapBytes_ = 0;
  if (mode_ == kNarrow) {
    buffer_ = g_emptyNarrow;
    size_ = 1;
  } else {
    buffer_ = g_emptyWide;
    size_ = 2;
  }
}

// Takes ownership of a block from AllocateChars with room for the characters and a terminator. The
// old block is freed here, so callers first copy what they still need from it. size_ counts bytes
// with the terminator: 5 characters give 6 when narrow and 12 when wide.
void CKTString::TakeBuffer(int mode, void* buffer, int characters) {
  FreeBuffer();
  mode_ = mode;
  owned_ = 2;
  buffer_ = buffer;
  size_ = (characters + 1) * (mode == kNarrow ? 1 : 2);
  heapBytes_ = size_;
}

// Follows size_, not heapBytes_, so after ReleaseBuffer has shortened the text the spare room of
// the block is not reported.
int CKTString::Capacity() const { return size_ / BytesPerChar() - 1; }

bool CKTString::AssignChars(int mode, const void* chars, int count) {
  if (count <= 0) {
    SetEmpty(mode);
    return true;
  }
  const int bytesPerChar = mode == kNarrow ? 1 : 2;
  // The new block is filled before TakeBuffer frees the old one, so the source may lie in this
  // string's own buffer. If the allocation is refused, the old text is lost and the string is
  // empty in the requested mode.
  void* buffer = AllocateChars(count, bytesPerChar);
  if (buffer == nullptr) {
    SetEmpty(mode);
    return false;
  }
  std::memcpy(buffer, chars, static_cast<size_t>(count) * bytesPerChar);
  TakeBuffer(mode, buffer, count);
  return true;
}

bool CKTString::AppendChars(int mode, const void* chars, int count) {
  if (chars == nullptr || count <= 0) return true;
  // The result takes the mode of the added characters: narrow text with wide characters appended
  // becomes wide. Wide text that cannot be narrowed makes a narrow append fail.
  if (!SetCharMode(mode)) return false;
  const int bytesPerChar = BytesPerChar();
  const int length = GetLength();
  // Added up in 64 bits, so two long texts cannot overflow int before the limit is checked. On
  // refusal the existing text stays, unlike in AssignChars.
  void* buffer = AllocateChars(static_cast<int64_t>(length) + count, bytesPerChar);
  if (buffer == nullptr) return false;
  std::memcpy(buffer, buffer_, static_cast<size_t>(length) * bytesPerChar);
  std::memcpy(static_cast<char*>(buffer) + static_cast<size_t>(length) * bytesPerChar, chars,
              static_cast<size_t>(count) * bytesPerChar);
  TakeBuffer(mode_, buffer, length + count);
  return true;
}

// ---------------------------------------------------------------------------
// Construction and assignment

CKTString::CKTString() : mode_(kWide), owned_(0), buffer_(g_emptyWide), size_(2) {}

CKTString::CKTString(int mode) : CKTString() {
  if (mode != kWide && mode != kNarrow) {
    ReportAssertion(__FILE__, __LINE__, 1);
    mode = kWide;
  }
  SetEmpty(mode);
}

CKTString::CKTString(const char16_t* text) : CKTString() {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  // The delegated constructor has already set a valid empty state, which AssignChars needs because
  // it may release the current buffer. The cap keeps the cast to int from turning negative.
  AssignChars(kWide, text, static_cast<int>(std::min<size_t>(WideLength(text), INT32_MAX - 1)));
}

CKTString::CKTString(const char* text) : CKTString() {
  SetEmpty(kNarrow);
  if (text == nullptr) return;
  AssignChars(kNarrow, text, static_cast<int>(std::min<size_t>(std::strlen(text), INT32_MAX - 1)));
}

CKTString::CKTString(const CKTString& other) : CKTString() { Copy(other); }

CKTString::CKTString(const char16_t* first, const char16_t* second) : CKTString() {
  if (first == nullptr || second == nullptr) ReportAssertion(__FILE__, __LINE__, 1);
  if (first != nullptr) Append(first);
  if (second != nullptr) Append(second);
}

CKTString::CKTString(const char* first, const char* second) : CKTString() {
  SetEmpty(kNarrow);
  if (first == nullptr || second == nullptr) ReportAssertion(__FILE__, __LINE__, 1);
  if (first != nullptr) Append(first);
  if (second != nullptr) Append(second);
}

CKTString::~CKTString() { FreeBuffer(); }

CKTString& CKTString::operator=(const CKTString& other) {
  if (this != &other) Copy(other);
  return *this;
}

void CKTString::Copy(const CKTString& other) {
  if (this == &other) return;
  // The mark is only ever set here, not cleared, so a string that once held secret text is still
  // wiped after taking an ordinary one.
  if (other.secret_) secret_ = true;
  AssignChars(other.mode_, other.buffer_, other.GetLength());
}

CKTString& CKTString::operator=(const char16_t* text) {
  // Remembered because AssignChars switches to wide; the string is then turned back to its earlier
  // mode. A narrow string given a character above 255 other than U+2019 ends up empty.
  const int mode = mode_;
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    SetEmpty(mode);
    return *this;
  }
  if (!AssignChars(kWide, text, static_cast<int>(WideLength(text)))) return *this;
  if (mode == kNarrow && !ConvertTochar()) SetEmpty(kNarrow);
  return *this;
}

CKTString& CKTString::operator=(const char* text) {
  const int mode = mode_;
  // Unlike the wide overload, null is accepted here without a report and simply clears the text.
  if (text == nullptr || text[0] == 0) {
    SetEmpty(mode);
    return *this;
  }
  if (!AssignChars(kNarrow, text, static_cast<int>(std::strlen(text)))) return *this;
  if (mode == kWide && !ConvertTowchar_t()) SetEmpty(kWide);
  return *this;
}

bool CKTString::AssignRaw(int mode, int bytes, const void* data) {
  if (mode != kWide && mode != kNarrow) {
    ReportAssertion(__FILE__, __LINE__, 1);
    SetEmpty(kWide);
    return false;
  }
  if (bytes == 0) ReportAssertion(__FILE__, __LINE__, 1);
  // A heap buffer of the same mode that holds the text is kept: strings read again and
  // again from messages would otherwise free and allocate on every read.
  const int width = mode == kNarrow ? 1 : 2;
  // At least two characters, terminator included, are required, so empty text falls through to
  // SetEmpty and gives up the heap block.
  if (owned_ == 2 && mode_ == mode && data != nullptr && bytes >= 2 * width &&
      bytes <= GetStringBuildLimit()) {
    const int characters = bytes / width - 1;
    const int needed = (characters + 1) * width;
    if (needed <= heapBytes_) {
      std::memmove(buffer_, data, static_cast<size_t>(characters) * width);
      // The block may hold a longer earlier text, so the terminator has to be written; the zeros
      // from calloc cannot be relied on here.
      std::memset(static_cast<char*>(buffer_) + static_cast<size_t>(characters) * width, 0,
                  static_cast<size_t>(width));
      size_ = needed;
      return true;
    }
  }
  SetEmpty(mode);
  if (bytes <= 0 || bytes > GetStringBuildLimit() || data == nullptr) return false;
  const int bytesPerChar = BytesPerChar();
  if (bytes <= bytesPerChar) return true;
  // The byte count includes the sender's terminator, which is not copied: 10 wide bytes give 10 /
  // 2 - 1 = 4 characters. Embedded zeros are kept, since the length comes from the count.
  const int characters = bytes / bytesPerChar - 1;
  if (characters <= 0) return true;
  // The copy covers the bytes given; the terminator is always ours.
  void* buffer = AllocateChars(characters, bytesPerChar);
  if (buffer == nullptr) return false;
  std::memcpy(buffer, data, static_cast<size_t>(characters) * bytesPerChar);
  TakeBuffer(mode, buffer, characters);
  return true;
}

void CKTString::AssignRange(const char* begin, const char* end) {
  // A null or reversed range leaves the text as it was, whereas begin == end clears it.
  if (begin == nullptr || end == nullptr || end < begin) return;
  if (!SetCharMode(kNarrow)) return;
  AssignChars(kNarrow, begin, static_cast<int>(end - begin));
}

void CKTString::AssignRangeW(const char16_t* begin, const char16_t* end) {
  if (begin == nullptr || end == nullptr || end < begin) return;
  if (!SetCharMode(kWide)) return;
  AssignChars(kWide, begin, static_cast<int>(end - begin));
}

void* CKTString::Allocate(int mode, int characters) {
  if (mode != kWide && mode != kNarrow) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return nullptr;
  }
  SetEmpty(mode);
  void* buffer = AllocateChars(characters, BytesPerChar());
  if (buffer == nullptr) return nullptr;
  // From here GetLength reports the full requested count, although the block holds only zeros
  // until the caller fills it.
  TakeBuffer(mode, buffer, characters);
  return buffer;
}

// ---------------------------------------------------------------------------
// Access

int CKTString::GetLength() const {
  if (buffer_ == nullptr || size_ <= 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  // Derived from size_ without scanning for a zero, so it is cheap and counts embedded zeros.
  // While a buffer grown by GetBuffer is open, it gives the room and not the length of the text.
  return mode_ == kNarrow ? size_ - 1 : size_ / 2 - 1;
}

bool CKTString::IsEmpty() const { return size_ <= BytesPerChar(); }

int CKTString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) return 0;
  // The unsigned cast keeps bytes from 128 up positive; 0xE9 is returned as 233, which EncodeUTF8
  // depends on.
  if (mode_ == kNarrow) return static_cast<unsigned char>(static_cast<const char*>(buffer_)[index]);
  return static_cast<const char16_t*>(buffer_)[index];
}

const char* CKTString::GetNarrow() {
  // On failure the caller gets an empty text while the string itself stays wide. A successful
  // conversion replaces the buffer, so pointers from an earlier GetWide become invalid.
  if (!ConvertTochar()) return g_emptyNarrow;
  return static_cast<const char*>(buffer_);
}

const char16_t* CKTString::GetWide() {
  if (!ConvertTowchar_t()) return g_emptyWide;
  return static_cast<const char16_t*>(buffer_);
}

char* CKTString::GetNarrowData() {
  ConvertTochar();
  return static_cast<char*>(buffer_);
}

char16_t* CKTString::GetDataW() {
  ConvertTowchar_t();
  return static_cast<char16_t*>(buffer_);
}

void* CKTString::GetBuffer(int characters) {
  if (characters < 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    characters = 0;
  }
  const int length = GetLength();
  // Existing room is enough, so the live buffer is returned unchanged; for an empty string and a
  // request of 0 this is the shared empty text.
  if (length >= characters) return buffer_;
  const int bytesPerChar = BytesPerChar();
  void* buffer = AllocateChars(characters, bytesPerChar);
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, buffer_, static_cast<size_t>(length) * bytesPerChar);
  // size_ now covers the whole request, with zeros behind the old text. ReleaseBuffer(-1) later
  // cuts it at the first zero: "abc" grown to 10 and left alone returns to length 3.
  TakeBuffer(mode_, buffer, characters);
  return buffer_;
}

char* CKTString::GetBufferA(int characters) {
  if (!ConvertTochar()) return nullptr;
  return static_cast<char*>(GetBuffer(characters));
}

char16_t* CKTString::GetBufferW(int characters) {
  if (!ConvertTowchar_t()) return nullptr;
  return static_cast<char16_t*>(GetBuffer(characters));
}

char* CKTString::GetWritableA(int characters) {
  if (!ConvertTochar()) return nullptr;
  // Below 1 means the present length, so the existing buffer can be edited without growing it.
  return GetBufferA(characters < 1 ? GetLength() : characters);
}

char16_t* CKTString::GetWritableW(int characters) {
  if (!ConvertTowchar_t()) return nullptr;
  return GetBufferW(characters < 1 ? GetLength() : characters);
}

int CKTString::ReleaseBuffer(int characters) {
  // Read before size_ changes, since it bounds both the search for a zero and an explicit count;
  // the terminator written below therefore stays inside the block.
  const int capacity = Capacity();
  if (characters < -1) {
    ReportAssertion(__FILE__, __LINE__, 1);
    characters = -1;
  }
  if (characters == -1) {
    characters = 0;
    if (mode_ == kNarrow) {
      const char* text = static_cast<const char*>(buffer_);
      while (characters < capacity && text[characters] != 0) ++characters;
    } else {
      const char16_t* text = static_cast<const char16_t*>(buffer_);
      while (characters < capacity && text[characters] != 0) ++characters;
    }
  } else if (characters > capacity) {
    ReportAssertion(__FILE__, __LINE__, 1);
    characters = capacity;
  }
  // Handled apart because the buffer may be the shared empty text, which must not be written
  // through.
  if (characters == 0) {
    Empty();
    return size_;
  }
  if (mode_ == kNarrow) {
    static_cast<char*>(buffer_)[characters] = 0;
  } else {
    static_cast<char16_t*>(buffer_)[characters] = 0;
  }
  size_ = (characters + 1) * BytesPerChar();
  return size_;
}

int CKTString::ReleaseBufferA(int characters) { return ReleaseBuffer(characters); }

int CKTString::CopyTo(char* buffer, int capacity, bool zeroFill) {
  if (buffer == nullptr || capacity < 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  // These cases return 0 and leave the destination untouched, with or without zeroFill.
  if (IsEmpty() || !ConvertTochar()) return 0;
  // No terminator is added when the text fills the buffer or zeroFill is off. "abc" into 8 bytes
  // returns 3, or 8 with five zeros behind the text when zeroFill is set.
  const int count = std::min(GetLength(), capacity);
  std::memcpy(buffer, buffer_, static_cast<size_t>(count));
  if (!zeroFill) return count;
  std::memset(buffer + count, 0, static_cast<size_t>(capacity - count));
  return capacity;
}

// ---------------------------------------------------------------------------
// Conversion

bool CKTString::ConvertTowchar_t() {
  if (mode_ == kWide) return true;
  const int length = GetLength();
  if (length == 0) {
    SetEmpty(kWide);
    return true;
  }
  char16_t* wide = static_cast<char16_t*>(AllocateChars(length, 2));
  if (wide == nullptr) return false;
  const unsigned char* narrow = static_cast<const unsigned char*>(buffer_);
  // Each byte becomes the character of the same value, as in Latin-1; the unsigned pointer
  // prevents sign extension of bytes from 128 up.
  for (int i = 0; i < length; ++i) wide[i] = narrow[i];
  TakeBuffer(kWide, wide, length);
  return true;
}

bool CKTString::ConvertTochar() {
  if (mode_ == kNarrow) return true;
  const int length = GetLength();
  if (length == 0) {
    SetEmpty(kNarrow);
    return true;
  }
  char16_t* wide = static_cast<char16_t*>(buffer_);
  bool narrowable = true;
  for (int i = 0; i < length; ++i) {
    // The typographic apostrophe has no 8-bit value, so it becomes a plain one, directly in the
    // wide buffer; the replacement remains even if another character makes the conversion fail.
    if (wide[i] == kRightSingleQuote) wide[i] = u'\'';
    if (wide[i] > 255) narrowable = false;
  }
  if (!narrowable) return false;
  char* narrow = static_cast<char*>(AllocateChars(length, 1));
  if (narrow == nullptr) return false;
  for (int i = 0; i < length; ++i) narrow[i] = static_cast<char>(wide[i]);
  TakeBuffer(kNarrow, narrow, length);
  return true;
}

bool CKTString::SetCharMode(int mode) {
  if (mode == kNarrow) return ConvertTochar();
  if (mode != kWide) ReportAssertion(__FILE__, __LINE__, 1);
  return ConvertTowchar_t();
}

bool CKTString::ConvertToLatin1() {
  if (mode_ == kNarrow) return true;
  const int length = GetLength();
  const char16_t* wide = static_cast<const char16_t*>(buffer_);
  for (int i = 0; i < length; ++i) {
    // No apostrophe is replaced here, so U+2019 is refused where ConvertTochar would accept it,
    // and a refusal leaves the text unchanged.
    if (wide[i] > 255) return false;
  }
  if (length == 0) {
    SetEmpty(kNarrow);
    return true;
  }
  char* narrow = static_cast<char*>(AllocateChars(length, 1));
  if (narrow == nullptr) return false;
  for (int i = 0; i < length; ++i) narrow[i] = static_cast<char>(wide[i] & 0xFF);
  TakeBuffer(kNarrow, narrow, length);
  return true;
}

bool CKTString::DecodeUTF8() {
  if (mode_ != kNarrow) return false;
  const int length = GetLength();
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer_);
  bool anyHigh = false;
  for (int i = 0; i < length && !anyHigh; ++i) anyHigh = bytes[i] >= 128;
  // Pure ASCII is already decoded and stays narrow; with a byte from 128 up the result becomes
  // wide, so callers cannot assume one mode after success.
  if (!anyHigh) return true;

  std::u16string decoded;
  decoded.reserve(static_cast<size_t>(length));
  int i = 0;
  while (i < length) {
    const unsigned b0 = bytes[i];
    unsigned code = 0;
    bool produced = true;
    if (b0 < 0x80) {
      code = b0;
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      if (i + 1 < length) {
        // Five bits of the lead byte and six of the next are joined: C3 A9 gives (3 << 6) | 0x29 =
        // 0xE9.
        code = ((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
      } else {
        produced = false;
      }
      i += 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      if (i + 2 < length) {
        code = ((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
      } else {
        // A sequence cut off by the end of the text yields no character, and the step past it ends
        // the loop.
        produced = false;
      }
      i += 3;
    } else if ((b0 & 0xC0) == 0x80) {
      produced = false;
      i += 1;
    } else {
      code = b0;  // 11110xxx and above stand for themselves
      i += 1;
    }
    // Zero characters are left out, so the decoded text has no embedded terminator.
    if (!produced || code == 0) continue;
    decoded.push_back(code == kRightSingleQuote ? u'\'' : static_cast<char16_t>(code));
  }
  CKTString result(kWide);
  // Decoding goes to a separate string, so exceeding the build limit leaves the original text in
  // place.
  if (!result.AssignRaw(kWide, static_cast<int>((decoded.size() + 1) * 2), decoded.c_str()) &&
      !decoded.empty()) {
    return false;
  }
  *this = result;
  return true;
}

bool CKTString::EncodeUTF8() {
  const int length = GetLength();
  bool anyHigh = false;
  for (int i = 0; i < length && !anyHigh; ++i) anyHigh = GetAt(i) >= 128;
  // Text below 128 reads the same in UTF-8, so it is left alone and even keeps its wide mode;
  // otherwise the result is narrow.
  if (!anyHigh) return true;

  std::string encoded;
  encoded.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    const unsigned code = static_cast<unsigned>(GetAt(i));
    if (code < 0x80) {
      encoded.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      encoded.push_back(static_cast<char>(0xC0 | (code >> 6)));
      encoded.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      // Four, six and six bits: U+20AC becomes E2 82 AC. Narrow input is taken as one character
      // per byte, so text that is already UTF-8 would be encoded a second time.
      encoded.push_back(static_cast<char>(0xE0 | (code >> 12)));
      encoded.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      encoded.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  CKTString result(kNarrow);
  if (!result.AssignRaw(kNarrow, static_cast<int>(encoded.size() + 1), encoded.c_str())) {
    return false;
  }
  *this = result;
  return true;
}

bool CKTString::URLDecode(int flags) {
  if (!ConvertTochar()) return false;
  const int length = GetLength();
  const char* text = static_cast<const char*>(buffer_);
  std::u16string decoded;
  decoded.reserve(static_cast<size_t>(length));
  int i = 0;
  while (i < length) {
    const char c = text[i];
    // Tested before the two-digit form because it starts with the same sign. All six characters
    // must be present: "%u20AC" of length 6 passes with i + 5 = 5 and gives one character.
    if (c == '%' && i + 5 < length && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      char digits[5] = {text[i + 2], text[i + 3], text[i + 4], text[i + 5], 0};
      decoded.push_back(static_cast<char16_t>(std::strtoul(digits, nullptr, 16)));
      i += 6;
    } else if (c == '%' && i + 2 < length) {
      char digits[3] = {text[i + 1], text[i + 2], 0};
      // Each escape gives one character of that byte value, "%41" giving 'A'; UTF-8 sequences are
      // not joined here. A percent sign too close to the end is copied literally by the last
      // branch.
      decoded.push_back(static_cast<unsigned char>(std::strtoul(digits, nullptr, 16)));
      i += 3;
    } else {
      // Bit 0 of flags keeps a plus sign as it is; without it, plus means a space, as in form
      // data.
      if (c == '+' && (flags & 1) == 0) {
        decoded.push_back(u' ');
      } else {
        decoded.push_back(static_cast<unsigned char>(c));
      }
      i += 1;
    }
  }
  CKTString result(kWide);
  if (!result.AssignRaw(kWide, static_cast<int>((decoded.size() + 1) * 2), decoded.data()) &&
      !decoded.empty()) {
    return false;
  }
  *this = result;
  return true;
}
