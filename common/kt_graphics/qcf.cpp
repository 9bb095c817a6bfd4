// QCF nibble fields and the decoder.
#include "qcf.h"

#include <algorithm>

#include "ktreport.h"

// The high half of a byte comes first: 0x4A gives 4, then 10, and only the second read moves
// position on. Past the end it returns 0 and sets overrun, which stays set, so a caller may read
// several fields and test the flag once.
uint32_t QCFNibbleReader::ReadNibble() {
  if (position >= length) {
    overrun = true;
    return 0;
  }
  uint32_t byte = data[position];
  if (!half) {
    half = true;
    return byte >> 4;
  }
  half = false;
  ++position;
  return byte & 0x0F;
}

uint32_t QCFNibbleReader::Read8() {
  // Read in a statement of its own because the operands of | have no fixed evaluation order; two
  // reads in one expression could swap the halves.
  uint32_t high = ReadNibble();
  return (high << 4) | ReadNibble();
}

// Nibbles 1, 2, 3 give 0x123.
uint32_t QCFNibbleReader::Read12() {
  uint32_t high = ReadNibble();
  uint32_t middle = ReadNibble();
  return (high << 8) | (middle << 4) | ReadNibble();
}

// Keeps only the low four bits, so Write8 and Write12 can pass shifted values unmasked. The first
// nibble waits in pending, and a byte reaches the buffer only with the second.
void QCFNibbleWriter::Write4(uint32_t value) {
  value &= 0x0F;
  if (!half) {
    pending = static_cast<uint8_t>(value << 4);
    half = true;
    return;
  }
  half = false;
  // A full buffer drops the completed byte and sets overflow; position stays at capacity.
  if (position >= capacity) {
    overflow = true;
    return;
  }
  buffer[position++] = static_cast<uint8_t>(pending | value);
}

void QCFNibbleWriter::Write8(uint32_t value) {
  Write4(value >> 4);
  Write4(value);
}

void QCFNibbleWriter::Write12(uint32_t value) {
  Write4(value >> 8);
  Write4(value >> 4);
  Write4(value);
}

// Pads an odd last nibble with a zero low half. Without this call after the last write, that
// nibble would stay in pending; on a byte boundary it does nothing.
void QCFNibbleWriter::Flush() {
  if (half) Write4(0);
}

// Both sides are 16-bit little-endian. The values are not range-checked here, and the outputs stay
// untouched on failure.
bool QCFGetSize(const uint8_t* bytes, size_t length, int* width, int* height) {
  if (bytes == nullptr || length < 4) return false;
  *width = bytes[0] | (bytes[1] << 8);
  *height = bytes[2] | (bytes[3] << 8);
  return true;
}

