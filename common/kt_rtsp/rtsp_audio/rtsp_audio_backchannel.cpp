#include "rtsp_audio_backchannel.h"

#include <cstring>
#include <random>

#include "audiocodec.h"
#include "ktreport.h"
#include "rtsp_session.h"

namespace {
void PutU32BE(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
}  // namespace

CRTSPAudioBackchannel::CRTSPAudioBackchannel(CRTSPServer* server, const CRTSPProfile& profile)
    : CRTSPClient(server, 0, nullptr, nullptr, kKindAudio, nullptr, 0, 0, 0), m_profile(profile) {
  // The media server hands kind 3 every microphone frame as it is.
  m_kind = kKindAudioFrames;
  // A fixed value of this client for cameras whose SETUP names no SSRC: one sender keeps
  // one SSRC (an object address does not fit 32 bits).
  std::random_device random;
  m_ssrc = random();
}

CRTSPAudioBackchannel::~CRTSPAudioBackchannel() = default;

uint32_t CRTSPAudioBackchannel::ClockRateOf(int codecKind) {
  switch (codecKind) {
    case kAudioCodecMuLaw:
    case kAudioCodecALaw:
      return 8000;
    case kAudioCodecOpus:
      return 48000;
    default:
      return 16000;
  }
}

bool CRTSPAudioBackchannel::Init() {
  RTSPSessionRecord record;
  record.baseUrl = m_profile.m_url;
  record.setupUrl = m_profile.m_setupUrl;
  // The back-channel always sends its RTP over UDP.
  record.transport = 0;
  record.user = m_profile.m_user;
  record.password = m_profile.m_password;
  std::memcpy(record.pathA, m_pathA, sizeof m_pathA);
  std::memcpy(record.pathB, m_pathB, sizeof m_pathB);
  CRTSP* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (m_cancelled.load()) return false;
    m_session = std::make_unique<CRTSP>(record);
    session = m_session.get();
  }
  // The sockets (stream 1) first: they mark the session as a back-channel, so that DESCRIBE
  // carries the ONVIF requirement; without it a camera describes no back-channel track.
  if (!session->IsOpen() || !session->CreateRTPSockets(m_profile, 1) || !session->Options() ||
      !session->Describe() || !session->SetupAndPlayBackChannel()) {
    LogError("BackChannel set-up failed");
    return false;
  }
  m_encoder.reset(CreateAudioEncoder(m_profile.m_codecKind));
  m_payloadType = m_profile.m_payloadType;
  m_clockRate = ClockRateOf(m_profile.m_codecKind);
  if (session->GetBackChannelSSRC() != 0) m_ssrc = session->GetBackChannelSSRC();
  return true;
}

void CRTSPAudioBackchannel::Cancel() {
  std::lock_guard<std::mutex> lock(m_sessionLock);
  m_cancelled.store(true);
  if (m_session) m_session->Cancel();
}

void CRTSPAudioBackchannel::Teardown() {
  std::lock_guard<std::mutex> lock(m_sessionLock);
  if (m_session && !m_session->IsCancelled()) m_session->Teardown();
}

int CRTSPAudioBackchannel::OnAudioFrame(int, const int16_t* samples, int count, int, int) {
  if (!m_encoder || m_session == nullptr || samples == nullptr || count <= 0) return 0;
  m_packet[0] = 0x80;
  // Cameras play each packet as a talk spurt of its own: the marker goes on every one.
  m_packet[1] = static_cast<uint8_t>(0x80 | (m_payloadType & 0x7F));
  m_packet[2] = static_cast<uint8_t>(m_sequence >> 8);
  m_packet[3] = static_cast<uint8_t>(m_sequence);
  PutU32BE(m_packet + 4, m_timestamp);
  PutU32BE(m_packet + 8, m_ssrc);
  const int encoded = m_encoder->Encode(samples, count, m_packet + kHeaderBytes, kMaxEncodedBytes);
  if (encoded <= 0) return 0;
  ++m_sequence;
  // The frames are 16 kHz samples; the timestamp runs at the payload's own clock.
  m_timestamp += static_cast<uint32_t>(static_cast<uint64_t>(count) * m_clockRate / 16000);
  m_session->SendBackChannel(m_packet, kHeaderBytes + encoded);
  return 1;
}
