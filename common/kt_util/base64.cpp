/*
 * Converts bytes to Base64 text and back through two owned buffers that are reused between calls.
 * Encode copies its input to bytes_ and writes groups of four characters to text_; Decode copies
 * its input without blanks to text_ and joins the groups into bytes_. Both clear the buffers
 * before copying, so the input must not point into the same object's buffers, and pointers from
 * GetDecoded or GetEncoded should not be kept across calls.
 */
#include "base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "ktreport.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Decoded values are 0 to 63, so neither mark can be mistaken for one.
constexpr unsigned char kPadMark = 0x40;
constexpr unsigned char kInvalidMark = 0x80;
constexpr size_t kGrowthStep = 4096;

// Every alphabet code also decodes with bit 7 set, and so does '=' (189), as the
// controller's texts have always been read.
constexpr std::array<unsigned char, 256> BuildDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = kInvalidMark;
  for (int value = 0; value < 64; ++value) {
    auto code = static_cast<unsigned char>(kAlphabet[value]);
    table[code] = static_cast<unsigned char>(value);
    // For example, 'A' (65) decodes to 0 at index 65 and also at 193.
    table[code | 0x80] = static_cast<unsigned char>(value);
  }
  table['='] = kPadMark;
  table['=' | 0x80] = kPadMark;
  return table;
}

// Built by the compiler: no thread ever sees it half-filled.
constexpr std::array<unsigned char, 256> kDecodeTable = BuildDecodeTable();

const char kEmptyText[1] = {0};

}  // namespace

Base64Coder::Base64Coder() = default;

Base64Coder::~Base64Coder() {
  delete[] bytes_;
  delete[] text_;
}

// Gives an empty, zeroed buffer for n bytes; earlier contents are not kept. The replacement is
// allocated before the old buffer is freed, so a failure leaves the old one in place.
bool Base64Coder::Reserve(unsigned char** buffer, size_t* capacity, size_t* length, size_t n) {
  if (*capacity < n || *buffer == nullptr) {
    if (n > SIZE_MAX - kGrowthStep) return false;
    // New sizes go to the next step past n: 100 gives 4096 and 4096 gives 8192. The check above
    // keeps this sum from overflowing.
    size_t grown = (n / kGrowthStep + 1) * kGrowthStep;
    auto* replacement = new (std::nothrow) unsigned char[grown];
    if (replacement == nullptr) return false;
    delete[] *buffer;
    *buffer = replacement;
    *capacity = grown;
  }
  // Clears the whole capacity, not just n bytes, so no tail of a longer earlier text shows up
  // behind a shorter one.
  std::memset(*buffer, 0, *capacity);
  *length = 0;
  return true;
}

bool Base64Coder::ReserveText(size_t n) { return Reserve(&text_, &textCapacity_, &textLength_, n); }

bool Base64Coder::ReserveBytes(size_t n) {
  return Reserve(&bytes_, &byteCapacity_, &byteLength_, n);
}

bool Base64Coder::IsBlank(char c) const {
  auto code = static_cast<unsigned char>(c);
  return (code >= 7 && code <= 13) || code == 32;
}

// Relies on ReserveText having made room for n characters and set textLength_ to 0.
void Base64Coder::CopyWithoutBlanks(const char* chars, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!IsBlank(chars[i])) text_[textLength_++] = static_cast<unsigned char>(chars[i]);
  }
}

void Base64Coder::SetByteInput(const void* bytes, size_t n) {
  if (n != 0) std::memcpy(bytes_, bytes, n);
  byteLength_ = n;
}

// Regroups 24 bits as four values of six: "Man" (77, 97, 110) becomes 19, 22, 5, 46, which the
// alphabet spells "TWFu".
void Base64Coder::SplitBytes(const unsigned char* bytes, unsigned char* sixBits) {
  sixBits[0] = bytes[0] >> 2;
  sixBits[1] = static_cast<unsigned char>(((bytes[0] & 0x03) << 4) | (bytes[1] >> 4));
  sixBits[2] = static_cast<unsigned char>(((bytes[1] & 0x0F) << 2) | (bytes[2] >> 6));
  sixBits[3] = bytes[2] & 0x3F;
}

// The inverse of SplitBytes: 19 and 22 give 19 * 4 + 1 = 77 again.
void Base64Coder::JoinSixBits(const unsigned char* sixBits, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>((sixBits[0] << 2) | (sixBits[1] >> 4));
  bytes[1] = static_cast<unsigned char>(((sixBits[1] & 0x0F) << 4) | (sixBits[2] >> 2));
  bytes[2] = static_cast<unsigned char>(((sixBits[2] & 0x03) << 6) | sixBits[3]);
}

