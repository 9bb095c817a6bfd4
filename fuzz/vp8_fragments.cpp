// VP8 fragment datagrams fed to the frame buffer.
// Input: records of a u16 little-endian length (at most 4096) and that many bytes.
// Invariants after every datagram: a returned frame is complete, its length lies within
// the 200,000-byte slot, and the rotation code is one of 0, 2, 3, 4.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vpxbuffer.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CVPXBuffer buffer;
  unsigned checksum = 0;
  size_t offset = 0;
  while (offset + 2 <= size) {
    size_t length = static_cast<size_t>(data[offset] | data[offset + 1] << 8) % 4097;
    offset += 2;
    if (length > size - offset) length = size - offset;
    std::vector<uint8_t> datagram(data + offset, data + offset + length);
    offset += length;
    int rotation = 0;
    CVPXFrame* frame = buffer.AddDatagram(datagram.empty() ? nullptr : datagram.data(),
                                          static_cast<int>(datagram.size()), &rotation);
    Check(rotation == 0 || rotation == 2 || rotation == 3 || rotation == 4);
    if (frame != nullptr) {
      Check(frame->IsComplete());
      Check(frame->GetLength() > 0 && frame->GetLength() <= CVPXFrame::kFrameBytes - 1);
      checksum += frame->GetData()[frame->GetLength() - 1];
    }
  }
  return static_cast<int>(checksum & 0);
}
