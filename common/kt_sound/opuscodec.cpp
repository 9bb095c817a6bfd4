// Opus voice coding through libopus: 16000 Hz mono, VoIP application, complexity 4.
#include <opus/opus.h>

#include "audiocodec.h"
#include "ktreport.h"

// Wraps a libopus encoder and decoder, each owned by its object from constructor to destructor. If
// creation fails, the error is logged and the handle stays null, after which Encode and Decode
// return 0. Otherwise they pass on the libopus result, where negative values are errors.
COpusEncoder::COpusEncoder() {
  int error = OPUS_OK;
  m_encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  if (m_encoder == nullptr || error != OPUS_OK) {
    LogError("ERROR: Could not init encoder (%d)", error);
    m_encoder = nullptr;
    return;
  }
  opus_int32 complexity = 0;
  opus_encoder_ctl(m_encoder, OPUS_GET_COMPLEXITY(&complexity));
  opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(4));
}

COpusEncoder::~COpusEncoder() {
  if (m_encoder != nullptr) opus_encoder_destroy(m_encoder);
}

// count must be a frame length Opus accepts, such as 320 samples for 20 ms. The result is the
// packet's size in bytes.
int COpusEncoder::Encode(const int16_t* samples, int count, uint8_t* output, int capacity) {
  if (m_encoder == nullptr) return 0;
  if (samples == nullptr || output == nullptr) return OPUS_BAD_ARG;
  return opus_encode(m_encoder, samples, count, output, capacity);
}

COpusDecoder::COpusDecoder() : CAudioDecoder(kAudioCodecOpus) {
  int error = OPUS_OK;
  m_decoder = opus_decoder_create(16000, 1, &error);
  if (m_decoder == nullptr || error != OPUS_OK) {
    LogError("ERROR: Could not init decoder (%d)", error);
    m_decoder = nullptr;
  }
}

COpusDecoder::~COpusDecoder() {
  if (m_decoder != nullptr) opus_decoder_destroy(m_decoder);
}

// Capacity and result are in samples. A null input makes libopus conceal a lost packet.
int COpusDecoder::Decode(const uint8_t* input, int length, int16_t* output, int capacity) {
  if (m_decoder == nullptr) return 0;
  if (output == nullptr) return OPUS_BAD_ARG;
  return opus_decode(m_decoder, input, length, output, capacity, 0);
}
