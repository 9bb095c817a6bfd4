// The LZW decoder of GIF image data.
#include <cstring>

#include "gifdecode.h"
#include "ktreport.h"

namespace {

constexpr int kMaxCodeWidth = 12;
constexpr uint32_t kTableSize = 1u << kMaxCodeWidth;
constexpr uint32_t kNoCode = 0xFFFFFFFF;

// Hands decoded indices to the rows in file order, following the four interlace passes
// when asked; indices past the last row are dropped.
class GIFRowWriter {
 public:
  GIFRowWriter(uint8_t* pixels, int rowPitch, int width, int height, bool interlaced)
      : pixels_(pixels), rowPitch_(rowPitch), width_(width), height_(height),
        interlaced_(interlaced) {}

  bool Done() const { return row_ >= height_; }

  void Put(uint8_t index) {
    if (row_ >= height_) return;
    pixels_[static_cast<size_t>(row_) * rowPitch_ + column_] = index;
    if (++column_ == width_) {
      column_ = 0;
      NextRow();
    }
  }

 private:
  void NextRow() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    row_ += kPassStep[pass_];
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      row_ = kPassStart[pass_];
    }
  }

  uint8_t* pixels_;
  int rowPitch_;
  int width_;
  int height_;
  bool interlaced_;
  int row_ = 0;
  int column_ = 0;
  int pass_ = 0;
};

// Codes are packed least significant bit first; a code of up to 12 bits spans at most
// three bytes.
uint32_t PeekCode(const uint8_t* codes, size_t codesLength, size_t bitPosition, int width) {
  const size_t byte = bitPosition / 8;
  uint32_t word = 0;
  for (size_t i = 0; i < 3 && byte + i < codesLength; ++i) {
    word |= uint32_t{codes[byte + i]} << (8 * i);
  }
  return (word >> (bitPosition % 8)) & ((1u << width) - 1);
}

}  // namespace

size_t GIFDecodeLZW(const uint8_t* codes, size_t codesLength, uint8_t* pixels,
                    int minimumCodeSize, int rowPitch, int width, int height,
                    bool interlaced) {
  if (minimumCodeSize < 2 || minimumCodeSize > 8) {
    LogError("ERROR: GIF minimum code size %d outside 2..8", minimumCodeSize);
    return 0;
  }
  const uint32_t clearCode = 1u << minimumCodeSize;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t stack[kTableSize + 1];

  GIFRowWriter rows(pixels, rowPitch, width, height, interlaced);
  const size_t bitLength = codesLength * 8;
  size_t bitPosition = 0;
  int codeWidth = minimumCodeSize + 1;
  uint32_t next = firstFree;
  uint32_t previous = kNoCode;

  while (!rows.Done()) {
    if (bitPosition + codeWidth > bitLength) {
      LogInfo("INFO: GIF image data ends before the image; keeping the rows decoded");
      break;
    }
    const uint32_t code = PeekCode(codes, codesLength, bitPosition, codeWidth);
    bitPosition += codeWidth;
    if (code == endCode) break;
    if (code == clearCode) {
      codeWidth = minimumCodeSize + 1;
      next = firstFree;
      previous = kNoCode;
      continue;
    }
    if (code > next || (code == next && previous == kNoCode)) {
      LogError("ERROR: GIF code %d invalid (next free code %d)", static_cast<int>(code),
               static_cast<int>(next));
      return 0;
    }
    // Unwind the string onto the stack, last character first.
    size_t depth = 0;
    uint32_t walk = code == next ? previous : code;
    if (code == next) ++depth;  // room for the repeated first character, filled below
    while (walk >= firstFree) {
      if (depth >= kTableSize) {
        LogError("ERROR: GIF string too long");
        return 0;
      }
      stack[depth++] = suffix[walk];
      walk = prefix[walk];
    }
    const uint8_t firstCharacter = static_cast<uint8_t>(walk);
    stack[depth++] = firstCharacter;
    if (code == next) stack[0] = firstCharacter;

    // A full table stays as it is until the next clear code (the deferred clear).
    if (previous != kNoCode && next < kTableSize) {
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = firstCharacter;
      ++next;
      if (next == (1u << codeWidth) && codeWidth < kMaxCodeWidth) ++codeWidth;
    }
    previous = code;
    while (depth > 0) rows.Put(stack[--depth]);
  }
  return bitPosition;
}
