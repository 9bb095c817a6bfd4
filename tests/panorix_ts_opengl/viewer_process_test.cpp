// The built viewer as a process: refusals that end it with 1, a clean start and shut-down,
// secrets gone from /proc, and connections handed down on the command line.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "test_support.h"
#include "viewer_process.h"
#include "viewer_test_env.h"

namespace {

using viewertest::ExpectCleanEnd;
using viewertest::ReadProcFile;
using viewertest::ViewerProcess;

std::map<std::string, std::string> HeadlessEnv() { return viewertest::HeadlessLlvmpipeEnv(); }

using viewertest::HasGLThreads;

// Waits until the viewer has its context, then a little for the loop to start. The ASan
// viewer on a software rasteriser starts slowly beside a full parallel run: the waits are long.
bool WaitRunning(ViewerProcess& viewer) {
  const bool ready = viewer.WaitFor(60000, [&] { return HasGLThreads(viewer.Pid()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ready && viewer.StillRunning();
}

TEST(ViewerProcess, NoDisplayIsAClearErrorAndExitCode1) {
  auto env = HeadlessEnv();
  env["SDL_VIDEODRIVER"] = "";
  env["WAYLAND_DISPLAY"] = "";
  ViewerProcess viewer({}, env);
  ASSERT_TRUE(viewer.Started());
  int code = -1;
  ASSERT_TRUE(viewer.WaitExit(60000, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(viewer.Output().find("ERROR: no display"), std::string::npos) << viewer.Output();
}

TEST(ViewerProcess, OpenGLBelow2IsRefusedWithExitCode1) {
  EXPECT_TRUE(viewertest::RefusesOpenGLBelow2({"/WNDDX:200", "/WNDDY:150"}, HeadlessEnv(), 60000));
}

TEST(ViewerProcess, StartsAndShutsDownWithSecretsGoneFromProc) {
  ViewerProcess viewer({"/NAME:home/PASS:top", "secret", "/WNDDX:320", "/WNDDY:200",
                        "-password=kept"},
                       HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  const std::string visible = viewer.VisibleCommandLine();
  EXPECT_EQ(visible.find("top"), std::string::npos) << visible;
  EXPECT_EQ(visible.find("secret"), std::string::npos) << visible;
  EXPECT_NE(visible.find("/NAME:home/PASS:***"), std::string::npos) << visible;
  // -password= counts only with -systemid= (and /NAME: came first): it is not a secret read.
  EXPECT_NE(visible.find("-password=kept"), std::string::npos) << visible;
  ExpectCleanEnd(viewer);
}

// The command line's connect is searching its route (5 s; its probes come here and get no
// answer) when SIGTERM comes: its failure lines arrive while the shut-down holds with the
// launcher's surfaces already taken down, and must not reach them.
TEST(ViewerProcess, AConnectEndingDuringTheShutDownLeavesTheSurfacesAlone) {
  constexpr int kRouteSearchMs = 5000;
  const int probes = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probes, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probes, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  getsockname(probes, reinterpret_cast<sockaddr*>(&address), &size);
  auto env = HeadlessEnv();
  env["KT_LAN_PROBE"] = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  env["KT_TEARDOWN_HOLD_MS"] = std::to_string(kRouteSearchMs + 2500);
  ViewerProcess viewer({"/NAME:home/PASS:top", "/WNDDX:320", "/WNDDY:200"}, env);
  ASSERT_TRUE(viewer.Started());
  pollfd wait{probes, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 60000), 1) << "no route probe: " << viewer.Output();
  ExpectCleanEnd(viewer);
  close(probes);
}

// A handed-over connection that does not work leaves the session down; the start's link
// loss then says so and ends the program (client kind 4 has no launcher).
TEST(ViewerProcess, BadHandOversEndTheViewerWithTheConnectionClosedBox) {
  const int refusedPort = kttest::ClosedLoopbackPort();
  ASSERT_GT(refusedPort, 0);
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"/SOCKET:57"}, "a descriptor that is not open"},
      {{"/SOCKET:0"}, "a descriptor that is no socket"},
      {{"/SOCKFILE:/nonexistent/record.bin"}, "a missing socket record file"},
      {{"/LOOPBACK:70000"}, "a port beyond 16 bits: no port at all"},
      {{"/LOOPBACK:" + std::to_string(refusedPort)}, "a port where nothing listens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    args.push_back("/WNDDX:200");
    args.push_back("/WNDDY:150");
    ViewerProcess viewer(args, HeadlessEnv());
    ASSERT_TRUE(viewer.Started());
    int code = -1;
    // The box's fallback starts a dialog program first: slow on a busy machine.
    ASSERT_TRUE(viewer.WaitExit(90000, &code)) << viewer.Output();
    EXPECT_EQ(code, 1) << "the program did not do its job: " << viewer.Output();
    const std::string output = viewer.Output();
    const size_t box = output.find("The Connection to the System has been Closed");
    EXPECT_NE(box, std::string::npos) << output;
    if (c.args[0] == "/LOOPBACK:" + std::to_string(refusedPort)) {
      const size_t refused = output.find("cannot connect to 127.0.0.1:" +
                                         std::to_string(refusedPort) + ": connection refused");
      EXPECT_NE(refused, std::string::npos) << output;
      EXPECT_LT(refused, box) << "the reason comes before the box";
    }
    if (c.args[0] == "/LOOPBACK:70000") {
      EXPECT_NE(output.find("WARN: /LOOPBACK:70000: not a port"), std::string::npos) << output;
    }
    EXPECT_EQ(viewer.Output().find("AddressSanitizer"), std::string::npos) << viewer.Output();
  }
}

TEST(ViewerProcess, UnwritableDataFolderDoesNotStopTheStart) {
  // A file where the data folder's parent should be: nothing can be created below it.
  const std::string blocker = viewertest::PrivateDataHome() + "/not_a_folder";
  { std::ofstream(blocker) << "x"; }
  auto env = HeadlessEnv();
  env["XDG_DATA_HOME"] = blocker;
  ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150"}, env);
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  ExpectCleanEnd(viewer);
  EXPECT_NE(viewer.Output().find("cannot be created"), std::string::npos) << viewer.Output();
}

TEST(ViewerProcess, InheritedSocketGetsTheStartQuery) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ViewerProcess viewer({"/SOCKET:3", "/WNDDX:200", "/WNDDY:150"}, HeadlessEnv(), pair[1], 3);
  close(pair[1]);
  ASSERT_TRUE(viewer.Started());
  // The start query: an 8-byte header (u16 receiver, u16 code, i32 length) and its body.
  pollfd wait{pair[0], POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 15000), 1) << viewer.Output();
  uint8_t header[8];
  ASSERT_EQ(recv(pair[0], header, 8, MSG_WAITALL), 8);
  const int code = header[2] | header[3] << 8;
  EXPECT_EQ(code, 8120);
  const int32_t length = static_cast<int32_t>(header[4] | header[5] << 8 | header[6] << 16 |
                                              static_cast<uint32_t>(header[7]) << 24);
  EXPECT_EQ(length, 0);
  // The answer: the controller's version text as a string field ("4.2", padded to 4) and
  // three numbers.
  const uint8_t body[] = {3, 0, 0, 0, '4', '.', '2', 0, 0, 0, 0, 0, 4, 0, 0, 0,
                          2, 0, 0, 0, 0, 0, 0, 0};
  uint8_t reply[8] = {header[0], header[1], 8121 & 0xFF, 8121 >> 8, sizeof(body), 0, 0, 0};
  ASSERT_EQ(send(pair[0], reply, 8, MSG_NOSIGNAL), 8);
  ASSERT_EQ(send(pair[0], body, sizeof(body), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(body)));
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  EXPECT_EQ(viewer.Output().find("did not answer"), std::string::npos) << viewer.Output();
  ExpectCleanEnd(viewer);
  close(pair[0]);
}

TEST(ViewerProcess, LoopbackPortIsConnected) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  ViewerProcess viewer({"/LOOPBACK:" + std::to_string(port), "/WNDDX:200", "/WNDDY:150"},
                       HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  pollfd wait{listener, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 15000), 1) << viewer.Output();
  const int peer = accept(listener, nullptr, nullptr);
  EXPECT_GE(peer, 0);
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  ExpectCleanEnd(viewer);
  close(peer);
  close(listener);
}

// Whether the process is stopped (SIGSTOP took hold of all its threads).
bool IsStopped(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// A viewer that stood still for longer than the silence rule's 10 s between connecting to its
// controller and its first message (a busy machine) keeps the link: the silent controller
// loses it only 10 s after the viewer spoke, not at the viewer's first wait.
TEST(ViewerProcess, ASlowStartIsNotTakenForControllerSilence) {
  constexpr int kSilenceAfterPacketMs = 10000;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string loopback = "/LOOPBACK:" + std::to_string(ntohs(address.sin_port));
  // The viewer is stopped right after it connected, before its window and its first message
  // (it builds them after the connect); a run where it already spoke is tried again.
  bool caughtBeforeItSpoke = false;
  for (int attempt = 0; attempt < 3 && !caughtBeforeItSpoke; ++attempt) {
    ViewerProcess viewer({loopback, "/WNDDX:200", "/WNDDY:150"}, HeadlessEnv());
    ASSERT_TRUE(viewer.Started());
    pollfd wait{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60000), 1) << viewer.Output();
    kill(viewer.Pid(), SIGSTOP);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(viewer.WaitFor(10000, [&] { return IsStopped(viewer.Pid()); }));
    char byte = 0;
    if (recv(peer, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) {
      kill(viewer.Pid(), SIGCONT);
      close(peer);
      continue;
    }
    caughtBeforeItSpoke = true;
    // The slow start itself: longer than the silence the rule allows.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceAfterPacketMs + 1500));
    kill(viewer.Pid(), SIGCONT);
    pollfd spoke{peer, POLLIN, 0};
    ASSERT_EQ(poll(&spoke, 1, 60000), 1) << viewer.Output();
    const auto firstWord = std::chrono::steady_clock::now();
    // The controller stays silent; the viewer closes the link in the end.
    char buffer[4096];
    const auto deadline = firstWord + std::chrono::seconds(60);
    ssize_t got = 1;
    while (got > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd more{peer, POLLIN, 0};
      if (poll(&more, 1, 1000) == 1) got = recv(peer, buffer, sizeof(buffer), 0);
    }
    ASSERT_EQ(got, 0) << "the link stayed up: " << viewer.Output();
    const auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - firstWord).count();
    // Tick granularity and the pump's waits aside, the whole rule's time after the first word.
    EXPECT_GE(heldMs, kSilenceAfterPacketMs - 1000) << viewer.Output();
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(60000, &code)) << viewer.Output();
    EXPECT_NE(viewer.Output().find("The Connection to the System has been Closed"),
              std::string::npos) << viewer.Output();
    close(peer);
  }
  close(listener);
  EXPECT_TRUE(caughtBeforeItSpoke) << "the viewer spoke before it could be stopped, 3 times";
}

