#pragma once
// Helpers of the blending and resampling tests: deterministic pixel patterns, hex dumps
// of a surface and the numpy model in tools/oracles/alpha_oracle.py.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dibdc.h"
#include "test_support.h"

namespace pixeltest {

inline uint32_t PatternPixel(uint32_t seed, uint32_t index) {
  return (seed * 1000003u + index) * 2654435761u;
}

// Fills the visible width x rows of a surface with PatternPixel words.
inline void FillPattern(CKTDibDC& surface, uint32_t seed) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    uint32_t* row = surface.GetPixelPtr(0, y);
    for (int32_t x = 0; x < surface.GetWidth(); ++x) {
      row[x] = PatternPixel(seed, uint32_t(y * surface.GetWidth() + x));
    }
  }
}

// The visible pixels, rows top-down, as little-endian hex words.
inline std::string Dump(CKTDibDC& surface) {
  std::vector<uint32_t> words;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    const uint32_t* row = surface.GetPixelPtr(0, y);
    words.insert(words.end(), row, row + surface.GetWidth());
  }
  return kttest::ToHex(words.data(), words.size() * 4);
}

inline uint32_t At(CKTDibDC& surface, int32_t x, int32_t y) {
  return surface.GetPixelPtr(0, y)[x];
}

// One answer line per request line; empty vector when the oracle failed.
inline std::vector<std::string> AskOracle(const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& r : requests) input += r + "\n";
  bool ok = false;
  const std::string output =
      kttest::RunPythonWithInput("tools/oracles/alpha_oracle.py", {}, input, &ok);
  std::vector<std::string> lines;
  if (!ok) return lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pixeltest
