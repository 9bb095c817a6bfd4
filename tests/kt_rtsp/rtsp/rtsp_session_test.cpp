// Sessions against the scripted RTSP server over interleaved TCP (no local UDP ports).
#include "rtsp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "httpconnection.h"
#include "report_capture.h"
#include "rtsp_profile.h"
#include "rtsp_test_util.h"
#include "session_test_util.h"

namespace {

using kttest::ScriptedRTSPServer;
using kttest::SessionRecord;

std::string Prefix(const std::string& url, const std::string& method, int cseq) {
  return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nUser-Agent: KARV RTP Client\r\n";
}

// Receives until `count` packets of the interleave channel arrived; answers their sequence
// numbers and whether every payload byte was the sender's.
std::vector<int> ReceiveSequences(CRTSP& session, int count, int bufferSize, bool* payloadsIntact) {
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  std::vector<int> sequences;
  *payloadsIntact = true;
  for (int attempt = 0; attempt < count * 4 && static_cast<int>(sequences.size()) < count; ++attempt) {
    int got = session.ReceivePacket(buffer.data(), bufferSize, 1000);
    if (got <= 0) continue;
    if (got < 12 || buffer[0] != 0x80 || buffer[1] != 96) {
      *payloadsIntact = false;
      continue;
    }
    sequences.push_back(kttest::RTPSequence(buffer.data()));
    for (int i = 12; i < got; ++i) *payloadsIntact &= buffer[static_cast<size_t>(i)] == '$';
  }
  return sequences;
}

bool Consecutive(const std::vector<int>& sequences, int first) {
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (sequences[i] != first + static_cast<int>(i)) return false;
  }
  return true;
}

TEST(RTSPSession, InterleavedRequestsByteForByteAndPlay) {
  ScriptedRTSPServer server({"--case", "normal", "--packets", "30"});
  ASSERT_GT(server.Port(), 0);
  const std::string url = server.Url();
  {
    CRTSP session(SessionRecord(url, 1));
    ASSERT_TRUE(session.IsOpen());
    ASSERT_TRUE(session.Options());
    ASSERT_TRUE(session.Describe());
    EXPECT_EQ(session.GetContentBase(), url + "/");
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetSessionId(), "ABCDEF12");
    EXPECT_EQ(session.GetRTCPInterval(), 5000u);
    bool intact = false;
    std::vector<int> sequences = ReceiveSequences(session, 30, 2048, &intact);
    EXPECT_EQ(sequences.size(), 30u);
    EXPECT_TRUE(Consecutive(sequences, 1));
    EXPECT_TRUE(intact);
    // From the sender report on channel 1, kept as received.
    const uint32_t source = session.GetSourceSSRC();
    const uint8_t expected[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(&source, expected, 4), 0);
    session.Teardown();
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], Prefix(url, "OPTIONS", 2) + "\r\n");
  EXPECT_EQ(requests[1], Prefix(url, "DESCRIBE", 3) + "Accept: application/sdp\r\n\r\n");
  EXPECT_EQ(requests[2],
            Prefix(url + "/stream=0", "SETUP", 4) + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  EXPECT_EQ(requests[3], Prefix(url, "PLAY", 5) + "Session: ABCDEF12\r\n\r\n");
  EXPECT_EQ(requests[4], Prefix(url, "TEARDOWN", 6) + "Session: ABCDEF12\r\n\r\n");
}

