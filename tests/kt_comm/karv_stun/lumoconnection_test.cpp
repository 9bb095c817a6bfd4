// The direct TCP road of the connection against real loopback listeners.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "ktsocket.h"
#include "lumoconnection.h"
#include "net_socket.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

struct Listener {
  Listener() {
    socket = platform::CreateTcpSocket();
    // Port 0 lets the system pick a free port, which GetLocalIPv4 then reads back. A failed step
    // skips the later ones and leaves port at 0, the value that tests check for.
    if (!platform::BindIPv4(socket, kLoopback, 0) || !platform::ListenOn(socket, 4) ||
        !platform::GetLocalIPv4(socket, nullptr, &port)) {
      port = 0;
    }
  }
  ~Listener() { platform::ShutdownAndClose(socket); }
  KTSockAddr Address() const {
    KTSockAddr address;
    SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
    return address;
  }
  int socket = -1;
  uint16_t port = 0;
};

TEST(LumoConnectionDirect, SendsExactlyThePrimerInBothConnectForms) {
  for (uint32_t timeoutMs : {0u, 2000u}) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    CLumoConnection connection(0, nullptr, nullptr);
    ASSERT_EQ(connection.ConnectDirect(listener.Address(), timeoutMs), CLumoConnection::kConnected);
    EXPECT_TRUE(connection.IsConnected());
    // The backlog completes the handshake before anyone accepts, so connecting and accepting can
    // run one after the other on this thread.
    int accepted = platform::AcceptConnection(listener.socket);
    ASSERT_GE(accepted, 0);
    char primer[21];
    ASSERT_TRUE(PeerRead(accepted, primer, sizeof primer));
    EXPECT_EQ(std::string(primer, 21), "CONNECTSERVERHOST\r\n\r\n") << "timeout " << timeoutMs;
    // Nothing follows the primer: no terminating zero.
    char extra = 0;
    EXPECT_FALSE(PeerRead(accepted, &extra, 1, 100)) << "timeout " << timeoutMs;
    platform::ShutdownAndClose(accepted);
  }
}

TEST(LumoConnectionDirect, RefusedConnectGives1028AndStaysIdle) {
  uint16_t closedPort = 0;
  {
    // The inner scope closes the listener again, which leaves a port number that was just valid
    // but has no listener, so connecting to it is refused.
    Listener probe;
    closedPort = probe.port;
  }
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, closedPort);
  for (uint32_t timeoutMs : {0u, 1000u}) {
    CLumoConnection connection(0, nullptr, nullptr);
    EXPECT_EQ(connection.ConnectDirect(address, timeoutMs), CLumoConnection::kDirectConnectFailed);
    EXPECT_FALSE(connection.IsConnected());
  }
}

TEST(LumoConnectionStream, IdleConnectionAnswersReadableAndReceivesNothing) {
  CLumoConnection connection(7, nullptr, nullptr);
  EXPECT_EQ(connection.GetProductId(), 7);
  // With no socket the wait answers true and Receive gives 0, the same pair of answers a closed
  // peer gives in the next test.
  EXPECT_TRUE(connection.WaitReadable(5000));
  char buffer[4];
  EXPECT_EQ(connection.Receive(buffer, sizeof buffer), 0);
  EXPECT_EQ(connection.Send("abcd", 4), 0);
  EXPECT_FALSE(connection.IsWritable());
  EXPECT_EQ(connection.AttachSocket(-1), CLumoConnection::kAttachedSocketInvalid);
  EXPECT_FALSE(connection.IsConnected());
}

TEST(LumoConnectionStream, AttachReplacesTheOldSocketAndPeerCloseEndsTheStream) {
  LoopbackPair first;
  LoopbackPair second;
  ASSERT_TRUE(first.Ok() && second.Ok());
  CLumoConnection connection(0, nullptr, nullptr);
  ASSERT_EQ(connection.AttachSocket(first.client), CLumoConnection::kConnected);
  ASSERT_EQ(connection.AttachSocket(second.client), CLumoConnection::kConnected);
  char byte = 0;
  EXPECT_FALSE(PeerRead(first.peer, &byte, 1, 1000)) << "the first socket was closed";

  // Send answers 1 for success and 0 for failure, not a byte count: five bytes still give 1.
  ASSERT_EQ(connection.Send("hello", 5), 1);
  char text[5];
  ASSERT_TRUE(PeerRead(second.peer, text, 5));
  EXPECT_EQ(std::string(text, 5), "hello");
  ASSERT_TRUE(second.PeerSend({1, 2, 3}));
  ASSERT_TRUE(connection.WaitReadable(1000));
  unsigned char got[8];
  EXPECT_EQ(connection.Receive(got, sizeof got), 3);

  platform::ShutdownAndClose(second.peer);
  // The descriptor is already closed; -1 keeps the pair from holding a number the system may give
  // to another socket.
  second.peer = -1;
  ASSERT_TRUE(connection.WaitReadable(1000));
  EXPECT_EQ(connection.Receive(got, sizeof got), 0);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connection.Send("x", 1), 0);
}

TEST(LumoConnectionStream, LargeSendOnNonBlockingSocketArrivesWhole) {
  // The timed connect leaves the socket non-blocking: one send() call would cut a large
  // packet short.
  Listener listener;
  CLumoConnection connection(0, nullptr, nullptr);
  ASSERT_EQ(connection.ConnectDirect(listener.Address(), 2000), CLumoConnection::kConnected);
  int accepted = platform::AcceptConnection(listener.socket);
  ASSERT_GE(accepted, 0);
  std::vector<unsigned char> big(6 * 1024 * 1024);
  // The pattern repeats only after 256 bytes (i = 37 gives 259, stored as 3), so a piece shifted
  // by less than that fails the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> received(21 + big.size());
  bool readOk = false;
  // Send cannot finish until someone drains the socket, so the peer must read on its own thread.
  // The join below has to come before readOk and received are looked at.
  std::thread reader([&] {
    platform::SleepMs(100);  // let the socket buffers fill first
    readOk = PeerRead(accepted, received.data(), received.size(), 5000);
  });
  EXPECT_EQ(connection.Send(big.data(), static_cast<int>(big.size())), 1);
  reader.join();
  ASSERT_TRUE(readOk);
  // The first 21 bytes are the primer that ConnectDirect sent, so the packet starts after them.
  EXPECT_EQ(std::memcmp(received.data() + 21, big.data(), big.size()), 0);
  EXPECT_TRUE(connection.IsConnected());
  platform::ShutdownAndClose(accepted);
}

TEST(LumoConnectionStream, CloseConnectionReturnsToIdle) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  CLumoConnection connection(0, nullptr, nullptr);
  ASSERT_EQ(connection.AttachSocket(pair.client), CLumoConnection::kConnected);
  EXPECT_TRUE(connection.IsWritable());
  connection.CloseConnection();
  EXPECT_FALSE(connection.IsConnected());
  char byte;
  EXPECT_FALSE(PeerRead(pair.peer, &byte, 1, 1000));
}

}  // namespace
