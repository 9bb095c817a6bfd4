// The viewer's own controller messages: bodies built by the scripted controller's encoder
// (tools/peers/controller/service_messages.py), answers read back on the loopback session
// and checked by its reader; the file pieces land in real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "desktop_tools.h"
#include "folder_ops.h"
#include "fake_wave_backend.h"
#include "fontserver.h"
#include "fontserver_factory.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "python_peer.h"
#include "relayed_stream.h"
#include "rerun_self.h"
#include "message_dialog.h"
#include "resource_cache.h"
#include "wave_audio.h"
#include "session_test_util.h"
#include "test_support.h"
#include "viewer_test_env.h"

namespace {

constexpr char kTool[] = "tools/peers/controller/service_messages.py";

// Width 10 per character, 0 for a text starting with '~' (a glyph the server lacks).
class TenPerCharServer : public CFontServer {
 public:
  void MeasureString(TextExtent* out, int32_t size, int32_t, const CKTString& text, int32_t,
                     int32_t, float) override {
    CKTString copy(text);
    ++calls;
    // The UI thread draws with this server under the tree lock: measuring holds it too.
    if (treeLock != nullptr && !treeLock->IsHeldByCurrentThread()) ++unlockedCalls;
    lastSize = size;
    out->width = copy.GetLength() > 0 && copy.GetWide()[0] == u'~' ? 0 : 10 * copy.GetLength();
  }
  int calls = 0;
  int unlockedCalls = 0;
  CKTCritical* treeLock = nullptr;
  int lastSize = 0;
};

std::atomic<int> g_standIns{0};
class StandInServer : public CFontServer {
 public:
  StandInServer() { ++g_standIns; }
  void MeasureString(TextExtent* out, int32_t, int32_t, const CKTString& text, int32_t, int32_t,
                     float) override {
    out->width = 7 * CKTString(text).GetLength();
  }
};

class MainWndMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::UsePrivateEnvironment();
    InitTimerFrequencyB();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    platform::SetFileDialogRunner([this](const platform::FileDialogRequest& request,
                                         std::string* path) {
      dialogs.push_back(std::string(request.save ? "save " : "open ") + request.title);
      if (answer.empty()) return false;
      *path = answer;
      return true;
    });
  }
  void TearDown() override {
    platform::SetFileDialogRunner(nullptr);
    wnd.reset();
    store.reset();
  }

  // One body per description, built by the controller's encoder.
  std::vector<std::vector<unsigned char>> Encode(const std::string& json) {
    bool ok = false;
    std::string out = kttest::RunPythonScriptServed(kTool, {"encode"}, json, &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<std::vector<unsigned char>> bodies;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      bodies.push_back(line == "-" ? std::vector<unsigned char>() : kttest::FromHex(line));
    }
    return bodies;
  }
  // Dispatches on a thread of its own while this thread plays the UI thread's part.
  void Dispatch(uint16_t code, const std::vector<unsigned char>& body) {
    CKTMSG msg(0, code, static_cast<int>(body.size()), 0);
    if (!body.empty()) msg.WriteBytes(body.data(), static_cast<int>(body.size()));
    std::atomic<bool> done{false};
    std::thread dispatcher([&] {
      wnd->DispatchMessage(&msg);
      done = true;
    });
    while (!done) {
      wnd->RunMainThreadProcs();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    dispatcher.join();
    wnd->RunMainThreadProcs();
  }
  // The next answer as the controller reads it; "none" when nothing came.
  std::string NextAnswer(int timeoutMs = 3000) {
    sessiontest::PeerPacket packet;
    if (!sessiontest::PeerReadPacket(pair.peer, &packet, timeoutMs)) return "none";
    bool ok = false;
    std::string out = kttest::RunPythonScriptServed(
        kTool, {"decode"},
        std::to_string(packet.code) + " " + kttest::ToHex(packet.body.data(), packet.body.size()),
        &ok);
    EXPECT_TRUE(ok) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return std::to_string(packet.code) + ": " + out;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }

  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  kttest::TempDir folder;
  std::string answer;
  std::vector<std::string> dialogs;
};

