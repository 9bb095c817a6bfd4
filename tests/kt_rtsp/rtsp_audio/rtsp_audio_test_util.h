#pragma once
// Pieces shared by the intercom audio tests: what the media server played, the start
// messages as the controller sends them, and a tone check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_processor.h"
#include "ktmsg.h"
#include "rtsp_audio.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"
#include "stun_packets.h"
#include "tick_clock.h"

namespace audiotest {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet lowest

// Everything the media server hands its playback processors.
class PlayedAudio : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t* samples, int count, int, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return samples_.size();
  }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> lock(lock_);
    return samples_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    samples_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<int16_t> samples_;
};

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The frequency (in whole Hz, 16 kHz samples) whose Goertzel power is largest between 100
// and 4000 Hz, taken over the loud part.
inline int DominantHz(const std::vector<int16_t>& samples) {
  size_t start = 0;
  while (start < samples.size() && std::abs(samples[start]) < 1000) ++start;
  const size_t count = std::min<size_t>(samples.size() - start, 8000);
  if (count < 1600) return 0;
  int best = 0;
  double bestPower = 0;
  for (int hz = 100; hz <= 4000; hz += 10) {
    const double w = 2 * M_PI * hz / 16000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = 0; i < count; ++i) {
      const double s0 = samples[start + i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = hz;
    }
  }
  return best;
}

inline CRTSPProfile Profile(const std::string& url, int codecKind, int transport, int payloadType = 0,
                            const std::string& setupUrl = "") {
  CRTSPProfile profile;
  profile.m_url = CKTString(url.c_str());
  profile.m_setupUrl = CKTString(setupUrl.c_str());
  profile.m_codecKind = codecKind;
  profile.m_transport = transport;
  profile.m_payloadType = payloadType;
  return profile;
}

struct ReceiveFields {
  int32_t context = 4;
  int32_t streamId = 77;
  int32_t localPort = 0;
  std::vector<uint8_t> pathB = std::vector<uint8_t>(kSTUNPathRecordBytes, 0);
  uint32_t group = 0;
  uint32_t interfaceAddress = 0;
  int32_t volume = -1;
};

// 20158 with a mode, a profile and the receive fields, ready to read.
inline std::unique_ptr<CKTMSG> StartMessage(int mode, const CRTSPProfile& profile, const ReceiveFields& fields) {
  auto message = std::make_unique<CKTMSG>(0, CRTSPAudio::kCodeAudioStream, 0, 0);
  message->WriteI32(mode);
  profile.Write(*message, nullptr);
  message->WriteI32(fields.context);
  message->WriteI32(fields.streamId);
  message->WriteI32(fields.localPort);
  message->WriteBytesPadded(fields.pathB.data(), kSTUNPathRecordBytes);
  message->WriteBytesPadded(&fields.group, 4);
  message->WriteBytesPadded(&fields.interfaceAddress, 4);
  message->WriteI32(fields.volume);
  message->Rewind();
  return message;
}

inline std::unique_ptr<CKTMSG> ModeMessage(uint16_t code, int mode) {
  auto message = std::make_unique<CKTMSG>(0, code, 0, 0);
  message->WriteI32(mode);
  message->Rewind();
  return message;
}

inline std::unique_ptr<CKTMSG> BackChannelStart(const CRTSPProfile& profile) {
  auto message = std::make_unique<CKTMSG>(0, CRTSPAudio::kCodeBackChannel, 0, 0);
  message->WriteI32(1);
  profile.Write(*message, nullptr);
  message->Rewind();
  return message;
}

// A path record whose halves both name the sender.
inline std::vector<uint8_t> SenderPath(uint32_t address, uint16_t port) {
  std::vector<uint8_t> path(kSTUNPathRecordBytes);
  STUN_MakeAddrImage(address, port, path.data());
  STUN_MakeAddrImage(address, port, path.data() + kSTUNAddrImageBytes);
  return path;
}

// Test processes run side by side and each counts RTP ports from the same start: each
// starts its own counter from a place of its own, so that their sessions do not collide.
inline void SpreadRTPPorts() {
  static const bool spread = [] {
    // Blocks of 30 sessions a process.
    RTSP_SetPortCounter(2000 + static_cast<uint32_t>(::getpid() % 100) * 60);
    return true;
  }();
  (void)spread;
}

// A UDP port free at the time of asking.
inline uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A UDP sender bound to one loopback address.
class UdpSender {
 public:
  explicit UdpSender(const char* from) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &address.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~UdpSender() { ::close(fd_); }
  void Send(const std::vector<uint8_t>& bytes, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
};

// System time plus jumps, so that the 10 s silence rule falls due without waiting.
class JumpTicks : public platform::TickSource {
 public:
  JumpTicks() { platform::SetTickSource(this); }
  ~JumpTicks() override { platform::SetTickSource(nullptr); }
  uint32_t TickCount() override { return platform::SystemTickCount32() + offset_.load(); }
  int64_t PerfCounter() override { return platform::SystemPerfCounter() + int64_t{offset_.load()} * 10000; }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  void Jump(uint32_t milliseconds) { offset_ += milliseconds; }

 private:
  std::atomic<uint32_t> offset_{0};
};

}  // namespace audiotest
