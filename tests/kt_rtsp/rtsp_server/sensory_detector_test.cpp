// The wake-word client on a scripted engine and the injected clock: the state table, the
// packets after a wake word and around commanded recordings, the end repeats, the
// watchdog, commands and bad input, model files, and the media server's detector slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app_data_folder.h"
#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "ktmsg.h"
#include "report_capture.h"
#include "rtsp_server.h"
#include "scripted_wake_engine.h"
#include "sensory_detector.h"
#include "stun_packets.h"
#include "test_support.h"
#include "tick_clock.h"
#include "template_spotter.h"
#include "voice_config.h"

namespace {

constexpr int32_t kModel = 42;
constexpr int32_t kNone = CSensoryDetector::kNoModel;

struct Packet {
  int32_t id = 0, kind = 0, a = 0, b = 0;
  std::vector<int16_t> audio;
};

int32_t LE32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

class Detector : public CSensoryDetector {
 public:
  explicit Detector(CRTSPServer* server = nullptr) : CSensoryDetector(server, nullptr) {}
  std::vector<Packet> packets;
  int speech = kSilence;
  bool vad = true;
  // Packets other than keep-alives.
  std::vector<Packet> Sent() const {
    std::vector<Packet> out;
    for (const Packet& p : packets) {
      if (p.kind != kAliveRan && p.kind != kAliveIdle) out.push_back(p);
    }
    return out;
  }

 protected:
  bool DeliverVoicePacket(const uint8_t* bytes, int length) override {
    EXPECT_GE(length, 16);
    Packet p{LE32(bytes), LE32(bytes + 4), LE32(bytes + 8), LE32(bytes + 12), {}};
    const auto* samples = reinterpret_cast<const int16_t*>(bytes + 16);
    p.audio.assign(samples, samples + (length - 16) / 2);
    packets.push_back(p);
    return true;
  }
  int JudgeSpeech(const int16_t*, int) override { return speech; }
  bool HasSpeechDetector() const override { return vad; }
};

struct ModelSpec {
  int32_t type;
  int32_t id;
  std::vector<std::string> files;
};

// The body of 20229 as the controller sends it, read into a configuration.
std::unique_ptr<CVoiceProcessorConfig> MakeConfig(const std::vector<ModelSpec>& models, uint16_t port = 5000) {
  CKTMSG body(0, 20229, 0, 0);
  body.WriteI32(100);
  body.WriteI32(100);
  body.WriteI32(0);
  body.WriteI32(0x0100007F);
  body.WriteU16(port);
  body.WriteI32(static_cast<int32_t>(models.size()));
  for (const ModelSpec& model : models) {
    body.WriteI32(model.type);
    body.WriteI32(model.id);
    body.WriteI32(static_cast<int32_t>(model.files.size()));
    for (const std::string& file : model.files) {
      body.WriteI32(0);
      body.WriteString(CKTString(file.c_str()));
      const uint8_t md5[16] = {};
      body.WriteBytesPadded(md5, 16);
    }
  }
  body.Rewind();
  auto config = std::make_unique<CVoiceProcessorConfig>();
  EXPECT_TRUE(config->Read(&body));
  return config;
}

std::unique_ptr<CKTMSG> Command(const std::vector<int32_t>& fields) {
  auto message = std::make_unique<CKTMSG>(0, 20300, 0, 0);
  for (int32_t field : fields) message->WriteI32(field);
  message->Rewind();
  return message;
}

// A cache folder of its own (through XDG_DATA_HOME), the scripted engine and the clock.
class WakeWordTest : public ::testing::Test {
 protected:
  WakeWordTest() : clock_(1000) {
    setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
    platform::EnsureFolderTree(platform::CacheFolder());
    platform::SetTickSource(&clock_);
    WriteCache("res.bin", "resource");
  }
  ~WakeWordTest() override {
    platform::SetTickSource(nullptr);
    unsetenv("XDG_DATA_HOME");
  }
  void WriteCache(const std::string& name, const std::string& text) {
    std::ofstream(platform::CacheFolder() + "/" + name) << text;
  }
  // A type-0 model whose task is `script`.
  void Configure(Detector& detector, const std::string& script, int32_t type = 0) {
    WriteCache("task.txt", "task\n" + script);
    detector.SetModels(*MakeConfig({{type, kModel, {"task.txt", "res.bin"}}}));
  }
  // Frames numbered on from `next_` (every sample holds the number), 20 ms apart.
  int Feed(Detector& detector, int frames, int speech = CSensoryDetector::kSilence, int count = 320) {
    int result = 0;
    for (int i = 0; i < frames; ++i) {
      detector.speech = speech;
      std::vector<int16_t> frame(static_cast<size_t>(count), static_cast<int16_t>(next_++));
      clock_.SetTick(clock_.TickCount() + 20);
      result = detector.OnAudioFrame(1, frame.data(), count, 16000, 16);
    }
    return result;
  }
  // Frames until the next end packet (kind 3), counting from now; -1 when none in `limit`.
  int FramesUntilEnd(Detector& detector, int speech, int limit) {
    size_t seen = detector.packets.size();
    for (int i = 1; i <= limit; ++i) {
      Feed(detector, 1, speech);
      for (; seen < detector.packets.size(); ++seen) {
        if (detector.packets[seen].kind == CSensoryDetector::kEnd) return i;
      }
    }
    return -1;
  }