// --help and -h print the README's option table and end the program with 0, with nothing
// else started; out-of-range window sides and ports are ignored, one line each.
TEST(ViewerProcess, HelpPrintsTheReadmeOptionsAndEnds) {
  std::ifstream readmeFile(kttest::SourceDir() + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)), {});
  const size_t table = readme.find("The viewer's options (`bash scripts/kt.sh run --help`)");
  ASSERT_NE(table, std::string::npos);
  std::vector<std::string> expected;
  std::istringstream lines(readme.substr(table));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `", 0) != 0) {
      if (!expected.empty()) break;
      continue;
    }
    // "| `option` | text |" -> "  option<blanks>text", backticks dropped.
    std::string plain;
    for (char c : line) {
      if (c != '`') plain += c;
    }
    const size_t bar = plain.find(" | ", 2);
    const std::string option = plain.substr(2, bar - 2);
    const std::string text = plain.substr(bar + 3, plain.size() - bar - 5);
    if (option == "--no-demo") continue;  // scripts/kt.sh run's own
    std::string row = "  " + option;
    row.resize(std::max<size_t>(row.size() + 2, 22), ' ');
    expected.push_back(row + text);
  }
  ASSERT_GE(expected.size(), 15u);
  for (const char* form : {"--help", "-h"}) {
    SCOPED_TRACE(form);
    auto env = HeadlessEnv();
    env["XDG_DATA_HOME"] = viewertest::PrivateDataHome() + "/help_never_made";
    ViewerProcess viewer({"/WNDDX:200", form}, env);
    ASSERT_TRUE(viewer.Started());
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(30000, &code)) << viewer.Output();
    EXPECT_EQ(code, 0) << viewer.Output();
    const std::string output = viewer.Output();
    for (const std::string& row : expected) {
      EXPECT_NE(output.find("\n" + row + "\n"), std::string::npos) << row << "\n" << output;
    }
    EXPECT_EQ(output.find("unknown option"), std::string::npos) << output;
    // The program's help says what the program does: the demo is the script's.
    EXPECT_EQ(output.find("demo"), std::string::npos) << output;
    EXPECT_NE(access((viewertest::PrivateDataHome() + "/help_never_made").c_str(), F_OK), 0)
        << "help made the data folder";
  }
}