TEST(RTSPSession, ConnectsThroughHostPartAndLookUp) {
  ScriptedRTSPServer server({"--case", "normal"});
  ASSERT_GT(server.Port(), 0);
  // A longer name than "cam": the resolver reads a port only after a colon at index 6 or later.
  HTTP_SetHostLookup([](const std::string& host, std::vector<uint32_t>* addresses) {
    if (host != "camera-one") return false;
    addresses->push_back(127u | 1u << 24);
    return true;
  });
  {
    CRTSP named(SessionRecord("rtsp://camera-one:" + std::to_string(server.Port()) + "/cam", 1));
    EXPECT_TRUE(named.IsOpen());
    EXPECT_TRUE(named.Options());
    CRTSP unknown(SessionRecord("rtsp://camera-two:" + std::to_string(server.Port()) + "/cam", 1));
    EXPECT_FALSE(unknown.IsOpen());
    EXPECT_FALSE(unknown.Options());
  }
  HTTP_SetHostLookup(nullptr);
  CRTSP noSlash(SessionRecord("rtsp://127.0.0.1:" + std::to_string(server.Port()), 1));
  EXPECT_FALSE(noSlash.IsOpen());
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(RTSPSession, UnsafeUrlsAndLoginsSendNothing) {
  ScriptedRTSPServer server({"--case", "normal"});
  ASSERT_GT(server.Port(), 0);
  kttest::ReportCapture capture;
  const std::string url = server.Url();
  std::vector<RTSPSessionRecord> records = {
      SessionRecord("http://127.0.0.1:" + std::to_string(server.Port()) + "/cam", 1),
      SessionRecord(url + "\r\nX-Injected: 1", 1),
      SessionRecord(url, 1, "user\r\nX-Injected: 1", "pw"),
      SessionRecord(url, 1, "user", "pw\n"),
  };
  RTSPSessionRecord nul = SessionRecord(url, 1, "user", "");
  char withNul[] = {'p', 'w', '\0', 'x'};
  nul.password.AssignRaw(CKTString::kNarrow, 5, (std::string(withNul, 4)).c_str());
  for (const RTSPSessionRecord& record : records) {
    CRTSP session(record);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_FALSE(session.Options());
    EXPECT_FALSE(session.Describe());
  }
  EXPECT_TRUE(capture.LogContains("refused"));
  // A set-up URL with a line break is refused before any request too.
  RTSPSessionRecord badSetup = SessionRecord(url, 1);
  badSetup.setupUrl = CKTString((url + "/s\r\nX: 1").c_str());
  CRTSP session(badSetup);
  EXPECT_FALSE(session.Options());
  EXPECT_EQ(server.Requests().size(), 0u);
}

struct LoginCase {
  const char* why;
  std::vector<std::string> args;
  const char* user;
  const char* password;
  bool describes;
  const char* authPrefix;  // of the second DESCRIBE; null: no credentials must be sent
};

TEST(RTSPSession, LoginCases) {
  const LoginCase cases[] = {
      {"Digest", {"--auth", "digest"}, "viewer", "secret", true, "Authorization: Digest username=\"viewer\""},
      {"Basic", {"--auth", "basic"}, "viewer", "secret", true, "Authorization: Basic dmlld2VyOnNlY3JldA=="},
      {"wrong password draws a second 401", {"--auth", "digest"}, "viewer", "wrong", false,
       "Authorization: Digest"},
      {"Digest wins over Basic", {"--auth", "digest", "--case", "both_challenges"}, "viewer", "secret", true,
       "Authorization: Digest"},
      {"any reason phrase of 401", {"--case", "auth_required_phrase"}, "viewer", "secret", true,
       "Authorization: Basic"},
      {"Digest without nonce", {"--auth", "digest", "--case", "digest_no_nonce"}, "viewer", "secret", false, nullptr},
      {"401 without challenge", {"--auth", "digest", "--case", "no_challenge"}, "viewer", "secret", false, nullptr},
      {"400", {"--case", "bad_request"}, "viewer", "secret", false, nullptr},
      {"the words alone are no challenge", {"--case", "unauthorized_text"}, "viewer", "secret", true, nullptr},
      {"a 401 without blank line is not answered", {"--case", "partial_401"}, "viewer", "secret", false, nullptr},
  };
  for (const LoginCase& c : cases) {
    ScriptedRTSPServer server(c.args);
    ASSERT_GT(server.Port(), 0) << c.why;
    kttest::ReportCapture capture;
    {
      CRTSP session(SessionRecord(server.Url(), 1, c.user, c.password));
      EXPECT_TRUE(session.Options()) << c.why;
      EXPECT_EQ(session.Describe(), c.describes) << c.why;
    }
    std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u) << c.why;
    if (c.authPrefix == nullptr) {
      for (const std::string& request : requests) EXPECT_EQ(request.find("Authorization"), std::string::npos) << c.why;
      EXPECT_EQ(requests.size(), 2u) << c.why;
    } else {
      ASSERT_EQ(requests.size(), 3u) << c.why;
      EXPECT_NE(requests[2].find("CSeq: 4\r\n"), std::string::npos) << c.why;
      EXPECT_NE(requests[2].find(std::string("\r\n") + c.authPrefix), std::string::npos) << c.why << requests[2];
    }
    if (std::string(c.why) == "wrong password draws a second 401") {
      EXPECT_TRUE(capture.LogContains("Error Bad Authorization"));
    }
    // Traces never carry the login.
    for (const std::string& line : capture.LogLines()) {
      EXPECT_EQ(line.find("Authorization:"), std::string::npos) << line;
      EXPECT_EQ(line.find(c.password), std::string::npos) << line;
    }
  }
}

