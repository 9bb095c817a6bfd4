// The main window's session codes over a loopback session: the controller's liveness
// checks, the session value and the start-up notice request, the relay server table of
// 20300, the background colour, the voice-trigger configuration handed to the pump thread
// by exchange; bodies that end early on every code; user activity; the 20121 wait that a
// link loss ends while other threads go on dispatching.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "controller_message_table.h"
#include "mainwnd_codes.h"
#include "media_messages.h"
#include "ktmsg.h"
#include "stun_nat.h"
#include "stun_records.h"
#include "surf_codes.h"
#include "surface_message_fixture.h"
#include "voice_config.h"

using namespace surfmsgtest;
using sessiontest::Ints;
using sessiontest::Packet;

namespace {

class SessionMessagesTest : public SurfaceMessageTest {
 protected:
  // Sends one frame from the far end and pumps until the main window took it.
  void FromController(uint16_t code, const std::vector<unsigned char>& body, uint16_t sink = 0) {
    const int target = sink_.handled + 1;
    ASSERT_TRUE(pair.PeerSend(Packet(sink, code, body)));
    for (int i = 0; i < 100 && sink_.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink_.handled, target) << code;
  }
  MainWindowSink& sink_ = sink;
};

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SessionMessagesTest, LivenessChecksAreAnsweredAndShortOnesAreNot) {
  FromController(kCodePingRequest, Bytes({1, 2}));          // fewer than 4 bytes
  FromController(kCodeEchoRequest, Ints({5}));              // ends inside its second value
  FromController(kCodePingRequest, Ints({0x12345678}));
  FromController(kCodeEchoRequest, Ints({-1, 42, 99}));     // extra bytes are not read
  sessiontest::PeerPacket packet;
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet));
  EXPECT_EQ(packet.code, kCodePingReply) << "the short ping and echo were not answered";
  EXPECT_EQ(packet.sink, 0);
  EXPECT_EQ(packet.body, Ints({0x12345678, 0}));
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet));
  EXPECT_EQ(packet.code, kCodeEchoRequest);
  EXPECT_EQ(packet.body, Ints({-1, 42}));
}

TEST_F(SessionMessagesTest, SessionValueAndStartupNotice) {
  FromController(kCodeSetSessionValue, Ints({77}));
  EXPECT_EQ(wnd.GetSessionValue(), 77);
  FromController(kCodeSetSessionValue, Bytes({1, 2, 3}));
  EXPECT_EQ(wnd.GetSessionValue(), 77) << "a short body changes nothing";
  EXPECT_FALSE(wnd.TakeStartupNoticeRequest());
  FromController(kCodeRepeatStartupNotice, {});
  EXPECT_TRUE(wnd.TakeStartupNoticeRequest());
  EXPECT_FALSE(wnd.TakeStartupNoticeRequest()) << "taken once";
}

TEST_F(SessionMessagesTest, RelayServerTableNeedsAllItsBytes) {
  STUN_ClearServerTable();
  std::vector<unsigned char> table(kSTUNServerTableBytes, 0);
  table[0] = 3;  // the server count leads the table
  std::vector<unsigned char> cut(table.begin(), table.end() - 1);
  FromController(kCodeStreamAddress, Concat(Ints({0, kStreamAddressServerTable}), cut));
  EXPECT_EQ(STUN_GetServerTable().count, 0) << "a table one byte short is refused";
  FromController(kCodeStreamAddress, Concat(Ints({0, kStreamAddressServerTable}), table));
  EXPECT_EQ(STUN_GetServerTable().count, 3);
  FromController(kCodeStreamAddress, Ints({0}));  // no sub-code: dropped
  STUN_ClearServerTable();
}

TEST_F(SessionMessagesTest, BackgroundColourOnlyForSubCodeOne) {
  wnd.SetColor(0, 0x111111);
  wnd.SetColor(1, 0x111111);
  wnd.SetStateFlags(0);
  FromController(kCodeSetBackgroundColor, Concat(Ints({2}), Bytes({1, 2, 3})));
  EXPECT_EQ(wnd.GetColor(0), 0x111111u);
  FromController(kCodeSetBackgroundColor, Concat(Ints({1}), Bytes({0x10, 0x20})));
  EXPECT_EQ(wnd.GetColor(0), 0x111111u) << "a colour cut short changes nothing";
  FromController(kCodeSetBackgroundColor, Concat(Ints({1}), Bytes({0x10, 0x20, 0x30, 0})));
  EXPECT_EQ(wnd.GetColor(0), 0x302010u);
  EXPECT_EQ(wnd.GetColor(1), 0x302010u);
  EXPECT_NE(wnd.GetStateFlags() & 0x10000u, 0u);
}