TEST(ViewerProcess, OutOfRangeValuesAreIgnoredWithALineEach) {
  ViewerProcess viewer({"/WNDDX:99999", "/WNDDY:150", "/LOOPBACK:0"}, HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  ExpectCleanEnd(viewer);
  const std::string output = viewer.Output();
  EXPECT_NE(output.find("WARN: /WNDDX:99999: out of range (1 to 16384); ignored, and /WNDDY:150 with it\n"),
            std::string::npos) << output;
  EXPECT_NE(output.find("WARN: /LOOPBACK:0: not a port (1 to 65535); no connection is made"),
            std::string::npos) << output;
}

// The developer traces stay off the console unless KT_DEBUG is set; they go to the log in
// the data folder instead, each on a line of its own. Ignored arguments are named there.
TEST(ViewerProcess, DebugTracesGoToTheLogUnlessKTDebugIsSet) {
  const std::string log = viewertest::ViewerDataFolder() + "/viewer.log";
  const char* const traces[] = {"Starting UDP RX on -> ", "Compiling YUV Shader Program 0\n"};
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "KT_DEBUG=1" : "no KT_DEBUG");
    std::remove(log.c_str());
    auto env = HeadlessEnv();
    env["KT_DEBUG"] = debug ? "1" : "";
    ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150", "/BOGUS"}, env);
    ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
    ExpectCleanEnd(viewer);
    const std::string output = viewer.Output();
    std::ifstream in(log, std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    for (const char* trace : traces) {
      EXPECT_EQ(output.find(trace) != std::string::npos, debug) << output;
      EXPECT_EQ(logged.find(trace) != std::string::npos, !debug) << logged;
    }
    // One of these two ends the debug host's start, on a line of its own.
    const std::string text = debug ? output : logged;
    EXPECT_TRUE(text.find("Ping Host Init OK\n") != std::string::npos ||
                text.find("Error Initializing Ping Host") != std::string::npos)
        << text;
    EXPECT_NE(output.find("WARN: unknown option /BOGUS ignored"), std::string::npos) << output;
    if (!debug) {
      // One line ending throughout: the relay pools' dump (printed and logged, once written
      // with CR LF) ends in LF as every other line does.
      EXPECT_NE(logged.find("Server Pool CS:"), std::string::npos) << logged;
      EXPECT_EQ(logged.find('\r'), std::string::npos) << "a CR in the log:\n" << logged;
    }
  }
}

