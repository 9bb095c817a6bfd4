// UDP datagrams from tools on the network to the viewer's debug host, from four senders
// on loopback addresses, each handled as the host's thread handles a readable socket.
// Input: records of (sender, length, bytes). Invariants: only a datagram that starts with
// the 4-byte ping request is answered, the answer goes to the sender that asked and is the
// 40-byte reply, and no sender nor all of them together get more answers than the rate
// limits allow in the (at most two) one-second windows the input spans.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debughost.h"
#include "fuzz_quiet.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

constexpr int kSenders = 4;
constexpr int kPerSender = 2;
constexpr int kInAll = 5;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Sockets {
  int host = -1;
  uint16_t hostPort = 0;
  int senders[kSenders] = {-1, -1, -1, -1};
  bool ok = false;
  Sockets() {
    host = platform::CreateUdpSocket();
    if (host < 0 || !platform::BindIPv4(host, 0x0100007F, 0) || !platform::GetLocalIPv4(host, nullptr, &hostPort)) return;
    for (int i = 0; i < kSenders; ++i) {
      senders[i] = platform::CreateUdpSocket();
      // 127.0.0.1 .. 127.0.0.4: distinct addresses for the per-sender limit.
      const uint32_t address = 0x0000007Fu | (static_cast<uint32_t>(i + 1) << 24);
      if (senders[i] < 0 || !platform::BindIPv4(senders[i], address, 0) ||
          !platform::SetNonBlockingMode(senders[i], true)) {
        return;
      }
    }
    ok = platform::SetNonBlockingMode(host, true);
  }
};

int32_t LE32(const unsigned char* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
  static Sockets sockets;
  if (!sockets.ok) std::abort();
  CClientDebugHost host(0, 0);
  host.SetRateLimits(kPerSender, kInAll);
  int answered[kSenders] = {};
  int answeredInAll = 0;
  const uint32_t started = GetTickCount();
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (end - p >= 2) {
    const int sender = p[0] % kSenders;
    size_t length = p[1];
    p += 2;
    if (length > static_cast<size_t>(end - p)) length = static_cast<size_t>(end - p);
    const bool request = length >= 4 && LE32(p) == CClientDebugHost::kPingRequest;
    if (platform::SendToIPv4(sockets.senders[sender], p, length, 0x0100007F, sockets.hostPort) !=
        static_cast<int64_t>(length)) {
      std::abort();
    }
    p += length;
    host.HandlePing(sockets.host);
    for (int i = 0; i < kSenders; ++i) {
      unsigned char reply[128];
      uint32_t from = 0;
      uint16_t port = 0;
      const int64_t n = platform::ReceiveFromIPv4(sockets.senders[i], reply, sizeof reply, &from, &port);
      if (n < 0) continue;
      Check(i == sender && request);
      Check(n == CClientDebugHost::kReplySize && from == 0x0100007F && port == sockets.hostPort);
      Check(LE32(reply) == CClientDebugHost::kPingReply && LE32(reply + 36) == CClientDebugHost::kPingConstant);
      Check(std::memchr(reply + 4, 0, CClientDebugHost::kIdentityField) != nullptr);
      ++answered[i];
      ++answeredInAll;
    }
  }
  // Past one second the windows are not known; the limits are only checked within it.
  if (ElapsedMsBetween(started, GetTickCount()) < 1000) {
    Check(answeredInAll <= 2 * kInAll);
    for (int count : answered) Check(count <= 2 * kPerSender);
  }
  return 0;
}
