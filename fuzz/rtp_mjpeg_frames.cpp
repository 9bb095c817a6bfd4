// RTP/JPEG packets fed to the MJPEG frame builder.
// Input: records of a u16 little-endian length (at most 4096) and that many bytes.
// Invariants after every packet: a handed-out frame starts with SOI, holds more than its
// rebuilt header and fits the 256,000-byte frame buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpegheader.h"
#include "mjpegframes.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned checksum = 0;
  CMJPEGFrames frames([&](const unsigned char* bytes, int length) {
    Check(length > 623 - 1 && length <= CMJPEGFrames::kFrameBytes);
    Check(bytes[0] == 0xFF && bytes[1] == 0xD8);
    checksum += bytes[length - 1];  // touches the last byte
  });
  size_t offset = 0;
  while (offset + 2 <= size) {
    size_t length = static_cast<size_t>(data[offset] | data[offset + 1] << 8) % 4097;
    offset += 2;
    if (length > size - offset) length = size - offset;
    std::vector<uint8_t> packet(data + offset, data + offset + length);
    offset += length;
    frames.AddPacket(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
  }
  return static_cast<int>(checksum & 0);
}
