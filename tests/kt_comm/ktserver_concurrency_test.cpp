// Several threads on one session: whole packets under concurrent sends, and a query on
// another thread while the pump thread pumps.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "ktquery.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

// A sender writes its index both into the code (3000 + index) and into the first body integer, so
// a frame glued together from two senders disagrees with itself.
constexpr int kSenders = 4;
constexpr int kPerSender = 12;

TEST(SessionConcurrency, PacketsFromManySendersArriveWhole) {
  GlobalSession session;
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  // Non-blocking, as after a timed connect: large packets meet a full socket buffer.
  ASSERT_TRUE(platform::SetNonBlockingMode(pair.client, true));
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);

  std::atomic<int> wholeFrames{0};
  std::atomic<bool> broken{false};
  // The reader has to run while the senders do: six bodies of 200000 bytes from each of four
  // senders make 4.8 MB, far more than should be left waiting for a reader.
  std::thread checker([&] {
    std::map<int, int> nextSequence;
    PeerPacket packet;
    for (int i = 0; i < kSenders * kPerSender; ++i) {
      if (!PeerReadPacket(pair.peer, &packet, 5000)) {
        broken = true;
        return;
      }
      int sender = BodyInt(packet, 0);
      int sequence = BodyInt(packet, 4);
      // Order is checked per sender only, since the senders may interleave freely. A sender's
      // expected sequence starts at 0, the map's default, and advances only if the code matched
      // first.
      bool ok = packet.code == 3000 + sender && sequence == nextSequence[sender]++;
      // The fill starts after the two integers, at byte 8. Sender 2 with sequence 3 fills with 2 *
      // 31 + 3 = 65, so a byte from another frame shows up.
      for (size_t b = 8; ok && b < packet.body.size(); ++b) {
        ok = packet.body[b] == static_cast<unsigned char>(sender * 31 + sequence);
      }
      if (!ok) {
        broken = true;
        return;
      }
      ++wholeFrames;
    }
  });
  std::vector<std::thread> senders;
  std::atomic<int> sendFailures{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kPerSender; ++n) {
        CKTMSG message(0, static_cast<uint16_t>(3000 + s), 0, 0);
        message.WriteI32(s);
        message.WriteI32(n);
        // Large and tiny bodies alternate, so a short packet is often ready while another thread
        // is still in the middle of a long one.
        std::vector<unsigned char> fill((n % 2 == 0) ? 200000 : 16,
                                        static_cast<unsigned char>(s * 31 + n));
        message.WriteBytes(fill.data(), static_cast<int>(fill.size()));
        if (!session.server.Send(&message)) ++sendFailures;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  checker.join();
  EXPECT_EQ(sendFailures.load(), 0);
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(wholeFrames.load(), kSenders * kPerSender);
  EXPECT_TRUE(session.server.IsConnected());
}

TEST(SessionConcurrency, QueryOnAnotherThreadWhileThePumpRuns) {
  GlobalSession session;
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  std::atomic<bool> stop{false};
  std::thread responder([&] {
    PeerPacket request;
    while (!stop) {
      // The short read timeout lets the loop look at the stop flag again when no request comes.
      if (!PeerReadPacket(pair.peer, &request, 20)) continue;
      // Unrelated traffic in between, for the pump thread's receivers.
      std::vector<unsigned char> noise = Packet(0, 4100, Ints({1}));
      std::vector<unsigned char> reply =
          Packet(request.sink, static_cast<uint16_t>(request.code + 1), Ints({request.code}));
      // Noise and answer leave in one write, so whichever thread reads the noise is likely to read
      // the query's answer too and must get it to the waiting query.
      noise.insert(noise.end(), reply.begin(), reply.end());
      platform::SendAll(pair.peer, noise.data(), noise.size());
    }
  });
  std::thread pump([&] {
    while (!stop) session.server.Pump(5);
  });
  int answered = 0;
  for (int i = 0; i < 8; ++i) {
    CKTQuery query;
    query.SetTimeout(3000);
    int value = 0;
    // Request codes step by two because the answer uses the code after the request: 4200 is
    // answered by 4201, which is never a later request's code.
    if (query.QueryInt(&value, 4200 + 2 * i) && value == 4200 + 2 * i) ++answered;
  }
  // Both helper threads loop until this flag is set, so it must come before the joins.
  stop = true;
  pump.join();
  responder.join();
  EXPECT_EQ(answered, 8);
}

}  // namespace
