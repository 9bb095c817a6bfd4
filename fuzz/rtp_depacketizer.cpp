// RTP packets of a camera stream fed to the H.264/H.265 depacketizer.
// Input: one mode byte (bit 0: H.265, bit 1: payload type filter 96), then records of a
// u16 little-endian length (at most 4096) and that many bytes, each one packet.
// Invariants after every call: each unit starts with 00 00 01 and lies inside the
// depacketizer's buffers; the expected sequence number stays in -1..65535.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "h264depacketizer.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = (data[0] & 1) ? kVideoCodecH265 : kVideoCodecH264;
  CH264Depacketizer depacketizer((data[0] & 2) ? 96 : -1, mode);
  size_t offset = 1;
  while (offset + 2 <= size) {
    size_t length = static_cast<size_t>(data[offset] | data[offset + 1] << 8) % 4097;
    offset += 2;
    if (length > size - offset) length = size - offset;
    // An exact-size copy, so a read past the packet is caught.
    std::vector<uint8_t> packet(data + offset, data + offset + length);
    offset += length;
    depacketizer.AddPacket(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
    for (int units = 0; units < 10000; ++units) {
      std::unique_ptr<CDataPacket> unit(depacketizer.GetPacket());
      if (!unit) break;
      Check(unit->length >= 3 && unit->next == nullptr);
      Check(depacketizer.OwnsBytes(unit->bytes, unit->length));
      Check(unit->bytes[0] == 0 && unit->bytes[1] == 0 && unit->bytes[2] == 1);
    }
    const int expected = depacketizer.GetExpectedSequence();
    Check(expected >= -1 && expected <= 65535);
  }
  return 0;
}
