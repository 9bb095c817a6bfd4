// The audio player on the in-process wave back end: output refills, PCM writes, progress,
// listeners, the microphone stream, WAV clips and tones, and MP3 clips against ffmpeg.
#include "caplayer.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <set>
#include <string>

#include "fake_tick_source.h"
#include "ktticks.h"
#include "ktwav.h"
#include "player_test_util.h"
#include "tick_clock.h"
#include "variant_scope.h"

using kttest::FakeWaveBackend;
using platform::WaveDirection;
using platform::WaveFormat;
using namespace playertest;
using soundtest::WaitUntil;

namespace {

// Counts up from start and begins again after 20000 samples. With start at 1 or above no sample is
// zero, so silence can be told from data; for a full-length ramp start must stay at or below
// 12768, as 12768 + 19999 = 32767 is the largest int16_t.
std::vector<int16_t> Ramp(int count, int start = 1) {
  std::vector<int16_t> samples(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(start + (i % 20000));
  return samples;
}

int Bytes(const std::vector<int16_t>& samples) { return static_cast<int>(samples.size() * 2); }

// Asks for count samples but sizes the result by the bytes that came back, so callers check the
// size before comparing. The empty test keeps memcpy from getting a null pointer.
std::vector<int16_t> PlaySamples(FakeWaveBackend& fake, int count) {
  std::vector<uint8_t> bytes = fake.Play(count * 2);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace

TEST(AudioPlayerOutput, OpenRefusesFormatsTheMixerCannotTakeAndWriteNeedsAFormat) {
  FakeWaveBackend fake;
  soundtest::LogCapture log;
  CClientAudioPlayer player;
  int16_t sample = 5;
  EXPECT_EQ(player.Write(&sample, 2, 0, 0, 0), 0) << "write before open";
  struct Case { uint16_t tag, channels; uint32_t rate; uint16_t bits; bool ok; };
  const Case cases[] = {{1, 0, 8000, 16, false},  {1, 9, 8000, 16, false},    {1, 1, 8000, 0, false},
                        {1, 1, 8000, 24, false},  {1, 1, 0, 16, false},      {3, 1, 48000, 32, false},
                        {2, 1, 8000, 16, false},  {1, 1, 8000, 8, true},      {1, 2, 44100, 16, true},
                        {0xFFFE, 1, 96000, 16, true}};
  for (const Case& c : cases) {
    WaveFormat format = platform::MakePCMFormat(c.rate, c.channels, c.bits);
    format.formatTag = c.tag;
    EXPECT_EQ(player.Open(format, 0, 0, 0, false), c.ok) << c.tag << " " << c.channels << " " << c.rate << " " << c.bits;
    // A refused Open must leave the player without a usable format, so the write after it takes
    // nothing.
    EXPECT_EQ(player.Write(&sample, 2, 0, 0, 0), c.ok ? 1 : 0);
  }
  EXPECT_TRUE(log.Contains("refused"));
  // The output runs at 48000 Hz mono whatever was opened: the last row was 96000 Hz and the one
  // before it stereo.
  EXPECT_EQ(fake.OpenFormat(WaveDirection::Output).samplesPerSec, 48000u);
  EXPECT_EQ(fake.OpenFormat(WaveDirection::Output).channels, 1);
}

TEST(AudioPlayerOutput, WritesPlayBackToBackWithoutZerosBetweenThem) {
  FakeWaveBackend fake;
  CClientAudioPlayer player;
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(48000, 1, 16), 30, 0, 0, false));
  EXPECT_TRUE(fake.IsOpen(WaveDirection::Output));
  std::vector<int16_t> all;
  for (int piece = 0; piece < 3; ++piece) {
    // The pieces hold 1 to 1000, 1001 to 2000 and 2001 to 3000, so a gap, a repeat or a swap would
    // break the comparison.
    std::vector<int16_t> samples = Ramp(1000, 1 + piece * 1000);
    ASSERT_EQ(player.Write(samples.data(), Bytes(samples), 0, 0, 0), 1);
    all.insert(all.end(), samples.begin(), samples.end());
  }
  std::vector<int16_t> played = FromFirstSound(PlaySamples(fake, 8 * 4096));
  // Silence follows the data, so played is longer; the size is asserted first because std::equal
  // would read past a shorter vector.
  ASSERT_GE(played.size(), all.size());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), played.begin()));
}

