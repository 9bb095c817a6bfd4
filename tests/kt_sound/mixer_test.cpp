/*
 * Checks a mixer that takes samples at varying rates and channel counts, converts them to 48 kHz
 * mono and queues them in one ring per channel. A write picks its channel by stream id and records
 * its gain as a segment of that ring; Mix then reads the rings together, weights them by gain and
 * advances through the segments. The rate converter holds back a few samples between writes, so
 * the counts returned by a write and by a later mix differ. The waiting tests replace the wait for
 * space, which lets them mix or move a fake clock in the middle of a write on a single thread.
 */
#include "mixer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <climits>
#include <cmath>
#include <functional>

#include "fake_tick_source.h"
#include "ktticks.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

// Held as an int because AddSamples takes the format as a plain int, which also lets a test pass
// values such as -1 and 99.
constexpr int kS16 = AV_SAMPLE_FMT_S16;

// A mixer whose wait for space is a test's function.
class TestMixer : public CAudioMixer {
 public:
  // When left empty, the override below falls back to the real wait with a zero timeout, so a test
  // without a handler does not block.
  std::function<bool(uint32_t)> onWait;
  int waits = 0;
  // The qualified call skips the override, so looking at the space signal neither runs onWait nor
  // adds to waits.
  bool SpaceSet() { return CAudioMixer::WaitForSpace(0); }

 protected:
  bool WaitForSpace(uint32_t milliseconds) override {
    ++waits;
    return onWait ? onWait(milliseconds) : CAudioMixer::WaitForSpace(0);
  }
};

// Samples are interleaved in one plane, so the frame count is the size divided by channels. The
// result counts samples stored at 48 kHz, not input frames: 320 at 16 kHz return 912.
int Add(CAudioMixer& mixer, const std::vector<int16_t>& samples, int rate, int streamId,
        int gain = -1, bool wait = false, int channels = 1, int flags = 0) {
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(samples.data())};
  return mixer.AddSamples(planes, static_cast<int>(samples.size()) / channels, rate, kS16, channels,
                          streamId, wait, 1, gain, 0, 0, flags);
}

// count is in frames, and each frame repeats one value across the channels. The amplitude must fit
// 16 bits, as the cast does not clamp.
std::vector<int16_t> Sine(int count, int rate, double hz, double amplitude, int channels = 1) {
  std::vector<int16_t> samples(static_cast<size_t>(count) * channels);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) {
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    }
  }
  return samples;
}