  kttest::TempDir dir_;
  kttest::FakeTickSource clock_;
  wakescript::EngineScope engine_;
  int next_ = 1;
};

}  // namespace

TEST_F(WakeWordTest, WakeWordSendsTriggerPreRollAndLiveFramesThenEndsAndRepeatsTheEnd) {
  Detector detector;
  // 3200 samples (10 frames) detected when frame 100 has been consumed.
  Configure(detector, "result 32000 28800 32000\n");
  EXPECT_EQ(Feed(detector, 99, CSensoryDetector::kVoice), 0);
  EXPECT_TRUE(detector.Sent().empty());
  EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_LISTEN);
  EXPECT_EQ(Feed(detector, 1, CSensoryDetector::kVoice), 1);
  std::vector<Packet> sent = detector.Sent();
  ASSERT_EQ(sent.size(), 1u + 35 + 1);
  EXPECT_EQ(sent[0].id, kModel);
  EXPECT_EQ(sent[0].kind, CSensoryDetector::kTrigger);
  EXPECT_EQ(sent[0].a, 8000);
  EXPECT_EQ(sent[0].b, 11200);
  EXPECT_TRUE(sent[0].audio.empty());
  for (int i = 1; i <= 36; ++i) {
    ASSERT_EQ(sent[i].kind, CSensoryDetector::kAudio);
    EXPECT_EQ(sent[i].id, kModel);
    ASSERT_EQ(sent[i].audio.size(), 320u);
    // 25 frames of pre-roll and 10 of the wake word (65 .. 100), then frame 100 live.
    EXPECT_EQ(sent[i].audio[0], i <= 35 ? 65 + i : 100) << "packet " << i;
  }
  EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_RECORDING_1);

  // 2.5 s without speech ends it: the first frame more than 2500 ms after the wake word.
  EXPECT_EQ(FramesUntilEnd(detector, CSensoryDetector::kSilence, 200), 126);
  sent = detector.Sent();
  EXPECT_EQ(sent.back().id, kModel) << "the closing end packet names the model";
  EXPECT_EQ(sent[sent.size() - 2].audio[0], 100 + 125) << "the ending frame itself is not sent";
  EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_LISTEN);

  // Ten more end packets, one per quiet frame from the sixth on, after the model is cleared.
  const size_t closed = sent.size();
  Feed(detector, 5);
  EXPECT_EQ(detector.Sent().size(), closed);
  Feed(detector, 20);
  sent = detector.Sent();
  ASSERT_EQ(sent.size(), closed + 10);
  for (size_t i = closed; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, CSensoryDetector::kEnd);
    EXPECT_EQ(sent[i].id, kNone);
  }
  EXPECT_EQ(detector.GetActiveModel(), kNone);
}

