#pragma once
// CRTSPAudioBackchannel: a media-server client that sends every microphone frame into an
// ONVIF camera's audio back-channel as one RTP packet.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rtsp_client.h"
#include "rtsp_profile.h"

class CAudioEncoder;
class CRTSP;

class CRTSPAudioBackchannel : public CRTSPClient {
 public:
  static constexpr int kMaxEncodedBytes = 4096;
  static constexpr int kHeaderBytes = 12;

  CRTSPAudioBackchannel(CRTSPServer* server, const CRTSPProfile& profile);
  ~CRTSPAudioBackchannel() override;

  // Sets up the back-channel session; true when packets may go.
  bool Init();
  // From any thread: a set-up in progress ends at once and fails.
  void Cancel();
  void Teardown();

  int OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits) override;
  bool CanDelete() override { return false; }
  bool TransmitLoop() override { return true; }

  // The RTP clock of a codec kind (Opus runs at 48 kHz whatever it codes).
  static uint32_t ClockRateOf(int codecKind);
  uint32_t GetSSRC() const { return m_ssrc; }
  uint16_t GetSequence() const { return m_sequence; }
  uint32_t GetTimestamp() const { return m_timestamp; }

 private:
  CRTSPProfile m_profile;
  std::unique_ptr<CAudioEncoder> m_encoder;
  std::mutex m_sessionLock;
  std::unique_ptr<CRTSP> m_session;
  std::atomic<bool> m_cancelled{false};
  int m_payloadType = 0;
  uint32_t m_clockRate = 16000;
  uint16_t m_sequence = 0;
  uint32_t m_timestamp = 0;
  // The camera's SSRC from SETUP, else a fixed random value of this client.
  uint32_t m_ssrc = 0;
  uint8_t m_pathA[kSTUNPathRecordBytes] = {};
  uint8_t m_pathB[kSTUNPathRecordBytes] = {};
  uint8_t m_packet[kHeaderBytes + kMaxEncodedBytes] = {};
};