// The default of 262144 exceeds the largest ring, 128000, so one call can empty the mixer. The
// result is cut to what Mix reports, which is 320 zeros when nothing is queued.
std::vector<int16_t> MixAll(CAudioMixer& mixer, int max = 1 << 18) {
  std::vector<int16_t> out(static_cast<size_t>(max));
  const int n = mixer.Mix(out.data(), max);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(AudioMixerTest, NothingQueuedGivesUnderrunSilence) {
  TestMixer mixer;
  // The 77 marks untouched memory: silence covers the smaller of 320 and the given maximum, and
  // nothing after it may change.
  std::vector<int16_t> out(4096, 77);
  EXPECT_EQ(mixer.Mix(out.data(), 4096), 320);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(out[i], 0);
  EXPECT_EQ(out[320], 77);
  EXPECT_NE(mixer.GetFlags() & AUDIO_MIXER_FLAG_UNDERRUN, 0u);
  EXPECT_TRUE(mixer.SpaceSet());  // set by the underrun return too
  // a max below 320 writes nothing past it
  std::vector<int16_t> small(200, 55);
  EXPECT_EQ(mixer.Mix(small.data(), 100), 100);
  EXPECT_EQ(small[99], 0);
  EXPECT_EQ(small[100], 55);
  EXPECT_EQ(mixer.Mix(small.data(), 0), 0);
  EXPECT_EQ(mixer.Mix(nullptr, 100), 0);
}

TEST(AudioMixerTest, SixteenKilohertzFrameMixesOutAs960) {
  CAudioMixer mixer;
  // 320 samples at 16 kHz last 20 ms, or 960 at 48 kHz. The converter keeps 48 of them, so the
  // write stores 912 and the mix that runs the ring dry fetches the rest.
  EXPECT_EQ(Add(mixer, Sine(320, 16000, 1000, 8000), 16000, 0), 912);
  EXPECT_EQ(mixer.GetFill(0), 912);
  std::vector<int16_t> out = MixAll(mixer);
  EXPECT_EQ(out.size(), 960u);  // 48 drained from the converter
  EXPECT_EQ(mixer.GetFill(0), 0);
}

// A 1 kHz sine written at each input rate comes out at 1 kHz, at its level, with the length
// the rate ratio gives (numpy's FFT measures it).
TEST(AudioMixerTest, SinesAtEveryRateKeepPitchLevelAndLength) {
  kttest::TempDir work;
  const double amplitude = 16000;
  for (int rate : {8000, 11025, 16000, 22050, 44100, 48000}) {
    CAudioMixer mixer;
    // A fifth of a second gives a whole number of frames at each rate and 9600 output samples:
    // 11025 / 5 = 2205, and 2205 * 48000 / 11025 = 9600.
    const int count = rate / 5;
    Add(mixer, Sine(count, rate, 1000, amplitude), rate, 0);
    std::vector<int16_t> out = MixAll(mixer);
    EXPECT_EQ(out.size(), static_cast<size_t>(count) * 48000 / rate) << rate;
    WriteSamples(work.File("mix.raw"), out);
    std::istringstream in(Tool("oracles/sound_tools.py", {"spectrum", work.File("mix.raw"), "48000"}));
    double peakHz = 0, levelDb = 0;
    in >> peakHz >> levelDb;
    // The tolerance is one FFT bin, 48000 / 9600 = 5 Hz. The level expected below is 20 *
    // log10(16000 / 32768), about -6.2 dB.
    EXPECT_NEAR(peakHz, 1000, 48000.0 / out.size()) << rate;
    EXPECT_NEAR(levelDb, 20 * std::log10(amplitude / 32768), 0.5) << rate;
  }
}

TEST(AudioMixerTest, StereoIsAveragedAndChannelCountChangesTheConverter) {
  CAudioMixer mixer;
  std::vector<int16_t> stereo(2 * 960);
  // The two sides have different slopes, so keeping one side or shifting a sample would miss the
  // average. Frame 0 gives (-14000 + 9000) / 2 = -2500; odd sums end in a half, hence the
  // tolerance of 1.
  for (int i = 0; i < 960; ++i) {
    stereo[2 * i] = static_cast<int16_t>(i * 30 - 14000);
    stereo[2 * i + 1] = static_cast<int16_t>(9000 - i * 11);
  }
  EXPECT_EQ(Add(mixer, stereo, 48000, 0, -1, false, 2), 960);
  std::vector<int16_t> out = MixAll(mixer);
  ASSERT_EQ(out.size(), 960u);
  for (int i = 0; i < 960; ++i) {
    ASSERT_NEAR(out[i], (stereo[2 * i] + stereo[2 * i + 1]) / 2.0, 1.0) << i;
  }
  // mono at the same rate and format: a new converter, the right length and samples
  std::vector<int16_t> mono(960, 1234);
  EXPECT_EQ(Add(mixer, mono, 48000, 0), 960);
  out = MixAll(mixer);
  ASSERT_EQ(out.size(), 960u);
  EXPECT_EQ(out[500], 1234);
}

TEST(AudioMixerTest, GainsAndDivisors) {
  // A lone channel is divided by 100 whatever its gain, so gain 10000 turns 1000 into 100000,
  // which saturates, at -32767 on the negative side. With two channels the divisor is the gain sum
  // but at least 100: (50 * 1000 + 30 * 3000) / 100 = 1400.
  const struct {
    int gainA;      // -1: no gain given (100)
    int gainB;      // 0 means channel B unused
    int a, b;
    int expected;
  } cases[] = {
      {-1, 0, 1000, 0, 1000},             // single channel, plain copy
      {50, 0, 1000, 0, 500},              // single channel with gain
      {20000, 0, 1000, 0, 32767},         // gain clamps to 10000, then saturates
      {20000, 0, -1000, 0, -32767},
      {100, 100, 1000, 3000, 2000},       // two at 100: divisor 200
      {50, 30, 1000, 3000, 1400},         // sum 80: divisor 100
      {10000, 10000, 30000, 30000, 30000},  // divisor is the gain sum
  };
  for (const auto& c : cases) {
    CAudioMixer mixer;
    Add(mixer, std::vector<int16_t>(480, static_cast<int16_t>(c.a)), 48000, 0, c.gainA);
    if (c.gainB != 0) Add(mixer, std::vector<int16_t>(480, static_cast<int16_t>(c.b)), 48000, 1, c.gainB);
    std::vector<int16_t> out = MixAll(mixer);
    ASSERT_EQ(out.size(), 480u);
    EXPECT_EQ(out[100], c.expected) << c.gainA << "/" << c.gainB;
  }
}

TEST(AudioMixerTest, GainSegmentsFollowTheRing) {
  CAudioMixer mixer;
  Add(mixer, std::vector<int16_t>(1000, 1000), 48000, 0, 80);
  Add(mixer, std::vector<int16_t>(1000, 1000), 48000, 0, 20);
  EXPECT_EQ(mixer.GetSegmentCount(0), 2);
  std::vector<int16_t> out(600);
  ASSERT_EQ(mixer.Mix(out.data(), 600), 600);
  EXPECT_EQ(out[599], 800);
  // This mix covers ring samples 600 to 1199 and crosses the boundary at 1000. The gain is read
  // once at the start, so the 200 samples from the second segment also come out at 80.
  ASSERT_EQ(mixer.Mix(out.data(), 600), 600);  // starts inside the first segment: gain 80 throughout
  EXPECT_EQ(out[599], 800);
  EXPECT_EQ(mixer.GetCurrentGain(0), 20);  // the advance carried into the second segment
  ASSERT_EQ(mixer.Mix(out.data(), 600), 600);
  EXPECT_EQ(out[0], 200);
  // 1800 of 2000 samples are gone. The remaining 200 are padded with silence to 320, not to the
  // 600 asked for, and the used-up segments are dropped.
  ASSERT_EQ(mixer.Mix(out.data(), 600), 320);  // 200 left, padded
  EXPECT_EQ(out[199], 200);
  EXPECT_EQ(mixer.GetSegmentCount(0), 0);

  // at most 32 segments are recorded; equal gains extend the last one
  CAudioMixer many;
  // Gains run from 10 to 49, so no write can extend the segment before it and the limit is
  // reached.
  for (int i = 0; i < 40; ++i) Add(many, std::vector<int16_t>(10, 100), 48000, 1, 10 + i);
  EXPECT_EQ(many.GetSegmentCount(1), 32);
  CAudioMixer same;
  for (int i = 0; i < 5; ++i) Add(same, std::vector<int16_t>(10, 100), 48000, 1, 70);
  EXPECT_EQ(same.GetSegmentCount(1), 1);
}

TEST(AudioMixerTest, ChannelsByStreamIdAndPasses) {
  // Ids 0 to 5 map to the channel of the same number; others, negative ones included, share
  // channel 3.
  const struct { int id; int channel; } ids[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                                 {6, 3}, {7, 3}, {-1, 3}, {1000, 3}};
  for (const auto& c : ids) EXPECT_EQ(CAudioMixer::GetChannel(c.id), c.channel) << c.id;
  EXPECT_EQ(CAudioMixer().GetCapacity(0), 32000);
  EXPECT_EQ(CAudioMixer().GetCapacity(3), 128000);

  CAudioMixer mixer;
  Add(mixer, std::vector<int16_t>(500, 7), 48000, 7);  // channel 3
  EXPECT_EQ(mixer.GetFill(3), 500);
  Add(mixer, std::vector<int16_t>(2000, 1000), 48000, 4);
  Add(mixer, std::vector<int16_t>(700, 5000), 48000, 2);  // reserved: never mixed
  std::vector<int16_t> out = MixAll(mixer);
  ASSERT_EQ(out.size(), 2000u);  // 500 averaged, then the longer channel alone
  // While both channels have data the sum is divided by 200: 100700 / 200 = 503 in whole numbers.
  // Once channel 3 runs out, the divisor falls back and 1000 comes through unchanged.
  EXPECT_EQ(out[499], (7 * 100 + 1000 * 100) / 200);
  EXPECT_EQ(out[500], 1000);
  EXPECT_EQ(mixer.GetFill(2), 700);

  // several channels mix at most 1024 samples a pass; a long mix still takes them all
  CAudioMixer longer;
  Add(longer, std::vector<int16_t>(3000, 100), 48000, 0);
  Add(longer, std::vector<int16_t>(3000, 300), 48000, 1);
  // 2500 samples need three passes, 1024 + 1024 + 452, and leave 500 of the 3000 in each ring.
  out = MixAll(longer, 2500);
  ASSERT_EQ(out.size(), 2500u);
  EXPECT_EQ(out[2499], 200);
  EXPECT_EQ(longer.GetFill(0), 500);
}

TEST(AudioMixerTest, NewRateReplacesConverterAndFlushEmpties) {
  CAudioMixer mixer;
  EXPECT_EQ(Add(mixer, std::vector<int16_t>(320, 100), 16000, 0), 912);
  // Changing the rate discards the old converter along with what it held. The new one's 1920
  // samples (320 * 6) are complete only after MixAll has drained it.
  const int second = Add(mixer, std::vector<int16_t>(320, 100), 8000, 0);
  EXPECT_GT(second, 0);
  std::vector<int16_t> out = MixAll(mixer);
  EXPECT_EQ(out.size(), 912u + 1920u);  // the 48 held by the 16 kHz converter are lost

  Add(mixer, std::vector<int16_t>(4800, 100), 48000, 1);
  // The flush empties the channel before the new samples go in, so 480 remain rather than 5280.
  EXPECT_EQ(Add(mixer, std::vector<int16_t>(480, 9), 48000, 1, -1, false, 1, AUDIO_MIXER_FLUSH), 480);
  EXPECT_EQ(mixer.GetFill(1), 480);
}

TEST(AudioMixerTest, BadInputStoresNothing) {
  CAudioMixer mixer;
  std::vector<int16_t> samples(320, 1);
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(samples.data())};
  const struct { int count, rate, format, channels; } cases[] = {
      {320, 0, kS16, 1},  {320, -8000, kS16, 1}, {320, 16000, kS16, 0}, {320, 16000, kS16, 9},
      {320, 16000, -1, 1}, {320, 16000, 99, 1},  {0, 16000, kS16, 1},   {-5, 16000, kS16, 1},
      {320, INT_MAX, kS16, 1},  // the converter refuses to initialise
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(mixer.AddSamples(planes, c.count, c.rate, c.format, c.channels, 0, false, 1, -1, 0, 0, 0), 0)
        << c.count << " " << c.rate << " " << c.format << " " << c.channels;
    // A count of zero is refused silently, while the other bad cases, a negative count included,
    // must log.
    if (c.count != 0) {
      EXPECT_GT(log.Count(), 0u) << c.rate;
    }
  }
  EXPECT_EQ(mixer.AddSamples(nullptr, 320, 16000, kS16, 1, 0, false, 1, -1, 0, 0, 0), 0);
  EXPECT_EQ(mixer.GetFill(0), 0);
}

