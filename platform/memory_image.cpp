/*
 * Allocates and frees the pixel block that a MemoryImage owns, and copies the clip box, so the
 * caller's ImageClip need not outlive the call.
 */
#include "memory_image.h"

#include <cstdlib>

namespace platform {

std::unique_ptr<MemoryImage> MemoryImage::Create(int32_t widthPixels, int32_t rows) {
  if (widthPixels < 1 || rows < 1) return nullptr;
  // Widened before multiplying: 65536 by 65536 pixels is 2^34 bytes, too many for 32 bits.
  const uint64_t bytes = uint64_t(widthPixels) * uint64_t(rows) * 4u;
  auto* bits = static_cast<uint32_t*>(std::calloc(1, bytes));
  if (bits == nullptr) return nullptr;
  return std::unique_ptr<MemoryImage>(new MemoryImage(bits, widthPixels, rows));
}

MemoryImage::~MemoryImage() { std::free(bits_); }

void MemoryImage::SelectClip(const ImageClip* clip) {
  hasClip_ = clip != nullptr;
  clip_ = clip != nullptr ? *clip : ImageClip{};
}

}  // namespace platform
