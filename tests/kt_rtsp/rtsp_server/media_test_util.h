#pragma once
// Loopback receivers and message builders shared by the media server tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ktmsg.h"
#include "rtsp_server.h"
#include "stun_packets.h"
#include "stun_records.h"

namespace mediatest {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet lowest

// A UDP socket on 127.0.0.1 that records what reaches it and can answer the sender.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
  }
  ~UdpReceiver() { ::close(fd_); }
  uint16_t Port() const { return port_; }

  // The next datagram within the wait (empty on time-out); `tos` gets its IP TOS byte.
  std::vector<uint8_t> Receive(int timeoutMs, int* tos = nullptr) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> buffer(65536);
    char control[64];
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    sockaddr_in from{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd_, &header, 0);
    if (got < 0) return {};
    last_ = from;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS && tos != nullptr) *tos = *CMSG_DATA(c);
    }
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }
  // Where the last datagram came from.
  sockaddr_in LastSender() const { return last_; }
  // Answers the sender of the last datagram.
  void Reply(const std::vector<uint8_t>& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&last_), sizeof last_);
  }
  void Drain() {
    while (!Receive(0).empty()) {
    }
  }

 private:
  int fd_;
  uint16_t port_ = 0;
  sockaddr_in last_{};
};

// A local path record: both halves the receiver's address.
inline std::vector<uint8_t> LocalPath(uint16_t port) {
  std::vector<uint8_t> path(kSTUNPathRecordBytes);
  STUN_MakeAddrImage(kLoopback, port, path.data());
  STUN_MakeAddrImage(kLoopback, port, path.data() + kSTUNAddrImageBytes);
  return path;
}

// A keep-alive report of the return path.
inline std::vector<uint8_t> Report(uint32_t kbps, uint32_t sequence, uint32_t loss) {
  std::vector<uint8_t> report(16, 0);
  report[0] = 0xFF;
  for (int i = 0; i < 4; ++i) {
    report[1 + i] = static_cast<uint8_t>(kbps >> (8 * i));
    report[5 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    report[9 + i] = static_cast<uint8_t>(loss >> (8 * i));
  }
  return report;
}

struct RtpPacket {
  int payloadType = -1;
  int sequence = -1;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};

inline RtpPacket ParseRtp(const std::vector<uint8_t>& bytes) {
  RtpPacket packet;
  if (bytes.size() < 12 || bytes[0] != 0x80) return packet;
  packet.payloadType = bytes[1] & 0x7F;
  packet.sequence = bytes[2] << 8 | bytes[3];
  packet.timestamp = static_cast<uint32_t>(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
  packet.ssrc = static_cast<uint32_t>(bytes[8]) << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11];
  packet.payload.assign(bytes.begin() + 12, bytes.end());
  return packet;
}

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// A 20300 body for surface 0 with its sub-code, cursor after the sub-code as the viewer's
// routing hands it over.
class StreamAddress {
 public:
  explicit StreamAddress(int subCode) : message_(0, 20300, 256, 0) {
    message_.WriteI32(0);
    message_.WriteI32(subCode);
  }
  StreamAddress& I32(int32_t value) {
    message_.WriteI32(value);
    return *this;
  }
  StreamAddress& Bytes(const std::vector<uint8_t>& bytes) {
    message_.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    return *this;
  }
  // Hands the message to the server; `cut` drops that many bytes off the end.
  void To(CRTSPServer& server, int cut = 0) {
    message_.SetLength(message_.GetLength() - cut);
    message_.Rewind();
    message_.ReadI32();
    const int subCode = message_.ReadI32();
    server.HandleSTUNData(subCode, &message_);
  }

 private:
  CKTMSG message_;
};

// A video encoder that records what the server asks of it.
class RecordingEncoder : public CVideoEncoder {
 public:
  explicit RecordingEncoder(CRTSPServer* server, uint32_t kbps) : server_(server), startKbps(kbps) {}
  int Encode(const CameraFrameRecord& frame) override {
    ++encodes;
    uint8_t packet[24 + 4] = {0x80, 110};
    packet[12] = static_cast<uint8_t>(frame.width);
    server_->SendVideoSequenced(packet, sizeof packet, 0, 2);
    return 1;
  }
  void SetBitrate(uint32_t kbps) override { rates.push_back(kbps); }

  CRTSPServer* server_;
  uint32_t startKbps;
  int encodes = 0;
  std::vector<uint32_t> rates;
};

}  // namespace mediatest