TEST_F(MainWndMessagesTest, MeasuresWithTheCurrentServerAndTheStandInForZeroWidths) {
  TenPerCharServer server;
  server.treeLock = wnd->GetTreeLock();
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &server;
  SetWindowsFontServerMaker([]() -> CFontServer* { return new StandInServer(); });
  g_standIns = 0;
  struct Case {
    const char* json;
    const char* expected;
    int standIns;
  };
  const Case cases[] = {
      {R"({"code":20131,"a":7,"b":-3,"size":24,"texts":["abc","","hello"]})",
       "20131: 7 -3 3 30 0 50", 0},
      // The server lacks the glyph: the stand-in measures; an empty text is never asked.
      {R"({"code":20131,"a":1,"b":2,"texts":["~xy","ab","~"],"wide":true})",
       "20131: 1 2 3 21 20 7", 1},
      {R"({"code":20131,"a":1,"b":2,"texts":[]})", "20131: 1 2 0", 0},
      // Counts that the body cannot hold, and a negative one: no answer at all.
      {R"({"code":20131,"texts":["a"],"count":2})", "none", 0},
      {R"({"code":20131,"texts":["a"],"count":-1})", "none", 0},
      {R"({"code":20131,"texts":[],"count":1000000})", "none", 0},
  };
  std::string json = "[";
  for (const Case& c : cases) json += std::string(json.size() > 1 ? "," : "") + c.json;
  const auto bodies = Encode(json + "]");
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (size_t i = 0; i < bodies.size(); ++i) {
    g_standIns = 0;
    Dispatch(20131, bodies[i]);
    EXPECT_EQ(NextAnswer(cases[i].standIns == 0 && std::string(cases[i].expected) == "none" ? 300
                                                                                           : 3000),
              cases[i].expected)
        << cases[i].json;
    EXPECT_EQ(g_standIns.load(), cases[i].standIns) << cases[i].json;
  }
  EXPECT_EQ(server.lastSize, 20);
  EXPECT_EQ(server.unlockedCalls, 0);
  // A million strings would make an answer beyond the largest message: refused before any
  // is measured; 700,000 of them are all measured and answered.
  for (const int count : {1000000, 700000}) {
    std::vector<unsigned char> body = sessiontest::Ints({5, 6, 12, count});
    body.reserve(body.size() + 8u * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) body.insert(body.end(), {1, 0, 0, 0, 'x', 0, 0, 0});
    server.calls = 0;
    Dispatch(20131, body);
    sessiontest::PeerPacket packet;
    if (count == 1000000) {
      EXPECT_FALSE(sessiontest::PeerReadPacket(pair.peer, &packet, 300));
      EXPECT_EQ(server.calls, 0);
      continue;
    }
    ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet, 20000));
    EXPECT_EQ(packet.code, 20131);
    EXPECT_EQ(packet.body.size(), 12u + 4u * 700000u);
    EXPECT_EQ(server.calls, 700000);
  }
  SetWindowsFontServerMaker(nullptr);
  CurrentFontServer = saved;
}

TEST_F(MainWndMessagesTest, SavedFilePiecesAreAppendedAndTheLastClosesTheFile) {
  const std::string path = folder.Path() + "/received.bin";
  answer = path;
  const auto bodies = Encode(R"([
    {"code":20134,"value":41,"texts":["Data","*.bin","Save the log","bin"]},
    {"code":20135,"total":6,"offset":0,"hex":"010203"},
    {"code":20135,"total":6,"offset":0,"hex":"0405","length":-2},
    {"code":20135,"total":6,"offset":0,"hex":"0405","length":3},
    {"code":20135,"total":6,"offset":3,"hex":"040506"},
    {"code":20135,"total":6,"offset":6,"hex":"07"}])");
  ASSERT_EQ(bodies.size(), 6u);
  Dispatch(20134, bodies[0]);
  EXPECT_EQ(dialogs, std::vector<std::string>{"save Save the log"});
  sessiontest::PeerPacket packet;
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet));
  EXPECT_EQ(packet.code, 20209);
  EXPECT_EQ(packet.body, sessiontest::Ints({41}));
  Dispatch(20135, bodies[1]);
  // A negative length and one beyond the body write nothing and end nothing.
  Dispatch(20135, bodies[2]);
  Dispatch(20135, bodies[3]);
  ASSERT_NE(wnd->GetReceivedFile(), nullptr);
  Dispatch(20135, bodies[4]);
  EXPECT_EQ(wnd->GetReceivedFile(), nullptr);
  EXPECT_EQ(kttest::ToHex(ReadFile(path).data(), ReadFile(path).size()), "010203040506");
  // After the last piece, a further one has no file to go to.
  Dispatch(20135, bodies[5]);
  EXPECT_EQ(ReadFile(path).size(), 6u);
}

TEST_F(MainWndMessagesTest, EmptyTransferAndCancelLeaveNoFile) {
  const std::string path = folder.Path() + "/empty.bin";
  answer = path;
  const auto bodies = Encode(R"([
    {"code":20134,"value":1,"texts":["A","*","T","x"]},
    {"code":20135,"total":0,"offset":0,"hex":""},
    {"code":20135,"total":10,"offset":0,"hex":"0102"},
    {"code":21128},
    {"code":20134,"value":2}])");
  ASSERT_EQ(bodies.size(), 5u);
  Dispatch(20134, bodies[0]);
  EXPECT_TRUE(Exists(path));
  Dispatch(20135, bodies[1]);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(wnd->GetReceivedFile(), nullptr);

  Dispatch(20134, bodies[0]);
  Dispatch(20135, bodies[2]);
  ASSERT_NE(wnd->GetReceivedFile(), nullptr);
  Dispatch(21128, bodies[3]);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(wnd->GetReceivedFile(), nullptr);
  // A cancel with nothing being received, a request cut short: nothing happens.
  Dispatch(21128, bodies[3]);
  const size_t asked = dialogs.size();
  Dispatch(20134, bodies[4]);
  EXPECT_EQ(dialogs.size(), asked);
}

