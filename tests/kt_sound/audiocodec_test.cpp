/*
 * Checks the audio encoders and decoders against independent coders: Python oracles for the G.711
 * tables, audioop and ffmpeg. The conversion functions are run over their full input range into
 * flat tables, which are compared byte for byte or, where another coder rounds differently, by
 * neighbouring levels and an exact count of differences. The codec objects come from the factories
 * by kind number and are then tested for halving and doubling of the sample rate, state carried
 * between calls, capacity limits and bad lengths.
 */
#include "audiocodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <typeinfo>

#include "sound_test_util.h"

using namespace soundtest;

namespace {

// Codes for all 65536 inputs in ascending order, so input x sits at index x + 32768: -32768 at 0
// and 0 at 32768.
std::vector<uint8_t> OurEncodings(uint8_t (*encode)(int16_t)) {
  std::vector<uint8_t> codes(65536);
  // x is an int because an int16_t counter could never exceed 32767, and the loop would not end.
  for (int x = -32768; x <= 32767; ++x) codes[x + 32768] = encode(static_cast<int16_t>(x));
  return codes;
}

std::vector<uint8_t> OurExpansions(int16_t (*expand)(uint8_t)) {
  std::vector<uint8_t> levels(512);
  for (int c = 0; c < 256; ++c) {
    const uint16_t v = static_cast<uint16_t>(expand(static_cast<uint8_t>(c)));
    // Low byte first, whatever the host's byte order, so the table can be compared with the
    // oracle's bytes directly. A level of -2 is stored as FE FF.
    levels[2 * c] = static_cast<uint8_t>(v);
    levels[2 * c + 1] = static_cast<uint8_t>(v >> 8);
  }
  return levels;
}

struct Law {
  const char* name;
  uint8_t (*encode)(int16_t);
  int16_t (*expand)(uint8_t);
};
const Law kLaws[] = {{"mulaw", LinearToMuLaw, MuLawToLinear}, {"alaw", LinearToALaw, ALawToLinear}};

// Where another coder picks a different code for x, the two levels must lie on both sides
// of x: the other coder just rounds to the neighbouring level.
void ExpectNeighbouringLevels(const Law& law, const std::vector<uint8_t>& theirs, int expectedDiffering) {
  int differing = 0;
  for (int x = -32768; x <= 32767; ++x) {
    const uint8_t ours = law.encode(static_cast<int16_t>(x));
    const uint8_t other = theirs[x + 32768];
    if (ours == other) continue;
    ++differing;
    const int a = law.expand(ours);
    const int b = law.expand(other);
    // For x = 10 with levels 8 and 12 the bounds hold; 12 and 16 would fail, as both lie above x.
    ASSERT_LE(std::min(a, b), x) << law.name << " input " << x;
    ASSERT_GE(std::max(a, b), x) << law.name << " input " << x;
  }
  // The exact count catches a drift in either direction; with the level check alone, more inputs
  // could move to a neighbour unnoticed.
  EXPECT_EQ(differing, expectedDiffering) << law.name;
}

}  // namespace

TEST(AudioCodecTest, FrameCodesMapToKinds) {
  // The mapping follows no order (23 gives 8, 27 gives 11), and the codes tried outside 20 to 27
  // answer 0, a kind the factories do not make.
  const struct { int code; bool audio; int kind; } cases[] = {
      {19, false, 0}, {20, true, 4}, {21, true, 5}, {22, true, 7}, {23, true, 8},
      {24, true, 10}, {25, true, 12}, {26, true, 13}, {27, true, 11}, {28, false, 0},
      {0, false, 0},  {-20, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsAudioFrameCode(c.code), c.audio) << c.code;
    EXPECT_EQ(AudioFrameCodeToCodec(c.code), c.kind) << c.code;
  }
}

