#pragma once
// The voice codecs: 16-bit mono at 16000 Hz inside the program, one of these codings on
// the wire. Kinds are the numbers the controller and stream descriptions name them by.
#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

// The codec kind of a voice stream: a plain int chosen by the controller or the stream
// description (video kinds are VideoCodecKind).
enum AudioCodecKind : int {
  kAudioCodecNone = 0,
  kAudioCodecOpus = 4,       // Opus, 16000 Hz mono
  kAudioCodecMuLaw = 5,      // G.711 mu-law, 8000 Hz on the wire
  kAudioCodecPCM16 = 7,      // 16-bit little-endian, 16000 Hz
  kAudioCodecALaw = 8,       // G.711 A-law, 8000 Hz on the wire
  kAudioCodecFrame24 = 10,   // named by frame code 24; no codec exists
  kAudioCodecMuLaw16k = 11,
  kAudioCodecALaw16k = 12,
  kAudioCodecFrame26 = 13,   // named by frame code 26; no codec exists
};

// Stream frame codes of audio frames inside the controller's and relayed streams.
constexpr int kAudioFrameCodeFirst = 20;
constexpr int kAudioFrameCodeLast = 27;
bool IsAudioFrameCode(int code);
// The codec kind for frame codes 20..27, 0 for every other code.
int AudioFrameCodeToCodec(int code);

int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
// Buffer helpers: convert `count` items, return the count produced (0 for count <= 0).
int LinearToMuLawBuffer(const int16_t* samples, int count, uint8_t* out);
int MuLawToLinearBuffer(const uint8_t* codes, int count, int16_t* out);
int LinearToALawBuffer(const int16_t* samples, int count, uint8_t* out);
int ALawToLinearBuffer(const uint8_t* codes, int count, int16_t* out);

class CAudioEncoder {
 public:
  virtual ~CAudioEncoder() = default;
  // Bytes written (at most `capacity`), 0 when nothing was coded, negative for an Opus error.
  virtual int Encode(const int16_t* samples, int count, uint8_t* output, int capacity);
};

class CAudioDecoder {
 public:
  explicit CAudioDecoder(int kind) : m_kind(kind) {}
  // Samples written (at most `capacity`), negative for an Opus error.
  virtual int Decode(const uint8_t* input, int length, int16_t* output, int capacity);
  virtual ~CAudioDecoder() = default;
  int GetKind() const { return m_kind; }

 protected:
  int m_kind;
};

class CPCMEncoder : public CAudioEncoder {
 public:
  int Encode(const int16_t* samples, int count, uint8_t* output, int capacity) override;
};

class CPCMDecoder : public CAudioDecoder {
 public:
  CPCMDecoder() : CAudioDecoder(kAudioCodecPCM16) {}
  int Decode(const uint8_t* input, int length, int16_t* output, int capacity) override;
};

// G.711 at 8 kHz (pairs of 16 kHz samples averaged) or 16 kHz on the wire; a call works
// through a scratch buffer of this many samples at a time.
constexpr int G711_SCRATCH_SAMPLES = 8192;

class CG711Encoder : public CAudioEncoder {
 public:
  explicit CG711Encoder(int kind);
  ~CG711Encoder() override;
  int Encode(const int16_t* samples, int count, uint8_t* output, int capacity) override;

 protected:
  virtual uint8_t EncodeSample(int16_t sample) const { return LinearToMuLaw(sample); }

 private:
  int m_kind;
  int16_t* m_scratch;
};

class CALAWEncoder : public CG711Encoder {
 public:
  explicit CALAWEncoder(int kind) : CG711Encoder(kind) {}

 protected:
  uint8_t EncodeSample(int16_t sample) const override { return LinearToALaw(sample); }
};

class CG711Decoder : public CAudioDecoder {
 public:
  explicit CG711Decoder(int kind);
  ~CG711Decoder() override;
  int Decode(const uint8_t* input, int length, int16_t* output, int capacity) override;

 protected:
  virtual int16_t DecodeSample(uint8_t code) const { return MuLawToLinear(code); }

 private:
  int m_rateKHz;
  int16_t* m_scratch;
  int16_t m_previous = 0;
};

class CALAWDecoder : public CG711Decoder {
 public:
  explicit CALAWDecoder(int kind) : CG711Decoder(kind) {}

 protected:
  int16_t DecodeSample(uint8_t code) const override { return ALawToLinear(code); }
};

class COpusEncoder : public CAudioEncoder {
 public:
  COpusEncoder();
  ~COpusEncoder() override;
  int Encode(const int16_t* samples, int count, uint8_t* output, int capacity) override;
  bool HasHandle() const { return m_encoder != nullptr; }

 private:
  OpusEncoder* m_encoder = nullptr;
};

class COpusDecoder : public CAudioDecoder {
 public:
  COpusDecoder();
  ~COpusDecoder() override;
  int Decode(const uint8_t* input, int length, int16_t* output, int capacity) override;
  bool HasHandle() const { return m_decoder != nullptr; }

 private:
  OpusDecoder* m_decoder = nullptr;
};

// A new codec for the kind, or null for a kind without one. The caller owns it.
CAudioEncoder* CreateAudioEncoder(int kind);
CAudioDecoder* CreateAudioDecoder(int kind);
