// Connect and login against the scripted controller on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "session_codes.h"
#include "variant_scope.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "lumoconnection.h"
#include "net_socket.h"
#include "socketsink.h"

namespace {

using logintest::FastClock;
using logintest::LogCapture;
using logintest::RecordingListener;
using logintest::ScriptedController;
using logintest::TickSourceScope;

// The log test also searches for this text, so it has to be something no log line would contain
// for another reason.
const char kPassword[] = "open sesame";

// Makes one session the global one for the length of a test. The destructor body runs before the
// server member is destroyed, so the global pointer is cleared while the server still exists.
struct SessionScope {
  SessionScope() {
    SetMainWindowSink(nullptr);
    SetGlobalServer(&server);
  }
  ~SessionScope() { SetGlobalServer(nullptr); }
  CKTServer server;
};

// A port on 127.0.0.1 where nothing listens (bound, never listening, so refused).
struct DeadPort {
  DeadPort() {
    socket = platform::CreateTcpSocket();
    platform::BindIPv4(socket, 0x0100007F, 0);
    platform::GetLocalIPv4(socket, nullptr, &port);
  }
  // The socket stays bound until here, which keeps another program from taking the port and
  // accepting the connection meant to be refused.
  ~DeadPort() { platform::ShutdownAndClose(socket); }
  int socket = -1;
  uint16_t port = 0;
};

KTSockAddr Loopback(uint16_t port) {
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  return address;
}

// Kind 14 is the default because it has a login code, 25, so a test that doesn't care about kinds
// gets a complete login. The last SetLogin argument is the login flags.
void SetLoginTo(CKTServer& server, const std::string& target, const char* password, int kind = 14) {
  server.SetLogin(kind, CKTString(target.c_str()), CKTString(password), CKTString("user"),
                  CKTString("access"), 0);
  server.SetClientIdentity(CKTString("00-11-22-33-44-55"), CKTString("HOST"),
                           CKTString("WINDOWS"), CKTString("WINDOWS"));
}

TEST(ConnectLogin, LogsInWithFieldsInOrderAndAsksForTheVersion) {
  ScriptedController controller({"--password", kPassword, "--login-reply-word", "7"});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  SetLoginTo(session.server, controller.Address(), kPassword);
  RecordingListener listener;

  EXPECT_EQ(session.server.Connect(&listener), 1001);
  // The texts mark the steps: one dot while the challenge is requested, two dots once it has been
  // read and the login request is next. The failure tests use the last text to see how far a login
  // got.
  EXPECT_EQ(listener.texts,
            (std::vector<std::string>{"Authenticating.", "Authenticating..", "Login OK"}));
  EXPECT_EQ(session.server.GetLoginReplyWord(), 7);
  EXPECT_NE(session.server.GetCipher(), nullptr);
  EXPECT_TRUE(session.server.IsConnected());

  auto logins = controller.WaitRecords("27");
  ASSERT_EQ(logins.size(), 1u);
  auto& fields = logins[0];
  EXPECT_EQ(fields["fields.protocol"], "1744");
  // Kind 14 maps to login code 25; the kind itself is not what goes over the wire.
  EXPECT_EQ(fields["fields.login_code"], "25");
  // The compared ending is exactly 20 characters long, leading space included. A shorter client
  // text would make the subtraction wrap around and substr throw.
  EXPECT_EQ(fields["fields.client_text"].substr(fields["fields.client_text"].size() - 20),
            " 9.1 Build 2.123 Rel");
  EXPECT_EQ(fields["fields.digest_length"], "16");
  EXPECT_EQ(fields["fields.reserved"], "2");
  EXPECT_EQ(fields["fields.identity1"], "00-11-22-33-44-55");
  EXPECT_EQ(fields["fields.identity2"], "HOST");
  EXPECT_EQ(fields["fields.identity3"], "WINDOWS");
  EXPECT_EQ(fields["fields.identity4"], "WINDOWS");
  EXPECT_EQ(fields["fields.digest_ok"], "true");
  // Asking for the count keeps an absent key apart from an empty value, which indexing would not.
  EXPECT_EQ(fields.count("fields.error"), 0u);
  EXPECT_EQ(controller.WaitRecords("8120").size(), 1u);
  EXPECT_EQ(controller.Records("primer_ok").size(), 1u);
  // Message 38 belongs to connections made with route information, and a plain address brings
  // none.
  EXPECT_EQ(controller.Records("38").size(), 0u);
}

// Runs nine logins one after another on the same session and controller, so it also shows that
// Connect can be called again while an earlier connection is still open.
TEST(ConnectLogin, EachClientKindSendsItsLoginCode) {
  struct Case {
    int kind;
    const char* loginCode;
  };
  const Case cases[] = {{0, "0"},  {1, "3"},   {3, "9"},   {6, "13"}, {7, "5"},
                        {8, "18"}, {11, "20"}, {13, "24"}, {15, "26"}};
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  std::vector<std::string> clientTexts;
  for (const Case& c : cases) {
    SetLoginTo(session.server, controller.Address(), kPassword, c.kind);
    ASSERT_EQ(session.server.Connect(nullptr), 1001) << "kind " << c.kind;
  }
  // The controller writes its records from outside this process, so the test waits for all nine
  // rather than reading what happens to be there after the last Connect.
  auto logins = controller.WaitRecords("27", std::size(cases));
  ASSERT_EQ(logins.size(), std::size(cases));
  // Login i is matched with case i. This holds because each Connect returns only after its login
  // was answered, so the records arrive in the order of the table.
  for (size_t i = 0; i < logins.size(); ++i) {
    EXPECT_EQ(logins[i]["fields.login_code"], cases[i].loginCode) << "kind " << cases[i].kind;
    EXPECT_EQ(logins[i]["fields.digest_ok"], "true");
    clientTexts.push_back(logins[i]["fields.client_text"]);
  }
  std::sort(clientTexts.begin(), clientTexts.end());
  // std::unique only drops equal neighbours, hence the sort before it. It returns the end iterator
  // exactly when no two texts are equal.
  EXPECT_EQ(std::unique(clientTexts.begin(), clientTexts.end()), clientTexts.end())
      << "every kind names itself differently";
}

// The passwords have 0, 16, 17 and 32 characters, which covers the empty key, both sides of the
// 16-byte step and the upper limit. The challenges have 16, 20, 20 and 5 characters, so the digest
// is not tied to one challenge length either.
TEST(ConnectLogin, DigestMatchesForPasswordAndChallengeLengths) {
  struct Case {
    std::string password;
    std::string challenge;
  };
  const Case cases[] = {
      {"", "ABCDEFGHIJKLMNOP"},
      {"sixteen-chars-pw", "ABCDEFGHIJKLMNOPQRST"},         // 16: one key block
      {"seventeen-chars-p", "ABCDEFGHIJKLMNOPQRST"},        // 17: a 32-byte key
      {"thirty-two-characters-password!!", "short"},        // the longest accepted
  };
  for (const Case& c : cases) {
    // Password and challenge are start arguments of the controller, so each case needs a
    // controller of its own.
    ScriptedController controller({"--password", c.password, "--challenge", c.challenge,
                                   "--login-mode", "check"});
    ASSERT_TRUE(controller.Ok());
    SessionScope session;
    SetLoginTo(session.server, controller.Address(), c.password.c_str());
    EXPECT_EQ(session.server.Connect(nullptr), 1001) << c.password;
    auto logins = controller.WaitRecords("27");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["fields.digest_ok"], "true") << c.password;
  }
}

