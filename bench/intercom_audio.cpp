// Intercom audio: CPU per second of stream received over UDP from GStreamer's RTSP mounts
// (PCMU and Opus) through CRTSPAudio into the media server's playback path, against ffmpeg
// receiving the same mount and writing 16 kHz mono PCM; and back-channel packets per second
// through CRTSPAudioBackchannel against a bare encode plus sendto. Counters: cpu_ms_per_s
// (process CPU milliseconds per second of stream) and packets_per_s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audiocodec.h"
#include "ktmsg.h"
#include "ktownedsocket.h"
#include "net_socket.h"
#include "python_peer.h"
#include "rtsp_audio.h"
#include "rtsp_audio_backchannel.h"
#include "rtsp_server.h"
#include "rtsp_session.h"

extern char** environ;

namespace {

constexpr int kStreamSeconds = 3;
constexpr uint32_t kLoopback = 0x0100007F;
const char* const kMounts[] = {"/pcmu", "/opus"};
const int kKinds[] = {kAudioCodecMuLaw, kAudioCodecOpus};

// Local RTP ports of a block of this program's own: the camera bench in another lane (and a
// viewer) count theirs from 4232, and a back-channel whose port is found taken fails its
// set-up, which ends the whole program (a repetition that fails before its loop has a
// different iteration count from the others, and the library's statistics stop on that).
[[maybe_unused]] const bool g_ownPorts = (RTSP_SetPortCounter(7000), true);

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

kttest::PythonPeer& Gst() {
  static kttest::PythonPeer peer("tools/peers/rtsp/gst_rtsp_server.py", {"--protocols", "udp"}, 20000);
  return peer;
}

std::string MountUrl(int index) { return "rtsp://127.0.0.1:" + Gst().FirstLine() + kMounts[index]; }

void BM_IntercomReceive(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  if (!Gst().Started()) {
    state.SkipWithError("GStreamer's RTSP server did not start");
    return;
  }
  CRTSPServer server;
  double cpuMs = 0;
  for (auto _ : state) {
    CRTSPAudio audio(&server, nullptr);
    CKTMSG message(0, CRTSPAudio::kCodeAudioStream, 0, 0);
    CRTSPProfile profile;
    const std::string url = MountUrl(index);
    profile.m_url = CKTString(url.c_str());
    profile.m_setupUrl = CKTString((url + "/stream=0").c_str());
    profile.m_codecKind = kKinds[index];
    profile.m_transport = 0;
    message.WriteI32(1);
    profile.Write(message, nullptr);
    for (int32_t v : {4, 1, 0}) message.WriteI32(v);
    const uint8_t zeros[40] = {};
    message.WriteBytesPadded(zeros, 40);
    message.WriteI32(-1);
    message.Rewind();
    audio.HandleMessage(&message);
    // The set-up and the first packets are not part of the steady stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double start = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kStreamSeconds));
    cpuMs = (ProcessCpuSeconds() - start) * 1000;
    state.SetIterationTime(kStreamSeconds);
    if (audio.GetPacketsReceived() == 0) state.SkipWithError("no packet received");
    audio.Stop();
  }
  state.counters["cpu_ms_per_s"] = cpuMs / kStreamSeconds;
}
BENCHMARK(BM_IntercomReceive)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();

void BM_FfmpegReceive(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  if (!Gst().Started()) {
    state.SkipWithError("GStreamer's RTSP server did not start");
    return;
  }
  double cpuMs = 0;
  for (auto _ : state) {
    const std::string url = MountUrl(index);
    const std::string seconds = std::to_string(kStreamSeconds) + ".5";
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "udp",
                                     "-i", url, "-t", seconds, "-ar", "16000", "-ac", "1", "-f", "s16le", "-"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("ffmpeg did not start (package ffmpeg)");
      return;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    state.SetIterationTime(kStreamSeconds);
  }
  // Its set-up and the first half second included: a little in its disfavour.
  state.counters["cpu_ms_per_s"] = cpuMs / (kStreamSeconds + 0.5);
}
BENCHMARK(BM_FfmpegReceive)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();

// The back-channel against the scripted RTSP server, which takes its RTP.
void BM_BackChannelPackets(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "normal", "--packets", "0"});
  if (!peer.Started()) {
    state.SkipWithError("scripted RTSP server did not start");
    return;
  }
  CRTSPProfile profile;
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  profile.m_url = CKTString(url.c_str());
  profile.m_setupUrl = CKTString((url + "/back").c_str());
  profile.m_codecKind = kind;
  profile.m_transport = 0;
  CRTSPAudioBackchannel client(nullptr, profile);
  if (!client.Init()) {
    state.SkipWithError("back-channel set-up failed");
    return;
  }
  int16_t frame[320];
  for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>((i % 32) * 600 - 9600);
  for (auto _ : state) client.OnAudioFrame(0, frame, 320, 16000, 16);
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackChannelPackets)->Arg(kAudioCodecMuLaw)->Arg(kAudioCodecOpus);

void BM_EncodeAndSendto(benchmark::State& state) {
  std::unique_ptr<CAudioEncoder> encoder(CreateAudioEncoder(static_cast<int>(state.range(0))));
  CKTOwnedSocket receiver(platform::CreateUdpSocket());
  platform::BindIPv4(receiver.Get(), kLoopback, 0);
  uint16_t port = 0;
  platform::GetLocalIPv4(receiver.Get(), nullptr, &port);
  platform::SetReceiveBufferBytes(receiver.Get(), 1 << 20);
  CKTOwnedSocket sender(platform::CreateUdpSocket());
  int16_t frame[320];
  for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>((i % 32) * 600 - 9600);
  uint8_t packet[12 + 4096] = {0x80, 0x80};
  // Nobody reads the receiver: a full buffer drops on loopback, as the camera's would.
  for (auto _ : state) {
    const int encoded = encoder->Encode(frame, 320, packet + 12, 4096);
    platform::SendToIPv4(sender.Get(), packet, static_cast<size_t>(12 + encoded), kLoopback, port);
  }
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAndSendto)->Arg(kAudioCodecMuLaw)->Arg(kAudioCodecOpus);

}  // namespace
