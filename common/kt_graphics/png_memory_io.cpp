/*
 * Copies bytes between libpng and a memory block whose struct is the I/O pointer and keeps the
 * position between calls. A request too large copies what fits, then png_error jumps away without
 * returning.
 */
#include "png_memory_io.h"

#include <algorithm>
#include <cstring>

void PNGReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<PNGMemorySource*>(png_get_io_ptr(png));
  // Cannot wrap if position starts within length, since each read advances by at most this amount.
  const size_t available = source->length - source->position;
  const size_t count = std::min<size_t>(n, available);
  if (count > 0) std::memcpy(out, source->data + source->position, count);
  source->position += count;
  // libpng takes a short read for data: the rest of its buffer would be stale bytes.
  if (count < n) png_error(png, "PNG data ends early");
}

void PNGWriteToMemory(png_structp png, png_bytep bytes, png_size_t n) {
  auto* target = static_cast<PNGMemoryTarget*>(png_get_io_ptr(png));
  const size_t room = target->capacity - target->position;
  const size_t count = std::min<size_t>(n, room);
  if (count > 0) std::memcpy(target->buffer + target->position, bytes, count);
  target->position += count;
  if (count < n) png_error(png, "PNG output buffer full");
}
