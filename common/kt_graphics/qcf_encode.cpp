// QCF encoder: runs, a palette ordered by how many runs use each colour, then run
// opcodes and literal groups coded as deltas from a base index that moves when it pays.
#include <algorithm>
#include <unordered_map>

#include "ktreport.h"
#include "qcf.h"

namespace {

// One stretch of equal pixels. Its `index` stays 0 until QCFEncode has built the palette from all
// runs, so no opcode may be chosen before that pass.
struct QCFRun {
  uint32_t color;
  uint32_t count;
  uint32_t index;
};

constexpr uint32_t kMaxRunLength = 255;
constexpr size_t kMaxLiteralGroup = 255;
constexpr size_t kBaseLookAhead = 64;

std::vector<QCFRun> CollectRuns(const uint32_t* source, int width, int height, int rowPitch,
                                uint32_t flags) {
  std::vector<QCFRun> runs;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = source + static_cast<int64_t>(y) * rowPitch;
    for (int x = 0; x < width; ++x) {
      uint32_t color = row[x];
      if ((flags & kQCFAlphaMask) && (color >> 24) == 0) color = 0;
      // Runs continue across row ends, since no row marks are written; 600 equal pixels become
      // runs of 255, 255 and 90.
      if (!runs.empty() && runs.back().color == color && runs.back().count < kMaxRunLength) {
        ++runs.back().count;
      } else {
        runs.push_back({color, 1, 0});
      }
    }
  }
  return runs;
}

// Distinct colours, most often used by runs first; equal counts by colour value so the
// output does not depend on hash order.
std::vector<uint32_t> BuildPalette(const std::vector<QCFRun>& runs) {
  std::unordered_map<uint32_t, uint32_t> runsPerColor;
  for (const QCFRun& run : runs) ++runsPerColor[run.color];
  std::vector<std::pair<uint32_t, uint32_t>> entries(runsPerColor.begin(), runsPerColor.end());
  // Low indices get the shortest fields: a run of 3 pixels takes 12 bits with index 5, 16 with
  // index 40 and 20 with index 300, so the commonest colours must come first.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<uint32_t> palette;
  palette.reserve(entries.size());
  for (const auto& entry : entries) palette.push_back(entry.first);
  return palette;
}

// The 12 stands for a range no literal opcode can carry, as deltas have at most 8 bits; ChooseBase
// answers it by moving the base.
int DeltaBits(uint32_t range) { return range <= 15 ? 4 : (range <= 255 ? 8 : 12); }

int BaseOpBits(uint32_t base) { return base == 0 ? 4 : (base <= 255 ? 12 : 16); }

// Picks the narrowest layout whose fields hold both values. Long counts are tested first because
// layouts 0 to 2 have a 4-bit count: 20 pixels of index 5 take opcode 3 and 16 bits, of index 40
// opcode 4 and 24 bits.
void WriteRun(QCFNibbleWriter* writer, uint32_t count, uint32_t index) {
  if (count > 15 && index > 15) {
    writer->Write4(4);
    writer->Write8(count);
    writer->Write12(index);
  } else if (count > 15) {
    writer->Write4(3);
    writer->Write8(count);
    writer->Write4(index);
  } else if (index > 255) {
    writer->Write4(2);
    writer->Write4(count);
    writer->Write12(index);
  } else if (index > 15) {
    writer->Write4(1);
    writer->Write4(count);
    writer->Write8(index);
  } else {
    writer->Write4(0);
    writer->Write4(count);
    writer->Write4(index);
  }
}

// How many single-pixel runs from `start` form one literal group: the group grows while
// the average bits per literal do not rise.
size_t MeasureLiteralGroup(const std::vector<QCFRun>& runs, size_t start, uint32_t base,
                           uint32_t* highest) {
  const uint32_t first = runs[start].index;
  const bool belowBase = first < base;
  // Eight bits cover the opcode and count nibbles; a group starting below the base adds 12 as the
  // estimated price of moving it.
  const int overhead = belowBase ? 20 : 8;
  int bestAverage = overhead + ((belowBase || first > base + 16) ? 4 : 0);
  uint32_t high = first;
  size_t n = 1;
  while (n < kMaxLiteralGroup && start + n < runs.size()) {
    const QCFRun& next = runs[start + n];
    // The first index must stay the lowest of the group, because QCFEncode passes it on as `low`;
    // a spread of 256 or more would not fit an 8-bit delta.
    if (next.count != 1 || next.index < first || next.index - first >= 256) break;
    const uint32_t newHigh = std::max(high, next.index);
    const int count = static_cast<int>(n + 1);
    // With base 0 and indices 3, 5, 4, 40 the averages run 8, 8, 6, then (8 + 4 * 8) / 4 = 10, so
    // the group ends after three.
    const int average = (overhead + count * (newHigh - first <= 15 ? 4 : 8)) / count;
    if (average > bestAverage) break;
    bestAverage = average;
    high = newHigh;
    ++n;
  }
  *highest = high;
  return n;
}