// A 20229 body: two unused values, a skipped one, address, port, then models of
// (type, id, resources of (value, name, digest)).
struct VoiceModel {
  int type;
  int id;
  std::vector<std::string> names;
};
std::vector<unsigned char> VoiceBody(const std::vector<VoiceModel>& models, int countField = -1) {
  std::vector<unsigned char> body = Ints({100, 100, 0, 0x0100007F});
  body.push_back(0x34);
  body.push_back(0x12);
  body = Concat(body, Ints({countField >= 0 ? countField : static_cast<int>(models.size())}));
  for (const VoiceModel& m : models) {
    body = Concat(body, Ints({m.type, m.id, static_cast<int>(m.names.size())}));
    for (const std::string& name : m.names) {
      body = Concat(body, Ints({1, static_cast<int>(name.size())}));
      body.insert(body.end(), name.begin(), name.end());
      while (body.size() % 4 != 2) body.push_back(0);  // string padded to 4 (body starts 2 off)
      for (int i = 0; i < 16; ++i) body.push_back(static_cast<unsigned char>(name.size() + i));
    }
  }
  return body;
}

TEST_F(SessionMessagesTest, VoiceTriggerConfigurationIsReadAndReplacedWhilePending) {
  FromController(kCodeVoiceTriggerConfig,
                 VoiceBody({{0, 7, {"hey.snsr", "net.raw"}}, {2, 8, {"a", "b", "c", "d", "e"}},
                            {1, 9, {}}}));
  std::unique_ptr<CVoiceProcessorConfig> first(wnd.TakePendingVoiceConfig());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_address, 0x0100007Fu);
  EXPECT_EQ(first->m_port, 0x1234);
  ASSERT_EQ(first->GetModelCount(), 3);
  EXPECT_EQ(first->GetModel(0)->GetModelId(), 7);
  ASSERT_EQ(first->GetModel(0)->GetResourceCount(), 2);
  CKTString name = first->GetModel(0)->GetResource(1)->fileName;
  EXPECT_STREQ(name.GetNarrow(), "net.raw");
  EXPECT_EQ(first->GetModel(0)->GetResource(1)->md5[0], 7);
  EXPECT_EQ(first->GetModel(1)->GetResourceCount(), 4) << "at most four resources kept";
  EXPECT_EQ(first->GetModel(2)->GetModelId(), 9) << "the model after five resources reads right";
  EXPECT_EQ(wnd.TakePendingVoiceConfig(), nullptr);

  // Two arrive before the pump thread takes one: the newer replaces the older.
  FromController(kCodeVoiceTriggerConfig, VoiceBody({{0, 1, {"x"}}}));
  FromController(kCodeVoiceTriggerConfig, VoiceBody({{0, 2, {"y"}}}));
  std::unique_ptr<CVoiceProcessorConfig> newest(wnd.TakePendingVoiceConfig());
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->GetModel(0)->GetModelId(), 2);

  // Bad bodies are dropped and leave nothing pending.
  const std::vector<unsigned char> whole = VoiceBody({{0, 1, {"x"}}});
  for (size_t cut : {size_t{0}, size_t{10}, size_t{21}, whole.size() - 1}) {
    FromController(kCodeVoiceTriggerConfig,
                   std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    EXPECT_EQ(wnd.TakePendingVoiceConfig(), nullptr) << "cut at " << cut;
  }
  FromController(kCodeVoiceTriggerConfig, VoiceBody({{0, 1, {}}}, 0));
  std::unique_ptr<CVoiceProcessorConfig> none(wnd.TakePendingVoiceConfig());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetModelCount(), 0) << "a configuration without models is one";
  std::vector<unsigned char> huge = VoiceBody({});
  huge = Concat(std::vector<unsigned char>(huge.begin(), huge.end() - 4), Ints({1, 0, 1, 0x7FFFFFFF}));
  FromController(kCodeVoiceTriggerConfig, huge);
  EXPECT_EQ(wnd.TakePendingVoiceConfig(), nullptr) << "a resource count beyond the body";
}

