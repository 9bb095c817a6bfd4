#pragma once
// A 32-bit top-down memory image that stands in for a GDI DIB section selected into a
// memory DC: the caller gets the bits (readable and writable) and an optional clip box.
#include <cstdint>
#include <memory>

namespace platform {

struct ImageClip {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class MemoryImage {
 public:
  // Null when a size is below 1 or the block cannot be allocated; the bits are zeroed.
  static std::unique_ptr<MemoryImage> Create(int32_t widthPixels, int32_t rows);
  ~MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  uint32_t* Bits() { return bits_; }
  const uint32_t* Bits() const { return bits_; }
  int32_t Width() const { return width_; }
  int32_t Rows() const { return rows_; }
  int64_t SizeBytes() const { return int64_t{width_} * rows_ * 4; }

  // The clip box drawing through the image honours; none when `clip` is null.
  void SelectClip(const ImageClip* clip);
  bool HasClip() const { return hasClip_; }
  ImageClip GetClip() const { return clip_; }

 private:
  MemoryImage(uint32_t* bits, int32_t width, int32_t rows)
      : bits_(bits), width_(width), rows_(rows) {}

  uint32_t* bits_ = nullptr;
  int32_t width_ = 0;
  int32_t rows_ = 0;
  bool hasClip_ = false;
  ImageClip clip_;
};

}  // namespace platform
