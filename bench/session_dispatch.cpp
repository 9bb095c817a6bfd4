// Controller session throughput through a real loopback socket: dispatching 64-byte and
// 1 MB messages to a receiver, beside a raw socket copy of the same bytes in the same run
// (the baseline) and, for small messages, that copy followed by a bare cut loop (the least
// any dispatcher does), and the round trip of a blocking query against a responder thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ktmsg.h"
#include "ktquery.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "net_socket.h"
#include "socketsink.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

struct SocketPair {
  SocketPair() {
    int listener = platform::CreateTcpSocket();
    uint16_t port = 0;
    platform::BindIPv4(listener, kLoopback, 0);
    platform::ListenOn(listener, 1);
    platform::GetLocalIPv4(listener, nullptr, &port);
    client = platform::CreateTcpSocket();
    platform::StartConnectIPv4(client, kLoopback, port);
    peer = platform::AcceptConnection(listener);
    platform::ShutdownAndClose(listener);
  }
  int client = -1;
  int peer = -1;
};

std::vector<unsigned char> Batch(int messageBytes, int count, uint16_t sink) {
  const int body = messageBytes - CKTMSG::kHeaderSize;
  std::vector<unsigned char> packet(static_cast<size_t>(messageBytes), 0x33);
  packet[0] = static_cast<unsigned char>(sink);
  packet[1] = static_cast<unsigned char>(sink >> 8);
  packet[2] = 0x10;
  packet[3] = 0x27;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<unsigned char>(body >> (8 * i));
  std::vector<unsigned char> all;
  all.reserve(packet.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) all.insert(all.end(), packet.begin(), packet.end());
  return all;
}

struct CountingSink : CSocketSink {
  CountingSink() : CSocketSink(static_cast<uint16_t>(77)) {}
  void OnMessage(CKTMSG* message) override { bytes += message->GetPacketSize(), ++count; }
  int64_t count = 0;
  int64_t bytes = 0;
};

// The least any dispatcher does: a bounds-checked walk over the whole packets of what has
// been read, handing each to the receiver, called through its base class as a dispatcher
// must, through a message that wraps it in place. Answers how many bytes it used; the rest
// is the start of a packet that a later read completes.
size_t CutBare(unsigned char* buffer, size_t got, CSocketSink* receiver) {
  size_t at = 0;
  while (got - at >= CKTMSG::kHeaderSize) {
    int32_t body = 0;
    std::memcpy(&body, buffer + at + 4, 4);
    if (body < 0 || got - at - CKTMSG::kHeaderSize < static_cast<size_t>(body)) break;
    CKTMSG message(buffer + at);
    at += CKTMSG::kHeaderSize + static_cast<size_t>(body);
    if (message.GetId() == receiver->GetSinkId()) receiver->OnMessage(&message);
  }
  return at;
}

// Sends the batch each time it is asked, from one thread started once: a thread started
// in every iteration costs more than a batch of small messages and hides the difference.
class BatchWriter {
 public:
  BatchWriter(int socket, const std::vector<unsigned char>& batch)
      : m_thread([this, socket, &batch] {
          std::unique_lock<std::mutex> hold(m_mutex);
          for (;;) {
            m_changed.wait(hold, [this] { return m_stop || m_requested > m_sent; });
            if (m_stop) return;
            hold.unlock();
            platform::SendAll(socket, batch.data(), batch.size());
            hold.lock();
            ++m_sent;
          }
        }) {}
  ~BatchWriter() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Send() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      ++m_requested;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_requested = 0;
  int64_t m_sent = 0;
  bool m_stop = false;
  std::thread m_thread;  // last: starts once the fields above exist
};

