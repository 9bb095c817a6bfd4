#pragma once
// Font packs written field by field in the test, for records the builder would never make:
// damaged lengths, offsets and counts.
#include <cstdint>
#include <string>
#include <vector>

#include "ezzlib.h"

namespace fonttest {

inline void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(char((value >> (8 * i)) & 0xFF));
}

struct PackFont {
  uint32_t size = 10;
  uint32_t mode = 1;
  uint32_t width = 0;
  uint32_t height = 1;
  std::vector<uint32_t> glyphs = std::vector<uint32_t>(65535, 0);
  std::vector<uint8_t> bitmap;
  int64_t lengthAdjust = 0;  // added to the true record length
};

inline std::string PackRecord(const PackFont& font) {
  std::string body;
  PutU32(&body, font.size);
  PutU32(&body, font.mode);
  PutU32(&body, font.width);
  PutU32(&body, font.height);
  for (uint32_t glyph : font.glyphs) PutU32(&body, glyph);
  body.append(font.bitmap.begin(), font.bitmap.end());
  std::string record;
  PutU32(&record, uint32_t(int64_t(body.size()) + font.lengthAdjust));
  return record + body;
}

// A pack file around `block` (the unpacked records); sizes as declared unless given.
inline std::string PackFile(const std::string& block, uint32_t fontCount,
                            int64_t unpackedDeclared = -1, int64_t packedDeclared = -1,
                            const std::string& name = "Arial", size_t padPacked = 0) {
  std::vector<unsigned char> packed(block.size() + block.size() / 1000 + 64);
  unsigned long packedLength = packed.size();
  ezcompress(packed.data(), &packedLength, reinterpret_cast<const unsigned char*>(block.data()),
             block.size());
  packed.resize(packedLength + padPacked, 0);
  std::string file;
  PutU32(&file, uint32_t(name.size()));
  file += name;
  PutU32(&file, 1);
  PutU32(&file, 0);
  PutU32(&file, fontCount);
  PutU32(&file, uint32_t(unpackedDeclared >= 0 ? unpackedDeclared : int64_t(block.size())));
  PutU32(&file, uint32_t(packedDeclared >= 0 ? packedDeclared : int64_t(packed.size())));
  file.append(packed.begin(), packed.end());
  return file;
}

// A run-length font whose listed characters are solid cells `advance` wide.
inline PackFont SolidFont(uint32_t size, const std::u16string& characters, uint32_t advance) {
  PackFont font;
  font.size = size;
  const uint32_t cell = advance * size;
  std::vector<uint8_t> runs;
  for (uint32_t left = cell; left > 0;) {
    const uint32_t n = left > 16 ? 16 : left;
    runs.push_back(uint8_t((n - 1) << 4 | 8));
    left -= n;
  }
  font.glyphs[0] = 0;
  for (char16_t c : characters) font.glyphs[c] = advance | uint32_t(font.bitmap.size()) << 8;
  font.bitmap.insert(font.bitmap.end(), runs.begin(), runs.end());
  font.width = uint32_t(font.bitmap.size());
  return font;
}

}  // namespace fonttest
