/*
 * Runs the socket helpers against real sockets on the loopback address. Python scripts on their
 * own threads play the remote side, and small helpers here provide a port that refuses and a
 * listener that leaves a connect pending. The connect tests cover success, refusal, cancelling and
 * time-out, with elapsed time as part of the result. The rest check which socket a wait over
 * several answers, and UDP receipt with the sender's address.
 */
#include "ktsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net_socket.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so the time bounds in the tests
// hold.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

KTSockAddr Loopback(int port) {
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  return address;
}

// A Python peer on 127.0.0.1 run on its own thread; the port arrives through a file.
class PythonPeer {
 public:
  // The port file's path must be set before the thread starts, because the script is told where to
  // write its port. The arguments are copied into the thread, as the local vector is gone when the
  // constructor returns.
  PythonPeer(const std::string& mode, const std::string& data = std::string()) {
    portFile_ = dir_.File("port");
    std::vector<std::string> args = {mode, portFile_};
    if (!data.empty()) args.push_back(data);
    runner_ = std::thread([this, args] { kttest::RunPython("tools/peers/loopback_peer.py", args, &ok_); });
  }
  // Blocks until the script has ended. This also covers a test that returns early from a failed
  // ASSERT, where destroying a thread that is still joinable would end the program.
  ~PythonPeer() { runner_.join(); }

  // Tries up to 500 times, 10 ms apart, so for about 5 seconds. The file is opened anew each time
  // because it may not exist yet or may still be empty. The answer 0 means that no port arrived,
  // and callers check for it.
  int WaitPort() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream file(portFile_);
      int port = 0;
      if (file >> port && port > 0) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

 private:
  kttest::TempDir dir_;
  std::string portFile_;
  bool ok_ = false;
  std::thread runner_;
};

// A loopback port with nobody listening: bound once, then released.
int ClosedLoopbackPort() {
  int probe = platform::CreateTcpSocket();
  uint16_t port = 0;
  platform::BindIPv4(probe, 0x0100007F, 0);
  platform::GetLocalIPv4(probe, nullptr, &port);
  CloseSocket(probe);
  return port;
}

// A listener whose accept queue is full, so a further connect stays pending (the kernel
// drops its SYN) without any other address involved.
struct FullListener {
  // The listener never accepts. With a backlog of 0 Linux still queues one finished connection,
  // and the filler takes that place. The port must be read back after the bind, before the filler
  // can connect to it.
  FullListener() {
    listener = platform::CreateTcpSocket();
    platform::BindIPv4(listener, 0x0100007F, 0);
    platform::GetLocalIPv4(listener, nullptr, &port);
    platform::ListenOn(listener, 0);
    filler = platform::CreateTcpSocket();
    platform::StartConnectIPv4(filler, 0x0100007F, port);
  }
  // Both sockets have to stay open until here: closing the filler or the listener earlier would
  // change how a pending connect ends.
  ~FullListener() {
    CloseSocket(filler);
    CloseSocket(listener);
  }
  int listener = -1;
  int filler = -1;
  uint16_t port = 0;
};

}  // namespace