// Secret string buffers seen at their free: how many, and how many still held bytes.
std::atomic<int> g_secretsFreed{0};
// Both counters are globals because the observer is a plain function without a context argument.
// They are atomic since a buffer may be freed on a thread other than the test's.
std::atomic<int> g_secretsUnwiped{0};

// Looks at a secret buffer that is about to be freed. The first non-zero byte marks it as unwiped
// and ends the loop, so a buffer adds at most one to that counter however many bytes are left. The
// freed counter goes up for every buffer, which lets the test show that the observer really ran.
void CountFreedSecret(const void* bytes, int count) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < count; ++i) {
    if (data[i] != 0) {
      ++g_secretsUnwiped;
      break;
    }
  }
  ++g_secretsFreed;
}

TEST(ConnectLogin, SecretsNeverReachTheLogNorStayInFreedMemory) {
  // The challenge is fixed here so that the log can be searched for it afterwards.
  const std::string challenge = "QWERTYUIOPASDFGHJKLZ";
  ScriptedController controller({"--password", kPassword, "--challenge", challenge});
  ASSERT_TRUE(controller.Ok());
  // The capture starts before the session exists, so lines logged while the login is being set up
  // are searched as well.
  LogCapture log;
  g_secretsFreed = 0;
  g_secretsUnwiped = 0;
  // Installed before the session is created, so that the temporary strings of SetLogin are counted
  // too.
  SetSecretFreeObserver(CountFreedSecret);
  {
    // The inner block ends the session's life while the observer is still installed. Without it
    // the stored password would be freed after the observer was removed, and nobody would look at
    // that buffer.
    SessionScope session;
    // A wide password: the login's narrowing frees a wide buffer of it too.
    session.server.SetLogin(14, CKTString(controller.Address().c_str()), CKTString(u"open sesame"),
                            CKTString("user"), CKTString("access"), 0);
    session.server.SetClientIdentity(CKTString("00-11-22-33-44-55"), CKTString("HOST"),
                                     CKTString("WINDOWS"), CKTString("WINDOWS"));
    ASSERT_EQ(session.server.Connect(nullptr), 1001);
    session.server.Close();
  }
  SetSecretFreeObserver(nullptr);
  // The login's wide copy, its narrowed form, and the stored password.
  EXPECT_GE(g_secretsFreed.load(), 3);
  // The lower bound on freed buffers gives this zero its meaning: with no buffer observed at all
  // it would hold trivially.
  EXPECT_EQ(g_secretsUnwiped.load(), 0);
  for (const std::string& line : log.Snapshot()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    // Searching for the first eight characters, QWERTYUI, also catches a log line that prints only
    // the beginning of the challenge.
    EXPECT_EQ(line.find(challenge.substr(0, 8)), std::string::npos) << line;
  }
}

