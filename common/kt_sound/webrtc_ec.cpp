/*
 * Removes the echo of played audio from microphone frames. AddFarEnd appends played samples to the
 * back of m_farEnd, and Process takes one frame from the front, runs it with the microphone frame
 * through AECM and then through noise suppression. Both work under m_lock, so playback and capture
 * may run on different threads. When the canceller or enough far-end audio is lacking, the
 * microphone frame comes out unchanged.
 */
#include "webrtc_ec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ktreport.h"

CEchoCan::CEchoCan(int frameSize, int delaySamples)
    : m_frameSize(std::clamp(frameSize, 0, kFarEndCapacity)), m_delaySamples(delaySamples) {}

CEchoCan::~CEchoCan() = default;

void CEchoCan::Process(const int16_t*, int16_t*, int) {}
void CEchoCan::Reset() {}

int CEchoCan::GetFarEndCount() {
  CKTLock guard(&m_lock);
  return m_farEndCount;
}

void CEchoCan::AddFarEnd(const int16_t* samples, int count) {
  if (count == 0) return;
  // The limit is 8000 - 4096 = 3904 samples, which fits behind any backlog that needs no trim.
  if (samples == nullptr || count < 0 || count > kFarEndCapacity - kTrimAbove) {
    LogError("WARN: far-end audio of %d samples refused", count);
    return;
  }
  CKTLock guard(&m_lock);
  // Above 4096 samples the oldest make way for the same number of new ones, so the backlog stops
  // growing: with 5000 held and 320 arriving, 4680 stay and the count returns to 5000.
  if (m_farEndCount > kTrimAbove) {
    const int drop = std::min(m_farEndCount, count);
    std::memmove(m_farEnd, m_farEnd + drop, static_cast<size_t>(m_farEndCount - drop) * 2);
    m_farEndCount -= drop;
  }
  // The trim leaves at most 4096 + 3904 = 8000; a smaller drop cannot happen, but the
  // buffer is never written past its end whatever the history.
  const int room = kFarEndCapacity - m_farEndCount;
  if (count > room) {
    const int drop = count - room;
    std::memmove(m_farEnd, m_farEnd + drop, static_cast<size_t>(m_farEndCount - drop) * 2);
    m_farEndCount -= drop;
  }
  std::memcpy(m_farEnd + m_farEndCount, samples, static_cast<size_t>(count) * 2);
  m_farEndCount += count;
}

CWebRTCEchoCan::CWebRTCEchoCan(int frameSize, int delaySamples) : CEchoCan(frameSize, delaySamples) {
  m_aecm = WebRtcAecm_Create();
  // A failed set-up leaves a null handle, which Process takes as pass-through; for the suppressor
  // below it only skips that stage.
  if (m_aecm != nullptr && WebRtcAecm_Init(m_aecm, kRate) != 0) {
    LogError("ERROR: echo canceller set-up failed");
    WebRtcAecm_Free(m_aecm);
    m_aecm = nullptr;
  }
  m_ns = WebRtcNs_Create();
  if (m_ns != nullptr && WebRtcNs_Init(m_ns, kRate) != 0) {
    WebRtcNs_Free(m_ns);
    m_ns = nullptr;
  }
  if (m_ns != nullptr) WebRtcNs_set_policy(m_ns, 2);
  OnCreated();
}

CWebRTCEchoCan::~CWebRTCEchoCan() {
  if (m_ns != nullptr) WebRtcNs_Free(m_ns);
  m_ns = nullptr;
  // Needs the live canceller, so it comes before the free.
  ZeroEchoPath();
  if (m_aecm != nullptr) WebRtcAecm_Free(m_aecm);
  m_aecm = nullptr;
}

void CWebRTCEchoCan::OnCreated() {}

void CWebRTCEchoCan::ZeroEchoPath() {
  if (m_aecm == nullptr) return;
  const size_t size = WebRtcAecm_echo_path_size_bytes();
  if (size == 0 || size >= 512000) return;
  std::vector<uint8_t> zeros(size, 0);
  WebRtcAecm_InitEchoPath(m_aecm, zeros.data(), size);
}

// Clears only the learned echo path; buffered far-end samples stay.
void CWebRTCEchoCan::Reset() {
  CKTLock guard(&m_lock);
  ZeroEchoPath();
}

void CWebRTCEchoCan::Process(const int16_t* nearFrame, int16_t* outFrame, int delayMs) {
  if (nearFrame == nullptr || outFrame == nullptr || m_frameSize <= 0) return;
  CKTLock guard(&m_lock);
  // AECM works on 80 or 160 samples; anything else passes through.
  if (m_farEndCount < m_frameSize || m_aecm == nullptr || (m_frameSize != 80 && m_frameSize != 160)) {
    // memmove allows both pointers to name the same buffer. No far-end audio is consumed on this
    // path.
    std::memmove(outFrame, nearFrame, static_cast<size_t>(m_frameSize) * 2);
    return;
  }
  // AECM answers -1 for a sound-card delay outside 0..500 ms on every frame.
  const int clamped = std::clamp(delayMs, 0, kMaxDelayMs);
  if (clamped != delayMs && !m_delayWarned) {
    m_delayWarned = true;
    LogError("WARN: echo delay of %d ms used as %d ms", delayMs, clamped);
  }
  if (WebRtcAecm_BufferFarend(m_aecm, m_farEnd, static_cast<size_t>(m_frameSize)) != 0) {
    ReportAssertion("webrtc_ec", 136, 1);
  }
  int16_t cancelled[160];
  if (WebRtcAecm_Process(m_aecm, nearFrame, nullptr, cancelled, static_cast<size_t>(m_frameSize),
                         static_cast<int16_t>(clamped)) != 0) {
    ReportAssertion("webrtc_ec", 146, 1);
    // The uncancelled frame still goes through noise suppression.
    std::memcpy(cancelled, nearFrame, static_cast<size_t>(m_frameSize) * 2);
  }
  if (m_ns != nullptr) {
    float in[160];
    float out[160];
    for (int i = 0; i < m_frameSize; ++i) in[i] = cancelled[i];
    const float* inBands[1] = {in};
    float* outBands[1] = {out};
    WebRtcNs_Analyze(m_ns, in);
    WebRtcNs_Process(m_ns, inBands, 1, outBands);
    for (int i = 0; i < m_frameSize; ++i) {
      // Rounds and saturates, so 40000 becomes 32767 instead of wrapping to a negative sample.
      outFrame[i] = static_cast<int16_t>(std::clamp(std::lrint(out[i]), -32768L, 32767L));
    }
  } else {
    std::memcpy(outFrame, cancelled, static_cast<size_t>(m_frameSize) * 2);
  }
  // The frame is used up even if AECM reported an error, which keeps the far end moving with the
  // microphone.
  m_farEndCount -= m_frameSize;
  std::memmove(m_farEnd, m_farEnd + m_frameSize, static_cast<size_t>(m_farEndCount) * 2);
}