namespace {

uint32_t ReadU32LE(const uint8_t* p) {
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

// Where the next pixel goes; rows are filled left to right, runs wrap onto later rows.
class QCFPainter {
 public:
  QCFPainter(uint32_t* destination, int rowPitch, int width, int height)
      : row_(destination), rowPitch_(rowPitch), width_(width), height_(height) {}

  bool Complete() const { return rowsDone_ >= height_; }
  int64_t PixelsLeft() const {
    // For a 10 x 4 image with one row done and column 3, this is 3 * 10 - 3 = 27.
    return int64_t{height_ - rowsDone_} * width_ - column_;
  }
  int Column() const { return column_; }
  int RowsDone() const { return rowsDone_; }

  // The caller has checked that `count` pixels fit.
  void Run(uint32_t color, int64_t count) {
    while (count > 0) {
      // At column 7 of a width of 10, a run of 15 is painted as pieces of 3, 10 and 2.
      int piece = static_cast<int>(std::min<int64_t>(count, width_ - column_));
      std::fill_n(row_ + column_, piece, color);
      count -= piece;
      Advance(piece);
    }
  }

  // Needs at least one pixel left; QCFDecode checks the whole group beforehand.
  void Pixel(uint32_t color) {
    row_[column_] = color;
    Advance(1);
  }

 private:
  void Advance(int pixels) {
    column_ += pixels;
    // A full row wraps at once, so column_ stays below width_ between calls and a finished image
    // has column 0.
    if (column_ == width_) {
      column_ = 0;
      ++rowsDone_;
      // Never step the pointer past the last row: the caller's block may end there.
      if (rowsDone_ < height_) row_ += rowPitch_;
    }
  }

  uint32_t* row_;
  int rowPitch_;
  int width_;
  int height_;
  int column_ = 0;
  int rowsDone_ = 0;
};

// Codes 0 to 4 are runs, 5 to 11 literal groups, 12 to 14 set the base index and 15 ends the
// image.
bool IsRunOp(uint32_t op) { return op <= 4; }

}  // namespace

// Checks the header, loads the palette, then obeys nibble codes until the end code. rowPitch
// counts pixels, not bytes. A failure found in the stream returns false but leaves the pixels
// painted so far in destination.
bool QCFDecode(uint32_t* destination, int rowPitch, const uint8_t* bytes, size_t length) {
  if (destination == nullptr || bytes == nullptr || length <= 7) {
    LogError("ERROR: QCF data too short (%d bytes)", static_cast<int>(length));
    return false;
  }
  int width = 0;
  int height = 0;
  QCFGetSize(bytes, length, &width, &height);
  if (width < 1 || height < 1 || width > kQCFMaxSide || height > kQCFMaxSide) {
    LogError("ERROR: QCF size %dx%d out of range", width, height);
    return false;
  }
  if (width > rowPitch) {
    LogError("ERROR: QCF width %d exceeds the row pitch %d", width, rowPitch);
    return false;
  }
  const size_t paletteCount = bytes[6] | (bytes[7] << 8);
  // The palette follows the 8 header bytes, four bytes a colour: 16 colours put the stream at byte
  // 72.
  const size_t streamStart = 8 + 4 * paletteCount;
  if (streamStart > length) {
    LogError("ERROR: QCF palette of %d colours runs past the data (%d bytes)",
             static_cast<int>(paletteCount), static_cast<int>(length));
    return false;
  }
  std::vector<uint32_t> palette(paletteCount);
  for (size_t i = 0; i < paletteCount; ++i) palette[i] = ReadU32LE(bytes + 8 + 4 * i);

  QCFNibbleReader reader(bytes, length, streamStart);
  QCFPainter painter(destination, rowPitch, width, height);
  uint32_t base = 0;
  // Large enough for any group: the widest count field is 8 bits, so at most 255.
  uint32_t deltas[255];

  for (;;) {
    const uint32_t op = reader.ReadNibble();
    if (reader.overrun) break;
    // The end code succeeds even when rows are missing; the pixels not reached keep what
    // destination held before.
    if (op == 15) {
      if (painter.Column() != 0) ReportAssertion(__FILE__, __LINE__, 1);
      if (painter.RowsDone() != height) ReportAssertion(__FILE__, __LINE__, 1);
      if (painter.Column() != 0 || painter.RowsDone() != height) {
        LogInfo("INFO: QCF image ends at row %d column %d of %dx%d", painter.RowsDone(),
                painter.Column(), width, height);
      }
      return true;
    }
    // The base stays in force for later literal groups until another of these codes replaces it;
    // runs ignore it.
    if (op >= 12) {
      if (op == 12) base = 0;
      if (op == 13) base = reader.Read8();
      if (op == 14) base = reader.Read12();
      if (reader.overrun) break;
      continue;
    }
    // Once the last row is full, only base changes and the end code are accepted.
    if (painter.Complete()) {
      ReportAssertion(__FILE__, __LINE__, 1);
      LogError("ERROR: QCF %s after the last row", IsRunOp(op) ? "run" : "literal");
      return false;
    }
    if (IsRunOp(op)) {
      uint32_t count = 0;
      uint32_t index = 0;
      // The codes differ only in field widths: the count has 4 or 8 bits, the palette index 4, 8
      // or 12.
      switch (op) {
        case 0: count = reader.ReadNibble(); index = reader.ReadNibble(); break;
        case 1: count = reader.ReadNibble(); index = reader.Read8(); break;
        case 2: count = reader.ReadNibble(); index = reader.Read12(); break;
        case 3: count = reader.Read8(); index = reader.ReadNibble(); break;
        default: count = reader.Read8(); index = reader.Read12(); break;
      }
      // Tested before the fields are used, because a read past the end supplies zeros that would
      // look like valid values.
      if (reader.overrun) break;
      if (index >= paletteCount) {
        ReportAssertion(__FILE__, __LINE__, 1);
        LogError("ERROR: QCF run index %d beyond the palette of %d", static_cast<int>(index),
                 static_cast<int>(paletteCount));
        return false;
      }
      // Run does no bounds check of its own and would write beyond the block.
      if (count > painter.PixelsLeft()) {
        LogError("ERROR: QCF run of %d pixels overruns the image", static_cast<int>(count));
        return false;
      }
      painter.Run(palette[index], count);
      continue;
    }
    uint32_t literalCount = 0;
    bool wideDeltas = false;
    // Codes 5 to 8 imply one or two literals, the others read a count. Wide deltas take 8 bits
    // each instead of 4.
    switch (op) {
      case 5: literalCount = 1; break;
      case 6: literalCount = 2; break;
      case 7: literalCount = 1; wideDeltas = true; break;
      case 8: literalCount = 2; wideDeltas = true; break;
      case 9: literalCount = reader.ReadNibble(); break;
      case 10: literalCount = reader.ReadNibble(); wideDeltas = true; break;
      default: literalCount = reader.Read8(); wideDeltas = true; break;
    }
    // The whole group is read before painting, so a truncated or oversized group paints nothing.
    for (uint32_t i = 0; i < literalCount; ++i) {
      deltas[i] = wideDeltas ? reader.Read8() : reader.ReadNibble();
    }
    if (reader.overrun) break;
    if (literalCount > painter.PixelsLeft()) {
      LogError("ERROR: QCF group of %d literals overruns the image",
               static_cast<int>(literalCount));
      return false;
    }
    for (uint32_t i = 0; i < literalCount; ++i) {
      // With base 0x100 a delta of 5 selects colour 261. The base is at most 0xFFF and a delta at
      // most 0xFF, so the sum never exceeds 4350.
      const uint32_t index = (base + deltas[i]) & 0xFFFF;
      if (index >= paletteCount) {
        ReportAssertion(__FILE__, __LINE__, 1);
        LogError("ERROR: QCF literal index %d beyond the palette of %d",
                 static_cast<int>(index), static_cast<int>(paletteCount));
        return false;
      }
      painter.Pixel(palette[index]);
    }
  }
  // Reached only through the overrun breaks above.
  LogError("ERROR: QCF stream ends without an end code (%d bytes)", static_cast<int>(length));
  return false;
}