TEST(AudioPlayerOutput, ChannelZeroQueuesBehindTheHeadersAndStopEmptiesIt) {
  FakeWaveBackend fake;
  CClientAudioPlayer player;
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(48000, 1, 16), 100, 0, 0, false));
  std::vector<int16_t> samples = Ramp(16000);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(player.Write(samples.data(), Bytes(samples), 0, 0, 0), 1);
  // the first two writes fill the 8 headers (each takes what is mixed); the third waits
  EXPECT_EQ(player.QueuedBlocks(), 16000 / 320);
  // The 50 queued blocks of 320 samples, the whole third write, are thrown away and the device is
  // closed along with them.
  player.StopOutput();
  EXPECT_EQ(player.QueuedBlocks(), 0);
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Output));
  ASSERT_EQ(player.Write(samples.data(), 640, 0, 0, 0), 1);
  EXPECT_TRUE(fake.IsOpen(WaveDirection::Output)) << "a write opens the output again";
  std::vector<int16_t> played = FromFirstSound(PlaySamples(fake, 4096));
  ASSERT_GE(played.size(), 320u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 320, played.begin()));
}

TEST(AudioPlayerOutput, StereoAndEightBitWritesCountFramesAndDropAPartialOne) {
  FakeWaveBackend fake;
  CClientAudioPlayer player;
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(48000, 2, 16), 100, 0, 0, false));
  std::vector<int16_t> stereo(2 * 2400, 1000);
  // A stereo frame is 4 bytes: 9603 bytes hold 2400 whole frames and 3 bytes that must not be
  // played.
  ASSERT_EQ(player.Write(stereo.data(), Bytes(stereo) + 3, 0, 0, 0), 1);
  std::vector<int16_t> played = PlaySamples(fake, 8 * 4096);
  EXPECT_EQ(std::count_if(played.begin(), played.end(), [](int16_t s) { return s != 0; }), 2400)
      << "2400 frames, not 4800 samples";
  player.StopOutput();
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(48000, 1, 8), 100, 0, 0, false));
  std::vector<uint8_t> bytes(960, 0xC0);  // +64 in unsigned 8-bit
  ASSERT_EQ(player.Write(reinterpret_cast<const int16_t*>(bytes.data()), 960, 0, 0, 0), 1);
  played = FromFirstSound(PlaySamples(fake, 4096));
  ASSERT_GE(played.size(), 960u);
  // Unsigned 8-bit audio has its middle at 128: 0xC0 is 192, 192 - 128 = 64, and 64 << 8 = 16384.
  EXPECT_EQ(played[0], 64 << 8);
  EXPECT_EQ(played[959], 64 << 8);
}

TEST(AudioPlayerState, ProgressBusyAndListeners) {
  FakeWaveBackend fake;
  CClientAudioPlayer player;
  EXPECT_EQ(player.GetProgress(), 0);
  EXPECT_FALSE(player.IsBusy());
  // Both counts exceed a signed 32-bit integer, and the total exceeds an unsigned one too: cut to
  // 32 bits, 6000000000 would become 1705032704 and the result would not be 50.
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(8000, 1, 16), 100, int64_t{6000000000}, int64_t{3000000000}, true));
  EXPECT_EQ(player.GetProgress(), 50) << "64-bit totals";
  EXPECT_TRUE(player.IsBusy());
  player.StopOutput();
  EXPECT_FALSE(player.IsBusy());

  struct Sync : CPTSSync {
    void OnPTS(int, uint32_t, uint32_t) override {}
  } a, b;
  // The same listener may be added twice. The list becomes a, b, a, b and the fifth call, another
  // a, is dropped.
  for (CPTSSync* sync : {&a, &b, &a, &b, &a}) player.AddSync(sync);
  EXPECT_EQ(player.GetSyncCount(), 4) << "a fifth listener is ignored";
  // Removal takes out both entries of a at once, which leaves b twice.
  player.RemoveSync(&a);
  EXPECT_EQ(player.GetSyncCount(), 2);
  EXPECT_EQ(player.GetSync(0), &b);
  EXPECT_EQ(player.GetSync(1), &b);
  player.RemoveSync(&b);
  EXPECT_EQ(player.GetSyncCount(), 0);
}