TEST(AudioCodecTest, FactoriesMakeTheTableClassesOnly) {
  for (int kind = -1; kind <= 16; ++kind) {
    std::unique_ptr<CAudioEncoder> encoder(CreateAudioEncoder(kind));
    std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(kind));
    // Kinds 10 and 13 come out of AudioFrameCodeToCodec for codes 24 and 26, yet both factories
    // answer null for them, so callers must check the pointer.
    const bool exists = kind == 4 || kind == 5 || kind == 7 || kind == 8 || kind == 11 || kind == 12;
    EXPECT_EQ(encoder != nullptr, exists) << kind;
    EXPECT_EQ(decoder != nullptr, exists) << kind;
    if (!exists) continue;
    EXPECT_EQ(decoder->GetKind(), kind);
    const bool alaw = kind == 8 || kind == 12;
    if (kind == 4) {
      EXPECT_NE(dynamic_cast<COpusEncoder*>(encoder.get()), nullptr);
      EXPECT_NE(dynamic_cast<COpusDecoder*>(decoder.get()), nullptr);
    } else if (kind == 7) {
      EXPECT_NE(dynamic_cast<CPCMEncoder*>(encoder.get()), nullptr);
      EXPECT_NE(dynamic_cast<CPCMDecoder*>(decoder.get()), nullptr);
    } else {
      // The A-law classes must also cast to the G.711 ones below; kinds 5 and 11 reach this branch
      // as G.711 classes that are not A-law.
      EXPECT_EQ(dynamic_cast<CALAWEncoder*>(encoder.get()) != nullptr, alaw) << kind;
      EXPECT_EQ(dynamic_cast<CALAWDecoder*>(decoder.get()) != nullptr, alaw) << kind;
      EXPECT_NE(dynamic_cast<CG711Encoder*>(encoder.get()), nullptr);
      EXPECT_NE(dynamic_cast<CG711Decoder*>(decoder.get()), nullptr);
    }
  }
}

TEST(AudioCodecTest, G711EqualsTheG191Tables) {
  auto tables = HexLines(Tool("oracles/g711_oracle.py", {"tables"}));
  for (const Law& law : kLaws) {
    EXPECT_EQ(OurEncodings(law.encode), tables[std::string(law.name) + "_enc"]) << law.name;
    EXPECT_EQ(OurExpansions(law.expand), tables[std::string(law.name) + "_dec"]) << law.name;
  }
  // the buffer helpers run the same conversions
  int16_t samples[3] = {-32768, -1, 1000};
  uint8_t codes[3];
  EXPECT_EQ(LinearToMuLawBuffer(samples, 3, codes), 3);
  EXPECT_EQ(codes[1], LinearToMuLaw(-1));
  int16_t levels[3];
  // The codes are mu-law bytes expanded as A-law; that does not matter here, since the result is
  // only compared with the single-sample function on the same byte.
  EXPECT_EQ(ALawToLinearBuffer(codes, 3, levels), 3);
  EXPECT_EQ(levels[2], ALawToLinear(codes[2]));
  EXPECT_EQ(LinearToALawBuffer(samples, 0, codes), 0);
  EXPECT_EQ(MuLawToLinearBuffer(nullptr, 3, levels), 0);
}

TEST(AudioCodecTest, G711EdgeValues) {
  // -1 folds by one's complement onto 0: the same code but for the sign bit
  EXPECT_EQ(LinearToMuLaw(-1), LinearToMuLaw(0) & 0x7F);
  EXPECT_EQ(LinearToALaw(-1), (LinearToALaw(0) ^ 0x80));
  // -32768 gives the largest negative level
  int16_t lowest = 0;
  // Scanning all 256 codes finds the lowest level the table can give, without a number written
  // into the test.
  for (int c = 0; c < 256; ++c) lowest = std::min(lowest, MuLawToLinear(static_cast<uint8_t>(c)));
  EXPECT_EQ(MuLawToLinear(LinearToMuLaw(-32768)), lowest);
  lowest = 0;
  for (int c = 0; c < 256; ++c) lowest = std::min(lowest, ALawToLinear(static_cast<uint8_t>(c)));
  EXPECT_EQ(ALawToLinear(LinearToALaw(-32768)), lowest);
}

TEST(AudioCodecTest, AudioopAgreesExceptMuLawNegationFolding) {
  auto tables = HexLines(Tool("oracles/g711_oracle.py", {"audioop"}));
  EXPECT_EQ(OurEncodings(LinearToALaw), tables["alaw_enc"]);
  EXPECT_EQ(OurExpansions(ALawToLinear), tables["alaw_dec"]);
  EXPECT_EQ(OurExpansions(MuLawToLinear), tables["mulaw_dec"]);
  const auto& theirs = tables["mulaw_enc"];
  ASSERT_EQ(theirs.size(), 65536u);
  // Zero and positive inputs must agree exactly, which leaves all 508 differences to the negative
  // ones.
  for (int x = 0; x <= 32767; ++x) ASSERT_EQ(LinearToMuLaw(static_cast<int16_t>(x)), theirs[x + 32768]) << x;
  ExpectNeighbouringLevels(kLaws[0], theirs, 508);
}

TEST(AudioCodecTest, FfmpegExpandsIdenticallyAndRoundsToNeighbours) {
  kttest::TempDir work;
  auto tables = HexLines(Tool("oracles/sound_tools.py", {"g711_ffmpeg", work.Path()}));
  for (const Law& law : kLaws) {
    EXPECT_EQ(OurExpansions(law.expand), tables[std::string(law.name) + "_dec"]) << law.name;
    const auto& theirs = tables[std::string(law.name) + "_enc"];
    ASSERT_EQ(theirs.size(), 65536u) << law.name;
    ExpectNeighbouringLevels(law, theirs, 964);
  }
}