TEST_F(WakeWordTest, RecordingsEndAfterTheirSilenceTimeouts) {
  struct Case {
    const char* name;
    int voiceFrames;   // frames of speech right after the wake word
    int32_t termMode;  // set by command 2 after the wake word
    int framesToEnd;   // silent frames after them until the end packet
  };
  const Case cases[] = {
      {"no speech: 2.5 s", 0, 0, 126},
      {"speech then 0.5 s of silence", 10, 0, 26},
      {"voice term mode 1: 30 s", 0, 1, 1501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector;
    Configure(detector, "result 3200 0 3200\n");
    Feed(detector, 10, CSensoryDetector::kVoice);
    ASSERT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_RECORDING_1);
    if (c.termMode != 0) detector.OnMessage(Command({CSensoryDetector::kCommandTermMode, c.termMode}).get());
    Feed(detector, c.voiceFrames, CSensoryDetector::kVoice);
    if (c.voiceFrames > 0) {
      EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_RECORDING_2);
    }
    EXPECT_EQ(FramesUntilEnd(detector, CSensoryDetector::kSilence, 2000), c.framesToEnd);
  }
}

TEST_F(WakeWordTest, CommandedRecordingsStartOnAQuietFrameAndEndByTheirRules) {
  struct Case {
    const char* name;
    int32_t startTimeFlag, maxTime;
    int voiceFrames;  // after the start
    int expectState;  // after the start
    int framesToEnd;  // silent frames after the voice until the end packet
  };
  const Case cases[] = {
      {"max 5000, no speech: 5 s after the command", 1, 5000, 0, CSensoryDetector::VOICE_RECOG_STATE_MANUAL_2, 249},
      {"max 5000, speech: 0.5 s after it stops", 1, 5000, 20, CSensoryDetector::VOICE_RECOG_STATE_MANUAL_3, 26},
      {"max 0: like a wake-word recording", 1, 0, 0, CSensoryDetector::VOICE_RECOG_STATE_RECORDING_1, 126},
      {"max 5000 without the start-time flag: 5 s", 0, 5000, 20, CSensoryDetector::VOICE_RECOG_STATE_MANUAL_2, 229},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector;
    Configure(detector, "task\n", 2);
    Feed(detector, 1);
    detector.OnMessage(Command({CSensoryDetector::kCommandRecord, c.startTimeFlag, c.maxTime, kModel}).get());
    EXPECT_EQ(detector.GetActiveModel(), kModel);
    EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_MANUAL_1);
    // Two quiet frames start it: the second goes out as the first audio.
    EXPECT_EQ(Feed(detector, 1), 0);
    EXPECT_EQ(Feed(detector, 1), 1);
    std::vector<Packet> sent = detector.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, CSensoryDetector::kStart);
    EXPECT_EQ(sent[0].id, kModel);
    EXPECT_EQ(sent[1].kind, CSensoryDetector::kAudio);
    Feed(detector, c.voiceFrames, CSensoryDetector::kVoice);
    if (c.voiceFrames == 0 || c.startTimeFlag != 0) {
      EXPECT_EQ(detector.GetRecogState(), c.expectState);
    }
    EXPECT_EQ(FramesUntilEnd(detector, CSensoryDetector::kSilence, 400), c.framesToEnd);
    EXPECT_EQ(detector.Sent().back().id, kModel);
    // A recording of the wake-word kind keeps its model until the end repeats clear it.
    EXPECT_EQ(detector.GetActiveModel(), c.maxTime != 0 ? kNone : kModel);
  }
}

TEST_F(WakeWordTest, ACommandedStartWaitsForQuietAtMostElevenFrames) {
  Detector detector;
  Configure(detector, "task\n", 2);
  Feed(detector, 1);
  detector.OnMessage(Command({CSensoryDetector::kCommandRecord, 1, 5000, kModel}).get());
  Feed(detector, 11, CSensoryDetector::kVoice);
  EXPECT_TRUE(detector.Sent().empty()) << "still waiting for a quiet frame";
  Feed(detector, 1, CSensoryDetector::kVoice);
  ASSERT_FALSE(detector.Sent().empty());
  EXPECT_EQ(detector.Sent()[0].kind, CSensoryDetector::kStart);
  // Stop mid-recording: the next frame ends it.
  detector.OnMessage(Command({CSensoryDetector::kCommandStop}).get());
  EXPECT_EQ(FramesUntilEnd(detector, CSensoryDetector::kVoice, 5), 1);
}