// Each header the driver gives back reports the channel-0 samples mixed up to its
// filling; the counts grow to what was written and give the progress its played bytes.
TEST(AudioPlayerState, ReturnedHeadersReportPlayedSamplesAndProgress) {
  FakeWaveBackend fake;
  CClientAudioPlayer player;
  // Driver threads give the headers back: the listener keeps its calls under a lock.
  struct Sync : CPTSSync {
    // The count arrives in two halves: high 1 and low 5 make 4294967301. high is widened before
    // the shift, because shifting a 32-bit value by 32 is undefined.
    void OnPTS(int kind, uint32_t low, uint32_t high) override {
      std::lock_guard<std::mutex> guard(lock);
      kinds.push_back(kind);
      counts.push_back(static_cast<int64_t>((uint64_t{high} << 32) | low));
    }
    std::vector<int64_t> Counts() {
      std::lock_guard<std::mutex> guard(lock);
      return counts;
    }
    std::mutex lock;
    std::vector<int> kinds;
    std::vector<int64_t> counts;
  } sync;
  player.AddSync(&sync);
  // 24000 Hz mono 16-bit: 48000 bytes per second, expected 96000 bytes (2 s).
  ASSERT_TRUE(player.Open(platform::MakePCMFormat(24000, 1, 16), 100, 96000, 0, true));
  const std::vector<int16_t> samples = Ramp(12000);  // 0.5 s = 24000 bytes
  ASSERT_EQ(player.Write(samples.data(), Bytes(samples), 0, 0, 0), 1);
  EXPECT_TRUE(sync.counts.empty()) << "nothing was played yet";
  const int64_t stored = player.GetStoredCount(0);
  // Stored counts are samples at the output rate: 12000 at 24000 Hz become about 24000 at 48000
  // Hz. The margin of 64 leaves room for what the converter still holds.
  EXPECT_NEAR(static_cast<double>(stored), 24000, 64);
  // The converter's tail comes out once the ring ran dry; the last headers come back
  // on the driver's thread.
  PlaySamples(fake, 16 * 4096);
  // The wait keeps playing, because a header reports only when it comes back. It ends when the
  // last report equals all the samples taken from channel 0.
  ASSERT_TRUE(WaitUntil([&] {
    PlaySamples(fake, 4096);
    std::vector<int64_t> counts = sync.Counts();
    return !counts.empty() && counts.back() == player.GetTakenCount(0);
  }));
  const std::vector<int64_t> counts = sync.Counts();
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i], counts[i - 1]);
  {
    std::lock_guard<std::mutex> guard(sync.lock);
    for (int kind : sync.kinds) EXPECT_EQ(kind, 0);
  }
  EXPECT_GE(counts.back(), stored);
  // The progress is counted in input bytes: 24000 of the expected 96000 give 25, whatever the
  // output rate.
  EXPECT_EQ(player.GetProgress(), 25) << "0.5 s of 2 s played";
  // Emptying the channel counts its samples as taken.
  ASSERT_EQ(player.Write(samples.data(), Bytes(samples), 0, 0, 0), 1);
  player.StopOutput();
  EXPECT_EQ(player.GetTakenCount(0), player.GetStoredCount(0));
  // sync is declared after player and so is destroyed first; removing it here keeps the player
  // from holding a dangling pointer.
  player.RemoveSync(&sync);
}

TEST(AudioPlayerStream, StartDataStopAndProgressOnTheInjectedClock) {
  FakeWaveBackend fake;
  kttest::FakeTickSource clock(1000);
  // The tick source is global and clock is a local: the inner block ends the player first, and the
  // source is put back before clock goes away.
  platform::SetTickSource(&clock);
  {
    RecordingPlayer player;
    // The id is 77, then come the message codes for start, data and stop, and a duration of 10
    // seconds, which the progress below is measured against.
    ASSERT_TRUE(player.StartStream(77, 9001, 9002, 9003, 10));
    EXPECT_TRUE(player.IsStreaming());
    EXPECT_TRUE(player.IsBusy());
    EXPECT_EQ(fake.OpenFormat(WaveDirection::Input).samplesPerSec, 11025u);
    std::vector<Sent> start = player.Messages(9001);
    ASSERT_EQ(start.size(), 1u);
    // 4 bytes of id, then the 18-byte wave format padded to 20.
    ASSERT_EQ(start[0].body.size(), 4u + 20u);
    EXPECT_EQ(start[0].I32(0), 77);
    WaveFormat format;
    ASSERT_TRUE(platform::ReadWaveFormat(start[0].body.data() + 4, 18, &format));
    EXPECT_EQ(format.samplesPerSec, 11025u);
    EXPECT_EQ(format.blockAlign, 2);
    EXPECT_EQ(format.avgBytesPerSec, 22050u);

    std::vector<uint8_t> captured(2 * 11026);
    for (size_t i = 0; i < captured.size(); ++i) captured[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(fake.Capture(captured));
    // Service moves captured blocks into messages, and there is no pump thread here, so the wait
    // calls it itself.
    ASSERT_TRUE(WaitUntil([&] {
      player.Service();
      return player.Messages(9002).size() >= 2;
    }));
    std::vector<Sent> data = player.Messages(9002);
    std::vector<uint8_t> joined;
    for (const Sent& sent : data) {
      EXPECT_EQ(sent.I32(0), 77);
      EXPECT_EQ(sent.I32(4), 11026);
      ASSERT_EQ(sent.body.size(), 8u + 11028u) << "padded to 4";
      // 11026 leaves a remainder of 2 modulo 4, so two padding bytes follow; they are left out
      // here, and the length word says how many bytes count.
      joined.insert(joined.end(), sent.body.begin() + 8, sent.body.begin() + 8 + 11026);
    }
    EXPECT_EQ(joined, captured);

    clock.SetTick(1000 + 5000);
    EXPECT_EQ(player.GetProgress(), 50);
    clock.SetTick(1000 + 12000);
    player.Service();
    EXPECT_TRUE(player.IsStreaming()) << "the duration does not end the recording";
    player.StopStream();
    EXPECT_FALSE(player.IsStreaming());
    std::vector<Sent> stop = player.Messages(9003);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].body.size(), 4u);
    EXPECT_EQ(stop[0].I32(0), 77);
    EXPECT_FALSE(fake.IsOpen(WaveDirection::Input));
  }
  platform::SetTickSource(nullptr);
}

