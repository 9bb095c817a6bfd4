// The configurator's rows of the code table at the controller's end of a loopback session:
// local device requests on the message worker whatever the mode, the file requests and the
// tunnel handed to the local services (recording fakes here), web addresses through a
// recording xdg-open on PATH, the clock query against Python's clock, the system settings'
// volumes and title, the quiet codes, and relayed frames refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "graphstore.h"
#include "lumoconnection.h"
#include "ktmsg.h"
#include "local_services.h"
#include "mainwnd.h"
#include "python_peer.h"
#include "sound_rows.h"
#include "relayed_stream.h"
#include "turn_stream.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "viewer_test_env.h"

namespace {

// What the fake local services were handed.
struct Recorded {
  std::mutex mutex;
  std::vector<int32_t> localRequests;
  std::vector<std::thread::id> localThreads;
  std::vector<std::vector<std::string>> fileRequests;  // "save"/"open", id, the strings
  std::vector<std::string> tunnels;
  int tunnelPort = 0;
};
Recorded* g_recorded = nullptr;

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  copy.EncodeUTF8();
  return copy.GetNarrow();
}

void FakeLocalRequest(CMainWnd*, CKTMSG* msg) {
  std::lock_guard<std::mutex> hold(g_recorded->mutex);
  g_recorded->localRequests.push_back(msg->ReadI32());
  g_recorded->localThreads.push_back(std::this_thread::get_id());
}
void RecordFile(const char* kind, StringQuintet* request) {
  std::unique_ptr<StringQuintet> owned(request);
  std::lock_guard<std::mutex> hold(g_recorded->mutex);
  g_recorded->fileRequests.push_back(
      {kind, std::to_string(owned->requesterId), Narrow(owned->description),
       Narrow(owned->pattern), Narrow(owned->title), Narrow(owned->defaultExtension),
       Narrow(owned->fileName)});
}
void FakeSave(CMainWnd*, StringQuintet* request) { RecordFile("save", request); }
void FakeOpen(CMainWnd*, StringQuintet* request) { RecordFile("open", request); }
int FakeTunnel(const CKTString& system, uint32_t address, uint16_t port) {
  std::lock_guard<std::mutex> hold(g_recorded->mutex);
  g_recorded->tunnels.push_back(Narrow(system) + " " + std::to_string(address) + " " +
                                std::to_string(port));
  return g_recorded->tunnelPort;
}

class QuilletDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    g_recorded = &recorded;
    QuilletLocalServices services;
    services.HandleLocalDeviceRequest = FakeLocalRequest;
    services.StartFileSave = FakeSave;
    services.StartFileOpen = FakeOpen;
    services.GetTunnel = FakeTunnel;
    SetLocalServiceHooks(services);
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
    // A recording xdg-open first on PATH: what the program would hand the browser.
    binFolder = platform::AppDataFolder() + "/bin";
    mkdir(binFolder.c_str(), 0700);
    opened = binFolder + "/opened.txt";
    std::remove(opened.c_str());
    const std::string script = binFolder + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    chmod(script.c_str(), 0700);
    oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (binFolder + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    wnd.reset();
    store.reset();
    SetLocalServiceHooks(QuilletLocalServices());
    g_recorded = nullptr;
    setenv("PATH", oldPath.c_str(), 1);
    ClearShellServices();
  }

  void Take(CKTMSG& msg, bool relayed = false) {
    msg.Rewind();
    msg.SetRelayed(relayed);
    wnd->OnMessage(&msg);
  }
  void SetMode(int mode) {
    CKTMSG msg(0, 20151, 0, 0);
    msg.WriteI32(mode);
    Take(msg);
  }
  std::vector<sessiontest::PeerPacket> Read(int timeoutMs = 300) {
    std::vector<sessiontest::PeerPacket> out;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, timeoutMs)) out.push_back(packet);
    return out;
  }
  // The addresses the recording xdg-open was started with, waiting up to a second.
  std::vector<std::string> Opened(size_t expected) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      lines.clear();
      std::ifstream in(opened);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  Recorded recorded;
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  std::string binFolder;
  std::string opened;
  std::string oldPath;
};

