// The media server's microphone path beside the bare library calls it is made of, and its
// allocations once the encoder exists, counted by this binary's own malloc family and
// operator new.
// Compare: BM_MicPath16Opus with BM_BareOpus16Sendto (one 20 ms frame to 16 Opus
// receivers on loopback, return path off), BM_MicPath16OpusCancelled with
// BM_BareAecmNsOpus16Sendto (the same with echo cancelling and noise suppression); the
// counter allocs_per_frame of BM_MicPath16Opus and BM_MicPath16OpusCancelled.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "alloc_counter.h"
#include "fake_wave_backend.h"
#include "rtsp_server.h"
#include "stun_packets.h"
#include "webrtc_ec.h"


namespace {

// Pushes one fixed tone frame again and again through the server's recording entry point, or
// through direct calls to the codec, the audio processing and sendto, so the difference between
// paired rows is the server's own cost. All rows send sixteen datagrams a frame to one loopback
// socket and empty it after every 64th frame, inside the timed loop. The server rows push one
// frame before clearing the allocation counter, and count only around the call under test.
constexpr int kReceivers = 16;
// Samples in 20 ms of 16 kHz mono: 16000 * 0.02 = 320, which is 640 bytes of 16-bit audio.
constexpr int kFrame = 320;

// The samples are copied in host byte order, which lets the bare rows read the bytes back as
// int16_t.
std::vector<uint8_t> ToneFrame(int offset) {
  std::vector<uint8_t> bytes(kFrame * 2);
  for (int i = 0; i < kFrame; ++i) {
    const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (offset + i) / 16000.0));
    std::memcpy(&bytes[2 * i], &sample, 2);
  }
  return bytes;
}

// A loopback socket that swallows what the receivers get (drained between batches).
struct Sink {
  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The bind asked for port 0, so the kernel chose one; without reading it back, target would
    // name port 0.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    target = address;
    // Up to 64 * 16 = 1024 datagrams queue between drains. The kernel may grant less than the 16
    // MiB asked for, and datagrams that do not fit are dropped.
    int big = 1 << 24;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~Sink() { ::close(fd); }
  // Does not block: MSG_DONTWAIT makes recv return -1 once the queue is empty.
  void Drain() {
    uint8_t buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  int fd;
  sockaddr_in target{};
};

void MicPath(benchmark::State& state, int voiceMode) {
  kttest::FakeWaveBackend fake;
  Sink sink;
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, ntohs(sink.target.sin_port), path);
  STUN_MakeAddrImage(0x0100007F, ntohs(sink.target.sin_port), path + kSTUNAddrImageBytes);
  CRTSPServer server;
  server.SetVoiceParams(voiceMode, 20);
  for (int i = 0; i < kReceivers; ++i) server.AttachLocalAudioClient(i, path, 0, CRTSPClient::kKindAudio, 4);
  const std::vector<uint8_t> frame = ToneFrame(0);
  server.OnRecordedAudio(1, frame.data(), kFrame * 2);  // the encoder is made on first use
  // The far end the canceller works against (played audio), as a call feeds it.
  const std::vector<int16_t> farEnd(kFrame, 0);
  long frames = 0;
  g_allocations = 0;
  for (auto _ : state) {
    // The far end is timed but not counted, because it is fed before g_counting is set.
    if (voiceMode != 2) server.FeedEchoFarEnd(farEnd.data(), kFrame);
    g_counting = true;
    server.OnRecordedAudio(1, frame.data(), kFrame * 2);
    g_counting = false;
    if (++frames % 64 == 0) sink.Drain();
  }
  state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(g_allocations.load()) / frames : 0;
  server.DetachAll();
}

void BM_MicPath16Opus(benchmark::State& state) { MicPath(state, 2); }
void BM_MicPath16OpusCancelled(benchmark::State& state) { MicPath(state, 1); }

struct BareOpus {
  BareOpus() {
    int error = 0;
    encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(4));
    sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~BareOpus() {
    opus_encoder_destroy(encoder);
    ::close(sender);
  }
  void EncodeAndSend(const int16_t* samples, const Sink& sink) {
    packet[0] = 0x80;
    packet[1] = 101;
    // Encoded once a frame: the sixteen sends share this payload and differ only in header byte 2.
    // The header takes the first 12 bytes, so 6400 is what remains of packet.
    const int length = opus_encode(encoder, samples, kFrame, packet + 12, 6400);
    for (int i = 0; i < kReceivers; ++i) {
      packet[2] = static_cast<uint8_t>(i);
      ::sendto(sender, packet, 12 + length, 0, reinterpret_cast<const sockaddr*>(&sink.target), sizeof sink.target);
    }
  }
  OpusEncoder* encoder = nullptr;
  int sender = -1;
  uint8_t packet[12 + 6400] = {};
};

void BM_BareOpus16Sendto(benchmark::State& state) {
  Sink sink;
  BareOpus bare;
  const std::vector<uint8_t> frame = ToneFrame(0);
  const auto* samples = reinterpret_cast<const int16_t*>(frame.data());
  long frames = 0;
  for (auto _ : state) {
    bare.EncodeAndSend(samples, sink);
    if (++frames % 64 == 0) sink.Drain();
  }
}

void BM_BareAecmNsOpus16Sendto(benchmark::State& state) {
  Sink sink;
  BareOpus bare;
  // Both processors carry state from frame to frame, so they are made once, outside the timed
  // loop.
  void* aecm = WebRtcAecm_Create();
  WebRtcAecm_Init(aecm, 16000);
  void* ns = WebRtcNs_Create();
  WebRtcNs_Init(ns, 16000);
  WebRtcNs_set_policy(ns, 2);
  const std::vector<uint8_t> frame = ToneFrame(0);
  const auto* samples = reinterpret_cast<const int16_t*>(frame.data());
  int16_t cleaned[kFrame];
  int16_t farEnd[160] = {};
  long frames = 0;
  for (auto _ : state) {
    // The frame goes through as two 10 ms blocks: block 0 fills cleaned[0..159], block 1
    // cleaned[160..319]. Each block's far end is buffered before its near end is processed.
    for (int block = 0; block < 2; ++block) {
      int16_t cancelled[160];
      WebRtcAecm_BufferFarend(aecm, farEnd, 160);
      WebRtcAecm_Process(aecm, samples + block * 160, nullptr, cancelled, 160, 20);
      float in[160], out[160];
      for (int i = 0; i < 160; ++i) in[i] = cancelled[i];
      const float* inBands[1] = {in};
      float* outBands[1] = {out};
      WebRtcNs_Analyze(ns, in);
      WebRtcNs_Process(ns, inBands, 1, outBands);
      // Rounds to the nearest integer; a bare cast would cut 99.7 to 99.
      for (int i = 0; i < 160; ++i) cleaned[block * 160 + i] = static_cast<int16_t>(std::lrint(out[i]));
    }
    bare.EncodeAndSend(cleaned, sink);
    if (++frames % 64 == 0) sink.Drain();
  }
  WebRtcNs_Free(ns);
  WebRtcAecm_Free(aecm);
}

}  // namespace

BENCHMARK(BM_MicPath16Opus);
BENCHMARK(BM_BareOpus16Sendto);
BENCHMARK(BM_MicPath16OpusCancelled);
BENCHMARK(BM_BareAecmNsOpus16Sendto);