// The length is checked after the TCP connection is made but before message 14 asks for the
// challenge, so the controller sees a connection and a hang-up with no request between them.
TEST(ConnectLogin, OverlongPasswordIsRefusedBeforeTheChallenge) {
  ScriptedController controller({});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  // 33 characters is one more than the longest password accepted, the 32-character one in the
  // digest test.
  const std::string password(33, 'p');
  SetLoginTo(session.server, controller.Address(), password.c_str());
  LogCapture log;
  RecordingListener listener;

  EXPECT_EQ(session.server.Connect(&listener), 1003);
  EXPECT_FALSE(session.server.IsConnected());
  EXPECT_EQ(listener.texts, std::vector<std::string>{"Login Failed"});
  EXPECT_TRUE(log.Contains("password longer than 32"));
  // Waiting for the hang-up first makes the next check conclusive: anything the session sent on
  // this connection was recorded before its end.
  controller.WaitRecords("disconnect");
  EXPECT_EQ(controller.Records("14").size(), 0u);
  for (const std::string& line : log.Snapshot()) EXPECT_EQ(line.find(password), std::string::npos);
}

// Each case breaks the login at another step. The expected texts show where it stopped, and
// loginSent tells whether message 27 had already gone out. All of them share the result 1003 and a
// closed stream.
TEST(ConnectLogin, FailedLoginsReturn1003AndCloseTheStream) {
  struct Case {
    std::vector<std::string> args;
    int clientKind;
    std::vector<std::string> texts;
    bool loginSent;
  };
  // The session gives up while reading this challenge, so the two-dot text never appears and no
  // login request follows.
  const std::string longChallenge(10001, 'c');
  const Case cases[] = {
      // The challenge is answered with another code than 15.
      {{"--challenge-mode", "wrong_code"}, 14, {"Authenticating.", "No Response From Server"}, false},
      // The login is answered with another code than 28.
      {{"--login-mode", "wrong_code"}, 14,
       {"Authenticating.", "Authenticating..", "Login Failed"}, true},
      // The controller hangs up on a wrong digest.
      {{"--login-mode", "close", "--password", "other"}, 14,
       {"Authenticating.", "Authenticating..", "Login Failed"}, true},
      // A client kind without a login code sends no login request.
      {{}, 16, {"Authenticating.", "Authenticating.."}, false},
      // A challenge too long to read fails the login.
      {{"--challenge", longChallenge}, 14, {"Authenticating.", "Login Failed"}, false},
  };
  for (const Case& c : cases) {
    ScriptedController controller(c.args);
    ASSERT_TRUE(controller.Ok());
    SessionScope session;
    // The session's password is empty in all cases, so only the controller started with the
    // password "other" has a digest to reject.
    SetLoginTo(session.server, controller.Address(), "", c.clientKind);
    RecordingListener listener;
    EXPECT_EQ(session.server.Connect(&listener), 1003) << c.args.size();
    EXPECT_EQ(listener.texts, c.texts);
    EXPECT_FALSE(session.server.IsConnected());
    controller.WaitRecords("disconnect");
    // Message 27 must be recorded exactly when the case got as far as the login request. Message
    // 8120 must be missing everywhere, because it only follows an accepted login.
    EXPECT_EQ(controller.Records("27").size(), c.loginSent ? 1u : 0u);
    EXPECT_EQ(controller.Records("8120").size(), 0u);
  }
}