// A UDP socket on `host` (network order) at a free port; -1 when it cannot be made.
int BoundUdpSocket(uint32_t host, sockaddr_in* bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = host;
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(bound), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The next datagram within `timeoutMs`, with its sender; empty when none came.
std::vector<uint8_t> NextDatagram(int fd, int timeoutMs, sockaddr_in* from) {
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, timeoutMs) != 1) return {};
  std::vector<uint8_t> datagram(2048);
  socklen_t size = sizeof(*from);
  const ssize_t got = recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(from), &size);
  datagram.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return datagram;
}

// The viewer's microphone stream to a receiver the controller attaches (20300 sub-code 6,
// raw PCM with a return path): the stream waits for the receiver's answer, sending hellos.
// Answers from another address (127.0.0.2 here) are dropped with a line, and the stream
// still waits; the receiver's own answer starts the RTP.
TEST(ViewerProcess, AnAttachedReceiversReturnPathTakesNoOtherSender) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  const std::string tone = dir.File("tone.raw");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=16000:duration=120"
                         " -f s16le -ac 1 -ar 16000 " + tone).c_str()), 0);
  sockaddr_in receiverAddress{};
  sockaddr_in strangerAddress{};
  const int receiver = BoundUdpSocket(htonl(INADDR_LOOPBACK), &receiverAddress);
  const int stranger = BoundUdpSocket(htonl(0x7F000002), &strangerAddress);
  ASSERT_GE(receiver, 0);
  ASSERT_GE(stranger, 0);
  // The path record: the receiver's address image twice (family 2, port big-endian, address).
  char image[33] = {};
  std::snprintf(image, sizeof image, "0200%04x7f0000010000000000000000", ntohs(receiverAddress.sin_port));
  const std::string path = std::string(image, 32) + std::string(image, 32);
  // The attach after the login, then pings every 2 s: the viewer closes a silent link.
  std::string steps = R"({"on_code": 20000, "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 6],
      ["i32", 31], ["i32", 0], ["i32", 0], ["hex", ")" + path + R"("], ["i32", 2]]}})";
  for (int ping = 1; ping <= 45; ++ping) {
    steps += R"(, {"at": "prev", "after_ms": 2000, "send": {"sink": 0, "code": 5500, "fields": [["i32", )" +
             std::to_string(ping) + "]]}}";
  }
  std::vector<std::string> args = logintest::ScriptedController::ScriptArgs(dir, R"({"steps": [)" + steps + "]}");
  args.insert(args.begin(), "--no-primer");
  logintest::ScriptedController ctl(args);
  ASSERT_TRUE(ctl.Ok());
  auto env = HeadlessEnv();
  env["KT_DEBUG"] = "1";
  env["SDL_AUDIODRIVER"] = "disk";
  env["SDL_DISKAUDIOFILEIN"] = tone;
  env["SDL_DISKAUDIOFILE"] = dir.File("speaker.raw");
  env["SDL_DISKAUDIODELAY"] = "";
  ViewerProcess viewer({"/LOOPBACK:" + std::to_string(ctl.Port()), "/WNDDX:200", "/WNDDY:150"}, env);
  ASSERT_TRUE(viewer.Started());

  // The stream's first hello names the client's port.
  sockaddr_in client{};
  std::vector<uint8_t> datagram = NextDatagram(receiver, 60000, &client);
  ASSERT_EQ(datagram, std::vector<uint8_t>(16, 0)) << viewer.Output();
  // Reports of heavy loss from the stranger, as the receiver would send them.
  std::vector<uint8_t> report(16, 0);
  report[0] = 0xFF;
  report[5] = 1;
  report[9] = 90;
  for (int i = 0; i < 50; ++i) {
    sendto(stranger, report.data(), report.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
  }
  const char* dropped = "return-path datagram from 127.0.0.2, not the receiver, dropped";
  ASSERT_TRUE(viewer.WaitFor(30000, [&] { return viewer.Output().find(dropped) != std::string::npos; }))
      << viewer.Output();
  // Every datagram since, up to a hello sent after the drop, is a hello: no RTP yet.
  const auto droppedAt = std::chrono::steady_clock::now();
  bool helloAfterTheDrop = false;
  while (!helloAfterTheDrop) {
    sockaddr_in from{};
    datagram = NextDatagram(receiver, 30000, &from);
    ASSERT_EQ(datagram, std::vector<uint8_t>(16, 0)) << "the stranger started the stream\n" << viewer.Output();
    helloAfterTheDrop = std::chrono::steady_clock::now() - droppedAt > std::chrono::milliseconds(250);
  }
  // The receiver's own answer starts the microphone's RTP (version 2).
  sendto(receiver, report.data(), 16, 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
  bool rtp = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!rtp && std::chrono::steady_clock::now() < end) {
    sockaddr_in from{};
    datagram = NextDatagram(receiver, 1000, &from);
    rtp = datagram.size() > 16 && datagram[0] >> 6 == 2;
  }
  EXPECT_TRUE(rtp) << viewer.Output();
  ExpectCleanEnd(viewer);
  close(stranger);
  close(receiver);
}

