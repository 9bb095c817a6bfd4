// The VP8 encoder: the fragment table, opening and re-opening, refused frames, and real
// camera frames (ffmpeg's test pattern) sent through the server to two loopback video
// clients: one rebuilt by CVPXBuffer, one by the independent Python receiver
// (tools/peers/media_receiver.py), whose IVF files ffmpeg decodes as the oracle.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "media_test_util.h"
#include "python_peer.h"
#include "rtsp_server.h"
#include "test_support.h"
#include "tick_clock.h"
#include "video_encoder_vpx.h"
#include "vpxbuffer.h"

// Drives the encoder at three levels: hand-made payloads cut into fragments, generated pictures
// encoded directly, and whole clips pushed through the server. In each case a server subclass
// keeps a copy of what the encoder emits, and the helpers below turn those copies back into header
// fields or joined frames. The last test also rebuilds frames from received datagrams, writes them
// as IVF and lets ffmpeg measure them against the source. It reaches the encoder through a global
// set by the maker function, so the maker has to be installed before the server creates its
// encoder.
extern char** environ;

using namespace mediatest;
using Bytes = std::vector<uint8_t>;

namespace {

// Records every fragment the encoder hands to the server, then sends it on.
class CapturingServer : public CRTSPServer {
 public:
  // The copy is taken before the base call, so a fragment is recorded whatever the base class
  // answers, even in tests that attach no client.
  bool SendVideoSequenced(uint8_t* packet, int length, uint32_t timestamp, int offset) override {
    packets.emplace_back(packet, packet + length);
    return CRTSPServer::SendVideoSequenced(packet, length, timestamp, offset);
  }
  std::vector<Bytes> packets;
};

// The 24-byte fragment header in decoded form. `length` is the payload size the header claims,
// while `size` is that of the whole datagram, so a correct fragment has length == size - 24.
struct Fragment {
  uint32_t timestamp, ssrc;
  int frame, length, offset, flags, size;
};

// Timestamp and SSRC are big-endian as in RTP, the fields from byte 12 on little-endian: an offset
// of 1288 arrives as 08 05 00 00. Nothing checks the size, so `p` must hold at least 24 bytes.
Fragment Parse(const Bytes& p) {
  Fragment f{};
  f.timestamp = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
  // The cast keeps the top byte unsigned: the expected SSRC starts with 0xFF, which would not fit
  // a signed int once shifted by 24.
  f.ssrc = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
  f.frame = p[12] | p[13] << 8;
  f.length = p[14] | p[15] << 8;
  f.offset = p[16] | p[17] << 8 | p[18] << 16 | p[19] << 24;
  f.flags = p[20] | p[21] << 8 | p[22] << 16 | p[23] << 24;
  f.size = static_cast<int>(p.size());
  return f;
}

// The compressed frames of captured fragments, in order.
std::vector<Bytes> Frames(const std::vector<Bytes>& packets) {
  // Joins payloads purely in capture order and ignores the offsets. Fragments after the last end
  // mark are dropped, so an unfinished frame shows up as a missing one.
  std::vector<Bytes> frames;
  Bytes current;
  for (const Bytes& p : packets) {
    current.insert(current.end(), p.begin() + 24, p.end());
    // Bit 0 of the flags marks a frame's last fragment. The flags are little-endian, so it sits in
    // byte 20.
    if (p[20] & 1) {
      frames.push_back(current);
      current.clear();
    }
  }
  return frames;
}

// VP8 clears the lowest bit of a frame's first byte for key frames. An empty frame counts as no
// key frame.
bool IsKeyFrame(const Bytes& frame) { return !frame.empty() && (frame[0] & 1) == 0; }

// A planar frame record over one yuv420p buffer.
CameraFrameRecord Record(const Bytes& yuv, int width, int height) {
  // The record only borrows pointers into `yuv`, which must outlive it. Line sizes keep their
  // defaults here; tests that need other strides set them afterwards.
  CameraFrameRecord frame;
  frame.width = width;
  frame.height = height;
  frame.y = yuv.data();
  // For 320x240 the U plane starts at byte 76800 and V at 96000, each chroma plane being a quarter
  // of the luma.
  frame.u = yuv.data() + width * height;
  frame.v = frame.u + width * height / 4;
  return frame;
}

// A repeatable pattern, so two calls with the same arguments give identical pictures. With shift 0
// the bytes run 0, 1, 2, 4, 5, 7 and wrap at 256.
Bytes Gradient(int width, int height, int shift) {
  Bytes yuv(static_cast<size_t>(width) * height * 3 / 2);
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>((i * 7 + shift) / 5);
  return yuv;
}

// Runs a program without a shell; answers its exit status and its standard output.
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr) {
  // A result of -1 means no pipe, a failed spawn or a program ended by a signal; real exit
  // statuses are never negative.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe. Standard error stays inherited, so a tool's
  // complaints appear in the test log and not in the parsed text.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp needs a null-terminated array. The pointers before it borrow from `args`, which
  // outlives the call.
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or read() would never report end of file and the loop
  // below would hang.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (output != nullptr) *output = text;
  // Tested only after both pipe ends are closed, so a failed spawn leaks no descriptor. There is
  // no child to wait for in that case.
  if (spawned != 0) return -1;
  int status = 0;
  // Waiting comes after draining the pipe: a child with more output than the pipe holds would
  // otherwise block on writing while the parent blocks here.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes ReadAll(const std::string& path) {
  // A file that can't be opened reads as empty, which callers notice through their frame counts or
  // comparisons.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteIVF(const std::string& path, const std::vector<Bytes>& frames, int width, int height) {
  // Start of the 32-byte IVF file header: signature, version 0, header length 32 and the VP8 codec
  // tag.
  Bytes out = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
  // Appends the low `bytes` bytes of a value, lowest first: 640 in two bytes becomes 80 02.
  auto le = [&out](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  le(static_cast<uint32_t>(width), 2);
  le(static_cast<uint32_t>(height), 2);
  // Rate 30 over scale 1 gives 30 frames a second, so the frame index serves as the timestamp
  // below.
  le(30, 4);
  le(1, 4);
  le(frames.size(), 4);
  le(0, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each frame has a 12-byte header: a 4-byte size, then an 8-byte timestamp.
    le(frames[i].size(), 4);
    le(i, 8);
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Each frame's psnr values by name ("psnr_avg", "psnr_u", ...) from ffmpeg's stats file, of
// the first `frames` frames when that is above 0.
std::vector<std::map<std::string, double>> PSNR(const std::string& ivf, const std::string& yuv, int width,
                                                int height, bool shuffle, int frames = 0) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string text;
  // Raw video has no header, so its size and pixel format must be spelled out before its input.
  // With `shuffle` the decoded U and V planes change places before the comparison, and
  // "stats_file=-" sends the statistics to standard output, where RunTool picks them up.
  std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-i", ivf, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-framerate", "30",
      "-i", yuv, "-lavfi", shuffle ? "[0]shuffleplanes=0:2:1[a];[a][1]psnr=stats_file=-" : "[0][1]psnr=stats_file=-"};
  if (frames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
  argv.insert(argv.end(), {"-f", "null", "-"});
  // The exit status is not looked at; a failed run yields too few rows, which callers check.
  RunTool(argv, &text);
  std::vector<std::map<std::string, double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, double> row;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const size_t colon = word.find(':');
      if (colon == std::string::npos) continue;
      const std::string value = word.substr(colon + 1);
      // ffmpeg prints "inf" when the planes are identical. Infinity passes a lower bound, as a
      // perfect match should.
      row[word.substr(0, colon)] = value == "inf" ? INFINITY : std::atof(value.c_str());
    }
    if (row.count("psnr_avg") != 0) rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(VideoEncoderVPX, FragmentsFollowTheTable) {
  kttest::FakeWaveBackend fake;
  CapturingServer server;
  CVideoEncoderVPX encoder(&server, 512);
  struct Case {
    size_t length;
    int rotation;
    std::vector<int> sizes;
    std::vector<int> flags;
  };
  // A fragment carries at most 1288 payload bytes, 1312 with its header. So 3000 splits into 1288
  // + 1288 + 424, and 1289 leaves one byte for a second datagram of 25. Flag bit 1 marks the last
  // fragment; 2, 4 and 8 stand for 90, 180 and 270 degrees and are set on each fragment, hence 2,
  // 2, 3.
  const Case cases[] = {
      {3000, 0, {1312, 1312, 448}, {0, 0, 1}},
      {1288, 0, {1312}, {1}},
      {1289, 0, {1312, 25}, {0, 1}},
      {3000, 90, {1312, 1312, 448}, {2, 2, 3}},
      {100, 180, {124}, {5}},
      {100, 270, {124}, {9}},
      {100, 45, {124}, {1}},  // not a right angle: no rotation bit
      {0, 0, {}, {}},          // nothing sent, the counter still grows
  };
  Bytes data(4000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  uint16_t frame = 0;
  for (const Case& c : cases) {
    server.packets.clear();
    encoder.SendFrame(data.data(), c.length, 4242, c.rotation);
    // Stops the test on a wrong count, since the loop below indexes the packets by the expected
    // sizes.
    ASSERT_EQ(server.packets.size(), c.sizes.size()) << c.length;
    int offset = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const Bytes& p = server.packets[i];
      const Fragment f = Parse(p);
      EXPECT_EQ(p[0], 0x80);
      EXPECT_EQ(p[1], 110);
      EXPECT_EQ(f.size, c.sizes[i]);
      EXPECT_EQ(f.timestamp, 4242u);
      EXPECT_EQ(f.ssrc, 0xFFFF0000u);
      EXPECT_EQ(f.frame, frame);
      // Offsets count payload bytes only: 0, 1288 and 2576 for the 3000-byte frame.
      EXPECT_EQ(f.offset, offset);
      EXPECT_EQ(f.length, c.sizes[i] - 24);
      EXPECT_EQ(f.flags, c.flags[i]) << c.length << " rotation " << c.rotation;
      EXPECT_TRUE(std::equal(p.begin() + 24, p.end(), data.begin() + offset));
      offset += f.length;
    }
    ++frame;
    EXPECT_EQ(encoder.GetFrameCounter(), frame);
  }
  // The header has two bytes for the counter, so 65535 is the last number before it returns to 0.
  encoder.SetFrameCounter(65535);
  encoder.SendFrame(data.data(), 10, 0, 0);
  EXPECT_EQ(Parse(server.packets.back()).frame, 65535);
  EXPECT_EQ(encoder.GetFrameCounter(), 0) << "wraps";
}

TEST(VideoEncoderVPX, OpensPerSizeAndRateAndReopensWithAKeyFrame) {
  kttest::FakeWaveBackend fake;
  kttest::FakeTickSource ticks(1000);
  // The fake clock makes the expected timestamps exact instead of dependent on the machine's
  // speed.
  platform::SetTickSource(&ticks);
  CapturingServer server;
  CVideoEncoderVPX encoder(&server, 384);
  const Bytes small = Gradient(320, 240, 0);
  const Bytes wide = Gradient(640, 480, 0);

  // Time passes before the first frame, yet its timestamp is expected to be 0: stamps count from
  // the open, not from the encoder's creation.
  ticks.Sleep(500);
  ASSERT_EQ(encoder.Encode(Record(small, 320, 240)), 1);
  EXPECT_TRUE(encoder.IsOpen());
  EXPECT_EQ(encoder.GetConfig().kf_max_dist, 300u);
  EXPECT_EQ(encoder.GetConfig().rc_target_bitrate, 384u) << "narrow frames run at the requested rate";
  EXPECT_EQ(encoder.GetConfig().rc_end_usage, VPX_CBR);
  EXPECT_EQ(encoder.GetConfig().g_lag_in_frames, 0u);
  EXPECT_EQ(encoder.GetConfig().g_error_resilient, 1u);
  ticks.Sleep(40);
  ASSERT_EQ(encoder.Encode(Record(small, 320, 240)), 1);
  encoder.SetBitrate(384);  // the current rate: no re-open
  ticks.Sleep(40);
  ASSERT_EQ(encoder.Encode(Record(small, 320, 240)), 1);
  // The new rate takes effect at the next Encode, which re-opens the codec; that makes frame 3 a
  // key frame with timestamp 0.
  encoder.SetBitrate(256);
  EXPECT_EQ(encoder.GetCurrentBitrate(), 384u) << "only stored";
  ticks.Sleep(40);
  ASSERT_EQ(encoder.Encode(Record(small, 320, 240)), 1);
  EXPECT_EQ(encoder.GetCurrentBitrate(), 256u);
  EXPECT_EQ(encoder.GetConfig().rc_target_bitrate, 256u);
  ticks.Sleep(40);
  ASSERT_EQ(encoder.Encode(Record(wide, 640, 480)), 1);
  EXPECT_EQ(encoder.GetConfig().kf_max_dist, 1000u);
  // At 640 wide the codec runs at 2000 although 256 was requested, and the key frame distance
  // grows from 300 to 1000.
  EXPECT_EQ(encoder.GetConfig().rc_target_bitrate, 2000u);
  EXPECT_EQ(encoder.GetOpenWidth(), 640);

  const std::vector<Bytes> frames = Frames(server.packets);
  ASSERT_EQ(frames.size(), 5u);
  // Opens happen at frame 0, at frame 3 for the new rate and at frame 4 for the new size.
  const bool keys[] = {true, false, false, true, true};
  std::vector<uint32_t> stamps;
  std::vector<int> numbers;
  for (const Bytes& p : server.packets) {
    // Looks at last fragments only, to get one entry per frame however many fragments it took.
    if (p[20] & 1) {
      stamps.push_back(Parse(p).timestamp);
      numbers.push_back(Parse(p).frame);
    }
  }
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(IsKeyFrame(frames[i]), keys[i]) << i;
  EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 40, 80, 0, 0})) << "timestamps restart at each open";
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4})) << "the frame counter goes on";
  // `ticks` is a local object, so the clock must let go of it before the test returns.
  platform::SetTickSource(nullptr);
}