TEST(AudioCodecTest, EightKilohertzEncodersCodeNumpyPairAverages) {
  // A fixed seed gives the same samples in each run of one build, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // The odd count leaves the last sample without a partner: 160 pairs give 160 codes.
  std::vector<int16_t> input(321);
  for (auto& s : input) s = static_cast<int16_t>(sample(random));
  input[0] = -3;  // (-3 + 0) / 2 truncates toward zero to -1
  input[1] = 0;
  for (int kind : {kAudioCodecMuLaw, kAudioCodecALaw}) {
    std::unique_ptr<CAudioEncoder> encoder(CreateAudioEncoder(kind));
    std::vector<uint8_t> out(400, 0xEE);
    ASSERT_EQ(encoder->Encode(input.data(), 321, out.data(), 400), 160);
    EXPECT_EQ(out[160], 0xEE);  // nothing past the result
    out.resize(160);
    const std::string law = kind == kAudioCodecMuLaw ? "mulaw" : "alaw";
    const std::string expected =
        Tool("oracles/g711_oracle.py", {"halved", law, kttest::ToHex(input.data(), input.size() * 2)});
    EXPECT_EQ(kttest::ToHex(out.data(), out.size()), expected.substr(0, expected.find('\n'))) << law;
  }
}

TEST(AudioCodecTest, EightKilohertzDecodersInterpolateAcrossCalls) {
  kttest::TempDir work;
  std::vector<uint8_t> codes(256);
  // 37 is odd, so c * 37 modulo 256 visits each of the 256 codes once, in scattered order.
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>((c * 37) & 0xFF);
  for (const Law& law : kLaws) {
    const int kind = law.encode == LinearToMuLaw ? kAudioCodecMuLaw : kAudioCodecALaw;
    std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(kind));
    std::vector<int16_t> out(512);
    // two calls: the previous sample carries over
    ASSERT_EQ(decoder->Decode(codes.data(), 100, out.data(), 512), 200);
    ASSERT_EQ(decoder->Decode(codes.data() + 100, 156, out.data() + 200, 312), 312);
    const int16_t first = law.expand(codes[0]);
    // A new decoder has 0 as its previous sample, so the first output is halfway between silence
    // and the first level.
    EXPECT_EQ(out[0], first / 2);
    EXPECT_EQ(out[1], first);
    for (int i = 1; i < 256; ++i) {
      const int s = law.expand(codes[i]);
      const int previous = law.expand(codes[i - 1]);
      // At i = 100 the previous code was read by the first call, so out[200] is right only if the
      // decoder kept that sample.
      ASSERT_EQ(out[2 * i], static_cast<int16_t>((s + previous) / 2)) << i;
      ASSERT_EQ(out[2 * i + 1], s) << i;
    }
    WriteFile(work.File("in.raw"), codes.data(), codes.size());
    Tool("oracles/sound_tools.py", {"decode_g711", law.name, work.File("in.raw"), work.File("out.raw")});
    std::vector<int16_t> theirs = ReadSamples(work.File("out.raw"));
    ASSERT_EQ(theirs.size(), 256u);
    // The tool's output has one sample per code; the even samples here are interpolated, so the
    // odd ones are compared.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(theirs[i], out[2 * i + 1]) << law.name << " " << i;
  }
}

TEST(AudioCodecTest, SixteenKilohertzKindsAndPCMOneToOne) {
  std::vector<int16_t> input(320);
  // Runs from -16000 to 319 * 97 - 16000 = 14943, so both signs are covered and the cast loses
  // nothing.
  for (int i = 0; i < 320; ++i) input[i] = static_cast<int16_t>(i * 97 - 16000);
  std::vector<uint8_t> wire(640);
  std::vector<int16_t> back(640);
  std::unique_ptr<CAudioEncoder> pcm(CreateAudioEncoder(kAudioCodecPCM16));
  ASSERT_EQ(pcm->Encode(input.data(), 320, wire.data(), 640), 640);
  EXPECT_EQ(std::memcmp(wire.data(), input.data(), 640), 0);
  std::unique_ptr<CAudioDecoder> pcmDecoder(CreateAudioDecoder(kAudioCodecPCM16));
  // Lengths are in bytes on the wire side and in samples on the PCM side: 640 bytes fill a
  // capacity of 320.
  ASSERT_EQ(pcmDecoder->Decode(wire.data(), 640, back.data(), 320), 320);
  EXPECT_EQ(std::memcmp(back.data(), input.data(), 640), 0);
  for (const Law& law : kLaws) {
    const int kind = law.encode == LinearToMuLaw ? kAudioCodecMuLaw16k : kAudioCodecALaw16k;
    std::unique_ptr<CAudioEncoder> encoder(CreateAudioEncoder(kind));
    std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(kind));
    ASSERT_EQ(encoder->Encode(input.data(), 320, wire.data(), 640), 320);
    ASSERT_EQ(decoder->Decode(wire.data(), 320, back.data(), 640), 320);
    for (int i = 0; i < 320; ++i) {
      ASSERT_EQ(wire[i], law.encode(input[i]));
      ASSERT_EQ(back[i], law.expand(wire[i]));
    }
  }
}