TEST(RTSPSession, DigestUriIsContentBaseAfterDescribe) {
  ScriptedRTSPServer server({"--auth", "digest", "--packets", "3"});
  ASSERT_GT(server.Port(), 0);
  const std::string url = server.Url();
  {
    CRTSP session(SessionRecord(url, 1, "viewer", "secret"));
    ASSERT_TRUE(session.Options());
    ASSERT_TRUE(session.Describe());
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetAuthMode(), 2);
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[2].find("uri=\"" + url + "\""), std::string::npos);  // before the content base
  EXPECT_NE(requests[3].find("uri=\"" + url + "/\""), std::string::npos);  // SETUP
  EXPECT_NE(requests[4].find("uri=\"" + url + "/\""), std::string::npos);  // PLAY
  EXPECT_EQ(server.CountLines("AUTH ok"), 3);
  EXPECT_EQ(server.CountLines("AUTH bad"), 1);
}

TEST(RTSPSession, LongRequestsAreFormedWholeOrRefused) {
  ScriptedRTSPServer server({"--auth", "digest"});
  ASSERT_GT(server.Port(), 0);
  kttest::ReportCapture capture;
  const std::string longUrl = server.Url("/" + std::string(1500, 'c'));
  {
    CRTSP session(SessionRecord(longUrl, 1, "viewer", "secret"));
    EXPECT_TRUE(session.Describe());  // more than 1024 bytes with the Digest line
    std::string reply;
    EXPECT_FALSE(session.Exchange("DESCRIBE", server.Url("/" + std::string(17000, 'c')), "", 2048, &reply));
    EXPECT_TRUE(capture.LogContains("longer than 16384 bytes refused"));
  }
  EXPECT_EQ(server.CountLines("AUTH ok"), 1);
}

TEST(RTSPSession, RepliesThatFailTheirStep) {
  struct Case {
    const char* why;
    std::string serverCase;
    bool describes;
    bool plays;
    const char* log;
  } cases[] = {
      {"no blank line, 200: taken at once", "partial_200", true, true, nullptr},
      {"non-RTSP status line", "not_rtsp", false, false, "not an RTSP status line"},
      {"headers beyond the reply buffer", "headers_too_long", false, false, "headers beyond the reply buffer"},
      {"negative Content-Length", "cl_bad:-5", false, false, "unusable Content-Length"},
      {"text Content-Length", "cl_bad:abc", false, false, "unusable Content-Length"},
      {"overflowing Content-Length", "cl_bad:999999999999999999999", false, false, "unusable Content-Length"},
      {"huge Content-Length", "cl_bad:2000000000", false, false, "unusable Content-Length"},
      {"close mid-reply: no system error", "close_mid_reply", false, false, "Error Reading from Socket (0)"},
      {"body beyond the buffer is dropped", "cl_big", true, true, nullptr},
      {"SETUP 503", "service_unavailable", true, false, "SETUP failed"},
      {"PLAY 454", "play_454", true, false, "PLAY failed"},
      {"Session missing", "session_missing", true, false, "No Session ID"},
      {"Session empty", "session_empty", true, false, "Bad SessionID"},
      {"interleaved outside 0..255", "interleaved_bad", true, false, "not a channel"},
  };
  for (const Case& c : cases) {
    ScriptedRTSPServer server({"--case", c.serverCase, "--packets", "2"});
    ASSERT_GT(server.Port(), 0);
    kttest::ReportCapture capture;
    CRTSP session(SessionRecord(server.Url(), 1));
    EXPECT_EQ(session.Describe(), c.describes) << c.why;
    if (c.describes) {
      EXPECT_EQ(session.SetupAndPlay(), c.plays) << c.why;
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(capture.LogContains(c.log)) << c.why;
    }
    if (c.serverCase == "partial_200") {
      EXPECT_EQ(session.GetContentBase(), "") << c.why;
    }
  }
}

