// G.711 conversions as the ITU-T G.191 tools compute them, and the PCM and G.711 codecs.
#include "audiocodec.h"

#include <algorithm>
#include <cstring>

#include "ktreport.h"

bool IsAudioFrameCode(int code) {
  return code >= kAudioFrameCodeFirst && code <= kAudioFrameCodeLast;
}

int AudioFrameCodeToCodec(int code) {
  // frame codes 20..27
  static const int kKinds[] = {kAudioCodecOpus,    kAudioCodecMuLaw,   kAudioCodecPCM16,
                               kAudioCodecALaw,    kAudioCodecFrame24, kAudioCodecALaw16k,
                               kAudioCodecFrame26, kAudioCodecMuLaw16k};
  // The code is range-checked before it becomes an index: 21 reads entry 1, mu-law. Codes 24 and
  // 26 give kinds for which the Create functions answer null.
  return IsAudioFrameCode(code) ? kKinds[code - kAudioFrameCodeFirst] : kAudioCodecNone;
}

uint8_t LinearToMuLaw(int16_t sample) {
  // One's complement folding keeps -1 next to 0 (G.191), unlike negation.
  const int folded = sample < 0 ? (~sample) : sample;
  // Works on a 14-bit magnitude plus the bias of 33. For 1000 that is 250 + 33 = 283, which falls
  // in segment 4 with low bits 1; both are stored inverted, giving 0x4E, and the sign bit makes it
  // 0xCE.
  int biased = (folded >> 2) + 33;
  // Full scale gives 8191 + 33 = 8224, which would reach segment 9 and make the high part
  // negative. The clip keeps the segment at 8 or below.
  if (biased > 0x1FFF) biased = 0x1FFF;
  int segment = 1;
  for (int rest = biased >> 6; rest != 0; rest >>= 1) ++segment;
  const int high = 8 - segment;
  const int low = 0x0F - ((biased >> segment) & 0x0F);
  int code = (high << 4) | low;
  if (sample >= 0) code |= 0x80;
  return static_cast<uint8_t>(code);
}

int16_t MuLawToLinear(uint8_t code) {
  const int sign = code < 0x80 ? -1 : 1;
  const int complemented = ~code;
  const int exponent = (complemented >> 4) & 0x07;
  const int mantissa = complemented & 0x0F;
  const int step = 4 << (exponent + 1);
  // Rebuilds the middle of the quantising step and takes the bias off again, scaled by 4. For 0xCE
  // the exponent is 3, the mantissa 1 and the step 64, so 1024 + 64 + 32 - 132 = 988, close to the
  // original 1000.
  return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33));
}

uint8_t LinearToALaw(int16_t sample) {
  int value = (sample < 0 ? (~sample) : sample) >> 4;
  if (value > 15) {
    int exponent = 1;
    // Halves the value until it fits 16..31, counting the segment. For 1000 the value 62 becomes
    // 31 with exponent 2, then 15 + 32 = 0x2F; the sign bit gives 0xAF and the final XOR 0xFA.
    while (value > 16 + 15) {
      value >>= 1;
      ++exponent;
    }
    value -= 16;
    value += exponent << 4;
  }
  if (sample >= 0) value |= 0x80;
  return static_cast<uint8_t>(value ^ 0x55);
}

int16_t ALawToLinear(uint8_t code) {
  const int value = (code ^ 0x55) & 0x7F;
  const int exponent = value >> 4;
  int mantissa = value & 0x0F;
  if (exponent > 0) mantissa += 16;
  // Adds half a step to land in the middle of the interval. For 0xFA the mantissa is 31, so 504,
  // doubled for exponent 2 to 1008. Exponents 0 and 1 share the same step, hence no shift for
  // them.
  mantissa = (mantissa << 4) + 8;
  if (exponent > 1) mantissa <<= (exponent - 1);
  // The XOR with 0x55 leaves the top bit alone, so the sign can be read from the code as received.
  return static_cast<int16_t>(code > 127 ? mantissa : -mantissa);
}

int LinearToMuLawBuffer(const int16_t* samples, int count, uint8_t* out) {
  // There is no capacity argument in these four helpers: out must have room for count items.
  if (samples == nullptr || out == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i) out[i] = LinearToMuLaw(samples[i]);
  return count;
}

int MuLawToLinearBuffer(const uint8_t* codes, int count, int16_t* out) {
  if (codes == nullptr || out == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i) out[i] = MuLawToLinear(codes[i]);
  return count;
}

int LinearToALawBuffer(const int16_t* samples, int count, uint8_t* out) {
  if (samples == nullptr || out == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i) out[i] = LinearToALaw(samples[i]);
  return count;
}

int ALawToLinearBuffer(const uint8_t* codes, int count, int16_t* out) {
  if (codes == nullptr || out == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i) out[i] = ALawToLinear(codes[i]);
  return count;
}

// The base codecs produce nothing; real work is done in the overrides.
int CAudioEncoder::Encode(const int16_t*, int, uint8_t*, int) { return 0; }
int CAudioDecoder::Decode(const uint8_t*, int, int16_t*, int) { return 0; }

int CPCMEncoder::Encode(const int16_t* samples, int count, uint8_t* output, int capacity) {
  if (samples == nullptr || output == nullptr || count <= 0 || capacity <= 0) return 0;
  // Capacity is in bytes and count in samples, so an odd last byte of the output stays unused.
  int fitting = std::min(count, capacity / 2);
  if (fitting < count) LogError("WARN: PCM encoder output holds %d of %d samples", fitting, count);
  std::memcpy(output, samples, static_cast<size_t>(fitting) * 2);
  return fitting * 2;
}