// Raw baseline: the same bytes read off the socket into a buffer, nothing cut. With a
// receiver, every read is cut as it comes, as the session does: whole packets go to the
// receiver and a packet split by the read moves to the front to be completed by the next.
void RunRaw(benchmark::State& state, int messageBytes, int count,
            CSocketSink* receiver = nullptr) {
  SocketPair pair;
  std::vector<unsigned char> batch = Batch(messageBytes, count, 77);
  std::vector<unsigned char> buffer(CKTServer::kReceiveBufferSize);
  {
    BatchWriter writer(pair.peer, batch);
    for (auto _ : state) {
      writer.Send();
      size_t got = 0;
      size_t held = 0;  // bytes at the front of the buffer not yet cut
      while (got < batch.size()) {
        int64_t n = platform::ReceiveSome(pair.client, buffer.data() + held, buffer.size() - held);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (receiver == nullptr) continue;
        held += static_cast<size_t>(n);
        const size_t used = CutBare(buffer.data(), held, receiver);
        if (used < held) std::memmove(buffer.data(), buffer.data() + used, held - used);
        held -= used;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
  platform::ShutdownAndClose(pair.client);
  platform::ShutdownAndClose(pair.peer);
}

void RunSession(benchmark::State& state, int messageBytes, int count) {
  SocketPair pair;
  CKTServer server;
  SetGlobalServer(&server);
  server.GetConnection()->AttachSocket(pair.client);
  CountingSink sink;
  server.AddSink(&sink);
  std::vector<unsigned char> batch = Batch(messageBytes, count, 77);
  {
    BatchWriter writer(pair.peer, batch);
    for (auto _ : state) {
      int64_t target = sink.count + count;
      writer.Send();
      while (sink.count < target && server.Pump(50) != CKTServer::kPumpLinkDown) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
  server.RemoveSink(&sink);
  SetGlobalServer(nullptr);
  platform::ShutdownAndClose(pair.peer);
}

void BM_Raw64ByteMessages(benchmark::State& state) { RunRaw(state, 64, 4096); }
void BM_Session64ByteMessages(benchmark::State& state) { RunSession(state, 64, 4096); }
void BM_RawWithBareCut64ByteMessages(benchmark::State& state) {
  CountingSink sink;
  CSocketSink* receiver = &sink;
  benchmark::DoNotOptimize(receiver);  // no call the compiler could resolve ahead
  RunRaw(state, 64, 4096, receiver);
  // Every message reached the receiver, as in the session row.
  if (sink.count != state.iterations() * 4096) state.SkipWithError("messages lost in the cut");
}
void BM_Raw1MBMessages(benchmark::State& state) { RunRaw(state, 1 << 20, 8); }
void BM_Session1MBMessages(benchmark::State& state) { RunSession(state, 1 << 20, 8); }

void BM_QueryRoundTrip(benchmark::State& state) {
  SocketPair pair;
  CKTServer server;
  SetGlobalServer(&server);
  server.GetConnection()->AttachSocket(pair.client);
  std::atomic<bool> stop{false};
  std::thread responder([&] {
    unsigned char header[8];
    while (!stop) {
      bool ready = false;
      if (platform::PollSockets(&pair.peer, 1, false, 20, &ready) != 1) continue;
      if (platform::ReceiveSome(pair.peer, header, 8) != 8) break;  // requests have no body
      uint16_t code = static_cast<uint16_t>((header[2] | header[3] << 8) + 1);
      header[2] = static_cast<unsigned char>(code);
      header[3] = static_cast<unsigned char>(code >> 8);
      platform::SendAll(pair.peer, header, 8);
    }
  });
  for (auto _ : state) {
    CKTQuery query;
    bool ok = query.Command(4000);
    benchmark::DoNotOptimize(ok);
  }
  stop = true;
  responder.join();
  SetGlobalServer(nullptr);
  platform::ShutdownAndClose(pair.peer);
}

}  // namespace

BENCHMARK(BM_Raw64ByteMessages)->UseRealTime();
BENCHMARK(BM_Session64ByteMessages)->UseRealTime();
BENCHMARK(BM_RawWithBareCut64ByteMessages)->UseRealTime();
BENCHMARK(BM_Raw1MBMessages)->UseRealTime();
BENCHMARK(BM_Session1MBMessages)->UseRealTime();
BENCHMARK(BM_QueryRoundTrip)->UseRealTime();
BENCHMARK_MAIN();