// Runs the two login waits on an accelerated clock: 5 seconds for the challenge and 10 for the
// login answer. In the first case the controller ignores the challenge request, in the second it
// answers that and ignores the login.
TEST(ConnectLogin, SilentControllerTimesOutAfterFiveAndTenSeconds) {
  struct Case {
    const char* mode;
    const char* option;
    const char* lastText;
    uint32_t timeoutMs;
  };
  const Case cases[] = {{"silent", "--challenge-mode", "No Response From Server", 5000},
                        {"silent", "--login-mode", "Login Failed", 10000}};
  for (const Case& c : cases) {
    ScriptedController controller({c.option, c.mode});
    ASSERT_TRUE(controller.Ok());
    SessionScope session;
    SetLoginTo(session.server, controller.Address(), "");
    // The clock runs faster than real time, and every real oversleep of the wait (a pump
    // step, a busy machine's late wake-up) comes out multiplied. The bound below is the gap
    // between the two limits, so the factor leaves the wait a scaled real slack to end in.
    const uint32_t gapMs = 5000;
    // If ScaledMs(500) gives 500, the factor is 10: a 5-second wait takes half a real second and
    // the 5000 ms gap leaves 500 real ms of slack. A scaled value above 5000 would divide to 0,
    // and the max turns that into 1, which is real time.
    const uint32_t factor =
        std::max<uint32_t>(1, gapMs / static_cast<uint32_t>(kttest::ScaledMs(500)));
    // The clock is declared before the scope that installs it, so it is destroyed after the scope
    // has ended and is never read once gone.
    FastClock clock(factor);
    TickSourceScope scope(&clock);
    struct StampingListener : RecordingListener {
      FastClock* clock = nullptr;
      std::vector<uint32_t> ticks;
      // Stores one tick for each text, so ticks[i] is the time at which texts[i] was reported.
      void OnProgressText(const CKTString& text, int replace) override {
        RecordingListener::OnProgressText(text, replace);
        ticks.push_back(clock->TickCount());
      }
    } stamping;
    stamping.clock = &clock;
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(session.server.Connect(&stamping), 1003);
    // The subtraction below reads the last two stamps, so fewer than two texts must end the test
    // here.
    ASSERT_GE(stamping.texts.size(), 2u);
    EXPECT_EQ(stamping.texts.back(), c.lastText);
    // The wait is measured from the request that went unanswered.
    const uint32_t waited = stamping.ticks.back() - stamping.ticks[stamping.ticks.size() - 2];
    EXPECT_GE(waited, c.timeoutMs) << c.option;
    // The accepted ranges are 5000 to 9999 and 10000 to 14999 clock milliseconds. They don't
    // overlap, so a wait that used the other step's limit would fail.
    EXPECT_LT(waited, c.timeoutMs + gapMs) << c.option << " at " << factor << "x real time";
    EXPECT_GE(stamping.ticks.back() - start, c.timeoutMs);
  }
}

// The controller is told to send the word 9 but cuts its reply short. A word of 0 shows that
// nothing half-read is kept, and message 8120 shows that the session still treats the login as
// accepted.
TEST(ConnectLogin, ShortLoginReplyStillCountsAndLeavesTheWordZero) {
  ScriptedController controller({"--login-mode", "short", "--login-reply-word", "9"});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  SetLoginTo(session.server, controller.Address(), "");
  LogCapture log;
  EXPECT_EQ(session.server.Connect(nullptr), 1001);
  EXPECT_EQ(session.server.GetLoginReplyWord(), 0);
  EXPECT_TRUE(log.Contains("WARN: login reply"));
  EXPECT_EQ(controller.WaitRecords("8120").size(), 1u);
}

TEST(ConnectLogin, NothingListeningGives1028) {
  DeadPort dead;
  SessionScope session;
  SetLoginTo(session.server, "127.0.0.1:" + std::to_string(dead.port), "");
  RecordingListener listener;
  // The code 1028 stands apart from the 1003 of a failed login, so a caller can tell an
  // unreachable controller from one that rejected it. No progress text appears because those begin
  // once the stream is open.
  EXPECT_EQ(session.server.Connect(&listener), 1028);
  EXPECT_TRUE(listener.texts.empty());
  EXPECT_FALSE(session.server.ReconnectLast(500)) << "no address was ever connected";
}

TEST(ConnectLogin, NonAddressTargetsGoToRouteFinding) {
  const char* targets[] = {"MyHouse", "1.2.3.4.5", "0.0.0.0", "0.0.0.0:2198", "10.0.0"};
  for (const char* target : targets) {
    SessionScope session;
    SetLoginTo(session.server, target, "");
    RecordingListener listener;
    EXPECT_EQ(session.server.Connect(&listener), 1039) << target;
    EXPECT_EQ(listener.texts, (std::vector<std::string>{"Resolving route to controller...",
                                                        "No route found"}))
        << target;
  }
}

