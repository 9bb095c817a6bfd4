// A session with a side channel carries the HTTP client's connections: the host text and
// port go to the controller in the side-channel request instead of a look-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "httpconnection.h"
#include "ktserver.h"
#include "net_socket.h"
#include "python_peer.h"

namespace {

// TCP may hand over the bytes in pieces, so reading goes on until n have arrived. A closed
// connection, an error or a time-out gives false, and `out` may then be partly filled.
bool ReadExactly(int socket, unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    int64_t r = platform::ReceiveSome(socket, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

TEST(HTTPSideChannel, ConnectHostGoesThroughTheSession) {
  kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", {});
  ASSERT_TRUE(controller.Started());
  int port = 0;
  ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port), 1);

  int sideListener = platform::CreateTcpSocket();
  uint16_t sidePort = 0;
  // Port 0 lets the system choose a free one, which is read back below and passed on in the route
  // info.
  ASSERT_TRUE(platform::BindIPv4(sideListener, 0x0100007F, 0));
  ASSERT_TRUE(platform::ListenOn(sideListener, 1));
  ASSERT_TRUE(platform::GetLocalIPv4(sideListener, nullptr, &sidePort));
  ASSERT_TRUE(platform::SetReceiveTimeoutMs(sideListener, 3000));

  CKTServer server;
  SetGlobalServer(&server);
  unsigned char routeInfo[CKTServer::kRouteInfoSize] = {3};
  // The port is stored with its low byte first in bytes 16 and 17: 8080, or 0x1F90, would be
  // stored as 0x90, 0x1F.
  routeInfo[16] = static_cast<unsigned char>(sidePort);
  routeInfo[17] = static_cast<unsigned char>(sidePort >> 8);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  ASSERT_EQ(server.ConnectDirect(address, routeInfo, nullptr, 3000), 1001);

  CHTTPConnectionTCP connection;
  // The name is never looked up: only the controller knows it.
  ASSERT_TRUE(connection.ConnectHost("camera.inside", 8080, 10));
  // One thread can play both sides, because the listener's backlog completes the connection before
  // it is accepted and the frame waits in the socket's buffer.
  int accepted = platform::AcceptConnection(sideListener);
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(platform::SetReceiveTimeoutMs(accepted, 3000));
  unsigned char frame[21];
  ASSERT_TRUE(ReadExactly(accepted, frame, sizeof frame));
  // The frame starts with its own total length, then the port, each as four bytes with the low
  // byte first, then the host without a terminating zero: 4 + 4 + 13 = 21.
  const unsigned char expected[21] = {21, 0, 0, 0, 0x90, 0x1F, 0, 0, 'c', 'a', 'm', 'e', 'r', 'a', '.', 'i', 'n', 's', 'i', 'd', 'e'};
  EXPECT_EQ(std::memcmp(frame, expected, sizeof frame), 0);
  // After that one frame the HTTP bytes travel as they are, with no further length in front.
  ASSERT_TRUE(connection.Write("GET / HTTP/1.1\r\n\r\n", 18));
  unsigned char request[18];
  ASSERT_TRUE(ReadExactly(accepted, request, sizeof request));
  EXPECT_EQ(std::memcmp(request, "GET / HTTP/1.1\r\n\r\n", 18), 0);

  platform::ShutdownAndClose(accepted);
  platform::ShutdownAndClose(sideListener);
  // The global pointer must be cleared before `server` goes out of scope.
  SetGlobalServer(nullptr);
}

}  // namespace
