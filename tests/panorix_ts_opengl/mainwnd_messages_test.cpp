// The viewer's own controller messages: bodies built by the scripted controller's encoder
// (tools/peers/controller/service_messages.py), answers read back on the loopback session
// and checked by its reader; the file pieces land in real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fontserver.h"
#include "fontserver_factory.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd.h"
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
    lastSize = size;
    out->width = copy.GetLength() > 0 && copy.GetWide()[0] == u'~' ? 0 : 10 * copy.GetLength();
  }
  int calls = 0;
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
    wnd->SetFileDialogRunner([this](bool save, const CKTString& title, const CKTString&,
                                    const CKTString&, CKTString* path) {
      dialogs.push_back(std::string(save ? "save " : "open ") + CKTString(title).GetNarrow());
      if (answer.empty()) return false;
      *path = CKTString(answer.c_str());
      return true;
    });
  }
  void TearDown() override {
    wnd.reset();
    store.reset();
  }

  // One body per description, built by the controller's encoder.
  std::vector<std::vector<unsigned char>> Encode(const std::string& json) {
    bool ok = false;
    std::string out = kttest::RunPythonWithInput(kTool, {"encode"}, json, &ok);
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
    std::string out = kttest::RunPythonWithInput(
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

}  // namespace