// One login of the built viewer to a scripted controller that sends `frames` (hex, the
// store encoder's) after 20000 and closes the link `closeAfterMs` later, or, with
// `closeOnCode`, once that message of the viewer arrived; the viewer then ends. `dataHome`
// replaces the process's private data folder (the resource cache lives there).
// The controller's records of 20000 bodies and of the viewer's missing-resource answers.
struct LoginRecords {
  std::string clientInfoBody;
  size_t missingAnswers = 0;
  int exitCode = -1;
  std::string output;
};
LoginRecords LoginOnce(const std::vector<std::string>& frames, int closeAfterMs = 1500, int closeOnCode = 0,
                       const std::string& dataHome = std::string()) {
  LoginRecords out;
  kttest::TempDir dir;
  std::string steps;
  for (size_t i = 0; i < frames.size(); ++i) {
    steps += std::string(i == 0 ? R"({"on_code":20000,"after_ms":100,"raw":")"
                                : R"({"at":"prev","raw":")") +
             frames[i] + "\"},";
  }
  if (closeOnCode != 0) {
    steps += R"({"on_code":)" + std::to_string(closeOnCode) + R"(,"after_ms":100,"close":true})";
  } else {
    steps += R"({")" + std::string(frames.empty() ? "on_code\":20000" : "at\":\"prev\"") +
             ",\"after_ms\":" + std::to_string(closeAfterMs) + R"(,"close":true})";
  }
  std::vector<std::string> args = logintest::ScriptedController::ScriptArgs(
      dir, R"({"steps":[)" + steps + "]}");
  args.insert(args.begin(), "--no-primer");
  logintest::ScriptedController ctl(args);
  EXPECT_TRUE(ctl.Ok());
  auto env = HeadlessEnv();
  if (!dataHome.empty()) env["XDG_DATA_HOME"] = dataHome;
  ViewerProcess viewer({"/LOOPBACK:" + std::to_string(ctl.Port()), "/WNDDX:200", "/WNDDY:150"}, env);
  EXPECT_TRUE(viewer.Started());
  int code = -1;
  EXPECT_TRUE(viewer.WaitExit(90000, &code)) << viewer.Output();
  EXPECT_EQ(viewer.Output().find("AddressSanitizer"), std::string::npos) << viewer.Output();
  out.exitCode = code;
  out.output = viewer.Output();
  const auto infos = ctl.Records("20000");
  EXPECT_EQ(infos.size(), 1u) << viewer.Output();
  if (!infos.empty()) out.clientInfoBody = infos[0].at("body");
  out.missingAnswers = ctl.Records("20243").size() + ctl.Records("20270").size();
  return out;
}

// Store frames as the controller's own encoder writes them.
std::vector<std::string> StoreFrames(const std::string& json) {
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/peers/controller/store_messages.py", {}, json, &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::string> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) frames.push_back(line);
  }
  return frames;
}