TEST_F(MainWndMessagesTest, OpenRequestSendsTheChosenFile) {
  const std::string path = folder.Path() + "/notes.txt";
  std::ofstream(path, std::ios::binary) << "hi";
  answer = path;
  const auto bodies = Encode(R"([{"code":21205,"value":9,"texts":["Text","*.txt","Pick","txt"]}])");
  ASSERT_EQ(bodies.size(), 1u);
  Dispatch(21205, bodies[0]);
  EXPECT_EQ(dialogs, std::vector<std::string>{"open Pick"});
  sessiontest::PeerPacket packet;
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet));
  EXPECT_EQ(packet.code, 20236);
}

TEST_F(MainWndMessagesTest, SessionSettingsDisconnectAndClipboardAnswers) {
  const auto bodies = Encode(R"([
    {"code":20156,"volume":80,"clip_level":30,"title":"Salon \u00e9t\u00e9","font_size":0},
    {"code":20156,"volume":180,"clip_level":-5,"title":"Kitchen","wide":true},
    {"code":21148,"surface":12,"sub_code":2},
    {"code":21148,"surface":13,"sub_code":0},
    {"code":20150}])");
  ASSERT_EQ(bodies.size(), 5u);
  Dispatch(20156, bodies[0]);
  EXPECT_EQ(wnd->GetVolume(), 80);
  EXPECT_EQ(wnd->GetClipLevel(), 30);
  EXPECT_EQ(wnd->GetWindowTitle(), "Salon \xc3\xa9t\xc3\xa9");
  Dispatch(20156, bodies[1]);
  EXPECT_EQ(wnd->GetVolume(), 100);
  EXPECT_EQ(wnd->GetClipLevel(), 0);
  EXPECT_EQ(wnd->GetWindowTitle(), "Kitchen");
  // Another sub-code, and a text missing: answered with 0 in both cases.
  Dispatch(21148, bodies[2]);
  EXPECT_EQ(NextAnswer(), "20185: 12 21149 0");
  Dispatch(21148, bodies[3]);
  EXPECT_EQ(NextAnswer(), "20185: 13 21149 0");
  // The disconnect runs on the UI thread: the user's mark and a closed session.
  EXPECT_EQ(wnd->GetRunState() & MainWndRun::kUserDisconnected, 0u);
  Dispatch(20150, bodies[4]);
  EXPECT_NE(wnd->GetRunState() & MainWndRun::kUserDisconnected, 0u);
  sessiontest::PeerPacket packet;
  EXPECT_FALSE(sessiontest::PeerReadPacket(pair.peer, &packet, 1000));
}

// A link loss drops the page and the question shown on it: the window forgets the question,
// and the next 14043 shows a new one without touching the deleted one.
TEST_F(MainWndMessagesTest, ALinkLossTakesTheRemoteAccessQuestionWithThePage) {
  const auto bodies = Encode(R"([{"code":14043,"value":12}])");
  ASSERT_EQ(bodies.size(), 1u);
  Dispatch(14043, bodies[0]);
  ASSERT_NE(wnd->GetRemoteAccessDialog(), nullptr);
  wnd->OnLinkStateChanged(0);
  EXPECT_EQ(wnd->GetRemoteAccessDialog(), nullptr);
  g_pGraphicStore->FlushDeferredDeletes();
  Dispatch(14043, bodies[0]);
  CSurf* question = wnd->GetRemoteAccessDialog();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->GetParent(), wnd.get());
}