TEST_F(WakeWordTest, WatchdogDropsAModelActiveForFiveMinutesAndNoSecondWakeWordWhileActive) {
  Detector detector;
  Configure(detector, "result 3200 0 3200\nresult 6400 3200 6400\n");
  Feed(detector, 10, CSensoryDetector::kVoice);
  ASSERT_EQ(detector.GetActiveModel(), kModel);
  // Speech keeps the recording open: the second detection is not a wake word.
  Feed(detector, 20, CSensoryDetector::kVoice);
  int triggers = 0;
  for (const Packet& p : detector.Sent()) triggers += p.kind == CSensoryDetector::kTrigger;
  EXPECT_EQ(triggers, 1);
  kttest::ReportCapture log;
  clock_.SetTick(clock_.TickCount() + CSensoryDetector::kWatchdogMs);
  Feed(detector, 1, CSensoryDetector::kVoice);
  EXPECT_EQ(detector.GetActiveModel(), kNone);
  EXPECT_TRUE(log.LogContains("WARN: Active Processor watchdog"));
}

TEST_F(WakeWordTest, FramesOfOtherSizes) {
  Detector detector;
  Configure(detector, "task\n", 2);
  Feed(detector, 1);
  detector.OnMessage(Command({CSensoryDetector::kCommandRecord, 0, 0, kModel}).get());
  Feed(detector, 2);
  ASSERT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_RECORDING_1);
  kttest::ReportCapture log;
  // 160 samples: logged, stored and sent, the packet's second half zero.
  EXPECT_EQ(Feed(detector, 1, CSensoryDetector::kSilence, 160), 1);
  EXPECT_TRUE(log.LogContains("ERROR: Wrong Frame Size (160)"));
  Packet last = detector.Sent().back();
  ASSERT_EQ(last.audio.size(), 320u);
  EXPECT_EQ(last.audio[159], next_ - 1);
  EXPECT_EQ(last.audio[160], 0);
  EXPECT_EQ(last.audio[319], 0);
  // 480 samples: the packet still carries 320.
  EXPECT_EQ(Feed(detector, 1, CSensoryDetector::kSilence, 480), 1);
  last = detector.Sent().back();
  ASSERT_EQ(last.audio.size(), 320u);
  EXPECT_EQ(last.audio[319], next_ - 1);
  // None at all: dropped with a log line, nothing sent.
  const size_t before = detector.packets.size();
  const int16_t none[1] = {};
  EXPECT_EQ(detector.OnAudioFrame(1, none, 0, 16000, 16), 0);
  EXPECT_EQ(detector.OnAudioFrame(1, nullptr, 320, 16000, 16), 0);
  EXPECT_EQ(detector.packets.size(), before);
  EXPECT_TRUE(log.LogContains("ERROR: Wrong Frame Size (0)"));
}

TEST_F(WakeWordTest, KeepAlivesEvery32000Samples) {
  Detector detector;
  Configure(detector, "task\n");
  Feed(detector, 99);
  EXPECT_TRUE(detector.packets.empty());
  Feed(detector, 1);
  ASSERT_EQ(detector.packets.size(), 1u);
  EXPECT_EQ(detector.packets[0].kind, CSensoryDetector::kAliveRan) << "the engine ran on it";
  // Without a session the engine does not run.
  Detector idle;
  Configure(idle, "task\n", 1);
  Feed(idle, 100);
  ASSERT_EQ(idle.packets.size(), 1u);
  EXPECT_EQ(idle.packets[0].kind, CSensoryDetector::kAliveIdle);
}

