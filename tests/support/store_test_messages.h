#pragma once
// Graphic-store messages as the controller sends them, built field by field, and the
// pictures they carry (a built-in PNG, a Pillow GIF, QCF images, a skin template).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "qcf.h"
#include "test_support.h"

namespace storetest {

using Bytes = std::vector<uint8_t>;

// A PNG of the viewer's built-in table, whichever program variant the test runs as.
inline Bytes BuiltinPNG(int resource) {
  const BuiltinResource* r = FindViewerResource(resource);
  return Bytes(r->data, r->data + r->length);
}

// A palette GIF from Pillow without a transparent index.
inline Bytes PillowGIF(const kttest::TempDir& dir, int width, int height) {
  const std::string path = dir.File("picture.gif");
  bool ok = false;
  kttest::RunPython("tools/oracles/image_oracle.py",
                    {"pillow-gif", path, std::to_string(width), std::to_string(height), "5"}, &ok);
  EXPECT_TRUE(ok) << "image_oracle.py pillow-gif failed (needs python3-pil)";
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline Bytes QCF(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
  }
  Bytes out;
  EXPECT_TRUE(QCFEncode(pixels.data(), width, height, width, 0, &out));
  return out;
}

inline void PutLE32(Bytes* out, uint32_t value) {
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// AddGraphicStore (20110), or AddGraphicStoreHash (20167) with a digest.
inline CKTMSG AddMessage(uint32_t id, uint32_t type, const Bytes& bytes, const uint8_t* hash = nullptr) {
  CKTMSG msg(0, hash != nullptr ? kCodeAddGraphicStoreHash : kCodeAddGraphicStore, 0, 0);
  msg.WriteI32(static_cast<int32_t>(id));
  msg.WriteI32(0);
  msg.WriteI32(static_cast<int32_t>(type));
  if (hash != nullptr) msg.WriteBytes(hash, 16);
  msg.WriteI32(static_cast<int32_t>(bytes.size()));
  msg.WriteBytesPadded(bytes.data(), static_cast<int>(bytes.size()));
  return msg;
}

inline CKTMSG LoadMessage(uint32_t id, const uint8_t* hash) {
  CKTMSG msg(0, kCodeAddGraphicStoreLoad, 0, 0);
  msg.WriteI32(static_cast<int32_t>(id));
  msg.WriteI32(0);
  msg.WriteI32(0);
  msg.WriteBytes(hash, 16);
  return msg;
}

// A skin template (20173) of 30 x 12 with a QCF base picture.
inline CKTMSG TemplateMessage(uint32_t id) {
  const Bytes base = QCF(30, 12, [](int x, int y) {
    const bool inside = x >= 2 && y >= 2 && x < 28 && y < 10;
    return inside ? 0x008000FFu : 0u;
  });
  Bytes blob;
  PutLE32(&blob, static_cast<uint32_t>(base.size()));
  PutLE32(&blob, 0);
  PutLE32(&blob, 30);
  PutLE32(&blob, 12);
  blob.insert(blob.end(), base.begin(), base.end());
  CKTMSG msg(0, kCodeAddPrimitiveStore, 0, 0);
  msg.WriteI32(static_cast<int32_t>(id));
  msg.WriteI32(0);
  msg.WriteI32(10);
  msg.WriteI32(static_cast<int32_t>(blob.size()));
  msg.WriteBytesPadded(blob.data(), static_cast<int>(blob.size()));
  for (int i = 0; i < 3; ++i) msg.WriteU16(0);
  msg.WriteI32(0);
  for (int i = 0; i < 5; ++i) msg.WriteU16(0);
  return msg;
}

inline constexpr uint8_t kGifDigest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr uint8_t kPngDigest[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr uint8_t kFoundDigest[16] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace storetest