int CPCMDecoder::Decode(const uint8_t* input, int length, int16_t* output, int capacity) {
  if (input == nullptr || output == nullptr || length <= 0 || capacity <= 0) return 0;
  // An odd trailing input byte is dropped, since it is half a sample.
  const int samples = length / 2;
  const int fitting = std::min(samples, capacity);
  if (fitting < samples) LogError("WARN: PCM decoder output holds %d of %d samples", fitting, samples);
  std::memcpy(output, input, static_cast<size_t>(fitting) * 2);
  return fitting;
}

namespace {
int WireRateKHz(int kind) {
  // Any kind other than the two 16 kHz ones is treated as 8 kHz.
  return kind == kAudioCodecMuLaw16k || kind == kAudioCodecALaw16k ? 16 : 8;
}
}  // namespace

CG711Encoder::CG711Encoder(int kind) : m_kind(kind), m_scratch(new int16_t[G711_SCRATCH_SAMPLES]) {}
CG711Encoder::~CG711Encoder() { delete[] m_scratch; }

int CG711Encoder::Encode(const int16_t* samples, int count, uint8_t* output, int capacity) {
  if (samples == nullptr || output == nullptr || count <= 0 || capacity <= 0) return 0;
  const bool halved = WireRateKHz(m_kind) == 8;
  // When halving, an odd last sample is dropped and not kept for the next call: 5 samples give 2
  // bytes.
  const int wanted = halved ? count / 2 : count;
  const int produced = std::min(wanted, capacity);
  if (produced < wanted) LogError("WARN: G.711 encoder output holds %d of %d bytes", produced, wanted);
  for (int done = 0; done < produced;) {
    const int piece = std::min(produced - done, G711_SCRATCH_SAMPLES);
    for (int i = 0; i < piece; ++i) {
      // When halving, a pair such as 100 and 201 becomes 150. The sum is formed as an int, so two
      // loud samples cannot overflow before the division.
      const int at = done + i;
      // integer division truncates toward zero, as C does
      m_scratch[i] = halved ? static_cast<int16_t>((samples[2 * at] + samples[2 * at + 1]) / 2)
                            : samples[at];
    }
    // EncodeSample is virtual, so the A-law encoder shares this loop and replaces just the sample
    // conversion.
    for (int i = 0; i < piece; ++i) output[done + i] = EncodeSample(m_scratch[i]);
    done += piece;
  }
  return produced;
}

CG711Decoder::CG711Decoder(int kind)
    : CAudioDecoder(kind), m_rateKHz(WireRateKHz(kind)), m_scratch(new int16_t[G711_SCRATCH_SAMPLES]) {}
CG711Decoder::~CG711Decoder() { delete[] m_scratch; }

int CG711Decoder::Decode(const uint8_t* input, int length, int16_t* output, int capacity) {
  if (input == nullptr || output == nullptr || length <= 0 || capacity <= 0) return 0;
  const int perByte = m_rateKHz == 8 ? 2 : 1;
  // Counts input bytes whose samples fit whole: at 8 kHz a capacity of 5 allows 2 bytes, hence 4
  // samples. This bound keeps the writes below inside the output.
  const int usable = std::min(length, capacity / perByte);
  if (usable < length) LogError("WARN: G.711 decoder output holds %d of %d bytes", usable, length);
  int written = 0;
  for (int done = 0; done < usable;) {
    const int piece = std::min(usable - done, G711_SCRATCH_SAMPLES);
    for (int i = 0; i < piece; ++i) m_scratch[i] = DecodeSample(input[done + i]);
    for (int i = 0; i < piece; ++i) {
      const int16_t sample = m_scratch[i];
      if (perByte == 2) {
        // Doubles the rate by putting the midpoint before each sample: after 0, the samples 100
        // and 200 come out as 50, 100, 150, 200. The last sample is kept across calls to join
        // blocks smoothly, so a decoder must serve one stream and be fed in order.
        output[written++] = static_cast<int16_t>((sample + m_previous) / 2);
        m_previous = sample;
      }
      output[written++] = sample;
    }
    done += piece;
  }
  return written;
}

CAudioEncoder* CreateAudioEncoder(int kind) {
  switch (kind) {
    case kAudioCodecOpus: return new COpusEncoder();
    case kAudioCodecMuLaw:
    // Both rates share one class; the kind passed on decides whether samples are halved.
    case kAudioCodecMuLaw16k: return new CG711Encoder(kind);
    case kAudioCodecPCM16: return new CPCMEncoder();
    case kAudioCodecALaw:
    case kAudioCodecALaw16k: return new CALAWEncoder(kind);
    default: return nullptr;
  }
}

CAudioDecoder* CreateAudioDecoder(int kind) {
  switch (kind) {
    case kAudioCodecOpus: return new COpusDecoder();
    case kAudioCodecMuLaw:
    case kAudioCodecMuLaw16k: return new CG711Decoder(kind);
    case kAudioCodecPCM16: return new CPCMDecoder();
    case kAudioCodecALaw:
    case kAudioCodecALaw16k: return new CALAWDecoder(kind);
    // Kinds without a codec end here, so callers must test for null before using the result.
    default: return nullptr;
  }
}
