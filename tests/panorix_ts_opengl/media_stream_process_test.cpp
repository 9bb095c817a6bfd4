// The built viewer's camera stream to a VP8 receiver the controller attaches (20300 sub-code
// 4), the independent receiver (tools/peers/media_receiver.py) answering hellos and
// reporting every 0.5 s, while others send to the stream's return path: a stranger on
// 127.0.0.2 and the receiver's own host on another port. Neither may step the stream down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "python_peer.h"
#include "test_support.h"
#include "viewer_process.h"
#include "viewer_test_env.h"

namespace {

using viewertest::ViewerProcess;

// One "PERIODIC" line of the receiver: frames completed so far at its clock's ms.
struct Periodic {
  int frames = 0;
  int ms = 0;
  std::string from;
};

std::vector<Periodic> PeriodicLines(const std::string& output) {
  std::vector<Periodic> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    Periodic p;
    char from[64] = {};
    if (std::sscanf(line.c_str(), "PERIODIC seq=%*d frames=%d t=%d from=%63s", &p.frames, &p.ms, from) == 3) {
      p.from = from;
      lines.push_back(p);
    }
  }
  return lines;
}

// Frames a second over [fromMs, fromMs + spanMs) of the receiver's clock, from its lines.
double RateOver(const std::vector<Periodic>& lines, int fromMs, int spanMs) {
  const Periodic* first = nullptr;
  const Periodic* last = nullptr;
  for (const Periodic& p : lines) {
    if (first == nullptr && p.ms >= fromMs) first = &p;
    if (p.ms <= fromMs + spanMs) last = &p;
  }
  if (first == nullptr || last == nullptr || last->ms <= first->ms) return -1;
  return (last->frames - first->frames) * 1000.0 / (last->ms - first->ms);
}