TEST_F(WakeWordTest, TriggerLengthsBeyondTheRingOrNegativeAreClamped) {
  struct Case {
    const char* name;
    const char* script;
    int32_t b;
    size_t ringFrames;
  };
  const Case cases[] = {
      {"longer than the ring: 75 frames and 25 of pre-roll", "result 64000 0 1e12\n", 8000 + 75 * 320, 100},
      {"ends before it begins: the start index stays", "result 64000 60000 100\n", 8000 + 100 * 320, 25},
      {"not a number", "result 64000 nan nan\n", 8000 + 100 * 320, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector;
    Configure(detector, c.script);
    const int last = next_ + 199;
    Feed(detector, 200, CSensoryDetector::kVoice);
    std::vector<Packet> sent = detector.Sent();
    ASSERT_GE(sent.size(), 1u + c.ringFrames);
    EXPECT_EQ(sent[0].kind, CSensoryDetector::kTrigger);
    EXPECT_EQ(sent[0].b, c.b);
    size_t ring = 0;
    while (1 + ring < sent.size() && sent[1 + ring].audio[0] <= last) ++ring;
    // The ring frames and the current frame again as the first live one.
    EXPECT_EQ(ring, c.ringFrames + 1);
  }
}

TEST_F(WakeWordTest, CommandsWithBadBodiesAreDroppedAndCommandThreeReloadsTheSession) {
  Detector detector;
  WriteCache("task.txt", "task\n");
  WriteCache("other.txt", "task\n");
  detector.SetModels(*MakeConfig({{0, kModel, {"task.txt", "res.bin", "other.txt"}}}));
  EXPECT_EQ(wakescript::TheStats().sessions, 1);
  kttest::ReportCapture log;
  struct Case {
    const char* name;
    std::vector<int32_t> fields;
    const char* logLine;
  };
  const Case bad[] = {
      {"no command", {}, "without its number"},
      {"command 0 cut", {0, 1, 5000}, "command 0 ends inside"},
      {"command 2 cut", {2}, "command 2 ends inside"},
      {"command 3 cut", {3, 1}, "command 3 ends inside"},
      {"unknown command", {9, 1, 2, 3}, "command 9 unknown"},
      {"resource beyond the model's", {3, 1, 3, kModel}, "names resource 3 of model 42, which has 3"},
      {"negative resource", {3, 1, -1, kModel}, "names resource -1"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    detector.OnMessage(Command(c.fields).get());
    EXPECT_TRUE(log.LogContains(c.logLine));
    EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_RESET);
    EXPECT_EQ(detector.GetActiveModel(), kNone);
  }
  EXPECT_EQ(wakescript::TheStats().sessions, 1);
  // Resource 2 in use: reloaded from other.txt; the same index again changes nothing.
  detector.OnMessage(Command({3, 1, 2, kModel}).get());
  EXPECT_EQ(wakescript::TheStats().sessions, 2);
  EXPECT_NE(wakescript::TheStats().loads.back().find("/other.txt"), std::string::npos);
  EXPECT_EQ(detector.GetActiveModel(), kModel);
  detector.OnMessage(Command({3, 1, 2, kModel}).get());
  EXPECT_EQ(wakescript::TheStats().sessions, 2);
  // Disabled: back to resource 0, no model active; an unknown model also clears it.
  detector.OnMessage(Command({3, 0, 2, kModel}).get());
  EXPECT_EQ(wakescript::TheStats().sessions, 3);
  EXPECT_EQ(detector.GetActiveModel(), kNone);
  detector.OnMessage(Command({3, 1, 0, kModel}).get());
  detector.OnMessage(Command({3, 1, 0, 77}).get());
  EXPECT_EQ(detector.GetActiveModel(), kNone);
  detector.OnMessage(Command({2, 1}).get());
  EXPECT_EQ(detector.GetVoiceTermMode(), 1);
}

TEST_F(WakeWordTest, ModelFilesThatCannotBeUsedLeaveTheModelWithoutASession) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool opened;  // the engine was asked to load the task
  };
  const Case cases[] = {
      {"slash", {"a/task.txt", "res.bin"}, false},
      {"backslash", {"a\\task.txt", "res.bin"}, false},
      {"dot dot", {"..task.txt", "res.bin"}, false},
      {"leading dot", {".task.txt", "res.bin"}, false},
      {"empty", {"", "res.bin"}, false},
      {"missing task file", {"absent.txt", "res.bin"}, true},
      {"not a task", {"res.bin", "res.bin"}, true},
      {"resource 1 absent", {"task.txt"}, true},
      {"resource 1 missing file", {"task.txt", "absent.bin"}, true},
      {"resource 1 not plain", {"task.txt", "../res.bin"}, true},
  };
  WriteCache("task.txt", "result 3200 0 3200\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wakescript::TheStats().Reset();
    kttest::ReportCapture log;
    Detector detector;
    detector.SetModels(*MakeConfig({{0, kModel, c.files}}));
    EXPECT_TRUE(log.LogContains("ERROR: Could not initiate sensory session"));
    EXPECT_EQ(wakescript::TheStats().loads.size(), c.opened ? 1u : 0u);
    Feed(detector, 20);
    EXPECT_TRUE(detector.Sent().empty()) << "never detects";
    // Commanded recordings still work.
    detector.OnMessage(Command({0, 1, 1000, kModel}).get());
    Feed(detector, 3);
    ASSERT_FALSE(detector.Sent().empty());
    EXPECT_EQ(detector.Sent()[0].kind, CSensoryDetector::kStart);
  }
}