void Base64Coder::EncodeGroup(const unsigned char* bytes, size_t count, char* out) {
  unsigned char group[3] = {0, 0, 0};
  std::memcpy(group, bytes, count);
  unsigned char sixBits[4];
  SplitBytes(group, sixBits);
  // count bytes need count + 1 characters and the rest are pads. One byte "M" gives 19 and 16, so
  // the group is "TQ==".
  for (size_t i = 0; i < 4; ++i) out[i] = i <= count ? kAlphabet[sixBits[i]] : '=';
}

bool Base64Coder::Encode(const char* text) {
  if (text == nullptr) return true;
  return Encode(text, std::strlen(text));
}

bool Base64Coder::Encode(const void* bytes, size_t n) {
  if (bytes == nullptr && n != 0) return false;
  // Keeps 2 * n and the growth step added in Reserve within size_t.
  if (n > (SIZE_MAX - kGrowthStep) / 2) {
    LogError("ERROR: Base64 input of %llu bytes is too large", static_cast<unsigned long long>(n));
    return false;
  }
  // Each started group of three takes four characters: 4 bytes give 6 / 3 * 4 = 8. The room is
  // twice the input, or one more than the text where that is not enough: 1 byte gets 5.
  size_t encodedLength = (n + 2) / 3 * 4;
  size_t textRoom = 2 * n > encodedLength ? 2 * n : encodedLength + 1;
  if (!ReserveBytes(n) || !ReserveText(textRoom)) return false;
  // Also sets byteLength_, so after encoding GetDecoded returns the input bytes.
  SetByteInput(bytes, n);
  auto* out = reinterpret_cast<char*>(text_);
  for (size_t offset = 0; offset < n; offset += 3) {
    size_t count = n - offset < 3 ? n - offset : 3;
    EncodeGroup(bytes_ + offset, count, out + textLength_);
    textLength_ += 4;
  }
  return true;
}

// Pads leave their six bits at zero and are not counted: "TQ==" has two data characters and yields
// one byte. A last group without its pads, "TQ", yields the same.
int Base64Coder::DecodeGroup(const char* chars, size_t count, unsigned char* out) {
  unsigned char sixBits[4] = {0, 0, 0, 0};
  size_t dataChars = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char value = kDecodeTable[static_cast<unsigned char>(chars[i])];
    if (value == kInvalidMark) return -1;
    if (value == kPadMark) {
      if (i < 2) return -1;  // a group carries at least one whole byte
      continue;
    }
    // dataChars falls behind i once a pad is seen, so "TQ=u" fails at its last character. The
    // check is per group; a new group may follow a padded one.
    if (dataChars != i) return -1;  // data after a pad inside one group
    sixBits[i] = value;
    ++dataChars;
  }
  JoinSixBits(sixBits, out);
  // n data characters hold n - 1 whole bytes; the rest of their bits are padding.
  return dataChars == 0 ? 0 : static_cast<int>(dataChars - 1);
}

bool Base64Coder::Decode(const char* text) {
  if (text == nullptr) return true;
  return Decode(text, std::strlen(text));
}

bool Base64Coder::Decode(const char* chars, size_t n) {
  if (chars == nullptr && n != 0) return false;
  // n bytes are enough for the result, since four characters yield at most three.
  if (!ReserveText(n) || !ReserveBytes(n)) return false;
  CopyWithoutBlanks(chars, n);
  auto* text = reinterpret_cast<const char*>(text_);
  for (size_t offset = 0; offset < textLength_; offset += 4) {
    size_t count = textLength_ - offset < 4 ? textLength_ - offset : 4;
    int produced = DecodeGroup(text + offset, count, bytes_ + byteLength_);
    if (produced < 0) {
      LogError("ERROR: Base64 text has a bad character in the group at %llu",
               static_cast<unsigned long long>(offset));
      // Wipes the groups decoded so far, so a failed text leaves no partial result. The offset
      // logged above counts characters after blanks were removed.
      std::memset(bytes_, 0, byteCapacity_);
      byteLength_ = 0;
      return false;
    }
    byteLength_ += static_cast<size_t>(produced);
    // The group's unused bytes stay zero so the result still reads as a terminated text.
    std::memset(bytes_ + byteLength_, 0, 3 - static_cast<size_t>(produced));
  }
  return true;
}

const char* Base64Coder::GetDecoded() const {
  // The buffer is null only until a first successful reserve; callers get an empty text then, not
  // a null pointer.
  return bytes_ == nullptr ? kEmptyText : reinterpret_cast<const char*>(bytes_);
}

const char* Base64Coder::GetEncoded() const {
  return text_ == nullptr ? kEmptyText : reinterpret_cast<const char*>(text_);
}