// 14043 below 150: the question; Ok resets the remote access (14050 answered, then 8184)
// on a worker and shows the message, whose Ok does it again; Cancel takes it away.
TEST_F(MainWndMessagesTest, RemoteAccessErrorAsksThenResetsAndReboots) {
  const auto bodies = Encode(R"([{"code":14043,"value":150},{"code":14043,"value":149}])");
  ASSERT_EQ(bodies.size(), 2u);
  Dispatch(14043, bodies[0]);
  EXPECT_EQ(wnd->GetRemoteAccessDialog(), nullptr);
  Dispatch(14043, bodies[1]);
  CSurf* question = wnd->GetRemoteAccessDialog();
  ASSERT_NE(question, nullptr);
  EXPECT_NE(dynamic_cast<CConfirmDialog*>(question), nullptr);
  EXPECT_EQ(question->GetParent(), wnd.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the question's Ok" : "the message's Ok");
    CSurf* shown = wnd->GetRemoteAccessDialog();
    wnd->OnRemoteAccessAnswer(true);
    EXPECT_EQ(wnd->GetRemoteAccessDialog(), nullptr);
    EXPECT_NE(shown->GetNodeFlags() & SurfNode::kDeletePending, 0u) << "deleted after its fade";
    sessiontest::PeerPacket reset;
    ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &reset));
    bool ok = false;
    EXPECT_EQ(kttest::RunPythonScriptServed(kTool, {"decode"},
                                         "14050 " + kttest::ToHex(reset.body.data(), reset.body.size()), &ok),
              "/KARV/CONFIG/servers.txt\n");
    // The reply to the query's sink; the reboot follows it.
    ASSERT_TRUE(pair.PeerSend(sessiontest::Packet(reset.sink, 14051, sessiontest::Ints({1}))));
    EXPECT_EQ(NextAnswer(), "8184: reboot");
    for (int i = 0; i < 500 && wnd->GetRemoteAccessDialog() == nullptr; ++i) {
      wnd->RunMainThreadProcs();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(wnd->GetRemoteAccessDialog(), nullptr);
    EXPECT_NE(dynamic_cast<CMessageDialog*>(wnd->GetRemoteAccessDialog()), nullptr);
    EXPECT_FALSE(wnd->IsRemoteAccessConfirm());
    wnd->StopRemoteAccessWork();
  }
  wnd->OnRemoteAccessAnswer(false);
  EXPECT_EQ(wnd->GetRemoteAccessDialog(), nullptr);
  EXPECT_EQ(NextAnswer(300), "none");
}

// Frames of a real relayed stream (the stream peer on loopback, opened as 21222 opens it):
// 20125 handled at once gets no 20203, its copy queued in mode 1 gets one; the volume
// (20139) and the clipboard (21148, which would be answered) are dropped in both modes.
TEST_F(MainWndMessagesTest, RelayedStreamFramesAnswerOnlyQueuedContentUpdates) {
  const std::string frames = "expect:20245,send:20125:0700000000000000,send:20139:0500000000000000,"
                             "send:21148:090000000000000000000000,msg:20245";
  relaytest::RelayedStreams streams(wnd->GetStreamPool(), frames);
  ASSERT_TRUE(streams.Ready());
  for (int mode : {0, 1}) {
    CKTMSG setMode(0, 20151, 0, 0);
    setMode.WriteI32(mode);
    setMode.Rewind();
    wnd->OnMessage(&setMode);
    const relaytest::StreamAnswers answers =
        streams.Play(mode == 0 ? "cam-a" : "cam-b", pair.peer, mode == 0 ? 1500 : 2500);
    EXPECT_FALSE(answers.Has(20185)) << "the clipboard of a relayed stream is not answered";
    EXPECT_EQ(answers.Updated(), mode == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{7})
        << "mode " << mode;
    EXPECT_EQ(wnd->GetVolume(), 50) << "mode " << mode;
  }
  const std::string log = streams.Finish();
  EXPECT_NE(log.find("OPEN role=1 id=cam-b"), std::string::npos) << log;
}

// ---- sound and audio output, played into the in-process wave device

std::string Hex16(const std::vector<int16_t>& samples) {
  return kttest::ToHex(samples.data(), samples.size() * 2);
}

// What the device played from its first non-zero sample on (it may run before the first write).
std::vector<int16_t> Played(kttest::FakeWaveBackend& fake, int samples = 8 * 4096) {
  std::vector<uint8_t> bytes = fake.Play(samples * 2);
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  auto first = std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; });
  return std::vector<int16_t>(first, out.end());
}

class MainWndSoundTest : public MainWndMessagesTest {
 protected:
  void SetUp() override {
    MainWndMessagesTest::SetUp();
    SetClientAudioPlayer(&player);
  }
  void TearDown() override {
    SetClientAudioPlayer(nullptr);
    MainWndMessagesTest::TearDown();
  }
  void Send(const std::string& json) {
    const auto bodies = Encode("[" + json + "]");
    ASSERT_EQ(bodies.size(), 1u) << json;
    const size_t at = json.find("\"code\":");
    Dispatch(static_cast<uint16_t>(std::stoi(json.substr(at + 7))), bodies[0]);
  }
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
};

