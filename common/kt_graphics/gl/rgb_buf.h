#pragma once
// CRGBBuf: a CPU picture of 1 (grey) or 3 (RGB) bytes a pixel, in which decoders hand
// pictures to the render objects. Rows are `pitch` pixels (the width rounded up to a
// multiple of 4) and the block carries four spare rows below the picture.
#include <cstdint>
#include <memory>

class CRGBBuf {
 public:
  // An invalid size or byte count leaves an empty buffer (no block, all sizes 0), logged.
  CRGBBuf(int width, int height, int bytesPerPixel);
  virtual ~CRGBBuf() = default;
  CRGBBuf(const CRGBBuf&) = delete;
  CRGBBuf& operator=(const CRGBBuf&) = delete;

  // Null outside the picture or without a block.
  uint8_t* GetPixel(int x, int y);

  bool IsValid() const { return m_block != nullptr; }
  int GetBytesPerPixel() const { return m_bytesPerPixel; }
  int GetWidth() const { return m_width; }
  int GetPitch() const { return m_pitch; }
  int GetHeight() const { return m_height; }
  int64_t GetBlockSize() const { return m_blockSize; }
  uint8_t* GetBlock() { return m_block.get(); }

 private:
  int m_bytesPerPixel = 0;
  int m_width = 0;
  int m_pitch = 0;
  int m_height = 0;
  int64_t m_blockSize = 0;
  std::unique_ptr<uint8_t[]> m_block;
};