namespace {
// libvpx's initialisation fails the first `failures` times.
class FailingInitEncoder : public CVideoEncoderVPX {
 public:
  FailingInitEncoder(CRTSPServer* server, int failures) : CVideoEncoderVPX(server, 512), failures_(failures) {}
  int inits = 0;

 protected:
  vpx_codec_err_t InitCodec(vpx_codec_ctx_t* context, const vpx_codec_enc_cfg_t* config) override {
    ++inits;
    // With `failures` 1 the first call fails and leaves 0; the second finds 0 and goes on to the
    // real initialisation.
    if (failures_-- > 0) return VPX_CODEC_MEM_ERROR;
    return CVideoEncoderVPX::InitCodec(context, config);
  }

 private:
  int failures_;
};
}  // namespace

TEST(VideoEncoderVPX, RefusesBadFramesAndRetriesAFailedInit) {
  kttest::FakeWaveBackend fake;
  CapturingServer server;
  FailingInitEncoder encoder(&server, 1);
  // Large enough for each positive size used below, so the planes of oversized records still lie
  // within real memory.
  const Bytes yuv = Gradient(4100, 2500, 0);
  struct Case { int width, height; };
  // In order: zero width, zero height, negative width, odd width, odd height, width above 4096 and
  // height above 2500.
  const Case bad[] = {{0, 240}, {320, 0}, {-320, 240}, {321, 240}, {320, 241}, {4098, 240}, {320, 2502}};
  for (const Case& c : bad) {
    EXPECT_EQ(encoder.Encode(Record(yuv, c.width, c.height)), 0) << c.width << "x" << c.height;
  }
  CameraFrameRecord missing = Record(yuv, 320, 240);
  missing.v = nullptr;
  EXPECT_EQ(encoder.Encode(missing), 0);
  CameraFrameRecord narrowLines = Record(yuv, 320, 240);
  // A line of 300 bytes can't hold 320 pixels.
  narrowLines.lineSize[0] = 300;
  EXPECT_EQ(encoder.Encode(narrowLines), 0);
  // Refused frames must not use up the single planned failure, which is meant for the first valid
  // frame.
  EXPECT_EQ(encoder.inits, 0) << "refused before libvpx";

  EXPECT_EQ(encoder.Encode(Record(yuv, 320, 240)), 0) << "init fails";
  EXPECT_FALSE(encoder.IsOpen());
  EXPECT_EQ(encoder.Encode(Record(yuv, 320, 240)), 1) << "the next frame tries again";
  EXPECT_EQ(encoder.inits, 2);
  EXPECT_EQ(encoder.Encode(Record(yuv, 4096, 2500)), 1) << "the largest size";
  EXPECT_TRUE(server.packets.size() > 1);
}