TEST_F(MainWndSoundTest, PCMAndMuLawSamplesReachTheDeviceExactly) {
  Send(R"({"code":20139,"volume":100})");
  Send(R"({"code":20129,"channels":1,"bits":16,"rate":48000})");
  ASSERT_TRUE(fake.IsOpen(platform::WaveDirection::Output));
  platform::WaveFormat format;
  ASSERT_TRUE(wnd->GetAudioFormat(&format));
  EXPECT_EQ(format.blockAlign, 2);
  std::vector<int16_t> ramp(960);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(7 + 31 * i);
  Send(R"({"code":6004,"hex":")" + Hex16(ramp) + R"("})");
  std::vector<int16_t> played = Played(fake);
  ASSERT_GE(played.size(), ramp.size());
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), played.begin()));

  // Lengths and counts negative or beyond the body: nothing is written.
  for (const char* bad : {R"({"code":6004,"hex":"01000200","length":-2})",
                          R"({"code":6004,"hex":"01000200","length":6})",
                          R"({"code":6006,"hex":"0102","count":-1})",
                          R"({"code":6006,"hex":"0102","length":3})"}) {
    Send(bad);
    EXPECT_TRUE(Played(fake).empty()) << bad;
  }

  // Mu-law against ffmpeg's decoder of the same bytes (0x7F and 0xFF decode to 0: left out).
  std::vector<uint8_t> codes;
  for (int c = 0; c < 256; ++c) {
    if (c != 0x7F && c != 0xFF) codes.push_back(static_cast<uint8_t>(c));
  }
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::string in = folder.File("codes.ulaw");
  const std::string out = folder.File("codes.s16");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(codes.data()), codes.size());
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f mulaw -ar 48000 -ac 1 -i " + in + " -f s16le " + out).c_str()), 0);
  const std::string decoded = ReadFile(out);
  ASSERT_EQ(decoded.size(), 2 * codes.size());
  Send(R"({"code":6006,"hex":")" + kttest::ToHex(codes.data(), codes.size()) + R"("})");
  played = Played(fake);
  ASSERT_GE(played.size(), codes.size());
  EXPECT_EQ(kttest::ToHex(played.data(), 2 * codes.size()), kttest::ToHex(decoded.data(), decoded.size()));
}

TEST_F(MainWndSoundTest, VolumeReachesTheDeviceWithTheNextSamples) {
  Send(R"({"code":20129})");
  Send(R"({"code":20139,"volume":40})");
  EXPECT_EQ(platform::WaveGetVolume(0), 0x66666666u);
  // 20156 stores the volume; the device hears of it with the next samples.
  Send(R"({"code":20156,"volume":100,"clip_level":20,"title":"t"})");
  EXPECT_EQ(platform::WaveGetVolume(0), 0x66666666u);
  Send(R"({"code":6004,"hex":"01000100"})");
  EXPECT_EQ(platform::WaveGetVolume(0), 0xFFFFFFFFu);
  // 5511 opens with the clip level, 5067 with the volume; a record cut short or not PCM does nothing.
  Send(R"({"code":5511,"rate":8000,"total":100})");
  EXPECT_EQ(platform::WaveGetVolume(0), 0x33333333u);
  Send(R"({"code":5067,"rate":8000,"total":100,"offset":4})");
  EXPECT_EQ(platform::WaveGetVolume(0), 0xFFFFFFFFu);
  Send(R"({"code":20139,"volume":40})");
  for (const char* bad : {R"({"code":5511,"record_bytes":12})", R"({"code":5067,"tag":3})"}) {
    Send(bad);
    EXPECT_EQ(platform::WaveGetVolume(0), 0x66666666u) << bad;
  }
  platform::WaveSetVolume(0, 0xFFFFFFFF);
}

TEST_F(MainWndSoundTest, BlocksGoInEighthSecondPiecesAndNeedAFormat) {
  Send(R"({"code":20139,"volume":100})");
  std::vector<int16_t> ramp(15000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(1 + i % 3000);
  const std::string block = R"({"code":5013,"hex":")" + Hex16(ramp) + R"("})";
  // No output format yet: dropped.
  Send(block);
  EXPECT_TRUE(Played(fake).empty());
  // A format of rate 0 makes pieces of 0 bytes: the smallest piece is a word, and the
  // player refuses the first, so the message ends.
  Send(R"({"code":20129,"rate":0})");
  Send(block);
  EXPECT_TRUE(Played(fake).empty());
  Send(R"({"code":20129,"channels":1,"bits":16,"rate":48000})");
  Send(block);
  std::vector<int16_t> played = Played(fake, 40000);
  ASSERT_GE(played.size(), ramp.size());
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), played.begin()));
}