TEST(AudioMixerTest, FullChannelRefusesAWriteWithoutWaiting) {
  CAudioMixer mixer;
  // One less than the capacity of 32000: a ring is never filled to its last slot.
  EXPECT_EQ(mixer.FramesThatFit(0, 48000, kS16, 1), 31999);
  const int at16k = mixer.FramesThatFit(0, 16000, kS16, 1);
  // Three output samples per input sample give about 10666 frames; the slack of 40 allows for what
  // the converter holds back.
  EXPECT_NEAR(at16k, 31999 / 3, 40);
  const int stored = Add(mixer, std::vector<int16_t>(static_cast<size_t>(at16k), 1), 16000, 0);
  EXPECT_GT(stored, 31800);
  EXPECT_EQ(mixer.GetFill(0), stored);
  EXPECT_EQ(mixer.FramesThatFit(0, 16000, kS16, 1), 0);
  EXPECT_EQ(mixer.FramesThatFit(0, 0, kS16, 1), 0);
  MixAll(mixer);
  EXPECT_EQ(Add(mixer, std::vector<int16_t>(31000, 1), 48000, 0), 31000);
  LogCapture log;
  // 31000 stored leave room for 999, one too few. Without waiting, a write is stored whole or not
  // at all, so the result is 0 and the fill stays as it was.
  EXPECT_EQ(Add(mixer, std::vector<int16_t>(1000, 1), 48000, 0), 0);
  EXPECT_TRUE(log.Contains("Error: No room for samples!"));
  EXPECT_EQ(mixer.GetFill(0), 31000);
}

