// String fields: a 32-bit word (count and mode bits), the bytes, zero padding to 4.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ktmsg.h"
#include "ktmsg_bytes.h"
#include "ktreport.h"
#include "ktstring.h"

using ktmsg_detail::PutLE;
using ktmsg_detail::RoundUp4;

namespace {

// Clears bits 27 and 31 and leaves the rest as the count. Bits 28 to 30 stay in it, so a word that
// sets them yields a huge count, which the length check in ReadString refuses.
constexpr uint32_t kCountBitsOfCipherWord =
    ~(CKTMSG::kCipherStringBit | CKTMSG::kWideStringBit);

}  // namespace

// For n = 5 the field takes 4 + 8 = 12 bytes, the last three of them zero. The padding has to be
// cleared here, because a reused buffer may still hold bytes of an earlier message.
bool CKTMSG::AppendStringField(uint32_t word, const void* bytes, int64_t n) {
  const int64_t fieldBytes = 4 + RoundUp4(n);
  unsigned char* out = BeginWrite(fieldBytes, fieldBytes);
  if (out == nullptr) {
    return false;
  }
  PutLE(out, word, 4);
  if (n > 0) {
    std::memcpy(out + 4, bytes, static_cast<size_t>(n));
  }
  std::memset(out + 4 + n, 0, static_cast<size_t>(fieldBytes - 4 - n));
  EndWrite(fieldBytes);
  return true;
}

// The word counts bytes, not characters: three wide characters give 0x80000006, six bytes of text
// and two of padding.
bool CKTMSG::WriteString(const CKTString& text) {
  const int64_t characters = text.GetLength();
  if (text.IsWide()) {
    const int64_t bytes = characters * 2;
    return AppendStringField(static_cast<uint32_t>(bytes) | kWideStringBit, text.GetData(),
                             bytes);
  }
  return AppendStringField(static_cast<uint32_t>(characters), text.GetData(), characters);
}

// Takes bytes that are already enciphered and only frames them. Five bytes with `charWidth` 16 get
// the word 0x88000005.
bool CKTMSG::WriteCipherBlob(const void* blob, int n, int charWidth) {
  if (charWidth != 8 && charWidth != 16) {
    KT_ASSERT(charWidth == 8 || charWidth == 16);
    return false;
  }
  // The count shares its word with the mode bits; a count reaching them cannot be sent.
  if (n < 0 || static_cast<uint32_t>(n) >= kCipherStringBit || (blob == nullptr && n > 0)) {
    LogError("ERROR: message %u refused enciphered blob of %d bytes", code_, n);
    return false;
  }
  uint32_t word = static_cast<uint32_t>(n) | kCipherStringBit;
  if (charWidth == 16) {
    word |= kWideStringBit;
  }
  return AppendStringField(word, blob, n);
}

// The cursor already stands behind the word, so Remaining() covers just the string bytes and
// padding. Both callers raise the error flag beforehand; this method only restores the cursor.
bool CKTMSG::ReadPlainStringWord(int32_t word, int fieldStart, int64_t& byteCount, bool& wide) {
  wide = (static_cast<uint32_t>(word) & kWideStringBit) != 0;
  byteCount = wide ? (static_cast<uint32_t>(word) & ~kWideStringBit) : int64_t{word};
  if (byteCount < 0 || byteCount > Remaining()) {
    LogError("ERROR: message %u string of %lld bytes at %d, %lld left", code_,
             static_cast<long long>(byteCount), fieldStart + 4,
             static_cast<long long>(Remaining()));
    cursor_ = fieldStart;
    return false;
  }
  return true;
}

// Callers have checked that `byteCount` itself fits. With the cursor at 4, a count of 5 and a body
// of 9 bytes, the rounded end 12 is cut back to 9.
bool CKTMSG::SkipStringBytes(int64_t byteCount) {
  // The padding of a string that ends an unpadded body is not there: the cursor stops at
  // the body's end instead of past it.
  cursor_ = static_cast<int32_t>(std::min<int64_t>(cursor_ + RoundUp4(byteCount), bodyLength_));
  return true;
}