int32_t I32At(const std::vector<unsigned char>& body, size_t at) {
  return static_cast<int32_t>(body[at] | body[at + 1] << 8 | body[at + 2] << 16 |
                              static_cast<uint32_t>(body[at + 3]) << 24);
}
int U16At(const std::vector<unsigned char>& body, size_t at) { return body[at] | body[at + 1] << 8; }

TEST_F(QuilletDispatchTest, LocalRequestsRunOnTheWorkerInBothModes) {
  for (int mode : {0, 1}) {
    SetMode(mode);
    CKTMSG request(0, 21127, 0, 0);
    request.WriteI32(10 + mode);
    Take(request);
  }
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> hold(recorded.mutex);
      if (recorded.localRequests.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> hold(recorded.mutex);
  ASSERT_EQ(recorded.localRequests, (std::vector<int32_t>{10, 11}));
  for (std::thread::id thread : recorded.localThreads) {
    EXPECT_NE(thread, std::this_thread::get_id()) << "never on the session thread";
  }
}

TEST_F(QuilletDispatchTest, FileRequestsAndTheTunnelGoToTheLocalServices) {
  CKTMSG save(0, 20134, 0, 0);
  save.WriteI32(41);
  for (const char* s : {"Backups", "*.kbk", "Save backup", "kbk", "house.kbk"}) save.WriteString(CKTString(s));
  Take(save);
  CKTMSG open(0, 21205, 0, 0);
  open.WriteI32(42);
  for (const char* s : {"Firmware", "*.bin", "Choose firmware", "bin"}) open.WriteString(CKTString(s));
  Take(open);
  CKTMSG shortOpen(0, 21205, 0, 0);
  shortOpen.WriteI32(43);
  shortOpen.WriteString(CKTString("only one"));
  Take(shortOpen);
  recorded.tunnelPort = 50123;
  CKTMSG tunnel(0, 20247, 0, 0);
  tunnel.WriteString(CKTString("SYS-7"));
  tunnel.WriteI32(0x0A000002);
  tunnel.WriteI32(0x10050);  // the port is its low 16 bits
  Take(tunnel);
  recorded.tunnelPort = 0;  // no tunnel: nothing opened
  Take(tunnel);
  {
    std::lock_guard<std::mutex> hold(recorded.mutex);
    ASSERT_EQ(recorded.fileRequests.size(), 2u) << "the short request is dropped";
    EXPECT_EQ(recorded.fileRequests[0],
              (std::vector<std::string>{"save", "41", "Backups", "*.kbk", "Save backup", "kbk",
                                        "house.kbk"}));
    EXPECT_EQ(recorded.fileRequests[1], (std::vector<std::string>{"open", "42", "Firmware", "*.bin",
                                                                  "Choose firmware", "bin", ""}));
    EXPECT_EQ(recorded.tunnels, (std::vector<std::string>{"SYS-7 167772162 80", "SYS-7 167772162 80"}));
  }
  EXPECT_EQ(Opened(1), (std::vector<std::string>{"http://127.0.0.1:50123"}));
}

TEST_F(QuilletDispatchTest, OnlyWebAddressesAreOpened) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "http://a b",
                          "https://example.invalid/x?y=1"}) {
    CKTMSG msg(0, 20226, 0, 0);
    msg.WriteString(CKTString(url));
    Take(msg);
  }
  EXPECT_EQ(Opened(1), (std::vector<std::string>{"https://example.invalid/x?y=1"}));
}