TEST(ViewerProcess, PushedPicturesAreFoundByHashAfterAReconnect) {
  // The program's own wiring: a picture pushed with its hash (20167) and a resource pushed
  // alone (20186) are in the cache at the next login, listed in its 20000 and loaded by
  // 20166 without the missing-resource answers.
  const std::string images = kttest::SourceDir() + "/tests/data/images/";
  const std::string pushedHash = "5a17c0de00112233445566778899aabb";
  const std::string resourceHash = "5a17c0de99887766554433221100ffee";
  const std::vector<std::string> push = StoreFrames(
      R"([{"code":20167,"id":1,"type":2,"hash":")" + pushedHash + R"(","file":")" + images +
      R"(png_rgb.png"},{"code":20186,"kind":5,"hash":")" + resourceHash + R"(","file":")" +
      images + R"(png_palette.png"}])");
  const std::vector<std::string> load = StoreFrames(
      R"([{"code":20166,"id":2,"hash":")" + pushedHash + R"("},{"code":20166,"id":3,"hash":")" +
      resourceHash + R"("}])");
  ASSERT_EQ(push.size(), 2u);
  ASSERT_EQ(load.size(), 2u);

  // A data folder of its own: the cache starts empty however often the case runs.
  kttest::TempDir home;
  const LoginRecords first = LoginOnce(push, 1500, 0, home.Path());
  EXPECT_EQ(first.clientInfoBody.find(pushedHash), std::string::npos);
  const LoginRecords second = LoginOnce(load, 1500, 0, home.Path());
  EXPECT_NE(second.clientInfoBody.find(pushedHash), std::string::npos) << "20000 lists the hash";
  EXPECT_NE(second.clientInfoBody.find(resourceHash), std::string::npos);
  EXPECT_EQ(second.missingAnswers, 0u) << "20166 is answered from the cache";
  // A hash never pushed is still reported missing: the answers are not simply absent. The
  // link closes once the second answer (20243, then 20270) is in, however busy the machine.
  const LoginRecords third = LoginOnce(StoreFrames(
      R"([{"code":20166,"id":4,"hash":"5a17c0de000000000000000000000001"}])"), 0, 20270, home.Path());
  EXPECT_EQ(third.missingAnswers, 2u);
}

// A spectrum (type 66) whose background and LED alphas are 2^31 - 1, as a hostile controller
// sent it: the viewer bounds them, draws the page and ends as after a page of sound values.
TEST(ViewerProcess, ASpectrumWithAlphasOutOfRangeIsDrawnBounded) {
  auto page = [](int32_t alpha) {
    std::string config = std::string(16 * 2, '0') + "00000000" + "01000000" + "00000000" +
                         std::string(12 * 2, '0') + "102030" + "405060";
    char word[9];
    const uint32_t bits = static_cast<uint32_t>(alpha);
    std::snprintf(word, sizeof word, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF,
                  (bits >> 16) & 0xFF, bits >> 24);
    config += std::string(word) + word;
    bool ok = false;
    const std::string out = kttest::RunPythonWithInput(
        "tools/peers/controller/surface_messages.py", {},
        R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":66,"rect0":[0,0,200,150],)"
        R"("rect1":[0,0,200,150],"config":")" + config + R"("}]]}])", &ok);
    EXPECT_TRUE(ok) << out;
    return std::vector<std::string>{out.substr(0, out.find('\n'))};
  };
  const LoginRecords sound = LoginOnce(page(128));
  const std::string log = viewertest::ViewerDataFolder() + "/viewer.log";
  std::remove(log.c_str());
  const LoginRecords hostile = LoginOnce(page(INT32_MAX));
  std::ifstream in(log, std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(hostile.output.find("runtime error"), std::string::npos) << hostile.output;
  EXPECT_NE(logged.find("AudioFFT 5: alphas 2147483647 and 2147483647 out of 0..255"),
            std::string::npos) << logged;
  EXPECT_FALSE(hostile.clientInfoBody.empty());
  EXPECT_EQ(hostile.exitCode, sound.exitCode) << hostile.output;
}

// The three render-walk overflows a controller reached, each on a page of its own: a dim
// level of 0xFFFFFF on a parent with a dimmable child, a drag polygon with a vertex at
// x = 0x7FFFFFF0, and a turned child of a scroll area that culls nothing, its offsets at
// 2^31 - 1. The viewer bounds each, draws the page and ends as after a sound page.
TEST(ViewerProcess, RenderWalkOverflowPagesAreDrawnBounded) {
  auto frames = [](const std::string& json) {
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/peers/controller/surface_messages.py", {}, json, &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  };
  // Little-endian words as the configuration's hex.
  auto words = [](std::initializer_list<int64_t> values) {
    std::string hex;
    for (int64_t value : values) {
      const uint32_t bits = static_cast<uint32_t>(value);
      char word[9];
      std::snprintf(word, sizeof word, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF,
                    (bits >> 16) & 0xFF, bits >> 24);
      hex += word;
    }
    return hex;
  };
  std::string farOffsets;
  for (int i = 0; i < 16; ++i) farOffsets += words({INT32_MAX});
  const struct {
    const char* why;
    std::string json;
    const char* logged;
  } pages[] = {
      {"dim level 0xFFFFFF",
       R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":0,"rect0":[0,0,200,150],)"
       R"("rect1":[0,0,200,150],"children":[{"id":6,"code":0,"style":16384,)"
       R"("rect0":[10,10,100,100],"rect1":[10,10,100,100]}]}]]},)"
       R"({"code":20120,"entries":[["set_property",5,536870912,16777215,0]]}])",
       "surface 5: dim level 16777215 out of 0..255, bounded"},
      {"drag polygon vertex at 0x7FFFFFF0",
       R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":85,"rect0":[50,10,100,100],)"
       R"("rect1":[50,10,100,100],"config":")" +
           words({1, 0, 0, -1, -1, -1, 0, 0, 1, 0x7FFFFFF0, 5}) + R"("}]]}])",
       "drag polygon 5: vertex coordinates out of -32767..32767, bounded"},
      {"a turned child of a far-scrolled area",
       R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":5,"nibble":2,"style":262144,)"
       R"("rect0":[10,10,180,130],"rect1":[10,10,180,130],"config":")" + farOffsets +
           R"(","children":[{"id":6,"code":0,"rotation":[0,0,45],"zoom":[100,100,2000,2000],)"
           R"("rect0":[10,10,50,50],"rect1":[10,10,50,50]}]}]]}])",
       nullptr},
  };
  const LoginRecords sound = LoginOnce(frames(
      R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":0,"rect0":[0,0,200,150],)"
      R"("rect1":[0,0,200,150]}]]}])"));
  const std::string log = viewertest::ViewerDataFolder() + "/viewer.log";
  for (const auto& page : pages) {
    SCOPED_TRACE(page.why);
    std::remove(log.c_str());
    const LoginRecords run = LoginOnce(frames(page.json));
    std::ifstream in(log, std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    if (page.logged != nullptr) EXPECT_NE(logged.find(page.logged), std::string::npos) << logged;
    EXPECT_FALSE(run.clientInfoBody.empty());
    EXPECT_EQ(run.exitCode, sound.exitCode) << run.output;
  }
}