TEST_F(MainWndSoundTest, SlotsTakeCheckedClipsAndTheCacheKeepsThemOverARestart) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::string wav = folder.File("tone.wav");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=0.05 -ar 48000 "
                         "-ac 1 -c:a pcm_s16le -bitexact " + wav).c_str()), 0);
  const std::string path = R"("path":")" + wav + R"(")";
  Send(R"({"code":20159,"slot":3,)" + path + "}");
  EXPECT_EQ(wnd->SoundSlotLength(3), 4800u);
  // Slot 16, a length above 1,000,000, one beyond the body, a negative one: nothing.
  for (const char* bad : {R"({"code":20159,"slot":16,"hex":"00"})",
                          R"({"code":20159,"slot":-1,"hex":"00"})",
                          R"({"code":20159,"slot":4,"hex":"00","length":1000001})",
                          R"({"code":20159,"slot":4,"hex":"00","length":2})",
                          R"({"code":20159,"slot":4,"hex":"00","length":-1})",
                          R"({"code":20164,"slot":4,"hex":"00","length":-1,"id":"00"})"}) {
    Send(bad);
    EXPECT_FALSE(wnd->HasSoundSlot(4)) << bad;
  }
  // Length 0: the slot gets an empty clip.
  Send(R"({"code":20159,"slot":4,"hex":""})");
  EXPECT_TRUE(wnd->HasSoundSlot(4));
  EXPECT_EQ(wnd->SoundSlotLength(4), 0u);

  // Playing slot 3 puts the tone on the device.
  Send(R"({"code":20139,"volume":100})");
  Send(R"({"code":20160,"slot":3,"mix":100})");
  std::vector<int16_t> played;
  for (int i = 0; i < 100 && played.size() < 2400; ++i) {
    std::vector<int16_t> more = Played(fake, 4800);
    played.insert(played.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::count_if(played.begin(), played.end(), [](int16_t v) { return v > 1000 || v < -1000; }),
            1000);
  Send(R"({"code":20187,"slot":3})");

  // 20164 keeps the bytes under the id that follows them; a new window finds them (20163).
  const std::string id = "0123456789abcdef0123456789ABCDEF";
  Send(R"({"code":20164,"slot":2,"id":")" + id + R"(",)" + path + "}");
  EXPECT_EQ(wnd->SoundSlotLength(2), 4800u);
  uint8_t hash[16];
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<uint8_t>(std::stoi(id.substr(2 * i, 2), nullptr, 16));
  const std::string cached = wnd->GetResourceManager()->MakeFileName(hash);
  EXPECT_TRUE(Exists(cached)) << cached;
  wnd.reset();
  const CKTRect rect(0, 0, 320, 240);
  wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  EXPECT_FALSE(wnd->HasSoundSlot(5));
  Send(R"({"code":20163,"slot":5,"id":")" + id + R"("})");
  EXPECT_EQ(wnd->SoundSlotLength(5), 4800u);
  // An unknown id and slot 16 leave the slots as they are.
  Send(R"({"code":20163,"slot":5,"id":"ffffffffffffffffffffffffffffffff"})");
  EXPECT_EQ(wnd->SoundSlotLength(5), 4800u);
  Send(R"({"code":20163,"slot":16,"id":")" + id + R"("})");
  std::remove(cached.c_str());
}

TEST_F(MainWndSoundTest, TheKeyClickPlaysTheLoadedClip) {
  EXPECT_FALSE(wnd->HasClickClip());
  wnd->PlayClickSound();  // nothing loaded: nothing plays
  std::vector<int16_t> click(480, 5000);
  // A RIFF image made here by hand: 48 kHz mono 16-bit, 480 samples.
  std::string image = "RIFF";
  auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) image += static_cast<char>(v >> (8 * i)); };
  auto le16 = [&](uint16_t v) { image += static_cast<char>(v); image += static_cast<char>(v >> 8); };
  le32(36 + 960);
  image += "WAVEfmt ";
  le32(16); le16(1); le16(1); le32(48000); le32(96000); le16(2); le16(16);
  image += "data";
  le32(960);
  image.append(reinterpret_cast<const char*>(click.data()), 960);
  Send(R"({"code":20128,"mix":100,"hex":"01","length":5})");
  EXPECT_FALSE(wnd->HasClickClip());
  Send(R"({"code":20128,"mix":100,"hex":")" + kttest::ToHex(image.data(), image.size()) + R"("})");
  EXPECT_TRUE(wnd->HasClickClip());
  Send(R"({"code":20139,"volume":100})");
  Send(R"({"code":21211})");
  std::vector<int16_t> played;
  for (int i = 0; i < 100 && played.size() < 480; ++i) {
    std::vector<int16_t> more = Played(fake, 960);
    played.insert(played.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::count(played.begin(), played.end(), 5000), 400);

  // The dispatcher replaces the clip while the UI thread clicks: the swap and the click
  // share a lock (the sanitizer would see a clip freed under the click).
  const auto bodies = Encode(R"([{"code":20128,"mix":100,"hex":")" +
                             kttest::ToHex(image.data(), image.size()) + R"("}])");
  ASSERT_EQ(bodies.size(), 1u);
  CKTMSG reload(0, 20128, static_cast<int>(bodies[0].size()), 0);
  reload.WriteBytes(bodies[0].data(), static_cast<int>(bodies[0].size()));
  std::atomic<bool> stop{false};
  std::thread clicker([&] {
    while (!stop) wnd->PlayClickSound();
  });
  for (int i = 0; i < 300; ++i) wnd->DispatchMessage(&reload);
  stop = true;
  clicker.join();
  EXPECT_TRUE(wnd->HasClickClip());
}

}  // namespace

// ---- sound messages at SDL's disk audio driver
//
// SDL picks its audio driver once a process: each case runs this program again with
// SDL_AUDIODRIVER=disk, the output (48 kHz) going to a file and the microphone read from
// one; the inner case dispatches the controller's messages and checks the answers, the
// outer one measures the output file.