TEST_F(WakeWordTest, AnEngineErrorReloadsTheSessionBeforeTheNextFrame) {
  Detector detector;
  Configure(detector, "fail 640\nresult 6400 3200 6400\n");
  kttest::ReportCapture log;
  Feed(detector, 2, CSensoryDetector::kVoice);
  EXPECT_TRUE(log.LogContains("RunDetection = (5) scripted failure"));
  EXPECT_EQ(wakescript::TheStats().sessions, 2);
  // The new session counts from its own start: the result comes 20 frames later.
  Feed(detector, 19, CSensoryDetector::kVoice);
  EXPECT_TRUE(detector.Sent().empty());
  Feed(detector, 1, CSensoryDetector::kVoice);
  ASSERT_FALSE(detector.Sent().empty());
  EXPECT_EQ(detector.Sent()[0].kind, CSensoryDetector::kTrigger);
}

TEST_F(WakeWordTest, ModelsAndTheirTypes) {
  Detector detector;
  WriteCache("task.txt", "task\n");
  struct Case {
    const char* name;
    std::vector<ModelSpec> models;
    int count;
    bool enabled;
  };
  const Case cases[] = {
      {"wake word", {{0, 1, {"task.txt", "res.bin"}}}, 1, true},
      {"enabled without a session", {{1, 1, {}}}, 1, true},
      {"commanded only", {{2, 1, {}}, {2, 2, {}}}, 2, false},
      {"five: four are kept",
       {{2, 1, {}}, {2, 2, {}}, {2, 3, {}}, {2, 4, {}}, {0, 5, {"task.txt", "res.bin"}}},
       4,
       false},
      {"none", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detector.SetModels(*MakeConfig(c.models));
    EXPECT_EQ(detector.GetModelCount(), c.count);
    EXPECT_EQ(detector.AnyModelEnabled(), c.enabled);
  }
}

TEST_F(WakeWordTest, SessionsComeOnlyFromAnEngineOfTheClientsVersion) {
  std::string error;
  EXPECT_NE(platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error), nullptr);
  EXPECT_EQ(platform::CreateWakeWordSession("6.21.0", &error), nullptr);
  EXPECT_NE(error.find("not 6.21.0"), std::string::npos);
  platform::RegisterWakeWordEngine({"older", "0.9", &wakescript::MakeSession});
  EXPECT_EQ(platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error), nullptr);
  EXPECT_TRUE(platform::SelectWakeWordEngine("scripted"));
  EXPECT_NE(platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error), nullptr);
  platform::UnregisterWakeWordEngine("older");
  EXPECT_FALSE(platform::SelectWakeWordEngine("older"));
}

TEST_F(WakeWordTest, MediaServerCreatesConfiguresRoutesAndDeletesTheDetector) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  WriteCache("task.txt", "task\n");
  server.ConfigureVoiceDetector(MakeConfig({{0, kModel, {"task.txt", "res.bin"}}}, 6123).get());
  CSensoryDetector* detector = server.GetVoiceDetector();
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->GetClientId(), 0x40007F7F);
  EXPECT_EQ(detector->GetKind(), 3);
  EXPECT_EQ(detector->GetFlags(), 6u);
  EXPECT_EQ(STUN_ImagePort(detector->GetPeerPath()), 6123);
  EXPECT_EQ(STUN_ImagePort(detector->GetPeerPath() + kSTUNAddrImageBytes), 6123);
  ASSERT_EQ(server.GetClientCount(), 1);
  EXPECT_EQ(server.GetClient(0), detector);
  EXPECT_TRUE(server.HasRecorder());
  // A later configuration updates the same detector.
  server.ConfigureVoiceDetector(MakeConfig({{2, 7, {}}, {1, 8, {}}}).get());
  EXPECT_EQ(server.GetVoiceDetector(), detector);
  EXPECT_EQ(detector->GetModelCount(), 2);
  // Sub-code 9 reaches it by its id.
  auto message = Command({0x40007F7F, CSensoryDetector::kCommandTermMode, 1});
  server.HandleSTUNData(CRTSPServer::kClientMessage, message.get());
  EXPECT_EQ(detector->GetVoiceTermMode(), 1);
  // Without models it leaves and is deleted (ASan sees a leak or a late use).
  server.ConfigureVoiceDetector(MakeConfig({}).get());
  EXPECT_EQ(server.GetVoiceDetector(), nullptr);
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_FALSE(server.HasRecorder());
  // A link change deletes it as well.
  server.ConfigureVoiceDetector(MakeConfig({{1, 8, {}}}).get());
  ASSERT_NE(server.GetVoiceDetector(), nullptr);
  server.DetachAll();
  EXPECT_EQ(server.GetVoiceDetector(), nullptr);
  EXPECT_EQ(server.GetClientCount(), 0);
  server.ConfigureVoiceDetector(MakeConfig({{1, 8, {}}}).get());
}