// A system named on the command line: the launcher's command-line page opens the connect
// dialog, which logs in with the stored login; the pump then sends 20000 and 20228. A port
// where nothing listens: the dialog logs the failure with its code and the program ends
// about 1.5 s later on its own, with no box.
TEST(ViewerProcess, CommandLineSystemConnectsThroughTheConnectDialog) {
  logintest::ScriptedController ctl({"--password", "secret", "--login-mode", "check"});
  ASSERT_TRUE(ctl.Ok());
  ViewerProcess viewer({"-systemid=\"" + ctl.Address() + "\"", "-password=\"secret\"",
                        "/WNDDX:320", "/WNDDY:240"},
                       HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  EXPECT_EQ(ctl.WaitRecords("27", 1, 90000).size(), 1u) << viewer.Output();
  EXPECT_EQ(ctl.WaitRecords("20000", 1, 90000).size(), 1u) << viewer.Output();
  EXPECT_EQ(ctl.WaitRecords("20228", 1, 90000).size(), 1u) << viewer.Output();
  EXPECT_TRUE(viewer.StillRunning()) << viewer.Output();
  ExpectCleanEnd(viewer);
}

TEST(ViewerProcess, CommandLineSystemThatCannotBeReachedEndsTheProgram) {
  const int port = kttest::ClosedLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string log = viewertest::ViewerDataFolder() + "/viewer.log";
  std::remove(log.c_str());
  const auto start = std::chrono::steady_clock::now();
  ViewerProcess viewer({"-systemid=\"127.0.0.1:" + std::to_string(port) + "\"",
                        "-password=\"x\"", "/WNDDX:320", "/WNDDY:240"},
                       HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  int code = -1;
  ASSERT_TRUE(viewer.WaitExit(60000, &code)) << viewer.Output();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5) << "the failure line stays 1.5 s";
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string output = viewer.Output() + text;
  EXPECT_NE(output.find("Failed to create connection (1028)"), std::string::npos) << output;
  EXPECT_EQ(output.find("The Connection to the System has been Closed"), std::string::npos)
      << "no box: " << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
}

// A page whose every frame takes long on a software rasteriser (24 full-window frosted-glass
// filters on a 1280x960 window), and while its frames draw, 20 content updates of small
// surfaces, 100 ms apart, each invalidating the page again. Pings go back and forth the whole
// time (the next 50 ms after each answer): every answer comes within the suite's second,
// however long a frame draws, and the updates are applied, and answered (20203), in the
// order they were sent. A pump that waited for the frame to end answered nothing for
// several seconds at a time.
TEST(ViewerProcess, PingsAreAnsweredWhileALongFrameDrawsAndUpdatesApplyInOrder) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 960;
  constexpr int kFilters = 24;
  constexpr int kUpdates = 20;
  constexpr int kFirstUpdated = 200;
  constexpr int kPongAfterMs = 50;
  std::string children;
  for (int i = 0; i < kFilters; ++i) {
    // Mode 1, a colour and three words the filter does not use.
    children += R"({"id":)" + std::to_string(10 + i) + R"(,"code":56,"rect0":[0,0,)" + std::to_string(kWidth) + "," +
                std::to_string(kHeight) + R"(],"rect1":[0,0,)" + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                R"(],"config":"01000000000000000000000000000000000000"},)";
  }
  for (int i = 0; i < kUpdates; ++i) {
    children += R"({"id":)" + std::to_string(kFirstUpdated + i) + R"(,"code":1,"rect0":[)" + std::to_string(10 * i) +
                R"(,10,8,8],"rect1":[)" + std::to_string(10 * i) + R"(,10,8,8],"config":"ff0000ff000000"})" +
                (i + 1 < kUpdates ? "," : "");
  }
  std::string json = R"([{"code":20114,"entries":[["add_surface",0,{"id":5,"code":0,"rect0":[0,0,)" +
                     std::to_string(kWidth) + "," + std::to_string(kHeight) + R"(],"rect1":[0,0,)" +
                     std::to_string(kWidth) + "," + std::to_string(kHeight) + R"(],"children":[)" + children + "]}]]}";
  for (int i = 0; i < kUpdates; ++i) {
    json += R"(,{"code":20125,"entries":[["update_content",)" + std::to_string(kFirstUpdated + i) + ",0]]}";
  }
  json += "]";
  bool ok = false;
  const std::string hex = kttest::RunPythonWithInput("tools/peers/controller/surface_messages.py", {}, json, &ok);
  ASSERT_TRUE(ok) << hex;
  std::vector<std::string> frames;
  std::istringstream lines(hex);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) frames.push_back(line);
  }
  ASSERT_EQ(frames.size(), static_cast<size_t>(1 + kUpdates));
  const std::string ping = R"({"sink":0,"code":5500,"fields":[["i32",7]]})";
  std::string steps = R"({"on_code":20000,"after_ms":100,"raw":")" + frames[0] + R"("},)" +
                      R"({"at":"prev","after_ms":500,"send":)" + ping + "},";
  for (int i = 0; i < kUpdates; ++i) steps += R"({"at":"prev","after_ms":100,"raw":")" + frames[1 + i] + R"("},)";
  steps += R"({"on_code":5510,"times":0,"after_ms":)" + std::to_string(kPongAfterMs) + R"(,"send":)" + ping + "}";
  kttest::TempDir dir;
  std::vector<std::string> args = logintest::ScriptedController::ScriptArgs(dir, R"({"steps":[)" + steps + "]}");
  args.insert(args.begin(), "--no-primer");
  logintest::ScriptedController ctl(args);
  ASSERT_TRUE(ctl.Ok());
  ViewerProcess viewer({"/LOOPBACK:" + std::to_string(ctl.Port()), "/WNDDX:" + std::to_string(kWidth),
                        "/WNDDY:" + std::to_string(kHeight)},
                       HeadlessEnv());
  ASSERT_TRUE(viewer.Started());
  const auto dones = ctl.WaitRecords("20203", kUpdates, kttest::ScaledMs(180000));
  ASSERT_EQ(dones.size(), static_cast<size_t>(kUpdates)) << viewer.Output();
  for (int i = 0; i < kUpdates; ++i) {
    char id[9];
    const uint32_t want = static_cast<uint32_t>(kFirstUpdated + i);
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x", want & 0xFF, (want >> 8) & 0xFF, (want >> 16) & 0xFF, want >> 24);
    EXPECT_EQ(dones[i].at("body"), id) << "update " << i << " answered out of order";
  }
  // The pings up to the last update's answer: each answer came within the limit of the
  // one before (plus the peer's pause before the next ping).
  const long lastDone = std::stol(dones.back().at("t"));
  std::vector<long> pongs;
  for (const auto& record : ctl.Records("5510")) {
    const long t = std::stol(record.at("t"));
    if (t <= lastDone) pongs.push_back(t);
  }
  ASSERT_GE(pongs.size(), 5u) << "the pings did not run while the page drew";
  long longest = 0;
  for (size_t i = 1; i < pongs.size(); ++i) longest = std::max(longest, pongs[i] - pongs[i - 1] - kPongAfterMs);
  EXPECT_LE(longest, kttest::ScaledMs(1000)) << pongs.size() << " pings answered; the longest waited " << longest
                                             << " ms";
  EXPECT_TRUE(viewer.StillRunning()) << viewer.Output();
  ExpectCleanEnd(viewer);
}

}  // namespace