// The answer is 20185 {id, 31, 0} and eight 16-bit fields; Python's clock (weekday():
// Monday 0) says the same within a second.
TEST_F(QuilletDispatchTest, ClockQueryAnswersWithTheLocalTime) {
  CKTMSG query(0, 21129, 0, 0);
  query.WriteI32(3131);
  Take(query);
  const std::vector<sessiontest::PeerPacket> sent = Read();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].code, 20185);
  ASSERT_EQ(sent[0].body.size(), 28u);
  EXPECT_EQ(I32At(sent[0].body, 0), 3131);
  EXPECT_EQ(I32At(sent[0].body, 4), 31);
  EXPECT_EQ(I32At(sent[0].body, 8), 0);
  int fields[8];
  for (int i = 0; i < 8; ++i) fields[i] = U16At(sent[0].body, 12 + 2 * i);
  // Python's calendar of this instant (seconds since the epoch), computed on its own.
  const long long instant = static_cast<long long>(std::time(nullptr));
  const std::string command =
      "python3 -c 'import datetime,sys; t=datetime.datetime.fromtimestamp(" +
      std::to_string(instant) +
      "); sys.stdout.write(\"%d %d %d %d %d %d %d\" % (t.year, t.month, t.weekday(), t.day, "
      "t.hour, t.minute, t.second))'";
  FILE* python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr) << "python3 (package python3) is needed";
  int expected[7] = {};
  const int got = std::fscanf(python, "%d %d %d %d %d %d %d", &expected[0], &expected[1],
                              &expected[2], &expected[3], &expected[4], &expected[5], &expected[6]);
  pclose(python);
  ASSERT_EQ(got, 7) << "python3 (package python3) did not answer";
  const auto secondsOf = [](const int* hms) { return hms[0] * 3600 + hms[1] * 60 + hms[2]; };
  EXPECT_EQ(fields[0], expected[0]);
  EXPECT_EQ(fields[1], expected[1]);
  EXPECT_EQ(fields[2], expected[2]) << "day of week, Monday 0";
  EXPECT_EQ(fields[3], expected[3]);
  EXPECT_LE(std::abs(secondsOf(&expected[4]) - secondsOf(&fields[4])), 1);
  EXPECT_LT(fields[7], 1000);
}

TEST_F(QuilletDispatchTest, SystemSettingsStoreVolumesAndTitle) {
  CKTMSG settings(0, 20156, 0, 0);
  settings.WriteI32(35);
  settings.WriteI32(140);
  settings.WriteString(CKTString(u"Villa S\u00FCd"));
  settings.WriteI32(0);
  settings.WriteString(CKTString("../evil.ttf"));
  settings.WriteI32(1234);
  Take(settings);
  EXPECT_EQ(wnd->GetVolume(0), 35);
  EXPECT_EQ(wnd->GetSecondVolume(), 100) << "clamped";
  EXPECT_EQ(wnd->GetControllerTitle(), "Villa S\xC3\xBC" "d");
  CKTMSG cut(0, 20156, 0, 0);
  cut.WriteI32(20);
  Take(cut);
  EXPECT_EQ(wnd->GetVolume(0), 35) << "a body ending early changes nothing";
  EXPECT_TRUE(Read().empty()) << "a font name with a folder starts no download";
}