// Every session and cursor code with each shorter body: dropped without harm.
TEST_F(SessionMessagesTest, BodiesThatEndEarlyAreDroppedOnEveryCode) {
  const std::vector<unsigned char> full = Concat(Ints({0, 8, 1, 2, 3, 4}), Bytes({9, 9, 9, 9}));
  for (uint16_t code : {uint16_t{kCodeSetSessionValue}, uint16_t{kCodeEchoRequest},
                        uint16_t{kCodePingRequest}, uint16_t{kCodeStreamAddress},
                        uint16_t{kCodeVoiceTriggerConfig}, uint16_t{kCodeOpenRelayStream},
                        uint16_t{kCodeCloseRelayStream}, uint16_t{kCodeMoveHighlightCursor},
                        uint16_t{kCodeSetOSDActive}, uint16_t{kCodeSetCursorAppearance},
                        uint16_t{kCodeSetBackgroundColor}, uint16_t{20150}, uint16_t{20999}}) {
    for (size_t n = 0; n < 8; ++n) {
      FromController(code, std::vector<unsigned char>(full.begin(), full.begin() + static_cast<long>(n)),
                     n % 2 == 0 ? 0 : 0x7FFE);  // 32767 entries on repeated codes
    }
  }
  EXPECT_EQ(wnd.GetSessionValue(), 0);
}

TEST(UserActivity, FiveSecondsAfterTheLastNote) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scope(&clock);
  CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
  EXPECT_FALSE(wnd.IsUserActive());
  wnd.NoteUserActivity();
  EXPECT_TRUE(wnd.IsUserActive());
  clock.now += 5000;
  EXPECT_TRUE(wnd.IsUserActive());
  clock.now += 1;
  EXPECT_FALSE(wnd.IsUserActive());
  clock.now -= 5001;  // even back in its window, a cleared flag stays cleared
  EXPECT_FALSE(wnd.IsUserActive());
  wnd.NoteUserActivity();
  wnd.ClearUserActivity();
  EXPECT_FALSE(wnd.IsUserActive());
}

// 20121 with the longest duration the header allows holds its thread; the others go on
// dispatching meanwhile, and a link loss ends the wait at once.
TEST_F(SessionMessagesTest, LongAnimationWaitLetsOthersDispatchAndEndsOnCancel) {
  CSurf* scope = Add(&wnd, 10);
  Add(scope, 11);
  wnd.NoteUserActivity();
  const std::vector<Frame> frames = Frames(
      R"([{"code":20121,"entries":[["animation_entries",10,-2147418113,)"
      R"([{"operation":34,"flags":2,"target":11,"a":2,"b":33}]]]}])");
  ASSERT_EQ(frames.size(), 1u);
  std::unique_ptr<CKTMSG> animate = ToMessage(frames[0]);
  auto waiting = std::async(std::launch::async, [&] { wnd.HandleControllerMessage(animate.get()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  auto other = std::async(std::launch::async, [&] {
    CKTMSG value(0, kCodeSetSessionValue, 0, 0);
    value.WriteI32(5);
    wnd.HandleControllerMessage(&value);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the waiting dispatch left the dispatch lock";
  EXPECT_EQ(wnd.GetSessionValue(), 5);
  wnd.CancelControllerWaits();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(wnd.IsUserActive()) << "a controller-driven animation clears user activity";
  wnd.ResumeControllerWaits();
}

}  // namespace

namespace {
class MediaReceiver : public IMediaMessageReceiver {
 public:
  void HandleSTUNData(int subCode, CKTMSG* message) override {
    int32_t first = -1;
    message->ReadI32(first);
    calls.push_back({subCode, first});
  }
  void SetVoiceParams(int voiceMode, int echoDelayMs) override { calls.push_back({-voiceMode, echoDelayMs}); }
  std::vector<std::pair<int, int>> calls;
};
}  // namespace

TEST_F(SessionMessagesTest, MediaServerSubCodesAndVoiceParametersReachTheReceiver) {
  MediaReceiver receiver;
  SetMediaMessageReceiver(&receiver);
  FromController(kCodeStreamAddress, Ints({0, 3, 11}));  // the intercom's, not the server's
  FromController(kCodeStreamAddress, Ints({0, 8, 1}));   // a cut relay table
  FromController(kCodeStreamAddress, Ints({0, 6, 42}));
  FromController(kCodeStreamAddress, Ints({0, 99}));
  FromController(kCodeStreamAddress, Ints({5, 6, 42}));  // surface 5 does not exist
  FromController(kCodeSetVoiceParameters, Ints({2, 60}));
  FromController(kCodeSetVoiceParameters, Ints({2}));    // short: dropped
  SetMediaMessageReceiver(nullptr);
  FromController(kCodeStreamAddress, Ints({0, 7, 1}));   // no receiver: dropped
  const std::vector<std::pair<int, int>> expected = {{6, 42}, {99, -1}, {-2, 60}};
  EXPECT_EQ(receiver.calls, expected);
}