// Route finding that finds the controller on the local network.
class LocalRouteServer : public CKTServer {
 public:
  // Stands in for route finding by writing the route record byte by byte, in the layout Connect
  // reads. The record's own result field, not just the return value, says how the search ended.
  bool FindRoute(const CKTString& systemId, unsigned char* route, uint32_t) override {
    askedFor = logintest::Narrow(systemId);
    std::memset(route, 0, kRouteRecordSize);
    route[4] = 2;   // network state
    route[8] = 2;   // result
    // The socket address begins at byte 208. It has 128 bytes of room, the size of a
    // sockaddr_storage, so its length field follows at byte 336.
    unsigned char* image = route + 12 + 196;
    image[0] = 2;  // AF_INET
    // The port is stored high byte first, as in a sockaddr_in: 2198 is 0x0896 and becomes 08 96.
    image[2] = static_cast<unsigned char>(port >> 8);
    image[3] = static_cast<unsigned char>(port);
    image[4] = 127;
    image[7] = 1;
    route[12 + 196 + 128] = 16;  // address length
    return true;
  }
  uint16_t port = 0;
  std::string askedFor;
};

// A target that isn't an address goes through FindRoute, and the local address it returns then
// gets the same login as a typed one. The two route texts come before the usual three.
TEST(ConnectLogin, SystemIdConnectsAlongALocalRoute) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  LocalRouteServer server;
  // This test needs its own server class, so it does by hand what SessionScope does elsewhere,
  // including the reset at the end before the server is destroyed.
  SetGlobalServer(&server);
  server.port = controller.Port();
  SetLoginTo(server, "MyHouse", kPassword);
  RecordingListener listener;
  EXPECT_EQ(server.Connect(&listener), 1001);
  EXPECT_EQ(server.askedFor, "MyHouse");
  EXPECT_EQ(listener.texts,
            (std::vector<std::string>{"Resolving route to controller...", "Using local connection",
                                      "Authenticating.", "Authenticating..", "Login OK"}));
  EXPECT_EQ(controller.WaitRecords("27").size(), 1u);
  SetGlobalServer(nullptr);
}

// Byte 0 of the route information is the mode. The first connection passes mode 0 and the second
// mode 1, and only the second may produce a message 38.
TEST(ConnectLogin, RouteInformationSendsMessage38OnlyForANonZeroMode) {
  ScriptedController controller({"--decode", "38=bytes24"});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  // The target stays empty because ConnectDirect is given the address itself; only the password
  // and the other login fields are used.
  SetLoginTo(session.server, "", "");
  unsigned char routeInfo[24] = {};
  EXPECT_EQ(session.server.ConnectDirect(Loopback(controller.Port()), routeInfo, nullptr, 3000), 1001);
  routeInfo[0] = 1;
  routeInfo[16] = 0x34;
  routeInfo[17] = 0x12;
  EXPECT_EQ(session.server.ConnectDirect(Loopback(controller.Port()), routeInfo, nullptr, 3000), 1001);
  auto routes = controller.WaitRecords("38");
  ASSERT_EQ(routes.size(), 1u);
  // The connection number proves that the single record came from the second connection, not from
  // the one with mode 0.
  EXPECT_EQ(routes[0]["conn"], "2");
  // The 24 bytes go out unchanged, including the fields the session reads for itself.
  EXPECT_EQ(routes[0]["body"], kttest::ToHex(routeInfo, sizeof routeInfo));
  EXPECT_EQ(routes[0]["len"], "24");
}

TEST(ConnectLogin, ReconnectLastReachesTheSameController) {
  ScriptedController controller({});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  SetLoginTo(session.server, controller.Address(), "");
  ASSERT_EQ(session.server.Connect(nullptr), 1001);
  // Connect must have stored the address with the port taken from the target text, since
  // ReconnectLast is given only a timeout.
  EXPECT_EQ(GetSockAddrPort(session.server.GetLastAddress()), controller.Port());
  EXPECT_TRUE(session.server.ReconnectLast(3000));
  // Reconnecting runs the whole login again, so the controller records a second message 27.
  EXPECT_EQ(controller.WaitRecords("27", 2).size(), 2u);
}