bool CKTMSG::ReadString(CKTString& target, CMsgCipher* cipher) {
  if (error_) {
    return false;
  }
  error_ = true;
  const int fieldStart = cursor_;
  int32_t word = 0;
  if (!ReadI32(word)) {
    return false;
  }
  const uint32_t bits = static_cast<uint32_t>(word);
  // Bit 27 must be tested before the plain forms, which would take it as part of the count.
  if ((bits & kCipherStringBit) != 0) {
    const int width = (bits & kWideStringBit) != 0 ? 16 : 8;
    const int64_t byteCount = bits & kCountBitsOfCipherWord;
    if (byteCount > Remaining()) {
      LogError("ERROR: message %u enciphered string of %lld bytes, %lld left", code_,
               static_cast<long long>(byteCount), static_cast<long long>(Remaining()));
      cursor_ = fieldStart;
      return false;
    }
    // The blob's address is taken before the cursor moves. The field is then passed and the flag
    // lowered before deciphering, so a missing cipher or a failed Decrypt answers false but the
    // fields behind it stay readable.
    const unsigned char* blob = GetBody() + cursor_;
    SkipStringBytes(byteCount);
    error_ = false;
    if (cipher == nullptr) {
      LogError("ERROR: message %u enciphered string skipped: no cipher", code_);
      return false;
    }
    return cipher->Decrypt(blob, static_cast<int>(byteCount), width, target);
  }

  int64_t byteCount = 0;
  bool wide = false;
  if (!ReadPlainStringWord(word, fieldStart, byteCount, wide)) {
    return false;
  }
  if (byteCount == 0) {
    target.Empty();
    error_ = false;
    return true;
  }
  // The cursor moves on to the next field, yet the error flag stays up, so the composite readers
  // refuse until Rewind.
  if (byteCount > kMaxStringBytes) {
    LogError("ERROR: message %u string of %lld bytes skipped", code_,
             static_cast<long long>(byteCount));
    SkipStringBytes(byteCount);
    target.Empty();
    return false;
  }
  const unsigned char* in = GetBody() + cursor_;
  // The string copies the characters as they are, zeros included, and adds its own
  // terminator: the size given counts one, which is never read from the body.
  const int64_t characterBytes = wide ? (byteCount / 2) * 2 : byteCount;
  // A wide count of 7 holds three whole characters: 6 bytes plus 2 for the terminator are passed
  // to the string, while the skip below still works from 7 and moves 8.
  const int terminatorBytes = wide ? 2 : 1;
  if (!target.AssignRaw(wide ? CKTString::kWide : CKTString::kNarrow,
                        static_cast<int>(characterBytes + terminatorBytes), in)) {
    LogError("ERROR: message %u string of %lld bytes refused by the string limit", code_,
             static_cast<long long>(byteCount));
    SkipStringBytes(byteCount);
    return false;
  }
  SkipStringBytes(byteCount);
  error_ = false;
  return true;
}

// The result of the read is dropped. HasError reveals a malformed field, but it stays clear when
// only the deciphering failed.
CKTString CKTMSG::ReadString(CMsgCipher* cipher) {
  CKTString text;
  ReadString(text, cipher);
  return text;
}

// There is no cipher form here: a word with bit 27 set reads as a count of at least 134217728,
// more than a received body may hold, and is refused. `buffer` and `count` are unchanged when the
// word is missing or refused.
bool CKTMSG::ReadStringAlloc(std::unique_ptr<char16_t[]>& buffer, int& count) {
  if (error_) {
    return false;
  }
  error_ = true;
  const int fieldStart = cursor_;
  int32_t word = 0;
  if (!ReadI32(word)) {
    return false;
  }
  int64_t byteCount = 0;
  bool wide = false;
  if (!ReadPlainStringWord(word, fieldStart, byteCount, wide)) {
    return false;
  }
  const int64_t characters = wide ? byteCount / 2 : byteCount;
  const unsigned char* in = GetBody() + cursor_;
  // Every count moves past the whole field, so the next field is read where it starts.
  SkipStringBytes(byteCount);
  if (characters > kMaxStringBytes) {
    LogError("ERROR: message %u string of %lld characters skipped", code_,
             static_cast<long long>(characters));
    // The caller still gets a valid, terminated empty buffer, though the answer is false and the
    // flag stays set.
    buffer.reset(new char16_t[1]());
    count = 0;
    return false;
  }
  buffer.reset(new char16_t[characters + 1]);
  // Wide characters are assembled low byte first, and a trailing odd byte is left out. Narrow
  // bytes are widened one to one, without any code page.
  for (int64_t i = 0; i < characters; ++i) {
    buffer[i] = wide ? static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8))
                     : static_cast<char16_t>(in[i]);
  }
  buffer[characters] = 0;
  count = static_cast<int>(characters);
  error_ = false;
  return true;
}