TEST(AudioPlayerStream, InputThatCannotOpenSendsStopAtOnce) {
  FakeWaveBackend fake;
  fake.Refuse(platform::WaveCall::Open, platform::kWaveBadDevice);
  RecordingPlayer player;
  // On failure no start message is sent, but the stop message still goes out with id 5, so a
  // receiver of it learns that the stream ended.
  EXPECT_FALSE(player.StartStream(5, 1, 2, 3, 4));
  EXPECT_FALSE(player.IsStreaming());
  EXPECT_TRUE(player.Messages(1).empty());
  std::vector<Sent> stop = player.Messages(3);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].I32(0), 5);
}

// ---- WAV clips and tones ----

TEST(WavClips, ImagesFromPythonAndFfmpeg) {
  kttest::TempDir work;
  Tools({"riff", work.File("riff")});
  const std::vector<uint8_t> samples = soundtest::ReadFile(work.File("riff/samples"));
  struct Case { const char* name; size_t bytes; };
  // Zero bytes marks an image that has to be refused. cut_data yields 10 bytes, which must still
  // be the first 10 of the samples.
  const Case cases[] = {{"list_padded", 16},     {"list_unpadded", 16}, {"odd_junk_padded", 16},
                        {"cut_data", 10},         {"short_fmt", 0},      {"no_data", 0},
                        {"empty_data", 0},        {"huge_list", 0},      {"cut_header", 0}};
  soundtest::LogCapture log;
  for (const Case& c : cases) {
    std::vector<uint8_t> image = soundtest::ReadFile(work.File(std::string("riff/") + c.name));
    WaveFormat format;
    std::vector<uint8_t> got;
    const bool ok = CKTWAV::ParseImage(image.data(), image.size(), &format, &got);
    EXPECT_EQ(ok, c.bytes > 0) << c.name;
    EXPECT_EQ(got.size(), c.bytes) << c.name;
    if (c.bytes > 0) {
      EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin())) << c.name;
      EXPECT_EQ(format.samplesPerSec, 8000u) << c.name;
      EXPECT_EQ(format.bitsPerSample, 16) << c.name;
      EXPECT_EQ(format.extraSize, 0) << c.name << ": a 16-byte fmt leaves the rest zero";
    }
    CKTWAV clip(100, image.data(), image.size());
    EXPECT_EQ(clip.IsWaiting(), c.bytes == 0) << c.name;
    EXPECT_EQ(clip.Play(0, 1, 0), c.bytes > 0) << c.name;
  }
  // 66-byte-or-so images cut at every length never read past them (ASan watches)
  std::vector<uint8_t> whole = soundtest::ReadFile(work.File("riff/list_unpadded"));
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    // The copy is exactly cut bytes long, so a read past the image is a read past the allocation.
    // Both 0 and the full length are included.
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    WaveFormat format;
    std::vector<uint8_t> got;
    CKTWAV::ParseImage(part.data(), part.size(), &format, &got);
  }

  // Loading and playing are separate decisions: s24 and f32 parse and keep their format, and
  // MixerFormatOf then answers a negative value for them.
  struct Made { const char* kind; uint16_t tag, channels; uint32_t rate; uint16_t bits; bool playable; };
  const Made made[] = {{"u8", 1, 1, 8000, 8, true},           {"s16", 1, 1, 16000, 16, true},
                       {"stereo", 1, 2, 22050, 16, true},     {"s16_96k", 1, 1, 96000, 16, true},
                       {"s24", 1, 1, 48000, 24, false},       {"f32", 3, 1, 48000, 32, false},
                       {"rf64", 1, 1, 11025, 16, true}};
  for (const Made& m : made) {
    const std::string path = work.File(std::string(m.kind) + ".wav");
    Tools({"wav", path, m.kind});
    std::vector<uint8_t> image = soundtest::ReadFile(path);
    CKTWAV clip(100, image.data(), image.size());
    EXPECT_FALSE(clip.IsWaiting()) << m.kind;
    EXPECT_EQ(clip.GetFormat().formatTag, m.tag) << m.kind;
    EXPECT_EQ(clip.GetFormat().channels, m.channels) << m.kind;
    EXPECT_EQ(clip.GetFormat().samplesPerSec, m.rate) << m.kind;
    EXPECT_EQ(clip.GetFormat().bitsPerSample, m.bits) << m.kind;
    EXPECT_EQ(CClientAudioPlayer::MixerFormatOf(clip.GetFormat(), "clip") >= 0, m.playable) << m.kind;
  }
}

