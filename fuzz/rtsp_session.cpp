// Arbitrary bytes as what an RTSP server sends a camera view's session on loopback: the
// replies of OPTIONS, DESCRIBE, SETUP and PLAY (or the back channel's SETUP and PLAY), the
// interleaved frames and keep-alive replies that follow them on the TCP connection, and the
// RTP and RTCP datagrams of the UDP transport, each received as the view's playback loop
// receives it.
// Input: byte 0 picks the transport (bit 0: interleaved), the back channel (bit 1) and
// whether the datagrams come from a port the SETUP reply did not name (bit 2); a 24-bit
// length and the TCP stream (interleaved frames carry up to 65,535 bytes each); then
// datagrams, each a 16-bit length, a byte (even: RTP, odd: RTCP) and the bytes. The server
// side sends its whole stream before the session's first request and closes its half, so
// no wait of the session lasts beyond the input.
// Invariants: a received packet fits the buffer; a datagram from elsewhere is never handed
// out; the session's ports and SSRC come only from the replies.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_loopback.h"
#include "fuzz_quiet.h"
#include "net_socket.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kPacketBytes = 2048;

// A little-endian length of `bytes` bytes.
size_t TakeLength(const uint8_t*& p, const uint8_t* end, int bytes) {
  if (end - p < bytes) {
    p = end;
    return 0;
  }
  size_t length = 0;
  for (int i = 0; i < bytes; ++i) length |= static_cast<size_t>(p[i]) << (8 * i);
  p += bytes;
  return length;
}

// A UDP socket on 127.0.0.1, at `port` when it can have it, else at a port of its own.
int SenderSocket(uint16_t port) {
  const int socket = platform::CreateUdpSocket();
  if (socket < 0) return -1;
  if (port != 0 && platform::BindIPv4(socket, fuzzsupport::kLoopback, port)) return socket;
  platform::ShutdownAndClose(socket);
  const int other = platform::CreateUdpSocket();
  if (other >= 0 && !platform::BindIPv4(other, fuzzsupport::kLoopback, 0)) {
    platform::ShutdownAndClose(other);
    return -1;
  }
  return other;
}

// Every packet the session hands out, until it has nothing more.
int Drain(CRTSP* session) {
  uint8_t packet[kPacketBytes];
  int received = 0;
  for (int idle = 0; idle < 2;) {
    const int got = session->ReceivePacket(packet, sizeof packet, 0);
    Check(got <= static_cast<int>(sizeof packet));
    if (got > 0) {
      ++received;
      idle = 0;
    } else {
      ++idle;
    }
  }
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool interleaved = (mode & 1) != 0;
  const bool backChannel = (mode & 2) != 0;
  const bool foreign = (mode & 4) != 0;
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const size_t streamLength = TakeLength(p, end, 3);
  const size_t taken = std::min<size_t>(streamLength, static_cast<size_t>(end - p));
  const uint8_t* stream = p;
  p += taken;

  uint16_t port = 0;
  const int listener = fuzzsupport::Listen(&port);
  if (listener < 0) return 0;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
  RTSPSessionRecord record;
  record.baseUrl = CKTString(url.c_str());
  record.setupUrl = CKTString((url + "/stream=0").c_str());
  record.transport = interleaved ? 1 : 0;
  CRTSP session(record);
  const int server = platform::AcceptConnection(listener);
  platform::ShutdownAndClose(listener);
  if (server < 0) return 0;
  // Room for the whole stream before the session reads any of it; its requests are left
  // unread.
  const int room = 4 << 20;
  setsockopt(server, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  if (taken > 0) platform::SendAll(server, stream, taken, 2000);
  shutdown(server, SHUT_WR);

  CRTSPProfile profile;
  profile.m_setupUrl = CKTString((url + "/backchannel").c_str());
  bool playing = false;
  if (backChannel) {
    playing = session.CreateRTPSockets(profile, 1) && session.SetupAndPlayBackChannel();
    if (playing) {
      Check(session.GetBackChannelDestination().port == 0 ||
            session.GetBackChannelDestination().address == fuzzsupport::kLoopback);
      const uint8_t silence[12] = {0x80};
      session.SendBackChannel(silence, sizeof silence);
    }
  } else {
    session.Options();
    session.Describe();
    playing = session.CreateRTPSockets(profile, 0) && session.SetupAndPlay();
  }

  if (playing && !interleaved && !backChannel && session.GetClientPort(0) != 0) {
    const uint16_t named = foreign ? 0 : session.GetServerPort(0);
    const int rtp = SenderSocket(named);
    const int rtcp = SenderSocket(named != 0 && named != 65535 ? static_cast<uint16_t>(named + 1) : 0);
    uint16_t rtpFrom = 0;
    platform::GetLocalIPv4(rtp, nullptr, &rtpFrom);
    const bool fromNamed = named != 0 && rtpFrom == named;
    int sent = 0;
    while (p < end && rtp >= 0 && rtcp >= 0) {
      const size_t length = TakeLength(p, end, 2);
      if (p >= end) break;
      const bool control = (*p++ & 1) != 0;
      const size_t bytes = std::min<size_t>(length, static_cast<size_t>(end - p));
      const uint16_t to = static_cast<uint16_t>(session.GetClientPort(0) + (control ? 1 : 0));
      platform::SendToIPv4(control ? rtcp : rtp, p, bytes, fuzzsupport::kLoopback, to);
      p += bytes;
      if (!control) ++sent;
    }
    const int received = Drain(&session);
    Check(received <= sent);
    // Datagrams from a port the reply did not name are dropped: none reaches the caller.
    if (!fromNamed && session.GetServerPort(0) != 0) Check(received == 0);
    if (rtp >= 0) platform::ShutdownAndClose(rtp);
    if (rtcp >= 0) platform::ShutdownAndClose(rtcp);
  } else if (interleaved) {
    Drain(&session);
  }
  platform::ShutdownAndClose(server);
  return 0;
}