// A waiting write larger than the ring is stored in pieces as mixing makes room.
TEST(AudioMixerTest, WaitingWriteLargerThanTheRingGoesInPieces) {
  TestMixer mixer;
  std::vector<int16_t> input(48000);
  // The ramp makes a lost, repeated or swapped piece show up in the final comparison.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i % 20000);
  std::vector<int16_t> mixed;
  // Runs inside AddSamples, so the mixer must allow Mix during a wait. Each wait takes up to 8000
  // samples out, and returning true tells the writer to go on.
  mixer.onWait = [&](uint32_t milliseconds) {
    EXPECT_EQ(milliseconds, 1000u);
    std::vector<int16_t> out(8000);
    const int n = mixer.Mix(out.data(), 8000);
    mixed.insert(mixed.end(), out.begin(), out.begin() + n);
    return true;
  };
  EXPECT_EQ(Add(mixer, input, 48000, 0, -1, true), 48000);
  EXPECT_GT(mixer.waits, 0);
  // The write returns once its last piece is queued, so the tail is still in the ring and has to
  // be mixed out before comparing.
  std::vector<int16_t> rest = MixAll(mixer);
  mixed.insert(mixed.end(), rest.begin(), rest.end());
  EXPECT_EQ(mixed, input);
}

// Channel 2 is never mixed: a waiting write gives up once a 1000 ms wait frees no room.
TEST(AudioMixerTest, WaitingWriteGivesUpAfterAWaitWithoutRoom) {
  // Sleep runs on this fake clock, so the 1000 ms wait takes no real time and shows as 5000
  // becoming 6000.
  kttest::FakeTickSource clock(5000);
  kttest::ScopedTickSource installed(&clock);
  TestMixer mixer;
  mixer.onWait = [&](uint32_t milliseconds) {
    Sleep(milliseconds);
    return false;
  };
  LogCapture log;
  // Unlike the write that does not wait, this one keeps what fitted: 127999 of 130000 are stored
  // and reported, and the last 2001 are given up after a single wait.
  EXPECT_EQ(Add(mixer, std::vector<int16_t>(130000, 3), 48000, 2, -1, true), 127999);
  EXPECT_EQ(mixer.waits, 1);
  EXPECT_EQ(clock.TickCount(), 6000u);
  EXPECT_TRUE(log.Contains("No room for samples"));
}
