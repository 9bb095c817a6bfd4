// The media server's microphone from SDL's disk driver (SDL_AUDIODRIVER=disk, the input an
// ffmpeg-made 16 kHz mono tone): raw PCM payloads equal the file's samples, and the Opus
// stream decodes to the tone in GStreamer (320 samples a packet). The wake-word client on
// the same microphone, end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app_data_folder.h"
#include "audio_processor.h"
#include "controller_fixture.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "lumoconnection.h"
#include "media_test_util.h"
#include "python_peer.h"
#include "rtsp_server.h"
#include "test_support.h"
#include "voice_config.h"
#include "wake_fixtures.h"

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

// Plays `file` on SDL's disk microphone into the wake-word client, with the fixtures' model
// named by a 20229 for voice port `port` and processor `id`, and collects the controller's
// 20265 records until the recording has ended (kind 3) or `limit` has passed; `gaps` gets
// the microphone's logged gaps meanwhile.
void FeedAndWait(const kttest::TempDir& work, const std::vector<int16_t>& file, int port, int id,
                 std::chrono::seconds limit, std::vector<logintest::Record>* packets,
                 std::string* gaps = nullptr) {
  ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "disk");
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  setenv("XDG_DATA_HOME", work.Path().c_str(), 1);
  const std::string cache = platform::CacheFolder();
  ASSERT_TRUE(platform::EnsureFolderTree(cache));
  ASSERT_EQ(wakefixtures::Run("cp " + fx.task + " '" + cache + "/okay.task' && cp " + fx.resource + " '" + cache +
                              "/okay.res'"),
            "");
  // The microphone "file" is a pipe this test feeds: SDL's disk driver (no delay of its own)
  // reads it as fast as it is fed, and the feeder stays at most 1 s of audio ahead of what the
  // server has taken from the microphone, and at most four times real time. So the reader is
  // never more behind than the wave layer keeps for it, however busy the machine is, and the
  // recording's wall-clock ends still come after the speech they follow. After the file comes
  // silence, as SDL gives after a file's end.
  const std::string pipePath = work.File("mic.fifo");
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0) << std::strerror(errno);
  setenv("SDL_DISKAUDIOFILE", work.File("ignored.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", pipePath.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  signal(SIGPIPE, SIG_IGN);  // the driver may close its end first
  struct Taken : CAudioProcessor {
    std::atomic<int64_t> samples{0};
    void ProcessAudio(const int16_t*, int count, int, int) override { samples += count; }
  } taken;
  struct Feeder {
    std::atomic<bool> stop{false};
    std::thread thread;
    // Closes the pipe: the driver's read ends, so the device can close.
    void Stop() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
    ~Feeder() { Stop(); }
  } feeder;
  feeder.thread = std::thread([&] {
    int fd = -1;
    while (fd < 0 && !feeder.stop) {  // until the driver opens its end
      fd = open(pipePath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto start = std::chrono::steady_clock::now();
    const int64_t lead = 16000;
    const std::vector<int16_t> silence(512, 0);
    int64_t written = 0;
    while (fd >= 0 && !feeder.stop) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const int64_t allowed = std::min(taken.samples.load() + lead, static_cast<int64_t>(wall * 16000 * 4) + lead);
      if (written >= allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const int64_t fileLeft = static_cast<int64_t>(file.size()) - written;
      const int64_t n = std::min<int64_t>({512, allowed - written, fileLeft > 0 ? fileLeft : 512});
      const int16_t* from = fileLeft > 0 ? file.data() + written : silence.data();
      const ssize_t put = write(fd, from, static_cast<size_t>(n) * 2);
      if (put > 0) {
        written += put / 2;  // whole samples: the pipe takes writes of up to 4 KB whole
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (fd >= 0) close(fd);  // the driver reads its end, then silence of its own
  });

  logintest::LogCapture log;
  logintest::ScriptedController controller({"--decode", "20265=i32,i32,i32,i32,i32,i32,rest"});
  ASSERT_TRUE(controller.Ok());
  CKTServer session;
  SetGlobalServer(&session);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, controller.Port());
  ASSERT_EQ(session.GetConnection()->ConnectDirect(address, 3000), 1001);
  {
    CRTSPServer server;
    // Before the server goes, however this block ends: its microphone waits in a read.
    struct StopFeederFirst {
      Feeder* feeder;
      ~StopFeederFirst() { feeder->Stop(); }
    } stopFeederFirst{&feeder};
    CVoiceProcessorConfig config;
    CKTMSG body(0, 20229, 0, 0);
    for (int32_t v : {100, 100, 0, 0x0100007F}) body.WriteI32(v);
    body.WriteU16(static_cast<uint16_t>(port));
    for (int32_t v : {1, 0, id, 2}) body.WriteI32(v);
    const uint8_t md5[16] = {};
    for (const char* name : {"okay.task", "okay.res"}) {
      body.WriteI32(1);
      body.WriteString(CKTString(name));
      body.WriteBytesPadded(md5, 16);
    }
    body.Rewind();
    ASSERT_TRUE(config.Read(&body));
    server.AddCaptureProcessor(&taken);
    server.ConfigureVoiceDetector(&config);
    ASSERT_EQ(server.GetClientCount(), 1) << "attached: the recorder runs";
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kttest::ScaledMs(static_cast<int>(limit.count()) * 1000));
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      *packets = controller.Records("20265");
      for (const auto& record : *packets) ended = ended || record.at("fields").find(", 3, 0, 0,") != std::string::npos;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The gaps up to here: once the pipe closes, the driver makes silence as fast as it can.
    for (const std::string& line : log.Snapshot()) {
      if (gaps != nullptr && line.find("microphone reader was late") != std::string::npos) *gaps += line + "\n";
    }
    feeder.Stop();
    server.DetachAll();
    server.RemoveCaptureProcessor(&taken);
  }
  session.Close();
  SetGlobalServer(nullptr);
  unsetenv("XDG_DATA_HOME");
  unsetenv("SDL_DISKAUDIODELAY");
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

// The wake-word client end to end: the recorder reads a sentence, the phrase, a sentence
// and silence from SDL's disk driver; the detector runs a model built by wake_model and its
// packets reach the scripted controller as 20265 with the configured port.
TEST(MicrophoneOnDisk, WakeWordRecordingReachesTheControllerWithTheFilesSamples) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  kttest::TempDir work;
  // Sentence, phrase (a model voice at speed 130), sentence, 3 s of silence.
  std::vector<int16_t> file = ReadSamples(fx.negatives[0]);
  file.resize(file.size() + 4800, 0);
  const size_t phraseAt = file.size();
  const wakefixtures::Fixtures::Test* phrase = nullptr;
  for (const auto& t : fx.tests) {
    if (phrase == nullptr && t.group == "model" && t.kind == "clean" && t.variation == "s130") phrase = &t;
  }
  ASSERT_NE(phrase, nullptr);
  const std::vector<int16_t> phraseSamples = ReadSamples(phrase->file);
  file.insert(file.end(), phraseSamples.begin(), phraseSamples.end());
  const size_t phraseEnd = file.size();
  file.resize(file.size() + 4800, 0);
  const std::vector<int16_t> after = ReadSamples(fx.negatives[1]);
  file.insert(file.end(), after.begin(), after.end());
  // The recording ends 0.5 s (2.5 s with no speech heard) of wall time after the last
  // speech: 20 s of silence holds that at four times real time, with the reader up to 1 s
  // behind the feed.
  file.resize(file.size() + 16000 * 20, 0);
  std::vector<logintest::Record> packets;
  std::string gaps;
  ASSERT_NO_FATAL_FAILURE(FeedAndWait(work, file, 7321, 5, std::chrono::seconds(30), &packets, &gaps));
  EXPECT_EQ(gaps, "") << "the detector fell more than 5 s behind the microphone";

  ASSERT_FALSE(packets.empty());
  struct Head {
    int length = -1, port = -1, id = -1, kind = -1, a = -1, b = -1;
    std::vector<int16_t> audio;
  };
  std::vector<Head> heads;
  for (const auto& record : packets) {
    Head h;
    const std::string fields = record.at("fields");
    std::sscanf(fields.c_str(), "[%d, %d, %d, %d, %d, %d", &h.length, &h.port, &h.id, &h.kind, &h.a, &h.b);
    const size_t quote = fields.find('"');
    if (quote != std::string::npos) {
      const std::vector<uint8_t> bytes = kttest::FromHex(fields.substr(quote + 1, fields.find('"', quote + 1) - quote - 1));
      h.audio.resize(bytes.size() / 2);
      if (!h.audio.empty()) std::memcpy(h.audio.data(), bytes.data(), h.audio.size() * 2);
    }
    heads.push_back(h);
  }
  // Keep-alives aside: kind 0, the kind-2 frames, kind 3.
  std::vector<Head> voice;
  for (const Head& h : heads) {
    EXPECT_EQ(h.port, 7321);
    if (h.kind != 4 && h.kind != 5) voice.push_back(h);
    // The end repeats that may follow (for no model) are not part of the recording.
    if (h.kind == 3) break;
  }
  ASSERT_GE(voice.size(), 3u);
  EXPECT_EQ(voice[0].kind, 0);
  EXPECT_EQ(voice[0].id, 5);
  EXPECT_EQ(voice[0].a, 8000);
  const int triggerFrames = (voice[0].b - 8000) / 320;
  EXPECT_EQ(voice.back().kind, 3);
  EXPECT_EQ(voice.back().id, 5);
  std::vector<int16_t> sent;
  size_t audioPackets = 0;
  for (size_t i = 1; i + 1 < voice.size(); ++i) {
    ASSERT_EQ(voice[i].kind, 2) << i;
    ASSERT_EQ(voice[i].audio.size(), 320u);
    ++audioPackets;
    // The current frame goes out twice: as the last ring frame and the first live one.
    if (audioPackets == static_cast<size_t>(triggerFrames + 26)) continue;
    sent.insert(sent.end(), voice[i].audio.begin(), voice[i].audio.end());
  }
  // Raw frames: the packets are the file from 25 frames before the wake word's start on.
  size_t from = 0;
  bool found = false;
  for (size_t at = 0; at + sent.size() <= file.size() && !found; at += 320) {
    if (std::equal(sent.begin(), sent.end(), file.begin() + static_cast<std::ptrdiff_t>(at))) {
      from = at;
      found = true;
    }
  }
  ASSERT_TRUE(found) << "the kind-2 audio is not a run of the file's frames";
  const size_t wakeStart = from + 25 * 320;
  EXPECT_NEAR(static_cast<double>(wakeStart), static_cast<double>(phraseAt), 8000.0);
  EXPECT_GT(from + sent.size(), phraseEnd) << "the recording goes on after the phrase";
}

// A minute of digital silence on the microphone, then the phrase: silence sends no wake
// word, the phrase exactly one, whose trigger length (b = 8000 + 320 x frames) spans the
// phrase.
TEST(MicrophoneOnDisk, AMinuteOfSilenceSendsNoWakeWordAndThePhraseOneWithItsLength) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  kttest::TempDir work;
  const wakefixtures::Fixtures::Test* phrase = nullptr;
  for (const auto& t : fx.tests) {
    if (phrase == nullptr && t.group == "model" && t.kind == "clean" && t.variation == "p70") phrase = &t;
  }
  ASSERT_NE(phrase, nullptr);
  const std::vector<int16_t> phraseSamples = ReadSamples(phrase->file);
  int peak = 1;
  for (int16_t v : phraseSamples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  size_t loudFirst = phraseSamples.size(), loudLast = 0;
  for (size_t i = 0; i < phraseSamples.size(); ++i) {
    if (std::abs(static_cast<int>(phraseSamples[i])) > peak / 20) {
      loudFirst = std::min(loudFirst, i);
      loudLast = i;
    }
  }
  ASSERT_LT(loudFirst, loudLast);
  std::vector<int16_t> file(16000 * 60, 0);
  file.insert(file.end(), phraseSamples.begin(), phraseSamples.end());
  // Until the recording's end (2.5 s after the phrase, 65 s of audio in), or the deadline.
  std::vector<logintest::Record> packets;
  std::string gaps;
  ASSERT_NO_FATAL_FAILURE(FeedAndWait(work, file, 7322, 6, std::chrono::seconds(60), &packets, &gaps));
  EXPECT_EQ(gaps, "") << "the detector fell more than 5 s behind the microphone";

  int triggers = 0, b = -1, kind2 = 0;
  bool heardThePhrase = false;
  for (const auto& record : packets) {
    const std::string fields = record.at("fields");
    int length = 0, port = 0, id = 0, kind = -1, a = 0, bField = 0;
    std::sscanf(fields.c_str(), "[%d, %d, %d, %d, %d, %d", &length, &port, &id, &kind, &a, &bField);
    if (kind == 0) {
      ++triggers;
      b = bField;
      EXPECT_EQ(id, 6);
      EXPECT_EQ(a, 8000);
    }
    if (kind == 2 && triggers == 1) {
      ++kind2;
      const size_t quote = fields.find('"');
      if (quote != std::string::npos) {
        const std::string hex = fields.substr(quote + 1, fields.find('"', quote + 1) - quote - 1);
        heardThePhrase = heardThePhrase || hex.find_first_not_of('0') != std::string::npos;
      }
    }
  }
  EXPECT_EQ(triggers, 1) << "a minute of silence sent no wake word, the phrase one";
  EXPECT_GT(kind2, 25);
  EXPECT_TRUE(heardThePhrase) << "the recording holds the phrase, not silence";
  // The trigger spans the phrase's loud part, give or take the engine's 0.3 s.
  const double triggerFrames = (b - 8000) / 320.0;
  EXPECT_EQ((b - 8000) % 320, 0);
  EXPECT_NEAR(triggerFrames, static_cast<double>(loudLast - loudFirst) / 320, 15.0);
}