namespace {

constexpr uint16_t kStreamStartCode = 31001, kStreamDataCode = 31002, kStreamStopCode = 31003;

class MainWndDiskSoundInner : public MainWndMessagesTest {
 protected:
  void SetUp() override {
    MainWndMessagesTest::SetUp();
    ASSERT_TRUE(player.HasDevice()) << "no disk audio device";
    SetClientAudioPlayer(&player);
  }
  void TearDown() override {
    SetClientAudioPlayer(nullptr);
    MainWndMessagesTest::TearDown();
  }
  void Send(const std::string& json) {
    const auto bodies = Encode("[" + json + "]");
    ASSERT_EQ(bodies.size(), 1u);
    const std::string code = json.substr(json.find("\"code\":") + 7, 5);
    Dispatch(static_cast<uint16_t>(std::stoi(code)), bodies[0]);
  }
  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }

  void Mp3ClipsAndARemovedOne() {
    // Two clips queued, the second removed before its turn: one report, the first's.
    const auto bodies = Encode(R"([{"code":20171,"path":")" + Env("KT_DISK_SOUND_LOW") +
                               R"(","c":77,"clip_id":5},{"code":20171,"path":")" + Env("KT_DISK_SOUND_HIGH") +
                               R"(","c":78,"clip_id":6},{"code":20199,"clip_id":6}])");
    ASSERT_EQ(bodies.size(), 3u);
    Dispatch(20171, bodies[0]);
    Dispatch(20171, bodies[1]);
    Dispatch(20199, bodies[2]);
    EXPECT_EQ(NextAnswer(10000), "20188: played 77 5");
    EXPECT_EQ(NextAnswer(2000), "none") << "the removed clip never plays";
    // What the player still holds drains into the file before it closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  void Tones() {
    Send(R"({"code":21144,"segments":[[1000,500,50,50]]})");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(NextAnswer(200), "none") << "tones are not reported";
  }
  void MicrophoneStream() {
    Send(R"({"code":20141,"stream":9,"start_code":31001,"data_code":31002,"stop_code":31003,"seconds":10})");
    sessiontest::PeerPacket start;
    ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &start, 3000));
    ASSERT_EQ(start.code, kStreamStartCode);
    ASSERT_GE(start.body.size(), 4u + 18u);
    int32_t words[2];
    std::memcpy(words, start.body.data(), 8);
    EXPECT_EQ(words[0], 9) << "the stream id";
    // The format record: PCM, one channel, 11025 Hz, 16 bits.
    uint16_t tag, channels, bits;
    uint32_t rate;
    std::memcpy(&tag, &start.body[4], 2);
    std::memcpy(&channels, &start.body[6], 2);
    std::memcpy(&rate, &start.body[8], 4);
    std::memcpy(&bits, &start.body[18], 2);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 11025u);
    EXPECT_EQ(bits, 16);
    // The pump thread's passes hand the captured blocks on (Service), as in the program.
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
      while (pumping) {
        player.Service();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    struct Join {
      std::atomic<bool>& flag;
      std::thread& thread;
      ~Join() {
        flag = false;
        thread.join();
      }
    } join{pumping, pump};
    std::string captured;
    sessiontest::PeerPacket packet;
    while (captured.size() < 22050 && sessiontest::PeerReadPacket(pair.peer, &packet, 3000)) {
      ASSERT_EQ(packet.code, kStreamDataCode);
      ASSERT_GE(packet.body.size(), 8u);
      std::memcpy(words, packet.body.data(), 8);
      ASSERT_EQ(words[0], 9);
      ASSERT_GE(words[1], 0);
      ASSERT_LE(8u + static_cast<size_t>(words[1]), packet.body.size());
      captured.append(reinterpret_cast<const char*>(&packet.body[8]), static_cast<size_t>(words[1]));
    }
    ASSERT_GE(captured.size(), 22050u) << "a second of the microphone";
    Send(R"({"code":20142})");
    // What was captured before the stop still comes, then the stop, then nothing.
    bool stopped = false;
    while (!stopped && sessiontest::PeerReadPacket(pair.peer, &packet, 3000)) {
      if (packet.code == kStreamStopCode) {
        EXPECT_EQ(packet.body, sessiontest::Ints({9}));
        stopped = true;
      } else {
        ASSERT_EQ(packet.code, kStreamDataCode);
        std::memcpy(words, packet.body.data(), 8);
        captured.append(reinterpret_cast<const char*>(&packet.body[8]), static_cast<size_t>(words[1]));
      }
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(NextAnswer(500), "none");
    // The microphone's samples arrive exactly, from the file's first on.
    const std::string input = ReadFile(Env("KT_DISK_SOUND_IN"));
    const size_t compared = std::min(input.size(), captured.size());
    ASSERT_GE(compared, 22050u);
    EXPECT_TRUE(input.compare(0, compared, captured, 0, compared) == 0) << "captured bytes differ from the input";
  }

  CClientAudioPlayer player;
};