TEST(SocketConnectTest, ConnectsToAPythonPeerAndExchangesData) {
  PythonPeer peer("tcp-echo");
  int port = peer.WaitPort();
  ASSERT_GT(port, 0);
  int socket = platform::CreateTcpSocket();
  KTSockAddr address = Loopback(port);
  ASSERT_TRUE(ConnectWithTimeout(socket, &address, nullptr, 3000));
  EXPECT_TRUE(IsWritableNow(socket));
  EXPECT_TRUE(SetNoDelay(socket, true));
  // The sending and receiving below rely on a blocking socket, so the mode is set explicitly after
  // the timed connect.
  EXPECT_TRUE(SetBlocking(socket));
  EXPECT_TRUE(SetRecvTimeout(socket, 5));

  const std::string message(100000, 'k');  // larger than one write: the send loop completes it
  ASSERT_EQ(platform::SendAll(socket, message.data(), message.size()), static_cast<int64_t>(message.size()));
  std::string echoed;
  char buffer[65536];
  // TCP keeps no message boundaries, so the 100000 bytes come back in pieces of at most 65536. The
  // loop ends when all are there, after 3 seconds of silence, or when the peer closes or an error
  // occurs.
  while (echoed.size() < message.size() && WaitReadable(socket, 3000)) {
    int64_t n = platform::ReceiveSome(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    echoed.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed, message);
  EXPECT_EQ(CloseSocket(socket), 0);
}

TEST(SocketConnectTest, RefusedConnectFailsAtOnceAndIsNeverWritable) {
  const int port = ClosedLoopbackPort();
  KTSockAddr address = Loopback(port);

  int socket = platform::CreateTcpSocket();
  auto start = Clock::now();
  // The time allowed is 5000 ms, so an answer within 1000 ms can only come from the refusal.
  EXPECT_FALSE(ConnectWithTimeout(socket, &address, nullptr, 5000));
  EXPECT_LT(MsSince(start), 1000) << "a refusal must not wait for the time-out";
  CloseSocket(socket);

  socket = platform::CreateTcpSocket();
  // Non-blocking mode makes the connect return at once, which leaves the refusal to be discovered
  // by the waits under test.
  SetNonBlocking(socket);
  platform::StartConnectIPv4(socket, address.address, static_cast<uint16_t>(port));
  EXPECT_FALSE(WaitWritable(socket, 500)) << "refused connect polls writable with an error";
  EXPECT_EQ(WaitConnected(socket, 200, true), kConnectNotReady);
  CloseSocket(socket);

  EXPECT_FALSE(ConnectWithTimeout(socket, nullptr, nullptr, 100));

  int unconnected = platform::CreateTcpSocket();
  EXPECT_FALSE(WaitWritable(unconnected, 50)) << "an unconnected socket polls writable with a hang-up";
  EXPECT_EQ(WaitConnected(unconnected, 50, false), kConnectNotReady);
  CloseSocket(unconnected);
}

TEST(SocketConnectTest, WaitConnectedAnswersDoneOnlyForAnEstablishedConnect) {
  PythonPeer peer("tcp-send-close", "bye");
  int port = peer.WaitPort();
  ASSERT_GT(port, 0);
  int socket = platform::CreateTcpSocket();
  SetNonBlocking(socket);
  platform::StartConnectIPv4(socket, 0x0100007F, static_cast<uint16_t>(port));
  // The last argument asks for blocking mode once the connection stands.
  EXPECT_EQ(WaitConnected(socket, 3000, true), kConnectDone);
  // Back to blocking: the receive waits for the peer's data, then sees the close.
  char buffer[8] = {};
  // Asks for exactly the 3 bytes sent, so that the close stays to be seen separately. The buffer
  // starts zeroed, which ends the string compared next.
  EXPECT_EQ(platform::ReceiveSome(socket, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer), "bye");
  EXPECT_TRUE(WaitReadable(socket, 3000)) << "a closed connection counts as readable";
  // A receive of 0 bytes is how TCP reports that the peer has closed in an orderly way.
  EXPECT_EQ(platform::ReceiveSome(socket, buffer, sizeof buffer), 0);
  CloseSocket(socket);
}

TEST(SocketConnectTest, PendingConnectHonoursCancelAndTimeout) {
  FullListener full;
  KTSockAddr address = Loopback(full.port);

  // The flag is already set when the connect begins, yet one poll still runs before it is read.
  std::atomic<int> cancel{1};
  int socket = platform::CreateTcpSocket();
  auto start = Clock::now();
  EXPECT_FALSE(ConnectWithTimeout(socket, &address, &cancel, 10000));
  long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 40) << "one 50 ms poll first";
  EXPECT_LT(elapsed, 400) << "the flag is read after the first poll";
  // Giving up must not have left a connection behind that was established after all.
  EXPECT_EQ(WaitConnected(socket, 50, false), kConnectNotReady);
  CloseSocket(socket);

  // Cancelled from another thread while the connect is under way.
  cancel = 0;
  socket = platform::CreateTcpSocket();
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = 1;
  });
  // The clock starts after the cancelling thread, whose 200 ms may therefore already be running.
  // That is why 190 ms is accepted below.
  start = Clock::now();
  EXPECT_FALSE(ConnectWithTimeout(socket, &address, &cancel, 10000));
  elapsed = MsSince(start);
  // Joined before the checks. The thread writes to a local variable and must not outlive it.
  canceller.join();
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 1000);
  CloseSocket(socket);

  socket = platform::CreateTcpSocket();
  start = Clock::now();
  // Without a flag only the time-out can end the wait, since the full listener neither accepts nor
  // refuses.
  EXPECT_FALSE(ConnectWithTimeout(socket, &address, nullptr, 300));
  elapsed = MsSince(start);
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 1500);
  CloseSocket(socket);
}