// A route mode of 3 gives the session a side channel: a separate TCP connection to the same host,
// on the port held in bytes 16 and 17 of the route information.
TEST(ConnectLogin, SideChannelRequestReachesThePortFromTheRouteInformation) {
  ScriptedController controller({});
  ASSERT_TRUE(controller.Ok());
  int listening = platform::CreateTcpSocket();
  uint16_t sidePort = 0;
  ASSERT_TRUE(platform::BindIPv4(listening, 0x0100007F, 0));
  // Once the socket listens, the system completes an incoming connection by itself. That is why
  // this one thread can open the side channel first and accept it afterwards.
  ASSERT_TRUE(platform::ListenOn(listening, 1));
  ASSERT_TRUE(platform::GetLocalIPv4(listening, nullptr, &sidePort));

  SessionScope session;
  SetLoginTo(session.server, "", "");
  unsigned char routeInfo[24] = {};
  routeInfo[0] = 3;
  // The port is stored low byte first here, unlike the network order in a socket address.
  routeInfo[16] = static_cast<unsigned char>(sidePort);
  routeInfo[17] = static_cast<unsigned char>(sidePort >> 8);
  ASSERT_EQ(session.server.ConnectDirect(Loopback(controller.Port()), routeInfo, nullptr, 3000), 1001);
  EXPECT_TRUE(session.server.HasSideChannel());

  int socket = session.server.OpenSideChannel(CKTString("GET /x"), 77);
  ASSERT_GE(socket, 0);
  int accepted = platform::AcceptConnection(listening);
  ASSERT_GE(accepted, 0);
  unsigned char request[14] = {};
  size_t got = 0;
  // TCP may deliver the request in pieces, so the loop collects until all 14 bytes are there.
  // Polling before each read turns a missing byte into a failure after 3 seconds instead of a
  // hang.
  while (got < sizeof request) {
    bool ready = false;
    ASSERT_EQ(platform::PollSockets(&accepted, 1, false, 3000, &ready), 1);
    int64_t n = platform::ReceiveSome(accepted, request + got, sizeof request - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  // The request is 0e000000, its total length 14 with the header counted, then 4d000000, the 77
  // passed in, then the six bytes of "GET /x". Both numbers are little-endian.
  EXPECT_EQ(kttest::ToHex(request, sizeof request), "0e0000004d000000474554202f78");
  platform::ShutdownAndClose(accepted);
  platform::ShutdownAndClose(socket);
  platform::ShutdownAndClose(listening);

  // Connecting again with mode 1 must take the side channel away, so the state follows the latest
  // route information and doesn't linger from the earlier connection.
  routeInfo[0] = 1;
  ASSERT_EQ(session.server.ConnectDirect(Loopback(controller.Port()), routeInfo, nullptr, 3000), 1001);
  EXPECT_FALSE(session.server.HasSideChannel());
}

// ConnectLoopback takes over the stream without the challenge and login exchange. The test's own
// probe shows that the stream carries messages, and the last address stays 0, so it isn't one to
// reconnect to.
TEST(ConnectLogin, LoopbackAndAttachedSocketsAreAdoptedWithoutALogin) {
  ScriptedController controller({"--no-primer"});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  EXPECT_EQ(session.server.ConnectLoopback(controller.Port()), 1001);
  EXPECT_TRUE(session.server.IsConnected());
  EXPECT_EQ(session.server.GetLastAddress().address, 0u);
  CKTMSG probe(0, 8120, 0, 0);
  EXPECT_TRUE(session.server.Send(&probe));
  EXPECT_EQ(controller.WaitRecords("8120").size(), 1u);
  EXPECT_EQ(controller.Records("14").size(), 0u);

  // The two failures have separate codes: 1041 for a socket that isn't valid, 1042 for a loopback
  // port that refuses the connection.
  EXPECT_EQ(session.server.AttachSocket(-1), 1041);
  DeadPort dead;
  EXPECT_EQ(session.server.ConnectLoopback(dead.port), 1042);
}

// In contrast to an attached socket, an attached connection object goes through the full login.
TEST(ConnectLogin, AttachedConnectionLogsIn) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  SetLoginTo(session.server, "", kPassword);
  auto* connection = new CLumoConnection(0, nullptr, nullptr);
  ASSERT_EQ(connection->ConnectDirect(Loopback(controller.Port()), 3000), 1001);
  RecordingListener listener;
  EXPECT_EQ(session.server.AttachConnection(connection, &listener), 1001);
  // The session uses this very object rather than a copy, and the test no longer deletes it once
  // it is handed over.
  EXPECT_EQ(session.server.GetConnection(), connection);
  EXPECT_EQ(listener.texts.back(), "Login OK");
  auto logins = controller.WaitRecords("27");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["fields.digest_ok"], "true");
}

