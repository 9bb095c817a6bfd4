// The sound surfaces: the segment meter's count and its lit segments on Mesa, the
// oscilloscope's points against tools/oracles/scope_oracle.py (ffmpeg's sine), its
// registration with the media server's lists, and the spectrum's frames, shown levels,
// configuration bounds and bars.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "ktmsg.h"
#include "media_hooks.h"
#include "render_pass.h"
#include "report_capture.h"
#include "shader_test_util.h"
#include "surf_animation.h"
#include "surf_audio.h"
#include "test_support.h"

namespace {


// Records the lists' calls, as the media server would keep them.
class FakeHost : public IAudioProcessorHost {
 public:
  // All four overrides append to one shared log, so a test can check the order of calls across the
  // capture and playback lists as well as the calls themselves.
  void AddCaptureProcessor(CAudioProcessor* p) override { calls.push_back("+capture"); last = p; }
  void RemoveCaptureProcessor(CAudioProcessor* p) override { calls.push_back("-capture"); last = p; }
  void AddPlaybackProcessor(CAudioProcessor* p) override { calls.push_back("+playback"); last = p; }
  void RemovePlaybackProcessor(CAudioProcessor* p) override {
    calls.push_back("-playback");
    last = p;
  }
  std::vector<std::string> calls;
  // Borrowed and compared by address only: the surface's removal on destruction sets it too, so it
  // can outlive the object it points to.
  CAudioProcessor* last = nullptr;
};

// Hands out an empty message. The caller writes the fields in the order ReadConfig takes them and
// then calls Rewind, so that reading starts at the first field.
std::unique_ptr<CKTMSG> NewConfig() { return std::make_unique<CKTMSG>(0, 20117, 0, 0); }

// Writes the spectrum's fields in wire order. The six 16-bit values are the rotations 0, 10, 20
// for layout 0 and 30, 40, 50 for layout 1, which the rotation test later finds as starting
// values.
void ConfigureFFT(CSurfAudioFFT* fft, const uint8_t (&address)[16], int delay, int depth) {
  auto msg = NewConfig();
  msg->WriteBytesPadded(address, 16);
  msg->WriteI32(delay);
  msg->WriteI32(depth);
  msg->WriteI32(0);
  for (int i = 0; i < 6; ++i) msg->WriteU16(static_cast<uint16_t>(i * 10));
  msg->WriteColor24(0x0000FF);
  msg->WriteColor24(0x00FF00);
  msg->WriteI32(0);  // no background
  msg->WriteI32(255);
  msg->Rewind();
  fft->ReadConfig(msg.get(), 0);
}

// Builds a datagram of a zero byte, a count byte and four bytes per level, so 8 levels make 2 + 8
// * 4 = 34 bytes. Passing `announced` makes the count disagree with the data; left at -1, the
// count is the real number of levels.
std::vector<uint8_t> Frame(const std::vector<uint32_t>& levels, int announced = -1) {
  std::vector<uint8_t> out = {0, static_cast<uint8_t>(announced < 0 ? levels.size() : announced)};
  for (uint32_t v : levels) {
    // Lowest byte first: 5000 (0x1388) goes out as 88 13 00 00.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  return out;
}

// ---------------------------------------------------------------- segment meter

TEST(SegMeterTest, SegmentsAndLitSegments) {
  // The expected counts follow width / (segment + gap), rounded down: 100 / (8 + 2) = 10 and 100 /
  // (2 + 1) = 33. Lit is that count times the level in percent, also rounded down: 10 * 55 / 100 =
  // 5 and 33 * 50 / 100 = 16. Levels outside 0 to 100 count as the nearer end. The pair -2 and 5
  // has a positive sum and must still give no segments.
  struct Case {
    int width, segment, gap, level, segments, lit;
  } cases[] = {
      {100, 8, 2, 55, 10, 5},  {100, 8, 2, 0, 10, 0},   {100, 8, 2, 100, 10, 10},
      {100, 8, 2, 250, 10, 10}, {100, 8, 2, -20, 10, 0}, {100, 2, 1, 50, 33, 16},
      {100, 0, 0, 50, 0, 0},   {100, 3, -3, 50, 0, 0},  {100, -2, 5, 50, 0, 0},
      {0, 8, 2, 50, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows up a call that leaves an output unwritten, which a start of 0 would
    // hide in the rows expecting 0.
    int segments = -1, lit = -1;
    CSurfSegMeter::CountSegments(c.width, c.segment, c.gap, c.level, &segments, &lit);
    EXPECT_EQ(segments, c.segments) << c.width << " " << c.segment << " " << c.gap;
    EXPECT_EQ(lit, c.lit) << c.width << " " << c.segment << " " << c.gap << " " << c.level;
  }
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  CSurfSegMeter meter(&root, 2, CKTRect(0, 0, 100, 10), CKTRect(0, 0, 100, 10), 73);
  // The return value reports a change: 1 for a new level, 0 when the same level is set again.
  EXPECT_EQ(meter.SetLevel(55), 1);
  EXPECT_EQ(meter.SetLevel(55), 0);
  EXPECT_EQ(meter.GetLevel(), 55);
}

class SoundSurfPixelTest : public shadertest::ShaderSetTest {
 protected:
  static constexpr int kSize = 256;
  // Draws one whole frame from a known state. Colour, stencil and depth are all cleared, so a
  // second call in the same test sees nothing of the first, and the root is both the source of the
  // projection and the pass's stencil owner.
  void RenderTree(CSurf* root) {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    root->GetProjectionMatrix(projection, kSize, kSize);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    pass.stencilOwner = root;
    root->Render(255, &clip, projection, &pass);
    glDisable(GL_STENCIL_TEST);
    // glGetError also returns an error left by an earlier GL call, so a failure here need not come
    // from this render.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Drops the top byte so that the pixel can be compared directly with a 24-bit colour.
  uint32_t At(int x, int y) { return gl().PixelAt(x, y) & 0xFFFFFF; }
};

TEST_F(SoundSurfPixelTest, SegMeterLightsItsShareOfSegments) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  const CKTRect r(20, 40, 100, 12);
  auto* meter = new CSurfSegMeter(&root, 2, r, r, 73);
  root.AddChild(meter);
  auto msg = NewConfig();
  msg->WriteColor24(0x0000FF);
  msg->WriteI32(0);
  msg->WriteI32(0);
  msg->WriteI32(0);  // square corners
  // Segment 8 and gap 2 give a pitch of 10 pixels, so the 100-pixel meter holds ten segments.
  msg->WriteI32(8);
  msg->WriteI32(2);
  msg->Rewind();
  meter->ReadConfig(msg.get(), 0);
  meter->SetLevel(55);
  RenderTree(&root);
  // Segment i starts at x = 20 + 10 * i. Offset 4 is the middle of its 8 pixels and offset 9 lies
  // in the 2-pixel gap; row 46 is the middle of the meter's rows 40 to 51.
  for (int i = 0; i < 10; ++i) {
    const uint32_t want = i < 5 ? 0x0000FFu : 0u;
    EXPECT_EQ(At(20 + i * 10 + 4, 46), want) << "segment " << i;
    EXPECT_EQ(At(20 + i * 10 + 9, 46), 0u) << "gap after segment " << i;
  }
  // Segment and gap of no width: nothing drawn (and no division by zero).
  auto bad = NewConfig();
  bad->WriteColor24(0x0000FF);
  for (int v : {0, 0, 0, 0, 0}) bad->WriteI32(v);
  bad->Rewind();
  meter->ReadConfig(bad.get(), 0);
  RenderTree(&root);
  // The level is still 55 and this pixel was lit in the first frame, so black here comes from the
  // zero sizes alone.
  EXPECT_EQ(At(24, 46), 0u);
}

// ---------------------------------------------------------------- oscilloscope

class AudioFXTest : public ::testing::Test {
 protected:
  // The host pointer is global while each FakeHost lives on a test's stack, so it is cleared here
  // to keep later tests from calling a destroyed host.
  void TearDown() override { SetAudioProcessorHost(nullptr); }
  // As a fixture member the root outlives the test body, so surfaces created on the stack there
  // are destroyed before their parent.
  CSurf root{nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0};
};

TEST_F(AudioFXTest, StyleBitsJoinAndLeaveTheServersLists) {
  {
    // Without a media server nothing is registered, and nothing breaks.
    CSurfAudioFX fx(&root, 2, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
    // The surface is also destroyed with both bits set and no host, so the removal path has to
    // cope with a missing host too.
    fx.SetStyle(CSurfAudioFX::kStyleCapture | CSurfAudioFX::kStylePlayback);
  }
  FakeHost host;
  SetAudioProcessorHost(&host);
  {
    CSurfAudioFX fx(&root, 2, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
    fx.SetStyle(CSurfAudioFX::kStyleCapture);
    fx.SetStyle(CSurfAudioFX::kStyleCapture);  // once in the list
    // Swapping one bit for the other leaves the old list before joining the new one, hence
    // "-capture" ahead of "+playback" in the expected log.
    fx.SetStyle(CSurfAudioFX::kStylePlayback);
    fx.SetStyle(0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"+capture", "-capture", "+playback",
                                                    "-playback"}));
    // The cast gives the address of the CAudioProcessor part of the surface, which is what the
    // host receives.
    EXPECT_EQ(host.last, static_cast<CAudioProcessor*>(&fx));
    host.calls.clear();
    // Bit 0x100 causes no registration. On destruction the surface leaves both lists whichever it
    // had joined, so "-capture" appears with no "+capture" before it; a host must accept the
    // removal of a processor it does not hold.
    fx.SetStyle(CSurfAudioFX::kStylePlayback | 0x100);
  }
  // Gone from both lists before the points go.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"+playback", "-capture", "-playback"}));
}

TEST_F(AudioFXTest, PointsFollowTheModelOfTheNewestSamples) {
  kttest::TempDir work;
  bool ok = false;
  // The 320-sample blocks hold more than the 200 points, and the 80-sample ones fewer, so both a
  // surplus and a partial refill are compared with the model.
  const std::vector<int> blocks = {320, 320, 80, 80, 80};
  std::vector<std::string> args = {work.Path(), "200", "400", "100", "8000"};
  for (int b : blocks) args.push_back(std::to_string(b));
  // The oracle has to run before the file is opened: it leaves sine.raw in the work directory and
  // prints one line of 200 y values per block.
  const std::string model = kttest::RunPython("tools/oracles/scope_oracle.py", args, &ok);
  ASSERT_TRUE(ok) << "the scope oracle needs python3-numpy and ffmpeg\n" << model;
  std::vector<int16_t> pcm;
  {
    FILE* f = std::fopen((work.Path() + "/sine.raw").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int16_t s;
    while (std::fread(&s, 2, 1, f) == 1) pcm.push_back(s);
    std::fclose(f);
  }
  CSurfAudioFX fx(&root, 2, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
  std::istringstream lines(model);
  size_t at = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    fx.ProcessAudio(pcm.data() + at, blocks[b], 16000, 16);
    // A block while the last one is not drawn yet is dropped.
    fx.ProcessAudio(pcm.data(), 80, 16000, 16);
    // The dropped 80 samples do not move the position, because the model never saw them. The five
    // blocks read 880 samples in all, so the sine must be at least that long.
    at += blocks[b];
    // Taking the points also frees the surface for the next block; without this call the next
    // turn's block would be dropped.
    ASSERT_TRUE(fx.TakeNewPoints());
    EXPECT_FALSE(fx.HasNewData());
    const std::vector<float>& points = fx.GetUploadedPoints();
    // Three floats (x, y, z) for each of the 200 points that an unconfigured surface has.
    ASSERT_EQ(points.size(), 600u);
    std::string line;
    std::getline(lines, line);
    std::istringstream want(line);
    int mismatches = 0;
    for (int i = 0; i < 200; ++i) {
      // If the oracle's line runs out, y stays at -1, so a missing value is counted as a mismatch.
      int y = -1;
      want >> y;
      if (points[i * 3 + 1] != static_cast<float>(y)) ++mismatches;
      // The x values step by 2 from 0 to 398: the last point stops one step short of the width.
      EXPECT_EQ(points[i * 3], static_cast<float>(i * 400 / 200));
      EXPECT_EQ(points[i * 3 + 2], 0.0f);
    }
    EXPECT_EQ(mismatches, 0);
  }
  // The owner's full scale holds: a quarter of the swing at 32000.
  CSurfAudioFX mic(&root, 3, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
  mic.SetFullScale(32000);
  const std::vector<int16_t> loud(200, 32000);
  mic.ProcessAudio(loud.data(), 200, 16000, 16);
  ASSERT_TRUE(mic.TakeNewPoints());
  // The middle of the 100-pixel height is 50 and full scale adds another 50: 32000 gives 100, and
  // 16000 below gives 75.
  EXPECT_EQ(mic.GetUploadedPoints()[1], 0.0f + 100);
  const std::vector<int16_t> half(200, 16000);
  mic.ProcessAudio(half.data(), 200, 16000, 16);
  ASSERT_TRUE(mic.TakeNewPoints());
  EXPECT_EQ(mic.GetUploadedPoints()[1], 75.0f);
}

TEST_F(AudioFXTest, PointCountsAreBounded) {
  // The configured count is held between 0 and 4096, with three floats per point: 3 gives 9, and
  // 100000 gives 12288.
  struct Case {
    int configured;
    size_t floats;
  } cases[] = {{-5, 0}, {0, 0}, {3, 9}, {100000, 3 * 4096}};
  // More samples than the 4096-point limit, so the limit and not the supply of samples decides the
  // size.
  const std::vector<int16_t> samples(5000, 100);
  for (const Case& c : cases) {
    CSurfAudioFX fx(&root, 2, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
    auto msg = NewConfig();
    msg->WriteColor24(0xFF0000);
    msg->WriteI32(0);
    msg->WriteI32(0);
    msg->WriteI32(c.configured);
    msg->WriteI32(0);
    msg->Rewind();
    fx.ReadConfig(msg.get(), 0);
    fx.ProcessAudio(samples.data(), static_cast<int>(samples.size()), 16000, 16);
    fx.TakeNewPoints();
    EXPECT_EQ(fx.GetUploadedPoints().size(), c.floats) << c.configured;
  }
}

TEST_F(SoundSurfPixelTest, ScopeDrawsFromTwoBuffersInTurn) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  const CKTRect r(0, 0, 200, 100);
  auto* fx = new CSurfAudioFX(&root, 2, r, r, 21);
  root.AddChild(fx);
  RenderTree(&root);
  // -1 stands for a buffer not created yet. The first draw with data creates both, and after that
  // each newly taken block switches the index.
  EXPECT_EQ(fx->GetBuffer(0), -1) << "nothing before the first block";
  const std::vector<int16_t> flat(200, 0);  // a line across the middle
  fx->ProcessAudio(flat.data(), 200, 16000, 16);
  RenderTree(&root);
  ASSERT_NE(fx->GetBuffer(0), -1);
  ASSERT_NE(fx->GetBuffer(1), -1);
  EXPECT_EQ(fx->GetCurrentBufferIndex(), 0);
  // Zero samples lie at half of the 100-pixel height. The three rows are joined because the
  // rasteriser may put the line on a neighbouring row.
  EXPECT_NE(At(100, 50) | At(100, 49) | At(100, 51), 0u) << "the line is drawn";
  fx->ProcessAudio(flat.data(), 200, 16000, 16);
  RenderTree(&root);
  EXPECT_EQ(fx->GetCurrentBufferIndex(), 1) << "the new block went to the other buffer";
  RenderTree(&root);
  EXPECT_EQ(fx->GetCurrentBufferIndex(), 1) << "no new block: no switch";
}

// ---------------------------------------------------------------- spectrum

class AudioFFTTest : public ::testing::Test {
 protected:
  CSurf root{nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0};
};

TEST_F(AudioFFTTest, FramesAreStoredOnlyWhenWhole) {
  CSurfAudioFFT fft(&root, 2, CKTRect(0, 0, 320, 100), CKTRect(0, 0, 320, 100), 66);
  EXPECT_EQ(fft.GetBinCount(), 42);
  const std::vector<uint8_t> two = {0, 8};
  EXPECT_FALSE(fft.StoreFrame(two.data(), 2));
  EXPECT_FALSE(fft.StoreFrame(two.data(), 0));
  std::vector<uint8_t> shortFrame = Frame(std::vector<uint32_t>(8, 1));
  EXPECT_FALSE(fft.StoreFrame(shortFrame.data(), static_cast<int>(shortFrame.size()) - 1));
  // An announced 200 bins would need 802 bytes, while this frame has 14.
  const std::vector<uint8_t> liar = Frame({1, 2, 3}, 200);
  EXPECT_FALSE(fft.StoreFrame(liar.data(), static_cast<int>(liar.size())));
  EXPECT_EQ(fft.GetWriteRow(), 0);
  // Only the short frame and the false count are counted as dropped. The 2-byte and empty
  // datagrams are refused without being counted.
  EXPECT_EQ(fft.GetFramesDropped(), 2);

  // Levels are capped at 3500, and the cap must treat them as unsigned: read as a signed number,
  // 0xFFFFFFFF would be -1 and slip under it.
  const std::vector<uint8_t> loud = Frame({5000, 0xFFFFFFFFu, 3500, 3499, 0, 1, 2, 3});
  EXPECT_TRUE(fft.StoreFrame(loud.data(), static_cast<int>(loud.size())));
  EXPECT_EQ(fft.GetBinCount(), 8);
  EXPECT_EQ(fft.GetWriteRow(), 1);
  const int want[8] = {3500, 3500, 3500, 3499, 0, 1, 2, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fft.GetRingEntry(i), want[i]);
  // More than 64 bins: 64 are kept, in the next row of 64.
  std::vector<uint32_t> many(100);
  for (int i = 0; i < 100; ++i) many[i] = static_cast<uint32_t>(i);
  const std::vector<uint8_t> big = Frame(many);
  EXPECT_TRUE(fft.StoreFrame(big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(fft.GetBinCount(), 64);
  // Rows are always 64 entries apart whatever the bin count, so this is the last entry of row 1
  // although row 0 filled only 8.
  EXPECT_EQ(fft.GetRingEntry(64 + 63), 63);
  // No bins still makes a valid frame, but it needs a third byte to get past the refusal of 2-byte
  // datagrams. It takes up a row like the others.
  const std::vector<uint8_t> empty = {0, 0, 0};
  EXPECT_TRUE(fft.StoreFrame(empty.data(), 3));
  EXPECT_EQ(fft.GetBinCount(), 0);
  // The row wraps from 63 to 0.
  for (int i = 0; i < 61; ++i) EXPECT_TRUE(fft.StoreFrame(loud.data(), 34));
  // Three frames were stored before the loop, so its 61 bring the row to 64, which is 0 again.
  EXPECT_EQ(fft.GetWriteRow(), 0);
}

TEST_F(AudioFFTTest, ShownLevelsAreTheDelayedMeanThenHoldAndFall) {
  CSurfAudioFFT fft(&root, 2, CKTRect(0, 0, 320, 100), CKTRect(0, 0, 320, 100), 66);
  EXPECT_EQ(fft.GetDelay(), 12);
  EXPECT_EQ(fft.GetDepth(), 4);
  // Bin 0 carries its row number times 100, so the mean shows which rows were averaged; bin 1 is
  // constant and must come through unchanged.
  for (uint32_t row = 0; row < 20; ++row) {
    const std::vector<uint8_t> f = Frame({row * 100, 3000});
    ASSERT_TRUE(fft.StoreFrame(f.data(), static_cast<int>(f.size())));
  }
  // Rows 0..19 written; the 12th to 15th newest are rows 8..5.
  fft.UpdateShownLevels();
  EXPECT_EQ(fft.GetShownLevel(0), (800 + 700 + 600 + 500) / 4);
  EXPECT_EQ(fft.GetShownLevel(1), 3000);
  // No new row: held for three frames, then down by 70 a frame to 0.
  for (int frame = 0; frame < 3; ++frame) {
    fft.UpdateShownLevels();
    EXPECT_EQ(fft.GetShownLevel(0), 650);
  }
  fft.UpdateShownLevels();
  EXPECT_EQ(fft.GetShownLevel(0), 580);
  EXPECT_EQ(fft.GetShownLevel(1), 2930);
  fft.UpdateShownLevels();
  EXPECT_EQ(fft.GetShownLevel(0), 510);
  // Sixty frames are more than enough: bin 1 needs 41 further steps of 70 from 2860, and the fall
  // has to stop at 0 instead of going negative.
  for (int frame = 0; frame < 60; ++frame) fft.UpdateShownLevels();
  EXPECT_EQ(fft.GetShownLevel(0), 0);
  // A new row shows the mean again.
  const std::vector<uint8_t> f = Frame({2000, 0});
  ASSERT_TRUE(fft.StoreFrame(f.data(), static_cast<int>(f.size())));
  fft.UpdateShownLevels();
  // Row 20 is now the newest, so the window moves up by one to rows 9 to 6. The 2000 just stored
  // is still inside the delay and does not show.
  EXPECT_EQ(fft.GetShownLevel(0), (900 + 800 + 700 + 600) / 4);
}

TEST_F(AudioFFTTest, ConfigurationBoundsDelayAndDepthAndRefusesOtherFamilies) {
  // Declared before the surface so that it is destroyed after it, as the surface's thread can
  // still be logging until then.
  kttest::ReportCapture reports;
  CSurfAudioFFT fft(&root, 2, CKTRect(0, 0, 320, 100), CKTRect(0, 0, 320, 100), 66);
  // Family 23 (IPv6 on Windows): no socket, one log line.
  const uint8_t other[16] = {23, 0, 0x1F, 0x90, 127, 0, 0, 1};
  // The ring has 64 rows, so the delay is held to 0 to 63 and the depth to 1 to 64. A depth of at
  // least 1 also keeps the mean from dividing by zero.
  struct Case {
    int delay, depth, wantDelay, wantDepth;
  } cases[] = {{-1, 0, 0, 1}, {64, 1000, 63, 64}, {5, 3, 5, 3}};
  for (const Case& c : cases) {
    ConfigureFFT(&fft, other, c.delay, c.depth);
    EXPECT_EQ(fft.GetDelay(), c.wantDelay);
    EXPECT_EQ(fft.GetDepth(), c.wantDepth);
  }
  EXPECT_EQ(fft.GetRotation(0), 0);
  EXPECT_TRUE(fft.IsReceiving()) << "touchable: the thread runs";
  // The line may arrive later than the calls above, so this polls for up to about a second.
  for (int i = 0; i < 100 && !reports.LogContains("not IPv4"); ++i) usleep(10000);
  int lines = 0;
  for (const std::string& line : reports.LogLines()) {
    if (line.find("not IPv4") != std::string::npos) ++lines;
  }
  // Three configurations with the refused address still give a single line.
  EXPECT_EQ(lines, 1);
  // Rotation command: layout 1 animates kinds 76-78.
  auto command = NewConfig();
  // The 10, 20 and 30 are the targets for the three axes, and come back below as GetTo of kinds
  // 76, 77 and 78.
  for (int v : {1, 1, 10, 20, 30, 100}) command->WriteI32(v);
  command->Rewind();
  fft.OnCommand(command.get());
  // Configured rotations of layout 1 were 30, 40, 50.
  const int want[3][2] = {{30, 10}, {40, 20}, {50, 30}};
  for (int axis = 0; axis < 3; ++axis) {
    CSurfAnimation* animation = fft.FindAnimation(76 + axis);
    ASSERT_NE(animation, nullptr) << axis;
    EXPECT_EQ(animation->GetFrom(), want[axis][0]);
    EXPECT_EQ(animation->GetTo(), want[axis][1]);
    EXPECT_EQ(animation->GetEndMode(), 1);
  }
  // The command must start nothing beyond the rotation kinds.
  EXPECT_EQ(fft.FindAnimation(73), nullptr);
}

TEST_F(SoundSurfPixelTest, SpectrumBarsFillToTheirLevel) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  const CKTRect r(0, 0, kSize, 100);
  auto* fft = new CSurfAudioFFT(&root, 2, r, r, 66);
  root.AddChild(fft);
  // Unconfigured: no thread, 42 empty bins. Eight full bins after enough rows.
  const std::vector<uint8_t> full = Frame(std::vector<uint32_t>(8, 5000));
  // The default delay of 12 and depth of 4 reach back to the 15th newest row, so 20 full rows
  // leave no empty one in the mean.
  for (int i = 0; i < 20; ++i) fft->StoreFrame(full.data(), static_cast<int>(full.size()));
  RenderTree(&root);
  // The test never calls UpdateShownLevels: rendering brings the levels up to date itself. The
  // 5000 sent was capped at 3500 when stored.
  EXPECT_EQ(fft->GetShownLevel(3), 3500);
  // Eight bins share 256 pixels, 32 each, so x = 112 is the middle of bar 3, sampled at half
  // height. The same pixel is read again with no bins, which avoids relying on exact LED colours.
  const uint32_t lit = At(3 * 32 + 16, 50);
  // Bin count 0: only the background.
  const std::vector<uint8_t> none = {0, 0, 0};
  fft->StoreFrame(none.data(), 3);
  RenderTree(&root);
  const uint32_t dark = At(3 * 32 + 16, 50);
  EXPECT_NE(lit, dark) << "a full bar lights its LEDs";
  // The frames were handed straight to StoreFrame, so the drawing is tested without a socket or a
  // receiving thread.
  EXPECT_FALSE(fft->IsReceiving());
}

}  // namespace
