// Arbitrary bytes as what the relay answers the configurator's tunnel on loopback, and as the
// bytes carried through a session it opened: the session request's replies (one a try, up to
// five, from the relay's address or another port), the session port's connection and the
// session id sent on it, then the browser's and the relayed endpoint's bytes passed through.
// Input: byte 0: bits 1..5: which tries' replies come from another port. A "created"
// reply's session port, unless 0, is replaced by the harness's listener's, so that the
// tunnel connects nowhere else. Then up to five replies, each a
// 16-bit length and its bytes (length 0: the relay stays silent that try); then a 16-bit
// length and the browser's bytes; the rest is what the endpoint sends back.
// Invariants: a session exists only after a "created" reply from the relay itself; it first
// sends that reply's four id bytes; both directions pass through unchanged.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz_loopback.h"
#include "fuzz_quiet.h"
#include "net_socket.h"
#include "stun_packets.h"
#include "tcp_session.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kTries = 5;

size_t TakeLength(const uint8_t*& p, const uint8_t* end) {
  if (end - p < 2) {
    p = end;
    return 0;
  }
  const size_t length = static_cast<size_t>(p[0] | p[1] << 8);
  p += 2;
  return std::min(length, static_cast<size_t>(end - p));
}

int BoundUdp() {
  const int socket = platform::CreateUdpSocket();
  if (socket >= 0 && !platform::BindIPv4(socket, fuzzsupport::kLoopback, 0)) {
    platform::ShutdownAndClose(socket);
    return -1;
  }
  return socket;
}

bool Readable(int socket, int waitMs) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, waitMs) == 1;
}

// Receives exactly `length` bytes, or fewer when the other side closes or stalls.
std::vector<uint8_t> ReceiveUpTo(int socket, size_t length) {
  std::vector<uint8_t> got(length);
  size_t have = 0;
  while (have < length && Readable(socket, 1000)) {
    const int64_t n = platform::ReceiveSome(socket, got.data() + have, length - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  got.resize(have);
  return got;
}

// One direction through the session: `bytes` sent on `from`, forwarded by `step`, read on `to`.
template <typename Step>
void PassThrough(CTCPSession* session, int from, int to, const uint8_t* bytes, size_t length, Step step) {
  if (length == 0 || session->IsClosed()) return;
  if (platform::SendAll(from, bytes, length, 1000) != static_cast<int64_t>(length)) return;
  std::vector<uint8_t> got;
  while (got.size() < length && !session->IsClosed()) {
    (session->*step)();
    while (Readable(to, 0)) {
      uint8_t piece[65536];
      const int64_t n = platform::ReceiveSome(to, piece, sizeof piece);
      if (n <= 0) break;
      got.insert(got.end(), piece, piece + n);
    }
  }
  Check(session->IsClosed() || (got.size() == length && std::memcmp(got.data(), bytes, length) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::SilenceLogAndReports();
    SetTunnelReplyWaitMs(5);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  std::vector<std::vector<uint8_t>> replies;
  for (int i = 0; i < kTries && p < end; ++i) {
    const size_t length = TakeLength(p, end);
    replies.emplace_back(p, p + length);
    p += length;
  }
  const size_t browserLength = TakeLength(p, end);
  const uint8_t* browser = p;
  p += browserLength;
  const uint8_t* endpoint = p;
  const size_t endpointLength = static_cast<size_t>(end - p);

  const int relay = BoundUdp();
  const int other = BoundUdp();
  uint16_t sessionPort = 0;
  const int listener = fuzzsupport::Listen(&sessionPort);
  uint16_t relayPort = 0;
  fuzzsupport::LoopbackPair browserPair;
  if (relay < 0 || other < 0 || listener < 0 || !browserPair.Ok() ||
      !platform::GetLocalIPv4(relay, nullptr, &relayPort)) {
    for (int s : {relay, other, listener}) {
      if (s >= 0) platform::ShutdownAndClose(s);
    }
    return 0;
  }
  STUNServerRecord record{};
  STUN_MakeAddrImage(fuzzsupport::kLoopback, relayPort, record.resolved.address);
  record.resolved.length = kSTUNAddrImageBytes;
  record.resolved.family = kSTUNFamilyIPv4;

  std::atomic<bool> done{false};
  CTCPSession* opened = nullptr;
  const int local = browserPair.client;
  browserPair.client = -1;
  std::thread tunnel([&] {
    opened = OpenRelayedSession(local, 0x0A01A8C0, 8080, "SYS", record);
    done = true;
  });
  // The relay: each request answered by the next reply, as the input says.
  uint8_t expected[kTunnelRequestBytes];
  BuildTunnelRequest("SYS", 0x0A01A8C0, 8080, expected);
  std::vector<uint8_t> createdBy;
  size_t next = 0;
  while (!done) {
    if (!Readable(relay, 5)) continue;
    uint8_t request[512];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const int64_t got = platform::ReceiveFromIPv4(relay, request, sizeof request, &from, &fromPort);
    if (got <= 0) continue;
    Check(got == kTunnelRequestBytes && std::memcmp(request, expected, kTunnelRequestBytes) == 0);
    if (next >= replies.size() || replies[next].empty()) {
      ++next;
      continue;
    }
    std::vector<uint8_t> reply = replies[next];
    const bool foreign = (flags >> (1 + next)) & 1;
    ++next;
    if (reply.size() >= 7 && reply[0] == kTunnelSessionCreated && (reply[5] | reply[6]) != 0) {
      reply[5] = static_cast<uint8_t>(sessionPort);
      reply[6] = static_cast<uint8_t>(sessionPort >> 8);
    }
    if (!foreign && createdBy.empty() && reply[0] == kTunnelSessionCreated && reply.size() >= 7) createdBy = reply;
    platform::SendToIPv4(foreign ? other : relay, reply.data(), reply.size(), fuzzsupport::kLoopback, fromPort);
  }
  tunnel.join();
  std::unique_ptr<CTCPSession> session(opened);
  if (session == nullptr) {
    platform::ShutdownAndClose(local);
  } else {
    Check(!createdBy.empty());
    // The session port here is the harness's listener: the tunnel connected to it.
    const int endpointSide = platform::AcceptConnection(listener);
    Check(endpointSide >= 0);
    const std::vector<uint8_t> id = ReceiveUpTo(endpointSide, 4);
    Check(id.size() == 4 && std::memcmp(id.data(), createdBy.data() + 1, 4) == 0);
    PassThrough(session.get(), browserPair.peer, endpointSide, browser, browserLength, &CTCPSession::ForwardFromLocal);
    PassThrough(session.get(), endpointSide, browserPair.peer, endpoint, endpointLength,
                &CTCPSession::ForwardFromRelay);
    // The browser leaves: the session closes.
    shutdown(browserPair.peer, SHUT_WR);
    if (!session->IsClosed()) session->ForwardFromLocal();
    Check(session->IsClosed());
    platform::ShutdownAndClose(endpointSide);
  }
  for (int s : {relay, other, listener}) platform::ShutdownAndClose(s);
  return 0;
}