const bool kDiskSoundInnerRegistered = [] {
  const char* which = std::getenv("KT_DISK_SOUND_CASE");
  if (which == nullptr) return false;
  class Inner : public MainWndDiskSoundInner {
   public:
    void TestBody() override {
      const std::string name = std::getenv("KT_DISK_SOUND_CASE");
      if (name == "mp3") Mp3ClipsAndARemovedOne();
      if (name == "tones") Tones();
      if (name == "stream") MicrophoneStream();
    }
  };
  ::testing::RegisterTest("MainWndDiskSoundInner", which, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> MainWndMessagesTest* { return new Inner(); });
  return true;
}();

// Runs the inner case `which` with the disk driver; its output file is `out`.
void RunDiskCase(const std::string& which, const std::string& out, const std::string& extraEnv) {
  std::string output;
  ASSERT_TRUE(kttest::RunThisProgramAgain("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out + "' KT_DISK_SOUND_CASE=" +
                                              which + " " + extraEnv,
                                          "MainWndDiskSoundInner." + which, &output))
      << output;
}

// "<peak Hz>" of the output and the number of its loud 10 ms blocks (above 5 % of full scale).
void Measure(const std::string& out, double* hz, int* loud) {
  bool ok = false;
  const std::string spectrum = kttest::RunPython("tools/oracles/sound_tools.py", {"spectrum", out, "48000"}, &ok);
  ASSERT_TRUE(ok) << spectrum;
  *hz = std::stod(spectrum);
  const std::string levels = kttest::RunPython("tools/oracles/sound_tools.py", {"peak_levels", out, "960"}, &ok);
  ASSERT_TRUE(ok) << levels;
  std::istringstream stream(levels);
  int level = 0;
  *loud = 0;
  while (stream >> level) *loud += level > 5 ? 1 : 0;
}

void MakeSineMp3(const std::string& path, int hz, double seconds) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                              ":duration=" + std::to_string(seconds) +
                              ":sample_rate=44100 -c:a libmp3lame -b:a 128k -ac 1 '" + path + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "ffmpeg (Debian package ffmpeg) could not make " << path;
}

TEST(MainWndDiskSound, QueuedMp3ClipsPlayAndReportButARemovedOneNeither) {
  kttest::TempDir work;
  ASSERT_NO_FATAL_FAILURE(MakeSineMp3(work.File("low.mp3"), 440, 0.6));
  ASSERT_NO_FATAL_FAILURE(MakeSineMp3(work.File("high.mp3"), 1500, 0.6));
  const std::string out = work.File("played48.raw");
  ASSERT_NO_FATAL_FAILURE(RunDiskCase("mp3", out, "KT_DISK_SOUND_LOW='" + work.File("low.mp3") +
                                                      "' KT_DISK_SOUND_HIGH='" + work.File("high.mp3") + "'"));
  double hz = 0;
  int loud = 0;
  ASSERT_NO_FATAL_FAILURE(Measure(out, &hz, &loud));
  const double bin = 48000.0 / (static_cast<double>(std::ifstream(out, std::ios::binary | std::ios::ate).tellg()) / 2);
  EXPECT_NEAR(hz, 440, 2 * bin + 1) << "the first clip's tone, not the removed one's";
  EXPECT_NEAR(loud * 10, 600, 120) << "ms of tone: one clip";
}

TEST(MainWndDiskSound, ATone21144PlaysItsFrequencyForItsDuration) {
  kttest::TempDir work;
  const std::string out = work.File("played48.raw");
  ASSERT_NO_FATAL_FAILURE(RunDiskCase("tones", out, ""));
  double hz = 0;
  int loud = 0;
  ASSERT_NO_FATAL_FAILURE(Measure(out, &hz, &loud));
  const double bin = 48000.0 / (static_cast<double>(std::ifstream(out, std::ios::binary | std::ios::ate).tellg()) / 2);
  EXPECT_NEAR(hz, 1000, 2 * bin + 1);
  EXPECT_NEAR(loud * 10, 500, 60) << "ms of tone";
}

TEST(MainWndDiskSound, TheMicrophoneStreamSendsItsSamplesExactlyUntil20142) {
  kttest::TempDir work;
  // Thirty seconds of a pattern no silence or ramp repeats: what the capture reads.
  std::string input(30 * 22050, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < input.size(); ++i) {
    state = state * 1103515245u + 12345u;
    input[i] = static_cast<char>(state >> 24);
  }
  std::ofstream(work.File("mic.raw"), std::ios::binary) << input;
  ASSERT_NO_FATAL_FAILURE(RunDiskCase("stream", work.File("played48.raw"),
                                      "SDL_DISKAUDIOFILEIN='" + work.File("mic.raw") + "' KT_DISK_SOUND_IN='" +
                                          work.File("mic.raw") + "'"));
}

}  // namespace
