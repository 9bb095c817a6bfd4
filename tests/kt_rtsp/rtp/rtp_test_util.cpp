/*
 * Builds RTP packets byte by byte, runs external programs and records the UDP datagrams they send
 * to a loopback port. A capture first binds its socket, then writes the chosen port into the
 * arguments and only then starts the sender, so the socket is ready for the first datagram. One
 * receive loop serves both captures; each passes it a callback that tells whether its sender still
 * runs. Further helpers examine the results: sequence numbers, NAL units and whole files.
 */
#include "rtp_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "ktreport.h"
#include "ktstring.h"
#include "python_peer.h"
#include "test_support.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that the child keeps PATH
// and the rest of the environment.
extern char** environ;

namespace rtptest {

namespace {
// Needs at least the program name in argv. The pointers in raw aim into argv's strings, so these
// must stay unchanged until the spawn returns. A negative outputFd leaves the child on the
// caller's own stdout and stderr; a failed start answers -1.
pid_t Spawn(std::vector<std::string>& argv, int outputFd) {
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
}  // namespace

// A default spec starts with the bytes 0x80 and 96: version 2, no optional parts. extensionWords
// counts the 32-bit words after the 4-byte extension header, so 0 still writes that header. Keep
// csrcCount within 0..15: the first byte holds only its low four bits.
Bytes MakeRTP(const PacketSpec& spec, const Bytes& payload) {
  Bytes packet;
  const bool extension = spec.extensionWords >= 0;
  packet.push_back(static_cast<unsigned char>(0x80 | (spec.padding ? 0x20 : 0) |
                                              (extension ? 0x10 : 0) | (spec.csrcCount & 15)));
  packet.push_back(static_cast<unsigned char>((spec.marker ? 0x80 : 0) | (spec.payloadType & 0x7F)));
  packet.push_back(static_cast<unsigned char>(spec.sequence >> 8));
  packet.push_back(static_cast<unsigned char>(spec.sequence));
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<unsigned char>(spec.timestamp >> shift));
  for (unsigned char b : {0x12, 0x34, 0x56, 0x78}) packet.push_back(b);
  for (int i = 0; i < spec.csrcCount * 4; ++i) packet.push_back(0xCC);
  if (extension) {
    for (unsigned char b : {0xBE, 0xDE}) packet.push_back(b);
    packet.push_back(static_cast<unsigned char>(spec.extensionWords >> 8));
    packet.push_back(static_cast<unsigned char>(spec.extensionWords));
    for (int i = 0; i < spec.extensionWords * 4; ++i) packet.push_back(0xEE);
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  // The last padding byte counts itself: padding 4 appends 0, 0, 0, 4, and padding 1 appends just
  // 1.
  for (int i = 1; i < spec.padding; ++i) packet.push_back(0);
  if (spec.padding) packet.push_back(static_cast<unsigned char>(spec.padding));
  return packet;
}

int ReportCapture::CountLines(const std::string& text) const {
  int count = 0;
  for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
  return count;
}

::testing::AssertionResult GstElementsAvailable(
    const std::vector<std::pair<std::string, std::string>>& elements) {
  for (const char* tool : {"gst-launch-1.0", "gst-inspect-1.0"}) {
    auto available = kttest::ProgramAvailable(tool, "gstreamer1.0-tools");
    if (!available) return available;
  }
  for (const auto& [element, package] : elements) {
    if (RunProgram({"gst-inspect-1.0", "--exists", element}) != 0) {
      return ::testing::AssertionFailure() << "this test needs the GStreamer element `" << element
                                           << "`: apt-get install " << package;
    }
  }
  return ::testing::AssertionSuccess();
}

int RunProgram(std::vector<std::string> argv, std::string* output) {
  int pipeFds[2] = {-1, -1};
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = Spawn(argv, pipeFds[1]);
  // The parent's copy of the write end must go, or the read loop would never see end of file.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  if (output) *output = text;
  if (pid < 0) return -1;
  int status = 0;
  // Waiting only after the output has been read to its end keeps a child that writes more than the
  // pipe holds from blocking forever.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits at whitespace alone: quotes have no meaning, and runs of blanks give no empty words.
std::vector<std::string> Split(const std::string& words) {
  std::istringstream in(words);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

namespace {
// A UDP socket bound to a free loopback port.
int BindLoopback(std::string* port) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  int bufferBytes = 32 << 20;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addressLength = sizeof(address);
  // The port is still 0 here, so the system picks a free one, and getsockname then reads it back.
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
    close(sock);
    return -1;
  }
  *port = std::to_string(ntohs(address.sin_port));
  return sock;
}

void ReplacePort(std::vector<std::string>& words, const std::string& port) {
  for (auto& word : words) {
    for (size_t at; (at = word.find("{port}")) != std::string::npos;) word.replace(at, 6, port);
  }
}

// Receives while `running` answers true, then drains for a short while.
template <typename Running>
void Receive(int sock, Capture* capture, int timeoutMs, Running running) {
  // The time limit covers the drain too. `running` is asked only after 20 ms without a datagram,
  // and not again once it has answered false; the 200 ms that follow are not extended by further
  // datagrams.
  const auto start = std::chrono::steady_clock::now();
  // Larger than any UDP datagram over IPv4, so recv never cuts one short.
  std::vector<unsigned char> buffer(300000);
  auto drainUntil = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now > drainUntil || now - start > std::chrono::milliseconds(timeoutMs)) break;
    pollfd fd = {sock, POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      const ssize_t n = recv(sock, buffer.data(), buffer.size(), 0);
      if (n > 0) capture->packets.emplace_back(buffer.begin(), buffer.begin() + n);
      continue;
    }
    if (drainUntil == std::chrono::steady_clock::time_point::max() && !running()) {
      drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
  }
}
}  // namespace

Capture CaptureUDP(std::vector<std::string> argv, int timeoutMs) {
  Capture capture;
  std::string port;
  const int sock = BindLoopback(&port);
  if (sock < 0) return capture;
  ReplacePort(argv, port);
  int output[2];
  if (pipe(output) != 0) output[0] = output[1] = -1;
  const pid_t pid = Spawn(argv, output[1]);
  close(output[1]);
  // A child that failed to start counts as exited; otherwise the kill below would get pid -1,
  // which signals every process the user may reach.
  bool exited = pid < 0;
  Receive(sock, &capture, timeoutMs, [&] {
    if (output[0] >= 0) {  // keep the child's output pipe from filling up
      pollfd fd = {output[0], POLLIN, 0};
      char text[4096];
      if (poll(&fd, 1, 0) > 0 && read(output[0], text, sizeof(text)) <= 0) {
        close(output[0]);
        output[0] = -1;
      }
    }
    int status = 0;
    // WNOHANG answers 0 while the child runs. The exit code is set only here, so a child killed
    // after the timeout leaves it at -1.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      capture.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return !exited;
  });
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (output[0] >= 0) close(output[0]);
  close(sock);
  return capture;
}

Capture CapturePythonPeer(const std::string& script, std::vector<std::string> args, int timeoutMs) {
  Capture capture;
  std::string port;
  const int sock = BindLoopback(&port);
  if (sock < 0) return capture;
  ReplacePort(args, port);
  kttest::PythonPeer peer(script, args);
  if (peer.Started()) {
    Receive(sock, &capture, timeoutMs, [&] { return !peer.WaitForExit(0, &capture.exitCode); });
  }
  if (!peer.WaitForExit(0, &capture.exitCode)) peer.Stop(&capture.exitCode);
  close(sock);
  return capture;
}

// Reads bytes 2 and 3 without a length check, so each packet must hold at least four. An empty
// capture answers false, a single packet true.
bool SequenceContiguous(const std::vector<Bytes>& packets) {
  for (size_t i = 1; i < packets.size(); ++i) {
    const uint16_t previous = static_cast<uint16_t>((packets[i - 1][2] << 8) | packets[i - 1][3]);
    const uint16_t current = static_cast<uint16_t>((packets[i][2] << 8) | packets[i][3]);
    // The cast wraps the sum, so 65535 is followed by 0.
    if (static_cast<uint16_t>(previous + 1) != current) return false;
  }
  return !packets.empty();
}

std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A four-byte start code is found by its last three bytes; its first zero then falls to the
    // unit before and is trimmed. In 00 00 01 67 00 00 00 01 68 the starts are 3 and 8, the first
    // end moves from 5 to 4, and the units are 67 and 68.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const unsigned char* bytes, size_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

}  // namespace rtptest