TEST(WavClips, ClipsPlayAsFfmpegConvertsThemAndNeverBlockTheCaller) {
  kttest::TempDir work;
  FakeWaveBackend fake;
  soundtest::LogCapture log;
  auto player = std::make_unique<CClientAudioPlayer>();
  // Clips play through the registered player, so it is set before the first Play and taken back
  // before the player is destroyed.
  SetClientAudioPlayer(player.get());
  for (const char* kind : {"s16", "u8", "stereo", "s16_96k"}) {
    const std::string path = work.File(std::string(kind) + ".wav");
    Tools({"wav", path, kind});
    Tools({"decode", path, work.File("expected.raw")});
    std::vector<int16_t> expected = FromFirstSound(soundtest::ReadSamples(work.File("expected.raw")));
    std::vector<uint8_t> image = soundtest::ReadFile(path);
    CKTWAV clip(100, image.data(), image.size());
    Drainer drain(fake);
    ASSERT_TRUE(clip.Play(0, 1, 0)) << kind;
    // One further second of output (48000 samples) is awaited, so leading silence does not leave
    // the clip's end out of the comparison.
    ASSERT_TRUE(WaitUntil([&] { return drain.Samples().size() > expected.size() + 48000; })) << kind;
    drain.Stop();
    std::vector<int16_t> played = FromFirstSound(drain.Samples());
    ASSERT_GE(played.size(), expected.size()) << kind;
    size_t worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      worst = std::max<size_t>(worst, static_cast<size_t>(std::abs(played[i] - expected[i])));
    }
    EXPECT_LE(worst, 1u) << kind << ": played as ffmpeg converts it";
    player->StopOutput();
  }
  // 24-bit and float clips are refused
  for (const char* kind : {"s24", "f32"}) {
    const std::string path = work.File(std::string(kind) + ".wav");
    Tools({"wav", path, kind});
    std::vector<uint8_t> image = soundtest::ReadFile(path);
    CKTWAV clip(100, image.data(), image.size());
    EXPECT_FALSE(player->PlayWAV(&clip, 1, 0)) << kind;
  }
  // A clip far larger than its channel returns at once and is written as room frees;
  // the stop drops what is not written yet.
  std::vector<int16_t> big(400000, 3000);
  // 400000 samples are more than 8 seconds at 48000 Hz. Nothing drains the output here, so the
  // channel fills up and a piece remains pending until Stop.
  CKTWAV bigClip(platform::MakePCMFormat(48000, 1, 16), reinterpret_cast<const uint8_t*>(big.data()),
                 static_cast<uint32_t>(big.size() * 2));
  ASSERT_TRUE(bigClip.Play(0, 4, 0));
  ASSERT_TRUE(WaitUntil([&] { return player->GetFill(4) > 100000; }));
  EXPECT_EQ(player->GetPendingClipPieces(), 1);
  EXPECT_TRUE(bigClip.Stop());
  EXPECT_EQ(player->GetPendingClipPieces(), 0);
  // zero gain plays nothing but answers true; a waiting clip answers false
  bigClip.SetMixParam(0);
  EXPECT_TRUE(bigClip.Play(0, 4, 0));
  EXPECT_EQ(player->GetPendingClipPieces(), 0);
  SetClientAudioPlayer(nullptr);
  player.reset();
}

