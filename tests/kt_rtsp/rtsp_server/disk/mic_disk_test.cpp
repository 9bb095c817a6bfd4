// The media server's microphone from SDL's disk driver (SDL_AUDIODRIVER=disk, the input an
// ffmpeg-made 16 kHz mono tone): raw PCM payloads equal the file's samples, and the Opus
// stream decodes to the tone in GStreamer (320 samples a packet).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "media_test_util.h"
#include "python_peer.h"
#include "rtsp_server.h"
#include "test_support.h"

using namespace mediatest;

namespace {

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct Result {
  int packets = -1, samples = -1;
  double freq = 0;
};

Result Parse(const std::string& output) {
  Result result;
  const size_t at = output.find("PACKETS ");
  if (at != std::string::npos) {
    std::sscanf(output.c_str() + at, "PACKETS %d SAMPLES %d FREQ %lf", &result.packets, &result.samples, &result.freq);
  }
  return result;
}

}  // namespace

TEST(MicrophoneOnDisk, RawPayloadsAreTheFileAndOpusDecodesToTheTone) {
  ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "disk");
  kttest::TempDir work;
  bool ok = false;
  kttest::RunPython("tools/peers/opus_receivers.py", {"tone", work.File("tone.raw"), "2", "1000"}, &ok);
  ASSERT_TRUE(ok) << "ffmpeg (package ffmpeg) made no tone";
  const std::vector<int16_t> file = ReadSamples(work.File("tone.raw"));
  ASSERT_EQ(file.size(), 32000u);
  setenv("SDL_DISKAUDIOFILE", work.File("ignored.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", work.File("tone.raw").c_str(), 1);

  kttest::PythonPeer gst("tools/peers/opus_receivers.py", {"gst", work.Path()});
  ASSERT_TRUE(gst.Started()) << "gst-launch-1.0 (gstreamer1.0-tools) did not start";
  UdpReceiver raw;
  {
    CRTSPServer server;
    // GStreamer answers no hellos: no return path (flag 4).
    ASSERT_NE(server.AttachLocalAudioClient(1, LocalPath(raw.Port()).data(), 0, 2, 2 | 4), nullptr);
    ASSERT_NE(server.AttachLocalAudioClient(2, LocalPath(std::stoi(gst.FirstLine())).data(), 0, 2, 4), nullptr);
    std::vector<int16_t> received;
    int expectedSequence = 0;
    while (received.size() < file.size()) {
      const RtpPacket packet = ParseRtp(raw.Receive(5000));
      ASSERT_EQ(packet.payloadType, 6) << "the microphone stopped";
      EXPECT_EQ(packet.sequence, expectedSequence++);
      ASSERT_EQ(packet.payload.size(), 640u);
      const auto* samples = reinterpret_cast<const int16_t*>(packet.payload.data());
      received.insert(received.end(), samples, samples + 320);
    }
    received.resize(file.size());
    EXPECT_TRUE(received == file) << "PT 6 payloads are the file's samples";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.DetachAll();
  }
  const Result fromGst = Parse(gst.Stop());
  EXPECT_GE(fromGst.packets, 100);
  EXPECT_EQ(fromGst.samples, fromGst.packets * 320) << "one 20 ms frame a packet";
  EXPECT_NEAR(fromGst.freq, 1000.0, 10.0);
}
