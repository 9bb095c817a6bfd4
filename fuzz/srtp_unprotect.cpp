// SRTP packets as a camera or sender delivers them to an inbound session. Half the inputs
// go in as they stand (authentication, replay and size checks); the other half are first
// protected with the same key so that libsrtp2's decryption and the work packet are
// reached. Invariants: a packet the session returns fits its work buffer and is never
// longer than what came in, one protected by the matching session comes back unchanged,
// and the same packet a second time is refused as a replay.
// The sessions live for the whole run: Debian's libsrtp2 starts an NSS context for every
// session, about 30 ms each, which a session per input spent on nothing else. Protected
// packets take the next sequence number of their pair and one fixed SSRC, so the replay
// window and the streams the any-SSRC session clones stay bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ertppacket.h"
#include "fuzz_quiet.h"
#include "srtpsession.h"

namespace {

const unsigned char kKey[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf1, 0x4c, 0x52, 0x9d,
                                0x9e, 0x1a, 0x33, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

constexpr unsigned int kSsrc = 0x11223344u;

// An outbound session and the inbound one that reads what it protects.
struct Pair {
  explicit Pair(unsigned int ssrc)
      : inbound(CSRTP::kInbound, ssrc, kKey, sizeof kKey), outbound(CSRTP::kOutbound, ssrc, kKey, sizeof kKey) {}
  CSRTP inbound;
  CSRTP outbound;
  uint16_t sequence = 0;
};

void CheckUnprotected(const CERTPPacket* plain, int inLength) {
  if (plain == nullptr) return;
  if (plain->GetLength() < 0 || plain->GetLength() > inLength ||
      plain->GetLength() > plain->GetCapacity() || plain->GetCapacity() < CSRTP::kMaxPacketBytes) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  const bool specific = (selector & 2) != 0;
  static Pair anySsrc(0);
  static Pair oneSsrc(kSsrc);
  Pair& pair = specific ? oneSsrc : anySsrc;
  CSRTP& inbound = pair.inbound;
  if (!inbound.IsUsable() || !pair.outbound.IsUsable()) std::abort();
  if ((selector & 1) == 0 || size < CERTPPacket::kPlainHeaderSize) {
    CERTPPacket packet(data, static_cast<int>(size));
    CheckUnprotected(inbound.Unprotect(packet), packet.GetLength());
    return 0;
  }
  if (size > static_cast<size_t>(CSRTP::kMaxPacketBytes - CSRTP::kTrailerRoom)) return 0;
  std::vector<unsigned char> wire(data, data + size);
  wire.resize(size + CSRTP::kTrailerRoom);
  // Version 2 so that libsrtp2 looks past the header; the rest stays the fuzzer's.
  wire[0] = static_cast<unsigned char>((wire[0] & 0x3F) | 0x80);
  ++pair.sequence;
  wire[2] = static_cast<unsigned char>(pair.sequence >> 8);
  wire[3] = static_cast<unsigned char>(pair.sequence);
  for (int i = 0; i < 4; ++i) wire[8 + i] = static_cast<unsigned char>(kSsrc >> (24 - 8 * i));
  const std::vector<unsigned char> original(wire.begin(), wire.begin() + static_cast<long>(size));
  const int protectedLength =
      pair.outbound.Protect(wire.data(), static_cast<int>(size), static_cast<int>(wire.size()));
  if (protectedLength == 0) return 0;
  if (protectedLength < static_cast<int>(size) || protectedLength > static_cast<int>(wire.size())) {
    std::abort();
  }
  CERTPPacket packet(wire.data(), protectedLength);
  CERTPPacket* plain = inbound.Unprotect(packet);
  CheckUnprotected(plain, protectedLength);
  if (plain == nullptr || plain->GetLength() != static_cast<int>(size) ||
      std::memcmp(plain->GetData(), original.data(), size) != 0) {
    std::abort();
  }
  // The same packet again is a replay.
  if (inbound.Unprotect(packet) != nullptr) std::abort();
  return 0;
}
