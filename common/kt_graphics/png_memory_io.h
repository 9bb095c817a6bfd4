#pragma once
// libpng read and write callbacks over memory blocks, shared by every user of libpng.
#include <png.h>

#include <cstddef>
#include <cstdint>

// Installed with png_set_read_fn; a read past the end raises a libpng error.
struct PNGMemorySource {
  const uint8_t* data;
  size_t length;
  size_t position;
};

// Installed with png_set_write_fn; a write past the capacity raises a libpng error.
struct PNGMemoryTarget {
  uint8_t* buffer;
  size_t capacity;
  size_t position;
};

void PNGReadFromMemory(png_structp png, png_bytep out, png_size_t n);
void PNGWriteToMemory(png_structp png, png_bytep bytes, png_size_t n);