TEST(Tones, SynthesisMatchesTheNumpyModel) {
  kttest::TempDir work;
  struct Sequence { std::vector<ToneSegment> segments; };
  // Level times 620 is the peak, so 52 gives 32240 and 53 would give 32860, beyond 32767: the
  // third sequence runs into the limit. The second holds a segment of 0 ms between audible ones.
  const Sequence sequences[] = {
      {{{1000, 100, 0, 50}}},
      {{{440, 30, 10, 40}, {0, 0, 99, 99}, {880, 25, 40, 5}, {660, 1, 52, 52}}},
      {{{3000, 20, 60, 100}, {200, 20, 100, 300}}},  // levels above 52 saturate
  };
  for (const Sequence& sequence : sequences) {
    std::vector<int16_t> samples;
    ASSERT_TRUE(SynthesizeToneSequence(sequence.segments.data(), static_cast<int>(sequence.segments.size()), &samples));
    std::vector<std::string> args = {"tones", work.File("tones.raw")};
    for (const ToneSegment& s : sequence.segments) {
      args.push_back(std::to_string(s.frequency) + "," + std::to_string(s.durationMs) + "," +
                     std::to_string(s.startLevel) + "," + std::to_string(s.endLevel));
    }
    Tools(args);
    std::vector<int16_t> expected = soundtest::ReadSamples(work.File("tones.raw"));
    ASSERT_EQ(samples.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(samples[i] - expected[i]));
    EXPECT_LE(worst, 1);
  }
  // one segment, 1000 Hz, 100 ms, level 0 to 50: the last sample's level is 49
  const ToneSegment ramp = {1000, 100, 0, 50};
  std::vector<int16_t> samples;
  ASSERT_TRUE(SynthesizeToneSequence(&ramp, 1, &samples));
  ASSERT_EQ(samples.size(), 4800u);
  int lastPeak = 0;
  // At 48000 Hz one period of 1000 Hz is 48 samples, so this window holds one whole wave with both
  // its peaks.
  for (size_t i = 4800 - 48; i < 4800; ++i) lastPeak = std::max(lastPeak, std::abs(int(samples[i])));
  // 49 * 620 = 30380 is the upper bound and 29680 the lower one, so a ramp ending at level 50
  // (31000) or at 47 (29140) would fail.
  EXPECT_LE(lastPeak, 49 * 620);
  EXPECT_GE(lastPeak, 49 * 620 - 700);
  const ToneSegment loud = {500, 10, INT_MAX, INT_MAX};
  ASSERT_TRUE(SynthesizeToneSequence(&loud, 1, &samples));
  // The largest levels must clip instead of overflowing, and both sides clip to 32767 in size;
  // -32768 does not occur.
  EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 32767);
  EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), -32767);
}