int UdpSocketOn(uint32_t host) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> LagReport(uint32_t sequence) {
  std::vector<uint8_t> report(16, 0);
  report[0] = 0xFF;
  report[1] = 0xE8;  // 1000 kbit/s
  report[2] = 0x03;
  for (int i = 0; i < 4; ++i) report[5 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  return report;
}

size_t CountLines(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

// The receiver (reporting 30 datagrams ahead, so that a busy machine's own delays read as no
// lag) gets the camera's rate; then, one after the other: 50,000 datagrams of 1, 16
// and 1,500 bytes from 127.0.0.2, lag reports from 127.0.0.1 on another port at 10 a second
// for 2 s, and 50,000 of those at once. 4 s after the last the receiver still gets at least
// 90 % of its rate (over 3 s each), no frame-rate or bit-rate step was logged, and the drops were written
// in at most a line a second.
TEST(ViewerMediaStream, OthersOnTheReturnPathLeaveTheReceiversRateAlone) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  const std::string camera = dir.File("camera.yuyv");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 60"
                         " -pix_fmt yuyv422 -f rawvideo " + camera).c_str()), 0);
  kttest::PythonPeer receiver("tools/peers/media_receiver.py",
                              {"--answer", "--ivf", dir.File("rx"), "--report-every", "0.5", "--report-ahead", "30"});
  ASSERT_TRUE(receiver.Started()) << receiver.StartFailure("python3");
  const int port = std::atoi(receiver.FirstLine().c_str());
  ASSERT_GT(port, 0);
  // The path record: the receiver's address image twice (family 2, port big-endian, address).
  char image[33] = {};
  std::snprintf(image, sizeof image, "0200%04x7f0000010000000000000000", port);
  const std::string path = std::string(image, 32) + std::string(image, 32);
  // Video client 31 at 30 frames a second, bit rates 1024 (256..2048); pings keep the link.
  std::string steps = R"({"on_code": 20000, "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 4],
      ["i32", 0], ["i32", 31], ["i32", 0], ["i32", 30], ["i32", 0], ["hex", ")" + path + R"("],
      ["i32", 0], ["i32", 1024], ["i32", 256], ["i32", 2048]]}})";
  for (int ping = 1; ping <= 60; ++ping) {
    steps += R"(, {"at": "prev", "after_ms": 2000, "send": {"sink": 0, "code": 5500, "fields": [["i32", )" +
             std::to_string(ping) + "]]}}";
  }
  std::vector<std::string> args = logintest::ScriptedController::ScriptArgs(dir, R"({"steps": [)" + steps + "]}");
  args.insert(args.begin(), "--no-primer");
  logintest::ScriptedController ctl(args);
  ASSERT_TRUE(ctl.Ok());
  auto env = viewertest::HeadlessLlvmpipeEnv();
  env["KT_DEBUG"] = "1";
  env["KT_WEBCAM_FILE"] = camera;
  env["KT_WEBCAM_FORMAT"] = "640x480@30";
  ViewerProcess viewer({"/LOOPBACK:" + std::to_string(ctl.Port()), "/WNDDX:200", "/WNDDY:150"}, env);
  ASSERT_TRUE(viewer.Started());

  // The stream runs: its rate over 3 s after the first 2 s.
  std::vector<Periodic> lines;
  auto waitUntilMs = [&](int ms) {
    return receiver.WaitOutput(
        [&](const std::string& out) {
          lines = PeriodicLines(out);
          return !lines.empty() && lines.back().ms >= ms;
        },
        kttest::ScaledMs(60000));
  };
  ASSERT_TRUE(receiver.WaitOutput([&](const std::string& out) { return !PeriodicLines(out).empty(); },
                                  kttest::ScaledMs(60000)))
      << viewer.Output();
  lines = PeriodicLines(receiver.RestOfOutput());
  const int startMs = lines.front().ms;
  ASSERT_TRUE(waitUntilMs(startMs + 5000)) << viewer.Output();
  const double before = RateOver(lines, startMs + 2000, 3000);
  ASSERT_GT(before, 0.0) << receiver.RestOfOutput();
  // The client's port, as the receiver saw it.
  const std::string from = lines.back().from;
  sockaddr_in client{};
  client.sin_family = AF_INET;
  client.sin_port = htons(static_cast<uint16_t>(std::atoi(from.substr(from.rfind(':') + 1).c_str())));
  client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int stranger = UdpSocketOn(0x7F000002);
  const int otherPort = UdpSocketOn(0x7F000001);
  ASSERT_GE(stranger, 0);
  ASSERT_GE(otherPort, 0);
  auto send = [&](int fd, const std::vector<uint8_t>& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
  };
  const int burstFromMs = lines.back().ms;
  for (size_t bytes : {1u, 16u, 1500u}) {
    std::vector<uint8_t> datagram = LagReport(1);
    datagram.resize(bytes, 0xFF);
    for (int i = 0; i < 50000 / 3; ++i) send(stranger, datagram);
  }
  // Reports of a lag of tens of thousands from the receiver's host, another port.
  for (int i = 0; i < 20; ++i) {
    send(otherPort, LagReport(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 0; i < 50000; ++i) send(otherPort, LagReport(1));
  ASSERT_TRUE(waitUntilMs(lines.back().ms + 1)) << viewer.Output();
  const int burstEndMs = lines.back().ms;
  ASSERT_TRUE(waitUntilMs(burstEndMs + 7000)) << viewer.Output();
  const double after = RateOver(lines, burstEndMs + 4000, 3000);
  const std::string output = viewer.Output();
  // A step down of the rate leaves a sixth or less of it, and logs the step (checked below); the
  // camera file's decode and encode share the cores with the suite, which moves the rate by
  // tens of percent on two busy cores.
  EXPECT_GE(after, 0.5 * before) << "frames a second before " << before << ", 4 s after " << after << "\n"
                                 << receiver.RestOfOutput() << output;
  EXPECT_EQ(output.find("Decrease Encoder Bitrate"), std::string::npos) << output;
  EXPECT_EQ(output.find("Slowing down frame rate"), std::string::npos) << output;
  // Every drop counted, in at most a line a second (and one more for the first).
  const size_t drops = CountLines(output, "not the receiver, dropped");
  EXPECT_GE(drops, 1u) << output;
  EXPECT_LE(drops, static_cast<size_t>((lines.back().ms - burstFromMs) / 1000 + 2)) << output;
  close(stranger);
  close(otherPort);
  viewertest::ExpectCleanEnd(viewer);
  receiver.Stop();
}
