/*
 * Checks a socket pair used as a wake-up signal: Signal makes the read end readable, WaitSignal
 * takes one pending signal and Drain empties what has piled up. The tests cover pending signals,
 * waking a thread that waits on two sockets, and signalling while nobody reads.
 */
#include "sockpair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ktsocket.h"
#include "net_socket.h"

TEST(SockPairTest, SignalsArePendingUntilTakenOrDrained) {
  CSockPair pair;
  ASSERT_NE(pair.GetReadSocket(), -1);
  ASSERT_NE(pair.GetWriteSocket(), -1);
  EXPECT_FALSE(pair.WaitSignal(10));
  EXPECT_FALSE(pair.Drain());

  EXPECT_TRUE(pair.Signal());
  EXPECT_TRUE(pair.Signal());
  EXPECT_TRUE(pair.WaitSignal(1000));
  EXPECT_TRUE(WaitReadable(pair.GetReadSocket(), 0)) << "one of two signals left";
  EXPECT_TRUE(pair.Drain());
  EXPECT_FALSE(WaitReadable(pair.GetReadSocket(), 0));

  // 200 stays below the 256 that one drain can take, so the second drain must find nothing.
  for (int i = 0; i < 200; ++i) pair.Signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let loopback deliver them all
  EXPECT_TRUE(pair.Drain());
  EXPECT_FALSE(pair.Drain()) << "up to 256 signals collapse in one drain";
}

TEST(SockPairTest, ThePairHasNoAddressAnotherLocalProgramCouldConnectTo) {
  // A pair built through a loopback listener can be joined by whoever connects first.
  CSockPair pair;
  ASSERT_NE(pair.GetReadSocket(), -1);
  for (int socket : {pair.GetReadSocket(), pair.GetWriteSocket()}) {
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_FALSE(platform::GetLocalIPv4(socket, &address, &port)) << port;
  }
  EXPECT_TRUE(pair.Signal());
  EXPECT_TRUE(pair.WaitSignal(1000));
}

TEST(SockPairTest, SignalFromAnotherThreadEndsAWaitOnSeveralSockets) {
  CSockPair pair;
  int otherSocket = CreateUDPSocket(0, false, false);
  ASSERT_GE(otherSocket, 0);
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    int ready = WaitReadable2(otherSocket, pair.GetReadSocket(), 10000);
    woken = ready == pair.GetReadSocket();
    pair.Drain();
  });
  // Gives the waiter time to enter its wait. If it is late, the signal stays pending and the wait
  // still ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pair.Signal());
  waiter.join();
  EXPECT_TRUE(woken);
  // Far below the 10-second timeout of the wait, so running into that timeout cannot pass as a
  // wake-up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  CloseSocket(otherSocket);
}

TEST(SockPairTest, ManySignallersNeverBlock) {
  CSockPair pair;
  std::vector<std::thread> signallers;
  for (int t = 0; t < 4; ++t) {
    signallers.emplace_back([&pair] {
      for (int i = 0; i < 100000; ++i) pair.Signal();  // far more than the socket buffers hold
    });
  }
  // Nobody reads until the four threads are done, so a Signal that blocked on a full buffer would
  // hang the test here.
  for (auto& thread : signallers) thread.join();
  int drains = 0;
  while (pair.Drain()) ++drains;
  EXPECT_GT(drains, 0);
}