TEST(VideoEncoderVPX, PlanesWithWiderLinesEncodeAsThePackedOnes) {
  kttest::FakeWaveBackend fake;
  CapturingServer packedServer, paddedServer;
  CVideoEncoderVPX packed(&packedServer, 512), padded(&paddedServer, 512);
  const int w = 64, h = 48, pad = 16;
  const Bytes yuv = Gradient(w, h, 3);
  Bytes wideY((w + pad) * h), wideU((w / 2 + pad) * h / 2), wideV((w / 2 + pad) * h / 2);
  for (int r = 0; r < h; ++r) std::copy_n(yuv.begin() + r * w, w, wideY.begin() + r * (w + pad));
  for (int r = 0; r < h / 2; ++r) {
    std::copy_n(yuv.begin() + w * h + r * w / 2, w / 2, wideU.begin() + r * (w / 2 + pad));
    // V starts after luma and U: 3072 + 768 = 3840, which is w * h * 5 / 4.
    std::copy_n(yuv.begin() + w * h * 5 / 4 + r * w / 2, w / 2, wideV.begin() + r * (w / 2 + pad));
  }
  CameraFrameRecord frame = Record(yuv, w, h);
  ASSERT_EQ(packed.Encode(frame), 1);
  frame.y = wideY.data();
  frame.u = wideU.data();
  frame.v = wideV.data();
  frame.lineSize[0] = w + pad;
  frame.lineSize[1] = frame.lineSize[2] = w / 2 + pad;
  ASSERT_EQ(padded.Encode(frame), 1);
  // Two fresh encoders with equal settings must give equal bytes. Only payloads are compared, not
  // fragment headers.
  EXPECT_EQ(Frames(packedServer.packets), Frames(paddedServer.packets));
}

