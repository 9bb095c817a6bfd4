#pragma once
// QCF: the system's compact palette + run-length image format for skin graphics.
// Layout (little-endian): u16 width, u16 height, u16 1, u16 palette count N, N u32
// colours, then a stream of 4-bit opcodes (high nibble of each byte first) painting
// palette indices as runs and as literal deltas from a movable base index.
#include <cstddef>
#include <cstdint>
#include <vector>

// Widths and heights a QCF image may have.
constexpr int kQCFMaxSide = 4096;
// Run indices and the base are 12-bit fields, so the encoder cannot address more.
constexpr size_t kQCFMaxEncodedPalette = 4096;

// Encoder flag: pixels whose alpha byte is 0 are taken as 0, so that fully transparent
// pixels of any colour fall into one run.
constexpr uint32_t kQCFAlphaMask = 1;

// Reads 4-, 8- and 12-bit fields from the opcode stream. Reading past the end yields 0
// and sets `overrun`, which the decoder checks after every instruction.
struct QCFNibbleReader {
  QCFNibbleReader(const uint8_t* data, size_t length, size_t position)
      : data(data), length(length), position(position) {}

  uint32_t ReadNibble();
  uint32_t Read8();
  uint32_t Read12();

  const uint8_t* data;
  size_t length;
  size_t position;
  bool half = false;
  bool overrun = false;
};

// Writes 4-, 8- and 12-bit fields into a buffer of fixed capacity; writing past the
// capacity sets `overflow` and is dropped.
struct QCFNibbleWriter {
  QCFNibbleWriter(uint8_t* buffer, size_t capacity, size_t position)
      : buffer(buffer), capacity(capacity), position(position) {}

  void Write4(uint32_t value);
  void Write8(uint32_t value);
  void Write12(uint32_t value);
  // Completes a pending half byte with a 0 nibble.
  void Flush();

  uint8_t* buffer;
  size_t capacity;
  uint8_t pending = 0;
  size_t position;
  bool half = false;
  bool overflow = false;
};

// Width and height from the header; false when fewer than 4 bytes are given.
bool QCFGetSize(const uint8_t* bytes, size_t length, int* width, int* height);

// Decodes into `destination` (rows of `rowPitch` pixels, at least width x height of
// them). False on a bad header, a palette or stream past `length`, a bad index or an
// image overrun; pixels written before the failure stay.
bool QCFDecode(uint32_t* destination, int rowPitch, const uint8_t* bytes, size_t length);

// Encodes width x height pixels (rows of `rowPitch`); `flags` takes kQCFAlphaMask.
// False (out untouched) for sizes outside 1..4096 or more than 4096 distinct colours.
bool QCFEncode(const uint32_t* source, int width, int height, int rowPitch, uint32_t flags,
               std::vector<uint8_t>* out);