TEST(Tones, BadSequencesAndMessages) {
  soundtest::LogCapture log;
  std::vector<int16_t> samples;
  const ToneSegment negative = {1000, -1, 0, 50};
  EXPECT_FALSE(SynthesizeToneSequence(&negative, 1, &samples));
  // Added in 32 bits the two durations would wrap to -2, so the total has to be formed in a wider
  // type or checked before adding.
  const ToneSegment huge[2] = {{1000, INT_MAX, 0, 50}, {1000, INT_MAX, 0, 50}};
  EXPECT_FALSE(SynthesizeToneSequence(huge, 2, &samples));
  // 60001 ms in total, though each segment alone is well below a minute: the limit is on the sum.
  const ToneSegment minute[2] = {{1000, 30000, 0, 50}, {1000, 30001, 0, 50}};
  EXPECT_FALSE(SynthesizeToneSequence(minute, 2, &samples));
  EXPECT_FALSE(SynthesizeToneSequence(&negative, -1, &samples));
  const ToneSegment zero = {1000, 0, 0, 50};
  EXPECT_TRUE(SynthesizeToneSequence(&zero, 1, &samples));
  EXPECT_TRUE(samples.empty());

  FakeWaveBackend fake;
  auto player = std::make_unique<CClientAudioPlayer>();
  SetClientAudioPlayer(player.get());
  struct Message { int32_t count; int present; bool ok; };
  // count is what the message claims, present what it carries. 5 with 2 present and INT_MAX with 1
  // present are accepted, while negative counts are refused, so a claimed count above the real one
  // is no error.
  const Message messages[] = {{2, 2, true}, {5, 2, true}, {INT_MIN, 1, false}, {INT_MAX, 1, true}, {-1, 0, false}};
  for (const Message& m : messages) {
    CKTMSG message(0, 20129, 0, 0);
    message.WriteI32(0);
    message.WriteI32(m.count);
    for (int i = 0; i < m.present; ++i) {
      message.WriteI32(700);
      message.WriteI32(10);
      message.WriteI32(20);
      message.WriteI32(30);
    }
    message.Rewind();
    EXPECT_EQ(PlayToneSequenceFromMsg(&message), m.ok) << m.count;
  }
  ASSERT_TRUE(WaitUntil([&] { return player->GetFill(3) > 0 || player->GetPendingClipPieces() == 0; }));
  // flags bit 0 cuts the tone still queued on channel 3
  const ToneSegment longTone = {500, 2000, 10, 10};
  ASSERT_TRUE(PlayToneSequence(0, &longTone, 1));
  // 2000 ms are 96000 samples, so the fill can pass 50000; the short tone has 480, so a fill below
  // 1000 shows that the long one is gone.
  ASSERT_TRUE(WaitUntil([&] { return player->GetFill(3) > 50000; }));
  const ToneSegment shortTone = {500, 10, 10, 10};
  ASSERT_TRUE(PlayToneSequence(1, &shortTone, 1));
  ASSERT_TRUE(WaitUntil([&] { return player->GetFill(3) < 1000; }));
  SetClientAudioPlayer(nullptr);
}

// ---- MP3 clips ----

class Mp3Clips : public ::testing::Test {
 protected:
  // Each kind is made once per process (two ffmpeg runs and a speech synthesis): the cases
  // only read the file.
  static std::string ClipPath(const std::string& kind) {
    // Statics, since googletest builds a new fixture for each test: the files last until the
    // process ends, and made remembers which kinds exist.
    static const kttest::TempDir clips;
    static std::mutex lock;
    static std::set<std::string> made;
    const std::string path = clips.File(kind + ".mp3");
    // Held while the tool runs, so a second caller waits for a finished file instead of reading
    // half of one.
    std::lock_guard<std::mutex> hold(lock);
    if (made.count(kind) == 0) {
      Tools({"mp3", path, kind});
      made.insert(kind);
    }
    return path;
  }
  std::vector<uint8_t> Make(const std::string& kind) { return soundtest::ReadFile(ClipPath(kind)); }
  kttest::TempDir work;
  FakeWaveBackend fake;
};

TEST_F(Mp3Clips, DecodedClipsMatchFfmpegAndReportWhenPlayed) {
  struct Case { const char* kind; bool firstChannel; };
  // For stereo the expected output is made from the first channel alone, as that is what the
  // player plays.
  for (const Case& c : {Case{"mono44", false}, Case{"mpeg2", false}, Case{"stereo", true}}) {
    std::vector<uint8_t> clip = Make(c.kind);
    ASSERT_TRUE(clip.size() > 10 && clip[0] == 'I' && clip[1] == 'D' && clip[2] == '3') << c.kind;
    std::vector<std::string> decode = {"decode", ClipPath(c.kind), work.File("expected.raw"), "mp3"};
    if (c.firstChannel) decode.push_back("first");
    Tools(decode);
    RecordingPlayer player;
    Drainer drain(fake, 1920, 10);
    player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, 41, 7);
    ASSERT_TRUE(WaitUntil([&] { return player.Messages(20188).size() == 1; }) ||
                WaitUntil([&] { return player.Messages(20188).size() == 1; })) << c.kind;
    drain.Stop();
    std::vector<Sent> done = player.Messages(20188);
    EXPECT_EQ(done[0].I32(0), 41);
    EXPECT_EQ(done[0].I32(4), 7);
    EXPECT_FALSE(fake.IsOpen(WaveDirection::Output)) << "the output closes after the clip";
    soundtest::WriteSamples(work.File("played.raw"), drain.Samples());
    bool ok = false;
    std::string out = kttest::RunPython("tools/oracles/player_tools.py",
                                        {"compare", work.File("expected.raw"), work.File("played.raw"), "2"}, &ok);
    EXPECT_TRUE(ok) << c.kind << ": " << out;
  }
}

