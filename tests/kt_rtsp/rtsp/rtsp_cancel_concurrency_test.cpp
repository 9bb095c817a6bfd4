// An owner's stop from another thread ends a session's waits at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ktownedsocket.h"
#include "net_socket.h"
#include "rtsp_session.h"

namespace {

// Step 0 is blocked in Describe, step 1 in ReceivePacket; both must fail once the second thread
// cancels after 100 ms.
TEST(RTSPCancelConcurrency, CancelEndsReplyAndFrameWaits) {
  CKTOwnedSocket listener(platform::CreateTcpSocket());
  uint16_t port = 0;
  // Port 0 lets the system choose; the URL below uses the port read back.
  ASSERT_TRUE(platform::BindIPv4(listener.Get(), 0x0100007F, 0));
  ASSERT_TRUE(platform::ListenOn(listener.Get(), 2));
  ASSERT_TRUE(platform::GetLocalIPv4(listener.Get(), nullptr, &port));
  RTSPSessionRecord record;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
  record.baseUrl = CKTString(url.c_str());
  record.setupUrl = record.baseUrl;
  record.transport = 1;
  for (int step = 0; step < 2; ++step) {
    CRTSP session(record);
    ASSERT_TRUE(session.IsOpen());
    CKTOwnedSocket accepted(platform::AcceptConnection(listener.Get()));  // a server that never answers
    std::thread stopper([&session] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      session.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    if (step == 0) {
      EXPECT_FALSE(session.Describe());
    } else {
      char buffer[256];
      EXPECT_EQ(session.ReceivePacket(buffer, sizeof buffer, 5000), 0);
    }
    // The thread holds a reference to session, so it must end before the session leaves scope.
    stopper.join();
    EXPECT_TRUE(session.IsCancelled());
    // The limit lies below the 5000 ms given to ReceivePacket, so waiting out that timeout would
    // fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  }
}

}  // namespace
