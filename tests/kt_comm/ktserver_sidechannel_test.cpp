// The side channel to a controller reached directly with route information of mode 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ktserver.h"
#include "net_socket.h"
#include "python_peer.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

TEST(SessionSideChannel, OpensToTheLastControllerWithTheRequestFrame) {
  kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", {});
  ASSERT_TRUE(controller.Started());
  int port = 0;
  // sscanf returns 1 only if the fixed text matched and a port number followed it.
  ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port), 1);

  int sideListener = platform::CreateTcpSocket();
  uint16_t sidePort = 0;
  // Port 0 lets the system pick a free port, which GetLocalIPv4 reads back for the route
  // information.
  ASSERT_TRUE(platform::BindIPv4(sideListener, 0x0100007F, 0));
  ASSERT_TRUE(platform::ListenOn(sideListener, 1));
  ASSERT_TRUE(platform::GetLocalIPv4(sideListener, nullptr, &sidePort));

  GlobalSession session;
  unsigned char routeInfo[CKTServer::kRouteInfoSize] = {3};
  // The side port is stored low byte first at offsets 16 and 17: 40000, or 0x9C40, becomes 40 9C.
  // Byte 0 holds mode 3 and the remaining bytes are zero.
  routeInfo[16] = static_cast<unsigned char>(sidePort);
  routeInfo[17] = static_cast<unsigned char>(sidePort >> 8);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  ASSERT_EQ(session.server.ConnectDirect(address, routeInfo, nullptr, 3000), 1001);
  EXPECT_TRUE(session.server.HasSideChannel());

  int channel = session.server.OpenSideChannel(CKTString("GET /a"), 77);
  ASSERT_GE(channel, 0);
  // Accepting after the open works on a single thread because the listening socket queues the
  // finished connection.
  int accepted = platform::AcceptConnection(sideListener);
  ASSERT_GE(accepted, 0);
  unsigned char frame[14];
  ASSERT_TRUE(PeerRead(accepted, frame, sizeof frame));
  // The first number counts the whole frame: 4 bytes of length, 4 of the value 77 and 6 of text
  // make 14. Both numbers are little-endian, and the text has no terminator.
  const unsigned char expected[14] = {14, 0, 0, 0, 77, 0, 0, 0, 'G', 'E', 'T', ' ', '/', 'a'};
  EXPECT_EQ(std::memcmp(frame, expected, sizeof frame), 0);
  platform::ShutdownAndClose(channel);
  platform::ShutdownAndClose(accepted);

  // A port nobody listens on: the caller gets -1.
  platform::ShutdownAndClose(sideListener);
  EXPECT_EQ(session.server.OpenSideChannel(CKTString("x"), 1), -1);
}

}  // namespace
