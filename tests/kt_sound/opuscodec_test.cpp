/*
 * Pushes synthesized speech through COpusEncoder and COpusDecoder frame by frame and measures the
 * result by signal-to-noise ratio, first against the source and then against a second decoder fed
 * the same packets. The audio and packets pass through files in a temporary directory, because
 * Python tools do the comparing. A separate test gives both classes bad arguments and expects
 * negative returns.
 */
#include <gtest/gtest.h>

#include <memory>

#include "audiocodec.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

// 320 samples are 20 ms at 16 kHz.
constexpr int kFrame = 320;
constexpr int kLookAhead = 104;  // samples of encoder delay at 16 kHz

double SnrOf(const std::string& reference, const std::string& test, int maxShift, int* shift) {
  std::istringstream in(Tool("oracles/sound_tools.py", {"snr", reference, test, std::to_string(maxShift)}));
  // When the tool prints nothing, the read leaves -1000 in place, which is below every threshold
  // used here.
  double snr = -1000;
  in >> snr >> *shift;
  return snr;
}

}  // namespace

// Speech through our encoder and decoder, and the same packets in an Ogg file of our own
// writer through ffmpeg's native Opus decoder.
TEST(OpusCodecTest, SpeechRoundTripAndFfmpegAgree) {
  kttest::TempDir work;
  Tool("fixtures/speech.py", {work.File("speech.raw"), "16000", "Open the front door please,",
                              "the delivery has arrived at the gate"});
  std::vector<int16_t> speech = ReadSamples(work.File("speech.raw"));
  ASSERT_GT(speech.size(), 16000u);
  // Rounds down to whole frames so the loop never reads past the end: 16500 samples become 51
  // frames, 16320 samples.
  speech.resize(speech.size() / kFrame * kFrame);

  COpusEncoder encoder;
  COpusDecoder decoder;
  ASSERT_TRUE(encoder.HasHandle());
  ASSERT_TRUE(decoder.HasHandle());
  std::vector<int16_t> decoded;
  std::vector<uint8_t> packets;
  for (size_t at = 0; at < speech.size(); at += kFrame) {
    uint8_t packet[6400];
    const int bytes = encoder.Encode(speech.data() + at, kFrame, packet, sizeof(packet));
    ASSERT_GT(bytes, 0);
    // Each packet is preceded by its length in two bytes, low byte first: 300 bytes is stored as
    // 2C 01.
    packets.push_back(static_cast<uint8_t>(bytes));
    packets.push_back(static_cast<uint8_t>(bytes >> 8));
    packets.insert(packets.end(), packet, packet + bytes);
    int16_t frame[kFrame];
    ASSERT_EQ(decoder.Decode(packet, bytes, frame, kFrame), kFrame);
    decoded.insert(decoded.end(), frame, frame + kFrame);
  }
  WriteSamples(work.File("ours.raw"), decoded);
  int shift = 0;
  const double roundTrip = SnrOf(work.File("speech.raw"), work.File("ours.raw"), 200, &shift);
  RecordProperty("round_trip_snr_db", std::to_string(roundTrip));
  EXPECT_GE(roundTrip, 8.0);
  // The decoded speech lags the source by exactly the look-ahead, 6.5 ms.
  EXPECT_EQ(shift, kLookAhead);

  WriteFile(work.File("packets.bin"), packets.data(), packets.size());
  Tool("fixtures/opus_ogg.py", {work.File("packets.bin"), work.File("speech.ogg")});
  Tool("oracles/sound_tools.py", {"decode_ogg_opus", work.File("speech.ogg"), work.File("ffmpeg.raw")});
  // ffmpeg drops the pre-skip; ours starts with the look-ahead
  std::vector<int16_t> trimmed(decoded.begin() + kLookAhead, decoded.end());
  WriteSamples(work.File("ours_trimmed.raw"), trimmed);
  const double agreement = SnrOf(work.File("ours_trimmed.raw"), work.File("ffmpeg.raw"), 40, &shift);
  RecordProperty("ffmpeg_agreement_snr_db", std::to_string(agreement));
  EXPECT_GE(agreement, 30.0);
  // The look-ahead was cut off above, so the two decodings must line up without any shift.
  EXPECT_EQ(shift, 0);
}

TEST(OpusCodecTest, LibraryErrorsComeBackNegative) {
  COpusEncoder encoder;
  COpusDecoder decoder;
  // Twice the frame size, so the 321-sample call below stays inside the array.
  int16_t frame[kFrame * 2] = {};
  uint8_t packet[1500];
  EXPECT_LT(encoder.Encode(frame, 321, packet, sizeof(packet)), 0);  // no frame size
  EXPECT_LT(encoder.Encode(frame, 0, packet, sizeof(packet)), 0);
  EXPECT_LT(encoder.Encode(frame, kFrame, packet, 0), 0);
  EXPECT_LT(encoder.Encode(nullptr, kFrame, packet, sizeof(packet)), 0);
  const uint8_t invalid[] = {0x03, 0x00};  // code 3 with no frames
  EXPECT_LT(decoder.Decode(invalid, sizeof(invalid), frame, kFrame), 0);
  const int bytes = encoder.Encode(frame, kFrame, packet, sizeof(packet));
  ASSERT_GT(bytes, 0);
  // The packet holds 320 samples and the caller offers room for 100.
  EXPECT_LT(decoder.Decode(packet, bytes, frame, 100), 0);  // output smaller than the frame
  EXPECT_LT(decoder.Decode(packet, -1, frame, kFrame), 0);
  EXPECT_LT(decoder.Decode(packet, bytes, nullptr, kFrame), 0);
}