TEST_F(WakeWordTest, ACommandedRecordingAttachesTheDetectorAndItsEndDetachesItMidWalk) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  // Only a commanded-recording model: not enabled, so not attached.
  server.ConfigureVoiceDetector(MakeConfig({{2, kModel, {}}}).get());
  CSensoryDetector* detector = server.GetVoiceDetector();
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(server.GetClientCount(), 0);
  auto start = Command({0x40007F7F, CSensoryDetector::kCommandRecord, 1, 100, kModel});
  server.HandleSTUNData(CRTSPServer::kClientMessage, start.get());
  ASSERT_EQ(server.GetClientCount(), 1);
  // An audio client after it in the list.
  class Counter : public CRTSPClient {
   public:
    Counter() : CRTSPClient(nullptr, 5, nullptr, nullptr, kKindAudioFrames, nullptr, 0, 0, 0) {}
    bool CanDelete() override { return false; }
    int OnAudioFrame(int, const int16_t*, int, int, int) override { return ++frames; }
    int frames = 0;
  } counter;
  ASSERT_TRUE(server.AttachAudioClient(&counter));
  std::vector<int16_t> frame(320, 0);
  int fed = 0;
  while (server.GetClientCount() == 2 && fed < 50) {
    clock_.SetTick(clock_.TickCount() + 20);
    server.OnRecordedAudio(1, reinterpret_cast<const uint8_t*>(frame.data()), 640);
    ++fed;
  }
  EXPECT_LT(fed, 50) << "the recording's end detached it";
  ASSERT_EQ(server.GetClientCount(), 1);
  EXPECT_EQ(server.GetClient(0), &counter);
  EXPECT_EQ(counter.frames, fed) << "the client after it still got the ending frame";
  EXPECT_EQ(server.GetVoiceDetector(), detector) << "detached, not deleted";
  server.DetachAudioClient(&counter);
}

// The engine's report alone does not start a recording: the voice-activity detector must
// have heard voice in the frames the wake word spans, from its first third on. The span is
// where the engine puts it, however late it reports (the keyphrase search reports at the
// end of a stretch of speech, a second or so after the phrase).
TEST_F(WakeWordTest, AWakeWordWithoutVoiceInItsFramesIsDropped) {
  struct Case {
    const char* name;
    int quietFrames, voiceFrames, afterFrames;  // fed in turn; the phrase is frames 10 .. 29
    const char* script;
    bool vad;
    bool triggers;
  };
  // Reported when frame 30 has been consumed, or 30 frames (0.6 s) later.
  const char* kAtOnce = "result 9600 3200 9600\n";
  const char* kLate = "result 19200 3200 9600\n";
  const Case cases[] = {
      {"silence throughout", 30, 0, 0, kAtOnce, true, false},
      {"voice only after the phrase", 24, 6, 0, kAtOnce, true, false},
      {"voice in its frames", 5, 25, 0, kAtOnce, true, true},
      {"no voice-activity detector: the engine decides", 30, 0, 0, kAtOnce, false, true},
      {"voice in its frames, reported after 0.6 s of silence", 5, 25, 30, kLate, true, true},
      {"silence in its frames, voice after it until the late report", 30, 0, 30, kLate, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector;
    detector.vad = c.vad;
    Configure(detector, c.script);
    kttest::ReportCapture log;
    const int phraseStart = next_ + 10;  // the number the phrase's first frame holds
    Feed(detector, c.quietFrames, CSensoryDetector::kSilence);
    Feed(detector, c.voiceFrames, CSensoryDetector::kVoice);
    Feed(detector, c.afterFrames, c.voiceFrames == 0 ? CSensoryDetector::kVoice : CSensoryDetector::kSilence);
    const std::vector<Packet> sent = detector.Sent();
    EXPECT_EQ(!sent.empty() && sent[0].kind == CSensoryDetector::kTrigger, c.triggers);
    if (!c.triggers) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(log.LogContains("no voice activity"));
      EXPECT_EQ(detector.GetActiveModel(), kNone) << "listening goes on";
      EXPECT_EQ(detector.GetRecogState(), CSensoryDetector::VOICE_RECOG_STATE_LISTEN);
    } else {
      // From the phrase's first frame (10) to the report's frame, after the pre-roll.
      const int span = 20 + c.afterFrames;
      EXPECT_EQ(sent[0].b, 8000 + span * 320);
      ASSERT_GT(sent.size(), 26u);
      EXPECT_EQ(sent[26].audio[0], phraseStart) << "after 25 frames of pre-roll, the phrase's first frame";
    }
  }
}