namespace {
// The encoder made last, kept so the test can change its bit rate while the server uses it. It is
// not deleted through this pointer.
CVideoEncoderVPX* g_vpx = nullptr;
CVideoEncoder* MakeVPX(CRTSPServer* server, uint32_t kbps) {
  g_vpx = new CVideoEncoderVPX(server, kbps);
  return g_vpx;
}

// Sends the frames of `yuv` (size w x h) through the server and collects the fragments the
// loopback receiver gets, rebuilt by CVPXBuffer; `step` (when not negative) is the frame
// before which the bit rate steps.
std::vector<Bytes> SendThrough(CapturingServer& server, UdpReceiver& receiver, const Bytes& yuv, int w, int h,
                               int step) {
  const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
  CVPXBuffer buffer;
  std::vector<Bytes> received;
  // `at` walks through the bytes while `n` counts frames; an incomplete frame at the end is left
  // out.
  for (size_t at = 0, n = 0; at + frameBytes <= yuv.size(); at += frameBytes, ++n) {
    if (static_cast<int>(n) == step) g_vpx->SetBitrate(g_vpx->GetRequestedBitrate() / 2);
    // A report with sequence 0 counts as a reception, so a slow run keeps the client sending.
    receiver.Reply(Report(0, 0, 0));
    Bytes one(yuv.begin() + static_cast<ptrdiff_t>(at), yuv.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    // The captured count before and after the push tells how many datagrams to expect, so the
    // fragments must be captured by the time PushVideoFrame returns.
    const size_t before = server.packets.size();
    EXPECT_TRUE(server.PushVideoFrame(Record(one, w, h)));
    for (size_t i = before; i < server.packets.size(); ++i) {
      // Sixteen bytes can't be a fragment, whose header alone takes 24, so datagrams of that size
      // are skipped.
      Bytes datagram = receiver.Receive(2000);
      while (datagram.size() == 16) datagram = receiver.Receive(2000);  // keep-alive answers
      EXPECT_LE(datagram.size(), 1312u);
      // Nothing arrived in time: returning the frames so far makes the caller's count check fail
      // instead of waiting again for each remaining fragment.
      if (datagram.empty()) return received;
      CVPXFrame* done = buffer.AddDatagram(datagram.data(), static_cast<int>(datagram.size()), nullptr);
      // A frame counts only if the last fragment of its own push completes it. Its data is copied
      // out before the buffer takes further datagrams.
      if (done != nullptr && i + 1 == server.packets.size()) {
        received.emplace_back(done->GetData(), done->GetData() + done->GetLength());
      }
    }
  }
  return received;
}
}  // namespace

TEST(VideoEncoderVPX, CameraFramesDecodeToTheSourceThroughALoopbackClient) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  ASSERT_TRUE(kttest::ProgramAvailable("ffprobe", "ffmpeg"));
  kttest::FakeWaveBackend fake;
  kttest::TempDir temp;
  CapturingServer server;
  server.SetVideoEncoderMaker(MakeVPX);
  const std::string prefix = temp.File("peer-");
  // The peer leaves after 32 frames, the 24 + 8 of the sizes below; changing those counts means
  // changing this number too.
  kttest::PythonPeer peer("tools/peers/media_receiver.py",
                          {"--answer", "--keepalive", "--ivf", prefix, "--exit-after-frames", "32"});
  ASSERT_TRUE(peer.Started());
  // The peer's first output line is its port, needed before the server can be given its address.
  const uint16_t peerPort = static_cast<uint16_t>(std::stoi(peer.FirstLine()));
  StreamAddress(4).I32(0).I32(1).I32(0).I32(30).I32(0).Bytes(LocalPath(peerPort)).I32(0).I32(1024).I32(256)
      .I32(2048).To(server);
  EXPECT_FALSE(server.AnyClientWantsFrame()) << "asking sends the hello";
  ASSERT_TRUE(WaitUntil([&] { return server.AnyClientWantsFrame(); })) << "the Python receiver answered";
  UdpReceiver receiver;
  StreamAddress(4).I32(0).I32(1).I32(0).I32(30).I32(0).Bytes(LocalPath(receiver.Port())).I32(0).I32(1024).I32(256)
      .I32(2048).To(server);
  ASSERT_EQ(server.GetClientCount(), 2);
  ASSERT_NE(g_vpx, nullptr);
  server.AnyClientWantsFrame();  // sends the second client's hello
  const Bytes hello = receiver.Receive(2000);
  ASSERT_EQ(hello.size(), 16u);
  // Sending the same 16 bytes back answers the hello.
  receiver.Reply(hello);
  ASSERT_TRUE(WaitUntil([&] { return server.AnyClientWantsFrame(); }));