TEST(SocketWaitTest, MultiSocketWaitsAnswerTheFirstReadyInOrder) {
  int quiet = CreateUDPSocket(0, false, false);
  int busy = CreateUDPSocket(0, false, false);
  ASSERT_GE(quiet, 0);
  ASSERT_GE(busy, 0);
  platform::BindIPv4(quiet, 0x0100007F, 0);
  platform::BindIPv4(busy, 0x0100007F, 0);
  uint16_t busyPort = 0;
  platform::GetLocalIPv4(busy, nullptr, &busyPort);

  // Nothing has been sent yet, so both waits must run out and answer -1. The -1 in the middle of
  // the second call stands for no socket and is skipped.
  EXPECT_EQ(WaitReadable2(quiet, busy, 20), -1);
  EXPECT_EQ(WaitReadable3(quiet, -1, busy, 20), -1);
  KTSockAddr to = Loopback(busyPort);
  // The datagram is never received in this test. It stays queued, so busy remains ready for all
  // the waits that follow.
  ASSERT_EQ(SendTo(quiet, "x", 1, to), 1);

  EXPECT_EQ(WaitReadable2(quiet, busy, 1000), busy);
  EXPECT_EQ(WaitReadable2(-1, busy, 1000), busy);
  EXPECT_EQ(WaitReadable2(-1, -1, 10), -1);
  EXPECT_EQ(WaitReadable3(busy, quiet, busy, 1000), busy);
  EXPECT_EQ(WaitReadable3(-1, quiet, busy, 1000), busy);
  // Holes and a repeated socket in the list must not hide the ready one behind them.
  const int list[] = {-1, quiet, quiet, busy, -1};
  EXPECT_EQ(SelectReadable(list, 5, 1000), busy);
  const int none[] = {-1, -1};
  EXPECT_EQ(SelectReadable(none, 2, 10), -1);
  EXPECT_FALSE(WaitReadable(-1, 10));
  EXPECT_FALSE(IsWritableNow(-1));
  EXPECT_EQ(CloseSocket(-1), -1) << "no socket is not a successful close";
  CloseSocket(quiet);
  CloseSocket(busy);
}

TEST(UdpSocketTest, BoundSocketReceivesADatagramFromAPythonPeer) {
  // Finds a free port with a throwaway socket, because the script has to be told a number that is
  // known beforehand.
  int probe = platform::CreateUdpSocket();
  uint16_t freePort = 0;
  platform::BindIPv4(probe, 0, 0);
  platform::GetLocalIPv4(probe, nullptr, &freePort);
  CloseSocket(probe);
  const int port = freePort;
  int socket = CreateUDPSocket(port, true, true);
  ASSERT_GE(socket, 0) << "port " << port;
  EXPECT_EQ(CreateUDPSocket(port, false, false), -1) << "the port is taken";

  bool ok = false;
  // The call returns once the script has finished, so the datagram is already on its way. The
  // script prints the port it sent from, which is compared with the sender's address below.
  std::string senderPort = kttest::RunPython("tools/peers/loopback_peer.py", {"udp-send", std::to_string(port), "0102fffe"}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WaitReadable(socket, 3000));
  unsigned char buffer[16];
  KTSockAddr from;
  EXPECT_TRUE(RecvFromExact(socket, buffer, 4, &from));
  EXPECT_EQ(kttest::ToHex(buffer, 4), "0102fffe");
  EXPECT_EQ(GetSockAddrIPv4(from), 0x0100007Fu);
  EXPECT_EQ(GetSockAddrPort(from), std::stoi(senderPort));
  // The single datagram has been taken. A blocking socket would hang here.
  EXPECT_EQ(RecvFrom(socket, buffer, sizeof buffer, &from), -1) << "non-blocking and empty";
  CloseSocket(socket);
}