// Model files our engine cannot use, named by a real 20229: each is refused with the
// engine's reason, the model never detects, and commanded recordings still work.
TEST_F(WakeWordTest, TheTemplateEngineRefusesModelFilesItCannotUse) {
  ASSERT_TRUE(platform::SelectWakeWordEngine("template-spotter"));
  platform::spotter::Model model;
  model.name = "hey panel";
  model.threshold = 1;
  model.templates.assign(2, std::vector<platform::spotter::Frame>(3, platform::spotter::Frame(platform::spotter::kDims, 0.25f)));
  model.scales.assign(platform::spotter::kDims, 1.0f);
  const std::vector<uint8_t> task = platform::spotter::TaskBytes(model);
  const std::string cache = platform::CacheFolder();
  ASSERT_TRUE(platform::spotter::WriteFileBytes(cache + "/good.task", task));
  ASSERT_TRUE(platform::spotter::WriteFileBytes(cache + "/good.res", platform::spotter::ResourceBytes(model)));
  ASSERT_TRUE(platform::spotter::WriteFileBytes(cache + "/empty.task", {}));
  ASSERT_TRUE(platform::spotter::WriteFileBytes(cache + "/cut.task", std::vector<uint8_t>(task.begin(), task.end() - 5)));
  WriteCache("sphinx.task", "hey panel /1e-20/\n");
  // 100 MB, sparse: refused by its size before anything is read.
  { std::ofstream(cache + "/huge.task"); }
  ASSERT_EQ(truncate((cache + "/huge.task").c_str(), 100 << 20), 0);
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", {"absent.task", "good.res"}, "absent.task: cannot be opened"},
      {"empty", {"empty.task", "good.res"}, "ends inside the magic"},
      {"truncated", {"cut.task", "good.res"}, "template 1 claims frames beyond the file"},
      {"another engine's format", {"sphinx.task", "good.res"}, "not a task file"},
      {"100 MB", {"huge.task", "good.res"}, "larger than any model file"},
      {"resource 1 is a task", {"good.task", "good.task"}, "not a resource file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kttest::ReportCapture log;
    Detector detector;
    detector.SetModels(*MakeConfig({{0, kModel, c.files}}));
    EXPECT_TRUE(log.LogContains("ERROR: Could not initiate sensory session"));
    EXPECT_TRUE(log.LogContains(c.reason));
    Feed(detector, 50, CSensoryDetector::kVoice);
    EXPECT_TRUE(detector.Sent().empty()) << "never detects";
    detector.OnMessage(Command({0, 1, 1000, kModel}).get());
    Feed(detector, 3);
    ASSERT_FALSE(detector.Sent().empty());
    EXPECT_EQ(detector.Sent()[0].kind, CSensoryDetector::kStart);
  }
  // The good pair loads.
  kttest::ReportCapture log;
  Detector detector;
  detector.SetModels(*MakeConfig({{0, kModel, {"good.task", "good.res"}}}));
  EXPECT_TRUE(log.LogContains("Sensory Session Init OK"));
}