  struct Size { int w, h, frames, step; };
  // The first clip halves the bit rate before frame 12; -1 never equals a frame number, so the
  // second has no step.
  const Size sizes[] = {{640, 480, 24, 12}, {1280, 720, 8, -1}};
  for (const Size& s : sizes) {
    const std::string name = std::to_string(s.w);
    const std::string src = temp.File(name + ".yuv"), ivf = temp.File(name + ".ivf");
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=" + std::to_string(s.w) + "x" + std::to_string(s.h) + ":rate=30", "-frames:v",
                   std::to_string(s.frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", src}),
              0);
    // Captured packets pile up over both clips, so this index marks where the current clip begins.
    const size_t first = server.packets.size();
    const std::vector<Bytes> received = SendThrough(server, receiver, ReadAll(src), s.w, s.h, s.step);
    ASSERT_EQ(received.size(), static_cast<size_t>(s.frames)) << name;
    const std::vector<Bytes> sent = Frames(std::vector<Bytes>(server.packets.begin() + static_cast<ptrdiff_t>(first),
                                                              server.packets.end()));
    EXPECT_EQ(received, sent) << "CVPXBuffer rebuilds the encoder's frames byte for byte";
    WriteIVF(ivf, received, s.w, s.h);

    const auto swapped = PSNR(ivf, src, s.w, s.h, true);
    ASSERT_EQ(swapped.size(), static_cast<size_t>(s.frames)) << name;
    for (const auto& row : swapped) EXPECT_GE(row.at("psnr_avg"), 35.0) << name << " frame " << row.at("n");
    // The counter-check without the swap: one frame is enough to show that U doesn't match the
    // source's U.
    const auto straight = PSNR(ivf, src, s.w, s.h, false, 1);
    ASSERT_FALSE(straight.empty());
    EXPECT_LT(straight[0].at("psnr_u"), 20.0) << "the chroma planes go out swapped";

    std::string keys;
    ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries", "frame=key_frame", "-of", "csv=p=0", ivf}, &keys), 0);
    // ffprobe prints one line per frame. For 640x480 the ones fall on frames 0 and 12, for
    // 1280x720 on frame 0 alone.
    std::string expected = "1\n";
    for (int i = 1; i < s.frames; ++i) expected += i == s.step ? "1\n" : "0\n";
    EXPECT_EQ(keys, expected) << name << ": a key frame at the start, after the size change and after the step";
  }
  int exitCode = -1;
  EXPECT_TRUE(peer.WaitForExit(20000, &exitCode)) << "the Python receiver completed its 32 frames";
  // The collected output serves twice: for the bad-fragment check here and for the per-frame lines
  // at the end.
  const std::string lines = peer.Stop();
  EXPECT_EQ(lines.find("BADFRAG"), std::string::npos) << lines;
  server.DetachAll();
  // The Python receiver follows the fragment table on its own: its files are the frames the
  // encoder sent, and ffmpeg decodes them to the source. The same bytes as the file checked
  // above decode the same: only a file that differs is decoded again, to show how.
  for (const Size& s : sizes) {
    const std::string name = std::to_string(s.w), size = name + "x" + std::to_string(s.h);
    // The peer names its files by prefix and picture size, such as "peer-640x480.ivf". A file it
    // never wrote reads as empty and fails the comparison.
    const Bytes ivf = ReadAll(prefix + size + ".ivf");
    const bool same = ivf == ReadAll(temp.File(name + ".ivf"));
    EXPECT_TRUE(same) << size << ": the same IVF file from both receivers";
    if (same) continue;
    const auto rows = PSNR(prefix + size + ".ivf", temp.File(name + ".yuv"), s.w, s.h, true);
    ASSERT_EQ(rows.size(), static_cast<size_t>(s.frames)) << size;
    for (const auto& row : rows) EXPECT_GE(row.at("psnr_avg"), 35.0) << size << " frame " << row.at("n");
  }
  // One line per frame: the frame counter runs on across the re-opens, and the key frames fall
  // where the encoder re-opened.
  std::istringstream frameLines(lines);
  std::string line, expected, seen;
  // Not reset between clips: the second clip's key frame is expected as number 24.
  int n = 0;
  for (const Size& s : sizes) {
    for (int i = 0; i < s.frames; ++i, ++n) {
      expected += "n=" + std::to_string(n) + (i == 0 || i == s.step ? " key=1 " : " key=0 ") + std::to_string(s.w) + "x" +
                  std::to_string(s.h) + "\n";
    }
  }
  while (std::getline(frameLines, line)) {
    int number = -1, key = -1, w = 0, h = 0;
    // Fields marked %*d are read but not counted, so a full match gives 4. Other output lines are
    // passed over, and a frame with a rotation other than 0 would be missing from `seen`.
    if (std::sscanf(line.c_str(), "FRAME n=%d ts=%*d rot=0 len=%*d key=%d size=%dx%d", &number, &key, &w, &h) == 4) {
      seen += "n=" + std::to_string(number) + " key=" + std::to_string(key) + " " + std::to_string(w) + "x" +
              std::to_string(h) + "\n";
    }
  }
  // Comparing the whole text catches lost, repeated and reordered frames in one go.
  EXPECT_EQ(seen, expected);
}