int CountLogLines(const kttest::ReportCapture& capture, const std::string& text) {
  int count = 0;
  for (const std::string& line : capture.LogLines()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

TEST(RTSPSession, RepliesAreTakenByTheirCSeq) {
  struct Case {
    const char* serverCase;
    int skipped;
  } cases[] = {
      {"cseq_missing", 0},   // a reply without CSeq is still taken
      {"cseq_repeated", 1},  // the answer to the previous request again
      {"cseq_ahead", 1},     // a reply of a later request before the one asked for
  };
  for (const Case& c : cases) {
    ScriptedRTSPServer server({"--case", c.serverCase, "--packets", "3"});
    ASSERT_GT(server.Port(), 0);
    kttest::ReportCapture capture;
    {
      CRTSP session(SessionRecord(server.Url(), 1));
      ASSERT_TRUE(session.Options()) << c.serverCase;
      EXPECT_TRUE(session.Describe()) << c.serverCase;
      EXPECT_EQ(session.GetContentBase(), server.Url("/cam/")) << c.serverCase;
      EXPECT_EQ(session.GetLastStatus(), 200) << c.serverCase;
      // The session stays in step: the next requests get their own answers.
      EXPECT_TRUE(session.SetupAndPlay()) << c.serverCase;
      EXPECT_EQ(session.GetSessionId(), "ABCDEF12") << c.serverCase;
    }
    EXPECT_EQ(CountLogLines(capture, "its CSeq is not the request's"), c.skipped) << c.serverCase;
  }
}

TEST(RTSPSession, JunkOnTheControlConnectionIsLoggedOnceASecond) {
  ScriptedRTSPServer server({"--case", "junk_after_play", "--packets", "0", "--stream-seconds", "20"});
  ASSERT_GT(server.Port(), 0);
  kttest::ReportCapture capture;
  CRTSP session(SessionRecord(server.Url(), 1));
  ASSERT_TRUE(session.SetupAndPlay());
  // 1.5 s of junk (thousands of broken pieces), then packets again.
  std::vector<uint8_t> buffer(2048);
  int packets = 0;
  const auto start = std::chrono::steady_clock::now();
  while (packets < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
    packets += session.ReceivePacket(buffer.data(), 2048, 100) > 0 ? 1 : 0;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(packets, 5) << "the stream goes on after the junk";
  const int lines = CountLogLines(capture, "resynchronising");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, static_cast<int>(seconds.count()) + 2) << "once a second with a count, not once per piece of junk";
  EXPECT_GE(CountLogLines(capture, "times since the last such line"), 1);
}

TEST(RTSPSession, LongSessionIdIsCutTo255) {
  ScriptedRTSPServer server({"--case", "session_long", "--packets", "1"});
  ASSERT_GT(server.Port(), 0);
  {
    CRTSP session(SessionRecord(server.Url(), 1));
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetSessionId(), std::string(255, 'S'));
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Session: " + std::string(255, 'S') + "\r\n"), std::string::npos);
}

TEST(RTSPSession, InterleavedFramingAroundReplies) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int bufferSize;
    int firstSequence;
    uint8_t channel;
  } cases[] = {
      {"frames before each reply, one longer than the buffer", {"--case", "frames_before_reply"}, 2048, 1, 0},
      {"frames in the PLAY reply's segment", {"--case", "frames_in_play_segment"}, 2048, 1, 0},
      {"frames longer than the buffer are cut and skipped by length", {"--long-every", "3"}, 1500, 1, 0},
      {"another interleave channel", {"--case", "channel_4"}, 2048, 1, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--packets", "40"});
    ScriptedRTSPServer server(args);
    ASSERT_GT(server.Port(), 0);
    CRTSP session(SessionRecord(server.Url(), 1));
    ASSERT_TRUE(session.Options()) << c.why;
    ASSERT_TRUE(session.Describe()) << c.why;
    ASSERT_TRUE(session.SetupAndPlay()) << c.why;
    EXPECT_EQ(session.GetInterleaveChannel(), c.channel) << c.why;
    bool intact = false;
    std::vector<int> sequences = ReceiveSequences(session, 40, c.bufferSize, &intact);
    EXPECT_EQ(sequences.size(), 40u) << c.why;
    EXPECT_TRUE(Consecutive(sequences, c.firstSequence)) << c.why;
    EXPECT_TRUE(intact) << c.why;
  }
}

TEST(RTSPSession, RTCPIntervalFromPlayReply) {
  struct Case {
    const char* value;
    uint32_t interval;
  } cases[] = {{"200", 1000}, {"2500", 2500}, {"100000", 65535}, {nullptr, 5000}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--packets", "1"};
    if (c.value != nullptr) args.insert(args.end(), {"--rtcp-interval", c.value});
    ScriptedRTSPServer server(args);
    CRTSP session(SessionRecord(server.Url(), 1));
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetRTCPInterval(), c.interval) << (c.value ? c.value : "none");
  }
}