// Kinds 5 and 6 take the text as the new target, while 0 and 10 leave the old one. The port comes
// from the text only when loopback is 1, for kind 10 as well; otherwise, or when the text has no
// port, it is 2198.
TEST(ConnectLogin, ClientKindDecidesWhereTheTextGoes) {
  struct Case {
    int kind;
    const char* text;
    int loopback;
    const char* target;
    uint16_t port;
  };
  const Case cases[] = {
      {6, "127.0.0.1:2200", 1, "127.0.0.1:2200", 2200},
      {6, "127.0.0.1:2200", 0, "127.0.0.1:2200", 2198},
      {5, "House", 1, "House", 2198},
      {0, "secret:99", 0, "old-target", 2198},
      {10, "x:3000", 1, "old-target", 3000},
  };
  for (const Case& c : cases) {
    SessionScope session;
    // The flags start as 1 so that the 0 read later proves SetClientKind reset them.
    session.server.SetLogin(14, CKTString("old-target"), CKTString("old"), CKTString("u"),
                            CKTString("a"), 1);
    session.server.SetClientKind(c.kind, CKTString(c.text), c.loopback);
    EXPECT_EQ(session.server.GetClientKind(), c.kind);
    EXPECT_EQ(session.server.GetLoginFlags(), 0);
    EXPECT_EQ(session.server.GetLoopback(), c.loopback);
    EXPECT_EQ(session.server.GetControllerPort(), c.port) << c.text;
    EXPECT_EQ(logintest::Narrow(session.server.GetTarget()), c.target);
  }
  SessionScope session;
  session.server.SetClientKind(6, CKTString("h:2300"), 1);
  session.server.SetLogin(3, CKTString("t"), CKTString("p"), CKTString("u"), CKTString("a"), 1);
  // SetLogin switches loopback off again but doesn't go back to the default port.
  EXPECT_EQ(session.server.GetLoopback(), 0);
  EXPECT_EQ(session.server.GetControllerPort(), 2300) << "SetLogin keeps the port";
  EXPECT_EQ(session.server.GetLoginFlags(), 1);
  session.server.ClearClientKind();
  EXPECT_EQ(session.server.GetClientKind(), 0);
  EXPECT_EQ(session.server.GetLoginFlags(), 0);
}

}  // namespace

namespace {

// Line numbers of the record file's messages of `code`, in the order the peer received them.
std::vector<size_t> RecordLinesOfCode(const ScriptedController& controller, int code) {
  std::ifstream file(controller.Dir().File("record.jsonl"));
  std::vector<size_t> lines;
  // The trailing comma belongs to the key: without it a search for code 11 would also find 110 or
  // 1100.
  const std::string key = "\"code\": " + std::to_string(code) + ",";
  size_t index = 0;
  // The index counts every line, matching or not, so two results that differ by one stand for
  // neighbouring lines in the record.
  for (std::string line; std::getline(file, line); ++index) {
    if (line.find(key) != std::string::npos && line.find("\"event\"") == std::string::npos) {
      lines.push_back(index);
    }
  }
  return lines;
}

// The configurator logs in from its launcher's paths with kind 11 (login code 20) and
// sends message 11 (user id, access) right after 8120; the viewer does neither.
TEST(ConnectLogin, TheConfiguratorSendsUserAndAccessRightAfterTheVersionRequest) {
  struct Case {
    ProgramVariant variant;
    const char* userId;
    const char* access;
    const char* loginCode;
  };
  const Case cases[] = {{ProgramVariant::kConfigurator, "installer 7", "full", "20"},
                        {ProgramVariant::kConfigurator, "", "", "20"},
                        {ProgramVariant::kViewer, "installer 7", "full", "0"}};
  for (const Case& c : cases) {
    // The variant has to be in place before LauncherClientKind is asked, since the kind it returns
    // depends on it. The scope lasts for one case only.
    kttest::VariantScope variant(c.variant);
    ScriptedController controller(
        {"--password", kPassword, "--login-mode", "check", "--decode", "11=str,str"});
    ASSERT_TRUE(controller.Ok());
    SessionScope session;
    session.server.SetLogin(LauncherClientKind(), CKTString(controller.Address().c_str()),
                            CKTString(kPassword), CKTString(c.userId), CKTString(c.access), 0);
    ASSERT_EQ(session.server.Connect(nullptr), 1001);
    auto logins = controller.WaitRecords("27");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["fields.login_code"], c.loginCode);
    EXPECT_EQ(logins[0]["fields.digest_ok"], "true");
    ASSERT_EQ(controller.WaitRecords("8120").size(), 1u);
    if (c.variant == ProgramVariant::kViewer) {
      // Absence can only be judged once the stream has ended, so the session is closed and the
      // hang-up awaited before the records are counted.
      session.server.Close();
      controller.WaitRecords("disconnect");
      EXPECT_EQ(controller.Records("11").size(), 0u) << "the viewer sends no message 11";
      continue;
    }
    auto users = controller.WaitRecords("11");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["sink"], "0");
    // With an empty user id and access the message is still sent, carrying two empty strings.
    EXPECT_EQ(users[0]["fields"],
              "[\"" + std::string(c.userId) + "\", \"" + std::string(c.access) + "\"]");
    const std::vector<size_t> request = RecordLinesOfCode(controller, 8120);
    const std::vector<size_t> user = RecordLinesOfCode(controller, 11);
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(user.size(), 1u);
    // Counting records would not show the order; the line numbers in the record file do.
    EXPECT_EQ(request[0] + 1, user[0]) << "message 11 comes right after 8120";
  }
}

