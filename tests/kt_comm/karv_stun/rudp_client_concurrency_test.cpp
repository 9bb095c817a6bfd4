/*
 * Runs CRUDPClient under real threads on loopback sockets: a reader blocked in a wait, a sender
 * blocked on a full window, and two links streaming to each other at once. In the blocking cases a
 * helper thread makes the call while the test thread causes the event that must end it; results
 * are read after the join or through atomics. The watchdog case installs its own tick source, so
 * 30 seconds pass without a real wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "rudp_client.h"
#include "rudp_test_support.h"

namespace {

using rudptest::LogCapture;
using rudptest::Loopback;
using rudptest::RawPeer;

using Clock = std::chrono::steady_clock;

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RUDPClientConcurrencyTest, PeerByeWakesABlockedReader) {
  RawPeer peer;
  int linkPort = 0;
  int socket = rudptest::BoundLoopbackSocket(&linkPort);
  CRUDPClient link(socket, peer.Address(), true);
  std::atomic<bool> returned{false};
  std::atomic<int64_t> waitedMs{0};
  std::thread reader([&] {
    auto start = Clock::now();
    link.WaitReadable(10000);
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  peer.SendTo(linkPort, {kRUDPOpBye});
  reader.join();
  // The bound lies far below the 10000 ms given to WaitReadable, so a reader that merely timed out
  // fails here.
  EXPECT_LT(waitedMs.load(), 2000);
  uint8_t buffer[16];
  EXPECT_EQ(0, link.Read(buffer, sizeof buffer));
  EXPECT_EQ(CRUDPClient::kClosed, link.GetDisconnectState());
  EXPECT_FALSE(link.IsOpen());
}

// The window never clears: after 30 s of the (injected) tick count SendUDP gives up.
TEST(RUDPClientConcurrencyTest, SendWatchdogEndsTheLinkAfter30Seconds) {
  struct Case {
    bool acksArrive;
    const char* logLine;
  };
  const Case cases[] = {{false, "ERROR: No RX waiting for room to clear"},
                        {true, "ERROR: Watchdog timeout waiting for window to clear"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    // Declared outside the inner block so that the tick source outlives the link; it is
    // uninstalled only after the link is destroyed.
    rudptest::ManualTicks ticks;
    platform::SetTickSource(&ticks);
    {
      LogCapture log;
      RawPeer peer;
      int port = 0;
      CRUDPClient link(rudptest::BoundLoopbackSocket(&port), peer.Address(), false);
      std::vector<uint8_t> data(25 * 509, 1);
      ASSERT_EQ(1, link.SendUDP(data.data(), static_cast<int>(data.size()), 0));
      EXPECT_FALSE(link.CanSend());

      std::atomic<int> result{-1};
      std::thread sender([&] { result = link.SendUDP(data.data(), 10000, 0); });
      // The ticks may move only once the sender is waiting: a wait that began after the first step
      // would not reach 30000 ms with the second.
      ASSERT_TRUE(WaitFor([&] { return log.Contains("Enter SendUDP() with no room"); }));
      if (c.acksArrive) {
        const uint8_t ackOfFirst[] = {kRUDPOpAcks, 0, 0};  // leaves the window full
        link.HandleDatagram(ackOfFirst, sizeof ackOfFirst);
      }
      // 29990 + 10 gives exactly 30000 ms. The real 60 ms sleep lets the waiting sender look at
      // the ticks and still not give up.
      ticks.now += 29990;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      EXPECT_EQ(-1, result.load());
      ticks.now += 10;
      sender.join();
      EXPECT_EQ(0, result.load());
      EXPECT_EQ(CRUDPClient::kSendFailure, link.GetDisconnectState());
      EXPECT_TRUE(log.Contains(c.logLine));
    }
    platform::SetTickSource(nullptr);
  }
}

TEST(RUDPClientConcurrencyTest, TwoLinksStreamBothWaysAtOnce) {
  int portA = 0, portB = 0;
  int socketA = rudptest::BoundLoopbackSocket(&portA);
  int socketB = rudptest::BoundLoopbackSocket(&portB);
  CRUDPClient linkA(socketA, Loopback(portB), true);
  CRUDPClient linkB(socketB, Loopback(portA), true);
  constexpr int total = 200000;
  // Byte p of a stream is p * salt cut to 8 bits, so lost or shifted data shows: with salt 3, byte
  // 100 is 300 - 256 = 44. Each direction has its own salt, so a link that received its own data
  // would fail.
  auto pump = [](CRUDPClient& link, uint8_t salt, bool* intact) {
    std::thread sender([&] {
      std::vector<uint8_t> chunk(5000);
      for (int offset = 0; offset < total; offset += 5000) {
        for (int i = 0; i < 5000; ++i) chunk[i] = static_cast<uint8_t>((offset + i) * salt);
        if (link.SendUDP(chunk.data(), 5000, 0) != 1) return;
      }
    });
    std::vector<uint8_t> buffer(8192);
    int received = 0;
    *intact = true;
    uint8_t otherSalt = salt == 3 ? 5 : 3;
    auto lastData = Clock::now();
    while (received < total && Clock::now() - lastData < std::chrono::seconds(10)) {
      link.WaitReadable(50);
      int n = link.Read(buffer.data(), static_cast<int>(buffer.size()));
      for (int i = 0; i < n; ++i) *intact &= buffer[i] == static_cast<uint8_t>((received + i) * otherSalt);
      if (n > 0) lastData = Clock::now();
      received += n > 0 ? n : 0;
    }
    sender.join();
    *intact &= received == total;
  };
  bool intactA = false, intactB = false;
  std::thread sideA([&] { pump(linkA, 3, &intactA); });
  pump(linkB, 5, &intactB);
  sideA.join();
  EXPECT_TRUE(intactA);
  EXPECT_TRUE(intactB);
}

}  // namespace
