#pragma once
// GIF decoding without an image library: a byte reader, a block parser that keeps the
// last frame of the file, an LZW decoder with interlace support, and the conversion of
// the frame's palette indices into a 32-bit surface.
#include <cstddef>
#include <cstdint>

class CKTDibDC;

// Bounded reads over the GIF data; nothing is ever read at or past `size`.
class GIFByteReader {
 public:
  GIFByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte, or 0 without advancing at the end.
  uint8_t ReadByte();
  // Copies n bytes only when at least one byte follows them; else false, no advance.
  bool Read(uint8_t* buffer, size_t n);
  bool Seek(size_t position);
  size_t GetPos() const { return position_; }
  bool AtEnd() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// One decoded frame: one palette index per pixel in rows of `rowPitch` bytes.
class CGIFDecoder {
 public:
  // Palettes always hold this many entries (unused ones 0): pixel indices reach every
  // LZW root and the transparent index reaches 255 whatever the table size.
  static constexpr int kPaletteEntries = 256;

  CGIFDecoder() = default;
  CGIFDecoder(const CGIFDecoder&) = delete;
  CGIFDecoder& operator=(const CGIFDecoder&) = delete;
  virtual ~CGIFDecoder();

  // Frees old buffers, clears the transparent index and allocates a zeroed palette and
  // pitch x height zeroed index bytes. False (logged) when the frame is beyond the
  // surface cap or memory runs out; the frame then holds no buffers.
  bool SetSize(int width, int height, int bits);
  // A new surface (the caller owns it) or null. With `alpha` the transparent index
  // becomes 0 and every other pixel is opaque; without, pixels are the palette words.
  CKTDibDC* ToDIB(bool alpha) const;

  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  uint8_t* pixels = nullptr;
  // Colour words 0x00BBGGRR.
  uint32_t* palette = nullptr;
  int rowPitch = 0;
  int transparentIndex = -1;

 private:
  void Free();
};

// The last decodable frame of the file (the caller owns it), or null.
CGIFDecoder* DecodeGIF(const uint8_t* data, size_t length, bool alpha);

// Pixel bytes that frames have taken in this process so far (tests watch the cost).
int64_t GIFPixelBytesTaken();

// Decodes LZW codes (`codesLength` bytes) into rows of `rowPitch` bytes. Stops at an end
// code, at width x height pixels or where the codes run out (rows so far are kept).
// Returns the bits consumed, or 0 (logged) for a bad minimum code size, a code above the
// next free one or a first code that needs a previous string.
size_t GIFDecodeLZW(const uint8_t* codes, size_t codesLength, uint8_t* pixels,
                    int minimumCodeSize, int rowPitch, int width, int height,
                    bool interlaced);

// The last frame as a surface (the caller owns it), or null.
CKTDibDC* LoadGIFFromMemory(const uint8_t* data, size_t length, bool alpha);