// The controller expects another password and hangs up on the digest. The login request itself
// must be on record, which shows that the session failed after sending it and not before.
TEST(ConnectLogin, AFailedConfiguratorLoginSendsNeither8120NorMessage11) {
  kttest::VariantScope variant(ProgramVariant::kConfigurator);
  ScriptedController controller(
      {"--login-mode", "close", "--password", "other", "--decode", "11=str,str"});
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  SetLoginTo(session.server, controller.Address(), kPassword, LauncherClientKind());
  EXPECT_EQ(session.server.Connect(nullptr), 1003);
  controller.WaitRecords("disconnect");
  EXPECT_EQ(controller.Records("27").size(), 1u);
  EXPECT_EQ(controller.Records("8120").size(), 0u);
  EXPECT_EQ(controller.Records("11").size(), 0u);
}

// The version hook runs on the pumping thread once a version is stored: for the answer to
// 8120 and for a body cut inside its numbers (which read as 0), never for a version whose
// text cannot be read, which leaves the stored version as it was.
TEST(ConnectLogin, TheVersionHookFollowsEachStoredVersionOnly) {
  // The script sends three more answers after the normal one. The first and third have texts that
  // can't be read: a length of 65535 with nothing behind it, and a single byte. The second holds
  // "Karv", the numbers 0, 8 and 9, and then two stray bytes where the next number should be.
  const std::string script = R"({"steps": [
      {"at": "version", "after_ms": 30, "send": {"sink": 0, "code": 8121, "body": "ffff0000"}},
      {"at": "prev", "after_ms": 30, "send": {"sink": 0, "code": 8121,
          "body": "040000004b617276000000000800000009000000ffff"}},
      {"at": "prev", "after_ms": 30, "send": {"sink": 0, "code": 8121, "body": "01"}},
      {"at": "prev", "after_ms": 30, "send": {"sink": 0, "code": 601, "body": ""}}]})";
  kttest::TempDir dir;
  std::vector<std::string> args = ScriptedController::ScriptArgs(dir, script);
  args.insert(args.end(), {"--version", "9,1,2,7"});
  ScriptedController controller(args);
  ASSERT_TRUE(controller.Ok());
  SessionScope session;
  struct Seen {
    std::vector<uint32_t> versions;
    std::thread::id thread;
  } seen;
  // The lambda captures nothing, so it converts to a plain function pointer. The record reaches it
  // through the context argument, so it must live as long as the hook can be called.
  session.server.SetControllerVersionHook(
      [](void* context, uint32_t version) {
        auto* record = static_cast<Seen*>(context);
        record->versions.push_back(version);
        record->thread = std::this_thread::get_id();
      },
      &seen);
  SetLoginTo(session.server, controller.Address(), "", kClientConfigurator);
  ASSERT_EQ(session.server.Connect(nullptr), 1001);
  // The answer count also includes the unreadable answers, which is why it can serve as the end
  // condition. The loop gives up after 100 pumps of 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && session.server.GetVersionAnswerCount() < 4; ++i) {
    session.server.Pump(50);
  }
  ASSERT_EQ(session.server.GetVersionAnswerCount(), 4u);
  // Version 9,1,2,7 is packed as 9 << 24, 1 << 16 and 2; the 7 is left out. The cut answer gives 8
  // << 24 and 9 << 16 with a low part of 0.
  EXPECT_EQ(seen.versions, (std::vector<uint32_t>{0x09010002u, 0x08090000u}));
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(session.server.GetControllerVersion(), 0x08090000u)
      << "the damaged texts after it stored nothing";
}

}  // namespace