TEST_F(Mp3Clips, TheConfiguratorQueuesNoClipAndStartsNoClipThread) {
  std::vector<uint8_t> clip = Make("mono44");
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  RecordingPlayer player;
  Drainer drain(fake, 1920, 10);
  player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, 41, 7);
  EXPECT_EQ(0, player.GetQueuedClipCount());
  EXPECT_FALSE(player.IsDecodingClips());
  drain.Stop();
  EXPECT_EQ(-1, player.GetCurrentClip());
  EXPECT_TRUE(player.Messages(20188).empty());
}

TEST_F(Mp3Clips, QueueLimitRemovalTagsAndBadClips) {
  std::vector<uint8_t> clip = Make("mono44");
  soundtest::LogCapture log;
  RecordingPlayer player;
  // nothing drains the device: the first clip waits on its throttle while the rest queue
  for (int id = 1; id <= 10; ++id) player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, 100 + id, id);
  // Waiting until clip 1 is current fixes which removal hits the current clip and which hit queued
  // ones.
  ASSERT_TRUE(WaitUntil([&] { return player.GetCurrentClip() == 1; }));
  EXPECT_LE(player.GetQueuedClipCount(), 8);
  EXPECT_TRUE(log.Contains("ignored"));
  player.RemoveClip(1);
  // Clip 2 is left in the queue. Removed queued clips send no report, while the removed current
  // one does, so two reports come in all.
  for (int id = 3; id <= 10; ++id) player.RemoveClip(id);
  auto drainer = std::make_unique<Drainer>(fake, 1920, 1);
  // Waiting for the decoder to finish too means a surplus report would already be there when the
  // count is taken.
  ASSERT_TRUE(WaitUntil([&] { return player.Messages(20188).size() >= 2 && !player.IsDecodingClips(); }));
  std::vector<Sent> done = player.Messages(20188);
  ASSERT_EQ(done.size(), 2u) << "the removed current clip and clip 2; the ninth and tenth never queued";
  EXPECT_EQ(done[0].I32(4), 1);
  EXPECT_EQ(done[1].I32(4), 2);
  drainer.reset();

  // a 266-byte tag, tags past the clip or with top bits, garbage and bad bitrate indexes
  const std::string padded = work.File("pad.mp3");
  Tools({"id3pad", ClipPath("mono44"), padded});
  std::vector<uint8_t> tagged = soundtest::ReadFile(padded);
  // A tag is a 10-byte header and its body: 266 = 10 + 256, and the first MPEG frame begins there
  // with 0xFF.
  ASSERT_EQ(tagged[266], 0xFF);
  std::vector<uint8_t> pastEnd = tagged;
  // Bytes 6 to 9 hold the tag size, 7 bits each, highest first. 0x7F in byte 6 adds 127 * 2097152
  // = 266338304 bytes, far past the clip.
  pastEnd[6] = 0x7F;
  std::vector<uint8_t> topBits = tagged;
  // Size bytes have their top bit clear; 256 is stored as 0, 0, 2, 0, so 0x82 is the same 2 with
  // the forbidden bit set.
  topBits[8] = 0x82;
  std::vector<uint8_t> garbage(5000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> badIndex;
  for (int i = 0; i < 20; ++i) {
    // The third byte carries the bitrate index in its upper four bits: 0xF0 gives 15, which is
    // invalid, and 0x00 gives 0, which states no rate. The 0xFF 0xFB before it still looks like a
    // frame start.
    const uint8_t frame[4] = {0xFF, 0xFB, static_cast<uint8_t>(i % 2 ? 0xF0 : 0x00), 0x44};
    badIndex.insert(badIndex.end(), frame, frame + 4);
    badIndex.insert(badIndex.end(), 413, 0x55);
  }
  Drainer drain(fake);
  int id = 20;
  // The ids run from 20 to 24 in this order, which makes garbage clip 23 and badIndex clip 24 in
  // the log checks below.
  for (const auto* bytes : {&tagged, &pastEnd, &topBits, &garbage, &badIndex}) {
    player.QueueClip(bytes->data(), static_cast<int>(bytes->size()), 0, 0, id++);
  }
  // Two reports from the first part and five from here: a clip without audio is reported too.
  ASSERT_TRUE(WaitUntil([&] { return player.Messages(20188).size() >= 7; }) ||
              WaitUntil([&] { return player.Messages(20188).size() >= 7; }));
  EXPECT_GT(drain.NonZero(), 40000u) << "the padded clip played";
  EXPECT_TRUE(log.Contains("ID3"));
  EXPECT_TRUE(log.Contains("clip 23 held no audio"));
  EXPECT_TRUE(log.Contains("clip 24 held no audio"));
}