// Chooses the base for a group [low, high] of n literals, looking ahead for further
// single pixels that a slightly lower base would also cover with 4-bit deltas.
uint32_t ChooseBase(const std::vector<QCFRun>& runs, size_t groupEnd, uint32_t base,
                    uint32_t low, uint32_t high, size_t n) {
  const int bitsFromBase = low < base ? 12 : DeltaBits(high - base);
  const int ownBits = DeltaBits(high - low);
  // A move is forced when a delta would be negative or exceed 8 bits; otherwise it must pay for
  // itself. From base 10, six literals in 30..40 cost 48 bits unmoved and 12 + 24 = 36 moved; with
  // three it is 24 against 24 and the base stays.
  const bool move =
      low < base || bitsFromBase == 12 ||
      (bitsFromBase == 8 &&
       BaseOpBits(low) + static_cast<int64_t>(n) * ownBits < static_cast<int64_t>(n) * 8);
  if (!move) return base;
  uint32_t newBase = low;
  if (high - low < 16) {
    uint32_t combinedLow = low;
    // Widens the window while it spans less than 16, so the current group keeps its 4-bit deltas.
    // For a group 20..25, a later single pixel of index 18 lowers the base to 18, while index 5 is
    // passed over.
    for (size_t i = groupEnd; i < runs.size() && i < groupEnd + kBaseLookAhead; ++i) {
      if (runs[i].count != 1) continue;
      const uint32_t candidateLow = std::min(combinedLow, runs[i].index);
      if (std::max(high, runs[i].index) - candidateLow < 16) {
        combinedLow = candidateLow;
        high = std::max(high, runs[i].index);
      }
    }
    newBase = combinedLow;
  }
  return newBase;
}

void WriteBase(QCFNibbleWriter* writer, uint32_t base) {
  if (base == 0) {
    writer->Write4(12);
  } else if (base <= 255) {
    writer->Write4(13);
    writer->Write8(base);
  } else {
    writer->Write4(14);
    writer->Write12(base);
  }
}

void WriteLiterals(QCFNibbleWriter* writer, const std::vector<QCFRun>& runs, size_t start,
                   size_t n, uint32_t base, uint32_t high) {
  // Opcode 11 is paired with 8-bit deltas, so more than 15 literals take 8 bits each however close
  // they lie. Indices 20, 22, 25 from base 20 become the nibbles 9, 3, 0, 2, 5.
  const bool wide = n > 15 || high - base > 15;
  if (n > 15) {
    writer->Write4(11);
    writer->Write8(static_cast<uint32_t>(n));
  } else if (wide) {
    if (n == 1) writer->Write4(7);
    else if (n == 2) writer->Write4(8);
    else { writer->Write4(10); writer->Write4(static_cast<uint32_t>(n)); }
  } else {
    if (n == 1) writer->Write4(5);
    else if (n == 2) writer->Write4(6);
    else { writer->Write4(9); writer->Write4(static_cast<uint32_t>(n)); }
  }
  for (size_t i = start; i < start + n; ++i) {
    // Unsigned: an index below the base would wrap, which ChooseBase prevents by returning at most
    // the group's low index.
    const uint32_t delta = runs[i].index - base;
    if (wide) writer->Write8(delta);
    else writer->Write4(delta);
  }
}

void WriteU16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool QCFEncode(const uint32_t* source, int width, int height, int rowPitch, uint32_t flags,
               std::vector<uint8_t>* out) {
  if (source == nullptr || out == nullptr || width < 1 || height < 1 ||
      width > kQCFMaxSide || height > kQCFMaxSide || rowPitch < width) {
    LogError("ERROR: QCFEncode of %dx%d (pitch %d) refused", width, height, rowPitch);
    return false;
  }
  std::vector<QCFRun> runs = CollectRuns(source, width, height, rowPitch, flags);
  if (runs.size() > static_cast<size_t>(width) * height) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  const std::vector<uint32_t> palette = BuildPalette(runs);
  if (palette.size() > kQCFMaxEncodedPalette) {
    LogError("ERROR: QCFEncode: %d colours, at most %d can be coded",
             static_cast<int>(palette.size()), static_cast<int>(kQCFMaxEncodedPalette));
    return false;
  }
  std::unordered_map<uint32_t, uint32_t> indexOf;
  for (size_t i = 0; i < palette.size(); ++i) indexOf[palette[i]] = static_cast<uint32_t>(i);
  for (QCFRun& run : runs) run.index = indexOf[run.color];

  // Four bytes per run suffice: a long run with a high index takes 24 bits, as does a lone literal
  // with a 12-bit base move (16 + 8). The 10 covers the 8-byte header and the end opcode.
  const size_t capacity = std::max<size_t>(4 * runs.size() + 4 * palette.size() + 10, 4096);
  std::vector<uint8_t> buffer(capacity);
  WriteU16(&buffer[0], static_cast<uint32_t>(width));
  WriteU16(&buffer[2], static_cast<uint32_t>(height));
  WriteU16(&buffer[4], 1);
  WriteU16(&buffer[6], static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) {
    uint8_t* p = &buffer[8 + 4 * i];
    WriteU16(p, palette[i] & 0xFFFF);
    WriteU16(p + 2, palette[i] >> 16);
  }

  QCFNibbleWriter writer(buffer.data(), capacity, 8 + 4 * palette.size());
  uint32_t base = 0;
  size_t i = 0;
  while (i < runs.size()) {
    // Single pixels go to the literal path, including the leftover of a split: 256 equal pixels
    // give a run of 255 and one literal.
    if (runs[i].count >= 2) {
      WriteRun(&writer, runs[i].count, runs[i].index);
      ++i;
      continue;
    }
    uint32_t high = 0;
    const size_t n = MeasureLiteralGroup(runs, i, base, &high);
    const uint32_t low = runs[i].index;
    const uint32_t newBase = ChooseBase(runs, i + n, base, low, high, n);
    if (newBase != base) {
      if (newBase > low) ReportAssertion(__FILE__, __LINE__, 1);
      WriteBase(&writer, newBase);
      base = newBase;
    }
    WriteLiterals(&writer, runs, i, n, base, high);
    i += n;
  }
  writer.Write4(15);
  // Flush before `position` is read, or the last half byte could be lost in the resize.
  writer.Flush();
  if (writer.overflow) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  buffer.resize(writer.position);
  *out = std::move(buffer);
  return true;
}
