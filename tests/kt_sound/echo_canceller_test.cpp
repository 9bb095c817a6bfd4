// The echo canceller: the far-end buffer's trim, pass-through, and AECM with noise
// suppression on speech made by espeak-ng (English far end, German near end).
#include "webrtc_ec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "player_test_util.h"

using namespace playertest;

namespace {

// Deterministic noise. For the seeds used here the remainder is 0 to 19999, so samples lie in
// -10000 to 9999 and the cast loses nothing; Frame(1) starts at 7919 - 10000 = -2081.
std::vector<int16_t> Frame(int seed, int count = 160) {
  std::vector<int16_t> frame(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) frame[i] = static_cast<int16_t>((seed * 7919 + i * 104729) % 20000 - 10000);
  return frame;
}

// strtod stops after the leading number, so a trailing newline does no harm, and text without a
// number reads as 0.
double Parse(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

TEST(EchoCanceller, FarEndTrimAndRefusals) {
  soundtest::LogCapture log;
  CEchoCan echo(160, 0);
  std::vector<int16_t> samples = Frame(1, 4097);
  echo.AddFarEnd(samples.data(), 2048);
  echo.AddFarEnd(samples.data(), 2048);
  // The trim judges what is already buffered before this write: 2048 + 2048 = 4096 is left alone,
  // giving 4096 + 320 = 4416.
  echo.AddFarEnd(samples.data(), 320);
  EXPECT_EQ(echo.GetFarEndCount(), 4416) << "4096 buffered is not above the trim";
  CEchoCan trimmed(160, 0);
  trimmed.AddFarEnd(samples.data(), 2048);
  // One sample more makes 4097, which is over the trim, so the next write drops 320 and adds 320.
  trimmed.AddFarEnd(samples.data(), 2049);
  trimmed.AddFarEnd(samples.data(), 320);
  EXPECT_EQ(trimmed.GetFarEndCount(), 4097) << "the oldest 320 dropped first";
  // A refused count must leave the buffer untouched. 3905 is one over the limit: 4096 untrimmed
  // samples plus 3904 make exactly 8000.
  for (int count : {-1, 3905, 1 << 30}) {
    trimmed.AddFarEnd(samples.data(), count);
    EXPECT_EQ(trimmed.GetFarEndCount(), 4097) << count;
  }
  EXPECT_TRUE(log.Contains("refused"));
  // the largest frame allowed after a trim, repeatedly, never runs past 8000
  std::vector<int16_t> big = Frame(2, 3904);
  for (int i = 0; i < 10; ++i) trimmed.AddFarEnd(big.data(), 3904);
  EXPECT_LE(trimmed.GetFarEndCount(), CEchoCan::kFarEndCapacity);
}

TEST(EchoCanceller, PassesThroughWithoutFarEndAndConsumesOneFramePerCall) {
  CWebRTCEchoCan echo(160, 0);
  ASSERT_TRUE(echo.HasCanceller());
  ASSERT_TRUE(echo.HasNoiseSuppression());
  for (int seed = 0; seed < 20; ++seed) {
    std::vector<int16_t> near = Frame(seed);
    std::vector<int16_t> out(160);
    echo.Process(near.data(), out.data(), 40);
    EXPECT_EQ(out, near) << "nothing buffered: bit-exact";
  }
  // A call that finds 160 far-end samples takes them, so the count goes 500, 340, 180, 20. The
  // fourth call finds only 20, leaves them buffered and copies the near frame.
  std::vector<int16_t> far = Frame(99, 500);
  echo.AddFarEnd(far.data(), 500);
  std::vector<int16_t> near = Frame(3);
  std::vector<int16_t> out(160);
  echo.Process(near.data(), out.data(), 40);
  EXPECT_EQ(echo.GetFarEndCount(), 340);
  echo.Process(near.data(), out.data(), 40);
  echo.Process(near.data(), out.data(), 40);
  EXPECT_EQ(echo.GetFarEndCount(), 20);
  echo.Process(near.data(), out.data(), 40);
  EXPECT_EQ(echo.GetFarEndCount(), 20) << "below one frame: passed through";
  EXPECT_EQ(out, near);
  echo.Reset();
}

TEST(EchoCanceller, DelaysOutsideTheRangeAreClampedAndLoggedOnce) {
  soundtest::LogCapture log;
  CWebRTCEchoCan echo(160, 0);
  std::vector<int16_t> far = Frame(5, 160);
  std::vector<int16_t> out(160);
  for (int i = 0; i < 5; ++i) {
    // Keeps a full far-end frame ready, so that the call does not fall into the pass-through for
    // want of one.
    echo.AddFarEnd(far.data(), 160);
    echo.Process(far.data(), out.data(), i % 2 ? 900 : -20);
  }
  EXPECT_TRUE(log.Contains("echo delay"));
  // Delays of -20 and 900 alternate, so the single warning is shared by both ends of the range.
  EXPECT_EQ(log.Count(), 1u) << "one warning, no assertion per frame";
}

TEST(EchoCanceller, SpeechEchoIsCancelledAndNearSpeechKept) {
  kttest::TempDir work;
  Tools({"echo", work.Path()});
  const std::vector<int16_t> far = soundtest::ReadSamples(work.File("far.raw"));
  const std::vector<int16_t> mic = soundtest::ReadSamples(work.File("mic.raw"));
  const std::vector<int16_t> nearSpeech = soundtest::ReadSamples(work.File("near_mic.raw"));
  ASSERT_GT(far.size(), 16000u * 5);

  CWebRTCEchoCan echo(160, 40 * 16);
  std::vector<int16_t> out(mic.size() / 160 * 160);
  // The far-end frame goes in before Process so that it is there as the reference for the same
  // offset. far is read at mic's offsets, so it must not be the shorter of the two.
  for (size_t at = 0; at + 160 <= mic.size(); at += 160) {
    echo.AddFarEnd(far.data() + at, 160);
    echo.Process(mic.data() + at, out.data() + at, 40);
  }
  soundtest::WriteSamples(work.File("out.raw"), out);
  const double erle = Parse(Tools({"erle", work.File("mic.raw"), work.File("out.raw"), "3"}));
  RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GE(erle, 15.0);

  // a reset forgets the echo path: right after it, more echo comes through than without it
  CWebRTCEchoCan reset(160, 40 * 16);
  std::vector<int16_t> afterReset(out.size());
  for (size_t at = 0; at + 160 <= mic.size(); at += 160) {
    // 64000 is 400 * 160, so the loop lands on it exactly; an offset between frames would never
    // trigger the reset.
    if (at == 16000 * 4) reset.Reset();
    reset.AddFarEnd(far.data() + at, 160);
    reset.Process(mic.data() + at, afterReset.data() + at, 40);
  }
  double kept = 0, forgotten = 0;
  // Compares the energy of the half second after the reset. Both runs had the same input, so the
  // difference comes from the reset alone.
  for (size_t i = 16000 * 4; i < 16000 * 4 + 8000 && i < out.size(); ++i) {
    kept += static_cast<double>(out[i]) * out[i];
    forgotten += static_cast<double>(afterReset[i]) * afterReset[i];
  }
  EXPECT_GT(forgotten, kept * 2);

  // near speech while the far end is silent (zeros still fed), after a second of the
  // microphone's noise
  CWebRTCEchoCan quiet(160, 0);
  std::vector<int16_t> zeros(160, 0);
  std::vector<int16_t> keptNear(nearSpeech.size() / 160 * 160);
  for (size_t at = 0; at + 160 <= nearSpeech.size(); at += 160) {
    // Silence has to be fed as real samples: with an empty far-end buffer Process would just copy
    // the frame and the check below would prove nothing.
    quiet.AddFarEnd(zeros.data(), 160);
    quiet.Process(nearSpeech.data() + at, keptNear.data() + at, 40);
  }
  soundtest::WriteSamples(work.File("kept.raw"), keptNear);
  const double change = Parse(Tools({"energy_db", work.File("kept.raw"), work.File("near_mic.raw"), "1"}));
  RecordProperty("near_change_db", std::to_string(change));
  // The limit works both ways: 1 dB is an energy ratio of about 0.79 to 1.26.
  EXPECT_LE(std::abs(change), 1.0);
}
