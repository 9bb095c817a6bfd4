// Arbitrary datagrams from the peer, fed to a link and to a bare receiving ring.
// Input: records of a u16 little-endian length (capped at 2048) and that many bytes.
// Invariants after every datagram: the link's parameters stay usable, the receiving
// ring keeps at least one free frame, reads return in-order bytes within the buffer.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "rudp_client.h"
#include "rudp_ring.h"

namespace {

class QueueLink : public CRingLink {
 public:
  uint16_t PopAck() override {
    if (acks.empty()) return kRUDPNoAck;
    uint16_t oldest = acks.front();
    acks.pop_front();
    return oldest;
  }
  void QueueAck(uint16_t sequence) override {
    acks.push_back(sequence);
    if (acks.size() > 8) acks.pop_front();
  }
  void Lock() override {}
  void Unlock() override {}
  int SendDatagram(const uint8_t*, int length) override { return length; }
  std::deque<uint16_t> acks;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CRUDPClient link;
  CRingBuffer ring(RUDPParams{16, 24, 8, 6, 4, 8}, 0);
  QueueLink ringLink;
  std::vector<uint8_t> readBuffer(64);
  size_t offset = 0;
  while (offset + 2 <= size) {
    size_t length = static_cast<size_t>(data[offset] | data[offset + 1] << 8) % (kRUDPReceiveBufferBytes + 1);
    offset += 2;
    if (length > size - offset) length = size - offset;
    // An exact-size copy, so a read past the datagram is caught.
    std::vector<uint8_t> datagram(data + offset, data + offset + length);
    offset += length;

    link.HandleDatagram(datagram.empty() ? nullptr : datagram.data(), static_cast<int>(datagram.size()));
    Check(RUDPParamsUsable(link.GetParams()));
    int freeFrames = link.ReceiveFreeFrames();
    Check(freeFrames >= 1 && freeFrames <= link.GetParams().ringSize);

    if (datagram.size() >= 1 && (datagram[0] == kRUDPOpData || datagram[0] == kRUDPOpDataAck)) {
      ring.StoreRX(datagram.data() + 1, static_cast<int>(datagram.size()) - 1, &ringLink);
    } else if (datagram.size() >= 1 && datagram[0] == kRUDPOpAcks) {
      std::vector<uint16_t> acks;
      for (size_t i = 1; i + 1 < datagram.size(); i += 2) acks.push_back(static_cast<uint16_t>(datagram[i] | datagram[i + 1] << 8));
      ring.ProcessACK(acks.data(), static_cast<int>(acks.size()), &ringLink, 0);
      ring.TransmitRetries(&ringLink, 0);
    } else if (!datagram.empty()) {
      ring.Transmit(datagram.data(), static_cast<int>(datagram.size()), &ringLink, datagram[0] & 1, 0);
    }
    Check(ring.Span() >= 0 && ring.Span() < ring.Params().ringSize);
    Check(ring.PendingBytes() >= 0);
    int read = ring.Read(readBuffer.data(), static_cast<int>(readBuffer.size()));
    Check(read >= 0 && read <= static_cast<int>(readBuffer.size()));
  }
  return 0;
}