// The capacity bounds every write: the tail of the output stays untouched, the excess is
// dropped with a log line.
TEST(AudioCodecTest, CapacitiesAndBadLengthsAreHonoured) {
  std::vector<int16_t> input(20000, 1234);
  std::vector<uint8_t> bytes(20000, 0xD5);
  // The capacity counts bytes for the encoder and samples for the decoder. In the second row 320
  // samples would encode to 160 bytes and stop at 50; in the third 20000 bytes would decode to
  // 40000 samples and stop at 20000.
  const struct {
    int kind;
    int count;        // samples to encode / bytes to decode
    int capacity;
    int encoded;      // expected results
    int decoded;
  } cases[] = {
      {kAudioCodecPCM16, 320, 100, 100, 100},      // PCM decode: 320 bytes -> 160 samples, capped at 100
      {kAudioCodecMuLaw, 320, 50, 50, 50},    // 8 kHz decoder reads at most 25 bytes
      {kAudioCodecALaw, 20000, 20000, 10000, 20000},  // more than one scratch piece
      {kAudioCodecMuLaw16k, 320, 100, 100, 100},
      {kAudioCodecALaw16k, 9000, 9000, 9000, 9000},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::unique_ptr<CAudioEncoder> encoder(CreateAudioEncoder(c.kind));
    std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(c.kind));
    // Sixteen guard elements past the capacity keep their fill value unless a write overruns.
    std::vector<uint8_t> wire(static_cast<size_t>(c.capacity) + 16, 0xEE);
    EXPECT_EQ(encoder->Encode(input.data(), c.count, wire.data(), c.capacity), c.encoded) << c.kind;
    for (size_t i = static_cast<size_t>(c.capacity); i < wire.size(); ++i) ASSERT_EQ(wire[i], 0xEE) << c.kind;
    std::vector<int16_t> out(static_cast<size_t>(c.capacity) + 16, 0x5A5A);
    EXPECT_EQ(decoder->Decode(bytes.data(), c.count, out.data(), c.capacity), c.decoded) << c.kind;
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A) << c.kind;
    if (c.capacity < c.count) {
      EXPECT_GT(log.Count(), 0u) << c.kind;
    }
    // zero, negative and missing buffers give nothing
    for (int length : {0, -1, -320}) {
      EXPECT_EQ(encoder->Encode(input.data(), length, wire.data(), c.capacity), 0);
      EXPECT_EQ(decoder->Decode(bytes.data(), length, out.data(), c.capacity), 0);
    }
    EXPECT_EQ(encoder->Encode(input.data(), 320, wire.data(), 0), 0);
    EXPECT_EQ(decoder->Decode(bytes.data(), 320, out.data(), -5), 0);
    EXPECT_EQ(encoder->Encode(nullptr, 320, wire.data(), c.capacity), 0);
    EXPECT_EQ(decoder->Decode(nullptr, 320, out.data(), c.capacity), 0);
  }
  // an odd PCM length drops the half sample
  std::unique_ptr<CAudioDecoder> pcm(CreateAudioDecoder(kAudioCodecPCM16));
  std::vector<int16_t> out(10);
  EXPECT_EQ(pcm->Decode(bytes.data(), 7, out.data(), 10), 3);
}

TEST(AudioCodecTest, BaseInterfacesCodeNothing) {
  // The base classes can be instantiated: coding answers 0 for valid buffers, and the decoder
  // reports the kind it was given, even one the factories do not make.
  CAudioEncoder encoder;
  CAudioDecoder decoder(3);
  uint8_t wire[4];
  int16_t samples[4] = {};
  EXPECT_EQ(encoder.Encode(samples, 4, wire, 4), 0);
  EXPECT_EQ(decoder.Decode(wire, 4, samples, 4), 0);
  EXPECT_EQ(decoder.GetKind(), 3);
}