TEST(RTSPSession, KeepAliveRepliesBetweenFramesAreSkipped) {
  kttest::ScopedJumpTicks ticks;
  ScriptedRTSPServer server({"--packets", "0", "--stream-seconds", "20", "--interval-ms", "1"});
  ASSERT_GT(server.Port(), 0);
  const std::string url = server.Url();
  {
    CRTSP session(SessionRecord(url, 1));
    ASSERT_TRUE(session.SetupAndPlay());
    bool intact = false;
    std::vector<int> before = ReceiveSequences(session, 20, 2048, &intact);
    ASSERT_EQ(before.size(), 20u);
    ticks.Jump(CRTSP::kKeepAliveMs + 1);
    std::vector<int> after = ReceiveSequences(session, 300, 2048, &intact);
    ASSERT_EQ(after.size(), 300u);
    EXPECT_TRUE(Consecutive(after, before.back() + 1));
    EXPECT_TRUE(intact);
    ticks.Jump(CRTSP::kKeepAliveMs + 1);
    after = ReceiveSequences(session, 300, 2048, &intact);
    EXPECT_TRUE(intact);
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[2], Prefix(url, "OPTIONS", 4) + "Session: ABCDEF12\r\n\r\n");
  EXPECT_EQ(requests[3], Prefix(url, "OPTIONS", 5) + "Session: ABCDEF12\r\n\r\n");
}

TEST(RTSPSession, FramesWithoutAReplyDoNotExtendTheWait) {
  kttest::ScopedJumpTicks ticks;
  ScriptedRTSPServer server({"--case", "frames_no_reply", "--interval-ms", "1"});
  ASSERT_GT(server.Port(), 0);
  kttest::ReportCapture capture;
  CRTSP session(SessionRecord(server.Url(), 1));
  std::thread clock([&ticks] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ticks.Jump(CRTSP::kFirstReplyWaitMs);
  });
  EXPECT_FALSE(session.Describe());
  clock.join();
  EXPECT_TRUE(capture.LogContains("No Bytes Received"));
}

TEST(RTSPSession, CancelEndsAWaitForASilentServer) {
  ScriptedRTSPServer server({"--case", "silence"});
  ASSERT_GT(server.Port(), 0);
  CRTSP session(SessionRecord(server.Url(), 1));
  ASSERT_TRUE(session.IsOpen());
  std::thread stopper([&session] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.Describe());
  auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_LT(waited, std::chrono::milliseconds(4000));  // not the 5000 ms reply wait
  char buffer[64];
  EXPECT_EQ(session.ReceivePacket(buffer, sizeof buffer, 1000), 0);
  EXPECT_FALSE(session.SetupAndPlay());
}

}  // namespace

namespace {

// With the controller session on a side channel (route mode 3), a session asked for RTP over
// UDP plays interleaved through the controller's forwarder.
TEST(RTSPSideChannel, TransportZeroPlaysInterleavedThroughTheController) {
  kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", {"--side-forwarder"});
  ASSERT_TRUE(controller.Started());
  int port = 0;
  int sidePort = 0;
  ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %d SIDE %d", &port, &sidePort), 2);
  ScriptedRTSPServer server({"--packets", "20"});
  ASSERT_GT(server.Port(), 0);

  sessiontest::GlobalSession global;
  unsigned char routeInfo[CKTServer::kRouteInfoSize] = {3};
  routeInfo[16] = static_cast<unsigned char>(sidePort);
  routeInfo[17] = static_cast<unsigned char>(sidePort >> 8);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  ASSERT_EQ(global.server.ConnectDirect(address, routeInfo, nullptr, 3000), 1001);
  ASSERT_TRUE(global.server.HasSideChannel());
  {
    CRTSP session(SessionRecord(server.Url(), 0));
    EXPECT_EQ(session.GetTransport(), 1);
    ASSERT_TRUE(session.IsOpen());
    ASSERT_TRUE(session.Options());
    ASSERT_TRUE(session.Describe());
    CRTSPProfile profile;
    ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
    EXPECT_EQ(session.GetClientPort(0), 0);  // nothing bound for an interleaved stream
    ASSERT_TRUE(session.SetupAndPlay());
    bool intact = false;
    std::vector<int> sequences = ReceiveSequences(session, 20, 2048, &intact);
    EXPECT_EQ(sequences.size(), 20u);
    EXPECT_TRUE(Consecutive(sequences, 1));
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_NE(requests[2].find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string log = controller.Stop();
  EXPECT_NE(log.find("SIDE len=" + std::to_string(8 + host.size()) + " code=554 host=" + host), std::string::npos)
      << log;
}

}  // namespace