// Every configurator row refuses a relayed frame, in both modes, before it is queued.
TEST_F(QuilletDispatchTest, RelayedFramesReachNoConfiguratorRow) {
  for (int mode : {0, 1}) {
    SetMode(mode);
    for (uint16_t code : {21127, 20134, 21205, 20226, 20247, 21129, 20156, 20139, 20159, 6004}) {
      CKTMSG msg(0, code, 0, 0);
      msg.WriteI32(5);
      msg.WriteI32(5);
      Take(msg, /*relayed=*/true);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Read().empty());
  std::lock_guard<std::mutex> hold(recorded.mutex);
  EXPECT_TRUE(recorded.localRequests.empty());
  EXPECT_TRUE(recorded.fileRequests.empty());
  EXPECT_EQ(wnd->GetVolume(0), 50);
  EXPECT_FALSE(wnd->GetSoundState()->HasSlot(5));
}

// Frames of a real relayed stream (the stream peer on loopback, opened as 21222 opens it):
// 20125 handled at once is applied without 20203; queued in mode 1 its copy has lost the
// mark and is answered; the volume (20139) and the clock query (21129) are dropped in both
// modes.
TEST_F(QuilletDispatchTest, RelayedStreamFramesAnswerOnlyQueuedContentUpdates) {
  const std::string frames = "expect:20245,send:20125:0700000000000000,send:20139:0500000000000000,"
                             "send:21129:09000000,msg:20245";
  relaytest::RelayedStreams streams(wnd->GetStreamPool(), frames);
  ASSERT_TRUE(streams.Ready());
  for (int mode : {0, 1}) {
    SetMode(mode);
    // The peer's last frame (20245) follows the others on the same stream; then the queue
    // has had its second to run.
    const relaytest::StreamAnswers answers =
        streams.Play(mode == 0 ? "cam-a" : "cam-b", pair.peer, mode == 0 ? 1500 : 2500);
    EXPECT_FALSE(answers.Has(20185)) << "the clock query of a relayed stream is not answered";
    EXPECT_EQ(answers.Updated(), mode == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{7})
        << "mode " << mode;
    EXPECT_EQ(wnd->GetVolume(0), 50) << "mode " << mode;
  }
  const std::string log = streams.Finish();
  EXPECT_NE(log.find("OPEN role=1 id=cam-a"), std::string::npos) << log;
  EXPECT_NE(log.find("OPEN role=1 id=cam-b"), std::string::npos) << log;
}

// 20131 through the viewer's handler (its widths are tested with the viewer): a, b, n and a
// width per string; counts the body cannot hold are not answered.
TEST_F(QuilletDispatchTest, MeasureTextsAnswersEveryStringOrNothing) {
  struct Case {
    int32_t count;
    std::vector<const char*> texts;
    bool answered;
    const char* why;
  };
  const Case cases[] = {
      {0, {}, true, "no strings: a, b and 0"},
      {2, {"Wohnzimmer", ""}, true, "an empty text measures 0"},
      {-1, {}, false, "a negative count"},
      {1000000, {"x"}, false, "a million strings announced, one sent"},
      {3, {"a", "b"}, false, "the body ends inside the strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CKTMSG msg(0, 20131, 0, 0);
    msg.WriteI32(11);
    msg.WriteI32(22);
    msg.WriteI32(14);
    msg.WriteI32(c.count);
    for (const char* text : c.texts) msg.WriteString(CKTString(text));
    Take(msg);
    const std::vector<sessiontest::PeerPacket> sent = Read();
    if (!c.answered) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].code, 20131);
    ASSERT_EQ(sent[0].body.size(), 12u + 4u * c.texts.size());
    EXPECT_EQ(I32At(sent[0].body, 0), 11);
    EXPECT_EQ(I32At(sent[0].body, 4), 22);
    EXPECT_EQ(I32At(sent[0].body, 8), c.count);
    if (c.count == 2) {
      EXPECT_EQ(I32At(sent[0].body, 16), 0) << "the empty text";
    }
  }
}

// Quiet codes: read and dropped without an answer, whatever their bodies.
TEST_F(QuilletDispatchTest, QuietCodesAnswerNothing) {
  const std::vector<std::vector<int32_t>> bodies = {{}, {1}, {1, 2}, {0, 0}, {7, 7, 7}};
  for (uint16_t code : {20161, 21203, 21206, 21211, 20002, 21129}) {
    for (const std::vector<int32_t>& body : bodies) {
      if (code == 21129 && !body.empty()) continue;  // a whole clock query is answered
      CKTMSG msg(0, code, 0, 0);
      for (int32_t v : body) msg.WriteI32(v);
      Take(msg);
    }
  }
  EXPECT_TRUE(Read().empty());
}

}  // namespace
